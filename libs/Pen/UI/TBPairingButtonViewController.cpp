/*
 * Runs the hold-to-pair flow for one pen. A touch-down starts the button's waves, tells the
 * delegate that pairing will start and arms a one-shot timer of kPairingTimeout. A release or
 * cancel before the pen connects resets the button and reports a cancel. The pen's connectionState
 * observation reports success through penDidConnect, while a timer that fires first shows a
 * failure alert and reports a failure. The timer and the alert are kept so endPairingAttempt can
 * end them when the screen goes.
 */
#include "Pen/UI/TBPairingButtonViewController.h"

#include <utility>

#include "CorvaKit/Utils/TBLog.h"
#include "L10n/Foundation/TBL10n.h"
#include "Platform/UI/Alert.h"
#include "Platform/UI/Controls.h"
#include "Platform/Foundation/Threads.h"
#include "SharedUI/TBAppearance.h"

void TBPairingButtonViewController::installAsPenDefault() {
    TBPen::setPairingViewControllerMaker([](TBPen& pen, uint64_t style) -> std::shared_ptr<pf::ViewController> {
        // shared_from_this gives the new controller shared ownership of the pen it was asked
        // about.
        return std::make_shared<TBPairingButtonViewController>(pen.shared_from_this(), style);
    });
}

TBPairingButtonViewController::TBPairingButtonViewController(std::shared_ptr<TBPen> pen, uint64_t pairingUIStyle)
    : _pen(std::move(pen)), _pairingUIStyle(pairingUIStyle) {
    // These names must match the ones viewDidLoad attaches to the control events.
    registerAction("__pairingButtonTouchDown:", [this](pf::Object*) { pairingButtonTouchDown_(); });
    registerAction("__pairingButtonTouchUp:", [this](pf::Object*) { pairingButtonTouchUp_(); });
    registerAction("__pairingButtonTouchCancel:", [this](pf::Object*) { pairingButtonTouchCancel_(); });
    // The observation ends in the destructor, so the raw pointer never outlives the controller.
    if (_pen) {
        // Without a pen there is no observation and the token stays 0, which the destructor reads
        // as none.
        _connectionObservation = _pen->addObserver(
            "connectionState", [this](std::string_view key, const pf::Value&) { observeValueForKeyPath(key); });
    }
}

TBPairingButtonViewController::~TBPairingButtonViewController() {
    if (_pen && _connectionObservation) _pen->removeObserver(_connectionObservation);
    invalidateTimer_();
}

void TBPairingButtonViewController::loadView() {
    // Style 0 gives a 170 by 170 button, and any other style gives 70 by 70.
    const double size = controlSize(_pairingUIStyle);
    setView(std::make_shared<TBPairingButton>(pf::Rect{{0, 0}, {size, size}}));
}

void TBPairingButtonViewController::viewDidLoad() {
    pf::ViewController::viewDidLoad();
    // Starts from a cleared paired flag and no timer before any touch can arrive.
    setupUnpairedState_();
    // Only a control gets the touch targets; a view that is not one, such as TBGenericPairingView,
    // takes no touches.
    if (auto* control = dynamic_cast<pf::Control*>(view().get())) {
        auto self = sharedAs<pf::Object>();
        control->addTarget(self, "__pairingButtonTouchDown:", pf::ControlEventTouchDown);
        control->addTarget(self, "__pairingButtonTouchUp:", pf::ControlEventTouchUpInside);
        control->addTarget(self, "__pairingButtonTouchCancel:", pf::ControlEventTouchCancel);
    }
}

TBPairingControl* TBPairingButtonViewController::pairingButton() { return dynamic_cast<TBPairingControl*>(view().get()); }

bool TBPairingButtonViewController::darkMode() {
    auto* button = pairingButton();
    return button && button->darkMode();
}

void TBPairingButtonViewController::setDarkMode(bool darkMode) {
    if (auto* button = pairingButton()) button->setDarkMode(darkMode);
}

void TBPairingButtonViewController::observeValueForKeyPath(std::string_view keyPath) {
    TBAssert(pf::isMainThread(), "expected on mainThread");
    if (keyPath == "connectionState") penConnectionStateDidChange();
}

void TBPairingButtonViewController::penConnectionStateDidChange() {
    // Only reaching the connected state matters here; losing the connection changes nothing on
    // this screen.
    if (_pen && _pen->connectionState() == TBPenConnectionStateConnected) penDidConnect();
}

void TBPairingButtonViewController::willStartPairing() {
    // penDidConnect reads this flag, so a pen that connects without a hold still sends will-start
    // once before did-pair. Nothing here clears the flag, so later connections do not repeat
    // will-start.
    _willStartPairingWasCalled = true;
    if (auto d = delegate()) d->pairingButtonWillStartPairing(*this);
}

