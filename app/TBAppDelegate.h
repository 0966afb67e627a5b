// TBAppDelegate: the application delegate. It launches the application, boots every long-lived
// object of the process in a fixed order, is the client host's delegate, serves the log tail to
// the desktop and is the object the desktop calls under "iOSAppDelegate".
//
//     auto app = TBAppDelegate::create();
//     app->applicationDidFinishLaunchingWithOptions(pf::Value());   // __boot follows one turn later
//     ... the main run loop turns ...
//     app->applicationDidBecomeActive();
//
// Boot, in this order (every service in the client role unless said):
//   the client host (this object its delegate); analytics on channel 2, handed to TBAnalytics;
//   the surface view controller at the screen's size; state on 9; preferences on 7 (to the root
//   view controller); events on 5; the surface-view adapter; video on 6 writing into the adapter;
//   data transfer on 8 serving "ios-app.log"; localisation on 11; remote calls on 4 in the server
//   role exporting "iOSAppDelegate"; the workspace and its input manager; the rendering engine
//   with one TBActionUnit; the in-app banner check.
//
// The main workspace (TBVellumixWorkspace) sets up the input manager (master pen, pens) over the
// surface view; the root view controller's workspace container holds it. The review prompt's
// configuration is loaded at launch and the prompt offered after each connection; the in-app
// banner, for users who connected before, asks for its configuration a second after the boot and
// shows on top of the root view controller when it says so.
//
// Everything made at boot lives for the process; nothing is ever stopped. Main thread only, except
// the log tail, which the data-transfer service asks for on its receive thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Analytics/TBAnalyticsService.h"
#include "Codec/Service/TBVideoDecoderService.h"
#include "Connectivity/Host/TBHost.h"
#include "DataTransfer/TBDataTransferService.h"
#include "Event/InputManager/TBEventInputManager.h"
#include "Event/Rendering/TBEventRenderingEngine.h"
#include "Event/Service/TBEventService.h"
#include "L10n/DevTool/TBL10nService.h"
#include "ClientBoardingUI/TBRootViewController.h"
#include "Platform/UI/Alert.h"
#include "Platform/Foundation/Notifications.h"
#include "Platform/Foundation/Value.h"
#include "Platform/UI/View.h"
#include "Preferences/TBPreferencesService.h"
#include "QRCode/ClientUI/TBQRCodeStringReader.h"
#include "RPC/TBAppDelegateMsgProtocols.h"
#include "RPC/TBRPCService.h"
#include "StateSystem/TBStateService.h"
#include "Surface/TBSurfaceViewAdapter.h"
#include "Surface/TBSurfaceViewController.h"

#include "TBAppMeter.h"
#include "TBVellumixWorkspace.h"

// User default: the date of the first connection ever; its presence makes a launch a later one.
inline constexpr const char* TBDidConnectFirstTimeDateKey = "TBDidConnectFirstTimeDate-v2";
// The named data the desktop pulls, and how much of the log's end it gets.
inline constexpr const char* TBAppLogDataIdentifier = "ios-app.log";
inline constexpr uint64_t TBAppLogTailMaxLength = 5242880;
// The name the desktop calls this object by.
inline constexpr const char* TBAppDelegateRPCName = "iOSAppDelegate";
// The identified analytics client's application identifier: nine decimal digits of our own.
inline constexpr const char* TBIdentifiedAnalyticsApplicationIdentifier = "418207356";
// Cross-process notifications for the companion watch side.
inline constexpr const char* TBDarwinHostDidConnectNotification = "com.corvane.vellumix.hostDidConnect";
inline constexpr const char* TBDarwinHostDidDisconnectNotification = "com.corvane.vellumix.hostDidDisconnect";
// The longest time between a connection and the workspace being shown: it opens as soon as the
// desktop's first frame is complete, over it, and at the latest this long after the connection.
inline constexpr double TBAppShowWorkspaceDelay = 0.5;
// The in-app banner asks for its configuration this long after the boot.
inline constexpr double TBAppBannerConfigDelay = 1.0;
// A step of the launch, the boot or the activation that takes longer than this is named in the log,
// while it still waits.
inline constexpr double TBAppBootStepBound = 5.0;

