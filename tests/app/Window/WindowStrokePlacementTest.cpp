// Strokes land under the pointer: a mouse drag through the X server along a known path over the
// vellumix program's window draws, on the connected desktop, a stroke whose pixels lie along the
// same path in the desktop's frame (the window's pixels are the desktop's), at window sizes a person
// uses, after the window was made larger while connected (touches beyond the size it started with
// reach the desktop too), full screen on a 1920 x 1080 screen at scales 1 and 2, and in a window
// whose scale --scale sets (the desktop told the window's pixels); made portrait while connected, the
// window shows the desktop's picture over all of it. Either way the window shows its
// frames (copied from memory where GL draws in software, or drawn with GL), the stroke shows in the
// window where the desktop drew it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "DesktopSim/DesktopPicture.h"
#include "WindowSizes.h"
#include "WindowStrokes.h"

namespace app_test {
namespace {

using WindowStrokePlacement = SizedWindowTest;

TEST_P(WindowStrokePlacement, MouseStrokesLandUnderThePointer) {
    const WindowCase& c = GetParam();
    START_X(x, c.screenWidth, c.screenHeight);
    start(x, {"--still"});
    if (HasFatalFailure()) return;
    WindowRound& round = *this->round;

    // Strokes in four directions across the window, kept off the ring (left edge, halfway down)
    // and the zoom bar (top middle), the last reaching into the lower right corner, far beyond the
    // window's start size when it was made larger. Each is one straight drag: however the window
    // system merges the pointer's motion, every point the program hears lies on it.
    auto at = [&](double fx, double fy) { return PixelPoint{std::round(width * fx), std::round(height * fy)}; };
    const Strokes strokes = {
        {at(0.30, 0.30), at(0.55, 0.55)},
        {at(0.70, 0.25), at(0.45, 0.45)},
        {at(0.35, 0.75), at(0.65, 0.62)},
        {at(0.60, 0.70), at(0.92, 0.90)},
    };
    for (size_t i = 0; i < strokes.size(); ++i) {
        ASSERT_TRUE(round.drag(strokes[i]));
        // The next stroke once the desktop has this one.
        ASSERT_TRUE(round.desktopHasStrokes(i + 1)) << "stroke " << i << " did not reach the desktop";
    }

    // The desktop draws what it received into its next frame: within two pixels of the paths, no
    // stroke pixel farther off them and no end of one farther from a stroke pixel.
    const auto [pair, m] = waitForLanding(round, strokes);
    ASSERT_TRUE(pair);
    const vxenc::Image& frame = pair->second;
    EXPECT_EQ(frame.width, width);
    EXPECT_EQ(frame.height, height);
    writeWithPaths(frame, strokes, std::string("window-strokes-") + c.name + ".png");
    vxsim::writePNG(pair->first, std::string(VX_TEST_OUTPUT_DIR) + "/window-strokes-" + c.name + "-window.png");
    ASSERT_FALSE(m.strokePixels.empty()) << "no stroke on the desktop";
    RecordProperty("farthest_stroke_pixel_px", std::to_string(m.farthest));
    RecordProperty("farthest_path_end_px", std::to_string(m.worstPoint));
    EXPECT_LE(m.farthest, 2.0) << "a stroke pixel lies off the pointer's path";
    EXPECT_LE(m.worstPoint, 2.0) << "an end of the pointer's path has no stroke under it";

    stop();
}

// Shown, the sidebar is as tall as the window, and its controls down to the lowest row take a tap:
// the modifier-key button there shows the pad beside the sidebar.
TEST_P(WindowStrokePlacement, TheSidebarFillsTheWindowsHeightAndItsLowerButtonsTakeATap) {
    const WindowCase& c = GetParam();
    START_X(x, c.screenWidth, c.screenHeight);
    start(x, {"--still", "--preferences"});
    if (HasFatalFailure()) return;
    round->desktop->signal(SIGHUP);
    ASSERT_TRUE(round->desktop->waitForLine("the tablet's sidebar shows", 60)) << round->desktop->out();

    // The panel covers the left edge of the desktop's picture from top to bottom.
    const int panel = 112 * c.scale;
    auto differs = [](const uint8_t* a, const uint8_t* b) {
        return std::abs(int(a[0]) - int(b[0])) + std::abs(int(a[1]) - int(b[1])) + std::abs(int(a[2]) - int(b[2])) > 60;
    };
    auto coveredRows = [&](const vxenc::Image& shot, const vxenc::Image& frame) {
        int rows = 0;
        for (int y = 0; y < shot.height; ++y) {
            int changed = 0;
            for (int px = 2; px < panel - 2; ++px) changed += differs(shot.at(px, y), frame.at(px, y));
            rows += changed > 0;
        }
        return rows;
    };
    std::optional<std::pair<vxenc::Image, vxenc::Image>> before;
    int rows = 0;
    for (int attempt = 0; attempt < 50 && rows < height * 97 / 100; ++attempt) {
        before = round->shotAndFrame();
        if (before) rows = coveredRows(before->first, before->second);
    }
    ASSERT_TRUE(before);
    vxsim::writePNG(before->first, std::string(VX_TEST_OUTPUT_DIR) + "/window-sidebar-" + c.name + ".png");
    // (Where the panel and the picture beneath are both light a row may look alike.)
    EXPECT_GE(rows, height * 97 / 100) << "rows of the window's height the sidebar covers";

    // Every control the sidebar holds lies within the window, as the program itself places them.
    const auto views = round->views();
    size_t controls = 0;
    for (const ViewLine& v : views) {
        const bool control = v.className.find("Button") != std::string::npos ||
                             v.className.find("Switch") != std::string::npos;
        if (v.className.find("TBSidebar") == std::string::npos || !control || !v.touchable) continue;
        ++controls;
        EXPECT_TRUE(v.x >= 0 && v.y >= 0 && v.x + v.width <= width && v.y + v.height <= height)
            << v.className << " \"" << v.text << "\" at " << v.x << "," << v.y << " " << v.width << "x" << v.height;
    }
    EXPECT_GE(controls, 12u) << "controls in the sidebar's description:\n"
                             << readAll(round->dir.path() + "/tablet-views.txt");

    // The modifier-key button, at the left of the lowest row but one: 626 points down at the full
    // height, 458 at the compact one, closing up in between.
    const double points = double(height) / c.scale;
    const double t = std::clamp((768 - points) / (768 - 540), 0.0, 1.0);
    const double side = 52 + (38 - 52) * t;
    const double buttonX = 4 + side / 2, buttonY = 626 + (458 - 626) * t + side / 2;
    ASSERT_TRUE(round->clickAt(int(buttonX * c.scale), int(buttonY * c.scale)));
    // The pad comes up at the bottom beside the sidebar.
    size_t changed = 0;
    std::optional<std::pair<vxenc::Image, vxenc::Image>> after;
    for (int attempt = 0; attempt < 50 && changed < 1000; ++attempt) {
        after = round->shotAndFrame();
        if (!after || after->first.width != before->first.width || after->first.height != before->first.height) continue;
        changed = 0;
        for (int y = height / 2; y < height; ++y)
            for (int px = panel + 4; px < width; ++px) changed += differs(after->first.at(px, y), before->first.at(px, y));
    }
    ASSERT_TRUE(after);
    vxsim::writePNG(after->first, std::string(VX_TEST_OUTPUT_DIR) + "/window-sidebar-" + c.name + "-keys.png");
    EXPECT_GE(changed, 1000u) << "the modifier-key button took no tap";
    stop();
}

INSTANTIATE_TEST_SUITE_P(Sizes, WindowStrokePlacement,
                         ::testing::Values(kWindow1024, kWindow1280, kWindowResized, kFullScreen1, kFullScreen2,
                                           kWindowScaleOption),
                         windowCaseName<>);

// A window made portrait while the desktop is linked: the desktop is told the new screen, its
// picture fills the whole window (not the landscape share of it), and a stroke lands on the desktop
// under the pointer and shows in the window where the pointer drew it. In both editions, and after a
// landscape resize first.
struct PortraitCase {
    const char* name;
    std::string size;                           // the window's size to start with, points
    std::vector<std::string> options;           // the tablet's own
    std::vector<std::pair<int, int>> resizes;   // pixels, in turn, the last one portrait
};
void PrintTo(const PortraitCase& c, std::ostream* os) { *os << c.name; }

class WindowPortrait : public ::testing::TestWithParam<PortraitCase> {};

TEST_P(WindowPortrait, ThePictureFillsTheWindowAndStrokesShowUnderThePointer) {
    const PortraitCase& c = GetParam();
    START_X(x, 1280, 1024);
    WindowRound round(x, c.size, c.options);
    round.connect({"--still"});
    if (HasFatalFailure()) return;
    int width = 0, height = 0;
    for (const auto& [w, h] : c.resizes) {
        ASSERT_TRUE(round.resize(w, h));
        width = w;
        height = h;
        ASSERT_TRUE(round.desktop->waitForLine(
            "the tablet's screen: " + std::to_string(w) + "x" + std::to_string(h) + " pixels", 60))
            << round.desktop->out();
    }
    // The window against the desktop's frame of the same moment until they agree, the left strip (the
    // ring, wherever the resizes left it) and the top one (the phone's menu) left out.
    auto compare = [&](const std::string& what, bool withStroke) {
        vxsim::PictureMatch match;
        std::optional<vxenc::Image> shown;
        for (int attempt = 0; attempt < 30 && !(match.matches(30, 0.9) && (!withStroke || match.strokePixels > 0));
             ++attempt) {
            auto pictures = round.shotAndFrame();
            if (!pictures) continue;
            auto& [shot, frame] = *pictures;
            shown = shot;
            for (int y = 0; y < height; ++y)
                for (int px = 0; px < width; ++px)
                    if (px < width / 5 || y < height / 12) std::copy_n(frame.at(px, y), 4, shot.at(px, y));
            match = vxsim::comparePictures(shot, frame);
        }
        if (shown) vxsim::writePNG(*shown, std::string(VX_TEST_OUTPUT_DIR) + "/window-portrait-" + c.name + what + ".png");
        return match;
    };
    const vxsim::PictureMatch filled = compare("", false);
    ASSERT_TRUE(filled.matches(30, 0.9)) << filled.description();

    auto at = [&](double fx, double fy) { return PixelPoint{std::round(width * fx), std::round(height * fy)}; };
    const Strokes strokes = {{at(0.30, 0.25), at(0.85, 0.80)}};
    ASSERT_TRUE(round.drag(strokes[0]));
    ASSERT_TRUE(round.desktopHasStrokes(1));
    const auto [pair, m] = waitForLanding(round, strokes);
    ASSERT_TRUE(pair);
    writeWithPaths(pair->second, strokes, std::string("window-portrait-") + c.name + "-desktop.png");
    EXPECT_TRUE(m.landed()) << "farthest stroke pixel " << m.farthest << " px, path end " << m.worstPoint << " px";
    const vxsim::PictureMatch stroked = compare("-stroke", true);
    EXPECT_TRUE(stroked.matches(30, 0.9) && stroked.strokePixels > 0) << stroked.description();

    round.endBoth();
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, WindowPortrait,
    ::testing::Values(PortraitCase{"tablet", "1024x768", {}, {{687, 924}}},
                      PortraitCase{"tablet-after-landscape", "640x540", {}, {{1100, 820}, {700, 900}}},
                      PortraitCase{"phone", "640x480", {"--edition=mini"}, {{658, 928}}}),
    windowCaseName<PortraitCase>);

using WindowPresenters = SizedWindowTest;

// The tablet says how its window shows frames: from memory exactly where GL draws in software (this
// X server's llvmpipe), unless VX_PRESENTER forces a way. A stroke drawn through the window lands
// under the pointer on the desktop, and the window shows it where the desktop drew it.
TEST_P(WindowPresenters, StrokesLandUnderThePointerAndShowInTheWindow) {
    const WindowCase& c = GetParam();
    START_X(x, c.screenWidth, c.screenHeight);
    start(x, {"--still"});
    if (HasFatalFailure()) return;
    WindowRound& round = *this->round;
    const auto said = round.tablet->waitForLine("showing the desktop's screen in a window of", 60);
    ASSERT_TRUE(said) << round.tablet->out();
    const bool software =
        said->find("(GL is llvmpipe") != std::string::npos || said->find("(GL is softpipe") != std::string::npos;
    const bool fromMemory = said->find("its frames copied from memory") != std::string::npos;
    if (c.presenter)
        EXPECT_EQ(fromMemory, std::string(c.presenter) == "memory") << *said;
    else
        EXPECT_EQ(fromMemory, software) << *said;

    auto at = [&](double fx, double fy) { return PixelPoint{std::round(width * fx), std::round(height * fy)}; };
    const Strokes strokes = {{at(0.30, 0.30), at(0.60, 0.65)}};
    ASSERT_TRUE(round.drag(strokes[0]));
    ASSERT_TRUE(round.desktopHasStrokes(1));

    // The window's pixels where the desktop's frame has the stroke's (the codec may shade them a little).
    const auto& stroke = vxsim::DesktopPicture::kStroke;
    auto shownInWindow = [&](const vxenc::Image& shot, const Placement& m) {
        size_t near = 0;
        for (const PixelPoint& p : m.strokePixels) {
            const uint8_t* q = shot.at(int(p.x), int(p.y));
            near += std::abs(q[0] - stroke[0]) <= 40 && std::abs(q[1] - stroke[1]) <= 40 && std::abs(q[2] - stroke[2]) <= 40;
        }
        return m.strokePixels.empty() ? 0.0 : double(near) / double(m.strokePixels.size());
    };
    std::optional<std::pair<vxenc::Image, vxenc::Image>> pictures;
    Placement m;
    double shown = 0;
    for (int attempt = 0; attempt < 100 && !(m.landed() && shown > 0.95); ++attempt) {
        auto next = round.shotAndFrame();
        if (!next) continue;
        pictures = std::move(next);
        m = measure(pictures->second, strokes);
        shown = shownInWindow(pictures->first, m);
    }
    ASSERT_TRUE(pictures);
    writeWithPaths(pictures->first, strokes, std::string("window-presenter-") + c.name + ".png");
    EXPECT_TRUE(m.landed()) << "farthest stroke pixel " << m.farthest << " px, path end " << m.worstPoint << " px";
    EXPECT_GT(shown, 0.95) << "the window does not show the stroke where the desktop drew it";
    stop();
}

inline const WindowCase kWindow1024GL{"1024x768-gl", 1280, 1024, "1024x768", false, 1, 0, 0, false, "gl"};
INSTANTIATE_TEST_SUITE_P(Presenters, WindowPresenters, ::testing::Values(kWindow1024, kWindow1024GL), windowCaseName<>);

}  // namespace
}  // namespace app_test
