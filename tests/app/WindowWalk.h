// A person's walk through the workspace's screens in the program's window, through the X server:
// find a control among the views the program says it shows (--views-file), tap it with the mouse,
// wait for the screen it opens, take its picture, leave it by its own button, and check that a
// stroke drawn afterwards lands under the pointer on the desktop.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "WindowSizes.h"
#include "WindowStrokes.h"

namespace app_test {

// The desktop's programs as the tablet finds them on its PATH, faked: xdg-open and xdg-email write
// their arguments down, one line per run. Home and temporary folders are the scratch folder's, and
// the web is out of reach (a proxy on a closed loopback port): the walk stays on this machine.
class FakeDesktopPrograms {
public:
    explicit FakeDesktopPrograms(const std::string& root) : root_(root) {
        ::mkdir((root + "/bin").c_str(), 0755);
        ::mkdir((root + "/home").c_str(), 0755);
        for (const char* name : {"xdg-open", "xdg-email"}) {
            const std::string path = root + "/bin/" + name;
            std::ofstream(path) << "#!/bin/sh\necho \"$*\" >> \"" << root << "/" << name << ".runs\"\n";
            ::chmod(path.c_str(), 0755);
        }
    }
    std::vector<std::string> environment() const {
        const char* path = std::getenv("PATH");
        return {"PATH=" + root_ + "/bin:" + (path ? path : "/usr/bin:/bin"), "HOME=" + root_ + "/home",
                "TMPDIR=" + root_, "https_proxy=http://127.0.0.1:9", "http_proxy=http://127.0.0.1:9",
                "no_proxy=", "NO_PROXY="};
    }
    // The runs of the program so far, its arguments on a line each.
    std::vector<std::string> runs(const std::string& name) const { return lines(readAll(root_ + "/" + name + ".runs")); }

private:
    std::string root_;
};

class WindowWalk : public SizedWindowTest {
protected:
    // The program with the walk's own options and fake desktop programs, connected and laid out.
    void startWalk(const vxx::XvfbServer& x) {
        x_ = &x;
        scratch_ = std::make_unique<TempFolder>();
        programs_ = std::make_unique<FakeDesktopPrograms>(scratch_->path());
        start(x, {"--still", "--preferences"}, {}, programs_->environment());
    }

    // ---- What the program shows

    static bool matches(const ViewLine& v, const std::string& kind, const std::string& text) {
        return v.className.find(kind) != std::string::npos && (text.empty() || v.text == text);
    }
    // The topmost view whose class name holds `kind` with the text (empty: any), once it shows;
    // nullopt after the time.
    std::optional<ViewLine> find(const std::string& kind, const std::string& text = {}, double seconds = 15) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        do {
            if (auto v = findView(round->views(), kind, text)) return v;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while (std::chrono::steady_clock::now() < deadline && round->tablet->running());
        return std::nullopt;
    }
    // Until no such view shows; false after the time.
    bool gone(const std::string& kind, const std::string& text, double seconds = 15) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        do {
            bool shown = false;
            for (const auto& v : round->views()) shown = shown || matches(v, kind, text);
            if (!shown) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while (std::chrono::steady_clock::now() < deadline && round->tablet->running());
        return false;
    }
    // What the walk saw, for a failure's message: the views on screen, one a line.
    std::string describeViews() {
        std::ostringstream out;
        for (const auto& v : round->views())
            out << std::string(size_t(v.depth), ' ') << v.className << " \"" << v.text << "\" " << v.x << "," << v.y << " " << v.width << "x" << v.height << "\n";
        return out.str();
    }

    // ---- What a person does

    // A mouse click at a window pixel.
    bool clickAt(double px, double py) {
        return vxx::runTool({"xdotool", "mousemove", "--window", *round->window, std::to_string(int(std::lround(px))),
                             std::to_string(int(std::lround(py))), "click", "1"},
                            x_->display())
            .has_value();
    }
    // Taps the view's centre; it must lie within the window.
    bool tap(const ViewLine& v) {
        const double mx = v.x + v.width / 2.0, my = v.y + v.height / 2.0;
        EXPECT_TRUE(mx >= 0 && my >= 0 && mx < width && my < height)
            << v.className << " \"" << v.text << "\" lies outside the window at " << mx << "," << my;
        // (A label passes the tap to the control it lies on.)
        if (v.className.find("Label") == std::string::npos)
            EXPECT_TRUE(v.touchable) << v.className << " \"" << v.text << "\" takes no touches";
        return clickAt(mx, my);
    }
    // Finds the view and taps it; false (with the views shown) when it does not show.
    bool tap(const std::string& kind, const std::string& text = {}) {
        auto v = find(kind, text);
        EXPECT_TRUE(v) << "no " << kind << " \"" << text << "\" on screen (walk-" << GetParam().name
                       << "-missing.png):\n" << describeViews();
        if (!v) picture("missing");
        return v && tap(*v);
    }

