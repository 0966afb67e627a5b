// The vellumix program in a window on an X server of the test's own (Xvfb), beside the
// vellumix-desktop-sim program connected to it over the cable road: what the window shows, taken
// through the X server, and the desktop's own frame of the same moment.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ChildProcess.h"
#include "DesktopSim/PictureCheck.h"
#include "Xvfb/XvfbServer.h"

namespace app_test {

inline const std::string kTablet = VELLUMIX_BIN;
inline const std::string kDesktop = DESKTOP_SIM_BIN;

inline uint16_t portAtEnd(const std::string& line) {
    const std::string digits = line.substr(line.rfind(' ') + 1);
    return digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos
               ? 0
               : static_cast<uint16_t>(std::stoul(digits));
}

inline std::string keyValue(const std::string& text, const std::string& key) {
    for (const auto& line : lines(text))
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return {};
}

// The workspace's ring stands over the desktop's picture at the left edge, halfway down; the
// comparisons with the desktop's frame leave its place out (the frame's pixels there).
inline void leaveOutRing(vxenc::Image& shot, const vxenc::Image& frame) {
    if (shot.width != frame.width || shot.height != frame.height) return;
    for (int y = std::max(0, shot.height / 2 - 50); y < std::min(shot.height, shot.height / 2 + 50); ++y)
        for (int x = 0; x < std::min(shot.width, 110); ++x) std::copy_n(frame.at(x, y), 4, shot.at(x, y));
}

// The tablet in a window of `size` points on the X server, and the desktop connected to it.
class WindowRound {
public:
    // `options` go to the tablet after its own; `environment` (NAME=VALUE) is added to its own.
    WindowRound(const vxx::XvfbServer& x, const std::string& size, const std::vector<std::string>& options = {},
                const std::vector<std::string>& environment = {})
        : x_(x) {
        std::vector<std::string> args{"--window",   "--cable-port", "0", "--no-wifi", "--screen", size, "--data-dir",
                                      dir.path() + "/tablet", "--stats-file", dir.path() + "/tablet-stats.txt"};
        args.insert(args.end(), options.begin(), options.end());
        tablet = std::make_unique<ChildProcess>(kTablet, args, dir.path(), "tablet", x.display(), environment);
    }
    // Starts the desktop once the tablet listens; waits for the mirrored picture and the window.
    void connect(const std::vector<std::string>& desktopOptions = {}) {
        auto listening = tablet->waitForLine("listening for the desktop on the cable port ", 30);
        ASSERT_TRUE(listening) << tablet->out() << tablet->err();
        std::vector<std::string> options{"--cable-port=" + std::to_string(portAtEnd(*listening)),
                                         "--picture-file=" + dir.path() + "/desktop.png",
                                         "--stats-file=" + dir.path() + "/desktop-stats.txt"};
        options.insert(options.end(), desktopOptions.begin(), desktopOptions.end());
        desktop = std::make_unique<ChildProcess>(kDesktop, options, dir.path(), "desktop");
        ASSERT_TRUE(tablet->waitForLine("mirroring the desktop's screen", 60)) << tablet->out() << tablet->err();
        window = vxx::findWindow(x_.display(), "Vellumix");
        ASSERT_TRUE(window) << "no window named Vellumix on " << x_.display();
    }
    // Holds the desktop still and compares the window, as the X server shows it, with the desktop's
    // frame until they agree (the last tiles may still be on their way).
    vxsim::PictureMatch compareWithDesktop(const std::string& pictureName, bool withStrokes) {
        vxsim::PictureMatch match;
        for (int attempt = 1; attempt <= 30; ++attempt) {
            desktop->signal(SIGUSR1);
            EXPECT_TRUE(desktop->waitForLineCount("frame written", ++framesWritten_, 10));
            auto shot = vxx::screenshotWindow(x_.display(), *window);
            auto own = vxsim::readPNG(dir.path() + "/desktop.png");
            if (!shot || !own) continue;
            vxenc::Image compared = *shot;
            leaveOutRing(compared, *own);
            match = vxsim::comparePictures(compared, *own);
            const bool agree = match.matches(30, 0.9) && (!withStrokes || match.strokePixels > 0);
            if (agree || attempt == 30) vxsim::writePNG(*shot, std::string(VX_TEST_OUTPUT_DIR) + "/" + pictureName);
            if (agree) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return match;
    }

    // The window as the X server shows it, with the desktop's frame of the same moment.
    std::optional<std::pair<vxenc::Image, vxenc::Image>> shotAndFrame() {
        desktop->signal(SIGUSR1);
        if (!desktop->waitForLineCount("frame written", ++framesWritten_, 10)) return std::nullopt;
        auto shot = vxx::screenshotWindow(x_.display(), *window);
        auto own = vxsim::readPNG(dir.path() + "/desktop.png");
        if (!shot || !own || shot->width != own->width || shot->height != own->height) return std::nullopt;
        return std::make_pair(std::move(*shot), std::move(*own));
    }

    TempFolder dir;
    std::unique_ptr<ChildProcess> tablet, desktop;
    std::optional<std::string> window;

private:
    const vxx::XvfbServer& x_;
    size_t framesWritten_ = 0;
};

// Skips the test with the reason when no X server and X tools are to be had here.
#define START_X(x, width, height)                                                                     \
    vxx::XvfbServer x(width, height);                                                                 \
    if (!x.running()) GTEST_SKIP() << x.error();                                                      \
    for (const char* tool : {"xdotool", "xwd"})                                                       \
        if (!vxx::haveTool(tool)) GTEST_SKIP() << tool << " is not installed (scripts/install-deps)";

}  // namespace app_test
