/*
 * Runs one floating accessory: whether it is shown, its position flags, and its rank among the
 * other accessories. Actual placement is left to the parent TBAccessoryLayerController, which the
 * reposition calls reach through parentViewController. Canvas touches arrive through a
 * TBForwaderGestureRecognizer attached by setCanvasView. A touch that begins or moves near the
 * view fades it out, and an end or cancel starts a one-shot timer whose firing fades it back in.
 * The position, hidden and autohideDisabled setters announce their key, and setValueForKey routes
 * through those same setters, so bound preferences get the same side effects.
 */
#include "WorkspaceUI/Accessory/TBAccessoryController.h"

#include "WorkspaceUI/Accessory/TBAccessoryLayerController.h"

#include <algorithm>
#include <cmath>

#include "CorvaKit/Utils/TBLog.h"
#include "Platform/UI/Animation.h"

namespace {

constexpr unsigned kFadeOptions = pf::AnimationOptionAllowUserInteraction | pf::AnimationOptionCurveLinear;
// Larger than any on-screen distance, so an empty touch set never falls within the auto-hide
// radius.
constexpr double kNoTouchDistance = 1e10;

const TBAccessoryController* asAccessoryController(const pf::ViewController* controller) {
    return dynamic_cast<const TBAccessoryController*>(controller);
}

}  // namespace

// Flags outside the four are ignored, so 24 gives "(TBPositionBottom TBPositionLeft )", with a
// space before the closing parenthesis, and 1 gives "()".
std::string TBPositionDescription(TBPosition position) {
    if (position == TBPositionNone) return "TBPositionNone";
    std::string text = "(";
    if (position & TBPositionTop) text += "TBPositionTop ";
    if (position & TBPositionRight) text += "TBPositionRight ";
    if (position & TBPositionBottom) text += "TBPositionBottom ";
    if (position & TBPositionLeft) text += "TBPositionLeft ";
    return text + ")";
}

// ---- TBAccessoryController

TBAccessoryController::TBAccessoryController(std::string nibName) : pf::ViewController(std::move(nibName)) {
    registerAction("toggleVisibility:", [this](pf::Object* sender) { toggleVisibility(sender); });
}

// Cancels any pending auto-show, and takes the recogniser off the canvas only if the canvas still
// exists.
TBAccessoryController::~TBAccessoryController() {
    if (_autoshowTimer) _autoshowTimer->cancel();
    if (auto canvas = _canvasView.lock(); canvas && _forwarder) canvas->removeGestureRecognizer(_forwarder.get());
}

void TBAccessoryController::setCanvasView(const std::shared_ptr<pf::View>& canvasView) {
    if (auto old = _canvasView.lock(); old && _forwarder) old->removeGestureRecognizer(_forwarder.get());
    _canvasView = canvasView;
    // A new recogniser is made on each call and takes the auto-hide setting of that moment; with a
    // null canvas it stays attached to nothing.
    _forwarder = TBForwaderGestureRecognizer::create();
    _forwarder->setForwaderDelegate(sharedAs<TBAccessoryController>());
    _forwarder->setEnabled(!_autohideDisabled);
    if (canvasView) canvasView->addGestureRecognizer(_forwarder);
}

void TBAccessoryController::setPosition(TBPosition position) {
    _position = position;
    TBLog(TB_FUNC, "%s position: %s", className(), TBPositionDescription(position).c_str());
    repositionAllAccessories();
    didChangeValueForKey("position");
}

void TBAccessoryController::setPosition(TBPosition position, bool animate) {
    TBLog(TB_FUNC, "animate: %d", animate ? 1 : 0);
    if (animate) {
        // Calling the plain setter inside the animation block lets the frame changes from
        // repositioning every accessory animate.
        pf::Animation::animate(kPositionAnimationDuration, [this, position] { setPosition(position); });
    } else {
        setPosition(position);
    }
}

void TBAccessoryController::setAutohideDisabled(bool disabled) {
    _autohideDisabled = disabled;
    if (_forwarder) _forwarder->setEnabled(!disabled);
    didChangeValueForKey("autohideDisabled");
}

