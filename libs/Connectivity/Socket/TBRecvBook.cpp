/*
 * Keeps a ring of received packet sequence numbers in ascending order and counts the numbers
 * skipped between them as lost. It also turns the ring into the gap-list book exchanged with the
 * peer, and turns such a book back into a ring. Every public member that reads or changes a book
 * takes lock_, and the members ending in an underscore expect it held. Gaps are found by one walk
 * round the ring into a cache sized on use, which encode_, missingRanges and the text helpers
 * share. A decoded book is sized to its span, so rebuilding it cannot overflow its slots.
 */
#include "Connectivity/Socket/TBRecvBook.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <new>

#include "CorvaKit/Data/TBReadData.h"
#include "CorvaKit/Data/TBWriteData.h"
#include "CorvaKit/Utils/TBLog.h"

namespace {

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Formats into a 128-byte stack buffer first. A longer result is formatted again into a string of
// n + 1 bytes, which is why the first pass uses a va_copy: a va_list can be walked only once. An
// encoding failure (n < 0) gives an empty string.
std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    char small[128];
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    std::string out;
    if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
        out.assign(small, static_cast<size_t>(n));
    } else if (n >= 0) {
        out.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), fmt, args);
        out.resize(static_cast<size_t>(n));
    }
    va_end(args);
    return out;
}

// Four bytes, least significant first: 0x01020304 becomes 04 03 02 01.
std::shared_ptr<TBWriteData> u32WriteData(uint32_t value) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return TBWriteData::writeDataWithBytes(bytes, sizeof bytes);
}

}  // namespace

// ---- Creation

TBRecvBook::TBRecvBook() : TBRecvBook(kDefaultCapacity, false) {}

// A capacity of 0 leaves the ring without slots, so every add is logged and dropped. zeroBased
// puts 0 in as the first number, so a first real packet numbered 3 counts 1 and 2 as lost.
TBRecvBook::TBRecvBook(uint64_t capacity, bool zeroBased) : capacity_(capacity) {
    if (capacity_ > 0) {
        seqNumbers_.assign(capacity_, 0);
    }
    if (zeroBased) addPacketSeqNumber_(0);
}

// A ring too large for the vector (length_error) or for memory gives nullptr and a log line
// instead of an exception.
std::shared_ptr<TBRecvBook> TBRecvBook::bookWithCapacity(uint64_t capacity, bool zeroBased) {
    try {
        return std::make_shared<TBRecvBook>(capacity, zeroBased);
    } catch (const std::bad_alloc&) {
        TBLogError(TB_FUNC, "Cannot allocate recvBook of capacity %" PRIu64, capacity);
        return nullptr;
    } catch (const std::length_error&) {
        TBLogError(TB_FUNC, "Cannot allocate recvBook of capacity %" PRIu64, capacity);
        return nullptr;
    }
}

// ---- Adding

void TBRecvBook::addPackets(const std::shared_ptr<TBReadData>* packets, uint64_t count) {
    // A null array is ignored and null entries are skipped; the whole batch is added under one
    // hold of the lock.
    if (!packets) return;
    std::lock_guard<std::mutex> guard(lock_);
    for (uint64_t i = 0; i < count; i++)
        if (packets[i]) addPacketSeqNumber_(packets[i]->packetInfo().sequenceNumber);
}

void TBRecvBook::addPackets(const std::vector<std::shared_ptr<TBReadData>>& packets) {
    addPackets(packets.data(), packets.size());
}

void TBRecvBook::addPacket(const std::shared_ptr<TBReadData>& packet) {
    addPackets(&packet, 1);
}

void TBRecvBook::addPacketSeqNumber(uint32_t seqNumber) {
    std::lock_guard<std::mutex> guard(lock_);
    addPacketSeqNumber_(seqNumber);
}

void TBRecvBook::addPacketSeqNumber_(uint32_t seqNumber) {
    if (capacity_ == 0) {
        // Nothing to hold it in.
        TBLogError(TB_FUNC, "ring buffer beyond capacity, it will drop old packets");
        return;
    }
    // Numbers are expected to rise; the loss added is the distance from the newest, taken in 32
    // bits: last 10, new 14 adds 3.
    if (count_ > 0) lostCount_ += static_cast<uint32_t>(seqNumber - at_(count_ - 1) - 1);
    seqNumbers_[(startIndex_ + count_) % capacity_] = seqNumber;
    // When full, the slot just written was the oldest one (start + capacity wraps to start), so
    // the start moves on and the oldest number is forgotten; lostCount_ keeps the gaps that number
    // had opened.
    if (count_ < capacity_) {
        count_++;
    } else {
        TBLogError(TB_FUNC, "ring buffer beyond capacity, it will drop old packets");
        startIndex_ = (startIndex_ + 1) % capacity_;
    }
}

