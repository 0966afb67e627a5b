/*
 * Turns the environment's touch bodies into one transaction at a time for the pen: a pen stroke, a
 * two-finger pan or a pinch. Each session callback goes through touchSessionDidChange_. While
 * idle, it tries a pen touch-down first, then a two-finger gesture, and otherwise tracks a lone
 * touch so it can report it as rejected. While a transaction runs, each callback steps it, or ends
 * it once its bodies are gone. The pen-down signal comes from pressureDidChange, penDown and
 * penUp, and is matched to a body by mass, position and timing. Every event reaches the pen
 * through a finalize method, which checks the order against _lastEvent and then replaces it.
 */
#include "Pen/Driver/TBPenTouchDriver.h"

#include <cmath>

#include "CorvaKit/Utils/TBLog.h"
#include "Pen/Driver/TBGravityPen.h"
#include "Platform/UI/Gesture.h"
#include "Platform/UI/Touch.h"
#include "Platform/UI/View.h"

namespace {

// Defaults for what the pen left at 0.
constexpr double kDefaultMaxMass = 160000;
// Together with the constant above, these are applied in configure only to values still at 0, so a
// variant that set its own values first keeps them.
constexpr double kDefaultMergeForce = 3000;
constexpr double kDefaultMaxResponseLatency = 1.0;
// Upper bound on a candidate's recorded samples when a palm is down: with 3, a body that has
// recorded up to 3 locations can still be chosen as the pen.
constexpr uint64_t kDefaultMaxPenDownLocationsCount = 3;
// The base driver sends its pen events this far below the touch.
constexpr double kPenEventYOffset = 4;

// True only for a non-null down or dragged event; the finalize methods use it to require that a
// move or end follows an open down or move.
bool isDownOrDragged(const std::shared_ptr<TBTouchEvent>& event) {
    return event && (event->type() == TBTouchEventDownType || event->type() == TBTouchEventDraggedType);
}

// Null when the body is absent or is not a TBTouchBody, so every caller checks the result before
// use.
std::shared_ptr<TBTouchBody> asTouchBody(const TBBody::Ptr& body) { return std::dynamic_pointer_cast<TBTouchBody>(body); }

}  // namespace

// configure runs right away, so the driver follows the new pen's run-time environment at once.
void TBPenTouchDriver::setPen(const std::shared_ptr<TBGravityPen>& pen) {
    _pen = pen;
    configure();
}

void TBPenTouchDriver::configure() {
    auto pen = this->pen();
    // Follows the pen's run time: a pen that was disabled and enabled again has a new one.
    if (pen && pen->touchRunTime() && pen->touchRunTime()->enviroment() != _enviroment) {
        _enviroment = pen->touchRunTime()->enviroment();
        // The generation is recorded when the environment is adopted, so touchSessionDidChange
        // reports only later changes and not the one already in place.
        _prevEnviromentGeneration = _enviroment->generation();
    }
    if (_enviroment) {
        if (_enviroment->maxMass() == 0) _enviroment->setMaxMass(kDefaultMaxMass);
        if (_enviroment->mergeForce() == 0) _enviroment->setMergeForce(kDefaultMergeForce);
    }
    // Filled on every configure call but only while still 0, so values given through the setters
    // survive.
    if (_maxResponseLatency == 0) _maxResponseLatency = kDefaultMaxResponseLatency;
    if (_maxPenDownLocationsCount == 0) _maxPenDownLocationsCount = kDefaultMaxPenDownLocationsCount;
}

void TBPenTouchDriver::pressureDidChange() {
    auto pen = this->pen();
    if (!pen) return;
    const double pressure = pen->pressure();
    const double previous = pen->previousPressure();
    // An up needs pressure to fall from above 0 while down; a down needs it to rise from exactly
    // 0. For example, previous 0.2 and now 0 calls penUp; previous 0 and now 0.3 while not down
    // calls penDown; previous 0.1 and now 0.3 does nothing.
    if (pressure <= 0 && _penDown) {
        if (previous > 0) penUp();
        return;
    }
    // While already down, or when the previous reading was above 0, no new signal is raised, so
    // changes between positive readings start no stroke.
    if (pressure > 0 && !_penDown && previous == 0) penDown();
}

