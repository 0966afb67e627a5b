// The workspace's entrance opens over the desktop's picture, not over black before it: in the first
// picture of the window, taken through the X server, in which the workspace shows (its opening
// starts as a line across the middle of the window), that line already holds the desktop's picture
// when the program says the entrance began over the desktop's first frame; and once the picture
// shows, it never gives way to black again. The order of the window's pictures is what counts, not
// how long the program took: a busy machine makes it slow, never wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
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

bool near(const uint8_t* a, const uint8_t* b, int tolerance) {
    return std::abs(a[0] - b[0]) <= tolerance && std::abs(a[1] - b[1]) <= tolerance &&
           std::abs(a[2] - b[2]) <= tolerance;
}

// Pixels of row y that are not black and show what `like` shows there (the window's pictures come
// through a lossy code: a little off is the same).
int rowPixelsLike(const vxenc::Image& shot, const vxenc::Image& like, int y) {
    int count = 0;
    for (int x = 0; x < shot.width; ++x) {
        const uint8_t* p = shot.at(x, y);
        count += p[0] + p[1] + p[2] >= 24 && near(p, like.at(x, y), 30);
    }
    return count;
}

// Rows of the window's middle, where the workspace's opening starts as a line (a point high, on
// whole pixels either side of the middle).
constexpr int kMiddleRows = 2;

// Whether the workspace's opening shows: one of the middle rows is mostly black or the desktop's
// picture, what the opening's line holds (the screen it opens over, which goes as it opens, is
// neither).
bool workspaceShows(const vxenc::Image& shot, const vxenc::Image& desktop) {
    for (int y = shot.height / 2 - kMiddleRows; y < shot.height / 2 + kMiddleRows; ++y) {
        int workspace = 0;
        for (int x = 0; x < shot.width; ++x) {
            const uint8_t* p = shot.at(x, y);
            workspace += p[0] + p[1] + p[2] < 24 || near(p, desktop.at(x, y), 30);
        }
        if (workspace > shot.width * 3 / 4) return true;
    }
    return false;
}

// Whether one of the middle rows holds the desktop's picture (half of it and more: the ring and
// the windows' white the screens before share leave it well short of that).
bool pictureInMiddle(const vxenc::Image& shot, const vxenc::Image& desktop) {
    for (int y = shot.height / 2 - kMiddleRows; y < shot.height / 2 + kMiddleRows; ++y)
        if (rowPixelsLike(shot, desktop, y) >= shot.width / 2) return true;
    return false;
}

// Whether the window shows the desktop's picture whole: most rows hold it.
bool pictureWhole(const vxenc::Image& shot, const vxenc::Image& desktop) {
    int rows = 0;
    for (int y = 0; y < shot.height; ++y) rows += rowPixelsLike(shot, desktop, y) >= shot.width / 2;
    return rows >= shot.height * 3 / 4;
}

bool sameSize(const vxenc::Image& a, const vxenc::Image& b) { return a.width == b.width && a.height == b.height; }

