// Whole frames through the tile decoder on 1, 2, 4 and all workers: a full 2732 x 2048 frame (1376
// I tiles), a frame with 10% of its area changed (P tiles for the changed sub-blocks), and a small
// change of a few tiles.
//
// Every iteration also takes its anchors, so each line compares figures of the same moment (the
// machine is shared; absolute figures move with its load, ratios much less):
//   frames/s, ms/frame, cpu_ms      the decoder with this many workers; cpu_ms is the CPU time the
//                                   whole process spent on the frame (helpers and waits included)
//   allocs/frame                    allocations on any thread while the decoder has the batch
//   memcpy_ms, ours/memcpy          a memcpy of the pixels the batch decodes to (16 KB a tile: 22 MB
//                                   for the full frame), and our time over it
//   speedup, efficiency             a one-worker decoder's time on the same batch over ours, and
//                                   that over the workers
//   machine, of_machine             the speedup the same number of threads get on as much plain
//                                   arithmetic as one worker's decode takes, shared out in small
//                                   units (what the machine gives right now), and our speedup over it
// Each benchmark runs 5 times; the console shows the mean, median, standard deviation and
// coefficient of variation of every figure (--benchmark_repetitions and
// --benchmark_display_aggregates_only override that), and the run ends with a summary of the
// medians beside the goals.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "Codec/Decoder/TBDecoder.h"
#include "Codec/Decoder/TBMemoryFrameBuffer.h"
#include "Codec/Shared/TBCodecConfig.h"
#include "CorvaKit/Data/TBReadData.h"
#include "Platform/Foundation/Queue.h"
#include "Support/AllocationCount.h"
#include "Support/BenchFigures.h"
#include "Support/BenchFrames.h"
#include "TileEncoder/TileEncoder.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWidth = vxbench::kFrameWidth, kHeight = vxbench::kFrameHeight;

struct Batch {
    std::vector<std::shared_ptr<TBReadData>> messages;
    size_t bytes = 0;
};

Batch toMessages(const std::vector<std::vector<uint8_t>>& tiles) {
    Batch b;
    for (const auto& t : tiles) {
        b.messages.push_back(TBReadData::readDataWithBytes(t.data(), t.size()));
        b.bytes += t.size();
    }
    return b;
}

const vxenc::TileEncoder& encoder() { return vxbench::frameEncoder(); }

// Every tile, factor 1, 4:2:0 as a desktop sends its interface.
const Batch& fullFrame() {
    static const Batch batch = [] {
        std::string error;
        auto tiles = vxbench::fullFrameTiles(&error);
        if (tiles.empty()) std::fprintf(stderr, "frame not encoded: %s\n", error.c_str());
        return toMessages(tiles);
    }();
    return batch;
}

// A photo-like window of `width` x `height` at (left, top): P tiles for the sub-blocks it changed.
Batch windowFrame(int left, int top, int width, int height) {
    return toMessages(vxbench::windowFrameTiles(left, top, width, height));
}

// 10% of the screen.
const Batch& dirtyFrame() {
    static const Batch batch = windowFrame(700, 500, 864, 648);
    return batch;
}

// A change of a few tiles, as typing or a small control gives.
const Batch& smallFrame() {
    static const Batch batch = windowFrame(1000, 900, 150, 100);
    return batch;
}

std::shared_ptr<TBDecoder> decoderOn(int workers, const std::shared_ptr<TBMemoryFrameBuffer>& buffer) {
    auto decoder = TBDecoder::decoderWithFrameFormat(TBFrameFormat::formatWithPixelSize(kWidth, kHeight), workers);
    decoder->setDestinationFrameBuffer(buffer);
    decoder->pushTiles(fullFrame().messages);  // the key frame the dirty ones apply to
    return decoder;
}

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Plain arithmetic cut into units of about 10 us that threads take from a shared counter, the
// calling thread among them and waiting only for units taken: the decoder's way of sharing work,
// without its memory traffic.
class Arithmetic {
public:
    Arithmetic(int threads, size_t units) : _threads(threads), _units(std::max<size_t>(units, 1)) {
        if (threads > 1) _queue = pf::Queue::concurrent("arithmetic", static_cast<unsigned>(threads));
    }

    // Units that take about `seconds` on one thread.
    static size_t unitsFor(double seconds) {
        Arithmetic probe(1, 64);
        const auto t0 = Clock::now();
        probe.run();
        const double unit = std::chrono::duration<double>(Clock::now() - t0).count() / 64;
        return static_cast<size_t>(seconds / unit + 0.5);
    }

    void run() {
        _done.store(0);  // before the units open: a helper still about from the last run counts here
        _next.store(0);
        _left.store(0);
        for (int i = 1; i < _threads; ++i)
            _queue->async([this] {
                take();
                _left.fetch_add(1);
            });
        take();
        while (_done.load() < _units) std::this_thread::yield();
    }

