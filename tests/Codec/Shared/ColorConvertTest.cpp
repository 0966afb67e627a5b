/*
 * Tests the conversion of YCoCg planes to BGRA pixels, both at full chroma size and with chroma at
 * half size in each direction, and the block helpers around it: byte clamping, copying an 8 x 8
 * block into a plane, enlarging a reduced tile, and copying a clipped tile into frame rows. Exact
 * colours are checked against fixed values. When the SSE2 paths are built in, they must match the
 * scalar ones byte for byte on random input.
 */
#include "Codec/Shared/TBColorConvert.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "Codec/Shared/TBBlockUtils.h"
#include "CodecFixtures.h"

namespace codec_test {
namespace {

// The cases fit t = Y - (Cg - 128), G = Y + (Cg - 128), B = t - (Co - 128), R = t + (Co - 128),
// each clamped to 0..255. For example, 100, 160, 96 gives t = 132, G = 68, B = 100 and R = 164.
TEST(ColorConvert, ExactColours) {
    struct Case {
        uint8_t y, co, cg;
        uint8_t b, g, r;
    } cases[] = {
        {200, 128, 128, 200, 200, 200}, {100, 160, 96, 100, 68, 164}, {0, 0, 0, 255, 0, 0},
        {255, 255, 255, 1, 255, 255},   {10, 255, 128, 0, 10, 137},   {250, 128, 0, 255, 122, 255},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> y(16, c.y), co(16, c.co), cg(16, c.cg), out(64);
        TBYCoCg444ToBGRA(y.data(), co.data(), cg.data(), out.data(), 16);
        const std::string expected =
            std::to_string(c.b) + "," + std::to_string(c.g) + "," + std::to_string(c.r) + ",255";
        for (int i = 0; i < 16; ++i) ASSERT_EQ(bgra(&out[static_cast<size_t>(4 * i)]), expected) << int(c.y);
        // The scalar path runs on 8 pixels, and only the first pixel is compared.
        TBYCoCg444ToBGRAScalar(y.data(), co.data(), cg.data(), out.data(), 8);
        EXPECT_EQ(bgra(out.data()), expected);
    }
}

TEST(ColorConvert, HalfSizeChromaColoursTwoByTwoSquares) {
    const int width = 32, height = 4;
    // Co and Cg are 16 wide and 2 rows deep, enough for a 32 x 4 luma plane. Cg fixed at 128
    // leaves G equal to Y.
    std::vector<uint8_t> y(width * height, 100), co(16 * 2), cg(16 * 2, 128), out(width * height * 4);
    for (size_t i = 0; i < co.size(); ++i) co[i] = static_cast<uint8_t>(100 + i);  // co - 128 = i - 28
    TBYCoCg420ToBGRA(y.data(), co.data(), cg.data(), out.data(), width * height, width);
    for (int row = 0; row < height; ++row)
        for (int x = 0; x < width; ++x) {
            // Each chroma sample covers the 2 x 2 luma square at (x / 2, row / 2), with 16 chroma
            // samples per row.
            const int c = co[static_cast<size_t>((row / 2) * 16 + x / 2)] - 128;
            const uint8_t* p = &out[static_cast<size_t>((row * width + x) * 4)];
            ASSERT_EQ(p[0], TBClampByte(100 - c));
            ASSERT_EQ(p[2], TBClampByte(100 + c));
            ASSERT_EQ(p[1], 100);
        }
    // Shapes the conversion does not take write nothing.
    std::fill(out.begin(), out.end(), 7);
    // A width of 8 and a height of 3 rows are the two rejected shapes here. The buffer must still
    // hold only 7s after both calls.
    TBYCoCg420ToBGRA(y.data(), co.data(), cg.data(), out.data(), 8 * 8, 8);
    TBYCoCg420ToBGRA(y.data(), co.data(), cg.data(), out.data(), 16 * 3, 16);
    for (uint8_t b : out) ASSERT_EQ(b, 7);
}

#if defined(TB_HAVE_SSE2_COLOR)
TEST(ColorConvert, SSE2AndScalarAgree) {
    std::mt19937 rng(3);
    std::vector<uint8_t> y(4096), co(4096), cg(4096), a(16384), b(16384);
    for (int round = 0; round < 50; ++round) {
        for (size_t i = 0; i < 4096; ++i) {
            y[i] = static_cast<uint8_t>(rng());
            co[i] = static_cast<uint8_t>(rng());
            cg[i] = static_cast<uint8_t>(rng());
        }
        // Counts of 8, 24, 64 and 4096 pixels are used, so lengths that are and are not multiples
        // of 16 are both compared.
        for (int count : {8, 24, 64, 4096}) {
            TBYCoCg444ToBGRAScalar(y.data(), co.data(), cg.data(), a.data(), count);
            TBYCoCg444ToBGRASSE2(y.data(), co.data(), cg.data(), b.data(), count);
            ASSERT_EQ(std::memcmp(a.data(), b.data(), static_cast<size_t>(count) * 4), 0) << count;
        }
        for (int width : {16, 32, 64}) {
            TBYCoCg420ToBGRAScalar(y.data(), co.data(), cg.data(), a.data(), width * width, width);
            TBYCoCg420ToBGRASSE2(y.data(), co.data(), cg.data(), b.data(), width * width, width);
            ASSERT_EQ(std::memcmp(a.data(), b.data(), static_cast<size_t>(width * width) * 4), 0) << width;
        }
    }
}
#endif

TEST(BlockUtils, ClampCopyScaleAndFrameCopy) {
    EXPECT_EQ(TBClampByte(-1), 0);
    EXPECT_EQ(TBClampByte(0), 0);
    EXPECT_EQ(TBClampByte(254), 254);
    EXPECT_EQ(TBClampByte(255), 255);
    EXPECT_EQ(TBClampByte(1000), 255);

    // An 8 x 8 byte block into a 24-wide plane at block (2, 1).
    uint8_t block[64], plane[24 * 16] = {};
    for (int i = 0; i < 64; ++i) block[i] = static_cast<uint8_t>(i + 1);
    // Block (2, 1) of 8 x 8 in a 24-wide plane starts at row 8, column 16. The checks cover its
    // first byte, its last byte at (23, 15), and the untouched byte just left of it.
    TBCopyBlock(2, 1, 8, 24, 1, block, plane);
    EXPECT_EQ(plane[8 * 24 + 16], 1);
    EXPECT_EQ(plane[15 * 24 + 23], 64);
    EXPECT_EQ(plane[8 * 24 + 15], 0);

    // Enlargement: source pixel (x, y) fills the f x f square at (f x, f y).
    for (int f : {2, 4, 8}) {
        // The source side g shrinks as f grows, so g x f always covers 64 pixels. Destination rows
        // are 256 bytes (64 BGRA pixels).
        const int g = 64 / f;
        std::vector<uint8_t> src(static_cast<size_t>(g * g * 4)), dst(16384);
        for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 7 + i / 4);
        ASSERT_TRUE(TBScaleUpBlock(src.data(), g, f, dst.data()));
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                ASSERT_EQ(std::memcmp(&dst[static_cast<size_t>(y * 256 + x * 4)],
                                      &src[static_cast<size_t>(((y / f) * g + x / f) * 4)], 4),
                          0)
                    << f << " " << x << "," << y;
    }
    uint8_t dummy[16384] = {};
    // Both calls are expected to fail: factor 3, and a 16-pixel source at factor 2, which would
    // cover only 32 pixels.
    EXPECT_FALSE(TBScaleUpBlock(dummy, 16, 3, dummy));
    EXPECT_FALSE(TBScaleUpBlock(dummy, 16, 2, dummy));

