// The phone edition: a returning user's phone boots to its discovery screen; the simulated desktop
// announces itself by DNS-SD inside a private network namespace; the phone finds it, connects, and
// the root view controller moves from the discovery screen to the workspace. When the desktop goes,
// a new discovery screen comes back, waiting.
#include <gtest/gtest.h>

#include "../DiscoveryHarness.h"

namespace {

using e2e::pumpUntil;

class MiniDiscoveryEndToEnd : public e2e::DiscoveryBoot {
protected:
    MiniDiscoveryEndToEnd()
        : DiscoveryBoot({{"com.corvane.Vellumix-Mini", "iPhone", 667, 375}, "phone", "vx-mini-discovery"}) {}
};

TEST_F(MiniDiscoveryEndToEnd, ThePhonesDiscoveryScreenFindsTheAnnouncedDesktopAndTheWorkspaceOpens) {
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

    ASSERT_NO_FATAL_FAILURE(announceDesktopAndConnect(seen));

    loseDesktop();
    // A lost desktop brings a new discovery screen, waiting again.
    EXPECT_TRUE(pumpUntil([&] {
        auto boarding = rootVC->boardingViewController();
        auto again = boarding ? std::dynamic_pointer_cast<TBDiscoveryViewController_mini>(boarding->discoveryController())
                              : nullptr;
        return again && again->view()->window() && again->outlets().radioSignalView.lock()->isAnimating() &&
               again->outlets().titleLabel.lock()->text() == "Looking for your Mac...";
    }));
}

}  // namespace
