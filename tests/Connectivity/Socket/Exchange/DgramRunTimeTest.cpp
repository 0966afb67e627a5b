// The datagram run time against a raw UDP peer that writes and reads the wire by hand.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "Connectivity/Socket/Exchange/TBDgramSocketRunTime.h"
#include "Connectivity/Socket/TBDgramReceiver.h"
#include "LinkFixtures.h"
#include "Platform/Foundation/Clock.h"

namespace link_test {
namespace {

// The manual clock's time since 2001 as the pulse carries it: 700,000,000.0.
const char* kPeerTime = "00 00 00 80 93 dc c4 41";
// RTT 0.02 s, throughput 1,000,000, signal RTT 0.03 s.
const char* kPeerFigures = " 7b 14 ae 47 e1 7a 94 3f  00 00 00 00 80 84 2e 41  b8 1e 85 eb 51 b8 9e 3f";

class DgramRunTimeTest : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        pair = dgramPair();
    }
    void TearDown() override {
        if (runTime) runTime->close();
        LinkTest::TearDown();
    }

    // A started run time of the role on the pair's client socket, the raw peer on the other.
    void start(int64_t role, bool pulse = false) {
        runTime = TBDgramSocketRunTime::runTimeWithSocket(role == TBPeerRoleClient ? pair.client : pair.server, role);
        peer = role == TBPeerRoleClient ? pair.server : pair.client;
        runTime->setDelegate(failures);
        ChannelRecorder::attach(recorder, *runTime, {5, 6});
        runTime->startWithPulse(pulse);
    }
    // A new socket pair and run time, for the next case of a table.
    void startAfresh(int64_t role) {
        if (runTime) runTime->close();
        pair = dgramPair();
        recorder = std::make_shared<ChannelRecorder>();
        failures = std::make_shared<RunTimeFailureRecorder>();
        start(role);
    }

    // One datagram from the peer, once the receiver has read it in a session of its own.
    void sendOne(const Bytes& datagram) {
        const uint64_t before = runTime->receiver()->sessionID();
        sendRaw(peer, datagram);
        ASSERT_TRUE(waitUntilStill([&] { return runTime->receiver()->sessionID() > before; }));
    }
    // The peer's datagrams 1 to 10 on channel 5, 0.05 s apart, each carrying its number; the next
    // number.
    uint32_t sendPeersFirstTen() {
        uint32_t n = 1;
        for (; n <= 10; n++) {
            sendOne(packet(n, message(5, 1, u32(n))));
            advance(0.05);
        }
        return n;
    }

    // The book our next answer to a pulse carries (empty: none). An answer longer than a datagram
    // goes on in segments (channel 1) in the datagrams after it.
    Bytes recvBookOfPulseBack() {
        const Bytes answer = recvDatagramWithRootMessage(peer, kTBRootMessagePulseBack);
        Bytes whole;
        size_t stated = 0;
        for (size_t at = 4; at + 4 <= answer.size(); at += 4 + (answer[at + 2] | answer[at + 3] << 8)) {
            if (answer[at] != 0 || answer[at + 1] != kTBRootMessagePulseBack) continue;
            stated = answer[at + 2] | answer[at + 3] << 8;
            whole.assign(answer.begin() + static_cast<ptrdiff_t>(at + 4),
                         answer.begin() + static_cast<ptrdiff_t>(std::min(answer.size(), at + 4 + stated)));
            break;
        }
        while (whole.size() < stated) {
            const Bytes next = recvDatagram(peer);
            if (next.size() < 4) return {};
            for (const WireMessage& m : splitMessages(next.data() + 4, next.size() - 4))
                if (m.channel == 1) whole.insert(whole.end(), m.payload.begin(), m.payload.end());
        }
        for (const WireMessage& child : splitMessages(whole.data(), whole.size()))
            if (child.type == kTBPulseChildRecvBook) return child.payload;
        return {};
    }

    SocketPair pair;
    std::shared_ptr<TBSocket> peer;
    std::shared_ptr<TBDgramSocketRunTime> runTime;
    std::shared_ptr<ChannelRecorder> recorder = std::make_shared<ChannelRecorder>();
    std::shared_ptr<RunTimeFailureRecorder> failures = std::make_shared<RunTimeFailureRecorder>();
};

TEST_F(DgramRunTimeTest, ClientAnswersPulseWithChildrenTwoFourThree) {
    start(TBPeerRoleClient);
    // Packet 1: a pulse with the time stamp and measurements, the peer's book {0} and its
    // acknowledgement 0 of ours.
    sendRaw(peer, hex(std::string("01 00 00 00  00 07 36 00"
                                  "  00 01 20 00 ") + kPeerTime +
                      "    7b 14 ae 47 e1 7a 94 3f  00 00 00 00 80 84 2e 41  b8 1e 85 eb 51 b8 9e 3f"
                      "  00 03 06 00  00 00 00 00 01 00"
                      "  00 04 04 00  00 00 00 00"));

    // Our packet 1: the pulse-back with the echo, the acknowledgement of the peer's book and our
    // book {0, 1}.
    Bytes expected = hex(std::string("01 00 00 00  00 08 1e 00"
                                     "  00 02 08 00 ") + kPeerTime +
                         "  00 04 04 00  00 00 00 00"
                         "  00 03 06 00  00 00 00 00 02 00");
    EXPECT_EQ(recvDatagram(peer), expected);
    // The client measures nothing: it takes the server's figures.
    EXPECT_EQ(runTime->RTT(), 0.02);
    EXPECT_EQ(runTime->throughput(), 1000000);
    EXPECT_EQ(runTime->signalRTT(), 0.03);
    EXPECT_TRUE(failures->recvs().empty());
}

