// Tiles made by the desktop-side test encoder, read back by the decoders: the coefficients the
// encoder coded, and pixels close to what it was given.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>

#include "../../CorvaKit/Utils/LogCapture.h"
#include "Codec/Shared/TBCoefficientCode.h"
#include "Codec/Shared/TBTileDecode.h"
#include "TileEncoder/TileEncoder.h"

namespace codec_test {
namespace {

using utils_test::LogCapture;

// The table set the tablet holds after a handshake announcing the encoder's tables.
TBQTableSet loaded(const vxenc::TileEncoder& encoder) {
    // Starts from an all-zero set, then fills it from the encoder's own configuration, as the
    // handshake would.
    TBQTableSet set{};
    TBCodecConfig config(encoder.codecConfig());
    TBCodecSetQTables(&config, set);
    return set;
}

// PSNR over B, G, R of a 64 x 64 slot against `expected` (rows of `stride` bytes).
double psnr(const TBTileSlot& slot, const uint8_t* expected, int stride, int x0 = 0, int y0 = 0, int side = 64) {
    // Sums the squared errors of B, G and R, skipping alpha. Slot rows are 256 bytes. Identical
    // pixels give 99 rather than dividing by zero. An error of 1 in every channel gives 10
    // log10(65025), about 48.1.
    double se = 0;
    for (int y = y0; y < y0 + side; ++y)
        for (int x = x0; x < x0 + side; ++x)
            for (int k = 0; k < 3; ++k) {
                const double d = double(slot.pixels[y * 256 + x * 4 + k]) - double(expected[y * stride + x * 4 + k]);
                se += d * d;
            }
    return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * 3 * side * side / se);
}

// Walks the coded planes the way the plane decoder does and compares every block.
void expectCoefficients(const vxenc::TileDetails& d, const std::vector<int>& sides, bool subBlocks) {
    // Planes are read back to back from one buffer. DC prediction restarts at 0 for each plane and
    // carries from block to block within it.
    const std::vector<uint8_t>& content = d.content;
    size_t used = 0;
    for (size_t p = 0; p < d.planes.size(); ++p) {
        // For P tiles, each group of three planes starts with one position byte, which is skipped
        // here.
        if (subBlocks && p % 3 == 0) ++used;  // position byte
        const int side = sides[p % sides.size()];
        ASSERT_EQ(d.planes[p].blocks.size(), static_cast<size_t>((side / 8) * (side / 8)));
        int16_t dc = 0;
        for (const auto& expected : d.planes[p].blocks) {
            int16_t coef[64];
            bool dcOnly = false;
            const int n = TBDecodeBlockCoefficients(content.data() + used, content.size() - used, coef, &dc, &dcOnly);
            ASSERT_GT(n, 0) << "plane " << p;
            used += static_cast<size_t>(n);
            ASSERT_EQ(std::memcmp(coef, expected.data(), sizeof coef), 0) << "plane " << p;
        }
    }
    // Every byte of the payload must belong to some block.
    EXPECT_EQ(used, content.size());
}

TEST(RoundTrip, ITilesAtEveryFactor) {
    LogCapture log;
    // Two quality slots: qIndex 0 selects 90, and 1 selects 50.
    const vxenc::TileEncoder encoder = vxenc::TileEncoder::withQualities({90, 50});
    const TBQTableSet tables = loaded(encoder);
    struct Case {
        int factor;
        bool subsampled;
        int quality;  // table index 0 is 90, 1 is 50
        double minPSNR;
    } cases[] = {{1, false, 0, 38}, {1, true, 0, 32}, {1, false, 1, 32}, {2, true, 0, 30},
                 {2, false, 1, 28}, {4, true, 0, 30}, {4, false, 0, 30}, {8, false, 0, 30}};
    const vxenc::Image images[] = {vxenc::photoImage(128, 64, 5), vxenc::desktopImage(128, 64, 9)};
    for (const auto& image : images)
        for (const Case& c : cases)
            for (int tx = 0; tx < 2; ++tx) {
                vxenc::TileOptions o;
                o.x = static_cast<uint8_t>(tx);
                o.generation = 40 + static_cast<uint32_t>(tx);
                o.factor = c.factor;
                o.subsampled = c.subsampled;
                o.qIndex = static_cast<uint8_t>(c.quality);
                vxenc::TileDetails details;
                const uint8_t* source = image.at(tx * 64, 0);
                const std::vector<uint8_t> m = encoder.encodeTile(source, image.stride(), o, &details);
                ASSERT_FALSE(m.empty()) << details.error;
                // g is the reduced tile's side. With 4:2:0, the two chroma planes are half of g on
                // each side.
                const int g = 64 / c.factor;
                expectCoefficients(details, {g, c.subsampled ? g / 2 : g, c.subsampled ? g / 2 : g}, false);

                auto slot = std::make_unique<TBTileSlot>();
                ASSERT_TRUE(TBDecodeTileI(m.data(), m.size(), slot.get(), tables));
                EXPECT_EQ(slot->header.generation, o.generation);
                EXPECT_EQ(slot->header.x, tx);
                // Against the source as the encoder saw it: reduced, then each pixel enlarged.
                std::vector<uint8_t> expected(16384);
                // The decoder enlarges each reduced pixel to a factor x factor square, so the
                // expected image is built the same way from the encoder's reduction.
                const std::vector<uint8_t> small = vxenc::downscaleBGRA(source, image.stride(), 64, c.factor);
                for (int y = 0; y < 64; ++y)
                    for (int x = 0; x < 64; ++x)
                        std::memcpy(&expected[static_cast<size_t>(y * 256 + x * 4)],
                                    &small[static_cast<size_t>(((y / c.factor) * g + x / c.factor) * 4)], 4);
                EXPECT_GE(psnr(*slot, expected.data(), 256), c.minPSNR) << c.factor << (c.subsampled ? " 4:2:0" : "");
            }
    // No decode may write to the console.
    EXPECT_TRUE(log.console().empty());
}

TEST(RoundTrip, PTilesTouchOnlyTheirSubBlocks) {
    LogCapture log;
    const vxenc::TileEncoder encoder({vxenc::qTablesForQuality(85)});
    const TBQTableSet tables = loaded(encoder);
    const vxenc::Image image = vxenc::photoImage(64, 64, 2);
    // A sub-block codes the same pixels with the same tables as the I tile's block there, so it
    // decodes to the same pixels.
    auto whole = std::make_unique<TBTileSlot>();
    const std::vector<uint8_t> i = encoder.encodeTile(image.pixels.data(), image.stride(), vxenc::TileOptions());
    ASSERT_TRUE(TBDecodeTileI(i.data(), i.size(), whole.get(), tables));
    std::mt19937 rng(4);
    for (int round = 0; round < 20; ++round) {
        std::vector<uint8_t> positions;
        bool listed[64] = {};
        // Up to 39 random positions, which may repeat. The high nibble is the column c and the low
        // nibble the row r, so listed is indexed c x 8 + r.
        for (int k = 0, n = static_cast<int>(rng() % 40); k < n; ++k) {
            const uint8_t pos = static_cast<uint8_t>((rng() % 8) << 4 | rng() % 8);
            positions.push_back(pos);
            listed[(pos >> 4) * 8 + (pos & 15)] = true;
        }
        vxenc::TileOptions o;
        o.generation = static_cast<uint32_t>(round);
        vxenc::TileDetails details;
        const std::vector<uint8_t> m = encoder.encodePTile(image.pixels.data(), image.stride(), positions, o, &details);
        ASSERT_FALSE(m.empty()) << details.error;
        // Coefficients are compared only when at least one sub-block was coded.
        if (!positions.empty()) expectCoefficients(details, {8}, true);

        auto slot = std::make_unique<TBTileSlot>();
        // Filled with 3, so any pixel the merge should leave alone can be detected.
        std::memset(slot->pixels, 3, sizeof slot->pixels);
        auto scratch = std::make_unique<TBPTileScratch>();
        ASSERT_TRUE(TBDecodeTileP(m.data(), m.size(), scratch.get(), tables)) << round;
        TBMergePTile(scratch.get(), slot.get());
        EXPECT_EQ(slot->header.generation, o.generation);
        for (int c = 0; c < 8; ++c)
            for (int r = 0; r < 8; ++r) {
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 32; ++x) {
                        const int at = (r * 8 + y) * 256 + c * 32 + x;
                        ASSERT_EQ(slot->pixels[at], listed[c * 8 + r] ? whole->pixels[at] : 3) << c << "," << r;
                    }
            }
    }
}

