// Glass latency: from the last tile of a desktop frame reaching the tablet (its receive thread
// taking the tile off the cable's socket) to the end of the draw of the surface that contains the
// frame, with no window (the program without a display: the surface draws into its own frame
// buffer on its render thread, a completed frame at once). The tablet is as the program builds it: the video service decodes
// into the surface's pixel buffer through its adapter; the desktop sends 2732 x 2048 frames at
// 60 frames a second over a loopback cable, each frame's tiles in slices over the frame period.
//   glass/full     every tile of every frame changes
//   glass/dirty10  a tenth of the screen changes (a window of 864 x 648)
// Each frame ends with a marker tile of a colour of its own at the top left; after each draw the
// bench reads that one pixel back (on the render thread, through the view's draw observer) to
// learn the newest frame the draw shows. A frame that a later
// frame overtook before any draw showed it counts as shown by the draw that showed the later one.
//
// Counters: glass_p50_ms and glass_p99_ms; period_ms, the frame period measured in the same run
// (the mean time between two frames' last tiles reaching the tablet), the anchor; p99/period;
// frames (measured) and overtaken (frames no draw showed on their own). Goals: full frames p99
// under one frame period, a tenth changed p99 under 5 ms.
//
// A line under each run shows where the time went, p50/p99 over the frames a draw showed on their
// own: the decode of the frame's last batch (its last tile taken to the decoder's redraw request),
// the hand-over (that to the render thread taking the frame), the copy into the texture at the draw
// (what the copies as passes came left), the draw (finished), and beside them the desktop's own
// sending of the frame's last slice; and how long the decoder's passes of the frame waited for the
// pixel buffer, which the render thread holds while it copies into the texture.
//
// With "--cpus N" the tablet gets the first N processors and the simulated desktop (its link's
// threads and the sender of its frames) the ones left out, as a desktop is a machine of its own.
//
// Each benchmark runs five times unless --benchmark_repetitions says otherwise; the last lines give
// the medians of the runs.
#include <benchmark/benchmark.h>

#include <GLES2/gl2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ChannelTesting/ServiceLink.h"
#include "Codec/Service/TBVideoDecoderService.h"
#include "Codec/Shared/TBTile.h"
#include "Connectivity/API/TBChannel.h"
#include "DesktopPeer/PeerVideo.h"
#include "Platform/Foundation/RunLoop.h"
#include "Support/BenchFigures.h"
#include "Support/BenchMain.h"
#include "Support/BenchFrames.h"
#include "Support/BenchScreen.h"
#include "Surface/TBSurfaceView.h"
#include "Surface/TBSurfaceViewAdapter.h"
#include "TileEncoder/TileEncoder.h"
#include "TileEncoder/TileMessages.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = vxbench::kFrameWidth, kHeight = vxbench::kFrameHeight;
constexpr double kFramesPerSecond = 60;
constexpr int kSlicesPerFrame = 8;
constexpr int kMarkerColours = 8;  // frames a draw may lag behind before its marker is ambiguous
constexpr size_t kFramesToMeasure = 10;  // frames past the start that must have shown

double gStreamSeconds = 3;

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The marker's colour for a generation: each channel full or empty.
int markerCode(uint32_t generation) { return static_cast<int>(generation % kMarkerColours); }

// The marker tile (tile 0, 0) of each colour, generation 0 (stamped when sent), redraw asked.
const std::vector<std::vector<uint8_t>>& markerTiles() {
    static const std::vector<std::vector<uint8_t>> tiles = [] {
        std::vector<std::vector<uint8_t>> out;
        for (int code = 0; code < kMarkerColours; ++code) {
            const vxenc::Image flat = vxenc::flatImage(64, 64, code & 4 ? 255 : 0, code & 2 ? 255 : 0, code & 1 ? 255 : 0);
            vxenc::TileOptions o;
            o.redraw = true;
            out.push_back(vxbench::frameEncoder().encodeTile(flat.at(0, 0), flat.stride(), o));
        }
        return out;
    }();
    return tiles;
}

// The code a read-back pixel (RGBA) shows; nullopt when it is no marker colour.
std::optional<int> codeOfPixel(const uint8_t* rgba) {
    int code = 0;
    for (int c = 0; c < 3; ++c) {
        if (rgba[c] > 200) code |= 1 << c;
        else if (rgba[c] > 55) return std::nullopt;
    }
    return code;
}

