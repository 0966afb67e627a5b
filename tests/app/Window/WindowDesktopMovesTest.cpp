// The desktop's moves while a sheet or an alert is up, in the program's window through the X
// server at 1024 x 768: what the screen that goes presented goes with it. The desktop comes while
// the boarding screens' sheets are up (the support mail's composer, the phone's share sheet) and
// goes while the workspace's are (its share sheet, the shortcut buttons' note, a failed pairing's
// alert in pen setup); the phone's post alert and the review card's mail go with the discovery
// screen too. After each going the discovery screen takes a tap with nothing over it;
// after each coming the first stroke lands under the pointer, with no press before it, where the
// workspace brings back none of its own screens (pen setup's pairing step comes back with it).
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DesktopPrograms.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Foundation/Value.h"
#include "ProgramOptions.h"
#include "WindowWalker.h"

namespace app_test {
namespace {

class WindowDesktopMoves : public ::testing::Test {
protected:
    // A user who has connected a desktop before (a hang-up brings the discovery screen, not the
    // setup flow), with stand-ins for the desktop's opener and mail program; the desktop connects.
    void start(const vxx::XvfbServer& x, const std::string& edition) {
        const std::string data = dir_.path() + "/tablet-data";
        ASSERT_TRUE(pf::UserDefaults::open(data + "/Preferences", *vx::bundleIdentifierForEdition(edition))
                        ->set("TBDidConnectFirstTimeDate-v2", pf::Value::date(0)));
        programs_ = std::make_unique<DesktopPrograms>(dir_.path() + "/programs", true, true);
        auto environment = programs_->environment();
        for (const char* proxy : {"https_proxy=http://127.0.0.1:9", "http_proxy=http://127.0.0.1:9", "no_proxy=", "NO_PROXY="})
            environment.push_back(proxy);
        round = std::make_unique<WindowRound>(x, "1024x768",
                                              std::vector<std::string>{"--edition=" + edition, "--data-dir=" + data},
                                              environment);
        round->connect(desktopOptions_);
        if (HasFatalFailure()) return;
        walk = std::make_unique<WindowWalker>(*round, "desktop-moves-" + edition);
        linkReady("the start");
        walk->stillWindow();
    }

    // The desktop linked has been told the tablet's screen and the workspace has opened.
    void linkReady(const std::string& step) {
        ASSERT_TRUE(round->desktop->waitForLine("the tablet's screen: ", 30)) << step << "\n" << round->desktop->out();
        boardingGone(step);
    }

    // Until none of the boarding screens' texts shows: they go once the workspace has opened.
    void boardingGone(const std::string& step) {
        const std::vector<std::string> texts{discovery_, "Two Ways to Connect", "Looking for your computer…",
                                             "Looking for your Mac..."};
        for (const auto& text : texts)
            ASSERT_TRUE(walk->gone("", text, 60)) << step << ": the boarding screens stayed\n" << walk->describe();
    }

    // The desktop hangs up with `left` on screen: they go with the workspace, and the discovery
    // screen's `control` takes a tap with nothing above it.
    void desktopGoesWith(const std::vector<std::string>& left, const std::string& control, const std::string& step) {
        for (const auto& text : left) ASSERT_TRUE(walk->find("", text)) << step << ": no \"" << text << "\"\n" << walk->describe();
        round->desktopGoes(false);
        ASSERT_TRUE(walk->find("", discovery_, 60)) << step << ": no discovery screen\n" << walk->describe();
        for (const auto& text : left)
            EXPECT_TRUE(walk->gone("", text, 10)) << step << ": \"" << text << "\" stayed over the discovery screen\n"
                                                  << walk->describe();
        EXPECT_TRUE(walk->control("", control, 30)) << step << ": \"" << control << "\" takes no tap\n" << walk->describe();
        walk->stillPicture(step);
    }

    // The desktop comes with `left` on screen: they go with the boarding screens, and (`stroke`)
    // the first stroke lands under the pointer.
    void desktopComesOver(const std::vector<std::string>& left, const std::string& step, bool stroke = true) {
        for (const auto& text : left) ASSERT_TRUE(walk->find("", text)) << step << ": no \"" << text << "\"\n" << walk->describe();
        round->connect(desktopOptions_);
        if (HasFatalFailure()) return;
        walk->newDesktop();
        linkReady(step);
        walk->stillPicture(step);
        for (const auto& text : left)
            EXPECT_FALSE(walk->shown("", text)) << step << ": \"" << text << "\" stayed over the workspace\n" << walk->describe();
        if (stroke) walk->strokeLands(step);
    }

