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
    }));
}

// The desktop-install sheet is up over the discovery screen when the desktop connects: it goes
// with the screen, and the workspace takes a touch at the window's centre.
TEST_F(DiscoveryEndToEnd, TheInstallSheetGoesWhenTheDesktopConnects) {
    std::shared_ptr<TBDiscoveryViewController_iPad> discovery;
    ASSERT_TRUE(pumpUntil([&] {
        auto boarding = rootVC->boardingViewController();
        discovery = boarding ? std::dynamic_pointer_cast<TBDiscoveryViewController_iPad>(boarding->discoveryController())
                             : nullptr;
        return discovery && !discovery->view()->isHidden() && discovery->view()->window();
    })) << "the discovery screen did not come on screen";
    discovery->macSetupButtonPressed(nullptr);
    ASSERT_TRUE(pumpUntil([&] { return discovery->presentedViewController() != nullptr; }));
    auto sheet = discovery->presentedViewController()->sharedAs<pf::ViewController>();
    ASSERT_EQ(sheet->view()->window(), delegate->window().get());
    std::weak_ptr<TBDiscoveryViewController_iPad> seen = discovery;
    discovery.reset();

    ASSERT_NO_FATAL_FAILURE(announceDesktopAndConnect(seen));
    EXPECT_EQ(sheet->view()->window(), nullptr);
    const auto& window = delegate->window();
    const pf::Point centre = window->bounds().center();
    const pf::View* workspace = rootVC->workspaceViewController()->view().get();
    bool inWorkspace = false;
    for (pf::View* v = window->hitTest(centre, nullptr); v && !inWorkspace; v = v->superview()) inWorkspace = v == workspace;
    EXPECT_TRUE(inWorkspace) << "the window's centre takes no touch for the workspace";
    loseDesktop();
}

}  // namespace
