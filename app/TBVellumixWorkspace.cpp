#include "TBVellumixWorkspace.h"

#include "Connectivity/Host/TBHost.h"
#include "CorvaKit/Utils/TBLog.h"
#include "Pen/Setup/TBMiniPenViewController.h"
#include "Pen/Finger/TBFingerPen.h"
#include "Platform/Animation.h"
#include "Platform/AppInfo.h"
#include "Platform/Containers.h"
#include "Platform/Layer.h"
#include "Platform/RunLoop.h"
#include "Platform/Threads.h"
#include "Platform/UserDefaults.h"
#include "SharedUI/TBAppearance.h"
#include "Surface/TBSurfaceView.h"
#include "WorkspaceUI/TBRejectedTouchViewController.h"

namespace {

// The pad's keys: the button, what its press and its release send, and the observed state.
struct PadKey {
    std::shared_ptr<TBKeyButton> (TBOpzKeysAccessory::*button)() const;
    void (TBEventInputManager::*down)();
    void (TBEventInputManager::*up)();
    const char* name;
    const char* stateKey;  // nullptr: none
};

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

constexpr const char* kMasterPenKeyPaths[] = {"preferredPen", "inputSource", "preferredPen.name",
                                              "preferredPen.batteryLevel", "preferredPen.connectionState"};

const pf::Value::Dictionary kNoOptions{};

// The sidebar's preferences bound to its properties of the same names.
constexpr const char* kSidebarBoundKeys[] = {
    "button0Enabled", "button1Enabled", "button2Enabled", "button3Enabled", "button4Enabled", "button5Enabled",
    "button6Enabled", "button7Enabled", "button0Title",   "button1Title",   "button2Title",   "button3Title",
    "button4Title",   "button5Title",   "button6Title",   "button7Title"};

constexpr const char* kGettingStartedShownKey = "TBGettingStartedShownKey";

// The sidebar's controls keep their targets; one that is the workspace (which owns the sidebar)
// is reached through this, weakly. A missing action is reported on the workspace. The phone's menu,
// its move-and-zoom overlay and its pen settings keep their targets the same way.
class TBWeakActionTarget : public pf::Object {
public:
    explicit TBWeakActionTarget(const std::shared_ptr<pf::Object>& to)
        : TBWeakActionTarget(to, {"__drawingSwitchAction:", "__modeSwitchAction:", "__penSupportAction:",
                                  "__removePenAction:", "__sideBarButtonAction:", "__openDrawerAction:",
                                  "__shareButtonAction:"}) {}
    TBWeakActionTarget(const std::shared_ptr<pf::Object>& to, std::initializer_list<const char*> actions) : _to(to) {
        for (const char* action : actions) {
            registerAction(action, [this, name = std::string(action)](pf::Object* sender) {
                if (auto to = _to.lock()) pf::sendAction(to, name, sender);
            });
        }
    }

private:
    std::weak_ptr<pf::Object> _to;
};

}  // namespace

// ---- Creation

std::shared_ptr<TBVellumixWorkspace> TBVellumixWorkspace::initWithSurfaceViewController(
    std::shared_ptr<TBSurfaceViewController> surfaceViewController, std::shared_ptr<TBEventService> eventService,
    std::shared_ptr<TBPreferencesService> preferencesService, std::shared_ptr<TBRPCService> rpcService,
    std::shared_ptr<TBStateService> stateService) {
    auto self = std::shared_ptr<TBVellumixWorkspace>(new TBVellumixWorkspace());
    self->initWithNibName();
    if (!self->canvasLayerViewController()) return nullptr;

    self->_surfaceViewController = std::move(surfaceViewController);
    self->_eventService = std::move(eventService);
    self->_preferencesService = std::move(preferencesService);
    self->_rpcService = std::move(rpcService);
    self->_stateService = std::move(stateService);

    self->setCanvasViewController(self->_surfaceViewController);
    self->_eventInputManager = TBWorkspaceInput::setUp(
        self, {self->_eventService, self->_preferencesService, self->_stateService, self->surfaceView_()});

    self->__opzKeysSetup();
    if (TBAppearance::VellumixMini()) self->__phoneSetup();
    else self->__tabletSetup();

    // Held no mode before: the first change to draw mode always applies its settings.
    self->_mode = -1;
    self->setMode(TBVellumixWorkspaceDrawMode);
    return self;
}

