/*
 * Forwards each touch phase to the delegate after the base recogniser has handled it, and keeps
 * its own set of live touches: began adds to it, cancelled and ended remove from it, and reset
 * empties it. The set changes before the delegate is called, so a delegate reading currentTouches
 * during began already sees the new touches, and during ended no longer sees the finished ones.
 */
#include "Pen/Gravity/TBDriveThru.h"

TBDriveThru::TBDriveThru() { configure_(); }

TBDriveThru::TBDriveThru(std::shared_ptr<pf::Object> target, std::string action)
    : pf::GestureRecognizer(std::move(target), std::move(action)) {
    configure_();
}

// Both constructors run this, so the recogniser never holds back or cancels the view's own touch
// delivery, however it was made.
void TBDriveThru::configure_() {
    setCancelsTouchesInView(false);
    setDelaysTouchesBegan(false);
    setDelaysTouchesEnded(false);
}

void TBDriveThru::touchesBegan(const pf::TouchSet& touches, const pf::Event* event) {
    pf::GestureRecognizer::touchesBegan(touches, event);
    _touches.insert(touches.begin(), touches.end());
    // The delegate is held weakly and locked for each call; once it is gone, phases still update
    // the set but reach no one.
    if (auto delegate = driveThruDelegate()) delegate->driveThruTouchesBeganWithEvent(*this, touches, event);
}

void TBDriveThru::touchesMoved(const pf::TouchSet& touches, const pf::Event* event) {
    pf::GestureRecognizer::touchesMoved(touches, event);
    if (auto delegate = driveThruDelegate()) delegate->driveThruTouchesMovedWithEvent(*this, touches, event);
}

void TBDriveThru::touchesCancelled(const pf::TouchSet& touches, const pf::Event* event) {
    pf::GestureRecognizer::touchesCancelled(touches, event);
    for (const auto& touch : touches) _touches.erase(touch);
    if (auto delegate = driveThruDelegate()) delegate->driveThruTouchesCancelledWithEvent(*this, touches, event);
}

void TBDriveThru::touchesEnded(const pf::TouchSet& touches, const pf::Event* event) {
    pf::GestureRecognizer::touchesEnded(touches, event);
    for (const auto& touch : touches) _touches.erase(touch);
    if (auto delegate = driveThruDelegate()) delegate->driveThruTouchesEndedWithEvent(*this, touches, event);
}

void TBDriveThru::reset() {
    pf::GestureRecognizer::reset();
    _touches.clear();
}
