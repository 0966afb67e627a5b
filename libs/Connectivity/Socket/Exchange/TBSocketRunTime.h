// TBSocketRunTime: brings one connected socket to life.
//
// A receive thread reads receive sessions and delivers their messages, cut into runs of one channel
// and type, to the receiver registered for each channel, holding the process-wide delivery lock so
// that no two deliveries in the process overlap. Sends go through the subclass's transmitter.
// Channel 0 is the run time's own: the server (role 1) pulses every 50 ms, the client (role 2)
// answers each pulse, and from the pair the server measures round-trip time and throughput, which
// the client adopts from the next pulse. A keep-alive timer reports the connection dead after 5 s
// (monotonic) without traffic from the peer. Failures go to the delegate (the super socket).
//
// TBDgramSocketRunTime and TBStreamSocketRunTime supply the transmitter, the receiver, the receive
// loop and their own pulse children.
//
// Threads:
// - start, setIdle and close are serialised by the run time's own lock; the keep-alive (and the
//   datagram client's backup-pulse) timer runs on the run loop of the thread that started the run
//   time or took it out of idle (the main thread in the system); the server's pulse timer runs on
//   the process-wide pulse thread.
// - close may be called from any thread, the receive thread and a receive handler included. It
//   wakes a receive blocked on the socket; from its return on no handler is called and no failure
//   is reported. Called outside every delivery, it waits for the receive thread to leave (and for
//   any handler of the run time still running), at most kTBCloseWait, so that a handler that
//   waits for the closing thread (the main thread) cannot hold it; inside a delivery it waits for
//   nothing, since the others' handlers need the delivery lock it holds. A started run time is
//   kept alive by its receive thread until it is closed.
// - Receivers may be registered while the run time runs; measurements and counters are atomic.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "Connectivity/Socket/TBError.h"
#include "CorvaKit/Data/TBDataConnectivity.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/RunLoop.h"

class TBSocket;
class TBSocketRunTime;

// Roles of the two ends of a connection.
inline constexpr int64_t TBPeerRoleServer = 1;
inline constexpr int64_t TBPeerRoleClient = 2;

// Channel-0 messages: the server's pulse, the client's answer and the datagram client's backup
// pulse (one byte, never interpreted). Pulse and pulse-back are messages of messages whose children
// are channel-0 messages of the child types below.
inline constexpr uint8_t kTBRootMessagePulse = 7;
inline constexpr uint8_t kTBRootMessagePulseBack = 8;
inline constexpr uint8_t kTBRootMessageBackupPulse = 9;
// Pulse: four f64, the server's send time (seconds since 2001-01-01), RTT, throughput, signalRTT.
inline constexpr uint8_t kTBPulseChildTimestamp = 1;
inline constexpr uint64_t kTBPulseChildTimestampLength = 32;
// Pulse-back: the 8 bytes of the server's send time, unchanged.
inline constexpr uint8_t kTBPulseChildTimestampBack = 2;
inline constexpr uint64_t kTBPulseChildTimestampBackLength = 8;
// Datagram, both ways: the sender's received book, and the acknowledgement (u32) of the peer's.
inline constexpr uint8_t kTBPulseChildRecvBook = 3;
inline constexpr uint8_t kTBPulseChildBookAck = 4;
// Stream pulse-back: bytes received on the socket since the previous pulse-back (u32, low bits).
inline constexpr uint8_t kTBPulseChildBytesReceived = 6;
// Longest received-book encoding a pulse carries; a longer book is cleared first.
inline constexpr uint64_t kTBPulseMaxRecvBookLength = 2000;

// Control messages of a run time carry 3,000,000 + their count: the first is 3,000,001.
inline constexpr uint32_t kTBRootMessageIDBase = 3000000;

// Timing of the link.
inline constexpr double kTBServerPulseInterval = 0.05;
inline constexpr double kTBKeepAliveInterval = 1.0;
inline constexpr double kTBKeepAliveTimeout = 5.0;
// Two receive errors closer than this make the receive thread pause for the throttle time.
inline constexpr double kTBReceiveErrorThrottleWindow = 1.1;
inline constexpr double kTBReceiveErrorThrottleTime = 1.0;
// Longest close waits for the receive thread to leave and a running handler to return.
inline constexpr double kTBCloseWait = 0.08;
// Send and receive buffer size asked of every run-time socket.
inline constexpr int32_t kTBRunTimeSocketBufferSize = 2072576;
// Initial measurements.
inline constexpr double kTBInitialRTT = 0.01;
inline constexpr double kTBInitialThroughput = 512000;
inline constexpr double kTBInitialSignalRTT = 0.03;
// Smoothing weights of the new sample.
inline constexpr double kTBRTTSmoothing = 0.1;
inline constexpr double kTBSignalRTTSmoothing = 0.01;
inline constexpr double kTBThroughputSmoothing = 0.1;