TBVellumixWorkspace::~TBVellumixWorkspace() {
    // What may outlive the workspace lets go of it.
    if (_eventInputManager) {
        for (auto token : _keyStateObservations) _eventInputManager->removeObserver(token);
        if (const auto& master = _eventInputManager->masterPen()) {
            for (auto token : _masterPenObservations) master->removeObserver(token);
        }
        if (_preferencesService) TBWorkspaceInput::tearDown(*_preferencesService, _eventInputManager);
    }
    if (_preferencesService && _opzKeysAccessory) {
        _preferencesService->removeBind("optionsKeysPosition", _opzKeysAccessory.get(), "position");
        _preferencesService->removeBind("optionsKeysHidden", _opzKeysAccessory.get(), "hidden");
        _preferencesService->removeBind("useTranslucentSidebar", _opzKeysAccessory.get(), "translucentButtonBackground");
    }
    if (_preferencesService && _zoomViewController)
        _preferencesService->removeBind("useTranslucentSidebar", _zoomViewController.get(), "translucentButtonBackground");
    if (_preferencesService && _ringAccessory)
        _preferencesService->removeBind("ringCenterPoint", _ringAccessory.get(), "ringCenterPoint");
    if (_preferencesService && _sidebarAccessory) {
        for (const char* key : kSidebarBoundKeys) _preferencesService->removeBind(key, _sidebarAccessory.get(), key);
        _preferencesService->removeBind("sidebarHidden", _sidebarAccessory.get(), "hidden");
        _preferencesService->removeBind("sidebarPosition", _sidebarAccessory.get(), "position");
        _preferencesService->removeBind("useTranslucentSidebar", _sidebarAccessory.get(), "translucentBackground");
    }
}

std::shared_ptr<TBSurfaceView> TBVellumixWorkspace::surfaceView_() const {
    return _surfaceViewController ? _surfaceViewController->surfaceView() : nullptr;
}

void TBVellumixWorkspace::__opzKeysSetup() {
    _opzKeysAccessory = std::make_shared<TBOpzKeysAccessory>();
    addAccessoryViewController(_opzKeysAccessory);
    if (_preferencesService) {
        _preferencesService->addBind("optionsKeysPosition", _opzKeysAccessory, "position", kNoOptions);
        _preferencesService->addBind("optionsKeysHidden", _opzKeysAccessory, "hidden", kNoOptions);
    }
    _opzKeysAccessory->view();  // the keys come with the view
    auto self = sharedAs<pf::Object>();
    for (const PadKey& key : kPadKeys) {
        const std::string down = std::string("__") + key.name + "KeyDown:";
        const std::string up = std::string("__") + key.name + "KeyUp:";
        registerAction(down, [this, key](pf::Object*) {
            if (_eventInputManager) (_eventInputManager.get()->*key.down)();
        });
        registerAction(up, [this, key](pf::Object*) {
            if (_eventInputManager) (_eventInputManager.get()->*key.up)();
        });
        auto button = ((*_opzKeysAccessory).*key.button)();
        if (!button) continue;
        button->addTarget(self, down, pf::ControlEventTouchDown);
        // However the touch ends, the desktop hears the key go up.
        button->addTarget(self, up,
                          pf::ControlEventTouchUpInside | pf::ControlEventTouchUpOutside | pf::ControlEventTouchCancel);
    }
    if (!_eventInputManager) return;
    std::weak_ptr<TBVellumixWorkspace> weak = std::static_pointer_cast<TBVellumixWorkspace>(self);
    for (const PadKey& key : kPadKeys) {
        if (!key.stateKey) continue;
        _keyStateObservations.push_back(_eventInputManager->addObserver(
            key.stateKey, [weak, path = std::string(key.stateKey)](std::string_view, const pf::Value&) {
                if (auto s = weak.lock()) s->observeValueForKeyPath(path);
            }));
    }
}

