/*
 * Implements the base recogniser's bookkeeping and three concrete recognisers: taps, pans and
 * pinches. Each touch phase first runs the base, which records the event time and keeps the list
 * of followed touches. The subclass then decides on a new state through setState. When a
 * dispatcher is attached, setState hands the request to it; otherwise applyState_ stores the state
 * directly and calls the targets' actions. reset returns a recogniser to Possible between gestures
 * and clears its per-gesture counters.
 */
#include "Platform/UI/Gesture.h"

#include <algorithm>

#include "Platform/Foundation/Clock.h"
#include "Platform/UI/TouchDispatcher.h"

namespace pf {

namespace {

// Average of the touches' root locations; an empty list gives a default Point, so nothing is
// divided by zero. Example: (0,0) and (10,20) give (5,10).
Point centroidOf(const std::vector<std::shared_ptr<Touch>>& touches) {
    Point c;
    if (touches.empty()) return c;
    for (const auto& t : touches) c = c + t->rootLocation_();
    return {c.x / double(touches.size()), c.y / double(touches.size())};
}

// With no event, the current clock time stands in, so velocities still get a time base.
double eventTime(const Event* event) { return event ? event->timestamp() : clock().now(); }

// Only these two states mean a continuous gesture is under way; Possible, Ended, Cancelled and
// Failed do not.
bool isRecognizing(GestureRecognizer::State s) {
    return s == GestureRecognizer::State::Began || s == GestureRecognizer::State::Changed;
}

}  // namespace

// ---- GestureRecognizer ----

GestureRecognizer::GestureRecognizer(std::shared_ptr<Object> target, std::string action) {
    if (target) addTarget(std::move(target), std::move(action));
}

GestureRecognizer::~GestureRecognizer() = default;

void GestureRecognizer::addTarget(std::shared_ptr<Object> target, std::string action) {
    if (!target) return;
    // No check for duplicates is made, so adding the same target and action twice sends that
    // action twice.
    targets_.emplace_back(target, std::move(action));
}

// A null target matches every target and an empty action matches every action, so
// removeTarget(nullptr) removes all entries.
void GestureRecognizer::removeTarget(const Object* target, const std::string& action) {
    targets_.erase(std::remove_if(targets_.begin(), targets_.end(),
                                  [&](const auto& t) {
                                      auto locked = t.first.lock();
                                      bool sameTarget = !target || locked.get() == target;
                                      return sameTarget && (action.empty() || t.second == action);
                                  }),
                   targets_.end());
}

void GestureRecognizer::setEnabled(bool enabled) {
    if (enabled_ == enabled) return;
    enabled_ = enabled;
    // Only the change from enabled to disabled is reported, and only when a dispatcher is
    // attached.
    if (!enabled && dispatcher_) dispatcher_->recognizerLeft_(*this);
}

void GestureRecognizer::requireGestureRecognizerToFail(const std::shared_ptr<GestureRecognizer>& other) {
    // Self and null are ignored; the other recogniser is kept weakly, with no check for
    // duplicates.
    if (!other || other.get() == this) return;
    requiredToFail_.push_back(other);
}

Point GestureRecognizer::locationOfTouch(size_t index, const View* view) const {
    // An out-of-range index yields a default Point rather than failing.
    if (index >= touches_.size()) return {};
    return touches_[index]->locationInView(view);
}

Point GestureRecognizer::locationInView(const View* view) const {
    // Once the last touch lifted, the gesture ends where its touches were last seen.
    Point c = touches_.empty() ? liftLocation_ : centroidOf(touches_);
    // The centroid is in root coordinates; a null view returns it unconverted.
    return view ? view->convertPointFrom(c, nullptr) : c;
}

void GestureRecognizer::touchesBegan(const TouchSet& touches, const Event* event) {
    lastEventTime_v = eventTime(event);
    for (const auto& t : touches) {
        // Touches already followed are skipped, so the list keeps first-arrival order with no
        // repeats.
        if (std::find(touches_.begin(), touches_.end(), t) == touches_.end()) touches_.push_back(t);
    }
}

void GestureRecognizer::touchesMoved(const TouchSet&, const Event* event) { lastEventTime_v = eventTime(event); }

void GestureRecognizer::touchesEnded(const TouchSet& touches, const Event* event) {
    lastEventTime_v = eventTime(event);
    // This is taken before the removal, so it includes the touches now lifting. Example: a last
    // finger lifting at (30,40) leaves liftLocation_ at (30,40).
    if (!touches_.empty()) liftLocation_ = centroidOf(touches_);
    for (const auto& t : touches) touches_.erase(std::remove(touches_.begin(), touches_.end(), t), touches_.end());
}

void GestureRecognizer::touchesCancelled(const TouchSet& touches, const Event* event) {
    // The qualified call runs the base bookkeeping only, so a subclass's touchesEnded logic, such
    // as counting a tap, does not run on cancellation.
    GestureRecognizer::touchesEnded(touches, event);
}

void GestureRecognizer::reset() {
    // Targets, failure requirements and liftLocation_ are kept across gestures.
    state_ = State::Possible;
    touches_.clear();
    waiting_ = false;
}

void GestureRecognizer::ignoreTouch(const std::shared_ptr<Touch>& touch) {
    if (!touch) return;
    touches_.erase(std::remove(touches_.begin(), touches_.end(), touch), touches_.end());
    auto& list = touch->recognizers_;
    // Also drops expired entries from the touch's list while removing this recogniser.
    list.erase(std::remove_if(list.begin(), list.end(),
                              [this](const auto& w) {
                                  auto r = w.lock();
                                  return !r || r.get() == this;
                              }),
               list.end());
}

void GestureRecognizer::setState(State state) {
    if (dispatcher_) {
        dispatcher_->recognizerWantsState_(*this, state);
    } else {
        // Without a dispatcher no inter-recogniser rules apply; the state is taken as requested.
        applyState_(state);
    }
}

void GestureRecognizer::applyState_(State state) {
    state_ = state;
    // Possible and Failed only store the state; actions run for the four listed states.
    if (state == State::Began || state == State::Changed || state == State::Ended || state == State::Cancelled) {
        sendActions_();
    }
}

void GestureRecognizer::sendActions_() {
    // The strong reference keeps this recogniser alive even if an action releases its last owner.
    // The copy lets actions add or remove targets without invalidating the loop.
    auto keep = weak_from_this().lock();
    auto targets = targets_;
    for (const auto& [weak, action] : targets) {
        auto target = weak.lock();
        // A target that went away is forgotten silently, as a weak reference would be.
        if (target) sendAction(target.get(), action, this);
    }
}

void GestureRecognizer::didLeaveView_() {
    if (dispatcher_) dispatcher_->recognizerLeft_(*this);
}

// ---- TapGestureRecognizer ----

void TapGestureRecognizer::cancelTimer_() {
    // Cancels the pending tap-interval timer, if any, and drops it.
    if (timer_) timer_->cancel();
    timer_.reset();
}

Point TapGestureRecognizer::locationInView(const View* view) const {
    // lastTapLocation_ is set only when a tap completes; before the first tap it is a default
    // Point.
    return view ? view->convertPointFrom(lastTapLocation_, nullptr) : lastTapLocation_;
}

void TapGestureRecognizer::touchesBegan(const TouchSet& touches, const Event* event) {
    GestureRecognizer::touchesBegan(touches, event);
    // A new contact within the interval means the next tap arrived, so the fail timer must not
    // fire.
    cancelTimer_();
    if (numberOfTouches() > touchesRequired_) {
        setState(State::Failed);
        return;
    }
    for (const auto& t : touches) {
        starts_.emplace_back(t.get(), t->rootLocation_());
        // On a later tap, each new touch must land within kTapDistance (40 points) of the first
        // tap's centroid.
        if (tapsSoFar_ > 0 && distance(firstTapLocation_, t->rootLocation_()) > kTapDistance) {
            setState(State::Failed);
            return;
        }
    }
    // Records the peak number of touches held down at once. Example: two fingers landing one after
    // the other give 1, then 2.
    touchesThisTap_ = std::max(touchesThisTap_, numberOfTouches());
}

void TapGestureRecognizer::touchesMoved(const TouchSet& touches, const Event* event) {
    GestureRecognizer::touchesMoved(touches, event);
    for (const auto& t : touches) {
        for (const auto& [touch, start] : starts_) {
            // starts_ is matched by raw pointer; any touch wandering more than 10 points from its
            // start fails the tap.
            if (touch == t.get() && distance(start, t->rootLocation_()) > kAllowableMovement) {
                setState(State::Failed);
                return;
            }
        }
    }
}

void TapGestureRecognizer::touchesEnded(const TouchSet& touches, const Event* event) {
    GestureRecognizer::touchesEnded(touches, event);
    // A tap completes only when every followed touch has lifted.
    if (numberOfTouches() > 0) return;
    // Example: with two touches required, a tap where only one finger was ever down fails.
    if (touchesThisTap_ != touchesRequired_) {
        setState(State::Failed);
        return;
    }
    // The tap's location is the centroid of where its touches started, not where they lifted.
    // starts_ is non-empty here because at least one touch began.
    Point c;
    for (const auto& s : starts_) c = c + s.second;
    lastTapLocation_ = {c.x / double(starts_.size()), c.y / double(starts_.size())};
    if (tapsSoFar_ == 0) firstTapLocation_ = lastTapLocation_;
    ++tapsSoFar_;
    touchesThisTap_ = 0;
    starts_.clear();
    // Example: with two taps required, the first tap leaves tapsSoFar_ at 1 and starts the timer.
    // A second tap beginning within 0.35 s cancels the timer, and its end reaches 2, so the
    // recogniser ends.
    if (tapsSoFar_ >= tapsRequired_) {
        setState(State::Ended);
        return;
    }
    std::weak_ptr<Object> weak = weak_from_this();
    // The weak capture keeps a pending timer from holding the recogniser alive. The state check
    // avoids failing a recogniser that already moved on or was reset.
    timer_ = mainRunLoop().postAfter(kTapInterval, [weak] {
        auto self = std::static_pointer_cast<TapGestureRecognizer>(weak.lock());
        if (self && self->state() == State::Possible && self->tapsSoFar_ > 0) self->setState(State::Failed);
    });
}

void TapGestureRecognizer::touchesCancelled(const TouchSet& touches, const Event* event) {
    GestureRecognizer::touchesCancelled(touches, event);
    // Any cancellation fails a tap, whatever its progress.
    setState(State::Failed);
}

void TapGestureRecognizer::reset() {
    GestureRecognizer::reset();
    // Cancelling the timer here keeps a late firing from failing the next gesture.
    cancelTimer_();
    tapsSoFar_ = 0;
    touchesThisTap_ = 0;
    starts_.clear();
}

// ---- PanGestureRecognizer ----

Point PanGestureRecognizer::centroid_() const { return centroidOf(touches()); }

void PanGestureRecognizer::rebase_() {
    // Folds the translation so far into offset_ and restarts at the current centroid, so a jump
    // from adding or lifting a finger is not seen as movement. Example: one finger moves 30 points
    // right, then a second lands; the centroid jumps, but the translation stays (30,0).
    offset_ = offset_ + (lastCentroid_ - startCentroid_);
    startCentroid_ = centroid_();
    lastCentroid_ = startCentroid_;
}

Point PanGestureRecognizer::translationInView(const View* view) const {
    Point a = startCentroid_, b = lastCentroid_;
    if (view) {
        // Both ends are converted, so the view's own translation cancels out in the difference.
        a = view->convertPointFrom(a, nullptr);
        b = view->convertPointFrom(b, nullptr);
    }
    return offset_ + (b - a);
}

void PanGestureRecognizer::setTranslation(Point translation, const View*) {
    offset_ = translation;
    // Later movement is measured from the latest centroid on top of the given translation.
    startCentroid_ = lastCentroid_;
}

Point PanGestureRecognizer::velocityInView(const View*) const { return velocity_; }

void PanGestureRecognizer::touchesBegan(const TouchSet& touches, const Event* event) {
    // Computed before the base adds the new touches, since afterwards the count is no longer zero.
    bool first = numberOfTouches() == 0 && state() == State::Possible;
    GestureRecognizer::touchesBegan(touches, event);
    // More fingers than it takes before it began: not this pan (a pinch waiting for it may go on).
    if (state() == State::Possible && numberOfTouches() > maxTouches_) {
        setState(State::Failed);
        return;
    }
    while (numberOfTouches() > maxTouches_) ignoreTouch(this->touches().back());
    if (first) {
        offset_ = {};
        startCentroid_ = lastCentroid_ = centroid_();
    } else {
        rebase_();
    }
    // Resets the time base so the next velocity spans only the following move.
    lastTime_ = eventTime(event);
}

void PanGestureRecognizer::touchesMoved(const TouchSet& touches, const Event* event) {
    GestureRecognizer::touchesMoved(touches, event);
    if (numberOfTouches() == 0) return;
    Point c = centroid_();
    double now = eventTime(event);
    double dt = now - lastTime_;
    // When timestamps are equal the previous velocity is kept. Example: 12 points in 0.02 s gives
    // 600 points per second.
    if (dt > 0) velocity_ = {(c.x - lastCentroid_.x) / dt, (c.y - lastCentroid_.y) / dt};
    lastCentroid_ = c;
    lastTime_ = now;
    size_t n = numberOfTouches();
    if (state() == State::Possible) {
        Point t = translationInView(nullptr);
        // Begins only with an allowed touch count and a translation beyond 10 points.
        if (n >= minTouches_ && n <= maxTouches_ && std::hypot(t.x, t.y) > kHysteresis) setState(State::Began);
    } else if (isRecognizing(state())) {
        setState(State::Changed);
    }
}

void PanGestureRecognizer::touchesEnded(const TouchSet& touches, const Event* event) {
    GestureRecognizer::touchesEnded(touches, event);
    size_t n = numberOfTouches();
    if (isRecognizing(state())) {
        // Lifting below the minimum ends the pan; otherwise it continues from a rebased origin.
        if (n < minTouches_) {
            setState(State::Ended);
        } else {
            rebase_();
        }
    } else if (state() == State::Possible) {
        if (n == 0) {
            setState(State::Failed);
        } else {
            rebase_();
        }
    }
}

void PanGestureRecognizer::touchesCancelled(const TouchSet& touches, const Event* event) {
    GestureRecognizer::touchesCancelled(touches, event);
    // A pan under way is cancelled; one not yet begun simply fails.
    setState(isRecognizing(state()) ? State::Cancelled : State::Failed);
}

void PanGestureRecognizer::reset() {
    GestureRecognizer::reset();
    offset_ = {};
    velocity_ = {};
    startCentroid_ = lastCentroid_ = {};
}

// ---- PinchGestureRecognizer ----

double PinchGestureRecognizer::distance_() const {
    const auto& ts = touches();
    // Only the first two followed touches count; with fewer, the distance is 0.
    if (ts.size() < 2) return 0;
    return distance(ts[0]->rootLocation_(), ts[1]->rootLocation_());
}

void PinchGestureRecognizer::touchesBegan(const TouchSet& touches, const Event* event) {
    GestureRecognizer::touchesBegan(touches, event);
    while (numberOfTouches() > 2) ignoreTouch(this->touches().back());
    if (numberOfTouches() == 2) {
        startDistance_ = distance_();
        startMiddle_ = centroidOf(this->touches());
        // The scale continues from its current value. Example: at scale 2, fingers 100 points
        // apart that spread to 150 give 2 × 150 / 100 = 3.
        baseScale_ = scale_;
    }
    lastTime_ = eventTime(event);
}

void PinchGestureRecognizer::touchesMoved(const TouchSet& touches, const Event* event) {
    GestureRecognizer::touchesMoved(touches, event);
    double now = eventTime(event);
    // The startDistance_ guard avoids dividing by zero, for example when the two touches coincide
    // or after one lifted.
    if (numberOfTouches() >= 2 && startDistance_ > 0) {
        double d = distance_();
        double next = baseScale_ * d / startDistance_;
        double dt = now - lastTime_;
        if (dt > 0) velocity_ = (next - scale_) / dt;
        scale_ = next;
        lastTime_ = now;
        if (state() == State::Possible) {
            // Beginning on a move uses the pan's 10-point hysteresis, not the pinch's 8.
            const bool moved = beginsOnMove_ && distance(centroidOf(this->touches()), startMiddle_) >
                                                    PanGestureRecognizer::kHysteresis;
            if (std::abs(d - startDistance_) > kHysteresis || moved) setState(State::Began);
        } else if (isRecognizing(state())) {
            setState(State::Changed);
        }
    } else if (isRecognizing(state())) {
        // With one touch left, the gesture keeps reporting Changed while the scale stays put.
        lastTime_ = now;
        setState(State::Changed);
    }
}

void PinchGestureRecognizer::touchesEnded(const TouchSet& touches, const Event* event) {
    GestureRecognizer::touchesEnded(touches, event);
    // Zeroing stops scale updates until a new second touch sets a fresh start distance.
    if (numberOfTouches() < 2) startDistance_ = 0;
    if (numberOfTouches() > 0) return;
    if (isRecognizing(state())) {
        setState(State::Ended);
    } else if (state() == State::Possible) {
        setState(State::Failed);
    }
}

void PinchGestureRecognizer::touchesCancelled(const TouchSet& touches, const Event* event) {
    GestureRecognizer::touchesCancelled(touches, event);
    // A pinch under way is cancelled; one not yet begun fails.
    setState(isRecognizing(state()) ? State::Cancelled : State::Failed);
}

void PinchGestureRecognizer::reset() {
    GestureRecognizer::reset();
    startDistance_ = 0;
    // The base scale returns to 1 as well, so the next gesture starts from an unscaled value.
    baseScale_ = 1;
    scale_ = 1;
    velocity_ = 0;
}

}  // namespace pf
