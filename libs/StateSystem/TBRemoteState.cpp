/*
 * Keeps the last received values of one remote state in a dictionary under a mutex. Received
 * changes are checked against the protocol, applied under the lock and announced to observers once
 * the lock is released. Getters read the same dictionary under the lock from any thread.
 */
#include "StateSystem/TBRemoteState.h"

#include <cstdio>

#include "CorvaKit/Utils/TBLog.h"

TBRemoteState::TBRemoteState(const TBStateProtocol* protocol) : _protocol(protocol) {
    TBAssert(_protocol && !_protocol->properties().empty(), "Some properties expected");
}

pf::Value TBRemoteState::objectForProperty(std::string_view name) const {
    // Only declared names are read. An undeclared name logs and answers null without touching the
    // payload, whereas valueForKey itself reads any key.
    if (!_protocol || !_protocol->declares(name)) {
        TBLogError(TB_FUNC, "%s does not declare %.*s", _protocol ? _protocol->name().c_str() : "(null)",
                   static_cast<int>(name.size()), name.data());
        return {};
    }
    return valueForKey(name);
}

std::optional<std::string> TBRemoteState::stringForProperty(std::string_view name) const {
    return objectForProperty(name).string();
}

void TBRemoteState::reset() {
    std::lock_guard<std::mutex> guard(_mutex);
    _payload = pf::Value::dictionary();
}

void TBRemoteState::syncWithUpdateProperties(const pf::Value::Dictionary& updates,
                                              const std::vector<std::string>& removals) {
    std::vector<std::string> changed;
    {
        std::lock_guard<std::mutex> guard(_mutex);
        for (const auto& [name, value] : updates) {
            // Only what the protocol declares can be read back; anything else is the peer's slip.
            if (!_protocol || !_protocol->declares(name)) {
                TBLogError(TB_FUNC, "dropped %s, not a property of %s", name.c_str(),
                           _protocol ? _protocol->name().c_str() : "(null)");
                continue;
            }
            _payload.set(name, value);
            changed.push_back(name);
        }
        // Removals run after updates, so a name in both ends up absent and is announced twice. For
        // example, updates {appVersion: "2"} with removals [appVersion] leave no value. A removal
        // of a name never received is still announced.
        for (const std::string& name : removals) {
            if (!_protocol || !_protocol->declares(name)) {
                TBLogError(TB_FUNC, "dropped removal of %s, not a property of %s", name.c_str(),
                           _protocol ? _protocol->name().c_str() : "(null)");
                continue;
            }
            _payload.remove(name);
            changed.push_back(name);
        }
    }
    // Told after the lock is released, so an observer may read the proxy.
    for (const std::string& name : changed) didChangeValueForKey(name);
}

std::string TBRemoteState::description() const {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    // The payload is read under the lock, since the receive thread may be replacing values at the
    // same time.
    std::lock_guard<std::mutex> guard(_mutex);
    return std::string("<TBRemoteState:") + address + " " + (_protocol ? _protocol->name() : "(null)") + " " +
           _payload.description() + ">";
}

pf::Value TBRemoteState::valueForKey(std::string_view key) const {
    std::lock_guard<std::mutex> guard(_mutex);
    return _payload.get(key);
}
