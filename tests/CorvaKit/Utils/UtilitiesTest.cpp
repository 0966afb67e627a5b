/*
 * Exercises four small CorvaKit utilities: dispatching a named selector to a target, block threads
 * that run a closure on a named thread, a repository that holds observers weakly, and the display
 * size value with its text description. LogCapture collects the console lines the helpers print,
 * so the tests can check both the effects and the messages logged for misses. Each test stands on
 * its own and shares no state with the others.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <cmath>
#include <string>
#include <thread>

#include "CorvaKit/Utils/TBBlockThread.h"
#include "CorvaKit/Utils/TBDisplaySize.h"
#include "CorvaKit/Utils/TBPerformSelector.h"
#include "CorvaKit/Utils/TBWeakObserverRepository.h"
#include "LogCapture.h"
#include "Platform/Foundation/Threads.h"

namespace {

using utils_test::LogCapture;

// ---- TBPerformSelector

class Banner : public TBSelectorTarget {
public:
    // The handler is registered under a name and expects an int sender; std::any_cast to int
    // throws on any other type.
    Banner() {
        addSelector("closeButtonAction", [this](const std::any& sender) {
            ++closes;
            lastSender = std::any_cast<int>(sender);
        });
    }
    int closes = 0;
    int lastSender = 0;
};

TEST(PerformSelector, CallsWhatTheTargetOffersAndLogsTheRest) {
    LogCapture log;
    Banner banner;
    // A registered name runs its handler with the sender passed through and logs nothing.
    TBPerformSelector(&banner, "closeButtonAction", 7);
    EXPECT_EQ(banner.closes, 1);
    EXPECT_EQ(banner.lastSender, 7);
    EXPECT_TRUE(log.console().empty());

    // An unregistered name leaves the target untouched and prints one line naming the target's
    // type; withoutAddresses masks the pointer so the text compares the same on every run.
    TBPerformSelector(&banner, "dontShowThisAgainAction", 8);
    EXPECT_EQ(banner.closes, 1);
    ASSERT_EQ(log.console().size(), 1u);
    EXPECT_EQ(utils_test::withoutAddresses(log.console()[0]),
              "**** TBPerformSelector target: <(anonymous namespace)::Banner: 0x?> doesnt respond to dontShowThisAgainAction");

    // A null target is reported with (null) in place of the target's description.
    TBPerformSelector(nullptr, "closeButtonAction", 9);
    EXPECT_EQ(log.console().back(), "**** TBPerformSelector target: (null) doesnt respond to closeButtonAction");
}

// ---- TBBlockThread

TEST(BlockThread, RunsOnANamedThreadAndCanBeWaitedForAgain) {
    std::optional<std::string> seenName;
    std::thread::id seenId;
    // The closure records the thread's name and id, and they are read only after waitUntilExit has
    // returned.
    auto thread = TBBlockThread::threadNamed("worker", [&] {
        seenName = pf::currentThreadName();
        seenId = std::this_thread::get_id();
    });
    thread->waitUntilExit();
    EXPECT_EQ(seenName, "worker");
    // thread() gives the id of the thread that ran the closure, which is not the test's own
    // thread.
    EXPECT_EQ(seenId, thread->thread());
    EXPECT_NE(seenId, std::this_thread::get_id());
    // Once it has exited, waiting again returns at once, from any thread.
    thread->waitUntilExit();
    std::thread other([&] { thread->waitUntilExit(); });
    other.join();

    // When no name is given, the thread is named TBBlockThread.
    auto unnamed = TBBlockThread::threadWithMainBlock([&] { seenName = pf::currentThreadName(); });
    unnamed->waitUntilExit();
    EXPECT_EQ(seenName, "TBBlockThread");
}

// The handle goes out of scope while the closure is still spinning on go, and the closure finishes
// afterwards; if dropping the handle joined the thread, this test would hang.
TEST(BlockThread, OutlivesItsHandle) {
    std::atomic<bool> go{false}, done{false};
    {
        auto thread = TBBlockThread::threadNamed("orphan", [&] {
            while (!go) std::this_thread::yield();
            done = true;
        });
    }
    go = true;
    while (!done) std::this_thread::yield();
    SUCCEED();
}

// ---- TBWeakObserverRepository

struct Observer {
    // The virtual destructor makes the type polymorphic, which lets identityString name the
    // dynamic type PenObserver for an object held as Observer.
    virtual ~Observer() = default;
    int id = 0;
};
struct PenObserver : Observer {};

TEST(WeakObserverRepository, HoldsWeaklyAndReportsTheGone) {
    LogCapture log;
    TBWeakObserverRepository<Observer> repo;
    auto a = std::make_shared<PenObserver>();
    auto b = std::make_shared<Observer>();
    repo.addObserver(a, "first");
    repo.addObserver(b, "second");
    // Adding the same object again, even under a new label, is refused with one console line and
    // keeps the first label.
    repo.addObserver(a, "again");
    ASSERT_EQ(log.console(), std::vector<std::string>{
                                 "**** TBWeakObserverRepository::addObserver nothing to do, the observer was already added"});
    EXPECT_EQ(repo.wrappers()[0].debugInfo(), "first");
    // Live observers come back in the order they were added.
    EXPECT_EQ(repo.allObservers(), (std::vector<std::shared_ptr<Observer>>{a, b}));
    EXPECT_EQ(utils_test::withoutAddresses(repo.wrappers()[0].identityString()), "(anonymous namespace)::PenObserver:0x?");

    // Gone: left out, reported on every call, still contained.
    std::string identity = repo.wrappers()[0].identityString();
    const Observer* address = a.get();
    // Dropping the only strong reference leaves the repository's entry present but expired.
    a.reset();
    log.clearConsole();
    EXPECT_EQ(repo.allObservers(), (std::vector<std::shared_ptr<Observer>>{b}));
    EXPECT_EQ(repo.allObservers().size(), 1u);
    std::string gone = "**** TBWeakObserverRepository::allObservers observer(" + identity + ") was dealloc-ed for first";
    // Each call to allObservers logs the dead entry again, with its identity and label, so two
    // calls give two identical lines.
    EXPECT_EQ(log.console(), (std::vector<std::string>{gone, gone}));
    // Membership is decided by address, so the dead object's pointer still counts as contained
    // until it is removed.
    EXPECT_TRUE(repo.containsObserver(address));

    repo.removeObserver(address);
    EXPECT_FALSE(repo.containsObserver(address));
    repo.removeObserver(address);  // nothing there: nothing happens
    EXPECT_EQ(repo.wrappers().size(), 1u);
}

// Identity is the address: a later object at the same place counts as the gone one.
TEST(WeakObserverRepository, AnObjectLaterAtTheSameAddressCountsAsContained) {
    LogCapture log;
    Observer place;
    TBWeakObserverRepository<Observer> repo;
    {
        auto owner = std::make_shared<int>(0);
        // The aliasing constructor ties the observer's lifetime to the int while pointing at
        // place, so the entry expires when owner goes out of scope even though place itself lives
        // on.
        repo.addObserver(std::shared_ptr<Observer>(owner, &place), "old");
    }
    auto later = std::shared_ptr<Observer>(std::make_shared<int>(1), &place);
    // A new pointer to the same address matches the expired entry, yet allObservers yields nothing
    // because the stored weak reference cannot be locked.
    EXPECT_TRUE(repo.containsObserver(later.get()));
    EXPECT_TRUE(repo.allObservers().empty());
}

// ---- TBDisplaySize

TEST(DisplaySize, NativeSizeAndDescription) {
    auto d = TBDisplaySize::displaySizeWithSize({1024, 768}, 2.9);
    // nativeSize multiplies each dimension by the scale: 1024 × 2.9 and 768 × 2.9.
    EXPECT_EQ(d.nativeSize(), (TBSize{1024 * 2.9, 768 * 2.9}));
    // The description prints the scale as an integer, truncated toward zero: 2.9 shows as 2 and,
    // below, -1.5 as -1.
    EXPECT_EQ(utils_test::withoutAddresses(d.description()), "<TBDisplaySize:0x? size:{1024, 768} scale:2>");
    d.setSize({10, 20});
    d.setScale(-1.5);
    EXPECT_NE(d.description().find("size:{10, 20} scale:-1>"), std::string::npos);
    // A scale beyond the int range is clamped to its maximum, 2147483647.
    d.setScale(1e300);
    EXPECT_NE(d.description().find("scale:2147483647>"), std::string::npos);
    // A NaN scale prints as 0.
    d.setScale(std::nan(""));
    EXPECT_NE(d.description().find("scale:0>"), std::string::npos);
}

}  // namespace
