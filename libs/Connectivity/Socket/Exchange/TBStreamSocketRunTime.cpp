/*
 * Wraps a stream (SOCK_STREAM) socket in a run time that sends through a stream transmitter and
 * receives through a stream receiver. The factory builds both halves, runs init_, and only then
 * registers the run time as the transmitter's delegate, so transmitter failures come back through
 * transmitterDidFailWithError. A test hook in sendMessage can drop messages and report each one as
 * lost after a delay, on the pulse thread and under the delivery lock. On a pulse-back, the client
 * reports the bytes it received since the previous one, and the server turns that count into
 * throughput.
 */
#include "Connectivity/Socket/Exchange/TBStreamSocketRunTime.h"

#include <sys/socket.h>

#include <cmath>

#include "Connectivity/Socket/TBSocket.h"
#include "Connectivity/Socket/TBStreamReceiver.h"
#include "CorvaKit/Utils/TBLog.h"

std::shared_ptr<TBStreamSocketRunTime> TBStreamSocketRunTime::runTimeWithSocket(const std::shared_ptr<TBSocket>& socket,
                                                                                int64_t role) {
    if (!socket || socket->type() != SOCK_STREAM) {
        TBLogError(TB_FUNC, "Expected socket of type SOCK_STREAM");
        return nullptr;
    }
    // The constructor is protected, so make_shared cannot reach it and plain new is used.
    std::shared_ptr<TBStreamSocketRunTime> runTime(new TBStreamSocketRunTime(socket, role));
    if (!runTime->_transmitter || !runTime->_receiver) {
        TBLogError(TB_FUNC, "cannot make the transmitter or the receiver");
        return nullptr;
    }
    runTime->init_();
    // A weak_ptr to the run time can only be made once a shared_ptr owns it, so the delegate is
    // set here and not in the constructor.
    runTime->_transmitter->setDelegate(std::weak_ptr<TBStreamTransmitterDelegate>(runTime));
    return runTime;
}

// The role picks the transmitter thread: a server uses the bulk thread and any other role uses the
// pen thread.
TBStreamSocketRunTime::TBStreamSocketRunTime(std::shared_ptr<TBSocket> socket, int64_t role)
    : TBSocketRunTime(socket, role),
      _receiver(TBStreamReceiver::receiverWithSocket(socket, kTBStreamReceiverBufferSize, kTBStreamReceiverMaxMessages)),
      _transmitter(TBStreamTransmitter::transmitterWithSocket(socket, kTBTransmitterQueueCapacity,
                                                           role == TBPeerRoleServer ? TBTransmitterThread::bulk
                                                                                    : TBTransmitterThread::pen)) {}

TBStreamSocketRunTime::~TBStreamSocketRunTime() {
    if (!isClosed()) {
        close();
    }
    // The transmitter is stopped even when the run time was already closed, so its thread is not
    // left running past the object.
    if (_transmitter) {
        _transmitter->stop();
    }
}

void TBStreamSocketRunTime::didClose_() {
    // Nothing can go out on a closed socket; after the close, so that a send waiting for room in a
    // stream nobody reads any more wakes before the consumer is joined.
    _transmitter->stop();
}

void TBStreamSocketRunTime::setSimulationDrop(bool drop, uint64_t rate) {
    _simulationDropRate.store(rate);
    _simulationDropCount.store(0);
    // The drop flag is stored last, so a sender that sees it set also reads the new rate and a
    // count of zero.
    _simulationDrop.store(drop);
}

bool TBStreamSocketRunTime::sendMessage(const std::shared_ptr<TBWriteData>& message, uint8_t channel, uint8_t type,
                                        uint32_t ID, TBError*) {
    if (message && ID != 0) {
        message->setID(ID);
    }
    if (_simulationDrop.load() && channel != kTBRootChannel) {
        uint64_t count = _simulationDropCount.fetch_add(1) + 1;
        uint64_t rate = _simulationDropRate.load();
        // With a rate of 3, counts 1, 4 and 7 are dropped, since (4-1)%3 and (7-1)%3 are both 0.
        // The root channel is never dropped, and a dropped message still returns true as if it had
        // been sent.
        if (count == 1 || (rate != 0 && (count - 1) % rate == 0)) {
            simulateLoss_(ID, channel, type);
            return true;
        }
    }
    return _transmitter->sendMessage(message, channel, type, ID);
}

void TBStreamSocketRunTime::simulateLoss_(uint32_t ID, uint8_t channel, uint8_t type) {
    std::weak_ptr<TBSocketRunTime> weak = weak_from_this();
    // The closure captures only a weak reference, so a run time destroyed within the delay reports
    // nothing.
    pulseThread().runLoop().postAfter(kTBStreamSimulatedLossDelay, [weak, ID, channel, type] {
        auto runTime = weak.lock();
        if (!runTime) {
            return;
        }
        // Loss handlers run one at a time with the receive handlers.
        std::lock_guard<TBMessageDeliveryLock> guard(runTime->deliveryLock());
        runTime->didLoseMessages(&ID, 1, channel, type);
    });
}

void TBStreamSocketRunTime::transmitterDidFailWithError(TBStreamTransmitter&, const TBError& error) {
    reportSendFailure_(error);
}

bool TBStreamSocketRunTime::receiveSession_(TBError* error) {
    uint64_t session = 0;
    const std::shared_ptr<TBReadData>* messages = nullptr;
    uint64_t count = 0;
    if (!_receiver->beginSession(&session, &messages, &count, error)) {
        return false;
    }
    noteReceive_();
    // The messages point into the receiver's session, so they are posted before that session ends.
    postMessages(TBMessages(messages, count));
    _receiver->endReceiveSession(session);
    return true;
}

std::vector<std::shared_ptr<TBWriteData>> TBStreamSocketRunTime::clientPulseBackExtraMessages(const TBReadData&) {
    const uint64_t total = socket()->totalBytesReceived();
    // exchange stores the new total and returns the previous one in a single step. With a previous
    // total of 10 000 and a current one of 25 000, the client reports 15 000.
    const uint32_t bytes = static_cast<uint32_t>(total - _totalBytesReceivedLast.exchange(total));
    return {childMessage_(kTBPulseChildBytesReceived, &bytes, sizeof bytes)};
}

bool TBStreamSocketRunTime::serverDidReceivePulseBackChildMessage(const std::shared_ptr<TBReadData>& child) {
    if (child->messageInfo().type != kTBPulseChildBytesReceived) {
        return TBSocketRunTime::serverDidReceivePulseBackChildMessage(child);
    }
    // A child that is too short is logged and still counted as handled, so it never reaches the
    // base class.
    if (child->length() < sizeof(uint32_t)) {
        TBLogError(TB_FUNC, "bytes received of %d bytes, expected 4", static_cast<int>(child->length()));
        return true;
    }
    const uint32_t bytes = child->consume32();
    // Two pulses never leave at the same time: an interval of (next to) nothing is a repeated or
    // forged echo, and would make the averages infinite for good.
    double interval = pulseInterval_();
    // With 15 000 bytes over an interval of 0.5, last is 30 000. That value is then blended into
    // the smoothed throughput.
    double last = interval > 0 ? bytes / interval : 0;
    if (interval > 0 && std::isfinite(last)) {
        setLastThroughput(last);
        setThroughput(TBSmoothValue(last, throughput(), kTBThroughputSmoothing));
    }
    return true;
}
