/*
 * Implements queues, semaphores and groups with mutexes and condition variables. A non-main queue
 * keeps its tasks and workers in a State that each worker also owns, so the state outlives the
 * Queue when workers are detached. Workers start lazily, up to the width, while none is idle, and
 * the main queue forwards to the main run loop. Timed waits go through waitOnClock, which rechecks
 * pf::clock() after each wake; a clock waiter is registered for the wait so that a moved clock
 * wakes it. A group's last leave releases the tasks that notify queued.
 */
#include "Platform/Foundation/Queue.h"

#include <pthread.h>

#include <algorithm>

#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Threads.h"

namespace pf {

namespace {

// Waits under `lock` until `ready()` or until `timeoutSeconds` pass on pf::clock(). The caller has
// registered a clock waiter that bumps `wakes` and notifies `cv`, so a manual clock's advance is seen.
template <class Ready>
bool waitOnClock(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, const uint64_t& wakes,
                 const std::shared_ptr<Clock>& clk, double deadline, Ready ready) {
    for (;;) {
        // Readiness is checked before the deadline, so a wait that is already satisfied succeeds
        // even past its deadline.
        if (ready()) return true;
        if (timeReached(deadline, clk->now())) return false;
        // The clock waiter bumps this counter under the same mutex, so a changed value means the
        // clock moved and the deadline must be checked again.
        const uint64_t seen = wakes;
        auto woken = [&] { return ready() || wakes != seen; };
        // When the clock maps the deadline to a real time, the wait ends then; otherwise only
        // readiness or a clock wake ends it.
        if (auto real = clk->realTimeFor(deadline))
            cv.wait_until(lock, *real, woken);
        else
            cv.wait(lock, woken);
    }
}

// Registers the wake callback for one timed wait and removes it when the scope ends, early returns
// included; the callback holds references to the mutex, the condition variable and the counter.
class ClockWaiterScope {
public:
    ClockWaiterScope(std::mutex& m, std::condition_variable& cv, uint64_t& wakes)
        : token_(addClockWaiter([&m, &cv, &wakes] {
              // Bumping under the waiter's mutex means the change cannot fall between the waiter
              // reading wakes and going to sleep.
              std::lock_guard<std::mutex> lock(m);
              ++wakes;
              cv.notify_all();
          })) {}
    ~ClockWaiterScope() { removeClockWaiter(token_); }

private:
    uint64_t token_;
};

}  // namespace

// ---- Queue

struct Queue::State {
    std::string label;
    unsigned width = 1;
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Task> tasks;
    std::vector<std::thread> workers;
    unsigned idle = 0;
    bool shutdown = false;
};

namespace {
// Set only while a worker runs a task; isCurrent and the destructor compare it with the State's
// address.
thread_local const void* tCurrentQueue = nullptr;
}  // namespace

Queue::Queue(std::string label, unsigned width, bool main)
    : label_(std::move(label)), width_(std::max(1u, width)), main_(main) {
    // The main queue has no State; every method that uses state_ checks main_ first.
    if (!main_) {
        state_ = std::make_shared<State>();
        state_->label = label_;
        state_->width = width_;
    }
}

std::shared_ptr<Queue> Queue::serial(std::string label) {
    return std::shared_ptr<Queue>(new Queue(std::move(label), 1, false));
}

std::shared_ptr<Queue> Queue::concurrent(std::string label, unsigned width) {
    // A width of 0 becomes the processor count, and then at least 2 below.
    if (width == 0) width = static_cast<unsigned>(usableProcessorCount());
    // Width 1 would make it serial; a concurrent queue always allows two at once.
    return std::shared_ptr<Queue>(new Queue(std::move(label), std::max(2u, width), false));
}

Queue& Queue::main() {
    // Never deleted, so the main queue stays usable during static destruction.
    static Queue* q = new Queue("main", 1, true);
    return *q;
}

Queue::~Queue() {
    if (main_) return;
    std::vector<std::thread> workers;
    // When the last reference goes inside one of this queue's tasks, the current thread is a
    // worker, and it cannot join itself.
    bool fromWorker = tCurrentQueue == state_.get();
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        // Workers exit only when shutdown is set and the deque is empty, so tasks already queued
        // still run.
        state_->shutdown = true;
        workers.swap(state_->workers);
    }
    state_->cv.notify_all();
    for (auto& w : workers) {
        if (fromWorker)
            w.detach();  // they finish the queue and hold its state until then
        else
            w.join();
    }
}

void Queue::async(Task task) {
    if (!task) return;
    if (main_) {
        mainRunLoop().post(std::move(task));
        return;
    }
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->tasks.push_back(std::move(task));
    // A new worker starts only when none is idle and fewer than width exist; otherwise one waiter
    // is woken. With width 2, one busy worker and none idle, a second worker starts; a third task
    // then waits in the deque.
    if (state_->idle == 0 && state_->workers.size() < state_->width) {
        state_->workers.emplace_back(workerLoop, state_);
    } else {
        state_->cv.notify_one();
    }
}

bool Queue::isCurrent() const {
    if (main_) return isMainThread();
    return tCurrentQueue == state_.get();
}

