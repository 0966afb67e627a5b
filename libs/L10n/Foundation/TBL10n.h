// Localised texts: lookup by l10n key, English fallback, missing-key reports, and the developer
// modes (a replacement strings file and two pseudo-localisations) that translators switch on from
// the desktop.
//
//     label.text = TBLocalizedString("qrError/title", "title of the QR error page");
//
// A lookup reads the l10n bundle: the program's own l10n resources (TBL10nMainBundle), or, once a
// developer or pseudo-localised strings file is installed, the folder it was installed into. A key
// the bundle lacks falls back to the English strings with an error line; a key found nowhere is
// logged as a strings-file entry ready to paste and shown as "L10n(<key>)".
//
// Lookups may come from any thread. The developer actions (the desktop's commands) take effect in
// full at the next start; only TBL10nDevStringsSetPath changes the texts at once.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "L10n/Foundation/TBStringsBundle.h"
#include "L10n/Foundation/TBStringsFile.h"

// ---- Texts, keys and names

// What the bundle answers for an absent key.
inline constexpr const char* TBL10nMissingValue = "!!! MISSING `l10n` !!!";
// A key found nowhere is shown as "L10n(<key>)".
inline constexpr const char* TBL10nMissingKeyPrefix = "L10n(";
inline constexpr const char* TBL10nMissingKeySuffix = ")";

inline constexpr const char* TBL10nDevelopmentStateZeroResetNotification = "TBL10nDevelopmentStateZeroResetNotification";

// User defaults.
inline constexpr const char* TBL10nDevStringsPathKey = "TBL10nDevStringsPath";  // text: only its file name counts
inline constexpr const char* TBL10nDoubleLengthKey = "TBL10nDoubleLength";      // bool, read at start
inline constexpr const char* TBL10nXxxKey = "TBL10nXxx";                        // bool, read at start
inline constexpr const char* TBL10nIncludeL10nKey = "IncludeL10n";              // set by the defaults reset
inline constexpr const char* TBFastAnimationsKey = "TBFastAnimations";          // read by the onboarding screens

// Files.
inline constexpr const char* TBL10nStringsFileName = "Localizable.strings";
inline constexpr const char* TBL10nInstalledBundleName = "L10n.bundle";
inline constexpr const char* TBL10nDoubleLengthFileName = "double.strings";
inline constexpr const char* TBL10nXxxFileName = "xxx.strings";

// ---- Lookup

// The text of the key, never failing: the localised text, else the English one, else
// "L10n(<key>)" after a missing-key report naming the calling file and line. The comment is for
// translators only.
std::string TBLocalizedString(std::string_view key, std::string_view comment = {}, const char* file = __builtin_FILE(),
                              int line = __builtin_LINE());
// The text of the key, from the l10n bundle or the English strings; nullopt when neither has it.
// A text whose format placeholders ask for other arguments than the English text's ("%@", "%d",
// "%ld", "%1$@"; "%%" asks for none) is replaced by the English text, with an error line.
std::optional<std::string> __TBLocalizedString(std::string_view key);

// Logs one report of a missing key as a strings-file entry of the key and its default text,
// naming the object's class when one is given (the interface hooks), else the source place.
void TBL10nReportMissing(std::string_view key, std::string_view defaultText, std::string_view comment,
                         std::optional<std::string_view> objectClassName, const char* file, int line);
// Logs a warning for straight double quotes, straight apostrophes and ".." in a text.
void TBL10nPolishCheck(std::string_view key, std::string_view text);
// (TBL10nEscapeForStrings is in TBStringsFile.h.)

// ---- Bundles and dictionaries

// The bundle lookups read; the main bundle until a strings file is installed.
std::shared_ptr<const TBStringsBundle> TBL10nBundle();
// The program's own l10n resources.
std::shared_ptr<const TBStringsBundle> TBL10nMainBundle();

// Once-only set-ups of the preferred localisation and the English dictionary; safe from any thread.
void TBL10nPreferredLocalizationInit();
void TBL10nEnglishDictionaryInit();
// The first of the main bundle's preferred localisations, taken on first need.
std::string TBL10nPreferredLocalization();
// The main bundle's English strings, read on first need; null when they don't read.
std::shared_ptr<const TBStringsTable> TBL10nEnglishDictionary();

