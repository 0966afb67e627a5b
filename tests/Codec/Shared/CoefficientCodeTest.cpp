#include "Codec/Shared/TBCoefficientCode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "Codec/Shared/TBInverseDCT.h"
#include "CodecFixtures.h"

namespace codec_test {
namespace {

struct Decoded {
    int consumed = 0;
    int16_t coef[64] = {};
    int16_t dc = 0;
    bool dcOnly = false;
};

// Decodes from an exact-size heap copy, so the sanitizer sees any read past the end.
Decoded decode(const Bytes& bytes, int16_t previousDC = 0) {
    Decoded d;
    d.dc = previousDC;
    const Bytes exact(bytes);
    d.consumed = TBDecodeBlockCoefficients(exact.data(), exact.size(), d.coef, &d.dc, &d.dcOnly);
    return d;
}

TEST(CoefficientCode, ZigzagAndBitCounts) {
    const uint8_t start[] = {0, 1, 8, 16, 9, 2};
    EXPECT_EQ(std::memcmp(kTBZigzag, start, sizeof start), 0);
    EXPECT_EQ(kTBZigzag[62], 62);
    EXPECT_EQ(kTBZigzag[63], 63);
    bool seen[64] = {};
    for (uint8_t z : kTBZigzag) seen[z] = true;
    for (bool s : seen) EXPECT_TRUE(s);
    const int32_t bits[][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 2}, {4, 3}, {7, 3}, {127, 7}, {128, 8}, {255, 8}};
    for (const auto& b : bits) EXPECT_EQ(kTBNBits[b[0]], b[1]) << b[0];
}

TEST(CoefficientCode, DCDifferences) {
    struct Case {
        Bytes bytes;  // DC bytes; the end-of-block code is added
        int16_t previous, dc;
    } cases[] = {
        {{0x01}, 100, 100}, {{0x03}, 0, 1},          {{0xFF}, 0, -1},          {{0xFD}, 0, -2},
        {{0x00}, 7, 7},     {{0x02, 0x05}, 100, 169}, {{0x04, 0xFF}, 0, 255},  // 128 OR 255, not 383
        {{0xFE, 0x00}, 0, -64}, {{0x80, 0x01}, 0, -4095}, {{0x03}, 32767, -32768},  // kept to 16 bits
    };
    for (const Case& c : cases) {
        Bytes bytes = c.bytes;
        bytes.push_back(0xF4);
        const Decoded d = decode(bytes, c.previous);
        EXPECT_EQ(d.consumed, static_cast<int>(bytes.size()));
        EXPECT_EQ(d.coef[0], c.dc) << int(c.bytes[0]);
        EXPECT_EQ(d.dc, c.dc);
        EXPECT_TRUE(d.dcOnly);
    }
}

// Every code: DC byte 01, the code and its extra bytes, then the end-of-block code.
TEST(CoefficientCode, RunValueCodes) {
    struct Case {
        Bytes code;
        int run, value;
    } cases[] = {
        {{0}, 0, 1},          {{62}, 0, 63},       {{63}, 1, 1},         {{93}, 1, 31},      {{94}, 2, 1},
        {{108}, 2, 15},       {{109}, 3, 1},       {{115}, 3, 7},        {{116}, 4, 1},      {{118}, 4, 3},
        {{119}, 5, 1},        {{120}, 6, 1},       {{121}, 7, 1},        {{122}, 0, -1},     {{184}, 0, -63},
        {{185}, 1, -1},       {{215}, 1, -31},     {{216}, 2, -1},       {{230}, 2, -15},    {{231}, 3, -1},
        {{237}, 3, -7},       {{238}, 4, -1},      {{240}, 4, -3},       {{241}, 5, -1},     {{243}, 7, -1},
        {{245, 0xFB}, 4, -5}, {{245, 0x7F}, 0, 127}, {{245, 0}, 7, 0},   {{246, 200}, 0, 200}, {{246, 3}, 6, 3},
        {{246, 0}, 8, 0},     {{247, 3}, 6, -3},   {{248, 10}, 0, 266},  {{249, 255}, 0, -511},
        {{250, 0x65}, 7, 5},  {{251, 0xE0}, 11, 0}, {{252, 9}, 13, 1},   {{252, 255}, 43, 7}, {{253, 0x0A}, 13, -2},
        {{254, 0x07, 0x3C}, 15, 7}, {{255, 0xFF, 0x0B}, 2, -1023},
    };
    for (const Case& c : cases) {
        const Bytes bytes = concat({{0x01}, c.code, {0xF4}});
        const Decoded d = decode(bytes, 50);
        ASSERT_EQ(d.consumed, static_cast<int>(bytes.size())) << int(c.code[0]);
        EXPECT_FALSE(d.dcOnly) << int(c.code[0]);
        EXPECT_EQ(d.coef[0], 50);
        for (int k = 1; k < 64; ++k) {
            const int expected = k == c.run + 1 ? c.value : 0;
            EXPECT_EQ(d.coef[kTBZigzag[k]], expected) << "code " << int(c.code[0]) << " zigzag " << k;
        }
    }
}

TEST(CoefficientCode, BlockEnds) {
    // 00 00 F4: code 0 writes +1 at natural index 1.
    Decoded d = decode({0x00, 0x00, 0xF4, 0x99});
    EXPECT_EQ(d.consumed, 3);
    EXPECT_EQ(d.coef[1], 1);
    EXPECT_FALSE(d.dcOnly);
    // Run 62 from position 1 fills position 63: no end-of-block code needed.
    d = decode({0x01, 0xFE, 0x07, 0xF8, 0xF4});
    EXPECT_EQ(d.consumed, 4);
    EXPECT_EQ(d.coef[63], 7);
    // Runs that carry on after the first code.
    d = decode({0x01, 0xFC, 0xFF, 0x3F, 0x00, 0xF4});  // +7 at 44, +1 at 46, +1 at 47
    EXPECT_EQ(d.consumed, 6);
    EXPECT_EQ(d.coef[kTBZigzag[44]], 7);
    EXPECT_EQ(d.coef[kTBZigzag[46]], 1);
    EXPECT_EQ(d.coef[kTBZigzag[47]], 1);
    // 63 one-byte codes fill the block.
    Bytes full = {0x01};
    for (int i = 0; i < 63; ++i) full.push_back(static_cast<uint8_t>(i % 60));
    d = decode(full);
    EXPECT_EQ(d.consumed, 64);
    EXPECT_EQ(d.coef[63], 63 % 60);
}

TEST(CoefficientCode, MalformedBlocks) {
    const Bytes cases[] = {
        {},                        // nothing
        {0x02},                    // two-byte DC cut short
        {0x01},                    // no end
        {0x01, 0x00, 0x00},        // ends inside the codes
        {0x01, 0xFE, 0x07},        // escape cut short
        {0x01, 0xF6},              // escape without its byte
        {0x01, 0xFE, 0x01, 0xFC},  // run 63 from position 1 passes 63
        {0x01, 0xFC, 0xFF, 0xFC, 0xFF, 0xF4},  // 44, then run 43 from 45
        {0x01, 0xF5, 0x80, 0xF4},  // 245 with -128: run -1, moving back onto the DC
        {0x01, 0x00, 0xF5, 0x80, 0xF4},
        {0x01, 0xFC, 0xFF, 0xFA, 0xFF, 0x79, 0xF4},  // 44, 56, then run 7 lands on 64
    };
    for (const Bytes& c : cases) {
        const Decoded d = decode(c);
        EXPECT_EQ(d.consumed, kTBDecodeFailed) << c.size();
    }
}

TEST(CoefficientPlane, DCOnlyBlocksTruncate) {
    const int16_t q4[64] = {4};
    struct Case {
        int dc;
        int16_t q0;
        uint8_t sample;
    } cases[] = {
        {-300, 4, 0}, {300, 4, 255}, {72, 8, 200}, {-28, 8, 100}, {12, 1, 129}, {-12, 1, 127}, {-1023, 1, 1},  // toward zero
    };
    for (const Case& c : cases) {
        int16_t q[64];
        std::memcpy(q, q4, sizeof q);
        q[0] = c.q0;
        const Bytes bytes = flatPlane(8, c.dc);
        uint8_t plane[64];
        EXPECT_EQ(TBDecodeBlockPlane(bytes.data(), bytes.size(), 8, 8, q, plane), static_cast<int>(bytes.size()));
        for (uint8_t s : plane) ASSERT_EQ(s, c.sample) << c.dc;
    }
    // The transform rounds where the shortcut truncates: 12 / 8 = 1.5.
    int16_t coef[64] = {12}, q[64];
    std::fill(q, q + 64, int16_t(1));
    uint8_t samples[64];
    TBInverseDCT8x8(coef, q, samples);
    EXPECT_EQ(samples[0], 130);
}

TEST(CoefficientPlane, BlocksInRasterOrderWithDCPrediction) {
    int16_t q[64];
    std::fill(q, q + 64, int16_t(8));
    // 16 x 16: four blocks; the third carries an AC coefficient.
    const Bytes bytes = {0x15, 0xF4, 0x0B, 0xF4, 0x01, 0x00, 0xF4, 0xE3, 0xF4};
    uint8_t plane[256];
    ASSERT_EQ(TBDecodeBlockPlane(bytes.data(), bytes.size(), 16, 16, q, plane), 9);
    EXPECT_EQ(plane[0], 128 + 10);
    EXPECT_EQ(plane[15], 128 + 15);
    int16_t coef[64] = {15, 1};
    uint8_t expected[64];
    TBInverseDCT8x8(coef, q, expected);
    for (int r = 0; r < 8; ++r)
        for (int x = 0; x < 8; ++x) ASSERT_EQ(plane[(8 + r) * 16 + x], expected[r * 8 + x]);
    EXPECT_EQ(plane[16 * 8 + 8], 128 + 15 - 15);  // block 3: 0xE3 is -15
    EXPECT_EQ(plane[255], 128);
}

TEST(CoefficientPlane, SidesBelowEightDecodeNothing) {
    const Bytes bytes = flatPlane(8, 5);
    int16_t q[64] = {1};
    uint8_t plane[64];
    std::memset(plane, 0xAB, sizeof plane);
    EXPECT_EQ(TBDecodeBlockPlane(bytes.data(), bytes.size(), 8, 4, q, plane), 0);
    EXPECT_EQ(TBDecodeBlockPlane(bytes.data(), bytes.size(), 4, 8, q, plane), 0);
    EXPECT_EQ(TBDecodeBlockPlane(nullptr, 0, 0, 0, q, plane), 0);
    for (uint8_t s : plane) EXPECT_EQ(s, 0xAB);
}

// A plane cut at any byte fails without reading past the cut, whether the fast path or the
// checked path is decoding at that point.
TEST(CoefficientPlane, EveryTruncationFails) {
    std::mt19937 rng(7);
    Bytes coded;
    for (int b = 0; b < 64; ++b) {
        putDC(coded, static_cast<int>(rng() % 200) - 100);
        const int codes = static_cast<int>(rng() % 12);
        for (int i = 0; i < codes; ++i) {
            const int pick = static_cast<int>(rng() % 4);
            if (pick == 0) coded.insert(coded.end(), {0xFE, static_cast<uint8_t>(rng()), 0x00});  // run 0
            else if (pick == 1) coded.insert(coded.end(), {0xF8, static_cast<uint8_t>(rng())});
            else coded.push_back(static_cast<uint8_t>(rng() % 60));
        }
        coded.push_back(0xF4);
    }
    int16_t q[64];
    std::fill(q, q + 64, int16_t(3));
    static uint8_t plane[4096];
    ASSERT_EQ(TBDecodeBlockPlane(coded.data(), coded.size(), 64, 64, q, plane), static_cast<int>(coded.size()));
    for (size_t cut = 0; cut < coded.size(); ++cut) {
        const Bytes part(coded.begin(), coded.begin() + static_cast<std::ptrdiff_t>(cut));
        ASSERT_EQ(TBDecodeBlockPlane(part.data(), part.size(), 64, 64, q, plane), kTBDecodeFailed) << cut;
    }
}

}  // namespace
}  // namespace codec_test
