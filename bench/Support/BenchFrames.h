// The desktop frames the decoding benchmarks feed: a 2732 x 2048 desktop picture, encoded as a
// desktop sends it, whole or where a window changed it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "TileEncoder/TestImages.h"
#include "TileEncoder/TileEncoder.h"

namespace vxbench {

inline constexpr int kFrameWidth = 2732, kFrameHeight = 2048;

// The encoder (quality 75) and the picture (a desktop, seed 11), made once.
const vxenc::TileEncoder& frameEncoder();
const vxenc::Image& frameScreen();

// Every tile, factor 1, 4:2:0 as a desktop sends its interface; none, with the reason in *error,
// when the frame could not be encoded.
std::vector<std::vector<uint8_t>> fullFrameTiles(std::string* error);

// A photo-like window of `width` x `height` at (left, top), inside the screen: P tiles (generation
// 2) for the sub-blocks it changed.
std::vector<std::vector<uint8_t>> windowFrameTiles(int left, int top, int width, int height);

}  // namespace vxbench
