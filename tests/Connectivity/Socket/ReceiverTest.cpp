// Receivers: datagram bursts put in order and reassembled, streams cut into messages. The byte
// layouts are written out by hand; the sockets are socket pairs and loopback.
#include <gtest/gtest.h>

#include <map>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "../../CorvaKit/Utils/LogCapture.h"
#include "Connectivity/Socket/TBDgramReceiver.h"
#include "Platform/Foundation/Clock.h"
#include "Connectivity/Socket/TBDgramTransmitter.h"
#include "Connectivity/Socket/TBSocket.h"
#include "Connectivity/Socket/TBStreamReceiver.h"
#include "Connectivity/Socket/TBStreamTransmitter.h"
#include "CorvaKit/Data/TBDataConnectivity.h"
#include "CorvaKit/Data/TBReadData.h"
#include "CorvaKit/Data/TBWriteData.h"
#include "Platform/Foundation/Notifications.h"
#include "Platform/Foundation/RunLoop.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Numbers = std::vector<uint32_t>;
using utils_test::LogCapture;

// A message as handed out: its records and its payload.
struct Got {
    uint8_t channel = 0;
    uint8_t type = 0;
    uint32_t seq = 0;
    Bytes payload;
    bool operator==(const Got&) const = default;
};

void PrintTo(const Got& g, std::ostream* os) {
    *os << "{ch " << int(g.channel) << " t " << int(g.type) << " #" << g.seq << " [";
    for (uint8_t b : g.payload) *os << std::hex << int(b) << ' ';
    *os << std::dec << "]}";
}

Got got(const TBReadData& m) {
    const uint8_t* p = m.bytes();
    return {m.messageInfo().channel, m.messageInfo().type, m.packetInfo().sequenceNumber, Bytes(p, p + m.length())};
}

Bytes textBytes(const char* s) { return Bytes(s, s + strlen(s)); }

// A TBSocket over a descriptor made elsewhere (a socket pair's end).
std::shared_ptr<TBSocket> wrapReceiverSocket(int fd, int domain, int type) {
    auto socket = TBSocket::socketWithDomain(domain, type);
    socket->close();
    socket->setDescriptor(fd);
    return socket;
}

// Runs the call on a thread; a call still blocked after the limit is woken by closing the
// socket, and the test fails.
template <class F>
auto within(const std::shared_ptr<TBSocket>& socket, F call) {
    auto future = std::async(std::launch::async, call);
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "the call did not return";
        socket->close();
    }
    return future.get();
}

// ---------------------------------------------------------------------------------------------
// Datagram receiver

struct DgramSession {
    bool ok = false;
    TBError error;
    uint64_t id = 0;
    Numbers packets;
    std::vector<Got> messages;
    std::vector<bool> reassembled;
};

// Runs one session, copies out what it handed out and checks that ending it invalidates all of it.
DgramSession runSession(TBDgramReceiver& receiver) {
    DgramSession s;
    const std::shared_ptr<TBReadData>* packets = nullptr;
    const std::shared_ptr<TBReadData>* messages = nullptr;
    uint64_t packetsCount = 0;
    uint64_t messagesCount = 0;
    s.ok = receiver.beginSession(&s.id, &packets, &packetsCount, &messages, &messagesCount, &s.error);
    if (!s.ok) {
        EXPECT_FALSE(receiver.sessionDidBegin());
        return s;
    }
    EXPECT_TRUE(receiver.sessionDidBegin());
    std::vector<std::shared_ptr<TBReadData>> handed;
    for (uint64_t i = 0; i < packetsCount; i++) {
        s.packets.push_back(packets[i]->packetInfo().sequenceNumber);
        handed.push_back(packets[i]);
    }
    for (uint64_t i = 0; i < messagesCount; i++) {
        s.messages.push_back(got(*messages[i]));
        s.reassembled.push_back(messages[i]->isReassebled());
        handed.push_back(messages[i]);
    }
    receiver.endReceiveSession(s.id);
    EXPECT_FALSE(receiver.sessionDidBegin());
    for (const auto& reader : handed) {
        EXPECT_TRUE(reader->isMemoryInvalid()) << "a reader handed out is still valid after the session";
    }
    return s;
}

// A datagram socket pair: the test writes datagrams on one end, the receiver reads the other.
// Datagrams written are queued at once, so each burst is exactly what was written before it.
class ReceiverDgramPair {
public:
    explicit ReceiverDgramPair(uint64_t packetLength = kTBDgramReceiverPacketLength,
                               uint64_t capacity = kTBDgramReceiverSessionCapacity) {
        int sv[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM, 0, sv), 0);
        peer_ = sv[0];
        int size = 4 << 20;
        ::setsockopt(peer_, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        ::setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        socket = wrapReceiverSocket(sv[1], AF_UNIX, SOCK_DGRAM);
        receiver = TBDgramReceiver::receiverWithSocket(socket, packetLength, capacity);
    }
    ~ReceiverDgramPair() {
        receiver.reset();
        ::close(peer_);
    }
    void send(const Bytes& datagram) const {
        ASSERT_EQ(::send(peer_, datagram.data(), datagram.size(), 0), static_cast<ssize_t>(datagram.size()));
    }
    void sendAll(const std::vector<Bytes>& datagrams) const {
        for (const auto& d : datagrams) send(d);
    }

    std::shared_ptr<TBSocket> socket;
    std::shared_ptr<TBDgramReceiver> receiver;

private:
    int peer_ = -1;
};

// A packet of one message on channel 5, type 2, whose one payload byte is the packet's number.
Bytes small(uint8_t seq) {
    return {seq, 0x00, 0x00, 0x00, 0x05, 0x02, 0x01, 0x00, seq};
}
Got smallGot(uint8_t seq) {
    return {5, 2, seq, {seq}};
}

struct Stats {
    uint64_t recovered = 0;
    uint64_t unrecoverable = 0;
    uint64_t duplicated = 0;
    uint64_t invalid = 0;
    uint64_t pending = 0;
};

struct Burst {
    std::vector<Bytes> datagrams;
    Numbers packets;
    std::vector<Got> messages;
};

struct DgramCase {
    const char* name;
    std::vector<Burst> bursts;
    uint32_t recvSeqNumber;
    Stats last;
};

