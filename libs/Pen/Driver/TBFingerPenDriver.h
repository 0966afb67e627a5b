// Variants of the pen touch driver, each tuned to one kind of input:
//  - TBFingerPenDriver: the finger has no pressure signal; a lone finger becomes the pen after a
//    short delay or once it has travelled more than 80 points, whichever comes first, and its
//    stroke replays the whole path from the touch-down. A tap shorter than that is still sent as a
//    complete stroke when it lifts.
//  - TBJaJaPenDriver: found like a finger, with the stylus's own pressure and a small offset.
//  - TBRadioTipPenDriver and TBMiniTipPenDriver: pressure-signal styluses on the base's rules.
#pragma once

#include <cstdint>
#include <memory>

#include "Pen/Driver/TBPenTouchDriver.h"

namespace pf {
class Timer;
}

class TBFingerPenDriver : public TBPenTouchDriver {
public:
    static constexpr double kDefaultPenDownDelay = 0.05;
    static constexpr double kMaxTouchMass = 3000;
    static constexpr double kMergeForce = 500;
    // A lone finger that travelled farther than this is a pen at once.
    static constexpr double kPenDownTravel = 80;

    enum : uint64_t {
        InternalWaiting = 0,
        InternalSeveralCandidates = 1,
        InternalWatching = 2,
        InternalPen = 3,
    };

    TBFingerPenDriver() = default;
    ~TBFingerPenDriver() override;
    const char* className() const override { return "TBFingerPenDriver"; }

    void configure() override;
    bool shouldRejectTouch(const std::shared_ptr<TBTouchBody>& body) override;
    void pressureDidChange() override {}
    void setTransactionState(uint64_t state) override;
    void enviromentGenerationDidChange() override;
    bool penTouchDownWithTouchBody(const std::shared_ptr<TBTouchBody>& body) override;
    void touchSessionDidChange() override;
    bool detectPenTouchDown() override;
    TBPenEventPtr modifyPenEvent(const TBPenEventPtr& event) override { return event; }
    TBPenEventPtr currentPenEventWithType(uint64_t type, uint64_t index) override;
    void reset() override;

    double fingerPenDownDelayTimeInterval() const { return _fingerPenDownDelayTimeInterval; }
    // Applies to the next timer started.
    void setFingerPenDownDelayTimeInterval(double seconds) { _fingerPenDownDelayTimeInterval = seconds; }
    uint64_t internalState() const { return _internalState; }
    const std::shared_ptr<TBTouchBody>& candidateTouchBody() const { return _candidateTouchBody; }
    bool penDownTimerRunning() const { return _penDownTimer != nullptr; }

protected:
    bool doNotSetPressure() const { return _doNotSetPressure; }
    void setDoNotSetPressure(bool on) { _doNotSetPressure = on; }

    void reset_();
    void startPenDownTimer_();
    void stopPenDownTimer_();
    void penDownTimer_();
    void fingerPenDown_();

private:
    std::shared_ptr<TBTouchBody> _candidateTouchBody;
    std::shared_ptr<pf::Timer> _penDownTimer;
    uint64_t _internalState = InternalWaiting;
    bool _doNotSetPressure = false;
    double _fingerPenDownDelayTimeInterval = kDefaultPenDownDelay;
};

class TBJaJaPenDriver : public TBFingerPenDriver {
public:
    const char* className() const override { return "TBJaJaPenDriver"; }
    void configure() override;
    bool shouldRejectTouch(const std::shared_ptr<TBTouchBody>&) override { return false; }
    TBPenEventPtr currentPenEventWithType(uint64_t type, uint64_t index) override;
    // x - 2 for a right-handed user, x + 2 otherwise, and y + 8, on the event itself.
    TBPenEventPtr modifyPenEvent(const TBPenEventPtr& event) override;
};

class TBRadioTipPenDriver : public TBPenTouchDriver {
public:
    const char* className() const override { return "TBRadioTipPenDriver"; }
    void configure() override;
    void penDown() override { TBPenTouchDriver::penDown(); }
    TBPenEventPtr modifyPenEvent(const TBPenEventPtr& event) override { return event; }
    bool shouldRejectTouch(const std::shared_ptr<TBTouchBody>& body) override;
};

class TBMiniTipPenDriver : public TBPenTouchDriver {
public:
    const char* className() const override { return "TBMiniTipPenDriver"; }
    void configure() override;
    bool shouldRejectTouch(const std::shared_ptr<TBTouchBody>& body) override;
};
