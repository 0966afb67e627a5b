#include "TBAppDelegate.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

#include "Analytics/TBAnalytics.h"
#include "Analytics/TBAnalyticsClient.h"
#include "ClientBoardingUI/KVBannerViewController.h"
#include "Connectivity/API/Internal/TBAccessControl.h"
#include "Connectivity/API/Internal/TBRemoteHost.h"
#include "Connectivity/Host/TBConnectivity.h"
#include "Connectivity/Interface/Net/Client/TBNetClientInterface.h"
#include "Connectivity/Interface/TBSessionProtocol.h"
#include "Connectivity/Socket/TBSocket.h"
#include "CorvaKit/Utils/TBAppInfo.h"
#include "CorvaKit/Utils/TBLog.h"
#include "QRCode/ClientUI/TBWiFiManualConnectionUI.h"
#include "CorvaKit/Utils/TBLogManager.h"
#include "CorvaKit/Utils/TBStepWatch.h"
#include "L10n/Foundation/TBL10n.h"
#include "Platform/Foundation/AppInfo.h"
#include "Platform/UI/Application.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/CrashReporter.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/Foundation/Threads.h"
#include "Platform/Foundation/UserDefaults.h"
#include "ReviewSystem/TBReviewSystem.h"
#include "SharedUI/TBAppearance.h"
#include "TBAppLaunch.h"

// ---- Cross-process notifications

namespace {

struct DarwinSink {
    std::mutex mutex;
    std::function<bool(const std::string&)> sink;
};

DarwinSink& darwinSink() {
    static DarwinSink* sink = new DarwinSink;
    return *sink;
}

// Fills "%@" placeholders in order; "%%" is a percent sign. Texts come from the strings files.
std::string formatText(const std::string& format, std::initializer_list<std::string> arguments) {
    std::string out;
    auto next = arguments.begin();
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size()) {
            if (format[i + 1] == '@') {
                if (next != arguments.end()) out += *next++;
                ++i;
                continue;
            }
            if (format[i + 1] == '%') {
                out += '%';
                ++i;
                continue;
            }
        }
        out += format[i];
    }
    return out;
}

void assertMainThread(const char* function) {
    if (!pf::isMainThread()) TBAssertionFailed("[NSThread isMainThread]", function, __FILE__, __LINE__, "not on main");
}

}  // namespace

bool TBPostDarwinNotification(const std::string& name) {
    std::function<bool(const std::string&)> sink;
    {
        std::lock_guard<std::mutex> guard(darwinSink().mutex);
        sink = darwinSink().sink;
    }
    return sink ? sink(name) : true;
}

void TBSetDarwinNotificationSink(std::function<bool(const std::string& name)> sink) {
    std::lock_guard<std::mutex> guard(darwinSink().mutex);
    darwinSink().sink = std::move(sink);
}

// ---- What the services hold of the delegate

// The data-transfer and RPC services keep their provider and exported object for the process; they
// reach the delegate through this, weakly, so the delegate is not kept alive by its own services.
class TBAppDelegate::Forwarder : public TBDataProviderProtocol, public TBiOSAppDelegateMsgProtocol {
public:
    explicit Forwarder(std::weak_ptr<TBAppDelegate> delegate) : _delegate(std::move(delegate)) {}
    std::optional<std::vector<uint8_t>> provideDataForIdentifier(const std::string& identifier,
                                                                 TBDataTransferService& service) override {
        auto delegate = _delegate.lock();
        return delegate ? delegate->provideDataForIdentifier(identifier, service) : std::nullopt;
    }
    void setupPenWithCompletionBlock(TBRPCCompletion completion) override {
        if (auto delegate = _delegate.lock()) delegate->setupPenWithCompletionBlock(std::move(completion));
    }
    void launchUrl(const std::string* url) override {
        if (auto delegate = _delegate.lock()) delegate->launchUrl(url);
    }

private:
    std::weak_ptr<TBAppDelegate> _delegate;
};

// ---- Launch

// The target of the Wi-Fi manual action: the boarding screens hold it weakly, the delegate strongly.
class TBWiFiManualTarget : public pf::Object {
public:
    explicit TBWiFiManualTarget(std::weak_ptr<TBAppDelegate> delegate) {
        registerAction(TBWiFiManualConnectionAction, [delegate](pf::Object* sender) {
            if (auto d = delegate.lock()) d->__wifiManualConnection(sender);
        });
    }
    const char* className() const override { return "TBAppDelegate"; }
};

