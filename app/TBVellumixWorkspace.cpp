/*
 * Runs the main drawing workspace. Creation stores the surface controller and services, sets up
 * the input system with the workspace as its TBInputWorkspace, builds the modifier key pad and
 * then either the tablet's zoom bar, ring and sidebar or the phone's menu, and ends in draw mode.
 * Controls reach the workspace through named actions, mostly via TBWeakActionTarget, so controls
 * that keep their targets do not keep it alive. _mode drives canvas movability, accessory
 * visibility and the input system's mode, while canvas gestures go to the event input manager and
 * freeze the surface until it is restored. Observations keep key highlights, sidebar and menu
 * current; the destructor removes them along with the preference bindings.
 */
#include "TBVellumixWorkspace.h"

#include <utility>

#include "Connectivity/Host/TBHost.h"
#include "Connectivity/Socket/Exchange/TBStreamSocketRunTime.h"
#include "Connectivity/Socket/TBSocket.h"
#include "CorvaKit/Utils/TBLog.h"
#include "L10n/Foundation/TBL10n.h"
#include "Pen/UI/TBPairingButtonViewController.h"
#include "Platform/UI/Alert.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/UI/Containers.h"
#include "RPC/TBAppDelegateMsgProtocols.h"
#include "StateSystem/TBRemoteState.h"
#include "WorkspaceUI/TBSharingController.h"
#include "Pen/Setup/TBMiniPenViewController.h"
#include "Pen/Finger/TBFingerPen.h"
#include "Platform/UI/Animation.h"
#include "Platform/Foundation/AppInfo.h"
#include "Platform/UI/Containers.h"
#include "Platform/UI/Layer.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/Foundation/Threads.h"
#include "Platform/Foundation/UserDefaults.h"
#include "SharedUI/TBAppearance.h"
#include "Surface/TBSurfaceView.h"
#include "WorkspaceUI/TBRejectedTouchViewController.h"

namespace {

// The pad's keys: the button, what its press and its release send, and the observed state.
struct PadKey {
    // Pointer to the TBOpzKeysAccessory getter for this key's button; __opzKeysSetup and
    // observeValueForKeyPath call it through the accessory and skip the key when it returns null.
    std::shared_ptr<TBKeyButton> (TBOpzKeysAccessory::*button)() const;
    // Member function pointers called on the event input manager; down on touch-down, up for every
    // way the touch can end.
    void (TBEventInputManager::*down)();
    void (TBEventInputManager::*up)();
    // Forms the action names, for example "shift" gives "__shiftKeyDown:" and "__shiftKeyUp:", so
    // each key gets its own pair.
    const char* name;
    // When set, the input manager's property of this name is observed and its boolean value
    // becomes the button's highlight.
    const char* stateKey;  // nullptr: none
};

// One row per key; the same table feeds action registration, target wiring, state observation and
// highlight updates, so a new key needs only a row whose getter and input-manager methods exist.
// Space has no state key, so it sends presses but is never highlighted.
constexpr PadKey kPadKeys[] = {
    {&TBOpzKeysAccessory::shiftKeyButton, &TBEventInputManager::shiftKeyDown, &TBEventInputManager::shiftKeyUp, "shift",
     "shiftKeyState"},
    {&TBOpzKeysAccessory::controlKeyButton, &TBEventInputManager::controlKeyDown, &TBEventInputManager::controlKeyUp,
     "control", "controlKeyState"},
    {&TBOpzKeysAccessory::optionKeyButton, &TBEventInputManager::altKeyDown, &TBEventInputManager::altKeyUp, "alt",
     "altKeyState"},
    {&TBOpzKeysAccessory::commandKeyButton, &TBEventInputManager::commandKeyDown, &TBEventInputManager::commandKeyUp,
     "command", "commandKeyState"},
    {&TBOpzKeysAccessory::spaceKeyButton, &TBEventInputManager::spaceKeyDown, &TBEventInputManager::spaceKeyUp, "space",
     nullptr},
};

// Master pen properties observed in __drawingSwitchSetup; each change goes to
// observeValueForKeyPath, where every one of these paths starts with "preferredPen" or equals
// "inputSource" and so refreshes the stylus status.
constexpr const char* kMasterPenKeyPaths[] = {"preferredPen", "inputSource", "preferredPen.name",
                                              "preferredPen.batteryLevel", "preferredPen.connectionState"};

// The empty options dictionary passed to every addBind in this file.
const pf::Value::Dictionary kNoOptions{};

// The sidebar's preferences bound to its properties of the same names.
constexpr const char* kSidebarBoundKeys[] = {
    "button0Enabled", "button1Enabled", "button2Enabled", "button3Enabled", "button4Enabled", "button5Enabled",
    "button6Enabled", "button7Enabled", "button0Title",   "button1Title",   "button2Title",   "button3Title",
    "button4Title",   "button5Title",   "button6Title",   "button7Title"};

// The settings page's preferences bound to its properties of the same names while the drawer is open.
constexpr const char* kSettingsBoundKeys[] = {"showStrokeLine", "strokeLineFadeInterval", "hideCursorWhileDrawing",
                                              "fingerPenDownDelayTimeInterval"};
// Bound to the drawer only while it is open: added in __openDrawerAction and removed in
// __drawerDidClose, together with the settings keys above.
constexpr const char* kDrawerBoundKey = "registeredEmailString";

// Once a run of the process at most.
bool gApplePencilSwitchInfoShownThisRun = false;

// The workspace's actions as the controls name them.
constexpr const char* kWorkspaceActions[] = {"__drawingSwitchAction:", "__modeSwitchAction:", "__penSupportAction:",
                                             "__removePenAction:",     "__sideBarButtonAction:", "__openDrawerAction:",
                                             "__shareButtonAction:",   "__drawerBack:",
                                             "__macPrefsFromSettingsAction:", "__closeApplePencilSwitchInfo:"};

// The sidebar's controls, the drawer and its settings page keep their targets; one that is the
// workspace (which owns them) is reached through this, weakly. A missing action is reported on the
// workspace. The tablet's zoom bar, the phone's menu, its move-and-zoom overlay and its pen
// settings keep their targets the same way.
class TBWeakActionTarget : public pf::Object {
public:
    // Forwards all ten workspace actions; this is the form kept in _weakTarget.
    explicit TBWeakActionTarget(const std::shared_ptr<pf::Object>& to)
        : TBWeakActionTarget(to, std::begin(kWorkspaceActions), std::end(kWorkspaceActions)) {}
    // Forwards only the listed actions, for controls that need just a few, such as the zoom bar's
    // two.
    TBWeakActionTarget(const std::shared_ptr<pf::Object>& to, std::initializer_list<const char*> actions)
        : TBWeakActionTarget(to, actions.begin(), actions.end()) {}
    TBWeakActionTarget(const std::shared_ptr<pf::Object>& to, const char* const* first, const char* const* last)
        : _to(to) {
        // Registers one action per name on this object; firing it locks the workspace and resends
        // the same action name to it with the original sender, so each name has to be one the
        // workspace registered itself.
        for (const char* const* a = first; a != last; ++a) {
            const char* action = *a;
            registerAction(action, [this, name = std::string(action)](pf::Object* sender) {
                // Once the workspace is gone the lock fails and the action is dropped without a
                // trace.
                if (auto to = _to.lock()) pf::sendAction(to, name, sender);
            });
        }
    }

private:
    // Weak because the workspace owns the controls that hold this target; a strong reference would
    // keep both alive.
    std::weak_ptr<pf::Object> _to;
};

}  // namespace

// ---- Creation

std::shared_ptr<TBVellumixWorkspace> TBVellumixWorkspace::initWithSurfaceViewController(
    std::shared_ptr<TBSurfaceViewController> surfaceViewController, std::shared_ptr<TBEventService> eventService,
    std::shared_ptr<TBPreferencesService> preferencesService, std::shared_ptr<TBRPCService> rpcService,
    std::shared_ptr<TBStateService> stateService) {
    // Placed in a shared_ptr before anything else, since the setup below takes shared and weak
    // references to the workspace through sharedAs.
    auto self = std::shared_ptr<TBVellumixWorkspace>(new TBVellumixWorkspace());
    self->initWithNibName();
    // Creation returns null when loading the layout gives no canvas layer controller; callers must
    // check the result.
    if (!self->canvasLayerViewController()) return nullptr;

    // Services are stored before the canvas and input setup, which read them (surfaceView_ reads
    // _surfaceViewController).
    self->_surfaceViewController = std::move(surfaceViewController);
    self->_eventService = std::move(eventService);
    self->_preferencesService = std::move(preferencesService);
    self->_rpcService = std::move(rpcService);
    self->_stateService = std::move(stateService);

    self->setCanvasViewController(self->_surfaceViewController);
    // The workspace itself is handed over as the input system's workspace; every later use checks
    // _eventInputManager before calling it.
    self->_eventInputManager = TBWorkspaceInput::setUp(
        self, {self->_eventService, self->_preferencesService, self->_stateService, self->surfaceView_()});

    // The shared weak forwarder used by the sidebar, the drawer, the settings page and the pencil
    // note's close gesture.
    self->_weakTarget = std::make_shared<TBWeakActionTarget>(self->sharedAs<pf::Object>());
    // The closures capture a raw pointer rather than a shared_ptr, so registering them adds no
    // owner of the workspace.
    auto* raw = self.get();
    // Nine of the ten forwarded actions are registered here; "__modeSwitchAction:" is registered
    // in __sidebarSetup because it reads the sidebar's switch.
    raw->registerAction("__drawingSwitchAction:", [raw](pf::Object* sender) { raw->__drawingSwitchAction(sender); });
    raw->registerAction("__penSupportAction:", [raw](pf::Object* sender) { raw->__penSupportAction(sender); });
    raw->registerAction("__removePenAction:", [raw](pf::Object* sender) { raw->__removePenAction(sender); });
    raw->registerAction("__sideBarButtonAction:", [raw](pf::Object* sender) { raw->__sideBarButtonAction(sender); });
    raw->registerAction("__openDrawerAction:", [raw](pf::Object* sender) { raw->__openDrawerAction(sender); });
    raw->registerAction("__shareButtonAction:", [raw](pf::Object* sender) { raw->__shareButtonAction(sender); });
    raw->registerAction("__drawerBack:", [raw](pf::Object* sender) { raw->__drawerBack(sender); });
    raw->registerAction("__macPrefsFromSettingsAction:",
                        [raw](pf::Object* sender) { raw->__macPrefsFromSettingsAction(sender); });
    raw->registerAction("__closeApplePencilSwitchInfo:",
                        [raw](pf::Object* sender) { raw->__closeApplePencilSwitchInfo(sender); });

    // The key pad comes first: the tablet setup binds its translucent background and both layouts
    // point their modifier-keys control at it.
    self->__opzKeysSetup();
    if (TBAppearance::VellumixMini()) self->__phoneSetup();
    else self->__tabletSetup();

    // Held no mode before: the first change to draw mode always applies its settings.
    self->_mode = -1;
    // Applies the draw-mode settings now that the accessories exist: sidebar switch off, keys
    // visible, zoom bar hidden.
    self->setMode(TBVellumixWorkspaceDrawMode);
    return self;
}

