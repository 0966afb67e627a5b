// Loopback sockets, a raw peer that speaks the wire by hand, recorders for what the run times
// hand out, and the fixture that puts the process on a manual clock.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../../CorvaKit/Utils/LogCapture.h"
#include "../../../Platform/CurrentProcessors.h"
#include "Connectivity/Socket/Exchange/TBSocketRunTime.h"
#include "Connectivity/Socket/Exchange/TBSuperSocket.h"
#include "Connectivity/Socket/TBSocket.h"
#include "CorvaKit/Data/TBDataConnectivity.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/Foundation/Threads.h"

namespace link_test {

using Bytes = std::vector<uint8_t>;

// Bound of every wait for another thread: generous, it only matters when something is broken.
inline constexpr auto kWaitLimit = std::chrono::seconds(60);

// The transmitters' coalescing wait (0.5 ms) runs on the process clock: under the manual clock a
// queued message leaves only once time has moved. While a test waits for traffic, the clock is
// nudged past that wait now and then; the nudges are far below every timer of the link, and only
// the main loop's timers, which the tests pump themselves, would notice them.
inline constexpr double kNudge = 0.0006;
inline constexpr auto kNudgeEvery = std::chrono::milliseconds(3);
inline std::shared_ptr<pf::ManualClock>& nudgedClock() {
    static std::shared_ptr<pf::ManualClock> clock;
    return clock;
}

// Waits for another thread, nudging the clock so that queued messages leave.
inline bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = kWaitLimit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    auto nextNudge = std::chrono::steady_clock::now() + kNudgeEvery;
    while (!condition()) {
        auto now = std::chrono::steady_clock::now();
        if (now > deadline) return false;
        if (now >= nextNudge && nudgedClock()) {
            nudgedClock()->advance(kNudge);
            nextNudge = now + kNudgeEvery;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}
// Waits for another thread without moving the clock (a time stamp is about to be taken).
inline bool waitUntilStill(const std::function<bool()>& condition) {
    auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// ---- Threads

using vxtest::currentProcessors;
using vxtest::currentSliceNanoseconds;

// The processors set aside for the pen's threads, as a thread that asks for them gets them; empty
// where none are (fewer than 4 processors, or a kernel that refuses).
inline std::vector<int> penProcessors() {
    std::vector<int> latency;
    std::thread probe([&] {
        if (pf::setCurrentThreadLatencySensitive()) latency = currentProcessors();
    });
    probe.join();
    return latency.size() == currentProcessors().size() ? std::vector<int>() : latency;
}

inline bool sharesAny(const std::vector<int>& a, const std::vector<int>& b) {
    for (int x : a)
        if (std::find(b.begin(), b.end(), x) != b.end()) return true;
    return false;
}

// ---- Bytes

inline Bytes hex(const std::string& text) {
    Bytes out;
    for (size_t i = 0; i + 1 < text.size();) {
        if (text[i] == ' ') {
            i++;
            continue;
        }
        out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

inline Bytes u16(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }
inline Bytes u32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
}
inline Bytes f64(double v) {
    Bytes out(8);
    std::memcpy(out.data(), &v, 8);
    return out;
}
inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// channel, type, u16 length, payload.
inline Bytes message(uint8_t channel, uint8_t type, const Bytes& payload) {
    return cat({{channel, type}, u16(static_cast<uint16_t>(payload.size())), payload});
}
inline Bytes packet(uint32_t seq, const Bytes& messages) { return cat({u32(seq), messages}); }
inline uint32_t readU32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// The messages of a datagram: (channel, type, payload).
struct WireMessage {
    uint8_t channel;
    uint8_t type;
    Bytes payload;
};
inline std::vector<WireMessage> splitMessages(const uint8_t* p, size_t n) {
    std::vector<WireMessage> out;
    while (n >= 4) {
        size_t len = p[2] | p[3] << 8;
        size_t have = std::min(len, n - 4);
        out.push_back({p[0], p[1], Bytes(p + 4, p + 4 + have)});
        p += 4 + have;
        n -= 4 + have;
    }
    return out;
}

// The children of each channel-0 message of the type in a datagram, in order.
inline std::vector<std::vector<WireMessage>> rootChildren(const Bytes& datagram, uint8_t type) {
    std::vector<std::vector<WireMessage>> out;
    if (datagram.size() < 4) return out;
    for (const auto& m : splitMessages(datagram.data() + 4, datagram.size() - 4))
        if (m.channel == 0 && m.type == type) out.push_back(splitMessages(m.payload.data(), m.payload.size()));
    return out;
}

// ---- Sockets on 127.0.0.1

inline TBSockaddr loopback(uint16_t port) { return *TBSockaddr::fromNumericHost(AF_INET, "127.0.0.1", port); }

struct SocketPair {
    std::shared_ptr<TBSocket> client;
    std::shared_ptr<TBSocket> server;
};

inline SocketPair streamPair() {
    TBError error;
    auto listener = TBSocket::streamSocketIPv4();
    auto any = loopback(0);
    EXPECT_TRUE(listener->bindToSockaddr(any.address(), any.length, &error)) << error.description();
    EXPECT_TRUE(listener->listenWithQueueCapacity(4, &error));
    auto client = TBSocket::streamSocketIPv4();
    EXPECT_TRUE(client->connectToSockaddr(loopback(listener->localPort()), 5, &error)) << error.description();
    auto server = listener->acceptWithTimeout(5, &error);
    EXPECT_TRUE(server) << error.description();
    return {client, server};
}

inline std::shared_ptr<TBSocket> boundDgram() {
    TBError error;
    auto socket = TBSocket::dgramSocketIPv4();
    auto any = loopback(0);
    EXPECT_TRUE(socket->bindToSockaddr(any.address(), any.length, &error)) << error.description();
    return socket;
}

inline SocketPair dgramPair() {
    TBError error;
    auto a = boundDgram();
    auto b = boundDgram();
    EXPECT_TRUE(a->connectToSockaddr(loopback(b->localPort()), 5, &error));
    EXPECT_TRUE(b->connectToSockaddr(loopback(a->localPort()), 5, &error));
    return {a, b};
}

// ---- The raw peer

inline void sendRaw(const std::shared_ptr<TBSocket>& socket, const Bytes& bytes) {
    TBError error;
    ASSERT_EQ(socket->send(bytes.data(), bytes.size(), &error), static_cast<ssize_t>(bytes.size())) << error.description();
}

// Readable within the wait limit, nudging the clock meanwhile.
inline bool waitReadable(const std::shared_ptr<TBSocket>& socket) {
    return waitUntil([&] {
        TBError error;
        return socket->selectReadWithTimeout(0.0005, &error);
    });
}

// One datagram, or empty after the wait limit.
inline Bytes recvDatagram(const std::shared_ptr<TBSocket>& socket) {
    TBError error;
    if (!waitReadable(socket)) return {};
    Bytes buffer(65536);
    ssize_t n = socket->recv(buffer.data(), buffer.size(), 0, &error);
    buffer.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return buffer;
}

// The next datagram that carries a message on channel 0 of the type (others are skipped).
inline Bytes recvDatagramWithRootMessage(const std::shared_ptr<TBSocket>& socket, uint8_t type) {
    for (int i = 0; i < 1000; i++) {
        Bytes datagram = recvDatagram(socket);
        if (datagram.empty()) return {};
        for (const auto& m : splitMessages(datagram.data() + 4, datagram.size() - 4))
            if (m.channel == 0 && m.type == type) return datagram;
    }
    return {};
}

// One whole stream message, header included, or empty after the wait limit.
inline Bytes recvStreamMessage(const std::shared_ptr<TBSocket>& socket) {
    TBError error;
    Bytes header(4);
    if (!waitReadable(socket) || socket->recv(header.data(), 4, 0, true, &error) != 4) return {};
    size_t len = header[2] | header[3] << 8;
    Bytes payload(len);
    if (len > 0 && socket->recv(payload.data(), len, 0, true, &error) != static_cast<ssize_t>(len)) return {};
    return cat({header, payload});
}

// ---- Recorders

// A channel's receive and loss handlers: keeps copies of what arrives.
class ChannelRecorder {
public:
    struct Batch {
        uint8_t channel;
        uint8_t type;
        std::vector<Bytes> payloads;
    };
    struct Loss {
        uint8_t channel;
        uint8_t type;
        std::vector<uint32_t> ids;
    };

    void receive(TBSocketRunTime&, TBMessages messages, uint8_t channel, uint8_t type) {
        Batch batch{channel, type, {}};
        for (const auto& m : messages) batch.payloads.emplace_back(m->bytes(), m->bytes() + m->length());
        {
            std::lock_guard<std::mutex> guard(lock_);
            batches_.push_back(std::move(batch));
            messages_ += messages.size();
        }
        if (onReceive) onReceive();
    }
    void lose(TBSocketRunTime&, const uint32_t* ids, uint64_t count, uint8_t channel, uint8_t type) {
        std::lock_guard<std::mutex> guard(lock_);
        losses_.push_back({channel, type, std::vector<uint32_t>(ids, ids + count)});
    }
    void doubt(TBSocketRunTime&, uint8_t channel) {
        std::lock_guard<std::mutex> guard(lock_);
        doubts_.push_back(channel);
    }

    // Registers on channels with every handler.
    static void attach(const std::shared_ptr<ChannelRecorder>& recorder, TBSocketRunTime& runTime,
                       std::initializer_list<uint8_t> channels) {
        for (uint8_t c : channels)
            runTime.setReceiverTarget(recorder, c, &ChannelRecorder::receive, &ChannelRecorder::lose,
                                      &ChannelRecorder::doubt);
    }
    // The channels told that messages they received may not have been the peer's, in order.
    std::vector<uint8_t> doubts() const {
        std::lock_guard<std::mutex> guard(lock_);
        return doubts_;
    }

    std::vector<Batch> batches() const {
        std::lock_guard<std::mutex> guard(lock_);
        return batches_;
    }
    std::vector<Loss> losses() const {
        std::lock_guard<std::mutex> guard(lock_);
        return losses_;
    }
    size_t messageCount() const {
        std::lock_guard<std::mutex> guard(lock_);
        return messages_;
    }
    std::vector<uint32_t> lostIDs(uint8_t channel) const {
        std::lock_guard<std::mutex> guard(lock_);
        std::vector<uint32_t> out;
        for (const auto& l : losses_)
            if (l.channel == channel) out.insert(out.end(), l.ids.begin(), l.ids.end());
        return out;
    }

    std::function<void()> onReceive;

private:
    mutable std::mutex lock_;
    std::vector<Batch> batches_;
    std::vector<Loss> losses_;
    std::vector<uint8_t> doubts_;
    size_t messages_ = 0;
};

// Failures reported by a super socket.
class FailureRecorder : public TBSuperSocketDelegate {
public:
    struct Failure {
        std::string which;  // "dgram send", "stream recv", ...
        TBError error;
    };
    void superSocketDgramSendFailedWithError(TBSuperSocket&, const TBError& e) override { add("dgram send", e); }
    void superSocketStreamSendFailedWithError(TBSuperSocket&, const TBError& e) override { add("stream send", e); }
    void superSocketDgramRecvFailedWithError(TBSuperSocket&, const TBError& e) override { add("dgram recv", e); }
    void superSocketStreamRecvFailedWithError(TBSuperSocket&, const TBError& e) override { add("stream recv", e); }

    std::vector<Failure> failures() const {
        std::lock_guard<std::mutex> guard(lock_);
        return failures_;
    }
    size_t count(const std::string& which) const {
        std::lock_guard<std::mutex> guard(lock_);
        size_t n = 0;
        for (const auto& f : failures_) n += f.which == which;
        return n;
    }

private:
    void add(const char* which, const TBError& e) {
        std::lock_guard<std::mutex> guard(lock_);
        failures_.push_back({which, e});
    }
    mutable std::mutex lock_;
    std::vector<Failure> failures_;
};

// Failures reported by a bare run time.
class RunTimeFailureRecorder : public TBSocketRunTimeDelegate {
public:
    void socketRunTimeSendFailedWithError(TBSocketRunTime&, const TBError& e) override {
        std::lock_guard<std::mutex> guard(lock_);
        sends_.push_back(e);
    }
    void socketRunTimeRecvFailedWithError(TBSocketRunTime&, const TBError& e) override {
        std::lock_guard<std::mutex> guard(lock_);
        recvs_.push_back(e);
    }
    std::vector<TBError> sends() const {
        std::lock_guard<std::mutex> guard(lock_);
        return sends_;
    }
    std::vector<TBError> recvs() const {
        std::lock_guard<std::mutex> guard(lock_);
        return recvs_;
    }

private:
    mutable std::mutex lock_;
    std::vector<TBError> sends_;
    std::vector<TBError> recvs_;
};

// Payload write data.
inline std::shared_ptr<TBWriteData> payload(const Bytes& bytes) {
    return TBWriteData::writeDataWithBytes(bytes.data(), bytes.size());
}

// ---- The fixture: a manual clock (absolute time 700,000,000 s) and captured log lines.

class LinkTest : public ::testing::Test {
protected:
    LinkTest() { nudgedClock() = clock; }
    ~LinkTest() override { nudgedClock().reset(); }
    void SetUp() override { pf::mainRunLoop().runUntilIdle(); }
    void TearDown() override {
        pf::mainRunLoop().runUntilIdle();
        // What the link said, for a failure's report.
        if (HasFailure())
            for (const auto& line : log.console()) std::fprintf(stderr, "  log: %s\n", line.c_str());
    }

    // Moves time and runs what fell due on the main loop (the link's timers live there).
    void advance(double seconds) {
        clock->advance(seconds);
        pf::mainRunLoop().runUntilIdle();
    }
    size_t countLines(const std::string& text) const {
        size_t n = 0;
        for (const auto& line : log.console()) n += line.find(text) != std::string::npos;
        return n;
    }

    utils_test::LogCapture log;
    std::shared_ptr<pf::ManualClock> clock = std::make_shared<pf::ManualClock>();
    pf::ClockOverride useClock{clock};
};

}  // namespace link_test
