// The input path on the main thread: a touch event dispatched to the surface view, through the
// touch run times, the Corva pencil, the master pen and the input manager, to the record handed to
// the link by the event service. The trace is 10 s of pencil strokes at 240 events a second with
// two palm contacts resting on the screen throughout (they move a little now and then), played on
// a manual clock into the whole stack over a loopback link to the simulated desktop (Wi-Fi shape).
// Between events, untimed, the link sends and the desktop acknowledges, so every event meets an
// empty window, as at the pencil's real pace.
//
// Counters (microseconds, per touch event that made a record): p50_us and p99_us of dispatch to
// sendEvents' return, allocs/event on the main thread; palm_p50_us for the events of the palms
// alone (no record). The anchor, measured in the same run on the same link, is the event service
// alone sending one prebuilt pen record: anchor_p50_us, anchor_p99_us, anchor_allocs; and the
// ratios p50/anchor, p99/anchor.
//
// The trace is played five times unless --benchmark_repetitions says otherwise; each run prints
// its figures beside its anchor, and the report gives the aggregates of the runs, of which the
// median is the figure to compare (the last line repeats the medians).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ChannelTesting/ServiceLink.h"
#include "CorvaKit/Utils/TBLogManager.h"
#include "DesktopPeer/PeerEvents.h"
#include "Event/InputManager/TBEventInputManager.h"
#include "Event/InputManager/TBWorkspaceInput.h"
#include "Event/Service/TBEventService.h"
#include "Event/Stream/TBEventStream.h"
#include "Event/TBTouchEvent.h"
#include "Pen/Apple/TBApplePencil.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Preferences/TBPreferencesService.h"
#include "StateSystem/TBStateService.h"
#include "Surface/TBSurfaceView.h"
#include "Support/AllocationCount.h"
#include "Support/BenchFigures.h"
#include "TouchTrace/TouchTrace.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kRate = 240;
constexpr double kSeconds = 10;
constexpr double kStroke = 0.6;  // each stroke, then a gap
constexpr double kGap = 0.15;

struct Run {
    double p50 = 0, p99 = 0, allocations = 0, anchorP50 = 0, anchorP99 = 0, anchorAllocations = 0;
};
std::vector<Run> gRuns;

using vxbench::percentile;

vxtest::TraceTouch touch(uint64_t id, pf::Touch::Phase phase, double x, double y) {
    vxtest::TraceTouch t;
    t.id = id;
    t.phase = phase;
    t.location = {x, y};
    return t;
}

// Pencil strokes (id 1, 2, ...) across the view, two palms (ids 1000, 1001) resting at the lower
// right from the start to the end.
vxtest::TouchTrace pencilTrace() {
    vxtest::TouchTrace trace;
    const int events = static_cast<int>(kSeconds * kRate);
    uint64_t strokeId = 0;
    bool down = false;
    for (int i = 0; i < events; i++) {
        vxtest::TraceLine line;
        line.time = i / kRate;
        const double inCycle = std::fmod(line.time, kStroke + kGap);
        const bool last = i == events - 1;
        if (i == 0 || last || i % 12 == 0) {
            const auto phase = i == 0 ? pf::Touch::Phase::Began : last ? pf::Touch::Phase::Ended : pf::Touch::Phase::Moved;
            const double wobble = (i / 12) % 2 ? 0.5 : 0;
            for (uint64_t palm : {1000, 1001}) {
                auto t = touch(palm, phase, 800 + (palm - 1000) * 60 + wobble, 600);
                t.radius = 40;
                line.touches.push_back(t);
            }
        }
        const bool inStroke = inCycle < kStroke && !last;
        if (inStroke || down) {
            pf::Touch::Phase phase = pf::Touch::Phase::Moved;
            if (!down) {
                phase = pf::Touch::Phase::Began;
                strokeId++;
                down = true;
            } else if (!inStroke) {
                phase = pf::Touch::Phase::Ended;
                down = false;
            }
            const double x = 100 + 500 * (inCycle / kStroke);
            const double y = 300 + 80 * std::sin(inCycle * 12);
            auto t = touch(strokeId, phase, x, y);
            t.type = pf::Touch::Type::Stylus;
            t.radius = 4;
            t.maximumForce = 4;
            t.force = 1 + std::sin(inCycle * 5);
            t.altitude = 1.1;
            t.azimuth = 0.7;
            line.touches.push_back(t);
        }
        if (!line.touches.empty()) trace.lines.push_back(std::move(line));
    }
    return trace;
}

