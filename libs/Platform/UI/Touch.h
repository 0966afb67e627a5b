// Touches and touch events as the dispatcher hands them to recognisers and views.
//
// A touch lives from its first contact to its lift or cancellation; its locations are kept in the
// coordinates of the tree's root and converted on request. Pen data (type stylus, force, altitude,
// azimuth) and the contact radius are what the input side reads; an event may carry coalesced
// samples for a touch (the finer-grained positions between two events).
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "Platform/Foundation/Geometry.h"
#include "Platform/Foundation/Object.h"
#include "Platform/UI/View.h"

namespace pf {

class GestureRecognizer;

class Touch : public Object {
public:
    enum class Phase { Began, Moved, Stationary, Ended, Cancelled };
    enum class Type { Direct = 0, Indirect = 1, Stylus = 2 };

    const char* className() const override { return "Touch"; }

    Phase phase() const { return phase_; }
    Type type() const { return type_; }
    // Seconds on pf::clock() (monotonic) of the last change.
    double timestamp() const { return timestamp_; }
    // 1 for a single tap, 2 for the second tap of a double tap at the same place, and so on.
    uint64_t tapCount() const { return tapCount_; }

    // The view hit at the first contact (nullptr when none or gone).
    View* view() const { return view_.lock().get(); }
    Window* window() const;

    // nullptr: the root's coordinates.
    Point locationInView(const View* view) const;
    Point previousLocationInView(const View* view) const;
    // The same as the location here; stylus input has no finer grid.
    Point preciseLocationInView(const View* view) const { return locationInView(view); }

    double force() const { return force_; }
    double maximumPossibleForce() const { return maximumPossibleForce_; }
    // Radians: pi/2 for a pen standing upright; fingers report pi/2.
    double altitudeAngle() const { return altitude_; }
    double azimuthAngle() const { return azimuth_; }
    // The direction the pen leans, as a unit vector in the view (rotation of views is ignored).
    Point azimuthUnitVectorInView(const View* view) const { return {std::cos(azimuth_), std::sin(azimuth_)}; }
    double majorRadius() const { return majorRadius_; }
    double majorRadiusTolerance() const { return majorRadius_ * 0.25; }
    // A stylus touching with its eraser end (a pen turns over between touches, never during one).
    bool isEraser() const { return eraser_; }

    // The recognisers this touch is still offered to.
    std::vector<GestureRecognizer*> gestureRecognizers() const;
    // The same questions without a copy of the list (the dispatcher asks them for every event).
    bool isOfferedTo_(const GestureRecognizer* recognizer) const;
    bool isOfferedToAny_() const;

    // Made by the dispatcher (and by tests that build touches by hand).
    struct Sample {
        Point location;  // root coordinates
        double timestamp = 0;
        double force = 0;
        double maximumPossibleForce = 0;
        double altitude = M_PI / 2;
        double azimuth = 0;
        double majorRadius = 20;
        bool eraser = false;
    };
    Touch(Type type, const Sample& first, std::shared_ptr<View> view, uint64_t tapCount);
    void update_(Phase phase, const Sample& sample);
    void setPhase_(Phase phase) { phase_ = phase; }
    Point rootLocation_() const { return location_; }
    Point rootStartLocation_() const { return start_; }

private:
    friend class TouchDispatcher;
    friend class GestureRecognizer;
    Phase phase_ = Phase::Began;
    Type type_ = Type::Direct;
    double timestamp_ = 0;
    uint64_t tapCount_ = 1;
    std::weak_ptr<View> view_;
    Point location_;
    Point previous_;
    Point start_;
    double force_ = 0;
    double maximumPossibleForce_ = 0;
    double altitude_ = M_PI / 2;
    double azimuth_ = 0;
    double majorRadius_ = 20;
    bool eraser_ = false;
    std::vector<std::weak_ptr<GestureRecognizer>> recognizers_;
};

class Event : public Object {
public:
    const char* className() const override { return "Event"; }

    double timestamp() const { return timestamp_; }
    void setTimestamp_(double t) { timestamp_ = t; }
    // Every touch down during this event, changed or not.
    const TouchSet& allTouches() const { return touches_; }
    void setAllTouches_(TouchSet touches) { touches_ = std::move(touches); }
    TouchSet touchesForView(const View* view) const;
    TouchSet touchesForWindow(const Window* window) const;
    TouchSet touchesForGestureRecognizer(const GestureRecognizer* recognizer) const;

    // The samples of this event for the touch, oldest first, ending with the touch itself as it
    // is now; just the touch when there were none. A view of the event's samples, or else of the
    // pointer passed in: both must outlive it (a temporary pointer is refused).
    std::span<const std::shared_ptr<Touch>> coalescedTouchesForTouch(const std::shared_ptr<Touch>& touch) const;
    std::span<const std::shared_ptr<Touch>> coalescedTouchesForTouch(std::shared_ptr<Touch>&&) const = delete;
    void setCoalescedTouches_(const Touch* touch, std::vector<std::shared_ptr<Touch>> samples);

    // The dispatcher's delivery of this event to its recognisers and views, run at most once
    // (Application::sendEvent runs it).
    void setDelivery_(std::function<void()> delivery) { delivery_ = std::move(delivery); }
    void deliver_() const {
        auto delivery = std::move(delivery_);
        delivery_ = nullptr;
        if (delivery) delivery();
    }

private:
    mutable std::function<void()> delivery_;
    double timestamp_ = 0;
    TouchSet touches_;
    std::map<const Touch*, std::vector<std::shared_ptr<Touch>>> coalesced_;
};

}  // namespace pf