void TBVellumixWorkspace::__tabletSetup() {
    _zoomViewController = TBZoomViewController::create();
    auto self = sharedAs<pf::Object>();
    registerAction("__ipad_zoom100:", [this](pf::Object* sender) { __ipad_zoom100(sender); });
    registerAction("__zoomFullscreen:", [this](pf::Object* sender) { __zoomFullscreen(sender); });
    _zoomViewController->setOneHundredTarget(self);
    _zoomViewController->setOneHundredAction("__ipad_zoom100:");
    _zoomViewController->setFullscreenTarget(self);
    _zoomViewController->setFullscreenAction("__zoomFullscreen:");
    addCanvasOverlayViewController(_zoomViewController);

    _ringAccessory = std::make_shared<TBRingAccessory>();
    _sidebarAccessory = std::make_shared<TBSidebarAccessory>();
    addAccessoryViewController(_sidebarAccessory);
    addAccessoryViewController(_ringAccessory);
    // A tap on the ring shows or hides the sidebar; its presses and holds come here.
    _ringAccessory->setDelegate(std::static_pointer_cast<TBVellumixWorkspace>(self));
    _ringAccessory->setTarget(_sidebarAccessory);
    _ringAccessory->setAction("toggleVisibility:");

    if (_preferencesService) {
        // The ring is in the layer by now: a stored place outside it is replaced.
        _preferencesService->addBind("ringCenterPoint", _ringAccessory, "ringCenterPoint", kNoOptions);
        _preferencesService->addBind("sidebarHidden", _sidebarAccessory, "hidden", kNoOptions);
        _preferencesService->addBind("sidebarPosition", _sidebarAccessory, "position", kNoOptions);
        _preferencesService->addBind("useTranslucentSidebar", _sidebarAccessory, "translucentBackground", kNoOptions);
        _preferencesService->addBind("useTranslucentSidebar", _opzKeysAccessory, "translucentButtonBackground",
                                     kNoOptions);
        _preferencesService->addBind("useTranslucentSidebar", _zoomViewController, "translucentButtonBackground",
                                     kNoOptions);
    }
    __sidebarSetup();
    __signalUpdate();
    __drawingSwitchSetup();

    std::weak_ptr<TBVellumixWorkspace> weak = std::static_pointer_cast<TBVellumixWorkspace>(self);
    auto& center = pf::NotificationCenter::defaultCenter();
    _notificationObservers.emplace_back(
        center, center.addObserver(TBHostPrimaryInterfaceDidChangeNotification, nullptr, [weak](const pf::Notification&) {
            if (auto s = weak.lock()) s->__signalUpdate();
        }));
}

void TBVellumixWorkspace::__sidebarSetup() {
    const auto& sidebar = _sidebarAccessory;
    if (!sidebar) return;
    auto self = sharedAs<pf::Object>();
    sidebar->setDelegate(std::static_pointer_cast<TBVellumixWorkspace>(self));
    sidebar->view();  // the controls come with the view
    if (auto label = sidebar->debugStatusLabel()) {
        label->setText("");
        label->setHidden(true);
    }
    registerAction("__modeSwitchAction:", [this](pf::Object*) {
        if (_sidebarAccessory) __modeSwitchAction(_sidebarAccessory->modeSwitchState());
    });
    // The sidebar's switches and target slots keep their target; the workspace owns the sidebar,
    // so it is reached weakly from there.
    auto target = std::make_shared<TBWeakActionTarget>(self);
    sidebar->setDrawingSwitchTarget(target);
    sidebar->setDrawingSwitchAction("__drawingSwitchAction:");
    sidebar->setModeSwitchTarget(target);
    sidebar->setModeSwitchAction("__modeSwitchAction:");
    sidebar->setSupportButtonTarget(target);
    sidebar->setSupportButtonAction("__penSupportAction:");
    sidebar->setRemovePenTarget(target);
    sidebar->setRemovePenAction("__removePenAction:");
    for (size_t i = 0; i < TBSidebarAccessory::kButtonCount; ++i) {
        sidebar->setButtonTarget(i, target);
        sidebar->setButtonAction(i, "__sideBarButtonAction:");
    }
    sidebar->setModkeysTarget(_opzKeysAccessory);
    sidebar->setModkeysAction("toggleVisibility:");
    sidebar->setCorvadogTarget(target);
    sidebar->setCorvadogAction("__openDrawerAction:");
    sidebar->setShareTarget(target);
    sidebar->setShareAction("__shareButtonAction:");

    if (_preferencesService) {
        for (const char* key : kSidebarBoundKeys) _preferencesService->addBind(key, sidebar, key, kNoOptions);
    }
    if (pf::UserDefaults::standard().object(kGettingStartedShownKey).isNull()) {
        if (auto drawer = sidebar->corvadogButton()) drawer->setBadgeVisible(true);
    }
}

