// Input events as the pens, touch drivers and the gravity model describe them: a touch event for one
// contact, a pen event with pressure and tilt, pinch and pan events for two-finger gestures. The
// input manager turns them into 40-byte records, with locations normalised by
// TBEventNormalizedPoint.
//
// Main thread only; nothing here locks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "CorvaKit/Utils/TBGeometry.h"
#include "Platform/UI/TouchSet.h"  // events only keep touches and tell them apart

enum : uint64_t {
    TBTouchEventDownType = 1,
    TBTouchEventDraggedType = 2,
    TBTouchEventUpType = 3,
};

class TBTouchEvent {
public:
    using TouchSet = pf::TouchSet;

    // Timestamp now on the input time base, source pen type -1, everything else zero or empty.
    TBTouchEvent();
    virtual ~TBTouchEvent() = default;

    // A new event of this class with the type and the location.
    static std::shared_ptr<TBTouchEvent> downEventAtLocation(TBPoint location);
    static std::shared_ptr<TBTouchEvent> draggedEventAtLocation(TBPoint location);
    static std::shared_ptr<TBTouchEvent> upEventAtLocation(TBPoint location);

    // The input time base: the monotonic clock's reading when the event classes were loaded at
    // process start. Written once.
    static double timeBase();
    // Seconds on the input time base: the clock's reading now minus the base.
    static double currentTimestamp();
    // A monotonic clock reading (a system touch's time) on the input time base; not clamped, so
    // readings older than the base come out negative.
    static double timestampFromSystemUptime(double uptime);

    TBPoint location() const { return _location; }
    void setLocation(TBPoint location) { _location = location; }
    uint64_t type() const { return _type; }
    void setType(uint64_t type) { _type = type; }
    double timestamp() const { return _timestamp; }
    void setTimestamp(double timestamp) { _timestamp = timestamp; }
    uint64_t tapCount() const { return _tapCount; }
    void setTapCount(uint64_t tapCount) { _tapCount = tapCount; }
    int64_t sourcePenType() const { return _sourcePenType; }
    void setSourcePenType(int64_t type) { _sourcePenType = type; }

    const TouchSet& sourceTouches() const { return _sourceTouches; }
    void setSourceTouches(TouchSet touches) { _sourceTouches = std::move(touches); }
    // Any one of the source touches (nullptr when there is none).
    std::shared_ptr<pf::Touch> sourceTouch() const;
    // Replaces the source touches with this one alone; nullptr leaves none.
    void setSourceTouch(std::shared_ptr<pf::Touch> touch);

    // "<Class:0x… [ down  ] loc:{x, y} touches#:n>".
    virtual std::string description() const;
    virtual const char* className() const { return "TBTouchEvent"; }

    // "[ down  ]", "[ moved ]", "[ up    ]" or "[unknown type]".
    static const char* typeLabel(uint64_t type);

protected:
    // The piece of the description after the address; empty here.
    virtual std::string customDescription_() const { return ""; }

    template <class T>
    static std::shared_ptr<T> eventWithType_(uint64_t type, TBPoint location) {
        auto event = std::make_shared<T>();
        event->setType(type);
        event->setLocation(location);
        return event;
    }

private:
    TBPoint _location;
    uint64_t _type = 0;
    double _timestamp = 0;
    uint64_t _tapCount = 0;
    TouchSet _sourceTouches;
    int64_t _sourcePenType = -1;
};

class TBPenEvent : public TBTouchEvent {
public:
    static std::shared_ptr<TBPenEvent> downEventAtLocation(TBPoint location) {
        return eventWithType_<TBPenEvent>(TBTouchEventDownType, location);
    }
    static std::shared_ptr<TBPenEvent> draggedEventAtLocation(TBPoint location) {
        return eventWithType_<TBPenEvent>(TBTouchEventDraggedType, location);
    }
    static std::shared_ptr<TBPenEvent> upEventAtLocation(TBPoint location) {
        return eventWithType_<TBPenEvent>(TBTouchEventUpType, location);
    }

