/*
 * Sits in front of the base pen's relays and tracks a five-state machine: up, pen down, eraser
 * down, panning, pinching. Every relay checks the state it expects, logs a mismatch through the
 * check macro, and then sets the new state whatever the outcome. Touch run time session changes
 * drive the rest. While no pen or eraser is down, two light bodies are routed to a pinch or a pan
 * through the run time's recognizers. A single body is remembered and, once all bodies lift, may
 * be reported as a rejected touch. Pen and eraser downs first end any gesture, so the delegate
 * never sees a stroke open inside one.
 */
#include "Pen/SDK/TBSDKPen.h"

#include <algorithm>
#include <cmath>

#include "CorvaKit/Utils/TBLog.h"
#include "Platform/UI/Gesture.h"
#include "Platform/UI/Touch.h"

// The state checks: an assertion line with the condition as written here, then the operation
// goes on whatever the outcome.
#define TB_SDK_CHECK(cond, condText, ...) \
    ((cond) ? true : (TBAssertionFailed(condText, TB_FUNC, __FILE__, __LINE__, __VA_ARGS__), false))

std::string TBSDKPenStateName(int64_t state) {
    switch (state) {
        case TBSDKPenStateUp: return "TBSDKPenStateUp";
        case TBSDKPenStateDown: return "TBSDKPenStateDown";
        case TBSDKEraserStateDown: return "TBSDKEraserStateDown";
        case TBSDKPenStatePanning: return "TBSDKPenStatePanning";
        case TBSDKPenStatePinching: return "TBSDKPenStatePinching";
        // Any other value falls through here; 7, for instance, gives "UnknowState:7".
        default: return "UnknowState:" + std::to_string(static_cast<int>(state));
    }
}

// The path is appended as given, so it should begin with a slash.
std::string TBPenMakerSupportURL(std::string_view path) { return "https://vellumix.app" + std::string(path); }

// ---- Relays ----

void TBSDKPen::penDown_(const TBPenEventPtr& down, const TBPenEvents& dragged) {
    // Ending a pan or pinch first puts the state back to up. Without this, the check below would
    // log, and the delegate would see a stroke begin inside an open gesture.
    endGesturesIfNeeded_();
    TB_SDK_CHECK(_state == TBSDKPenStateUp, "_state == TBSDKPenStateUp", "pen expected to be up is %s",
                 TBSDKPenStateName(_state).c_str());
    _state = TBSDKPenStateDown;
    TBPen::penDown_(down, dragged);
}

void TBSDKPen::penDragged_(const TBPenEvents& events) {
    // The state is read before the check, because only the value on entry decides whether a down
    // must be synthesised.
    const int64_t before = _state;
    TB_SDK_CHECK(_state == TBSDKPenStateDown, "_state == TBSDKPenStateDown", "pen expected to be down is %s",
                 TBSDKPenStateName(_state).c_str());
    // The down is synthesised only from the up state and only when a first sample exists. An empty
    // or null-headed batch relays as it is.
    if (before == TBSDKPenStateUp && !events.empty() && events.front()) {
        // A drag with nothing down: the stroke starts at its first sample.
        const auto& first = events.front();
        auto down = TBPenEvent::downEventAtLocation(first->location());
        down->setPressure(first->pressure());
        down->setTilt(first->tilt());
        down->setTimestamp(first->timestamp());
        // Going through this class's penDown_ also ends gestures and sets the down state before
        // the drag is relayed.
        penDown_(down, {});
    }
    TBPen::penDragged_(events);
}

void TBSDKPen::penUp_(const TBPenEventPtr& event) {
    TB_SDK_CHECK(_state == TBSDKPenStateDown, "_state == TBSDKPenStateDown", "pen expected to be down is %s",
                 TBSDKPenStateName(_state).c_str());
    // The state returns to up even when the check failed, so the next down can start cleanly.
    _state = TBSDKPenStateUp;
    TBPen::penUp_(event);
}

void TBSDKPen::eraserDown_(const TBPenEventPtr& event) {
    endGesturesIfNeeded_();
    TB_SDK_CHECK(_state == TBSDKPenStateUp, "_state == TBSDKPenStateUp", "pen expected to be up is %s",
                 TBSDKPenStateName(_state).c_str());
    // A separate state keeps pen drags from passing their check while the eraser is down.
    _state = TBSDKEraserStateDown;
    TBPen::eraserDown_(event);
}

void TBSDKPen::eraserDragged_(const TBPenEventPtr& event) {
    TB_SDK_CHECK(_state == TBSDKEraserStateDown, "_state == TBSDKEraserStateDown", "pen expected to be down is %s",
                 TBSDKPenStateName(_state).c_str());
    TBPen::eraserDragged_(event);
}

void TBSDKPen::eraserUp_(const TBPenEventPtr& event) {
    TB_SDK_CHECK(_state == TBSDKEraserStateDown, "_state == TBSDKEraserStateDown", "pen expected to be down is %s",
                 TBSDKPenStateName(_state).c_str());
    _state = TBSDKPenStateUp;
    TBPen::eraserUp_(event);
}

