// The workspace container's opening and closing band, tick by tick on the manual clock.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "WorkspaceFixture.h"
#include "WorkspaceUI/TBWorkspaceContainerViewController.h"

namespace {

using pf::Color;
using pf::Rect;

// Records every progress value, and each will/did call as a "will YES"-style string, so tests can
// compare whole sequences.
struct Recorder : TBWorkspaceContainerDelegate {
    void workspaceContainerOpenProgress(TBWorkspaceContainerViewController&, double progress) override {
        progress_.push_back(progress);
    }
    void workspaceContainerWillAnimateToVisible(TBWorkspaceContainerViewController&, bool visible) override {
        calls.push_back(visible ? "will YES" : "will NO");
    }
    void workspaceContainerDidAnimateToVisible(TBWorkspaceContainerViewController&, bool visible) override {
        calls.push_back(visible ? "did YES" : "did NO");
    }
    std::vector<double> progress_;
    std::vector<std::string> calls;
};

class ContainerTest : public wstest::ScreenFixture {
protected:
    // The container is the window's root, so its view takes the 1024 by 768 screen and the
    // workspace view fills it.
    void SetUp() override {
        ScreenFixture::SetUp();
        container = TBWorkspaceContainerViewController::create();
        container->setDelegate(recorder);
        workspace = wstest::ColorViewController::create(Color::rgba(0, 0.5, 1, 1));
        container->setWorkspace(workspace);
        window->setRootViewController(container);
    }
    void TearDown() override {
        container.reset();
        ScreenFixture::TearDown();
    }
    // setVisible; a timer that starts here is met a hair after each of its due times.
    void show(bool visible) {
        // isAnimating is read before setVisible because the call itself may start a timer. Only a
        // newly started timer gets the 1e-6 s nudge; reversing a running one leaves the tick
        // schedule unchanged.
        const bool running = container->isAnimating();
        container->setVisible(visible);
        if (!running) clock->advance(1e-6);
    }
    // One tick of the animation timer.
    void tick() {
        clock->advance(TBWorkspaceContainerViewController::kTickInterval);
        pf::mainRunLoop().runUntilIdle();
    }
    // A mask on the container's layer means the band still clips the view.
    bool masked() const { return container->view()->layer()->mask() != nullptr; }
    // Opens fully and forgets what the delegate heard.
    void openFully() {
        show(true);
        while (container->isAnimating()) tick();
        recorder->progress_.clear();
        recorder->calls.clear();
    }

    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::shared_ptr<TBWorkspaceContainerViewController> container;
    std::shared_ptr<wstest::ColorViewController> workspace;
};

// The mask starts as a zero-height band at the vertical middle, y 384 = 768 / 2.
TEST_F(ContainerTest, StartsHiddenAndFullyMaskedWithTheWorkspaceFillingIt) {
    EXPECT_EQ(workspace->parentViewController(), container.get());
    EXPECT_EQ(workspace->view()->superview(), container->view().get());
    EXPECT_EQ(workspace->view()->frame(), (Rect{{0, 0}, {1024, 768}}));
    EXPECT_TRUE(container->view()->isHidden());
    EXPECT_TRUE(masked());
    EXPECT_EQ(container->maskLayer()->frame(), (Rect{{0, 384}, {1024, 0}}));
    EXPECT_EQ(container->openProgress(), 0);
    EXPECT_FALSE(container->isAnimating());
    EXPECT_TRUE(recorder->calls.empty());
}

// The band stays centred: a width w gives a mask at y 384 − w / 2, so 8 gives 380. At 1024 the
// mask is removed and the timer stops.
TEST_F(ContainerTest, OpeningLingersSixTicksThenDoublesUntilTheWholeViewShows) {
    show(true);
    EXPECT_EQ(recorder->calls, std::vector<std::string>{"will YES"});
    EXPECT_FALSE(container->view()->isHidden());
    const double widths[] = {1, 1, 1, 1, 1, 1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024};
    for (size_t i = 0; i < std::size(widths); ++i) {
        SCOPED_TRACE("tick " + std::to_string(i + 1));
        tick();
        EXPECT_EQ(container->openWidth(), widths[i]);
        const bool last = i + 1 == std::size(widths);
        EXPECT_EQ(masked(), !last);
        EXPECT_EQ(container->isAnimating(), !last);
        if (!last) {
            EXPECT_EQ(container->maskLayer()->frame(), (Rect{{0, 384 - widths[i] / 2}, {1024, widths[i]}}));
        }
        // At tick 8 the band is 4 high, from 382 to 386, so y 384 lies inside it and y 380 above
        // it.
        if (i + 1 == 8) {
            // Half way through the doubling, a picture of the band.
            auto shot = wstest::writeAndReadBack(*window, "workspace-container-opening.png");
            ASSERT_TRUE(shot);
            EXPECT_EQ(shot->pixelAt(512, 384).blue, 255) << "the workspace shows in the band";
            EXPECT_EQ(shot->pixelAt(512, 380).alpha, 0) << "and nothing above it";
        }
    }
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"will YES", "did YES"}));
    // Progress is the width over the view's height of 768, and only changes are reported. The six
    // lingering ticks give a single 1/768, the doubling gives 2/768 up to 512/768, and the
    // 1024-wide tick reports 1, not 1024/768.
    std::vector<double> want{1.0 / 768};
    for (double w = 2; w <= 512; w *= 2) want.push_back(w / 768);
    want.push_back(1);
    EXPECT_EQ(recorder->progress_, want);
    EXPECT_FALSE(container->view()->isHidden());
    // Nothing runs any more.
    wait(1);
    EXPECT_EQ(container->openWidth(), 1024);
    EXPECT_EQ(recorder->calls.size(), 2u);
}

