/*
 * Runs one callback on a detached thread and lets callers block until it has returned. The
 * constructor starts the thread, and the thread and the object share a State. The thread sets its
 * done flag under the lock once the callback returns and wakes every waiter, so the flag stays
 * valid even after the object is gone.
 */
#include "CorvaKit/Utils/TBBlockThread.h"

#include "Platform/Foundation/Threads.h"

namespace {
constexpr const char* kClassName = "TBBlockThread";
}

std::shared_ptr<TBBlockThread> TBBlockThread::threadNamed(std::string name, std::function<void()> mainBlock) {
    return std::make_shared<TBBlockThread>(std::move(name), std::move(mainBlock));
}

std::shared_ptr<TBBlockThread> TBBlockThread::threadWithMainBlock(std::function<void()> mainBlock) {
    return threadNamed(kClassName, std::move(mainBlock));
}

TBBlockThread::TBBlockThread(std::string name, std::function<void()> mainBlock)
    : name_(std::move(name)), state_(std::make_shared<State>()) {
    // The thread keeps its own share of the state, so the object may go first.
    std::thread thread([state = state_, name = name_.empty() ? std::string(kClassName) : name_,
                        block = std::move(mainBlock)] {
        pf::setCurrentThreadName(name);
        if (block) block();
        std::lock_guard<std::mutex> guard(state->lock);
        state->done = true;
        state->exited.notify_all();
    });
    // The id has to be read before detach, because a detached std::thread no longer holds one.
    threadId_ = thread.get_id();
    thread.detach();
}

void TBBlockThread::waitUntilExit() {
    std::unique_lock<std::mutex> guard(state_->lock);
    // The predicate covers spurious wakeups and makes a call after completion return without
    // waiting.
    state_->exited.wait(guard, [this] { return state_->done; });
}