// Error codes of the run-time domains ("TBDgramSocketRunTime", "TBStreamSocketRunTime").
inline constexpr int64_t kTBRunTimeKeepAliveTimeoutErrorCode = 10;  // "KeepAlive timeout"
inline constexpr int64_t kTBRunTimeSendRefusedErrorCode = 3000;    // a datagram send the transmitter refused

// The sample when the previous value is 0, else sample x w + (1 - w) x previous.
inline double TBSmoothValue(double sample, double previous, double weight) {
    return previous == 0 ? sample : sample * weight + (1 - weight) * previous;
}

// Seconds and bytes per second.
struct TBNetworkQuality {
    double RTT = 0;
    double throughput = 0;
    double lastRTT = 0;
    double lastThroughput = 0;
    double signalRTT = 0;
};

// The process-wide lock every delivery holds: no two receive handlers run at once, on any
// connection. A mutex, since handlers do real work (the video decode runs inside it).
class TBMessageDeliveryLock {
public:
    static TBMessageDeliveryLock& sharedLock();
    // A lock apart from the shared one, for run times in this process that stand for another
    // process (a simulated desktop): their deliveries and this process's then do not wait for
    // each other, as they would not between two processes.
    static std::shared_ptr<TBMessageDeliveryLock> makeSeparate();
    void lock();
    void unlock();
    // The calling thread holds the lock (it is inside a delivery).
    static bool isHeldByCurrentThread();

private:
    TBMessageDeliveryLock() = default;
    std::mutex _mutex;
};

// A run of messages of one channel and type, in arrival order. The messages read receiver memory
// that is reused once the handler returns: a handler that keeps one copies it.
using TBMessages = std::span<const std::shared_ptr<TBReadData>>;

// A channel's handlers, called on the receive thread inside the delivery lock with the run time
// that received: messages of one channel and type, the identifiers of lost datagram messages, or
// word that datagram messages it delivered on the channel may not have been the peer's (a number
// taken came again with other bytes, or the receiver left a numbering it had followed).
using TBDoubtOperation = std::function<void(TBSocketRunTime& runTime, uint8_t channel)>;
using TBReceiveOperation = std::function<void(TBSocketRunTime& runTime, TBMessages messages, uint8_t channel, uint8_t type)>;
using TBLossOperation = std::function<void(TBSocketRunTime& runTime, const uint32_t* messageIDs, uint64_t count,
                                           uint8_t channel, uint8_t type)>;

// The owner of a run time (the super socket). Called on the thread that met the failure: a receive
// thread, a transmitter's thread, or the thread whose run loop runs the keep-alive timer.
class TBSocketRunTimeDelegate {
public:
    virtual ~TBSocketRunTimeDelegate() = default;
    virtual void socketRunTimeSendFailedWithError(TBSocketRunTime& runTime, const TBError& error) {}
    virtual void socketRunTimeRecvFailedWithError(TBSocketRunTime& runTime, const TBError& error) {}
};

class TBSocketRunTime : public std::enable_shared_from_this<TBSocketRunTime> {
public:
    // A TBStreamSocketRunTime for a stream socket, a TBDgramSocketRunTime for a datagram socket;
    // nullptr after "Unknown socket type: %d" for anything else (or no socket).
    static std::shared_ptr<TBSocketRunTime> runTimeForSocket(const std::shared_ptr<TBSocket>& socket, int64_t role);

    // The process-wide pulse thread, started on first use. It also carries the channels' connect
    // and disconnect calls.
    static pf::RunLoopThread& pulseThread();

    TBSocketRunTime(const TBSocketRunTime&) = delete;
    TBSocketRunTime& operator=(const TBSocketRunTime&) = delete;
    virtual ~TBSocketRunTime();

    // startWithPulse(true).
    void start();
    // Starts the receive thread, the server's pulse timer when asked, and the keep-alive timer.
    // Refused once closed or when already started.
    void startWithPulse(bool pulse);
    // Stops the timers, forgets the receivers, ends the receive thread and closes the socket. From
    // any thread (see Threads above). Destruction also closes.
    void close();
    // Idle: no keep-alive and no pulses; receiving and sending go on.
    void setIdle(bool idle);
    bool idle() const { return _idle.load(); }
    bool isClosed() const { return _closed.load(); }
    // The receive thread exists and has not been cancelled.
    bool running() const;
    bool isRunning() const { return running(); }
    // No receive thread runs: it has left its loop (after close), or it never started.
    bool receiveThreadDidExit() const;

