// Tap counts must not depend on where the monotonic clock starts: a young machine's clock reads
// near the input time base, and the program's events are stamped from the same clock.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../PenTestSupport.h"
#include "Pen/Driver/TBPen.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/RunLoop.h"

namespace {

using pentest::RecordingPenDelegate;

class TapCountClock : public ::testing::TestWithParam<double> {
protected:
    void SetUp() override {
        pf::mainRunLoop().runUntilIdle();
        pen->setDelegate(delegate);
        pen->setEnabled(true);
    }

    // A down or up at `at`, stamped by the clock as the program's own events are.
    TBPenEventPtr down(TBPoint at) { return TBPenEvent::downEventAtLocation(at); }
    TBPenEventPtr up(TBPoint at) { return TBPenEvent::upEventAtLocation(at); }

    std::shared_ptr<pf::ManualClock> clock = std::make_shared<pf::ManualClock>(GetParam());
    pf::ClockOverride use{clock};
    std::shared_ptr<TBPen> pen = TBPen::create<TBPen>();
    std::shared_ptr<RecordingPenDelegate> delegate = std::make_shared<RecordingPenDelegate>();
};

TEST_P(TapCountClock, AFirstDownIsOneTapWhereverAndWheneverItLands) {
    struct Step {
        const char* what;
        double wait;  // seconds since the previous step
        bool isDown;
        TBPoint at;
        uint64_t tapCount;
    };
    const Step steps[] = {
        {"the pen's first down, far from the origin of the view", 0.01, true, {500, 300}, 1},
        {"its up", 0.05, false, {500, 300}, 1},
        {"a second down close by", 0.2, true, {505, 300}, 2},
        {"its up without drags", 0.05, false, {505, 300}, 2},
        {"a quick down far away", 0.2, true, {100, 100}, 0},
        {"its up", 0.05, false, {100, 100}, 1},
        {"a down after a pause", 0.5, true, {100, 100}, 1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        clock->advance(s.wait);
        if (s.isDown) {
            pen->penDown_(down(s.at), {});
        } else {
            pen->penUp_(up(s.at));
        }
        ASSERT_FALSE(delegate->entries.empty());
        EXPECT_EQ(delegate->entries.back().tapCount, s.tapCount);
    }
    // A fresh pen's first down near the view's origin, right away.
    auto other = TBPen::create<TBPen>();
    other->setDelegate(delegate);
    other->setEnabled(true);
    auto first = down({3, 3});
    other->penDown_(first, {});
    EXPECT_EQ(first->tapCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Origins, TapCountClock, ::testing::Values(0.0, 600.0, 1e6),
                         [](const ::testing::TestParamInfo<double>& info) {
                             return "At" + std::to_string(static_cast<long long>(info.param)) + "s";
                         });

}  // namespace