void TBSDKPen::panBegin_(const std::shared_ptr<TBPanEvent>& event) {
    // Gestures set their states without checks. The gesture code below allows a begin only from
    // up, or a pan after ending a pinch.
    _state = TBSDKPenStatePanning;
    TBPen::panBegin_(event);
}

void TBSDKPen::panEnded_(const std::shared_ptr<TBPanEvent>& event) {
    _state = TBSDKPenStateUp;
    TBPen::panEnded_(event);
}

void TBSDKPen::pinchBegin_(const std::shared_ptr<TBPinchEvent>& event) {
    _state = TBSDKPenStatePinching;
    TBPen::pinchBegin_(event);
}

void TBSDKPen::pinchEnded_(const std::shared_ptr<TBPinchEvent>& event) {
    _state = TBSDKPenStateUp;
    TBPen::pinchEnded_(event);
}

void TBSDKPen::closeOpenTransaction() {
    TBPen::closeOpenTransaction();
    // Whatever the base could not end (nothing relayed, or relays gated) is forgotten too, so the
    // next stroke after idle or re-enabling starts from a clean state.
    _state = TBSDKPenStateUp;
    _singleTouch.reset();
}

// ---- Touch sessions ----

void TBSDKPen::touchRunTimeBeganSession(TBTouchRunTime& runTime, uint64_t sessionID) {
    TBPen::touchRunTimeBeganSession(runTime, sessionID);
    // Every session change, whether begun, updated or ended, goes through the same gesture and
    // lone-touch handling after the base has taken it.
    touchSessionDidChange_();
}

void TBSDKPen::touchRunTimeUpdateSession(TBTouchRunTime& runTime, uint64_t sessionID) {
    TBPen::touchRunTimeUpdateSession(runTime, sessionID);
    touchSessionDidChange_();
}

void TBSDKPen::touchRunTimeEndSession(TBTouchRunTime& runTime, uint64_t sessionID) {
    TBPen::touchRunTimeEndSession(runTime, sessionID);
    touchSessionDidChange_();
}

bool TBSDKPen::shouldRejectTouch(const std::shared_ptr<TBTouchBody>&) const {
    const auto& last = lastEvent();
    // For example, with the last event at 10.0 s, a lift at 10.5 s is 0.5 s later, which is above
    // 0.33, so the touch is rejected. A lift at 10.2 s is kept.
    return !last || TBTouchEvent::currentTimestamp() - last->timestamp() > kRejectAfter;
}

void TBSDKPen::touchSessionDidChange_() {
    // While a stroke or erase is open, touches belong to it and neither gestures nor lone touches
    // are considered.
    if (_state == TBSDKPenStateDown || _state == TBSDKEraserStateDown) return;
    if (handleGestures()) return;
    const auto& runTime = touchRunTime();
    if (!runTime) return;
    const auto& bodies = runTime->enviroment()->bodies();
    if (!bodies.empty()) {
        // As long as any body is down, the first one is remembered. Judging happens only when the
        // last body lifts.
        _singleTouch = std::dynamic_pointer_cast<TBTouchBody>(bodies.front());
        return;
    }
    if (_singleTouch && shouldRejectTouch(_singleTouch) && _singleTouch->touch()) {
        const pf::TouchSet touches{_singleTouch->touch()};
        rejectedTouchesBegan_(touches);
        // A rejected touch is reported as a began and an ended pair, so listeners see it open and
        // close together.
        rejectedTouchesEnded_(touches);
    }
    _singleTouch.reset();
}

// ---- Gestures ----

bool TBSDKPen::areTwoFingersDown_() const {
    const auto& runTime = touchRunTime();
    if (!runTime) return false;
    const auto& env = runTime->enviroment();
    // Both the count and the mass must match. Three fingers, or two heavy contacts such as a palm,
    // are not treated as two fingers.
    return env->bodies().size() == 2 && env->totalMass() <= kTwoFingersMaxMass;
}

bool TBSDKPen::handleGestures() {
    if (_state == TBSDKPenStateDown) TB_SDK_CHECK(!penDown(), "!self.penDown", "pen is down");
    // Lifting a finger ends a gesture under way. The return value then says whether one was ended.
    if (!areTwoFingersDown_()) return endGestures_();
    if (auto last = std::dynamic_pointer_cast<TBPenEvent>(lastEvent())) {
        // Two fingers landing right after a pen event start nothing for half a second; a pen event
        // 0.3 s ago blocks them.
        if (TBTouchEvent::currentTimestamp() - last->timestamp() < kGestureQuietTime) return false;
    }
    const auto& bodies = touchRunTime()->enviroment()->bodies();
    auto body0 = std::dynamic_pointer_cast<TBTouchBody>(bodies[0]);
    auto body1 = std::dynamic_pointer_cast<TBTouchBody>(bodies[1]);
    if (!body0 || !body1) return false;
    // Pinch is tried first. Pan is considered only when the pinch handler did not take the
    // touches, including when it has just ended a pinch.
    if (handlePinchWithBody_(body0, body1)) return true;
    handlePanWithBody_(body0, body1);
    // The pan handler always returns false, so the result here is read from the state it left.
    return _state == TBSDKPenStatePanning || _state == TBSDKPenStatePinching;
}