class Workspace : public TBInputWorkspace {
public:
    void showRejectedTouchesInView(const pf::TouchSet&, const std::shared_ptr<pf::View>&) override {}
    bool eventInputManagerDidUsePenWithApp(TBEventInputManager&, const std::string&, const std::string&) override {
        return true;
    }
    void masterPenDidAutomaticallySelectApplePencil(TBMasterPen&, const std::shared_ptr<TBPen>&) override {}
    void restoreLiveCanvas() override {}
};

// Until the desktop has acknowledged everything (the link runs on its own threads). The manual
// clock creeps on meanwhile, short of the next event, so that the transmitter stops waiting for
// more messages to coalesce.
void settle(TBEventService& service, pf::ManualClock& clock, double before) {
    auto source = service.sourceStream();
    const double step = 0.0001;
    const auto end = Clock::now() + std::chrono::milliseconds(200);
    while (source && source->length() > 0 && Clock::now() < end) {
        if (pf::monotonicNow() + step < before) clock.advance(step);
        pf::mainRunLoop().runUntilIdle();
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    pf::mainRunLoop().runUntilIdle();
}

void inputPath(benchmark::State& state) {
    std::string dir = (std::filesystem::temp_directory_path() / "vx-inputpath-XXXXXX").string();
    if (!::mkdtemp(dir.data())) {
        state.SkipWithError("no temporary folder");
        return;
    }
    pf::UserDefaults::StandardOverride defaults(pf::UserDefaults::open(dir, "bench"));
    auto quiet = TBLogManager::setConsoleSink([](std::string_view) {});
    TBApplePencil::overrideSupportedDevice(true);

    auto surface = TBSurfaceView::create({{0, 0}, {1024, 768}});
    if (!surface) {
        state.SkipWithError("no GLES 2 context");
        return;
    }
    surface->setMultipleTouchEnabled(true);
    std::shared_ptr<vxpeer::PeerEvents> desktop;
    vxtest::ServiceLinkOptions options;
    options.setUp = [&](vxpeer::DesktopPeer& peer) { desktop = vxpeer::PeerEvents::attach(peer); };
    vxtest::ServiceLink link(options);
    auto service = TBService::clientServiceWithChannel<TBEventService>(link.channel(TBChannelEvent));
    TBError error;
    if (!link.connect(&error)) {
        state.SkipWithError("no link to the simulated desktop");
        return;
    }
    auto preferences = TBService::serviceWithChannel<TBPreferencesService>(nullptr, TBPeerRoleClient);
    auto stateService = TBService::serviceWithChannel<TBStateService>(nullptr, TBPeerRoleClient);
    preferences->setPreferredPenType(TBPenTypeApplePencil);
    auto workspace = std::make_shared<Workspace>();
    auto manager = TBWorkspaceInput::setUp(workspace, {service, preferences, stateService, surface});
    manager->masterPen()->setInputSource(TBInputSourceStylus);

    const vxtest::TouchTrace trace = pencilTrace();
    std::vector<double> recordTimes, palmTimes, anchorTimes;
    uint64_t recordAllocations = 0, anchorAllocations = 0, records = 0;

    for (auto _ : state) {
        auto clock = std::make_shared<pf::ManualClock>(pf::SystemClock().now(), pf::SystemClock().absoluteTime());
        pf::ClockOverride useClock(clock);
        vxtest::TouchTracePlayer player(surface, clock, trace);
        for (size_t i = 0; i < trace.lines.size(); i++) {
            const double at = player.startTime() + trace.lines[i].time;
            player.advanceTo(trace.lines[i].time);  // timers due before the event run untimed
            const uint32_t sentBefore = service->sourceStream()->ack();
            vxbench::startCountingAllocations(vxbench::CountOn::thisThread);
            const auto t0 = Clock::now();
            player.step();
            const auto t1 = Clock::now();
            const uint64_t allocations = vxbench::stopCountingAllocations();
            const uint32_t sentAfter = service->sourceStream()->ack();
            const double micros = std::chrono::duration<double, std::micro>(t1 - t0).count();
            if (sentAfter != sentBefore) {
                recordTimes.push_back(micros);
                recordAllocations += allocations;
                records += sentAfter - sentBefore;
            } else {
                palmTimes.push_back(micros);
            }
            const double next = i + 1 < trace.lines.size() ? player.startTime() + trace.lines[i + 1].time : at + 1;
            settle(*service, *clock, next);
        }

        // The anchor: the service alone, one prebuilt record a send, on the same link.
        TBEventStruct record = TBEventStream::event();
        record.setType(TBEventPenDraggedType);
        record.setFloatAt(kTBEventPenPressure, 0.5f);
        for (size_t i = 0; i < recordTimes.size(); i++) {
            vxbench::startCountingAllocations(vxbench::CountOn::thisThread);
            const auto t0 = Clock::now();
            service->sendEvent(&record);
            const auto t1 = Clock::now();
            anchorAllocations += vxbench::stopCountingAllocations();
            anchorTimes.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
            settle(*service, *clock, pf::monotonicNow() + 1);
        }
    }

    const double events = static_cast<double>(recordTimes.size());
    const double p50 = percentile(recordTimes, 0.5), p99 = percentile(recordTimes, 0.99);
    const double a50 = percentile(anchorTimes, 0.5), a99 = percentile(anchorTimes, 0.99);
    state.counters["events"] = events;
    state.counters["records"] = static_cast<double>(records);
    state.counters["p50_us"] = p50;
    state.counters["p99_us"] = p99;
    state.counters["allocs/event"] = events > 0 ? static_cast<double>(recordAllocations) / events : 0;
    state.counters["palm_p50_us"] = percentile(palmTimes, 0.5);
    state.counters["anchor_p50_us"] = a50;
    state.counters["anchor_p99_us"] = a99;
    state.counters["anchor_allocs"] =
        anchorTimes.empty() ? 0 : static_cast<double>(anchorAllocations) / static_cast<double>(anchorTimes.size());
    state.counters["p50/anchor"] = a50 > 0 ? p50 / a50 : 0;
    state.counters["p99/anchor"] = a99 > 0 ? p99 / a99 : 0;
    Run run{p50, p99, state.counters["allocs/event"], a50, a99, state.counters["anchor_allocs"]};
    gRuns.push_back(run);
    std::printf("input path: %zu events with records (%llu records), p50 %.1f us, p99 %.1f us, %.1f allocations "
                "an event; anchor (event service alone) p50 %.1f us, p99 %.1f us, %.1f allocations; ratio p50 %.2f, "
                "p99 %.2f\n",
                recordTimes.size(), static_cast<unsigned long long>(records), p50, p99, run.allocations, a50, a99,
                run.anchorAllocations, a50 > 0 ? p50 / a50 : 0, a99 > 0 ? p99 / a99 : 0);

    TBWorkspaceInput::tearDown(*preferences, manager);
    manager.reset();
    desktop.reset();
    link.disconnect();
    TBApplePencil::overrideSupportedDevice(std::nullopt);
    TBLogManager::setConsoleSink(quiet);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace

BENCHMARK(inputPath)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // Several runs by default, reported by their aggregates; the command line may ask otherwise.
    std::vector<char*> args(argv, argv + argc);
    int count = vxbench::addDefaultFlags(
        args, {{"--benchmark_repetitions=5"},
               {"--benchmark_report_aggregates_only=true", {"--benchmark_display_aggregates_only"}}});
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    if (!gRuns.empty()) {
        const double p50 = vxbench::medianOfRuns(gRuns, &Run::p50), p99 = vxbench::medianOfRuns(gRuns, &Run::p99);
        const double a50 = vxbench::medianOfRuns(gRuns, &Run::anchorP50), a99 = vxbench::medianOfRuns(gRuns, &Run::anchorP99);
        std::printf("input path, median of %zu runs: p50 %.1f us, p99 %.1f us, %.1f allocations an event; anchor (event "
                    "service alone) p50 %.1f us, p99 %.1f us, %.1f allocations; ratio of the medians p50 %.2f, p99 %.2f\n",
                    gRuns.size(), p50, p99, vxbench::medianOfRuns(gRuns, &Run::allocations), a50, a99,
                    vxbench::medianOfRuns(gRuns, &Run::anchorAllocations), a50 > 0 ? p50 / a50 : 0, a99 > 0 ? p99 / a99 : 0);
    }
    benchmark::Shutdown();
    return 0;
}
