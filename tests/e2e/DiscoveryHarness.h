// A returning user's device booted to its discovery screen inside the private network namespace of
// scripts/netns, where the Wi-Fi interface browses through the namespace's own DNS-SD daemon; the
// simulated desktop then announces itself over Wi-Fi. The edition (bundle, model, screen) is the
// test's, as are the checks of its own discovery screen. Anywhere but in the namespace the test
// skips, saying why.
#pragma once

#include <memory>
#include <string>

#include "AppHarness.h"
#include "ClientBoardingUI/TBBoardingViewController.h"
#include "ClientBoardingUI/TBDiscoveryViewController.h"
#include "ClientBoardingUI/TBRootViewController.h"
#include "Platform/Foundation/Value.h"
#include "Platform/Devices/WiFiNetwork.h"

namespace e2e {

struct DiscoveryEdition {
    BootFacts facts;
    const char* device;  // "tablet", "phone": how the failure messages name it
    const char* folder;  // what the temporary folder's name starts with
};

class DiscoveryBoot : public ::testing::Test {
protected:
    explicit DiscoveryBoot(DiscoveryEdition edition) : edition_(std::move(edition)) {}

    void SetUp() override {
        if (const char* reason = std::getenv("VX_NETNS_SKIP")) GTEST_SKIP() << reason;
        if (!std::getenv("VX_NETNS"))
            GTEST_SKIP() << "needs the private network namespace with its own DNS-SD daemon: run it through "
                            "scripts/netns (scripts/test does)";

        root = makeBootFolder(edition_.folder);
        ASSERT_FALSE(root.empty());
        pf::setAppInfo(std::make_shared<const pf::AppInfo>(bootAppInfo(root, edition_.facts)));
        auto defaults = pf::UserDefaults::open(root + "/Preferences", "defaults");
        // A returning user: the device boots to the discovery screen, not the first-run flow.
        defaults->set(TBDidConnectFirstTimeDateKey, pf::Value(1.0));
        defaults->set(TBDiscoveryFastAnimationsKey, pf::Value(true));
        pf::UserDefaults::setStandard(defaults);
        loadBootResources();
        wifi = std::make_unique<pf::ScriptedWiFiNetwork>(std::string("Studio"));

        const uint16_t cablePort = vxpeer::freeLoopbackPort();
        TBConnectivity::setFactories({
            .wire = [cablePort] { return TBWireClientInterface::createWithPort(cablePort); },
            .net = [] { return TBNetClientInterface::create(); },  // the daemon's browser
        });
        delegate = launchApp();
        ASSERT_TRUE(pumpUntil([&] { return delegate->booted() && pf::isApplicationActive(); }));

        rootVC = delegate->rootViewController();
        ASSERT_TRUE(rootVC);
    }

    void TearDown() override {
        if (root.empty()) return;  // skipped before the boot
        pf::NotificationCenter::defaultCenter().post(pf::kApplicationWillResignActiveNotification);
        pf::setApplicationActive(false);
        pumpFor(0.2);
        // A failed boot or discovery leaves its folder and prints the end of its log.
        vxtest::endTestFolder(root, HasFailure());
    }

    bool connected() const { return delegate->client() && delegate->client()->isConnected(); }

    // The simulated desktop announces itself over Wi-Fi: the device finds it and connects, and the
    // workspace takes the place of the discovery screen, which goes with its container.
    void announceDesktopAndConnect(const std::weak_ptr<pf::ViewController>& discoveryScreen) {
        vxsim::SimOptions options;
        options.road = vxsim::Road::wifi;
        options.advertise = true;
        options.framesPerSecond = 10;
        options.retryInterval = 0.1;
        desk = std::make_unique<vxsim::DesktopSimulator>(options);
        desk->start();

        ASSERT_TRUE(pumpUntil([&] { return connected(); }, 30))
            << "the " << edition_.device << " did not find the announced desktop";
        EXPECT_TRUE(pumpUntil([&] { return rootVC->workspaceVisible() && !rootVC->boardingViewController(); }))
            << "the workspace did not take the discovery screen's place";
        EXPECT_TRUE(pumpUntil([&] { return discoveryScreen.expired(); }))
            << "the discovery screen outlived its container";
    }

    // The desktop goes away; the device sees the link go.
    void loseDesktop() {
        desk->stop();
        pumpUntil([&] { return !connected(); });
    }

    std::string root;
    std::unique_ptr<pf::ScriptedWiFiNetwork> wifi;
    std::shared_ptr<TBAppDelegate> delegate;
    std::shared_ptr<TBRootViewController> rootVC;
    std::unique_ptr<vxsim::DesktopSimulator> desk;

private:
    DiscoveryEdition edition_;
};

}  // namespace e2e
