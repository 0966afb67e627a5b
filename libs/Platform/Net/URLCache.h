// The process-wide cache of URL responses. Nothing is fetched or stored here: the cache records
// the capacities it is given and how often it was emptied, so the screens that clear it can be
// checked. Any thread.
//
//     auto& cache = pf::URLCache::shared();
//     cache.removeAllCachedResponses();
//     cache.setDiskCapacity(0);
//     cache.setMemoryCapacity(0);
#pragma once

#include <cstdint>
#include <mutex>

namespace pf {

class URLCache {
public:
    // The platform's defaults, in bytes.
    static constexpr uint64_t kDefaultMemoryCapacity = 512 * 1000;
    static constexpr uint64_t kDefaultDiskCapacity = 10 * 1000 * 1000;

    static URLCache& shared();

    uint64_t memoryCapacity() const;
    void setMemoryCapacity(uint64_t bytes);
    uint64_t diskCapacity() const;
    void setDiskCapacity(uint64_t bytes);
    void removeAllCachedResponses();
    // How many times removeAllCachedResponses ran since the last reset.
    uint64_t removeAllCount() const;

    // Back to the defaults, with no clearing counted (for tests).
    void reset();

private:
    URLCache() = default;
    mutable std::mutex mutex_;
    uint64_t memory_ = kDefaultMemoryCapacity;
    uint64_t disk_ = kDefaultDiskCapacity;
    uint64_t cleared_ = 0;
};

}  // namespace pf
