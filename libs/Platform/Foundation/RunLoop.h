// Run loops: a thread's queue of tasks and timers.
//
// The main thread has pf::mainRunLoop(); the program runs it with run(), tests pump it by hand.
// Other long-lived threads that need timers (the pulse thread) are RunLoopThreads. Any thread may
// post to any loop; tasks run on the loop's thread in the order they were posted. Timers and
// delayed posts read pf::clock(), so under a ManualClock a test drives them without sleeping:
//
//     pf::ClockOverride use(clock);                  // a ManualClock
//     auto t = pf::mainRunLoop().addTimer(1.0, true, [&](pf::Timer&) { ++ticks; });
//     clock->advance(1.0);
//     pf::mainRunLoop().runUntilIdle();              // ticks == 1
//     t->cancel();
//
// Due order: every task and timer has a due time (a post is due when posted); pumping runs what is
// due in due-time order, ties in the order they were made. A repeating timer fires at most once
// per pump pass for all periods that passed, then moves to its next future period. Its ticks fall
// on start + n * interval, n counted as an integer, so they stay on that grid however long the
// timer runs and whatever the clock's origin (pf::timeReached says when a tick has come).
//
// runOnMainAndWait runs inline on the main thread and otherwise blocks its caller until the main
// loop has run the task (so it must not be called while the main thread waits for the caller).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace pf {

using Task = std::function<void()>;

class RunLoop;

// Another event loop that runs a run loop: a window system's, which must also wait on its own
// connection. While a loop has a host, run() hands over to the host, and every post, timer change,
// clock move and stop() wakes it; the host pumps the loop with runOnce(0), takeStop() and
// nextRealDueTime().
class RunLoopHost {
public:
    virtual ~RunLoopHost() = default;
    // Something may be due now, or stop() was called. Any thread, under the loop's lock: it may only
    // arrange for a pump on the loop's thread, never call back into the loop.
    virtual void wake() = 0;
    // Runs on the loop's thread until a pump takes the loop's stop().
    virtual void run(RunLoop& loop) = 0;
};

// A scheduled callback on a run loop. The loop keeps it alive until it has fired (one-shot) or is
// cancelled; hold the shared_ptr only to cancel it.
class Timer {
public:
    // After cancel() returns on the loop's own thread the callback never runs again. From another
    // thread a tick that has already started finishes.
    void cancel();
    bool isValid() const;
    bool repeats() const { return repeats_; }
    double interval() const { return interval_; }
    // Next due time on pf::clock() (meaningless once invalid).
    double fireTime() const;
    // Inside the callback: the time this tick stands for, start + n * interval for the latest
    // period that has passed (a late loop runs it after that time).
    double tickTime() const;

    // Use RunLoop::addTimer / postAfter.
    Timer(std::weak_ptr<RunLoop> loop, double interval, bool repeats, std::function<void(Timer&)> callback);

private:
    friend class RunLoop;
    std::weak_ptr<RunLoop> loop_;
    const double interval_;
    const bool repeats_;
    std::function<void(Timer&)> callback_;
    // Guarded by the loop's mutex. The due time is always start_ + tick_ * interval_, computed
    // afresh: never a sum of intervals, whose rounding would drift with the clock's origin.
    double dueAt_(uint64_t tick) const { return start_ + static_cast<double>(tick) * interval_; }
    bool valid_ = true;
    double start_ = 0;
    uint64_t tick_ = 0;
    double due_ = 0;
    double ranDue_ = 0;
    uint64_t seq_ = 0;
};

class RunLoop : public std::enable_shared_from_this<RunLoop> {
public:
    static std::shared_ptr<RunLoop> create(std::string name);
    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // The loop of the calling thread: the main loop on the main thread, the running loop on a
    // RunLoopThread, else one made for this thread on first use (it runs only if the thread runs it).
    static RunLoop& current();

    const std::string& name() const { return name_; }

    // From any thread.
    void post(Task task);
    // One-shot after `delay` seconds; the returned timer can cancel it.
    std::shared_ptr<Timer> postAfter(double delay, Task task);
    // First tick `interval` seconds from now; repeating timers then every `interval` (at least 1 ms).
    std::shared_ptr<Timer> addTimer(double interval, bool repeats, std::function<void(Timer&)> callback);

