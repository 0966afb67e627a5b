/*
 * Outgoing buffers laid out as header room and then payload. initWithLength_ allocates both parts
 * and puts the head at the start of the payload. addHeader moves the head back for each header, so
 * the header added last comes first in the bytes. Growable buffers track the payload appended so
 * far with _payloadEnd, and length() counts from the head, so added headers are included. Integers
 * are written little-endian byte by byte. readData gives a reader over the same bytes that keeps
 * this buffer alive.
 */
#include "CorvaKit/Data/TBWriteData.h"

#include <cstring>

#include "CorvaKit/Data/TBReadData.h"
#include "CorvaKit/Utils/TBLog.h"

// Assertion whose condition is plain failure: the site has already decided.
#define TBAssertNO(...) TBAssertionFailed("NO", TB_FUNC, __FILE__, __LINE__, __VA_ARGS__)

namespace {

template <size_t N>
void littleEndian(uint8_t (&out)[N], uint64_t value) {
    for (size_t i = 0; i < N; i++) {
        out[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

}  // namespace

std::shared_ptr<TBWriteData> TBWriteData::new_() {
    return allocate_<TBWriteData>([] { return std::shared_ptr<TBWriteData>(new TBWriteData()); });
}

bool TBWriteData::initWithLength_(uint64_t len, uint64_t headerCapacity) {
    TBAssert(len > 0, "You tried to initialize an empty TBData!");
    // Refuses a total that would wrap around: with 32 bytes of header room, a len above UINT64_MAX
    // − 32 is turned down.
    if (len > UINT64_MAX - headerCapacity) {
        TBLogError(TB_FUNC, "Cannot allocate %llu bytes", static_cast<unsigned long long>(len));
        return false;
    }
    if (!TBData::initWithLength_(len + headerCapacity)) {
        return false;
    }
    _headerCapacity = headerCapacity;
    // The head starts after the header room, so addHeader can go back headerCapacity bytes in all.
    _head = _memory + headerCapacity;
    return true;
}

bool TBWriteData::initWithBytes_(const void* bytes, uint64_t length, uint64_t headerCapacity) {
    if (!initWithLength_(length, headerCapacity)) {
        return false;
    }
    if (length > 0) {
        memcpy(_head, bytes, length);
    }
    return true;
}

bool TBWriteData::initWithPayloadCapacity(uint64_t capacity) {
    if (!initWithLength_(capacity, kHeaderCapacity)) {
        return false;
    }
    // A non-null _payloadEnd marks the buffer as growable; setting it to the head makes the
    // payload length 0.
    _payloadEnd = _head;
    return true;
}

std::shared_ptr<TBWriteData> TBWriteData::writeDataWithBytes(const void* bytes, uint64_t length) {
    auto data = new_();
    return data && data->initWithBytes_(bytes, length, kHeaderCapacity) ? data : nullptr;
}

std::shared_ptr<TBWriteData> TBWriteData::writeDataWithLength(uint64_t length) {
    auto data = new_();
    return data && data->initWithLength_(length, kHeaderCapacity) ? data : nullptr;
}

std::shared_ptr<TBWriteData> TBWriteData::writeDataWithData(const std::shared_ptr<TBData>& data) {
    // An absent data object reads as no bytes.
    return writeDataWithBytes(data ? data->bytes() : nullptr, data ? data->length() : 0);
}

std::shared_ptr<TBWriteData> TBWriteData::writeDataWithReadData(const std::shared_ptr<TBReadData>& readData) {
    return writeDataWithBytes(readData ? readData->bytes() : nullptr, readData ? readData->length() : 0);
}

std::shared_ptr<TBWriteData> TBWriteData::writeDataWithPayloadCapacity(uint64_t capacity) {
    auto data = new_();
    return data && data->initWithPayloadCapacity(capacity) ? data : nullptr;
}

bool TBWriteData::addHeader(const void* bytes, uint64_t length) {
    if (_consumed) {
        TBLogError(TB_FUNC, "Cannot add header to consumed data. Are you trying to send the same TBWriteData again?");
        return false;
    }
    // Room is whatever lies in front of the head. With 32 bytes of capacity and one 4-byte header
    // added, 28 bytes remain.
    uint64_t room = static_cast<uint64_t>(_head - _memory);
    if (length > room) {
        TBLogError(TB_FUNC, "Cannot addHeader of len:%llu out space, current header size:%llu",
                   static_cast<unsigned long long>(length), static_cast<unsigned long long>(headerLength()));
        return false;
    }
    if (length > 0) {
        // Writing in front of the head builds headers back to front: addHeader16 followed by
        // addHeader8 gives [8-bit][16-bit][payload].
        _head -= length;
        memcpy(_head, bytes, length);
    }
    return true;
}

bool TBWriteData::addHeader32(uint32_t value) {
    uint8_t bytes[4];
    littleEndian(bytes, value);
    return addHeader(bytes, sizeof bytes);
}

bool TBWriteData::addHeader16(uint16_t value) {
    uint8_t bytes[2];
    littleEndian(bytes, value);
    return addHeader(bytes, sizeof bytes);
}

bool TBWriteData::addHeader8(uint8_t value) {
    return addHeader(&value, 1);
}

uint64_t TBWriteData::headerLength() const {
    // Header room minus what is still free: with 32 bytes of room and 28 free, the result is 4.
    return _headerCapacity - static_cast<uint64_t>(_head - _memory);
}

bool TBWriteData::addPayload(const void* bytes, uint64_t length) {
    if (length == 0) {
        TBAssertNO("length is 0");
        return false;
    }
    // Fixed write data has no payload end, so there is nothing to append to.
    if (!_payloadEnd) {
        TBAssertNO("WriteData is static. You need to use -initWithPayloadCapacity:");
        return false;
    }
    // Room runs from the current payload end to the end of the block.
    uint64_t room = _memorySize - static_cast<uint64_t>(_payloadEnd - _memory);
    if (length > room) {
        TBAssertNO("Out of mem bounds");
        return false;
    }
    memcpy(_payloadEnd, bytes, length);
    _payloadEnd += length;
    return true;
}

bool TBWriteData::addPayload32(uint32_t value) {
    uint8_t bytes[4];
    littleEndian(bytes, value);
    return addPayload(bytes, sizeof bytes);
}

bool TBWriteData::addPayload16(uint16_t value) {
    uint8_t bytes[2];
    littleEndian(bytes, value);
    return addPayload(bytes, sizeof bytes);
}

bool TBWriteData::addPayload8(uint8_t value) {
    return addPayload(&value, 1);
}

bool TBWriteData::setPayloadEnd(uint8_t* end) {
    auto at = reinterpret_cast<uintptr_t>(end);
    auto payloadStart = reinterpret_cast<uintptr_t>(_memory + _headerCapacity);
    auto blockEnd = reinterpret_cast<uintptr_t>(_memory + _memorySize);
    // The end may equal the start of the payload (empty) or the end of the block (full), but
    // nothing outside those.
    if (!_payloadEnd || at < payloadStart || at > blockEnd) {
        TBLogError(TB_FUNC, "payload end outside the payload area");
        return false;
    }
    _payloadEnd = end;
    return true;
}

uint64_t TBWriteData::length() const {
    if (_payloadEnd) {
        // Headers in front count toward the length: 10 appended bytes behind a 4-byte header give
        // 14.
        return static_cast<uint64_t>(_payloadEnd - _head);
    }
    return TBData::length();
}

std::string TBWriteData::description() const {
    if (_consumed) {
        return stringWithFormat_("<%s:%p consumed>", className_().c_str(), static_cast<const void*>(this));
    }
    return TBData::description();
}

std::shared_ptr<TBReadData> TBWriteData::readData() {
    auto reader = TBReadData::readDataWithBytesNoCopy(bytes(), length(), false);
    if (reader) {
        // The reader keeps this write data alive as its storage. If this write data is not held by
        // a shared_ptr, the lock gives nothing.
        reader->setStorageDataObject(weak_from_this().lock());
    }
    return reader;
}
