// Tiles of exact colours for the decoder tests, and a frame buffer that shows writes outside it.
//
// With every quantisation coefficient 1, a flat tile whose colour has R - B even and 2G - R - B a
// multiple of 4 goes through the encoder's colour planes and the tablet's decode without loss, at
// every factor: the decoded frame must equal the picture the encoder was given, byte for byte.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "Codec/Decoder/TBDecoder.h"
#include "Codec/Decoder/TBDestinationFrameBuffer.h"
#include "Codec/Shared/TBCodecConfig.h"
#include "CorvaKit/Data/TBReadData.h"
#include "TileEncoder/TileEncoder.h"

namespace decoder_test {

using Bytes = std::vector<uint8_t>;

struct Colour {
    uint8_t b = 0, g = 0, r = 0;
    bool operator==(const Colour&) const = default;
};

// The n-th of a run of colours that survive the codec exactly.
inline Colour exactColour(int n) {
    const int b = (n * 37) % 180 + 20;
    const int r = b + 2 * ((n * 11) % 15);             // R - B even
    const int g = (r + b) / 2 + 2 * ((n * 5) % 13);    // 2G - R - B a multiple of 4
    return {static_cast<uint8_t>(b), static_cast<uint8_t>(g), static_cast<uint8_t>(r)};
}

inline const vxenc::TileEncoder& losslessEncoder() {
    static const vxenc::TileEncoder encoder({vxenc::flatQTables(1)});
    return encoder;
}

// Loads the encoder's tables into the process-wide set, as a handshake does.
inline void loadTables(const vxenc::TileEncoder& encoder) {
    TBCodecConfig config(encoder.codecConfig());
    TBCodecSetQTables(&config);
}

struct TilePlan {
    int x = 0;
    int y = 0;
    uint32_t generation = 0;
    Colour colour;
    bool redraw = false;
    int factor = 1;
    bool subsampled = false;
    uint8_t kind = vxenc::kTileKindI;  // other kinds carry a header and an empty payload
};

// A flat I tile of the lossless encoder.
inline Bytes flatTile(const TilePlan& plan) {
    if (plan.kind != vxenc::kTileKindI) {
        vxenc::RawTile raw;
        raw.flags = static_cast<uint8_t>((plan.redraw ? 0x80 : 0) | plan.kind << 4 | plan.factor);
        raw.x = static_cast<uint8_t>(plan.x);
        raw.y = static_cast<uint8_t>(plan.y);
        raw.generation = plan.generation;
        raw.content = {1, 0xF4};
        return vxenc::buildRawTile(raw);
    }
    vxenc::Image image = vxenc::flatImage(64, 64, plan.colour.b, plan.colour.g, plan.colour.r);
    vxenc::TileOptions o;
    o.x = static_cast<uint8_t>(plan.x);
    o.y = static_cast<uint8_t>(plan.y);
    o.generation = plan.generation;
    o.redraw = plan.redraw;
    o.factor = plan.factor;
    o.subsampled = plan.subsampled;
    vxenc::TileDetails details;
    Bytes tile = losslessEncoder().encodeTile(image.pixels.data(), image.stride(), o, &details);
    EXPECT_FALSE(tile.empty()) << details.error;
    return tile;
}

// Messages as the link hands them over: each reads its own copy of the bytes.
inline std::vector<std::shared_ptr<TBReadData>> messages(const std::vector<Bytes>& tiles) {
    std::vector<std::shared_ptr<TBReadData>> out;
    for (const Bytes& t : tiles) out.push_back(t.empty() ? nullptr : TBReadData::readDataWithBytes(t.data(), t.size()));
    return out;
}

inline void push(TBDecoder& decoder, const std::vector<Bytes>& tiles) {
    const auto batch = messages(tiles);
    decoder.pushTiles(batch);
}

inline TBFrameFormat format(uint64_t width, uint64_t height) {
    return TBFrameFormat::formatWithPixelSize(static_cast<double>(width), static_cast<double>(height));
}

inline Colour colourAt(const std::vector<uint8_t>& bytes, uint64_t stride, uint64_t x, uint64_t y) {
    const uint8_t* p = bytes.data() + y * stride + x * 4;
    return {p[0], p[1], p[2]};
}

// A buffer that claims `width` x `height` pixels with rows of `stride` bytes, inside a larger
// block whose every other byte is a guard: a write outside the claimed pixels shows.
class GuardedFrameBuffer : public TBDestinationFrameBuffer {
public:
    static constexpr uint8_t kGuard = 0xA5;
    GuardedFrameBuffer(uint64_t width, uint64_t height, uint64_t stride, uint64_t guardRows = 300)
        : _width(width), _height(height), _stride(stride), _block((height + guardRows) * stride + 4096, kGuard) {
        for (uint64_t y = 0; y < height; ++y) std::memset(&_block[y * stride], 0, rowBytes());
    }
    uint8_t* beginUpdate() override { return _block.data(); }
    void commitUpdate() override {}
    void setNeedsDisplay() override {}
    TBSize pixelSize() const override { return TBSizeMake(double(_width), double(_height)); }
    void setPixelSize(TBSize) override {}
    uint64_t bytesPerRow() const override { return _stride; }
    uint64_t bufferWidth() const override { return _width; }
    uint64_t bufferHeight() const override { return _height; }

    // Guard bytes that changed.
    size_t brokenGuards() const {
        size_t n = 0;
        for (size_t i = 0; i < _block.size(); ++i) {
            const uint64_t y = i / _stride, x = i % _stride;
            const bool inside = y < _height && x < rowBytes();
            if (!inside && _block[i] != kGuard) ++n;
        }
        return n;
    }
    const std::vector<uint8_t>& block() const { return _block; }

private:
    uint64_t rowBytes() const { return std::min(_width * 4, _stride); }
    uint64_t _width, _height, _stride;
    std::vector<uint8_t> _block;
};

}  // namespace decoder_test