    // Waits until every helper of the last run has come and gone, so that none of them wakes up
    // during the decoder's next timed pass.
    void settle() {
        while (_left.load() < _threads - 1) std::this_thread::yield();
    }

private:
    void take() {
        for (size_t unit; (unit = _next.fetch_add(1)) < _units;) {
            double x = static_cast<double>(unit);
            for (int i = 0; i < 5000; ++i) x = x * 1.0000001 + 1e-9;
            benchmark::DoNotOptimize(x);
            _done.fetch_add(1);
        }
    }

    int _threads;
    size_t _units;
    std::atomic<size_t> _next{0};
    std::atomic<size_t> _done{0};
    std::atomic<int> _left{0};
    std::shared_ptr<pf::Queue> _queue;  // goes first: its workers finish before the counters go
};

enum class Kind { full, dirty, small };

void frameBench(benchmark::State& state, Kind kind, int workers) {
    {
        TBCodecConfig config(encoder().codecConfig());
        TBCodecSetQTables(&config);
    }
    const Batch& batch = kind == Kind::full ? fullFrame() : kind == Kind::dirty ? dirtyFrame() : smallFrame();
    auto buffer = std::make_shared<TBMemoryFrameBuffer>();
    buffer->setPixelSize(TBSizeMake(kWidth, kHeight));
    auto oneBuffer = std::make_shared<TBMemoryFrameBuffer>();
    oneBuffer->setPixelSize(TBSizeMake(kWidth, kHeight));
    auto decoder = decoderOn(workers, buffer);
    auto single = decoderOn(1, oneBuffer);
    std::vector<uint8_t> copyIn(batch.messages.size() * 16384, 7), copyOut(copyIn.size());
    // As much arithmetic as the one-worker decode of the batch takes (the fastest of three).
    double oneTime = 1;
    for (int i = 0; i < 3; ++i) {
        const auto t0 = Clock::now();
        single->pushTiles(batch.messages);
        oneTime = std::min(oneTime, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    const size_t units = Arithmetic::unitsFor(oneTime);
    Arithmetic alone(1, units), together(decoder->cpuCount(), units);

    uint64_t allocations = 0;
    double ours = 0, cpu = 0, one = 0, copy = 0, arithmeticAlone = 0, arithmeticTogether = 0;
    for (auto _ : state) {
        // The anchors first: the timed pass then follows the same work (the one-worker pass)
        // whatever its own worker count, never the arithmetic spread over its workers.
        const auto a0 = Clock::now();
        together.run();
        const auto a1 = Clock::now();
        together.settle();
        const auto a2 = Clock::now();
        alone.run();
        const auto a3 = Clock::now();
        std::memcpy(copyOut.data(), copyIn.data(), copyIn.size());
        benchmark::ClobberMemory();
        const auto a4 = Clock::now();
        single->pushTiles(batch.messages);
        const auto a5 = Clock::now();
        const double c0 = processCpuSeconds();
        vxbench::startCountingAllocations(vxbench::CountOn::everyThread);
        const auto t0 = Clock::now();
        decoder->pushTiles(batch.messages);
        const auto t1 = Clock::now();
        allocations += vxbench::stopCountingAllocations();
        const double c1 = processCpuSeconds();
        const double mine = std::chrono::duration<double>(t1 - t0).count();
        ours += mine;
        cpu += c1 - c0;
        one += std::chrono::duration<double>(a5 - a4).count();
        copy += std::chrono::duration<double>(a4 - a3).count();
        arithmeticAlone += std::chrono::duration<double>(a3 - a2).count();
        arithmeticTogether += std::chrono::duration<double>(a1 - a0).count();
        state.SetIterationTime(mine);
    }
    const double it = static_cast<double>(state.iterations());
    const double n = static_cast<double>(decoder->cpuCount());
    const double speedup = one / ours, machine = arithmeticAlone / arithmeticTogether;
    state.counters["workers"] = n;
    state.counters["tiles"] = static_cast<double>(batch.messages.size());
    state.counters["KB"] = static_cast<double>(batch.bytes) / 1024.0;
    state.counters["frames/s"] = it / ours;
    state.counters["ms/frame"] = ours / it * 1e3;
    state.counters["cpu_ms"] = cpu / it * 1e3;
    state.counters["allocs/frame"] = static_cast<double>(allocations) / it;
    state.counters["memcpy_ms"] = copy / it * 1e3;
    state.counters["ours/memcpy"] = ours / copy;
    state.counters["speedup"] = speedup;
    state.counters["efficiency"] = speedup / n;
    state.counters["machine"] = machine;
    state.counters["of_machine"] = speedup / machine;
}

void registerAll() {
    const int all = TBDecoder::logicalProcessorCount();
    std::vector<int> counts;
    for (int workers : {1, 2, 4})
        if (workers < all) counts.push_back(workers);
    counts.push_back(all);
    const struct {
        Kind kind;
        const char* name;
    } kinds[] = {{Kind::full, "full"}, {Kind::dirty, "dirty10"}, {Kind::small, "small"}};
    for (const auto& k : kinds)
        for (int workers : counts) {
            const std::string name = std::string("Frame/") + k.name + "/workers:" +
                                     (workers == all ? "all(" + std::to_string(all) + ")" : std::to_string(workers));
            benchmark::RegisterBenchmark(name.c_str(), frameBench, k.kind, workers)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
}

// The console's lines, then a summary of the medians: frames/s and scaling efficiency for each
// worker count beside the machine's own speedup, and the goals (a full frame at 120 frames/s or more
// on eight workers, 60 or more on two; a partial frame never slower on more workers than on fewer).
class SummaryReporter : public vxbench::MedianReporter {
public:
    // Colours only on a terminal, as the library's own console does by default.
    SummaryReporter() : MedianReporter(::isatty(::fileno(stdout)) ? OO_Color : OO_None) {}

    void printSummary() const {
        const std::vector<Figures> all = rows();
        if (all.empty()) return;
        std::printf("\ndecoder, median of %lld runs each (efficiency: speedup over one worker / workers; machine: "
                    "speedup plain arithmetic gets on as many threads at the same moment)\n",
                    static_cast<long long>(all.front().runs));
        for (const char* kind : {"full", "dirty10", "small"}) {
            const std::vector<Figures> rows = of(kind);
            if (rows.empty()) continue;
            std::printf("  %-8s", kind);
            for (const Figures& f : rows)
                std::printf(" | %d: %7.1f frames/s %6.3f ms eff %.2f machine %.2f", f.workers, f.framesPerSecond,
                            f.msPerFrame, f.efficiency, f.machine);
            std::printf("\n");
        }
        for (const Figures& f : of("full")) {
            const double goal = f.workers >= 8 ? 120 : f.workers == 2 ? 60 : 0;
            if (goal > 0)
                std::printf("  goal: full frame on %d workers at %.0f frames/s or more: %.1f, %s\n", f.workers, goal,
                            f.framesPerSecond, f.framesPerSecond >= goal ? "met" : "NOT met");
        }
        for (const char* kind : {"dirty10", "small"}) {
            const std::vector<Figures> rows = of(kind);
            if (rows.size() < 2) continue;
            // The worst ratio of a worker count's time to the best time on fewer workers, and the
            // run-to-run spread (coefficient of variation) of the two: within it, they are equal.
            double worst = 0, spread = 0;
            size_t best = 0;
            for (size_t i = 1; i < rows.size(); ++i) {
                const double ratio = rows[i].msPerFrame / rows[best].msPerFrame;
                if (ratio > worst) {
                    worst = ratio;
                    spread = std::max(rows[i].spread, rows[best].spread);
                }
                if (rows[i].msPerFrame < rows[best].msPerFrame) best = i;
            }
            std::printf("  goal: %s frame never slower on more workers: worst time over the best on fewer %.2f, run-to-run "
                        "spread %.0f%%: %s\n",
                        kind, worst, spread * 100,
                        worst <= 1.0 ? "met" : worst <= 1.0 + spread ? "met within the spread" : "NOT met");
        }
    }

private:
    struct Figures {
        std::string name;
        int workers = 0;
        double framesPerSecond = 0, msPerFrame = 0, efficiency = 0, machine = 0;
        double spread = 0;  // coefficient of variation of ms/frame
        int64_t runs = 0;
    };

    std::vector<Figures> rows() const {
        std::vector<Figures> out;
        for (const auto& [name, kept] : figures()) {
            Figures f;
            f.name = name;
            f.workers = static_cast<int>(kept.counter("workers") + 0.5);
            f.framesPerSecond = kept.counter("frames/s");
            f.msPerFrame = kept.counter("ms/frame");
            f.efficiency = kept.counter("efficiency");
            f.machine = kept.counter("machine");
            f.spread = kept.spreadOf("ms/frame");
            f.runs = kept.runs;
            out.push_back(f);
        }
        return out;
    }

    // The figures of one kind of frame, fewest workers first.
    std::vector<Figures> of(const std::string& kind) const {
        std::vector<Figures> rows;
        for (const Figures& f : this->rows())
            if (f.name.rfind("Frame/" + kind + "/", 0) == 0) rows.push_back(f);
        std::sort(rows.begin(), rows.end(), [](const Figures& a, const Figures& b) { return a.workers < b.workers; });
        return rows;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (!vxbench::takeProcessorsFlag(argc, argv)) return 2;
    // Five runs of each, shown as their statistics, unless the command line says otherwise (later
    // flags win).
    std::vector<char*> args(argv, argv + argc);
    static char repetitions[] = "--benchmark_repetitions=5";
    static char aggregates[] = "--benchmark_display_aggregates_only=true";
    args.insert(args.begin() + 1, {repetitions, aggregates});
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    registerAll();
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printSummary();
    benchmark::Shutdown();
    return 0;
}
