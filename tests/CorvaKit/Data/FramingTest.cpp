// Message and packet framing: byte layouts written out by hand, and the reading of peer bytes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "CorvaKit/Data/TBDataConnectivity.h"
#include "CorvaKit/Data/TBReadData.h"
#include "CorvaKit/Data/TBWriteData.h"
#include "CorvaKit/Utils/TBLogManager.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Console lines written while it lives, without their line ends; no log file meanwhile.
class Lines {
public:
    // The shared manager is detached first so nothing goes to a log file; the previous manager and
    // sink are kept so the destructor can put both back.
    Lines() {
        previousManager_ = TBLogManager::setSharedManager(nullptr);
        previous_ = TBLogManager::setConsoleSink([this](std::string_view line) {
            // Every trailing newline is stripped, so expectations compare bare text; a line made
            // only of newlines is stored as an empty string.
            std::string text(line);
            while (!text.empty() && text.back() == '\n') text.pop_back();
            lines_.push_back(text);
        });
    }
    // Puts back the sink and the manager that were in place before, so later tests log as they did
    // before this object existed.
    ~Lines() {
        TBLogManager::setConsoleSink(previous_);
        TBLogManager::setSharedManager(previousManager_);
    }
    const std::vector<std::string>& all() const { return lines_; }

private:
    std::shared_ptr<TBLogManager> previousManager_;
    TBLogManager::ConsoleSink previous_;
    std::vector<std::string> lines_;
};

// Builds the console form of an error report: four asterisks, the reporting function, then the
// message, joined by single spaces.
std::string errorLine(const std::string& function, const std::string& text) {
    return "**** " + function + " " + text;
}

// After framing, bytes() points at the first header byte, so the copy holds headers and payload
// together.
Bytes framedContents(const std::shared_ptr<TBData>& data) {
    return Bytes(data->bytes(), data->bytes() + data->length());
}

Bytes payload(const std::shared_ptr<TBReadData>& message) {
    return Bytes(message->bytes(), message->bytes() + message->length());
}

// Takes a non-const reference because the vector's own storage is handed to the reader; each test
// keeps its vector in scope for as long as its readers.
std::shared_ptr<TBReadData> framedReaderOver(Bytes& bytes) {
    return TBReadData::readDataWithBytesNoCopy(bytes.data(), bytes.size(), false);
}

// Function names that open the expected error lines of the two framing calls.
const std::string kMake = "TBWriteData::makeMessageForChannel";
const std::string kPacket = "TBWriteData::makePacket";

// --- Sending side -------------------------------------------------------------------------------

struct FrameCase {
    const char* name;
    uint8_t channel;
    uint8_t type;
    Bytes payload;
    Bytes wire;  // written from the layout, not by the encoder
};

