// The input manager's set-up, its pen and gesture records, the two-finger feedback and the stroke
// preview. Keys, buttons, canvas selection and usage reports: TBEventInputManagerKeys.cpp.
#include "Event/InputManager/TBEventInputManager.h"

#include <algorithm>
#include <cstdio>

#include "CorvaKit/Utils/TBLog.h"
#include "CorvaKit/Utils/TBTransactionHelper.h"
#include "Event/InputManager/TBWorkspaceInput.h"
#include "Event/Service/TBEventService.h"
#include "Event/TBTouchPen.h"
#include "Event/Stream/TBEventStream.h"
#include "Platform/UI/Animation.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/DisplayLink.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/Layer.h"
#include "Platform/UI/Path.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/Foundation/Threads.h"
#include "Platform/UI/Touch.h"
#include "Platform/UI/View.h"
#include "Preferences/Model/TBKeyboardShortcut.h"
#include "Surface/TBSurfaceLine.h"
#include "Surface/TBSurfaceView.h"

namespace {

const uint8_t kPenRecordTypes[] = {TBEventPenDownType,    TBEventPenDraggedType,   TBEventStokeEnd,
                                   TBEventEraserDownType, TBEventEraserDraggedType, TBEventEraserUpType};

bool isPenRecordType(uint8_t type) { return type >= TBEventPenDownType && type <= TBEventEraserUpType; }

pf::Color feedbackMagenta(double alpha = 1) { return pf::Color::rgba(1, 0, 1, alpha); }

// A cursor image in the gestures' colour: the bundle image's shape and alpha filled with magenta
// (a "source in" fill), the same size in points.
std::shared_ptr<const pf::Image> tintedCursorImage(const char* name) {
    auto image = pf::Image::named(name);
    if (!image) return nullptr;
    return image->tinted(feedbackMagenta());
}

}  // namespace

// ---- Set-up ----

TBEventInputManager::TBEventInputManager() = default;

// Stops the fading display link and cancels any pending delegate timer so that neither can call
// back into a manager being destroyed.
TBEventInputManager::~TBEventInputManager() {
    if (_fadingDisplayLink) _fadingDisplayLink->invalidate();
    if (_tellDelegateTimer) _tellDelegateTimer->cancel();
}

std::shared_ptr<TBEventInputManager> TBEventInputManager::create() {
    // Built with new because the constructor is private; init_ runs afterwards because
    // shared_from_this in it only works once a shared_ptr owns the object.
    auto manager = std::shared_ptr<TBEventInputManager>(new TBEventInputManager());
    manager->init_();
    return manager;
}

void TBEventInputManager::init_() {
    _strokeLineFadeInterval = kDefaultStrokeLineFadeInterval;
    _masterPen = TBPen::create<TBMasterPen>();
    // The master pen gets the manager as its delegate, so every pen, eraser and gesture callback
    // below arrives through this link.
    _masterPen->setDelegate(std::static_pointer_cast<TBPenDelegate>(shared_from_this()));
    // Room for 64 records up front, so the usual pen callback fills _records without growing it.
    _records.reserve(64);
}

void TBEventInputManager::setInputSurfaceView(const std::shared_ptr<TBSurfaceView>& view) {
    // create() always makes the master pen first, so the assert only fires if the view is set on a
    // manager that was not built through create().
    TBAssert(_masterPen != nullptr, "_masterPen is nil");
    _inputSurfaceView = view;
    if (_masterPen) _masterPen->setView(view);
}

void TBEventInputManager::start() {
    // Both checks return before the pen is enabled: without a view or a service the manager stays
    // silent and only logs.
    if (!inputSurfaceView()) {
        TBLogError(TB_FUNC, "_inputSurfaceView is nil");
        return;
    }
    auto service = eventService();
    if (!service) {
        TBLogError(TB_FUNC, "_eventClientService is nil");
        return;
    }
    _masterPen->setEnabled(true);
    // sizeof of a uint8_t array is its element count, so this passes all six pen and eraser types
    // to watch.
    service->addObserverForOutgoingEventTypes(shared_from_this(), kPenRecordTypes, sizeof kPenRecordTypes);
}

