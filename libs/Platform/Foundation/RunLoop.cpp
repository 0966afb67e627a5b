/*
 * Run loops keep a queue of posted tasks and a set of timers, sorted by due time and then creation
 * sequence, all guarded by one mutex. Any thread can post or schedule under that lock. It bumps a
 * wake counter, notifies the condition variable and wakes any host. The pumping thread calls
 * takeDue to remove the earliest due item under the lock, then runItem to run it outside the lock.
 * Repeating timers go back in with a recomputed tick, and one-shots are marked invalid.
 */
#include "Platform/Foundation/RunLoop.h"

#include <algorithm>
#include <cmath>

#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Threads.h"

namespace pf {

namespace {

// A repeating timer with interval 0 would keep its due time at start forever, so takeDue's tick
// loop would never end.
constexpr double kMinimumRepeatInterval = 0.001;

// The loop this thread is pumping now, read by current() and isCurrent().
thread_local RunLoop* tPumping = nullptr;

// Marks the loop as this thread's for the duration of a pump.
class PumpScope {
public:
    // Saves the outer loop, so a pump nested inside another loop's task restores it on exit.
    explicit PumpScope(RunLoop* loop) : previous_(tPumping) { tPumping = loop; }
    ~PumpScope() { tPumping = previous_; }

private:
    RunLoop* previous_;
};

}  // namespace

// ---- Timer

Timer::Timer(std::weak_ptr<RunLoop> loop, double interval, bool repeats, std::function<void(Timer&)> callback)
    : loop_(std::move(loop)), interval_(interval), repeats_(repeats), callback_(std::move(callback)) {}

void Timer::cancel() {
    if (auto loop = loop_.lock()) {
        loop->unschedule(*this);
    }
}

// Once the loop is gone the timer reads as invalid and its times as 0. Otherwise the fields are
// read under the loop's mutex, because takeDue writes them.
bool Timer::isValid() const {
    auto loop = loop_.lock();
    if (!loop) return false;
    std::lock_guard<std::mutex> lock(loop->mutex_);
    return valid_;
}

double Timer::fireTime() const {
    auto loop = loop_.lock();
    if (!loop) return 0;
    std::lock_guard<std::mutex> lock(loop->mutex_);
    return due_;
}

double Timer::tickTime() const {
    auto loop = loop_.lock();
    if (!loop) return 0;
    std::lock_guard<std::mutex> lock(loop->mutex_);
    return ranDue_;
}

// ---- RunLoop

RunLoop::RunLoop(std::string name) : name_(std::move(name)) {
    // A manual clock moving can make a timer due: wake whoever sleeps in run() or runOnce().
    clockWaiter_ = addClockWaiter([this] {
        // Bumping wakes_ satisfies waitForWork's predicate, so a sleeper re-checks due times
        // against the moved clock.
        std::lock_guard<std::mutex> lock(mutex_);
        ++wakes_;
        cv_.notify_all();
        if (host_) host_->wake();
    });
}

RunLoop::~RunLoop() {
    removeClockWaiter(clockWaiter_);
    // Break timer -> callback -> owner cycles that would outlive the loop.
    std::set<std::shared_ptr<Timer>, TimerOrder> timers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& t : timers_) t->valid_ = false;
        // The timers are destroyed with the local set after the lock is released, so callback
        // captures never destruct under the mutex.
        timers.swap(timers_);
    }
}

std::shared_ptr<RunLoop> RunLoop::create(std::string name) {
    // Uses new because the constructor is private and make_shared cannot reach it.
    return std::shared_ptr<RunLoop>(new RunLoop(std::move(name)));
}

RunLoop& mainRunLoop() {
    // Never destroyed: threads may post to it during static destruction.
    static std::shared_ptr<RunLoop>* holder = [] {
        auto* h = new std::shared_ptr<RunLoop>(RunLoop::create("main"));
        (*h)->isMain_ = true;
        return h;
    }();
    return **holder;
}

RunLoop& RunLoop::current() {
    if (tPumping) return *tPumping;
    // On the main thread the main loop is returned even when nothing is pumping it.
    if (isMainThread()) return mainRunLoop();
    thread_local std::shared_ptr<RunLoop> own;
    // Made lazily, once per thread, and named after the thread or "thread".
    if (!own) own = RunLoop::create(currentThreadName().value_or("thread"));
    return *own;
}

bool RunLoop::isCurrent() const {
    if (tPumping == this) return true;
    return isMain_ && isMainThread();
}

void RunLoop::post(Task task) {
    if (!task) return;
    // Posts and timers draw from the same nextSeq_, so a post and a timer with equal due times run
    // in the order they were made.
    double now = clock().now();
    std::lock_guard<std::mutex> lock(mutex_);
    posted_.push_back(Posted{now, nextSeq_++, std::move(task)});
    ++wakes_;
    cv_.notify_all();
    if (host_) host_->wake();
}

