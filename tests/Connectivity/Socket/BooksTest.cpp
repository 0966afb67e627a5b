#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../CorvaKit/Utils/LogCapture.h"
#include "Connectivity/Socket/TBRecvBook.h"
#include "Connectivity/Socket/TBSentBook.h"
#include "CorvaKit/Data/TBReadData.h"
#include "CorvaKit/Data/TBWriteData.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Numbers = std::vector<uint32_t>;
using utils_test::LogCapture;

std::shared_ptr<TBRecvBook> bookWith(const Numbers& numbers, bool zeroBased = false, uint64_t capacity = 1000) {
    auto book = TBRecvBook::bookWithCapacity(capacity, zeroBased);
    for (uint32_t n : numbers) book->addPacketSeqNumber(n);
    return book;
}

Numbers entries(const TBRecvBook& book) {
    Numbers out;
    for (uint64_t i = 0; i < book.numberOfPackets(); i++) out.push_back(book.packetSeqNumberAtIndex(i));
    return out;
}

Bytes bytesOf(const std::shared_ptr<TBWriteData>& data) {
    if (!data) return {};
    return Bytes(data->bytes(), data->bytes() + data->length());
}

std::shared_ptr<TBRecvBook> decode(const Bytes& bytes) {
    return TBRecvBook::bookWithReadData(TBReadData::readDataWithBytes(bytes.data(), bytes.size()));
}

// ---- Received book: wire fixtures

TEST(RecvBook, EncodesTheFixtures) {
    struct Case {
        const char* name;
        Numbers numbers;
        bool zeroBased;
        Bytes expected;
    } cases[] = {
        {"empty", {}, false, {0x00}},
        {"zero-based with gaps", {1, 2, 3, 5, 6, 9}, true,
         {0x00, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x04, 0x00, 0x01, 0x00, 0x07, 0x00, 0x02, 0x00}},
        {"single number", {0x01020304}, false, {0x04, 0x03, 0x02, 0x01, 0x01, 0x00}},
        {"span 40,000", {0, 39999}, false, {0x00, 0x00, 0x00, 0x00, 0x40, 0x9C, 0x01, 0x00, 0x3E, 0x9C}},
    };
    for (const auto& c : cases) {
        auto book = bookWith(c.numbers, c.zeroBased);
        EXPECT_EQ(bytesOf(book->writeData()), c.expected) << c.name;
    }
}

TEST(RecvBook, ZeroBasedBookCountsAndReportsItsGaps) {
    auto book = bookWith({1, 2, 3, 5, 6, 9}, true, 30000);
    EXPECT_EQ(book->numberOfLostPackets(), 3u);
    EXPECT_EQ(book->packetsRange(), (TBPacketRange{0, 10}));
    EXPECT_EQ(book->missingRanges(), (std::vector<TBPacketRange>{{4, 1}, {7, 2}}));
    EXPECT_EQ(book->ack(), 9u);
    EXPECT_EQ(utils_test::withoutAddresses(book->description()), "<TBRecvBook:0x? range:{0, 10} lost:[4->1, 7->2, ]>");
}

