#include "Connectivity/Socket/Exchange/TBDgramSocketRunTime.h"

#include <sys/socket.h>

#include <algorithm>
#include <cmath>

#include "Connectivity/Socket/TBDgramReceiver.h"
#include "Connectivity/Socket/TBSocket.h"
#include "CorvaKit/Utils/TBLog.h"
#include "Platform/Foundation/Clock.h"

std::shared_ptr<TBDgramSocketRunTime> TBDgramSocketRunTime::runTimeWithSocket(const std::shared_ptr<TBSocket>& socket,
                                                                              int64_t role) {
    if (!socket || socket->type() != SOCK_DGRAM) {
        TBLogError(TB_FUNC, "Expected socket of type SOCK_DGRAM");
        return nullptr;
    }
    std::shared_ptr<TBDgramSocketRunTime> runTime(new TBDgramSocketRunTime(socket, role));
    if (!runTime->_recvBook || !runTime->_sentBook || !runTime->_transmitter || !runTime->_receiver) {
        TBLogError(TB_FUNC, "cannot make the books, the transmitter or the receiver");
        return nullptr;
    }
    runTime->init_();
    runTime->_transmitter->setDelegate(std::weak_ptr<TBDgramTransmitterDelegate>(runTime));
    return runTime;
}

TBDgramSocketRunTime::TBDgramSocketRunTime(std::shared_ptr<TBSocket> socket, int64_t role)
    : TBSocketRunTime(socket, role),
      _recvBook(TBRecvBook::bookWithCapacity(kTBDgramRunTimeRecvBookCapacity, true)),
      _sentBook(TBSentBook::bookWithCapacity(kTBDgramRunTimeSentBookCapacity)),
      _lostPacketRangesCache(TBSentBook::kLostPacketRangesCacheCapacity),
      _lostMessageIDsCache(kTBDgramRunTimeMaxLossReport),
      _lostMessageSentInfoCache(kTBDgramRunTimeLostMessagesCapacity),
      _transmitter(TBDgramTransmitter::transmitterWithSocket(socket, kTBDgramTransmitterPacketLength,
                                                             kTBTransmitterQueueCapacity,
                                                             role == TBPeerRoleServer ? TBTransmitterThread::answering
                                                                                      : TBTransmitterThread::pen)),
      _receiver(TBDgramReceiver::receiverWithSocket(socket, kTBDgramReceiverPacketLength,
                                                    kTBDgramReceiverSessionCapacity)) {
    setRTT(0);
    setKeepAliveTimerEnabled(true);
}

TBDgramSocketRunTime::~TBDgramSocketRunTime() {
    if (!isClosed()) {
        close();
    }
    if (_transmitter) {
        _transmitter->stop();
    }
}

std::shared_ptr<TBDgramSocketRunTimeUnitTestDelegate> TBDgramSocketRunTime::unitTestDelegate() const {
    std::lock_guard<std::mutex> guard(_unitTestDelegateLock);
    return _unitTestDelegate;
}

void TBDgramSocketRunTime::setUnitTestDelegate(std::shared_ptr<TBDgramSocketRunTimeUnitTestDelegate> delegate) {
    std::lock_guard<std::mutex> guard(_unitTestDelegateLock);
    _unitTestDelegate = std::move(delegate);
}

// ---------------------------------------------------------------------------------------------
// Life cycle

void TBDgramSocketRunTime::startWithPulse_(bool pulse) {
    TBSocketRunTime::startWithPulse_(pulse);
    if (isClosed()) {
        TBLogError(TB_FUNC, "runtime has been closed");
        return;
    }
    if (role() == TBPeerRoleClient) {
        clientStartBackupPulseTimer_();
    }
}

void TBDgramSocketRunTime::setIdle_(bool idle) {
    if (isClosed()) {
        TBLogError(TB_FUNC, "runtime is closed, we should not get here (setIdle:%d)", idle ? 1 : 0);
        return;
    }
    TBSocketRunTime::setIdle_(idle);
    if (role() == TBPeerRoleClient) {
        if (idle) {
            clientStopBackupPulseTimer_();
        } else {
            clientStartBackupPulseTimer_();
        }
    }
}

