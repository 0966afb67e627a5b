/*
 * Calls a tick callback from a repeating run-loop timer of kFrameDuration, storing the timer's
 * tick time and a tick count first. Build it through create, since addToRunLoop uses
 * weak_from_this.
 */
#include "Platform/Foundation/DisplayLink.h"

namespace pf {

std::shared_ptr<DisplayLink> DisplayLink::create(std::function<void(DisplayLink&)> tick) {
    return std::shared_ptr<DisplayLink>(new DisplayLink(std::move(tick)));
}

DisplayLink::~DisplayLink() {
    if (timer_) timer_->cancel();
}

void DisplayLink::addToRunLoop(RunLoop& loop) {
    // An invalidated link or one already scheduled is ignored.
    if (!valid_ || timer_) return;
    std::weak_ptr<DisplayLink> weak = weak_from_this();
    // The weak capture keeps the timer from holding the link alive; the callback is copied before
    // the call so tick_ may be cleared during it.
    timer_ = loop.addTimer(kFrameDuration, true, [weak](Timer& timer) {
        auto self = weak.lock();
        if (!self || !self->valid_ || self->paused_ || !self->tick_) return;
        self->timestamp_ = timer.tickTime();
        ++self->ticks_;
        auto tick = self->tick_;
        tick(*self);
    });
}

void DisplayLink::invalidate() {
    valid_ = false;
    if (timer_) timer_->cancel();
    timer_.reset();
    tick_ = nullptr;
}

}  // namespace pf
