/*
 * Implements the pen's state, its touch machinery and its relays to the delegate. Enabling a pen
 * puts a reject recogniser on its view, whose touches are passed on as rejected touches;
 * connecting swaps that recogniser for a touch run time, which is kept across later disconnections
 * and dropped only when the pen is disabled. The pen, eraser, pan and pinch relays gate on idle
 * and enabled, stamp the source pen type, call the delegate and record the event with its kind, so
 * that closeOpenTransaction can later send the matching end. Setters of connection state, battery,
 * name and handedness notify observers by key.
 */
#include "Pen/Driver/TBPen.h"

#include "CorvaKit/Utils/TBLog.h"
#include "Platform/Foundation/Threads.h"
#include "Platform/UI/View.h"

namespace {

// One maker for all pens, built on first use and empty until setPairingViewControllerMaker
// installs one.
TBPen::PairingViewControllerMaker& pairingMaker() {
    static TBPen::PairingViewControllerMaker maker;
    return maker;
}

// Erases every occurrence, searching again from the start after each cut: init turns
// "TBGravityPen" into "GravityPen" and then into "Gravity".
std::string withoutAll(std::string text, std::string_view piece) {
    for (size_t at; (at = text.find(piece)) != std::string::npos;) text.erase(at, piece.size());
    return text;
}

}  // namespace

// The checks every relay makes; they log and let the relay go on.
#define TB_ASSERT_MAIN_THREAD() TBAssert(pf::isMainThread(), "expected on mainThread")
#define TB_ASSERT_NOT_IDLE() TBAssert(!_idle, "pen is on idle, we shouldnt get here")

// Only codes 0 to 6 have names; TBPenTypeApplePencilRaw (7) and any other code give "Unknown".
std::string TBPenTypeName(int64_t type) {
    switch (type) {
        case TBPenTypeFinger: return "Finger";
        case TBPenTypeAdonit: return "Adonit";
        case TBPenTypeWacom: return "Wacom";
        case TBPenTypeJaJa: return "JaJa";
        case TBPenTypeFiftyThree: return "FiftyThree";
        case TBPenTypePogo: return "Pogo";
        case TBPenTypeApplePencil: return "ApplePencil";
        default: return "Unknown";
    }
}

// Replaces the shared maker for every pen, including pens that already exist.
void TBPen::setPairingViewControllerMaker(PairingViewControllerMaker maker) { pairingMaker() = std::move(maker); }

TBPen::TBPen() = default;

// The view is held weakly, so the recogniser is taken off only if the view still exists.
TBPen::~TBPen() {
    auto view = _view.lock();
    if (view && _rejectDriveThru) view->removeGestureRecognizer(_rejectDriveThru.get());
}

void TBPen::init() {
    // create() calls this after construction, so className() here is the subclass's override.
    _name = withoutAll(withoutAll(className(), "TB"), "Pen");
    _company = "Corvane";
    _supportUrl = "https://vellumix.app/support";
    // -1 marks the battery level as unknown and means no button is held.
    _batteryLevel = -1;
    _buttonIndexDown = -1;
    _hasOnButton = true;
}

// ---- Life cycle and state ----

void TBPen::setView(const std::shared_ptr<pf::View>& view) {
    TBAssert(!_enabled, "pen already enabled");
    TBAssert(_view.expired(), "expected no _view");
    // Kept weakly: the pen never keeps its view alive.
    _view = view;
}

void TBPen::setEnabled(bool enabled) {
    TBAssert(view() != nullptr, "view is nil");
    // Disabling closes the open transaction while _enabled is still true, because
    // closeOpenTransaction sends nothing for a disabled pen.
    if (enabled == _enabled) return;
    if (!enabled) closeOpenTransaction();
    _enabled = enabled;
    if (enabled) {
        addRejectGestureRecognizer_();
    } else {
        removeRejectGestureRecognizer_();
        // The run time is idled and dropped, so a later connection builds a new one.
        if (_touchRunTime) {
            _touchRunTime->setIdle(true);
            _touchRunTime.reset();
        }
    }
}

