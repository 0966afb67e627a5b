// The vellumix program in a window on an X server of the test's own (Xvfb), beside the
// vellumix-desktop-sim program connected to it over the cable road: what the window shows, taken
// through the X server, and the desktop's own frame of the same moment.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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

// The workspace's ring stands over the desktop's picture at the left edge, halfway down; the
// comparisons with the desktop's frame leave its place out (the frame's pixels there).
inline void leaveOutRing(vxenc::Image& shot, const vxenc::Image& frame) {
    if (shot.width != frame.width || shot.height != frame.height) return;
    for (int y = std::max(0, shot.height / 2 - 50); y < std::min(shot.height, shot.height / 2 + 50); ++y)
        for (int x = 0; x < std::min(shot.width, 110); ++x) std::copy_n(frame.at(x, y), 4, shot.at(x, y));
}

// A point of the window, in pixels.
struct PixelPoint {
    double x, y;
};

// A view on the tablet's screen as the program describes it (--views-file): its class, its frame in
// window pixels, whether it and its parents take touches, its text or title, and how wide that is
// drawn (pixels).
struct ViewLine {
    int depth = 0;
    std::string className;
    int x = 0, y = 0, width = 0, height = 0;
    bool touchable = false;
    std::string text;
    int textWidth = 0;
};

// The touch events the program had taken, from the views file's first line.
inline std::optional<uint64_t> touchEventsOf(const std::string& text) {
    static constexpr std::string_view kLine = "# touch events: ";
    if (text.compare(0, kLine.size(), kLine) != 0) return std::nullopt;
    char* end = nullptr;
    const unsigned long long n = std::strtoull(text.c_str() + kLine.size(), &end, 10);
    if (end == text.c_str() + kLine.size()) return std::nullopt;
    return n;
}

inline std::vector<ViewLine> parseViews(const std::string& text) {
    std::vector<ViewLine> views;
    for (const auto& line : lines(text)) {
        std::vector<std::string> fields;
        size_t start = 0;
        for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            fields.push_back(line.substr(start, tab - start));
        fields.push_back(line.substr(start));
        // The text width is the last field; the text, with no tab in it, the one before.
        if (fields.size() != 9) continue;
        ViewLine v;
        v.depth = std::atoi(fields[0].c_str());
        v.className = fields[1];
        v.x = std::atoi(fields[2].c_str());
        v.y = std::atoi(fields[3].c_str());
        v.width = std::atoi(fields[4].c_str());
        v.height = std::atoi(fields[5].c_str());
        v.touchable = fields[6] == "1";
        v.text = fields[7];
        v.textWidth = std::atoi(fields[8].c_str());
        views.push_back(std::move(v));
    }
    return views;
}

// The last (topmost) view whose class name contains `className` and whose text is `text`
// (any text when empty).
inline std::optional<ViewLine> findView(const std::vector<ViewLine>& views, const std::string& className,
                                        const std::string& text = {}) {
    std::optional<ViewLine> found;
    for (const auto& v : views)
        if (v.className.find(className) != std::string::npos && (text.empty() || v.text == text)) found = v;
    return found;
}

