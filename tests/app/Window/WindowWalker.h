// A person walking the program's screens in its window through the X server: each control is
// found where the program says it put it (--views-file), must lie within the window and take
// touches, is clicked with the mouse, and must bring what a person expects of it (a page, a sheet,
// or the screen it came from again); a stroke drawn afterwards must land under the pointer on the
// desktop. Pictures of the window go to VX_TEST_OUTPUT_DIR as walk-NAME-STEP.png, for a person to
// look at.
//
//     WindowWalker walk(round, "setup-1024x768");
//     walk.step("Set Up", "Install the Desktop App");        // a page comes
//     walk.step("Back", "Set Up");                           // and goes back
//     walk.step("Cancel", "", "I can’t find the code");      // a sheet leaves
//     walk.tap("TBRingView");                                // a control found by its class
//     walk.strokeLands("the sheets");                        // once the desktop is connected
//
// Views are matched by `kind` (a part of their class name; empty: any class) and `text` (their
// text or title; empty: any text), and only where they lie within the window: pages that have slid
// away stay in the tree beside it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "WindowRound.h"
#include "WindowStrokes.h"

namespace app_test {

class WindowWalker {
public:
    // Between two looks: each has the program describe its views on its main thread, which a
    // quicker succession would keep from its animations.
    static constexpr std::chrono::milliseconds kPause{250};

    WindowWalker(WindowRound& round, std::string name) : round_(round), name_(std::move(name)) {}

    // ---- What the program shows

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
    // Whether the view's middle, where a tap lands, lies within the window.
    bool middleWithin(const ViewLine& v) const {
        const int mx = v.x + v.width / 2, my = v.y + v.height / 2;
        return mx >= 0 && my >= 0 && mx < width_ && my < height_;
    }
    // The topmost such view with its middle within the window, among those last looked at.
    std::optional<ViewLine> shown(const std::string& kind, const std::string& text) const {
        const size_t i = indexOf_(kind, text, false);
        return i < views_.size() ? std::optional<ViewLine>(views_[i]) : std::nullopt;
    }
    // The view that holds that view (the nearest line before it of a lesser depth).
    std::optional<ViewLine> holder(const std::string& kind, const std::string& text) const {
        const size_t i = indexOf_(kind, text, false);
        for (size_t j = i < views_.size() ? i : 0; j-- > 0;)
            if (views_[j].depth < views_[i].depth) return views_[j];
        return std::nullopt;
    }
    // Looks until such a view shows; nullopt after the time.
    std::optional<ViewLine> find(const std::string& kind, const std::string& text = {}, double seconds = 15) {
        return findWhere_(kind, text, seconds, [](const ViewLine&) { return true; });
    }
    // Looks until such a view shows and takes touches (a label passes them to what holds it);
    // nullopt after the time.
    std::optional<ViewLine> findTouchable(const std::string& kind, const std::string& text, double seconds = 15) {
        return findWhere_(kind, text, seconds, takesTouches_);
    }
    // Looks until no such view shows; false after the time.
    bool gone(const std::string& kind, const std::string& text, double seconds = 15) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (true) {
            look();
            if (!shown(kind, text)) return true;
            if (std::chrono::steady_clock::now() >= deadline || !round_.tablet->running()) return false;
            std::this_thread::sleep_for(kPause);
        }
    }
    // Looks until such a view is a control a person can tap: it lies whole within the window, takes
    // touches, no view drawn above it takes touches at its middle (a sheet, the page laid
    // over it, a sheet's leaving backdrop), and it holds still; nullopt after the time.
    std::optional<ViewLine> control(const std::string& kind, const std::string& text, double seconds = 20) {
        return settled_(kind, text, true, seconds);
    }
    // Whether a view shown has a text with `part` in it.
    bool mentions(const std::string& part) {
        for (const auto& v : look())
            if (v.text.find(part) != std::string::npos) return true;
        return false;
    }
    // The views shown, for a failure's message.
    std::string describe() const {
        std::string out = "the window (" + std::to_string(width_) + "x" + std::to_string(height_) + ") showed:\n";
        for (const auto& v : views_)
            if (!v.text.empty())
                out += std::string(size_t(std::max(0, v.depth)), ' ') + v.className + " " + std::to_string(v.x) + "," +
                       std::to_string(v.y) + " " + std::to_string(v.width) + "x" + std::to_string(v.height) +
                       (v.touchable ? "" : " (no touch)") + " \"" + v.text + "\"\n";
        return out;
    }

    // ---- What a person does

