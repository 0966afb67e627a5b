/*
 * Connects a view's touch stream to the gravity model. The pass-through recogniser calls this
 * object for each phase. For each phase it first hands the raw phase to its own delegate, then
 * adds, updates or removes one touch body per touch, lets the world merge, redraws the optional
 * debug layer and reports the session. Cancelled and ended touches share one path. The session
 * number grows when touches land on an environment with no bodies, and the session is reported as
 * ended once the last body is removed. The pinch and pan recognisers share the view and are
 * allowed to run alongside the others.
 */
#include "Pen/Gravity/TBTouchRunTime.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <tuple>
#include <vector>

#include "CorvaKit/Utils/TBLog.h"
#include "Event/TBTouchPen.h"
#include "Platform/UI/Animation.h"
#include "Platform/UI/Layer.h"
#include "Platform/UI/Touch.h"
#include "Platform/UI/View.h"

namespace {

// Touches landing in one event, in an order that does not depend on how the platform lists them:
// by position in the view, then by contact size and time.
std::vector<std::shared_ptr<pf::Touch>> canonicalOrder(const pf::TouchSet& touches, const pf::View* view) {
    std::vector<std::shared_ptr<pf::Touch>> ordered(touches.begin(), touches.end());
    // Example: touches at (100, 50) and (40, 200) put the one at x 40 first. Equal positions fall
    // back to major radius and then timestamp, and full ties keep the set's iteration order
    // because the sort is stable.
    std::stable_sort(ordered.begin(), ordered.end(), [view](const auto& a, const auto& b) {
        const pf::Point pa = a->locationInView(view);
        const pf::Point pb = b->locationInView(view);
        return std::make_tuple(pa.x, pa.y, a->majorRadius(), a->timestamp()) <
               std::make_tuple(pb.x, pb.y, b->majorRadius(), b->timestamp());
    });
    return ordered;
}

}  // namespace

TBTouchRunTime::TBTouchRunTime(std::shared_ptr<pf::View> view)
    : _view(std::move(view)), _enviroment(std::make_shared<TBEnviroment>()) {}

// The drive-through keeps this run time only through a weak pointer, so the caller must hold the
// returned object. shared_from_this in the phase handlers also needs the object to be owned by a
// shared_ptr.
std::shared_ptr<TBTouchRunTime> TBTouchRunTime::initWithView(const std::shared_ptr<pf::View>& view) {
    auto runTime = std::make_shared<TBTouchRunTime>(view);
    runTime->_driveThru = std::make_shared<TBDriveThru>();
    runTime->_driveThru->setDriveThruDelegate(runTime);
    runTime->_driveThru->setDelegate(runTime);

    runTime->_pinchGR = std::make_shared<pf::PinchGestureRecognizer>();
    runTime->_pinchGR->setName(kPinchRecognizerName);
    runTime->_panGR = std::make_shared<pf::PanGestureRecognizer>();
    runTime->_panGR->setName(kPanRecognizerName);
    // Minimum and maximum of two, so the pan measures two-finger drags only.
    runTime->_panGR->setMinimumNumberOfTouches(2);
    runTime->_panGR->setMaximumNumberOfTouches(2);
    for (pf::GestureRecognizer* r : {static_cast<pf::GestureRecognizer*>(runTime->_pinchGR.get()),
                                     static_cast<pf::GestureRecognizer*>(runTime->_panGR.get())}) {
        r->setDelaysTouchesBegan(false);
        r->setDelaysTouchesEnded(false);
        r->setCancelsTouchesInView(false);
        r->setDelegate(runTime);
    }
    if (view) {
        view->addGestureRecognizer(runTime->_driveThru);
        view->addGestureRecognizer(runTime->_pinchGR);
        view->addGestureRecognizer(runTime->_panGR);
    }
    return runTime;
}

TBTouchRunTime::~TBTouchRunTime() {
    if (_debugTouchesLayer) _debugTouchesLayer->removeFromSuperlayer();
    if (_view) {
        for (const pf::GestureRecognizer* r : {static_cast<const pf::GestureRecognizer*>(_driveThru.get()),
                                               static_cast<const pf::GestureRecognizer*>(_pinchGR.get()),
                                               static_cast<const pf::GestureRecognizer*>(_panGR.get())}) {
            if (r) _view->removeGestureRecognizer(r);
        }
    }
}

// Idle is read from the drive-through alone; setIdle keeps all three recognisers in step.
bool TBTouchRunTime::isIdle() const { return !_driveThru->isEnabled(); }

void TBTouchRunTime::setIdle(bool idle) {
    // Turning the recogniser off ends the touches it follows, as cancelled, so their bodies go and
    // no later session is held open.
    _driveThru->setEnabled(!idle);
    _pinchGR->setEnabled(!idle);
    _panGR->setEnabled(!idle);
}

void TBTouchRunTime::setDebugTouches(bool debug) {
    if (_debugTouchesLayer) _debugTouchesLayer->removeFromSuperlayer();
    _debugTouchesLayer.reset();
    if (debug) _debugTouchesLayer = std::make_shared<pf::Layer>();
}

void TBTouchRunTime::driveThruTouchesBeganWithEvent(TBDriveThru&, const pf::TouchSet& touches, const pf::Event* event) {
    // Holds a strong reference for the whole call, so this object stays alive even if the delegate
    // drops its last other owner while handling the phase.
    auto keep = shared_from_this();
    if (auto d = delegate()) d->touchRunTimeTouchesBeganWithEvent(*this, touches, event);
    driveThruTouchesBegan_(touches, event);
}

