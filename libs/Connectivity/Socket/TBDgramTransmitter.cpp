/*
 * Packs queued messages into datagram packets and sends them in batches. A consumer run fills one
 * open packet from a local run of messages taken under one queue lock. A message longer than the
 * room left is cut into a head and a segment that carries on in later packets. A packet that
 * reaches the send threshold is numbered and queued in a reusable outgoing list, and flush_ hands
 * that list to the socket in one call. The delegate hears of every queued packet before sending,
 * then of each result in packet order.
 */
#include "Connectivity/Socket/TBDgramTransmitter.h"

#include <cerrno>
#include <cstdint>

#include "Connectivity/Socket/TBSocket.h"
#include "CorvaKit/Data/TBDataConnectivity.h"
#include "CorvaKit/Utils/TBLog.h"

namespace {

// A length outside the allowed range is replaced by the nearer bound, so the payload and threshold
// lengths derived from it stay within what the constants allow.
uint64_t packetLengthWithinLimits(uint64_t packetLength) {
    if (!TBAssert(packetLength >= kTBDgramTransmitterMinPacketLength, "packet length %llu below %llu",
                  static_cast<unsigned long long>(packetLength),
                  static_cast<unsigned long long>(kTBDgramTransmitterMinPacketLength))) {
        return kTBDgramTransmitterMinPacketLength;
    }
    if (!TBAssert(packetLength <= kTBDgramTransmitterMaxPacketLength, "packet length %llu beyond %llu",
                  static_cast<unsigned long long>(packetLength),
                  static_cast<unsigned long long>(kTBDgramTransmitterMaxPacketLength))) {
        return kTBDgramTransmitterMaxPacketLength;
    }
    return packetLength;
}

}  // namespace

// The consumer thread starts only after the object is fully built and owned by the shared_ptr, so
// the thread never sees a half-made transmitter.
std::shared_ptr<TBDgramTransmitter> TBDgramTransmitter::transmitterWithSocket(std::shared_ptr<TBSocket> socket,
                                                                              uint64_t packetLength, uint64_t capacity,
                                                                              TBTransmitterThread kind) {
    std::shared_ptr<TBDgramTransmitter> transmitter(new TBDgramTransmitter(std::move(socket), packetLength, capacity));
    transmitter->startConsumerThread_(kind);
    return transmitter;
}

TBDgramTransmitter::TBDgramTransmitter(std::shared_ptr<TBSocket> socket, uint64_t packetLength, uint64_t capacity)
    : TBTransmitter(std::move(socket), capacity), _maxPacketLength(packetLengthWithinLimits(packetLength)) {
    _maxPacketPayloadLength = _maxPacketLength - kTBPacketHeaderLength;
    _sendThresholdLength = _maxPacketLength - kTBDgramTransmitterSendThresholdMargin;
}

std::shared_ptr<TBDgramTransmitterDelegate> TBDgramTransmitter::delegate() const {
    std::lock_guard<std::mutex> guard(_delegateLock);
    return _delegate.lock();
}

void TBDgramTransmitter::setDelegate(std::weak_ptr<TBDgramTransmitterDelegate> delegate) {
    std::lock_guard<std::mutex> guard(_delegateLock);
    _delegate = std::move(delegate);
}

// Setting a delay also switches on test mode, which makes sendPacket_ consult unitTestDrop_ for
// every packet from then on.
void TBDgramTransmitter::setSendDelay_(uint32_t microseconds) {
    _sendDelayUSEC.store(microseconds);
    _unitTest.store(true);
}

// Returns 0 on every path. Each pass packs what is queued and flushes full packets, then either
// waits to coalesce more into the partly filled packet or sends what is left and ends the run.
uint64_t TBDgramTransmitter::consumeByCoalescing_() {
    std::shared_ptr<TBWriteData> packet;
    Messages messages;
    std::shared_ptr<TBWriteData> segment;
    uint8_t segmentIndex = 0;
    double start = now_();
    for (;;) {
        consumePendingPacket_(packet, messages, segment, segmentIndex);
        // Full packets leave before any waiting.
        flush_();
        if (!packet && !segment) {
            return 0;
        }
        if (mayKeepCoalescing_(start)) {
            pause_(start);
            continue;
        }
        // The open packet goes before the segment, so the segment's datagram follows its head's.
        if (packet) {
            sendPacket_(std::move(packet), messages);
        }
        if (segment) {
            // A pending segment goes in a packet of its own: the packet of its head left full.
            auto segmentPacket = TBWriteData::writeDataWithPayloadCapacity(_maxPacketPayloadLength);
            if (!segmentPacket || !segmentPacket->addPayload(segment->bytes(), segment->length())) {
                TBLogError(TB_FUNC, "Failed to make packet; %s not sent", segment->description().c_str());
            } else {
                Messages alone{std::move(segment)};
                sendPacket_(std::move(segmentPacket), alone);
            }
        }
        flush_();
        return 0;
    }
}

