/*
 * Supplies the preference service's factory defaults, a table giving each known key its value
 * kind, the typed accessors, and the generic by-key read and write that bindings use. Macros stamp
 * out the accessors, and each one hands its own function name to the store's ForSelector helpers.
 * The indexed button accessors and the by-key paths instead build key strings and call the by-key
 * store functions. valueForKey and setValueForKey both start from kindForKey: a key with a kind is
 * converted between its typed form and a property-list value, and any other key goes to the base
 * service unchanged.
 */
#include "Preferences/TBPreferencesService.h"

#include <cstdio>
#include <map>

#include "L10n/Foundation/TBL10n.h"

// ---- Factory defaults

namespace {

// One row of button factory defaults: the localisation key of the title, the text handed to
// TBKeyboardShortcut::plistWithKey, and the modifier flags.
struct ButtonDefault {
    const char* titleKey;
    const char* key;
    uint32_t flags;
};

// Index order.
constexpr ButtonDefault kButtonDefaults[TBPreferencesService::kNumberOfButtons] = {
    {"preferences/shortcuts/brushPlus", "]", 0},
    {"preferences/shortcuts/brushMinus", "[", 0},
    {"preferences/shortcuts/eraser", "E", 0},
    {"preferences/shortcuts/brush", "B", 0},
    {"preferences/shortcuts/undo", "Z", TBModifierFlagCommand | TBModifierFlagOption},
    {"preferences/shortcuts/redo", "Z", TBModifierFlagCommand | TBModifierFlagShift},
    {"preferences/shortcuts/zoomIn", "=", TBModifierFlagCommand},
    {"preferences/shortcuts/zoomOut", "-", TBModifierFlagCommand},
};

// Formats a button key from a printf pattern holding one %lld; for example ("button%lldTitle", 3)
// gives "button3Title". The longest pattern plus the twenty characters of the most negative int64
// still fits the 64-byte buffer, so no key is cut short.
std::string buttonKey(const char* format, int64_t index) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, static_cast<long long>(index));
    return buf;
}

}  // namespace

// Builds one button's defaults as a separate dictionary, keyed with its index, so that
// factoryDefaults can merge them in; the title is stored as given and the button always starts
// enabled.
pf::Value TBPreferencesService::factoryDefaultsForButtonIndex(int64_t index, const std::string& title,
                                                              std::string_view key, uint32_t flags) {
    pf::Value out = pf::Value::dictionary();
    out.set(buttonKey("button%lldTitle", index), title);
    out.set(buttonKey("button%lldEnabled", index), true);
    pf::Value shortcut = TBKeyboardShortcut::plistWithKey(key, flags);
    // When plistWithKey gives null, the shortcut key is left out, so that button has no factory
    // shortcut.
    if (!shortcut.isNull()) out.set(buttonKey("serverButton%lldShortcut", index), std::move(shortcut));
    return out;
}

// Built anew on every call, so the button titles come from TBLocalizedString at call time. Keys
// that kindForKey knows but that are absent here, such as registeredEmailString, numPenButtons or
// the stylus shortcuts, have no factory value.
pf::Value TBPreferencesService::factoryDefaults() {
    pf::Value d = pf::Value::dictionary();
    d.set("showManualWiFiInDiscoveryScreen", false);
    d.set("serverDisplayMiniHud", false);
    d.set("serverStargateProportionalResize", true);
    d.set("serverConnectivityNetEnabled", true);
    d.set("serverConnectivityWireEnabled", true);
    d.set("showStrokeLine", true);
    d.set("useRetinaResolution", true);
    d.set("strokeLineFadeInterval", 0.15);
    d.set("preferredPenType", static_cast<int32_t>(0));
    d.set("handedness", static_cast<int32_t>(0));
    // The curve is kept in its plist form, the same form that the PressureCurve kind exchanges in
    // valueForKey and setValueForKey.
    d.set("pressureCurve", TBPressureCurve::defaultPressureCurve()->plist());
    d.set("fingerPenDownDelayTimeInterval", 0.09);
    d.set("hideCursorWhileDrawing", false);
    d.set("sidebarHidden", true);
    d.set("optionsKeysHidden", true);
    d.set("useTranslucentSidebar", true);
    d.set("sidebarPosition", 16LL);
    d.set("optionsKeysPosition", 24LL);
    // Kept as text, the same form valueForKey gives a Point-kind key through TBStringFromPoint.
    d.set("ringCenterPoint", "{ -100, -100 }");
    d.set("screenSelectionMaskAlphaValue", 0.7);
    d.set("serverMaxThroughput", static_cast<int32_t>(0xF00000));
    d.set("serverUseColorSync", true);
    // Each button's small dictionary is merged in entry by entry; every button key carries its
    // index, so none collides with another button's keys or with the fixed keys above.
    for (int64_t i = 0; i < kNumberOfButtons; ++i) {
        const ButtonDefault& b = kButtonDefaults[i];
        pf::Value button = factoryDefaultsForButtonIndex(i, TBLocalizedString(b.titleKey), b.key, b.flags);
        for (const auto& [key, value] : button.asDictionary()) d.set(key, value);
    }
    return d;
}

