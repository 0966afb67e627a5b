/*
 * Turns the view's raw touches and the stylus kit's callbacks into pen strokes. The kit's manager
 * picks out which touch is the pen's and gives its pressure, and the base class's relays receive a
 * down, drags and an up. Touch phases and kit callbacks can each start a stroke, so every path
 * downs the pen first when it is not yet down. Enabling makes a fresh manager and registers the
 * pen's view with it. Idling and disabling deregister that view. A small pairing controller shows
 * a spinner until the pen connects.
 */
#include "Pen/Pogo/TBPogoPen.h"

#include "Platform/UI/Controls.h"
#include "Platform/UI/Touch.h"
#include "SharedUI/TBAppearance.h"

TBPogoPen::TBPogoPen(std::shared_ptr<TBPogoKit> kit) : _kit(std::move(kit)) {}

// The base init runs first; the name, maker, button count and type are then set on the pen it
// prepared.
void TBPogoPen::init() {
    TBSDKPen::init();
    setName("Pogo Connect 2");
    setCompany("Pogo Connect 2");
    setNumberOfButtons(1);
    setType_(TBPenTypePogo);
}

void TBPogoPen::setEnabled(bool enabled) {
    // Repeated calls with the same value return here, so the manager is not rebuilt and the view
    // is not registered twice.
    if (enabled == isEnabled()) return;
    TBSDKPen::setEnabled(enabled);
    if (enabled) {
        if (_kit) {
            // The pen passes itself as the manager's delegate, which is how the kit callbacks
            // below reach it. When there is no kit, any earlier manager is kept.
            _pm = _kit->makeManager(
                std::static_pointer_cast<TBPogoManagerDelegate>(std::static_pointer_cast<TBPogoPen>(shared_from_this())));
        }
        setConnectionState(TBPenConnectionStateSearching);
        if (_pm) _pm->registerView(view());
    } else {
        // The view is deregistered before the state turns to disabled, while the manager can still
        // find it.
        if (_pm) _pm->deregisterView(view());
        setConnectionState(TBPenConnectionStateDisabled);
    }
}

void TBPogoPen::setIdle(bool idle) {
    TBSDKPen::setIdle(idle);
    if (!_pm) return;
    if (idle) {
        // While idle, the manager no longer follows the view. Waking registers the view again with
        // the same manager.
        _pm->deregisterView(view());
    } else {
        _pm->registerView(view());
    }
}

std::shared_ptr<pf::ViewController> TBPogoPen::pairingViewControllerWithStyle(uint64_t style) {
    // Each call builds a new controller holding this pen.
    return std::make_shared<TBPogoPairingViewController>(shared_from_this(), style);
}

// ---- Touches ----

std::shared_ptr<pf::Touch> TBPogoPen::pogoTouchFromTouches_(const pf::TouchSet& touches) const {
    // With no manager no touch can be recognised, so every touch relay below does nothing.
    if (!_pm) return nullptr;
    for (const auto& touch : touches) {
        if (_pm->isPenTouch(touch)) return touch;
    }
    return nullptr;
}

double TBPogoPen::kitPressure_(const std::shared_ptr<pf::Touch>& touch) const {
    auto event = _pm ? _pm->penEventForTouch(touch) : std::nullopt;
    // Gives 0 when there is no manager or the kit has no event for this touch. Otherwise it widens
    // the kit's pressure to a double.
    return event ? static_cast<double>(event->pressure) : 0.0;
}

TBPenEventPtr TBPogoPen::event_(uint64_t type, const std::shared_ptr<pf::Touch>& touch, double pressure) const {
    auto event = std::make_shared<TBPenEvent>();
    event->setType(type);
    // The location is taken in the pen's own view coordinates.
    event->setLocation(touch->locationInView(view().get()));
    event->setPressure(pressure);
    return event;
}

void TBPogoPen::penDownIfNeededWithTouches_(const pf::TouchSet& touches) {
    auto touch = pogoTouchFromTouches_(touches);
    if (touch && !penDown()) penDown_(event_(TBTouchEventDownType, touch, 0), {});
}

void TBPogoPen::touchRunTimeTouchesBeganWithEvent(TBTouchRunTime&, const pf::TouchSet& touches, const pf::Event*) {
    auto touch = pogoTouchFromTouches_(touches);
    // A stroke begun by a touch starts at pressure 0. Later drags carry the kit's pressure.
    if (touch && !penDown()) penDown_(event_(TBTouchEventDownType, touch, 0), {});
}

void TBPogoPen::touchRunTimeTouchesMovedWithEvent(TBTouchRunTime&, const pf::TouchSet& touches, const pf::Event*) {
    auto touch = pogoTouchFromTouches_(touches);
    if (!touch) return;
    const double pressure = kitPressure_(touch);
    if (penDown()) {
        penDragged_({event_(TBTouchEventDraggedType, touch, pressure)});
    } else {
        // A move of the pen's touch while the pen is up starts the stroke here, at the current
        // pressure. This happens when the began phase did not yet see the touch as the pen's.
        penDown_(event_(TBTouchEventDownType, touch, pressure), {});
    }
}