struct FrameSet {
    const char* name;
    std::vector<std::vector<uint8_t>> tiles;  // without the marker
};

const FrameSet& frameSet(bool full) {
    static const FrameSet fullSet = [] {
        std::string error;
        FrameSet set{"full", vxbench::fullFrameTiles(&error)};
        // Tile 0, 0 is the marker's.
        std::erase_if(set.tiles, [](const std::vector<uint8_t>& t) {
            TBTileHeader h;
            return TBTileMessageHeader(t.data(), t.size(), &h) && h.x == 0 && h.y == 0;
        });
        return set;
    }();
    static const FrameSet dirtySet{"dirty10", vxbench::windowFrameTiles(700, 500, 864, 648)};
    return full ? fullSet : dirtySet;
}

// The desktop: the frame's tiles in slices over the frame period, the marker last, each tile
// stamped with the frame's generation.
class Streamer {
public:
    Streamer(vxpeer::DesktopPeer& peer, const FrameSet& frames, uint32_t firstGeneration)
        : _peer(peer), _frames(frames), _generation(firstGeneration), _thread([this] { run_(); }) {}
    ~Streamer() {
        _running.store(false);
        _thread.join();
    }
    bool failed() const { return _failed.load(); }
    // How long the desktop took to send each frame's last slice, by generation.
    std::map<uint32_t, double> lastSlices() const {
        std::lock_guard<std::mutex> guard(_mutex);
        return _lastSlices;
    }

private:
    void send_(std::vector<uint8_t> tile, uint32_t generation) {
        for (int b = 0; b < 4; ++b) tile[4 + b] = static_cast<uint8_t>(generation >> (8 * b));
        tile[0] &= 0x7F;
        if (!_failed.load() && !vxbench::sendTileWaitingForRoom(_peer, tile)) _failed.store(true);
    }
    void run_() {
        vxbench::keepCurrentThreadOn(vxbench::processorsLeftOut());
        const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1 / kFramesPerSecond));
        auto frameStart = Clock::now();
        const auto& tiles = _frames.tiles;
        const size_t perSlice = (tiles.size() + kSlicesPerFrame - 1) / kSlicesPerFrame;
        while (_running.load()) {
            const uint32_t generation = _generation++;
            for (int slice = 0; slice < kSlicesPerFrame && _running.load(); ++slice) {
                const auto sliceStart = Clock::now();
                for (size_t i = slice * perSlice; i < std::min(tiles.size(), (slice + 1) * perSlice); ++i)
                    send_(tiles[i], generation);
                if (slice + 1 == kSlicesPerFrame) {
                    std::vector<uint8_t> marker = markerTiles()[static_cast<size_t>(markerCode(generation))];
                    for (int b = 0; b < 4; ++b) marker[4 + b] = static_cast<uint8_t>(generation >> (8 * b));
                    if (!_failed.load() && !vxbench::sendTileWaitingForRoom(_peer, marker)) _failed.store(true);
                    std::lock_guard<std::mutex> guard(_mutex);
                    _lastSlices[generation] = millis(Clock::now() - sliceStart);
                }
                std::this_thread::sleep_until(frameStart + period * (slice + 1) / kSlicesPerFrame);
            }
            frameStart += period;
            if (frameStart < Clock::now() - period) frameStart = Clock::now();  // fallen behind: no burst to catch up
        }
    }

    vxpeer::DesktopPeer& _peer;
    const FrameSet& _frames;
    std::atomic<uint32_t> _generation;
    std::atomic<bool> _running{true};
    std::atomic<bool> _failed{false};
    mutable std::mutex _mutex;
    std::map<uint32_t, double> _lastSlices;
    std::thread _thread;
};

// The video service as the program has it, noting when its receive thread took each frame's
// last tile (the one that asks for a redraw), by generation.
class TimedVideoService : public TBVideoDecoderService {
public:
    using TBVideoDecoderService::TBVideoDecoderService;
    void dgramDidReceiveMessages(TBMessages messages, uint8_t type) override {
        const auto now = Clock::now();
        for (const auto& m : messages) {
            TBTileHeader h;
            if (m && m->bytes() && TBTileMessageHeader(m->bytes(), static_cast<size_t>(m->length()), &h) && h.redraw) {
                std::lock_guard<std::mutex> guard(mutex);
                if (recording) arrived.emplace(h.generation, now);
            }
        }
        TBVideoDecoderService::dgramDidReceiveMessages(std::move(messages), type);
    }
    std::mutex mutex;
    bool recording = false;
    std::map<uint32_t, Clock::time_point> arrived;
    // When the decoder asked for the draw of each frame, by generation, and how long its passes
    // since the previous request waited for the pixel buffer (which the render thread's copies
    // into the texture hold).
    std::map<uint32_t, Clock::time_point> decoded;
    std::map<uint32_t, double> bufferWaits;
};

