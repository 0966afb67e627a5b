// Delivery of touches to recognisers and views, and a script of finger movements for tests.
//
// The dispatcher takes raw contacts (an identifier, a phase and a point in the root view's
// coordinates), makes the touches, hit-tests each new contact, offers it to the enabled
// recognisers of the hit view and its ancestors (nearest view first, each view's recognisers in
// the order added), then to the view through the responder chain, as the rules of Gesture.h say.
// One dispatch() is one touch event: the changed contacts plus every other contact still down.
// Each event goes through the process's application object (Application.h) when one is installed.
//
//     pf::TouchScript script(window, clock);   // clock: the test's ManualClock
//     script.doubleTap({100, 100});            // two taps 0.1 s apart
//     script.wait(0.5);                        // lets a waiting single tap fail or recognise
//     script.drag({10, 10}, {110, 10});        // one finger, 10 moves over 0.2 s
//     script.pinch({200, 200}, 100, 200);      // two fingers moving apart
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "Platform/Foundation/Clock.h"
#include "Platform/UI/Gesture.h"
#include "Platform/Foundation/SmallVector.h"
#include "Platform/UI/Touch.h"
#include "Platform/UI/View.h"

namespace pf {

class TouchDispatcher {
public:
    struct Contact {
        uint64_t id = 0;
        Touch::Phase phase = Touch::Phase::Began;
        Point location;  // root coordinates
        Touch::Type type = Touch::Type::Direct;
        double force = 0;
        double maximumPossibleForce = 0;
        double altitude = M_PI / 2;
        double azimuth = 0;
        double majorRadius = 20;
        bool eraser = false;  // a stylus's eraser end
        // Earlier positions of this event (oldest first), each a sample of its own.
        std::vector<Point> coalesced;
    };

    // The root is usually a Window; any view serves as the root of its tree.
    explicit TouchDispatcher(std::shared_ptr<View> root);
    ~TouchDispatcher();
    TouchDispatcher(const TouchDispatcher&) = delete;
    TouchDispatcher& operator=(const TouchDispatcher&) = delete;

    // One touch event, at `timestamp` on pf::clock() when the event carries its own time (a window
    // system's), else at pf::clock()'s now. Unknown identifiers in moves and ends are ignored; a
    // second begin of a live identifier is treated as a move.
    void dispatch(const std::vector<Contact>& contacts, std::optional<double> timestamp = std::nullopt);

    // Touch events dispatched so far by every dispatcher of the process (one for each dispatch()
    // with a root), for tools that drive the program from outside and need to know it has taken
    // their input.
    static uint64_t eventsDispatched() { return eventsDispatched_.load(std::memory_order_relaxed); }

    // Contacts down now.
    size_t liveTouchCount() const { return live_.size(); }
    std::shared_ptr<Touch> touchForContact(uint64_t id) const;
    const std::shared_ptr<View>& root() const { return root_; }

    // Called by recognisers when they move their state.
    void recognizerWantsState_(GestureRecognizer& recognizer, GestureRecognizer::State state);
    void recognizerLeft_(GestureRecognizer& recognizer);

private:
    static inline std::atomic<uint64_t> eventsDispatched_{0};

    // The touches of one event, or of one view's delivery, by phase.
    class Phases {
    public:
        TouchSet& operator[](Touch::Phase phase) { return sets_[static_cast<size_t>(phase)]; }
        const TouchSet& operator[](Touch::Phase phase) const { return sets_[static_cast<size_t>(phase)]; }
        bool empty() const {
            return std::all_of(sets_.begin(), sets_.end(), [](const TouchSet& s) { return s.empty(); });
        }

    private:
        std::array<TouchSet, 5> sets_;  // by the phase's value
    };
    using Recognizers = SmallVector<std::shared_ptr<GestureRecognizer>, 8>;

    struct Delivery {
        std::weak_ptr<View> view;
        bool began = false;     // the view saw its began phase
        bool finished = false;  // ended or cancelled for the view
        std::vector<Touch::Phase> held;
    };

    // Recognisers, then the views, as far as they may see the event now.
    void deliver_(const Phases& phases, const Event& event);
    void offer_(const std::shared_ptr<Touch>& touch);
    void deliverToRecognizers_(const Phases& phases, const Event& event);
    void deliverToViews_(const Event& event);
    void flushViews_();
    bool holdsBegan_(const Touch& touch) const;
    bool holdsEnded_(const Touch& touch) const;
    void cancelInView_(const std::shared_ptr<Touch>& touch);
    void transition_(GestureRecognizer& r, GestureRecognizer::State state);
    void fail_(GestureRecognizer& r);
    void releaseWaiters_();
    bool sharesTouch_(const GestureRecognizer& a, const GestureRecognizer& b) const;
    bool simultaneous_(GestureRecognizer& a, GestureRecognizer& b) const;
    void drop_(GestureRecognizer& r);
    void settle_();
    Recognizers engaged_() const;

    std::shared_ptr<View> root_;
    std::map<uint64_t, std::shared_ptr<Touch>> live_;
    // Touches that ended but whose view delivery or recognisers are not done yet.
    std::vector<std::shared_ptr<Touch>> finishing_;
    std::map<const Touch*, Delivery> deliveries_;
    std::vector<std::weak_ptr<GestureRecognizer>> known_;
    const Event* currentEvent_ = nullptr;
    std::shared_ptr<Event> lastEvent_;
    // Where and when the last touch lifted, for tap counts.
    Point lastLift_;
    double lastLiftTime_ = -1e9;
    uint64_t lastTapCount_ = 0;
    std::weak_ptr<View> lastLiftView_;
    bool settling_ = false;
};

// Scripted fingers for tests: each call is one or more touch events; time moves on the given
// manual clock (and the main run loop is pumped) between the steps.
class TouchScript {
public:
    TouchScript(std::shared_ptr<View> root, std::shared_ptr<ManualClock> clock);

    TouchDispatcher& dispatcher() { return dispatcher_; }

    // Single contacts; ids are made here.
    uint64_t down(Point p, Touch::Type type = Touch::Type::Direct);
    void move(uint64_t id, Point p);
    void up(uint64_t id);
    void cancel(uint64_t id);
    // Several contacts in one event.
    std::vector<uint64_t> downMany(const std::vector<Point>& points);
    void moveMany(const std::vector<uint64_t>& ids, const std::vector<Point>& points);
    void upMany(const std::vector<uint64_t>& ids);

    // Advances the clock and runs what became due on the main run loop.
    void wait(double seconds);

    // `touches` fingers side by side (10 points apart) down and up after 0.05 s.
    void tap(Point p, size_t touches = 1);
    void doubleTap(Point p);
    void drag(Point from, Point to, int steps = 10, double duration = 0.2);
    // Two fingers on a horizontal line through the centre, from one distance to another.
    void pinch(Point center, double startDistance, double endDistance, int steps = 10, double duration = 0.3);

private:
    TouchDispatcher dispatcher_;
    std::shared_ptr<ManualClock> clock_;
    uint64_t nextId_ = 1;
    std::map<uint64_t, Point> where_;
};

}  // namespace pf
