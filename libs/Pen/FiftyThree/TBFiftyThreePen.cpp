/*
 * Connects a pen kit to the app's pen model. Enabling makes the pen the delegate of the kit's
 * manager and touch classifier, and the kit reports back through penManagerStateChanged,
 * penInformationChanged and classificationsChanged. Touch callbacks from the run time become pen
 * events, gathered into strokes keyed by the classifier's touch id; the newest stroke becomes
 * active, and a reclassification can dismiss it or replace it with a converted stroke. Ended
 * strokes are dropped after kStrokeLifetime and cancelled ones at once. The pairing controller
 * places the kit's pairing button inside a generic pairing view.
 */
#include "Pen/FiftyThree/TBFiftyThreePen.h"

#include <cmath>

#include "CorvaKit/Utils/TBLog.h"
#include "Pen/App/TBPenApplication.h"
#include "Platform/Foundation/Threads.h"
#include "Platform/UI/Touch.h"
#include "SharedUI/TBAppearance.h"

// Yields true on the main thread; otherwise it reports an assertion failure and yields false.
// Callers here ignore the result, so work goes on either way.
#define TB_ASSERT_MAIN_THREAD()                                                                        \
    ((pf::isMainThread()) ? true                                                                      \
                          : (TBAssertionFailed("[NSThread isMainThread]", TB_FUNC, __FILE__, __LINE__, \
                                               "expected on mainThread"),                             \
                             false))

// The kit may be null; each use below checks it.
TBFiftyThreePen::TBFiftyThreePen(std::shared_ptr<TBFiftyThreeKit> kit) : _kit(std::move(kit)) {}

void TBFiftyThreePen::init() {
    TBSDKPen::init();
    setCompany("FiftyThree");
    setName("FiftyThree Pencil");
    setSupportUrl(TBPenMakerSupportURL("/support/fiftythree"));
    setHasOnButton(false);
    setType_(TBPenTypeFiftyThree);
}

void TBFiftyThreePen::setEnabled(bool enabled) {
    TB_ASSERT_MAIN_THREAD();
    // Setting the current value again does nothing.
    if (enabled == isEnabled()) return;
    // The kit keeps seeing the application's events once the pen has been switched either way.
    TBPenApplication::setFiftyThreeSDKEnabled(true);
    // The pen must already be owned by a shared_ptr, since shared_from_this supplies the delegate
    // registered below.
    auto self = std::static_pointer_cast<TBFiftyThreePen>(shared_from_this());
    if (enabled) {
        if (_kit) {
            if (auto manager = _kit->sharedPenManager()) manager->setDelegate(std::static_pointer_cast<TBFiftyThreePenManagerDelegate>(self));
            if (auto classifier = _kit->touchClassifier()) {
                classifier->setDelegate(std::static_pointer_cast<TBFiftyThreeTouchClassifierDelegate>(self));
            }
        }
        // Only a state at or below disconnected moves to searching; a pen further along keeps its
        // state.
        if (connectionState() <= TBPenConnectionStateDisconnected) setConnectionState(TBPenConnectionStateSearching);
    } else {
        if (isEnabled() && _kit) {
            if (auto manager = _kit->sharedPenManager()) manager->shutdown();
        }
        setConnectionState(TBPenConnectionStateDisabled);
    }
    // The base is updated last, after the kit and the connection state.
    TBSDKPen::setEnabled(enabled);
}

std::shared_ptr<pf::ViewController> TBFiftyThreePen::pairingViewControllerWithStyle(uint64_t style) {
    return std::make_shared<TBFiftyThreePairingViewController>(shared_from_this(), style, _kit);
}

// ---- Kit callbacks ----

void TBFiftyThreePen::penManagerStateChanged(int64_t state) {
    TB_ASSERT_MAIN_THREAD();
    // Kit states map in groups onto connection states; any value outside 0 to 9 leaves the state
    // unchanged.
    switch (state) {
        case 0: setConnectionState(TBPenConnectionStateNone); break;
        case 1: setConnectionState(TBPenConnectionStateSearching); break;
        case 2:
        case 3: setConnectionState(TBPenConnectionStateConnecting); break;
        case 4:
        case 5:
        case 9: setConnectionState(TBPenConnectionStateConnected); break;
        case 6:
        case 7:
        case 8: setConnectionState(TBPenConnectionStateDisconnected); break;
        default: break;
    }
}