// ---- Kinds

std::optional<TBPreferenceKind> TBPreferencesService::kindForKey(std::string_view key) {
    using K = TBPreferenceKind;
    // Built once, on the first call, by an immediately invoked lambda; C++ runs the initialisation
    // of a function-local static only once, even with concurrent callers. std::less<> lets find
    // take the string_view without a copy.
    static const std::map<std::string, K, std::less<>> kinds = [] {
        std::map<std::string, K, std::less<>> m = {
            {"registeredEmailString", K::String},
            {"showManualWiFiInDiscoveryScreen", K::Bool},
            {"serverSelectedScreenIdentifier", K::String},
            {"serverSelectedFrame", K::Rect},
            {"serverClientSize", K::Size},
            {"serverDisplayMiniHud", K::Bool},
            {"serverStargateProportionalResize", K::Bool},
            {"serverConnectivityNetEnabled", K::Bool},
            {"serverConnectivityWireEnabled", K::Bool},
            {"showStrokeLine", K::Bool},
            {"useRetinaResolution", K::Bool},
            {"strokeLineFadeInterval", K::Double},
            {"preferredPenType", K::UnsignedInteger},
            {"preferredPenModel", K::String},
            {"numPenButtons", K::UnsignedInteger},
            {"handedness", K::UnsignedInteger},
            {"pressureCurve", K::PressureCurve},
            {"fingerPenDownDelayTimeInterval", K::Double},
            {"hideCursorWhileDrawing", K::Bool},
            {"stylusButton0Shortcut", K::KeyboardShortcut},
            {"stylusButton1Shortcut", K::KeyboardShortcut},
            {"sidebarHidden", K::Bool},
            {"optionsKeysHidden", K::Bool},
            {"useTranslucentSidebar", K::Bool},
            {"sidebarPosition", K::Integer},
            {"optionsKeysPosition", K::Integer},
            {"ringCenterPoint", K::Point},
            {"screenSelectionMaskAlphaValue", K::Double},
            {"serverMaxThroughput", K::Integer},
            {"serverUseColorSync", K::Bool},
        };
        // Adds three keys per button, 24 in all, using the same buttonKey patterns as
        // factoryDefaults, so the defaults and the kinds name the same keys.
        for (int64_t i = 0; i < kNumberOfButtons; ++i) {
            m[buttonKey("button%lldEnabled", i)] = K::Bool;
            m[buttonKey("button%lldTitle", i)] = K::String;
            m[buttonKey("serverButton%lldShortcut", i)] = K::KeyboardShortcut;
        }
        return m;
    }();
    // nullopt marks a key that is not one of this service's typed preferences; valueForKey and
    // setValueForKey then defer to TBUserDefaultsService.
    auto it = kinds.find(key);
    if (it == kinds.end()) return std::nullopt;
    return it->second;
}

// ---- Accessors: each key is its accessor's own name.

#define TB_PREF_BOOL(getter, setter)                                                            \
    bool TBPreferencesService::getter() const { return boolForSelector(__func__); }              \
    void TBPreferencesService::setter(bool value) { setBoolForSelector(value, __func__); }
// In each accessor macro __func__ is the bare name of the function being defined, so a getter
// passes for example "sidebarPosition" and its setter "setSidebarPosition". Renaming an accessor
// changes the name its ForSelector helper receives.
#define TB_PREF_INTEGER(getter, setter)                                                          \
    int64_t TBPreferencesService::getter() const { return integerForSelector(__func__); }        \
    void TBPreferencesService::setter(int64_t value) { setIntegerForSelector(value, __func__); }
