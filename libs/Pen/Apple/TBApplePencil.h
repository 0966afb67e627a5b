// Apple Pencil as a pen. The platform's touch says which touch is the stylus and carries its force,
// altitude and azimuth: TBApplePencil turns the stylus touch of its view into pen events, with the
// pressure from the force through the user's pressure curve and the tilt from the altitude and the
// azimuth. TBCorvaPencil, the pen that pen setup chooses, holds back the start of a stroke whose
// first sample reports a force of exactly one third (the signature) until a few more samples have
// arrived, and replays the stroke from there.
//
// Touches arrive through the raw phases of the touch run time, or straight from the master pen's
// guard (with no run time). One stylus stroke at a time. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "Pen/SDK/TBSDKPen.h"
#include "Preferences/Model/TBPressureCurve.h"

namespace pf {
class Touch;
}

class TBApplePencil : public TBSDKPen {
public:
    // A stroke's touch or its samples, as the event holds them.
    using Touches = std::span<const std::shared_ptr<pf::Touch>>;

    const char* className() const override { return "TBApplePencil"; }

    // Whether this device takes the pencil; worked out once per process (thread-safe).
    static bool supportedDevice();
    // The rules behind it for a platform-info dictionary (null: unreadable, which counts as
    // supported after an error line).
    static bool supportedDeviceForPlatformInfo(const pf::Value& platformInfo);
    // Replaces the device's answer (tests; nullopt: the device's own again).
    static void overrideSupportedDevice(std::optional<bool> supported);

    // Connected at once when enabled (state 5), state 0 when disabled; only on a supported device.
    void setEnabled(bool enabled) override;
    void setIdle(bool idle) override;
    // The pencil pairs in the system's settings: no pairing control.
    std::shared_ptr<pf::ViewController> pairingViewControllerWithStyle(uint64_t) override { return nullptr; }

    const std::shared_ptr<TBPressureCurve>& pressureCurve() const { return _pressureCurve; }
    void setPressureCurve(std::shared_ptr<TBPressureCurve> curve);
    // Observable "pressureCurve" (its property-list form), for the preference binding.
    pf::Value valueForKey(std::string_view key) const override;
    bool setValueForKey(std::string_view key, const pf::Value& value) override;

    const std::shared_ptr<pf::Touch>& stylusDownTouch() const { return _stylusDownTouch; }
    // The first stylus touch of the set, or none.
    static std::shared_ptr<pf::Touch> stylusTouchFromTouches(const pf::TouchSet& touches);
    // A pen event from a stylus touch (or a coalesced sample of it) in the pen's view. The pressure
    // is always a finite number within 0..1.
    TBPenEventPtr penEventFromStylusTouch(const std::shared_ptr<pf::Touch>& touch, uint64_t type) const;

    // The raw phases. The run time may be null (the master pen's guard forwards touches itself).
    void touchRunTimeTouchesBeganWithEvent(TBTouchRunTime* runTime, const pf::TouchSet& touches, const pf::Event* event);
    void touchRunTimeTouchesMovedWithEvent(TBTouchRunTime* runTime, const pf::TouchSet& touches, const pf::Event* event);
    void touchRunTimeTouchesEndedWithEvent(TBTouchRunTime* runTime, const pf::TouchSet& touches, const pf::Event* event);
    void touchRunTimeTouchesCancelledWithEvent(TBTouchRunTime* runTime, const pf::TouchSet& touches,
                                               const pf::Event* event);
    void touchRunTimeTouchesBeganWithEvent(TBTouchRunTime& runTime, const pf::TouchSet& touches,
                                           const pf::Event* event) override {
        touchRunTimeTouchesBeganWithEvent(&runTime, touches, event);
    }
    void touchRunTimeTouchesMovedWithEvent(TBTouchRunTime& runTime, const pf::TouchSet& touches,
                                           const pf::Event* event) override {
        touchRunTimeTouchesMovedWithEvent(&runTime, touches, event);
    }
    void touchRunTimeTouchesEndedWithEvent(TBTouchRunTime& runTime, const pf::TouchSet& touches,
                                           const pf::Event* event) override {
        touchRunTimeTouchesEndedWithEvent(&runTime, touches, event);
    }
    void touchRunTimeTouchesCancelledWithEvent(TBTouchRunTime& runTime, const pf::TouchSet& touches,
                                               const pf::Event* event) override {
        touchRunTimeTouchesCancelledWithEvent(&runTime, touches, event);
    }

    // A down from the touch and a drag from each moved touch, relayed together.
    virtual void stylusTouchDown(const std::shared_ptr<pf::Touch>& touch, const Touches& moved);
    // A drag from each touch, relayed as one array.
    virtual void stylusTouchesMoved(const Touches& touches);
    // An up from the touch, with pressure 0.
    virtual void stylusTouchUp(const std::shared_ptr<pf::Touch>& touch);

protected:
    void init() override;

private:
    void endTouches_(const pf::TouchSet& touches);

    std::shared_ptr<pf::Touch> _stylusDownTouch;
    std::shared_ptr<TBPressureCurve> _pressureCurve;
};

class TBCorvaPencil : public TBApplePencil {
public:
    // The double nearest to one third, compared for exact equality.
    static constexpr double kSignatureForce = 1.0 / 3.0;

    enum : uint64_t {
        SignatureNone = 0,
        SignatureSeen = 1,
        // 2 to 5: samples being counted after the signature.
        SignatureReplayed = 6,
    };

    const char* className() const override { return "TBCorvaPencil"; }

    void setEnabled(bool enabled) override;
    void setIdle(bool idle) override;
    void stylusTouchDown(const std::shared_ptr<pf::Touch>& touch, const Touches& moved) override;
    void stylusTouchesMoved(const Touches& touches) override;
    void stylusTouchUp(const std::shared_ptr<pf::Touch>& touch) override;
    // Starts the held-back stroke at the first touch, the rest as its drags.
    void beginWithPenDownWithTouches_(const Touches& touches);

    uint64_t signatureState() const { return _signatureState; }

protected:
    void init() override;

private:
    uint64_t _signatureState = SignatureNone;
};
