// Colour side of the tile encoder: B, G, R, A pixels to the Y, Co, Cg planes the tablet converts
// back with B = Y - co - cg, G = Y + cg, R = Y + co - cg (co, cg biased by 128 in the planes).
#pragma once

#include <cstdint>
#include <vector>

namespace vxenc {

struct YCoCgPlanes {
    int size = 0;         // Y is size x size
    int chromaSize = 0;   // Co and Cg are chromaSize x chromaSize (size / 2 when subsampled)
    std::vector<uint8_t> y, co, cg;
};

// Box-filters a size x size block of pixels (rows of `stride` bytes) down by `factor` (which must
// divide size), each channel rounded to nearest.
std::vector<uint8_t> downscaleBGRA(const uint8_t* bgra, int stride, int size, int factor);

// Planes of a size x size block of pixels; with `subsampled` each chroma sample is the mean of
// its 2 x 2 square (size must then be even).
YCoCgPlanes toYCoCg(const uint8_t* bgra, int stride, int size, bool subsampled);

}  // namespace vxenc