void TBVellumixWorkspace::__phoneSetup() {
    auto self = sharedAs<pf::Object>();
    registerAction("__selectionAction:", [this](pf::Object* sender) { __selectionAction(sender); });
    registerAction("__mini_penAction:", [this](pf::Object* sender) { __mini_penAction(sender); });
    registerAction("__mini_moveZoomBack:", [this](pf::Object* sender) { __mini_moveZoomBack(sender); });
    registerAction("__mini_zoom100:", [this](pf::Object* sender) { __mini_zoom100(sender); });
    registerAction("__mini_penDone:", [this](pf::Object* sender) { __mini_penDone(sender); });
    registerAction("__removePenAction:", [this](pf::Object* sender) { __removePenAction(sender); });

    _menuAccessory = std::make_shared<TBMenuAccessoryViewController>();
    _menuAccessory->setPosition(TBPositionTop | TBPositionRight);
    // The menu keeps its targets; the workspace owns the menu, so it is reached weakly.
    auto target = std::make_shared<TBWeakActionTarget>(self, std::initializer_list<const char*>{
                                                                 "__selectionAction:", "__mini_penAction:"});
    _menuAccessory->setSelectionTarget(target);
    _menuAccessory->setSelectionAction("__selectionAction:");
    _menuAccessory->setStylusTarget(target);
    _menuAccessory->setStylusAction("__mini_penAction:");
    _menuAccessory->setModkeysTarget(_opzKeysAccessory);
    _menuAccessory->setModkeysAction("toggleVisibility:");
    addAccessoryViewController(_menuAccessory);

    __drawingSwitchSetup();
    accessoryLayerViewController()->repositionAllAccessories();

    // The phone edition on a tablet: a card about the tablet edition in place of the accessories.
    if (pf::appInfo()->model.find("iPad") != std::string::npos) {
        _iPadUpsellVC = std::make_shared<TBiPadUpsellViewController>();
        addNotificationViewController(_iPadUpsellVC);
        const pf::Rect bounds = view()->bounds();
        _iPadUpsellVC->view()->setCenter({bounds.midX(), bounds.midY()});
        accessoryLayerViewController()->view()->setHidden(true);
    }
}

void TBVellumixWorkspace::__drawingSwitchSetup() {
    if (!_eventInputManager) return;
    const auto& master = _eventInputManager->masterPen();
    if (!master) return;
    std::weak_ptr<TBVellumixWorkspace> weak = std::static_pointer_cast<TBVellumixWorkspace>(sharedAs<pf::Object>());
    for (const char* path : kMasterPenKeyPaths) {
        _masterPenObservations.push_back(
            master->addObserver(path, [weak, p = std::string(path)](std::string_view, const pf::Value&) {
                if (auto s = weak.lock()) s->observeValueForKeyPath(p);
            }));
    }
    master->setControlDelegate(std::static_pointer_cast<TBMasterPenControlDelegate>(weak.lock()));
    __updateStylusStatus();
}

void TBVellumixWorkspace::__updateStylusStatus() {
    // The sidebar shows the stylus's status; without it there is nothing to show.
    __updateMenuStylusState();
}

void TBVellumixWorkspace::__updateMenuStylusState() {
    if (!_menuAccessory || !_eventInputManager) return;
    const auto& master = _eventInputManager->masterPen();
    if (!master) return;
    const auto pen = master->preferredPen();
    TBMenuStylusState state = TBMenuStylusStateStylusOff;
    if (pen == master->fingerPen()) {
        state = TBMenuStylusStateNoStylus;
    } else if (master->inputSource() == TBInputSourceStylus) {
        state = pen && pen->connectionState() == TBPenConnectionStateConnected ? TBMenuStylusStateStylusConnected
                                                                               : TBMenuStylusStateStylusNotConnected;
    }
    _menuAccessory->setStylusState(state);
}

