#include "Connectivity/Socket/TBTransmitter.h"

#include <sys/prctl.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#include "Connectivity/Socket/TBSocket.h"
#include "CorvaKit/Data/TBDataConnectivity.h"
#include "CorvaKit/Utils/TBLog.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Threads.h"

TBTransmitter::TBTransmitter(std::shared_ptr<TBSocket> socket, uint64_t capacity)
    : _socket(std::move(socket)), _capacity(capacity), _consumer(std::make_shared<Consumer>()) {
    TBAssert(_socket, "socket is nil");
    TBAssert(capacity > 0, "capacity is 0");
    _messageRing.resize(capacity);
}

TBTransmitter::~TBTransmitter() {
    stop();
    // Nothing else holds the transmitter, so the thread is not inside a pass: it only has to
    // notice the cancellation.
    if (_consumerThread.joinable()) {
        if (_consumerThread.get_id() == std::this_thread::get_id()) {
            _consumerThread.detach();
        } else {
            _consumerThread.join();
        }
    }
}

void TBTransmitter::setMaxCoalescingWaitTime(uint64_t nanoseconds) {
    _maxCoalescingWaitTime.store(nanoseconds);
    _runTimePauseTime.store(nanoseconds / 10);
}

bool TBTransmitter::sendMessage(const std::shared_ptr<TBWriteData>& message, uint8_t channel, uint8_t type,
                                uint32_t ID) {
    if (!isRunning()) {
        TBLogError(TB_FUNC, "_consumerThread not running");
        return false;
    }
    if (channel == kTBMessageSegmentChannel) {
        TBLogError(TB_FUNC, "Channel %d (TBChannelMessageSegment) is reserved", channel);
        return false;
    }
    if (message && message->isScheduled()) {
        TBLogError(TB_FUNC, "message is already been scheduled to be sent");
        return false;
    }
    if (message && !preflight_(message, channel, type)) {
        return false;
    }
    if (!message || !message->makeMessageForChannel(channel, type)) {
        TBLogError(TB_FUNC, "failed to make message");
        return false;
    }
    uint64_t framedLength = message->length();
    if (framedLength + 4 >= kTBTransmitterMessageLengthLimit) {
        TBLogError(TB_FUNC, "Message out of uint16 payload max size (%d Kb). Dropped.", static_cast<int>(framedLength / 1024));
        return false;
    }
    if (ID != 0) {
        message->setID(ID);
    }
    message->setScheduled(true);

    bool wasEmpty = false;
    {
        std::lock_guard<std::mutex> guard(_lock);
        // Checked again under the lock: a message queued after stop would never be sent.
        if (!_running) {
            TBLogError(TB_FUNC, "_consumerThread not running");
            return false;
        }
        const uint64_t queued = _count + _urgent.size();
        if (_capacity == 0 || queued >= _capacity - 1) {
            TBLogError(TB_FUNC, "send rign buffer full -> message dropped");
            return false;
        }
        wasEmpty = queued == 0;
        if (isUrgentChannel(channel)) {
            const uint16_t kind = static_cast<uint16_t>(channel << 8 | type);
            const bool supersedes =
                std::find(_supersedingKinds.begin(), _supersedingKinds.end(), kind) != _supersedingKinds.end();
            auto waiting = supersedes ? std::find_if(_urgent.begin(), _urgent.end(),
                                                     [kind](const Urgent& u) { return u.kind == kind; })
                                      : _urgent.end();
            if (waiting != _urgent.end()) {
                waiting->message = message;  // its place in the queue, the newest content
            } else {
                _urgent.push_back({message, kind});
            }
        } else {
            _messageRing[(_startIndex + _count) % _capacity] = message;
            _count++;
        }
    }
    if (wasEmpty) {
        _consumer->semaphore.signal();
    }
    return true;
}

void TBTransmitter::stop() {
    TBLog(TB_FUNC, "%s", "");
    uint64_t unsent = 0;
    {
        std::lock_guard<std::mutex> guard(_lock);
        _running = false;
        _consumer->cancelled.store(true);
        unsent = _count + _urgent.size();
        for (; _count > 0; _count--, _startIndex++) {
            _messageRing[_startIndex % _capacity].reset();
        }
        _urgent.clear();
    }
    // Not joined here: the caller may hold a lock that the consumer's current pass is waiting for
    // (a failed send reported to a session that is being cancelled). The pass ends on its own and
    // the thread leaves its loop; destruction joins it.
    _consumer->semaphore.signal();
    if (unsent > 0) {
        TBLogError(TB_FUNC, "stopped with %llu queued messages not sent", static_cast<unsigned long long>(unsent));
    }
}

uint64_t TBTransmitter::queueCount() const {
    std::lock_guard<std::mutex> guard(_lock);
    return _count + _urgent.size();
}

void TBTransmitter::setSupersedingType(uint8_t channel, uint8_t type) {
    const uint16_t kind = static_cast<uint16_t>(channel << 8 | type);
    std::lock_guard<std::mutex> guard(_lock);
    if (std::find(_supersedingKinds.begin(), _supersedingKinds.end(), kind) == _supersedingKinds.end())
        _supersedingKinds.push_back(kind);
}