TEST(RecvBook, DecodesTheFixtures) {
    auto book = decode({0x00, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x04, 0x00, 0x01, 0x00, 0x07, 0x00, 0x02, 0x00});
    ASSERT_TRUE(book);
    EXPECT_EQ(book->capacity(), 10u);
    EXPECT_EQ(entries(*book), (Numbers{0, 1, 2, 3, 5, 6, 9}));
    EXPECT_EQ(book->numberOfLostPackets(), 3u);
    EXPECT_EQ(book->ack(), 9u);
    EXPECT_EQ(bytesOf(book->ackWriteData()), (Bytes{0x09, 0x00, 0x00, 0x00}));
    EXPECT_TRUE(book->isEqual(*bookWith({1, 2, 3, 5, 6, 9}, true, 30000)));

    auto empty = decode({0x00});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->numberOfPackets(), 0u);
    EXPECT_EQ(empty->capacity(), 1000u);
    EXPECT_EQ(empty->ack(), 0u);
    EXPECT_EQ(empty->packetsRange(), (TBPacketRange{kTBPacketNotFound, 0}));
    EXPECT_EQ(bytesOf(empty->ackWriteData()), (Bytes{0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(utils_test::withoutAddresses(empty->description()), "<TBRecvBook:0x? empty>");

    // Little-endian first number; a gap of count 0 stops the filling at its location.
    auto single = decode({0x04, 0x03, 0x02, 0x01, 0x01, 0x00});
    ASSERT_TRUE(single);
    EXPECT_EQ(entries(*single), (Numbers{0x01020304}));
    auto stopped = decode({0x0A, 0x00, 0x00, 0x00, 0x06, 0x00, 0x03, 0x00, 0x00, 0x00});
    ASSERT_TRUE(stopped);
    EXPECT_EQ(entries(*stopped), (Numbers{10, 11, 12}));
}

TEST(RecvBook, TooWideABookIsNotEncoded) {
    LogCapture log;
    EXPECT_EQ(bookWith({0, 40000})->writeData(), nullptr);
    EXPECT_EQ(log.consoleLinesWith("Failed to encode recvBook: Range too wide (> USHRT_MAX)"), 1u);
    EXPECT_NE(bookWith({0, 39999})->writeData(), nullptr);
}

// A book told in parts: the oldest entries that fit the length and the span, and the newest number
// that part names; the rest stays for the next part.
TEST(RecvBook, EncodesItsOldestPartThatFits) {
    LogCapture log;
    struct Case {
        const char* name;
        Numbers numbers;
        uint32_t last;
        uint64_t maxLength;
        Bytes encoding;  // empty: none
        uint32_t named;
    } cases[] = {
        {"empty", {}, UINT32_MAX, 2000, {0x00}, 0},
        {"all fits", {1, 3, 5}, UINT32_MAX, 2000, {0x01, 0, 0, 0, 0x05, 0, 0x01, 0, 0x01, 0, 0x03, 0, 0x01, 0}, 5},
        {"one gap's room", {1, 3, 5, 7}, UINT32_MAX, 10, {0x01, 0, 0, 0, 0x03, 0, 0x01, 0, 0x01, 0}, 3},
        {"up to a number", {1, 3, 5}, 4, 2000, {0x01, 0, 0, 0, 0x03, 0, 0x01, 0, 0x01, 0}, 3},
        {"the widest span", {1, 2, 40000, 40001}, UINT32_MAX, 2000, {0x01, 0, 0, 0, 0x40, 0x9C, 0x02, 0, 0x3D, 0x9C}, 40000},
        {"two entries too far apart", {1, 50000}, UINT32_MAX, 2000, {}, 7},
    };
    for (const auto& c : cases) {
        uint32_t named = 7;
        auto book = bookWith(c.numbers);
        EXPECT_EQ(bytesOf(book->writeDataFitting(c.last, c.maxLength, &named)), c.encoding) << c.name;
        EXPECT_EQ(named, c.named) << c.name;
        EXPECT_EQ(entries(*book), c.numbers) << c.name << ": the book keeps what it did not tell";
    }
    EXPECT_EQ(log.consoleLinesWith("Failed to encode recvBook: #1 and #50000 do not fit in one book"), 1u);
}

TEST(RecvBook, RoundTripsItsOwnEncoding) {
    const Numbers shapes[] = {{7}, {1, 2, 3}, {1, 5, 6, 7, 20}, {100, 102, 104, 106, 108, 110}, {0, 39999}};
    for (const auto& numbers : shapes) {
        auto book = bookWith(numbers);
        auto decoded = decode(bytesOf(book->writeData()));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(entries(*decoded), numbers);
        EXPECT_EQ(decoded->numberOfLostPackets(), book->numberOfLostPackets());
    }
}

// A peer's book that is refused counts as nothing new: no book at all, and a line.
TEST(RecvBook, RefusesMalformedPeerBooks) {
    auto header = [](uint32_t first, uint16_t span) {
        return Bytes{static_cast<uint8_t>(first), static_cast<uint8_t>(first >> 8), static_cast<uint8_t>(first >> 16),
                     static_cast<uint8_t>(first >> 24), static_cast<uint8_t>(span), static_cast<uint8_t>(span >> 8)};
    };
    // n gaps of one number each, at offsets 1, 3, 5, ...: span 2n + 1.
    auto withGaps = [&](uint16_t n) {
        Bytes b = header(0, static_cast<uint16_t>(2 * n + 1));
        for (uint16_t i = 0; i < n; i++) {
            uint16_t offset = static_cast<uint16_t>(2 * i + 1);
            b.insert(b.end(), {static_cast<uint8_t>(offset), static_cast<uint8_t>(offset >> 8), 0x01, 0x00});
        }
        return b;
    };
    auto plus = [](Bytes b, Bytes more) {
        b.insert(b.end(), more.begin(), more.end());
        return b;
    };
    struct Case {
        const char* name;
        Bytes bytes;
        bool accepted;
        uint64_t packets;
    } cases[] = {
        {"no bytes", {}, false, 0},
        {"00", {0x00}, true, 0},
        {"one other byte", {0x01}, false, 0},
        {"2 bytes", {0x00, 0x00}, false, 0},
        {"5 bytes", {0x00, 0x00, 0x00, 0x00, 0x01}, false, 0},
        {"6 bytes", header(5, 1), true, 1},
        {"7 bytes", plus(header(5, 1), {0x00}), false, 0},
        {"9 bytes", plus(header(5, 3), {0x01, 0x00, 0x01}), false, 0},
        {"10 bytes", plus(header(5, 3), {0x01, 0x00, 0x01, 0x00}), true, 2},
        {"11 bytes", plus(header(5, 3), {0x01, 0x00, 0x01, 0x00, 0x00}), false, 0},
        {"span 0", header(5, 0), false, 0},
        {"span 1", header(5, 1), true, 1},
        {"span 40,000", header(5, 40000), true, 40000},
        {"span 40,001", header(5, 40001), false, 0},
        {"span 65,535", header(5, 65535), false, 0},
        {"1000 gaps", withGaps(1000), true, 1001},
        {"1001 gaps", withGaps(1001), false, 0},
        {"last number 0xFFFFFFFF", header(0xFFFFFFFF, 1), true, 1},
        {"past the last number", header(0xFFFFFFFF, 2), false, 0},
    };
    for (const auto& c : cases) {
        LogCapture log;
        auto book = decode(c.bytes);
        EXPECT_EQ(book != nullptr, c.accepted) << c.name;
        EXPECT_EQ(log.consoleLinesWith("Refused recvBook") > 0, !c.accepted) << c.name;
        if (book) {
            EXPECT_EQ(book->numberOfPackets(), c.packets) << c.name;
        }
    }
    // The run time hands what it decoded to the sent book: nothing in, nothing reported.
    LogCapture log;
    auto sent = TBSentBook::bookWithCapacity(100);
    TBSentMessageEntry out[4];
    uint64_t count = 4;
    sent->getLostMessages(out, &count, decode({0x00, 0x00}));
    EXPECT_EQ(count, 0u);
}

TEST(RecvBook, HostileGapsStayWithinTheSpan) {
    // Gaps out of order, overlapping, past the span and covering the first number.
    auto book = decode({0x10, 0x00, 0x00, 0x00, 0x08, 0x00,  // 16, span 8
                        0x00, 0x00, 0x02, 0x00,              // 16, 17
                        0x01, 0x00, 0x05, 0x00,              // out of order: passed over
                        0x05, 0x00, 0xFF, 0xFF});            // 21 and far past the end
    ASSERT_TRUE(book);
    EXPECT_EQ(entries(*book), (Numbers{18, 19, 20}));
    EXPECT_LE(book->numberOfPackets(), book->capacity());
    // Losses are what the span left out, not what the gaps claim.
    EXPECT_EQ(book->numberOfLostPackets(), 0u);
}

// ---- Received book: adding, searching and trimming

TEST(RecvBook, FullRingDropsItsOldest) {
    LogCapture log;
    auto book = TBRecvBook::bookWithCapacity(30000, true);
    for (uint32_t n = 1; n < 30000; n++) book->addPacketSeqNumber(n);
    EXPECT_EQ(book->numberOfPackets(), 30000u);
    EXPECT_EQ(log.consoleLinesWith("ring buffer beyond capacity"), 0u);
    book->addPacketSeqNumber(30000);
    EXPECT_EQ(log.consoleLinesWith("ring buffer beyond capacity, it will drop old packets"), 1u);
    EXPECT_EQ(book->numberOfPackets(), 30000u);
    EXPECT_EQ(book->packetsRange(), (TBPacketRange{1, 30000}));
    EXPECT_EQ(book->indexForPacketSeqNumber(30000), 29999);

    // A book without a ring holds nothing and survives.
    auto none = TBRecvBook::bookWithCapacity(0, true);
    none->addPacketSeqNumber(1);
    EXPECT_EQ(none->numberOfPackets(), 0u);
    EXPECT_EQ(bytesOf(none->writeData()), (Bytes{0x00}));
}

TEST(RecvBook, FindsNumbersInAWrappedRing) {
    LogCapture log;
    auto gappy = bookWith({0, 1, 2, 3, 5, 6, 9});
    auto wrapped = bookWith({10, 11, 12, 13, 14, 15, 17}, false, 5);  // holds 12 .. 17
    struct Case {
        TBRecvBook* book;
        uint32_t number;
        int64_t index;
    } cases[] = {
        {gappy.get(), 0, 0},    {gappy.get(), 3, 3},     {gappy.get(), 9, 6},    {gappy.get(), 4, -1},
        {gappy.get(), 7, -1},   {gappy.get(), 10, -1},   {wrapped.get(), 12, 0}, {wrapped.get(), 15, 3},
        {wrapped.get(), 17, 4}, {wrapped.get(), 11, -1}, {wrapped.get(), 16, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(c.book->indexForPacketSeqNumber(c.number), c.index) << c.number;
    EXPECT_EQ(std::make_shared<TBRecvBook>()->indexForPacketSeqNumber(0), -1);
}

// A trimmed book counts as lost only the gaps after what it trimmed: a peer's book that names again
// numbers an earlier one told is trimmed to what is new, and its old gaps are not lost twice.
TEST(RecvBook, Trims) {
    enum Op { Ack, From, Clear };
    struct Case {
        const char* name;
        Numbers numbers;
        Op op;
        uint32_t number;
        bool result;
        Numbers left;
        uint64_t lost;
    } cases[] = {
        {"ack 3", {0, 1, 2, 3, 5}, Ack, 3, true, {3, 5}, 1},
        {"from 2 before the oldest", {3, 5}, From, 2, true, {3, 5}, 1},
        {"from 2 with 3 present", {1, 2, 3}, From, 2, true, {3}, 0},
        {"from 3 with 4 absent", {0, 1, 2, 3, 5}, From, 3, true, {3, 5}, 1},
        {"from 6 past gaps told before", {0, 2, 3, 6, 9, 10}, From, 6, true, {6, 9, 10}, 2},
        {"from 6 with 7 present", {0, 2, 3, 6, 7, 9}, From, 6, true, {7, 9}, 1},
        {"ack 4 absent", {0, 1, 2, 3, 5}, Ack, 4, false, {0, 1, 2, 3, 5}, 1},
        {"from 4 absent", {0, 1, 2, 3, 5}, From, 4, false, {0, 1, 2, 3, 5}, 1},
        {"ack on empty", {}, Ack, 7, true, {}, 0},
        {"ack the newest", {1, 4, 8}, Ack, 8, true, {8}, 0},
        {"clear", {0, 1, 2, 5}, Clear, 0, true, {5}, 0},
        {"clear empty", {}, Clear, 0, true, {}, 0},
    };
    for (const auto& c : cases) {
        auto book = bookWith(c.numbers);
        bool result = true;
        if (c.op == Ack) result = book->trimWithAck(&c.number);
        if (c.op == From) result = book->trimFromPacketSeqNumber(c.number);
        if (c.op == Clear) book->clear();
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(entries(*book), c.left) << c.name;
        EXPECT_EQ(book->numberOfLostPackets(), c.lost) << c.name;
    }
    // A peer's book decoded and trimmed the same way.
    auto peer = decode({0x00, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x04, 0x00, 0x01, 0x00, 0x07, 0x00, 0x02, 0x00});
    ASSERT_TRUE(peer);
    ASSERT_TRUE(peer->trimFromPacketSeqNumber(3));
    EXPECT_EQ(entries(*peer), (Numbers{3, 5, 6, 9}));
    EXPECT_EQ(peer->numberOfLostPackets(), 3u);
    ASSERT_TRUE(peer->trimFromPacketSeqNumber(5));
    EXPECT_EQ(entries(*peer), (Numbers{6, 9}));
    EXPECT_EQ(peer->numberOfLostPackets(), 2u);
}

// Numbers in doubt are not told: the encoding up to a number is that of the book as it stood
// before the newer ones. A window that went back forgets what it took above: the book names the
// gaps before that number only, and the packets that come next follow on without a gap of their
// own.
TEST(RecvBook, TellsAndForgetsWhatCameAfterANumber) {
    struct Case {
        const char* name;
        Numbers numbers;
        uint32_t after;
        Numbers left;
        uint64_t lost;
    } cases[] = {
        {"forged numbers after a gap", {0, 1, 2, 4, 302, 303}, 4, {0, 1, 2, 4}, 1},
        {"nothing above", {0, 1, 2}, 2, {0, 1, 2}, 0},
        {"everything above", {305, 306}, 4, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto book = bookWith(c.numbers);
        EXPECT_EQ(bytesOf(book->writeDataUpTo(c.after)), bytesOf(bookWith(c.left)->writeData()));
        EXPECT_EQ(entries(*book), c.numbers);
        book->forgetAfter(c.after);
        EXPECT_EQ(entries(*book), c.left);
        EXPECT_EQ(book->numberOfLostPackets(), c.lost);
        book->addPacketSeqNumber(c.after + 1);
        EXPECT_EQ(book->numberOfLostPackets(), c.lost);
    }
}

// A number whose datagram was not the peer's is taken out and told lost, with the gaps around it;
// never the base the peer acknowledged, nor a number the book does not hold.
TEST(RecvBook, ForgetsOneNumberAsLost) {
    struct Case {
        const char* name;
        Numbers numbers;
        uint32_t forget;
        bool forgotten;
        Numbers left;
        std::vector<TBPacketRange> missing;
    } cases[] = {
        {"in the middle", {0, 1, 2, 3, 4}, 2, true, {0, 1, 3, 4}, {{2, 1}}},
        {"the newest, beside a gap", {0, 1, 2, 5, 6}, 6, true, {0, 1, 2, 5}, {{3, 2}}},
        {"between two gaps", {0, 2, 4, 6}, 4, true, {0, 2, 6}, {{1, 1}, {3, 3}}},
        {"the base", {7, 8, 9}, 7, false, {7, 8, 9}, {}},
        {"absent", {0, 1, 3}, 2, false, {0, 1, 3}, {{2, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto book = bookWith(c.numbers);
        const uint64_t lostBefore = book->numberOfLostPackets();
        EXPECT_EQ(book->forgetPacketSeqNumber(c.forget), c.forgotten);
        EXPECT_EQ(entries(*book), c.left);
        EXPECT_EQ(book->missingRanges(), c.missing);
        EXPECT_EQ(book->numberOfLostPackets(), lostBefore + (c.forgotten ? 1 : 0));
        EXPECT_EQ(bytesOf(book->writeData()), bytesOf(bookWith(c.left)->writeData()));
    }
}

TEST(RecvBook, TrimsWithAnAcknowledgementFromThePeer) {
    LogCapture log;
    auto book = bookWith({0, 1, 2, 3, 5});
    Bytes ack = {0x03, 0x00, 0x00, 0x00};
    EXPECT_TRUE(book->trimWithAckReadData(TBReadData::readDataWithBytes(ack.data(), ack.size())));
    EXPECT_EQ(entries(*book), (Numbers{3, 5}));

    Bytes shortAck = {0x05, 0x00, 0x00};
    EXPECT_FALSE(book->trimWithAckReadData(TBReadData::readDataWithBytes(shortAck.data(), shortAck.size())));
    EXPECT_EQ(entries(*book), (Numbers{3, 5}));
    EXPECT_EQ(log.consoleLinesWith("Book acknowledgement too short"), 1u);
}

TEST(RecvBook, AddsPacketReadersAndReportsGapsWithinRoom) {
    LogCapture log;
    std::vector<std::shared_ptr<TBReadData>> packets;
    for (uint32_t n : {4u, 6u, 9u, 12u}) {
        auto packet = TBReadData::readDataWithBytes("x", 1);
        packet->packetInfo().sequenceNumber = n;
        packets.push_back(packet);
    }
    packets.insert(packets.begin() + 1, nullptr);
    auto book = std::make_shared<TBRecvBook>();
    book->addPackets(packets);
    EXPECT_EQ(entries(*book), (Numbers{4, 6, 9, 12}));
    EXPECT_EQ(book->numberOfLostPackets(), 5u);

    TBPacketRange ranges[2];
    uint64_t count = 2;
    book->getMissingRanges(ranges, &count);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(ranges[0], (TBPacketRange{5, 1}));
    EXPECT_EQ(ranges[1], (TBPacketRange{7, 2}));
    EXPECT_EQ(log.consoleLinesWith("Cannot fit all missing ranges"), 1u);
    EXPECT_EQ(book->missingSequenceString(), "5 7 8 10 11 ");
    EXPECT_EQ(book->sequenceString(), "4 6 9 12 ");
}

// ---- Sent book

struct Sent {
    uint32_t id;
    uint8_t channel;
    uint8_t type;
};

void record(TBSentBook& book, uint32_t seqNumber, uint16_t length, const std::vector<Sent>& messages) {
    auto packet = TBWriteData::writeDataWithLength(length);
    packet->packetInfo().sequenceNumber = seqNumber;
    for (const auto& m : messages) {
        auto message = TBWriteData::writeDataWithLength(1);
        message->messageInfo().channel = m.channel;
        message->messageInfo().type = m.type;
        message->setID(m.id);
        book.addMessage(message, packet);
    }
}

std::vector<uint32_t> ids(const TBSentMessageEntry* entries, uint64_t count) {
    std::vector<uint32_t> out;
    for (uint64_t i = 0; i < count; i++) out.push_back(entries[i].ID);
    return out;
}

// Packets 39 .. 43: 11 and 12 in 40, 13 cut into 41 (head) and 42 (segment 0).
std::shared_ptr<TBSentBook> cutMessageBook() {
    auto book = TBSentBook::bookWithCapacity(60000);
    record(*book, 39, 100, {{10, 6, 1}});
    record(*book, 40, 200, {{11, 5, 2}, {12, 9, 3}});
    record(*book, 41, 1436, {{13, 6, 4}});
    record(*book, 42, 300, {{13, 1, 0}});
    record(*book, 43, 50, {{14, 5, 2}});
    return book;
}

TEST(SentBook, MapsLostSegmentsToTheirMessage) {
    auto book = cutMessageBook();
    struct Case {
        const char* name;
        Bytes peerBook;
        std::vector<TBSentMessageEntry> lost;
        uint64_t rawCount;
    } cases[] = {
        // 39 .. 43 with 41 and 42 missing.
        {"gap (41, 2)", {0x27, 0x00, 0x00, 0x00, 0x05, 0x00, 0x02, 0x00, 0x02, 0x00}, {{41, 13, 6, 4}}, 2},
        // 39 .. 41 with 40 missing.
        {"gap (40, 1)", {0x27, 0x00, 0x00, 0x00, 0x03, 0x00, 0x01, 0x00, 0x01, 0x00}, {{40, 11, 5, 2}, {40, 12, 9, 3}}, 2},
        // 39 .. 43 with only 42 missing: the segment alone names its message.
        {"gap (42, 1)", {0x27, 0x00, 0x00, 0x00, 0x05, 0x00, 0x03, 0x00, 0x01, 0x00}, {{42, 13, 6, 4}}, 1},
        {"no gap", {0x27, 0x00, 0x00, 0x00, 0x05, 0x00}, {}, 0},
    };
    for (const auto& c : cases) {
        auto peer = decode(c.peerBook);
        ASSERT_TRUE(peer) << c.name;
        TBSentMessageEntry out[16];
        uint64_t count = 16;
        book->getLostMessages(out, &count, peer);
        EXPECT_EQ(std::vector<TBSentMessageEntry>(out, out + count), c.lost) << c.name;
        count = 16;
        book->getRawLostMessageSentInfo(out, &count, peer);
        EXPECT_EQ(count, c.rawCount) << c.name;
    }
}

TEST(SentBook, CountsDeliveredBytes) {
    LogCapture log;
    auto book = cutMessageBook();
    const TBPacketRange gap41[] = {{41, 2}};
    const TBPacketRange gaps[] = {{39, 1}, {42, 1}};
    struct Case {
        const char* name;
        TBPacketRange range;
        const TBPacketRange* missing;
        uint64_t missingCount;
        uint64_t bytes;
        size_t notFoundLines;
    } cases[] = {
        {"all arrived", {39, 5}, nullptr, 0, 100 + 200 + 1436 + 300 + 50, 0},
        {"41 and 42 lost", {39, 5}, gap41, 1, 100 + 200 + 50, 0},
        {"39 and 42 lost", {39, 5}, gaps, 2, 200 + 1436 + 50, 0},
        {"past the newest", {42, 10}, nullptr, 0, 300 + 50, 1},
        {"never sent", {38, 3}, nullptr, 0, 0, 1},
    };
    for (const auto& c : cases) {
        log.clearConsole();
        EXPECT_EQ(book->dataLengthForPacketsInRange(c.range, c.missing, c.missingCount), c.bytes) << c.name;
        EXPECT_EQ(log.consoleLinesWith("Cannot find sent packet"), c.notFoundLines) << c.name;
    }
}

TEST(SentBook, LooksUpOnePacket) {
    LogCapture log;
    auto book = TBSentBook::bookWithCapacity(8);
    TBSentMessageEntry out[4];
    uint64_t room = 4;
    EXPECT_FALSE(book->getMessageEntries(out, &room, 1, nullptr));  // nothing recorded yet
    EXPECT_EQ(book->messageHead(), 0u);

    record(*book, 1, 40, {{7, 5, 2}, {8, 5, 2}, {9, 4, 1}});
    TBSentPacketEntry packet;
    room = 4;
    ASSERT_TRUE(book->getMessageEntries(out, &room, 1, &packet));
    EXPECT_EQ(ids(out, room), (std::vector<uint32_t>{7, 8, 9}));
    EXPECT_EQ(packet.firstMessageIndex, 1u);
    EXPECT_EQ(packet.messageCount, 3u);
    EXPECT_EQ(packet.length, 40u);
    EXPECT_EQ(book->lastPacketSeqNumber(), 1u);

    room = 2;
    ASSERT_TRUE(book->getMessageEntries(out, &room, 1, nullptr));
    EXPECT_EQ(room, 2u);
    EXPECT_EQ(log.consoleLinesWith("foundCount (2) >= *capacity (2)"), 1u);
    EXPECT_EQ(log.consoleLinesWith("found 2 expected 3"), 1u);

    record(*book, 9, 40, {{10, 5, 2}});  // takes the slot of packet 1
    room = 4;
    EXPECT_FALSE(book->getMessageEntries(out, &room, 1, nullptr));
    EXPECT_EQ(log.consoleLinesWith("Cannot find sent packet (#1) in book range [1 , 9]"), 1u);
}

// A datagram packet carries as many small messages as fit under its threshold (175 event windows
// of four bytes, say), more than twice the 80 the lookup used to allow for: every one of them is
// found, with a packet of one message on each side.
TEST(SentBook, FindsEveryMessageOfAPacketOfManySmallOnes) {
    LogCapture log;
    auto book = TBSentBook::bookWithCapacity(60000);
    record(*book, 1, 40, {{1, 5, 2}});
    std::vector<Sent> many;
    std::vector<uint32_t> expected;
    for (uint32_t id = 100; id < 100 + 240; id++) {
        many.push_back({id, 5, 2});
        expected.push_back(id);
    }
    record(*book, 2, 2880, many);
    record(*book, 3, 40, {{2, 5, 2}});
    std::vector<TBSentMessageEntry> out(300);
    uint64_t room = out.size();
    ASSERT_TRUE(book->getMessageEntries(out.data(), &room, 2, nullptr));
    EXPECT_EQ(ids(out.data(), room), expected);
    EXPECT_EQ(log.consoleLinesWith("relativeIndex"), 0u);
    EXPECT_EQ(log.consoleLinesWith("expected"), 0u);
}

TEST(SentBook, SkipsPacketsTheBookNoLongerHolds) {
    LogCapture log;
    auto book = TBSentBook::bookWithCapacity(60000);
    auto packet = TBWriteData::writeDataWithLength(100);
    auto message = TBWriteData::writeDataWithLength(1);
    message->messageInfo().channel = 5;
    for (uint32_t n = 1; n <= 60041; n++) {
        packet->packetInfo().sequenceNumber = n;
        message->setID(n);
        book->addMessage(message, packet);
    }
    // The peer received 40 and 42 but not 41, sent 60,000 packets ago.
    auto peer = decode({0x28, 0x00, 0x00, 0x00, 0x03, 0x00, 0x01, 0x00, 0x01, 0x00});
    TBSentMessageEntry out[4];
    uint64_t count = 4;
    book->getLostMessages(out, &count, peer);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(log.consoleLinesWith("Cannot find sent packet (#41) in book range [41 , 60041]"), 1u);
}

// A peer's book may name hundreds of gaps the rings no longer hold, every pulse: the book gets one
// line for all of them, not one each.
TEST(SentBook, GapsNoLongerHeldAreOneLinePerBook) {
    LogCapture log;
    auto book = TBSentBook::bookWithCapacity(8);
    for (uint32_t n = 2000; n < 2008; n++) record(*book, n, 100, {{n, 5, 2}});
    // Packets 1 .. 1000 with 350 single gaps.
    Bytes bytes{0x01, 0x00, 0x00, 0x00, 0xE8, 0x03};
    for (uint16_t gap = 0; gap < 350; gap++) {
        const uint16_t offset = static_cast<uint16_t>(1 + 2 * gap);
        bytes.insert(bytes.end(), {static_cast<uint8_t>(offset & 0xFF), static_cast<uint8_t>(offset >> 8), 0x01, 0x00});
    }
    auto peer = decode(bytes);
    ASSERT_TRUE(peer);
    ASSERT_EQ(peer->numberOfLostPackets(), 350u);
    for (int pulse = 0; pulse < 3; pulse++) {
        TBSentMessageEntry out[16];
        uint64_t count = 16;
        book->getLostMessages(out, &count, peer);
        EXPECT_EQ(count, 0u);
    }
    EXPECT_EQ(log.consoleLinesWith("Cannot find"), 3u) << "one a book";
    EXPECT_EQ(log.consoleLinesWith("Cannot find 350 sent packets (first #2) in book range [1999 , 2007]"), 3u);
}

TEST(SentBook, SegmentWhoseHeadIsGoneKeepsItsOwnEntry) {
    LogCapture log;
    auto book = TBSentBook::bookWithCapacity(4);
    record(*book, 1, 1436, {{13, 6, 4}});
    record(*book, 2, 100, {{13, 1, 0}});
    record(*book, 3, 100, {{21, 6, 4}});
    record(*book, 4, 100, {{99, 1, 0}});  // continues 21, not 99
    record(*book, 5, 100, {{30, 5, 2}});  // takes the slot of packet 1
    auto peer = decode({0x01, 0x00, 0x00, 0x00, 0x05, 0x00, 0x01, 0x00, 0x01, 0x00, 0x03, 0x00, 0x01, 0x00});
    TBSentMessageEntry out[4];
    uint64_t count = 4;
    book->getLostMessages(out, &count, peer);
    EXPECT_EQ(std::vector<TBSentMessageEntry>(out, out + count),
              (std::vector<TBSentMessageEntry>{{2, 13, 1, 0}, {4, 99, 1, 0}}));
    EXPECT_EQ(log.consoleLinesWith("PacketEntry(#5) doesn't match (#1)"), 1u);
    EXPECT_EQ(log.consoleLinesWith("MessageHead (ID:21) doesn't match segment (ID:99)"), 1u);
}

TEST(SentBook, BoundsLossLookups) {
    LogCapture log;
    auto book = TBSentBook::bookWithCapacity(60000);
    for (uint32_t n = 1; n <= 1500; n++) record(*book, n, 100, {{n, 5, 2}});

    // Everything from 1 to 39,998 lost: only the 1500 packets sent are looked up, the rest is one
    // line, and at most 1000 entries come out.
    auto peer = decode({0x00, 0x00, 0x00, 0x00, 0x40, 0x9C, 0x01, 0x00, 0x3E, 0x9C});
    ASSERT_TRUE(peer);
    struct Case {
        uint64_t room;
        uint64_t expected;
    } cases[] = {{5, 5}, {1000, 1000}, {2000, 1000}};
    for (const auto& c : cases) {
        log.clearConsole();
        std::vector<TBSentMessageEntry> out(c.room);
        uint64_t count = c.room;
        book->getLostMessages(out.data(), &count, peer);
        EXPECT_EQ(count, c.expected);
        EXPECT_EQ(out[0].ID, 1u);
        EXPECT_EQ(out[count - 1].ID, count);
        EXPECT_LE(log.console().size(), 2u);
    }
}

// A book naming more lost messages than one lookup holds: lookup after lookup from the cursor, every
// message is told once and in order, no packet is cut between two lookups (its messages come in
// one), and a message cut across two packets that two lookups end and start with is told once.
TEST(SentBook, TellsEveryLossOfALargeBookOverSuccessiveLookups) {
    LogCapture log;
    auto book = TBSentBook::bookWithCapacity(60000);
    // Packets 1 .. 700 of three messages each (one lookup holds 333 of them); packet 333 ends with
    // the head of message 5000, which packet 334 goes on with (segment 0) before its own two.
    std::vector<uint32_t> expected;
    uint32_t id = 1;
    for (uint32_t n = 1; n <= 700; n++) {
        std::vector<Sent> messages;
        if (n == 334) messages.push_back({5000, 1, 0});
        for (size_t k = messages.size(); k < 3; k++) {
            const uint32_t next = n == 333 && k == 2 ? 5000 : id++;
            messages.push_back({next, 6, 1});
            expected.push_back(next);
        }
        record(*book, n, 1000, messages);
    }
    record(*book, 701, 100, {{9999, 5, 2}});
    // The peer received 0 and 701 only.
    auto peer = decode({0x00, 0x00, 0x00, 0x00, 0xBE, 0x02, 0x01, 0x00, 0xBC, 0x02});
    ASSERT_TRUE(peer);

    TBLostMessagesCursor cursor;
    std::vector<uint32_t> told;
    std::vector<uint64_t> counts;
    std::vector<TBSentMessageEntry> out(2000);
    for (int lookup = 0; !cursor.done && lookup < 10; lookup++) {
        uint64_t count = out.size();
        book->getLostMessages(out.data(), &count, peer, &cursor);
        counts.push_back(count);
        for (uint64_t i = 0; i < count; i++) {
            EXPECT_EQ(out[i].channel, 6) << out[i].ID;
            told.push_back(out[i].ID);
        }
    }
    EXPECT_TRUE(cursor.done);
    EXPECT_EQ(told, expected);
    // 333 whole packets, then 333 less the repeat of 5000, then the last 34.
    EXPECT_EQ(counts, (std::vector<uint64_t>{999, 998, 102}));
    EXPECT_EQ(log.consoleLinesWith("capacity"), 0u);

    // The raw entries come whole per packet as well, segment included.
    TBLostMessagesCursor raw;
    uint64_t rawTotal = 0;
    while (!raw.done) {
        uint64_t count = out.size();
        book->getRawLostMessageSentInfo(out.data(), &count, peer, &raw);
        EXPECT_EQ(count % 3, 0u);
        rawTotal += count;
        if (count == 0) break;
    }
    EXPECT_EQ(rawTotal, 700u * 3);
}

// Written on one thread while another looks up losses, as the transmitter and receive threads do.
TEST(SentBook, StaysConsistentAcrossThreads) {
    LogCapture log;  // slots reused meanwhile are logged; keep them off the console
    auto book = TBSentBook::bookWithCapacity(500);
    constexpr uint32_t kPackets = 20000;
    std::atomic<bool> done{false};

    std::thread writer([&] {
        auto packet = TBWriteData::writeDataWithLength(100);
        auto message = TBWriteData::writeDataWithLength(1);
        message->messageInfo().channel = 5;
        message->messageInfo().type = 2;
        for (uint32_t n = 1; n <= kPackets; n++) {
            packet->packetInfo().sequenceNumber = n;
            for (uint32_t k = 0; k < 2; k++) {
                message->setID(2 * n + k);
                book->addMessage(message, packet);
            }
        }
        done = true;
    });

    uint64_t lookups = 0;
    uint64_t inconsistent = 0;
    while (!done || lookups == 0) {
        uint32_t last = book->lastPacketSeqNumber();
        if (last < 10) continue;
        // The peer has last - 9 .. last without last - 5.
        auto peer = TBRecvBook::bookWithCapacity(16, false);
        for (uint32_t n = last - 9; n <= last; n++)
            if (n != last - 5) peer->addPacketSeqNumber(n);
        TBSentMessageEntry out[8];
        uint64_t count = 8;
        book->getLostMessages(out, &count, peer);
        for (uint64_t i = 0; i < count; i++)
            if (out[i].packetSeqNumber != last - 5 || out[i].ID / 2 != last - 5 || out[i].channel != 5) inconsistent++;
        uint64_t bytes = book->dataLengthForPacketsInRange(peer->packetsRange(), nullptr, 0);
        if (bytes % 100 != 0 || bytes > 1000) inconsistent++;
        lookups++;
    }
    writer.join();
    EXPECT_EQ(inconsistent, 0u);
    EXPECT_EQ(book->messageHead(), 2u * kPackets);
    EXPECT_EQ(book->lastPacketSeqNumber(), kPackets);
}

// The server role encodes its book on the pulse thread while the receive thread adds to it.
TEST(RecvBook, EncodesWhileNumbersArrive) {
    LogCapture log;  // the full ring logs each drop
    auto book = TBRecvBook::bookWithCapacity(3000, true);
    std::atomic<bool> done{false};
    std::thread receiver([&] {
        for (uint32_t n = 1; n <= 30000; n++)
            if (n % 7 != 3) book->addPacketSeqNumber(n);
        done = true;
    });
    uint64_t bad = 0;
    while (!done) {
        auto decoded = decode(bytesOf(book->writeData()));
        if (!decoded) {
            bad++;
            continue;
        }
        Numbers seen = entries(*decoded);
        if (!std::is_sorted(seen.begin(), seen.end())) bad++;
        for (uint32_t n : seen)
            if (n % 7 == 3) bad++;
    }
    receiver.join();
    EXPECT_EQ(bad, 0u);
    EXPECT_EQ(book->lastPacketSeqNumber(), 30000u);
}

}  // namespace