void TBVellumixWorkspace::__signalUpdate() {
    // The sidebar's signal indicator; without it there is nothing to show.
}

void TBVellumixWorkspace::observeValueForKeyPath(const std::string& keyPath) {
    if (!pf::isMainThread()) TBLogError(TB_FUNC, "expected on mainThread");
    const auto& master = _eventInputManager ? _eventInputManager->masterPen() : nullptr;
    if (keyPath == "preferredPen" && master) {
        master->setInputSource(master->preferredPen() != master->fingerPen() ? TBInputSourceStylus
                                                                           : TBInputSourceFinger);
    }
    if (keyPath.starts_with("preferredPen") || keyPath == "inputSource") {
        __updateStylusStatus();
        return;
    }
    if (!_eventInputManager || !_opzKeysAccessory) return;
    for (const PadKey& key : kPadKeys) {
        if (!key.stateKey || keyPath != key.stateKey) continue;
        if (auto button = ((*_opzKeysAccessory).*key.button)())
            button->setHighlighted(_eventInputManager->valueForKey(key.stateKey).asBool());
    }
}

// ---- The input system's calls

void TBVellumixWorkspace::showRejectedTouchesInView(const pf::TouchSet& touches, const std::shared_ptr<pf::View>& view) {
    TBRejectedTouchViewController::showRejectedTouches(touches, view);
}

bool TBVellumixWorkspace::eventInputManagerDidUsePenWithApp(TBEventInputManager&, const std::string& appName,
                                                            const std::string& bundleIdentifier) {
    // The desktop-app help card answers this once it exists; until then the application is dealt with.
    TBLog(TB_FUNC, "the pen was used in %s (%s)", appName.c_str(), bundleIdentifier.c_str());
    return true;
}

void TBVellumixWorkspace::masterPenDidAutomaticallySelectApplePencil(TBMasterPen&, const std::shared_ptr<TBPen>&) {
    _didSwitchToApplePencilAutomatically = true;
    __updateStylusStatus();
}

// ---- Modes

const char* TBVellumixWorkspace::modeName(TBVellumixWorkspaceMode mode) {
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
    if (mode == _mode) {
        TBLog(TB_FUNC, "already the correct mode, nothing to do");
        return;
    }
    _mode = mode;
    if (!animate) {
        __applyModeSettings(mode, showAnts);
        return;
    }
    std::weak_ptr<TBVellumixWorkspace> weak = std::static_pointer_cast<TBVellumixWorkspace>(sharedAs<pf::Object>());
    pf::Animation::animate(kModeAnimationDuration, 0, pf::AnimationOptionAllowUserInteraction, [weak, mode, showAnts] {
        if (auto s = weak.lock()) s->__applyModeSettings(mode, showAnts);
    });
}

void TBVellumixWorkspace::__applyModeSettings(TBVellumixWorkspaceMode mode, bool showAnts) {
    const auto& canvas = canvasLayerViewController();
    const auto& accessories = accessoryLayerViewController();
    const auto master = _eventInputManager ? _eventInputManager->masterPen() : nullptr;
    switch (mode) {
        case TBVellumixWorkspaceDrawMode:
            if (_sidebarAccessory) _sidebarAccessory->setModeSwitchState(0);
            if (canvas) canvas->setMoveableCanvas(false);
            TBWorkspaceInputControl(master).workspaceModeChanged(TBWorkspaceModeDraw);
            if (_opzKeysAccessory) _opzKeysAccessory->view()->setAlpha(1);
            if (_zoomViewController) _zoomViewController->setHidden(true);
            stopMartchingAntsAnimation();
            if (accessories) accessories->setAutohideDisabled(false);
            break;
        case TBVellumixWorkspaceDrawModeInMoveStealthMode:
            // Movable, but the canvas does not dim: nothing visible changes yet.
            if (canvas) canvas->setMoveableCanvas(true, false);
            TBWorkspaceInputControl(master).workspaceModeChanged(TBWorkspaceModeRingHeld);
            if (accessories) accessories->setAutohideDisabled(true);
            break;
        case TBVellumixWorkspaceDrawModeOneMoveSessionMode:
        case TBVellumixWorkspaceMoveMode:
            if (_sidebarAccessory) _sidebarAccessory->setModeSwitchState(1);
            if (canvas) canvas->setMoveableCanvas(true);
            TBWorkspaceInputControl(master).workspaceModeChanged(static_cast<uint64_t>(mode));
            if (_opzKeysAccessory) _opzKeysAccessory->view()->setAlpha(0);
            if (_zoomViewController) _zoomViewController->setHidden(false);
            if (showAnts) startMarchingAntsAnimation();
            if (accessories) accessories->setAutohideDisabled(true);
            break;
        default:
            TBLogError(TB_FUNC, "Unknown mode: %d", static_cast<int>(mode));
            break;
    }
}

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

