// Work queues, groups and semaphores.
//
// A Queue runs tasks off the caller's thread: a serial queue one at a time in order on one worker
// thread, a concurrent queue on several workers. While a task runs, pf::currentQueueLabel() answers
// the queue's label (the log line uses it). Queue::main() sends work to the main run loop.
//
//     auto decode = pf::Queue::concurrent("decode_queue");
//     pf::Group group;
//     for (int b = 0; b < buckets; ++b) group.async(*decode, [b] { decodeBucket(b); });
//     group.wait();
//
// Semaphore and Group timed waits count on pf::clock(): under a ManualClock they give up only when
// the test advances the clock past the deadline (or they are signalled), never on their own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Foundation/RunLoop.h"

namespace pf {

class Queue {
public:
    static std::shared_ptr<Queue> serial(std::string label);
    // width 0: one worker per logical processor.
    static std::shared_ptr<Queue> concurrent(std::string label, unsigned width = 0);
    // The main queue: tasks go to pf::mainRunLoop(); label "main".
    static Queue& main();

    // Finishes the tasks already queued, then stops the workers. When the last reference goes
    // from inside one of the queue's own tasks, the workers finish the queue on their own.
    ~Queue();
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    const std::string& label() const { return label_; }
    bool isSerial() const { return width_ == 1; }

    void async(Task task);
    // Runs the task on the queue and waits for it. On a serial queue called from its own task it
    // runs inline instead of deadlocking; on the main queue it is runOnMainAndWait.
    void sync(const Task& task);
    // True while the calling thread runs one of this queue's tasks.
    bool isCurrent() const;

private:
    struct State;
    Queue(std::string label, unsigned width, bool main);
    static void workerLoop(std::shared_ptr<State> state);
    const std::string label_;
    const unsigned width_;
    const bool main_;
    std::shared_ptr<State> state_;
};

// Counting semaphore.
class Semaphore {
public:
    explicit Semaphore(long initial = 0) : count_(initial) {}
    // Waits for a signal() still under way on another thread: a waiter may return, and destroy
    // the semaphore, between that signal's count and its wake-up.
    ~Semaphore();
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;
    // Wakes a waiter after letting go of the lock, so that a woken thread that preempts the
    // signalling one (a latency-sensitive thread does) does not at once wait for that lock.
    void signal();
    void wait();
    // False when `timeoutSeconds` on pf::clock() passed first.
    bool wait(double timeoutSeconds);
    // False when pf::clock() reached `deadline` first. Unlike wait(seconds), a clock that moves
    // between the caller reading it and the wait beginning cannot push the end further out.
    bool waitUntil(double deadline);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    long count_;
    uint64_t wakes_ = 0;
    std::atomic<int> signalling_{0};
};

// Tracks a set of tasks; wait() or notify() once all have left.
class Group {
public:
    Group();
    ~Group();
    Group(const Group&) = delete;
    Group& operator=(const Group&) = delete;

    void enter();
    void leave();  // a leave without an enter is ignored
    // enter(), run the task on the queue, leave().
    void async(Queue& queue, Task task);
    void wait();
    bool wait(double timeoutSeconds);  // on pf::clock(), like Semaphore
    // Runs `task` on `queue` once the group is empty (at once if it is already).
    void notify(Queue& queue, Task task);

private:
    struct State;
    static void leaveState(const std::shared_ptr<State>& state);
    std::shared_ptr<State> state_;
};

}  // namespace pf
