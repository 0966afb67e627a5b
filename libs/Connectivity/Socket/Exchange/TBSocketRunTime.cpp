/*
 * Runs one connected socket: a receive thread loops over receive sessions, and the messages they
 * post are cut into runs of one channel and type and handed, under a delivery lock, to the
 * receiver registered for each channel. Channel 0's receiver is the run time itself: the client
 * answers the server's pulses, and the server turns the echoes into smoothed round-trip times.
 * start creates the shared ReceiveControl, the receive thread (which owns a reference to the run
 * time) and the pulse and keep-alive timers. close marks the run time closed, clears the
 * receivers, cancels the thread and closes the socket, then waits a bounded time for the thread
 * and any running handlers. Handlers, failure reports and timer ticks all check the closed flag,
 * and the timers hold the run time only weakly.
 */
#include "Connectivity/Socket/Exchange/TBSocketRunTime.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <system_error>

#include "Connectivity/Socket/Exchange/TBDgramSocketRunTime.h"
#include "Connectivity/Socket/Exchange/TBStreamSocketRunTime.h"
#include "Connectivity/Socket/TBSocket.h"
#include "CorvaKit/Utils/TBLog.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Threads.h"

namespace {

// Keeps the pulse thread's loop busy for good; its tick only writes an empty debug line.
constexpr double kPulseThreadKeepAliveInterval = 8640000;  // 100 days

// The run time whose receive thread this is, for the throttle.
thread_local const TBSocketRunTime* tReceivingRunTime = nullptr;
// This thread holds the delivery lock.
thread_local bool tDelivering = false;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Process-wide pieces

TBMessageDeliveryLock& TBMessageDeliveryLock::sharedLock() {
    // Never destroyed: receive threads may still deliver while the process exits.
    static TBMessageDeliveryLock* shared = new TBMessageDeliveryLock();
    return *shared;
}

// Built with new rather than make_shared because the constructor is private, which make_shared
// cannot reach.
std::shared_ptr<TBMessageDeliveryLock> TBMessageDeliveryLock::makeSeparate() {
    return std::shared_ptr<TBMessageDeliveryLock>(new TBMessageDeliveryLock());
}

// The flag is set only once the mutex is owned. Because it is thread_local, it is true only on the
// owning thread.
void TBMessageDeliveryLock::lock() {
    _mutex.lock();
    tDelivering = true;
}

// The flag is cleared before the mutex is released, so this thread stops counting as delivering
// before any other thread can take the lock.
void TBMessageDeliveryLock::unlock() {
    tDelivering = false;
    _mutex.unlock();
}

// This is static and reads the per-thread flag. It is true when the calling thread holds any
// delivery lock, the shared one or a separate one, not necessarily this run time's.
bool TBMessageDeliveryLock::isHeldByCurrentThread() { return tDelivering; }

pf::RunLoopThread& TBSocketRunTime::pulseThread() {
    // A function-local static initialiser runs exactly once, even when several threads make the
    // first call together. The heap shared_ptr is never freed, so the thread survives static
    // destruction, like the shared delivery lock.
    static std::shared_ptr<pf::RunLoopThread>* thread = [] {
        auto* made = new std::shared_ptr<pf::RunLoopThread>(pf::RunLoopThread::start("Pulse (TBSocketRunTime)"));
        (*made)->runLoop().addTimer(kPulseThreadKeepAliveInterval, true, [](pf::Timer&) { TBLog(TB_FUNC, "%s", ""); });
        return made;
    }();
    return **thread;
}

// ---------------------------------------------------------------------------------------------
// Creation and life cycle

std::shared_ptr<TBSocketRunTime> TBSocketRunTime::runTimeForSocket(const std::shared_ptr<TBSocket>& socket,
                                                                   int64_t role) {
    // A null socket yields type 0, which falls to the default branch and logs "Unknown socket
    // type: 0".
    int type = socket ? socket->type() : 0;
    switch (type) {
        case SOCK_STREAM:
            return TBStreamSocketRunTime::runTimeWithSocket(socket, role);
        case SOCK_DGRAM:
            return TBDgramSocketRunTime::runTimeWithSocket(socket, role);
        default:
            TBLogError(TB_FUNC, "Unknown socket type: %d", type);
            return nullptr;
    }
}

// The receiver table starts with TBNumberOfChannels null entries, so a channel has no receiver
// until one is set.
TBSocketRunTime::TBSocketRunTime(std::shared_ptr<TBSocket> socket, int64_t role)
    : _socket(std::move(socket)), _role(role), _receiversInfo(TBNumberOfChannels) {}

// This must run after a shared_ptr owns the run time. Before that, weak_from_this is empty,
// channel 0's target would never lock, and every pulse would log "No receiver". It writes channel
// 0 directly because setReceiverTarget refuses that channel.
void TBSocketRunTime::init_() {
    auto info = std::make_shared<ReceiverInfo>();
    info->target = std::weak_ptr<void>(weak_from_this());
    // The channel argument is ignored, since this entry serves channel 0 only.
    info->receive = [](TBSocketRunTime& runTime, TBMessages messages, uint8_t, uint8_t type) {
        runTime.rootDidReceiveMessages_(messages, type);
    };
    // Each identifier overwrites the previous one, so only the last of the array remains. For
    // example, ids {3000004, 3000006} leave prevRootMessageID at 3000006.
    info->loss = [](TBSocketRunTime& runTime, const uint32_t* ids, uint64_t count, uint8_t, uint8_t) {
        for (uint64_t i = 0; i < count; i++) {
            runTime._prevRootMessageID.store(ids[i]);
        }
    };
    std::lock_guard<std::mutex> guard(_receiversLock);
    _receiversInfo[kTBRootChannel] = std::move(info);
}

// While the base destructor runs, the virtual close_ and didClose_ resolve to the base versions,
// so a subclass's own steps run only if it closed before reaching this point.
TBSocketRunTime::~TBSocketRunTime() {
    // A subclass has closed already; this covers a run time that was never made whole.
    if (!_closed.load()) {
        close();
    }
    // A std::thread destroyed while still joinable calls std::terminate, so it is joined or
    // detached here. Joining from the thread itself would throw, which is why that case detaches
    // instead.
    if (_receiverThread.joinable()) {
        // The last reference may go on the receive thread itself, once it has left its loop.
        if (_receiverThread.get_id() == std::this_thread::get_id()) {
            _receiverThread.detach();
        } else {
            _receiverThread.join();
        }
    }
}

void TBSocketRunTime::start() { startWithPulse(true); }

void TBSocketRunTime::startWithPulse(bool pulse) {
    // Taken under the same lock as close, so a start cannot interleave with a close, and a closed
    // run time can never be started again.
    std::lock_guard<std::mutex> guard(_closeLock);
    if (_closed.load()) {
        TBLogError(TB_FUNC, "runtime has been closed");
        return;
    }
    if (_receiverThread.joinable()) {
        TBLogError(TB_FUNC, "_receiverThread was started already! bailing out");
        return;
    }
    startWithPulse_(pulse);
}

void TBSocketRunTime::startWithPulse_(bool pulse) {
    const char* which = _socket->type() == SOCK_DGRAM ? "dgram" : "stream";
    // A failed buffer-size request is only logged; the start goes on with the socket's default
    // buffers. Any type other than datagram is labelled "stream" in the log.
    if (!_socket->setSocketReceiveBufferSize(kTBRunTimeSocketBufferSize)) {
        TBLogError(TB_FUNC, "_%sSocket setopz (RECV_BUFFER) failed", which);
    }
    if (!_socket->setSocketSendBufferSize(kTBRunTimeSocketBufferSize)) {
        TBLogError(TB_FUNC, "_%sSocket setopz (SEND_BUFFER) failed", which);
    }
    // A fresh control is made for each start and shared by value with the thread, so the thread
    // can still set exited after the run time itself is gone.
    _receiveControl = std::make_shared<ReceiveControl>();
    try {
        // shared_from_this throws bad_weak_ptr unless a shared_ptr owns the run time. The thread's
        // reference keeps the run time alive until the thread leaves its loop.
        _receiverThread = std::thread(&TBSocketRunTime::receiveThread_, shared_from_this(), _receiveControl);
    } catch (const std::system_error& error) {
        TBLogError(TB_FUNC, "cannot start the receive thread: %s", error.what());
        // If thread creation fails, no control remains and no timer is started: running() then
        // reports false and receiveThreadDidExit() reports true.
        _receiveControl.reset();
        return;
    }
    // Only the server pulses, and only when asked to. The keep-alive timer is tried for both roles
    // but still depends on the enabled flag and on not being idle.
    if (pulse && _role == TBPeerRoleServer) {
        startPulseTimer();
    }
    startKeepAliveTimer_();
}

void TBSocketRunTime::close() {
    {
        std::lock_guard<std::mutex> guard(_closeLock);
        // A second close only logs. The destructor checks _closed first, so it never reaches this
        // branch after a close.
        if (_closed.load()) {
            TBLogError(TB_FUNC, "Runtime (%p) already closed", static_cast<void*>(this));
            return;
        }
        // Marked first, so that a delivery under way stops at its next run.
        _closed.store(true);
        // close_ runs under _closeLock. The socket close and didClose_ below run after the lock is
        // released, since they may block.
        close_();
    }
    // Wakes a receive blocked on the socket; the descriptor is released once that receive has
    // returned.
    _socket->close();
    didClose_();
    // Inside a delivery the others' handlers and receive threads wait for the lock this thread
    // holds: waiting for them would only hold both up.
    if (!TBMessageDeliveryLock::isHeldByCurrentThread() && !isReceiveThread_()) {
        // One deadline covers both waits, so together they take at most kTBCloseWait (0.08 s), not
        // 0.08 s each. The double seconds are converted to steady_clock ticks.
        auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(kTBCloseWait));
        waitForReceiveThread_(deadline);
        waitForHandlers_(deadline);
    }
}