// ---- Queries

TBPacketRange TBRecvBook::packetsRange() const {
    std::lock_guard<std::mutex> guard(lock_);
    // Location is the oldest number and the length reaches the newest: 5, 6, 9 give {5, 5}.
    if (count_ == 0) return {kTBPacketNotFound, 0};
    uint64_t first = at_(0);
    return {first, static_cast<uint64_t>(at_(count_ - 1)) - first + 1};
}

uint32_t TBRecvBook::packetSeqNumberAtIndex(uint64_t index) const {
    std::lock_guard<std::mutex> guard(lock_);
    return index < count_ ? at_(index) : 0;
}

int64_t TBRecvBook::indexForPacketSeqNumber(uint32_t seqNumber) const {
    std::lock_guard<std::mutex> guard(lock_);
    return count_ == 0 ? -1 : indexWithSeqNumber_(seqNumber, 0, count_ - 1);
}

// Binary search between ring positions low and high, inclusive, relying on ascending order; -1
// when absent. Before moving high below middle it checks that something lies below: with low 0 and
// high 1 the middle is 0, and middle - 1 would wrap the unsigned index.
int64_t TBRecvBook::indexWithSeqNumber_(uint32_t seqNumber, uint64_t low, uint64_t high) const {
    for (;;) {
        uint64_t middle = low + (high - low) / 2;
        uint32_t value = at_(middle);
        if (value == seqNumber) return static_cast<int64_t>(middle);
        if (low == high) return -1;
        if (seqNumber > value) {
            low = middle + 1;
        } else {
            if (high - low < 2) return -1;
            high = middle - 1;
        }
    }
}

uint32_t TBRecvBook::lastPacketSeqNumber() const {
    std::lock_guard<std::mutex> guard(lock_);
    return count_ == 0 ? 0 : at_(count_ - 1);
}

// The acknowledgement is the newest number held, 0 for an empty book; ackWriteData sends it as
// four bytes, least significant first.
uint32_t TBRecvBook::ack() const { return lastPacketSeqNumber(); }

std::shared_ptr<TBWriteData> TBRecvBook::ackWriteData() const { return u32WriteData(ack()); }

uint64_t TBRecvBook::numberOfPackets() const {
    std::lock_guard<std::mutex> guard(lock_);
    return count_;
}

uint64_t TBRecvBook::numberOfLostPackets() const {
    std::lock_guard<std::mutex> guard(lock_);
    return lostCount_;
}

// ---- Gaps

std::vector<TBPacketRange>& TBRecvBook::missingRangesCache_() const {
    // Room for every gap the book can hold: no more than the numbers missing from its span, nor
    // than one between each two of its numbers. Sized on use, not to the capacity: a book decoded
    // from each pulse would otherwise fill a large block it never reads.
    uint64_t most = 0;
    // With 5, 6, 9 the span is 5 and the count 3, so at most min(2, 2) = 2 gaps, though only 7–8
    // is one. The cache only grows, and as shared mutable state it is touched only under lock_.
    if (count_ > 1) {
        const uint64_t span = static_cast<uint64_t>(at_(count_ - 1)) - at_(0) + 1;
        most = std::min(count_ - 1, span > count_ ? span - count_ : 0);
    }
    if (cacheMissingRanges_.size() < most) cacheMissingRanges_.resize(most);
    return cacheMissingRanges_;
}

uint64_t TBRecvBook::getMissingRanges_(TBPacketRange* ranges, uint64_t capacity, uint64_t entries) const {
    // Slot by slot round the ring, each number read once: the pulse thread walks books of tens of
    // thousands of numbers here every pulse.
    uint64_t filled = 0;
    // entries limits the walk to the oldest that many numbers, so encode_ can describe a prefix;
    // the walk never passes count_.
    entries = std::min(entries, count_);
    if (entries == 0) return 0;
    uint64_t slot = startIndex_;
    uint64_t a = seqNumbers_[slot];
    for (uint64_t i = 1; i < entries; i++) {
        if (++slot == capacity_) slot = 0;
        const uint64_t b = seqNumbers_[slot];
        // With 5, 6, 9, reaching 9 writes the gap {7, 2}.
        if (b != a + 1) {
            // Out of room: the gaps found so far stay, and the returned count says how many there
            // are.
            if (filled >= capacity) {
                TBLogError(TB_FUNC, "Cannot fit all missing ranges");
                break;
            }
            ranges[filled++] = {a + 1, b - a - 1};
        }
        a = b;
    }
    return filled;
}