void TBPen::setConnectionState(uint64_t state) {
    TB_ASSERT_MAIN_THREAD();
    if (state == _connectionState) return;
    // Leaving the connected state, whatever the new state, brings rejection back; every other
    // change below only stores the state and notifies.
    if (_connectionState == TBPenConnectionStateConnected) {
        // A stroke the stylus was drawing ends where it was: the next one must not join it.
        closeOpenTransaction();
        // Touches are rejected again until the pen is back; the run time stays.
        addRejectGestureRecognizer_();
        _connectionState = state;
        didChangeValueForKey("connectionState");
        return;
    }
    _connectionState = state;
    // Connecting sets what the pen learns on connection (a kit pen's name and buttons); its
    // observers hear of the connection only once that is in place.
    if (state == TBPenConnectionStateConnected) didConnect();
    didChangeValueForKey("connectionState");
}

// Touches now go to the run time as sessions instead of being reported as rejected.
void TBPen::didConnect() {
    removeRejectGestureRecognizer_();
    setupTouchRunTime_();
}

void TBPen::setIdle(bool idle) {
    // Only the change into idle closes the transaction, and it does so before _idle is set, since
    // closeOpenTransaction sends nothing for an idle pen; the reject recogniser and the run time
    // then follow the new value.
    if (idle && !_idle) closeOpenTransaction();
    _idle = idle;
    updateRejectDriveThruState_();
    if (_touchRunTime) _touchRunTime->setIdle(idle);
}

void TBPen::setDisableTouchRejection(bool disable) {
    _disableTouchRejection = disable;
    updateRejectDriveThruState_();
}

void TBPen::setPressure(double pressure) {
    TBAssert(pf::isMainThread(), "expected on main thread");
    // A disabled pen reads 0 for both values; an enabled pen keeps one step of history, so setting
    // 0.3 and then 0.5 leaves previous 0.3 and pressure 0.5.
    if (_enabled) {
        _previousPressure = _pressure;
        _pressure = pressure;
    } else {
        _previousPressure = 0;
        _pressure = 0;
    }
}

void TBPen::setBatteryLevel(double level) {
    TB_ASSERT_MAIN_THREAD();
    // An unchanged level sends no notification; setName does the same, while setHandedness
    // notifies on every call.
    if (level == _batteryLevel) return;
    _batteryLevel = level;
    didChangeValueForKey("batteryLevel");
}

void TBPen::setName(const std::string& name) {
    if (name == _name) return;
    _name = name;
    didChangeValueForKey("name");
}

void TBPen::setDebugTouches(bool debug) {
    _debugTouches = debug;
    // Passed to a run time that already exists; setupTouchRunTime_ applies it to one made later.
    if (_touchRunTime) _touchRunTime->setDebugTouches(debug);
}

void TBPen::setHandedness(uint64_t handedness) {
    _handedness = handedness;
    didChangeValueForKey("handedness");
}

std::shared_ptr<pf::ViewController> TBPen::pairingViewControllerWithStyle(uint64_t style) {
    const auto& maker = pairingMaker();
    // Null when no maker is installed.
    return maker ? maker(*this, style) : nullptr;
}

void TBPen::closeOpenTransaction() {
    // The button is handled first and whatever the pen's state, so a held button is released even
    // for an idle or disabled pen.
    endHeldButton_();
    if (!_lastEvent || !_enabled || _idle) return;
    const uint64_t type = _lastEvent->type();
    // Only a last event of the down or dragged type leaves a stroke or gesture open to end.
    if (type != TBTouchEventDownType && type != TBTouchEventDraggedType) return;
    // The end goes at the last relayed location; a pen or eraser end copies pressure, raw pressure
    // and tilt when the last event was a pen event, and every end keeps the source pen type.
    const TBPoint at = _lastEvent->location();
    switch (_lastRelayed) {
        case Relayed::Pen:
        case Relayed::Eraser: {
            auto up = TBPenEvent::upEventAtLocation(at);
            if (auto last = std::dynamic_pointer_cast<TBPenEvent>(_lastEvent)) {
                up->setPressure(last->pressure());
                up->setRawPressure(last->rawPressure());
                up->setTilt(last->tilt());
            }
            up->setSourceTouches(_lastEvent->sourceTouches());
            up->setSourcePenType(_lastEvent->sourcePenType());
            // The end goes through the ordinary relays, so the delegate sees a normal end, and
            // that end is remembered as the last event.
            if (_lastRelayed == Relayed::Pen) {
                penUp_(up);
            } else {
                eraserUp_(up);
            }
            break;
        }
        case Relayed::Pan: {
            auto end = TBPanEvent::upEventAtLocation(at);
            end->setSourcePenType(_lastEvent->sourcePenType());
            panEnded_(end);
            break;
        }
        case Relayed::Pinch: {
            auto end = TBPinchEvent::endPinch();
            end->setSourcePenType(_lastEvent->sourcePenType());
            pinchEnded_(end);
            break;
        }
        // Nothing has been relayed yet, so there is nothing to end.
        case Relayed::None: break;
    }
}