void TBAccessoryController::setHidden(bool hidden) {
    // An unchanged value does nothing, so neither the delegate nor observers hear of it.
    if (hidden == _hidden) return;
    _hidden = hidden;
    if (hidden) {
        if (auto d = delegate()) d->accessoryControllerWillHide(*this);
    }
    // Showing enables the recogniser even while auto-hide is disabled.
    if (_forwarder) _forwarder->setEnabled(!hidden);
    repositionAllAccessories();
    // Also reached when hiding, where it returns at once because _hidden is already set.
    tellDelegateDidShow_();
    didChangeValueForKey("hidden");
}

void TBAccessoryController::setHidden(bool hidden, bool animate) {
    if (hidden == _hidden) return;
    if (!animate) {
        setHidden(hidden);
        return;
    }
    // The duration depends on direction: hiding takes 0.33 s and showing 0.1 s.
    pf::Animation::animate(hidden ? kHideAnimationDuration : kShowAnimationDuration, 0,
                           pf::AnimationOptionAllowUserInteraction, [this, hidden] { setHidden(hidden); });
}

void TBAccessoryController::toggleVisibility(pf::Object*) { setHidden(!_hidden, true); }

void TBAccessoryController::viewDidAppear(bool animated) {
    // setHidden reports only changes, so the first appearance is where an accessory that starts
    // shown is announced to the delegate.
    if (!_didAppearOnce) {
        _didAppearOnce = true;
        tellDelegateDidShow_();
    }
    pf::ViewController::viewDidAppear(animated);
}

void TBAccessoryController::tellDelegateDidShow_() {
    if (_hidden) return;
    if (auto d = delegate()) d->accessoryControllerDidShow(*this);
}

int TBAccessoryController::compare(const pf::ViewController& other) const {
    const TBAccessoryController* otherAccessory = asAccessoryController(&other);
    if (!otherAccessory) {
        TBAssertionFailed("[otherAccessory isKindOfClass:[TBAccessoryController class]]", TB_FUNC, __FILE__, __LINE__,
                          "otherAccessory invalid class: %s", other.description().c_str());
    }
    // A child that is no accessory ranks as priority 0.
    const uint64_t otherPriority = otherAccessory ? otherAccessory->collisionPriority() : 0;
    // A higher priority sorts first: priority 5 against 3 gives a diff of 2 and returns -1.
    const int64_t diff = static_cast<int64_t>(_collisionPriority - otherPriority);
    if (diff > 0) return -1;
    if (diff < 0) return 1;
    TBLogError(TB_FUNC, "accessory with same collisionPriority");
    return 0;
}

double TBAccessoryController::distanceFromTouch(const pf::Touch& touch) {
    const auto& v = view();
    return pf::distance(v->bounds().center(), touch.locationInView(v.get()));
}

pf::Rect TBAccessoryController::repositionInFrame(const pf::Rect&, bool) {
    // A hidden accessory answers an empty rectangle, so it takes no room from those ranked below
    // it.
    if (_hidden) return {};
    return view()->frame();
}

void TBAccessoryController::repositionAllAccessories() {
    // Outside an accessory layer nothing is repositioned, and visibleFrame answers an empty
    // rectangle.
    if (auto* layer = dynamic_cast<TBAccessoryLayerController*>(parentViewController())) {
        layer->repositionAllAccessories();
    }
}

pf::Rect TBAccessoryController::visibleFrame() {
    if (auto* layer = dynamic_cast<TBAccessoryLayerController*>(parentViewController()))
        return layer->visibleFrameForAccessory(this);
    return {};
}

// ---- Auto-hide

void TBAccessoryController::forwaderGestureRecognizerTouchesBegan(TBForwaderGestureRecognizer&,
                                                                  const pf::TouchSet& touches, const pf::Event*) {
    autohideIfNeededWithTouches_(touches);
}

void TBAccessoryController::forwaderGestureRecognizerTouchesMoved(TBForwaderGestureRecognizer&,
                                                                  const pf::TouchSet& touches, const pf::Event*) {
    autohideIfNeededWithTouches_(touches);
}

