/*
 * Compresses and decompresses byte buffers with FastLZ and builds two compressed payload forms on
 * top of that. Property lists are serialized to binary, packed by TBCompress and unpacked by
 * TBDecompress into a fixed work area, so no length travels with them and their decoded size is
 * capped at kTBPropertyListMaxLength. Compressed write data instead carries the uncompressed
 * length as a 32-bit header in front of the block. uncompressedReadData reads that header first
 * and checks it against limits before it allocates anything.
 */
#include "CorvaKit/Data/TBPayload.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "CorvaKit/Data/TBReadData.h"
#include "CorvaKit/Data/TBWriteData.h"
#include "CorvaKit/Utils/TBLog.h"
#include "FastLZ/fastlz.h"

// Output room of 5% above the input, rounded up: 1000 bytes give 1050. Callers then raise it to at
// least kTBCompressMinimumOutput.
uint64_t TBCompressionCapacity(uint64_t length) {
    float narrowed = static_cast<float>(static_cast<double>(length) * 1.05);
    return static_cast<uint64_t>(std::ceil(narrowed));
}

// A null, unbacked or empty input still yields a TBData of length zero, not nullptr. Only inputs
// over INT_MAX bytes or a failed allocation give nullptr. Level 1 is used, and the malloc'd buffer
// goes to the TBData with the last argument true instead of being freed here.
std::shared_ptr<TBData> TBCompress(const std::shared_ptr<TBData>& data) {
    const uint8_t* bytes = data ? data->bytes() : nullptr;
    uint64_t length = bytes ? data->length() : 0;
    if (length > INT_MAX) {
        TBLogError(TB_FUNC, "input of %llu bytes is beyond the compressor", static_cast<unsigned long long>(length));
        return nullptr;
    }
    uint64_t capacity = std::max(TBCompressionCapacity(length), kTBCompressMinimumOutput);
    void* output = malloc(static_cast<size_t>(capacity));
    if (!output) {
        TBLogError(TB_FUNC, "Cannot allocate %llu bytes", static_cast<unsigned long long>(capacity));
        return nullptr;
    }
    int compressedLength = length > 0 ? fastlz_compress_level(1, bytes, static_cast<int>(length), output) : 0;
    return TBData::dataWithBytesNoCopy(output, static_cast<uint64_t>(std::max(compressedLength, 0)), true);
}

// Reverses TBCompress when no length was stated, so the output is capped at
// kTBPropertyListMaxLength bytes. A result of zero or an error gives nullptr. The decoded bytes
// are copied out, so the work buffer is released when the call returns.
std::shared_ptr<TBData> TBDecompress(const std::shared_ptr<TBData>& data) {
    const uint8_t* bytes = data ? data->bytes() : nullptr;
    uint64_t length = bytes ? data->length() : 0;
    if (length == 0 || length > INT_MAX) {
        return nullptr;
    }
    // The call's own work buffer: receive threads decode at the same time. Not cleared: the
    // decompressor only reads back what it has written.
    std::unique_ptr<uint8_t[]> work(new (std::nothrow) uint8_t[kTBPropertyListMaxLength]);
    if (!work) {
        return nullptr;
    }
    int decompressed = fastlz_decompress(bytes, static_cast<int>(length), work.get(),
                                         static_cast<int>(kTBPropertyListMaxLength));
    if (decompressed <= 0) {
        return nullptr;
    }
    return TBData::dataWithBytes(work.get(), static_cast<uint64_t>(decompressed));
}

// The serialized bytes are wrapped without copying and with the last argument false. That holds
// only because serialized lives until this function returns. The compressed bytes are then copied
// into the new write data.
std::shared_ptr<TBWriteData> TBWriteData::writeDataWithPropertyList(const pf::Value& plist) {
    std::vector<uint8_t> serialized = plist.toBinary();
    if (serialized.empty()) {
        const char* why = plist.isNull() ? "null has no property-list form" : "binary serialization failed";
        TBLogError(TB_FUNC, "propertyListSerialization failed: %s", why);
        return nullptr;
    }
    auto compressed = TBCompress(TBData::dataWithBytesNoCopy(serialized.data(), serialized.size(), false));
    if (!compressed) {
        TBLogError(TB_FUNC, "TBCompress failed");
        return nullptr;
    }
    return writeDataWithBytes(compressed->bytes(), compressed->length());
}

// bounds goes to the parser to limit the decoded tree. Each failure logs and returns a null
// pf::Value.
pf::Value TBReadData::propertyList(const pf::PlistBounds& bounds) {
    auto decompressed = TBDecompress(dataNoCopy());
    if (!decompressed) {
        TBLogError(TB_FUNC, "TBDecompress failed");
        return pf::Value();
    }
    std::string error;
    auto plist = pf::Value::parse(decompressed->bytes(), decompressed->length(), bounds, &error);
    if (!plist) {
        TBLogError(TB_FUNC, "Failed to read plist: %s", error.c_str());
        return pf::Value();
    }
    return *plist;
}

