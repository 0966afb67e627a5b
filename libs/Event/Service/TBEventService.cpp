/*
 * Sending adds the records to the source stream, tells the willSend observers at once and sends
 * the whole unacknowledged window as one datagram message. Received messages are split by type. An
 * acknowledgement updates the source stream, and the records it covered go to didDeliver. A window
 * syncs the destination stream, is always acknowledged, and each new record goes to didReceive.
 * Loss reports and doubts resend the newest window or acknowledgement, bounded by an atomic count
 * that each new send resets. Every handler takes its own shared_ptr to a stream, so a disconnect
 * midway leaves it a stream to finish with.
 */
#include "Event/Service/TBEventService.h"

#include "CorvaKit/Data/TBReadData.h"
#include "CorvaKit/Data/TBWriteData.h"
#include "CorvaKit/Utils/TBLog.h"
#include "Platform/Foundation/RunLoop.h"

namespace {

// The message identifier of a window: the number after its newest record.
uint32_t windowID(const std::shared_ptr<TBWriteData>& window) {
    const uint8_t* bytes = window->bytes();
    uint64_t length = window->length();
    // With fewer bytes than the header plus one record, the subtraction below could wrap, so 0 is
    // returned instead.
    if (!bytes || length < 4 + kTBEventStructSize) return 0;
    // The first record's number, read little-endian from the first four bytes.
    uint32_t first = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                     static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    // Length includes the end record. With first 10 and three records, length is 4 + 4 × size: (4
    // × size) / size − 1 = 3, giving 13, the number after record 12.
    return first + static_cast<uint32_t>((length - 4) / kTBEventStructSize - 1);
}

}  // namespace

TBEventService::TBEventService(std::shared_ptr<TBChannel> channel, int64_t role)
    : TBService(std::move(channel), role),
      _outgoingCenter(std::make_shared<TBEventNotificationCenter>()),
      _incomingCenter(std::make_shared<TBEventNotificationCenter>()) {}

std::shared_ptr<TBEventSourceStream> TBEventService::sourceStream() const {
    std::lock_guard<std::mutex> guard(_streamsMutex);
    return _srcStream;
}

std::shared_ptr<TBEventDestinationStream> TBEventService::destinationStream() const {
    std::lock_guard<std::mutex> guard(_streamsMutex);
    return _dstStream;
}

// ---- connection

void TBEventService::didConnect() {
    TBLog(TB_FUNC, "%s", "");
    // The new streams are built before the lock is taken, so the lock covers only the exchange.
    // Replacing the previous pair restarts numbering.
    auto source = TBEventSourceStream::eventStream();
    auto destination = TBEventDestinationStream::eventStream();
    // A window holds every record not yet acknowledged: on a stream, where windows are never lost,
    // one that has not left yet is overtaken by the next, and only the newest goes.
    if (auto c = channel())
        if (auto runTime = c->driver() ? c->driver()->dgramRunTime() : nullptr)
            runTime->setSupersedingType(c->number(), kTBEventMessageTypeWindow);
    std::lock_guard<std::mutex> guard(_streamsMutex);
    _srcStream = std::move(source);
    _dstStream = std::move(destination);
}

void TBEventService::didDisconnect() {
    TBLog(TB_FUNC, "%s", "");
    std::shared_ptr<TBEventSourceStream> source;
    std::shared_ptr<TBEventDestinationStream> destination;
    {
        std::lock_guard<std::mutex> guard(_streamsMutex);
        // After the swap, sourceStream() and destinationStream() return nullptr, and later receive
        // handlers log and drop their messages.
        source.swap(_srcStream);
        destination.swap(_dstStream);
    }
    // The streams go here, outside the lock; a receive thread still holding one finishes with it.
}

// ---- sending

bool TBEventService::sendEvents(TBEventStruct* events, uint64_t count) {
    if (!channel() || !channel()->isConnected()) {
        TBLogError(TB_FUNC, "Cannot send events, channel is disconnected");
        return false;
    }
    // Each new send restores the full resend budget, so kMaxResends limits resends between sends,
    // not over the connection.
    _resendCount.store(0);
    auto source = sourceStream();
    if (!source) {
        TBLogError(TB_FUNC, "_srcStream is nil");
        return false;
    }
    // The records enter the stream before any later step can fail, which is why a failed send
    // still leaves them for the next window.
    auto window = source->writeDataAddingEvents(events, count);
    if (!window) {
        TBLogError(TB_FUNC, "wdata is nil");
        return false;
    }
    // willSend observers are called synchronously on the caller's records, in array order, after
    // numbering and before the datagram leaves.
    for (uint64_t i = 0; i < count; i++) willSendEvent_(&events[i]);
    TBError error;
    // The identifier is what a loss report later hands back to dgramDidLoseMessagesWithID.
    if (!dgramSendMessage(window, kTBEventMessageTypeWindow, windowID(window), &error)) {
        TBLogError(TB_FUNC, "send failed err:%s", error.description().c_str());
        return false;
    }
    return true;
}

