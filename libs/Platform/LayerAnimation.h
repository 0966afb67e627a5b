// Keyed layer animations, recorded and not played: a layer keeps what was added under each key
// (key path, start and end values, duration, timing, fill) so that tests and the snapshot code can
// read it, and drops it when it is removed or, unless told to stay, when its time is over.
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

#include <string>
#include <variant>

#include "Platform/Color.h"
#include "Platform/Geometry.h"
#include "Platform/Path.h"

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
    bool operator==(const LayerAnimation&) const = default;
};

}  // namespace pf
