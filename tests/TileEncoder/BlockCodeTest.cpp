/*
 * Checks the block coefficient code byte by byte. It runs hand-worked blocks through appendBlock
 * and checks that appendRunValue picks the shortest of the forms appendRunValueWithCode can write
 * with any of the 256 codes. It also checks DC-only output for a flat block, no output for planes
 * under eight samples, and quantised coefficients against libjpeg's own. The DC sequence is shared
 * state: appendBlock codes each DC as a difference from the caller's previous DC and writes the
 * coded value back into both, so the next block differences against what a decoder would hold.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

#include "TileEncoder/BlockCode.h"
#include "TileEncoder/CodecSettings.h"
#include "TileEncoder/TestImages.h"

using namespace vxenc;

namespace {

using Bytes = std::vector<uint8_t>;

// A block with a DC value and AC values given at zigzag positions.
CoefficientBlock block(int dc, std::initializer_list<std::pair<int, int>> zigzagValues) {
    // Value-initialised, so every coefficient not named stays 0; index 0 is the DC, and AC values
    // go through kZigzag from zigzag position to array index, so position 1 is the first AC in
    // scan order.
    CoefficientBlock b{};
    b[0] = static_cast<int16_t>(dc);
    for (auto [k, v] : zigzagValues) b[kZigzag[k]] = static_cast<int16_t>(v);
    return b;
}

}  // namespace

// Each case gives the previous DC, the block, the exact bytes expected and the DC the block ends
// up coded with.
TEST(EncoderBlockCode, HandComputedBlocks) {
    struct Case {
        const char* what;
        int previousDC;
        CoefficientBlock in;
        Bytes bytes;
        int codedDC;
    };
    // DC bytes trace by the DC rule spelled out in the round-trip test: 0x01 is odd, so 1 >> 1 =
    // 0; 0x02 0x05 is 2 * 32 | 5 = 69; 0x81 is -127 as a signed byte, odd, so -64; 0xF6 0x14 is
    // -10 * 32 | 20 = -300. Every block ends in 0xF4 except the one whose run reaches position 63.
    const Case cases[] = {
        {"DC only, no difference", 100, block(100, {}), {0x01, 0xF4}, 100},
        {"difference 69 in two bytes", 100, block(169, {}), {0x02, 0x05, 0xF4}, 169},
        {"difference -64 still one byte", 0, block(-64, {}), {0x81, 0xF4}, -64},
        {"difference -300", 0, block(-300, {}), {0xF6, 0x14, 0xF4}, -300},
        {"+1 at position 1", 100, block(100, {{1, 1}}), {0x01, 0x00, 0xF4}, 100},
        {"run 43 then +7 takes code 252", 0, block(0, {{44, 7}}), {0x01, 0xFC, 0xFF, 0xF4}, 0},
        {"run 62 to position 63: no end-of-block", 0, block(0, {{63, 5}}), {0x01, 0xFE, 0x05, 0xF8}, 0},
        {"one-byte families", 0, block(0, {{1, -1}, {3, 31}, {9, 1}, {13, -7}, {18, -3}}),
         {0x01, 0x7A, 0x5D, 0x77, 0xED, 0xF0, 0xF4}, 0},
        {"two-byte forms", 0, block(0, {{5, 5}, {10, -10}, {11, 300}, {20, -20}, {33, 6}, {36, -200}}),
         {0x01, 0xF5, 0x05, 0xF7, 0x0A, 0xF8, 0x2C, 0xFB, 0x94, 0xFC, 0x06, 0xFF, 0xC8, 0x08, 0xF4}, 0},
        {"AC beyond 1023 is clamped", 0, block(0, {{1, 2000}}), {0x01, 0xFE, 0xFF, 0x03, 0xF4}, 0},
        {"DC difference beyond 4095 is clamped", 0, block(5000, {}), {0x7E, 0x3F, 0xF4}, 4095},
        {"DC difference below -4096 is clamped", 0, block(-5000, {}), {0x80, 0x00, 0xF4}, -4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes out;
        CoefficientBlock b = c.in;
        int16_t previous = static_cast<int16_t>(c.previousDC);
        // appendBlock appends to out and writes the coded DC back into b[0] and previous. The
        // clamped cases show the limits: 5000 from 0 becomes 4095, the largest two-byte form 0x7E
        // 0x3F = 126 * 32 | 63, and -5000 becomes 0x80 0x00 = -128 * 32 = -4096.
        appendBlock(out, b, previous);
        EXPECT_EQ(out, c.bytes);
        EXPECT_EQ(b[0], c.codedDC);
        EXPECT_EQ(previous, c.codedDC);
    }
}

// For each run 0..62 and nonzero value, the bytes appendRunValue picks must be a form some code
// writes, and no code may write fewer bytes. A run r puts its value at position r + 1, so run 62
// is the last that fits.
TEST(EncoderBlockCode, ShortestFormOfEveryPair) {
    for (int run = 0; run <= 62; ++run) {
        for (int v = -1023; v <= 1023; ++v) {
            if (v == 0) continue;
            // Beyond the two-byte ranges only the three-byte form remains; sample it.
            if (std::abs(v) > 300 && std::abs(v) % 97 != 0 && std::abs(v) != 511 && std::abs(v) != 512) continue;
            Bytes chosen;
            ASSERT_TRUE(appendRunValue(chosen, run, v)) << run << " " << v;
            // 99 is above any form's length; if no code accepted the pair, the size check would
            // fail on it.
            size_t shortest = 99;
            bool chosenIsAForm = false;
            for (int code = 0; code < 256; ++code) {
                Bytes alt;
                // A code that cannot carry this run and value returns false and counts as no form.
                if (appendRunValueWithCode(alt, static_cast<uint8_t>(code), run, v)) {
                    shortest = std::min(shortest, alt.size());
                    chosenIsAForm = chosenIsAForm || alt == chosen;
                }
            }
            EXPECT_TRUE(chosenIsAForm) << run << "/" << v;
            EXPECT_EQ(chosen.size(), shortest) << run << "/" << v;
        }
    }
    // Rejected pairs: run 63 would pass position 63, 1024 is beyond the value range, and the
    // end-of-block code carries no pair. The buffer must stay empty throughout, so a failed append
    // writes nothing.
    Bytes none;
    EXPECT_FALSE(appendRunValue(none, 63, 1));
    EXPECT_FALSE(appendRunValue(none, 0, 1024));
    EXPECT_FALSE(appendRunValueWithCode(none, kEndOfBlock, 0, 1));
    EXPECT_FALSE(appendRunValueWithCode(none, 245, 0, -128));  // its run would be -1
    EXPECT_TRUE(none.empty());
}

TEST(EncoderBlockCode, FlatBlocksQuantiseToDCOnly) {
    // Y 200 with q 4: DC = 64 * 72 / 32 = 144, and the tablet shows 144 * 4 / 8 + 128 = 200.
    std::vector<uint8_t> samples(64, 200);
    double dct[64];
    forwardDCT8x8(samples.data(), 8, dct);
    // A constant block has only a DC term, so every AC quantises to 0.
    CoefficientBlock b = quantiseBlock(dct, flatQTables(4).luma);
    EXPECT_EQ(b[0], 144);
    for (int i = 1; i < 64; ++i) EXPECT_EQ(b[i], 0) << i;
    Bytes out;
    int16_t previous = 0;
    appendBlock(out, b, previous);
    // From previous 0 the difference 144 needs the two-byte form 4 * 32 | 16, and the end-of-block
    // byte follows directly.
    EXPECT_EQ(out, (Bytes{0x04, 0x10, 0xF4}));
}

// Each shape has a side under 8, so not one whole 8 x 8 block fits: neither bytes nor coefficient
// blocks come out.
TEST(EncoderBlockCode, PlanesCodeNothingBelowEightSamples) {
    std::vector<uint8_t> plane(64, 50);
    for (auto [w, h] : {std::pair{8, 4}, {4, 8}, {4, 4}}) {
        Bytes out;
        PlaneCoefficients coefs;
        appendPlane(out, plane.data(), w, h, w, flatQTables(4).luma, &coefs);
        EXPECT_TRUE(out.empty());
        EXPECT_TRUE(coefs.blocks.empty());
    }
}

// The transform and quantisation agree with the reference JPEG library's: a grey picture
// compressed by it with our table gives the same quantised coefficients, give or take the
// library's rounding.
TEST(EncoderBlockCode, QuantisedCoefficientsMatchReferenceLibrary) {
    const int size = 64;
    Image picture = photoImage(size, size, 5, 6);
    Image desktop = desktopImage(size * 4, size * 4, 3);
    for (const Image* source : {&picture, &desktop}) {
        std::vector<uint8_t> grey(size * size);
        // The green channel of the top-left 64 x 64 pixels serves as the grey plane; the desktop
        // image is larger, but only that corner is read.
        for (int i = 0; i < size * size; ++i) grey[i] = source->at(i % size, i / size)[1];
        for (int quality : {50, 90, 100}) {
            SCOPED_TRACE(quality);
            QTable table = qTablesForQuality(quality).luma;

            // libjpeg compresses into a buffer it allocates with malloc, which is why free
            // releases it below.
            jpeg_compress_struct cinfo{};
            jpeg_error_mgr jerr{};
            cinfo.err = jpeg_std_error(&jerr);
            jpeg_create_compress(&cinfo);
            unsigned char* buffer = nullptr;
            unsigned long length = 0;
            jpeg_mem_dest(&cinfo, &buffer, &length);
            cinfo.image_width = size;
            cinfo.image_height = size;
            cinfo.input_components = 1;
            cinfo.in_color_space = JCS_GRAYSCALE;
            jpeg_set_defaults(&cinfo);
            // The float DCT is the variant set against forwardDCT8x8 here.
            cinfo.dct_method = JDCT_FLOAT;
            unsigned int basic[64];
            for (int i = 0; i < 64; ++i) basic[i] = static_cast<unsigned>(table[i]);
            // A scale of 100 percent keeps the steps as given, and FALSE lets them exceed
            // baseline's limit of 255, so libjpeg quantises with exactly this table at every
            // quality.
            jpeg_add_quant_table(&cinfo, 0, basic, 100, FALSE);
            jpeg_start_compress(&cinfo, TRUE);
            for (int y = 0; y < size; ++y) {
                JSAMPROW row = grey.data() + y * size;
                jpeg_write_scanlines(&cinfo, &row, 1);
            }
            jpeg_finish_compress(&cinfo);
            jpeg_destroy_compress(&cinfo);

            jpeg_decompress_struct dinfo{};
            dinfo.err = jpeg_std_error(&jerr);
            jpeg_create_decompress(&dinfo);
            jpeg_mem_src(&dinfo, buffer, length);
            jpeg_read_header(&dinfo, TRUE);
            // Reading the coefficients skips the inverse DCT; arrays[0] is the only component of a
            // grey image.
            jvirt_barray_ptr* arrays = jpeg_read_coefficients(&dinfo);

            Bytes coded;
            PlaneCoefficients ours;
            appendPlane(coded, grey.data(), size, size, size, table, &ours);
            int differing = 0;
            for (int by = 0; by < size / 8; ++by) {
                // Fetches one row of blocks; libjpeg keeps each block in natural order, the same
                // as ours.blocks, which lie row by row.
                JBLOCKARRAY row = (*dinfo.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&dinfo), arrays[0],
                                                                   by, 1, FALSE);
                for (int bx = 0; bx < size / 8; ++bx) {
                    const CoefficientBlock& b = ours.blocks[by * (size / 8) + bx];
                    for (int i = 0; i < 64; ++i) {
                        int diff = std::abs(row[0][bx][i] - b[i]);
                        ASSERT_LE(diff, 1) << "block " << bx << "," << by << " index " << i;
                        differing += diff;
                    }
                }
            }
            // 64 * 64 / 100 = 40: across the 4096 coefficients of the 64 blocks, at most 40 may be
            // off by one.
            EXPECT_LE(differing, 64 * 64 / 100);  // a rounding tie here and there, no more
            jpeg_finish_decompress(&dinfo);
            jpeg_destroy_decompress(&dinfo);
            // Freed only after the decompressor reading from it is destroyed.
            free(buffer);
        }
    }
}