    // ---- What the window and the desktop show

    // The window as the X server shows it once it stands still (what the program said it shows
    // may still be on its way, or moving in or out).
    std::optional<vxenc::Image> stillWindow() {
        std::optional<vxenc::Image> shot, last;
        for (int attempt = 0; attempt < 30; ++attempt) {
            last = std::move(shot);
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            shot = vxx::screenshotWindow(x_->display(), *round->window);
            if (shot && last && shot->pixels == last->pixels) break;
        }
        return shot;
    }
    // The still window, written as walk-CASE-NAME.png.
    void picture(const std::string& name) {
        auto shot = stillWindow();
        ASSERT_TRUE(shot) << "no picture of the window";
        ASSERT_TRUE(vxsim::writePNG(*shot, std::string(VX_TEST_OUTPUT_DIR) + "/walk-" + GetParam().name + "-" + name + ".png"));
    }

    std::string desktopStat(const std::string& key) { return keyValue(round->desktopStats(), key); }
    // How many records of the type the desktop took.
    uint64_t desktopRecords(int type) {
        const std::string types = desktopStat("record_types");
        const std::string key = std::to_string(type) + ":";
        for (size_t at = 0; at < types.size();) {
            const size_t end = std::min(types.find(',', at), types.size());
            const std::string item = types.substr(at, end - at);
            if (item.rfind(key, 0) == 0) return std::stoull(item.substr(key.size()));
            at = end + 1;
        }
        return 0;
    }
    // Until the desktop has taken more than `before` records of the type; false after the time.
    bool desktopTakes(int type, uint64_t before, double seconds = 15) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (desktopRecords(type) <= before)
            if (std::chrono::steady_clock::now() >= deadline) return false;
        return true;
    }

    // A mouse stroke over the desktop's picture, one straight drag in the window's right half
    // (clear of the sidebar, the ring and the pad; each walk's stroke at a place of its own), lands
    // under the pointer: every stroke so far lies within two pixels of its path on the desktop.
    void strokeLands(const std::string& after) {
        const int n = static_cast<int>(strokes_.size());
        const double fy = 0.12 + 0.07 * (n % 11), fx = 0.52 + 0.13 * ((n / 11) % 3);
        const PixelPoint a{std::round(width * fx), std::round(height * fy)};
        const PixelPoint b{std::round(width * (fx + 0.1)), std::round(height * (fy + 0.04))};
        const size_t before = std::stoul("0" + desktopStat("strokes"));
        auto move = [&](PixelPoint p) {
            return vxx::runTool({"xdotool", "mousemove", "--window", *round->window, std::to_string(int(p.x)),
                                 std::to_string(int(p.y))},
                                x_->display())
                .has_value();
        };
        ASSERT_TRUE(move(a));
        ASSERT_TRUE(vxx::runTool({"xdotool", "mousedown", "1"}, x_->display()));
        ASSERT_TRUE(move(b));
        ASSERT_TRUE(vxx::runTool({"xdotool", "mouseup", "1"}, x_->display()));
        strokes_.push_back({a, b});
        std::string count;
        for (int attempt = 0; attempt < 100 && count != std::to_string(before + 1); ++attempt)
            count = desktopStat("strokes");
        ASSERT_EQ(count, std::to_string(before + 1)) << "after " << after << " a stroke did not reach the desktop";
        Placement m;
        std::optional<std::pair<vxenc::Image, vxenc::Image>> pair;
        for (int attempt = 0; attempt < 50 && !m.landed(); ++attempt) {
            auto next = round->shotAndFrame();
            if (!next) continue;
            pair = std::move(next);
            m = measure(pair->second, strokes_);
        }
        ASSERT_TRUE(pair);
        if (!m.landed())
            writeWithPaths(pair->second, strokes_, std::string("walk-") + GetParam().name + "-strokes.png");
        EXPECT_TRUE(m.landed()) << "after " << after << ": a stroke pixel " << m.farthest
                                << " px off the paths, a path's point " << m.worstPoint << " px from a stroke";
    }
    // The desktop's frame with every stroke's path over it, as walk-CASE-NAME.png.
    void finishStrokes(const std::string& name = "strokes") {
        if (auto pair = round->shotAndFrame())
            writeWithPaths(pair->second, strokes_, std::string("walk-") + GetParam().name + "-" + name + ".png");
    }

    const FakeDesktopPrograms& programs() const { return *programs_; }

private:
    const vxx::XvfbServer* x_ = nullptr;
    std::unique_ptr<TempFolder> scratch_;
    std::unique_ptr<FakeDesktopPrograms> programs_;
    Strokes strokes_;
};

}  // namespace app_test