// Used for keys of the UnsignedInteger kind; kindForKey must list the same kind for the key so
// that valueForKey reads it with unsignedIntegerForKey as well.
#define TB_PREF_UNSIGNED(getter, setter)                                                                 \
    uint64_t TBPreferencesService::getter() const { return unsignedIntegerForSelector(__func__); }      \
    void TBPreferencesService::setter(uint64_t value) { setUnsignedIntegerForSelector(value, __func__); }
#define TB_PREF_DOUBLE(getter, setter)                                                         \
    double TBPreferencesService::getter() const { return doubleForSelector(__func__); }         \
    void TBPreferencesService::setter(double value) { setDoubleForSelector(value, __func__); }
#define TB_PREF_STRING(getter, setter)                                                                        \
    std::optional<std::string> TBPreferencesService::getter() const { return stringForSelector(__func__); }   \
    void TBPreferencesService::setter(std::optional<std::string> value) {                                     \
        setStringForSelector(std::move(value), __func__);                                                     \
    }
// kind and Kind differ only in case: with (rect, Rect), token pasting yields rectForSelector for
// the getter and setRectForSelector for the setter.
#define TB_PREF_GEOMETRY(Type, kind, Kind, getter, setter)                                           \
    Type TBPreferencesService::getter() const { return kind##ForSelector(__func__); }                \
    void TBPreferencesService::setter(const Type& value) { set##Kind##ForSelector(value, __func__); }
// The setter lends the helper value.get() and keeps ownership; a nullptr value arrives as a null
// pointer.
#define TB_PREF_PLISTABLE(Type, getter, setter)                                                      \
    std::shared_ptr<Type> TBPreferencesService::getter() const {                                     \
        return plistableObjectForSelector<Type>(__func__);                                           \
    }                                                                                                \
    void TBPreferencesService::setter(const std::shared_ptr<Type>& value) {                          \
        setPlistableObjectForSelector(value.get(), __func__);                                        \
    }

// Each line defines one getter and setter pair. Its macro must match the kind that kindForKey
// lists for the same key, so the typed accessors and the by-key paths read the key the same way.
TB_PREF_STRING(registeredEmailString, setRegisteredEmailString)
TB_PREF_BOOL(showManualWiFiInDiscoveryScreen, setShowManualWiFiInDiscoveryScreen)
TB_PREF_STRING(serverSelectedScreenIdentifier, setServerSelectedScreenIdentifier)
TB_PREF_GEOMETRY(TBRect, rect, Rect, serverSelectedFrame, setServerSelectedFrame)
TB_PREF_GEOMETRY(TBSize, size, Size, serverClientSize, setServerClientSize)
TB_PREF_BOOL(serverDisplayMiniHud, setServerDisplayMiniHud)
TB_PREF_BOOL(serverStargateProportionalResize, setServerStargateProportionalResize)
TB_PREF_BOOL(serverConnectivityNetEnabled, setServerConnectivityNetEnabled)
TB_PREF_BOOL(serverConnectivityWireEnabled, setServerConnectivityWireEnabled)
TB_PREF_BOOL(showStrokeLine, setShowStrokeLine)
TB_PREF_BOOL(useRetinaResolution, setUseRetinaResolution)
TB_PREF_DOUBLE(strokeLineFadeInterval, setStrokeLineFadeInterval)
TB_PREF_UNSIGNED(preferredPenType, setPreferredPenType)
TB_PREF_STRING(preferredPenModel, setPreferredPenModel)
TB_PREF_UNSIGNED(numPenButtons, setNumPenButtons)
TB_PREF_UNSIGNED(handedness, setHandedness)
TB_PREF_PLISTABLE(TBPressureCurve, pressureCurve, setPressureCurve)
TB_PREF_DOUBLE(fingerPenDownDelayTimeInterval, setFingerPenDownDelayTimeInterval)
TB_PREF_BOOL(hideCursorWhileDrawing, setHideCursorWhileDrawing)
TB_PREF_PLISTABLE(TBKeyboardShortcut, stylusButton0Shortcut, setStylusButton0Shortcut)
TB_PREF_PLISTABLE(TBKeyboardShortcut, stylusButton1Shortcut, setStylusButton1Shortcut)
TB_PREF_BOOL(sidebarHidden, setSidebarHidden)
TB_PREF_BOOL(optionsKeysHidden, setOptionsKeysHidden)
TB_PREF_BOOL(useTranslucentSidebar, setUseTranslucentSidebar)
TB_PREF_INTEGER(sidebarPosition, setSidebarPosition)
TB_PREF_INTEGER(optionsKeysPosition, setOptionsKeysPosition)
TB_PREF_GEOMETRY(TBPoint, point, Point, ringCenterPoint, setRingCenterPoint)
TB_PREF_DOUBLE(screenSelectionMaskAlphaValue, setScreenSelectionMaskAlphaValue)
TB_PREF_INTEGER(serverMaxThroughput, setServerMaxThroughput)
TB_PREF_BOOL(serverUseColorSync, setServerUseColorSync)

// A button title set to nil is stored as the empty text.
#define TB_PREF_BUTTON(N)                                                                                      \
    TB_PREF_BOOL(button##N##Enabled, setButton##N##Enabled)                                                     \
    std::optional<std::string> TBPreferencesService::button##N##Title() const { return stringForSelector(__func__); } \
    void TBPreferencesService::setButton##N##Title(std::optional<std::string> value) {                         \
        setStringForSelector(value ? std::move(value) : std::string(), __func__);                              \
    }                                                                                                          \
    TB_PREF_PLISTABLE(TBKeyboardShortcut, serverButton##N##Shortcut, setServerButton##N##Shortcut)
TB_PREF_BUTTON(0)
TB_PREF_BUTTON(1)
TB_PREF_BUTTON(2)
TB_PREF_BUTTON(3)
TB_PREF_BUTTON(4)
TB_PREF_BUTTON(5)
TB_PREF_BUTTON(6)
TB_PREF_BUTTON(7)

namespace {

// Shared by the indexed accessors: valid indexes run from 0 to kNumberOfButtons - 1, so -1 or 8 is
// rejected before any key is formatted.
bool validButton(int64_t index) { return index >= 0 && index < TBPreferencesService::kNumberOfButtons; }

}  // namespace

// An out-of-range index reads NO without touching the store; a valid one reads the same key as the
// matching button<N>Enabled accessor.
bool TBPreferencesService::buttonEnabled(int64_t index) const {
    return validButton(index) && boolForKey(buttonKey("button%lldEnabled", index));
}

void TBPreferencesService::setButtonEnabled(int64_t index, bool value) {
    if (validButton(index)) setBool(value, buttonKey("button%lldEnabled", index));
}

std::optional<std::string> TBPreferencesService::buttonTitle(int64_t index) const {
    if (!validButton(index)) return std::nullopt;
    return stringForKey(buttonKey("button%lldTitle", index));
}

// nullopt becomes the empty text before it is stored, the same rule that setButton<N>Title and
// setValueForKey apply to titles.
void TBPreferencesService::setButtonTitle(int64_t index, std::optional<std::string> value) {
    if (validButton(index)) setString(value ? std::move(value) : std::string(), buttonKey("button%lldTitle", index));
}

// There is a getter by index but no setter; a button's shortcut is set through
// setServerButton<N>Shortcut or setValueForKey.
std::shared_ptr<TBKeyboardShortcut> TBPreferencesService::serverButtonShortcut(int64_t index) const {
    if (!validButton(index)) return nullptr;
    return plistableObjectForKey<TBKeyboardShortcut>(buttonKey("serverButton%lldShortcut", index));
}

// ---- By key

pf::Value TBPreferencesService::valueForKey(std::string_view key) const {
    // Every read starts from the kind table, and the kind picks the typed reader, so a bound key
    // reads as its getter would; serverSelectedFrame, for instance, becomes its TBStringFromRect
    // text.
    std::optional<TBPreferenceKind> kind = kindForKey(key);
    if (!kind) return TBUserDefaultsService::valueForKey(key);
    switch (*kind) {
        case TBPreferenceKind::Bool:
            return boolForKey(key);
        case TBPreferenceKind::Integer:
            // The explicit casts choose which Value constructor receives the number, which keeps
            // the signed and unsigned kinds apart.
            return static_cast<long long>(integerForKey(key));
        case TBPreferenceKind::UnsignedInteger:
            return static_cast<unsigned long long>(unsignedIntegerForKey(key));
        case TBPreferenceKind::Double:
            return doubleForKey(key);
        case TBPreferenceKind::String: {
            std::optional<std::string> s = stringForKey(key);
            return s ? pf::Value(std::move(*s)) : pf::Value();
        }
        case TBPreferenceKind::Rect:
            return TBStringFromRect(rectForKey(key));
        case TBPreferenceKind::Size:
            return TBStringFromSize(sizeForKey(key));
        case TBPreferenceKind::Point:
            return TBStringFromPoint(pointForKey(key));
        // Curves and shortcuts go out in their plist() form; when there is no object, the result
        // is null rather than an empty dictionary.
        case TBPreferenceKind::PressureCurve: {
            auto curve = plistableObjectForKey<TBPressureCurve>(key);
            return curve ? curve->plist() : pf::Value();
        }
        case TBPreferenceKind::KeyboardShortcut: {
            auto shortcut = plistableObjectForKey<TBKeyboardShortcut>(key);
            return shortcut ? shortcut->plist() : pf::Value();
        }
    }
    // Reached only for a kind value outside the enumerators, since every case above returns.
    return pf::Value();
}

bool TBPreferencesService::setValueForKey(std::string_view key, const pf::Value& value) {
    std::optional<TBPreferenceKind> kind = kindForKey(key);
    // A key without a kind is passed on as given, with no check of the value's kind.
    if (!kind) return TBUserDefaultsService::setValueForKey(key, value);
    // Nil is nil for every kind (a button title turns it into the empty text).
    if (value.isNull()) {
        // Of the known keys, only button<i>Title starts with "button" and ends with "Title", so
        // this test picks out exactly the eight title keys.
        if (key.starts_with("button") && key.ends_with("Title")) {
            setString(std::string(), key);
        } else {
            // Every other kind stores null through setObject, Bool and number kinds included, so
            // nil is accepted for any known key.
            setObject(pf::Value(), key);
        }
        return true;
    }
    switch (*kind) {
        case TBPreferenceKind::Bool:
            // Numbers only: a text such as "1" is refused, and false tells the binding that
            // nothing was stored.
            if (!value.isNumber()) return false;
            setBool(value.asBool(), key);
            return true;
        case TBPreferenceKind::Integer:
            if (!value.isNumber()) return false;
            setInteger(value.asInteger(), key);
            return true;
        case TBPreferenceKind::UnsignedInteger:
            if (!value.isNumber()) return false;
            // Any number is accepted and stored without a range check, so a pen type of 42 is kept
            // as it is.
            setUnsignedInteger(value.asUInteger(), key);
            return true;
        case TBPreferenceKind::Double:
            if (!value.isNumber()) return false;
            setDouble(value.asReal(), key);
            return true;
        case TBPreferenceKind::String:
            if (!value.isString()) return false;
            setString(value.asString(), key);
            return true;
        case TBPreferenceKind::Rect:
            if (!value.isString()) return false;
            // For geometry, only the type of the value is checked; whatever TBRectFromString
            // returns for the text is stored.
            setRect(TBRectFromString(value.asString()), key);
            return true;
        case TBPreferenceKind::Size:
            if (!value.isString()) return false;
            setSize(TBSizeFromString(value.asString()), key);
            return true;
        case TBPreferenceKind::Point:
            if (!value.isString()) return false;
            setPoint(TBPointFromString(value.asString()), key);
            return true;
        case TBPreferenceKind::PressureCurve: {
            // The form is loaded into a temporary object first, so a form that fails to load
            // stores nothing; setPlistableObject gets the object's address while it is still
            // alive.
            TBPressureCurve curve;
            if (!curve.loadPlist(value)) return false;
            setPlistableObject(&curve, key);
            return true;
        }
        case TBPreferenceKind::KeyboardShortcut: {
            TBKeyboardShortcut shortcut;
            if (!shortcut.loadPlist(value)) return false;
            setPlistableObject(&shortcut, key);
            return true;
        }
    }
    // Reached only for a kind value outside the enumerators; nothing is stored.
    return false;
}
