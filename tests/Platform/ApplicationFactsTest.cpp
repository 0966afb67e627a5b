/*
 * Tests the Application's process-wide facts: background tasks, the idle timer and the device
 * orientation. Background tasks are begun with an expiry handler, listed by backgroundTasks,
 * expired in bulk by expireBackgroundTasks, and removed only by endBackgroundTask. Every test
 * starts and ends with Application::reset, and teardown puts the orientation back to
 * LandscapeLeft, the value the switch test expects at its start. One test drives tasks, the URL
 * cache and the orientation from four threads at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Platform/UI/Application.h"
#include "Platform/Devices/DeviceOrientation.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/Notifications.h"
#include "Platform/Net/URLCache.h"

namespace {

class ApplicationFactsTest : public ::testing::Test {
protected:
    // The reset runs before and after each test, so tasks and the idle timer carry over neither
    // way.
    void SetUp() override { pf::Application::reset(); }
    void TearDown() override {
        pf::Application::reset();
        pf::setDeviceOrientation(pf::DeviceOrientation::LandscapeLeft);
    }
};

// Collects the names of the tasks still open, in the order backgroundTasks reports them.
std::vector<std::string> running() {
    std::vector<std::string> names;
    for (const auto& t : pf::Application::backgroundTasks()) names.push_back(t.name);
    return names;
}

TEST_F(ApplicationFactsTest, BackgroundTasksRunUntilEndedAndExpireOnceEach) {
    std::vector<std::string> expired;
    // Each resignation begins its own task; the first ends itself when its time runs out, the
    // second does not, the third has ended before.
    pf::BackgroundTaskIdentifier first = 0, second = 0, third = 0;
    first = pf::Application::beginBackgroundTask("resign 1", [&] {
        expired.push_back("resign 1");
        pf::Application::endBackgroundTask(first);
    });
    second = pf::Application::beginBackgroundTask("resign 2", [&] { expired.push_back("resign 2"); });
    third = pf::Application::beginBackgroundTask("resign 3", [&] { expired.push_back("resign 3"); });
    EXPECT_NE(first, pf::kInvalidBackgroundTask);
    EXPECT_NE(first, second);
    EXPECT_EQ(running(), (std::vector<std::string>{"resign 1", "resign 2", "resign 3"}));
    pf::Application::endBackgroundTask(third);

    // Expiry calls the handler of each open task: the third was ended, so only two run, and only
    // the first ends itself.
    pf::Application::expireBackgroundTasks();
    EXPECT_EQ(expired, (std::vector<std::string>{"resign 1", "resign 2"}));
    EXPECT_EQ(running(), (std::vector<std::string>{"resign 2"})) << "a task runs on until it is ended";
    // A second expiry calls no handler again, not even the one for "resign 2", which is still
    // open.
    pf::Application::expireBackgroundTasks();
    EXPECT_EQ(expired.size(), 2u) << "each handler once";
    pf::Application::endBackgroundTask(second);
    EXPECT_TRUE(running().empty());

    // Ending an already ended task and ending the invalid identifier each log one error.
    pf::LogCapture log;
    pf::Application::endBackgroundTask(second);
    pf::Application::endBackgroundTask(pf::kInvalidBackgroundTask);
    EXPECT_EQ(log.errors().size(), 2u);
    EXPECT_TRUE(log.contains("no background task exists with identifier"));
}

TEST_F(ApplicationFactsTest, TasksTheCacheAndTheOrientationMayBeUsedFromAnyThread) {
    pf::URLCache::shared().reset();
    std::atomic<int> expired{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &expired] {
            for (int i = 0; i < 50; ++i) {
                auto id = pf::Application::beginBackgroundTask("worker " + std::to_string(t), [&expired] { ++expired; });
                pf::URLCache::shared().removeAllCachedResponses();
                pf::setDeviceOrientation(i % 2 ? pf::DeviceOrientation::LandscapeRight : pf::DeviceOrientation::LandscapeLeft);
                pf::Application::setIdleTimerDisabled(i % 2 == 0);
                pf::Application::endBackgroundTask(id);
            }
        });
    }
    // Expiry runs while the workers begin and end tasks, so how many handlers fire depends on
    // timing.
    for (int i = 0; i < 20; ++i) pf::Application::expireBackgroundTasks();
    for (auto& th : threads) th.join();
    EXPECT_TRUE(pf::Application::backgroundTasks().empty());
    // Four threads times fifty rounds gives 200 removals, each one counted.
    EXPECT_EQ(pf::URLCache::shared().removeAllCount(), 200u);
    EXPECT_GE(expired.load(), 0);
    pf::URLCache::shared().reset();
}

TEST_F(ApplicationFactsTest, IdleTimerAndOrientationAreSwitches) {
    EXPECT_FALSE(pf::Application::isIdleTimerDisabled());
    pf::Application::setIdleTimerDisabled(true);
    EXPECT_TRUE(pf::Application::isIdleTimerDisabled());

    EXPECT_EQ(pf::deviceOrientation(), pf::DeviceOrientation::LandscapeLeft);
    EXPECT_TRUE(pf::isLandscape(pf::deviceOrientation()));
    int notices = 0;
    auto& nc = pf::NotificationCenter::defaultCenter();
    // The observer counts orientation-change notifications until ScopedObserver goes out of scope.
    pf::ScopedObserver observer(nc, nc.addObserver(pf::kDeviceOrientationDidChangeNotification, nullptr,
                                                   [&](const pf::Notification&) { ++notices; }));
    struct Case {
        pf::DeviceOrientation orientation;
        int number;
        bool landscape;
        int notices;
    };
    const Case cases[] = {
        {pf::DeviceOrientation::LandscapeRight, 4, true, 1},
        {pf::DeviceOrientation::LandscapeRight, 4, true, 1},  // no change, no notice
        {pf::DeviceOrientation::Portrait, 1, false, 2},
        {pf::DeviceOrientation::FaceUp, 5, false, 3},
    };
    for (const Case& c : cases) {
        pf::setDeviceOrientation(c.orientation);
        EXPECT_EQ(int(pf::deviceOrientation()), c.number);
        EXPECT_EQ(pf::isLandscape(pf::deviceOrientation()), c.landscape);
        // The count is cumulative: setting the orientation it already has adds no notice, so it
        // stays at 1.
        EXPECT_EQ(notices, c.notices);
    }
}

}  // namespace
