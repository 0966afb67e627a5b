// Gesture recognisers: tap, pan, pinch and the base class for custom ones.
//
// A recogniser is attached to a view and sees the touches that begin on that view or below it,
// before the view does. It moves through the platform's states (possible, then began, changed
// and ended for continuous gestures, or straight to ended — "recognised" — for discrete ones; or
// failed, or cancelled) and calls every target's action on began, changed, ended and cancelled.
//
// Between recognisers (the TouchDispatcher decides, see there):
//  - one that requires another to fail waits until that one fails, and fails if it recognises;
//  - one that begins makes the others on the same touches fail, unless a delegate allows both;
//  - cancelsTouchesInView (on by default) cancels its touches in the view once it begins;
//    delaysTouchesBegan holds the view's began phases while it is possible; delaysTouchesEnded
//    (on by default) holds the ended phases likewise.
// A custom recogniser overrides the touch phases (calling the base first) and sets its state.
//
// Main thread only; timers (the wait between taps) run on the main run loop and pf::clock().
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Foundation/Object.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/UI/Touch.h"
#include "Platform/UI/View.h"

namespace pf {

class GestureRecognizer;
class TouchDispatcher;

class GestureRecognizerDelegate {
public:
    virtual ~GestureRecognizerDelegate() = default;
    virtual bool gestureRecognizerShouldBegin(GestureRecognizer& recognizer) { return true; }
    virtual bool shouldRecognizeSimultaneouslyWithGestureRecognizer(GestureRecognizer& recognizer,
                                                                    GestureRecognizer& other) {
        return false;
    }
    virtual bool shouldReceiveTouch(GestureRecognizer& recognizer, Touch& touch) { return true; }
};

class GestureRecognizer : public Object {
public:
    enum class State { Possible, Began, Changed, Ended, Cancelled, Failed };
    static constexpr State Recognized = State::Ended;

    GestureRecognizer() = default;
    // A first target and action (either may be empty: none).
    GestureRecognizer(std::shared_ptr<Object> target, std::string action);
    ~GestureRecognizer() override;
    const char* className() const override { return "GestureRecognizer"; }

    State state() const { return state_; }
    View* view() const { return view_; }

    // Targets are kept weakly; an action missing on its target is logged when it should run.
    void addTarget(std::shared_ptr<Object> target, std::string action);
    void removeTarget(const Object* target, const std::string& action = "");

    std::shared_ptr<GestureRecognizerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::shared_ptr<GestureRecognizerDelegate> delegate) { delegate_ = delegate; }

    bool isEnabled() const { return enabled_; }
    // Turning a recogniser off mid-gesture cancels it (or fails it while possible).
    void setEnabled(bool enabled);
    bool cancelsTouchesInView() const { return cancelsTouchesInView_; }
    void setCancelsTouchesInView(bool on) { cancelsTouchesInView_ = on; }
    bool delaysTouchesBegan() const { return delaysTouchesBegan_; }
    void setDelaysTouchesBegan(bool on) { delaysTouchesBegan_ = on; }
    bool delaysTouchesEnded() const { return delaysTouchesEnded_; }
    void setDelaysTouchesEnded(bool on) { delaysTouchesEnded_ = on; }

    // This recogniser recognises only after `other` failed, and fails when `other` recognises.
    void requireGestureRecognizerToFail(const std::shared_ptr<GestureRecognizer>& other);
    const std::vector<std::weak_ptr<GestureRecognizer>>& failureRequirements() const { return requiredToFail_; }

    // Touches currently followed, in the order they came.
    size_t numberOfTouches() const { return touches_.size(); }
    const std::vector<std::shared_ptr<Touch>>& touches() const { return touches_; }
    Point locationOfTouch(size_t index, const View* view) const;
    // The centroid of the followed touches (subclasses answer their gesture's point); after the
    // last of them lifted or was cancelled, where they were then.
    virtual Point locationInView(const View* view) const;

    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }

    // Touch phases; overrides call the base first (it follows the touches).
    virtual void touchesBegan(const TouchSet& touches, const Event* event);
    virtual void touchesMoved(const TouchSet& touches, const Event* event);
    virtual void touchesEnded(const TouchSet& touches, const Event* event);
    virtual void touchesCancelled(const TouchSet& touches, const Event* event);
    // Back to possible after a gesture; overrides call the base.
    virtual void reset();

    // Whether this recogniser may stop `other` by beginning, and be stopped by it.
    virtual bool canPreventGestureRecognizer(const GestureRecognizer& other) const { return true; }
    virtual bool canBePreventedByGestureRecognizer(const GestureRecognizer& other) const { return true; }
    // True while a possible recogniser still expects touches after all of its own lifted (a
    // multi-tap between taps); it keeps the view's ended phases held meanwhile.
    virtual bool isAwaitingMoreTouches() const { return false; }

    // Stops following the touch (its later phases do not come here).
    void ignoreTouch(const std::shared_ptr<Touch>& touch);

    // Moves the state; the dispatcher applies the rules above and calls the actions. Meant for
    // subclasses (and recognisers used without a dispatcher, as in some tests).
    void setState(State state);

protected:
    // The time of the latest touch phase seen, for velocities.
    double lastEventTime_() const { return lastEventTime_v; }