std::shared_ptr<Timer> RunLoop::postAfter(double delay, Task task) {
    if (!task) return nullptr;
    return addTimer(delay, false, [task = std::move(task)](Timer&) { task(); });
}

std::shared_ptr<Timer> RunLoop::addTimer(double interval, bool repeats, std::function<void(Timer&)> callback) {
    if (!callback) return nullptr;
    // NaN, infinite or negative intervals become 0, so a one-shot is due at the next pump.
    if (!std::isfinite(interval) || interval < 0) interval = 0;
    // For example, addTimer(0, true) gets an interval of 0.001.
    if (repeats) interval = std::max(interval, kMinimumRepeatInterval);
    auto timer = std::make_shared<Timer>(weak_from_this(), interval, repeats, std::move(callback));
    schedule(timer, clock().now());
    return timer;
}

void RunLoop::schedule(const std::shared_ptr<Timer>& timer, double start) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!timer->valid_) return;
    timer->start_ = start;
    timer->tick_ = 1;
    timer->due_ = timer->dueAt_(1);
    timer->seq_ = nextSeq_++;
    timers_.insert(timer);
    ++wakes_;
    cv_.notify_all();
    if (host_) host_->wake();
}

void RunLoop::unschedule(Timer& timer) {
    // Declared before the lock, so the last reference to the timer, and its callback, is released
    // after unlocking.
    std::shared_ptr<Timer> removed;  // released after the lock
    std::lock_guard<std::mutex> lock(mutex_);
    timer.valid_ = false;
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->get() == &timer) {
            removed = *it;
            timers_.erase(it);
            break;
        }
    }
}

bool RunLoop::takeDue(Task& task, std::shared_ptr<Timer>& timer) {
    const double now = clock().now();
    std::lock_guard<std::mutex> lock(mutex_);
    const Posted* post = posted_.empty() ? nullptr : &posted_.front();
    const std::shared_ptr<Timer>* first = timers_.empty() ? nullptr : &*timers_.begin();
    bool timerDue = first && timeReached((*first)->due_, now);
    if (!post && !timerDue) return false;
    // The timer wins only if strictly earlier, or equal and older. For example, timer due 5 seq 3
    // against post due 5 seq 7 takes the timer.
    bool takeTimer = timerDue && (!post || (*first)->due_ < post->due ||
                                  ((*first)->due_ == post->due && (*first)->seq_ < post->seq));
    if (!takeTimer) {
        task = std::move(posted_.front().task);
        posted_.pop_front();
        return true;
    }
    timer = *timers_.begin();
    timers_.erase(timers_.begin());
    timer->ranDue_ = timer->due_;
    if (timer->repeats_) {
        // One tick for every period that has passed, then the first period boundary still to come.
        // The division only estimates it; the loops settle it by the same test that fires ticks.
        uint64_t next = timer->tick_ + 1;
        // Worked example: start 0, interval 1, tick 1, now 3.5. next starts at 2, and passed 3.5
        // raises it to 4. dueAt(3)=3 is reached so it stays, and dueAt(4)=4 is not. The result is
        // ranDue 3, tick 4, due 4. The clamp keeps the uint64_t cast in range.
        const double passed = std::min((now - timer->start_) / timer->interval_, 0x1p62);
        if (passed >= static_cast<double>(next)) next = static_cast<uint64_t>(passed) + 1;
        while (next > timer->tick_ + 1 && !timeReached(timer->dueAt_(next - 1), now)) --next;
        while (timeReached(timer->dueAt_(next), now)) ++next;
        timer->ranDue_ = timer->dueAt_(next - 1);
        timer->tick_ = next;
        timer->due_ = timer->dueAt_(next);
        // A fresh sequence number puts it after items of equal due time that were already waiting.
        timer->seq_ = nextSeq_++;
        timers_.insert(timer);
    } else {
        // The caller's shared_ptr keeps the one-shot alive through runItem.
        timer->valid_ = false;
    }
    return true;
}

void RunLoop::runItem(Task& task, std::shared_ptr<Timer>& timer) {
    // Runs without the lock, so tasks may post or cancel. PumpScope makes current() inside them
    // return this loop.
    PumpScope scope(this);
    if (task) {
        task();
    } else if (timer) {
        timer->callback_(*timer);
    }
}

size_t RunLoop::runUntilIdle() {
    size_t count = 0;
    for (;;) {
        Task task;
        std::shared_ptr<Timer> timer;
        // Tasks posted by earlier items are already due, so they run in the same call.
        if (!takeDue(task, timer)) return count;
        runItem(task, timer);
        ++count;
    }
}

bool RunLoop::runOnce(std::chrono::milliseconds wait) {
    const auto limit = std::chrono::steady_clock::now() + wait;
    for (;;) {
        Task task;
        std::shared_ptr<Timer> timer;
        if (takeDue(task, timer)) {
            runItem(task, timer);
            return true;
        }
        // Checked after takeDue, so a zero wait still runs an item that is due.
        if (std::chrono::steady_clock::now() >= limit) return false;
        waitForWork(limit);
    }
}

