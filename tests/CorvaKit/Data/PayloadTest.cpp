/*
 * Checks how payloads are compressed, decompressed and read back as property lists or JSON, and
 * which inputs are refused. Each entry in kPayloadEdgeCases runs its own value checks and returns
 * the exact error lines it expects. EdgeCases runs every entry under a fresh LogCapture and
 * compares what was logged. Helpers build seeded random or repetitive source bytes, readers over a
 * vector, compressed payloads with any stated length, and property lists whose binary form has an
 * exact size. A compressed payload is a 4-byte little-endian uncompressed length followed by a
 * FastLZ block, while a property-list payload carries the bare block with no length.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "CorvaKit/Data/TBPayload.h"
#include "CorvaKit/Data/TBReadData.h"
#include "CorvaKit/Data/TBWriteData.h"
#include "CorvaKit/Utils/TBLogManager.h"
#include "ConsoleCapture.h"
#include "FastLZ/fastlz.h"

namespace {

using data_test::LogCapture;

// The console form of an error line.
std::string errorText(const std::string& function, const std::string& text) { return "**** " + function + " " + text; }

using Bytes = std::vector<uint8_t>;

Bytes payloadContents(const std::shared_ptr<TBData>& data) {
    return Bytes(data->bytes(), data->bytes() + data->length());
}

// Fixed seeds make every run produce the same bytes; only the low 8 bits of each draw are kept.
Bytes randomBytes(size_t count, uint32_t seed) {
    std::mt19937 generator(seed);
    Bytes bytes(count);
    for (auto& byte : bytes) {
        byte = static_cast<uint8_t>(generator());
    }
    return bytes;
}

// Text with enough repetition to compress.
Bytes sampleBytes(size_t count) {
    Bytes bytes(count);
    for (size_t i = 0; i < count; i++) {
        // Repeats the 15-character phrase and shifts each byte by 0, 1 or 2 every 97 bytes: at i =
        // 100 the phrase gives 'l' and the shift 1 makes 'm'.
        bytes[i] = static_cast<uint8_t>("vellum payload "[i % 15] + (i / 97) % 3);
    }
    return bytes;
}

std::shared_ptr<TBReadData> payloadReaderOver(const Bytes& bytes) {
    return TBReadData::readDataWithBytes(bytes.data(), bytes.size());
}

// A compressed payload made by hand: any stated length in front of a block of the source.
Bytes handMadeCompressedPayload(uint32_t stated, const Bytes& source, int level) {
    // Holds the 4 length bytes plus the larger of the computed capacity and the compressor's
    // minimum output, so compression has room at any source size.
    Bytes payload(4 + std::max<uint64_t>(TBCompressionCapacity(source.size()), kTBCompressMinimumOutput));
    // Writes stated little-endian: 300 gives 0x2C, 0x01, 0, 0.
    for (int i = 0; i < 4; i++) {
        payload[i] = static_cast<uint8_t>(stated >> (8 * i));
    }
    int length = fastlz_compress_level(level, source.data(), static_cast<int>(source.size()), payload.data() + 4);
    // Trims to the bytes the compressor wrote.
    payload.resize(4 + static_cast<size_t>(length));
    return payload;
}

// {"d": <data>} whose binary form is exactly `size` bytes.
pf::Value plistOfBinarySize(size_t size) {
    // Tries the 100 data lengths below size, since the binary encoding adds overhead; the first
    // length whose encoding is exactly size is returned.
    for (size_t n = size - 100; n < size; n++) {
        pf::Value plist(pf::Value::Dictionary{{"d", pf::Value(pf::Value::Data(n, 0x5A))}});
        if (plist.toBinary().size() == size) {
            return plist;
        }
    }
    // No match records a test failure and returns a null value.
    ADD_FAILURE() << "no property list of " << size << " bytes";
    return pf::Value();
}

// Function names that open the expected error lines.
const std::string kPropertyList = "TBReadData::propertyList";
const std::string kUncompressed = "TBReadData::uncompressedReadData";
const std::string kCompressed = "TBWriteData::compressedWriteDataWithLevel";

struct PayloadEdgeCase {
    const char* name;
    // Runs the case with its own value checks and answers the exact lines it must log, in order.
    std::function<std::vector<std::string>()> run;
};

const PayloadEdgeCase kPayloadEdgeCases[] = {
    {"an empty dictionary travels as the bare level-1 block",
     [] {
         auto payload = TBWriteData::writeDataWithPropertyList(pf::Value::dictionary());
         // An empty dictionary gets no header: the length stays 0 while the 32 bytes of header
         // room stay free.
         EXPECT_EQ(payload->headerLength(), 0u);
         EXPECT_EQ(payload->headerCapacity(), 32u);
         Bytes binary = pf::Value::dictionary().toBinary();
         EXPECT_EQ(payloadContents(payload),
                   payloadContents(TBCompress(TBData::dataWithBytes(binary.data(), binary.size()))));
         EXPECT_EQ(payload->bytes()[0] >> 5, 0);  // level-1 mark
         // The block starts at the first byte: no length in front.
         Bytes decompressed(binary.size() + 64);
         int length = fastlz_decompress(payload->bytes(), static_cast<int>(payload->length()), decompressed.data(),
                                        static_cast<int>(decompressed.size()));
         // A negative result is clamped to 0 so resize stays valid and the comparison below fails
         // instead.
         decompressed.resize(static_cast<size_t>(std::max(length, 0)));
         EXPECT_EQ(decompressed, binary);

         auto reader = TBReadData::readDataWithWriteData(payload);
         pf::Value plist = reader->propertyList();
         EXPECT_TRUE(plist.isDictionary());
         EXPECT_EQ(plist, pf::Value::dictionary());
         EXPECT_EQ(reader->length(), payload->length());  // not consumed
         return std::vector<std::string>{};
     }},
    {"64 KiB on read: 65,536 decompressed bytes are taken, 65,537 refused",
     [] {
         // The largest binary form accepted on read, kTBPropertyListMaxLength bytes, round trips.
         pf::Value largest = plistOfBinarySize(kTBPropertyListMaxLength);
         auto fits = TBWriteData::writeDataWithPropertyList(largest);
         EXPECT_EQ(TBReadData::readDataWithWriteData(fits)->propertyList(), largest);

         pf::Value tooLarge = plistOfBinarySize(kTBPropertyListMaxLength + 1);
         auto written = TBWriteData::writeDataWithPropertyList(tooLarge);  // the writer does not check
         EXPECT_NE(written, nullptr);
         // One byte more reads back as null and logs the decompression failure.
         EXPECT_TRUE(TBReadData::readDataWithWriteData(written)->propertyList().isNull());

         // Plain compression of zeros shows the same limit: exactly kTBPropertyListMaxLength bytes
         // decompress, one more gives null.
         Bytes zeros(kTBPropertyListMaxLength + 1, 0);
         auto exact = TBCompress(TBData::dataWithBytes(zeros.data(), kTBPropertyListMaxLength));
         auto over = TBCompress(TBData::dataWithBytes(zeros.data(), zeros.size()));
         EXPECT_EQ(TBDecompress(exact)->length(), kTBPropertyListMaxLength);
         EXPECT_EQ(TBDecompress(over), nullptr);
         // Only the property-list refusal logs; the direct decompression returns null without a
         // line.
         return std::vector<std::string>{errorText(kPropertyList, "TBDecompress failed")};
     }},
    {"random bytes are no property list",
     [] {
         std::vector<std::string> expected;
         // Eight seeds give lengths from 77 to 168 bytes.
         for (uint32_t seed = 1; seed <= 8; seed++) {
             Bytes bytes = randomBytes(64 + seed * 13, seed);
             auto reader = payloadReaderOver(bytes);
             EXPECT_TRUE(reader->propertyList().isNull());
             EXPECT_EQ(reader->length(), bytes.size());
             // Which of the two refusals depends on whether the bytes happen to decompress.
             auto decompressed = TBDecompress(TBData::dataWithBytes(bytes.data(), bytes.size()));
             std::string why;
             if (!decompressed) {
                 expected.push_back(errorText(kPropertyList, "TBDecompress failed"));
             } else if (!pf::Value::parse(decompressed->bytes(), decompressed->length(), &why)) {
                 expected.push_back(errorText(kPropertyList, "Failed to read plist: " + why));
             }
         }
         return expected;
     }},
    {"a sound block that holds no property list",
     [] {
         // A block of text decompresses fine but holds no property list.
         const char text[] = "a sound block, but no property list in it";
         auto block = TBCompress(TBData::dataWithBytes(text, sizeof text - 1));
         auto reader = TBReadData::readDataWithBytes(block->bytes(), block->length());
         EXPECT_TRUE(reader->propertyList().isNull());
         // The binary header plus one byte, too short to be a property list.
         const uint8_t truncated[] = {'b', 'p', 'l', 'i', 's', 't', '0', '0', 0xD0};
         auto cut = TBCompress(TBData::dataWithBytes(truncated, sizeof truncated));
         EXPECT_TRUE(TBReadData::readDataWithBytes(cut->bytes(), cut->length())->propertyList().isNull());
         return std::vector<std::string>{
             errorText(kPropertyList, "Failed to read plist: invalid XML property list"),
             errorText(kPropertyList, "Failed to read plist: invalid binary property list: too short"),
         };
     }},
    {"an empty payload",
     [] {
         // Empty input fails at decompression, before any parsing.
         auto reader = TBReadData::readDataWithBytes(nullptr, 0);
         EXPECT_TRUE(reader->propertyList().isNull());
         return std::vector<std::string>{errorText(kPropertyList, "TBDecompress failed")};
     }},
    {"a payload made by hand in the documented layout",
     [] {
         // {"a": 1} in the binary format, then one level-1 block of two literal runs.
         const Bytes binary = {
             'b', 'p', 'l', 'i', 's', 't', '0', '0',
             0xD1, 0x01, 0x02,  // dictionary of one pair: key object 1, value object 2
             0x51, 'a',         // "a"
             0x10, 0x01,        // 1
             0x08, 0x0B, 0x0D,  // offsets
             0, 0, 0, 0, 0, 0, 1, 1,  // trailer: offset and reference sizes
             0, 0, 0, 0, 0, 0, 0, 3,  // objects
             0, 0, 0, 0, 0, 0, 0, 0,  // top object
             0, 0, 0, 0, 0, 0, 0, 15,  // offset table
         };
         // The hand-written binary form is exactly 50 bytes, so the two runs below cover all of
         // it.
         EXPECT_EQ(binary.size(), 50u);
         // Each control byte gives its run length minus one: 31 for the first 32 bytes, 17 for the
         // remaining 18. A top value of 0 in the first byte marks level 1, and no 4-byte length
         // stands in front.
         Bytes block = {31};
         block.insert(block.end(), binary.begin(), binary.begin() + 32);
         block.push_back(17);
         block.insert(block.end(), binary.begin() + 32, binary.end());
         pf::Value plist = payloadReaderOver(block)->propertyList();
         EXPECT_EQ(plist, pf::Value(pf::Value::Dictionary{{"a", 1}}));
         return std::vector<std::string>{};
     }},
    {"null has no property-list form",
     [] {
         EXPECT_EQ(TBWriteData::writeDataWithPropertyList(pf::Value()), nullptr);
         return std::vector<std::string>{errorText("TBWriteData::writeDataWithPropertyList",
                                                   "propertyListSerialization failed: null has no property-list form")};
     }},
    {"15 bytes are too few to compress, 16 are enough",
     [] {
         Bytes source = sampleBytes(16);
         // 15 bytes are refused and logged.
         EXPECT_EQ(TBWriteData::writeDataWithBytes(source.data(), 15)->compressedWriteData(), nullptr);

         auto compressed = TBWriteData::writeDataWithBytes(source.data(), 16)->compressedWriteData();
         // The uncompressed length 16 comes first, little-endian.
         EXPECT_EQ(Bytes(compressed->bytes(), compressed->bytes() + 4), (Bytes{16, 0, 0, 0}));
         EXPECT_EQ(TBCompressionCapacity(16), 17u);
         EXPECT_LE(compressed->length() - 4, 17u);
         EXPECT_EQ(compressed->headerLength(), 4u);
         // Of the 32 bytes of header room, the 4-byte length uses 4, leaving 28 for later framing.
         EXPECT_EQ(compressed->bytes() - compressed->memory(), 28);  // header room left for framing
         // The compressor's minimum output is there whatever the computed capacity.
         EXPECT_GE(compressed->memorySize() - compressed->headerCapacity(), kTBCompressMinimumOutput);
         // Reading back gives the 16 source bytes.
         EXPECT_EQ(payloadContents(TBReadData::readDataWithWriteData(compressed)->uncompressedReadData()), source);
         return std::vector<std::string>{errorText(kCompressed, "data is too small to be compressed")};
     }},
    {"a compressed payload reads back and its length is consumed",
     [] {
         Bytes source = sampleBytes(5000);
         for (int level : {1, 2}) {
             auto writer = TBWriteData::writeDataWithBytes(source.data(), source.size());
             auto compressed = writer->compressedWriteDataWithLevel(level);
             EXPECT_LT(compressed->length(), source.size());
             // The top three bits of the first block byte hold the level minus one.
             EXPECT_EQ(compressed->bytes()[4] >> 5, level - 1);
             auto reader = TBReadData::readDataWithWriteData(compressed);
             auto uncompressed = reader->uncompressedReadData();
             EXPECT_EQ(payloadContents(uncompressed), source);
             // Reading consumes the 4 length bytes; the block stays in the reader's length.
             EXPECT_EQ(reader->length(), compressed->length() - 4);
         }
         // Headers already in front of the source are part of what is compressed.
         auto framed = TBWriteData::writeDataWithBytes(source.data(), 20);
         // 0xBBAA is written little-endian, as 0xAA, 0xBB, in front of the 20 source bytes.
         framed->addHeader16(0xBBAA);
         Bytes withHeader = {0xAA, 0xBB};
         withHeader.insert(withHeader.end(), source.begin(), source.begin() + 20);
         auto reader = TBReadData::readDataWithWriteData(framed->compressedWriteData());
         EXPECT_EQ(payloadContents(reader->uncompressedReadData()), withHeader);
         return std::vector<std::string>{};
     }},
    {"a stated length smaller or larger than the true size",
     [] {
         Bytes source = sampleBytes(300);
         // Stated 299 for 300 true bytes: decompression fails, yet the 4 length bytes are already
         // consumed.
         auto small = payloadReaderOver(handMadeCompressedPayload(299, source, 2));
         uint64_t before = small->length();
         EXPECT_EQ(small->uncompressedReadData(), nullptr);
         EXPECT_EQ(small->length(), before - 4);
         // Stated 301: decompression succeeds, but the 300 bytes it gives differ from the stated
         // length.
         EXPECT_EQ(payloadReaderOver(handMadeCompressedPayload(301, source, 2))->uncompressedReadData(), nullptr);
         // Stated 0 also fails in decompression; only the true 300 reads back.
         EXPECT_EQ(payloadReaderOver(handMadeCompressedPayload(0, source, 1))->uncompressedReadData(), nullptr);
         EXPECT_EQ(payloadReaderOver(handMadeCompressedPayload(300, source, 1))->uncompressedReadData()->length(),
                   300u);
         return std::vector<std::string>{
             errorText(kUncompressed, "fastlz_decompress failed"),
             errorText(kUncompressed, "decompressed length 300 differs from the stated 301"),
             errorText(kUncompressed, "fastlz_decompress failed"),
         };
     }},
    {"a reader shorter than the length, or with nothing after it",
     [] {
         // Three bytes cannot hold the 32-bit length, so nothing is consumed.
         auto reader = payloadReaderOver(Bytes{16, 0, 0});
         EXPECT_EQ(reader->uncompressedReadData(), nullptr);
         EXPECT_EQ(reader->length(), 3u);
         // A length with no block after it fails in decompression.
         EXPECT_EQ(payloadReaderOver(Bytes{16, 0, 0, 0})->uncompressedReadData(), nullptr);
         return std::vector<std::string>{
             errorText("TBReadData::consume32", "Failed to consume uint32_t"),
             errorText(kUncompressed, "fastlz_decompress failed"),
         };
     }},
    {"a stated length of 16 MiB is taken, above it refused before allocating",
     [] {
         // 16,777,216 zeros, the largest uncompressed size accepted.
         Bytes zeros(kTBUncompressedMaxLength, 0);
         auto largest = payloadReaderOver(handMadeCompressedPayload(kTBUncompressedMaxLength, zeros, 2));
         EXPECT_EQ(largest->uncompressedReadData()->length(), kTBUncompressedMaxLength);
         Bytes small = sampleBytes(40);
         // One byte above the limit is refused before allocating.
         EXPECT_EQ(payloadReaderOver(handMadeCompressedPayload(kTBUncompressedMaxLength + 1, small, 2))
                       ->uncompressedReadData(),
                   nullptr);
         EXPECT_EQ(payloadReaderOver(handMadeCompressedPayload(UINT32_MAX, small, 2))->uncompressedReadData(), nullptr);
         return std::vector<std::string>{
             errorText(kUncompressed, "uncompressed length 16777217 is above the limit of 16777216"),
             errorText(kUncompressed, "uncompressed length 4294967295 is above the limit of 16777216"),
         };
     }},
    {"a stated length the block cannot reach is refused before allocating",
     [] {
         Bytes source = sampleBytes(40);
         Bytes reachable = handMadeCompressedPayload(0, source, 1);
         // The most a block of this compressed length could expand to: its length times
         // FASTLZ_MAX_EXPANSION.
         const uint32_t most = static_cast<uint32_t>((reachable.size() - 4) * FASTLZ_MAX_EXPANSION);
         // At most the size check passes and decompression shows the true 40 bytes; one above most
         // is refused up front.
         EXPECT_EQ(payloadReaderOver(handMadeCompressedPayload(most, source, 1))->uncompressedReadData(), nullptr);
         EXPECT_EQ(payloadReaderOver(handMadeCompressedPayload(most + 1, source, 1))->uncompressedReadData(), nullptr);
         return std::vector<std::string>{
             errorText(kUncompressed, "decompressed length 40 differs from the stated " + std::to_string(most)),
             errorText(kUncompressed, "uncompressed length " + std::to_string(most + 1) + " is more than a block of " +
                                          std::to_string(reachable.size() - 4) + " bytes can hold"),
         };
     }},
    {"a level other than 1 or 2 gives only the length",
     [] {
         Bytes source = sampleBytes(40);
         // Level 3 writes only the 4-byte length, here 40, with no block after it; reading it then
         // fails.
         auto compressed = TBWriteData::writeDataWithBytes(source.data(), source.size())->compressedWriteDataWithLevel(3);
         EXPECT_EQ(payloadContents(compressed), (Bytes{40, 0, 0, 0}));
         EXPECT_EQ(TBReadData::readDataWithWriteData(compressed)->uncompressedReadData(), nullptr);
         return std::vector<std::string>{errorText(kUncompressed, "fastlz_decompress failed")};
     }},
    {"a block of 65,535 bytes or more is refused",
     [] {
         Bytes noise = randomBytes(70000, 7);
         // 70,000 random bytes are refused, while repetitive text of the same length is accepted
         // below.
         EXPECT_EQ(TBWriteData::writeDataWithBytes(noise.data(), noise.size())->compressedWriteData(), nullptr);
         // The same length compresses under the limit when it repeats itself.
         Bytes text = sampleBytes(70000);
         EXPECT_NE(TBWriteData::writeDataWithBytes(text.data(), text.size())->compressedWriteData(), nullptr);
         return std::vector<std::string>{errorText(kCompressed, "data is too large cant be above 65535 it's 70000")};
     }},
    {"the compressor never outgrows the computed capacity",
     [] {
         // Every size from 16 to 600 bytes, at both levels, must compress without running out of
         // room.
         for (size_t n = 16; n <= 600; n++) {
             Bytes noise = randomBytes(n, static_cast<uint32_t>(n));
             auto source = TBWriteData::writeDataWithBytes(noise.data(), noise.size());
             for (int level : {1, 2}) {
                 auto compressed = source->compressedWriteDataWithLevel(level);
                 EXPECT_NE(compressed, nullptr) << n << " bytes at level " << level;
             }
         }
         return std::vector<std::string>{};
     }},
    {"TBCompress and TBDecompress of nothing and of damage",
     [] {
         auto empty = TBCompress(TBData::dataWithBytes(nullptr, 0));
         EXPECT_NE(empty, nullptr);
         EXPECT_EQ(empty->length(), 0u);
         // A null input also gives an empty result.
         EXPECT_EQ(TBCompress(nullptr)->length(), 0u);
         EXPECT_EQ(TBCompressionCapacity(0), 0u);
         // Decompressing empty or null input gives null.
         EXPECT_EQ(TBDecompress(empty), nullptr);
         EXPECT_EQ(TBDecompress(nullptr), nullptr);
         const uint8_t damaged[] = {0x05, 'a', 'b'};  // a literal run of 6 with 2 bytes
         EXPECT_EQ(TBDecompress(TBData::dataWithBytes(damaged, sizeof damaged)), nullptr);
         return std::vector<std::string>{};
     }},
};

TEST(TBPayloadTest, EdgeCases) {
    for (const auto& edgeCase : kPayloadEdgeCases) {
        SCOPED_TRACE(edgeCase.name);
        // A fresh capture per case keeps lines from leaking between cases.
        LogCapture log;
        // run is called before the lines are read, so all of its logging is captured.
        std::vector<std::string> expected = edgeCase.run();
        EXPECT_EQ(log.lines(), expected);
    }
}

TEST(TBPayloadTest, PropertyListsOfEveryKindRoundTrip) {
    using Value = pf::Value;
    // Covers each value kind, both ends of the 64-bit integer range, the unsigned maximum, dates,
    // and a nested dictionary.
    const Value kinds[] = {
        Value::dictionary(),
        Value::array(),
        Value(""),
        Value("plain"),
        Value("Grüße, ペン ✍"),
        Value(0),
        Value(-1),
        Value(static_cast<long long>(INT64_MIN)),
        Value(static_cast<long long>(INT64_MAX)),
        Value(static_cast<unsigned long long>(UINT64_MAX)),
        Value(0.5),
        Value(-1.0e300),
        Value(true),
        Value(false),
        Value(Value::Data{}),
        Value(Value::Data{0, 1, 0xFF}),
        Value::date(0),
        Value::date(700000000.25),
        Value(Value::Dictionary{
            {"version", 2},
            {"name", "desk"},
            {"screens", Value::Array{Value::Dictionary{{"w", 2560}, {"scale", 2.0}}, Value::Array{}}},
            {"secret", Value(Value::Data(300, 0x42))},
            {"paired", true},
            {"when", Value::date(1234.5)},
        }),
    };
    LogCapture log;
    for (const auto& plist : kinds) {
        SCOPED_TRACE(plist.description());
        auto payload = TBWriteData::writeDataWithPropertyList(plist);
        ASSERT_NE(payload, nullptr);
        Value back = TBReadData::readDataWithWriteData(payload)->propertyList();
        // The kind is compared on its own as well as through equality.
        EXPECT_EQ(back.kind(), plist.kind());
        EXPECT_EQ(back, plist);
    }
    // No round trip may log.
    EXPECT_EQ(log.lines(), std::vector<std::string>{});
}

TEST(TBPayloadTest, JSON) {
    using Value = pf::Value;
    // nested(depth) wraps an empty array depth - 1 times: nested(3) is [[[]]].
    auto nested = [](int depth) {
        Value value = Value::array();
        for (int i = 1; i < depth; i++) {
            value = Value(Value::Array{value});
        }
        return value;
    };
    LogCapture log;

    Value document(Value::Dictionary{
        {"a", Value::Array{1, 2.5, true, Value()}},
        {"b", "x\"y\\z\n\t\x01/é😀"},
        {"c", Value::Dictionary{}},
        {"n", Value::Array{static_cast<long long>(INT64_MIN), static_cast<unsigned long long>(UINT64_MAX), 2.0,
                           -0.001, 1e300}},
    });
    auto written = TBWriteData::writeDataWithJSON(document);
    ASSERT_NE(written, nullptr);
    EXPECT_EQ(std::string(written->bytes(), written->bytes() + written->length()),
              "{\"a\":[1,2.5,true,null],\"b\":\"x\\\"y\\\\z\\n\\t\\u0001/é😀\",\"c\":{},"
              "\"n\":[-9223372036854775808,18446744073709551615,2.0,-0.001,1e+300]}");
    EXPECT_EQ(TBReadData::readDataWithWriteData(written)->json(), document);
    // 256 levels of nesting round trip; 257 are refused below, both on writing and on reading.
    EXPECT_EQ(TBReadData::readDataWithWriteData(TBWriteData::writeDataWithJSON(nested(256)))->json(), nested(256));

    struct Refused {
        Value value;
        const char* why;
    };
    const Refused refused[] = {
        {Value(Value::Array{Value(Value::Data{1})}), "data has no JSON form"},
        {Value(Value::Dictionary{{"d", Value::date(1)}}), "date has no JSON form"},
        {Value(Value::Array{std::nan("")}), "real number is not finite"},
        {Value(Value::Array{HUGE_VAL}), "real number is not finite"},
        {Value("text"), "top-level value is neither a dictionary nor an array"},
        {Value(), "top-level value is neither a dictionary nor an array"},
        {Value(Value::Array{"\xC3\x28"}), "string is not valid UTF-8"},
        {Value(Value::Dictionary{{"\xED\xA0\x80", 1}}), "string is not valid UTF-8"},
        {Value(Value::Array{"\xC0\x80"}), "string is not valid UTF-8"},
        {Value(Value::Array{"\xF4\x90\x80\x80"}), "string is not valid UTF-8"},
        {nested(257), "nested too deeply"},
    };
    // Each write refusal logs one line naming its reason.
    std::vector<std::string> expected;
    for (const auto& [value, why] : refused) {
        EXPECT_EQ(TBWriteData::writeDataWithJSON(value), nullptr) << why;
        expected.push_back(
            errorText("TBWriteData::writeDataWithJSON", std::string("dataWithJSONObject failed: ") + why));
    }

    struct Text {
        std::string text;
        Value value;  // null: refused
    };
    // Reading accepts surrounding whitespace and a leading byte-order mark, keeps the last of
    // duplicate keys, decodes surrogate pairs and reads integers past UINT64_MAX as reals; other
    // top-level values, trailing commas, leading zeros, lone surrogates, raw control characters,
    // bad UTF-8 and trailing text read as null.
    const Text texts[] = {
        {" [ ] ", Value::array()},
        {"\xEF\xBB\xBF{}", Value::dictionary()},
        {"{\"k\":1,\"k\":2}", Value(Value::Dictionary{{"k", 2}})},
        {"[\"\\ud83d\\ude00\\u00e9\\/\"]", Value(Value::Array{"😀é/"})},
        {"[18446744073709551616,-0.0,1E2]", Value(Value::Array{18446744073709551616.0, -0.0, 100.0})},
        {"", Value()},
        {"1", Value()},
        {"\"s\"", Value()},
        {"null", Value()},
        {"{", Value()},
        {"[1,]", Value()},
        {"{\"a\":1,}", Value()},
        {"{1:2}", Value()},
        {"[01]", Value()},
        {"[1.]", Value()},
        {"[-]", Value()},
        {"[1e999]", Value()},
        {"[tru]", Value()},
        {"[\"\\ud800\"]", Value()},
        {"[\"\\udc00\"]", Value()},
        {"[\"\\x\"]", Value()},
        {"[\"\x80\"]", Value()},
        {"[\"\xC0\xAF\"]", Value()},
        {"[\"\xC1\xBF\"]", Value()},
        {"[\"\xED\xA0\x80\"]", Value()},
        {"[\"\xF4\x90\x80\x80\"]", Value()},
        {"[\"\xE2\x82\"]", Value()},
        {"[\"\\u0000\"]", Value(Value::Array{std::string(1, '\0')})},
        {"[\"a\nb\"]", Value()},
        {"[\"open", Value()},
        {"[1] x", Value()},
        {std::string(257, '[') + std::string(257, ']'), Value()},
    };
    for (const auto& [text, value] : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(TBReadData::readDataWithBytes(text.data(), text.size())->json(), value);
    }
    // Reading refusals log nothing, so only the write refusals are expected.
    EXPECT_EQ(log.lines(), expected);
}

}  // namespace
