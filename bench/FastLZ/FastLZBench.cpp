// Compression and decompression speed per data family, each timed beside LZ4 on the same bytes
// in the same iterations. Counters: MB/s (ours), lz4_MB/s, ours/lz4 (speed ratio, above 1 means
// faster than LZ4), and out/in, lz4_out/in (compressed size over input size).

#include "FastLZ/fastlz.h"

#include <benchmark/benchmark.h>
#include <lz4.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// Reads the whole file under VX_VECTORS_DIR/fastlz/ into bytes; every input and reference block
// comes through here.
Bytes readVector(const std::string& file)
{
    std::ifstream f(std::string(VX_VECTORS_DIR) + "/fastlz/" + file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The source bytes and LZ4's block of them. The lz4 buffer is sized to LZ4_compressBound, so only
// its first lz4Size bytes are the block.
struct Input {
    Bytes raw;
    Bytes lz4;    // LZ4's block of raw
    int lz4Size = 0;
};

// Compresses with LZ4 once, outside any timing, so the decompress anchor has a block to decode and
// both size ratios have a denominator.
Input load(const std::string& name)
{
    Input in;
    in.raw = readVector(name + ".raw");
    in.lz4.resize(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(in.raw.size()))));
    in.lz4Size = LZ4_compress_default(reinterpret_cast<const char*>(in.raw.data()),
                                      reinterpret_cast<char*>(in.lz4.data()), static_cast<int>(in.raw.size()),
                                      static_cast<int>(in.lz4.size()));
    return in;
}

// Alternates ours and the anchor in every iteration so both run under the same conditions; the
// reported time is ours.
template <class Ours, class Anchor>
void runPaired(benchmark::State& state, std::size_t rawBytes, Ours ours, Anchor anchor)
{
    double oursSeconds = 0, anchorSeconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        ours();
        const auto t1 = Clock::now();
        anchor();
        const auto t2 = Clock::now();
        const double mine = std::chrono::duration<double>(t1 - t0).count();
        oursSeconds += mine;
        anchorSeconds += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(mine);
    }
    // Decimal megabytes: 65536 bytes over 1000 iterations is 65.536 MB.
    const double megabytes = static_cast<double>(rawBytes) * static_cast<double>(state.iterations()) / 1e6;
    state.SetBytesProcessed(static_cast<std::int64_t>(rawBytes) * state.iterations());
    state.counters["MB/s"] = megabytes / oursSeconds;
    state.counters["lz4_MB/s"] = megabytes / anchorSeconds;
    state.counters["ours/lz4"] = anchorSeconds / oursSeconds;
}

void sizeCounters(benchmark::State& state, const Input& in, std::size_t ours)
{
    state.counters["out/in"] = static_cast<double>(ours) / static_cast<double>(in.raw.size());
    state.counters["lz4_out/in"] = static_cast<double>(in.lz4Size) / static_cast<double>(in.raw.size());
}

void compress(benchmark::State& state, const std::string& name, int level)
{
    const Input in = load(name);
    const int n = static_cast<int>(in.raw.size());
    // Headroom for input that does not shrink. For 65536 bytes this is 65536 + 4096 + 66 = 69698.
    Bytes out(in.raw.size() + in.raw.size() / 16 + 66);
    Bytes lz4Out(in.lz4.size());
    // Keeps the last iteration's compressed size for out/in after the loop. It stays 0 if no
    // iteration ran.
    int ours = 0;
    runPaired(
        state, in.raw.size(),
        [&] {
            ours = fastlz_compress_level(level, in.raw.data(), n, out.data());
            benchmark::DoNotOptimize(ours);
            benchmark::ClobberMemory();
        },
        [&] {
            // LZ4 gets a destination of exactly its bound, the same capacity load used.
            int r = LZ4_compress_default(reinterpret_cast<const char*>(in.raw.data()),
                                         reinterpret_cast<char*>(lz4Out.data()), n, static_cast<int>(lz4Out.size()));
            benchmark::DoNotOptimize(r);
            benchmark::ClobberMemory();
        });
    sizeCounters(state, in, static_cast<std::size_t>(ours));
}

// Decodes the reference compressor's block: what the peer sends.
void decompress(benchmark::State& state, const std::string& name, int level)
{
    const Input in = load(name);
    // Decodes a stored block per level (.l1 or .l2) rather than one made here. It is checked once,
    // before timing, to give back exactly the source, so no speed is reported for wrong output.
    const Bytes block = readVector(name + (level == 1 ? ".l1" : ".l2"));
    const int n = static_cast<int>(in.raw.size());
    Bytes out(in.raw.size());
    if (fastlz_decompress(block.data(), static_cast<int>(block.size()), out.data(), n) != n || out != in.raw) {
        state.SkipWithError("block does not decode to its source");
        return;
    }
    runPaired(
        state, in.raw.size(),
        [&] {
            int r = fastlz_decompress(block.data(), static_cast<int>(block.size()), out.data(), n);
            benchmark::DoNotOptimize(r);
            benchmark::ClobberMemory();
        },
        [&] {
            // Both decoders write into the same out buffer. LZ4 decodes the block made in load.
            int r = LZ4_decompress_safe(reinterpret_cast<const char*>(in.lz4.data()),
                                        reinterpret_cast<char*>(out.data()), in.lz4Size, n);
            benchmark::DoNotOptimize(r);
            benchmark::ClobberMemory();
        });
    // The size ratio is that of the stored block, not of anything compressed in this run.
    sizeCounters(state, in, block.size());
}

}  // namespace

int main(int argc, char** argv)
{
    // Registers 5 families × 2 sizes × 2 levels × 2 directions = 40 benchmarks, named like
    // "compress/L1/pixels-65536". Each name also gives the vector files: pixels-65536.raw and its
    // .l1 and .l2 blocks.
    for (const char* family : {"pixels", "text", "run", "repeat", "random"}) {
        for (const char* size : {"65536", "131072"}) {
            const std::string name = std::string(family) + "-" + size;
            for (int level : {1, 2}) {
                const std::string suffix = "/L" + std::to_string(level) + "/" + name;
                benchmark::RegisterBenchmark(("compress" + suffix).c_str(), compress, name, level)->UseManualTime();
                benchmark::RegisterBenchmark(("decompress" + suffix).c_str(), decompress, name, level)->UseManualTime();
            }
        }
    }
    // Runs after registration so that filter flags see every benchmark. Any flag left unrecognized
    // ends the run with 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
