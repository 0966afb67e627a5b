/*
 * Turns the bytes of a stream socket into framed messages, one receive session at a time.
 * beginSession receives into the free part of the current block of a two-block pool, and
 * extractMessagesFromBuffer_ cuts the whole messages into readers that are made once and reused.
 * The uncut tail is copied to the other block, so the readers handed out keep pointing at bytes
 * that never move; endReceiveSession then marks those readers memory-invalid. A session must be
 * ended before the next one begins, and beginSession ends a still-open one itself. Once a header
 * fails the framing checks the receiver stays aborted: it keeps receiving but throws every byte
 * away.
 */
#include "Connectivity/Socket/TBStreamReceiver.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "Connectivity/Socket/TBSocket.h"
#include "CorvaKit/Data/TBDataConnectivity.h"
#include "CorvaKit/Utils/TBLog.h"
#include "Platform/Foundation/Notifications.h"

namespace {

// Passing errors in a row after which the receive counts as failed after all.
constexpr int kMaxPassingErrors = 100;

}  // namespace

// Returns nullptr on a null socket or when the constructor throws bad_alloc, which covers both a
// pool that failed to allocate and a reader that could not be made.
std::shared_ptr<TBStreamReceiver> TBStreamReceiver::receiverWithSocket(std::shared_ptr<TBSocket> socket,
                                                                       int64_t bufferSize, uint64_t maxMessages) {
    if (!TBAssert(socket != nullptr, "socket is nil")) {
        return nullptr;
    }
    try {
        return std::make_shared<TBStreamReceiver>(std::move(socket), bufferSize, maxMessages);
    } catch (const std::bad_alloc&) {
        TBLogError(TB_FUNC, "cannot allocate two buffers of %lld bytes", static_cast<long long>(bufferSize));
        return nullptr;
    }
}

// Both values are clamped: a bufferSize below the minimum is raised to it, and a maxMessages of 0
// becomes 1 after the assertion reports it, so the reader array is never empty. One reader is made
// per slot up front and reused by every session; the session pointers start at block 0, empty.
TBStreamReceiver::TBStreamReceiver(std::shared_ptr<TBSocket> socket, int64_t bufferSize, uint64_t maxMessages)
    : socket_(std::move(socket)),
      // A message longer than a buffer could never be cut, and the stream would stall on it.
      rawBufferSize_(std::max(bufferSize, kTBStreamReceiverMinBufferSize)),
      rawBuffers_(static_cast<uint64_t>(rawBufferSize_), 2),
      outMessagesMaxCount_(std::max<uint64_t>(maxMessages, 1)) {
    TBAssert(maxMessages > 0, "maxMessages is 0");
    // Left unfilled: only bytes received are ever read, and filling half a megabyte per connection
    // costs more than the rest of setting it up.
    if (!rawBuffers_.isValid()) {
        throw std::bad_alloc();
    }
    outMessages_.reserve(outMessagesMaxCount_);
    for (uint64_t i = 0; i < outMessagesMaxCount_; i++) {
        auto reader = TBReadData::reusableReadData();
        if (!reader) {
            throw std::bad_alloc();
        }
        outMessages_.push_back(std::move(reader));
    }
    currentBuffer_ = 0;
    sessionRecvBuffer_ = rawBuffers_.currentBlock(0)->bytes();
    sessionReadBuffer_ = sessionRecvBuffer_;
    sessionRecvBufferCapacity_ = rawBufferSize_;
    sessionReadBufferLen_ = 0;
}

// Ending any open session marks the readers still handed out memory-invalid before the blocks they
// point into go away.
TBStreamReceiver::~TBStreamReceiver() {
    endReceiveSession(sessionID_.load());
}

// Switches between index 0 and 1. On failure nothing is touched, so the caller still holds the
// current block and its bytes.
bool TBStreamReceiver::freshSessionBuffer_() {
    const auto& block = rawBuffers_.blockFor(static_cast<uint64_t>(1 - currentBuffer_));
    if (!block) {
        TBLogError(TB_FUNC, "cannot allocate a receive buffer of %lld bytes", static_cast<long long>(rawBufferSize_));
        return false;
    }
    currentBuffer_ = 1 - currentBuffer_;
    sessionRecvBuffer_ = block->bytes();
    sessionReadBuffer_ = sessionRecvBuffer_;
    sessionRecvBufferCapacity_ = rawBufferSize_;
    sessionReadBufferLen_ = 0;
    return true;
}

// Drops the buffered bytes but keeps the current block. This relies on sessionReadBuffer_ always
// being the start of its block, which every place that sets it keeps.
void TBStreamReceiver::discardBufferedBytes_() {
    sessionRecvBuffer_ = sessionReadBuffer_;
    sessionRecvBufferCapacity_ = rawBufferSize_;
    sessionReadBufferLen_ = 0;
}

