/*
 * Records each sent message with the number of the packet that carried it, so that the numbers a
 * peer's TBRecvBook reports missing can be turned back into the lost messages. Messages go into a
 * ring indexed by a running message count starting at 1; packets go into a second ring indexed by
 * sequence number modulo the capacity, each naming its first message index and message count. A
 * lookup finds the packet slot, checks that it still holds that number, then scans the message
 * ring forward from the first index. Every public method takes lock_, and the underscore helpers
 * expect it held.
 */
#include "Connectivity/Socket/TBSentBook.h"

#include <algorithm>
#include <cinttypes>
#include <new>
#include <stdexcept>
#include <type_traits>

#include "CorvaKit/Data/TBWriteData.h"
#include "CorvaKit/Utils/TBLog.h"

namespace {

// A packet holds at most this many messages; a scan past twice as many has lost its way.
constexpr uint64_t kTBMaxNumberOfMessagesInPacket = 80;

// Marks a segment entry, whose type field holds the segment index k rather than a message type.
constexpr uint8_t kSegmentChannel = 1;

}  // namespace

TBSentBook::TBSentBook(uint64_t capacity)
    : capacity_(capacity),
      packetRing_(static_cast<TBSentPacketEntry*>(std::calloc(capacity, sizeof(TBSentPacketEntry)))),
      messageRing_(static_cast<TBSentMessageEntry*>(std::calloc(capacity, sizeof(TBSentMessageEntry)))),
      lostPacketRangesCache_(kLostPacketRangesCacheCapacity),
      lostMessagesCache_(kLostMessagesCapacity) {
    // All-zero entries are the entries' defaults.
    static_assert(std::is_trivially_copyable_v<TBSentPacketEntry> && std::is_trivially_copyable_v<TBSentMessageEntry>);
    // calloc may return null for zero entries, so only a nonzero capacity turns a null ring into
    // bad_alloc.
    if (capacity > 0 && (!packetRing_ || !messageRing_)) throw std::bad_alloc();
}