    // The mouse held down on the view's middle for the time, as a finger that stays.
    bool hold(const vxx::XvfbServer& x, const ViewLine& v, double seconds) {
        return vxx::runTool({"xdotool", "mousemove", "--window", *round->window, std::to_string(v.x + v.width / 2),
                             std::to_string(v.y + v.height / 2), "mousedown", "1", "sleep", std::to_string(seconds),
                             "mouseup", "1"},
                            x.display())
            .has_value();
    }

    // The desktop goes again and again, and the moment the discovery screen shows (a pixel near the
    // window's edge, which the growing screen reaches late, has the colour it had at the start),
    // or a little later, its star is clicked once: the review card must come from that one click.
    // The desktop goes once the workspace has opened (the screen grows in as the workspace's band
    // closes) and once as it still opens (the screen, on its way out, comes back at once when the
    // program hears that the desktop went; a click before that is one on a screen that goes). The
    // discovery screen's picture and the star's place are taken at the start, before the first
    // desktop comes. Each round's picture as the screen showed is
    // walk-desktop-goes-EDITION-star-N.png.
    void theDiscoveryScreenTakesAClickAsItShows(const vxx::XvfbServer& x, const std::string& edition) {
        const std::string data = dir_.path() + "/tablet-data";
        ASSERT_TRUE(pf::UserDefaults::open(data + "/Preferences", *vx::bundleIdentifierForEdition(edition))
                        ->set("TBDidConnectFirstTimeDate-v2", pf::Value::date(0)));
        round = std::make_unique<WindowRound>(x, "1024x768",
                                              std::vector<std::string>{"--edition=" + edition, "--data-dir=" + data});
        ASSERT_TRUE(round->waitForWindow()) << round->tablet->err();
        walk = std::make_unique<WindowWalker>(*round, "desktop-goes-" + edition);
        WindowWalker& w = *walk;
        const auto star = w.control("", "★", 60);
        ASSERT_TRUE(star) << "no star on the discovery screen\n" << w.describe();
        const auto start = w.stillWindow();
        ASSERT_TRUE(start);
        // Near the left edge, a quarter down: the desktop's picture has its own colour there.
        const int px = w.width() / 40, py = w.height() / 4;
        const uint8_t* reference = start->at(px, py);
        ASSERT_GT(int(reference[0]) + reference[1] + reference[2], 60) << "the discovery screen's corner is black";
        const std::array<uint8_t, 3> colour{reference[0], reference[1], reference[2]};
        auto showsDiscovery = [&](const vxenc::Image& shot) {
            if (shot.width <= px || shot.height <= py) return false;
            const uint8_t* p = shot.at(px, py);
            for (int i = 0; i < 3; ++i)
                if (std::abs(int(p[i]) - int(colour[i])) > 24) return false;
            return true;
        };
        // Until the X server shows the window so (false after a minute).
        auto until = [&](bool discovery) -> std::optional<vxenc::Image> {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (std::chrono::steady_clock::now() < deadline && round->tablet->running()) {
                auto shot = round->screenshot();
                if (shot && showsDiscovery(*shot) == discovery) return shot;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            return std::nullopt;
        };
        struct Round {
            double after;  // seconds between the screen's showing and the click
            bool opened;   // the workspace had opened when the desktop went
        };
        const Round rounds[] = {{0, true}, {0.1, true}, {0.2, true}, {0.3, true}, {1.0, true}, {0, false}};
        int lost = 0;
        for (size_t i = 0; i < std::size(rounds); ++i) {
            const Round& r = rounds[i];
            const std::string step = "star-" + std::to_string(i + 1);
            SCOPED_TRACE(step + ": clicked " + std::to_string(r.after) + " s after the screen showed, the desktop gone " +
                         (r.opened ? "from the open workspace" : "as the workspace opened"));
            round->connect(desktopOptions_);
            if (HasFatalFailure()) return;
            linkReady(step);
            if (HasFatalFailure()) return;
            if (r.opened) {
                ASSERT_TRUE(until(false)) << "the workspace did not open\n" << w.describe();
                w.stillWindow();
            }
            // Counted before the desktop goes: nothing else touches the window until the click.
            w.look();
            const std::optional<uint64_t> before = round->touchEvents();
            const std::string gone = "the desktop disconnected; waiting for it again";
            const size_t goneBefore = countLines(round->tablet->out(), gone);
            const auto went = std::chrono::steady_clock::now();
            round->desktopGoes(false);
            // As the workspace still opens the screen shows all along, going: it comes back once
            // the program has heard that the desktop went.
            ASSERT_TRUE(round->tablet->waitForLineCount(gone, goneBefore + 1, 60)) << round->tablet->out();
            const auto shown = until(true);
            ASSERT_TRUE(shown) << "the discovery screen did not come back\n" << w.describe();
            const double showedAfter = std::chrono::duration<double>(std::chrono::steady_clock::now() - went).count();
            if (r.after > 0) std::this_thread::sleep_for(std::chrono::duration<double>(r.after));
            ASSERT_TRUE(round->click(*star));
            vxsim::writePNG(*shown, std::string(VX_TEST_OUTPUT_DIR) + "/walk-desktop-goes-" + edition + "-" + step + ".png");
            // The card comes within a minute of the program's taking the click; a click it took
            // that brought nothing while its views stood still for ten seconds was lost.
            bool came = false;
            auto changed = std::chrono::steady_clock::now();
            std::vector<ViewLine> last;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (std::chrono::steady_clock::now() < deadline && round->tablet->running()) {
                const std::vector<ViewLine> views = w.look();
                if (w.shown("", "Enjoying Vellumix?")) {
                    came = true;
                    break;
                }
                const auto now = round->touchEvents();
                const bool taken = !before || !now || *now >= *before + 2;
                if (!taken || views.size() != last.size()) changed = std::chrono::steady_clock::now();
                last = views;
                if (std::chrono::steady_clock::now() > changed + std::chrono::seconds(10)) break;
                std::this_thread::sleep_for(WindowWalker::kPause);
            }
            if (!came) {
                ++lost;
                ADD_FAILURE() << "the click on the star, " << r.after << " s after the discovery screen showed (" << showedAfter
                              << " s after the desktop went), was lost (walk-desktop-goes-" << edition << "-" << step
                              << ".png as it showed, -lost.png after)\n" << w.describe();
                w.picture(step + "-lost");
                continue;
            }
            w.picture(step + "-card");
            ASSERT_TRUE(w.step("✕", "", "Enjoying Vellumix?"));
        }
        RecordProperty("lost_clicks", lost);
        round->tablet->signal(SIGTERM);
        EXPECT_EQ(round->tablet->waitForExit(60), 0) << round->tablet->err();
    }

    // Made before the programs and removed after them.
    TempFolder dir_;
    std::unique_ptr<DesktopPrograms> programs_;
    std::vector<std::string> desktopOptions_{"--still", "--preferences"};
    std::string discovery_;
    std::unique_ptr<WindowRound> round;
    std::unique_ptr<WindowWalker> walk;
};

// The tablet: the shortcut buttons' note, the support mail, the workspace's share sheet and the
// failed pairing's alert, each with the desktop going or coming under it.
TEST_F(WindowDesktopMoves, TheTabletsSheetsGoWithTheScreenThatShowedThem) {
    START_X(x, 1280, 1024);
    discovery_ = "How to Connect";
    start(x, "basic");
    if (HasFatalFailure()) return;
    WindowWalker& w = *walk;
    // The sidebar shows when its drawer button lies within the window.
    auto showSidebar = [&] {
        auto drawer = findView(round->views(), "TBSidebarStateButton", "sidebar-corvadog.png");
        if (drawer && drawer->x >= 0) return;
        ASSERT_TRUE(w.tap("TBRingView"));
        if (waitUntil([&] {
                drawer = findView(round->views(), "TBSidebarStateButton", "sidebar-corvadog.png");
                return drawer && drawer->x >= 0;
            }))
            return;
        FAIL() << "the ring did not show the sidebar\n" << w.describe();
    };
    ASSERT_NO_FATAL_FAILURE(showSidebar());
    w.strokeLands("the start");

    // The shortcut buttons' note, whose "Open Preferences" needs a desktop.
    ASSERT_TRUE(w.tap("TBSidebarButton", "Brush +"));
    ASSERT_NO_FATAL_FAILURE(desktopGoesWith({"Shortcut Buttons", "Open Preferences"}, discovery_, "shortcut-note-gone"));

    // The support mail's composer, from "Need Help?" on the connect panel.
    ASSERT_TRUE(w.step("How to Connect", "Two Ways to Connect"));
    ASSERT_TRUE(w.step("Need Help?", "support@corvane.com", "Need Help?"));
    ASSERT_TRUE(w.step("support@corvane.com", "Send"));
    ASSERT_NO_FATAL_FAILURE(desktopComesOver({"Send"}, "composer-came"));

    // The workspace's share sheet, anchored to the sidebar: it does not come back with the next
    // desktop either.
    ASSERT_NO_FATAL_FAILURE(showSidebar());
    ASSERT_TRUE(w.tap("TBSidebarStateButton", "sidebar-share.png"));
    ASSERT_NO_FATAL_FAILURE(desktopGoesWith({"Share On"}, discovery_, "share-sheet-gone"));
    ASSERT_NO_FATAL_FAILURE(desktopComesOver({}, "share-sheet-came"));
    EXPECT_FALSE(w.shown("", "Share On")) << w.describe();

    // Pen setup's pairing button held until the pairing fails: its alert goes with pen setup.
    ASSERT_NO_FATAL_FAILURE(showSidebar());
    ASSERT_TRUE(w.tap("Label", "Stylus"));
    ASSERT_TRUE(w.find("Label", "Which stylus do you draw with?")) << "no pen setup:\n" << w.describe();
    ASSERT_TRUE(w.tap("Button", "JaJa"));
    auto button = w.find("TBPairingButton", "", 20);
    ASSERT_TRUE(button) << "no pairing button:\n" << w.describe();
    w.stillWindow();
    button = w.find("TBPairingButton", "", 5);
    ASSERT_TRUE(button && hold(x, *button, 6.5));
    ASSERT_NO_FATAL_FAILURE(desktopGoesWith({"Pen Not Connected"}, discovery_, "pen-alert-gone"));
    // Pen setup's pairing step, the workspace's own, comes back with it, without the alert; its
    // own buttons leave it.
    ASSERT_NO_FATAL_FAILURE(desktopComesOver({}, "pen-alert-came", false));
    EXPECT_FALSE(w.shown("", "Pen Not Connected")) << w.describe();
    ASSERT_TRUE(w.tap("Button", "‹ Styluses"));
    ASSERT_TRUE(w.find("Label", "Choose Your Stylus")) << w.describe();
    ASSERT_TRUE(w.tap("Button", "Cancel"));
    EXPECT_TRUE(w.gone("NavigationBar", "")) << w.describe();
    w.stillPicture("pen-setup-left");
    w.finishStrokes();
    round->endBoth();
}

// The phone: the discovery screen's share sheet, the alert that tells where its post went (shown
// for the discovery screen, though the root presents the sheet), and the review card's mail to the
// maker, each when the desktop comes. The review card stays over the workspace on purpose, its
// mail does not: the card's close leaves the workspace to the first stroke.
TEST_F(WindowDesktopMoves, ThePhonesShareSheetGoesWithTheDiscoveryScreen) {
    START_X(x, 1280, 1024);
    discovery_ = "Looking for your Mac...";
    desktopOptions_ = {"--still"};
    start(x, "mini");
    if (HasFatalFailure()) return;
    WindowWalker& w = *walk;
    auto hangUp = [&](const std::string& step) {
        round->desktopGoes(false);
        ASSERT_TRUE(w.find("", discovery_, 60)) << step << ": no discovery screen after the hang-up\n" << w.describe();
    };
    ASSERT_NO_FATAL_FAILURE(hangUp("share-sheet"));
    ASSERT_TRUE(w.step("f", "Facebook"));
    ASSERT_NO_FATAL_FAILURE(desktopComesOver({"Facebook", "Twitter"}, "share-sheet-came"));

    ASSERT_NO_FATAL_FAILURE(hangUp("post-alert"));
    ASSERT_TRUE(w.step("f", "Facebook"));
    ASSERT_TRUE(w.step("Facebook", "OK", "Twitter"));
    ASSERT_NO_FATAL_FAILURE(desktopComesOver({"Facebook", "OK"}, "post-alert-came"));

    ASSERT_NO_FATAL_FAILURE(hangUp("review-mail"));
    ASSERT_TRUE(w.step("★", "Enjoying Vellumix?"));
    ASSERT_TRUE(w.step("Not really", "Contact Us"));
    ASSERT_TRUE(w.step("Contact Us", "Send"));
    ASSERT_NO_FATAL_FAILURE(desktopComesOver({"Send"}, "review-mail-came", false));
    EXPECT_TRUE(w.find("", "Contact Us")) << "the review card stays\n" << w.describe();
    ASSERT_TRUE(w.step("✕", "", "Contact Us"));
    w.strokeLands("the review card's close");
    w.finishStrokes();
    round->endBoth();
}

// A desktop goes, the workspace's band closes and the discovery screen grows in: the star takes the
// click that comes the moment the screen shows, and one a little later, in each edition.
TEST_F(WindowDesktopMoves, TheTabletsDiscoveryScreenTakesAClickTheMomentItShows) {
    START_X(x, 1280, 1024);
    discovery_ = "How to Connect";
    theDiscoveryScreenTakesAClickAsItShows(x, "basic");
}

TEST_F(WindowDesktopMoves, ThePhonesDiscoveryScreenTakesAClickTheMomentItShows) {
    START_X(x, 1280, 1024);
    discovery_ = "Looking for your Mac...";
    desktopOptions_ = {"--still"};
    theDiscoveryScreenTakesAClickAsItShows(x, "mini");
}

}  // namespace
}  // namespace app_test