    // Pumping, from one thread at a time (the owner, or a test standing in for it):
    // runs everything due now, including what those tasks post; returns how many ran.
    size_t runUntilIdle();
    // Runs one due item; when none is due waits up to `wait` (real time) for one. True if one ran.
    bool runOnce(std::chrono::milliseconds wait = std::chrono::milliseconds(0));
    // Runs until stop(), sleeping until the next post or timer.
    void run();
    // Makes run() return after its current item (or the next run() at once). From any thread.
    void stop();

    // The host that runs this loop from now on (nullptr: the loop waits on its own again). Set it
    // on the loop's thread while the loop is not running.
    void setHost(std::shared_ptr<RunLoopHost> host);
    std::shared_ptr<RunLoopHost> host() const;
    // For hosts: uses up a pending stop(); true when there was one.
    bool takeStop();
    // For hosts: when the earliest waiting task or timer is due in real time (now when something
    // is due already); nullopt when nothing waits or only a manual clock's move can make it due.
    std::optional<std::chrono::steady_clock::time_point> nextRealDueTime() const;

    // True while this thread is pumping the loop (or, for the main loop, on the main thread).
    bool isCurrent() const;
    // Number of posted tasks and live timers waiting.
    size_t pendingCount() const;
    // The earliest due time (on pf::clock()) of a waiting task or timer; nullopt when none waits.
    // Lets a test move a manual clock from one due item to the next, so each fires at its own time.
    std::optional<double> nextDueTime() const;

private:
    friend class Timer;
    explicit RunLoop(std::string name);
    void schedule(const std::shared_ptr<Timer>& timer, double start);
    void unschedule(Timer& timer);
    // Takes the next due item under the lock; false when nothing is due.
    bool takeDue(Task& task, std::shared_ptr<Timer>& timer);
    void runItem(Task& task, std::shared_ptr<Timer>& timer);
    // Blocks until something may be due, stop() or the real-time limit.
    void waitForWork(std::optional<std::chrono::steady_clock::time_point> limit);

    struct Posted {
        double due;
        uint64_t seq;
        Task task;
    };
    struct TimerOrder {
        bool operator()(const std::shared_ptr<Timer>& a, const std::shared_ptr<Timer>& b) const {
            return a->due_ != b->due_ ? a->due_ < b->due_ : a->seq_ < b->seq_;
        }
    };

    const std::string name_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Posted> posted_;
    std::set<std::shared_ptr<Timer>, TimerOrder> timers_;
    uint64_t nextSeq_ = 0;
    uint64_t wakes_ = 0;  // bumped by posts, timer changes and clock moves
    bool stopped_ = false;
    uint64_t clockWaiter_ = 0;
    bool isMain_ = false;
    std::shared_ptr<RunLoopHost> host_;
    friend RunLoop& mainRunLoop();
};

// The main thread's loop.
RunLoop& mainRunLoop();

// Posts to the main loop.
inline void postToMain(Task task) { mainRunLoop().post(std::move(task)); }
inline std::shared_ptr<Timer> postToMainAfter(double delay, Task task) {
    return mainRunLoop().postAfter(delay, std::move(task));
}
// Runs `task` on the main thread: inline when already there, else posts it and blocks until done.
void runOnMainAndWait(const Task& task);

// A named thread that runs its own run loop until stopped (the pulse thread is one).
class RunLoopThread {
public:
    // Starts the thread; its run loop is ready when this returns.
    static std::shared_ptr<RunLoopThread> start(std::string name);
    ~RunLoopThread();  // stop() and join
    RunLoop& runLoop() { return *loop_; }
    std::shared_ptr<RunLoop> runLoopPtr() { return loop_; }
    const std::string& name() const { return name_; }
    // Stops the loop and joins the thread (not from the thread itself, where it only stops).
    void stop();

private:
    explicit RunLoopThread(std::string name);
    std::string name_;
    std::shared_ptr<RunLoop> loop_;
    std::thread thread_;
};

}  // namespace pf