    // Taps the view's middle, which must lie within the window, on a view that takes touches.
    bool tap(const ViewLine& v) {
        EXPECT_TRUE(middleWithin(v)) << v.className << " \"" << v.text << "\" lies outside the window";
        EXPECT_TRUE(takesTouches_(v)) << v.className << " \"" << v.text << "\" takes no touches";
        return round_.click(v);
    }
    // Finds such a view and taps it; false (with the views shown) when it does not show.
    bool tap(const std::string& kind, const std::string& text = {}) {
        auto v = find(kind, text);
        if (!v) {
            ADD_FAILURE() << name_ << ": no " << kind << " \"" << text << "\" on screen (walk-" << name_
                          << "-missing.png)\n" << describe();
            picture("missing");
            return false;
        }
        return tap(*v);
    }
    // Taps such a view until the next one shows, again when a tap was lost (a page's buttons take no
    // touches while it is still coming on screen, a screen none while another leaves over it).
    ::testing::AssertionResult tapUntil(const std::string& kind, const std::string& text, const std::string& nextKind,
                                        const std::string& nextText, double seconds = 60) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            look();
            if (auto next = shown(nextKind, nextText); next && takesTouches_(*next)) return ::testing::AssertionSuccess();
            if (auto v = shown(kind, text); v && takesTouches_(*v)) {
                const std::optional<uint64_t> before = round_.touchEvents();
                if (!round_.click(*v)) return ::testing::AssertionFailure() << "xdotool could not click the window";
                // Not given again while the program has not had it yet (see step()).
                while (!taken_(before) && std::chrono::steady_clock::now() < deadline && round_.tablet->running()) {
                    std::this_thread::sleep_for(kPause);
                    look();
                }
                if (findTouchable(nextKind, nextText, 5)) return ::testing::AssertionSuccess();
            } else {
                std::this_thread::sleep_for(kPause);
            }
        }
        return ::testing::AssertionFailure() << "\"" << text << "\" did not lead to \"" << nextText << "\"\n" << describe();
    }
    // A step of the walk: clicks the control with the text in its middle and waits until `then` is
    // within the window (when given) and `gone` is not (when given), then takes the window's
    // picture. A click the control took before it was ready (still coming in) is given again, at
    // most five times, while nothing has changed. False, with a failure that lists what the window
    // showed, when the control is not there or the click brings nothing.
    bool step(const std::string& text, const std::string& then, const std::string& gone = {}) {
        const std::string name = std::to_string(++steps_) + "-" + fileName_(text);
        auto target = control("", text);
        if (!target) {
            ADD_FAILURE() << name_ << ": no control \"" << text << "\" within the window, taking touches\n" << describe();
            picture(name + "-missing");
            return false;
        }
        auto arrived = [&] { return (then.empty() || shown("", then)) && (gone.empty() || !shown("", gone)); };
        for (int attempt = 0; attempt < 6; ++attempt) {
            std::vector<ViewLine> last = views_;
            const std::optional<uint64_t> before = round_.touchEvents();
            if (!round_.click(*target)) break;
            // Generous: a busy machine runs the sanitizer build's animations slowly. A click after
            // which the screen has stood still for a few seconds without what it should bring was
            // not taken (a page takes presses once its own entrance has ended, which its buttons do
            // not show): it is given again. The seconds count from the program's taking the click
            // (its press and its release): one still on its way through a busy X server would
            // otherwise be given a second time, and both would act (a button that changes its
            // title on the first press, as "Need Help?" does, acts again on the second).
            const auto clicked = std::chrono::steady_clock::now();
            auto changed = clicked;
            while (std::chrono::steady_clock::now() < clicked + std::chrono::seconds(20)) {
                look();
                const auto now = std::chrono::steady_clock::now();
                if (!same_(views_, last) || !taken_(before)) changed = now;
                last = views_;
                if (now > changed + std::chrono::seconds(3) && !arrived()) break;
                if (arrived()) {
                    // What came holds still before its picture is taken.
                    if (!then.empty()) settled_("", then, false, 5);
                    picture(name);
                    if (textsChecked_()) textsWhole_(name);
                    relaidOut_(name, then, gone);
                    return true;
                }
                std::this_thread::sleep_for(kPause);
            }
            auto again = control("", text, 3);
            if (!again) {
                // The control has left the screen: the click acted, and what it brings may still be
                // on its way from a program that a busy machine holds back; a person waits for it.
                const auto deadline = clicked + std::chrono::seconds(60);
                while (!arrived() && std::chrono::steady_clock::now() < deadline && round_.tablet->running()) {
                    std::this_thread::sleep_for(kPause);
                    look();
                }
                if (arrived()) {
                    picture(name);
                    return true;
                }
                break;
            }
            target = again;
        }
        ADD_FAILURE() << name_ << ": \"" << text << "\" clicked, but " << (then.empty() ? "" : "\"" + then + "\" did not come")
                      << (!then.empty() && !gone.empty() ? " or " : "") << (gone.empty() ? "" : "\"" + gone + "\" did not go")
                      << "\n" << describe();
        picture(name + "-stuck");
        return false;
    }
    // A step taken at once, as a person who taps a control the moment it shows: one click on the
    // control as soon as the program shows it within the window and taking touches (while what
    // brings it may still be moving in), and `then` must come (and `gone` go) from that click
    // alone; none is given again.
    bool firstTap(const std::string& text, const std::string& then, const std::string& gone = {}) {
        const std::string name = std::to_string(++steps_) + "-" + fileName_(text) + "-at-once";
        auto target = findWhere_("", text, 60, [this](const ViewLine& v) { return v.touchable && within(v); });
        if (!target) {
            ADD_FAILURE() << name_ << ": no control \"" << text << "\" within the window, taking touches\n" << describe();
            picture(name + "-missing");
            return false;
        }
        if (!round_.click(*target)) return false;
        return cameFromOne_(name, then, gone, "\"" + text + "\" clicked as it showed, but the click was lost");
    }
    // A key pressed at once, as a person who presses it the moment a screen shows: once, as soon as
    // a view with the text `shows` lies whole within the window and takes touches (while its screen
    // may still be coming in), and `then` must come (and `gone` go) from that press alone.
    bool firstKey(const std::string& key, const std::string& shows, const std::string& then,
                  const std::string& gone = {}) {
        const std::string name = std::to_string(++steps_) + "-key-" + fileName_(key) + "-at-once";
        if (!findWhere_("", shows, 60, [this](const ViewLine& v) { return v.touchable && within(v); })) {
            ADD_FAILURE() << name_ << ": no \"" << shows << "\" within the window, taking touches\n" << describe();
            picture(name + "-missing");
            return false;
        }
        if (!round_.key(key)) return false;
        // What showed as the key went: the screen with its button.
        picture(name + "-pressed");
        return cameFromOne_(name, then, gone,
                            "the key " + key + " pressed as \"" + shows + "\" showed, but the press was lost");
    }
    // A step by the keyboard: presses the key and waits until `then` is within the window (when
    // given) and `gone` is not (when given), then takes the window's picture.
    bool keyStep(const std::string& key, const std::string& then, const std::string& gone = {}) {
        const std::string name = std::to_string(++steps_) + "-key-" + fileName_(key);
        auto arrived = [&] { return (then.empty() || shown("", then)) && (gone.empty() || !shown("", gone)); };
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!round_.key(key)) break;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (std::chrono::steady_clock::now() < deadline) {
                look();
                if (arrived()) {
                    if (!then.empty()) settled_("", then, false, 5);
                    picture(name);
                    if (textsChecked_()) textsWhole_(name);
                    relaidOut_(name, then, gone);
                    return true;
                }
                std::this_thread::sleep_for(kPause);
            }
        }
        ADD_FAILURE() << name_ << ": the key " << key << " pressed, but "
                      << (then.empty() ? "" : "\"" + then + "\" did not come") << (!then.empty() && !gone.empty() ? " or " : "")
                      << (gone.empty() ? "" : "\"" + gone + "\" did not go") << "\n" << describe();
        picture(name + "-stuck");
        return false;
    }
    // Makes the window this size through the X server and waits until the program has laid its
    // views out for it.
    bool resize(int width, int height) {
        if (!round_.resize(width, height)) return false;
        for (int attempt = 0; attempt < 100; ++attempt) {
            look();
            if (width_ == width && height_ == height) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ADD_FAILURE() << name_ << ": the window did not become " << width << "x" << height;
        return false;
    }

    // From now on every screen a step brings is also made `width` x `height` and then the size it
    // had again: at each size what it showed holds still and its controls lie whole within the
    // window (pictures walk-NAME-STEP-WxH.png).
    void resizeEachScreen(int width, int height) { larger_ = {width, height}; }
    // The same for the screen shown now (showing `then`, not `gone`), reached other than by a step.
    void relaidOut(const std::string& step, const std::string& then, const std::string& gone = {}) {
        look();
        relaidOut_(step, then, gone);
    }

    // ---- What the window and the desktop show

    // The window as the X server shows it now, written as walk-NAME-STEP.png.
    void picture(const std::string& step) {
        if (auto shot = round_.screenshot()) write_(*shot, step);
    }
    // The window once it stands still (what the program said it shows may still be on its way, or
    // moving in or out), written as walk-NAME-STEP.png.
    void stillPicture(const std::string& step) {
        auto shot = stillWindow();
        ASSERT_TRUE(shot) << "no picture of the window";
        ASSERT_TRUE(write_(*shot, step));
        look();
        if (textsChecked_()) textsWhole_(step);
    }
    std::optional<vxenc::Image> stillWindow() {
        std::optional<vxenc::Image> shot, last;
        for (int attempt = 0; attempt < 30; ++attempt) {
            last = std::move(shot);
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            shot = round_.screenshot();
            if (shot && last && shot->pixels == last->pixels) break;
        }
        return shot;
    }

    // A mouse stroke, one straight drag, lands under the pointer: every stroke of the walk so far
    // lies within two pixels of its path on the desktop's frame. The path is given in parts of the
    // window's width and height; by default each stroke takes a place of its own in the window's
    // right half (clear of the sidebar, the ring and the pad). `first`, when given, is done just
    // before the stroke begins (a click whose moment the stroke follows closely).
    void strokeLands(const std::string& after, std::optional<std::pair<PixelPoint, PixelPoint>> path = std::nullopt,
                     const std::function<void()>& first = {}) {
        look();
        if (!path) {
            const int n = static_cast<int>(strokes_.size());
            const double fy = 0.12 + 0.07 * (n % 11), fx = 0.52 + 0.13 * ((n / 11) % 3);
            path = {{fx, fy}, {fx + 0.1, fy + 0.04}};
        }
        auto at = [&](PixelPoint f) { return PixelPoint{std::round(width_ * f.x), std::round(height_ * f.y)}; };
        const std::vector<PixelPoint> stroke{at(path->first), at(path->second)};
        const size_t before = std::stoul("0" + round_.desktopStat("strokes"));
        if (first) first();
        ASSERT_TRUE(round_.drag(stroke));
        strokes_.push_back(stroke);
        ASSERT_TRUE(round_.desktopHasStrokes(before + 1)) << "after " << after << " a stroke did not reach the desktop";
        const auto [pictures, m] = waitForLanding(round_, strokes_);
        ASSERT_TRUE(pictures) << "no picture of the desktop";
        if (!m.landed()) writeWithPaths(pictures->second, strokes_, "walk-" + name_ + "-strokes.png");
        EXPECT_TRUE(m.landed()) << "after " << after << ": a stroke pixel " << m.farthest
                                << " px off the paths, a path's point " << m.worstPoint << " px from a stroke";
    }
    // A desktop that connects anew draws on a picture of its own: the strokes so far were another's.
    void newDesktop() { strokes_.clear(); }
    // The desktop's frame with every stroke's path over it, as walk-NAME-STEP.png.
    void finishStrokes(const std::string& step = "strokes") {
        if (auto pair = round_.shotAndFrame()) writeWithPaths(pair->second, strokes_, "walk-" + name_ + "-" + step + ".png");
    }

private:
    // After one click or key: waits up to a minute for `then` to come and `gone` to go, and takes
    // the picture once the window stands still (what left may still be moving out); a failure
    // saying `lost` otherwise.
    bool cameFromOne_(const std::string& name, const std::string& then, const std::string& gone, const std::string& lost) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline && round_.tablet->running()) {
            look();
            if ((then.empty() || shown("", then)) && (gone.empty() || !shown("", gone))) {
                if (auto shot = stillWindow()) write_(*shot, name);
                return true;
            }
            std::this_thread::sleep_for(kPause);
        }
        ADD_FAILURE() << name_ << ": " << lost << "\n" << describe();
        picture(name + "-lost");
        return false;
    }
    template <class Usable>
    std::optional<ViewLine> findWhere_(const std::string& kind, const std::string& text, double seconds, Usable usable) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (true) {
            look();
            if (auto v = shown(kind, text); v && usable(*v)) return v;
            if (std::chrono::steady_clock::now() >= deadline || !round_.tablet->running()) return std::nullopt;
            std::this_thread::sleep_for(kPause);
        }
    }
    // Whether the program has taken a click given when it had taken `before` touch events: its
    // press and its release (true when the program does not say).
    bool taken_(std::optional<uint64_t> before) const {
        const auto now = round_.touchEvents();
        return !before || !now || *now >= *before + 2;
    }
    static bool same_(const std::vector<ViewLine>& a, const std::vector<ViewLine>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const ViewLine& v, const ViewLine& w) {
            return v.depth == w.depth && v.className == w.className && v.x == w.x && v.y == w.y &&
                   v.width == w.width && v.height == w.height && v.touchable == w.touchable && v.text == w.text;
        });
    }
    static bool takesTouches_(const ViewLine& v) { return v.touchable || v.className.find("Label") != std::string::npos; }
    static bool matches_(const ViewLine& v, const std::string& kind, const std::string& text) {
        return (kind.empty() || v.className.find(kind) != std::string::npos) && (text.empty() || v.text == text);
    }
    // The topmost such view whose middle (or, `whole`, all of it) lies within the window.
    size_t indexOf_(const std::string& kind, const std::string& text, bool whole) const {
        size_t found = views_.size();
        for (size_t i = 0; i < views_.size(); ++i)
            if (matches_(views_[i], kind, text) && (whole ? within(views_[i]) : middleWithin(views_[i]))) found = i;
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
    // Looks until such a view is at the same place in two looks in a row (the last look counts as
    // the first) and, for a control, takes touches and is not covered.
    std::optional<ViewLine> settled_(const std::string& kind, const std::string& text, bool asControl, double seconds) {
        auto usable = [&](size_t i) {
            return i < views_.size() && (!asControl || (views_[i].touchable && !covered_(i)));
        };
        std::optional<ViewLine> before;
        if (const size_t i = indexOf_(kind, text, asControl); usable(i)) before = views_[i];
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            look();
            const size_t i = indexOf_(kind, text, asControl);
            std::optional<ViewLine> now;
            if (usable(i)) now = views_[i];
            if (now && before && now->x == before->x && now->y == before->y && now->width == before->width &&
                now->height == before->height)
                return now;
            before = now;
            std::this_thread::sleep_for(kPause);
        }
        return std::nullopt;
    }
    // The screen just come (showing `then`, not `gone`) at the larger size and back: laid out again
    // for each, every control with a text that shows (its middle within the window) lies whole
    // within it, `then` still shows and no part of `gone` comes back within the window (a screen
    // that had slid away and was made larger where it lay).
    void relaidOut_(const std::string& step, const std::string& then, const std::string& gone) {
        if (!larger_) return;
        const std::vector<ViewLine> before = stillViews_();
        const std::pair<int, int> sizes[] = {*larger_, {width_, height_}};
        for (const auto& [w, h] : sizes) {
            if (!resize(w, h)) return;
            stillWindow();
            look();
            const std::string size = std::to_string(w) + "x" + std::to_string(h);
            picture(step + "-" + size);
            if (!then.empty() && !settled_("", then, false, 5))
                ADD_FAILURE() << name_ << " at " << size << ", after \"" << step << "\": \"" << then << "\" went\n" << describe();
            textsWhole_(step);
            const auto inPart = [&](const ViewLine& v) {
                return v.text == gone && v.x < width_ - 1 && v.x + v.width > 1 && v.y < height_ - 1 && v.y + v.height > 1;
            };
            if (!gone.empty() && std::any_of(views_.begin(), views_.end(), inPart))
                ADD_FAILURE() << name_ << " at " << size << ", after \"" << step << "\": \"" << gone << "\" shows again, in part\n"
                              << describe();
            for (const auto& v : views_)
                if (v.touchable && !v.text.empty() && middleWithin(v) && !within(v))
                    ADD_FAILURE() << name_ << " at " << size << ", after \"" << step << "\": " << v.className << " \""
                                  << v.text << "\" at " << v.x << "," << v.y << " " << v.width << "x" << v.height
                                  << " lies across the window's edge\n" << describe();
        }
        if (width_ == sizes[1].first && height_ == sizes[1].second) cameBack_(step, before);
    }
    // The views once the program's description of them has held still for a second and a half (a
    // screen's later steps, scheduled, have come), or after 15 s.
    std::vector<ViewLine> stillViews_() {
        std::vector<ViewLine> last = look();
        int still = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (still < 6 && std::chrono::steady_clock::now() < deadline && round_.tablet->running()) {
            std::this_thread::sleep_for(kPause);
            look();
            still = same_(views_, last) ? still + 1 : 0;
            last = views_;
        }
        return views_;
    }
    // Back at the size it had before the round trip, every text that showed then stands where it
    // stood (a pixel of slack): a view the layout places from a frame it was given by hand, not
    // from its rules, shows off its place only once a resize has laid it out again.
    void cameBack_(const std::string& step, const std::vector<ViewLine>& before) {
        const auto sameView = [](const ViewLine& v, const ViewLine& w) {
            return v.depth == w.depth && v.className == w.className && v.text == w.text;
        };
        for (size_t i = 0; i < before.size(); ++i) {
            const ViewLine& v = before[i];
            if (v.text.empty() || !middleWithin(v)) continue;
            // The same view is the same n-th of its kind, text and depth.
            const auto n = std::count_if(before.begin(), before.begin() + i, [&](const ViewLine& w) { return sameView(v, w); });
            auto now = views_.begin();
            for (auto k = n + 1; now != views_.end(); ++now)
                if (sameView(v, *now) && --k == 0) break;
            if (now == views_.end()) continue;
            if (std::abs(now->x - v.x) > 1 || std::abs(now->y - v.y) > 1)
                ADD_FAILURE() << name_ << " after \"" << step << "\" made " << larger_->first << "x" << larger_->second
                              << " and " << width_ << "x" << height_ << " again: " << v.className << " \"" << v.text
                              << "\" stood at " << v.x << "," << v.y << " and stands at " << now->x << "," << now->y << "\n"
                              << describe();
        }
    }
    // Whether the texts are checked at the window's size now: 1024 x 768 and the editions' smallest
    // windows.
    bool textsChecked_() const {
        return larger_ || (width_ == 1024 && height_ == 768) || (width_ == 640 && (height_ == 540 || height_ == 480));
    }
    // Every text shown whole, among the views last looked at that show (their middle within the
    // window, no view that takes touches above it there): none drawn wider than its view, none cut
    // at the window's edge, and no two texts of one view's subviews over one another.
    void textsWhole_(const std::string& step) {
        const std::string where = name_ + " at " + std::to_string(width_) + "x" + std::to_string(height_) + ", after \"" +
                                  step + "\": ";
        auto says = [](const ViewLine& v) {
            return v.className + " \"" + v.text + "\" at " + std::to_string(v.x) + "," + std::to_string(v.y) + " " +
                   std::to_string(v.width) + "x" + std::to_string(v.height) + ", its text " + std::to_string(v.textWidth) +
                   " wide";
        };
        auto hasText = [&](size_t i) {
            const ViewLine& v = views_[i];
            return v.textWidth > 0 && !v.text.empty() && middleWithin(v) && !covered_(i);
        };
        // Each view's parent, by depth.
        std::vector<size_t> parent(views_.size(), views_.size()), open;
        for (size_t i = 0; i < views_.size(); ++i) {
            while (!open.empty() && views_[open.back()].depth >= views_[i].depth) open.pop_back();
            if (!open.empty()) parent[i] = open.back();
            open.push_back(i);
        }
        for (size_t i = 0; i < views_.size(); ++i) {
            const ViewLine& v = views_[i];
            if (!hasText(i)) continue;
            if (v.textWidth > v.width + 1) ADD_FAILURE() << where << says(v) << ": wider than its view\n" << describe();
            const int inside = std::min(v.x + v.width, width_) - std::max(v.x, 0);
            if (inside + 1 < std::min(v.textWidth, v.width))
                ADD_FAILURE() << where << says(v) << ": cut at the window's edge\n" << describe();
            for (size_t j = i + 1; j < views_.size(); ++j) {
                const ViewLine& w = views_[j];
                if (parent[j] != parent[i] || !hasText(j)) continue;
                const int across = std::min(v.x + v.width, w.x + w.width) - std::max(v.x, w.x);
                const int down = std::min(v.y + v.height, w.y + w.height) - std::max(v.y, w.y);
                // Texts stand in the middle of their views' height: frames that touch at their
                // top and bottom edges leave them apart.
                if (across > 2 && down > std::min(v.height, w.height) / 3)
                    ADD_FAILURE() << where << says(v) << " and " << says(w) << " lie over one another\n" << describe();
            }
        }
    }
    bool write_(const vxenc::Image& shot, const std::string& step) const {
        return vxsim::writePNG(shot, std::string(VX_TEST_OUTPUT_DIR) + "/walk-" + name_ + "-" + step + ".png");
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
    std::string name_;
    std::vector<ViewLine> views_;
    int width_ = 0, height_ = 0;
    int steps_ = 0;
    std::optional<std::pair<int, int>> larger_;
    Strokes strokes_;
};

}  // namespace app_test