// The target of the in-app banner's actions.
class TBBannerTarget : public pf::Object {
public:
    explicit TBBannerTarget(std::weak_ptr<TBAppDelegate> delegate) {
        registerAction("__vepoBannerClose:", [delegate](pf::Object* sender) {
            if (auto d = delegate.lock()) d->__vepoBannerClose(sender);
        });
        registerAction("__vepoBannerDontShowAgain:", [delegate](pf::Object* sender) {
            if (auto d = delegate.lock()) d->__vepoBannerDontShowAgain(sender);
        });
    }
    const char* className() const override { return "TBAppDelegate"; }
};

std::shared_ptr<TBAppDelegate> TBAppDelegate::create() {
    auto delegate = std::make_shared<TBAppDelegate>();
    delegate->_wifiManualTarget = std::make_shared<TBWiFiManualTarget>(delegate);
    delegate->_bannerTarget = std::make_shared<TBBannerTarget>(delegate);
    // The QR-code flow: the reader of a valid code goes to the connect step.
    delegate->setWiFiManualConnectionRunner([](const std::shared_ptr<pf::ViewController>& parent,
                                               TBWiFiManualConnectHandler connect, std::function<void()> completion) {
        TBWiFiManualConnectionUI::runOverViewController(parent, std::move(connect),
                                                        [completion = std::move(completion)](bool) {
                                                            if (completion) completion();
                                                        });
    });
    return delegate;
}

TBAppDelegate::~TBAppDelegate() { _observers.clear(); }

bool TBAppDelegate::applicationDidFinishLaunchingWithOptions(const pf::Value&) {
    TBStepWatch watch("launch: the crash reporter and analytics", TBAppBootStepBound);
    auto facts = pf::appInfo();
    // The crash reporter's user: the device's name, and the vendor identifier.
    pf::crashReporter().setUserName(TBHostName().value_or(facts->hostName));
    pf::crashReporter().setUserIdentifier(facts->vendorIdentifier);
    // The identified analytics client knows the application and the device; the platform's own
    // client is only configured.
    TBAnalyticsClients()[1]->setApplicationIdentifier(TBIdentifiedAnalyticsApplicationIdentifier);
    TBAnalyticsClients()[1]->identifyUser(TBHostName().value_or(facts->hostName));
    TBPlatformAnalytics().configure();
    watch.next("launch: the review prompt's settings");
    // Loaded now, so that it is cached before the first connection.
    TBReviewSystem::loadConfigDict(nullptr);

    watch.next("launch: the window and the boarding screens");
    _window = std::make_shared<pf::Window>(pf::Screen::bounds());
    const bool connectedBefore = pf::UserDefaults::standard().contains(TBDidConnectFirstTimeDateKey);
    _rootViewController = TBRootViewController::initWithMode(
        connectedBefore ? (TBBoardingBootMode | TBBoardingDiscoveryMode) : (TBBoardingBootMode | TBBoardingFirstTimeMode));
    _rootViewController->setPendingParing(_pendingParing);
    _rootViewController->setWifiManualTarget(_wifiManualTarget);
    _rootViewController->setWifiManualAction(TBWiFiManualConnectionAction);
    _window->setRootViewController(_rootViewController);
    _window->makeKeyAndVisible();

    auto& center = pf::NotificationCenter::defaultCenter();
    std::weak_ptr<TBAppDelegate> weak = weak_from_this();
    _observers.emplace_back(center, center.addObserver(TBHostPrimaryInterfaceDidChangeNotification, nullptr,
                                                       [weak](const pf::Notification& n) {
                                                           if (auto self = weak.lock()) self->__primaryInterfaceDidChange(n);
                                                       }));
    _observers.emplace_back(center, center.addObserver(TBL10nDevelopmentStateZeroResetNotification, nullptr,
                                                       [weak](const pf::Notification& n) {
                                                           if (auto self = weak.lock())
                                                               self->__l10nDevelopmentStateZeroResetNotification(n);
                                                       }));
    // Everything else waits one run-loop turn, after launch has returned.
    pf::postToMain([weak] {
        if (!TBApplication::sharedApplication().startGoesOn("boot")) return;
        if (auto self = weak.lock()) self->__boot();
    });
    // Every change of the user defaults, on whatever thread made it.
    pf::UserDefaults::standard().addObserver("", [weak](std::string_view, const pf::Value&) {
        if (auto self = weak.lock()) self->__userDefaultsDidChangeNotification();
    });
    return true;
}

