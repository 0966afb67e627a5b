// The application delegate on its own: launch, the host's callbacks, the alerts and their retry,
// the delayed showing of the workspace, and the log tail. Each test boots a delegate of its own over
// a host of two plain interfaces (no link), with the application's facts in a temporary folder.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <dirent.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Analytics/TBAnalyticsClient.h"
#include "ClientBoardingUI/KVBannerViewController.h"
#include "Connectivity/Host/TBConnectivityService.h"
#include "CorvaKit/Utils/TBRemotePropertyList.h"
#include "Platform/Net/HTTP/CurlHTTPClient.h"
#include "Platform/Net/ScriptedHTTPClient.h"
#include "ReviewSystem/TBReviewSystem.h"
#include "ReviewSystem/TBReviewViewController.h"
#include "Connectivity/API/Internal/TBAccessControl.h"
#include "Connectivity/API/Internal/TBRemoteHost.h"
#include "Connectivity/Host/TBConnectivity.h"
#include "Connectivity/Interface/Net/Client/TBNetClientInterface.h"
#include "Connectivity/Interface/Net/Client/TBNetServiceBrowser.h"
#include "Connectivity/Interface/Net/Client/TBReachability.h"
#include "Connectivity/Interface/TBSessionProtocol.h"
#include "Connectivity/Socket/TBSocket.h"
#include "CorvaKit/Utils/TBLogManager.h"
#include "L10n/Foundation/TBL10n.h"
#include "Platform/Foundation/AppInfo.h"
#include "Platform/UI/Alert.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Recorders.h"
#include "Platform/Foundation/Threads.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Surface/TBSurfaceGL.h"
#include "TBAppDelegate.h"
#include "TBAppLaunch.h"
#include "WorkspaceUI/Drawer/TBFeedViewController.h"

