/*
 * Implements a two-position vertical switch whose knob sits beside one of two labels: state 0 by
 * the top label, state 1 by the bottom one. A tap toggles the state. A pan on the knob drags it
 * inside the track and, on release, snaps it to the nearer label. Both paths go through setState,
 * which moves the knob and recolors the labels, and then sendAction_ notifies the target. The knob
 * has its own pressed look and a repeating alpha pulse driven by a main run loop timer, during
 * which it shows the error color. Gestures work only after awakeFromNib has created the
 * recognizers.
 */
#include "WorkspaceUI/Sidebar/TBSidebarSwitch.h"

#include <cmath>

#include "CorvaKit/Utils/TBGeometry.h"
#include "CorvaKit/Utils/TBLog.h"
#include "Platform/UI/Animation.h"
#include "SharedUI/TBAppearance.h"

// ---- TBSidebarSwitchKnob

TBSidebarSwitchKnob::TBSidebarSwitchKnob(const pf::Rect& frame) : pf::View(frame) {
    setBackgroundColor(TBAppearance::sidebarBackgroundColor());
    setTintColor(pf::Color::white(1, 1));
    layer()->setCornerRadius(TBAppearance::defaultCornerRadius() - 1);
}

void TBSidebarSwitchKnob::setTranslucentBackground(bool translucent) {
    _translucentBackground = translucent;
    updateBackgroundColor_();
}

void TBSidebarSwitchKnob::setPressed(bool pressed) {
    // The layout change from the new pressed flag runs inside a transaction, so it animates over
    // kPressAnimationDuration.
    pf::Transaction::begin();
    pf::Transaction::setAnimationDuration(kPressAnimationDuration);
    _pressed = pressed;
    setNeedsLayout();
    pf::Transaction::commit();
    updateBackgroundColor_();
}

void TBSidebarSwitchKnob::touchesBegan(const pf::TouchSet& touches, const pf::Event* event) {
    pf::View::touchesBegan(touches, event);
    setPressed(true);
}

void TBSidebarSwitchKnob::touchesEnded(const pf::TouchSet& touches, const pf::Event* event) {
    pf::View::touchesEnded(touches, event);
    setPressed(false);
}

void TBSidebarSwitchKnob::touchesCancelled(const pf::TouchSet& touches, const pf::Event* event) {
    pf::View::touchesCancelled(touches, event);
    setPressed(false);
}

void TBSidebarSwitchKnob::startPulseAnimation() {
    // A second call while the pulse is running keeps the current timer and step instead of
    // restarting them.
    if (_pulseTimer) return;
    _pulseStep = 0;
    _pulseStepCount = kPulseStepCount;
    _pulseDirection = 1;
    // The timer holds the knob while the pulse runs.
    auto self = sharedAs<TBSidebarSwitchKnob>();
    // The lambda holds a strong pointer, so the knob stays alive until stopPulseAnimation cancels
    // and drops the timer.
    _pulseTimer = pf::mainRunLoop().addTimer(kPulseInterval, true, [self](pf::Timer&) {
        if (self) self->pulseAnimationCallback_();
    });
    updateBackgroundColor_();
}

void TBSidebarSwitchKnob::stopPulseAnimation() {
    if (_pulseTimer) {
        _pulseTimer->cancel();
        _pulseTimer.reset();
    }
    // Restores full opacity, because the last tick may have left the knob partly faded.
    setAlpha(1);
    updateBackgroundColor_();
}

void TBSidebarSwitchKnob::pulseAnimationCallback_() {
    // With a count of 10, alpha goes 1.0, 0.9 down to 0.1 at step 9. Step 10 is clamped back to 9
    // with direction reversed, so 0.1 repeats once before climbing, and the same happens at 1.0.
    setAlpha(1.0 - double(_pulseStep) / _pulseStepCount);
    _pulseStep += _pulseDirection;
    if (_pulseStep < 0) {
        _pulseStep = 0;
        _pulseDirection = 1;
    }
    if (_pulseStep >= _pulseStepCount) {
        _pulseStep = _pulseStepCount - 1;
        _pulseDirection = -1;
    }
}

void TBSidebarSwitchKnob::updateBackgroundColor_() {
    // The order sets priority: a running pulse shows the error color even while pressed, and
    // pressed wins over the normal color.
    if (_pulseTimer) {
        setBackgroundColor(TBAppearance::sidebarBackgroundErrorColor());
    } else if (_pressed) {
        setBackgroundColor(pf::Color::rgba(0.922, 0.922, 0.945, 0.5));
    } else {
        pf::Color c = TBAppearance::snowThemeUltrawhitePatternColor();
        setBackgroundColor(_translucentBackground ? c.withAlpha(0.9) : c);
    }
}

