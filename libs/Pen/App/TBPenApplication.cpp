/*
 * Holds the process's application object and, after the base class's dispatch of each event,
 * passes the event on to whichever stylus kits have been switched on. Each kit's event object is
 * fetched lazily from the kit given to the constructor or else the shared one. The static switches
 * reach the installed object through a checked downcast.
 */
#include "Pen/App/TBPenApplication.h"

#include "CorvaKit/Utils/TBLog.h"

namespace {

TBPenApplication* penApplication() {
    // If no application is installed or it is another class, the result is nullptr after the
    // assertion, so the static switches then change nothing.
    auto* app = dynamic_cast<TBPenApplication*>(pf::Application::shared().get());
    TBAssert(app != nullptr, "penApp is not %s", "TBPenApplication");
    return app;
}

}  // namespace

TBPenApplication::TBPenApplication(std::shared_ptr<TBFiftyThreeKit> fiftyThreeKit, std::shared_ptr<TBAdonitKit> adonitKit)
    : _fiftyThreeKit(std::move(fiftyThreeKit)), _adonitKit(std::move(adonitKit)) {}

std::shared_ptr<pf::Application> TBPenApplication::sharedApplication() { return pf::Application::shared(); }

void TBPenApplication::setSharedApplication(std::shared_ptr<pf::Application> application) {
    pf::Application::setShared(std::move(application));
}

void TBPenApplication::setFiftyThreeSDKEnabled(bool enabled) {
    if (auto* app = penApplication()) app->setFiftyThreeSDKEnabledFlag(enabled);
}

void TBPenApplication::setAdonitSDKEnabled(bool enabled) {
    if (auto* app = penApplication()) app->setAdonitSDKEnabledFlag(enabled);
}

void TBPenApplication::sendEvent(const pf::Event& event) {
    pf::Application::sendEvent(event);
    if (_fiftyThreeSDKEnabled) {
        // The lookup runs only while the cached pointer is empty, so a kit that returns nothing is
        // asked again on the next event.
        if (!_fiftyThreeDispatcher) {
            auto kit = _fiftyThreeKit ? _fiftyThreeKit : TBFiftyThreeKit::shared();
            if (kit) _fiftyThreeDispatcher = kit->sharedEventDispatcher();
        }
        if (_fiftyThreeDispatcher) _fiftyThreeDispatcher->sendEvent(event);
    }
    if (_adonitSDKEnabled) {
        if (!_adonitTouchTypeIdentifier) {
            auto kit = _adonitKit ? _adonitKit : TBAdonitKit::shared();
            auto manager = kit ? kit->sharedStylusManager() : nullptr;
            if (manager) _adonitTouchTypeIdentifier = manager->touchTypeIdentifier();
        }
        if (_adonitTouchTypeIdentifier) _adonitTouchTypeIdentifier->classifyStylusDevicesOfEvent(event);
    }
}
