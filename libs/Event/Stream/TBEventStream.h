// Event streams: rings of numbered 40-byte records kept until the other side acknowledges them, so a
// lost datagram costs only a resend of the window of unacknowledged records.
//
// The slot of sequence number s is s modulo the capacity. A stream holds at most capacity - 1
// records, from sequenceIndex() on, and the slot after the last one holds the end record. The
// acknowledgement value of a stream is sequenceIndex() + length(): the number after the last record
// held. Streams live for one connection, so numbering starts at 0 each time.
//
// Threads: the source stream is shared. The main thread adds records and builds windows under the
// stream's lock; the receive thread applies acknowledgements with tryLock only, so it never waits
// for the main thread, and builds resend windows with writeData(). The destination stream belongs
// to the receive thread. sequenceIndex(), length() and ack() may be read from any thread; records
// reached through a pointer must be copied before the next operation on the stream.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "Event/Stream/TBEventStruct.h"

class TBReadData;
class TBWriteData;
class TBEventDestinationStream;

class TBEventStream {
public:
    static constexpr uint32_t kDefaultCapacity = 1024;
    // The ring's length is a signed 32-bit count.
    static constexpr uint32_t kMaxCapacity = 0x7FFFFFFF;

    static std::shared_ptr<TBEventStream> eventStream();
    // nullptr (error line) for a capacity of 0, one above kMaxCapacity, or a ring that can't be had.
    static std::shared_ptr<TBEventStream> eventStreamWithCapacity(uint32_t capacity);

    // The all-zero record every record starts from.
    static TBEventStruct event() { return TBEventStruct{}; }
    // The end record: all 40 bytes 0x21.
    static const TBEventStruct& endEvent();

    TBEventStream(const TBEventStream&) = delete;
    TBEventStream& operator=(const TBEventStream&) = delete;
    virtual ~TBEventStream() = default;

    uint32_t eventIndexForSequenceIndex(uint32_t sequenceIndex) const { return sequenceIndex % _capacity; }
    TBEventStruct* eventForSequenceIndex(uint32_t sequenceIndex) {
        return &_events[eventIndexForSequenceIndex(sequenceIndex)];
    }
    // The record at a position counted from sequenceIndex(); position length() is the end record.
    // nullptr while empty, and (error line) for a position outside 0 to length().
    TBEventStruct* eventAtIndex(int64_t position);

    uint32_t ack() const;
    // The acknowledgement payload: ack() as 4 bytes.
    std::shared_ptr<TBWriteData> ackWriteData() const;

    void lock() { _lock.lock(); }
    void unlock() { _lock.unlock(); }
    bool tryLock() { return _lock.try_lock(); }

    int32_t numberOfEvents() const { return length(); }
    int32_t length() const;
    uint32_t sequenceIndex() const;
    uint32_t capacity() const { return _capacity; }

    // Same length and the held records equal byte for byte (sequenceIndex may differ).
    bool isEqual(const TBEventStream* other) const;

    // "<Class:0x… seq:N #:N>".
    std::string description() const;
    // "eventStream(seq:N #:N) : [ (?)(?)(end) ]": one piece per held record and the end slot;
    // "(c)" for a character record, "(end)" for the end record.
    std::string debugDescription() const;

protected:
    explicit TBEventStream(uint32_t capacity);
    virtual const char* className_() const { return "TBEventStream"; }

    template <class S>
    static std::shared_ptr<S> make_(uint32_t capacity);
    virtual bool allocate_();

    // sequenceIndex and length change together, so they travel in one word.
    void setState_(uint32_t sequenceIndex, int32_t length);

    const uint32_t _capacity;
    std::unique_ptr<TBEventStruct[]> _events;

private:
    std::atomic<uint64_t> _state{0};
    std::mutex _lock;
};

class TBEventSourceStream : public TBEventStream {
public:
    static std::shared_ptr<TBEventSourceStream> eventStream();
    static std::shared_ptr<TBEventSourceStream> eventStreamWithCapacity(uint32_t capacity);

    // Numbers the records (the caller's copies get their numbers too), adds them and answers the
    // window, all under the lock. nullptr (error line) for no records; a count of 0 logs an
    // assertion and answers the current window.
    std::shared_ptr<TBWriteData> writeDataAddingEvents(TBEventStruct* events, uint64_t count);
    std::shared_ptr<TBWriteData> writeDataAddingEvent(TBEventStruct* event) { return writeDataAddingEvents(event, 1); }
    void addEvent(TBEventStruct* event);
    // The current window, built under the lock.
    std::shared_ptr<TBWriteData> writeData();

    // Applies an acknowledgement value. A stale or repeated one changes nothing and succeeds; one
    // beyond ack() fails. Takes the lock only if it is free: when busy the acknowledgement is
    // dropped (the next one covers it) and the answer is false.
    bool updateWithAck(uint32_t ack);
    // As above, reading the value from an acknowledgement payload; shorter than 4 bytes is refused.
    bool updateWithAckReadData(const std::shared_ptr<TBReadData>& readData);
    // As above, and copies the records the acknowledgement covered, oldest first, into eventsAcked
    // while the lock is held. *eventsCount: room in records on the way in, records copied on the way
    // out (0 whenever nothing was acknowledged).
    bool updateWithAck(uint32_t ack, TBEventStruct* eventsAcked, int64_t* eventsCount);
    bool updateWithAckReadData(const std::shared_ptr<TBReadData>& readData, TBEventStruct* eventsAcked,
                               int64_t* eventsCount);

