// TBTransmitter: takes framed messages from any thread and sends them on one socket from a consumer
// thread of its own, gathering messages that arrive close together into one send.
//
// The base holds the ring of queued messages (guarded by a lock), the semaphore that wakes the
// consumer and the coalescing wait; TBDgramTransmitter packs datagram packets and
// TBStreamTransmitter sends batches on a stream. Callers never block: a message is queued or refused
// at once, and every refusal is logged.
//
// Life cycle: a subclass factory creates the transmitter and starts its consumer thread. stop()
// cancels the thread and wakes it without waiting for it: it may be called from a delegate
// callback on the consumer thread, or by a thread holding a lock that such a callback takes (a
// session cancelled from two sides at once). The thread ends once its current pass returns, and
// destruction joins it (or lets it go when the last reference is dropped on the thread itself).
// The thread holds its transmitter only while it works on a pass, so dropping the last reference
// ends the thread too. Messages still queued at stop are not sent; their number is logged.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Foundation/Queue.h"

class TBSocket;
class TBWriteData;

// Ring size the run times give their transmitters; a ring holds one message fewer than its slots.
inline constexpr uint64_t kTBTransmitterQueueCapacity = 5000;
// Longest a consumption pass waits for more messages; a message queued meanwhile ends the wait.
inline constexpr uint64_t kTBTransmitterMaxCoalescingWaitTime = 500000;  // nanoseconds
// A framed message whose length plus 4 reaches this is refused: 65,530 framed bytes is the most.
inline constexpr uint64_t kTBTransmitterMessageLengthLimit = 65535;
inline constexpr uint64_t kTBTransmitterMaxFramedLength = kTBTransmitterMessageLengthLimit - 5;

// How a transmitter's consumer thread is scheduled.
enum class TBTransmitterThread {
    // The tablet's end of a link, which carries the pen's records: placed for short waits
    // (pf::setCurrentThreadLatencySensitive).
    pen,
    // The desktop's end of the datagram link (the simulated desktop's): it answers the pen's
    // records at once, as a desktop with processors of its own would, but sends the video too
    // (pf::setCurrentThreadAnswering: short slices, off the processors set aside for the pen).
    answering,
    // Any other: off the processors set aside for the pen, the usual slices.
    bulk,
};

// Datagram packets: the whole datagram as the datagram run time asks for it, the room a packet
// keeps below that before it is sent at once, and the smallest segment payload (recorded only).
inline constexpr uint64_t kTBDgramTransmitterPacketLength = 1436;
inline constexpr uint64_t kTBDgramTransmitterSendThresholdMargin = 40;
inline constexpr uint64_t kTBDgramTransmitterMinSegmentPayloadLength = 32;
// Packet lengths a datagram transmitter accepts: no datagram beyond what a socket receives whole,
// and packets long enough that a cut message always keeps its header in its packet and the longest
// message needs far fewer than 256 segment indexes.
inline constexpr uint64_t kTBDgramTransmitterMinPacketLength = 512;
inline constexpr uint64_t kTBDgramTransmitterMaxPacketLength = 4096;
// The consumer takes up to this many queued messages under one lock, and hands up to this many
// finished packets to the socket together (they leave in one system call where it can).
inline constexpr uint64_t kTBDgramTransmitterTakeCount = 64;
inline constexpr uint64_t kTBDgramTransmitterFlushCount = 32;
// Error of the domain "TBDgramTransmitter" when a packet cannot be finalised.
inline constexpr int64_t kTBDgramTransmitterMakePacketErrorCode = 1000;

// Stream batches: send buffer bytes per ring slot, the batch length that is sent without waiting
// further, and the most messages in one send.
inline constexpr uint64_t kTBStreamTransmitterBufferBytesPerSlot = 1024;
inline constexpr uint64_t kTBStreamTransmitterSendThresholdLength = 2872;
inline constexpr uint64_t kTBStreamTransmitterMaxBatchCount = 250;
// The most bytes in one send (a longer message goes alone), and the unsent bytes a stream socket
// may hold before the next batch waits: what the socket has taken can no longer be overtaken, so
// on a slow link the backlog waits in the ring, where the urgent channels go first.
inline constexpr uint64_t kTBStreamTransmitterMaxBatchLength = 16384;
inline constexpr int32_t kTBStreamTransmitterUnsentLowWater = 16384;
// How long one wait for room lasts before the consumer looks at its cancellation again.
inline constexpr double kTBStreamTransmitterRoomWait = 0.05;

class TBTransmitter : public std::enable_shared_from_this<TBTransmitter> {
public:
    TBTransmitter(const TBTransmitter&) = delete;
    TBTransmitter& operator=(const TBTransmitter&) = delete;
    // Stops, and joins the consumer thread.
    virtual ~TBTransmitter();