void TBEventInputManager::setShowStrokeLine(bool show) {
    _showStrokeLine = show;
    // Switching the preview off empties the view's line list at once; switching it on adds nothing
    // until the next stroke.
    if (!show) {
        if (auto view = inputSurfaceView()) view->lines().clear();
    }
    // Tells key observers; setValueForKey reaches here too, so changes made through keys notify as
    // well.
    didChangeValueForKey("showStrokeLine");
}

void TBEventInputManager::setStrokeLineFadeInterval(double seconds) {
    _strokeLineFadeInterval = seconds;
    didChangeValueForKey("strokeLineFadeInterval");
}

std::string TBEventInputManager::observerDescription() const {
    char text[64];
    // The text is a pointer in a fixed format, well under the 64-byte buffer, so snprintf does not
    // cut it.
    std::snprintf(text, sizeof text, "<TBEventInputManager: %p>", static_cast<const void*>(this));
    return text;
}

// ---- Records ----

bool TBEventInputManager::send_(TBEventStruct* events, uint64_t count) {
    auto service = eventService();
    // No service: nothing is sent and the current line stays as it is.
    if (!service) return false;
    // A new connection numbers its records from 0 again: the line of the old numbers is done.
    const std::shared_ptr<const TBEventSourceStream> stream = service->sourceStream();
    // The stream is compared by identity. An expired weak pointer locks to null, so a dropped old
    // stream also counts as a change and breaks the line.
    if (_currentLine && stream != _lineStream.lock()) breakCurrentLine_();
    _lineStream = stream;
    // On success the line goes on; a failed send breaks it, since those points will never be
    // acknowledged.
    if (service->sendEvents(events, count)) return true;
    breakCurrentLine_();
    return false;
}

void TBEventInputManager::breakCurrentLine_() {
    // Breaking when there is no line does nothing; in particular _lineBroken stays as it was.
    if (!_currentLine) return;
    _currentLine->setCompleted(true);
    _currentLine.reset();
    // Marks the break so that eventServiceWillSendEvent starts a new line at the stroke's next
    // drag record instead of waiting for a down.
    _lineBroken = true;
    // Its points will never be acknowledged: the fading takes it away once it is old.
    startLineFading_();
}

TBRect TBEventInputManager::inputBounds_() const {
    auto view = inputSurfaceView();
    // With no view the bounds are the empty rect, and every record maker normalizes against that.
    return view ? view->bounds() : TBRect{};
}

TBEventPoint TBEventInputManager::normalized_(TBPoint point) const {
    return TBEventNormalizedPoint(point, inputBounds_());
}

TBEventStruct TBEventInputManager::eventFromPenEvent_(const TBPenEvent& event, uint8_t type) const {
    // Fields that are not set below stay at the zero record's values.
    TBEventStruct record = TBEventStream::event();
    record.setType(type);
    const TBEventPoint at = normalized_(event.location());
    record.setFloatAt(kTBEventPenX, at.x);
    record.setFloatAt(kTBEventPenY, at.y);
    record.setFloatAt(kTBEventPenPressure, static_cast<float>(event.pressure()));
    record.setFloatAt(kTBEventPenTiltX, static_cast<float>(event.tilt().x));
    record.setFloatAt(kTBEventPenTiltY, static_cast<float>(event.tilt().y));
    // The tap count is narrowed to 8 bits.
    record.setU8At(kTBEventPenTapCount, static_cast<uint8_t>(event.tapCount()));
    return record;
}

