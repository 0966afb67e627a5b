// The application delegate on its own: launch, the host's callbacks, the alerts and their retry,
// the delayed showing of the workspace, and the log tail. Each test boots a delegate of its own over
// a host of two plain interfaces (no link), with the application's facts in a temporary folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Analytics/TBAnalyticsClient.h"
#include "Connectivity/API/Internal/TBAccessControl.h"
#include "Connectivity/API/Internal/TBRemoteHost.h"
#include "Connectivity/Interface/TBSessionProtocol.h"
#include "CorvaKit/Utils/TBLogManager.h"
#include "L10n/Foundation/TBL10n.h"
#include "Platform/AppInfo.h"
#include "Platform/Clock.h"
#include "Platform/RunLoop.h"
#include "Platform/UserDefaults.h"
#include "Surface/TBSurfaceGL.h"
#include "TBAppDelegate.h"
#include "TBAppLaunch.h"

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

    // Launch and boot, as one run-loop turn makes them.
    void launchAndBoot() {
        delegate_ = TBAppDelegate::create();
        delegate_->setHostProvider([this] { return host_; });
        ASSERT_TRUE(delegate_->applicationDidFinishLaunchingWithOptions(pf::Value()));
        EXPECT_FALSE(delegate_->booted()) << "boot waits for the next run-loop turn";
        pf::mainRunLoop().runUntilIdle();
        ASSERT_TRUE(delegate_->booted());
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

TEST_F(AppDelegateTest, AConnectionShowsTheWorkspaceHalfASecondLaterUnlessItWentMeanwhile) {
    launchAndBoot();
    auto surface = delegate_->surfaceView();
    ASSERT_TRUE(surface);
    auto root = delegate_->rootViewController();

    delegate_->hostDidConnect(*host_);
    EXPECT_FALSE(surface->idle());
    EXPECT_TRUE(delegate_->idleTimerDisabled());
    clock_->advance(0.4);
    pf::mainRunLoop().runUntilIdle();
    EXPECT_FALSE(root->workspaceVisible());
    clock_->advance(0.1);
    pf::mainRunLoop().runUntilIdle();
    EXPECT_TRUE(root->workspaceVisible());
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

TEST_F(AppDelegateTest, AManualConnectionWithoutAddressesIsRefusedAtOnceButKeepsTheSecret) {
    launchAndBoot();
    std::optional<bool> reply;
    delegate_->__wifiManualConnection(std::string("12-345-6-789"), {}, [&](bool ok) { reply = ok; });
    ASSERT_TRUE(reply.has_value());
    EXPECT_FALSE(*reply);
    EXPECT_EQ(TBAccessControl::sharedAccessControl()->remoteHostSecret(), "12-345-6-789");
}

}  // namespace