// Both timers capture the workspace weakly; cancelling them stops the repeating signal timer and
// any pending pairing countdown from firing at all.
TBVellumixWorkspace::~TBVellumixWorkspace() {
    if (_signalTimer) _signalTimer->cancel();
    if (_pairingModeTimer) _pairingModeTimer->cancel();
    // Flushes the settings page and removes the drawer's bindings in case the drawer is still
    // open.
    __drawerDidClose();
    // A desktop waiting for pen setup hears that it ended.
    if (auto completion = std::exchange(_penSetupCompletionBlock, nullptr)) completion(false);
    // What may outlive the workspace lets go of it.
    if (_eventInputManager) {
        // Tokens collected in __opzKeysSetup, one per key with a state key.
        for (auto token : _keyStateObservations) _eventInputManager->removeObserver(token);
        // Tokens from __drawingSwitchSetup; without a master pen now they are left as they are.
        if (const auto& master = _eventInputManager->masterPen()) {
            for (auto token : _masterPenObservations) master->removeObserver(token);
        }
        // Undoes TBWorkspaceInput::setUp; skipped when there is no preferences service.
        if (_preferencesService) TBWorkspaceInput::tearDown(*_preferencesService, _eventInputManager);
    }
    // Each removeBind mirrors an addBind: the key pad's position and hidden state from
    // __opzKeysSetup, its translucent background from __tabletSetup.
    if (_preferencesService && _opzKeysAccessory) {
        _preferencesService->removeBind("optionsKeysPosition", _opzKeysAccessory.get(), "position");
        _preferencesService->removeBind("optionsKeysHidden", _opzKeysAccessory.get(), "hidden");
        _preferencesService->removeBind("useTranslucentSidebar", _opzKeysAccessory.get(), "translucentButtonBackground");
    }
    // Zoom bar and ring bindings come from __tabletSetup, so on the phone these objects are null
    // and the calls are skipped.
    if (_preferencesService && _zoomViewController)
        _preferencesService->removeBind("useTranslucentSidebar", _zoomViewController.get(), "translucentButtonBackground");
    if (_preferencesService && _ringAccessory)
        _preferencesService->removeBind("ringCenterPoint", _ringAccessory.get(), "ringCenterPoint");
    // The sidebar's sixteen button keys from __sidebarSetup, then its three layout keys from
    // __tabletSetup.
    if (_preferencesService && _sidebarAccessory) {
        for (const char* key : kSidebarBoundKeys) _preferencesService->removeBind(key, _sidebarAccessory.get(), key);
        _preferencesService->removeBind("sidebarHidden", _sidebarAccessory.get(), "hidden");
        _preferencesService->removeBind("sidebarPosition", _sidebarAccessory.get(), "position");
        _preferencesService->removeBind("useTranslucentSidebar", _sidebarAccessory.get(), "translucentBackground");
    }
}

// Null when there is no surface controller; every caller checks.
std::shared_ptr<TBSurfaceView> TBVellumixWorkspace::surfaceView_() const {
    return _surfaceViewController ? _surfaceViewController->surfaceView() : nullptr;
}

void TBVellumixWorkspace::__opzKeysSetup() {
    // Created on both phone and tablet, and added to the accessory layer before its keys are
    // wired.
    _opzKeysAccessory = std::make_shared<TBOpzKeysAccessory>();
    addAccessoryViewController(_opzKeysAccessory);
    // Position and visibility follow preferences only when a preferences service was given.
    if (_preferencesService) {
        _preferencesService->addBind("optionsKeysPosition", _opzKeysAccessory, "position", kNoOptions);
        _preferencesService->addBind("optionsKeysHidden", _opzKeysAccessory, "hidden", kNoOptions);
    }
    _opzKeysAccessory->view();  // the keys come with the view
    auto self = sharedAs<pf::Object>();
    // For each key two actions are registered on the workspace itself, e.g. "__controlKeyDown:"
    // and "__controlKeyUp:", each calling the row's input-manager method.
    for (const PadKey& key : kPadKeys) {
        const std::string down = std::string("__") + key.name + "KeyDown:";
        const std::string up = std::string("__") + key.name + "KeyUp:";
        // The closure copies the row; with no input manager the press is ignored.
        registerAction(down, [this, key](pf::Object*) {
            if (_eventInputManager) (_eventInputManager.get()->*key.down)();
        });
        registerAction(up, [this, key](pf::Object*) {
            if (_eventInputManager) (_eventInputManager.get()->*key.up)();
        });
        // A key whose button the accessory does not provide keeps its actions but gets no targets.
        auto button = ((*_opzKeysAccessory).*key.button)();
        if (!button) continue;
        // The press goes out on touch-down, so the modifier reaches the desktop before the finger
        // lifts.
        button->addTarget(self, down, pf::ControlEventTouchDown);
        // However the touch ends, the desktop hears the key go up.
        button->addTarget(self, up,
                          pf::ControlEventTouchUpInside | pf::ControlEventTouchUpOutside | pf::ControlEventTouchCancel);
    }
    // Without an input manager there are no key states to observe and the buttons are never
    // highlighted.
    if (!_eventInputManager) return;
    // Weak, so the observations do not keep the workspace alive.
    std::weak_ptr<TBVellumixWorkspace> weak = std::static_pointer_cast<TBVellumixWorkspace>(self);
    for (const PadKey& key : kPadKeys) {
        // Space has no state to mirror.
        if (!key.stateKey) continue;
        // Each token is kept so the destructor can remove the observation.
        _keyStateObservations.push_back(_eventInputManager->addObserver(
            key.stateKey, [weak, path = std::string(key.stateKey)](std::string_view, const pf::Value&) {
                // Only the path is passed on; observeValueForKeyPath reads the current value
                // itself rather than using the one delivered.
                if (auto s = weak.lock()) s->observeValueForKeyPath(path);
            }));
    }
}

void TBVellumixWorkspace::__tabletSetup() {
    // The zoom bar is added as a canvas overlay and hidden in draw mode by __applyModeSettings.
    _zoomViewController = TBZoomViewController::create();
    auto self = sharedAs<pf::Object>();
    // Registered on the workspace; zoomTarget below forwards just these two.
    registerAction("__ipad_zoom100:", [this](pf::Object* sender) { __ipad_zoom100(sender); });
    registerAction("__zoomFullscreen:", [this](pf::Object* sender) { __zoomFullscreen(sender); });
    // The zoom bar keeps its targets; the workspace owns the bar, so it is reached weakly.
    auto zoomTarget = std::make_shared<TBWeakActionTarget>(
        self, std::initializer_list<const char*>{"__ipad_zoom100:", "__zoomFullscreen:"});
    // Both buttons share one weak target, each with its own action.
    _zoomViewController->setOneHundredTarget(zoomTarget);
    _zoomViewController->setOneHundredAction("__ipad_zoom100:");
    _zoomViewController->setFullscreenTarget(zoomTarget);
    _zoomViewController->setFullscreenAction("__zoomFullscreen:");
    addCanvasOverlayViewController(_zoomViewController);

    // Ring and sidebar exist only on the tablet; much of this file tests _sidebarAccessory for
    // null to tell the layouts apart.
    _ringAccessory = std::make_shared<TBRingAccessory>();
    _sidebarAccessory = std::make_shared<TBSidebarAccessory>();
    addAccessoryViewController(_sidebarAccessory);
    addAccessoryViewController(_ringAccessory);
    // A tap on the ring shows or hides the sidebar; its presses and holds come here.
    _ringAccessory->setDelegate(std::static_pointer_cast<TBVellumixWorkspace>(self));
    // A tap sends "toggleVisibility:" straight to the sidebar, not through the workspace.
    _ringAccessory->setTarget(_sidebarAccessory);
    _ringAccessory->setAction("toggleVisibility:");

    if (_preferencesService) {
        // The ring is in the layer by now: a stored place outside it is replaced.
        _preferencesService->addBind("ringCenterPoint", _ringAccessory, "ringCenterPoint", kNoOptions);
        // One preference, useTranslucentSidebar, drives the sidebar, the key pad and the zoom bar
        // together.
        _preferencesService->addBind("sidebarHidden", _sidebarAccessory, "hidden", kNoOptions);
        _preferencesService->addBind("sidebarPosition", _sidebarAccessory, "position", kNoOptions);
        _preferencesService->addBind("useTranslucentSidebar", _sidebarAccessory, "translucentBackground", kNoOptions);
        _preferencesService->addBind("useTranslucentSidebar", _opzKeysAccessory, "translucentButtonBackground",
                                     kNoOptions);
        _preferencesService->addBind("useTranslucentSidebar", _zoomViewController, "translucentButtonBackground",
                                     kNoOptions);
    }
    // The sidebar is wired and its view loaded before the signal icon is set and before
    // __drawingSwitchSetup first writes the stylus status into it.
    __sidebarSetup();
    // The initial signal icon; later updates come from the interface-change notification and from
    // the timer that runs while the sidebar is shown.
    __signalUpdate();
    __drawingSwitchSetup();

    std::weak_ptr<TBVellumixWorkspace> weak = std::static_pointer_cast<TBVellumixWorkspace>(self);
    auto& center = pf::NotificationCenter::defaultCenter();
    // Each observer is kept in _notificationObservers together with the center it came from.
    _notificationObservers.emplace_back(
        center, center.addObserver(TBHostPrimaryInterfaceDidChangeNotification, nullptr, [weak](const pf::Notification&) {
            // A change of the host's primary interface may change which signal type and strength
            // the icon shows.
            if (auto s = weak.lock()) s->__signalUpdate();
        }));
    // The workspace stays in the window while it closes and after, hidden: a hold on the sidebar's
    // pairing button under way when the desktop goes would time out over the discovery screen.
    _notificationObservers.emplace_back(
        center, center.addObserver(TBHostDidDisconnectNotification, nullptr, [weak](const pf::Notification&) {
            // The observer holds the workspace weakly; a pairing controller that is not a
            // TBPairingButtonViewController is left alone.
            auto s = weak.lock();
            if (auto pairing = s ? std::dynamic_pointer_cast<TBPairingButtonViewController>(s->_pairingButtonViewController)
                                 : nullptr)
                pairing->endPairingAttempt();
        }));
}