std::shared_ptr<TBChannel> TBAppDelegate::channel_(uint8_t number) const {
    return _client ? _client->channelForNumber(number) : nullptr;
}

void TBAppDelegate::recordBoot_(std::string what, uint8_t channel, int64_t role) {
    _bootSteps.push_back({std::move(what), channel, role});
}

void TBAppDelegate::__boot() {
    if (_booted) return;
    _booted = true;

    // Each step is watched: one that waits past its bound (on a daemon, a file, a device) is
    // named in the log while it waits.
    TBStepWatch watch("boot: the client host and its interfaces", TBAppBootStepBound);
    // 1. The client host, with this object as its delegate.
    _client = _hostProvider ? _hostProvider() : TBConnectivity::client();
    if (!_client) {
        // Both interfaces were refused: there is nothing to serve.
        TBLogError(TB_FUNC, "no client host: nothing to boot");
        return;
    }
    _client->setDelegate(weak_from_this());
    recordBoot_("TBHost", 0, _client->role());

    watch.next("boot: analytics");
    // 2. Analytics, handed to the facade.
    _analyticsService = TBService::clientServiceWithChannel<TBAnalyticsClientService>(channel_(TBChannelAnalytics));
    TBAnalytics::initializeWithAnalyticsService(_analyticsService);
    recordBoot_("TBAnalyticsClientService", TBChannelAnalytics, _analyticsService->role());

    watch.next("boot: the surface");
    // 3. The surface at the screen's size.
    _surfaceViewController = TBSurfaceViewController::initWithScreenSize(TBScreenSizeForInterfaceOrientation());
    recordBoot_("TBSurfaceViewController", 0, 0);
    auto surfaceView = _surfaceViewController->surfaceView();

    watch.next("boot: state");
    // 4. State.
    _stateService = TBService::clientServiceWithChannel<TBStateService>(channel_(TBChannelState));
    recordBoot_("TBStateService", TBChannelState, _stateService->role());

    watch.next("boot: preferences");
    // 5. Preferences, for the root view controller too.
    _preferencesService = TBService::clientServiceWithChannel<TBPreferencesService>(channel_(TBChannelPreferences));
    _rootViewController->setPreferencesService(_preferencesService);
    recordBoot_("TBPreferencesService", TBChannelPreferences, _preferencesService->role());

    watch.next("boot: events");
    // 6. Events.
    _eventService = TBService::clientServiceWithChannel<TBMeteredEventService>(channel_(TBChannelEvent));
    recordBoot_("TBEventService", TBChannelEvent, _eventService->role());

    watch.next("boot: the frame buffer");
    // 7. The frame buffer the decoder writes into.
    _surfaceViewAdapter = std::make_shared<TBMeteredSurfaceViewAdapter>(surfaceView);
    _surfaceViewAdapter->setGlassMeter(_glassMeter);
    recordBoot_("TBSurfaceViewAdapter", 0, 0);

    watch.next("boot: video");
    // 8. Video, writing into the adapter from its first connection on.
    _videoDecoderService = TBService::clientServiceWithChannel<TBMeteredVideoDecoderService>(channel_(TBChannelVideo));
    _videoDecoderService->setGlassMeter(_glassMeter);
    _videoDecoderService->setDestinationFrameBuffer(_surfaceViewAdapter);
    recordBoot_("TBVideoDecoderService", TBChannelVideo, _videoDecoderService->role());

    auto forwarder = std::make_shared<Forwarder>(weak_from_this());

    watch.next("boot: data transfer");
    // 9. Data transfer: the desktop may pull the log.
    _dataTransferService = TBService::clientServiceWithChannel<TBDataTransferService>(channel_(TBChannelDataTransfer));
    _dataTransferService->registerDataProvider(forwarder, TBAppLogDataIdentifier);
    recordBoot_("TBDataTransferService", TBChannelDataTransfer, _dataTransferService->role());

    watch.next("boot: localisation");
    // 10. The localisation developer tool.
    _l10Service = TBService::clientServiceWithChannel<TBL10nService>(channel_(TBChannelL10n));
    recordBoot_("TBL10nService", TBChannelL10n, _l10Service->role());

    watch.next("boot: remote calls");
    // 11. Remote calls, in the server role: the desktop calls this object.
    _rpcService = TBService::serverServiceWithChannel<TBRPCService>(channel_(TBChannelRPC));
    _rpcService->registerObject(TBiOSAppDelegateMsgProtocol::exportTable(forwarder), TBAppDelegateRPCName,
                                TBiOSAppDelegateMsgProtocol::rpcProtocol());
    recordBoot_("TBRPCService", TBChannelRPC, _rpcService->role());

    watch.next("boot: the workspace");
    // 12. The main workspace, with the surface view controller and the event, preferences, RPC and
    //     state services; it sets up the input manager over the surface view. The root view
    //     controller shows it.
    if (surfaceView) {
        _workspace = TBVellumixWorkspace::initWithSurfaceViewController(_surfaceViewController, _eventService,
                                                                       _preferencesService, _rpcService, _stateService);
    }
    if (_workspace) {
        _inputManager = _workspace->eventInputManager();
        recordBoot_("TBVellumixWorkspace", 0, 0);
    } else {
        TBLogError(TB_FUNC, "no surface view: no workspace and no pen input");
    }
    _rootViewController->setWorkspaceViewController(_workspace);

    watch.next("boot: the rendering engine");
    // 13. The desktop's incoming events and their one rendering unit.
    _renderingEngine = std::make_shared<TBEventRenderingEngine>();
    _renderingEngine->setEventService(_eventService);
    _renderingEngine->setRenderingUnits({std::make_shared<TBActionUnit>()});
    recordBoot_("TBEventRenderingEngine", 0, 0);

    watch.next("boot: the in-app banner");
    // 14. The in-app banner.
    __initVepoBanner();

    watch.next("boot: the didBoot hook");
    if (_hooks.didBoot) _hooks.didBoot(*this);
}