// Moving the message out leaves no reference to it in _taken once it is handed on.
std::shared_ptr<TBWriteData> TBDgramTransmitter::nextMessage_() {
    if (!hasQueuedMessage_()) {
        return nullptr;
    }
    return std::move(_taken[_takenIndex++]);
}

// Refills _taken only when the local run is used up. Sending the finished packets first keeps them
// from waiting behind a new lock and take.
bool TBDgramTransmitter::hasQueuedMessage_() {
    if (_takenIndex < _taken.size() && !isCancelled_()) {
        return true;
    }
    // The packets finished from this run leave before more is taken: none of them waits for
    // messages that are still arriving.
    flush_();
    if (isCancelled_()) {
        // Stopped: what was taken is released unsent, as the queue is.
        _taken.clear();
        _takenIndex = 0;
        return false;
    }
    // One lock for a run of messages rather than one for each.
    _taken.resize(kTBDgramTransmitterTakeCount);
    uint64_t bytes = 0;
    bool limitReached = false;
    // No byte limit is set, so only kTBDgramTransmitterTakeCount bounds the run, and _taken is
    // shrunk to the number actually popped.
    uint64_t taken = popMessages_(_taken.data(), kTBDgramTransmitterTakeCount, &bytes, UINT64_MAX, &limitReached);
    _taken.resize(taken);
    _takenIndex = 0;
    return taken > 0;
}

// A pending segment goes before any newly queued message, so a message's segments stay in order.
// The function returns with the packet and segment still open when it has nothing more to add to
// them.
void TBDgramTransmitter::consumePendingPacket_(std::shared_ptr<TBWriteData>& packet, Messages& messages,
                                               std::shared_ptr<TBWriteData>& nextSegmentedMessage,
                                               uint8_t& segmentIndex) {
    for (;;) {
        std::shared_ptr<TBWriteData> message;
        if (nextSegmentedMessage) {
            // A segment waits for a packet of its own only while it fits one; a longer one is cut
            // at once.
            if (nextSegmentedMessage->length() <= _maxPacketPayloadLength && !hasQueuedMessage_()) {
                return;
            }
            message = std::move(nextSegmentedMessage);
        } else {
            message = nextMessage_();
            if (!message) {
                return;
            }
        }
        // The messages list belonged to the packet last sent, so it starts empty. If the packet
        // cannot be allocated, the message in hand is lost and the loop takes the next one.
        if (!packet) {
            packet = TBWriteData::writeDataWithPayloadCapacity(_maxPacketPayloadLength);
            messages.clear();
            if (!packet) {
                TBLogError(TB_FUNC, "Failed to make packet; message %s not sent", message->description().c_str());
                continue;
            }
        }
        // Example: if a packet has 100 bytes of room and a 250-byte message comes, 100 bytes go in
        // as the head and a 150-byte rest becomes the next segment.
        uint64_t room = _maxPacketPayloadLength - packet->length();
        uint64_t length = message->length();
        if (length <= room) {
            packet->addPayload(message->bytes(), length);
            // A message that fits whole ends any segmenting, so the next cut message numbers its
            // segments from 0 again.
            segmentIndex = 0;
        } else {
            // The head: the header with the full declared length and the payload that fits. The
            // threshold keeps the room above 36 bytes, so the header is always whole here.
            packet->addPayload(message->bytes(), room);
            auto rest = TBWriteData::writeDataWithBytes(message->bytes() + room, length - room);
            if (rest) {
                // The rest keeps the message's ID and test drop flags, so unitTestDrop_ can still
                // pick out its segments.
                rest->setID(message->ID());
                rest->setDropMessage(message->dropMessage());
                rest->setDropSegment(message->dropSegment());
                rest->setDropSegmentIndex(message->dropSegmentIndex());
            }
            // If the rest cannot be made or marked as a segment, only the head leaves and the
            // remainder is discarded.
            if (rest && rest->makeMessageSegment(segmentIndex)) {
                nextSegmentedMessage = std::move(rest);
                segmentIndex++;
            } else {
                TBLogError(TB_FUNC, "failed to make segment %d of %s; the message is cut short", segmentIndex,
                           message->description().c_str());
                segmentIndex = 0;
            }
        }
        // The message is listed with the packet even when only its head fits, so the delegate's
        // reports name it for that packet.
        messages.push_back(std::move(message));
        // Below the threshold the packet stays open for more messages.
        if (packet->length() >= _sendThresholdLength) {
            sendPacket_(std::move(packet), messages);
            packet.reset();
            // Packets that are ready leave together, but never many behind one another.
            if (_outgoingCount >= kTBDgramTransmitterFlushCount) {
                flush_();
            }
        }
    }
}

