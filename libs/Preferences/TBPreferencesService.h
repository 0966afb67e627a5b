// TBPreferencesService: the preferences of the system, mirrored with the desktop on channel 7.
//
// Every preference has a typed getter named after its key and a setter "set" + Key; a setter
// stores, sends the change to the desktop and announces it to the key's observers (bindings above
// all). A key with nothing stored reads as its factory default, else as the kind's empty value
// (NO, 0, nullopt, zero geometry, nullptr). Keys beginning with "server" are the desktop's own
// settings, kept in the same store and never read here.
//
//     auto prefs = TBService::clientServiceWithChannel<TBPreferencesService>(host->channel(TBChannelPreferences));
//     prefs->addBind("handedness", masterPen, pf::Value::Dictionary{});
//     prefs->setPreferredPenType(6);
//     double fade = prefs->strokeLineFadeInterval();          // 0.15 on a fresh install
//     std::shared_ptr<TBPressureCurve> curve = prefs->pressureCurve();
//
// Through a binding (valueForKey / setValueForKey) every key travels as its getter reads it: a
// number, a text, geometry in its text form ("{x, y}"), and a pressure curve or a keyboard shortcut
// as its property-list form.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Preferences/Model/TBKeyboardShortcut.h"
#include "Preferences/Model/TBPressureCurve.h"
#include "Preferences/TBUserDefaultsService.h"

enum class TBPreferenceKind { Bool, Integer, UnsignedInteger, Double, String, Rect, Size, Point, PressureCurve, KeyboardShortcut };

class TBPreferencesService : public TBUserDefaultsService {
public:
    static constexpr int64_t kNumberOfButtons = 8;

    using TBUserDefaultsService::TBUserDefaultsService;
    const char* className() const override { return "TBPreferencesService"; }

    // Every default, made anew (the button titles follow the current localisation).
    static pf::Value factoryDefaults();
    pf::Value classFactoryDefaults() const override { return factoryDefaults(); }
    // {"button<i>Title": title, "button<i>Enabled": YES} and, when the key names a key code,
    // "serverButton<i>Shortcut": that shortcut's form.
    static pf::Value factoryDefaultsForButtonIndex(int64_t index, const std::string& title, std::string_view key,
                                                   uint32_t flags);
    // The kind of a preference of this service; nullopt for a key it does not know.
    static std::optional<TBPreferenceKind> kindForKey(std::string_view key);

    std::optional<std::string> registeredEmailString() const;
    void setRegisteredEmailString(std::optional<std::string> value);
    bool showManualWiFiInDiscoveryScreen() const;
    void setShowManualWiFiInDiscoveryScreen(bool value);
    std::optional<std::string> serverSelectedScreenIdentifier() const;
    void setServerSelectedScreenIdentifier(std::optional<std::string> value);
    TBRect serverSelectedFrame() const;
    void setServerSelectedFrame(const TBRect& value);
    TBSize serverClientSize() const;
    void setServerClientSize(const TBSize& value);
    bool serverDisplayMiniHud() const;
    void setServerDisplayMiniHud(bool value);
    bool serverStargateProportionalResize() const;
    void setServerStargateProportionalResize(bool value);
    bool serverConnectivityNetEnabled() const;
    void setServerConnectivityNetEnabled(bool value);
    bool serverConnectivityWireEnabled() const;
    void setServerConnectivityWireEnabled(bool value);
    bool showStrokeLine() const;
    void setShowStrokeLine(bool value);
    bool useRetinaResolution() const;
    void setUseRetinaResolution(bool value);
    double strokeLineFadeInterval() const;
    void setStrokeLineFadeInterval(double value);
    // Pen type code 0 to 7 as stored; a value the desktop sent outside that range is handed on as it
    // is (the master pen decides what to make of it).
    uint64_t preferredPenType() const;
    void setPreferredPenType(uint64_t value);
    std::optional<std::string> preferredPenModel() const;
    void setPreferredPenModel(std::optional<std::string> value);
    uint64_t numPenButtons() const;
    void setNumPenButtons(uint64_t value);
    uint64_t handedness() const;
    void setHandedness(uint64_t value);
    // The object kept for the key, reloaded from the store; nullptr when set to nil.
    std::shared_ptr<TBPressureCurve> pressureCurve() const;
    void setPressureCurve(const std::shared_ptr<TBPressureCurve>& value);
    double fingerPenDownDelayTimeInterval() const;
    void setFingerPenDownDelayTimeInterval(double value);
    bool hideCursorWhileDrawing() const;
    void setHideCursorWhileDrawing(bool value);
    std::shared_ptr<TBKeyboardShortcut> stylusButton0Shortcut() const;
    void setStylusButton0Shortcut(const std::shared_ptr<TBKeyboardShortcut>& value);
    std::shared_ptr<TBKeyboardShortcut> stylusButton1Shortcut() const;
    void setStylusButton1Shortcut(const std::shared_ptr<TBKeyboardShortcut>& value);
    bool sidebarHidden() const;
    void setSidebarHidden(bool value);
    bool optionsKeysHidden() const;
    void setOptionsKeysHidden(bool value);
    bool useTranslucentSidebar() const;
    void setUseTranslucentSidebar(bool value);
    int64_t sidebarPosition() const;
    void setSidebarPosition(int64_t value);
    int64_t optionsKeysPosition() const;
    void setOptionsKeysPosition(int64_t value);
    TBPoint ringCenterPoint() const;
    void setRingCenterPoint(const TBPoint& value);
    double screenSelectionMaskAlphaValue() const;
    void setScreenSelectionMaskAlphaValue(double value);
    int64_t serverMaxThroughput() const;
    void setServerMaxThroughput(int64_t value);
    bool serverUseColorSync() const;
    void setServerUseColorSync(bool value);

    // Shortcut buttons 0 to 7: shown, title (nil stores the empty text) and the desktop's key
    // combination.
#define TB_PREFERENCES_BUTTON(N)                                                       \
    bool button##N##Enabled() const;                                                   \
    void setButton##N##Enabled(bool value);                                            \
    std::optional<std::string> button##N##Title() const;                               \
    void setButton##N##Title(std::optional<std::string> value);                        \
    std::shared_ptr<TBKeyboardShortcut> serverButton##N##Shortcut() const;             \
    void setServerButton##N##Shortcut(const std::shared_ptr<TBKeyboardShortcut>& value);
    TB_PREFERENCES_BUTTON(0)
    TB_PREFERENCES_BUTTON(1)
    TB_PREFERENCES_BUTTON(2)
    TB_PREFERENCES_BUTTON(3)
    TB_PREFERENCES_BUTTON(4)
    TB_PREFERENCES_BUTTON(5)
    TB_PREFERENCES_BUTTON(6)
    TB_PREFERENCES_BUTTON(7)
#undef TB_PREFERENCES_BUTTON

    // The same by index (0 to 7; another index reads NO, nullopt, nullptr and sets nothing).
    bool buttonEnabled(int64_t index) const;
    void setButtonEnabled(int64_t index, bool value);
    std::optional<std::string> buttonTitle(int64_t index) const;
    void setButtonTitle(int64_t index, std::optional<std::string> value);
    std::shared_ptr<TBKeyboardShortcut> serverButtonShortcut(int64_t index) const;

    // A key as its getter reads it, in property-list form; a key of no known kind as stored.
    pf::Value valueForKey(std::string_view key) const override;
    // A key written through its setter. False (nothing stored) for a value of another kind, or a
    // curve or shortcut form that does not load.
    bool setValueForKey(std::string_view key, const pf::Value& value) override;
};
