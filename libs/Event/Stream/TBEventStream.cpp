#include "Event/Stream/TBEventStream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "CorvaKit/Data/TBReadData.h"
#include "CorvaKit/Data/TBWriteData.h"
#include "CorvaKit/Utils/TBLog.h"

namespace {

constexpr TBEventStruct makeEndEvent() {
    TBEventStruct e;
    for (uint8_t& b : e.bytes) b = kTBEventEndSentinelByte;
    return e;
}

// Constant-initialised, so it is ready before any static initialiser could make a stream.
constexpr TBEventStruct gEndEvent = makeEndEvent();

}  // namespace

// ---- TBEventStream

const TBEventStruct& TBEventStream::endEvent() { return gEndEvent; }

TBEventStream::TBEventStream(uint32_t capacity) : _capacity(capacity) {}

template <class S>
std::shared_ptr<S> TBEventStream::make_(uint32_t capacity) {
    if (capacity == 0) {
        TBLogError(TB_FUNC, "capacity is <= 0");
        return nullptr;
    }
    if (capacity > kMaxCapacity) {
        TBLogError(TB_FUNC, "capacity %u is too large", capacity);
        return nullptr;
    }
    std::shared_ptr<S> stream(new (std::nothrow) S(capacity));
    if (!stream || !stream->allocate_()) {
        TBLogError(TB_FUNC, "no memory for %u events", capacity);
        return nullptr;
    }
    stream->_events[0] = gEndEvent;
    return stream;
}

bool TBEventStream::allocate_() {
    _events.reset(new (std::nothrow) TBEventStruct[_capacity]);
    return _events != nullptr;
}

std::shared_ptr<TBEventStream> TBEventStream::eventStream() { return make_<TBEventStream>(kDefaultCapacity); }

std::shared_ptr<TBEventStream> TBEventStream::eventStreamWithCapacity(uint32_t capacity) {
    return make_<TBEventStream>(capacity);
}

uint32_t TBEventStream::sequenceIndex() const {
    return static_cast<uint32_t>(_state.load(std::memory_order_acquire));
}

int32_t TBEventStream::length() const {
    return static_cast<int32_t>(static_cast<uint32_t>(_state.load(std::memory_order_acquire) >> 32));
}

uint32_t TBEventStream::ack() const {
    uint64_t state = _state.load(std::memory_order_acquire);
    return static_cast<uint32_t>(state) + static_cast<uint32_t>(state >> 32);
}

void TBEventStream::setState_(uint32_t sequenceIndex, int32_t length) {
    _state.store(static_cast<uint64_t>(static_cast<uint32_t>(length)) << 32 | sequenceIndex, std::memory_order_release);
}

TBEventStruct* TBEventStream::eventAtIndex(int64_t position) {
    int32_t count = length();
    if (count == 0) return nullptr;
    if (position < 0 || position > count) {
        TBLogError(TB_FUNC, "index out of bounds[0, %d] is %lld", count, static_cast<long long>(position));
        return nullptr;
    }
    return eventForSequenceIndex(sequenceIndex() + static_cast<uint32_t>(position));
}

std::shared_ptr<TBWriteData> TBEventStream::ackWriteData() const {
    auto data = TBWriteData::writeDataWithPayloadCapacity(4);
    if (!data || !data->addPayload32(ack())) return nullptr;
    return data;
}

bool TBEventStream::isEqual(const TBEventStream* other) const {
    if (!other) return false;
    if (other == this) return true;
    int32_t count = length();
    if (count != other->length()) return false;
    uint32_t mine = sequenceIndex(), theirs = other->sequenceIndex();
    for (int32_t i = 0; i < count; i++) {
        uint32_t offset = static_cast<uint32_t>(i);
        const TBEventStruct& a = _events[(mine + offset) % _capacity];
        const TBEventStruct& b = other->_events[(theirs + offset) % other->_capacity];
        if (!(a == b)) return false;
    }
    return true;
}

std::string TBEventStream::description() const {
    char text[128];
    std::snprintf(text, sizeof text, "<%s:%p seq:%d #:%ld>", className_(), static_cast<const void*>(this),
                  static_cast<int32_t>(sequenceIndex()), static_cast<long>(length()));
    return text;
}