void TBVellumixWorkspace::__sidebarSetup() {
    const auto& sidebar = _sidebarAccessory;
    // Only the tablet has a sidebar.
    if (!sidebar) return;
    auto self = sharedAs<pf::Object>();
    // The workspace hears the sidebar show and hide, which start and stop the signal timer.
    sidebar->setDelegate(std::static_pointer_cast<TBVellumixWorkspace>(self));
    sidebar->view();  // the controls come with the view
    // The debug status label is emptied and hidden.
    if (auto label = sidebar->debugStatusLabel()) {
        label->setText("");
        label->setHidden(true);
    }
    // The sender is ignored; the sidebar's switch state decides, nonzero meaning move mode.
    registerAction("__modeSwitchAction:", [this](pf::Object*) {
        if (_sidebarAccessory) __modeSwitchAction(_sidebarAccessory->modeSwitchState());
    });
    // The sidebar's switches and target slots keep their target; the workspace owns the sidebar,
    // so it is reached weakly from there.
    const auto& target = _weakTarget;
    // All targets are the shared weak forwarder, so the sidebar never owns the workspace.
    sidebar->setDrawingSwitchTarget(target);
    sidebar->setDrawingSwitchAction("__drawingSwitchAction:");
    sidebar->setModeSwitchTarget(target);
    sidebar->setModeSwitchAction("__modeSwitchAction:");
    sidebar->setSupportButtonTarget(target);
    sidebar->setSupportButtonAction("__penSupportAction:");
    sidebar->setRemovePenTarget(target);
    sidebar->setRemovePenAction("__removePenAction:");
    // Every shortcut button sends the same action; __sideBarButtonAction finds which one by
    // comparing the sender with each button.
    for (size_t i = 0; i < TBSidebarAccessory::kButtonCount; ++i) {
        sidebar->setButtonTarget(i, target);
        sidebar->setButtonAction(i, "__sideBarButtonAction:");
    }
    // The modifier-keys control toggles the key pad directly.
    sidebar->setModkeysTarget(_opzKeysAccessory);
    sidebar->setModkeysAction("toggleVisibility:");
    sidebar->setCorvadogTarget(target);
    sidebar->setCorvadogAction("__openDrawerAction:");
    sidebar->setShareTarget(target);
    sidebar->setShareAction("__shareButtonAction:");

    if (_preferencesService) {
        // Each of the sixteen keys binds to the sidebar property of the same name.
        for (const char* key : kSidebarBoundKeys) _preferencesService->addBind(key, sidebar, key, kNoOptions);
    }
    // The drawer button carries a badge until the getting-started page has been opened once; the
    // key is set when the drawer selects that page.
    if (pf::UserDefaults::standard().object(kGettingStartedShownKey).isNull()) {
        if (auto drawer = sidebar->corvadogButton()) drawer->setBadgeVisible(true);
    }
}

void TBVellumixWorkspace::__phoneSetup() {
    auto self = sharedAs<pf::Object>();
    // Actions for the menu, the move-and-zoom overlay and the pen settings screen, which reach
    // them through weak forwarders.
    registerAction("__selectionAction:", [this](pf::Object* sender) { __selectionAction(sender); });
    registerAction("__mini_penAction:", [this](pf::Object* sender) { __mini_penAction(sender); });
    registerAction("__mini_moveZoomBack:", [this](pf::Object* sender) { __mini_moveZoomBack(sender); });
    registerAction("__mini_zoom100:", [this](pf::Object* sender) { __mini_zoom100(sender); });
    registerAction("__mini_penDone:", [this](pf::Object* sender) { __mini_penDone(sender); });
    registerAction("__removePenAction:", [this](pf::Object* sender) { __removePenAction(sender); });

    _menuAccessory = std::make_shared<TBMenuAccessoryViewController>();
    // Top right corner.
    _menuAccessory->setPosition(TBPositionTop | TBPositionRight);
    // The menu keeps its targets; the workspace owns the menu, so it is reached weakly.
    auto target = std::make_shared<TBWeakActionTarget>(self, std::initializer_list<const char*>{
                                                                 "__selectionAction:", "__mini_penAction:"});
    // Selection opens move and zoom; the stylus button opens pen setup or the pen settings.
    _menuAccessory->setSelectionTarget(target);
    _menuAccessory->setSelectionAction("__selectionAction:");
    _menuAccessory->setStylusTarget(target);
    _menuAccessory->setStylusAction("__mini_penAction:");
    // As on the tablet, the modifier-keys button toggles the key pad directly.
    _menuAccessory->setModkeysTarget(_opzKeysAccessory);
    _menuAccessory->setModkeysAction("toggleVisibility:");
    addAccessoryViewController(_menuAccessory);
    // No preference gives the phone's modifier keys their background, and a key's titles do not
    // read on the plain panel colour it starts with: the keys take the light, opaque look.
    if (_opzKeysAccessory) _opzKeysAccessory->setTranslucentButtonBackground(false);

    // With no sidebar, the stylus status shows only as the menu's stylus state.
    __drawingSwitchSetup();
    // Lays out the menu and the key pad now that both are in the layer.
    accessoryLayerViewController()->repositionAllAccessories();

    // The phone edition on a tablet: a card about the tablet edition in place of the accessories.
    if (pf::appInfo()->model.find("iPad") != std::string::npos) {
        _iPadUpsellVC = std::make_shared<TBiPadUpsellViewController>();
        addNotificationViewController(_iPadUpsellVC);
        // The card is centred on the workspace view, and the whole accessory layer is hidden
        // behind it.
        const pf::Rect bounds = view()->bounds();
        _iPadUpsellVC->view()->setCenter({bounds.midX(), bounds.midY()});
        accessoryLayerViewController()->view()->setHidden(true);
    }
}

void TBVellumixWorkspace::__drawingSwitchSetup() {
    // Without an input manager or a master pen nothing is observed and the stylus status is never
    // shown.
    if (!_eventInputManager) return;
    const auto& master = _eventInputManager->masterPen();
    if (!master) return;
    std::weak_ptr<TBVellumixWorkspace> weak = std::static_pointer_cast<TBVellumixWorkspace>(sharedAs<pf::Object>());
    // Five paths, each token kept for the destructor.
    for (const char* path : kMasterPenKeyPaths) {
        _masterPenObservations.push_back(
            master->addObserver(path, [weak, p = std::string(path)](std::string_view, const pf::Value&) {
                if (auto s = weak.lock()) s->observeValueForKeyPath(p);
            }));
    }
    // The workspace is alive here, so the lock yields it; the master pen gets it as its control
    // delegate.
    master->setControlDelegate(std::static_pointer_cast<TBMasterPenControlDelegate>(weak.lock()));
    // Shows the current status straight away instead of waiting for a change.
    __updateStylusStatus();
}

// Maps the master pen to one of the menu's four stylus states; phone only, as the tablet has no
// menu.
void TBVellumixWorkspace::__updateMenuStylusState() {
    if (!_menuAccessory || !_eventInputManager) return;
    const auto& master = _eventInputManager->masterPen();
    if (!master) return;
    const auto pen = master->preferredPen();
    TBMenuStylusState state = TBMenuStylusStateStylusOff;
    // A preferred finger pen gives NoStylus whatever the input source; stylus input with a
    // connected pen gives Connected, with a disconnected or missing pen NotConnected; a preferred
    // stylus with finger input keeps StylusOff.
    if (pen == master->fingerPen()) {
        state = TBMenuStylusStateNoStylus;
    } else if (master->inputSource() == TBInputSourceStylus) {
        state = pen && pen->connectionState() == TBPenConnectionStateConnected ? TBMenuStylusStateStylusConnected
                                                                               : TBMenuStylusStateStylusNotConnected;
    }
    _menuAccessory->setStylusState(state);
}


void TBVellumixWorkspace::observeValueForKeyPath(const std::string& keyPath) {
    // Off the main thread it only logs and carries on.
    if (!pf::isMainThread()) TBLogError(TB_FUNC, "expected on mainThread");
    const auto& master = _eventInputManager ? _eventInputManager->masterPen() : nullptr;
    // A new preferred pen also picks the input source: the stylus unless the finger pen was
    // chosen.
    if (keyPath == "preferredPen" && master) {
        master->setInputSource(master->preferredPen() != master->fingerPen() ? TBInputSourceStylus
                                                                           : TBInputSourceFinger);
    }
    // Covers "preferredPen", its three sub-paths and "inputSource"; these return before the key
    // states are checked.
    if (keyPath.starts_with("preferredPen") || keyPath == "inputSource") {
        __updateStylusStatus();
        return;
    }
    if (!_eventInputManager || !_opzKeysAccessory) return;
    // Only the row whose state key equals the path is updated; its button's highlight follows the
    // manager's boolean value.
    for (const PadKey& key : kPadKeys) {
        if (!key.stateKey || keyPath != key.stateKey) continue;
        if (auto button = ((*_opzKeysAccessory).*key.button)())
            button->setHighlighted(_eventInputManager->valueForKey(key.stateKey).asBool());
    }
}

// ---- The input system's calls

void TBVellumixWorkspace::showRejectedTouchesInView(const pf::TouchSet& touches, const std::shared_ptr<pf::View>& view) {
    // Drawing the rejected touches is left to TBRejectedTouchViewController in the given view.
    TBRejectedTouchViewController::showRejectedTouches(touches, view);
}

bool TBVellumixWorkspace::eventInputManagerDidUsePenWithApp(TBEventInputManager&, const std::string& appName,
                                                            const std::string&) {
    // The application is dealt with: the input manager does not ask again for it.
    TBLog(TB_FUNC, "%s didUsePenInApp: %s", TB_FUNC, appName.c_str());
    return true;
}

// The flag lets the note appear later too: when the sidebar is hidden now,
// accessoryControllerDidShow checks again after a delay.
void TBVellumixWorkspace::masterPenDidAutomaticallySelectApplePencil(TBMasterPen&, const std::shared_ptr<TBPen>&) {
    TBLog(TB_FUNC, "didAutomaticallySelectApplePencil");
    _didSwitchToApplePencilAutomatically = true;
    __showApplePencilSwitchInfoIfNeeded();
}

// ---- Modes

const char* TBVellumixWorkspace::modeName(TBVellumixWorkspaceMode mode) {
    // The -1 set at creation, or any other value, is named as unknown.
    switch (mode) {
        case TBVellumixWorkspaceDrawMode: return "TBVellumixWorkspaceDrawMode";
        case TBVellumixWorkspaceDrawModeInMoveStealthMode: return "TBVellumixWorkspaceDrawModeInMoveStealthMode";
        case TBVellumixWorkspaceDrawModeOneMoveSessionMode: return "TBVellumixWorkspaceDrawModeOneMoveSessionMode";
        case TBVellumixWorkspaceMoveMode: return "TBVellumixWorkspaceMoveMode";
        default: return "[UnknownState]";
    }
}

