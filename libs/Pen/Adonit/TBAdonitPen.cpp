/*
 * Drives a TBSDKPen from Adonit's stylus kit. init sets the pen's identity and subscribes to the
 * kit's button, battery and connection notifications. setEnabled creates the kit's stylus manager
 * on first use, makes this pen its stroke delegate and registers the view. The manager's stroke
 * callbacks turn coalesced samples into pen down, drag and up events. A button or battery
 * notification while enabled also marks the pen connected. The pairing view controller here hosts
 * the kit's press-to-connect view inside a round generic view.
 */
#include "Pen/Adonit/TBAdonitPen.h"

#include "CorvaKit/Utils/TBLog.h"
#include "Pen/App/TBPenApplication.h"
#include "SharedUI/TBAppearance.h"

TBAdonitPen::TBAdonitPen(std::shared_ptr<TBAdonitKit> kit) : _kit(std::move(kit)) {}

TBAdonitPen::~TBAdonitPen() = default;

void TBAdonitPen::init() {
    // The base is initialised first so the values set after it are not overwritten.
    TBSDKPen::init();
    setCompany("Adonit");
    setSupportUrl(TBPenMakerSupportURL("/support/adonit"));
    setNumberOfButtons(2);
    setType_(TBPenTypeAdonit);
    // The observers go with the pen (their tokens are removed in its destructor), so the raw
    // pointer never outlives it.
    auto& center = pf::NotificationCenter::defaultCenter();
    auto observe = [&](const char* name, std::function<void(const pf::Notification&)> handler) {
        _observers.emplace_back(center, center.addObserver(name, nullptr, std::move(handler)));
    };
    observe(TBJotStylusButton1DownNotification, [this](const pf::Notification&) { jotStylusButton1Pressed(); });
    observe(TBJotStylusButton1UpNotification, [this](const pf::Notification&) { jotStylusButton1Released(); });
    observe(TBJotStylusButton2DownNotification, [this](const pf::Notification&) { jotStylusButton2Pressed(); });
    observe(TBJotStylusButton2UpNotification, [this](const pf::Notification&) { jotStylusButton2Released(); });
    observe(TBJotStylusBatteryLevelNotification, [this](const pf::Notification&) { jotStylusBatteryLevelUpdate(); });
    observe(TBJotStylusConnectionStatusNotification,
            [this](const pf::Notification& n) { jotStylusConnectionStateDidChange(n); });
}

void TBAdonitPen::initManager_() {
    // With no kit or no manager, _manager stays null. Every later use checks it.
    if (!_kit) return;
    _manager = _kit->sharedStylusManager();
    if (!_manager) return;
    // shared_from_this needs the pen to be owned by a shared_ptr when this runs. The cast goes
    // through TBAdonitPen to reach the delegate base.
    _manager->setStrokeDelegate(std::static_pointer_cast<TBJotStrokeDelegate>(std::static_pointer_cast<TBAdonitPen>(shared_from_this())));
    _manager->setCoalescedStrokesEnabled(true);
    _manager->setEnableGesturesSuggestionDelay(0.25);
    // The current handedness sets the writing style here, and setHandedness keeps it in step
    // afterwards.
    _manager->setWritingStyle(handedness() == TBHandednessLeft ? kWritingStyleLeftHanded : kWritingStyleRightHanded);
}

void TBAdonitPen::setEnabled(bool enabled) {
    // Returning early on no change keeps repeated calls from registering the view twice.
    if (enabled == isEnabled()) return;
    TBSDKPen::setEnabled(enabled);
    TBPenApplication::setAdonitSDKEnabled(enabled);
    if (enabled) {
        // The manager is created only on the first enable.
        if (!_manager) initManager_();
        if (_manager) {
            _manager->enable();
            // The delegate and coalescing are set again on every enable, not only when the manager
            // is first made.
            _manager->setStrokeDelegate(
                std::static_pointer_cast<TBJotStrokeDelegate>(std::static_pointer_cast<TBAdonitPen>(shared_from_this())));
            _manager->setCoalescedStrokesEnabled(true);
        }
        // The state becomes Searching even when no manager could be made.
        setConnectionState(TBPenConnectionStateSearching);
        if (_manager) _manager->registerView(view());
    } else {
        if (_manager) {
            // Teardown runs in reverse: the view is unregistered before the manager is disabled
            // and discovery stops.
            _manager->unregisterView(view());
            _manager->disable();
            _manager->stopDiscovery();
        }
        setConnectionState(TBPenConnectionStateDisabled);
    }
}

