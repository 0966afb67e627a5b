// The tablet program in its window at the sizes a person uses: 1024 x 768 and 1280 x 720 windows,
// a window of the smallest size made larger while connected, full screen on a 1920 x 1080 screen at scales 1 and 2,
// and an 800 x 600 window at --scale=2;
// the desktop connected, its picture on the window.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ProgramOptions.h"
#include "WindowRound.h"

namespace app_test {

struct WindowCase {
    const char* name;
    int screenWidth, screenHeight;  // the X server's screen, pixels
    std::string size;               // the window's size to start with, points
    bool fullScreen;
    int scale;                      // pixels per point
    int resizeWidth, resizeHeight;  // made this large (pixels) once connected; 0: not resized
    bool scaleOption = false;       // the scale given by --scale, not by Qt's environment
    const char* presenter = nullptr;  // VX_PRESENTER for the tablet ("gl", "memory"); nullptr: its own choice
};

inline void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

inline const WindowCase kWindow1024{"1024x768", 1280, 1024, "1024x768", false, 1, 0, 0};
inline const WindowCase kWindow1280{"1280x720", 1600, 900, "1280x720", false, 1, 0, 0};
// The smallest window the tablet edition takes.
inline const WindowCase kWindowSmallest{"smallest", 1280, 1024, "640x540", false, 1, 0, 0};
inline const WindowCase kWindowResized{"resized", 1280, 1024, "640x540", false, 1, 1100, 820};
inline const WindowCase kFullScreen1{"fullscreen-scale1", 1920, 1080, "1024x768", true, 1, 0, 0};
inline const WindowCase kFullScreen2{"fullscreen-scale2", 1920, 1080, "1024x768", true, 2, 0, 0};
// A window at --scale=2 on a screen of scale 1.
inline const WindowCase kWindowScaleOption{"scale2-option", 1920, 1200, "800x600", false, 2, 0, 0, true};

// A case's name as a test's name: its letters and digits, the rest made '_'.
template <class Case = WindowCase>
std::string windowCaseName(const ::testing::TestParamInfo<Case>& info) {
    std::string name = info.param.name;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

class SizedWindowTest : public ::testing::TestWithParam<WindowCase> {
protected:
    // The program in its window as the case says (with `options` and `environment` of the test's
    // own), the desktop connected, and the window made larger when the case says so; `width` and
    // `height` are then the window's size in pixels.
    void start(const vxx::XvfbServer& x, const std::vector<std::string>& desktopOptions,
               std::vector<std::string> options = {}, std::vector<std::string> environment = {}) {
        const WindowCase& c = GetParam();
        if (c.fullScreen) options.push_back("--fullscreen");
        if (c.scaleOption)
            options.push_back("--scale=" + std::to_string(c.scale));
        else if (c.scale != 1)
            environment.push_back("QT_SCALE_FACTOR=" + std::to_string(c.scale));
        if (c.presenter) environment.push_back(std::string("VX_PRESENTER=") + c.presenter);
        round = std::make_unique<WindowRound>(x, c.size, options, environment);
        round->connect(desktopOptions);
        if (HasFatalFailure()) return;
        if (c.scaleOption) {
            const std::string says = "points at scale " + std::to_string(c.scale) + ".00";
            ASSERT_NE(round->tablet->out().find(says), std::string::npos) << round->tablet->out();
        }
        if (c.fullScreen) {
            width = c.screenWidth;
            height = c.screenHeight;
        } else {
            ASSERT_EQ(std::sscanf(c.size.c_str(), "%dx%d", &width, &height), 2);
            width *= c.scale;
            height *= c.scale;
        }
        auto told = [this] {
            return "the tablet's screen: " + std::to_string(width) + "x" + std::to_string(height) + " pixels";
        };
        ASSERT_TRUE(round->desktop->waitForLine(told(), 60)) << round->desktop->out();
        // Once the window shows the desktop's picture the workspace has opened and takes touches.
        const vxsim::PictureMatch shown = round->compareWithDesktop(std::string("window-open-") + c.name + ".png", false);
        ASSERT_TRUE(shown.matches(30, 0.9)) << shown.description();
        if (c.resizeWidth) {
            ASSERT_TRUE(vxx::runTool({"xdotool", "windowsize", *round->window, std::to_string(c.resizeWidth),
                                      std::to_string(c.resizeHeight)},
                                     x.display()));
            width = c.resizeWidth;
            height = c.resizeHeight;
            ASSERT_TRUE(round->desktop->waitForLine(told(), 60)) << round->desktop->out();
        }
    }
    void stop() {
        round->tablet->signal(SIGTERM);
        EXPECT_EQ(round->tablet->waitForExit(60), vx::kExitOK) << round->tablet->err();
        round->desktop->signal(SIGTERM);
        EXPECT_EQ(round->desktop->waitForExit(60), 0);
    }

    std::unique_ptr<WindowRound> round;
    int width = 0, height = 0;
};

}  // namespace app_test