std::string TBEventStream::debugDescription() const {
    uint32_t seq = sequenceIndex();
    int32_t count = length();
    char head[96];
    std::snprintf(head, sizeof head, "eventStream(seq:%d #:%d) : [ ", static_cast<int32_t>(seq), count);
    std::string text = head;
    // Reads the slots directly, so an empty stream shows its end record.
    for (int64_t i = 0; i <= count; i++) {
        const TBEventStruct& e = _events[(seq + static_cast<uint32_t>(i)) % _capacity];
        if (e.type() == TBEventCharacterType) {
            text += "(";
            text += static_cast<char>(e.u8At(kTBEventCharacter));
            text += ")";
        } else if (e.type() == TBEventEndSentinelType) {
            text += "(end)";
        } else {
            text += "(?)";
        }
    }
    return text + " ]";
}

// ---- TBEventSourceStream

std::shared_ptr<TBEventSourceStream> TBEventSourceStream::eventStream() {
    return make_<TBEventSourceStream>(kDefaultCapacity);
}

std::shared_ptr<TBEventSourceStream> TBEventSourceStream::eventStreamWithCapacity(uint32_t capacity) {
    return make_<TBEventSourceStream>(capacity);
}

void TBEventSourceStream::addEvent_(TBEventStruct* event) {
    uint32_t seq = sequenceIndex();
    int32_t count = length();
    uint32_t s = seq + static_cast<uint32_t>(count);
    event->setSequenceNumber(s);
    *eventForSequenceIndex(s) = *event;
    if (static_cast<uint32_t>(count) < _capacity - 1) {
        count++;
    } else {
        TBLogError(TB_FUNC, "stream beyond capacity. dropping old events");
        seq++;
    }
    setState_(seq, count);
    *eventForSequenceIndex(seq + static_cast<uint32_t>(count)) = gEndEvent;
}

void TBEventSourceStream::addEvent(TBEventStruct* event) {
    if (!event) {
        TBLogError(TB_FUNC, "Trying to add nil event");
        return;
    }
    std::lock_guard<TBEventStream> guard(*this);
    addEvent_(event);
}

std::shared_ptr<TBWriteData> TBEventSourceStream::writeDataAddingEvents(TBEventStruct* events, uint64_t count) {
    TBAssert(count > 0, "events count > 0");
    // An empty batch may come without an array; it resends the current window.
    if (!events && count > 0) {
        TBLogError(TB_FUNC, "Trying to add nil event");
        return nullptr;
    }
    std::lock_guard<TBEventStream> guard(*this);
    for (uint64_t i = 0; i < count; i++) addEvent_(&events[i]);
    return writeData_();
}

std::shared_ptr<TBWriteData> TBEventSourceStream::writeData() {
    std::lock_guard<TBEventStream> guard(*this);
    return writeData_();
}

std::shared_ptr<TBWriteData> TBEventSourceStream::writeData_() {
    uint32_t seq = sequenceIndex();
    uint64_t records = static_cast<uint64_t>(length()) + 1;
    auto data = TBWriteData::writeDataWithLength(records * kTBEventStructSize);
    if (!data) {
        TBLogError(TB_FUNC, "no memory for a window of %llu events", static_cast<unsigned long long>(records));
        return nullptr;
    }
    uint8_t* out = data->bytes();
    for (uint64_t i = 0; i < records; i++) {
        std::memcpy(out + i * kTBEventStructSize, eventForSequenceIndex(seq + static_cast<uint32_t>(i))->bytes,
                    kTBEventStructSize);
    }
    if (!data->addHeader32(seq)) return nullptr;
    return data;
}

bool TBEventSourceStream::updateWithAck_(uint32_t a) {
    uint32_t seq = sequenceIndex();
    uint32_t maxAck = ack();
    if (a <= seq) return true;  // stale or repeated
    if (a > maxAck) {
        TBLogError(TB_FUNC, "ack (%d) is in the future? very weird... (maxAck:%d)", static_cast<int32_t>(a),
                   static_cast<int32_t>(maxAck));
        return false;
    }
    setState_(a, length() - static_cast<int32_t>(a - seq));
    return true;
}

