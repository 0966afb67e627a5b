// Animations and layer transactions.
//
// Nothing moves over time here: the animation block runs at once, so every property is at its
// final value when the call returns, and the completion runs on the main run loop after the delay
// plus the duration, on pf::clock() (finished = true). Tests advance a ManualClock to reach it:
//
//     pf::Animation::animate(0.33, 0.15, pf::AnimationOptionAllowUserInteraction,
//                            [&] { view->setAlpha(0); }, [&](bool) { view->removeFromSuperview(); });
//     // alpha is 0 now; the view goes when the clock passes 0.48 s and the loop is pumped
//
// A zero-length animation completes on the next run-loop turn. Repeating animations never
// complete. Keyframes run their blocks at once, in the order added.
//
// Transactions group layer changes: begin/commit with a duration (0.25 s by default) or with
// actions disabled; a transaction's completion runs after its duration from the commit, or on the
// next turn when its actions are disabled.
#pragma once

#include <functional>

namespace pf {

class View;

enum AnimationOption : unsigned {
    AnimationOptionNone = 0,
    AnimationOptionLayoutSubviews = 1u << 0,
    AnimationOptionAllowUserInteraction = 1u << 1,
    AnimationOptionBeginFromCurrentState = 1u << 2,
    AnimationOptionRepeat = 1u << 3,
    AnimationOptionAutoreverse = 1u << 4,
    AnimationOptionCurveEaseInOut = 0u << 16,
    AnimationOptionCurveEaseIn = 1u << 16,
    AnimationOptionCurveEaseOut = 2u << 16,
    AnimationOptionCurveLinear = 3u << 16,
    AnimationOptionTransitionCrossDissolve = 5u << 20,
    // Keyframe calculation modes share the bits above the curves.
    AnimationOptionCalculationModeLinear = 0u << 10,
    AnimationOptionCalculationModeCubic = 3u << 10,
};

using AnimationCompletion = std::function<void(bool finished)>;

class Animation {
public:
    static void animate(double duration, std::function<void()> animations, AnimationCompletion completion = {});
    static void animate(double duration, double delay, unsigned options, std::function<void()> animations,
                        AnimationCompletion completion = {});
    // Damping and velocity shape the motion only; the end is the same.
    static void animateSpring(double duration, double delay, double damping, double velocity, unsigned options,
                              std::function<void()> animations, AnimationCompletion completion = {});
    static void animateKeyframes(double duration, double delay, unsigned options, std::function<void()> animations,
                                 AnimationCompletion completion = {});
    // Inside animateKeyframes (times relative to its duration); runs the block at once.
    static void addKeyframe(double relativeStart, double relativeDuration, std::function<void()> animations);
    static void transition(View& view, double duration, unsigned options, std::function<void()> animations,
                           AnimationCompletion completion = {});
    static void performWithoutAnimation(const std::function<void()>& actions);

    // Completions scheduled and not yet run (for tests and diagnostics).
    static size_t pendingCompletionCount();
    // The duration of the innermost animation block being run, or 0 outside any.
    static double currentDuration();
};

class Transaction {
public:
    static constexpr double kDefaultDuration = 0.25;
    static void begin();
    // Without a matching begin it does nothing.
    static void commit();
    static void flush() {}
    static double animationDuration();
    static void setAnimationDuration(double seconds);
    static bool disableActions();
    static void setDisableActions(bool disable);
    static void setCompletionBlock(std::function<void()> completion);
    // Transactions begun and not committed.
    static size_t depth();
};

}  // namespace pf