TBEventStruct TBEventInputManager::eventFromPanEvent_(const TBPanEvent& event, const TBPanEvent* previous,
                                                      uint8_t type) const {
    TBEventStruct record = TBEventStream::event();
    record.setType(type);
    const TBRect bounds = inputBounds_();
    const TBEventPoint at = TBEventNormalizedPoint(event.location(), bounds);
    record.setFloatAt(kTBEventPanX, at.x);
    record.setFloatAt(kTBEventPanY, at.y);
    // A pan's first record has no previous event, so its previous-point fields stay zero.
    if (previous) {
        const TBEventPoint before = TBEventNormalizedPoint(previous->location(), bounds);
        record.setFloatAt(kTBEventPanPreviousX, before.x);
        record.setFloatAt(kTBEventPanPreviousY, before.y);
    }
    // Velocity is expressed in bounds per second: 300 points per second across a 600-point-wide
    // view gives 0.5.
    record.setFloatAt(kTBEventPanVelocityX, static_cast<float>(event.velocityPoint().x / bounds.size.width));
    record.setFloatAt(kTBEventPanVelocityY, static_cast<float>(event.velocityPoint().y / bounds.size.height));
    return record;
}

TBEventStruct TBEventInputManager::eventFromPinchEvent_(const TBPinchEvent& event, uint8_t type) const {
    TBEventStruct record = TBEventStream::event();
    record.setType(type);
    const TBRect bounds = inputBounds_();
    const TBEventPoint a = TBEventNormalizedPoint(event.pointA(), bounds);
    const TBEventPoint b = TBEventNormalizedPoint(event.pointB(), bounds);
    record.setFloatAt(kTBEventPinchAX, a.x);
    record.setFloatAt(kTBEventPinchAY, a.y);
    record.setFloatAt(kTBEventPinchBX, b.x);
    record.setFloatAt(kTBEventPinchBY, b.y);
    record.setFloatAt(kTBEventPinchScale, static_cast<float>(event.scale()));
    record.setFloatAt(kTBEventPinchVelocity, static_cast<float>(event.velocity()));
    return record;
}

// ---- Pens ----

void TBEventInputManager::penDownDragged(TBPen&, const TBPenEventPtr& down, const TBPenEvents& dragged) {
    // A pen touch removes at once any gesture cursor still on screen, without waiting for its
    // fade.
    resetTwoFingerCursorLayer_();
    // clear() keeps the reserved capacity, so refilling does not allocate.
    _records.clear();
    // One batch goes out as a down record followed by its drags; null events are skipped, so the
    // batch may be shorter than the input.
    if (down) _records.push_back(eventFromPenEvent_(*down, TBEventPenDownType));
    for (const auto& event : dragged) {
        if (event) _records.push_back(eventFromPenEvent_(*event, TBEventPenDraggedType));
    }
    // The result is not checked: a failed send has already broken the preview line inside send_.
    send_(_records.data(), _records.size());
    // Counts the stroke for usage reports only after the records have been handed to send_.
    countPenDown_();
}

void TBEventInputManager::penDragged(TBPen&, const TBPenEvents& events) {
    _records.clear();
    for (const auto& event : events) {
        if (event) _records.push_back(eventFromPenEvent_(*event, TBEventPenDraggedType));
    }
    send_(_records.data(), _records.size());
}

void TBEventInputManager::penUp(TBPen&, const TBPenEventPtr& event) {
    if (!event) return;
    // A pen up becomes a TBEventStokeEnd record, which ends the preview line in
    // eventServiceWillSendEvent.
    TBEventStruct record = eventFromPenEvent_(*event, TBEventStokeEnd);
    send_(&record, 1);
    countPenUp_(*event);
}

void TBEventInputManager::eraserDown(TBPen&, const TBPenEventPtr& event) {
    // The cursor is cleared before the null check, so even a null eraser-down removes it.
    resetTwoFingerCursorLayer_();
    if (!event) return;
    TBEventStruct record = eventFromPenEvent_(*event, TBEventEraserDownType);
    send_(&record, 1);
}

