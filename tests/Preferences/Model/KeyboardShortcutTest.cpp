/*
 * Tests TBKeyboardShortcut's property-list form, a dictionary of version, key code and flags that
 * loads back to an equal shortcut, also after a trip through the binary form. The tests also cover
 * how loading cuts wide desktop values down to size and which key codes count as lone modifiers.
 * Malformed forms must be refused with exactly one log line and no change to the shortcut.
 * Modifier symbols are read from a resource file whose path the last test swaps, and it clears the
 * override on the way out.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "LogLines.h"
#include "Preferences/Model/TBKeyboardShortcut.h"

namespace {

using prefs_test::LogLines;

// Builds the dictionary under the keys the loader reads. Cases that need a key missing, or holding
// another kind, build their own dictionary instead.
pf::Value form(int64_t v, int64_t keyCode, int64_t flags) {
    return pf::Value(pf::Value::Dictionary{{"v", v}, {"keyCode", keyCode}, {"flags", flags}});
}

TEST(KeyboardShortcutTest, PlistRoundTripAndRecordBytes) {
    TBKeyboardShortcut shortcut(12, TBModifierFlagCommand);
    pf::Value plist = shortcut.plist();
    // The command flag appears in the plist as 1048576, which is the 0x100000 that modifierFlags
    // reads back after loading.
    EXPECT_EQ(plist, form(1, 12, 1048576));

    TBKeyboardShortcut loaded;
    ASSERT_TRUE(loaded.loadPlist(plist));
    EXPECT_EQ(loaded.keyComboStruct().keyCode, 12);
    EXPECT_EQ(loaded.keyComboStruct().modifierFlags, 0x100000u);
    // As it goes into a key-combination record: flags, key code, two zero bytes, little-endian.
    const std::array<uint8_t, 8> bytes = {0x00, 0x00, 0x10, 0x00, 0x0C, 0x00, 0x00, 0x00};
    // Compares the record byte for byte, so any change in bytes() to field order, width or byte
    // order fails here.
    EXPECT_EQ(loaded.keyComboStruct().bytes(), bytes);

    // The binary property-list form reads back the same (the preference store's own form).
    auto again = pf::Value::fromBinary(plist.toBinary());
    // The binary parse can fail and return nothing, so this assert guards the dereference below.
    ASSERT_TRUE(again);
    TBKeyboardShortcut fromDisk;
    ASSERT_TRUE(fromDisk.loadPlist(*again));
    EXPECT_EQ(fromDisk, shortcut);
}

TEST(KeyboardShortcutTest, LoadsVersionZeroAndTheDesktopsWidths) {
    TBKeyboardShortcut shortcut;
    // Version 0 is accepted as well as 1. Key code 49 loads as TBKeyCodeSpace.
    ASSERT_TRUE(shortcut.loadPlist(form(0, 49, 0)));
    EXPECT_EQ(shortcut.keyComboStruct().keyCode, TBKeyCodeSpace);
    // The low 16 and 32 bits, as the desktop reads them.
    ASSERT_TRUE(shortcut.loadPlist(form(1, 0x10000 + 12, 0x1'0010'0000LL)));
    EXPECT_EQ(shortcut.keyComboStruct().keyCode, 12);
    EXPECT_EQ(shortcut.keyComboStruct().modifierFlags, 0x100000u);
}

TEST(KeyboardShortcutTest, LoneModifierKeysByKeyCodeOnly) {
    const struct {
        uint16_t keyCode;
        bool lone;
    } cases[] = {{55, true}, {56, true}, {58, true}, {62, true}, {59, false}, {49, false}, {0, false}, {12, false}};
    for (const auto& c : cases) {
        TBKeyboardShortcut shortcut;
        ASSERT_TRUE(shortcut.loadPlist(form(1, c.keyCode, TBModifierFlagCommand)));
        EXPECT_EQ(shortcut.isOnlyModifierKey(), c.lone) << c.keyCode;
    }
}

TEST(KeyboardShortcutTest, RefusedFormsLeaveTheShortcutAlone) {
    const struct {
        const char* name;
        pf::Value plist;
        const char* line;
    } cases[] = {
        {"nil", pf::Value(), "plist is nil"},
        {"array", pf::Value(pf::Value::Array{1, 2}), "plist is not a NSDictionary"},
        {"text", pf::Value("{v = 1}"), "plist is not a NSDictionary"},
        {"no version", pf::Value(pf::Value::Dictionary{{"keyCode", 12}, {"flags", 0}}), "version is nil"},
        {"version 2", form(2, 12, 0), "Unknown plistVersion: 2"},
        {"no key code", pf::Value(pf::Value::Dictionary{{"v", 1}, {"flags", 0}}), "keyCode is nil"},
        {"no flags", pf::Value(pf::Value::Dictionary{{"v", 1}, {"keyCode", 12}}), "flags is nil"},
        {"text key code", pf::Value(pf::Value::Dictionary{{"v", 1}, {"keyCode", "12"}, {"flags", 0}}),
         "keyCode is not a number"},
        {"dictionary flags",
         pf::Value(pf::Value::Dictionary{{"v", 1}, {"keyCode", 12}, {"flags", pf::Value::dictionary()}}),
         "flags is not a number"},
    };
    // Each case gets a fresh LogLines, so count sees only this load's lines. Each also gets a
    // shortcut preset to 7 with shift, so any partial write before the refusal shows up as
    // inequality.
    for (const auto& c : cases) {
        LogLines log;
        TBKeyboardShortcut shortcut(7, TBModifierFlagShift);
        EXPECT_FALSE(shortcut.loadPlist(c.plist)) << c.name;
        EXPECT_EQ(shortcut, TBKeyboardShortcut(7, TBModifierFlagShift)) << c.name;
        // Counts lines containing the text, so exactly one matching line is required and a message
        // logged twice fails.
        EXPECT_EQ(log.count(c.line), 1u) << c.name;
    }
}

TEST(KeyboardShortcutTest, NoKeyNamesAndSoNoDefaultsOrDisplayText) {
    // No key name gives a plist, not even a single letter or the empty string.
    for (const char* key : {"Z", "]", "=", "-", "E", "space", ""})
        EXPECT_TRUE(TBKeyboardShortcut::plistWithKey(key, TBModifierFlagCommand).isNull()) << key;
    // The transformer maps neither way: a name gives TBKeyCodeNone and a key code gives no string,
    // so no display text can be built.
    EXPECT_EQ(TBKeyCodeTransformer::keyCodeForString("Z"), TBKeyCodeNone);
    EXPECT_FALSE(TBKeyCodeTransformer::stringForKeyCode(12));
    EXPECT_FALSE(TBKeyboardShortcut(12, TBModifierFlagCommand).localizedDisplayString());
    EXPECT_EQ(TBKeyCodeTransformer::numPadKeyCodes().size(), 16u);
}

TEST(KeyboardShortcutTest, ModifierSymbolsFromTheResource) {
    // The program's own resource, in the order command, option, control, shift.
    TBKeyboardShortcut::setKeyCodesPathForTesting(std::string(VX_SOURCE_ROOT) + "/resources/KeyCodes.plist");
    TBKeyboardShortcut all(12, TBModifierFlagShift | TBModifierFlagControl | TBModifierFlagOption | TBModifierFlagCommand);
    EXPECT_EQ(all.stringFromModifierFlags(), "⌘⌥⌃⇧");
    EXPECT_EQ(TBKeyboardShortcut(12, TBModifierFlagShift).stringFromModifierFlags(), "⇧");
    // With no flags the result is the empty string, not a failure.
    EXPECT_EQ(TBKeyboardShortcut(12, 0).stringFromModifierFlags(), "");

    {
        LogLines log;
        // Symbols were already read from the earlier path in this test, so after switching to a
        // missing file the empty results show the earlier table is no longer used.
        TBKeyboardShortcut::setKeyCodesPathForTesting(std::string(VX_SOURCE_ROOT) + "/resources/no-such-file.plist");
        EXPECT_EQ(all.stringFromModifierFlags(), "");
        EXPECT_EQ(all.stringFromModifierFlags(), "");
        EXPECT_EQ(log.count("KeyCodes couldnt be loaded"), 1u);  // once per process, not per call
    }
    // Clears the override so tests run later in this process do not read these paths.
    TBKeyboardShortcut::setKeyCodesPathForTesting(std::nullopt);
}

}  // namespace
