// TBRecvBook: the packet sequence numbers one side received on its datagram socket, sent to the
// peer in compact form so that it can tell which of its packets were lost.
//
// Encoding (little-endian): an empty book is the single byte 00; otherwise u32 first, u16 span
// (last - first + 1, at most 40,000), then per gap u16 offset from first and u16 count. A book
// acknowledgement is the u32 of the book's newest number (0 for an empty book).
//
// Guarded by its own lock: the server role encodes on the pulse thread while the receive thread
// adds to it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TBReadData;
class TBWriteData;

// A run of packet sequence numbers (first, how many).
struct TBPacketRange {
    uint64_t location = 0;
    uint64_t length = 0;
    bool operator==(const TBPacketRange&) const = default;
};

// Location of the range of an empty book.
inline constexpr uint64_t kTBPacketNotFound = static_cast<uint64_t>(INT64_MAX);

// Widest span an encoding may cover.
inline constexpr uint64_t kTBRecvBookMaxSpan = 40000;
// Most gaps a peer's book may carry; more is refused.
inline constexpr uint64_t kTBRecvBookMaxGaps = 1000;
// Bytes of the encoding before the gaps, and per gap.
inline constexpr uint64_t kTBRecvBookHeaderLength = 6;
inline constexpr uint64_t kTBRecvBookGapLength = 4;

class TBRecvBook {
public:
    static constexpr uint64_t kDefaultCapacity = 1000;

    // nullptr when the rings cannot be had. Zero-based: 0 is the first entry, so that a first
    // packet other than 1 counts the numbers before it as lost.
    static std::shared_ptr<TBRecvBook> bookWithCapacity(uint64_t capacity, bool zeroBased);
    // Decodes a peer's book. nullptr (error line) for anything but the byte 00 or 6 + 4k bytes
    // with a span of 1 to 40,000, at most 1000 gaps and a last number that fits 32 bits: the run
    // time takes a refused book as nothing new.
    static std::shared_ptr<TBRecvBook> bookWithReadData(const std::shared_ptr<TBReadData>& readData);

    TBRecvBook();  // capacity 1000, not zero-based
    TBRecvBook(uint64_t capacity, bool zeroBased);
    TBRecvBook(const TBRecvBook&) = delete;
    TBRecvBook& operator=(const TBRecvBook&) = delete;

    // Numbers are added in increasing order; a full ring drops its oldest entry.
    void addPackets(const std::shared_ptr<TBReadData>* packets, uint64_t count);
    void addPackets(const std::vector<std::shared_ptr<TBReadData>>& packets);
    void addPacket(const std::shared_ptr<TBReadData>& packet);
    void addPacketSeqNumber(uint32_t seqNumber);

    // (first, last - first + 1); (kTBPacketNotFound, 0) when empty.
    TBPacketRange packetsRange() const;
    // Entry at an index from the oldest; 0 past the end.
    uint32_t packetSeqNumberAtIndex(uint64_t index) const;
    // Index from the oldest, -1 when absent or empty.
    int64_t indexForPacketSeqNumber(uint32_t seqNumber) const;
    // Newest entry; 0 for an empty book.
    uint32_t lastPacketSeqNumber() const;
    uint32_t ack() const;
    std::shared_ptr<TBWriteData> ackWriteData() const;
    // The encoding; nullptr (error line) when the span exceeds 40,000.
    std::shared_ptr<TBWriteData> writeData() const;
    // The encoding of the entries up to the number only: the book as it stood before the newer
    // ones, which stay in it.
    std::shared_ptr<TBWriteData> writeDataUpTo(uint32_t last) const;
    // The encoding of as many of the oldest entries up to the number as fit in maxLength bytes and
    // the widest span; *named receives the newest number it names (0 for an empty book). What does
    // not fit stays for a later encoding, once the peer has acknowledged this one. nullptr when not
    // even the two oldest entries fit (too far apart, or no room for the gap between them).
    std::shared_ptr<TBWriteData> writeDataFitting(uint32_t last, uint64_t maxLength, uint32_t* named) const;

    // Trims inclusive: the acknowledged number stays as the base of the gap after it. false when
    // the number is not in the book (which then stays as it was).
    bool trimWithAck(const uint32_t* ack);
    // Consumes a u32 acknowledgement; false (error line) when fewer than 4 bytes remain.
    bool trimWithAckReadData(const std::shared_ptr<TBReadData>& readData);
    // Drops everything before the number, and the number too when the one after it is present.
    bool trimFromPacketSeqNumber(uint32_t seqNumber);
    // Keeps only the newest entry.
    void clear();
    // Forgets every entry: the next number added starts the book again, and nothing before it
    // counts as lost. For a peer whose numbering moved on for good.
    void restart();
    // Drops the newest entries above the number, and the losses counted before them: numbers a
    // window took from a numbering it has since left.
    void forgetAfter(uint32_t seqNumber);
    // Takes one number out from among the entries, so that the book tells it lost: the datagram a
    // window took for it was not the peer's. Not the oldest entry, the base the peer acknowledged;
    // false when the number is that or not in the book.
    bool forgetPacketSeqNumber(uint32_t seqNumber);

    // Gaps oldest first as (first missing, count). *count is the array's capacity on the way in
    // and the number filled on the way out.
    void getMissingRanges(TBPacketRange* ranges, uint64_t* count) const;
    std::vector<TBPacketRange> missingRanges() const;

    std::string sequenceString() const;
    std::string missingSequenceString() const;
    std::string description() const;
    bool isEqual(const TBRecvBook& other) const;
    bool operator==(const TBRecvBook& other) const { return isEqual(other); }

    uint64_t capacity() const { return capacity_; }
    uint64_t numberOfPackets() const;
    // The numbers missing between its entries, and those missing before entries a full ring
    // dropped; trimming takes away the gaps before what it keeps.
    uint64_t numberOfLostPackets() const;
    uint64_t memorySize() const { return capacity_ * 20; }

private:
    void addPacketSeqNumber_(uint32_t seqNumber);
    uint32_t at_(uint64_t index) const { return seqNumbers_[(startIndex_ + index) % capacity_]; }
    // The encoding of the oldest entries; nullptr (error line) when they span more than 40,000.
    std::shared_ptr<TBWriteData> encode_(uint64_t entries) const;
    int64_t indexWithSeqNumber_(uint32_t seqNumber, uint64_t startIndex, uint64_t endIndex) const;
    bool trimWithAck_(const uint32_t* ack);
    bool trimFromPacketSeqNumber_(uint32_t seqNumber, bool inclusive);
    // Over the oldest `entries` entries (all when larger than the count).
    uint64_t getMissingRanges_(TBPacketRange* ranges, uint64_t capacity, uint64_t entries = UINT64_MAX) const;
    // The gap cache, large enough for every gap the book holds now. Under lock_.
    std::vector<TBPacketRange>& missingRangesCache_() const;
    std::string stringMissingRanges_() const;
    std::string description_() const;

    mutable std::mutex lock_;
    const uint64_t capacity_;
    uint64_t startIndex_ = 0;
    uint64_t count_ = 0;
    std::vector<uint32_t> seqNumbers_;
    mutable std::vector<TBPacketRange> cacheMissingRanges_;
    uint64_t lostCount_ = 0;
};
