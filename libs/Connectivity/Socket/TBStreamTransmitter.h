// TBStreamTransmitter: sends queued messages on a stream socket in batches, copied back to back
// into one buffer and handed to the socket in one call.
//
// A batch gathers up to 250 messages: it leaves as soon as it is longer than 2872 bytes, else once
// the coalescing wait has passed. A batch ends early when the next message would not fit the send
// buffer; that message stays queued for the next batch, so nothing accepted is left out. The socket
// finishes every send it starts, so a message is never cut on the stream. An empty payload is
// refused: the peer's receiver takes a zero declared length for broken framing.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "Connectivity/Socket/TBError.h"
#include "Connectivity/Socket/TBTransmitter.h"

class TBStreamTransmitter;

class TBStreamTransmitterDelegate {
public:
    virtual ~TBStreamTransmitterDelegate() = default;
    // A batch could not be sent; its messages are lost.
    virtual void transmitterDidFailWithError(TBStreamTransmitter& transmitter, const TBError& error) {}
};

class TBStreamTransmitter : public TBTransmitter {
public:
    // Started. The send buffer holds capacity x 1024 bytes, and never less than the longest message.
    // kind: how its thread is scheduled.
    static std::shared_ptr<TBStreamTransmitter> transmitterWithSocket(std::shared_ptr<TBSocket> socket,
                                                                      uint64_t capacity = kTBTransmitterQueueCapacity,
                                                                      TBTransmitterThread kind = TBTransmitterThread::pen);

    uint64_t sendBufferSize() const { return _sendBufferSize; }
    uint64_t sendThresholdLength() const { return _sendThresholdLength; }

    std::shared_ptr<TBStreamTransmitterDelegate> delegate() const;
    void setDelegate(std::weak_ptr<TBStreamTransmitterDelegate> delegate);

protected:
    // Not started; the factory starts it.
    TBStreamTransmitter(std::shared_ptr<TBSocket> socket, uint64_t capacity);

    uint64_t consumeByCoalescing_() override;
    bool preflight_(const std::shared_ptr<TBWriteData>& message, uint8_t channel, uint8_t type) override;
    const char* className_() const override { return "TBStreamTransmitter"; }

private:
    void batchSendMessages_(const std::shared_ptr<TBWriteData>* messages, uint64_t count);

    uint64_t _sendBufferSize;
    // Not cleared: only bytes just copied in are sent, and pages never written are never taken.
    std::unique_ptr<uint8_t[]> _sendBuffer;
    uint64_t _sendThresholdLength = kTBStreamTransmitterSendThresholdLength;
    // The batch being gathered; the consumer thread's only.
    std::vector<std::shared_ptr<TBWriteData>> _batch;

    mutable std::mutex _delegateLock;
    std::weak_ptr<TBStreamTransmitterDelegate> _delegate;
};