// ---- Touch machinery ----

void TBPen::addRejectGestureRecognizer_() {
    auto view = this->view();
    // Any earlier recogniser comes off the view first, so adding again never leaves two on it.
    if (_rejectDriveThru && view) view->removeGestureRecognizer(_rejectDriveThru.get());
    if (!_enabled) return;
    auto reject = std::make_shared<TBDriveThru>();
    // The pen becomes the recogniser's delegate through shared_from_this, so it must be owned by a
    // shared_ptr, as create() makes it.
    reject->setDriveThruDelegate(std::static_pointer_cast<TBDriveThruDelegate>(shared_from_this()));
    _rejectDriveThru = reject;
    // The recogniser's enabled state is set before it joins the view.
    updateRejectDriveThruState_();
    if (view) view->addGestureRecognizer(reject);
}

void TBPen::removeRejectGestureRecognizer_() {
    if (!_rejectDriveThru) return;
    if (auto view = this->view()) view->removeGestureRecognizer(_rejectDriveThru.get());
    _rejectDriveThru.reset();
}

void TBPen::updateRejectDriveThruState_() {
    // Rejection runs only while the pen is not idle and touch rejection is not disabled.
    if (_rejectDriveThru) _rejectDriveThru->setEnabled(!_idle && !_disableTouchRejection);
}

void TBPen::setupTouchRunTime_() {
    // Made once and reused across reconnections; the environment, the debug flag and the idle
    // state are applied again on every connection, and a disabled pen's run time starts idle.
    if (!_touchRunTime) {
        _touchRunTime = TBTouchRunTime::initWithView(view());
        _touchRunTime->setDelegate(std::static_pointer_cast<TBTouchRunTimeDelegate>(shared_from_this()));
    }
    _touchRunTime->enviroment()->setMaxMass(kTouchMaxMass);
    _touchRunTime->enviroment()->setMergeForce(kTouchMergeForce);
    _touchRunTime->setDebugTouches(_debugTouches);
    _touchRunTime->setIdle(!_enabled ? true : _idle);
}

// ---- Observation ----

pf::Value TBPen::valueForKey(std::string_view key) const {
    // Unsigned counts are wrapped as unsigned long long; an unknown key gives an empty value.
    if (key == "connectionState") return pf::Value(static_cast<unsigned long long>(_connectionState));
    if (key == "batteryLevel") return pf::Value(_batteryLevel);
    if (key == "name") return pf::Value(_name);
    if (key == "handedness") return pf::Value(static_cast<unsigned long long>(_handedness));
    return {};
}

bool TBPen::setValueForKey(std::string_view key, const pf::Value& value) {
    // Only handedness can be written, and only from a number; it goes through setHandedness, so
    // observers hear of it. Any other key or value returns false.
    if (key == "handedness" && value.isNumber()) {
        setHandedness(value.asUInteger());
        return true;
    }
    return false;
}

// ---- Reject recogniser ----

void TBPen::driveThruTouchesBeganWithEvent(TBDriveThru&, const pf::TouchSet& touches, const pf::Event*) {
    rejectedTouchesBegan_(touches);
}

void TBPen::driveThruTouchesMovedWithEvent(TBDriveThru&, const pf::TouchSet& touches, const pf::Event*) {
    rejectedTouchesMoved_(touches);
}

// A cancelled touch is reported as ended, so the delegate sees only three phases.
void TBPen::driveThruTouchesCancelledWithEvent(TBDriveThru&, const pf::TouchSet& touches, const pf::Event*) {
    rejectedTouchesEnded_(touches);
}

void TBPen::driveThruTouchesEndedWithEvent(TBDriveThru&, const pf::TouchSet& touches, const pf::Event*) {
    rejectedTouchesEnded_(touches);
}

// ---- Relays ----

void TBPen::stampSourcePenType_(TBTouchEvent& event) const {
    // A source type of 0 or below counts as unset and takes the pen's own type; a type set by the
    // event's source is kept.
    if (event.sourcePenType() <= 0) event.setSourcePenType(_type);
}

