/*
 * Turns pen, finger and mouse samples into dispatcher contacts, makes two-finger pan and pinch
 * gestures from a stored middle point and spread, and maps window-system event times onto the
 * caller's clock. A contact's id is a per-source base plus the low 32 bits of the sample's id.
 * TwoFingers wants begin, then pans or pinches, then end; calls out of that order return no
 * contacts.
 */
#include "Platform/Qt/QtInput.h"

#include <algorithm>
#include <cmath>

namespace pf::qt {

namespace {
constexpr double kDegrees = M_PI / 180;
// Tablets report at most about 60 degrees; beyond 89 the tangent means nothing.
constexpr double kMaximumTilt = 89;
}  // namespace

PenAngles penAngles(double xTiltDegrees, double yTiltDegrees) {
    // The pen's direction from its tip, in the window's axes with z up from the surface.
    const double tx = std::tan(std::clamp(xTiltDegrees, -kMaximumTilt, kMaximumTilt) * kDegrees);
    const double ty = std::tan(std::clamp(yTiltDegrees, -kMaximumTilt, kMaximumTilt) * kDegrees);
    const double lean = std::hypot(tx, ty);
    PenAngles angles;
    // Both tilts at 45 give tx = ty = 1, so lean ≈ 1.414 and altitude = atan2(1, 1.414) ≈ 0.615
    // rad; no tilt gives pi/2.
    angles.altitude = std::atan2(1.0, lean);
    // An upright pen has no direction, so its azimuth is fixed at 0.
    angles.azimuth = lean > 0 ? std::atan2(ty, tx) : 0;
    return angles;
}

TouchDispatcher::Contact stylusContact(const PenSample& sample, Touch::Phase phase) {
    TouchDispatcher::Contact contact;
    contact.id = kStylusContactBase + (sample.penId & 0xFFFFFFFFull);
    contact.phase = phase;
    contact.location = sample.location;
    contact.type = Touch::Type::Stylus;
    contact.maximumPossibleForce = kStylusMaximumForce;
    // Non-finite pressure counts as none; 0.5 gives force 2, and 1.5 is clamped to the full 4.
    contact.force = std::clamp(std::isfinite(sample.pressure) ? sample.pressure : 0.0, 0.0, 1.0) * kStylusMaximumForce;
    const PenAngles angles = penAngles(std::isfinite(sample.xTilt) ? sample.xTilt : 0,
                                       std::isfinite(sample.yTilt) ? sample.yTilt : 0);
    contact.altitude = angles.altitude;
    contact.azimuth = angles.azimuth;
    contact.eraser = sample.eraser;
    return contact;
}

TouchDispatcher::Contact fingerContact(const FingerSample& sample, Touch::Phase phase) {
    TouchDispatcher::Contact contact;
    contact.id = kTouchContactBase + (sample.id & 0xFFFFFFFFull);
    contact.phase = phase;
    contact.location = sample.location;
    contact.type = Touch::Type::Direct;
    const double diameter = std::max(sample.ellipseWidth, sample.ellipseHeight);
    // A 10 by 16 ellipse gives radius 8; a longer diameter of zero or not finite falls back to the
    // default radius.
    contact.majorRadius = std::isfinite(diameter) && diameter > 0 ? diameter / 2 : kDefaultFingerRadius;
    return contact;
}

TouchDispatcher::Contact mouseContact(Point location, Touch::Phase phase) {
    TouchDispatcher::Contact contact;
    contact.id = kMouseContactId;
    contact.phase = phase;
    contact.location = location;
    contact.type = Touch::Type::Direct;
    contact.majorRadius = kDefaultFingerRadius;
    return contact;
}

std::vector<TouchDispatcher::Contact> TwoFingers::contacts_(Touch::Phase phase) const {
    std::vector<TouchDispatcher::Contact> out;
    for (int side : {-1, 1}) {
        TouchDispatcher::Contact c;
        c.id = kTwoFingerContactBase + (side < 0 ? 0 : 1);
        c.phase = phase;
        c.location = {middle_.x + side * spread_, middle_.y};
        c.type = Touch::Type::Direct;
        c.majorRadius = kDefaultFingerRadius;
        out.push_back(c);
    }
    return out;
}

std::vector<TouchDispatcher::Contact> TwoFingers::begin(Point at, Size bounds) {
    if (down_) return {};
    down_ = true;
    // Narrows for small windows so both fingers fit: width 80 gives min(60, 39) = 39.
    spread_ = std::min(kSpread, std::max(1.0, bounds.width / 2 - 1));
    // Keeps the middle at least the spread from each side: x = 10 in a 300-wide window becomes 60.
    middle_ = {std::clamp(at.x, spread_, std::max(spread_, bounds.width - spread_)), at.y};
    return contacts_(Touch::Phase::Began);
}

std::vector<TouchDispatcher::Contact> TwoFingers::pan(double dx, double dy) {
    if (!down_ || (dx == 0 && dy == 0)) return {};
    middle_.x += dx;
    middle_.y += dy;
    return contacts_(Touch::Phase::Moved);
}

std::vector<TouchDispatcher::Contact> TwoFingers::pinch(double scale) {
    if (!down_ || !(scale > 0) || scale == 1) return {};
    // Never so close that the two fingers become one.
    spread_ = std::max(4.0, spread_ * scale);
    return contacts_(Touch::Phase::Moved);
}

std::vector<TouchDispatcher::Contact> TwoFingers::end(Touch::Phase phase) {
    if (!down_) return {};
    down_ = false;
    return contacts_(phase);
}

double EventTimeBase::map(uint64_t eventMilliseconds, double now) {
    const double seconds = static_cast<double>(eventMilliseconds) / 1000.0;
    double t = offset_ ? seconds + *offset_ : now;
    // The first event, one landing after now, or one over kMaximumLag behind rebases the offset so
    // that event maps to now; with offset 90, an event at 10.5 s maps to 100.5.
    if (!offset_ || t > now || t < now - kMaximumLag) {
        offset_ = now - seconds;
        t = now;
    }
    // Keeps mapped times from going backwards, even after a rebase.
    if (t < last_) t = last_;
    last_ = t;
    return t;
}

}  // namespace pf::qt