// The wire layout is channel byte, type byte, payload length as little-endian 16 bits, then the
// payload: 10 bytes give 0x0A, 0x00. Channel 13 is the highest accepted; 14 is refused further
// down.
const FrameCase kFrames[] = {
    {"10 bytes on channel 5, type 2", 5, 2, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
     {0x05, 0x02, 0x0A, 0x00, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    {"highest channel", 13, 0xFF, {0xAB}, {0x0D, 0xFF, 0x01, 0x00, 0xAB}},
    {"root channel", 0, 7, {0x11, 0x22}, {0x00, 0x07, 0x02, 0x00, 0x11, 0x22}},
};

TEST(Framing, MessageHeaderGoesInFrontOfThePayload) {
    for (const auto& c : kFrames) {
        SCOPED_TRACE(c.name);
        Lines lines;
        auto message = TBWriteData::writeDataWithBytes(c.payload.data(), c.payload.size());
        // Remembers where the payload sits before framing, so the check below can compare
        // addresses and prove nothing was moved.
        const uint8_t* payloadAt = message->bytes();
        ASSERT_TRUE(message->makeMessageForChannel(c.channel, c.type));
        EXPECT_EQ(framedContents(message), c.wire);
        // Framed in place: the payload did not move.
        EXPECT_EQ(message->bytes() + TBMessageHeaderLength, payloadAt);
        const TBMessageInfo& info = message->messageInfo();
        EXPECT_EQ(info.channel, c.channel);
        EXPECT_EQ(info.type, c.type);
        // With no extra headers in front, the declared length and the payload length are the same
        // number.
        EXPECT_EQ(info.payloadHeaderLength, c.payload.size());
        EXPECT_EQ(info.payloadLength, c.payload.size());
        EXPECT_EQ(info.payload, payloadAt);
        // A valid frame logs nothing.
        EXPECT_TRUE(lines.all().empty());
    }
}

// An empty payload still gets its four header bytes with length 0, but the zero length is first
// reported by an assertion line.
TEST(Framing, EmptyPayloadIsFramedAfterAnAssertionLine) {
    Lines lines;
    // Capacity 8 reserves payload room while leaving the length at 0, as the framed contents below
    // show.
    auto message = TBWriteData::writeDataWithPayloadCapacity(8);
    ASSERT_TRUE(message->makeMessageForChannel(3, 4));
    EXPECT_EQ(framedContents(message), (Bytes{0x03, 0x04, 0x00, 0x00}));
    ASSERT_EQ(lines.all().size(), 1u);
    // find is used because the assertion line carries more text around these parts.
    EXPECT_NE(lines.all()[0].find("Assertion failure: _messageInfo.payloadLength > 0 in " + kMake), std::string::npos);
    EXPECT_NE(lines.all()[0].find(". _messageInfo.payloadLength is 0"), std::string::npos);
}

TEST(Framing, RefusedFramesLeaveTheBufferAlone) {
    struct Case {
        const char* name;
        std::function<std::shared_ptr<TBWriteData>()> make;
        uint8_t channel;
        Bytes after;  // the buffer's bytes after the refusal
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"channel 14", [] { return TBWriteData::writeDataWithBytes("\x01", 1); }, 14, {0x01},
         {errorLine(kMake, "invalid channel, given 14")}},
        {"channel 255", [] { return TBWriteData::writeDataWithBytes("\x01", 1); }, 255, {0x01},
         {errorLine(kMake, "invalid channel, given 255")}},
        {"consumed",
         [] {
             // Consumed before framing is attempted, so the refusal below names the consumed
             // state.
             auto data = TBWriteData::writeDataWithBytes("\x01", 1);
             data->markAsConsumed();
             return data;
         },
         2, {0x01}, {errorLine(kMake, "writedata consumed already")}},
        // A length that does not fit the 16-bit field would be sent as its low 16 bits.
        {"65,536 payload bytes", [] { return TBWriteData::writeDataWithLength(65536); }, 2, {},
         {errorLine(kMake, "payload of length 65536 beyond max length 65535")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The buffer is made before the capture starts, so only lines from the refused call are
        // recorded.
        auto data = c.make();
        uint64_t length = data->length();
        Lines lines;
        EXPECT_FALSE(data->makeMessageForChannel(c.channel, 1));
        // A refusal must neither grow the buffer nor leave a partial header behind.
        EXPECT_EQ(data->length(), length);
        EXPECT_EQ(data->headerLength(), 0u);
        // The 65,536-byte buffer's contents are never written, so its after list is empty and the
        // byte comparison is skipped.
        if (!c.after.empty()) {
            EXPECT_EQ(Bytes(data->bytes(), data->bytes() + length), c.after);
        }
        EXPECT_EQ(lines.all(), c.lines);
    }
    // The largest length that fits is framed.
    auto largest = TBWriteData::writeDataWithLength(65535);
    // 65535 = 0xFFFF, the largest value the 16-bit field holds, written as FF FF after channel 2
    // and type 1.
    EXPECT_TRUE(largest->makeMessageForChannel(2, 1));
    EXPECT_EQ(Bytes(largest->bytes(), largest->bytes() + 4), (Bytes{0x02, 0x01, 0xFF, 0xFF}));
}

TEST(Framing, HeaderRoomRunningOutKeepsTheFieldsAlreadyAdded) {
    struct Case {
        uint64_t roomLeft;
        Bytes front;  // what stands in front of the payload afterwards
        std::string line;
    };
    // The header bytes already there count as contents: 31 or 30 bytes are framed.
    const Case cases[] = {
        {1, {}, "cannot add payloadLen"},
        {2, {0x1F, 0x00}, "cannot add type"},
        {3, {0x09, 0x1E, 0x00}, "cannot add channel"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto data = TBWriteData::writeDataWithBytes("\xEE", 1);
        // Fills the header room so only roomLeft bytes remain. Fields are added length first, then
        // type, then channel, so a run-out keeps what already fit: with 2 bytes left, the length
        // 0x1F, 0x00 fits and counts the filler plus the 0xEE byte, then the type finds no room.
        Bytes filler(TBWriteData::kHeaderCapacity - c.roomLeft, 0x55);
        ASSERT_TRUE(data->addHeader(filler.data(), filler.size()));
        Lines lines;
        // Channel 4, type 9: in these cases the type byte 0x09 is the only one of the two that
        // ever fits.
        EXPECT_FALSE(data->makeMessageForChannel(4, 9));
        Bytes got = framedContents(data);
        // Expected layout: the fields that fit, the filler, then the one payload byte.
        Bytes expected = c.front;
        expected.insert(expected.end(), filler.begin(), filler.end());
        expected.push_back(0xEE);
        EXPECT_EQ(got, expected);
        ASSERT_FALSE(lines.all().empty());
        // Earlier lines may appear; only the last must name the field that did not fit.
        EXPECT_EQ(lines.all().back(), errorLine(kMake, c.line));
    }
}

TEST(Framing, PacketTakesTheCountersNextNumberOnce) {
    Lines lines;
    auto message = TBWriteData::writeDataWithBytes("\x0A\x0B", 2);
    ASSERT_TRUE(message->makeMessageForChannel(6, 1));
    // The counter is incremented before use: 41 becomes 42, and 42 is both stored in the packet
    // info and written.
    std::atomic<uint32_t> counter{41};
    ASSERT_TRUE(message->makePacket(counter));
    // The sequence number goes in front of the message header as four little-endian bytes: 42 =
    // 0x2A, 0x00, 0x00, 0x00.
    EXPECT_EQ(framedContents(message), (Bytes{0x2A, 0x00, 0x00, 0x00, 0x06, 0x01, 0x02, 0x00, 0x0A, 0x0B}));
    EXPECT_EQ(message->packetInfo().sequenceNumber, 42u);
    EXPECT_EQ(counter.load(), 42u);
    EXPECT_TRUE(lines.all().empty());

    // A second call on the same buffer is refused without touching the counter or the length.
    EXPECT_FALSE(message->makePacket(counter));
    EXPECT_EQ(counter.load(), 42u);
    EXPECT_EQ(message->length(), 10u);
    EXPECT_EQ(lines.all(), (std::vector<std::string>{errorLine(kPacket, "packet already finalized")}));

    // A counter starting at 0 gives 1 to its first packet.
    std::atomic<uint32_t> fresh{0};
    auto first = TBWriteData::writeDataWithBytes("\x01", 1);
    // A packet can wrap an unframed buffer; only the four number bytes go in front of it.
    ASSERT_TRUE(first->makePacket(fresh));
    EXPECT_EQ(framedContents(first), (Bytes{0x01, 0x00, 0x00, 0x00, 0x01}));
}

TEST(Framing, RefusedPackets) {
    Lines lines;
    // A distinctive starting value makes any stray increment easy to spot.
    std::atomic<uint32_t> counter{0x01020304};
    auto consumed = TBWriteData::writeDataWithBytes("\x01", 1);
    consumed->markAsConsumed();
    EXPECT_FALSE(consumed->makePacket(counter));
    // A consumed buffer is refused before the counter is touched.
    EXPECT_EQ(counter.load(), 0x01020304u);

    // No room for the number: the number is used up and never sent.
    auto full = TBWriteData::writeDataWithBytes("\x01", 1);
    // Leaves 3 bytes of header room, one short of the 4-byte sequence number.
    Bytes filler(TBWriteData::kHeaderCapacity - 3, 0);
    ASSERT_TRUE(full->addHeader(filler.data(), filler.size()));
    EXPECT_FALSE(full->makePacket(counter));
    // The increment happened, 0x01020304 to 0x01020305, even though the number was never written.
    EXPECT_EQ(counter.load(), 0x01020305u);
    EXPECT_EQ(full->packetInfo().sequenceNumber, 0u);
    EXPECT_EQ(full->headerLength(), filler.size());
    // Other lines may sit between the two that are checked.
    ASSERT_GE(lines.all().size(), 2u);
    EXPECT_EQ(lines.all().front(), errorLine(kPacket, "writedata consumed already"));
    EXPECT_EQ(lines.all().back(), errorLine(kPacket, "cannot add seq number"));
}

TEST(Framing, ThreadsSharingACounterNeverShareANumber) {
    std::atomic<uint32_t> counter{0};
    constexpr int kThreads = 4, kPackets = 500;
    std::vector<std::vector<uint32_t>> numbers(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPackets; i++) {
                auto packet = TBWriteData::writeDataWithBytes("\x01", 1);
                // Only successful packets record a number, so the size check below also proves
                // that none failed.
                if (packet->makePacket(counter)) numbers[t].push_back(packet->packetInfo().sequenceNumber);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Numbers run from 1 to 2000 because the counter starts at 0 and is incremented before use;
    // index 0 is never set.
    std::vector<bool> seen(kThreads * kPackets + 1, false);
    for (const auto& list : numbers) {
        ASSERT_EQ(list.size(), static_cast<size_t>(kPackets));
        for (uint32_t n : list) {
            ASSERT_GE(n, 1u);
            ASSERT_LE(n, static_cast<uint32_t>(kThreads * kPackets));
            // A number seen twice would mean two packets shared it.
            EXPECT_FALSE(seen[n]) << n;
            seen[n] = true;
        }
    }
}

TEST(Framing, SegmentsAndMessagesOfMessages) {
    // Continuation of a cut message: channel 1, the index as type (1568 = 0x0620).
    auto segment = TBWriteData::writeDataWithLength(1568);
    memset(segment->bytes(), 0x5A, 1568);
    // Segment index 0 becomes the type byte after channel 1; length 1568 is written little-endian
    // as 0x20, 0x06.
    ASSERT_TRUE(segment->makeMessageSegment(0));
    EXPECT_EQ(Bytes(segment->bytes(), segment->bytes() + 5), (Bytes{0x01, 0x00, 0x20, 0x06, 0x5A}));
    auto last = TBWriteData::writeDataWithLength(140);
    memset(last->bytes(), 0, 140);
    // Index 1 with 140 bytes: 140 = 0x8C gives 0x8C, 0x00.
    ASSERT_TRUE(last->makeMessageSegment(1));
    EXPECT_EQ(Bytes(last->bytes(), last->bytes() + 4), (Bytes{0x01, 0x01, 0x8C, 0x00}));

    auto a = TBWriteData::writeDataWithBytes("\xA1\xA2", 2);
    auto b = TBWriteData::writeDataWithBytes("\xB1", 1);
    ASSERT_TRUE(a->makeMessageForChannel(0, 1));
    ASSERT_TRUE(b->makeMessageForChannel(0, 3));
    // The null entry is skipped; the pulse payload is the two framed children back to back, 6 + 5
    // = 11 bytes.
    auto pulse = TBWriteData::messageForChannel(0, 7, {a, nullptr, b});
    ASSERT_NE(pulse, nullptr);
    EXPECT_EQ(framedContents(pulse), (Bytes{0x00, 0x07, 0x0B, 0x00,              // the pulse, 11 bytes
                                            0x00, 0x01, 0x02, 0x00, 0xA1, 0xA2,  // child type 1
                                            0x00, 0x03, 0x01, 0x00, 0xB1}));     // child type 3

    auto gathered = TBWriteData::writeDataWithPayloadCapacity(11);
    // Each append writes channel, type and little-endian length, then the bytes: channel 9, type
    // 2, length 3 and three bytes make 7, and the empty message on channel 4, type 1 adds 4,
    // filling all 11.
    EXPECT_TRUE(gathered->appendMessageWithBytes("\x01\x02\x03", 3, 9, 2));
    EXPECT_TRUE(gathered->appendMessageWithBytes(nullptr, 0, 4, 1));
    EXPECT_EQ(framedContents(gathered), (Bytes{0x09, 0x02, 0x03, 0x00, 0x01, 0x02, 0x03, 0x04, 0x01, 0x00, 0x00}));
    // Capture starts here so the refusal below may log without disturbing other tests; its lines
    // are not checked.
    Lines lines;
    // All or nothing: a message that does not fit leaves no header behind.
    EXPECT_FALSE(gathered->appendMessageWithBytes("\x01", 1, 9, 2));
    EXPECT_EQ(gathered->length(), 11u);
}

TEST(Framing, WriteDataDescribesItsFraming) {
    auto message = TBWriteData::writeDataWithBytes("\x01", 1);
    message->setID(77);
    ASSERT_TRUE(message->makeMessageForChannel(5, 2));
    // A framed message's description ends with its channel, type and ID.
    EXPECT_NE(message->description().find(" ch:5 t:2 ID:77>"), std::string::npos) << message->description();
    auto segment = TBWriteData::writeDataWithBytes("\x01", 1);
    segment->setID(3000001);
    ASSERT_TRUE(segment->makeMessageSegment(4));
    // A segment shows its index where a message shows channel and type.
    EXPECT_NE(segment->description().find(" segment:4 ID:3000001>"), std::string::npos) << segment->description();
}

// --- Receiving side -----------------------------------------------------------------------------

TEST(Framing, MessageInfoOfAHeaderAndWhatFollowsIt) {
    struct Case {
        const char* name;
        Bytes bytes;
        bool parsed;
        uint16_t payloadLength;
        uint64_t nextOffset;  // 0: no next
        uint64_t nextLength;
    };
    // A payload cut short is reported at the size present (10 declared, 6 present gives 6); bytes
    // after the payload become next, at offset 4 + 10 = 14 with 3 bytes left.
    const Case cases[] = {
        {"3 bytes", {0x05, 0x02, 0x0A}, false, 0, 0, 0},
        {"10 declared, 6 present", {0x06, 0x02, 0x0A, 0x00, 1, 2, 3, 4, 5, 6}, true, 6, 0, 0},
        {"10 declared, 10 present", {0x06, 0x02, 0x0A, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, true, 10, 0, 0},
        {"10 declared, 13 follow",
         {0x06, 0x02, 0x0A, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0xC1, 0xC2, 0xC3}, true, 10, 14, 3},
        {"0 declared, a header follows", {0x02, 0x09, 0x00, 0x00, 0x03, 0x01, 0x00, 0x00}, true, 0, 4, 4},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        TBMessageInfo info;
        // Preset to 99 to show that parsing leaves the index untouched.
        info.index = 99;
        ASSERT_EQ(TBReadData::getMessageInfo(&info, c.bytes.data(), c.bytes.size()), c.parsed);
        if (!c.parsed) continue;
        EXPECT_EQ(info.channel, c.bytes[0]);
        EXPECT_EQ(info.type, c.bytes[1]);
        // The header's declared length is kept as written even when fewer bytes follow.
        EXPECT_EQ(info.payloadHeaderLength, c.bytes[2] | c.bytes[3] << 8);
        EXPECT_EQ(info.payloadLength, c.payloadLength);
        EXPECT_EQ(info.payload, c.bytes.data() + 4);
        EXPECT_EQ(info.next, c.nextOffset ? c.bytes.data() + c.nextOffset : nullptr);
        EXPECT_EQ(info.nextLength, c.nextLength);
        EXPECT_EQ(info.index, 99u);
    }
}

TEST(Framing, TrailingBytesTooShortForAHeaderEndTheMessages) {
    Bytes bytes{0x06, 0x02, 0x0A, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0xC1, 0xC2, 0xC3};
    auto reader = framedReaderOver(bytes);
    ASSERT_TRUE(reader->parseMessage());
    EXPECT_EQ(payload(reader), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    Lines lines;
    // The 3 bytes after the payload are fewer than a 4-byte header, so no next message is made and
    // two lines explain why.
    EXPECT_EQ(reader->nextMessage(), nullptr);
    EXPECT_EQ(lines.all(), (std::vector<std::string>{
                               errorLine("TBReadData::nextMessage", "We have some data next, but is not large enough for message"),
                               errorLine("TBReadData::nextMessage", "_messageInfo.nextLength:3 < TBMessageHeaderLength:4"),
                           }));
}

TEST(Framing, DatagramWithThreeMessages) {
    Bytes datagram{
        0x07, 0x00, 0x00, 0x00,              // packet 7
        0x02, 0x01, 0x03, 0x00, 0xAA, 0xBB, 0xCC,  // channel 2, type 1, 3 bytes
        0x05, 0x02, 0x00, 0x00,              // channel 5, type 2, empty
        0x09, 0x03, 0x02, 0x00, 0xDD, 0xEE,  // channel 9, type 3, 2 bytes
    };
    struct Expected {
        uint8_t channel, type;
        Bytes payload;
    };
    const Expected expected[] = {{2, 1, {0xAA, 0xBB, 0xCC}}, {5, 2, {}}, {9, 3, {0xDD, 0xEE}}};

    // A weak reference watches the first reader's lifetime from outside the block.
    std::weak_ptr<TBReadData> first;
    {
        auto message = framedReaderOver(datagram);
        first = message;
        // The 4-byte sequence number is read first; parseMessage then reads the first header after
        // it.
        ASSERT_TRUE(message->parsePacket());
        ASSERT_TRUE(message->parseMessage());
        std::vector<std::shared_ptr<TBReadData>> messages;
        // nextMessage returns null after the last message, which ends the loop.
        for (; message; message = message->nextMessage()) messages.push_back(message);
        ASSERT_EQ(messages.size(), 3u);
        for (size_t i = 0; i < 3; i++) {
            SCOPED_TRACE(i);
            // Messages are numbered from 0 in the order they appear.
            EXPECT_EQ(messages[i]->messageInfo().index, i);
            // Every message carries the packet's number 7.
            EXPECT_EQ(messages[i]->packetInfo().sequenceNumber, 7u);
            EXPECT_EQ(messages[i]->messageInfo().channel, expected[i].channel);
            EXPECT_EQ(messages[i]->messageInfo().type, expected[i].type);
            EXPECT_EQ(messages[i]->length(), expected[i].payload.size());
            // The empty message has no bytes to compare, so only its length is checked.
            if (!expected[i].payload.empty()) {
                EXPECT_EQ(payload(messages[i]), expected[i].payload);
            }
            EXPECT_FALSE(messages[i]->isSegmented());
        }
        // Later messages read the first one's memory and keep it alive.
        auto third = messages[2];
        messages.clear();
        message.reset();
        EXPECT_FALSE(first.expired());
        EXPECT_EQ(payload(third), (Bytes{0xDD, 0xEE}));
    }
    // Once the third message leaves scope, the first reader is released too.
    EXPECT_TRUE(first.expired());
}

TEST(Framing, CopyOfAMessageReadsOnlyItsOwnMemory) {
    Bytes datagram{0x07, 0x00, 0x00, 0x00, 0x02, 0x01, 0x03, 0x00, 0xAA, 0xBB, 0xCC, 0x09, 0x03, 0x01, 0x00, 0xDD};
    auto message = framedReaderOver(datagram);
    ASSERT_TRUE(message->parsePacket());
    ASSERT_TRUE(message->parseMessage());
    // The original has a following message on channel 9 that the copy must not see.
    ASSERT_NE(message->messageInfo().next, nullptr);
    auto copy = message->copy();
    EXPECT_EQ(copy->messageInfo().channel, 2);
    // The copy's payload starts at its own bytes and it has no next, so it cannot reach past what
    // was copied.
    EXPECT_EQ(copy->messageInfo().payload, copy->bytes());
    EXPECT_EQ(copy->messageInfo().next, nullptr);
    EXPECT_EQ(copy->nextMessage(), nullptr);
}

TEST(Framing, MessageOfMessages) {
    // 21 = 12 + 9: an 8-byte child and a 5-byte child, each with a 4-byte header.
    Bytes pulse{
        0x00, 0x07, 0x15, 0x00,                                     // channel 0, type 7, 21 bytes
        0x00, 0x01, 0x08, 0x00, 1, 2, 3, 4, 5, 6, 7, 8,             // child type 1, 8 bytes
        0x00, 0x03, 0x05, 0x00, 9, 10, 11, 12, 13,                  // child type 3, 5 bytes
    };
    auto message = framedReaderOver(pulse);
    ASSERT_TRUE(message->parseMessage());
    // Set directly on the parent so the child can be shown to inherit it.
    message->packetInfo().sequenceNumber = 12;
    // The parent's payload is read as a message of its own.
    auto child = message->childMessage();
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->messageInfo().type, 1);
    EXPECT_EQ(child->messageInfo().payloadLength, 8);
    EXPECT_EQ(payload(child), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(child->packetInfo().sequenceNumber, 12u);
    // The child keeps the parent as the holder of its memory.
    EXPECT_EQ(child->storageDataObject(), message);
    auto second = child->nextMessage();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->messageInfo().type, 3);
    EXPECT_EQ(second->messageInfo().payloadLength, 5);
    EXPECT_EQ(payload(second), (Bytes{9, 10, 11, 12, 13}));
    // The second child ends exactly where the parent ends, so nothing follows.
    EXPECT_EQ(second->nextMessage(), nullptr);

    // A parent that has read into its payload offers only what is left: the child cannot reach
    // past the parent's end.
    auto parent = framedReaderOver(pulse);
    ASSERT_TRUE(parent->parseMessage());
    // Consuming 12 bytes skips the first child's 4-byte header and 8 payload bytes, leaving only
    // the second child's 9 bytes.
    ASSERT_NE(parent->consumeBytes(12), nullptr);
    auto rest = parent->childMessage();
    ASSERT_NE(rest, nullptr);
    EXPECT_EQ(payload(rest), (Bytes{9, 10, 11, 12, 13}));
    EXPECT_EQ(rest->nextMessage(), nullptr);
}

TEST(Framing, SegmentClassification) {
    struct Case {
        const char* name;
        Bytes bytes;
        bool head, trailer;
    };
    // 0x0BB4 = 2996 bytes declared, but only 1428 follow, which makes it a segment head.
    Bytes cutHead{0x06, 0x04, 0xB4, 0x0B};  // channel 6 declaring 2996 bytes
    cutHead.resize(4 + 1428, 0x77);
    // Channel 1 marks a segment, type 0 is its index; 1568 bytes are declared but 100 are present.
    Bytes cutTrailer{0x01, 0x00, 0x20, 0x06};  // segment 0 declaring 1568 bytes
    cutTrailer.resize(4 + 100, 0x66);
    const Case cases[] = {
        {"head with 1428 of 2996 bytes", cutHead, true, false},
        {"cut trailer", cutTrailer, false, true},
        {"whole trailer", {0x01, 0x01, 0x02, 0x00, 1, 2}, false, true},
        {"whole message", {0x06, 0x04, 0x02, 0x00, 1, 2}, false, false},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        auto reader = framedReaderOver(c.bytes);
        ASSERT_TRUE(reader->parseMessage());
        EXPECT_EQ(reader->isSegmentHead(), c.head);
        EXPECT_EQ(reader->isSegmentTrailer(), c.trailer);
        EXPECT_EQ(reader->isSegmented(), c.head || c.trailer);
        // length() reports the bytes present, not the declared length.
        EXPECT_EQ(reader->length(), c.bytes.size() - 4);
    }
}

TEST(Framing, PacketsCompareAsUnsigned32BitNumbers) {
    Bytes five{0x05, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0xAA};
    // Little-endian 0xEE6B2800 is 4,000,000,000, above the signed 32-bit maximum, so only an
    // unsigned reading gets it right.
    Bytes big{0x00, 0x28, 0x6B, 0xEE, 0x02, 0x00, 0x01, 0x00, 0xBB};  // 4,000,000,000
    auto a = framedReaderOver(five);
    auto b = framedReaderOver(big);
    ASSERT_TRUE(a->parsePacket());
    ASSERT_TRUE(b->parsePacket());
    EXPECT_EQ(b->packetInfo().sequenceNumber, 4000000000u);
    // The difference of the unsigned values is taken in 64 bits: 5 - 4,000,000,000 =
    // -3,999,999,995.
    EXPECT_EQ(a->compareToPacket(*b), 5 - 4000000000LL);
    EXPECT_GT(b->compareToPacket(*a), 0);
    EXPECT_EQ(a->compareToPacket(*a), 0);
}

TEST(Framing, ShortInputIsRefused) {
    Lines lines;
    Bytes three{1, 2, 3};
    auto reader = framedReaderOver(three);
    // Three bytes cannot hold the 4-byte sequence number, so the reader is left as it was.
    EXPECT_FALSE(reader->parsePacket());
    EXPECT_EQ(reader->length(), 3u);
    EXPECT_EQ(reader->packetInfo().sequenceNumber, 0u);
    EXPECT_FALSE(reader->parseMessage());
    EXPECT_EQ(reader->length(), 3u);
    // Only the last line is checked.
    EXPECT_EQ(lines.all().back(), errorLine("TBReadData::parseMessage", "Failed to read message header"));

    // A child too short for a header is handed out unparsed, and nothing follows it.
    Bytes tiny{0x00, 0x07, 0x02, 0x00, 0x01, 0x02};
    auto parent = framedReaderOver(tiny);
    ASSERT_TRUE(parent->parseMessage());
    // The 2-byte child cannot hold a 4-byte header.
    auto child = parent->childMessage();
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->nextMessage(), nullptr);
}

TEST(Framing, WrappedPayloads) {
    uint8_t bytes[3] = {7, 8, 9};
    // Builds a message straight from a payload, with packet number 0x11223344, channel 8 and type
    // 4 given instead of parsed.
    auto message = TBReadData::messageWithBytesNoCopy(bytes, 3, false, 0x11223344, 8, 4);
    EXPECT_EQ(message->packetInfo().sequenceNumber, 0x11223344u);
    EXPECT_EQ(message->messageInfo().channel, 8);
    EXPECT_EQ(message->messageInfo().type, 4);
    EXPECT_EQ(message->messageInfo().payload, bytes);
    // Both lengths equal the 3-byte payload size.
    EXPECT_EQ(message->messageInfo().payloadHeaderLength, 3);
    EXPECT_EQ(message->messageInfo().payloadLength, 3);
    EXPECT_EQ(message->nextMessage(), nullptr);

    // A reusable reader repointed at a new payload forgets where the previous message went on.
    Bytes two{0x02, 0x01, 0x01, 0x00, 0xAA, 0x03, 0x01, 0x01, 0x00, 0xBB};
    auto reusable = TBReadData::reusableReadData();
    // Points the reader at two one-byte messages, so after parsing the first there is a next.
    reusable->reuseWithBytes(two.data(), two.size());
    ASSERT_TRUE(reusable->parseMessage());
    ASSERT_NE(reusable->messageInfo().next, nullptr);
    uint8_t other[2] = {5, 6};
    // Repointing with packet 9, channel 3, type 2 clears next, so nextMessage cannot return into
    // the earlier buffer.
    reusable->reuseWithBytes(other, 2, 9, 3, 2);
    EXPECT_EQ(reusable->packetInfo().sequenceNumber, 9u);
    EXPECT_EQ(reusable->messageInfo().channel, 3);
    EXPECT_EQ(reusable->messageInfo().type, 2);
    EXPECT_EQ(reusable->messageInfo().payloadLength, 2);
    EXPECT_EQ(reusable->messageInfo().next, nullptr);
    EXPECT_EQ(payload(reusable), (Bytes{5, 6}));
    EXPECT_EQ(reusable->nextMessage(), nullptr);
}

TEST(Framing, MessagesOfAnInvalidatedBufferAreNotFollowed) {
    Bytes datagram{0x01, 0x00, 0x00, 0x00, 0x02, 0x01, 0x01, 0x00, 0xAA, 0x02, 0x01, 0x01, 0x00, 0xBB};
    auto message = framedReaderOver(datagram);
    ASSERT_TRUE(message->parsePacket());
    ASSERT_TRUE(message->parseMessage());
    // With the memory marked invalid, neither lookup returns a message, although a second message
    // does follow.
    message->setMemoryInvalid(true);
    // The capture keeps any lines from the refusals off the console.
    Lines lines;
    EXPECT_EQ(message->nextMessage(), nullptr);
    EXPECT_EQ(message->childMessage(), nullptr);
}

}  // namespace
