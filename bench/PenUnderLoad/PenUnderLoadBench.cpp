// The pen while the screen streams: a pen trace (240 records a second, strokes and gaps) goes from
// the event service over loopback (the Wi-Fi shape) to the simulated desktop while the desktop
// streams full-screen video to the tablet, 2732 x 2048 pixels at 60 frames a second; beside the
// same trace with no video, in the same run. The tablet is as the program builds it: the video
// service decodes into the surface view's frame buffer through its adapter, and the surface, in a
// window, presents on the main thread's display link. The desktop's frames are encoded before the
// run (every tile of each frame changes, as in video), so that the run measures the tablet, not the
// encoder: the desktop only stamps each tile with the frame's generation and sends the frame's
// tiles in slices over the frame period.
//
// Counters (microseconds): arrive_p50/p99 (send to the desktop taking the record), ack_p50/p99 (send
// to the delivery notice on the main thread), each under video and idle (idle_...), and the ratios
// of the video figures to the idle ones; fps_sent and fps_decoded (frames whose last tile the
// decoder put in the frame buffer, a second). Two lines under each run show where the time went:
// the record's way in three legs, under video and idle (send to the desktop taking it, split into
// the tablet's part, up to its transmitter handing the record's packet to the socket, and the link's
// and the desktop's; the desktop taking it to the tablet's receive thread taking the
// acknowledgement: the desktop's answer and the link back; that to the notice on the main thread),
// the processor time of the main thread's run-loop turns (presenting frames among them), and how
// long each delivery of tiles kept the receive thread that also brings the acknowledgements.
//
// --present=0 leaves the surface out of its window, so that it presents nothing: the figures then
// show the tablet without the main thread's share of the video. --video=0 plays the second phase
// with no video too: its ratios then show how far two still phases of one run differ, the scatter
// of the figure itself on the machine at hand.
//
// The trace is played five times unless --benchmark_repetitions says otherwise (the smoke run with
// a small --benchmark_min_time plays a half-second trace once); the last line gives the medians
// of the runs, with the tablet's part of the way out (tablet_p99_us, idle_tablet_p99_us).
//
// The simulated desktop runs in the tablet's process but delivers under a lock of its own, as a
// process of its own would: its taking of a record does not wait for the tablet's tile deliveries.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ChannelTesting/ServiceLink.h"
#include "Connectivity/API/TBChannel.h"
#include "Connectivity/Socket/Exchange/TBDgramSocketRunTime.h"
#include "Connectivity/Socket/Exchange/TBSuperSocket.h"
#include "Codec/Service/TBVideoDecoderService.h"
#include "DesktopPeer/PeerEvents.h"
#include "DesktopPeer/PeerVideo.h"
#include "DesktopSim/DesktopPicture.h"
#include "Event/Service/TBEventService.h"
#include "Event/Stream/TBEventStream.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/Foundation/Threads.h"
#include "Surface/TBSurfaceView.h"
#include "Surface/TBSurfaceViewAdapter.h"
#include "TileEncoder/TileEncoder.h"
#include "TileEncoder/TileMessages.h"
#include "Support/BenchFigures.h"
#include "Support/BenchMain.h"
#include "Support/BenchScreen.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 2732, kHeight = 2048;
constexpr double kFramesPerSecond = 60;
constexpr double kPenRate = 240;
constexpr int kSlicesPerFrame = 8;  // the desktop sends each frame's tiles in this many slices
constexpr int kPreparedFrames = 4;

double gPhaseSeconds = 3;  // each phase's trace
bool gPresent = true;      // --present=0: the surface stays out of its window and presents nothing
bool gVideo = true;        // --video=0: the desktop sends no video in the second phase either

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

using vxbench::percentile;

// The desktop's frames, encoded once: every tile of each frame as an I tile, the best quality that
// fits a message; generation 0 (stamped when sent).
struct PreparedVideo {
    std::vector<vxenc::QTablePair> tables = {vxenc::qTablesForQuality(85), vxenc::qTablesForQuality(60),
                                             vxenc::qTablesForQuality(40)};
    std::vector<std::vector<std::vector<uint8_t>>> frames;
    size_t bytesPerFrame = 0;
};

