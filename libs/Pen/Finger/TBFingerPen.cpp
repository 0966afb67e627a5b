/*
 * Sets the finger pen's type and name, ties its connection state to enabling, and keeps the
 * pen-down delay so that each driver made at connection time starts with it.
 */
#include "Pen/Finger/TBFingerPen.h"

void TBFingerPen::init() {
    TBGravityPen::init();
    setType_(TBPenTypeFinger);
    setName("Finger Drawing");
}

void TBFingerPen::setEnabled(bool enabled) {
    // Asking for the current state returns before the connection state is set again.
    if (enabled == isEnabled()) return;
    TBGravityPen::setEnabled(enabled);
    setConnectionState(enabled ? TBPenConnectionStateConnected : TBPenConnectionStateDisabled);
}

void TBFingerPen::didConnect() {
    TBGravityPen::didConnect();
    auto driver = std::make_shared<TBFingerPenDriver>();
    driver->setFingerPenDownDelayTimeInterval(_fingerPenDownDelayTimeInterval);
    setPenTouchDriver(driver);
}

void TBFingerPen::setFingerPenDownDelayTimeInterval(double seconds) {
    _fingerPenDownDelayTimeInterval = seconds;
    // The cast finds nothing when no driver or another kind is set; the stored value still reaches
    // the next driver.
    if (auto driver = std::dynamic_pointer_cast<TBFingerPenDriver>(penTouchDriver())) {
        driver->setFingerPenDownDelayTimeInterval(seconds);
    }
}
