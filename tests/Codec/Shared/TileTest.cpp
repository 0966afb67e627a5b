/*
 * Checks tile-header parsing and the tile grid. TBReadTileHeader and TBTileMessageHeader read an
 * 8-byte header whose generation is little-endian in the last four bytes. TBFrameTileGridSize
 * turns a frame size into tile columns and rows. Key and correction frames hold a grid of slot
 * pointers that start empty, are created once on first request by TBKeyFrameSlot or
 * TBCorrectionFrameSlot, and are released by the destroy functions.
 */
#include "Codec/Shared/TBTile.h"

#include <gtest/gtest.h>

#include <utility>

#include <cmath>

#include "CodecFixtures.h"

namespace codec_test {
namespace {

TEST(TileHeader, ReadsEveryField) {
    // Only the first 8 of these nine bytes are header. Bytes 0x01, 0x02, 0, 0 read as 0x0201 =
    // 513, and the trailing 0xEE is left for the caller.
    const uint8_t bytes[] = {0xC5, 0x03, 0x02, 0x07, 0x01, 0x02, 0x00, 0x00, 0xEE};
    TBTileHeader h;
    // Returns the position just past the header.
    EXPECT_EQ(TBReadTileHeader(bytes, &h), bytes + 8);
    EXPECT_EQ(h.redraw, 1);
    EXPECT_EQ(h.subsampled, 1);
    EXPECT_EQ(h.kind, TBTileKindI);
    EXPECT_EQ(h.factor, 5);
    EXPECT_EQ(h.x, 3);
    EXPECT_EQ(h.y, 2);
    EXPECT_EQ(h.quantIndex, 7);
    EXPECT_EQ(h.generation, 513u);

    // The last four bytes give 0xF2345678 the same little-endian way.
    const uint8_t correction[] = {0x20, 0xFF, 0xFE, 0xFD, 0x78, 0x56, 0x34, 0xF2};
    EXPECT_TRUE(TBTileMessageHeader(correction, sizeof correction, &h));
    EXPECT_EQ(h.kind, TBTileKindCorrection);
    EXPECT_EQ(h.factor, 0);
    EXPECT_EQ(h.redraw, 0);
    EXPECT_EQ(h.x, 255);
    EXPECT_EQ(h.quantIndex, 253);
    EXPECT_EQ(h.generation, 0xF2345678u);
    // Kind 3 is read without complaint.
    const uint8_t unused[] = {0x30, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_TRUE(TBTileMessageHeader(unused, sizeof unused, &h));
    EXPECT_EQ(h.kind, 3);
}

TEST(TileHeader, ShortMessageHasNone) {
    // Seven bytes are one too few; a failed read must leave the header untouched, so generation
    // keeps 42.
    const uint8_t bytes[7] = {0x10, 1, 1, 1, 1, 1, 1};
    TBTileHeader h;
    h.generation = 42;
    EXPECT_FALSE(TBTileMessageHeader(bytes, sizeof bytes, &h));
    EXPECT_FALSE(TBTileMessageHeader(nullptr, 0, &h));
    EXPECT_EQ(h.generation, 42u);
}

TEST(TileGrid, SizeOfAFrame) {
    // Each count is the side divided by 64, rounded up and capped at 256, and zero for zero,
    // negative or NaN sizes. So 2732 / 64 = 42.69 gives 43, 65 gives 2, and 16385 would give 257
    // but is capped.
    struct Case {
        double width, height;
        int32_t columns, rows;
    } cases[] = {
        {1, 1, 1, 1},          {64, 64, 1, 1},        {65, 128, 2, 2},      {2048, 1536, 32, 24},
        {2732, 2048, 43, 32},  {0, 0, 0, 0},          {-5, NAN, 0, 0},      {1e12, 16384, 256, 256},
        {16385, 100, 256, 2},
    };
    for (const Case& c : cases) {
        const TBTileGridSize s = TBFrameTileGridSize(c.width, c.height);
        EXPECT_EQ(s.numTilesX, c.columns) << c.width;
        EXPECT_EQ(s.numTilesY, c.rows) << c.height;
    }
}

// A new store has the grid's shape and no slot; a slot is made on first use, once, holding its
// position and nothing else.
TEST(TileGrid, SlotsAreMadeOnFirstUseHoldingTheirPositionAndNothingElse) {
    // 43 x 32 is the grid for 2732 x 2048 in the table above.
    TBKeyFrame key = TBKeyFrameCreate(43, 32);
    TBCorrectionFrame correction = TBCorrectionFrameCreate(43, 32);
    ASSERT_EQ(key.numTilesX, 43);
    ASSERT_EQ(correction.numTilesY, 32);
    for (int x = 0; x < 43; ++x)
        for (int y = 0; y < 32; ++y) {
            ASSERT_EQ(key.slot(x, y), nullptr);
            // generationAt reads 0 wherever no slot exists.
            ASSERT_EQ(key.generationAt(x, y), 0u);
            ASSERT_EQ(correction.slot(x, y), nullptr);
        }

    TBTileSlot* last = TBKeyFrameSlot(&key, 42, 31);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(key.slot(42, 31), last);
    EXPECT_EQ(last->header.x, 42);
    EXPECT_EQ(last->header.y, 31);
    EXPECT_EQ(last->header.generation, 0u);
    // A key slot is one 64 x 64 tile of 16384 bytes, 4 per pixel, all zero on creation.
    EXPECT_EQ(last->descriptor.blockSize, 64u);
    EXPECT_EQ(last->descriptor.byteSize, 16384u);
    for (uint8_t b : last->pixels) ASSERT_EQ(b, 0);
    last->header.generation = 7;
    // Asking again returns the same slot, so header changes made through it persist.
    EXPECT_EQ(TBKeyFrameSlot(&key, 42, 31), last) << "made once";
    EXPECT_EQ(key.generationAt(42, 31), 7u);
    EXPECT_EQ(key.slot(41, 31), nullptr);

    TBCorrectionSlot* residual = TBCorrectionFrameSlot(&correction, 0, 5);
    ASSERT_NE(residual, nullptr);
    EXPECT_EQ(residual->header.y, 5);
    for (const auto& plane : residual->residual)
        for (uint8_t b : plane) ASSERT_EQ(b, 0);

    // One step past each edge of the grid yields no slot and generation 0.
    for (auto [x, y] : {std::pair{43, 0}, {0, 32}, {0, -1}, {-1, 0}}) {
        EXPECT_EQ(TBKeyFrameSlot(&key, x, y), nullptr) << x << "," << y;
        EXPECT_EQ(key.slot(x, y), nullptr);
        EXPECT_EQ(key.generationAt(x, y), 0u);
    }
    TBKeyFrameDestroy(&key);
    TBCorrectionFrameDestroy(&correction);
    // Destroy leaves an empty store, with no tile array and zero columns.
    EXPECT_EQ(key.tiles, nullptr);
    EXPECT_EQ(key.numTilesX, 0);
}

TEST(TileGrid, CountsOutsideWhatPositionsAddress) {
    // Zero columns give no tile array, and any lookup yields no slot.
    TBKeyFrame empty = TBKeyFrameCreate(0, 10);
    EXPECT_EQ(empty.tiles, nullptr);
    EXPECT_EQ(empty.slot(0, 0), nullptr);
    EXPECT_EQ(TBKeyFrameSlot(&empty, 0, 0), nullptr);
    // Negative rows also give no array; with one row, 300 columns are capped at 256, so column 255
    // is the last one addressable.
    TBKeyFrame capped = TBKeyFrameCreate(300, -1);
    EXPECT_EQ(capped.tiles, nullptr);
    capped = TBKeyFrameCreate(300, 1);
    EXPECT_EQ(capped.numTilesX, 256);
    ASSERT_NE(TBKeyFrameSlot(&capped, 255, 0), nullptr);
    EXPECT_EQ(capped.slot(255, 0)->header.x, 255);
    EXPECT_EQ(TBKeyFrameSlot(&capped, 256, 0), nullptr);
    TBKeyFrameDestroy(&capped);
    TBKeyFrameDestroy(&empty);
}

}  // namespace
}  // namespace codec_test
