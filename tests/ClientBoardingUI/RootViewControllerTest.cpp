// The root view controller: its two containers, the boarding container's life around the workspace
// opening and closing, the mode by edition, what it passes on, the on-top slot and the fade-out;
// the boarding containers' replica and pending-pairing screen. Pictures of each mode.
#include <gtest/gtest.h>

#include "BoardingTesting.h"
#include "ClientBoardingUI/TBRootViewController.h"
#include "Preferences/TBPreferencesService.h"
#include "SharedUI/TBAppearance.h"

namespace {

using boardingtest::ScreenTest;

// Each test starts from SetUp's tablet bundle on a 512 by 384 screen. launch puts a root on screen
// holding a blue workspace, and settle drives the workspace container's animation to its end with
// advance.
class RootViewControllerTest : public ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        // Later tests rely on this 512-point width: the on-top banner is stretched to it.
        useFacts(boardingtest::kTabletBundle, 512, 384);
    }
    void TearDown() override {
        // The fixture's window is dropped before the base teardown runs, and the raw root_ pointer
        // is cleared.
        window_.reset();
        root_ = nullptr;
        ScreenTest::TearDown();
    }

    // Launch: the root in a window, on screen.
    std::shared_ptr<TBRootViewController> launch(TBBoardingMode mode) {
        window_ = std::make_shared<pf::Window>(pf::Screen::bounds());
        auto root = TBRootViewController::initWithMode(mode);
        // The root becomes the window's root and goes on screen before it gets a workspace, as an
        // app launch would do it.
        window_->setRootViewController(root);
        window_->makeKeyAndVisible();
        workspace_ = std::make_shared<pf::ViewController>();
        workspace_->view()->setBackgroundColor(pf::Color::rgba(0.1, 0.3, 0.6));
        // The workspace is handed over only after the root is visible. Its view stays out of the
        // window until setWorkspaceVisible(true) brings the container forward.
        root->setWorkspaceViewController(workspace_);
        return root;
    }

    // Runs the container's ticks until its animation is over.
    void settle(const std::shared_ptr<TBRootViewController>& root) {
        // The loop is capped at 200 ticks of 1/30 s, about 6.7 s of clock time, so a container
        // that never stops animating fails the assertion below instead of looping forever.
        for (int i = 0; i < 200 && root->workspaceContainerViewController()->isAnimating(); ++i) advance(1.0 / 30);
        ASSERT_FALSE(root->workspaceContainerViewController()->isAnimating());
    }

    // window_ and workspace_ are the strong references that keep the window and the workspace
    // alive between launch and TearDown.
    std::shared_ptr<pf::Window> window_;
    std::shared_ptr<pf::ViewController> workspace_;
    TBRootViewController* root_ = nullptr;
};

TEST(BoardingMode, DescriptionNamesEachFlag) {
    // The description names each set flag between parentheses, joined by "|". These expectations
    // pin the exact strings for 10, 6, 8 and an empty mode.
    EXPECT_EQ(TBBoardingModeDescription(10), "(TBBoardingBootMode|TBBoardingDiscoveryMode)");
    EXPECT_EQ(TBBoardingModeDescription(6), "(TBBoardingBootMode|TBBoardingFirstTimeMode|)");
    EXPECT_EQ(TBBoardingModeDescription(8), "(TBBoardingDiscoveryMode)");
    EXPECT_EQ(TBBoardingModeDescription(0), "()");
}

