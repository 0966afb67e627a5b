#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "FastLZ/fastlz.h"
#include "TileEncoder/TileEncoder.h"

using namespace vxenc;

namespace {

using Bytes = std::vector<uint8_t>;

// A failed decompression returns an empty result.
Bytes tileDecompressed(const Bytes& message, size_t offset) {
    Bytes out(kMaxTileContentLength);
    int n = fastlz_decompress(message.data() + offset, static_cast<int>(message.size() - offset), out.data(),
                              static_cast<int>(out.size()));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

// A flat plane: the first block's DC difference, then blocks without difference, each DC-only.
Bytes flatPlane(Bytes firstDC, int blocks) {
    // Blocks after the first carry DC difference 0 (0x01) and 0xF4; with blocks = 1 only the first
    // is emitted.
    Bytes out = firstDC;
    out.push_back(0xF4);
    for (int i = 1; i < blocks; ++i) out.insert(out.end(), {0x01, 0xF4});
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace

TEST(EncoderTileHeader, ByteLayout) {
    TileHeader h;
    h.redraw = true;
    h.subsampled = true;
    h.factor = 5;
    h.x = 3;
    h.y = 2;
    h.qIndex = 7;
    h.generation = 513;
    Bytes out;
    appendTileHeader(out, h);
    // Factor 5 sits in the low bits of 0xC5. x, y and qIndex follow, then generation 513 = 0x0201,
    // low byte first.
    EXPECT_EQ(out, (Bytes{0xC5, 0x03, 0x02, 0x07, 0x01, 0x02, 0x00, 0x00}));

    TileHeader c;
    c.kind = kTileKindCorrection;
    c.factor = 0;
    c.generation = 0xA1B2C3D4;
    out.clear();
    appendTileHeader(out, c);
    // The kind shows in the flags, 0x20 for correction and 0x30 for unused, and 0xA1B2C3D4
    // confirms the generation is written low byte first.
    EXPECT_EQ(out, (Bytes{0x20, 0x00, 0x00, 0x00, 0xD4, 0xC3, 0xB2, 0xA1}));
    c.kind = kTileKindUnused;
    EXPECT_EQ(c.flags(), 0x30);
}

// Flat tiles code as one DC difference per plane and DC-only blocks after it.
TEST(TileEncoder, FlatTilesHaveTheirExactBytes) {
    struct Case {
        const char* what;
        uint8_t b, g, r;
        int factor;
        bool subsampled;
        QTablePair tables;
        uint8_t flags;
        Bytes content;
    };
    const Bytes noDifference{0x01};
    // Grey 200 at q 4: Y DC 144 = 2 * 64 + 16. B 100, G 68, R 164 is Y 100, Co 160, Cg 96:
    // DC -56, 64 and -64 at q 4. At quality 50, grey 200 has DC 64 * 72 / 128 = 36.
    const Case cases[] = {
        {"grey 4:4:4", 200, 200, 200, 1, false, flatQTables(4), 0x81,
         concat({flatPlane({0x04, 0x10}, 64), flatPlane(noDifference, 64), flatPlane(noDifference, 64)})},
        {"colour 4:4:4", 100, 68, 164, 1, false, flatQTables(4), 0x81,
         concat({flatPlane({0x91}, 64), flatPlane({0x02, 0x00}, 64), flatPlane({0x81}, 64)})},
        {"colour 4:2:0 factor 2", 100, 68, 164, 2, true, flatQTables(4), 0xC2,
         concat({flatPlane({0x91}, 16), flatPlane({0x02, 0x00}, 4), flatPlane({0x81}, 4)})},
        {"colour factor 8", 100, 68, 164, 8, false, flatQTables(4), 0x88,
         concat({flatPlane({0x91}, 1), flatPlane({0x02, 0x00}, 1), flatPlane({0x81}, 1)})},
        {"grey at quality 50", 200, 200, 200, 1, false, qTablesForQuality(50), 0x81,
         concat({flatPlane({0x49}, 64), flatPlane(noDifference, 64), flatPlane(noDifference, 64)})},
    };
    // DC bytes: 0x91 is -111 signed and odd, so -56; 0x02 0x00 is 64; 0x81 is -64; 0x49 is 73, so
    // 36. Block counts are 64 per plane at factor 1, 16 luma and 4 per chroma plane at factor 2
    // with 4:2:0, and one each at factor 8.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Image im = flatImage(64, 64, c.b, c.g, c.r);
        TileEncoder encoder({c.tables});
        TileOptions o;
        o.x = 4;
        o.y = 1;
        o.generation = 0x0102;
        o.factor = c.factor;
        o.subsampled = c.subsampled;
        TileDetails d;
        Bytes tile = encoder.encodeTile(im.pixels.data(), im.stride(), o, &d);
        ASSERT_GT(tile.size(), 8u) << d.error;
        // Header: flags, x 4, y 1, qIndex 0, and generation 0x0102 low byte first.
        EXPECT_EQ(Bytes(tile.begin(), tile.begin() + 8), (Bytes{c.flags, 4, 1, 0, 0x02, 0x01, 0, 0}));
        EXPECT_EQ(d.content, c.content);
        // Content is checked both as the encoder reports it and as it decompresses from the
        // message.
        EXPECT_EQ(tileDecompressed(tile, 8), c.content);
    }
}

TEST(TileEncoder, PTileListsItsSubBlocks) {
    Image im = flatImage(64, 64, 200, 200, 200);
    TileEncoder encoder({flatQTables(4)});
    TileOptions o;
    o.x = 2;
    o.y = 3;
    o.generation = 9;
    TileDetails d;
    Bytes tile = encoder.encodePTile(im.pixels.data(), im.stride(), {0x00, 0x71}, o, &d);
    ASSERT_GT(tile.size(), 9u) << d.error;
    EXPECT_EQ(Bytes(tile.begin(), tile.begin() + 9), (Bytes{0x91, 2, 3, 0, 9, 0, 0, 0, 2}));
    // Every 8 x 8 plane starts its DC from 0.
    const Bytes subBlock{0x04, 0x10, 0xF4, 0x01, 0xF4, 0x01, 0xF4};
    // Content is each position byte followed by its three one-block planes; the count stays in the
    // header.
    EXPECT_EQ(tileDecompressed(tile, 9), concat({{0x00}, subBlock, {0x71}, subBlock}));
    // Two sub-blocks times three planes.
    EXPECT_EQ(d.planes.size(), 6u);

    // No sub-blocks: a count of 0 and a block that still decompresses.
    Bytes empty = encoder.encodePTile(im.pixels.data(), im.stride(), {}, o, &d);
    ASSERT_GT(empty.size(), 9u);
    EXPECT_EQ(empty[8], 0);
    // With no sub-blocks the content is one zero byte.
    EXPECT_EQ(tileDecompressed(empty, 9), Bytes{0x00});
}

TEST(TileEncoder, RefusesWhatNoDesktopSends) {
    Image flat = flatImage(64, 64, 10, 20, 30);
    struct Case {
        const char* what;
        const Image* image;
        int factor;
        bool subsampled;
        int qIndex;
        std::vector<uint8_t> positions;  // P tile when not empty
        int quality;
    };
    const Case cases[] = {
        {"factor 0", &flat, 0, false, 0, {}, 75},
        {"factor 3", &flat, 3, false, 0, {}, 75},
        {"factor 16", &flat, 16, false, 0, {}, 75},
        {"4:2:0 at factor 8", &flat, 8, true, 0, {}, 75},
        {"index 15", &flat, 1, false, 15, {}, 75},
        {"P index 15", &flat, 1, false, 15, {0x00}, 75},
        {"sub-block column 8", &flat, 1, false, 0, {0x80}, 75},
        {"sub-block row 8", &flat, 1, false, 0, {0x08}, 75},
        {"256 sub-blocks", &flat, 1, false, 0, std::vector<uint8_t>(256, 0x11), 75},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TileEncoder encoder({qTablesForQuality(c.quality)});
        TileOptions o;
        o.factor = c.factor;
        o.subsampled = c.subsampled;
        o.qIndex = static_cast<uint8_t>(c.qIndex);
        TileDetails d;
        Bytes tile = c.positions.empty()
                         ? encoder.encodeTile(c.image->pixels.data(), c.image->stride(), o, &d)
                         : encoder.encodePTile(c.image->pixels.data(), c.image->stride(), c.positions, o, &d);
        EXPECT_TRUE(tile.empty());
        EXPECT_FALSE(d.error.empty());
    }

    // Full-range noise in all three planes at q 1 codes to well over 15360 bytes.
    YCoCgPlanes noise;
    // Planes passed directly, with chroma the same 64-sample size as luma.
    noise.size = noise.chromaSize = 64;
    uint32_t seed = 1;
    for (auto* plane : {&noise.y, &noise.co, &noise.cg}) {
        plane->resize(64 * 64);
        // A linear congruential generator whose top byte spreads values over 0..255.
        for (uint8_t& v : *plane) v = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
    }
    TileDetails d;
    // Step-1 tables keep almost every coefficient of the noise, so the content passes 15360 bytes
    // and the error names that limit.
    EXPECT_TRUE(TileEncoder({flatQTables(1)}).encodeTilePlanes(noise, TileOptions{}, &d).empty());
    EXPECT_NE(d.error.find("15360"), std::string::npos) << d.error;
}

TEST(TileEncoder, IndexWithoutTableUsesTheFill) {
    // The tablet fills slots the configuration lacks with 32767: everything quantises to 0.
    Image im = desktopImage(64, 64);
    TileEncoder encoder({qTablesForQuality(90)});
    TileOptions o;
    o.qIndex = 5;
    TileDetails d;
    ASSERT_FALSE(encoder.encodeTile(im.pixels.data(), im.stride(), o, &d).empty()) << d.error;
    // Every block of every plane codes as DC difference 0 and end-of-block, even for the detailed
    // desktop image.
    EXPECT_EQ(d.content, concat({flatPlane({0x01}, 64), flatPlane({0x01}, 64), flatPlane({0x01}, 64)}));
}

TEST(TileEncoder, EdgeTilesRepeatTheirLastColumnAndRow) {
    Image small = desktopImage(300, 200, 4);
    Image part(10, 5), padded(64, 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            // padded repeats column 9 and row 4 of the 10 x 5 part taken at (100, 40).
            std::copy_n(small.at(100 + std::min(x, 9), 40 + std::min(y, 4)), 4, padded.at(x, y));
            if (x < 10 && y < 5) std::copy_n(small.at(100 + x, 40 + y), 4, part.at(x, y));
        }
    TileEncoder encoder;
    TileOptions o;
    o.width = 10;
    o.height = 5;
    Bytes edge = encoder.encodeTile(part.pixels.data(), part.stride(), o);
    o.width = o.height = 64;
    // The 10 x 5 tile must code byte for byte as the 64 x 64 tile padded by repetition.
    EXPECT_EQ(edge, encoder.encodeTile(padded.pixels.data(), padded.stride(), o));
}

TEST(TileEncoder, FrameTilesCarryPositionAndGeneration) {
    Image im = desktopImage(130, 70);
    TileEncoder encoder;
    std::string error;
    auto tiles = encoder.encodeFrame(im, 77, TileOptions{}, &error);
    // 130 x 70 needs 3 columns and 2 rows of tiles, listed row by row.
    ASSERT_EQ(tiles.size(), 6u) << error;
    for (size_t i = 0; i < tiles.size(); ++i) {
        EXPECT_EQ(tiles[i][1], i % 3);
        EXPECT_EQ(tiles[i][2], i / 3);
        // Byte 4 is the generation's low byte.
        EXPECT_EQ(tiles[i][4], 77);
    }
    // 257 tile columns are refused; the header's x is a single byte.
    EXPECT_TRUE(encoder.encodeFrame(flatImage(257 * 64, 1, 0, 0, 0), 1, TileOptions{}, &error).empty());
    EXPECT_FALSE(error.empty());
}

TEST(TileEncoder, ChangedSubBlocks) {
    Image a = desktopImage(64, 64), b = a;
    b.at(0, 0)[2] ^= 1;
    b.at(57, 9)[0] ^= 0x80;
    b.at(20, 20)[3] ^= 1;  // alpha is not a change
    // (0, 0) lies in sub-block 0x00, and (57, 9) in column 7, row 1, giving 0x71; the alpha-only
    // change adds nothing.
    EXPECT_EQ(changedSubBlocks(a.pixels.data(), a.stride(), b.pixels.data(), b.stride()), (Bytes{0x00, 0x71}));
}

TEST(EncoderRawTile, WritesAnything) {
    RawTile t;
    t.flags = 0xC5;
    t.x = 3;
    t.y = 2;
    t.qIndex = 7;
    t.generation = 513;
    t.content = {0x01, 0xFE, 0x00, 0xFC};  // a run past position 63
    t.compress = false;
    // buildRawTile writes the given fields without checks; with compress false the content follows
    // the 8-byte header as is.
    EXPECT_EQ(buildRawTile(t), (Bytes{0xC5, 3, 2, 7, 1, 2, 0, 0, 0x01, 0xFE, 0x00, 0xFC}));
    t.subBlockCount = 200;
    t.truncateTo = 9;
    // subBlockCount adds a ninth header byte, and truncateTo cuts the message to its first 9
    // bytes.
    EXPECT_EQ(buildRawTile(t), (Bytes{0xC5, 3, 2, 7, 1, 2, 0, 0, 200}));
    t.truncateTo.reset();
    t.compress = true;
    Bytes compressed = buildRawTile(t);
    EXPECT_EQ(compressed[8], 200);
    // Compressed, the count stays at byte 8 and the content comes back from offset 9.
    EXPECT_EQ(tileDecompressed(compressed, 9), t.content);
}
