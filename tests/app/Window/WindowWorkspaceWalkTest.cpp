// A person's walk through the workspace in the program's window, through the X server: every
// control of the sidebar, the ring, the modifier-key pad, the zoom bar, the drawer and its pages and
// pen setup is on screen and takes a tap, every screen it opens can be left by its own button, and
// a stroke drawn afterwards lands under the pointer on the desktop. At 1024 x 768 the walk takes
// every control; at the other sizes (the smallest, 1280 x 720, a window made larger while connected,
// full screen at scales 1 and 2) the sidebar's lowest buttons, the shortcut note left by Return, the
// share sheet and the drawer left by their buttons and by Escape, the ring and the zoom bar.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Event/Stream/TBEventStruct.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Foundation/Value.h"
#include "ProgramOptions.h"
#include "WindowWalk.h"

namespace app_test {
namespace {

class WindowWorkspaceWalk : public WindowWalk {
protected:
    // The sidebar shows when its drawer button lies within the window (hidden, it lies beyond the
    // window's left edge).
    bool sidebarShown() {
        auto drawer = findView(round->views(), "TBSidebarStateButton", "sidebar-corvadog.png");
        return drawer && drawer->x >= 0;
    }
    bool waitForSidebar(bool shown) {
        return waitUntil([&] { return sidebarShown() == shown; });
    }
    // The ring shows and hides the sidebar.
    void ringShowsSidebar(bool shown) {
        ASSERT_TRUE(walk->tap("TBRingView"));
        ASSERT_TRUE(waitForSidebar(shown)) << "a tap on the ring did not " << (shown ? "show" : "hide")
                                           << " the sidebar:\n" << walk->describe();
    }
    void showSidebar() {
        if (sidebarShown()) return;
        ringShowsSidebar(true);
    }
    void startWithSidebar(const vxx::XvfbServer& x) {
        startWalk(x);
        if (HasFatalFailure()) return;
        showSidebar();
    }

    // Where the knob of the sidebar's switch (0 drawing, 1 mode, 2 display) stands: 0 at its top
    // label, 1 at its bottom one; -1 when it cannot be told.
    int switchState(size_t index) {
        std::vector<ViewLine> tracks, knobs;
        for (const auto& v : round->views()) {
            if (v.className == "TBSidebarSwitch") tracks.push_back(v);
            if (v.className == "TBSidebarSwitchKnob") knobs.push_back(v);
        }
        if (index >= tracks.size() || tracks.size() != knobs.size()) return -1;
        const ViewLine &track = tracks[index], &knob = knobs[index];
        return knob.y + knob.height / 2 > track.y + 30 * GetParam().scale ? 1 : 0;
    }
    bool switchBecomes(size_t index, int state) {
        return waitUntil([&] { return switchState(index) == state; });
    }

    // The pad's keys show when the shift key lies within the window.
    bool padShown() {
        auto shift = findView(round->views(), "TBKeyButton", "shift");
        return shift && shift->y >= 0 && shift->y + shift->height <= height;
    }
    // The modifier-key button shows the pad, or hides it.
    void padTurns(bool shown) {
        ASSERT_TRUE(walk->tap("TBSidebarStateButton", "command.png"));
        waitUntil([&] { return padShown() == shown; });
        ASSERT_EQ(padShown(), shown) << "the modifier-key button did not " << (shown ? "show" : "hide") << " the pad:\n"
                                     << walk->describe();
        if (shown) walk->stillPicture("modifier-keys");
    }

