/*
 * Models touches as bodies in a tree: each body has a mass, a location and a unique, increasing
 * generation ID, and its mass counts its subtree up to a cap. simulateGravity walks a body's
 * direct children, finds for each the sibling pulling on it hardest, and when that force, rounded
 * to float, beats the merge force, moves the older of the pair under the younger. Touch bodies
 * take their mass from the touch radius and keep their newest coalesced samples in a ring buffer
 * for location, pressure, travel and motion. previewLayer draws the tree as nested circles.
 */
#include "Pen/Gravity/TBBody.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "CorvaKit/Utils/TBLog.h"
#include "Event/TBTouchEvent.h"
#include "Event/TBTouchPen.h"
#include "Platform/UI/Color.h"
#include "Platform/UI/Layer.h"
#include "Platform/UI/Path.h"
#include "Platform/UI/Touch.h"
#include "Platform/UI/View.h"

// Merges hinge on exact comparisons (a force of exactly the threshold does not merge, equal forces
// fall to the younger body), which value-changing float optimisations would break.
#if defined(__FAST_MATH__)
#error "the gravity model must be built without -ffast-math"
#endif

namespace {

// Starts at 1 and only increases, so a larger generation ID always marks a body made later;
// fetch_add keeps IDs unique even for bodies made concurrently.
std::atomic<uint64_t> gNextGenerationID{1};

// The merge threshold is compared in single precision. Forces beyond the float range count as the
// largest float rather than overflowing the conversion.
float toSingle(double value) {
    if (value >= static_cast<double>(FLT_MAX)) return FLT_MAX;
    if (value <= -static_cast<double>(FLT_MAX)) return -FLT_MAX;
    return static_cast<float>(value);
}

void insertByGeneration(TBBody::Children& children, const TBBody::Ptr& body) {
    // upper_bound keeps children in ascending generation order, oldest first, which the
    // youngest-first walk of the sibling simulation relies on.
    auto at = std::upper_bound(children.begin(), children.end(), body->generationID(),
                               [](uint64_t generation, const TBBody::Ptr& b) { return generation < b->generationID(); });
    children.insert(at, body);
}

const pf::Color& strokeColorForDepth(uint64_t depth) {
    static const pf::Color colors[] = {
        pf::Color::rgba(1, 0.5, 0), pf::Color::magentaColor(), pf::Color::greenColor(), pf::Color::redColor(),
        pf::Color::rgba(0, 1, 1),   pf::Color::yellowColor(),  pf::Color::blueColor(),
    };
    // Depth cycles through the seven colours, so depth 7 repeats the colour of depth 0.
    return colors[depth % 7];
}

const pf::Color& fillColorForGeneration(uint64_t generation) {
    static const pf::Color colors[] = {
        pf::Color::rgba(0, 1, 1),      pf::Color::greenColor(), pf::Color::blueColor(), pf::Color::magentaColor(),
        pf::Color::yellowColor(),      pf::Color::rgba(1, 0.5, 0), pf::Color::redColor(),
    };
    // Generation IDs cycle the same way: IDs 3 and 10 share a fill.
    return colors[generation % 7];
}

}  // namespace

// ---- TBBody ----

TBBody::TBBody() : _generationID(gNextGenerationID.fetch_add(1)) {}

TBBody::~TBBody() = default;

TBBody::Ptr TBBody::bodyWithMass(double mass, TBPoint location, std::string identifier) {
    TBAssert(!identifier.empty(), "anIdentifier is nil");
    auto body = std::make_shared<TBBody>();
    body->_mass = mass;
    body->_location = location;
    body->_identifier = std::move(identifier);
    return body;
}

double TBBody::mass() const {
    double total = _mass;
    for (const auto& child : _children) total += child->mass();
    // Each child's mass is already capped by its own maximum; own mass 10 with children of 20 and
    // 30 and a cap of 50 gives 50.
    return std::min(total, _maxMass);
}

double TBBody::distanceToBody(const TBBody& body) const { return TBPointDistance(location(), body.location()); }

TBForce TBBody::forceToBody(const TBBody& body) const {
    const TBPoint a = location();
    const TBPoint b = body.location();
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    const double d2 = dx * dx + dy * dy;
    // Coincident bodies get the largest float as force, which passes the merge test for any
    // threshold below it, and a zero direction.
    if (d2 == 0) return {static_cast<double>(FLT_MAX), 0, 0};
    TBForce f;
    // Product of the total masses over the squared distance: masses 16 and 25 at (0,0) and (3,-4)
    // give 400 / 25 = 16.
    f.force = mass() * body.mass() / d2;
    const double d = std::sqrt(d2);
    const double ux = dx / d;
    const double uy = dy / d;
    f.x = ux;
    // The direction is the unit vector toward the other body; y is rebuilt from x and given the
    // sign of uy, so (3,-4) gives (0.6, -0.8).
    f.y = std::sqrt(std::max(0.0, 1 - ux * ux));
    if (uy < 0) f.y = -f.y;
    return f;
}