TEST(DgramReceiver, OrdersAndReassemblesTheFixtures) {
    // A message on channel 6, type 9, of 10 bytes "0123456789", cut after 4 and 7 bytes: head in
    // packet 10, segment 0 in 11, segment 1 in 12.
    const Bytes p10 = {0x0A, 0x00, 0x00, 0x00, 0x06, 0x09, 0x0A, 0x00, '0', '1', '2', '3'};
    const Bytes p11 = {0x0B, 0x00, 0x00, 0x00, 0x01, 0x00, 0x03, 0x00, '4', '5', '6'};
    const Bytes p12 = {0x0C, 0x00, 0x00, 0x00, 0x01, 0x01, 0x03, 0x00, '7', '8', '9'};
    const Got whole = {6, 9, 10, textBytes("0123456789")};
    // Packet 20 ends with a head declaring 6 bytes; packet 21 opens with its segment.
    const Bytes p20 = {0x14, 0x00, 0x00, 0x00, 0x05, 0x02, 0x01, 0x00, 0xB0, 0x06, 0x09, 0x06, 0x00, 'a', 'b', 'c'};
    const Bytes p21 = {0x15, 0x00, 0x00, 0x00, 0x01, 0x00, 0x03, 0x00, 'd', 'e', 'f', 0x05, 0x03, 0x01, 0x00, 0xB1};
    // Packet 7 holding three messages, the last one empty.
    const Bytes three = {0x07, 0x00, 0x00, 0x00, 0x05, 0x01, 0x01, 0x00, 0x11, 0x05,
                         0x02, 0x02, 0x00, 0x21, 0x22, 0x09, 0x03, 0x00, 0x00};
    // Packet 8: one message and 3 bytes too few for another header.
    const Bytes trailing = {0x08, 0x00, 0x00, 0x00, 0x05, 0x01, 0x01, 0x00, 0x11, 0xEE, 0xEE, 0xEE};
    // Packet 9: a segment whose head never came, then a message.
    const Bytes orphan = {0x09, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0xEE, 0xEE, 0x05, 0x01, 0x01, 0x00, 0x12};
    // Packet 14: the segment of a message whose head went with packet 13, then a message.
    const Bytes afterLostHead = {0x0E, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0xEE, 0xEE, 0x05, 0x01, 0x01, 0x00, 0x14};
    // 8 bytes: a packet number and an empty message, too short to be a datagram.
    const Bytes eightBytes = {0x05, 0x00, 0x00, 0x00, 0x05, 0x02, 0x00, 0x00};

    const DgramCase cases[] = {
        {"5, 6, 8, 7 after a session that ended at 4",
         {{{small(4)}, {4}, {smallGot(4)}},
          {{small(5), small(6), small(8), small(7)},
           {5, 6, 7, 8},
           {smallGot(5), smallGot(6), smallGot(7), smallGot(8)}}},
         8,
         {.recovered = 1}},
        {"3 is too late after 4, a second 8 is a duplicate",
         {{{small(4)}, {4}, {smallGot(4)}},
          {{small(5), small(3), small(6), small(8), small(7), small(8)},
           {5, 6, 7, 8},
           {smallGot(5), smallGot(6), smallGot(7), smallGot(8)}}},
         8,
         {.recovered = 1, .unrecoverable = 1, .duplicated = 1}},
        {"head in 10, segments in 11 and 12", {{{p10, p11, p12}, {10, 11, 12}, {whole}}}, 12, {}},
        {"segments arriving before their head", {{{p12, p10, p11}, {10, 11, 12}, {whole}}}, 12, {.recovered = 2}},
        {"11 lost: 10 and 12 dropped when 13 arrives",
         {{{p10, p12}, {10, 12}, {}}, {{small(13)}, {13}, {smallGot(13)}}},
         13,
         {}},
        {"head at the end of one burst, segment in the next",
         {{{p20}, {20}, {{5, 2, 20, {0xB0}}}}, {{p21}, {21}, {{6, 9, 20, textBytes("abcdef")}, {5, 3, 21, {0xB1}}}}},
         21,
         {}},
        {"three messages in one datagram",
         {{{three}, {7}, {{5, 1, 7, {0x11}}, {5, 2, 7, {0x21, 0x22}}, {9, 3, 7, {}}}}},
         7,
         {}},
        {"1 to 3 trailing bytes are ignored", {{{trailing}, {8}, {{5, 1, 8, {0x11}}}}}, 8, {}},
        {"a segment without its head is dropped", {{{orphan}, {9}, {{5, 1, 9, {0x12}}}}}, 9, {}},
        {"13 lost: the segment of its message leaves the whole one before it",
         {{{p10, p11, p12, afterLostHead}, {10, 11, 12, 14}, {whole, {5, 1, 14, {0x14}}}}},
         14,
         {}},
        {"a datagram of 8 bytes is dropped and the burst goes on",
         {{{eightBytes, small(6)}, {6}, {smallGot(6)}}},
         6,
         {.invalid = 1}},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReceiverDgramPair pair;
        ASSERT_TRUE(pair.receiver);
        uint64_t session = 0;
        for (const auto& burst : c.bursts) {
            pair.sendAll(burst.datagrams);
            auto s = runSession(*pair.receiver);
            ASSERT_TRUE(s.ok) << s.error.description();
            EXPECT_EQ(s.id, ++session);
            EXPECT_EQ(s.packets, burst.packets);
            EXPECT_EQ(s.messages, burst.messages);
        }
        EXPECT_EQ(pair.receiver->recvSeqNumber(), c.recvSeqNumber);
        EXPECT_EQ(pair.receiver->recoveredPacketsCount(), c.last.recovered);
        EXPECT_EQ(pair.receiver->outOfSessionPacketsCount(), c.last.unrecoverable);
        EXPECT_EQ(pair.receiver->duplicatePacketsCount(), c.last.duplicated);
        EXPECT_EQ(pair.receiver->invalidPacketsCount(), c.last.invalid);
        EXPECT_EQ(pair.receiver->pendingSegmentsCount(), c.last.pending);
    }
}

// A packet of one message on channel 5 with any 32-bit number.
Bytes numbered(uint32_t seq) {
    Bytes b = small(static_cast<uint8_t>(seq));
    memcpy(b.data(), &seq, 4);
    return b;
}

Numbers from(uint32_t first, uint32_t last) {
    Numbers n;
    for (uint32_t i = first; i <= last; i++) n.push_back(i);
    return n;
}