std::shared_ptr<TBWriteData> TBWriteData::compressedWriteData() {
    // Default level 2 for the length-prefixed form.
    return compressedWriteDataWithLevel(2);
}

std::shared_ptr<TBWriteData> TBWriteData::compressedWriteDataWithLevel(int32_t level) {
    uint64_t n = length();
    if (n < kTBCompressedPayloadMinLength) {
        TBLogError(TB_FUNC, "data is too small to be compressed");
        return nullptr;
    }
    // The block could never come under the limit, and the compressor takes a 32-bit length.
    if (n > INT_MAX) {
        TBLogError(TB_FUNC, "data is too large cant be above %d it's %llu",
                   static_cast<int>(kTBCompressedPayloadMaxBlockLength), static_cast<unsigned long long>(n));
        return nullptr;
    }
    uint64_t capacity = TBCompressionCapacity(n);
    // The compressor may touch its minimum output even for a short input; the checks below stay
    // against the computed capacity.
    auto compressed = writeDataWithPayloadCapacity(std::max(capacity, kTBCompressMinimumOutput));
    if (!compressed) {
        return nullptr;
    }
    // The block is compressed straight into the payload end. The end is then moved past it, and
    // only after that is n added as a 32-bit header. The result is a u32 length followed by the
    // block, which is the layout uncompressedReadData reads.
    uint8_t* block = compressed->payloadEnd();
    int compressedLength = fastlz_compress_level(level, bytes(), static_cast<int>(n), block);
    if (compressedLength < 0 || static_cast<uint64_t>(compressedLength) > capacity) {
        TBLogError(TB_FUNC, "memory smashing! compressLen(%d) < outSize(%zu)", compressedLength,
                   static_cast<size_t>(capacity));
        return nullptr;
    }
    // The block must stay strictly below kTBCompressedPayloadMaxBlockLength; a block of exactly
    // that length is refused too.
    if (static_cast<uint64_t>(compressedLength) >= kTBCompressedPayloadMaxBlockLength) {
        TBLogError(TB_FUNC, "data is too large cant be above %d it's %llu",
                   static_cast<int>(kTBCompressedPayloadMaxBlockLength), static_cast<unsigned long long>(n));
        return nullptr;
    }
    if (!compressed->setPayloadEnd(block + compressedLength) || !compressed->addHeader32(static_cast<uint32_t>(n))) {
        return nullptr;
    }
    return compressed;
}

// Reverses compressedWriteDataWithLevel: it consumes the 4-byte stated length, then decompresses
// every remaining byte into a buffer of exactly that size.
std::shared_ptr<TBReadData> TBReadData::uncompressedReadData() {
    if (length() < 4) {
        // consume32 logs the short read; over invalid memory length() has logged already.
        if (!_memoryInvalid) {
            consume32();
        }
        return nullptr;
    }
    uint32_t stated = consume32();
    // The length comes from the peer: refuse it before allocating anything.
    if (stated > kTBUncompressedMaxLength) {
        TBLogError(TB_FUNC, "uncompressed length %u is above the limit of %llu", stated,
                   static_cast<unsigned long long>(kTBUncompressedMaxLength));
        return nullptr;
    }
    uint64_t blockLength = remaining_();
    // A zero stated length or an empty block can never decode to a valid result, so both are
    // refused before any allocation.
    if (stated == 0 || blockLength == 0 || blockLength > INT_MAX) {
        TBLogError(TB_FUNC, "fastlz_decompress failed");
        return nullptr;
    }
    // Nor a length the block cannot reach: it would be refused after decompressing anyway, and
    // a few bytes from the peer would make us allocate up to the limit for nothing.
    if (stated > blockLength * FASTLZ_MAX_EXPANSION) {
        TBLogError(TB_FUNC, "uncompressed length %u is more than a block of %llu bytes can hold", stated,
                   static_cast<unsigned long long>(blockLength));
        return nullptr;
    }
    void* block = malloc(stated);
    if (!block) {
        TBLogError(TB_FUNC, "Cannot allocate %u bytes", stated);
        return nullptr;
    }
    int decompressed = fastlz_decompress(_head, static_cast<int>(blockLength), block, static_cast<int>(stated));
    if (decompressed <= 0) {
        TBLogError(TB_FUNC, "fastlz_decompress failed");
        free(block);
        return nullptr;
    }
    // A shorter result would hand the caller a buffer whose stated size is a lie.
    if (static_cast<uint32_t>(decompressed) != stated) {
        TBLogError(TB_FUNC, "decompressed length %d differs from the stated %u", decompressed, stated);
        free(block);
        return nullptr;
    }
    // The malloc'd block is handed over with the last argument true, so it is freed here only on
    // the failure paths above.
    return readDataWithBytesNoCopy(block, stated, true);
}
