// Control payloads and compression.
//
// A property-list payload is the whole payload of one message: one FastLZ level-1 block holding a
// binary property list, without a length prefix (the message framing carries the block's length).
// It must stay within kTBPropertyListMaxLength bytes once decompressed; the reader refuses more.
//
// A compressed payload is a copy of any buffer of at least 16 bytes: its uncompressed length as a
// u32 little-endian, then one FastLZ block (level 2 from compressedWriteData) shorter than
// 65,535 bytes.
//
// The buffer operations themselves are members of TBWriteData and TBReadData
// (writeDataWithPropertyList, propertyList, compressedWriteData, compressedWriteDataWithLevel,
// uncompressedReadData, writeDataWithJSON, json). Nothing here keeps state between calls, so
// receive threads may decode payloads at the same time.
#pragma once

#include <cstdint>
#include <memory>

#include "CorvaKit/Data/TBData.h"

// Largest decompressed property list a reader accepts.
inline constexpr uint64_t kTBPropertyListMaxLength = 65536;
// Smallest buffer compressedWriteData takes.
inline constexpr uint64_t kTBCompressedPayloadMinLength = 16;
// A compressed payload's block must be shorter than this.
inline constexpr uint64_t kTBCompressedPayloadMaxBlockLength = 65535;
// Largest uncompressed length uncompressedReadData believes; the length comes from the peer.
inline constexpr uint64_t kTBUncompressedMaxLength = 16 * 1024 * 1024;
// The compressor may touch this much output whatever the input's length.
inline constexpr uint64_t kTBCompressMinimumOutput = 66;

// ⌈1.05 × length⌉, the product narrowed to single precision before rounding up, so that both
// ends of the link size their buffers alike.
uint64_t TBCompressionCapacity(uint64_t length);

// FastLZ level-1 compression into a new data object that owns its block; an empty or absent input
// gives an empty result. nullptr when the memory cannot be had or the input is beyond the
// compressor's 32-bit length.
std::shared_ptr<TBData> TBCompress(const std::shared_ptr<TBData>& data);

// Decompression of one block into at most kTBPropertyListMaxLength bytes, answered as a copy.
// nullptr for a damaged block, a larger output or nothing at all.
std::shared_ptr<TBData> TBDecompress(const std::shared_ptr<TBData>& data);