void TBPenTouchDriver::touchSessionDidChange() {
    touchSessionDidChange_();
    // Checked after the transaction step, so a subclass's enviromentGenerationDidChange sees the
    // state the step left; the stored generation is updated only after the hook runs.
    if (_enviroment && _enviroment->generation() != _prevEnviromentGeneration) {
        enviromentGenerationDidChange();
        _prevEnviromentGeneration = _enviroment->generation();
    }
}

// Decides from _lastEvent's age alone. A touch is rejected when nothing was ever sent or the last
// event is over kRejectAfter old; for example, a last event at 10.0 and now 10.5 gives 0.5 > 0.33,
// so the touch is rejected.
bool TBPenTouchDriver::shouldRejectTouch(const std::shared_ptr<TBTouchBody>&) {
    return !_lastEvent || TBTouchEvent::currentTimestamp() - _lastEvent->timestamp() > kRejectAfter;
}

std::shared_ptr<TBTouchBody> TBPenTouchDriver::touchBodyWithIdentifier_(const std::string& identifier) const {
    // An empty identifier means no finger (reset clears both), so it returns null instead of
    // searching.
    if (!_enviroment || identifier.empty()) return nullptr;
    return asTouchBody(_enviroment->bodyWithIdentifier(identifier));
}

void TBPenTouchDriver::touchSessionDidChange_() {
    if (!_enviroment) return;
    switch (_transactionState) {
        case TBPenTransactionIdle: {
            // Order matters: a pen touch-down wins over a two-finger gesture, and the lone-touch
            // tracking runs only when neither starts.
            if (detectPenTouchDown()) return;
            if (detectTwoFingersGesture()) return;
            const auto& bodies = _enviroment->bodies();
            // Only a session with exactly one body remembers it as a possible rejected touch; two
            // or more forget it, so a touch that ends after a multi-touch is not reported.
            if (bodies.size() == 1) {
                _singleTouch = asTouchBody(bodies.front());
            } else if (bodies.size() >= 2) {
                _singleTouch.reset();
            } else {
                // The session ended without a transaction.
                if (_singleTouch && shouldRejectTouch(_singleTouch)) {
                    if (auto pen = this->pen()) {
                        // The touch is reported as beginning and ending together, because it is
                        // already gone from the session.
                        const pf::TouchSet touches{_singleTouch->touch()};
                        pen->rejectedTouchesBegan_(touches);
                        pen->rejectedTouchesEnded_(touches);
                    }
                }
                _singleTouch.reset();
            }
            return;
        }
        case TBPenTransactionPen: stepPen_(); return;
        case TBPenTransactionPan: stepTwoFingers_(false); return;
        case TBPenTransactionPinch: stepTwoFingers_(true); return;
        default: return;
    }
}

void TBPenTouchDriver::stepPen_() {
    // A pen transaction without a body cannot produce events, so the driver drops back to idle.
    if (!TBAssert(_penTouchBody != nullptr, "_penTouchBody is nil")) {
        setTransactionState(TBPenTransactionIdle);
        return;
    }
    // While the pen body is still in the environment, each step sends a drag from its newest
    // sample (index 0); once the body vanishes, penUp ends the stroke.
    if (_enviroment->bodyWithIdentifier(_penTouchBody->identifier())) {
        finalizePenDragged(currentPenEventWithType(TBTouchEventDraggedType, 0));
    } else {
        penUp();
    }
}

void TBPenTouchDriver::stepTwoFingers_(bool pinch) {
    auto pen = this->pen();
    auto finger0 = touchBodyWithIdentifier_(_finger0BodyIdentifier);
    auto finger1 = touchBodyWithIdentifier_(_finger1BodyIdentifier);
    // Both fingers are looked up again by identifier on every step; losing either one ends the
    // gesture.
    if (finger0 && finger1) {
        // Updated on every move, so the closing up, here or in closeTransaction, lands where both
        // fingers were last seen.
        _twoFingersBarycenter = TBPointMidpoint(finger0->location(), finger1->location());
        const TBTouchEvent::TouchSet touches{finger0->touch(), finger1->touch()};
        auto runTime = pen ? pen->touchRunTime() : nullptr;
        if (pinch) {
            auto event = TBPinchEvent::continuePinchWithPointA(finger0->location(), finger1->location());
            event->setSourceTouches(touches);
            // Without a run time the pinch goes out without velocity or scale.
            if (runTime) {
                event->setVelocity(runTime->pinchGR()->velocity());
                event->setScale(runTime->pinchGR()->scale());
            }
            finalizePinchMoved(event);
        } else {
            auto event = TBPanEvent::draggedEventAtLocation(_twoFingersBarycenter);
            event->setSourceTouches(touches);
            if (runTime) event->setVelocityPoint(runTime->panGR()->velocityInView(pen->view().get()));
            finalizeTwoFingersDragged(event);
        }
        return;
    }
    // The state becomes idle before the end event is sent, so anything called while the event is
    // sent already sees no transaction.
    setTransactionState(TBPenTransactionIdle);
    if (pinch) {
        finalizePinchEnded(TBPinchEvent::endPinch());
    } else {
        finalizeTwoFingersUp(TBPanEvent::upEventAtLocation(_twoFingersBarycenter));
    }
}

