// A one-finger pan beside a pinch that waits for it, and where a gesture ends.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Platform/Foundation/Clock.h"
#include "Platform/UI/Gesture.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/UI/TouchDispatcher.h"
#include "Platform/UI/View.h"

namespace {

// Target for both recognisers: each action becomes a "<name> <state>" line, and the reporting
// recogniser's location is kept.
struct States : pf::Object {
    States() {
        registerAction("pan:", [this](pf::Object* s) { note("pan", s); });
        registerAction("pinch:", [this](pf::Object* s) { note("pinch", s); });
    }
    void note(const char* name, pf::Object* sender) {
        auto* r = static_cast<pf::GestureRecognizer*>(sender);
        // Indexed by the state's integer value, so this list relies on the states being declared
        // in this order.
        const char* states[] = {"possible", "began", "changed", "ended", "cancelled", "failed"};
        const std::string line = std::string(name) + " " + states[static_cast<int>(r->state())];
        // Dropping a repeat of the previous line folds a run of "pan changed" reports into one,
        // which is why the expected lists hold exactly three lines.
        if (lines.empty() || lines.back() != line) lines.push_back(line);
        last = r->locationInView(nullptr);
    }
    std::vector<std::string> lines;
    pf::Point last;
};

TEST(PanTouchLimit, TwoFingersFailAOneFingerPanSoThePinchWaitingForItBegins) {
    // Drains work still queued from earlier tests before the override clock is installed.
    pf::mainRunLoop().runUntilIdle();
    auto clock = std::make_shared<pf::ManualClock>();
    pf::ClockOverride useClock(clock);
    auto window = std::make_shared<pf::Window>(pf::Rect{{0, 0}, {800, 600}});
    auto target = std::make_shared<States>();
    auto pan = std::make_shared<pf::PanGestureRecognizer>(target, "pan:");
    // With a one-touch limit, the pinch's second finger makes the pan fail. Only then can the
    // pinch, which waits for the pan to fail, begin.
    pan->setMaximumNumberOfTouches(1);
    auto pinch = std::make_shared<pf::PinchGestureRecognizer>(target, "pinch:");
    pinch->requireGestureRecognizerToFail(pan);
    window->addGestureRecognizer(pan);
    window->addGestureRecognizer(pinch);
    pf::TouchScript script(window, clock);

    script.pinch({400, 300}, 100, 300);
    EXPECT_EQ(target->lines, (std::vector<std::string>{"pinch began", "pinch changed", "pinch ended"}));

    // One finger still pans, and its end is reported where the finger lifted.
    target->lines.clear();
    script.drag({100, 100}, {300, 150});
    EXPECT_EQ(target->lines, (std::vector<std::string>{"pan began", "pan changed", "pan ended"}));
    EXPECT_EQ(target->last, (pf::Point{300, 150}));

    // A second finger after the pan began is ignored by it.
    target->lines.clear();
    // The first finger moves 50 points and starts the pan before the second finger comes down.
    const uint64_t first = script.down({100, 100});
    script.wait(0.02);
    script.move(first, {150, 100});
    const uint64_t second = script.down({500, 500});
    script.wait(0.02);
    script.move(first, {200, 100});
    // The pan still reports the first finger's place, so the second touch did not shift it.
    EXPECT_EQ(target->last, (pf::Point{200, 100}));
    script.up(second);
    script.up(first);
    // A zero wait lets the clock-driven delivery of the lifts finish before the lines are read.
    script.wait(0);
    EXPECT_EQ(target->lines, (std::vector<std::string>{"pan began", "pan changed", "pan ended"}));
}

}  // namespace
