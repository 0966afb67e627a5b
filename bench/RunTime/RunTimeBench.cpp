// The link of one connection over loopback, server and client super sockets in the Wi-Fi shape
// (TCP + UDP), beside bare UDP sockets doing the same work in the same run.
//
// Counters:
//   round_trip/<bytes>: one message to the server and its echo back through both run times
//     (link_rtt_us, which includes the transmitters' coalescing wait of up to 0.5 ms each way),
//     a bare UDP ping-pong of the same datagram size (raw_rtt_us) and link/raw; then the round
//     trip the link itself measures with its pulses (pulse_rtt_us, the server's smoothed RTT, and
//     pulse_last_us, its last sample) and pulse/raw.
//   throughput: messages of 1400 bytes from the server to the client as fast as the client takes
//     them, for 2 s (link_MB/s), then as many bare 1436-byte datagrams the same way (raw_MB/s),
//     link/raw, and the throughput the server measured from the client's received books in the
//     pulses by the end of the link's run (measured_MB/s) with measured/link.
//
// Each benchmark runs five times, for at least a second each, unless --benchmark_repetitions or
// --benchmark_min_time say otherwise; the report gives the aggregates of the runs, and the last
// lines the medians of the figures and of their ratio in each run (with the lowest and highest
// ratio): the figures to compare.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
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

#include "Connectivity/Socket/Exchange/TBDgramSocketRunTime.h"
#include "Connectivity/Socket/Exchange/TBSuperSocket.h"
#include "Connectivity/Socket/TBSocket.h"
#include "CorvaKit/Data/TBWriteData.h"
#include "CorvaKit/Utils/TBLogManager.h"
#include "Support/BenchFigures.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint8_t kChannel = 5;
// Messages in flight before a sender waits: well inside the socket buffers.
constexpr uint64_t kWindow = 256;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

TBSockaddr loopback(uint16_t port) { return *TBSockaddr::fromNumericHost(AF_INET, "127.0.0.1", port); }

std::shared_ptr<TBSocket> boundDgram() {
    auto socket = TBSocket::dgramSocketIPv4();
    auto any = loopback(0);
    socket->bindToSockaddr(any.address(), any.length, nullptr);
    return socket;
}

// Both ends of a link, made once for the process.
class Link {
public:
    static Link& shared() {
        static Link* link = new Link();
        return *link;
    }

    // Counts what reaches the client on the channel; the server echoes what reaches it.
    class Client {
    public:
        void receive(TBSocketRunTime&, TBMessages messages, uint8_t, uint8_t) {
            uint64_t bytes = 0;
            for (const auto& m : messages) bytes += m->length();
            bytesReceived.fetch_add(bytes);
            messagesReceived.fetch_add(messages.size());
        }
        std::atomic<uint64_t> messagesReceived{0};
        std::atomic<uint64_t> bytesReceived{0};
    };
    class Server {
    public:
        void receive(TBSocketRunTime& runTime, TBMessages messages, uint8_t channel, uint8_t type) {
            for (const auto& m : messages)
                runTime.sendMessage(TBWriteData::writeDataWithBytes(m->bytes(), m->length()), channel, type, 0, nullptr);
        }
    };