const PreparedVideo& preparedVideo() {
    static const PreparedVideo video = [] {
        PreparedVideo v;
        vxenc::TileEncoder encoder(v.tables);
        vxsim::DesktopPicture desktop(7);
        const int columns = (kWidth + 63) / 64, rows = (kHeight + 63) / 64;
        for (int f = 0; f < kPreparedFrames; ++f) {
            const vxenc::Image picture = desktop.render(kWidth, kHeight, 0.7 * f + 0.35);
            std::vector<std::vector<uint8_t>> tiles;
            for (int ty = 0; ty < rows; ++ty)
                for (int tx = 0; tx < columns; ++tx) {
                    vxenc::TileOptions o;
                    o.x = static_cast<uint8_t>(tx);
                    o.y = static_cast<uint8_t>(ty);
                    o.redraw = false;
                    o.subsampled = true;
                    o.width = std::min(64, kWidth - tx * 64);
                    o.height = std::min(64, kHeight - ty * 64);
                    std::vector<uint8_t> tile;
                    for (size_t q = 0; q < v.tables.size() && tile.empty(); ++q) {
                        o.qIndex = static_cast<uint8_t>(q);
                        tile = encoder.encodeTile(picture.at(tx * 64, ty * 64), picture.stride(), o);
                    }
                    if (!tile.empty()) tiles.push_back(std::move(tile));
                }
            if (!tiles.empty()) tiles.back()[0] |= 0x80;  // the frame's last tile asks for a redraw
            if (f == 0)
                for (const auto& t : tiles) v.bytesPerFrame += t.size();
            v.frames.push_back(std::move(tiles));
        }
        return v;
    }();
    return video;
}

// Sends the prepared frames at the frame rate on a thread of its own, each tile stamped with the
// frame's generation.
class VideoStreamer {
public:
    VideoStreamer(vxpeer::DesktopPeer& peer, uint32_t firstGeneration)
        : _peer(peer), _generation(firstGeneration), _thread([this] { run_(); }) {}
    ~VideoStreamer() {
        _running.store(false);
        _thread.join();
    }
    uint64_t frames() const { return _frames.load(); }
    uint32_t generation() const { return _generation.load(); }
    bool failed() const { return _failed.load(); }

private:
    void run_() {
        // The desktop's work, kept off the processors the tablet keeps for its pen as the desktop's
        // sending end is.
        pf::keepCurrentThreadOffLatencyProcessors();
        const PreparedVideo& video = preparedVideo();
        const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1 / kFramesPerSecond));
        auto frameStart = Clock::now();
        std::vector<uint8_t> tile;
        while (_running.load()) {
            const auto& tiles = video.frames[_frames.load() % video.frames.size()];
            const uint32_t generation = ++_generation;
            const size_t perSlice = (tiles.size() + kSlicesPerFrame - 1) / kSlicesPerFrame;
            for (int slice = 0; slice < kSlicesPerFrame && _running.load(); ++slice) {
                for (size_t i = slice * perSlice; i < std::min(tiles.size(), (slice + 1) * perSlice); ++i) {
                    tile = tiles[i];
                    for (int b = 0; b < 4; ++b) tile[4 + b] = static_cast<uint8_t>(generation >> (8 * b));
                    if (!_failed.load() && !vxbench::sendTileWaitingForRoom(_peer, tile)) _failed.store(true);
                }
                std::this_thread::sleep_until(frameStart + period * (slice + 1) / kSlicesPerFrame);
            }
            _frames.fetch_add(1);
            frameStart += period;
            if (frameStart < Clock::now() - period) frameStart = Clock::now();  // fallen behind: no burst to catch up
        }
    }

    vxpeer::DesktopPeer& _peer;
    std::atomic<uint32_t> _generation;
    std::atomic<uint64_t> _frames{0};
    std::atomic<bool> _running{true};
    std::atomic<bool> _failed{false};
    std::thread _thread;
};

// The time of each record's delivery notice on the main thread, by sequence number. An outgoing
// flow observer as the program's are: it hears of each record's sending too.
class DeliveryClock : public TBEventOutgoingFlowObserving {
public:
    void eventServiceWillSendEvent(TBEventService&, const TBEventStruct*) override {}
    void eventServiceDidDeliverEvent(TBEventService&, const TBEventStruct* e) override {
        const uint32_t n = e->sequenceNumber();
        if (n < at.size()) at[n] = Clock::now();
    }
    std::vector<Clock::time_point> at;
};

