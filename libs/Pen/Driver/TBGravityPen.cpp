/*
 * Hands the base pen's state changes on to one touch driver: most overrides run the base step
 * first and then tell the driver, but closing a transaction asks the driver before the base. Touch
 * sessions of every phase reach the driver only while the pen is enabled and not idle.
 */
#include "Pen/Driver/TBGravityPen.h"

void TBGravityPen::init() {
    TBPen::init();
    setPenTouchDriver(std::make_shared<TBPenTouchDriver>());
}

void TBGravityPen::setPenTouchDriver(const std::shared_ptr<TBPenTouchDriver>& driver) {
    // Setting the same driver again leaves its transaction open; only a driver that is being
    // replaced is closed.
    if (_penTouchDriver && _penTouchDriver != driver) _penTouchDriver->closeTransaction();
    _penTouchDriver = driver;
    // shared_from_this needs the pen to be owned by a shared_ptr, as create() makes it.
    if (driver) driver->setPen(std::static_pointer_cast<TBGravityPen>(shared_from_this()));
}

void TBGravityPen::setEnabled(bool enabled) {
    if (enabled == isEnabled()) return;
    TBPen::setEnabled(enabled);
    // By now the base has closed any open stroke, so the driver hears of the disconnect last.
    if (!enabled && _penTouchDriver) _penTouchDriver->penDisconnected();
}

void TBGravityPen::didConnect() {
    TBPen::didConnect();
    if (_penTouchDriver) _penTouchDriver->configure();
}

void TBGravityPen::setIdle(bool idle) {
    TBPen::setIdle(idle);
    if (isIdle() && _penTouchDriver) _penTouchDriver->penDisconnected();
}

void TBGravityPen::setPressure(double pressure) {
    TBPen::setPressure(pressure);
    if (_penTouchDriver) _penTouchDriver->pressureDidChange();
}

void TBGravityPen::closeOpenTransaction() {
    if (_penTouchDriver) _penTouchDriver->closeTransaction();
    // Anything relayed outside the driver.
    TBPen::closeOpenTransaction();
}

void TBGravityPen::touchRunTimeBeganSession(TBTouchRunTime&, uint64_t) { touchSessionDidChange_(); }
void TBGravityPen::touchRunTimeUpdateSession(TBTouchRunTime&, uint64_t) { touchSessionDidChange_(); }
void TBGravityPen::touchRunTimeEndSession(TBTouchRunTime&, uint64_t) { touchSessionDidChange_(); }

void TBGravityPen::touchSessionDidChange_() {
    // A disabled pen relays nothing, so its driver need not follow the touches it cancels.
    if (isIdle() || !isEnabled() || !_penTouchDriver) return;
    _penTouchDriver->touchSessionDidChange();
}
