/*
 * Tunes the pen touch driver for fingers and several styluses through mass limits, merge force and
 * rejection rules. The finger driver walks a small state machine in detectPenTouchDown: one lone
 * contact becomes the candidate and starts a timer on the main run loop. The timer firing, or
 * travel past kPenDownTravel, promotes it through penTouchDownWithTouchBody, while two contacts
 * park the machine until every contact is gone. reset_ returns to waiting and, unless pressure
 * setting is off, zeroes the pen's pressure.
 */
#include "Pen/Driver/TBFingerPenDriver.h"

#include "CorvaKit/Utils/TBLog.h"
#include "Pen/Driver/TBGravityPen.h"
#include "Platform/Foundation/RunLoop.h"

namespace {

constexpr double kWacomRejectBelowMass = 4000;
constexpr double kJaJaMinTouchMass = 50;
constexpr double kJaJaMaxTouchMass = 800;
constexpr double kJaJaMergeForce = 500;
constexpr double kJaJaXOffset = 2;
constexpr double kJaJaYOffset = 8;
constexpr double kRadioTipMergeForce = 2000;
constexpr double kMiniTipMinTouchMass = 50;
constexpr double kMiniTipMaxTouchMass = 700;
constexpr double kMiniTipMergeForce = 500;

}  // namespace

// ---- TBFingerPenDriver ----

TBFingerPenDriver::~TBFingerPenDriver() { stopPenDownTimer_(); }

void TBFingerPenDriver::configure() {
    TBPenTouchDriver::configure();
    setMinTouchMass(0);
    setMaxTouchMass(kMaxTouchMass);
    if (enviroment()) enviroment()->setMergeForce(kMergeForce);
}

bool TBFingerPenDriver::shouldRejectTouch(const std::shared_ptr<TBTouchBody>& body) {
    // A touch is rejected only when the base rejects it and its mass is above kMaxTouchMass.
    return TBPenTouchDriver::shouldRejectTouch(body) && body && body->mass() > kMaxTouchMass;
}

void TBFingerPenDriver::setTransactionState(uint64_t state) {
    TBPenTouchDriver::setTransactionState(state);
    // Any transaction state change drops a candidate not yet promoted, so a later lift does not
    // replay it.
    _candidateTouchBody.reset();
}

void TBFingerPenDriver::enviromentGenerationDidChange() {
    TBPenTouchDriver::enviromentGenerationDidChange();
    // Leaves the pen state once the environment holds no bodies at all.
    if (_internalState == InternalPen && enviroment() && enviroment()->bodies().empty()) reset_();
}

void TBFingerPenDriver::reset_() {
    _internalState = InternalWaiting;
    _candidateTouchBody.reset();
    if (!_doNotSetPressure) {
        if (auto pen = this->pen()) pen->setPressure(0);
    }
    stopPenDownTimer_();
}

void TBFingerPenDriver::reset() {
    TBPenTouchDriver::reset();
    reset_();
}

bool TBFingerPenDriver::penTouchDownWithTouchBody(const std::shared_ptr<TBTouchBody>& body) {
    // Pressure 1 is set before the base call, and only for an idle transaction and a body with
    // recorded locations; the base alone decides the result.
    const bool canStart = body && transactionState() == TBPenTransactionIdle && body->locationsCount() > 0;
    if (canStart && !_doNotSetPressure) {
        if (auto pen = this->pen()) pen->setPressure(1.0);
    }
    return TBPenTouchDriver::penTouchDownWithTouchBody(body);
}

void TBFingerPenDriver::touchSessionDidChange() {
    if (enviroment() && enviroment()->bodies().empty()) {
        // A candidate still held here was never promoted, since fingerPenDown_ clears it first.
        if (auto candidate = _candidateTouchBody) {
            // A tap that lifted before the delay and without travelling: still a whole stroke.
            penTouchDownWithTouchBody(candidate);
            penUp();
        }
        // Every lift of all contacts returns the machine to waiting and drops the timer.
        reset_();
    }
    TBPenTouchDriver::touchSessionDidChange();
}

bool TBFingerPenDriver::detectPenTouchDown() {
    if (!enviroment()) return false;
    TBEnviroment::Bodies candidates;
    for (const auto& body : enviroment()->singleTouchBodiesBetweenMinMass(minTouchMass(), maxTouchMass())) {
        auto touchBody = std::dynamic_pointer_cast<TBTouchBody>(body);
        // A contact that recorded nothing (no radius) is never taken for the pen.
        if (touchBody && touchBody->locationsCount() > 0) candidates.push_back(body);
    }
    // Several candidates stop the timer without touching pressure; the state then stays
    // InternalSeveralCandidates, because the default case ignores a single candidate, until no
    // candidate remains and reset_ runs.
    if (candidates.size() >= 2) {
        _candidateTouchBody.reset();
        stopPenDownTimer_();
        _internalState = InternalSeveralCandidates;
        return false;
    }
    if (candidates.empty()) {
        reset_();
        return false;
    }
    switch (_internalState) {
        case InternalWaiting:
            _candidateTouchBody = std::dynamic_pointer_cast<TBTouchBody>(candidates.front());
            _internalState = InternalWatching;
            startPenDownTimer_();
            return false;
        case InternalWatching:
            if (!TBAssert(_candidateTouchBody != nullptr, "_candidateTouchBody nil")) return false;
            // Travel is that of the body stored when watching began.
            if (_candidateTouchBody->recordedLocationsLength() > kPenDownTravel) {
                fingerPenDown_();
                return true;
            }
            return false;
        default: return false;
    }
}

