// Whole frames through the decoder: the result does not depend on the number of workers, and it is
// what the encoder was given (lossless tiles) or what decoding each tile on its own gives.
#include <gtest/gtest.h>

#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

#include "../../CorvaKit/Utils/LogCapture.h"
#include "Codec/Decoder/TBDecoder.h"
#include "Codec/Decoder/TBMemoryFrameBuffer.h"
#include "Codec/Shared/TBBlockUtils.h"
#include "Codec/Shared/TBTileDecode.h"
#include "DecoderFixtures.h"

namespace decoder_test {
namespace {

using utils_test::LogCapture;

std::vector<int> workerCounts() {
    std::vector<int> counts = {1, 2, 7};
    if (TBDecoder::logicalProcessorCount() > 2) counts.push_back(TBDecoder::logicalProcessorCount());
    return counts;
}

// Decodes the batches into a fresh buffer of the frame's size with `workers` workers.
std::vector<uint8_t> decodeFrame(int width, int height, int workers, const std::vector<std::vector<Bytes>>& batches) {
    auto decoder = TBDecoder::decoderWithFrameFormat(format(width, height), workers);
    EXPECT_TRUE(decoder);
    if (!decoder) return {};
    auto buffer = std::make_shared<TBMemoryFrameBuffer>();
    buffer->setPixelSize(TBSizeMake(width, height));
    decoder->setDestinationFrameBuffer(buffer);
    for (const auto& batch : batches) push(*decoder, batch);
    return buffer->pixels();
}

// Large enough that the copy into the frame buffer is shared between threads as well as the
// decode; the frame comes twice in the batch, first in other colours, and the later tiles win.
TEST(DecodedFrame, LosslessFrameEqualsThePictureWithAnyWorkerCount) {
    LogCapture log;
    const vxenc::TileEncoder& encoder = losslessEncoder();
    loadTables(encoder);
    const int width = 1400, height = 1300;  // 22 x 21 tiles, the last column and row partial
    const int columns = 22, rows = 21;
    // Flat tiles of exact colours, at every factor and both chroma layouts.
    vxenc::Image picture(width, height);
    std::vector<Bytes> first, last;
    int n = 0;
    for (int ty = 0; ty < rows; ++ty)
        for (int tx = 0; tx < columns; ++tx, ++n) {
            TilePlan s;
            s.x = tx;
            s.y = ty;
            s.generation = 1;
            s.colour = exactColour(n + 500);
            s.factor = 1 << ((n + 1) % 4);
            first.push_back(flatTile(s));
            s.colour = exactColour(n);
            s.factor = 1 << (n % 4);
            s.subsampled = s.factor != 8 && n % 3 == 0;
            s.redraw = n == 0;
            last.push_back(flatTile(s));
            for (int y = ty * 64; y < std::min(height, ty * 64 + 64); ++y)
                for (int x = tx * 64; x < std::min(width, tx * 64 + 64); ++x) {
                    uint8_t* p = picture.at(x, y);
                    p[0] = s.colour.b;
                    p[1] = s.colour.g;
                    p[2] = s.colour.r;
                    p[3] = 255;
                }
        }
    std::vector<Bytes> tiles = first;
    tiles.insert(tiles.end(), last.begin(), last.end());

    const std::vector<uint8_t> one = decodeFrame(width, height, 1, {tiles});
    ASSERT_EQ(one.size(), picture.pixels.size());
    EXPECT_TRUE(one == picture.pixels) << "one worker";
    for (int workers : workerCounts()) EXPECT_TRUE(decodeFrame(width, height, workers, {tiles}) == one) << workers;
    EXPECT_TRUE(log.console().empty());
}

// The decoding threads (the decode queue's workers) the process has now.
size_t decodingThreads() {
    size_t n = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name == "decode_queue") ++n;
    }
    return n;
}

// Under an affinity of two processors (taskset -c 0,1) the decoder sizes itself to them: a worker
// more would only wait for a processor, or spin on one beside the others. The test runs itself again
// under that affinity, as the program would be started.
TEST(DecodedFrame, DecodesWithNoMoreThreadsThanTheProcessorsAllowed) {
    static const char* kUnderTwo = "VX_TEST_DECODE_UNDER_TWO_PROCESSORS";
    if (std::getenv(kUnderTwo)) {
        const vxenc::TileEncoder& encoder = losslessEncoder();
        loadTables(encoder);
        const int width = 1400, height = 1300;
        std::vector<Bytes> tiles;
        for (int n = 0, ty = 0; ty < 21; ++ty)
            for (int tx = 0; tx < 22; ++tx, ++n) {
                TilePlan s;
                s.x = tx;
                s.y = ty;
                s.generation = 1;
                s.colour = exactColour(n);
                s.factor = 1 << (n % 4);
                tiles.push_back(flatTile(s));
            }
        auto decoder = TBDecoder::decoderWithFrameFormat(format(width, height), 0);
        ASSERT_TRUE(decoder);
        auto buffer = std::make_shared<TBMemoryFrameBuffer>();
        buffer->setPixelSize(TBSizeMake(width, height));
        decoder->setDestinationFrameBuffer(buffer);
        for (int i = 0; i < 20; ++i) push(*decoder, tiles);
        EXPECT_LE(decoder->cpuCount(), 2);
        EXPECT_GE(decodingThreads(), 1u);
        EXPECT_LE(decodingThreads(), 2u);
        return;
    }
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    std::vector<int> processors;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) processors.push_back(cpu);
    if (processors.size() < 3) GTEST_SKIP() << "the process may use 2 processors or fewer already";
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string filter = "--gtest_filter=DecodedFrame.DecodesWithNoMoreThreadsThanTheProcessorsAllowed";
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) environment.emplace_back(*e);
    environment.push_back(std::string(kUnderTwo) + "=1");
    std::vector<char*> env;
    for (std::string& e : environment) env.push_back(e.data());
    env.push_back(nullptr);
    pid_t child = -1;
    // The affinity of the spawning thread is the child's: set on a thread of its own.
    std::thread([&] {
        cpu_set_t two;
        CPU_ZERO(&two);
        CPU_SET(processors[0], &two);
        CPU_SET(processors[1], &two);
        ASSERT_EQ(::sched_setaffinity(0, sizeof two, &two), 0);
        char* argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>(filter.c_str()), nullptr};
        ASSERT_EQ(::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, env.data()), 0);
    }).join();
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run under two processors failed (above)";
}

