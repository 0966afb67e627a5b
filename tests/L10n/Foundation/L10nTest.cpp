/*
 * Exercises localisation through its observable effects: the text a lookup returns and the lines
 * it writes to the captured console. Covered areas are lookup and English fallback, placeholder
 * checks on translations, missing-key reports, developer strings files, pseudo-localisations,
 * stored developer settings, a notification, and lookups racing against installs. Each fixture
 * writes strings files into the temporary resources folder and then calls restart, so the fresh
 * l10n state reads those files rather than whatever an earlier test left behind.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "L10nFixture.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Notifications.h"
#include "Platform/Foundation/RunLoop.h"

namespace l10n_test {
namespace {

// Only greeting and onlyEnglish are free of polish findings: dots, quote and apostrophe each trip
// one rule (three dots, straight quotes, a straight apostrophe), and the expected console lines in
// the table below quote those rules.
const char* kEnglish =
    "\"greeting\" = \"Hello\";\n"
    "\"dots\" = \"Wait...\";\n"
    "\"quote\" = \"Say \\\"hi\\\"\";\n"
    "\"apostrophe\" = \"It's\";\n"
    "\"onlyEnglish\" = \"English only\";\n";
// German has just two keys, so every other key asked for in German must fall back to English.
const char* kGerman =
    "\"greeting\" = \"Hallo\";\n"
    "\"dots\" = \"Warte\u2026\";\n";

class Lookup : public L10nTest {
protected:
    void SetUp() override {
        // restart(false) after writing makes the lookup state read these two files; the languages
        // are still the fixture's {"en"}.
        L10nTest::SetUp();
        writeStrings("en", kEnglish);
        writeStrings("de", kGerman);
        restart(false);
    }
};

struct LookupCase {
    std::vector<std::string> languages;
    const char* key;
    // nullopt means the lookup finds no text at all.
    std::optional<std::string> text;
    const char* error;    // expected error line, or nullptr for none
    const char* always;   // expected plain log text, or nullptr for none
};

TEST_F(Lookup, FindsFallsBackOrGivesNothing) {
    const std::vector<LookupCase> cases = {
        {{"en"}, "greeting", "Hello", nullptr, nullptr},
        {{"en"}, "dots", "Wait...", nullptr, "l10n polish use proper dots [ \u2026 ] dots:\n|\n Wait...\n|\n"},
        {{"en"}, "quote", "Say \"hi\"", nullptr, "l10n polish use pretty quotes [ \u201C \u201D ] quote:\n|\n Say \"hi\"\n|\n"},
        {{"en"}, "apostrophe", "It's", nullptr, "l10n polish use actual apostrophe [ \u2019 ] apostrophe:\n|\n It's\n|\n"},
        {{"en"}, "nowhere", std::nullopt, nullptr, nullptr},
        {{"de-DE"}, "greeting", "Hallo", nullptr, nullptr},
        // English fallback: an error line, no polish check (the text has an apostrophe), no report.
        {{"de"}, "apostrophe", "It's", "**** __TBLocalizedString Reverting to English for l10n: `apostrophe`", nullptr},
        {{"de"}, "nowhere", std::nullopt, "**** __TBLocalizedString l10n: `nowhere` missing from English strings, cannot recover", nullptr},
        // A language the program lacks reads the development region's strings directly.
        {{"fr", "it"}, "onlyEnglish", "English only", nullptr, nullptr},
        {{"fr", "de"}, "greeting", "Hallo", nullptr, nullptr},
    };
    for (const LookupCase& c : cases) {
        // The console is cleared per case, so each expected list holds only that lookup's lines:
        // the error line first, then the polish line. The "de-DE" row shows a region-qualified
        // language still reading de.lproj.
        setLanguages(c.languages);
        clearConsole();
        SCOPED_TRACE(std::string(c.languages.front()) + " " + c.key);
        EXPECT_EQ(__TBLocalizedString(c.key), c.text);
        std::vector<std::string> expected;
        if (c.error) expected.push_back(c.error);
        if (c.always) expected.push_back(c.always);
        EXPECT_EQ(console(), expected);
    }
}

TEST_F(Lookup, ATranslationWhosePlaceholdersDifferFallsBackToEnglish) {
    // Callers fill texts in as formats with the arguments the English text asks for; a translation
    // that asks for others would read arguments that were never given, or read them as the wrong kind.
    struct Case {
        const char* english;
        const char* german;
        bool keepsGerman;
    };
    const Case cases[] = {
        {"%@ files", "%@ Dateien", true},
        {"\u201C%@\u201D runs on this %@", "Auf diesem %2$@ l\u00E4uft \u201C%1$@\u201D", true},  // reordered
        {"%1$@ of %2$@", "%1$@ von %2$@, %1$@", true},                                  // one used twice
        {"100%% of %@", "100 %% von %@", true},                                          // "%%" reads nothing
        {"50% off", "50 % Rabatt", true},                                                // "%" and a blank is text
        {"%d files", "%i Dateien", true},                                                // the same conversion
        {"%.1f MB", "%.2f MB", true},                                                    // precision is free
        {"Hello", "Hallo %@", false},                                                    // an argument never given
        {"%@ files", "Dateien", false},                                                  // one left out
        {"%@ files", "%d Dateien", false},                                               // another kind
        {"%d files", "%ld Dateien", false},                                              // another width
        {"%@ of %@", "%@ von %@ %@", false},                                             // one more
        {"%@", "%2$@", false},                                                           // past the arguments
        {"%@%%", "%%%@%", true},                                                         // a lone "%" at the end is text
        {"%@", "%%@", false},                                                            // a literal "%@", no argument
        {"%@", "%n%@", false},                                                           // "%n" writes through an argument
    };
    // Keys run k0, k1, and so on, so every case can live in one English file and one German file
    // written at once.
    auto keyOf = [](size_t i) {
        std::string key(1, 'k');
        key += std::to_string(i);
        return key;
    };
    std::string english, german;
    for (size_t i = 0; i < std::size(cases); i++) {
        english += TBStringsFileEntry(keyOf(i), cases[i].english) + "\n";
        german += TBStringsFileEntry(keyOf(i), cases[i].german) + "\n";
    }
    writeStrings("en", english);
    writeStrings("de", german);
    setLanguages({"de"});
    // Both entry points must agree. A rejected translation gives exactly two error lines, and only
    // the first is checked, as the revert line naming the key.
    for (size_t i = 0; i < std::size(cases); i++) {
        const Case& c = cases[i];
        SCOPED_TRACE(std::string(c.english) + " / " + c.german);
        const std::string key = keyOf(i);
        clearConsole();
        const std::string expected = c.keepsGerman ? c.german : c.english;
        EXPECT_EQ(__TBLocalizedString(key), expected);
        EXPECT_EQ(TBLocalizedString(key), expected);
        const std::vector<std::string> errors = errorLines();
        if (c.keepsGerman) {
            EXPECT_EQ(errors, std::vector<std::string>{});
        } else {
            ASSERT_EQ(errors.size(), 2u);
            EXPECT_EQ(errors[0].rfind("**** __TBLocalizedString Reverting to English for l10n: `" + key + "`", 0), 0u)
                << errors[0];
        }
    }
}

TEST_F(Lookup, MissingKeyIsReportedAsAStringsEntryAndShownByKey) {
    // A missing key comes back as "L10n(<key>)", and the console gets a ready-to-paste strings
    // entry tagged with the language and the file:line that was passed in.
    EXPECT_EQ(TBLocalizedString("qr/missing", "a comment", "src/Pairing.cpp", 42), "L10n(qr/missing)");
    EXPECT_EQ(console(), std::vector<std::string>{"!!! MISSING `l10n` [en] src/Pairing.cpp:42 =>\n|\n\"qr/missing\" = \"qr/missing\";\n|"});

    clearConsole();
    // The call shares a line with __LINE__, so the location in the report can be compared with
    // this line of this file.
    int line = __LINE__; std::string text = TBLocalizedString("nowhere");
    EXPECT_EQ(text, "L10n(nowhere)");
    ASSERT_EQ(console().size(), 1u);
    EXPECT_NE(console()[0].find("L10nTest.cpp:" + std::to_string(line) + " =>"), std::string::npos) << console()[0];

    // A report is plain text, never a format.
    clearConsole();
    // A key full of conversions, "%n" among them, must appear literally in the report entry.
    TBLocalizedString("%s%n%d");
    ASSERT_EQ(console().size(), 1u);
    EXPECT_NE(console()[0].find("\"%s%n%d\" = \"%s%n%d\";"), std::string::npos);

    // The interface hooks name the object's class; the default text is escaped onto one line.
    setLanguages({"de_DE.UTF-8"});
    clearConsole();
    TBL10nReportMissing("main/label", "Line one\n\"two\" \\", "", "TBTitleLabel", "ignored.cpp", 7);
    TBL10nReportMissing("k", "v", "", std::nullopt, nullptr, 0);
    EXPECT_EQ(console(), (std::vector<std::string>{
                             "!!! MISSING `l10n` [de] TBTitleLabel =>\n|\n\"main/label\" = \"Line one\\n\\\"two\\\" \\\\\";\n|",
                             "!!! MISSING `l10n` [de] =>\n|\n\"k\" = \"v\";\n|",
                         }));
}

TEST_F(Lookup, EnglishStringsAreReadOnce) {
    setLanguages({"de"});
    EXPECT_EQ(__TBLocalizedString("onlyEnglish"), "English only");
    // The English table is kept after its first read: deleting the file does not change the second
    // lookup.
    std::filesystem::remove(resources() + "/en.lproj/Localizable.strings");
    EXPECT_EQ(__TBLocalizedString("onlyEnglish"), "English only");

    // A broken English file: one error naming its line, then every missing key can't recover.
    writeStrings("en", "\"a\" = \"1\";\n\"b\" = \"2\"\n");
    restart(false);
    clearConsole();
    EXPECT_EQ(__TBLocalizedString("onlyEnglish"), std::nullopt);
    EXPECT_EQ(__TBLocalizedString("a"), std::nullopt);
    EXPECT_EQ(countLines("failed to read data err: line 3: expected \";\" after the text"), 1u);
    EXPECT_EQ(countLines("cannot recover"), 2u);
}

TEST_F(Lookup, LanguagesCannotLeadOutOfTheBundle) {
    EXPECT_EQ(TBL10nStringsPathForLanguage("de"), resources() + "/de.lproj/Localizable.strings");
    // An empty name, ".", ".." or any name with a slash would put the path outside the resources
    // folder, so each one gets no path.
    for (const char* language : {"", "../x", "a/b", ".", ".."}) EXPECT_EQ(TBL10nStringsPathForLanguage(language), std::nullopt) << language;
    EXPECT_EQ(TBL10nDictionaryForLanguage("../de.lproj/x"), std::nullopt);
}

TEST_F(Lookup, ShippedEnglishStringsReadAndArePolished) {
    TBStringsFileError error;
    // VX_SOURCE_ROOT comes from the build. The shipped English file must parse, contain a known
    // key, and pass every polish check without writing a single console line.
    std::string bytes = readFile(std::string(VX_SOURCE_ROOT) + "/resources/l10n/en.lproj/Localizable.strings");
    auto table = TBStringsFileParse(bytes, &error);
    ASSERT_TRUE(table) << error.description();
    EXPECT_TRUE(table->count("preferences/shortcuts/undo"));
    for (const auto& [key, text] : *table) TBL10nPolishCheck(key, text);
    EXPECT_EQ(console(), std::vector<std::string>{});
}

// ---- Developer strings file

class DevStrings : public Lookup {
protected:
    std::string devFile(const std::string& text, const std::string& name = "l10n.strings") {
        // Files go into the documents folder from the app facts; most tests use the default name
        // l10n.strings.
        std::string path = documents() + "/" + name;
        writeFile(path, text);
        return path;
    }
};

TEST_F(DevStrings, SetPathInstallsAtOnceAndAtEveryStart) {
    // Setting a path installs the file at once, replacing the main bundle, and stores the path
    // under TBL10nDevStringsPathKey. Each restart reads it back from there.
    std::string path = devFile("\"greeting\" = \"Dev hello\";\n");
    EXPECT_TRUE(TBL10nDevStringsSetPath(path));
    EXPECT_EQ(__TBLocalizedString("greeting"), "Dev hello");
    EXPECT_NE(TBL10nBundle(), TBL10nMainBundle());
    EXPECT_EQ(defaults_->string(TBL10nDevStringsPathKey), path);

    restart();
    EXPECT_EQ(__TBLocalizedString("greeting"), "Dev hello");
    EXPECT_EQ(TBL10nActiveStringsFileURL(), path);

    // Forgetting it holds from the next start.
    EXPECT_TRUE(TBL10nDevStringsSetPath(std::nullopt));
    EXPECT_FALSE(defaults_->contains(TBL10nDevStringsPathKey));
    EXPECT_EQ(__TBLocalizedString("greeting"), "Dev hello");
    restart();
    EXPECT_EQ(__TBLocalizedString("greeting"), "Hello");
    EXPECT_EQ(TBL10nActiveStringsFileURL(), resources() + "/en.lproj/Localizable.strings");
}

TEST_F(DevStrings, RefusedFilesLeaveTheBundleAsItWas) {
    auto before = TBL10nBundle();
    // A folder named like a strings file is refused with one error line, an absent file is refused
    // too, and neither is stored.
    std::filesystem::create_directories(documents() + "/folder.strings");
    EXPECT_FALSE(TBL10nDevStringsSetPath(documents() + "/folder.strings"));
    EXPECT_EQ(errorLines(), std::vector<std::string>{"**** __stringsFileExist String file doesnt exist at path: " + documents() + "/folder.strings"});
    EXPECT_FALSE(TBL10nDevStringsSetPath(documents() + "/absent.strings"));
    EXPECT_FALSE(defaults_->contains(TBL10nDevStringsPathKey));

    clearConsole();
    // An empty path gives two error lines: an assertion failure and the nil-path error.
    EXPECT_FALSE(TBL10nUseCustomStringsFile(""));
    ASSERT_EQ(errorLines().size(), 2u);
    EXPECT_NE(errorLines()[0].find("Assertion failure: stringsFilePath in TBL10nUseCustomStringsFile"), std::string::npos);
    EXPECT_NE(errorLines()[0].find("fileToPath is nil"), std::string::npos);

    // The installed bundle's folder can't be made.
    std::string blocked = TBL10nTemporaryDirectory() + "/" + pf::appInfo()->bundleIdentifier;
    writeFile(blocked, "a file in the way");
    clearConsole();
    EXPECT_FALSE(TBL10nDevStringsSetPath(devFile("\"greeting\" = \"Dev\";")));
    EXPECT_EQ(countLines("**** TBL10nUseCustomStringsFile Failed to create dir"), 1u);
    EXPECT_EQ(countLines("**** TBL10nDevStringsSetPath TBL10nUseCustomStringsFile failed: "), 1u);
    EXPECT_EQ(TBL10nBundle(), before);
    EXPECT_EQ(__TBLocalizedString("greeting"), "Hello");
}

TEST_F(DevStrings, AMalformedFileAdoptsNoPartOfIt) {
    setLanguages({"de"});
    // The second entry never closes its string. The path is still accepted, yet none of the file's
    // entries is used: with German chosen, greeting reads the English "Hello".
    std::string path = devFile("\"greeting\" = \"Dev\";\n\"dots\" = \"open\n");
    EXPECT_TRUE(TBL10nDevStringsSetPath(path));
    EXPECT_EQ(countLines("failed to read data err: line 2: unterminated string"), 1u);
    EXPECT_EQ(__TBLocalizedString("greeting"), "Hello");  // English, not the file's first entry
}

// Only the last name of the stored path is used, inside the documents folder.
// "/somewhere/else/l10n.strings", "../../l10n.strings" and "l10n.strings/" all find the file,
// while "..", "/x/.." and "/" name no file there.
TEST_F(DevStrings, OnlyTheFileNameIsUsedInsideDocuments) {
    std::string path = devFile("\"greeting\" = \"Dev\";");
    struct Case {
        const char* stored;
        bool found;
    } cases[] = {
        {"/somewhere/else/l10n.strings", true},
        {"../../l10n.strings", true},
        {"l10n.strings/", true},
        {"/x/..", false},
        {"..", false},
        {"/", false},
        {"absent.strings", false},
    };
    for (const Case& c : cases) {
        defaults_->set(TBL10nDevStringsPathKey, pf::Value(c.stored));
        EXPECT_EQ(TBL10nDevStringsPath(), c.found ? std::optional<std::string>(path) : std::nullopt) << c.stored;
    }
    // At a start, an unusable stored path logs that the file does not exist and keeps the main
    // bundle.
    defaults_->set(TBL10nDevStringsPathKey, pf::Value(".."));
    clearConsole();
    restart();
    EXPECT_EQ(countLines("String file doesnt exist at path: .."), 1u);
    EXPECT_EQ(TBL10nBundle(), TBL10nMainBundle());
}

// ---- Pseudo-localisations

TEST(PseudoText, DoubleLengthAndXxx) {
    struct Case {
        const char* value;
        const char* doubled;
        const char* xxx;
    } cases[] = {
        {"Connect", "ConnectConnect", "XXXXXXX"},
        {"", "", ""},
        {"a \"b\"\\\nc", "a \"b\"\\\nca \"b\"\\\nc", "XXXXXXXX"},
        {"\u00e9t\u00e9 \U0001F600", "\u00e9t\u00e9 \U0001F600\u00e9t\u00e9 \U0001F600", "XXXXXX"},
        {"%s files", "%s files%%s files", "%sXXXXXX"},  // X keeps the placeholders
        {"%1$@ of %2$.1f%%", "%1$@ of %2$.1f%%%%1$@ of %%2$.1f%%%%", "%1$@XXXX%2$.1f%%"},
        {"100%", "100%100%%", "XXXX"},
    };
    // Doubling appends a second copy with each "%" escaped, so that copy reads no argument: "100%"
    // becomes "100%100%%". X replaces text, including a lone trailing "%", and keeps placeholders
    // and "%%" as they are.
    for (const Case& c : cases) {
        EXPECT_EQ(TBL10nDoubleLengthText(c.value), c.doubled) << c.value;
        EXPECT_EQ(TBL10nXxxText(c.value), c.xxx) << c.value;
    }
    // Filled in as a format, both read the one argument they were given.
    char out[64];
    // Given "3", "%s files%%s files" prints as "3 files%s files": only the first copy consumes the
    // argument.
    std::snprintf(out, sizeof out, TBL10nDoubleLengthText("%s files").c_str(), "3");
    EXPECT_STREQ(out, "3 files%s files");
    std::snprintf(out, sizeof out, TBL10nXxxText("%s files").c_str(), "3");
    EXPECT_STREQ(out, "3XXXXXX");
}

class Pseudo : public L10nTest {
protected:
    void SetUp() override {
        L10nTest::SetUp();
        // "tricky" holds escaped quotes, a backslash, a newline and a \U00e9 escape; once read it
        // is the 13-character text in the test below.
        writeStrings("en", "\"connect\" = \"Connect\";\n\"tricky\" = \"a \\\"b\\\" \\\\ c\\nd \\U00e9\";\n");
        restart(false);
    }
    TBStringsTable readBack(const char* name) {
        TBStringsFileError error;
        // On a parse failure the expectation fails and an empty table is returned, so the caller's
        // comparison fails too instead of crashing.
        auto table = TBStringsFileParse(readFile(TBL10nTemporaryDirectory() + "/" + name), &error);
        EXPECT_TRUE(table) << error.description();
        return table.value_or(TBStringsTable{});
    }
};

TEST_F(Pseudo, TakeEffectAtTheNextStartAndReadBack) {
    const std::string tricky = "a \"b\" \\ c\nd \u00e9";

    // Enabling only stores the flag. The pseudo file is generated and installed at the next start
    // and written to the temporary directory, where readBack parses it: one X per character, so 13
    // for tricky.
    TBL10nXxxSetEnabled(true);
    EXPECT_EQ(__TBLocalizedString("connect"), "Connect");  // not before the next start
    restart();
    EXPECT_EQ(__TBLocalizedString("connect"), "XXXXXXX");
    EXPECT_EQ(readBack(TBL10nXxxFileName), (TBStringsTable{{"connect", "XXXXXXX"}, {"tricky", "XXXXXXXXXXXXX"}}));

    TBL10nXxxSetEnabled(false);
    TBL10nDoubleLengthSetEnabled(true);
    restart();
    EXPECT_EQ(__TBLocalizedString("connect"), "ConnectConnect");
    EXPECT_EQ(__TBLocalizedString("tricky"), tricky + tricky);
    EXPECT_EQ(readBack(TBL10nDoubleLengthFileName), (TBStringsTable{{"connect", "ConnectConnect"}, {"tricky", tricky + tricky}}));

    // Both on: X is installed last and wins.
    TBL10nXxxSetEnabled(true);
    restart();
    EXPECT_EQ(__TBLocalizedString("connect"), "XXXXXXX");

    // Over a developer strings file.
    std::string dev = documents() + "/l10n.strings";
    writeFile(dev, "\"connect\" = \"Dev\";");
    ASSERT_TRUE(TBL10nDevStringsSetPath(dev));
    restart();
    // Pseudo-localisation is applied on top of the developer file: "Dev" becomes "XXX".
    EXPECT_EQ(__TBLocalizedString("connect"), "XXX");
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

TEST_F(Pseudo, FormatTextsStayPseudoLocalised) {
    writeStrings("en", "\"files\" = \"%d files of %@\";\n");
    TBL10nXxxSetEnabled(true);
    restart();
    // "%d files of %@" keeps both placeholders around ten X's, one for each character of " files
    // of ".
    EXPECT_EQ(__TBLocalizedString("files"), "%dXXXXXXXXXX%@");
    TBL10nXxxSetEnabled(false);
    TBL10nDoubleLengthSetEnabled(true);
    restart();
    EXPECT_EQ(__TBLocalizedString("files"), "%d files of %@%%d files of %%@");
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

// ---- Developer-tool actions

// Each action's settings are in the file after the store's coalesced write.
TEST_F(L10nTest, DeveloperActionsStoreAndSave) {
    auto clock = std::make_shared<pf::ManualClock>();
    pf::ClockOverride useClock(clock);
    // Moving the manual clock by the write-later interval and running the main loop lets the
    // coalesced write happen, and a fresh store then shows what is on disk.
    auto reopened = [&] {
        clock->advance(pf::UserDefaults::kWriteLaterInterval);
        pf::mainRunLoop().runUntilIdle();
        return pf::UserDefaults::open(root() + "/Preferences", "defaults");
    };

    TBL10nDoubleLengthSetEnabled(true);
    TBL10nXxxSetEnabled(true);
    defaults_->set(TBL10nDevStringsPathKey, pf::Value("/x/l10n.strings"));
    EXPECT_TRUE(reopened()->boolean(TBL10nDoubleLengthKey));
    EXPECT_TRUE(reopened()->boolean(TBL10nXxxKey));

    // Reset removes the developer path and stores false for both pseudo flags; the double-length
    // key remains as a boolean rather than being removed.
    TBL10nReset();
    auto saved = reopened();
    EXPECT_FALSE(saved->contains(TBL10nDevStringsPathKey));
    EXPECT_TRUE(saved->object(TBL10nDoubleLengthKey).isBoolean());
    EXPECT_FALSE(saved->boolean(TBL10nDoubleLengthKey));
    EXPECT_FALSE(saved->boolean(TBL10nXxxKey));

    // Turning it on stores true; turning it off removes the key rather than storing false.
    TBToggleFastAnimations();
    EXPECT_TRUE(reopened()->boolean(TBFastAnimationsKey));
    TBToggleFastAnimations();
    EXPECT_FALSE(reopened()->contains(TBFastAnimationsKey));

    defaults_->set("TBDidConnectFirstTimeDate-v2", pf::Value(1.0));
    defaults_->setSecret("secret", pf::Value("s"));
    // Every value is wiped, secrets included, and only the include-l10n key is left, set to true.
    TBL10nResetUserDefaults();
    saved = reopened();
    EXPECT_EQ(saved->dictionaryRepresentation(), pf::Value(pf::Value::Dictionary{{TBL10nIncludeL10nKey, pf::Value(true)}}));
    EXPECT_TRUE(saved->secret("secret").isNull());
}

TEST_F(L10nTest, StateZeroResetIsPostedWithoutObject) {
    auto& center = pf::NotificationCenter::defaultCenter();
    int heard = 0;
    // The observer registers for any object; ScopedObserver removes it when the test ends.
    auto token = center.addObserver(TBL10nDevelopmentStateZeroResetNotification, nullptr, [&](const pf::Notification& n) {
        ++heard;
        EXPECT_EQ(n.object, nullptr);
    });
    pf::ScopedObserver remove(center, token);
    TBL10nPostStateZeroReset();
    EXPECT_EQ(heard, 1);
}

// ---- Threads

TEST_F(DevStrings, LookupsFromThreadsWhileStringsAreInstalled) {
    // Four readers look up greeting while this thread switches between a.strings and b.strings 40
    // times. Each read must be a whole known text, "Hello" before the first install, or A or B.
    std::string a = devFile("\"greeting\" = \"A\";", "a.strings");
    std::string b = devFile("\"greeting\" = \"B\";", "b.strings");
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            while (!done.load()) {
                auto text = __TBLocalizedString("greeting");
                if (text != "Hello" && text != "A" && text != "B") ++wrong;
            }
        });
    }
    for (int i = 0; i < 40; ++i) EXPECT_TRUE(TBL10nDevStringsSetPath(i % 2 ? a : b));
    done = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace l10n_test
