// The input manager's keys, buttons, canvas selection and usage reports.
#include <iterator>

#include "Analytics/TBAnalytics.h"
#include "CorvaKit/Utils/TBLog.h"
#include "Event/InputManager/TBEventInputManager.h"
#include "Event/Stream/TBEventStream.h"
#include "Platform/Foundation/RunLoop.h"
#include "Preferences/Model/TBKeyboardShortcut.h"
#include "StateSystem/TBRemoteState.h"
#include "StateSystem/TBStateService.h"

// ---- Keys ----

TBEventStruct TBEventInputManager::eventForModifierKey_(uint32_t flags, uint32_t state) {
    // A modifier event carries no key code. The modifier is known only by its bit in flags, and
    // state says whether it went down or up.
    return eventForKeyCode_(kTBEventKeyCodeNone, flags, state);
}

TBEventStruct TBEventInputManager::eventForKeyCode_(uint16_t keyCode, uint32_t flags, uint32_t state) {
    // Starts from a fresh stream record and fills type, modifiers, key code and state at their
    // fixed field offsets; callers pass flags 0 for plain keys such as space.
    TBEventStruct record = TBEventStream::event();
    record.setType(TBEventKey);
    record.setU32At(kTBEventKeyModifiers, flags);
    record.setU16At(kTBEventKeyCode, keyCode);
    record.setU32At(kTBEventKeyState, state);
    return record;
}

void TBEventInputManager::sendModifierKey_(uint32_t flags, uint32_t state) {
    TBEventStruct record = eventForModifierKey_(flags, state);
    send_(&record, 1);
}

// Each modifier method calls send_ first and only then updates the cached flag, so observers
// notified by the setter see the new value after the record has been handed to send_.
void TBEventInputManager::shiftKeyDown() {
    sendModifierKey_(TBModifierFlagShift, kTBEventKeyStateDown);
    setShiftKeyState(true);
}

void TBEventInputManager::shiftKeyUp() {
    sendModifierKey_(TBModifierFlagShift, kTBEventKeyStateUp);
    setShiftKeyState(false);
}

void TBEventInputManager::controlKeyDown() {
    sendModifierKey_(TBModifierFlagControl, kTBEventKeyStateDown);
    setControlKeyState(true);
}

void TBEventInputManager::controlKeyUp() {
    sendModifierKey_(TBModifierFlagControl, kTBEventKeyStateUp);
    setControlKeyState(false);
}

void TBEventInputManager::altKeyDown() {
    sendModifierKey_(TBModifierFlagOption, kTBEventKeyStateDown);
    setAltKeyState(true);
}

void TBEventInputManager::altKeyUp() {
    sendModifierKey_(TBModifierFlagOption, kTBEventKeyStateUp);
    setAltKeyState(false);
}

void TBEventInputManager::commandKeyDown() {
    sendModifierKey_(TBModifierFlagCommand, kTBEventKeyStateDown);
    setCommandKeyState(true);
}

void TBEventInputManager::commandKeyUp() {
    sendModifierKey_(TBModifierFlagCommand, kTBEventKeyStateUp);
    setCommandKeyState(false);
}

// Space is sent as a key code with no modifier flags and keeps no cached state, unlike the four
// modifiers.
void TBEventInputManager::spaceKeyDown() {
    TBEventStruct record = eventForKeyCode_(TBKeyCodeSpace, 0, kTBEventKeyStateDown);
    send_(&record, 1);
}

void TBEventInputManager::spaceKeyUp() {
    TBEventStruct record = eventForKeyCode_(TBKeyCodeSpace, 0, kTBEventKeyStateUp);
    send_(&record, 1);
}

void TBEventInputManager::setShiftKeyState(bool state) {
    // didChangeValueForKey names the property so that its observers re-read it; the other three
    // key setters and both shortcut setters follow the same pattern.
    _shiftKeyState = state;
    didChangeValueForKey("shiftKeyState");
}

void TBEventInputManager::setControlKeyState(bool state) {
    _controlKeyState = state;
    didChangeValueForKey("controlKeyState");
}

void TBEventInputManager::setAltKeyState(bool state) {
    _altKeyState = state;
    didChangeValueForKey("altKeyState");
}

void TBEventInputManager::setCommandKeyState(bool state) {
    _commandKeyState = state;
    didChangeValueForKey("commandKeyState");
}

// ---- Buttons ----

