/*
 * Implements the null Wacom kit and a test fake. Each is kit, device manager and touch manager at
 * once, so sharedDeviceManager and sharedTouchManager return the same object under shared
 * ownership. The fake appends a string to calls for each manager call, stores what it is given
 * (signal strength, selection, touch rejection), and returns discoveryResult from both discovery
 * start and stop. Its discover, connect, disconnect, poweredOff and stylusEvent call a weakly held
 * delegate directly. Its touch manager keeps added touches in order and reports only those of
 * stylus type, located in the view last given to addTouches.
 */
#include "Pen/Kits/TBWacomKit.h"

#include <algorithm>

#include "Platform/UI/Touch.h"

namespace {

// No stylus on this platform: discovery runs and finds nothing; no touch is the stylus.
class TBNullWacomKit : public TBWacomKit,
                       public TBWacomDeviceManager,
                       public TBWacomTouchManager,
                       public std::enable_shared_from_this<TBNullWacomKit> {
public:
    std::shared_ptr<TBWacomDeviceManager> sharedDeviceManager() override {
        // Aliasing pointer to this same object; this requires the kit to be owned by a shared_ptr,
        // which makeNullKit provides.
        return std::shared_ptr<TBWacomDeviceManager>(shared_from_this(), this);
    }
    std::shared_ptr<TBWacomTouchManager> sharedTouchManager() override {
        return std::shared_ptr<TBWacomTouchManager>(shared_from_this(), this);
    }
    void registerForNotifications(std::weak_ptr<TBWacomDeviceDelegate>) override {}
    void setMinimumSignalStrength(int64_t) override {}
    // 0 reports success, since only -1 means failure.
    int64_t startDeviceDiscovery() override { return 0; }
    int64_t stopDeviceDiscovery() override { return 0; }
    void selectDevice(const TBWacomDevice&) override {}
    std::optional<TBWacomDevice> selectedDevice() const override { return std::nullopt; }
    void printDeviceInformation(const TBWacomDevice&) override {}
    void setTouchRejectionEnabled(bool) override {}
    void addTouches(const pf::TouchSet&, const std::shared_ptr<pf::View>&, const pf::Event*) override {}
    void moveTouches(const pf::TouchSet&, const pf::Event*) override {}
    void removeTouches(const pf::TouchSet&) override {}
    std::vector<TBWacomTrackedTouch> trackedTouches() const override { return {}; }
};

}  // namespace

std::shared_ptr<TBWacomKit> TBWacomKit::makeNullKit() { return std::make_shared<TBNullWacomKit>(); }

// ---- TBFakeWacomKit ----

std::shared_ptr<TBWacomDeviceManager> TBFakeWacomKit::sharedDeviceManager() {
    calls.push_back("sharedDeviceManager");
    // Both managers are this one object, so state set through one is seen through the other.
    return std::shared_ptr<TBWacomDeviceManager>(shared_from_this(), this);
}

std::shared_ptr<TBWacomTouchManager> TBFakeWacomKit::sharedTouchManager() {
    calls.push_back("sharedTouchManager");
    return std::shared_ptr<TBWacomTouchManager>(shared_from_this(), this);
}

void TBFakeWacomKit::registerForNotifications(std::weak_ptr<TBWacomDeviceDelegate> delegate) {
    calls.push_back("registerForNotifications");
    _delegate = std::move(delegate);
}

void TBFakeWacomKit::setMinimumSignalStrength(int64_t strength) {
    calls.push_back("minimumSignalStrength " + std::to_string(strength));
    minimumSignalStrength = strength;
}

int64_t TBFakeWacomKit::startDeviceDiscovery() {
    calls.push_back("startDeviceDiscovery");
    // Start and stop both return discoveryResult, so setting it to -1 makes either of them fail.
    return discoveryResult;
}

int64_t TBFakeWacomKit::stopDeviceDiscovery() {
    calls.push_back("stopDeviceDiscovery");
    return discoveryResult;
}

void TBFakeWacomKit::selectDevice(const TBWacomDevice& device) {
    calls.push_back("selectDevice " + device.name);
    selected = device;
}

void TBFakeWacomKit::printDeviceInformation(const TBWacomDevice& device) {
    calls.push_back("printDeviceInformation " + device.name);
}

void TBFakeWacomKit::setTouchRejectionEnabled(bool enabled) {
    calls.push_back(enabled ? "touchRejection on" : "touchRejection off");
    touchRejection = enabled;
}

void TBFakeWacomKit::addTouches(const pf::TouchSet& touches, const std::shared_ptr<pf::View>& view,
                                const pf::Event*) {
    // Only the latest view is kept, and weakly. If that view is gone, trackedTouches passes a null
    // view to locationInView.
    _view = view;
    for (const auto& t : touches) {
        // Each touch is kept once, in first-added order, even when it is added again.
        if (std::find(_tracked.begin(), _tracked.end(), t) == _tracked.end()) _tracked.push_back(t);
    }
}

void TBFakeWacomKit::moveTouches(const pf::TouchSet&, const pf::Event*) {
    // Throws on every move while throwOnMove is set, whatever the touches are.
    if (throwOnMove) throw TBWacomKitError("lost the stylus");
}

void TBFakeWacomKit::removeTouches(const pf::TouchSet& touches) {
    // Erase-remove drops every copy of each touch. Touches that were never added are ignored.
    for (const auto& t : touches) _tracked.erase(std::remove(_tracked.begin(), _tracked.end(), t), _tracked.end());
}

std::vector<TBWacomTrackedTouch> TBFakeWacomKit::trackedTouches() const {
    std::vector<TBWacomTrackedTouch> out;
    auto view = _view.lock();
    for (const auto& touch : _tracked) {
        // Locations are read at call time, not stored, so they follow the touch as it moves.
        if (touch->type() == pf::Touch::Type::Stylus) out.push_back({touch, touch->locationInView(view.get())});
    }
    return out;
}

void TBFakeWacomKit::discover(const TBWacomDevice& device) {
    if (auto d = _delegate.lock()) d->wacomDeviceDiscovered(device);
}

void TBFakeWacomKit::connect(const TBWacomDevice& device) {
    // Unlike selectDevice, this records nothing in calls. It still updates selected, so a later
    // disconnect reports this device.
    selected = device;
    if (auto d = _delegate.lock()) d->wacomDeviceConnected(device);
}

void TBFakeWacomKit::disconnect() {
    // With nothing selected, the delegate gets a default device: empty name, zero maximum pressure
    // and zero buttons.
    if (auto d = _delegate.lock()) d->wacomDeviceDisconnected(selected.value_or(TBWacomDevice{}));
}

void TBFakeWacomKit::poweredOff() {
    if (auto d = _delegate.lock()) d->wacomBluetoothPoweredOff();
}

void TBFakeWacomKit::stylusEvent(const TBWacomStylusEvent& event) {
    if (auto d = _delegate.lock()) d->wacomStylusEvent(event);
}
