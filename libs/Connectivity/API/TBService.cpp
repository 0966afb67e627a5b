/*
 * The base of channel services. bind_ runs after construction: it records whether the subclass
 * overrides the single-message hooks and makes the service the channel's delegate. If the channel
 * is already connected, it also posts didConnect to the pulse thread. Channel delegate callbacks
 * are routed to overridable hooks, and a batch is split into per-message calls when the matching
 * flag is set. The default batch and loss hooks only log.
 */
#include "Connectivity/API/TBService.h"

#include "CorvaKit/Utils/TBLog.h"

TBService::TBService(std::shared_ptr<TBChannel> channel, int64_t role) : _channel(std::move(channel)), _role(role) {}

void TBService::bind_(bool dgramSingle, bool streamSingle) {
    // The flags are set before the service becomes the delegate, so the first delivered batch is
    // already routed correctly.
    _dgramSingleMessageReceiver = dgramSingle;
    _streamSingleMessageReceiver = streamSingle;
    // Without a channel, the service never becomes a delegate and never receives hooks.
    if (!_channel) return;
    // shared_from_this needs shared ownership, which the factories give through make_shared.
    _channel->setDelegate(std::static_pointer_cast<TBChannelDelegate>(shared_from_this()));
    if (_channel->isConnected()) {
        // A weak reference lets a service released before the posted task runs skip didConnect
        // instead of being kept alive.
        std::weak_ptr<TBService> weak = shared_from_this();
        TBSocketRunTime::pulseThread().runLoop().post([weak] {
            if (auto self = weak.lock()) self->didConnect();
        });
    }
}

TBNetworkQuality TBService::networkQuality() const {
    return _channel ? _channel->networkQuality() : TBNetworkQuality{};
}

void TBService::dgramDidReceiveMessages(TBMessages messages, uint8_t type) {
    // The batch is dropped after this log, and only its size is reported.
    TBLogError(TB_FUNC, "%s unhandled %d dgram messages of type: %d", className(), static_cast<int>(messages.size()),
               type);
}

void TBService::streamDidReceiveMessages(TBMessages messages, uint8_t type) {
    TBLogError(TB_FUNC, "%s unhandled %d stream messages of type: %d", className(), static_cast<int>(messages.size()),
               type);
}

void TBService::dgramDidLoseMessagesWithID(const uint32_t*, uint64_t count, uint8_t type) {
    TBLogError(TB_FUNC, "%s LOST %d messages of type: %d", className(), static_cast<int>(count), type);
}

bool TBService::streamSendMessage(const std::shared_ptr<TBWriteData>& message, uint8_t type, TBError* error) {
    // False without a channel. The error is passed through untouched by this layer.
    return _channel && _channel->streamSendMessage(message, type, error);
}

bool TBService::dgramSendMessage(const std::shared_ptr<TBWriteData>& message, uint8_t type, uint32_t ID,
                                 TBError* error) {
    return _channel && _channel->dgramSendMessage(message, type, ID, error);
}

void TBService::channelDidConnect(TBChannel&) { didConnect(); }

void TBService::channelDidDisconnect(TBChannel&) { didDisconnect(); }

void TBService::channelDgramDidReceiveMessages(TBChannel&, TBMessages messages, uint8_t type) {
    // With the flag set, the batch hook is bypassed, e.g. a batch of three gives three
    // dgramDidReceiveMessage calls.
    if (_dgramSingleMessageReceiver) {
        for (const auto& message : messages) dgramDidReceiveMessage(message, type);
    } else {
        dgramDidReceiveMessages(messages, type);
    }
}

void TBService::channelStreamDidReceiveMessages(TBChannel&, TBMessages messages, uint8_t type) {
    // Same splitting rule for stream batches, driven by the stream flag.
    if (_streamSingleMessageReceiver) {
        for (const auto& message : messages) streamDidReceiveMessage(message, type);
    } else {
        streamDidReceiveMessages(messages, type);
    }
}

void TBService::channelDgramDidLoseMessagesWithID(TBChannel&, const uint32_t* messageIDs, uint64_t count,
                                                  uint8_t type) {
    dgramDidLoseMessagesWithID(messageIDs, count, type);
}

void TBService::channelDgramDidDoubtReceivedMessages(TBChannel&) { dgramDidDoubtReceivedMessages(); }