void TBPairingButtonViewController::penDidConnect() {
    if (!_willStartPairingWasCalled) willStartPairing();
    if (auto* button = pairingButton()) {
        // The flag is set before the animation stops, so stopPairingAnimation picks the paired
        // look.
        button->setPaired(true);
        button->stopPairingAnimation();
    }
    // The timer may still run: when it fires it finds the button paired and does nothing.
    if (auto d = delegate()) d->pairingButtonDidPair(*this);
}

void TBPairingButtonViewController::showPairingSuccess() {
    auto& root = view();
    root->setBackgroundColor(TBAppearance::pairingGreenSuccessColor());
    // A 170-wide view gets an 85 by 85 checkmark.
    const double side = root->bounds().size.width / 2;
    auto imageView = std::make_shared<pf::ImageView>(TBPairingCheckmarkImage());
    imageView->setFrame({{0, 0}, {side, side}});
    imageView->setCenter({root->bounds().midX(), root->bounds().midY()});
    root->addSubview(imageView);
}

// ---- Hold to pair ----

void TBPairingButtonViewController::pairingButtonTouchDown_() {
    // A pen that is already connected at touch-down counts as paired at once, with no waves and no
    // timer.
    if (_pen && _pen->connectionState() == TBPenConnectionStateConnected) {
        penDidConnect();
        return;
    }
    if (auto* button = pairingButton()) button->startPairingAnimation();
    willStartPairing();
    // A new hold replaces the timer of an earlier one, which would otherwise fail this hold
    // early with a stale alert.
    invalidateTimer_();
    // The timer holds the controller weakly, so a fire after the controller has gone does nothing.
    std::weak_ptr<TBPairingButtonViewController> weak = sharedAs<TBPairingButtonViewController>();
    _pairingTimer = pf::mainRunLoop().addTimer(kPairingTimeout, false, [weak](pf::Timer&) {
        if (auto self = weak.lock()) self->pairingTimerFired_();
    });
}

void TBPairingButtonViewController::pairingButtonTouchUp_() {
    // After a connection, penDidConnect has already reported the outcome, so the release reports
    // nothing.
    if (_pen && _pen->connectionState() == TBPenConnectionStateConnected) return;
    // Cancelling the timer before the delegate hears of the cancel keeps a failure from following
    // it.
    setupUnpairedState_();
    // With paired now false, this returns the button to its inactive look.
    if (auto* button = pairingButton()) button->stopPairingAnimation();
    if (auto d = delegate()) d->pairingButtonDidCancel(*this);
}

// A touch the system cancels ends the hold like an early release.
void TBPairingButtonViewController::pairingButtonTouchCancel_() { pairingButtonTouchUp_(); }

void TBPairingButtonViewController::pairingTimerFired_() {
    // The timer is dropped first, so endPairingAttempt no longer sees a hold under way after the
    // failure.
    _pairingTimer.reset();
    auto* button = pairingButton();
    // A pen that connected in the meantime has already been reported, so nothing more happens.
    if (button && button->paired()) return;
    setupUnpairedState_();
    if (button) button->stopPairingAnimation();
    auto alert = std::make_shared<pf::AlertView>(
        TBLocalizedString("penSetup/failedToConnect/title", "title of the alert after a failed pairing"),
        TBLocalizedString("penSetup/failedToConnect/message", "text of the alert after a failed pairing"), nullptr,
        TBLocalizedString("penSetup/failedToConnect/ok", "button of the alert after a failed pairing"));
    // It belongs to the screen this button is on: it goes when that screen goes.
    alert->show(*this);
    // Held weakly, so endPairingAttempt can dismiss the alert while it is up without keeping it
    // alive.
    _failureAlert = alert;
    if (auto d = delegate()) d->pairingButtonDidFailToPair(*this);
}

void TBPairingButtonViewController::viewDidDisappear(bool animated) {
    pf::ViewController::viewDidDisappear(animated);
    endPairingAttempt();
}

void TBPairingButtonViewController::endPairingAttempt() {
    // Only a hold still waiting on its timer has an animation to stop, and the delegate is not
    // told.
    if (_pairingTimer) {
        invalidateTimer_();
        if (auto* button = pairingButton(); button && !button->paired()) button->stopPairingAnimation();
    }
    // exchange clears the stored alert whatever happens next; pressing the cancel button of a
    // visible alert dismisses it.
    if (auto alert = std::exchange(_failureAlert, {}).lock(); alert && alert->isVisible())
        alert->pressButton(static_cast<size_t>(alert->cancelButtonIndex()));
}

void TBPairingButtonViewController::setupUnpairedState_() {
    if (auto* button = pairingButton()) button->setPaired(false);
    invalidateTimer_();
}

void TBPairingButtonViewController::invalidateTimer_() {
    // Cancelling stops a pending fire; with no timer, only the reset happens.
    if (_pairingTimer) _pairingTimer->cancel();
    _pairingTimer.reset();
}
