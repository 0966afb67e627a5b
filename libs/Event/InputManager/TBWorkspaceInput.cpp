/*
 * Connects a workspace to the input system. A process-wide slot, guarded by a mutex, holds the
 * rejected-touch display weakly, so the input manager can show rejected touches without owning the
 * workspace. setUp builds the input manager, hands it the services and the workspace, binds
 * preferences, observes the event service and starts the manager. tearDown removes the same
 * bindings from the same objects. TBWorkspaceInputControl turns workspace events into the master
 * pen's input source and idle state.
 */
#include "Event/InputManager/TBWorkspaceInput.h"

#include <mutex>

#include "CorvaKit/Utils/TBLog.h"
#include "Event/Service/TBEventService.h"
#include "Pen/Finger/TBFingerPen.h"
#include "Preferences/TBPreferencesService.h"
#include "Surface/TBSurfaceView.h"

// ---- Rejected touches ----

namespace {

// Function-local statics are built on first use, so setDisplay and display work even when called
// from other statics' initialisers.
std::mutex& displayMutex() {
    static std::mutex mutex;
    return mutex;
}

std::weak_ptr<TBRejectedTouchDisplay>& installedDisplay() {
    static std::weak_ptr<TBRejectedTouchDisplay> display;
    return display;
}

}  // namespace

void TBRejectedTouchDisplay::setDisplay(const std::shared_ptr<TBRejectedTouchDisplay>& display) {
    std::lock_guard<std::mutex> guard(displayMutex());
    // Holds a weak reference: the workspace stays owned elsewhere, and display() returns nullptr
    // once it is gone.
    installedDisplay() = display;
}

std::shared_ptr<TBRejectedTouchDisplay> TBRejectedTouchDisplay::display() {
    std::lock_guard<std::mutex> guard(displayMutex());
    return installedDisplay().lock();
}

void TBRejectedTouchDisplay::showRejectedTouches(const pf::TouchSet& touches, const std::shared_ptr<pf::View>& view) {
    // The locked pointer lives through the call, so the display cannot be destroyed partway
    // through it.
    if (auto shown = display()) shown->showRejectedTouchesInView(touches, view);
}

// ---- Set-up ----

std::shared_ptr<TBEventInputManager> TBWorkspaceInput::setUp(const std::shared_ptr<TBInputWorkspace>& workspace,
                                                              const TBWorkspaceInputServices& services) {
    // The services and the delegate are set before any binding, since bound preference values
    // arrive through the setters as soon as they are bound.
    auto manager = TBEventInputManager::create();
    manager->setEventService(services.eventService);
    manager->setInputSurfaceView(services.surfaceView);
    manager->setStateService(services.stateService);
    manager->setDelegate(workspace);
    const auto& master = manager->masterPen();
    master->setControlDelegate(workspace);
    TBRejectedTouchDisplay::setDisplay(workspace);

    if (auto& preferences = services.preferencesService) {
        for (const Binding& b : kBindings) {
            // Each key in kBindings goes to either the master pen or the manager, in table order,
            // with empty options.
            if (b.onMasterPen) preferences->addBind(b.key, master, pf::Value::Dictionary{});
            else preferences->addBind(b.key, manager, pf::Value::Dictionary{});
        }
    }
    // Without an event service the workspace observes nothing, but the manager still starts.
    if (services.eventService) TBWorkspaceEventObserver::observeEventService(workspace, *services.eventService);
    manager->start();
    if (auto& preferences = services.preferencesService) {
        // The pens exist once the master pen is enabled.
        for (const auto& pen : {master->corvaPencil(), master->applePencil()}) {
            if (pen) preferences->addBind(kPressureCurveKey, pen, pf::Value::Dictionary{});
        }
    }
    return manager;
}

void TBWorkspaceInput::tearDown(TBPreferencesService& preferences, const std::shared_ptr<TBEventInputManager>& manager) {
    // A null manager means nothing was set up, so nothing is removed.
    if (!manager) return;
    const auto& master = manager->masterPen();
    for (const Binding& b : kBindings) {
        // Takes the same objects setUp bound, passed here as raw pointers.
        if (b.onMasterPen) preferences.removeBind(b.key, master.get());
        else preferences.removeBind(b.key, manager.get());
    }
    for (const auto& pen : {master->corvaPencil(), master->applePencil()}) {
        if (pen) preferences.removeBind(kPressureCurveKey, pen.get());
    }
}

// ---- Input source and idle ----

void TBWorkspaceInputControl::penSetupDidFinish() {
    if (!_masterPen) return;
    // The pen in effect, not the type as given: a type without a pen leaves the finger pen.
    _masterPen->setInputSource(_masterPen->preferredPen() != _masterPen->fingerPen() ? TBInputSourceStylus
                                                                                     : TBInputSourceFinger);
}

bool TBWorkspaceInputControl::drawingSwitchChanged(bool on) {
    if (!_masterPen) return false;
    // No stylus configured: the preferred pen is the finger pen, also when the preferred type has
    // no pen of its own on this device. Pen setup is asked for, and the source follows the switch.
    const bool needsPenSetup = _masterPen->preferredPen() == _masterPen->fingerPen();
    _masterPen->setInputSource(on ? TBInputSourceStylus : TBInputSourceFinger);
    return needsPenSetup;
}

// Modes other than the four listed leave the idle state as it is.
void TBWorkspaceInputControl::workspaceModeChanged(uint64_t mode) {
    if (!_masterPen) return;
    switch (mode) {
        case TBWorkspaceModeDraw: _masterPen->setIdle(false); break;
        case TBWorkspaceModeRingHeld:
        case TBWorkspaceModeMoveSession:
        case TBWorkspaceModeMove: _masterPen->setIdle(true); break;
        default: break;
    }
}

void TBWorkspaceInputControl::moveAndZoomScreenChanged(bool shown) {
    if (_masterPen) _masterPen->setIdle(shown);
}

void TBWorkspaceInputControl::removePen(TBPreferencesService& preferences) {
    // The preference is changed before the source, and it changes even when there is no master
    // pen.
    preferences.setPreferredPenType(TBPenTypeFinger);
    if (_masterPen) _masterPen->setInputSource(TBInputSourceFinger);
}