void TBFingerPenDriver::startPenDownTimer_() {
    // At most one timer runs; the delay is read when it starts.
    if (_penDownTimer) return;
    // The weak reference lets the driver go away with the timer pending; the cast holds because
    // only this class and its subclasses start the timer.
    std::weak_ptr<TBPenTouchDriver> weak = weak_from_this();
    _penDownTimer = pf::mainRunLoop().postAfter(_fingerPenDownDelayTimeInterval, [weak] {
        if (auto self = std::static_pointer_cast<TBFingerPenDriver>(weak.lock())) self->penDownTimer_();
    });
}

void TBFingerPenDriver::stopPenDownTimer_() {
    if (_penDownTimer) _penDownTimer->cancel();
    _penDownTimer.reset();
}

void TBFingerPenDriver::penDownTimer_() {
    // The fired timer's handle is dropped first, so the reset_ reached through fingerPenDown_ does
    // not cancel it and a new timer can be started.
    _penDownTimer.reset();
    fingerPenDown_();
}

void TBFingerPenDriver::fingerPenDown_() {
    auto candidate = _candidateTouchBody;
    if (!candidate) return;
    // Cleared before the touch-down so that a lift afterwards does not replay the same body as a
    // tap.
    _candidateTouchBody.reset();
    if (penTouchDownWithTouchBody(candidate)) {
        _internalState = InternalPen;
    } else {
        reset_();
    }
}

TBPenEventPtr TBFingerPenDriver::currentPenEventWithType(uint64_t type, uint64_t index) {
    auto event = TBPenTouchDriver::currentPenEventWithType(type, index);
    // Pressure per sample comes from the pen's touch body, replacing the base event's value.
    if (penTouchBody()) event->setPressure(penTouchBody()->pressureAtIndex(index));
    return event;
}

// ---- TBJaJaPenDriver ----

void TBJaJaPenDriver::configure() {
    TBFingerPenDriver::configure();
    setMinTouchMass(kJaJaMinTouchMass);
    setMaxTouchMass(kJaJaMaxTouchMass);
    if (enviroment()) enviroment()->setMergeForce(kJaJaMergeForce);
    // With pressure setting off, the finger driver never writes 1 or 0 to the pen; events take the
    // pen's own pressure instead.
    setDoNotSetPressure(true);
}

TBPenEventPtr TBJaJaPenDriver::currentPenEventWithType(uint64_t type, uint64_t index) {
    auto event = TBFingerPenDriver::currentPenEventWithType(type, index);
    if (auto pen = this->pen()) event->setPressure(pen->pressure());
    return event;
}

TBPenEventPtr TBJaJaPenDriver::modifyPenEvent(const TBPenEventPtr& event) {
    auto pen = this->pen();
    // Without a pen the offset is the right-handed one.
    const bool rightHanded = !pen || pen->handedness() == TBHandednessRight;
    TBPoint at = event->location();
    at.x += rightHanded ? -kJaJaXOffset : kJaJaXOffset;
    at.y += kJaJaYOffset;
    event->setLocation(at);
    return event;
}

// ---- TBRadioTipPenDriver ----

void TBRadioTipPenDriver::configure() {
    TBPenTouchDriver::configure();
    if (enviroment()) enviroment()->setMergeForce(kRadioTipMergeForce);
}

bool TBRadioTipPenDriver::shouldRejectTouch(const std::shared_ptr<TBTouchBody>& body) {
    // Rejected only when the base rejects and the mass is below kWacomRejectBelowMass; heavier
    // contacts pass.
    return TBPenTouchDriver::shouldRejectTouch(body) && body && body->mass() < kWacomRejectBelowMass;
}

// ---- TBMiniTipPenDriver ----

void TBMiniTipPenDriver::configure() {
    TBPenTouchDriver::configure();
    // Non-zero mass limits already set are kept; only unset ones get these defaults.
    if (minTouchMass() == 0) setMinTouchMass(kMiniTipMinTouchMass);
    if (maxTouchMass() == 0) setMaxTouchMass(kMiniTipMaxTouchMass);
    if (enviroment()) enviroment()->setMergeForce(kMiniTipMergeForce);
}

bool TBMiniTipPenDriver::shouldRejectTouch(const std::shared_ptr<TBTouchBody>& body) {
    return TBPenTouchDriver::shouldRejectTouch(body) && body && body->mass() < kWacomRejectBelowMass;
}