void TBTransmitter::setUrgentChannel(uint8_t channel) {
    if (channel >= 32) return;
    _urgentChannels.fetch_or(1u << channel);
}

bool TBTransmitter::isUrgentChannel(uint8_t channel) const {
    return channel < 32 && (_urgentChannels.load() & (1u << channel)) != 0;
}

bool TBTransmitter::isRunning() const {
    std::lock_guard<std::mutex> guard(_lock);
    return _running;
}

void TBTransmitter::startConsumerThread_(TBTransmitterThread kind) {
    std::lock_guard<std::mutex> guard(_lock);
    if (!_running || _consumerThread.joinable()) {
        return;
    }
    try {
        _consumerThread = std::thread(consumerThread_, weak_from_this(), _consumer, kind, std::string(className_()));
    } catch (const std::system_error& error) {
        TBLogError(TB_FUNC, "cannot start the consumer thread: %s", error.what());
        // Nothing would ever send what is queued: refuse from now on.
        _running = false;
    }
}

void TBTransmitter::consumerThread_(std::weak_ptr<TBTransmitter> transmitter, std::shared_ptr<Consumer> consumer,
                                    TBTransmitterThread kind, std::string name) {
    pf::setCurrentThreadName(name);
    // The coalescing wait is half a millisecond: the kernel's default slack of 50 us on this
    // thread's timed waits would add a tenth to it.
    ::prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
    switch (kind) {
        case TBTransmitterThread::pen: pf::setCurrentThreadLatencySensitive(); break;
        case TBTransmitterThread::answering: pf::setCurrentThreadAnswering(); break;
        case TBTransmitterThread::bulk: pf::keepCurrentThreadOffLatencyProcessors(); break;
    }
    uint64_t remaining = 0;
    if (auto self = transmitter.lock()) {
        remaining = self->queueCount();
    }
    for (;;) {
        if (remaining == 0) {
            if (consumer->cancelled.load()) {
                break;
            }
            consumer->semaphore.wait();
        }
        if (consumer->cancelled.load()) {
            break;
        }
        // Held for the pass only: when this is the last reference, the transmitter is destroyed
        // here, its stop() cancels this thread and the loop ends below.
        auto self = transmitter.lock();
        if (!self) {
            break;
        }
        remaining = self->consumeByCoalescing_();
    }
    TBLog(TB_FUNC, "exit");
}

uint64_t TBTransmitter::consumeByCoalescing_() { return 0; }

bool TBTransmitter::preflight_(const std::shared_ptr<TBWriteData>&, uint8_t, uint8_t) { return true; }

std::shared_ptr<TBWriteData> TBTransmitter::popMessage_() {
    std::lock_guard<std::mutex> guard(_lock);
    if (!_urgent.empty()) {
        std::shared_ptr<TBWriteData> message = std::move(_urgent.front().message);
        _urgent.pop_front();
        return message;
    }
    if (_count == 0) {
        return nullptr;
    }
    std::shared_ptr<TBWriteData> message = std::move(_messageRing[_startIndex % _capacity]);
    _startIndex++;
    _count--;
    return message;
}

uint64_t TBTransmitter::popMessages_(std::shared_ptr<TBWriteData>* out, uint64_t max, uint64_t* bytes,
                                     uint64_t byteLimit, bool* limitReached) {
    std::lock_guard<std::mutex> guard(_lock);
    uint64_t popped = 0;
    while (popped < max && !_urgent.empty()) {
        uint64_t length = _urgent.front().message->length();
        if (*bytes > 0 && length > byteLimit - std::min(byteLimit, *bytes)) {
            *limitReached = true;
            return popped;
        }
        *bytes += length;
        out[popped++] = std::move(_urgent.front().message);
        _urgent.pop_front();
    }
    while (popped < max && _count > 0) {
        std::shared_ptr<TBWriteData>& slot = _messageRing[_startIndex % _capacity];
        uint64_t length = slot->length();
        if (*bytes > 0 && length > byteLimit - std::min(byteLimit, *bytes)) {
            *limitReached = true;
            break;
        }
        *bytes += length;
        out[popped++] = std::move(slot);
        _startIndex++;
        _count--;
    }
    return popped;
}

double TBTransmitter::now_() { return pf::monotonicNow(); }

bool TBTransmitter::mayKeepCoalescing_(double start) const {
    if (isCancelled_()) {
        return false;
    }
    double elapsed = now_() - start;
    return elapsed * 1e9 <= static_cast<double>(_maxCoalescingWaitTime.load());
}

void TBTransmitter::pause_(double start) const {
    const double end = start + static_cast<double>(_maxCoalescingWaitTime.load()) * 1e-9;
    if (end <= now_()) {
        return;
    }
    // Until the end of the coalescing time, not for what was left of it when this thread last
    // looked at the clock (a thread held up in between would wait that much longer). A message
    // queued meanwhile signals the semaphore (the queue was empty): the wait ends and the pass
    // takes it. The signal is used up here; stop's signal too, which is why the loop looks at the
    // cancel before it waits.
    _consumer->semaphore.waitUntil(end);
}

bool TBTransmitter::isCancelled_() const { return _consumer->cancelled.load(); }
