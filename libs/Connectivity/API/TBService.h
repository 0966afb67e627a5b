// TBService: the base of every channel service.
//
// A service is bound to one channel and one peer role and is the channel's delegate. It turns the
// channel's callbacks into hooks that subclasses override: connect, disconnect, datagram and stream
// receive (per batch, or per message when the subclass overrides a single-message hook) and
// datagram loss reports. Services live as long as their owner keeps them; a service learns of the
// link only through its connect and disconnect hooks.
//
// Services are made in two steps by the factories below: the object is constructed whole, then it
// becomes the channel's delegate and, when the channel is already connected, gets didConnect on the
// pulse thread, so that no hook runs on a half-made object.
//
//     class TBStateService : public TBService {
//     public:
//         using TBService::TBService;
//         void streamDidReceiveMessage(const std::shared_ptr<TBReadData>& m, uint8_t type) override;
//     };
//     auto state = TBService::clientServiceWithChannel<TBStateService>(host->channel(TBChannelState));
//
// Threads: didConnect and didDisconnect run on the pulse thread; receive hooks on the receive thread
// that delivered, inside the process-wide delivery lock; loss reports where the datagram run time
// reads the peer's book; sends from any thread. The base takes no lock of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

#include "Connectivity/API/TBChannel.h"

class TBReadData;
class TBWriteData;

class TBService : public TBChannelDelegate, public std::enable_shared_from_this<TBService> {
public:
    // A new T made with T(channel, role, args...), then bound to the channel. T's constructor takes
    // (std::shared_ptr<TBChannel>, int64_t role, ...) and passes the first two to TBService's.
    template <class T, class... Args>
    static std::shared_ptr<T> serviceWithChannel(std::shared_ptr<TBChannel> channel, int64_t role, Args&&... args) {
        static_assert(std::is_base_of_v<TBService, T>);
        auto service = std::make_shared<T>(channel, role, std::forward<Args>(args)...);
        service->bind_(!std::is_same_v<decltype(&T::dgramDidReceiveMessage), decltype(&TBService::dgramDidReceiveMessage)>,
                       !std::is_same_v<decltype(&T::streamDidReceiveMessage), decltype(&TBService::streamDidReceiveMessage)>);
        return service;
    }
    template <class T, class... Args>
    static std::shared_ptr<T> clientServiceWithChannel(std::shared_ptr<TBChannel> channel, Args&&... args) {
        return serviceWithChannel<T>(std::move(channel), TBPeerRoleClient, std::forward<Args>(args)...);
    }
    template <class T, class... Args>
    static std::shared_ptr<T> serverServiceWithChannel(std::shared_ptr<TBChannel> channel, Args&&... args) {
        return serviceWithChannel<T>(std::move(channel), TBPeerRoleServer, std::forward<Args>(args)...);
    }

    TBService(std::shared_ptr<TBChannel> channel, int64_t role);
    TBService(const TBService&) = delete;
    TBService& operator=(const TBService&) = delete;
    ~TBService() override = default;

    int64_t role() const { return _role; }
    const std::shared_ptr<TBChannel>& channel() const { return _channel; }
    // The channel's; five zeros without a channel or run time.
    TBNetworkQuality networkQuality() const;
    // The name in log lines: the class's own name, set by subclasses that want it shown.
    virtual const char* className() const { return "TBService"; }

    // Whether the concrete class takes that transport's messages one by one (fixed at creation).
    bool dgramSingleMessageReceiver() const { return _dgramSingleMessageReceiver; }
    bool streamSingleMessageReceiver() const { return _streamSingleMessageReceiver; }

    // Hooks.
    virtual void didConnect() {}
    virtual void didDisconnect() {}
    // Logs "%@ unhandled %d dgram messages of type: %d" and drops them.
    virtual void dgramDidReceiveMessages(TBMessages messages, uint8_t type);
    // Logs "%@ unhandled %d stream messages of type: %d" and drops them.
    virtual void streamDidReceiveMessages(TBMessages messages, uint8_t type);
    // Logs "%@ LOST %d messages of type: %d".
    virtual void dgramDidLoseMessagesWithID(const uint32_t* messageIDs, uint64_t count, uint8_t type);
    // Datagram messages delivered earlier may not have been the peer's: a service whose messages
    // stay shown asks the peer for them again. Nothing by default.
    virtual void dgramDidDoubtReceivedMessages() {}
    // Overridden by a subclass that takes the transport's messages one by one; never called on the
    // base.
    virtual void dgramDidReceiveMessage(const std::shared_ptr<TBReadData>& message, uint8_t type) {}
    virtual void streamDidReceiveMessage(const std::shared_ptr<TBReadData>& message, uint8_t type) {}

    // Sends on the channel. NO when not connected or when the transmitter refuses; the error is
    // never filled.
    bool streamSendMessage(const std::shared_ptr<TBWriteData>& message, uint8_t type, TBError* error);
    bool dgramSendMessage(const std::shared_ptr<TBWriteData>& message, uint8_t type, uint32_t ID, TBError* error);

    // Channel delegate.
    void channelDidConnect(TBChannel& channel) override;
    void channelDidDisconnect(TBChannel& channel) override;
    void channelDgramDidReceiveMessages(TBChannel& channel, TBMessages messages, uint8_t type) override;
    void channelStreamDidReceiveMessages(TBChannel& channel, TBMessages messages, uint8_t type) override;
    void channelDgramDidLoseMessagesWithID(TBChannel& channel, const uint32_t* messageIDs, uint64_t count,
                                           uint8_t type) override;
    void channelDgramDidDoubtReceivedMessages(TBChannel& channel) override;

private:
    void bind_(bool dgramSingle, bool streamSingle);

    const std::shared_ptr<TBChannel> _channel;
    const int64_t _role;
    bool _dgramSingleMessageReceiver = false;
    bool _streamSingleMessageReceiver = false;
};