TEST(WindowFirstPicture, TheWorkspacesEntranceOpensOverTheDesktopsFirstFrame) {
    START_X(x, 1280, 1024);
    WindowRound round(x, "1024x768");
    ASSERT_TRUE(round.waitForWindow()) << round.tablet->err();
    auto listening = round.tablet->waitForLine("listening for the desktop on the cable port ", 30);
    ASSERT_TRUE(listening) << round.tablet->out() << round.tablet->err();
    // The screen the workspace opens over, once the window has drawn it (black before).
    std::optional<vxenc::Image> before;
    ASSERT_TRUE(waitUntil([&] {
        before = round.screenshot();
        if (!before) return false;
        const uint8_t* middle = before->at(before->width / 2, before->height / 2);
        return middle[0] + middle[1] + middle[2] >= 24 && rowPixelsLike(*before, *before, before->height / 2) > before->width / 2;
    })) << "the window shows nothing before the connection\n" << round.tablet->err();
    const std::string desktopPicture = round.dir.path() + "/desktop.png";
    round.desktop = std::make_unique<ChildProcess>(
        kDesktop,
        std::vector<std::string>{"--cable-port=" + std::to_string(portAtEnd(*listening)), "--still",
                                 "--picture-file=" + desktopPicture},
        round.dir.path(), "desktop");

    // The window's pictures from the connection on, until the desktop's picture has shown whole for
    // a while (a picture started again from black would show in it): those before the desktop's
    // own picture is known are kept, the rest looked at as they come.
    std::vector<vxenc::Image> waiting;
    std::optional<vxenc::Image> desktop;
    std::optional<vxenc::Image> firstOpening, lastShot;
    bool pictureShown = false, pictureLostAfter = false;
    int shotsWhole = 0;
    auto lookAt = [&](vxenc::Image shot) {
        if (!sameSize(shot, *before) || !sameSize(shot, *desktop)) return;
        const bool inMiddle = pictureInMiddle(shot, *desktop);
        if (!firstOpening && workspaceShows(shot, *desktop)) firstOpening = shot;
        if (pictureShown && !inMiddle && !pictureLostAfter) {
            pictureLostAfter = true;
            vxsim::writePNG(shot, std::string(VX_TEST_OUTPUT_DIR) + "/window-first-picture-lost.png");
        }
        pictureShown = pictureShown || inMiddle;
        shotsWhole = pictureWhole(shot, *desktop) ? shotsWhole + 1 : 0;
        lastShot = std::move(shot);
    };
    const double deadline = monotonicSeconds() + 120;
    while (monotonicSeconds() < deadline && shotsWhole < 30) {
        auto shot = round.screenshot();
        if (!desktop && round.desktop->out().find("the first frame's last tile went ") != std::string::npos) {
            // The desktop stands still: its own frame is the picture the window is to show.
            round.desktop->signal(SIGUSR1);
            if (!round.desktop->waitForLine("frame written", 60)) break;
            desktop = vxsim::readPNG(desktopPicture);
            if (!desktop) break;
            for (vxenc::Image& kept : waiting) lookAt(std::move(kept));
            waiting.clear();
        }
        if (!shot) continue;
        if (desktop) {
            lookAt(std::move(*shot));
        } else {
            waiting.push_back(std::move(*shot));
        }
    }
    round.endBoth();
    ASSERT_TRUE(desktop) << "the desktop sent no frame\n" << round.desktop->out() << round.tablet->out();
    ASSERT_TRUE(lastShot && firstOpening) << "the window never showed the workspace\n" << round.tablet->out();
    vxsim::writePNG(*firstOpening, std::string(VX_TEST_OUTPUT_DIR) + "/window-first-picture.png");
    vxsim::writePNG(*lastShot, std::string(VX_TEST_OUTPUT_DIR) + "/window-first-picture-opened.png");
    ASSERT_GE(shotsWhole, 30) << "the window does not show the desktop's picture\n" << round.tablet->out();

    // A desktop slower than the program's wait for its first frame finds the entrance begun over
    // black, rightly; the program says which it was.
    const std::string overFrame = keyValue(readAll(round.dir.path() + "/tablet-stats.txt"), "workspace_opened_over_frame");
    ASSERT_TRUE(overFrame == "1" || overFrame == "0") << "workspace_opened_over_frame=" << overFrame;
    std::printf("the workspace's entrance began %s the desktop's first frame\n", overFrame == "1" ? "over" : "before");
    RecordProperty("workspace_opened_over_frame", overFrame);
    if (overFrame == "1")
        EXPECT_TRUE(pictureInMiddle(*firstOpening, *desktop))
            << "the workspace's opening showed without the desktop's picture, though its first frame was "
               "complete (window-first-picture.png)";
    EXPECT_FALSE(pictureLostAfter) << "the desktop's picture showed and went again (window-first-picture-lost.png)";
}

}  // namespace
}  // namespace app_test