template <class Call>
void TBSocketRunTime::callHandler_(Call call) {
    {
        // The closed check and the count change share _handlersLock. Once waitForHandlers_ holds
        // that lock after closed is set, every later call returns here, and every earlier one has
        // already been counted.
        std::lock_guard<std::mutex> guard(_handlersLock);
        if (_closed.load()) {
            return;
        }
        _handlersRunning++;
    }
    // The handler runs outside the lock, so handlers of different runs, and close's wait, are not
    // serialised by it.
    call();
    {
        std::lock_guard<std::mutex> guard(_handlersLock);
        _handlersRunning--;
    }
    _handlersDone.notify_all();
}

void TBSocketRunTime::waitForReceiveThread_(std::chrono::steady_clock::time_point deadline) {
    std::shared_ptr<ReceiveControl> control;
    {
        std::lock_guard<std::mutex> guard(_closeLock);
        // Copied under _closeLock because start assigns _receiveControl under that lock. The wait
        // below then uses the control's own mutex.
        control = _receiveControl;
    }
    if (control) {
        std::unique_lock<std::mutex> lock(control->mutex);
        // The thread sets exited under control->mutex before it notifies, so the predicate cannot
        // miss the wake. When no thread was ever started, control is null and this returns at
        // once.
        control->wake.wait_until(lock, deadline, [&] { return control->exited.load(); });
    }
}

