#include "TBAppLaunch.h"

#include "CorvaKit/Utils/TBLog.h"
#include "CorvaKit/Utils/TBRemotePropertyList.h"
#include "CorvaKit/Utils/TBStepWatch.h"
#include "L10n/Foundation/TBL10n.h"
#include "Pen/App/TBPenApplication.h"
#include "Pen/UI/TBPairingButtonViewController.h"
#include "Platform/Foundation/AppInfo.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Notifications.h"
#include "Platform/Foundation/RunLoop.h"
#include "SharedUI/TBAppearanceResources.h"
#include "TBAppDelegate.h"

namespace {
// How long the end waits for a cancelled fetch to let its client go (it does so at once).
constexpr double kEndFetchesWait = 5.0;
std::atomic<double> gLaunchTime{0};
std::atomic<bool> gLaunchTimeSet{false};
}  // namespace

void TBRecordLaunchTime() {
    gLaunchTime.store(pf::absoluteTimeNow());
    gLaunchTimeSet.store(true);
}

double TBSecondsSinceLaunch() {
    if (!gLaunchTimeSet.load()) TBRecordLaunchTime();
    return pf::absoluteTimeNow() - gLaunchTime.load();
}

TBApplication& TBApplication::sharedApplication() {
    static TBApplication* application = new TBApplication;
    return *application;
}

int TBApplication::run(const std::shared_ptr<TBAppDelegate>& delegate, const pf::Value& launchOptions) {
    _terminating.store(false);
    _code.store(0);
    _running.store(true);
    // An end asked for before the launch leaves the loop nothing to run for.
    if (!startGoesOn("launch")) {
        _running.store(false);
        return _code.load();
    }
    launch(delegate, launchOptions);
    pf::mainRunLoop().run();
    _running.store(false);
    // The fetches of the maker's lists started at launch (the review prompt's, the banner's) may
    // still wait on a slow network: their clients' threads end here, not after main.
    if (!TBEndRemotePropertyListLoads(kEndFetchesWait)) TBLogError(TB_FUNC, "a remote load did not end in time");
    return _code.load();
}

void TBApplication::launch(const std::shared_ptr<TBAppDelegate>& delegate, const pf::Value& launchOptions) {
    // The process's application object, of the principal class.
    if (!std::dynamic_pointer_cast<TBPenApplication>(TBPenApplication::sharedApplication()))
        TBPenApplication::setSharedApplication(std::make_shared<TBPenApplication>());
    // A pen without a pairing control of its own answers the pairing button (pen setup and the
    // sidebar embed it).
    TBPairingButtonViewController::installAsPenDefault();
    // The theme images and fonts are there before any screen asks for them.
    TBAppearanceLoadResources();
    _delegate = delegate;
    delegate->applicationDidFinishLaunchingWithOptions(launchOptions);
    // Launch posted __boot first: the application becomes active after it.
    std::weak_ptr<TBAppDelegate> weak = delegate;
    pf::postToMain([this, weak] {
        // Activation starts the listening and the browsing: not once the end was asked for.
        if (!startGoesOn("activate")) return;
        // The interfaces start listening and browsing here: a start that waits is named in the log.
        TBStepWatch watch("activation: listening and browsing", TBAppBootStepBound);
        pf::setApplicationActive(true);
        pf::NotificationCenter::defaultCenter().post(pf::kApplicationDidBecomeActiveNotification);
        watch.next("activation: the previous session");
        if (auto d = weak.lock()) d->applicationDidBecomeActive();
    });
}

void TBApplication::terminate(int code) {
    if (_terminating.exchange(true)) return;
    _code.store(code);
    std::weak_ptr<TBAppDelegate> weak = _delegate;
    pf::postToMain([weak] {
        auto delegate = weak.lock();
        if (delegate) delegate->applicationWillResignActive();
        // The cable listener stops with the activation.
        pf::NotificationCenter::defaultCenter().post(pf::kApplicationWillResignActiveNotification);
        pf::setApplicationActive(false);
        if (delegate) delegate->applicationWillTerminate();
        pf::mainRunLoop().stop();
    });
}

int TBApplicationMain(const std::shared_ptr<TBAppDelegate>& delegate, const pf::Value& launchOptions) {
    TBL10nInit(true);
    return TBApplication::sharedApplication().run(delegate, launchOptions);
}
