// The pen while the desktop pulls the log: a pen trace (240 records a second, strokes and gaps) goes
// from the event service over loopback (the Wi-Fi shape) to the simulated desktop, first with the
// link otherwise still, then while the desktop pulls the tablet's log ("ios-app.log", a 5 MiB log
// file served by the data-transfer service as the program serves it) over and over, each pull asked
// for again as soon as the last one ended. Same run, same link.
//
// Counters (microseconds): ack_p50/p99 (a record sent to its delivery notice on the main thread,
// the desktop's acknowledgement between) during the pulls and idle (idle_...), their p99 ratio
// (goal: at most 2), and the pulls finished and their bytes a second. The trace is played five
// times unless --benchmark_repetitions says otherwise (the smoke run plays a half-second trace
// once); the last line gives the medians of the runs.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ChannelTesting/ServiceLink.h"
#include "Connectivity/API/TBChannel.h"
#include "CorvaKit/Utils/TBLog.h"
#include "CorvaKit/Utils/TBLogManager.h"
#include "DataTransfer/TBDataTransferService.h"
#include "DesktopPeer/PeerDataTransfer.h"
#include "DesktopPeer/PeerEvents.h"
#include "Event/Service/TBEventService.h"
#include "Event/Stream/TBEventStream.h"
#include "Platform/Foundation/AppInfo.h"
#include "Platform/Foundation/RunLoop.h"
#include "Support/BenchFigures.h"
#include "Support/BenchMain.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kPenRate = 240;
double gPhaseSeconds = 3;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// The time of each record's delivery notice on the main thread, by sequence number.
class DeliveryClock : public TBEventDidDeliverObserving {
public:
    void eventServiceDidDeliverEvent(TBEventService&, const TBEventStruct* e) override {
        const uint32_t n = e->sequenceNumber();
        if (n < at.size()) at[n] = Clock::now();
    }
    std::vector<Clock::time_point> at;
};

void turn() {
    if (!pf::mainRunLoop().runOnce(std::chrono::milliseconds(0)))
        std::this_thread::sleep_for(std::chrono::microseconds(50));
}

bool pumpUntil(const std::function<bool()>& condition, double seconds) {
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (!condition()) {
        if (Clock::now() > end) return false;
        turn();
    }
    return true;
}

// Plays the trace from record `first` on (strokes of 0.5 s, 0.1 s between them), calling `between`
// at each turn of the main loop; the acknowledgement times of its records, or none when one was
// lost.
std::vector<double> playTrace(TBEventService& service, DeliveryClock& delivery, uint32_t first, uint32_t count,
                              const std::function<void()>& between) {
    std::vector<Clock::time_point> sent(count);
    const auto start = Clock::now();
    for (uint32_t i = 0; i < count; ++i) {
        const auto due = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(i / kPenRate));
        while (Clock::now() < due) {
            between();
            turn();
        }
        const double t = i / kPenRate, inStroke = std::fmod(t, 0.6);
        TBEventStruct e = TBEventStream::event();
        const bool starts = i == 0 || inStroke < 1 / kPenRate, ends = inStroke >= 0.5 || i + 1 == count;
        e.setType(ends ? TBEventStokeEnd : starts ? TBEventPenDownType : TBEventPenDraggedType);
        e.setFloatAt(kTBEventPenX, static_cast<float>(-0.8 + 1.6 * inStroke / 0.6));
        e.setFloatAt(kTBEventPenY, static_cast<float>(0.3 * std::sin(t * 9)));
        e.setFloatAt(kTBEventPenPressure, 0.5f);
        sent[i] = Clock::now();
        if (!service.sendEvent(&e) || e.sequenceNumber() != first + i) return {};
    }
    const uint32_t last = first + count - 1;
    if (!pumpUntil([&] { between(); return delivery.at[last] != Clock::time_point{}; }, 20)) return {};
    std::vector<double> acks;
    for (uint32_t i = 0; i < count; ++i) {
        if (delivery.at[first + i] == Clock::time_point{}) return {};
        acks.push_back(micros(delivery.at[first + i] - sent[i]));
    }
    return acks;
}

struct Run {
    double ack50 = 0, ack99 = 0, idleAck50 = 0, idleAck99 = 0, pulls = 0, megabytesPerSecond = 0;
};
std::vector<Run> gRuns;

// A log file of 5 MiB in a folder of the benchmark's own, as the program keeps it.
class LogFolder {
public:
    LogFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vx-bench-log-XXXXXX").string();
        if (::mkdtemp(pattern.data())) root_ = pattern;
        facts_ = std::make_unique<pf::AppInfoOverride>(pf::AppInfo::forTesting(root_));
        TBLogManager::load();
        const std::string line(100, 'x');
        for (int i = 0; i < 53000; ++i) TBLogAlways("%06d %s", i, line.c_str());
    }
    ~LogFolder() {
        TBLogManager::setSharedManager(nullptr);
        facts_.reset();
        std::error_code ignored;
        if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
    }
    bool ok() const { return !root_.empty() && TBLogManager::sharedManager() != nullptr; }

private:
    std::string root_;
    std::unique_ptr<pf::AppInfoOverride> facts_;
};