void TBVellumixWorkspace::setMode(TBVellumixWorkspaceMode mode, bool animate, bool showAnts) {
    TBLog(TB_FUNC, "mode: %s", modeName(mode));
    // The early return is why creation sets _mode to -1 first.
    if (mode == _mode) {
        TBLog(TB_FUNC, "already the correct mode, nothing to do");
        return;
    }
    // The mode changes at once even when animated, so a second call with the same mode during the
    // animation returns early.
    _mode = mode;
    if (!animate) {
        __applyModeSettings(mode, showAnts);
        return;
    }
    std::weak_ptr<TBVellumixWorkspace> weak = std::static_pointer_cast<TBVellumixWorkspace>(sharedAs<pf::Object>());
    // No delay, touches allowed; the settings are applied inside the animation block, and a
    // workspace gone by then skips them.
    pf::Animation::animate(kModeAnimationDuration, 0, pf::AnimationOptionAllowUserInteraction, [weak, mode, showAnts] {
        if (auto s = weak.lock()) s->__applyModeSettings(mode, showAnts);
    });
}

void TBVellumixWorkspace::__applyModeSettings(TBVellumixWorkspaceMode mode, bool showAnts) {
    const auto& canvas = canvasLayerViewController();
    const auto& accessories = accessoryLayerViewController();
    const auto master = _eventInputManager ? _eventInputManager->masterPen() : nullptr;
    switch (mode) {
        // Draw mode: switch off, canvas fixed, keys fully visible, zoom bar hidden, ants stopped,
        // accessories may auto-hide again.
        case TBVellumixWorkspaceDrawMode:
            if (_sidebarAccessory) _sidebarAccessory->setModeSwitchState(0);
            if (canvas) canvas->setMoveableCanvas(false);
            TBWorkspaceInputControl(master).workspaceModeChanged(TBWorkspaceModeDraw);
            if (_opzKeysAccessory) _opzKeysAccessory->view()->setAlpha(1);
            if (_zoomViewController) _zoomViewController->setHidden(true);
            stopMartchingAntsAnimation();
            if (accessories) accessories->setAutohideDisabled(false);
            break;
        // Stealth: while the ring is held the canvas may move, yet the sidebar switch, keys and
        // zoom bar stay as in draw mode.
        case TBVellumixWorkspaceDrawModeInMoveStealthMode:
            // Movable, but the canvas does not dim: nothing visible changes yet.
            if (canvas) canvas->setMoveableCanvas(true, false);
            TBWorkspaceInputControl(master).workspaceModeChanged(TBWorkspaceModeRingHeld);
            // Accessories stay in place while the ring is held.
            if (accessories) accessories->setAutohideDisabled(true);
            break;
        // A one-move session looks the same as move mode on screen.
        case TBVellumixWorkspaceDrawModeOneMoveSessionMode:
        case TBVellumixWorkspaceMoveMode:
            if (_sidebarAccessory) _sidebarAccessory->setModeSwitchState(1);
            if (canvas) canvas->setMoveableCanvas(true);
            // The workspace mode's own number is passed, so the input system's mode numbers have
            // to match these two modes.
            TBWorkspaceInputControl(master).workspaceModeChanged(static_cast<uint64_t>(mode));
            if (_opzKeysAccessory) _opzKeysAccessory->view()->setAlpha(0);
            if (_zoomViewController) _zoomViewController->setHidden(false);
            // Marching ants only when showAnts is set.
            if (showAnts) startMarchingAntsAnimation();
            if (accessories) accessories->setAutohideDisabled(true);
            break;
        default:
            // Reached for -1 or any value outside the four modes.
            TBLogError(TB_FUNC, "Unknown mode: %d", static_cast<int>(mode));
            break;
    }
}

// Ring state machine: in draw mode a press enters stealth mode, whose release returns to draw
// mode; releasing after a one-move session returns to draw mode with animation; in move mode the
// ring is ignored and the sidebar switch governs.
void TBVellumixWorkspace::ringAccessoryPressed(TBRingAccessory*, bool pressed) {
    TBLog(TB_FUNC, "pressed: %d", pressed ? 1 : 0);
    switch (_mode) {
        case TBVellumixWorkspaceDrawMode:
            if (pressed) setMode(TBVellumixWorkspaceDrawModeInMoveStealthMode, false);
            else TBLogError(TB_FUNC, "we shouldnt get here");
            break;
        case TBVellumixWorkspaceDrawModeInMoveStealthMode:
            if (pressed) TBLogError(TB_FUNC, "we shouldnt get here");
            else setMode(TBVellumixWorkspaceDrawMode, false);
            break;
        case TBVellumixWorkspaceDrawModeOneMoveSessionMode:
            if (!pressed) setMode(TBVellumixWorkspaceDrawMode, true);
            break;
        default:
            break;
    }
}

// A hold from draw or stealth mode starts an animated one-move session, which the release then
// ends.
void TBVellumixWorkspace::ringAccessoryPressedAndHolding(TBRingAccessory*) {
    if (_mode == TBVellumixWorkspaceDrawMode || _mode == TBVellumixWorkspaceDrawModeInMoveStealthMode)
        setMode(TBVellumixWorkspaceDrawModeOneMoveSessionMode, true);
}

// Not animated; the sidebar switch already shows the new state.
void TBVellumixWorkspace::__modeSwitchAction(int64_t switchState) {
    setMode(switchState != 0 ? TBVellumixWorkspaceMoveMode : TBVellumixWorkspaceDrawMode, false);
}

// A move or pinch starting while the ring is held turns stealth into a one-move session; in draw
// mode the canvas is fixed, so a gesture there is only logged; move modes stay as they are.
void TBVellumixWorkspace::__canvasStartTransition() {
    if (_mode == TBVellumixWorkspaceDrawModeInMoveStealthMode)
        setMode(TBVellumixWorkspaceDrawModeOneMoveSessionMode, true);
    else if (_mode == TBVellumixWorkspaceDrawMode)
        TBLogError(TB_FUNC, "We should never get here");
}

// ---- The canvas

void TBVellumixWorkspace::workspaceCanvasWillMove(TBWorkspaceCanvasLayerController&) {
    // The mode is settled before the manager hears that the move starts.
    TBLog(TB_FUNC, "will move");
    __canvasStartTransition();
    if (_eventInputManager) _eventInputManager->selectionWillMove();
}

void TBVellumixWorkspace::workspaceCanvasMoving(TBWorkspaceCanvasLayerController&, pf::Point offset) {
    TBLog(TB_FUNC, "offset: {%g, %g}", offset.x, offset.y);
    if (_eventInputManager) _eventInputManager->selectionMovingWithOffset(offset);
}

void TBVellumixWorkspace::workspaceCanvasDidMove(TBWorkspaceCanvasLayerController&, pf::Point offset) {
    TBLog(TB_FUNC, "offset: {%g, %g}", offset.x, offset.y);
    if (_eventInputManager) _eventInputManager->selectionDidMoveWithOffset(offset);
    // After the move the surface is frozen and the surface controller prepares a new session; it
    // stays idle until __setCanvasOnIdle(false) runs.
    __setCanvasOnIdle(true);
}

// A cancelled move leaves the surface as it is.
void TBVellumixWorkspace::workspaceCanvasDidCancelMove(TBWorkspaceCanvasLayerController&) {
    TBLog(TB_FUNC, "cancelled");
    if (_eventInputManager) _eventInputManager->selectionDidCancelMove();
}

// A rejected move is only logged.
void TBVellumixWorkspace::workspaceCanvasDidRejectMove(TBWorkspaceCanvasLayerController&, pf::GestureRecognizer&) {
    TBLog(TB_FUNC, "rejected");
}

// As for a move, the mode is settled first.
void TBVellumixWorkspace::workspaceCanvasWillPinch(TBWorkspaceCanvasLayerController&, pf::Point point) {
    __canvasStartTransition();
    if (_eventInputManager) _eventInputManager->selectionWillPinchFromPoint(point);
}

void TBVellumixWorkspace::workspaceCanvasPinching(TBWorkspaceCanvasLayerController&, pf::Point point, double scale) {
    if (_eventInputManager) _eventInputManager->selectionPinchingToPoint(point, scale);
}

void TBVellumixWorkspace::workspaceCanvasDidPinch(TBWorkspaceCanvasLayerController&, pf::Point point, double scale) {
    if (_eventInputManager) _eventInputManager->selectionDidPinchToPoint(point, scale);
    // Frozen after the pinch, as after a move.
    __setCanvasOnIdle(true);
}

void TBVellumixWorkspace::workspaceCanvasDidCancelPinch(TBWorkspaceCanvasLayerController&) {
    TBLog(TB_FUNC, "cancelled");
    if (_eventInputManager) _eventInputManager->selectionDidCancelPinch();
}

void TBVellumixWorkspace::workspaceCanvasZoomIn(TBWorkspaceCanvasLayerController&, pf::Point centerPoint) {
    TBLog(TB_FUNC, "center: {%g, %g}", centerPoint.x, centerPoint.y);
    if (_eventInputManager) _eventInputManager->selectionZoomInWithCenter(centerPoint);
    // Zooms freeze the surface and restore it after kZoomRestoreDelay.
    __zoomCanvasRefresh();
}

void TBVellumixWorkspace::workspaceCanvasZoomOut(TBWorkspaceCanvasLayerController&, pf::Point centerPoint) {
    TBLog(TB_FUNC, "center: {%g, %g}", centerPoint.x, centerPoint.y);
    if (_eventInputManager) _eventInputManager->selectionZoomOutWithCenter(centerPoint);
    __zoomCanvasRefresh();
}

// The tablet zoom bar's 100% button: zooms to scale 1 around the view centre, e.g. bounds of 1024
// by 768 give the centre {512, 384}.
void TBVellumixWorkspace::__ipad_zoom100(pf::Object*) {
    TBLog(TB_FUNC, "100%%");
    const pf::Rect bounds = view()->bounds();
    if (_eventInputManager)
        _eventInputManager->selectionZoom100WithCenter({bounds.size.width / 2, bounds.size.height / 2}, 1);
    __zoomCanvasRefresh();
}

void TBVellumixWorkspace::__zoomFullscreen(pf::Object*) {
    TBLog(TB_FUNC, "fullscreen");
    // Fits the selection to the screen, then freezes and later restores the surface.
    if (_eventInputManager) _eventInputManager->selectionFullscreen();
    __zoomCanvasRefresh();
}

// ---- Freezing and restoring

