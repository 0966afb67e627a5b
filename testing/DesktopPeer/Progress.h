// A signal that something moved on a link, for tests that wait for traffic with a bound instead of
// sleeping: the relays notify it after each datagram or chunk they handled.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <algorithm>
#include <mutex>

namespace vxpeer {

class Progress {
public:
    void notify() {
        {
            std::lock_guard<std::mutex> guard(_mutex);
            ++_generation;
        }
        _changed.notify_all();
    }

    // True once the condition holds; false when it still does not after `seconds` of real time.
    // The condition is evaluated without the lock held.
    bool waitUntil(const std::function<bool()>& condition, double seconds) {
        auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
        for (;;) {
            std::unique_lock<std::mutex> lock(_mutex);
            uint64_t seen = _generation;
            lock.unlock();
            if (condition()) return true;
            lock.lock();
            if (std::chrono::steady_clock::now() >= deadline) return false;
            // Bounded slices: conditions may also change without a notification (other threads).
            _changed.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(20)),
                                [&] { return _generation != seen; });
        }
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    uint64_t _generation = 0;
};

}  // namespace vxpeer