// The surface's adapter as the program has it, noting the decoder's redraw requests and the marker
// the pixel buffer held then (read while the decoder's pass holds the buffer: BGRA).
class TimedAdapter : public TBSurfaceViewAdapter {
public:
    explicit TimedAdapter(std::shared_ptr<TBSurfaceView> surface) : TBSurfaceViewAdapter(surface), _surface(std::move(surface)) {}
    uint8_t* beginUpdate() override {
        const auto asked = Clock::now();
        uint8_t* base = TBSurfaceViewAdapter::beginUpdate();
        _waited += millis(Clock::now() - asked);
        return base;
    }
    void commitUpdate() override {
        if (const uint8_t* base = _surface->pixelBufferBaseAddress()) {
            const uint8_t* bgra = base + 32 * _surface->pixelBufferRowSize() + 32 * 4;
            const uint8_t rgb[3] = {bgra[2], bgra[1], bgra[0]};  // in the read-back's order
            _code = codeOfPixel(rgb);
        }
        TBSurfaceViewAdapter::commitUpdate();
    }
    void setNeedsDisplay() override {
        if (TimedVideoService* video = service.load(); video && _code) {
            const auto now = Clock::now();
            std::lock_guard<std::mutex> guard(video->mutex);
            for (auto it = video->arrived.rbegin(); video->recording && it != video->arrived.rend(); ++it)
                if (markerCode(it->first) == *_code) {
                    video->decoded.emplace(it->first, now);
                    video->bufferWaits.emplace(it->first, _waited);
                    break;
                }
            _waited = 0;
        }
        TBSurfaceViewAdapter::setNeedsDisplay();
    }
    std::atomic<TimedVideoService*> service{nullptr};

private:
    std::shared_ptr<TBSurfaceView> _surface;
    std::optional<int> _code;  // the decode thread's
    double _waited = 0;        // the decode thread's
};

// Each leg's samples, in milliseconds.
struct Legs {
    std::vector<double> decode, bufferWait, handOver, upload, draw, desktop;
};
std::string fiftyNinetyNine(const std::vector<double>& samples) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f/%.2f", vxbench::percentile(samples, 0.5), vxbench::percentile(samples, 0.99));
    return text;
}

struct Run {
    double p50 = 0, p99 = 0, period = 0;
    double frames = 0, overtaken = 0;
};
std::map<std::string, std::vector<Run>> gRuns;