    void setKeepAliveTimerEnabled(bool enabled) { _keepAliveTimerEnabled.store(enabled); }
    bool keepAliveTimerEnabled() const { return _keepAliveTimerEnabled.load(); }

    std::shared_ptr<TBSocketRunTimeDelegate> delegate() const;
    void setDelegate(std::weak_ptr<TBSocketRunTimeDelegate> delegate);

    const std::shared_ptr<TBSocket>& socket() const { return _socket; }
    int64_t role() const { return _role; }
    // "TBDgramSocketRunTime" or "TBStreamSocketRunTime": the domain of the run time's errors.
    virtual const char* className() const { return "TBSocketRunTime"; }

    double RTT() const { return _RTT.load(); }
    void setRTT(double value) { _RTT.store(value); }
    double lastRTT() const { return _lastRTT.load(); }
    void setLastRTT(double value) { _lastRTT.store(value); }
    double throughput() const { return _throughput.load(); }
    void setThroughput(double value) { _throughput.store(value); }
    double lastThroughput() const { return _lastThroughput.load(); }
    void setLastThroughput(double value) { _lastThroughput.store(value); }
    double signalRTT() const { return _signalRTT.load(); }
    void setSignalRTT(double value) { _signalRTT.store(value); }
    TBNetworkQuality networkQuality() const;

    // Number of control messages sent, and the identifier of the last one reported lost.
    uint32_t rootMessageID() const { return _rootMessageID.load(); }
    uint32_t prevRootMessageID() const { return _prevRootMessageID.load(); }

    // Receivers. Channel 0 is the run time's own and refused ("Channel zero is reserved"); a null
    // target or receive operation is refused with "receiver (%s) doesn't respond to %s". The target
    // is held weakly: once it is gone its channel has no receiver. The loss operation may be empty.
    void setReceiverTarget(std::weak_ptr<void> target, uint8_t channel, TBReceiveOperation receive,
                           TBLossOperation loss = nullptr, TBDoubtOperation doubt = nullptr);
    // The same with member functions of the target:
    //   runTime->setReceiverTarget(channel, 5, &TBChannel::dgramRunTimeDidReceiveMessages,
    //                              &TBChannel::dgramRunTimeDidLoseMessagesWithID);
    template <class T>
    void setReceiverTarget(const std::shared_ptr<T>& target, uint8_t channel,
                           void (T::*receive)(TBSocketRunTime&, TBMessages, uint8_t, uint8_t),
                           void (T::*loss)(TBSocketRunTime&, const uint32_t*, uint64_t, uint8_t, uint8_t) = nullptr,
                           void (T::*doubt)(TBSocketRunTime&, uint8_t) = nullptr);

    // Sends a message on a channel with a message identifier (0: none); false when it cannot be
    // queued. The error is never filled. The base logs "abstract".
    virtual bool sendMessage(const std::shared_ptr<TBWriteData>& message, uint8_t channel, uint8_t type, uint32_t ID,
                             TBError* error);
    // Messages of the channel leave ahead of those of other channels still waiting to be sent
    // (a stream's; a datagram run time sends in order). For the pen's events beside the video.
    virtual void setUrgentChannel(uint8_t channel) {}
    // A queued message of this type on an urgent channel is replaced by a newer one of the same
    // type that carries all it did (a stream's; a datagram run time sends every one).
    virtual void setSupersedingType(uint8_t channel, uint8_t type) {}
    // Messages queued and not yet handed to the socket: a sender of bulk (the video) that finds
    // some still there skips what it would add rather than let the link fall behind.
    virtual uint64_t queuedMessageCount() const { return 0; }
    // A control message on channel 0, identified by 3,000,000 + the next control count.
    bool sendRootMessage(const std::shared_ptr<TBWriteData>& message, uint8_t type, TBError* error);

    // Reports a receive failure to the delegate. On the receive thread, a second failure within
    // 1.1 s (monotonic) pauses that thread for 1 s (cut short by close) so that a dead socket
    // cannot spin it.
    void receiveSessionDidReceiveError(const TBError& error);

