/*
 * Runs animation blocks at once and schedules their completions on the main run loop, counting the
 * completions not yet run. A stack of durations lets nested blocks and keyframes read the
 * innermost duration. A stack of transaction frames holds each open transaction's duration,
 * disabled-actions flag and completion until commit pops it.
 */
#include "Platform/Animation.h"

#include <vector>

#include "Platform/RunLoop.h"
#include "Platform/View.h"

namespace pf {

namespace {

// Main thread only, like everything that touches views.
size_t gPending = 0;
std::vector<double> gDurations;

void schedule(double after, AnimationCompletion completion, unsigned options) {
    // Repeating animations are never scheduled, so their completions never run and are never
    // counted.
    if (options & AnimationOptionRepeat) return;
    if (!completion) return;
    // The count rises before posting and falls just before the completion runs.
    ++gPending;
    // A negative delay plus duration is clamped, so the completion is posted for the next turn.
    postToMainAfter(after < 0 ? 0 : after, [completion = std::move(completion)] {
        --gPending;
        completion(true);
    });
}

void run(double duration, const std::function<void()>& animations) {
    // The duration is pushed for the block's length so currentDuration and addKeyframe inside it
    // see it, then popped afterwards.
    gDurations.push_back(duration);
    if (animations) animations();
    gDurations.pop_back();
}

struct Frame {
    double duration = Transaction::kDefaultDuration;
    bool disableActions = false;
    std::function<void()> completion;
};
std::vector<Frame> gTransactions;

}  // namespace

void Animation::animate(double duration, std::function<void()> animations, AnimationCompletion completion) {
    animate(duration, 0, AnimationOptionNone, std::move(animations), std::move(completion));
}

void Animation::animate(double duration, double delay, unsigned options, std::function<void()> animations,
                        AnimationCompletion completion) {
    run(duration, animations);
    // The completion is scheduled after the block has run, at delay plus duration: a delay of 1
    // and a duration of 0.5 give 1.5.
    schedule(delay + duration, std::move(completion), options);
}

void Animation::animateSpring(double duration, double delay, double, double, unsigned options,
                              std::function<void()> animations, AnimationCompletion completion) {
    animate(duration, delay, options, std::move(animations), std::move(completion));
}

void Animation::animateKeyframes(double duration, double delay, unsigned options, std::function<void()> animations,
                                 AnimationCompletion completion) {
    animate(duration, delay, options, std::move(animations), std::move(completion));
}

void Animation::addKeyframe(double, double relativeDuration, std::function<void()> animations) {
    // Runs with a fraction of the enclosing block's duration: 0.25 of a 2-second keyframe
    // animation gives 0.5. relativeStart is ignored, and outside any block the duration is 0.
    run(currentDuration() * relativeDuration, animations);
}

void Animation::transition(View&, double duration, unsigned options, std::function<void()> animations,
                           AnimationCompletion completion) {
    animate(duration, 0, options, std::move(animations), std::move(completion));
}

void Animation::performWithoutAnimation(const std::function<void()>& actions) { run(0, actions); }

size_t Animation::pendingCompletionCount() { return gPending; }

double Animation::currentDuration() { return gDurations.empty() ? 0 : gDurations.back(); }

void Transaction::begin() { gTransactions.push_back({}); }

void Transaction::commit() {
    if (gTransactions.empty()) return;
    // Only the innermost transaction is committed; outer ones stay open.
    Frame f = std::move(gTransactions.back());
    gTransactions.pop_back();
    // A transaction without a completion schedules nothing and leaves the pending count unchanged.
    if (!f.completion) return;
    ++gPending;
    postToMainAfter(f.disableActions ? 0 : f.duration, [completion = std::move(f.completion)] {
        --gPending;
        completion();
    });
}

double Transaction::animationDuration() {
    return gTransactions.empty() ? kDefaultDuration : gTransactions.back().duration;
}

void Transaction::setAnimationDuration(double seconds) {
    // Negative durations become 0; outside a transaction the setting is dropped.
    if (!gTransactions.empty()) gTransactions.back().duration = seconds < 0 ? 0 : seconds;
}

bool Transaction::disableActions() { return !gTransactions.empty() && gTransactions.back().disableActions; }

void Transaction::setDisableActions(bool disable) {
    if (!gTransactions.empty()) gTransactions.back().disableActions = disable;
}

void Transaction::setCompletionBlock(std::function<void()> completion) {
    // Replaces any earlier completion of the innermost transaction.
    if (!gTransactions.empty()) gTransactions.back().completion = std::move(completion);
}

size_t Transaction::depth() { return gTransactions.size(); }

}  // namespace pf
