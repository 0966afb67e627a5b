/*
 * Runs the master pen, which owns one pen per type and relays their strokes, eraser, buttons,
 * gestures and rejected touches to its own delegate. setEnabled builds the pens from _penMakers in
 * penTypeOrder and enables the finger pen. setPreferredPenClass then enables only the pen of the
 * chosen class, and setInputSource decides which pens go idle and which one is active. Only one
 * pen at a time owns a stroke: _transactionPen is set on a down and cleared on an up, on
 * closeOpenTransaction, or when the preferred class changes. Where Apple Pencil is supported, a
 * guard recogniser catches stylus touches while another pen is selected, switches to the pencil
 * and forwards those touches to it.
 */
#include "Pen/Master/TBMasterPen.h"

#include <cstdio>

#include "CorvaKit/Utils/TBLog.h"
#include "Pen/Apple/TBApplePencil.h"
#include "Pen/Finger/TBFingerPen.h"
#include "Platform/UI/Touch.h"
#include "Platform/UI/View.h"

namespace {

// The pencil type and its raw variant count alike, both for the support check and for the guard.
bool isApplePencilType(int64_t type) { return type == TBPenTypeApplePencil || type == TBPenTypeApplePencilRaw; }

}  // namespace

// ---- Pen types and classes ----

const std::vector<int64_t>& TBMasterPen::penTypeOrder() {
    // Finger comes first: setEnabled makes the pens in this order, and _pens keeps it with the
    // finger pen at the front.
    static const std::vector<int64_t> order = {TBPenTypeFinger, TBPenTypeApplePencil, TBPenTypeApplePencilRaw,
                                               TBPenTypeAdonit, TBPenTypeFiftyThree,  TBPenTypeJaJa,
                                               TBPenTypePogo,   TBPenTypeWacom};
    return order;
}

std::string TBMasterPen::penClassNameForType(int64_t type) {
    switch (type) {
        case TBPenTypeAdonit: return "TBAdonitPen";
        case TBPenTypeWacom: return "TBWacomPen";
        case TBPenTypeJaJa: return "TBJaJaPen";
        case TBPenTypeFiftyThree: return "TBFiftyThreePen";
        case TBPenTypePogo: return "TBPogoPen";
        case TBPenTypeApplePencil: return "TBCorvaPencil";
        case TBPenTypeApplePencilRaw: return "TBApplePencil";
        // Any other type, TBPenTypeFinger included, maps to the finger pen class.
        default: return "TBFingerPen";
    }
}

bool TBMasterPen::applePencilSupported() { return TBApplePencil::supportedDevice(); }

void TBMasterPen::init() {
    TBPen::init();
    // The makers are only read in setEnabled, so pens are made at enabling, not at init.
    _penMakers = defaultPenMakers();
    // The finger pen's own delay until the preference arrives through its binding.
    _fingerPenDownDelayTimeInterval = TBFingerPenDriver::kDefaultPenDownDelay;
}

// Gives the member slot of each non-finger pen. The finger pen is held as a TBFingerPen, so it has
// no slot here and gets nullptr, as unknown types do.
std::shared_ptr<TBPen>* TBMasterPen::penField_(int64_t type) {
    switch (type) {
        case TBPenTypeApplePencil: return &_corvaPencil;
        case TBPenTypeApplePencilRaw: return &_applePencil;
        case TBPenTypeAdonit: return &_adonitPen;
        case TBPenTypeFiftyThree: return &_fiftyThreePen;
        case TBPenTypeJaJa: return &_jajaPen;
        case TBPenTypePogo: return &_pogoPen;
        case TBPenTypeWacom: return &_wacomPen;
        default: return nullptr;
    }
}

std::string TBMasterPen::penDescription_(const TBPen& pen) const {
    char text[96];
    // snprintf cuts the text at 95 characters plus the terminator, so a long class name is
    // truncated rather than overrunning the buffer.
    std::snprintf(text, sizeof text, "<%s: %p>", pen.className(), static_cast<const void*>(&pen));
    return text;
}

// ---- Life cycle ----

