/*
 * Holds the shared cache's two capacities and its clearing count behind one mutex, so each call
 * may come from any thread; clearing only counts, and reset restores the header's defaults and
 * zeroes the count.
 */
#include "Platform/Net/URLCache.h"

namespace pf {

URLCache& URLCache::shared() {
    // Made on first use; C++ makes that first construction thread-safe.
    static URLCache cache;
    return cache;
}

uint64_t URLCache::memoryCapacity() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return memory_;
}

void URLCache::setMemoryCapacity(uint64_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    memory_ = bytes;
}

uint64_t URLCache::diskCapacity() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return disk_;
}

void URLCache::setDiskCapacity(uint64_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    disk_ = bytes;
}

void URLCache::removeAllCachedResponses() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++cleared_;
}

uint64_t URLCache::removeAllCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return cleared_;
}

void URLCache::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    memory_ = kDefaultMemoryCapacity;
    disk_ = kDefaultDiskCapacity;
    cleared_ = 0;
}

}  // namespace pf