// For each edition and mode, the root builds one boarding container of that edition's class and
// mode. It is the root's child, sits as subview 0 under the workspace container, and carries a
// replica launch screen until it is on screen.
TEST_F(RootViewControllerTest, MakesTheEditionsBoardingContainerInItsModeBelowTheWorkspaceContainer) {
    struct Case {
        const char* bundle;
        TBBoardingMode mode;
        const char* container;
        const char* picture;
    };
    const Case cases[] = {
        {boardingtest::kTabletBundle, 6, "TBBoardingViewController_iPad", "root-tablet-mode6.png"},
        {boardingtest::kTabletBundle, 10, "TBBoardingViewController_iPad", "root-tablet-mode10.png"},
        {boardingtest::kPhoneBundle, 6, "TBBoardingViewController_mini", "root-phone-mode6.png"},
        {boardingtest::kPhoneBundle, 10, "TBBoardingViewController_mini", "root-phone-mode10.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.bundle) + " " + TBBoardingModeDescription(c.mode));
        // The device kind passed to useFacts follows the bundle: "iPhone" when the bundle string
        // contains "Mini", "iPad" otherwise.
        useFacts(c.bundle, 512, 384, std::string(c.bundle).find("Mini") != std::string::npos ? "iPhone" : "iPad");
        window_ = std::make_shared<pf::Window>(pf::Screen::bounds());
        auto root = TBRootViewController::initWithMode(c.mode);
        // Creating a root makes it the global instance, so each case checks that the newest root
        // replaced the previous one.
        EXPECT_EQ(TBRootViewController::globalInstance(), root);
        EXPECT_EQ(root->boardingMode(), c.mode);
        auto boarding = root->boardingViewController();
        auto container = root->workspaceContainerViewController();
        ASSERT_TRUE(boarding);
        ASSERT_TRUE(container);
        EXPECT_STREQ(boarding->className(), c.container);
        EXPECT_EQ(boarding->mode(), c.mode);
        EXPECT_EQ(boarding->parentViewController(), root.get());
        EXPECT_EQ(container->parentViewController(), root.get());
        const auto& subviews = root->view()->subviews();
        ASSERT_EQ(subviews.size(), 2u);
        EXPECT_EQ(subviews[0], boarding->view()) << "the boarding lies directly below the workspace";
        EXPECT_EQ(subviews[1], container->view());
        // The root itself is the workspace container's delegate. The comparison goes through the
        // delegate interface pointer because the root inherits it.
        EXPECT_EQ(container->delegate().get(), static_cast<TBWorkspaceContainerDelegate*>(root.get()));
        ASSERT_TRUE(boarding->replicaLaunchScreenController()) << "the replica covers the boot";
        EXPECT_EQ(boarding->replicaLaunchScreenController()->view()->superview(), boarding->view().get());
        // The picture is taken before the root is on screen, so it shows the replica launch screen
        // over the boarding.
        ASSERT_TRUE(pf::writeSnapshotPNG(*root->view(), snapshotPath(c.picture)));

        // On screen: the screens load and the replica goes (the phone's after its radio and fade).
        window_->setRootViewController(root);
        window_->makeKeyAndVisible();
        // Three seconds is enough for the screens to load and for the replica to leave, including
        // the phone's radio and fade.
        advance(3.0);
        EXPECT_FALSE(boarding->replicaLaunchScreenController());
        EXPECT_GE(boarding->loadCount(), 1u);
        window_.reset();
    }
    // init without a mode gives boot plus discovery, the same mode that case 10 describes.
    auto plain = TBRootViewController::init();
    EXPECT_EQ(plain->boardingMode(), TBBoardingBootMode | TBBoardingDiscoveryMode);
}

TEST_F(RootViewControllerTest, TheBoardingGoesWhenTheWorkspaceHasOpenedAndADiscoveryOneGrowsInAsItCloses) {
    // Launched in boot plus first-time mode, the boarding is faded to alpha 0 and scaled to 0.8
    // the moment the workspace opens. It stays the root's child until the container's animation
    // ends.
    auto root = launch(TBBoardingBootMode | TBBoardingFirstTimeMode);
    advance(0.1);
    auto first = root->boardingViewController();
    ASSERT_TRUE(first);

    root->setWorkspaceVisible(true);
    EXPECT_TRUE(root->workspaceVisible());
    EXPECT_DOUBLE_EQ(first->view()->alpha(), 0);
    // The view's alpha and transform already hold the animation's end values. The fade itself is
    // read back from the animation log.
    EXPECT_EQ(first->view()->transform(), pf::AffineTransform::scale(0.8, 0.8));
    auto fade = pf::AnimationLog::lastChanging(*first->view(), "opacity");
    ASSERT_TRUE(fade);
    EXPECT_DOUBLE_EQ(fade->duration, TBRootViewController::kBoardingFadeOutDuration);
    EXPECT_EQ(root->boardingViewController(), first) << "kept until the workspace has opened";
    settle(root);
    EXPECT_FALSE(root->boardingViewController());
    EXPECT_EQ(first->view()->superview(), nullptr);
    EXPECT_EQ(first->parentViewController(), nullptr);
    EXPECT_EQ(workspace_->view()->window(), window_.get());
    ASSERT_TRUE(pf::writeSnapshotPNG(*root->view(), snapshotPath("root-tablet-workspace-open.png")));

    // Closing: a new container in discovery mode, whatever the launch mode, grows in.
    root->setWorkspaceVisible(false);
    // Whatever mode the root was launched in (6 here), closing makes a fresh container in
    // discovery mode only. It has no replica and goes back to index 0, under the workspace
    // container.
    auto second = root->boardingViewController();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->mode(), TBBoardingDiscoveryMode);
    EXPECT_TRUE(root->boardingAnimatingIn());
    EXPECT_FALSE(second->replicaLaunchScreenController());
    EXPECT_EQ(root->view()->subviews()[0], second->view());
    auto grow = pf::AnimationLog::lastChanging(*second->view(), "opacity");
    ASSERT_TRUE(grow);
    EXPECT_DOUBLE_EQ(grow->delay, TBRootViewController::kBoardingGrowInDelay);
    EXPECT_DOUBLE_EQ(grow->duration, TBRootViewController::kBoardingGrowInDuration);
    settle(root);
    // Once the band has closed, the workspace container's view is hidden rather than removed.
    EXPECT_TRUE(root->workspaceContainerViewController()->view()->isHidden());
    // The clock moves on 2.3 s so the grow-in, delay included, has finished: alpha 1 and identity
    // transform.
    advance(2.3);
    EXPECT_FALSE(root->boardingAnimatingIn());
    EXPECT_DOUBLE_EQ(second->view()->alpha(), 1);
    EXPECT_TRUE(second->view()->transform().isIdentity());
    ASSERT_TRUE(pf::writeSnapshotPNG(*root->view(), snapshotPath("root-tablet-mode8.png")));
}