void TBAccessoryController::forwaderGestureRecognizerTouchesCancelled(TBForwaderGestureRecognizer&,
                                                                      const pf::TouchSet&, const pf::Event*) {
    // Stopping first makes the delay start again from this moment, since starting returns early
    // while a timer exists.
    stopAutoshowTimer_();
    startAutoshowTimer_();
}

void TBAccessoryController::forwaderGestureRecognizerTouchesEnded(TBForwaderGestureRecognizer&, const pf::TouchSet&,
                                                                  const pf::Event*) {
    stopAutoshowTimer_();
    startAutoshowTimer_();
}

void TBAccessoryController::autohideIfNeededWithTouches_(const pf::TouchSet& touches) {
    stopAutoshowTimer_();
    // One touch within the radius is enough to hide. The pending auto-show is cancelled either
    // way, so a touch that stays far away still postpones reappearing.
    if (minDistanceFromTouches_(touches) < _autohideRadious) autohide_();
}

double TBAccessoryController::minDistanceFromTouches_(const pf::TouchSet& touches) {
    double least = kNoTouchDistance;
    for (const auto& touch : touches) least = std::min(least, distanceFromTouch(*touch));
    return least;
}

void TBAccessoryController::autohide_() {
    // A second call while already auto-hidden does nothing, so the fade is not started again.
    if (_autohidden) return;
    _autohidden = true;
    std::shared_ptr<pf::View> v = view();
    std::weak_ptr<TBAccessoryController> weak = sharedAs<TBAccessoryController>();
    pf::Animation::animate(
        _autohideFadeOutAnimationDuration, 0, kFadeOptions, [v] { v->setAlpha(0); },
        [weak, v](bool) {
            auto self = weak.lock();
            // The view is hidden only if no auto-show cleared the flag during the fade; otherwise
            // it stays visible and the fade-in sets its alpha.
            if (self && self->_autohidden) v->setHidden(true);
        });
}

void TBAccessoryController::autoshowIfNeeded_() {
    std::shared_ptr<pf::View> v = view();
    // Visible with alpha above 0.9 counts as fully shown, leaving nothing to undo.
    if (!v->isHidden() && v->alpha() > 0.9) return;
    _autohidden = false;
    v->setHidden(false);
    pf::Animation::animate(kAutoshowFadeDuration, 0, kFadeOptions, [v] { v->setAlpha(1.0); });
}

void TBAccessoryController::startAutoshowTimer_() {
    // Only one timer runs at a time; callers stop it first when the delay should start over.
    if (_autoshowTimer) return;
    // The timer keeps its accessory until it fires or is stopped.
    auto self = sharedAs<TBAccessoryController>();
    // After the fade-in duration (0.33 s by default), the accessory fades back in over
    // kAutoshowFadeDuration.
    _autoshowTimer = pf::mainRunLoop().postAfter(_autohideFadeInAnimationDuration, [self] {
        if (self) self->autoshowTimerCallback_();
    });
}

void TBAccessoryController::stopAutoshowTimer_() {
    if (!_autoshowTimer) return;
    _autoshowTimer->cancel();
    _autoshowTimer.reset();
}

void TBAccessoryController::autoshowTimerCallback_() {
    // The timer is dropped before showing, so the next touch end can start a fresh one.
    stopAutoshowTimer_();
    autoshowIfNeeded_();
}

// ---- Observable

pf::Value TBAccessoryController::valueForKey(std::string_view key) const {
    if (key == "position") return pf::Value(static_cast<long long>(_position));
    if (key == "hidden") return pf::Value(_hidden);
    if (key == "autohideDisabled") return pf::Value(_autohideDisabled);
    return {};
}

bool TBAccessoryController::setValueForKey(std::string_view key, const pf::Value& value) {
    // Any value other than a number or null is refused whatever the key, and unknown keys also
    // answer false.
    if (!value.isNumber() && !value.isNull()) return false;
    if (key == "position") {
        setPosition(value.asInteger());
        return true;
    }
    if (key == "hidden") {
        setHidden(value.asBool());
        return true;
    }
    if (key == "autohideDisabled") {
        setAutohideDisabled(value.asBool());
        return true;
    }
    return false;
}
