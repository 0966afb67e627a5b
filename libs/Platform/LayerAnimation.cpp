/*
 * Works out how long a recorded layer animation runs, from its duration, repeat count and
 * reversal.
 */
#include "Platform/LayerAnimation.h"

#include <cmath>

namespace pf {

double LayerAnimation::activeDuration() const {
    // Non-positive values fall back to one 0.25 s play, e.g. 0.3 s, repeatCount 2, autoreverses
    // gives 1.2 s.
    double once = duration > 0 ? duration : 0.25;
    double times = repeatCount > 0 ? repeatCount : 1;
    if (std::isinf(times)) return times;
    return once * times * (autoreverses ? 2 : 1);
}

}  // namespace pf
