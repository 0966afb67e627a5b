// Mixing two colours component by component, alpha included.
#pragma once

#include "Platform/UI/Color.h"

// (1 − f) × the colour + f × the other, for red, green, blue and alpha.
pf::Color blendedColorWithFraction(const pf::Color& color, double fraction, const pf::Color& other);
// Toward opaque white (1, 1, 1, 1).
pf::Color blendWithWhiteWithFraction(const pf::Color& color, double fraction);
// Toward opaque black (0, 0, 0, 1).
pf::Color blendWithBlackWithFraction(const pf::Color& color, double fraction);
