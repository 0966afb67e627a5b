/*
 * Scalar integer inverse DCT. Each column is dequantised to 16 bits, goes through idctPass, and is
 * rounded by a shift of 11 into a 16-bit work block. Each work row then goes through idctPass
 * again, and its high 16 bits are rounded by 2, saturated and offset by 128 into the sample row.
 * Sums are kept as uint32_t, so overflow wraps modulo 2^32 rather than being undefined as signed
 * overflow would be.
 */
#include "Codec/Shared/TBInverseDCT.h"

#include "Codec/Shared/TBInverseDCTConstants.h"

using namespace tb_idct;

namespace {

inline int16_t sumLow16(uint32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }
// The product is formed in int, then reinterpreted as unsigned for the wrapping sums.
inline uint32_t mul(int32_t a, int32_t c) { return static_cast<uint32_t>(a * c); }  // |a c| < 2^30

// One 8-point pass; in[k] is frequency k. The sums are taken modulo 2^32 (and the four noted in
// the header modulo 2^16), which fixes the result whatever order the terms are added in.
void idctPass(const int16_t* in, uint32_t* out) {
    // Even part: rows 2 and 6 are rotated by the fixed-point constants; rows 0 and 4 are shifted
    // up by kConstBits to the same scale.
    const uint32_t tmp2 = mul(in[2], F_0_541) + mul(in[6], F_0_541 - F_1_847);
    const uint32_t tmp3 = mul(in[2], F_0_541 + F_0_765) + mul(in[6], F_0_541);
    const uint32_t tmp0 = static_cast<uint32_t>(static_cast<int32_t>(sumLow16(in[0] + in[4]))) << kConstBits;
    const uint32_t tmp1 = static_cast<uint32_t>(static_cast<int32_t>(sumLow16(in[0] - in[4]))) << kConstBits;
    const uint32_t tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3, tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;

    // These two odd-part sums are the 16-bit cuts listed in the header.
    const int32_t z3s = sumLow16(in[7] + in[3]);
    const int32_t z4s = sumLow16(in[5] + in[1]);
    const uint32_t z3 = mul(z3s, F_1_175 - F_1_961) + mul(z4s, F_1_175);
    const uint32_t z4 = mul(z3s, F_1_175) + mul(z4s, F_1_175 - F_0_390);
    const uint32_t o0 = mul(in[7], F_0_298 - F_0_899) + mul(in[1], -F_0_899) + z3;
    const uint32_t o1 = mul(in[5], F_2_053 - F_2_562) + mul(in[3], -F_2_562) + z4;
    const uint32_t o2 = mul(in[5], -F_2_562) + mul(in[3], F_3_072 - F_2_562) + z3;
    const uint32_t o3 = mul(in[7], -F_0_899) + mul(in[1], F_1_501 - F_0_899) + z4;

    out[0] = tmp10 + o3;
    out[7] = tmp10 - o3;
    out[1] = tmp11 + o2;
    out[6] = tmp11 - o2;
    out[2] = tmp12 + o1;
    out[5] = tmp12 - o1;
    out[3] = tmp13 + o0;
    out[4] = tmp13 - o0;
}

}  // namespace

void TBInverseDCT8x8Scalar(const int16_t* coefficients, const int16_t* qtable, uint8_t* samples, size_t stride) {
    int16_t work[64];
    int16_t in[8];
    uint32_t out[8];
    for (int c = 0; c < 8; ++c) {
        for (int k = 0; k < 8; ++k)
            in[k] = sumLow16(static_cast<uint32_t>(coefficients[k * 8 + c] * qtable[k * 8 + c]));
        idctPass(in, out);
        // Rounding shift; the bits kept are the same whether the shift is logical or not.
        for (int k = 0; k < 8; ++k) work[k * 8 + c] = sumLow16((out[k] + (1u << (kPass1Shift - 1))) >> kPass1Shift);
    }
    for (int r = 0; r < 8; ++r) {
        idctPass(work + r * 8, out);
        uint8_t* row = samples + static_cast<size_t>(r) * stride;
        for (int k = 0; k < 8; ++k) {
            // High 16 bits, then a rounding shift of 2: a high half of 6 gives (6 + 2) >> 2 = 2,
            // and -6 gives -1.
            int32_t v = ((static_cast<int32_t>(out[k]) >> 16) + 2) >> 2;
            v = v < -128 ? -128 : (v > 127 ? 127 : v);
            // Adding 128 maps -128..127 to the bytes 0..255.
            row[k] = static_cast<uint8_t>(v + 128);
        }
    }
}
