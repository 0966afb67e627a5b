// SSE2 colour conversion, 16 pixels a step in 16-bit lanes (the sums stay within -254..510).
#include "Codec/Shared/TBColorConvert.h"

#if defined(TB_HAVE_SSE2_COLOR)

#include <emmintrin.h>

namespace {

// Eight pixels from 16-bit Y, co, cg (chroma already less 128), as two vectors of 4 pixels.
struct Eight {
    __m128i b, g, r;  // 16-bit lanes
};

// t = y - cg is shared: subtracting co gives B and adding co gives R, with 16-bit lanes that hold
// the full range.
inline Eight convert(__m128i y, __m128i co, __m128i cg) {
    const __m128i t = _mm_sub_epi16(y, cg);
    return {_mm_sub_epi16(t, co), _mm_add_epi16(y, cg), _mm_add_epi16(t, co)};
}

// Stores 16 pixels from the two halves' channels.
inline void store16(const Eight& lo, const Eight& hi, uint8_t* out) {
    // Unsigned saturation packs to 0..255, as TBClampByte does in the scalar path; lo becomes
    // bytes 0..7 and hi bytes 8..15.
    const __m128i b = _mm_packus_epi16(lo.b, hi.b);
    const __m128i g = _mm_packus_epi16(lo.g, hi.g);
    const __m128i r = _mm_packus_epi16(lo.r, hi.r);
    const __m128i a = _mm_set1_epi8(static_cast<char>(0xFF));
    // Interleaving B with G and R with A, then pairing them as 16-bit units, gives B, G, R, A
    // quadruples in pixel order: four stores write 64 bytes for 16 pixels.
    const __m128i bgLo = _mm_unpacklo_epi8(b, g), bgHi = _mm_unpackhi_epi8(b, g);
    const __m128i raLo = _mm_unpacklo_epi8(r, a), raHi = _mm_unpackhi_epi8(r, a);
    __m128i* o = reinterpret_cast<__m128i*>(out);
    _mm_storeu_si128(o + 0, _mm_unpacklo_epi16(bgLo, raLo));
    _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(bgLo, raLo));
    _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(bgHi, raHi));
    _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(bgHi, raHi));
}

inline __m128i load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

}  // namespace

void TBYCoCg444ToBGRASSE2(const uint8_t* y, const uint8_t* co, const uint8_t* cg, uint8_t* out, int count) {
    // Chroma bytes are widened to 16 bits before the 128 is subtracted, so values below 128 turn
    // negative instead of wrapping.
    const __m128i zero = _mm_setzero_si128(), bias = _mm_set1_epi16(128);
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128i vy = load16(y + i), vco = load16(co + i), vcg = load16(cg + i);
        const Eight lo = convert(_mm_unpacklo_epi8(vy, zero), _mm_sub_epi16(_mm_unpacklo_epi8(vco, zero), bias),
                                 _mm_sub_epi16(_mm_unpacklo_epi8(vcg, zero), bias));
        const Eight hi = convert(_mm_unpackhi_epi8(vy, zero), _mm_sub_epi16(_mm_unpackhi_epi8(vco, zero), bias),
                                 _mm_sub_epi16(_mm_unpackhi_epi8(vcg, zero), bias));
        store16(lo, hi, out + 4 * i);
    }
    if (i < count) TBYCoCg444ToBGRAScalar(y + i, co + i, cg + i, out + 4 * i, count - i);
}

void TBYCoCg420ToBGRASSE2(const uint8_t* y, const uint8_t* co, const uint8_t* cg, uint8_t* out, int count, int width) {
    // Width a multiple of 16 means the inner loop has no remainder, and each 8-byte chroma load
    // stays within a chroma row of width / 2.
    if (!TBYCoCg420ShapeIsValid(count, width)) return;
    const __m128i zero = _mm_setzero_si128(), bias = _mm_set1_epi16(128);
    const int height = count / width, half = width / 2;
    // Rows are taken in pairs, because two luma rows share one chroma row.
    for (int row = 0; row < height; row += 2) {
        const uint8_t* cor = co + (row / 2) * half;
        const uint8_t* cgr = cg + (row / 2) * half;
        for (int x = 0; x < width; x += 16) {
            // Eight chroma samples, each doubled across its two columns.
            const __m128i c8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cor + x / 2));
            const __m128i g8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cgr + x / 2));
            const __m128i c16 = _mm_sub_epi16(_mm_unpacklo_epi8(c8, zero), bias);
            const __m128i g16 = _mm_sub_epi16(_mm_unpacklo_epi8(g8, zero), bias);
            // Unpacking a vector with itself doubles each sample: lanes c0, c0, c1, c1 … colour
            // pixels x to x + 7, and the high half colours x + 8 to x + 15.
            const __m128i coLo = _mm_unpacklo_epi16(c16, c16), coHi = _mm_unpackhi_epi16(c16, c16);
            const __m128i cgLo = _mm_unpacklo_epi16(g16, g16), cgHi = _mm_unpackhi_epi16(g16, g16);
            // The chroma vectors are built once and used for both rows of the pair.
            for (int r = row; r < row + 2; ++r) {
                const __m128i vy = load16(y + r * width + x);
                store16(convert(_mm_unpacklo_epi8(vy, zero), coLo, cgLo), convert(_mm_unpackhi_epi8(vy, zero), coHi, cgHi),
                        out + 4 * (r * width + x));
            }
        }
    }
}

#endif
