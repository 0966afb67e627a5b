// The process's application object, on the path of every touch event, and the facts of the running
// application that the system holds for it: background tasks and the idle timer.
//
// Process entry makes exactly one application object (of the program's principal class) and
// installs it; code that treats the application as a kind of its own, such as the interface
// localisation, recognises it by this class. The touch dispatcher makes each touch event (its
// touches hit-tested) and hands it to the shared application object's sendEvent; the base delivers
// it the normal way, to the gesture recognisers and the views. A subclass sees every event of the
// process there and may do more around the delivery. With no application object installed (most
// tests), the dispatcher delivers itself.
//
//     class MyApplication : public pf::Application {
//         void sendEvent(const pf::Event& event) override {
//             pf::Application::sendEvent(event);   // recognisers and views first
//             look(event);
//         }
//     };
//     pf::Application::setShared(std::make_shared<MyApplication>());
//
// The object and its events: main thread only. The background tasks and the idle timer: any thread.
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
#include <memory>
#include <string>
#include <vector>

#include "Platform/UI/View.h"

namespace pf {

class Event;

using BackgroundTaskIdentifier = uint64_t;
inline constexpr BackgroundTaskIdentifier kInvalidBackgroundTask = 0;

class Application : public Responder {
public:
    const char* className() const override { return "Application"; }

    // The process's application object; nullptr until one is installed.
    static std::shared_ptr<Application> shared();
    static void setShared(std::shared_ptr<Application> application);

    // Delivers the event to its recognisers and views. An event is delivered once: a second call,
    // or a call after its dispatch is over, does nothing.
    virtual void sendEvent(const Event& event);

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