// Counts the redraws the decoder asks of the surface.
class CountingAdapter : public TBSurfaceViewAdapter {
public:
    using TBSurfaceViewAdapter::TBSurfaceViewAdapter;
    void setNeedsDisplay() override {
        TBSurfaceViewAdapter::setNeedsDisplay();
        redraws.fetch_add(1);
    }
    std::atomic<uint64_t> redraws{0};
};

struct Phase {
    std::vector<double> arrive, ack;
    std::vector<double> tablet, wire;  // send to the packet handed to the socket, that to the desktop taking it
    std::vector<double> back, main;    // the desktop taking it to the receive thread's ack, that to the notice
    bool complete = true;
};

// When the tablet's transmitter handed each packet that carries event records to its socket (the
// end of the tablet's part of a record's way out), in sending order.
class PacketClock : public TBDgramSocketRunTimeUnitTestDelegate {
public:
    void socketRunTimeWillSendPacket(TBDgramSocketRunTime&, const std::shared_ptr<TBWriteData>&,
                                     const std::vector<std::shared_ptr<TBWriteData>>& messages) override {
        for (const auto& m : messages)
            if (m->messageInfo().channel == TBChannelEvent) {
                const auto now = Clock::now();
                std::lock_guard<std::mutex> guard(mutex);
                at.push_back(now);
                return;
            }
    }
    // The first packet with records handed over at or after `t`.
    std::optional<Clock::time_point> firstAtOrAfter(Clock::time_point t) {
        std::lock_guard<std::mutex> guard(mutex);
        auto it = std::lower_bound(at.begin(), at.end(), t);
        if (it == at.end()) return std::nullopt;
        return *it;
    }
    std::mutex mutex;
    std::vector<Clock::time_point> at;
};

// The event service as the program has it, noting when its receive thread has taken the
// acknowledgement of each record.
class TimedEventService : public TBEventService {
public:
    using TBEventService::TBEventService;
    void dgramDidReceiveMessages(TBMessages messages, uint8_t type) override {
        TBEventService::dgramDidReceiveMessages(messages, type);
        auto source = sourceStream();
        if (type != kTBEventMessageTypeAck || !source || !acknowledged) return;
        // Records before the oldest still unacknowledged are acknowledged.
        const uint32_t ack = static_cast<uint32_t>(std::min<size_t>(source->sequenceIndex(), acknowledged->size()));
        const int64_t now = Clock::now().time_since_epoch().count();
        for (; _stamped < ack; ++_stamped) (*acknowledged)[_stamped].store(now);
    }
    // By record number: when the receive thread took its acknowledgement (0: not yet).
    std::vector<std::atomic<int64_t>>* acknowledged = nullptr;

private:
    uint32_t _stamped = 0;  // the receive thread's
};

struct Run {
    double arrive50 = 0, arrive99 = 0, ack50 = 0, ack99 = 0;
    double idleArrive50 = 0, idleArrive99 = 0, idleAck50 = 0, idleAck99 = 0;
    double fpsSent = 0, fpsDecoded = 0;
    double tablet99 = 0, idleTablet99 = 0;  // the transmitter's part
};
std::vector<Run> gRuns;
// Every record of every run, by phase: the p99 of a run is its eighth-worst record of 720, so the
// pooled figures say more of the tail than the median of the runs' own.
struct Pooled {
    std::vector<double> arrive, ack, idleArrive, idleAck;
};
Pooled gPooled;

// Where the time goes: how long the main thread's run-loop turns take (the display link's
// presentation among them), and how long each tile delivery keeps the receive thread.
struct Busy {
    std::vector<double> mainTurns;   // microseconds, turns that did work
    std::vector<double> deliveries;  // microseconds
    std::mutex mutex;                // deliveries
    bool recording = false;
};
Busy gBusy;

// The calling thread's processor time, in microseconds.
double threadMicros() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

