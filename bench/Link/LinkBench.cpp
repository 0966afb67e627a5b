// The datagram link on loopback: messages queued on a transmitter, sent as UDP packets of 1436
// bytes and read back in bursts by the receiver, each timed beside raw UDP loopback (sendto and
// recv of datagrams of the same size) in the same iterations.
//
// Counters:
//   throughput/<message bytes>: MB/s of message payload through the link, raw_MB/s of datagram
//     bytes through bare sockets, ours/raw (the share of the raw limit the link reaches), msgs/pkt.
//   receive/1400: the receiver alone, fed packets of one 1400-byte message by bare sendto, beside
//     bare recv of the same datagrams: MB/s, raw_MB/s, ours/raw, pkts/session (burst size).
//   latency40/single: one 40-byte message at a time, enqueue to receive (latency_us, which
//     includes the transmitter's coalescing wait of 0.5 ms), raw_latency_us for a bare 48-byte
//     datagram, msgs/pkt.
//   latency40/burst64: 64 messages of 40 bytes queued back to back: msgs/pkt and the mean
//     enqueue-to-receive latency_us; raw_latency_us for 64 bare datagrams sent the same way.
// A datagram lost on loopback (a full receive buffer) shows in the "lost" counter.
//
// The link and its anchor take turns, a megabyte each, within every iteration, so both see the
// same machine. Each benchmark runs five times unless --benchmark_repetitions says otherwise;
// the report gives the aggregates of the runs, and the last lines give, for each throughput
// case, the medians of the link, of raw UDP and of their ratio in each run (with the lowest and
// highest ratio): the figures to compare.

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Connectivity/Socket/TBDgramReceiver.h"
#include "Connectivity/Socket/TBDgramTransmitter.h"
#include "Connectivity/Socket/TBSocket.h"
#include "CorvaKit/Data/TBReadData.h"
#include "CorvaKit/Data/TBWriteData.h"
#include "CorvaKit/Utils/TBLogManager.h"
#include "Support/BenchFigures.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSocketBufferSize = 2072576;  // what the run times ask for
constexpr uint64_t kPacketLength = 1436;
// Bytes in flight before the sender waits: a quarter of the receive buffer the kernel grants for
// what the run times ask (twice the size asked), so loopback drops nothing while the receiver keeps
// up. The link's receiver counts what it read a burst at a time, so a window much smaller than a
// burst would hold its sender back for the receiver's bookkeeping rather than for the socket.
constexpr uint64_t kWindowBytes = 1024 * 1024;

uint64_t nowNs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

TBSockaddr loopback(uint16_t port) {
    return *TBSockaddr::fromNumericHost(AF_INET, "127.0.0.1", port);
}

// What a receive thread has seen so far.
struct Tally {
    std::atomic<uint64_t> messages{0};
    std::atomic<uint64_t> bytes{0};
    std::atomic<uint64_t> packets{0};
    std::atomic<uint64_t> latencyNs{0};
    std::atomic<uint64_t> sessions{0};
};

void stampLatency(Tally& tally, const uint8_t* bytes, uint64_t length, uint64_t now) {
    if (length >= 8) {
        uint64_t sent;
        memcpy(&sent, bytes, 8);
        tally.latencyNs.fetch_add(now - sent, std::memory_order_relaxed);
    }
}

// Waits until the tally has `target` units; a count that stops moving for 250 ms is a loss, and
// what is missing is given up (and counted).
bool waitFor(const std::atomic<uint64_t>& count, uint64_t target, uint64_t* lost) {
    uint64_t last = count.load();
    auto lastMove = Clock::now();
    while (last < target) {
        std::this_thread::yield();
        uint64_t now = count.load();
        if (now != last) {
            last = now;
            lastMove = Clock::now();
        } else if (Clock::now() - lastMove > std::chrono::milliseconds(250)) {
            *lost += target - now;
            return false;
        }
    }
    return true;
}

// Transmitter -> 127.0.0.1 -> receiver.
class Link {
public:
    Link() {
        rx_ = TBSocket::dgramSocketIPv4();
        auto local = loopback(0);
        rx_->bindToSockaddr(local.address(), local.length, nullptr);
        rx_->setSocketReceiveBufferSize(kSocketBufferSize);
        auto tx = TBSocket::dgramSocketIPv4();
        tx->setSocketSendBufferSize(kSocketBufferSize);
        tx->connectToSockaddr(loopback(rx_->localPort()), 1.0, nullptr);
        receiver_ = TBDgramReceiver::receiverWithSocket(rx_, kPacketLength);
        transmitter_ = TBDgramTransmitter::transmitterWithSocket(tx, kPacketLength);
        thread_ = std::thread([this] { run(); });
    }
    ~Link() {
        transmitter_->stop();
        rx_->close();
        thread_.join();
    }

