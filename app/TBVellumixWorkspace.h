// TBVellumixWorkspace: the application's one main workspace, the screen shown while a desktop is
// connected. It is made once at boot with the surface view controller and the event, preferences,
// remote-call and state services, and lives for the process:
//
//     auto workspace = TBVellumixWorkspace::initWithSurfaceViewController(surfaceVC, events, prefs, rpc, state);
//     rootViewController->setWorkspaceViewController(workspace);
//     workspace->eventInputManager()->shortcutButton(2);
//
// At creation it shows the desktop picture on its canvas layer, sets up the input manager with the
// preference bindings that configure input and pens, builds the modifier-key pad (both editions)
// and, on a tablet, the zoom overlay, the sidebar and the ring (whose tap shows or hides the
// sidebar, and whose press and hold drive the modes below), observes the master pen and the
// modifier-key states, and enters draw mode.
//
// Modes: 0 draw (canvas fixed, pen live), 1 the ring pressed (the canvas can be moved, nothing
// visible changes, pen idle), 2 one move session (the move interface until the ring is released),
// 3 move mode (the sidebar's switch). A pan or pinch of the movable canvas goes to the desktop as
// selection records; when it ends the picture freezes (black) until the desktop has acknowledged
// the final record, and comes back live 0.25 s later with the canvas position reset. The zoom
// buttons and the double taps bring it back 0.2 s after sending.
//
// Status: the sidebar shows the link (Wi-Fi strength from the signal round-trip time, or the
// cable) every half second while it shows, and the stylus (name and battery, or why it is not
// connected); a stylus in use but not connected brings the pen's pairing control into the sidebar
// a second later. After the pens switched to Apple Pencil by themselves a note points at the
// drawing switch (at most once a run, twice in all, 20 minutes apart).
//
// Actions: pen setup (the stylus chooser as the workspace modal; the desktop asks for it through
// the application delegate), removing the pen, the pen's support page and the desktop's
// preferences opened on the desktop ("MacAppDelegate"), the shortcut buttons (with a one-time
// note), the drawer with its settings page, and sharing the desktop's picture.
//
// The phone edition has no sidebar, ring or zoom bar: a menu in the top-right corner opens move and
// zoom (the screen-selection overlay over the canvas; the desktop picture shrinks into its frame,
// is moved and pinched there, and grows back when the overlay is left), opens pen setup or the
// phone's pen settings, and shows and hides the modifier-key pad. Running on a tablet, the phone
// edition shows a card about the tablet edition in place of its accessories.
//
// Where this class addresses the sidebar, the ring or the phone's menu accessory it checks for
// them, so an edition without them changes nothing there.
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Event/InputManager/TBEventInputManager.h"
#include "Event/InputManager/TBWorkspaceInput.h"
#include "Event/Service/TBEventService.h"
#include "PenSetup/TBChoosePenViewController.h"
#include "Platform/Foundation/Notifications.h"
#include "Platform/Foundation/Observable.h"
#include "Platform/Foundation/RunLoop.h"
#include "Preferences/TBPreferencesService.h"
#include "RPC/TBRPCService.h"
#include "ClientBoardingUI/TBiPadUpsellViewController.h"
#include "StateSystem/TBStateService.h"
#include "Surface/TBSurfaceViewController.h"
#include "WorkspaceUI/Accessory/TBAccessoryController.h"
#include "WorkspaceUI/Drawer/Settings/TBSettings2ViewController.h"
#include "WorkspaceUI/Drawer/TBDrawerViewController.h"
#include "WorkspaceUI/MacAppHelp/TBMacAppHelpAlert.h"
#include "WorkspaceUI/Sidebar/TBApplePencilInfoSwitchVC.h"
#include "WorkspaceUI/TBWorkspaceLayerController.h"
#include "WorkspaceUI/Menu/TBMenuAccessoryViewController.h"
#include "WorkspaceUI/OpzKeys/TBOpzKeysAccessory.h"
#include "WorkspaceUI/ScreenSelection/TBScreenSelectionViewController.h"
#include "WorkspaceUI/Ring/TBRingAccessory.h"
#include "WorkspaceUI/Sidebar/TBSidebarAccessory.h"
#include "WorkspaceUI/TBWorkspace.h"
#include "WorkspaceUI/Zoom/TBZoomViewController.h"

