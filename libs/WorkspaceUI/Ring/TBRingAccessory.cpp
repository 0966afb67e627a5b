#include "WorkspaceUI/Ring/TBRingAccessory.h"

#include <algorithm>
#include <cmath>

#include "CorvaKit/Utils/TBGeometry.h"
#include "CorvaKit/Utils/TBLog.h"
#include "Platform/UI/Touch.h"

TBRingAccessory::~TBRingAccessory() { stopPressAndHoldTimer_(); }

void TBRingAccessory::loadView() {
    TBAccessoryController::loadView();
    auto ring = std::make_shared<TBRingView>();
    ring->setDelegate(std::dynamic_pointer_cast<TBRingViewDelegate>(sharedAs<TBAccessoryController>()));
    setView(ring);
}

std::shared_ptr<TBRingView> TBRingAccessory::ringView() { return std::dynamic_pointer_cast<TBRingView>(view()); }

std::shared_ptr<pf::Object> TBRingAccessory::target() {
    auto ring = ringView();
    return ring ? ring->target() : nullptr;
}

void TBRingAccessory::setTarget(const std::shared_ptr<pf::Object>& target) {
    if (auto ring = ringView()) ring->setTarget(target);
}

std::string TBRingAccessory::action() {
    auto ring = ringView();
    return ring ? ring->action() : std::string();
}

void TBRingAccessory::setAction(std::string action) {
    if (auto ring = ringView()) ring->setAction(std::move(action));
}

std::shared_ptr<TBRingAccessoryDelegate> TBRingAccessory::ringDelegate_() const {
    return std::dynamic_pointer_cast<TBRingAccessoryDelegate>(delegate());
}

// ---- Places

// The point, or the fallback place when the accessory layer does not hold it.
pf::Point TBRingAccessory::insideLayer_(pf::Point p) const {
    auto* parent = parentViewController();
    const pf::Rect b = parent ? parent->view()->bounds() : pf::Rect{};
    // Asked as "inside", so that a NaN (which fails every comparison) counts as outside.
    const bool inside = p.x >= b.origin.x && p.y >= b.origin.y && p.x <= b.origin.x + b.size.width &&
                        p.y <= b.origin.y + b.size.height;
    return inside ? p : pf::Point{kFallbackCenterX, b.size.height / 2};
}

void TBRingAccessory::setRingCenterPoint(pf::Point p) {
    // A place beyond the layer of the moment is kept: the window may be small for a while, and the
    // ring stands at the fallback only while it is (repositionInFrame). What can lie in no layer
    // at all (no number, negative, beyond any screen) is no place and takes the fallback.
    const bool somePlace = p.x >= 0 && p.y >= 0 && p.x <= kLargestPlace && p.y <= kLargestPlace;
    if (!somePlace) p = insideLayer_(p);
    _ringCenterPoint = p;
    TBLog(TB_FUNC, "_ringCenterPoint: %s", TBStringFromPoint(p).c_str());
    repositionAllAccessories();
    didChangeValueForKey("ringCenterPoint");
}

// The layer repositions every accessory after this. The stored centre is not replaced: a window
// made smaller for a while must not lose the place the person chose for good.
void TBRingAccessory::layerDidChangeSize(pf::Size) {}

pf::Point TBRingAccessory::presentationGravityCenterPoint() { return view()->frame().center(); }

void TBRingAccessory::setPresentationGravityCenterPoint(pf::Point point) {
    view()->setFrame(viewFrameWithCenterPoint_(point));
}

pf::Rect TBRingAccessory::viewFrameWithCenterPoint_(pf::Point c) {
    const pf::Size size = view()->frame().size;
    return {{std::ceil(c.x - size.width / 2), std::ceil(c.y - size.height / 2)}, size};
}

double TBRingAccessory::distanceFromTouch(const pf::Touch& touch) {
    const auto& v = view();
    return pf::distance(v->bounds().center(), touch.locationInView(v.get())) - kDistanceFromTouchInset;
}

pf::Rect TBRingAccessory::repositionInFrame(const pf::Rect& frame, bool move) {
    const pf::Point placed = insideLayer_(_ringCenterPoint);
    const pf::Rect r = viewFrameWithCenterPoint_(placed);
    auto ring = ringView();
    const double e = ring ? ring->bleedMargin() : 0;
    const pf::Rect inner = r.insetBy(e, e);
    if (frame.intersection(inner) == inner) {
        if (move) setPresentationGravityCenterPoint(placed);
        return frame;
    }
    // Pushed sideways until the drawn ring meets the free frame's edge, never up or down: only its
    // shadow lies over what pushed it, whose texts stay whole. (A drag may still take its band
    // over the edge, by up to the bleed margin.)
    const double reach = ring ? std::ceil(ring->outerDiameter() / 2) : r.size.width / 2 - e;
    double x = placed.x;
    if (r.minX() < frame.minX()) {
        x = frame.minX() + reach;
    } else if (r.maxX() > frame.maxX()) {
        x = frame.maxX() - reach;
    }
    if (move) setPresentationGravityCenterPoint({x, placed.y});
    // The ring ranks last: nothing is laid out in what it leaves.
    return frame;
}

