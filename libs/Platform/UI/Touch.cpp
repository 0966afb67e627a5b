#include "Platform/UI/Touch.h"

#include <algorithm>

#include "Platform/UI/Gesture.h"

namespace pf {

Touch::Touch(Type type, const Sample& s, std::shared_ptr<View> view, uint64_t tapCount)
    : type_(type), timestamp_(s.timestamp), tapCount_(tapCount), view_(view), location_(s.location),
      previous_(s.location), start_(s.location), force_(s.force), maximumPossibleForce_(s.maximumPossibleForce),
      altitude_(s.altitude), azimuth_(s.azimuth), majorRadius_(s.majorRadius), eraser_(s.eraser) {}

void Touch::update_(Phase phase, const Sample& s) {
    phase_ = phase;
    previous_ = location_;
    location_ = s.location;
    timestamp_ = s.timestamp;
    force_ = s.force;
    maximumPossibleForce_ = s.maximumPossibleForce;
    altitude_ = s.altitude;
    azimuth_ = s.azimuth;
    majorRadius_ = s.majorRadius;
}

Window* Touch::window() const {
    View* v = view();
    return v ? v->window() : nullptr;
}

Point Touch::locationInView(const View* view) const {
    return view ? view->convertPointFrom(location_, nullptr) : location_;
}

Point Touch::previousLocationInView(const View* view) const {
    return view ? view->convertPointFrom(previous_, nullptr) : previous_;
}

std::vector<GestureRecognizer*> Touch::gestureRecognizers() const {
    std::vector<GestureRecognizer*> out;
    for (const auto& weak : recognizers_) {
        if (auto r = weak.lock()) out.push_back(r.get());
    }
    return out;
}

bool Touch::isOfferedTo_(const GestureRecognizer* recognizer) const {
    for (const auto& weak : recognizers_) {
        if (auto r = weak.lock(); r && r.get() == recognizer) return true;
    }
    return false;
}

bool Touch::isOfferedToAny_() const {
    for (const auto& weak : recognizers_) {
        if (!weak.expired()) return true;
    }
    return false;
}

TouchSet Event::touchesForView(const View* view) const {
    TouchSet out;
    for (const auto& t : touches_) {
        View* v = t->view();
        if (v && view && v->isDescendantOf(view)) out.insert(t);
    }
    return out;
}

TouchSet Event::touchesForWindow(const Window* window) const {
    TouchSet out;
    for (const auto& t : touches_) {
        if (t->window() == window) out.insert(t);
    }
    return out;
}

TouchSet Event::touchesForGestureRecognizer(const GestureRecognizer* recognizer) const {
    TouchSet out;
    for (const auto& t : touches_) {
        if (t->isOfferedTo_(recognizer)) out.insert(t);
    }
    return out;
}

std::span<const std::shared_ptr<Touch>> Event::coalescedTouchesForTouch(const std::shared_ptr<Touch>& touch) const {
    auto it = coalesced_.find(touch.get());
    if (it != coalesced_.end() && !it->second.empty()) return it->second;
    return {&touch, 1};
}

void Event::setCoalescedTouches_(const Touch* touch, std::vector<std::shared_ptr<Touch>> samples) {
    coalesced_[touch] = std::move(samples);
}

}  // namespace pf