namespace {

class AppDelegateTest : public testing::Test {
protected:
    void SetUp() override {
        ::setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
        std::string pattern = (std::filesystem::temp_directory_path() / "vx-app-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
        ASSERT_FALSE(root_.empty());
        pf::AppInfo facts = pf::AppInfo::forTesting(root_);
        facts.screenWidth = 256;
        facts.screenHeight = 192;
        facts.screenScale = 1;
        previousFacts_ = pf::setAppInfo(std::make_shared<const pf::AppInfo>(facts));
        defaults_ = pf::UserDefaults::open(root_ + "/Preferences", "defaults");
        previousDefaults_ = pf::UserDefaults::setStandard(defaults_);
        previousSink_ = TBLogManager::setConsoleSink([](std::string_view) {});
        previousManager_ = TBLogManager::setSharedManager(std::make_shared<TBLogManager>(logPath()));
        TBL10nSetMainBundlePath(std::string(VX_SOURCE_ROOT) + "/resources/l10n");
        TBSurfaceSetShaderDirectory(std::string(VX_SOURCE_ROOT) + "/resources/shaders");
        previousClock_ = pf::setClock(clock_);

        interfaces_ = {std::make_shared<TBInterface>(), std::make_shared<TBInterface>()};
        host_ = TBHost::hostWithInterfaces(interfaces_, TBPeerRoleClient);
    }
    void TearDown() override {
        TBSetDarwinNotificationSink({});
        pf::Application::reset();
        if (delegate_) delegate_->setHooks({});
        pf::mainRunLoop().runUntilIdle();
        delegate_.reset();
        host_.reset();
        interfaces_.clear();
        pf::mainRunLoop().runUntilIdle();
        pf::setClock(previousClock_);
        TBLogManager::setSharedManager(previousManager_);
        TBLogManager::setConsoleSink(previousSink_);
        pf::UserDefaults::setStandard(previousDefaults_);
        pf::setAppInfo(previousFacts_);
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    std::string logPath() const { return root_ + "/console.log"; }

    // Every console line from here to the end of the test.
    std::vector<std::string>& captureConsole() {
        TBLogManager::setConsoleSink([this](std::string_view line) {
            std::lock_guard<std::mutex> guard(consoleMutex_);
            console_.emplace_back(line);
        });
        return console_;
    }
    std::string consoleText() {
        std::lock_guard<std::mutex> guard(consoleMutex_);
        std::string all;
        for (const auto& line : console_) all += line + "\n";
        return all;
    }
    void useModel(const std::string& model) {
        pf::AppInfo facts = *pf::appInfo();
        facts.model = model;
        pf::setAppInfo(std::make_shared<const pf::AppInfo>(facts));
    }

    // Launch and boot, as one run-loop turn makes them.
    void launchAndBoot() {
        delegate_ = TBAppDelegate::create();
        delegate_->setHostProvider([this] { return host_; });
        ASSERT_TRUE(delegate_->applicationDidFinishLaunchingWithOptions(pf::Value()));
        EXPECT_FALSE(delegate_->booted()) << "boot waits for the next run-loop turn";
        pf::mainRunLoop().runUntilIdle();
        ASSERT_TRUE(delegate_->booted());
    }

    // The main loop, a frame at a time, for that long on the test's clock.
    void runFrames(double seconds) {
        for (double t = 0; t < seconds; t += 1.0 / 30) {
            clock_->advance(1.0 / 30);
            pf::mainRunLoop().runUntilIdle();
        }
    }
    // Launch and boot, then a desktop connects and the workspace opens.
    void launchAndOpenWorkspace() {
        launchAndBoot();
        ASSERT_TRUE(delegate_->workspace());
        delegate_->hostDidConnect(*host_);
        runFrames(2);
        ASSERT_TRUE(delegate_->rootViewController()->workspaceVisible());
    }

    // A touch in the window's middle lands in the workspace.
    bool middleLandsInWorkspace() const {
        const pf::Rect bounds = delegate_->window()->bounds();
        for (pf::View* v = delegate_->window()->hitTest({bounds.midX(), bounds.midY()}, nullptr); v; v = v->superview())
            if (v == delegate_->workspace()->view().get()) return true;
        return false;
    }

    std::shared_ptr<TBRemoteHost> remoteHost(const char* name) {
        auto remote = std::make_shared<TBRemoteHost>();
        if (name) remote->setName(std::string(name));
        return remote;
    }

    std::string root_;
    std::shared_ptr<pf::ManualClock> clock_ = std::make_shared<pf::ManualClock>();
    std::shared_ptr<pf::Clock> previousClock_;
    std::shared_ptr<const pf::AppInfo> previousFacts_;
    std::shared_ptr<pf::UserDefaults> defaults_, previousDefaults_;
    std::shared_ptr<TBLogManager> previousManager_;
    TBLogManager::ConsoleSink previousSink_;
    std::vector<std::shared_ptr<TBInterface>> interfaces_;
    std::shared_ptr<TBHost> host_;
    std::shared_ptr<TBAppDelegate> delegate_;
    std::mutex consoleMutex_;
    std::vector<std::string> console_;
};

TEST_F(AppDelegateTest, LaunchPicksTheBoardingModeByTheFirstConnectionsDate) {
    launchAndBoot();
    EXPECT_EQ(delegate_->rootViewController()->boardingMode(), 6) << "first launch: boot and first time";
    EXPECT_EQ(delegate_->window()->rootViewController(), delegate_->rootViewController().get());
    EXPECT_TRUE(delegate_->window()->isKeyWindow());

    defaults_->set(TBDidConnectFirstTimeDateKey, pf::Value::date(1000));
    launchAndBoot();
    EXPECT_EQ(delegate_->rootViewController()->boardingMode(), 10) << "later launch: boot and discovery";

    // The localisation developer's reset makes the next launch a first one again.
    pf::NotificationCenter::defaultCenter().post(TBL10nDevelopmentStateZeroResetNotification);
    EXPECT_FALSE(defaults_->contains(TBDidConnectFirstTimeDateKey));
}

TEST_F(AppDelegateTest, SecondsSinceLaunchCountFromTheEntry) {
    TBRecordLaunchTime();
    clock_->advance(2.5);
    EXPECT_DOUBLE_EQ(TBSecondsSinceLaunch(), 2.5);
}

TEST_F(AppDelegateTest, TheVersionAlertSwitchesOffTheEnabledInterfacesUntilItsButtonIsPressed) {
    launchAndBoot();
    interfaces_[0]->setEnabled(true);
    interfaces_[1]->setEnabled(false);
    std::vector<std::string> refused;
    TBAppDelegate::Hooks hooks;
    hooks.versionRefused = [&](const TBError& e, const std::string& title, const std::string&) {
        refused.push_back(std::to_string(e.code()) + " " + title);
    };
    delegate_->setHooks(hooks);

    delegate_->hostDidFailToValidateRemoteHost(*host_, remoteHost("Studio-Desk"), TBError("TBSession", 777777));
    EXPECT_FALSE(interfaces_[0]->isEnabled());
    auto alert = delegate_->versionAlertView();
    ASSERT_TRUE(alert);
    EXPECT_TRUE(alert->isVisible());
    EXPECT_NE(alert->title().find("Studio-Desk"), std::string::npos) << alert->title();
    EXPECT_NE(alert->title().find("tablet"), std::string::npos) << alert->title();
    ASSERT_EQ(refused.size(), 1u);

    ASSERT_TRUE(alert->pressButton(0));
    EXPECT_TRUE(interfaces_[0]->isEnabled()) << "the one it switched off is back";
    EXPECT_FALSE(interfaces_[1]->isEnabled()) << "the one that was off stays off";

    // The wrong edition: fixed texts, whatever the language.
    delegate_->hostDidFailToValidateRemoteHost(*host_, remoteHost(nullptr),
                                               TBError("TBSession", TBSessionIdentityMissmatchErrorCode));
    EXPECT_EQ(delegate_->versionAlertView()->title(),
              "Your Mac is running:\nVELLUMIX QUARTO\ninstead you need:\nVELLUMIX OCTAVO");
    EXPECT_EQ(delegate_->versionAlertView()->message(), "To get it, on your Mac go to:\nhttps://www.corvane.com/mac");
}

TEST_F(AppDelegateTest, LaunchIdentifiesTheAnalyticsUserAndConfiguresThePlatformClient) {
    auto custom = std::make_shared<TBAnalyticsRecorder>();
    auto identified = std::make_shared<TBAnalyticsRecorder>();
    TBSetAnalyticsClients(custom, identified);
    TBPlatformAnalytics().resetForTesting();
    launchAndBoot();
    EXPECT_EQ(identified->applicationIdentifier(), "418207356");
    EXPECT_EQ(identified->applicationIdentifier().find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(identified->user(), TBHostName().value_or(pf::appInfo()->hostName));
    EXPECT_FALSE(identified->user().empty());
    EXPECT_TRUE(custom->applicationIdentifier().empty()) << "the custom-event client is not the identified one";
    EXPECT_TRUE(TBPlatformAnalytics().isConfigured());
    TBSetAnalyticsClients(nullptr, nullptr);
}

TEST_F(AppDelegateTest, APairingQuestionIsAnsweredNoAtOnce) {
    launchAndBoot();
    std::vector<bool> answers;
    EXPECT_TRUE(delegate_->hostPairToRemoteHost(*host_, remoteHost("Studio-Desk"),
                                                [&](bool granted) { answers.push_back(granted); }));
    EXPECT_EQ(answers, std::vector<bool>{false});
}

TEST_F(AppDelegateTest, ARefusedPairingSwitchesOffThatInterfaceAndClearsThePendingMark) {
    launchAndBoot();
    for (auto& i : interfaces_) i->setEnabled(true);
    delegate_->hostPendingParingToRemoteHost(*host_, remoteHost("Studio-Desk"));
    EXPECT_TRUE(delegate_->pendingParing());
    EXPECT_TRUE(delegate_->rootViewController()->pendingParing());

    delegate_->hostRemoteHostDeniedParing(*host_, remoteHost("Studio-Desk"), interfaces_[1]);
    EXPECT_FALSE(delegate_->pendingParing());
    EXPECT_FALSE(delegate_->rootViewController()->pendingParing());
    EXPECT_TRUE(interfaces_[0]->isEnabled());
    EXPECT_FALSE(interfaces_[1]->isEnabled());
    auto alert = delegate_->paringFailureAlertView();
    ASSERT_TRUE(alert);
    EXPECT_NE(alert->message().find("Studio-Desk"), std::string::npos);
    ASSERT_TRUE(alert->pressButton(0));
    EXPECT_TRUE(interfaces_[1]->isEnabled());
}

TEST_F(AppDelegateTest, APairingTheDesktopCancelsTakesThePendingScreenAway) {
    launchAndBoot();
    delegate_->hostPendingParingToRemoteHost(*host_, remoteHost("Studio-Desk"));
    ASSERT_TRUE(delegate_->rootViewController()->pendingParing());
    delegate_->hostRemoteHostCancelledParing(*host_, remoteHost("Studio-Desk"));
    EXPECT_FALSE(delegate_->pendingParing());
    EXPECT_FALSE(delegate_->rootViewController()->pendingParing());
}

// Two alerts up at once: each one's button brings back what that alert switched off.
TEST_F(AppDelegateTest, EachAlertSwitchesBackOnWhatItSwitchedOff) {
    launchAndBoot();
    for (auto& i : interfaces_) i->setEnabled(true);
    delegate_->hostDidFailToValidateRemoteHost(*host_, remoteHost("Studio-Desk"), TBError("TBSession", 777777));
    auto first = delegate_->versionAlertView();
    delegate_->hostDidFailToValidateRemoteHost(*host_, remoteHost("Studio-Desk"), TBError("TBSession", 777777));
    auto second = delegate_->versionAlertView();
    ASSERT_TRUE(first && second);
    ASSERT_NE(first, second);
    ASSERT_TRUE(second->pressButton(0));
    EXPECT_FALSE(interfaces_[0]->isEnabled()) << "the first alert still stands";
    EXPECT_FALSE(interfaces_[1]->isEnabled());
    ASSERT_TRUE(first->pressButton(0));
    EXPECT_TRUE(interfaces_[0]->isEnabled());
    EXPECT_TRUE(interfaces_[1]->isEnabled());

    // Two refused pairings, on one interface each.
    delegate_->hostRemoteHostDeniedParing(*host_, remoteHost("Studio-Desk"), interfaces_[0]);
    auto refusedFirst = delegate_->paringFailureAlertView();
    delegate_->hostRemoteHostDeniedParing(*host_, remoteHost("Studio-Desk"), interfaces_[1]);
    auto refusedSecond = delegate_->paringFailureAlertView();
    ASSERT_TRUE(refusedFirst && refusedSecond);
    ASSERT_TRUE(refusedFirst->pressButton(0));
    EXPECT_TRUE(interfaces_[0]->isEnabled());
    EXPECT_FALSE(interfaces_[1]->isEnabled());
    ASSERT_TRUE(refusedSecond->pressButton(0));
    EXPECT_TRUE(interfaces_[1]->isEnabled());
}

// The connection alerts belong to the boarding screen: a desktop that connects while they stand
// takes them away with it, unanswered, and what they held off connects again as their button would
// have made it.
TEST_F(AppDelegateTest, ConnectionAlertsGoWithTheBoardingScreenWhenADesktopConnects) {
    launchAndBoot();
    for (auto& i : interfaces_) i->setEnabled(true);
    delegate_->hostDidFailToValidateRemoteHost(*host_, remoteHost("Studio-Desk"), TBError("TBSession", 777777));
    delegate_->hostRemoteHostDeniedParing(*host_, remoteHost("Studio-Desk"), interfaces_[1]);
    auto version = delegate_->versionAlertView();
    auto refused = delegate_->paringFailureAlertView();
    ASSERT_TRUE(version && refused);
    auto boarding = delegate_->rootViewController()->boardingViewController();
    ASSERT_TRUE(boarding);
    EXPECT_EQ(refused->owner(), boarding.get());
    EXPECT_FALSE(interfaces_[1]->isEnabled());

    delegate_->hostDidConnect(*host_);
    EXPECT_FALSE(version->isVisible());
    EXPECT_FALSE(refused->isVisible());
    EXPECT_EQ(refused->window(), nullptr);
    EXPECT_TRUE(pf::AlertView::visibleAlerts().empty());
    pf::mainRunLoop().runUntilIdle();
    EXPECT_TRUE(interfaces_[0]->isEnabled());
    EXPECT_TRUE(interfaces_[1]->isEnabled());
    delegate_->hostDidDisconnect(*host_);
}

// A connection alert shown while the workspace is open belongs to the workspace: the desktop's
// going takes it away, unanswered, what it held off connects again, and neither the discovery
// screen nor the next desktop's workspace finds it over them.
TEST_F(AppDelegateTest, ConnectionAlertsShownOverTheWorkspaceGoWithIt) {
    for (bool version : {true, false}) {
        SCOPED_TRACE(version ? "version refused" : "pairing refused");
        ASSERT_NO_FATAL_FAILURE(launchAndOpenWorkspace());
        auto root = delegate_->rootViewController();
        for (auto& i : interfaces_) i->setEnabled(true);
        if (version)
            delegate_->hostDidFailToValidateRemoteHost(*host_, remoteHost("Other-Desk"), TBError("TBSession", 777777));
        else
            delegate_->hostRemoteHostDeniedParing(*host_, remoteHost("Other-Desk"), interfaces_[1]);
        auto alert = version ? delegate_->versionAlertView() : delegate_->paringFailureAlertView();
        ASSERT_TRUE(alert && alert->isVisible());
        EXPECT_FALSE(interfaces_[1]->isEnabled());

        delegate_->hostDidDisconnect(*host_);
        EXPECT_FALSE(alert->isVisible()) << "gone with the workspace";
        EXPECT_EQ(alert->window(), nullptr);
        EXPECT_TRUE(pf::AlertView::visibleAlerts().empty());
        runFrames(4);
        EXPECT_TRUE(interfaces_[0]->isEnabled());
        EXPECT_TRUE(interfaces_[1]->isEnabled());
        delegate_->hostDidConnect(*host_);
        runFrames(3);
        ASSERT_TRUE(root->workspaceVisible());
        EXPECT_TRUE(middleLandsInWorkspace()) << "the next desktop's first touch lands in the workspace";
        delegate_->hostDidDisconnect(*host_);
        runFrames(4);
        alert.reset();
        delegate_.reset();
        pf::mainRunLoop().runUntilIdle();
    }
}

// A version alert up while a pairing waits is a flow of its own: the pairing's end (the desktop
// cancels it, or refuses it with an alert of its own) takes the pending screen away and leaves the
// alert, and the interfaces it switched off, until its button is pressed.
TEST_F(AppDelegateTest, APairingsEndLeavesTheVersionAlertStanding) {
    useModel("iPad");
    for (bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "refused" : "cancelled");
        launchAndBoot();
        auto boarding = std::dynamic_pointer_cast<TBBoardingViewController_iPad>(delegate_->rootViewController()->boardingViewController());
        ASSERT_TRUE(boarding);
        for (auto& i : interfaces_) i->setEnabled(true);
        delegate_->hostPendingParingToRemoteHost(*host_, remoteHost("Studio-Desk"));
        runFrames(1);
        ASSERT_TRUE(boarding->pendingPairingViewController());
        delegate_->hostDidFailToValidateRemoteHost(*host_, remoteHost("Other-Desk"), TBError("TBSession", 777777));
        auto version = delegate_->versionAlertView();
        ASSERT_TRUE(version && version->isVisible());
        ASSERT_FALSE(interfaces_[0]->isEnabled());

        if (refused)
            delegate_->hostRemoteHostDeniedParing(*host_, remoteHost("Studio-Desk"), interfaces_[1]);
        else
            delegate_->hostRemoteHostCancelledParing(*host_, remoteHost("Studio-Desk"));
        runFrames(1);
        EXPECT_EQ(boarding->presentedViewController(), nullptr) << "the pending screen went";
        EXPECT_TRUE(version->isVisible()) << "the version alert stays unanswered";
        EXPECT_FALSE(interfaces_[0]->isEnabled());
        EXPECT_FALSE(interfaces_[1]->isEnabled());
        ASSERT_TRUE(version->pressButton(0));
        EXPECT_TRUE(interfaces_[0]->isEnabled());
        EXPECT_TRUE(interfaces_[1]->isEnabled());
        if (refused) EXPECT_TRUE(delegate_->paringFailureAlertView()->isVisible()) << "the refusal's own alert stands";
        version.reset();
        boarding.reset();
        delegate_.reset();
        pf::mainRunLoop().runUntilIdle();
    }
}

TEST_F(AppDelegateTest, AConnectionShowsTheWorkspaceHalfASecondLaterUnlessItWentMeanwhile) {
    launchAndBoot();
    auto surface = delegate_->surfaceView();
    ASSERT_TRUE(surface);
    auto root = delegate_->rootViewController();

    EXPECT_EQ(delegate_->workspaceOpenedOverFrame(), std::nullopt);
    delegate_->hostDidConnect(*host_);
    EXPECT_FALSE(surface->idle());
    EXPECT_TRUE(delegate_->idleTimerDisabled());
    clock_->advance(0.4);
    pf::mainRunLoop().runUntilIdle();
    EXPECT_FALSE(root->workspaceVisible());
    clock_->advance(0.1);
    pf::mainRunLoop().runUntilIdle();
    EXPECT_TRUE(root->workspaceVisible());
    EXPECT_EQ(delegate_->workspaceOpenedOverFrame(), false) << "no frame came";
    EXPECT_EQ(surface->window(), delegate_->window().get());

    delegate_->hostDidDisconnect(*host_);
    EXPECT_FALSE(root->workspaceVisible());
    EXPECT_TRUE(surface->idle());
    EXPECT_FALSE(delegate_->idleTimerDisabled());

    // A link that goes within the half second leaves the workspace hidden.
    delegate_->hostDidConnect(*host_);
    clock_->advance(0.2);
    pf::mainRunLoop().runUntilIdle();
    delegate_->hostDidDisconnect(*host_);
    clock_->advance(1.0);
    pf::mainRunLoop().runUntilIdle();
    EXPECT_FALSE(root->workspaceVisible());
    EXPECT_TRUE(surface->idle());
}

// A desktop's connection takes down at once what the boarding screens present (an alert, the
// manual Wi-Fi flow over the discovery screen), before the workspace opens over them.
TEST_F(AppDelegateTest, AConnectionTakesDownWhatTheBoardingPresented) {
    for (bool wifiFlow : {false, true}) {
        SCOPED_TRACE(wifiFlow ? "manual Wi-Fi flow" : "alert");
        launchAndBoot();
        auto root = delegate_->rootViewController();
        ASSERT_TRUE(root->boardingViewController());
        auto discovery = root->boardingViewController()->discoveryController();
        ASSERT_TRUE(discovery);
        if (wifiFlow) {
            EXPECT_EQ(root->wifiManualParentViewController(), discovery);
            EXPECT_TRUE(pf::sendAction(root->wifiManualTarget(), root->wifiManualAction(), nullptr));
        } else {
            auto alert = pf::AlertController::create("Go to your Mac", std::nullopt, pf::AlertController::Style::Alert);
            alert->addAction(pf::AlertAction::create("OK", pf::AlertAction::Style::Default));
            discovery->presentViewController(alert, false);
        }
        pf::mainRunLoop().runUntilIdle();
        ASSERT_TRUE(discovery->presentedViewController());
        auto shown = discovery->presentedViewController()->sharedAs<pf::ViewController>();
        ASSERT_EQ(shown->view()->window(), delegate_->window().get());

        delegate_->hostDidConnect(*host_);
        pf::mainRunLoop().runUntilIdle();
        EXPECT_EQ(shown->view()->window(), nullptr);
        EXPECT_EQ(discovery->presentedViewController(), nullptr);
        EXPECT_FALSE(root->workspaceVisible()) << "before the workspace opens";
        delegate_->hostDidDisconnect(*host_);
        clock_->advance(5);
        pf::mainRunLoop().runUntilIdle();
        delegate_.reset();
    }
}

// The desktop's going takes down at once what the workspace presented (the shortcut buttons' note,
// its share sheet, the drawer's review question from the root), and the next desktop's workspace
// opens with nothing over it: a touch in its middle lands in it.
TEST_F(AppDelegateTest, TheDesktopsGoingTakesDownWhatTheWorkspacePresented) {
    enum class What { ShortcutNote, ShareSheet, DrawerReviewQuestion };
    struct Case {
        const char* name;
        What what;
    };
    const Case cases[] = {{"shortcut-buttons", What::ShortcutNote},
                          {"share-on", What::ShareSheet},
                          {"drawer-review-question", What::DrawerReviewQuestion}};
    auto run = [&](double seconds) { runFrames(seconds); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        defaults_->remove(TBVellumixWorkspace::kShortcutButtonInfoShownKey);
        ASSERT_NO_FATAL_FAILURE(launchAndOpenWorkspace());
        auto root = delegate_->rootViewController();
        auto workspace = delegate_->workspace();
        std::shared_ptr<TBFeedViewController> feed;
        switch (c.what) {
        case What::ShortcutNote:
            workspace->__sideBarButtonAction(nullptr);
            break;
        case What::ShareSheet:
            workspace->__shareButtonAction(nullptr);
            break;
        case What::DrawerReviewQuestion:
            feed = TBFeedViewController::create();
            feed->reviewNow(nullptr);
            break;
        }
        run(1);
        pf::ViewController* presenter = c.what == What::DrawerReviewQuestion ? static_cast<pf::ViewController*>(root.get())
                                                                            : workspace.get();
        ASSERT_TRUE(presenter->presentedViewController());
        auto shown = presenter->presentedViewController()->sharedAs<pf::ViewController>();
        ASSERT_EQ(shown->view()->window(), delegate_->window().get());

        delegate_->hostDidDisconnect(*host_);
        EXPECT_EQ(shown->view()->window(), nullptr) << "gone with the workspace, at once";
        EXPECT_EQ(presenter->presentedViewController(), nullptr);
        run(4);
        delegate_->hostDidConnect(*host_);
        run(3);
        ASSERT_TRUE(root->workspaceVisible());
        EXPECT_EQ(shown->view()->window(), nullptr);
        EXPECT_TRUE(middleLandsInWorkspace()) << "the first touch after the reconnection lands in the workspace";
        delegate_->hostDidDisconnect(*host_);
        run(4);
        shown.reset();
        delegate_.reset();
        pf::mainRunLoop().runUntilIdle();
    }
}

// A choice made on a sheet of the workspace whose step comes a moment later (the share's service,
// whose compose sheet waits for the service sheet to leave; the drawer's "Not Great", whose mail
// waits for the question to leave) is for the workspace it was made on: the desktop going in that
// moment leaves nothing presented over the discovery screen, and the next desktop's first touch
// lands in the workspace.
TEST_F(AppDelegateTest, AChoiceMadeJustBeforeTheDesktopGoesShowsNothingAfter) {
    struct Case {
        const char* name;
        bool share;
        const char* choice;
    };
    const Case cases[] = {{"share-on-facebook", true, "Facebook"}, {"drawer-not-great", false, "Not Great"}};
    auto centreLandsIn = [&](const pf::View& view) {
        const pf::Rect bounds = delegate_->window()->bounds();
        for (pf::View* v = delegate_->window()->hitTest({bounds.midX(), bounds.midY()}, nullptr); v; v = v->superview())
            if (v == &view) return true;
        return false;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        defaults_->set(TBVellumixWorkspace::kShortcutButtonInfoShownKey, pf::Value(true));
        ASSERT_NO_FATAL_FAILURE(launchAndOpenWorkspace());
        auto root = delegate_->rootViewController();
        auto workspace = delegate_->workspace();
        std::shared_ptr<TBFeedViewController> feed;
        pf::ViewController* presenter = workspace.get();
        if (c.share) {
            workspace->__shareButtonAction(nullptr);
        } else {
            // The rate page, laid inside the workspace as the drawer lays it.
            feed = TBFeedViewController::create();
            feed->view()->setFrame({{0, 0}, {128, 192}});
            workspace->view()->addSubview(feed->view());
            feed->reviewNow(nullptr);
            presenter = root.get();
        }
        runFrames(1);
        auto* sheet = dynamic_cast<pf::AlertController*>(presenter->presentedViewController());
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(sheet->pressActionWithTitle(c.choice));
        delegate_->hostDidDisconnect(*host_);
        runFrames(4);
        EXPECT_EQ(workspace->presentedViewController(), nullptr);
        EXPECT_EQ(root->presentedViewController(), nullptr) << "nothing over the discovery screen";
        ASSERT_TRUE(root->boardingViewController());
        EXPECT_TRUE(centreLandsIn(*root->boardingViewController()->view()));

        delegate_->hostDidConnect(*host_);
        runFrames(3);
        ASSERT_TRUE(root->workspaceVisible());
        EXPECT_EQ(workspace->presentedViewController(), nullptr);
        EXPECT_EQ(root->presentedViewController(), nullptr);
        EXPECT_TRUE(centreLandsIn(*workspace->view())) << "the first touch after the reconnection lands in the workspace";
        delegate_->hostDidDisconnect(*host_);
        runFrames(4);
        if (feed) feed->view()->removeFromSuperview();
        feed.reset();
        delegate_.reset();
        pf::mainRunLoop().runUntilIdle();
        pf::Outbox::shared().reset();
    }
}

// The desktop's first frame complete opens the workspace at once, over it; once a connection: the
// half second that follows does not start the opening again.
TEST_F(AppDelegateTest, TheDesktopsFirstFrameOpensTheWorkspaceAtOnce) {
    launchAndBoot();
    auto root = delegate_->rootViewController();
    auto adapter = delegate_->surfaceViewAdapter();
    ASSERT_TRUE(adapter);

    delegate_->hostDidConnect(*host_);
    clock_->advance(0.1);
    pf::mainRunLoop().runUntilIdle();
    EXPECT_FALSE(root->workspaceVisible());
    adapter->setNeedsDisplay();  // a frame's last tile
    pf::mainRunLoop().runUntilIdle();
    EXPECT_TRUE(root->workspaceVisible());
    EXPECT_EQ(delegate_->workspaceOpenedOverFrame(), true);
    // The whole opening, 16 ticks, goes on past the half second without starting again.
    auto container = root->workspaceContainerViewController();
    for (int tick = 0; tick < 17; ++tick) {
        clock_->advance(TBWorkspaceContainerViewController::kTickInterval);
        pf::mainRunLoop().runUntilIdle();
    }
    EXPECT_FALSE(container->isAnimating()) << "the opening started again";
    EXPECT_GE(container->openWidth(), container->view()->bounds().size.height);

    // A frame that comes after the link went opens nothing.
    delegate_->hostDidDisconnect(*host_);
    clock_->advance(5);
    pf::mainRunLoop().runUntilIdle();
    delegate_->hostDidConnect(*host_);
    delegate_->hostDidDisconnect(*host_);
    adapter->setNeedsDisplay();
    clock_->advance(1);
    pf::mainRunLoop().runUntilIdle();
    EXPECT_FALSE(root->workspaceVisible());
    // The frames of the links before do not count for the next: it opens on the delay, without one.
    delegate_->hostDidConnect(*host_);
    clock_->advance(TBAppShowWorkspaceDelay);
    pf::mainRunLoop().runUntilIdle();
    EXPECT_TRUE(root->workspaceVisible());
    EXPECT_EQ(delegate_->workspaceOpenedOverFrame(), false);
}

TEST_F(AppDelegateTest, TheDesktopGetsTheLastFiveMebibytesOfTheLogAndNothingUnderOtherNames) {
    launchAndBoot();
    // A log larger than the tail, ending with a known line.
    {
        std::ofstream out(logPath(), std::ios::app | std::ios::binary);
        std::string block(1 << 20, 'x');
        for (int i = 0; i < 6; ++i) out << block;
        out << "the very end\n";
    }
    auto& service = *delegate_->dataTransferService();
    auto tail = delegate_->provideDataForIdentifier(TBAppLogDataIdentifier, service);
    ASSERT_TRUE(tail);
    ASSERT_EQ(tail->size(), TBAppLogTailMaxLength);
    const std::string end(tail->end() - 13, tail->end());
    EXPECT_EQ(end, "the very end\n");
    EXPECT_FALSE(delegate_->provideDataForIdentifier("console.log", service));
    EXPECT_FALSE(delegate_->provideDataForIdentifier("../ios-app.log", service));
}

TEST_F(AppDelegateTest, AManualConnectionWithoutAddressesIsRefusedAtOnceButKeepsTheSecretWithItsDesktop) {
    launchAndBoot();
    std::optional<bool> reply;
    delegate_->__wifiManualConnect(TBQRCodeStringReader("Vellumix/2/Studio-Desk/12-345-6-789/"),
                                   [&](bool ok) { reply = ok; });
    ASSERT_TRUE(reply.has_value());
    EXPECT_FALSE(*reply);
    EXPECT_EQ(TBAccessControl::sharedAccessControl()->remoteHostSecret(), "12-345-6-789");
    EXPECT_EQ(TBAccessControl::sharedAccessControl()->remoteHostName(), "Studio-Desk");
}

pf::Value watchRequest(const char* command, std::optional<pf::Value> button = std::nullopt) {
    pf::Value request = pf::Value::dictionary();
    if (command) request.set(TBWatchCommandKey, command);
    if (button) request.set(TBWatchButtonActionCommand, *button);
    return request;
}

TEST_F(AppDelegateTest, TheWatchLoadsTheButtonsStatePressesAButtonByItsLowEightBitsAndIsGreetedOtherwise) {
    delegate_ = TBAppDelegate::create();
    delegate_->setHostProvider([this] { return host_; });
    ASSERT_TRUE(delegate_->applicationDidFinishLaunchingWithOptions(pf::Value()));
    std::vector<pf::Value> replies;
    auto reply = [&](const pf::Value& v) { replies.push_back(v); };

    // Before boot: two empty lists, not connected; a button press presses nothing.
    delegate_->applicationHandleWatchKitExtensionRequest(watchRequest(TBWatchLoadPrefsCommand), reply);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].get("b").size(), 0u);
    EXPECT_EQ(replies[0].get("t").size(), 0u);
    EXPECT_EQ(replies[0].get("c"), pf::Value(false));
    delegate_->applicationHandleWatchKitExtensionRequest(watchRequest(TBWatchButtonActionCommand, pf::Value(3)), reply);

