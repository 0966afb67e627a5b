/*
 * Relays a touch's events through strokes whose class follows the kit's classification.
 * addPenEvent either processes an event, recording it while a record exists, or queues it until
 * canActivate lets the stroke activate and replay the queue. deactivate closes an open stroke with
 * a made-up up and turns its record back into pending events. The convert methods hand the
 * timestamp, the touch-ended flag and the pending events to a fresh, inactive stroke of the other
 * class, and pen and eraser strokes turn each down, drag or up into the matching call on the pen.
 */
#include "Pen/FiftyThree/TBFiftyThreeStroke.h"

#include "Pen/FiftyThree/TBFiftyThreePen.h"

TBFiftyThreeStroke::TBFiftyThreeStroke(std::weak_ptr<TBFiftyThreePen> pen, int64_t touchId)
    : _touchId(touchId), _pen(std::move(pen)) {}

void TBFiftyThreeStroke::addPenEvent(const TBPenEventPtr& event) {
    _timestamp = event->timestamp();
    if (event->type() == TBTouchEventUpType) _touchEnded = true;
    // Activation is tried before the event is queued, so an eraser stroke, needing two pending
    // events, activates on its third event and replays the first two before it.
    if (!_active) attemptToActivate_();
    if (_active) {
        processEvent(event);
        if (_completedEvents) _completedEvents->push_back(event);
    } else {
        _pendingEvents.push_back(event);
    }
}

void TBFiftyThreeStroke::attemptToActivate_() {
    if (_dismissed || !canActivate()) return;
    _active = true;
    processPendingEvents_();
}

void TBFiftyThreeStroke::processPendingEvents_() {
    for (const auto& event : _pendingEvents) {
        processEvent(event);
        if (_completedEvents) _completedEvents->push_back(event);
    }
    _pendingEvents.clear();
}

void TBFiftyThreeStroke::deactivate() {
    // Returns with the stroke still active when nothing is open: no record, an empty one, or a
    // last event that is already an up.
    if (!_active || !_completedEvents || _completedEvents->empty()) return;
    const auto last = _completedEvents->back();
    if (last->type() != TBTouchEventDownType && last->type() != TBTouchEventDraggedType) return;
    _active = false;
    auto up = TBPenEvent::upEventAtLocation(last->location());
    up->setPressure(last->pressure());
    processEvent(up);
    // The copy replays the stroke from its down on the next activation, and with the record reset,
    // events processed afterwards are not recorded.
    _pendingEvents = *_completedEvents;
    _completedEvents.reset();
}

void TBFiftyThreeStroke::dismiss() {
    deactivate();
    _dismissed = true;
}

template <class T>
std::shared_ptr<TBFiftyThreeStroke> TBFiftyThreeStroke::convert_(bool carryCompletedWhenActive) {
    if (_active) deactivate();
    Events carried = _pendingEvents;
    // _active is still true here only when deactivate found nothing open; the carry then takes the
    // record instead of the pending events, or nothing once the record is gone.
    if (carryCompletedWhenActive && _active) carried = _completedEvents ? *_completedEvents : Events{};
    auto stroke = std::make_shared<T>(_pen, _touchId);
    stroke->setTimestamp(_timestamp);
    stroke->setTouchEnded(_touchEnded);
    stroke->setPendingEvents(std::move(carried));
    return stroke;
}

std::shared_ptr<TBFiftyThreeStroke> TBFiftyThreeStroke::convertToPenStroke() {
    return convert_<TBFiftyThreePenStroke>(false);
}

std::shared_ptr<TBFiftyThreeStroke> TBFiftyThreeStroke::convertToEraserStroke() {
    return convert_<TBFiftyThreeEraserStroke>(false);
}

std::shared_ptr<TBFiftyThreeStroke> TBFiftyThreePenStroke::convertToEraserStroke() {
    return convert_<TBFiftyThreeEraserStroke>(true);
}

std::shared_ptr<TBFiftyThreeStroke> TBFiftyThreeEraserStroke::convertToPenStroke() {
    return convert_<TBFiftyThreePenStroke>(true);
}

void TBFiftyThreePenStroke::processEvent(const TBPenEventPtr& event) {
    auto pen = this->pen();
    if (!pen) return;
    switch (event->type()) {
        case TBTouchEventDownType: pen->penDown_(event, {}); break;
        case TBTouchEventDraggedType: {
            const int64_t state = pen->state();
            // A drag while the eraser is down lifts it, and a drag while the eraser is down,
            // panning or pinching starts a pen down before the drag itself.
            if (state == TBSDKEraserStateDown) pen->eraserUp_(event);
            if (state == TBSDKEraserStateDown || state == TBSDKPenStatePanning || state == TBSDKPenStatePinching) {
                pen->penDown_(event, {});
            }
            pen->penDragged_({event});
            break;
        }
        case TBTouchEventUpType: pen->penUp_(event); break;
        default: break;
    }
}

void TBFiftyThreeEraserStroke::processEvent(const TBPenEventPtr& event) {
    auto pen = this->pen();
    if (!pen) return;
    switch (event->type()) {
        case TBTouchEventDownType: pen->eraserDown_(event); break;
        case TBTouchEventDraggedType: pen->eraserDragged_(event); break;
        case TBTouchEventUpType: pen->eraserUp_(event); break;
        default: break;
    }
}