    bool send(const std::vector<uint8_t>& payload, bool stamp) {
        auto data = TBWriteData::writeDataWithBytes(payload.data(), payload.size());
        if (stamp) {
            uint64_t now = nowNs();
            memcpy(data->bytes(), &now, 8);
        }
        return transmitter_->sendMessage(data, 6, 8, 0);
    }

    Tally tally;
    uint64_t expected = 0;  // messages sent, less those given up as lost
    uint64_t lost = 0;

private:
    void run() {
        for (;;) {
            const std::shared_ptr<TBReadData>* packets = nullptr;
            const std::shared_ptr<TBReadData>* messages = nullptr;
            uint64_t packetsCount = 0;
            uint64_t messagesCount = 0;
            uint64_t id = 0;
            if (!receiver_->beginSession(&id, &packets, &packetsCount, &messages, &messagesCount, nullptr)) {
                return;
            }
            uint64_t now = nowNs();
            uint64_t bytes = 0;
            for (uint64_t i = 0; i < messagesCount; i++) {
                bytes += messages[i]->length();
                stampLatency(tally, messages[i]->bytes(), messages[i]->length(), now);
            }
            receiver_->endReceiveSession(id);
            tally.bytes.fetch_add(bytes, std::memory_order_relaxed);
            tally.packets.fetch_add(packetsCount, std::memory_order_relaxed);
            tally.sessions.fetch_add(1, std::memory_order_relaxed);
            tally.messages.fetch_add(messagesCount, std::memory_order_release);
        }
    }

    std::shared_ptr<TBSocket> rx_;
    std::shared_ptr<TBDgramReceiver> receiver_;
    std::shared_ptr<TBDgramTransmitter> transmitter_;
    std::thread thread_;
};

// The same path with bare sockets: sendto of whole datagrams, one recv each.
class RawUdp {
public:
    RawUdp() {
        rx_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        tx_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        auto local = loopback(0);
        ::bind(rx_, local.address(), local.length);
        ::bind(tx_, local.address(), local.length);
        ::setsockopt(rx_, SOL_SOCKET, SO_RCVBUF, &kSocketBufferSize, sizeof kSocketBufferSize);
        ::setsockopt(tx_, SOL_SOCKET, SO_SNDBUF, &kSocketBufferSize, sizeof kSocketBufferSize);
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        ::getsockname(rx_, reinterpret_cast<sockaddr*>(&address), &length);
        ::connect(tx_, reinterpret_cast<sockaddr*>(&address), length);
        length = sizeof address;
        ::getsockname(tx_, reinterpret_cast<sockaddr*>(&address), &length);
        ::connect(rx_, reinterpret_cast<sockaddr*>(&address), length);
        thread_ = std::thread([this] { run(); });
    }
    ~RawUdp() {
        ::shutdown(rx_, SHUT_RDWR);
        thread_.join();
        ::close(rx_);
        ::close(tx_);
    }

    void send(std::vector<uint8_t>& datagram, bool stamp) {
        if (stamp) {
            uint64_t now = nowNs();
            memcpy(datagram.data(), &now, 8);
        }
        ::send(tx_, datagram.data(), datagram.size(), 0);
    }

    Tally tally;
    uint64_t expected = 0;
    uint64_t lost = 0;

private:
    void run() {
        std::vector<uint8_t> buffer(65536);
        for (;;) {
            ssize_t n = ::recv(rx_, buffer.data(), buffer.size(), 0);
            if (n <= 0) {
                return;
            }
            stampLatency(tally, buffer.data(), static_cast<uint64_t>(n), nowNs());
            tally.bytes.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
            tally.packets.fetch_add(1, std::memory_order_relaxed);
            tally.messages.fetch_add(1, std::memory_order_release);
        }
    }

    int rx_ = -1;
    int tx_ = -1;
    std::thread thread_;
};

// The receiver alone: packets framed ahead of time and written with bare sendto, read by the
// datagram receiver; it isolates the receiver's own cost from the transmitter's.
class ReceiverOnly {
public:
    ReceiverOnly() {
        rx_ = TBSocket::dgramSocketIPv4();
        auto local = loopback(0);
        rx_->bindToSockaddr(local.address(), local.length, nullptr);
        rx_->setSocketReceiveBufferSize(kSocketBufferSize);
        tx_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        ::setsockopt(tx_, SOL_SOCKET, SO_SNDBUF, &kSocketBufferSize, sizeof kSocketBufferSize);
        auto peer = loopback(rx_->localPort());
        ::connect(tx_, peer.address(), peer.length);
        receiver_ = TBDgramReceiver::receiverWithSocket(rx_, kPacketLength);
        thread_ = std::thread([this] { run(); });
    }
    ~ReceiverOnly() {
        rx_->close();
        thread_.join();
        ::close(tx_);
    }

