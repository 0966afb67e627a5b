/*
 * Tests the constraint layout through views placed by layoutIfNeeded. It covers constraints on one
 * view solved axis by axis, chains across siblings and nested views, the visual format parser,
 * where activation installs a constraint and how leaving a superview drops it, controller hooks
 * around a pass, layout inside an animation, form-sheet sizing with size transitions, and a
 * two-state sample screen checked both by frames and by pixels of its snapshot. The fixture
 * installs a ManualClock and drains the main run loop around each test, so deferred passes and
 * animations run only when step advances time.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/UI/Animation.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/UI/Controls.h"
#include "Platform/UI/Layer.h"
#include "Platform/UI/Path.h"
#include "Platform/UI/LayoutConstraint.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/UI/Snapshot.h"
#include "Platform/UI/ViewController.h"

namespace {

using pf::Color;
using pf::LayoutConstraint;
using pf::Rect;
using A = pf::LayoutAttribute;
using ViewPtr = std::shared_ptr<pf::View>;

class LayoutConstraintTest : public ::testing::Test {
protected:
    void SetUp() override { loop.runUntilIdle(); }
    void TearDown() override { loop.runUntilIdle(); }
    // Advances the manual clock by dt seconds and then drains the loop, so timers and animations
    // due by then fire; moving the clock alone runs nothing.
    void step(double dt) {
        clock->advance(dt);
        loop.runUntilIdle();
    }
    // Views stay transparent unless a colour is given; colours matter only for the snapshot test.
    static ViewPtr box(Rect frame, Color color = Color::clearColor()) {
        auto v = std::make_shared<pf::View>(frame);
        v->setBackgroundColor(color);
        return v;
    }
    std::shared_ptr<pf::ManualClock> clock = std::make_shared<pf::ManualClock>();
    // Members initialise in declaration order, so clock exists before `use` installs it; the
    // override lasts as long as the fixture.
    pf::ClockOverride use{clock};
    pf::RunLoop& loop = pf::mainRunLoop();
};

TEST_F(LayoutConstraintTest, OneViewIsPlacedAxisByAxisFromItsActiveConstraints) {
    // Each case constrains v, which starts at (10, 10, 50, 40) in a 400 × 300 superview s.
    using Make = std::function<std::vector<std::shared_ptr<LayoutConstraint>>(const ViewPtr& v, const ViewPtr& s)>;
    struct Case {
        const char* what;
        Make make;
        Rect want;
        bool conflict = false;
    };
    const Case cases[] = {
        {"leading and width", [](auto& v, auto& s) {
             // Leading is s's leading, 0, plus 20, so x becomes 20; width 100 replaces 50, while y
             // and height keep their starting values.
             return std::vector{LayoutConstraint::create(v, A::Leading, s, A::Leading, 1, 20),
                                LayoutConstraint::create(v, A::Width, 100)};
         }, {{20, 10}, {100, 40}}},
        {"both edges (the trailing one as the superview's)", [](auto& v, auto& s) {
             // Here s is the first item: s.trailing = v.trailing + 30 puts v's right edge at 400 −
             // 30 = 370, and with its left edge at 20 the width becomes 350.
             return std::vector{LayoutConstraint::create(v, A::Left, s, A::Left, 1, 20),
                                LayoutConstraint::create(s, A::Trailing, v, A::Trailing, 1, 30)};
         }, {{20, 10}, {350, 40}}},
        {"centred with a width", [](auto& v, auto& s) {
             // The centre goes to 400 / 2 = 200, and width 100 makes x = 200 − 50 = 150.
             return std::vector{LayoutConstraint::create(v, A::CenterX, s, A::CenterX),
                                LayoutConstraint::create(v, A::Width, 100)};
         }, {{150, 10}, {100, 40}}},
        {"edge and centre fix the size", [](auto& v, auto& s) {
             // Top 100 with centre 150 leaves half a height of 50, so the height becomes 100 and
             // the width stays 50.
             return std::vector{LayoutConstraint::create(v, A::Top, s, A::Top, 1, 100),
                                LayoutConstraint::create(v, A::CenterY, s, A::CenterY, 1, 0)};
         }, {{10, 100}, {50, 100}}},
        {"a position alone keeps the size", [](auto& v, auto& s) {
             // Bottom = 300 − 20 = 280; the kept height of 40 gives y = 240.
             return std::vector{LayoutConstraint::create(v, A::Bottom, s, A::Bottom, 1, -20)};
         }, {{10, 240}, {50, 40}}},
        {"a size alone keeps the origin", [](auto& v, auto&) {
             return std::vector{LayoutConstraint::create(v, A::Height, 80)};
         }, {{10, 10}, {50, 80}}},
        {"multipliers", [](auto& v, auto& s) {
             // Width = 0.5 × 400 = 200 and centre y = 0.5 × 150 = 75; the kept height of 40 gives
             // y = 75 − 20 = 55, and x stays 10.
             return std::vector{LayoutConstraint::create(v, A::Width, s, A::Width, 0.5, 0),
                                LayoutConstraint::create(v, A::CenterY, s, A::CenterY, 0.5, 0)};
         }, {{10, 55}, {200, 40}}},
        {"height from its own width", [](auto& v, auto&) {
             // Both sides may be the same view: width 120 is set first in the pass and the height
             // follows as 0.5 × 120 = 60.
             return std::vector{LayoutConstraint::create(v, A::Height, v, A::Width, 0.5, 0),
                                LayoutConstraint::create(v, A::Width, 120)};
         }, {{10, 10}, {120, 60}}},
        {"an inactive one counts for nothing", [](auto& v, auto& s) {
             auto off = LayoutConstraint::create(v, A::Leading, s, A::Leading, 1, 300);
             auto on = LayoutConstraint::create(v, A::Leading, s, A::Leading, 1, 30);
             // These two install themselves, so make returns nothing; switching `off` off after
             // installing leaves only the leading of 30 in force.
             s->addConstraints({off, on});
             off->setActive(false);
             return std::vector<std::shared_ptr<LayoutConstraint>>{};
         }, {{30, 10}, {50, 40}}},
        {"a third that agrees", [](auto& v, auto& s) {
             // Its right = s.left + 120 = 120 is what 20 + 100 already gives, so nothing is
             // logged.
             return std::vector{LayoutConstraint::create(v, A::Leading, s, A::Leading, 1, 20),
                                LayoutConstraint::create(v, A::Width, 100),
                                LayoutConstraint::create(v, A::Right, s, A::Left, 1, 120)};
         }, {{20, 10}, {100, 40}}},
        {"a third that disagrees is left out", [](auto& v, auto& s) {
             // It would put v's right edge at 400 − 5 = 395 against 120; the earlier pair wins,
             // and the pass logs the conflict instead of failing.
             return std::vector{LayoutConstraint::create(v, A::Leading, s, A::Leading, 1, 20),
                                LayoutConstraint::create(v, A::Width, 100),
                                LayoutConstraint::create(s, A::Trailing, v, A::Trailing, 1, 5)};
         }, {{20, 10}, {100, 40}}, true},
        {"two widths that disagree", [](auto& v, auto&) {
             // As above, the width listed first, 100, is the one kept.
             return std::vector{LayoutConstraint::create(v, A::Width, 100), LayoutConstraint::create(v, A::Width, 90)};
         }, {{10, 10}, {100, 40}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh capture per case, so the log checks see only this case's pass.
        pf::LogCapture log;
        auto s = box({{0, 0}, {400, 300}});
        auto v = box({{10, 10}, {50, 40}});
        s->addSubview(v);
        // Constraints only take effect in the layout pass; adding them leaves the frame alone
        // until layoutIfNeeded.
        s->addConstraints(c.make(v, s));
        EXPECT_EQ(v->frame(), (Rect{{10, 10}, {50, 40}})) << "nothing moves before the layout pass";
        s->layoutIfNeeded();
        EXPECT_EQ(v->frame(), c.want);
        EXPECT_EQ(log.contains("Unable to simultaneously satisfy constraints"), c.conflict);
        EXPECT_LE(log.errors().size(), 1u) << "one line per broken constraint";
    }
}

TEST_F(LayoutConstraintTest, SiblingsAndDistantViewsSettleWhateverTheirOrder) {
    auto root = box({{0, 0}, {400, 300}});
    auto left = box({{0, 0}, {10, 10}});
    auto right = box({{0, 0}, {10, 10}});
    auto card = box({{200, 100}, {100, 100}});
    auto inner = box({{10, 10}, {20, 20}});  // inside the card
    auto follower = box({{0, 0}, {10, 10}});
    // Added before the `left` it depends on, so the solve cannot follow child order.
    root->addSubview(right);  // depends on `left`, which comes later
    root->addSubview(left);
    root->addSubview(card);
    card->addSubview(inner);
    root->addSubview(follower);
    // A 2× scale: constraints place the untransformed bounds, so the test checks bounds and centre
    // rather than the scaled frame.
    right->setTransform(pf::AffineTransform::scale(2, 2));
    root->addConstraints({
        LayoutConstraint::create(right, A::Leading, left, A::Trailing, 1, 10),
        LayoutConstraint::create(right, A::Top, left, A::Top),
        LayoutConstraint::create(right, A::Width, left, A::Width, 2, 0),
        LayoutConstraint::create(left, A::Leading, root, A::Leading, 1, 20),
        LayoutConstraint::create(left, A::Width, 30),
        LayoutConstraint::create(left, A::Top, root, A::Top, 1, 40),
        LayoutConstraint::create(follower, A::Top, inner, A::Bottom, 1, 5),
        LayoutConstraint::create(follower, A::Leading, inner, A::Leading),
    });
    root->layoutIfNeeded();
    // Leading 20, top 40, width 30; the height 10 is kept.
    EXPECT_EQ(left->frame(), (Rect{{20, 40}, {30, 10}}));
    EXPECT_EQ(right->bounds().size, (pf::Size{60, 10}));
    // Its leading is left's trailing 50 + 10 = 60 and its width is 2 × 30 = 60, so the centre is
    // (60 + 30, 40 + 5) = (90, 45).
    EXPECT_EQ(right->center(), (pf::Point{90, 45})) << "placed untransformed at x 60";
    EXPECT_EQ(right->transform(), pf::AffineTransform::scale(2, 2)) << "the transform stays";
    // inner sits at (10, 10, 20, 20) inside the card at (200, 100), so its bottom in root is 130;
    // follower gets top 135 and leading 210.
    EXPECT_EQ(follower->frame(), (Rect{{210, 135}, {10, 10}})) << "below a view inside another";
}

TEST_F(LayoutConstraintTest, VisualFormatPinsOneViewToItsSuperviewsEdges) {
    struct Case {
        const char* format;
        size_t constraints;
        Rect want;  // v starts at (10, 10, 50, 40) in 400 × 300
    };
    // A format without an orientation is horizontal; "|-20-[v]-30-|" leaves 400 − 20 − 30 = 350
    // wide, and "V:[v]-5-|" puts the bottom at 295, so y = 255.
    const Case cases[] = {
        {"H:|[v]|", 2, {{0, 10}, {400, 40}}},
        {"V:|[v]|", 2, {{10, 0}, {50, 300}}},
        {"|-20-[v]-30-|", 2, {{20, 10}, {350, 40}}},
        {"V: | -10- [v]", 1, {{10, 10}, {50, 40}}},
        {"V:[v]-5-|", 1, {{10, 255}, {50, 40}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        auto s = box({{0, 0}, {400, 300}});
        auto v = box({{10, 10}, {50, 40}});
        s->addSubview(v);
        auto made = LayoutConstraint::constraintsWithVisualFormat(c.format, {{"v", v}});
        ASSERT_EQ(made.size(), c.constraints);
        // constraintsWithVisualFormat only builds constraints; addConstraints is what makes them
        // count.
        for (const auto& k : made) EXPECT_FALSE(k->isActive()) << "made, not installed";
        s->addConstraints(made);
        s->layoutIfNeeded();
        EXPECT_EQ(v->frame(), c.want);
    }

    auto s = box({{0, 0}, {400, 300}});
    auto v = box({{10, 10}, {50, 40}});
    auto loose = box({{0, 0}, {1, 1}});
    s->addSubview(v);
    // Each bad format, from a bare dash, a repeated view, an unknown name, an unfinished spacing,
    // an unknown orientation to an unclosed bracket, gives no constraints and one log line, never
    // a partial set.
    for (const char* bad : {"H:|-[v]-|", "H:|[v][v]|", "H:|[w]|", "H:|[v]-20-", "Z:|[v]|", "H:|[v"}) {
        SCOPED_TRACE(bad);
        pf::LogCapture log;
        EXPECT_TRUE(LayoutConstraint::constraintsWithVisualFormat(bad, {{"v", v}}).empty());
        EXPECT_TRUE(log.contains("Unable to parse constraint format")) << "a line, not a crash";
    }
    pf::LogCapture log;
    // loose was never added to a view, so its | edges have nothing to refer to.
    EXPECT_TRUE(LayoutConstraint::constraintsWithVisualFormat("|[loose]|", {{"loose", loose}}).empty());
    EXPECT_TRUE(log.contains("has no superview"));
}

TEST_F(LayoutConstraintTest, ActivationInstallsWhereTheItemsMeetAndLeavingASuperviewDropsTies) {
    auto root = box({{0, 0}, {400, 300}});
    auto steps = box({{0, 0}, {300, 100}});
    auto one = box({{0, 0}, {100, 100}});
    auto two = box({{0, 0}, {100, 100}});
    auto label = box({{0, 0}, {80, 20}});
    root->addSubview(steps);
    steps->addSubview(one);
    steps->addSubview(two);
    two->addSubview(label);
    auto oneLeft = LayoutConstraint::create(one, A::Leading, steps, A::Leading, 1, 10);
    auto twoAfterOne = LayoutConstraint::create(two, A::Leading, one, A::Trailing, 1, 20);
    auto labelInTwo = LayoutConstraint::create(label, A::Leading, two, A::Leading, 1, 5);
    auto labelToRoot = LayoutConstraint::create(label, A::Top, root, A::Top, 1, 7);
    // Activation installs each constraint on the nearest view that holds both items: steps for one
    // and steps, two for label inside it, root for label and root.
    for (const auto& c : {oneLeft, twoAfterOne, labelInTwo, labelToRoot}) c->setActive(true);
    EXPECT_EQ(oneLeft->installedOn(), steps.get());
    EXPECT_EQ(labelInTwo->installedOn(), two.get());
    EXPECT_EQ(labelToRoot->installedOn(), root.get());
    root->layoutIfNeeded();
    // one's leading 10 plus its width 100 puts its trailing at 110, so two starts at 110 + 20 =
    // 130.
    EXPECT_EQ(two->frame().origin.x, 130);

    // Switched off it stays installed, so a weak outlet can switch it on again.
    oneLeft->setActive(false);
    EXPECT_FALSE(oneLeft->isActive());
    EXPECT_EQ(oneLeft->installedOn(), steps.get());
    // The constant changes while the constraint is off, and switching it on asks for a pass on the
    // next loop turn instead of running one now.
    oneLeft->setConstant(0);
    oneLeft->setActive(true);
    loop.runUntilIdle();  // the change asked for a pass on the next turn
    EXPECT_EQ(one->frame().origin.x, 0);
    // With one at 0 its trailing is 100, so two is at 100 + 20 = 120.
    EXPECT_EQ(two->frame().origin.x, 120);

    // Without its first step, the second step moves to the left edge, and nothing conflicts.
    pf::LogCapture log;
    // Removing one drops every constraint that names it, so twoAfterOne ends inactive and
    // uninstalled and the new leading of 0 on two meets nothing that disagrees.
    one->removeFromSuperview();
    EXPECT_EQ(twoAfterOne->installedOn(), nullptr);
    EXPECT_FALSE(twoAfterOne->isActive());
    EXPECT_EQ(oneLeft->installedOn(), nullptr);
    steps->addConstraint(LayoutConstraint::create(two, A::Leading, steps, A::Leading, 1, 0));
    steps->layoutIfNeeded();
    EXPECT_EQ(two->frame().origin.x, 0);
    EXPECT_TRUE(log.errors().empty());

    // A subtree keeps its own ties and loses those to the outside.
    two->removeFromSuperview();
    EXPECT_EQ(labelInTwo->installedOn(), two.get());
    EXPECT_EQ(labelToRoot->installedOn(), nullptr);

    // Items that never meet cannot be tied.
    auto stranger = box({{0, 0}, {1, 1}});
    // stranger has no superview, so it shares no ancestor with root; activation fails, the
    // constraint stays inactive and the log names it by its identifier.
    auto orphan = LayoutConstraint::create(stranger, A::Top, root, A::Top);
    orphan->setIdentifier("orphan");
    orphan->setActive(true);
    EXPECT_FALSE(orphan->isActive());
    EXPECT_TRUE(log.contains("'orphan'"));
    EXPECT_TRUE(log.contains("no common ancestor"));
}

TEST_F(LayoutConstraintTest, ControllerHooksWrapTheLayoutAndAnimatedLayoutIsAnAnimation) {
    class Page : public pf::ViewController {
    public:
        std::vector<std::string> calls;
        ViewPtr logo = box({{0, 0}, {60, 60}});
        std::shared_ptr<LayoutConstraint> up, down;
        // Runs on the first view() call; only `up` is installed, while `down` stays built but
        // inactive for the animated switch.
        void loadView() override {
            setView(box({{0, 0}, {400, 300}}));
            view()->addSubview(logo);
            up = LayoutConstraint::create(logo, A::Top, view(), A::Top, 1, 10);
            down = LayoutConstraint::create(view(), A::Bottom, logo, A::Bottom, 1, 10);
            view()->addConstraint(up);
        }
        void viewWillLayoutSubviews() override { calls.push_back("will y " + std::to_string(int(logo->frame().origin.y))); }
        void viewDidLayoutSubviews() override { calls.push_back("did y " + std::to_string(int(logo->frame().origin.y))); }
    };
    auto page = std::make_shared<Page>();
    page->view()->layoutIfNeeded();
    // The hooks wrap the pass: before it logo is still at y 0, after it at top 10.
    EXPECT_EQ(page->calls, (std::vector<std::string>{"will y 0", "did y 10"}));

    pf::AnimationLog::clear();
    page->up->setActive(false);
    page->down->setActive(true);
    // Switching constraints only marks the layout as needed; the frame waits for a pass.
    EXPECT_EQ(page->logo->frame().origin.y, 10) << "a change of constraints moves nothing by itself";
    std::vector<bool> done;
    // The pass runs inside the animation block, so its frame change is recorded as an animation
    // with this duration and delay.
    pf::Animation::animate(1.0, 0.2, pf::AnimationOptionNone, [&] { page->view()->layoutIfNeeded(); },
                           [&](bool finished) { done.push_back(finished); });
    // down puts the bottom at 300 − 10 = 290, so y = 290 − 60 = 230; the frame holds the end value
    // at once while the animation plays.
    EXPECT_EQ(page->logo->frame().origin.y, 230);
    auto move = pf::AnimationLog::lastChanging(*page->logo, "position");
    ASSERT_TRUE(move);
    EXPECT_EQ(move->duration, 1.0);
    EXPECT_EQ(move->delay, 0.2);
    // Only the position moved, so bounds gets no animation.
    EXPECT_FALSE(move->changed(*page->logo, "bounds")) << "the size did not change";
    // 1.2 s covers the 0.2 s delay plus the 1.0 s duration, so the completion runs once, with
    // finished true.
    step(1.2);
    EXPECT_EQ(done, (std::vector<bool>{true}));
}

TEST_F(LayoutConstraintTest, PreferredContentSizeShapesTheFormSheetAndSizeChangesReachTheControllers) {
    class Recorder : public pf::ViewController {
    public:
        std::vector<std::string>* calls = nullptr;
        std::string name;
        void viewWillTransitionToSize(pf::Size size, pf::TransitionCoordinator& coordinator) override {
            calls->push_back(name + " to " + std::to_string(int(size.width)) + "x" + std::to_string(int(size.height)));
            coordinator.animateAlongsideTransition(
                [this] { calls->push_back(name + " alongside, view " + std::to_string(int(view()->bounds().size.width))); },
                [this] { calls->push_back(name + " done"); });
            pf::ViewController::viewWillTransitionToSize(size, coordinator);
        }
    };
    std::vector<std::string> calls;
    auto window = std::make_shared<pf::Window>(Rect{{0, 0}, {1024, 768}});
    auto root = std::make_shared<Recorder>();
    auto child = std::make_shared<Recorder>();
    // Both controllers write into the same vector, so the order of their calls across both can be
    // checked.
    root->calls = child->calls = &calls;
    root->name = "root";
    child->name = "child";
    window->setRootViewController(root);
    root->addChildViewController(child);
    child->didMoveToParentViewController(root.get());

    auto sheet = std::make_shared<pf::ViewController>();
    sheet->view()->setBackgroundColor(pf::Color::whiteColor());
    sheet->setModalPresentationStyle(pf::ViewController::PresentationStyle::FormSheet);
    sheet->setPreferredContentSize({400, 500});
    root->presentViewController(sheet, false);
    // The sheet takes its preferred size and is centred in 1024 × 768: x = (1024 − 400) / 2 = 312,
    // y = (768 − 500) / 2 = 134.
    EXPECT_EQ(sheet->view()->frame(), (Rect{{312, 134}, {400, 500}}));

    window->transitionToSize({768, 1024});
    // Parent comes before child, first for the size calls and then for the alongside blocks;
    // root's view already reads 768 inside its block, while child's view, in no window, still
    // reads 1024.
    EXPECT_EQ(calls, (std::vector<std::string>{"root to 768x1024", "child to 768x1024", "root alongside, view 768",
                                               "child alongside, view 1024"}))
        << "the child's view is in no window";
    EXPECT_EQ(root->view()->bounds().size, (pf::Size{768, 1024}));
    // The completions run only once the transition's duration has passed on the manual clock,
    // child's last.
    step(pf::Window::kSizeTransitionDuration);
    EXPECT_EQ(calls.back(), "child done");
}

// A small screen in two states, the way the discovery and setup screens switch named outlets:
// a background pinned by the visual format, a logo that moves from the middle to the left, a
// title that follows the logo, a panel that slides in from the right and a help button that keeps
// to the panel's left edge.
TEST_F(LayoutConstraintTest, SampleScreenInTwoStatesMatchesItsFramesAndIsDrawn) {
    auto root = box({{0, 0}, {480, 320}}, Color::white(0.9));
    auto background = box({}, Color::rgba(0.2, 0.3, 0.5));
    auto help = box({{0, 0}, {10, 10}}, Color::rgba(1, 0.8, 0));
    auto panel = box({}, Color::whiteColor());
    auto title = std::make_shared<pf::Label>(Rect{{0, 0}, {120, 20}});
    title->setText("Looking for your computer");
    title->setFont(pf::Font::systemFont(8));
    title->setTextColor(Color::whiteColor());
    title->setTextAlignment(pf::TextAlignment::Center);
    auto logo = box({}, Color::rgba(0.9, 0.1, 0.2));
    logo->layer()->setCornerRadius(30);
    // Dependants before what they depend on: the pass must not care.
    for (const auto& v : std::vector<ViewPtr>{background, help, panel, title, logo}) {
        // Every view has autoresizing-mask translation off before it is added, so its place comes
        // from the constraints below.
        v->setTranslatesAutoresizingMaskIntoConstraints(false);
        root->addSubview(v);
    }
    for (const char* format : {"H:|[bg]|", "V:|[bg]|", "V:|[panel]|"}) {
        // Both names are passed to each format; only those it mentions are used, so "V:|[panel]|"
        // gives the panel the full height of 320.
        root->addConstraints(LayoutConstraint::constraintsWithVisualFormat(format, {{"bg", background}, {"panel", panel}}));
    }
    root->addConstraints({
        LayoutConstraint::create(logo, A::Width, 60),
        LayoutConstraint::create(logo, A::Height, logo, A::Width, 1, 0),
        LayoutConstraint::create(title, A::Top, logo, A::Bottom, 1, 12),
        LayoutConstraint::create(title, A::CenterX, logo, A::CenterX),
        LayoutConstraint::create(panel, A::Width, root, A::Width, 0.5, 0),
        LayoutConstraint::create(help, A::Width, 40),
        LayoutConstraint::create(help, A::Height, 40),
        LayoutConstraint::create(help, A::Trailing, panel, A::Leading, 1, -16),
        LayoutConstraint::create(root, A::Bottom, help, A::Bottom, 1, 16),
    });
    auto logoOnScreenX = LayoutConstraint::create(logo, A::CenterX, root, A::CenterX);
    auto logoOnScreenY = LayoutConstraint::create(logo, A::CenterY, root, A::CenterY, 1, -40);
    auto logoPanelX = LayoutConstraint::create(logo, A::CenterX, root, A::Leading, 1, 80);
    auto logoPanelY = LayoutConstraint::create(logo, A::Top, root, A::Top, 1, 30);
    auto panelOffScreenX = LayoutConstraint::create(panel, A::Leading, root, A::Trailing);
    auto panelOnScreenX = LayoutConstraint::create(root, A::Trailing, panel, A::Trailing);
    const std::shared_ptr<LayoutConstraint> outlets[] = {logoOnScreenX, logoOnScreenY, logoPanelX,
                                                         logoPanelY,    panelOffScreenX, panelOnScreenX};
    // The columns follow the order of outlets: state 0 keeps the logo centred and the panel off to
    // the right, state 1 moves the logo to the left and the panel in.
    const bool states[2][6] = {{true, true, false, false, true, false}, {false, false, true, true, false, true}};

    struct Frames {
        Rect background, logo, title, panel, help;
    };
    const Frames want[2] = {
        {{{0, 0}, {480, 320}}, {{210, 90}, {60, 60}}, {{180, 162}, {120, 20}}, {{480, 0}, {240, 320}},
         {{424, 264}, {40, 40}}},
        {{{0, 0}, {480, 320}}, {{50, 30}, {60, 60}}, {{20, 102}, {120, 20}}, {{240, 0}, {240, 320}},
         {{184, 264}, {40, 40}}},
    };
    std::string dir = std::string(VX_SNAPSHOT_DIR);
    std::filesystem::create_directories(dir);
    for (int state = 0; state < 2; ++state) {
        SCOPED_TRACE("state " + std::to_string(state));
        pf::LogCapture log;
        // All six switch before the pass, so the moment when both logo pairs are off, or both on,
        // never reaches a layout and no conflict is logged.
        for (int i = 0; i < 6; ++i) outlets[i]->setActive(states[state][i]);
        root->layoutIfNeeded();
        // The panel's left corners are rounded by a mask of its bounds, as the discovery screen's.
        auto mask = std::make_shared<pf::ShapeLayer>();
        // The mask is rebuilt each state from the panel's bounds after the pass, which replaces
        // the previous state's mask.
        mask->setFrame(panel->bounds());
        mask->setPath(pf::Path::roundedRect(panel->bounds(), pf::RectCornerTopLeft | pf::RectCornerBottomLeft, {20, 20}));
        panel->layer()->setMask(mask);
        EXPECT_EQ(background->frame(), want[state].background);
        EXPECT_EQ(logo->frame(), want[state].logo);
        EXPECT_EQ(title->frame(), want[state].title);
        EXPECT_EQ(panel->frame(), want[state].panel);
        EXPECT_EQ(help->frame(), want[state].help);
        EXPECT_TRUE(log.errors().empty());

        std::string path = dir + "/constraints-sample-state" + std::to_string(state) + ".png";
        ASSERT_TRUE(pf::writeSnapshotPNG(*root, path));
        auto image = pf::Image::fromPNGFile(path);
        ASSERT_NE(image, nullptr);
        pf::Point logoCentre = logo->center();
        auto px = image->pixelAt(int(logoCentre.x), int(logoCentre.y));
        // The logo's colour scaled to 0–255: 0.9 × 255 ≈ 230, 0.1 × 255 ≈ 26, 0.2 × 255 = 51; the
        // tolerance of 1 allows for rounding.
        EXPECT_NEAR(px.red, 230, 1);
        EXPECT_NEAR(px.green, 26, 1);
        EXPECT_NEAR(px.blue, 51, 1);
        // In state 0 the panel starts at x 480, so the background's red of 0.2 × 255 = 51 shows;
        // in state 1 the panel covers 240–480 and is white.
        EXPECT_EQ(image->pixelAt(470, 10).red, state == 0 ? 51 : 255) << "the panel's white shows only when in";
        if (state == 1) {
            // The point (242, 2) lies within the panel's 20 × 20 rounded top-left corner, so the
            // mask clips it and the background shows through.
            EXPECT_EQ(image->pixelAt(242, 2).red, 51) << "its top-left corner is rounded";
        }
    }
}

}  // namespace