void TBVellumixWorkspace::__setCanvasOnIdle(bool idle) {
    auto surface = surfaceView_();
    // Freezing: the surface stops updating and the surface controller starts a new session; the
    // canvas position is left alone.
    if (idle) {
        if (surface) surface->setIdle(true);
        if (_surfaceViewController) _surfaceViewController->prepareForNewSession();
        return;
    }
    // The fresh frame and the reset position appear in the same screen update.
    auto layer = surface ? surface->layer() : nullptr;
    // With presentsWithTransaction the surface's new frame shows only when the transaction
    // commits, together with the position reset; it is turned off again after the commit.
    if (layer) layer->setPresentsWithTransaction(true);
    pf::Transaction::begin();
    // No implicit animation, so the canvas jumps back to its reset position rather than sliding.
    pf::Transaction::setDisableActions(true);
    if (surface) {
        surface->setIdle(false);
        // Draws the fresh frame now, inside the transaction.
        surface->display();
    }
    if (const auto& canvas = canvasLayerViewController()) canvas->resetCanvasPosition();
    pf::Transaction::commit();
    if (layer) layer->setPresentsWithTransaction(false);
}

// Each call posts its own restore; a restore that runs after the workspace is gone does nothing.
void TBVellumixWorkspace::__restoreCanvasWithDelay(double delay) {
    std::weak_ptr<TBVellumixWorkspace> weak = std::static_pointer_cast<TBVellumixWorkspace>(sharedAs<pf::Object>());
    pf::postToMainAfter(delay, [weak] {
        if (auto s = weak.lock()) s->__setCanvasOnIdle(false);
    });
}

void TBVellumixWorkspace::__zoomCanvasRefresh() {
    // Freeze now, restore after the delay.
    __setCanvasOnIdle(true);
    __restoreCanvasWithDelay(kZoomRestoreDelay);
}

// ---- Stylus status

void TBVellumixWorkspace::__updateStylusStatus() {
    const auto& master = _eventInputManager ? _eventInputManager->masterPen() : nullptr;
    if (!master) return;
    // The preferences service's preferred type wins over the master pen's own when the service is
    // present.
    const int64_t type = _preferencesService ? static_cast<int64_t>(_preferencesService->preferredPenType())
                                             : master->preferredPenType();
    // Null when no pen of that type exists; the stylus lines are then left unchanged.
    const auto pen = master->penForType(type);
    const bool connected = pen && pen->connectionState() == TBPenConnectionStateConnected;
    const auto& sidebar = _sidebarAccessory;
    if (sidebar) {
        // The line colour follows the sidebar's translucent background.
        sidebar->setStylusLinesColor(TBAppearance::sidebarDisableTextColor(sidebar->translucentBackground()));
        if (type != TBPenTypeFinger && pen) {
            if (connected) {
                std::string battery;
                // A negative level means no battery line; otherwise e.g. 0.87 gives "87%" and 0.05
                // gives " 5%" after the localized label.
                if (pen->batteryLevel() >= 0) {
                    char text[128];
                    std::snprintf(text, sizeof text, "%s: %2.0f%%", TBLocalizedString("sidebar/stylusBattery").c_str(),
                                  pen->batteryLevel() * 100);
                    battery = text;
                }
                // A connected pen ends everything that waits for pairing.
                sidebar->setStylusLines(pen->name(), battery);
                sidebar->stopPendingStylusAnimation();
                __hidePairingControls();
                __stopPairingCountdown();
            } else {
                // A pen in state None reads as unsupported, any other unconnected state as
                // disconnected, under the pen's company name.
                const char* key = pen->connectionState() == TBPenConnectionStateNone ? "sidebar/stylusUnsupported"
                                                                                     : "sidebar/stylusDisconnected";
                sidebar->setStylusLines(pen->company(), TBLocalizedString(key));
            }
        } else if (type == TBPenTypeFinger) {
            sidebar->setStylusLines(TBLocalizedString("sidebar/noStylusLine1"),
                                    TBLocalizedString("sidebar/noStylusLine2"));
        }
        auto drawingSwitch = sidebar->drawingSwitch();
        // Stylus input with an unconnected stylus shows the pending animation and arms the pairing
        // countdown, which ignores a second start.
        if (master->inputSource() == TBInputSourceStylus) {
            if (drawingSwitch) drawingSwitch->setState(1, true);
            if (type != TBPenTypeFinger && !connected) {
                sidebar->startPendingStylusAnimation();
                __startPairingCountdown();
            }
        } else if (master->inputSource() == TBInputSourceFinger) {
            if (drawingSwitch) drawingSwitch->setState(0, true);
            sidebar->stopPendingStylusAnimation();
            __hidePairingControls();
            __stopPairingCountdown();
        }
    }
    // The phone's menu accessory shows the stylus in its own way.
    __updateMenuStylusState();
    const auto preferred = master->preferredPen();
    // The pencil UI shows only when the preferred pen is the master pen's corvaPencil; a null
    // preferred pen never counts.
    if (sidebar) sidebar->setApplePencilUI(preferred && preferred == master->corvaPencil());
}

void TBVellumixWorkspace::__drawingSwitchAction(pf::Object*) {
    const auto& master = _eventInputManager ? _eventInputManager->masterPen() : nullptr;
    auto drawingSwitch = _sidebarAccessory ? _sidebarAccessory->drawingSwitch() : nullptr;
    // With no switch the state reads 0, which selects the finger.
    const int64_t state = drawingSwitch ? drawingSwitch->state() : 0;
    TBLog(TB_FUNC, "_sidebarAccessory.drawingSwitch.state : %d", static_cast<int>(state));
    if (!master) return;
    // With only the finger pen configured, pen setup opens with an empty completion, and the input
    // source is still set from the switch.
    if (master->preferredPen() == std::static_pointer_cast<TBPen>(master->fingerPen())) {
        TBLog(TB_FUNC, "!!! No stylus configured !!!");
        enterPenSetupWithCompletionBlock([](bool) {});
    }
    // A nonzero state selects the stylus.
    master->setInputSource(state ? TBInputSourceStylus : TBInputSourceFinger);
}

// ---- Pairing controls

void TBVellumixWorkspace::__startPairingCountdown() {
    // At most one countdown; a running one is not restarted, so the delay counts from the first
    // start.
    if (_pairingModeTimer) return;
    std::weak_ptr<TBVellumixWorkspace> weak = std::static_pointer_cast<TBVellumixWorkspace>(sharedAs<pf::Object>());
    // One-shot timer; it clears its own handle before showing the controls, so a later start can
    // arm a new one.
    _pairingModeTimer = pf::mainRunLoop().addTimer(kPairingShowDelay, false, [weak](pf::Timer&) {
        auto self = weak.lock();
        if (!self) return;
        self->_pairingModeTimer.reset();
        self->__showPairingControls();
    });
}

void TBVellumixWorkspace::__stopPairingCountdown() {
    if (auto timer = std::exchange(_pairingModeTimer, nullptr)) timer->cancel();
}

void TBVellumixWorkspace::__showPairingControls() {
    const auto& master = _eventInputManager ? _eventInputManager->masterPen() : nullptr;
    // _pairingModeShown keeps the controls from being added twice.
    if (_pairingModeShown || !master || !_sidebarAccessory) return;
    const auto pen = master->preferredPen();
    // A connected pen or a finger preference needs no pairing, and the flag stays clear.
    if (!pen || pen->connectionState() == TBPenConnectionStateConnected || master->preferredPenType() == TBPenTypeFinger)
        return;
    // Set before the controller is made, so even when none comes back __hidePairingControls still
    // posts its hide.
    _pairingModeShown = true;
    // A controller left from an earlier showing is detached before the new one replaces it.
    if (auto previous = std::exchange(_pairingButtonViewController, nullptr)) {
        previous->removeFromParentViewController();
        if (previous->isViewLoaded()) previous->view()->removeFromSuperview();
    }
    _pairingButtonViewController = pen->pairingViewControllerWithStyle(TBPairingUIStylePhone);
    if (!_pairingButtonViewController) return;
    if (auto* pairing = dynamic_cast<TBPairingButtonViewController*>(_pairingButtonViewController.get()))
        pairing->setDarkMode(true);
    // Child containment in order: add the child, put its view in the sidebar's placeholder, then
    // report the move.
    _sidebarAccessory->addChildViewController(_pairingButtonViewController);
    if (auto placeholder = _sidebarAccessory->pairingButtonPlaceholderView())
        placeholder->addSubview(_pairingButtonViewController->view());
    _pairingButtonViewController->didMoveToParentViewController(_sidebarAccessory.get());
    _sidebarAccessory->showPairingModeView();
}

void TBVellumixWorkspace::__hidePairingControls() {
    if (!_pairingModeShown) return;
    // The pairing view hides after kPairingHideDelay; the controller stays a child of the sidebar
    // until the next showing replaces it.
    _pairingModeShown = false;
    std::weak_ptr<TBSidebarAccessory> sidebar = _sidebarAccessory;
    pf::postToMainAfter(kPairingHideDelay, [sidebar] {
        // Weak sidebar: a hide that runs after the sidebar is gone does nothing.
        if (auto s = sidebar.lock()) s->hidePairingModeView();
    });
}

// ---- Support, remove pen, the desktop's application

void TBVellumixWorkspace::__penSupportAction(pf::Object*) {
    const auto& master = _eventInputManager ? _eventInputManager->masterPen() : nullptr;
    const auto pen = master ? master->preferredPen() : nullptr;
    // The preferred pen's support page opens on the desktop; a pen without a support URL does
    // nothing.
    if (pen && !pen->supportUrl().empty()) launchUrlOnMac(pen->supportUrl());
}

void TBVellumixWorkspace::__removePenAction(pf::Object*) {
    // Removing the pen makes the finger both the preferred type and the input source.
    if (_preferencesService) _preferencesService->setPreferredPenType(TBPenTypeFinger);
    if (_eventInputManager && _eventInputManager->masterPen())
        _eventInputManager->masterPen()->setInputSource(TBInputSourceFinger);
}

void TBVellumixWorkspace::launchUrlOnMac(const std::string& url) {
    // Without remote calls the URL is only logged.
    if (!_rpcService) {
        TBLogError(TB_FUNC, "no remote calls: %s stays closed", url.c_str());
        return;
    }
    // A one-way call on the desktop's application delegate; no result comes back here.
    TBMacAppDelegateProxy(_rpcService->proxyForName(kMacAppDelegateName, TBMacAppDelegateMsgProtocol::rpcProtocol()))
        .launchUrl(url);
}

void TBVellumixWorkspace::__openMacPreferences() {
    if (!_rpcService) {
        TBLogError(TB_FUNC, "no remote calls");
        return;
    }
    TBMacAppDelegateProxy(_rpcService->proxyForName(kMacAppDelegateName, TBMacAppDelegateMsgProtocol::rpcProtocol()))
        .showMacPreferences();
}