// A pulse with the peer's book {0} and the acknowledgement of ours.
Bytes peerPulse(uint32_t seq, uint32_t ack) {
    return packet(seq, message(0, 7, cat({message(0, 1, hex(std::string(kPeerTime) + kPeerFigures)),
                                          message(0, 3, hex("00 00 00 00 01 00")), message(0, 4, u32(ack))})));
}

// The numbers a book tells missing: first (u32), span (u16), then per gap its offset and count.
std::set<uint32_t> missingIn(const Bytes& book) {
    std::set<uint32_t> missing;
    if (book.size() < 6) return missing;
    const uint32_t first = book[0] | book[1] << 8 | book[2] << 16 | static_cast<uint32_t>(book[3]) << 24;
    for (size_t at = 6; at + 4 <= book.size(); at += 4) {
        const uint32_t offset = book[at] | book[at + 1] << 8, count = book[at + 2] | book[at + 3] << 8;
        for (uint32_t k = 0; k < count; k++) missing.insert(first + offset + k);
    }
    return missing;
}

// A number that comes again with other bytes is told lost in the next answer to a pulse; an
// acknowledgement of a book that was never told (a forgery that would trim the loss away) trims
// nothing. The channel the datagram taken for the number was delivered on is told it is in doubt.
TEST_F(DgramRunTimeTest, ANumberAgainWithOtherBytesIsToldLostAndNoForgedAcknowledgementTrimsItAway) {
    start(TBPeerRoleClient);
    // A pulse with the peer's book {0} and the acknowledgement of ours.
    auto pulse = [](uint32_t seq, uint32_t ack) {
        return packet(seq, message(0, 7, cat({message(0, 1, hex(std::string(kPeerTime) + kPeerFigures)),
                                              message(0, 3, hex("00 00 00 00 01 00")), message(0, 4, u32(ack))})));
    };
    auto answeredBook = [&] {
        auto backs = rootChildren(recvDatagram(peer), kTBRootMessagePulseBack);
        EXPECT_EQ(backs.size(), 1u);
        for (const auto& child : backs.empty() ? std::vector<WireMessage>{} : backs[0])
            if (child.type == 3) return child.payload;
        return Bytes{};
    };
    sendRaw(peer, pulse(1, 0));
    EXPECT_EQ(answeredBook(), hex("00 00 00 00 02 00"));  // {0, 1}
    sendRaw(peer, packet(2, message(5, 1, hex("66"))));
    ASSERT_TRUE(waitUntil([&] { return runTime->receiver()->recvSeqNumber() == 2; }));
    sendRaw(peer, packet(2, message(6, 1, hex("77"))));
    sendRaw(peer, pulse(3, 3));
    EXPECT_EQ(answeredBook(), hex("00 00 00 00 04 00 02 00 01 00"));  // {0, 1, 3}
    EXPECT_EQ(runTime->receiver()->conflictsCount(), 1u);
    EXPECT_EQ(recorder->doubts(), std::vector<uint8_t>{5});
    sendRaw(peer, pulse(4, 3));
    EXPECT_EQ(answeredBook(), hex("03 00 00 00 02 00"));  // trimmed to {3, 4}
}

// The peer's datagrams stall for 1.5 s; meanwhile a forger's run gets followed (far ahead, which
// starts the book again, or a jump within the lead); then the peer's numbering comes back behind it
// at 20 packets a second and the window goes back to it. Every number of the peer's that the window
// dropped meanwhile is told lost in the next answer to a pulse (none it delivered), and the channel
// the forger's datagrams were delivered on is told they are in doubt, the peer's channel not.
TEST_F(DgramRunTimeTest, WhatTheWindowDroppedWhileItFollowedAForgeryIsToldLost) {
    struct Case {
        const char* name;
        uint32_t ahead;
        uint32_t count;
    };
    for (const Case& c : {Case{"a run far ahead", 45000, 9}, Case{"a jump within the lead", 5000, 3}}) {
        SCOPED_TRACE(c.name);
        startAfresh(TBPeerRoleClient);
        uint32_t n = sendPeersFirstTen();
        advance(1.5);
        for (uint32_t i = 0; i < c.count; i++) sendOne(packet(10 + c.ahead + i, message(6, 1, hex("66"))));
        ASSERT_TRUE(waitUntil([&] {
            return runTime->receiver()->resynchronisationsCount() + runTime->receiver()->jumpsFollowedCount() == 1;
        }));
        for (; n <= 40; n++) {
            advance(0.05);
            sendOne(packet(n, message(5, 1, u32(n))));
        }
        ASSERT_EQ(runTime->receiver()->goBacksCount(), 1u);

        sendRaw(peer, peerPulse(41, 0));
        auto backs = rootChildren(recvDatagramWithRootMessage(peer, kTBRootMessagePulseBack), kTBRootMessagePulseBack);
        ASSERT_EQ(backs.size(), 1u);
        Bytes book;
        for (const auto& child : backs[0])
            if (child.type == 3) book = child.payload;
        const std::set<uint32_t> missing = missingIn(book);
        std::set<uint32_t> delivered;
        for (const auto& batch : recorder->batches())
            for (const auto& payload : batch.payloads)
                if (batch.channel == 5 && payload.size() == 4) delivered.insert(payload[0] | payload[1] << 8);
        std::set<uint32_t> dropped;
        for (uint32_t k = 11; k <= 40; k++) {
            if (!delivered.count(k)) dropped.insert(k);
            EXPECT_NE(delivered.count(k) != 0, missing.count(k) != 0) << "#" << k << " delivered and told lost, or neither";
        }
        EXPECT_FALSE(dropped.empty());
        EXPECT_EQ(recorder->doubts(), std::vector<uint8_t>{6});
    }
}