    double pressure() const { return _pressure; }
    void setPressure(double pressure) { _pressure = pressure; }
    double rawPressure() const { return _rawPressure; }
    void setRawPressure(double pressure) { _rawPressure = pressure; }
    TBPoint tilt() const { return _tilt; }
    void setTilt(TBPoint tilt) { _tilt = tilt; }

    // "<TBPenEvent:0x… [ down  ]:0.500 {x, y} touch:0x…>".
    std::string description() const override;
    const char* className() const override { return "TBPenEvent"; }

private:
    double _pressure = 0;
    double _rawPressure = 0;
    TBPoint _tilt;
};

class TBPinchEvent : public TBTouchEvent {
public:
    static std::shared_ptr<TBPinchEvent> downEventAtLocation(TBPoint location) {
        return eventWithType_<TBPinchEvent>(TBTouchEventDownType, location);
    }
    static std::shared_ptr<TBPinchEvent> draggedEventAtLocation(TBPoint location) {
        return eventWithType_<TBPinchEvent>(TBTouchEventDraggedType, location);
    }
    static std::shared_ptr<TBPinchEvent> upEventAtLocation(TBPoint location) {
        return eventWithType_<TBPinchEvent>(TBTouchEventUpType, location);
    }

    // Both points, their midpoint as the location, type 1.
    static std::shared_ptr<TBPinchEvent> beginPinchWithPointA(TBPoint pointA, TBPoint pointB);
    // The same with type 2.
    static std::shared_ptr<TBPinchEvent> continuePinchWithPointA(TBPoint pointA, TBPoint pointB);
    // Both points and the location at (0, 0), type 3.
    static std::shared_ptr<TBPinchEvent> endPinch();
    // The shared maker: both points and their midpoint, type left 0.
    static std::shared_ptr<TBPinchEvent> pinchWithPointA_(TBPoint pointA, TBPoint pointB);

    TBPoint pointA() const { return _pointA; }
    void setPointA(TBPoint point) { _pointA = point; }
    TBPoint pointB() const { return _pointB; }
    void setPointB(TBPoint point) { _pointB = point; }
    double scale() const { return _scale; }
    void setScale(double scale) { _scale = scale; }
    double velocity() const { return _velocity; }
    void setVelocity(double velocity) { _velocity = velocity; }

    const char* className() const override { return "TBPinchEvent"; }

private:
    TBPoint _pointA;
    TBPoint _pointB;
    double _scale = 0;
    double _velocity = 0;
};

class TBPanEvent : public TBTouchEvent {
public:
    static std::shared_ptr<TBPanEvent> downEventAtLocation(TBPoint location) {
        return eventWithType_<TBPanEvent>(TBTouchEventDownType, location);
    }
    static std::shared_ptr<TBPanEvent> draggedEventAtLocation(TBPoint location) {
        return eventWithType_<TBPanEvent>(TBTouchEventDraggedType, location);
    }
    static std::shared_ptr<TBPanEvent> upEventAtLocation(TBPoint location) {
        return eventWithType_<TBPanEvent>(TBTouchEventUpType, location);
    }

    // Points per second, as the gesture reports it.
    TBPoint velocityPoint() const { return _velocityPoint; }
    void setVelocityPoint(TBPoint velocity) { _velocityPoint = velocity; }

    const char* className() const override { return "TBPanEvent"; }

private:
    TBPoint _velocityPoint;
};

// A record's two floats for a point of the input view: relative to the centre of the bounds' size,
// the view spanning -1 to 1 on both axes, y pointing up. The bounds' origin is not used.
struct TBEventPoint {
    float x = 0;
    float y = 0;
    bool operator==(const TBEventPoint&) const = default;
};
TBEventPoint TBEventNormalizedPoint(TBPoint point, const TBRect& bounds);