void TBEventInputManager::eraserDragged(TBPen&, const TBPenEventPtr& event) {
    if (!event) return;
    TBEventStruct record = eventFromPenEvent_(*event, TBEventEraserDraggedType);
    send_(&record, 1);
}

void TBEventInputManager::eraserUp(TBPen&, const TBPenEventPtr& event) {
    if (!event) return;
    TBEventStruct record = eventFromPenEvent_(*event, TBEventEraserUpType);
    send_(&record, 1);
}

void TBEventInputManager::rejectedTouchesBegan(TBPen&, const pf::TouchSet&) { TBLog(TB_FUNC, "%s", ""); }

void TBEventInputManager::rejectedTouchesMoved(TBPen&, const pf::TouchSet&) { TBLog(TB_FUNC, "%s", ""); }

void TBEventInputManager::rejectedTouchesEnded(TBPen&, const pf::TouchSet& touches) {
    TBLog(TB_FUNC, "%s", "");
    // Only the end of a rejected touch is shown on the input view; its start and moves are just
    // logged.
    TBRejectedTouchDisplay::showRejectedTouches(touches, inputSurfaceView());
}

// ---- Gestures ----

void TBEventInputManager::panBegin(TBPen&, const std::shared_ptr<TBPanEvent>& event) {
    TBLog(TB_FUNC, "%s", event ? event->description().c_str() : "(null)");
    // TBAssert yields its condition, so a null event returns here after the assert has reported.
    if (!TBAssert(event != nullptr, "event is nil")) return;
    TBEventStruct record = eventFromPanEvent_(*event, nullptr, TBEventPanBeginType);
    send_(&record, 1);
    // Kept as the previous point for the next move or end record.
    _panLastEvent = event;
    twoFingersFeedbackBegin_(*event, moveCursorImage(), {0, 0});
}

void TBEventInputManager::panMoved(TBPen&, const std::shared_ptr<TBPanEvent>& event) {
    TBAssert(_panLastEvent != nullptr, "_panLastEvent is nil");
    TBAssert(event != nullptr, "event is nil");
    if (!_panLastEvent || !event) return;
    const TBPoint zero{0, 0};
    // A move is dropped when either point is exactly the origin; _panLastEvent then stays
    // unchanged, so the next good move is measured from the last good point.
    if (_panLastEvent->location() == zero) {
        TBLogError(TB_FUNC, "twoFingerLoc is a suspicious [0, 0] - breakpoint here plz");
        return;
    }
    if (event->location() == zero) {
        TBLogError(TB_FUNC, "eventLoc is a suspicious [0, 0] - breakpoint here plz");
        return;
    }
    TBEventStruct record = eventFromPanEvent_(*event, _panLastEvent.get(), TBEventPanMovedType);
    send_(&record, 1);
    // Replaced only after the record has been built, because the record still reads the old event
    // as its previous point.
    _panLastEvent = event;
    twoFingersFeedbackDragged_(*event);
}

void TBEventInputManager::panEnded(TBPen&, const std::shared_ptr<TBPanEvent>& event) {
    if (event) {
        TBEventStruct record = eventFromPanEvent_(*event, _panLastEvent.get(), TBEventPanEndedType);
        send_(&record, 1);
    }
    // Cleared even when the end event is null, so the next pan starts with no previous point.
    _panLastEvent.reset();
    twoFingersFeedbackEnded_();
    countGestureEnded_();
}

void TBEventInputManager::pinchBegin(TBPen&, const std::shared_ptr<TBPinchEvent>& event) {
    if (!event) return;
    // Starts the distance that pinchMoved compares against to choose between the zoom-in and
    // zoom-out cursor.
    _previousPinchDistance = TBPointDistance(event->pointA(), event->pointB());
    TBEventStruct record = eventFromPinchEvent_(*event, TBEventPinchBeginType);
    send_(&record, 1);
    // The result is dropped; the call only creates the zoom-in image's static before the first
    // move swaps to it.
    zoomInCursorImage();
    // The pinch cursor starts as zoom-out, set 4 points right and down of the event location; a
    // pan's cursor sits on the location itself.
    twoFingersFeedbackBegin_(*event, zoomOutCursorImage(), {4, 4});
}