    // The drawer opens from the sidebar's drawer button and closes with its Back button.
    void openDrawer() {
        ASSERT_TRUE(walk->tap("TBSidebarStateButton", "sidebar-corvadog.png"));
        ASSERT_TRUE(walk->find("Button", "Back")) << "the drawer did not open:\n" << walk->describe();
    }
    void closeDrawer(const std::string& by = "Back") {
        ASSERT_TRUE(walk->tap("Button", by));
        ASSERT_TRUE(walk->gone("Button", "Back")) << by << " did not close the drawer:\n" << walk->describe();
        // The walk goes on once the drawer has finished leaving, for the pictures that follow.
        walk->stillWindow();
    }
    // The settings page shown: its sliders and switches lie whole within the window, both switches
    // take a tap, and Reset sets them back.
    void walkSettingsPage() {
        for (const auto& v : round->views())
            if (v.className.find("pf::Switch") != std::string::npos || v.className.find("pf::Slider") != std::string::npos)
                EXPECT_TRUE(v.x >= 0 && v.y >= 0 && v.x + v.width <= width && v.y + v.height <= height)
                    << v.className << " at " << v.x << "," << v.y << " " << v.width << "x" << v.height
                    << " runs past the window (" << width << "x" << height << ")";
        auto switches = [this] {
            std::vector<std::string> states;
            for (const auto& v : round->views())
                if (v.className.find("pf::Switch") != std::string::npos) states.push_back(v.text);
            return states;
        };
        auto switchesBecome = [&](const std::vector<std::string>& states) {
            return waitUntil([&] { return switches() == states; });
        };
        ASSERT_EQ(switches(), (std::vector<std::string>{"on", "off"})) << "the stroke line's and the cursor's switches";
        ASSERT_TRUE(walk->tap("Switch", "on"));
        ASSERT_TRUE(switchesBecome({"off", "off"})) << "the stroke line's switch took no tap";
        ASSERT_TRUE(walk->tap("Switch", "off"));  // the topmost: the cursor's
        ASSERT_TRUE(switchesBecome({"off", "on"})) << "the cursor's switch took no tap";
        walk->stillPicture("drawer-settings-switched");
        ASSERT_TRUE(walk->tap("Button", "Reset"));
        ASSERT_TRUE(switchesBecome({"on", "off"})) << "Reset did not set the switches back";
    }
    // A page of the drawer by its row in the source list, once its page shows `shows`.
    void drawerPage(const std::string& row, const std::string& shows, const std::string& picture) {
        ASSERT_TRUE(walk->tap("Label", row));
        ASSERT_TRUE(walk->find("", shows)) << "the drawer's " << row << " page did not show \"" << shows << "\":\n"
                                     << walk->describe();
        walk->stillPicture(picture);
    }
    // Opens the sheet or alert with the control, shows `title`, and leaves it by `leave`.
    void sheetLeftBy(const std::string& kind, const std::string& control, const std::string& title,
                     const std::string& leave, const std::string& picture) {
        ASSERT_TRUE(walk->tap(kind, control));
        ASSERT_TRUE(walk->find("", title)) << control << " did not bring up \"" << title << "\":\n" << walk->describe();
        walk->stillPicture(picture);
        ASSERT_TRUE(walk->tap("Button", leave));
        ASSERT_TRUE(walk->gone("", title)) << "\"" << title << "\" stayed after " << leave << ":\n" << walk->describe();
        walk->stillWindow();
    }
    // A link that the program hands to the desktop's own browser.
    void opensLink(const std::string& kind, const std::string& control, const std::string& address) {
        const size_t before = programs().runsOf("xdg-open", 0, 0).size();
        ASSERT_TRUE(walk->tap(kind, control));
        const auto runs = programs().runsOf("xdg-open", before + 1);
        ASSERT_GT(runs.size(), before) << control << " opened nothing";
        bool opened = false;
        for (const auto& run : runs) opened = opened || (!run.empty() && run[0].find(address) != std::string::npos);
        EXPECT_TRUE(opened) << control << " opened no address with " << address;
    }

    // The zoom bar shows in move and zoom mode; its buttons ask the desktop for 100% and for the
    // whole screen.
    void walkZoomBar() {
        ASSERT_TRUE(walk->tap("Label", "Move & Zoom"));
        ASSERT_TRUE(walk->find("TBZoomButton", "100%")) << "no zoom bar in move and zoom mode:\n" << walk->describe();
        EXPECT_TRUE(switchBecomes(1, 1)) << "the mode switch's knob stayed at Draw";
        walk->stillPicture("move-zoom");
        // The sidebar's hint on moving and zooming lies clear of its controls still shown.
        const auto shown = round->views();
        auto hint = findView(shown, "Label", "Drag with two fingers to move, pinch to zoom.");
        ASSERT_TRUE(hint) << "no hint in move and zoom mode";
        for (const auto& v : shown) {
            if (v.className.find("TBSidebar") == std::string::npos || v.className.find("Box") != std::string::npos)
                continue;
            const bool overlap = v.x < hint->x + hint->width && hint->x < v.x + v.width &&
                                 v.y < hint->y + hint->height && hint->y < v.y + v.height;
            EXPECT_FALSE(overlap) << "the hint at " << hint->x << "," << hint->y << " " << hint->width << "x"
                                  << hint->height << " lies over " << v.className << " \"" << v.text << "\" at " << v.x
                                  << "," << v.y << " " << v.width << "x" << v.height;
        }
        for (const auto& [title, type] : {std::pair<const char*, int>{"100%", TBEventSelectionZoom100},
                                          std::pair<const char*, int>{"Fit", TBEventSelectionFullscreen}}) {
            const uint64_t before = desktopRecords(type);
            ASSERT_TRUE(walk->tap("TBZoomButton", title));
            EXPECT_TRUE(desktopTakes(type, before)) << "the zoom bar's " << title << " reached not the desktop";
        }
        ASSERT_TRUE(walk->tap("Label", "Draw"));
        ASSERT_TRUE(walk->gone("TBZoomButton", "100%")) << "the zoom bar stayed in draw mode:\n" << walk->describe();
        EXPECT_TRUE(switchBecomes(1, 0)) << "the mode switch's knob stayed at Move & Zoom";
    }