TEST_F(ContainerTest, ClosingDividesTheBandUntilItIsUnderAPointAndHidesTheView) {
    openFully();
    show(false);
    EXPECT_EQ(recorder->calls, std::vector<std::string>{"will NO"});
    int ticks = 0;
    // The limit of 200 ends the loop if the timer never stops.
    while (container->isAnimating() && ticks < 200) {
        tick();
        ++ticks;
    }
    EXPECT_EQ(ticks, 73);  // 1024 / 1.1^73 is the first width under one point
    EXPECT_LT(container->openWidth(), 1);
    EXPECT_TRUE(container->view()->isHidden());
    EXPECT_TRUE(masked());
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"will NO", "did NO"}));
    // Progress 1 at the first tick, nothing while the band is still taller than the view (ticks
    // 2 and 3), then every falling value.
    ASSERT_EQ(recorder->progress_.size(), 71u);
    // The widths after ticks 2 and 3 are 1024 / 1.1² ≈ 846 and 1024 / 1.1³ ≈ 769, both over 768.
    // Tick 4 gives about 699, the second value. One value at tick 1 plus ticks 4 to 73 make 71.
    EXPECT_EQ(recorder->progress_.front(), 1);
    EXPECT_NEAR(recorder->progress_[1], 1024 / std::pow(1.1, 4) / 768, 1e-12);
    EXPECT_NEAR(recorder->progress_.back(), 1024 / std::pow(1.1, 73) / 768, 1e-12);
    for (size_t i = 1; i < recorder->progress_.size(); ++i) EXPECT_LT(recorder->progress_[i], recorder->progress_[i - 1]);
}

// The view is hidden by hand while fully open. setVisible(true) shows it at once, and one tick
// ends the turn with both calls but no progress, since the band is already whole.
TEST_F(ContainerTest, OpeningWhenOpenEndsAtTheFirstTickWithoutProgress) {
    openFully();
    container->view()->setHidden(true);
    show(true);
    EXPECT_FALSE(container->view()->isHidden());
    tick();
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"will YES", "did YES"}));
    EXPECT_TRUE(recorder->progress_.empty());
    EXPECT_FALSE(container->isAnimating());
}

TEST_F(ContainerTest, TurningDuringAnAnimationKeepsOneTimerAndRestartsTheLingering) {
    show(true);
    for (int i = 0; i < 10; ++i) tick();
    ASSERT_EQ(container->openWidth(), 16);
    show(false);
    // The reversal reuses the running timer instead of scheduling a second one.
    EXPECT_EQ(pf::mainRunLoop().pendingCount(), 1u) << "the running timer goes on";
    for (int i = 0; i < 3; ++i) tick();
    // The ten ticks are six lingering and four doubling, from 1 to 16. Three closing ticks then
    // give 16 / 1.1³ ≈ 12.02.
    const double turned = 16 / std::pow(1.1, 3);
    EXPECT_NEAR(container->openWidth(), turned, 1e-12);
    show(true);
    for (int i = 0; i < 6; ++i) {
        tick();
        EXPECT_NEAR(container->openWidth(), turned, 1e-12) << "lingering tick " << i + 1;
    }
    tick();
    EXPECT_NEAR(container->openWidth(), 2 * turned, 1e-12);
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"will YES", "will NO", "will YES"}));
    // Each turn reports its first progress again.
    EXPECT_EQ(recorder->progress_.size(), 1u + 4u + 1u + 1u + 1u + 1u);
}

}  // namespace
