/*
 * Computes the timing of keyed layer animations and blends their values. activeDuration gives the
 * total playing time. progressAt turns a clock time into an eased fraction, taking delay, repeats,
 * autoreversing and fill mode into account. interpolate then blends the start and end values by
 * that fraction, using one mix overload per value kind. Kinds that cannot be blended component by
 * component switch at the halfway point.
 */
#include "Platform/UI/LayerAnimation.h"

#include <algorithm>
#include <cmath>

namespace pf {

// A non-positive duration counts as 0.25 s and a non-positive repeatCount as one pass;
// autoreversing doubles each pass. For example, duration 0.5, repeatCount 2 and autoreverses give
// 0.5 × 2 × 2 = 2 s. An infinite repeat count is returned before the multiplication.
double LayerAnimation::activeDuration() const {
    double once = duration > 0 ? duration : 0.25;
    double times = repeatCount > 0 ? repeatCount : 1;
    if (std::isinf(times)) return times;
    return once * times * (autoreverses ? 2 : 1);
}

namespace {

// Every curve keeps 0 at 0 and 1 at 1. At t = 0.5, EaseIn gives 0.25 and EaseOut gives 0.75.
// Default and EaseInEaseOut both fall to the smoothstep 3t² − 2t³, which gives 0.5.
double eased(LayerAnimation::Timing timing, double t) {
    switch (timing) {
        case LayerAnimation::Timing::Linear: return t;
        case LayerAnimation::Timing::EaseIn: return t * t;
        case LayerAnimation::Timing::EaseOut: return 1 - (1 - t) * (1 - t);
        default: return t * t * (3 - 2 * t);
    }
}

// Plain linear blend: from 10 to 30 at t = 0.25 gives 15. The overloads below apply it field by
// field.
double mix(double a, double b, double t) { return a + (b - a) * t; }
Point mix(Point a, Point b, double t) { return {mix(a.x, b.x, t), mix(a.y, b.y, t)}; }
Size mix(Size a, Size b, double t) { return {mix(a.width, b.width, t), mix(a.height, b.height, t)}; }
Rect mix(const Rect& a, const Rect& b, double t) { return {mix(a.origin, b.origin, t), mix(a.size, b.size, t)}; }
AffineTransform mix(const AffineTransform& a, const AffineTransform& b, double t) {
    return {mix(a.a, b.a, t), mix(a.b, b.b, t), mix(a.c, b.c, t), mix(a.d, b.d, t), mix(a.tx, b.tx, t), mix(a.ty, b.ty, t)};
}
Color mix(const Color& a, const Color& b, double t) {
    // A patterned colour cannot be blended, so the result is a or b whole. A blended colour
    // carries no pattern.
    if (a.pattern || b.pattern) return t < 0.5 ? a : b;
    return Color{mix(a.red, b.red, t), mix(a.green, b.green, t), mix(a.blue, b.blue, t), mix(a.alpha, b.alpha, t), nullptr};
}
Path mix(const Path& a, const Path& b, double t) {
    const auto& ea = a.elements();
    const auto& eb = b.elements();
    // Paths blend point by point only when both have the same count and order of element kinds;
    // otherwise they switch at t = 0.5.
    if (ea.size() != eb.size()) return t < 0.5 ? a : b;
    for (size_t i = 0; i < ea.size(); ++i)
        if (ea[i].op != eb[i].op) return t < 0.5 ? a : b;
    Path out;
    for (size_t i = 0; i < ea.size(); ++i) {
        const Path::Element& x = ea[i];
        const Path::Element& y = eb[i];
        switch (x.op) {
            case Path::Op::Move: out.moveTo(mix(x.p[0], y.p[0], t)); break;
            case Path::Op::Line: out.lineTo(mix(x.p[0], y.p[0], t)); break;
            case Path::Op::Curve: out.curveTo(mix(x.p[0], y.p[0], t), mix(x.p[1], y.p[1], t), mix(x.p[2], y.p[2], t)); break;
            case Path::Op::Close: out.close(); break;
            case Path::Op::Rect: out.addRect(mix(x.rect, y.rect, t)); break;
            case Path::Op::Ellipse: out.addEllipse(mix(x.rect, y.rect, t)); break;
            case Path::Op::RoundedRect: out.addRoundedRect(mix(x.rect, y.rect, t), mix(x.radius, y.radius, t)); break;
        }
    }
    return out;
}

}  // namespace

std::optional<double> LayerAnimation::progressAt(double begin, double time) const {
    const double once = duration > 0 ? duration : 0.25;
    // Time is measured from the end of the delay, so a negative value means the animation has not
    // started.
    const double elapsed = time - begin - delay;
    if (elapsed < 0) {
        // Before the start, a backwards fill holds the start value (eased 0 is 0 for every curve).
        if (fillMode == FillMode::Backwards || fillMode == FillMode::Both) return eased(timing, 0);
        return std::nullopt;
    }
    if (elapsed >= activeDuration()) {
        if (fillMode != FillMode::Forwards && fillMode != FillMode::Both) return std::nullopt;
        const double times = repeatCount > 0 ? repeatCount : 1;
        // The end of the last pass: back at the start when the passes reverse.
        const bool reversed = autoreverses;
        // The last pass may be partial. repeatCount 2.5 ends halfway through a pass (last = 0.5),
        // while a whole count ends at 1.
        const double fraction = times - std::floor(times);
        const double last = fraction > 0 ? fraction : 1;
        return eased(timing, reversed ? 1 - last : last);
    }
    // Position within the current pass. With once = 0.4 and elapsed = 1.0, pass is 2.5 and t is
    // 0.5.
    double pass = elapsed / once;
    double t = pass - std::floor(pass);
    // Autoreversing plays odd-numbered passes backwards. With elapsed 0.6 and once 0.4, index is 1
    // and t becomes 1 − 0.5 = 0.5, on the way back.
    if (autoreverses) {
        const double half = elapsed / once;
        const auto index = static_cast<long long>(std::floor(half));
        t = half - double(index);
        if (index % 2 == 1) t = 1 - t;
    }
    // The clamp keeps rounding from pushing t outside the curve's 0…1 domain.
    return eased(timing, std::clamp(t, 0.0, 1.0));
}

// True through the delay as well as the passes, and always true when activeDuration is infinite.
bool LayerAnimation::runningAt(double begin, double time) const {
    const double elapsed = time - begin - delay;
    return elapsed < activeDuration();
}

// A missing end is replaced by the model value. For example, from 0.0 to nothing with model 10 at
// t = 0.3 gives 3. When both ends and the model are empty, the result is empty.
AnimationValue interpolate(const AnimationValue& from, const AnimationValue& to, const AnimationValue& model,
                           double t) {
    const AnimationValue& a = std::holds_alternative<std::monostate>(from) ? model : from;
    const AnimationValue& b = std::holds_alternative<std::monostate>(to) ? model : to;
    if (a.index() != b.index()) return t < 0.5 ? a : b;
    return std::visit(
        [&](const auto& x) -> AnimationValue {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return x;
            } else {
                // b holds the same alternative as a, as checked above, so std::get cannot fail
                // here.
                return mix(x, std::get<T>(b), t);
            }
        },
        a);
}

}  // namespace pf