// One turn of the main loop, waiting in it for work as the program's main thread does (a thread
// that naps and polls instead keeps its processor from ever looking idle to the scheduler), up to
// `until` (the loop waits in whole milliseconds: up to one past it). A turn's time is the processor
// time of the work, without the wait.
void turn(Clock::time_point until) {
    const double t0 = threadMicros();
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    const bool worked = pf::mainRunLoop().runOnce(std::max(wait, std::chrono::milliseconds(0)));
    if (worked && gBusy.recording) gBusy.mainTurns.push_back(threadMicros() - t0);
}

void pump(Clock::time_point until) {
    while (Clock::now() < until) {
        turn(until);
    }
}

class TimedVideoService : public TBVideoDecoderService {
public:
    using TBVideoDecoderService::TBVideoDecoderService;
    void dgramDidReceiveMessages(TBMessages messages, uint8_t type) override {
        const auto t0 = Clock::now();
        TBVideoDecoderService::dgramDidReceiveMessages(messages, type);
        const double us = micros(Clock::now() - t0);
        std::lock_guard<std::mutex> guard(gBusy.mutex);
        if (gBusy.recording) gBusy.deliveries.push_back(us);
    }
};

bool pumpUntil(const std::function<bool()>& condition, double seconds) {
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (!condition()) {
        if (Clock::now() > end) return false;
        turn(std::min(end, Clock::now() + std::chrono::milliseconds(1)));
    }
    return true;
}

// Plays the pen trace from record `first` on: strokes of 0.5 s with 0.1 s between them, one record
// every 1/240 s; then waits for the last acknowledgement.
Phase playTrace(TBEventService& service, DeliveryClock& delivery, PacketClock& packets,
                const std::vector<std::atomic<int64_t>>& arrivals,
                const std::vector<std::atomic<int64_t>>& acknowledged, uint32_t first, uint32_t count) {
    Phase phase;
    std::vector<Clock::time_point> sent(count);
    const auto start = Clock::now();
    for (uint32_t i = 0; i < count; ++i) {
        pump(start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(i / kPenRate)));
        const double t = i / kPenRate, inStroke = std::fmod(t, 0.6);
        TBEventStruct e = TBEventStream::event();
        const bool starts = i == 0 || inStroke < 1 / kPenRate, ends = inStroke >= 0.5 || i + 1 == count;
        e.setType(ends ? TBEventStokeEnd : starts ? TBEventPenDownType : TBEventPenDraggedType);
        e.setFloatAt(kTBEventPenX, static_cast<float>(-0.8 + 1.6 * inStroke / 0.6));
        e.setFloatAt(kTBEventPenY, static_cast<float>(0.3 * std::sin(t * 9)));
        e.setFloatAt(kTBEventPenPressure, static_cast<float>(0.5 + 0.3 * std::sin(t * 5)));
        sent[i] = Clock::now();
        if (!service.sendEvent(&e) || e.sequenceNumber() != first + i) {
            phase.complete = false;
            return phase;
        }
    }
    const uint32_t last = first + count - 1;
    phase.complete = pumpUntil([&] { return delivery.at[last] != Clock::time_point{} && arrivals[last].load() != 0; }, 10);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t n = first + i;
        if (arrivals[n].load() == 0 || delivery.at[n] == Clock::time_point{}) {
            phase.complete = false;
            continue;
        }
        phase.arrive.push_back(micros(Clock::time_point(Clock::duration(arrivals[n].load())) - sent[i]));
        phase.ack.push_back(micros(delivery.at[n] - sent[i]));
        const Clock::time_point arrived{Clock::duration(arrivals[n].load())};
        // Records leave one to a packet at this pace, so the record's packet is the first after it.
        if (auto handed = packets.firstAtOrAfter(sent[i]); handed && *handed <= arrived) {
            phase.tablet.push_back(micros(*handed - sent[i]));
            phase.wire.push_back(micros(arrived - *handed));
        }
        const Clock::time_point taken{Clock::duration(acknowledged[n].load())};
        if (acknowledged[n].load() != 0) {
            phase.back.push_back(micros(taken - arrived));
            phase.main.push_back(micros(delivery.at[n] - taken));
        }
    }
    return phase;
}

