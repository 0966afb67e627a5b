// Whole frames through the tile decoder: a full 2732 x 2048 frame (1376 I tiles) and a frame with
// 10% of its area changed (P tiles for the changed sub-blocks), on 1, 2 and all workers.
//
// In the same iterations the run also decodes the batch with one worker and copies the whole frame
// with memcpy, so every line carries its own anchors:
//   tiles/s, frames/s, ms/frame         the decoder with this many workers
//   memcpy_ms, ours/memcpy              a memcpy of the frame's 22 MB, and our time over it
//   speedup, efficiency                 one worker's time over ours, and that over the workers
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Codec/Decoder/TBDecoder.h"
#include "Codec/Decoder/TBMemoryFrameBuffer.h"
#include "Codec/Shared/TBCodecConfig.h"
#include "CorvaKit/Data/TBReadData.h"
#include "TileEncoder/TileEncoder.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 2732, kHeight = 2048;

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

const vxenc::TileEncoder& encoder() {
    static const vxenc::TileEncoder e({vxenc::qTablesForQuality(75)});
    return e;
}

const vxenc::Image& screen() {
    static const vxenc::Image image = vxenc::desktopImage(kWidth, kHeight, 11);
    return image;
}

// Every tile, factor 1, 4:2:0 as a desktop sends its interface.
const Batch& fullFrame() {
    static const Batch batch = [] {
        vxenc::TileOptions base;
        base.subsampled = true;
        std::string error;
        auto tiles = encoder().encodeFrame(screen(), 1, base, &error);
        if (tiles.empty()) std::fprintf(stderr, "frame not encoded: %s\n", error.c_str());
        return toMessages(tiles);
    }();
    return batch;
}

// A photo-like window over 10% of the screen: P tiles for the sub-blocks it changed.
const Batch& dirtyFrame() {
    static const Batch batch = [] {
        vxenc::Image after = screen();
        const vxenc::Image window = vxenc::photoImage(864, 648, 5);
        for (int y = 0; y < window.height; ++y) std::memcpy(after.at(700, 500 + y), window.at(0, y), window.width * 4);
        std::vector<std::vector<uint8_t>> tiles;
        for (int ty = 0; ty * 64 < kHeight; ++ty)
            for (int tx = 0; tx * 64 < kWidth; ++tx) {
                if ((tx + 1) * 64 > kWidth || (ty + 1) * 64 > kHeight) continue;  // the window is inside
                const auto positions = vxenc::changedSubBlocks(screen().at(tx * 64, ty * 64), screen().stride(),
                                                               after.at(tx * 64, ty * 64), after.stride());
                if (positions.empty()) continue;
                vxenc::TileOptions o;
                o.x = static_cast<uint8_t>(tx);
                o.y = static_cast<uint8_t>(ty);
                o.generation = 2;
                tiles.push_back(encoder().encodePTile(after.at(tx * 64, ty * 64), after.stride(), positions, o));
            }
        return toMessages(tiles);
    }();
    return batch;
}

std::shared_ptr<TBDecoder> decoderOn(int workers, const std::shared_ptr<TBMemoryFrameBuffer>& buffer) {
    auto decoder = TBDecoder::decoderWithFrameFormat(TBFrameFormat::formatWithPixelSize(kWidth, kHeight), workers);
    decoder->setDestinationFrameBuffer(buffer);
    decoder->pushTiles(fullFrame().messages);  // the key frame the dirty one applies to
    return decoder;
}

void frameBench(benchmark::State& state, bool dirty, int workers) {
    {
        TBCodecConfig config(encoder().codecConfig());
        TBCodecSetQTables(&config);
    }
    const Batch& batch = dirty ? dirtyFrame() : fullFrame();
    auto buffer = std::make_shared<TBMemoryFrameBuffer>();
    buffer->setPixelSize(TBSizeMake(kWidth, kHeight));
    auto oneBuffer = std::make_shared<TBMemoryFrameBuffer>();
    oneBuffer->setPixelSize(TBSizeMake(kWidth, kHeight));
    auto decoder = decoderOn(workers, buffer);
    auto single = decoderOn(1, oneBuffer);
    std::vector<uint8_t> copyIn(static_cast<size_t>(kWidth) * kHeight * 4, 7), copyOut(copyIn.size());

    double ours = 0, one = 0, copy = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        decoder->pushTiles(batch.messages);
        const auto t1 = Clock::now();
        single->pushTiles(batch.messages);
        const auto t2 = Clock::now();
        std::memcpy(copyOut.data(), copyIn.data(), copyIn.size());
        benchmark::ClobberMemory();
        const auto t3 = Clock::now();
        const double mine = std::chrono::duration<double>(t1 - t0).count();
        ours += mine;
        one += std::chrono::duration<double>(t2 - t1).count();
        copy += std::chrono::duration<double>(t3 - t2).count();
        state.SetIterationTime(mine);
    }
    const double it = static_cast<double>(state.iterations());
    const double n = static_cast<double>(decoder->cpuCount());
    state.counters["workers"] = n;
    state.counters["tiles"] = static_cast<double>(batch.messages.size());
    state.counters["KB"] = static_cast<double>(batch.bytes) / 1024.0;
    state.counters["tiles/s"] = static_cast<double>(batch.messages.size()) * it / ours;
    state.counters["frames/s"] = it / ours;
    state.counters["ms/frame"] = ours / it * 1e3;
    state.counters["memcpy_ms"] = copy / it * 1e3;
    state.counters["ours/memcpy"] = ours / copy;
    state.counters["speedup"] = one / ours;
    state.counters["efficiency"] = one / ours / n;
}

void registerAll() {
    const int all = TBDecoder::logicalProcessorCount();
    for (bool dirty : {false, true})
        for (int workers : {1, 2, all}) {
            if (workers == 2 && all <= 2) continue;
            const std::string name = std::string(dirty ? "Frame/dirty10" : "Frame/full") + "/workers:" +
                                     (workers == all ? "all(" + std::to_string(all) + ")" : std::to_string(workers));
            benchmark::RegisterBenchmark(name.c_str(), frameBench, dirty, workers)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
}

}  // namespace

int main(int argc, char** argv) {
    registerAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