    // A tile clipped to 40 x 3 pixels at (64, 2) in a 128-pixel-wide frame, and whole rows at
    // (0, 2), into rows of 512 bytes and of 516 (whole rows that are not 16-byte aligned).
    std::vector<uint8_t> tile(16384), frame(516 * 8, 0);
    for (size_t i = 0; i < tile.size(); ++i) tile[i] = static_cast<uint8_t>(i % 251);
    const struct {
        int w;
        size_t stride;
    } copies[] = {{40, 512}, {64, 512}, {8, 512}, {64, 516}};
    for (const auto& c : copies) {
        std::fill(frame.begin(), frame.end(), 0);
        // The 40- and 8-pixel copies start at pixel 64, and the whole 64-pixel rows start at 0.
        // Every copy fills frame rows 2 to 4.
        const int x0 = c.w == 64 ? 0 : 64;
        TBCopyTileToFrameBuffer(x0, 2, c.w, 3, 256, c.stride, tile.data(), frame.data());
        for (int r = 0; r < 8; ++r)
            for (size_t i = 0; i < c.stride; ++i) {
                const int x = static_cast<int>(i / 4);
                const bool inside = r >= 2 && r < 5 && x >= x0 && x < x0 + c.w;
                // Outside the copied rectangle the frame must keep its zeros. Inside, each byte
                // comes from the matching tile row (256-byte stride) and column.
                const uint8_t expected = inside ? tile[static_cast<size_t>((r - 2) * 256 + (x - x0) * 4) + i % 4] : 0;
                ASSERT_EQ(frame[r * c.stride + i], expected) << c.w << " " << c.stride << " " << i << "," << r;
            }
    }
}

}  // namespace
}  // namespace codec_test