    // Loopback aid: applies the destination's acknowledgement payload as if it had arrived.
    bool ackWithDestinationStream_(const std::shared_ptr<TBEventDestinationStream>& destination);

protected:
    explicit TBEventSourceStream(uint32_t capacity) : TBEventStream(capacity) {}
    const char* className_() const override { return "TBEventSourceStream"; }
    friend class TBEventStream;

private:
    void addEvent_(TBEventStruct* event);
    std::shared_ptr<TBWriteData> writeData_();
    bool updateWithAck_(uint32_t ack);
};

class TBEventDestinationStream : public TBEventStream {
public:
    static std::shared_ptr<TBEventDestinationStream> eventStream();
    static std::shared_ptr<TBEventDestinationStream> eventStreamWithCapacity(uint32_t capacity);

    // Merges a window payload: only records beyond those held are taken, the newest capacity - 1 at
    // most. A window that starts beyond the records held (a gap) is held in doubt and nothing of it
    // is taken: the gap is followed when a later window starts beyond the records held too, at or
    // after the doubtful one's start, and a window that starts at or before the end of the records
    // held clears the doubt. A followed gap counts the numbers in between as lost: they are
    // acknowledged with the window but never handed out. While a jump is in doubt ack() stays
    // where the records held end. A window that brings another record than the one taken for a
    // number is held in doubt the same way; once a later window brings that same record again,
    // the stream goes back to that number and takes the window's records from there (the ones
    // taken before were not the peer's, and ack() goes back with them). A followed jump stands
    // until a window of the numbering it left comes (one that starts at or before the number the
    // stream expected then and reaches it): the peer never sends such a window once its own
    // numbering jumped, so the stream goes back to that number at once and takes the window's
    // records from there, and ack() goes back with them, never beyond what that window brought.
    // False (error line) for a payload shorter than 4 bytes, records that aren't whole, or no
    // records at all.
    bool syncWithReadData(const std::shared_ptr<TBReadData>& readData);
    // The oldest record held, which is then no longer held; nullptr when none is left.
    TBEventStruct* consumeEvent();

    // The acknowledgement to answer the last window with: ack(), except after a window held for
    // bringing another record than the one taken for a number, when it is that number. The
    // records from there on are in dispute, and that window's sender (the peer, if the records
    // taken were not its) may not have sent as far as they go: acknowledging them would name
    // numbers it never sent, or have it drop the records it must send again. Receive thread.
    uint32_t acknowledgement() const { return _answerHeldConflict ? _conflictAt : ack(); }
    // acknowledgement() as 4 bytes.
    std::shared_ptr<TBWriteData> acknowledgementWriteData() const;

    // Loopback aid: merges the source's window as if it had arrived.
    bool syncWithSourceStream_(const std::shared_ptr<TBEventSourceStream>& source);

    // A window past a gap waits for another to confirm it; the first number of the one waiting.
    bool jumpInDoubt() const { return _jumpInDoubt; }
    uint32_t doubtfulFirst() const { return _doubtfulFirst; }
    // Windows held in doubt so far; may be read from any thread.
    uint64_t jumpsHeldCount() const { return _jumpsHeldCount.load(std::memory_order_relaxed); }
    // A window brought another record for a number already taken and waits for another to
    // confirm it; the number.
    bool conflictInDoubt() const { return _conflictInDoubt; }
    uint32_t conflictAt() const { return _conflictAt; }
    // Times the stream went back to the peer's records; may be read from any thread.
    uint64_t goBacksCount() const { return _goBacksCount.load(std::memory_order_relaxed); }
    // Followed jumps that still stand, by the number the stream expected before each, lowest
    // first. The lowest few are kept: a later jump is followed on top of them.
    static constexpr size_t kMostJumpsFollowed = 16;
    size_t jumpsFollowed() const { return _jumpsFollowed; }
    uint32_t jumpedFrom(size_t index) const { return index < _jumpsFollowed ? _jumpedFrom[index] : 0; }

protected:
    explicit TBEventDestinationStream(uint32_t capacity) : TBEventStream(capacity) {}
    const char* className_() const override { return "TBEventDestinationStream"; }
    bool allocate_() override;
    friend class TBEventStream;

private:
    // Drops the records from `number` on (they were not the peer's) and the jumps followed from
    // there: seq and endHeld are the caller's view of the state, updated.
    void goBack_(uint32_t number, uint32_t* seq, uint32_t* endHeld);

    // Per slot: the numbers of a gap, held but never received.
    std::unique_ptr<bool[]> _lost;
    uint32_t _jumpedFrom[kMostJumpsFollowed] = {};
    size_t _jumpsFollowed = 0;
    bool _jumpInDoubt = false;
    uint32_t _doubtfulFirst = 0;
    std::atomic<uint64_t> _jumpsHeldCount{0};
    bool _conflictInDoubt = false;
    uint32_t _conflictAt = 0;
    TBEventStruct _conflictRecord{};
    bool _answerHeldConflict = false;  // the last window was held for a conflict
    std::atomic<uint64_t> _goBacksCount{0};
};