TEST_F(RootViewControllerTest, AConnectDuringTheGrowInHidesTheNewContainerAndAnEarlyCloseBringsItBackShown) {
    // A first open and close gives a container in the middle of its grow-in. The test reopens the
    // workspace during it, then closes again before the open completes.
    auto root = launch(TBBoardingBootMode | TBBoardingDiscoveryMode);
    root->setWorkspaceVisible(true);
    settle(root);
    root->setWorkspaceVisible(false);
    settle(root);
    auto growing = root->boardingViewController();
    ASSERT_TRUE(growing);
    ASSERT_TRUE(root->boardingAnimatingIn());

    // The workspace opens again while the container is still growing in: hidden at once.
    root->setWorkspaceVisible(true);
    EXPECT_TRUE(growing->view()->isHidden());
    advance(0.1);
    // ... and closes before it had fully opened: the same container comes back, visible.
    root->setWorkspaceVisible(false);
    // An early close reuses the hidden container and shows it at full size, rather than making
    // another one.
    EXPECT_EQ(root->boardingViewController(), growing);
    EXPECT_FALSE(growing->view()->isHidden());
    EXPECT_DOUBLE_EQ(growing->view()->alpha(), 1);
    EXPECT_TRUE(growing->view()->transform().isIdentity());
    settle(root);
    // 2.5 s lets the reused container's grow-in end, so boardingAnimatingIn turns false.
    advance(2.5);
    EXPECT_EQ(root->boardingViewController(), growing);
    EXPECT_FALSE(root->boardingAnimatingIn());

    // A connect within the grow-in that does open: the hidden container goes once it has.
    root->setWorkspaceVisible(true);
    settle(root);
    root->setWorkspaceVisible(false);
    auto next = root->boardingViewController();
    // Half a second into the new container's grow-in, the workspace opens again. The container is
    // hidden at once and removed only after the open settles.
    advance(0.5);
    root->setWorkspaceVisible(true);
    EXPECT_TRUE(next->view()->isHidden());
    settle(root);
    EXPECT_FALSE(root->boardingViewController());
    EXPECT_EQ(next->view()->superview(), nullptr);
}