    pf::mainRunLoop().runUntilIdle();
    ASSERT_TRUE(delegate_->booted());
    auto prefs = delegate_->preferencesService();
    prefs->setButtonEnabled(3, true);
    prefs->setButtonTitle(3, std::string("Undo"));
    replies.clear();
    delegate_->applicationHandleWatchKitExtensionRequest(watchRequest(TBWatchLoadPrefsCommand), reply);
    ASSERT_EQ(replies.size(), 1u);
    const pf::Value& state = replies[0];
    ASSERT_EQ(state.get("b").size(), 8u);
    ASSERT_EQ(state.get("t").size(), 8u);
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(state.get("b").at(i).asBool(), prefs->buttonEnabled(static_cast<int64_t>(i))) << i;
        EXPECT_EQ(state.get("t").at(i).asString(), prefs->buttonTitle(static_cast<int64_t>(i)).value_or("")) << i;
    }
    EXPECT_EQ(state.get("t").at(3).asString(), "Undo");
    EXPECT_TRUE(state.get("b").at(3).asBool());

    // Without a link a press reaches the event service, which refuses it with its error line; the
    // button's number is checked against the desktop in the end-to-end tests.
    auto pressesSeen = [this] {
        const std::string all = consoleText();
        size_t n = 0;
        for (size_t at = all.find("Cannot send events"); at != std::string::npos; at = all.find("Cannot send events", at + 1)) ++n;
        return n;
    };
    captureConsole();
    struct Press {
        std::optional<pf::Value> number;
        bool pressed;
    };
    const Press presses[] = {
        {pf::Value(259), true}, {pf::Value(7.0), true}, {std::nullopt, false}, {pf::Value("3"), false},
        {pf::Value::dictionary(), false},
    };
    for (const Press& p : presses) {
        SCOPED_TRACE(p.number ? p.number->description() : "(none)");
        const size_t before = pressesSeen();
        replies.clear();
        delegate_->applicationHandleWatchKitExtensionRequest(watchRequest(TBWatchButtonActionCommand, p.number), reply);
        EXPECT_EQ(pressesSeen(), before + (p.pressed ? 1 : 0));
        ASSERT_EQ(replies.size(), 1u) << "every request is answered";
    }

