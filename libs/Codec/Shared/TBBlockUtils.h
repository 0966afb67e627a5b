// Block routines of tile reconstruction: clamping, placing square blocks, enlarging tiles coded at
// reduced size, and copying a tile into the frame buffer. Caller-owned buffers; nothing allocates.
#pragma once

#include <cstddef>
#include <cstdint>

// The value limited to 0..255.
inline int TBClampByte(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Copies n rows of n x e bytes (stored row after row at `src`) to `dst` at byte offset
// n x (by x rowStep + bx x e), advancing rowStep bytes a row.
void TBCopyBlock(int bx, int by, int n, size_t rowStep, int e, const uint8_t* src, uint8_t* dst);

// Enlarges a g x g block of pixels (rows of g pixels) f times into 64 x 64 pixels (rows of 64):
// each source pixel fills an f x f square. Serves f = 2, 4, 8 with g x f = 64; answers false
// (nothing written) for anything else.
bool TBScaleUpBlock(const uint8_t* src, int g, int f, uint8_t* dst);

// Copies h rows of w pixels from `src` to `dst` at byte y x dstStride + x x 4. The caller clips
// w and h to the frame; nothing is copied when either is not positive. Whole 64-pixel rows whose
// destination is 16-byte aligned are stored around the cache (the frame is read next by its
// display), and are all out when the function returns.
void TBCopyTileToFrameBuffer(int x, int y, int w, int h, size_t srcStride, size_t dstStride, const uint8_t* src,
                             uint8_t* dst);