void TBEventInputManager::pinchMoved(TBPen&, const std::shared_ptr<TBPinchEvent>& event) {
    if (!event) return;
    const double distance = TBPointDistance(event->pointA(), event->pointB());
    TBEventStruct record = eventFromPinchEvent_(*event, TBEventPinchMovedType);
    send_(&record, 1);
    TBTransactionHelper::beginNoActions();
    // Fingers moving apart (distance grew from 100 to 120) show zoom-in, otherwise zoom-out; the
    // swap is made without implicit animation.
    if (_cursorLayer) _cursorLayer->setContents(distance > _previousPinchDistance ? zoomInCursorImage() : zoomOutCursorImage());
    pf::Transaction::commit();
    _previousPinchDistance = distance;
    // Runs after the distance is stored; it only moves the finger circles, never the cursor.
    twoFingersFeedbackDragged_(*event);
}

void TBEventInputManager::pinchEnded(TBPen&, const std::shared_ptr<TBPinchEvent>& event) {
    if (event) {
        TBEventStruct record = eventFromPinchEvent_(*event, TBEventPinchEndedType);
        send_(&record, 1);
    }
    twoFingersFeedbackEnded_();
    countGestureEnded_();
}

// ---- Two-finger feedback ----

std::shared_ptr<const pf::Image> TBEventInputManager::moveCursorImage() {
    // A function-local static: tinted once per process, and a missing image stays nullptr for the
    // whole run.
    static const std::shared_ptr<const pf::Image> image = tintedCursorImage(kMoveCursorImageName);
    return image;
}

std::shared_ptr<const pf::Image> TBEventInputManager::zoomInCursorImage() {
    static const std::shared_ptr<const pf::Image> image = tintedCursorImage(kZoomInCursorImageName);
    return image;
}

std::shared_ptr<const pf::Image> TBEventInputManager::zoomOutCursorImage() {
    static const std::shared_ptr<const pf::Image> image = tintedCursorImage(kZoomOutCursorImageName);
    return image;
}

void TBEventInputManager::twoFingersFeedbackBegin_(const TBTouchEvent& event,
                                                   const std::shared_ptr<const pf::Image>& cursorImage,
                                                   TBPoint cursorCenterOffset) {
    // Gesture feedback follows the preview switch: with showStrokeLine off no circles or cursor
    // are drawn.
    if (!_showStrokeLine) return;
    auto view = inputSurfaceView();
    if (!view) return;
    // Layers left over from an unfinished gesture are taken off the view before the map is
    // replaced.
    if (!TBAssert(!_fingerLayers, "_twoFingersLayers should be nil")) {
        for (auto& [key, layer] : *_fingerLayers) layer->removeFromSuperlayer();
    }
    resetTwoFingerCursorLayer_();
    // A fresh empty map; its presence is what the dragged and ended steps check for.
    _fingerLayers.emplace();
    // Layers are added and placed inside one no-actions transaction, so they appear in place
    // without animating there.
    TBTransactionHelper::beginNoActions();
    for (const auto& touch : event.sourceTouches()) {
        auto layer = newFingerFeedbackLayer_();
        view->layer()->addSublayer(layer);
        (*_fingerLayers)[TBTouchPen::keyString(touch)] = layer;
    }
    positionTwoFingersLayersWithTouches_(event.sourceTouches());
    _cursorLayer = twoFingersCursorFeedbackLayer_(cursorImage);
    _cursorLayer->setPosition(TBPointAdd(event.location(), cursorCenterOffset));
    view->layer()->addSublayer(_cursorLayer);
    pf::Transaction::commit();
}

