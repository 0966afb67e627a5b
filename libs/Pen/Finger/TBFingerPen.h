// The finger as a pen: connected as soon as it is enabled, its strokes found by a finger pen
// driver (a lone finger becomes the pen after a short delay or enough travel).
#pragma once

#include <memory>

#include "Pen/Driver/TBFingerPenDriver.h"
#include "Pen/Driver/TBGravityPen.h"

class TBFingerPen : public TBGravityPen {
public:
    const char* className() const override { return "TBFingerPen"; }

    // Connection state 5 when enabling, 1 when disabling.
    void setEnabled(bool enabled) override;
    // A new finger driver with the pen's delay at every connection.
    void didConnect() override;
    // The finger has no pairing control.
    std::shared_ptr<pf::ViewController> pairingViewControllerWithStyle(uint64_t) override { return nullptr; }

    double fingerPenDownDelayTimeInterval() const { return _fingerPenDownDelayTimeInterval; }
    // Stored, and passed on at once to the finger driver in place (if any).
    void setFingerPenDownDelayTimeInterval(double seconds);

protected:
    void init() override;

private:
    double _fingerPenDownDelayTimeInterval = TBFingerPenDriver::kDefaultPenDownDelay;
};