void TBMasterPen::setEnabled(bool enabled) {
    // Only a first enabling is handled; a call to disable, or a second enable, asserts and returns
    // without change.
    if (!TBAssert(enabled, "can only be enabled")) return;
    if (!TBAssert(!isEnabled(), "already enabled")) return;
    // The flag only: the master pen watches no touches of its own, so it keeps no reject recogniser.
    TBPen::setEnabled(true);
    removeRejectGestureRecognizer_();

    for (int64_t type : penTypeOrder()) {
        auto maker = _penMakers.find(type);
        // A missing or empty maker leaves that pen null.
        std::shared_ptr<TBPen> pen = maker != _penMakers.end() && maker->second ? maker->second() : nullptr;
        if (type == TBPenTypeFinger) {
            _fingerPen = std::dynamic_pointer_cast<TBFingerPen>(pen);
            // A maker that returns a pen of another class leaves _fingerPen null, because the cast
            // fails, and the assert fires.
            TBAssert(!pen || _fingerPen, "the finger pen must be a TBFingerPen");
        } else if (auto* field = penField_(type)) {
            *field = pen;
        }
    }
    // The list is rebuilt as the finger pen, then the other types in penTypeOrder, skipping pens
    // that were not made. The finger entry of penTypeOrder has no field, so it is not added twice.
    _pens.clear();
    if (_fingerPen) _pens.push_back(_fingerPen);
    for (int64_t type : penTypeOrder()) {
        if (auto* field = penField_(type); field && *field) _pens.push_back(*field);
    }

    // Each pen gets the master as its delegate, along with the master's view, handedness and debug
    // setting. The cast needs the master to be owned by a shared_ptr.
    auto self = std::static_pointer_cast<TBMasterPen>(shared_from_this());
    for (const auto& pen : _pens) {
        pen->setDelegate(std::static_pointer_cast<TBPenDelegate>(self));
        pen->setView(view());
        pen->setHandedness(handedness());
        pen->setDebugTouches(debugTouches());
    }
    // Only the finger pen is enabled here; the preferred pen is enabled by setPreferredPenClass.
    if (_fingerPen) _fingerPen->setEnabled(true);
    initApplePencilGuardEnabled_();
    // With no class chosen yet, the finger pen is preferred. The call ends in setInputSource,
    // which idles or wakes the pens.
    setPreferredPenClass(_preferredPenClass.empty() ? std::string("TBFingerPen") : _preferredPenClass);
    updateFingerPenDownDelayTimeInterval_();
}

void TBMasterPen::closeOpenTransaction() {
    // Each pen ends its own stroke or gesture while the master pen still relays, so the ends reach
    // the delegate; then nobody owns a stroke.
    auto pens = _pens;
    // The loop walks a copy, so it is unaffected if a pen's callbacks alter _pens.
    for (const auto& pen : pens) pen->closeOpenTransaction();
    // Cleared only after the loop, so each owning pen's up still passes isTransactionPen_ and
    // reaches the delegate.
    _transactionPen.reset();
    // A button that did not come through a pen still held: released all the same.
    endHeldButton_();
}

void TBMasterPen::setIdle(bool idle) {
    TBPen::setIdle(idle);  // going idle: closeOpenTransaction first, then the flag
    if (!idle) {
        // Waking does not wake every pen: setInputSource wakes only the pens the current source
        // lets draw.
        setInputSource(_inputSource);
    } else {
        // Going idle idles every pen, the finger pen included.
        for (const auto& pen : _pens) pen->setIdle(true);
    }
}

void TBMasterPen::setHandedness(uint64_t handedness) {
    TBPen::setHandedness(handedness);
    for (const auto& pen : _pens) pen->setHandedness(handedness);
}

void TBMasterPen::setDebugTouches(bool debug) {
    TBPen::setDebugTouches(debug);
    for (const auto& pen : _pens) pen->setDebugTouches(debug);
}

// ---- Input source ----

