// Wacom's Bluetooth styluses.
//
// TBWacomPen is a gravity pen: its strokes come from the touches, through a touch driver chosen
// for the connected model; the kit's device manager discovers and connects the stylus and
// reports its pressure, buttons and battery. Pressure events are ignored until the connected
// device has told its maximum pressure.
//
// TBWacomSDKPen is the older adapter on the outside-kit pen base, where the kit's touch manager
// tells which touch is the stylus. Nothing in the program makes it; it is kept complete.
//
// The kit's callbacks must arrive on the main thread. Main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "CorvaKit/Utils/TBDevice.h"
#include "Pen/Driver/TBGravityPen.h"
#include "Pen/Kits/TBWacomKit.h"
#include "Pen/SDK/TBSDKPen.h"

class TBWacomPen : public TBGravityPen, public TBWacomDeviceDelegate {
public:
    // The device decides the phone and older-tablet adjustments of the driver.
    explicit TBWacomPen(std::shared_ptr<TBWacomKit> kit = TBWacomKit::shared(),
                        std::shared_ptr<TBDevice> device = TBDevice::sharedDevice());

    const char* className() const override { return "TBWacomPen"; }

    void setEnabled(bool enabled) override;
    // The base's, then the name, buttons and driver for the selected device's model.
    void didConnect() override;

    const std::shared_ptr<TBWacomDeviceManager>& manager() const { return _manager; }
    int64_t maximumPressure() const { return _maximumPressure; }

    void wacomDeviceDiscovered(const TBWacomDevice& device) override;
    void wacomDeviceConnected(const TBWacomDevice& device) override;
    void wacomDeviceDisconnected(const TBWacomDevice& device) override;
    void wacomBluetoothPoweredOff() override {}
    void wacomStylusEvent(const TBWacomStylusEvent& event) override;

    // The driver for a device name on a device (the model table); also sets the name shown.
    struct ModelChoice {
        std::shared_ptr<TBPenTouchDriver> driver;
        std::string name;
    };
    static ModelChoice modelChoice(const std::string& deviceName, const TBDevice& device);

protected:
    void init() override;

private:
    std::shared_ptr<TBWacomKit> _kit;
    std::shared_ptr<TBDevice> _device;
    std::shared_ptr<TBWacomDeviceManager> _manager;
    int64_t _maximumPressure = 0;
};

class TBWacomSDKPen : public TBSDKPen, public TBWacomDeviceDelegate {
public:
    explicit TBWacomSDKPen(std::shared_ptr<TBWacomKit> kit = TBWacomKit::shared());

    const char* className() const override { return "TBWacomSDKPen"; }

    void setEnabled(bool enabled) override;
    // The base's, then the name (three models renamed) and the button count of the selected device.
    void didConnect() override;

    const std::shared_ptr<TBWacomDeviceManager>& manager() const { return _manager; }
    const std::shared_ptr<TBWacomTouchManager>& touchManager() const { return _touchManager; }
    int64_t maximumPressure() const { return _maximumPressure; }
    const std::shared_ptr<pf::Touch>& trackedTouch() const { return _trackedTouch; }

    void wacomDeviceDiscovered(const TBWacomDevice& device) override;
    void wacomDeviceConnected(const TBWacomDevice& device) override;
    void wacomDeviceDisconnected(const TBWacomDevice& device) override;
    void wacomBluetoothPoweredOff() override {}
    void wacomStylusEvent(const TBWacomStylusEvent& event) override;

    void touchRunTimeTouchesBeganWithEvent(TBTouchRunTime& runTime, const pf::TouchSet& touches,
                                           const pf::Event* event) override;
    void touchRunTimeTouchesMovedWithEvent(TBTouchRunTime& runTime, const pf::TouchSet& touches,
                                           const pf::Event* event) override;
    void touchRunTimeTouchesEndedWithEvent(TBTouchRunTime& runTime, const pf::TouchSet& touches,
                                           const pf::Event* event) override;
    void touchRunTimeTouchesCancelledWithEvent(TBTouchRunTime& runTime, const pf::TouchSet& touches,
                                               const pf::Event* event) override;

protected:
    void init() override;

private:
    TBPenEventPtr eventAtTrackedTouch_(uint64_t type) const;
    void endTouches_(const pf::TouchSet& touches, const pf::Event* event);

    std::shared_ptr<TBWacomKit> _kit;
    std::shared_ptr<TBWacomDeviceManager> _manager;
    std::shared_ptr<TBWacomTouchManager> _touchManager;
    int64_t _maximumPressure = 0;
    std::shared_ptr<pf::Touch> _trackedTouch;
};