std::shared_ptr<pf::Layer> TBEventInputManager::newFingerFeedbackLayer_() const {
    auto layer = std::make_shared<pf::ShapeLayer>();
    const pf::Rect square{{0, 0}, {kFingerLayerSize, kFingerLayerSize}};
    layer->setFrame(square);
    // The circle fills the square frame; kFingerLayerSize is 90, so each finger gets a 90-point
    // disc at alpha 0.44.
    layer->setPath(pf::Path::ellipse(square));
    layer->setFillColor(feedbackMagenta(kFingerLayerAlpha));
    return layer;
}

std::shared_ptr<pf::Layer> TBEventInputManager::twoFingersCursorFeedbackLayer_(
    const std::shared_ptr<const pf::Image>& image) const {
    auto layer = std::make_shared<pf::Layer>();
    layer->setContents(image);
    // Without an image the layer keeps its default frame.
    if (image) layer->setFrame({{0, 0}, image->size()});
    return layer;
}

void TBEventInputManager::positionTwoFingersLayersWithTouches_(const TBTouchEvent::TouchSet& touches) {
    if (!_fingerLayers) return;
    auto view = inputSurfaceView();
    for (const auto& touch : touches) {
        auto found = _fingerLayers->find(TBTouchPen::keyString(touch));
        // A touch with no circle (one not present at the start of the gesture) is skipped after
        // the assert reports.
        if (!TBAssert(found != _fingerLayers->end(), "touchLayer is nil")) continue;
        TBPoint at = touch->locationInView(view.get());
        // Each circle is placed kFingerLayerRaise (10) points above the touch point.
        at.y -= kFingerLayerRaise;
        found->second->setPosition(at);
    }
}

void TBEventInputManager::twoFingersFeedbackDragged_(const TBTouchEvent& event) {
    if (!_fingerLayers) return;
    TBTransactionHelper::beginNoActions();
    positionTwoFingersLayersWithTouches_(event.sourceTouches());
    pf::Transaction::commit();
}

void TBEventInputManager::twoFingersFeedbackEnded_() {
    if (!_fingerLayers) return;
    // The layers are collected and the members cleared before the fade, so a gesture starting
    // mid-fade builds its own layers; the lambdas' copies keep the old ones alive until they are
    // removed.
    std::vector<std::shared_ptr<pf::Layer>> layers;
    for (auto& [key, layer] : *_fingerLayers) layers.push_back(layer);
    if (_cursorLayer) layers.push_back(_cursorLayer);
    _fingerLayers.reset();
    _cursorLayer.reset();
    // Opacity goes to 0 over kFeedbackFadeDuration (0.33 s); the completion then takes the layers
    // off the view whether or not the animation finished.
    TBTransactionHelper::animateWithDuration(
        kFeedbackFadeDuration,
        [layers] {
            for (const auto& layer : layers) layer->setOpacity(0);
        },
        [layers](bool) {
            for (const auto& layer : layers) layer->removeFromSuperlayer();
        });
}

void TBEventInputManager::resetTwoFingerCursorLayer_() {
    // Only a cursor still held is removed; after a gesture has ended the fade owns it.
    if (!_cursorLayer) return;
    TBTransactionHelper::beginNoActions();
    _cursorLayer->removeFromSuperlayer();
    _cursorLayer.reset();
    pf::Transaction::commit();
}

// ---- Stroke preview ----