bool TBEventSourceStream::updateWithAck(uint32_t a) { return updateWithAck(a, nullptr, nullptr); }

bool TBEventSourceStream::updateWithAck(uint32_t a, TBEventStruct* eventsAcked, int64_t* eventsCount) {
    if (!tryLock()) {
        TBLog(TB_FUNC, "tryLock failed");
        if (eventsCount) *eventsCount = 0;
        return false;
    }
    uint32_t old = sequenceIndex();
    bool ok = updateWithAck_(a);
    uint32_t acked = sequenceIndex() - old;
    if (eventsAcked && eventsCount) {
        // Copied before the lock goes: the main thread may reuse these slots right after.
        int64_t n = std::clamp<int64_t>(*eventsCount, 0, acked);
        for (int64_t i = 0; i < n; i++) eventsAcked[i] = *eventForSequenceIndex(old + static_cast<uint32_t>(i));
        *eventsCount = n;
    }
    unlock();
    return ok;
}

bool TBEventSourceStream::updateWithAckReadData(const std::shared_ptr<TBReadData>& readData) {
    return updateWithAckReadData(readData, nullptr, nullptr);
}

bool TBEventSourceStream::updateWithAckReadData(const std::shared_ptr<TBReadData>& readData,
                                                TBEventStruct* eventsAcked, int64_t* eventsCount) {
    uint64_t available = readData && !readData->isMemoryInvalid() ? readData->length() : 0;
    if (available < 4) {
        TBLogError(TB_FUNC, "Malformed ack, payloadLen:%llu", static_cast<unsigned long long>(available));
        if (eventsCount) *eventsCount = 0;
        return false;
    }
    return updateWithAck(readData->consume32(), eventsAcked, eventsCount);
}

bool TBEventSourceStream::ackWithDestinationStream_(const std::shared_ptr<TBEventDestinationStream>& destination) {
    auto payload = destination ? destination->ackWriteData() : nullptr;
    return updateWithAckReadData(payload ? TBReadData::readDataWithWriteData(payload) : nullptr);
}

// ---- TBEventDestinationStream

std::shared_ptr<TBEventDestinationStream> TBEventDestinationStream::eventStream() {
    return make_<TBEventDestinationStream>(kDefaultCapacity);
}

std::shared_ptr<TBEventDestinationStream> TBEventDestinationStream::eventStreamWithCapacity(uint32_t capacity) {
    return make_<TBEventDestinationStream>(capacity);
}

bool TBEventDestinationStream::allocate_() {
    if (!TBEventStream::allocate_()) return false;
    _lost.reset(new (std::nothrow) bool[_capacity]());
    return _lost != nullptr;
}