    for (const char* other : {"Hello", "", static_cast<const char*>(nullptr)}) {
        replies.clear();
        delegate_->applicationHandleWatchKitExtensionRequest(watchRequest(other), reply);
        ASSERT_EQ(replies.size(), 1u);
        pf::Value yo = pf::Value::dictionary();
        yo.set("yo", "YO");
        EXPECT_EQ(replies[0], yo);
    }
}

TEST_F(AppDelegateTest, APhoneTellsTheWatchOfAChangedStateOnMainAndATabletNever) {
    useModel("iPhone");
    std::vector<bool> postedOnMain;
    TBSetDarwinNotificationSink([&](const std::string& name) {
        if (name == TBDarwinPrefsDidChangeNotification) postedOnMain.push_back(pf::isMainThread());
        return true;
    });
    delegate_ = TBAppDelegate::create();
    delegate_->setHostProvider([this] { return host_; });
    ASSERT_TRUE(delegate_->applicationDidFinishLaunchingWithOptions(pf::Value()));
    EXPECT_TRUE(delegate_->prevWatchStateDictionary().isNull());

    // The first change after launch always posts, even before boot; changes made on another
    // thread are announced on main, once the main queue runs.
    std::thread([&] { pf::UserDefaults::standard().set("somethingElse", 1); }).join();
    EXPECT_TRUE(postedOnMain.empty());
    pf::mainRunLoop().runUntilIdle();
    ASSERT_TRUE(delegate_->booted());
    ASSERT_FALSE(postedOnMain.empty());
    for (bool onMain : postedOnMain) EXPECT_TRUE(onMain);
    EXPECT_EQ(delegate_->prevWatchStateDictionary(), delegate_->__watchStateDictionary());
    auto prefs = delegate_->preferencesService();
    postedOnMain.clear();

    std::thread([&] { prefs->setButtonTitle(5, std::string("Lasso")); }).join();
    pf::mainRunLoop().runUntilIdle();
    ASSERT_EQ(postedOnMain.size(), 1u);
    EXPECT_TRUE(postedOnMain[0]);

    // A change that leaves the state alone posts nothing; a button's title does.
    pf::UserDefaults::standard().set("somethingElse", 2);
    pf::mainRunLoop().runUntilIdle();
    EXPECT_EQ(postedOnMain.size(), 1u);
    prefs->setButtonTitle(2, std::string("Smudge"));
    pf::mainRunLoop().runUntilIdle();
    ASSERT_EQ(postedOnMain.size(), 2u);

    // A failed post is logged; the state is kept, so it is not announced again.
    TBSetDarwinNotificationSink([&](const std::string&) {
        postedOnMain.push_back(pf::isMainThread());
        return false;
    });
    captureConsole();
    prefs->setButtonEnabled(6, false);
    pf::mainRunLoop().runUntilIdle();
    EXPECT_EQ(postedOnMain.size(), 3u);
    EXPECT_NE(consoleText().find("notify_post failed"), std::string::npos);
    pf::UserDefaults::standard().set("somethingElse", 3);
    pf::mainRunLoop().runUntilIdle();
    EXPECT_EQ(postedOnMain.size(), 3u);

    // A tablet never tells the watch.
    useModel("iPad");
    prefs->setButtonTitle(1, std::string("Crop"));
    pf::mainRunLoop().runUntilIdle();
    EXPECT_EQ(postedOnMain.size(), 3u);
}