    // Frames the message for the channel and type and queues it; callable from any thread. A
    // non-zero identifier is stored in the message. false (with an error line) when the transmitter
    // is stopped, for the segment channel, for a message already taken by a transmitter, when it
    // cannot be framed or is too long, or when the ring is full.
    bool sendMessage(const std::shared_ptr<TBWriteData>& message, uint8_t channel, uint8_t type, uint32_t ID);
    // Cancels and wakes the consumer thread, never waiting for it. Messages still queued are
    // released unsent. Further sends are refused.
    void stop();
    // Queued messages (under the lock).
    uint64_t queueCount() const;
    // Messages of this channel leave ahead of every message of other channels still queued, in
    // their own order (the order within every channel stays as it was queued). A stream that
    // carries the video sets its pulses and the pen's events so: they never wait behind tiles.
    void setUrgentChannel(uint8_t channel);
    bool isUrgentChannel(uint8_t channel) const;
    // A message of this type on an urgent channel that carries all an earlier one did (the pen's
    // window of every unacknowledged record) takes the place of that one while it still waits, so
    // a slow link carries the newest window once instead of every window in turn.
    void setSupersedingType(uint8_t channel, uint8_t type);
    // Until stop.
    bool isRunning() const;

    // Also sets the pause time to a tenth of it.
    void setMaxCoalescingWaitTime(uint64_t nanoseconds);
    uint64_t maxCoalescingWaitTime() const { return _maxCoalescingWaitTime.load(); }
    // A tenth of the maximum wait, kept beside it for its readers; passes do not poll the queue
    // (they wait for the next message or the end of the wait).
    uint64_t runTimePauseTime() const { return _runTimePauseTime.load(); }  // nanoseconds

    const std::shared_ptr<TBSocket>& socket() const { return _socket; }
    uint64_t capacity() const { return _capacity; }

protected:
    // A nil socket or a capacity of 0 gives an assertion line; creation goes on (a ring of 0 slots
    // refuses every message).
    TBTransmitter(std::shared_ptr<TBSocket> socket, uint64_t capacity);

    // Starts the consumer thread, named after className_(); each subclass factory calls it last.
    // Messages queued before it are kept. The thread is scheduled as `kind` says.
    void startConsumerThread_(TBTransmitterThread kind);
    // One consumption pass on the consumer thread; answers the messages still queued, so that the
    // consumer goes on without waiting when there are any. The base does nothing.
    virtual uint64_t consumeByCoalescing_();
    // A subclass's own refusal of a message before it is framed; true to go on.
    virtual bool preflight_(const std::shared_ptr<TBWriteData>& message, uint8_t channel, uint8_t type);
    virtual const char* className_() const { return "TBTransmitter"; }

    // Takes the oldest queued message; nullptr when none.
    std::shared_ptr<TBWriteData> popMessage_();
    // Takes up to `max` messages in order while their lengths, added to *bytes, stay within
    // byteLimit (a first message longer than that is taken alone); sets *limitReached when the
    // next message would pass it (it stays queued).
    uint64_t popMessages_(std::shared_ptr<TBWriteData>* out, uint64_t max, uint64_t* bytes, uint64_t byteLimit,
                          bool* limitReached);
    // Monotonic seconds of the process clock, read once at the start of a pass.
    static double now_();
    // True while a pass begun at `start` may still wait for more messages: the maximum wait has
    // not passed and the transmitter is not being stopped.
    bool mayKeepCoalescing_(double start) const;
    // Waits, within a pass begun at `start`, until a message is queued or the maximum wait has
    // passed, whichever comes first: one wake-up per message rather than a poll every pause.
    void pause_(double start) const;
    bool isCancelled_() const;

private:
    // What the consumer thread shares with its transmitter; it outlives the transmitter when the
    // last reference is dropped on the consumer thread.
    struct Consumer {
        pf::Semaphore semaphore{0};  // signalled on the empty-to-one transition and by stop
        std::atomic<bool> cancelled{false};
    };
    static void consumerThread_(std::weak_ptr<TBTransmitter> transmitter, std::shared_ptr<Consumer> consumer,
                                TBTransmitterThread kind, std::string name);

    const std::shared_ptr<TBSocket> _socket;
    const uint64_t _capacity;

    mutable std::mutex _lock;  // ring, running flag and thread
    std::vector<std::shared_ptr<TBWriteData>> _messageRing;
    uint64_t _startIndex = 0;
    uint64_t _count = 0;
    // Queued messages of the urgent channels, taken before the ring's; ring and these together
    // stay within the capacity.
    struct Urgent {
        std::shared_ptr<TBWriteData> message;
        uint16_t kind;  // channel << 8 | type
    };
    std::deque<Urgent> _urgent;
    std::vector<uint16_t> _supersedingKinds;  // under the lock
    std::atomic<uint32_t> _urgentChannels{0};  // bit n: channel n
    bool _running = true;  // from creation until stop: messages may be queued
    std::thread _consumerThread;

    const std::shared_ptr<Consumer> _consumer;
    std::atomic<uint64_t> _maxCoalescingWaitTime{kTBTransmitterMaxCoalescingWaitTime};
    std::atomic<uint64_t> _runTimePauseTime{kTBTransmitterMaxCoalescingWaitTime / 10};
};