// ---- Shortcut buttons

void TBVellumixWorkspace::__sideBarButtonAction(pf::Object* sender) {
    // Checked before the button is looked up, so the note can appear on any press.
    __sideBarButtonInfoAlertIfNeeded();
    if (!_sidebarAccessory || !_eventInputManager || !sender) return;
    // Linear search; the index found is the shortcut sent, and an unknown sender sends nothing.
    for (size_t i = 0; i < TBSidebarAccessory::kButtonCount; ++i) {
        if (_sidebarAccessory->button(i).get() != sender) continue;
        _eventInputManager->shortcutButton(i);
        return;
    }
}

void TBVellumixWorkspace::__sideBarButtonInfoAlertIfNeeded() {
    auto& defaults = pf::UserDefaults::standard();
    // Shown once ever: any stored value for the key stops it.
    if (!defaults.object(kShortcutButtonInfoShownKey).isNull()) return;
    // Without a state service the front application is not checked.
    if (_stateService) {
        const auto front =
            TBServerWorkspaceStateProxy(_stateService->remoteStateForProtocol(TBServerWorkspaceStateProtocol()))
                .appBundleIdentifier();
        // That application has its own shortcut set-up: the note waits for another one.
        if (front && *front == kShortcutNoteExemptBundleIdentifier) return;
    }
    // Marked as shown before the alert is presented.
    defaults.set(kShortcutButtonInfoShownKey, pf::Value(true));
    auto alert = pf::AlertController::create(TBLocalizedString("workspace/sidebarPhotoshopAlertTitle"),
                                             TBLocalizedString("workspace/sidebarPhotoshopAlertBody"),
                                             pf::AlertController::Style::Alert);
    // Pressing an action dismisses the alert before its handler runs.
    alert->addAction(pf::AlertAction::create(TBLocalizedString("workspace/sidebarPhotoshopAlertOK"),
                                             pf::AlertAction::Style::Cancel));
    // Weak, so a tap on the alert after the workspace is gone does nothing.
    std::weak_ptr<TBVellumixWorkspace> weak = std::static_pointer_cast<TBVellumixWorkspace>(sharedAs<pf::Object>());
    alert->addAction(pf::AlertAction::create(TBLocalizedString("workspace/sidebarPhotoshopAlertMacPrefs"),
                                             pf::AlertAction::Style::Default, [weak](pf::AlertAction&) {
                                                 if (auto self = weak.lock()) self->__openMacPreferences();
                                             }));
    presentViewController(alert, true);
}

// ---- Signal indicator

void TBVellumixWorkspace::__signalUpdate() {
    // Tablet only; the phone has no signal icon.
    if (!_sidebarAccessory) return;
    // A missing channel, driver or datagram run time shows no signal.
    const auto& channel = _preferencesService ? _preferencesService->channel() : nullptr;
    const auto& driver = channel ? channel->driver() : nullptr;
    const auto runTime = driver ? driver->dgramRunTime() : nullptr;
    if (!runTime) {
        _sidebarAccessory->setSignalType(TBSidebarSignalTypeNone);
        return;
    }
    // A stream-socket run time is shown as USB, without a strength.
    if (std::dynamic_pointer_cast<TBStreamSocketRunTime>(runTime)) {
        _sidebarAccessory->setSignalType(TBSidebarSignalTypeUSB);
        return;
    }
    _sidebarAccessory->setSignalType(TBSidebarSignalTypeWiFi);
    TBSidebarSignalStrength strength = 0;
    const auto& socket = runTime->socket();
    // Strength stays 0 with no socket or when nothing has arrived within kSignalSilenceLimit.
    if (socket && pf::absoluteTimeNow() - socket->lastRecvTimestamp() < kSignalSilenceLimit) {
        const double rtt = runTime->networkQuality().signalRTT;
        // A lower round-trip time gives more bars: 0.01 gives 4, 0.03 gives 3, 0.06 gives 2 and
        // anything above 0.075 gives 1.
        strength = rtt <= 0.02 ? 4 : rtt <= 0.05 ? 3 : rtt <= 0.075 ? 2 : 1;
    }
    _sidebarAccessory->setSignalStrength(strength);
}

void TBVellumixWorkspace::accessoryControllerDidShow(TBAccessoryController& accessory) {
    // Only the sidebar's showing matters.
    if (&accessory != _sidebarAccessory.get()) return;
    std::weak_ptr<TBVellumixWorkspace> weak = std::static_pointer_cast<TBVellumixWorkspace>(sharedAs<pf::Object>());
    // Repeating refresh while shown, created once; accessoryControllerWillHide cancels it.
    if (!_signalTimer) {
        _signalTimer = pf::mainRunLoop().addTimer(kSignalUpdateInterval, true, [weak](pf::Timer&) {
            if (auto self = weak.lock()) self->__signalUpdate();
        });
    }
    // After a delay the pencil note gets another chance, if the sidebar is still visible by then.
    pf::postToMainAfter(kApplePencilNoticeCheckDelay, [weak] {
        auto self = weak.lock();
        if (self && self->_sidebarAccessory && !self->_sidebarAccessory->hidden())
            self->__showApplePencilSwitchInfoIfNeeded();
    });
}

void TBVellumixWorkspace::accessoryControllerWillHide(TBAccessoryController& accessory) {
    if (&accessory != _sidebarAccessory.get()) return;
    if (auto timer = std::exchange(_signalTimer, nullptr)) timer->cancel();
}

// ---- The Apple Pencil note

void TBVellumixWorkspace::resetApplePencilSwitchInfoShownThisRun() { gApplePencilSwitchInfoShownThisRun = false; }

void TBVellumixWorkspace::__showApplePencilSwitchInfoIfNeeded() {
    // Only after the master pen switched to the pencil by itself; nothing in this file clears the
    // flag.
    if (!_didSwitchToApplePencilAutomatically) return;
    if (!_sidebarAccessory || _sidebarAccessory->hidden()) return;
    auto& defaults = pf::UserDefaults::standard();
    // Stored as a dictionary with the number of showings and the date of the last one.
    const pf::Value info = defaults.object(kApplePencilSwitchInfoKey);
    const double now = pf::absoluteTimeNow();
    int64_t count = 0;
    if (info.isDictionary()) {
        count = info.get("count").asInteger(0);
        // Stops once the stored count reaches kApplePencilNoticeMaxCount: with a limit of 3,
        // counts 0 to 2 still show.
        if (count > kApplePencilNoticeMaxCount - 1) {
            TBLog(TB_FUNC, "we showed it enough");
            return;
        }
        // Too soon after the last showing; a missing date reads as now, giving zero elapsed time.
        if (now - info.get("date").asDate(now) < kApplePencilNoticeMinInterval) return;
    }
    // Never while a note is up, and at most once per run of the process.
    if (_applePencilInfoSwitchVC || gApplePencilSwitchInfoShownThisRun) return;
    gApplePencilSwitchInfoShownThisRun = true;
    // Count and date are written and synchronised before the note appears; with no stored
    // dictionary the count written is 1.
    pf::Value updated = pf::Value::dictionary();
    updated.set("count", pf::Value(count + 1));
    updated.set("date", pf::Value::date(now));
    defaults.set(kApplePencilSwitchInfoKey, updated);
    defaults.synchronize();
    __showApplePencilSwitchInfo();
}

void TBVellumixWorkspace::__showApplePencilSwitchInfo() {
    const auto& sidebar = _sidebarAccessory;
    auto drawingSwitch = sidebar ? sidebar->drawingSwitch() : nullptr;
    if (!drawingSwitch) return;
    // The switch's frame in the accessory layer's coordinates, so the note can be placed next to
    // it.
    const pf::Rect s =
        drawingSwitch->convertRectTo(drawingSwitch->bounds(), accessoryLayerViewController()->view().get());
    auto note = std::make_shared<TBApplePencilInfoSwitchVC>();
    note->setPosition(sidebar->position());
    // Reading the frame loads the note's view; its size is kept for placing it.
    const pf::Size size = note->view()->frame().size;
    // With the sidebar on the right the note goes left of the switch, e.g. switch minX 900, note
    // width 300 and overlap 20 give x 620; otherwise it starts the overlap inside the switch's
    // right edge.
    const double x = sidebar->position() == TBPositionRight ? s.minX() - size.width + kApplePencilNoticeOverlap
                                                            : s.maxX() - kApplePencilNoticeOverlap;
    // Centred vertically on the switch.
    note->view()->setFrame({{x, s.midY() - size.height / 2}, size});
    _applePencilInfoSwitchVC = note;
    addNotificationViewController(note);
    // Reset to the animation's starting state before animating in.
    note->animationZero();
    std::weak_ptr<TBVellumixWorkspace> weak = std::static_pointer_cast<TBVellumixWorkspace>(sharedAs<pf::Object>());
    // After the entry animation and kApplePencilNoticeCloseDelay, a tap anywhere closes the note.
    note->animateIn([weak, note = std::weak_ptr<TBApplePencilInfoSwitchVC>(note)](bool) {
        pf::postToMainAfter(kApplePencilNoticeCloseDelay, [weak, note] {
            auto self = weak.lock();
            // Only for the note still shown.
            if (!self || !self->_applePencilInfoSwitchVC || self->_applePencilInfoSwitchVC != note.lock() ||
                self->_closeTouchGS)
                return;
            // Targets the weak forwarder; it neither cancels nor delays touches, so the tap that
            // closes the note still reaches the canvas.
            auto recognizer = TBTouchGestureRecognizer::create(self->_weakTarget, "__closeApplePencilSwitchInfo:");
            recognizer->setCancelsTouchesInView(false);
            recognizer->setDelaysTouchesBegan(false);
            recognizer->setDelaysTouchesEnded(false);
            self->_closeTouchGS = recognizer;
            self->view()->addGestureRecognizer(recognizer);
        });
    });
}

void TBVellumixWorkspace::__closeApplePencilSwitchInfo(pf::Object*) {
    // A local copy, captured by the exit closure, keeps the note alive until its animation ends.
    auto note = _applePencilInfoSwitchVC;
    if (!note) return;
    std::weak_ptr<TBVellumixWorkspace> weak = std::static_pointer_cast<TBVellumixWorkspace>(sharedAs<pf::Object>());
    note->animateOut([weak, note](bool) {
        if (note->isViewLoaded()) note->view()->removeFromSuperview();
        note->removeFromParentViewController();
        auto self = weak.lock();
        if (!self) return;
        // Cleared only when no newer note replaced it; the close gesture goes in any case.
        if (self->_applePencilInfoSwitchVC == note) self->_applePencilInfoSwitchVC.reset();
        if (auto recognizer = std::exchange(self->_closeTouchGS, nullptr))
            self->view()->removeGestureRecognizer(recognizer.get());
    });
}