    // One message of the payload's length on channel 6, numbered on.
    void send(std::vector<uint8_t>& packet) {
        uint32_t seq = ++seq_;
        memcpy(packet.data(), &seq, 4);
        ::send(tx_, packet.data(), packet.size(), 0);
    }

    Tally tally;
    uint64_t expected = 0;
    uint64_t lost = 0;

private:
    void run() {
        for (;;) {
            const std::shared_ptr<TBReadData>* messages = nullptr;
            uint64_t packetsCount = 0;
            uint64_t messagesCount = 0;
            uint64_t id = 0;
            if (!receiver_->beginSession(&id, nullptr, &packetsCount, &messages, &messagesCount, nullptr)) {
                return;
            }
            uint64_t bytes = 0;
            for (uint64_t i = 0; i < messagesCount; i++) bytes += messages[i]->length();
            receiver_->endReceiveSession(id);
            tally.bytes.fetch_add(bytes, std::memory_order_relaxed);
            tally.packets.fetch_add(packetsCount, std::memory_order_relaxed);
            tally.sessions.fetch_add(1, std::memory_order_relaxed);
            tally.messages.fetch_add(messagesCount, std::memory_order_release);
        }
    }

    std::shared_ptr<TBSocket> rx_;
    std::shared_ptr<TBDgramReceiver> receiver_;
    int tx_ = -1;
    uint32_t seq_ = 0;
    std::thread thread_;
};

// Units sent and not yet received. After a wait gave some up as lost, late ones may still come in
// and take the count past `expected`: none are in flight then.
template <class Sender>
uint64_t inFlight(const Sender& sender) {
    const uint64_t received = sender.tally.messages.load(std::memory_order_acquire);
    return sender.expected > received ? sender.expected - received : 0;
}

// Sends `count` units, keeping at most `window` in flight, and waits for the last.
template <class Sender, class Send>
void pump(Sender& sender, uint64_t count, uint64_t window, Send send) {
    for (uint64_t i = 0; i < count; i++) {
        while (inFlight(sender) >= window) {
            if (!waitFor(sender.tally.messages, sender.expected - window + 1, &sender.lost)) {
                sender.expected = sender.tally.messages.load();
            }
        }
        send();
        sender.expected++;
    }
    if (!waitFor(sender.tally.messages, sender.expected, &sender.lost)) {
        sender.expected = sender.tally.messages.load();
    }
}

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

void throughput(benchmark::State& state) {
    const uint64_t size = static_cast<uint64_t>(state.range(0));
    Link link;
    RawUdp raw;
    std::vector<uint8_t> payload(size, 0x5A);
    std::vector<uint8_t> datagram(kPacketLength, 0xA5);
    const uint64_t messages = std::max<uint64_t>(1, (1 << 20) / size);
    const uint64_t datagrams = (messages * size + kPacketLength - 1) / kPacketLength;
    const uint64_t messageWindow = std::max<uint64_t>(1, kWindowBytes / size);
    const uint64_t datagramWindow = kWindowBytes / kPacketLength;

    double ours = 0;
    double anchor = 0;
    uint64_t oursBytes = 0;
    uint64_t rawBytes = 0;
    for (auto _ : state) {
        uint64_t bytes0 = link.tally.bytes.load();
        uint64_t rawBytes0 = raw.tally.bytes.load();
        auto t0 = Clock::now();
        pump(link, messages, messageWindow, [&] { link.send(payload, false); });
        auto t1 = Clock::now();
        pump(raw, datagrams, datagramWindow, [&] { raw.send(datagram, false); });
        auto t2 = Clock::now();
        ours += seconds(t0, t1);
        anchor += seconds(t1, t2);
        oursBytes += link.tally.bytes.load() - bytes0;
        rawBytes += raw.tally.bytes.load() - rawBytes0;
        state.SetIterationTime(seconds(t0, t1));
    }
    state.SetBytesProcessed(static_cast<int64_t>(oursBytes));
    double oursMBs = static_cast<double>(oursBytes) / ours / 1e6;
    double rawMBs = static_cast<double>(rawBytes) / anchor / 1e6;
    state.counters["MB/s"] = oursMBs;
    state.counters["raw_MB/s"] = rawMBs;
    state.counters["ours/raw"] = oursMBs / rawMBs;
    state.counters["msgs/pkt"] = static_cast<double>(link.tally.messages.load()) / static_cast<double>(link.tally.packets.load());
    state.counters["lost"] = static_cast<double>(link.lost + raw.lost);
}