TEST_F(RootViewControllerTest, PassesTheServiceTargetActionAndPendingPairingToWhicheverContainerExists) {
    auto root = launch(TBBoardingBootMode | TBBoardingDiscoveryMode);
    advance(0.1);
    auto boarding = root->boardingViewController();
    // Before any service is set, the boarding has none.
    EXPECT_FALSE(boarding->preferencesService()) << "none before boot";
    // The service is built with a null first argument and the client role. Only its identity
    // matters for these checks.
    auto prefs = std::make_shared<TBPreferencesService>(nullptr, TBPeerRoleClient);
    auto target = std::make_shared<pf::ViewController>();
    root->setPreferencesService(prefs);
    root->setWifiManualTarget(target);
    root->setWifiManualAction("__wifiManualConnection:");
    EXPECT_EQ(boarding->preferencesService(), prefs);
    EXPECT_EQ(boarding->wifiManualTarget(), target);
    EXPECT_EQ(boarding->wifiManualAction(), "__wifiManualConnection:");
    // The root answers wifiManualParentViewController with its boarding container's value.
    EXPECT_EQ(root->wifiManualParentViewController(), boarding->wifiManualParentViewController());

    // Pending pairing on the tablet: one screen for two YES, gone at NO.
    root->setPendingParing(true);
    // The second true call is a repeat. The check below shows that it still leaves a single
    // pending-pairing screen presented.
    root->setPendingParing(true);
    // Only the tablet container exposes the pending-pairing screen, and SetUp's tablet bundle
    // makes the boarding one.
    auto* ipad = dynamic_cast<TBBoardingViewController_iPad*>(boarding.get());
    ASSERT_TRUE(ipad);
    auto pending = ipad->pendingPairingViewController();
    ASSERT_TRUE(pending);
    EXPECT_EQ(boarding->presentedViewController(), pending.get());
    EXPECT_EQ(pending->modalTransitionStyle(), pf::ViewController::TransitionStyle::CrossDissolve);
    EXPECT_EQ(pending->modalPresentationStyle(), pf::ViewController::PresentationStyle::OverCurrentContext);
    // The corner radius is read after the cross-dissolve has had half a second to run.
    advance(0.5);
    EXPECT_DOUBLE_EQ(pending->containerView()->layer()->cornerRadius(), TBAppearance::defaultCornerRadius());
    ASSERT_TRUE(pf::writeSnapshotPNG(*window_, snapshotPath("root-tablet-pending-pairing.png")));
    root->setPendingParing(false);
    advance(0.5);
    EXPECT_EQ(boarding->presentedViewController(), nullptr);
    EXPECT_TRUE(root->pendingParing() == false);

    // NO while another controller is presented leaves it alone.
    auto other = std::make_shared<pf::ViewController>();
    other->view()->setBackgroundColor(pf::Color::whiteColor());
    boarding->presentViewController(other, false);
    advance(0.1);
    // The false call only takes away the pending-pairing screen, so a different presented
    // controller is left in place.
    root->setPendingParing(false);
    advance(0.5);
    EXPECT_EQ(boarding->presentedViewController(), other.get());
    // The foreign controller is dismissed so the later workspace open starts with nothing
    // presented.
    boarding->dismissViewControllerAnimated(false);
    advance(0.1);

    // A container made later gets them at creation.
    root->setWorkspaceVisible(true);
    settle(root);
    root->setWorkspaceVisible(false);
    // The container made on close gets the stored service, target and action when it is created,
    // without new setter calls.
    auto later = root->boardingViewController();
    EXPECT_EQ(later->preferencesService(), prefs);
    EXPECT_EQ(later->wifiManualTarget(), target);
    EXPECT_EQ(later->wifiManualAction(), "__wifiManualConnection:");
    settle(root);
    // This lets the grow-in end before the fixture tears down.
    advance(2.5);
}

TEST_F(RootViewControllerTest, ShowsOneControllerOnTopAndSlidesItAwayUpwards) {
    auto root = launch(TBBoardingBootMode | TBBoardingDiscoveryMode);
    // With no controller on top, dismissOnTop returns without effect.
    root->dismissOnTop();  // nothing on top: nothing happens
    auto banner = std::make_shared<pf::ViewController>();
    banner->view()->setFrame({{30, 0}, {200, 60}});
    root->showOnTop(banner, true);
    EXPECT_EQ(root->topViewController(), banner);
    EXPECT_EQ(banner->view()->superview(), root->view().get());
    EXPECT_EQ(root->view()->subviews().back(), banner->view());
    // The banner keeps its 60-point height but takes the root's full width. Its 200-wide frame at
    // x 30 becomes {0, 0, 512, 60}.
    EXPECT_EQ(banner->view()->frame(), (pf::Rect{{0, 0}, {512, 60}}));
    EXPECT_DOUBLE_EQ(banner->view()->alpha(), 1);
    auto in = pf::AnimationLog::lastChanging(*banner->view(), "opacity");
    ASSERT_TRUE(in);
    EXPECT_DOUBLE_EQ(in->duration, TBRootViewController::kOnTopInDuration);

    root->dismissOnTop();
    // Dismissal slides the banner up by exactly its own height, to y = -60, so it ends just above
    // the top edge.
    EXPECT_EQ(banner->view()->frame(), (pf::Rect{{0, -60}, {512, 60}}));
    // After 0.3 s the slide has finished, the view has left the root and the slot is empty.
    advance(0.3);
    EXPECT_EQ(banner->view()->superview(), nullptr);
    EXPECT_FALSE(root->topViewController());
}

TEST_F(RootViewControllerTest, TheFadeOutShrinksTheBoardingInThirtyStepsOnce) {
    auto root = launch(TBBoardingBootMode | TBBoardingDiscoveryMode);
    advance(0.1);
    // The second call comes while the first fade runs and starts nothing new.
    root->__startBoardingFadeOutAnimation();
    root->__startBoardingFadeOutAnimation();  // running: nothing more
    advance(0.5);
    // Still running at 0.5 s and over by 1.1 s, the fade leaves the boarding scaled to 0.8. That
    // is the same scale the workspace-open fade sets.
    EXPECT_TRUE(root->boardingFadeRunning());
    advance(0.6);
    EXPECT_FALSE(root->boardingFadeRunning());
    EXPECT_NEAR(root->boardingViewController()->view()->transform().a, 0.8, 1e-9);
}

}  // namespace