// Records what closeOpenTransaction needs: the event to end from and which kind of end to send.
void TBPen::remember_(std::shared_ptr<TBTouchEvent> event, Relayed kind) {
    _lastEvent = std::move(event);
    _lastRelayed = kind;
}

void TBPen::penDown_(const TBPenEventPtr& down, const TBPenEvents& dragged) {
    TB_ASSERT_MAIN_THREAD();
    // The checks only log, so the state test below is what actually stops the event; the down
    // relay skips the not-idle assertion.
    if (!TBAssert(down != nullptr, "TBPenEvent expected")) return;
    if (_idle || !_enabled) return;
    if (down->tapCount() == 0) {
        // A first down is a first tap. Timestamps count from the input time base, so a pen used
        // within 0.4 s of it, or under a clock whose reading is below it, would otherwise compare
        // with a time of 0 that nothing happened at.
        if (!_lastEvent || down->timestamp() - _lastEvent->timestamp() >= kDoubleTapInterval) {
            down->setTapCount(1);
        } else if (TBPointDistance(down->location(), _lastEvent->location()) < kDoubleTapDistance) {
            down->setTapCount(2);
        }
    }
    stampSourcePenType_(*down);
    // The delegate gets the down together with the drags already gathered; only the down is
    // remembered.
    if (auto d = delegate()) d->penDownDragged(*this, down, dragged);
    remember_(down, Relayed::Pen);
}

void TBPen::penDragged_(const TBPenEvents& events) {
    TB_ASSERT_MAIN_THREAD();
    TB_ASSERT_NOT_IDLE();
    if (_idle || !_enabled) return;
    for (const auto& event : events) {
        // One null event stops the whole batch before anything is sent.
        if (!TBAssert(event != nullptr, "TBPenEvent expected")) return;
    }
    // Stamps only the leading events that have no source type and stops at the first event that
    // has one.
    for (const auto& event : events) {
        if (event->sourcePenType() > 0) break;
        stampSourcePenType_(*event);
    }
    if (auto d = delegate()) d->penDragged(*this, events);
    // The batch's last event is what a later close ends from; an empty batch still reaches the
    // delegate but leaves the remembered event as it was.
    if (!events.empty()) remember_(events.back(), Relayed::Pen);
}

void TBPen::penUp_(const TBPenEventPtr& event) {
    TB_ASSERT_MAIN_THREAD();
    TB_ASSERT_NOT_IDLE();
    if (!TBAssert(event != nullptr, "TBPenEvent expected")) return;
    if (_idle || !_enabled) return;
    // An up with no tap count gets 1, or 2 when it directly follows a down counted as a second
    // tap.
    if (event->tapCount() == 0) {
        event->setTapCount(1);
        if (_lastEvent && _lastEvent->type() == TBTouchEventDownType && _lastEvent->tapCount() == 2) event->setTapCount(2);
    }
    stampSourcePenType_(*event);
    if (auto d = delegate()) d->penUp(*this, event);
    remember_(event, Relayed::Pen);
}

void TBPen::eraserDown_(const TBPenEventPtr& event) {
    TB_ASSERT_MAIN_THREAD();
    TB_ASSERT_NOT_IDLE();
    if (!TBAssert(event != nullptr, "TBPenEvent expected")) return;
    if (_idle || !_enabled) return;
    stampSourcePenType_(*event);
    if (auto d = delegate()) d->eraserDown(*this, event);
    remember_(event, Relayed::Eraser);
}

void TBPen::eraserDragged_(const TBPenEventPtr& event) {
    TB_ASSERT_MAIN_THREAD();
    TB_ASSERT_NOT_IDLE();
    if (!TBAssert(event != nullptr, "TBPenEvent expected")) return;
    if (_idle || !_enabled) return;
    stampSourcePenType_(*event);
    if (auto d = delegate()) d->eraserDragged(*this, event);
    remember_(event, Relayed::Eraser);
}

void TBPen::eraserUp_(const TBPenEventPtr& event) {
    TB_ASSERT_MAIN_THREAD();
    TB_ASSERT_NOT_IDLE();
    if (!TBAssert(event != nullptr, "TBPenEvent expected")) return;
    if (_idle || !_enabled) return;
    stampSourcePenType_(*event);
    if (auto d = delegate()) d->eraserUp(*this, event);
    remember_(event, Relayed::Eraser);
}

