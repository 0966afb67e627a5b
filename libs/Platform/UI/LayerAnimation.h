// Keyed layer animations: a layer keeps what was added under each key (key path, start and end
// values, duration, timing, fill) so that tests can read it, and drops it when it is removed or,
// unless told to stay, when its time is over. The model value never changes; what a window shows is
// the presentation value, where the animation stands at the time it draws (Layer.h).
//
//     pf::LayerAnimation grow = pf::LayerAnimation::basic("path");
//     grow.toValue = pf::Path::roundedRect({{0, 0}, {120, 30}}, 15);
//     grow.duration = 0.3;
//     grow.timing = pf::LayerAnimation::Timing::EaseInEaseOut;
//     grow.fillMode = pf::LayerAnimation::FillMode::Forwards;
//     grow.removedOnCompletion = false;
//     layer->addAnimation(grow, "path");      // the model value of the path does not change
//
// View animations (Animation.h) add entries of their own under the key path they change, so
// removing a layer's animations also ends the view animations that moved it.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "Platform/UI/Color.h"
#include "Platform/Foundation/Geometry.h"
#include "Platform/UI/Path.h"

namespace pf {

// No value (std::monostate): the animation starts, or ends, at the layer's current value.
using AnimationValue = std::variant<std::monostate, double, Point, Size, Rect, AffineTransform, Color, Path>;

struct LayerAnimation {
    enum class Timing { Default, Linear, EaseIn, EaseOut, EaseInEaseOut };
    enum class FillMode { Removed, Forwards, Backwards, Both };

    static LayerAnimation basic(std::string keyPath) {
        LayerAnimation a;
        a.keyPath = std::move(keyPath);
        return a;
    }

    std::string keyPath;
    AnimationValue fromValue;
    AnimationValue toValue;
    // Seconds; a zero duration counts as the platform's default of 0.25 s.
    double duration = 0;
    double delay = 0;
    Timing timing = Timing::Default;
    FillMode fillMode = FillMode::Removed;
    bool removedOnCompletion = true;
    // 0 plays once; infinity repeats for ever.
    double repeatCount = 0;
    bool autoreverses = false;

    // How long the animation runs, repeats and reversal included (infinity when it repeats for ever).
    double activeDuration() const;
    // Where an animation begun at `begin` stands at `time` (both on the clock): the eased fraction
    // of the way from its start value to its end value, or nullopt when it shows nothing then
    // (before its delay unless it fills backwards, after its end unless it fills forwards).
    std::optional<double> progressAt(double begin, double time) const;
    // Whether its value changes with time at `time`.
    bool runningAt(double begin, double time) const;
    bool operator==(const LayerAnimation&) const = default;
};

// A fraction t of the way between two values of one kind; paths of the same elements move point
// by point, values that cannot be blended switch halfway. A missing value stands for `model`.
AnimationValue interpolate(const AnimationValue& from, const AnimationValue& to, const AnimationValue& model,
                           double t);

}  // namespace pf
