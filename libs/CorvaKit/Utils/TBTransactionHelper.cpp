/*
 * Wraps pf::Transaction so a block of layer changes commits as one transaction, animated for the
 * given duration or with actions disabled when it is 0; the delayed form posts that same call to
 * the main run loop.
 */
#include "CorvaKit/Utils/TBTransactionHelper.h"

#include "Platform/UI/Animation.h"
#include "Platform/Foundation/RunLoop.h"

void TBTransactionHelper::animateWithDuration(double duration, Animations animations, Completion completion) {
    pf::Transaction::begin();
    // Installed before the animations run; it always passes true.
    if (completion) pf::Transaction::setCompletionBlock([completion] { completion(true); });
    if (duration != 0) {
        pf::Transaction::setAnimationDuration(duration);
    } else {
        pf::Transaction::setDisableActions(true);
    }
    if (animations) animations();
    pf::Transaction::commit();
}

void TBTransactionHelper::animateWithDuration(double duration, double delay, Animations animations,
                                              Completion completion) {
    // Both callbacks are moved into the posted closure, and nothing runs until the delay has
    // passed.
    pf::postToMainAfter(delay, [duration, animations = std::move(animations), completion = std::move(completion)] {
        animateWithDuration(duration, animations, completion);
    });
}

void TBTransactionHelper::beginNoActions() {
    pf::Transaction::begin();
    pf::Transaction::setDisableActions(true);
}
