/*
 * Checks the discovery screen's small views: how the radio-signal view's pulse follows its tick
 * count and keeps a single timer, how far outside its frame the discovery button takes a touch,
 * how the help button's pill animates its path when it expands and collapses, and how all four
 * look together in a written PNG snapshot. Time moves only when a test advances the fixture's
 * clock, so each timer fires at a step the test chooses.
 */
#include <gtest/gtest.h>

#include "BoardingTesting.h"
#include "ClientBoardingUI/TBDiscoveryViews.h"
#include "Platform/UI/LayerAnimation.h"
#include "Platform/UI/Path.h"
#include "Platform/UI/Snapshot.h"
#include "SharedUI/TBAppearance.h"

namespace {

using boardingtest::ScreenTest;

class DiscoveryViewsTest : public ScreenTest {};

TEST_F(DiscoveryViewsTest, RadioSignalPulseValuesFollowTheTickCount) {
    auto view = std::make_shared<TBRadioSignalView>(pf::Rect{{0, 0}, {200, 200}});
    EXPECT_EQ(view->radius(), 0);
    EXPECT_EQ(view->signalAlpha(), 0);
    EXPECT_EQ(view->signalColor(), TBAppearance::defaultRedColor());
    view->startAnimation();
    // step is the tick count at which the values are read; x is the expected pulse fraction, which
    // these cases fit as (step mod 100) / 99, so step 50 gives 50/99 and step 101 gives 1/99.
    struct Case {
        unsigned step;
        double x;
    };
    // Step 100 starts the next pulse from nothing; step 99 is fully transparent.
    const Case cases[] = {{1, 1.0 / 99}, {50, 50.0 / 99}, {99, 1.0}, {100, 0.0}, {101, 1.0 / 99}, {200, 0.0}};
    // done counts the ticks already run, so each case only adds the ticks since the previous one;
    // the cases must therefore rise in step.
    unsigned done = 0;
    for (const Case& c : cases) {
        while (done < c.step) {
            // One interval on the clock, then a drained run loop, lets the due timer fire before
            // the count is read.
            clock_->advance(TBRadioSignalView::kTickInterval);
            pf::mainRunLoop().runUntilIdle();
            ++done;
        }
        SCOPED_TRACE(c.step);
        EXPECT_EQ(view->animationStep(), c.step);
        // Radius grows to 62 and line width to 30 as alpha falls to 0 over a pulse; at step 50,
        // radius is 62 × 50/99 ≈ 31.3, width ≈ 15.2 and alpha 49/99 ≈ 0.495.
        EXPECT_NEAR(view->radius(), 62 * c.x, 1e-9);
        EXPECT_NEAR(view->lineWidth(), 30 * c.x, 1e-9);
        EXPECT_NEAR(view->signalAlpha(), 1 - c.x, 1e-9);
    }
    view->stopAnimation();
}

TEST_F(DiscoveryViewsTest, RadioSignalKeepsOneTimerAndRestsAtTheFirstStep) {
    auto view = std::make_shared<TBRadioSignalView>(pf::Rect{{0, 0}, {200, 200}});
    view->startAnimation();
    advance(0.4);  // ten ticks
    EXPECT_EQ(view->animationStep(), 10u);
    const size_t waiting = pf::mainRunLoop().pendingCount();
    view->startAnimation();  // runs already: neither a second timer nor a restart
    EXPECT_EQ(pf::mainRunLoop().pendingCount(), waiting);
    // One more 0.04 s interval reads step 11, so the second start neither restarted the count at 1
    // nor added a second timer's tick.
    advance(0.04);
    EXPECT_EQ(view->animationStep(), 11u);

    // Stopping rests the step at 1, not 0, and a further second leaves it there, so no timer
    // survives the stop.
    view->stopAnimation();
    EXPECT_FALSE(view->isAnimating());
    EXPECT_EQ(view->animationStep(), 1u);
    advance(1);
    EXPECT_EQ(view->animationStep(), 1u);

    auto idle = std::make_shared<TBRadioSignalView>(pf::Rect{{0, 0}, {200, 200}});
    idle->stopAnimation();  // never started: the dot of step 1
    EXPECT_EQ(idle->animationStep(), 1u);
    // Step 1's values follow from x = 1/99: radius 62/99 ≈ 0.63 and alpha 98/99 ≈ 0.99.
    EXPECT_NEAR(idle->radius(), 62.0 / 99, 1e-9);
    EXPECT_NEAR(idle->signalAlpha(), 1 - 1.0 / 99, 1e-9);
}

TEST_F(DiscoveryViewsTest, DiscoveryButtonHitsThirtyPointsOutsideButNotThirtyOne) {
    auto button = std::make_shared<UIDiscoveryButton>(pf::Rect{{100, 100}, {120, 40}});
    struct Case {
        pf::Point p;
        bool inside;
    };
    // Points are in the button's own coordinates for its 120×40 bounds, so touches count from 30
    // points before each edge to 30 after it: x from −30 to 150 and y from −30 to 70, corners
    // included; one point more misses.
    const Case cases[] = {{{60, 20}, true},   {{-30, 20}, true},  {{-31, 20}, false}, {{150, 20}, true},
                          {{151, 20}, false}, {{60, -30}, true},  {{60, -31}, false}, {{60, 70}, true},
                          {{60, 71}, false},  {{-30, -30}, true}, {{-31, -30}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.p.x << "," << c.p.y);
        EXPECT_EQ(button->pointInside(c.p, nullptr), c.inside);
    }
    EXPECT_EQ(button->layer()->cornerRadius(), TBAppearance::defaultCornerRadius());
    // The border is one device pixel wide: 1 / screen scale, so 0.5 points at scale 2.
    EXPECT_EQ(button->layer()->borderWidth(), 1.0 / pf::Screen::scale());
}

TEST_F(DiscoveryViewsTest, HelpButtonPillKeepsItsHeightAndItsMiddleAndGrowsFromWhereTheLocationSays) {
    for (unsigned location : {0u, 1u}) {
        SCOPED_TRACE(location);
        auto button = TBDiscoveryHelpButton::create({{100, 50}, {80, 30}});
        button->setTitle("Help", pf::ControlStateNormal);
        auto pill = button->roundedRectLayer();
        ASSERT_TRUE(pill);
        EXPECT_EQ(button->layer()->sublayers().front(), pill);
        // The pill is the button's first sublayer, drawn as its whole 80×30 bounds with corner
        // radius 15, half the height, so its ends are round.
        EXPECT_EQ(pill->path(), pf::Path::roundedRect({{0, 0}, {80, 30}}, 15));
        button->setExpandLocation(location);

        button->sendActionsForControlEvents(pf::ControlEventTouchUpInside);  // collapsed: expands
        ASSERT_TRUE(button->expanded());
        EXPECT_EQ(button->currentTitle(), TBLocalizedString("discovery/supportEmail"));
        const double w1 = button->bounds().size.width;
        EXPECT_GT(w1, 80);
        // The whole pill takes a touch: the button keeps the pill's height; and it keeps its
        // middle, where the constraints that place it hold it.
        EXPECT_EQ(button->bounds().size.height, 30);
        // The frame began at x 100 with width 80, so its middle is 140, kept whatever width the
        // support address needs.
        EXPECT_DOUBLE_EQ(button->frame().midX(), 140);
        EXPECT_EQ(button->frame().origin.y, 50);
        // The growth is stored under key "path", eases in and out over 0.3 s and stays after it
        // ends (forwards fill, not removed), so the layer keeps showing the wide pill.
        const pf::LayerAnimation* grow = pill->animationForKey("path");
        ASSERT_TRUE(grow);
        EXPECT_EQ(grow->duration, 0.3);
        EXPECT_EQ(grow->timing, pf::LayerAnimation::Timing::EaseInEaseOut);
        EXPECT_EQ(grow->fillMode, pf::LayerAnimation::FillMode::Forwards);
        EXPECT_FALSE(grow->removedOnCompletion);
        // The pill keeps the old height whatever height the new title asks for.
        EXPECT_EQ(std::get<pf::Path>(grow->toValue), pf::Path::roundedRect({{0, 0}, {w1, 30}}, 15));
        // At location 1 the animation starts from the old 80-wide pill centred in the new width: x
        // = w1/2 − 40, so w1 = 160 starts it at 40, covering 40 to 120; location 0 gives no start
        // value.
        if (location == 1) {
            EXPECT_EQ(std::get<pf::Path>(grow->fromValue),
                      pf::Path::roundedRect({{w1 / 2 - 40, 0}, {80, 30}}, 15));
        } else {
            EXPECT_TRUE(std::holds_alternative<std::monostate>(grow->fromValue));
        }

        // Expanding an expanded button and collapsing a collapsed one change nothing.
        pill->removeAllAnimations();
        // With animations cleared, a repeated expand adds none, while a collapse restores the help
        // title, keeps the middle at 140 and animates the path again; the second collapse adds
        // nothing.
        button->expandButton();
        EXPECT_EQ(pill->animationForKey("path"), nullptr);
        button->collapseButton();
        EXPECT_FALSE(button->expanded());
        EXPECT_EQ(button->currentTitle(), TBLocalizedString("discovery/help"));
        EXPECT_DOUBLE_EQ(button->frame().midX(), 140);
        ASSERT_TRUE(pill->animationForKey("path"));
        pill->removeAllAnimations();
        button->collapseButton();
        EXPECT_EQ(pill->animationForKey("path"), nullptr);
    }
}

TEST_F(DiscoveryViewsTest, SnapshotOfTheViews) {
    auto root = std::make_shared<pf::View>(pf::Rect{{0, 0}, {480, 240}});
    root->setBackgroundColor(TBAppearance::defaultRedColor());
    auto radio = std::make_shared<TBRadioSignalView>(pf::Rect{{0, 0}, {160, 160}});
    radio->setSignalColor(pf::Color::whiteColor());
    root->addSubview(radio);
    radio->startAnimation();
    // Forty real ticks run, then after the stop the timer callback is called forty times by hand,
    // so the picture shows a pulse set by those calls with no running timer.
    advance(40 * TBRadioSignalView::kTickInterval);
    radio->stopAnimation();
    for (int i = 0; i < 40; ++i) radio->__animationTimerCallback();
    auto separator = std::make_shared<TBDiscoverySeparatorLabel>(pf::Rect{{160, 0}, {320, 80}});
    separator->setBackgroundColor(pf::Color::whiteColor());
    root->addSubview(separator);
    auto help = TBDiscoveryHelpButton::create({{200, 120}, {90, 32}});
    help->setTitle(TBLocalizedString("discovery/help"), pf::ControlStateNormal);
    help->setTitleColor(pf::Color::whiteColor(), pf::ControlStateNormal);
    root->addSubview(help);
    auto button = std::make_shared<UIDiscoveryButton>(pf::Rect{{200, 180}, {140, 40}});
    button->setTitle("Connect", pf::ControlStateNormal);
    root->addSubview(button);
    EXPECT_TRUE(pf::writeSnapshotPNG(*root, snapshotPath("discovery-views.png")));
}

}  // namespace
