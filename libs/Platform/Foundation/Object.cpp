/*
 * Implements the base object: actions in a map that a string_view looks up without a copy, values
 * kept under keys as std::any, and a description for logs. performAction runs a copy of the action
 * while holding a strong reference, and sendAction is the free entry point that runs the action or
 * logs that the target lacks it.
 */
#include "Platform/Foundation/Object.h"

#include <cstdio>

#include "Platform/Foundation/Log.h"

namespace pf {

std::string Object::description() const {
    char buf[96];
    // snprintf cuts a class name too long for the 96-byte buffer.
    std::snprintf(buf, sizeof buf, "<%s: %p>", className(), static_cast<const void*>(this));
    return buf;
}

void Object::registerAction(std::string name, Action action) { actions_[std::move(name)] = std::move(action); }

bool Object::respondsToAction(std::string_view name) const { return actions_.find(name) != actions_.end(); }

bool Object::performAction(std::string_view name, Object* sender) {
    auto it = actions_.find(name);
    if (it == actions_.end() || !it->second) return false;
    // A copy: the action may replace itself or release the object's last owner.
    Action action = it->second;
    // Keeps the object alive until the action returns; null when no shared_ptr owns the object.
    auto keep = weak_from_this().lock();
    action(sender);
    return true;
}

void Object::setAssociatedValue(const std::string& key, std::any value) {
    // An empty std::any removes the key.
    if (!value.has_value()) {
        values_.erase(key);
    } else {
        values_[key] = std::move(value);
    }
}

const std::any* Object::associatedValue(const std::string& key) const {
    auto it = values_.find(key);
    return it == values_.end() ? nullptr : &it->second;
}

bool sendAction(Object* target, std::string_view action, Object* sender) {
    if (target && target->performAction(action, sender)) return true;
    // Copied because a string_view need not end in a null byte, which %s needs.
    std::string name(action);
    logError(__func__, "target: %s doesnt respond to %s", target ? target->description().c_str() : "(null)",
             name.c_str());
    return false;
}

}  // namespace pf