void TBAppDelegate::__initVepoBanner() {
    // Only for a user who has connected before.
    if (!_rootViewController || !(_rootViewController->boardingMode() & TBBoardingDiscoveryMode)) return;
    if (KVBannerViewController::dontShowAgain()) return;
    std::weak_ptr<TBAppDelegate> weak = weak_from_this();
    pf::postToMainAfter(TBAppBannerConfigDelay, [weak] {
        KVBannerViewController::loadConfig([weak](bool show, std::optional<pf::HTTPError> error) {
            auto self = weak.lock();
            if (!self) return;
            if (error) {
                TBLogError(TB_FUNC, "Failed to load config: {code: %d, description: %s}", error->code,
                           error->description.c_str());
                return;
            }
            if (show) self->__showVepoBanner();
        });
    });
}

void TBAppDelegate::__showVepoBanner() {
    // A switch that answers after a desktop opened the workspace brings nothing: the strip would lie
    // over the top of the picture and take its strokes. A desktop's arrival takes down one shown before.
    if (!_rootViewController || _rootViewController->workspaceVisible()) return;
    auto banner = std::make_shared<KVBannerViewController>();
    banner->setCloseTarget(_bannerTarget);
    banner->setCloseAction("__vepoBannerClose:");
    banner->setDontShowAgainTarget(_bannerTarget);
    banner->setDontShowAgainAction("__vepoBannerDontShowAgain:");
    _rootViewController->showOnTop(banner, true);
}

void TBAppDelegate::__vepoBannerClose(pf::Object*) {
    if (_rootViewController) _rootViewController->dismissOnTop();
}

void TBAppDelegate::__vepoBannerDontShowAgain(pf::Object*) {
    KVBannerViewController::setDontShowAgain(true);
    if (_rootViewController) _rootViewController->dismissOnTop();
}

std::shared_ptr<TBSurfaceView> TBAppDelegate::surfaceView() const {
    return _surfaceViewController ? _surfaceViewController->surfaceView() : nullptr;
}

void TBAppDelegate::setPendingParing(bool pending) {
    _pendingParing = pending;
    if (_rootViewController) _rootViewController->setPendingParing(pending);
}

bool TBAppDelegate::idleTimerDisabled() const { return pf::Application::isIdleTimerDisabled(); }

void TBAppDelegate::applicationDidBecomeActive() {
    if (_client) _client->restorePreviousSessionIfNeeded();
}