    // The lowest row of the sidebar: the modifier-key button shows and hides the pad, the share
    // button brings up its sheet, which Cancel takes away.
    void walkLowestButtons() {
        padTurns(true);
        if (HasFatalFailure()) return;
        padTurns(false);
        if (HasFatalFailure()) return;
        sheetLeftBy("TBSidebarStateButton", "sidebar-share.png", "Share On", "Cancel", "share");
    }
};

// Every control at 1024 x 768, in three runs of the program.

// The ring, the sidebar's buttons, the modifier-key pad and sharing.
TEST_P(WindowWorkspaceWalk, TheRingTheSidebarsButtonsThePadAndSharingTakeATap) {
    START_X(x, GetParam().screenWidth, GetParam().screenHeight);
    startWalk(x);
    if (HasFatalFailure()) return;
    walk->stillPicture("open");
    walk->strokeLands("the start");

    // The ring hides and shows the sidebar.
    showSidebar();
    if (HasFatalFailure()) return;
    ringShowsSidebar(false);
    if (HasFatalFailure()) return;
    walk->stillPicture("sidebar-hidden");
    walk->strokeLands("hiding the sidebar");
    ringShowsSidebar(true);
    if (HasFatalFailure()) return;
    walk->stillPicture("sidebar");
    // Escape on the workspace itself does nothing: the sidebar stays, and strokes still land.
    ASSERT_TRUE(round->key("Escape"));
    walk->stillPicture("sidebar-after-escape");
    EXPECT_TRUE(sidebarShown()) << "Escape took the sidebar away";
    walk->strokeLands("Escape on the workspace");

    // The shortcut buttons: the first press brings up a note once, whose two buttons stand one under
    // the other ("Open Preferences" has no room beside "OK") and which Escape takes away as OK
    // does; each sends its button to the desktop.
    const std::vector<std::string> shortcuts = {"Brush +", "Brush −", "Eraser", "Brush", "Undo", "Redo", "Zoom In",
                                                "Zoom Out"};
    for (size_t i = 0; i < shortcuts.size(); ++i) {
        const uint64_t before = desktopRecords(TBEventButton);
        ASSERT_TRUE(walk->tap("TBSidebarButton", shortcuts[i]));
        if (i == 0) {
            ASSERT_TRUE(walk->find("Label", "Shortcut Buttons")) << "no note on the first press:\n" << walk->describe();
            walk->stillPicture("shortcut-note");
            auto ok = walk->find("Button", "OK");
            auto preferences = walk->find("Button", "Open Preferences");
            ASSERT_TRUE(ok && preferences) << walk->describe();
            EXPECT_NE(ok->y, preferences->y) << "side by side";
            EXPECT_EQ(ok->width, preferences->width);
            for (const ViewLine& b : {*ok, *preferences})
                EXPECT_TRUE(walk->within(b)) << b.text << " at " << b.x << "," << b.y << " " << b.width << "x" << b.height;
            ASSERT_TRUE(walk->keyStep("Escape", "", "Shortcut Buttons"));
        }
        EXPECT_TRUE(desktopTakes(TBEventButton, before)) << shortcuts[i] << " reached not the desktop";
    }
    walk->strokeLands("the shortcut buttons");

    // The modifier-key pad: each key reaches the desktop.
    padTurns(true);
    if (HasFatalFailure()) return;
    for (const char* key : {"shift", "ctrl", "option", "cmd", "space"}) {
        const uint64_t before = desktopRecords(TBEventKey);
        ASSERT_TRUE(walk->tap("TBKeyButton", key));
        EXPECT_TRUE(desktopTakes(TBEventKey, before)) << "the pad's " << key << " reached not the desktop";
    }
    walk->strokeLands("the modifier-key pad");
    padTurns(false);
    if (HasFatalFailure()) return;

    // Sharing: the sheet, and a service's compose sheet, each left by Cancel and by Escape.
    sheetLeftBy("TBSidebarStateButton", "sidebar-share.png", "Share On", "Cancel", "share");
    ASSERT_TRUE(walk->tap("TBSidebarStateButton", "sidebar-share.png"));
    sheetLeftBy("Button", "Facebook", "Post", "Cancel", "share-facebook");
    ASSERT_TRUE(walk->tap("TBSidebarStateButton", "sidebar-share.png"));
    ASSERT_TRUE(walk->find("", "Share On")) << walk->describe();
    ASSERT_TRUE(walk->tap("Button", "Facebook"));
    ASSERT_TRUE(walk->find("", "Post")) << walk->describe();
    ASSERT_TRUE(walk->keyStep("Escape", "", "Post"));
    ASSERT_TRUE(walk->tap("TBSidebarStateButton", "sidebar-share.png"));
    ASSERT_TRUE(walk->find("", "Share On")) << walk->describe();
    ASSERT_TRUE(walk->keyStep("Escape", "", "Share On"));
    walk->stillWindow();
    walk->strokeLands("sharing");

    walk->finishStrokes("strokes-sidebar");
    stop();
}

// The drawer and each of its pages, with the sheets they bring up.
TEST_P(WindowWorkspaceWalk, TheDrawerAndEachOfItsPagesCanBeLeftByTheirOwnButtons) {
    START_X(x, GetParam().screenWidth, GetParam().screenHeight);
    startWithSidebar(x);
    if (HasFatalFailure()) return;
    // The drawer and each of its pages.
    openDrawer();
    if (HasFatalFailure()) return;
    walk->stillPicture("drawer");
    drawerPage("Settings", "Display brightness", "drawer-settings");
    walkSettingsPage();
    if (HasFatalFailure()) return;
    for (const auto& [row, path] : {std::pair<const char*, const char*>{"Getting Started", "/getting-started"},
                                    {"Community", "/community"},
                                    {"Support", "/support"}}) {
        drawerPage(row, "Open in Browser", std::string("drawer-") + (path + 1));
        opensLink("Button", "Open in Browser", path);
    }
    drawerPage("Rate Vellumix", "Follow us on Twitter", "drawer-feed");
    sheetLeftBy("Button", "Rate Vellumix", "How is your Vellumix experience?", "Cancel", "drawer-feed-review");
    ASSERT_TRUE(walk->tap("Button", "Rate Vellumix"));
    sheetLeftBy("Button", "Not Great", "Vellumix feedback", "Cancel", "drawer-feed-mail");
    opensLink("Button", "Follow us on Twitter", "twitter");
    opensLink("Button", "Like us on Facebook", "facebook");
    closeDrawer();
    if (HasFatalFailure()) return;
    walk->strokeLands("the drawer");
    // The settings page's button to the desktop's preferences closes the drawer too.
    openDrawer();
    drawerPage("Settings", "Display brightness", "drawer-settings-again");
    closeDrawer("Open desktop preferences…");
    walk->strokeLands("the desktop's preferences");
    // Escape closes the drawer as Back does.
    openDrawer();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(walk->keyStep("Escape", "", "Back"));
    walk->stillWindow();

    walk->finishStrokes("strokes-drawer");
    stop();
}

// Move and zoom, pen setup and the sidebar's switches.
TEST_P(WindowWorkspaceWalk, MoveAndZoomPenSetupAndTheSwitchesTakeATap) {
    START_X(x, GetParam().screenWidth, GetParam().screenHeight);
    startWithSidebar(x);
    if (HasFatalFailure()) return;
    // Move and zoom: the zoom bar, and the hint clear of the sidebar's controls.
    walkZoomBar();
    walk->strokeLands("move and zoom");

    // Pen setup: turning the stylus on with none chosen opens it; each stylus leads to its next page,
    // which Back leaves for the chooser; Cancel leaves pen setup with the stylus off, as do the
    // links (opened on the desktop).
    auto openPenSetup = [this] {
        ASSERT_TRUE(walk->tap("Label", "Stylus"));
        ASSERT_TRUE(walk->find("Label", "Which stylus do you draw with?")) << "no pen setup:\n" << walk->describe();
    };
    auto backToChooser = [this](const std::string& back) {
        ASSERT_TRUE(walk->tap("Button", back));
        ASSERT_TRUE(walk->find("Label", "Choose Your Stylus")) << back << " did not lead to the chooser:\n"
                                                         << walk->describe();
    };
    auto penSetupLeft = [this](const std::string& by) {
        ASSERT_TRUE(walk->gone("Label", "Which stylus do you draw with?")) << by << " did not leave pen setup";
        ASSERT_TRUE(walk->gone("NavigationBar", "")) << by << " did not leave pen setup";
        // As with the drawer, the walk goes on once pen setup has finished leaving.
        walk->stillWindow();
    };
    openPenSetup();
    if (HasFatalFailure()) return;
    walk->stillPicture("pen-setup");
    for (const char* stylus : {"JaJa", "Adonit", "Wacom", "FiftyThree", "Pogo", "Apple Pencil"}) {
        SCOPED_TRACE(stylus);
        ASSERT_TRUE(walk->tap("Button", stylus));
        // The pairing step, or first the page that asks for Bluetooth.
        std::optional<ViewLine> back;
        waitUntil([&] {
            const auto shown = round->views();
            if (!findView(shown, "Label", "Choose Your Stylus")) back = findView(shown, "Button", "‹ Styluses");
            return back.has_value();
        });
        ASSERT_TRUE(back) << stylus << " led nowhere:\n" << walk->describe();
        std::string name = std::string("pen-setup-") + stylus;
        std::replace(name.begin(), name.end(), ' ', '-');
        walk->stillPicture(name);
        backToChooser("‹ Styluses");
        if (HasFatalFailure()) return;
    }
    ASSERT_TRUE(walk->tap("Button", "Cancel"));
    penSetupLeft("Cancel");
    walk->strokeLands("pen setup");
    openPenSetup();
    ASSERT_TRUE(walk->tap("Button", "Recommended Styluses"));
    penSetupLeft("Recommended Styluses");
    openPenSetup();
    ASSERT_TRUE(walk->tap("Button", "JaJa"));
    ASSERT_TRUE(walk->tap("Button", "Trouble Connecting?"));
    penSetupLeft("Trouble Connecting?");
    walk->strokeLands("pen setup's links");

    EXPECT_TRUE(switchBecomes(0, 0)) << "the stylus stayed on after pen setup was left";

    // The display switch takes a tap both ways and changes nothing else.
    ASSERT_EQ(switchState(2), 0);
    ASSERT_TRUE(walk->tap("Label", "Display 2"));
    EXPECT_TRUE(switchBecomes(2, 1)) << "the display switch took no tap";
    ASSERT_TRUE(walk->tap("Label", "Display 1"));
    EXPECT_TRUE(switchBecomes(2, 0)) << "the display switch took no tap";
    walk->strokeLands("the display switch");

    ringShowsSidebar(false);
    walk->finishStrokes("strokes-pen-setup");
    stop();
}

INSTANTIATE_TEST_SUITE_P(Sizes, WindowWorkspaceWalk, ::testing::Values(kWindow1024), windowCaseName<>);

// The phone's pen setup, opened by the menu's stylus button: the page that asks for Bluetooth goes
// back to the chooser on Escape, as its navigation bar's back button does, the chooser's Escape
// leaves pen setup as its Cancel does, and a stroke then lands under the pointer.
TEST(WindowPhonePenSetup, EscapeLeavesEachPageAsItsNavigationBarDoes) {
    START_X(x, 1280, 1024);
    WindowRound round(x, "1024x768", {"--edition=mini"});
    round.connect({"--still"});
    if (HasFatalFailure()) return;
    WindowWalker walk(round, "phone-pen-setup");
    ASSERT_TRUE(walk.tapUntil("TBMiniMenuButton", "menu-stylus-unset.png", "", "Which stylus do you draw with?"));
    // This machine's Bluetooth is off or missing: the page that asks for it comes first.
    ASSERT_TRUE(walk.step("Wacom", "Enable Bluetooth", "Which stylus do you draw with?"));
    ASSERT_TRUE(walk.keyStep("Escape", "Which stylus do you draw with?", "Enable Bluetooth"));
    ASSERT_TRUE(walk.keyStep("Escape", "", "Which stylus do you draw with?"));
    ASSERT_TRUE(walk.gone("NavigationBar", ""));
    walk.stillWindow();
    walk.strokeLands("pen setup");
    round.endBoth();
}

// The phone's move and zoom in a window of 1024 x 768, a still desktop linked, a first stroke landed.
class WindowPhoneMoveAndZoom : public ::testing::Test {
protected:
    void start(const vxx::XvfbServer& x, const std::string& name) {
        round = std::make_unique<WindowRound>(x, "1024x768", std::vector<std::string>{"--edition=mini"});
        round->connect({"--still"});
        if (HasFatalFailure()) return;
        walk = std::make_unique<WindowWalker>(*round, name);
        walk->stillWindow();
        walk->strokeLands("the start");
    }
    // The menu takes clicks through the workspace's layers, which the walker takes for views over it.
    ::testing::AssertionResult enter() { return walk->tapUntil("TBMiniMenuButton", "menu-selection.png", "", "Move & Zoom"); }
    // Three rounds of entering and leaving at once by `way`, each followed by a stroke.
    void leaveAtOnce(const std::string& way, const std::function<bool()>& leave) {
        for (int i = 1; i <= 3; ++i) {
            SCOPED_TRACE("round " + std::to_string(i));
            ASSERT_TRUE(enter());
            ASSERT_TRUE(leave());
            walk->stillPicture("left-" + std::to_string(i));
            walk->strokeLands(way + ", round " + std::to_string(i));
            if (::testing::Test::HasFatalFailure()) return;
        }
        walk->finishStrokes();
        round->endBoth();
    }

