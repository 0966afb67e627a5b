// The name of the Wi-Fi network this machine is on.
//
// The answer comes from the provider installed with setWiFiNetworkNameProvider: the program
// installs the system's (NetworkManager over the system bus, libs/Platform/Devices/SystemBus), tests a
// ScriptedWiFiNetwork. Without one there is no Wi-Fi and no name.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace pf {

using WiFiNetworkNameProvider = std::function<std::optional<std::string>()>;

// The current network's name; nullopt without Wi-Fi or while not joined. May block briefly (it
// may ask another process).
std::optional<std::string> currentWiFiNetworkName();
// An empty provider restores the default (no name); answers the one it replaces.
WiFiNetworkNameProvider setWiFiNetworkNameProvider(WiFiNetworkNameProvider provider);

// A network a test joins and leaves; installed for its lifetime.
class ScriptedWiFiNetwork {
public:
    explicit ScriptedWiFiNetwork(std::optional<std::string> name = std::nullopt);
    ~ScriptedWiFiNetwork();
    ScriptedWiFiNetwork(const ScriptedWiFiNetwork&) = delete;
    ScriptedWiFiNetwork& operator=(const ScriptedWiFiNetwork&) = delete;

    void join(std::string name);
    void leave();
    int queries() const;

private:
    mutable std::mutex mutex_;
    std::optional<std::string> name_;
    int queries_ = 0;
    WiFiNetworkNameProvider previous_;
};

}  // namespace pf
