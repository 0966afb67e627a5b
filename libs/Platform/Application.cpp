/*
 * Holds the process-wide application object in one static slot, and delivers an event by handing
 * it straight to the event's own delivery.
 */
#include "Platform/Application.h"

#include "Platform/Touch.h"

namespace pf {

namespace {

std::shared_ptr<Application>& sharedSlot() {
    static std::shared_ptr<Application> application;
    return application;
}

}  // namespace

std::shared_ptr<Application> Application::shared() { return sharedSlot(); }

void Application::setShared(std::shared_ptr<Application> application) { sharedSlot() = std::move(application); }

void Application::sendEvent(const Event& event) { event.deliver_(); }

}  // namespace pf