double TBFiftyThreePen::batteryLevelForKitLevel(int64_t level) {
    // Kit levels 1 to 5 fall in steps of 0.2 from 0.8 to 0.0; 0 and any other value give -1.
    switch (level) {
        case 0: return -1;
        case 1: return 0.8;
        case 2: return 0.6;
        case 3: return 0.4;
        case 4: return 0.2;
        case 5: return 0.0;
        default: return -1;
    }
}

void TBFiftyThreePen::penInformationChanged() {
    TB_ASSERT_MAIN_THREAD();
    auto manager = _kit ? _kit->sharedPenManager() : nullptr;
    auto information = manager ? manager->penInformation() : std::nullopt;
    // A missing kit, manager or information passes -1 through, which also maps to -1.
    const double level = batteryLevelForKitLevel(information ? information->batteryLevel : -1);
    // The 0.0001 tolerance avoids setting a level that has not changed.
    if (std::abs(level - batteryLevel()) > 0.0001) setBatteryLevel(level);
}

void TBFiftyThreePen::classificationsChanged(const std::vector<TBFiftyThreeClassificationChange>& changes) {
    // Changes for ids with no stroke here are skipped.
    for (const auto& change : changes) {
        auto it = _strokes.find(change.touchId);
        if (it == _strokes.end()) continue;
        auto stroke = it->second;
        std::shared_ptr<TBFiftyThreeStroke> converted;
        switch (change.newClassification) {
            case TBFiftyThreeClassificationPalm:
            // Palm and finger dismiss the stroke but keep it in the map, so a later change can
            // still convert it.
            case TBFiftyThreeClassificationFinger: stroke->dismiss(); break;
            case TBFiftyThreeClassificationPen:
                stroke->setDismissed(false);
                converted = stroke->convertToPenStroke();
                break;
            case TBFiftyThreeClassificationEraser:
                stroke->setDismissed(false);
                converted = stroke->convertToEraserStroke();
                break;
            default: break;
        }
        // A converted stroke replaces the old one both as the active stroke and under its touch
        // id.
        if (converted) {
            _activeStroke = converted;
            _strokes[change.touchId] = converted;
        }
    }
}

// ---- Touches ----

double TBFiftyThreePen::pressureForRadius(std::optional<float> radius) {
    // The radius is clamped to [kMinRadius, kMaxRadius] and divided by the maximum, so pressure
    // runs from kMinRadius/kMaxRadius up to 1; a missing radius uses kDefaultRadius.
    float r = radius.value_or(kDefaultRadius);
    if (r < kMinRadius) r = kMinRadius;
    if (r > kMaxRadius) r = kMaxRadius;
    return static_cast<double>(r) / kMaxRadius;
}

void TBFiftyThreePen::handleTouches_(const pf::TouchSet& touches, uint64_t eventType) {
    auto classifier = _kit ? _kit->touchClassifier() : nullptr;
    // Without a classifier there are no ids, so the touches are ignored.
    if (!classifier) return;
    const auto view = this->view();
    for (const auto& touch : touches) {
        const int64_t id = classifier->idForTouch(touch);
        auto event = std::make_shared<TBPenEvent>();
        event->setLocation(touch->locationInView(view.get()));
        event->setType(eventType);
        event->setPressure(pressureForRadius(classifier->smoothedRadiusForTouch(touch)));
        std::shared_ptr<TBFiftyThreeStroke> stroke;
        auto it = _strokes.find(id);
        if (it != _strokes.end()) stroke = it->second;
        // A new id starts a new stroke, and the previously active stroke is deactivated before the
        // new one takes its place.
        if (!stroke) {
            stroke = std::make_shared<TBFiftyThreeStroke>(std::static_pointer_cast<TBFiftyThreePen>(shared_from_this()), id);
            if (_activeStroke) _activeStroke->deactivate();
            _activeStroke = stroke;
        }
        stroke->addPenEvent(event);
        _strokes[id] = stroke;
    }
}