// ---- Pen setup

void TBVellumixWorkspace::enterPenSetupWithCompletionBlock(std::function<void(bool)> completion) {
    // A pen setup already waiting ends here: its caller hears of it once.
    if (auto previous = std::exchange(_penSetupCompletionBlock, nullptr)) previous(false);
    // The newest caller's completion is kept even when the sheet already shown is reused below.
    _penSetupCompletionBlock = std::move(completion);
    // Pen setup already shown stays as it is: the desktop may ask again and again, and each new
    // modal would cost an animated exit and a new one.
    if (auto shown = _penSetupModal.lock(); shown && presentedModalVC() == shown) return;
    // Each presentation gets a number; the dismissal callback acts only for the latest.
    const uint64_t session = ++_penSetupSession;

    auto chooser = std::make_shared<TBChoosePenViewController>();
    // The chooser reports back through penSetupDidFinish, penSetupDidCancel and
    // penSetupDidTouchLink.
    chooser->setDelegate(std::static_pointer_cast<TBVellumixWorkspace>(sharedAs<pf::Object>()));
    chooser->setPreferenceService(_preferencesService);
    chooser->setEventInputManager(_eventInputManager);
    chooser->view()->setBackgroundColor(pf::Color::clearColor());

    auto navigation = std::make_shared<pf::NavigationController>(chooser);
    const auto& bar = navigation->navigationBar();
    // A 1-by-1 image as background and shadow makes the bar invisible over the white sheet.
    auto empty = pf::Image::create(1, 1);
    bar->setBackgroundImage(empty);
    bar->setShadowImage(empty);
    bar->setTranslucent(true);
    navigation->setModalPresentationStyle(pf::ViewController::PresentationStyle::FormSheet);
    navigation->view()->setBackgroundColor(pf::Color::whiteColor());

    // Weak; used above to recognise the sheet still on screen.
    _penSetupModal = navigation;
    std::weak_ptr<TBVellumixWorkspace> weak = std::static_pointer_cast<TBVellumixWorkspace>(sharedAs<pf::Object>());
    enterModalViewController(navigation, true, [weak, session] {
        // Taken away by something else (another modal): whoever waits still hears the end.
        auto self = weak.lock();
        // A stale session or a completion already called ends here, so the caller never hears
        // twice.
        if (!self || self->_penSetupSession != session) return;
        if (auto pending = std::exchange(self->_penSetupCompletionBlock, nullptr)) pending(false);
    });
}

void TBVellumixWorkspace::__endPenSetup(bool cancelled) {
    // A cancelled setup turns the sidebar's drawing switch back off.
    if (cancelled) {
        if (auto drawingSwitch = _sidebarAccessory ? _sidebarAccessory->drawingSwitch() : nullptr)
            drawingSwitch->setState(0);
    }
    // Dismisses the sheet, then calls the pending completion, if any, with false and clears it.
    exitModalAnimated(true);
    if (auto completion = std::exchange(_penSetupCompletionBlock, nullptr)) completion(false);
}

void TBVellumixWorkspace::penSetupDidFinish(pf::ViewController&) { __endPenSetup(false); }

void TBVellumixWorkspace::penSetupDidCancel(pf::ViewController&) { __endPenSetup(true); }

void TBVellumixWorkspace::penSetupDidTouchLink(pf::ViewController&, const std::string& link) {
    // The link opens on the desktop and setup ends as cancelled.
    launchUrlOnMac(link);
    __endPenSetup(true);
}

// ---- The drawer

void TBVellumixWorkspace::__openDrawerAction(pf::Object*) {
    if (_drawerVC) return;  // one at a time
    auto drawer = TBDrawerViewController::create();
    // Both views are loaded before their properties are bound and their buttons wired, as with the
    // sidebar.
    drawer->view();
    auto settings = TBSettings2ViewController::create();
    settings->view();
    if (_preferencesService) {
        // The drawer binds registeredEmailString and the settings page four keys while open;
        // __drawerDidClose removes all five.
        _preferencesService->addBind(kDrawerBoundKey, drawer, kDrawerBoundKey, kNoOptions);
        for (const char* key : kSettingsBoundKeys) _preferencesService->addBind(key, settings, key, kNoOptions);
    }
    drawer->setSettingsVC(settings);
    // Back and the desktop-settings button go through the weak forwarder.
    drawer->setBackButtonTarget(_weakTarget);
    drawer->setBackButtonAction("__drawerBack:");
    settings->setOpenMacSettingsTarget(_weakTarget);
    settings->setOpenMacSettingsAction("__macPrefsFromSettingsAction:");
    _drawerVC = drawer;
    _settingsVC = settings;
    std::weak_ptr<TBVellumixWorkspace> weak = std::static_pointer_cast<TBVellumixWorkspace>(sharedAs<pf::Object>());
    std::weak_ptr<TBDrawerViewController> weakDrawer = drawer;
    // Another modal (the desktop's pen setup) may take the drawer's place.
    enterModalViewController(drawer, TBDrawerViewController::drawerDefaultSize(), kDrawerDarkMargin,
                             kDrawerLightMargin, true, [weak, weakDrawer] {
                                 // Only the drawer still recorded is cleaned up; after
                                 // __drawerBack has already cleared it, nothing runs twice.
                                 auto self = weak.lock();
                                 auto drawer = weakDrawer.lock();
                                 if (self && drawer && self->_drawerVC == drawer) self->__drawerDidClose();
                             });

    // After kDrawerSelectDelay the first page is chosen: getting started while the drawer button
    // shows its badge, which also records it as shown and hides the badge; otherwise settings. On
    // the phone, without a sidebar, it is always settings.
    pf::postToMainAfter(kDrawerSelectDelay, [weak, weakDrawer] {
        auto self = weak.lock();
        auto drawer = weakDrawer.lock();
        if (!self || !drawer) return;
        auto badgeButton = self->_sidebarAccessory ? self->_sidebarAccessory->corvadogButton() : nullptr;
        if (badgeButton && badgeButton->badgeVisible()) {
            drawer->selectItem(kDrawerGettingStartedItem);
            pf::UserDefaults::standard().set(kGettingStartedShownKey, pf::Value(true));
            badgeButton->setBadgeVisible(false);
        } else {
            drawer->selectItem(kDrawerSettingsItem);
        }
    });
}

void TBVellumixWorkspace::__drawerBack(pf::Object*) {
    TBLog(TB_FUNC, "closing the drawer");
    // Bookkeeping first, then the modal exits with animation.
    __drawerDidClose();
    exitModalAnimated(true);
}

void TBVellumixWorkspace::__drawerDidClose() {
    // Pending settings are saved before the bindings go.
    if (_settingsVC) _settingsVC->flushPendingSave();
    if (_preferencesService && _drawerVC) _preferencesService->removeBind(kDrawerBoundKey, _drawerVC.get(), kDrawerBoundKey);
    if (_preferencesService && _settingsVC) {
        for (const char* key : kSettingsBoundKeys) _preferencesService->removeBind(key, _settingsVC.get(), key);
    }
    // Cleared even without a preferences service, so a new drawer can open.
    _drawerVC.reset();
    _settingsVC.reset();
}

void TBVellumixWorkspace::__macPrefsFromSettingsAction(pf::Object* sender) {
    // Opens the desktop preferences, then closes the drawer.
    __openMacPreferences();
    __drawerBack(sender);
}

// ---- The desktop-app help card

bool TBVellumixWorkspace::__showMacAppHelpWithApp(const std::string& appName, const std::string& bundleIdentifier) {
    // One card at a time; returns false when one is up.
    if (_macAppHelpAlert) return false;
    auto card = TBMacAppHelpAlert::create();
    card->setDelegate(std::static_pointer_cast<TBVellumixWorkspace>(sharedAs<pf::Object>()));
    card->setAppName(appName, bundleIdentifier);
    _macAppHelpAlert = card;
    addNotificationViewController(card);
    card->animateIn();
    return true;
}

void TBVellumixWorkspace::__closeMacAppHelp() {
    // Taken out of the member first, so a second close does nothing.
    auto card = std::exchange(_macAppHelpAlert, nullptr);
    if (!card) return;
    if (card->isViewLoaded()) card->view()->removeFromSuperview();
    card->removeFromParentViewController();
}

// Both choices just close the card.
void TBVellumixWorkspace::macAppInfoVCDidSelectLater(TBMacAppHelpAlert&, pf::Object*) { __closeMacAppHelp(); }

void TBVellumixWorkspace::macAppInfoVCDidSelectLearn(TBMacAppHelpAlert&, pf::Object*) { __closeMacAppHelp(); }

void TBVellumixWorkspace::__testStuff() {
    __showMacAppHelpWithApp("App Name", "com.example.app-name");
    auto browser = TBMacAppHelpBrowser::create();
    browser->setTitle("Vellumix & Mac app");
    addNotificationViewController(browser);
}

// ---- Sharing

void TBVellumixWorkspace::__shareButtonAction(pf::Object* sender) {
    // A new sharing controller per press, anchored on the sender when it is a view.
    auto sharing = std::make_shared<TBSharingController>();
    sharing->setSourceViewController(sharedAs<pf::ViewController>());
    auto* button = dynamic_cast<pf::View*>(sender);
    sharing->setSourceView(button ? button->sharedAs<pf::View>() : nullptr);
    // The image is taken from the surface's pixel buffer when there is a surface.
    if (auto surface = surfaceView_()) sharing->setImage(surface->imageFromPixelBuffer());
    sharing->share();
}

// ---- The phone's move and zoom

void TBVellumixWorkspace::__selectionAction(pf::Object*) {
    // The menu lies in the accessory layer, which is gone while move and zoom is on; while it is
    // still fading out it could be pressed again, and a second overlay would never be taken away.
    if (_moveZoomVC) {
        TBLog(TB_FUNC, "move and zoom is in use already");
        return;
    }
    __mini_enterMoveAndZoom();
    TBLog(TB_FUNC, "_moveAndZoomMode: %d", _moveAndZoomMode ? 1 : 0);
}

void TBVellumixWorkspace::__mini_moveZoomBack(pf::Object*) {
    // Leaving before the entry has settled (or twice) would leave the accessories hidden for good.
    if (_moveAndZoomTransition || !_moveZoomVC) {
        TBLog(TB_FUNC, "move and zoom is still changing");
        return;
    }
    __mini_exitMoveAndZoom();
}

void TBVellumixWorkspace::__mini_zoom100(pf::Object*) {
    TBLog(TB_FUNC, "100%%");
    if (_eventInputManager) _eventInputManager->moveAndZoom100();
    // Resets to 100% and then freezes and restores the surface like the other zooms.
    __zoomCanvasRefresh();
}