bool TBSidebarSwitchKnob::pointInside(pf::Point point, const pf::Event*) const {
    // Negative insets grow the hit area by the margins on each side, so touches just outside the
    // knob still reach it.
    return bounds().insetBy(-kHitMarginX, -kHitMarginY).contains(point);
}

// ---- TBSidebarSwitch

TBSidebarSwitch::TBSidebarSwitch(const pf::Rect& frame) : pf::View(frame) {
    layer()->setCornerRadius(TBAppearance::defaultCornerRadius());
    setClipsToBounds(true);
    setBackgroundColor(TBAppearance::sidebarDarkBackgroundColor());
    setTintColor(pf::Color::white(1, 1));
}

pf::Color TBSidebarSwitch::grayTextColor(bool translucent) {
    // Set back from the chosen label, yet read at 3:1 or more on the switch's track.
    return TBAppearance::sidebarActiveTextColor(translucent).withAlpha(0.8);
}

void TBSidebarSwitch::awakeFromNib() {
    auto knob = knobView();
    TBLog(TB_FUNC, "_knobView: %s", knob ? knob->description().c_str() : "(null)");
    // The recognizers call these names on the switch. The pan callback ignores any sender that is
    // not a pan recognizer.
    registerAction("__tap:", [this](pf::Object*) { tap_(); });
    registerAction("__pan:", [this](pf::Object* sender) {
        if (auto* pan = dynamic_cast<pf::PanGestureRecognizer*>(sender)) pan_(*pan);
    });
    _tap = std::make_shared<pf::TapGestureRecognizer>();
    _tap->addTarget(sharedAs<pf::Object>(), "__tap:");
    addGestureRecognizer(_tap);

    _pan = std::make_shared<pf::PanGestureRecognizer>();
    _pan->addTarget(sharedAs<pf::Object>(), "__pan:");
    _pan->setDelegate(sharedAs<TBSidebarSwitch>());
    // With no delays and no cancelling, the knob still gets its own touchesBegan and touchesEnded,
    // which drive its pressed look.
    _pan->setDelaysTouchesBegan(false);
    _pan->setDelaysTouchesEnded(false);
    _pan->setCancelsTouchesInView(false);
    if (knob) knob->addGestureRecognizer(_pan);

    for (const auto& extra : _extraLabels) {
        if (auto l = extra.lock()) l->setTextColor(grayTextColor(_translucentBackground));
    }
    // Places the knob and colors the labels for the stored state without animation once the
    // outlets exist.
    setState(_state, false);
}

void TBSidebarSwitch::setState(int64_t state, bool animate) {
    const bool changed = state != _state;
    _state = state;
    // Observers hear about "state" only when the value differs, even though the knob is moved
    // again every time.
    if (changed) didChangeValueForKey("state");

    std::shared_ptr<pf::Label> select = state == 1 ? bottomLabel() : state == 0 ? topLabel() : nullptr;
    std::shared_ptr<pf::Label> other = state == 1 ? topLabel() : state == 0 ? bottomLabel() : nullptr;
    // Only 0 and 1 pick a label. Any other value is still stored, but nothing on screen changes.
    if (!select) {
        TBAssertionFailed("labelToSelect", TB_FUNC, "libs/WorkspaceUI/Sidebar/TBSidebarSwitch", __LINE__,
                          "labelToSelect nil");
        // No label to sit by: the knob stays where it is.
        return;
    }
    auto knob = knobView();
    const bool translucent = _translucentBackground;
    auto change = [this, select, other, knob, translucent] {
        if (knob) {
            pf::Rect f = knob->frame();
            const pf::Rect l = select->frame();
            // Centers the knob on the label and rounds up. A label at y 20, 21 tall, has its
            // middle at 30.5; a 30-tall knob gets origin 15.5, rounded to 16.
            f.origin.y = std::ceil(l.minY() + l.size.height / 2 - f.size.height / 2);
            knob->setFrame(f);
        }
        select->setTextColor(TBAppearance::sidebarActiveTextColor(translucent));
        if (other) other->setTextColor(grayTextColor(translucent));
        for (const auto& extra : _extraLabels) {
            if (auto l = extra.lock()) l->setTextColor(grayTextColor(translucent));
        }
    };
    if (animate) {
        pf::Animation::animate(kStateAnimationDuration, change);
    } else {
        change();
    }
}

