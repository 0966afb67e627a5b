/*
 * Readers over received bytes: each factory gets an object from new_ and then picks a memory mode
 * (its own copy, the caller's memory with an optional free, or reusable with no memory until
 * reuseWithBytes). Every read goes through canRead_, so a refused read leaves the head where it
 * was. Integers are put together byte by byte, so the host's byte order never matters. copy,
 * keptReader, data and dataNoCopy pass the remaining bytes on, either by copying them or by
 * keeping this reader or a lease on its receive block alive.
 */
#include "CorvaKit/Data/TBReadData.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#include "CorvaKit/Data/TBReceiveBlock.h"
#include "CorvaKit/Data/TBWriteData.h"
#include "CorvaKit/Utils/TBLog.h"

namespace {

template <size_t N>
uint64_t fromLittleEndian(const uint8_t (&bytes)[N]) {
    uint64_t value = 0;
    for (size_t i = 0; i < N; i++) {
        value |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    }
    return value;
}

}  // namespace

std::shared_ptr<TBReadData> TBReadData::new_() {
    return allocate_<TBReadData>([] { return std::shared_ptr<TBReadData>(new TBReadData()); });
}

std::shared_ptr<TBReadData> TBReadData::readDataWithBytesNoCopy(void* bytes, uint64_t length, bool freeWhenDone) {
    auto reader = new_();
    if (!reader) {
        // The block was handed over; it must not leak because the reader could not be had.
        if (freeWhenDone) {
            free(bytes);
        }
        return nullptr;
    }
    reader->initWithBytesNoCopy_(bytes, length, freeWhenDone);
    return reader;
}

std::shared_ptr<TBReadData> TBReadData::readDataWithBytes(const void* bytes, uint64_t length) {
    auto reader = new_();
    if (!reader || !reader->initWithLength_(length)) {
        return nullptr;
    }
    // A zero length skips memcpy, so the null source that readDataWithWriteData passes for an
    // absent write data is never touched.
    if (length > 0) {
        memcpy(reader->_memory, bytes, length);
    }
    return reader;
}

std::shared_ptr<TBReadData> TBReadData::readDataWithWriteData(const std::shared_ptr<TBWriteData>& writeData) {
    // An absent write data gives an empty reader.
    return readDataWithBytes(writeData ? writeData->bytes() : nullptr, writeData ? writeData->length() : 0);
}

std::shared_ptr<TBReadData> TBReadData::reusableReadData() {
    auto reader = new_();
    if (reader) {
        reader->initReusable_();
    }
    return reader;
}

const std::shared_ptr<TBReadData>& TBReadData::reusableReadDataFromPool(std::shared_ptr<TBReadData>& slot) {
    // Only this thread can add a reference to the slot's reader; another thread can only drop one,
    // which at worst costs a new reader.
    if (slot && slot.use_count() == 1) {
        return slot;
    }
    // The reader is still referred to elsewhere, so it is marked invalid: reads through those
    // references fail instead of seeing memory the receiver fills again.
    if (slot) {
        slot->setMemoryInvalid(true);
    }
    // If no new reader can be had, the slot is left empty and that empty slot is what the caller
    // gets back.
    slot = reusableReadData();
    return slot;
}

void TBReadData::initReusable_() {
    // A reusable reader starts with no memory and marked invalid, so every read fails until
    // reuseWithBytes points it at memory.
    initWithBytesNoCopy_(nullptr, 0, false);
    _reusable = true;
    _memoryInvalid = true;
}

bool TBReadData::canRead_(uint64_t n) const {
    const uint64_t available = length();
    // Comparing counts rather than pointers means a huge n cannot wrap the head past the end.
    return !_memoryInvalid && n <= available;
}

uint8_t* TBReadData::consumeBytes(uint64_t n) {
    if (!canRead_(n)) {
        TBLogError(TB_FUNC, "consuming data out of memory boundaries");
        return nullptr;
    }
    uint8_t* bytes = _head;
    _head += n;
    return bytes;
}

void* TBReadData::copyBytes(uint64_t n, void* destination, bool consume) {
    if (!canRead_(n)) {
        return nullptr;
    }
    // A null destination copies nothing, and consume still advances the head.
    if (destination && n > 0) {
        memcpy(destination, _head, n);
    }
    if (consume) {
        _head += n;
    }
    return destination;
}

uint8_t TBReadData::consume8() {
    uint8_t bytes[1];
    // The bytes land in a local array first, so a failed read changes nothing.
    if (!copyBytes(sizeof bytes, bytes, true)) {
        TBLogError(TB_FUNC, "Failed to consume uint8_t");
        return 0xFF;
    }
    return bytes[0];
}