void TBEventService::resendEvent_(const std::shared_ptr<TBEventSourceStream>& source) {
    // Checked and counted in one step: the count is reset on main by the next send while the
    // receive thread counts here.
    int64_t count = _resendCount.load();
    // On failure, compare_exchange_weak reloads count and the limit is checked again. If
    // sendEvents resets the count to 0 between the load and the exchange, the exchange fails and
    // the loop retries from 0. At 251, every call returns here until the next send.
    do {
        if (count >= kMaxResends) {
            TBLogError(TB_FUNC, "I've tried to resend already enough times, will stop now.");
            return;
        }
    } while (!_resendCount.compare_exchange_weak(count, count + 1));
    // The resend uses whatever writeData() returns now, with its identifier computed afresh.
    auto window = source->writeData();
    if (!window) {
        TBLogError(TB_FUNC, "wdata is nil");
        return;
    }
    TBError error;
    if (!dgramSendMessage(window, kTBEventMessageTypeWindow, windowID(window), &error)) {
        TBLogError(TB_FUNC, "send failed err:%s", error.description().c_str());
    }
}

void TBEventService::sendAck_(const std::shared_ptr<TBEventDestinationStream>& destination) {
    auto payload = destination->acknowledgementWriteData();
    TBError error;
    // A missing payload and a failed send end in the same log line. The identifier is the
    // acknowledgement value that loss handling compares against.
    if (!payload || !dgramSendMessage(payload, kTBEventMessageTypeAck, destination->acknowledgement(), &error)) {
        TBLogError(TB_FUNC, "failed to send ack err:%s", error.description().c_str());
    }
}

// ---- receiving

void TBEventService::dgramDidReceiveMessages(TBMessages messages, uint8_t type) {
    switch (type) {
        case kTBEventMessageTypeAck: receiveAcks_(messages); break;
        case kTBEventMessageTypeWindow: receiveWindows_(messages); break;
        default:
            // One log line per message of the unknown type; the messages themselves are dropped.
            for (size_t i = 0; i < messages.size(); i++) TBLogError(TB_FUNC, "Unknown type: %d", type);
            break;
    }
}

void TBEventService::receiveAcks_(TBMessages messages) {
    auto source = sourceStream();
    if (!source) {
        // Late messages of a connection that has gone: nothing to apply them to.
        TBLog(TB_FUNC, "no stream, %d acknowledgements ignored", static_cast<int>(messages.size()));
        return;
    }
    for (const auto& message : messages) {
        // count goes in as the capacity of _acknowledged and comes back as the number of records
        // this acknowledgement covered. It is reset for every message.
        int64_t count = static_cast<int64_t>(_acknowledged.size());
        source->updateWithAckReadData(message, _acknowledged.data(), &count);
        // Each record is copied again when it is posted, so the next message may overwrite
        // _acknowledged at once.
        for (int64_t i = 0; i < count; i++) didDeliverEvent_(&_acknowledged[static_cast<size_t>(i)]);
    }
}

void TBEventService::receiveWindows_(TBMessages messages) {
    auto destination = destinationStream();
    if (!destination) {
        TBLog(TB_FUNC, "no stream, %d windows ignored", static_cast<int>(messages.size()));
        return;
    }
    for (const auto& message : messages) {
        // A failed sync ends the whole batch: later messages are neither synced nor acknowledged.
        if (!destination->syncWithReadData(message)) {
            TBLogError(TB_FUNC, "_dstStream failed to sync");
            return;
        }
        // Every window is acknowledged, also one that brought nothing new: its sender may have
        // lost the last acknowledgement.
        sendAck_(destination);
        while (const TBEventStruct* event = destination->consumeEvent()) didReceiveEvent_(event);
    }
}

void TBEventService::dgramDidLoseMessagesWithID(const uint32_t* messageIDs, uint64_t count, uint8_t type) {
    // A zero count, which is also asserted, or a null array returns here, so messageIDs[count - 1]
    // is never read out of range.
    if (!TBAssert(count > 0, "count > 0") || !messageIDs) return;
    // Only the newest loss matters: an older window or acknowledgement has been overtaken anyway.
    uint32_t last = messageIDs[count - 1];
    if (type == kTBEventMessageTypeAck) {
        auto destination = destinationStream();
        // The acknowledgement is resent only if the lost one carried the destination's current
        // value. A newer one already sent supersedes it.
        if (destination && last == destination->acknowledgement()) {
            TBLog(TB_FUNC, "Resending event stream");
            sendAck_(destination);
        }
    } else if (type == kTBEventMessageTypeWindow) {
        auto source = sourceStream();
        // The window is resent only when the lost identifier equals source->ack(); any other loss
        // is ignored.
        if (source && last == source->ack()) {
            TBLog(TB_FUNC, "Resending event stream");
            resendEvent_(source);
        }
    }
}

