// The screens a person meets before any desktop connects, walked as a person walks them through
// the X server in the real program's window: the setup flow of a first start (its pages forward
// and back), the discovery screen and its connect panel, the QR-code pairing and its help page,
// "Need Help?" and the support mail, the star button and the review sheets, the desktop-install
// sheet, and the phone edition's first-run pages. Every control is on screen, takes a click, and
// what it opens is left by its own button; then the simulated desktop connects and a stroke lands
// under the pointer. All of it at 1024 x 768; a representative part in the smallest window (640 x 540,
// the phone's 640 x 480), at 1280 x 720, after the window was made 1280 x 720, and full screen on a
// 1920 x 1080 screen at scales 1 and 2. The QR code's help page at every size, and in the smallest
// window a sheet that stays up while the window is made 1280 x 720, and every screen made 1024 x 768
// and small again as it comes, every text back where it stood. At 1024 x 768 and in the smallest
// window (there after each screen's resizes) Escape leaves every sheet, card, composer and alert,
// and Return presses an alert's default button. At 1024 x 768 the desktop also comes while a sheet or an alert is up, which goes
// with the boarding screens, and goes (killed, or hanging up) with the workspace open, which leaves
// the discovery screen to take a tap. At 1024 x 768, in each edition, Return and the keypad's
// Enter press the OK of each screen that has only that button, the moment it shows.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Foundation/Value.h"
#include "ProgramOptions.h"
#include "WindowSizes.h"
#include "WindowWalker.h"

