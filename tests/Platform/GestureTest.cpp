/*
 * Drives gesture recognisers with scripted touches on a manual clock and checks what they report.
 * The cases cover tap counting, a single tap that waits for a double tap, pan translation and
 * velocity, pinch scale, simultaneous recognition allowed by a delegate, how recognisers cancel or
 * delay the touches a view receives, and recognisers disabled or removed mid-touch. The
 * GestureTest fixture builds a window holding one full-size TouchView, a Log target and a
 * TouchScript bound to the window and the clock. add() makes a recogniser, hooks it to the Log and
 * puts it on the view. Log turns each action into a "<name> <state>" line and TouchView records
 * the phases it receives; tests compare these lists to what they expect.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Foundation/Clock.h"
#include "Platform/UI/Gesture.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/UI/TouchDispatcher.h"

namespace {

using pf::GestureRecognizer;
using pf::Point;
using pf::Rect;
using State = GestureRecognizer::State;

// "?" is returned only for a value outside the six listed states.
const char* stateName(State s) {
    switch (s) {
        case State::Possible: return "possible";
        case State::Began: return "began";
        case State::Changed: return "changed";
        case State::Ended: return "ended";
        case State::Cancelled: return "cancelled";
        case State::Failed: return "failed";
    }
    return "?";
}

// Writes "<name> <state>" for every action it receives.
class Log : public pf::Object {
public:
    std::vector<std::string> lines;
    // `detail` adds what the recogniser reports at that moment (values reset after a gesture).
    void listen(const std::shared_ptr<GestureRecognizer>& r, const std::string& name,
                std::function<std::string(GestureRecognizer&)> detail = {}) {
        // Each name gets its own action string, so one Log can serve several recognisers and still
        // tell their reports apart.
        std::string action = "__" + name + ":";
        registerAction(action, [this, name, detail](pf::Object* sender) {
            auto& r = *static_cast<GestureRecognizer*>(sender);
            // The detail is read at the moment of the action, while the recogniser still holds
            // that gesture's values.
            lines.push_back(name + " " + stateName(r.state()) + (detail ? " " + detail(r) : ""));
        });
        // The Log registers itself as a target through a shared pointer to itself, which the
        // fixture's make_shared provides.
        r->addTarget(sharedAs<Log>(), action);
    }
};

// A view that writes its touch phases.
class TouchView : public pf::View {
public:
    using pf::View::View;
    std::vector<std::string> phases;
    // Each phase is logged with the number of touches in its set, e.g. "began 2" for a two-finger
    // press.
    void touchesBegan(const pf::TouchSet& t, const pf::Event*) override { phases.push_back("began " + count(t)); }
    void touchesMoved(const pf::TouchSet& t, const pf::Event*) override { phases.push_back("moved " + count(t)); }
    void touchesEnded(const pf::TouchSet& t, const pf::Event*) override { phases.push_back("ended " + count(t)); }
    void touchesCancelled(const pf::TouchSet& t, const pf::Event*) override {
        phases.push_back("cancelled " + count(t));
    }

private:
    static std::string count(const pf::TouchSet& t) { return std::to_string(t.size()); }
};

class GestureTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Drains work left queued by earlier tests, then puts the view in the window so scripted
        // touches land on it.
        pf::mainRunLoop().runUntilIdle();
        window->addSubview(view);
    }
    // Runs queued work once more so nothing pending leaks into the next test.
    void TearDown() override { pf::mainRunLoop().runUntilIdle(); }

    template <class R>
    std::shared_ptr<R> add(const std::string& name) {
        auto r = std::make_shared<R>();
        log->listen(r, name);
        view->addGestureRecognizer(r);
        return r;
    }

    // Members are initialised in declaration order. The clock exists before `use` installs it, and
    // the window and clock exist before `script`, which is built from both.
    std::shared_ptr<pf::ManualClock> clock = std::make_shared<pf::ManualClock>();
    pf::ClockOverride use{clock};
    std::shared_ptr<pf::Window> window = std::make_shared<pf::Window>(Rect{{0, 0}, {1024, 768}});
    std::shared_ptr<TouchView> view = std::make_shared<TouchView>(Rect{{0, 0}, {1024, 768}});
    std::shared_ptr<Log> log = std::make_shared<Log>();
    pf::TouchScript script{window, clock};
};

TEST_F(GestureTest, DoubleTapMakesTheSingleTapThatWaitsForItFail) {
    auto single = add<pf::TapGestureRecognizer>("single");
    auto twice = add<pf::TapGestureRecognizer>("double");
    twice->setNumberOfTapsRequired(2);
    // The single tap may report only after the double tap has failed.
    single->requireGestureRecognizerToFail(twice);

    script.doubleTap({100, 100});
    // The double tap succeeded, so the single tap that waits for it never reports.
    EXPECT_EQ(log->lines, (std::vector<std::string>{"double ended"}));
    script.wait(1);
    EXPECT_EQ(log->lines, (std::vector<std::string>{"double ended"}));

    // Alone, a single tap recognises once the double tap gave up, one tap interval after the lift.
    log->lines.clear();
    script.tap({300, 300});
    EXPECT_TRUE(log->lines.empty());
    // Just under one tap interval after the lift the double tap has not yet given up. The next
    // 0.02 s takes the clock to kTapInterval + 0.01, past it.
    script.wait(pf::TapGestureRecognizer::kTapInterval - 0.01);
    EXPECT_TRUE(log->lines.empty());
    script.wait(0.02);
    EXPECT_EQ(log->lines, (std::vector<std::string>{"single ended"}));
    EXPECT_EQ(single->locationInView(view.get()), (Point{300, 300}));
}

TEST_F(GestureTest, TapsCountTapsAndTouches) {
    struct Case {
        const char* name;
        size_t taps, touches;
        std::function<void(pf::TouchScript&)> play;
        bool recognised;
    };
    const Case cases[] = {
        {"one tap", 1, 1, [](pf::TouchScript& s) { s.tap({100, 100}); }, true},
        {"two-finger tap wanted, one finger", 1, 2, [](pf::TouchScript& s) { s.tap({100, 100}); }, false},
        {"two-finger tap", 1, 2, [](pf::TouchScript& s) { s.tap({100, 100}, 2); }, true},
        {"three fingers for a two-finger tap", 1, 2, [](pf::TouchScript& s) { s.tap({100, 100}, 3); }, false},
        {"double tap", 2, 1, [](pf::TouchScript& s) { s.doubleTap({100, 100}); }, true},
        {"taps too far apart in time", 2, 1,
         [](pf::TouchScript& s) {
             s.tap({100, 100});
             // Half a second between taps is expected to be too long for the two to count as a
             // double tap.
             s.wait(0.5);
             s.tap({100, 100});
         },
         false},
        {"taps too far apart in space", 2, 1,
         [](pf::TouchScript& s) {
             s.tap({100, 100});
             // The second tap lands 200 points from the first.
             s.tap({300, 100});
         },
         false},
        {"a finger that wanders is no tap", 1, 1,
         [](pf::TouchScript& s) { s.drag({100, 100}, {130, 100}, 3, 0.05); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = std::make_shared<pf::TapGestureRecognizer>();
        r->setNumberOfTapsRequired(c.taps);
        r->setNumberOfTouchesRequired(c.touches);
        log->lines.clear();
        log->listen(r, "tap");
        view->addGestureRecognizer(r);
        c.play(script);
        // A one-second wait lets any pending tap resolve before the reports are counted.
        script.wait(1);
        EXPECT_EQ(log->lines.size(), c.recognised ? 1u : 0u);
        // Removed so the next case's recogniser is the only one on the view.
        view->removeGestureRecognizer(r.get());
    }
}

TEST_F(GestureTest, SecondTouchAtThePlaceOfTheFirstCountsAsSecondTap) {
    std::vector<uint64_t> counts;
    class Counter : public TouchView {
    public:
        using TouchView::TouchView;
        std::vector<uint64_t>* out = nullptr;
        void touchesBegan(const pf::TouchSet& t, const pf::Event*) override {
            // `out` must be set before touches arrive; the test sets it right after construction.
            for (auto& touch : t) out->push_back(touch->tapCount());
        }
    };
    auto counter = std::make_shared<Counter>(Rect{{0, 0}, {500, 500}});
    counter->out = &counts;
    window->addSubview(counter);
    script.doubleTap({50, 50});
    script.wait(1);
    script.tap({50, 50});
    // The double tap at (50,50) gives tap counts 1 and 2. After a one-second pause, a tap at the
    // same place starts again at 1.
    EXPECT_EQ(counts, (std::vector<uint64_t>{1, 2, 1}));
}

TEST_F(GestureTest, PanReportsTranslationAndPinchReportsScale) {
    auto pan = std::make_shared<pf::PanGestureRecognizer>();
    // A one-touch limit keeps the later two-finger pinch from also moving the pan.
    pan->setMaximumNumberOfTouches(1);
    log->listen(pan, "pan", [this](GestureRecognizer& r) {
        auto& p = static_cast<pf::PanGestureRecognizer&>(r);
        return pf::toString(p.translationInView(view.get())) + " " + pf::toString(p.velocityInView(view.get()));
    });
    view->addGestureRecognizer(pan);
    auto pinch = std::make_shared<pf::PinchGestureRecognizer>();
    log->listen(pinch, "pinch", [](GestureRecognizer& r) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.3f", static_cast<pf::PinchGestureRecognizer&>(r).scale());
        return std::string(buf);
    });
    view->addGestureRecognizer(pinch);

    // A 100-point drag in 10 steps of 0.02 s gives 500 points per second. The first report comes
    // at 20 points, so the first 10-point step did not begin the pan.
    script.drag({100, 100}, {200, 100}, 10, 0.2);  // 10 points every 0.02 s
    ASSERT_EQ(log->lines.size(), 10u);
    EXPECT_EQ(log->lines.front(), "pan began {20, 0} {500, 0}");
    EXPECT_EQ(log->lines[1], "pan changed {30, 0} {500, 0}");
    EXPECT_EQ(log->lines.back(), "pan ended {100, 0} {500, 0}");

    log->lines.clear();
    // The span grows from 100 to 200 in 10 steps over 0.3 s. The first step reaches 110 (scale
    // 1.1) and the last 200 (scale 2.0).
    script.pinch({500, 400}, 100, 200, 10, 0.3);
    ASSERT_GE(log->lines.size(), 3u);
    EXPECT_EQ(log->lines.front(), "pinch began 1.100");
    EXPECT_EQ(log->lines.back(), "pinch ended 2.000");
    // rfind with position 0 tests for the prefix, so every line must come from the pinch and none
    // from the pan.
    for (const auto& line : log->lines) EXPECT_EQ(line.rfind("pinch", 0), 0u) << line;
}

TEST_F(GestureTest, PinchGoesOnWithOneFingerAndEndsWithTheLast) {
    auto pinch = add<pf::PinchGestureRecognizer>("pinch");
    auto ids = script.downMany({{400, 400}, {500, 400}});
    // The fingers start 100 apart and spread to 140 (380 to 520), a scale of 1.4.
    script.moveMany(ids, {{380, 400}, {520, 400}});
    EXPECT_EQ(pinch->state(), State::Began);
    script.up(ids[1]);
    script.move(ids[0], {370, 400});
    EXPECT_EQ(pinch->state(), State::Changed);
    // With one finger left, moving it keeps the scale at its last two-finger value of 1.4.
    EXPECT_NEAR(pinch->scale(), 1.4, 1e-9);
    EXPECT_EQ(pinch->numberOfTouches(), 1u);
    script.up(ids[0]);
    EXPECT_EQ(log->lines.back(), "pinch ended");
}

// Two fingers moving together, their distance kept, begin a pinch only when it begins on moving,
// and only once their middle moved past the pan's hysteresis; a spread begins it either way.
TEST_F(GestureTest, PinchBeginsOnTwoFingersMovingTogetherOnlyWhenAskedTo) {
    struct Case {
        const char* name;
        bool beginsOnMove;
        Point left, right;  // where the fingers go from (400,400) and (500,400)
        State after;
    };
    // In "moved together" the fingers' middle goes from (450,400) to (480,420), about 36 points.
    // In the hysteresis case it goes to (458,404), about 8.9 points, which stays under the
    // threshold.
    const Case cases[] = {
        {"spread", false, {390, 400}, {510, 400}, State::Began},
        {"moved together", false, {430, 420}, {530, 420}, State::Possible},
        {"spread, on moving", true, {390, 400}, {510, 400}, State::Began},
        {"moved together, on moving", true, {430, 420}, {530, 420}, State::Began},
        {"moved within the hysteresis, on moving", true, {408, 404}, {508, 404}, State::Possible},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto pinch = add<pf::PinchGestureRecognizer>("pinch");
        pinch->setBeginsOnMove(c.beginsOnMove);
        auto ids = script.downMany({{400, 400}, {500, 400}});
        script.moveMany(ids, {c.left, c.right});
        EXPECT_EQ(pinch->state(), c.after);
        // The scale is the new span over the starting 100, e.g. 510 - 390 = 120 gives 1.2, and
        // moving together gives 1.0.
        if (c.after == State::Began) EXPECT_NEAR(pinch->scale(), (c.right.x - c.left.x) / 100, 1e-9);
        script.upMany(ids);
        view->removeGestureRecognizer(pinch.get());
    }
}

TEST_F(GestureTest, OneRecogniserAtATimeUnlessTheDelegateAllowsBoth) {
    class Both : public pf::GestureRecognizerDelegate {
    public:
        bool shouldRecognizeSimultaneouslyWithGestureRecognizer(GestureRecognizer&, GestureRecognizer&) override {
            return true;
        }
    };
    auto pan = add<pf::PanGestureRecognizer>("pan");
    auto pinch = add<pf::PinchGestureRecognizer>("pinch");
    // Two fingers move together (a pan), then spread (a pinch).
    auto play = [this] {
        // The fingers first move 50 points together keeping 100 apart, which reads as a pan, then
        // spread to 200 apart.
        auto ids = script.downMany({{400, 400}, {500, 400}});
        script.moveMany(ids, {{450, 400}, {550, 400}});
        script.moveMany(ids, {{400, 400}, {600, 400}});
        script.upMany(ids);
    };
    play();
    // The pan begins first, and without a delegate the pinch never begins beside it.
    EXPECT_EQ(log->lines.front(), "pan began");
    EXPECT_EQ(std::count(log->lines.begin(), log->lines.end(), "pinch began"), 0);

    log->lines.clear();
    auto both = std::make_shared<Both>();
    // The delegate is set only on the pinch, and its answer alone lets both run.
    pinch->setDelegate(both);
    play();
    EXPECT_EQ(std::count(log->lines.begin(), log->lines.end(), "pinch began"), 1);
    EXPECT_EQ(std::count(log->lines.begin(), log->lines.end(), "pan began"), 1);
}

TEST_F(GestureTest, DelegateDecidesWhatARecogniserTakesAndWhetherItBegins) {
    class Gate : public pf::GestureRecognizerDelegate {
    public:
        bool receive = true;
        bool begin = true;
        bool shouldReceiveTouch(GestureRecognizer&, pf::Touch&) override { return receive; }
        bool gestureRecognizerShouldBegin(GestureRecognizer&) override { return begin; }
    };
    auto gate = std::make_shared<Gate>();
    auto pan = add<pf::PanGestureRecognizer>("pan");
    pan->setDelegate(gate);

    // When touches are refused, the recogniser sees nothing and the view gets the whole drag.
    gate->receive = false;
    script.drag({100, 100}, {200, 100});
    EXPECT_TRUE(log->lines.empty());
    EXPECT_EQ(view->phases.front(), "began 1");
    EXPECT_EQ(view->phases.back(), "ended 1");

    gate->receive = true;
    // When begin is refused, the recogniser fails, and the view's touch still reaches its end.
    gate->begin = false;
    view->phases.clear();
    script.drag({100, 100}, {200, 100});
    EXPECT_TRUE(log->lines.empty());
    EXPECT_EQ(view->phases.back(), "ended 1") << "a failed recogniser releases the view's touches";
}

TEST_F(GestureTest, RecognisingCancelsTheViewsTouchesAndDelaysHoldThem) {
    // Recognises at the first touch, as the workspace's close recogniser does.
    class AtFirstTouch : public GestureRecognizer {
    public:
        void touchesBegan(const pf::TouchSet& t, const pf::Event* e) override {
            GestureRecognizer::touchesBegan(t, e);
            // The base handler runs first so the recogniser tracks the touches before it reports.
            setState(Recognized);
        }
    };
    struct Case {
        const char* name;
        std::function<std::shared_ptr<GestureRecognizer>()> make;
        std::function<void(pf::TouchScript&)> play;
        std::vector<std::string> viewSees;
    };
    const Case cases[] = {
        {"a pan that begins cancels the view's touch",
         [] { return std::make_shared<pf::PanGestureRecognizer>(); },
         [](pf::TouchScript& s) {
             // A 5-point move reaches the view; the 30-point move begins the pan, which cancels
             // the view's touch.
             auto id = s.down({100, 100});
             s.move(id, {105, 100});
             s.move(id, {130, 100});
             s.up(id);
         },
         {"began 1", "moved 1", "cancelled 1"}},
        {"without cancelling the view sees everything",
         [] {
             auto r = std::make_shared<pf::PanGestureRecognizer>();
             r->setCancelsTouchesInView(false);
             return r;
         },
         [](pf::TouchScript& s) { s.drag({100, 100}, {200, 100}, 4); },
         {"began 1", "moved 1", "moved 1", "moved 1", "moved 1", "ended 1"}},
        {"delayed began reaches the view once the recogniser failed",
         [] {
             auto r = std::make_shared<pf::TapGestureRecognizer>();
             r->setNumberOfTapsRequired(2);
             r->setDelaysTouchesBegan(true);
             return r;
         },
         [](pf::TouchScript& s) {
             // The held began is delivered only after the double tap fails, which the one-second
             // wait allows.
             s.tap({100, 100});
             s.wait(1);
         },
         {"began 1", "ended 1"}},
        {"a recogniser that recognises at once hides the touch from the view",
         [] {
             auto r = std::make_shared<AtFirstTouch>();
             r->setDelaysTouchesBegan(true);
             return r;
         },
         [](pf::TouchScript& s) { s.tap({100, 100}); }, {}},
        {"one that neither delays nor cancels is invisible to the view",
         [] {
             auto r = std::make_shared<AtFirstTouch>();
             r->setCancelsTouchesInView(false);
             r->setDelaysTouchesEnded(false);
             return r;
         },
         [](pf::TouchScript& s) { s.tap({100, 100}); }, {"began 1", "ended 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case adds its recogniser fresh and removes it afterwards, so cases don't see each
        // other's recognisers.
        auto r = c.make();
        view->addGestureRecognizer(r);
        view->phases.clear();
        c.play(script);
        EXPECT_EQ(view->phases, c.viewSees);
        view->removeGestureRecognizer(r.get());
    }
}

TEST_F(GestureTest, PassThroughRecogniserSeesEveryPhaseAsSets) {
    class PassThrough : public GestureRecognizer {
    public:
        std::vector<std::string> seen;
        void touchesBegan(const pf::TouchSet& t, const pf::Event* e) override {
            GestureRecognizer::touchesBegan(t, e);
            seen.push_back("began " + std::to_string(t.size()));
        }
        void touchesMoved(const pf::TouchSet& t, const pf::Event* e) override {
            GestureRecognizer::touchesMoved(t, e);
            seen.push_back("moved " + std::to_string(t.size()));
        }
        void touchesEnded(const pf::TouchSet& t, const pf::Event* e) override {
            GestureRecognizer::touchesEnded(t, e);
            seen.push_back("ended " + std::to_string(t.size()));
        }
    };
    class Alongside : public pf::GestureRecognizerDelegate {
    public:
        bool shouldRecognizeSimultaneouslyWithGestureRecognizer(GestureRecognizer&, GestureRecognizer&) override {
            return true;
        }
    };
    auto alongside = std::make_shared<Alongside>();
    auto pass = std::make_shared<PassThrough>();
    pass->setDelegate(alongside);
    // Neither cancelling nor delaying ended, so the pass-through recogniser leaves the view's
    // touches alone.
    pass->setCancelsTouchesInView(false);
    pass->setDelaysTouchesEnded(false);
    view->addGestureRecognizer(pass);
    auto pan = add<pf::PanGestureRecognizer>("pan");
    // This pan needs exactly two fingers, matching the two scripted touches.
    pan->setMinimumNumberOfTouches(2);
    pan->setMaximumNumberOfTouches(2);
    pan->setCancelsTouchesInView(false);

    auto ids = script.downMany({{100, 100}, {200, 100}});
    script.moveMany(ids, {{130, 100}, {230, 100}});
    // Separate lifts arrive as two one-touch sets, whereas the press and the move arrived as sets
    // of 2.
    script.up(ids[0]);
    script.up(ids[1]);
    EXPECT_EQ(pass->seen, (std::vector<std::string>{"began 2", "moved 2", "ended 1", "ended 1"}));
    EXPECT_EQ(log->lines.front(), "pan began");
    EXPECT_EQ(log->lines.back(), "pan ended");

    // Disabled, it receives nothing; disabling mid-gesture cancels a running one.
    pass->setEnabled(false);
    pass->seen.clear();
    log->lines.clear();
    ids = script.downMany({{100, 100}, {200, 100}});
    script.moveMany(ids, {{130, 100}, {230, 100}});
    // Disabling the pan after it began cancels the running gesture.
    pan->setEnabled(false);
    script.upMany(ids);
    EXPECT_TRUE(pass->seen.empty());
    EXPECT_EQ(log->lines, (std::vector<std::string>{"pan began", "pan cancelled"}));
}

// A recogniser turned off or taken off its view mid-touch: the touches it follows end for it, as
// cancelled, so nothing it holds waits for an end that would never come.
TEST_F(GestureTest, TheTouchesOfARecogniserThatLeavesEndForIt) {
    class Follower : public GestureRecognizer {
    public:
        std::vector<std::string> seen;
        void touchesBegan(const pf::TouchSet& t, const pf::Event* e) override {
            GestureRecognizer::touchesBegan(t, e);
            seen.push_back("began " + std::to_string(t.size()));
        }
        void touchesEnded(const pf::TouchSet& t, const pf::Event* e) override {
            GestureRecognizer::touchesEnded(t, e);
            seen.push_back("ended " + std::to_string(t.size()));
        }
        void touchesCancelled(const pf::TouchSet& t, const pf::Event* e) override {
            GestureRecognizer::touchesCancelled(t, e);
            seen.push_back("cancelled " + std::to_string(t.size()));
        }
    };
    struct Case {
        const char* name;
        std::function<void(const std::shared_ptr<Follower>&)> leave;
        std::function<void(const std::shared_ptr<Follower>&)> back;
    } cases[] = {
        {"turned off", [](const auto& r) { r->setEnabled(false); }, [](const auto& r) { r->setEnabled(true); }},
        {"taken off its view", [this](const auto& r) { view->removeGestureRecognizer(r.get()); },
         [this](const auto& r) { view->addGestureRecognizer(r); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto follower = std::make_shared<Follower>();
        // The follower doesn't cancel touches, so the view keeps its own through the leave.
        follower->setCancelsTouchesInView(false);
        view->addGestureRecognizer(follower);
        auto ids = script.downMany({{100, 100}, {200, 100}});
        script.up(ids[0]);
        // Leaving with one finger still down cancels that remaining touch for the follower.
        c.leave(follower);
        EXPECT_EQ(follower->seen, (std::vector<std::string>{"began 2", "ended 1", "cancelled 1"}));
        // After the leave the follower tracks no touches.
        EXPECT_EQ(follower->numberOfTouches(), 0u);
        script.up(ids[1]);
        // Lifting the second finger after the leave adds nothing to what the follower saw.
        EXPECT_EQ(follower->seen.size(), 3u) << "nothing after it left";
        // Back again, the next touches come whole.
        c.back(follower);
        follower->seen.clear();
        script.tap({300, 300});
        EXPECT_EQ(follower->seen, (std::vector<std::string>{"began 1", "ended 1"}));
        view->removeGestureRecognizer(follower.get());
    }
}

// The canvas's five recognisers: one-finger pan, pinch waiting for the pan, zoom-in double tap,
// zoom-out two-finger tap, and a reject tap waiting for both zoom taps.
TEST_F(GestureTest, CanvasGesturesTellTheirTapsApart) {
    auto pan = add<pf::PanGestureRecognizer>("pan");
    pan->setMaximumNumberOfTouches(1);
    pan->setDelaysTouchesBegan(true);
    auto pinch = add<pf::PinchGestureRecognizer>("pinch");
    pinch->setDelaysTouchesBegan(true);
    // A two-finger gesture fails the one-finger pan, and only then may the pinch begin.
    pinch->requireGestureRecognizerToFail(pan);
    auto zoomIn = add<pf::TapGestureRecognizer>("zoomIn");
    zoomIn->setNumberOfTapsRequired(2);
    auto zoomOut = add<pf::TapGestureRecognizer>("zoomOut");
    zoomOut->setNumberOfTouchesRequired(2);
    auto reject = add<pf::TapGestureRecognizer>("reject");
    reject->setDelaysTouchesBegan(true);
    // The reject tap waits for both zoom taps to fail, so a single tap reports only once it can be
    // neither a double tap nor a two-finger tap.
    reject->requireGestureRecognizerToFail(zoomIn);
    reject->requireGestureRecognizerToFail(zoomOut);

    struct Case {
        const char* name;
        std::function<void(pf::TouchScript&)> play;
        std::vector<std::string> reports;
    };
    const Case cases[] = {
        {"double tap zooms in", [](pf::TouchScript& s) { s.doubleTap({300, 300}); }, {"zoomIn ended"}},
        {"two-finger tap zooms out", [](pf::TouchScript& s) { s.tap({300, 300}, 2); }, {"zoomOut ended"}},
        {"one tap is rejected", [](pf::TouchScript& s) { s.tap({300, 300}); }, {"reject ended"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log->lines.clear();
        c.play(script);
        // A one-second wait lets the waiting recognisers resolve before the lines are compared.
        script.wait(1);
        EXPECT_EQ(log->lines, c.reports);
    }
    log->lines.clear();
    script.drag({300, 300}, {400, 300});
    script.wait(1);
    EXPECT_EQ(log->lines.front(), "pan began");
    EXPECT_EQ(log->lines.back(), "pan ended");
    // Counts lines that don't start with "pan": a drag must produce no tap or pinch report.
    EXPECT_EQ(std::count_if(log->lines.begin(), log->lines.end(),
                            [](const std::string& l) { return l.rfind("pan", 0) != 0; }),
              0);
}

}  // namespace
