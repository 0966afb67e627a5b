// Message and packet framing of the two buffer classes.
#include "CorvaKit/Data/TBDataConnectivity.h"

#include <cstdlib>

#include "CorvaKit/Utils/TBLog.h"

// ---------------------------------------------------------------------------------------------
// TBWriteData

bool TBWriteData::makeMessageForChannel(uint8_t channel, uint8_t type) {
    if (_consumed) {
        TBLogError(TB_FUNC, "writedata consumed already");
        return false;
    }
    if (channel >= TBNumberOfChannels) {
        TBLogError(TB_FUNC, "invalid channel, given %d", channel);
        return false;
    }
    // length() counts from the current head, so this is the payload alone; the headers added below
    // are not in it yet.
    uint64_t payloadLength = length();
    // A longer payload would go out under a header that declares only its low 16 bits, and the
    // peer would cut the stream in the wrong place.
    if (payloadLength > kTBMaxMessagePayloadLength) {
        TBLogError(TB_FUNC, "payload of length %llu beyond max length %llu", static_cast<unsigned long long>(payloadLength),
                   static_cast<unsigned long long>(kTBMaxMessagePayloadLength));
        return false;
    }
    _messageInfo.channel = channel;
    _messageInfo.type = type;
    _messageInfo.payload = _head;
    // The check above keeps the length within kTBMaxMessagePayloadLength before it is narrowed.
    _messageInfo.payloadLength = static_cast<uint16_t>(payloadLength);
    _messageInfo.payloadHeaderLength = _messageInfo.payloadLength;
    // An empty payload gives only an assertion line; the message is still framed, with a declared
    // length of 0.
    TBAssert(_messageInfo.payloadLength > 0, "_messageInfo.payloadLength is %d", _messageInfo.payloadLength);

    // Added in the reverse of the order getMessageInfo reads them (channel, type, then the 16-bit
    // length), so each field must go ahead of the one added before it.
    if (!addHeader16(_messageInfo.payloadHeaderLength)) {
        TBLogError(TB_FUNC, "cannot add payloadLen");
        return false;
    }
    if (!addHeader8(type)) {
        TBLogError(TB_FUNC, "cannot add type");
        return false;
    }
    if (!addHeader8(channel)) {
        TBLogError(TB_FUNC, "cannot add channel");
        return false;
    }
    return true;
}

bool TBWriteData::makePacket(std::atomic<uint32_t>& counter) {
    if (_consumed) {
        TBLogError(TB_FUNC, "writedata consumed already");
        return false;
    }
    if (_packetInfo.sequenceNumber != 0) {
        TBLogError(TB_FUNC, "packet already finalized");
        return false;
    }
    // fetch_add answers the value before the increment, so a counter at 0 gives 1 to the first
    // packet; 0 keeps meaning "not finalised", which the check above relies on.
    uint32_t sequenceNumber = counter.fetch_add(1, std::memory_order_seq_cst) + 1;
    if (!addHeader32(sequenceNumber)) {
        TBLogError(TB_FUNC, "cannot add seq number");
        return false;
    }
    // Recorded only once the header is in: a failed addHeader32 leaves the packet unfinalised,
    // although the counter has already moved on.
    _packetInfo.sequenceNumber = sequenceNumber;
    return true;
}

bool TBWriteData::makeMessageSegment(uint8_t index) {
    // The segment index travels in the type byte of a message on the reserved segment channel;
    // internalDescription_ reads it back from there.
    return makeMessageForChannel(kTBMessageSegmentChannel, index);
}

std::shared_ptr<TBWriteData> TBWriteData::writeDataWithMessages(const std::vector<std::shared_ptr<TBWriteData>>& messages) {
    // Capacity is the sum of the message lengths; null entries are skipped here and below, so an
    // empty or all-null list gives an empty buffer.
    uint64_t capacity = 0;
    for (const auto& message : messages) {
        if (message) {
            capacity += message->length();
        }
    }
    auto data = writeDataWithPayloadCapacity(capacity);
    if (!data) {
        return nullptr;
    }
    for (const auto& message : messages) {
        // A failed copy discards the whole buffer: the answer is nullptr, never a partial
        // concatenation.
        if (message && message->length() > 0 && !data->addPayload(message->bytes(), message->length())) {
            return nullptr;
        }
    }
    return data;
}

std::shared_ptr<TBWriteData> TBWriteData::messageForChannel(uint8_t channel, uint8_t type,
                                                            const std::vector<std::shared_ptr<TBWriteData>>& messages) {
    // The concatenated messages become the payload of one outer message, so they travel nested
    // under its header; childMessage reads the first of them back out.
    auto data = writeDataWithMessages(messages);
    if (!data || !data->makeMessageForChannel(channel, type)) {
        return nullptr;
    }
    return data;
}

