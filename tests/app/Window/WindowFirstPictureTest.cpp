// The desktop's picture shows as it arrives: from the moment the simulated desktop sent its first
// frame's last tile to the first picture of the window, taken through the X server, in which the
// desktop's picture shows (half a row of the pixels it shows once open). The workspace's entrance
// opens over that picture, not over black before it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "DesktopSim/DesktopPicture.h"
#include "WindowRound.h"

namespace app_test {
namespace {

double monotonicSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The most pixels of one row that are not black and show what the window shows once the desktop's
// picture fills it: the desktop's picture, wherever it shows yet. The screens before it share a
// few of its colours in places (a white icon where the desktop has a white window), never most of
// a row.
int desktopRowPixels(const vxenc::Image& shot, const vxenc::Image& desktop) {
    if (shot.width != desktop.width || shot.height != desktop.height) return 0;
    int most = 0;
    for (int y = 0; y < shot.height; ++y) {
        int count = 0;
        for (int x = 0; x < shot.width; ++x) {
            const uint8_t* p = shot.at(x, y);
            const uint8_t* d = desktop.at(x, y);
            if (p[0] + p[1] + p[2] < 24) continue;
            count += std::abs(p[0] - d[0]) <= 8 && std::abs(p[1] - d[1]) <= 8 && std::abs(p[2] - d[2]) <= 8;
        }
        most = std::max(most, count);
    }
    return most;
}

TEST(WindowFirstPicture, TheDesktopsFirstFrameShowsWithinMomentsOfItsLastTile) {
    START_X(x, 1280, 1024);
    WindowRound round(x, "1024x768");
    ASSERT_TRUE(round.waitForWindow()) << round.tablet->err();
    auto listening = round.tablet->waitForLine("listening for the desktop on the cable port ", 30);
    ASSERT_TRUE(listening) << round.tablet->out() << round.tablet->err();
    round.desktop = std::make_unique<ChildProcess>(
        kDesktop,
        std::vector<std::string>{"--cable-port=" + std::to_string(portAtEnd(*listening)), "--still"},
        round.dir.path(), "desktop");

    // The window's pictures from the connection on, each with the moment it had been taken by,
    // until the workspace has long opened.
    struct Shot {
        double taken;
        vxenc::Image picture;
    };
    std::vector<Shot> shots;
    const double deadline = monotonicSeconds() + 60;
    std::optional<double> lastTile;
    while (monotonicSeconds() < deadline) {
        auto shot = round.screenshot();
        const double taken = monotonicSeconds();
        // Before the first frame went, only the newest picture is kept: a desktop that never sends
        // one would otherwise fill the memory with a minute of them.
        if (!lastTile) shots.clear();
        if (shot) shots.push_back({taken, std::move(*shot)});
        if (!lastTile) {
            const std::string out = round.desktop->out();
            static const std::string kSent = "the first frame's last tile went ", kClock = "(monotonic clock ";
            if (const size_t at = out.find(kSent); at != std::string::npos)
                if (const size_t clock = out.find(kClock, at); clock != std::string::npos)
                    lastTile = std::strtod(out.c_str() + clock + kClock.size(), nullptr);
        }
        if (lastTile && taken > *lastTile + 5) break;
    }
    ASSERT_TRUE(lastTile) << "the desktop sent no frame\n" << round.desktop->out() << round.tablet->out();
    ASSERT_FALSE(shots.empty());
    // The desktop stands still: its picture as the window shows it at the end.
    const vxenc::Image& desktop = shots.back().picture;
    vxsim::writePNG(desktop, std::string(VX_TEST_OUTPUT_DIR) + "/window-first-picture-opened.png");
    ASSERT_GT(desktopRowPixels(desktop, desktop), desktop.width * 3 / 4)
        << "the window does not show the desktop's picture 5 s after its first frame\n" << round.tablet->out();
    const Shot* first = nullptr;
    for (const Shot& shot : shots)
        // Half a row of it: the workspace's opening starts as a line across the window.
        if (desktopRowPixels(shot.picture, desktop) >= shot.picture.width / 2) {
            first = &shot;
            break;
        }
    ASSERT_TRUE(first);
    vxsim::writePNG(first->picture, std::string(VX_TEST_OUTPUT_DIR) + "/window-first-picture.png");
    const double seconds = first->taken - *lastTile;
    std::printf("the first picture showed %.3f s after the first frame's last tile went\n", seconds);
    RecordProperty("first_picture_after_last_tile_s", std::to_string(seconds));
    // A picture through the X server takes a tenth of a second on a quiet machine, several on a
    // busy one under the sanitizers: the bound is a second and two of the longest waits between
    // pictures. The picture came 1.3-1.5 s after the tile before (10 pictures later, quiet), 2-8 s
    // busy under the sanitizers.
    double longestWait = 0;
    for (const Shot* shot = &shots.front(); shot < first; ++shot)
        longestWait = std::max(longestWait, shot[1].taken - shot->taken);
    EXPECT_LT(seconds, 1.0 + 2 * longestWait) << "the window showed the desktop's picture only " << seconds
                                               << " s after its first frame's last tile went (pictures up to "
                                               << longestWait << " s apart)";

    round.endBoth();
}

}  // namespace
}  // namespace app_test