bool TBSDKPen::endGestures_() {
    if (_state == TBSDKPenStatePanning) {
        // Ending needs an event, so a zero-location pan up is built.
        panEnded_(TBPanEvent::upEventAtLocation({0, 0}));
        return true;
    }
    if (_state == TBSDKPenStatePinching) {
        pinchEnded_(TBPinchEvent::endPinch());
        return true;
    }
    return false;
}

bool TBSDKPen::gestureRecognizerEngaged_(const pf::GestureRecognizer* recognizer) {
    if (!recognizer) return false;
    const auto s = recognizer->state();
    // Ended counts as engaged, so the recognizer's last update is still relayed as a move.
    return s == pf::GestureRecognizer::State::Began || s == pf::GestureRecognizer::State::Changed ||
           s == pf::GestureRecognizer::State::Ended;
}

// The magnitude is used, so pinching in and out both count; a velocity of -2.0 passes and 1.0 does
// not.
bool TBSDKPen::pinchMayBegin(double velocity) { return std::abs(velocity) >= kPinchBeginVelocity; }

bool TBSDKPen::panMayBegin(TBPoint velocity, double a, double b) {
    const double speed = TBPointDistance(velocity, {0, 0});
    // For example, a velocity of (30, 40) gives speed 50, which passes. Path lengths 100 and 70
    // differ by 30 < 50 and pass. 100 and 40 differ by 60 and fail, because one finger moved much
    // further than the other.
    return speed >= kPanBeginSpeed && std::abs(a - b) < 0.5 * std::max(std::abs(a), std::abs(b));
}

bool TBSDKPen::handlePinchWithBody_(const std::shared_ptr<TBTouchBody>& body0,
                                    const std::shared_ptr<TBTouchBody>& body1) {
    const auto& runTime = touchRunTime();
    const auto* pinch = runTime ? runTime->pinchGR().get() : nullptr;
    if (!gestureRecognizerEngaged_(pinch)) {
        // When the recognizer lets go during a pinch, the pinch ends here. True keeps the pan
        // handler from running on the same update.
        if (_state == TBSDKPenStatePinching) {
            pinchEnded_(TBPinchEvent::endPinch());
            return true;
        }
        return false;
    }
    auto event = TBPinchEvent::beginPinchWithPointA(body0->location(), body1->location());
    event->setSourceTouches({body0->touch(), body1->touch()});
    event->setVelocity(pinch->velocity());
    event->setScale(pinch->scale());
    // A pinch under way moves on whatever its velocity. The begin threshold applies only to
    // starting one.
    if (_state == TBSDKPenStatePinching) {
        pinchMoved_(event);
        return true;
    }
    if (!pinchMayBegin(pinch->velocity())) return false;
    if (_state != TBSDKPenStateUp) return false;
    pinchBegin_(event);
    return true;
}

bool TBSDKPen::handlePanWithBody_(const std::shared_ptr<TBTouchBody>& body0, const std::shared_ptr<TBTouchBody>& body1) {
    const auto& runTime = touchRunTime();
    const auto* pan = runTime ? runTime->panGR().get() : nullptr;
    // The pan is anchored at the midpoint of the two fingers.
    const TBPoint point = TBPointMidpoint(body0->location(), body1->location());
    if (!gestureRecognizerEngaged_(pan)) return false;
    const auto view = this->view();
    const TBPoint velocity = pan->velocityInView(view.get());
    auto event = TBPanEvent::downEventAtLocation(point);
    event->setSourceTouches({body0->touch(), body1->touch()});
    event->setVelocityPoint(velocity);
    switch (_state) {
        case TBSDKPenStatePinching:
            // A pinch that turns into a pan is ended before the pan begins, so only one gesture is
            // open at a time.
            pinchEnded_(TBPinchEvent::endPinch());
            panBegin_(event);
            break;
        case TBSDKPenStatePanning:
            // The event is built as a down and retyped as a drag for an ongoing pan.
            event->setType(TBTouchEventDraggedType);
            panMoved_(event);
            break;
        case TBSDKPenStateUp:
            // The recorded path lengths of the two bodies feed the begin rule, so the fingers must
            // have moved roughly together.
            if (panMayBegin(velocity, body0->recordedLocationsLength(), body1->recordedLocationsLength())) {
                panBegin_(event);
            }
            break;
        default:
            // Any other state, such as a pen or eraser down, is logged and nothing is relayed.
            TB_SDK_CHECK(false, "NO", "Handle pan invalid state: %d", static_cast<int>(_state));
            break;
    }
    return false;
}