    // Monotonic seconds (pf::monotonicNow()) of the last receive that brought the peer's traffic,
    // or of the start of the keep-alive or backup pulse. The keep-alive and the backup pulse
    // measure silence from it; the socket's own time stamps are wall-clock times.
    double lastRecvTime() const { return _lastRecvTime.load(); }

    // Calls the channel's loss operation; "No receiver for channel:%d lost messages #:%d" when the
    // channel has one but its target is gone.
    void didLoseMessages(const uint32_t* messageIDs, uint64_t count, uint8_t channel, uint8_t type);
    // Calls the channel's doubt operation, if it has one.
    void didDoubtReceivedMessages(uint8_t channel);

    // Delivers received messages under the delivery lock, in runs of one channel and type.
    void postMessages(TBMessages messages);
    // The lock this run time's deliveries and loss reports hold: the shared lock unless another
    // is set. Set before start(); nullptr returns to the shared lock.
    void setDeliveryLock(std::shared_ptr<TBMessageDeliveryLock> lock);
    TBMessageDeliveryLock& deliveryLock() const { return _deliveryLock ? *_deliveryLock : TBMessageDeliveryLock::sharedLock(); }

    // Server role: the pulse timer on the pulse thread (also started by setIdle(false)).
    void startPulseTimer();
    void stopPulseTimer();

    // An error of the run time's domain with the text under "err".
    TBError errorWithCode_(int64_t code, const std::string& message) const;

protected:
    TBSocketRunTime(std::shared_ptr<TBSocket> socket, int64_t role);
    // Registers the run time's own channel-0 handlers; the factories call it once made.
    void init_();

    // Overridable steps. startWithPulse_, setIdle_ and close_ run under the run time's lock;
    // didClose_ runs after it, on the closing thread, for what may block (stopping a transmitter).
    virtual void startWithPulse_(bool pulse);
    virtual void setIdle_(bool idle);
    virtual void close_();
    virtual void didClose_() {}
    // One receive session: wait, deliver, end. false when it failed; the loop then reports the
    // error unless the run time was closed.
    virtual bool receiveSession_(TBError* error);
    // Children of the server's pulse (base: the time stamp and measurements).
    virtual std::vector<std::shared_ptr<TBWriteData>> serverPulseMessages();
    // The client's answer to one pulse child, or nullptr (base: answers the time stamp).
    virtual std::shared_ptr<TBWriteData> clientDidReceivePulseChildMessage(const std::shared_ptr<TBReadData>& child);
    // Children the client adds after its answers (base: none).
    virtual std::vector<std::shared_ptr<TBWriteData>> clientPulseBackExtraMessages(const TBReadData& pulse);
    // Handles one pulse-back child on the server; false when nobody handles it (base: the echoed
    // time stamp).
    virtual bool serverDidReceivePulseBackChildMessage(const std::shared_ptr<TBReadData>& child);

    // A channel-0 child message of the type holding the bytes.
    static std::shared_ptr<TBWriteData> childMessage_(uint8_t type, const void* bytes, uint64_t length);
    // The seconds between the send times of the last two echoed pulses (server role).
    double pulseInterval_() const { return _pulseInterval.load(); }
    // On the receive thread.
    bool isReceiveThread_() const;
    // Schedules a repeating timer on the calling thread's run loop that calls `tick` with the run
    // time while it lives and is not closed.
    std::shared_ptr<pf::Timer> scheduleTimer_(double interval, std::function<void(TBSocketRunTime&)> tick);
    // Guards the timers of the run time and its subclasses; never held while calling out.
    std::mutex& timersLock_() const { return _timersLock; }
    // For the subclasses' failure reports, which stop once the run time is closed.
    void reportSendFailure_(const TBError& error);
    // The peer was heard now.
    void noteReceive_() { _lastRecvTime.store(pf::monotonicNow()); }

private:
    struct ReceiverInfo {
        std::weak_ptr<void> target;
        TBReceiveOperation receive;
        TBLossOperation loss;
        TBDoubtOperation doubt;
    };
    // What the receive thread shares with close and the throttle.
    struct ReceiveControl {
        std::mutex mutex;
        std::condition_variable wake;
        std::atomic<bool> cancelled{false};
        std::atomic<bool> exited{false};
    };