void TBVellumixWorkspace::ringAccessoryPressedAndHolding(TBRingAccessory*) {
    if (_mode == TBVellumixWorkspaceDrawMode || _mode == TBVellumixWorkspaceDrawModeInMoveStealthMode)
        setMode(TBVellumixWorkspaceDrawModeOneMoveSessionMode, true);
}

void TBVellumixWorkspace::__modeSwitchAction(int64_t switchState) {
    setMode(switchState != 0 ? TBVellumixWorkspaceMoveMode : TBVellumixWorkspaceDrawMode, false);
}

void TBVellumixWorkspace::__canvasStartTransition() {
    if (_mode == TBVellumixWorkspaceDrawModeInMoveStealthMode)
        setMode(TBVellumixWorkspaceDrawModeOneMoveSessionMode, true);
    else if (_mode == TBVellumixWorkspaceDrawMode)
        TBLogError(TB_FUNC, "We should never get here");
}

// ---- The canvas

void TBVellumixWorkspace::workspaceCanvasWillMove(TBWorkspaceCanvasLayerController&) {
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
    __setCanvasOnIdle(true);
}

void TBVellumixWorkspace::workspaceCanvasDidCancelMove(TBWorkspaceCanvasLayerController&) {
    TBLog(TB_FUNC, "cancelled");
    if (_eventInputManager) _eventInputManager->selectionDidCancelMove();
}

void TBVellumixWorkspace::workspaceCanvasDidRejectMove(TBWorkspaceCanvasLayerController&, pf::GestureRecognizer&) {
    TBLog(TB_FUNC, "rejected");
}

void TBVellumixWorkspace::workspaceCanvasWillPinch(TBWorkspaceCanvasLayerController&, pf::Point point) {
    __canvasStartTransition();
    if (_eventInputManager) _eventInputManager->selectionWillPinchFromPoint(point);
}

void TBVellumixWorkspace::workspaceCanvasPinching(TBWorkspaceCanvasLayerController&, pf::Point point, double scale) {
    if (_eventInputManager) _eventInputManager->selectionPinchingToPoint(point, scale);
}

void TBVellumixWorkspace::workspaceCanvasDidPinch(TBWorkspaceCanvasLayerController&, pf::Point point, double scale) {
    if (_eventInputManager) _eventInputManager->selectionDidPinchToPoint(point, scale);
    __setCanvasOnIdle(true);
}

void TBVellumixWorkspace::workspaceCanvasDidCancelPinch(TBWorkspaceCanvasLayerController&) {
    TBLog(TB_FUNC, "cancelled");
    if (_eventInputManager) _eventInputManager->selectionDidCancelPinch();
}

void TBVellumixWorkspace::workspaceCanvasZoomIn(TBWorkspaceCanvasLayerController&, pf::Point centerPoint) {
    TBLog(TB_FUNC, "center: {%g, %g}", centerPoint.x, centerPoint.y);
    if (_eventInputManager) _eventInputManager->selectionZoomInWithCenter(centerPoint);
    __zoomCanvasRefresh();
}

void TBVellumixWorkspace::workspaceCanvasZoomOut(TBWorkspaceCanvasLayerController&, pf::Point centerPoint) {
    TBLog(TB_FUNC, "center: {%g, %g}", centerPoint.x, centerPoint.y);
    if (_eventInputManager) _eventInputManager->selectionZoomOutWithCenter(centerPoint);
    __zoomCanvasRefresh();
}

void TBVellumixWorkspace::__ipad_zoom100(pf::Object*) {
    TBLog(TB_FUNC, "100%%");
    const pf::Rect bounds = view()->bounds();
    if (_eventInputManager)
        _eventInputManager->selectionZoom100WithCenter({bounds.size.width / 2, bounds.size.height / 2}, 1);
    __zoomCanvasRefresh();
}

