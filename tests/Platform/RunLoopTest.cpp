#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/Queue.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/Foundation/Threads.h"
#include "CurrentProcessors.h"
#include "TempDir.h"

namespace {

using namespace std::chrono_literals;

class ManualClockTest : public ::testing::Test {
protected:
    void SetUp() override { pf::mainRunLoop().runUntilIdle(); }
    void TearDown() override { pf::mainRunLoop().runUntilIdle(); }
    std::shared_ptr<pf::ManualClock> clock = std::make_shared<pf::ManualClock>();
    pf::ClockOverride use{clock};
    pf::RunLoop& loop = pf::mainRunLoop();
};

TEST_F(ManualClockTest, TimersAndDelayedPostsFireInDueOrder) {
    std::vector<std::string> fired;
    loop.postAfter(3.0, [&] { fired.push_back("post 3"); });
    loop.addTimer(1.0, false, [&](pf::Timer&) { fired.push_back("timer 1"); });
    loop.postAfter(2.0, [&] { fired.push_back("post 2"); });
    loop.addTimer(2.0, false, [&](pf::Timer&) { fired.push_back("timer 2"); });  // same due: made later
    loop.post([&] { fired.push_back("now"); });

    struct Step {
        double advance;
        std::vector<std::string> expected;
    };
    const Step steps[] = {
        {0.0, {"now"}},
        {0.999, {"now"}},
        {0.001, {"now", "timer 1"}},
        {5.0, {"now", "timer 1", "post 2", "timer 2", "post 3"}},
    };
    for (const Step& s : steps) {
        clock->advance(s.advance);
        loop.runUntilIdle();
        EXPECT_EQ(fired, s.expected) << "after advancing " << s.advance;
    }
    EXPECT_EQ(loop.pendingCount(), 0u);
}

TEST_F(ManualClockTest, RepeatingTimerFiresOncePerPeriod) {
    int ticks = 0;
    auto timer = loop.addTimer(1.0, true, [&](pf::Timer&) { ++ticks; });
    const double start = clock->now();
    for (int period = 1; period <= 5; ++period) {
        clock->advance(0.5);
        loop.runUntilIdle();
        EXPECT_EQ(ticks, period - 1);
        clock->advance(0.5);
        loop.runUntilIdle();
        loop.runUntilIdle();
        EXPECT_EQ(ticks, period);
    }
    // Periods missed while nobody pumped give one tick, and the timer keeps its phase.
    clock->advance(3.5);
    loop.runUntilIdle();
    EXPECT_EQ(ticks, 6);
    EXPECT_DOUBLE_EQ(timer->fireTime(), start + 9.0);
    timer->cancel();
}

TEST_F(ManualClockTest, CancelledTimersNeverFire) {
    int oneShot = 0, delayed = 0, repeating = 0, selfCancelling = 0;
    auto a = loop.addTimer(1.0, false, [&](pf::Timer&) { ++oneShot; });
    auto b = loop.postAfter(1.0, [&] { ++delayed; });
    auto c = loop.addTimer(1.0, true, [&](pf::Timer&) { ++repeating; });
    loop.addTimer(1.0, true, [&](pf::Timer& t) {
        if (++selfCancelling == 2) t.cancel();
    });
    a->cancel();
    b->cancel();
    clock->advance(1.0);
    loop.runUntilIdle();
    EXPECT_EQ(repeating, 1);
    c->cancel();
    for (int i = 0; i < 5; ++i) {
        clock->advance(1.0);
        loop.runUntilIdle();
    }
    EXPECT_EQ(oneShot, 0);
    EXPECT_EQ(delayed, 0);
    EXPECT_EQ(repeating, 1);
    EXPECT_EQ(selfCancelling, 2);
    EXPECT_FALSE(a->isValid());
    EXPECT_FALSE(c->isValid());
    EXPECT_EQ(loop.pendingCount(), 0u);
}

TEST_F(ManualClockTest, PostsFromOtherThreadsRunInFifoOrder) {
    constexpr int kThreads = 4, kPosts = 500;
    std::vector<std::vector<int>> seen(kThreads);
    std::vector<int> global;
    std::mutex orderMutex;
    std::vector<int> postedOrder;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPosts; ++i) {
                // Record the order the posts entered the loop, to compare with the run order.
                std::lock_guard<std::mutex> lock(orderMutex);
                int id = t * kPosts + i;
                postedOrder.push_back(id);
                loop.post([&, t, i, id] {
                    EXPECT_TRUE(pf::isMainThread());
                    seen[t].push_back(i);
                    global.push_back(id);
                });
            }
        });
    }
    for (auto& th : threads) th.join();
    loop.runUntilIdle();
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), size_t(kPosts));
        for (int i = 0; i < kPosts; ++i) ASSERT_EQ(seen[t][i], i);
    }
    EXPECT_EQ(global, postedOrder);
}