TEST_F(AppDelegateTest, ResigningRunsOnInABackgroundTaskEndedOnceBySixtySecondsOrTheSystemsExpiry) {
    launchAndBoot();
    captureConsole();
    // Ended by the 60 seconds.
    delegate_->applicationWillResignActive();
    ASSERT_EQ(pf::Application::backgroundTasks().size(), 1u);
    clock_->advance(59.9);
    pf::mainRunLoop().runUntilIdle();
    EXPECT_EQ(pf::Application::backgroundTasks().size(), 1u);
    clock_->advance(0.1);
    pf::mainRunLoop().runUntilIdle();
    EXPECT_TRUE(pf::Application::backgroundTasks().empty());

    // Ended by the expiry, and not again when the 60 seconds are up; each resignation its own.
    delegate_->applicationWillResignActive();
    delegate_->applicationWillResignActive();
    ASSERT_EQ(pf::Application::backgroundTasks().size(), 2u);
    clock_->advance(10);
    pf::Application::expireBackgroundTasks();
    pf::mainRunLoop().runUntilIdle();
    EXPECT_TRUE(pf::Application::backgroundTasks().empty());
    clock_->advance(60);
    pf::mainRunLoop().runUntilIdle();
    EXPECT_EQ(consoleText().find("Can't end background task"), std::string::npos) << consoleText();

    // Becoming active, background and foreground do nothing else; a URL is taken and ignored.
    delegate_->applicationDidEnterBackground();
    delegate_->applicationWillEnterForeground();
    EXPECT_TRUE(delegate_->applicationOpenURL("vellumix://anything", "other.app", pf::Value()));
    EXPECT_TRUE(pf::Application::backgroundTasks().empty());
}