void TBBody::addChild(const Ptr& body) {
    if (!TBAssert(body != nullptr, "body is nil")) return;
    if (!TBAssert(body->parent() == nullptr, "already in relationship")) return;
    if (!TBAssert(body.get() != this, "circular relationship")) return;
    // weak_from_this is empty unless this body is owned by a shared_ptr, so a parent made any
    // other way would leave its children without one.
    body->_parent = weak_from_this();
    // The child's own merge force is overwritten by its new parent's.
    body->_mergeForce = _mergeForce;
    insertByGeneration(_children, body);
}

void TBBody::removeChild(const Ptr& body) {
    if (!TBAssert(body != nullptr, "body is nil")) return;
    auto it = std::find(_children.begin(), _children.end(), body);
    if (!TBAssert(it != _children.end(), "body is not a child")) return;
    // The child's own children move up to this body and leave the child, so that every body keeps
    // exactly one parent and the child no longer counts their mass.
    Children lifted;
    lifted.swap(body->_children);
    for (const auto& grandchild : lifted) {
        // The grandchild's parent is cleared first, or the already-in-relationship assert in
        // addChild would refuse it.
        grandchild->_parent.reset();
        addChild(grandchild);
    }
    body->_parent.reset();
    // Searched again rather than reusing it: addChild above may have inserted into _children and
    // invalidated the iterator.
    _children.erase(std::find(_children.begin(), _children.end(), body));
}

void TBBody::removeBody(const Ptr& body) {
    if (!body) return;
    // Removes the body wherever it sits in this subtree, lifting its children into its former
    // parent.
    if (std::find(_children.begin(), _children.end(), body) != _children.end()) removeChild(body);
    const Children children = _children;  // removals below may lift bodies into this one
    for (const auto& child : children) child->removeBody(body);
}

TBBody::Ptr TBBody::bodyWithIdentifier(std::string_view identifier) {
    // Depth-first, each body before its children in generation order; the first match wins.
    if (_identifier == identifier) return shared_from_this();
    for (const auto& child : _children) {
        if (auto found = child->bodyWithIdentifier(identifier)) return found;
    }
    return nullptr;
}

bool TBBody::simulateGravity() {
    // Each pass merges at most one pair, and the loop repeats until a pass merges none; only
    // direct children are compared, and the result is always false.
    while (simulateSiblingAttraction_()) {
    }
    return false;
}

bool TBBody::simulateSiblingAttraction_() {
    // Youngest first: the visiting body is then the younger of any pair it merges with, so it
    // adopts and nothing is lifted back out.
    for (auto q = _children.rbegin(); q != _children.rend(); ++q) {
        const TBBody& visitor = **q;
        const Ptr* strongest = nullptr;
        double strongestForce = 0;
        for (auto r = _children.rbegin(); r != _children.rend(); ++r) {
            if (r == q) continue;
            const double force = visitor.forceToBody(**r).force;
            // Walking youngest first, a strictly greater force replaces: equal forces keep the
            // younger body.
            if (!strongest || force > strongestForce) {
                strongest = &*r;
                strongestForce = force;
            }
        }
        // Skips a visitor with no sibling, or whose strongest force, rounded to float, is not
        // strictly above the threshold (a NaN force fails too): a force of 16 merges at a
        // threshold of 15 but not at 16.
        if (!strongest || !(toSingle(strongestForce) > _mergeForce)) continue;
        const Ptr first = *q;
        const Ptr second = *strongest;
        // The larger generation ID is the younger body, which adopts the older.
        const bool firstIsYounger = first->generationID() > second->generationID();
        const Ptr adopter = firstIsYounger ? first : second;
        const Ptr adoptee = firstIsYounger ? second : first;
        // removeChild lifts the adoptee's own children into this body, so only the adoptee itself
        // moves under the adopter.
        removeChild(adoptee);
        adopter->addChild(adoptee);
        ++_mergeSteps;
        // Returns at once because the merge changed _children, and the reverse iterators would no
        // longer be valid.
        return true;
    }
    return false;
}

uint64_t TBBody::depth() const {
    auto parent = _parent.lock();
    // The root is depth 0; a parent that no longer exists also ends the count.
    return parent ? parent->depth() + 1 : 0;
}

