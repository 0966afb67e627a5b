// A returning user's tablet boots to the discovery screen; the simulated desktop announces itself
// by DNS-SD inside a private network namespace; the tablet finds it, connects, and the root view
// controller moves from the discovery screen to the workspace.
#include <gtest/gtest.h>

#include "../DiscoveryHarness.h"

namespace {

using e2e::pumpUntil;

class DiscoveryEndToEnd : public e2e::DiscoveryBoot {
protected:
    // The tablet edition's own bundle and model (the facts' defaults) on the smaller tablets' screen.
    DiscoveryEndToEnd() : DiscoveryBoot({{"", "", e2e::kTabletWidth, e2e::kTabletHeight}, "tablet", "vx-discovery"}) {}
};

TEST_F(DiscoveryEndToEnd, TheDiscoveryScreenFindsTheAnnouncedDesktopAndTheWorkspaceOpens) {
    std::shared_ptr<TBDiscoveryViewController_iPad> discovery;
    ASSERT_TRUE(pumpUntil([&] {
        auto boarding = rootVC->boardingViewController();
        discovery = boarding ? std::dynamic_pointer_cast<TBDiscoveryViewController_iPad>(boarding->discoveryController())
                             : nullptr;
        return discovery && !discovery->view()->isHidden() && discovery->view()->window() &&
               discovery->outlets().radioSignalView.lock()->isAnimating();
    })) << "the discovery screen did not come on screen";
    EXPECT_EQ(discovery->outlets().wifiNetworkNameLabel.lock()->text(), "Studio");
    EXPECT_FALSE(rootVC->workspaceVisible());
    std::weak_ptr<TBDiscoveryViewController_iPad> seen = discovery;
    discovery.reset();

    ASSERT_NO_FATAL_FAILURE(announceDesktopAndConnect(seen));

    loseDesktop();
    // A lost desktop brings a new discovery screen.
    EXPECT_TRUE(pumpUntil([&] {
        auto boarding = rootVC->boardingViewController();
        return boarding && std::dynamic_pointer_cast<TBDiscoveryViewController_iPad>(boarding->discoveryController());
    }, 10));
}

}  // namespace