std::shared_ptr<TBSentBook> TBSentBook::bookWithCapacity(uint64_t capacity) {
    try {
        return std::make_shared<TBSentBook>(capacity);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    // Reached only after an allocation exception was caught, so callers get nullptr instead of an
    // exception.
    TBLogError(TB_FUNC, "Cannot allocate sentBook of capacity %" PRIu64, capacity);
    return nullptr;
}

uint32_t TBSentBook::lastPacketSeqNumber() const {
    std::lock_guard<std::mutex> guard(lock_);
    return lastPacketSeqNumber_;
}

uint64_t TBSentBook::messageHead() const {
    std::lock_guard<std::mutex> guard(lock_);
    return messageHead_;
}

// ---- Recording

void TBSentBook::addMessage(const std::shared_ptr<TBWriteData>& message, const std::shared_ptr<TBWriteData>& packet) {
    if (!message) return;
    // The carrying packet's number wins; without a packet the message's own packet info gives it,
    // and the recorded length is 0.
    const uint32_t seqNumber = (packet ? packet->packetInfo() : message->packetInfo()).sequenceNumber;
    const uint16_t length = packet ? static_cast<uint16_t>(packet->length()) : 0;
    const TBMessageInfo& info = message->messageInfo();

    std::lock_guard<std::mutex> guard(lock_);
    if (capacity_ == 0) {
        TBLogError(TB_FUNC, "sentBook has no room");
        return;
    }
    // Pre-increment keeps index 0 unused, so a messageHead_ of 0 means nothing recorded and the
    // first message lands in slot 1.
    const uint64_t index = ++messageHead_;
    lastPacketSeqNumber_ = seqNumber;
    messageRing_[index % capacity_] = {seqNumber, message->ID(), info.channel, info.type};

    TBSentPacketEntry& entry = packetRing_[seqNumber % capacity_];
    // The count check keeps an all-zero slot from matching packet 0. Any other mismatch is an
    // empty slot or an older number sharing it (1005 and 5 at capacity 1000), which is
    // overwritten.
    if (entry.sequenceNumber == seqNumber && entry.messageCount > 0) {
        entry.messageCount++;
    } else {
        entry = {seqNumber, length, 1, index, false};
    }
}

void TBSentBook::clear() {
    std::lock_guard<std::mutex> guard(lock_);
    if (capacity_ == 0) return;
    // Every packet entry was made with a message: the written messages name them all, unless the
    // message ring went round.
    if (messageHead_ < capacity_) {
        // Indices 1 to messageHead_ are all below the capacity here, so each index is its own slot
        // and names every packet entry written.
        for (uint64_t index = 1; index <= messageHead_; index++) {
            packetRing_[messageRing_[index].packetSeqNumber % capacity_] = {};
            messageRing_[index] = {};
        }
    } else {
        std::fill(packetRing_.get(), packetRing_.get() + capacity_, TBSentPacketEntry{});
        std::fill(messageRing_.get(), messageRing_.get() + capacity_, TBSentMessageEntry{});
    }
    messageHead_ = 0;
    lastPacketSeqNumber_ = 0;
}

// ---- Lookups

void TBSentBook::logMissingPacket_(uint64_t seqNumber) const {
    // While a Collection is alive, misses are only counted and the first kept, for one summary
    // line at its end.
    if (collecting_) {
        if (missingCount_++ == 0) firstMissing_ = seqNumber;
        return;
    }
    logMissingPackets_(1, seqNumber);
}

void TBSentBook::logMissingPackets_(uint64_t count, uint64_t first) const {
    // Signed, since the low end goes negative before a full ring: last 300 at capacity 1000 logs
    // [-700, 300].
    const int64_t low = static_cast<int64_t>(lastPacketSeqNumber_) - static_cast<int64_t>(capacity_);
    const int64_t high = static_cast<int64_t>(lastPacketSeqNumber_);
    if (count == 1)
        TBLogError(TB_FUNC, "Cannot find sent packet (#%" PRIu64 ") in book range [%" PRId64 " , %" PRId64 "]", first,
                   low, high);
    else
        TBLogError(TB_FUNC,
                   "Cannot find %" PRIu64 " sent packets (first #%" PRIu64 ") in book range [%" PRId64 " , %" PRId64 "]",
                   count, first, low, high);
}

bool TBSentBook::getMessageEntries_(TBSentMessageEntry* entries, uint64_t* capacity, uint32_t seqNumber,
                                    TBSentPacketEntry* packetSentEntry) const {
    // Returns false with no entries when the slot holds another number: never written, or reused
    // by number plus a multiple of the capacity.
    if (messageHead_ == 0 || capacity_ == 0) {
        *capacity = 0;
        return false;
    }
    const TBSentPacketEntry& packet = packetRing_[seqNumber % capacity_];
    if (packet.sequenceNumber != seqNumber) {
        logMissingPacket_(seqNumber);
        *capacity = 0;
        return false;
    }
    if (packetSentEntry) *packetSentEntry = packet;

    uint64_t found = 0;
    // Ends once messageCount matches are found; the checks below end it early and still return
    // true with fewer.
    for (uint64_t relativeIndex = 0; found < packet.messageCount; relativeIndex++) {
        if (found >= *capacity) {
            TBLogError(TB_FUNC, "foundCount (%" PRIu64 ") >= *capacity (%" PRIu64 ")", found, *capacity);
            break;
        }
        // A packet's messages lie together in the ring; the bound only ends a scan of a ring that
        // no longer holds them. It grows with the packet, which may carry far more than 80 small
        // messages.
        if (relativeIndex > std::max<uint64_t>(kTBMaxNumberOfMessagesInPacket, packet.messageCount) * 2) {
            TBLogError(TB_FUNC, "relativeIndex > TBMaxNumberOfMessagesInPacket*2");
            break;
        }
        const uint64_t messageIndex = packet.firstMessageIndex + relativeIndex;
        // No message index past the head was ever written, so the scan stops there.
        if (messageIndex > messageHead_) {
            TBLogError(TB_FUNC, "messageIndex > _messageHead");
            break;
        }
        const TBSentMessageEntry& message = messageRing_[messageIndex % capacity_];
        // Entries whose packet number differs are skipped, not counted.
        if (message.packetSeqNumber == seqNumber) entries[found++] = message;
    }
    if (found < packet.messageCount)
        TBLogError(TB_FUNC, "found %" PRIu64 " expected %" PRIu64, found, packet.messageCount);
    *capacity = found;
    return true;
}

bool TBSentBook::getMessageEntries(TBSentMessageEntry* entries, uint64_t* capacity, uint32_t seqNumber,
                                   TBSentPacketEntry* packetSentEntry) const {
    if (!capacity) return false;
    // With no array the capacity becomes 0, so a present packet returns true with no entries but
    // still fills packetSentEntry.
    if (!entries) *capacity = 0;
    std::lock_guard<std::mutex> guard(lock_);
    return getMessageEntries_(entries, capacity, seqNumber, packetSentEntry);
}

uint64_t TBSentBook::dataLengthForPacketsInRange(TBPacketRange range, const TBPacketRange* missingRanges,
                                                 uint64_t missingRangesCount) const {
    if (!missingRanges) missingRangesCount = 0;
    std::lock_guard<std::mutex> guard(lock_);
    uint64_t total = 0;
    uint64_t m = 0;
    // Ends within one turn of the ring: the slot of number + capacity still holds number, or less.
    for (uint64_t i = 0; i < range.length; i++) {
        const uint64_t number = range.location + i;
        // The first number not in the ring ends the sum, which then counts only the numbers before
        // it.
        if (capacity_ == 0 || number > UINT32_MAX || packetRing_[number % capacity_].sequenceNumber != number) {
            logMissingPacket_(number);
            break;
        }
        while (m < missingRangesCount && missingRanges[m].location + missingRanges[m].length <= number) m++;
        bool missing = m < missingRangesCount && missingRanges[m].location <= number;
        if (!missing) total += packetRing_[number % capacity_].length;
    }
    return total;
}

uint64_t TBSentBook::collectLostMessages_(TBSentMessageEntry* entries, uint64_t capacity, const TBRecvBook& recvBook,
                                          uint64_t from, uint64_t* next) {
    *next = 0;
    // Nothing lost, nothing sent or no ring returns 0 with next 0, which ends a cursor.
    if (recvBook.numberOfLostPackets() == 0 || messageHead_ == 0 || capacity_ == 0) return 0;
    // One line for the whole lookup, however many of its gaps are gone from the rings.
    struct Collection {
        const TBSentBook& book;
        explicit Collection(const TBSentBook& b) : book(b) {
            book.collecting_ = true;
            book.missingCount_ = 0;
        }
        ~Collection() {
            book.collecting_ = false;
            if (book.missingCount_ > 0) book.logMissingPackets_(book.missingCount_, book.firstMissing_);
        }
    } collection(*this);
    // In as the cache's capacity, out as the gaps written; gaps past it are not looked up.
    uint64_t rangeCount = lostPacketRangesCache_.size();
    recvBook.getMissingRanges(lostPacketRangesCache_.data(), &rangeCount);

    // Only numbers the rings can still hold are looked up; a hostile book may name millions.
    const uint64_t windowHigh = lastPacketSeqNumber_;
    // Last 1500 at capacity 1000 gives window 501 to 1500; a gap (400, 200) is cut to 501 through
    // 599, with one miss counted for 400.
    const uint64_t windowLow = windowHigh >= capacity_ ? windowHigh - capacity_ + 1 : 0;
    uint64_t found = 0;
    for (uint64_t r = 0; r < rangeCount; r++) {
        const TBPacketRange& gap = lostPacketRangesCache_[r];
        if (gap.length == 0) continue;
        // from resumes a paged lookup at the packet the previous call stopped on.
        uint64_t low = std::max(gap.location, from);
        uint64_t high = gap.location + gap.length - 1;
        if (low > high) continue;  // told by an earlier lookup
        if (low < windowLow) {
            logMissingPacket_(low);
            low = windowLow;
        }
        if (high > windowHigh) {
            // Numbers above the last sent are counted as one miss per gap, starting with its first
            // such number.
            if (std::max(low, windowHigh + 1) <= high) logMissingPacket_(std::max(low, windowHigh + 1));
            high = windowHigh;
        }
        for (uint64_t number = low; number <= high; number++) {
            // A packet's messages are told together: one that does not fit whole waits for the
            // next lookup. Only a packet of more messages than the whole output is cut.
            const TBSentPacketEntry& packet = packetRing_[number % capacity_];
            const uint64_t room = capacity - found;
            // Output room 5 and a packet of 8: after other messages it is left whole for the next
            // call; with nothing found yet, 5 of its 8 are taken.
            if (room == 0 || (found > 0 && packet.sequenceNumber == number && packet.messageCount > room)) {
                *next = number;
                return found;
            }
            uint64_t got = room;
            // A number no longer in the ring adds nothing; its miss goes into the summary line.
            if (getMessageEntries_(entries + found, &got, static_cast<uint32_t>(number), nullptr)) found += got;
        }
    }
    return found;
}

void TBSentBook::getRawLostMessageSentInfo(TBSentMessageEntry* entries, uint64_t* count,
                                           const std::shared_ptr<TBRecvBook>& recvBook, TBLostMessagesCursor* cursor) {
    if (!count) return;
    if (!entries || !recvBook || (cursor && cursor->done)) {
        *count = 0;
        if (cursor) cursor->done = true;
        return;
    }
    std::lock_guard<std::mutex> guard(lock_);
    uint64_t next = 0;
    *count = collectLostMessages_(entries, std::min<uint64_t>(*count, lostMessagesCache_.size()), *recvBook,
                                  cursor ? cursor->nextPacket : 0, &next);
    // A next of 0 marks the cursor done, and a done cursor makes later calls return 0 at once.
    if (cursor) {
        cursor->nextPacket = next;
        cursor->done = next == 0;
    }
}

void TBSentBook::getLostMessages(TBSentMessageEntry* entries, uint64_t* count,
                                 const std::shared_ptr<TBRecvBook>& recvBook, TBLostMessagesCursor* cursor) {
    if (!count) return;
    if (!entries || !recvBook || (cursor && cursor->done)) {
        *count = 0;
        if (cursor) cursor->done = true;
        return;
    }
    std::lock_guard<std::mutex> guard(lock_);
    uint64_t next = 0;
    // Collected into the cache first so that segments can be rewritten and repeats dropped before
    // the caller's array is filled.
    const uint64_t handedOut = collectLostMessages_(lostMessagesCache_.data(),
                                                    std::min<uint64_t>(*count, lostMessagesCache_.size()), *recvBook,
                                                    cursor ? cursor->nextPacket : 0, &next);

    // A segment with index k in packet P continues the message that ended packet P - k - 1.
    for (uint64_t i = 0; i < handedOut; i++) {
        TBSentMessageEntry& entry = lostMessagesCache_[i];
        if (entry.channel != kSegmentChannel) continue;
        // Unsigned arithmetic: a segment with index 2 in packet 50 points back to packet 47, whose
        // last message it continues.
        const uint32_t headNumber = entry.packetSeqNumber - entry.type - 1;
        const TBSentPacketEntry& packet = packetRing_[headNumber % capacity_];
        if (packet.sequenceNumber != headNumber || packet.messageCount == 0) {
            TBLogError(TB_FUNC, "PacketEntry(#%u) doesn't match (#%u)", packet.sequenceNumber, headNumber);
            continue;
        }
        // A packet's last message is the one a segment in a later packet continues.
        const TBSentMessageEntry& head =
            messageRing_[(packet.firstMessageIndex + packet.messageCount - 1) % capacity_];
        if (head.packetSeqNumber != headNumber || head.ID != entry.ID) {
            TBLogError(TB_FUNC, "MessageHead (ID:%u) doesn't match segment (ID:%u)", head.ID, entry.ID);
            continue;
        }
        // The segment keeps its own packet number and ID but reports the head message's channel
        // and type.
        entry.channel = head.channel;
        entry.type = head.type;
    }

    // A message cut across packets that a lookup ended between is told once, by the first.
    bool previous = cursor && cursor->handedOut;
    uint32_t previousID = cursor ? cursor->lastID : 0;
    uint64_t kept = 0;
    for (uint64_t i = 0; i < handedOut; i++) {
        // Only an ID equal to the one just kept is dropped, so a repeat that is not adjacent is
        // still told.
        if (previous && previousID == lostMessagesCache_[i].ID) continue;
        entries[kept++] = lostMessagesCache_[i];
        previous = true;
        previousID = lostMessagesCache_[i].ID;
    }
    *count = kept;
    if (cursor) {
        cursor->nextPacket = next;
        cursor->done = next == 0;
        // Carrying the last kept ID lets the next call drop a continuation of the message this
        // call ended on.
        cursor->handedOut = previous;
        cursor->lastID = previousID;
    }
}
