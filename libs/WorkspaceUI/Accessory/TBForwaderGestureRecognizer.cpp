/*
 * A gesture recogniser that recognises nothing itself but passes each touch phase to a separate
 * forwarding delegate. It keeps the set of touches that have begun and not yet ended or been
 * cancelled. TBViewDistanceFromTouch grades a touch's nearness to a view in three steps.
 */
#include "WorkspaceUI/Accessory/TBForwaderGestureRecognizer.h"

#include "CorvaKit/Utils/TBLog.h"

std::shared_ptr<TBForwaderGestureRecognizer> TBForwaderGestureRecognizer::create() {
    auto recognizer = std::make_shared<TBForwaderGestureRecognizer>();
    // The recogniser is its own platform delegate, set through the base class because this class's
    // setDelegate override rejects other callers.
    recognizer->pf::GestureRecognizer::setDelegate(recognizer);
    return recognizer;
}

TBForwaderGestureRecognizer::TBForwaderGestureRecognizer() {
    // Nothing is cancelled or delayed, so the watched view receives every touch just as it would
    // without the recogniser.
    setCancelsTouchesInView(false);
    setDelaysTouchesBegan(false);
    setDelaysTouchesEnded(false);
}

void TBForwaderGestureRecognizer::setDelegate(std::shared_ptr<pf::GestureRecognizerDelegate> delegate) {
    TBAssert(false, "not meant to be used");
    TBLogError(TB_FUNC, "not meant to be used");
    // Still applied after the assertion, so builds without assertions carry on with the given
    // delegate.
    pf::GestureRecognizer::setDelegate(std::move(delegate));
}

void TBForwaderGestureRecognizer::touchesBegan(const pf::TouchSet& touches, const pf::Event* event) {
    pf::GestureRecognizer::touchesBegan(touches, event);
    for (const auto& touch : touches) _currentTouches.insert(touch);
    if (auto delegate = forwaderDelegate()) delegate->forwaderGestureRecognizerTouchesBegan(*this, touches, event);
}

void TBForwaderGestureRecognizer::touchesMoved(const pf::TouchSet& touches, const pf::Event* event) {
    // Moves leave the tracked set unchanged.
    pf::GestureRecognizer::touchesMoved(touches, event);
    if (auto delegate = forwaderDelegate()) delegate->forwaderGestureRecognizerTouchesMoved(*this, touches, event);
}

void TBForwaderGestureRecognizer::touchesCancelled(const pf::TouchSet& touches, const pf::Event* event) {
    pf::GestureRecognizer::touchesCancelled(touches, event);
    for (const auto& touch : touches) _currentTouches.erase(touch);
    if (auto delegate = forwaderDelegate()) delegate->forwaderGestureRecognizerTouchesCancelled(*this, touches, event);
}

void TBForwaderGestureRecognizer::touchesEnded(const pf::TouchSet& touches, const pf::Event* event) {
    pf::GestureRecognizer::touchesEnded(touches, event);
    for (const auto& touch : touches) _currentTouches.erase(touch);
    if (auto delegate = forwaderDelegate()) delegate->forwaderGestureRecognizerTouchesEnded(*this, touches, event);
}

double TBViewDistanceFromTouch::distanceFromTouch(const pf::View& view, const pf::Touch& touch) {
    const pf::Point p = touch.locationInView(&view);
    if (view.bounds().contains(p)) return 0;
    if (view.bounds().insetBy(-kNearMargin, -kNearMargin).contains(p)) return kNearMargin;
    // Farther than the margin gives 1000, which is above the default auto-hide radius of 32.
    return 1000;
}
