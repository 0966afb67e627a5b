// Dequantisation and the accurate integer inverse DCT of one 8 x 8 block.
//
// 13-bit fixed-point constants and two extra bits of precision between the passes. The steps
// where values are cut, which every path here shares bit for bit:
//   - each coefficient times its table entry is kept to 16 bits;
//   - the even part's DC +/- row-4 sums and the odd part's 7+3 and 5+1 sums are 16-bit;
//   - the first (column) pass rounds by a shift of 11 and keeps 16 bits;
//   - the second (row) pass keeps the high 16 bits of its 32-bit result, then rounds by a shift
//     of 2, saturates to -128..127 and adds 128.
// Other sums are 32-bit two's complement.
#pragma once

#include <cstddef>
#include <cstdint>

// Samples: 64 bytes, row after row.
void TBInverseDCT8x8(const int16_t* coefficients, const int16_t* qtable, uint8_t* samples);
// The same into rows `stride` bytes apart.
void TBInverseDCT8x8Strided(const int16_t* coefficients, const int16_t* qtable, uint8_t* samples, size_t stride);

// The two paths behind them; identical results.
void TBInverseDCT8x8Scalar(const int16_t* coefficients, const int16_t* qtable, uint8_t* samples, size_t stride);
#if defined(__SSE2__)
#define TB_HAVE_SSE2_IDCT 1
void TBInverseDCT8x8SSE2(const int16_t* coefficients, const int16_t* qtable, uint8_t* samples, size_t stride);
#endif

inline void TBInverseDCT8x8Strided(const int16_t* coefficients, const int16_t* qtable, uint8_t* samples,
                                   size_t stride) {
#if defined(TB_HAVE_SSE2_IDCT)
    TBInverseDCT8x8SSE2(coefficients, qtable, samples, stride);
#else
    TBInverseDCT8x8Scalar(coefficients, qtable, samples, stride);
#endif
}

inline void TBInverseDCT8x8(const int16_t* coefficients, const int16_t* qtable, uint8_t* samples) {
    TBInverseDCT8x8Strided(coefficients, qtable, samples, 8);
}
