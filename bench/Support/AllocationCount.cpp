/*
 * Replaces every global operator new and delete, so each allocation in the program passes through
 * countedAllocation. That function adds one to a per-thread count when the calling thread counts
 * for itself, and to a shared atomic count while an everyThread count runs, then takes memory from
 * malloc or aligned_alloc; every delete form hands the pointer to free. startCountingAllocations
 * and stopCountingAllocations must be called in pairs on the same thread, because the thread-local
 * tCountsEveryThread set by start decides which count stop ends and returns.
 */
#include "Support/AllocationCount.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> gCounting{false};
std::atomic<uint64_t> gAllocations{0};
thread_local bool tCounting = false;
thread_local bool tCountsEveryThread = false;
thread_local uint64_t tAllocations = 0;

void* countedAllocation(std::size_t size, std::size_t alignment) {
    if (tCounting) tAllocations++;
    if (gCounting.load(std::memory_order_relaxed)) gAllocations.fetch_add(1, std::memory_order_relaxed);
    // A zero-byte request must still give a distinct non-null pointer, so it asks for one byte.
    if (size == 0) size = 1;
    // The plain forms pass alignment 0, which takes this malloc path like any alignment malloc
    // already meets.
    if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
    // aligned_alloc wants a size that is a multiple of the alignment: 100 bytes at alignment 64
    // become (100 + 63) / 64 * 64 = 128.
    return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}

void* throwingAllocation(std::size_t size, std::size_t alignment) {
    // Only the throwing forms come through here; a null result becomes bad_alloc, while the
    // nothrow forms return it as it is.
    if (void* p = countedAllocation(size, alignment)) return p;
    throw std::bad_alloc();
}

}  // namespace

namespace vxbench {

void startCountingAllocations(CountOn on) {
    tCountsEveryThread = on == CountOn::everyThread;
    if (tCountsEveryThread) {
        gAllocations.store(0);
        gCounting.store(true);
    } else {
        tAllocations = 0;
        tCounting = true;
    }
}

uint64_t stopCountingAllocations() {
    if (tCountsEveryThread) {
        gCounting.store(false);
        return gAllocations.load();
    }
    tCounting = false;
    return tAllocations;
}

}  // namespace vxbench

void* operator new(std::size_t size) { return throwingAllocation(size, 0); }
void* operator new[](std::size_t size) { return throwingAllocation(size, 0); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return countedAllocation(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return countedAllocation(size, 0); }
void* operator new(std::size_t size, std::align_val_t a) { return throwingAllocation(size, std::size_t(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return throwingAllocation(size, std::size_t(a)); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return countedAllocation(size, std::size_t(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return countedAllocation(size, std::size_t(a));
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
