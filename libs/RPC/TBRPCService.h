// TBRPCService: remote procedure calls in both directions on the RPC channel.
//
// A side exports objects by name, each with the protocol that lists what the peer may call; the
// other side calls them through proxies (TBDistantObject). Calls are one-way: methods return
// nothing, and a method whose last argument is a completion callback hears of the remote end's
// success or failure through it, exactly once (a lost connection included).
//
//     auto rpc = TBService::serverServiceWithChannel<TBRPCService>(host->channel(TBChannelRPC));
//     rpc->registerObject(TBiOSAppDelegateMsgProtocol::exportTable(appDelegate), "iOSAppDelegate",
//                         TBiOSAppDelegateMsgProtocol::rpcProtocol());
//     TBMacAppDelegateProxy mac(rpc->proxyForName("MacAppDelegate", TBMacAppDelegateMsgProtocol::rpcProtocol()));
//     mac.launchUrl("https://example.com/help");
//
// Threads: calls run on the caller's thread up to the hand-over to the transmitter. Incoming
// invocations are checked on the receive thread and performed on the main queue in arrival order;
// the completions of this side's calls run on the receive thread, on the pulse thread when the
// connection ends, or on the caller's thread when the call fails at once. Exports are registered
// before the first connection.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "Connectivity/API/TBService.h"
#include "RPC/TBProtocolChecker.h"
#include "RPC/TBRPCMessage.h"
#include "RPC/TBRPCProtocol.h"

class TBDistantObject;

class TBRPCService : public TBService {
public:
    TBRPCService(std::shared_ptr<TBChannel> channel, int64_t role);
    const char* className() const override { return "TBRPCService"; }

    // Exports the table's calls that the protocol declares under the name, replacing an earlier
    // export of that name. The table keeps what its calls capture alive.
    void registerObject(const TBRPCExportTable& table, const std::string& name, const TBRPCProtocol& protocol);
    // A new proxy for what the peer exported under the name (not cached).
    std::shared_ptr<TBDistantObject> proxyForName(const std::string& name, const TBRPCProtocol& protocol);

    // Sends a call of the method to the object the peer exported under the name. The completion
    // (only for a method that ends with one; may be empty) is called once: with no error when the
    // peer's completion arrives, with the peer's error, at once with error 0 when the channel is
    // down or error 5 when the link refuses the message, or with error 4 when the connection ends
    // first. False when the call did not go out. An argument count other than the method's, or a
    // null argument, raises TBRPCInvalidTypeException.
    bool sendInvocation(const TBRPCMethod& method, const pf::Value::Array& arguments, TBRPCCompletion completion,
                        const std::string& name);

    // Calls of this side whose completion has not come back.
    size_t pendingCompletionCount() const;

    // Service hooks.
    void didDisconnect() override;
    // Datagrams on this channel are ignored.
    void dgramDidReceiveMessage(const std::shared_ptr<TBReadData>& message, uint8_t type) override {}
    void streamDidReceiveMessage(const std::shared_ptr<TBReadData>& message, uint8_t type) override;

private:
    void receiveInvocation_(const pf::Value& payload);
    void receiveReply_(const pf::Value& payload, uint8_t type);
    void sendError_(const std::string& uuid, const TBError& error);
    void sendCompletion_(const std::string& uuid);
    // Takes the pending completion of the UUID out of the table; empty when there is none.
    TBRPCCompletion takePendingCompletion_(const std::string& uuid);

    mutable std::mutex _registeredMutex;
    std::map<std::string, std::shared_ptr<const TBProtocolChecker>> _registeredObjects;

    mutable std::mutex _pendingMutex;
    std::map<std::string, TBRPCCompletion> _pendingCompletionBlocks;
};
