// The settings page bound to the preference store: each control both ways, the coalesced save of
// the fade time, the reset, the brightness and the way to the desktop's preferences; and the same
// bindings against the simulated desktop on loopback.
#include <cmath>

#include "ChannelTesting/ServiceLink.h"
#include "DesktopPeer/PeerPreferences.h"
#include "DrawerFixture.h"
#include "Platform/UI/View.h"
#include "WorkspaceUI/Drawer/Settings/TBSettings2ViewController.h"

namespace {

using drawer_test::DrawerFixture;
using drawer_test::settingsKeys;
using D = pf::Value::Dictionary;

// Counts the writes of one key to the store.
class StoreWrites {
public:
    // Observes one key of the store for the object's lifetime: the constructor registers, and the
    // destructor removes the same token. The observer captures this, so the object must stay where
    // it was built while registered.
    StoreWrites(pf::Observable& store, std::string key) : store_(store) {
        token_ = store.addObserver(std::move(key), [this](std::string_view, const pf::Value& v) { values.push_back(v); });
    }
    ~StoreWrites() { store_.removeObserver(token_); }
    std::vector<pf::Value> values;

private:
    pf::Observable& store_;
    pf::Observable::Token token_ = 0;
};

class SettingsPageTest : public DrawerFixture {
protected:
    void SetUp() override {
        DrawerFixture::SetUp();
        page = TBSettings2ViewController::create();
        showInWindow(*page, {640, 544});
        // Every settings key is bound to the page with no options; a failed bind stops SetUp.
        for (const auto& key : settingsKeys()) ASSERT_TRUE(prefs->addBind(key, page, D{}));
    }
    void TearDown() override {
        // Each binding is removed while page and store still exist, before the fixture's own
        // teardown.
        for (const auto& key : settingsKeys()) prefs->removeBind(key, page.get());
        DrawerFixture::TearDown();
    }
    // Setting the value and sending the value-changed event together play a user's move, so the
    // page's action runs as it would for a drag.
    void drag(pf::Slider& slider, double value) {
        slider.setValue(value);
        slider.sendActionsForControlEvents(pf::ControlEventValueChanged);
    }
    // Flips the switch and sends its event, so each call reverses the one before it.
    void toggle(pf::Switch& s) {
        s.setOn(!s.isOn());
        s.sendActionsForControlEvents(pf::ControlEventValueChanged);
    }