void TBAppDelegate::applicationWillResignActive() {
    // The task is ended once, by whichever comes first: the 60 seconds or the system's expiry.
    struct Task {
        std::atomic<pf::BackgroundTaskIdentifier> identifier{pf::kInvalidBackgroundTask};
        std::mutex mutex;
        std::shared_ptr<pf::Timer> timer;
        void end() {
            const auto id = identifier.exchange(pf::kInvalidBackgroundTask);
            if (id != pf::kInvalidBackgroundTask) pf::Application::endBackgroundTask(id);
            std::shared_ptr<pf::Timer> t;
            {
                std::lock_guard<std::mutex> guard(mutex);
                t = std::move(timer);
            }
            if (t) t->cancel();
        }
    };
    auto task = std::make_shared<Task>();
    std::weak_ptr<Task> weakTask = task;
    const auto id = pf::Application::beginBackgroundTask("applicationWillResignActive", [weakTask] {
        // The system may call from elsewhere; the task ends on main.
        pf::postToMain([weakTask] {
            if (auto t = weakTask.lock()) t->end();
        });
    });
    task->identifier.store(id);
    auto timer = pf::postToMainAfter(TBAppResignBackgroundTaskDuration, [task] { task->end(); });
    std::lock_guard<std::mutex> guard(task->mutex);
    if (task->identifier.load() != pf::kInvalidBackgroundTask) task->timer = std::move(timer);
}

bool TBAppDelegate::applicationOpenURL(const std::string&, const std::string&, const pf::Value&) { return true; }

// ---- Host callbacks

void TBAppDelegate::hostWillConnectToRemoteHost(TBHost& host, const RemoteHost& remoteHost) {
    TBLog(TB_FUNC, "host:%p remoteHost: %s", static_cast<void*>(&host),
          remoteHost ? remoteHost->description().c_str() : "(null)");
}

void TBAppDelegate::hostDidFailToValidateRemoteHost(TBHost& host, const RemoteHost& remoteHost, const TBError& error) {
    TBLogError(TB_FUNC, "err: %s", error.description().c_str());
    assertMainThread(TB_FUNC);

    // No interface connects while the alert stands.
    std::vector<std::weak_ptr<TBInterface>> disabled;
    for (const auto& interface : host.interfaces()) {
        if (interface && interface->isEnabled()) {
            interface->setEnabled(false);
            disabled.push_back(interface);
        }
    }

    const std::string device = TBLocalizedString(TBAppearance::VellumixMini() ? "clientVersionError/devicePhone"
                                                                               : "clientVersionError/devicePad");
    std::optional<std::string> name = remoteHost ? remoteHost->name() : std::nullopt;
    std::string title = name ? formatText(TBLocalizedString("clientVersionError/titleMacNameFormat"), {*name, device})
                             : formatText(TBLocalizedString("clientVersionError/titleNoNameFormat"), {device});
    std::string message = formatText(TBLocalizedString("clientVersionError/messageFormat"), {device});
    if (error.code() == TBSessionIdentityMissmatchErrorCode) {
        title = "Your Mac is running:\nVELLUMIX QUARTO\ninstead you need:\nVELLUMIX OCTAVO";
        message = std::string("To get it, on your Mac go to:\n") + TBAppDefaultWebsiteURLString + "/mac";
    }
    _versionAlertView = std::make_shared<pf::AlertView>(title, message, shared_from_this(), std::nullopt,
                                                        std::vector<std::string>{TBLocalizedString("clientVersionError/ok")});
    showConnectionAlert_(_versionAlertView, std::move(disabled));
    if (_hooks.versionRefused) _hooks.versionRefused(error, title, message);
}

bool TBAppDelegate::hostPairToRemoteHost(TBHost&, const RemoteHost&, std::function<void(bool)> completion) {
    // Only a pairing authority is asked; the tablet never is one, so it grants nothing, but it
    // answers, so that the asking side never waits for ever.
    TBAssertionFailed("NO", TB_FUNC, __FILE__, __LINE__, "We should never get here");
    if (completion) completion(false);
    return true;
}

void TBAppDelegate::hostRemoteHostCancelledParing(TBHost&, const RemoteHost&) {
    TBLogError(TB_FUNC, "Session was cancelled");
    // No pairing waits any more: the pending-pairing screen goes, as with a refusal.
    setPendingParing(false);
}