    std::unique_ptr<WindowRound> round;
    std::unique_ptr<WindowWalker> walk;
};

// Left by its Done: a stroke begun a tenth to a third of a second after the click, while the
// picture still grows back to the screen, lands under the pointer.
TEST_F(WindowPhoneMoveAndZoom, AStrokeBegunJustAfterDoneLands) {
    START_X(x, 1280, 1024);
    start(x, "phone-move-and-zoom-done");
    if (HasFatalFailure()) return;
    int n = 0;
    for (double after : {0.1, 0.2, 0.3, 0.1, 0.2}) {
        const std::string step = "done-" + std::to_string(++n);
        SCOPED_TRACE(step + ": the stroke begun " + std::to_string(after) + " s after the click on Done");
        ASSERT_TRUE(enter());
        // Settled, so that Done is taken.
        walk->stillWindow();
        const auto done = walk->findTouchable("Button", "Done", 30);
        ASSERT_TRUE(done) << walk->describe();
        walk->strokeLands(step, std::nullopt, [&] {
            EXPECT_TRUE(round->click(*done));
            std::this_thread::sleep_for(std::chrono::duration<double>(after));
        });
        if (HasFatalFailure()) {
            walk->picture(step + "-lost");
            return;
        }
        EXPECT_TRUE(walk->gone("", "Move & Zoom")) << walk->describe();
        walk->stillPicture(step);
    }
    walk->finishStrokes();
    round->endBoth();
}

// Coming in: Done, clicked once the moment the program shows it (the picture still shrinking into
// its frame), leaves it; a stroke then lands under the pointer.
TEST_F(WindowPhoneMoveAndZoom, DoneClickedTheMomentItShowsLeaves) {
    START_X(x, 1280, 1024);
    start(x, "phone-move-and-zoom-in");
    if (HasFatalFailure()) return;
    // Done's leaving has begun once the overlay's title has grown out of the window.
    leaveAtOnce("Done", [&] { return walk->firstTap("Done", "", "Move & Zoom"); });
}

// Coming in: Escape, pressed once the moment the program shows Done (the picture still shrinking
// into its frame), leaves it as Done does; a stroke then lands under the pointer.
TEST_F(WindowPhoneMoveAndZoom, EscapePressedTheMomentItShowsLeaves) {
    START_X(x, 1280, 1024);
    start(x, "phone-move-and-zoom-escape");
    if (HasFatalFailure()) return;
    leaveAtOnce("Escape", [&] { return walk->firstKey("Escape", "Done", "", "Move & Zoom"); });
}

// The phone edition after the desktop hangs up: the discovery screen, the review card's pages over
// it and the desktop-install page; then, linked again, move and zoom. In the smallest window each
// screen is made 1024 x 768 and small again as it comes, laid out for each size with its controls
// whole within the window and taking a click there; full screen at scales 1 and 2 the same screens
// as they come. Escape, pressed after the resizes, leaves each as its own button does, and a stroke
// then lands under the pointer.
class WindowPhoneHangUpWalk : public ::testing::TestWithParam<WindowCase> {};

TEST_P(WindowPhoneHangUpWalk, TheDiscoveryScreenItsCardsAndMoveAndZoomFollowTheWindow) {
    const WindowCase& c = GetParam();
    START_X(x, c.screenWidth, c.screenHeight);
    // A user who has connected before: whether the desktop hangs up before or after the workspace
    // has fully opened, a discovery screen comes back.
    TempFolder data;
    const std::string bundle = *vx::bundleIdentifierForEdition("mini");
    ASSERT_TRUE(pf::UserDefaults::open(data.path() + "/Preferences", bundle)
                    ->set("TBDidConnectFirstTimeDate-v2", pf::Value::date(0)));
    std::vector<std::string> options{"--edition=mini", "--data-dir=" + data.path()}, environment;
    if (c.fullScreen) options.push_back("--fullscreen");
    if (c.scale != 1) environment.push_back("QT_SCALE_FACTOR=" + std::to_string(c.scale));
    WindowRound round(x, c.size, options, environment);
    round.connect({"--still"});
    if (HasFatalFailure()) return;
    WindowWalker walk(round, std::string("phone-hang-up-") + c.name);
    round.desktop->signal(SIGTERM);
    EXPECT_EQ(round.desktop->waitForExit(60), 0);
    ASSERT_TRUE(walk.find("", "Looking for your Mac...", 30)) << "no discovery screen after the hang-up\n"
                                                             << walk.describe();
    const std::string discovery = "Looking for your Mac...", install = "Don’t have the desktop app yet?";
    // The discovery screen is laid out for each size: its install button at the window's bottom,
    // the star at its right.
    std::vector<std::pair<int, int>> sizes{{1024, 768}, {640, 480}};
    if (c.fullScreen) sizes = {{c.screenWidth, c.screenHeight}};
    for (const auto& [w, h] : sizes) {
        if (!c.fullScreen) ASSERT_TRUE(walk.resize(w, h));
        const auto star = walk.control("", "★", 10), mac = walk.control("", install, 10);
        ASSERT_TRUE(star && mac) << walk.describe();
        EXPECT_GT(star->x + star->width, w - 140 * c.scale) << walk.describe();
        EXPECT_GT(mac->y + mac->height, h - 60 * c.scale) << walk.describe();
        walk.picture("discovery-" + std::to_string(w) + "x" + std::to_string(h));
    }
    if (!c.fullScreen) walk.resizeEachScreen(1024, 768);
    EXPECT_TRUE(walk.step("★", "Enjoying Vellumix?"));
    EXPECT_TRUE(walk.keyStep("Escape", discovery, "Enjoying Vellumix?"));
    for (const auto& [answer, page] : {std::pair{"Not really", "Contact Us"}, std::pair{"Love it", "Write a Review"}}) {
        EXPECT_TRUE(walk.step("★", "Enjoying Vellumix?"));
        EXPECT_TRUE(walk.step(answer, page));
        EXPECT_TRUE(walk.keyStep("Escape", discovery, page));
    }
    EXPECT_TRUE(walk.step("★", "Enjoying Vellumix?"));
    EXPECT_TRUE(walk.step("✕", discovery, "Enjoying Vellumix?"));
    EXPECT_TRUE(walk.step(install, "vellumix.app/mini"));
    walk.stillPicture("install-page");  // once it has grown in
    EXPECT_TRUE(walk.keyStep("Escape", discovery, "vellumix.app/mini"));
    EXPECT_TRUE(walk.step(install, "vellumix.app/mini"));
    EXPECT_TRUE(walk.step("OK", discovery, "vellumix.app/mini"));

    // Linked again: move and zoom, left by Escape and by Done.
    round.connect({"--still"});
    if (HasFatalFailure()) return;
    ASSERT_TRUE(round.tablet->waitForLineCount("mirroring the desktop's screen", 2, 60)) << round.tablet->out();
    ASSERT_TRUE(walk.gone("", discovery, 30)) << walk.describe();
    // The menu's and move and zoom's buttons take clicks through the workspace's layers, which the
    // walker's steps take for views over them.
    ASSERT_TRUE(walk.tapUntil("TBMiniMenuButton", "menu-selection.png", "", "Move & Zoom"));
    walk.stillPicture("move-and-zoom");
    // Left after the window changed size under it, the menu stands in the window's top right
    // corner again and the modifier keys lie whole in the window or not in it at all.
    const auto accessoriesInPlace = [&](const std::string& after) {
        SCOPED_TRACE(after);
        walk.stillWindow();
        walk.look();
        int menuRight = 0, menuTop = walk.height();
        for (const auto& v : walk.look()) {
            if (v.className == "TBMiniMenuButton") {
                menuRight = std::max(menuRight, v.x + v.width);
                menuTop = std::min(menuTop, v.y);
            }
            const bool inPart = v.x < walk.width() && v.x + v.width > 0 && v.y < walk.height() && v.y + v.height > 0;
            if (v.className == "TBKeyButton" && inPart)
                EXPECT_TRUE(walk.within(v)) << "a modifier key across the window's edge at " << v.x << "," << v.y << "\n"
                                            << walk.describe();
        }
        EXPECT_GT(menuRight, walk.width() - 40 * c.scale) << walk.describe();
        EXPECT_LT(menuTop, 30 * c.scale) << walk.describe();
    };
    walk.relaidOut("move-and-zoom", "Move & Zoom");
    EXPECT_TRUE(walk.keyStep("Escape", "", "Move & Zoom"));
    accessoriesInPlace("Escape");
    ASSERT_TRUE(walk.tapUntil("TBMiniMenuButton", "menu-selection.png", "", "Move & Zoom"));
    walk.relaidOut("move-and-zoom-again", "Move & Zoom");
    ASSERT_TRUE(walk.tapUntil("Button", "Done", "TBMiniMenuButton", "menu-selection.png"));
    ASSERT_TRUE(walk.gone("", "Move & Zoom")) << walk.describe();
    accessoriesInPlace("Done");
    walk.stillWindow();
    walk.strokeLands("move and zoom");
    round.endBoth();
}

INSTANTIATE_TEST_SUITE_P(Sizes, WindowPhoneHangUpWalk,
                         ::testing::Values(WindowCase{"smallest", 1280, 1024, "640x480", false, 1, 0, 0}, kFullScreen1,
                                           kFullScreen2),
                         windowCaseName<>);

// At the other sizes, the controls a change of size could put out of reach.
class WindowWorkspaceWalkAtOtherSizes : public WindowWorkspaceWalk {};

TEST_P(WindowWorkspaceWalkAtOtherSizes, TheRingTheLowestButtonsTheDrawerAndTheZoomBarTakeATap) {
    START_X(x, GetParam().screenWidth, GetParam().screenHeight);
    startWalk(x);
    if (HasFatalFailure()) return;
    walk->stillPicture("open");
    walk->strokeLands("the start");
    showSidebar();
    if (HasFatalFailure()) return;
    walk->stillPicture("sidebar");
    // The ring pushed beside the sidebar leaves every text whole: none lies under its drawn ring.
    {
        const auto ring = walk->find("TBRingView");
        ASSERT_TRUE(ring) << walk->describe();
        const double cx = ring->x + ring->width / 2.0, cy = ring->y + ring->height / 2.0;
        const double radius = 38 * GetParam().scale;
        for (const auto& v : walk->look()) {
            if (v.textWidth <= 0 || v.text.empty() || !walk->middleWithin(v)) continue;
            // The text's extent, in the middle of its view.
            const double w = std::min(v.textWidth, v.width), left = v.x + (v.width - w) / 2;
            const double nx = std::clamp(cx, left, left + w), ny = std::clamp(cy, double(v.y), double(v.y + v.height));
            EXPECT_GE(std::hypot(nx - cx, ny - cy), radius)
                << "\"" << v.text << "\" at " << v.x << "," << v.y << " lies under the ring\n" << walk->describe();
        }
    }
    // The first press of a shortcut button brings up its note once; Return presses the note's
    // default button, Open Preferences, which takes it away.
    ASSERT_TRUE(walk->tap("TBSidebarButton", "Brush +"));
    ASSERT_TRUE(walk->find("Label", "Shortcut Buttons")) << "no note on the first press:\n" << walk->describe();
    ASSERT_TRUE(walk->keyStep("Return", "", "Shortcut Buttons"));
    walk->stillWindow();
    walkLowestButtons();
    if (HasFatalFailure()) return;
    // Escape takes the share sheet away as its Cancel does.
    ASSERT_TRUE(walk->tap("TBSidebarStateButton", "sidebar-share.png"));
    ASSERT_TRUE(walk->find("", "Share On")) << walk->describe();
    {
        // As a popover stands: beside the share button, a margin inside the window.
        walk->stillWindow();
        const auto share = walk->find("TBSidebarStateButton", "sidebar-share.png");
        const auto card = walk->find("SheetCard");
        ASSERT_TRUE(share && card) << walk->describe();
        const int margin = 9 * GetParam().scale;
        EXPECT_TRUE(card->x >= margin && card->y >= margin && card->x + card->width <= walk->width() - margin &&
                    card->y + card->height <= walk->height() - margin)
            << "the share sheet at " << card->x << "," << card->y << " " << card->width << "x" << card->height
            << " keeps no margin in the window\n" << walk->describe();
        EXPECT_TRUE(card->x >= share->x + share->width || card->x + card->width <= share->x ||
                    card->y >= share->y + share->height || card->y + card->height <= share->y)
            << "the share sheet covers its button\n" << walk->describe();
    }
    ASSERT_TRUE(walk->keyStep("Escape", "", "Share On"));
    walk->stillWindow();
    walk->strokeLands("the lowest buttons");
    openDrawer();
    if (HasFatalFailure()) return;
    walk->stillPicture("drawer");
    {
        // The drawer, shrunk to the window or not, keeps the sheets' margin inside it.
        walk->look();
        const auto drawer = walk->holder("Button", "Back");
        ASSERT_TRUE(drawer) << walk->describe();
        const int margin = 10 * GetParam().scale;
        EXPECT_TRUE(drawer->x >= margin && drawer->y >= margin && drawer->x + drawer->width <= walk->width() - margin &&
                    drawer->y + drawer->height <= walk->height() - margin)
            << "the drawer at " << drawer->x << "," << drawer->y << " " << drawer->width << "x" << drawer->height
            << " keeps less than " << margin << " px inside the window\n" << walk->describe();
    }
    // The rate page's buttons lie whole within the window.
    drawerPage("Rate Vellumix", "Follow us on Twitter", "drawer-feed");
    for (const char* title : {"Rate Vellumix", "Follow us on Twitter", "Like us on Facebook"}) {
        auto button = walk->find("Button", title);
        ASSERT_TRUE(button) << title << "\n" << walk->describe();
        EXPECT_TRUE(walk->within(*button)) << title << " at " << button->x << "," << button->y << " " << button->width
                                           << "x" << button->height;
    }
    closeDrawer();
    if (HasFatalFailure()) return;
    walk->strokeLands("the drawer");
    // The settings page's controls are within reach too, the lowest closing the drawer.
    openDrawer();
    if (HasFatalFailure()) return;
    drawerPage("Settings", "Display brightness", "drawer-settings");
    walkSettingsPage();
    if (HasFatalFailure()) return;
    closeDrawer("Open desktop preferences…");
    if (HasFatalFailure()) return;
    walk->strokeLands("the desktop's preferences");
    // Escape closes the drawer as Back does.
    openDrawer();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(walk->keyStep("Escape", "", "Back"));
    walk->stillWindow();
    walkZoomBar();
    if (HasFatalFailure()) return;
    walk->strokeLands("move and zoom");
    ringShowsSidebar(false);
    if (HasFatalFailure()) return;
    walk->stillPicture("sidebar-hidden");
    walk->strokeLands("hiding the sidebar");
    walk->finishStrokes();
    stop();
}

INSTANTIATE_TEST_SUITE_P(Sizes, WindowWorkspaceWalkAtOtherSizes,
                         ::testing::Values(kWindowSmallest, kWindow1280, kWindowResized, kFullScreen1, kFullScreen2),
                         windowCaseName<>);

}  // namespace
}  // namespace app_test
