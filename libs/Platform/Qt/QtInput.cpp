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
    angles.altitude = std::atan2(1.0, lean);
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

double EventTimeBase::map(uint64_t eventMilliseconds, double now) {
    const double seconds = static_cast<double>(eventMilliseconds) / 1000.0;
    double t = offset_ ? seconds + *offset_ : now;
    if (!offset_ || t > now || t < now - kMaximumLag) {
        offset_ = now - seconds;
        t = now;
    }
    if (t < last_) t = last_;
    last_ = t;
    return t;
}

}  // namespace pf::qt
