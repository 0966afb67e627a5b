/*
 * Sends a stream transmitter's queued messages by copying a batch of them back to back into one
 * buffer and passing it to the socket in a single send. The factory builds the transmitter, makes
 * the root channel urgent, sets the socket's unsent low-water mark and starts the consumer thread.
 * That thread's consumeByCoalescing_ waits for send room, gathers a batch within a byte limit and
 * hands it to batchSendMessages_. Send failures go to the delegate, which is held weakly under a
 * lock so it can be set from another thread.
 */
#include "Connectivity/Socket/TBStreamTransmitter.h"

#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Connectivity/Socket/TBSocket.h"
#include "CorvaKit/Data/TBDataConnectivity.h"
#include "CorvaKit/Utils/TBLog.h"

std::shared_ptr<TBStreamTransmitter> TBStreamTransmitter::transmitterWithSocket(std::shared_ptr<TBSocket> socket,
                                                                                uint64_t capacity,
                                                                                TBTransmitterThread kind) {
    // Built with new because the constructor is protected; the urgent channel is set before the
    // consumer thread starts.
    std::shared_ptr<TBStreamTransmitter> transmitter(new TBStreamTransmitter(socket, capacity));
    // The link's own pulses never wait behind what the channels queued.
    transmitter->setUrgentChannel(kTBRootChannel);
    // A failed low-water setting is only logged, and the transmitter still starts.
    if (socket && !socket->setUnsentLowWater(kTBStreamTransmitterUnsentLowWater)) {
        TBLogError(TB_FUNC, "the stream's unsent low water mark was not set");
    }
    transmitter->startConsumerThread_(kind);
    return transmitter;
}

// The send buffer scales with capacity times the bytes per slot but is never below
// kTBTransmitterMaxFramedLength; the batch array is sized once, to the batch maximum.
TBStreamTransmitter::TBStreamTransmitter(std::shared_ptr<TBSocket> socket, uint64_t capacity)
    : TBTransmitter(std::move(socket), capacity),
      // A small ring would otherwise leave a long message queued for ever.
      _sendBufferSize(std::max(capacity * kTBStreamTransmitterBufferBytesPerSlot, kTBTransmitterMaxFramedLength)) {
    _sendBuffer.reset(new uint8_t[_sendBufferSize]);
    _batch.resize(kTBStreamTransmitterMaxBatchCount);
}

// Returns null once the delegate is gone; the strong reference keeps it alive through a callback.
std::shared_ptr<TBStreamTransmitterDelegate> TBStreamTransmitter::delegate() const {
    std::lock_guard<std::mutex> guard(_delegateLock);
    return _delegate.lock();
}

void TBStreamTransmitter::setDelegate(std::weak_ptr<TBStreamTransmitterDelegate> delegate) {
    std::lock_guard<std::mutex> guard(_delegateLock);
    _delegate = std::move(delegate);
}

bool TBStreamTransmitter::preflight_(const std::shared_ptr<TBWriteData>& message, uint8_t channel, uint8_t type) {
    // A zero declared length makes the peer's receiver abort the whole link.
    if (message->length() == 0) {
        TBLogError(TB_FUNC, "empty message for channel %d type %d refused", channel, type);
        return false;
    }
    return true;
}

// Returns the number of messages still queued after this pass, or 0 when nothing was queued or the
// thread was cancelled while waiting for room.
uint64_t TBStreamTransmitter::consumeByCoalescing_() {
    if (queueCount() == 0) {
        return 0;
    }
    // Until the socket has room: what is queued meanwhile still sorts urgent channels first.
    while (socket() && !socket()->waitForSendRoom(kTBStreamTransmitterRoomWait)) {
        if (isCancelled_()) {
            return 0;
        }
    }
    // A batch never exceeds the send buffer, so batchSendMessages_ can copy all of it.
    const uint64_t byteLimit = std::min(_sendBufferSize, kTBStreamTransmitterMaxBatchLength);
    double start = now_();
    uint64_t taken = 0;
    uint64_t length = 0;
    bool bufferFull = false;
    for (;;) {
        uint64_t popped = popMessages_(_batch.data() + taken, kTBStreamTransmitterMaxBatchCount - taken, &length,
                                       byteLimit, &bufferFull);
        taken += popped;
        // length is the running total of the batch; crossing the threshold sends at once instead
        // of waiting out the coalescing time.
        if (popped > 0 && length > _sendThresholdLength) {
            break;
        }
        if (bufferFull || !mayKeepCoalescing_(start)) {
            break;
        }
        pause_(start);
    }
    if (taken > 0) {
        batchSendMessages_(_batch.data(), taken);
    }
    // Releasing the slots lets the sent messages go, rather than keeping them alive until the next
    // batch overwrites them.
    for (uint64_t i = 0; i < taken; i++) {
        _batch[i].reset();
    }
    return queueCount();
}

// A message that does not fit ends the copy, and only the bytes already copied are sent.
void TBStreamTransmitter::batchSendMessages_(const std::shared_ptr<TBWriteData>* messages, uint64_t count) {
    uint64_t sendLength = 0;
    for (uint64_t i = 0; i < count; i++) {
        uint64_t length = messages[i]->length();
        // Batches are gathered to fit; this only guards the copy.
        if (length > _sendBufferSize - sendLength) {
            TBLogError(TB_FUNC, "Cant fit message in send buffer");
            break;
        }
        std::memcpy(_sendBuffer.get() + sendLength, messages[i]->bytes(), length);
        sendLength += length;
    }
    TBError error;
    ssize_t sent = -1;
    if (socket()) {
        sent = socket()->send(_sendBuffer.get(), sendLength, &error);
    } else {
        error = TBSocket::errorWithSystemCode(EBADF);
    }
    // A failed send drops the whole batch, and the delegate is told.
    if (sent < 0) {
        TBLogError(TB_FUNC, "batch of %llu messages not sent: %s", static_cast<unsigned long long>(count),
                   error.description().c_str());
        if (auto delegate = this->delegate()) {
            delegate->transmitterDidFailWithError(*this, error);
        }
        return;
    }
    // A short send is only logged.
    if (static_cast<uint64_t>(sent) != sendLength) {
        TBLogError(TB_FUNC, "actualSendLen(%d) != sendLen(%d)", static_cast<int>(sent), static_cast<int>(sendLength));
    }
}