TEST_F(AppDelegateTest, TheIdleTimerIsTheApplicationsAndFollowsTheLink) {
    launchAndBoot();
    EXPECT_FALSE(pf::Application::isIdleTimerDisabled());
    delegate_->hostDidConnect(*host_);
    EXPECT_TRUE(pf::Application::isIdleTimerDisabled());
    delegate_->hostDidDisconnect(*host_);
    EXPECT_FALSE(pf::Application::isIdleTimerDisabled());
}

// A loopback port where nothing listens (it was free a moment ago).
uint16_t closedLoopbackPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    uint16_t port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0) ::close(fd);
    return port;
}

TEST_F(AppDelegateTest, SecretsOfTheRemoteHostAndThePairingCodeNeverReachTheLog) {
    // The manual connection goes through the process's Wi-Fi interface: one that finds nothing by
    // itself, trying a loopback port where nothing answers.
    TBConnectivity::setFactories({.wire = {}, .net = [] {
                                      return TBNetClientInterface::createWithServiceName(
                                          "Vellumix", "", kTBNetProtocolIPv4,
                                          std::make_shared<TBScriptedNetServiceBrowser>(),
                                          [] { return std::make_shared<TBScriptedReachability>(true); });
                                  }});
    const uint16_t port = closedLoopbackPort();
    ASSERT_NE(port, 0);
    TBConnectivity::netInterface()->setManualConnectionPort(port);
    launchAndBoot();
    captureConsole();
    TBLogManager::sharedManager()->setInfoLogEnabled(true);
    const std::string secret = "98-765-4-321";
    auto remote = remoteHost("Studio-Desk");
    remote->setSecret(secret);
    delegate_->hostWillConnectToRemoteHost(*host_, remote);
    delegate_->hostPendingParingToRemoteHost(*host_, remote);
    delegate_->__wifiManualConnect(TBQRCodeStringReader("Vellumix/2/Studio-Desk/" + secret + "/"), [](bool) {});
    delegate_->__wifiManualConnect(TBQRCodeStringReader("Vellumix/2/Studio-Desk/" + secret + "/127.0.0.1"), [](bool) {});
    std::ifstream file(logPath());
    const std::string log = consoleText() + std::string(std::istreambuf_iterator<char>(file), {});
    EXPECT_NE(log.find("Studio-Desk"), std::string::npos) << "the lines were written: " << log;
    EXPECT_NE(log.find("qrCode"), std::string::npos) << log;
    EXPECT_EQ(log.find(secret), std::string::npos) << log;
}