void TBMasterPen::setInputSource(uint64_t source) {
    _inputSource = source;
    std::shared_ptr<TBPen> preferred = preferredPen();
    std::shared_ptr<TBPen> active;
    // Nothing idles by default, and touch rejection stays on. Finger idles the preferred pen,
    // Stylus idles the finger pen, and StylusAndFinger keeps both awake with rejection off.
    bool fingerIdle = false, preferredIdle = false, rejectionOff = false;
    bool known = true;
    switch (source) {
        case TBInputSourceFinger:
            preferredIdle = true;
            active = _fingerPen;
            break;
        case TBInputSourceStylus:
            fingerIdle = true;
            active = preferred;
            break;
        case TBInputSourceStylusAndFinger:
            rejectionOff = true;
            active = preferred;
            break;
        default:
            TBAssert(false, "we should never get here");
            // An unknown source changes no pen, but it is still stored, leaves no active pen and
            // is announced.
            known = false;
            break;
    }
    if (known) {
        // With the finger pen preferred it is the only pen, and draws in every source.
        std::shared_ptr<TBPen> finger = _fingerPen;
        if (preferred == finger) fingerIdle = preferredIdle = false;
        // Pens that go idle first, then the ones that draw; a pen that draws already is left
        // alone (waking resets a pen's stroke state), so the source or the pen in effect, applied
        // again, does not cut the stroke under way. Each pen gets its final state only: the finger
        // pen, also preferred, is never idled on the way.
        for (bool idling : {true, false}) {
            // Example: with source Stylus and a stylus pen preferred, the idling pass idles the
            // finger pen, and the waking pass wakes the stylus pen only if it was idle.
            if (finger && fingerIdle == idling && (idling || finger->isIdle())) finger->setIdle(idling);
            if (preferred && preferred != finger && preferredIdle == idling && (idling || preferred->isIdle()))
                preferred->setIdle(idling);
        }
        // Only the preferred pen's rejection is set; with the finger pen preferred, that is the
        // finger pen.
        if (preferred) preferred->setDisableTouchRejection(rejectionOff);
    }
    // activePen is announced only when it really changes, inputSource on every call.
    if (active != _activePen) {
        _activePen = active;
        didChangeValueForKey("activePen");
    }
    didChangeValueForKey("inputSource");
    updateFingerPenDownDelayTimeInterval_();
    enableApplePencilGuardIfNeeded_();
}

void TBMasterPen::setFingerPenDownDelayTimeInterval(double seconds) {
    _fingerPenDownDelayTimeInterval = seconds;
    didChangeValueForKey("fingerPenDownDelayTimeInterval");
    updateFingerPenDownDelayTimeInterval_();
}

void TBMasterPen::updateFingerPenDownDelayTimeInterval_() {
    if (!_fingerPen) return;
    // In StylusAndFinger the fixed delay replaces the stored preference; the preference is kept
    // for the other sources.
    _fingerPen->setFingerPenDownDelayTimeInterval(_inputSource == TBInputSourceStylusAndFinger
                                                      ? kStylusAndFingerPenDownDelay
                                                      : _fingerPenDownDelayTimeInterval);
}

// ---- Preferred pen ----

void TBMasterPen::setPreferredPenType(int64_t type) {
    // Without Apple Pencil support, a pencil type becomes finger and is stored as finger, so
    // observers see the fallback.
    if (isApplePencilType(type) && !applePencilSupported()) type = TBPenTypeFinger;
    setPreferredPenType_(type);
}

void TBMasterPen::setPreferredPenType_(int64_t type) {
    _preferredPenType = type;
    didChangeValueForKey("preferredPenType");
    setPreferredPenClass(penClassNameForType(type));
    // Rechecked after every type change, since the guard's state depends on the preferred type.
    enableApplePencilGuardIfNeeded_();
}

