// The pen base for pens whose strokes come from touches on the screen (the finger, and styluses
// whose makers give pressure and buttons but no touch stream): it passes every session of its
// touch run time and every pressure change to its touch driver.
#pragma once

#include <memory>

#include "Pen/Driver/TBPen.h"
#include "Pen/Driver/TBPenTouchDriver.h"

class TBGravityPen : public TBPen {
public:
    const char* className() const override { return "TBGravityPen"; }

    const std::shared_ptr<TBPenTouchDriver>& penTouchDriver() const { return _penTouchDriver; }
    // Keeps the driver and makes this pen its pen (which configures it). A driver it replaces first
    // ends what it had under way.
    void setPenTouchDriver(const std::shared_ptr<TBPenTouchDriver>& driver);

    void setEnabled(bool enabled) override;
    void didConnect() override;
    void setIdle(bool idle) override;
    void setPressure(double pressure) override;
    void closeOpenTransaction() override;

    void touchRunTimeBeganSession(TBTouchRunTime& runTime, uint64_t sessionID) override;
    void touchRunTimeUpdateSession(TBTouchRunTime& runTime, uint64_t sessionID) override;
    void touchRunTimeEndSession(TBTouchRunTime& runTime, uint64_t sessionID) override;

protected:
    // The base's, then a plain driver.
    void init() override;

private:
    void touchSessionDidChange_();
    std::shared_ptr<TBPenTouchDriver> _penTouchDriver;
};