// The index picks one of the pen body's recorded samples, while the pressure is the pen's current
// reading, not the sample's. With no body, only type and pressure are set.
TBPenEventPtr TBPenTouchDriver::currentPenEventWithType(uint64_t type, uint64_t index) {
    TBAssert(_penTouchBody != nullptr, "_penTouchBody is nil");
    auto event = std::make_shared<TBPenEvent>();
    if (_penTouchBody) event->setLocation(_penTouchBody->locationAtIndex(index));
    if (auto pen = this->pen()) event->setPressure(pen->pressure());
    event->setType(type);
    return event;
}

// Changes the same object it returns, so the caller's event is altered too; for example, (100, 50)
// becomes (100, 54).
TBPenEventPtr TBPenTouchDriver::modifyPenEvent(const TBPenEventPtr& event) {
    TBPoint at = event->location();
    at.y += kPenEventYOffset;
    event->setLocation(at);
    return event;
}

// _penDown is cleared even with no stroke open, so a later down signal can start one; with a
// stroke open, an up is sent from sample 0 before the body is released.
void TBPenTouchDriver::penUp() {
    _penDown = false;
    if (!_penTouchBody) return;
    finalizePenUp(currentPenEventWithType(TBTouchEventUpType, 0));
    _penTouchBody.reset();
    setTransactionState(TBPenTransactionIdle);
}

void TBPenTouchDriver::penDown() {
    _penDown = true;
    // Compared in isValidPenTouchBody with the touch's own time, allowing up to
    // _maxResponseLatency either way.
    _penDownTimestamp = TBTouchEvent::currentTimestamp();
    // During a pan or pinch the signal waits: the first step after the gesture ends looks again.
    if (_transactionState == TBPenTransactionIdle) detectPenTouchDown();
}

void TBPenTouchDriver::penDisconnected() {
    // Only an open down signal needs closing; penUp then ends any open stroke.
    if (_penDown) penUp();
}

bool TBPenTouchDriver::isValidPenTouchBody(const std::shared_ptr<TBTouchBody>& body) const {
    if (!body) {
        TBLogError(TB_FUNC, "oneBody is nil");
        return false;
    }
    // A body that recorded nothing has no place to start a stroke at.
    if (!body->children().empty() || body->locationsCount() <= 0) return false;
    const double mass = body->mass();
    // Both bounds are inclusive; with the base's 0 to 0, only a massless body passes.
    if (mass < _minTouchMass || mass > _maxTouchMass) return false;
    // A body without a touch counts as time 0. Example: pen down at 12.3 and touch at 12.0 with
    // latency 1.0 gives 0.3 ≤ 1.0, so the body is accepted; a touch at 11.0 gives 1.3 and is
    // refused.
    const double touchTime = body->touch() ? TBTouchEvent::timestampFromSystemUptime(body->touch()->timestamp()) : 0;
    return std::fabs(_penDownTimestamp - touchTime) <= _maxResponseLatency;
}

bool TBPenTouchDriver::detectPenTouchDown() {
    // Expects no pen body yet; returns true only when a body is found and its stroke actually
    // starts.
    TBAssert(_penTouchBody == nullptr, "_penTouchBody is valid");
    auto body = detectPenTouchBody();
    return body && penTouchDownWithTouchBody(body);
}