    std::shared_ptr<TBSettings2ViewController> page;
};

TEST_F(SettingsPageTest, TheControlsShowTheStoreAndWriteIt) {
    // Binding brought the factory defaults in.
    EXPECT_TRUE(page->showStrokeLineSwitch()->isOn());
    EXPECT_NEAR(page->strokeLineFadeSlider()->value(), 0.15, 1e-6);
    EXPECT_EQ(page->strokeLineFadeLabel()->text(), "0.15 s");
    EXPECT_FALSE(page->hideCursorSwitch()->isOn());
    EXPECT_NEAR(page->fingerPenDownDelaySlider()->value(), 0.09, 1e-9);
    // Each of the three group views has a corner radius of 4.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(page->groupView(i)->layer()->cornerRadius(), 4);

    // Store to controls.
    prefs->setBool(false, "showStrokeLine");
    EXPECT_FALSE(page->showStrokeLineSwitch()->isOn());
    // Turning the line off dims the fade panel to 0.33 and disables its slider; turning it back on
    // restores alpha 1 and the slider.
    EXPECT_DOUBLE_EQ(page->strokeLineFadeView()->alpha(), 0.33);
    EXPECT_FALSE(page->strokeLineFadeSlider()->isEnabled());
    prefs->setDouble(0.5, "strokeLineFadeInterval");
    EXPECT_NEAR(page->strokeLineFadeSlider()->value(), 0.5, 1e-6);
    EXPECT_EQ(page->strokeLineFadeLabel()->text(), "0.50 s");
    prefs->setBool(true, "hideCursorWhileDrawing");
    EXPECT_TRUE(page->hideCursorSwitch()->isOn());
    prefs->setDouble(0.2, "fingerPenDownDelayTimeInterval");
    EXPECT_NEAR(page->fingerPenDownDelaySlider()->value(), 0.2, 1e-9);

    // Controls to store; turning the line off and on leaves the fade time alone.
    toggle(*page->showStrokeLineSwitch());
    EXPECT_TRUE(prefs->boolForKey("showStrokeLine"));
    EXPECT_DOUBLE_EQ(page->strokeLineFadeView()->alpha(), 1.0);
    EXPECT_TRUE(page->strokeLineFadeSlider()->isEnabled());
    toggle(*page->showStrokeLineSwitch());
    EXPECT_FALSE(prefs->boolForKey("showStrokeLine"));
    EXPECT_DOUBLE_EQ(prefs->doubleForKey("strokeLineFadeInterval"), 0.5);
    toggle(*page->hideCursorSwitch());
    EXPECT_FALSE(prefs->boolForKey("hideCursorWhileDrawing"));
    drag(*page->fingerPenDownDelaySlider(), 0.3);
    // The delay slider writes on each move, unlike the fade slider, whose save waits for the drag
    // to stop.
    EXPECT_NEAR(prefs->doubleForKey("fingerPenDownDelayTimeInterval"), 0.3, 1e-9) << "written at once";
}

TEST_F(SettingsPageTest, ADragOfTheFadeSliderIsWrittenOnceAfterItStops) {
    StoreWrites writes(*prefs, "strokeLineFadeInterval");
    // Moves 0.3 s apart each restart the save's wait, so none of them is written, while the label
    // follows every move with two decimals.
    for (double v : {0.2, 0.3, 0.45, 0.6, 0.75}) {
        drag(*page->strokeLineFadeSlider(), v);
        char text[16];
        std::snprintf(text, sizeof text, "%.2f s", v);
        EXPECT_EQ(page->strokeLineFadeLabel()->text(), text) << "the label follows every movement";
        wait(0.3);
    }
    EXPECT_TRUE(writes.values.empty());
    EXPECT_DOUBLE_EQ(prefs->doubleForKey("strokeLineFadeInterval"), 0.15);
    // The 0.02 s waits bracket the delay: no write 0.32 s after the last move, one write of the
    // last value 0.75 at 0.34 s, and no further write 2 s later.
    wait(0.02);
    EXPECT_TRUE(writes.values.empty()) << "0.32 s after the last movement";
    wait(0.02);
    ASSERT_EQ(writes.values.size(), 1u);
    EXPECT_NEAR(prefs->doubleForKey("strokeLineFadeInterval"), 0.75, 1e-6);
    wait(2);
    EXPECT_EQ(writes.values.size(), 1u);
}

TEST_F(SettingsPageTest, ResetRestoresTheFourSettingsAndLeavesTheBrightness) {
    EXPECT_EQ(page->chromeButtonLabelText(), std::optional<std::string>("Reset"));
    prefs->setBool(false, "showStrokeLine");
    prefs->setDouble(0.8, "strokeLineFadeInterval");
    prefs->setBool(true, "hideCursorWhileDrawing");
    prefs->setDouble(0.3, "fingerPenDownDelayTimeInterval");
    drag(*page->displayBrightnessSlider(), 0.2);
    EXPECT_DOUBLE_EQ(pf::Screen::brightness(), 0.2);
    // A drag still waiting for its save must not undo the reset afterwards.
    drag(*page->strokeLineFadeSlider(), 0.9);

    page->chromeButtonAction(nullptr);
    EXPECT_TRUE(prefs->boolForKey("showStrokeLine"));
    // Reset's fade value is 0.125, while the default the binding brought in is 0.15.
    EXPECT_DOUBLE_EQ(prefs->doubleForKey("strokeLineFadeInterval"), 0.125) << "not the factory 0.15";
    EXPECT_FALSE(prefs->boolForKey("hideCursorWhileDrawing"));
    EXPECT_DOUBLE_EQ(prefs->doubleForKey("fingerPenDownDelayTimeInterval"), 0.09);
    wait(1);
    EXPECT_DOUBLE_EQ(prefs->doubleForKey("strokeLineFadeInterval"), 0.125);
    // Brightness is neither reset nor stored: screen and slider keep 0.2, and neither brightness
    // key is set.
    EXPECT_DOUBLE_EQ(pf::Screen::brightness(), 0.2);
    EXPECT_DOUBLE_EQ(page->displayBrightnessSlider()->value(), 0.2);
    for (const char* key : {"displayBrightness", "brightness"}) EXPECT_TRUE(prefs->objectForKey(key).isNull());
}

TEST_F(SettingsPageTest, TheBrightnessSliderStartsAtTheScreensBrightness) {
    pf::Screen::setBrightness(0.65);
    auto fresh = TBSettings2ViewController::create();
    // view() loads the view, and the slider takes the screen's brightness from there.
    fresh->view();
    EXPECT_DOUBLE_EQ(fresh->displayBrightnessSlider()->value(), 0.65);
}

TEST_F(SettingsPageTest, TheDesktopPreferencesButtonCallsItsTarget) {
    auto target = std::make_shared<drawer_test::ActionTarget>("__macPrefsFromSettingsAction:");
    page->setOpenMacSettingsTarget(target);
    page->setOpenMacSettingsAction("__macPrefsFromSettingsAction:");
    page->openMacSettingsButton()->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
    ASSERT_EQ(target->senders.size(), 1u);
    EXPECT_EQ(target->senders[0], page.get()) << "the page itself is the argument";

    // The action name is looked up on the target at tap time: a name the target does not answer
    // calls nothing and writes a log line.
    page->setOpenMacSettingsAction("__noSuchAction:");
    page->openMacSettingsButton()->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
    EXPECT_EQ(target->senders.size(), 1u);
    EXPECT_EQ(log.count("doesnt respond to __noSuchAction:"), 1u);
}

// The page bound to a store mirrored with the simulated desktop.

TEST(SettingsPageDesktop, ADesktopChangeFlipsTheControlsAndTheControlsReachTheDesktop) {
    // mkdtemp fills the XXXXXX in place inside base's buffer, so base then holds the created
    // directory's path.
    std::string base = (std::filesystem::temp_directory_path() / "drawer-desktop-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(base.data()));
    auto defaults = pf::UserDefaults::open(base, "defaults");
    // The store opened under base serves as the standard defaults while useDefaults lives.
    pf::UserDefaults::StandardOverride useDefaults(defaults);
    TBL10nSetMainBundlePath(std::string(VX_SOURCE_ROOT) + "/resources/l10n");
    TBL10nSetUserLanguages(std::vector<std::string>{"en"});
    // Drains the main loop, checks the condition, then waits up to 5 ms for more work; gives up
    // after 10 s.
    auto pump = [](const std::function<bool()>& condition) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (true) {
            pf::mainRunLoop().runUntilIdle();
            if (condition()) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            pf::mainRunLoop().runOnce(std::chrono::milliseconds(5));
        }
    };
    {
        // The inner block ends link, page and prefs before the language settings are cleared and
        // the directory is removed. The desktop starts with the line on and a fade time of 0.4.
        vxpeer::PeerPreferences desktop{pf::Value(D{{"showStrokeLine", true}, {"strokeLineFadeInterval", 0.4}})};
        // ServiceLink's setUp attaches the desktop's preferences to its peer.
        vxtest::ServiceLink link({.setUp = [&](vxpeer::DesktopPeer& peer) { desktop.attach(peer); }});
        auto prefs = TBService::clientServiceWithChannel<TBPreferencesService>(link.channel(TBChannelPreferences));
        auto page = TBSettings2ViewController::create();
        page->view();
        // The page is bound before connecting, so the values the desktop's init sends reach it.
        for (const auto& key : settingsKeys()) ASSERT_TRUE(prefs->addBind(key, page, D{}));
        ASSERT_TRUE(link.connect());
        ASSERT_TRUE(desktop.sendInit());
        ASSERT_TRUE(pump([&] { return std::abs(page->strokeLineFadeSlider()->value() - 0.4) < 1e-6; }));

        // A fade time that is no number is refused: the slider and its label keep what they show.
        ASSERT_TRUE(desktop.set("strokeLineFadeInterval", std::nan("")));
        // The label is read right after the NaN is sent; the checks below run only once the later
        // switch change has arrived, and they find slider and label still at 0.4.
        const std::string shownLabel = page->strokeLineFadeLabel()->text();

        // The desktop turns the line off: the switch and the fade panel follow at once.
        ASSERT_TRUE(desktop.set("showStrokeLine", false));
        ASSERT_TRUE(pump([&] { return !page->showStrokeLineSwitch()->isOn(); }));
        EXPECT_NEAR(page->strokeLineFadeSlider()->value(), 0.4, 1e-6);
        EXPECT_EQ(page->strokeLineFadeLabel()->text(), shownLabel);
        EXPECT_EQ(shownLabel, "0.40 s");
        EXPECT_DOUBLE_EQ(page->strokeLineFadeView()->alpha(), 0.33);
        EXPECT_FALSE(page->strokeLineFadeSlider()->isEnabled());

        // The page's switch reaches the desktop.
        page->hideCursorSwitch()->setOn(true);
        page->hideCursorSwitch()->sendActionsForControlEvents(pf::ControlEventValueChanged);
        EXPECT_TRUE(desktop.waitFor([&] { return desktop.value("hideCursorWhileDrawing") == pf::Value(true); }));
        // Unbinds while page and store still live, then checks that the desktop recorded no
        // failures.
        for (const auto& key : settingsKeys()) prefs->removeBind(key, page.get());
        EXPECT_TRUE(desktop.failures().empty());
    }
    TBL10nSetUserLanguages(std::nullopt);
    TBL10nSetMainBundlePath(std::nullopt);
    std::error_code ec;
    std::filesystem::remove_all(base, ec);
}

// Numbers that are no times, as a desktop may send them: the page keeps what it shows.
TEST_F(SettingsPageTest, ATimeThatIsNoFiniteNumberIsRefused) {
    // Each non-finite value is sent to each time key. Whichever key it hits, both sliders and the
    // fade label keep their defaults, and the page's value for that key stays finite.
    for (const char* key : {"strokeLineFadeInterval", "fingerPenDownDelayTimeInterval"}) {
        for (double sent : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
            SCOPED_TRACE(std::string(key) + " " + std::to_string(sent));
            prefs->setObject(pf::Value(sent), key);
            pf::mainRunLoop().runUntilIdle();
            EXPECT_NEAR(page->strokeLineFadeSlider()->value(), 0.15, 1e-6);
            EXPECT_EQ(page->strokeLineFadeLabel()->text(), "0.15 s");
            EXPECT_NEAR(page->fingerPenDownDelaySlider()->value(), 0.09, 1e-9);
            EXPECT_TRUE(std::isfinite(page->valueForKey(key).asReal()));
        }
    }
}

TEST_F(SettingsPageTest, SnapshotOfThePage) {
    // The picture is taken with the line off, so the fade panel appears dimmed.
    prefs->setBool(false, "showStrokeLine");
    auto image = wstest::writeAndReadBack(*page->view(), "drawer-settings-page.png");
    ASSERT_NE(image, nullptr);
}

}  // namespace
