// A person walking the program's screens in its window through the X server: each control is
// found where the program says it put it (--views-file), must lie whole within the window and take
// touches, is clicked with the mouse, and must bring what a person expects of it (a page, a sheet,
// or the screen it came from again). Every step leaves a picture of the window in
// VX_TEST_OUTPUT_DIR, named after the walk and the step, for a person to look at.
//
//     BoardingWalk walk(round, x, "setup-1024x768");
//     walk.tap("Set Up", "Install the Desktop App");          // a page comes
//     walk.tap("Back", "Set Up");                             // and goes back
//     walk.tap("Cancel", "", "I can’t find the code");        // a sheet leaves
//     walk.strokeLandsUnderThePointer();                      // once the desktop is connected
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "WindowStrokes.h"
#include "WindowRound.h"

namespace app_test {

class BoardingWalk {
public:
    // Between two looks: each has the program describe its views and take a snapshot on its main
    // thread, which a quicker succession would keep from its animations.
    static constexpr std::chrono::milliseconds kPause{400};

    BoardingWalk(WindowRound& round, const vxx::XvfbServer& x, std::string name)
        : round_(round), x_(x), name_(std::move(name)) {}

    // The views on screen now; the window's size in pixels is the root's.
    const std::vector<ViewLine>& look() {
        views_ = round_.views();
        if (!views_.empty()) {
            width_ = views_.front().width;
            height_ = views_.front().height;
        }
        return views_;
    }
    int width() const { return width_; }
    int height() const { return height_; }

    // Whether the view lies whole within the window (a pixel of slack for rounding).
    bool within(const ViewLine& v) const {
        return v.x >= -1 && v.y >= -1 && v.x + v.width <= width_ + 1 && v.y + v.height <= height_ + 1 && v.width > 0 &&
               v.height > 0;
    }
    // The topmost view with that text that lies within the window, among those just looked at.
    std::optional<ViewLine> shown(const std::string& text) const {
        const size_t i = indexOf_(text);
        return i < views_.size() ? std::optional<ViewLine>(views_[i]) : std::nullopt;
    }

    // Waits until a control with that text is within the window, takes touches, is covered at its
    // middle by no view drawn above it that takes touches (a sheet, the page laid over it, a sheet's
    // leaving backdrop), and holds still; nullopt after `seconds`.
    std::optional<ViewLine> control(const std::string& text, double seconds = 20) {
        // The last look counts as the first of the two that must agree.
        std::optional<ViewLine> before = shown(text);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            look();
            const size_t i = indexOf_(text);
            std::optional<ViewLine> now;
            if (i < views_.size() && views_[i].touchable && !covered_(i)) now = views_[i];
            if (now && before && now->x == before->x && now->y == before->y && now->width == before->width &&
                now->height == before->height)
                return now;
            before = now;
            std::this_thread::sleep_for(kPause);
        }
        return std::nullopt;
    }

