/*
 * Exercises TBCodecConfig, which reads quantisation tables, a frame delay and a rate from a
 * property-list dictionary, and TBCodecSetQTables, which copies those tables into a fixed
 * TBQTableSet. Each test builds a configuration in memory or from bytes, reads it back, and counts
 * the assertion and error lines LogCapture collects from the console. Bad input never throws here:
 * short, long or missing tables become slots of 32767, and unparseable data falls back to the
 * built-in configuration of 15 tables of 4. A final test checks TBFrameFormat's byte sizing from a
 * pixel size.
 */
#include "Codec/Shared/TBCodecConfig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "../../CorvaKit/Utils/LogCapture.h"
#include "CodecFixtures.h"

namespace codec_test {
namespace {

using utils_test::LogCapture;

// Joins count consecutive integers with commas, so tableString(5, 3) gives "5,6,7" and a count of
// 0 gives an empty string.
std::string tableString(int first, int count) {
    std::string s;
    for (int i = 0; i < count; ++i) s += (i ? "," : "") + std::to_string(first + i);
    return s;
}

// Entry i gets luma values starting at 100 * i and chroma one higher, so entry 2 holds luma
// 200..263 and chroma 201..264, which lets tests tell slots apart by value.
pf::Value configWith(int tables) {
    pf::Value::Array entries;
    for (int i = 0; i < tables; ++i)
        entries.push_back(pf::Value::Dictionary{{"luma", tableString(100 * i, 64)}, {"chroma", tableString(100 * i + 1, 64)}});
    return pf::Value::Dictionary{{"qtables", entries}, {"highq-frame-delay", 7}, {"max-rate", 2.5}};
}

TEST(CodecConfig, ReadsTablesInNaturalOrderAndItsNumbers) {
    LogCapture log;
    TBCodecConfig config(configWith(3));
    EXPECT_EQ(config.numberOfQTables(), 3);
    EXPECT_EQ(config.qdelay(), 7u);
    EXPECT_DOUBLE_EQ(config.maxRate(), 2.5);
    int16_t luma[64], chroma[64];
    config.getLumaQTable(luma, 2);
    config.getChromaQTable(chroma, 2);
    for (int k = 0; k < 64; ++k) {
        // Entry 2 was built from 200 onwards, so coefficient k must be 200 + k, with no zigzag
        // reordering.
        EXPECT_EQ(luma[k], 200 + k);
        EXPECT_EQ(chroma[k], 201 + k);
    }
    EXPECT_TRUE(log.console().empty());
}

TEST(CodecConfig, CoefficientPieces) {
    LogCapture log;
    struct Case {
        const char* piece;
        int16_t value;
    } cases[] = {
        {" 12\n", 12}, {"abc", 0}, {"70000", 4464}, {"-5", -5}, {"+9x", 9}, {"", 0}, {"\t-", 0},
        {"32768", -32768}, {"123456789012345678901", static_cast<int16_t>(0x6C35)},  // low 16 bits of the exact value
    };
    for (const Case& c : cases) {
        std::string text = c.piece;
        // The other 63 pieces are "1", so only the first coefficient varies, and table[63] checks
        // that one odd piece does not shift the rest.
        for (int i = 1; i < 64; ++i) text += ",1";
        TBCodecConfig config(pf::Value::Dictionary{{"qtables", pf::Value::Array{pf::Value::Dictionary{{"luma", text}}}}});
        int16_t table[64];
        config.getLumaQTable(table, 0);
        EXPECT_EQ(table[0], c.value) << '"' << c.piece << '"';
        EXPECT_EQ(table[63], 1);
    }
}

TEST(CodecConfig, WrongTableLengthsLogAndFillLikeAnEmptySlot) {
    LogCapture log;
    TBCodecConfig config(pf::Value::Dictionary{
        {"qtables", pf::Value::Array{pf::Value::Dictionary{{"luma", tableString(1, 70)}, {"chroma", "5,6,7"}}}}});
    int16_t table[64];
    config.getLumaQTable(table, 0);  // 70 pieces: the first 64
    for (int k = 0; k < 64; ++k) EXPECT_EQ(table[k], 1 + k);
    config.getChromaQTable(table, 0);
    EXPECT_EQ(table[0], 5);
    EXPECT_EQ(table[2], 7);
    // Only the three given values are kept; every coefficient past them holds the empty-slot value
    // 32767.
    for (int k = 3; k < 64; ++k) EXPECT_EQ(table[k], 32767);
    config.getLumaQTable(table, 9);  // no such entry
    for (int k = 0; k < 64; ++k) EXPECT_EQ(table[k], 32767);
    // Three failures, one each for the 70-piece luma, the 3-piece chroma and the absent entry 9.
    EXPECT_EQ(log.consoleLinesWith("Assertion failure: values.count == NCoef"), 3u);
    EXPECT_EQ(log.consoleLinesWith("There must be 64 coefs for a qtable!"), 3u);
}

TEST(CodecConfig, CountAssertionEveryTimeItIsAsked) {
    LogCapture log;
    TBCodecConfig none;
    EXPECT_EQ(none.numberOfQTables(), 0);
    TBCodecConfig fifteen(configWith(15));
    EXPECT_EQ(fifteen.numberOfQTables(), 15);
    EXPECT_EQ(fifteen.numberOfQTables(), 15);
    TBCodecConfig fourteen(configWith(14));
    EXPECT_EQ(fourteen.numberOfQTables(), 14);
    // The check runs on every call, so 0 tables logs once, the two calls with 15 log twice, and 14
    // logs nothing, for a total of 3.
    EXPECT_EQ(log.consoleLinesWith("Assertion failure: count > 0 && count < kMaxNumQTables"), 3u);
}

TEST(CodecConfig, BuiltInConfiguration) {
    LogCapture log;
    auto config = TBCodecConfig::defaultConfig();
    EXPECT_EQ(config->qdelay(), 3u);
    EXPECT_DOUBLE_EQ(config->maxRate(), 100.0);
    EXPECT_EQ(config->numberOfQTables(), 15);
    TBQTableSet set{};
    TBCodecSetQTables(config.get(), set);
    for (int i = 0; i < kMaxNumQTables; ++i)
        for (int k = 0; k < 64; ++k) {
            ASSERT_EQ(set.luma[i][k], 4);
            ASSERT_EQ(set.chroma[i][k], 4);
            // Each reciprocal is 1 / (value * 8), so a coefficient of 4 gives 1/32.
            ASSERT_FLOAT_EQ(set.lumaReciprocals[i][k], 1.0f / 32);
        }
    EXPECT_TRUE(log.console().empty());
}

TEST(CodecConfig, DataThatDoesNotParseGivesTheBuiltInOne) {
    LogCapture log;
    const std::string junk = "not a property list";
    auto config = TBCodecConfig::initWithData(junk.data(), junk.size());
    EXPECT_EQ(config->numberOfQTables(), 15);
    // Unparseable bytes trip an assertion, log a message and still return the built-in
    // configuration rather than null.
    EXPECT_EQ(log.consoleLinesWith("Assertion failure: false"), 1u);
    EXPECT_EQ(log.consoleLinesWith("Can't parse codec config plist"), 1u);

    // Both the binary and the XML property-list forms are accepted.
    const auto binary = configWith(2).toBinary();
    auto parsed = TBCodecConfig::initWithData(binary.data(), binary.size());
    EXPECT_EQ(parsed->numberOfQTables(), 2);
    const std::string xml = configWith(1).toXml();
    EXPECT_EQ(TBCodecConfig::initWithData(xml.data(), xml.size())->qdelay(), 7u);

    // No resource beside the test program or in the working folder: logged, then built in.
    log.clearConsole();
    // With no resource file found, bundledConfig logs the path it tried and returns the built-in
    // configuration.
    EXPECT_EQ(TBCodecConfig::bundledConfig()->numberOfQTables(), 15);
    EXPECT_EQ(log.consoleLinesWith("Unable to load codec config. Resource path"), 1u);
    EXPECT_EQ(log.consoleLinesWith("c11-config.plist"), 1u);
}

TEST(CodecSetQTables, FillsSlotsTheConfigurationDoesNotCover) {
    LogCapture log;
    TBQTableSet set{};
    // Loading the built-in tables first shows that a later, shorter configuration clears the slots
    // it does not cover instead of leaving them in place.
    TBCodecSetQTables(TBCodecConfig::defaultConfig().get(), set);
    TBCodecConfig three(configWith(3));
    TBCodecSetQTables(&three, set);
    EXPECT_EQ(set.luma[1][5], 105);
    EXPECT_EQ(set.chroma[2][0], 201);
    EXPECT_FLOAT_EQ(set.lumaReciprocals[1][5], 1.0f / (105 * 8));
    for (int i = 3; i < kMaxNumQTables; ++i)
        for (int k = 0; k < 64; ++k) {
            ASSERT_EQ(set.luma[i][k], 32767);  // nothing of the built-in tables survives
            ASSERT_EQ(set.chroma[i][k], 32767);
            ASSERT_EQ(set.chromaReciprocals[i][k], 32767.0f);
        }
}

TEST(CodecSetQTables, MoreThanFifteenTablesLoadTheFirstFifteen) {
    LogCapture log;
    TBQTableSet set{};
    TBCodecConfig many(configWith(20));
    TBCodecSetQTables(&many, set);
    // Slot i takes entry i, so luma[i][1] is 100 * i + 1, and entries 15 to 19 are dropped.
    for (int i = 0; i < kMaxNumQTables; ++i) EXPECT_EQ(set.luma[i][1], 100 * i + 1);
    EXPECT_GT(log.consoleLinesWith("count > 0 && count < kMaxNumQTables"), 0u);
}

TEST(CodecSetQTables, NoTablesEmptiesEverySlot) {
    LogCapture log;
    TBQTableSet set = uniformTables(4, 4);
    TBCodecConfig none(pf::Value::Dictionary{{"qtables", pf::Value::Array{}}});
    TBCodecSetQTables(&none, set);
    TBQTableSet viaNull = uniformTables(4, 4);
    // A null configuration clears every slot in the same way as an empty table array.
    TBCodecSetQTables(nullptr, viaNull);
    for (int i = 0; i < kMaxNumQTables; ++i) {
        EXPECT_EQ(set.luma[i][0], 32767);
        EXPECT_EQ(viaNull.chroma[i][63], 32767);
    }
}

TEST(FrameFormat, FromPixelSize) {
    const TBFrameFormat empty;
    EXPECT_EQ(empty.width, 0u);
    EXPECT_EQ(empty.bytesPerRow, 0u);
    const TBFrameFormat f = TBFrameFormat::formatWithPixelSize(2048, 1536);
    EXPECT_EQ(f.width, 2048u);
    EXPECT_EQ(f.height, 1536u);
    // Four bytes per pixel: 2048 * 4 = 8192.
    EXPECT_EQ(f.bytesPerRow, 8192u);
    EXPECT_EQ(f.bytesPerPixel(), 4u);
    EXPECT_EQ(TBFrameFormat::formatWithPixelSize(1000.7, 10.2).bytesPerRow, 4002u);  // 4002.8 truncated
    // A negative or out-of-range size gives a zero dimension.
    const TBFrameFormat bad = TBFrameFormat::formatWithPixelSize(-5, 1e300);
    EXPECT_EQ(bad.width, 0u);
    EXPECT_EQ(bad.height, 0u);
}

}  // namespace
}  // namespace codec_test