void TBEventInputManager::shortcutButton(uint64_t index) {
    // Only the low 8 bits of index survive the cast, so index 257 is sent as button 1.
    TBEventStruct record = TBEventStream::event();
    record.setType(TBEventButton);
    record.setU8At(kTBEventButtonIndex, static_cast<uint8_t>(index));
    send_(&record, 1);
}

void TBEventInputManager::setStylusButton0Shortcut(std::shared_ptr<TBKeyboardShortcut> shortcut) {
    _stylusButton0Shortcut = std::move(shortcut);
    didChangeValueForKey("stylusButton0Shortcut");
}

void TBEventInputManager::setStylusButton1Shortcut(std::shared_ptr<TBKeyboardShortcut> shortcut) {
    _stylusButton1Shortcut = std::move(shortcut);
    didChangeValueForKey("stylusButton1Shortcut");
}

// Only stylus buttons 0 and 1 have shortcuts. Any other index yields nullptr, and buttonDown and
// buttonUp then send nothing for it.
std::shared_ptr<TBKeyboardShortcut> TBEventInputManager::shortcutForButtonIndex_(uint64_t index) const {
    if (index == 0) return _stylusButton0Shortcut;
    if (index == 1) return _stylusButton1Shortcut;
    return nullptr;
}

void TBEventInputManager::buttonDown(TBPen&, uint64_t index) {
    auto shortcut = shortcutForButtonIndex_(index);
    // The press keeps its own copy of the shortcut, or nullptr when none is set, which also clears
    // a copy left by an earlier press; indexes past the held array are not recorded.
    if (index < std::size(_stylusButtonHeld))
        _stylusButtonHeld[index] = shortcut ? std::make_shared<const TBKeyboardShortcut>(*shortcut) : nullptr;
    // A shortcut with a real key sends nothing on press. A lone modifier whose key code is not one
    // of the four below sends nothing either.
    if (!shortcut || !shortcut->isOnlyModifierKey()) return;
    // A lone modifier is held while the button is; a real key goes once, on release.
    switch (shortcut->keyComboStruct().keyCode) {
        case TBKeyCodeCommand: commandKeyDown(); break;
        case TBKeyCodeShift: shiftKeyDown(); break;
        case TBKeyCodeOption: altKeyDown(); break;
        case TBKeyCodeControl: controlKeyDown(); break;
        default: break;
    }
}

void TBEventInputManager::buttonUp(TBPen&, uint64_t index) {
    std::shared_ptr<const TBKeyboardShortcut> shortcut = shortcutForButtonIndex_(index);
    // A copy recorded at press takes precedence over the current shortcut and is then cleared, so
    // a second release with no press in between falls back to the current shortcut.
    if (index < std::size(_stylusButtonHeld) && _stylusButtonHeld[index]) {
        // What the press did is undone, whatever the shortcut is now.
        shortcut = std::move(*_stylusButtonHeld[index]);
        _stylusButtonHeld[index].reset();
    }
    // With no shortcut at press and none now, nothing is sent.
    if (!shortcut) return;
    // Mirrors buttonDown: a lone modifier is released here, and no combo record goes out.
    if (shortcut->isOnlyModifierKey()) {
        switch (shortcut->keyComboStruct().keyCode) {
            case TBKeyCodeCommand: commandKeyUp(); break;
            case TBKeyCodeShift: shiftKeyUp(); break;
            case TBKeyCodeOption: altKeyUp(); break;
            case TBKeyCodeControl: controlKeyUp(); break;
            default: break;
        }
        return;
    }
    // Any other shortcut becomes one key-combo record whose kTBEventKeyComboSize bytes are copied
    // one by one from the combo, starting at field kTBEventKeyCombo.
    TBEventStruct record = TBEventStream::event();
    record.setType(TBEventKeyCombo);
    const auto combo = shortcut->keyComboStruct().bytes();
    for (uint32_t i = 0; i < kTBEventKeyComboSize; i++) record.setU8At(kTBEventKeyCombo + i, combo[i]);
    send_(&record, 1);
}

// ---- Canvas selection ----

void TBEventInputManager::sendSelection_(uint8_t type) {
    // Sends a record with no payload beyond its type; it is used for will-move, cancel, fullscreen
    // and the move-and-zoom commands.
    TBEventStruct record = TBEventStream::event();
    record.setType(type);
    send_(&record, 1);
}

