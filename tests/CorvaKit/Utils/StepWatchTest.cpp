// A step of a start past its bound is named in the log while it still waits, and again when it
// ends; one within its bound says nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "CorvaKit/Utils/TBStepWatch.h"
#include "LogCapture.h"

namespace {

using utils_test::LogCapture;

bool waitFor(const std::function<bool()>& condition, double seconds = 60) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(StepWatch, AStepPastItsBoundIsNamedWhileItWaitsAndWhenItEnds) {
    LogCapture capture;
    TBStepWatch watch("boot: the client host", 0.05);
    // Nothing ends the step: the watcher says it all the same.
    ASSERT_TRUE(waitFor([&] { return capture.consoleLinesWith("boot: the client host: still waiting after 0.05 s") == 1; }));
    EXPECT_TRUE(watch.overran());
    watch.next("boot: analytics");
    EXPECT_EQ(capture.consoleLinesWith("boot: the client host: took"), 1u);
    EXPECT_FALSE(watch.overran());
    watch.end();
    watch.end();
    EXPECT_EQ(capture.consoleLinesWith("boot: the client host"), 2u) << "said once while it waited, once at its end";
}

TEST(StepWatch, AStepWithinItsBoundSaysNothing) {
    LogCapture capture;
    {
        TBStepWatch watch("boot: state", 30);
        watch.next("boot: preferences");
    }
    // A later step past its bound is said: the quiet ones before it were ended in time.
    TBStepWatch late("boot: events", 0.01);
    ASSERT_TRUE(waitFor([&] { return capture.consoleLinesWith("boot: events: still waiting") == 1; }));
    EXPECT_EQ(capture.consoleLinesWith("boot: state"), 0u);
    EXPECT_EQ(capture.consoleLinesWith("boot: preferences"), 0u);
}

}  // namespace
