// The event path over loopback UDP (the Wi-Fi shape): a record from sendEvent() to its arrival at
// the simulated desktop, and on to its acknowledgement back at the tablet's delivery observer on
// the main queue; beside a bare UDP ping-pong of the same datagram size in the same run.
//
// Counters (microseconds): arrive_p50/p99 (send to the desktop taking the record), ack_p50/p99
// (send to the delivery notice on the main thread), raw_p50/p99 (bare UDP round trip); and the
// ratios ack/raw and arrive/raw of the medians. The link's transmitters may wait up to 0.5 ms each
// way to coalesce messages into a packet, and the desktop's datagrams pass its relay thread on the
// way, which the bare sockets do not.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "ChannelTesting/ServiceLink.h"
#include "CorvaKit/Utils/TBLogManager.h"
#include "DesktopPeer/PeerEvents.h"
#include "Event/Service/TBEventService.h"
#include "Platform/Foundation/RunLoop.h"
#include "Support/BenchFigures.h"

namespace {

using Clock = std::chrono::steady_clock;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

using vxbench::percentile;

// The time the delivery notice of each record reaches the main thread.
class DeliveryClock : public TBEventDidDeliverObserving {
public:
    void eventServiceDidDeliverEvent(TBEventService&, const TBEventStruct* e) override {
        lastDelivered.store(e->sequenceNumber());
        at = Clock::now();
    }
    std::atomic<int64_t> lastDelivered{-1};
    Clock::time_point at;
};

// Bare UDP between two connected loopback sockets; the far one echoes on its own thread.
class RawEcho {
public:
    RawEcho() : a_(socket()), b_(socket()) {
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        ::getsockname(b_, reinterpret_cast<sockaddr*>(&addr), &len);
        ::connect(a_, reinterpret_cast<sockaddr*>(&addr), len);
        ::getsockname(a_, reinterpret_cast<sockaddr*>(&addr), &len);
        ::connect(b_, reinterpret_cast<sockaddr*>(&addr), len);
        echo_ = std::thread([this] {
            std::vector<uint8_t> buffer(65536);
            while (running_.load()) {
                pollfd p{b_, POLLIN, 0};
                if (::poll(&p, 1, 10) <= 0) continue;
                ssize_t n = ::recv(b_, buffer.data(), buffer.size(), 0);
                if (n > 0) ::send(b_, buffer.data(), static_cast<size_t>(n), 0);
            }
        });
    }
    ~RawEcho() {
        running_.store(false);
        echo_.join();
        ::close(a_);
        ::close(b_);
    }
    // One round trip; false when the echo did not come within a second.
    bool pingPong(const std::vector<uint8_t>& datagram, std::vector<uint8_t>& back) {
        ::send(a_, datagram.data(), datagram.size(), 0);
        pollfd p{a_, POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0) return false;
        return ::recv(a_, back.data(), back.size(), 0) > 0;
    }

private:
    static int socket() {
        int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        return fd;
    }
    int a_;
    int b_;
    std::atomic<bool> running_{true};
    std::thread echo_;
};

void BM_EventRoundTrip(benchmark::State& state) {
    std::shared_ptr<vxpeer::PeerEvents> desktop;
    std::atomic<int64_t> arrivedNumber{-1};
    std::atomic<int64_t> arrivedAt{0};
    vxtest::ServiceLinkOptions options;
    options.shape = vxpeer::LinkShape::wifi;
    options.setUp = [&](vxpeer::DesktopPeer& peer) {
        desktop = vxpeer::PeerEvents::attach(peer);
        desktop->setRecordHandler([&](const vxpeer::PeerRecord& r) {
            arrivedAt.store(r.arrival.time_since_epoch().count());
            arrivedNumber.store(r.number);
        });
    };
    auto link = std::make_unique<vxtest::ServiceLink>(options);
    auto service = TBService::clientServiceWithChannel<TBEventService>(link->channel(TBChannelEvent));
    auto delivery = std::make_shared<DeliveryClock>();
    service->addObserverForOutgoingEventType(delivery, TBEventPenDraggedType);
    if (!link->connect()) {
        state.SkipWithError("no link");
        return;
    }
    RawEcho raw;
    // A window of one record: sequence number, the record, the end record; behind the link's
    // packet and message headers.
    std::vector<uint8_t> datagram(4 + 4 + 4 + 80, 0x5a), back(datagram.size() + 64);

    std::vector<double> arrive, ack, rawRTT;
    uint32_t number = 0;
    for (auto _ : state) {
        TBEventStruct e = TBEventStream::event();
        e.setType(TBEventPenDraggedType);
        auto start = Clock::now();
        if (!service->sendEvent(&e)) {
            state.SkipWithError("send failed");
            break;
        }
        auto deadline = start + std::chrono::seconds(5);
        // The desktop may acknowledge a record before its handler has seen it: wait for both.
        while ((delivery->lastDelivered.load() < static_cast<int64_t>(number) ||
                arrivedNumber.load() < static_cast<int64_t>(number)) &&
               Clock::now() < deadline) {
            pf::mainRunLoop().runOnce(std::chrono::milliseconds(0));
        }
        if (arrivedNumber.load() < static_cast<int64_t>(number) || delivery->lastDelivered.load() < number) {
            state.SkipWithError("record lost");
            break;
        }
        arrive.push_back(micros(Clock::time_point(Clock::duration(arrivedAt.load())) - start));
        ack.push_back(micros(delivery->at - start));
        number++;

        start = Clock::now();
        if (!raw.pingPong(datagram, back)) {
            state.SkipWithError("raw echo lost");
            break;
        }
        rawRTT.push_back(micros(Clock::now() - start));
    }
    double rawP50 = percentile(rawRTT, 0.5);
    state.counters["arrive_p50_us"] = percentile(arrive, 0.5);
    state.counters["arrive_p99_us"] = percentile(arrive, 0.99);
    state.counters["ack_p50_us"] = percentile(ack, 0.5);
    state.counters["ack_p99_us"] = percentile(ack, 0.99);
    state.counters["raw_p50_us"] = rawP50;
    state.counters["raw_p99_us"] = percentile(rawRTT, 0.99);
    state.counters["ack/raw"] = rawP50 > 0 ? percentile(ack, 0.5) / rawP50 : 0;
    state.counters["arrive/raw"] = rawP50 > 0 ? percentile(arrive, 0.5) / rawP50 : 0;
    desktop.reset();  // before the peer goes
    link->disconnect();
}
BENCHMARK(BM_EventRoundTrip)->UseRealTime()->Iterations(2000);

}  // namespace

int main(int argc, char** argv) {
    // Keep the console for the results.
    TBLogManager::setSharedManager(nullptr);
    TBLogManager::setConsoleSink([](std::string_view) {});
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