namespace app_test {
namespace {

// The sizes of the workspace's window tests; the window made larger is made so after the walk's
// first step. How much of each walk a size takes: every control, a representative part, the main
// ones.
struct Size : WindowCase {
    enum Reach { whole, part, few } reach;
    bool smallest = false;  // the edition's smallest window (the phone's is 640 x 480)
};

void PrintTo(const Size& s, std::ostream* os) { *os << s.name; }

const Size kSizes[] = {
    {kWindow1024, Size::whole},
    {kWindowSmallest, Size::part, true},
    {kWindow1280, Size::part},
    {{"resized", 1600, 1024, "1024x768", false, 1, 1280, 720}, Size::part},
    {kFullScreen1, Size::few},
    {kFullScreen2, Size::few},
};

class WindowBoardingWalk : public ::testing::TestWithParam<Size> {
protected:
    // The program in its window as the size says, with `options` after the size's own; waits for
    // its window. `returning`: a user who has connected a desktop before (discovery, not the setup
    // flow). Without a mail program on its PATH the program offers its no-mail alert instead of a
    // composer, and nothing it opens can leave the test.
    void start(const vxx::XvfbServer& x, std::vector<std::string> options, bool returning, bool withMail) {
        const Size& s = GetParam();
        if (s.fullScreen) options.push_back("--fullscreen");
        std::vector<std::string> environment;
        if (s.scale != 1) environment.push_back("QT_SCALE_FACTOR=" + std::to_string(s.scale));
        if (!withMail) {
            std::filesystem::create_directories(dir_.path() + "/no-programs");
            environment.push_back("PATH=" + dir_.path() + "/no-programs");
        }
        const std::string data = dir_.path() + "/tablet";
        auto defaults = pf::UserDefaults::open(data + "/Preferences", bundle(options));
        // What the first connection leaves behind: the date of it.
        if (returning) {
            ASSERT_TRUE(defaults->set("TBDidConnectFirstTimeDate-v2", pf::Value::date(0)));
        }
        // Where only a part is walked the tablet's boarding animations run at a tenth of their
        // length (the setting a person has for it): the walk at 1024 x 768 takes them at full length.
        if (s.reach != Size::whole) {
            ASSERT_TRUE(defaults->set("TBFastAnimations", pf::Value(true)));
        }
        options.push_back("--data-dir=" + data);
        const bool phone = bundle(options) == *vx::bundleIdentifierForEdition("mini");
        round = std::make_unique<WindowRound>(x, s.smallest && phone ? "640x480" : s.size, options, environment);
        ASSERT_TRUE(round->tablet->waitForLine("listening for the desktop on the cable port ", 60))
            << "the tablet's status: " << round->tablet->waitForExit(0).value_or(-1) << " (-1: still running)\n"
            << round->tablet->out() << round->tablet->err();
        ASSERT_TRUE(round->waitForWindow()) << "no window named Vellumix";
        walk = std::make_unique<WindowWalker>(*round, name_);
        // In the smallest window every screen is made 1024 x 768 and small again as it comes.
        if (s.smallest) walk->resizeEachScreen(1024, 768);
    }
    static std::string bundle(const std::vector<std::string>& options) {
        for (const auto& o : options)
            if (o.rfind("--edition=", 0) == 0) return *vx::bundleIdentifierForEdition(o.substr(10));
        return "com.corvane.Vellumix";
    }
    // The window made the size's other size, once, after the walk's first step.
    void resizeOnce() {
        const Size& s = GetParam();
        if (!s.resizeWidth || resized_) return;
        resized_ = true;
        walk->resize(s.resizeWidth, s.resizeHeight);
    }
    // The desktop connects; the boarding screens go and a stroke across the window lands under the
    // pointer; the program ends cleanly. The workspace has opened when the window shows the
    // desktop's picture, or, where the workspace lays its own controls over the picture (the
    // phone's menu), when none of `boardingTexts` is on screen any more.
    void connectAndStroke(const std::vector<std::string>& boardingTexts = {}) {
        connects(boardingTexts);
        if (HasFatalFailure()) return;
        round->tablet->signal(SIGTERM);
        EXPECT_EQ(round->tablet->waitForExit(30), vx::kExitOK) << round->tablet->err();
        round->desktop->signal(SIGTERM);
        EXPECT_EQ(round->desktop->waitForExit(60), 0);
    }
    // The desktop connects, the workspace opens and a stroke lands, the programs left running.
    void connects(const std::vector<std::string>& boardingTexts = {}) {
        round->connect({"--still"});
        if (HasFatalFailure()) return;
        walk->newDesktop();
        if (boardingTexts.empty()) {
            const vxsim::PictureMatch open = round->compareWithDesktop("walk-" + name_ + "-workspace.png", false);
            ASSERT_TRUE(open.matches(30, 0.9)) << name_ << ": the workspace did not open\n" << open.description();
        } else {
            bool gone = false;
            for (int attempt = 0; attempt < 300 && !gone; ++attempt) {
                walk->look();
                gone = std::none_of(boardingTexts.begin(), boardingTexts.end(),
                                    [this](const std::string& t) { return walk->shown("", t).has_value(); });
                if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            ASSERT_TRUE(gone) << name_ << ": the boarding screens stayed\n" << walk->describe();
            walk->picture("workspace");
        }
        walk->strokeLands("the boarding screens", std::make_pair(PixelPoint{0.35, 0.3}, PixelPoint{0.65, 0.6}));
    }
    // The desktop goes with the workspace open: the discovery screen comes back and takes a tap.
    void desktopGoes(bool killed) {
        round->desktopGoes(killed);
        ASSERT_TRUE(walk->control("", "How to Connect", 60))
            << name_ << ": the discovery screen did not come back\n" << walk->describe();
    }
    void name(const std::string& walkName) { name_ = walkName + "-" + GetParam().name; }
    // The support address, grown out of "Need Help?", stands in the middle of the room beside the
    // connect panel, clear of it.
    void helpBesideThePanel() {
        walk->look();
        const auto help = walk->shown("TBDiscoveryHelpButton", "support@corvane.com");
        const auto panel = walk->holder("", "Two Ways to Connect");
        ASSERT_TRUE(help && panel) << walk->describe();
        EXPECT_LE(help->x + help->width, panel->x) << "the support address runs into the panel\n" << walk->describe();
        EXPECT_NEAR(help->x + help->width / 2.0, panel->x / 2.0, 2 * GetParam().scale)
            << "the support address stands off the middle of the room beside the panel\n" << walk->describe();
    }

    TempFolder dir_;
    std::unique_ptr<WindowRound> round;
    std::unique_ptr<WindowWalker> walk;
    std::string name_;
    bool resized_ = false;
};

// A first start: the setup flow's pages forward and back, the discovery screen it ends on with its
// connect panel, the QR-code pairing with its help page, "Need Help?" with the support mail, and
// back into the setup flow and out again; then the desktop connects.
TEST_P(WindowBoardingWalk, TheFirstStartsSetupFlowAndConnectPanel) {
    const Size& s = GetParam();
    const bool whole = s.reach == Size::whole, few = s.reach == Size::few;
    START_X(x, s.screenWidth, s.screenHeight);
    name("setup");
    start(x, {}, false, true);
    if (HasFatalFailure()) return;
    WindowWalker& w = *walk;

    // The setup button takes the click that comes as soon as it shows, while it still fades in.
    ASSERT_TRUE(w.firstTap("Set Up", "Install the Desktop App", "Set Up"));
    resizeOnce();
    if (whole) {
        w.step("Back", "Set Up", "Install the Desktop App");
        w.step("Set Up", "Install the Desktop App", "Set Up");
    }
    w.step("Next", "Open the Desktop App", "Install the Desktop App");
    if (whole) {
        w.step("Back", "Install the Desktop App", "Open the Desktop App");
        w.step("Next", "Open the Desktop App", "Install the Desktop App");
    }
    w.step("Next", "Two Ways to Connect", "Open the Desktop App");
    w.step("Connect with a QR Code", "I can’t find the code");
    // A click on the panel's Back beside the sheet is the sheet's: the panel stays where it is.
    {
        auto back = w.find("Button", "Back", 2);
        ASSERT_TRUE(back) << w.describe();
        round->views();
        const uint64_t before = round->touchEvents().value_or(0);
        ASSERT_TRUE(round->click(*back));
        for (int look = 0; look < 200 && round->touchEvents().value_or(0) < before + 2; ++look) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            round->views();
        }
        w.stillWindow();
        EXPECT_TRUE(w.find("", "I can’t find the code", 2)) << "the click went past the sheet:\n" << w.describe();
        EXPECT_TRUE(w.find("", "Two Ways to Connect", 2)) << w.describe();
    }
    // The help page: its OK within the window, and Back and Escape leave it too.
    w.step("I can’t find the code", "OK", "I can’t find the code");
    w.step("OK", "I can’t find the code", "OK");
    if (whole || s.smallest) {
        w.step("I can’t find the code", "OK", "I can’t find the code");
        w.step("Back", "I can’t find the code", "OK");
        w.step("I can’t find the code", "OK", "I can’t find the code");
        w.keyStep("Escape", "I can’t find the code", "OK");
    }
    w.step("Cancel", "Two Ways to Connect", "I can’t find the code");
    w.step("Need Help?", "support@corvane.com", "Need Help?");
    helpBesideThePanel();
    if (!few) {
        // A second press writes to the support address; the composer is left unsent, by its Cancel
        // and by Escape.
        w.step("support@corvane.com", "Send");
        w.step("Cancel", "Two Ways to Connect", "Send");
    }
    if (whole || s.smallest) {
        w.step("support@corvane.com", "Send");
        w.keyStep("Escape", "Two Ways to Connect", "Send");
        w.step("Connect with a QR Code", "I can’t find the code");
        w.keyStep("Escape", "Two Ways to Connect", "I can’t find the code");
    }
    w.step("Back", "Open the Desktop App", "Two Ways to Connect");
    w.step("Next", "Two Ways to Connect", "Open the Desktop App");
    connectAndStroke();
}

// A returning user's discovery screen: the star button and both ways through the review sheet,
// the connect panel with its desktop-install sheet and the QR-code pairing, "Need Help?" and the
// alert offered where no mail program is; then the desktop connects.
TEST_P(WindowBoardingWalk, TheDiscoveryScreenAndItsSheets) {
    const Size& s = GetParam();
    const bool whole = s.reach == Size::whole, few = s.reach == Size::few;
    // The keys are pressed on every sheet and alert at 1024 x 768 and in the smallest window, there
    // after each screen was made larger and small again.
    const bool keys = whole || s.smallest;
    START_X(x, s.screenWidth, s.screenHeight);
    name("discovery");
    start(x, {}, true, false);
    if (HasFatalFailure()) return;
    WindowWalker& w = *walk;

    // The sheet's pages are laid over one another; its close button takes them all away, and so
    // does Escape on each of them.
    w.step("★", "Enjoying Vellumix?");
    resizeOnce();
    if (keys) {
        w.keyStep("Escape", "How to Connect", "Enjoying Vellumix?");
        for (const auto& [answer, page] : {std::pair{"Love it", "Write a Review"}, std::pair{"Not really", "Contact Us"}}) {
            w.step("★", "Enjoying Vellumix?");
            w.step(answer, page);
            w.keyStep("Escape", "How to Connect", page);
        }
        w.step("★", "Enjoying Vellumix?");
    }
    if (!few) {
        w.step("Love it", "Write a Review");
        if (whole) w.step("Write a Review", "Thank you!");
        if (whole) w.keyStep("Escape", "How to Connect", "Thank you!");
        else w.step("✕", "", "Enjoying Vellumix?");
        w.step("★", "Enjoying Vellumix?");
    }
    w.step("Not really", "Contact Us");
    w.step("Contact Us", "Write to us");
    w.step("✕", "", "Enjoying Vellumix?");
    w.step("How to Connect", "Two Ways to Connect");
    w.step("Don’t have the desktop app yet?", "corvane.com/download");
    w.step("OK", "Two Ways to Connect", "corvane.com/download");
    if (keys) {
        w.step("Don’t have the desktop app yet?", "corvane.com/download");
        w.keyStep("Escape", "Two Ways to Connect", "corvane.com/download");
        w.step("Connect with a QR Code", "I can’t find the code");
        w.step("Cancel", "Two Ways to Connect", "I can’t find the code");
        w.step("Connect with a QR Code", "I can’t find the code");
        w.keyStep("Escape", "Two Ways to Connect", "I can’t find the code");
    }
    w.step("Need Help?", "support@corvane.com", "Need Help?");
    helpBesideThePanel();
    w.step("support@corvane.com", "Copy Address");
    w.step("OK", "Two Ways to Connect", "Copy Address");
    if (keys) {
        // Escape is the alert's OK, Return its default button, Copy Address.
        w.step("support@corvane.com", "Copy Address");
        w.keyStep("Escape", "Two Ways to Connect", "Copy Address");
        w.step("support@corvane.com", "Copy Address");
        w.keyStep("Return", "Two Ways to Connect", "Copy Address");
        w.step("support@corvane.com", "Copy Address");
        w.step("Copy Address", "Two Ways to Connect", "Copy Address");
    }
    w.step("Back", "How to Connect", "Two Ways to Connect");
    if (s.smallest) {
        // A sheet up while the window is made larger: laid out again, its controls where the
        // program says and taking a click.
        w.step("★", "Enjoying Vellumix?");
        walk->resize(1280, 720);
        w.step("Not really", "Contact Us");
        w.step("✕", "", "Enjoying Vellumix?");
        w.step("How to Connect", "Two Ways to Connect");
        w.step("Back", "How to Connect", "Two Ways to Connect");
        // Back to the smallest for the workspace, whose ring keeps the place it was given at the
        // window's first size (where the comparison with the desktop's picture leaves it out).
        walk->resize(640, 540);
    }
    if (whole) {
        // The desktop comes while the install sheet is up, which goes with the discovery screen,
        // and goes, killed. It comes again while the review card is up, the program's own over
        // whatever shows, which its close takes away, and goes, hanging up. The discovery screen
        // that comes back opens its panel, whose QR-code pairing is up when the desktop comes last.
        w.step("How to Connect", "Two Ways to Connect");
        w.step("Don’t have the desktop app yet?", "corvane.com/download");
        ASSERT_NO_FATAL_FAILURE(connects());
        ASSERT_NO_FATAL_FAILURE(desktopGoes(true));
        w.step("★", "Enjoying Vellumix?");
        round->connect({"--still"});
        ASSERT_FALSE(HasFatalFailure());
        walk->newDesktop();
        w.step("✕", "", "Enjoying Vellumix?");
        // The card's close shows the workspace that opened under it (on a busy machine a while after
        // the card has gone): a person draws once the desktop's picture shows.
        const vxsim::PictureMatch open = round->compareWithDesktop("walk-" + name_ + "-workspace-after-review.png", false);
        ASSERT_TRUE(open.matches(30, 0.9)) << name_ << ": the workspace did not show after the review card's close\n"
                                           << open.description();
        walk->strokeLands("the review card's close");
        ASSERT_NO_FATAL_FAILURE(desktopGoes(false));
        w.step("How to Connect", "Two Ways to Connect");
        w.step("Connect with a QR Code", "I can’t find the code");
    }
    connectAndStroke();
}

// The phone edition's first start in a tablet-sized window: its pages forward to the problems page
// and back to the first, each laid out as on a phone's screen, scaled to the window and centred;
// then the desktop connects.
TEST_P(WindowBoardingWalk, ThePhonesFirstRunPages) {
    const Size& s = GetParam();
    const bool whole = s.reach == Size::whole;
    START_X(x, s.screenWidth, s.screenHeight);
    name("phone");
    start(x, {"--edition=mini"}, false, false);
    if (HasFatalFailure()) return;
    WindowWalker& w = *walk;

    // The page's ink spreads over the window's middle as over a phone's screen, not in a corner.
    auto spread = [&](const std::string& page) {
        w.look();
        int left = w.width(), right = 0, top = w.height(), bottom = 0;
        for (const auto& text : {"Get Started", "Next", "Back", "Trouble connecting?", "OK", "Your Mac",
                                 "Draw on your Mac with your iPhone", "Connect with a QR Code"})
            if (auto v = w.shown("", text)) {
                left = std::min(left, v->x);
                right = std::max(right, v->x + v->width);
                top = std::min(top, v->y);
                bottom = std::max(bottom, v->y + v->height);
            }
        SCOPED_TRACE(page);
        EXPECT_NEAR((left + right) / 2.0, w.width() / 2.0, w.width() * 0.1) << "not centred across";
        EXPECT_GT(bottom, w.height() * 0.6) << "kept to the top of the window";
        EXPECT_GT(right - left, w.width() * 0.25) << "crammed into a part of the window";
    };
    ASSERT_TRUE(w.control("", "Get Started")) << "the first page did not come";
    spread("hero");
    w.step("Get Started", "Your Mac", "Get Started");
    resizeOnce();
    spread("install");
    if (whole || s.smallest) {
        // The download address, touched, says where to go in an alert its button takes away, and
        // Return, its one button's key.
        w.step("vellumix.app/mini", "Go to your Mac");
        w.step("OK", "Your Mac", "Go to your Mac");
        w.step("vellumix.app/mini", "Go to your Mac");
        w.keyStep("Return", "Your Mac", "Go to your Mac");
    }
    // The follow page lies over the install page, which stays beneath it.
    w.step("Next", "Trouble connecting?");
    spread("follow");
    w.step("Trouble connecting?", "Trouble Connecting?");
    spread("problems");
    if (whole || s.smallest) {
        w.step("Connect with a QR Code", "I can’t find the code");
        w.step("Cancel", "Trouble Connecting?", "I can’t find the code");
        w.step("Connect with a QR Code", "I can’t find the code");
        w.keyStep("Escape", "Trouble Connecting?", "I can’t find the code");
    }
    // Its two buttons stand as one row centred in the window; Escape, Return and the keypad's
    // Enter leave it as OK does.
    {
        const auto qr = w.control("", "Connect with a QR Code"), ok = w.control("", "OK");
        ASSERT_TRUE(qr && ok) << w.describe();
        EXPECT_NEAR((qr->x + ok->x + ok->width) / 2.0, w.width() / 2.0, 2) << "the problems page's buttons are not centred";
        EXPECT_EQ(qr->y, ok->y);
    }
    for (const char* key : {"Escape", "Return", "KP_Enter"}) {
        w.keyStep(key, "Trouble connecting?", "Trouble Connecting?");
        w.step("Trouble connecting?", "Trouble Connecting?");
    }
    w.step("OK", "Trouble connecting?", "Trouble Connecting?");
    w.step("Back", "Your Mac", "Trouble connecting?");
    w.step("Back", "Get Started", "Your Mac");
    spread("hero-again");
    if (whole) {
        // The desktop comes while the download address's alert is up: it goes with the pages.
        w.step("Get Started", "Your Mac", "Get Started");
        w.step("vellumix.app/mini", "Go to your Mac");
    }
    // The phone's workspace lays its menu over the desktop's picture.
    connectAndStroke({"Get Started", "Draw on your Mac with your iPhone", "Your Mac", "Go to your Mac"});
}

INSTANTIATE_TEST_SUITE_P(Sizes, WindowBoardingWalk, ::testing::ValuesIn(kSizes), windowCaseName<Size>);

// Every screen whose one button is its OK takes Return and the keypad's Enter as that OK, each
// pressed once, the moment the OK shows (its screen may still be coming in, at the animations'
// full length): the QR code's help page and the desktop-install sheet of the tablet's edition, the
// QR code's help page and the install page of the phone's.
class WindowLoneOK : public WindowBoardingWalk {
protected:
    // The control opens the screen, once for each key; the key takes the screen away and what it
    // showed over (`under`) shows again.
    void keysPressItsOK(const std::string& control, const std::string& under) {
        for (const char* key : {"Return", "KP_Enter"}) {
            SCOPED_TRACE(control + ", " + key);
            ASSERT_TRUE(walk->tapUntil("", control, "", "OK"));
            ASSERT_TRUE(walk->firstKey(key, "OK", under, "OK"));
        }
    }
};

TEST_P(WindowLoneOK, TheTabletsHelpPageAndInstallSheetTakeReturnAndEnter) {
    START_X(x, GetParam().screenWidth, GetParam().screenHeight);
    name("lone-ok-tablet");
    start(x, {}, true, false);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(walk->step("How to Connect", "Two Ways to Connect"));
    ASSERT_NO_FATAL_FAILURE(keysPressItsOK("Don’t have the desktop app yet?", "Two Ways to Connect"));
    ASSERT_TRUE(walk->step("Connect with a QR Code", "I can’t find the code"));
    ASSERT_NO_FATAL_FAILURE(keysPressItsOK("I can’t find the code", "I can’t find the code"));
    ASSERT_TRUE(walk->keyStep("Escape", "Two Ways to Connect", "I can’t find the code"));
    connectAndStroke();
}

TEST_P(WindowLoneOK, ThePhonesHelpPageAndInstallPageTakeReturnAndEnter) {
    START_X(x, GetParam().screenWidth, GetParam().screenHeight);
    name("lone-ok-phone");
    start(x, {"--edition=mini"}, true, false);
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(keysPressItsOK("Don’t have the desktop app yet?", "Don’t have the desktop app yet?"));
    ASSERT_TRUE(walk->step("Connect with a QR Code", "I can’t find the code"));
    ASSERT_NO_FATAL_FAILURE(keysPressItsOK("I can’t find the code", "I can’t find the code"));
    ASSERT_TRUE(walk->keyStep("Escape", "Connect with a QR Code", "I can’t find the code"));
    connectAndStroke({"Connect with a QR Code", "Don’t have the desktop app yet?"});
}

INSTANTIATE_TEST_SUITE_P(Sizes, WindowLoneOK, ::testing::Values(kSizes[0]), windowCaseName<Size>);

}  // namespace
}  // namespace app_test