void TBAdonitPen::setIdle(bool idle) {
    TBSDKPen::setIdle(idle);
    // Idle switches the SDK flag off for the whole application without touching the manager.
    TBPenApplication::setAdonitSDKEnabled(!idle);
}

void TBAdonitPen::setHandedness(uint64_t handedness) {
    TBSDKPen::setHandedness(handedness);
    if (!_manager) return;
    // Values other than left and right leave the writing style as it was.
    if (handedness == TBHandednessRight) {
        _manager->setWritingStyle(kWritingStyleRightHanded);
    } else if (handedness == TBHandednessLeft) {
        _manager->setWritingStyle(kWritingStyleLeftHanded);
    }
}

void TBAdonitPen::didConnect() {
    TBSDKPen::didConnect();
    if (!_manager) return;
    setName(_manager->friendlyName());
    // The connected stylus's button count replaces the 2 set in init.
    setNumberOfButtons(_manager->shortcutButtonCount());
}

std::shared_ptr<pf::ViewController> TBAdonitPen::pairingViewControllerWithStyle(uint64_t style) {
    // Pairing works before the pen is enabled by asking the kit directly, without storing the
    // manager. A null manager leaves only the generic view.
    auto manager = _manager ? _manager : (_kit ? _kit->sharedStylusManager() : nullptr);
    return std::make_shared<TBAdonitPairingViewController>(shared_from_this(), style, manager);
}

// ---- Notifications ----

bool TBAdonitPen::connectIfEnabled_() {
    if (!isEnabled()) return false;
    // A button or battery event proves a stylus is present, so the state is raised to Connected.
    // When the pen is disabled the event is dropped.
    if (connectionState() != TBPenConnectionStateConnected) setConnectionState(TBPenConnectionStateConnected);
    return true;
}

void TBAdonitPen::jotStylusButton1Pressed() {
    if (connectIfEnabled_()) buttonDown_(0);
}

void TBAdonitPen::jotStylusButton1Released() {
    if (connectIfEnabled_()) buttonUp_(0);
}

void TBAdonitPen::jotStylusButton2Pressed() {
    if (connectIfEnabled_()) buttonDown_(1);
}

void TBAdonitPen::jotStylusButton2Released() {
    if (connectIfEnabled_()) buttonUp_(1);
}

void TBAdonitPen::jotStylusBatteryLevelUpdate() {
    if (!connectIfEnabled_() || !_manager) return;
    // The level is scaled by 100: a reading of 75 becomes 0.75.
    setBatteryLevel(static_cast<double>(_manager->batteryLevel()) / 100);
}

void TBAdonitPen::jotStylusConnectionStateDidChange(const pf::Notification& notification) {
    // A missing key yields UINT64_MAX, which falls to default and leaves the state unchanged.
    switch (notification.userInfo.get(TBJotStylusConnectionStatusKey).asUInteger(UINT64_MAX)) {
        case 0: setConnectionState(TBPenConnectionStateDisabled); break;
        case 1: setConnectionState(TBPenConnectionStateSearching); break;
        case 2: setConnectionState(TBPenConnectionStateConnecting); break;
        case 3: setConnectionState(TBPenConnectionStateConnected); break;
        case 4: setConnectionState(TBPenConnectionStateDisconnected); break;
        default: break;
    }
}

// ---- Strokes ----

TBPenEventPtr TBAdonitPen::penEventFromJotStroke_(const TBJotStrokeSample& sample, uint64_t type) const {
    auto event = std::make_shared<TBPenEvent>();
    event->setType(type);
    // The sample's position is converted into the pen's view coordinates.
    event->setLocation(sample.locationInView(view().get()));
    event->setPressure(sample.pressure);
    return event;
}

