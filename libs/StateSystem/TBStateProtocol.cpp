/*
 * Keeps every protocol in one process-wide registry: a map from name to an owned protocol. It is
 * filled with the two system protocols on first use, and a mutex guards later registrations and
 * lookups.
 */
#include "StateSystem/TBStateProtocol.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "CorvaKit/Utils/TBLog.h"

namespace {

struct Registry {
    std::mutex mutex;
    // The transparent comparator lets lookups take a string_view without building a string.
    std::map<std::string, std::unique_ptr<TBStateProtocol>, std::less<>> protocols;

    // The constructor runs inside the function-local static initialisation, which the language
    // runs once even across threads, so it adds protocols without taking the mutex.
    Registry() {
        add("TBServerWorkspaceStateProtocol", {"appLocalizedName", "appVersion", "appBundleIdentifier"});
        add("TBServerStateProtocol", {"model", "name"});
        // Both sides look these up by name before the first message arrives.
        TBAssert(protocols.count(TBServerWorkspaceStateProtocolName), "TBServerWorkspaceStateProtocol is nil");
        TBAssert(protocols.count(TBServerStateProtocolName), "TBServerStateProtocol is nil");
    }

    const TBStateProtocol* add(std::string name, std::vector<std::string> properties) {
        auto found = protocols.find(name);
        // A repeated name answers the first protocol registered under it; the new property list is
        // ignored.
        if (found != protocols.end()) return found->second.get();
        auto protocol = std::make_unique<TBStateProtocol>(name, std::move(properties));
        const TBStateProtocol* result = protocol.get();
        protocols.emplace(std::move(name), std::move(protocol));
        return result;
    }
};

Registry& registry() {
    // Allocated once and never deleted, so pointers into the registry stay valid until the process
    // ends, static destruction included.
    static Registry* shared = new Registry();
    return *shared;
}

}  // namespace

const TBStateProtocol* TBStateProtocol::registerProtocol(std::string name, std::vector<std::string> properties) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    return r.add(std::move(name), std::move(properties));
}

const TBStateProtocol* TBStateProtocol::protocolNamed(std::string_view name) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    auto found = r.protocols.find(name);
    return found == r.protocols.end() ? nullptr : found->second.get();
}

bool TBStateProtocol::declares(std::string_view property) const {
    return std::find(_properties.begin(), _properties.end(), property) != _properties.end();
}

const TBStateProtocol* TBServerWorkspaceStateProtocol() {
    return TBStateProtocol::protocolNamed(TBServerWorkspaceStateProtocolName);
}

const TBStateProtocol* TBServerStateProtocol() { return TBStateProtocol::protocolNamed(TBServerStateProtocolName); }
