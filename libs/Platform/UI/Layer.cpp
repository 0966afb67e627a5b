/*
 * Implements the layer tree: animatable setters that report each change, coordinate conversion
 * through the tree, sublayer insertion and removal, deferred layout on the main run loop, and
 * keyed animation records. Each animatable setter goes through didChange_, which hands the old and
 * new values to Animation and then calls the process-wide change handler. Point conversion climbs
 * from the source layer to the common ancestor with pointToSuperlayer, then descends to the target
 * with pointFromSuperlayer. Presented values are computed on request by laying each matching
 * animation's interpolation over the model value at a given time.
 */
#include "Platform/UI/Layer.h"

#include <algorithm>
#include <cmath>

#include "Platform/UI/Animation.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/UI/View.h"

namespace pf {

// Sublayers may outlive their parent through other owners, so their back pointers are cleared
// rather than left dangling.
Layer::~Layer() {
    for (auto& sub : sublayers_) sub->superlayer_ = nullptr;
}

void Layer::setBounds(const Rect& bounds) {
    if (bounds == bounds_) return;
    // Only a change of size asks for layout; moving the origin only shifts what the sublayers
    // show.
    bool resized = bounds.size != bounds_.size;
    // Kept before the assignment so the animation hears the old value.
    const Rect from = bounds_;
    bounds_ = bounds;
    didChange_("bounds", from, bounds_);
    if (resized) setNeedsLayout();
}

// Setters of animatable properties tell a running view animation what changed.
#define PF_LAYER_SETTER(Type, Setter, field, key) \
    void Setter(Type value) {                     \
        if (field == value) return;               \
        auto from = field;                        \
        field = value;                            \
        didChange_(key, from, field);             \
    }
// Each setter returns early on an equal value, so a no-op set records nothing and notifies no one.
PF_LAYER_SETTER(Point, Layer::setPosition, position_, "position")
PF_LAYER_SETTER(Point, Layer::setAnchorPoint, anchorPoint_, "anchorPoint")
PF_LAYER_SETTER(const AffineTransform&, Layer::setAffineTransform, transform_, "transform")
PF_LAYER_SETTER(double, Layer::setZPosition, zPosition_, "zPosition")
PF_LAYER_SETTER(double, Layer::setOpacity, opacity_, "opacity")
PF_LAYER_SETTER(const Color&, Layer::setBackgroundColor, backgroundColor_, "backgroundColor")
PF_LAYER_SETTER(double, Layer::setCornerRadius, cornerRadius_, "cornerRadius")
PF_LAYER_SETTER(double, Layer::setBorderWidth, borderWidth_, "borderWidth")
PF_LAYER_SETTER(const Color&, Layer::setBorderColor, borderColor_, "borderColor")
PF_LAYER_SETTER(const Color&, Layer::setShadowColor, shadowColor_, "shadowColor")
PF_LAYER_SETTER(double, Layer::setShadowOpacity, shadowOpacity_, "shadowOpacity")
PF_LAYER_SETTER(double, Layer::setShadowRadius, shadowRadius_, "shadowRadius")
PF_LAYER_SETTER(Size, Layer::setShadowOffset, shadowOffset_, "shadowOffset")

void ShapeLayer::setPath(Path path) {
    if (path == path_) return;
    // The old path is moved out, not copied; the equality test above has already ruled out a
    // no-op.
    Path from = std::move(path_);
    path_ = std::move(path);
    didChange_("path", std::move(from), path_);
}
PF_LAYER_SETTER(const Color&, ShapeLayer::setFillColor, fillColor_, "fillColor")
PF_LAYER_SETTER(const Color&, ShapeLayer::setStrokeColor, strokeColor_, "strokeColor")
PF_LAYER_SETTER(double, ShapeLayer::setLineWidth, lineWidth_, "lineWidth")
#undef PF_LAYER_SETTER

void Layer::didChange_(const char* keyPath, AnimationValue from, AnimationValue to) {
    // Animation hears of the change first, then the change handler.
    Animation::layerDidChange_(*this, keyPath, std::move(from), std::move(to));
    changed_(*this);
}

namespace {
// One handler and context for the whole process; setChangeHandler replaces both together.
Layer::ChangeHandler gChangeHandler = nullptr;
void* gChangeContext = nullptr;
}  // namespace

void Layer::setChangeHandler(ChangeHandler handler, void* context) {
    gChangeHandler = handler;
    gChangeContext = context;
}

void Layer::changed_(Layer& layer) {
    if (gChangeHandler) gChangeHandler(layer, gChangeContext);
}

Rect Layer::frame() const {
    // The bounds placed so the anchor sits at the origin, then transformed and moved to the
    // position. Example: size 100x50, anchor (0.5, 0.5), identity transform, position (200, 100):
    // local (-50, -25, 100, 50), frame (150, 75, 100, 50).
    Rect local{{-anchorPoint_.x * bounds_.size.width, -anchorPoint_.y * bounds_.size.height}, bounds_.size};
    Rect r = transform_.apply(local);
    return r.offsetBy(position_.x, position_.y);
}

void Layer::setFrame(const Rect& frame) {
    // Standardizing turns a negative width or height into a positive one with the origin at the
    // minimum corner.
    Rect f = frame.standardized();
    setBounds({bounds_.origin, f.size});
    // The bounds origin is kept; the position is where the anchor falls in the new frame. Example:
    // frame (10, 20, 100, 50) with anchor (0.5, 0.5) gives position (60, 45).
    setPosition({f.origin.x + anchorPoint_.x * f.size.width, f.origin.y + anchorPoint_.y * f.size.height});
}

Point Layer::pointToSuperlayer(Point p) const {
    // The anchor in bounds coordinates. Example: bounds (0, 0, 100, 50) with anchor (0.5, 0.5)
    // gives (50, 25), which maps exactly to the position.
    Point anchor{bounds_.origin.x + anchorPoint_.x * bounds_.size.width,
                 bounds_.origin.y + anchorPoint_.y * bounds_.size.height};
    return transform_.apply(p - anchor) + position_;
}

namespace {
// A superlayer's point in the coordinates of a layer with these bounds, anchor, position and
// transform.
Point fromSuperlayer(Point p, const Rect& bounds, Point anchorPoint, Point position, const AffineTransform& transform) {
    Point anchor{bounds.origin.x + anchorPoint.x * bounds.size.width, bounds.origin.y + anchorPoint.y * bounds.size.height};
    // Undoes pointToSuperlayer step by step in reverse order.
    return transform.inverted().apply(p - position) + anchor;
}
}  // namespace

Point Layer::pointFromSuperlayer(Point p) const {
    return fromSuperlayer(p, bounds_, anchorPoint_, position_, transform_);
}

Point Layer::pointFromSuperlayerAsShownAt(Point p, double time) const {
    // Uses the presented bounds, position and transform, but the model anchor point, which is not
    // looked up among the animations.
    return fromSuperlayer(p, presentedBounds(time), anchorPoint_, presentedPosition(time), presentedTransform(time));
}

namespace {

// Own coordinates of `l` to those of `stop` (an ancestor), or to the space above the root for null.
Point upTo(const Layer* l, Point p, const Layer* stop) {
    // Stops at `stop` or, past the root, in the space above it.
    for (; l && l != stop; l = l->superlayer()) p = l->pointToSuperlayer(p);
    return p;
}

// The inverse: from `stop`'s coordinates (or the space above the root) down to `target`'s.
Point downTo(const Layer* target, Point p, const Layer* stop) {
    std::vector<const Layer*> chain;
    // `stop` itself is excluded: its coordinates are where the descent starts.
    for (const Layer* l = target; l && l != stop; l = l->superlayer()) chain.push_back(l);
    // Applied from the topmost layer of the chain down to `target`.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) p = (*it)->pointFromSuperlayer(p);
    return p;
}

// Returns the lowest ancestor of `a` (or `a` itself) that `b` lies under. Null `b`, or layers of
// different trees, give nullptr, so both sides convert through the space above their roots. With
// `to` null, downTo does nothing and the result is in root space.
const Layer* commonAncestor(const Layer* a, const Layer* b) {
    if (!b) return nullptr;
    for (const Layer* l = a; l; l = l->superlayer()) {
        if (b->isDescendantOf(l)) return l;
    }
    return nullptr;
}

Rect boundingBox(const Point (&c)[4]) {
    // All four corners are needed: a rotation can carry any of them to an extreme.
    double x0 = c[0].x, x1 = x0, y0 = c[0].y, y1 = y0;
    for (const Point& q : c) {
        x0 = std::min(x0, q.x);
        x1 = std::max(x1, q.x);
        y0 = std::min(y0, q.y);
        y1 = std::max(y1, q.y);
    }
    return {{x0, y0}, {x1 - x0, y1 - y0}};
}

}  // namespace

Point Layer::convertPointTo(Point p, const Layer* to) const {
    const Layer* common = commonAncestor(this, to);
    return downTo(to, upTo(this, p, common), common);
}

Point Layer::convertPointFrom(Point p, const Layer* from) const {
    const Layer* common = commonAncestor(from, this);
    return downTo(this, upTo(from, p, common), common);
}

Rect Layer::convertRectTo(const Rect& r, const Layer* to) const {
    // Standardized first so origin and max corners really are the rectangle's corners.
    Rect s = r.standardized();
    Point c[4] = {convertPointTo(s.origin, to), convertPointTo({s.maxX(), s.minY()}, to),
                  convertPointTo({s.minX(), s.maxY()}, to), convertPointTo({s.maxX(), s.maxY()}, to)};
    return boundingBox(c);
}

Rect Layer::convertRectFrom(const Rect& r, const Layer* from) const {
    Rect s = r.standardized();
    Point c[4] = {convertPointFrom(s.origin, from), convertPointFrom({s.maxX(), s.minY()}, from),
                  convertPointFrom({s.minX(), s.maxY()}, from), convertPointFrom({s.maxX(), s.maxY()}, from)};
    return boundingBox(c);
}

bool Layer::isDescendantOf(const Layer* ancestor) const {
    // Starts at this layer, so a layer counts as its own descendant.
    for (const Layer* l = this; l; l = l->superlayer_) {
        if (l == ancestor) return true;
    }
    return false;
}

void Layer::addSublayer(const std::shared_ptr<Layer>& layer) { insertSublayer(layer, sublayers_.size()); }

void Layer::insertSublayer(const std::shared_ptr<Layer>& layer, size_t index) {
    // A null layer, this layer or any of its ancestors would break the tree; such calls do
    // nothing.
    if (!layer || layer.get() == this || isDescendantOf(layer.get())) return;
    // A copy first: `layer` may refer to an element of sublayers_ or to the last owner, and the
    // erase below would destroy it.
    auto keep = layer;
    if (layer->superlayer_ == this) {
        // Moving within the same parent: the index counts without the layer itself.
        auto it = std::find(sublayers_.begin(), sublayers_.end(), layer);
        size_t old = size_t(it - sublayers_.begin());
        sublayers_.erase(it);
        // Example: [A, B, C], moving A to index 2: after the erase [B, C], index becomes 1, giving
        // [B, A, C].
        if (index > old) --index;
    } else {
        layer->removeFromSuperlayer();
    }
    // An index past the end appends.
    index = std::min(index, sublayers_.size());
    sublayers_.insert(sublayers_.begin() + std::ptrdiff_t(index), keep);
    keep->superlayer_ = this;
    // Only this layer is notified here; the old parent was notified by removeFromSuperlayer.
    changed_(*this);
}

void Layer::insertSublayerBelow(const std::shared_ptr<Layer>& layer, const Layer* sibling) {
    auto it = std::find_if(sublayers_.begin(), sublayers_.end(), [&](const auto& l) { return l.get() == sibling; });
    // An unknown sibling puts the layer at the bottom.
    insertSublayer(layer, it == sublayers_.end() ? 0 : size_t(it - sublayers_.begin()));
}

void Layer::insertSublayerAbove(const std::shared_ptr<Layer>& layer, const Layer* sibling) {
    auto it = std::find_if(sublayers_.begin(), sublayers_.end(), [&](const auto& l) { return l.get() == sibling; });
    // An unknown sibling puts the layer at the top.
    insertSublayer(layer, it == sublayers_.end() ? sublayers_.size() : size_t(it - sublayers_.begin()) + 1);
}

void Layer::removeFromSuperlayer() {
    Layer* parent = superlayer_;
    if (!parent) return;
    // The parent may hold the only reference; this keeps the layer alive until the method returns.
    auto keep = weak_from_this().lock();
    auto& subs = parent->sublayers_;
    subs.erase(std::remove_if(subs.begin(), subs.end(), [this](const auto& l) { return l.get() == this; }), subs.end());
    superlayer_ = nullptr;
    changed_(*parent);
}

std::vector<std::shared_ptr<Layer>> Layer::sublayersInDrawingOrder() const {
    std::vector<std::shared_ptr<Layer>> out = sublayers_;
    // A sorted copy: sublayers_ keeps insertion order, and stable_sort keeps it among equal
    // zPositions.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a->zPosition_ < b->zPosition_; });
    return out;
}

void Layer::setMask(std::shared_ptr<Layer> mask) {
    // A mask is taken out of any tree, and no superlayer is set for it.
    if (mask) mask->removeFromSuperlayer();
    mask_ = std::move(mask);
    changed_(*this);
}

void Layer::setNeedsLayout() {
    needsLayout_ = true;
    // One posted task per layer until it runs, however many calls come before.
    if (layoutScheduled_) return;
    std::weak_ptr<Object> weak = weak_from_this();
    // A layer not owned by a shared_ptr is marked but not scheduled; only an explicit
    // layoutIfNeeded lays it out.
    if (weak.expired()) return;
    layoutScheduled_ = true;
    mainRunLoop().post([weak] {
        auto self = std::static_pointer_cast<Layer>(weak.lock());
        if (!self) return;
        self->layoutScheduled_ = false;
        // Lay out from the top of the tree so parents go before children.
        Layer* top = self.get();
        while (top->superlayer_ && top->superlayer_->needsLayout_) top = top->superlayer_;
        top->layoutIfNeeded();
    });
}

void Layer::layoutIfNeeded() {
    // Layout code may remove this layer from the tree; the lock keeps it alive meanwhile.
    auto keep = weak_from_this().lock();
    if (needsLayout_) {
        needsLayout_ = false;
        layoutSublayers();
    }
    // A copy: layout may change the tree.
    auto subs = sublayers_;
    for (auto& sub : subs) {
        // Skips sublayers that layout has moved to another parent.
        if (sub->superlayer_ == this) sub->layoutIfNeeded();
    }
}

void Layer::layoutSublayers() {
    // Without a backing view there is nothing to lay out.
    if (view_) view_->layoutSublayersOfLayer_();
}

void Layer::drawInContext(GraphicsContext& context) {
    // Without a backing view the base draws nothing.
    if (view_) view_->drawLayerContent_(context);
}

// ---- keyed animations ----

namespace {
// Shared by every layer, so a removal timer matches exactly its own entry even after its key is
// reused.
uint64_t gAnimationSerial = 0;
}

void Layer::addAnimation(LayerAnimation animation, std::string key) {
    // Also removes view-animation entries whose key path equals the key, ending their groups.
    if (!key.empty()) removeAnimationsWhere_([&](const AnimationEntry& e) { return e.key == key; });
    uint64_t serial = ++gAnimationSerial;
    double lasts = animation.delay + animation.activeDuration();
    // A repeat-for-ever or non-removed animation gets no timer and stays until removed.
    bool goes = animation.removedOnCompletion && std::isfinite(lasts);
    animations_.push_back({std::move(key), std::move(animation), nullptr, serial, clock().now()});
    changed_(*this);
    if (!goes) return;
    std::weak_ptr<Object> weak = weak_from_this();
    // If the entry was already removed or replaced, the serial matches nothing and the timer does
    // nothing; it neither notifies nor interrupts any group.
    postToMainAfter(lasts, [weak, serial] {
        auto self = std::static_pointer_cast<Layer>(weak.lock());
        if (!self) return;
        auto& list = self->animations_;
        list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& e) { return e.serial == serial; }),
                   list.end());
    });
}

