// The tablet's decoder reads what the encoder writes: coefficients exactly, pixels within a
// stated quality.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "Codec/Shared/TBCodecConfig.h"
#include "Codec/Shared/TBCoefficientCode.h"
#include "Codec/Shared/TBTile.h"
#include "Codec/Shared/TBTileDecode.h"
#include "CorvaKit/Data/TBReadData.h"
#include "FastLZ/fastlz.h"
#include "TileEncoder/TileEncoder.h"
#include "TileEncoder/TileMessages.h"

using namespace vxenc;

namespace {

using Bytes = std::vector<uint8_t>;

// The tablet's table set as a handshake carrying this encoder's configuration leaves it.
std::unique_ptr<TBQTableSet> loadTables(const TileEncoder& encoder) {
    // The tables are read back from the decoded codec-config entry, so they pass through the
    // serialised handshake the tablet receives and not through the encoder's own structures.
    ChannelMessage m = handshakeMessage(handshakeDictionary(1024, 768, 2, encoder.codecConfig()));
    auto reader = TBReadData::readDataWithBytes(m.payload.data(), m.payload.size());
    TBCodecConfig config(reader->propertyList().get("codec-config"));
    auto set = std::make_unique<TBQTableSet>();
    TBCodecSetQTables(&config, *set);
    return set;
}

Bytes roundTripDecompressed(const Bytes& message, size_t offset) {
    Bytes out(kMaxTileContentLength);
    int n = fastlz_decompress(message.data() + offset, static_cast<int>(message.size() - offset), out.data(),
                              static_cast<int>(out.size()));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

// Decodes every tile of a frame into key slots and lays their pixels out as the frame.
Image decodeFrame(const std::vector<Bytes>& tiles, int width, int height, const TBQTableSet& tables) {
    Image out(width, height);
    // One slot serves every tile, so each tile's pixels are copied out before the next decode
    // overwrites them.
    auto slot = std::make_unique<TBTileSlot>();
    for (const Bytes& t : tiles) {
        EXPECT_TRUE(TBDecodeTileI(t.data(), t.size(), slot.get(), tables));
        // Tile coordinates count in 64-pixel steps, and slot rows are 256 bytes. Rows below and
        // columns right of the frame's edge are dropped, so a partial edge tile copies only what
        // the frame holds.
        int x0 = slot->header.x * 64, y0 = slot->header.y * 64;
        for (int y = 0; y < 64 && y0 + y < height; ++y)
            std::memcpy(out.at(x0, y0 + y), slot->pixels + y * 256, static_cast<size_t>(std::min(64, width - x0)) * 4);
    }
    return out;
}

}  // namespace

TEST(EncoderRoundTrip, TablesArriveAsTheEncoderUsesThem) {
    // Five qualities fill five indices, but the loop covers all kMaxQTables. Indices without a
    // configured quality must also agree between tablesForIndex and the tablet's set.
    TileEncoder encoder = TileEncoder::withQualities({10, 50, 75, 90, 100});
    auto set = loadTables(encoder);
    for (int i = 0; i < kMaxQTables; ++i) {
        QTablePair expected = encoder.tablesForIndex(i);
        // 128 bytes cover a whole table of 64 two-byte steps.
        EXPECT_EQ(0, std::memcmp(set->luma[i], expected.luma.data(), 128)) << i;
        EXPECT_EQ(0, std::memcmp(set->chroma[i], expected.chroma.data(), 128)) << i;
    }
}

TEST(EncoderRoundTrip, EveryCodeFormDecodesToItsPair) {
    int decoded = 0;
    for (int code = 0; code < 256; ++code) {
        for (int run = 0; run <= 62; ++run) {
            // Codes 248, 249 and 254 up are tried with values to ±1023, every other code only to
            // ±255; pairs a code refuses are skipped.
            int limit = code == 248 || code == 249 || code >= 254 ? 1023 : 255;
            for (int v = -limit; v <= limit; ++v) {
                Bytes bytes{0x01};  // DC difference 0
                if (!appendRunValueWithCode(bytes, static_cast<uint8_t>(code), run, v)) continue;
                // A run of 62 puts its value at position 63, which ends the block, so no
                // end-of-block byte follows, just as the encoder writes it.
                bool last = run == 62;
                if (!last) bytes.push_back(kEndOfBlock);
                int16_t coefficients[64];
                // With difference 0 the DC must come back as the previous 7, and the single AC
                // must clear the DC-only flag.
                int16_t previous = 7;
                bool dcOnly = true;
                int n = TBDecodeBlockCoefficients(bytes.data(), bytes.size(), coefficients, &previous, &dcOnly);
                // The decoder must consume exactly the bytes given.
                ASSERT_EQ(n, static_cast<int>(bytes.size())) << "code " << code << " run " << run << " value " << v;
                EXPECT_EQ(coefficients[0], 7);
                EXPECT_FALSE(dcOnly);
                for (int k = 1; k < 64; ++k)
                    ASSERT_EQ(coefficients[kZigzag[k]], k == run + 1 ? v : 0)
                        << "code " << code << " run " << run << " value " << v << " position " << k;
                ++decoded;
            }
        }
    }
    // 63 runs times 2046 nonzero values to ±1023 set the lower bound on decoded pairs.
    EXPECT_GT(decoded, 63 * 1023 * 2);  // the three-byte forms alone
}

// Every DC form, also those the encoder does not choose: an odd byte is the difference shifted left
// with the low bit set, 0 is 0, and an even byte a with its follower b is (a * 32) | b, overlapping
// bits 6 and 7 included.
TEST(EncoderRoundTrip, EveryDCFormDecodes) {
    // a is the first byte as a signed value. b is looped only for even nonzero a; for every other
    // a the inner loop breaks after b = 0, since those forms have no follower.
    for (int a = -128; a < 128; ++a) {
        for (int b = 0; b < 256; ++b) {
            bool twoBytes = a != 0 && a % 2 == 0;
            if (!twoBytes && b > 0) break;
            // Worked: a = -3 is odd, so -3 >> 1 = -2; a = 4, b = 5 gives 128 | 5 = 133.
            int difference = a % 2 != 0 ? a >> 1 : a == 0 ? 0 : (a * 32) | b;
            Bytes bytes{static_cast<uint8_t>(a)};
            if (twoBytes) bytes.push_back(static_cast<uint8_t>(b));
            bytes.push_back(kEndOfBlock);
            int16_t coefficients[64];
            // Starting at 1000 and false checks that the decoder adds the difference, stores the
            // new DC back, and sets the flag for a block with only a DC.
            int16_t previous = 1000;
            bool dcOnly = false;
            int n = TBDecodeBlockCoefficients(bytes.data(), bytes.size(), coefficients, &previous, &dcOnly);
            ASSERT_EQ(n, static_cast<int>(bytes.size())) << a << " " << b;
            ASSERT_EQ(coefficients[0], 1000 + difference) << a << " " << b;
            ASSERT_EQ(previous, 1000 + difference);
            ASSERT_TRUE(dcOnly);
        }
    }
}

// Every block of every plane decodes to the coefficients the encoder quantised, and the planes
// use up the payload exactly.
TEST(EncoderRoundTrip, CoefficientsDecodeExactly) {
    struct Case {
        const char* what;
        Image image;
        int quality;
        int factor;
        bool subsampled;
        bool pTile;
    };
    const Case cases[] = {
        {"desktop 4:4:4", desktopImage(256, 256, 2), 90, 1, false, false},
        {"desktop at quality 100", desktopImage(256, 256, 3), 100, 1, false, false},
        {"photo 4:2:0", photoImage(256, 256, 4, 6), 50, 1, true, false},
        {"photo factor 2 4:2:0", photoImage(256, 256, 5), 75, 2, true, false},
        {"desktop factor 4", desktopImage(256, 256, 6), 75, 4, false, false},
        {"desktop factor 8", desktopImage(256, 256, 7), 75, 8, false, false},
        {"desktop P tile", desktopImage(256, 256, 8), 90, 1, false, true},
    };
    std::vector<uint8_t> every;
    // Each byte names a sub-block as column << 4 | row, and the 64 bytes list every sub-block
    // column by column, so the P-tile case codes the whole tile.
    for (int i = 0; i < 64; ++i) every.push_back(static_cast<uint8_t>((i % 8) << 4 | i / 8));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TileEncoder encoder({qTablesForQuality(c.quality)});
        for (int tile = 0; tile < 16; ++tile) {
            TileOptions o;
            o.factor = c.factor;
            o.subsampled = c.subsampled;
            // 16 tiles of 64 x 64 cover the 256 x 256 image, four across and four down.
            const uint8_t* pixels = c.image.at(tile % 4 * 64, tile / 4 * 64);
            TileDetails d;
            Bytes message = c.pTile ? encoder.encodePTile(pixels, c.image.stride(), every, o, &d)
                                    : encoder.encodeTile(pixels, c.image.stride(), o, &d);
            ASSERT_FALSE(message.empty()) << d.error;
            // The payload after the header must equal d.content, the content the encoder reports
            // before compression.
            Bytes content = roundTripDecompressed(message, c.pTile ? 9 : 8);
            ASSERT_EQ(content, d.content);

            size_t at = 0;
            for (size_t p = 0; p < d.planes.size(); ++p) {
                // In a P tile each sub-block's position byte precedes its three planes, so it is
                // skipped before every third plane.
                if (c.pTile && p % 3 == 0) ++at;  // the sub-block's position byte
                // Each plane starts its DC prediction from 0.
                int16_t previous = 0;
                for (const CoefficientBlock& expected : d.planes[p].blocks) {
                    int16_t got[64];
                    bool dcOnly = false;
                    int n = TBDecodeBlockCoefficients(content.data() + at, content.size() - at, got, &previous, &dcOnly);
                    ASSERT_GT(n, 0) << "plane " << p;
                    at += static_cast<size_t>(n);
                    ASSERT_EQ(0, std::memcmp(got, expected.data(), sizeof got)) << "plane " << p;
                    bool flat = std::all_of(expected.begin() + 1, expected.end(), [](int16_t v) { return v == 0; });
                    // The DC-only flag must be set exactly when every AC coefficient is 0.
                    EXPECT_EQ(dcOnly, flat);
                }
            }
            // No bytes may be left after the last block of the last plane.
            EXPECT_EQ(at, content.size());
        }
    }
}

