// TBWriteData: an outgoing buffer with header room in front of its payload, so that framing writes
// headers without copying the payload.
//
// Memory: [header room | payload]. The head starts at the payload; addHeader moves it back.
// Fixed write data has its payload length set at creation (filled through bytes()); growable
// write data (writeDataWithPayloadCapacity) is appended to with addPayload.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CorvaKit/Data/TBData.h"
#include "Platform/Foundation/Value.h"

class TBReadData;

class TBWriteData : public TBData {
public:
    // Header room of every factory: room for a message header and a packet sequence number.
    static constexpr uint64_t kHeaderCapacity = 32;

    // Every factory answers nullptr when the memory cannot be had.
    static std::shared_ptr<TBWriteData> writeDataWithBytes(const void* bytes, uint64_t length);
    // Payload of that length, contents undefined.
    static std::shared_ptr<TBWriteData> writeDataWithLength(uint64_t length);
    static std::shared_ptr<TBWriteData> writeDataWithData(const std::shared_ptr<TBData>& data);
    // Copy of the reader's remaining bytes.
    static std::shared_ptr<TBWriteData> writeDataWithReadData(const std::shared_ptr<TBReadData>& readData);
    // Growable: room for that many payload bytes, length 0 until payload is appended.
    static std::shared_ptr<TBWriteData> writeDataWithPayloadCapacity(uint64_t capacity);
    // A property-list payload: the binary form compressed at level 1, no length in front.
    // nullptr (error line) for a null value, which has no property-list form.
    static std::shared_ptr<TBWriteData> writeDataWithPropertyList(const pf::Value& plist);
    // Compact JSON text, uncompressed. nullptr (error line) unless the top value is a dictionary or
    // an array made only of what JSON can hold.
    static std::shared_ptr<TBWriteData> writeDataWithJSON(const pf::Value& object);

    // Compressed payload of bytes() and length(), level 2: the uncompressed length in the header
    // room (28 bytes of it remain), then the block. nullptr (error line) under 16 bytes or for a
    // block of 65,535 bytes or more.
    std::shared_ptr<TBWriteData> compressedWriteData();
    // Levels 1 and 2 are the codec's; any other gives an empty block behind the length.
    std::shared_ptr<TBWriteData> compressedWriteDataWithLevel(int32_t level);

    // Copies the bytes directly in front of the head. Refused once consumed or without room.
    bool addHeader(const void* bytes, uint64_t length);
    bool addHeader32(uint32_t value);
    bool addHeader16(uint16_t value);
    bool addHeader8(uint8_t value);
    // Header bytes added so far.
    uint64_t headerLength() const;

    // Appends at the payload end of growable write data.
    bool addPayload(const void* bytes, uint64_t length);
    bool addPayload32(uint32_t value);
    bool addPayload16(uint16_t value);
    bool addPayload8(uint8_t value);

    // Growable: headers added plus payload appended; fixed: the inherited length.
    uint64_t length() const override;

    void markAsConsumed() { _consumed = true; }
    bool isConsumed() const { return _consumed; }

    uint64_t headerCapacity() const { return _headerCapacity; }
    // End of the payload appended so far; nullptr for fixed write data.
    uint8_t* payloadEnd() const { return _payloadEnd; }
    // For code that fills the payload area of growable write data in place. Refused (false) for
    // fixed write data or an end outside the payload area.
    bool setPayloadEnd(uint8_t* end);

    uint32_t ID() const { return _messageID; }
    void setID(uint32_t identifier) { _messageID = identifier; }
    bool isScheduled() const { return _scheduled; }
    void setScheduled(bool scheduled) { _scheduled = scheduled; }
    // Drop controls of the datagram transmitter's test hook.
    bool dropMessage() const { return _dropMessage; }
    void setDropMessage(bool drop) { _dropMessage = drop; }
    bool dropSegment() const { return _dropSegment; }
    void setDropSegment(bool drop) { _dropSegment = drop; }
    uint8_t dropSegmentIndex() const { return _dropSegmentIndex; }
    void setDropSegmentIndex(uint8_t index) { _dropSegmentIndex = index; }

    // "<Class:0x… consumed>" once consumed, else the inherited form.
    std::string description() const override;

    // A reader over bytes() and length() without copying; it keeps this write data alive.
    std::shared_ptr<TBReadData> readData();

    // Message and packet framing (TBDataConnectivity.cpp). Refusals log an error line under the
    // operation's name and leave the buffer as it was, except where said.

    // Puts channel, type and the 16-bit payload length in front of the contents, which become the
    // message's payload; refused once consumed, for a channel of TBNumberOfChannels or more, or for
    // a payload longer than 65,535 bytes. An empty payload is framed after an assertion line. When
    // the header room runs out, the fields added before stay in front.
    bool makeMessageForChannel(uint8_t channel, uint8_t type);
    // Takes the counter's next value (atomically, so threads sharing it never get the same number)
    // and puts it in front as the packet's sequence number. Refused once consumed or when the
    // buffer already has one; when the number cannot be added it is used up all the same.
    bool makePacket(std::atomic<uint32_t>& counter);
    // The continuation of a cut message: framed on the segment channel with the index as type.
    bool makeMessageSegment(uint8_t index);
    // Growable write data holding the framed messages back to back: the payload of a message of
    // messages. Null entries are skipped.
    static std::shared_ptr<TBWriteData> writeDataWithMessages(const std::vector<std::shared_ptr<TBWriteData>>& messages);
    // writeDataWithMessages framed for the channel and type.
    static std::shared_ptr<TBWriteData> messageForChannel(uint8_t channel, uint8_t type,
                                                          const std::vector<std::shared_ptr<TBWriteData>>& messages);
    // Appends one whole message to growable write data; all or nothing.
    bool appendMessageWithBytes(const void* bytes, uint64_t length, uint8_t channel, uint8_t type);

protected:
    TBWriteData() = default;

    // Allocates length + capacity bytes and moves the head past the header room.
    bool initWithLength_(uint64_t len, uint64_t headerCapacity);
    bool initWithBytes_(const void* bytes, uint64_t length, uint64_t headerCapacity);
    bool initWithPayloadCapacity(uint64_t capacity);

    std::string internalDescription_() const override;

    static std::shared_ptr<TBWriteData> new_();

    uint64_t _headerCapacity = 0;
    uint8_t* _payloadEnd = nullptr;
    bool _consumed = false;
    uint32_t _messageID = 0;
    bool _scheduled = false;
    bool _dropMessage = false;
    bool _dropSegment = false;
    uint8_t _dropSegmentIndex = 0;
};