const LayerAnimation* Layer::animationForKey(std::string_view key) const {
    // From the end, so the newest match wins; keys repeat through empty keys and view-animation
    // entries.
    for (auto it = animations_.rbegin(); it != animations_.rend(); ++it) {
        if (it->key == key) return &it->animation;
    }
    return nullptr;
}

std::vector<std::string> Layer::animationKeys() const {
    std::vector<std::string> keys;
    for (const auto& e : animations_) keys.push_back(e.key);
    return keys;
}

template <class Pred>
void Layer::removeAnimationsWhere_(Pred pred) {
    std::vector<std::shared_ptr<ViewAnimationGroup>> ended;
    // Survivors keep their order; each group is collected once and interrupted only after the
    // entries are erased.
    auto keep = std::stable_partition(animations_.begin(), animations_.end(), [&](const auto& e) { return !pred(e); });
    for (auto it = keep; it != animations_.end(); ++it) {
        if (it->group && std::find(ended.begin(), ended.end(), it->group) == ended.end()) ended.push_back(it->group);
    }
    animations_.erase(keep, animations_.end());
    for (auto& group : ended) Animation::interrupt_(group);
}

void Layer::removeAnimationForKey(std::string_view key) {
    removeAnimationsWhere_([&](const AnimationEntry& e) { return e.key == key; });
}