void TBSocketRunTime::waitForHandlers_(std::chrono::steady_clock::time_point deadline) {
    // The gate reads the closed mark under this lock, so none starts from here on.
    std::unique_lock<std::mutex> lock(_handlersLock);
    // Returns once no handler is running or the deadline passes. A handler still running after the
    // deadline finishes on its own.
    _handlersDone.wait_until(lock, deadline, [&] { return _handlersRunning == 0; });
}

void TBSocketRunTime::close_() {
    stopKeepAliveTimer_();
    if (_role == TBPeerRoleServer) {
        stopPulseTimer();
    }
    {
        // Clears channel 0 too. A delivery that already fetched an entry keeps its own shared_ptr
        // copy and can finish with it.
        std::lock_guard<std::mutex> guard(_receiversLock);
        for (auto& info : _receiversInfo) {
            info.reset();
        }
    }
    cancelReceiveThread_();
}

void TBSocketRunTime::cancelReceiveThread_() {
    if (!_receiveControl) {
        return;
    }
    {
        // cancelled is set under the mutex the waiters use, so a waiter cannot test the predicate,
        // miss the store and then sleep. This wakes only the throttle and base-session waits; a
        // receive blocked on the socket is woken by the socket close in close().
        std::lock_guard<std::mutex> guard(_receiveControl->mutex);
        _receiveControl->cancelled.store(true);
    }
    _receiveControl->wake.notify_all();
}

void TBSocketRunTime::setIdle(bool idle) {
    std::lock_guard<std::mutex> guard(_closeLock);
    // After close, the call is logged and ignored, so it cannot restart any timer.
    if (_closed.load()) {
        TBLog(TB_FUNC, "runtime is closed, no need to set on idle (setIdle:%d)", idle ? 1 : 0);
        return;
    }
    setIdle_(idle);
}

void TBSocketRunTime::setIdle_(bool idle) {
    // Stored before the timers are touched: startKeepAliveTimer_ and startPulseTimer refuse while
    // _idle is true, so storing it later would keep them from restarting on leaving idle.
    _idle.store(idle);
    if (idle) {
        stopKeepAliveTimer_();
    } else {
        startKeepAliveTimer_();
    }
    if (_role == TBPeerRoleServer) {
        if (idle) {
            stopPulseTimer();
        } else {
            startPulseTimer();
        }
    } else if (_role != TBPeerRoleClient) {
        TBLogError(TB_FUNC, "No role specified. Weird.");
    }
}

bool TBSocketRunTime::running() const {
    std::lock_guard<std::mutex> guard(_closeLock);
    // Becomes false as soon as close cancels, even while the thread may still be finishing its
    // last session.
    return _receiverThread.joinable() && _receiveControl && !_receiveControl->cancelled.load();
}

bool TBSocketRunTime::receiveThreadDidExit() const {
    std::lock_guard<std::mutex> guard(_closeLock);
    // Also true when no thread was ever started, because there is no control then.
    return !_receiveControl || _receiveControl->exited.load();
}

std::shared_ptr<TBSocketRunTimeDelegate> TBSocketRunTime::delegate() const {
    std::lock_guard<std::mutex> guard(_delegateLock);
    // Empty once the owner is gone; callers then skip the report.
    return _delegate.lock();
}

void TBSocketRunTime::setDelegate(std::weak_ptr<TBSocketRunTimeDelegate> delegate) {
    std::lock_guard<std::mutex> guard(_delegateLock);
    _delegate = std::move(delegate);
}