bool TBWriteData::appendMessageWithBytes(const void* bytes, uint64_t length, uint8_t channel, uint8_t type) {
    if (length > kTBMaxMessagePayloadLength) {
        TBLogError(TB_FUNC, "message of length %llu beyond max length %llu", static_cast<unsigned long long>(length),
                   static_cast<unsigned long long>(kTBMaxMessagePayloadLength));
        return false;
    }
    // Checked first so that a message that does not fit leaves no half of itself behind.
    if (_payloadEnd) {
        uint64_t room = _memorySize - static_cast<uint64_t>(_payloadEnd - _memory);
        // Two comparisons, so that length plus header cannot overflow: with 50 bytes of room, a
        // length of 48 passes the first test, and the 2 bytes left must still hold the header.
        // With no _payloadEnd yet, no room check is made here and the add calls decide.
        if (length > room || TBMessageHeaderLength > room - length) {
            TBLogError(TB_FUNC, "no room for a message of length %llu", static_cast<unsigned long long>(length));
            return false;
        }
    }
    // Written forward in reader order: channel, type, 16-bit length, then the bytes. && stops at
    // the first failing add, and a length of 0 writes the header alone.
    return addPayload8(channel) && addPayload8(type) && addPayload16(static_cast<uint16_t>(length)) &&
           (length == 0 || addPayload(bytes, length));
}

std::string TBWriteData::internalDescription_() const {
    if (_messageInfo.channel == kTBMessageSegmentChannel) {
        // On the segment channel the type byte is the segment index.
        return stringWithFormat_("segment:%d ID:%u", _messageInfo.type, _messageID);
    }
    return stringWithFormat_("ch:%d t:%d ID:%u", _messageInfo.channel, _messageInfo.type, _messageID);
}

// ---------------------------------------------------------------------------------------------
// TBReadData

bool TBReadData::parsePacket() {
    uint8_t bytes[kTBPacketHeaderLength];
    if (_memoryInvalid || !copyBytes(sizeof bytes, bytes, true)) {
        TBLogError(TB_FUNC, "Failed to read packet header");
        return false;
    }
    // Little-endian: bytes 01 00 00 00 give sequence number 1.
    _packetInfo.sequenceNumber = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                                 static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    return true;
}

bool TBReadData::getMessageInfo(TBMessageInfo* info, uint8_t* bytes, uint64_t length) {
    if (!info || !bytes || length < TBMessageHeaderLength) {
        return false;
    }
    info->channel = bytes[0];
    info->type = bytes[1];
    // Little-endian too: bytes 0x10 0x01 declare 0x0110, that is 272 payload bytes.
    info->payloadHeaderLength = static_cast<uint16_t>(bytes[2] | bytes[3] << 8);
    info->payload = bytes + TBMessageHeaderLength;
    uint64_t present = length - TBMessageHeaderLength;
    // With 6 bytes present after the header: a declared 6 is exact with nothing next; a declared 8
    // is cut, with payloadLength 6; a declared 3 gives payloadLength 3 and a next message of 3
    // bytes right after it.
    if (info->payloadHeaderLength >= present) {
        // Cut (necessarily the last message of its buffer) or exactly complete.
        info->payloadLength = static_cast<uint16_t>(present < info->payloadHeaderLength ? present : info->payloadHeaderLength);
        info->next = nullptr;
        info->nextLength = 0;
    } else {
        info->payloadLength = info->payloadHeaderLength;
        info->next = info->payload + info->payloadHeaderLength;
        info->nextLength = present - info->payloadHeaderLength;
    }
    return true;
}

bool TBReadData::parseMessage() {
    // Afterwards the head is past the header and the buffer is narrowed to the payload, so
    // length() and bytes() describe the payload; next still points into the original memory.
    if (_memoryInvalid || !getMessageInfo(&_messageInfo, _head, remaining_())) {
        TBLogError(TB_FUNC, "Failed to read message header");
        return false;
    }
    if (!consumeBytes(TBMessageHeaderLength)) {
        return false;
    }
    setMemoryToMessagePayload_();
    return true;
}

void TBReadData::setMemoryToMessagePayload_() {
    setMemory_(_messageInfo.payload, _messageInfo.payloadLength);
}