void penDuringLogPull(benchmark::State& state) {
    LogFolder log;
    if (!log.ok()) {
        state.SkipWithError("no log folder");
        return;
    }
    const uint32_t perPhase = static_cast<uint32_t>(gPhaseSeconds * kPenRate);
    std::shared_ptr<vxpeer::PeerEvents> desktopEvents;
    vxpeer::PeerDataTransfer desktopTransfer;
    vxtest::ServiceLinkOptions options;
    options.shape = vxpeer::LinkShape::wifi;
    options.setUp = [&](vxpeer::DesktopPeer& peer) {
        desktopEvents = vxpeer::PeerEvents::attach(peer);
        desktopTransfer.attach(peer);
    };
    auto link = std::make_unique<vxtest::ServiceLink>(options);
    auto events = TBService::clientServiceWithChannel<TBEventService>(link->channel(TBChannelEvent));
    auto transfer = TBService::clientServiceWithChannel<TBDataTransferService>(link->channel(TBChannelDataTransfer));
    transfer->registerDataProvider(std::make_shared<TBLogTailDataProvider>(), TBLogTailDataProvider::kIdentifier);
    auto delivery = std::make_shared<DeliveryClock>();
    delivery->at.resize(2 * perPhase);
    for (TBEventType type : {TBEventPenDownType, TBEventPenDraggedType, TBEventStokeEnd})
        events->addObserverForOutgoingEventType(delivery, type);
    if (!link->connect()) {
        state.SkipWithError("no link");
        return;
    }

    std::vector<double> idle, pulling;
    int pulls = 0;
    size_t bytes = 0;
    double seconds = 1;
    for (auto _ : state) {
        idle = playTrace(*events, *delivery, 0, perPhase, [] {});
        // The desktop (a thread of its own, as a process of its own would be) pulls the log again
        // as soon as a pull ends, while the pen plays. The pull under way when the pen stops is
        // counted when it ends (on a busy machine one pull can outlast the whole playing), and the
        // transfer's seconds run to the last pull's end.
        std::atomic<bool> playing{true}, desktopDone{false};
        const auto start = Clock::now();
        auto lastEnd = start;
        std::thread desktop([&] {
            bool asked = desktopTransfer.request(TBLogTailDataProvider::kIdentifier);
            auto ended = [&] {
                bytes += desktopTransfer.pulledLength();
                ++pulls;
                lastEnd = Clock::now();
            };
            while (asked && playing.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                if (!desktopTransfer.pullFinished()) continue;
                ended();
                asked = desktopTransfer.request(TBLogTailDataProvider::kIdentifier);
            }
            while (asked && !desktopTransfer.pullFinished() && Clock::now() - start < std::chrono::seconds(60))
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (asked && desktopTransfer.pullFinished()) ended();
            desktopDone.store(true);
        });
        pulling = playTrace(*events, *delivery, perPhase, perPhase, [] {});
        playing.store(false);
        pumpUntil([&] { return desktopDone.load(); }, 70);  // the last pull's end
        desktop.join();
        seconds = std::chrono::duration<double>(lastEnd - start).count();
    }
    if (idle.empty() || pulling.empty()) {
        state.SkipWithError("records lost or not acknowledged");
        return;
    }
    if (pulls == 0) {
        state.SkipWithError("no pull of the log ended");
        return;
    }

    Run run;
    run.ack50 = vxbench::percentile(pulling, 0.5);
    run.ack99 = vxbench::percentile(pulling, 0.99);
    run.idleAck50 = vxbench::percentile(idle, 0.5);
    run.idleAck99 = vxbench::percentile(idle, 0.99);
    run.pulls = pulls;
    run.megabytesPerSecond = bytes / seconds / 1e6;
    gRuns.push_back(run);
    const double ratio = run.idleAck99 > 0 ? run.ack99 / run.idleAck99 : 0;
    state.counters["ack_p50_us"] = run.ack50;
    state.counters["ack_p99_us"] = run.ack99;
    state.counters["idle_ack_p50_us"] = run.idleAck50;
    state.counters["idle_ack_p99_us"] = run.idleAck99;
    state.counters["ack_p99/idle"] = ratio;
    state.counters["pulls"] = pulls;
    std::printf("pen during the log pull (%d pulls of the 5 MiB log, %.1f MB/s): ack p50 %.0f us, p99 %.0f us | idle: ack "
                "p50 %.0f us, p99 %.0f us | p99 ratio %.2f (goal at most 2)\n",
                pulls, run.megabytesPerSecond, run.ack50, run.ack99, run.idleAck50, run.idleAck99, ratio);
    desktopEvents.reset();  // before the peer goes
    link->disconnect();
}

}  // namespace

BENCHMARK(penDuringLogPull)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    return vxbench::runStreamingBenchmarks(
        argc, argv,
        [](bool smoke, std::vector<char*>&) {
            if (smoke) gPhaseSeconds = 0.5;
        },
        [] {
            if (gRuns.empty()) return;
            const double k99 = vxbench::medianOfRuns(gRuns, &Run::ack99), ik99 = vxbench::medianOfRuns(gRuns, &Run::idleAck99);
            std::printf("pen during the log pull, median of %zu runs: ack p50 %.0f us, p99 %.0f us | idle: ack p50 %.0f us, "
                        "p99 %.0f us | p99 ratio %.2f (goal at most 2) | %.1f pulls a run\n",
                        gRuns.size(), vxbench::medianOfRuns(gRuns, &Run::ack50), k99,
                        vxbench::medianOfRuns(gRuns, &Run::idleAck50), ik99, ik99 > 0 ? k99 / ik99 : 0,
                        vxbench::medianOfRuns(gRuns, &Run::pulls));
        });
}