TEST_F(AppDelegateTest, TheWiFiManualActionRunsTheFlowOverTheBoardingWithTheConnectStep) {
    launchAndBoot();
    auto root = delegate_->rootViewController();
    ASSERT_EQ(root->wifiManualTarget(), delegate_->wifiManualTarget());
    EXPECT_EQ(root->wifiManualAction(), TBWiFiManualConnectionAction);

    // Without the flow the action only logs.
    delegate_->setWiFiManualConnectionRunner({});
    EXPECT_TRUE(pf::sendAction(root->wifiManualTarget(), root->wifiManualAction(), nullptr));

    int runs = 0;
    std::shared_ptr<pf::ViewController> parentSeen;
    std::optional<bool> reply;
    delegate_->setWiFiManualConnectionRunner(
        [&](const std::shared_ptr<pf::ViewController>& parent, TBAppDelegate::TBWiFiManualConnectHandler connect,
            std::function<void()> completion) {
            ++runs;
            parentSeen = parent;
            connect(TBQRCodeStringReader("Vellumix/2/desk/11-222-3-444/"), [&](bool ok) { reply = ok; });
            completion();
        });
    EXPECT_TRUE(pf::sendAction(root->wifiManualTarget(), root->wifiManualAction(), nullptr));
    EXPECT_EQ(runs, 1);
    // The boarding's page when it has one, else the root itself.
    auto expectedParent = root->wifiManualParentViewController();
    EXPECT_EQ(parentSeen, expectedParent ? expectedParent : std::static_pointer_cast<pf::ViewController>(root));
    ASSERT_TRUE(reply.has_value());
    EXPECT_FALSE(*reply) << "a code without addresses is refused at once";
    EXPECT_EQ(TBAccessControl::sharedAccessControl()->remoteHostSecret(), "11-222-3-444");
}

TEST_F(AppDelegateTest, FirstConnectIsToldOnceAcrossRestartsAndEveryConnectWithItsTimeAndRoad) {
    auto recorder = std::make_shared<TBAnalyticsRecorder>();
    TBSetAnalyticsClients(recorder, std::make_shared<TBAnalyticsRecorder>());
    TBRecordLaunchTime();
    for (int launch = 0; launch < 2; ++launch) {
        SCOPED_TRACE(launch);
        launchAndBoot();
        EXPECT_EQ(delegate_->rootViewController()->boardingMode(), launch == 0 ? 6 : 10);
        clock_->advance(1.25);
        delegate_->hostDidConnect(*host_);
        // A link that goes 0.3 s later leaves the workspace hidden.
        clock_->advance(0.3);
        pf::mainRunLoop().runUntilIdle();
        delegate_->hostDidDisconnect(*host_);
        clock_->advance(1.0);
        pf::mainRunLoop().runUntilIdle();
        EXPECT_FALSE(delegate_->rootViewController()->workspaceVisible());
        delegate_.reset();
        pf::mainRunLoop().runUntilIdle();
    }
    std::vector<std::string> names;
    for (const auto& e : recorder->events()) {
        if (e.name != "First Connect" && e.name != "Connect") continue;
        names.push_back(e.name);
        EXPECT_EQ(e.attributes.get("type").asString(), "USB") << "no Wi-Fi interface is primary";
        EXPECT_GT(e.attributes.get("passedTime").asReal(), 1.0);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"First Connect", "Connect", "Connect"}));
    EXPECT_TRUE(defaults_->contains(TBDidConnectFirstTimeDateKey));
    TBSetAnalyticsClients(nullptr, nullptr);
}

}  // namespace

