/*
 * Tests for the pf animation layer on a manual clock: view block animations, whose model values
 * land at once while completions run from the main loop at delay plus duration; keyframes; nested
 * transactions; the display link; the rules for when an animation counts as interrupted; the
 * animation log; keyed layer animations; snapshots of the presented state at a given moment; and
 * hit testing against moving views. step() moves the clock and then drains the loop, so every
 * timer, completion and link tick due by then has run before the next assertion. SetUp and
 * TearDown drain the loop so no work queued by another test runs inside this one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/UI/Animation.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/DisplayLink.h"
#include "Platform/UI/LayerAnimation.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/UI/Snapshot.h"
#include "Platform/UI/View.h"

namespace {

class AnimationTest : public ::testing::Test {
protected:
    void SetUp() override { loop.runUntilIdle(); }
    void TearDown() override { loop.runUntilIdle(); }
    // Moves the clock by `dt` and pumps.
    void step(double dt) {
        // Only the clock moves; nothing due runs until runUntilIdle, so an assertion between the
        // two would see stale state.
        clock->advance(dt);
        loop.runUntilIdle();
    }
    std::shared_ptr<pf::ManualClock> clock = std::make_shared<pf::ManualClock>();
    pf::ClockOverride use{clock};
    pf::RunLoop& loop = pf::mainRunLoop();
};

TEST_F(AnimationTest, FinalValuesAtOnceAndTheCompletionAtDelayPlusDuration) {
    struct Case {
        double duration, delay;
    };
    // The four cases cover no delay, a delay, zero duration with a delay, and a whole second. A
    // 10-by-10 view scaled 2 about its centre has the frame (-5,-5,20,20).
    for (Case c : {Case{0.33, 0}, Case{0.25, 0.15}, Case{0, 0.5}, Case{1.0, 0}}) {
        SCOPED_TRACE(c.duration + c.delay);
        auto view = std::make_shared<pf::View>(pf::Rect{{0, 0}, {10, 10}});
        int completions = 0;
        bool finished = false;
        pf::Animation::animate(
            c.duration, c.delay, pf::AnimationOptionAllowUserInteraction,
            [&] {
                view->setAlpha(0);
                view->setTransform(pf::AffineTransform::scale(2, 2));
            },
            [&](bool f) {
                ++completions;
                finished = f;
            });
        EXPECT_EQ(view->alpha(), 0);
        EXPECT_EQ(view->frame(), (pf::Rect{{-5, -5}, {20, 20}}));
        // Checked 1 ms before delay plus duration and 1 ms after it, so the completion time is
        // pinned to within 2 ms.
        step(c.duration + c.delay - 0.001);
        EXPECT_EQ(completions, 0);
        step(0.002);
        EXPECT_EQ(completions, 1);
        EXPECT_TRUE(finished);
    }
}

TEST_F(AnimationTest, ZeroLengthCompletesOnTheNextTurnAndRepeatingNever) {
    int completions = 0;
    // Even a zero-length animation completes on a later loop turn, never inside animate().
    pf::Animation::animate(0, [] {}, [&](bool) { ++completions; });
    EXPECT_EQ(completions, 0) << "never inside the call";
    loop.runUntilIdle();
    EXPECT_EQ(completions, 1);

    // A repeating animation never completes and is not counted among pending completions, even
    // though it keeps running.
    pf::Animation::animate(1, 0, pf::AnimationOptionRepeat | pf::AnimationOptionAutoreverse, [] {},
                           [&](bool) { ++completions; });
    step(100);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(pf::Animation::pendingCompletionCount(), 0u);
}

TEST_F(AnimationTest, KeyframesRunInOrderInsideTheirAnimation) {
    std::vector<std::string> order;
    // Keyframe blocks run synchronously within animateKeyframes, in order. Inside the first one,
    // currentDuration is 0.5 × 1.4 = 0.7, which to_string prints as "0.700000".
    pf::Animation::animateKeyframes(
        1.4, 0, pf::AnimationOptionCalculationModeCubic,
        [&] {
            pf::Animation::addKeyframe(0, 0.5, [&] { order.push_back("first " + std::to_string(pf::Animation::currentDuration())); });
            pf::Animation::addKeyframe(0.5, 0.5, [&] { order.push_back("second"); });
        },
        [&](bool) { order.push_back("done"); });
    EXPECT_EQ(order, (std::vector<std::string>{"first 0.700000", "second"}));
    step(1.4);
    EXPECT_EQ(order.back(), "done");
}

TEST_F(AnimationTest, TransactionsCompleteAfterTheirDurationOrAtOnceWithoutActions) {
    std::vector<std::string> order;
    // The outer transaction lasts 0.33 s. The inner one disables actions, so its completion needs
    // no time and runs on the next turn.
    pf::Transaction::begin();
    pf::Transaction::setAnimationDuration(0.33);
    pf::Transaction::setCompletionBlock([&] { order.push_back("timed"); });
    pf::Transaction::begin();
    pf::Transaction::setDisableActions(true);
    EXPECT_TRUE(pf::Transaction::disableActions());
    pf::Transaction::setCompletionBlock([&] { order.push_back("no actions"); });
    pf::Transaction::commit();
    // Committing the inner transaction restores the outer one's settings: actions are enabled
    // again and the duration is still 0.33.
    EXPECT_FALSE(pf::Transaction::disableActions());
    EXPECT_EQ(pf::Transaction::animationDuration(), 0.33);
    pf::Transaction::commit();
    EXPECT_EQ(pf::Transaction::depth(), 0u);
    // A commit at depth 0 changes nothing and raises no error.
    pf::Transaction::commit();  // unbalanced: ignored
    loop.runUntilIdle();
    EXPECT_EQ(order, (std::vector<std::string>{"no actions"}));
    step(0.33);
    EXPECT_EQ(order, (std::vector<std::string>{"no actions", "timed"}));
}

TEST_F(AnimationTest, CompletionsAndTimersFireInDueOrder) {
    std::vector<std::string> fired;
    // Due times: the animation with delay 0.25 and duration 0.5 ends at 0.75, the same moment as
    // the post. At that tie, the animation, added first, fires first.
    pf::Animation::animate(0.5, 0.25, 0, [] {}, [&](bool) { fired.push_back("animation 0.75"); });
    loop.addTimer(0.5, false, [&](pf::Timer&) { fired.push_back("timer 0.5"); });
    pf::Transaction::begin();
    pf::Transaction::setAnimationDuration(1.0);
    pf::Transaction::setCompletionBlock([&] { fired.push_back("transaction 1.0"); });
    pf::Transaction::commit();
    loop.postAfter(0.75, [&] { fired.push_back("post 0.75"); });
    pf::Animation::animate(0.1, [] {}, [&](bool) { fired.push_back("animation 0.1"); });
    step(2);
    EXPECT_EQ(fired, (std::vector<std::string>{"animation 0.1", "timer 0.5", "animation 0.75", "post 0.75",
                                               "transaction 1.0"}));
}

TEST_F(AnimationTest, DisplayLinkTicksEveryRefreshUntilInvalidated) {
    int ticks = 0;
    // The callback itself pauses the link on its third tick.
    auto link = pf::DisplayLink::create([&](pf::DisplayLink& l) {
        ++ticks;
        if (ticks == 3) l.setPaused(true);
    });
    link->addToRunLoop(loop);
    for (int i = 0; i < 5; ++i) step(pf::DisplayLink::kFrameDuration);
    EXPECT_EQ(ticks, 3) << "paused after the third";
    link->setPaused(false);
    // After resuming, one whole second brings only one tick, not one for each missed frame.
    step(1.0);
    EXPECT_EQ(ticks, 4) << "a late loop skips frames";
    link->invalidate();
    step(1.0);
    EXPECT_EQ(ticks, 4);
    EXPECT_FALSE(link->isValid());
}

TEST_F(AnimationTest, InterruptedAnimationsCompleteOnceWithNoOnTheNextTurn) {
    // Each case acts half way through a one-second fade of `view`. Removing the fade or its
    // "opacity" key, replacing that key, or taking the view or its parent out of the window ends
    // the fade with finished=false. Removing another key, or moving the view within the same
    // window, does not.
    struct Case {
        const char* what;
        unsigned options;
        // Interrupts (or not) the animation that faded `view`, which sits in `window`.
        std::function<void(pf::Window& window, pf::View& view)> act;
        bool interrupts;
    };
    const Case cases[] = {
        {"all animations removed", 0, [](pf::Window&, pf::View& v) { v.layer()->removeAllAnimations(); }, true},
        {"its key removed", 0, [](pf::Window&, pf::View& v) { v.layer()->removeAnimationForKey("opacity"); }, true},
        {"another key removed", 0, [](pf::Window&, pf::View& v) { v.layer()->removeAnimationForKey("bounds"); },
         false},
        {"its key taken by a keyed animation", 0,
         [](pf::Window&, pf::View& v) { v.layer()->addAnimation(pf::LayerAnimation::basic("opacity"), "opacity"); },
         true},
        {"the view leaves the window", 0, [](pf::Window&, pf::View& v) { v.removeFromSuperview(); }, true},
        {"the view's parent leaves the window", 0,
         [](pf::Window&, pf::View& v) { v.superview()->removeFromSuperview(); }, true},
        {"the view moves within the window", 0, [](pf::Window& w, pf::View& v) { w.addSubview(v.sharedView()); },
         false},
        {"a repeating fade removed", pf::AnimationOptionRepeat,
         [](pf::Window&, pf::View& v) { v.layer()->removeAllAnimations(); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto window = std::make_shared<pf::Window>(pf::Rect{{0, 0}, {100, 100}});
        auto parent = std::make_shared<pf::View>(pf::Rect{{0, 0}, {50, 50}});
        auto view = std::make_shared<pf::View>(pf::Rect{{0, 0}, {10, 10}});
        window->addSubview(parent);
        parent->addSubview(view);
        std::vector<bool> calls;
        pf::Animation::animate(
            1.0, 0, c.options, [&] { view->setAlpha(0.5); }, [&](bool finished) { calls.push_back(finished); });
        // The fade is stored on the layer under the key "opacity", which the cases refer to.
        EXPECT_EQ(view->layer()->animationKeys(), (std::vector<std::string>{"opacity"}));
        step(0.5);
        c.act(*window, *view);
        // Even an interrupting act does not call the completion synchronously; it arrives on the
        // next loop turn.
        EXPECT_TRUE(calls.empty()) << "never inside the call that interrupts";
        loop.runUntilIdle();
        if (c.interrupts) {
            EXPECT_EQ(calls, (std::vector<bool>{false}));
        } else {
            EXPECT_TRUE(calls.empty());
        }
        step(10);
        // A repeating fade that nobody interrupts never completes; every other case completes
        // exactly once.
        EXPECT_EQ(calls.size(), c.options & pf::AnimationOptionRepeat && !c.interrupts ? 0u : 1u) << "once";
        if (!c.interrupts) {
            EXPECT_EQ(calls, (std::vector<bool>{true}));
        }
        EXPECT_EQ(view->alpha(), 0.5) << "the final value stays";
        EXPECT_EQ(pf::Animation::pendingCompletionCount(), 0u);
        // An ended animation leaves no entries; a later removal calls nothing more.
        EXPECT_TRUE(view->layer()->animationKeys().empty());
        view->layer()->removeAllAnimations();
        loop.runUntilIdle();
        EXPECT_LE(calls.size(), 1u);
    }
}

TEST_F(AnimationTest, AnimationsThatMoveNothingOrAreOffScreenAreNotInterrupted) {
    // None of these four animations puts anything on a layer: a value set to what it already was,
    // a zero length, a change inside performWithoutAnimation, and a view that is in no window.
    // Later removals or departures therefore interrupt none of them, and all complete finished.
    auto window = std::make_shared<pf::Window>(pf::Rect{{0, 0}, {100, 100}});
    auto loose = std::make_shared<pf::View>(pf::Rect{{0, 0}, {10, 10}});
    auto shown = std::make_shared<pf::View>(pf::Rect{{0, 0}, {10, 10}});
    auto holder = std::make_shared<pf::View>(pf::Rect{{0, 0}, {10, 10}});
    window->addSubview(shown);
    holder->addSubview(loose);
    std::vector<std::string> calls;
    auto note = [&](std::string what) { return [&calls, what](bool f) { calls.push_back(what + (f ? " yes" : " no")); }; };
    pf::Animation::animate(1.0, [&] { shown->setAlpha(1); }, note("unchanged value"));
    pf::Animation::animate(0, [&] { shown->setAlpha(0); }, note("zero length"));
    pf::Animation::animate(1.0, [&] { pf::Animation::performWithoutAnimation([&] { shown->setCenter({3, 3}); }); },
                           note("without animation"));
    pf::Animation::animate(1.0, [&] { loose->setAlpha(0); }, note("never on screen"));
    EXPECT_TRUE(shown->layer()->animationKeys().empty());
    shown->layer()->removeAllAnimations();
    shown->removeFromSuperview();
    loose->removeFromSuperview();
    step(1.0);
    // Sorted, because this test does not fix the order of these completions.
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, (std::vector<std::string>{"never on screen yes", "unchanged value yes", "without animation yes",
                                               "zero length yes"}));
}

// A frame set without animation while a view animation still moves it (a layout pass for a new
// size of the window) shows at once; the animation's other properties go on moving and it completes,
// finished, at its time. Set in another animation, it moves again from there.
TEST_F(AnimationTest, AFrameSetWithoutAnimationWhileOneMovesItShowsAtOnce) {
    // The view slides linearly from x 400 to 200 while fading from 1 to 0.5. Half way through, a
    // new frame is set in one of four ways. Only a new frame set inside another animation keeps
    // the frame moving; in the other cases the presented frame jumps to the model at once.
    struct Case {
        const char* how;
        std::function<void(const std::function<void()>&)> set;
        bool atOnce;
    };
    const Case cases[] = {
        {"outside any animation", [](const std::function<void()>& f) { f(); }, true},
        {"without animation inside one",
         [](const std::function<void()>& f) {
             pf::Animation::animate(1.0, [&] { pf::Animation::performWithoutAnimation(f); });
         },
         true},
        {"in a zero-length animation", [](const std::function<void()>& f) { pf::Animation::animate(0, f); }, true},
        {"in another animation", [](const std::function<void()>& f) { pf::Animation::animate(1.0, f); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        auto window = std::make_shared<pf::Window>(pf::Rect{{0, 0}, {400, 300}});
        auto view = std::make_shared<pf::View>(pf::Rect{{400, 0}, {200, 300}});
        window->addSubview(view);
        std::vector<bool> calls;
        pf::Animation::animate(
            1.0, 0, pf::AnimationOptionCurveLinear,
            [&] {
                view->setFrame({{200, 0}, {200, 300}});
                view->setAlpha(0.5);
            },
            [&](bool finished) { calls.push_back(finished); });
        // A keyed animation of the same property is the layer's own and stays.
        pf::LayerAnimation pulse = pf::LayerAnimation::basic("position");
        pulse.duration = 5;
        // A keyed "position" animation on the window's layer; setting the window's position later
        // must leave it in place.
        window->layer()->addAnimation(pulse, "pulse");
        step(0.5);
        c.set([&] {
            view->setFrame({{100, 0}, {100, 200}});
            window->layer()->setPosition({210, 150});
        });
        const double now = clock->now();
        const pf::Layer& layer = *view->layer();
        EXPECT_EQ(layer.presentedPosition(now) == layer.position(), c.atOnce) << pf::toString(layer.presentedPosition(now));
        EXPECT_EQ(layer.presentedBounds(now) == layer.bounds(), c.atOnce) << pf::toString(layer.presentedBounds(now));
        // 0.5 s into a linear fade from 1 to 0.5 gives opacity 0.75, whichever way the frame was
        // set.
        EXPECT_NEAR(layer.presentedOpacity(now), 0.75, 1e-9) << "the fade goes on";
        EXPECT_TRUE(window->layer()->animationForKey("pulse"));
        step(0.49);
        EXPECT_TRUE(calls.empty());
        // The completion reports finished at 1.0 s, so the frame change did not count as an
        // interruption.
        step(0.02);
        EXPECT_EQ(calls, (std::vector<bool>{true}));
        // By now, 2 s after the start, even the second animation (0.5 s to 1.5 s) is over, so
        // presented and model agree in every case.
        step(1);
        EXPECT_EQ(layer.presentedPosition(clock->now()), layer.position());
        EXPECT_EQ(view->frame(), (pf::Rect{{100, 0}, {100, 200}}));
        EXPECT_EQ(pf::Animation::pendingCompletionCount(), 0u);
        window->layer()->removeAllAnimations();
    }
}

TEST_F(AnimationTest, TheLogRecordsTimingCurveKeyframesAndWhatChanged) {
    // The log is process-wide, so it is cleared first and again at the end.
    pf::AnimationLog::clear();
    auto a = std::make_shared<pf::View>(pf::Rect{{0, 0}, {10, 10}});
    auto b = std::make_shared<pf::View>(pf::Rect{{0, 0}, {10, 10}});
    pf::Animation::animate(1.0, 0.33, pf::AnimationOptionCurveLinear, [&] { a->setAlpha(0); });
    pf::Animation::animateSpring(0.5, 0, 0.7, 0.2, pf::AnimationOptionCurveEaseOut,
                                 [&] { b->setFrame({{5, 5}, {20, 20}}); });
    // The keyframe animation is logged with the EaseInOut curve although CalculationModeCubic was
    // passed. Its second keyframe logs only b's opacity, because the colour change inside it is
    // made without animation.
    pf::Animation::animateKeyframes(1.4, 0, pf::AnimationOptionCalculationModeCubic, [&] {
        pf::Animation::addKeyframe(0, 1.0 / 1.4, [&] { a->setAlpha(1); });
        pf::Animation::addKeyframe(0.2 / 1.4, 1.0 / 1.4, [&] {
            b->setAlpha(0.6);
            pf::Animation::performWithoutAnimation([&] { b->setBackgroundColor(pf::Color::redColor()); });
        });
    });
    // A change made without animation adds no record, which is why exactly three records are
    // expected.
    pf::Animation::performWithoutAnimation([&] { a->setAlpha(0.2); });
    using Kind = pf::AnimationRecord::Kind;
    using Curve = pf::AnimationCurve;
    struct Want {
        Kind kind;
        double duration, delay;
        Curve curve;
        std::vector<std::pair<pf::View*, std::string>> changes;
    };
    const Want want[] = {
        {Kind::Basic, 1.0, 0.33, Curve::Linear, {{a.get(), "opacity"}}},
        {Kind::Spring, 0.5, 0, Curve::EaseOut, {{b.get(), "bounds"}, {b.get(), "position"}}},
        {Kind::Keyframes, 1.4, 0, Curve::EaseInOut, {{a.get(), "opacity"}, {b.get(), "opacity"}}},
    };
    auto records = pf::AnimationLog::records();
    ASSERT_EQ(records.size(), std::size(want)) << "nothing logged without animation";
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& r = records[i];
        EXPECT_EQ(r.kind, want[i].kind);
        EXPECT_EQ(r.duration, want[i].duration);
        EXPECT_EQ(r.delay, want[i].delay);
        EXPECT_EQ(r.curve(), want[i].curve);
        ASSERT_EQ(r.changes.size(), want[i].changes.size());
        for (size_t k = 0; k < r.changes.size(); ++k) {
            EXPECT_EQ(r.changes[k].layer, want[i].changes[k].first->layer().get());
            EXPECT_EQ(r.changes[k].keyPath, want[i].changes[k].second);
        }
    }
    EXPECT_EQ(records[1].damping, 0.7);
    ASSERT_EQ(records[2].keyframes.size(), 2u);
    // Relative start times are fractions of the duration, so multiplying by 1.4 gives 0.2 s.
    EXPECT_DOUBLE_EQ(records[2].keyframes[1].relativeStart * 1.4, 0.2);
    EXPECT_TRUE(records[2].keyframes[1].changes == (std::vector<pf::AnimationRecord::Change>{{b->layer().get(), "opacity"}}));
    // lastChanging returns the newest record that touched the property, here the keyframe fade
    // rather than the basic one.
    auto fade = pf::AnimationLog::lastChanging(*a, "opacity");
    ASSERT_TRUE(fade);
    EXPECT_EQ(fade->kind, Kind::Keyframes) << "the newest";
    EXPECT_FALSE(pf::AnimationLog::lastChanging(*a, "bounds"));

    // Overfilling by five keeps exactly the limit.
    for (size_t i = 0; i < pf::kAnimationLogLimit + 5; ++i) pf::Animation::animate(0.1, [] {});
    EXPECT_EQ(pf::AnimationLog::records().size(), pf::kAnimationLogLimit) << "the newest are kept";
    pf::AnimationLog::clear();
}

TEST_F(AnimationTest, KeyedLayerAnimationsAreRecordedUntilRemovedOrOver) {
    // Keyed layer animations leave the model value alone. Keys are listed in the order they were
    // added, and the empty string is a valid key. An animation is dropped when its active duration
    // ends, unless removedOnCompletion is false. Adding under an existing key replaces that key's
    // animation in place.
    auto layer = std::make_shared<pf::ShapeLayer>();
    pf::Path start = pf::Path::roundedRect({{0, 0}, {40, 30}}, 15);
    layer->setPath(start);
    pf::LayerAnimation grow = pf::LayerAnimation::basic("path");
    grow.toValue = pf::Path::roundedRect({{0, 0}, {120, 30}}, 15);
    grow.duration = 0.3;
    grow.timing = pf::LayerAnimation::Timing::EaseInEaseOut;
    grow.fillMode = pf::LayerAnimation::FillMode::Forwards;
    grow.removedOnCompletion = false;
    layer->addAnimation(grow, "path");
    EXPECT_EQ(layer->path(), start) << "the model value stays";

    pf::LayerAnimation fade = pf::LayerAnimation::basic("opacity");
    fade.fromValue = 1.0;
    fade.toValue = 0.0;
    fade.duration = 0.5;
    fade.repeatCount = 2;
    fade.autoreverses = true;  // 2 s in all
    layer->addAnimation(fade, "fade");
    pf::LayerAnimation pulse = pf::LayerAnimation::basic("transform");
    // HUGE_VAL repeats without end, so this key is never dropped.
    pulse.repeatCount = HUGE_VAL;
    layer->addAnimation(pulse, "");
    EXPECT_EQ(layer->animationKeys(), (std::vector<std::string>{"path", "fade", ""}));
    ASSERT_NE(layer->animationForKey("path"), nullptr);
    EXPECT_EQ(*layer->animationForKey("path"), grow);
    EXPECT_EQ(layer->animationForKey("missing"), nullptr);

    // The fade lasts 0.5 s × 2 for autoreverse × 2 repeats = 2 s, so it is present at 1.999 and
    // gone at 2.001.
    step(1.999);
    EXPECT_NE(layer->animationForKey("fade"), nullptr);
    step(0.002);
    EXPECT_EQ(layer->animationKeys(), (std::vector<std::string>{"path", ""})) << "over after its active duration";
    step(100);
    EXPECT_EQ(layer->animationKeys(), (std::vector<std::string>{"path", ""})) << "kept: not removed on completion";

    pf::LayerAnimation shrink = grow;
    shrink.fromValue = grow.toValue;
    layer->addAnimation(shrink, "path");
    EXPECT_EQ(layer->animationForKey("path")->fromValue, grow.toValue) << "the key's animation is replaced";
    EXPECT_EQ(layer->animationKeys().size(), 2u);
    layer->removeAnimationForKey("path");
    layer->removeAnimationForKey("");
    EXPECT_TRUE(layer->animationKeys().empty());
}

}  // namespace

namespace {

// The mean colour of a picture's pixel block, as 0..255 per component, alpha included.
std::array<double, 4> meanOf(const pf::Image& image, int x0, int y0, int x1, int y1) {
    // The ranges are half-open, [x0,x1) by [y0,y1). Dividing by max(n,1) turns an empty block into
    // zeros instead of a division by zero.
    std::array<double, 4> sum{};
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x, ++n) {
            const auto p = image.pixelAt(x, y);
            sum[0] += p.red, sum[1] += p.green, sum[2] += p.blue, sum[3] += p.alpha;
        }
    for (double& v : sum) v /= std::max(n, 1);
    return sum;
}

// What a window draws at a moment: the model values land at once, but the picture of a moment
// shows each animation where it stands then, delays and the end state an animation keeps included,
// and says whether one is still under way so that the next moment is drawn too.
TEST_F(AnimationTest, PicturesOfAMomentShowAnimationsWhereTheyStandThen) {
    // The box moves 80 points in 1 s after a 0.5 s delay, so its centre goes from 10 to 90. The
    // pill's path grows from 20 to 100 over the same span and keeps its end. At 1.0, half way in:
    // centre 50, alpha 0.75, pill end at 60.
    auto root = std::make_shared<pf::View>(pf::Rect{{0, 0}, {100, 40}});
    auto box = std::make_shared<pf::View>(pf::Rect{{0, 0}, {20, 20}});
    box->setBackgroundColor(pf::Color::rgba(0, 0, 1, 1));
    root->addSubview(box);
    auto pill = std::make_shared<pf::ShapeLayer>();
    pill->setFrame({{0, 20}, {100, 20}});
    pill->setPath(pf::Path::rect({{0, 0}, {20, 20}}));
    pill->setFillColor(pf::Color::rgba(1, 0, 0, 1));
    root->layer()->addSublayer(pill);

    const double start = clock->now();
    pf::Animation::animate(1.0, 0.5, pf::AnimationOptionCurveLinear, [&] {
        box->setFrame({{80, 0}, {20, 20}});
        box->setAlpha(0.5);
    });
    pf::LayerAnimation grow = pf::LayerAnimation::basic("path");
    grow.toValue = pf::Path::rect({{0, 0}, {100, 20}});
    grow.duration = 1.0;
    grow.delay = 0.5;
    grow.timing = pf::LayerAnimation::Timing::Linear;
    grow.fillMode = pf::LayerAnimation::FillMode::Forwards;
    grow.removedOnCompletion = false;
    pill->addAnimation(grow, "path");
    EXPECT_EQ(box->frame().origin.x, 80) << "the model is at its end at once";

    struct Moment {
        double at;
        double boxX;       // where the box's middle shows
        double boxAlpha;
        double pillRight;  // where the pill ends
        bool animating;
    } moments[] = {
        {0.25, 10, 1, 20, true},    // in the delay: as before the block
        {1.0, 50, 0.75, 60, true},  // half way
        {2.0, 90, 0.5, 100, false}, // over: the end, and the pill's kept end
    };
    // A window draws each moment into the picture of an earlier one it no longer shows: nothing of
    // that one may be left.
    std::shared_ptr<pf::Image> earlier;
    for (const Moment& m : moments) {
        SCOPED_TRACE(m.at);
        // Starts at the opposite of the expected value, so the check shows that the snapshot
        // itself wrote the flag.
        bool animating = !m.animating;
        auto image = pf::snapshotLayerPresented(*root->layer(), nullptr, 1, start + m.at, &animating);
        ASSERT_TRUE(image);
        if (earlier) {
            const pf::Image* given = earlier.get();
            // The earlier picture is moved in as the target, so this call must draw into that same
            // buffer and clear what it showed before.
            auto redrawn = pf::snapshotLayerPresented(*root->layer(), nullptr, 1, start + m.at, nullptr, std::move(earlier));
            ASSERT_TRUE(redrawn);
            EXPECT_EQ(redrawn.get(), given) << "drawn into the picture given";
            EXPECT_TRUE(std::equal(image->data(), image->data() + image->stride() * size_t(image->pixelHeight()),
                                   redrawn->data()))
                << "the same as a picture drawn afresh";
        }
        earlier = image;
        EXPECT_EQ(animating, m.animating);
        const int x = int(m.boxX);
        const auto inBox = meanOf(*image, x - 2, 8, x + 2, 12);
        // Blue is sampled at full value and alpha at 255 × boxAlpha, so the fade shows in alpha
        // alone.
        EXPECT_NEAR(inBox[2], 255, 3);
        EXPECT_NEAR(inBox[3], 255 * m.boxAlpha, 4);
        const int r = int(m.pillRight);
        EXPECT_NEAR(meanOf(*image, r - 3, 25, r - 1, 35)[0], 255, 3) << "inside the pill's end";
        // Past the pill's end the pixels must be transparent; at 100 that block would lie outside
        // the 100-point picture.
        if (r < 100) EXPECT_NEAR(meanOf(*image, r + 1, 25, r + 3, 35)[3], 0, 3) << "past the pill's end";
    }
    step(3);
    // A picture of another size (the window was resized) or scale is not drawn into.
    auto still = pf::snapshotLayerPresented(*root->layer(), nullptr, 1, clock->now(), nullptr,
                                            pf::Image::create(50, 40));
    ASSERT_TRUE(still);
    EXPECT_EQ(still->pixelWidth(), 100);
    EXPECT_NEAR(meanOf(*still, 95, 25, 99, 35)[0], 255, 3) << "the pill keeps its end state";
    // Scale 2 doubles the pixel size: a 100-point root gives 200 pixels.
    auto sharper = pf::snapshotLayerPresented(*root->layer(), nullptr, 2, clock->now(), nullptr,
                                              pf::Image::create(100, 40));
    ASSERT_TRUE(sharper);
    EXPECT_EQ(sharper->pixelWidth(), 200);
}

}  // namespace

namespace {

TEST_F(AnimationTest, AViewOnItsWayIsHitWhereItShowsAndWhereItGoes) {
    // A button with its label that rises 76 points as it fades in, a second after it is shown
    // (0.4 s late, over 1 s), over a page that takes touches too.
    struct Case {
        double at;
        pf::Point point;
        const char* expected;
    };
    // The rise runs from 0.4 s to 1.4 s. At 0.5 s the button still shows near its old place (660
    // to 708), so both its shown place and its model place (584 to 632) take hits. At 1.5 s the
    // animation is over, and the old place falls through to the page.
    const Case cases[] = {
        {0.5, {600, 690}, "button"},  // where it shows, low, as it starts to rise
        {0.5, {450, 675}, "label"},   // its label, where it shows
        {0.5, {600, 600}, "button"},  // where it goes
        {1.5, {600, 690}, "page"},    // where it showed, once it stands
        {1.5, {600, 600}, "button"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        SCOPED_TRACE(c.point);
        auto window = std::make_shared<pf::Window>(pf::Rect{{0, 0}, {1024, 768}});
        auto page = std::make_shared<pf::View>(pf::Rect{{0, 0}, {1024, 768}});
        auto button = std::make_shared<pf::View>(pf::Rect{{402, 660}, {220, 48}});
        auto label = std::make_shared<pf::View>(pf::Rect{{10, 8}, {100, 30}});
        window->addSubview(page);
        page->addSubview(button);
        button->addSubview(label);
        button->setAlpha(0);
        pf::Animation::animate(1.0, 0.4, 0, [&] {
            button->setAlpha(1);
            button->setFrame({{402, 584}, {220, 48}});
        });
        step(c.at);
        const pf::View* hit = window->hitTest(c.point, nullptr);
        // The hit is mapped to a name, so a failure prints which view was hit.
        EXPECT_STREQ(hit == button.get()  ? "button"
                     : hit == label.get() ? "label"
                     : hit == page.get()  ? "page"
                                          : "other",
                     c.expected);
        // The extra two seconds let the animation finish before the next case builds its window.
        step(2);
    }
}

}  // namespace