bool TBEventDestinationStream::syncWithReadData(const std::shared_ptr<TBReadData>& readData) {
    _answerHeldConflict = false;
    uint64_t available = readData && !readData->isMemoryInvalid() ? readData->length() : 0;
    if (available < 4) {
        TBLogError(TB_FUNC, "Malformed read data, payloadLen:%llu (no sequence number)",
                   static_cast<unsigned long long>(available));
        return false;
    }
    uint32_t first = readData->consume32();
    uint64_t payloadLen = readData->length();
    if (payloadLen % kTBEventStructSize != 0) {
        TBLogError(TB_FUNC, "Malformed read data, payloadLen:%d extra:%d (TBEventStruct size:%d)",
                   static_cast<int>(payloadLen), static_cast<int>(payloadLen % kTBEventStructSize),
                   static_cast<int>(kTBEventStructSize));
        return false;
    }
    if (payloadLen == 0) {
        TBLogError(TB_FUNC, "eventsCount == 0");
        return false;
    }
    // A message payload is at most 64 KiB, so the count fits easily; the sums below wrap as the
    // 32-bit sequence numbers do.
    uint64_t n = payloadLen / kTBEventStructSize;
    uint32_t newEnd = first + static_cast<uint32_t>(n - 1);
    uint32_t seq = sequenceIndex();
    uint32_t held = static_cast<uint32_t>(length());
    uint32_t endHeld = seq + held;
    // A window of the numbering the stream left at a followed jump: once the peer's numbering
    // jumps it never sends those numbers again (it gave them up), so the jump was not the peer's
    // (two forged windows back to back, say) and neither were the records taken from it on. The
    // stream goes back to where it left off and takes this window from there; waiting for more
    // would keep acknowledging numbers the peer never sent. The lowest such jump is the one.
    for (size_t i = 0; i < _jumpsFollowed; i++) {
        uint32_t from = _jumpedFrom[i];
        if (first <= from && from <= newEnd) {
            TBLogError(TB_FUNC, "window #%u to #%u comes behind the jump from #%u: going back to #%u", first, newEnd,
                       from, from);
            _conflictInDoubt = false;
            goBack_(from, &seq, &endHeld);
            break;
        }
    }
    // The peer's own numbering: whatever jump was in doubt was not its.
    if (first <= endHeld) _jumpInDoubt = false;
    const uint8_t* records = readData->bytes();

    // The peer never numbers two records alike, so a window that brings another record than the
    // one taken for a number shows that one of the two was not the peer's. Nothing of it is taken
    // while that stands alone; once a later window brings the same record for the same number,
    // the records taken from that number on were not the peer's (a forged window that ran the
    // stream ahead of the peer's numbering would otherwise make every later window look old), and
    // the stream goes back to take the peer's. A window that agrees with what is held there ends
    // the doubt.
    uint32_t conflict = 0;
    bool conflicts = false, agrees = false;
    if (first < endHeld && newEnd > first) {
        uint32_t from = std::max(first, endHeld > _capacity - 1 ? endHeld - (_capacity - 1) : 0u);
        uint32_t to = std::min(endHeld, newEnd);
        for (uint32_t at = from; at < to; at++) {
            const uint8_t* heldRecord = eventForSequenceIndex(at)->bytes;
            static const TBEventStruct kNone{};
            if (std::memcmp(heldRecord, kNone.bytes, kTBEventStructSize) == 0) continue;  // lost, never received
            bool same = std::memcmp(heldRecord, records + static_cast<uint64_t>(at - first) * kTBEventStructSize,
                                    kTBEventStructSize) == 0;
            if (_conflictInDoubt && at == _conflictAt && same) agrees = true;
            if (!same) {
                conflict = at;
                conflicts = true;
                break;
            }
        }
    }
    if (conflicts) {
        const uint8_t* record = records + static_cast<uint64_t>(conflict - first) * kTBEventStructSize;
        if (!_conflictInDoubt || conflict != _conflictAt ||
            std::memcmp(_conflictRecord.bytes, record, kTBEventStructSize) != 0) {
            TBLogError(TB_FUNC, "window brings another record #%u than the one taken: held until another confirms it",
                       conflict);
            _conflictInDoubt = true;
            _conflictAt = conflict;
            _answerHeldConflict = true;
            std::memcpy(_conflictRecord.bytes, record, kTBEventStructSize);
            return true;
        }
        TBLogError(TB_FUNC, "records from #%u to #%u were not the peer's: going back to #%u", conflict, endHeld - 1,
                   conflict);
        _conflictInDoubt = false;
        goBack_(conflict, &seq, &endHeld);
    } else if (agrees) {
        _conflictInDoubt = false;
    }

    if (seq >= newEnd || newEnd <= endHeld) return true;  // nothing new

    if (records[(n - 1) * kTBEventStructSize + kTBEventTypeOffset] != kTBEventEndSentinelByte) {
        TBLogError(TB_FUNC, "incoming last event doesnt contain end sentinel");
    }

    if (first > endHeld) {
        // One window alone never moves the stream past a gap: a forged or corrupt one would leave
        // every later window of the peer looking old. The jump is followed once another window
        // starts beyond the records held too, no earlier than this one, with none of the peer's
        // own numbering in between; until then nothing of it is taken or acknowledged.
        if (!_jumpInDoubt || first < _doubtfulFirst) {
            TBLogError(TB_FUNC, "window starts at #%u, %u beyond the #%u expected: held until another confirms it",
                       first, first - endHeld, endHeld);
            _jumpInDoubt = true;
            _doubtfulFirst = first;
            _jumpsHeldCount.fetch_add(1, std::memory_order_relaxed);
            return true;
        }
        _jumpInDoubt = false;
        // Kept until the peer's numbering shows the jump was not its own. Every jump followed
        // starts above the one before, so the list stays sorted.
        if (_jumpsFollowed < kMostJumpsFollowed) {
            _jumpedFrom[_jumpsFollowed++] = endHeld;
        } else {
            TBLogError(TB_FUNC, "%zu jumps followed already: the one from #%u can't be gone back from",
                       _jumpsFollowed, endHeld);
        }
        // The sender gave these up before they reached us: count them as lost, never as received.
        uint32_t gap = first - endHeld;
        TBLogError(TB_FUNC, "lost %u events (expected #%u, window starts at #%u)", gap, endHeld, first);
        uint32_t marked = std::min(gap, _capacity);
        for (uint32_t s = first - marked; s != first; s++) {
            *eventForSequenceIndex(s) = TBEventStruct{};
            _lost[eventIndexForSequenceIndex(s)] = true;
        }
    }
    // Later records overwrite earlier ones of the same slot, so only the last capacity can stay.
    uint64_t skip = n > _capacity ? n - _capacity : 0;
    for (uint64_t i = skip; i < n; i++) {
        uint32_t s = first + static_cast<uint32_t>(i);
        std::memcpy(eventForSequenceIndex(s)->bytes, records + i * kTBEventStructSize, kTBEventStructSize);
        _lost[eventIndexForSequenceIndex(s)] = false;
    }

    uint32_t span = newEnd - seq;
    if (span > _capacity - 1) {
        TBLogError(TB_FUNC, "Dropping events");
        setState_(newEnd - (_capacity - 1), static_cast<int32_t>(_capacity - 1));
    } else {
        setState_(seq, static_cast<int32_t>(span));
    }
    return true;
}