TEST(EncoderRoundTrip, FlatColoursComeBackExactly) {
    struct Colour {
        uint8_t b, g, r;
    };
    // A flat colour must decode to the source pixels byte for byte, alpha included, at factor 1,
    // at factor 2 with 4:2:0 and at factor 8.
    TileEncoder encoder({flatQTables(4)});
    auto tables = loadTables(encoder);
    auto slot = std::make_unique<TBTileSlot>();
    for (Colour c : {Colour{200, 200, 200}, Colour{100, 68, 164}, Colour{0, 0, 0}, Colour{255, 255, 255},
                     Colour{20, 40, 60}}) {
        Image im = flatImage(64, 64, c.b, c.g, c.r);
        for (auto [factor, subsampled] : {std::pair{1, false}, {2, true}, {8, false}}) {
            TileOptions o;
            o.factor = factor;
            o.subsampled = subsampled;
            Bytes t = encoder.encodeTile(im.pixels.data(), im.stride(), o);
            ASSERT_TRUE(TBDecodeTileI(t.data(), t.size(), slot.get(), *tables));
            Image out(64, 64);
            // Slot rows are 256 bytes like a 64-pixel image row, so one copy of the whole buffer
            // fills the image.
            std::memcpy(out.pixels.data(), slot->pixels, out.pixels.size());
            EXPECT_EQ(out.pixels, im.pixels) << int(c.b) << "," << int(c.g) << "," << int(c.r) << " factor " << factor;
        }
    }
}