// The reference: every tile decoded on its own, in arrival order, and the accepted ones copied.
std::vector<uint8_t> tileByTile(int width, int height, const std::vector<std::vector<Bytes>>& batches) {
    const TBTileGridSize grid = TBFrameTileGridSize(width, height);
    std::vector<std::unique_ptr<TBTileSlot>> slots;
    for (int i = 0; i < grid.numTilesX * grid.numTilesY; ++i) slots.push_back(std::make_unique<TBTileSlot>());
    std::vector<uint8_t> frame(static_cast<size_t>(width) * height * 4);
    auto scratch = std::make_unique<TBPTileScratch>();
    for (const auto& batch : batches) {
        // One generation at a time, smallest first.
        std::vector<const Bytes*> order;
        for (const Bytes& t : batch) order.push_back(&t);
        std::stable_sort(order.begin(), order.end(), [](const Bytes* a, const Bytes* b) {
            TBTileHeader ha, hb;
            TBReadTileHeader(a->data(), &ha);
            TBReadTileHeader(b->data(), &hb);
            return ha.generation < hb.generation;
        });
        for (const Bytes* t : order) {
            TBTileHeader h;
            TBReadTileHeader(t->data(), &h);
            if (h.x >= grid.numTilesX || h.y >= grid.numTilesY) continue;
            TBTileSlot& slot = *slots[static_cast<size_t>(h.y * grid.numTilesX + h.x)];
            if (slot.header.generation > h.generation) continue;
            if (h.kind == TBTileKindI) TBDecodeTileI(t->data(), t->size(), &slot);
            if (h.kind == TBTileKindP) {
                TBDecodeTileP(t->data(), t->size(), scratch.get());
                TBMergePTile(scratch.get(), &slot);
            }
            for (int y = 0; y < 64 && h.y * 64 + y < height; ++y)
                for (int x = 0; x < 64 && h.x * 64 + x < width; ++x)
                    std::memcpy(&frame[(static_cast<size_t>(h.y * 64 + y) * width + h.x * 64 + x) * 4],
                                &slot.pixels[y * 256 + x * 4], 4);
        }
    }
    return frame;
}

TEST(DecodedFrame, PhotoWithPTilesAndOldTilesMatchesTileByTileDecoding) {
    LogCapture log;
    const vxenc::TileEncoder encoder = vxenc::TileEncoder::withQualities({80, 40});
    loadTables(encoder);
    const int width = 700, height = 300;  // 11 x 5 tiles
    const vxenc::Image before = vxenc::photoImage(width, height, 3);
    vxenc::Image after = before;
    const vxenc::Image other = vxenc::desktopImage(width, height, 8);
    for (int y = 40; y < 230; ++y) std::memcpy(after.at(100, y), other.at(100, y), 350 * 4);

    vxenc::TileOptions base;
    base.factor = 2;
    base.subsampled = true;
    std::string error;
    std::vector<Bytes> key = encoder.encodeFrame(before, 5, base, &error);
    ASSERT_FALSE(key.empty()) << error;

    // The next generation: P tiles for what changed, I tiles at other factors for some, an old
    // tile and one outside the grid, and the first batch's tiles arriving again late.
    std::vector<Bytes> update;
    for (int ty = 0; ty < 5; ++ty)
        for (int tx = 0; tx < 11; ++tx) {
            const int w = std::min(64, width - tx * 64), h = std::min(64, height - ty * 64);
            if (w < 64 || h < 64) continue;
            vxenc::TileOptions o;
            o.x = static_cast<uint8_t>(tx);
            o.y = static_cast<uint8_t>(ty);
            o.generation = 6;
            const auto positions = vxenc::changedSubBlocks(before.at(tx * 64, ty * 64), before.stride(),
                                                           after.at(tx * 64, ty * 64), after.stride());
            if (positions.empty()) continue;
            if ((tx + ty) % 3 == 0) {
                o.factor = (tx % 2) ? 1 : 4;
                o.qIndex = 1;
                update.push_back(encoder.encodeTile(after.at(tx * 64, ty * 64), after.stride(), o));
            } else {
                update.push_back(encoder.encodePTile(after.at(tx * 64, ty * 64), after.stride(), positions, o));
            }
            ASSERT_FALSE(update.back().empty());
        }
    ASSERT_GT(update.size(), 6u);
    update.push_back(key[13]);  // generation 5 again: a pass of its own before the 6s
    vxenc::RawTile outside;
    outside.flags = 0x81;
    outside.x = 11;
    outside.generation = 6;
    outside.content = {1, 0xF4};
    update.push_back(vxenc::buildRawTile(outside));
    std::vector<Bytes> late(key.begin(), key.begin() + 20);

    const std::vector<std::vector<Bytes>> batches = {key, update, late};
    const std::vector<uint8_t> expected = tileByTile(width, height, batches);
    for (int workers : workerCounts())
        EXPECT_TRUE(decodeFrame(width, height, workers, batches) == expected) << workers << " workers";
}

}  // namespace
}  // namespace decoder_test