TBNetworkQuality TBSocketRunTime::networkQuality() const {
    // Each field is loaded on its own, so one result may mix values from different pulses.
    TBNetworkQuality quality;
    quality.RTT = _RTT.load();
    quality.throughput = _throughput.load();
    quality.lastRTT = _lastRTT.load();
    quality.lastThroughput = _lastThroughput.load();
    quality.signalRTT = _signalRTT.load();
    return quality;
}

TBError TBSocketRunTime::errorWithCode_(int64_t code, const std::string& message) const {
    return TBError::errorWithText(className(), code, message);
}

// ---------------------------------------------------------------------------------------------
// Receivers and delivery

void TBSocketRunTime::setReceiverTarget(std::weak_ptr<void> target, uint8_t channel, TBReceiveOperation receive,
                                        TBLossOperation loss, TBDoubtOperation doubt) {
    // Channel 0 is written only by init_; outside callers are refused here.
    if (channel == kTBRootChannel) {
        TBLogError(TB_FUNC, "Channel zero is reserved");
        return;
    }
    setReceiverTarget_(std::move(target), channel, std::move(receive), std::move(loss), std::move(doubt));
}

void TBSocketRunTime::setReceiverTarget_(std::weak_ptr<void> target, uint8_t channel, TBReceiveOperation receive,
                                         TBLossOperation loss, TBDoubtOperation doubt) {
    if (channel >= TBNumberOfChannels) {
        TBLogError(TB_FUNC, "%s invalid channel %d", className(), channel);
        return;
    }
    // The target is locked only to check that it is alive now; it is stored weakly.
    auto alive = target.lock();
    if (!alive || !receive) {
        TBLogError(TB_FUNC, "receiver (%p) doesn't respond to %s", alive.get(), "receive operation");
        return;
    }
    auto info = std::make_shared<ReceiverInfo>();
    info->target = std::move(target);
    info->receive = std::move(receive);
    info->loss = std::move(loss);
    info->doubt = std::move(doubt);
    std::lock_guard<std::mutex> guard(_receiversLock);
    // close_ clears the table under this same lock after closed is set, so a registration racing
    // with close is either cleared by close_ or refused here. A later registration on a channel
    // replaces the earlier one.
    if (_closed.load()) {
        return;  // a closed run time has no receivers
    }
    _receiversInfo[channel] = std::move(info);
}

std::shared_ptr<const TBSocketRunTime::ReceiverInfo> TBSocketRunTime::receiverInfo_(uint8_t channel) const {
    std::lock_guard<std::mutex> guard(_receiversLock);
    // Returns a copy of the shared_ptr, so the handler can keep using the entry after the lock is
    // released or the entry is replaced.
    return channel < _receiversInfo.size() ? _receiversInfo[channel] : nullptr;
}

void TBSocketRunTime::postMessages(TBMessages messages) {
    // An empty span returns without taking the delivery lock.
    if (messages.empty()) {
        return;
    }
    // lock_guard works because the delivery lock provides lock and unlock.
    std::lock_guard<TBMessageDeliveryLock> guard(deliveryLock());
    deliverMessages_(messages);
}

void TBSocketRunTime::setDeliveryLock(std::shared_ptr<TBMessageDeliveryLock> lock) { _deliveryLock = std::move(lock); }

void TBSocketRunTime::deliverMessages_(TBMessages messages) {
    size_t start = 0;
    // Only adjacent messages with the same channel and type are joined. For example,
    // (5,1),(5,1),(5,2),(3,1) gives runs of 2, 1 and 1, while (5,1),(3,1),(5,1) gives three runs
    // of 1.
    while (start < messages.size()) {
        const TBMessageInfo& first = messages[start]->messageInfo();
        size_t end = start + 1;
        while (end < messages.size() && messages[end]->messageInfo().channel == first.channel &&
               messages[end]->messageInfo().type == first.type) {
            end++;
        }
        deliverMessagesToChannel_(messages.subspan(start, end - start), first.channel, first.type);
        start = end;
    }
}

void TBSocketRunTime::deliverMessagesToChannel_(TBMessages messages, uint8_t channel, uint8_t type) {
    // Checked for each run, so a close made by one handler stops the remaining runs of the same
    // post.
    if (_closed.load()) {
        return;
    }
    if (channel >= TBNumberOfChannels) {
        TBLogError(TB_FUNC, "%s invalid channel %d", className(), channel);
        return;
    }
    auto info = receiverInfo_(channel);
    // The locked target is held until the handler returns, which keeps alive the object that the
    // member-function adapters call through a raw pointer.
    auto target = info ? info->target.lock() : nullptr;
    if (!target) {
        TBLogError(TB_FUNC, "No receiver for channel:%d recv messages #:%d", channel, static_cast<int>(messages.size()));
        return;
    }
    // The lambda captures by reference; callHandler_ runs it at once, before these locals go.
    callHandler_([&] { info->receive(*this, messages, channel, type); });
}