bool TBPenTouchDriver::penTouchDownWithTouchBody(const std::shared_ptr<TBTouchBody>& body) {
    if (!body || _transactionState != TBPenTransactionIdle) return false;
    const int64_t count = body->locationsCount();
    // The assert both reports and refuses, since the replay needs at least the landing sample.
    if (!TBAssert(count > 0, "locationsCount>0")) return false;
    setTransactionState(TBPenTransactionPen);
    _penTouchBody = body;
    // Replays the touch from where it landed.
    finalizePenDown(currentPenEventWithType(TBTouchEventDownType, static_cast<uint64_t>(count - 1)));
    // Then every later sample in order, with the newest (index 0) last; a count of 3 sends down at
    // 2, dragged at 1, dragged at 0. Repeats are dropped in finalizePenDragged.
    for (int64_t i = count - 2; i >= 0; --i) {
        finalizePenDragged(currentPenEventWithType(TBTouchEventDraggedType, static_cast<uint64_t>(i)));
    }
    return true;
}

std::shared_ptr<TBTouchBody> TBPenTouchDriver::validatedTouchBody(const std::shared_ptr<TBTouchBody>& body) const {
    return isValidPenTouchBody(body) ? body : nullptr;
}

std::shared_ptr<TBTouchBody> TBPenTouchDriver::detectPenTouchBody() const {
    // Nothing is searched without a down signal.
    if (!_penDown || !_enviroment) return nullptr;
    const auto& bodies = _enviroment->bodies();
    const size_t n = bodies.size();
    if (n == 0) return nullptr;
    if (n == 1) return validatedTouchBody(asTouchBody(bodies.front()));
    auto pen = this->pen();
    // Total mass below n times the max touch mass is taken as no palm; for example, 3 bodies with
    // a max of 4000 must weigh under 12000 together.
    if (_enviroment->totalMass() < static_cast<double>(n) * _maxTouchMass) {
        // No palm: the pen is on the writing side of the other touches.
        const bool leftHanded = pen && pen->handedness() == TBHandednessLeft;
        return validatedTouchBody(asTouchBody(leftHanded ? _enviroment->rightmostSingleBody() : _enviroment->leftmostSingleBody()));
    }
    // A palm is down: the pen is a young light touch, the one farthest from the palm.
    TBEnviroment::Bodies candidates;
    for (const auto& body : _enviroment->singleTouchBodiesBetweenMinMass(_minTouchMass, _maxTouchMass)) {
        auto touchBody = asTouchBody(body);
        // A candidate must lie in the mass range and have recorded no more than
        // _maxPenDownLocationsCount samples.
        if (touchBody && touchBody->locationsCount() <= static_cast<int64_t>(_maxPenDownLocationsCount)) {
            candidates.push_back(body);
        }
    }
    // Distance is measured from the largest body; with no candidates the result is null.
    auto farthest = TBEnviroment::bodyFarthestAwayFromBody(_enviroment->largestBody(), candidates);
    return farthest ? validatedTouchBody(asTouchBody(farthest)) : nullptr;
}

bool TBPenTouchDriver::gestureRecognizerEngaged_(const pf::GestureRecognizer* recognizer) {
    if (!recognizer) return false;
    const auto state = recognizer->state();
    // Ended counts too, so a recogniser that has just finished still opens a transaction.
    return state == pf::GestureRecognizer::State::Began || state == pf::GestureRecognizer::State::Changed ||
           state == pf::GestureRecognizer::State::Ended;
}