    std::shared_ptr<TBSuperSocket> client;
    std::shared_ptr<TBSuperSocket> server;
    std::shared_ptr<Client> atClient = std::make_shared<Client>();
    std::shared_ptr<Server> atServer = std::make_shared<Server>();

private:
    Link() {
        auto listener = TBSocket::streamSocketIPv4();
        auto any = loopback(0);
        listener->bindToSockaddr(any.address(), any.length, nullptr);
        listener->listenWithQueueCapacity(1, nullptr);
        auto streamClient = TBSocket::streamSocketIPv4();
        streamClient->connectToSockaddr(loopback(listener->localPort()), 5, nullptr);
        auto streamServer = listener->acceptWithTimeout(5, nullptr);
        auto udpClient = boundDgram();
        auto udpServer = boundDgram();
        udpClient->connectToSockaddr(loopback(udpServer->localPort()), 5, nullptr);
        udpServer->connectToSockaddr(loopback(udpClient->localPort()), 5, nullptr);

        client = TBSuperSocket::superSocketWithStreamSocket(streamClient, udpClient, TBPeerRoleClient);
        server = TBSuperSocket::superSocketWithStreamSocket(streamServer, udpServer, TBPeerRoleServer);
        client->dgramRunTime()->setReceiverTarget(atClient, kChannel, &Client::receive);
        server->dgramRunTime()->setReceiverTarget(atServer, kChannel, &Server::receive);
        client->start();
        server->start();
        server->setIdle(false);  // pulses every 50 ms
        // The first measured round trip.
        auto start = Clock::now();
        while (server->dgramRunTime()->lastRTT() == kTBInitialRTT && secondsSince(start) < 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

// Bare UDP between two connected sockets, an echo or a sink on its own thread.
class RawPair {
public:
    explicit RawPair(bool echo) : a_(socket()), b_(socket()) {
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        ::getsockname(b_, reinterpret_cast<sockaddr*>(&addr), &len);
        ::connect(a_, reinterpret_cast<sockaddr*>(&addr), len);
        ::getsockname(a_, reinterpret_cast<sockaddr*>(&addr), &len);
        ::connect(b_, reinterpret_cast<sockaddr*>(&addr), len);
        peer_ = std::thread([this, echo] {
            std::vector<uint8_t> buffer(65536);
            while (running_.load()) {
                pollfd p{b_, POLLIN, 0};
                if (::poll(&p, 1, 10) <= 0) continue;
                ssize_t n = ::recv(b_, buffer.data(), buffer.size(), 0);
                if (n <= 0) continue;
                received_.fetch_add(1);
                if (echo) ::send(b_, buffer.data(), static_cast<size_t>(n), 0);
            }
        });
    }
    ~RawPair() {
        running_.store(false);
        peer_.join();
        ::close(a_);
        ::close(b_);
    }
    int sender() const { return a_; }
    uint64_t received() const { return received_.load(); }

private:
    static int socket() {
        int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        int size = kTBRunTimeSocketBufferSize;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        return fd;
    }
    int a_;
    int b_;
    std::atomic<bool> running_{true};
    std::atomic<uint64_t> received_{0};
    std::thread peer_;
};

void waitFor(const std::atomic<uint64_t>& counter, uint64_t value) {
    while (counter.load() < value) std::this_thread::yield();
}

void BM_RoundTrip(benchmark::State& state) {
    const auto size = static_cast<size_t>(state.range(0));
    Link& link = Link::shared();
    RawPair raw(true);
    std::vector<uint8_t> bytes(size, 0x5a);
    std::vector<uint8_t> datagram(size + 8, 0x5a);  // the link's packet and message headers
    std::vector<uint8_t> back(datagram.size() + 64);
    double linkSeconds = 0;
    double rawSeconds = 0;
    for (auto _ : state) {
        uint64_t expected = link.atClient->messagesReceived.load() + 1;
        auto start = Clock::now();
        link.client->dgramRunTime()->sendMessage(TBWriteData::writeDataWithBytes(bytes.data(), bytes.size()), kChannel, 1,
                                                 0, nullptr);
        waitFor(link.atClient->messagesReceived, expected);
        linkSeconds += secondsSince(start);

        start = Clock::now();
        ::send(raw.sender(), datagram.data(), datagram.size(), 0);
        ::recv(raw.sender(), back.data(), back.size(), 0);
        rawSeconds += secondsSince(start);
    }
    const double n = static_cast<double>(state.iterations());
    const double linkRTT = linkSeconds / n;
    const double rawRTT = rawSeconds / n;
    const auto& measured = link.server->dgramRunTime();
    state.counters["link_rtt_us"] = linkRTT * 1e6;
    state.counters["raw_rtt_us"] = rawRTT * 1e6;
    state.counters["link/raw"] = linkRTT / rawRTT;
    state.counters["pulse_rtt_us"] = measured->RTT() * 1e6;
    state.counters["pulse_last_us"] = measured->lastRTT() * 1e6;
    state.counters["pulse/raw"] = measured->RTT() / rawRTT;
}
BENCHMARK(BM_RoundTrip)->Arg(40)->Arg(1400)->UseRealTime();

void BM_Throughput(benchmark::State& state) {
    constexpr size_t kMessageBytes = 1400;
    constexpr uint64_t kBurst = 512;
    Link& link = Link::shared();
    auto server = std::static_pointer_cast<TBDgramSocketRunTime>(link.server->dgramRunTime());
    std::vector<uint8_t> bytes(kMessageBytes, 0xa5);

    // The link without pause, so that the throughput it measures in its pulses settles.
    uint64_t messages = 0;
    auto start = Clock::now();
    for (auto _ : state) {
        const uint64_t base = link.atClient->messagesReceived.load();
        for (uint64_t i = 0; i < kBurst; i++) {
            while (base + i > link.atClient->messagesReceived.load() + kWindow) std::this_thread::yield();
            while (!server->sendMessage(TBWriteData::writeDataWithBytes(bytes.data(), bytes.size()), kChannel, 1, 0,
                                        nullptr))
                std::this_thread::yield();  // the ring is full
        }
        waitFor(link.atClient->messagesReceived, base + kBurst);
        messages += kBurst;
    }
    const double linkSeconds = secondsSince(start);
    const double measured = server->throughput();

    // The same number of bare datagrams of the link's packet size.
    RawPair raw(false);
    std::vector<uint8_t> datagram(kTBDgramTransmitterPacketLength, 0xa5);
    start = Clock::now();
    for (uint64_t i = 0; i < messages; i++) {
        while (i > raw.received() + kWindow) std::this_thread::yield();
        ::send(raw.sender(), datagram.data(), datagram.size(), 0);
    }
    while (raw.received() < messages) std::this_thread::yield();
    const double rawSeconds = secondsSince(start);

    const double linkRate = static_cast<double>(messages * kMessageBytes) / linkSeconds;
    const double rawRate = static_cast<double>(messages * datagram.size()) / rawSeconds;
    state.counters["link_MB/s"] = linkRate / 1e6;
    state.counters["raw_MB/s"] = rawRate / 1e6;
    state.counters["link/raw"] = linkRate / rawRate;
    state.counters["measured_MB/s"] = measured / 1e6;
    state.counters["measured/link"] = measured / linkRate;
}
// A second or more (the default minimum time below) lets the pulses' smoothed throughput (weight
// 0.1 every 50 ms) settle; the link lives on from one run to the next.
BENCHMARK(BM_Throughput)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // Refusals log a line each; keep the console for the results.
    TBLogManager::setSharedManager(nullptr);
    TBLogManager::setConsoleSink([](std::string_view) {});
    // Several runs of a second or more by default; the command line may ask otherwise.
    std::vector<char*> args(argv, argv + argc);
    int count = vxbench::addDefaultFlags(args, {{"--benchmark_repetitions=5"}, {"--benchmark_min_time=1"}});
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    // The link's and the anchor's figure of every run, for the medians.
    std::map<std::string, std::string> units;
    vxbench::RatioReporter reporter([&units](const benchmark::BenchmarkReporter::Run& run, vxbench::RatioReporter& keep) {
        for (const auto& [link, raw] : {std::pair{"link_MB/s", "raw_MB/s"}, std::pair{"link_rtt_us", "raw_rtt_us"}}) {
            auto l = run.counters.find(link);
            auto r = run.counters.find(raw);
            if (l != run.counters.end() && r != run.counters.end()) {
                keep.keep(run.benchmark_name(), l->second, r->second);
                units[run.benchmark_name()] = link;
            }
        }
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const vxbench::RatioMedians& m : reporter.medians()) {
        const std::string& unit = units.at(m.name);
        std::printf("%s, median of %zu runs: %s %.1f, %s %.1f, link/raw %.2f (runs %.2f to %.2f)\n", m.name.c_str(),
                    m.runs, unit.c_str(), m.ours, ("raw" + unit.substr(unit.find('_'))).c_str(), m.anchor, m.ratio,
                    m.lowest, m.highest);
    }
    benchmark::Shutdown();
    return 0;
}
