/*
 * Process-wide entry point for the client link. The wire and net client interfaces are created
 * lazily, from injected factories or the defaults, and each is enabled when created. client builds
 * one host from whichever interfaces exist. setFactories must come before the first interface is
 * needed, because once made an interface is kept. The enable toggles act on the interfaces,
 * creating them if needed. The state is allocated once and never freed.
 */
#include "Connectivity/Host/TBConnectivity.h"

#include <mutex>
#include <vector>

#include "Connectivity/Host/TBHost.h"
#include "Connectivity/Interface/Net/Client/TBNetClientInterface.h"
#include "Connectivity/Interface/Wire/Client/TBWireClientInterface.h"
#include "Connectivity/Socket/Exchange/TBSocketRunTime.h"
#include "CorvaKit/Utils/TBLog.h"

namespace {

// Kept for the process: threads that outlive main may still reach them.
struct State {
    TBConnectivity::Factories factories;
    std::shared_ptr<TBWireClientInterface> wire;
    std::shared_ptr<TBNetClientInterface> net;
    std::shared_ptr<TBHost> client;
    std::once_flag clientOnce;
};

State& state() {
    static State* s = new State();
    return *s;
}

}  // namespace

void TBConnectivity::setFactories(Factories factories) { state().factories = std::move(factories); }

std::shared_ptr<TBWireClientInterface> TBConnectivity::wireInterface() {
    State& s = state();
    if (!s.wire) {
        // A factory that returns null leaves the slot empty, so creation is tried again on the
        // next call.
        s.wire = s.factories.wire ? s.factories.wire() : TBWireClientInterface::create();
        if (s.wire) s.wire->setEnabled(true);
    }
    return s.wire;
}

std::shared_ptr<TBNetClientInterface> TBConnectivity::netInterface() {
    State& s = state();
    if (!s.net) {
        s.net = s.factories.net ? s.factories.net() : TBNetClientInterface::create();
        if (s.net) s.net->setEnabled(true);
    }
    return s.net;
}

std::shared_ptr<TBHost> TBConnectivity::hostWithRole_(int64_t role) {
    std::vector<std::shared_ptr<TBInterface>> interfaces;
    if (auto wire = wireInterface()) interfaces.push_back(wire);
    if (auto net = netInterface()) interfaces.push_back(net);
    // A null host results only when neither interface could be made.
    if (interfaces.empty()) {
        TBLogError(TB_FUNC, "No interfaces -> Host is nil");
        return nullptr;
    }
    return TBHost::hostWithInterfaces(std::move(interfaces), role);
}

std::shared_ptr<TBHost> TBConnectivity::client() {
    State& s = state();
    // Runs once per process, so a null host from a failed first attempt stays null.
    std::call_once(s.clientOnce, [&s] { s.client = hostWithRole_(TBPeerRoleClient); });
    return s.client;
}

TBConnectivity& TBConnectivity::connectivityPreferences() {
    static TBConnectivity* preferences = new TBConnectivity();
    return *preferences;
}

bool TBConnectivity::netEnabled() const {
    // Even a query creates and enables the interface if it does not exist yet.
    auto net = netInterface();
    return net && net->isEnabled();
}

void TBConnectivity::setNetEnabled(bool enabled) {
    if (auto net = netInterface()) net->setEnabled(enabled);
}

bool TBConnectivity::wireEnabled() const {
    auto wire = wireInterface();
    return wire && wire->isEnabled();
}

void TBConnectivity::setWireEnabled(bool enabled) {
    if (auto wire = wireInterface()) wire->setEnabled(enabled);
}

// True if either transport is enabled.
bool TBConnectivity::enabled() const { return netEnabled() || wireEnabled(); }

void TBConnectivity::setEnabled(bool enabled) {
    setNetEnabled(enabled);
    setWireEnabled(enabled);
}
