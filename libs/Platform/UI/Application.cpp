/*
 * Keeps the process's background tasks and idle-timer flag in one function-local State guarded by
 * a single mutex, and keeps the shared application object in a separate static slot that is not
 * locked. Begin appends a task under a rising identifier, end erases it by identifier, and expiry
 * marks the tasks and calls their handlers. Event delivery is handed straight to the event itself.
 */
#include "Platform/UI/Application.h"

#include <mutex>

#include "Platform/Foundation/Log.h"
#include "Platform/UI/Touch.h"

namespace pf {

namespace {

struct Task {
    BackgroundTaskIdentifier identifier;
    std::string name;
    std::function<void()> expiration;
    bool expired = false;
};

struct State {
    std::mutex mutex;
    std::vector<Task> tasks;
    BackgroundTaskIdentifier next = 1;
    bool idleTimerDisabled = false;
};

// A function-local static, built on first use, so every call sees the same tasks and flag.
State& state() {
    static State s;
    return s;
}

std::shared_ptr<Application>& sharedSlot() {
    static std::shared_ptr<Application> application;
    return application;
}

}  // namespace

std::shared_ptr<Application> Application::shared() { return sharedSlot(); }

void Application::setShared(std::shared_ptr<Application> application) { sharedSlot() = std::move(application); }

void Application::sendEvent(const Event& event) { event.deliver_(); }

BackgroundTaskIdentifier Application::beginBackgroundTask(std::string name, std::function<void()> expirationHandler) {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // The counter starts at 1 and only rises, and reset leaves it alone, so the first task gets 1
    // and kInvalidBackgroundTask (0) is not handed out.
    BackgroundTaskIdentifier id = s.next++;
    s.tasks.push_back({id, std::move(name), std::move(expirationHandler)});
    return id;
}

void Application::endBackgroundTask(BackgroundTaskIdentifier identifier) {
    auto& s = state();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        // Tasks are appended and erased in place, so the vector stays oldest first, which is the
        // order backgroundTasks and expiry rely on.
        for (auto it = s.tasks.begin(); it != s.tasks.end(); ++it) {
            if (it->identifier == identifier) {
                s.tasks.erase(it);
                return;
            }
        }
    }
    // Reached only when no task matched; the error is written after the lock is released.
    logError(__func__, "Can't end background task: no background task exists with identifier %llu",
             static_cast<unsigned long long>(identifier));
}

std::vector<Application::BackgroundTask> Application::backgroundTasks() {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::vector<BackgroundTask> out;
    for (const auto& t : s.tasks) out.push_back({t.identifier, t.name});
    return out;
}

void Application::expireBackgroundTasks() {
    // The handlers run outside the lock: they end their tasks.
    std::vector<std::function<void()>> handlers;
    {
        auto& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        for (auto& t : s.tasks) {
            // The flag makes a second expiry skip tasks already told, so each handler runs at most
            // once even if the task is not ended.
            if (t.expired) continue;
            t.expired = true;
            // The handler is copied, so a handler that ends its task and erases its entry does not
            // destroy the function it is running from.
            if (t.expiration) handlers.push_back(t.expiration);
        }
    }
    for (auto& h : handlers) h();
}

bool Application::isIdleTimerDisabled() {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.idleTimerDisabled;
}

void Application::setIdleTimerDisabled(bool disabled) {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.idleTimerDisabled = disabled;
}

void Application::reset() {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.tasks.clear();
    s.idleTimerDisabled = false;
}

}  // namespace pf