void TBEventInputManager::eventServiceWillSendEvent(TBEventService&, const TBEventStruct* event) {
    // The preview off or a null record leaves the line state untouched.
    if (!_showStrokeLine || !event) return;
    TBAssert(pf::isMainThread(), "expected on mainThread");
    auto view = inputSurfaceView();
    const uint8_t type = event->type();
    // After a break, the stroke's next drag (pen or eraser) opens a new line even though no down
    // record arrives.
    const bool strokeGoesOn = _lineBroken && !_currentLine && (type == TBEventPenDraggedType || type == TBEventEraserDraggedType);
    if (type == TBEventPenDownType || type == TBEventEraserDownType || strokeGoesOn) {
        _lineBroken = false;
        // Every down opens a new line, and the previous one, if any, stays in the view's list.
        _currentLine = TBSurfaceLine::surfaceLineWithCapacity(kStrokeLineCapacity);
        if (view && _currentLine) view->lines().push_back(_currentLine);
    }
    if (isPenRecordType(type)) {
        TBSurfacePoint point;
        // The record's sequence number becomes the point's identifier, which is how
        // eventServiceDidDeliverEvent finds this point again.
        point.identifier = event->sequenceNumber();
        // Timestamp 0 and red mark a point not yet acknowledged; delivery replaces both.
        point.timestamp = 0;
        point.position = {event->floatAt(kTBEventPenX), event->floatAt(kTBEventPenY)};
        point.color = TBSurfaceColorMake(1, 0, 0, 1);
        if (_currentLine) _currentLine->addPoint(point);
        if (view) view->setNeedsDisplay();
    }
    // The end record's point is added above before the line is completed and let go.
    if (type == TBEventStokeEnd || type == TBEventEraserUpType) {
        if (_currentLine) _currentLine->setCompleted(true);
        _currentLine.reset();
        _lineBroken = false;
    }
}

void TBEventInputManager::eventServiceDidDeliverEvent(TBEventService&, const TBEventStruct* event) {
    TBAssert(pf::isMainThread(), "expected on mainThread");
    if (!_showStrokeLine || !event) return;
    const uint8_t type = event->type();
    // Only pen and eraser types are handled; any other type is logged and ignored.
    if (!isPenRecordType(type)) {
        TBLogError(TB_FUNC, "Unknown event type: %d", type);
        return;
    }
    // Any record the desktop took starts the fading, not only a down: a stroke held across a
    // reconnection goes on with drags alone.
    startLineFading_();
    auto view = inputSurfaceView();
    if (!view) return;
    std::shared_ptr<TBSurfaceLine> line;
    // The point is looked up across all of the view's lines by sequence number; the out parameter
    // returns the line that holds it.
    std::optional<TBSurfacePoint> found = view->linePointForIdentifier(event->sequenceNumber(), &line);
    if (!found) {
        TBLogError(TB_FUNC, "No line point found");
        return;
    }
    TBSurfacePoint point = *found;
    // The three pen types come first in the range, so anything up to TBEventStokeEnd is magenta
    // and the eraser types are green.
    point.color = type <= TBEventStokeEnd ? TBSurfaceColorMake(1, 0, 1, 1) : TBSurfaceColorMake(0, 1, 0, 1);
    // The acknowledgment time is stored on the point.
    point.timestamp = pf::absoluteTimeNow();
    if (!line) {
        TBLogError(TB_FUNC, "No line was found. Weird!");
        return;
    }
    // The point is put back into its line under the same identifier.
    line->replacePointWithIdentifier(point.identifier, point);
    view->setNeedsDisplay();
}

void TBEventInputManager::startLineFading_() {
    // One display link at most: calls while fading is running do nothing.
    if (_fadingDisplayLink) return;
    std::weak_ptr<TBEventInputManager> weakSelf = weak_from_this();
    // The callback holds the manager weakly, so the display link does not keep it alive; the
    // destructor invalidates the link.
    _fadingDisplayLink = pf::DisplayLink::create([weakSelf](pf::DisplayLink&) {
        if (auto self = weakSelf.lock()) self->lineFadingCallback_();
    });
    _fadingDisplayLink->addToRunLoop(pf::mainRunLoop());
}

