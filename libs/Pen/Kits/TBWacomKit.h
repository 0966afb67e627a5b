// The Wacom stylus kit, as the Wacom pens use it: a shared device manager that discovers styluses
// above a signal strength, connects the one selected and reports its stylus events (pressure with
// the device's integer maximum, buttons numbered from 1, battery 0 to 100), and, for the older
// adapter, a touch manager that follows the view's touches and tells which one is the stylus.
// The callbacks must arrive on the main thread.
//
// TBNullWacomKit discovers nothing; TBFakeWacomKit lets a test play devices and events.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "CorvaKit/Utils/TBGeometry.h"
#include "Pen/Kits/TBKitSlot.h"
#include "Platform/UI/View.h"

namespace pf {
class Event;
class Touch;
}  // namespace pf

struct TBWacomDevice {
    std::string name;
    int64_t maximumPressure = 0;
    uint64_t buttonCount = 0;
};

struct TBWacomStylusEvent {
    enum class Kind { Pressure, ButtonPressed, ButtonReleased, BatteryLevel, Other };
    Kind kind = Kind::Other;
    double pressure = 0;
    // From 1.
    int64_t button = 0;
    // 0 to 100.
    int64_t batteryLevel = 0;
};

class TBWacomDeviceDelegate {
public:
    virtual ~TBWacomDeviceDelegate() = default;
    virtual void wacomDeviceDiscovered(const TBWacomDevice& device) {}
    virtual void wacomDeviceConnected(const TBWacomDevice& device) {}
    virtual void wacomDeviceDisconnected(const TBWacomDevice& device) {}
    virtual void wacomBluetoothPoweredOff() {}
    virtual void wacomStylusEvent(const TBWacomStylusEvent& event) {}
};

class TBWacomDeviceManager {
public:
    virtual ~TBWacomDeviceManager() = default;
    virtual void registerForNotifications(std::weak_ptr<TBWacomDeviceDelegate> delegate) = 0;
    virtual void setMinimumSignalStrength(int64_t strength) = 0;
    // -1 on failure.
    virtual int64_t startDeviceDiscovery() = 0;
    virtual int64_t stopDeviceDiscovery() = 0;
    virtual void selectDevice(const TBWacomDevice& device) = 0;
    virtual std::optional<TBWacomDevice> selectedDevice() const = 0;
    // Diagnostic print of the device.
    virtual void printDeviceInformation(const TBWacomDevice& device) = 0;
};

// A touch the touch manager follows: the platform's touch and where it is now in the view.
struct TBWacomTrackedTouch {
    std::shared_ptr<pf::Touch> touch;
    TBPoint location;
};

// Thrown by the touch manager when it loses track.
class TBWacomKitError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TBWacomTouchManager {
public:
    virtual ~TBWacomTouchManager() = default;
    virtual void setTouchRejectionEnabled(bool enabled) = 0;
    virtual void addTouches(const pf::TouchSet& touches, const std::shared_ptr<pf::View>& view,
                            const pf::Event* event) = 0;
    // May throw TBWacomKitError.
    virtual void moveTouches(const pf::TouchSet& touches, const pf::Event* event) = 0;
    virtual void removeTouches(const pf::TouchSet& touches) = 0;
    virtual std::vector<TBWacomTrackedTouch> trackedTouches() const = 0;
};

class TBWacomKit {
public:
    virtual ~TBWacomKit() = default;
    virtual std::shared_ptr<TBWacomDeviceManager> sharedDeviceManager() = 0;
    virtual std::shared_ptr<TBWacomTouchManager> sharedTouchManager() = 0;

    static std::shared_ptr<TBWacomKit> shared() { return TBKitSlot<TBWacomKit>::get(); }
    static std::shared_ptr<TBWacomKit> setShared(std::shared_ptr<TBWacomKit> kit) {
        return TBKitSlot<TBWacomKit>::set(std::move(kit));
    }
    static std::shared_ptr<TBWacomKit> makeNullKit();
};

class TBFakeWacomKit : public TBWacomKit,
                       public TBWacomDeviceManager,
                       public TBWacomTouchManager,
                       public std::enable_shared_from_this<TBFakeWacomKit> {
public:
    std::shared_ptr<TBWacomDeviceManager> sharedDeviceManager() override;
    std::shared_ptr<TBWacomTouchManager> sharedTouchManager() override;

    void registerForNotifications(std::weak_ptr<TBWacomDeviceDelegate> delegate) override;
    void setMinimumSignalStrength(int64_t strength) override;
    int64_t startDeviceDiscovery() override;
    int64_t stopDeviceDiscovery() override;
    void selectDevice(const TBWacomDevice& device) override;
    std::optional<TBWacomDevice> selectedDevice() const override { return selected; }
    void printDeviceInformation(const TBWacomDevice& device) override;

    void setTouchRejectionEnabled(bool enabled) override;
    void addTouches(const pf::TouchSet& touches, const std::shared_ptr<pf::View>& view, const pf::Event* event) override;
    void moveTouches(const pf::TouchSet& touches, const pf::Event* event) override;
    void removeTouches(const pf::TouchSet& touches) override;
    std::vector<TBWacomTrackedTouch> trackedTouches() const override;

    // The stylus.
    void discover(const TBWacomDevice& device);
    void connect(const TBWacomDevice& device);
    void disconnect();
    void poweredOff();
    void stylusEvent(const TBWacomStylusEvent& event);
    void pressure(double value) { stylusEvent({TBWacomStylusEvent::Kind::Pressure, value, 0, 0}); }
    void button(int64_t number, bool pressed) {
        stylusEvent({pressed ? TBWacomStylusEvent::Kind::ButtonPressed : TBWacomStylusEvent::Kind::ButtonReleased, 0,
                     number, 0});
    }
    void battery(int64_t level) { stylusEvent({TBWacomStylusEvent::Kind::BatteryLevel, 0, 0, level}); }

    std::vector<std::string> calls;
    int64_t minimumSignalStrength = 0;
    int64_t discoveryResult = 0;
    std::optional<TBWacomDevice> selected;
    bool touchRejection = false;
    // The touch manager takes the touches of stylus type for the stylus.
    // moveTouches throws while set.
    bool throwOnMove = false;

private:
    std::weak_ptr<TBWacomDeviceDelegate> _delegate;
    std::weak_ptr<pf::View> _view;
    std::vector<std::shared_ptr<pf::Touch>> _tracked;
};