// 1024 x 768 frames through this encoder and the tablet's decoder. Measured when written:
// desktop q90 4:4:4 42.8 dB, q75 4:4:4 35.6 dB, q90 4:2:0 36.0 dB; photo q75 4:2:0 38.1 dB,
// q90 factor 2 37.2 dB. The thresholds sit about 1 dB under; the test prints the figures.
TEST(EncoderRoundTrip, FramesKeepTheirQuality) {
    struct Case {
        const char* what;
        Image image;
        int quality;
        int factor;
        bool subsampled;
        double minimumDB;
    };
    const Case cases[] = {
        {"desktop q90 4:4:4", desktopImage(1024, 768, 1), 90, 1, false, 41.5},
        {"desktop q75 4:4:4", desktopImage(1024, 768, 1), 75, 1, false, 34.5},
        {"desktop q90 4:2:0", desktopImage(1024, 768, 1), 90, 1, true, 35.0},
        {"photo q75 4:2:0", photoImage(1024, 768, 1), 75, 1, true, 37.0},
        {"photo q90 factor 2", photoImage(1024, 768, 1), 90, 2, false, 36.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The tablet's tables come from this same encoder, so decoding dequantises with the steps
        // used to encode.
        TileEncoder encoder({qTablesForQuality(c.quality)});
        auto tables = loadTables(encoder);
        TileOptions o;
        o.factor = c.factor;
        o.subsampled = c.subsampled;
        std::string error;
        // 1024 x 768 splits into 16 columns and 12 rows of 64-pixel tiles, all at generation 1.
        std::vector<Bytes> tiles = encoder.encodeFrame(c.image, 1, o, &error);
        ASSERT_EQ(tiles.size(), 16u * 12u) << error;
        size_t bytes = 0;
        for (const Bytes& t : tiles) bytes += t.size();
        double db = psnr(c.image, decodeFrame(tiles, c.image.width, c.image.height, *tables));
        // Prints the measured dB and the summed size of all compressed tile messages.
        std::printf("  %-22s %6.2f dB  %7zu bytes\n", c.what, db, bytes);
        EXPECT_GE(db, c.minimumDB);
    }
}

// A reduced tile is its small decode enlarged by repetition.
TEST(EncoderRoundTrip, ReducedTilesAreTheSmallDecodeEnlarged) {
    Image im = photoImage(64, 64, 11);
    TileEncoder encoder({qTablesForQuality(85)});
    auto tables = loadTables(encoder);
    auto slot = std::make_unique<TBTileSlot>();
    for (auto [factor, subsampled] : {std::pair{2, true}, {2, false}, {4, true}, {4, false}, {8, false}}) {
        SCOPED_TRACE(factor);
        SCOPED_TRACE(subsampled);
        TileOptions o;
        o.factor = factor;
        o.subsampled = subsampled;
        Bytes t = encoder.encodeTile(im.pixels.data(), im.stride(), o);
        ASSERT_TRUE(TBDecodeTileI(t.data(), t.size(), slot.get(), *tables));

        // g is the reduced luma side and c the chroma side: factor 4 with 4:2:0 gives g = 16, c =
        // 8; factor 8 without it gives 8 and 8.
        int g = 64 / factor, c = subsampled ? g / 2 : g;
        Bytes content = roundTripDecompressed(t, 8);
        std::vector<uint8_t> y(g * g), co(c * c), cg(c * c), small(g * g * 4);
        size_t at = 0;
        // The planes follow as y, co, cg, each decoded with the index 0 tables, and together they
        // must use up the content.
        at += TBDecodeBlockPlane(content.data(), content.size(), g, g, tables->luma[0], y.data());
        at += TBDecodeBlockPlane(content.data() + at, content.size() - at, c, c, tables->chroma[0], co.data());
        at += TBDecodeBlockPlane(content.data() + at, content.size() - at, c, c, tables->chroma[0], cg.data());
        ASSERT_EQ(at, content.size());
        // The small picture in its own right: 4:2:0 shares one chroma pair per 2 x 2 square.
        for (int py = 0; py < g; ++py)
            for (int px = 0; px < g; ++px) {
                int ci = subsampled ? (py / 2) * c + px / 2 : py * g + px;
                // Co and Cg are centred on 128, and the bytes are B, G, R, A: B = Y - Co - Cg, G =
                // Y + Cg, R = Y + Co - Cg. For Y 100, Co 160, Cg 96 (offsets 32 and -32) that
                // gives B 100, G 68, R 164.
                int Y = y[py * g + px], o1 = co[ci] - 128, o2 = cg[ci] - 128;
                uint8_t* p = &small[(py * g + px) * 4];
                p[0] = static_cast<uint8_t>(std::clamp(Y - o1 - o2, 0, 255));
                p[1] = static_cast<uint8_t>(std::clamp(Y + o2, 0, 255));
                p[2] = static_cast<uint8_t>(std::clamp(Y + o1 - o2, 0, 255));
                p[3] = 255;
            }
        // Every full-size pixel must equal the small pixel at (px / factor, py / factor), each
        // small pixel repeated as a factor x factor square.
        for (int py = 0; py < 64; ++py)
            for (int px = 0; px < 64; ++px)
                ASSERT_EQ(0, std::memcmp(slot->pixels + py * 256 + px * 4, &small[((py / factor) * g + px / factor) * 4], 4))
                    << px << "," << py;
    }
}

// A P tile of the sub-blocks that changed brings a decoded tile to the new picture: each listed
// sub-block exactly as a whole tile of the new picture decodes it (a block's coefficients do not
// depend on its neighbours), every other one as it was.
TEST(EncoderRoundTrip, PTileUpdatesOnlyItsSubBlocks) {
    // Rows 10 to 19 and columns 50 to 61 fall in sub-block rows 1 and 2, columns 6 and 7; pixel
    // (3, 60) lies in column 0, row 7.
    Image before = desktopImage(64, 64, 21), after = before;
    for (int y = 10; y < 20; ++y)  // a caret and a few changed letters
        for (int x = 50; x < 62; ++x) after.at(x, y)[0] = after.at(x, y)[1] = after.at(x, y)[2] = 20;
    after.at(3, 60)[1] = 0;
    TileEncoder encoder({qTablesForQuality(90)});
    auto tables = loadTables(encoder);
    auto decodeI = [&](const Image& im, TBTileSlot* slot) {
        TileOptions o;
        o.x = 5;
        o.y = 6;
        o.generation = 10;
        Bytes t = encoder.encodeTile(im.pixels.data(), im.stride(), o);
        ASSERT_TRUE(TBDecodeTileI(t.data(), t.size(), slot, *tables));
    };
    auto slot = std::make_unique<TBTileSlot>(), afterSlot = std::make_unique<TBTileSlot>();
    decodeI(before, slot.get());
    decodeI(after, afterSlot.get());
    // A copy of the first decode, for the sub-blocks the P tile must leave alone.
    std::vector<uint8_t> key(slot->pixels, slot->pixels + sizeof slot->pixels);

    std::vector<uint8_t> positions =
        changedSubBlocks(before.pixels.data(), before.stride(), after.pixels.data(), after.stride());
    // Bytes are column << 4 | row in ascending order: 0x07 for column 0, row 7, then columns 6 and
    // 7 at rows 1 and 2.
    EXPECT_EQ(positions, (std::vector<uint8_t>{0x07, 0x61, 0x62, 0x71, 0x72}));
    TileOptions o;
    o.x = 5;
    o.y = 6;
    o.generation = 11;
    Bytes p = encoder.encodePTile(after.pixels.data(), after.stride(), positions, o);
    auto scratch = std::make_unique<TBPTileScratch>();
    ASSERT_TRUE(TBDecodeTileP(p.data(), p.size(), scratch.get(), *tables));
    // The P tile is decoded into scratch, and only the merge writes into the slot, taking the P
    // tile's generation while x stays 5.
    TBMergePTile(scratch.get(), slot.get());
    EXPECT_EQ(slot->header.generation, 11u);
    EXPECT_EQ(slot->header.x, 5);

    for (int by = 0; by < 8; ++by)
        for (int bx = 0; bx < 8; ++bx) {
            bool listed = std::find(positions.begin(), positions.end(), bx << 4 | by) != positions.end();
            const uint8_t* expected = listed ? afterSlot->pixels : key.data();
            for (int y = by * 8; y < by * 8 + 8; ++y) {
                // A sub-block is 8 rows of 32 bytes, starting bx * 32 bytes into each 256-byte
                // slot row.
                size_t at = static_cast<size_t>(y) * 256 + bx * 32;
                ASSERT_EQ(0, std::memcmp(slot->pixels + at, expected + at, 32)) << bx << "," << by << " listed " << listed;
            }
        }
}