void TBDgramSocketRunTime::close_() {
    clientStopBackupPulseTimer_();
    TBSocketRunTime::close_();
}

void TBDgramSocketRunTime::didClose_() {
    // After the socket is closed, so that a consumer blocked in a send wakes before it is joined.
    _transmitter->stop();
}

// ---------------------------------------------------------------------------------------------
// Sending

bool TBDgramSocketRunTime::sendMessage(const std::shared_ptr<TBWriteData>& message, uint8_t channel, uint8_t type,
                                       uint32_t ID, TBError*) {
    if (_transmitter->sendMessage(message, channel, type, ID)) {
        return true;
    }
    reportSendFailure_(TBError(className(), kTBRunTimeSendRefusedErrorCode));
    return false;
}

void TBDgramSocketRunTime::restartBooks() {
    _recvBook->restart();
    _recvBook->addPacketSeqNumber(0);
    _sentBook->clear();
    _bookLastPacketSeqNumber.store(0);
    _currentRecvBookAck.store(0);
    _pulseAnsweredUpTo.store(0);
    _recvBookToldUpTo.store(0);
    _totalBytesDelivered.store(0);
    _numberOfPacketsDelivered.store(0);
    _numberOfPacketsLost.store(0);
}

void TBDgramSocketRunTime::transmitterWillSendPacket(TBDgramTransmitter&, const std::shared_ptr<TBWriteData>& packet,
                                                     const std::vector<std::shared_ptr<TBWriteData>>& messages) {
    for (const auto& message : messages) {
        _sentBook->addMessage(message, packet);
    }
    if (auto hook = unitTestDelegate()) {
        hook->socketRunTimeWillSendPacket(*this, packet, messages);
    }
}

void TBDgramSocketRunTime::transmitterFailedToSendPacket(TBDgramTransmitter&, const std::shared_ptr<TBWriteData>&,
                                                         const std::vector<std::shared_ptr<TBWriteData>>&,
                                                         const TBError& error) {
    reportSendFailure_(error);
}

// ---------------------------------------------------------------------------------------------
// Receiving

