// Keyboard shortcuts: a desktop key code with the desktop's modifier flags.
//
// The two stylus buttons each carry one (the preferences "stylusButton0Shortcut" and
// "stylusButton1Shortcut"); pressing the button sends it to the desktop as a key-combination record,
// or as modifier key records when the shortcut is a lone modifier key. Shortcuts are stored as a
// small property list:
//
//     {"v": 1, "keyCode": 12, "flags": 1048576}
//
// Key codes and flags are the desktop's own (its virtual key codes and modifier bits). This tablet
// knows no key names: the key-code transformer answers "no key" for every name, so shortcuts come
// only from stored property lists and have no display text.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Foundation/Value.h"
#include "Preferences/Model/TBPlistable.h"

// Desktop key codes.
inline constexpr uint16_t TBKeyCodeSpace = 49;
inline constexpr uint16_t TBKeyCodeCommand = 55;
inline constexpr uint16_t TBKeyCodeShift = 56;
inline constexpr uint16_t TBKeyCodeOption = 58;
inline constexpr uint16_t TBKeyCodeControl = 62;  // the right-hand control key
inline constexpr uint16_t TBKeyCodeNone = 0xFFFF;

// Desktop modifier flags.
inline constexpr uint32_t TBModifierFlagShift = 0x20000;
inline constexpr uint32_t TBModifierFlagControl = 0x40000;
inline constexpr uint32_t TBModifierFlagOption = 0x80000;
inline constexpr uint32_t TBModifierFlagCommand = 0x100000;

// The key combination as it travels in a key-combination record (8 bytes at the record's payload):
//   0 u32 modifier flags | 4 u16 key code | 6 two zero bytes      (little-endian)
struct TBKeyComboStruct {
    uint32_t modifierFlags = 0;
    uint16_t keyCode = 0;

    static constexpr size_t kSize = 8;
    std::array<uint8_t, kSize> bytes() const;
    bool operator==(const TBKeyComboStruct&) const = default;
};

class TBKeyboardShortcut : public TBPlistable {
public:
    static constexpr int64_t kPlistVersion = 1;

    // Key code and flags all zero.
    TBKeyboardShortcut() = default;
    TBKeyboardShortcut(uint16_t keyCode, uint32_t modifierFlags) : _combo{modifierFlags, keyCode} {}

    // The form of a shortcut for a key name and flags; null when the name has no key code (with
    // this system's transformer, always).
    static pf::Value plistWithKey(std::string_view key, uint32_t flags);

    // The shortcut's own key combination, to read and write in place.
    TBKeyComboStruct& keyComboStruct() { return _combo; }
    const TBKeyComboStruct& keyComboStruct() const { return _combo; }

    // A lone modifier key (command, shift, option or right-hand control); the flags are not
    // consulted.
    bool isOnlyModifierKey() const;

    pf::Value plist() const override;
    // Refuses, logging the first fault and leaving the shortcut as it was: "plist is nil", "plist is
    // not a NSDictionary", "version is nil", "Unknown plistVersion: %d", "keyCode is nil", "flags is
    // nil", or "keyCode is not a number" / "flags is not a number".
    bool loadPlist(const pf::Value& plist) override;

    // The modifier symbols followed by the key's name; nullopt when either is missing (with this
    // system's transformer, always).
    std::optional<std::string> localizedDisplayString() const;
    // The symbols of the set flags, in the order command, option, control, shift, from the key-codes
    // resource; a symbol the resource lacks is left out.
    std::string stringFromModifierFlags() const;

    // The key-codes resource ("KeyCodes.plist" in the program's resources), read once per process;
    // null after "KeyCodes couldnt be loaded".
    static const pf::Value& keyCodeDictionary();
    // Tests point the resource elsewhere (nullopt: the program's own) and read it again.
    static void setKeyCodesPathForTesting(std::optional<std::string> path);

    bool operator==(const TBKeyboardShortcut& other) const { return _combo == other._combo; }
    std::string description() const;

private:
    TBKeyComboStruct _combo;
};

// Translation between key names and desktop key codes. This system knows no names.
class TBKeyCodeTransformer {
public:
    // TBKeyCodeNone for every name.
    static uint16_t keyCodeForString(std::string_view string);
    // nullopt for every code.
    static std::optional<std::string> stringForKeyCode(uint16_t keyCode);
    // The numeric keypad's key codes, in the desktop's order.
    static const pf::Value& numPadKeyCodes();
};
