/*
 * Scalar YCoCg to BGRA conversion, plus the entry points that switch to the SSE2 paths when the
 * header defines TB_HAVE_SSE2_COLOR.
 */
#include "Codec/Shared/TBColorConvert.h"

#include "Codec/Shared/TBBlockUtils.h"

namespace {

// For example, y = 100, co = 138, cg = 118 become co 10 and cg -10, giving B 100, G 90, R 120.
inline void pixel(int y, int co, int cg, uint8_t* out) {
    co -= 128;
    cg -= 128;
    out[0] = static_cast<uint8_t>(TBClampByte(y - co - cg));
    out[1] = static_cast<uint8_t>(TBClampByte(y + cg));
    out[2] = static_cast<uint8_t>(TBClampByte(y + co - cg));
    out[3] = 255;
}

}  // namespace

void TBYCoCg444ToBGRAScalar(const uint8_t* y, const uint8_t* co, const uint8_t* cg, uint8_t* out, int count) {
    for (int i = 0; i < count; ++i) pixel(y[i], co[i], cg[i], out + 4 * i);
}

void TBYCoCg420ToBGRAScalar(const uint8_t* y, const uint8_t* co, const uint8_t* cg, uint8_t* out, int count,
                            int width) {
    // A rejected shape returns with out untouched.
    if (!TBYCoCg420ShapeIsValid(count, width)) return;
    const int height = count / width, half = width / 2;
    for (int row = 0; row < height; ++row)
        for (int x = 0; x < width; ++x) {
            // For example, at width 16, row 3 and x 5: chroma index 1 x 8 + 2 = 10, luma index 53.
            const int c = (row / 2) * half + x / 2, i = row * width + x;
            pixel(y[i], co[c], cg[c], out + 4 * i);
        }
}

// Both paths give identical bytes, so callers need not know which one ran.
void TBYCoCg444ToBGRA(const uint8_t* y, const uint8_t* co, const uint8_t* cg, uint8_t* out, int count) {
#if defined(TB_HAVE_SSE2_COLOR)
    TBYCoCg444ToBGRASSE2(y, co, cg, out, count);
#else
    TBYCoCg444ToBGRAScalar(y, co, cg, out, count);
#endif
}

void TBYCoCg420ToBGRA(const uint8_t* y, const uint8_t* co, const uint8_t* cg, uint8_t* out, int count, int width) {
#if defined(TB_HAVE_SSE2_COLOR)
    TBYCoCg420ToBGRASSE2(y, co, cg, out, count, width);
#else
    TBYCoCg420ToBGRAScalar(y, co, cg, out, count, width);
#endif
}