void TBVellumixWorkspace::__zoomFullscreen(pf::Object*) {
    TBLog(TB_FUNC, "fullscreen");
    if (_eventInputManager) _eventInputManager->selectionFullscreen();
    __zoomCanvasRefresh();
}

// ---- Freezing and restoring

void TBVellumixWorkspace::__setCanvasOnIdle(bool idle) {
    auto surface = surfaceView_();
    if (idle) {
        if (surface) surface->setIdle(true);
        if (_surfaceViewController) _surfaceViewController->prepareForNewSession();
        return;
    }
    // The fresh frame and the reset position appear in the same screen update.
    auto layer = surface ? surface->layer() : nullptr;
    if (layer) layer->setPresentsWithTransaction(true);
    pf::Transaction::begin();
    pf::Transaction::setDisableActions(true);
    if (surface) {
        surface->setIdle(false);
        surface->display();
    }
    if (const auto& canvas = canvasLayerViewController()) canvas->resetCanvasPosition();
    pf::Transaction::commit();
    if (layer) layer->setPresentsWithTransaction(false);
}

void TBVellumixWorkspace::__restoreCanvasWithDelay(double delay) {
    std::weak_ptr<TBVellumixWorkspace> weak = std::static_pointer_cast<TBVellumixWorkspace>(sharedAs<pf::Object>());
    pf::postToMainAfter(delay, [weak] {
        if (auto s = weak.lock()) s->__setCanvasOnIdle(false);
    });
}

void TBVellumixWorkspace::__zoomCanvasRefresh() {
    __setCanvasOnIdle(true);
    __restoreCanvasWithDelay(kZoomRestoreDelay);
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
    __zoomCanvasRefresh();
}

void TBVellumixWorkspace::__mini_enterMoveAndZoom() {
    const auto& canvas = canvasLayerViewController();
    const auto& accessories = accessoryLayerViewController();
    canvas->setCanvasBackgroundColor(TBAppearance::defaultGrayColor());
    __setCanvasOnIdle(true);
    if (_eventInputManager) _eventInputManager->enterMoveAndZoom();

    auto overlay = std::make_shared<TBScreenSelectionViewController>();
    overlay->setScreenSelectionMaskAlphaValue(_preferencesService ? _preferencesService->screenSelectionMaskAlphaValue()
                                                                  : 0);
    // The overlay keeps its targets; the workspace holds the overlay, so it is reached weakly.
    auto target = std::make_shared<TBWeakActionTarget>(
        sharedAs<pf::Object>(), std::initializer_list<const char*>{"__mini_moveZoomBack:", "__mini_zoom100:"});
    overlay->setBackTarget(target);
    overlay->setBackAction("__mini_moveZoomBack:");
    overlay->setZoom100Target(target);
    overlay->setZoom100Action("__mini_zoom100:");
    addCanvasOverlayViewController(overlay);
    _moveZoomVC = overlay;

    const double s = overlay->scale();
    overlay->view()->setTransform(pf::AffineTransform::scale(1 / s, 1 / s));
    _moveAndZoomMode = true;
    _moveAndZoomTransition = true;
    accessories->setAutohideDisabled(true);
    if (_eventInputManager) TBWorkspaceInputControl(_eventInputManager->masterPen()).moveAndZoomScreenChanged(true);

    pf::Transaction::begin();
    pf::Transaction::setDisableActions(true);
    overlay->borderLayer()->setOpacity(0);
    overlay->crosshairLayer()->setOpacity(0);
    pf::Transaction::commit();

    const auto& accessoryView = accessories->view();
    accessoryView->setHidden(false);
    accessoryView->setAlpha(1);

    // The picture shrinks into the selection frame while the overlay, enlarged by 1/s, settles to
    // its real size around it, and the accessories shrink and fade away.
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
        [weak, overlay](bool) {
            auto self = weak.lock();
            if (!self) return;
            self->_moveAndZoomTransition = false;
            self->accessoryLayerViewController()->view()->setHidden(true);
            overlay->view()->setAlpha(1);
            // The live picture, at the reset canvas position, replaces the shrunk one.
            self->__setCanvasOnIdle(false);
            const auto& canvas = self->canvasLayerViewController();
            canvas->setMoveableCanvas(true);
            canvas->setupCheckboard();
        });
}