// *count is both in and out: the room in ranges on entry, the number of gaps written on return.
// Null ranges gives 0 without looking at the book.
void TBRecvBook::getMissingRanges(TBPacketRange* ranges, uint64_t* count) const {
    if (!count) return;
    if (!ranges) {
        *count = 0;
        return;
    }
    std::lock_guard<std::mutex> guard(lock_);
    *count = getMissingRanges_(ranges, *count);
}

std::vector<TBPacketRange> TBRecvBook::missingRanges() const {
    std::lock_guard<std::mutex> guard(lock_);
    auto& cache = missingRangesCache_();
    uint64_t n = getMissingRanges_(cache.data(), cache.size());
    // Copies only the filled part of the shared cache, so the result outlives the next call.
    return {cache.begin(), cache.begin() + static_cast<ptrdiff_t>(n)};
}

// ---- Encoding

std::shared_ptr<TBWriteData> TBRecvBook::writeData() const { return writeDataUpTo(UINT32_MAX); }

std::shared_ptr<TBWriteData> TBRecvBook::writeDataUpTo(uint32_t last) const {
    std::lock_guard<std::mutex> guard(lock_);
    uint64_t entries = count_;
    while (entries > 0 && at_(entries - 1) > last) entries--;
    return encode_(entries);
}

std::shared_ptr<TBWriteData> TBRecvBook::writeDataFitting(uint32_t last, uint64_t maxLength, uint32_t* named) const {
    std::lock_guard<std::mutex> guard(lock_);
    uint64_t entries = count_;
    while (entries > 0 && at_(entries - 1) > last) entries--;
    // How many gaps fit in the bytes after the header; a maxLength not above the header allows
    // none.
    const uint64_t maxGaps =
        maxLength > kTBRecvBookHeaderLength ? (maxLength - kTBRecvBookHeaderLength) / kTBRecvBookGapLength : 0;
    uint64_t fit = std::min<uint64_t>(entries, 1);
    // Grows the prefix one number at a time. It stops before a number that would make the span too
    // wide, or that would open one gap more than maxGaps, since gaps is compared before it counts.
    // With maxGaps 1 and 1, 2, 4, 7: 4 opens the first gap and 7 would open a second, so 1, 2, 4
    // are encoded and *named is 4.
    for (uint64_t gaps = 0; fit < entries; fit++) {
        const uint32_t number = at_(fit);
        if (static_cast<uint64_t>(number) - at_(0) + 1 > kTBRecvBookMaxSpan) break;
        if (number != at_(fit - 1) + 1 && gaps++ == maxGaps) break;
    }
    // When not even the second number can join, the book would name only its first; that is
    // reported as a failure instead.
    if (fit == 1 && entries > 1) {
        TBLogError(TB_FUNC, "Failed to encode recvBook: #%u and #%u do not fit in one book", at_(0), at_(1));
        return nullptr;
    }
    // The newest number the book covers, so the caller knows how far it reaches; 0 for an empty
    // book.
    if (named) *named = fit == 0 ? 0 : at_(fit - 1);
    return encode_(fit);
}