// A forged datagram 50 numbers ahead of the peer's newest is read in order, and the peer's next
// ones then come too late and are dropped; the books told meanwhile name the forged number, which
// the peer had not sent, so none it takes tells them lost. When the window goes back to the peer's
// numbering (it sends little), or the peer's own datagram of the forged number comes (it sends
// much), the channels of what the window dropped are told they are in doubt, as is the forger's.
TEST_F(DgramRunTimeTest, WhatTheWindowDroppedUnderAForgedNewestIsInDoubtOnceThatShows) {
    for (const bool goesBack : {true, false}) {
        SCOPED_TRACE(goesBack ? "the window goes back" : "the peer's datagram of the forged number");
        startAfresh(TBPeerRoleClient);
        uint32_t n = sendPeersFirstTen();
        sendOne(packet(60, message(6, 1, hex("66"))));
        // A session counts as begun before its datagrams are sorted and what they did is told.
        ASSERT_TRUE(waitUntil([&] { return runTime->receiver()->recvSeqNumber() == 60; }));
        for (; n <= 40 && runTime->receiver()->goBacksCount() == 0; n++) {
            if (goesBack) advance(0.05);
            sendOne(packet(n, message(5, 1, u32(n))));
        }
        if (!goesBack) {
            EXPECT_TRUE(recorder->doubts().empty());
            sendOne(packet(60, message(5, 1, u32(60))));
        }
        EXPECT_TRUE(waitUntil([&] { return recorder->doubts().size() >= 2; }));
        EXPECT_EQ(runTime->receiver()->goBacksCount(), goesBack ? 1u : 0u);
        EXPECT_EQ(runTime->receiver()->conflictsCount(), goesBack ? 0u : 1u);
        EXPECT_EQ(recorder->doubts(), (std::vector<uint8_t>{5, 6}));
    }
}

// The peer leaves packets out of its book: exactly the messages they carried are reported, in runs
// of one channel and type; our own lost control message goes to channel 0.
TEST_F(DgramRunTimeTest, ReportsLostMessagesByIdentifier) {
    start(TBPeerRoleClient);
    sendRaw(peer, packet(1, message(0, 7, message(0, 1, cat({f64(pf::absoluteTimeNow()), f64(0), f64(0), f64(0)})))));
    Bytes pulseBack = recvDatagram(peer);
    ASSERT_FALSE(pulseBack.empty());
    ASSERT_EQ(readU32(pulseBack.data()), 1u);  // control message 3,000,001

    struct Sent {
        uint32_t id;
        uint8_t channel, type;
    } sent[] = {{101, 5, 2}, {102, 5, 2}, {201, 6, 1}, {103, 5, 2}, {104, 5, 2}};
    // One packet each: the next message is queued once the last one has left.
    for (uint32_t i = 0; i < 5; i++) {
        ASSERT_TRUE(runTime->sendMessage(payload(u32(sent[i].id)), sent[i].channel, sent[i].type, sent[i].id, nullptr));
        Bytes datagram = recvDatagram(peer);
        ASSERT_EQ(readU32(datagram.data()), i + 2);
        auto messages = splitMessages(datagram.data() + 4, datagram.size() - 4);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].channel, sent[i].channel);
    }

    // The peer's book {0, 6}: gap (1, 5), packets 1 to 5 lost.
    sendRaw(peer, packet(2, message(0, 7, cat({message(0, 1, cat({f64(pf::absoluteTimeNow()), f64(0), f64(0), f64(0)})),
                                               message(0, 3, hex("00 00 00 00 07 00 01 00 05 00")),
                                               message(0, 4, u32(0))}))));
    Bytes answer = recvDatagramWithRootMessage(peer, kTBRootMessagePulseBack);
    ASSERT_FALSE(answer.empty());
    auto pulseBacks = rootChildren(answer, kTBRootMessagePulseBack);
    ASSERT_EQ(pulseBacks.size(), 1u);
    auto& pulseBackChildren = pulseBacks[0];
    ASSERT_EQ(pulseBackChildren.size(), 3u);
    EXPECT_EQ(pulseBackChildren[1].type, kTBPulseChildBookAck);
    EXPECT_EQ(pulseBackChildren[1].payload, u32(6));

    // Reported before the answer left.
    auto losses = recorder->losses();
    ASSERT_EQ(losses.size(), 3u);
    EXPECT_EQ(losses[0].channel, 5);
    EXPECT_EQ(losses[0].type, 2);
    EXPECT_EQ(losses[0].ids, (std::vector<uint32_t>{101, 102}));
    EXPECT_EQ(losses[1].channel, 6);
    EXPECT_EQ(losses[1].type, 1);
    EXPECT_EQ(losses[1].ids, (std::vector<uint32_t>{201}));
    EXPECT_EQ(losses[2].channel, 5);
    EXPECT_EQ(losses[2].ids, (std::vector<uint32_t>{103}));
    EXPECT_EQ(runTime->prevRootMessageID(), 3000001u);
    EXPECT_EQ(runTime->numberOfPacketsLost(), 5u);

    // The same book again is nothing new: no second report.
    sendRaw(peer, packet(3, message(0, 7, message(0, 3, hex("00 00 00 00 07 00 01 00 05 00")))));
    ASSERT_FALSE(recvDatagramWithRootMessage(peer, kTBRootMessagePulseBack).empty());
    EXPECT_EQ(recorder->losses().size(), 3u);

    // A later book that still names the gap told before ({0, 6 to 8} less 7: its answer left before
    // our acknowledgement came) counts only packet 7 as lost.
    sendRaw(peer, packet(4, message(0, 7, message(0, 3, hex("00 00 00 00 09 00 01 00 05 00 07 00 01 00")))));
    ASSERT_FALSE(recvDatagramWithRootMessage(peer, kTBRootMessagePulseBack).empty());
    EXPECT_EQ(runTime->numberOfPacketsLost(), 6u);
}

