// The Adonit styluses, whose kit recognises the stylus's strokes among the view's touches: the
// adapter turns the kit's strokes into the relays of the outside-kit pen base, and its button,
// battery and connection notifications into buttons, battery level and connection state. While
// the pen is enabled and not idle, the application object hands every event to the kit.
//
// Main thread only: the kit's notifications and callbacks call the relays directly.
#pragma once

#include <memory>
#include <vector>

#include "Pen/Kits/TBAdonitKit.h"
#include "Pen/SDK/TBSDKPen.h"
#include "Pen/UI/TBPairingButtonViewController.h"
#include "Platform/Foundation/Notifications.h"

class TBAdonitPen : public TBSDKPen, public TBJotStrokeDelegate {
public:
    // Kit writing styles.
    static constexpr int64_t kWritingStyleRightHanded = 1;
    static constexpr int64_t kWritingStyleLeftHanded = 4;

    explicit TBAdonitPen(std::shared_ptr<TBAdonitKit> kit = TBAdonitKit::shared());
    ~TBAdonitPen() override;

    const char* className() const override { return "TBAdonitPen"; }

    void setEnabled(bool enabled) override;
    void setIdle(bool idle) override;
    void setHandedness(uint64_t handedness) override;
    // The base's, then the stylus model's name and button count from the kit.
    void didConnect() override;
    std::shared_ptr<pf::ViewController> pairingViewControllerWithStyle(uint64_t style) override;

    const std::shared_ptr<TBJotStylusManager>& manager() const { return _manager; }
    const std::shared_ptr<TBAdonitKit>& kit() const { return _kit; }

    // The kit's notifications.
    void jotStylusButton1Pressed();
    void jotStylusButton1Released();
    void jotStylusButton2Pressed();
    void jotStylusButton2Released();
    void jotStylusBatteryLevelUpdate();
    void jotStylusConnectionStateDidChange(const pf::Notification& notification);

    // The kit's strokes.
    void jotStylusStrokeBegan(const TBJotStroke& stroke) override;
    void jotStylusStrokeMoved(const TBJotStroke& stroke) override;
    void jotStylusStrokeEnded(const TBJotStroke& stroke) override;
    void jotStylusStrokeCancelled(const TBJotStroke& stroke) override;

    TBPenEventPtr penEventFromJotStroke_(const TBJotStrokeSample& sample, uint64_t type) const;

protected:
    void init() override;

private:
    void initManager_();
    void jotStylusStrokeEnded_(const TBJotStroke& stroke);
    // A button or battery notice from an enabled, unconnected pen connects it.
    bool connectIfEnabled_();

    std::shared_ptr<TBAdonitKit> _kit;
    std::shared_ptr<TBJotStylusManager> _manager;
    std::vector<pf::ScopedObserver> _observers;
};

// The Adonit kit's press-to-connect screen in a circle of the control's size.
class TBAdonitPairingViewController : public TBPairingButtonViewController {
public:
    TBAdonitPairingViewController(std::shared_ptr<TBPen> pen, uint64_t pairingUIStyle,
                                  std::shared_ptr<TBJotStylusManager> manager);
    const char* className() const override { return "TBAdonitPairingViewController"; }

    void loadView() override;
    void viewDidLoad() override;
    void penDidConnect() override;

    const std::shared_ptr<TBJotPressToConnectViewController>& jotVC() const { return _jotVC; }

private:
    std::shared_ptr<TBJotStylusManager> _manager;
    std::shared_ptr<TBJotPressToConnectViewController> _jotVC;
};