uint16_t TBReadData::consume16() {
    uint8_t bytes[2];
    if (!copyBytes(sizeof bytes, bytes, true)) {
        TBLogError(TB_FUNC, "Failed to consume uint16_t");
        return 0xFFFF;
    }
    return static_cast<uint16_t>(fromLittleEndian(bytes));
}

uint32_t TBReadData::consume32() {
    uint8_t bytes[4];
    if (!copyBytes(sizeof bytes, bytes, true)) {
        TBLogError(TB_FUNC, "Failed to consume uint32_t");
        return 0xFFFFFFFFu;
    }
    return static_cast<uint32_t>(fromLittleEndian(bytes));
}

uint64_t TBReadData::consume64() {
    uint8_t bytes[8];
    if (!copyBytes(sizeof bytes, bytes, true)) {
        TBLogError(TB_FUNC, "Failed to consume uint64_t");
        return UINT64_MAX;
    }
    return fromLittleEndian(bytes);
}

float TBReadData::consumeFloat() {
    uint8_t bytes[4];
    if (!copyBytes(sizeof bytes, bytes, true)) {
        TBLogError(TB_FUNC, "Failed to consume float");
        return -1.0f;
    }
    // The 32-bit pattern is reinterpreted, not converted: bytes 00 00 80 3F give 0x3F800000, which
    // is 1.0f.
    return std::bit_cast<float>(static_cast<uint32_t>(fromLittleEndian(bytes)));
}

double TBReadData::consumeDouble() {
    uint8_t bytes[8];
    if (!copyBytes(sizeof bytes, bytes, true)) {
        TBLogError(TB_FUNC, "Failed to consume double");
        return -1.0;
    }
    return std::bit_cast<double>(fromLittleEndian(bytes));
}

std::shared_ptr<TBReadData> TBReadData::copy() {
    auto reader = readDataWithBytes(bytes(), length());
    if (reader) {
        reader->_packetInfo = _packetInfo;
        reader->_messageInfo = _messageInfo;
        // The record's pointers led into the original memory, which the copy must not outlive
        // into: the payload is now the copy's own bytes and nothing follows it.
        if (_messageInfo.payload) reader->_messageInfo.payload = reader->bytes();
        // The copy holds only this message, so nextMessage on it finds nothing.
        reader->_messageInfo.next = nullptr;
        reader->_messageInfo.nextLength = 0;
    }
    return reader;
}

std::shared_ptr<TBReadData> TBReadData::keptReader() {
    if (_memoryInvalid || !_memory) return nullptr;
    // Owned memory is checked first, so a reader that owns its memory is shared even if it also
    // names a receive block.
    if (ownsMemory() || _receiveBlock) {
        auto reader = readDataWithBytesNoCopy(_head, remaining_(), false);
        if (!reader) return nullptr;
        if (ownsMemory()) {
            // The new reader keeps this one alive as its storage, so the owned memory outlives it.
            reader->setStorageDataObject_(shared_from_this());
            return reader;
        }
        reader->_receiveBlockLease = _receiveBlock->lease();
        // Without a lease the receiver could write over the bytes, so the new reader is dropped.
        if (!reader->_receiveBlockLease) return nullptr;
        reader->_receiveBlock = _receiveBlock;
        return reader;
    }
    // Memory that is neither owned nor from a receive block is copied, since it may not outlive
    // this call.
    auto reader = readDataWithBytes(_head, remaining_());
    return reader;
}

std::shared_ptr<TBData> TBReadData::data() {
    return TBData::dataWithBytes(bytes(), length());
}

std::shared_ptr<TBData> TBReadData::dataNoCopy() {
    auto data = TBData::dataWithBytesNoCopy(bytes(), length(), false);
    if (data) {
        // This reader becomes the storage object and so stays alive with the data object. If this
        // reader is not held by a shared_ptr, the lock gives nothing.
        data->setStorageDataObject(weak_from_this().lock());
    }
    return data;
}

void TBReadData::reuseWithBytes(void* bytes, uint64_t length) {
    TBAssert(_reusable, "TBReadData is not reusable");
    setMemory_(bytes, length);
    _receiveBlock.reset();  // the receiver names the block of the new memory, if it has one
}

std::string TBReadData::internalDescription_() const {
    return stringWithFormat_("ch:%d type:%d%s", _messageInfo.channel, _messageInfo.type,
                             _reusable ? " reusable" : "");
}