void TBEventDestinationStream::goBack_(uint32_t number, uint32_t* seq, uint32_t* endHeld) {
    _goBacksCount.fetch_add(1, std::memory_order_relaxed);
    // The slots of the records dropped may be those of the numbers just before `number`, which
    // later windows are checked against: empty them (an empty slot is never a conflict). They
    // are the last slots written, since the records held never span the whole ring.
    uint32_t dropped = std::min(*endHeld - number, _capacity);
    for (uint32_t s = number; s != number + dropped; s++) {
        *eventForSequenceIndex(s) = TBEventStruct{};
        _lost[eventIndexForSequenceIndex(s)] = false;
    }
    while (_jumpsFollowed > 0 && _jumpedFrom[_jumpsFollowed - 1] >= number) _jumpsFollowed--;
    *seq = std::min(*seq, number);
    *endHeld = number;
    setState_(*seq, static_cast<int32_t>(*endHeld - *seq));
}

std::shared_ptr<TBWriteData> TBEventDestinationStream::acknowledgementWriteData() const {
    auto data = TBWriteData::writeDataWithPayloadCapacity(4);
    if (!data || !data->addPayload32(acknowledgement())) return nullptr;
    return data;
}

TBEventStruct* TBEventDestinationStream::consumeEvent() {
    uint32_t seq = sequenceIndex();
    int32_t count = length();
    while (count > 0 && _lost[eventIndexForSequenceIndex(seq)]) {
        _lost[eventIndexForSequenceIndex(seq)] = false;
        seq++;
        count--;
    }
    setState_(seq, count);
    if (count <= 0) return nullptr;
    TBEventStruct* event = eventAtIndex(0);
    if (!event) {
        TBLogError(TB_FUNC, "weird (length > 0) but no event at index 0");
        return nullptr;
    }
    setState_(seq + 1, count - 1);
    return event;
}

bool TBEventDestinationStream::syncWithSourceStream_(const std::shared_ptr<TBEventSourceStream>& source) {
    auto window = source ? source->writeData() : nullptr;
    return syncWithReadData(window ? TBReadData::readDataWithWriteData(window) : nullptr);
}
