/*
 * Turns 8-bit sample planes into the byte stream that the tablet's block decoder reads.
 * appendPlane cuts a plane into 8 x 8 blocks in raster order. For each block, forwardDCT8x8
 * transforms it, quantiseBlock divides the result by the table, and appendBlock writes a DC
 * difference, then run/value pairs in kZigzag order, then an end-of-block byte. previousDC is
 * carried from block to block, so blocks must be coded in the order the reader walks them.
 * appendRunValueWithCode mirrors appendRunValue's code table, but forces one chosen code form.
 */
#include "TileEncoder/BlockCode.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>

namespace vxenc {

// Maps coded position k to the natural index of its coefficient. appendBlock reads AC terms
// through it, so runs count zeros along this order; k = 0 is the DC term, which is coded on its
// own.
const std::array<uint8_t, 64> kZigzag = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

// Counts the right shifts needed to empty n, which is the position of the highest set bit plus
// one: 0 gives 0, 5 gives 3 and 255 gives 8. Codes 245 to 247 use it to tie a run to a magnitude.
int nbits(unsigned n) {
    int bits = 0;
    while (n != 0) {
        ++bits;
        n >>= 1;
    }
    return bits;
}

namespace {

// basis[u][x] = C(u) / 2 * cos((2x + 1) u pi / 16): the orthonormal 8-point DCT-II.
struct DCTBasis {
    double m[8][8];
    // Built once at static initialisation; row 0 is scaled by sqrt(0.5) so that every basis row
    // has unit length.
    DCTBasis() {
        for (int u = 0; u < 8; ++u) {
            double c = u == 0 ? std::sqrt(0.5) : 1.0;
            for (int x = 0; x < 8; ++x) m[u][x] = c / 2 * std::cos((2 * x + 1) * u * M_PI / 16);
        }
    }
};
const DCTBasis kBasis;

}  // namespace

// Separable: each row is transformed into rows[y][u], then each column of that result. For a flat
// block of 138s, each shifted sample is 10, the row pass gives about 28.28, the column pass gives
// 80, and the factor 8 gives DC 640 with every AC term 0. Only 8 bytes of each of 8 rows are read.
void forwardDCT8x8(const uint8_t* samples, int stride, double out[64]) {
    double rows[8][8];
    for (int y = 0; y < 8; ++y) {
        const uint8_t* row = samples + static_cast<ptrdiff_t>(y) * stride;
        for (int u = 0; u < 8; ++u) {
            double s = 0;
            for (int x = 0; x < 8; ++x) s += kBasis.m[u][x] * (row[x] - 128.0);
            rows[y][u] = s;
        }
    }
    for (int u = 0; u < 8; ++u) {
        for (int v = 0; v < 8; ++v) {
            double s = 0;
            for (int y = 0; y < 8; ++y) s += kBasis.m[v][y] * rows[y][u];
            // Vertical frequency v picks the row, so out is in natural order.
            out[v * 8 + u] = 8.0 * s;
        }
    }
}

// Divides each coefficient by 8q and rounds it. For dct 1000 and q 16: 1000 / 128 = 7.81, which
// gives 8. The limit 32767/|q| keeps value * q within 16 bits (2047 for q 16), and AC terms are
// further capped at 1023, so 1500 becomes 1023. Entries whose q is 0 stay 0.
CoefficientBlock quantiseBlock(const double dct[64], const QTable& table) {
    CoefficientBlock block{};
    for (int i = 0; i < 64; ++i) {
        int q = table[i];
        if (q == 0) continue;
        long v = std::lround(dct[i] / (8.0 * q));
        long limit = 32767 / std::abs(q);
        if (i != 0) limit = std::min<long>(limit, kMaxACMagnitude);
        block[i] = static_cast<int16_t>(std::clamp(v, -limit, limit));
    }
    return block;
}

// Parity of the first byte separates the forms. d = 5 gives the single byte 11. d = 100 gives a =
// 2 and b = 36, and (2 * 32) | 36 = 100.
bool appendDCDifference(std::vector<uint8_t>& out, int d) {
    if (d < kMinDCDifference || d > kMaxDCDifference) return false;
    if (d >= -64 && d <= 63) {
        // Odd first byte: the difference shifted left, low bit set.
        out.push_back(static_cast<uint8_t>(2 * d + 1));
        return true;
    }
    // Even first byte a and a second byte b read as (a * 32) | b: a carries bits 6 and up.
    int a = 2 * (d >> 6);
    out.push_back(static_cast<uint8_t>(a));
    out.push_back(static_cast<uint8_t>(d & 63));
    return true;
}

// Tries forms from one byte up to three and writes the first that fits. For run 0, value 5 gives
// byte 4 and -5 gives byte 126. Run 6 with value 9 has no one-byte form and does not match the
// implied runs of 245 to 247, so it becomes 250 followed by (2 << 5) | 9 = 73.
bool appendRunValue(std::vector<uint8_t>& out, int r, int v) {
    if (v == 0 || r < 0 || r > 62) return false;
    bool neg = v < 0;
    int a = std::abs(v);
    auto one = [&](int positive, int negative) {
        out.push_back(static_cast<uint8_t>(neg ? negative : positive));
        return true;
    };
    auto two = [&](int code, int extra) {
        out.push_back(static_cast<uint8_t>(code));
        out.push_back(static_cast<uint8_t>(extra));
        return true;
    };
    // One-byte families cover runs 0 to 4 with shrinking magnitude ranges, and runs 5 to 7 with
    // magnitude 1 only. Positive pairs land in 0..121 and negative pairs in 122..243.
    if (r == 0 && a <= 63) return one(a - 1, 121 + a);
    if (r == 1 && a <= 31) return one(62 + a, 184 + a);
    if (r == 2 && a <= 15) return one(93 + a, 215 + a);
    if (r == 3 && a <= 7) return one(108 + a, 230 + a);
    if (r == 4 && a <= 3) return one(115 + a, 237 + a);
    if (r >= 5 && r <= 7 && a == 1) return one(114 + r, 236 + r);
    // The run is not stored: it follows from the magnitude's bit count. The value is stored as a
    // two's complement byte, so -40 (6 bits) is carried only with run 1, as 0xD8.
    if (a <= 127 && r == 7 - nbits(a)) return two(245, v & 0xFF);
    if (a <= 255 && r == 8 - nbits(a)) return two(neg ? 247 : 246, a);
    if (r == 0 && a >= 256 && a <= 511) return two(neg ? 249 : 248, a - 256);
    if (r >= 4 && r <= 11 && a <= 31) return two(neg ? 251 : 250, ((r - 4) << 5) | a);
    if (r >= 12 && r <= 43 && a <= 7) return two(neg ? 253 : 252, ((r - 12) << 3) | a);
    // Run and magnitude are packed as run << 10 | magnitude, low byte first; run 62 with 1023
    // gives 0xFBFF.
    if (a <= kMaxACMagnitude) {
        int h = (r << 10) | a;
        out.push_back(neg ? 255 : 254);
        out.push_back(static_cast<uint8_t>(h & 0xFF));
        out.push_back(static_cast<uint8_t>(h >> 8));
        return true;
    }
    return false;
}

// The one-byte branches invert appendRunValue's formulas, so code c is written only for the exact
// pair it stands for: c = 4 accepts only run 0 with value 5. Multi-byte forms accept any pair they
// can carry, even where appendRunValue would pick a shorter code.
bool appendRunValueWithCode(std::vector<uint8_t>& out, uint8_t c, int r, int v) {
    auto single = [&](bool ok) {
        if (ok) out.push_back(c);
        return ok;
    };
    // Each one-byte family: first code, run, sign.
    if (c <= 62) return single(r == 0 && v == c + 1);
    if (c <= 93) return single(r == 1 && v == c - 62);
    if (c <= 108) return single(r == 2 && v == c - 93);
    if (c <= 115) return single(r == 3 && v == c - 108);
    if (c <= 118) return single(r == 4 && v == c - 115);
    if (c <= 121) return single(r == c - 114 && v == 1);
    if (c <= 184) return single(r == 0 && v == -(c - 121));
    if (c <= 215) return single(r == 1 && v == -(c - 184));
    if (c <= 230) return single(r == 2 && v == -(c - 215));
    if (c <= 237) return single(r == 3 && v == -(c - 230));
    if (c <= 240) return single(r == 4 && v == -(c - 237));
    if (c <= 243) return single(r == c - 236 && v == -1);
    if (c == kEndOfBlock) return false;

    bool positive = c == 246 || c == 248 || c == 250 || c == 252 || c == 254;
    // Code 245 keeps its sign in the extra byte. For the other codes the sign comes from the code:
    // even codes are positive and odd codes negative. A value of 0 passes either way.
    if (c != 245 && (positive ? v < 0 : v > 0)) return false;
    int a = std::abs(v);
    int extra = -1;
    switch (c) {
    case 245:
        if (v >= -127 && v <= 127 && r == 7 - nbits(a)) extra = v & 0xFF;
        break;
    case 246:
    case 247:
        if (a <= 255 && r == 8 - nbits(a)) extra = a;
        break;
    case 248:
    case 249:
        if (r == 0 && a >= 256 && a <= 511) extra = a - 256;
        break;
    case 250:
    case 251:
        if (r >= 4 && r <= 11 && a <= 31) extra = ((r - 4) << 5) | a;
        break;
    case 252:
    case 253:
        if (r >= 12 && r <= 43 && a <= 7) extra = ((r - 12) << 3) | a;
        break;
    default:  // 254, 255
        if (r >= 0 && r <= 63 && a <= kMaxACMagnitude) {
            int h = (r << 10) | a;
            out.push_back(c);
            out.push_back(static_cast<uint8_t>(h & 0xFF));
            out.push_back(static_cast<uint8_t>(h >> 8));
            return true;
        }
        return false;
    }
    // extra stays -1 when the chosen form's condition failed, so nothing is written.
    if (extra < 0) return false;
    out.push_back(c);
    out.push_back(static_cast<uint8_t>(extra));
    return true;
}

// The clamped DC is written back into the block so that previousDC tracks what the reader decodes.
// With previousDC 0 and block[0] 5000, the difference 4095 is coded and block[0] becomes 4095.
// Because the DC difference is clamped, AC values are capped at 1023 and a run can reach at most
// 62 zeros, neither append call can fail, so their results go unchecked.
void appendBlock(std::vector<uint8_t>& out, CoefficientBlock& block, int16_t& previousDC) {
    int difference = std::clamp(block[0] - previousDC, kMinDCDifference, kMaxDCDifference);
    block[0] = static_cast<int16_t>(previousDC + difference);
    previousDC = block[0];
    appendDCDifference(out, difference);

    int last = 0;
    for (int k = 1; k < 64; ++k) {
        int16_t& c = block[kZigzag[k]];
        c = static_cast<int16_t>(std::clamp<int>(c, -kMaxACMagnitude, kMaxACMagnitude));
        // last stays 0 when every AC term is zero; the loop below then writes nothing and only
        // end-of-block follows the DC.
        if (c != 0) last = k;
    }
    int run = 0;
    for (int k = 1; k <= last; ++k) {
        int c = block[kZigzag[k]];
        if (c == 0) {
            ++run;
            continue;
        }
        appendRunValue(out, run, c);
        run = 0;
    }
    // A non-zero coefficient in the final position ends the block implicitly.
    if (last != 63) out.push_back(kEndOfBlock);
}

// coefficients is reset before the size check, so a caller always sees width and height, even for
// a plane too small to code. Pixels to the right of or below the last whole block are never read.
// previousDC starts at 0 and chains across row ends to the last block.
void appendPlane(std::vector<uint8_t>& out, const uint8_t* plane, int width, int height, int stride,
                 const QTable& table, PlaneCoefficients* coefficients) {
    if (coefficients) *coefficients = PlaneCoefficients{width, height, {}};
    if (width < 8 || height < 8) return;
    int16_t previousDC = 0;
    double dct[64];
    for (int by = 0; by < height / 8; ++by) {
        for (int bx = 0; bx < width / 8; ++bx) {
            forwardDCT8x8(plane + static_cast<ptrdiff_t>(by) * 8 * stride + bx * 8, stride, dct);
            CoefficientBlock block = quantiseBlock(dct, table);
            appendBlock(out, block, previousDC);
            if (coefficients) coefficients->blocks.push_back(block);
        }
    }
}

}  // namespace vxenc