void TBEventInputManager::lineFadingCallback_() {
    auto view = inputSurfaceView();
    if (!view) {
        stopLineFading_();
        return;
    }
    bool showsSomething = false;
    // Iterates a copy because completed lines are erased from the view's own list inside the loop.
    const std::vector<std::shared_ptr<TBSurfaceLine>> lines = view->lines();
    for (const auto& line : lines) {
        // A line that applyAlphaAgingWithTimeInterval reports on keeps the view redrawing; a
        // completed line it does not report on is removed.
        if (line->applyAlphaAgingWithTimeInterval(_strokeLineFadeInterval)) {
            showsSomething = true;
        } else if (line->isCompleted()) {
            auto& held = view->lines();
            held.erase(std::remove(held.begin(), held.end(), line), held.end());
            view->setNeedsDisplay();
        }
    }
    // The link keeps ticking while any line remains, even an invisible unfinished one, and stops
    // only once the list is empty.
    if (showsSomething) {
        view->setNeedsDisplay();
    } else if (view->lines().empty()) {
        stopLineFading_();
    }
}

void TBEventInputManager::stopLineFading_() {
    // Invalidated before the reset, so the run loop no longer calls back after the pointer is
    // dropped.
    if (_fadingDisplayLink) _fadingDisplayLink->invalidate();
    _fadingDisplayLink.reset();
}

// ---- Observation ----

pf::Value TBEventInputManager::valueForKey(std::string_view key) const {
    if (key == "showStrokeLine") return pf::Value(_showStrokeLine);
    if (key == "strokeLineFadeInterval") return pf::Value(_strokeLineFadeInterval);
    // A stylus shortcut is reported in its property-list form, or as an empty value when none is
    // set.
    if (key == "stylusButton0Shortcut") return _stylusButton0Shortcut ? _stylusButton0Shortcut->plist() : pf::Value();
    if (key == "stylusButton1Shortcut") return _stylusButton1Shortcut ? _stylusButton1Shortcut->plist() : pf::Value();
    if (key == "shiftKeyState") return pf::Value(_shiftKeyState);
    if (key == "controlKeyState") return pf::Value(_controlKeyState);
    if (key == "altKeyState") return pf::Value(_altKeyState);
    if (key == "commandKeyState") return pf::Value(_commandKeyState);
    // An unknown key gives an empty value.
    return {};
}

namespace {

// A shortcut from its property-list form; none for null or a form that does not load.
std::shared_ptr<TBKeyboardShortcut> shortcutFromPlist(const pf::Value& plist) {
    // A null value clears the shortcut; a form that fails to load clears it as well.
    if (plist.isNull()) return nullptr;
    auto shortcut = std::make_shared<TBKeyboardShortcut>();
    return shortcut->loadPlist(plist) ? shortcut : nullptr;
}

}  // namespace

bool TBEventInputManager::setValueForKey(std::string_view key, const pf::Value& value) {
    // Flags and the fade interval are taken only from numbers; a wrong type falls through to false
    // and changes nothing.
    if (key == "showStrokeLine" && value.isNumber()) {
        setShowStrokeLine(value.asBool());
    } else if (key == "strokeLineFadeInterval" && value.isNumber()) {
        setStrokeLineFadeInterval(value.asReal());
    } else if (key == "stylusButton0Shortcut") {
        setStylusButton0Shortcut(shortcutFromPlist(value));
    } else if (key == "stylusButton1Shortcut") {
        setStylusButton1Shortcut(shortcutFromPlist(value));
    } else if (key == "shiftKeyState" && value.isNumber()) {
        setShiftKeyState(value.asBool());
    } else if (key == "controlKeyState" && value.isNumber()) {
        setControlKeyState(value.asBool());
    } else if (key == "altKeyState" && value.isNumber()) {
        setAltKeyState(value.asBool());
    } else if (key == "commandKeyState" && value.isNumber()) {
        setCommandKeyState(value.asBool());
    } else {
        // False means an unknown key or a value of the wrong kind; nothing was set.
        return false;
    }
    return true;
}
