/*
 * Implements the touch, pen and pinch event classes: factories, timestamps on a shared input time
 * base, source-touch handling, log descriptions, and the conversion of view points into a record's
 * two floats. The time base is one monotonic clock reading taken when this file's statics
 * initialise, so timestamps are seconds since then. The pinch factories share one maker that sets
 * both points and their midpoint; each public one only adds the type.
 */
#include "Event/TBTouchEvent.h"

#include <cinttypes>
#include <cstdio>

#include "Platform/Foundation/Clock.h"

namespace {

// Read once, the first time anything asks; the load-time read below makes that process start.
double loadTimeBase() {
    // A function-local static is initialised once, thread-safely, on the first call; every later
    // call returns that same reading.
    static const double base = pf::clock().now();
    return base;
}

// Forces the first call during static initialisation so the base is process start rather than the
// first event; an earlier read from another file's static initialisation only takes it sooner.
[[maybe_unused]] const double gTimeBaseAtLoad = loadTimeBase();

std::string addressText(const void* p) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%" PRIxPTR, reinterpret_cast<uintptr_t>(p));
    return text;
}

}  // namespace

// Factory events are stamped when made; setTimestamp with timestampFromSystemUptime can replace
// this with a system touch's time.
TBTouchEvent::TBTouchEvent() : _timestamp(currentTimestamp()) {}

std::shared_ptr<TBTouchEvent> TBTouchEvent::downEventAtLocation(TBPoint location) {
    return eventWithType_<TBTouchEvent>(TBTouchEventDownType, location);
}

std::shared_ptr<TBTouchEvent> TBTouchEvent::draggedEventAtLocation(TBPoint location) {
    return eventWithType_<TBTouchEvent>(TBTouchEventDraggedType, location);
}

std::shared_ptr<TBTouchEvent> TBTouchEvent::upEventAtLocation(TBPoint location) {
    return eventWithType_<TBTouchEvent>(TBTouchEventUpType, location);
}

double TBTouchEvent::timeBase() { return loadTimeBase(); }

double TBTouchEvent::currentTimestamp() { return pf::clock().now() - loadTimeBase(); }

// Example: base 100.0 and uptime 99.5 give -0.5.
double TBTouchEvent::timestampFromSystemUptime(double uptime) { return uptime - loadTimeBase(); }

std::shared_ptr<pf::Touch> TBTouchEvent::sourceTouch() const {
    // With several touches, TouchSet's iteration order decides which comes back.
    return _sourceTouches.empty() ? nullptr : *_sourceTouches.begin();
}

void TBTouchEvent::setSourceTouch(std::shared_ptr<pf::Touch> touch) {
    _sourceTouches.clear();
    if (touch) _sourceTouches.insert(std::move(touch));
}

const char* TBTouchEvent::typeLabel(uint64_t type) {
    switch (type) {
        case TBTouchEventDownType: return "[ down  ]";
        case TBTouchEventDraggedType: return "[ moved ]";
        case TBTouchEventUpType: return "[ up    ]";
        default: return "[unknown type]";
    }
}

// The descriptions start from a string that is appended to: prepending "<" to a temporary trips a
// false -Wrestrict in GCC 12.
std::string TBTouchEvent::description() const {
    std::string text = "<";
    text += className();
    // TBPinchEvent and TBPanEvent inherit this and differ only through className.
    return text + ":" + addressText(this) + " " + customDescription_() + typeLabel(_type) + " loc:" +
           TBStringFromPoint(_location) + " touches#:" + std::to_string(_sourceTouches.size()) + ">";
}

std::string TBPenEvent::description() const {
    char pressure[64];
    std::snprintf(pressure, sizeof pressure, "%0.3f", _pressure);
    std::string text = "<";
    text += className();
    return text + ":" + addressText(this) + " " + typeLabel(type()) + ":" + pressure + " " + TBStringFromPoint(location()) +
           " touch:" + addressText(sourceTouch().get()) + ">";
}

std::shared_ptr<TBPinchEvent> TBPinchEvent::pinchWithPointA_(TBPoint pointA, TBPoint pointB) {
    auto event = std::make_shared<TBPinchEvent>();
    event->setPointA(pointA);
    event->setPointB(pointB);
    // Example: A (0, 0) and B (4, 2) give location (2, 1).
    event->setLocation(TBPointMidpoint(pointA, pointB));
    return event;
}

std::shared_ptr<TBPinchEvent> TBPinchEvent::beginPinchWithPointA(TBPoint pointA, TBPoint pointB) {
    auto event = pinchWithPointA_(pointA, pointB);
    event->setType(TBTouchEventDownType);
    return event;
}

std::shared_ptr<TBPinchEvent> TBPinchEvent::continuePinchWithPointA(TBPoint pointA, TBPoint pointB) {
    auto event = pinchWithPointA_(pointA, pointB);
    event->setType(TBTouchEventDraggedType);
    return event;
}

std::shared_ptr<TBPinchEvent> TBPinchEvent::endPinch() {
    // Zero points make the end event's location (0, 0), not where the fingers were.
    auto event = pinchWithPointA_(TBPoint{}, TBPoint{});
    event->setType(TBTouchEventUpType);
    return event;
}

TBEventPoint TBEventNormalizedPoint(TBPoint point, const TBRect& bounds) {
    TBPoint p = TBNormalizedPointInSize(point, bounds);
    // The coordinates narrow to float here, the width the record stores.
    return {static_cast<float>(p.x), static_cast<float>(p.y)};
}
