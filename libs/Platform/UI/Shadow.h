// Blurred shadows for Cairo, which has no blur of its own: the shape's alpha is drawn into a mask
// of the target's size, blurred there (three box passes, close to a Gaussian), and the shadow
// colour is painted through it, offset in device pixels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Platform/UI/Color.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_pattern cairo_pattern_t;

namespace pf {

// Blurs 8-bit alpha in place with a Gaussian of standard deviation `sigma` pixels; what lies
// outside the image counts as transparent.
void blurAlpha(uint8_t* pixels, int width, int height, size_t stride, double sigma);

// Paints `shape` (a pattern made in `cr`'s current user space, as cairo_pop_group gives it) as a
// shadow: its alpha blurred by `sigma` device pixels, moved by (dx, dy) device pixels (y down),
// in `color`, with `cr`'s current operator. The shape itself is not painted.
void paintShadow(cairo_t* cr, cairo_pattern_t* shape, double sigma, double dx, double dy, const Color& color);

}  // namespace pf
