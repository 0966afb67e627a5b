// TBData: a byte range over a memory block with a movable start; the base of TBWriteData and
// TBReadData.
//
// Buffers live in std::shared_ptr (every factory answers one, or nullptr when the memory cannot be
// had). A buffer over borrowed memory keeps the owner of that memory alive through
// storageDataObject. Buffers never throw: a refused operation logs an error or assertion line and
// answers a failure value. Not thread-safe; a buffer is built on one thread and handed over whole.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <string>

class TBReceiveBlock;

// Packet record, filled and read by the packet framing and the datagram run time.
struct TBPacketInfo {
    uint32_t sequenceNumber = 0;  // 0: no sequence number added yet
    uint16_t sentLength = 0;
};

// Message record, filled and read by the message framing.
struct TBMessageInfo {
    uint8_t channel = 0;
    uint8_t type = 0;
    uint16_t payloadHeaderLength = 0;
    uint16_t payloadLength = 0;
    uint8_t* payload = nullptr;
    uint64_t index = 0;
    uint8_t* next = nullptr;
    uint64_t nextLength = 0;
};

class TBData : public std::enable_shared_from_this<TBData> {
public:
    TBData(const TBData&) = delete;
    TBData& operator=(const TBData&) = delete;
    virtual ~TBData();

    // A data object holding a copy of the bytes.
    static std::shared_ptr<TBData> dataWithBytes(const void* bytes, uint64_t length);
    // A data object over the caller's memory; with freeWhenDone the block (from malloc) is freed
    // with the buffer.
    static std::shared_ptr<TBData> dataWithBytesNoCopy(void* bytes, uint64_t length, bool freeWhenDone);

    // Current start of the contents; nullptr (with an assertion and an error line) while the
    // memory is invalid.
    uint8_t* bytes() const;
    // Bytes from the head to the end of the block; 0 (with the same lines) while invalid.
    virtual uint64_t length() const;

    std::shared_ptr<TBData> storageDataObject() const { return _storageDataObject; }
    void setStorageDataObject(std::shared_ptr<TBData> object) { _storageDataObject = std::move(object); }

    TBPacketInfo& packetInfo() { return _packetInfo; }
    const TBPacketInfo& packetInfo() const { return _packetInfo; }
    TBMessageInfo& messageInfo() { return _messageInfo; }
    const TBMessageInfo& messageInfo() const { return _messageInfo; }

    // Set when the memory under the buffer may no longer be read (the receivers set it on every
    // message they handed out once the receive session ends).
    bool isMemoryInvalid() const { return _memoryInvalid; }
    void setMemoryInvalid(bool invalid) { _memoryInvalid = invalid; }

    // The receiver's block under the memory, when a receiver filled it (TBReceiveBlock.h): a reader
    // may lease it in place of a copy. Cleared when a reusable reader is pointed at new memory.
    const std::shared_ptr<TBReceiveBlock>& receiveBlock() const { return _receiveBlock; }
    void setReceiveBlock(std::shared_ptr<TBReceiveBlock> block) { _receiveBlock = std::move(block); }

    uint8_t* memory() const { return _memory; }
    // The block under the buffer is its own, freed with it: nothing else points a reader at it again.
    bool ownsMemory() const { return _memoryToFree != nullptr && _memory == _memoryToFree; }
    uint64_t memorySize() const { return _memorySize; }

    // "<Class:0x… len:N pk#:N internal>", or "invalid memory" in place of the length.
    virtual std::string description() const;

protected:
    TBData() = default;

    // Designated initialiser: memory and head at the pointer; with freeWhenDone the block is
    // released (free) on destruction.
    void initWithBytesNoCopy_(void* bytes, uint64_t length, bool freeWhenDone);
    // Allocates the block (contents not cleared); false when it cannot be had.
    bool initWithLength_(uint64_t length);

    void setStorageDataObject_(std::shared_ptr<TBData> object) { _storageDataObject = std::move(object); }
    // Points the buffer at another block: memory and head at the pointer, memory valid again.
    // Nothing is freed.
    void setMemory_(void* bytes, uint64_t size);
    // Bytes between the head and the end of the block, without the validity check.
    uint64_t remaining_() const { return _memorySize - static_cast<uint64_t>(_head - _memory); }

    virtual std::string internalDescription_() const { return ""; }
    std::string className_() const;
    static std::string stringWithFormat_(const char* format, ...) __attribute__((format(printf, 1, 2)));

    // Answers nullptr instead of throwing when the object itself cannot be allocated.
    template <class T, class Make>
    static std::shared_ptr<T> allocate_(Make make) {
        try {
            return make();
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }

    uint8_t* _memory = nullptr;
    uint64_t _memorySize = 0;
    void* _memoryToFree = nullptr;
    uint8_t* _head = nullptr;
    std::shared_ptr<TBData> _storageDataObject;
    std::shared_ptr<TBReceiveBlock> _receiveBlock;
    std::shared_ptr<void> _receiveBlockLease;  // held by a reader that keeps a receiver's bytes
    TBPacketInfo _packetInfo;
    TBMessageInfo _messageInfo;
    bool _memoryInvalid = false;
};