void TBFiftyThreePen::removeOldStrokes_() {
    const double now = TBTouchEvent::currentTimestamp();
    for (auto it = _strokes.begin(); it != _strokes.end();) {
        // A touch still down keeps its stroke however long it pauses.
        if (it->second->touchEnded() && it->second->timestamp() < now - kStrokeLifetime) {
            // erase returns the next iterator, which keeps the loop valid while removing.
            it = _strokes.erase(it);
        } else {
            ++it;
        }
    }
}

void TBFiftyThreePen::touchRunTimeTouchesBeganWithEvent(TBTouchRunTime&, const pf::TouchSet& touches, const pf::Event*) {
    handleTouches_(touches, TBTouchEventDownType);
}

void TBFiftyThreePen::touchRunTimeTouchesMovedWithEvent(TBTouchRunTime&, const pf::TouchSet& touches, const pf::Event*) {
    handleTouches_(touches, TBTouchEventDraggedType);
}

void TBFiftyThreePen::touchRunTimeTouchesEndedWithEvent(TBTouchRunTime&, const pf::TouchSet& touches, const pf::Event*) {
    handleTouches_(touches, TBTouchEventUpType);
    // Pruning runs only here, after this batch's up events have been added to their strokes.
    removeOldStrokes_();
}

void TBFiftyThreePen::touchRunTimeTouchesCancelledWithEvent(TBTouchRunTime&, const pf::TouchSet& touches,
                                                           const pf::Event*) {
    auto classifier = _kit ? _kit->touchClassifier() : nullptr;
    if (!classifier) return;
    for (const auto& touch : touches) {
        auto it = _strokes.find(classifier->idForTouch(touch));
        if (it == _strokes.end()) continue;
        // An open stroke is ended where it was, so the desktop never keeps a pen down for a
        // touch that is gone.
        it->second->deactivate();
        _strokes.erase(it);
    }
}

// ---- TBFiftyThreePairingViewController ----

TBFiftyThreePairingViewController::TBFiftyThreePairingViewController(std::shared_ptr<TBPen> pen, uint64_t pairingUIStyle,
                                                                     std::shared_ptr<TBFiftyThreeKit> kit)
    : TBPairingButtonViewController(std::move(pen), pairingUIStyle), _kit(std::move(kit)) {}

void TBFiftyThreePairingViewController::loadView() {
    auto manager = _kit ? _kit->sharedPenManager() : nullptr;
    _kitButton = manager ? manager->pairingButtonWithStyle(0) : nullptr;
    // Falls back to an empty view when the kit gives no button, so the layout below always has a
    // view.
    if (!_kitButton) _kitButton = std::make_shared<pf::View>();
    std::shared_ptr<TBGenericPairingView> generic;
    // Regular style centres the button in a square of controlSize; other styles size the container
    // to the button and move the button to the origin.
    if (pairingUIStyle() == TBPairingUIStyleRegular) {
        const double size = controlSize(pairingUIStyle());
        generic = std::make_shared<TBGenericPairingView>(pf::Rect{{0, 0}, {size, size}});
        // Half the side turns the square into a circle.
        generic->layer()->setCornerRadius(size / 2);
        generic->setBackgroundColor(TBAppearance::pairingGrayBackgroundColor());
        _kitButton->setCenter({size / 2, size / 2});
    } else {
        generic = std::make_shared<TBGenericPairingView>(pf::Rect{{0, 0}, _kitButton->frame().size});
        _kitButton->setFrame({{0, 0}, _kitButton->frame().size});
    }
    generic->addSubview(_kitButton);
    setView(generic);
}

void TBFiftyThreePairingViewController::viewDidLoad() {
    TBPairingButtonViewController::viewDidLoad();
    // Pairing starts as soon as the view has loaded.
    willStartPairing();
}
