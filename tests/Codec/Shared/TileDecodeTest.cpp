#include "Codec/Shared/TBTileDecode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "../../CorvaKit/Utils/LogCapture.h"
#include "Codec/Shared/TBBlockUtils.h"
#include "CodecFixtures.h"

namespace codec_test {
namespace {

using utils_test::LogCapture;

// Tables of 8 everywhere: a DC-only block of DC d decodes to 128 + d.
const TBQTableSet& eights() {
    // Built once on first call and shared by every test; a test that needs other tables copies it
    // first, as EmptySlotTablesDecode does.
    static const TBQTableSet set = uniformTables(8, 8);
    return set;
}

// Each slot holds 4096 pixels of 4 bytes, so it goes on the heap. Every byte starts at value so
// written pixels stand out from untouched ones, and the generation is preset so a test can see
// whether a decode replaced it.
std::unique_ptr<TBTileSlot> slotFilledWith(uint8_t value, uint32_t generation = 0) {
    auto slot = std::make_unique<TBTileSlot>();
    std::memset(slot->pixels, value, sizeof slot->pixels);
    slot->header.generation = generation;
    return slot;
}

// True only when a single captured console line contains both the function name and the text, so
// the same words logged by another function do not count.
bool loggedFrom(const LogCapture& log, const std::string& function, const std::string& text) {
    for (const std::string& l : log.console())
        if (l.find(function) != std::string::npos && l.find(text) != std::string::npos) return true;
    return false;
}

// Three 64 x 64 planes, Y, Co and Cg, each flat at its value minus 128; with tables of 8 each
// plane decodes back to the value given.
Bytes flatTile444(int y, int co, int cg) {
    return concat({flatPlane(64, y - 128), flatPlane(64, co - 128), flatPlane(64, cg - 128)});
}

TEST(TileI, FlatTilesGiveTheirExactColours) {
    LogCapture log;
    // In the second case, Co 160 and Cg 96 give offsets 32 and -32, so B = 100 - 32 + 32 = 100, G
    // = 100 - 32 = 68 and R = 100 + 32 + 32 = 164. The third case overflows: B = 20 - 122 + 118 =
    // 16, G = 20 - 118 clamps to 0, and R = 260 clamps to 255.
    struct Case {
        int y, co, cg;
        const char* pixel;
    } cases[] = {{200, 128, 128, "200,200,200,255"}, {100, 160, 96, "100,68,164,255"}, {20, 250, 10, "16,0,255,255"}};
    for (const Case& c : cases) {
        auto slot = slotFilledWith(0);
        // The tile sits at column 3, row 2, with quantisation table 7 and generation 513; the
        // header checks below must find these values.
        const Bytes m = tileMessage(flags(TBTileKindI, 1, false, true), 3, 2, 7, 513, flatTile444(c.y, c.co, c.cg));
        ASSERT_TRUE(TBDecodeTileI(m.data(), m.size(), slot.get(), eights()));
        for (int i = 0; i < 4096; ++i) ASSERT_EQ(bgra(slot->pixels + 4 * i), c.pixel) << i;
        EXPECT_EQ(slot->header.generation, 513u);
        EXPECT_EQ(slot->header.x, 3);
        EXPECT_EQ(slot->header.quantIndex, 7);
        EXPECT_EQ(slot->header.redraw, 1);
    }
    // A successful decode must log nothing.
    EXPECT_TRUE(log.console().empty());
}

// Every sub-block of a plane a different DC, so misplaced blocks show.
std::vector<int> blockDCs(int side, int seed) {
    std::vector<int> dcs;
    // Each DC lies in -100..99. For side 16 and seed 11, the four blocks get 11, 48, 85 and 122,
    // less 100, giving -89, -52, -15 and 22.
    for (int i = 0; i < (side / 8) * (side / 8); ++i) dcs.push_back((i * 37 + seed) % 200 - 100);
    return dcs;
}

TEST(TileI, ReducedSizeTilesAreEnlarged) {
    LogCapture log;
    struct Case {
        int factor;
        bool subsampled;
    } cases[] = {{2, true}, {2, false}, {4, true}, {4, false}, {8, false}, {1, true}};
    for (const Case& c : cases) {
        // g is the side of the coded luma plane and cs the side of each chroma plane. Factor 4
        // with 4:2:0 gives g = 16 and cs = 8, factor 8 gives a single 8 x 8 block, and factor 1
        // with 4:2:0 is a full-size tile with half-size chroma.
        const int g = 64 / c.factor, cs = c.subsampled ? g / 2 : g;
        const auto ys = blockDCs(g, 11), cos = blockDCs(cs, 50), cgs = blockDCs(cs, 90);
        const Bytes m = tileMessage(flags(TBTileKindI, c.factor, c.subsampled), 0, 0, 0, 9,
                                    concat({dcOnlyPlane(ys), dcOnlyPlane(cos), dcOnlyPlane(cgs)}));
        auto slot = slotFilledWith(0);
        ASSERT_TRUE(TBDecodeTileI(m.data(), m.size(), slot.get(), eights())) << c.factor;
        for (int py = 0; py < 64; ++py)
            for (int px = 0; px < 64; ++px) {
                // For factor 4 with 4:2:0, pixel (37, 20) reads coded pixel (9, 5), which is luma
                // block 1 of the 2 x 2 grid, and chroma sample (4, 2) in the only chroma block;
                // each coded sample must cover factor x factor output pixels.
                const int sx = px / c.factor, sy = py / c.factor;                        // coded pixel
                const int cx = c.subsampled ? sx / 2 : sx, cy = c.subsampled ? sy / 2 : sy;  // chroma sample
                const int yv = 128 + ys[static_cast<size_t>((sy / 8) * (g / 8) + sx / 8)];
                const int co = cos[static_cast<size_t>((cy / 8) * (cs / 8) + cx / 8)];
                const int cg = cgs[static_cast<size_t>((cy / 8) * (cs / 8) + cx / 8)];
                const uint8_t* p = pixelAt(*slot, px, py);
                // Expected bytes follow B = Y - Co - Cg, G = Y + Cg and R = Y + Co - Cg, each
                // clamped to 0..255, with alpha fixed at 255.
                ASSERT_EQ(p[0], TBClampByte(yv - co - cg)) << c.factor << " at " << px << "," << py;
                ASSERT_EQ(p[1], TBClampByte(yv + cg));
                ASSERT_EQ(p[2], TBClampByte(yv + co - cg));
                ASSERT_EQ(p[3], 255);
            }
    }
}

TEST(TileI, FactorZeroTakesTheHeaderOnly) {
    LogCapture log;
    // Pixels are preset to 33 and generation to 4, so the test sees that factor 0 replaces the
    // header but writes no pixel.
    auto slot = slotFilledWith(33, 4);
    const Bytes m = tileMessage(flags(TBTileKindI, 0), 1, 1, 2, 77, flatTile444(200, 128, 128));
    EXPECT_TRUE(TBDecodeTileI(m.data(), m.size(), slot.get(), eights()));
    EXPECT_EQ(slot->header.generation, 77u);
    EXPECT_EQ(slot->header.factor, 0);
    for (uint8_t b : slot->pixels) ASSERT_EQ(b, 33);
}

TEST(TileI, EmptySlotTablesDecode) {
    // A tile naming a slot the configuration left empty decodes with 32767 throughout.
    LogCapture log;
    TBQTableSet set = eights();
    // Three empty dictionaries make a table list that stops before slot 5; loading it into a copy
    // of eights() leaves 32767 in slot 5, as the assertion below requires.
    const pf::Value::Array entries(3, pf::Value::dictionary());
    TBCodecConfig three(pf::Value::Dictionary{{"qtables", entries}});
    TBCodecSetQTables(&three, set);
    ASSERT_EQ(set.luma[5][0], 32767);
    auto slot = slotFilledWith(0);
    // Quantisation slot 5 with factor 8, so each plane is a single 8 x 8 block with DC 1, 0 and
    // -1.
    const Bytes m = tileMessage(flags(TBTileKindI, 8), 0, 0, 5, 1, concat({flatPlane(8, 1), flatPlane(8, 0), flatPlane(8, -1)}));
    // Co decodes to 128 and Cg to 0, so B = 255 - 0 + 128 and R clamp to 255, while G = 255 - 128
    // = 127.
    ASSERT_TRUE(TBDecodeTileI(m.data(), m.size(), slot.get(), set));
    // Y = 128 + 32767 / 8 saturates to 255, Cg = 128 - 4095 to 0.
    EXPECT_EQ(bgra(slot->pixels), "255,127,255,255");
}

// Sub-blocks of a P tile: position byte, then three 8 x 8 planes.
Bytes subBlock(uint8_t position, int y, int co, int cg) {
    // The position byte comes first, then flat Y, Co and Cg planes offset by 128, as in
    // flatTile444.
    return concat({{position}, flatPlane(8, y - 128), flatPlane(8, co - 128), flatPlane(8, cg - 128)});
}

TEST(TileP, SubBlocksLandAtTheirPositions) {
    LogCapture log;
    // The slot starts with 9 in every byte, generation 3, column 4 and kind I. The P tile must
    // overwrite only the sub-blocks it lists and only some header fields.
    auto slot = slotFilledWith(9, 3);
    slot->header.x = 4;
    slot->header.kind = TBTileKindI;
    // Factor 5, 4:2:0, redraw set, three sub-blocks and a count of 3. Position 0x00 is the
    // top-left block; 0x71 is column 7, row 1 (x 56..63, y 8..15), and the last two sub-blocks
    // both name it.
    const Bytes m = tileMessage(flags(TBTileKindP, 5, true, true), 4, 4, 6, 8,
                                concat({subBlock(0x00, 200, 128, 128), subBlock(0x71, 100, 160, 96),
                                        subBlock(0x71, 50, 128, 128)}),
                                3);
    // Decoding fills these records; nothing reaches a slot until TBMergePTile runs.
    auto scratch = std::make_unique<TBPTileScratch>();
    ASSERT_TRUE(TBDecodeTileP(m.data(), m.size(), scratch.get(), eights()));
    EXPECT_EQ(scratch->records[0].descriptor.blockSize, 8u);
    TBMergePTile(scratch.get(), slot.get());
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            std::string expected = "9,9,9,9";
            if (x < 8 && y < 8) expected = "200,200,200,255";
            if (x >= 56 && y >= 8 && y < 16) expected = "50,50,50,255";  // listed twice: the later one
            ASSERT_EQ(bgra(pixelAt(*slot, x, y)), expected) << x << "," << y;
        }
    EXPECT_EQ(slot->header.generation, 8u);
    EXPECT_EQ(slot->header.quantIndex, 6);
    EXPECT_EQ(slot->header.factor, 5);
    EXPECT_EQ(slot->header.subsampled, 1);
    EXPECT_EQ(slot->header.kind, TBTileKindI);  // kind, redraw, x and y stay
    EXPECT_EQ(slot->header.redraw, 0);
    EXPECT_EQ(slot->header.x, 4);
}

TEST(TileC, DecodesNothingAndTheOverlayAddsResiduals) {
    auto correction = std::make_unique<TBCorrectionSlot>();
    // A correction message with three payload bytes; decoding it writes no generation into the
    // correction slot, which stays 0.
    const Bytes m = tileMessage(flags(TBTileKindCorrection, 1), 0, 0, 0, 12, {1, 2, 3});
    EXPECT_TRUE(TBDecodeTileC(m.data(), m.size(), correction.get()));
    EXPECT_EQ(correction->header.generation, 0u);

    auto target = slotFilledWith(100);
    target->pixels[3] = 0;
    // A residual byte r adds r - 128 to its channel, so 128 leaves a channel unchanged.
    std::memset(correction->residual, 128, sizeof correction->residual);
    correction->residual[kTBResidualB][1] = 0;    // -128, clamped at 0
    correction->residual[kTBResidualG][1] = 150;  // +22
    correction->residual[kTBResidualR][1] = 255;  // +127
    correction->header.generation = 5;
    correction->header.quantIndex = 3;
    // Pixel 0 keeps 100 in each colour, but its alpha, set to 0 above, comes back 255. Pixel 1
    // gets G 100 + 22 = 122 and R 100 + 127 = 227. The target takes generation and quant index
    // from the correction header.
    TBApplyCorrectionTile(correction.get(), target.get());
    EXPECT_EQ(bgra(target->pixels), "100,100,100,255");
    EXPECT_EQ(bgra(target->pixels + 4), "0,122,227,255");
    EXPECT_EQ(target->header.generation, 5u);
    EXPECT_EQ(target->header.quantIndex, 3);
}

// ---- Payload failures: one error line each, nothing outside the buffers touched.

struct Malformed {
    // Label shown on failure; message is the whole tile message, and logText is a fragment the
    // error line must contain.
    const char* what;
    Bytes message;
    const char* logText;
};

// Takes a copy and keeps only its first n bytes.
Bytes cut(Bytes b, size_t n) {
    b.resize(n);
    return b;
}

TEST(TileI, PayloadFailuresKeepThePixelsAndTakeTheHeader) {
    const Bytes good = flatTile444(200, 128, 128);
    // Table 15 is absent from eights(), and factors 3 and 15 are refused. A 4:2:0 payload that
    // stops after the luma plane has no chroma. Codes that run past coefficient 63 or move
    // backwards are malformed, as are payloads cut inside a block or inside the luma plane.
    const Malformed cases[] = {
        {"no table", tileMessage(flags(0, 1), 0, 0, 15, 90, good), "names quantisation table 15"},
        {"factor 3", tileMessage(flags(0, 3), 0, 0, 0, 90, good), "unsupported factor 3"},
        {"factor 16", tileMessage(flags(0, 15), 0, 0, 0, 90, good), "unsupported factor 15"},
        {"4:2:0 without chroma", tileMessage(flags(0, 8, true), 0, 0, 0, 90, concat({flatPlane(8, 0), {1, 0xF4}})),
         "no chroma"},
        {"not FastLZ", tileMessage(flags(0, 1), 0, 0, 0, 90, {0xE0, 0xFF, 0xFF, 0xFF}, -1, false),
         "FastLZ Decompression error"},
        {"no payload", tileMessage(flags(0, 1), 0, 0, 0, 90, {}, -1, false), "FastLZ Decompression error"},
        {"run past 63", tileMessage(flags(0, 8), 0, 0, 0, 90, {0x01, 0xFE, 0x01, 0xFC}), "Malformed payload"},
        {"moves back", tileMessage(flags(0, 8), 0, 0, 0, 90, {0x01, 0xF5, 0x80, 0xF4}), "Malformed payload"},
        {"ends in a block", tileMessage(flags(0, 1), 0, 0, 0, 90, cut(good, good.size() - 1)), "Malformed payload"},
        {"ends inside the luma plane", tileMessage(flags(0, 2), 0, 0, 0, 90, cut(good, 32)), "Malformed payload"},
    };
    // Each case gets a fresh log and a slot of 77s with generation 3, so generation 90 afterwards
    // shows the header was taken although decoding failed.
    for (const Malformed& c : cases) {
        LogCapture log;
        auto slot = slotFilledWith(77, 3);
        EXPECT_FALSE(TBDecodeTileI(c.message.data(), c.message.size(), slot.get(), eights())) << c.what;
        EXPECT_TRUE(loggedFrom(log, "TBDecodeTileI", c.logText)) << c.what;
        EXPECT_EQ(slot->header.generation, 90u) << c.what;
        for (uint8_t b : slot->pixels) ASSERT_EQ(b, 77) << c.what;
    }
    LogCapture log;
    auto slot = slotFilledWith(77, 3);
    // Seven bytes, one short of the 8-byte header, so nothing is taken and generation stays 3.
    const Bytes shortMessage = {0x01, 0, 0, 0, 90, 0, 0};
    EXPECT_FALSE(TBDecodeTileI(shortMessage.data(), shortMessage.size(), slot.get(), eights()));
    EXPECT_TRUE(loggedFrom(log, "TBDecodeTileI", "has no header"));
    EXPECT_EQ(slot->header.generation, 3u);
}

TEST(TileP, PayloadFailuresChangeNoPixelsButRaiseTheGeneration) {
    // One valid sub-block at position 0x12, reused by most cases.
    const Bytes one = subBlock(0x12, 200, 128, 128);
    // Row 8 and column 8 fall outside the 8 x 8 grid of sub-blocks, and table 200 is absent. A
    // count of 3 with two sub-blocks, or a second sub-block cut to 5 bytes, is short. A message
    // cut to 8 bytes keeps its header but loses the count.
    const Malformed cases[] = {
        {"row 8", tileMessage(flags(1, 1), 0, 0, 0, 90, concat({one, subBlock(0x08, 1, 1, 1)}), 2), "outside the tile"},
        {"column 8", tileMessage(flags(1, 1), 0, 0, 0, 90, subBlock(0x80, 1, 1, 1), 1), "outside the tile"},
        {"no table", tileMessage(flags(1, 1), 0, 0, 200, 90, one, 1), "names quantisation table 200"},
        {"fewer sub-blocks than counted", tileMessage(flags(1, 1), 0, 0, 0, 90, concat({one, one}), 3), "ends after 2 of 3"},
        {"ends in a sub-block", tileMessage(flags(1, 1), 0, 0, 0, 90, concat({one, cut(one, 5)}), 2), "Malformed payload"},
        {"not FastLZ", tileMessage(flags(1, 1), 0, 0, 0, 90, {0xE0, 0xFF}, 1, false), "FastLZ Decompression error"},
        {"no count", cut(tileMessage(flags(1, 1), 0, 0, 0, 90, one, 1), 8), "no sub-block count"},
    };
    for (const Malformed& c : cases) {
        LogCapture log;
        auto slot = slotFilledWith(77, 3);
        auto scratch = std::make_unique<TBPTileScratch>();
        EXPECT_FALSE(TBDecodeTileP(c.message.data(), c.message.size(), scratch.get(), eights())) << c.what;
        // Merge runs even after a failed decode; it must still raise the generation to 90 while
        // writing no pixel.
        TBMergePTile(scratch.get(), slot.get());
        EXPECT_TRUE(loggedFrom(log, "TBDecodeTileP", c.logText)) << c.what;
        EXPECT_EQ(slot->header.generation, 90u) << c.what;
        for (uint8_t b : slot->pixels) ASSERT_EQ(b, 77) << c.what;
    }
    // Without a header there is nothing to merge.
    LogCapture log;
    auto slot = slotFilledWith(77, 3);
    auto scratch = std::make_unique<TBPTileScratch>();
    // Three bytes is shorter than a header, so the scratch gets no header and merging leaves
    // generation 3.
    const Bytes shortMessage = {0x11, 0, 0};
    EXPECT_FALSE(TBDecodeTileP(shortMessage.data(), shortMessage.size(), scratch.get(), eights()));
    TBMergePTile(scratch.get(), slot.get());
    EXPECT_EQ(slot->header.generation, 3u);
}

}  // namespace
}  // namespace codec_test
