// SSE2 form of the inverse transform: eight columns (then eight rows) side by side, products and
// sums through pmaddwd, whose 32-bit results wrap exactly like the scalar form's.
#include "Codec/Shared/TBInverseDCT.h"

#if defined(TB_HAVE_SSE2_IDCT)

#include <emmintrin.h>

#include "Codec/Shared/TBInverseDCTConstants.h"

using namespace tb_idct;

namespace {

struct Wide {
    __m128i lo, hi;  // lanes 0-3 and 4-7 as 32-bit values
};

inline Wide operator+(Wide a, Wide b) { return {_mm_add_epi32(a.lo, b.lo), _mm_add_epi32(a.hi, b.hi)}; }
inline Wide operator-(Wide a, Wide b) { return {_mm_sub_epi32(a.lo, b.lo), _mm_sub_epi32(a.hi, b.hi)}; }

inline __m128i constPair(int32_t a, int32_t b) {
    return _mm_setr_epi16(static_cast<int16_t>(a), static_cast<int16_t>(b), static_cast<int16_t>(a),
                          static_cast<int16_t>(b), static_cast<int16_t>(a), static_cast<int16_t>(b),
                          static_cast<int16_t>(a), static_cast<int16_t>(b));
}

// a * k.first + b * k.second per lane.
inline Wide madd(__m128i a, __m128i b, __m128i k) {
    return {_mm_madd_epi16(_mm_unpacklo_epi16(a, b), k), _mm_madd_epi16(_mm_unpackhi_epi16(a, b), k)};
}

// a << 13, sign-extended to 32 bits.
inline Wide shiftedUp(__m128i a) {
    const __m128i zero = _mm_setzero_si128();
    return {_mm_srai_epi32(_mm_unpacklo_epi16(zero, a), 16 - kConstBits),
            _mm_srai_epi32(_mm_unpackhi_epi16(zero, a), 16 - kConstBits)};
}

inline void transpose(__m128i* r) {
    const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
    const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
    const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
    const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
    const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    r[0] = _mm_unpacklo_epi64(b0, b4);
    r[1] = _mm_unpackhi_epi64(b0, b4);
    r[2] = _mm_unpacklo_epi64(b1, b5);
    r[3] = _mm_unpackhi_epi64(b1, b5);
    r[4] = _mm_unpacklo_epi64(b2, b6);
    r[5] = _mm_unpackhi_epi64(b2, b6);
    r[6] = _mm_unpacklo_epi64(b3, b7);
    r[7] = _mm_unpackhi_epi64(b3, b7);
}

// One 8-point pass on eight lanes; in[k] holds frequency k. Every output holds exactly one of
// tmp0 and tmp1, so a constant `bias` added to those two reaches each output once.
inline void idctPassSSE2(const __m128i* in, Wide* out, __m128i bias) {
    const Wide tmp2 = madd(in[2], in[6], constPair(F_0_541, F_0_541 - F_1_847));
    const Wide tmp3 = madd(in[2], in[6], constPair(F_0_541 + F_0_765, F_0_541));
    const Wide b = {bias, bias};
    const Wide tmp0 = shiftedUp(_mm_add_epi16(in[0], in[4])) + b;
    const Wide tmp1 = shiftedUp(_mm_sub_epi16(in[0], in[4])) + b;
    const Wide tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3, tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;

    const __m128i z3s = _mm_add_epi16(in[7], in[3]);
    const __m128i z4s = _mm_add_epi16(in[5], in[1]);
    const Wide z3 = madd(z3s, z4s, constPair(F_1_175 - F_1_961, F_1_175));
    const Wide z4 = madd(z3s, z4s, constPair(F_1_175, F_1_175 - F_0_390));
    const Wide o0 = madd(in[7], in[1], constPair(F_0_298 - F_0_899, -F_0_899)) + z3;
    const Wide o1 = madd(in[5], in[3], constPair(F_2_053 - F_2_562, -F_2_562)) + z4;
    const Wide o2 = madd(in[5], in[3], constPair(-F_2_562, F_3_072 - F_2_562)) + z3;
    const Wide o3 = madd(in[7], in[1], constPair(-F_0_899, F_1_501 - F_0_899)) + z4;

    out[0] = tmp10 + o3;
    out[7] = tmp10 - o3;
    out[1] = tmp11 + o2;
    out[6] = tmp11 - o2;
    out[2] = tmp12 + o1;
    out[5] = tmp12 - o1;
    out[3] = tmp13 + o0;
    out[4] = tmp13 - o0;
}

// x >> 11 (the rounding constant is already in x) kept to 16 bits, wrapping rather than
// saturating: move bits 11..26 to the top half, then shift them down with their sign.
inline __m128i descaleFirst(const Wide& x) {
    return _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(x.lo, 16 - kPass1Shift), 16),
                           _mm_srai_epi32(_mm_slli_epi32(x.hi, 16 - kPass1Shift), 16));
}

// The high halves; they fit 16 bits, so the pack saturates nothing.
inline __m128i highHalves(const Wide& x) { return _mm_packs_epi32(_mm_srai_epi32(x.lo, 16), _mm_srai_epi32(x.hi, 16)); }

// Rounding shift of 2. The add saturates only where the result saturates to 127 anyway.
inline __m128i roundQuarter(__m128i v) { return _mm_srai_epi16(_mm_adds_epi16(v, _mm_set1_epi16(2)), 2); }

}  // namespace

void TBInverseDCT8x8SSE2(const int16_t* coefficients, const int16_t* qtable, uint8_t* samples, size_t stride) {
    __m128i v[8];
    Wide w[8];
    for (int k = 0; k < 8; ++k)
        v[k] = _mm_mullo_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients + 8 * k)),
                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(qtable + 8 * k)));
    idctPassSSE2(v, w, _mm_set1_epi32(1 << (kPass1Shift - 1)));
    for (int k = 0; k < 8; ++k) v[k] = descaleFirst(w[k]);
    transpose(v);
    idctPassSSE2(v, w, _mm_setzero_si128());
    for (int k = 0; k < 8; ++k) v[k] = highHalves(w[k]);
    transpose(v);
    const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
    for (int r = 0; r < 8; r += 2) {
        // Saturate to -128..127, then +128 is flipping the top bit.
        const __m128i rows = _mm_xor_si128(_mm_packs_epi16(roundQuarter(v[r]), roundQuarter(v[r + 1])), bias);
        uint8_t* out = samples + static_cast<size_t>(r) * stride;
        if (stride == 8) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), rows);
        } else {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out), rows);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + stride), _mm_srli_si128(rows, 8));
        }
    }
}

#endif
