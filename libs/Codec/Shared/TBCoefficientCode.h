// The byte-oriented run/value code of 8 x 8 blocks of quantised coefficients, and the decoding of a
// whole plane block by block.
//
// A coded block is a DC difference (one or two bytes) and run/value codes up to the end-of-block
// code 244 or until position 63 has been written. Decoders are given the length of what they may
// read and never read past it; they allocate nothing.
#pragma once

#include <cstddef>
#include <cstdint>

// What the decoders answer for a block or plane that is malformed or ends early.
inline constexpr int kTBDecodeFailed = -1;
inline constexpr uint8_t kTBEndOfBlockCode = 244;

// zigzag[k]: natural index of the k-th coded coefficient.
extern const uint8_t kTBZigzag[64];
// Significant bits of 0..255.
extern const int32_t kTBNBits[256];

// Decodes one block from `length` bytes at the cursor into `coefficients` (natural order). The
// previous DC is read and replaced by this block's DC; `dcOnly` says the end-of-block code came
// straight after the DC. Answers the bytes consumed, or kTBDecodeFailed when a run passes
// position 63, a code would move back (245 with -128), or the bytes end inside the block; the
// coefficients and the previous DC are then unspecified.
int TBDecodeBlockCoefficients(const uint8_t* cursor, size_t length, int16_t* coefficients, int16_t* previousDC,
                              bool* dcOnly);

// Decodes a width x height plane (rows of `width` bytes), (width / 8) x (height / 8) blocks, the
// previous DC starting at 0. A side below 8 decodes nothing and answers 0. Answers the bytes
// consumed or kTBDecodeFailed. DC-only blocks skip the transform and fill the block with
// clamp(DC x q[0] / 8 + 128), the division truncating.
int TBDecodeBlockPlane(const uint8_t* cursor, size_t length, int width, int height, const int16_t* qtable,
                       uint8_t* plane);