void TBAdonitPen::jotStylusStrokeBegan(const TBJotStroke& stroke) {
    const auto& samples = stroke.coalescedSamples;
    // An empty stroke sends no pen down, so the matching end is later ignored by the penDown()
    // check.
    if (samples.empty()) return;
    penDown_(penEventFromJotStroke_(samples.front(), TBTouchEventDownType), {});
    // The first sample is the down, and each later one is sent as its own drag.
    for (size_t i = 1; i < samples.size(); ++i) penDragged_({penEventFromJotStroke_(samples[i], TBTouchEventDraggedType)});
}

void TBAdonitPen::jotStylusStrokeMoved(const TBJotStroke& stroke) {
    TBPenEvents events;
    // Moves are batched into one drag call, unlike the per-sample drags at the start and end.
    for (const auto& sample : stroke.coalescedSamples) events.push_back(penEventFromJotStroke_(sample, TBTouchEventDraggedType));
    if (!events.empty()) penDragged_(events);
}

void TBAdonitPen::jotStylusStrokeEnded(const TBJotStroke& stroke) { jotStylusStrokeEnded_(stroke); }

// A cancelled stroke ends exactly like a finished one.
void TBAdonitPen::jotStylusStrokeCancelled(const TBJotStroke& stroke) { jotStylusStrokeEnded_(stroke); }

void TBAdonitPen::jotStylusStrokeEnded_(const TBJotStroke& stroke) {
    if (!penDown()) return;
    const auto& samples = stroke.coalescedSamples;
    if (samples.empty()) {
        // The stroke still ends: where the pen last was, or its next stroke would be joined to it.
        auto up = std::make_shared<TBPenEvent>();
        up->setType(TBTouchEventUpType);
        if (auto last = lastEvent()) up->setLocation(last->location());
        penUp_(up);
        return;
    }
    // Every sample but the last is a drag, and the last becomes the up.
    for (size_t i = 0; i + 1 < samples.size(); ++i) {
        penDragged_({penEventFromJotStroke_(samples[i], TBTouchEventDraggedType)});
    }
    penUp_(penEventFromJotStroke_(samples.back(), TBTouchEventUpType));
}

// ---- TBAdonitPairingViewController ----

TBAdonitPairingViewController::TBAdonitPairingViewController(std::shared_ptr<TBPen> pen, uint64_t pairingUIStyle,
                                                             std::shared_ptr<TBJotStylusManager> manager)
    : TBPairingButtonViewController(std::move(pen), pairingUIStyle), _manager(std::move(manager)) {}

void TBAdonitPairingViewController::loadView() {
    // Any style other than Regular counts as phone and gets a clear background.
    const bool phone = pairingUIStyle() != TBPairingUIStyleRegular;
    const double size = controlSize(pairingUIStyle());
    // A corner radius of half the side turns the square into a circle.
    const double radius = size / 2;
    auto generic = std::make_shared<TBGenericPairingView>(pf::Rect{{0, 0}, {size, size}});
    generic->layer()->setCornerRadius(radius);
    generic->setBackgroundColor(phone ? pf::Color::clearColor() : TBAppearance::pairingGrayBackgroundColor());
    _jotVC = _manager ? _manager->pressToConnectViewController() : nullptr;
    if (_jotVC) {
        _jotVC->setPrimaryColor(TBAppearance::pairingGrayBackgroundColor());
        _jotVC->applyAppearanceSettings();
        // The containment order is kept: child added, then its view attached, then
        // didMoveToParentViewController.
        addChildViewController(_jotVC);
        const auto& kitView = _jotVC->view();
        kitView->setFrame({{0, 0}, {size, size}});
        kitView->layer()->setCornerRadius(radius);
        generic->addSubview(kitView);
        _jotVC->didMoveToParentViewController(this);
    }
    setView(generic);
}

void TBAdonitPairingViewController::viewDidLoad() {
    TBPairingButtonViewController::viewDidLoad();
    // Pairing starts as soon as the view has loaded.
    willStartPairing();
}

void TBAdonitPairingViewController::penDidConnect() {
    TBPairingButtonViewController::penDidConnect();
    // The kit's view is hidden so the success state shows in its place.
    if (_jotVC) _jotVC->view()->setHidden(true);
    showPairingSuccess();
}