std::shared_ptr<TBReadData> TBReadData::nextMessage() {
    // No following message is the normal end of a chain, so the answer is nullptr without an error
    // line; a remainder shorter than a header is logged instead.
    if (!_messageInfo.next) {
        return nullptr;
    }
    if (_memoryInvalid) {
        TBLogError(TB_FUNC, "Invalid memory for %s", description().c_str());
        return nullptr;
    }
    if (_messageInfo.nextLength < TBMessageHeaderLength) {
        TBLogError(TB_FUNC, "We have some data next, but is not large enough for message");
        TBLogError(TB_FUNC, "_messageInfo.nextLength:%d < TBMessageHeaderLength:%d", static_cast<int>(_messageInfo.nextLength),
                   static_cast<int>(TBMessageHeaderLength));
        return nullptr;
    }
    auto message = new_();
    if (!message) {
        return nullptr;
    }
    message->initWithBytesNoCopy_(_messageInfo.next, _messageInfo.nextLength, false);
    // The sibling borrows this buffer's memory and keeps this buffer alive through the storage
    // object (null when this buffer is not held by a shared_ptr).
    message->setStorageDataObject_(weak_from_this().lock());
    // The answer is not checked: nextLength was tested against the header length above, which is
    // the only failure left for these non-null arguments.
    getMessageInfo(&message->_messageInfo, _messageInfo.next, _messageInfo.nextLength);
    message->setMemoryToMessagePayload_();
    // Each nextMessage adds 1 to the index of the one before it. The packet's sequence number is
    // copied so that compareToPacket orders the message by its packet.
    message->_messageInfo.index = _messageInfo.index + 1;
    message->_packetInfo.sequenceNumber = _packetInfo.sequenceNumber;
    return message;
}

std::shared_ptr<TBReadData> TBReadData::childMessage() {
    if (_memoryInvalid) {
        TBLogError(TB_FUNC, "Invalid memory for %s", description().c_str());
        return nullptr;
    }
    auto child = new_();
    if (!child) {
        return nullptr;
    }
    // The remaining payload, not payloadLength from the head: a reader that has consumed part of
    // its payload must not reach past its end.
    child->initWithBytesNoCopy_(_head, remaining_(), false);
    child->setStorageDataObject_(weak_from_this().lock());
    child->parseMessage();
    child->_packetInfo.sequenceNumber = _packetInfo.sequenceNumber;
    return child;
}

void TBReadData::initMessageWithBytesNoCopy_(void* bytes, uint64_t length, bool freeWhenDone,
                                             uint32_t packetSequenceNumber, uint8_t channel, uint8_t type) {
    // No header is read: the bytes are taken as the payload itself, and channel and type come from
    // the caller.
    initWithBytesNoCopy_(bytes, length, freeWhenDone);
    _packetInfo.sequenceNumber = packetSequenceNumber;
    _messageInfo = TBMessageInfo();
    _messageInfo.channel = channel;
    _messageInfo.type = type;
    _messageInfo.payload = static_cast<uint8_t*>(bytes);
    // The cast keeps the low 16 bits of the length, so a length of 70000 would be recorded as
    // 4464.
    _messageInfo.payloadHeaderLength = static_cast<uint16_t>(length);
    _messageInfo.payloadLength = _messageInfo.payloadHeaderLength;
}

std::shared_ptr<TBReadData> TBReadData::messageWithBytesNoCopy(void* bytes, uint64_t length, bool freeWhenDone,
                                                               uint32_t packetSequenceNumber, uint8_t channel,
                                                               uint8_t type) {
    auto message = new_();
    if (!message) {
        // As in dataWithBytesNoCopy: the block was handed over, so it is freed when the wrapper
        // cannot be had.
        if (freeWhenDone) {
            free(bytes);
        }
        return nullptr;
    }
    message->initMessageWithBytesNoCopy_(bytes, length, freeWhenDone, packetSequenceNumber, channel, type);
    return message;
}

void TBReadData::reuseWithBytes(void* bytes, uint64_t length, uint32_t packetSequenceNumber, uint8_t channel,
                                uint8_t type) {
    reuseWithBytes(bytes, length);
    _packetInfo.sequenceNumber = packetSequenceNumber;
    // Every record is replaced, so nothing of the previous message (its next pointer above all)
    // outlives the memory it pointed into.
    _messageInfo = TBMessageInfo();
    _messageInfo.channel = channel;
    _messageInfo.type = type;
    _messageInfo.payload = static_cast<uint8_t*>(bytes);
    _messageInfo.payloadHeaderLength = static_cast<uint16_t>(length);
    _messageInfo.payloadLength = _messageInfo.payloadHeaderLength;
}

int64_t TBReadData::compareToPacket(const TBReadData& other) const {
    // Widened to 64 bits so that the difference of two 32-bit numbers cannot overflow: 5 against 3
    // gives 2, and 3 against 5 gives -2.
    return static_cast<int64_t>(_packetInfo.sequenceNumber) - static_cast<int64_t>(other._packetInfo.sequenceNumber);
}

bool TBReadData::isSegmentHead() const {
    // A head is a message on an ordinary channel whose header declares more payload than its
    // buffer held, which is getMessageInfo's cut case; the rest of its payload has to come from
    // messages on the segment channel.
    return _messageInfo.channel != kTBMessageSegmentChannel &&
           _messageInfo.payloadLength < _messageInfo.payloadHeaderLength;
}

bool TBReadData::isSegmentTrailer() const {
    // Any message on the segment channel counts, whatever index its type byte carries.
    return _messageInfo.channel == kTBMessageSegmentChannel;
}
