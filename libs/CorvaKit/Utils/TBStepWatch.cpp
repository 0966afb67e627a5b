/*
 * Times named steps against a bound in seconds and logs those that run over, once while they still
 * run and again when they end. Each TBStepWatch owns a shared Step; startStep makes one and
 * registers it with the process-wide StepWatcher, which keeps only a weak pointer keyed by its due
 * time on the steady clock. The watcher thread sleeps until the earliest due time and logs a step
 * not yet ended. end() marks the step ended, records how long it took and logs again if it reached
 * its bound. A step freed before its due time drops out of the watcher without a word.
 */
#include "CorvaKit/Utils/TBStepWatch.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "CorvaKit/Utils/TBLog.h"
#include "Platform/Foundation/Threads.h"

namespace {
using StepClock = std::chrono::steady_clock;
}  // namespace

// Shared by the watch and, through a weak pointer, the watcher thread; the flags and duration are
// atomic because both threads touch them, while what and bound are set before add() and not
// changed after.
struct TBStepWatch::Step {
    std::string what;
    double bound = 0;
    // Stamped when make_shared builds the step, before add() derives the due time from it.
    StepClock::time_point began = StepClock::now();
    std::atomic<bool> told{false};   // the watcher said it passed its bound
    std::atomic<bool> ended{false};
    std::atomic<double> took{0};
};

namespace {

// One thread for every watch of the process, waiting for the earliest bound. It says a step overran
// in real time, whatever clock the program's run loops follow.
class StepWatcher {
public:
    static StepWatcher& shared() {
        static StepWatcher* watcher = new StepWatcher();  // lives for the process: steps end during exit
        return *watcher;
    }

    void add(const std::shared_ptr<TBStepWatch::Step>& step) {
        // The bound in double seconds becomes clock ticks; a step begun at t with bound 2.5 is due
        // at t + 2.5 s.
        const auto due = step->began + std::chrono::duration_cast<StepClock::duration>(std::chrono::duration<double>(step->bound));
        {
            std::lock_guard<std::mutex> guard(mutex_);
            due_.emplace(due, step);
            // The thread starts with the first step, under the mutex so only one is made; the
            // watcher is never destroyed, so it is never joined.
            if (!thread_.joinable()) thread_ = std::thread([this] { run_(); });
        }
        // Wakes the thread so it recomputes the earliest due time, which may now be this new step.
        wake_.notify_one();
    }

private:
    void run_() {
        pf::setCurrentThreadName("TBStepWatch");
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (due_.empty()) {
                wake_.wait(lock);
                continue;
            }
            const auto first = due_.begin();
            if (StepClock::now() < first->first) {
                // After any wake, the loop re-reads the earliest entry, since an earlier step may
                // have been added meanwhile.
                wake_.wait_until(lock, first->first);
                continue;
            }
            // Fails when the watch and its step are already gone.
            std::shared_ptr<TBStepWatch::Step> step = first->second.lock();
            due_.erase(first);
            if (!step || step->ended.load()) continue;
            // Unlocked while logging so add() from other threads is not held up.
            lock.unlock();
            step->told.store(true);
            TBLogError("TBStepWatch", "%s: still waiting after %g s", step->what.c_str(), step->bound);
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::multimap<StepClock::time_point, std::weak_ptr<TBStepWatch::Step>> due_;
    std::thread thread_;
};

std::shared_ptr<TBStepWatch::Step> startStep(std::string what, double bound) {
    auto step = std::make_shared<TBStepWatch::Step>();
    step->what = std::move(what);
    step->bound = bound;
    StepWatcher::shared().add(step);
    return step;
}

}  // namespace

TBStepWatch::TBStepWatch(std::string what, double bound) : step_(startStep(std::move(what), bound)), bound_(bound) {}

TBStepWatch::~TBStepWatch() { end(); }

void TBStepWatch::next(std::string what) {
    end();
    step_ = startStep(std::move(what), bound_);
}

void TBStepWatch::end() {
    // The exchange makes end() run once per step: the destructor after an explicit end(), or
    // next() after end(), does nothing more.
    if (!step_ || step_->ended.exchange(true)) return;
    const double took = std::chrono::duration<double>(StepClock::now() - step_->began).count();
    step_->took.store(took);
    // Said also when the watcher had no turn yet to say it still waits.
    if (took >= step_->bound)
        TBLogError("TBStepWatch", "%s: took %.1f s (more than %g s)", step_->what.c_str(), took, step_->bound);
}

double TBStepWatch::elapsed() const {
    if (step_->ended.load()) return step_->took.load();
    return std::chrono::duration<double>(StepClock::now() - step_->began).count();
}

// Uses >=, so a step with bound 2 that took exactly 2.0 s counts as overran.
bool TBStepWatch::overran() const { return elapsed() >= step_->bound; }