// The peer's book names more lost messages than one lookup holds: every one of them is reported,
// once, in reports of at most 1000 identifiers. In either role: the client takes the desktop's book
// from a pulse, the server the tablet's from a pulse's answer.
TEST_F(DgramRunTimeTest, EveryLossOfABookOfMoreThanALookupHoldsIsReported) {
    for (int64_t role : {TBPeerRoleClient, TBPeerRoleServer}) {
        SCOPED_TRACE(role == TBPeerRoleClient ? "client" : "server");
        startAfresh(role);
        constexpr uint32_t kMessages = 2500;
        for (uint32_t id = 1; id <= kMessages; id++)
            ASSERT_TRUE(runTime->sendMessage(payload(u32(id)), 5, 2, id, nullptr));
        ASSERT_TRUE(waitUntil([&] { return runTime->sentBook()->messageHead() >= kMessages; }));
        // One more in a packet of its own, which the peer receives.
        ASSERT_TRUE(runTime->sendMessage(payload(u32(9999)), 6, 1, 9999, nullptr));
        ASSERT_TRUE(waitUntil([&] { return runTime->sentBook()->messageHead() >= kMessages + 1; }));
        const uint32_t last = runTime->sentBook()->lastPacketSeqNumber();
        ASSERT_LT(last, 40000u);

        // The peer's book {0, last}: every packet between lost.
        const Bytes book =
            cat({u32(0), u16(static_cast<uint16_t>(last + 1)), u16(1), u16(static_cast<uint16_t>(last - 1))});
        auto told = [&] {
            std::vector<uint32_t> ids;
            for (const auto& loss : recorder->losses()) {
                EXPECT_EQ(loss.channel, 5);
                EXPECT_LE(loss.ids.size(), kTBDgramRunTimeMaxLossReport);
                ids.insert(ids.end(), loss.ids.begin(), loss.ids.end());
            }
            return ids;
        };
        if (role == TBPeerRoleClient) {
            sendRaw(peer, packet(1, message(0, kTBRootMessagePulse, message(0, kTBPulseChildRecvBook, book))));
            // Reported before the answer left.
            ASSERT_FALSE(recvDatagramWithRootMessage(peer, kTBRootMessagePulseBack).empty());
        } else {
            sendRaw(peer, packet(1, message(0, kTBRootMessagePulseBack, message(0, kTBPulseChildRecvBook, book))));
            EXPECT_TRUE(waitUntilStill([&] { return told().size() >= kMessages; }));
        }
        std::vector<uint32_t> expected(kMessages);
        for (uint32_t id = 1; id <= kMessages; id++) expected[id - 1] = id;
        const auto ids = told();
        EXPECT_EQ(ids.size(), expected.size());
        EXPECT_EQ(ids, expected);
        EXPECT_EQ(countLines("capacity"), 0u);
    }
}

