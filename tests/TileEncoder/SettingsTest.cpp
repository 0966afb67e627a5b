/*
 * Checks the encoder's settings and messages. It covers how qTablesForQuality scales the base
 * tables, the configuration dictionary with its tables as text, sizeText, and the handshake and
 * tile channel messages. It also checks that the test image generators are deterministic and that
 * psnr measures them as expected.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "CorvaKit/Data/TBReadData.h"
#include "TileEncoder/TileEncoder.h"
#include "TileEncoder/TileMessages.h"

using namespace vxenc;

TEST(EncoderCodecSettings, QualityTables) {
    // Quality 50 gives the base tables unchanged, 100 gives steps of 1 throughout, and 10 gives
    // five times the base steps.
    QTablePair q50 = qTablesForQuality(50), q100 = qTablesForQuality(100), q10 = qTablesForQuality(10);
    EXPECT_EQ(q50.luma[0], 16);
    EXPECT_EQ(q50.luma[63], 99);
    EXPECT_EQ(q50.chroma[0], 17);
    EXPECT_EQ(q50.luma[1], 11);  // natural order: row 0, column 1
    EXPECT_EQ(q50.luma[8], 12);  // row 1, column 0
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(q100.luma[i], 1);
        EXPECT_EQ(q10.luma[i], q50.luma[i] * 5);
    }
}

TEST(EncoderCodecSettings, ConfigurationDictionary) {
    TileEncoder encoder = TileEncoder::withQualities({50, 90});
    pf::Value config = encoder.codecConfig();
    EXPECT_EQ(config.get("highq-frame-delay").asInteger(), 3);
    EXPECT_EQ(config.get("max-rate").asReal(), 100.0);
    const pf::Value& tables = config.get("qtables");
    ASSERT_EQ(tables.size(), 2u);
    const std::string& luma = tables.at(0).get("luma").asString();
    // Tables travel as comma-separated steps in natural order; rfind at 0 tests for a prefix.
    EXPECT_EQ(luma.rfind("16,11,10,16,24,40,51,61,12,12,", 0), 0u) << luma;
    EXPECT_EQ(luma.substr(luma.size() - 15), ",112,100,103,99");
    // Index 1 holds the quality 90 chroma table.
    EXPECT_EQ(tables.at(1).get("chroma").asString().rfind("3,4,5,9,20,20,20,20,4,4,", 0), 0u);

    EXPECT_EQ(sizeText(1024, 768), "{1024, 768}");
    EXPECT_EQ(sizeText(1366.5, 0.25), "{1366.5, 0.25}");

    // The handshake travels as a property-list payload on the video channel's stream, type 1.
    ChannelMessage m = handshakeMessage(handshakeDictionary(1024, 768, 2, config));
    EXPECT_EQ(m.channel, 6);
    EXPECT_EQ(m.type, 1);
    EXPECT_FALSE(m.datagram);
    auto reader = TBReadData::readDataWithBytes(m.payload.data(), m.payload.size());
    pf::Value read = reader->propertyList();
    EXPECT_EQ(read.get("size").asString(), "{1024, 768}");
    EXPECT_EQ(read.get("scale").asReal(), 2.0);
    EXPECT_EQ(read.get("codec-config"), config);

    // Tile messages go on the same channel 6 but as datagrams, and writeData serialises exactly
    // the payload.
    ChannelMessage tile = tileMessage({1, 2, 3});
    EXPECT_TRUE(tile.datagram);
    EXPECT_EQ(tile.channel, 6);
    auto data = tile.writeData();
    ASSERT_TRUE(data);
    EXPECT_EQ(std::vector<uint8_t>(data->bytes(), data->bytes() + data->length()), tile.payload);
}

// Equal seeds give equal pixels and a different seed different ones; identical images give
// infinite PSNR.
TEST(EncoderTestImages, DeterministicAndMeasured) {
    Image a = desktopImage(256, 192, 9), b = desktopImage(256, 192, 9);
    EXPECT_EQ(a.pixels, b.pixels);
    EXPECT_NE(a.pixels, desktopImage(256, 192, 10).pixels);
    EXPECT_EQ(photoImage(64, 64, 3).pixels, photoImage(64, 64, 3).pixels);
    EXPECT_TRUE(std::isinf(psnr(a, b)));
    // Off by one in one channel of three: MSE 1/3.
    for (size_t i = 0; i < b.pixels.size(); i += 4) b.pixels[i] = b.pixels[i] == 255 ? 254 : b.pixels[i] + 1;
    // Channel 0 moves by exactly one in every pixel, down where it is 255 so it cannot wrap, which
    // gives 10 log10(255² / (1/3)).
    EXPECT_NEAR(psnr(a, b), 10 * std::log10(255.0 * 255.0 * 3), 1e-9);
}
