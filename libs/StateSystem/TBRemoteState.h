// TBRemoteState: the local proxy of one state that the other side vends.
//
// It answers the protocol's property getters from the last values received; nothing received yet
// (or the value removed) answers null. Proxies are made by the state service on first request and
// keep their values across connections until new values arrive.
//
//     auto workspace = stateService->remoteStateForProtocol(TBServerWorkspaceStateProtocol());
//     std::optional<std::string> app = workspace->stringForProperty("appBundleIdentifier");
//
// Getters may be called from any thread. Observers (Observable) hear each changed property after
// the update was applied, on the receive thread.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/Observable.h"
#include "Platform/Foundation/Value.h"
#include "StateSystem/TBStateProtocol.h"

class TBRemoteState : public pf::Observable {
public:
    // "Some properties expected" when the protocol declares none.
    explicit TBRemoteState(const TBStateProtocol* protocol);

    const TBStateProtocol* protocol() const { return _protocol; }
    // The property's last value; null when none was received. A name the protocol does not declare
    // is a programming error: an error line and null.
    pf::Value objectForProperty(std::string_view name) const;
    std::optional<std::string> stringForProperty(std::string_view name) const;
    // Empties the payload.
    void reset();

    // Applies received updates and removals. Names the protocol does not declare are dropped.
    void syncWithUpdateProperties(const pf::Value::Dictionary& updates, const std::vector<std::string>& removals);

    // "<TBRemoteState:0x… TBServerWorkspaceStateProtocol {…}>"
    std::string description() const;

    pf::Value valueForKey(std::string_view key) const override;

private:
    const TBStateProtocol* const _protocol;
    mutable std::mutex _mutex;  // guards _payload
    pf::Value _payload = pf::Value::dictionary();
};

// Typed getters over the proxy of TBServerWorkspaceStateProtocol: the desktop's frontmost
// application.
class TBServerWorkspaceStateProxy {
public:
    explicit TBServerWorkspaceStateProxy(std::shared_ptr<TBRemoteState> state) : _state(std::move(state)) {}
    std::optional<std::string> appLocalizedName() const { return get("appLocalizedName"); }
    std::optional<std::string> appVersion() const { return get("appVersion"); }
    std::optional<std::string> appBundleIdentifier() const { return get("appBundleIdentifier"); }

private:
    std::optional<std::string> get(std::string_view name) const {
        return _state ? _state->stringForProperty(name) : std::nullopt;
    }
    std::shared_ptr<TBRemoteState> _state;
};

// Typed getters over the proxy of TBServerStateProtocol: the desktop computer.
class TBServerStateProxy {
public:
    explicit TBServerStateProxy(std::shared_ptr<TBRemoteState> state) : _state(std::move(state)) {}
    std::optional<std::string> model() const { return _state ? _state->stringForProperty("model") : std::nullopt; }
    std::optional<std::string> name() const { return _state ? _state->stringForProperty("name") : std::nullopt; }

private:
    std::shared_ptr<TBRemoteState> _state;
};