void TBSidebarSwitch::startPulseAnimation() {
    if (auto knob = knobView()) knob->startPulseAnimation();
}

void TBSidebarSwitch::stopPulseAnimation() {
    if (auto knob = knobView()) knob->stopPulseAnimation();
}

bool TBSidebarSwitch::pointInside(pf::Point point, const pf::Event*) const {
    const pf::Rect b = bounds();
    const pf::Rect track{b.origin, {b.size.width, maxTrackHeight()}};
    // Only the top maxTrackHeight of the bounds, plus the margins, takes touches, so anything laid
    // out below the track gets its own.
    return track.insetBy(-kHitMarginX, -kHitMarginY).contains(point);
}

void TBSidebarSwitch::setTranslucentBackground(bool translucent) {
    _translucentBackground = translucent;
    setState(_state);
    setBackgroundColor(pf::Color::white(0.33, 0.2));
    if (auto knob = knobView()) knob->setTranslucentBackground(translucent);
}

void TBSidebarSwitch::tap_() {
    TBLog(TB_FUNC, "%s", "");
    // Any state other than 0 becomes 0. The action is sent on every tap, even if the state did not
    // change.
    setState(_state == 0 ? 1 : 0, true);
    sendAction_();
}

void TBSidebarSwitch::pan_(pf::PanGestureRecognizer& pan) {
    auto knob = knobView();
    if (!knob) return;
    const pf::Point location = pan.locationInView(superview());
    switch (pan.state()) {
        case pf::GestureRecognizer::State::Began: {
            _dragStartState = _state;
            _dragStartPoint = location;
            _dragStartKnobFrame = knob->frame();
            pf::Rect b = bounds();
            // The knob is kept inside the bounds, cut down to the track height, for the whole
            // drag.
            b.size.height = std::min(maxTrackHeight(), b.size.height);
            _dragConstraintFrame = b;
            break;
        }
        case pf::GestureRecognizer::State::Changed: {
            const pf::Point t = pan.translationInView(superview());
            // Moves the frame recorded at Began by the total translation, not step by step, so
            // rounding doesn't build up.
            pf::Rect f = _dragStartKnobFrame.offsetBy(t.x, t.y);
            f = TBRectKeepInsideRectWithMargin(f, _dragConstraintFrame, -kKnobMargin, -kKnobMargin);
            knob->setFrame(f);
            break;
        }
        case pf::GestureRecognizer::State::Ended: {
            const pf::Point c = knob->frame().center();
            auto top = topLabel();
            auto bottom = bottomLabel();
            auto distance = [c](const std::shared_ptr<pf::Label>& l) {
                // A missing label counts as infinitely far, so the knob snaps to the other one. An
                // exact tie picks state 1.
                if (!l) return double(INFINITY);
                const pf::Point m = l->frame().center();
                return std::hypot(c.x - m.x, c.y - m.y);
            };
            const int64_t state = distance(top) < distance(bottom) ? 0 : 1;
            setState(state, true);
            // Compares with the state at the start of the drag, so a drag that lands back where it
            // began sends nothing.
            if (state != _dragStartState) sendAction_();
            break;
        }
        case pf::GestureRecognizer::State::Cancelled:
        case pf::GestureRecognizer::State::Failed:
            // Snaps the knob back to the label of the unchanged state.
            setState(_state);
            break;
        default:
            break;
    }
}

void TBSidebarSwitch::sendAction_() {
    // Logs when the target lacks the action (or there is none).
    pf::sendAction(_target, _action, this);
}

pf::Value TBSidebarSwitch::valueForKey(std::string_view key) const {
    if (key == "state") return pf::Value(_state);
    if (key == "translucentBackground") return pf::Value(_translucentBackground);
    // Unknown keys return an empty value.
    return pf::Value();
}

bool TBSidebarSwitch::setValueForKey(std::string_view key, const pf::Value& value) {
    if (key == "state" && value.isNumber()) {
        setState(value.asInteger());
        return true;
    }
    if (key == "translucentBackground" && value.isNumber()) {
        setTranslucentBackground(value.asBool());
        return true;
    }
    // Reached for other keys and for values that are not numbers, so the caller sees the key was
    // not handled.
    return false;
}
