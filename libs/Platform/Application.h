// Facts of the running application that the system holds for it: background tasks and the idle
// timer. Any thread.
//
// A background task asks the system to let the process run on after it leaves the foreground. It
// is begun with a name and an expiration handler, which the system calls when the time granted
// runs out, and ended by its identifier. Nothing here ends the process: tests end the time with
// expireBackgroundTasks and check that every task was ended.
//
//     auto task = pf::Application::beginBackgroundTask("resign", [&] { pf::Application::endBackgroundTask(task); });
//     ...
//     pf::Application::endBackgroundTask(task);
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pf {

using BackgroundTaskIdentifier = uint64_t;
inline constexpr BackgroundTaskIdentifier kInvalidBackgroundTask = 0;

class Application {
public:
    struct BackgroundTask {
        BackgroundTaskIdentifier identifier = kInvalidBackgroundTask;
        std::string name;
    };

    // A new identifier, never kInvalidBackgroundTask.
    static BackgroundTaskIdentifier beginBackgroundTask(std::string name, std::function<void()> expirationHandler);
    // Ending one that is not running (ended already, or never begun) writes an error line.
    static void endBackgroundTask(BackgroundTaskIdentifier identifier);
    // The tasks begun and not ended, oldest first.
    static std::vector<BackgroundTask> backgroundTasks();
    // The granted time is over: the expiration handler of each running task runs once, on this
    // thread, oldest first. The tasks run on until their handlers (or anyone) end them.
    static void expireBackgroundTasks();

    // Whether the screen is kept from dimming and locking while the user does nothing.
    static bool isIdleTimerDisabled();
    static void setIdleTimerDisabled(bool disabled);

    // No tasks and the idle timer on (for tests).
    static void reset();
};

}  // namespace pf