void TBSocketRunTime::didLoseMessages(const uint32_t* messageIDs, uint64_t count, uint8_t channel, uint8_t type) {
    // A null array or a zero count is dropped silently, as is a channel with no loss operation.
    // Only a loss operation whose target is gone gets logged.
    if (_closed.load() || !messageIDs || count == 0) {
        return;
    }
    auto info = receiverInfo_(channel);
    if (!info || !info->loss) {
        return;
    }
    auto target = info->target.lock();
    if (!target) {
        TBLogError(TB_FUNC, "No receiver for channel:%d lost messages #:%d", channel, static_cast<int>(count));
        return;
    }
    callHandler_([&] { info->loss(*this, messageIDs, count, channel, type); });
}

void TBSocketRunTime::didDoubtReceivedMessages(uint8_t channel) {
    if (_closed.load()) {
        return;
    }
    auto info = receiverInfo_(channel);
    // Every missing case (no entry, no doubt operation, target gone) returns silently.
    auto target = info && info->doubt ? info->target.lock() : nullptr;
    if (!target) {
        return;
    }
    callHandler_([&] { info->doubt(*this, channel); });
}

// ---------------------------------------------------------------------------------------------
// The receive thread

bool TBSocketRunTime::isReceiveThread_() const { return tReceivingRunTime == this; }

// The thread owns one reference to the run time and one to the control, both passed by value.
void TBSocketRunTime::receiveThread_(std::shared_ptr<TBSocketRunTime> runTime, std::shared_ptr<ReceiveControl> control) {
    const auto& socket = runTime->_socket;
    pf::setCurrentThreadName(std::string(runTime->className()) + "-" + TBSocketTypeName(socket->type()) + "-" +
                             socket->name());
    // Marks this thread for isReceiveThread_, which close and the error throttle consult.
    tReceivingRunTime = runTime.get();
    // The tablet's end brings the pen's acknowledgements. The desktop's end (the server role, which
    // this program plays only in its simulated desktop) takes bulk, the data it pulls among it, and
    // stays off the processors kept for those; its datagram end takes the pen's records too, which
    // it answers at once, as a desktop with processors of its own would: it asks for short slices.
    if (runTime->_role != TBPeerRoleServer)
        pf::setCurrentThreadLatencySensitive();
    else if (socket->type() == SOCK_DGRAM)
        pf::setCurrentThreadAnswering();
    else
        pf::keepCurrentThreadOffLatencyProcessors();
    while (!control->cancelled.load()) {
        TBError error;
        // A successful session loops straight into the next one.
        if (runTime->receiveSession_(&error)) {
            continue;
        }
        // A receive woken by close is no failure of the link.
        if (control->cancelled.load() || runTime->_closed.load()) {
            break;
        }
        // Reported on this thread, so the throttle may pause it here.
        runTime->receiveSessionDidReceiveError(error);
    }
    // Cleared before the release, so a destructor running below does not count as running on the
    // receive thread.
    tReceivingRunTime = nullptr;
    // The run time may end here, on its own receive thread.
    runTime.reset();
    {
        // exited is set under the mutex that close's wait uses, and the notify follows, so a
        // waiting close always wakes.
        std::lock_guard<std::mutex> guard(control->mutex);
        control->exited.store(true);
    }
    control->wake.notify_all();
}

bool TBSocketRunTime::receiveSession_(TBError* error) {
    TBLogError(TB_FUNC, "abstract");
    // Nothing to receive: wait for close rather than spin.
    std::shared_ptr<ReceiveControl> control;
    {
        std::lock_guard<std::mutex> guard(_closeLock);
        control = _receiveControl;
    }
    if (control) {
        std::unique_lock<std::mutex> lock(control->mutex);
        control->wake.wait(lock, [&] { return control->cancelled.load(); });
    }
    // Returning true means no error is reported; the loop then sees cancelled and ends.
    return true;
}

void TBSocketRunTime::receiveSessionDidReceiveError(const TBError& error) {
    if (_closed.load()) {
        return;
    }
    // The delegate hears every failure; only the pause below is throttled.
    if (auto owner = delegate()) {
        owner->socketRunTimeRecvFailedWithError(*this, error);
    }
    // Monotonic: a step of the wall clock must neither make errors far apart look close nor the
    // other way round.
    double now = pf::monotonicNow();
    double previous = _receiveSessionLastErrorTime.load();
    // The pause happens only on the receive thread, so the keep-alive timer's reports never block
    // its run loop. Starting from -infinity, the first error never pauses. Errors at 10.0 and 10.5
    // (0.5 < 1.1) pause until about 11.5.
    if (now - previous < kTBReceiveErrorThrottleWindow && isReceiveThread_()) {
        std::shared_ptr<ReceiveControl> control;
        {
            std::lock_guard<std::mutex> guard(_closeLock);
            control = _receiveControl;
        }
        if (control) {
            // Real time: the throttle keeps a dead socket from spinning the thread, whatever the
            // process clock does. Close cuts it short.
            std::unique_lock<std::mutex> lock(control->mutex);
            control->wake.wait_for(lock, std::chrono::duration<double>(kTBReceiveErrorThrottleTime),
                                   [&] { return control->cancelled.load(); });
        }
        // Re-read after the pause, so the next window counts from the end of the pause. Errors
        // that keep coming every 0.5 s therefore keep pausing the thread.
        now = pf::monotonicNow();
    }
    _receiveSessionLastErrorTime.store(now);
}