void TBEventInputManager::sendSelectionOffset_(uint8_t type, TBPoint offset) {
    // The offset is sent as a fraction of the input bounds, with X divided by width and Y by
    // height, so a 50-point move across 500-point-wide bounds is sent as 0.1 in X.
    const TBRect bounds = inputBounds_();
    TBEventStruct record = TBEventStream::event();
    record.setType(type);
    record.setFloatAt(kTBEventOffsetX, static_cast<float>(offset.x / bounds.size.width));
    record.setFloatAt(kTBEventOffsetY, static_cast<float>(offset.y / bounds.size.height));
    send_(&record, 1);
}

void TBEventInputManager::sendSelectionPoint_(uint8_t type, TBPoint point, std::optional<double> scale) {
    TBEventStruct record = TBEventStream::event();
    record.setType(type);
    // The point goes through normalized_. The scale field is written only when a scale is given;
    // will-pinch, zoom-in and zoom-out pass none.
    const TBEventPoint at = normalized_(point);
    record.setFloatAt(kTBEventPointX, at.x);
    record.setFloatAt(kTBEventPointY, at.y);
    if (scale) record.setFloatAt(kTBEventPointScale, static_cast<float>(*scale));
    send_(&record, 1);
}

// Each selection method maps one gesture step to one record type; pinch and zoom carry a point,
// and move carries an offset.
void TBEventInputManager::selectionWillMove() { sendSelection_(TBEventSelectionWillMove); }
void TBEventInputManager::selectionMovingWithOffset(TBPoint offset) { sendSelectionOffset_(TBEventSelectionMoving, offset); }
void TBEventInputManager::selectionDidMoveWithOffset(TBPoint offset) {
    sendSelectionOffset_(TBEventSelectionDidMove, offset);
}
void TBEventInputManager::selectionDidCancelMove() { sendSelection_(TBEventSelectionDidCancelMove); }
void TBEventInputManager::selectionWillPinchFromPoint(TBPoint point) {
    sendSelectionPoint_(TBEventSelectionWillPinchType, point, std::nullopt);
}
void TBEventInputManager::selectionPinchingToPoint(TBPoint point, double scale) {
    sendSelectionPoint_(TBEventSelectionPinching, point, scale);
}
void TBEventInputManager::selectionDidPinchToPoint(TBPoint point, double scale) {
    sendSelectionPoint_(TBEventSelectionDidPinchType, point, scale);
}
void TBEventInputManager::selectionDidCancelPinch() { sendSelection_(TBEventSelectionDidCancelPinchType); }
void TBEventInputManager::selectionFullscreen() { sendSelection_(TBEventSelectionFullscreen); }
void TBEventInputManager::selectionZoom100WithCenter(TBPoint center, double scale) {
    sendSelectionPoint_(TBEventSelectionZoom100, center, scale);
}
void TBEventInputManager::selectionZoomInWithCenter(TBPoint center) {
    sendSelectionPoint_(TBEventSelectionZoomIn, center, std::nullopt);
}
void TBEventInputManager::selectionZoomOutWithCenter(TBPoint center) {
    sendSelectionPoint_(TBEventSelectionZoomOut, center, std::nullopt);
}
void TBEventInputManager::enterMoveAndZoom() { sendSelection_(TBEventEnterMoveAndZoomType); }
void TBEventInputManager::exitMoveAndZoom() { sendSelection_(TBEventExitMoveAndZoomType); }
void TBEventInputManager::moveAndZoom100() { sendSelection_(TBEventMoveAndZoom100Type); }

// ---- Usage reports ----

std::optional<std::string> TBEventInputManager::frontmostAppIdentifier_() const {
    // Both lookups assert. A missing state service or workspace state yields nullopt, which the
    // counters below treat as no known app.
    auto state = stateService();
    if (!TBAssert(state != nullptr, "_stateService is nil")) return std::nullopt;
    auto workspace = state->remoteStateForProtocol(TBServerWorkspaceStateProtocol());
    if (!TBAssert(workspace != nullptr, "serverWorkspaceState is nil")) return std::nullopt;
    return TBServerWorkspaceStateProxy(workspace).appBundleIdentifier();
}

std::optional<std::string> TBEventInputManager::frontmostAppName_() const {
    auto state = stateService();
    if (!TBAssert(state != nullptr, "_stateService is nil")) return std::nullopt;
    auto workspace = state->remoteStateForProtocol(TBServerWorkspaceStateProtocol());
    if (!TBAssert(workspace != nullptr, "serverWorkspaceState is nil")) return std::nullopt;
    return TBServerWorkspaceStateProxy(workspace).appLocalizedName();
}

