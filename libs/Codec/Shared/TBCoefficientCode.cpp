/*
 * Decodes the byte-oriented coefficient code of 8 x 8 blocks. A 256-entry table built at compile
 * time sorts each code byte into a plain run/value, the end-of-block code, or an escape that reads
 * one or two more bytes. decodeBlock comes in a checked and an unchecked form:
 * TBDecodeBlockCoefficients always uses the checked one, while TBDecodeBlockPlane takes the
 * unchecked one whenever at least kMaxBlockBytes remain. The plane decoder carries the previous DC
 * through every block in raster order. It then fills a DC-only block with one flat value, or
 * passes the coefficients and the quantisation table to the inverse transform, which writes
 * straight into the plane.
 */
#include "Codec/Shared/TBCoefficientCode.h"

#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Codec/Shared/TBBlockUtils.h"
#include "Codec/Shared/TBInverseDCT.h"

const uint8_t kTBZigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

// Used only by escapes 245 to 247 to derive a run from the value's size; for example 5 has 3 bits,
// so code 246 with byte 5 gives run 8 - 3 = 5.
const int32_t kTBNBits[256] = {
    0, 1, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5,
    6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
};

namespace {

// Kind of a code byte: a plain code is complete in one byte, kEnd stops the block, and kEscape
// means the run and value come from the following bytes.
enum : uint8_t { kPlain, kEnd, kEscape };

// One-byte codes carry their run and value; 245 and up read more bytes.
struct Code {
    uint8_t kind;
    // Plain codes in the table only ever carry runs 0 to 7, and escapes carry 0; escape runs are
    // worked out in decodeBlock instead.
    int8_t run;
    int16_t value;
};

// Covers all 256 bytes: 0..118 and 122..240 from the ranges, 119..121 and 241..243 from the loop,
// 244 as the end code, and 245..255 as escapes.
constexpr std::array<Code, 256> makeCodes() {
    std::array<Code, 256> t{};
    struct Range {
        // For example, code 70 falls in {63, 93, 1, 62, 1}, giving run 1 and value 8; code 0 gives
        // run 0 and value 1; code 122 gives run 0 and value -1.
        int first, last, run, base, sign;  // value = sign * (c - base)
    };
    constexpr Range ranges[] = {
        {0, 62, 0, -1, 1},       {63, 93, 1, 62, 1},      {94, 108, 2, 93, 1},     {109, 115, 3, 108, 1},
        {116, 118, 4, 115, 1},   {122, 184, 0, 121, -1},  {185, 215, 1, 184, -1},  {216, 230, 2, 215, -1},
        {231, 237, 3, 230, -1},  {238, 240, 4, 237, -1},
    };
    for (const Range& r : ranges)
        for (int c = r.first; c <= r.last; ++c)
            t[c] = {kPlain, static_cast<int8_t>(r.run), static_cast<int16_t>(r.sign * (c - r.base))};
    // Runs 5 to 7 only have the values +1 (codes 119..121) and -1 (codes 241..243).
    for (int k = 0; k < 3; ++k) {
        t[119 + k] = {kPlain, static_cast<int8_t>(5 + k), 1};
        t[241 + k] = {kPlain, static_cast<int8_t>(5 + k), -1};
    }
    t[kTBEndOfBlockCode] = {kEnd, 0, 0};
    for (int c = 245; c < 256; ++c) t[c] = {kEscape, 0, 0};
    return t;
}
constexpr std::array<Code, 256> kCodes = makeCodes();

// DC bytes plus 63 codes of at most 3 bytes: a block never reads more.
constexpr size_t kMaxBlockBytes = 2 + 63 * 3;

// Wraps to 16-bit two's complement, so a running DC of 32767 plus 1 becomes -32768 instead of
// failing.
inline int16_t dcLow16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v))); }

// Zeroes coefficients 1..63 (and 0, which the caller sets again) without a string instruction,
// whose start-up cost is what a short block takes to decode.
inline void clearAC(int16_t* coef) {
    // The DC was already written by the caller, so it is saved across the full 64-entry clear.
    const int16_t dc = coef[0];
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    // Eight unaligned 16-byte stores cover all 64 coefficients.
    for (int k = 0; k < 64; k += 8) _mm_storeu_si128(reinterpret_cast<__m128i*>(coef + k), zero);
#else
    std::memset(coef, 0, 64 * sizeof(int16_t));
#endif
    coef[0] = dc;
}

