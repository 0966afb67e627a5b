// The phone edition's move and zoom in the vellumix program's window, through the X server, beside
// the vellumix-desktop-sim program, at the window sizes a person uses and full screen: the menu's
// selection button shows the desktop's picture inside the selection frame and the veil's dimmed
// picture around it (no checkerboard, no full-sized tiles outside the frame while the desktop
// changes); after a drag of the picture and after the 100% button the picture inside the frame is
// the desktop's again, not the black of the frozen canvas; and back in draw mode the window is the
// desktop's frame. Each step's picture is written for a person to look at.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "ProgramOptions.h"
#include "WindowRound.h"

namespace app_test {
namespace {

// A rectangle of pixels, [x0, x1) x [y0, y1).
struct Box {
    int x0, y0, x1, y1;
};

// Mean of |shown - k * frame| over B, G and R of the pixels in the box.
double meanDifference(const vxenc::Image& shown, const vxenc::Image& frame, double k, Box b) {
    double sum = 0;
    size_t count = 0;
    for (int y = b.y0; y < b.y1; ++y)
        for (int x = b.x0; x < b.x1; ++x)
            for (int c = 0; c < 3; ++c, ++count) sum += std::abs(double(shown.at(x, y)[c]) - k * frame.at(x, y)[c]);
    return count ? sum / double(count) : 1e9;
}

// The largest of B, G and R over the box.
int brightest(const vxenc::Image& shown, Box b) {
    int most = 0;
    for (int y = b.y0; y < b.y1; ++y)
        for (int x = b.x0; x < b.x1; ++x) most = std::max({most, int(shown.at(x, y)[0]), int(shown.at(x, y)[1]),
                                                             int(shown.at(x, y)[2])});
    return most;
}

// Relative luminance of a pixel (B, G, R) from 0 to 1.
double luminance(const uint8_t* p) {
    auto linear = [](uint8_t v) {
        const double c = v / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(p[2]) + 0.7152 * linear(p[1]) + 0.0722 * linear(p[0]);
}

// The contrast between the box's middle pixel in its top row (the key's ground, above its text)
// and the pixel of the box that differs from it most (the text's ink where it is fullest).
double inkContrast(const vxenc::Image& image, Box b) {
    const double ground = luminance(image.at((b.x0 + b.x1) / 2, b.y0));
    double most = 1;
    for (int y = b.y0; y < b.y1; ++y)
        for (int x = b.x0; x < b.x1; ++x) {
            const double l = luminance(image.at(x, y));
            most = std::max(most, (std::max(l, ground) + 0.05) / (std::min(l, ground) + 0.05));
        }
    return most;
}

struct Case {
    const char* name;
    int screenWidth, screenHeight;  // the X server's screen, pixels
    std::string size;               // the window's size, points (scale 1)
    bool fullScreen;
    int width, height;              // the window's size, pixels
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class WindowPhoneMoveAndZoom : public ::testing::TestWithParam<Case> {
protected:
    std::string picture(const std::string& what) const {
        return std::string(VX_TEST_OUTPUT_DIR) + "/window-phone-" + what + "-" + GetParam().name + ".png";
    }
};

// The veil around the selection frame lets this much of the picture through (the factory default).
constexpr double kVeilShows = 1 - 0.7;

TEST_P(WindowPhoneMoveAndZoom, ShowsThePictureInTheFrameAndTheDesktopsPictureAfterEachChange) {
    const Case& c = GetParam();
    START_X(x, c.screenWidth, c.screenHeight);
    std::vector<std::string> options{"--edition", "mini"};
    if (c.fullScreen) options.push_back("--fullscreen");
    WindowRound round(x, c.size, options);
    round.connect();
    if (HasFatalFailure()) return;
    const int W = c.width, H = c.height;
    ASSERT_TRUE(round.desktop->waitForLine(
        "the tablet's screen: " + std::to_string(W) + "x" + std::to_string(H) + " pixels", 15))
        << round.desktop->out();
    round.desktop->signal(SIGUSR2);
    ASSERT_TRUE(round.desktop->waitForLine("stands still", 10));
    // In draw mode the window is the desktop's frame, the menu at the top right left out.
    auto showsDesktop = [&](const std::string& name) {
        vxsim::PictureMatch match;
        for (int attempt = 0; attempt < 50; ++attempt) {
            auto pair = round.shotAndFrame();
            if (!pair) continue;
            vxenc::Image compared = pair->first;
            for (int y = 0; y < std::min(H, 64); ++y)
                for (int px = std::max(0, W - 170); px < W; ++px) std::copy_n(pair->second.at(px, y), 4, compared.at(px, y));
            match = vxsim::comparePictures(compared, pair->second);
            const bool agree = match.matches(30, 0.9);
            if (agree || attempt == 49) vxsim::writePNG(pair->first, picture(name));
            if (agree) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return match;
    };
    vxsim::PictureMatch shown = showsDesktop("draw");
    ASSERT_TRUE(shown.matches(30, 0.9)) << shown.description();
    const std::string& id = *round.window;
    auto click = [&](int px, int py) {
        return vxx::runTool({"xdotool", "mousemove", "--window", id, std::to_string(px), std::to_string(py), "click",
                             "1"},
                            x.display())
            .has_value();
    };
    // How many changes of the shown part the desktop has heard of (entering, moves, 100%, leaving).
    auto selections = [&round] {
        round.shotAndFrame();
        return std::stoi("0" + keyValue(readAll(round.dir.path() + "/desktop-stats.txt"), "selections"));
    };

    // The selection frame: 0.66 of the window each way about its middle, rounded up; the veil's
    // bands left and right of it, clear of its border.
    const double k = 0.66;
    const int sx = int(std::ceil((W - W * k) / 2)), sy = int(std::ceil((H - H * k) / 2));
    const int sw = int(std::ceil(W * k)), sh = int(std::ceil(H * k));
    const Box inside{sx + 3, sy + 3, sx + sw - 3, sy + sh - 3};
    const std::vector<Box> veil{{0, sy + 3, sx - 3, sy + sh - 3}, {sx + sw + 3, sy + 3, W, sy + sh - 3}};
    // Whether the window shows the desktop's frame inside the selection and the frame dimmed by
    // the veil beside it; the picture is written when `name` is given.
    auto showsFramed = [&](const std::string& name, const std::string& why) {
        double in = 1e9, out = 1e9;
        for (int attempt = 0; attempt < 50; ++attempt) {
            auto pair = round.shotAndFrame();
            if (!pair) continue;
            in = meanDifference(pair->first, pair->second, 1, inside);
            out = 0;
            for (const Box& b : veil) out = std::max(out, meanDifference(pair->first, pair->second, kVeilShows, b));
            const bool good = in < 6 && out < 6;
            if ((good || attempt == 49) && !name.empty()) vxsim::writePNG(pair->first, picture(name));
            if (good) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        ADD_FAILURE() << why << ": inside the frame the window is " << in << " from the desktop's frame, beside it "
                      << out << " from the frame under the veil";
    };

    // The menu's selection button, at the top right: move and zoom.
    ASSERT_TRUE(click(W - 78, 24));
    showsFramed("move-and-zoom", "move and zoom");
    EXPECT_EQ(selections(), 1);

    // While the desktop's picture changes, what changes shows inside the frame, never full sized
    // beside it: there the veil darkens the desktop's dark surround alone.
    round.desktop->signal(SIGUSR2);
    ASSERT_TRUE(round.desktop->waitForLine("the picture moves again", 10));
    int lightest = 0;
    for (int shot = 0; shot < 8; ++shot) {
        auto pair = round.shotAndFrame();
        if (!pair) continue;
        for (const Box& b : veil) lightest = std::max(lightest, brightest(pair->first, b));
        if (shot == 7) vxsim::writePNG(pair->first, picture("move-and-zoom-moving"));
    }
    EXPECT_LT(lightest, 40) << "the picture drew beside the selection frame";
    round.desktop->signal(SIGUSR2);
    ASSERT_TRUE(round.desktop->waitForLineCount("stands still", 2, 10));

    // A drag of the picture: the desktop hears the move end, and the picture in the frame is its
    // own again, not the frozen canvas's black.
    const int cx = sx + sw / 2, cy = sy + sh / 2;
    ASSERT_TRUE(vxx::runTool({"xdotool", "mousemove", "--window", id, std::to_string(cx), std::to_string(cy),
                              "mousedown", "1"},
                             x.display()));
    for (int i = 1; i <= 10; ++i)
        ASSERT_TRUE(vxx::runTool({"xdotool", "mousemove", "--window", id, std::to_string(cx + 10 * i),
                                  std::to_string(cy + 5 * i)},
                                 x.display()));
    ASSERT_TRUE(vxx::runTool({"xdotool", "mouseup", "1"}, x.display()));
    int heard = 0;
    for (int attempt = 0; attempt < 100 && heard < 2; ++attempt) heard = selections();
    EXPECT_EQ(heard, 2) << "the desktop did not hear the move end";
    showsFramed("move-and-zoom-moved", "after a move");

    // 100%, at the top right: the same.
    ASSERT_TRUE(click(W - 56, 30));
    for (int attempt = 0; attempt < 100 && heard < 3; ++attempt) heard = selections();
    EXPECT_EQ(heard, 3) << "the desktop did not hear 100%";
    showsFramed("move-and-zoom-100", "after 100%");

    // Back, at the top left: draw mode shows the desktop's frame on the whole window.
    ASSERT_TRUE(click(56, 30));
    for (int attempt = 0; attempt < 100 && heard < 4; ++attempt) heard = selections();
    EXPECT_EQ(heard, 4) << "the desktop did not hear the end of move and zoom";
    shown = showsDesktop("after-move-and-zoom");
    EXPECT_TRUE(shown.matches(30, 0.9)) << shown.description();

    // The menu's modifier-keys button, at the top right: the pad at the bottom left, its keys'
    // titles at 3:1 or more on their keys (control, option with alt, and space).
    ASSERT_TRUE(click(W - 30, 24));
    const std::vector<Box> keys{{9, H - 59, 51, H - 9}, {63, H - 59, 105, H - 9}, {171, H - 59, 261, H - 9}};
    double faintest = 0;
    for (int attempt = 0; attempt < 50; ++attempt) {
        auto pair = round.shotAndFrame();
        if (!pair) continue;
        faintest = 1e9;
        for (const Box& b : keys) faintest = std::min(faintest, inkContrast(pair->first, b));
        if (faintest >= 3 || attempt == 49) {
            vxsim::writePNG(pair->first, picture("keys"));
            if (faintest >= 3) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_GE(faintest, 3.0) << "a modifier key's title reads too faintly";

    round.tablet->signal(SIGTERM);
    EXPECT_EQ(round.tablet->waitForExit(20), vx::kExitOK) << round.tablet->err();
    round.desktop->signal(SIGTERM);
    EXPECT_EQ(round.desktop->waitForExit(15), 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, WindowPhoneMoveAndZoom,
                         ::testing::Values(Case{"1024x768", 1280, 1024, "1024x768", false, 1024, 768},
                                           Case{"1280x720", 1600, 900, "1280x720", false, 1280, 720},
                                           Case{"1920x1080", 1920, 1080, "1024x768", true, 1920, 1080}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

}  // namespace
}  // namespace app_test
