/*
 * Tests the data buffers' edge cases by running each case while a LogCapture collects the console,
 * then checking the logged lines against what the case expects. In EdgeCases, each entry of
 * kDataEdgeCases makes its own EXPECT checks and returns its expected Line records in order, and
 * matches compares them one by one with the captured lines. The other tests check description
 * strings, a reusable reader whose memory was invalidated, and whether a pooled reader is reused.
 * Expected lines pin only the parts that matter: pieces that must appear and a required ending.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "CorvaKit/Data/TBData.h"
#include "CorvaKit/Data/TBReadData.h"
#include "CorvaKit/Data/TBWriteData.h"
#include "CorvaKit/Utils/TBLogManager.h"
#include "ConsoleCapture.h"

// The allocation-failure cases ask for blocks no machine has; the sanitizer must answer null as
// plain malloc does instead of stopping the program. The rest are the options of every program of
// ours (cmake/SanitizerDefaults.cpp), which this definition replaces.
extern "C" const char* __asan_default_options() {
    // The sanitizer reads this colon-separated option string at startup, so the whole set must be
    // spelled out here rather than added to.
    return "allocator_may_return_null=1:intercept_tls_get_addr=0";
}

namespace {

using data_test::LogCapture;

// One expected log line: it holds every piece of `contains` and ends with `endsWith`.
struct Line {
    // Every piece must occur somewhere in the line, in any order; an empty list puts no demand on
    // the line.
    std::vector<std::string> contains;
    // Required suffix of the line; an empty string matches any line.
    std::string endsWith;
};

// Pins only the function name and the trailing message, so the log line's prefix and level format
// may change without breaking a case.
Line expectedErrorLine(const std::string& function, const std::string& text) { return {{function}, text}; }

// Splits the assertion line around its line number, for example "Assertion failure: NO in
// TBWriteData::addPayload on line " and "TBWriteData.cpp:", ending ". Out of mem bounds", so edits
// that move source lines leave the expectations valid.
Line assertion(const std::string& condition, const std::string& function, const std::string& file,
               const std::string& message) {
    return {{"Assertion failure: " + condition + " in " + function + " on line ", file + ":"}, ". " + message};
}

// printf-style helper used to put %p addresses and 64-bit counts into expected strings; vsnprintf
// truncates anything past 511 characters and still ends the buffer with a terminator.
std::string format(const char* fmt, ...) {
    char text[512];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}

// Copies length() bytes from bytes(), so for write data the header bytes come first, as the first
// case shows.
std::vector<uint8_t> dataContents(const std::shared_ptr<TBData>& data) {
    return std::vector<uint8_t>(data->bytes(), data->bytes() + data->length());
}

const std::string kAddPayload = "TBWriteData::addPayload";
const std::string kWriteFile = "TBWriteData.cpp";

// A named case; the name goes into SCOPED_TRACE so a failure reports which case it came from.
struct DataEdgeCase {
    const char* name;
    // Runs the case with its own value checks and answers the lines it must log, in order.
    std::function<std::vector<Line>()> run;
};

// The cases run in table order, each under a fresh capture, so the lines one case logs never count
// toward another.
const DataEdgeCase kDataEdgeCases[] = {
    {"header in front of 10 payload bytes",
     [] {
         uint8_t payload[10] = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
         auto data = TBWriteData::writeDataWithBytes(payload, sizeof payload);
         EXPECT_EQ(data->length(), 10u);
         EXPECT_EQ(data->headerLength(), 0u);
         // The 32-bit header goes in front low byte first, 0x04030201 giving 1,2,3,4, and adds 4
         // to both length and header length.
         EXPECT_TRUE(data->addHeader32(0x04030201));
         EXPECT_EQ(data->length(), 14u);
         EXPECT_EQ(data->headerLength(), 4u);
         EXPECT_EQ(dataContents(data), (std::vector<uint8_t>{1, 2, 3, 4, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}));
         // Each header goes in front of the earlier ones: 0x0605 puts 5,6 before 1,2,3,4, then 7
         // goes first, so the first four bytes are 7,5,6,1.
         EXPECT_TRUE(data->addHeader16(0x0605));
         EXPECT_TRUE(data->addHeader8(7));
         EXPECT_EQ(std::vector<uint8_t>(data->bytes(), data->bytes() + 4), (std::vector<uint8_t>{7, 5, 6, 1}));
         return std::vector<Line>{};
     }},
    {"header room is 32 bytes",
     [] {
         uint8_t header[33];
         memset(header, 0xAB, sizeof header);
         auto data = TBWriteData::writeDataWithLength(4);
         memset(data->bytes(), 0, 4);
         // 33 bytes exceed the 32 bytes of header room, so nothing is written; exactly 32 fits,
         // and after that even one more byte is refused.
         EXPECT_FALSE(data->addHeader(header, 33));
         EXPECT_EQ(data->length(), 4u);
         EXPECT_EQ(data->headerLength(), 0u);
         EXPECT_TRUE(data->addHeader(header, 32));
         EXPECT_EQ(data->headerLength(), 32u);
         EXPECT_EQ(data->length(), 36u);
         EXPECT_FALSE(data->addHeader8(1));
         EXPECT_EQ(data->length(), 36u);
         // The refused addHeader8 left the first byte as 0xAB from the 32-byte header.
         EXPECT_EQ(data->bytes()[0], 0xAB);
         return std::vector<Line>{
             expectedErrorLine("TBWriteData::addHeader", "Cannot addHeader of len:33 out space, current header size:0"),
             expectedErrorLine("TBWriteData::addHeader", "Cannot addHeader of len:1 out space, current header size:32"),
         };
     }},
    {"growable write data fills up to its capacity",
     [] {
         // Capacity 8 holds exactly two 32-bit payloads; the third and even a single byte past it
         // are refused, each logging the same assertion.
         auto data = TBWriteData::writeDataWithPayloadCapacity(8);
         EXPECT_EQ(data->length(), 0u);
         EXPECT_TRUE(data->addPayload32(0x44332211));
         EXPECT_TRUE(data->addPayload32(0x88776655));
         EXPECT_EQ(data->length(), 8u);
         EXPECT_FALSE(data->addPayload32(0xDEADBEEF));
         EXPECT_FALSE(data->addPayload8(1));
         EXPECT_EQ(dataContents(data), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}));
         // Headers still go in front of appended payload and count in the length.
         EXPECT_TRUE(data->addHeader16(0xBBAA));
         EXPECT_EQ(data->length(), 10u);
         // The header went in front, low byte first, so 0xBBAA starts with 0xAA and the length
         // grows from 8 to 10.
         EXPECT_EQ(data->bytes()[0], 0xAA);
         return std::vector<Line>{
             assertion("NO", kAddPayload, kWriteFile, "Out of mem bounds"),
             assertion("NO", kAddPayload, kWriteFile, "Out of mem bounds"),
         };
     }},
    {"payload refused on fixed data and for no bytes",
     [] {
         auto fixed = TBWriteData::writeDataWithLength(4);
         // Data made with a fixed length refuses payload and logs the "static" assertion; only the
         // payload-capacity factory accepts appends.
         EXPECT_FALSE(fixed->addPayload8(1));
         EXPECT_EQ(fixed->length(), 4u);
         auto growable = TBWriteData::writeDataWithPayloadCapacity(4);
         uint8_t byte = 1;
         // A zero-length payload is refused even with room left and logs "length is 0".
         EXPECT_FALSE(growable->addPayload(&byte, 0));
         EXPECT_EQ(growable->length(), 0u);
         EXPECT_TRUE(growable->addPayload16(0x0201));
         EXPECT_TRUE(growable->addPayload8(3));
         EXPECT_EQ(dataContents(growable), (std::vector<uint8_t>{1, 2, 3}));
         return std::vector<Line>{
             assertion("NO", kAddPayload, kWriteFile, "WriteData is static. You need to use -initWithPayloadCapacity:"),
             assertion("NO", kAddPayload, kWriteFile, "length is 0"),
         };
     }},
    {"empty write data is made after an assertion",
     [] {
         // A zero length asserts but still yields an object that accepts headers;
         // writeDataWithData(nullptr) goes through the same path, hence two identical lines.
         auto data = TBWriteData::writeDataWithLength(0);
         EXPECT_NE(data, nullptr);
         EXPECT_EQ(data->length(), 0u);
         EXPECT_TRUE(data->addHeader8(9));
         EXPECT_EQ(dataContents(data), (std::vector<uint8_t>{9}));
         auto fromNothing = TBWriteData::writeDataWithData(nullptr);
         EXPECT_NE(fromNothing, nullptr);
         EXPECT_EQ(fromNothing->length(), 0u);
         Line empty = assertion("len > 0", "TBWriteData::initWithLength_", kWriteFile,
                                "You tried to initialize an empty TBData!");
         return std::vector<Line>{empty, empty};
     }},
    {"consumed data takes no header",
     [] {
         uint8_t payload[3] = {1, 2, 3};
         auto data = TBWriteData::writeDataWithBytes(payload, sizeof payload);
         EXPECT_FALSE(data->isConsumed());
         // Once marked consumed, the data refuses headers, and its description shrinks to the
         // short consumed form.
         data->markAsConsumed();
         EXPECT_TRUE(data->isConsumed());
         EXPECT_FALSE(data->addHeader8(1));
         EXPECT_EQ(data->headerLength(), 0u);
         EXPECT_EQ(dataContents(data), (std::vector<uint8_t>{1, 2, 3}));
         EXPECT_EQ(data->description(), format("<TBWriteData:%p consumed>", static_cast<void*>(data.get())));
         return std::vector<Line>{
             expectedErrorLine(
                 "TBWriteData::addHeader",
                 "Cannot add header to consumed data. Are you trying to send the same TBWriteData again?"),
         };
     }},
    {"short reads answer the fallback and leave the bytes",
     [] {
         uint8_t bytes[3] = {0x01, 0x02, 0x03};
         auto reader = TBReadData::readDataWithBytes(bytes, sizeof bytes);
         // With 3 bytes left, a 4-byte read answers all ones and consumes nothing; the 2- and
         // 1-byte reads then take the bytes exactly, and every later read answers its fallback, -1
         // for float and double.
         EXPECT_EQ(reader->consume32(), 0xFFFFFFFFu);
         EXPECT_EQ(reader->length(), 3u);
         EXPECT_EQ(reader->consume16(), 0x0201u);
         EXPECT_EQ(reader->consume8(), 0x03u);
         EXPECT_EQ(reader->consume8(), 0xFFu);
         EXPECT_EQ(reader->consume16(), 0xFFFFu);
         EXPECT_EQ(reader->consume64(), UINT64_MAX);
         EXPECT_EQ(reader->consumeFloat(), -1.0f);
         EXPECT_EQ(reader->consumeDouble(), -1.0);
         EXPECT_EQ(reader->length(), 0u);
         return std::vector<Line>{
             expectedErrorLine("TBReadData::consume32", "Failed to consume uint32_t"),
             expectedErrorLine("TBReadData::consume8", "Failed to consume uint8_t"),
             expectedErrorLine("TBReadData::consume16", "Failed to consume uint16_t"),
             expectedErrorLine("TBReadData::consume64", "Failed to consume uint64_t"),
             expectedErrorLine("TBReadData::consumeFloat", "Failed to consume float"),
             expectedErrorLine("TBReadData::consumeDouble", "Failed to consume double"),
         };
     }},
    {"values are read little-endian",
     [] {
         auto writer = TBWriteData::writeDataWithPayloadCapacity(64);
         float f = 1.5f;
         double d = -2.25;
         uint8_t fBytes[4], dBytes[8];
         memcpy(fBytes, &f, 4);  // this machine is little-endian, as every supported one
         memcpy(dBytes, &d, 8);
         EXPECT_TRUE(writer->addPayload8(0xA1));
         EXPECT_TRUE(writer->addPayload16(0xB2B1));
         EXPECT_TRUE(writer->addPayload32(0xC4C3C2C1));
         // Written as raw bytes, so reading 0xD8D7D6D5D4D3D2D1 back shows consume64 assembles
         // little-endian.
         uint8_t u64[8] = {0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8};
         EXPECT_TRUE(writer->addPayload(u64, 8));
         EXPECT_TRUE(writer->addPayload(fBytes, 4));
         EXPECT_TRUE(writer->addPayload(dBytes, 8));
         // Reads the writer's whole contents from the start, headers included; there are none
         // here.
         auto reader = TBReadData::readDataWithWriteData(writer);
         EXPECT_EQ(reader->consume8(), 0xA1u);
         EXPECT_EQ(reader->consume16(), 0xB2B1u);
         EXPECT_EQ(reader->consume32(), 0xC4C3C2C1u);
         EXPECT_EQ(reader->consume64(), 0xD8D7D6D5D4D3D2D1ull);
         EXPECT_EQ(reader->consumeFloat(), 1.5f);
         EXPECT_EQ(reader->consumeDouble(), -2.25);
         EXPECT_EQ(reader->length(), 0u);
         return std::vector<Line>{};
     }},
    {"consumeBytes up to the end and no further",
     [] {
         uint8_t bytes[5] = {1, 2, 3, 4, 5};
         auto reader = TBReadData::readDataWithBytes(bytes, sizeof bytes);
         // consumeBytes answers a pointer into the reader's own memory, not a copy: first at
         // memory(), the next at memory()+2.
         uint8_t* first = reader->consumeBytes(2);
         EXPECT_EQ(first, reader->memory());
         uint8_t* rest = reader->consumeBytes(3);
         EXPECT_EQ(rest, reader->memory() + 2);
         EXPECT_EQ(reader->length(), 0u);
         // One byte past the end answers null, logs, and leaves the length at 0.
         EXPECT_EQ(reader->consumeBytes(1), nullptr);
         EXPECT_EQ(reader->length(), 0u);
         return std::vector<Line>{
             expectedErrorLine("TBReadData::consumeBytes", "consuming data out of memory boundaries"),
         };
     }},
    {"copyBytes copies and consumes only as asked",
     [] {
         uint8_t bytes[4] = {1, 2, 3, 4};
         auto reader = TBReadData::readDataWithBytes(bytes, sizeof bytes);
         uint8_t out[4] = {};
         // With false the bytes are copied but stay unread, so the length remains 4.
         EXPECT_EQ(reader->copyBytes(2, out, false), out);
         EXPECT_EQ(reader->length(), 4u);
         // A null destination with consume true just skips 3 bytes.
         EXPECT_EQ(reader->copyBytes(3, nullptr, true), nullptr);  // consumed, nothing copied
         EXPECT_EQ(reader->length(), 1u);
         memset(out, 0, sizeof out);
         // Only 1 byte is left, so asking for 2 is refused silently, and out stays untouched.
         EXPECT_EQ(reader->copyBytes(2, out, true), nullptr);  // refused: nothing logged or copied
         EXPECT_EQ(out[0], 0);
         EXPECT_EQ(reader->length(), 1u);
         EXPECT_EQ(reader->copyBytes(1, out, true), out);
         EXPECT_EQ(out[0], 4);
         return std::vector<Line>{};
     }},
    {"a length from the peer cannot wrap past the buffer",
     [] {
         uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
         auto reader = TBReadData::readDataWithBytes(bytes, sizeof bytes);
         // After 2 bytes 6 remain; a length near UINT64_MAX would wrap the read offset past zero,
         // so each call below must be refused and leave the position alone.
         EXPECT_EQ(reader->consumeBytes(2), reader->memory());
         EXPECT_EQ(reader->consumeBytes(UINT64_MAX), nullptr);
         EXPECT_EQ(reader->consumeBytes(UINT64_MAX - 1), nullptr);
         uint8_t out[8];
         EXPECT_EQ(reader->copyBytes(UINT64_MAX, out, true), nullptr);
         EXPECT_EQ(reader->copyBytes(UINT64_MAX - 1, out, false), nullptr);
         EXPECT_EQ(reader->length(), 6u);
         // The next byte is still the third one, proving none of the huge requests moved the
         // reader.
         EXPECT_EQ(reader->consume8(), 3u);

         auto writer = TBWriteData::writeDataWithPayloadCapacity(4);
         // The header refusal logs the requested length in decimal; the two addPayload refusals
         // log the out-of-bounds assertion, and the addPayload8 between them shows the writer
         // stays usable.
         EXPECT_FALSE(writer->addHeader(bytes, UINT64_MAX));
         EXPECT_FALSE(writer->addPayload(bytes, UINT64_MAX));
         EXPECT_TRUE(writer->addPayload8(1));
         EXPECT_FALSE(writer->addPayload(bytes, UINT64_MAX - 1));
         EXPECT_EQ(writer->length(), 1u);
         EXPECT_EQ(writer->headerLength(), 0u);
         return std::vector<Line>{
             expectedErrorLine("TBReadData::consumeBytes", "consuming data out of memory boundaries"),
             expectedErrorLine("TBReadData::consumeBytes", "consuming data out of memory boundaries"),
             expectedErrorLine("TBWriteData::addHeader",
                               "Cannot addHeader of len:18446744073709551615 out space, current header size:0"),
             assertion("NO", kAddPayload, kWriteFile, "Out of mem bounds"),
             assertion("NO", kAddPayload, kWriteFile, "Out of mem bounds"),
         };
     }},
    {"memory that cannot be had gives no buffer",
     [] {
         uint8_t bytes[1] = {1};
         EXPECT_EQ(TBWriteData::writeDataWithLength(UINT64_MAX), nullptr);  // length + header room wraps
         // UINT64_MAX - 31 plus the 32 bytes of header room also wraps; the log reports the
         // requested length, 18446744073709551584.
         EXPECT_EQ(TBWriteData::writeDataWithLength(UINT64_MAX - 31), nullptr);
         // The payload-capacity path asks TBData for capacity plus 32 header bytes, which the
         // expected line (1<<60)+32 reflects.
         EXPECT_EQ(TBWriteData::writeDataWithPayloadCapacity(1ull << 60), nullptr);
         // Refused before the source is read.
         EXPECT_EQ(TBReadData::readDataWithBytes(bytes, 1ull << 60), nullptr);
         EXPECT_EQ(TBData::dataWithBytes(bytes, 1ull << 60), nullptr);
         return std::vector<Line>{
             expectedErrorLine("TBWriteData::initWithLength_", "Cannot allocate 18446744073709551615 bytes"),
             expectedErrorLine("TBWriteData::initWithLength_", "Cannot allocate 18446744073709551584 bytes"),
             expectedErrorLine("TBData::initWithLength_", format("Cannot allocate %llu bytes", (1ull << 60) + 32)),
             expectedErrorLine("TBData::initWithLength_", format("Cannot allocate %llu bytes", 1ull << 60)),
             expectedErrorLine("TBData::initWithLength_", format("Cannot allocate %llu bytes", 1ull << 60)),
         };
     }},
    {"reusable reader before its first block",
     [] {
         // Before any reuseWithBytes the memory is invalid: bytes() answers null and length() 0,
         // each logging an assertion and then an error line; the bytes() line embeds the
         // description.
         auto reader = TBReadData::reusableReadData();
         EXPECT_TRUE(reader->isReusable());
         EXPECT_TRUE(reader->isMemoryInvalid());
         std::string description = format("<TBReadData:%p invalid memory pk#:0 ch:0 type:0 reusable>",
                                          static_cast<void*>(reader.get()));
         EXPECT_EQ(reader->description(), description);
         EXPECT_EQ(reader->bytes(), nullptr);
         EXPECT_EQ(reader->length(), 0u);
         return std::vector<Line>{
             assertion("!_memoryInvalid", "TBData::bytes", "TBData.cpp", "invalid memory"),
             expectedErrorLine("TBData::bytes", "Invalid memory for " + description),
             assertion("!_memoryInvalid", "TBData::length", "TBData.cpp", "invalid memory"),
             expectedErrorLine("TBData::length", "Invalid memory, will return 0"),
         };
     }},
    {"reusable reader takes one block after another",
     [] {
         auto reader = TBReadData::reusableReadData();
         // Packet and message records set before reuse survive every reuseWithBytes; only the
         // memory pointer and length change.
         reader->packetInfo().sequenceNumber = 9;
         reader->messageInfo().channel = 6;
         uint8_t first[2] = {1, 2};
         uint8_t second[4] = {3, 4, 5, 6};
         reader->reuseWithBytes(first, sizeof first);
         EXPECT_FALSE(reader->isMemoryInvalid());
         EXPECT_EQ(reader->consume16(), 0x0201u);
         reader->reuseWithBytes(second, sizeof second);
         // The reader points at the caller's array directly, so that array must outlive the reads.
         EXPECT_EQ(reader->bytes(), second);
         EXPECT_EQ(reader->length(), 4u);
         EXPECT_EQ(reader->consume32(), 0x06050403u);
         // The records stay as they were.
         EXPECT_EQ(reader->packetInfo().sequenceNumber, 9u);
         EXPECT_EQ(reader->messageInfo().channel, 6);
         // A receiver invalidates what it handed out; a kept reader then reads nothing.
         reader->setMemoryInvalid(true);
         EXPECT_EQ(reader->length(), 0u);
         return std::vector<Line>{
             assertion("!_memoryInvalid", "TBData::length", "TBData.cpp", "invalid memory"),
             expectedErrorLine("TBData::length", "Invalid memory, will return 0"),
         };
     }},
    {"a plain reader is repointed after an assertion",
     [] {
         uint8_t own[2] = {1, 2};
         uint8_t other[3] = {7, 8, 9};
         auto reader = TBReadData::readDataWithBytes(own, sizeof own);
         // Repointing a non-reusable reader asserts but still takes effect.
         reader->reuseWithBytes(other, sizeof other);
         EXPECT_EQ(reader->bytes(), other);
         EXPECT_EQ(reader->consume8(), 7u);
         return std::vector<Line>{
             assertion("_reusable", "TBReadData::reuseWithBytes", "TBReadData.cpp", "TBReadData is not reusable"),
         };
     }},
    {"readData keeps the write data alive",
     [] {
         uint8_t payload[4] = {1, 2, 3, 4};
         auto writer = TBWriteData::writeDataWithBytes(payload, sizeof payload);
         EXPECT_TRUE(writer->addHeader8(0));
         // The weak pointer shows when the writer is destroyed: it stays alive through the
         // reader's storageDataObject until the reader is released.
         std::weak_ptr<TBWriteData> weakWriter = writer;
         auto reader = writer->readData();
         EXPECT_EQ(reader->bytes(), writer->bytes());  // no copy
         EXPECT_EQ(reader->storageDataObject(), writer);
         writer.reset();
         EXPECT_FALSE(weakWriter.expired());
         EXPECT_EQ(dataContents(reader), (std::vector<uint8_t>{0, 1, 2, 3, 4}));
         reader.reset();
         EXPECT_TRUE(weakWriter.expired());
         return std::vector<Line>{};
     }},
    {"copies between readers and writers",
     [] {
         uint8_t payload[4] = {1, 2, 3, 4};
         auto writer = TBWriteData::writeDataWithBytes(payload, sizeof payload);
         EXPECT_TRUE(writer->addHeader8(0));
         // Unlike readData, this makes a copy with different bytes, header byte included.
         auto reader = TBReadData::readDataWithWriteData(writer);  // headers included
         EXPECT_NE(reader->bytes(), writer->bytes());
         EXPECT_EQ(dataContents(reader), (std::vector<uint8_t>{0, 1, 2, 3, 4}));
         // Consumes the header byte 0 and the first payload byte 1, so 2,3,4 remain.
         reader->consume16();
         reader->packetInfo().sequenceNumber = 12;
         reader->messageInfo().channel = 5;
         reader->messageInfo().type = 2;

         // copy takes only the unread bytes plus the packet and message records.
         auto copy = reader->copy();
         EXPECT_NE(copy->bytes(), reader->bytes());
         EXPECT_EQ(dataContents(copy), (std::vector<uint8_t>{2, 3, 4}));
         EXPECT_EQ(copy->packetInfo().sequenceNumber, 12u);
         EXPECT_EQ(copy->messageInfo().channel, 5);
         EXPECT_EQ(copy->messageInfo().type, 2);

         auto data = reader->data();
         EXPECT_NE(data->bytes(), reader->bytes());
         EXPECT_EQ(dataContents(data), (std::vector<uint8_t>{2, 3, 4}));
         // dataNoCopy shares the reader's current position, so it depends on the reader's memory
         // staying valid.
         auto view = reader->dataNoCopy();
         EXPECT_EQ(view->bytes(), reader->bytes());
         EXPECT_EQ(view->length(), 3u);

         // The unread bytes become plain payload; the consumed header is not restored as a header.
         auto back = TBWriteData::writeDataWithReadData(reader);
         EXPECT_EQ(dataContents(back), (std::vector<uint8_t>{2, 3, 4}));
         EXPECT_EQ(back->headerLength(), 0u);
         auto fromData = TBWriteData::writeDataWithData(data);
         EXPECT_EQ(dataContents(fromData), (std::vector<uint8_t>{2, 3, 4}));
         return std::vector<Line>{};
     }},
};

// Example: "E TBReadData::consume8: Failed to consume uint8_t" matches {{"TBReadData::consume8"},
// "Failed to consume uint8_t"}; if any piece is missing it fails before the suffix is checked.
bool matches(const std::string& line, const Line& expected) {
    for (const auto& piece : expected.contains) {
        if (line.find(piece) == std::string::npos) {
            return false;
        }
    }
    // The size check comes first, because a suffix longer than the line would make the unsigned
    // start offset wrap.
    return line.size() >= expected.endsWith.size() &&
           line.compare(line.size() - expected.endsWith.size(), std::string::npos, expected.endsWith) == 0;
}

// The capture lives for the whole iteration, so its lines cover only this case's run; the ASSERT
// on the count ends the whole test, so later cases are skipped after a count mismatch.
TEST(TBDataTest, EdgeCases) {
    for (const auto& edgeCase : kDataEdgeCases) {
        SCOPED_TRACE(edgeCase.name);
        LogCapture log;
        std::vector<Line> expected = edgeCase.run();
        const auto& lines = log.lines();
        // Joins the captured lines so a failed count shows everything that was logged.
        std::string logged;
        for (const auto& line : lines) {
            logged += "\n  " + line;
        }
        ASSERT_EQ(lines.size(), expected.size()) << "logged:" << logged;
        for (size_t i = 0; i < lines.size(); i++) {
            EXPECT_TRUE(matches(lines[i], expected[i]))
                << "line " << i << ": " << lines[i] << "\nexpected to end with: " << expected[i].endsWith;
        }
    }
}

TEST(TBDataTest, DescriptionFormats) {
    uint8_t bytes[3] = {1, 2, 3};
    auto data = TBData::dataWithBytes(bytes, sizeof bytes);
    // TBData's format leaves a space before the closing bracket, and the test pins it.
    EXPECT_EQ(data->description(), format("<TBData:%p len:3 pk#:0 >", static_cast<void*>(data.get())));

    auto writer = TBWriteData::writeDataWithBytes(bytes, sizeof bytes);
    writer->addHeader16(1);
    writer->packetInfo().sequenceNumber = 4000000000u;
    // len:5 counts the 2-byte header, and pk# prints the full unsigned value 4000000000.
    EXPECT_EQ(writer->description(),
              format("<TBWriteData:%p len:5 pk#:4000000000 ch:0 t:0 ID:0>", static_cast<void*>(writer.get())));
    writer->markAsConsumed();
    EXPECT_EQ(writer->description(), format("<TBWriteData:%p consumed>", static_cast<void*>(writer.get())));

    auto reader = TBReadData::readDataWithBytes(bytes, sizeof bytes);
    reader->packetInfo().sequenceNumber = 7;
    reader->messageInfo().channel = 5;
    reader->messageInfo().type = 2;
    reader->consume8();
    // len:2 is the unread length after consume8, not the 3 bytes given.
    EXPECT_EQ(reader->description(), format("<TBReadData:%p len:2 pk#:7 ch:5 type:2>", static_cast<void*>(reader.get())));

    auto reusable = TBReadData::reusableReadData();
    reusable->reuseWithBytes(bytes, sizeof bytes);
    EXPECT_EQ(reusable->description(),
              format("<TBReadData:%p len:3 pk#:0 ch:0 type:0 reusable>", static_cast<void*>(reusable.get())));
    reusable->setMemoryInvalid(true);
    EXPECT_EQ(reusable->description(),
              format("<TBReadData:%p invalid memory pk#:0 ch:0 type:0 reusable>", static_cast<void*>(reusable.get())));
}


// Each call runs on a fresh reusable reader, invalidated after one byte is consumed, and must log
// the invalid-memory assertion first.
TEST(TBDataTest, AnInvalidatedReaderReadsNothing) {
    // A message a receiver handed out and invalidated when its session ended: the bytes under it
    // are still there (the receiver's memory, soon reused), but no consume or copy call reads them.
    struct Call {
        const char* name;
        std::function<bool(TBReadData&)> readsNothing;
        std::string line;  // logged with the invalid-memory assertion and error lines
    };
    // Shared by every call through reference captures and never reset, so each out[0]==0 check
    // also shows no earlier call wrote to it.
    uint8_t out[8] = {};
    const std::string invalidLength = "Invalid memory, will return 0";
    const Call calls[] = {
        {"consumeBytes", [](TBReadData& r) { return r.consumeBytes(2) == nullptr; },
         "consuming data out of memory boundaries"},
        {"consumeBytes of none", [](TBReadData& r) { return r.consumeBytes(0) == nullptr; },
         "consuming data out of memory boundaries"},
        {"copyBytes", [&](TBReadData& r) { return r.copyBytes(2, out, true) == nullptr && out[0] == 0; }, invalidLength},
        {"copyBytes without consuming",
         [&](TBReadData& r) { return r.copyBytes(1, out, false) == nullptr && out[0] == 0; }, invalidLength},
        {"consume8", [](TBReadData& r) { return r.consume8() == 0xFFu; }, "Failed to consume uint8_t"},
        {"consume16", [](TBReadData& r) { return r.consume16() == 0xFFFFu; }, "Failed to consume uint16_t"},
        {"consume32", [](TBReadData& r) { return r.consume32() == 0xFFFFFFFFu; }, "Failed to consume uint32_t"},
        {"consume64", [](TBReadData& r) { return r.consume64() == UINT64_MAX; }, "Failed to consume uint64_t"},
        {"consumeFloat", [](TBReadData& r) { return r.consumeFloat() == -1.0f; }, "Failed to consume float"},
        {"consumeDouble", [](TBReadData& r) { return r.consumeDouble() == -1.0; }, "Failed to consume double"},
        {"copy", [](TBReadData& r) { auto c = r.copy(); return c && c->length() == 0; }, invalidLength},
        {"data", [](TBReadData& r) { auto d = r.data(); return d && d->length() == 0; }, invalidLength},
        {"dataNoCopy",
         [](TBReadData& r) {
             auto d = r.dataNoCopy();
             return d && d->bytes() == nullptr && d->length() == 0;
         },
         invalidLength},
    };
    uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (const Call& call : calls) {
        SCOPED_TRACE(call.name);
        auto reader = TBReadData::reusableReadData();
        reader->reuseWithBytes(bytes, sizeof bytes);
        // Consuming one byte leaves 7, the count checked after revalidation to show the call
        // consumed nothing.
        EXPECT_EQ(reader->consume8(), 1u);
        reader->setMemoryInvalid(true);
        {
            // The capture wraps only the call, so the setup and revalidation steps are not
            // counted.
            LogCapture log;
            EXPECT_TRUE(call.readsNothing(*reader));
            // At least the assertion and one error line are expected; some calls may log more.
            ASSERT_GE(log.lines().size(), 2u);
            // Left open after "TBData::" since which accessor asserts first varies by call.
            const Line invalidMemory = {{"Assertion failure: !_memoryInvalid in TBData::", "TBData.cpp:"}, ". invalid memory"};
            EXPECT_TRUE(matches(log.lines().front(), invalidMemory)) << log.lines().front();
            const auto& lines = log.lines();
            // Empty pieces, so only the ending is checked, on any captured line.
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return matches(l, {{}, call.line}); }))
                << "no line ending with " << call.line;
        }
        // Nothing was consumed either.
        reader->setMemoryInvalid(false);
        EXPECT_EQ(reader->length(), 7u);
    }
}

// reusableReadDataFromPool takes the slot by reference: the test expects it to fill an empty slot,
// keep the same reader when nothing else refers to it, and otherwise place a new reader there and
// leave the old one invalidated for its holders.
TEST(TBDataTest, APooledReaderStillReferredToIsNotHandedOutAgain) {
    struct Holder {
        const char* what;
        std::function<std::shared_ptr<void>(const std::shared_ptr<TBReadData>&)> hold;
        bool reused;
    };
    const Holder holders[] = {
        {"nothing else", [](const std::shared_ptr<TBReadData>&) { return std::shared_ptr<void>(); }, true},
        {"a handler that kept the message", [](const std::shared_ptr<TBReadData>& r) { return std::shared_ptr<void>(r); },
         false},
        {"a view made without copying",
         [](const std::shared_ptr<TBReadData>& r) { return std::shared_ptr<void>(r->dataNoCopy()); }, false},
        {"a child message", [](const std::shared_ptr<TBReadData>& r) { return std::shared_ptr<void>(r->childMessage()); },
         false},
    };
    uint8_t first[5] = {5, 2, 1, 0, 0xAA};  // a message of one byte on channel 5, type 2
    uint8_t second[2] = {0xBB, 0xCC};
    for (const Holder& holder : holders) {
        SCOPED_TRACE(holder.what);
        std::shared_ptr<TBReadData> slot;
        ASSERT_TRUE(TBReadData::reusableReadDataFromPool(slot));  // an empty slot gets a reader
        EXPECT_TRUE(slot->isReusable());
        slot->reuseWithBytes(first, sizeof first);
        const TBReadData* original = slot.get();
        // Keeps the extra reference alive across the second pool call; for "nothing else" it is
        // empty.
        std::shared_ptr<void> held = holder.hold(slot);

        // The call answers a reference to the slot itself, as the address check below shows.
        const auto& next = TBReadData::reusableReadDataFromPool(slot);
        EXPECT_EQ(&next, &slot);
        EXPECT_EQ(next.get() == original, holder.reused);
        ASSERT_TRUE(next);
        EXPECT_TRUE(next->isReusable());
        next->reuseWithBytes(second, sizeof second);
        // 0xBB,0xCC read as 0xCCBB, showing the new block was read from its start.
        EXPECT_EQ(next->consume16(), 0xCCBBu);
        if (!holder.reused) {
            // Left to its holder, and reading nothing from the memory the pool goes on with.
            EXPECT_TRUE(original->isMemoryInvalid());
        }
    }
}

}  // namespace