TEST(RoundTrip, AWholeFrameAndAnEmptySlot) {
    LogCapture log;
    const vxenc::TileEncoder encoder({vxenc::qTablesForQuality(75), vxenc::qTablesForQuality(40)});
    const TBQTableSet tables = loaded(encoder);
    const vxenc::Image image = vxenc::desktopImage(200, 130, 3);
    vxenc::TileOptions base;
    base.qIndex = 1;
    std::string error;
    // A 200 x 130 frame needs 4 columns and 3 rows of 64-pixel tiles, so 12 messages are expected,
    // all with generation 77.
    const auto tiles = encoder.encodeFrame(image, 77, base, &error);
    ASSERT_EQ(tiles.size(), 4u * 3u) << error;
    for (const auto& m : tiles) {
        auto slot = std::make_unique<TBTileSlot>();
        ASSERT_TRUE(TBDecodeTileI(m.data(), m.size(), slot.get(), tables));
        EXPECT_EQ(slot->header.generation, 77u);
    }
    // Index 9 has no table from the configuration: both sides use 32767, which leaves grey.
    vxenc::TileOptions o;
    o.qIndex = 9;
    const std::vector<uint8_t> m = encoder.encodeTile(image.pixels.data(), image.stride(), o);
    ASSERT_FALSE(m.empty());
    auto slot = std::make_unique<TBTileSlot>();
    ASSERT_TRUE(TBDecodeTileI(m.data(), m.size(), slot.get(), tables));
    // Checks that the B and G bytes of every one of the 4096 pixels are 128.
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(slot->pixels[4 * i] | slot->pixels[4 * i + 1] << 8, 128 | 128 << 8);
}

}  // namespace
}  // namespace codec_test