// Checked: every byte is bounds-checked against `length`; unchecked when the caller knows that
// kMaxBlockBytes are there.
template <bool Checked>
inline int decodeBlock(const uint8_t* in, size_t length, int16_t* coef, int16_t* previousDC, bool* dcOnly) {
    size_t i = 0;
    if (Checked && i >= length) return kTBDecodeFailed;
    // The first byte is read as signed. An odd byte is a one-byte difference, for example 0xFF
    // gives -1 >> 1 = -1. Zero means no change. Any other even byte takes a second byte: a = 2
    // with b = 64 gives 64 | 64 = 64.
    const int32_t a = static_cast<int8_t>(in[i++]);
    int32_t difference = 0;
    if (a & 1) {
        difference = a >> 1;
    } else if (a != 0) {
        if (Checked && i >= length) return kTBDecodeFailed;
        difference = static_cast<int32_t>(static_cast<uint32_t>(a) * 32u | in[i++]);  // OR, not plus
    }
    // The DC accumulates from block to block through previousDC.
    coef[0] = dcLow16(*previousDC + difference);
    *previousDC = coef[0];
    // Flat content is mostly DC-only blocks: they need no cleared coefficients.
    if (!(Checked && i >= length) && in[i] == kTBEndOfBlockCode) {
        *dcOnly = true;
        // The peeked end code is consumed. In the checked form with no byte left, the peek is
        // skipped and the loop's first read reports the failure.
        return static_cast<int>(i + 1);
    }
    // Needed in the plane decoder, because coef is reused and still holds the previous block's AC
    // terms.
    clearAC(coef);

    // p is the next zigzag position to fill; the AC terms start at 1.
    int p = 1;
    while (p < 64) {
        if (Checked && i >= length) return kTBDecodeFailed;
        const uint8_t c = in[i++];
        const Code code = kCodes[c];
        int run = code.run, value = code.value;
        // Positions not yet written stay zero.
        if (code.kind == kEnd) break;
        if (code.kind == kEscape) {
            // Codes 254 and 255 read two bytes; codes 245 to 253 read one.
            const size_t extra = c >= 254 ? 2 : 1;
            // In checked mode i never exceeds length here, so the subtraction cannot wrap.
            if (Checked && extra > length - i) return kTBDecodeFailed;
            const int b = in[i];
            switch (c) {
            case 245: {
                const int v = static_cast<int8_t>(b);
                // For example, v = -3 has 2 bits, which gives run 5 and value -3.
                run = 7 - kTBNBits[v < 0 ? -v : v];  // -128 gives -1: moving back
                value = v;
                break;
            }
            case 246: run = 8 - kTBNBits[b]; value = b; break;
            case 247: run = 8 - kTBNBits[b]; value = -b; break;
            // Codes 248 and 249 carry magnitudes 256 to 511 with no run.
            case 248: run = 0; value = 256 + b; break;
            case 249: run = 0; value = -(256 + b); break;
            // The top 3 bits give runs 4 to 11 and the low 5 bits give magnitudes 0 to 31; for
            // example, b = 69 gives run 6 and value 5.
            case 250: run = 4 + (b >> 5); value = b & 31; break;
            case 251: run = 4 + (b >> 5); value = -(b & 31); break;
            // Runs reach 12 to 43; too long a run is caught by the position check below.
            case 252: run = 12 + (b >> 3); value = b & 7; break;
            case 253: run = 12 + (b >> 3); value = -(b & 7); break;
            default: {
                // A little-endian 16-bit word: the top 6 bits are the run and the low 10 bits the
                // magnitude. For example, bytes 5 and 8 give h = 2053, so run 2 and value 5.
                const int h = b | in[i + 1] << 8;
                run = h >> 10;
                value = c == 254 ? (h & 1023) : -(h & 1023);
                break;
            }
            }
            i += extra;
        }
        const int position = p + run;
        // A negative run can only come from code 245 with byte -128.
        if (run < 0 || position > 63) return kTBDecodeFailed;
        coef[kTBZigzag[position]] = static_cast<int16_t>(value);
        p = position + 1;
    }
    *dcOnly = false;  // the end-of-block code straight after the DC returned above
    // The loop also ends without an end code once position 63 has been written.
    return static_cast<int>(i);
}

}  // namespace


int TBDecodeBlockCoefficients(const uint8_t* cursor, size_t length, int16_t* coefficients, int16_t* previousDC,
                              bool* dcOnly) {
    // The output is zeroed first, so a DC-only block leaves the AC terms at zero.
    if (!cursor || !coefficients || !previousDC || !dcOnly) return kTBDecodeFailed;
    std::memset(coefficients, 0, 64 * sizeof(int16_t));
    return decodeBlock<true>(cursor, length, coefficients, previousDC, dcOnly);
}

int TBDecodeBlockPlane(const uint8_t* cursor, size_t length, int width, int height, const int16_t* qtable,
                       uint8_t* plane) {
    // This check comes before the null check, so a tiny plane answers 0 even with no data.
    if (width < 8 || height < 8) return 0;
    if (!cursor) return kTBDecodeFailed;
    const size_t stride = static_cast<size_t>(width);
    // Whole blocks only: with width 20 there are 2 columns, and pixels 16 to 19 of each row are
    // never written.
    const int columns = width / 8, rows = height / 8;
    alignas(16) int16_t coef[64];
    // Starts at 0 once per plane and carries across block rows too.
    int16_t previousDC = 0;
    size_t used = 0;
    for (int by = 0; by < rows; ++by) {
        uint8_t* blockRow = plane + static_cast<size_t>(by) * 8 * stride;
        for (int bx = 0; bx < columns; ++bx) {
            // used never passes length: the checked form stops at length, and the unchecked form
            // runs only when a worst-case block fits.
            const size_t remaining = length - used;
            bool dcOnly = false;
            // A block reads at most 2 DC bytes plus 63 codes of 3 bytes (191 bytes), since each
            // code moves p forward at least one place.
            const int n = remaining >= kMaxBlockBytes
                              ? decodeBlock<false>(cursor + used, remaining, coef, &previousDC, &dcOnly)
                              : decodeBlock<true>(cursor + used, remaining, coef, &previousDC, &dcOnly);
            if (n < 0) return kTBDecodeFailed;
            used += static_cast<size_t>(n);
            uint8_t* out = blockRow + static_cast<size_t>(bx) * 8;
            if (dcOnly) {
                // Truncates where the transform would round.
                const uint8_t v = static_cast<uint8_t>(TBClampByte(coef[0] * qtable[0] / 8 + 128));
                for (int r = 0; r < 8; ++r) std::memset(out + r * stride, v, 8);
            } else {
                // Writes the 8 x 8 samples straight into the plane, rows stride bytes apart.
                TBInverseDCT8x8Strided(coef, qtable, out, stride);
            }
        }
    }
    return static_cast<int>(used);
}
