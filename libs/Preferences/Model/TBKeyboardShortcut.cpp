/*
 * Stores, checks and displays keyboard shortcuts. bytes packs the combination into the 8-byte
 * record, plist and loadPlist write and check its property-list form, and the display text is
 * built from modifier symbols in a key-codes resource. That resource is one process-wide
 * dictionary, read lazily under a mutex by keyCodeDictionary; setKeyCodesPathForTesting clears it
 * so the next call reads again. The transformer answers no key for every name and no name for
 * every code, so plistWithKey always gives null and localizedDisplayString always gives nullopt.
 */
#include "Preferences/Model/TBKeyboardShortcut.h"

#include <cstdio>
#include <filesystem>
#include <mutex>

#include "CorvaKit/Utils/TBLog.h"
#include "Platform/Foundation/Resources.h"

namespace fs = std::filesystem;

// Little-endian, flags first. For example, flags 0x100000 with key code 12 gives {0x00, 0x00,
// 0x10, 0x00, 0x0C, 0x00, 0, 0}.
std::array<uint8_t, TBKeyComboStruct::kSize> TBKeyComboStruct::bytes() const {
    return {static_cast<uint8_t>(modifierFlags), static_cast<uint8_t>(modifierFlags >> 8),
            static_cast<uint8_t>(modifierFlags >> 16), static_cast<uint8_t>(modifierFlags >> 24),
            static_cast<uint8_t>(keyCode), static_cast<uint8_t>(keyCode >> 8), 0, 0};
}

pf::Value TBKeyboardShortcut::plistWithKey(std::string_view key, uint32_t flags) {
    uint16_t keyCode = TBKeyCodeTransformer::keyCodeForString(key);
    if (keyCode == TBKeyCodeNone) return pf::Value();
    return TBKeyboardShortcut(keyCode, flags).plist();
}

// Only the key code decides, so key code 56 with no flags still counts as a lone modifier.
bool TBKeyboardShortcut::isOnlyModifierKey() const {
    switch (_combo.keyCode) {
        case TBKeyCodeCommand:
        case TBKeyCodeShift:
        case TBKeyCodeOption:
        case TBKeyCodeControl:
            return true;
        default:
            return false;
    }
}

pf::Value TBKeyboardShortcut::plist() const {
    pf::Value form = pf::Value::dictionary();
    // Written as version 1, which loadPlist accepts because it refuses only 2 and above.
    form.set("v", kPlistVersion);
    form.set("keyCode", static_cast<unsigned>(_combo.keyCode));
    form.set("flags", static_cast<unsigned>(_combo.modifierFlags));
    return form;
}

bool TBKeyboardShortcut::loadPlist(const pf::Value& plist) {
    if (plist.isNull()) {
        TBLogError(TB_FUNC, "plist is nil");
        return false;
    }
    // The desktop writes a dictionary; anything else is refused as the pressure curve refuses it.
    if (!plist.isDictionary()) {
        TBLogError(TB_FUNC, "plist is not a NSDictionary");
        return false;
    }
    const pf::Value* version = plist.find("v");
    if (!version) {
        TBLogError(TB_FUNC, "version is nil");
        return false;
    }
    // A negative version or version 0 passes this check.
    int64_t v = version->asInteger();
    if (v >= 2) {
        // The value is clamped so the cast to int cannot wrap: a version of 5000000000 logs
        // 2147483647.
        TBLogError(TB_FUNC, "Unknown plistVersion: %d", static_cast<int>(std::min<int64_t>(v, INT32_MAX)));
        return false;
    }
    const pf::Value* keyCode = plist.find("keyCode");
    if (!keyCode) {
        TBLogError(TB_FUNC, "keyCode is nil");
        return false;
    }
    const pf::Value* flags = plist.find("flags");
    if (!flags) {
        TBLogError(TB_FUNC, "flags is nil");
        return false;
    }
    // A number only: a text or a container has no key code to give.
    if (!keyCode->isNumber()) {
        // Both presence checks come before the type checks, so a form with a text keyCode and no
        // flags logs "flags is nil".
        TBLogError(TB_FUNC, "keyCode is not a number");
        return false;
    }
    if (!flags->isNumber()) {
        TBLogError(TB_FUNC, "flags is not a number");
        return false;
    }
    // The desktop's widths: the low 16 and 32 bits, as it reads them.
    _combo.keyCode = static_cast<uint16_t>(keyCode->asUInteger());
    _combo.modifierFlags = static_cast<uint32_t>(flags->asUInteger());
    return true;
}

