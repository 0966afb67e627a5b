// A callback at every screen refresh (60 per second), on a run loop's timer and pf::clock(), so
// that tests step it with a ManualClock. Like the platform's, a late loop skips frames rather than
// catching up: one tick per pump for all refreshes that passed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "Platform/Foundation/RunLoop.h"

namespace pf {

class DisplayLink : public std::enable_shared_from_this<DisplayLink> {
public:
    static constexpr double kFrameDuration = 1.0 / 60;

    static std::shared_ptr<DisplayLink> create(std::function<void(DisplayLink&)> tick);
    ~DisplayLink();

    // Starts ticking on the loop (the main one unless told); a second call does nothing.
    void addToRunLoop(RunLoop& loop);
    // Stops for good and lets go of the callback.
    void invalidate();
    bool isValid() const { return valid_; }
    bool isPaused() const { return paused_; }
    void setPaused(bool paused) { paused_ = paused; }
    // pf::clock() time of the latest frame (0 before the first): the time the link was added plus
    // a whole number of frame durations, even when the loop runs the tick late.
    double timestamp() const { return timestamp_; }
    double duration() const { return kFrameDuration; }
    uint64_t tickCount() const { return ticks_; }

private:
    explicit DisplayLink(std::function<void(DisplayLink&)> tick) : tick_(std::move(tick)) {}
    std::function<void(DisplayLink&)> tick_;
    std::shared_ptr<Timer> timer_;
    bool valid_ = true;
    bool paused_ = false;
    double timestamp_ = 0;
    uint64_t ticks_ = 0;
};

}  // namespace pf
