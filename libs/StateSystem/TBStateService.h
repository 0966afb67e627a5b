// TBStateService: replicated state on the state channel.
//
// It vends local states, sending what changed in them, and keeps one proxy per protocol that the
// other side vends. In this system the desktop vends and the tablet only reads:
//
//     auto state = TBService::clientServiceWithChannel<TBStateService>(host->channel(TBChannelState));
//     auto workspace = TBServerWorkspaceStateProxy(state->remoteStateForProtocol(TBServerWorkspaceStateProtocol()));
//     workspace.appBundleIdentifier();     // the desktop's frontmost application, once it said
//
// Vending: any change of a vended property (or a new state, or the channel connecting) schedules a
// synchronisation 5 ms later on the sync queue, so all changes within that window travel in one
// message; only differences against the snapshot sent last go, and after each connection the whole
// snapshot.
//
// Threads: changes on any thread; synchronisations on the sync queue (the main run loop unless set);
// received updates are applied on the receive thread; connect and disconnect on the pulse thread.
// Lock order: the synchronisation lock, then the vended-state lock; the proxy table lock and each
// proxy's lock are taken alone.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Connectivity/API/TBService.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/Foundation/Value.h"
#include "StateSystem/TBRemoteState.h"
#include "StateSystem/TBStateMessage.h"
#include "StateSystem/TBVendableState.h"

class TBStateService : public TBService {
public:
    // Changes within this many seconds travel together.
    static constexpr double kSyncDelay = 0.005;

    TBStateService(std::shared_ptr<TBChannel> channel, int64_t role);
    ~TBStateService() override;
    const char* className() const override { return "TBStateService"; }

    // Vends the state under the protocol named after its class with the suffix "Protocol"
    // ("Unable to find protocol `%@`" when there is none).
    bool vendState(const std::shared_ptr<TBVendableState>& state);
    // NO with "%@ not a subclass of %@" for no state and "%@ doesnt conform to protocol: %@" for a
    // state of another protocol. A name already taken logs "state(%@) exists already" and keeps the
    // first state; both that and a new state schedule a synchronisation and answer YES.
    bool vendState(const std::shared_ptr<TBVendableState>& state, const TBStateProtocol* protocol);

    // The proxy of a protocol the other side vends, made on first request and kept for the life of
    // the service. nullptr for no protocol.
    std::shared_ptr<TBRemoteState> remoteStateForProtocol(const TBStateProtocol* protocol);

    // Where synchronisations run.
    pf::RunLoop& syncQueue() const;
    void setSyncQueue(pf::RunLoop& queue);

    // The snapshot sent last (protocol name to property values), or nullopt.
    std::optional<pf::Value> pastSyncronizedDict() const;

    // Service hooks.
    void didConnect() override;
    void didDisconnect() override;
    void streamDidReceiveMessage(const std::shared_ptr<TBReadData>& message, uint8_t type) override;

private:
    void scheduleSynchronize_();
    void synchronizeIfNeeded_();
    // Holding _syncronizeMutex.
    void synchronize_();
    std::weak_ptr<TBStateService> weakSelf_();

    struct Vended {
        std::shared_ptr<TBVendableState> state;
        pf::Observable::Token token = 0;
    };
    mutable std::mutex _vendedMutex;
    std::map<std::string, Vended> _vendedDictionary;

    mutable std::mutex _remoteMutex;
    std::map<std::string, std::shared_ptr<TBRemoteState>> _remoteDictionary;

    mutable std::mutex _syncronizeMutex;  // guards everything below; held during a synchronisation
    std::optional<pf::Value> _pastSyncronizedDict;
    bool _needsSyncronize = false;
    pf::RunLoop* _syncQueue;
};
