// TBStreamReceiver: a TCP socket of the link, read as messages back to back.
//
// A session receives whatever bytes are available into one of two buffers, cuts the complete
// messages out of them and keeps an incomplete tail for the next session. The two buffers take
// turns, so the tail is copied once and the messages handed out are never moved: they stay valid
// until endReceiveSession. Complete messages left over from a session that handed out its maximum
// are cut by the next session before it waits for more bytes.
//
// A header that makes no sense (a channel above 14) aborts the connectivity layer: the abort
// notification is posted on the main queue and everything the receiver holds or receives from then
// on is discarded, never cut, since no one can tell where the next message starts. A message with
// a declared length of 0 is an empty message.
//
// Used by one receive thread; the counters below may be read from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "Connectivity/Socket/TBError.h"
#include "Connectivity/Socket/TBReceiver.h"
#include "CorvaKit/Data/TBReceiveBlock.h"

class TBReadData;
class TBSocket;

class TBStreamReceiver {
public:
    // nullptr without a socket or when the memory cannot be had.
    static std::shared_ptr<TBStreamReceiver> receiverWithSocket(std::shared_ptr<TBSocket> socket,
                                                                int64_t bufferSize = kTBStreamReceiverBufferSize,
                                                                uint64_t maxMessages = kTBStreamReceiverMaxMessages);
    // Buffers smaller than the longest message are raised to it.
    TBStreamReceiver(std::shared_ptr<TBSocket> socket, int64_t bufferSize, uint64_t maxMessages);
    TBStreamReceiver(const TBStreamReceiver&) = delete;
    TBStreamReceiver& operator=(const TBStreamReceiver&) = delete;
    ~TBStreamReceiver();

    // Waits for bytes (unless complete messages are already buffered) and hands out the complete
    // messages, positioned at their payloads with channel and type. The array stays the
    // receiver's. false with the error when the receive fails; the peer closing the stream is
    // TBSocket's code 58.
    bool beginSession(uint64_t* sessionID, const std::shared_ptr<TBReadData>** receivedMessages, uint64_t* messagesCount,
                      TBError* error);
    // Marks the messages handed out memoryInvalid and closes the session.
    void endReceiveSession(uint64_t sessionID);

    // The cutter. Cuts complete messages out of the bytes into the readers of the array (*count is
    // its capacity on the way in, the messages cut on the way out) and answers the bytes after the
    // last one. With reusableMessages the readers are repointed, else new ones are made over the
    // bytes without copying. false, after the abort, when a header names a channel above 14 or
    // declares a length of 0; then no message and no remainder.
    static bool extractMessagesFromBuffer_(uint8_t* buffer, int64_t length, uint8_t** remainderBuffer,
                                           int64_t* remainderLength, std::shared_ptr<TBReadData>* messages,
                                           uint64_t* messagesCount, bool reusableMessages);
    // The line "Connectivity Abort" and TBConnectivityAbortNotification on the main queue.
    static void abort_();

    const std::shared_ptr<TBSocket>& socket() const { return socket_; }
    int64_t rawBufferSize() const { return rawBufferSize_; }
    uint64_t outMessagesMaxCount() const { return outMessagesMaxCount_; }
    uint64_t sessionID() const { return sessionID_.load(std::memory_order_relaxed); }
    bool sessionDidBegin() const { return sessionDidBegin_.load(std::memory_order_relaxed); }
    // Bytes received and not cut yet.
    int64_t bufferedLength() const { return sessionReadBufferLen_; }
    // The stream lost its framing.
    bool isAborted() const { return aborted_.load(std::memory_order_relaxed); }

private:
    // Start of the buffer that is not being read, empty; false when no buffer can be had.
    bool freshSessionBuffer_();
    // The buffered bytes begin with something to cut now: a whole message or a bad header.
    bool hasBufferedMessage_() const;
    void discardBufferedBytes_();

    const std::shared_ptr<TBSocket> socket_;
    const int64_t rawBufferSize_;
    // Two buffers taking turns: the messages cut from one point into it while the other fills. A
    // buffer a reader keeps (the video's decode thread, say) is not filled again: another takes
    // its turn.
    TBReceiveBlockPool rawBuffers_;
    int currentBuffer_ = 0;
    uint8_t* sessionRecvBuffer_ = nullptr;
    int64_t sessionRecvBufferCapacity_ = 0;
    uint8_t* sessionReadBuffer_ = nullptr;
    int64_t sessionReadBufferLen_ = 0;
    std::atomic<uint64_t> sessionID_{0};
    std::atomic<bool> sessionDidBegin_{false};
    std::atomic<bool> aborted_{false};
    std::vector<std::shared_ptr<TBReadData>> outMessages_;
    const uint64_t outMessagesMaxCount_;
    uint64_t sessionMessagesCount_ = 0;
};
