// The program's window and the display it stands on: the display going away at each moment of the
// window's opening and of the start that follows ends the program in one line of its own and with
// its status, never a crash; and a full-screen window covers the screen exactly, whether a window
// manager places it or none is there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "ProgramOptions.h"
#include "WindowRound.h"

namespace app_test {
namespace {

// The start is held before the step (VX_TEST_START_PAUSE), the X server taken away meanwhile, and
// the start goes on once the server has gone: the step meets a display that is no longer there.
TEST(WindowDisplay, ADisplayThatGoesWhileTheWindowOpensEndsItWithOneLineAndItsStatus) {
    struct Step {
        const char* name;
        int status;
        const char* line;
        bool stats;  // the program had something to write by then
    };
    const std::vector<Step> steps = {
        // Qt finds no X server to connect to: no window system answered.
        {"display connection", vx::kExitCannotStart, "vellumix: cannot open a window: no window system answered", false},
        {"window creation", vx::kExitDisplayLost, "vellumix: the display went away (The X11 connection broke", false},
        {"GL context", vx::kExitDisplayLost, "vellumix: the display went away (The X11 connection broke", false},
        {"window shown", vx::kExitDisplayLost, "vellumix: the display went away (The X11 connection broke", false},
        // The window is open; the application launches, boots and becomes active, and the first
        // frames are drawn after.
        {"launch", vx::kExitDisplayLost, "vellumix: the display went away (The X11 connection broke", true},
        {"boot", vx::kExitDisplayLost, "vellumix: the display went away (The X11 connection broke", true},
        {"activate", vx::kExitDisplayLost, "vellumix: the display went away (The X11 connection broke", true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        START_X(x, 1280, 1024);
        WindowRound round(x, "640x540", {}, {std::string("VX_TEST_START_PAUSE=") + step.name});
        ASSERT_TRUE(round.tablet->waitForLine(std::string("start held before: ") + step.name, 60))
            << round.tablet->out() << round.tablet->err();
        x.stop();
        EXPECT_EQ(round.tablet->waitForExit(60), step.status) << round.tablet->out() << round.tablet->err();
        const std::string err = round.tablet->err();
        // One line of the program's, and no other (the X library's own "XIO: fatal IO error").
        EXPECT_EQ(lines(err).size(), 1u) << err;
        EXPECT_EQ(err.rfind(step.line, 0), 0u) << err;
        if (step.stats) {
            EXPECT_EQ(keyValue(readAll(round.dir.path() + "/tablet-stats.txt"), "session"), "none") << err;
        }
    }
}

// The window's state as the window manager keeps it, and its place and size on the screen.
struct WindowPlace {
    std::string state;
    int x = -1, y = -1, width = 0, height = 0;
};

std::optional<WindowPlace> placeOf(const vxx::XvfbServer& x, const std::string& window) {
    auto state = vxx::runTool({"xprop", "-id", window, "_NET_WM_STATE"}, x.display());
    auto info = vxx::runTool({"xwininfo", "-id", window}, x.display());
    if (!state || !info) return std::nullopt;
    WindowPlace p;
    p.state = *state;
    const auto field = [&info](const std::string& name) {
        const size_t at = info->find(name);
        return at == std::string::npos ? -1 : std::atoi(info->c_str() + at + name.size());
    };
    p.x = field("Absolute upper-left X:");
    p.y = field("Absolute upper-left Y:");
    p.width = field("Width:");
    p.height = field("Height:");
    return p;
}

// The whole screen as the X server holds it, once the window shows its first screen there (not
// black), written for a person to look at.
void keepScreen(const vxx::XvfbServer& x, const std::string& file) {
    auto root = vxx::runTool({"xwininfo", "-root"}, x.display());
    ASSERT_TRUE(root);
    const size_t at = root->find("Window id: ");
    ASSERT_NE(at, std::string::npos) << *root;
    const std::string id = std::to_string(std::strtoul(root->c_str() + at + 11, nullptr, 0));
    std::optional<vxenc::Image> shot;
    const auto lit = [&shot] {
        size_t n = 0;
        for (size_t i = 0; i + 3 < shot->pixels.size(); i += 4)
            n += std::max({shot->pixels[i], shot->pixels[i + 1], shot->pixels[i + 2]}) > 40;
        return n * 10 > shot->pixels.size() / 4;
    };
    EXPECT_TRUE(waitUntil([&] { return (shot = vxx::screenshotWindow(x.display(), id)) && lit(); }));
    ASSERT_TRUE(shot);
    vxsim::writePNG(*shot, std::string(VX_TEST_OUTPUT_DIR) + "/" + file);
}

// --fullscreen under a window manager (openbox) is in the manager's full-screen state, without its
// title bar, and covers the screen exactly; without a window manager it covers the screen too.
TEST(WindowDisplay, AFullScreenWindowCoversTheScreenWithAndWithoutAWindowManager) {
    for (const bool managed : {true, false}) {
        SCOPED_TRACE(managed ? "under a window manager" : "no window manager");
        START_X(x, 1920, 1080);
        TempFolder dir;
        std::unique_ptr<ChildProcess> manager;
        if (managed) {
            if (!vxx::haveTool("openbox")) GTEST_SKIP() << "openbox is not installed (scripts/install-deps)";
            manager = std::make_unique<ChildProcess>("/usr/bin/env", std::vector<std::string>{"openbox", "--sm-disable"},
                                                     dir.path(), "openbox", x.display());
            // The manager announces itself on the root window once it manages the screen.
            ASSERT_TRUE(waitUntil([&x] {
                auto check = vxx::runTool({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, x.display());
                return check && check->find("window id #") != std::string::npos;
            })) << manager->err();
        }
        WindowRound round(x, "1024x768", {"--fullscreen"});
        EXPECT_TRUE(round.tablet->waitForLine("in a window of 1920x1080 points at scale 1.00", 60))
            << round.tablet->out() << round.tablet->err();
        ASSERT_TRUE(round.waitForWindow()) << round.tablet->err();
        std::optional<WindowPlace> placed;
        const bool covers = waitUntil([&] {
            placed = placeOf(x, *round.window);
            return placed && placed->x == 0 && placed->y == 0 && placed->width == 1920 && placed->height == 1080 &&
                   (!managed || placed->state.find("_NET_WM_STATE_FULLSCREEN") != std::string::npos);
        });
        ASSERT_TRUE(placed);
        EXPECT_TRUE(covers) << placed->state << " at " << placed->x << "," << placed->y << " " << placed->width << "x"
                            << placed->height;
        keepScreen(x, managed ? "window-fullscreen-managed.png" : "window-fullscreen-unmanaged.png");
        round.tablet->signal(SIGTERM);
        EXPECT_EQ(round.tablet->waitForExit(60), vx::kExitOK) << round.tablet->err();
    }
}

}  // namespace
}  // namespace app_test
