// Block level of the tile encoder: forward transform, quantisation and the run/value coefficient
// code that the tablet's block decoder reads.
//
// Coefficients are in natural order (index = row * 8 + column). The transform output uses the
// JPEG library convention (eight times the orthonormal DCT, so the DC term is the sum of the
// level-shifted samples), and quantisation divides by 8 * q, the inverse of what the tablet's
// dequantisation and inverse transform do.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace vxenc {

using CoefficientBlock = std::array<int16_t, 64>;
using QTable = std::array<int16_t, 64>;

// kZigzag[k]: natural index of the k-th coded coefficient.
extern const std::array<uint8_t, 64> kZigzag;

inline constexpr uint8_t kEndOfBlock = 244;
// Largest AC magnitude any code carries (codes 254 and 255).
inline constexpr int kMaxACMagnitude = 1023;
// DC differences the one- and two-byte DC forms carry.
inline constexpr int kMinDCDifference = -4096;
inline constexpr int kMaxDCDifference = 4095;

// Significant bits of n (0..255).
int nbits(unsigned n);

// samples: 8 rows of 8 bytes, `stride` bytes apart.
void forwardDCT8x8(const uint8_t* samples, int stride, double out[64]);

// Rounds dct / (8 q) half away from zero; q = 0 gives 0. Values are clamped to what the code
// carries (AC to +-1023) and so that value * q stays within 16 bits, as the tablet multiplies
// before its transform on 16 bits.
CoefficientBlock quantiseBlock(const double dct[64], const QTable& table);

// One- or two-byte DC difference. False (nothing written) outside kMin/kMaxDCDifference.
bool appendDCDifference(std::vector<uint8_t>& out, int difference);

// Shortest code for `run` zeros followed by `value` (non-zero); among codes of equal length the
// lowest code byte. False (nothing written) when no code carries the pair.
bool appendRunValue(std::vector<uint8_t>& out, int run, int value);

// The pair in one particular code form (0..255 but 244), for exercising every path of a reader.
// False (nothing written) when that code cannot carry the pair; values of 0 are allowed where
// the form has them (they only skip positions).
bool appendRunValueWithCode(std::vector<uint8_t>& out, uint8_t code, int run, int value);

// Codes a block whose DC is relative to `previousDC`, which then becomes this block's DC. The
// block is first clamped to what the code carries (DC difference, AC magnitude), in place, so the
// caller sees what a reader will decode. The end-of-block code follows the last non-zero
// coefficient unless that is the last position; a block without AC terms is DC plus end-of-block.
void appendBlock(std::vector<uint8_t>& out, CoefficientBlock& block, int16_t& previousDC);

struct PlaneCoefficients {
    int width = 0;
    int height = 0;
    std::vector<CoefficientBlock> blocks;  // row after row of blocks
};

// Codes a plane of width x height bytes (rows of `stride` bytes) block by block, as the reader
// walks it: width / 8 blocks per row, height / 8 rows (truncating; a side below 8 writes nothing),
// previous DC starting at 0. `coefficients`, when given, receives the blocks as coded.
void appendPlane(std::vector<uint8_t>& out, const uint8_t* plane, int width, int height, int stride,
                 const QTable& table, PlaneCoefficients* coefficients = nullptr);

}  // namespace vxenc