void TBEventService::dgramDidDoubtReceivedMessages() {
    // The link dropped or took datagrams under a numbering the peer never sent, and no loss report
    // brings those back: one may have been the peer's acknowledgement. The records still waiting
    // go again, and the peer acknowledges every window it gets.
    auto source = sourceStream();
    // A resend happens only while records remain, and it draws on the same resend budget as loss
    // reports.
    if (source && source->length() > 0) {
        TBLog(TB_FUNC, "Resending event stream");
        resendEvent_(source);
    }
}

// ---- observers

void TBEventService::willSendEvent_(const TBEventStruct* event) {
    // Unlike the other two operations, willSend is not posted: it runs on the calling thread with
    // the caller's record.
    _outgoingCenter->notifyObserversOfEvent(event, TBEventFlowOperation::willSendEvent, *this);
}

void TBEventService::didDeliverEvent_(const TBEventStruct* event) {
    fireEventNotificationCenter_(_outgoingCenter, TBEventFlowOperation::didDeliverEvent, event);
}

void TBEventService::didReceiveEvent_(const TBEventStruct* event) {
    fireEventNotificationCenter_(_incomingCenter, TBEventFlowOperation::didReceiveEvent, event);
}

void TBEventService::fireEventNotificationCenter_(const std::shared_ptr<TBEventNotificationCenter>& center,
                                                  TBEventFlowOperation operation, const TBEventStruct* event) {
    if (!event) return;
    // A copy of its own: the ring slot may be written again before the main queue gets to it.
    TBEventStruct copy = *event;
    // The block holds the service weakly and the center strongly. If the service is gone before
    // the main queue runs the block, no observer is called.
    std::weak_ptr<TBService> weakSelf = weak_from_this();
    pf::postToMain([weakSelf, center, operation, copy] {
        // The cast is valid because the weak reference came from this TBEventService.
        auto self = std::static_pointer_cast<TBEventService>(weakSelf.lock());
        if (self) center->notifyObserversOfEvent(&copy, operation, *self);
    });
}

void TBEventService::addObserverForOutgoingEventType(const std::shared_ptr<TBEventFlowObserver>& observer,
                                                     uint8_t type) {
    _outgoingCenter->addObserver(observer, type);
}

void TBEventService::removeObserverForOutgoingEventType(const std::shared_ptr<TBEventFlowObserver>& observer,
                                                        uint8_t type) {
    _outgoingCenter->removeObserver(observer, type);
}

void TBEventService::addObserverForIncomingEventType(const std::shared_ptr<TBEventFlowObserver>& observer,
                                                     uint8_t type) {
    _incomingCenter->addObserver(observer, type);
}

void TBEventService::removeObserverForIncomingEventType(const std::shared_ptr<TBEventFlowObserver>& observer,
                                                        uint8_t type) {
    _incomingCenter->removeObserver(observer, type);
}

void TBEventService::addObserverForOutgoingEventTypes(const std::shared_ptr<TBEventFlowObserver>& observer,
                                                      const uint8_t* types, uint64_t count) {
    // A null types array adds nothing. Each type is added separately, so a type given twice is
    // logged by the center and skipped.
    for (uint64_t i = 0; types && i < count; i++) addObserverForOutgoingEventType(observer, types[i]);
}

void TBEventService::removeObserverForOutgoingEventTypes(const std::shared_ptr<TBEventFlowObserver>& observer,
                                                         const uint8_t* types, uint64_t count) {
    for (uint64_t i = 0; types && i < count; i++) removeObserverForOutgoingEventType(observer, types[i]);
}

void TBEventService::addObserverForIncomingEventTypes(const std::shared_ptr<TBEventFlowObserver>& observer,
                                                      const uint8_t* types, uint64_t count) {
    for (uint64_t i = 0; types && i < count; i++) addObserverForIncomingEventType(observer, types[i]);
}

void TBEventService::removeObserverForIncomingEventTypes(const std::shared_ptr<TBEventFlowObserver>& observer,
                                                         const uint8_t* types, uint64_t count) {
    for (uint64_t i = 0; types && i < count; i++) removeObserverForIncomingEventType(observer, types[i]);
}
