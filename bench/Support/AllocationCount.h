// Counts the allocations made through operator new while a measurement runs. Linking the
// BenchAllocations library replaces every replaceable form of operator new and delete in the
// program (each allocation is freed by its matching form); counting is off until asked for.
//
//     vxbench::startCountingAllocations(vxbench::CountOn::everyThread);
//     decoder->pushTiles(batch);
//     allocations += vxbench::stopCountingAllocations();
#pragma once

#include <cstdint>

namespace vxbench {

enum class CountOn {
    everyThread,  // whatever thread allocates (the work spreads over helpers)
    thisThread,   // only the calling thread (others run beside the measured code)
};

// Starts a count from zero. everyThread counts may not overlap each other; thisThread counts are
// the calling thread's own.
void startCountingAllocations(CountOn on);
// Ends the count started on this thread (thisThread) or the one running (everyThread) and returns it.
uint64_t stopCountingAllocations();

}  // namespace vxbench