// "<main bundle>/<language>.lproj/Localizable.strings"; nullopt for a language that is not a plain
// name (empty, or holding "/" or a NUL), so a language can't lead out of the bundle.
std::optional<std::string> TBL10nStringsPathForLanguage(std::string_view language);
std::optional<TBStringsTable> TBL10nDictionaryForLanguage(std::string_view language);
// The file's table; nullopt after the error line "failed to load data err: ..." (unreadable) or
// "failed to read data err: ..." (malformed, with its line).
std::optional<TBStringsTable> TBL10nDictionaryFromStringsFileAtPath(const std::string& path);

// ---- Start

// Called once by the program's entry before any interface loads: installs the developer strings
// file and the pseudo-localisations that the user defaults ask for.
void TBL10nInit(bool enabled);
void __TBL10nInit(bool enabled);

// Copies the file into the installed bundle's folder (emptied of all else) and makes that the l10n
// bundle. The copy replaces the installed strings file whole: a failed one (a full disk) leaves the
// one installed before. False (the l10n bundle unchanged) after an error line when any step fails.
bool TBL10nUseCustomStringsFile(const std::string& path);
// The developer strings file: the file name of the user default "TBL10nDevStringsPath" in the
// Documents folder, when such a file exists.
std::optional<std::string> TBL10nDevStringsPath();
// The developer strings file, else the main bundle's strings of its preferred localisation.
std::string TBL10nActiveStringsFileURL();
void TBL10nDoubleLengthInit();
void TBL10nXxxInit();
// Write the pseudo-localised file ("double.strings", "xxx.strings" in the temporary folder) of a
// strings file and answer its path, written or not.
std::string __makeDoubleLengthStringsFromFile(const std::string& path);
std::string __makeXxxStringsFromFile(const std::string& path);
// The pseudo-localised text of one value. Double length writes the text twice; its second copy has
// each "%" doubled, so that a text used as a format reads no more arguments than the original.
// X replaces every character (UTF-16 unit) by "X" but the format placeholders, which stay as they
// are: the text still reads the arguments its callers give, so it is not taken for a broken
// translation and replaced by the English text.
std::string TBL10nDoubleLengthText(std::string_view value);
std::string TBL10nXxxText(std::string_view value);

// ---- Developer-tool actions (the desktop's localisation commands)
// Their settings are kept in memory at once and reach the file with the user defaults' coalesced
// write (pf::UserDefaults::setLater), so that a desktop sending them many times costs few writes.

// Forgets the developer strings file and turns both pseudo-localisations off.
void TBL10nReset();
// nullopt forgets the developer strings file. A path installs the file at once and keeps it for
// later starts; false after an error line when it isn't a file or doesn't install.
bool TBL10nDevStringsSetPath(const std::optional<std::string>& path);
void TBL10nDoubleLengthSetEnabled(bool enabled);
void TBL10nXxxSetEnabled(bool enabled);
// Empties the whole user defaults (settings and secrets), then sets "IncludeL10n"; the files are
// removed with the coalesced write (pf::UserDefaults::resetAllLater).
void TBL10nResetUserDefaults();
// Posts "TBL10nDevelopmentStateZeroResetNotification" (no object) on the default centre.
void TBL10nPostStateZeroReset();
void TBToggleFastAnimations();

// ---- Where things are

// The program's l10n resources: the configured folder, else "resources/l10n" beside the
// executable. Setting it (nullopt: back to the default) starts lookups afresh; call it before the
// first lookup.
void TBL10nSetMainBundlePath(std::optional<std::string> path);
std::string TBL10nMainBundlePath();
// The user's languages, best first: set ones, else LANGUAGE, LC_ALL, LC_MESSAGES and LANG of the
// environment, else "en". Setting them starts lookups afresh.
void TBL10nSetUserLanguages(std::optional<std::vector<std::string>> languages);
std::vector<std::string> TBL10nUserLanguages();
// Language code of the current locale ("de" for "de_DE.UTF-8"; "en" for none).
std::string TBL10nCurrentLanguageCode();
// The application's own temporary folder ("Vellumix/tmp" under the caches folder), made on the
// way; empty after an error line when it can't be made.
std::string TBL10nTemporaryDirectory();
// "<temporary folder>/<bundle identifier>/L10n.bundle".
std::string TBL10nInstalledBundlePath();
// Writes a whole file in one step (temporary file in the same folder, fsync, rename): readers see
// the old file or the new one, never a part.
bool TBL10nWriteFileAtomically(const std::string& path, const void* bytes, size_t length, std::string* error = nullptr);

// Forgets all process-wide state and configuration, as at process start.
void TBL10nResetForTesting();