// Each gesture relay follows the eraser relays' steps: assert, gate on idle and enabled, stamp the
// source pen type, call the delegate, and remember the event as a pan or a pinch.
#define TB_GESTURE_RELAY(Name, EventType, Check, DelegateCall, Kind)          \
    void TBPen::Name(const std::shared_ptr<EventType>& event) {              \
        TB_ASSERT_MAIN_THREAD();                                              \
        TB_ASSERT_NOT_IDLE();                                                 \
        if (!TBAssert(event != nullptr, Check)) return;                       \
        if (_idle || !_enabled) return;                                       \
        stampSourcePenType_(*event);                                          \
        if (auto d = delegate()) d->DelegateCall(*this, event);               \
        remember_(event, Relayed::Kind);                                      \
    }

TB_GESTURE_RELAY(panBegin_, TBPanEvent, "TBPanEvent expected", panBegin, Pan)
TB_GESTURE_RELAY(panMoved_, TBPanEvent, "TBPanEvent expected", panMoved, Pan)
TB_GESTURE_RELAY(panEnded_, TBPanEvent, "TBPanEvent expected", panEnded, Pan)
TB_GESTURE_RELAY(pinchBegin_, TBPinchEvent, "TBPinchEvent expected", pinchBegin, Pinch)
TB_GESTURE_RELAY(pinchMoved_, TBPinchEvent, "TBPinchEvent expected", pinchMoved, Pinch)
TB_GESTURE_RELAY(pinchEnded_, TBPinchEvent, "TBPinchEvent expected", pinchEnded, Pinch)

#undef TB_GESTURE_RELAY

void TBPen::rejectedTouchesBegan_(const pf::TouchSet& touches) {
    TB_ASSERT_MAIN_THREAD();
    // Rejected touches are also dropped while touch rejection is disabled, and they are never
    // remembered, so closing a transaction never ends them.
    if (_idle || !_enabled || _disableTouchRejection) return;
    if (auto d = delegate()) d->rejectedTouchesBegan(*this, touches);
}

void TBPen::rejectedTouchesMoved_(const pf::TouchSet& touches) {
    TB_ASSERT_MAIN_THREAD();
    if (_idle || !_enabled || _disableTouchRejection) return;
    if (auto d = delegate()) d->rejectedTouchesMoved(*this, touches);
}

void TBPen::rejectedTouchesEnded_(const pf::TouchSet& touches) {
    TB_ASSERT_MAIN_THREAD();
    if (_idle || !_enabled || _disableTouchRejection) return;
    if (auto d = delegate()) d->rejectedTouchesEnded(*this, touches);
}

void TBPen::buttonDown_(uint64_t index) {
    TBAssert(pf::isMainThread(), "expected on main thread");
    // One button at a time: a second press while one is held is logged and dropped.
    if (_buttonIndexDown >= 0) {
        TBLogError(TB_FUNC, "looks like the button is in use already?");
        return;
    }
    // A new press clears the early-ended button, so that button's later release is checked like
    // any other.
    _endedButtonIndex = -1;
    _buttonIndexDown = static_cast<int64_t>(index);
    if (auto d = delegate()) d->buttonDown(*this, index);
}

void TBPen::buttonUp_(uint64_t index) {
    TBAssert(pf::isMainThread(), "expected on main thread");
    // Example: button 1 is held when the pen goes idle; endHeldButton_ sends buttonUp(1) and
    // records 1, and the hardware's own release of 1 then lands here and is dropped.
    if (_buttonIndexDown < 0 && _endedButtonIndex >= 0 && static_cast<uint64_t>(_endedButtonIndex) == index) {
        // The release of a button already ended for the delegate: nothing left to tell.
        _endedButtonIndex = -1;
        return;
    }
    if (_buttonIndexDown < 0 || static_cast<uint64_t>(_buttonIndexDown) != index) {
        TBLogError(TB_FUNC, "_buttonIndexDown doesnt match");
        return;
    }
    if (auto d = delegate()) d->buttonUp(*this, index);
    // Cleared after the delegate call, so during buttonUp the button still reads as down.
    _buttonIndexDown = -1;
}

void TBPen::endHeldButton_() {
    if (_buttonIndexDown < 0) return;
    // The index is copied first because buttonUp_ resets _buttonIndexDown to -1.
    const int64_t index = _buttonIndexDown;
    buttonUp_(static_cast<uint64_t>(index));
    _endedButtonIndex = index;
}