inline constexpr const char* TBDarwinPrefsDidChangeNotification = "com.corvane.vellumix.prefsDidChange";
// How long the process runs on after it resigns.
inline constexpr double TBAppResignBackgroundTaskDuration = 60;
// The watch extension's requests: the command, its two known values, and the button's number.
inline constexpr const char* TBWatchCommandKey = "Command";
inline constexpr const char* TBWatchLoadPrefsCommand = "LoadPrefs";
inline constexpr const char* TBWatchButtonActionCommand = "ButtonAction";
// The Wi-Fi manual action the boarding screens send to this object.
inline constexpr const char* TBWiFiManualConnectionAction = "__wifiManualConnection:";

// Posts a cross-process notification. There is no watch side on Linux: the default sink only
// counts; the program or a test may install its own. False when posting failed.
bool TBPostDarwinNotification(const std::string& name);
void TBSetDarwinNotificationSink(std::function<bool(const std::string& name)> sink);

// One object made by __boot, in the order made: what it is, the channel it serves (0 for none)
// and the role it serves in (0 for none).
struct TBBootStep {
    std::string what;
    uint8_t channel = 0;
    int64_t role = 0;
    bool operator==(const TBBootStep&) const = default;
};

class TBAppDelegate : public TBHostDelegate,
                      public TBDataProviderProtocol,
                      public TBiOSAppDelegateMsgProtocol,
                      public pf::AlertViewDelegate,
                      public std::enable_shared_from_this<TBAppDelegate> {
public:
    // What the program around the delegate wants to hear of; every slot may be empty. All run on
    // the main thread.
    struct Hooks {
        // The version or edition alert went up (the error's code is 666666, 777777 or 888888).
        std::function<void(const TBError& error, const std::string& title, const std::string& message)> versionRefused;
        // The pairing-refused alert went up.
        std::function<void(const std::string& title, const std::string& message)> pairingRefused;
        // Boot has run.
        std::function<void(TBAppDelegate&)> didBoot;
    };

    static std::shared_ptr<TBAppDelegate> create();
    TBAppDelegate() = default;
    ~TBAppDelegate() override;
    TBAppDelegate(const TBAppDelegate&) = delete;
    TBAppDelegate& operator=(const TBAppDelegate&) = delete;

    void setHooks(Hooks hooks) { _hooks = std::move(hooks); }
    // Where __boot takes the client host from: TBConnectivity::client() unless a test says.
    void setHostProvider(std::function<std::shared_ptr<TBHost>()> provider) { _hostProvider = std::move(provider); }

    // ---- Launch and life cycle
    // Launch: crash reporting and analytics users, the window and the root view controller in its
    // boarding mode, the observers, and __boot scheduled for the next run-loop turn. YES.
    bool applicationDidFinishLaunchingWithOptions(const pf::Value& launchOptions);
    // Once, on the main thread.
    void __boot();
    bool booted() const { return _booted; }
    // Retries the last desktop when there is no link.
    void applicationDidBecomeActive();
    // Begins a background task that ends 60 seconds later, or when the system's time runs out,
    // whichever comes first; each resignation has its own.
    void applicationWillResignActive();
    void applicationDidEnterBackground() {}
    void applicationWillEnterForeground() {}
    void applicationWillTerminate() {}
    // Handles nothing; YES.
    bool applicationOpenURL(const std::string& url, const std::string& sourceApplication, const pf::Value& annotation);

    // ---- The host's delegate (main thread)
    void hostWillConnectToRemoteHost(TBHost& host, const RemoteHost& remoteHost) override;
    void hostDidFailToValidateRemoteHost(TBHost& host, const RemoteHost& remoteHost, const TBError& error) override;
    bool hostPairToRemoteHost(TBHost& host, const RemoteHost& remoteHost, std::function<void(bool)> completion) override;
    void hostRemoteHostCancelledParing(TBHost& host, const RemoteHost& remoteHost) override;
    void hostRemoteHostDeniedParing(TBHost& host, const RemoteHost& remoteHost,
                                    const std::shared_ptr<TBInterface>& interface) override;
    void hostPendingParingToRemoteHost(TBHost& host, const RemoteHost& remoteHost) override;
    void hostDidConnect(TBHost& host) override;
    void hostDidDisconnect(TBHost& host) override;

    // The alerts' button handler: index 0 is the retry of both alerts.
    void alertViewClickedButtonAtIndex(pf::AlertView& alertView, int64_t buttonIndex) override;
    // An alert that went with the boarding screen it was shown over retries as its button does:
    // the interfaces it held off connect again.
    void alertViewCancel(pf::AlertView& alertView) override;

    // ---- The desktop's requests
    // "ios-app.log": the last 5 MiB of the log file; nothing for any other identifier. Receive
    // thread.
    std::optional<std::vector<uint8_t>> provideDataForIdentifier(const std::string& identifier,
                                                                 TBDataTransferService& service) override;
    // Pen setup belongs to the workspace; until it exists the completion is called at once, with no
    // error, as when setup ends.
    void setupPenWithCompletionBlock(TBRPCCompletion completion) override;

    // ---- The watch extension's requests (main thread)
    // "LoadPrefs": the state dictionary; "ButtonAction": presses the shortcut button whose number
    // (its low 8 bits) comes under "ButtonAction", answered with an empty dictionary; anything else:
    // {"yo": "YO"}. A button press before boot, or without a number, presses nothing.
    void applicationHandleWatchKitExtensionRequest(const pf::Value& request, std::function<void(const pf::Value&)> reply);
    // "b": eight enabled flags, "t": eight titles ("" for none), "c": connected. Both lists empty
    // before boot.
    pf::Value __watchStateDictionary() const;
    const pf::Value& prevWatchStateDictionary() const { return _prevWatchStateDictionary; }
    // Any change of the user defaults, from any thread: on a phone, the watch side is told when its
    // state changed. The work is done on main.
    void __userDefaultsDidChangeNotification();

    // ---- The manual Wi-Fi connection
    // Takes the reader of a scanned pairing code and a reply (once, on the main thread).
    using TBWiFiManualConnectHandler =
        std::function<void(const TBQRCodeStringReader& reader, std::function<void(bool)> reply)>;
    // What runs the manual connection flow over a controller with a connect step and a
    // completion; the QR-code screens install it. Without one the action only logs.
    using TBWiFiManualConnectionRunner = std::function<void(const std::shared_ptr<pf::ViewController>& parent,
                                                            TBWiFiManualConnectHandler connectHandler,
                                                            std::function<void()> completion)>;
    void setWiFiManualConnectionRunner(TBWiFiManualConnectionRunner runner) { _wifiManualRunner = std::move(runner); }
    // The in-app banner: shown on top of the root view controller; its close and don't-show-again
    // actions.
    void __showVepoBanner();
    void __vepoBannerClose(pf::Object* sender);
    void __vepoBannerDontShowAgain(pf::Object* sender);
    // The Wi-Fi manual action: runs the flow over the root view controller's
    // wifiManualParentViewController with the connect step below.
    void __wifiManualConnection(pf::Object* sender);
    // The connect step: stores the code's secret with the name of the desktop that issued it, then
    // tries the addresses one after the other. The reply gets YES when a session to one of them was
    // established, NO when all failed; with no address, NO at once.
    void __wifiManualConnect(const TBQRCodeStringReader& reader, std::function<void(bool)> reply);
    // The same with the code's parts given one by one (a desktop named on the command line):
    // `hostName` is the desktop that issued the secret, when known.
    void connectToDesktopAddresses(const std::optional<std::string>& secret, const std::optional<std::string>& hostName,
                                   const std::vector<std::string>& addresses, std::function<void(bool)> reply);
    // The object the boarding screens send the action to (it answers "__wifiManualConnection:").
    const std::shared_ptr<pf::Object>& wifiManualTarget() const { return _wifiManualTarget; }

    // ---- Fields, as boot leaves them
    const std::shared_ptr<pf::Window>& window() const { return _window; }
    const std::shared_ptr<TBRootViewController>& rootViewController() const { return _rootViewController; }
    const std::shared_ptr<TBHost>& client() const { return _client; }
    const std::shared_ptr<TBAnalyticsClientService>& analyticsService() const { return _analyticsService; }
    const std::shared_ptr<TBEventService>& eventService() const { return _eventService; }
    const std::shared_ptr<TBPreferencesService>& preferencesService() const { return _preferencesService; }
    const std::shared_ptr<TBMeteredVideoDecoderService>& videoDecoderService() const { return _videoDecoderService; }
    const std::shared_ptr<TBRPCService>& rpcService() const { return _rpcService; }
    const std::shared_ptr<TBDataTransferService>& dataTransferService() const { return _dataTransferService; }
    const std::shared_ptr<TBStateService>& stateService() const { return _stateService; }
    const std::shared_ptr<TBL10nService>& l10Service() const { return _l10Service; }
    const std::shared_ptr<TBEventRenderingEngine>& renderingEngine() const { return _renderingEngine; }
    // The main workspace and the process's one input manager (the workspace's); null without a
    // surface view.
    const std::shared_ptr<TBVellumixWorkspace>& workspace() const { return _workspace; }
    const std::shared_ptr<TBEventInputManager>& inputManager() const { return _inputManager; }
    // Also held by their users (the workspace, the video service).
    const std::shared_ptr<TBSurfaceViewController>& surfaceViewController() const { return _surfaceViewController; }
    const std::shared_ptr<TBMeteredSurfaceViewAdapter>& surfaceViewAdapter() const { return _surfaceViewAdapter; }
    // What the adapter and the video service measure of the glass latency.
    const std::shared_ptr<TBGlassLatencyMeter>& glassMeter() const { return _glassMeter; }
    // Whether the workspace's latest entrance began over a complete frame of the desktop's (false:
    // the desktop was slower than the delay); nullopt before the first entrance.
    std::optional<bool> workspaceOpenedOverFrame() const { return _workspaceOpenedOverFrame; }
    std::shared_ptr<TBSurfaceView> surfaceView() const;

    bool pendingParing() const { return _pendingParing; }
    void setPendingParing(bool pending);
    // Disabled while connected, so the screen stays on.
    bool idleTimerDisabled() const;

    // What __boot made, in order.
    const std::vector<TBBootStep>& bootSteps() const { return _bootSteps; }
    const std::shared_ptr<pf::AlertView>& versionAlertView() const { return _versionAlertView; }
    const std::shared_ptr<pf::AlertView>& paringFailureAlertView() const { return _paringFailureAlertView; }

private:
    // Shows a connection alert over the boarding screen, which it goes with; `interfaces` connect
    // again once it is answered.
    void showConnectionAlert_(const std::shared_ptr<pf::AlertView>& alert,
                              std::vector<std::weak_ptr<TBInterface>> interfaces);
    void retryInterfacesOf_(pf::AlertView& alertView);
    class Forwarder;

    void __primaryInterfaceDidChange(const pf::Notification& notification);
    void __l10nDevelopmentStateZeroResetNotification(const pf::Notification& notification);
    void __initVepoBanner();
    std::shared_ptr<TBChannel> channel_(uint8_t number) const;
    void recordBoot_(std::string what, uint8_t channel, int64_t role);

    Hooks _hooks;
    std::function<std::shared_ptr<TBHost>()> _hostProvider;
    bool _booted = false;

    std::shared_ptr<TBRootViewController> _rootViewController;
    std::shared_ptr<TBVellumixWorkspace> _workspace;
    std::shared_ptr<TBEventInputManager> _inputManager;
    std::shared_ptr<TBHost> _client;
    std::shared_ptr<TBAnalyticsClientService> _analyticsService;
    std::shared_ptr<TBEventService> _eventService;
    const std::shared_ptr<TBGlassLatencyMeter> _glassMeter = std::make_shared<TBGlassLatencyMeter>();
    std::shared_ptr<TBPreferencesService> _preferencesService;
    std::shared_ptr<TBMeteredVideoDecoderService> _videoDecoderService;
    std::shared_ptr<TBRPCService> _rpcService;
    std::shared_ptr<TBDataTransferService> _dataTransferService;
    std::shared_ptr<TBStateService> _stateService;
    std::shared_ptr<TBL10nService> _l10Service;
    std::shared_ptr<TBEventRenderingEngine> _renderingEngine;
    std::shared_ptr<pf::AlertView> _paringFailureAlertView;
    std::shared_ptr<pf::AlertView> _versionAlertView;
    bool _pendingParing = false;
    std::shared_ptr<pf::Window> _window;

    std::shared_ptr<TBSurfaceViewController> _surfaceViewController;
    std::shared_ptr<TBMeteredSurfaceViewAdapter> _surfaceViewAdapter;

    // What each alert standing re-enables when its button is pressed; several can stand at once.
    std::vector<std::pair<std::shared_ptr<pf::AlertView>, std::vector<std::weak_ptr<TBInterface>>>> _alertInterfaces;

    pf::Value _prevWatchStateDictionary;
    std::shared_ptr<pf::Object> _wifiManualTarget;
    // The target of the banner's close and don't-show-again actions (the banner holds it weakly).
    std::shared_ptr<pf::Object> _bannerTarget;
    TBWiFiManualConnectionRunner _wifiManualRunner;
    // Counts disconnections, so that the delayed half of a connect does not show the workspace of
    // a link that has already gone.
    uint64_t _disconnects = 0;
    // The connection (counted by _disconnects) the workspace was last shown for.
    std::optional<uint64_t> _workspaceShownFor;
    std::optional<bool> _workspaceOpenedOverFrame;
    std::vector<TBBootStep> _bootSteps;
    std::vector<pf::ScopedObserver> _observers;
};
