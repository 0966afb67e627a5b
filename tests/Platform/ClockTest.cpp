// What depends on the clock's reading: timers, delayed posts and the display link must behave the
// same whatever the clock's origin, and a replaced clock must not outlive its last reader.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/DisplayLink.h"
#include "Platform/Foundation/RunLoop.h"

namespace {

// A young machine's monotonic clock, one up for ten minutes, and one up for eleven days.
const double kOrigins[] = {0.0, 600.0, 1e6};

// Cancels a timer whose callback refers to the test's locals, also when an assertion ends the test.
struct CancelAtEnd {
    std::shared_ptr<pf::Timer> timer;
    ~CancelAtEnd() { timer->cancel(); }
};

class ClockOrigin : public ::testing::TestWithParam<double> {
protected:
    void SetUp() override { loop.runUntilIdle(); }
    void TearDown() override { loop.runUntilIdle(); }

    // Moves the clock to `target` and pumps.
    void moveTo(double target) {
        if (target > clock->now()) clock->advance(target - clock->now());
        loop.runUntilIdle();
    }
    // How a test moves time by `seconds` so that each due item fires at its own time: from one
    // due time to the next, then to the end.
    void advanceThroughDueTimes(double seconds) {
        const double end = clock->now() + seconds;
        while (auto due = loop.nextDueTime()) {
            if (*due > end) break;
            moveTo(*due);
        }
        moveTo(end);
    }

    std::shared_ptr<pf::ManualClock> clock = std::make_shared<pf::ManualClock>(GetParam());
    pf::ClockOverride use{clock};
    pf::RunLoop& loop = pf::mainRunLoop();
};

TEST_P(ClockOrigin, RepeatingTimersTickOnTheGridOfTheirStart) {
    for (double interval : {1.0 / 60, 0.1, 1.0 / 3, 0.25}) {
        SCOPED_TRACE(interval);
        const double start = clock->now();
        int ticks = 0;
        auto timer = loop.addTimer(interval, true, [&](pf::Timer&) { ++ticks; });
        CancelAtEnd cancel{timer};
        // One interval at a time: the clock sums the steps, the timer counts whole periods.
        for (int k = 1; k <= 40; ++k) {
            clock->advance(interval);
            loop.runUntilIdle();
            ASSERT_EQ(ticks, k) << "after " << k << " steps of the interval";
            ASSERT_EQ(timer->fireTime(), start + (k + 1) * interval);
        }
        // Straight to each period's own time.
        for (int k = 41; k <= 80; ++k) {
            moveTo(start + k * interval);
            ASSERT_EQ(ticks, k) << "at period " << k;
            ASSERT_EQ(timer->fireTime(), start + (k + 1) * interval);
        }
        // Several periods in one go, as a test that moves to an end time does.
        advanceThroughDueTimes(5 * interval);
        EXPECT_EQ(ticks, 85);
        // A late loop: one tick for the periods missed, and the timer keeps its phase.
        moveTo(start + 100.5 * interval);
        EXPECT_EQ(ticks, 86);
        EXPECT_EQ(timer->fireTime(), start + 101 * interval);
    }
}

TEST_P(ClockOrigin, DelayedPostsFireOnceTheirDelayHasPassedInParts) {
    struct Case {
        double delay;
        std::vector<double> steps;
    };
    const Case cases[] = {
        {0.48, {0.33, 0.15}},
        {0.3, {0.1, 0.1, 0.1}},
        {1.0, {0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1}},
        {0.7, {0.6, 0.1}},
        {3 * pf::DisplayLink::kFrameDuration,
         {pf::DisplayLink::kFrameDuration, pf::DisplayLink::kFrameDuration, pf::DisplayLink::kFrameDuration}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delay);
        bool fired = false;
        CancelAtEnd cancel{loop.postAfter(c.delay, [&] { fired = true; })};
        for (size_t i = 0; i < c.steps.size(); ++i) {
            EXPECT_FALSE(fired) << "before step " << i;
            clock->advance(c.steps[i]);
            loop.runUntilIdle();
        }
        EXPECT_TRUE(fired);
    }
}

TEST_P(ClockOrigin, DisplayLinkFramesFallOnItsGrid) {
    const double frame = pf::DisplayLink::kFrameDuration;
    const double start = clock->now();
    std::vector<double> stamps;
    auto link = pf::DisplayLink::create([&](pf::DisplayLink& l) { stamps.push_back(l.timestamp()); });
    link->addToRunLoop(loop);

    advanceThroughDueTimes(3 * frame);
    EXPECT_EQ(link->tickCount(), 3u);
    for (int k = 4; k <= 120; ++k) {
        clock->advance(frame);
        loop.runUntilIdle();
    }
    ASSERT_EQ(stamps.size(), 120u);
    for (size_t i = 0; i < stamps.size(); ++i) {
        ASSERT_EQ(stamps[i], start + double(i + 1) * frame) << "frame " << i + 1;
    }
    // A late loop gets one tick, stamped with the latest frame that passed.
    moveTo(start + 123.5 * frame);
    EXPECT_EQ(link->tickCount(), 121u);
    EXPECT_EQ(link->timestamp(), start + 123 * frame);
    link->invalidate();
}

INSTANTIATE_TEST_SUITE_P(Origins, ClockOrigin, ::testing::ValuesIn(kOrigins),
                         [](const ::testing::TestParamInfo<double>& info) {
                             return "At" + std::to_string(static_cast<long long>(info.param)) + "s";
                         });

TEST(ClockReplacement, AReplacedClockGoesWhenNothingHoldsIt) {
    std::weak_ptr<pf::ManualClock> gone;
    pf::Clock& installed = pf::clock();
    {
        auto manual = std::make_shared<pf::ManualClock>(42.0);
        gone = manual;
        pf::ClockOverride use(manual);
        manual.reset();
        EXPECT_EQ(pf::monotonicNow(), 42.0);
        EXPECT_FALSE(gone.expired()) << "the installed clock is held while it is installed";
    }
    EXPECT_TRUE(gone.expired());
    // A reference taken before the swap reads the clock installed now.
    EXPECT_NE(installed.now(), 42.0);

    // A clock that someone still holds stays, and goes with its last holder.
    auto held = std::make_shared<pf::ManualClock>(7.0);
    gone = held;
    pf::setClock(held);
    auto holder = pf::currentClock();
    pf::setClock(nullptr);
    held.reset();
    EXPECT_EQ(holder->now(), 7.0);
    holder.reset();
    EXPECT_TRUE(gone.expired());
}

TEST(ClockReplacement, ReadersOnOtherThreadsSeeWholeClocksWhileTheyAreSwapped) {
    std::atomic<bool> stop{false};
    std::atomic<int> oddReadings{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            pf::Clock& c = pf::clock();
            while (!stop.load()) {
                const double t = c.now();
                const double u = pf::monotonicNow() + pf::absoluteTimeNow();
                if (!std::isfinite(t) || !std::isfinite(u)) ++oddReadings;
            }
        });
    }
    for (int i = 0; i < 2000; ++i) {
        pf::ClockOverride use(std::make_shared<pf::ManualClock>(double(i)));
        std::this_thread::yield();
    }
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(oddReadings.load(), 0);
}

}  // namespace
