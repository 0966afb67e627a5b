// Pairing a Bluetooth stylus: the user holds a button on the screen while pressing or switching
// on the stylus. TBPairingButtonViewController shows the pairing button for a pen (170 points
// across, 70 in the phone layout), and while it is held waits up to five seconds for the pen's
// connection state to become 5. Its delegate hears the outcome: will start, paired, cancelled
// (released early) or failed (the time ran out; an alert tells the user too).
//
// Kit-specific subclasses show their kit's own control (or a spinner) in a TBGenericPairingView
// instead; they run no timer and take no touches.
//
// The controller observes its pen's connection state from creation to destruction. It holds its
// delegate weakly, and its timer never outlives it. Main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "Pen/Driver/TBPen.h"
#include "Pen/UI/TBPairingButton.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/UI/Alert.h"
#include "Platform/UI/ViewController.h"

class TBPairingButtonViewController;

class TBPairingButtonDelegate {
public:
    virtual ~TBPairingButtonDelegate() = default;
    virtual void pairingButtonDidPair(TBPairingButtonViewController& controller) = 0;
    virtual void pairingButtonWillStartPairing(TBPairingButtonViewController& controller) {}
    virtual void pairingButtonDidCancel(TBPairingButtonViewController& controller) {}
    virtual void pairingButtonDidFailToPair(TBPairingButtonViewController& controller) {}
};

enum : uint64_t {
    TBPairingUIStyleRegular = 0,
    TBPairingUIStylePhone = 1,
};

class TBPairingButtonViewController : public pf::ViewController {
public:
    static constexpr double kRegularSize = 170;
    static constexpr double kPhoneSize = 70;
    static constexpr double kPairingTimeout = 5.0;

    // Makes TBPen answer pairingViewControllerWithStyle with this controller for every pen that has
    // no control of its own. The program calls it once at start.
    static void installAsPenDefault();

    // initWithPen:pairingUIStyle:
    TBPairingButtonViewController(std::shared_ptr<TBPen> pen, uint64_t pairingUIStyle);
    ~TBPairingButtonViewController() override;
    const char* className() const override { return "TBPairingButtonViewController"; }

    // 170 by 170, or 70 by 70 in the phone layout (any style but 0).
    static double controlSize(uint64_t pairingUIStyle) {
        return pairingUIStyle == TBPairingUIStyleRegular ? kRegularSize : kPhoneSize;
    }

    void loadView() override;
    void viewDidLoad() override;
    // Leaving the window ends the pairing attempt.
    void viewDidDisappear(bool animated) override;
    // Ends a hold under way (its timer and its animation; the delegate hears nothing more of it)
    // and takes down the failure alert: the screen that holds the button has gone, or the
    // workspace it lies in.
    void endPairingAttempt();

    const std::shared_ptr<TBPen>& pen() const { return _pen; }
    uint64_t pairingUIStyle() const { return _pairingUIStyle; }
    std::shared_ptr<TBPairingButtonDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(const std::shared_ptr<TBPairingButtonDelegate>& delegate) { _delegate = delegate; }
    const std::shared_ptr<pf::Timer>& pairingTimer() const { return _pairingTimer; }
    bool willStartPairingWasCalled() const { return _willStartPairingWasCalled; }
    bool darkMode();
    void setDarkMode(bool darkMode);
    // The view as a pairing control (nullptr before it is made or when it is none).
    TBPairingControl* pairingButton();

    virtual void penDidConnect();
    virtual void penConnectionStateDidChange();
    void willStartPairing();
    // For the subclasses: the green look with a centred checkmark of half the view's width.
    void showPairingSuccess();
    // From the pen's "connectionState" observation.
    void observeValueForKeyPath(std::string_view keyPath);

    // The button's actions (also registered by these names).
    void pairingButtonTouchDown_();
    void pairingButtonTouchUp_();
    void pairingButtonTouchCancel_();
    void pairingTimerFired_();

private:
    void setupUnpairedState_();
    void invalidateTimer_();

    std::shared_ptr<TBPen> _pen;
    uint64_t _pairingUIStyle = 0;
    std::weak_ptr<TBPairingButtonDelegate> _delegate;
    std::shared_ptr<pf::Timer> _pairingTimer;
    bool _willStartPairingWasCalled = false;
    pf::Observable::Token _connectionObservation = 0;
    std::weak_ptr<pf::AlertView> _failureAlert;
};