using TBVellumixWorkspaceMode = int64_t;
inline constexpr TBVellumixWorkspaceMode TBVellumixWorkspaceDrawMode = 0;
inline constexpr TBVellumixWorkspaceMode TBVellumixWorkspaceDrawModeInMoveStealthMode = 1;
inline constexpr TBVellumixWorkspaceMode TBVellumixWorkspaceDrawModeOneMoveSessionMode = 2;
inline constexpr TBVellumixWorkspaceMode TBVellumixWorkspaceMoveMode = 3;

class TBVellumixWorkspace : public TBWorkspace,
                            public TBInputWorkspace,
                            public TBAccessoryControllerDelegate,
                            public TBPenSetupDelegate,
                            public TBMacAppHelpAlertDelegate,
                            public TBRingAccessoryDelegate {
public:
    static constexpr double kModeAnimationDuration = 0.25;
    // The pairing controls come this long after a stylus in use is found not connected, and go
    // this long after it connects.
    static constexpr double kPairingShowDelay = 1.0;
    static constexpr double kPairingHideDelay = 0.5;
    // The signal indicator's refresh while the sidebar shows.
    static constexpr double kSignalUpdateInterval = 0.5;
    // Nothing received for this long on Wi-Fi shows no signal.
    static constexpr double kSignalSilenceLimit = 0.15;
    // The Apple Pencil note: checked this long after the sidebar shows; at most this many times in
    // all, this far apart; dismissable by a touch this long after it came in.
    static constexpr double kApplePencilNoticeCheckDelay = 1.0;
    static constexpr int64_t kApplePencilNoticeMaxCount = 2;
    static constexpr double kApplePencilNoticeMinInterval = 1200;
    static constexpr double kApplePencilNoticeCloseDelay = 0.33;
    static constexpr double kApplePencilNoticeOverlap = 23;
    // The drawer's first choice comes this long after it opens.
    static constexpr double kDrawerSelectDelay = 0.1;
    static constexpr double kDrawerDarkMargin = 0;
    static constexpr double kDrawerLightMargin = 12;
    static constexpr uint64_t kDrawerSettingsItem = 1;
    static constexpr uint64_t kDrawerGettingStartedItem = 3;
    // The desktop's exported object and the frontmost application that needs no shortcut note.
    static constexpr const char* kMacAppDelegateName = "MacAppDelegate";
    static constexpr const char* kShortcutNoteExemptBundleIdentifier = "com.adobe.Photoshop";
    // User-defaults keys.
    static constexpr const char* kApplePencilSwitchInfoKey = "ApplePencilSwitchInfo";
    static constexpr const char* kShortcutButtonInfoShownKey = "TBShortcutButtonInfoShownKey";
    static constexpr const char* kGettingStartedShownKey = "TBGettingStartedShownKey";
    // After a zoom button or a double tap, the live picture comes back this much later.
    static constexpr double kZoomRestoreDelay = 0.2;
    // Entering and leaving the phone's move and zoom.
    static constexpr double kMoveAndZoomAnimationDuration = 0.5;

    // The designated initialiser; nullptr when the base could not be made.
    static std::shared_ptr<TBVellumixWorkspace> initWithSurfaceViewController(
        std::shared_ptr<TBSurfaceViewController> surfaceViewController, std::shared_ptr<TBEventService> eventService,
        std::shared_ptr<TBPreferencesService> preferencesService, std::shared_ptr<TBRPCService> rpcService,
        std::shared_ptr<TBStateService> stateService);
    ~TBVellumixWorkspace() override;
    const char* className() const override { return "TBVellumixWorkspace"; }

    const std::shared_ptr<TBSurfaceViewController>& surfaceViewController() const { return _surfaceViewController; }
    const std::shared_ptr<TBEventInputManager>& eventInputManager() const { return _eventInputManager; }
    const std::shared_ptr<TBOpzKeysAccessory>& opzKeysAccessory() const { return _opzKeysAccessory; }
    // Tablet only; nullptr in the phone edition.
    const std::shared_ptr<TBZoomViewController>& zoomViewController() const { return _zoomViewController; }
    // Tablet only; nullptr in the phone edition.
    const std::shared_ptr<TBSidebarAccessory>& sidebarAccessory() const { return _sidebarAccessory; }
    // Phone edition only.
    const std::shared_ptr<TBMenuAccessoryViewController>& menuAccessory() const { return _menuAccessory; }
    // The phone edition on a tablet only.
    const std::shared_ptr<TBiPadUpsellViewController>& iPadUpsellVC() const { return _iPadUpsellVC; }
    // Tablet only; nullptr in the phone edition.
    const std::shared_ptr<TBRingAccessory>& ringAccessory() const { return _ringAccessory; }

    // ---- Modes
    TBVellumixWorkspaceMode mode() const { return _mode; }
    void setMode(TBVellumixWorkspaceMode mode) { setMode(mode, false); }
    void setMode(TBVellumixWorkspaceMode mode, bool animate) { setMode(mode, animate, false); }
    void setMode(TBVellumixWorkspaceMode mode, bool animate, bool showAnts);
    // "[UnknownState]" for a value that is no mode.
    static const char* modeName(TBVellumixWorkspaceMode mode);

    // The ring (its delegate operations): pressed or released, and held.
    void ringAccessoryPressed(TBRingAccessory* ring, bool pressed) override;
    void ringAccessoryPressedAndHolding(TBRingAccessory* ring) override;
    // The sidebar's mode switch: on is move mode, off draw mode.
    void __modeSwitchAction(int64_t switchState);

    // ---- The tablet's zoom buttons
    void __ipad_zoom100(pf::Object* sender);
    void __zoomFullscreen(pf::Object* sender);

    // ---- Freezing and restoring the canvas
    void __setCanvasOnIdle(bool idle);
    void __restoreCanvasWithDelay(double delay);
    void __zoomCanvasRefresh();

    // ---- The phone's move and zoom and its pen buttons
    // The overlay while move and zoom is in use (entering, on, leaving), else nullptr.
    const std::shared_ptr<TBScreenSelectionViewController>& moveZoomVC() const { return _moveZoomVC; }
    bool moveAndZoomMode() const { return _moveAndZoomMode; }
    // The menu's selection button: enters move and zoom.
    void __selectionAction(pf::Object* sender);
    // The overlay's back button: leaves it.
    void __mini_moveZoomBack(pf::Object* sender);
    // The overlay's 100% button: asks the desktop for one to one and refreshes the picture.
    void __mini_zoom100(pf::Object* sender);
    // A touch or a key that comes while move and zoom comes in or is being left ends that move at
    // once: the touch moves the picture or presses Done, or draws on the live picture where the
    // finger is; Escape leaves move and zoom come in, as Done does.
    void inputWillLand() override;
    // The menu's stylus button: pen setup while no stylus is chosen, else the pen settings.
    void __mini_penAction(pf::Object* sender);
    // Done of the pen settings.
    void __mini_penDone(pf::Object* sender);

    // ---- Pen setup: the stylus chooser as the workspace modal. The completion runs once, with NO,
    // when pen setup ends (finished, cancelled, a link followed, or its modal taken away).
    void enterPenSetupWithCompletionBlock(std::function<void(bool)> completion);
    const std::function<void(bool)>& penSetupCompletionBlock() const { return _penSetupCompletionBlock; }
    // Replaces the waiting completion as it is: the one replaced is not called.
    void setPenSetupCompletionBlock(std::function<void(bool)> completion) {
        _penSetupCompletionBlock = std::move(completion);
    }
    void penSetupDidCancel(pf::ViewController& sender) override;
    void penSetupDidFinish(pf::ViewController& sender) override;
    void penSetupDidTouchLink(pf::ViewController& sender, const std::string& link) override;

    // ---- The sidebar's actions (the phone's stylus button and pen settings call the pen ones too)
    void __drawingSwitchAction(pf::Object* sender);
    void __penSupportAction(pf::Object* sender);
    void __removePenAction(pf::Object* sender);
    void __sideBarButtonAction(pf::Object* sender);
    void __openDrawerAction(pf::Object* sender);
    void __shareButtonAction(pf::Object* sender);
    void __drawerBack(pf::Object* sender);
    void __macPrefsFromSettingsAction(pf::Object* sender);

    // ---- The desktop's application: a page opened there, its preferences shown
    void launchUrlOnMac(const std::string& url);
    void __openMacPreferences();

    // ---- Status
    void __updateStylusStatus();
    void __signalUpdate();
    bool pairingModeShown() const { return _pairingModeShown; }
    bool pairingCountdownPending() const { return _pairingModeTimer != nullptr; }
    const std::shared_ptr<pf::ViewController>& pairingButtonViewController() const {
        return _pairingButtonViewController;
    }
    bool signalTimerRunning() const { return _signalTimer != nullptr; }
    const std::shared_ptr<TBDrawerViewController>& drawerVC() const { return _drawerVC; }
    const std::shared_ptr<TBApplePencilInfoSwitchVC>& applePencilInfoSwitchVC() const {
        return _applePencilInfoSwitchVC;
    }
    const std::shared_ptr<TBTouchGestureRecognizer>& closeTouchGS() const { return _closeTouchGS; }
    bool didSwitchToApplePencilAutomatically() const { return _didSwitchToApplePencilAutomatically; }
    // The note shows at most once per run of the process; tests start a new "run".
    static void resetApplePencilSwitchInfoShownThisRun();

    // ---- The desktop-app help card: shown when none is (YES), else nothing (NO)
    bool __showMacAppHelpWithApp(const std::string& appName, const std::string& bundleIdentifier);
    void macAppInfoVCDidSelectLater(TBMacAppHelpAlert& card, pf::Object* sender) override;
    void macAppInfoVCDidSelectLearn(TBMacAppHelpAlert& card, pf::Object* sender) override;
    const std::shared_ptr<TBMacAppHelpAlert>& macAppHelpAlert() const { return _macAppHelpAlert; }

    // ---- Accessories
    void accessoryControllerWillHide(TBAccessoryController& accessory) override;
    void accessoryControllerDidShow(TBAccessoryController& accessory) override;

    // ---- The canvas layer's delegate
    void workspaceCanvasWillMove(TBWorkspaceCanvasLayerController& canvas) override;
    void workspaceCanvasMoving(TBWorkspaceCanvasLayerController& canvas, pf::Point offset) override;
    void workspaceCanvasDidMove(TBWorkspaceCanvasLayerController& canvas, pf::Point offset) override;
    void workspaceCanvasDidCancelMove(TBWorkspaceCanvasLayerController& canvas) override;
    void workspaceCanvasDidRejectMove(TBWorkspaceCanvasLayerController& canvas, pf::GestureRecognizer& recognizer) override;
    void workspaceCanvasWillPinch(TBWorkspaceCanvasLayerController& canvas, pf::Point point) override;
    void workspaceCanvasPinching(TBWorkspaceCanvasLayerController& canvas, pf::Point point, double scale) override;
    void workspaceCanvasDidPinch(TBWorkspaceCanvasLayerController& canvas, pf::Point point, double scale) override;
    void workspaceCanvasDidCancelPinch(TBWorkspaceCanvasLayerController& canvas) override;
    void workspaceCanvasZoomIn(TBWorkspaceCanvasLayerController& canvas, pf::Point centerPoint) override;
    void workspaceCanvasZoomOut(TBWorkspaceCanvasLayerController& canvas, pf::Point centerPoint) override;

    // ---- What the input system calls
    void showRejectedTouchesInView(const pf::TouchSet& touches, const std::shared_ptr<pf::View>& view) override;
    bool eventInputManagerDidUsePenWithApp(TBEventInputManager& manager, const std::string& appName,
                                           const std::string& bundleIdentifier) override;
    void masterPenDidAutomaticallySelectApplePencil(TBMasterPen& masterPen,
                                                   const std::shared_ptr<TBPen>& corvaPencil) override;

    // The observed master pen and key-state changes (main thread; logged and handled elsewhere).
    void observeValueForKeyPath(const std::string& keyPath);

protected:
    TBVellumixWorkspace() = default;
    // The desktop acknowledged a did-move or did-pinch record a moment ago.
    void restoreLiveCanvas() override { __setCanvasOnIdle(false); }

private:
    void __opzKeysSetup();
    void __tabletSetup();
    void __phoneSetup();
    void __sidebarSetup();
    void __drawingSwitchSetup();
    void __startPairingCountdown();
    void __stopPairingCountdown();
    void __showPairingControls();
    void __hidePairingControls();
    void __sideBarButtonInfoAlertIfNeeded();
    void __showApplePencilSwitchInfoIfNeeded();
    void __showApplePencilSwitchInfo();
    void __closeApplePencilSwitchInfo(pf::Object* sender);
    void __endPenSetup(bool cancelled);
    // The drawer has gone, however it left: a fade time waiting for its delay is written, the
    // drawer's bindings are removed and the drawer button opens a new one.
    void __drawerDidClose();
    void __closeMacAppHelp();
    // Shows the help card and its browser for a placeholder application; nothing calls it.
    void __testStuff();
    void __updateMenuStylusState();
    void __mini_enterMoveAndZoom();
    void __mini_exitMoveAndZoom();
    // The ends of entering and of leaving move and zoom (the one numbered `move`), at the end of
    // their animations or sooner; nothing when that one has ended already.
    void __mini_didEnterMoveAndZoom(uint64_t move);
    void __mini_didExitMoveAndZoom(uint64_t move);
    void __applyModeSettings(TBVellumixWorkspaceMode mode, bool showAnts);
    void __canvasStartTransition();
    std::shared_ptr<TBSurfaceView> surfaceView_() const;

    std::shared_ptr<TBSurfaceViewController> _surfaceViewController;
    std::shared_ptr<TBOpzKeysAccessory> _opzKeysAccessory;
    std::shared_ptr<TBEventService> _eventService;
    std::shared_ptr<TBPreferencesService> _preferencesService;
    std::shared_ptr<TBRPCService> _rpcService;
    std::shared_ptr<TBStateService> _stateService;
    std::shared_ptr<TBEventInputManager> _eventInputManager;
    std::shared_ptr<TBZoomViewController> _zoomViewController;
    std::shared_ptr<TBSidebarAccessory> _sidebarAccessory;
    std::shared_ptr<TBMenuAccessoryViewController> _menuAccessory;
    std::shared_ptr<TBScreenSelectionViewController> _moveZoomVC;
    std::shared_ptr<TBiPadUpsellViewController> _iPadUpsellVC;
    bool _moveAndZoomMode = false;
    // Entering or leaving move and zoom is under way (its animation has not completed).
    bool _moveAndZoomTransition = false;
    // The entries into move and zoom and its leavings so far, and whether the last of each is
    // still under way.
    uint64_t _moveAndZoomEntries = 0, _moveAndZoomExits = 0;
    bool _moveAndZoomEntering = false, _moveAndZoomLeaving = false;
    std::shared_ptr<TBRingAccessory> _ringAccessory;
    bool _didSwitchToApplePencilAutomatically = false;
    std::function<void(bool)> _penSetupCompletionBlock;
    uint64_t _penSetupSession = 0;
    std::weak_ptr<pf::ViewController> _penSetupModal;  // the pen setup's modal while it is built
    std::shared_ptr<pf::Object> _weakTarget;
    std::shared_ptr<pf::Timer> _signalTimer;
    std::shared_ptr<pf::ViewController> _pairingButtonViewController;
    bool _pairingModeShown = false;
    std::shared_ptr<pf::Timer> _pairingModeTimer;
    std::shared_ptr<TBDrawerViewController> _drawerVC;
    std::shared_ptr<TBSettings2ViewController> _settingsVC;
    std::shared_ptr<TBApplePencilInfoSwitchVC> _applePencilInfoSwitchVC;
    std::shared_ptr<TBTouchGestureRecognizer> _closeTouchGS;
    std::shared_ptr<TBMacAppHelpAlert> _macAppHelpAlert;
    TBVellumixWorkspaceMode _mode = TBVellumixWorkspaceDrawMode;

    std::vector<pf::Observable::Token> _keyStateObservations;
    std::vector<pf::Observable::Token> _masterPenObservations;
    std::vector<pf::ScopedObserver> _notificationObservers;
};
