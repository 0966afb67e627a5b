/*
 * Mixes linearly toward a second colour; the white and black variants fix that second colour.
 */
#include "SharedUI/TBColorBlending.h"

// With f = 0.25 toward white, a red of 0.4 becomes 0.75 × 0.4 + 0.25 = 0.55.
pf::Color blendedColorWithFraction(const pf::Color& c, double f, const pf::Color& o) {
    double g = 1 - f;
    return pf::Color::rgba(g * c.red + f * o.red, g * c.green + f * o.green, g * c.blue + f * o.blue,
                           g * c.alpha + f * o.alpha);
}

pf::Color blendWithWhiteWithFraction(const pf::Color& c, double f) {
    return blendedColorWithFraction(c, f, pf::Color::rgba(1, 1, 1, 1));
}

pf::Color blendWithBlackWithFraction(const pf::Color& c, double f) {
    return blendedColorWithFraction(c, f, pf::Color::rgba(0, 0, 0, 1));
}
