// The process's application object, on the path of every touch event. Process entry makes exactly
// one (of the program's principal class) and installs it; code that treats the application as a
// kind of its own, such as the interface localisation, recognises it by this class.
//
// The touch dispatcher makes each touch event (its touches hit-tested) and hands it to the shared
// application object's sendEvent; the base delivers it the normal way, to the gesture recognisers
// and the views. A subclass sees every event of the process there and may do more around the
// delivery. With no application object installed (most tests), the dispatcher delivers itself.
//
//     class MyApplication : public pf::Application {
//         void sendEvent(const pf::Event& event) override {
//             pf::Application::sendEvent(event);   // recognisers and views first
//             look(event);
//         }
//     };
//     pf::Application::setShared(std::make_shared<MyApplication>());
//
// Main thread only.
#pragma once

#include <memory>

#include "Platform/View.h"

namespace pf {

class Event;

class Application : public Responder {
public:
    const char* className() const override { return "Application"; }

    // The process's application object; nullptr until one is installed.
    static std::shared_ptr<Application> shared();
    static void setShared(std::shared_ptr<Application> application);

    // Delivers the event to its recognisers and views. An event is delivered once: a second call,
    // or a call after its dispatch is over, does nothing.
    virtual void sendEvent(const Event& event);
};

}  // namespace pf