// ---------------------------------------------------------------------------------------------
// Sending

bool TBSocketRunTime::sendMessage(const std::shared_ptr<TBWriteData>&, uint8_t, uint8_t, uint32_t, TBError*) {
    TBLogError(TB_FUNC, "abstract");
    return false;
}

bool TBSocketRunTime::sendRootMessage(const std::shared_ptr<TBWriteData>& message, uint8_t type, TBError* error) {
    // fetch_add returns the old count, so the first call sends 3000001 and the next 3000002. The
    // sum wraps modulo 2^32 like any uint32_t.
    uint32_t count = _rootMessageID.fetch_add(1) + 1;
    return sendMessage(message, kTBRootChannel, type, kTBRootMessageIDBase + count, error);
}

void TBSocketRunTime::reportSendFailure_(const TBError& error) {
    // After close, send failures go unreported.
    if (_closed.load()) {
        return;
    }
    if (auto owner = delegate()) {
        owner->socketRunTimeSendFailedWithError(*this, error);
    }
}

std::shared_ptr<TBWriteData> TBSocketRunTime::childMessage_(uint8_t type, const void* bytes, uint64_t length) {
    auto child = TBWriteData::writeDataWithBytes(bytes, length);
    // Returns nullptr when the buffer cannot be made or framed as a channel-0 child.
    if (!child || !child->makeMessageForChannel(kTBRootChannel, type)) {
        return nullptr;
    }
    return child;
}

// ---------------------------------------------------------------------------------------------
// Channel 0

namespace {

// Calls `handle` for each child of a message of messages. A child whose payload is cut short is
// the last and is refused: its sender framed it wrongly.
template <class Handle>
void forEachChild(const std::shared_ptr<TBReadData>& message, Handle handle) {
    // A message too short to hold a header has no children to visit.
    if (!message || message->length() < TBMessageHeaderLength) {
        return;
    }
    for (auto child = message->childMessage(); child; child = child->nextMessage()) {
        const TBMessageInfo& info = child->messageInfo();
        // return, not continue: the children after a short one are skipped as well, while those
        // already handled stand.
        if (info.payloadLength < info.payloadHeaderLength) {
            TBLogError(TB_FUNC, "child message type %d cut short: %d of %d bytes", info.type, info.payloadLength,
                       info.payloadHeaderLength);
            return;
        }
        handle(child);
    }
}

}  // namespace

void TBSocketRunTime::rootDidReceiveMessages_(TBMessages messages, uint8_t type) {
    for (const auto& message : messages) {
        if (_closed.load()) {
            return;
        }
        // A run shares one type, so the switch gives the same answer for each message. A backup
        // pulse is accepted and needs nothing more here.
        switch (type) {
            case kTBRootMessagePulse:
                clientDidReceivePulse_(message);
                break;
            case kTBRootMessagePulseBack:
                serverDidReceivePulseBack_(message);
                break;
            case kTBRootMessageBackupPulse:
                break;
            default:
                // An unknown type is logged once per message of the run.
                TBLogError(TB_FUNC, "Unknown message type: %d", type);
                TBLogError(TB_FUNC, "message: %s", message->description().c_str());
                break;
        }
    }
}

void TBSocketRunTime::clientDidReceivePulse_(const std::shared_ptr<TBReadData>& pulse) {
    std::vector<std::shared_ptr<TBWriteData>> answers;
    forEachChild(pulse, [&](const std::shared_ptr<TBReadData>& child) {
        if (auto answer = clientDidReceivePulseChildMessage(child)) {
            answers.push_back(std::move(answer));
        }
    });
    // Extras follow the answers in child order; null entries from either source are dropped.
    for (auto& extra : clientPulseBackExtraMessages(*pulse)) {
        if (extra) {
            answers.push_back(std::move(extra));
        }
    }
    auto pulseBack = TBWriteData::writeDataWithMessages(answers);
    TBError error;
    // A pulse-back is sent even when no child produced an answer, unless writeDataWithMessages
    // returns null.
    if (!pulseBack || !sendRootMessage(pulseBack, kTBRootMessagePulseBack, &error)) {
        TBLogError(TB_FUNC, "Failed to send PulseBack message err: %s", error.description().c_str());
    }
}

std::shared_ptr<TBWriteData> TBSocketRunTime::clientDidReceivePulseChildMessage(const std::shared_ptr<TBReadData>& child) {
    if (child->messageInfo().type == kTBPulseChildTimestamp) {
        return clientDidReceivePulseTimestamp_(child);
    }
    return nullptr;
}

