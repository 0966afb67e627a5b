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
// A zero-length animation completes on the next run-loop turn. Keyframes run their blocks at once,
// in the order added.
//
// Interruption: an animation of non-zero length keeps an entry on every layer whose animatable
// property its block changed (Layer.h). When such entries are removed (removeAllAnimations,
// removeAnimationForKey, replacing the key, or the view leaving its window), the animation ends
// for all its layers: its completion runs once, on the next run-loop turn, with finished = NO, and
// not again when its time comes. Repeating animations complete only that way.
//
// A property set without animation (outside every animation block, in performWithoutAnimation or
// in a zero-length animation) while a view animation is still moving it shows its new value at
// once: that animation's entry for it goes, and the animation goes on for the rest and completes
// when its time comes, finished = YES. A layout pass for a new size of the window places what an
// entrance is still moving where the new size wants it, not where the old one did.
//
// The log: every animation call leaves a record (kind, duration, delay, options, the layers and key
// paths its block changed, its keyframes), the newest kAnimationLogLimit kept, so a test can ask
// for "a 1.0 s linear fade after 0.33 s":
//
//     auto fade = pf::AnimationLog::lastChanging(*view, "opacity");
//     EXPECT_EQ(fade->duration, 1.0);
//     EXPECT_EQ(fade->delay, 0.33);
//     EXPECT_EQ(fade->curve(), pf::AnimationCurve::Linear);
//
// Transactions group layer changes: begin/commit with a duration (0.25 s by default) or with
// actions disabled; a transaction's completion runs after its duration from the commit, or on the
// next turn when its actions are disabled.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/UI/LayerAnimation.h"

namespace pf {

class Layer;
class View;
struct ViewAnimationGroup;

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

// The timing curve of the options (bits 16 to 19), in the platform's order.
enum class AnimationCurve { EaseInOut = 0, EaseIn = 1, EaseOut = 2, Linear = 3 };

struct AnimationRecord {
    enum class Kind { Basic, Spring, Keyframes, Transition };
    // A property an animation block changed. The layer is for comparison only: it may be gone.
    struct Change {
        const Layer* layer = nullptr;
        std::string keyPath;
        bool operator==(const Change&) const = default;
    };
    struct Keyframe {
        double relativeStart = 0;
        double relativeDuration = 0;
        std::vector<Change> changes;
    };

    Kind kind = Kind::Basic;
    double duration = 0;
    double delay = 0;
    unsigned options = 0;
    // Springs only.
    double damping = 0;
    double velocity = 0;
    // Everything the block changed, keyframes included, in order (each layer and key once).
    std::vector<Change> changes;
    std::vector<Keyframe> keyframes;

    AnimationCurve curve() const { return AnimationCurve((options >> 16) & 0xF); }
    bool changed(const Layer* layer, std::string_view keyPath) const;
    bool changed(const View& view, std::string_view keyPath) const;
};

inline constexpr size_t kAnimationLogLimit = 1024;

class AnimationLog {
public:
    // Oldest first.
    static std::vector<AnimationRecord> records();
    static void clear();
    // The newest record whose block changed the view's (or layer's) key path.
    static std::optional<AnimationRecord> lastChanging(const View& view, std::string_view keyPath);
    static std::optional<AnimationRecord> lastChanging(const Layer* layer, std::string_view keyPath);
};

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

    // Used by layers: a property changed; an animation's entries were removed.
    static void layerDidChange_(Layer& layer, const char* keyPath, AnimationValue from, AnimationValue to);
    static void interrupt_(const std::shared_ptr<ViewAnimationGroup>& group);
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
    // Runs the handler when the outermost open transaction commits, once every change made in it is
    // in place (at once when none is open): what presents a picture of its own shows it together
    // with those changes.
    static void addCommitHandler(std::function<void()> handler);
    // Transactions begun and not committed.
    static size_t depth();
};

}  // namespace pf
