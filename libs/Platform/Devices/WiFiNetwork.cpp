/*
 * Keeps one process-wide Wi-Fi name provider in a function-local static slot, guarded by a mutex.
 * Readers copy the provider under the lock and call it outside the lock. ScriptedWiFiNetwork
 * installs a provider that answers its own name for its lifetime and restores the one it replaced
 * when destroyed.
 */
#include "Platform/Devices/WiFiNetwork.h"

namespace pf {

namespace {
std::mutex gWiFiNameProviderMutex;
WiFiNetworkNameProvider& wifiNameProviderSlot() {
    static WiFiNetworkNameProvider provider;
    return provider;
}
}  // namespace

std::optional<std::string> currentWiFiNetworkName() {
    WiFiNetworkNameProvider provider;
    {
        std::lock_guard<std::mutex> lock(gWiFiNameProviderMutex);
        // The copy lets the call below run without the lock held, so a slow provider does not hold
        // up setWiFiNetworkNameProvider, and a replacement made meanwhile does not destroy the
        // provider being called.
        provider = wifiNameProviderSlot();
    }
    if (!provider) return std::nullopt;
    auto name = provider();
    // An empty name is no name (a hidden network tells none).
    if (name && name->empty()) return std::nullopt;
    return name;
}

WiFiNetworkNameProvider setWiFiNetworkNameProvider(WiFiNetworkNameProvider provider) {
    std::lock_guard<std::mutex> lock(gWiFiNameProviderMutex);
    WiFiNetworkNameProvider previous = std::move(wifiNameProviderSlot());
    wifiNameProviderSlot() = std::move(provider);
    return previous;
}

ScriptedWiFiNetwork::ScriptedWiFiNetwork(std::optional<std::string> name) : name_(std::move(name)) {
    previous_ = setWiFiNetworkNameProvider([this]() -> std::optional<std::string> {
        std::lock_guard<std::mutex> lock(mutex_);
        // Each lookup through currentWiFiNetworkName adds one here, under the object's own mutex.
        ++queries_;
        return name_;
    });
}

ScriptedWiFiNetwork::~ScriptedWiFiNetwork() { setWiFiNetworkNameProvider(std::move(previous_)); }

void ScriptedWiFiNetwork::join(std::string name) {
    std::lock_guard<std::mutex> lock(mutex_);
    name_ = std::move(name);
}

void ScriptedWiFiNetwork::leave() {
    std::lock_guard<std::mutex> lock(mutex_);
    name_.reset();
}

int ScriptedWiFiNetwork::queries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queries_;
}

}  // namespace pf
