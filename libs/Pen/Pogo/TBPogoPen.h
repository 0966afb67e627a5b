// The Pogo stylus, whose kit tells which of the view's touches is the pen's and gives its
// pressure: the adapter follows the pen's touch through the raw phases of the touch run time and
// the kit's tip and pressure callbacks, and relays a well-formed stroke (a down before any drag or
// up). Every relayed pressure comes from the kit's pen event, a 32-bit float widened to a double.
// The kit's manager is made anew at every enabling.
//
// Main thread only: the kit's callbacks call the relays directly.
#pragma once

#include <memory>

#include "Pen/Kits/TBPogoKit.h"
#include "Pen/SDK/TBSDKPen.h"
#include "Pen/UI/TBPairingButtonViewController.h"

class TBPogoPen : public TBSDKPen, public TBPogoManagerDelegate {
public:
    static constexpr int64_t kPressureResponse = 2;

    explicit TBPogoPen(std::shared_ptr<TBPogoKit> kit = TBPogoKit::shared());

    const char* className() const override { return "TBPogoPen"; }

    void setEnabled(bool enabled) override;
    // The kit stops following the view while the pen is idle.
    void setIdle(bool idle) override;
    std::shared_ptr<pf::ViewController> pairingViewControllerWithStyle(uint64_t style) override;

    const std::shared_ptr<TBPogoManager>& pm() const { return _pm; }

    // The first touch of the set that the kit says is the pen's, or none.
    std::shared_ptr<pf::Touch> pogoTouchFromTouches_(const pf::TouchSet& touches) const;
    // A down at the pen's touch when there is one and the pen is not down (nothing calls it).
    void penDownIfNeededWithTouches_(const pf::TouchSet& touches);

    void touchRunTimeTouchesBeganWithEvent(TBTouchRunTime& runTime, const pf::TouchSet& touches,
                                           const pf::Event* event) override;
    void touchRunTimeTouchesMovedWithEvent(TBTouchRunTime& runTime, const pf::TouchSet& touches,
                                           const pf::Event* event) override;
    void touchRunTimeTouchesEndedWithEvent(TBTouchRunTime& runTime, const pf::TouchSet& touches,
                                           const pf::Event* event) override;
    void touchRunTimeTouchesCancelledWithEvent(TBTouchRunTime& runTime, const pf::TouchSet& touches,
                                               const pf::Event* event) override;

    void pogoTipDown(const TBPogoPenEvent& event) override;
    void pogoPressureChangedWithoutMoving(const TBPogoPenEvent& event) override;
    void pogoButtonDown(uint64_t button) override;
    void pogoButtonUp(uint64_t button) override;
    void pogoWillConnectPen() override;
    void pogoDidConnectPen(const TBPogoKitPen& pen) override;
    void pogoDidDisconnectPen() override;

protected:
    void init() override;

private:
    TBPenEventPtr event_(uint64_t type, const std::shared_ptr<pf::Touch>& touch, double pressure) const;
    double kitPressure_(const std::shared_ptr<pf::Touch>& touch) const;
    void endTouches_(const pf::TouchSet& touches);
    // The pen's touch among the touches down now.
    std::shared_ptr<pf::Touch> currentPogoTouch_() const;

    std::shared_ptr<TBPogoKit> _kit;
    std::shared_ptr<TBPogoManager> _pm;
};

// A spinner in a circle while the pen is found; the checkmark once it connects.
class TBPogoPairingViewController : public TBPairingButtonViewController {
public:
    using TBPairingButtonViewController::TBPairingButtonViewController;
    const char* className() const override { return "TBPogoPairingViewController"; }

    void loadView() override;
    void viewDidLoad() override;
    void penDidConnect() override;

    const std::shared_ptr<pf::ActivityIndicatorView>& spinner() const { return _spinner; }

private:
    std::shared_ptr<pf::ActivityIndicatorView> _spinner;
};