void Layer::removeAllAnimations() {
    removeAnimationsWhere_([](const AnimationEntry&) { return true; });
}

void Layer::addViewAnimation_(const std::shared_ptr<ViewAnimationGroup>& group, LayerAnimation animation) {
    for (auto& e : animations_) {
        // Changed again in the same block: it ends at the newest value.
        if (e.group == group && e.key == animation.keyPath) {
            e.animation.toValue = std::move(animation.toValue);
            return;
        }
    }
    std::string key = animation.keyPath;
    animations_.push_back({std::move(key), std::move(animation), group, ++gAnimationSerial, clock().now()});
}

// ---- what shows now ----

namespace {
// Process-wide; nullopt means drawing uses model values.
std::optional<double> gPresentationTime;
}

std::optional<double> Layer::presentationTime() { return gPresentationTime; }
void Layer::setPresentationTime(std::optional<double> time) { gPresentationTime = time; }

AnimationValue Layer::presented_(std::string_view keyPath, AnimationValue model, double time) const {
    // Later animations of a key path lie over earlier ones.
    AnimationValue shown = model;
    for (const auto& e : animations_) {
        if (e.animation.keyPath != keyPath) continue;
        // An animation giving no progress at `time` leaves `shown` unchanged; otherwise its
        // interpolation replaces what earlier ones gave.
        if (auto t = e.animation.progressAt(e.begin, time))
            shown = interpolate(e.animation.fromValue, e.animation.toValue, model, *t);
    }
    return shown;
}