    void setReceiverTarget_(std::weak_ptr<void> target, uint8_t channel, TBReceiveOperation receive,
                            TBLossOperation loss, TBDoubtOperation doubt = nullptr);
    // Runs a handler of this run time unless it is closed; close waits for the ones running.
    template <class Call>
    void callHandler_(Call call);
    // Waits, until the deadline at most, for the receive thread to leave and the handlers to return.
    void waitForReceiveThread_(std::chrono::steady_clock::time_point deadline);
    void waitForHandlers_(std::chrono::steady_clock::time_point deadline);
    std::shared_ptr<const ReceiverInfo> receiverInfo_(uint8_t channel) const;
    void deliverMessages_(TBMessages messages);
    void deliverMessagesToChannel_(TBMessages messages, uint8_t channel, uint8_t type);
    static void receiveThread_(std::shared_ptr<TBSocketRunTime> runTime, std::shared_ptr<ReceiveControl> control);

    // Channel 0.
    void rootDidReceiveMessages_(TBMessages messages, uint8_t type);
    void clientDidReceivePulse_(const std::shared_ptr<TBReadData>& pulse);
    void serverDidReceivePulseBack_(const std::shared_ptr<TBReadData>& pulseBack);
    std::shared_ptr<TBWriteData> clientDidReceivePulseTimestamp_(const std::shared_ptr<TBReadData>& child);
    void serverDidReceiveTimestampBack_(const std::shared_ptr<TBReadData>& child);
    void sendPulse_();

    void startKeepAliveTimer_();
    void stopKeepAliveTimer_();
    void keepAliveTimer_();
    // Wakes the receive thread's throttle and lets its loop end.
    void cancelReceiveThread_();

    const std::shared_ptr<TBSocket> _socket;
    const int64_t _role;

    std::shared_ptr<TBMessageDeliveryLock> _deliveryLock;  // nullptr: the shared lock
    mutable std::mutex _closeLock;  // start, close and idle
    mutable std::mutex _timersLock;
    std::shared_ptr<pf::Timer> _keepAliveTimer;
    std::shared_ptr<pf::Timer> _pulseTimer;
    std::thread _receiverThread;
    std::shared_ptr<ReceiveControl> _receiveControl;
    std::atomic<bool> _closed{false};
    std::atomic<bool> _idle{false};
    std::atomic<bool> _keepAliveTimerEnabled{false};

    std::mutex _handlersLock;
    std::condition_variable _handlersDone;
    int _handlersRunning = 0;

    mutable std::mutex _receiversLock;
    std::vector<std::shared_ptr<const ReceiverInfo>> _receiversInfo;

    mutable std::mutex _delegateLock;
    std::weak_ptr<TBSocketRunTimeDelegate> _delegate;

    // Monotonic; none yet at first.
    std::atomic<double> _receiveSessionLastErrorTime{-std::numeric_limits<double>::infinity()};
    std::atomic<double> _lastRecvTime{0};
    std::atomic<uint32_t> _rootMessageID{0};
    std::atomic<uint32_t> _prevRootMessageID{0};
    std::atomic<double> _prevTimestamp{0};
    std::atomic<double> _pulseInterval{0};
    std::atomic<double> _RTT{kTBInitialRTT};
    std::atomic<double> _lastRTT{kTBInitialRTT};
    std::atomic<double> _throughput{kTBInitialThroughput};
    std::atomic<double> _lastThroughput{kTBInitialThroughput};
    std::atomic<double> _signalRTT{kTBInitialSignalRTT};
};

template <class T>
void TBSocketRunTime::setReceiverTarget(const std::shared_ptr<T>& target, uint8_t channel,
                                        void (T::*receive)(TBSocketRunTime&, TBMessages, uint8_t, uint8_t),
                                        void (T::*loss)(TBSocketRunTime&, const uint32_t*, uint64_t, uint8_t, uint8_t),
                                        void (T::*doubt)(TBSocketRunTime&, uint8_t)) {
    T* object = target.get();
    TBReceiveOperation receiveOperation;
    if (object && receive) {
        receiveOperation = [object, receive](TBSocketRunTime& runTime, TBMessages messages, uint8_t c, uint8_t t) {
            (object->*receive)(runTime, messages, c, t);
        };
    }
    TBLossOperation lossOperation;
    if (object && loss) {
        lossOperation = [object, loss](TBSocketRunTime& runTime, const uint32_t* ids, uint64_t count, uint8_t c, uint8_t t) {
            (object->*loss)(runTime, ids, count, c, t);
        };
    }
    TBDoubtOperation doubtOperation;
    if (object && doubt) {
        doubtOperation = [object, doubt](TBSocketRunTime& runTime, uint8_t c) { (object->*doubt)(runTime, c); };
    }
    setReceiverTarget(std::weak_ptr<void>(target), channel, std::move(receiveOperation), std::move(lossOperation),
                      std::move(doubtOperation));
}