// A book naming packets we never sent is not the peer's: it is passed over with a line, reports
// nothing, and the peer's real book after it still has its losses reported.
TEST_F(DgramRunTimeTest, BookBeyondWhatWasSentIsIgnored) {
    const struct {
        const char* name;
        Bytes book;
    } forged[] = {{"one past our newest", hex("00 00 00 00 05 00")},                       // {0 ... 4}
                  {"far ahead, naming ours lost", hex("00 00 00 00 e9 03 01 00 e7 03")},  // {0, 1000}
                  {"at the top of the numbering", hex("ff ff ff ff 01 00")}};             // {2^32 - 1}
    for (const auto& f : forged) {
        SCOPED_TRACE(f.name);
        startAfresh(TBPeerRoleClient);
        // Our packets 1 to 3, one message each.
        for (uint32_t id = 101; id <= 103; id++) {
            ASSERT_TRUE(runTime->sendMessage(payload(u32(id)), 5, 2, id, nullptr));
            Bytes datagram = recvDatagram(peer);
            ASSERT_EQ(readU32(datagram.data()), id - 100);
        }

        const size_t lines = countLines("Ignored recvBook");
        sendRaw(peer, packet(1, message(0, 7, message(0, 3, f.book))));
        ASSERT_FALSE(recvDatagramWithRootMessage(peer, kTBRootMessagePulseBack).empty());
        EXPECT_TRUE(recorder->losses().empty());
        EXPECT_EQ(runTime->bookLastPacketSeqNumber(), 0u);
        EXPECT_EQ(countLines("Ignored recvBook"), lines + 1);

        // The peer's real book {0, 1, 3}: packet 2 lost.
        sendRaw(peer, packet(2, message(0, 7, message(0, 3, hex("00 00 00 00 04 00 02 00 01 00")))));
        ASSERT_FALSE(recvDatagramWithRootMessage(peer, kTBRootMessagePulseBack).empty());
        auto losses = recorder->losses();
        ASSERT_EQ(losses.size(), 1u);
        EXPECT_EQ(losses[0].channel, 5);
        EXPECT_EQ(losses[0].type, 2);
        EXPECT_EQ(losses[0].ids, (std::vector<uint32_t>{102}));
        EXPECT_EQ(runTime->bookLastPacketSeqNumber(), 3u);
        EXPECT_EQ(runTime->numberOfPacketsLost(), 1u);
    }
}

// An acknowledgement of our book is the peer's only up to the newest number a book of ours told it:
// one past that (a forged pulse) trims nothing, so the gap before it is still told, and the peer's
// own acknowledgement of the book it was told trims it as before.
TEST_F(DgramRunTimeTest, BookAcknowledgementPastWhatWasToldTrimsNothing) {
    start(TBPeerRoleClient);
    auto pulseWithAck = [&](uint32_t seq, uint32_t ack) {
        sendRaw(peer, packet(seq, message(0, 7, message(0, 4, u32(ack)))));
        return recvBookOfPulseBack();
    };
    // Packets 1 and 3 of the peer: 2 is lost, and no book has told it yet.
    sendRaw(peer, packet(1, message(5, 2, u32(1))));
    sendRaw(peer, packet(3, message(5, 2, u32(3))));
    ASSERT_TRUE(waitUntil([&] { return recorder->messageCount() == 2; }));
    // Forged: acknowledges packet 4 (this very pulse) before any book went.
    EXPECT_EQ(pulseWithAck(4, 4), hex("00 00 00 00 05 00 02 00 01 00"));  // {0 ... 4} less 2
    // The peer's acknowledgement of that book.
    EXPECT_EQ(pulseWithAck(5, 4), hex("04 00 00 00 02 00"));  // {4, 5}
}

// Our book grows past what a pulse may carry: its oldest part goes first, as many gaps as fit, and
// once the peer has acknowledged that part the next answer tells the rest. No gap goes untold.
TEST_F(DgramRunTimeTest, BookTooLargeForAPulseIsToldInParts) {
    start(TBPeerRoleClient);
    // 501 gaps: packets 1, 3, 5, ... 1001, each a backup pulse, which nobody answers.
    for (uint32_t seq = 1; seq <= 1001; seq += 2) sendRaw(peer, packet(seq, message(0, 9, {0})));
    auto bookOfAnswerTo = [&](uint32_t seq, const Bytes& ack) {
        const Bytes timestamp = message(0, 1, cat({f64(pf::absoluteTimeNow()), f64(0), f64(0), f64(0)}));
        sendRaw(peer, packet(seq, message(0, 7, ack.empty() ? timestamp : cat({message(0, 4, ack), timestamp}))));
        return recvBookOfPulseBack();
    };
    // {0 ... 997} less 2, 4, ... 996: 498 gaps, 1,998 bytes.
    Bytes first = cat({u32(0), u16(998)});
    for (uint16_t gap = 2; gap <= 996; gap += 2) first = cat({first, u16(gap), u16(1)});
    EXPECT_EQ(bookOfAnswerTo(1003, {}), first);
    // The peer acknowledges it: the rest, {997 ... 1004} less 998, 1000, 1002.
    EXPECT_EQ(bookOfAnswerTo(1004, u32(997)), hex("e5 03 00 00 08 00  01 00 01 00  03 00 01 00  05 00 01 00"));
    EXPECT_EQ(countLines("recvBook"), 0u);
}

TEST_F(DgramRunTimeTest, ClientSendsBackupPulsesWhileItHearsNothing) {
    start(TBPeerRoleClient);
    advance(0.1);
    EXPECT_EQ(recvDatagram(peer), hex("01 00 00 00  00 09 01 00  00"));
    advance(0.1);
    EXPECT_EQ(recvDatagram(peer), hex("02 00 00 00  00 09 01 00  00"));

    // Something arrives 0.05 s after the last tick: the next tick, 0.06 s later, stays quiet.
    advance(0.05);
    double heard = runTime->lastRecvTime();
    sendRaw(peer, packet(1, message(0, 9, {0})));
    ASSERT_TRUE(waitUntil([&] { return runTime->lastRecvTime() > heard; }));
    advance(0.06);
    ASSERT_TRUE(runTime->sendMessage(payload({7}), 5, 1, 0, nullptr));
    Bytes next = recvDatagram(peer);
    ASSERT_GE(next.size(), 5u);
    EXPECT_EQ(next[4], 5) << "a backup pulse went out although the peer was heard";

    // Idle: no backup pulses at all.
    runTime->setIdle(true);
    advance(1.0);
    ASSERT_TRUE(runTime->sendMessage(payload({8}), 5, 1, 0, nullptr));
    next = recvDatagram(peer);
    ASSERT_GE(next.size(), 5u);
    EXPECT_EQ(next[4], 5);
}

