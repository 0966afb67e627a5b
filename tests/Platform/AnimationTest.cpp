#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Platform/Animation.h"
#include "Platform/Clock.h"
#include "Platform/DisplayLink.h"
#include "Platform/RunLoop.h"
#include "Platform/View.h"

namespace {

class AnimationTest : public ::testing::Test {
protected:
    void SetUp() override { loop.runUntilIdle(); }
    void TearDown() override { loop.runUntilIdle(); }
    // Moves the clock by `dt` and pumps.
    void step(double dt) {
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
        step(c.duration + c.delay - 0.001);
        EXPECT_EQ(completions, 0);
        step(0.002);
        EXPECT_EQ(completions, 1);
        EXPECT_TRUE(finished);
    }
}

TEST_F(AnimationTest, ZeroLengthCompletesOnTheNextTurnAndRepeatingNever) {
    int completions = 0;
    pf::Animation::animate(0, [] {}, [&](bool) { ++completions; });
    EXPECT_EQ(completions, 0) << "never inside the call";
    loop.runUntilIdle();
    EXPECT_EQ(completions, 1);

    pf::Animation::animate(1, 0, pf::AnimationOptionRepeat | pf::AnimationOptionAutoreverse, [] {},
                           [&](bool) { ++completions; });
    step(100);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(pf::Animation::pendingCompletionCount(), 0u);
}

TEST_F(AnimationTest, KeyframesRunInOrderInsideTheirAnimation) {
    std::vector<std::string> order;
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
    pf::Transaction::begin();
    pf::Transaction::setAnimationDuration(0.33);
    pf::Transaction::setCompletionBlock([&] { order.push_back("timed"); });
    pf::Transaction::begin();
    pf::Transaction::setDisableActions(true);
    EXPECT_TRUE(pf::Transaction::disableActions());
    pf::Transaction::setCompletionBlock([&] { order.push_back("no actions"); });
    pf::Transaction::commit();
    EXPECT_FALSE(pf::Transaction::disableActions());
    EXPECT_EQ(pf::Transaction::animationDuration(), 0.33);
    pf::Transaction::commit();
    EXPECT_EQ(pf::Transaction::depth(), 0u);
    pf::Transaction::commit();  // unbalanced: ignored
    loop.runUntilIdle();
    EXPECT_EQ(order, (std::vector<std::string>{"no actions"}));
    step(0.33);
    EXPECT_EQ(order, (std::vector<std::string>{"no actions", "timed"}));
}

TEST_F(AnimationTest, CompletionsAndTimersFireInDueOrder) {
    std::vector<std::string> fired;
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
    auto link = pf::DisplayLink::create([&](pf::DisplayLink& l) {
        ++ticks;
        if (ticks == 3) l.setPaused(true);
    });
    link->addToRunLoop(loop);
    for (int i = 0; i < 5; ++i) step(pf::DisplayLink::kFrameDuration);
    EXPECT_EQ(ticks, 3) << "paused after the third";
    link->setPaused(false);
    step(1.0);
    EXPECT_EQ(ticks, 4) << "a late loop skips frames";
    link->invalidate();
    step(1.0);
    EXPECT_EQ(ticks, 4);
    EXPECT_FALSE(link->isValid());
}

}  // namespace
