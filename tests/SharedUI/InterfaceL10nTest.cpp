/*
 * Tests the interface localisation hooks. Giving an object a key checks the key's characters and
 * stores it. The text is then looked up in the strings files and written back, and problems are
 * reported as console lines that the tests count. The fixture builds a temporary directory holding
 * app-info and user-defaults overrides and English and German Localizable.strings, and it sends
 * the log's console output into the console vector. Both localisation layers are reset on each
 * language switch and at tear-down. Checks over a whole container run on the next run-loop turn,
 * so tests drain the loop to see them.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "CorvaKit/Utils/TBLogManager.h"
#include "L10n/Foundation/TBL10n.h"
#include "Pen/App/TBPenApplication.h"
#include "Platform/UI/Application.h"
#include "Platform/Foundation/AppInfo.h"
#include "Platform/UI/Containers.h"
#include "Platform/UI/Controls.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/Foundation/UserDefaults.h"
#include "SharedUI/TBInterfaceL10n.h"

namespace {

namespace fs = std::filesystem;

class InterfaceL10n : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vx-ui-l10n-XXXXXX").string();
        // mkdtemp rewrites the X's in place, so pattern holds the real directory name once it
        // succeeds.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        facts_ = std::make_unique<pf::AppInfoOverride>(pf::AppInfo::forTesting(dir_));
        defaults_ = pf::UserDefaults::open(dir_ + "/Preferences", "defaults");
        useDefaults_ = std::make_unique<pf::UserDefaults::StandardOverride>(defaults_);
        // Clearing the shared manager and swapping the console sink makes every log line land in
        // console; both previous values are restored in TearDown.
        previousManager_ = TBLogManager::setSharedManager(nullptr);
        previousSink_ = TBLogManager::setConsoleSink([this](std::string_view line) { console.emplace_back(line); });
        // English holds all three keys and German only the dog field, so German lookups of the
        // other keys have nothing to find.
        write("en.lproj/Localizable.strings",
              "\"mainView/dogField\" = \"Dog\";\n\"pairing/button\" = \"Pair\";\n\"discovery/title\" = \"Searching\";\n");
        write("de.lproj/Localizable.strings", "\"mainView/dogField\" = \"Hund\";\n");
        useLanguage("en");
        pf::mainRunLoop().runUntilIdle();
    }
    // Undoes SetUp roughly in reverse order; the directory goes last, and any removal error is
    // swallowed into ec.
    void TearDown() override {
        pf::mainRunLoop().runUntilIdle();
        TBL10nResetForTesting();
        TBInterfaceL10nResetForTesting();
        TBLogManager::setConsoleSink(previousSink_);
        TBLogManager::setSharedManager(previousManager_);
        useDefaults_.reset();
        facts_.reset();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    void write(const std::string& rel, const std::string& text) {
        fs::create_directories(fs::path(dir_ + "/l10n/" + rel).parent_path());
        std::ofstream(dir_ + "/l10n/" + rel) << text;
    }
    // Both layers are reset before the bundle path and language are set, so strings loaded for the
    // previous language are not reused.
    void useLanguage(const std::string& lang) {
        TBL10nResetForTesting();
        TBInterfaceL10nResetForTesting();
        TBL10nSetMainBundlePath(dir_ + "/l10n");
        TBL10nSetUserLanguages(std::vector<std::string>{lang});
    }
    // Counts lines that contain text, not occurrences: a line holding it twice adds one.
    size_t count(const std::string& text) const {
        size_t n = 0;
        for (const auto& l : console) n += l.find(text) != std::string::npos;
        return n;
    }

    std::vector<std::string> console;

private:
    std::string dir_;
    std::unique_ptr<pf::AppInfoOverride> facts_;
    std::shared_ptr<pf::UserDefaults> defaults_;
    std::unique_ptr<pf::UserDefaults::StandardOverride> useDefaults_;
    std::shared_ptr<TBLogManager> previousManager_;
    TBLogManager::ConsoleSink previousSink_;
};

TEST_F(InterfaceL10n, KeysAreCheckedStoredAndLookedUp) {
    struct Case {
        const char* name;
        std::string key;
        std::string layoutText;
        bool stored;
        std::string shown;
        // A refused key logs one line of each of the three kinds, so refusals expect 3.
        size_t keyErrors;   // the three refusal lines
        size_t missing;     // missing-key reports
        size_t different;   // layout text differs from the English strings
    };
    // A refused key is not stored and the layout text stays. An empty key is valid but, like an
    // unknown key, is reported missing and keeps the layout text. A found key replaces the layout
    // text with the English string, and a different layout text is reported once.
    const Case cases[] = {
        {"found", "mainView/dogField", "Dog", true, "Dog", 0, 0, 0},
        {"found, layout differs", "mainView/dogField", "Hound", true, "Dog", 0, 0, 1},
        {"blank refused", "main View", "Dog", false, "Dog", 3, 0, 0},
        {"hyphen refused", "main-view", "Dog", false, "Dog", 3, 0, 0},
        {"empty key is valid", "", "Cat", true, "Cat", 0, 1, 0},
        {"unknown key keeps the layout text", "mainView/catField", "Cat", true, "Cat", 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared per case so the counts below belong to this case alone.
        console.clear();
        auto label = std::make_shared<pf::Label>();
        label->setText(c.layoutText);
        setL10n(*label, c.key);
        EXPECT_EQ(l10n(*label).has_value(), c.stored);
        if (c.stored) {
            EXPECT_EQ(*l10n(*label), c.key);
        }
        EXPECT_EQ(label->text(), c.shown);
        EXPECT_EQ(count("Only alphanumeric name allowed") + count("Use camel syntax") + count("mainView/dogField'"),
                  c.keyErrors);
        EXPECT_EQ(count("MISSING `l10n`"), c.missing);
        EXPECT_EQ(count("String in IB is different"), c.different);
    }
    // After the loop, console holds only the last case's lines (an unknown key on a Label), so
    // this checks that the report names the class.
    EXPECT_EQ(count("MISSING `l10n` [en] Label"), 1u) << "the report names the object's class";

    // A null value removes the key and looks nothing up.
    auto label = std::make_shared<pf::Label>();
    setL10n(*label, "mainView/dogField");
    // A null pf::Value clears the stored key instead of setting one.
    setL10n(*label, pf::Value());
    EXPECT_EQ(l10n(*label), std::nullopt);
}

TEST_F(InterfaceL10n, KeyCharactersAreLettersDigitsAndSlashOfAnyScript) {
    struct Case {
        const char* text;
        bool valid;
    };
    // The empty key and letters or digits of several scripts with '/' are accepted. Spaces,
    // hyphens, dots, underscores, other punctuation and byte sequences that are not well-formed
    // UTF-8 are refused.
    for (Case c : {Case{"", true}, Case{"mainView/dogField", true}, Case{"page2/title", true},
                   Case{"\xC3\xA9t\xC3\xA9", true}, Case{"\xE6\x97\xA5\xE6\x9C\xAC/\xE3\x83\x86", true},
                   Case{"a b", false}, Case{"a-b", false}, Case{"a.b", false}, Case{"a_b", false},
                   Case{"\xE2\x80\x94", false}, Case{"\xFF", false},
                   // Overlong forms of "A", a surrogate, beyond U+10FFFF, cut short.
                   Case{"\xC1\x81", false}, Case{"a\xE0\x81\x81", false}, Case{"\xF0\x80\x81\x81", false},
                   Case{"\xED\xA0\x80", false}, Case{"\xF4\x90\x80\x80", false}, Case{"a\xC3", false}}) {
        EXPECT_EQ(__validateL10nString(c.text), c.valid) << c.text;
    }
}

TEST_F(InterfaceL10n, ButtonsFieldsAndOtherViews) {
    // Only the normal-state title is localised; the highlighted title set separately stays as it
    // was.
    auto button = pf::Button::create(pf::Button::Type::Custom);
    button->setTitle("Pear", pf::ControlStateNormal);
    button->setTitle("Pressed", pf::ControlStateHighlighted);
    setL10n(*button, "pairing/button");
    EXPECT_EQ(button->titleForState(pf::ControlStateNormal), "Pair");
    EXPECT_EQ(button->titleForState(pf::ControlStateHighlighted), "Pressed");

    auto field = std::make_shared<pf::TextField>();
    field->setText("Searching");
    // Localising a text field whose key exists in the English strings reports success.
    EXPECT_TRUE(__l10nLocalize(*field, "discovery/title"));

    console.clear();
    auto image = std::make_shared<pf::ImageView>();
    // An image view has no text of its own, so the hook logs a "L10n required" line naming the
    // key, yet still stores it.
    setL10n(*image, "pairing/button");
    EXPECT_EQ(count("L10n required for ImageView (pairing/button)"), 1u);
    EXPECT_EQ(l10n(*image), "pairing/button") << "the key is kept all the same";
}

// An object of no kind the hooks know: it takes the root object's answers.
class Thing : public pf::Object {
public:
    const char* className() const override { return "Thing"; }
};

TEST_F(InterfaceL10n, EachKindAnswersItsOwnHooksAndASubclassItsNearestAncestors) {
    struct Case {
        const char* name;
        std::function<std::shared_ptr<pf::Object>()> make;
        bool container;
        bool localizable;
        bool hasText;            // the text hooks read and write its text
        const char* verifyLine;  // what the container check logs ("" for nothing)
    };
    // Application and plain view are containers, and a plain view alone is not localisable. Only
    // label, text field and button carry text, so every other kind logs both an unknown-setter
    // line and a "L10n required" line with "(null)". The container check logs "Needs
    // implementation" only for the root object, the application and its subclass, so the subclass
    // takes its nearest ancestor's answers.
    const Case cases[] = {
        {"root object", [] { return std::make_shared<Thing>(); }, false, true, false, "Needs implementation for Thing"},
        {"application", [] { return std::make_shared<pf::Application>(); }, true, true, false,
         "Needs implementation for Application"},
        {"the pen application object", [] { return std::make_shared<TBPenApplication>(); }, true, true, false,
         "Needs implementation for TBPenApplication"},
        {"plain view", [] { return std::make_shared<pf::View>(); }, true, false, false, ""},
        {"other view", [] { return std::make_shared<pf::ImageView>(); }, false, true, false, ""},
        {"label", [] { return std::make_shared<pf::Label>(); }, false, true, true, ""},
        {"text field", [] { return std::make_shared<pf::TextField>(); }, false, true, true, ""},
        {"button", [] { return pf::Button::create(pf::Button::Type::Custom); }, false, true, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto object = c.make();
        const std::string cls = object->className();
        console.clear();
        EXPECT_EQ(l10nIsContainer(*object), c.container);
        EXPECT_EQ(l10nIsLocalizable(*object), c.localizable);

        l10nSetLocalizedString(*object, "Hi");
        // The setter's log line names the runtime class and the text it was given.
        EXPECT_EQ(count("Unknown how to set LocalizedString for " + cls + " given 'Hi'"), c.hasText ? 0u : 1u);
        auto text = l10nDefaultString(*object);
        EXPECT_EQ(text, c.hasText ? std::optional<std::string>("Hi") : std::nullopt);
        EXPECT_EQ(count("L10n required for " + cls + " ((null))"), c.hasText ? 0u : 1u);

        console.clear();
        l10nContainerVerify(*object, "shell");
        EXPECT_EQ(count("Needs implementation"), *c.verifyLine ? 1u : 0u);
        if (*c.verifyLine) {
            EXPECT_EQ(count(c.verifyLine), 1u);
        }
        // Every kind gives an empty description, expects no localisation and has no list of
        // children.
        EXPECT_EQ(l10nDescription(*object), "");
        EXPECT_FALSE(l10nExpected(*object));
        EXPECT_EQ(l10nChildren(*object), std::nullopt);
    }
}

TEST_F(InterfaceL10n, AKeyedApplicationKeepsItsKeyAndIsCheckedOnTheNextTurn) {
    auto app = std::make_shared<TBPenApplication>();
    console.clear();
    setL10n(*app, "shell/app");
    EXPECT_EQ(l10n(*app), "shell/app");
    // The application has no text, so the lookup itself is reported right away.
    EXPECT_EQ(count("L10n required for TBPenApplication (shell/app)"), 1u) << "it has no text of its own";
    EXPECT_EQ(count("Needs implementation"), 0u) << "not before the layout has loaded";
    // The container check was queued for the next turn, so its "Needs implementation" line appears
    // only after draining.
    pf::mainRunLoop().runUntilIdle();
    EXPECT_EQ(count("Needs implementation for TBPenApplication"), 1u);
}

TEST_F(InterfaceL10n, OnlyAnEnglishInterfaceReportsDifferences) {
    useLanguage("de");
    auto label = std::make_shared<pf::Label>();
    label->setText("Hound");
    setL10n(*label, "mainView/dogField");
    // The German string still replaces the layout text; differences from the strings file are
    // reported only for an English interface.
    EXPECT_EQ(label->text(), "Hund");
    EXPECT_EQ(count("String in IB is different"), 0u);
}

TEST_F(InterfaceL10n, AKeyedPlainViewChecksItsTextViewsOnTheNextTurn) {
    auto container = std::make_shared<pf::View>();
    auto unkeyed = std::make_shared<pf::Label>();
    unkeyed->setText("It's here");
    auto empty = std::make_shared<pf::Label>();
    auto keyed = std::make_shared<pf::Label>();
    keyed->setText("Dog");
    setL10n(*keyed, "mainView/dogField");
    auto inner = std::make_shared<pf::View>();
    auto innerButton = pf::Button::create(pf::Button::Type::Custom);
    innerButton->setTitle("Go", pf::ControlStateNormal);
    auto scroll = std::make_shared<pf::ScrollView>();
    auto hidden = std::make_shared<pf::Label>();
    hidden->setText("in a scroll view");
    // The tree mixes an unkeyed label with text, an empty label, a keyed label, a nested view
    // holding a titled button, and a scroll view holding a label.
    container->addSubview(unkeyed);
    container->addSubview(empty);
    container->addSubview(keyed);
    container->addSubview(inner);
    inner->addSubview(innerButton);
    container->addSubview(scroll);
    scroll->addSubview(hidden);

    console.clear();
    // Keying a plain view queues a check of the text views under it for the next turn.
    setL10n(*container, "discovery");
    EXPECT_EQ(count("Missing `l10n`"), 0u) << "not before the layout has loaded";
    EXPECT_EQ(count("L10n required"), 0u) << "a plain view is not localised itself";
    pf::mainRunLoop().runUntilIdle();
    // Two reports: the unkeyed label with text and the button inside the nested view. The empty
    // label has no text, the keyed label has a key, and the label inside the scroll view is not
    // reached.
    EXPECT_EQ(count("Missing `l10n` for discovery"), 2u);
    EXPECT_EQ(count("Label: 'It's here'"), 1u);
    EXPECT_EQ(count("Button: 'Go'"), 1u);
    EXPECT_EQ(count("in a scroll view"), 0u);
}

}  // namespace