void TBAppDelegate::hostRemoteHostDeniedParing(TBHost&, const RemoteHost& remoteHost,
                                               const std::shared_ptr<TBInterface>& interface) {
    setPendingParing(false);
    if (interface) interface->setEnabled(false);
    const std::string title = TBLocalizedString("serverRejectError/title");
    const std::string message = formatText(TBLocalizedString("serverRejectError/messageFormat"),
                                           {remoteHost ? remoteHost->name().value_or("") : std::string()});
    _paringFailureAlertView = std::make_shared<pf::AlertView>(
        title, message, shared_from_this(), std::nullopt,
        std::vector<std::string>{TBLocalizedString("serverRejectError/retry")});
    showConnectionAlert_(_paringFailureAlertView, {interface});
    if (_hooks.pairingRefused) _hooks.pairingRefused(title, message);
}

void TBAppDelegate::hostPendingParingToRemoteHost(TBHost&, const RemoteHost& remoteHost) {
    assertMainThread(TB_FUNC);
    TBLog(TB_FUNC, "remoteHost: %s", remoteHost ? remoteHost->description().c_str() : "(null)");
    setPendingParing(true);
}

void TBAppDelegate::hostDidConnect(TBHost& host) {
    auto& defaults = pf::UserDefaults::standard();
    pf::Value attributes = pf::Value::dictionary();
    attributes.set("passedTime", TBSecondsSinceLaunch());
    auto primary = host.primaryInterface();
    attributes.set("type", std::dynamic_pointer_cast<TBNetInterface>(primary) ? "WiFi" : "USB");
    auto analytics = TBAnalyticsClients()[0];
    if (!defaults.contains(TBDidConnectFirstTimeDateKey)) {
        defaults.set(TBDidConnectFirstTimeDateKey, pf::Value::date(pf::absoluteTimeNow()));
        analytics->trackEvent("First Connect", attributes);
    }
    analytics->trackEvent("Connect", attributes);

    setPendingParing(false);
    // Nothing the boarding screens showed may stay over the workspace that is coming.
    if (_rootViewController) _rootViewController->dismissBoardingPresentations();
    pf::Application::setIdleTimerDisabled(true);
    auto surface = surfaceView();
    if (surface) surface->setIdle(false);

    std::weak_ptr<TBAppDelegate> weak = weak_from_this();
    const uint64_t disconnects = _disconnects;
    const uint64_t framesBefore = _surfaceViewAdapter ? _surfaceViewAdapter->frames() : 0;
    auto showWorkspace = [weak, disconnects, framesBefore] {
        auto self = weak.lock();
        // A link that went in the meantime leaves the workspace hidden; shown once a connection.
        if (!self || self->_disconnects != disconnects || self->_workspaceShownFor == disconnects) return;
        self->_workspaceShownFor = disconnects;
        self->_workspaceOpenedOverFrame =
            self->_surfaceViewAdapter && self->_surfaceViewAdapter->frames() > framesBefore;
        if (auto view = self->surfaceView()) view->setNeedsDisplay();
        if (self->_rootViewController) self->_rootViewController->setWorkspaceVisible(true);
    };
    // The workspace opens over the desktop's first frame, the moment it is complete; a desktop
    // slower than the delay finds it opening, and its frame shows through as soon as it comes.
    if (_surfaceViewAdapter) _surfaceViewAdapter->callOnNextFrame(showWorkspace);
    pf::postToMainAfter(TBAppShowWorkspaceDelay, showWorkspace);

    if (!TBPostDarwinNotification(TBDarwinHostDidConnectNotification)) TBLogError(TB_FUNC, "notify_post failed");
    // The prompt is for this connection: a link gone by then leaves it out.
    TBReviewSystem::promptOnConnectIfNeeded(_rootViewController, [weak, disconnects] {
        auto self = weak.lock();
        return self && self->_disconnects == disconnects;
    });
}

void TBAppDelegate::hostDidDisconnect(TBHost&) {
    ++_disconnects;
    setPendingParing(false);
    if (auto surface = surfaceView()) surface->setIdle(true);
    if (_rootViewController) _rootViewController->setWorkspaceVisible(false);
    if (_surfaceViewController) _surfaceViewController->prepareForNewSession();
    pf::Application::setIdleTimerDisabled(false);
    if (!TBPostDarwinNotification(TBDarwinHostDidDisconnectNotification)) TBLogError(TB_FUNC, "notify_post failed");
}