void glassLatency(benchmark::State& state, bool full) {
    const FrameSet& frames = frameSet(full);
    if (frames.tiles.empty() || markerTiles().front().empty()) {
        state.SkipWithError("the frames could not be encoded");
        return;
    }
    vxbench::BenchScreen screen({"vx-glass", kWidth, kHeight, std::string(VX_SOURCE_ROOT) + "/resources/shaders"});
    if (screen.error()) {
        state.SkipWithError(screen.error());
        return;
    }
    const auto& surface = screen.surface();
    auto adapter = std::make_shared<TimedAdapter>(surface);

    std::unique_ptr<vxpeer::PeerVideo> desktopVideo;
    vxtest::ServiceLinkOptions options;
    options.shape = vxpeer::LinkShape::cable;
    // A cable quick enough for every full frame: what is measured is the way from the tablet's
    // receive thread to the glass, not a slow link's queue.
    options.videoRelayBuffer = 0;
    options.desktopProcessors = vxbench::processorsLeftOut();
    options.setUp = [&](vxpeer::DesktopPeer& peer) {
        vxpeer::PeerVideoOptions videoOptions;
        videoOptions.tables = vxbench::frameEncoder().tables();
        desktopVideo = std::make_unique<vxpeer::PeerVideo>(peer, videoOptions);
    };
    auto link = std::make_unique<vxtest::ServiceLink>(options);
    auto video = TBService::clientServiceWithChannel<TimedVideoService>(link->channel(TBChannelVideo));
    adapter->service.store(video.get());
    video->setDestinationFrameBuffer(adapter);

    // Main as in the program: asleep until something is due (the draws are timed where they run).
    auto turn = [] { pf::mainRunLoop().runOnce(std::chrono::milliseconds(1)); };
    auto pumpUntil = [&](const std::function<bool()>& done, double seconds) {
        const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        while (!done()) {
            if (Clock::now() > end) return false;
            turn();
        }
        return true;
    };
    if (!vxbench::connectWithVideo(*link, [&] { return desktopVideo && desktopVideo->startCount() >= 1; }, pumpUntil)) {
        state.SkipWithError("no link with video");
        return;
    }

    // Each draw's marker pixel, read where the draw ran (its context current, its frame buffer
    // bound; GL rows count from the bottom), with the time the draw ended.
    struct Draw {
        Clock::time_point at;
        std::optional<int> code;
        TBSurfaceView::FrameStats stats;
    };
    std::mutex drawsMutex;
    std::vector<Draw> draws;
    surface->setDrawObserver([&](uint64_t) {
        const auto drawn = Clock::now();
        uint8_t rgba[4] = {};
        glReadPixels(32, kHeight - 32, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        std::lock_guard<std::mutex> guard(drawsMutex);
        draws.push_back({drawn, codeOfPixel(rgba), surface->lastFrameStats()});
    });

    std::vector<double> latencies;
    std::set<int> codesSeen;
    double period = 0, overtaken = 0;
    bool failed = false;
    Legs legs;
    for (auto _ : state) {
        latencies.clear();
        legs = {};
        std::map<uint32_t, TBSurfaceView::FrameStats> drawOf;  // the draw that showed each frame
        std::map<uint32_t, double> lastSlices;
        overtaken = 0;
        {
            std::lock_guard<std::mutex> guard(video->mutex);
            video->arrived.clear();
            video->decoded.clear();
            video->bufferWaits.clear();
            video->recording = true;
        }
        std::map<uint32_t, Clock::time_point> shown;
        uint32_t firstGeneration = desktopVideo->generation() + 1000;
        {
            Streamer streamer(link->peer(), frames, firstGeneration);
            {
                std::lock_guard<std::mutex> guard(drawsMutex);
                draws.clear();
            }
            std::vector<Draw> seen;
            // The asked seconds, then on a busy machine (where the desktop sends fewer frames than it
            // asks) on until enough frames past the start have shown to measure, 30 s at most.
            const auto start = Clock::now();
            const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(gStreamSeconds));
            while (Clock::now() < end || (shown.size() < kFramesToMeasure && Clock::now() < start + std::chrono::seconds(30))) {
                turn();
                {
                    std::lock_guard<std::mutex> guard(drawsMutex);
                    seen.swap(draws);
                }
                for (const Draw& d : seen) {
                    if (!d.code) continue;
                    codesSeen.insert(*d.code);
                    // The newest frame that arrived with this marker: it and every older one not shown yet.
                    std::lock_guard<std::mutex> guard(video->mutex);
                    for (auto it = video->arrived.rbegin(); it != video->arrived.rend(); ++it) {
                        if (markerCode(it->first) != *d.code) continue;
                        for (auto older = video->arrived.begin(); older != video->arrived.end() && older->first <= it->first; ++older)
                            if (older->first >= firstGeneration + 30) shown.emplace(older->first, d.at);  // past the start
                        drawOf.emplace(it->first, d.stats);
                        break;
                    }
                }
                seen.clear();
            }
            failed = streamer.failed();
            lastSlices = streamer.lastSlices();
        }
        pumpUntil([] { return false; }, 0.1);
        std::lock_guard<std::mutex> guard(video->mutex);
        video->recording = false;
        // Overtaken: a frame whose draw showed a later frame (its own marker was never drawn).
        uint32_t previousShown = 0;
        std::optional<Clock::time_point> previousDraw;
        for (const auto& [generation, drawn] : shown) {
            auto arrived = video->arrived.find(generation);
            if (arrived == video->arrived.end()) continue;
            latencies.push_back(millis(drawn - arrived->second));
            if (previousDraw && *previousDraw == drawn && generation == previousShown + 1) ++overtaken;
            // The legs of a frame its own draw showed.
            const auto own = drawOf.find(generation);
            const auto decoded = video->decoded.find(generation);
            if (own != drawOf.end() && decoded != video->decoded.end() && own->second.taken >= decoded->second) {
                legs.decode.push_back(millis(decoded->second - arrived->second));
                legs.bufferWait.push_back(video->bufferWaits[generation]);
                legs.handOver.push_back(millis(own->second.taken - decoded->second));
                legs.upload.push_back(millis(own->second.upload));
                legs.draw.push_back(millis(own->second.draw));
            }
            if (const auto slice = lastSlices.find(generation); slice != lastSlices.end()) legs.desktop.push_back(slice->second);
            previousShown = generation;
            previousDraw = drawn;
        }
        if (video->arrived.size() > 1)
            period = millis(video->arrived.rbegin()->second - video->arrived.begin()->second) /
                     static_cast<double>(video->arrived.size() - 1);
    }
    if (failed) state.SkipWithError("the desktop could not send its tiles");
    if (latencies.size() < kFramesToMeasure) state.SkipWithError("too few frames drawn to measure");
    // A draw that never shows a new marker shows no frame at all: nothing to measure.
    if (codesSeen.size() < 2) state.SkipWithError("the draws do not show the frames (the marker never changed)");

    Run run;
    run.p50 = vxbench::percentile(latencies, 0.5);
    run.p99 = vxbench::percentile(latencies, 0.99);
    run.period = period;
    run.frames = static_cast<double>(latencies.size());
    run.overtaken = overtaken;
    gRuns[frames.name].push_back(run);
    const double goal = full ? 1000 / kFramesPerSecond : 5;
    state.counters["glass_p50_ms"] = run.p50;
    state.counters["glass_p99_ms"] = run.p99;
    state.counters["period_ms"] = run.period;
    state.counters["p99/period"] = run.period > 0 ? run.p99 / run.period : 0;
    state.counters["frames"] = run.frames;
    state.counters["overtaken"] = run.overtaken;
    std::printf("glass latency, %s frames (%dx%d, %.0f frames/s asked): p50 %.2f ms, p99 %.2f ms (goal p99 under %.1f ms) "
                "| frame period %.2f ms (anchor, measured) | p99/period %.2f | %.0f frames, %.0f overtaken\n",
                frames.name, kWidth, kHeight, kFramesPerSecond, run.p50, run.p99, goal, run.period,
                run.period > 0 ? run.p99 / run.period : 0, run.frames, run.overtaken);
    std::printf("  where the time went, p50/p99 ms over %zu frames their own draw showed: decode of the last batch %s, "
                "hand-over to the render thread %s, texture upload %s, draw %s | the desktop sending the last slice %s; the decoder waiting for the pixel buffer over the frame %s\n",
                legs.decode.size(), fiftyNinetyNine(legs.decode).c_str(), fiftyNinetyNine(legs.handOver).c_str(),
                fiftyNinetyNine(legs.upload).c_str(), fiftyNinetyNine(legs.draw).c_str(),
                fiftyNinetyNine(legs.desktop).c_str(), fiftyNinetyNine(legs.bufferWait).c_str());

    surface->setDrawObserver(nullptr);
    link->disconnect();
    desktopVideo.reset();
    screen.close();
}

}  // namespace

BENCHMARK_CAPTURE(glassLatency, full, true)->Name("glass/full")->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(glassLatency, dirty10, false)->Name("glass/dirty10")->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    return vxbench::runStreamingBenchmarks(
        argc, argv,
        // A smoke run (a small minimum time) streams for a second once (longer on a busy machine,
        // until enough frames have shown).
        [](bool smoke, std::vector<char*>&) {
            if (smoke) gStreamSeconds = 1;
        },
        [] {
            for (const auto& [name, runs] : gRuns) {
                const double p99 = vxbench::medianOfRuns(runs, &Run::p99), period = vxbench::medianOfRuns(runs, &Run::period);
                std::printf("glass latency, %s frames, median of %zu runs: p50 %.2f ms, p99 %.2f ms (goal p99 under %.1f ms) | "
                            "frame period %.2f ms | p99/period %.2f\n",
                            name.c_str(), runs.size(), vxbench::medianOfRuns(runs, &Run::p50), p99,
                            name == "full" ? 1000 / kFramesPerSecond : 5.0, period, period > 0 ? p99 / period : 0);
            }
        });
}