void RunLoop::run() {
    if (auto host = this->host()) {
        host->run(*this);
        return;
    }
    PumpScope scope(this);
    for (;;) {
        {
            // A stop() is used up by the run() it ends, also one that came before run() began.
            std::lock_guard<std::mutex> lock(mutex_);
            // Consumed here, so the next run() does not return at once.
            if (stopped_) {
                stopped_ = false;
                return;
            }
        }
        Task task;
        std::shared_ptr<Timer> timer;
        if (takeDue(task, timer)) {
            runItem(task, timer);
            continue;
        }
        // Returns immediately when stopped_ is set, and the next pass ends run().
        waitForWork(std::nullopt);
    }
}

void RunLoop::stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    ++wakes_;
    cv_.notify_all();
    if (host_) host_->wake();
}

void RunLoop::setHost(std::shared_ptr<RunLoopHost> host) {
    std::shared_ptr<RunLoopHost> previous;  // released after the lock
    std::lock_guard<std::mutex> lock(mutex_);
    // The previous host is released after the lock, because it was declared before it.
    previous = std::move(host_);
    host_ = std::move(host);
    // Whatever is waiting already needs the new host's attention.
    if (host_) host_->wake();
}

std::shared_ptr<RunLoopHost> RunLoop::host() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return host_;
}

bool RunLoop::takeStop() {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool stopped = stopped_;
    stopped_ = false;
    return stopped;
}

std::optional<std::chrono::steady_clock::time_point> RunLoop::nextRealDueTime() const {
    auto clk = currentClock();
    std::lock_guard<std::mutex> lock(mutex_);
    if (!posted_.empty()) return std::chrono::steady_clock::now();
    if (timers_.empty()) return std::nullopt;
    const double due = (*timers_.begin())->due_;
    // A timer already due reports now, and a later one reports the clock's real-time mapping.
    if (due <= clk->now()) return std::chrono::steady_clock::now();
    return clk->realTimeFor(due);
}

void RunLoop::waitForWork(std::optional<std::chrono::steady_clock::time_point> limit) {
    auto clk = currentClock();
    std::unique_lock<std::mutex> lock(mutex_);
    // Taken before the checks, so any wake after this point ends the wait and none is lost.
    const uint64_t seen = wakes_;
    // Only run() waits without a limit. runOnce's bounded wait ignores stop.
    if (stopped_ && !limit) return;
    if (!posted_.empty()) return;
    std::optional<std::chrono::steady_clock::time_point> until = limit;
    if (!timers_.empty()) {
        double due = (*timers_.begin())->due_;
        if (timeReached(due, clk->now())) return;
        // Sleeps until the earlier of the caller's limit and the timer's real due time. With no
        // real time and no limit, only a wake ends it.
        if (auto real = clk->realTimeFor(due)) until = until ? std::min(*until, *real) : *real;
    }
    auto woken = [&] { return wakes_ != seen; };
    if (until)
        cv_.wait_until(lock, *until, woken);
    else
        cv_.wait(lock, woken);
}

size_t RunLoop::pendingCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Repeating timers count too, as long as they are scheduled.
    return posted_.size() + timers_.size();
}

std::optional<double> RunLoop::nextDueTime() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::optional<double> due;
    if (!posted_.empty()) due = posted_.front().due;
    if (!timers_.empty()) {
        double t = (*timers_.begin())->due_;
        if (!due || t < *due) due = t;
    }
    return due;
}

void runOnMainAndWait(const Task& task) {
    if (!task) return;
    if (isMainThread()) {
        task();
        return;
    }
    // The task captures these by reference, and the wait below keeps them alive until done is set.
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    mainRunLoop().post([&] {
        task();
        std::lock_guard<std::mutex> lock(m);
        done = true;
        cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return done; });
}

// ---- RunLoopThread

RunLoopThread::RunLoopThread(std::string name) : name_(std::move(name)), loop_(RunLoop::create(name_)) {}

std::shared_ptr<RunLoopThread> RunLoopThread::start(std::string name) {
    std::shared_ptr<RunLoopThread> t(new RunLoopThread(std::move(name)));
    std::shared_ptr<RunLoop> loop = t->loop_;
    std::string threadName = t->name_;
    // The thread captures the loop and a copy of the name, not the RunLoopThread, so dropping the
    // last handle can still stop and join it.
    t->thread_ = std::thread([loop, threadName] {
        setCurrentThreadName(threadName);
        loop->run();
    });
    return t;
}

void RunLoopThread::stop() {
    loop_->stop();
    if (thread_.joinable()) {
        // Joining from the thread itself is an error, so there it detaches. run() then returns
        // after the current item.
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }
}

// Stops the loop and waits for its thread.
RunLoopThread::~RunLoopThread() { stop(); }

}  // namespace pf