void TBMasterPen::setPreferredPenClass(const std::string& className) {
    // A new preferred pen: the pen that owns a stroke ends it before it loses it, so the desktop
    // gets its up. The pen already in effect, given again (a binding re-sending its value), leaves
    // a stroke under way alone.
    if (className != _preferredPenClass) {
        // The owner ends its stroke before its class is replaced, while it is still enabled, so
        // its up reaches the delegate through penUp.
        if (auto owner = _transactionPen.lock()) owner->closeOpenTransaction();
        _transactionPen.reset();
    }
    _preferredPenClass = className;
    // Before enabling, only the class is stored; setEnabled applies it later.
    if (!isEnabled()) return;

    TBAssert(_fingerPen != nullptr, "_fingerPen is nil");
    TBAssert(_corvaPencil != nullptr, "_corvaPencil is nil");
    TBAssert(_applePencil != nullptr, "_applePen is nil");
    TBAssert(_adonitPen != nullptr, "_adonitPen is nil");
    TBAssert(_fiftyThreePen != nullptr, "_fiftyThreePen is nil");
    TBAssert(_jajaPen != nullptr, "_jajaPen is nil");
    TBAssert(_pogoPen != nullptr, "_pogoPen is nil");
    TBAssert(_wacomPen != nullptr, "_wacomPen is nil");
    long count = 0;
    // The finger pen stays enabled whatever is preferred. Exactly one other pen should match the
    // class; with the finger pen preferred none does, which the count check allows.
    for (const auto& pen : _pens) {
        if (pen == _fingerPen) continue;
        // Only a change: enabling a pen again resets the stroke it is drawing.
        const bool enable = className == pen->className();
        if (pen->isEnabled() != enable) pen->setEnabled(enable);
        if (pen->isEnabled()) count++;
    }
    if (count != 1 && className != "TBFingerPen") {
        TBAssert(false, "Error selecting preferedPen (count:%ld)", count);
    }
    observePreferredPen_();
    didChangeValueForKey("preferredPen");
    // Re-applies the source so the new preferred pen is woken or idled and becomes the active pen.
    setInputSource(_inputSource);
}

std::shared_ptr<TBPen> TBMasterPen::preferredPen() const {
    for (const auto& pen : _pens) {
        // Matching is by class name, so a name no pen carries yields the finger pen.
        if (pen != _fingerPen && _preferredPenClass == pen->className()) return pen;
    }
    return _fingerPen;
}

std::shared_ptr<TBPen> TBMasterPen::penForType(int64_t type) const {
    std::shared_ptr<TBPen> pen;
    switch (type) {
        case TBPenTypeFinger: pen = _fingerPen; break;
        case TBPenTypeAdonit: pen = _adonitPen; break;
        case TBPenTypeWacom: pen = _wacomPen; break;
        case TBPenTypeJaJa: pen = _jajaPen; break;
        case TBPenTypeFiftyThree: pen = _fiftyThreePen; break;
        case TBPenTypePogo: pen = _pogoPen; break;
        case TBPenTypeApplePencil: pen = _corvaPencil; break;
        case TBPenTypeApplePencilRaw: pen = _applePencil; break;
        default: break;
    }
    // An unknown type asserts and returns null.
    if (!pen) TBAssert(false, "no pen found for %d", static_cast<int>(type));
    // A made pen whose type() differs from its slot asserts here; a null pen compares as 0.
    TBAssert((pen ? pen->type() : 0) == type, "pen type doesnt match");
    return pen;
}

void TBMasterPen::observePreferredPen_() {
    std::shared_ptr<TBPen> preferred = preferredPen();
    // The same pen, or null both times, keeps its current observers.
    if (auto old = _observedPen.lock(); old == preferred) return;
    if (auto old = _observedPen.lock()) {
        for (auto token : _observedTokens) old->removeObserver(token);
    }
    _observedTokens.clear();
    _observedPen = preferred;
    if (!preferred) return;
    // The closure captures the master weakly, so the observers held by the pen do not keep the
    // master alive. Each change is re-announced under a key such as preferredPen.name.
    std::weak_ptr<TBPen> weakSelf = weak_from_this();
    for (const char* key : {"name", "batteryLevel", "connectionState"}) {
        _observedTokens.push_back(preferred->addObserver(key, [weakSelf](std::string_view changed, const pf::Value&) {
            auto self = std::static_pointer_cast<TBMasterPen>(weakSelf.lock());
            if (self) self->didChangeValueForKey("preferredPen." + std::string(changed));
        }));
    }
}

// ---- Observation ----