void receive(benchmark::State& state) {
    const uint64_t size = static_cast<uint64_t>(state.range(0));
    ReceiverOnly link;
    RawUdp raw;
    std::vector<uint8_t> packet(8 + size, 0x5A);
    packet[4] = 6;
    packet[5] = 8;
    packet[6] = static_cast<uint8_t>(size);
    packet[7] = static_cast<uint8_t>(size >> 8);
    std::vector<uint8_t> datagram(packet);
    const uint64_t count = std::max<uint64_t>(1, (1 << 20) / size);
    const uint64_t window = kWindowBytes / packet.size();

    double ours = 0;
    double anchor = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        pump(link, count, window, [&] { link.send(packet); });
        auto t1 = Clock::now();
        pump(raw, count, window, [&] { raw.send(datagram, false); });
        auto t2 = Clock::now();
        ours += seconds(t0, t1);
        anchor += seconds(t1, t2);
        state.SetIterationTime(seconds(t0, t1));
    }
    double oursMBs = static_cast<double>(link.tally.bytes.load()) / ours / 1e6;
    double rawMBs = static_cast<double>(raw.tally.bytes.load()) / anchor / 1e6;
    state.SetBytesProcessed(static_cast<int64_t>(link.tally.bytes.load()));
    state.counters["MB/s"] = oursMBs;
    state.counters["raw_MB/s"] = rawMBs;
    state.counters["ours/raw"] = oursMBs / rawMBs;
    state.counters["pkts/session"] = static_cast<double>(link.tally.packets.load()) / static_cast<double>(link.tally.sessions.load());
    state.counters["lost"] = static_cast<double>(link.lost + raw.lost);
}

void latency40(benchmark::State& state) {
    const uint64_t burst = static_cast<uint64_t>(state.range(0));
    Link link;
    RawUdp raw;
    std::vector<uint8_t> payload(40, 0x21);
    std::vector<uint8_t> datagram(48, 0x21);  // a 40-byte message behind its packet and message headers

    uint64_t messages0 = 0, packets0 = 0, latency0 = 0, rawMessages0 = 0, rawLatency0 = 0;
    bool first = true;
    for (auto _ : state) {
        if (first) {
            // Counted from the first iteration on; set-up traffic is left out.
            messages0 = link.tally.messages.load();
            packets0 = link.tally.packets.load();
            latency0 = link.tally.latencyNs.load();
            rawMessages0 = raw.tally.messages.load();
            rawLatency0 = raw.tally.latencyNs.load();
            first = false;
        }
        auto t0 = Clock::now();
        pump(link, burst, burst, [&] { link.send(payload, true); });
        auto t1 = Clock::now();
        pump(raw, burst, burst, [&] { raw.send(datagram, true); });
        state.SetIterationTime(seconds(t0, t1));
    }
    double messages = static_cast<double>(link.tally.messages.load() - messages0);
    double packets = static_cast<double>(link.tally.packets.load() - packets0);
    double rawMessages = static_cast<double>(raw.tally.messages.load() - rawMessages0);
    state.counters["latency_us"] = static_cast<double>(link.tally.latencyNs.load() - latency0) / messages / 1e3;
    state.counters["raw_latency_us"] = static_cast<double>(raw.tally.latencyNs.load() - rawLatency0) / rawMessages / 1e3;
    state.counters["msgs/pkt"] = messages / packets;
    state.counters["lost"] = static_cast<double>(link.lost + raw.lost);
}

}  // namespace

BENCHMARK(throughput)->Name("throughput")->Arg(1400)->Arg(4096)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(receive)->Name("receive")->Arg(1400)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(latency40)->Name("latency40/single")->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(latency40)->Name("latency40/burst64")->Arg(64)->UseManualTime()->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    // Lines of the link (a transmitter stopped with messages queued) stay out of the figures.
    TBLogManager::setSharedManager(nullptr);
    TBLogManager::setConsoleSink([](std::string_view) {});
    // Several runs by default; the command line may ask otherwise.
    std::vector<char*> args(argv, argv + argc);
    int count = vxbench::addDefaultFlags(args, {{"--benchmark_repetitions=5"}});
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    // The throughput figures of every run, for the medians.
    vxbench::RatioReporter reporter([](const benchmark::BenchmarkReporter::Run& run, vxbench::RatioReporter& keep) {
        auto ours = run.counters.find("MB/s");
        auto raw = run.counters.find("raw_MB/s");
        const std::string name = run.benchmark_name();
        if (name.starts_with("throughput/") && ours != run.counters.end() && raw != run.counters.end())
            keep.keep(name.substr(0, name.find("/manual_time")), ours->second, raw->second);
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const vxbench::RatioMedians& m : reporter.medians())
        std::printf("%s, median of %zu runs: link %.1f MB/s, raw UDP %.1f MB/s, ours/raw %.2f (runs %.2f to %.2f)\n",
                    m.name.c_str(), m.runs, m.ours, m.anchor, m.ratio, m.lowest, m.highest);
    benchmark::Shutdown();
    return 0;
}