    // Clicks the control `text` in its middle and waits until `then` is within the window (when
    // given) and `gone` is not (when given). A click the control took before it was ready (still
    // coming in) is given again, at most twice, while nothing has changed. False, with a failure
    // that lists what the window showed, when the control is not there or the click brings nothing.
    bool tap(const std::string& text, const std::string& then, const std::string& gone = {}) {
        const std::string step = std::to_string(++steps_) + "-" + fileName_(text);
        auto target = control(text);
        if (!target) {
            ADD_FAILURE() << name_ << ": no control \"" << text << "\" within the window, taking touches\n"
                          << described_();
            picture(step + "-missing");
            return false;
        }
        tapped.push_back(text);
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!round_.click(*target)) break;
            // Generous: a busy machine runs the sanitizer build's animations slowly.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (std::chrono::steady_clock::now() < deadline) {
                look();
                if ((then.empty() || shown(then)) && (gone.empty() || !shown(gone))) {
                    // What came holds still before its picture is taken.
                    if (!then.empty()) control(then, 5);
                    picture(step);
                    return true;
                }
                std::this_thread::sleep_for(kPause);
            }
            auto again = control(text, 3);
            if (!again) {
                look();
                if ((then.empty() || shown(then)) && (gone.empty() || !shown(gone))) {
                    picture(step);
                    return true;
                }
                break;
            }
            target = again;
        }
        ADD_FAILURE() << name_ << ": \"" << text << "\" clicked, but " << (then.empty() ? "" : "\"" + then + "\" did not come")
                      << (!then.empty() && !gone.empty() ? " or " : "") << (gone.empty() ? "" : "\"" + gone + "\" did not go")
                      << "\n" << described_();
        picture(step + "-stuck");
        return false;
    }

    // Makes the window this size through the X server and waits until the program has laid its
    // views out for it.
    bool resize(int width, int height) {
        if (!vxx::runTool({"xdotool", "windowsize", *round_.window, std::to_string(width), std::to_string(height)},
                          x_.display()))
            return false;
        for (int attempt = 0; attempt < 100; ++attempt) {
            look();
            if (width_ == width && height_ == height) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ADD_FAILURE() << name_ << ": the window did not become " << width << "x" << height;
        return false;
    }

    void picture(const std::string& step) {
        if (auto shot = vxx::screenshotWindow(x_.display(), *round_.window))
            vxsim::writePNG(*shot, std::string(VX_TEST_OUTPUT_DIR) + "/walk-" + name_ + "-" + step + ".png");
    }

    // With the desktop connected (its picture held still) and the boarding screens gone: a mouse
    // stroke across the window lands on the desktop under the pointer, within two pixels. The
    // workspace has opened when the window shows the desktop's picture, or, where the workspace
    // lays its own controls over the picture (the phone's menu), when none of `boardingTexts` is
    // on screen any more.
    void strokeLandsUnderThePointer(const std::vector<std::string>& boardingTexts = {}) {
        if (boardingTexts.empty()) {
            const vxsim::PictureMatch open = round_.compareWithDesktop("walk-" + name_ + "-workspace.png", false);
            ASSERT_TRUE(open.matches(30, 0.9)) << name_ << ": the workspace did not open\n" << open.description();
        } else {
            bool gone = false;
            for (int attempt = 0; attempt < 300 && !gone; ++attempt) {
                look();
                gone = std::none_of(boardingTexts.begin(), boardingTexts.end(),
                                    [this](const std::string& t) { return shown(t).has_value(); });
                if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            ASSERT_TRUE(gone) << name_ << ": the boarding screens stayed\n" << described_();
            picture("workspace");
        }
        look();
        const Strokes strokes = {{{std::round(width_ * 0.35), std::round(height_ * 0.3)},
                                  {std::round(width_ * 0.65), std::round(height_ * 0.6)}}};
        const std::string& id = *round_.window;
        auto move = [&](PixelPoint p) {
            return vxx::runTool(
                {"xdotool", "mousemove", "--window", id, std::to_string(int(p.x)), std::to_string(int(p.y))},
                x_.display());
        };
        ASSERT_TRUE(move(strokes[0].front()));
        ASSERT_TRUE(vxx::runTool({"xdotool", "mousedown", "1"}, x_.display()));
        ASSERT_TRUE(move(strokes[0].back()));
        ASSERT_TRUE(vxx::runTool({"xdotool", "mouseup", "1"}, x_.display()));
        Placement m;
        std::optional<std::pair<vxenc::Image, vxenc::Image>> pair;
        for (int attempt = 0; attempt < 100; ++attempt) {
            auto next = round_.shotAndFrame();
            if (!next) continue;
            pair = std::move(next);
            m = measure(pair->second, strokes);
            if (!m.strokePixels.empty() && m.farthest <= 2.0 && m.worstPoint <= 2.0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_TRUE(pair) << name_ << ": no picture of the desktop";
        writeWithPaths(pair->second, strokes, "walk-" + name_ + "-stroke.png");
        ASSERT_FALSE(m.strokePixels.empty()) << name_ << ": the stroke did not reach the desktop";
        EXPECT_LE(m.farthest, 2.0) << name_ << ": a stroke pixel lies off the pointer's path";
        EXPECT_LE(m.worstPoint, 2.0) << name_ << ": an end of the pointer's path has no stroke under it";
    }

    std::vector<std::string> tapped;

private:
    size_t indexOf_(const std::string& text) const {
        size_t found = views_.size();
        for (size_t i = 0; i < views_.size(); ++i)
            if (views_[i].text == text && within(views_[i])) found = i;
        return found;
    }
    // Whether a view drawn above the i-th (after it and not inside it) takes touches at its middle.
    bool covered_(size_t i) const {
        const ViewLine& v = views_[i];
        const int cx = v.x + v.width / 2, cy = v.y + v.height / 2;
        size_t j = i + 1;
        while (j < views_.size() && views_[j].depth > v.depth) ++j;
        for (; j < views_.size(); ++j) {
            const ViewLine& w = views_[j];
            if (w.touchable && cx >= w.x && cx < w.x + w.width && cy >= w.y && cy < w.y + w.height) return true;
        }
        return false;
    }
    std::string described_() const {
        std::string out = "the window (" + std::to_string(width_) + "x" + std::to_string(height_) + ") showed:\n";
        for (const auto& v : views_)
            if (!v.text.empty() || v.touchable)
                if (!v.text.empty())
                    out += "  " + v.className + " " + std::to_string(v.x) + "," + std::to_string(v.y) + " " +
                           std::to_string(v.width) + "x" + std::to_string(v.height) + (v.touchable ? "" : " (no touch)") +
                           " \"" + v.text + "\"\n";
        return out;
    }
    static std::string fileName_(const std::string& text) {
        std::string name;
        for (unsigned char c : text)
            if (std::isalnum(c)) name += static_cast<char>(std::tolower(c));
            else if (!name.empty() && name.back() != '-') name += '-';
        while (!name.empty() && name.back() == '-') name.pop_back();
        return name.empty() ? "control" : name.substr(0, 40);
    }

    WindowRound& round_;
    const vxx::XvfbServer& x_;
    std::string name_;
    std::vector<ViewLine> views_;
    int width_ = 0, height_ = 0;
    int steps_ = 0;
};

}  // namespace app_test
