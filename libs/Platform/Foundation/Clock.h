// pf::Clock: the one injectable source of time.
//
// Everything that waits or measures (run-loop timers, postAfter, timed semaphore waits, timeouts,
// time stamps) reads pf::clock(), never std::chrono directly, so a test can swap in a ManualClock
// and drive time by hand:
//
//     auto clock = std::make_shared<pf::ManualClock>();
//     pf::ClockOverride use(clock);          // restores the previous clock at scope end
//     pf::mainRunLoop().postAfter(2.0, [&] { fired = true; });
//     clock->advance(2.0);
//     pf::mainRunLoop().runUntilIdle();      // fired == true; nothing slept
//
// now() is monotonic seconds from an arbitrary origin. absoluteTime() is wall-clock seconds since
// 2001-01-01 00:00:00 UTC (the epoch of pf::Value dates); the manual clock moves both together.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace pf {

// Seconds between 1970-01-01 and 2001-01-01.
inline constexpr double kAbsoluteTimeSince1970 = 978307200.0;

class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic seconds.
    virtual double now() const = 0;
    // Wall-clock seconds since 2001-01-01 UTC.
    virtual double absoluteTime() const = 0;
    // For blocking waiters: the real time at which monotonic time `t` arrives, or nullopt when
    // time only moves by hand (the waiter then waits to be woken by pf::clockDidAdvance()).
    virtual std::optional<std::chrono::steady_clock::time_point> realTimeFor(double t) const = 0;
};

// The real clocks: steady_clock and system_clock.
class SystemClock final : public Clock {
public:
    double now() const override;
    double absoluteTime() const override;
    std::optional<std::chrono::steady_clock::time_point> realTimeFor(double t) const override;
};

// Time that moves only when a test says so. Thread-safe: other threads may read it while the test
// advances it; every advance wakes run loops and semaphores that wait on the clock.
class ManualClock final : public Clock {
public:
    explicit ManualClock(double start = 1000.0, double absoluteStart = 700000000.0);
    double now() const override;
    double absoluteTime() const override;
    std::optional<std::chrono::steady_clock::time_point> realTimeFor(double) const override {
        return std::nullopt;
    }
    void advance(double seconds);
    void setAbsoluteTime(double secondsSince2001);

private:
    mutable std::mutex mutex_;
    double now_;
    double absolute_;
};

// The process-wide clock. clock() answers a stand-in that lives for the whole process and asks
// the installed clock (a SystemClock unless replaced) on every call, so a reference to it stays good
// across setClock. currentClock() answers the installed clock itself, which its holder keeps alive.
Clock& clock();
std::shared_ptr<Clock> currentClock();
// Replaces the process-wide clock; nullptr restores the system clock. Returns the previous one. A
// replaced clock is freed once nothing holds it any more: a reading under way on another thread
// holds it until it is done.
std::shared_ptr<Clock> setClock(std::shared_ptr<Clock> clock);

// Installs a clock for a scope (a test) and puts the previous one back.
class ClockOverride {
public:
    explicit ClockOverride(std::shared_ptr<Clock> clock) : previous_(setClock(std::move(clock))) {}
    ~ClockOverride() { setClock(previous_); }
    ClockOverride(const ClockOverride&) = delete;
    ClockOverride& operator=(const ClockOverride&) = delete;

private:
    std::shared_ptr<Clock> previous_;
};

// pf::clock().now() and pf::clock().absoluteTime().
inline double monotonicNow() { return clock().now(); }
double absoluteTimeNow();

// Whether monotonic time `now` has reached `due`. Readings within a nanosecond, or a few units of
// rounding for large readings, count as the same instant: a clock that arrives by a sum of steps
// may round just short of the same instant reached as start + n * interval, and how far short
// depends on the clock's origin.
inline bool timeReached(double due, double now) {
    const double slack = std::max(1e-9, (due < 0 ? -due : due) * 0x1p-50);
    return due <= now + slack;
}

// Wakes every waiter on the clock (run loops, semaphores) so it can look at the time again.
// ManualClock::advance calls it; a custom Clock that moves by hand should too.
void clockDidAdvance();

// Registration of waiters for clockDidAdvance(); used by run loops and semaphores. The callback
// must not block for long and must not call back into the registry.
uint64_t addClockWaiter(std::function<void()> wake);
void removeClockWaiter(uint64_t token);

}  // namespace pf