std::shared_ptr<TBWriteData> TBRecvBook::encode_(uint64_t entries) const {
    // An empty book is the single byte 0, the form bookWithReadData reads back as empty.
    if (entries == 0) {
        const uint8_t empty = 0;
        return TBWriteData::writeDataWithBytes(&empty, 1);
    }
    uint64_t first = at_(0);
    uint64_t span = static_cast<uint64_t>(at_(entries - 1)) - first + 1;
    // The span, not the count, must fit the limit: 5, 6, 9 span 5.
    if (span > kTBRecvBookMaxSpan) {
        TBLogError(TB_FUNC, "Failed to encode recvBook: Range too wide (> USHRT_MAX)");
        return nullptr;
    }
    auto& cache = missingRangesCache_();
    uint64_t gaps = getMissingRanges_(cache.data(), cache.size(), entries);
    // Layout: the first number (32 bits), the span (16 bits), then for each gap its offset from
    // first and its length (16 bits each). 5, 6, 9 become 5, 5, {2, 2}.
    auto data = TBWriteData::writeDataWithPayloadCapacity(kTBRecvBookHeaderLength + kTBRecvBookGapLength * gaps);
    if (!data) return nullptr;
    bool ok = data->addPayload32(static_cast<uint32_t>(first)) && data->addPayload16(static_cast<uint16_t>(span));
    for (uint64_t i = 0; ok && i < gaps; i++) {
        const TBPacketRange& gap = cache[i];
        uint64_t relativeLocation = gap.location - first;
        // A gap whose offset or length does not fit 16 bits is logged and left out of the book.
        if (relativeLocation > UINT16_MAX) {
            TBLogError(TB_FUNC, "relativeLocation cannot be encoded (> USHRT_MAX)");
            continue;
        }
        if (gap.length > UINT16_MAX) {
            TBLogError(TB_FUNC, "missingRange_i->length cannot be encoded (> USHRT_MAX)");
            continue;
        }
        ok = data->addPayload16(static_cast<uint16_t>(relativeLocation)) &&
             data->addPayload16(static_cast<uint16_t>(gap.length));
    }
    // Any failed append makes the whole encoding null, never a partial book.
    return ok ? data : nullptr;
}

std::shared_ptr<TBRecvBook> TBRecvBook::bookWithReadData(const std::shared_ptr<TBReadData>& readData) {
    if (!readData) return nullptr;
    uint64_t length = readData->length();
    // A one-byte book must be the empty marker 0 that encode_ writes; it decodes to an empty book
    // of the default capacity.
    if (length == 1) {
        uint8_t marker = readData->consume8();
        if (marker != 0) {
            TBLogError(TB_FUNC, "Refused recvBook: one byte %u, not an empty book", marker);
            return nullptr;
        }
        return bookWithCapacity(kDefaultCapacity, false);
    }
    // Any other length must be a whole header plus whole gaps. The gap count is capped at
    // kTBRecvBookMaxGaps, which also bounds the gaps array on the stack below.
    if (length < kTBRecvBookHeaderLength || (length - kTBRecvBookHeaderLength) % kTBRecvBookGapLength != 0) {
        TBLogError(TB_FUNC, "Refused recvBook: length %" PRIu64, length);
        return nullptr;
    }
    uint64_t gapCount = (length - kTBRecvBookHeaderLength) / kTBRecvBookGapLength;
    if (gapCount > kTBRecvBookMaxGaps) {
        TBLogError(TB_FUNC, "Refused recvBook: %" PRIu64 " gaps", gapCount);
        return nullptr;
    }
    const uint64_t first = readData->consume32();
    const uint64_t span = readData->consume16();
    if (span == 0 || span > kTBRecvBookMaxSpan) {
        TBLogError(TB_FUNC, "Refused recvBook: span %" PRIu64, span);
        return nullptr;
    }
    // The ring must stay sorted: a book running past the last sequence number would wrap.
    if (first + span - 1 > UINT32_MAX) {
        // For example, first 4294967295 with span 2 would reach 4294967296.
        TBLogError(TB_FUNC, "Refused recvBook: first %" PRIu64 " span %" PRIu64 " beyond the last number", first, span);
        return nullptr;
    }

    TBPacketRange gaps[kTBRecvBookMaxGaps];
    for (uint64_t i = 0; i < gapCount; i++) {
        // Offsets are relative to first and held in 64 bits, so first + offset cannot wrap.
        uint64_t offset = readData->consume16();
        uint64_t missing = readData->consume16();
        gaps[i] = {first + offset, missing};
    }

    // The capacity is the span: the walk below writes at most one number per value in the span, so
    // it never runs past the slots.
    auto book = bookWithCapacity(span, false);
    if (!book) return nullptr;
    // Gaps that do not come in order are passed over; those past the span are never reached.
    uint64_t g = 0;
    for (uint64_t number = first; number < first + span;) {
        while (g < gapCount && gaps[g].location < number) g++;
        if (g < gapCount && number == gaps[g].location) {
            // A zero-length gap stops the decoding there, and the book ends with the numbers
            // before it.
            if (gaps[g].length == 0) break;
            number += gaps[g].length;
            g++;
            continue;
        }
        // With first 5, span 5 and gap {2, 2}: 5 and 6 are written, 7 jumps to 9, and 9 is
        // written.
        book->seqNumbers_[book->count_++] = static_cast<uint32_t>(number);
        number++;
    }
    // What the gaps left out of the span, not what they claim: gaps out of order, overlapping or
    // past the span would count numbers twice or numbers never sent.
    if (book->count_ > 0)
        book->lostCount_ = static_cast<uint64_t>(book->at_(book->count_ - 1)) - book->at_(0) + 1 - book->count_;
    return book;
}