void TBTouchRunTime::driveThruTouchesMovedWithEvent(TBDriveThru&, const pf::TouchSet& touches, const pf::Event* event) {
    auto keep = shared_from_this();
    if (auto d = delegate()) d->touchRunTimeTouchesMovedWithEvent(*this, touches, event);
    driveThruTouchesMoved_(touches, event);
}

void TBTouchRunTime::driveThruTouchesCancelledWithEvent(TBDriveThru&, const pf::TouchSet& touches,
                                                        const pf::Event* event) {
    auto keep = shared_from_this();
    if (auto d = delegate()) d->touchRunTimeTouchesCancelledWithEvent(*this, touches, event);
    // Cancelled touches take the same path as ended ones: their bodies are removed and the session
    // may end.
    driveThruTouchesEnded_(touches, event);
}

void TBTouchRunTime::driveThruTouchesEndedWithEvent(TBDriveThru&, const pf::TouchSet& touches, const pf::Event* event) {
    auto keep = shared_from_this();
    if (auto d = delegate()) d->touchRunTimeTouchesEndedWithEvent(*this, touches, event);
    driveThruTouchesEnded_(touches, event);
}

void TBTouchRunTime::driveThruTouchesBegan_(const pf::TouchSet& touches, const pf::Event* event) {
    // Counted before adding, so a session starts only when these touches land on an environment
    // with no bodies. Touches that join an existing group extend the current session.
    const size_t before = _enviroment->bodies().size();
    for (const auto& touch : canonicalOrder(touches, _view.get())) {
        _enviroment->addBody(TBTouchBody::bodyWithTouch(touch, event, _view));
    }
    _enviroment->simulate();
    updateDebugTouchesLayer_();
    if (before == 0) {
        ++_sessionID;
        // The new session is announced only after the bodies exist and have merged, so the
        // delegate can read the result at once.
        if (auto d = delegate()) d->touchRunTimeBeganSession(*this, _sessionID);
    }
}

void TBTouchRunTime::driveThruTouchesMoved_(const pf::TouchSet& touches, const pf::Event* event) {
    for (const auto& touch : touches) {
        // The body is looked up by the touch's key string through the whole tree, so a body
        // already adopted by another is still found. The cast gives null for a body that is not a
        // touch body, and the assertion then reports it and skips it.
        auto body = std::dynamic_pointer_cast<TBTouchBody>(_enviroment->bodyWithIdentifier(TBTouchPen::keyString(touch)));
        if (!TBAssert(body != nullptr, "body is nil")) continue;
        body->updateWithEvent(event);
    }
    _enviroment->simulate();
    updateDebugTouchesLayer_();
    if (auto d = delegate()) d->touchRunTimeUpdateSession(*this, _sessionID);
}

void TBTouchRunTime::driveThruTouchesEnded_(const pf::TouchSet& touches, const pf::Event*) {
    // The delegate is told before any body goes, so it can still read the bodies of the touches
    // that are ending.
    if (auto d = delegate()) d->touchRunTimeUpdateSession(*this, _sessionID);
    for (const auto& touch : touches) {
        auto body = _enviroment->bodyWithIdentifier(TBTouchPen::keyString(touch));
        // A touch whose body is already gone is logged and skipped here, so removeBody is never
        // reached with null.
        if (!body) {
            TBLogError(TB_FUNC, "body couldnt be found");
            continue;
        }
        _enviroment->removeBody(body);
    }
    _enviroment->simulate();
    updateDebugTouchesLayer_();
    if (auto d = delegate()) {
        // After the removals, an empty environment ends the session. Otherwise the session gets a
        // second update that no longer includes the removed bodies.
        if (_enviroment->bodies().empty()) {
            d->touchRunTimeEndSession(*this, _sessionID);
        } else {
            d->touchRunTimeUpdateSession(*this, _sessionID);
        }
    }
}

void TBTouchRunTime::updateDebugTouchesLayer_() {
    if (!_debugTouchesLayer) return;
    // The layer is attached on its first redraw, sized to the view layer's bounds at that moment.
    if (!_debugTouchesLayer->superlayer() && _view) {
        _debugTouchesLayer->setFrame(_view->layer()->bounds());
        _view->layer()->addSublayer(_debugTouchesLayer);
    }
    // One transaction with actions disabled, so the old preview is swapped for a fresh tree of the
    // world without implicit animations.
    pf::Transaction::begin();
    pf::Transaction::setDisableActions(true);
    // Copied first, because removing a layer changes its superlayer's list while the loop walks
    // it.
    const auto sublayers = _debugTouchesLayer->sublayers();
    for (const auto& layer : sublayers) layer->removeFromSuperlayer();
    _debugTouchesLayer->addSublayer(_enviroment->world()->previewLayer());
    pf::Transaction::commit();
}

TBBody::Ptr TBTouchRunTime::largestBody_() const { return _enviroment->largestBody(); }

TBBody::Ptr TBTouchRunTime::furtherBodyFromBody_(const TBBody::Ptr& body) const {
    return _enviroment->bodyFarthestAwayFromBody(body);
}

std::string TBTouchRunTime::bodiesDebug_() const {
    // Masses as whole numbers, clamped so an absurd contact cannot overflow the conversion.
    auto whole = [](double mass) { return std::to_string(static_cast<long long>(std::clamp(mass, 0.0, 9.0e18))); };
    // Example: bodies of 400.7 and 100 give "#2: 400, 100, = 500". The total of 500.7 is truncated
    // as well.
    std::string text = "#";
    text += std::to_string(_enviroment->bodies().size());
    text += ": ";
    for (const auto& body : _enviroment->bodies()) {
        text += whole(body->mass());
        text += ", ";
    }
    text += "= ";
    text += whole(_enviroment->totalMass());
    return text;
}
