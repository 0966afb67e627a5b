// Fixed-point constants of the inverse transform (13 fractional bits), shared by its paths.
#pragma once

#include <cstdint>

namespace tb_idct {

inline constexpr int kConstBits = 13;
inline constexpr int kPass1Shift = 11;  // kConstBits - 2 extra bits

inline constexpr int32_t F_0_298 = 2446;
inline constexpr int32_t F_0_390 = 3196;
inline constexpr int32_t F_0_541 = 4433;
inline constexpr int32_t F_0_765 = 6270;
inline constexpr int32_t F_0_899 = 7373;
inline constexpr int32_t F_1_175 = 9633;
inline constexpr int32_t F_1_501 = 12299;
inline constexpr int32_t F_1_847 = 15137;
inline constexpr int32_t F_1_961 = 16069;
inline constexpr int32_t F_2_053 = 16819;
inline constexpr int32_t F_2_562 = 20995;
inline constexpr int32_t F_3_072 = 25172;

}  // namespace tb_idct
