/*
 * Splits a received state message into one change per protocol name. Updates and removals for the
 * same name merge into one entry, kept in name order through a map. Any name with a malformed part
 * is dropped whole.
 */
#include "StateSystem/TBStateMessage.h"

#include <map>

#include "CorvaKit/Utils/TBLog.h"

std::vector<TBStateChange> TBStateMessageRead(const pf::Value& payload) {
    if (!payload.isDictionary()) {
        TBLogError(TB_FUNC, "state message is not a dictionary: %s", payload.description().c_str());
        return {};
    }
    const pf::Value& updates = payload.get(TBStateMessageUpdatesKey);
    const pf::Value& removals = payload.get(TBStateMessageRemovalsKey);
    if (!updates.isNull() && !updates.isDictionary())
        TBLogError(TB_FUNC, "updates are not a dictionary: %s", updates.description().c_str());
    if (!removals.isNull() && !removals.isDictionary())
        TBLogError(TB_FUNC, "removals are not a dictionary: %s", removals.description().c_str());

    std::map<std::string, TBStateChange> changes;
    std::map<std::string, bool> broken;
    // A broken part marks its name, and that mark also discards a valid part of the same name in
    // the other entry. For example, {"u": {"A": {"x": 1}, "B": 5}, "r": {"B": ["y"]}} yields only
    // A, because B's updates are not a dictionary.
    for (const auto& [name, part] : updates.asDictionary()) {
        if (!part.isDictionary()) {
            TBLogError(TB_FUNC, "updates of %s are not a dictionary", name.c_str());
            broken[name] = true;
            continue;
        }
        TBStateChange& change = changes[name];
        change.protocolName = name;
        change.updates = part.asDictionary();
    }
    for (const auto& [name, part] : removals.asDictionary()) {
        if (!part.isArray()) {
            TBLogError(TB_FUNC, "removals of %s are not an array", name.c_str());
            broken[name] = true;
            continue;
        }
        TBStateChange& change = changes[name];
        change.protocolName = name;
        // Removal names that are not strings are dropped one at a time; the protocol's other
        // removals still count.
        for (const pf::Value& property : part.asArray()) {
            if (property.isString())
                change.removals.push_back(property.asString());
            else
                TBLogError(TB_FUNC, "removal of %s is not a name: %s", name.c_str(), property.description().c_str());
        }
    }
    std::vector<TBStateChange> result;
    for (auto& [name, change] : changes)
        if (!broken.count(name)) result.push_back(std::move(change));
    return result;
}
