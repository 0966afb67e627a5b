/*
 * Drives a sidebar switch, its knob and the sidebar buttons and containers with scripted touches
 * on a manual clock, checking state changes, the actions sent, knob positions, hit areas, the
 * knob's pulse, the badge and the highlight. Each switch test calls SwitchTest::make first, and
 * calling it again rebuilds every part, so one test can run several fresh cases. The run loop is
 * drained after taps and clock steps so deferred work finishes before the checks. TearDown stops
 * any pulse and releases the script before its last drain.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../Accessory/AccessoryFixture.h"
#include "Platform/UI/Animation.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/UI/TouchDispatcher.h"
#include "SharedUI/TBAppearance.h"
#include "WorkspaceUI/Sidebar/TBSidebarButtons.h"
#include "WorkspaceUI/Sidebar/TBSidebarSwitch.h"

namespace {

using accessory_test::ConsoleCapture;
using pf::Point;
using pf::Rect;

// Keeps each sender of "changed:" in order, so tests can count the actions and check that they
// came from the switch.
struct Target : pf::Object {
    Target() {
        registerAction("changed:", [this](pf::Object* sender) { senders.push_back(sender); });
    }
    std::vector<pf::Object*> senders;
};

// A switch 60 wide and `height` high at (100, 100) in a window: the knob (20 by 20) at the left,
// the top label's middle at y 16 and the bottom label's at y 44.
class SwitchTest : public ::testing::Test {
protected:
    // awakeFromNib runs only once the labels and knob are subviews, have been handed to the
    // switch, and the switch sits in the window. The knob starts at y 6, centred on the top
    // label's middle (16 − 10).
    void make(double height = 60) {
        window = std::make_shared<pf::Window>(Rect{{0, 0}, {400, 400}});
        sw = std::make_shared<TBSidebarSwitch>(Rect{{100, 100}, {60, height}});
        top = std::make_shared<pf::Label>(Rect{{26, 6}, {30, 20}});
        bottom = std::make_shared<pf::Label>(Rect{{26, 34}, {30, 20}});
        knob = std::make_shared<TBSidebarSwitchKnob>(Rect{{4, 6}, {20, 20}});
        for (const auto& v : std::vector<std::shared_ptr<pf::View>>{top, bottom, knob}) sw->addSubview(v);
        sw->setTopLabel(top);
        sw->setBottomLabel(bottom);
        sw->setKnobView(knob);
        window->addSubview(sw);
        sw->awakeFromNib();
        target = std::make_shared<Target>();
        sw->setTarget(target);
        sw->setAction("changed:");
        script = std::make_unique<pf::TouchScript>(window, clock);
    }
    void TearDown() override {
        if (knob) knob->stopPulseAnimation();
        script.reset();
        pf::mainRunLoop().runUntilIdle();
    }
    // A drag of the knob from its centre by dy (the pan begins on the way, after 12 points).
    void dragKnob(double dy) {
        // For the knob at (4, 6) in the switch at (100, 100), the centre in window coordinates is
        // (114, 116).
        const Point c = knob->convertPointTo(knob->bounds().center(), window.get());
        uint64_t id = script->down(c);
        script->move(id, {c.x, c.y + (dy >= 0 ? 12 : -12)});
        script->move(id, {c.x, c.y + dy});
        script->up(id);
    }

    // Declared before the override that takes it, since members are built in declaration order.
    std::shared_ptr<pf::ManualClock> clock = std::make_shared<pf::ManualClock>();
    pf::ClockOverride useClock{clock};
    ConsoleCapture console;
    std::shared_ptr<pf::Window> window;
    std::shared_ptr<TBSidebarSwitch> sw;
    std::shared_ptr<pf::Label> top, bottom;
    std::shared_ptr<TBSidebarSwitchKnob> knob;
    std::shared_ptr<Target> target;
    std::unique_ptr<pf::TouchScript> script;
};

// After setState(1) the knob sits at 34 (the bottom label's middle 44 − 10). The tap at (130, 110)
// lands at (30, 10) inside the switch, and the checks then see state 0 with the knob back at 6.
TEST_F(SwitchTest, ATapFlipsTheStateAnimatedAndSendsOneAction) {
    make();
    sw->setState(1);
    EXPECT_TRUE(target->senders.empty()) << "setting the state sends nothing";
    EXPECT_EQ(knob->frame().origin.y, 34);
    script->tap({130, 110});
    pf::mainRunLoop().runUntilIdle();
    EXPECT_EQ(sw->state(), 0);
    ASSERT_EQ(target->senders.size(), 1u);
    EXPECT_EQ(target->senders[0], sw.get());
    EXPECT_EQ(knob->frame().origin.y, 6);
    auto move = pf::AnimationLog::lastChanging(*knob, "position");
    ASSERT_TRUE(move);
    EXPECT_EQ(move->duration, 0.2);
    EXPECT_EQ(top->textColor(), TBAppearance::sidebarActiveTextColor(false));
    EXPECT_EQ(bottom->textColor(), TBSidebarSwitch::grayTextColor(false));
}

// The knob's centre is left at a point, and the state goes to the nearer label middle, 16 or 44.
// Example: 29.5 is 13.5 from the top and 14.5 from the bottom, so a drag from state 1 gives 0 and
// one action. 30 is 14 from both and gives 1.
TEST_F(SwitchTest, ADragEndsInTheStateOfTheNearerLabelAndATieGivesOne) {
    struct Case {
        int64_t start;
        double knobCentre;  // where the drag leaves the knob's centre
        int64_t end;
        size_t actions;
    };
    // Label middles at 16 and 44: 30 is the tie.
    const Case cases[] = {{0, 30, 1, 1}, {0, 29, 0, 0}, {1, 31, 1, 0}, {1, 29.5, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.knobCentre);
        make();
        sw->setState(c.start);
        // The middle is 16 in state 0 and 44 in state 1. Going from state 0 to a centre of 30
        // drags by 14.
        const double from = knob->frame().midY();
        dragKnob(c.knobCentre - from);
        EXPECT_EQ(sw->state(), c.end);
        EXPECT_EQ(target->senders.size(), c.actions) << "a drag that ends where it began sends nothing";
        EXPECT_EQ(knob->frame().origin.y, c.end == 0 ? 6 : 34) << "the knob snaps to the label";
    }
}

// The knob stops 2 points inside a 60 by 60 area, even in a switch 100 high. So maxX and maxY are
// 60 − 2 = 58, and the origin is (2, 2).
TEST_F(SwitchTest, TheKnobStaysInsideTheTrackWithA2PointMargin) {
    make(100);
    dragKnob(200);
    EXPECT_EQ(sw->state(), 1);
    make(100);
    const Point c = knob->convertPointTo(knob->bounds().center(), window.get());
    uint64_t id = script->down(c);
    script->move(id, {c.x, c.y + 12});
    script->move(id, {c.x + 100, c.y + 200});
    EXPECT_EQ(knob->frame().maxY(), 58) << "not below the 60-point track";
    EXPECT_EQ(knob->frame().maxX(), 58);
    script->move(id, {c.x - 100, c.y - 200});
    EXPECT_EQ(knob->frame().origin, (Point{2, 2}));
    script->up(id);
}

// In the switch's own coordinates the cases put its top limit between −20 and −25, its bottom
// between 80 and 90, and its left between −4 and −5.
TEST_F(SwitchTest, HitMarginsOfTheSwitchAndTheKnob) {
    make(100);
    struct Case {
        Point p;
        bool inside;
    };
    for (Case c : {Case{{30, -20}, true}, Case{{30, -25}, false}, Case{{30, 80}, true}, Case{{30, 90}, false},
                   Case{{-4, 10}, true}, Case{{-5, 10}, false}}) {
        EXPECT_EQ(sw->pointInside(c.p, nullptr), c.inside) << c.p.x << "," << c.p.y;
    }
    for (Case c : {Case{{10, -48}, true}, Case{{10, -49}, false}, Case{{-4, 67}, true}, Case{{25, 10}, false}}) {
        EXPECT_EQ(knob->pointInside(c.p, nullptr), c.inside) << c.p.x << "," << c.p.y;
    }
}

// A middle of 30.25 puts the knob's top at 30.25 − 10 = 20.25, which is rounded up to 21.
TEST_F(SwitchTest, TheKnobsYIsRoundedUpToAWholePoint) {
    make();
    bottom->setFrame({{26, 20.25}, {30, 20}});  // middle at 30.25
    sw->setState(1);
    EXPECT_EQ(knob->frame().origin.y, 21);
}

TEST_F(SwitchTest, AStateOtherThan0Or1IsLoggedAndStored) {
    make();
    sw->setState(2);
    EXPECT_EQ(sw->state(), 2);
    EXPECT_EQ(console.count("labelToSelect nil"), 1u);
}

// Indices count ticks of 1/24 s from 0. Alpha falls by 0.05 a tick from 1.0 at index 0 to 0.05 at
// 19 (19 steps), holds at 20, climbs back to 1.0 at 39, holds at 40 and falls again at 41.
TEST_F(SwitchTest, APulseRunsOneTimerWithA40TickCycleAndStopsOpaque) {
    make();
    const pf::Color normal = knob->backgroundColor();
    sw->startPulseAnimation();
    auto timer = knob->pulseTimer();
    ASSERT_TRUE(timer);
    sw->startPulseAnimation();
    EXPECT_EQ(knob->pulseTimer(), timer) << "a second start keeps the one timer";
    EXPECT_EQ(knob->backgroundColor(), TBAppearance::sidebarBackgroundErrorColor());
    std::vector<double> alphas;
    for (int tick = 0; tick < 42; ++tick) {
        clock->advance(1.0 / 24);
        pf::mainRunLoop().runUntilIdle();
        alphas.push_back(knob->alpha());
    }
    EXPECT_NEAR(alphas[0], 1.0, 1e-9);
    EXPECT_NEAR(alphas[1], 0.95, 1e-9);
    EXPECT_NEAR(alphas[19], 0.05, 1e-9);
    EXPECT_NEAR(alphas[20], 0.05, 1e-9) << "each end shows on two ticks";
    EXPECT_NEAR(alphas[39], 1.0, 1e-9);
    EXPECT_NEAR(alphas[40], 1.0, 1e-9);
    EXPECT_NEAR(alphas[41], 0.95, 1e-9) << "a cycle is 40 ticks";
    sw->stopPulseAnimation();
    EXPECT_FALSE(knob->pulseTimer());
    EXPECT_EQ(knob->alpha(), 1.0);
    EXPECT_NE(knob->backgroundColor(), TBAppearance::sidebarBackgroundErrorColor());
    (void)normal;
}

// The tap still flips the state from its initial 0 to 1. Only the action is missing, and that is
// reported once on the console.
TEST_F(SwitchTest, AMissingTargetIsReportedAndNothingElseHappens) {
    make();
    sw->setTarget(nullptr);
    script->tap({130, 110});
    pf::mainRunLoop().runUntilIdle();
    EXPECT_EQ(sw->state(), 1);
    EXPECT_EQ(console.count("doesnt respond to changed:"), 1u);
}

// ---- Buttons and containers

TEST(SidebarButtonsTest, StateButtonTakesTouchesOnlyInItsCircle) {
    // The circle has radius 30 around (30, 30). (58, 30) is 28 from the centre and counts; (59,
    // 59) is about 41 away and does not.
    auto b = std::make_shared<TBSidebarStateButton>(Rect{{0, 0}, {60, 60}});
    EXPECT_TRUE(b->pointInside({58, 30}, nullptr));
    EXPECT_FALSE(b->pointInside({59, 59}, nullptr)) << "inside the bounds, outside the circle";
    EXPECT_EQ(b->layer()->cornerRadius(), 30);
    EXPECT_EQ(b->backgroundColor(), pf::Color::white(0.33, 0.1)) << "the faint disc";
}

// Corner radius 7 is half the badge's 14-point side, which makes it a round dot.
TEST(SidebarButtonsTest, TheBadgeShowsARedDotWithOneAtTheUpperRight) {
    auto b = std::make_shared<TBSidebarStateButton>(Rect{{0, 0}, {60, 60}});
    EXPECT_TRUE(b->badgeLayer()->isHidden());
    EXPECT_TRUE(b->badgeLabel()->layer()->isHidden());
    b->setBadgeVisible(true);
    EXPECT_FALSE(b->badgeLayer()->isHidden());
    EXPECT_FALSE(b->badgeLabel()->layer()->isHidden());
    EXPECT_EQ(b->badgeLayer()->frame(), (Rect{{38, 4}, {14, 14}}));
    EXPECT_EQ(b->badgeLayer()->cornerRadius(), 7);
    EXPECT_EQ(b->badgeLayer()->backgroundColor(), pf::Color::redColor());
    EXPECT_EQ(b->badgeLabel()->text(), "1");
    b->setBadgeVisible(false);
    EXPECT_TRUE(b->badgeLayer()->isHidden());
    EXPECT_TRUE(b->badgeLabel()->layer()->isHidden());
}

TEST(SidebarButtonsTest, HighlightIsTheBackgroundAndACancelClearsIt) {
    auto window = std::make_shared<pf::Window>(Rect{{0, 0}, {200, 200}});
    auto b = std::make_shared<TBSidebarButton>(Rect{{10, 10}, {50, 50}});
    window->addSubview(b);
    auto clock = std::make_shared<pf::ManualClock>();
    pf::ClockOverride useClock{clock};
    pf::TouchScript script(window, clock);
    uint64_t id = script.down({30, 30});
    EXPECT_EQ(b->backgroundColor(), pf::Color::white(1, 0.7));
    EXPECT_FALSE(b->isHighlighted()) << "the button's own highlight never shows";
    script.cancel(id);
    EXPECT_EQ(b->backgroundColor(), pf::Color::clearColor());
}

// Alpha 0.005 does not catch, 0.01 does, and a hidden subview does not catch even at alpha 1. (50,
// 50) lies in the container but in no subview.
TEST(SidebarButtonsTest, ContainerAsksOnlyShownSubviews) {
    auto c = std::make_shared<TBSidebarContainerView>(Rect{{0, 0}, {100, 100}});
    auto sub = std::make_shared<pf::View>(Rect{{10, 10}, {20, 20}});
    c->addSubview(sub);
    struct Case {
        double alpha;
        bool hidden;
        bool inside;
    };
    for (Case k : {Case{0.005, false, false}, Case{0.01, false, true}, Case{1, true, false}}) {
        sub->setAlpha(k.alpha);
        sub->setHidden(k.hidden);
        EXPECT_EQ(c->pointInside({15, 15}, nullptr), k.inside) << k.alpha << " " << k.hidden;
    }
    sub->setHidden(false);
    sub->setAlpha(1);
    EXPECT_FALSE(c->pointInside({50, 50}, nullptr)) << "between the buttons touches go through";
    auto box = std::make_shared<TBSidebarBoxView>();
    EXPECT_EQ(box->layer()->cornerRadius(), 12);
}

}  // namespace