void TBVellumixWorkspace::__mini_enterMoveAndZoom() {
    const auto& canvas = canvasLayerViewController();
    const auto& accessories = accessoryLayerViewController();
    // Gray shows around the shrinking picture; the surface is frozen and the manager told before
    // the overlay appears.
    canvas->setCanvasBackgroundColor(TBAppearance::defaultGrayColor());
    __setCanvasOnIdle(true);
    if (_eventInputManager) _eventInputManager->enterMoveAndZoom();

    auto overlay = std::make_shared<TBScreenSelectionViewController>();
    overlay->setScreenSelectionMaskAlphaValue(_preferencesService ? _preferencesService->screenSelectionMaskAlphaValue()
                                                                  : 0);
    // The overlay keeps its targets; the workspace holds the overlay, so it is reached weakly.
    auto target = std::make_shared<TBWeakActionTarget>(
        sharedAs<pf::Object>(), std::initializer_list<const char*>{"__mini_moveZoomBack:", "__mini_zoom100:"});
    // Back and 100% go through one weak forwarder.
    overlay->setBackTarget(target);
    overlay->setBackAction("__mini_moveZoomBack:");
    overlay->setZoom100Target(target);
    overlay->setZoom100Action("__mini_zoom100:");
    addCanvasOverlayViewController(overlay);
    _moveZoomVC = overlay;

    // With a scale of 0.8 the overlay starts at 1.25 and settles at 1, while the canvas and
    // accessories shrink from 1 to 0.8.
    const double s = overlay->scale();
    overlay->view()->setTransform(pf::AffineTransform::scale(1 / s, 1 / s));
    _moveAndZoomMode = true;
    // Set before the animation; __mini_moveZoomBack refuses while it is set.
    _moveAndZoomTransition = true;
    // Accessories must not auto-hide during the transition.
    accessories->setAutohideDisabled(true);
    if (_eventInputManager) TBWorkspaceInputControl(_eventInputManager->masterPen()).moveAndZoomScreenChanged(true);

    // Border and crosshair go to zero without implicit animation, so they fade in during the
    // animation below.
    pf::Transaction::begin();
    pf::Transaction::setDisableActions(true);
    overlay->borderLayer()->setOpacity(0);
    overlay->crosshairLayer()->setOpacity(0);
    pf::Transaction::commit();

    const auto& accessoryView = accessories->view();
    // Made visible at full opacity so the accessory layer can fade out during the animation.
    accessoryView->setHidden(false);
    accessoryView->setAlpha(1);

    // The picture shrinks into the selection frame while the overlay, enlarged by 1/s, settles to
    // its real size around it, and the accessories shrink and fade away.
    const uint64_t move = ++_moveAndZoomEntries;
    _moveAndZoomEntering = true;
    std::weak_ptr<TBVellumixWorkspace> weak = std::static_pointer_cast<TBVellumixWorkspace>(sharedAs<pf::Object>());
    pf::Animation::animate(
        kMoveAndZoomAnimationDuration,
        [&] {
            accessoryView->setAlpha(0);
            accessoryView->setTransform(pf::AffineTransform::scale(s, s));
            canvas->view()->setTransform(pf::AffineTransform::scale(s, s));
            overlay->view()->setTransform(pf::AffineTransform::identity());
            overlay->borderLayer()->setOpacity(1);
            overlay->crosshairLayer()->setOpacity(1);
        },
        [weak, move](bool) {
            if (auto self = weak.lock()) self->__mini_didEnterMoveAndZoom(move);
        });
}

void TBVellumixWorkspace::__mini_didEnterMoveAndZoom(uint64_t move) {
    // A stale or already handled completion returns.
    if (!_moveAndZoomEntering || move != _moveAndZoomEntries) return;
    _moveAndZoomEntering = false;
    _moveAndZoomTransition = false;
    // Accessories are hidden once faded; the overlay stays.
    accessoryLayerViewController()->view()->setHidden(true);
    if (_moveZoomVC) _moveZoomVC->view()->setAlpha(1);
    // The live picture, at the reset canvas position, replaces the shrunk one.
    __setCanvasOnIdle(false);
    const auto& canvas = canvasLayerViewController();
    // The canvas becomes movable, with the checkboard drawn around it.
    canvas->setMoveableCanvas(true);
    canvas->setupCheckboard();
}

void TBVellumixWorkspace::__mini_exitMoveAndZoom() {
    const auto& canvas = canvasLayerViewController();
    const auto& accessoryView = accessoryLayerViewController()->view();
    const auto overlay = _moveZoomVC;
    // Without an overlay the scale is taken as 1.
    const double s = overlay ? overlay->scale() : 1;
    __setCanvasOnIdle(true);
    if (_eventInputManager) _eventInputManager->exitMoveAndZoom();
    // Blocks a second exit until this one ends.
    _moveAndZoomTransition = true;

    // Shown transparent so it fades back in.
    accessoryView->setHidden(false);
    accessoryView->setAlpha(0);

    // The selected region grows to fill the screen; the live picture then replaces it.
    const uint64_t move = ++_moveAndZoomExits;
    _moveAndZoomLeaving = true;
    std::weak_ptr<TBVellumixWorkspace> weak = std::static_pointer_cast<TBVellumixWorkspace>(sharedAs<pf::Object>());
    pf::Animation::animate(
        kMoveAndZoomAnimationDuration,
        [&] {
            // With s 0.8 the canvas grows from 0.8 to 1.25, so the selected region fills the
            // screen; the live picture then replaces it.
            canvas->view()->setTransform(pf::AffineTransform::scale(1 / s, 1 / s));
            canvas->setMoveableCanvas(false);
            if (overlay) {
                // The overlay grows with it while its border and crosshair fade.
                overlay->view()->setTransform(pf::AffineTransform::scale(1 / s, 1 / s));
                overlay->borderLayer()->setOpacity(0);
                overlay->crosshairLayer()->setOpacity(0);
            }
            accessoryView->setAlpha(1);
            accessoryView->setTransform(pf::AffineTransform::identity());
        },
        [weak, move](bool) {
            if (auto self = weak.lock()) self->__mini_didExitMoveAndZoom(move);
        });
}

void TBVellumixWorkspace::__mini_didExitMoveAndZoom(uint64_t move) {
    // As on entry, stale or handled completions return.
    if (!_moveAndZoomLeaving || move != _moveAndZoomExits) return;
    _moveAndZoomLeaving = false;
    // The overlay leaves the workspace and the pointer is dropped.
    if (_moveZoomVC) _moveZoomVC->removeFromParentViewController();
    _moveZoomVC.reset();
    _moveAndZoomMode = false;
    _moveAndZoomTransition = false;
    // Auto-hide back on, the input system told, then the live picture.
    accessoryLayerViewController()->setAutohideDisabled(false);
    if (_eventInputManager) TBWorkspaceInputControl(_eventInputManager->masterPen()).moveAndZoomScreenChanged(false);
    // The live picture at the reset position: the grown picture's animation ends with it.
    __setCanvasOnIdle(false);
}

void TBVellumixWorkspace::inputWillLand() {
    // Coming in, the picture becomes movable and Done (and Escape, as Done) answers; going, the
    // pen draws again on the live picture where the finger lands, and a key goes to the workspace
    // as it stands once move and zoom has gone. Until their animations' end the pen was idle, the
    // picture fixed and Done deaf, and the grown picture's scale would place the finger wrong.
    if (_moveAndZoomEntering) {
        TBLog(TB_FUNC, "a touch or a key while move and zoom comes: it is in place now");
        // Finishes with the current entry number so the guard passes; the animation's own
        // completion later finds the flag cleared.
        __mini_didEnterMoveAndZoom(_moveAndZoomEntries);
    }
    if (_moveAndZoomLeaving) {
        TBLog(TB_FUNC, "a touch or a key while move and zoom is left: it ends now");
        // The same for leaving, with the current exit number.
        __mini_didExitMoveAndZoom(_moveAndZoomExits);
    }
}

// ---- The phone's pen buttons

void TBVellumixWorkspace::__mini_penAction(pf::Object*) {
    const auto master = _eventInputManager ? _eventInputManager->masterPen() : nullptr;
    if (!master) return;
    // With no stylus configured the button opens pen setup instead of the settings screen.
    if (master->preferredPen() == master->fingerPen()) {
        std::weak_ptr<TBMasterPen> weakMaster = master;
        // The bool is ignored: the input system hears the end of pen setup whatever the result.
        enterPenSetupWithCompletionBlock([weakMaster](bool) {
            // A stylus chosen in pen setup draws from now on.
            if (auto m = weakMaster.lock()) TBWorkspaceInputControl(m).penSetupDidFinish();
        });
        return;
    }
    // The interface is registered before the "MiniPen" layout is instantiated, which must yield a
    // TBMiniPenViewController.
    TBMiniPenViewController::registerInterface();
    auto penSettings =
        std::dynamic_pointer_cast<TBMiniPenViewController>(pf::InterfaceLayouts::instantiate("MiniPen", "MiniPen"));
    if (!penSettings) {
        TBLogError(TB_FUNC, "no pen settings screen");
        return;
    }
    auto self = sharedAs<pf::Object>();
    // The screen keeps its remove-pen target while the workspace presents it: reached weakly.
    auto target = std::make_shared<TBWeakActionTarget>(
        self, std::initializer_list<const char*>{"__removePenAction:", "__mini_penDone:"});
    penSettings->setEventInputManager(_eventInputManager);
    // Remove pen and Done reach the workspace through one weak forwarder.
    penSettings->setRemovePenTarget(target);
    penSettings->setRemovePenAction("__removePenAction:");
    // Done sends "__mini_penDone:".
    penSettings->navigationItem().rightBarButtonItem =
        std::make_shared<pf::BarButtonItem>(pf::BarButtonItem::SystemItem::Done, target, "__mini_penDone:");
    auto navigation = std::make_shared<pf::NavigationController>(penSettings);
    navigation->setModalPresentationStyle(pf::ViewController::PresentationStyle::FormSheet);
    // The bar is the sheet's own: the picture and the menu do not show through it.
    navigation->view()->setBackgroundColor(pf::Color::whiteColor());
    presentViewController(navigation, true);
}

void TBVellumixWorkspace::__mini_penDone(pf::Object*) {
    std::weak_ptr<TBSurfaceViewController> weakSurface = _surfaceViewController;
    // After dismissal the surface redraws; weak, so a surface controller gone by then is skipped.
    dismissViewControllerAnimated(true, [weakSurface] {
        if (auto surfaceVC = weakSurface.lock()) {
            if (const auto& surface = surfaceVC->surfaceView()) surface->setNeedsDisplay();
        }
    });
}
