// What a window system's pen, touch and mouse events say, as the touches of the platform layer.
//
// Pure conversions, kept apart from Qt's event classes so that each rule can be checked with plain
// numbers:
//  - a pen (tablet) sample becomes a stylus touch: the force from the pressure on the scale of the
//    platform's pencil, the altitude and azimuth from the two tilt angles, the eraser end as such;
//  - a touch point becomes a finger touch whose major radius is half the longer diameter of its
//    contact ellipse (the platform's finger radius when the screen reports none);
//  - the mouse's left button is one finger;
//  - the wheel, a drag with the middle button and a touchpad's scroll are two fingers that pan, and
//    the wheel with ctrl and a touchpad's pinch two fingers that pinch about the pointer, so that
//    the recognisers that follow fingers follow them too.
// Event times (the window system's milliseconds) are laid on pf::clock() by EventTimeBase.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Platform/UI/TouchDispatcher.h"

namespace pf::qt {

// The force a pen at full pressure reports, as the platform's pencil does.
inline constexpr double kStylusMaximumForce = 4.0;
// The major radius of a finger whose screen reports no contact size, and of the mouse.
inline constexpr double kDefaultFingerRadius = 20.0;

// Identifiers of contacts by source, so that a pen, fingers and the mouse never share one.
inline constexpr uint64_t kStylusContactBase = 1ull << 40;
inline constexpr uint64_t kTouchContactBase = 2ull << 40;
inline constexpr uint64_t kMouseContactId = 3ull << 40;
inline constexpr uint64_t kTwoFingerContactBase = 4ull << 40;

struct PenSample {
    Point location;       // in the window, in points
    double pressure = 0;  // 0 to 1
    double xTilt = 0;     // degrees from the vertical, positive toward the right
    double yTilt = 0;     // degrees from the vertical, positive toward the bottom (the user)
    bool eraser = false;  // the pen's other end
    uint64_t penId = 0;   // the pen's own identifier, for two pens on one tablet
};

// Altitude (radians above the surface, pi/2 upright) and azimuth (radians in the window, 0 toward
// the right, pi/2 toward the bottom) of a pen tilted by the two angles.
struct PenAngles {
    double altitude = 0;
    double azimuth = 0;
};
PenAngles penAngles(double xTiltDegrees, double yTiltDegrees);

TouchDispatcher::Contact stylusContact(const PenSample& sample, Touch::Phase phase);

struct FingerSample {
    uint64_t id = 0;         // the touch point's identifier
    Point location;          // in the window, in points
    double ellipseWidth = 0;   // diameters of the contact ellipse, in points (0: not reported)
    double ellipseHeight = 0;
};
TouchDispatcher::Contact fingerContact(const FingerSample& sample, Touch::Phase phase);

TouchDispatcher::Contact mouseContact(Point location, Touch::Phase phase);

// Two made-up fingers, side by side about a point, that pan and pinch as a person's would. Each
// call gives the contacts to dispatch; none while nothing is under way (pan, pinch, end) or while
// a gesture already is (begin).
class TwoFingers {
public:
    // Half the distance between the fingers as they come down.
    static constexpr double kSpread = 60;
    // The points a notch of the wheel (120 in the window system's eighths of a degree) pans.
    static constexpr double kWheelNotchPoints = 40;
    // The scale a notch of the wheel with ctrl pinches (its inverse the other way).
    static constexpr double kWheelNotchScale = 1.1;
    // How long after the wheel's last event the fingers lift.
    static constexpr double kWheelQuietSeconds = 0.25;

    // Down about `at`, moved inward where the window (`bounds`) would leave a finger outside it.
    std::vector<TouchDispatcher::Contact> begin(Point at, Size bounds);
    std::vector<TouchDispatcher::Contact> pan(double dx, double dy);
    // Apart by `scale` about their middle.
    std::vector<TouchDispatcher::Contact> pinch(double scale);
    std::vector<TouchDispatcher::Contact> end(Touch::Phase phase = Touch::Phase::Ended);
    bool isDown() const { return down_; }

private:
    std::vector<TouchDispatcher::Contact> contacts_(Touch::Phase phase) const;
    bool down_ = false;
    Point middle_;
    double spread_ = kSpread;
};

// Lays the window system's event times (milliseconds on its own clock) on pf::clock(): the events
// keep their spacing, no event is later than now, and none is earlier than the one before. The base
// follows again when the window system's clock jumps or events arrive more than kMaximumLag late.
class EventTimeBase {
public:
    static constexpr double kMaximumLag = 1.0;
    double map(uint64_t eventMilliseconds, double now);

private:
    std::optional<double> offset_;
    double last_ = 0;
};

}  // namespace pf::qt