std::shared_ptr<TBWriteData> TBSocketRunTime::clientDidReceivePulseTimestamp_(const std::shared_ptr<TBReadData>& child) {
    // A short child would read as -1.0 round trips: ignored whole, no echo either.
    if (child->length() < kTBPulseChildTimestampLength) {
        TBLogError(TB_FUNC, "pulse timestamp of %d bytes, expected %d", static_cast<int>(child->length()),
                   static_cast<int>(kTBPulseChildTimestampLength));
        return nullptr;
    }
    uint8_t serverTime[kTBPulseChildTimestampBackLength];
    // The first 8 bytes, the server's send time, are echoed as raw bytes, not re-encoded from a
    // double, so the server reads back exactly what it wrote.
    child->copyBytes(sizeof serverTime, serverTime, true);
    double RTT = child->consumeDouble();
    double throughput = child->consumeDouble();
    double signalRTT = child->consumeDouble();
    // All three are adopted or none; a single non-finite value leaves every stored measurement
    // unchanged.
    if (std::isfinite(RTT) && std::isfinite(throughput) && std::isfinite(signalRTT)) {
        _RTT.store(RTT);
        _throughput.store(throughput);
        _signalRTT.store(signalRTT);
    } else {
        TBLogError(TB_FUNC, "pulse measurements are not numbers, not adopted");
    }
    return childMessage_(kTBPulseChildTimestampBack, serverTime, sizeof serverTime);
}

std::vector<std::shared_ptr<TBWriteData>> TBSocketRunTime::clientPulseBackExtraMessages(const TBReadData&) { return {}; }

void TBSocketRunTime::serverDidReceivePulseBack_(const std::shared_ptr<TBReadData>& pulseBack) {
    forEachChild(pulseBack, [&](const std::shared_ptr<TBReadData>& child) {
        if (!serverDidReceivePulseBackChildMessage(child)) {
            TBLogError(TB_FUNC, "Unhandled PulseBack child msg type: %d", child->messageInfo().type);
        }
    });
}

bool TBSocketRunTime::serverDidReceivePulseBackChildMessage(const std::shared_ptr<TBReadData>& child) {
    if (child->messageInfo().type == kTBPulseChildTimestampBack) {
        serverDidReceiveTimestampBack_(child);
        return true;
    }
    return false;
}

void TBSocketRunTime::serverDidReceiveTimestampBack_(const std::shared_ptr<TBReadData>& child) {
    // Shorter than 8 bytes: ignored, and no measurement changes.
    if (child->length() < kTBPulseChildTimestampBackLength) {
        TBLogError(TB_FUNC, "echoed timestamp of %d bytes, expected %d", static_cast<int>(child->length()),
                   static_cast<int>(kTBPulseChildTimestampBackLength));
        return;
    }
    double sent = child->consumeDouble();
    // The server's wall clock wrote the stamp and reads it here, so the sample is a true round
    // trip only for its own stamps. A clock stepped back gives a negative sample, which the check
    // below rejects.
    double sample = pf::absoluteTimeNow() - sent;
    // Only our own time stamps come back; anything else would poison the averages for good.
    if (!std::isfinite(sample) || sample < 0) {
        TBLogError(TB_FUNC, "echoed timestamp %f is not one we sent", sent);
        return;
    }
    double RTT = _RTT.load();
    if (RTT > 0 && sample > 100 * RTT) {
        // The milliseconds are capped at 2e9 so the int conversion stays below INT_MAX.
        TBLogError(TB_FUNC, "localRTT jumped 100x is %d", static_cast<int>(std::min(sample * 1000, 2.0e9)));
    }
    _lastRTT.store(sample);
    // A stored 0 takes the sample as is. Otherwise RTT 0.01 s with sample 0.03 gives 0.1 x 0.03 +
    // 0.9 x 0.01 = 0.012.
    RTT = RTT == 0 ? sample : kTBRTTSmoothing * sample + (1 - kTBRTTSmoothing) * RTT;
    _RTT.store(RTT);
    double signalRTT = _signalRTT.load();
    // The smaller weight moves slowly: 0.03 with sample 0.05 gives 0.01 x 0.05 + 0.99 x 0.03 =
    // 0.0302.
    _signalRTT.store(signalRTT == 0 ? sample : kTBSignalRTTSmoothing * sample + (1 - kTBSignalRTTSmoothing) * signalRTT);
    // On the first echo _prevTimestamp is still 0, so the interval is the send time itself.
    _pulseInterval.store(sent - _prevTimestamp.load());
    _prevTimestamp.store(sent);
    // Logged in milliseconds once the smoothed RTT passes 0.1 s.
    if (RTT > 0.1) {
        TBLogPlain("High RTT:%2.0f", RTT * 1000);
    }
}

// ---------------------------------------------------------------------------------------------
// Server pulse