void TBVellumixWorkspace::__mini_exitMoveAndZoom() {
    const auto& canvas = canvasLayerViewController();
    const auto& accessoryView = accessoryLayerViewController()->view();
    const auto overlay = _moveZoomVC;
    const double s = overlay ? overlay->scale() : 1;
    __setCanvasOnIdle(true);
    if (_eventInputManager) _eventInputManager->exitMoveAndZoom();
    _moveAndZoomTransition = true;

    accessoryView->setHidden(false);
    accessoryView->setAlpha(0);

    // The selected region grows to fill the screen; the live picture then replaces it.
    std::weak_ptr<TBVellumixWorkspace> weak = std::static_pointer_cast<TBVellumixWorkspace>(sharedAs<pf::Object>());
    pf::Animation::animate(
        kMoveAndZoomAnimationDuration,
        [&] {
            canvas->view()->setTransform(pf::AffineTransform::scale(1 / s, 1 / s));
            canvas->setMoveableCanvas(false);
            if (overlay) {
                overlay->view()->setTransform(pf::AffineTransform::scale(1 / s, 1 / s));
                overlay->borderLayer()->setOpacity(0);
                overlay->crosshairLayer()->setOpacity(0);
            }
            accessoryView->setAlpha(1);
            accessoryView->setTransform(pf::AffineTransform::identity());
        },
        [weak](bool) {
            auto self = weak.lock();
            if (!self) return;
            if (self->_moveZoomVC) self->_moveZoomVC->removeFromParentViewController();
            self->_moveZoomVC.reset();
            self->_moveAndZoomMode = false;
            self->_moveAndZoomTransition = false;
            self->accessoryLayerViewController()->setAutohideDisabled(false);
            if (self->_eventInputManager)
                TBWorkspaceInputControl(self->_eventInputManager->masterPen()).moveAndZoomScreenChanged(false);
            self->__setCanvasOnIdle(false);
        });
}

// ---- The phone's pen buttons

void TBVellumixWorkspace::__mini_penAction(pf::Object*) {
    const auto master = _eventInputManager ? _eventInputManager->masterPen() : nullptr;
    if (!master) return;
    if (master->preferredPen() == master->fingerPen()) {
        std::weak_ptr<TBMasterPen> weakMaster = master;
        enterPenSetupWithCompletionBlock([weakMaster](bool) {
            // A stylus chosen in pen setup draws from now on.
            if (auto m = weakMaster.lock()) {
                m->setInputSource(m->preferredPenType() != TBPenTypeFinger ? TBInputSourceStylus
                                                                           : TBInputSourceFinger);
            }
        });
        return;
    }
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
    penSettings->setRemovePenTarget(target);
    penSettings->setRemovePenAction("__removePenAction:");
    penSettings->navigationItem().rightBarButtonItem =
        std::make_shared<pf::BarButtonItem>(pf::BarButtonItem::SystemItem::Done, target, "__mini_penDone:");
    auto navigation = std::make_shared<pf::NavigationController>(penSettings);
    navigation->setModalPresentationStyle(pf::ViewController::PresentationStyle::FormSheet);
    presentViewController(navigation, true);
}

void TBVellumixWorkspace::__mini_penDone(pf::Object*) {
    std::weak_ptr<TBSurfaceViewController> weakSurface = _surfaceViewController;
    dismissViewControllerAnimated(true, [weakSurface] {
        if (auto surfaceVC = weakSurface.lock()) {
            if (const auto& surface = surfaceVC->surfaceView()) surface->setNeedsDisplay();
        }
    });
}

// ---- Pen setup and removing the pen

void TBVellumixWorkspace::enterPenSetupWithCompletionBlock(std::function<void(bool)> completion) {
    // Pen setup's screens call the stored completion when they end.
    _penSetupCompletionBlock = std::move(completion);
}

void TBVellumixWorkspace::__removePenAction(pf::Object*) {
    if (_preferencesService && _eventInputManager)
        TBWorkspaceInputControl(_eventInputManager->masterPen()).removePen(*_preferencesService);
}