// ---- Dragging

void TBRingAccessory::ringViewWillMove(TBRingView&) {
    TBLog(TB_FUNC, "will move");
    _draggedThisPress = true;
    _visibleFrameCache = visibleFrame();
    _previousPresentationCenter = presentationGravityCenterPoint();
    const pf::Point placed = insideLayer_(_ringCenterPoint);
    _movedFromGravity = placed.x != _previousPresentationCenter.x || placed.y != _previousPresentationCenter.y;
    TBLog(TB_FUNC, "_movedFromGravity: %d", _movedFromGravity ? 1 : 0);
}

pf::Rect TBRingAccessory::ringViewWillMoveToFrame(TBRingView& ringView, const pf::Rect& frame) {
    const pf::Rect& v = _visibleFrameCache;
    const double e = ringView.bleedMargin();
    pf::Rect clamped = frame;
    clamped.origin.x = std::min(std::max(frame.origin.x, v.minX() - e), v.minX() + v.size.width - frame.size.width + e);
    clamped.origin.y =
        std::min(std::max(frame.origin.y, v.minY() - e), v.minY() + v.size.height - frame.size.height + e);
    setPresentationGravityCenterPoint(clamped.center());
    return clamped;
}

void TBRingAccessory::ringViewDidMove(TBRingView&) {
    // A press held long without a drag also ends here; where the ring sits then may be where
    // gravity pushed it, which is no place the person chose.
    if (!_draggedThisPress) return;
    const pf::Point c = presentationGravityCenterPoint();
    pf::Point preferred = c;
    // Pushed aside and then moved mostly up or down: the preferred column stays.
    if (_movedFromGravity && std::fabs(_previousPresentationCenter.x - c.x) < kColumnTolerance)
        preferred = {insideLayer_(_ringCenterPoint).x, c.y};
    setRingCenterPoint(preferred);
}

// ---- Press and hold

void TBRingAccessory::ringViewPressed(TBRingView&, bool pressed) {
    TBLog(TB_FUNC, "pressed: %d", pressed ? 1 : 0);
    if (auto d = ringDelegate_()) d->ringAccessoryPressed(this, pressed);
    if (pressed) {
        _draggedThisPress = false;
        startPressAndHoldTimer_();
    } else {
        stopPressAndHoldTimer_();
    }
}

bool TBRingAccessory::ringViewTakesTouchAt(TBRingView& ringView, pf::Point point) {
    auto* parent = parentViewController();
    if (!parent || !parent->isViewLoaded()) return true;
    return visibleFrame().contains(ringView.convertPointTo(point, parent->view().get()));
}

void TBRingAccessory::startPressAndHoldTimer_() {
    if (_pressAndHoldTimer) return;
    _frameAtPress = view()->frame();
    std::weak_ptr<TBRingAccessory> weak = sharedAs<TBRingAccessory>();
    _pressAndHoldTimer = pf::mainRunLoop().postAfter(kPressAndHoldInterval, [weak] {
        if (auto self = weak.lock()) self->pressAndHoldTimerCallback_();
    });
}

void TBRingAccessory::stopPressAndHoldTimer_() {
    if (!_pressAndHoldTimer) return;
    _pressAndHoldTimer->cancel();
    _pressAndHoldTimer.reset();
}

void TBRingAccessory::pressAndHoldTimerCallback_() {
    stopPressAndHoldTimer_();
    if (pf::distance(view()->frame().origin, _frameAtPress.origin) < kPressAndHoldSlop) {
        if (auto d = ringDelegate_()) d->ringAccessoryPressedAndHolding(this);
    }
}

// ---- Observable

pf::Value TBRingAccessory::valueForKey(std::string_view key) const {
    if (key == "ringCenterPoint") return pf::Value(TBStringFromPoint(_ringCenterPoint));
    return TBAccessoryController::valueForKey(key);
}

bool TBRingAccessory::setValueForKey(std::string_view key, const pf::Value& value) {
    if (key == "ringCenterPoint") {
        if (!value.isString() && !value.isNull()) return false;
        // No stored place reads as (0, 0), which the layer's bounds then decide about.
        setRingCenterPoint(TBPointFromString(value.asString()));
        return true;
    }
    return TBAccessoryController::setValueForKey(key, value);
}