std::string TBBody::fingerprint() const {
    std::string text = _identifier;
    if (_children.empty()) return text;
    text += "(";
    // Body a with children b and c, and c with child d, gives "a(b c(d ) )"; each child is
    // followed by a space.
    for (const auto& child : _children) text += child->fingerprint() + " ";
    return text + ")";
}

std::string TBBody::description() const {
    // snprintf cuts a head longer than the buffer short.
    char head[160];
    std::snprintf(head, sizeof head, "<%s:0x%" PRIxPTR " mass:%.0f children#%d ", className(),
                  reinterpret_cast<uintptr_t>(this), mass(), static_cast<int>(_children.size()));
    return head + TBStringFromPoint(_location) + ">";
}

std::shared_ptr<pf::Layer> TBBody::previewLayer() const {
    auto layer = std::make_shared<pf::Layer>();
    std::shared_ptr<pf::ShapeLayer> circle;
    // Only a body with positive own mass draws a circle; one with none only holds its children's
    // layers.
    if (_mass > 0) {
        // The diameter is the square root of the total mass: 400 gives a 20-point circle.
        const double diameter = std::sqrt(mass());
        circle = std::make_shared<pf::ShapeLayer>();
        circle->setFrame({{0, 0}, {diameter, diameter}});
        circle->setPath(pf::Path::ellipse({{0, 0}, {diameter, diameter}}));
        circle->setPosition({0, 0});
        circle->setLineWidth(5);
        circle->setStrokeColor(strokeColorForDepth(depth()));
        auto parent = _parent.lock();
        // The fill uses the parent's generation only from depth 2 on, so children of the root keep
        // their own.
        auto grandparent = parent ? parent->_parent.lock() : nullptr;
        // A merged body shows the colour of the body that adopted it.
        circle->setFillColor(grandparent ? fillColorForGeneration(parent->generationID())
                                         : fillColorForGeneration(_generationID));
        circle->setAssociatedValue("radious", diameter);
        layer->addSublayer(circle);
        layer->setPosition(location());
    }
    for (const auto& child : _children) {
        auto childLayer = child->previewLayer();
        if (circle) {
            const TBForce direction = forceToBody(*child);
            const double half = circle->bounds().size.width / 2;
            // With a circle, each child's layer sits on the circle's edge in the child's
            // direction, so direction (0.6, -0.8) on a 20-point circle gives (6, -8); without one
            // it sits at the child's own location.
            childLayer->setPosition({direction.x * half, direction.y * half});
        } else {
            childLayer->setPosition(child->location());
        }
        layer->addSublayer(childLayer);
    }
    return layer;
}

// ---- TBTouchBody ----

TBTouchBody::TBTouchBody(std::shared_ptr<pf::Touch> touch, const std::shared_ptr<pf::View>& view)
    : _touch(std::move(touch)), _view(view) {
    // The identifier comes from the touch's key string, so bodyWithIdentifier finds a touch's
    // body; creation time and force capability are read once here.
    setIdentifier(TBTouchPen::keyString(_touch));
    if (_touch) _creationTimestamp = TBTouchEvent::timestampFromSystemUptime(_touch->timestamp());
    _forceTouchAvailable = view && view->forceTouchCapability() == pf::View::ForceTouchCapability::Available;
}

std::shared_ptr<TBTouchBody> TBTouchBody::bodyWithTouch(std::shared_ptr<pf::Touch> touch, const pf::Event* event,
                                                        const std::shared_ptr<pf::View>& view) {
    auto body = std::make_shared<TBTouchBody>(std::move(touch), view);
    // Sets the mass from the radius and records the touch's first samples.
    body->updateWithEvent(event);
    return body;
}

void TBTouchBody::updateWithEvent(const pf::Event* event) {
    if (!_touch) return;
    double radius = _touch->majorRadius();
    // A zero radius is logged and taken as 1, giving mass 1.
    if (radius == 0) {
        TBLogError(TB_FUNC, "touch radius is zero");
        radius = 1;
    }
    // Mass never shrinks: a radius of 5 sets 25, and a later radius of 3 keeps 25.
    setMass(std::max(ownMass(), radius * radius));
    // A missing event stops after the mass update, recording no samples.
    if (!TBAssert(event != nullptr, "event is nil")) return;
    for (const auto& sample : event->coalescedTouchesForTouch(_touch)) {
        if (sample) recordTouch_(*sample);
    }
}