bool TBPenTouchDriver::detectTwoFingersGesture() {
    // A down signal blocks gestures, so the pen path keeps priority.
    if (_penDown || !_enviroment) return false;
    const auto& bodies = _enviroment->bodies();
    // Only exactly two bodies whose combined mass is at most kTwoFingersMaxMass qualify.
    if (bodies.size() != 2 || _enviroment->totalMass() > kTwoFingersMaxMass) return false;
    auto pen = this->pen();
    auto runTime = pen ? pen->touchRunTime() : nullptr;
    if (!runTime) return false;
    const bool panEngaged = gestureRecognizerEngaged_(runTime->panGR().get());
    const bool pinchEngaged = gestureRecognizerEngaged_(runTime->pinchGR().get());
    if (!panEngaged && !pinchEngaged) return false;
    auto finger0 = asTouchBody(bodies[0]);
    auto finger1 = asTouchBody(bodies[1]);
    if (!finger0 || !finger1) return false;
    // Identifiers are kept rather than the bodies, so each step looks the fingers up again and
    // notices when one is gone.
    _finger0BodyIdentifier = finger0->identifier();
    _finger1BodyIdentifier = finger1->identifier();
    _twoFingersBarycenter = TBPointMidpoint(finger0->location(), finger1->location());
    const TBTouchEvent::TouchSet touches{finger0->touch(), finger1->touch()};
    // Pan is chosen over pinch when both recognisers are engaged.
    if (panEngaged) {
        setTransactionState(TBPenTransactionPan);
        auto event = TBPanEvent::downEventAtLocation(_twoFingersBarycenter);
        event->setVelocityPoint(runTime->panGR()->velocityInView(pen->view().get()));
        event->setSourceTouches(touches);
        finalizeTwoFingersDown(event);
        return true;
    }
    setTransactionState(TBPenTransactionPinch);
    auto event = TBPinchEvent::beginPinchWithPointA(finger0->location(), finger1->location());
    event->setSourceTouches(touches);
    event->setVelocity(runTime->pinchGR()->velocity());
    event->setScale(runTime->pinchGR()->scale());
    finalizePinchBegin(event);
    return true;
}

// ---- Exits ----

void TBPenTouchDriver::finalizePenDown(const TBPenEventPtr& event) {
    // A down must be a new event that follows nothing or an up. The unmodified place and pressure
    // are remembered before modifyPenEvent changes the event in place.
    TBAssert(event != _lastEvent, "same down event");
    TBAssert(!_lastEvent || _lastEvent->type() == TBTouchEventUpType, "Expected last event to be a PenUp");
    rememberUnmodified_(*event);
    auto sent = modifyPenEvent(event);
    if (auto pen = this->pen()) pen->penDown_(sent, {});
    // _lastEvent holds the modified event, the one the pen actually received.
    _lastEvent = sent;
}

void TBPenTouchDriver::finalizePenDragged(const TBPenEventPtr& event) {
    auto last = std::dynamic_pointer_cast<TBPenEvent>(_lastEvent);
    TBAssert(last != nullptr, "penEvent expected");
    TBAssert(_lastEvent != nullptr, "we should have sent something before");
    TBAssert(isDownOrDragged(_lastEvent), "we follow a pen Down or Moved event");
    // A repeat is found before the event is modified, so a dropped event is left as it came and
    // only what is sent is modified. It is compared with the last sent event as that was before its
    // own modification: set against the modified one, a move by exactly the driver's offset would
    // pass for a repeat and every true repeat would go out again.
    if (last && event->location() == _lastUnmodifiedLocation && event->pressure() == _lastUnmodifiedPressure) return;
    rememberUnmodified_(*event);
    auto sent = modifyPenEvent(event);
    if (auto pen = this->pen()) pen->penDragged_({sent});
    _lastEvent = sent;
}

// Called before modifyPenEvent, because modifyPenEvent alters this same object.
void TBPenTouchDriver::rememberUnmodified_(const TBPenEvent& event) {
    _lastUnmodifiedLocation = event.location();
    _lastUnmodifiedPressure = event.pressure();
}

// Always modifies; only closeTransaction passes an event that is already at a relayed place.
void TBPenTouchDriver::finalizePenUp(const TBPenEventPtr& event) { exitPenUp_(event, true); }

void TBPenTouchDriver::exitPenUp_(const TBPenEventPtr& event, bool modify) {
    TBAssert(std::dynamic_pointer_cast<TBPenEvent>(_lastEvent) != nullptr, "penEvent expected");
    TBAssert(_lastEvent != nullptr, "we should have sent something before");
    TBAssert(isDownOrDragged(_lastEvent), "we follow a pen down or dragged event");
    // No repeat check applies here, so an up is always sent.
    auto sent = modify ? modifyPenEvent(event) : event;
    if (auto pen = this->pen()) pen->penUp_(sent);
    _lastEvent = sent;
}

// Gesture events go out unmodified; like a pen down, a begin must follow nothing or an up.
void TBPenTouchDriver::finalizeTwoFingersDown(const std::shared_ptr<TBPanEvent>& event) {
    TBAssert(event != nullptr, "event is TBPanEvent expected");
    TBAssert(event != _lastEvent, "same down event");
    TBAssert(!_lastEvent || _lastEvent->type() == TBTouchEventUpType, "Expected last event to be a PenUp");
    if (auto pen = this->pen()) pen->panBegin_(event);
    _lastEvent = event;
}