void TBAppDelegate::showConnectionAlert_(const std::shared_ptr<pf::AlertView>& alert,
                                         std::vector<std::weak_ptr<TBInterface>> interfaces) {
    _alertInterfaces.emplace_back(alert, std::move(interfaces));
    // It belongs to the screen it is shown over and goes with it: the workspace while it opens or
    // is open (the desktop's going takes it), else the boarding (a desktop's arrival does).
    pf::ViewController* owner = _rootViewController.get();
    if (owner && _rootViewController->workspaceVisible())
        owner = _rootViewController->workspaceContainerViewController().get();
    else if (owner && _rootViewController->boardingViewController())
        owner = _rootViewController->boardingViewController().get();
    if (owner)
        alert->show(*owner);
    else
        alert->show();
}

void TBAppDelegate::alertViewClickedButtonAtIndex(pf::AlertView& alertView, int64_t buttonIndex) {
    TBLog(TB_FUNC, "buttonIndex: %d", static_cast<int>(buttonIndex));
    if (buttonIndex == 0) retryInterfacesOf_(alertView);
}

void TBAppDelegate::alertViewCancel(pf::AlertView& alertView) {
    // Taken away in the middle of the host's own news (a desktop connected): the interfaces wake
    // after it.
    std::weak_ptr<TBAppDelegate> weak = weak_from_this();
    pf::postToMain([weak, alert = alertView.sharedAs<pf::AlertView>()] {
        if (auto self = weak.lock(); self && alert) self->retryInterfacesOf_(*alert);
    });
}

void TBAppDelegate::retryInterfacesOf_(pf::AlertView& alertView) {
    auto it = std::find_if(_alertInterfaces.begin(), _alertInterfaces.end(),
                           [&](const auto& entry) { return entry.first.get() == &alertView; });
    if (it == _alertInterfaces.end()) return;
    TBLog(TB_FUNC, "Retry");
    const auto interfaces = std::move(it->second);
    _alertInterfaces.erase(it);
    for (const auto& weak : interfaces)
        if (auto interface = weak.lock()) interface->setEnabled(true);
}

void TBAppDelegate::__primaryInterfaceDidChange(const pf::Notification&) {
    pf::Value properties = pf::Value::dictionary();
    auto primary = _client ? _client->primaryInterface() : nullptr;
    properties.set("name", primary ? primary->name() : std::string());
    TBAnalyticsClients()[1]->trackEvent("PrimaryInterfaceDidChange", properties);
}

// The desktop's command, which it may send many times: written with the coalesced write.
void TBAppDelegate::__l10nDevelopmentStateZeroResetNotification(const pf::Notification&) {
    pf::UserDefaults::standard().setLater(TBDidConnectFirstTimeDateKey, pf::Value());
}

// ---- The desktop's requests

std::optional<std::vector<uint8_t>> TBAppDelegate::provideDataForIdentifier(const std::string& identifier,
                                                                            TBDataTransferService&) {
    TBLog(TB_FUNC, "identifier: %s", identifier.c_str());
    if (identifier != TBAppLogDataIdentifier) return std::nullopt;
    auto manager = TBLogManager::sharedManager();
    return manager ? manager->tailDataWithMaxLength(TBAppLogTailMaxLength) : std::nullopt;
}

void TBAppDelegate::setupPenWithCompletionBlock(TBRPCCompletion completion) {
    // Pen setup always ends without an error: the desktop hears the call's completion when it ends,
    // however it ended.
    if (!_workspace) {
        TBLogError(TB_FUNC, "no workspace: no pen setup");
        if (completion) completion(TBError());
        return;
    }
    _workspace->enterPenSetupWithCompletionBlock([completion = std::move(completion)](bool) {
        if (completion) completion(TBError());
    });
}