// Silence is measured on the monotonic clock: a step of the wall clock (a time sync after resume),
// forward or back, neither ends a link the peer keeps alive nor hides one that went quiet. The
// keep-alive first reports a silent peer after more than 5 s, and the backup pulse goes out on
// every 0.1 s tick while nothing is heard and never while the peer talks.
TEST_F(DgramRunTimeTest, AWallClockStepNeitherEndsAHealthyLinkNorHidesADeadOne) {
    const struct {
        const char* name;
        double step;
        bool peerTalks;
    } cases[] = {{"healthy, clock stepped on", 3600, true},
                 {"healthy, clock stepped back", -3600, true},
                 {"silent, clock stepped on", 3600, false},
                 {"silent, clock stepped back", -3600, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startAfresh(TBPeerRoleClient);

        const double tick = 0.05;
        const double started = pf::monotonicNow();
        double firstFailure = -1;
        for (int i = 1; i <= 160; i++) {
            if (c.peerTalks && i % 2 == 0) {
                // Halfway between two backup-pulse ticks.
                size_t heard = recorder->messageCount();
                sendRaw(peer, packet(static_cast<uint32_t>(i), message(5, 1, {1})));
                ASSERT_TRUE(waitUntilStill([&] { return recorder->messageCount() > heard; }));
            }
            // Just before both timers tick at 3 s.
            if (i == 60) clock->setAbsoluteTime(clock->absoluteTime() + c.step);
            advance(tick);
            if (firstFailure < 0 && !failures->recvs().empty()) firstFailure = pf::monotonicNow() - started;
        }

        // What the peer got: backup pulses only, several to a datagram when they queued up while
        // the clock stood still.
        size_t backupPulses = 0;
        Bytes buffer(2048);
        while (waitUntil([&] { return peer->selectReadWithTimeout(0.0005, nullptr); }, std::chrono::milliseconds(300))) {
            ssize_t n = peer->recv(buffer.data(), buffer.size(), 0, nullptr);
            ASSERT_GT(n, 4);
            for (const auto& m : splitMessages(buffer.data() + 4, static_cast<size_t>(n) - 4)) {
                EXPECT_EQ(m.channel, 0);
                EXPECT_EQ(m.type, kTBRootMessageBackupPulse);
                backupPulses++;
            }
        }
        if (c.peerTalks) {
            EXPECT_TRUE(failures->recvs().empty());
            EXPECT_EQ(backupPulses, 0u);
        } else {
            ASSERT_FALSE(failures->recvs().empty());
            EXPECT_EQ(failures->recvs()[0].code(), kTBRunTimeKeepAliveTimeoutErrorCode);
            EXPECT_GT(firstFailure, kTBKeepAliveTimeout);
            EXPECT_LT(firstFailure, kTBKeepAliveTimeout + kTBKeepAliveInterval + tick * 2);
            EXPECT_GE(backupPulses, 78u);  // one per 0.1 s tick over 8 s
        }
    }
}

// Only datagrams the receiver takes in show that the peer is there: a stream of ones it drops keeps
// no link alive, and the keep-alive reports the silence as if nothing had come.
TEST_F(DgramRunTimeTest, DatagramsItDropsDoNotKeepTheLinkAlive) {
    const uint32_t far = 5 + kTBDgramReceiverMaxSequenceLead + 1;
    const struct {
        const char* name;
        std::function<uint32_t(uint32_t)> number;  // of the i-th dropped datagram
    } cases[] = {{"too late", [](uint32_t) { return 3u; }},
                 {"repeats", [](uint32_t) { return 5u; }},
                 // each beyond the lead of every other: forgeries that never agree
                 {"far ahead", [far](uint32_t i) { return far + i * (kTBDgramReceiverMaxSequenceLead + 1); }}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startAfresh(TBPeerRoleClient);
        const double started = pf::monotonicNow();
        sendRaw(peer, packet(5, message(5, 1, {5})));
        ASSERT_TRUE(waitUntilStill([&] { return recorder->messageCount() == 1; }));
        double firstFailure = -1;
        for (uint32_t i = 0; i < 14 && firstFailure < 0; i++) {
            uint64_t sessions = runTime->receiver()->sessionID();
            sendRaw(peer, packet(c.number(i), message(5, 1, {9})));
            ASSERT_TRUE(waitUntilStill([&] { return runTime->receiver()->sessionID() > sessions; }));
            advance(0.5);
            if (!failures->recvs().empty()) firstFailure = pf::monotonicNow() - started;
        }
        EXPECT_EQ(recorder->messageCount(), 1u);
        ASSERT_FALSE(failures->recvs().empty());
        EXPECT_EQ(failures->recvs()[0].code(), kTBRunTimeKeepAliveTimeoutErrorCode);
        EXPECT_GT(firstFailure, kTBKeepAliveTimeout);
        EXPECT_LE(firstFailure, kTBKeepAliveTimeout + kTBKeepAliveInterval + 0.01);
    }
}

// The pause after two receive errors in a row depends on how far apart they came by the monotonic
// clock, whatever the wall clock did meanwhile.
TEST_F(DgramRunTimeTest, TheReceiveErrorThrottleIgnoresWallClockSteps) {
    const struct {
        const char* name;
        double apart;
        double step;
        bool pauses;
    } cases[] = {{"2 s apart, clock stepped back", 2.0, -3600, false},
                 {"0.5 s apart, clock stepped on", 0.5, 3600, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startAfresh(TBPeerRoleClient);
        // A handler runs on the receive thread, where the throttle applies.
        auto token = std::make_shared<int>(0);
        std::mutex lock;
        std::vector<double> reportSeconds;
        runTime->setReceiverTarget(token, 6, [&](TBSocketRunTime& rt, TBMessages, uint8_t, uint8_t) {
            auto begin = std::chrono::steady_clock::now();
            rt.receiveSessionDidReceiveError(TBError("Test", 1));
            std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
            std::lock_guard<std::mutex> guard(lock);
            reportSeconds.push_back(took.count());
        });
        auto reports = [&] {
            std::lock_guard<std::mutex> guard(lock);
            return reportSeconds;
        };
        sendRaw(peer, packet(1, message(6, 1, {1})));
        ASSERT_TRUE(waitUntilStill([&] { return reports().size() == 1; }));
        clock->advance(c.apart);
        clock->setAbsoluteTime(clock->absoluteTime() + c.step);
        sendRaw(peer, packet(2, message(6, 1, {2})));
        ASSERT_TRUE(waitUntilStill([&] { return reports().size() == 2; }));
        EXPECT_LT(reports()[0], 0.5);
        if (c.pauses) {
            EXPECT_GE(reports()[1], kTBReceiveErrorThrottleTime * 0.9);
        } else {
            EXPECT_LT(reports()[1], 0.5);  // a generous bound: no pause was taken
        }
        EXPECT_EQ(failures->recvs().size(), 2u);
    }
}

// The tablet's end of the datagram link (the client) receives and sends on the processors set
// aside for the pen. The desktop's (the server: the simulated desktop, in the tablet's process in
// the tests and benchmarks) answers the pen's records at once, with the pen's short slices, but
// sends the video too, and keeps off those processors.
TEST_F(DgramRunTimeTest, EachEndRunsWhereItsWorkBelongs) {
    const std::vector<int> pen = penProcessors();
    if (pen.empty()) GTEST_SKIP() << "no processors are set aside for the pen here";
    uint64_t penSlice = 0;
    std::thread([&] {
        pf::setCurrentThreadLatencySensitive();
        penSlice = currentSliceNanoseconds();
    }).join();
    struct Seen {
        std::vector<int> processors;
        uint64_t slice = 0;
        static Seen here() { return {currentProcessors(), currentSliceNanoseconds()}; }
    };
    class Where : public TBDgramSocketRunTimeUnitTestDelegate {
    public:
        void socketRunTimeWillSendPacket(TBDgramSocketRunTime&, const std::shared_ptr<TBWriteData>&,
                                         const std::vector<std::shared_ptr<TBWriteData>>&) override {
            std::lock_guard<std::mutex> guard(lock);
            sent = Seen::here();
        }
        std::mutex lock;
        Seen sent;
    };
    for (int64_t role : {TBPeerRoleClient, TBPeerRoleServer}) {
        SCOPED_TRACE(role == TBPeerRoleClient ? "the tablet's end" : "the desktop's end");
        if (runTime) {
            runTime->close();
            pair = dgramPair();
            recorder = std::make_shared<ChannelRecorder>();
        }
        std::mutex lock;
        Seen received;
        recorder->onReceive = [&] {
            std::lock_guard<std::mutex> guard(lock);
            received = Seen::here();
        };
        start(role);
        auto where = std::make_shared<Where>();
        runTime->setUnitTestDelegate(where);
        sendRaw(peer, packet(1, message(5, 1, hex("c0 ff ee"))));
        ASSERT_TRUE(waitUntil([&] { return recorder->messageCount() == 1; }));
        ASSERT_TRUE(runTime->sendMessage(payload({7}), 5, 1, 0, nullptr));
        ASSERT_TRUE(waitUntil([&] {
            std::lock_guard<std::mutex> guard(where->lock);
            return !where->sent.processors.empty();
        }));
        runTime->close();
        std::lock_guard<std::mutex> guard(lock);
        std::lock_guard<std::mutex> sent(where->lock);
        for (const Seen& seen : {received, where->sent}) {
            if (role == TBPeerRoleClient)
                EXPECT_EQ(seen.processors, pen);
            else
                EXPECT_FALSE(sharesAny(seen.processors, pen)) << "on a processor set aside for the pen";
            EXPECT_EQ(seen.slice, penSlice);
        }
    }
}

// Junk and broken messages from the peer are dropped with a line; the link goes on.
TEST_F(DgramRunTimeTest, GarbageDatagramsDoNotDropTheLink) {
    start(TBPeerRoleClient);
    std::vector<Bytes> garbage = {
        {},                                                          // empty
        hex("01 02 03"),                                             // shorter than a packet
        hex("01 00 00 00 05 01 00 00"),                              // 8 bytes
        Bytes(2000, 0x41),                                           // longer than a packet
        packet(1, hex("0f 01 02 00 aa bb")),                         // channel 15
        packet(2, hex("05 01 64 00 01 02 03 04 05")),                // a cut message never continued
        packet(3, message(0, 7, cat({message(0, 1, Bytes(16, 1)),   // short time stamp
                                     message(0, 3, hex("01 02 03 04 05")),  // no book
                                     message(0, 4, hex("01 02")),    // short acknowledgement
                                     hex("00 05 10 00 01")}))),      // a child cut short
        packet(4, message(0, 7, {})),                                // a pulse with no children
        packet(5, message(0, 8, message(0, 2, hex("01")))),          // a pulse-back to a client
        packet(6, message(0, 33, hex("01 02 03"))),                  // no such control message
        packet(7, hex("00 07 02 00 01 02 03")),                      // trailing bytes after a message
        packet(0, message(5, 1, hex("dd"))),                         // too late
        packet(7, message(5, 1, hex("dd"))),                         // a duplicate
    };
    for (const auto& g : garbage) sendRaw(peer, g);

    double good = pf::absoluteTimeNow();
    sendRaw(peer, packet(8, cat({message(5, 1, hex("c0 ff ee")),
                                 message(0, 7, message(0, 1, cat({f64(good), f64(0.5), f64(1), f64(0.25)})))})));
    // The answer to the good pulse echoes its time stamp.
    bool answered = false;
    for (int i = 0; i < 20 && !answered; i++) {
        Bytes answer = recvDatagramWithRootMessage(peer, kTBRootMessagePulseBack);
        ASSERT_FALSE(answer.empty());
        for (const auto& pulseBack : rootChildren(answer, kTBRootMessagePulseBack))
            for (const auto& child : pulseBack)
                answered |= child.type == kTBPulseChildTimestampBack && child.payload == f64(good);
    }
    EXPECT_TRUE(answered);
    EXPECT_TRUE(waitUntil([&] { return recorder->messageCount() == 1; }));
    EXPECT_EQ(recorder->batches()[0].payloads[0], hex("c0 ff ee"));
    EXPECT_EQ(runTime->RTT(), 0.5);
    EXPECT_TRUE(runTime->isRunning());
    EXPECT_TRUE(failures->recvs().empty());
}

TEST_F(DgramRunTimeTest, RefusedSendIsReportedAsErrorThreeThousand) {
    start(TBPeerRoleClient);
    EXPECT_FALSE(runTime->sendMessage(payload({1}), 1, 0, 0, nullptr));  // the segment channel
    auto sends = failures->sends();
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].domain(), "TBDgramSocketRunTime");
    EXPECT_EQ(sends[0].code(), 3000);
}

