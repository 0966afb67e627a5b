// Batches of tile messages from the peer, through the whole decoder: grouping by generation,
// position and generation checks, buckets, and the copy into a frame buffer whose real extent and
// row length need not match the agreed frame.
//
// Input: four bytes of set-up, then messages as [u16 length, little-endian][bytes] (length 0: a
// message without bytes), split into batches (at most kBatches) before each message whose length
// has bit 15.
//   byte 0, 1: frame width and height, 1 + 4n pixels
//   byte 2: bits 0-1 workers - 1; bit 2 landscape buffer; bit 3 rows padded to 64 bytes;
//           bit 4 the buffer is made for half the frame; bit 5 the buffer refuses its lock
//   byte 3: the quantisation table value
//
// Whatever the bytes: nothing outside the buffers is touched (the sanitizers watch), a key slot's
// generation goes down only where it stood above the numbering the decoder followed (a tile
// numbered far ahead, which the next tile of its position replaces), the numbering moves on only
// within reach of where it was unless a later batch confirmed the jump or the decoder went back,
// and a working buffer sees one pass per generation of the batch.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "../../QuickAllocator.h"
#include "../../QuietLog.h"
#include "Codec/Decoder/TBDecoder.h"
#include "Codec/Decoder/TBMemoryFrameBuffer.h"
#include "Codec/Shared/TBCodecConfig.h"
#include "CorvaKit/Data/TBReadData.h"

namespace {

constexpr int kBatches = 8;

std::vector<uint32_t> generations(const TBDecoder& decoder) {
    std::vector<uint32_t> out;
    const TBKeyFrame& key = decoder.keyFrame();
    for (int32_t x = 0; x < key.numTilesX; ++x)
        for (int32_t y = 0; y < key.numTilesY; ++y) out.push_back(key.generationAt(x, y));
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vxfuzz::quietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4 || size > 256 * 1024) return 0;
    const double width = 1 + data[0] * 4.0, height = 1 + data[1] * 4.0;
    const uint8_t flags = data[2];

    TBQTableSet& tables = TBSharedQTableSet();
    for (int i = 0; i < kMaxNumQTables; ++i)
        for (int k = 0; k < NCoef; ++k) tables.luma[i][k] = tables.chroma[i][k] = static_cast<int16_t>(1 + data[3] % 64);

    auto decoder = TBDecoder::decoderWithFrameFormat(TBFrameFormat::formatWithPixelSize(width, height), 1 + (flags & 3));
    if (!decoder) return 0;
    // One buffer of each kind for the process: a new size reuses its block, whose bytes past the
    // new end stay out of bounds for the sanitizer.
    static std::shared_ptr<TBMemoryFrameBuffer> kinds[4];
    auto& buffer = kinds[(flags >> 2) & 3];
    if (!buffer) {
        TBMemoryFrameBufferOptions options;
        options.landscape = flags & 4;
        options.rowAlignment = (flags & 8) ? 64 : 0;
        buffer = std::make_shared<TBMemoryFrameBuffer>(options);
    }
    const uint64_t commitsBefore = buffer->commitCount();
    buffer->setPixelSize((flags & 16) ? TBSizeMake(width / 2, height / 2) : TBSizeMake(width, height));
    buffer->setFailsLock(flags & 32);
    decoder->setDestinationFrameBuffer(buffer);

    std::vector<std::shared_ptr<TBReadData>> batches[kBatches];
    std::set<uint32_t> passes[kBatches];
    int which = 0;
    for (size_t at = 4; at + 2 <= size;) {
        const uint16_t word = static_cast<uint16_t>(data[at] | data[at + 1] << 8);
        at += 2;
        if ((word & 0x8000) && which + 1 < kBatches) ++which;
        const size_t length = std::min<size_t>(word & 0x7FFF, size - at);
        if (length == 0) {
            batches[which].push_back(nullptr);
            continue;
        }
        // Exactly the message's bytes: a read past its end is caught.
        batches[which].push_back(TBReadData::readDataWithBytes(data + at, length));
        if (length >= kTBTileHeaderLength)
            passes[which].insert(static_cast<uint32_t>(data[at + 4] | data[at + 5] << 8 | data[at + 6] << 16 |
                                                       static_cast<uint32_t>(data[at + 7]) << 24));
        at += length;
    }

    const bool copies = !(flags & 32) && buffer->bufferWidth() > 0;
    std::set<uint32_t> seen;
    for (int b = 0; b <= which; ++b) {
        const std::vector<uint32_t> before = generations(*decoder);
        const std::optional<uint32_t> followed = decoder->followedGeneration();
        const uint64_t commits = buffer->commitCount();
        decoder->pushTiles(batches[b]);
        const std::vector<uint32_t> after = generations(*decoder);
        for (size_t i = 0; i < before.size(); ++i)
            if (after[i] < before[i] && followed && before[i] <= *followed) __builtin_trap();
        // The numbering only ever moves to a generation that came (and never to none again).
        seen.insert(passes[b].begin(), passes[b].end());
        const std::optional<uint32_t> now = decoder->followedGeneration();
        if (now != followed && (!now || !seen.count(*now))) __builtin_trap();
        if (copies && buffer->commitCount() - commits != passes[b].size()) __builtin_trap();
        if (!copies && buffer->commitCount() != commitsBefore) __builtin_trap();
    }
    return 0;
}
