// The main run loop inside Qt's event loop: posts from other threads, timers and a manual clock's
// moves reach it without polling, and stop() ends it.
#include <gtest/gtest.h>

#include <QTimer>

#include <atomic>
#include <thread>

#include "Platform/Foundation/Clock.h"
#include "Platform/Qt/QtRunLoopHost.h"
#include "Platform/Foundation/RunLoop.h"
#include "QtTestApplication.h"

namespace {

TEST(QtRunLoopHost, RunsPostsTimersAndQtsOwnEventsInOneLoopUntilStopped) {
    qt_test::application();
    auto clock = std::make_shared<pf::ManualClock>(100.0);
    pf::ClockOverride use(clock);
    auto host = std::make_shared<pf::qt::QtRunLoopHost>();
    pf::RunLoop& loop = pf::mainRunLoop();
    loop.setHost(host);

    std::vector<std::string> order;
    bool qtTimerFired = false;
    // Qt's own timers keep running inside the loop.
    QTimer::singleShot(0, [&] { qtTimerFired = true; });
    // A timer due on the manual clock: only the clock's move, from another thread, makes it due.
    auto timer = loop.postAfter(5.0, [&] {
        order.push_back("timer");
        loop.stop();
    });
    std::thread other([&] {
        loop.post([&] { order.push_back("posted"); });
        // The loop waits here with nothing due: it must not spin while it waits.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        loop.post([&] { order.push_back("pumps " + std::to_string(host->pumpCount())); });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        clock->advance(5.0);
    });
    loop.run();
    other.join();
    loop.setHost(nullptr);

    EXPECT_TRUE(qtTimerFired);
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order[0], "posted");
    EXPECT_EQ(order[2], "timer");
    // A handful of pumps for a handful of wake-ups, not one per turn of a busy loop.
    const int pumps = std::stoi(order[1].substr(6));
    EXPECT_LE(pumps, 5) << order[1];
}

TEST(QtRunLoopHost, AStopBeforeRunEndsTheNextRunAtOnce) {
    qt_test::application();
    auto host = std::make_shared<pf::qt::QtRunLoopHost>();
    pf::RunLoop& loop = pf::mainRunLoop();
    loop.setHost(host);
    loop.stop();
    loop.run();  // returns
    loop.setHost(nullptr);
    SUCCEED();
}

}  // namespace