// Asks `done` again and again until it says yes; false when it has not within the time (what a
// person waits for comes late from a program that a busy machine holds back).
template <class Done>
bool waitUntil(Done done, double seconds = 60) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// The tablet in a window of `size` points on the X server, and the desktop connected to it.
class WindowRound {
public:
    // `options` go to the tablet after its own; `environment` (NAME=VALUE) is added to its own.
    WindowRound(const vxx::XvfbServer& x, const std::string& size, const std::vector<std::string>& options = {},
                const std::vector<std::string>& environment = {})
        : x_(x), environment_(environment) {
        args_ = {"--window",     "--cable-port", "0",
                 "--no-wifi",    "--screen",     size,
                 "--data-dir",   dir.path() + "/tablet",
                 "--stats-file", dir.path() + "/tablet-stats.txt",
                 "--views-file", dir.path() + "/tablet-views.txt"};
        args_.insert(args_.end(), options.begin(), options.end());
        tablet = std::make_unique<ChildProcess>(kTablet, args_, dir.path(), "tablet", x.display(), environment_);
    }
    // The tablet ends cleanly and starts again as it was started, with the same folders, as a person
    // starts it a second time; its window is looked for again.
    void restartTablet() {
        tablet->signal(SIGTERM);
        ASSERT_EQ(tablet->waitForExit(60), 0) << tablet->err();
        tablet = std::make_unique<ChildProcess>(kTablet, args_, dir.path(), "tablet-again", x_.display(), environment_);
        connections_ = 0;
        window.reset();
        ASSERT_TRUE(waitForWindow()) << "no window named Vellumix on " << x_.display() << "\n" << tablet->err();
    }
    // The tablet, then the desktop, told to end: each ends cleanly.
    void endBoth() {
        tablet->signal(SIGTERM);
        EXPECT_EQ(tablet->waitForExit(60), 0) << tablet->err();
        desktop->signal(SIGTERM);
        EXPECT_EQ(desktop->waitForExit(60), 0);
    }
    // Until the tablet's window shows on the X server (before any desktop connects).
    bool waitForWindow(double seconds = 30) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!(window = vxx::findWindow(x_.display(), "Vellumix")) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return window.has_value();
    }
    // Starts the desktop once the tablet listens; waits for the mirrored picture and the window. A
    // desktop that comes again after one went waits for its own picture.
    void connect(const std::vector<std::string>& desktopOptions = {}) {
        auto listening = tablet->waitForLine("listening for the desktop on the cable port ", 30);
        ASSERT_TRUE(listening) << tablet->out() << tablet->err();
        std::vector<std::string> options{"--cable-port=" + std::to_string(portAtEnd(*listening)),
                                         "--picture-file=" + dir.path() + "/desktop.png",
                                         "--stats-file=" + dir.path() + "/desktop-stats.txt"};
        options.insert(options.end(), desktopOptions.begin(), desktopOptions.end());
        desktop = std::make_unique<ChildProcess>(kDesktop, options, dir.path(), "desktop");
        framesWritten_ = 0;
        ASSERT_TRUE(tablet->waitForLineCount("mirroring the desktop's screen", ++connections_, 60))
            << tablet->out() << tablet->err();
        window = vxx::findWindow(x_.display(), "Vellumix");
        ASSERT_TRUE(window) << "no window named Vellumix on " << x_.display();
    }
    // The desktop goes: it hangs up, ending as a person ends it, or is killed.
    void desktopGoes(bool killed) {
        desktop->signal(killed ? SIGKILL : SIGTERM);
        const std::optional<int> status = desktop->waitForExit(60);
        if (!killed) {
            EXPECT_EQ(status, 0) << desktop->err();
        }
        desktop.reset();
    }
    // Holds the desktop still and compares the window, as the X server shows it, with the desktop's
    // frame until they agree (the last tiles may still be on their way).
    vxsim::PictureMatch compareWithDesktop(const std::string& pictureName, bool withStrokes) {
        vxsim::PictureMatch match;
        for (int attempt = 1; attempt <= 30; ++attempt) {
            desktop->signal(SIGUSR1);
            EXPECT_TRUE(desktop->waitForLineCount("frame written", ++framesWritten_, 60));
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
        if (!desktop->waitForLineCount("frame written", ++framesWritten_, 60)) return std::nullopt;
        auto shot = vxx::screenshotWindow(x_.display(), *window);
        auto own = vxsim::readPNG(dir.path() + "/desktop.png");
        if (!shot || !own || shot->width != own->width || shot->height != own->height) return std::nullopt;
        return std::make_pair(std::move(*shot), std::move(*own));
    }

    // The desktop's stats as of now (on SIGUSR1 it writes its frame and its stats file).
    std::string desktopStats() {
        desktop->signal(SIGUSR1);
        if (!desktop->waitForLineCount("frame written", ++framesWritten_, 60)) return {};
        return readAll(dir.path() + "/desktop-stats.txt");
    }

    // The views the tablet shows now, as it describes them on SIGUSR2 (empty when it does not answer);
    // touchEvents() then says how many touch events it had taken.
    std::vector<ViewLine> views() {
        const std::string path = dir.path() + "/tablet-views.txt";
        std::remove(path.c_str());
        tablet->signal(SIGUSR2);
        for (int attempt = 0; attempt < 1000; ++attempt) {
            if (FILE* f = std::fopen(path.c_str(), "r")) {
                std::fclose(f);
                const std::string text = readAll(path);
                touchEvents_ = touchEventsOf(text);
                return parseViews(text);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return {};
    }
    // The touch events the tablet had taken when it last described its views (nullopt: not said).
    std::optional<uint64_t> touchEvents() const { return touchEvents_; }
    // A click of the mouse at a point of the window (pixels), through the X server.
    bool clickAt(double px, double py) {
        return vxx::runTool({"xdotool", "mousemove", "--window", *window, std::to_string(int(std::lround(px))),
                             std::to_string(int(std::lround(py))), "click", "1"},
                            x_.display())
            .has_value();
    }
    // Clicks the middle of a view (its frame in window pixels).
    bool click(const ViewLine& view) { return clickAt(view.x + view.width / 2, view.y + view.height / 2); }
    // The mouse pressed at the path's first point, moved through the others and let go there.
    bool drag(const std::vector<PixelPoint>& path) {
        auto move = [&](PixelPoint p) {
            return vxx::runTool({"xdotool", "mousemove", "--window", *window, std::to_string(int(std::lround(p.x))),
                                 std::to_string(int(std::lround(p.y)))},
                                x_.display())
                .has_value();
        };
        if (path.empty() || !move(path.front()) || !vxx::runTool({"xdotool", "mousedown", "1"}, x_.display())) return false;
        for (size_t i = 1; i < path.size(); ++i)
            if (!move(path[i])) return false;
        return vxx::runTool({"xdotool", "mouseup", "1"}, x_.display()).has_value();
    }
    // Makes the window this size (pixels) through the X server.
    // Presses a key (an X key name such as "Escape") with the window focused, as at its keyboard.
    bool key(const std::string& name) {
        return vxx::runTool({"xdotool", "windowfocus", *window}, x_.display()) &&
               vxx::runTool({"xdotool", "key", name}, x_.display());
    }
    bool resize(int width, int height) {
        return vxx::runTool({"xdotool", "windowsize", *window, std::to_string(width), std::to_string(height)},
                            x_.display())
            .has_value();
    }
    // The window as the X server shows it now.
    std::optional<vxenc::Image> screenshot() { return vxx::screenshotWindow(x_.display(), *window); }

    // One figure of the desktop's stats, as of now.
    std::string desktopStat(const std::string& key) { return keyValue(desktopStats(), key); }
    // Until the desktop has taken `count` strokes in all; false when it has not within a minute
    // (the tablet that a busy machine holds back sends a stroke late, never loses it).
    bool desktopHasStrokes(size_t count) {
        return waitUntil([&] { return desktopStat("strokes") == std::to_string(count) || !desktop->running(); }) &&
               desktop->running();
    }

    TempFolder dir;
    std::unique_ptr<ChildProcess> tablet, desktop;
    std::optional<std::string> window;

private:
    const vxx::XvfbServer& x_;
    std::vector<std::string> args_, environment_;
    size_t framesWritten_ = 0;
    size_t connections_ = 0;  // desktops that have connected to this run of the tablet
    std::optional<uint64_t> touchEvents_;
};

// Skips the test with the reason when no X server and X tools are to be had here.
#define START_X(x, width, height)                                                                     \
    vxx::XvfbServer x(width, height);                                                                 \
    if (!x.running()) GTEST_SKIP() << x.error();                                                      \
    if (!vxx::haveTool("xdotool")) GTEST_SKIP() << "xdotool is not installed (scripts/install-deps)";

}  // namespace app_test