namespace {

// The shell's remote prompts: the banner for a returning user and the review sheet after a
// connection, both switched by lists on the file-storage endpoint.
TEST_F(AppDelegateTest, TheBannerAndTheReviewPromptFollowTheirRemoteSwitches) {
    auto script = pf::HTTPScript::create();
    pf::HTTPScript::Installation network(script);
    TBSetRemoteFilesBaseURL("https://files.test/vx");
    TBReviewSystem::resetForTesting();
    auto on = [](const char* key) {
        pf::Value d = pf::Value::dictionary();
        d.set(key, pf::Value(true));
        return pf::HTTPScript::Answer::text(200, d.toXml());
    };
    script->answer(KVBannerViewController::__configDataURL(), on("show"));
    script->answer(TBReviewSystem::__configDataURL(), on("prompt"));
    auto pump = [](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done() && std::chrono::steady_clock::now() < deadline)
            pf::mainRunLoop().runOnce(std::chrono::milliseconds(5));
        return done();
    };
    auto requestsFor = [&](const std::string& url) {
        size_t n = 0;
        for (const auto& r : script->requests()) n += r.url == url;
        return n;
    };

    // A first launch: the review configuration is loaded, no banner is asked for.
    launchAndBoot();
    ASSERT_TRUE(pump([&] { return TBReviewSystem::cachedConfigDict().has_value(); }));
    clock_->advance(2);
    pf::mainRunLoop().runUntilIdle();
    EXPECT_EQ(requestsFor(KVBannerViewController::__configDataURL()), 0u);

    // A returning user: a second after the boot the banner is asked for and shown on top.
    defaults_->set(TBDidConnectFirstTimeDateKey, pf::Value::date(1000));
    launchAndBoot();
    auto root = delegate_->rootViewController();
    clock_->advance(1);
    pf::mainRunLoop().runUntilIdle();
    ASSERT_TRUE(pump([&] { return root->topViewController() != nullptr; }));
    auto banner = std::dynamic_pointer_cast<KVBannerViewController>(root->topViewController());
    ASSERT_TRUE(banner);
    banner->dontShowThisAgainAction(nullptr);
    EXPECT_TRUE(KVBannerViewController::dontShowAgain());
    clock_->advance(0.5);
    pf::mainRunLoop().runUntilIdle();
    EXPECT_EQ(root->topViewController(), nullptr);

    // The review sheet comes 1.5 s after a connection with enough connected time.
    TBConnectivityTimekeeper().setTotalConnectedTime(100);
    delegate_->hostDidConnect(*host_);
    clock_->advance(1.5);
    pf::mainRunLoop().runUntilIdle();
    EXPECT_TRUE(dynamic_cast<TBThumbReviewViewController*>(root->presentedViewController()));

    // Told not to show it again, the next launch does not ask for the banner.
    const size_t bannerRequests = requestsFor(KVBannerViewController::__configDataURL());
    launchAndBoot();
    clock_->advance(2);
    pf::mainRunLoop().runUntilIdle();
    EXPECT_EQ(requestsFor(KVBannerViewController::__configDataURL()), bannerRequests);

    TBReviewSystem::resetForTesting();
    TBSetRemoteFilesBaseURL("");
}

// The banner comes over the discovery screen, never over an open workspace: its switch may answer
// after a desktop has arrived, and the strip would take the strokes at the top of the picture.
TEST_F(AppDelegateTest, TheBannerComesOverTheDiscoveryScreenButNotOverAnOpenWorkspace) {
    auto script = pf::HTTPScript::create();  // nothing answers: the banner's own switch stays off
    pf::HTTPScript::Installation network(script);
    defaults_->set(TBDidConnectFirstTimeDateKey, pf::Value::date(1000));
    launchAndBoot();
    auto root = delegate_->rootViewController();
    delegate_->hostDidConnect(*host_);
    clock_->advance(0.5);
    pf::mainRunLoop().runUntilIdle();
    ASSERT_TRUE(root->workspaceVisible());
    delegate_->__showVepoBanner();
    EXPECT_EQ(root->topViewController(), nullptr) << "over the workspace";

    delegate_->hostDidDisconnect(*host_);
    clock_->advance(5);
    pf::mainRunLoop().runUntilIdle();
    ASSERT_FALSE(root->workspaceVisible());
    delegate_->__showVepoBanner();
    EXPECT_TRUE(std::dynamic_pointer_cast<KVBannerViewController>(root->topViewController()));
}

// Threads of this process whose kernel name begins with `prefix`.
size_t threadsNamedFrom(const std::string& prefix) {
    size_t count = 0;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (dirent* entry = ::readdir(tasks)) {
            if (entry->d_name[0] == '.') continue;
            std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
            std::string line;
            if (std::getline(comm, line) && line.rfind(prefix, 0) == 0) ++count;
        }
        ::closedir(tasks);
    }
    return count;
}

// The review prompt's list is fetched at launch; on a network that takes the connection and never
// answers, the fetch is still waiting when the application ends. Its client and the client's
// thread end with the application's run, not after main while the statics go.
TEST_F(AppDelegateTest, TheApplicationsEndTakesTheLaunchsFetchesAndTheirThreadsWithIt) {
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(server, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(server, 8), 0);
    ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length), 0);
    auto previousFactory = pf::HTTPClient::setFactory(&pf::CurlHTTPClient::create);
    TBSetRemoteFilesBaseURL("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
    ASSERT_EQ(threadsNamedFrom("pf.HTTPClient"), 0u);

    delegate_ = TBAppDelegate::create();
    delegate_->setHostProvider([this] { return host_; });
    bool fetching = false;
    pf::postToMain([&fetching] {
        // The client's thread names itself once it runs, which on a busy machine may be later.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (pf::HTTPClient::liveCount() > 0 && threadsNamedFrom("pf.HTTPClient") == 0 &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        fetching = pf::HTTPClient::liveCount() > 0 && threadsNamedFrom("pf.HTTPClient") > 0;
        TBApplication::sharedApplication().terminate(0);
    });
    EXPECT_EQ(TBApplication::sharedApplication().run(delegate_, pf::Value()), 0);
    EXPECT_TRUE(fetching) << "the launch did not fetch the review prompt's list";
    EXPECT_EQ(pf::HTTPClient::liveCount(), 0u) << "a client of the launch's fetches outlived the application";
    // A joined thread can stay listed for a moment.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (threadsNamedFrom("pf.HTTPClient") > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(threadsNamedFrom("pf.HTTPClient"), 0u) << "a fetch's thread outlived the application";

    pf::HTTPClient::setFactory(std::move(previousFactory));
    TBReviewSystem::resetForTesting();
    TBSetRemoteFilesBaseURL("");
    ::close(server);
}

}  // namespace
