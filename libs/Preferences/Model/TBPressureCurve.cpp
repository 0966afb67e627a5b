#include "Preferences/Model/TBPressureCurve.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <functional>

#include "CorvaKit/Utils/TBLog.h"

std::shared_ptr<TBPressureCurve> TBPressureCurve::passThroughPressureCurve() {
    return std::make_shared<TBPressureCurve>();
}

std::shared_ptr<TBPressureCurve> TBPressureCurve::defaultPressureCurve() {
    return std::make_shared<TBPressureCurve>(1.239, 0.032, 0.435, 0.04, 1.0);
}

std::shared_ptr<TBPressureCurve> TBPressureCurve::pressureCurveWithGain(double gain, double controlPointX,
                                                                        double controlPointY, double minimumValue,
                                                                        double maximumValue) {
    return std::make_shared<TBPressureCurve>(gain, controlPointX, controlPointY, minimumValue, maximumValue);
}

pf::Value TBPressureCurve::plistWithGain(double gain, double controlPointX, double controlPointY, double minimumValue,
                                         double maximumValue) {
    return TBPressureCurve(gain, controlPointX, controlPointY, minimumValue, maximumValue).plist();
}

namespace {

// Within 0..1; NaN counts as 0.
double unitInterval(double v) {
    if (!(v > 0)) return 0;
    return v < 1 ? v : 1;
}

}  // namespace

double TBPressureCurve::normalizedPressure(double input) const {
    // The force is not clamped above: a tilted pencil reports more than 1, and under a curve with a
    // low gain the pressure keeps rising with it, up to the maximum. Below, no force is no force
    // (negative and undefined inputs give the curve's value at 0).
    const double x = input > 0 ? input : 0;
    const double cx = unitInterval(_controlPointX);
    const double lo = _minimumValue, cy = _controlPointY, hi = _maximumValue;
    // The curve's parameter t for x, where x(t) = 2t(1 - t)cx + t². Solving the quadratic as
    // (cx - s) / (2cx - 1) divides by zero at cx = 0.5 (where x(t) = t) and loses digits near it;
    // multiplied out, t = x / (cx + s), which is the same root without that pole. The square
    // root's argument is negative only for an x the curve never reaches (cx above 0.5, x past the
    // turn of x(t)); then, as for an infinite input, the answer is undefined and clamps to the
    // maximum below.
    const double d = cx * cx - 2 * x * cx + x;
    double y = NAN;
    if (d >= 0 && std::isfinite(x)) {
        const double s = std::sqrt(d);
        const double t = x > 0 ? x / (cx + s) : 0;
        // y(t) = (1 - t)² lo + 2t(1 - t) cy + t² hi, in powers of t: the Bernstein terms cancel
        // each other for the large t of large forces.
        const double a = lo - 2 * cy + hi;
        // Beyond the end point the curve is extrapolated; where that turns down (its y has a top
        // past t = 1) harder pressing must not give less: the maximum, as past the curve's reach.
        const bool fallsBeyondEnd = t > 1 && t * a + (cy - lo) < 0;
        if (!fallsBeyondEnd) y = (lo + t * (2 * (cy - lo) + t * a)) * _gain;
    }
    const double out = boundValue(y, lo, hi);
    return std::isfinite(out) ? out : 0;
}

double TBPressureCurve::boundValue(double value, double minValue, double maxValue) {
    double v = value < maxValue ? value : maxValue;
    return v < minValue ? minValue : v;
}

pf::Value TBPressureCurve::plist() const {
    pf::Value form = pf::Value::dictionary();
    form.set("v", kPlistVersion);
    form.set("gain", _gain);
    form.set("controlPointX", _controlPointX);
    form.set("controlPointY", _controlPointY);
    form.set("minimumValue", _minimumValue);
    form.set("maximumValue", _maximumValue);
    return form;
}

bool TBPressureCurve::loadPlist(const pf::Value& plist) {
    if (plist.isNull()) {
        TBLogError(TB_FUNC, "plist is nil");
        return false;
    }
    if (!plist.isDictionary()) {
        TBLogError(TB_FUNC, "plist is not a NSDictionary");
        return false;
    }
    uint64_t version = 0;
    if (const pf::Value* v = plist.find("v")) {
        version = v->asUInteger();
    } else {
        TBLogError(TB_FUNC, "version is nil");
    }
    if (version >= 2) {
        TBLogError(TB_FUNC, "Unknown plistVersion: %ud", static_cast<unsigned>(std::min<uint64_t>(version, UINT32_MAX)));
        return false;
    }
    static const char* const names[] = {"gain", "controlPointX", "controlPointY", "minimumValue", "maximumValue"};
    float values[5];
    for (int i = 0; i < 5; ++i) {
        const pf::Value* number = plist.find(names[i]);
        if (!number) {
            TBLogError(TB_FUNC, "%s is nil", names[i]);
            return false;
        }
        // Stored in single precision. A value that is no number, or none a float can hold, would
        // make every pressure undefined: the curve keeps what it had.
        double d = number->asReal(NAN);
        if (!number->isNumber() || !std::isfinite(d) || std::fabs(d) > FLT_MAX) {
            TBLogError(TB_FUNC, "%s is not a finite number", names[i]);
            return false;
        }
        values[i] = static_cast<float>(d);
    }
    _gain = values[0];
    _controlPointX = values[1];
    _controlPointY = values[2];
    _minimumValue = values[3];
    _maximumValue = values[4];
    return true;
}

bool TBPressureCurve::isEqual(const TBPressureCurve& o) const {
    return std::fabs(_gain - o._gain) < kEqualityTolerance &&
           std::fabs(_controlPointX - o._controlPointX) < kEqualityTolerance &&
           std::fabs(_controlPointY - o._controlPointY) < kEqualityTolerance &&
           std::fabs(_minimumValue - o._minimumValue) < kEqualityTolerance &&
           std::fabs(_maximumValue - o._maximumValue) < kEqualityTolerance;
}

size_t TBPressureCurve::hash() const { return std::hash<std::string>()(description()); }

std::string TBPressureCurve::description() const {
    char buf[128];
    std::snprintf(buf, sizeof buf, "<gain:%.2f x:%.2f y:%.2f min:%.2f max:%.2f>", _gain, _controlPointX,
                  _controlPointY, _minimumValue, _maximumValue);
    return buf;
}