private:
    friend class View;
    friend class TouchDispatcher;
    void didLeaveView_();
    void sendActions_();
    void applyState_(State state);  // no rules: sets and calls the actions

    State state_ = State::Possible;
    View* view_ = nullptr;
    TouchDispatcher* dispatcher_ = nullptr;
    std::vector<std::pair<std::weak_ptr<Object>, std::string>> targets_;
    std::weak_ptr<GestureRecognizerDelegate> delegate_;
    std::vector<std::weak_ptr<GestureRecognizer>> requiredToFail_;
    std::vector<std::shared_ptr<Touch>> touches_;
    std::string name_;
    bool enabled_ = true;
    bool cancelsTouchesInView_ = true;
    bool delaysTouchesBegan_ = false;
    bool delaysTouchesEnded_ = true;
    // Wants to recognise (this state) but waits for required recognisers to fail.
    State waitingFor_ = State::Possible;
    bool waiting_ = false;
    double lastEventTime_v = 0;
    Point liftLocation_;  // root coordinates
};

// Discrete: recognises when the required number of taps, each with the required number of
// touches, ends within the tap interval of each other and without moving far.
class TapGestureRecognizer : public GestureRecognizer {
public:
    using GestureRecognizer::GestureRecognizer;
    const char* className() const override { return "TapGestureRecognizer"; }

    static constexpr double kTapInterval = 0.35;      // seconds between one tap's end and the next
    static constexpr double kAllowableMovement = 10;  // points a touch may wander
    static constexpr double kTapDistance = 40;        // points between taps of one gesture

    size_t numberOfTapsRequired() const { return tapsRequired_; }
    void setNumberOfTapsRequired(size_t n) { tapsRequired_ = n < 1 ? 1 : n; }
    size_t numberOfTouchesRequired() const { return touchesRequired_; }
    void setNumberOfTouchesRequired(size_t n) { touchesRequired_ = n < 1 ? 1 : n; }

    // Where the last tap was (the centroid of its touches).
    Point locationInView(const View* view) const override;

    void touchesBegan(const TouchSet& touches, const Event* event) override;
    void touchesMoved(const TouchSet& touches, const Event* event) override;
    void touchesEnded(const TouchSet& touches, const Event* event) override;
    void touchesCancelled(const TouchSet& touches, const Event* event) override;
    void reset() override;
    bool isAwaitingMoreTouches() const override { return tapsSoFar_ > 0 && state() == State::Possible; }

private:
    void cancelTimer_();
    size_t tapsRequired_ = 1;
    size_t touchesRequired_ = 1;
    size_t tapsSoFar_ = 0;
    size_t touchesThisTap_ = 0;
    Point firstTapLocation_;
    Point lastTapLocation_;  // root coordinates
    std::vector<std::pair<const Touch*, Point>> starts_;
    std::shared_ptr<Timer> timer_;
};

// Continuous: begins once the touches' centroid moved more than kHysteresis points; follows the
// touches within [minimum, maximum]; ends when fewer than the minimum remain. More touches than
// the maximum before it began make it fail; once it began, further touches are ignored.
class PanGestureRecognizer : public GestureRecognizer {
public:
    using GestureRecognizer::GestureRecognizer;
    const char* className() const override { return "PanGestureRecognizer"; }

    static constexpr double kHysteresis = 10;

    size_t minimumNumberOfTouches() const { return minTouches_; }
    void setMinimumNumberOfTouches(size_t n) { minTouches_ = n < 1 ? 1 : n; }
    size_t maximumNumberOfTouches() const { return maxTouches_; }
    void setMaximumNumberOfTouches(size_t n) { maxTouches_ = n; }

    // Movement of the centroid since the start (or since setTranslation), in the view's
    // coordinate scale (its translation is ignored).
    Point translationInView(const View* view) const;
    void setTranslation(Point translation, const View* view);
    // Points per second over the last move.
    Point velocityInView(const View* view) const;

    void touchesBegan(const TouchSet& touches, const Event* event) override;
    void touchesMoved(const TouchSet& touches, const Event* event) override;
    void touchesEnded(const TouchSet& touches, const Event* event) override;
    void touchesCancelled(const TouchSet& touches, const Event* event) override;
    void reset() override;

private:
    Point centroid_() const;
    // Restarts the translation's origin when the set of touches changed.
    void rebase_();
    size_t minTouches_ = 1;
    size_t maxTouches_ = SIZE_MAX;
    Point startCentroid_;  // root coordinates
    Point offset_;         // translation carried over a change of touches or a setTranslation
    Point lastCentroid_;
    Point velocity_;
    double lastTime_ = 0;
};

// Continuous: two touches; begins once their distance changed by more than kHysteresis points
// (or, when it begins on moving, once their middle moved more than the pan's hysteresis); the scale
// is the distance over the distance at the second contact. It keeps going while one touch remains
// and ends when the last lifts.
class PinchGestureRecognizer : public GestureRecognizer {
public:
    using GestureRecognizer::GestureRecognizer;
    const char* className() const override { return "PinchGestureRecognizer"; }

    static constexpr double kHysteresis = 8;

    double scale() const { return scale_; }
    void setScale(double s) { scale_ = s; }
    // Whether two touches moving together, their distance kept, also begin it: for a view that
    // follows the pinch's location as well as its scale, so that two fingers (and the mouse's wheel
    // and middle button, which move two fingers side by side) pan it.
    bool beginsOnMove() const { return beginsOnMove_; }
    void setBeginsOnMove(bool begins) { beginsOnMove_ = begins; }
    // Scale per second over the last move.
    double velocity() const { return velocity_; }

    void touchesBegan(const TouchSet& touches, const Event* event) override;
    void touchesMoved(const TouchSet& touches, const Event* event) override;
    void touchesEnded(const TouchSet& touches, const Event* event) override;
    void touchesCancelled(const TouchSet& touches, const Event* event) override;
    void reset() override;

private:
    double distance_() const;
    bool beginsOnMove_ = false;
    double startDistance_ = 0;
    Point startMiddle_;  // root coordinates
    double baseScale_ = 1;
    double scale_ = 1;
    double velocity_ = 0;
    double lastTime_ = 0;
};

}  // namespace pf