pf::Value TBMasterPen::valueForKey(std::string_view key) const {
    if (key == "inputSource") return pf::Value(static_cast<unsigned long long>(_inputSource));
    if (key == "preferredPenType") return pf::Value(static_cast<long long>(_preferredPenType));
    if (key == "fingerPenDownDelayTimeInterval") return pf::Value(_fingerPenDownDelayTimeInterval);
    // Pens are told apart by their type code.
    if (key == "activePen") return _activePen ? pf::Value(static_cast<long long>(_activePen->type())) : pf::Value();
    auto preferred = preferredPen();
    if (key == "preferredPen") return preferred ? pf::Value(static_cast<long long>(preferred->type())) : pf::Value();
    // "preferredPen." is 13 characters, so e.g. preferredPen.batteryLevel asks the preferred pen
    // for batteryLevel.
    if (key.substr(0, 13) == "preferredPen.") return preferred ? preferred->valueForKey(key.substr(13)) : pf::Value();
    return TBPen::valueForKey(key);
}

bool TBMasterPen::setValueForKey(std::string_view key, const pf::Value& value) {
    // Only numeric values are taken here; other keys, or non-numbers for these keys, go to TBPen.
    if (key == "inputSource" && value.isNumber()) {
        setInputSource(value.asUInteger());
        return true;
    }
    if (key == "preferredPenType" && value.isNumber()) {
        setPreferredPenType(value.asInteger());
        return true;
    }
    if (key == "fingerPenDownDelayTimeInterval" && value.isNumber()) {
        setFingerPenDownDelayTimeInterval(value.asReal());
        return true;
    }
    return TBPen::setValueForKey(key, value);
}

// ---- Forwarding of the pens' events ----

bool TBMasterPen::mayRelay_(bool condition) const {
    // An idle master refuses every event and logs an error, even from the pen that owns the
    // stroke.
    if (!condition) return false;
    if (isIdle()) {
        TBLogError(TB_FUNC, "on idle!");
        return false;
    }
    return true;
}

bool TBMasterPen::isTransactionPen_(const TBPen& pen) const {
    auto owner = _transactionPen.lock();
    return owner && owner.get() == &pen;
}

bool TBMasterPen::isFingerPen_(const TBPen& pen) const { return _fingerPen && _fingerPen.get() == &pen; }

void TBMasterPen::penDownDragged(TBPen& pen, const TBPenEventPtr& down, const TBPenEvents& dragged) {
    // A down starts a stroke only when no pen owns one, and then records the caller as owner. A
    // second pen's down during a stroke is dropped.
    if (!mayRelay_(_transactionPen.expired())) return;
    penDown_(down, dragged);
    // Held weakly: if the owning pen is destroyed, the slot frees itself through expired().
    _transactionPen = pen.weak_from_this();
}

void TBMasterPen::penDragged(TBPen& pen, const TBPenEvents& events) {
    // Drags from any pen but the owner are dropped.
    if (mayRelay_(isTransactionPen_(pen))) penDragged_(events);
}

void TBMasterPen::penUp(TBPen& pen, const TBPenEventPtr& event) {
    if (!mayRelay_(isTransactionPen_(pen))) return;
    penUp_(event);
    // Releases ownership, so the next down from any pen is taken.
    _transactionPen.reset();
}

void TBMasterPen::eraserDown(TBPen& pen, const TBPenEventPtr& event) {
    // Eraser and pen share the one owner slot, so a stroke blocks an eraser down and the other way
    // round.
    if (!mayRelay_(_transactionPen.expired())) return;
    eraserDown_(event);
    _transactionPen = pen.weak_from_this();
}

void TBMasterPen::eraserDragged(TBPen& pen, const TBPenEventPtr& event) {
    if (mayRelay_(isTransactionPen_(pen))) eraserDragged_(event);
}

void TBMasterPen::eraserUp(TBPen& pen, const TBPenEventPtr& event) {
    if (!mayRelay_(isTransactionPen_(pen))) return;
    eraserUp_(event);
    _transactionPen.reset();
}

void TBMasterPen::buttonDown(TBPen& pen, uint64_t index) {
    // Buttons are not tied to a stroke owner: any pen's button is relayed unless the master is
    // idle.
    if (!mayRelay_(true)) return;
    buttonDown_(index);
    TBLogAlways("pen: %s button %d down", penDescription_(pen).c_str(), static_cast<int>(index));
}