// ---- Trimming

bool TBRecvBook::trimFromPacketSeqNumber_(uint32_t seqNumber, bool inclusive) {
    // When nothing older than seqNumber is held, there is nothing to drop and that counts as
    // success. A number inside the span that is not held fails and leaves the book as it was.
    if (count_ == 0 || at_(0) > seqNumber) return true;
    int64_t index = indexWithSeqNumber_(seqNumber, 0, count_ - 1);
    if (index < 0) return false;
    // inclusive keeps seqNumber as the new oldest; otherwise it goes too. With 5, 6, 9 and
    // seqNumber 6, inclusive leaves 6, 9 and not inclusive leaves 9.
    uint64_t drop = static_cast<uint64_t>(index) + (inclusive ? 0 : 1);
    // The gaps before what stays go with it: a book trimmed to what a peer has not yet seen counts
    // only the losses it has not yet told.
    if (drop > 0) {
        // gone counts the numbers missing between the old oldest and the new one; when everything
        // goes, the newest stands in for the new oldest. Dropping 5 and 6 of 5, 6, 9 gives 9 - 5 -
        // 2 = 2. The subtraction is held at zero so lostCount_ cannot wrap.
        const uint64_t kept = drop < count_ ? drop : count_ - 1;
        const uint64_t gone = static_cast<uint64_t>(at_(kept)) - at_(0) - kept;
        lostCount_ -= std::min(lostCount_, gone);
    }
    // The early return above also keeps a capacity_ of 0 from reaching this modulo, since such a
    // book is always empty.
    startIndex_ = (startIndex_ + drop) % capacity_;
    count_ -= drop;
    return true;
}

bool TBRecvBook::trimWithAck_(const uint32_t* ack) {
    // A null ack fails. An ack keeps its own number as the oldest, the base of any gap after it.
    return ack && trimFromPacketSeqNumber_(*ack, true);
}

bool TBRecvBook::trimWithAck(const uint32_t* ack) {
    std::lock_guard<std::mutex> guard(lock_);
    return trimWithAck_(ack);
}

bool TBRecvBook::trimWithAckReadData(const std::shared_ptr<TBReadData>& readData) {
    if (!readData) return false;
    // The acknowledgement is the first four bytes; anything shorter is refused.
    if (readData->length() < 4) {
        TBLogError(TB_FUNC, "Book acknowledgement too short: %" PRIu64 " bytes", readData->length());
        return false;
    }
    uint32_t ack = readData->consume32();
    return trimWithAck(&ack);
}

bool TBRecvBook::trimFromPacketSeqNumber(uint32_t seqNumber) {
    std::lock_guard<std::mutex> guard(lock_);
    // The number stays as the base of the gap after it, unless the next one is there anyway.
    bool nextPresent =
        seqNumber < UINT32_MAX && count_ > 0 && indexWithSeqNumber_(seqNumber + 1, 0, count_ - 1) >= 0;
    // With 5, 6, 9, trimming at 5 drops it because 6 follows, while trimming at 6 keeps 6 in front
    // of the gap 7–8. The UINT32_MAX check keeps seqNumber + 1 from wrapping to 0.
    return trimFromPacketSeqNumber_(seqNumber, !nextPresent);
}

void TBRecvBook::clear() {
    std::lock_guard<std::mutex> guard(lock_);
    // Keeps only the newest number, so ack() stays and later adds still count their losses from
    // it: 5, 6, 9 become 9 with no losses left.
    uint32_t last = count_ == 0 ? 0 : at_(count_ - 1);
    trimWithAck_(&last);
}

