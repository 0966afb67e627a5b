// TBReadData: a cursor over received bytes that consumes integers, floats and byte runs.
//
// Every read is bounds-checked against the bytes that remain; a refused read logs (except
// copyBytes) and answers a failure value, leaving the head where it was. A reader whose memory is
// invalid reads nothing: null, 0 and the failure values, after the invalid-memory lines. Integers
// and floats are little-endian. A reusable reader is pointed at one received block after another
// without an allocation per block; a pool hands it out again only once nothing else refers to it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "CorvaKit/Data/TBData.h"
#include "Platform/Foundation/Value.h"

class TBWriteData;

class TBReadData : public TBData {
public:
    // Reader over the caller's memory; with freeWhenDone the block (from malloc) is freed with the
    // reader.
    static std::shared_ptr<TBReadData> readDataWithBytesNoCopy(void* bytes, uint64_t length, bool freeWhenDone);
    // Reader over its own copy of the bytes; nullptr when the memory cannot be had.
    static std::shared_ptr<TBReadData> readDataWithBytes(const void* bytes, uint64_t length);
    // Copy of the write data's bytes, headers included.
    static std::shared_ptr<TBReadData> readDataWithWriteData(const std::shared_ptr<TBWriteData>& writeData);
    // Reader with no memory yet: reusable, memory invalid until the first reuseWithBytes.
    static std::shared_ptr<TBReadData> reusableReadData();
    // The reader of a pool's slot, to be pointed at new memory: the slot's own reader while nothing
    // else refers to it. One that is still referred to (a handler kept the message, or a reader or
    // data object made from it keeps it as its storage) is never handed out again: it is marked
    // invalid and left to them, and a new reusable reader takes the slot. nullptr (the slot
    // emptied) when no new reader can be had.
    static const std::shared_ptr<TBReadData>& reusableReadDataFromPool(std::shared_ptr<TBReadData>& slot);

    // The head, advanced by n; nullptr (error line) when fewer than n bytes remain or the memory
    // is invalid.
    uint8_t* consumeBytes(uint64_t n);
    // Copies n bytes to the destination when one is given and advances the head when asked.
    // Answers the destination, or nullptr (nothing copied) when fewer than n bytes remain (nothing
    // logged) or the memory is invalid.
    void* copyBytes(uint64_t n, void* destination, bool consume);

    // On a short read: an error line, the fallback (all bits set, or -1.0), the head unchanged.
    uint8_t consume8();
    uint16_t consume16();
    uint32_t consume32();
    uint64_t consume64();
    float consumeFloat();
    double consumeDouble();

    // New reader over a copy of the remaining bytes, with the packet and message records.
    std::shared_ptr<TBReadData> copy();
    // A reader of the caller's own over the remaining bytes (no records), for another thread to
    // keep after the receiver has pointed this one elsewhere, copying nothing where it can: memory
    // this reader owns is shared (this reader kept with it), a receiver's block is leased (the
    // receiver writes it again only once the new reader is gone). Other memory is copied. nullptr
    // when the memory is invalid or nothing can be had.
    std::shared_ptr<TBReadData> keptReader();
    // A data object holding a copy of the remaining bytes.
    std::shared_ptr<TBData> data();
    // A data object over the remaining bytes without copying; it keeps this reader alive, the
    // memory under it must stay valid.
    std::shared_ptr<TBData> dataNoCopy();

    // The property list of a property-list payload in the remaining bytes, which stay unconsumed.
    // A null value (error line) for a damaged block, one decompressing to more than 64 KiB, or
    // bytes that are no property list, or one beyond the bounds.
    pf::Value propertyList(const pf::PlistBounds& bounds = {});
    // Consumes the length of a compressed payload and answers a reader over its decompressed
    // bytes. nullptr (error line) for fewer than 4 bytes, a length above 16 MiB, a damaged block or
    // one that does not decompress to exactly the stated length; the block stays unconsumed.
    std::shared_ptr<TBReadData> uncompressedReadData();
    // The remaining bytes parsed as JSON whose top value is a dictionary or an array; a null value
    // otherwise, nothing logged.
    pf::Value json();

    // Points the reader at new memory; nothing is freed and the records are kept.
    void reuseWithBytes(void* bytes, uint64_t length);

    // Message and packet framing (TBDataConnectivity.cpp). Nothing here checks channel numbers.

    // Consumes the 4-byte packet sequence number into packetInfo. False (error line) when fewer
    // than 4 bytes remain.
    bool parsePacket();
    // Parses the message header at `bytes` into `info` (its index is left alone); false when fewer
    // than 4 bytes are given. A message whose payload runs past the end is cut: payloadLength is
    // what is present, and nothing follows it.
    static bool getMessageInfo(TBMessageInfo* info, uint8_t* bytes, uint64_t length);
    // Parses the message at the head into messageInfo and narrows the reader to its payload.
    bool parseMessage();
    // The message that follows this one in the same buffer, or nullptr. It reads this reader's
    // memory and keeps this reader alive; its index is one more and it carries the packet number.
    std::shared_ptr<TBReadData> nextMessage();
    // The first child of a message of messages, read from the remaining payload; the others follow
    // with nextMessage. Keeps this reader alive.
    std::shared_ptr<TBReadData> childMessage();
    // A reader over a payload whose header is already off; channel, type and packet number given.
    static std::shared_ptr<TBReadData> messageWithBytesNoCopy(void* bytes, uint64_t length, bool freeWhenDone,
                                                              uint32_t packetSequenceNumber, uint8_t channel,
                                                              uint8_t type);
    // reuseWithBytes plus the message records of messageWithBytesNoCopy.
    void reuseWithBytes(void* bytes, uint64_t length, uint32_t packetSequenceNumber, uint8_t channel, uint8_t type);
    // This packet's sequence number minus the other's, both unsigned 32-bit: ascending order.
    int64_t compareToPacket(const TBReadData& other) const;
    // A head: not the segment channel and fewer payload bytes present than declared.
    bool isSegmentHead() const;
    // A trailer: on the segment channel.
    bool isSegmentTrailer() const;
    bool isSegmented() const { return isSegmentHead() || isSegmentTrailer(); }

    bool isReusable() const { return _reusable; }
    uint16_t recvLen() const { return _recvLen; }
    void setRecvLen(uint16_t length) { _recvLen = length; }
    bool isReassebled() const { return _reassebled; }
    void setReassebled(bool reassembled) { _reassebled = reassembled; }

protected:
    TBReadData() = default;

    void initReusable_();
    // Whether n bytes may be read at the head: never while the memory is invalid (length() logs
    // it), else when that many remain.
    bool canRead_(uint64_t n) const;
    void initMessageWithBytesNoCopy_(void* bytes, uint64_t length, bool freeWhenDone, uint32_t packetSequenceNumber,
                                     uint8_t channel, uint8_t type);
    // Narrows the reader to the payload recorded in messageInfo.
    void setMemoryToMessagePayload_();
    std::string internalDescription_() const override;

    static std::shared_ptr<TBReadData> new_();

    bool _reusable = false;
    uint16_t _recvLen = 0;
    bool _reassebled = false;
};