void TBMasterPen::buttonUp(TBPen& pen, uint64_t index) {
    if (!mayRelay_(true)) return;
    buttonUp_(index);
    TBLogAlways("pen: %s button %d up", penDescription_(pen).c_str(), static_cast<int>(index));
}

// Two-finger gestures come from the finger pen alone while finger and stylus both draw.
#define TB_MASTER_GESTURE(Name, EventType, Relay)                                                  \
    void TBMasterPen::Name(TBPen& pen, const std::shared_ptr<EventType>& event) {                  \
        if (mayRelay_(_inputSource != TBInputSourceStylusAndFinger || isFingerPen_(pen))) Relay(event); \
    }

// In the other sources, gestures from any pen pass.
TB_MASTER_GESTURE(panBegin, TBPanEvent, panBegin_)
TB_MASTER_GESTURE(panMoved, TBPanEvent, panMoved_)
TB_MASTER_GESTURE(panEnded, TBPanEvent, panEnded_)
TB_MASTER_GESTURE(pinchBegin, TBPinchEvent, pinchBegin_)
TB_MASTER_GESTURE(pinchMoved, TBPinchEvent, pinchMoved_)
TB_MASTER_GESTURE(pinchEnded, TBPinchEvent, pinchEnded_)

#undef TB_MASTER_GESTURE

void TBMasterPen::rejectedTouchesBegan(TBPen&, const pf::TouchSet& touches) {
    // Rejected touches are relayed from any pen, with no owner check.
    if (mayRelay_(true)) rejectedTouchesBegan_(touches);
}

void TBMasterPen::rejectedTouchesMoved(TBPen&, const pf::TouchSet& touches) {
    if (mayRelay_(true)) rejectedTouchesMoved_(touches);
}

void TBMasterPen::rejectedTouchesEnded(TBPen&, const pf::TouchSet& touches) {
    if (mayRelay_(true)) rejectedTouchesEnded_(touches);
}

// ---- Apple Pencil guard ----

void TBMasterPen::initApplePencilGuardEnabled_() {
    // Made only once, and disabled at first; enableApplePencilGuardIfNeeded_ turns it on later. It
    // is added to the view only if a view is set at enabling.
    if (!applePencilSupported() || _applePencilGuard) return;
    auto guard = std::make_shared<TBDriveThru>();
    guard->setDriveThruDelegate(std::static_pointer_cast<TBDriveThruDelegate>(shared_from_this()));
    guard->setEnabled(false);
    _applePencilGuard = guard;
    if (auto v = view()) v->addGestureRecognizer(guard);
}

void TBMasterPen::enableApplePencilGuardIfNeeded_() {
    // Left untouched during a guard transaction. Otherwise the guard is on unless the source is
    // Stylus with a pencil type preferred, e.g. Finger source with the pencil preferred keeps it
    // on.
    if (_applePencilGuardTransaction || !_applePencilGuard) return;
    const bool applePencilSelected = _inputSource == TBInputSourceStylus && isApplePencilType(_preferredPenType);
    _applePencilGuard->setEnabled(!applePencilSelected);
}

bool TBMasterPen::anyStylusTouch_(const pf::TouchSet& touches) {
    for (const auto& touch : touches) {
        if (touch && touch->type() == pf::Touch::Type::Stylus) return true;
    }
    return false;
}

void TBMasterPen::forwardToCorvaPencil_(GuardPhase phase, const pf::TouchSet& touches, const pf::Event* event) {
    TBLog(TB_FUNC, "Fowarding to CorvaPencil");
    // Touches go only to the pen in the _corvaPencil slot, and only if it is a TBApplePencil; the
    // first argument is passed as null.
    auto pencil = std::dynamic_pointer_cast<TBApplePencil>(_corvaPencil);
    if (!pencil) return;
    switch (phase) {
        case GuardPhase::Began: pencil->touchRunTimeTouchesBeganWithEvent(nullptr, touches, event); break;
        case GuardPhase::Moved: pencil->touchRunTimeTouchesMovedWithEvent(nullptr, touches, event); break;
        case GuardPhase::Cancelled: pencil->touchRunTimeTouchesCancelledWithEvent(nullptr, touches, event); break;
        case GuardPhase::Ended: pencil->touchRunTimeTouchesEndedWithEvent(nullptr, touches, event); break;
    }
}

