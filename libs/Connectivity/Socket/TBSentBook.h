// TBSentBook: which messages every sent datagram packet carried and how long it was, so that the
// gaps of the peer's received book turn into lost message identifiers and delivered bytes.
//
// Two rings of the same capacity: packet entries indexed by sequence number, message entries by a
// running message counter. Written on the transmitter's consumer thread and read on the receive
// thread, so every operation holds the book's lock; lookups still check the number stored in an
// entry, since a ring slot is reused once the book has gone round.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "Connectivity/Socket/TBRecvBook.h"

class TBWriteData;

struct TBSentPacketEntry {
    uint32_t sequenceNumber = 0;
    uint16_t length = 0;  // the whole datagram, sequence number included
    uint64_t messageCount = 0;
    uint64_t firstMessageIndex = 0;  // message counter of the packet's first message
    bool flag = false;
};

// For a segment: channel 1, the segment index as type and the identifier of the cut message.
struct TBSentMessageEntry {
    uint32_t packetSeqNumber = 0;
    uint32_t ID = 0;
    uint8_t channel = 0;
    uint8_t type = 0;
    bool operator==(const TBSentMessageEntry&) const = default;
};

// Where a lookup of a peer's book stopped once its output was full. Passed back in, the next lookup
// goes on from there: a book may name more lost messages than one lookup holds, and none of them
// may go untold.
struct TBLostMessagesCursor {
    uint64_t nextPacket = 0;  // the first packet number not looked up yet (0: from the book's start)
    uint32_t lastID = 0;      // the last identifier handed out, not handed out again at once
    bool handedOut = false;
    bool done = false;  // every lost packet of the book was looked up
};

class TBSentBook {
public:
    // Gaps of a peer's book and lost entries looked at per lookup.
    static constexpr uint64_t kLostPacketRangesCacheCapacity = 1000;
    static constexpr uint64_t kLostMessagesCapacity = 1000;

    // nullptr when the rings cannot be had.
    static std::shared_ptr<TBSentBook> bookWithCapacity(uint64_t capacity);
    explicit TBSentBook(uint64_t capacity);
    TBSentBook(const TBSentBook&) = delete;
    TBSentBook& operator=(const TBSentBook&) = delete;

    // Records one message of a packet; called per message, in packet order, once the packet has its
    // sequence number. Without a packet the message's own sequence number is used.
    void addMessage(const std::shared_ptr<TBWriteData>& message, const std::shared_ptr<TBWriteData>& packet);
    // Forgets every packet and message, as a new book of the same capacity.
    void clear();

    // The message entries of one packet. *capacity is the room in entries on the way in and the
    // number found on the way out. false when nothing was recorded yet or the packet's slot has
    // been reused since. packetSentEntry, when given, receives a copy of the packet entry.
    bool getMessageEntries(TBSentMessageEntry* entries, uint64_t* capacity, uint32_t seqNumber,
                           TBSentPacketEntry* packetSentEntry) const;

    // Bytes of the packets of the range that lie in none of the missing ranges (increasing order);
    // stops at the first packet the book no longer holds.
    uint64_t dataLengthForPacketsInRange(TBPacketRange range, const TBPacketRange* missingRanges,
                                         uint64_t missingRangesCount) const;

    // Message entries of the packets missing in the peer's book, at most 1000 and at most *count;
    // only packets within the book's window are looked up. A packet's entries come whole: one that
    // no longer fits is left for the next lookup, which the cursor, when given, starts there (and
    // from where it points on the way in).
    void getRawLostMessageSentInfo(TBSentMessageEntry* entries, uint64_t* count,
                                   const std::shared_ptr<TBRecvBook>& recvBook, TBLostMessagesCursor* cursor = nullptr);
    // The same with segments given their message's channel and type and repeated identifiers
    // removed: one entry per lost message.
    void getLostMessages(TBSentMessageEntry* entries, uint64_t* count, const std::shared_ptr<TBRecvBook>& recvBook,
                         TBLostMessagesCursor* cursor = nullptr);

    uint64_t capacity() const { return capacity_; }
    uint32_t lastPacketSeqNumber() const;
    // Messages recorded so far; the first gets 1.
    uint64_t messageHead() const;
    uint64_t memorySize() const { return capacity_ * 48; }

private:
    bool getMessageEntries_(TBSentMessageEntry* entries, uint64_t* capacity, uint32_t seqNumber,
                            TBSentPacketEntry* packetSentEntry) const;
    // From packet `from` on; *next is the packet a full output stopped at, 0 when none was left.
    uint64_t collectLostMessages_(TBSentMessageEntry* entries, uint64_t capacity, const TBRecvBook& recvBook,
                                  uint64_t from, uint64_t* next);
    // Outside a collection, logs the packet as missing at once; inside one, counts it for the one
    // line the collection ends with (a peer's book may name hundreds of gaps a pulse).
    void logMissingPacket_(uint64_t seqNumber) const;
    void logMissingPackets_(uint64_t count, uint64_t first) const;

    mutable std::mutex lock_;
    const uint64_t capacity_;
    uint32_t lastPacketSeqNumber_ = 0;
    uint64_t messageHead_ = 0;
    // Zeroed by the system as they are first touched: a large book costs only the entries used.
    struct FreeRing {
        void operator()(void* ring) const { std::free(ring); }
    };
    std::unique_ptr<TBSentPacketEntry[], FreeRing> packetRing_;
    std::unique_ptr<TBSentMessageEntry[], FreeRing> messageRing_;
    std::vector<TBPacketRange> lostPacketRangesCache_;
    std::vector<TBSentMessageEntry> lostMessagesCache_;
    // The missing packets of the collection under way (under lock_).
    mutable bool collecting_ = false;
    mutable uint64_t missingCount_ = 0;
    mutable uint64_t firstMissing_ = 0;
};
