// Layout of a block, shared by the compressor and the decompressor.
//
// Every instruction starts with a control byte. Below 32 it is a literal run of ctrl + 1 bytes;
// otherwise its top three bits are a length code (7: extension bytes follow) and its low five
// bits the high part of the distance, whose low byte comes after the extension. The first
// control byte is always a literal run and carries the level in its top three bits.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fastlz {

inline constexpr std::size_t kMaxLiteralRun = 32;
inline constexpr unsigned kLengthEscape = 7;  // length code that announces extension bytes
inline constexpr std::size_t kMatchBias = 2;  // match length = length code + extensions + 2

// Level 1: a single extension byte, 13 bits of distance.
inline constexpr std::size_t kMaxMatchLevel1 = kLengthEscape + 255 + kMatchBias;  // 264
inline constexpr std::size_t kMaxDistanceLevel1 = 8192;

// Level 2: extensions are runs of 255 closed by a smaller byte; the 13-bit distance whose
// bits are all ones is an escape to a 16-bit big-endian distance counted from kFarBase.
inline constexpr std::size_t kMaxNearDistanceLevel2 = 8191;
inline constexpr std::size_t kFarBase = 8192;
inline constexpr std::size_t kMaxFarDistanceLevel2 = kFarBase + 65535;

inline constexpr std::uint8_t kLevelShift = 5;
inline constexpr std::uint8_t kLevel2Mark = 1u << kLevelShift;  // (level - 1) << 5

// Smallest worthwhile match: the bytes it covers pay for its own instruction and for the control
// byte of the literal run it may split, which keeps every block within input + input/32 + 1.
inline constexpr std::size_t kMinMatch = 3;
inline constexpr std::size_t kMinFarMatch = 5;  // a far match costs four bytes

}  // namespace fastlz
