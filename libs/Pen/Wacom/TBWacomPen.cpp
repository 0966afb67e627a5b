/*
 * Connects a Bluetooth stylus through the kit's device manager and turns its reports into pen
 * state, in two pen classes that handle discovery, connection and stylus events the same way.
 * Enabling fetches the shared manager once, registers the pen as its delegate and starts
 * discovery. The manager's callbacks then move the state from searching through connecting to
 * connected, and each discovered device is selected. The connected device's maximum pressure is
 * kept to scale raw pressure, and on connect each pen takes the selected device's name and button
 * count. The first class also picks a touch driver by model name; the second follows the touch
 * that the kit's touch manager reports as the stylus and sends pen down, drag and up itself.
 */
#include "Pen/Wacom/TBWacomPen.h"

#include <cctype>

#include "CorvaKit/Utils/TBLog.h"
#include "Pen/Driver/TBFingerPenDriver.h"
#include "Platform/UI/Touch.h"

namespace {

// The string is taken by value so it can be lowered in place. Each char is cast to unsigned char
// first because std::tolower is undefined for negative values other than EOF, which non-ASCII
// bytes give where char is signed.
std::string lowercased(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// This is exact, case-insensitive equality of the whole name, not a prefix or substring match. A
// name with anything appended compares unequal, so every name in the model tables must match in
// full.
bool sameModel(const std::string& deviceName, const char* model) { return lowercased(deviceName) == lowercased(model); }

// Both Wacom pens search the same way; failures are logged under the calling operation's name.
void startDiscovery(const std::shared_ptr<TBWacomDeviceManager>& manager, const char* function) {
    // Without a manager nothing is started, though the callers still set the searching state.
    if (!manager) return;
    // The minimum signal strength is set again before every start, so each discovery runs with the
    // same threshold.
    manager->setMinimumSignalStrength(-100);
    // Only -1 counts as failure; any other return is taken as started.
    if (manager->startDeviceDiscovery() == -1) TBLogError(function, "startDiscovery failed");
}

void stopDiscovery(const std::shared_ptr<TBWacomDeviceManager>& manager, const char* function) {
    // A failed stop is only logged, and the caller still moves to the disabled state.
    if (manager && manager->stopDeviceDiscovery() == -1) TBLogError(function, "stopDeviceDiscovery failed");
}

}  // namespace

// ---- TBWacomPen ----

TBWacomPen::TBWacomPen(std::shared_ptr<TBWacomKit> kit, std::shared_ptr<TBDevice> device)
    : _kit(std::move(kit)), _device(std::move(device)) {}

void TBWacomPen::init() {
    TBGravityPen::init();
    setCompany("Wacom");
    setSupportUrl(TBPenMakerSupportURL("/support/wacom"));
    setType_(TBPenTypeWacom);
}

void TBWacomPen::setEnabled(bool enabled) {
    // A call with the current value does nothing, so discovery is never started twice or stopped
    // while already stopped.
    if (enabled == isEnabled()) return;
    if (enabled) {
        // The manager is fetched and the pen registered as its delegate only on the first enabling
        // that gets one; later enablings reuse it, so the pen registers once.
        if (!_manager && _kit) {
            _manager = _kit->sharedDeviceManager();
            if (_manager) {
                // shared_from_this needs the pen to be owned by a shared_ptr already. The casts
                // pick the delegate base out of the two bases.
                _manager->registerForNotifications(std::static_pointer_cast<TBWacomDeviceDelegate>(
                    std::static_pointer_cast<TBWacomPen>(shared_from_this())));
            }
        }
        // The state becomes searching even when no manager could be had; in that case no discovery
        // runs.
        setConnectionState(TBPenConnectionStateSearching);
        startDiscovery(_manager, TB_FUNC);
    } else {
        stopDiscovery(_manager, TB_FUNC);
        setConnectionState(TBPenConnectionStateDisabled);
    }
    // The base is told last, so the early return above compared against the old enabled value.
    TBGravityPen::setEnabled(enabled);
}

void TBWacomPen::wacomDeviceDiscovered(const TBWacomDevice& device) {
    // Every discovered device is selected at once; nothing here filters by name.
    setConnectionState(TBPenConnectionStateConnecting);
    if (_manager) _manager->selectDevice(device);
}

void TBWacomPen::wacomDeviceConnected(const TBWacomDevice& device) {
    // Stored before the state changes, so pressure events that arrive once connected can be
    // scaled. A device that reports 0 leaves every pressure event ignored.
    _maximumPressure = device.maximumPressure;
    setConnectionState(TBPenConnectionStateConnected);
}

// The device argument is not checked, so any disconnect report drops the state.
void TBWacomPen::wacomDeviceDisconnected(const TBWacomDevice&) { setConnectionState(TBPenConnectionStateDisconnected); }

void TBWacomPen::wacomStylusEvent(const TBWacomStylusEvent& event) {
    if (!isEnabled()) return;
    // The first stylus event while not connected only sets the connected state and is itself
    // dropped, whatever its kind.
    if (connectionState() != TBPenConnectionStateConnected) {
        // A stylus that talks is there: the event itself only connects it.
        setConnectionState(TBPenConnectionStateConnected);
        return;
    }
    switch (event.kind) {
        case TBWacomStylusEvent::Kind::Pressure:
            if (_maximumPressure <= 0) {
                // Connected by a stylus event before the device told its range: no pressure
                // can be worked out yet (it would divide by zero).
                TBLogError(TB_FUNC, "pressure %f ignored: the maximum pressure is not known", event.pressure);
                return;
            }
            // Raw pressure becomes a fraction of the device's maximum: a reading of 512 with a
            // maximum of 1024 gives 0.5.
            setPressure(event.pressure / static_cast<double>(_maximumPressure));
            break;
        // The kit numbers buttons from 1 and the pen from 0, so button 1 becomes index 0.
        case TBWacomStylusEvent::Kind::ButtonPressed: buttonDown_(static_cast<uint64_t>(event.button - 1)); break;
        case TBWacomStylusEvent::Kind::ButtonReleased: buttonUp_(static_cast<uint64_t>(event.button - 1)); break;
        // The kit reports the level as a percentage, so 80 becomes 0.8.
        case TBWacomStylusEvent::Kind::BatteryLevel: setBatteryLevel(static_cast<double>(event.batteryLevel) / 100); break;
        case TBWacomStylusEvent::Kind::Other: break;
    }
}

// Known names get fixed touch-mass limits, and any other name gets the generic radio-tip limits
// and keeps its own name. For models on the radio driver, a phone then halves the minimum and adds
// 2 to the maximum. The function is static and depends only on its arguments.
TBWacomPen::ModelChoice TBWacomPen::modelChoice(const std::string& deviceName, const TBDevice& device) {
    // A missing platform string counts as empty and matches neither phone marker.
    const std::string platformString = device.platformString().value_or("");
    const bool phone = platformString.find("iPhone") != std::string::npos ||
                       platformString.find("iPod") != std::string::npos;
    // The older tablet platform lowers the minimum touch mass of two of the radio models.
    const bool iPad3 = device.platform() == TBDevice_iPad3;

    ModelChoice choice;
    std::shared_ptr<TBRadioTipPenDriver> radio;
    // The two mini-tip branches set the driver directly and leave radio null, so the phone
    // adjustment below skips them.
    if (sameModel(deviceName, "Intuos Creative Stylus")) {
        choice.driver = std::make_shared<TBMiniTipPenDriver>();
        choice.name = "Creative Stylus";
    } else if (sameModel(deviceName, "Bamboo Sketch") || sameModel(deviceName, "Bamboo fineline")) {
        choice.driver = std::make_shared<TBMiniTipPenDriver>();
        // Only a maximum is set for these models; no minimum is set here.
        choice.driver->setMaxTouchMass(1000);
        choice.name = "Bamboo";
    } else if (sameModel(deviceName, "Intuos Creative Stylus 2")) {
        radio = std::make_shared<TBRadioTipPenDriver>();
        radio->setMinTouchMass(iPad3 ? 500 : 2500);
        radio->setMaxTouchMass(14000);
        choice.name = "Creative Stylus 2";
    } else if (sameModel(deviceName, "Bamboo Stylus fineline")) {
        radio = std::make_shared<TBRadioTipPenDriver>();
        radio->setMinTouchMass(iPad3 ? 400 : 1000);
        radio->setMaxTouchMass(4500);
        choice.name = "Bamboo Fineline";
    } else {
        // Unknown names get these limits and are shown as given. This includes the empty name that
        // didConnect passes when no device is selected.
        radio = std::make_shared<TBRadioTipPenDriver>();
        radio->setMinTouchMass(2500);
        radio->setMaxTouchMass(4500);
        choice.name = deviceName;
    }
    if (radio) {
        if (phone) {
            // For an unknown model on a phone, 2500 becomes 1250 and 4500 becomes 4502.
            radio->setMinTouchMass(radio->minTouchMass() / 2);
            radio->setMaxTouchMass(radio->maxTouchMass() + 2);
        }
        choice.driver = radio;
    }
    return choice;
}

void TBWacomPen::didConnect() {
    // The base runs first, then the device-specific settings.
    TBGravityPen::didConnect();
    // Connected by a stylus event, no device may be selected yet: the pen keeps its name and gets
    // the driver of an unknown model.
    auto device = _manager ? _manager->selectedDevice() : std::nullopt;
    // The name and button count are set only when a device is selected.
    if (device) {
        setName(device->name);
        setNumberOfButtons(device->buttonCount);
        _manager->printDeviceInformation(*device);
    }
    // The injected device is used; without one, the shared device decides the phone and tablet
    // adjustments.
    auto choice = modelChoice(device ? device->name : std::string(), _device ? *_device : *TBDevice::sharedDevice());
    // The model's display name replaces the raw name set above only when there is a device.
    // Without one, the pen keeps its earlier name but still gets the unknown-model driver.
    if (device) setName(choice.name);
    setPenTouchDriver(choice.driver);
}

// ---- TBWacomSDKPen ----

TBWacomSDKPen::TBWacomSDKPen(std::shared_ptr<TBWacomKit> kit) : _kit(std::move(kit)) {}

void TBWacomSDKPen::init() {
    TBSDKPen::init();
    setCompany("Wacom");
    setSupportUrl(TBPenMakerSupportURL("/support/wacom"));
    setType_(TBPenTypeWacom);
}

// This follows TBWacomPen::setEnabled, and also fetches the touch manager and switches on touch
// rejection in the same one-time branch as the manager.
void TBWacomSDKPen::setEnabled(bool enabled) {
    if (enabled == isEnabled()) return;
    if (enabled) {
        if (!_manager && _kit) {
            _manager = _kit->sharedDeviceManager();
            if (_manager) {
                _manager->registerForNotifications(std::static_pointer_cast<TBWacomDeviceDelegate>(
                    std::static_pointer_cast<TBWacomSDKPen>(shared_from_this())));
            }
            // This is fetched in the same branch as the device manager. If the kit gave no device
            // manager, a later enabling fetches both again.
            _touchManager = _kit->sharedTouchManager();
            if (_touchManager) _touchManager->setTouchRejectionEnabled(true);
        }
        setConnectionState(TBPenConnectionStateSearching);
        startDiscovery(_manager, TB_FUNC);
    } else {
        stopDiscovery(_manager, TB_FUNC);
        setConnectionState(TBPenConnectionStateDisabled);
    }
    TBSDKPen::setEnabled(enabled);
}

void TBWacomSDKPen::wacomDeviceDiscovered(const TBWacomDevice& device) {
    setConnectionState(TBPenConnectionStateConnecting);
    if (_manager) _manager->selectDevice(device);
}

void TBWacomSDKPen::wacomDeviceConnected(const TBWacomDevice& device) {
    _maximumPressure = device.maximumPressure;
    setConnectionState(TBPenConnectionStateConnected);
}

void TBWacomSDKPen::wacomDeviceDisconnected(const TBWacomDevice&) {
    setConnectionState(TBPenConnectionStateDisconnected);
}

void TBWacomSDKPen::wacomStylusEvent(const TBWacomStylusEvent& event) {
    if (!isEnabled()) return;
    // As in TBWacomPen, the first event while not connected only connects and is dropped.
    if (connectionState() != TBPenConnectionStateConnected) {
        setConnectionState(TBPenConnectionStateConnected);
        return;
    }
    switch (event.kind) {
        case TBWacomStylusEvent::Kind::Pressure:
            if (_maximumPressure <= 0) {
                TBLogError(TB_FUNC, "pressure %f ignored: the maximum pressure is not known", event.pressure);
                return;
            }
            // The TBPen version is called explicitly, skipping any override in between. The
            // scaling is the same fraction of the maximum.
            TBPen::setPressure(event.pressure / static_cast<double>(_maximumPressure));
            break;
        case TBWacomStylusEvent::Kind::ButtonPressed: buttonDown_(static_cast<uint64_t>(event.button - 1)); break;
        case TBWacomStylusEvent::Kind::ButtonReleased: buttonUp_(static_cast<uint64_t>(event.button - 1)); break;
        case TBWacomStylusEvent::Kind::BatteryLevel: setBatteryLevel(static_cast<double>(event.batteryLevel) / 100); break;
        case TBWacomStylusEvent::Kind::Other: break;
    }
}

void TBWacomSDKPen::didConnect() {
    TBSDKPen::didConnect();
    auto device = _manager ? _manager->selectedDevice() : std::nullopt;
    // Without a selected device, the name and button count stay as they were.
    if (!device) return;
    std::string name = device->name;
    // Only these three names are renamed; every other model keeps the device's name.
    if (sameModel(name, "Intuos Creative Stylus")) {
        name = "Creative Stylus";
    } else if (sameModel(name, "Intuos Creative Stylus 2")) {
        name = "Creative Stylus 2";
    } else if (sameModel(name, "Bamboo Stylus fineline")) {
        name = "Bamboo Fineline";
    }
    setName(name);
    setNumberOfButtons(device->buttonCount);
}

// Builds a pen event of the given type carrying the pen's current pressure. The touch manager's
// location for the tracked touch is used first, then the touch's own location in the view. With no
// tracked touch at all, the location stays default-constructed.
TBPenEventPtr TBWacomSDKPen::eventAtTrackedTouch_(uint64_t type) const {
    TBPoint location;
    bool found = false;
    if (_touchManager) {
        for (const auto& tracked : _touchManager->trackedTouches()) {
            // Touches are matched by identity of the shared pointer.
            if (tracked.touch == _trackedTouch) {
                location = tracked.location;
                found = true;
                break;
            }
        }
    }
    if (!found && _trackedTouch) location = _trackedTouch->locationInView(view().get());
    auto event = std::make_shared<TBPenEvent>();
    event->setType(type);
    event->setLocation(location);
    event->setPressure(pressure());
    return event;
}

void TBWacomSDKPen::touchRunTimeTouchesBeganWithEvent(TBTouchRunTime&, const pf::TouchSet& touches,
                                                     const pf::Event* event) {
    if (!_touchManager) return;
    // New touches go to the touch manager first, so its tracked list can include them before the
    // search below.
    _touchManager->addTouches(touches, view(), event);
    // A finger landing beside the stylus neither takes its place nor loses its stroke.
    if (_trackedTouch) return;
    // The first tracked touch among the new ones becomes the stylus. If none is, no stroke starts,
    // and moves do not search, so only a later began can pick one.
    for (const auto& tracked : _touchManager->trackedTouches()) {
        if (touches.count(tracked.touch)) {
            _trackedTouch = tracked.touch;
            break;
        }
    }
    // The down event is built after the touch is chosen, from the manager's location for it.
    if (_trackedTouch) penDown_(eventAtTrackedTouch_(TBTouchEventDownType), {});
}

void TBWacomSDKPen::touchRunTimeTouchesMovedWithEvent(TBTouchRunTime&, const pf::TouchSet& touches,
                                                     const pf::Event* event) {
    if (!_touchManager) return;
    // Exceptions from the touch manager are logged and swallowed so none leaves the touch
    // delivery. A throw skips this move's pen events.
    try {
        _touchManager->moveTouches(touches, event);
        if (!_trackedTouch) return;
        // If the pen is not down, this move starts the stroke with a down event instead of a drag.
        if (penDown()) {
            penDragged_({eventAtTrackedTouch_(TBTouchEventDraggedType)});
        } else {
            penDown_(eventAtTrackedTouch_(TBTouchEventDownType), {});
        }
    } catch (const std::exception& error) {
        TBLogError(TB_FUNC, "Wacom error: %s", error.what());
    }
}

void TBWacomSDKPen::touchRunTimeTouchesEndedWithEvent(TBTouchRunTime&, const pf::TouchSet& touches,
                                                     const pf::Event* event) {
    // Ended and cancelled touches take the same path.
    endTouches_(touches, event);
}

void TBWacomSDKPen::touchRunTimeTouchesCancelledWithEvent(TBTouchRunTime&, const pf::TouchSet& touches,
                                                         const pf::Event* event) {
    endTouches_(touches, event);
}

void TBWacomSDKPen::endTouches_(const pf::TouchSet& touches, const pf::Event* event) {
    if (!_touchManager) return;
    try {
        // Final positions go to the manager before the up event is built, so the up lands where
        // the touch ended.
        _touchManager->moveTouches(touches, event);
    } catch (const std::exception& error) {
        // An exception must not leave through the touch delivery.
        TBLogError(TB_FUNC, "Wacom error: %s", error.what());
    }
    // Only the stylus's own lift ends its stroke; a finger lifting beside it does not.
    if (_trackedTouch && touches.count(_trackedTouch)) {
        // A down is sent first when the pen is not down, so every up follows a down.
        if (!penDown()) penDown_(eventAtTrackedTouch_(TBTouchEventDownType), {});
        penUp_(eventAtTrackedTouch_(TBTouchEventUpType));
        // The tracked touch is cleared so the next began can pick a new stylus touch.
        _trackedTouch.reset();
    }
    // Touches are removed last, so the up event above still found the touch in the manager's list.
    // This also runs when moveTouches threw.
    _touchManager->removeTouches(touches);
}
