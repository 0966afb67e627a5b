// Offscreen drawing contexts for the interface code.
#pragma once

#include <memory>

#include "Platform/UI/Graphics.h"

// A bitmap context of width × height pixels: 8 bits per component, device RGB, premultiplied
// alpha stored first in 32-bit little-endian pixels (bytes in memory B, G, R, A), rows as the
// library lays them out. nullptr when the size is refused. The caller owns it.
std::unique_ptr<pf::GraphicsContext> TBCreateBitmapContext(size_t width, size_t height);