void Queue::sync(const Task& task) {
    if (!task) return;
    if (main_) {
        runOnMainAndWait(task);
        return;
    }
    // Runs inline because the serial queue's only worker is the caller, and waiting on it would
    // never end.
    if (isSerial() && isCurrent()) {
        task();
        return;
    }
    // These locals live on this stack; the wait below keeps them alive until the task has set
    // done.
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    async([&] {
        task();
        std::lock_guard<std::mutex> lock(m);
        done = true;
        cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return done; });
}

void Queue::workerLoop(std::shared_ptr<State> s) {
    // The kernel's name only (top, debuggers, the task list); log lines still show the label.
    ::pthread_setname_np(::pthread_self(), s->label.substr(0, 15).c_str());
    std::unique_lock<std::mutex> lock(s->mutex);
    for (;;) {
        if (s->tasks.empty()) {
            if (s->shutdown) return;
            // The idle count tells async whether to wake a worker or start one.
            ++s->idle;
            s->cv.wait(lock, [&] { return !s->tasks.empty() || s->shutdown; });
            --s->idle;
            continue;
        }
        Task task = std::move(s->tasks.front());
        s->tasks.pop_front();
        // The task runs without the lock, so it and other threads can call async meanwhile.
        lock.unlock();
        tCurrentQueue = s.get();
        detail::setCurrentQueueLabel(&s->label);
        task();
        task = nullptr;  // captures go before the next task starts
        detail::setCurrentQueueLabel(nullptr);
        tCurrentQueue = nullptr;
        lock.lock();
    }
}

// ---- Semaphore

Semaphore::~Semaphore() {
    while (signalling_.load(std::memory_order_acquire) != 0) std::this_thread::yield();
}

void Semaphore::signal() {
    // Counts signal calls under way; the destructor spins until this falls back to zero.
    signalling_.fetch_add(1, std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++count_;
    }
    cv_.notify_one();
    // The release pairs with the destructor's acquire load, so once the destructor reads zero this
    // call is done with mutex_ and cv_.
    signalling_.fetch_sub(1, std::memory_order_release);
}

void Semaphore::wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [&] { return count_ > 0; });
    --count_;
}

// A negative timeout counts as zero; the deadline is fixed here and handed to waitUntil.
bool Semaphore::wait(double timeoutSeconds) { return waitUntil(currentClock()->now() + std::max(0.0, timeoutSeconds)); }

bool Semaphore::waitUntil(double deadline) {
    auto clk = currentClock();
    // Declared before the lock, so the waiter is removed only after the lock is released; its
    // callback takes mutex_.
    ClockWaiterScope waiter(mutex_, cv_, wakes_);
    std::unique_lock<std::mutex> lock(mutex_);
    // A timeout leaves count_ unchanged.
    if (!waitOnClock(lock, cv_, wakes_, clk, deadline, [&] { return count_ > 0; })) return false;
    --count_;
    return true;
}

// ---- Group

struct Group::State {
    std::mutex mutex;
    std::condition_variable cv;
    long count = 0;
    uint64_t wakes = 0;
    // Tasks given to notify while the group was busy, each with the queue it must run on.
    std::vector<std::pair<Queue*, Task>> notifications;
};

Group::Group() : state_(std::make_shared<State>()) {}
Group::~Group() = default;

void Group::enter() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    ++state_->count;
}

void Group::leave() { leaveState(state_); }

void Group::async(Queue& queue, Task task) {
    enter();
    // The task owns the State, not the Group, so its leave works even after the Group is
    // destroyed.
    queue.async([s = state_, task = std::move(task)] {
        if (task) task();
        leaveState(s);
    });
}

void Group::wait() {
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->cv.wait(lock, [&] { return state_->count == 0; });
}

bool Group::wait(double timeoutSeconds) {
    auto clk = currentClock();
    // The deadline is fixed once, and a negative timeout counts as zero.
    const double deadline = clk->now() + std::max(0.0, timeoutSeconds);
    State& s = *state_;
    ClockWaiterScope waiter(s.mutex, s.cv, s.wakes);
    std::unique_lock<std::mutex> lock(s.mutex);
    return waitOnClock(lock, s.cv, s.wakes, clk, deadline, [&] { return s.count == 0; });
}

void Group::notify(Queue& queue, Task task) {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        // Checked under the lock, so a concurrent last leave either finds this task queued or it
        // runs below.
        if (state_->count > 0) {
            state_->notifications.emplace_back(&queue, std::move(task));
            return;
        }
    }
    queue.async(std::move(task));
}

void Group::leaveState(const std::shared_ptr<State>& s) {
    std::vector<std::pair<Queue*, Task>> ready;
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        // A leave without an enter is ignored, so the count never falls below zero.
        if (s->count == 0) return;
        if (--s->count > 0) return;
        // Taken out under the lock and dispatched after it is released, in the order notify queued
        // them; each queue given to notify must still exist here.
        ready.swap(s->notifications);
        s->cv.notify_all();
    }
    for (auto& [queue, task] : ready) queue->async(std::move(task));
}

}  // namespace pf