// True when beginSession can cut without receiving: either a whole message, where payloadLength
// has reached payloadHeaderLength, or a header the cutter would refuse. False when getMessageInfo
// fails or the first message is still partial.
bool TBStreamReceiver::hasBufferedMessage_() const {
    TBMessageInfo info;
    // A header that makes no sense counts: it is dealt with now, not after more bytes.
    return TBReadData::getMessageInfo(&info, sessionReadBuffer_, static_cast<uint64_t>(sessionReadBufferLen_)) &&
           (info.payloadLength == info.payloadHeaderLength || info.channel > TBNumberOfChannels ||
            info.payloadHeaderLength == 0);
}

void TBStreamReceiver::abort_() {
    TBLogError(TB_FUNC, "Connectivity Abort");
    pf::NotificationCenter::postOnMain(pf::NotificationCenter::defaultCenter(), TBConnectivityAbortNotification);
}

// Walks the buffer header by header, consuming each whole message as TBMessageHeaderLength plus
// its payloadLength. For example, with room for 4 readers and a buffer of two headers with 10-byte
// payloads followed by 5 more bytes, two readers are filled, *messagesCount becomes 2 and the
// remainder is the last 5 bytes. Fewer bytes than one header are all remainder, and no bytes at
// all give a null remainder of length 0.
bool TBStreamReceiver::extractMessagesFromBuffer_(uint8_t* buffer, int64_t length, uint8_t** remainderBuffer,
                                                  int64_t* remainderLength, std::shared_ptr<TBReadData>* messages,
                                                  uint64_t* messagesCount, bool reusableMessages) {
    const uint64_t capacity = messagesCount ? *messagesCount : 0;
    uint64_t count = 0;
    uint8_t* remainder = nullptr;
    uint64_t left = length > 0 && buffer ? static_cast<uint64_t>(length) : 0;
    uint8_t* head = buffer;
    bool framed = true;

    if (left < TBMessageHeaderLength) {
        remainder = left > 0 ? head : nullptr;
    } else {
        for (;;) {
            // With the array full, everything left, whole messages included, becomes remainder for
            // a later session.
            if (count >= capacity || !messages) {
                remainder = head;
                break;
            }
            TBMessageInfo msgInfo;
            TBReadData::getMessageInfo(&msgInfo, head, left);
            if (!TBAssert(msgInfo.channel <= TBNumberOfChannels, "invalid channel: %d", msgInfo.channel)) {
                framed = false;
                break;
            }
            // Nothing sends an empty message on a stream: a zero length means the framing is lost.
            if (!TBAssert(msgInfo.payloadHeaderLength > 0, "msgInfo.payloadHeaderLength == 0")) {
                framed = false;
                break;
            }
            // A partial payload: stop here and hand back everything from this header on.
            if (msgInfo.payloadLength < msgInfo.payloadHeaderLength) {
                remainder = head;
                break;
            }
            auto& message = messages[count];
            if (reusableMessages) {
                // A reader a handler kept from an earlier session is left to it.
                if (TBReadData::reusableReadDataFromPool(message)) {
                    message->reuseWithBytes(msgInfo.payload, msgInfo.payloadLength, 0, msgInfo.channel, msgInfo.type);
                }
            } else {
                message = TBReadData::messageWithBytesNoCopy(msgInfo.payload, msgInfo.payloadLength, false, 0,
                                                            msgInfo.channel, msgInfo.type);
            }
            // Covers both a new reader that failed and a pooled one that was not handed back; the
            // message stays in the remainder.
            if (!message) {
                TBLogError(TB_FUNC, "cannot allocate a message reader");
                remainder = head;
                break;
            }
            count++;
            uint64_t used = TBMessageHeaderLength + msgInfo.payloadLength;
            head += used;
            left -= used;
            if (left == 0) {
                break;
            }
            if (left < TBMessageHeaderLength) {
                remainder = head;
                break;
            }
        }
    }

    // A framing failure hides anything cut before it: the caller gets no messages and no
    // remainder.
    if (!framed) {
        abort_();
        count = 0;
        remainder = nullptr;
    }
    if (messagesCount) {
        *messagesCount = count;
    }
    if (remainderBuffer) {
        *remainderBuffer = remainder;
    }
    // Measured from the remainder to the end of the input, so it counts every byte not cut.
    if (remainderLength) {
        *remainderLength = remainder ? static_cast<int64_t>(buffer + length - remainder) : 0;
    }
    return framed;
}