// Numbers further ahead of the newest than a book can span. One such packet, or a few, or many
// that disagree with one another, are forgeries and dropped: the real packets after them go on.
// A run of them that agree, once the real numbering has been quiet for a while, means the peer's
// numbering moved on for good: the receiver follows it from the run's eighth packet on, and the
// run's earlier packets are left as gaps. While the real numbering still comes, no run is followed,
// however long.
TEST(DgramReceiver, FollowsANumberingThatMovedOnButNoForgery) {
    const uint32_t lead = kTBDgramReceiverMaxSequenceLead;
    const double quiet = kTBDgramReceiverResyncQuietInterval;
    const uint32_t far = 2 + lead + 1;  // beyond the lead of packet 2
    auto runOf = [](uint32_t first, uint32_t count) {
        std::vector<Bytes> run;
        for (uint32_t i = 0; i < count; i++) run.push_back(numbered(first + i));
        return run;
    };
    const std::vector<Bytes> run = runOf(far, kTBDgramReceiverResyncRunLength);  // far ... far + 7
    std::vector<Bytes> oneShort(run.begin(), run.end() - 1);
    // beyond the lead of packet 3
    const std::vector<Bytes> oneShortLater = runOf(far + 10, kTBDgramReceiverResyncRunLength - 1);
    std::vector<Bytes> scattered;  // each beyond the lead of every other
    for (uint32_t i = 0; i < kTBDgramReceiverResyncRunLength; i++) scattered.push_back(numbered(far + i * (lead + 1)));
    const uint32_t nearTop = 0xFFFFFF00u;

    struct Case {
        const char* name;
        double quietFor;                         // seconds without a packet after packets 1 and 2
        std::vector<std::vector<Bytes>> bursts;  // then
        std::vector<Numbers> packets;
        uint32_t recvSeqNumber;
        uint32_t resynchronisedAfter;  // 0: never
    };
    auto then = [](std::vector<Bytes> a, const std::vector<Bytes>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const Case cases[] = {
        {"one forged packet", quiet, {{numbered(far), small(3)}, {small(4)}}, {{3}, {4}}, 4, 0},
        {"within the lead it is held", quiet, {{small(3), numbered(3 + lead)}}, {{3}}, 3, 0},
        {"a run one short, then a real packet",
         quiet,
         {then(oneShort, {small(3)}), oneShortLater},
         {{3}, {}},
         3,
         0},
        {"far packets that disagree", quiet, {scattered, {small(3)}}, {{}, {3}}, 3, 0},
        {"the numbering moved on",
         quiet,
         {run, {numbered(far + 9), numbered(far + 8)}},
         {{far + 7}, {far + 8, far + 9}},
         far + 9,
         far - 1},
        {"the run spread over sessions",
         quiet,
         {oneShort, {numbered(far + 7)}, {numbered(far + 8)}},
         {{}, {far + 7}, {far + 8}},
         far + 8,
         far - 1},
        {"8 forged near 2^32 while the numbering goes on",
         0,
         {runOf(nearTop, 8), {small(3)}, runOf(nearTop + 8, 8), {small(4)}},
         {{}, {3}, {}, {4}},
         4,
         0},
        {"100 forged near 2^32 while the numbering goes on",
         quiet / 2,
         {runOf(nearTop, 100), {small(3)}},
         {{}, {3}},
         3,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto clock = std::make_shared<pf::ManualClock>();
        pf::ClockOverride useClock(clock);
        ReceiverDgramPair pair;
        pair.sendAll({small(1), small(2)});
        EXPECT_EQ(runSession(*pair.receiver).packets, (Numbers{1, 2}));
        clock->advance(c.quietFor);
        bool resynchronised = false;
        for (size_t i = 0; i < c.bursts.size(); i++) {
            pair.sendAll(c.bursts[i]);
            auto session = runSession(*pair.receiver);
            ASSERT_TRUE(session.ok);
            EXPECT_EQ(session.packets, c.packets[i]) << "burst " << i;
            if (pair.receiver->sessionResynchronised()) {
                EXPECT_FALSE(resynchronised) << "followed twice";
                resynchronised = true;
                EXPECT_EQ(pair.receiver->resynchronisedAfter(), c.resynchronisedAfter);
            }
        }
        EXPECT_EQ(resynchronised, c.resynchronisedAfter != 0);
        EXPECT_EQ(pair.receiver->resynchronisationsCount(), c.resynchronisedAfter != 0 ? 1u : 0u);
        EXPECT_EQ(pair.receiver->recvSeqNumber(), c.recvSeqNumber);
    }
}

// Within the lead, a packet more than a burst's worth ahead of the newest is a jump: it moves the
// window only once later packets confirm it while nothing of the window's own numbering comes for
// a while, as after a stall on the air. Forged jumps, alone or in runs, while the peer's numbering
// goes on, change nothing; when a jump was followed while the peer was quiet and its numbering
// then keeps coming behind, the receiver goes back to it.
TEST(DgramReceiver, AJumpMovesTheWindowOnlyOnceConfirmedAndTheWindowGoesBackToThePeer) {
    const double quiet = kTBDgramReceiverResyncQuietInterval;
    const uint32_t gap = kTBDgramReceiverMaxUnconfirmedGap;
    auto runOf = [](uint32_t first, uint32_t count) {
        std::vector<Bytes> run;
        for (uint32_t i = 0; i < count; i++) run.push_back(numbered(first + i));
        return run;
    };
    auto mixed = [](std::vector<Bytes> forged, std::vector<Bytes> real) {
        // One real packet after every forged one, while they last.
        std::vector<Bytes> out;
        for (size_t i = 0; i < std::max(forged.size(), real.size()); i++) {
            if (i < forged.size()) out.push_back(forged[i]);
            if (i < real.size()) out.push_back(real[i]);
        }
        return out;
    };
    auto realFrom = [](uint8_t first, uint8_t count) {
        std::vector<Bytes> run;
        for (uint8_t i = 0; i < count; i++) run.push_back(small(static_cast<uint8_t>(first + i)));
        return run;
    };
    auto then = [](std::vector<Bytes> a, const std::vector<Bytes>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Burst {
        double after;  // seconds without a packet before it
        std::vector<Bytes> datagrams;
        Numbers packets;
    };
    struct Case {
        std::string name;
        std::vector<Burst> bursts;  // after packets 1 and 2
        uint32_t recvSeqNumber;
        uint64_t jumps;
        uint32_t wentBackAfter;  // 0: never
    };
    std::vector<Case> cases = {
        {"a gap of a burst's worth is taken at once", {{0, {small(3), numbered(3 + gap)}, {3, 3 + gap}}}, 3 + gap, 0, 0},
        {"a stall: the packets after it confirm it",
         {{quiet, runOf(5002, 4), from(5002, 5005)}, {0, {numbered(5006)}, {5006}}},
         5006,
         1,
         0},
        {"a stall confirmed over sessions: what came before the confirmation stays a gap",
         {{quiet, runOf(5002, 1), {}}, {0, runOf(5003, 1), {}}, {0, runOf(5004, 2), {5004, 5005}}},
         5005,
         1,
         0},
        {"a short stall is followed once the window has been quiet long enough",
         {{quiet / 2, runOf(5002, 3), {}}, {quiet / 2, runOf(5005, 1), {5005}}},
         5005,
         1,
         0},
        {"repeats of one jump confirm nothing", {{quiet, std::vector<Bytes>(10, numbered(302)), {}}, {0, {small(3)}, {3}}}, 3, 0, 0},
        {"a jump followed while the peer was quiet, then the peer's numbering comes back",
         {{quiet, runOf(302, 8), from(302, 309)},
          {0, realFrom(3, 4), {}},
          {quiet, realFrom(7, 4), from(7, 10)},
          {0, {small(11)}, {11}}},
         11,
         1,
         2},
        {"a forged packet within an ordinary gap, while the peer's numbering keeps coming behind it",
         {{0, {numbered(52)}, {52}}, {0, realFrom(3, 4), {}}, {quiet, realFrom(7, 4), from(7, 10)}, {0, {small(11)}, {11}}},
         11,
         0,
         2},
        {"late repeats while the numbering goes on, read before the packet in order of their burst",
         {{0, realFrom(3, 18), from(3, 20)}, {quiet, then(realFrom(3, 10), {small(21)}), {21}}},
         21,
         0,
         0},
    };
    // Forged runs within the lead, one forged datagram before each real one or all of them first,
    // while the peer's numbering goes on: the real packets all arrive, the forged ones never.
    for (uint32_t ahead : {300u, 5000u, 39000u}) {
        for (uint32_t count : {1u, 8u, 100u}) {
            const std::string name = std::to_string(count) + " forged at +" + std::to_string(ahead);
            cases.push_back({name + " among the real ones",
                             {{0, mixed(runOf(2 + ahead, count), realFrom(3, 20)), from(3, 22)}, {quiet, {small(23)}, {23}}},
                             23,
                             0,
                             0});
            cases.push_back({name + " in a burst of their own",
                             {{0, runOf(2 + ahead, count), {}}, {0, realFrom(3, 20), from(3, 22)}, {quiet, {small(23)}, {23}}},
                             23,
                             0,
                             0});
        }
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto clock = std::make_shared<pf::ManualClock>();
        pf::ClockOverride useClock(clock);
        ReceiverDgramPair pair(1436, 200);
        pair.sendAll({small(1), small(2)});
        EXPECT_EQ(runSession(*pair.receiver).packets, (Numbers{1, 2}));
        for (size_t i = 0; i < c.bursts.size(); i++) {
            clock->advance(c.bursts[i].after);
            pair.sendAll(c.bursts[i].datagrams);
            auto session = runSession(*pair.receiver);
            ASSERT_TRUE(session.ok);
            EXPECT_EQ(session.packets, c.bursts[i].packets) << "burst " << i;
            if (pair.receiver->sessionWentBack()) EXPECT_EQ(pair.receiver->wentBackAfter(), c.wentBackAfter) << "burst " << i;
        }
        EXPECT_EQ(pair.receiver->recvSeqNumber(), c.recvSeqNumber);
        EXPECT_EQ(pair.receiver->jumpsFollowedCount(), c.jumps);
        EXPECT_EQ(pair.receiver->goBacksCount(), c.wentBackAfter ? 1u : 0u);
        EXPECT_EQ(pair.receiver->resynchronisationsCount(), 0u);
    }
}

// What a followed jump brought is not told in the books while the numbering it left may still win
// the window back: not until no run of it has come for the quiet interval, and never once the
// window went back to it. A lone packet of it (a straggler, or a forger's trickle) holds nothing.
TEST(DgramReceiver, BooksWaitUntilAFollowedJumpHolds) {
    const double quiet = kTBDgramReceiverResyncQuietInterval;
    auto clock = std::make_shared<pf::ManualClock>();
    pf::ClockOverride useClock(clock);
    ReceiverDgramPair pair;
    pair.sendAll({small(1), small(2)});
    EXPECT_EQ(runSession(*pair.receiver).packets, (Numbers{1, 2}));
    EXPECT_EQ(pair.receiver->bookableUpTo(), UINT32_MAX);
    clock->advance(quiet);
    pair.sendAll({numbered(5002), numbered(5003), numbered(5004)});
    EXPECT_EQ(runSession(*pair.receiver).packets, (Numbers{5002, 5003, 5004}));
    EXPECT_EQ(pair.receiver->bookableUpTo(), 2u);
    clock->advance(quiet / 2);
    pair.sendAll({small(3)});
    EXPECT_EQ(runSession(*pair.receiver).packets, Numbers{});
    clock->advance(quiet / 2);
    EXPECT_EQ(pair.receiver->bookableUpTo(), UINT32_MAX);

    // A run of the numbering left keeps the doubt until the window goes back to it; then nothing
    // is in doubt.
    clock->advance(quiet);
    pair.sendAll({numbered(9002), numbered(9003), numbered(9004)});
    EXPECT_EQ(runSession(*pair.receiver).packets, (Numbers{9002, 9003, 9004}));
    EXPECT_EQ(pair.receiver->bookableUpTo(), 5004u);
    clock->advance(quiet / 2);
    pair.sendAll({numbered(5005), numbered(5006), numbered(5007), numbered(5008), numbered(5009), numbered(5010),
                  numbered(5011), numbered(5012)});
    EXPECT_EQ(runSession(*pair.receiver).packets, Numbers{});
    clock->advance(quiet * 3 / 4);
    EXPECT_EQ(pair.receiver->bookableUpTo(), 5004u);
    pair.sendAll({numbered(5013)});
    EXPECT_EQ(runSession(*pair.receiver).packets, Numbers{5013});
    EXPECT_TRUE(pair.receiver->sessionWentBack());
    EXPECT_EQ(pair.receiver->bookableUpTo(), UINT32_MAX);
}

// After a stall on the air, a forger's run ahead was followed (a jump within the lead, or a run
// beyond it); then the peer's numbering comes back at 20 packets a second while the forger goes on
// with one packet in order at a time, however paced. Within two seconds of the peer's return the
// window is back on its numbering, and from then on every packet of it is taken and no forged one.
TEST(DgramReceiver, ATrickleAheadCannotHoldOffThePeersNumberingAfterAFollowedMove) {
    const uint32_t lead = kTBDgramReceiverMaxSequenceLead;
    struct Move {
        const char* name;
        uint32_t first;  // of the forged numbering
        uint32_t count;  // forged packets that get it followed
    };
    const Move moves[] = {{"a jump at +39000", 2 + 39000, 3}, {"a run beyond the lead", 2 + lead + 1, 8}};
    for (const Move& move : moves) {
        for (double every : {0.1, 0.3, 0.9}) {
            SCOPED_TRACE(std::string(move.name) + ", a forged packet every " + std::to_string(every) + " s");
            auto clock = std::make_shared<pf::ManualClock>();
            pf::ClockOverride useClock(clock);
            ReceiverDgramPair pair(1436, 200);
            pair.sendAll({small(1), small(2)});
            EXPECT_EQ(runSession(*pair.receiver).packets, (Numbers{1, 2}));
            clock->advance(1.5);
            uint32_t forged = move.first;
            for (uint32_t i = 0; i < move.count; i++) pair.send(numbered(forged++));
            ASSERT_FALSE(runSession(*pair.receiver).packets.empty());
            ASSERT_GE(pair.receiver->recvSeqNumber(), move.first) << "the forged numbering was not followed";

            const double step = 0.05;
            const int everySteps = static_cast<int>(every / step + 0.5);
            uint32_t real = 3;
            double back = -1;  // seconds into the trickle when the peer's packets were taken again
            for (int k = 0; k < 200; k++) {
                if (k % everySteps == 0) pair.send(numbered(forged++));
                pair.send(numbered(real));
                auto session = runSession(*pair.receiver);
                ASSERT_TRUE(session.ok);
                const bool taken = std::find(session.packets.begin(), session.packets.end(), real) != session.packets.end();
                if (back >= 0) {
                    ASSERT_EQ(session.packets, Numbers{real}) << "at " << k * step << " s";
                } else if (taken) {
                    back = k * step;
                }
                real++;
                clock->advance(step);
            }
            EXPECT_GE(back, 0) << "the peer's numbering was never taken again";
            EXPECT_LE(back, 2.0);
            EXPECT_EQ(pair.receiver->recvSeqNumber(), real - 1);
            EXPECT_EQ(pair.receiver->goBacksCount(), 1u);
        }
    }
}

// The peer's packets 1 to `count` (a multiple of 100), taken in bursts of 100; the number of its next.
uint32_t takeThePeersFirst(ReceiverDgramPair& pair, uint32_t count) {
    uint32_t real = 1;
    while (real <= count) {
        for (int i = 0; i < 100; i++) pair.send(numbered(real++));
        EXPECT_EQ(runSession(*pair.receiver).packets.size(), 100u);
    }
    return real;
}

// No stall: the peer's numbering goes on at 20 packets a second while a forger sends a rising run
// from 2,000 behind its newest, a flood that outnumbers it for 1.5 s (the window goes back to it),
// then one more every 0.5 or 0.9 s for 15 s. Within 3 s of the flood's end, with the trickle still
// going, the window is back on the peer's numbering, and from then on it takes every packet of it
// and none of the forger's. What it dropped meanwhile is left for the book: the peer's numbers it
// reads on after were never taken.
TEST(DgramReceiver, AForgedRunBehindThenATrickleCannotHoldOffThePeersNumbering) {
    for (int floodPerStep : {1, 10}) {  // 100 or 1,000 a second
        for (double every : {0.5, 0.9}) {
            SCOPED_TRACE(std::to_string(floodPerStep * 100) + " forged a second, then one every " + std::to_string(every) + " s");
            auto clock = std::make_shared<pf::ManualClock>();
            pf::ClockOverride useClock(clock);
            ReceiverDgramPair pair(1436, 200);
            uint32_t real = takeThePeersFirst(pair, 3000);
            const double step = 0.01, floodEnd = 1.5, trickleEnd = floodEnd + 15;
            uint32_t forged = real - 2000;
            double nextTrickle = floodEnd, back = -1;
            for (int k = 0; k * step < trickleEnd + 2; k++) {
                const double t = k * step;
                bool sent = false;
                if (t < floodEnd) {
                    for (int i = 0; i < floodPerStep; i++) pair.send(numbered(forged++));
                    sent = true;
                } else if (t < trickleEnd && t + step / 2 >= nextTrickle) {
                    pair.send(numbered(forged++));
                    nextTrickle += every;
                    sent = true;
                }
                const bool peer = k % 5 == 0;
                if (peer) pair.send(numbered(real));
                if (peer || sent) {
                    auto session = runSession(*pair.receiver);
                    ASSERT_TRUE(session.ok);
                    const bool taken = peer && std::find(session.packets.begin(), session.packets.end(), real) != session.packets.end();
                    if (back >= 0) {
                        ASSERT_EQ(session.packets, peer ? Numbers{real} : Numbers{}) << "at " << t << " s";
                    } else if (taken && t >= floodEnd) {
                        back = t;
                    }
                }
                if (peer) real++;
                clock->advance(step);
            }
            EXPECT_GE(back, 0) << "the peer's numbering was never taken again";
            EXPECT_LE(back - floodEnd, 3.0);
            EXPECT_GE(pair.receiver->jumpsFollowedCount(), 1u);
            EXPECT_EQ(pair.receiver->recvSeqNumber(), real - 1);
        }
    }
}

// No stall: the peer's numbering goes on at 200 packets a second while a forger walks the window
// ahead in order, each packet 100 above the newest (within a burst's worth, so no jump rule holds
// it), 200 or 1,000 a second. 390 of them stay within the lead of the peer's numbering; 420 take
// the window further than the lead from it. Either way, within 3 s of the walk's end the window is
// back on the peer's numbering and from then on takes every packet of it: the run behind kept
// hearing it however far ahead the window read.
TEST(DgramReceiver, AForgedWalkInOrderPastTheLeadIsGoneBackFrom) {
    for (uint32_t walk : {390u, 420u}) {
        for (int forgedPerStep : {1, 5}) {  // 200 or 1,000 a second
            SCOPED_TRACE(std::to_string(walk) + " forged steps of 100, " + std::to_string(forgedPerStep * 200) + " a second");
            auto clock = std::make_shared<pf::ManualClock>();
            pf::ClockOverride useClock(clock);
            ReceiverDgramPair pair(1436, 200);
            uint32_t real = takeThePeersFirst(pair, 3000);
            const double step = 0.005;
            uint32_t forged = 0;
            double walkEnd = -1, back = -1;
            for (int k = 0; k * step < 10; k++) {
                const double t = k * step;
                uint32_t top = pair.receiver->recvSeqNumber();
                for (int i = 0; i < forgedPerStep && forged < walk; i++, forged++) {
                    top += kTBDgramReceiverMaxUnconfirmedGap;
                    Bytes next = numbered(top);
                    next.back() ^= 0xA5;  // not what the peer sends under that number
                    pair.send(next);
                }
                if (forged == walk && walkEnd < 0) walkEnd = t;
                pair.send(numbered(real));
                auto session = runSession(*pair.receiver);
                ASSERT_TRUE(session.ok);
                const bool taken = std::find(session.packets.begin(), session.packets.end(), real) != session.packets.end();
                if (back >= 0) {
                    ASSERT_EQ(session.packets, Numbers{real}) << "at " << t << " s";
                } else if (taken && walkEnd >= 0 && t > walkEnd) {
                    back = t;
                }
                real++;
                clock->advance(step);
            }
            ASSERT_GE(walkEnd, 0);
            EXPECT_GE(back, 0) << "the peer's numbering was never taken again";
            EXPECT_LE(back - walkEnd, 3.0);
            EXPECT_EQ(pair.receiver->recvSeqNumber(), real - 1);
            EXPECT_EQ(pair.receiver->goBacksCount(), 1u);
        }
    }
}

// A number that comes again with other bytes than the datagram taken for it is a conflict: the
// session names it (once) and takes nothing for it; the same bytes again are a duplicate. Whether
// the forged datagram came first or the peer's, in one burst or across sessions, in order or late.
// Numbers a forged jump took, left when the window went back, are the peer's again.
TEST(DgramReceiver, ANumberAgainWithOtherBytesIsAConflictTheSameBytesADuplicate) {
    auto other = [](uint32_t seq) {
        Bytes b = numbered(seq);
        b.back() ^= 0xA5;
        return b;
    };
    struct Burst {
        std::vector<Bytes> datagrams;
        Numbers packets;
        std::vector<uint8_t> payloads;  // the one byte of each message handed out
        Numbers conflicts;
    };
    struct Case {
        const char* name;
        std::vector<Burst> bursts;  // after packets 1 and 2
        uint64_t conflicts;
    };
    const uint8_t forgedByte = 3 ^ 0xA5;
    const Case cases[] = {
        {"the same bytes again, newest and late", {{{small(3), small(4)}, {3, 4}, {3, 4}, {}}, {{small(4), small(3)}, {}, {}, {}}}, 0},
        {"a forged next number, then the peer's", {{{other(3)}, {3}, {forgedByte}, {}}, {{small(3), small(4)}, {4}, {4}, {3}}}, 1},
        {"both in one burst, the forged one first", {{{other(3), small(3), small(4)}, {3, 4}, {forgedByte, 4}, {3}}}, 1},
        {"the peer's first, then a forged one", {{{small(3)}, {3}, {3}, {}}, {{other(3), other(3)}, {}, {}, {3}}}, 2},
        {"late in the burst, the forged one first",
         {{{small(5), other(3), small(3), small(4)}, {3, 4, 5}, {forgedByte, 4, 5}, {3}}},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReceiverDgramPair pair;
        pair.sendAll({small(1), small(2)});
        EXPECT_EQ(runSession(*pair.receiver).packets, (Numbers{1, 2}));
        for (size_t i = 0; i < c.bursts.size(); i++) {
            pair.sendAll(c.bursts[i].datagrams);
            auto session = runSession(*pair.receiver);
            ASSERT_TRUE(session.ok);
            EXPECT_EQ(session.packets, c.bursts[i].packets) << "burst " << i;
            std::vector<uint8_t> payloads;
            for (const Got& m : session.messages) payloads.push_back(m.payload.at(0));
            EXPECT_EQ(payloads, c.bursts[i].payloads) << "burst " << i;
            EXPECT_EQ(pair.receiver->sessionConflicts(), c.bursts[i].conflicts) << "burst " << i;
        }
        EXPECT_EQ(pair.receiver->conflictsCount(), c.conflicts);
    }

    // A forged jump taken while the peer was quiet, then the peer's numbering behind it: once the
    // window goes back, the peer's packets at the numbers the jump had taken are no conflicts.
    auto clock = std::make_shared<pf::ManualClock>();
    pf::ClockOverride useClock(clock);
    ReceiverDgramPair pair(1436, 200);
    pair.sendAll({small(1), small(2)});
    EXPECT_EQ(runSession(*pair.receiver).packets, (Numbers{1, 2}));
    clock->advance(1.5);
    pair.sendAll({other(202), other(203), other(204)});
    EXPECT_EQ(runSession(*pair.receiver).packets, (Numbers{202, 203, 204}));
    Numbers taken;
    for (uint32_t n = 3; n <= 210; n++) {
        pair.send(numbered(n));
        auto session = runSession(*pair.receiver);
        taken.insert(taken.end(), session.packets.begin(), session.packets.end());
        clock->advance(0.05);
    }
    EXPECT_EQ(pair.receiver->goBacksCount(), 1u);
    EXPECT_EQ(pair.receiver->conflictsCount(), 0u);
    EXPECT_EQ(taken.back(), 210u);
    EXPECT_EQ(pair.receiver->recvSeqNumber(), 210u);
}

// The window holds from the very first packet: a forged first datagram numbered near 2^32, alone
// or in the burst of the real ones, must not make the real numbering look late.
TEST(DgramReceiver, AForgedFirstPacketIsDroppedLikeAnyOther) {
    const uint32_t forged = 0xFFFFFFF0u;
    struct Case {
        const char* name;
        std::vector<std::vector<Bytes>> bursts;
        std::vector<Numbers> packets;
    };
    const Case cases[] = {
        {"alone, then the real ones", {{numbered(forged)}, {small(1), small(2)}, {small(3)}}, {{}, {1, 2}, {3}}},
        {"in the first burst", {{numbered(forged), small(1)}, {small(2)}}, {{1}, {2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReceiverDgramPair pair;
        for (size_t i = 0; i < c.bursts.size(); i++) {
            pair.sendAll(c.bursts[i]);
            auto session = runSession(*pair.receiver);
            ASSERT_TRUE(session.ok);
            EXPECT_EQ(session.packets, c.packets[i]) << "burst " << i;
        }
        EXPECT_EQ(pair.receiver->recvSeqNumber(), c.packets.back().back());
        EXPECT_EQ(pair.receiver->resynchronisationsCount(), 0u);
    }
}

TEST(DgramReceiver, ReassembledMessagesOwnTheirBytesAndMessagesKnowTheirPlace) {
    ReceiverDgramPair pair;
    pair.sendAll({{0x0A, 0x00, 0x00, 0x00, 0x06, 0x09, 0x05, 0x00, 'a', 'b'},
                  {0x0B, 0x00, 0x00, 0x00, 0x01, 0x00, 0x03, 0x00, 'c', 'd', 'e', 0x05, 0x01, 0x01, 0x00, 0x11, 0x05,
                   0x02, 0x00, 0x00}});
    const std::shared_ptr<TBReadData>* messages = nullptr;
    uint64_t count = 0;
    uint64_t id = 0;
    ASSERT_TRUE(pair.receiver->beginSession(&id, nullptr, nullptr, &messages, &count, nullptr));
    ASSERT_EQ(count, 3u);
    EXPECT_TRUE(messages[0]->isReassebled());
    EXPECT_EQ(got(*messages[0]), (Got{6, 9, 10, textBytes("abcde")}));
    EXPECT_FALSE(messages[1]->isReassebled());
    // Indexes count the messages of their own datagram, segment included.
    EXPECT_EQ(messages[1]->messageInfo().index, 1u);
    EXPECT_EQ(messages[2]->messageInfo().index, 2u);
    EXPECT_EQ(messages[2]->length(), 0u);
    pair.receiver->endReceiveSession(id);
}

// The datagrams of a burst beyond the room for messages: those whose messages fit are delivered
// whole and in order; the others are dropped whole with a line and not handed out (so the book
// tells them lost rather than received), and nothing runs past an array.
TEST(DgramReceiver, ABurstOfFourByteMessagesIsBounded) {
    LogCapture log;
    ReceiverDgramPair pair;
    const uint64_t perPacket = (kTBDgramReceiverPacketLength - 4) / 4;  // 358 empty messages
    for (uint32_t seq = 1; seq <= 100; seq++) {
        Bytes d = {static_cast<uint8_t>(seq), 0, 0, 0};
        for (uint64_t k = 0; k < perPacket; k++) d.insert(d.end(), {0x05, static_cast<uint8_t>(k), 0x00, 0x00});
        pair.send(d);
    }
    auto s = runSession(*pair.receiver);
    ASSERT_TRUE(s.ok);
    const uint64_t fit = pair.receiver->sessionMessagesCapacity() / perPacket;  // 27
    EXPECT_EQ(s.packets, from(1, static_cast<uint32_t>(fit)));
    ASSERT_EQ(s.messages.size(), fit * perPacket);
    for (size_t i = 0; i < s.messages.size(); i++) {
        ASSERT_EQ(s.messages[i], (Got{5, static_cast<uint8_t>(i % perPacket), static_cast<uint32_t>(i / perPacket + 1), {}}));
    }
    EXPECT_EQ(log.consoleLinesWith("__addMessage messages destination out of capacity"), 1u);
    EXPECT_EQ(log.consoleLinesWith("__addMessage 26134 messages of the burst dropped"), 1u);
}

TEST(DgramReceiver, AMessageCutIntoMoreSegmentsThanTheGroupHoldsIsDropped) {
    LogCapture log;
    ReceiverDgramPair pair;
    // A head declaring 60 bytes and 59 one-byte segments: the group holds 50 readers.
    Bytes head = {1, 0, 0, 0, 0x06, 0x01, 60, 0x00, 0};
    pair.send(head);
    for (uint32_t k = 1; k < 60; k++) {
        pair.send({static_cast<uint8_t>(k + 1), 0, 0, 0, 0x01, static_cast<uint8_t>(k - 1), 0x01, 0x00, static_cast<uint8_t>(k)});
    }
    pair.send(small(61));
    auto s = runSession(*pair.receiver);
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.messages, (std::vector<Got>{smallGot(61)}));
    EXPECT_EQ(log.consoleLinesWith("__addMessage messages destination out of capacity"), 10u);
    EXPECT_EQ(pair.receiver->pendingSegmentsCount(), 0u);
}

// The burst takes what is waiting and no more: the first receive of each session waits, and a
// burst larger than the session's slots goes on in the next session.
TEST(DgramReceiver, BurstsFollowTheSlotsAndTheWaitingRule) {
    ReceiverDgramPair pair(kTBDgramReceiverPacketLength, 4);
    for (uint8_t seq = 1; seq <= 6; seq++) pair.send(small(seq));
    EXPECT_EQ(runSession(*pair.receiver).packets, (Numbers{1, 2, 3, 4}));
    EXPECT_EQ(runSession(*pair.receiver).packets, (Numbers{5, 6}));

    // Nothing waiting: the next session waits for the next datagram.
    auto pending = std::async(std::launch::async, [&] { return runSession(*pair.receiver); });
    EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    pair.send(small(7));
    auto s = within(pair.socket, [&] { return pending.get(); });
    EXPECT_EQ(s.packets, (Numbers{7}));
    EXPECT_EQ(s.id, 3u);
}

TEST(DgramReceiver, ADatagramLongerThanItsSlotIsDroppedNotCut) {
    LogCapture log;
    ReceiverDgramPair pair(100, 10);
    Bytes longOne = {0x05, 0x00, 0x00, 0x00, 0x06, 0x01, 0x60, 0x00};
    longOne.resize(8 + 0x60, 0x33);  // 104 bytes
    pair.sendAll({longOne, small(6)});
    auto s = runSession(*pair.receiver);
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.messages, (std::vector<Got>{smallGot(6)}));
    EXPECT_EQ(pair.receiver->pendingSegmentsCount(), 0u);
    EXPECT_EQ(log.consoleLinesWith("datagram of 104 bytes beyond max length 100"), 1u);
}

TEST(DgramReceiver, FailedReceivesFailTheSessionAndLeaveItClosed) {
    {
        ReceiverDgramPair pair;
        pair.receiver->setRecvTimeout_(0.05);
        auto s = runSession(*pair.receiver);
        EXPECT_FALSE(s.ok);
        EXPECT_EQ(s.error.code(), TBSocketTimeoutErrorCode);
        EXPECT_EQ(pair.receiver->sessionID(), 0u);
    }
    {
        // Closing the socket wakes a session blocked in its first receive.
        LogCapture log;
        ReceiverDgramPair pair;
        auto pending = std::async(std::launch::async, [&] { return runSession(*pair.receiver); });
        EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
        pair.socket->close();
        auto s = within(pair.socket, [&] { return pending.get(); });
        EXPECT_FALSE(s.ok);
        EXPECT_EQ(s.error.domain(), "TBSocket");
        EXPECT_EQ(s.error.code(), EBADF);
        EXPECT_EQ(log.consoleLinesWith("dgram recv err: "), 1u);
    }
}

// A refusal reported for an earlier datagram (the peer's port was closed) is no failure.
TEST(DgramReceiver, ConnectionRefusedIsAPassingError) {
    auto loopback = [](uint16_t port) { return *TBSockaddr::fromNumericHost(AF_INET, "127.0.0.1", port); };
    auto socket = TBSocket::dgramSocketIPv4();
    auto local = loopback(0);
    ASSERT_TRUE(socket->bindToSockaddr(local.address(), local.length, nullptr));

    // A port with no one behind it, for now.
    int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
    auto any = loopback(0);
    ASSERT_EQ(::bind(probe, any.address(), any.length), 0);
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&bound), &length);
    uint16_t port = ntohs(bound.sin_port);
    ::close(probe);

    ASSERT_TRUE(socket->connectToSockaddr(loopback(port), 1.0, nullptr));
    ASSERT_EQ(::send(socket->descriptor(), "x", 1, 0), 1);
    pollfd entry{socket->descriptor(), POLLIN, 0};
    ASSERT_EQ(::poll(&entry, 1, 5000), 1);
    ASSERT_TRUE(entry.revents & POLLERR) << "no refusal pending";

    // The peer comes up on that port and sends.
    int peer = ::socket(AF_INET, SOCK_DGRAM, 0);
    auto peerAddress = loopback(port);
    ASSERT_EQ(::bind(peer, peerAddress.address(), peerAddress.length), 0);
    auto receiverAddress = socket->localAddress();
    Bytes d = small(1);
    ASSERT_EQ(::sendto(peer, d.data(), d.size(), 0, receiverAddress.address(), receiverAddress.length),
              static_cast<ssize_t>(d.size()));

    auto receiver = TBDgramReceiver::receiverWithSocket(socket);
    auto s = within(socket, [&] { return runSession(*receiver); });
    EXPECT_TRUE(s.ok) << s.error.description();
    EXPECT_EQ(s.messages, (std::vector<Got>{smallGot(1)}));
    ::close(peer);
}

TEST(DgramReceiver, SessionBookkeepingAndStatisticsLine) {
    LogCapture log;
    auto pair = std::make_unique<ReceiverDgramPair>();
    pair->receiver->endReceiveSession(7);  // no session open: nothing happens
    EXPECT_EQ(pair->receiver->sessionID(), 0u);
    pair->sendAll({small(4)});
    runSession(*pair->receiver);
    pair->sendAll({small(5), small(3), small(7), small(6), small(7)});
    runSession(*pair->receiver);
    pair->receiver->logPacketsStats_();
    EXPECT_EQ(log.consoleLinesWith("Packets recovered: 1 unrecoverable: 1 duplicated: 1 "), 1u);

    // Destroyed with a session open.
    pair->send(small(8));
    uint64_t id = 0;
    ASSERT_TRUE(pair->receiver->beginSession(&id, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(id, 3u);
    pair.reset();
    EXPECT_EQ(log.consoleLinesWith("dealloc with in an active session"), 1u);
}

// ---------------------------------------------------------------------------------------------
// Stream cutter

struct Cut {
    bool framed = true;
    std::vector<Got> messages;
    Bytes remainder;
};

Cut cut(Bytes bytes, uint64_t capacity = 500, bool reusable = true) {
    std::vector<std::shared_ptr<TBReadData>> readers(capacity);
    if (reusable) {
        for (auto& r : readers) r = TBReadData::reusableReadData();
    }
    uint8_t* remainder = reinterpret_cast<uint8_t*>(1);
    int64_t remainderLength = -1;
    uint64_t count = capacity;
    Cut c;
    c.framed = TBStreamReceiver::extractMessagesFromBuffer_(bytes.data(), static_cast<int64_t>(bytes.size()), &remainder,
                                                            &remainderLength, readers.data(), &count, reusable);
    for (uint64_t i = 0; i < count; i++) c.messages.push_back(got(*readers[i]));
    if (remainderLength > 0) c.remainder.assign(remainder, remainder + remainderLength);
    EXPECT_EQ(remainder == nullptr, remainderLength == 0);
    return c;
}

struct CutCase {
    const char* name;
    Bytes bytes;
    uint64_t capacity;
    Cut expected;
};

TEST(StreamCutter, CutsTheFixtures) {
    const CutCase cases[] = {
        {"one 6-byte message and 4 bytes of the next",
         {0x05, 0x02, 0x02, 0x00, 'a', 'b', 0x06, 0x01, 0x03, 0x00},
         500,
         {true, {{5, 2, 0, textBytes("ab")}}, {0x06, 0x01, 0x03, 0x00}}},
        {"fewer than 4 bytes", {0x05, 0x02, 0x02}, 500, {true, {}, {0x05, 0x02, 0x02}}},
        {"nothing", {}, 500, {true, {}, {}}},
        {"exactly two messages",
         {0x05, 0x02, 0x01, 0x00, 'a', 0x0D, 0x07, 0x02, 0x00, 'b', 'c'},
         500,
         {true, {{5, 2, 0, textBytes("a")}, {13, 7, 0, textBytes("bc")}}, {}}},
        {"1 to 3 bytes after a message",
         {0x05, 0x02, 0x01, 0x00, 'a', 0x05, 0x02},
         500,
         {true, {{5, 2, 0, textBytes("a")}}, {0x05, 0x02}}},
        {"a declared length of 0 after a good message",
         {0x05, 0x02, 0x01, 0x00, 'a', 0x05, 0x01, 0x00, 0x00, 0x05, 0x02, 0x01, 0x00, 'z'},
         500,
         {false, {}, {}}},
        {"channel 14 passes", {0x0E, 0x00, 0x01, 0x00, 'q'}, 500, {true, {{14, 0, 0, textBytes("q")}}, {}}},
        {"a full array leaves the rest",
         {0x05, 0x02, 0x01, 0x00, 'a', 0x05, 0x02, 0x01, 0x00, 'b', 0x05, 0x02, 0x01, 0x00, 'c'},
         2,
         {true, {{5, 2, 0, textBytes("a")}, {5, 2, 0, textBytes("b")}}, {0x05, 0x02, 0x01, 0x00, 'c'}}},
        {"channel 15 after a good message",
         {0x05, 0x02, 0x01, 0x00, 'a', 0x0F, 0x02, 0x01, 0x00, 'b'},
         500,
         {false, {}, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool reusable : {true, false}) {
            LogCapture log;
            Cut result = cut(c.bytes, c.capacity, reusable);
            EXPECT_EQ(result.framed, c.expected.framed);
            EXPECT_EQ(result.messages, c.expected.messages);
            EXPECT_EQ(result.remainder, c.expected.remainder);
            EXPECT_EQ(log.consoleLinesWith("Connectivity Abort"), c.expected.framed ? 0u : 1u);
        }
    }
    LogCapture log;
    cut({0x0F, 0x02, 0x01, 0x00, 'b'});
    EXPECT_EQ(log.consoleLinesWith("msgInfo.channel <= TBNumberOfChannels"), 1u);
    EXPECT_EQ(log.consoleLinesWith("invalid channel: 15"), 1u);
    cut({0x05, 0x02, 0x00, 0x00});
    EXPECT_EQ(log.consoleLinesWith("msgInfo.payloadHeaderLength > 0"), 1u);
    EXPECT_EQ(log.consoleLinesWith("msgInfo.payloadHeaderLength == 0"), 1u);
}

// ---------------------------------------------------------------------------------------------
// Stream receiver

class ReceiverStreamPair {
public:
    explicit ReceiverStreamPair(int64_t bufferSize = kTBStreamReceiverBufferSize,
                                uint64_t maxMessages = kTBStreamReceiverMaxMessages) {
        int sv[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        peer_ = sv[0];
        int size = 1 << 20;
        ::setsockopt(peer_, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        socket = wrapReceiverSocket(sv[1], AF_UNIX, SOCK_STREAM);
        receiver = TBStreamReceiver::receiverWithSocket(socket, bufferSize, maxMessages);
    }
    ~ReceiverStreamPair() {
        receiver.reset();
        closePeer();
    }
    void send(const Bytes& bytes) const {
        size_t sent = 0;
        while (sent < bytes.size()) {
            ssize_t n = ::send(peer_, bytes.data() + sent, bytes.size() - sent, 0);
            ASSERT_GT(n, 0);
            sent += static_cast<size_t>(n);
        }
    }
    void closePeer() {
        if (peer_ >= 0) ::close(peer_);
        peer_ = -1;
    }

    std::shared_ptr<TBSocket> socket;
    std::shared_ptr<TBStreamReceiver> receiver;

private:
    int peer_ = -1;
};

struct StreamSession {
    bool ok = false;
    TBError error;
    uint64_t id = 0;
    std::vector<Got> messages;
};

StreamSession runSession(TBStreamReceiver& receiver) {
    StreamSession s;
    const std::shared_ptr<TBReadData>* messages = nullptr;
    uint64_t count = 0;
    s.ok = receiver.beginSession(&s.id, &messages, &count, &s.error);
    if (!s.ok) {
        EXPECT_FALSE(receiver.sessionDidBegin());
        return s;
    }
    std::vector<std::shared_ptr<TBReadData>> handed(messages, messages + count);
    for (const auto& m : handed) s.messages.push_back(got(*m));
    receiver.endReceiveSession(s.id);
    for (const auto& m : handed) EXPECT_TRUE(m->isMemoryInvalid());
    return s;
}

Bytes streamMessage(uint8_t channel, uint8_t type, const Bytes& payload) {
    Bytes b = {channel, type, static_cast<uint8_t>(payload.size()), static_cast<uint8_t>(payload.size() >> 8)};
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

TEST(StreamReceiver, KeepsTheTailForTheNextSessionInTheOtherBuffer) {
    ReceiverStreamPair pair;
    pair.send({0x05, 0x02, 0x02, 0x00, 'a', 'b', 0x06, 0x01, 0x03, 0x00});
    const std::shared_ptr<TBReadData>* messages = nullptr;
    uint64_t count = 0;
    uint64_t id = 0;
    ASSERT_TRUE(pair.receiver->beginSession(&id, &messages, &count, nullptr));
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(got(*messages[0]), (Got{5, 2, 0, textBytes("ab")}));
    EXPECT_EQ(pair.receiver->bufferedLength(), 4);
    const uint8_t* first = messages[0]->bytes();
    pair.receiver->endReceiveSession(id);

    pair.send({'x', 'y', 'z'});
    ASSERT_TRUE(pair.receiver->beginSession(&id, &messages, &count, nullptr));
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(got(*messages[0]), (Got{6, 1, 0, textBytes("xyz")}));
    EXPECT_EQ(id, 2u);
    // The tail went to the start of the other buffer, behind its 4 header bytes.
    EXPECT_GE(std::abs(messages[0]->bytes() - first), kTBStreamReceiverBufferSize - 4);
    EXPECT_EQ(pair.receiver->bufferedLength(), 0);
    pair.receiver->endReceiveSession(id);
}

TEST(StreamReceiver, TheStreamFedOneByteAtATimeYieldsTheSameMessages) {
    Bytes stream;
    std::vector<Got> expected;
    for (int i = 0; i < 60; i++) {
        Bytes payload(static_cast<size_t>(1 + (i * 37) % 90), static_cast<uint8_t>(i));
        if (i == 30) payload.assign(3000, 0x5A);
        uint8_t channel = static_cast<uint8_t>(i % 14);
        Bytes m = streamMessage(channel, static_cast<uint8_t>(i), payload);
        stream.insert(stream.end(), m.begin(), m.end());
        expected.push_back({channel, static_cast<uint8_t>(i), 0, payload});
    }

    auto collect = [&](bool byteByByte) {
        ReceiverStreamPair pair(kTBStreamReceiverBufferSize, 7);
        std::vector<Got> all;
        size_t fed = 0;
        while (all.size() < expected.size()) {
            if (fed < stream.size()) {
                size_t n = byteByByte ? 1 : stream.size();
                pair.send(Bytes(stream.begin() + fed, stream.begin() + fed + n));
                fed += n;
            }
            auto s = within(pair.socket, [&] { return runSession(*pair.receiver); });
            if (!s.ok) break;
            all.insert(all.end(), s.messages.begin(), s.messages.end());
        }
        return all;
    };
    EXPECT_EQ(collect(false), expected);
    EXPECT_EQ(collect(true), expected);
}

// 600 small messages in one read: 500 now, and the 100 left go out in the next session without
// waiting for the peer to send more.
TEST(StreamReceiver, DeliversWholeMessagesAlreadyBufferedBeforeWaiting) {
    ReceiverStreamPair pair;
    Bytes stream;
    for (int i = 0; i < 600; i++) {
        Bytes m = streamMessage(5, 2, {static_cast<uint8_t>(i)});
        stream.insert(stream.end(), m.begin(), m.end());
    }
    pair.send(stream);
    auto first = runSession(*pair.receiver);
    ASSERT_TRUE(first.ok);
    EXPECT_EQ(first.messages.size(), 500u);
    EXPECT_EQ(pair.receiver->bufferedLength(), 500);
    auto second = within(pair.socket, [&] { return runSession(*pair.receiver); });
    ASSERT_TRUE(second.ok);
    ASSERT_EQ(second.messages.size(), 100u);
    EXPECT_EQ(second.messages.front().payload, (Bytes{static_cast<uint8_t>(500 % 256)}));
    EXPECT_EQ(second.messages.back().payload, (Bytes{static_cast<uint8_t>(599 % 256)}));

    // Left over behind a full array: a header that makes no sense, its payload still to come.
    ReceiverStreamPair bad(kTBStreamReceiverBufferSize, 2);
    bad.send({0x05, 0x02, 0x01, 0x00, 'a', 0x05, 0x02, 0x01, 0x00, 'b', 0x0F, 0x00, 0x09, 0x00});
    EXPECT_EQ(runSession(*bad.receiver).messages.size(), 2u);
    auto aborted = within(bad.socket, [&] { return runSession(*bad.receiver); });
    EXPECT_TRUE(aborted.ok);
    EXPECT_TRUE(bad.receiver->isAborted());
}

// A header naming a channel above 14, or declaring an empty message, behind a good message.
TEST(StreamReceiver, BadFramingAbortsOnceAndDiscardsTheRest) {
    const struct {
        const char* name;
        Bytes header;
    } cases[] = {{"channel 15", {0x0F, 0x02, 0x01, 0x00, 'b'}}, {"declared length 0", {0x05, 0x02, 0x00, 0x00}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        pf::mainRunLoop().runUntilIdle();  // notices left by earlier tests
        int notices = 0;
        auto& center = pf::NotificationCenter::defaultCenter();
        pf::ScopedObserver observer(center, center.addObserver(TBConnectivityAbortNotification, nullptr,
                                                               [&](const pf::Notification& n) {
                                                                   EXPECT_EQ(n.object, nullptr);
                                                                   notices++;
                                                               }));
        ReceiverStreamPair pair;
        Bytes bytes = {0x05, 0x02, 0x01, 0x00, 'a'};
        bytes.insert(bytes.end(), c.header.begin(), c.header.end());
        pair.send(bytes);
        auto s = runSession(*pair.receiver);
        ASSERT_TRUE(s.ok);
        EXPECT_TRUE(s.messages.empty());
        EXPECT_TRUE(pair.receiver->isAborted());
        EXPECT_EQ(notices, 0);  // posted on the main queue, not sent inline
        pf::mainRunLoop().runUntilIdle();
        EXPECT_EQ(notices, 1);

        // Whatever follows cannot be framed any more: nothing is cut out of it.
        pair.send(streamMessage(5, 2, textBytes("ok")));
        s = within(pair.socket, [&] { return runSession(*pair.receiver); });
        ASSERT_TRUE(s.ok);
        EXPECT_TRUE(s.messages.empty());
        EXPECT_EQ(pair.receiver->bufferedLength(), 0);
        pf::mainRunLoop().runUntilIdle();
        EXPECT_EQ(notices, 1);
        EXPECT_EQ(log.consoleLinesWith("Connectivity Abort"), 1u);
    }
}

TEST(StreamReceiver, FailuresEndTheSession) {
    {
        ReceiverStreamPair pair;
        pair.closePeer();
        auto s = runSession(*pair.receiver);
        EXPECT_FALSE(s.ok);
        EXPECT_EQ(s.error.domain(), "TBSocket");
        EXPECT_EQ(s.error.code(), kTBSocketShutdownErrorCode);
        EXPECT_EQ(s.error.text(), strerror(ESHUTDOWN));
        EXPECT_EQ(s.id, 1u);
    }
    {
        ReceiverStreamPair pair;
        auto pending = std::async(std::launch::async, [&] { return runSession(*pair.receiver); });
        EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
        pair.socket->close();
        auto s = within(pair.socket, [&] { return pending.get(); });
        EXPECT_FALSE(s.ok);
        EXPECT_EQ(s.error.code(), EBADF);
    }
    {
        // A session begun over an open one says so and goes on.
        LogCapture log;
        ReceiverStreamPair pair;
        pair.send(streamMessage(5, 2, textBytes("a")));
        uint64_t id = 0;
        ASSERT_TRUE(pair.receiver->beginSession(&id, nullptr, nullptr, nullptr));
        pair.send(streamMessage(5, 2, textBytes("b")));
        const std::shared_ptr<TBReadData>* messages = nullptr;
        uint64_t count = 0;
        ASSERT_TRUE(pair.receiver->beginSession(nullptr, &messages, &count, nullptr));
        EXPECT_EQ(log.consoleLinesWith("!_sessionDidBegin"), 1u);
        EXPECT_EQ(log.consoleLinesWith("session has already begun"), 1u);
        EXPECT_EQ(log.consoleLinesWith("sessionID is NULL"), 1u);
        ASSERT_EQ(count, 1u);
        EXPECT_EQ(got(*messages[0]).payload, textBytes("b"));
        pair.receiver->endReceiveSession(0);
    }
}

// ---------------------------------------------------------------------------------------------
// Transmitter to receiver over loopback

TBSockaddr loopbackAddress(uint16_t port) {
    return *TBSockaddr::fromNumericHost(AF_INET, "127.0.0.1", port);
}

// Messages of every shape the link carries: small ones that share packets, ones cut into
// segments, and the longest a transmitter accepts.
std::vector<Got> linkMessages() {
    std::vector<Got> messages;
    const size_t lengths[] = {40, 1, 1500, 40, 3000, 2, 1428, 1429, 65526, 7, 4000, 300};
    for (int round = 0; round < 4; round++) {
        for (size_t i = 0; i < std::size(lengths); i++) {
            Bytes payload(lengths[i]);
            for (size_t k = 0; k < payload.size(); k++) payload[k] = static_cast<uint8_t>(k * 31 + i + round);
            uint8_t channel = static_cast<uint8_t>(i == 0 ? 0 : 2 + i % 12);
            messages.push_back({channel, static_cast<uint8_t>(round), 0, payload});
        }
    }
    return messages;
}

bool queue(TBTransmitter& transmitter, const Got& message) {
    auto data = TBWriteData::writeDataWithBytes(message.payload.data(), message.payload.size());
    return transmitter.sendMessage(data, message.channel, message.type, 0);
}

TEST(LinkLoopback, DatagramTransmitterToReceiver) {
    auto rx = TBSocket::dgramSocketIPv4();
    auto local = loopbackAddress(0);
    ASSERT_TRUE(rx->bindToSockaddr(local.address(), local.length, nullptr));
    rx->setSocketReceiveBufferSize(2072576);
    auto tx = TBSocket::dgramSocketIPv4();
    ASSERT_TRUE(tx->connectToSockaddr(loopbackAddress(rx->localPort()), 1.0, nullptr));
    auto receiver = TBDgramReceiver::receiverWithSocket(rx);
    auto transmitter = TBDgramTransmitter::transmitterWithSocket(tx);

    const auto expected = linkMessages();
    auto reading = std::async(std::launch::async, [&] {
        std::vector<Got> all;
        uint32_t lastPacket = 0;
        while (all.size() < expected.size()) {
            auto s = runSession(*receiver);
            if (!s.ok) break;
            for (uint32_t n : s.packets) {
                EXPECT_GT(n, lastPacket);
                lastPacket = n;
            }
            all.insert(all.end(), s.messages.begin(), s.messages.end());
        }
        return all;
    });
    for (const auto& m : expected) {
        ASSERT_TRUE(queue(*transmitter, m));
        // Keeps the socket's queue short enough that loopback drops nothing.
        while (transmitter->queueCount() > 8) std::this_thread::yield();
    }
    auto received = within(rx, [&] { return reading.get(); });
    ASSERT_EQ(received.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++) {
        // Packet numbers are the transmitter's; the rest must come through as sent.
        EXPECT_EQ(received[i].channel, expected[i].channel) << i;
        EXPECT_EQ(received[i].type, expected[i].type) << i;
        EXPECT_EQ(received[i].payload, expected[i].payload) << i;
    }
    transmitter->stop();
}

TEST(LinkLoopback, StreamTransmitterToReceiver) {
    auto listener = TBSocket::streamSocketIPv4();
    auto local = loopbackAddress(0);
    ASSERT_TRUE(listener->bindToSockaddr(local.address(), local.length, nullptr));
    ASSERT_TRUE(listener->listenWithQueueCapacity(1, nullptr));
    auto tx = TBSocket::streamSocketIPv4();
    ASSERT_TRUE(tx->connectToSockaddr(loopbackAddress(listener->localPort()), 5.0, nullptr));
    auto rx = listener->acceptWithTimeout(5.0, nullptr);
    ASSERT_TRUE(rx);
    auto receiver = TBStreamReceiver::receiverWithSocket(rx);
    auto transmitter = TBStreamTransmitter::transmitterWithSocket(tx);

    const auto expected = linkMessages();
    for (const auto& m : expected) ASSERT_TRUE(queue(*transmitter, m));
    auto received = within(rx, [&] {
        std::vector<Got> all;
        while (all.size() < expected.size()) {
            auto s = runSession(*receiver);
            if (!s.ok) break;
            all.insert(all.end(), s.messages.begin(), s.messages.end());
        }
        return all;
    });
    // Each channel's messages come through as sent, in their order; the link's own channel (0)
    // may leave ahead of what the others queued before it.
    auto byChannel = [](const std::vector<Got>& messages) {
        std::map<uint8_t, std::vector<Got>> channels;
        for (const auto& m : messages) channels[m.channel].push_back(m);
        return channels;
    };
    EXPECT_EQ(received.size(), expected.size());
    EXPECT_EQ(byChannel(received), byChannel(expected));
    transmitter->stop();
}

}  // namespace
