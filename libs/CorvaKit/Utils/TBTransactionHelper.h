// Runs a block of layer changes in one transaction: with a duration, or with implicit animations
// off when the duration is 0. Main thread only; a delayed run always happens on the main queue.
#pragma once

#include <functional>

class TBTransactionHelper {
public:
    using Animations = std::function<void()>;
    using Completion = std::function<void(bool finished)>;

    // Begins a transaction, sets a completion that reports YES, the duration (or no actions for
    // 0), runs the animations and commits.
    static void animateWithDuration(double duration, Animations animations, Completion completion);
    // The same, after `delay` seconds on the main run loop; both callbacks are kept until then.
    static void animateWithDuration(double duration, double delay, Animations animations, Completion completion);
    // Begins a transaction with implicit actions disabled; the caller commits it.
    static void beginNoActions();
};