std::vector<std::shared_ptr<TBWriteData>> TBSocketRunTime::serverPulseMessages() {
    // The server sends its own current measurements, which the client adopts.
    const double values[4] = {pf::absoluteTimeNow(), _RTT.load(), _throughput.load(), _signalRTT.load()};
    uint8_t bytes[kTBPulseChildTimestampLength];
    // The copy takes sizeof bytes, which equals sizeof values (4 x 8) only while the length
    // constant is 32.
    std::memcpy(bytes, values, sizeof bytes);  // little-endian host, as the wire
    return {childMessage_(kTBPulseChildTimestamp, bytes, sizeof bytes)};
}

void TBSocketRunTime::startPulseTimer() {
    std::lock_guard<std::mutex> guard(_timersLock);
    // Refused while idle, closed or already scheduled, so repeated calls never stack timers.
    if (_idle.load() || _closed.load() || _pulseTimer) {
        return;
    }
    std::weak_ptr<TBSocketRunTime> weak = weak_from_this();
    // The timer repeats every 0.05 s on the shared pulse thread and holds the run time weakly.
    // Once the run time is gone, the next tick cancels the timer.
    _pulseTimer = pulseThread().runLoop().addTimer(kTBServerPulseInterval, true, [weak](pf::Timer& timer) {
        auto runTime = weak.lock();
        if (!runTime) {
            timer.cancel();
            return;
        }
        runTime->sendPulse_();
    });
}

void TBSocketRunTime::stopPulseTimer() {
    std::shared_ptr<pf::Timer> timer;
    {
        std::lock_guard<std::mutex> guard(_timersLock);
        // The timer is moved out under the lock and cancelled after the lock is released; a second
        // stop finds nothing to cancel.
        timer = std::move(_pulseTimer);
    }
    if (timer) {
        timer->cancel();
    }
}

void TBSocketRunTime::sendPulse_() {
    // A tick that finds the run time idle or closed stops its own timer, which covers a tick that
    // raced with setIdle or close.
    if (_idle.load() || _closed.load()) {
        stopPulseTimer();
        return;
    }
    auto pulse = TBWriteData::writeDataWithMessages(serverPulseMessages());
    TBError error;
    // A failed send is only logged; the timer keeps pulsing.
    if (!pulse || !sendRootMessage(pulse, kTBRootMessagePulse, &error)) {
        TBLogError(TB_FUNC, "Send Pulse failed: %s", error.description().c_str());
    }
}

// ---------------------------------------------------------------------------------------------
// Keep-alive

std::shared_ptr<pf::Timer> TBSocketRunTime::scheduleTimer_(double interval, std::function<void(TBSocketRunTime&)> tick) {
    std::weak_ptr<TBSocketRunTime> weak = weak_from_this();
    // The timer lands on the calling thread's run loop, so keep-alive ticks run wherever start or
    // setIdle(false) was called.
    return pf::RunLoop::current().addTimer(interval, true, [weak, tick = std::move(tick)](pf::Timer& timer) {
        auto runTime = weak.lock();
        // The tick stops itself once the run time is gone or closed.
        if (!runTime || runTime->_closed.load()) {
            timer.cancel();
            return;
        }
        tick(*runTime);
    });
}

void TBSocketRunTime::startKeepAliveTimer_() {
    std::lock_guard<std::mutex> guard(_timersLock);
    // The enabled flag starts false, so no keep-alive runs unless setKeepAliveTimerEnabled(true)
    // comes first.
    if (!_keepAliveTimerEnabled.load() || _idle.load() || _keepAliveTimer) {
        return;
    }
    // The timestamps are reset so silence counts from now. Without this, leaving 60 s of idle
    // would make the first tick report a timeout (60 > 5).
    double now = pf::absoluteTimeNow();
    _socket->setLastSendTimestamp(now);
    _socket->setLastRecvTimestamp(now);
    noteReceive_();
    _keepAliveTimer = scheduleTimer_(kTBKeepAliveInterval, [](TBSocketRunTime& runTime) { runTime.keepAliveTimer_(); });
}

void TBSocketRunTime::stopKeepAliveTimer_() {
    std::shared_ptr<pf::Timer> timer;
    {
        std::lock_guard<std::mutex> guard(_timersLock);
        timer = std::move(_keepAliveTimer);
    }
    if (timer) {
        timer->cancel();
    }
}

void TBSocketRunTime::keepAliveTimer_() {
    if (_idle.load()) {
        stopKeepAliveTimer_();
        return;
    }
    // With a closed descriptor the timer stops itself instead of reporting.
    if (_socket->descriptor() < 0) {
        TBLogError(TB_FUNC, "socket descriptor is not valid, we should never get here");
        stopKeepAliveTimer_();
        return;
    }
    // The timer keeps running after a timeout, so a silent peer is reported again every 1 s tick.
    // These reports do not come from the receive thread, so the throttle never pauses them.
    if (pf::monotonicNow() - lastRecvTime() > kTBKeepAliveTimeout) {
        TBLogError(TB_FUNC, "Keep alive timer: Recv Timeout");
        receiveSessionDidReceiveError(errorWithCode_(kTBRunTimeKeepAliveTimeoutErrorCode, "KeepAlive timeout"));
    }
}