namespace {
template <class T>
T valueOr(const AnimationValue& value, const T& model) {
    // A value of another type falls back to the model value.
    const T* v = std::get_if<T>(&value);
    return v ? *v : model;
}
}  // namespace

Point Layer::presentedPosition(double time) const {
    // With no animations the model value is returned without searching.
    return animations_.empty() ? position_ : valueOr(presented_("position", position_, time), position_);
}
Rect Layer::presentedBounds(double time) const {
    return animations_.empty() ? bounds_ : valueOr(presented_("bounds", bounds_, time), bounds_);
}
AffineTransform Layer::presentedTransform(double time) const {
    return animations_.empty() ? transform_ : valueOr(presented_("transform", transform_, time), transform_);
}
double Layer::presentedOpacity(double time) const {
    return animations_.empty() ? opacity_ : valueOr(presented_("opacity", opacity_, time), opacity_);
}
Color Layer::presentedBackgroundColor(double time) const {
    return animations_.empty() ? backgroundColor_
                               : valueOr(presented_("backgroundColor", backgroundColor_, time), backgroundColor_);
}
Path ShapeLayer::presentedPath(double time) const {
    return valueOr(presented_("path", path_, time), path_);
}

bool Layer::animatingAt(double time) const {
    // True for any running entry, whatever its key path.
    for (const auto& e : animations_)
        if (e.animation.runningAt(e.begin, time)) return true;
    return false;
}

void Layer::dropViewAnimationsOf_(std::string_view keyPath) {
    // Only entries with a group go; keyed animations stay, and no group is interrupted.
    animations_.erase(std::remove_if(animations_.begin(), animations_.end(),
                                     [&](const auto& e) { return e.group && e.key == keyPath; }),
                      animations_.end());
}

void Layer::dropViewAnimation_(const ViewAnimationGroup* group) {
    // Removes every entry of the group across all key paths, without ending the group.
    animations_.erase(std::remove_if(animations_.begin(), animations_.end(),
                                     [&](const auto& e) { return e.group.get() == group; }),
                      animations_.end());
}

}  // namespace pf