// A pen down cancels any pending delegate timer, so the delegate is asked only after the pen has
// rested for kTellDelegateDelay.
void TBEventInputManager::countPenDown_() { stopTellDelegateAppUseTimer_(); }

void TBEventInputManager::countPenUp_(const TBPenEvent& event) {
    // Each pen up also cancels the timer and may start a fresh one below, which restarts the wait.
    stopTellDelegateAppUseTimer_();
    const std::optional<std::string> identifier = frontmostAppIdentifier_();
    const std::string typeName = TBPenTypeName(event.sourcePenType());
    TBAnalytics::trackOnceEvent("Stylus." + typeName, pf::Value(), typeName);
    // Consecutive pen ups in the same frontmost app are counted, and a change of app, or no app,
    // restarts the count at 1. With kPenReportEvery of N, the report goes out on the N-th, 2N-th
    // and later multiples, and the delegate timer is started only from the (N+1)-th up on.
    if (identifier && identifier == _lastPenApp) {
        _penCount++;
        if (_penCount % kPenReportEvery == 0) {
            TBAnalytics::trackEvent("MacApp.Stylus", pf::Value::Dictionary{{"bundle-id", *identifier}, {"type", typeName}});
        }
        if (_penCount > kPenReportEvery) startTellDelegateAppUseTimer_(*identifier);
    } else {
        _penCount = 1;
    }
    // nullopt is stored too, so after an unknown app the next known one starts over at 1.
    _lastPenApp = identifier;
}

void TBEventInputManager::countGestureEnded_() {
    const std::optional<std::string> identifier = frontmostAppIdentifier_();
    // Counts the same way as pen ups, with kGestureReportEvery and no delegate timer.
    if (identifier && identifier == _lastGestureApp) {
        _gestureCount++;
        if (_gestureCount % kGestureReportEvery == 0) {
            TBLog(TB_FUNC, "Gesture use in %s", identifier->c_str());
            TBAnalytics::trackEvent("MacApp.Gesture", pf::Value::Dictionary{{"bundle-id", *identifier}});
        }
    } else {
        _gestureCount = 1;
    }
    _lastGestureApp = identifier;
}

bool TBEventInputManager::tellDelegateTimerPending() const {
    // Pending means a timer exists and still reports itself valid; a fired timer that was never
    // reset counts as not pending.
    return _tellDelegateTimer && _tellDelegateTimer->isValid();
}

void TBEventInputManager::startTellDelegateAppUseTimer_(const std::string& identifier) {
    // Nothing is scheduled for an app the delegate has already accepted, nor while another timer
    // is pending, so at most one timer runs at a time.
    if (_toldApps.count(identifier) || tellDelegateTimerPending()) return;
    // The callback holds only a weak reference, so a timer that outlives the manager does nothing.
    std::weak_ptr<TBEventInputManager> weakSelf = weak_from_this();
    _tellDelegateTimer = pf::mainRunLoop().postAfter(kTellDelegateDelay, [weakSelf] {
        if (auto self = weakSelf.lock()) self->tellDelegateAppUseTimerCallback_();
    });
}

void TBEventInputManager::stopTellDelegateAppUseTimer_() {
    if (_tellDelegateTimer) _tellDelegateTimer->cancel();
    // Resetting after the cancel lets tellDelegateTimerPending answer false at once.
    _tellDelegateTimer.reset();
}

void TBEventInputManager::tellDelegateAppUseTimerCallback_() {
    const std::optional<std::string> identifier = frontmostAppIdentifier_();
    const std::optional<std::string> name = frontmostAppName_();
    auto delegate = this->delegate();
    // When the timer fires, the app must still be frontmost and still be the last pen app;
    // otherwise nothing is asked, and a later pen up may schedule the timer again.
    if (!identifier || identifier != _lastPenApp || !delegate) return;
    // A missing app name is passed as an empty string.
    if (delegate->eventInputManagerDidUsePenWithApp(*this, name.value_or(""), *identifier)) {
        // Only a true answer records the app, and that stops startTellDelegateAppUseTimer_ from
        // scheduling further timers for it.
        _toldApps[*identifier] = *identifier;
    }
}
