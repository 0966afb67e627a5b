/*
 * Runs view animations and transactions on the main thread. While an animations block runs, its
 * Context sits on gStack. Each layer property change then reaches layerDidChange_, which logs it
 * in the block's AnimationRecord and, when the block animates, gives the layer an entry copied
 * from the group's prototype. A timer ends the group after delay plus duration: it drops the
 * layers' entries and calls the completion with true. interrupt_ ends a group early and posts
 * completion(false). gPending counts completions still owed. Transactions form a separate stack:
 * commit runs the commit handlers and posts the completion after the frame's duration.
 */
#include "Platform/UI/Animation.h"

#include <cmath>
#include <deque>
#include <vector>

#include "Platform/UI/Layer.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/UI/View.h"

namespace pf {

// What one view animation keeps while it runs: its completion, the layers it has entries on and
// the timer of its natural end.
struct ViewAnimationGroup {
    AnimationCompletion completion;
    // This is a template for each changed property; keyPath and the from and to values are filled
    // in per change.
    LayerAnimation prototype;
    // The pointers are weak, so a layer released mid-animation is simply skipped when the group
    // ends.
    std::vector<std::weak_ptr<Layer>> layers;
    std::shared_ptr<Timer> timer;
    bool counted = false;  // in the pending count
    // This flag makes finish and interrupt_ take effect only once between them.
    bool done = false;
};

namespace {

// Main thread only, like everything that touches views.
size_t gPending = 0;

struct Context {
    std::shared_ptr<ViewAnimationGroup> group;  // null: the changes do not animate
    std::shared_ptr<AnimationRecord> record;    // null: the changes are not logged
    int keyframe = -1;                          // index into record->keyframes
    // This is what currentDuration reports; a keyframe scales it by its relative duration.
    double duration = 0;
};
// Nested blocks push their own context, and only the innermost one decides how a change is
// handled.
std::vector<Context> gStack;
// Oldest records are dropped once the log exceeds kAnimationLogLimit.
std::deque<std::shared_ptr<AnimationRecord>> gLog;

std::shared_ptr<AnimationRecord> newRecord(AnimationRecord::Kind kind, double duration, double delay,
                                           unsigned options) {
    auto record = std::make_shared<AnimationRecord>();
    record->kind = kind;
    record->duration = duration;
    record->delay = delay;
    record->options = options;
    gLog.push_back(record);
    while (gLog.size() > kAnimationLogLimit) gLog.pop_front();
    return record;
}

LayerAnimation::Timing timingOf(unsigned options) {
    // The curve sits in bits 16–19 of options. Any value other than the three named curves falls
    // back to ease-in-ease-out.
    switch (AnimationCurve((options >> 16) & 0xF)) {
        case AnimationCurve::EaseIn: return LayerAnimation::Timing::EaseIn;
        case AnimationCurve::EaseOut: return LayerAnimation::Timing::EaseOut;
        case AnimationCurve::Linear: return LayerAnimation::Timing::Linear;
        default: return LayerAnimation::Timing::EaseInEaseOut;
    }
}

// A property set twice in one block is logged once.
void addChange(std::vector<AnimationRecord::Change>& changes, const Layer* layer, const char* keyPath) {
    for (const auto& c : changes) {
        if (c.layer == layer && c.keyPath == keyPath) return;
    }
    changes.push_back({layer, keyPath});
}

void finish(const std::shared_ptr<ViewAnimationGroup>& group) {
    if (group->done) return;
    group->done = true;
    group->timer.reset();
    for (auto& weak : group->layers) {
        if (auto layer = weak.lock()) layer->dropViewAnimation_(group.get());
    }
    group->layers.clear();
    if (group->counted) --gPending;
    // The completion is moved out so that it runs at most once; true marks the natural end.
    if (auto completion = std::move(group->completion)) completion(true);
}

void schedule(const std::shared_ptr<ViewAnimationGroup>& group, double after, unsigned options) {
    if (options & AnimationOptionRepeat) return;  // ends only when interrupted
    // A group with no completion and no animated layer needs no timer.
    if (!group->completion && group->layers.empty()) return;
    if (group->completion) {
        ++gPending;
        group->counted = true;
    }
    // The timer is kept so that interrupt_ can cancel it. A negative time runs the group on the
    // next turn of the main loop.
    group->timer = postToMainAfter(after < 0 ? 0 : after, [group] { finish(group); });
}

void runBlock(Context context, const std::function<void()>& animations) {
    gStack.push_back(std::move(context));
    if (animations) animations();
    gStack.pop_back();
}

void animateRecorded(AnimationRecord::Kind kind, double duration, double delay, unsigned options,
                     const std::function<void()>& animations, AnimationCompletion completion, double damping = 0,
                     double velocity = 0) {
    auto record = newRecord(kind, duration, delay, options);
    record->damping = damping;
    record->velocity = velocity;
    auto group = std::make_shared<ViewAnimationGroup>();
    group->completion = std::move(completion);
    group->prototype.duration = duration;
    group->prototype.delay = delay;
    group->prototype.timing = timingOf(options);
    if (options & AnimationOptionRepeat) group->prototype.repeatCount = HUGE_VAL;
    group->prototype.autoreverses = options & AnimationOptionAutoreverse;
    // Until its delay has passed the property shows its value from before the block.
    group->prototype.fillMode = LayerAnimation::FillMode::Backwards;
    // A duration of zero or less passes no group, so changes are logged but not animated. The
    // completion still comes after the delay: animate(0, 0.5, …) completes after 0.5 s.
    runBlock({duration > 0 ? group : nullptr, record, -1, duration}, animations);
    schedule(group, delay + duration, options);
}

struct Frame {
    double duration = Transaction::kDefaultDuration;
    bool disableActions = false;
    std::function<void()> completion;
    std::vector<std::function<void()>> onCommit;  // the outermost frame's only
};
std::vector<Frame> gTransactions;

}  // namespace

// ---- the log ----

bool AnimationRecord::changed(const Layer* layer, std::string_view keyPath) const {
    for (const auto& c : changes) {
        if (c.layer == layer && c.keyPath == keyPath) return true;
    }
    return false;
}

bool AnimationRecord::changed(const View& view, std::string_view keyPath) const {
    return changed(view.layer().get(), keyPath);
}

std::vector<AnimationRecord> AnimationLog::records() {
    std::vector<AnimationRecord> out;
    out.reserve(gLog.size());
    for (const auto& r : gLog) out.push_back(*r);
    return out;
}

void AnimationLog::clear() { gLog.clear(); }

std::optional<AnimationRecord> AnimationLog::lastChanging(const Layer* layer, std::string_view keyPath) {
    for (auto it = gLog.rbegin(); it != gLog.rend(); ++it) {
        if ((*it)->changed(layer, keyPath)) return **it;
    }
    return std::nullopt;
}

std::optional<AnimationRecord> AnimationLog::lastChanging(const View& view, std::string_view keyPath) {
    return lastChanging(view.layer().get(), keyPath);
}

// ---- view animations ----

void Animation::animate(double duration, std::function<void()> animations, AnimationCompletion completion) {
    animate(duration, 0, AnimationOptionNone, std::move(animations), std::move(completion));
}

void Animation::animate(double duration, double delay, unsigned options, std::function<void()> animations,
                        AnimationCompletion completion) {
    animateRecorded(AnimationRecord::Kind::Basic, duration, delay, options, animations, std::move(completion));
}

void Animation::animateSpring(double duration, double delay, double damping, double velocity, unsigned options,
                              std::function<void()> animations, AnimationCompletion completion) {
    animateRecorded(AnimationRecord::Kind::Spring, duration, delay, options, animations, std::move(completion), damping,
                    velocity);
}

void Animation::animateKeyframes(double duration, double delay, unsigned options, std::function<void()> animations,
                                 AnimationCompletion completion) {
    animateRecorded(AnimationRecord::Kind::Keyframes, duration, delay, options, animations, std::move(completion));
}

void Animation::addKeyframe(double relativeStart, double relativeDuration, std::function<void()> animations) {
    // Outside any animation block, the keyframe's changes just run as plain changes.
    if (gStack.empty()) {
        if (animations) animations();
        return;
    }
    // The keyframe copies the enclosing context. A 2 s block with relativeDuration 0.25 reports
    // 0.5 from currentDuration. relativeStart is only logged; entries still take the group's
    // prototype timing.
    Context context = gStack.back();
    if (context.record) {
        context.record->keyframes.push_back({relativeStart, relativeDuration, {}});
        context.keyframe = int(context.record->keyframes.size()) - 1;
    }
    context.duration *= relativeDuration;
    runBlock(std::move(context), animations);
}

void Animation::transition(View&, double duration, unsigned options, std::function<void()> animations,
                           AnimationCompletion completion) {
    animateRecorded(AnimationRecord::Kind::Transition, duration, 0, options, animations, std::move(completion));
}

void Animation::performWithoutAnimation(const std::function<void()>& actions) { runBlock({}, actions); }

size_t Animation::pendingCompletionCount() { return gPending; }

double Animation::currentDuration() { return gStack.empty() ? 0 : gStack.back().duration; }

void Animation::layerDidChange_(Layer& layer, const char* keyPath, AnimationValue from, AnimationValue to) {
    // Set without animation (a layout pass for a new size of the window, say): the value shows at
    // once, not where a view animation still on its way would have put it; that animation goes on
    // for its other properties and completes as it would have.
    if (gStack.empty() || !gStack.back().group) layer.dropViewAnimationsOf_(keyPath);
    if (gStack.empty()) return;
    const Context& context = gStack.back();
    if (!context.record) return;
    addChange(context.record->changes, &layer, keyPath);
    if (context.keyframe >= 0) addChange(context.record->keyframes[size_t(context.keyframe)].changes, &layer, keyPath);
    const auto& group = context.group;
    if (!group) return;
    // A layer not held by a shared_ptr keeps its logged change but gets no animation entry.
    auto shared = layer.sharedAs<Layer>();
    if (!shared) return;
    LayerAnimation entry = group->prototype;
    entry.keyPath = keyPath;
    entry.fromValue = std::move(from);
    entry.toValue = std::move(to);
    shared->addViewAnimation_(group, std::move(entry));
    // Each layer is listed once per group, however many of its properties change.
    for (const auto& weak : group->layers) {
        if (weak.lock() == shared) return;
    }
    group->layers.push_back(shared);
}

void Animation::interrupt_(const std::shared_ptr<ViewAnimationGroup>& group) {
    if (!group || group->done) return;
    group->done = true;
    if (group->timer) group->timer->cancel();
    group->timer.reset();
    for (auto& weak : group->layers) {
        if (auto layer = weak.lock()) layer->dropViewAnimation_(group.get());
    }
    group->layers.clear();
    // Without a completion nothing is owed, so gPending stays as it is.
    if (!group->completion) return;
    // A repeating or otherwise uncounted group is counted now, so the posted decrement below stays
    // balanced.
    if (!group->counted) {
        ++gPending;
        group->counted = true;
    }
    // The completion is posted rather than called here, so it never runs inside the change that
    // caused the interruption.
    postToMain([group] {
        --gPending;
        if (auto completion = std::move(group->completion)) completion(false);
    });
}

// ---- transactions ----

void Transaction::begin() { gTransactions.push_back({}); }

void Transaction::commit() {
    if (gTransactions.empty()) return;
    // The frame is popped before its handlers run, so they see the enclosing depth.
    Frame f = std::move(gTransactions.back());
    gTransactions.pop_back();
    for (auto& handler : f.onCommit) handler();
    if (!f.completion) return;
    ++gPending;
    // With actions disabled, the completion is posted with no wait instead of after the frame's
    // duration.
    postToMainAfter(f.disableActions ? 0 : f.duration, [completion = std::move(f.completion)] {
        --gPending;
        completion();
    });
}

double Transaction::animationDuration() {
    return gTransactions.empty() ? kDefaultDuration : gTransactions.back().duration;
}

void Transaction::setAnimationDuration(double seconds) {
    // Negative durations become 0; outside a transaction the call is ignored.
    if (!gTransactions.empty()) gTransactions.back().duration = seconds < 0 ? 0 : seconds;
}

bool Transaction::disableActions() { return !gTransactions.empty() && gTransactions.back().disableActions; }

void Transaction::setDisableActions(bool disable) {
    if (!gTransactions.empty()) gTransactions.back().disableActions = disable;
}

void Transaction::setCompletionBlock(std::function<void()> completion) {
    if (!gTransactions.empty()) gTransactions.back().completion = std::move(completion);
}

void Transaction::addCommitHandler(std::function<void()> handler) {
    if (!handler) return;
    // Outside any transaction, the handler runs at once.
    if (gTransactions.empty()) return handler();
    // Handlers always go to the outermost frame, so they run only when that frame commits, never
    // at an inner commit.
    gTransactions.front().onCommit.push_back(std::move(handler));
}

size_t Transaction::depth() { return gTransactions.size(); }

}  // namespace pf