void TBRecvBook::forgetAfter(uint32_t seqNumber) {
    std::lock_guard<std::mutex> guard(lock_);
    // Takes numbers off the newest end together with the loss each one added: with 5, 6, 9,
    // forgetAfter(6) removes 9 and 2 losses.
    while (count_ > 0 && at_(count_ - 1) > seqNumber) {
        if (count_ > 1) lostCount_ -= std::min<uint64_t>(lostCount_, static_cast<uint32_t>(at_(count_ - 1) - at_(count_ - 2) - 1));
        count_--;
    }
}

bool TBRecvBook::forgetPacketSeqNumber(uint32_t seqNumber) {
    std::lock_guard<std::mutex> guard(lock_);
    if (count_ < 2) return false;
    // The search starts at index 1, so the oldest number, the book's base, is never forgotten; a
    // book of fewer than two numbers has nothing else to forget.
    const int64_t found = indexWithSeqNumber_(seqNumber, 1, count_ - 1);
    if (found < 1) return false;
    // Later numbers move one slot back, and the removed number now counts as lost: forgetting 6
    // from 5, 6, 9 leaves 5, 9 with one more loss.
    for (uint64_t i = static_cast<uint64_t>(found); i + 1 < count_; i++) {
        seqNumbers_[(startIndex_ + i) % capacity_] = at_(i + 1);
    }
    count_--;
    lostCount_++;
    return true;
}

void TBRecvBook::restart() {
    std::lock_guard<std::mutex> guard(lock_);
    // Empties the ring but leaves lostCount_ as it was.
    startIndex_ = 0;
    count_ = 0;
}

// ---- Text and comparison

std::string TBRecvBook::sequenceString() const {
    std::lock_guard<std::mutex> guard(lock_);
    std::string out;
    // Each number is followed by a space: 5, 6, 9 give "5 6 9 ".
    for (uint64_t i = 0; i < count_; i++) out += format("%u ", at_(i));
    return out;
}

std::string TBRecvBook::missingSequenceString() const {
    std::lock_guard<std::mutex> guard(lock_);
    auto& cache = missingRangesCache_();
    uint64_t n = getMissingRanges_(cache.data(), cache.size());
    std::string out;
    for (uint64_t i = 0; i < n; i++) {
        const TBPacketRange& gap = cache[i];
        // Each missing number in turn: 5, 6, 9 give "7 8 ".
        for (uint64_t k = 0; k < gap.length; k++) out += format("%" PRIu64 " ", gap.location + k);
    }
    return out;
}

std::string TBRecvBook::stringMissingRanges_() const {
    auto& cache = missingRangesCache_();
    uint64_t n = getMissingRanges_(cache.data(), cache.size());
    std::string out = "[";
    // Location->length pairs: "[7->2, ]" for 5, 6, 9. The caller holds lock_, as the cache
    // requires.
    for (uint64_t i = 0; i < n; i++) out += format("%" PRIu64 "->%" PRIu64 ", ", cache[i].location, cache[i].length);
    return out + "]";
}

std::string TBRecvBook::description_() const {
    if (count_ == 0) return "empty";
    uint64_t first = at_(0);
    uint64_t length = static_cast<uint64_t>(at_(count_ - 1)) - first + 1;
    std::string text = format("range:{%" PRIu64 ", %" PRIu64 "}", first, length);
    // For example "range:{5, 5} lost:[7->2, ]"; the lost part appears only when the count falls
    // short of the span.
    if (count_ != length) text += " lost:" + stringMissingRanges_();
    return text;
}

std::string TBRecvBook::description() const {
    std::lock_guard<std::mutex> guard(lock_);
    return format("<TBRecvBook:%p %s>", static_cast<const void*>(this), description_().c_str());
}

bool TBRecvBook::isEqual(const TBRecvBook& other) const {
    // Compares only the held numbers, not capacity, start slot or losses. A book compared with
    // itself returns here, since locking the same mutex twice would deadlock.
    if (&other == this) return true;
    // scoped_lock takes both locks without deadlocking two threads that compare the same pair in
    // opposite order.
    std::scoped_lock guard(lock_, other.lock_);
    if (count_ != other.count_) return false;
    uint64_t slot = startIndex_, otherSlot = other.startIndex_;
    for (uint64_t i = 0; i < count_; i++) {
        if (seqNumbers_[slot] != other.seqNumbers_[otherSlot]) return false;
        if (++slot == capacity_) slot = 0;
        if (++otherSlot == other.capacity_) otherSlot = 0;
    }
    return true;
}