// The server's pulse carries 1, 3, 4; the client's book trims its own and gives the next
// acknowledgement; a book with nothing new delivers no bytes.
TEST_F(DgramRunTimeTest, ServerPulsesWithBookAndAcknowledgement) {
    start(TBPeerRoleServer);
    runTime->setIdle(false);  // the pulses start here
    clock->advance(0.05);
    double sent = pf::absoluteTimeNow();
    ASSERT_TRUE(waitUntilStill([&] { return runTime->rootMessageID() == 1; }));  // time stamp taken
    Bytes expected = packet(1, message(0, 7, cat({message(0, 1, cat({f64(sent), f64(0), f64(512000), f64(0.03)})),
                                                   message(0, 3, hex("00 00 00 00 01 00")),  // {0}
                                                   message(0, 4, u32(0))})));
    EXPECT_EQ(recvDatagram(peer), expected);

    // The client's answer from its packet 1: echo, acknowledgement of {0}, its book {0, 1}.
    sendRaw(peer, packet(1, message(0, 8, cat({message(0, 2, f64(sent)), message(0, 4, u32(0)),
                                               message(0, 3, hex("00 00 00 00 02 00"))}))));
    ASSERT_TRUE(waitUntil([&] { return runTime->currentRecvBookAck() == 1; }));
    EXPECT_GE(runTime->lastRTT(), 0);
    EXPECT_LT(runTime->lastRTT(), 0.05);  // the clock only moved by the nudges
    EXPECT_EQ(runTime->totalBytesDelivered(), expected.size());

    clock->advance(0.05);
    double sent2 = pf::absoluteTimeNow();
    ASSERT_TRUE(waitUntilStill([&] { return runTime->rootMessageID() == 2; }));
    auto pulses = rootChildren(recvDatagram(peer), kTBRootMessagePulse);
    ASSERT_EQ(pulses.size(), 1u);
    auto& kids = pulses[0];
    ASSERT_EQ(kids.size(), 3u);
    EXPECT_EQ(kids[1].payload, hex("00 00 00 00 02 00"));  // {0, 1}
    EXPECT_EQ(kids[2].payload, u32(1));

    // The same client book again: nothing delivered, a throughput of 0.
    sendRaw(peer, packet(2, message(0, 8, cat({message(0, 2, f64(sent2)), message(0, 4, u32(1)),
                                               message(0, 3, hex("00 00 00 00 02 00"))}))));
    ASSERT_TRUE(waitUntil([&] { return runTime->lastThroughput() == 0; }));
    EXPECT_EQ(runTime->totalBytesDelivered(), expected.size());
    EXPECT_TRUE(recorder->losses().empty());
}

}  // namespace
}  // namespace link_test
