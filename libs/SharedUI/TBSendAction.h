// A control's action handed on to the target and action its owner was given.
#pragma once

#include <memory>
#include <string>

#include "Platform/Foundation/Object.h"

// Runs the action on the target with the sender. A null target, or one without the action, is
// logged as an error under `caller` ("target: <target> doesnt respond to <action>") and nothing
// runs.
void TBSendActionToTarget(const char* caller, const std::shared_ptr<pf::Object>& target, const std::string& action,
                          pf::Object* sender);
