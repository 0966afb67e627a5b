// The vellumix program in a real window, on an X server of the test's own (Xvfb), beside the
// vellumix-desktop-sim program: what the window shows, taken through the X server, is the desktop's
// frame; a mouse drag through the X server is a stroke on the desktop; resizing the window tells
// the desktop its new size; closing the window ends the program as SIGTERM does; the window system
// is told the window's smallest size. Without a display the program stays headless, and --window is
// refused with one line, as is a window smaller than the smallest.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "ProgramOptions.h"
#include "WindowRound.h"

namespace app_test {
namespace {

// Share of the pixels that are not (nearly) black.
double litShare(const vxenc::Image& image) {
    size_t lit = 0;
    for (size_t i = 0; i + 3 < image.pixels.size(); i += 4)
        lit += std::max({image.pixels[i], image.pixels[i + 1], image.pixels[i + 2]}) > 40;
    return image.pixels.empty() ? 0 : double(lit) * 4 / double(image.pixels.size());
}

// The most changes between white and anything else along one row: text drawn in letters goes in
// and out of its ink many times along a row through it, a bar in its place twice.
int mostChangesAlongARow(const vxenc::Image& image) {
    int most = 0;
    for (int y = 0; y < image.height; ++y) {
        int changes = 0;
        bool was = false;
        for (int x = 0; x < image.width; ++x) {
            const uint8_t* p = image.at(x, y);
            const bool white = std::min({p[0], p[1], p[2]}) > 200;
            changes += white != was;
            was = white;
        }
        most = std::max(most, changes);
    }
    return most;
}

// Mean difference of B, G and R between two pictures of one size, over the columns [x0, x1).
double columnsDifference(const vxenc::Image& a, const vxenc::Image& b, int x0, int x1) {
    double sum = 0;
    size_t count = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = x0; x < x1; ++x)
            for (int c = 0; c < 3; ++c, ++count) sum += std::abs(int(a.at(x, y)[c]) - int(b.at(x, y)[c]));
    return count ? sum / double(count) : 0;
}

TEST(ProgramWindow, ShowsTheDesktopTakesAMouseStrokeAndEndsCleanlyWhenClosed) {
    START_X(x, 1280, 1024);
    WindowRound round(x, "640x540");
    auto opened = round.tablet->waitForLine("showing the desktop's screen in a window of ", 30);
    ASSERT_TRUE(opened) << round.tablet->out() << round.tablet->err();
    EXPECT_NE(opened->find("640x540 points at scale 1.00"), std::string::npos) << *opened;
    round.connect();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(round.desktop->waitForLine("the tablet's screen: 640x540 pixels", 60)) << round.desktop->out();

    round.desktop->signal(SIGUSR2);
    ASSERT_TRUE(round.desktop->waitForLine("stands still", 60));
    vxsim::PictureMatch shown = round.compareWithDesktop("window-mirror.png", false);
    EXPECT_TRUE(shown.matches(30, 0.9)) << shown.description();

    // The window's class is the one the desktop entry names, and it carries the program's icon.
    const std::string& id = *round.window;
    const std::string entry = readAll(std::string(VX_SOURCE_ROOT) + "/app/main/com.corvane.Vellumix.desktop");
    const size_t wmClass = entry.find("StartupWMClass=");
    ASSERT_NE(wmClass, std::string::npos);
    const std::string className = entry.substr(wmClass + 15, entry.find('\n', wmClass) - wmClass - 15);
    auto windowClass = vxx::runTool({"xprop", "-id", id, "WM_CLASS"}, x.display());
    ASSERT_TRUE(windowClass);
    EXPECT_NE(windowClass->find("WM_CLASS(STRING) = \"" + className + "\", \"" + className + "\""), std::string::npos)
        << *windowClass;
    // Its first two numbers: the width and height of the first picture.
    auto icon = vxx::runTool({"xprop", "-id", id, "-len", "8", "_NET_WM_ICON"}, x.display());
    ASSERT_TRUE(icon);
    EXPECT_NE(icon->find("_NET_WM_ICON(CARDINAL) = "), std::string::npos) << *icon;
    EXPECT_NE(icon->find_first_of("123456789"), std::string::npos) << *icon;
    // The window system is told the smallest size at which every screen still fits.
    auto hints = vxx::runTool({"xprop", "-id", id, "WM_NORMAL_HINTS"}, x.display());
    ASSERT_TRUE(hints);
    EXPECT_NE(hints->find("program specified minimum size: 640 by 540"), std::string::npos) << *hints;

    // A drag of the mouse, through the X server, is a finger on the window: one stroke.
    std::vector<PixelPoint> path;
    for (int i = 0; i <= 12; ++i) path.push_back({120.0 + 25 * i, 200.0 + 8 * i});
    ASSERT_TRUE(round.drag(path));
    std::string stats;
    for (int attempt = 0; attempt < 100 && keyValue(stats, "strokes") != "1"; ++attempt) {
        round.desktop->signal(SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stats = readAll(round.dir.path() + "/desktop-stats.txt");
    }
    EXPECT_EQ(keyValue(stats, "strokes"), "1") << stats;
    EXPECT_GE(std::stoi("0" + keyValue(stats, "records")), 3) << stats;
    // The stroke comes back in the video and shows in the window.
    shown = round.compareWithDesktop("window-stroke.png", true);
    EXPECT_TRUE(shown.matches(30, 0.9) && shown.strokePixels > 0) << shown.description();

    // The window manager's close button ends the program as SIGTERM does.
    ASSERT_TRUE(vxx::closeWindow(x.display(), id));
    EXPECT_EQ(round.tablet->waitForExit(60), vx::kExitOK) << round.tablet->err();
    EXPECT_EQ(keyValue(readAll(round.dir.path() + "/tablet-stats.txt"), "session"), "established");
    round.desktop->signal(SIGTERM);
    EXPECT_EQ(round.desktop->waitForExit(60), 0);
}

// The display going away (the session ends, the X server is stopped) while the desktop's picture
// is being drawn: the program says so in one line and ends with its status, the stats written, on
// whichever of its threads heard of it first, never aborting.
TEST(ProgramWindow, ADisplayThatGoesAwayEndsItWithOneLineAndItsStats) {
    for (int round_ = 0; round_ < 3; ++round_) {
        SCOPED_TRACE("round " + std::to_string(round_ + 1));
        START_X(x, 1280, 1024);
        WindowRound round(x, "640x540");
        round.connect();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(round.desktop->waitForLine("the tablet's screen: 640x540 pixels", 60)) << round.desktop->out();
        ASSERT_TRUE(round.tablet->waitForLine("mirroring the desktop's screen at", 60)) << round.tablet->out();

        x.stop();
        EXPECT_EQ(round.tablet->waitForExit(60), vx::kExitDisplayLost) << round.tablet->err();
        const std::string err = round.tablet->err();
        EXPECT_NE(err.find("vellumix: the display went away (The X11 connection broke"), std::string::npos) << err;
        EXPECT_EQ(err.find("terminate called"), std::string::npos) << err;
        const std::string stats = readAll(round.dir.path() + "/tablet-stats.txt");
        EXPECT_EQ(keyValue(stats, "session"), "established") << stats << err;
        EXPECT_NE(keyValue(stats, "frames"), "0") << stats;
        round.desktop->signal(SIGTERM);
        EXPECT_EQ(round.desktop->waitForExit(60), 0);
    }
}

TEST(ProgramWindow, AResizedWindowIsTheDesktopsNewScreen) {
    START_X(x, 1280, 1024);
    WindowRound round(x, "640x540");
    round.connect();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(round.desktop->waitForLine("the tablet's screen: 640x540 pixels", 60)) << round.desktop->out();

    ASSERT_TRUE(vxx::runTool({"xdotool", "windowsize", *round.window, "800", "560"}, x.display()));
    EXPECT_TRUE(round.tablet->waitForLine("the window is now 800x560 points at scale 1.00; the desktop was told", 60))
        << round.tablet->out();
    ASSERT_TRUE(round.desktop->waitForLine("the tablet's screen: 800x560 pixels", 60)) << round.desktop->out();
    // The picture follows at the new size.
    round.desktop->signal(SIGUSR2);
    ASSERT_TRUE(round.desktop->waitForLine("stands still", 60));
    vxsim::PictureMatch shown = round.compareWithDesktop("window-resized.png", false);
    EXPECT_TRUE(shown.sameSize && shown.matches(30, 0.9)) << shown.description();

    // Made smaller than its minimum (no window manager holds it to its hints), it grows back to the
    // minimum, and neither the program nor the desktop takes the smaller size.
    ASSERT_TRUE(vxx::runTool({"xdotool", "windowsize", *round.window, "400", "300"}, x.display()));
    EXPECT_TRUE(round.tablet->waitForLine("the window is now 640x540 points at scale 1.00; the desktop was told", 60))
        << round.tablet->out();
    EXPECT_TRUE(round.desktop->waitForLine("the tablet's screen: 640x540 pixels", 60)) << round.desktop->out();
    EXPECT_EQ(round.tablet->out().find("the window is now 400x300"), std::string::npos) << round.tablet->out();
    auto geometry = vxx::runTool({"xdotool", "getwindowgeometry", *round.window}, x.display());
    ASSERT_TRUE(geometry);
    EXPECT_NE(geometry->find("Geometry: 640x540"), std::string::npos) << *geometry;

    round.tablet->signal(SIGTERM);
    EXPECT_EQ(round.tablet->waitForExit(60), vx::kExitOK) << round.tablet->err();
    round.desktop->signal(SIGTERM);
    EXPECT_EQ(round.desktop->waitForExit(60), 0);
}

TEST(ProgramWindow, ShowsTheScreensOverTheDesktopAndRedrawsThemWhenTheyChange) {
    START_X(x, 1280, 1024);
    WindowRound round(x, "640x540");
    ASSERT_TRUE(round.tablet->waitForLine("showing the desktop's screen in a window of ", 30))
        << round.tablet->out() << round.tablet->err();
    ASSERT_TRUE(round.waitForWindow());
    const std::optional<std::string> id = round.window;

    // No desktop yet: the window shows the screens that look for one, not black.
    std::optional<vxenc::Image> shot;
    for (int attempt = 0; attempt < 100; ++attempt) {
        shot = vxx::screenshotWindow(x.display(), *id);
        if (shot && litShare(*shot) > 0.1) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(shot);
    vxsim::writePNG(*shot, std::string(VX_TEST_OUTPUT_DIR) + "/window-no-desktop.png");
    EXPECT_GT(litShare(*shot), 0.1) << "the window is black without a desktop";
    // Their texts are letters a person reads, not bars.
    for (int attempt = 0; attempt < 150; ++attempt) {
        shot = vxx::screenshotWindow(x.display(), *id);
        if (shot && mostChangesAlongARow(*shot) >= 16) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(shot);
    vxsim::writePNG(*shot, std::string(VX_TEST_OUTPUT_DIR) + "/window-no-desktop-text.png");
    EXPECT_GE(mostChangesAlongARow(*shot), 16) << "no text in letters in the window";

    // Connected: the desktop's picture, and the sidebar over it once the desktop's preferences
    // show it; hidden again, the picture is the desktop's alone.
    round.connect({"--preferences"});
    if (HasFatalFailure()) return;
    round.desktop->signal(SIGUSR2);
    ASSERT_TRUE(round.desktop->waitForLine("stands still", 60));
    vxsim::PictureMatch shown = round.compareWithDesktop("window-workspace.png", false);
    EXPECT_TRUE(shown.matches(30, 0.9)) << shown.description();

    // While only the desktop's picture moves, the views over it are not drawn again.
    auto tabletStats = [&round, snapshots = size_t(0)]() mutable {
        round.tablet->signal(SIGUSR1);
        EXPECT_TRUE(round.tablet->waitForLineCount("snapshot written", ++snapshots, 60));
        // The figures are as of the snapshot just announced, never the one before.
        std::string stats = readAll(round.dir.path() + "/tablet-stats.txt");
        const std::string out = round.tablet->out();
        const std::string said = "snapshot written to ";
        const size_t at = out.rfind(said);
        EXPECT_NE(at, std::string::npos);
        if (at != std::string::npos) {
            EXPECT_EQ(keyValue(stats, "snapshot"), out.substr(at + said.size(), out.find('\n', at) - at - said.size()));
        }
        return stats;
    };
    round.desktop->signal(SIGUSR2);
    ASSERT_TRUE(round.desktop->waitForLine("the picture moves again", 60));
    const std::string before = tabletStats();
    const std::string framesBefore = keyValue(readAll(round.dir.path() + "/desktop-stats.txt"), "frames");
    for (int attempt = 0; attempt < 100; ++attempt) {
        round.shotAndFrame();
        const std::string frames = keyValue(readAll(round.dir.path() + "/desktop-stats.txt"), "frames");
        if (std::stoll("0" + frames) >= std::stoll("0" + framesBefore) + 10) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const std::string after = tabletStats();
    EXPECT_GT(std::stoll("0" + keyValue(after, "window_frames")), std::stoll("0" + keyValue(before, "window_frames")))
        << after;
    EXPECT_EQ(keyValue(after, "window_overlay_pictures"), keyValue(before, "window_overlay_pictures")) << after;
    EXPECT_NE(keyValue(after, "window_overlay_pictures"), "") << after;
    // What the tablet draws over the picture is the ring, at the left edge halfway down.
    int ring[4] = {-1, -1, -1, -1};
    EXPECT_EQ(std::sscanf(keyValue(after, "window_overlay_bounds").c_str(), "%d,%d,%d,%d", &ring[0], &ring[1], &ring[2],
                          &ring[3]),
              4)
        << after;
    EXPECT_LT(ring[0], 40);
    EXPECT_GT(ring[2], 60);
    EXPECT_LT(ring[0] + ring[2], 120);
    EXPECT_NEAR(ring[1] + ring[3] / 2, 270, 20);
    round.desktop->signal(SIGUSR2);
    ASSERT_TRUE(round.desktop->waitForLineCount("stands still", 2, 60));

    round.desktop->signal(SIGHUP);
    ASSERT_TRUE(round.desktop->waitForLine("the tablet's sidebar shows", 60)) << round.desktop->out();
    // The sidebar lies along one edge; the middle stays the desktop's.
    double edge = 0, middle = 0;
    for (int attempt = 0; attempt < 50; ++attempt) {
        auto pair = round.shotAndFrame();
        if (!pair) continue;
        auto [window, frame] = *pair;
        const vxenc::Image seen = window;
        leaveOutRing(window, frame);
        edge = std::max(columnsDifference(window, frame, 0, 24), columnsDifference(window, frame, 616, 640));
        middle = columnsDifference(window, frame, 200, 440);
        if (edge > 20 && middle < 8) {
            vxsim::writePNG(seen, std::string(VX_TEST_OUTPUT_DIR) + "/window-sidebar.png");
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_GT(edge, 20) << "no sidebar over the desktop's picture";
    EXPECT_LT(middle, 8);

    round.desktop->signal(SIGHUP);
    ASSERT_TRUE(round.desktop->waitForLine("the tablet's sidebar is hidden", 60)) << round.desktop->out();
    shown = round.compareWithDesktop("window-sidebar-hidden.png", false);
    EXPECT_TRUE(shown.matches(30, 0.9)) << shown.description();
    auto pair = round.shotAndFrame();
    ASSERT_TRUE(pair);
    leaveOutRing(pair->first, pair->second);
    EXPECT_LT(std::max(columnsDifference(pair->first, pair->second, 0, 24),
                       columnsDifference(pair->first, pair->second, 616, 640)),
              8)
        << "the sidebar stays in the window";

    round.tablet->signal(SIGTERM);
    EXPECT_EQ(round.tablet->waitForExit(60), vx::kExitOK) << round.tablet->err();
    round.desktop->signal(SIGTERM);
    EXPECT_EQ(round.desktop->waitForExit(60), 0);
}

// Along row y between x0 and x1: the first and last pixel that differ from the row's pixel at x0
// (its background); nullopt when none does.
std::optional<std::pair<int, int>> inkAlongRow(const vxenc::Image& image, int y, int x0, int x1) {
    const uint8_t* bg = image.at(x0, y);
    std::optional<std::pair<int, int>> ink;
    for (int x = x0; x < x1; ++x) {
        const uint8_t* p = image.at(x, y);
        if (std::abs(p[0] - bg[0]) + std::abs(p[1] - bg[1]) + std::abs(p[2] - bg[2]) <= 30) continue;
        if (!ink) ink = std::make_pair(x, x);
        ink->second = x;
    }
    return ink;
}

// The discovery screen's "Need Help?" pill, pressed, grows to fit the address that replaces its
// title, and the window shows it grown: the animation's end, kept in the pill's layer, is drawn.
TEST(ProgramWindow, TheHelpPillGrowsToFitTheAddressInTheWindow) {
    START_X(x, 1280, 1024);
    WindowRound round(x, "1024x768");
    // Once a desktop was connected, the tablet comes back to the discovery screen when it goes.
    round.connect();
    if (HasFatalFailure()) return;
    round.desktop->signal(SIGUSR2);
    ASSERT_TRUE(round.desktop->waitForLine("stands still", 60));
    vxsim::PictureMatch shown = round.compareWithDesktop("window-before-help.png", false);
    ASSERT_TRUE(shown.matches(30, 0.9)) << shown.description();
    round.desktop->signal(SIGTERM);
    EXPECT_EQ(round.desktop->waitForExit(60), 0);
    // The pill at the bottom middle: its lowest rows hold no text.
    const std::string& id = *round.window;
    std::optional<vxenc::Image> shot;
    int bottom = -1;
    // The screen fades in: the pill is measured once it stands still.
    std::optional<std::pair<int, int>> before, last;
    int steady = 0;
    for (int attempt = 0; attempt < 100 && !before; ++attempt) {
        shot = vxx::screenshotWindow(x.display(), id);
        std::optional<std::pair<int, int>> now;
        int lowest = -1;
        if (shot && shot->width == 1024 && shot->height == 768) {
            for (int y = 767; y > 600 && lowest < 0; --y)
                if (inkAlongRow(*shot, y, 300, 724)) lowest = y;
            // The red of the discovery screen around it.
            const uint8_t* red = shot->at(300, lowest > 0 ? lowest : 0);
            if (lowest > 0 && red[2] > 200 && red[1] < 60) now = inkAlongRow(*shot, lowest - 4, 300, 724);
        }
        // The same three times over a second and a half.
        steady = now && last && *now == *last && lowest == bottom ? steady + 1 : 0;
        if (steady >= 2) before = now;
        last = now;
        bottom = lowest;
        if (!before) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    if (shot) vxsim::writePNG(*shot, std::string(VX_TEST_OUTPUT_DIR) + "/window-help-pill.png");
    ASSERT_TRUE(before) << "no discovery screen with its help pill";
    // A press the screen let pass while it still settled is made again; the title changes at the
    // first press it takes.
    std::optional<std::pair<int, int>> after;
    for (int press = 0; press < 3 && !(after && after->second >= before->second + 30); ++press) {
        ASSERT_TRUE(round.clickAt((before->first + before->second) / 2, bottom - 14));
        if (HasFatalFailure()) return;
        // Grown, and standing still: the pill's animation has ended.
        std::optional<std::pair<int, int>> previous;
        for (int attempt = 0; attempt < 50; ++attempt) {
            shot = vxx::screenshotWindow(x.display(), id);
            previous = after;
            if (shot && shot->width == 1024) after = inkAlongRow(*shot, bottom - 4, 300, 724);
            if (after && after->second >= before->second + 30 && after == previous) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
    ASSERT_TRUE(shot);
    vxsim::writePNG(*shot, std::string(VX_TEST_OUTPUT_DIR) + "/window-help-pill-grown.png");
    ASSERT_TRUE(after);
    // Its constraints hold its middle: it grows to both sides, not from its left edge.
    EXPECT_NEAR(after->first + after->second, before->first + before->second, 3) << "the pill keeps its middle";
    EXPECT_LT(after->first, before->first) << "the pill grows to the left as well";
    EXPECT_GE(after->second, before->second + 30) << "the pill keeps its size under the longer text";

    round.tablet->signal(SIGTERM);
    EXPECT_EQ(round.tablet->waitForExit(60), vx::kExitOK) << round.tablet->err();
}

TEST(ProgramWindow, WithoutADisplayTheProgramIsHeadlessAndWindowIsRefused) {
    TempFolder dir;
    {
        ChildProcess tablet(kTablet, {"--window", "--cable-port", "0", "--no-wifi", "--data-dir", dir.path() + "/a"},
                            dir.path(), "window");
        EXPECT_EQ(tablet.waitForExit(30), vx::kExitCannotStart);
        EXPECT_NE(tablet.err().find("vellumix: cannot open a window: no display"), std::string::npos) << tablet.err();
        EXPECT_EQ(tablet.err().find("qt.qpa"), std::string::npos) << "Qt's own lines stay in the log";
    }
    {
        // Where a display is, the default is a window: a screen smaller than the edition's
        // smallest window is refused as --window refuses it.
        START_X(x, 1280, 1024);
        ChildProcess tablet(kTablet,
                            {"--cable-port", "0", "--no-wifi", "--screen", "640x480", "--data-dir", dir.path() + "/c"},
                            dir.path(), "small", x.display());
        EXPECT_EQ(tablet.waitForExit(30), vx::kExitUsage);
        const std::string said = tablet.err();
        EXPECT_NE(said.find("vellumix: screen too small for a window: at least 640x540 points"), std::string::npos)
            << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    }
    // A display that does not answer: the default goes on without a window.
    ChildProcess tablet(kTablet, {"--cable-port", "0", "--no-wifi", "--data-dir", dir.path() + "/b"}, dir.path(),
                        "automatic", ":97");
    auto line = tablet.waitForLine("no window (no window system answered (DISPLAY=:97)); drawing off screen", 30);
    EXPECT_TRUE(line) << tablet.out() << tablet.err();
    EXPECT_TRUE(tablet.waitForLine("listening for the desktop on the cable port", 30)) << tablet.out();
    tablet.signal(SIGTERM);
    EXPECT_EQ(tablet.waitForExit(60), vx::kExitOK);
}

}  // namespace
}  // namespace app_test