void TBAppDelegate::__wifiManualConnection(pf::Object*) {
    std::shared_ptr<pf::ViewController> parent =
        _rootViewController ? _rootViewController->wifiManualParentViewController() : nullptr;
    // Until the boarding shows a page to present over, the flow goes over the root itself.
    if (!parent) parent = _rootViewController;
    if (!_wifiManualRunner) {
        TBLogError(TB_FUNC, "no manual Wi-Fi connection flow");
        return;
    }
    std::weak_ptr<TBAppDelegate> weak = weak_from_this();
    _wifiManualRunner(
        parent,
        [weak](const TBQRCodeStringReader& reader, std::function<void(bool)> reply) {
            if (auto self = weak.lock()) self->__wifiManualConnect(reader, std::move(reply));
            else if (reply) reply(false);
        },
        [] { TBLog(TB_FUNC, "manual Wi-Fi connection flow ended"); });
}

void TBAppDelegate::__wifiManualConnect(const TBQRCodeStringReader& reader, std::function<void(bool)> reply) {
    assertMainThread(TB_FUNC);
    TBLog(TB_FUNC, "qrCode: %s", reader.description().c_str());
    connectToDesktopAddresses(reader.accessSecret(), reader.hostname(),
                              reader.addresses().value_or(std::vector<std::string>()), std::move(reply));
}

void TBAppDelegate::connectToDesktopAddresses(const std::optional<std::string>& secret,
                                              const std::optional<std::string>& hostName,
                                              const std::vector<std::string>& addresses,
                                              std::function<void(bool)> reply) {
    assertMainThread(TB_FUNC);
    // Kept with the desktop that issued it: found by Bonjour under that name, only it is shown the
    // secret.
    if (secret) TBAccessControl::sharedAccessControl()->setRemoteHostSecret(secret, hostName);
    if (addresses.empty()) {
        if (reply) reply(false);
        return;
    }
    auto net = TBConnectivity::netInterface();
    if (!net) {
        if (reply) reply(false);
        return;
    }
    net->connectToServerWithIPv4Addresses(addresses, [reply = std::move(reply)](bool success) {
        TBLog(TB_FUNC, "success: %d", success ? 1 : 0);
        if (reply) reply(success);
    });
}

// ---- The watch extension

pf::Value TBAppDelegate::__watchStateDictionary() const {
    pf::Value::Array enabled, titles;
    if (_preferencesService) {
        for (int64_t i = 0; i < 8; ++i) {
            enabled.emplace_back(_preferencesService->buttonEnabled(i));
            titles.emplace_back(_preferencesService->buttonTitle(i).value_or(std::string()));
        }
    }
    pf::Value state = pf::Value::dictionary();
    state.set("b", pf::Value(std::move(enabled)));
    state.set("t", pf::Value(std::move(titles)));
    state.set("c", _client && _client->isConnected());
    return state;
}

void TBAppDelegate::__userDefaultsDidChangeNotification() {
    // The store tells its observers on the thread that changed it; the state is read and kept on main.
    std::weak_ptr<TBAppDelegate> weak = weak_from_this();
    pf::postToMain([weak] {
        auto self = weak.lock();
        if (!self || !TBAppearance::iPhone()) return;
        pf::Value state = self->__watchStateDictionary();
        if (state == self->_prevWatchStateDictionary) return;
        self->_prevWatchStateDictionary = std::move(state);
        if (!TBPostDarwinNotification(TBDarwinPrefsDidChangeNotification)) TBLogError(TB_FUNC, "notify_post failed");
    });
}

void TBAppDelegate::applicationHandleWatchKitExtensionRequest(const pf::Value& request,
                                                              std::function<void(const pf::Value&)> reply) {
    const std::string command = request.get(TBWatchCommandKey).string().value_or(std::string());
    TBLog(TB_FUNC, "userInfo: %s", request.description().c_str());
    TBLog(TB_FUNC, "TBWatchCommand: %s", command.c_str());
    if (command == TBWatchLoadPrefsCommand) {
        if (reply) reply(__watchStateDictionary());
        return;
    }
    if (command == TBWatchButtonActionCommand) {
        const pf::Value& number = request.get(TBWatchButtonActionCommand);
        if (!(number.isInteger() || number.isReal())) {
            TBLogError(TB_FUNC, "ButtonAction without a button number");
        } else if (!_inputManager) {
            TBLogError(TB_FUNC, "ButtonAction before boot");
        } else {
            _inputManager->shortcutButton(static_cast<uint64_t>(number.asInteger()) & 0xFF);
        }
        if (reply) reply(pf::Value::dictionary());
        return;
    }
    pf::Value yo = pf::Value::dictionary();
    yo.set("yo", "YO");
    if (reply) reply(yo);
}