void TBTouchBody::recordTouch_(const pf::Touch& sample) {
    if (_touch->majorRadius() == 0) {
        TBLogError(TB_FUNC, "_touch.majorRadius is 0");
        return;
    }
    // Writes the next ring slot, overwriting the oldest sample once kLocationsCapacity samples are
    // held; the count stops at the capacity.
    const uint64_t slot = _locationsStartIndex % kLocationsCapacity;
    auto view = _view.lock();
    _locations[slot] = sample.locationInView(view.get());
    // Force over maximum force when force touch is available and the maximum is positive,
    // otherwise 1.0.
    _pressures[slot] = _forceTouchAvailable && sample.maximumPossibleForce() > 0
                           ? sample.force() / sample.maximumPossibleForce()
                           : 1.0;
    ++_locationsStartIndex;
    _locationsCount = std::min<int64_t>(_locationsCount + 1, static_cast<int64_t>(kLocationsCapacity));
}

uint64_t TBTouchBody::slotForIndex_(uint64_t index) const {
    // Index 0 is the newest sample: after 5 recordings with a capacity of at least 5, index 0 is
    // slot 4 and index 4 is slot 0.
    return (_locationsStartIndex - 1 - index) % kLocationsCapacity;
}

TBPoint TBTouchBody::liveLocation_() const {
    if (!_touch) return {};
    auto view = _view.lock();
    return _touch->locationInView(view.get());
}

// Falls back to the live touch location before any sample is recorded, so slotForIndex_ is not
// used on an empty buffer.
TBPoint TBTouchBody::location() const { return _locationsCount > 0 ? _locations[slotForIndex_(0)] : liveLocation_(); }

TBPoint TBTouchBody::locationAtIndex(uint64_t index) const {
    if (index >= static_cast<uint64_t>(_locationsCount)) {
        TBLogError(TB_FUNC, "invalid location at index: %d", static_cast<int>(index));
        // An out-of-range index is logged and answered with the live location, where
        // pressureAtIndex answers 0.
        return liveLocation_();
    }
    return _locations[slotForIndex_(index)];
}

double TBTouchBody::pressureAtIndex(uint64_t index) const {
    if (index >= static_cast<uint64_t>(_locationsCount)) {
        TBLogError(TB_FUNC, "invalid location at index: %d", static_cast<int>(index));
        return 0;
    }
    return _pressures[slotForIndex_(index)];
}

double TBTouchBody::recordedLocationsLength() const {
    if (_locationsCount < 3) return 0;
    double length = 0;
    // Sums the segments from index 0 to index count-2, leaving out the oldest sample: 4 samples
    // give the two segments 0-1 and 1-2.
    for (int64_t i = 0; i <= _locationsCount - 3; ++i) {
        length += TBPointDistance(locationAtIndex(static_cast<uint64_t>(i)), locationAtIndex(static_cast<uint64_t>(i + 1)));
    }
    return length;
}

TBMotionVector TBTouchBody::motionVectorFromPoint_(TBPoint from, TBPoint to) {
    // The vector runs from to toward from.
    const double vx = from.x - to.x;
    const double vy = from.y - to.y;
    const double length = std::hypot(vx, vy);
    // No motion has no direction.
    if (length == 0) return {0, 0};
    // Clamped in float so that rounding cannot put the cosine outside the domain of acos; the
    // angle takes the sign of vy, so from (0,0) to (0,2) gives length 2 and angle -π/2.
    const float cosine = std::clamp(static_cast<float>(vx / length), -1.0f, 1.0f);
    double angle = std::acos(cosine);
    if (vy / length < 0) angle = -angle;
    return {length, angle};
}

TBMotionVector TBTouchBody::motionVectorToBody(const TBBody& body) const {
    // Points from the other body toward this one.
    return motionVectorFromPoint_(location(), body.location());
}

TBMotionVector TBTouchBody::motionVector() const {
    if (_locationsCount < 4) return {0, 0};
    // Needs four samples: the newest against the one three back.
    return motionVectorFromPoint_(locationAtIndex(0), locationAtIndex(3));
}

std::shared_ptr<pf::Layer> TBTouchBody::previewLayer() const {
    auto layer = TBBody::previewLayer();
    const TBMotionVector motion = motionVector();
    // Only motion longer than 1 draws a bar, its half-length 10 per unit plus 50: length 2 gives
    // 70, a 140 by 2 bar turned to the motion's angle.
    if (motion.length > 1) {
        const double x = motion.length * 10 + 50;
        auto bar = std::make_shared<pf::Layer>();
        bar->setFrame({{-x, -1}, {2 * x, 2}});
        bar->setBackgroundColor(pf::Color::magentaColor());
        bar->setAffineTransform(pf::AffineTransform::translation(x * std::cos(motion.angle), x * std::sin(motion.angle))
                                    .rotated(motion.angle));
        layer->addSublayer(bar);
    }
    return layer;
}