void TBMasterPen::driveThruTouchesBeganWithEvent(TBDriveThru& driveThru, const pf::TouchSet& touches,
                                                 const pf::Event* event) {
    // Recognisers other than the guard get TBPen's own handling.
    if (&driveThru != _applePencilGuard.get()) {
        TBPen::driveThruTouchesBeganWithEvent(driveThru, touches, event);
        return;
    }
    // Touches without a stylus start nothing. Only stylus touches are remembered, so the
    // transaction ends when the pencil lifts.
    if (!anyStylusTouch_(touches)) return;
    for (const auto& touch : touches) {
        if (touch && touch->type() == pf::Touch::Type::Stylus) _applePencilGuardTouches.insert(touch);
    }
    // Set first, so the calls below leave the guard's enabled state alone while its touches run.
    // Switching the preferred type also closes any stroke of the old preferred pen.
    _applePencilGuardTransaction = true;
    if (_fingerPen) _fingerPen->setEnabled(false);
    setPreferredPenType(TBPenTypeApplePencil);
    setInputSource(TBInputSourceStylus);
    forwardToCorvaPencil_(GuardPhase::Began, touches, event);
}

void TBMasterPen::driveThruTouchesMovedWithEvent(TBDriveThru& driveThru, const pf::TouchSet& touches,
                                                 const pf::Event* event) {
    if (&driveThru != _applePencilGuard.get()) {
        TBPen::driveThruTouchesMovedWithEvent(driveThru, touches, event);
        return;
    }
    // Moves are forwarded only within a guard transaction.
    if (_applePencilGuardTransaction) forwardToCorvaPencil_(GuardPhase::Moved, touches, event);
}

void TBMasterPen::driveThruTouchesCancelledWithEvent(TBDriveThru& driveThru, const pf::TouchSet& touches,
                                                     const pf::Event* event) {
    if (&driveThru != _applePencilGuard.get()) {
        TBPen::driveThruTouchesCancelledWithEvent(driveThru, touches, event);
        return;
    }
    if (!_applePencilGuardTransaction) return;
    forwardToCorvaPencil_(GuardPhase::Cancelled, touches, event);
    // The transaction ends once the last remembered stylus touch has gone.
    if (guardTouchesGone_(touches)) endApplePencilGuardTransaction_();
}

void TBMasterPen::driveThruTouchesEndedWithEvent(TBDriveThru& driveThru, const pf::TouchSet& touches,
                                                 const pf::Event* event) {
    if (&driveThru != _applePencilGuard.get()) {
        TBPen::driveThruTouchesEndedWithEvent(driveThru, touches, event);
        return;
    }
    if (!_applePencilGuardTransaction) return;
    forwardToCorvaPencil_(GuardPhase::Ended, touches, event);
    if (guardTouchesGone_(touches)) endApplePencilGuardTransaction_();
}

bool TBMasterPen::guardTouchesGone_(const pf::TouchSet& touches) {
    // Erasing touches that were never remembered has no effect.
    for (const auto& touch : touches) _applePencilGuardTouches.erase(touch);
    return _applePencilGuardTouches.empty();
}

void TBMasterPen::endApplePencilGuardTransaction_() {
    _applePencilGuardTransaction = false;
    _applePencilGuardTouches.clear();
    // The finger pen comes back on. The guard now goes off, since the source is Stylus with the
    // pencil preferred, which the assert checks; the control delegate is told last.
    if (_fingerPen) _fingerPen->setEnabled(true);
    enableApplePencilGuardIfNeeded_();
    if (_applePencilGuard) TBAssert(!_applePencilGuard->isEnabled(), "_applePencilGuard expected to be disabled");
    if (auto delegate = controlDelegate()) delegate->masterPenDidAutomaticallySelectApplePencil(*this, _corvaPencil);
}
