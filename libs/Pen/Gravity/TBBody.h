// Bodies of the gravity model: every touch on a pen's view is a body whose mass grows with the
// contact's size; bodies that attract each other strongly enough merge, the younger adopting the
// older. A palm ends up as one heavy body while a pen tip or a finger stays a light single one.
//
// Units: positions in points of the pen's view, masses in squared points (a contact of major radius
// r weighs r squared), forces in mass squared per squared point.
//
// Order: a body keeps its children sorted by generation, oldest first. Listings and searches walk
// them oldest first; the merge step visits them youngest first. With the youngest first the body
// that merges is always the adopter, so N bodies landing together take N - 1 merge steps (visiting
// the oldest first lifts adopted bodies back out again and again: up to 2^N - 1 steps).
//
// Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "CorvaKit/Utils/TBGeometry.h"

namespace pf {
class Event;
class Layer;
class Touch;
class View;
}  // namespace pf

// Force between two bodies and the unit direction from the first towards the second.
struct TBForce {
    double force = 0;
    double x = 0;
    double y = 0;
};

// Length of a motion and its angle in radians (-pi to pi).
struct TBMotionVector {
    double length = 0;
    double angle = 0;
};

class TBBody : public std::enable_shared_from_this<TBBody> {
public:
    using Ptr = std::shared_ptr<TBBody>;
    // Oldest first.
    using Children = std::vector<Ptr>;

    static constexpr double kDefaultMaxMass = 90000;
    static constexpr double kDefaultMergeForce = 4000;

    // No mass, at (0, 0), the next generation identifier.
    TBBody();
    virtual ~TBBody();
    TBBody(const TBBody&) = delete;
    TBBody& operator=(const TBBody&) = delete;

    // An identifier is required ("anIdentifier is nil" for an empty one; the body is made anyway).
    static Ptr bodyWithMass(double mass, TBPoint location, std::string identifier);

    virtual const char* className() const { return "TBBody"; }

    // Total mass: own mass plus every child's total, capped at maxMass.
    double mass() const;
    double ownMass() const { return _mass; }
    void setMass(double mass) { _mass = mass; }
    virtual TBPoint location() const { return _location; }
    void setLocation(TBPoint location) { _location = location; }
    const std::string& identifier() const { return _identifier; }
    void setIdentifier(std::string identifier) { _identifier = std::move(identifier); }
    const Children& children() const { return _children; }
    uint64_t generationID() const { return _generationID; }
    bool expired() const { return _expired; }
    void setExpired(bool expired) { _expired = expired; }
    Ptr parent() const { return _parent.lock(); }
    void setParent(const Ptr& parent) { _parent = parent; }
    double maxMass() const { return _maxMass; }
    void setMaxMass(double maxMass) { _maxMass = maxMass; }
    double mergeForce() const { return _mergeForce; }
    void setMergeForce(double mergeForce) { _mergeForce = mergeForce; }

    double distanceToBody(const TBBody& body) const;
    // Total masses over the squared distance; the largest single-precision float (and no
    // direction) for two bodies at the same point.
    TBForce forceToBody(const TBBody& body) const;

    // Adopts a body without a parent; it takes this body's merge force.
    void addChild(const Ptr& body);
    // Lets go of a child; the child's own children are lifted to this body (and leave the child).
    void removeChild(const Ptr& body);
    // Removes the body wherever it sits below this one.
    void removeBody(const Ptr& body);
    // This body or the first match below it, depth first, oldest first; nullptr when none.
    Ptr bodyWithIdentifier(std::string_view identifier);

    // Merges children until no two attract each other above the merge force. Always false.
    bool simulateGravity();
    // One merge step among the children; true when a merge happened.
    bool simulateSiblingAttraction_();
    // Merges done by this body's simulations so far.
    uint64_t mergeSteps() const { return _mergeSteps; }

    uint64_t depth() const;
    // "id" or "id(child child )".
    std::string fingerprint() const;
    virtual std::string description() const;

    // Debug drawing: a circle of the body's size with its children on its rim.
    virtual std::shared_ptr<pf::Layer> previewLayer() const;

private:
    double _mass = 0;
    TBPoint _location;
    std::string _identifier;
    Children _children;
    uint64_t _generationID = 0;
    bool _expired = false;
    std::weak_ptr<TBBody> _parent;
    double _maxMass = kDefaultMaxMass;
    double _mergeForce = kDefaultMergeForce;
    uint64_t _mergeSteps = 0;
};

// The body of one platform touch, with a ring of its latest locations and pressures.
class TBTouchBody : public TBBody {
public:
    static constexpr uint64_t kLocationsCapacity = 32;

    // Use bodyWithTouch (the first samples are recorded there).
    TBTouchBody(std::shared_ptr<pf::Touch> touch, const std::shared_ptr<pf::View>& view);

    static std::shared_ptr<TBTouchBody> bodyWithTouch(std::shared_ptr<pf::Touch> touch, const pf::Event* event,
                                                      const std::shared_ptr<pf::View>& view);

    const char* className() const override { return "TBTouchBody"; }

    // Grows the mass to the contact's size (never shrinks) and records the event's samples of the
    // touch (its coalesced ones, oldest first).
    void updateWithEvent(const pf::Event* event);

    // The newest recorded location; before any sample, where the touch is now.
    TBPoint location() const override;
    // i = 0 is the newest. An index at or past locationsCount logs "invalid location at index: %d"
    // and answers where the touch is now (pressure 0).
    TBPoint locationAtIndex(uint64_t index) const;
    double pressureAtIndex(uint64_t index) const;
    // Path length over the newest locationsCount - 1 samples (the oldest takes no part); 0 below 3.
    double recordedLocationsLength() const;
    // Length and angle of (from - to).
    static TBMotionVector motionVectorFromPoint_(TBPoint from, TBPoint to);
    TBMotionVector motionVectorToBody(const TBBody& body) const;
    // Newest minus fourth newest sample; zero with fewer than 4 samples.
    TBMotionVector motionVector() const;

    std::shared_ptr<pf::Layer> previewLayer() const override;

    const std::shared_ptr<pf::Touch>& touch() const { return _touch; }
    std::shared_ptr<pf::View> view() const { return _view.lock(); }
    double creationTimestamp() const { return _creationTimestamp; }
    // Signed: loops that walk down from it stop at 0 without wrapping.
    int64_t locationsCount() const { return _locationsCount; }
    uint64_t locationsStartIndex() const { return _locationsStartIndex; }
    uint64_t locationsCapacity() const { return kLocationsCapacity; }
    bool forceTouchAvailable() const { return _forceTouchAvailable; }

private:
    void recordTouch_(const pf::Touch& sample);
    uint64_t slotForIndex_(uint64_t index) const;
    TBPoint liveLocation_() const;

    std::array<TBPoint, kLocationsCapacity> _locations{};
    std::array<double, kLocationsCapacity> _pressures{};
    int64_t _locationsCount = 0;
    uint64_t _locationsStartIndex = 0;
    bool _forceTouchAvailable = false;
    std::shared_ptr<pf::Touch> _touch;
    std::weak_ptr<pf::View> _view;
    double _creationTimestamp = 0;
};
