/*
 * Hands a control's action on to its target, running it only when the target exists and responds
 * to it, and otherwise logging an error under the caller's name.
 */
#include "SharedUI/TBSendAction.h"

#include "CorvaKit/Utils/TBLog.h"

void TBSendActionToTarget(const char* caller, const std::shared_ptr<pf::Object>& target, const std::string& action,
                          pf::Object* sender) {
    if (target && target->respondsToAction(action)) {
        target->performAction(action, sender);
        return;
    }
    TBLogError(caller, "target: %s doesnt respond to %s", target ? target->description().c_str() : "(null)",
               action.c_str());
}