bool TBDgramSocketRunTime::receiveSession_(TBError* error) {
    uint64_t session = 0;
    const std::shared_ptr<TBReadData>* packets = nullptr;
    uint64_t packetsCount = 0;
    const std::shared_ptr<TBReadData>* messages = nullptr;
    uint64_t messagesCount = 0;
    if (!_receiver->beginSession(&session, &packets, &packetsCount, &messages, &messagesCount, error)) {
        return false;
    }
    // Only what the receiver accepted shows that the peer is there: datagrams it drops (far
    // ahead, too late) must not keep a link alive that delivers nothing.
    if (packetsCount > 0) {
        noteReceive_();
    }
    if (_receiver->sessionResynchronised()) {
        // What was left behind can no longer be told to the peer (no book spans that far): the
        // book starts again where the window reads on, so that the run's packets dropped before
        // it followed them are told lost.
        _recvBook->restart();
        _recvBook->addPacketSeqNumber(_receiver->resynchronisedAfter());
    }
    if (_receiver->sessionWentBack()) {
        // The numbers above where the window last took the peer's numbering, and not yet told,
        // were never the peer's: the book must not name the peer's own packets below them as
        // lost, nor hold them out of order. What a book told stays: the peer reads on from the
        // last number it took from a book, and a book without it would be refused, with every
        // loss in it. Back from a numbering it had followed, the window resumes where it left the
        // peer's, and what the peer sent after that and the window dropped meanwhile is told lost,
        // also when a numbering far ahead had started the book again.
        const uint32_t keep = std::max(_receiver->wentBackResumes(), _recvBookToldUpTo.load());
        _recvBook->forgetAfter(keep);
        if (_receiver->wentBackFromFollowed() &&
            (_recvBook->numberOfPackets() == 0 || _recvBook->lastPacketSeqNumber() < keep)) {
            _recvBook->restart();
            _recvBook->addPacketSeqNumber(keep);
        }
        uint32_t was = _pulseAnsweredUpTo.load();
        while (was > keep && !_pulseAnsweredUpTo.compare_exchange_weak(was, keep)) {
        }
    }
    // Numbers the window takes again below what the book holds (after a go-back) stay as the
    // book has them: a book only grows upwards.
    const uint32_t held = _recvBook->numberOfPackets() > 0 ? _recvBook->lastPacketSeqNumber() : 0;
    for (uint64_t i = 0; i < packetsCount; i++) {
        if (packets[i]->packetInfo().sequenceNumber > held || _recvBook->numberOfPackets() == 0) {
            _recvBook->addPackets(packets + i, packetsCount - i);
            break;
        }
    }
    // A number that came again with other bytes was taken for a datagram the peer never sent (or
    // the peer's was): told lost, so that the peer sends its messages again. Not once a book told
    // it received: the peer reads on after the last number it took from a book, and a gap there
    // would make it refuse every book after.
    const uint32_t told = _recvBookToldUpTo.load();
    for (uint32_t number : _receiver->sessionConflicts()) {
        if (number > told && _recvBook->forgetPacketSeqNumber(number)) {
            TBLog(TB_FUNC, "packet #%u came again with other bytes: told lost", number);
        } else {
            TBLogError(TB_FUNC, "packet #%u came again with other bytes after it was told received", number);
        }
    }
    postMessages(TBMessages(messages, messagesCount));
    // What a datagram now in doubt carried may have been a forger's: its channels ask the peer
    // for it again where they can.
    if (const uint32_t doubted = _receiver->sessionDoubtedChannels()) {
        for (uint8_t channel = 1; channel < TBNumberOfChannels; channel++) {
            if (doubted & (1u << channel)) didDoubtReceivedMessages(channel);
        }
    }
    _receiver->endReceiveSession(session);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Backup pulse (client)

void TBDgramSocketRunTime::clientStartBackupPulseTimer_() {
    std::lock_guard<std::mutex> guard(timersLock_());
    if (idle() || _clientBackupPulseTimer) {
        return;
    }
    double now = pf::absoluteTimeNow();
    socket()->setLastSendTimestamp(now);
    socket()->setLastRecvTimestamp(now);
    noteReceive_();
    _clientBackupPulseTimer = scheduleTimer_(kTBClientBackupPulseInterval, [](TBSocketRunTime& runTime) {
        static_cast<TBDgramSocketRunTime&>(runTime).clientBackupPulseTimer_();
    });
}

void TBDgramSocketRunTime::clientStopBackupPulseTimer_() {
    std::shared_ptr<pf::Timer> timer;
    {
        std::lock_guard<std::mutex> guard(timersLock_());
        timer = std::move(_clientBackupPulseTimer);
    }
    if (timer) {
        timer->cancel();
    }
}

void TBDgramSocketRunTime::clientBackupPulseTimer_() {
    if (idle()) {
        clientStopBackupPulseTimer_();
        return;
    }
    if (pf::monotonicNow() - lastRecvTime() < kTBClientBackupPulseInterval) {
        return;
    }
    if (socket()->descriptor() < 0) {
        TBLogError(TB_FUNC, "invalid socket, we should never get here");
        clientStopBackupPulseTimer_();
        return;
    }
    const uint8_t byte = 0;
    auto message = TBWriteData::writeDataWithBytes(&byte, 1);
    TBError error;
    if (!message || !sendRootMessage(message, kTBRootMessageBackupPulse, &error)) {
        TBLogError(TB_FUNC, "Backup-Pulse failure: %s", error.description().c_str());
    }
}

// ---------------------------------------------------------------------------------------------
// Pulses

std::shared_ptr<TBWriteData> TBDgramSocketRunTime::recvBookMessage_(uint32_t most) {
    // What a jump still in doubt brought stays in the book but is not told yet.
    const uint32_t upTo = std::min(_receiver->bookableUpTo(), most);
    // A book longer than a pulse may carry is told in parts, the oldest first: the rest goes once
    // the peer has acknowledged this part. Clearing it would leave its gaps untold for good.
    uint32_t named = 0;
    auto encoding = _recvBook->writeDataFitting(upTo, kTBPulseMaxRecvBookLength, &named);
    if (!encoding) {
        TBLogError(TB_FUNC, "encoded recvBook is nil, probably overflow.. zeroing it out");
        _recvBook->clear();
        return nullptr;
    }
    if (!encoding->makeMessageForChannel(kTBRootChannel, kTBPulseChildRecvBook)) {
        return nullptr;
    }
    uint32_t told = _recvBookToldUpTo.load();
    while (named > told && !_recvBookToldUpTo.compare_exchange_weak(told, named)) {
    }
    return encoding;
}

std::vector<std::shared_ptr<TBWriteData>> TBDgramSocketRunTime::serverPulseMessages() {
    auto messages = TBSocketRunTime::serverPulseMessages();
    if (auto book = recvBookMessage_()) {
        messages.push_back(std::move(book));
    }
    const uint32_t ack = _currentRecvBookAck.load();
    messages.push_back(childMessage_(kTBPulseChildBookAck, &ack, sizeof ack));
    return messages;
}

std::shared_ptr<TBWriteData> TBDgramSocketRunTime::clientDidReceivePulseChildMessage(const std::shared_ptr<TBReadData>& child) {
    switch (child->messageInfo().type) {
        case kTBPulseChildTimestamp:
            return TBSocketRunTime::clientDidReceivePulseChildMessage(child);
        case kTBPulseChildBookAck:
            unisexDidReceiveBookAck_(child);
            return nullptr;
        case kTBPulseChildRecvBook:
            return clientDidReceiveRecvBookData_(child);
        default:
            return nullptr;
    }
}

std::vector<std::shared_ptr<TBWriteData>> TBDgramSocketRunTime::clientPulseBackExtraMessages(const TBReadData& pulse) {
    // Numbers above the pulse's own came before it was answered: out of order, or not the peer's
    // at all (a datagram numbered as its next, whose own is still on the way and would show it
    // forged). The peer has sent them by the time it reads this book and would take them as
    // received for good; the next pulse's answer tells them. A late pulse does not take back
    // what an answer told before.
    uint32_t most = pulse.packetInfo().sequenceNumber;
    uint32_t told = _pulseAnsweredUpTo.load();
    while (most > told && !_pulseAnsweredUpTo.compare_exchange_weak(told, most)) {
    }
    most = std::max(most, told);
    if (auto book = recvBookMessage_(most)) {
        return {std::move(book)};
    }
    return {};
}

bool TBDgramSocketRunTime::serverDidReceivePulseBackChildMessage(const std::shared_ptr<TBReadData>& child) {
    switch (child->messageInfo().type) {
        case kTBPulseChildBookAck:
            unisexDidReceiveBookAck_(child);
            return true;
        case kTBPulseChildRecvBook:
            serverDidReceiveBookData_(child);
            return true;
        default:
            return TBSocketRunTime::serverDidReceivePulseBackChildMessage(child);
    }
}

void TBDgramSocketRunTime::unisexDidReceiveBookAck_(const std::shared_ptr<TBReadData>& child) {
    // An acknowledgement beyond every book told is not the peer's: trimmed to it, the book would
    // never tell the losses before it.
    if (!child || child->length() < 4) {
        _recvBook->trimWithAckReadData(child);  // the error line
        return;
    }
    const uint32_t ack = child->consume32();
    const uint32_t told = _recvBookToldUpTo.load();
    if (ack > told) {
        TBLogError(TB_FUNC, "Ignored the acknowledgement of a book up to #%u: no book named more than #%u", ack, told);
        return;
    }
    _recvBook->trimWithAck(&ack);
}

std::shared_ptr<TBWriteData> TBDgramSocketRunTime::clientDidReceiveRecvBookData_(const std::shared_ptr<TBReadData>& child) {
    auto book = TBRecvBook::bookWithReadData(child);
    if (!book) {
        return nullptr;
    }
    processRecvBook_(book);
    auto ack = book->ackWriteData();
    if (!ack || !ack->makeMessageForChannel(kTBRootChannel, kTBPulseChildBookAck)) {
        return nullptr;
    }
    return ack;
}

void TBDgramSocketRunTime::serverDidReceiveBookData_(const std::shared_ptr<TBReadData>& child) {
    auto book = TBRecvBook::bookWithReadData(child);
    if (!book) {
        return;
    }
    uint64_t bytes = processRecvBook_(book);
    // Two pulses never leave at the same time: an interval of (next to) nothing is a repeated or
    // forged echo, and would make the averages infinite for good.
    double interval = pulseInterval_();
    double last = interval > 0 ? static_cast<double>(bytes) / interval : 0;
    if (interval > 0 && std::isfinite(last)) {
        setLastThroughput(last);
        setThroughput(TBSmoothValue(last, throughput(), kTBThroughputSmoothing));
    }
    _currentRecvBookAck.store(book->ack());
}

// ---------------------------------------------------------------------------------------------
// Books

uint64_t TBDgramSocketRunTime::processRecvBook_(const std::shared_ptr<TBRecvBook>& book) {
    const uint32_t processed = _bookLastPacketSeqNumber.load();
    if (book->numberOfPackets() == 0 || book->lastPacketSeqNumber() <= processed) {
        return 0;
    }
    const uint32_t last = book->lastPacketSeqNumber();
    // A book naming packets this side never sent is not the peer's: taken, it would set the mark
    // past every real book to come, and the losses they report would never be repaired.
    const uint32_t sent = _sentBook->lastPacketSeqNumber();
    if (last > sent) {
        TBLogError(TB_FUNC, "Ignored recvBook up to #%u: nothing was sent after #%u", last, sent);
        return 0;
    }
    if (!book->trimFromPacketSeqNumber(processed)) {
        TBLogError(TB_FUNC, "recvBook trimFromPacketSeqNumber failed");
        return 0;
    }
    _bookLastPacketSeqNumber.store(last);
    return processRelevantRecvBook_(book);
}

uint64_t TBDgramSocketRunTime::processRelevantRecvBook_(const std::shared_ptr<TBRecvBook>& book) {
    uint64_t gaps = _lostPacketRangesCache.size();
    book->getMissingRanges(_lostPacketRangesCache.data(), &gaps);
    uint64_t bytes = _sentBook->dataLengthForPacketsInRange(book->packetsRange(), _lostPacketRangesCache.data(), gaps);
    _totalBytesDelivered.fetch_add(bytes);
    const uint64_t lost = book->numberOfLostPackets();
    _numberOfPacketsLost.fetch_add(lost);
    _numberOfPacketsDelivered.fetch_add(book->numberOfPackets());
    if (lost > 0) {
        notifyForLostMessagesWithRecvBook_(book);
    }
    return bytes;
}

void TBDgramSocketRunTime::notifyForLostMessagesWithRecvBook_(const std::shared_ptr<TBRecvBook>& book) {
    // The mark has moved past the whole book: every loss it names is told now, lookup after
    // lookup, however many one lookup holds.
    TBLostMessagesCursor cursor;
    uint64_t gathered = 0;
    uint8_t channel = 0;
    uint8_t type = 0;
    while (!cursor.done) {
        uint64_t count = _lostMessageSentInfoCache.size();
        _sentBook->getLostMessages(_lostMessageSentInfoCache.data(), &count, book, &cursor);
        for (uint64_t i = 0; i < count; i++) {
            const TBSentMessageEntry& entry = _lostMessageSentInfoCache[i];
            if (gathered > 0 &&
                (entry.channel != channel || entry.type != type || gathered == _lostMessageIDsCache.size())) {
                didLoseMessages(_lostMessageIDsCache.data(), gathered, channel, type);
                gathered = 0;
            }
            channel = entry.channel;
            type = entry.type;
            _lostMessageIDsCache[gathered++] = entry.ID;
        }
    }
    if (gathered > 0) {
        didLoseMessages(_lostMessageIDsCache.data(), gathered, channel, type);
    }
}
