#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../../CorvaKit/Utils/LogCapture.h"
#include "../../CorvaKit/Utils/ThreadNames.h"
#include "Connectivity/Socket/TBDgramTransmitter.h"
#include "Connectivity/Socket/TBSentBook.h"
#include "Connectivity/Socket/TBSocket.h"
#include "Connectivity/Socket/TBStreamTransmitter.h"
#include "CorvaKit/Data/TBDataConnectivity.h"
#include "Platform/Foundation/Clock.h"

namespace {

using Bytes = std::vector<uint8_t>;
using utils_test::LogCapture;
using Clock = std::chrono::steady_clock;

// Bound of every blocking wait: generous, it only matters when something is broken.
constexpr auto kWaitLimit = std::chrono::seconds(60);

// Busy-polls with yield rather than sleeping, so a condition is seen as soon as it holds. It
// answers false only once the deadline has passed with the condition still false.
bool waitUntil(const std::function<bool()>& condition, Clock::duration limit = kWaitLimit) {
    auto deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

// Deterministic filler: byte i is seed + 7i + i/251, cut to 8 bits. The i/251 term makes bytes 256
// apart differ, so an offset error inside a long payload still shows. Example: pattern(3, 1) is
// {1, 8, 15}.
Bytes pattern(size_t length, uint8_t seed) {
    Bytes bytes(length);
    for (size_t i = 0; i < length; i++) bytes[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
    return bytes;
}

// An empty vector gives a write data made with a 16-byte payload capacity and no bytes, which is
// how these tests build an empty message.
std::shared_ptr<TBWriteData> payload(const Bytes& bytes) {
    if (bytes.empty()) return TBWriteData::writeDataWithPayloadCapacity(16);
    return TBWriteData::writeDataWithBytes(bytes.data(), bytes.size());
}

// Appends the low `width` bytes of value, least significant first, as the framing headers and
// packet numbers are laid out; appendLE(out, 96, 2) adds {0x60, 0x00}.
void appendLE(Bytes& out, uint64_t value, int width) {
    for (int i = 0; i < width; i++) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The fourth byte is widened before the 24-bit shift, so a set high bit does not land in the sign
// bit of the promoted int.
uint32_t readLE32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// ---- Loopback peers

sockaddr_in loopbackIPv4(uint16_t port) {
    // Zeroed first so sin_zero is clear; port 0 asks the kernel for a free port at bind.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Reads back the port the kernel chose after a bind to port 0; the peers use it to connect the
// TBSocket to their own reader.
uint16_t boundPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// A timeout of 0 only checks without waiting. A timeout and an error both answer false; a signal
// interruption is retried with the full timeout.
bool readable(int fd, int timeoutMs) {
    pollfd entry{fd, POLLIN, 0};
    int ready;
    do {
        ready = poll(&entry, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

// A UDP reader on 127.0.0.1 and a TBSocket connected to it.
class UdpPeer {
public:
    // Binds the reader first so its port exists, then connects the TBSocket to it. Failures become
    // test expectations rather than aborting, with the error's description printed.
    UdpPeer() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        // A 4 MiB receive buffer, so datagrams from the delivery test's bursts are kept while the
        // reader lags instead of being discarded by the kernel.
        int size = 4 << 20;
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        sockaddr_in address = loopbackIPv4(0);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        sender_ = TBSocket::dgramSocketWithDomain(AF_INET);
        auto peer = TBSockaddr::fromNumericHost(AF_INET, "127.0.0.1", boundPort(fd_));
        TBError error;
        EXPECT_TRUE(sender_ && peer && sender_->connectToSockaddr(*peer, 5, &error)) << error.description();
    }
    ~UdpPeer() { ::close(fd_); }
    const std::shared_ptr<TBSocket>& sender() const { return sender_; }

    // Waits up to kWaitLimit for a datagram; nullopt on timeout or on a failed recv.
    std::optional<Bytes> receive() {
        if (!readable(fd_, static_cast<int>(std::chrono::milliseconds(kWaitLimit).count()))) return std::nullopt;
        // 65536 bytes is more than any UDP datagram can carry, so one recv never truncates.
        Bytes bytes(65536);
        ssize_t n = recv(fd_, bytes.data(), bytes.size(), 0);
        if (n < 0) return std::nullopt;
        bytes.resize(static_cast<size_t>(n));
        return bytes;
    }
    // Without waiting: whether a datagram is there.
    bool pending() { return readable(fd_, 0); }

private:
    int fd_ = -1;
    std::shared_ptr<TBSocket> sender_;
};

// A TCP connection on 127.0.0.1: the TBSocket end and the raw accepted end.
class TcpPeer {
public:
    // connect completes against the listen backlog before accept is called, so this
    // single-threaded setup does not block. The listener is closed once its one connection is
    // accepted.
    TcpPeer() {
        int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = loopbackIPv4(0);
        EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(listener, 1), 0);
        sender_ = TBSocket::streamSocketWithDomain(AF_INET);
        auto peer = TBSockaddr::fromNumericHost(AF_INET, "127.0.0.1", boundPort(listener));
        TBError error;
        EXPECT_TRUE(sender_ && peer && sender_->connectToSockaddr(*peer, 5, &error)) << error.description();
        fd_ = accept(listener, nullptr, nullptr);
        ::close(listener);
    }
    ~TcpPeer() { ::close(fd_); }
    const std::shared_ptr<TBSocket>& sender() const { return sender_; }

    // Exactly `length` bytes, or what came before the wait ran out.
    Bytes read(size_t length) {
        // Polls in 100 ms steps so the deadline is checked between waits. recv answering 0 (peer
        // closed) or an error stops early, and the result is cut to what arrived.
        Bytes bytes(length);
        size_t got = 0;
        auto deadline = Clock::now() + kWaitLimit;
        while (got < length && Clock::now() < deadline) {
            if (!readable(fd_, 100)) continue;
            ssize_t n = recv(fd_, bytes.data() + got, length - got, 0);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        bytes.resize(got);
        return bytes;
    }
    // Whatever is there within 50 ms (for a reader that drains while producers run).
    Bytes readSome() {
        // Answers an empty vector when nothing comes within 50 ms, so the draining loop gets back
        // to check its stop flag.
        Bytes bytes(65536);
        if (!readable(fd_, 50)) return {};
        ssize_t n = recv(fd_, bytes.data(), bytes.size(), 0);
        bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return bytes;
    }

private:
    int fd_ = -1;
    std::shared_ptr<TBSocket> sender_;
};

// ---- Transmitters whose consumer starts when the test says, so the ring can be filled first.

class HeldDgramTransmitter : public TBDgramTransmitter {
public:
    // Construction goes only through make, so each instance is owned by a shared_ptr. Nothing is
    // sent until start() launches the consumer with TBTransmitterThread::pen.
    static std::shared_ptr<HeldDgramTransmitter> make(std::shared_ptr<TBSocket> socket, uint64_t capacity = 5000) {
        return std::shared_ptr<HeldDgramTransmitter>(new HeldDgramTransmitter(std::move(socket), capacity));
    }
    void start() { startConsumerThread_(TBTransmitterThread::pen); }

private:
    // Uses the default datagram packet length, so packing matches that of a transmitter made by
    // the factory.
    HeldDgramTransmitter(std::shared_ptr<TBSocket> socket, uint64_t capacity)
        : TBDgramTransmitter(std::move(socket), kTBDgramTransmitterPacketLength, capacity) {}
};

// Same as HeldDgramTransmitter for a stream: sendMessage only queues until start().
class HeldStreamTransmitter : public TBStreamTransmitter {
public:
    static std::shared_ptr<HeldStreamTransmitter> make(std::shared_ptr<TBSocket> socket, uint64_t capacity = 5000) {
        return std::shared_ptr<HeldStreamTransmitter>(new HeldStreamTransmitter(std::move(socket), capacity));
    }
    void start() { startConsumerThread_(TBTransmitterThread::pen); }

private:
    HeldStreamTransmitter(std::shared_ptr<TBSocket> socket, uint64_t capacity)
        : TBStreamTransmitter(std::move(socket), capacity) {}
};

// ---- A datagram delegate that records what it is told and keeps a sent book, as the run time does.

struct PacketRecord {
    // Packet number taken from the packet's info when the delegate hears of it.
    uint32_t seq = 0;
    std::vector<std::string> messages;  // "ch:t" of each message in the list
    // True when the report came through transmitterFailedToSendPacket; error then holds what was
    // reported.
    bool failed = false;
    TBError error;
};

// Outcomes are appended to packets_ in callback order. Tests read them from another thread through
// count, waitForPackets and packets.
class RecordingDelegate : public TBDgramTransmitterDelegate {
public:
    // 60000 entries is room for every message and segment the delivery test's 800 messages can
    // produce.
    RecordingDelegate() : book(TBSentBook::bookWithCapacity(60000)) {}

    // Each message is booked against the packet before it goes out, so a failed send still finds
    // its messages in the book. The test's hook then runs, on the consumer thread.
    void transmitterWillSendPacket(TBDgramTransmitter&, const std::shared_ptr<TBWriteData>& packet,
                                   const std::vector<std::shared_ptr<TBWriteData>>& messages) override {
        for (const auto& m : messages) book->addMessage(m, packet);
        if (onWillSend) onWillSend(packet);
    }
    // onDidSend runs after recording, so a hook that stops the transmitter finds the packet
    // already counted.
    void transmitterDidSendPacket(TBDgramTransmitter& transmitter, const std::shared_ptr<TBWriteData>& packet,
                                  const std::vector<std::shared_ptr<TBWriteData>>& messages) override {
        record(packet, messages, false, TBError());
        if (onDidSend) onDidSend(transmitter);
    }
    void transmitterFailedToSendPacket(TBDgramTransmitter&, const std::shared_ptr<TBWriteData>& packet,
                                       const std::vector<std::shared_ptr<TBWriteData>>& messages,
                                       const TBError& error) override {
        record(packet, messages, true, error);
    }

    size_t count() const {
        std::lock_guard<std::mutex> guard(lock_);
        return packets_.size();
    }
    // Blocks until at least n outcomes are recorded or kWaitLimit passes, and answers whether n
    // was reached. The predicate is checked under the lock first, so a notify before the wait is
    // not missed.
    bool waitForPackets(size_t n) {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, kWaitLimit, [&] { return packets_.size() >= n; });
    }
    std::vector<PacketRecord> packets() const {
        std::lock_guard<std::mutex> guard(lock_);
        return packets_;
    }

    // Public so tests query it directly; it is filled from the consumer thread.
    std::shared_ptr<TBSentBook> book;
    // Optional hooks run inside the callbacks on the consumer thread; tests use them to block a
    // pass or to stop from within one.
    std::function<void(const std::shared_ptr<TBWriteData>&)> onWillSend;
    std::function<void(TBDgramTransmitter&)> onDidSend;

private:
    // Builds the record outside the lock, then appends under it and wakes every waiter. Channel
    // and type are formatted "ch:t" from each message's info.
    void record(const std::shared_ptr<TBWriteData>& packet, const std::vector<std::shared_ptr<TBWriteData>>& messages,
                bool failed, const TBError& error) {
        PacketRecord r;
        r.seq = packet->packetInfo().sequenceNumber;
        for (const auto& m : messages)
            r.messages.push_back(std::to_string(m->messageInfo().channel) + ":" + std::to_string(m->messageInfo().type));
        r.failed = failed;
        r.error = error;
        std::lock_guard<std::mutex> guard(lock_);
        packets_.push_back(std::move(r));
        changed_.notify_all();
    }

    // mutable so count() and packets() can lock in const methods.
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<PacketRecord> packets_;
};

// Time moves only when a test advances it, so a coalescing wait ends exactly when the test says.
class TransmitterTest : public ::testing::Test {
protected:
    // One coalescing wait and more.
    void passTheWait() { clock_->advance(0.001); }

    // Declared before useClock_, so the clock exists before the override installs it and outlives
    // the override's destruction.
    std::shared_ptr<pf::ManualClock> clock_ = std::make_shared<pf::ManualClock>();
    pf::ClockOverride useClock_{clock_};
    // Captures console log lines; tests clear it and count the lines containing a given text.
    LogCapture log_;
};

// ---- Datagram packing: the byte fixtures

// One message queued for the test: channel, type, payload length, identifier.
struct Queued {
    // payloadLength excludes the 4-byte framing header, so a framed message is payloadLength + 4
    // bytes.
    uint8_t channel, type;
    size_t payloadLength;
    uint32_t ID;
};
// One message's share of a datagram: the header bytes as they must appear, then payload bytes of
// queued message `message` from `offset`.
struct Share {
    // header is the 4 framing bytes: channel, type, then a 16-bit little-endian length. That
    // length is what the message still has from this offset, so it exceeds the share's length when
    // the message is cut.
    Bytes header;
    size_t message, offset, length;
};
// seq is the little-endian packet number each datagram starts with; length counts those 4 bytes
// too.
struct Datagram {
    uint32_t seq;
    std::vector<Share> shares;
    size_t length;                                // the whole datagram
    std::vector<TBSentMessageEntry> bookEntries;  // packet, ID, channel, type
};

TEST_F(TransmitterTest, DatagramsMatchTheFixtures) {
    // First case: each message frames to 96 + 4 = 100 bytes, so 4 + 100 + 100 = 204. Second: 2996
    // + 4 = 3000 framed. A 1436-byte packet leaves 1432 after the number, 4 of them for a header,
    // so the head carries 1428. Segment 0 (header length 0x0620 = 1568 still left) carries another
    // 1428, and segment 1 carries the last 140 (0x8C) in a 148-byte packet.
    struct Case {
        const char* name;
        std::vector<Queued> queued;
        size_t sentBeforeTheWait;  // packets that leave at once, full
        std::vector<Datagram> datagrams;
    } cases[] = {
        {"two messages of 100 framed bytes share one datagram of 204 bytes",
         {{5, 2, 96, 11}, {5, 2, 96, 12}},
         0,
         {{1, {{{0x05, 0x02, 0x60, 0x00}, 0, 0, 96}, {{0x05, 0x02, 0x60, 0x00}, 1, 0, 96}}, 204,
           {{1, 11, 5, 2}, {1, 12, 5, 2}}}}},
        {"a message of 3000 framed bytes leaves as a head and segments 0 and 1",
         {{6, 3, 2996, 77}},
         2,
         {{1, {{{0x06, 0x03, 0xB4, 0x0B}, 0, 0, 1428}}, 1436, {{1, 77, 6, 3}}},
          {2, {{{0x01, 0x00, 0x20, 0x06}, 0, 1428, 1428}}, 1436, {{2, 77, 1, 0}}},
          {3, {{{0x01, 0x01, 0x8C, 0x00}, 0, 2856, 140}}, 148, {{3, 77, 1, 1}}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own peer and transmitter, so packet numbers start again at 1.
        UdpPeer peer;
        auto delegate = std::make_shared<RecordingDelegate>();
        auto transmitter = TBDgramTransmitter::transmitterWithSocket(peer.sender());
        transmitter->setDelegate(delegate);

        std::vector<Bytes> payloads;
        for (size_t i = 0; i < c.queued.size(); i++) {
            const Queued& q = c.queued[i];
            // Seeds 1, 41, ... keep the payloads of different messages apart, so a swapped share
            // fails the byte comparison.
            payloads.push_back(pattern(q.payloadLength, static_cast<uint8_t>(i * 40 + 1)));
            ASSERT_TRUE(transmitter->sendMessage(payload(payloads.back()), q.channel, q.type, q.ID));
        }
        // queueCount reaching 0 means the consumer has taken every message from the ring, not that
        // anything has been sent.
        ASSERT_TRUE(waitUntil([&] { return transmitter->queueCount() == 0; }));
        // Full packets leave without waiting; the rest waits for the clock.
        ASSERT_TRUE(delegate->waitForPackets(c.sentBeforeTheWait));
        // The count must be exact after waiting for the full packets, so the partly filled last
        // packet cannot have left before the clock moved.
        EXPECT_EQ(delegate->count(), c.sentBeforeTheWait);
        passTheWait();
        ASSERT_TRUE(delegate->waitForPackets(c.datagrams.size()));

        // Totals the payload bytes the fixtures place, compared below with the lengths queued, so
        // a fixture cannot drop or repeat bytes.
        size_t presentPayload = 0;
        for (const Datagram& d : c.datagrams) {
            SCOPED_TRACE(d.seq);
            Bytes expected;
            appendLE(expected, d.seq, 4);
            for (const Share& p : d.shares) {
                expected.insert(expected.end(), p.header.begin(), p.header.end());
                const Bytes& source = payloads[p.message];
                expected.insert(expected.end(), source.begin() + p.offset, source.begin() + p.offset + p.length);
                presentPayload += p.length;
            }
            ASSERT_EQ(expected.size(), d.length);
            // Reads the next datagram and compares it byte for byte with the one built from the
            // fixture.
            auto received = peer.receive();
            ASSERT_TRUE(received);
            EXPECT_EQ(*received, expected);

            // found goes in as the room in entries (8) and comes back as how many entries the book
            // holds for the packet; packetEntry.length is the booked packet length.
            TBSentMessageEntry entries[8];
            uint64_t found = 8;
            TBSentPacketEntry packetEntry;
            ASSERT_TRUE(delegate->book->getMessageEntries(entries, &found, d.seq, &packetEntry));
            EXPECT_EQ(std::vector<TBSentMessageEntry>(entries, entries + found), d.bookEntries);
            EXPECT_EQ(packetEntry.length, d.length);
        }
        size_t declared = 0;
        for (const Queued& q : c.queued) declared += q.payloadLength;
        EXPECT_EQ(presentPayload, declared);
        // No datagram beyond the fixtures' may be waiting at the peer.
        EXPECT_FALSE(peer.pending());
        EXPECT_EQ(delegate->count(), c.datagrams.size());
        // Packet numbers start at 1, so the last number used equals the datagram count.
        EXPECT_EQ(transmitter->packetSeqNumber(), c.datagrams.size());

        // Message lists: every message that put bytes into the packet, in packet order.
        auto packets = delegate->packets();
        for (size_t i = 0; i < c.datagrams.size(); i++) {
            std::vector<std::string> expectedList;
            for (const TBSentMessageEntry& e : c.datagrams[i].bookEntries)
                expectedList.push_back(std::to_string(e.channel) + ":" + std::to_string(e.type));
            EXPECT_EQ(packets[i].messages, expectedList);
        }
        // Counted once the delegate has heard of the packet.
        uint64_t coalesced = c.queued.size() > 1 ? 1 : 0;
        // Only the two-message case coalesces, one packet holding both messages; a single message,
        // even one cut into three packets, counts as none.
        EXPECT_TRUE(waitUntil([&] { return transmitter->coalescingSendPacketsCount() == coalesced; }));
        EXPECT_EQ(transmitter->coalescingSendMessagesCount(), coalesced * c.queued.size());
        transmitter->stop();
    }
}

TEST_F(TransmitterTest, QueueingRefusesWhatCannotBeSent) {
    // Held so nothing drains: queueCount counts exactly the accepted messages.
    auto transmitter = HeldDgramTransmitter::make(TBSocket::dgramSocketWithDomain(AF_INET));
    // The payload limit is 65526 bytes (65530 framed), and one byte more is refused. Channel 1 is
    // kept for segments, while channel 14 and a null message are refused with the same
    // make-failure line.
    struct Case {
        const char* name;
        uint8_t channel;
        std::optional<size_t> payloadLength;  // nullopt: no message at all
        bool accepted;
        const char* line;
    } cases[] = {
        {"segment channel", 1, 10, false, "Channel 1 (TBChannelMessageSegment) is reserved"},
        {"no such channel", 14, 10, false, "failed to make message"},
        {"no message", 5, std::nullopt, false, "failed to make message"},
        {"longest message: 65,530 framed bytes", 5, 65526, true, nullptr},
        {"one byte longer", 5, 65527, false, "Message out of uint16 payload max size (63 Kb). Dropped."},
        {"ordinary message", 13, 10, true, nullptr},
    };
    uint64_t queued = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log_.clearConsole();
        // A null message for the nullopt case; the type is always 4 and the identifier 99.
        auto message = c.payloadLength ? payload(pattern(*c.payloadLength, 3)) : nullptr;
        EXPECT_EQ(transmitter->sendMessage(message, c.channel, 4, 99), c.accepted);
        if (c.accepted) queued++;
        EXPECT_EQ(transmitter->queueCount(), queued);
        if (c.line) {
            EXPECT_EQ(log_.consoleLinesWith(c.line), 1u);
        }
        // An accepted message is marked scheduled, takes the identifier given, and its length
        // includes the 4-byte header.
        if (message && c.accepted) {
            EXPECT_TRUE(message->isScheduled());
            EXPECT_EQ(message->ID(), 99u);
            EXPECT_EQ(message->length(), *c.payloadLength + 4);
        }
    }

    // The same write data twice; an identifier of 0 leaves the message's own.
    auto message = payload(pattern(20, 5));
    // Identifier 0 keeps the 42 set on the write data. A second send of the same, already
    // scheduled object is refused and logged, so the queue grows by one only.
    message->setID(42);
    EXPECT_TRUE(transmitter->sendMessage(message, 5, 2, 0));
    EXPECT_EQ(message->ID(), 42u);
    EXPECT_FALSE(transmitter->sendMessage(message, 5, 2, 7));
    EXPECT_EQ(log_.consoleLinesWith("message is already been scheduled to be sent"), 1u);
    EXPECT_EQ(transmitter->queueCount(), queued + 1);

    // A stream refuses an empty payload (its peer would take it for broken framing); a datagram
    // carries one.
    auto stream = HeldStreamTransmitter::make(TBSocket::streamSocketWithDomain(AF_INET));
    EXPECT_FALSE(stream->sendMessage(payload({}), 5, 2, 0));
    EXPECT_EQ(stream->queueCount(), 0u);
    EXPECT_TRUE(transmitter->sendMessage(payload({}), 5, 2, 0));
}

TEST_F(TransmitterTest, AFullRingRefusesTheNewMessageAndKeepsTheQueuedOnes) {
    // A ring of capacity n holds n - 1 messages, so {2, 1} refuses the second message. Capacity 0
    // holds nothing and also logs that its capacity is 0.
    struct Case {
        uint64_t capacity, holds;
    } cases[] = {{5000, 4999}, {2, 1}, {1, 0}, {0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capacity);
        log_.clearConsole();
        // A fresh log and transmitter per case, so line counts belong to one capacity.
        auto transmitter = HeldDgramTransmitter::make(TBSocket::dgramSocketWithDomain(AF_INET), c.capacity);
        for (uint64_t i = 0; i < c.holds; i++) ASSERT_TRUE(transmitter->sendMessage(payload(pattern(8, 1)), 5, 2, 0));
        EXPECT_FALSE(transmitter->sendMessage(payload(pattern(8, 1)), 5, 2, 0));
        EXPECT_EQ(log_.consoleLinesWith("send rign buffer full -> message dropped"), 1u);
        EXPECT_EQ(transmitter->queueCount(), c.holds);
        EXPECT_EQ(log_.consoleLinesWith("capacity is 0"), c.capacity == 0 ? 1u : 0u);
    }
}

TEST_F(TransmitterTest, PacketLengthStaysWithinWhatADatagramCanCarry) {
    // 4096 is the largest length kept and 512 the smallest; a request outside them is corrected
    // and logs an assertion line. The payload length drops the 4-byte number, and the threshold is
    // 40 below: 1436 gives 1432 and 1396.
    struct Case {
        uint64_t asked, used;
        bool assertion;
    } cases[] = {{1436, 1436, false}, {4096, 4096, false}, {5000, 4096, true}, {100, 512, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        log_.clearConsole();
        auto transmitter = TBDgramTransmitter::transmitterWithSocket(TBSocket::dgramSocketWithDomain(AF_INET), c.asked);
        EXPECT_EQ(transmitter->maxPacketLength(), c.used);
        EXPECT_EQ(transmitter->maxPacketPayloadLength(), c.used - 4);
        EXPECT_EQ(transmitter->sendThresholdLength(), c.used - 40);
        EXPECT_EQ(log_.consoleLinesWith("Assertion failure"), c.assertion ? 1u : 0u);
    }
}

// ---- Drop controls of the test hook

TEST_F(TransmitterTest, DropControlsDropWholePacketsOnlyWhenTheHookIsOn) {
    // A 2996-byte message leaves as head #1 and segments 0 and 1 as #2 and #3, a 100-byte one as
    // #1 alone, and the probe is the next number. The message flag logs one hook line per packet
    // it drops, so 3 for the cut message.
    struct Case {
        const char* name;
        bool hook;
        size_t payloadLength;  // of the marked message (type 5)
        bool dropMessage, dropSegment, dropPacket;
        uint8_t dropSegmentIndex;
        std::vector<uint32_t> leaving;  // packet numbers that reach the peer, probe included
        const char* line;               // the first hook line
        size_t hookLines;
    } cases[] = {
        {"message flag", true, 100, true, false, false, 0, {2}, "UNIT TEST: will drop packet #1", 1},
        {"message flag drops every segment", true, 2996, true, false, false, 0, {4}, "UNIT TEST: will drop packet #1", 3},
        {"segment 1", true, 2996, false, true, false, 1, {1, 2, 4}, "UNIT TEST: will drop packet #3 segment:1", 1},
        {"segment 0", true, 2996, false, true, false, 0, {1, 3, 4}, "UNIT TEST: will drop packet #2 segment:0", 1},
        {"segment index equal to the message's type drops its head", true, 2996, false, true, false, 5, {2, 3, 4},
         "UNIT TEST: will drop packet #1 segment:5", 1},
        {"packet flag, set by the delegate", true, 100, false, false, true, 0, {2}, nullptr, 0},
        {"hook off", false, 2996, true, true, true, 1, {1, 2, 3, 4}, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log_.clearConsole();
        UdpPeer peer;
        auto delegate = std::make_shared<RecordingDelegate>();
        auto transmitter = TBDgramTransmitter::transmitterWithSocket(peer.sender());
        transmitter->setDelegate(delegate);
        // A send delay turns the test hook on, and unitTest() then answers true. The drop flags
        // are ignored when it is off, as the last case checks.
        if (c.hook) transmitter->setSendDelay_(250);
        if (c.dropPacket) {
            // Marks only the first packet the delegate is told of, so the probe packet still
            // leaves.
            delegate->onWillSend = [first = true](const std::shared_ptr<TBWriteData>& packet) mutable {
                packet->setDropMessage(first);
                first = false;
            };
        }

        auto marked = payload(pattern(c.payloadLength, 9));
        marked->setDropMessage(c.dropMessage);
        marked->setDropSegment(c.dropSegment);
        marked->setDropSegmentIndex(c.dropSegmentIndex);
        ASSERT_TRUE(transmitter->sendMessage(marked, 6, 5, 31));
        // Three packets for the 2996-byte message (head and two segments, as in the fixtures), one
        // for the 100-byte message.
        size_t markedPackets = c.payloadLength > 1000 ? 3 : 1;
        ASSERT_TRUE(waitUntil([&] { return transmitter->queueCount() == 0; }));
        passTheWait();
        // Dropped packets count as sent.
        ASSERT_TRUE(delegate->waitForPackets(markedPackets));

        // The probe goes after the marked packets are reported, so its number, markedPackets + 1,
        // marks the end of what can arrive.
        ASSERT_TRUE(transmitter->sendMessage(payload(pattern(10, 1)), 6, 6, 32));
        ASSERT_TRUE(waitUntil([&] { return transmitter->queueCount() == 0; }));
        passTheWait();
        ASSERT_TRUE(delegate->waitForPackets(markedPackets + 1));

        std::vector<uint32_t> leaving;
        // Reads until the probe's number shows; dropped packets never reach the peer, so leaving
        // lists only the ones that did.
        while (leaving.empty() || leaving.back() != markedPackets + 1) {
            auto datagram = peer.receive();
            ASSERT_TRUE(datagram);
            leaving.push_back(readLE32(datagram->data()));
        }
        EXPECT_EQ(leaving, c.leaving);
        // A dropped packet is reported as sent, never as failed.
        for (const PacketRecord& r : delegate->packets()) EXPECT_FALSE(r.failed);
        EXPECT_EQ(log_.consoleLinesWith("UNIT TEST"), c.hookLines);
        if (c.line) {
            EXPECT_EQ(log_.consoleLinesWith(c.line), 1u);
        }
        EXPECT_EQ(transmitter->unitTest(), c.hook);
        transmitter->stop();
    }
}

// ---- Stream batching

TEST_F(TransmitterTest, StreamBatchesMatchTheFixtures) {
    struct Batch {
        size_t messages;
        bool afterTheWait;
    };
    // afterTheWait: the batch leaves only when the clock moves; otherwise it goes as soon as the
    // consumer starts. In the first case, 300 messages of 8 framed bytes are cut into 250 (2000
    // bytes), which still waits for the clock, and then the remaining 50.
    struct Case {
        const char* name;
        uint64_t capacity;
        size_t count, payloadLength;
        std::vector<Batch> batches;
    } cases[] = {
        {"300 messages of 8 bytes: 250, then 50, each after the wait", 5000, 300, 4, {{250, true}, {50, true}}},
        {"3 messages of 1000 bytes: one send at once", 5000, 3, 996, {{3, false}}},
        // A batch holds 16 KB: what the socket has taken can no longer be overtaken.
        {"8 messages of 4,000 bytes: 4, then 4", 5000, 8, 3996, {{4, false}, {4, false}}},
        {"3 messages of 40,000 bytes on a 100-slot ring: each alone", 100, 3, 39996, {{1, false}, {1, false}, {1, false}}},
        // The buffer of a small ring still holds the longest message.
        {"the longest message on a 2-slot ring", 2, 1, 65526, {{1, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TcpPeer peer;
        // Held, so every message is in the ring before start() and the batches are cut from a full
        // queue.
        auto transmitter = HeldStreamTransmitter::make(peer.sender(), c.capacity);
        Bytes expected;
        for (size_t i = 0; i < c.count; i++) {
            Bytes bytes = pattern(c.payloadLength, static_cast<uint8_t>(i));
            // Type i and identifier 0. expected gets the same framing: channel, type, 16-bit
            // little-endian payload length, then the payload.
            ASSERT_TRUE(transmitter->sendMessage(payload(bytes), 7, static_cast<uint8_t>(i), 0));
            expected.push_back(7);
            expected.push_back(static_cast<uint8_t>(i));
            appendLE(expected, c.payloadLength, 2);
            expected.insert(expected.end(), bytes.begin(), bytes.end());
        }
        transmitter->start();

        size_t framed = c.payloadLength + 4;
        size_t left = c.count, offset = 0;
        for (size_t b = 0; b < c.batches.size(); b++) {
            SCOPED_TRACE(b);
            // left is what must still be queued once this batch is taken. The test waits for it
            // before moving the clock, so the batch it waits on has been formed.
            left -= c.batches[b].messages;
            if (c.batches[b].afterTheWait) {
                ASSERT_TRUE(waitUntil([&] { return transmitter->queueCount() == left; }));
                passTheWait();
            }
            size_t length = c.batches[b].messages * framed;
            Bytes received = peer.read(length);
            ASSERT_EQ(received.size(), length);
            // Batches arrive in queue order, so each read must match the next stretch of expected.
            EXPECT_TRUE(std::equal(received.begin(), received.end(), expected.begin() + offset));
            offset += length;
        }
        // One send call per batch.
        ASSERT_TRUE(waitUntil([&] { return peer.sender()->numberOfPacketsSent() >= c.batches.size(); }));
        EXPECT_EQ(peer.sender()->numberOfPacketsSent(), c.batches.size());
        EXPECT_EQ(transmitter->queueCount(), 0u);
        transmitter->stop();
    }
}

// The queue is where the order can still be chosen: an urgent channel's messages (the pen's, the
// link's pulses) leave ahead of those queued before them on other channels (tiles), each channel
// in its own order, and a pen window still waiting is overtaken by the next, which carries all it
// did, in its place.
TEST_F(TransmitterTest, UrgentChannelsLeaveFirstAndAWaitingWindowIsOvertaken) {
    TcpPeer peer;
    auto transmitter = HeldStreamTransmitter::make(peer.sender());
    // Channel 5 is urgent. On it, a queued type-2 message is replaced by a newer type-2 message,
    // which takes the old one's place.
    transmitter->setUrgentChannel(5);
    transmitter->setSupersedingType(5, 2);
    struct Message {
        uint8_t channel, type;
        Bytes bytes;
    };
    const Message tileA{6, 1, pattern(900, 1)}, tileB{6, 1, pattern(700, 2)}, tileC{6, 1, pattern(500, 3)};
    const Message window1{5, 2, pattern(40, 4)}, ack{5, 3, pattern(8, 5)}, window2{5, 2, pattern(80, 6)};
    for (const Message* m : {&tileA, &tileB, &window1, &ack, &tileC, &window2})
        ASSERT_TRUE(transmitter->sendMessage(payload(m->bytes), m->channel, m->type, 0));
    EXPECT_EQ(transmitter->queueCount(), 5u);  // the second window took the first's place
    transmitter->start();

    Bytes expected;
    // Expected order: window2 in window1's slot ahead of the ack, then the tiles in the order
    // queued.
    for (const Message* m : {&window2, &ack, &tileA, &tileB, &tileC}) {
        expected.push_back(m->channel);
        expected.push_back(m->type);
        appendLE(expected, m->bytes.size(), 2);
        expected.insert(expected.end(), m->bytes.begin(), m->bytes.end());
    }
    ASSERT_TRUE(waitUntil([&] { return transmitter->queueCount() == 0; }));
    passTheWait();  // the batch is shorter than a send's threshold: it leaves after the wait
    EXPECT_EQ(peer.read(expected.size()), expected);
    transmitter->stop();
}

// ---- Nothing accepted is lost

// Payload of message `seq` of producer `thread`: who and which, then filler of a varying length.
Bytes producerPayload(uint8_t thread, uint16_t seq, size_t maxFiller) {
    // Three bytes say which producer and which message (low byte first). The filler length (97·seq
    // + 13·thread) mod maxFiller varies by message: thread 1, seq 2, maxFiller 300 gives 207.
    Bytes bytes = {thread, static_cast<uint8_t>(seq), static_cast<uint8_t>(seq >> 8)};
    Bytes filler = pattern((seq * 97u + thread * 13u) % maxFiller, thread);
    bytes.insert(bytes.end(), filler.begin(), filler.end());
    return bytes;
}

struct Received {
    uint8_t channel, type;
    Bytes payload;
};

// Producers on `threads` threads send `perThread` messages each; answers what each accepted.
std::vector<std::vector<Bytes>> produce(TBTransmitter& transmitter, int threads, int perThread, size_t maxFiller) {
    // Each producer appends only to its own vector, so no lock is needed, and the vectors are read
    // only after join. A refused message is left out, so accepted is exactly what must arrive.
    std::vector<std::vector<Bytes>> accepted(static_cast<size_t>(threads));
    std::vector<std::thread> producers;
    for (int t = 0; t < threads; t++) {
        producers.emplace_back([&, t] {
            for (int i = 0; i < perThread; i++) {
                Bytes bytes = producerPayload(static_cast<uint8_t>(t), static_cast<uint16_t>(i), maxFiller);
                // Channel 2 + t ties each message to its producer; the type is the message index
                // cut to 8 bits.
                if (transmitter.sendMessage(payload(bytes), static_cast<uint8_t>(2 + t), static_cast<uint8_t>(i), 0))
                    accepted[static_cast<size_t>(t)].push_back(bytes);
                // Yields every 64 messages so producers interleave and contend for the ring.
                if (i % 64 == 0) std::this_thread::yield();
            }
        });
    }
    for (auto& p : producers) p.join();
    return accepted;
}

// Every accepted message arrived once, in each producer's order, on the producer's channel.
void expectAllDelivered(const std::vector<std::vector<Bytes>>& accepted, const std::vector<Received>& received) {
    // Groups the received messages by the producer byte at payload[0], then compares each group
    // with that producer's accepted list as a whole sequence. A loss, a duplicate or a reordering
    // within one producer fails.
    std::vector<std::vector<Bytes>> byThread(accepted.size());
    for (const Received& r : received) {
        ASSERT_GE(r.payload.size(), 3u);
        size_t t = r.payload[0];
        ASSERT_LT(t, accepted.size());
        EXPECT_EQ(r.channel, 2 + t);
        byThread[t].push_back(r.payload);
    }
    for (size_t t = 0; t < accepted.size(); t++) {
        // Each producer must have had a message accepted, so a run that accepted nothing cannot
        // pass.
        EXPECT_FALSE(accepted[t].empty());
        EXPECT_TRUE(byThread[t] == accepted[t]) << "producer " << t << ": " << byThread[t].size() << " of "
                                                << accepted[t].size();
    }
}

// The real clock: coalescing waits end by themselves.
class TransmitterDelivery : public ::testing::Test {
protected:
    LogCapture log_;
};

TEST_F(TransmitterDelivery, EveryAcceptedStreamMessageArrivesOnce) {
    TcpPeer peer;
    auto transmitter = TBStreamTransmitter::transmitterWithSocket(peer.sender());
    // The reader drains the TCP connection while producers run, so sends are not held up by a full
    // socket buffer; it appends under streamLock.
    std::atomic<bool> reading{true};
    Bytes stream;
    std::mutex streamLock;
    std::thread reader([&] {
        while (reading.load()) {
            Bytes some = peer.readSome();
            std::lock_guard<std::mutex> guard(streamLock);
            stream.insert(stream.end(), some.begin(), some.end());
        }
    });
    // 8 producers × 600 messages, with fillers below 300 bytes.
    auto accepted = produce(*transmitter, 8, 600, 300);
    // Expected stream length: each accepted payload plus its 4-byte header.
    size_t acceptedBytes = 0;
    for (const auto& list : accepted)
        for (const Bytes& b : list) acceptedBytes += b.size() + 4;
    bool complete = waitUntil([&] {
        std::lock_guard<std::mutex> guard(streamLock);
        return stream.size() >= acceptedBytes;
    });
    // The reader is stopped and joined before the stream is parsed, so no lock is needed
    // afterwards.
    reading.store(false);
    reader.join();
    ASSERT_TRUE(complete);
    ASSERT_EQ(stream.size(), acceptedBytes);

    std::vector<Received> received;
    // Walks the frames by their headers; the bound check fails framing that would run past the end
    // of the stream.
    for (size_t at = 0; at + 4 <= stream.size();) {
        size_t length = stream[at + 2] | stream[at + 3] << 8;
        ASSERT_LE(at + 4 + length, stream.size());
        received.push_back({stream[at], stream[at + 1], Bytes(stream.begin() + at + 4, stream.begin() + at + 4 + length)});
        at += 4 + length;
    }
    expectAllDelivered(accepted, received);
    transmitter->stop();
}

// Reads packets in order and puts cut messages together again, as a receiver would; any gap in
// the packet numbers or in the segment indexes is a failure.
class Reassembler {
public:
    // Packet numbers must run 1, 2, 3, ... A header declaring more than the datagram still holds
    // is cut and must end its packet. A cut head opens pending_, which then needs segments typed
    // 0, 1, ... until one fits whole, and the joined payload must reach the head's declared
    // length.
    void add(const Bytes& datagram) {
        // More than a packet number and one header.
        ASSERT_GT(datagram.size(), 8u);
        uint32_t seq = readLE32(datagram.data());
        EXPECT_EQ(seq, lastSeq_ + 1);
        lastSeq_ = seq;
        for (size_t at = 4; at < datagram.size();) {
            ASSERT_LE(at + 4, datagram.size());
            uint8_t channel = datagram[at], type = datagram[at + 1];
            size_t declared = datagram[at + 2] | datagram[at + 3] << 8;
            // present is what this datagram really holds of the declared payload.
            size_t present = std::min(declared, datagram.size() - at - 4);
            Bytes bytes(datagram.begin() + at + 4, datagram.begin() + at + 4 + present);
            at += 4 + present;
            if (channel == kTBMessageSegmentChannel) {
                ASSERT_TRUE(pending_) << "segment without a head in packet " << seq;
                EXPECT_EQ(type, nextSegment_++);
                pending_->payload.insert(pending_->payload.end(), bytes.begin(), bytes.end());
                if (present < declared) {
                    EXPECT_EQ(at, datagram.size());  // a cut segment ends its packet
                } else {
                    EXPECT_EQ(pending_->payload.size(), pendingDeclared_);
                    messages.push_back(*pending_);
                    pending_.reset();
                }
                continue;
            }
            // While a head is pending, the next entry must be its segment.
            ASSERT_FALSE(pending_) << "head not continued in packet " << seq;
            if (present < declared) {
                EXPECT_EQ(at, datagram.size());
                pending_ = Received{channel, type, bytes};
                pendingDeclared_ = declared;
                nextSegment_ = 0;
            } else {
                messages.push_back({channel, type, bytes});
            }
        }
    }
    std::vector<Received> messages;

private:
    // Starts at 0 so the first packet must be number 1.
    uint32_t lastSeq_ = 0;
    std::optional<Received> pending_;
    size_t pendingDeclared_ = 0;
    // Index the next segment must carry; reset to 0 at each cut head.
    uint8_t nextSegment_ = 0;
};

TEST_F(TransmitterDelivery, EveryAcceptedDatagramMessageArrivesOnce) {
    UdpPeer peer;
    auto delegate = std::make_shared<RecordingDelegate>();
    auto transmitter = TBDgramTransmitter::transmitterWithSocket(peer.sender());
    transmitter->setDelegate(delegate);
    std::atomic<bool> reading{true};
    std::vector<Bytes> datagrams;
    std::mutex datagramsLock;
    // Checks without blocking and yields, so the reading flag is seen often; receive then only
    // picks up a datagram already there.
    std::thread reader([&] {
        while (reading.load()) {
            if (!peer.pending()) {
                std::this_thread::yield();
                continue;
            }
            auto datagram = peer.receive();
            std::lock_guard<std::mutex> guard(datagramsLock);
            if (datagram) datagrams.push_back(*datagram);
        }
    });
    // Fillers up to 3000 bytes: many messages are cut, some more than once.
    auto accepted = produce(*transmitter, 4, 200, 3000);
    size_t acceptedCount = 0;
    for (const auto& list : accepted) acceptedCount += list.size();

    Reassembler reassembler;
    size_t taken = 0;
    // taken remembers how far reassembly got, so each datagram is added exactly once across polls.
    bool complete = waitUntil([&] {
        std::lock_guard<std::mutex> guard(datagramsLock);
        for (; taken < datagrams.size(); taken++) reassembler.add(datagrams[taken]);
        return reassembler.messages.size() >= acceptedCount;
    });
    reading.store(false);
    reader.join();
    ASSERT_TRUE(complete) << reassembler.messages.size() << " of " << acceptedCount;
    EXPECT_EQ(reassembler.messages.size(), acceptedCount);
    expectAllDelivered(accepted, reassembler.messages);

    // The sent book recorded every message and segment of every packet.
    ASSERT_TRUE(delegate->waitForPackets(taken));
    uint64_t listed = 0;
    for (const PacketRecord& r : delegate->packets()) listed += r.messages.size();
    EXPECT_EQ(delegate->book->messageHead(), listed);
    EXPECT_EQ(delegate->count(), taken);
    transmitter->stop();
}

// ---- Failures and stopping

TEST_F(TransmitterTest, SocketFailuresReachTheDelegate) {
    // Datagram: a closed socket; a transmitter created without one.
    for (bool withSocket : {true, false}) {
        SCOPED_TRACE(withSocket);
        log_.clearConsole();
        UdpPeer peer;
        // nullptr on the second pass: the transmitter is made without a socket and logs that.
        auto socket = withSocket ? peer.sender() : nullptr;
        if (socket) socket->close();
        auto delegate = std::make_shared<RecordingDelegate>();
        auto transmitter = TBDgramTransmitter::transmitterWithSocket(socket);
        transmitter->setDelegate(delegate);
        EXPECT_EQ(log_.consoleLinesWith("socket is nil"), withSocket ? 0u : 1u);
        // A full packet: it leaves without waiting for the clock.
        ASSERT_TRUE(transmitter->sendMessage(payload(pattern(1400, 1)), 5, 2, 8));
        ASSERT_TRUE(delegate->waitForPackets(1));
        auto packets = delegate->packets();
        EXPECT_TRUE(packets[0].failed);
        EXPECT_EQ(packets[0].error.domain(), "TBSocket");
        // A closed socket and a missing one are both reported as EBADF in the TBSocket domain, on
        // packet 1.
        EXPECT_EQ(packets[0].error.code(), EBADF);
        EXPECT_EQ(packets[0].seq, 1u);
        EXPECT_GE(log_.consoleLinesWith("_socket send err: "), 1u);
        // The messages of a failed packet stay in the book, so their loss can be reported.
        EXPECT_EQ(delegate->book->messageHead(), 1u);
        transmitter->stop();
    }

    // Stream: the peer gone.
    struct StreamDelegate : TBStreamTransmitterDelegate {
        // Called from the consumer thread; the lock guards errors against the test thread's
        // polling.
        void transmitterDidFailWithError(TBStreamTransmitter&, const TBError& e) override {
            std::lock_guard<std::mutex> guard(lock);
            errors.push_back(e);
        }
        std::mutex lock;
        std::vector<TBError> errors;
    };
    TcpPeer peer;
    // Closed before the transmitter is made, so its first send fails.
    peer.sender()->close();
    auto delegate = std::make_shared<StreamDelegate>();
    auto transmitter = TBStreamTransmitter::transmitterWithSocket(peer.sender());
    transmitter->setDelegate(delegate);
    ASSERT_TRUE(transmitter->sendMessage(payload(pattern(3000, 1)), 5, 2, 0));
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard<std::mutex> guard(delegate->lock);
        return !delegate->errors.empty();
    }));
    EXPECT_EQ(delegate->errors[0].domain(), "TBSocket");
    EXPECT_EQ(log_.consoleLinesWith("batch of 1 messages not sent"), 1u);
    transmitter->stop();
}

TEST_F(TransmitterTest, StopEndsTheConsumerAndRefusesFurtherSends) {
    // Queued messages are released unsent, and said so.
    auto held = HeldStreamTransmitter::make(TBSocket::streamSocketWithDomain(AF_INET));
    // A held transmitter's consumer never started, so all three messages are still queued at stop.
    for (int i = 0; i < 3; i++) ASSERT_TRUE(held->sendMessage(payload(pattern(8, 1)), 5, 2, 0));
    held->stop();
    EXPECT_EQ(log_.consoleLinesWith("stopped with 3 queued messages not sent"), 1u);
    EXPECT_EQ(held->queueCount(), 0u);
    // After stop, sendMessage is refused and logs that the consumer is not running.
    EXPECT_FALSE(held->sendMessage(payload(pattern(8, 1)), 5, 2, 0));
    EXPECT_EQ(log_.consoleLinesWith("_consumerThread not running"), 1u);

    // Each transmitter's consumer thread is named after its class and ends at stop.
    for (bool dgram : {true, false}) {
        SCOPED_TRACE(dgram);
        std::string name = dgram ? "TBDgramTransmitter" : "TBStreamTransmitter";
        std::shared_ptr<TBTransmitter> transmitter;
        if (dgram) transmitter = TBDgramTransmitter::transmitterWithSocket(TBSocket::dgramSocketWithDomain(AF_INET));
        else transmitter = TBStreamTransmitter::transmitterWithSocket(TBSocket::streamSocketWithDomain(AF_INET));
        // Made with the real factory, the consumer thread starts at once and carries the class
        // name.
        ASSERT_TRUE(waitUntil([&] { return test_threads::threadsNamed(name) == 1; }));
        transmitter->stop();
        EXPECT_TRUE(waitUntil([&] { return test_threads::threadsNamed(name) == 0; }));
        EXPECT_FALSE(transmitter->isRunning());
        transmitter->stop();  // a second stop is harmless
    }
}

// stop() never waits for the consumer: the thread that stops a transmitter may hold a lock that
// the consumer's delegate callback is waiting for (a session cancelled from both at once). The
// consumer ends once the callback gets through.
TEST_F(TransmitterTest, StopNeverWaitsForTheConsumer) {
    UdpPeer peer;
    auto delegate = std::make_shared<RecordingDelegate>();
    auto transmitter = TBDgramTransmitter::transmitterWithSocket(peer.sender());
    transmitter->setDelegate(delegate);
    std::mutex sessionLock;
    // The test thread holds the lock the callback wants, so the consumer is stuck inside
    // onWillSend when stop is called.
    std::unique_lock<std::mutex> held(sessionLock);
    std::atomic<bool> inCallback{false};
    delegate->onWillSend = [&](const std::shared_ptr<TBWriteData>&) {
        inCallback.store(true);
        std::lock_guard<std::mutex> wait(sessionLock);
    };
    ASSERT_TRUE(transmitter->sendMessage(payload(pattern(1400, 1)), 5, 2, 0));
    ASSERT_TRUE(waitUntil([&] { return inCallback.load(); }));

    // stopped is shared and the thread detached, so if stop did block, the test could still go on
    // and release the lock without leaving the thread pointing at ended stack variables.
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    std::thread([transmitter, stopped] {
        transmitter->stop();
        stopped->store(true);
    }).detach();
    // stop must return within 2 seconds while the consumer is still blocked in the callback.
    EXPECT_TRUE(waitUntil([&] { return stopped->load(); }, std::chrono::seconds(2)));
    // Releasing the lock lets the callback finish; only then can the consumer thread end.
    held.unlock();
    ASSERT_TRUE(waitUntil([&] { return stopped->load(); }));
    EXPECT_TRUE(waitUntil([&] { return test_threads::threadsNamed("TBDgramTransmitter") == 0; }));
    EXPECT_FALSE(transmitter->isRunning());
}

// A pass waits for the next message or the end of the coalescing wait, not for time to pass: a
// message queued during the wait is taken at once and joins the packet, which leaves when the wait
// ends; a stop during the wait ends the consumer (its wake-up is not lost to the wait).
TEST_F(TransmitterTest, TheCoalescingWaitEndsOnAMessageOrAStop) {
    for (bool dgram : {true, false}) {
        SCOPED_TRACE(dgram);
        // Both peers are made each pass; only the one matching the transmitter's kind is used.
        UdpPeer udp;
        TcpPeer tcp;
        auto delegate = std::make_shared<RecordingDelegate>();
        std::shared_ptr<TBTransmitter> transmitter;
        if (dgram) {
            auto t = TBDgramTransmitter::transmitterWithSocket(udp.sender());
            t->setDelegate(delegate);
            transmitter = t;
        } else {
            transmitter = TBStreamTransmitter::transmitterWithSocket(tcp.sender());
        }
        const std::string name = dgram ? "TBDgramTransmitter" : "TBStreamTransmitter";
        ASSERT_TRUE(transmitter->sendMessage(payload(pattern(100, 1)), 5, 2, 0));
        ASSERT_TRUE(waitUntil([&] { return transmitter->queueCount() == 0; }));
        // Sent after the first was taken: the consumer is inside the coalescing wait and takes
        // this one at once.
        ASSERT_TRUE(transmitter->sendMessage(payload(pattern(100, 2)), 5, 2, 0));
        ASSERT_TRUE(waitUntil([&] { return transmitter->queueCount() == 0; }));  // time has not moved
        if (dgram) {
            // No packet yet, because the wait has not ended.
            EXPECT_EQ(delegate->count(), 0u);
        }
        passTheWait();
        if (dgram) {
            ASSERT_TRUE(delegate->waitForPackets(1));
            EXPECT_EQ(delegate->packets()[0].messages, (std::vector<std::string>{"5:2", "5:2"}));
        } else {
            // Stream: both framed messages, 2 × (100 + 4) = 208 bytes, arrive together.
            EXPECT_EQ(tcp.read(2 * 104).size(), 2u * 104);
        }

        // Stopped while a pass waits: the consumer ends without time moving.
        ASSERT_TRUE(transmitter->sendMessage(payload(pattern(100, 3)), 5, 2, 0));
        ASSERT_TRUE(waitUntil([&] { return transmitter->queueCount() == 0; }));
        // Stops while the third message sits in a waiting pass. The manual clock is never
        // advanced, so only the wake-up from stop can end it.
        transmitter->stop();
        EXPECT_TRUE(waitUntil([&] { return test_threads::threadsNamed(name) == 0; }));
    }
}

TEST_F(TransmitterTest, TheConsumerThreadNeverJoinsItself) {
    UdpPeer peer;
    // Stopped by its own delegate, from the consumer thread.
    {
        auto delegate = std::make_shared<RecordingDelegate>();
        auto transmitter = TBDgramTransmitter::transmitterWithSocket(peer.sender());
        transmitter->setDelegate(delegate);
        // The stop comes from inside transmitterDidSendPacket, on the consumer thread itself.
        delegate->onDidSend = [](TBDgramTransmitter& t) { t.stop(); };
        ASSERT_TRUE(transmitter->sendMessage(payload(pattern(1400, 1)), 5, 2, 0));
        ASSERT_TRUE(delegate->waitForPackets(1));
        ASSERT_TRUE(waitUntil([&] { return test_threads::threadsNamed("TBDgramTransmitter") == 0; }));
        EXPECT_EQ(delegate->count(), 1u);
        // Refused: the transmitter stopped from within is no longer running.
        EXPECT_FALSE(transmitter->sendMessage(payload(pattern(8, 1)), 5, 2, 0));
        // Destroying it now neither waits for nor touches the ended thread.
        std::atomic<bool> destroyed{false};
        // Destroyed on a detached thread, so a hang shows up as a failed wait instead of blocking
        // the test.
        std::thread([t = std::move(transmitter), &destroyed]() mutable {
            t.reset();
            destroyed.store(true);
        }).detach();
        ASSERT_TRUE(waitUntil([&] { return destroyed.load(); }));
    }
    // The last reference dropped while the consumer works: it is destroyed on the consumer thread.
    {
        auto delegate = std::make_shared<RecordingDelegate>();
        auto transmitter = TBDgramTransmitter::transmitterWithSocket(peer.sender());
        // weak observes when the last owner lets go.
        std::weak_ptr<TBDgramTransmitter> weak = transmitter;
        transmitter->setDelegate(delegate);
        std::mutex gate;
        std::unique_lock<std::mutex> closed(gate);
        std::atomic<bool> inPass{false};
        delegate->onWillSend = [&](const std::shared_ptr<TBWriteData>&) {
            inPass.store(true);
            std::lock_guard<std::mutex> wait(gate);
        };
        ASSERT_TRUE(transmitter->sendMessage(payload(pattern(1400, 1)), 5, 2, 0));
        ASSERT_TRUE(waitUntil([&] { return inPass.load(); }));
        // The test drops its only reference while the consumer is blocked in onWillSend.
        transmitter.reset();
        EXPECT_FALSE(weak.expired());  // the pass holds it
        closed.unlock();
        ASSERT_TRUE(waitUntil([&] { return weak.expired(); }));
        ASSERT_TRUE(waitUntil([&] { return test_threads::threadsNamed("TBDgramTransmitter") == 0; }));
        // The blocked packet still completes and is reported once.
        EXPECT_EQ(delegate->count(), 1u);
    }
}

}  // namespace