TEST_F(ManualClockTest, TasksPostedWhileRunningRunInTheSamePump) {
    std::vector<int> order;
    loop.post([&] {
        order.push_back(1);
        loop.post([&] { order.push_back(3); });
    });
    loop.post([&] { order.push_back(2); });
    EXPECT_EQ(loop.runUntilIdle(), 3u);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(RunOnMainAndWait, RunsInlineOnMain) {
    ASSERT_TRUE(pf::isMainThread());
    bool ran = false;
    pf::runOnMainAndWait([&] { ran = true; });
    EXPECT_TRUE(ran);  // nothing pumped: it ran inline
    EXPECT_EQ(pf::mainRunLoop().pendingCount(), 0u);
}

TEST(RunOnMainAndWait, BlocksAnotherThreadUntilMainRanIt) {
    std::atomic<bool> returned{false};
    std::atomic<bool> ranOnMain{false};
    std::thread worker([&] {
        pf::runOnMainAndWait([&] {
            ranOnMain = pf::isMainThread();
            // The caller is still blocked while main runs its task.
            EXPECT_FALSE(returned.load());
        });
        returned = true;
    });
    // Blocks (for real, bounded) until the worker's task arrives, then runs it.
    bool ran = false;
    for (int i = 0; i < 100 && !ran; ++i) ran = pf::mainRunLoop().runOnce(100ms);
    worker.join();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(ranOnMain);
    EXPECT_TRUE(returned);
}

TEST(RunLoopThread, RunsPostsAndTimersOnItsOwnNamedThread) {
    auto clock = std::make_shared<pf::ManualClock>();
    pf::ClockOverride use(clock);
    auto pulse = pf::RunLoopThread::start("Pulse (TBSocketRunTime)");

    std::promise<std::optional<std::string>> posted;
    pulse->runLoop().post([&] {
        EXPECT_TRUE(pulse->runLoop().isCurrent());
        EXPECT_EQ(&pf::RunLoop::current(), &pulse->runLoop());
        posted.set_value(pf::currentThreadName());
    });
    auto name = posted.get_future();
    ASSERT_EQ(name.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(name.get(), "Pulse (TBSocketRunTime)");

    // A repeating timer scheduled from main fires on the pulse thread when the clock moves.
    std::atomic<int> ticks{0};
    std::promise<void> second;
    auto timer = pulse->runLoop().addTimer(0.05, true, [&](pf::Timer&) {
        EXPECT_FALSE(pf::isMainThread());
        if (++ticks == 2) second.set_value();
    });
    clock->advance(0.05);
    // The first tick has to happen before the second advance, or both periods would merge.
    std::promise<void> firstSeen;
    pulse->runLoop().post([&] { firstSeen.set_value(); });
    ASSERT_EQ(firstSeen.get_future().wait_for(10s), std::future_status::ready);
    clock->advance(0.05);
    ASSERT_EQ(second.get_future().wait_for(10s), std::future_status::ready);
    timer->cancel();
    pulse->stop();
    EXPECT_EQ(ticks.load(), 2);
}

TEST(Semaphore, CountsAndTimesOutOnTheInjectedClock) {
    auto clock = std::make_shared<pf::ManualClock>();
    pf::ClockOverride use(clock);
    pf::Semaphore sem(2);
    EXPECT_TRUE(sem.wait(0));
    EXPECT_TRUE(sem.wait(0));
    EXPECT_FALSE(sem.wait(0));

    // A waiter with a 2 s limit gives up only once the test moves the clock past it.
    auto timedOut = std::async(std::launch::async, [&] { return sem.wait(2.0); });
    clock->advance(1.0);
    EXPECT_EQ(timedOut.wait_for(0ms), std::future_status::timeout);
    while (timedOut.wait_for(1ms) != std::future_status::ready) clock->advance(1.5);
    EXPECT_FALSE(timedOut.get());

    auto signalled = std::async(std::launch::async, [&] { return sem.wait(100.0); });
    sem.signal();
    ASSERT_EQ(signalled.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(signalled.get());
}

// A waiter may destroy the semaphore as soon as its wait returns, while the signal that ended the
// wait is still waking it.
TEST(Semaphore, MayGoAsSoonAsTheWaitReturns) {
    for (int i = 0; i < 2000; ++i) {
        auto* sem = new pf::Semaphore;
        std::atomic<bool> signalling{false};
        std::thread signaller([sem, &signalling] {
            signalling.store(true);
            sem->signal();
        });
        while (!signalling.load()) std::this_thread::yield();
        sem->wait();
        delete sem;
        signaller.join();
    }
}

// A deadline is a point on the clock: one the clock passed before the wait began ends the wait at
// once, and one ahead ends it when the clock gets there, however often it is moved meanwhile.
TEST(Semaphore, WaitsUntilAPointOnTheClock) {
    auto clock = std::make_shared<pf::ManualClock>(10.0, 0.0);
    pf::ClockOverride use(clock);
    pf::Semaphore sem;
    clock->advance(1.0);  // moved between reading the clock (10) and waiting
    auto passed = std::async(std::launch::async, [&] { return sem.waitUntil(10.5); });
    ASSERT_EQ(passed.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(passed.get());

    auto ahead = std::async(std::launch::async, [&] { return sem.waitUntil(12.0); });
    clock->advance(0.5);
    EXPECT_EQ(ahead.wait_for(5ms), std::future_status::timeout);
    clock->advance(0.5);
    ASSERT_EQ(ahead.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(ahead.get());

    sem.signal();
    EXPECT_TRUE(sem.waitUntil(0.0));  // a signal already there is taken whatever the deadline
}

TEST(Queue, SerialQueueRunsInOrderWithItsLabel) {
    auto q = pf::Queue::serial("QRCodeScanQueue");
    std::vector<int> order;
    for (int i = 0; i < 100; ++i) q->async([&, i] { order.push_back(i); });
    std::optional<std::string> label;
    std::optional<std::string> threadName = std::string("unset");
    q->sync([&] {
        label = pf::currentQueueLabel();
        threadName = pf::currentThreadName();
        // sync from the queue's own task runs inline instead of deadlocking
        q->sync([&] { order.push_back(100); });
    });
    EXPECT_EQ(label, "QRCodeScanQueue");
    EXPECT_FALSE(threadName);
    EXPECT_FALSE(pf::currentQueueLabel());
    std::vector<int> expected(101);
    for (int i = 0; i <= 100; ++i) expected[i] = i;
    EXPECT_EQ(order, expected);
}

TEST(Queue, GroupWaitsForEveryBucketOfAConcurrentQueue) {
    auto decode = pf::Queue::concurrent("decode_queue", 4);
    auto done = pf::Queue::serial("done");
    pf::Group group;
    std::atomic<int> buckets{0};
    std::atomic<int> concurrentPeak{0}, running{0};
    for (int b = 0; b < 64; ++b) {
        group.async(*decode, [&] {
            int now = ++running;
            int peak = concurrentPeak.load();
            while (now > peak && !concurrentPeak.compare_exchange_weak(peak, now)) {
            }
            EXPECT_EQ(pf::currentQueueLabel(), "decode_queue");
            ++buckets;
            --running;
        });
    }
    group.wait();
    EXPECT_EQ(buckets.load(), 64);
    std::promise<int> notified;
    group.notify(*done, [&] { notified.set_value(buckets.load()); });
    auto f = notified.get_future();
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(f.get(), 64);
    EXPECT_LE(concurrentPeak.load(), 4);
}

TEST(Queue, GroupTimedWaitUsesTheInjectedClock) {
    auto clock = std::make_shared<pf::ManualClock>();
    pf::ClockOverride use(clock);
    pf::Group group;
    group.enter();
    EXPECT_FALSE(group.wait(0));
    auto timesOut = std::async(std::launch::async, [&] { return group.wait(1.0); });
    while (timesOut.wait_for(1ms) != std::future_status::ready) clock->advance(0.6);
    EXPECT_FALSE(timesOut.get());
    auto waiter = std::async(std::launch::async, [&] { return group.wait(10.0); });
    group.leave();
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(waiter.get());
    group.leave();  // unbalanced: ignored
    EXPECT_TRUE(group.wait(0));
}

TEST(Queue, MainQueuePostsToTheMainRunLoop) {
    bool ran = false;
    pf::Queue::main().async([&] { ran = true; });
    EXPECT_FALSE(ran);
    pf::mainRunLoop().runUntilIdle();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(pf::Queue::main().isCurrent());
}

TEST(Threads, NamesAndQueueLabels) {
    std::thread([] {
        EXPECT_FALSE(pf::currentThreadName());
        pf::setCurrentThreadName("");
        EXPECT_EQ(pf::currentThreadName(), "");  // empty counts as a name
        pf::setCurrentThreadName("TBDgramTransmitter with a long name");
        EXPECT_EQ(pf::currentThreadName(), "TBDgramTransmitter with a long name");
        EXPECT_FALSE(pf::isMainThread());
        EXPECT_FALSE(pf::currentQueueLabel());
    }).join();
    EXPECT_TRUE(pf::isMainThread());
    EXPECT_GT(pf::currentThreadId(), 0u);
}

// Short slices for a thread that wakes for urgent work leave its priority and its policy alone.
TEST(Threads, LatencySensitiveKeepsTheThreadsPriority) {
    std::thread([] {
        ASSERT_EQ(::setpriority(PRIO_PROCESS, static_cast<id_t>(pf::currentThreadId()), 5), 0);
        if (!pf::setCurrentThreadLatencySensitive()) GTEST_SKIP() << "the kernel refuses scheduling attributes here";
        errno = 0;
        EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(pf::currentThreadId())), 5);
        EXPECT_EQ(errno, 0);
        EXPECT_EQ(::sched_getscheduler(0) & ~SCHED_RESET_ON_FORK, SCHED_OTHER);
    }).join();
}

using vxtest::currentSliceNanoseconds;

// The short slices stay with the thread that asked for them: a worker it starts (the decoder's
// threads are started from the thread that receives the video) takes the usual ones, or it would
// wake as early as the pen's threads and stand in their way.
TEST(Threads, LatencySensitiveIsNotPassedToTheThreadsItStarts) {
    std::thread([] {
        const uint64_t usual = currentSliceNanoseconds();
        if (!pf::setCurrentThreadLatencySensitive()) GTEST_SKIP() << "the kernel refuses scheduling attributes here";
        const uint64_t shortSlice = currentSliceNanoseconds();
        if (shortSlice == 0 || shortSlice == usual) GTEST_SKIP() << "this kernel has no slices of its own per thread";
        uint64_t started = 0;
        std::thread([&] { started = currentSliceNanoseconds(); }).join();
        EXPECT_EQ(started, usual);
        EXPECT_EQ(currentSliceNanoseconds(), shortSlice);
    }).join();
}

// Processors are set aside for the pen's threads only where the process may use enough of them: a
// quarter, at most two, the last ones, never two hyperthreads of one core.
TEST(Threads, ProcessorsSetAsideForLatencySensitiveThreads) {
    for (size_t n = 1; n <= 16; ++n) {
        std::vector<int> processors;
        std::vector<std::string> pairs;  // hyperthread pairs: 0 and 1 on one core, 2 and 3 on the next
        for (size_t i = 0; i < n; ++i) {
            processors.push_back(static_cast<int>(i));
            pairs.push_back(std::to_string(i / 2 * 2) + "-" + std::to_string(i / 2 * 2 + 1));
        }
        const int last = static_cast<int>(n) - 1;
        const size_t aside = n < 4 ? 0 : n < 8 ? 1 : 2;
        const std::vector<int> plain = aside == 0 ? std::vector<int>{}
                                       : aside == 1 ? std::vector<int>{last}
                                                    : std::vector<int>{last - 1, last};
        // The last one's sibling is skipped for the one before it.
        const std::vector<int> apart = aside == 2 && n % 2 == 0 ? std::vector<int>{last - 2, last} : plain;
        for (const bool siblings : {false, true}) {
            const pf::detail::ProcessorSplit split =
                pf::detail::splitProcessors(processors, n, siblings ? pairs : std::vector<std::string>{});
            EXPECT_EQ(split.latency, siblings ? apart : plain) << n << " processors, siblings " << siblings;
            std::vector<int> all = split.others;
            all.insert(all.end(), split.latency.begin(), split.latency.end());
            std::sort(all.begin(), all.end());
            EXPECT_EQ(all, processors) << "every processor is on one side: " << n;
        }
    }
    struct Case {
        std::vector<int> processors;
        size_t usable;
        std::vector<std::string> cores;
        std::vector<int> latency;
    };
    const std::vector<int> eight = {0, 1, 2, 3, 4, 5, 6, 7};
    const std::vector<std::string> quads = {"0-3", "0-3", "0-3", "0-3", "4-7", "4-7", "4-7", "4-7"};
    const Case cases[] = {
        {{}, 0, {}, {}},
        {eight, 3, {}, {}},  // a quota of 3 processors' time on 8: none set aside
        {eight, 4, {}, {7}},
        {eight, 7, {}, {7}},
        {eight, 100, {}, {6, 7}},
        {eight, 8, quads, {3, 7}},
        {{1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31}, 16, {}, {29, 31}},
        {{0, 8, 1, 9}, 4, {"0,8", "0,8", "1,9", "1,9"}, {9}},
        {{0, 4, 1, 5, 2, 6, 3, 7}, 8, {"0,4", "0,4", "1,5", "1,5", "2,6", "2,6", "3,7", "3,7"}, {6, 7}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pf::detail::splitProcessors(c.processors, c.usable, c.cores).latency, c.latency)
            << c.processors.size() << " processors, " << c.usable << " usable";
}

// The cores come from the kernel's topology folder; where it does not tell for every processor,
// the topology counts as unknown.
TEST(Threads, ProcessorCoresFromTheTopologyFolder) {
    TempDir folder;
    auto write = [&](int cpu, const std::string& siblings) {
        const std::filesystem::path dir = folder.path() + "/cpu" + std::to_string(cpu) + "/topology";
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "thread_siblings_list") << siblings << "\n";
    };
    write(0, "0,2");
    write(2, "0,2");
    write(3, "3");
    EXPECT_EQ(pf::detail::processorCores(folder.path(), {0, 2, 3}), (std::vector<std::string>{"0,2", "0,2", "3"}));
    EXPECT_TRUE(pf::detail::processorCores(folder.path(), {0, 1}).empty());
}

// The processors' worth of time a cgroup v2 quota grants, from the cgroup's cpu.max and those
// above it, and the count that results with the affinity's processors.
TEST(Threads, UsableProcessorsFromTheAffinityAndTheQuota) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;  // path under the root -> cpu.max
        std::string selfCgroup;
        std::optional<int> quota;
    };
    const Case cases[] = {
        {"no quota anywhere", {}, "0::/app\n", std::nullopt},
        {"max", {{"/app", "max 100000"}}, "0::/app\n", std::nullopt},
        {"two whole", {{"/app", "200000 100000"}}, "0::/app\n", 2},
        {"rounded up", {{"/app", "150000 100000"}}, "0::/app\n", 2},
        {"less than one", {{"/app", "50000 100000"}}, "0::/app\n", 1},
        {"the parent's is less", {{"/a", "100000 100000"}, {"/a/b", "max 100000"}}, "0::/a/b\n", 1},
        {"the child's is less", {{"/a", "400000 100000"}, {"/a/b", "250000 100000"}}, "0::/a/b\n", 3},
        {"a container's own root", {{"", "300000 100000"}}, "0::/\n", 3},
        {"among the old hierarchies' lines", {{"/s", "100000 50000"}}, "4:memory:/x\n1:cpu:/\n0::/s\n", 2},
        {"old hierarchies only", {{"/s", "100000 50000"}}, "4:memory:/s\n1:cpu:/s\n", std::nullopt},
        {"unreadable", {{"/app", "lots 100000"}}, "0::/app\n", std::nullopt},
    };
    for (const Case& c : cases) {
        TempDir root;
        for (const auto& [path, limit] : c.files) {
            std::filesystem::create_directories(root.path() + path);
            std::ofstream(root.path() + path + "/cpu.max") << limit << "\n";
        }
        EXPECT_EQ(pf::detail::cgroupQuotaProcessors(root.path(), c.selfCgroup), c.quota) << c.name;
    }
    struct Count {
        size_t allowed;
        std::optional<int> quota;
        int usable;
    };
    const Count counts[] = {{8, std::nullopt, 8}, {2, std::nullopt, 2}, {8, 2, 2}, {2, 4, 2}, {1, 1, 1}, {0, std::nullopt, 1}};
    for (const Count& c : counts)
        EXPECT_EQ(pf::detail::usableProcessorCount(c.allowed, c.quota), c.usable) << c.allowed << " allowed";
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(::sched_getaffinity(::getpid(), sizeof allowed, &allowed), 0);
    EXPECT_LE(pf::usableProcessorCount(), CPU_COUNT(&allowed));
    EXPECT_GE(pf::usableProcessorCount(), 1);
}

using vxtest::currentProcessors;

// The pen's threads and the video's long work run on processors apart, and what the video's
// threads start stays apart too; where none are set aside (fewer than four processors), both run
// wherever the process may. The thread that takes the pen and draws has the pen's threads' slices
// and every processor.
TEST(Threads, LatencySensitiveAndLongWorkRunOnProcessorsApart) {
    const std::vector<int> process = currentProcessors();
    const pf::detail::ProcessorSplit split = pf::detail::splitProcessors(
        process, static_cast<size_t>(pf::usableProcessorCount()), pf::detail::processorCores("/sys/devices/system/cpu", process));
    const bool aside = !split.latency.empty();
    std::vector<int> pen, work, startedByWork, interactive;
    uint64_t penSlice = 0, interactiveSlice = 0;
    std::thread([&] {
        if (!pf::setCurrentThreadLatencySensitive()) return;
        pen = currentProcessors();
        penSlice = currentSliceNanoseconds();
    }).join();
    std::thread([&] {
        if (!pf::setCurrentThreadInteractive()) return;
        interactive = currentProcessors();
        interactiveSlice = currentSliceNanoseconds();
    }).join();
    if (!interactive.empty()) {
        EXPECT_EQ(interactive, process);
        EXPECT_EQ(interactiveSlice, penSlice);
    }
    std::thread([&] {
        EXPECT_TRUE(pf::keepCurrentThreadOffLatencyProcessors());
        work = currentProcessors();
        std::thread([&] { startedByWork = currentProcessors(); }).join();
    }).join();
    if (!pen.empty()) {
        EXPECT_EQ(pen, aside ? split.latency : process);
    }
    EXPECT_EQ(work, aside ? split.others : process);
    EXPECT_EQ(startedByWork, work);
    EXPECT_EQ(currentProcessors(), process) << "the calling thread keeps its own";
    if (!aside) return;
    // A thread given processors of its own (a simulated desktop's) only leaves the set-aside ones
    // among them; one that has no others (started from a pen's thread) goes to all the others.
    const std::vector<int> own[] = {{split.others.front()}, {split.others.front(), split.latency.back()},
                                    {split.latency.back()}};
    const std::vector<int> kept[] = {{split.others.front()}, {split.others.front()}, split.others};
    for (size_t i = 0; i < std::size(own); ++i) {
        std::vector<int> placed;
        std::thread([&] {
            cpu_set_t set;
            CPU_ZERO(&set);
            for (int cpu : own[i]) CPU_SET(cpu, &set);
            ASSERT_EQ(::sched_setaffinity(0, sizeof set, &set), 0);
            EXPECT_TRUE(pf::keepCurrentThreadOffLatencyProcessors());
            placed = currentProcessors();
        }).join();
        EXPECT_EQ(placed, kept[i]) << "case " << i;
    }
}

// A refused placement or a refused slice request leaves the thread as it was, with one line: not on
// the pen's processors without its slices, nor the other way round.
TEST(Threads, RefusedPlacementLeavesTheThreadAsItWas) {
    const std::vector<int> process = currentProcessors();
    ASSERT_FALSE(process.empty());
    std::thread([&] {
        const uint64_t slice = currentSliceNanoseconds();
        {
            pf::LogCapture log;
            EXPECT_FALSE(pf::detail::placeCurrentThread({CPU_SETSIZE - 1}, true));  // no such processor
            EXPECT_EQ(log.errors().size(), 1u);
        }
        EXPECT_EQ(currentProcessors(), process);
        EXPECT_EQ(currentSliceNanoseconds(), slice);
        {
            pf::LogCapture log;
            EXPECT_FALSE(pf::detail::placeCurrentThread({process.back()}, true, [](void*) {
                errno = EPERM;
                return -1;
            }));
            EXPECT_EQ(log.errors().size(), 1u);
        }
        EXPECT_EQ(currentProcessors(), process) << "the attributes' refusal takes the placement back";
        EXPECT_EQ(currentSliceNanoseconds(), slice);
    }).join();
}

TEST(Clock, ManualClockMovesBothTimesAndSystemClockIsReal) {
    auto manual = std::make_shared<pf::ManualClock>(10.0, 5000.0);
    {
        pf::ClockOverride use(manual);
        manual->advance(2.5);
        EXPECT_DOUBLE_EQ(pf::monotonicNow(), 12.5);
        EXPECT_DOUBLE_EQ(pf::absoluteTimeNow(), 5002.5);
        manual->advance(-1);  // never backwards
        EXPECT_DOUBLE_EQ(pf::monotonicNow(), 12.5);
    }
    EXPECT_NE(pf::monotonicNow(), 12.5);
    double expected = double(std::time(nullptr)) - pf::kAbsoluteTimeSince1970;
    EXPECT_NEAR(pf::absoluteTimeNow(), expected, 5.0);
}

}  // namespace