void TBPogoPen::touchRunTimeTouchesEndedWithEvent(TBTouchRunTime&, const pf::TouchSet& touches, const pf::Event*) {
    endTouches_(touches);
}

void TBPogoPen::touchRunTimeTouchesCancelledWithEvent(TBTouchRunTime&, const pf::TouchSet& touches, const pf::Event*) {
    endTouches_(touches);
}

void TBPogoPen::endTouches_(const pf::TouchSet& touches) {
    auto touch = pogoTouchFromTouches_(touches);
    if (!touch) return;
    // A touch recognised only as it ends still gets a down first. A quick tap therefore relays a
    // down at the kit's pressure, then an up at pressure 0.
    if (!penDown()) penDown_(event_(TBTouchEventDownType, touch, kitPressure_(touch)), {});
    penUp_(event_(TBTouchEventUpType, touch, 0));
}

std::shared_ptr<pf::Touch> TBPogoPen::currentPogoTouch_() const {
    const auto& runTime = touchRunTime();
    // Gives no touch when there is no run time or it has no drive-thru. Kit callbacks then do
    // nothing.
    if (!runTime || !runTime->driveThru()) return nullptr;
    return pogoTouchFromTouches_(runTime->driveThru()->currentTouches());
}

// ---- Kit callbacks ----

void TBPogoPen::pogoTipDown(const TBPogoPenEvent& event) {
    auto touch = currentPogoTouch_();
    // The kit's tip-down lands only when a pen touch is on screen now. It carries the kit's
    // pressure, not 0.
    if (touch && !penDown()) penDown_(event_(TBTouchEventDownType, touch, static_cast<double>(event.pressure)), {});
}

void TBPogoPen::pogoPressureChangedWithoutMoving(const TBPogoPenEvent& event) {
    auto touch = currentPogoTouch_();
    if (!touch) return;
    const double pressure = static_cast<double>(event.pressure);
    if (!penDown()) penDown_(event_(TBTouchEventDownType, touch, pressure), {});
    // A pressure change with no movement becomes a drag at the same location, so the stroke picks
    // up the new pressure.
    penDragged_({event_(TBTouchEventDraggedType, touch, pressure)});
}

// Whatever button the kit reports, button 0 is relayed.
void TBPogoPen::pogoButtonDown(uint64_t) { buttonDown_(0); }
void TBPogoPen::pogoButtonUp(uint64_t) { buttonUp_(0); }
void TBPogoPen::pogoWillConnectPen() { setConnectionState(TBPenConnectionStateConnecting); }

void TBPogoPen::pogoDidConnectPen(const TBPogoKitPen& pen) {
    setConnectionState(TBPenConnectionStateConnected);
    // Sets the pressure response on the pen that just connected, each time one connects.
    if (_pm) _pm->setPressureResponse(pen, kPressureResponse);
}

void TBPogoPen::pogoDidDisconnectPen() { setConnectionState(TBPenConnectionStateDisconnected); }

// ---- TBPogoPairingViewController ----

void TBPogoPairingViewController::loadView() {
    // Every style other than the regular one gets the phone look: black disc, dark grey border,
    // white spinner.
    const bool phone = pairingUIStyle() != TBPairingUIStyleRegular;
    const double size = controlSize(pairingUIStyle());
    auto generic = std::make_shared<TBGenericPairingView>(pf::Rect{{0, 0}, {size, size}});
    // A corner radius of half the side turns the square into a circle. A size of 44 gives a radius
    // of 22 and centres the spinner at (22, 22).
    generic->layer()->setCornerRadius(size / 2);
    _spinner = std::make_shared<pf::ActivityIndicatorView>(pf::ActivityIndicatorView::Style::Gray);
    if (phone) {
        generic->setBackgroundColor(pf::Color::blackColor());
        generic->layer()->setBorderColor(pf::Color::darkGrayColor());
        _spinner->setColor(pf::Color::whiteColor());
    } else {
        generic->setBackgroundColor(TBAppearance::pairingGrayBackgroundColor());
        _spinner->setColor(pf::Color::blackColor());
    }
    _spinner->startAnimating();
    _spinner->setCenter({size / 2, size / 2});
    generic->addSubview(_spinner);
    setView(generic);
}

void TBPogoPairingViewController::viewDidLoad() {
    TBPairingButtonViewController::viewDidLoad();
    // Pairing counts as started once the view is loaded.
    willStartPairing();
}

void TBPogoPairingViewController::penDidConnect() {
    TBPairingButtonViewController::penDidConnect();
    // Guarded because the spinner exists only once loadView has run.
    if (_spinner) {
        _spinner->stopAnimating();
        _spinner->setHidden(true);
    }
    showPairingSuccess();
}