// A packet that cannot be numbered is reported failed with its messages and dropped. Otherwise it
// is announced to the delegate and queued in a reused _outgoing slot for flush_.
void TBDgramTransmitter::sendPacket_(std::shared_ptr<TBWriteData> packet, Messages& messages) {
    auto delegate = this->delegate();
    if (!packet->makePacket(_packetSeqNumber)) {
        TBLogError(TB_FUNC, "Failed to make packet");
        TBError error("TBDgramTransmitter", kTBDgramTransmitterMakePacketErrorCode,
                      pf::Value(pf::Value::Dictionary{{"msg", pf::Value("Failed to make packet")}}));
        if (delegate) {
            delegate->transmitterFailedToSendPacket(*this, packet, messages, error);
        }
        messages.clear();
        return;
    }
    if (delegate) {
        delegate->transmitterWillSendPacket(*this, packet, messages);
    }
    if (_outgoingCount == _outgoing.size()) {
        _outgoing.emplace_back();
    }
    Outgoing& outgoing = _outgoing[_outgoingCount++];
    outgoing.packet = std::move(packet);
    // The lists trade places, so neither allocates again once grown.
    outgoing.messages.swap(messages);
    messages.clear();
    // Only in test mode can a packet be marked dropped. flush_ then keeps it off the wire but
    // still reports it as sent, which simulates a loss.
    outgoing.dropped = _unitTest.load() && unitTestDrop_(outgoing.packet, outgoing.messages);
    outgoing.failed = false;
}

// A send that stops short marks the datagram it stopped at as failed and resumes after it.
// Example: with 5 datagrams on the wire, if sendDatagrams returns 2, entry 2 fails and sending
// resumes at entry 3. Without a socket, each datagram fails in turn with EBADF.
void TBDgramTransmitter::flush_() {
    if (_outgoingCount == 0) {
        return;
    }
    _wire.clear();
    _wireEntries.clear();
    for (size_t i = 0; i < _outgoingCount; i++) {
        if (!_outgoing[i].dropped) {
            _wire.push_back(_outgoing[i].packet);
            _wireEntries.push_back(i);
        }
    }
    const auto& socket = this->socket();
    for (size_t sent = 0; sent < _wire.size();) {
        TBError error;
        if (socket) {
            sent += socket->sendDatagrams(_wire.data() + sent, _wire.size() - sent, &error);
            if (sent == _wire.size()) {
                break;
            }
        } else {
            error = TBSocket::errorWithSystemCode(EBADF);
        }
        // _wireEntries maps a wire position back to its _outgoing slot, since dropped packets
        // leave gaps.
        Outgoing& failed = _outgoing[_wireEntries[sent++]];
        failed.failed = true;
        failed.error = std::move(error);
    }

    // Reported in packet order, each packet once.
    auto delegate = this->delegate();
    for (size_t i = 0; i < _outgoingCount; i++) {
        Outgoing& outgoing = _outgoing[i];
        if (outgoing.failed) {
            TBLogError(TB_FUNC, "_socket send err: %s", outgoing.error.description().c_str());
            if (delegate) {
                delegate->transmitterFailedToSendPacket(*this, outgoing.packet, outgoing.messages, outgoing.error);
            }
        } else {
            if (delegate) {
                delegate->transmitterDidSendPacket(*this, outgoing.packet, outgoing.messages);
            }
            // Only packets carrying more than one message count toward the coalescing statistics.
            if (outgoing.messages.size() > 1) {
                _coalescingSendPacketsCount.fetch_add(1);
                _coalescingSendMessagesCount.fetch_add(outgoing.messages.size());
            }
        }
    }
    // References are released so that packets and messages do not outlive the flush, while the
    // slots and their list capacity stay for reuse.
    for (size_t i = 0; i < _outgoingCount; i++) {
        _outgoing[i].packet.reset();
        _outgoing[i].messages.clear();
        _outgoing[i].error = TBError();
    }
    _outgoingCount = 0;
    _wire.clear();
}

// A packet counts as dropped when it carries the drop flag itself, when any message does, or when
// a message marked to drop a segment has a messageInfo type equal to its dropSegmentIndex.
bool TBDgramTransmitter::unitTestDrop_(const std::shared_ptr<TBWriteData>& packet, const Messages& messages) const {
    if (packet->dropMessage()) {
        return true;
    }
    for (const auto& message : messages) {
        if (message->dropMessage()) {
            TBLogError(TB_FUNC, "UNIT TEST: will drop packet #%d", static_cast<int>(_packetSeqNumber.load()));
            return true;
        }
        if (message->dropSegment() && message->messageInfo().type == message->dropSegmentIndex()) {
            TBLogError(TB_FUNC, "UNIT TEST: will drop packet #%d segment:%d", static_cast<int>(_packetSeqNumber.load()),
                       message->dropSegmentIndex());
            return true;
        }
    }
    return false;
}
