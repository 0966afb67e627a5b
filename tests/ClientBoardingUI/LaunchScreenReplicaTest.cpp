// The launch screen replica: built from the edition's storyboard, its spinner and picture group
// found, and the radio animation's disc, timing and colours; the phone's logo move.
#include <gtest/gtest.h>

#include "BoardingTesting.h"
#include "ClientBoardingUI/TBLaunchScreenReplicaViewController.h"
#include "SharedUI/TBAppearance.h"

namespace {

using boardingtest::ScreenTest;

class LaunchScreenReplicaTest : public ScreenTest {
protected:
    void TearDown() override {
        // The logo placement provider is static, so a test that sets one must clear it here, or
        // the next test's phone replica would move its logo by that placement.
        TBLaunchScreenReplicaViewController::setPhoneLogoPlacementProvider({});
        ScreenTest::TearDown();
    }
};

TEST_F(LaunchScreenReplicaTest, IsTheEditionsLaunchStoryboardWithItsSpinnerAndPictureGroup) {
    struct Case {
        const char* bundle;
        double width, height;
        const char* picture;
    };
    // Each edition gets its own screen size and snapshot: the tablet at 1024x768 and the phone at
    // 667x375, both landscape.
    for (const Case& c : {Case{boardingtest::kTabletBundle, 1024, 768, "launch-screen-replica-tablet.png"},
                          Case{boardingtest::kPhoneBundle, 667, 375, "launch-screen-replica-phone.png"}}) {
        SCOPED_TRACE(c.bundle);
        useFacts(c.bundle, c.width, c.height);
        auto replica = std::make_shared<TBLaunchScreenReplicaViewController>();
        const auto& view = replica->view();
        EXPECT_EQ(view->bounds().size, (pf::Size{c.width, c.height}));
        // The storyboard's content hangs under one parent view, which parentView() must return;
        // the spinner may lie deeper, so only its descent from the view is checked.
        ASSERT_EQ(view->subviews().size(), 1u);
        EXPECT_EQ(replica->parentView(), view->subviews().front());
        auto spinner = replica->spinnerView();
        ASSERT_TRUE(spinner);
        EXPECT_TRUE(spinner->isDescendantOf(view.get()));
        EXPECT_TRUE(replica->prefersStatusBarHidden());
        ASSERT_TRUE(pf::writeSnapshotPNG(*view, snapshotPath(c.picture)));
    }
}

TEST_F(LaunchScreenReplicaTest, TheDiscShrinksIntoTheSpinnerAfterFourTenthsAndTheCompletionFollowsAtSevenTenths) {
    auto replica = std::make_shared<TBLaunchScreenReplicaViewController>();
    const auto& view = replica->view();
    const pf::Color launch = view->backgroundColor();
    int completions = 0;
    // The counter shows both when the completion runs and that it runs exactly once.
    replica->animateRadioWithCompletion([&] { ++completions; });

    // At once, on the tablet: the disc lies below the picture, centred on the spinner.
    auto disc = replica->radioDisc();
    ASSERT_TRUE(disc);
    EXPECT_EQ(view->layer()->sublayers().front(), disc);
    // The path is centred on the layer's origin, so its bounds start at minus the radius and span
    // twice the radius; the layer's transform then carries that origin onto the spinner's centre.
    const pf::Rect path = disc->path().bounds();
    EXPECT_DOUBLE_EQ(path.size.width, 2 * TBLaunchScreenReplicaViewController::kRadioRadius);
    EXPECT_DOUBLE_EQ(path.origin.x, -TBLaunchScreenReplicaViewController::kRadioRadius);
    EXPECT_EQ(disc->fillColor(), launch);
    auto spinner = replica->spinnerView();
    // The spinner's centre is in its superview's coordinates, so it is converted into the
    // replica's view before it is compared with the disc's translation.
    const pf::Point centre = spinner->superview()->convertPointTo(spinner->center(), view.get());
    EXPECT_EQ(disc->affineTransform(), pf::AffineTransform::translation(centre.x, centre.y));

    // 0.39 s is just before the 0.4 s start; the next 0.02 s brings the clock to 0.41 s, past it.
    advance(0.39);
    EXPECT_EQ(view->backgroundColor(), launch) << "nothing moves before 0.4 s";
    advance(0.02);
    EXPECT_EQ(view->backgroundColor(), TBAppearance::sidebarBackgroundColor());
    // At 0.41 s the disc's scale has dropped to 0.0008 while its translation stays on the
    // spinner's centre, so it shrinks in place rather than sliding.
    EXPECT_NEAR(disc->affineTransform().a, 0.0008, 1e-12);
    EXPECT_DOUBLE_EQ(disc->affineTransform().tx, centre.x) << "it shrinks into the spinner's centre";
    EXPECT_EQ(completions, 0);
    // 0.41 + 0.27 = 0.68 s is still short of 0.7 s; another 0.03 s reaches 0.71 s and the
    // completion fires.
    advance(0.27);
    EXPECT_EQ(completions, 0);
    advance(0.03);
    EXPECT_EQ(completions, 1);
    ASSERT_TRUE(pf::writeSnapshotPNG(*view, snapshotPath("launch-screen-replica-after-radio.png")));

    // The disc stays; no completion is fine too.
    EXPECT_EQ(view->layer()->sublayers().front(), disc);
    // An empty completion is accepted: advancing 1 s runs the whole animation with nothing to
    // call.
    auto quiet = std::make_shared<TBLaunchScreenReplicaViewController>();
    quiet->animateRadioWithCompletion({});
    advance(1.0);
}

TEST_F(LaunchScreenReplicaTest, ALargeTabletGetsTheLargerDisc) {
    // 1366x1024 is the tablet size that takes kRadioRadiusPro instead of kRadioRadius.
    useFacts(boardingtest::kTabletBundle, 1366, 1024);
    auto replica = std::make_shared<TBLaunchScreenReplicaViewController>();
    replica->animateRadioWithCompletion({});
    ASSERT_TRUE(replica->radioDisc());
    EXPECT_DOUBLE_EQ(replica->radioDisc()->path().bounds().size.width,
                     2 * TBLaunchScreenReplicaViewController::kRadioRadiusPro);
    advance(1.0);
}

TEST_F(LaunchScreenReplicaTest, ThePhoneMovesItsLogoFirstUnlessTheOffsetIsZero) {
    useFacts(boardingtest::kPhoneBundle, 480, 320, "iPhone");
    TBLaunchScreenReplicaViewController::setPhoneLogoPlacementProvider(
        [] { return TBLaunchScreenReplicaViewController::LogoPlacement{{0, -40}, 0.8}; });
    auto replica = std::make_shared<TBLaunchScreenReplicaViewController>();
    int completions = 0;
    replica->animateRadioWithCompletion([&] { ++completions; });
    EXPECT_EQ(replica->parentView()->transform(), pf::AffineTransform::scale(0.8, 0.8).translated(0, -40));
    // With a non-zero offset the disc is made only after the logo's move; 1 s covers the move, and
    // 0.7 s more the radio's run up to the completion.
    EXPECT_FALSE(replica->radioDisc()) << "the disc waits for the logo";
    advance(1.0);
    ASSERT_TRUE(replica->radioDisc());
    advance(0.7);
    EXPECT_EQ(completions, 1);

    // A zero offset (the larger phones): straight to the disc.
    TBLaunchScreenReplicaViewController::setPhoneLogoPlacementProvider(
        [] { return TBLaunchScreenReplicaViewController::LogoPlacement{{0, 0}, 1}; });
    auto large = std::make_shared<TBLaunchScreenReplicaViewController>();
    large->animateRadioWithCompletion({});
    EXPECT_TRUE(large->radioDisc());
    EXPECT_TRUE(large->parentView()->transform().isIdentity());
    advance(1.0);
}

}  // namespace
