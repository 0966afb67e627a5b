/*
 * Hosts the desktop picture in a layer view three screens wide and high, with the picture in the
 * middle cell, and turns finger gestures on that layer into transforms of the layer view plus
 * reports to a weakly held delegate. Pan and pinch move or scale the whole layer while under way.
 * A cancelled or failed gesture resets the layer, but a finished one leaves the transform for the
 * delegate to handle. The recognizers exist only after the first setMoveableCanvas call, which
 * needs the object owned through create(), since it takes a shared pointer to itself.
 */
#include "WorkspaceUI/TBWorkspaceCanvasLayerController.h"

#include <algorithm>

#include "CorvaKit/Utils/TBLog.h"
#include "Platform/UI/Image.h"
#include "SharedUI/TBAppearance.h"
#include "WorkspaceUI/TBRejectedTouchViewController.h"

std::shared_ptr<TBWorkspaceCanvasLayerController> TBWorkspaceCanvasLayerController::create() {
    return std::shared_ptr<TBWorkspaceCanvasLayerController>(new TBWorkspaceCanvasLayerController());
}

TBWorkspaceCanvasLayerController::TBWorkspaceCanvasLayerController() {
    TBLog(TB_FUNC, "%s", className());
    // Adapts a member handler to an action that takes the sender; a sender that is not a gesture
    // recognizer fails the dynamic_cast and nothing is called.
    auto on = [this](void (TBWorkspaceCanvasLayerController::*handler)(pf::GestureRecognizer&)) {
        return [this, handler](pf::Object* sender) {
            if (auto* recognizer = dynamic_cast<pf::GestureRecognizer*>(sender)) (this->*handler)(*recognizer);
        };
    };
    registerAction("__pan:", on(&TBWorkspaceCanvasLayerController::__pan));
    registerAction("__pinch:", on(&TBWorkspaceCanvasLayerController::__pinch));
    registerAction("__zoomInTap:", on(&TBWorkspaceCanvasLayerController::__zoomInTap));
    registerAction("__zoomOutTap:", on(&TBWorkspaceCanvasLayerController::__zoomOutTap));
    registerAction("__reject:", on(&TBWorkspaceCanvasLayerController::__reject));
}

// The longer side is always the width, so a portrait report of 768 by 1024 gives 1024 by 768, and
// the layout does not change with the orientation the screen reports.
pf::Size TBWorkspaceCanvasLayerController::__screenSize() {
    const pf::Size s = pf::Screen::bounds().size;
    return {std::max(s.width, s.height), std::min(s.width, s.height)};
}

void TBWorkspaceCanvasLayerController::loadView() {
    TBLog(TB_FUNC, "%s", className());
    TBWorkspaceLayerController::loadView();
    const pf::Size s = __screenSize();
    // The origin of minus one screen puts the middle cell over the screen: for 1024 by 768 the
    // frame is (-1024, -768) with a size of 3072 by 2304.
    view()->setFrame({{-s.width, -s.height}, {3 * s.width, 3 * s.height}});
    setupCheckboard();
}

void TBWorkspaceCanvasLayerController::setupCheckboard() {
    setCanvasBackgroundColor(pf::Color::patternImage(pf::Image::named("checkboard.png")));
}

void TBWorkspaceCanvasLayerController::setCanvasBackgroundColor(const pf::Color& color) {
    view()->setBackgroundColor(color);
}

void TBWorkspaceCanvasLayerController::setCanvasViewController(const std::shared_ptr<pf::ViewController>& controller) {
    // A null controller is ignored. The canvas view is kept weakly, so the layer does not keep it
    // alive.
    if (!controller) return;
    const auto& canvas = controller->view();
    _canvasView = canvas;
    addChildViewController(controller);
    const pf::Size s = __screenSize();
    // The middle cell in the layer's coordinates, which lands on the screen's origin once the
    // layer sits at minus one screen.
    canvas->setFrame({{s.width, s.height}, s});
    view()->addSubview(canvas);
    controller->didMoveToParentViewController(this);
}

void TBWorkspaceCanvasLayerController::layoutForScreenSize(pf::Size s) {
    // Skips sizes that are zero or negative, and NaN, since every comparison with NaN fails.
    if (!(s.width > 0 && s.height > 0)) return;
    const auto& layerView = view();
    const pf::Rect cell{{s.width, s.height}, s};
    auto canvas = _canvasView.lock();
    // Returns early when nothing changed, so repeated layout passes do not wipe out the transform
    // of a pan or pinch under way.
    if (layerView->bounds().size == pf::Size{3 * s.width, 3 * s.height} && (!canvas || canvas->frame() == cell)) return;
    // Clears the transform and anchor first, so the new frame is set on an untransformed layer.
    resetCanvasPosition();
    layerView->setFrame({{-s.width, -s.height}, {3 * s.width, 3 * s.height}});
    if (canvas) canvas->setFrame(cell);
}

