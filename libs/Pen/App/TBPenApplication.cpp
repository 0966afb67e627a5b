#include "Pen/App/TBPenApplication.h"

#include "CorvaKit/Utils/TBLog.h"

namespace {

std::shared_ptr<pf::Object>& sharedSlot() {
    static std::shared_ptr<pf::Object> application;
    return application;
}

TBPenApplication* penApplication() {
    auto* app = dynamic_cast<TBPenApplication*>(sharedSlot().get());
    TBAssert(app != nullptr, "penApp is not %s", "TBPenApplication");
    return app;
}

}  // namespace

TBPenApplication::TBPenApplication(Dispatch dispatch, std::shared_ptr<TBFiftyThreeKit> fiftyThreeKit,
                                   std::shared_ptr<TBAdonitKit> adonitKit)
    : _dispatch(std::move(dispatch)), _fiftyThreeKit(std::move(fiftyThreeKit)), _adonitKit(std::move(adonitKit)) {}

std::shared_ptr<pf::Object> TBPenApplication::sharedApplication() { return sharedSlot(); }

void TBPenApplication::setSharedApplication(std::shared_ptr<pf::Object> application) {
    sharedSlot() = std::move(application);
}

void TBPenApplication::setFiftyThreeSDKEnabled(bool enabled) {
    if (auto* app = penApplication()) app->setFiftyThreeSDKEnabledFlag(enabled);
}

void TBPenApplication::setAdonitSDKEnabled(bool enabled) {
    if (auto* app = penApplication()) app->setAdonitSDKEnabledFlag(enabled);
}

void TBPenApplication::sendEvent(const pf::Event& event) {
    if (_dispatch) _dispatch(event);
    if (_fiftyThreeSDKEnabled) {
        if (!_fiftyThreeDispatcher && _fiftyThreeKit) _fiftyThreeDispatcher = _fiftyThreeKit->sharedEventDispatcher();
        if (_fiftyThreeDispatcher) _fiftyThreeDispatcher->sendEvent(event);
    }
    if (_adonitSDKEnabled) {
        if (!_adonitTouchTypeIdentifier && _adonitKit) {
            if (auto manager = _adonitKit->sharedStylusManager()) _adonitTouchTypeIdentifier = manager->touchTypeIdentifier();
        }
        if (_adonitTouchTypeIdentifier) _adonitTouchTypeIdentifier->classifyStylusDevicesOfEvent(event);
    }
}
