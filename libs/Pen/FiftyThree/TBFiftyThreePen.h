// The FiftyThree stylus, with a pen tip and an eraser end. Its kit classifies every touch on the
// screen, sometimes only after the touch has begun and sometimes changing its mind, so the adapter
// keeps one stroke per touch (TBFiftyThreeStroke) that holds the touch's events until the kit has
// classified it and then relays them as pen or eraser events. Pressure comes from the kit's
// smoothed touch radius. While the pen application's FiftyThree flag is on, every event of the
// application also goes to the kit.
//
// Main thread only (the kit's callbacks are asserted to arrive there).
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "Pen/FiftyThree/TBFiftyThreeStroke.h"
#include "Pen/Kits/TBFiftyThreeKit.h"
#include "Pen/SDK/TBSDKPen.h"
#include "Pen/UI/TBPairingButtonViewController.h"

class TBFiftyThreePen : public TBSDKPen,
                        public TBFiftyThreePenManagerDelegate,
                        public TBFiftyThreeTouchClassifierDelegate {
public:
    // Radii are limited to this range; the pressure is the radius over the maximum.
    static constexpr float kMinRadius = 1;
    static constexpr float kMaxRadius = 14;
    // The radius taken when the kit has none.
    static constexpr float kDefaultRadius = 4;
    // Strokes whose touch has ended and that are older than this are dropped at the end of any touch.
    static constexpr double kStrokeLifetime = 0.5;

    explicit TBFiftyThreePen(std::shared_ptr<TBFiftyThreeKit> kit = TBFiftyThreeKit::shared());

    const char* className() const override { return "TBFiftyThreePen"; }

    void setEnabled(bool enabled) override;
    std::shared_ptr<pf::ViewController> pairingViewControllerWithStyle(uint64_t style) override;

    const std::map<int64_t, std::shared_ptr<TBFiftyThreeStroke>>& strokes() const { return _strokes; }
    const std::shared_ptr<TBFiftyThreeStroke>& activeStroke() const { return _activeStroke; }
    const std::shared_ptr<TBFiftyThreeKit>& kit() const { return _kit; }

    // The kit's callbacks.
    void penManagerStateChanged(int64_t state) override;
    void penInformationChanged() override;
    void classificationsChanged(const std::vector<TBFiftyThreeClassificationChange>& changes) override;

    void touchRunTimeTouchesBeganWithEvent(TBTouchRunTime& runTime, const pf::TouchSet& touches,
                                           const pf::Event* event) override;
    void touchRunTimeTouchesMovedWithEvent(TBTouchRunTime& runTime, const pf::TouchSet& touches,
                                           const pf::Event* event) override;
    void touchRunTimeTouchesEndedWithEvent(TBTouchRunTime& runTime, const pf::TouchSet& touches,
                                           const pf::Event* event) override;
    // The touch's stroke ends (an open one relays its up) and is dropped.
    void touchRunTimeTouchesCancelledWithEvent(TBTouchRunTime& runTime, const pf::TouchSet& touches,
                                               const pf::Event* event) override;

    void handleTouches_(const pf::TouchSet& touches, uint64_t eventType);
    void removeOldStrokes_();
    // The pressure for a smoothed radius (none: the default radius).
    static double pressureForRadius(std::optional<float> radius);
    // The kit's battery step 0 to 5 as a level (1 - step / 5, except 0, which is unknown); -1 for
    // anything else.
    static double batteryLevelForKitLevel(int64_t level);

protected:
    void init() override;

private:
    std::shared_ptr<TBFiftyThreeKit> _kit;
    std::map<int64_t, std::shared_ptr<TBFiftyThreeStroke>> _strokes;
    std::shared_ptr<TBFiftyThreeStroke> _activeStroke;
};

// The kit's own pairing button in a circle of the control's size.
class TBFiftyThreePairingViewController : public TBPairingButtonViewController {
public:
    TBFiftyThreePairingViewController(std::shared_ptr<TBPen> pen, uint64_t pairingUIStyle,
                                      std::shared_ptr<TBFiftyThreeKit> kit);
    const char* className() const override { return "TBFiftyThreePairingViewController"; }

    void loadView() override;
    void viewDidLoad() override;

    const std::shared_ptr<pf::View>& kitButton() const { return _kitButton; }

private:
    std::shared_ptr<TBFiftyThreeKit> _kit;
    std::shared_ptr<pf::View> _kitButton;
};
