/*
 * Places blocks, enlarges reduced-size tiles and copies finished tiles into the frame, all in
 * caller-owned memory. The SSE2 paths handle whole-tile widths, and a plain memcpy loop handles
 * everything else. In scaleUp, each source row is widened once by widenRow, and that widened row
 * is then copied to fill its f x f squares. TBCopyTileToFrameBuffer chooses streaming stores only
 * when the destination address and stride are both 16-byte aligned.
 */
#include "Codec/Shared/TBBlockUtils.h"

#include <cstdint>
#include <cstring>

#include "Codec/Shared/TBTile.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

void TBCopyBlock(int bx, int by, int n, size_t rowStep, int e, const uint8_t* src, uint8_t* dst) {
    if (n <= 0 || e <= 0) return;
    // The offset is counted in block units, e.g. n = 8, e = 4, bx = 2, by = 1 lands at 8 x rowStep
    // + 64 bytes.
    uint8_t* out = dst + static_cast<size_t>(n) * (static_cast<size_t>(by) * rowStep + static_cast<size_t>(bx) * e);
    const size_t rowBytes = static_cast<size_t>(n) * static_cast<size_t>(e);
    // The two 8 x 8 cases use fixed-size memcpy so each row is a constant-size copy; every other n
    // and e goes through the general loop below.
    if (n == 8 && e == 1) {
        for (int r = 0; r < 8; ++r, out += rowStep, src += 8) std::memcpy(out, src, 8);
    } else if (n == 8 && e == 4) {
        for (int r = 0; r < 8; ++r, out += rowStep, src += 32) std::memcpy(out, src, 32);
    } else {
        for (int r = 0; r < n; ++r, out += rowStep, src += rowBytes) std::memcpy(out, src, rowBytes);
    }
}

namespace {

#if defined(__SSE2__)
inline __m128i load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Builds one destination row from a source row; the other f - 1 rows are copies of it.
template <int F>
inline void widenRow(const uint8_t* src, uint8_t* dst) {
    constexpr int g = kTBTileSide / F;
    for (int x = 0; x < g; x += 4) {
        // Each step takes four 4-byte pixels; with F = 2, x = 4 reads source byte 16 and writes
        // destination byte 32.
        const __m128i v = load(src + 4 * x);  // four pixels
        uint8_t* o = dst + 4 * F * x;
        if constexpr (F == 2) {
            // The low unpack gives p0 p0 p1 p1 and the high one gives p2 p2 p3 p3, so each pixel
            // appears twice in a row.
            store(o, _mm_unpacklo_epi32(v, v));
            store(o + 16, _mm_unpackhi_epi32(v, v));
        } else if constexpr (F == 4) {
            // Each shuffle repeats one pixel four times, so the four stores write 64 bytes, four
            // copies of each pixel in turn.
            store(o, _mm_shuffle_epi32(v, 0x00));
            store(o + 16, _mm_shuffle_epi32(v, 0x55));
            store(o + 32, _mm_shuffle_epi32(v, 0xAA));
            store(o + 48, _mm_shuffle_epi32(v, 0xFF));
        } else {
            // With F = 8 each pixel needs 32 bytes, so its four-copy vector is stored twice in a
            // row.
            const __m128i p[4] = {_mm_shuffle_epi32(v, 0x00), _mm_shuffle_epi32(v, 0x55), _mm_shuffle_epi32(v, 0xAA),
                                  _mm_shuffle_epi32(v, 0xFF)};
            for (int k = 0; k < 4; ++k) {
                store(o + 32 * k, p[k]);
                store(o + 32 * k + 16, p[k]);
            }
        }
    }
}
#else
template <int F>
inline void widenRow(const uint8_t* src, uint8_t* dst) {
    for (int x = 0; x < kTBTileSide / F; ++x)
        for (int k = 0; k < F; ++k) std::memcpy(dst + 4 * (F * x + k), src + 4 * x, 4);
}
#endif

template <int F>
void scaleUp(const uint8_t* src, uint8_t* dst) {
    constexpr int g = kTBTileSide / F;
    for (int y = 0; y < g; ++y) {
        // Source row y becomes destination rows F x y through F x y + F - 1, e.g. F = 4 turns row
        // 3 into rows 12 to 15.
        uint8_t* row = dst + static_cast<size_t>(F * y) * kTBTileRowBytes;
        widenRow<F>(src + static_cast<size_t>(y) * g * 4, row);
        for (int k = 1; k < F; ++k) std::memcpy(row + k * kTBTileRowBytes, row, kTBTileRowBytes);
    }
}

}  // namespace

bool TBScaleUpBlock(const uint8_t* src, int g, int f, uint8_t* dst) {
    // Only exact fits pass, e.g. g = 16 with f = 4; f = 1 with g = 64 passes this check but falls
    // to the default and returns false.
    if (g * f != kTBTileSide) return false;
    switch (f) {
    case 2: scaleUp<2>(src, dst); return true;
    case 4: scaleUp<4>(src, dst); return true;
    case 8: scaleUp<8>(src, dst); return true;
    default: return false;
    }
}

void TBCopyTileToFrameBuffer(int x, int y, int w, int h, size_t srcStride, size_t dstStride, const uint8_t* src,
                             uint8_t* dst) {
    if (w <= 0 || h <= 0 || x < 0 || y < 0) return;
    uint8_t* out = dst + static_cast<size_t>(y) * dstStride + static_cast<size_t>(x) * 4;
#if defined(__SSE2__)
    // Only src may be unaligned, since it is read with unaligned loads; a narrower or unaligned
    // destination takes the memcpy paths.
    if (w == kTBTileSide && ((reinterpret_cast<uintptr_t>(out) | dstStride) & 15) == 0) {
        // Whole rows around the cache: the copier does not read the frame again, and memory is
        // spared reading each line in before it is overwritten.
        for (int r = 0; r < h; ++r, src += srcStride, out += dstStride)
            for (int k = 0; k < kTBTileRowBytes; k += 16)
                _mm_stream_si128(reinterpret_cast<__m128i*>(out + k), load(src + k));
        _mm_sfence();  // the rows are out before anyone is told
        return;
    }
#endif
    if (w == kTBTileSide) {
        for (int r = 0; r < h; ++r, src += srcStride, out += dstStride) std::memcpy(out, src, kTBTileRowBytes);
    } else if (w == 8) {
        for (int r = 0; r < h; ++r, src += srcStride, out += dstStride) std::memcpy(out, src, 32);
    } else {
        const size_t bytes = static_cast<size_t>(w) * 4;
        for (int r = 0; r < h; ++r, src += srcStride, out += dstStride) std::memcpy(out, src, bytes);
    }
}