void penUnderLoad(benchmark::State& state) {
    const PreparedVideo& video = preparedVideo();
    vxbench::BenchScreen screen(
        {"vx-penunderload", kWidth, kHeight, std::string(VX_SOURCE_ROOT) + "/resources/shaders", gPresent});
    if (screen.error()) {
        state.SkipWithError(screen.error());
        return;
    }
    const auto& surface = screen.surface();
    auto adapter = std::make_shared<CountingAdapter>(surface);

    const uint32_t perPhase = static_cast<uint32_t>(gPhaseSeconds * kPenRate);
    std::vector<std::atomic<int64_t>> arrivals(2 * perPhase), acknowledged(2 * perPhase);
    std::shared_ptr<vxpeer::PeerEvents> desktopEvents;
    std::unique_ptr<vxpeer::PeerVideo> desktopVideo;
    vxtest::ServiceLinkOptions options;
    options.shape = vxpeer::LinkShape::wifi;
    options.setUp = [&](vxpeer::DesktopPeer& peer) {
        desktopEvents = vxpeer::PeerEvents::attach(peer);
        desktopEvents->setRecordHandler([&](const vxpeer::PeerRecord& r) {
            if (r.number < arrivals.size()) arrivals[r.number].store(r.arrival.time_since_epoch().count());
        });
        vxpeer::PeerVideoOptions videoOptions;
        videoOptions.tables = video.tables;
        desktopVideo = std::make_unique<vxpeer::PeerVideo>(peer, videoOptions);
    };
    auto link = std::make_unique<vxtest::ServiceLink>(options);
    auto events = TBService::clientServiceWithChannel<TimedEventService>(link->channel(TBChannelEvent));
    events->acknowledged = &acknowledged;
    auto videoService = TBService::clientServiceWithChannel<TimedVideoService>(link->channel(TBChannelVideo));
    videoService->setDestinationFrameBuffer(adapter);
    auto delivery = std::make_shared<DeliveryClock>();
    delivery->at.resize(2 * perPhase);
    for (TBEventType type : {TBEventPenDownType, TBEventPenDraggedType, TBEventStokeEnd})
        events->addObserverForOutgoingEventType(delivery, type);

    if (!vxbench::connectWithVideo(*link, [&] { return desktopVideo->startCount() >= 1; }, pumpUntil)) {
        state.SkipWithError("no link with video");
        return;
    }

    auto packets = std::make_shared<PacketClock>();
    if (auto dgram = std::dynamic_pointer_cast<TBDgramSocketRunTime>(link->driver()->superSocket()->dgramRunTime()))
        dgram->setUnitTestDelegate(packets);
    Phase idle, busy;
    double fpsSent = 0, fpsDecoded = 0, videoSeconds = 1;
    for (auto _ : state) {
        idle = playTrace(*events, *delivery, *packets, arrivals, acknowledged, 0, perPhase);
        const uint64_t redrawsBefore = adapter->redraws.load();
        const auto videoStart = Clock::now();
        uint64_t framesSent = 0;
        {
            std::optional<VideoStreamer> streamer;
            if (gVideo) streamer.emplace(link->peer(), desktopVideo->generation() + 1);
            {
                std::lock_guard<std::mutex> guard(gBusy.mutex);
                gBusy.mainTurns.clear();
                gBusy.deliveries.clear();
                gBusy.recording = true;
            }
            pump(Clock::now() + std::chrono::milliseconds(300));  // the stream under way
            busy = playTrace(*events, *delivery, *packets, arrivals, acknowledged, perPhase, perPhase);
            framesSent = streamer ? streamer->frames() : 0;
            std::lock_guard<std::mutex> guard(gBusy.mutex);
            gBusy.recording = false;
            if (streamer && streamer->failed()) state.SkipWithError("the desktop could not send its tiles");
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - videoStart).count();
        videoSeconds = seconds;
        pump(Clock::now() + std::chrono::milliseconds(100));
        fpsSent = framesSent / seconds;
        fpsDecoded = static_cast<double>(adapter->redraws.load() - redrawsBefore) / seconds;
    }
    if (!idle.complete || !busy.complete) state.SkipWithError("records lost or not acknowledged");

    Run run;
    run.arrive50 = percentile(busy.arrive, 0.5);
    run.arrive99 = percentile(busy.arrive, 0.99);
    run.ack50 = percentile(busy.ack, 0.5);
    run.ack99 = percentile(busy.ack, 0.99);
    run.idleArrive50 = percentile(idle.arrive, 0.5);
    run.idleArrive99 = percentile(idle.arrive, 0.99);
    run.idleAck50 = percentile(idle.ack, 0.5);
    run.idleAck99 = percentile(idle.ack, 0.99);
    run.tablet99 = percentile(busy.tablet, 0.99);
    run.idleTablet99 = percentile(idle.tablet, 0.99);
    run.fpsSent = fpsSent;
    run.fpsDecoded = fpsDecoded;
    gRuns.push_back(run);
    gPooled.arrive.insert(gPooled.arrive.end(), busy.arrive.begin(), busy.arrive.end());
    gPooled.ack.insert(gPooled.ack.end(), busy.ack.begin(), busy.ack.end());
    gPooled.idleArrive.insert(gPooled.idleArrive.end(), idle.arrive.begin(), idle.arrive.end());
    gPooled.idleAck.insert(gPooled.idleAck.end(), idle.ack.begin(), idle.ack.end());
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0; };
    state.counters["arrive_p50_us"] = run.arrive50;
    state.counters["arrive_p99_us"] = run.arrive99;
    state.counters["ack_p50_us"] = run.ack50;
    state.counters["ack_p99_us"] = run.ack99;
    state.counters["idle_arrive_p50_us"] = run.idleArrive50;
    state.counters["idle_arrive_p99_us"] = run.idleArrive99;
    state.counters["idle_ack_p50_us"] = run.idleAck50;
    state.counters["idle_ack_p99_us"] = run.idleAck99;
    state.counters["arrive_p99/idle"] = ratio(run.arrive99, run.idleArrive99);
    state.counters["ack_p99/idle"] = ratio(run.ack99, run.idleAck99);
    state.counters["tablet_p99_us"] = run.tablet99;
    state.counters["idle_tablet_p99_us"] = run.idleTablet99;
    state.counters["fps_sent"] = fpsSent;
    state.counters["fps_decoded"] = fpsDecoded;
    std::printf("pen under video (%dx%d, %.0f frames/s asked, %.1f sent, %.1f decoded; %zu tile bytes a frame): "
                "arrival p50 %.0f us, p99 %.0f us; ack p50 %.0f us, p99 %.0f us | idle: arrival p50 %.0f us, "
                "p99 %.0f us; ack p50 %.0f us, p99 %.0f us | p99 ratio arrival %.2f, ack %.2f\n",
                kWidth, kHeight, kFramesPerSecond, fpsSent, fpsDecoded, video.bytesPerFrame, run.arrive50, run.arrive99,
                run.ack50, run.ack99, run.idleArrive50, run.idleArrive99, run.idleAck50, run.idleAck99,
                ratio(run.arrive99, run.idleArrive99), ratio(run.ack99, run.idleAck99));

    std::printf("  the record's way, p50/p99 us under video (idle): send to the desktop taking it %.0f/%.0f (%.0f/%.0f), "
                "of which the tablet's transmitter handing its packet to the socket %.0f/%.0f (%.0f/%.0f) and the "
                "link and the desktop %.0f/%.0f (%.0f/%.0f); "
                "the desktop to the tablet's receive thread taking the ack %.0f/%.0f (%.0f/%.0f); that to the main "
                "thread's notice %.0f/%.0f (%.0f/%.0f)\n",
                run.arrive50, run.arrive99, run.idleArrive50, run.idleArrive99, percentile(busy.tablet, 0.5),
                percentile(busy.tablet, 0.99), percentile(idle.tablet, 0.5), percentile(idle.tablet, 0.99),
                percentile(busy.wire, 0.5), percentile(busy.wire, 0.99), percentile(idle.wire, 0.5),
                percentile(idle.wire, 0.99), percentile(busy.back, 0.5),
                percentile(busy.back, 0.99), percentile(idle.back, 0.5), percentile(idle.back, 0.99),
                percentile(busy.main, 0.5), percentile(busy.main, 0.99), percentile(idle.main, 0.5),
                percentile(idle.main, 0.99));
    {
        std::lock_guard<std::mutex> guard(gBusy.mutex);
        double mainSum = 0, deliverySum = 0;
        for (double t : gBusy.mainTurns) mainSum += t;
        for (double t : gBusy.deliveries) deliverySum += t;
        std::printf("  where the time went under video: main-thread turns p50 %.0f us, p99 %.0f us, max %.0f us, "
                    "busy %.0f%%; tile deliveries %zu, p50 %.0f us, p99 %.0f us, max %.0f us, receive thread held %.0f%%\n",
                    percentile(gBusy.mainTurns, 0.5), percentile(gBusy.mainTurns, 0.99), percentile(gBusy.mainTurns, 1),
                    mainSum / 1e4 / videoSeconds, gBusy.deliveries.size(), percentile(gBusy.deliveries, 0.5),
                    percentile(gBusy.deliveries, 0.99), percentile(gBusy.deliveries, 1), deliverySum / 1e4 / videoSeconds);
    }
    desktopEvents.reset();  // before the peer goes
    link->disconnect();
    desktopVideo.reset();
    screen.close();
}

}  // namespace

