// Memory a finished thread freed is given back to the system on request, while what is still in
// use stays as it was.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "Platform/Foundation/Memory.h"

namespace {

using pf::residentMB;

TEST(Memory, WhatAFinishedThreadFreedGoesBackAndWhatIsInUseStays) {
    if (!pf::canReleaseFreedMemory()) GTEST_SKIP() << "this build's allocator gives freed pages back on its own";
    constexpr size_t kBlock = 32 * 1024, kBlocks = 1536;  // 48 MB, each block below the size given its own mapping
    constexpr double kFreedMB = double(kBlock * kBlocks) / (1024.0 * 1024.0);
    void* kept = nullptr;
    // What earlier tests of the process freed goes back first: given back while this one measures,
    // it would hide this test's blocks.
    pf::releaseFreedMemory();
    const double before = residentMB();
    // A thread allocates in its own pool, fills its blocks, makes one more that it keeps at the
    // pool's end, so that freeing alone gives nothing back, and frees the others.
    std::thread([&kept] {
        std::vector<void*> blocks;
        blocks.reserve(kBlocks);
        for (size_t i = 0; i < kBlocks; ++i) {
            blocks.push_back(std::malloc(kBlock));
            std::memset(blocks.back(), 0x5a, kBlock);
        }
        kept = std::malloc(kBlock);
        std::memset(kept, 0x33, kBlock);
        for (void* b : blocks) std::free(b);
    }).join();
    const std::unique_ptr<void, decltype(&std::free)> keptOwner(kept, &std::free);
    const double held = residentMB();
    ASSERT_GT(held - before, kFreedMB / 2) << "the freed blocks were not held to begin with";

    pf::releaseFreedMemory();
    const double after = residentMB();
    EXPECT_LT(after - before, kFreedMB / 4) << "before " << before << " MB, held " << held << " MB, after " << after;
    // The block in use is untouched.
    for (size_t i = 0; i < kBlock; ++i) ASSERT_EQ(static_cast<unsigned char*>(kept)[i], 0x33) << i;
}

}  // namespace