std::optional<std::string> TBKeyboardShortcut::localizedDisplayString() const {
    std::optional<std::string> key = TBKeyCodeTransformer::stringForKeyCode(_combo.keyCode);
    std::string modifiers = stringFromModifierFlags();
    // Flags of 0 give no modifier symbols, so such a shortcut has no display text even when its
    // key has a name.
    if (!key || modifiers.empty()) return std::nullopt;
    return modifiers + *key;
}

std::string TBKeyboardShortcut::stringFromModifierFlags() const {
    const pf::Value& symbols = keyCodeDictionary();
    std::string out;
    // The fixed order decides the output. Flags 0x120000 (command and shift) give the command
    // symbol, then the shift symbol.
    const std::pair<uint32_t, const char*> order[] = {{TBModifierFlagCommand, "command"},
                                                      {TBModifierFlagOption, "option"},
                                                      {TBModifierFlagControl, "control"},
                                                      {TBModifierFlagShift, "shift"}};
    for (const auto& [flag, name] : order)
        if (_combo.modifierFlags & flag) out += symbols.get(name).asString();
    return out;
}

std::string TBKeyboardShortcut::description() const {
    // The longest output, "<keyCode:65535 flags:0xFFFFFFFF>", is 32 characters, so 64 bytes always
    // fit.
    char buf[64];
    std::snprintf(buf, sizeof buf, "<keyCode:%u flags:0x%X>", static_cast<unsigned>(_combo.keyCode),
                  static_cast<unsigned>(_combo.modifierFlags));
    return buf;
}

// ---- The key-codes resource

namespace {

// When path is set it replaces the default location. loaded records that a read was tried, even
// one that failed.
struct KeyCodesResource {
    std::mutex mutex;
    std::optional<std::string> path;  // tests
    bool loaded = false;
    pf::Value dictionary;
};

KeyCodesResource& keyCodes() {
    // This object is never destroyed, so a call made during static destruction at exit still finds
    // it alive.
    static KeyCodesResource* r = new KeyCodesResource;
    return *r;
}

std::string defaultKeyCodesPath() {
    const std::string root = pf::resourceDirectory();
    // Without a resource directory the path is empty and the read below has nothing to open.
    return root.empty() ? std::string() : (fs::path(root) / "KeyCodes.plist").string();
}

}  // namespace

const pf::Value& TBKeyboardShortcut::keyCodeDictionary() {
    KeyCodesResource& r = keyCodes();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (!r.loaded) {
        // The flag is set before reading, so a failed read is not retried on each call; dictionary
        // then stays a null value until the next reset.
        r.loaded = true;
        std::optional<pf::Value> read = pf::Value::fromFile(r.path ? *r.path : defaultKeyCodesPath());
        if (read && read->isDictionary()) {
            r.dictionary = std::move(*read);
        } else {
            TBLogError(TB_FUNC, "KeyCodes couldnt be loaded");
        }
    }
    // Set once per load and never changed while loaded, so the reference stays good.
    return r.dictionary;
}

void TBKeyboardShortcut::setKeyCodesPathForTesting(std::optional<std::string> path) {
    KeyCodesResource& r = keyCodes();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.path = std::move(path);
    // A reference from an earlier keyCodeDictionary call points at this same object, so it sees
    // the cleared value and then whatever the next read stores.
    r.loaded = false;
    r.dictionary = pf::Value();
}

// ---- Key-code transformer

uint16_t TBKeyCodeTransformer::keyCodeForString(std::string_view) { return TBKeyCodeNone; }

std::optional<std::string> TBKeyCodeTransformer::stringForKeyCode(uint16_t) { return std::nullopt; }

const pf::Value& TBKeyCodeTransformer::numPadKeyCodes() {
    // Built once, on the first call; the language makes that first initialisation thread-safe.
    static const pf::Value codes = [] {
        pf::Value a = pf::Value::array();
        for (int code : {65, 67, 69, 75, 78, 81, 82, 83, 84, 85, 86, 87, 88, 89, 91, 92}) a.append(code);
        return a;
    }();
    return codes;
}