// False until setMoveableCanvas has created the recognizers.
bool TBWorkspaceCanvasLayerController::moveableCanvas() const { return _pan && _pan->isEnabled(); }

void TBWorkspaceCanvasLayerController::setMoveableCanvas(bool moveable, bool updateUI) {
    // Builds the recognizers once, on the first call; later calls only enable or disable them.
    if (!_pan) {
        auto self = sharedAs<pf::Object>();
        _pan = std::make_shared<pf::PanGestureRecognizer>(self, "__pan:");
        // One finger at most, so two-finger touches are left to the pinch and the two-finger tap.
        _pan->setMaximumNumberOfTouches(1);
        _pan->setDelaysTouchesBegan(true);
        _pan->setDelaysTouchesEnded(true);

        _pinch = std::make_shared<pf::PinchGestureRecognizer>(self, "__pinch:");
        // The pinch follows its fingers' middle: two fingers moving together pan the picture, as
        // the mouse's wheel and middle button do through them.
        _pinch->setBeginsOnMove(true);
        _pinch->setDelaysTouchesBegan(true);
        _pinch->setDelaysTouchesEnded(true);

        _zoomIn = std::make_shared<pf::TapGestureRecognizer>(self, "__zoomInTap:");
        _zoomIn->setNumberOfTapsRequired(2);
        _zoomIn->setNumberOfTouchesRequired(1);

        _zoomOut = std::make_shared<pf::TapGestureRecognizer>(self, "__zoomOutTap:");
        _zoomOut->setNumberOfTapsRequired(1);
        _zoomOut->setNumberOfTouchesRequired(2);

        _reject = std::make_shared<pf::TapGestureRecognizer>(self, "__reject:");
        _reject->setNumberOfTapsRequired(1);
        _reject->setNumberOfTouchesRequired(1);
        _reject->setDelaysTouchesBegan(true);
        _reject->setDelaysTouchesEnded(true);

        const auto& layerView = view();
        layerView->addGestureRecognizer(_pan);
        layerView->addGestureRecognizer(_pinch);
        layerView->addGestureRecognizer(_zoomIn);
        layerView->addGestureRecognizer(_zoomOut);
        layerView->addGestureRecognizer(_reject);
        // The single tap waits for both zoom taps to fail, so a double tap or a two-finger tap is
        // not also reported as a rejected touch.
        _reject->requireGestureRecognizerToFail(_zoomIn);
        _reject->requireGestureRecognizerToFail(_zoomOut);
        // A pinch starts only once the one-finger pan has failed.
        _pinch->requireGestureRecognizerToFail(_pan);
    }
    pf::GestureRecognizer* const all[] = {_pan.get(), _pinch.get(), _zoomIn.get(), _zoomOut.get(), _reject.get()};
    for (pf::GestureRecognizer* r : all) r->setEnabled(moveable);
    if (updateUI) {
        // The canvas is dimmed to 0.66 while it can be moved, unless TBAppearance::VellumixMini()
        // holds; it stays at full alpha when not movable.
        if (auto canvas = _canvasView.lock()) canvas->setAlpha(moveable && !TBAppearance::VellumixMini() ? 0.66 : 1.0);
    }
}

void TBWorkspaceCanvasLayerController::resetCanvasPosition() {
    // Undoes both halves of a pinch: its transform and its moved anchor.
    view()->setTransform(pf::AffineTransform::identity());
    view()->layer()->setAnchorPoint({0.5, 0.5});
}

// Reports in the superview's coordinates, which do not shift while the layer itself is being
// transformed.
const pf::View* TBWorkspaceCanvasLayerController::__reportView() { return view()->superview(); }

void TBWorkspaceCanvasLayerController::__pan(pf::GestureRecognizer& recognizer) {
    const pf::Point location = recognizer.locationInView(__reportView());
    auto delegate = _delegate.lock();
    switch (recognizer.state()) {
        case pf::GestureRecognizer::State::Began:
            TBLog(TB_FUNC, "Began: %s", pf::toString(location).c_str());
            _panStartLocation = location;
            if (delegate) delegate->workspaceCanvasWillMove(*this);
            break;
        case pf::GestureRecognizer::State::Changed: {
            TBLog(TB_FUNC, "Changed: %s", pf::toString(location).c_str());
            // Start minus current: a finger moving 40 points right gives offset.x = -40, and the
            // translation of +40 makes the picture follow the finger.
            const pf::Point offset = _panStartLocation - location;
            view()->setTransform(pf::AffineTransform::translation(-offset.x, -offset.y));
            if (delegate) delegate->workspaceCanvasMoving(*this, offset);
            break;
        }
        // The transform is kept here; it is the delegate that decides whether to reset it.
        case pf::GestureRecognizer::State::Ended:
            TBLog(TB_FUNC, "Ended: %s", pf::toString(location).c_str());
            if (delegate) delegate->workspaceCanvasDidMove(*this, _panStartLocation - location);
            break;
        // Covers Cancelled, Failed and any other state. The delegate hears of it before the layer
        // is put back.
        default:
            TBLog(TB_FUNC, "Cancelled/Failed: %s", pf::toString(location).c_str());
            if (delegate) delegate->workspaceCanvasDidCancelMove(*this);
            resetCanvasPosition();
            break;
    }
}