bool TBStreamReceiver::beginSession(uint64_t* sessionID, const std::shared_ptr<TBReadData>** receivedMessages,
                                    uint64_t* messagesCount, TBError* error) {
    if (sessionDidBegin_.load()) {
        TBAssertionFailed("!_sessionDidBegin", TB_FUNC, __FILE__, __LINE__, "session has already begun");
        // Its readers are about to be repointed.
        endReceiveSession(sessionID_.load());
    }
    TBAssert(sessionID, "sessionID is NULL");
    // Numbers start at 1, and each call takes the next one even when it fails.
    uint64_t number = sessionID_.fetch_add(1) + 1;
    if (sessionID) {
        *sessionID = number;
    }
    if (receivedMessages) {
        *receivedMessages = nullptr;
    }
    if (messagesCount) {
        *messagesCount = 0;
    }

    // Whole messages left by a session that handed out its maximum go out now, not after the peer
    // happens to send more.
    if (!socket_) {
        TBLogError(TB_FUNC, "socket is nil");
        TBSetError(error, TBSocket::errorWithSystemCode(EBADF));
        return false;
    }
    // Receiving is skipped only when something can already be cut. An aborted stream keeps
    // receiving so that its bytes are drained and dropped.
    if (aborted_.load() || !hasBufferedMessage_()) {
        // With no room left and nothing whole to cut, the buffered bytes are dropped so recv has
        // somewhere to write.
        if (!TBAssert(sessionRecvBufferCapacity_ > 0, "receive buffer is full")) {
            discardBufferedBytes_();
        }
        ssize_t n = -1;
        TBError failure;
        // Passing errors are retried. With kMaxPassingErrors at 100, at most 101 recv calls are
        // made before the last error is returned.
        for (int passing = 0;; passing++) {
            failure = TBError();
            n = socket_->recv(sessionRecvBuffer_, static_cast<uint64_t>(sessionRecvBufferCapacity_), 0, &failure);
            if (n >= 0 || passing >= kMaxPassingErrors || !TBReceiverIsPassingError(failure)) {
                break;
            }
            TBLog(TB_FUNC, "stream recv passing err: %s", failure.description().c_str());
        }
        if (n < 0) {
            TBSetError(error, failure);
            return false;
        }
        // Zero bytes means the peer closed the stream, which is reported as the socket's shutdown
        // error.
        if (n == 0) {
            TBSetError(error, TBSocket::shutdownError());
            return false;
        }
        // New bytes are appended after any tail kept from earlier sessions.
        sessionRecvBuffer_ += n;
        sessionRecvBufferCapacity_ -= n;
        sessionReadBufferLen_ += n;
    }
    // From here on the session counts as begun, even when it hands out nothing, so the caller must
    // end it before the next one.
    sessionDidBegin_.store(true);
    sessionMessagesCount_ = 0;

    if (aborted_.load()) {
        // The framing is lost: nothing from this stream can be trusted any more.
        discardBufferedBytes_();
        return true;
    }

    uint8_t* remainder = nullptr;
    int64_t remainderLength = 0;
    uint64_t count = outMessagesMaxCount_;
    // On a framing failure the cutter has already posted the abort; setting the flag makes every
    // later session discard its bytes.
    if (!extractMessagesFromBuffer_(sessionReadBuffer_, sessionReadBufferLen_, &remainder, &remainderLength,
                                    outMessages_.data(), &count, true)) {
        aborted_.store(true);
        discardBufferedBytes_();
        return true;
    }
    if (count > 0) {
        // The messages just cut keep pointing into this buffer; the tail moves to the other one.
        const auto& block = rawBuffers_.currentBlock(static_cast<uint64_t>(currentBuffer_));
        for (uint64_t i = 0; i < count; i++) {
            outMessages_[i]->setReceiveBlock(block);
        }
        if (!freshSessionBuffer_()) {
            // Nowhere to put what follows: the stream is given up as one whose framing broke.
            for (uint64_t i = 0; i < count; i++) {
                outMessages_[i]->setMemoryInvalid(true);
            }
            abort_();
            aborted_.store(true);
            discardBufferedBytes_();
            return true;
        }
        // Only the uncut tail is copied, to the start of the new block, where sessionReadBuffer_
        // already points.
        if (remainder && remainderLength > 0) {
            memcpy(sessionRecvBuffer_, remainder, static_cast<size_t>(remainderLength));
            sessionRecvBuffer_ += remainderLength;
            sessionRecvBufferCapacity_ -= remainderLength;
            sessionReadBufferLen_ = remainderLength;
        }
    }
    // When nothing was cut, the buffer and its partial message stay where they are, and the next
    // recv appends to them.
    sessionMessagesCount_ = count;
    if (receivedMessages) {
        *receivedMessages = outMessages_.data();
    }
    if (messagesCount) {
        *messagesCount = count;
    }
    return true;
}

// The ID is not checked: whichever session is open is closed, and a second call does nothing.
void TBStreamReceiver::endReceiveSession(uint64_t) {
    if (!sessionDidBegin_.load()) {
        return;
    }
    for (uint64_t i = 0; i < sessionMessagesCount_; i++) {
        outMessages_[i]->setMemoryInvalid(true);
    }
    sessionMessagesCount_ = 0;
    sessionDidBegin_.store(false);
}