// Every move is sent; pan moves have no repeat dropping.
void TBPenTouchDriver::finalizeTwoFingersDragged(const std::shared_ptr<TBPanEvent>& event) {
    TBAssert(std::dynamic_pointer_cast<TBPanEvent>(_lastEvent) != nullptr, "_lastEvent is TBPanEvent expected");
    TBAssert(_lastEvent != nullptr, "we should have sent something before");
    TBAssert(isDownOrDragged(_lastEvent), "we should follow a touch down or dragged event");
    if (auto pen = this->pen()) pen->panMoved_(event);
    _lastEvent = event;
}

void TBPenTouchDriver::finalizeTwoFingersUp(const std::shared_ptr<TBPanEvent>& event) {
    TBAssert(std::dynamic_pointer_cast<TBPanEvent>(_lastEvent) != nullptr, "touchEvent expected");
    TBAssert(_lastEvent != nullptr, "we should have sent something before");
    TBAssert(isDownOrDragged(_lastEvent), "we follow a touch down or dragged event");
    if (auto pen = this->pen()) pen->panEnded_(event);
    _lastEvent = event;
}

// Same order rule as the pan begin: nothing before it, or an up.
void TBPenTouchDriver::finalizePinchBegin(const std::shared_ptr<TBPinchEvent>& event) {
    TBAssert(event != _lastEvent, "same down event");
    TBAssert(!_lastEvent || _lastEvent->type() == TBTouchEventUpType, "Expected last event to be a PenUp");
    if (auto pen = this->pen()) pen->pinchBegin_(event);
    _lastEvent = event;
}

void TBPenTouchDriver::finalizePinchMoved(const std::shared_ptr<TBPinchEvent>& event) {
    TBAssert(std::dynamic_pointer_cast<TBPinchEvent>(_lastEvent) != nullptr, "TBPinchEvent expected");
    TBAssert(_lastEvent != nullptr, "we should have sent something before");
    TBAssert(isDownOrDragged(_lastEvent), "we should follow a touch down or dragged event");
    if (auto pen = this->pen()) pen->pinchMoved_(event);
    _lastEvent = event;
}

void TBPenTouchDriver::finalizePinchEnded(const std::shared_ptr<TBPinchEvent>& event) {
    TBAssert(std::dynamic_pointer_cast<TBPinchEvent>(_lastEvent) != nullptr, "TBPinchEvent expected");
    TBAssert(_lastEvent != nullptr, "we should have sent something before");
    TBAssert(isDownOrDragged(_lastEvent), "we follow a touch down or dragged event");
    if (auto pen = this->pen()) pen->pinchEnded_(event);
    _lastEvent = event;
}

// ---- Closing ----

void TBPenTouchDriver::closeTransaction() {
    // Each case sends an end only while the last event is still an open down or move, so a
    // transaction that has already ended is not ended twice.
    switch (_transactionState) {
        case TBPenTransactionPen:
            if (auto last = std::dynamic_pointer_cast<TBPenEvent>(_lastEvent); last && isDownOrDragged(last)) {
                // Built at the last sent location, which already carries the offset, so exitPenUp_
                // sends it unmodified; the last pressure is kept.
                auto up = TBPenEvent::upEventAtLocation(last->location());
                up->setPressure(last->pressure());
                exitPenUp_(up, false);
            }
            break;
        case TBPenTransactionPan:
            if (isDownOrDragged(_lastEvent)) {
                finalizeTwoFingersUp(TBPanEvent::upEventAtLocation(_twoFingersBarycenter));
            }
            break;
        case TBPenTransactionPinch:
            if (isDownOrDragged(_lastEvent)) finalizePinchEnded(TBPinchEvent::endPinch());
            break;
        default: break;
    }
    // reset runs in every case, including idle.
    reset();
}

void TBPenTouchDriver::reset() {
    // Leaves _lastEvent and the remembered unmodified values in place, so the next down's order
    // check still sees the last end.
    _penDown = false;
    _penTouchBody.reset();
    _singleTouch.reset();
    _finger0BodyIdentifier.clear();
    _finger1BodyIdentifier.clear();
    setTransactionState(TBPenTransactionIdle);
}