BENCHMARK(penUnderLoad)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    return vxbench::runStreamingBenchmarks(
        argc, argv,
        [](bool smoke, std::vector<char*>& args) {
            // A smoke run (a small minimum time) plays a short trace.
            if (smoke) gPhaseSeconds = 0.5;
            // The main thread takes the pen as the program's does.
            pf::setCurrentThreadInteractive();
            for (auto it = args.begin() + 1; it != args.end();) {
                if (std::string_view(*it).starts_with("--present=")) {
                    gPresent = std::string_view(*it) != "--present=0";
                    it = args.erase(it);
                } else if (std::string_view(*it).starts_with("--video=")) {
                    gVideo = std::string_view(*it) != "--video=0";
                    it = args.erase(it);
                } else {
                    ++it;
                }
            }
            if (!gVideo)
                std::printf("--video=0: the desktop sends no video in either phase; the lines' \"under video\" is the "
                            "second still phase\n");
        },
        [] {
            if (gRuns.empty()) return;
            const double a99 = vxbench::medianOfRuns(gRuns, &Run::arrive99), k99 = vxbench::medianOfRuns(gRuns, &Run::ack99);
            const double ia99 = vxbench::medianOfRuns(gRuns, &Run::idleArrive99), ik99 = vxbench::medianOfRuns(gRuns, &Run::idleAck99);
            const double t99 = vxbench::medianOfRuns(gRuns, &Run::tablet99), it99 = vxbench::medianOfRuns(gRuns, &Run::idleTablet99);
            std::printf("pen under video, median of %zu runs: arrival p50 %.0f us, p99 %.0f us; ack p50 %.0f us, p99 %.0f us "
                        "(%.1f frames/s decoded) | idle: arrival p50 %.0f us, p99 %.0f us; ack p50 %.0f us, p99 %.0f us | "
                        "p99 ratio arrival %.2f, ack %.2f (goal at most 1.2) | the tablet's transmitter's part p99 %.0f us "
                        "(idle %.0f), ratio %.2f\n",
                        gRuns.size(), vxbench::medianOfRuns(gRuns, &Run::arrive50), a99, vxbench::medianOfRuns(gRuns, &Run::ack50), k99,
                        vxbench::medianOfRuns(gRuns, &Run::fpsDecoded), vxbench::medianOfRuns(gRuns, &Run::idleArrive50), ia99,
                        vxbench::medianOfRuns(gRuns, &Run::idleAck50), ik99, ia99 > 0 ? a99 / ia99 : 0, ik99 > 0 ? k99 / ik99 : 0,
                        t99, it99, it99 > 0 ? t99 / it99 : 0);
            const double pa = percentile(gPooled.arrive, 0.99), pk = percentile(gPooled.ack, 0.99);
            const double pia = percentile(gPooled.idleArrive, 0.99), pik = percentile(gPooled.idleAck, 0.99);
            std::printf("pen under video, the records of the %zu runs together (%zu a phase): arrival p99 %.0f us (idle %.0f), "
                        "ack p99 %.0f us (idle %.0f) | p99 ratio arrival %.2f, ack %.2f (goal at most 1.2)\n",
                        gRuns.size(), gPooled.ack.size(), pa, pia, pk, pik, pia > 0 ? pa / pia : 0, pik > 0 ? pk / pik : 0);
        });
}
