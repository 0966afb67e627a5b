// The desktop's picture shows as it arrives: from the moment the simulated desktop sent its first
// frame's last tile to the first picture of the window, taken through the X server, in which the
// desktop's picture shows (its background's colour over a good part of a row). The workspace's
// entrance opens over that picture, not over black before it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DesktopSim/DesktopPicture.h"
#include "WindowRound.h"

namespace app_test {
namespace {

double monotonicSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Pixels of the desktop's background (its dark blue, as the tiles carry it) in the picture.
int desktopBackgroundPixels(const vxenc::Image& shot) {
    int count = 0;
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x) {
            const uint8_t* p = shot.at(x, y);
            count += std::abs(p[2] - 38) <= 12 && std::abs(p[1] - 52) <= 12 && std::abs(p[0] - 72) <= 12;  // B, G, R
        }
    return count;
}

TEST(WindowFirstPicture, TheDesktopsFirstFrameShowsWithinMomentsOfItsLastTile) {
    START_X(x, 1280, 1024);
    WindowRound round(x, "1024x768");
    ASSERT_TRUE(round.waitForWindow()) << round.tablet->err();
    auto listening = round.tablet->waitForLine("listening for the desktop on the cable port ", 30);
    ASSERT_TRUE(listening) << round.tablet->out() << round.tablet->err();
    round.desktop = std::make_unique<ChildProcess>(
        kDesktop,
        std::vector<std::string>{"--cable-port=" + std::to_string(portAtEnd(*listening)), "--still",
                                 "--picture-file=" + round.dir.path() + "/desktop.png"},
        round.dir.path(), "desktop");

    // The window's pictures from the connection on, each with the moment it had been taken by.
    struct Shot {
        double taken;
        int background;
    };
    std::vector<Shot> shots;
    std::optional<vxenc::Image> first, last;
    double firstTaken = 0;
    const double deadline = monotonicSeconds() + 60;
    std::optional<double> lastTile;
    while (monotonicSeconds() < deadline) {
        auto shot = round.screenshot();
        const double taken = monotonicSeconds();
        if (!shot) continue;
        const int background = desktopBackgroundPixels(*shot);
        shots.push_back({taken, background});

        last = *shot;
        if (!lastTile) {
            const std::string out = round.desktop->out();
            static const std::string kSent = "the first frame's last tile went at ";
            if (const size_t at = out.find(kSent); at != std::string::npos)
                lastTile = std::strtod(out.c_str() + at + kSent.size(), nullptr);
        }
        // A good part of a row of the window.
        if (lastTile && background >= shot->width / 4) {
            first = std::move(shot);
            firstTaken = taken;
            break;
        }
    }
    ASSERT_TRUE(lastTile) << "the desktop sent no frame\n" << round.desktop->out() << round.tablet->out();
    if (!first && last) vxsim::writePNG(*last, std::string(VX_TEST_OUTPUT_DIR) + "/window-first-picture.png");
    ASSERT_TRUE(first) << "the desktop's picture never showed in the window\n" << round.tablet->out();
    vxsim::writePNG(*first, std::string(VX_TEST_OUTPUT_DIR) + "/window-first-picture.png");
    // The window was black, or showed what it showed before, until then.
    const double seconds = firstTaken - *lastTile;
    std::printf("the first picture showed %.3f s after the first frame's last tile went\n", seconds);
    RecordProperty("first_picture_after_last_tile_s", std::to_string(seconds));
    // A picture through the X server takes a good part of a second on a busy machine under the
    // sanitizers; the workspace's opening alone took longer than this bound.
    EXPECT_LT(seconds, 1.0) << "the window showed the desktop's picture only " << seconds
                            << " s after its first frame's last tile went";

    round.tablet->signal(SIGTERM);
    EXPECT_EQ(round.tablet->waitForExit(20), 0) << round.tablet->err();
    round.desktop->signal(SIGTERM);
    EXPECT_EQ(round.desktop->waitForExit(15), 0);
}

}  // namespace
}  // namespace app_test
