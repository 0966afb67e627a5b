// YCoCg planes to 32-bit pixels: B = Y - co - cg, G = Y + cg, R = Y + co - cg (co, cg the chroma
// bytes less 128), each saturated to 0..255, A = 255; bytes B, G, R, A.
#pragma once

#include <cstddef>
#include <cstdint>

// One chroma sample per pixel; `count` a multiple of 8.
void TBYCoCg444ToBGRA(const uint8_t* y, const uint8_t* co, const uint8_t* cg, uint8_t* out, int count);
// Chroma planes of width / 2 by height / 2 (height = count / width): the sample at (x / 2, y / 2)
// colours pixel (x, y). `width` a multiple of 16 and the height even; any other shape writes
// nothing.
void TBYCoCg420ToBGRA(const uint8_t* y, const uint8_t* co, const uint8_t* cg, uint8_t* out, int count, int width);

// The paths behind them; identical results.
void TBYCoCg444ToBGRAScalar(const uint8_t* y, const uint8_t* co, const uint8_t* cg, uint8_t* out, int count);
void TBYCoCg420ToBGRAScalar(const uint8_t* y, const uint8_t* co, const uint8_t* cg, uint8_t* out, int count,
                            int width);
#if defined(__SSE2__)
#define TB_HAVE_SSE2_COLOR 1
void TBYCoCg444ToBGRASSE2(const uint8_t* y, const uint8_t* co, const uint8_t* cg, uint8_t* out, int count);
void TBYCoCg420ToBGRASSE2(const uint8_t* y, const uint8_t* co, const uint8_t* cg, uint8_t* out, int count, int width);
#endif

// True when the 4:2:0 conversion takes this shape.
inline bool TBYCoCg420ShapeIsValid(int count, int width) {
    return width > 0 && width % 16 == 0 && count > 0 && count % width == 0 && (count / width) % 2 == 0;
}