void TBWorkspaceCanvasLayerController::__pinch(pf::GestureRecognizer& recognizer) {
    auto& pinch = static_cast<pf::PinchGestureRecognizer&>(recognizer);
    const auto& layerView = view();
    const pf::Point location = recognizer.locationInView(__reportView());
    const pf::Rect bounds = layerView->bounds();
    auto delegate = _delegate.lock();
    switch (recognizer.state()) {
        case pf::GestureRecognizer::State::Began: {
            TBLog(TB_FUNC, "Began: %s", pf::toString(location).c_str());
            _pinchStartLocation = location;
            const pf::Point q = recognizer.locationInView(layerView.get());
            // The anchor goes to the finger point in unit coordinates: q = (2048, 1152) in 3072 by
            // 2304 bounds gives (0.667, 0.5).
            layerView->layer()->setAnchorPoint({q.x / bounds.size.width, q.y / bounds.size.height});
            // Keeps the layer where it was now that its anchor moved.
            _pinchStartTransform = pf::AffineTransform::translation(q.x - bounds.midX(), q.y - bounds.midY());
            // With the numbers above, the compensating shift is 2048 - 1536 = 512 points across
            // and 0 down.
            layerView->setTransform(_pinchStartTransform);
            if (delegate) delegate->workspaceCanvasWillPinch(*this, location);
            break;
        }
        case pf::GestureRecognizer::State::Changed: {
            TBLog(TB_FUNC, "Changed: %s", pf::toString(location).c_str());
            // One finger left: the point stays where the two last were.
            if (recognizer.numberOfTouches() == 2) _lastValidPinchLocation = location;
            // How far the fingers' middle has travelled since the pinch began; this is applied on
            // top of the starting shift before the scale, so the picture pans and scales about the
            // fingers.
            const pf::Point d = _lastValidPinchLocation - _pinchStartLocation;
            const double s = pinch.scale();
            layerView->setTransform(_pinchStartTransform.translated(d.x, d.y).scaled(s, s));
            if (delegate) delegate->workspaceCanvasPinching(*this, _lastValidPinchLocation, s);
            break;
        }
        case pf::GestureRecognizer::State::Ended:
            TBLog(TB_FUNC, "Ended: %s", pf::toString(location).c_str());
            // Reports the last two-finger point rather than the current one, which may be a single
            // lifted finger's.
            if (delegate) delegate->workspaceCanvasDidPinch(*this, _lastValidPinchLocation, pinch.scale());
            break;
        default:
            TBLog(TB_FUNC, "Cancelled/Failed: %s", pf::toString(location).c_str());
            if (delegate) delegate->workspaceCanvasDidCancelPinch(*this);
            resetCanvasPosition();
            break;
    }
}

void TBWorkspaceCanvasLayerController::__zoomInTap(pf::GestureRecognizer& recognizer) {
    const pf::Point location = recognizer.locationInView(__reportView());
    TBLog(TB_FUNC, "%s", pf::toString(location).c_str());
    if (auto delegate = _delegate.lock()) delegate->workspaceCanvasZoomIn(*this, location);
}

void TBWorkspaceCanvasLayerController::__zoomOutTap(pf::GestureRecognizer& recognizer) {
    const pf::Point location = recognizer.locationInView(__reportView());
    TBLog(TB_FUNC, "%s", pf::toString(location).c_str());
    if (auto delegate = _delegate.lock()) delegate->workspaceCanvasZoomOut(*this, location);
}

void TBWorkspaceCanvasLayerController::__reject(pf::GestureRecognizer& recognizer) {
    const auto state = recognizer.state();
    // Acts only on Began or Ended, so other states of the tap do not show a marker or notify.
    if (state != pf::GestureRecognizer::State::Ended && state != pf::GestureRecognizer::State::Began) return;
    // Marks the touch in the canvas view's own coordinates, then tells the delegate.
    if (auto canvas = _canvasView.lock())
        TBRejectedTouchViewController::showRejectedTouchAtLocation(recognizer.locationInView(canvas.get()), canvas);
    if (auto delegate = _delegate.lock()) delegate->workspaceCanvasDidRejectMove(*this, recognizer);
}
