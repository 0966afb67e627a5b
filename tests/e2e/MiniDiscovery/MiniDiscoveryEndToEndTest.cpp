// The phone edition: a returning user's phone boots to its discovery screen; the simulated desktop
// announces itself by DNS-SD inside a private network namespace; the phone finds it, connects, and
// the root view controller moves from the discovery screen to the workspace. When the desktop goes,
// a new discovery screen comes back, waiting.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "Analytics/TBAnalyticsClient.h"
#include "ClientBoardingUI/TBBoardingViewController.h"
#include "ClientBoardingUI/TBDiscoveryViewController.h"
#include "ClientBoardingUI/TBRootViewController.h"
#include "Connectivity/Host/TBConnectivity.h"
#include "Connectivity/Interface/Net/Client/TBNetClientInterface.h"
#include "Connectivity/Interface/Wire/Client/TBWireClientInterface.h"
#include "CorvaKit/Utils/TBLogManager.h"
#include "DesktopPeer/LoopbackLink.h"
#include "DesktopSim/DesktopSimulator.h"
#include "L10n/Foundation/TBL10n.h"
#include "Platform/AppInfo.h"
#include "Platform/RunLoop.h"
#include "Platform/UserDefaults.h"
#include "Platform/Value.h"
#include "Platform/WiFiNetwork.h"
#include "SharedUI/TBAppearanceResources.h"
#include "Surface/TBSurfaceGL.h"
#include "TBAppDelegate.h"
#include "TBAppLaunch.h"

namespace {

bool pumpUntil(const std::function<bool()>& condition, double seconds = 20.0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        pf::mainRunLoop().runOnce(std::chrono::milliseconds(5));
    }
    return true;
}

uint16_t freeLoopbackPort() {
    TBError error;
    auto socket = vxpeer::makeLoopbackListener(SOCK_STREAM, 0, &error);
    uint16_t port = socket ? socket->localPort() : 0;
    if (socket) socket->close();
    return port;
}

TEST(MiniDiscoveryEndToEnd, ThePhonesDiscoveryScreenFindsTheAnnouncedDesktopAndTheWorkspaceOpens) {
    if (const char* reason = std::getenv("VX_NETNS_SKIP")) GTEST_SKIP() << reason;
    if (!std::getenv("VX_NETNS"))
        GTEST_SKIP() << "needs the private network namespace with its own DNS-SD daemon: run it through "
                        "scripts/netns (scripts/test does)";

    ::setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    std::string pattern = (std::filesystem::temp_directory_path() / "vx-mini-discovery-XXXXXX").string();
    const std::string root = ::mkdtemp(pattern.data()) ? pattern : std::string();
    ASSERT_FALSE(root.empty());
    pf::AppInfo facts = pf::AppInfo::forTesting(root);
    facts.bundleIdentifier = "com.corvane.Vellumix-Mini";
    facts.model = "iPhone";
    facts.screenWidth = 667;
    facts.screenHeight = 375;
    pf::setAppInfo(std::make_shared<const pf::AppInfo>(facts));
    auto defaults = pf::UserDefaults::open(root + "/Preferences", "defaults");
    // A returning user: the phone boots to the discovery screen, not the first-run flow.
    defaults->set(TBDidConnectFirstTimeDateKey, pf::Value(1.0));
    defaults->set(TBDiscoveryFastAnimationsKey, pf::Value(true));
    pf::UserDefaults::setStandard(defaults);
    TBLogManager::load();
    TBLogManager::setConsoleSink([](std::string_view) {});
    TBL10nSetMainBundlePath(std::string(VX_SOURCE_ROOT) + "/resources/l10n");
    TBSurfaceSetShaderDirectory(std::string(VX_SOURCE_ROOT) + "/resources/shaders");
    TBAppearanceSetResourceDirectory(std::string(VX_SOURCE_ROOT) + "/resources");
    pf::ScriptedWiFiNetwork wifi(std::string("Studio"));

    const uint16_t cablePort = freeLoopbackPort();
    TBConnectivity::setFactories({
        .wire = [cablePort] { return TBWireClientInterface::createWithPort(cablePort); },
        .net = [] { return TBNetClientInterface::create(); },  // the daemon's browser
    });
    TBSetAnalyticsClients(std::make_shared<TBAnalyticsRecorder>(), std::make_shared<TBAnalyticsRecorder>());
    TBRecordLaunchTime();
    TBL10nInit(true);
    auto delegate = TBAppDelegate::create();
    TBApplication::sharedApplication().launch(delegate, pf::Value());
    ASSERT_TRUE(pumpUntil([&] { return delegate->booted() && pf::isApplicationActive(); }));

    auto rootVC = delegate->rootViewController();
    ASSERT_TRUE(rootVC);
    std::shared_ptr<TBDiscoveryViewController_mini> discovery;
    ASSERT_TRUE(pumpUntil([&] {
        auto boarding = rootVC->boardingViewController();
        discovery = boarding ? std::dynamic_pointer_cast<TBDiscoveryViewController_mini>(boarding->discoveryController())
                             : nullptr;
        return discovery && discovery->view()->window() && !boarding->replicaLaunchScreenController() &&
               discovery->outlets().radioSignalView.lock()->isAnimating();
    })) << "the discovery screen did not come on screen";
    EXPECT_EQ(discovery->outlets().titleLabel.lock()->text(), "Looking for your Mac...");
    EXPECT_FALSE(std::dynamic_pointer_cast<TBBoardingViewController_mini>(rootVC->boardingViewController())
                     ->virginMiniVC()) << "no first-run flow for a returning user";
    EXPECT_FALSE(rootVC->workspaceVisible());
    std::weak_ptr<TBDiscoveryViewController_mini> seen = discovery;
    discovery.reset();

    vxsim::SimOptions options;
    options.road = vxsim::Road::wifi;
    options.advertise = true;
    options.framesPerSecond = 10;
    options.retryInterval = 0.1;
    vxsim::DesktopSimulator desk(options);
    desk.start();

    ASSERT_TRUE(pumpUntil([&] { return delegate->client() && delegate->client()->isConnected(); }, 30))
        << "the phone did not find the announced desktop";
    EXPECT_TRUE(pumpUntil([&] { return rootVC->workspaceVisible() && !rootVC->boardingViewController(); }, 10))
        << "the workspace did not take the discovery screen's place";
    EXPECT_TRUE(pumpUntil([&] { return seen.expired(); }, 5)) << "the discovery screen outlived its container";

    desk.stop();
    pumpUntil([&] { return !(delegate->client() && delegate->client()->isConnected()); }, 10);
    // A lost desktop brings a new discovery screen, waiting again.
    EXPECT_TRUE(pumpUntil([&] {
        auto boarding = rootVC->boardingViewController();
        auto again = boarding ? std::dynamic_pointer_cast<TBDiscoveryViewController_mini>(boarding->discoveryController())
                              : nullptr;
        return again && again->view()->window() && again->outlets().radioSignalView.lock()->isAnimating() &&
               again->outlets().titleLabel.lock()->text() == "Looking for your Mac...";
    }, 10));
    pf::NotificationCenter::defaultCenter().post(pf::kApplicationWillResignActiveNotification);
    pf::setApplicationActive(false);
    pumpUntil([] { return false; }, 0.2);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

}  // namespace
