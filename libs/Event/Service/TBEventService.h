// TBEventService: the service of the event channel.
//
// It sends the tablet's records to the desktop as windows of every unacknowledged record,
// acknowledges the windows the desktop sends, resends the window when the link reports it lost,
// and tells observers about each record on its way: before it is sent, once the desktop has
// acknowledged it, and when one arrives from the desktop.
//
//     auto events = TBService::clientServiceWithChannel<TBEventService>(host->channel(TBChannelEvent));
//     events->addObserverForOutgoingEventTypes(inputManager, kPenTypes, 6);
//     TBEventStruct down = TBEventStream::event();
//     down.setType(TBEventPenDownType);
//     events->sendEvent(&down);                 // down.sequenceNumber() is now its number
//
// On the event channel, both ways, as datagram messages:
//   type 1  acknowledgement: u32 ack of the sender's destination stream; message identifier the same
//   type 2  window: u32 first number, the unacknowledged records, the end record; message
//           identifier the number after the newest record of the window
// The identifiers come back in loss reports, so the service can tell whether the lost message is
// still the newest of its kind.
//
// A connection has its own pair of streams, made on connect and dropped on disconnect, so both
// sides number records from 0 on each connection.
//
// Threads: sendEvents() and the willSend notifications on the main thread; receive and loss
// handling on the receive thread, inside the delivery lock; connect and disconnect on the pulse
// thread. didDeliver and didReceive notifications are posted to the main queue, each with its own
// copy of the record.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "Connectivity/API/TBService.h"
#include "Event/Service/TBEventNotificationCenter.h"
#include "Event/Stream/TBEventStream.h"

class TBEventService : public TBService {
public:
    // Resends of one window at most, until the next new send.
    static constexpr int64_t kMaxResends = 251;

    TBEventService(std::shared_ptr<TBChannel> channel, int64_t role);
    const char* className() const override { return "TBEventService"; }

    // Adds the records to the outgoing stream (the caller's records come back numbered), tells the
    // outgoing observers and sends the window of every unacknowledged record. False when the
    // channel is down, there is no stream or the send fails; records added before a failed send
    // go out with the next window. Main thread.
    bool sendEvent(TBEventStruct* event) { return sendEvents(event, 1); }
    bool sendEvents(TBEventStruct* events, uint64_t count);

    // Observers by event type, for each direction. The lists outlive connections.
    void addObserverForOutgoingEventType(const std::shared_ptr<TBEventFlowObserver>& observer, uint8_t type);
    void removeObserverForOutgoingEventType(const std::shared_ptr<TBEventFlowObserver>& observer, uint8_t type);
    void addObserverForIncomingEventType(const std::shared_ptr<TBEventFlowObserver>& observer, uint8_t type);
    void removeObserverForIncomingEventType(const std::shared_ptr<TBEventFlowObserver>& observer, uint8_t type);
    // The single-type operation for each type in order.
    void addObserverForOutgoingEventTypes(const std::shared_ptr<TBEventFlowObserver>& observer, const uint8_t* types,
                                          uint64_t count);
    void removeObserverForOutgoingEventTypes(const std::shared_ptr<TBEventFlowObserver>& observer,
                                             const uint8_t* types, uint64_t count);
    void addObserverForIncomingEventTypes(const std::shared_ptr<TBEventFlowObserver>& observer, const uint8_t* types,
                                          uint64_t count);
    void removeObserverForIncomingEventTypes(const std::shared_ptr<TBEventFlowObserver>& observer,
                                             const uint8_t* types, uint64_t count);

    const std::shared_ptr<TBEventNotificationCenter>& outgoingCenter() const { return _outgoingCenter; }
    const std::shared_ptr<TBEventNotificationCenter>& incomingCenter() const { return _incomingCenter; }
    // The current connection's streams; nullptr while disconnected.
    std::shared_ptr<TBEventSourceStream> sourceStream() const;
    std::shared_ptr<TBEventDestinationStream> destinationStream() const;
    // Resends of the window since the last new send.
    int64_t resendCount() const { return _resendCount.load(); }

    // Service hooks.
    void didConnect() override;
    void didDisconnect() override;
    void dgramDidReceiveMessages(TBMessages messages, uint8_t type) override;
    void dgramDidLoseMessagesWithID(const uint32_t* messageIDs, uint64_t count, uint8_t type) override;
    void dgramDidDoubtReceivedMessages() override;

private:
    void willSendEvent_(const TBEventStruct* event);
    void didDeliverEvent_(const TBEventStruct* event);
    void didReceiveEvent_(const TBEventStruct* event);
    void fireEventNotificationCenter_(const std::shared_ptr<TBEventNotificationCenter>& center,
                                      TBEventFlowOperation operation, const TBEventStruct* event);
    void sendAck_(const std::shared_ptr<TBEventDestinationStream>& destination);
    void resendEvent_(const std::shared_ptr<TBEventSourceStream>& source);
    void receiveAcks_(TBMessages messages);
    void receiveWindows_(TBMessages messages);

    const std::shared_ptr<TBEventNotificationCenter> _outgoingCenter;
    const std::shared_ptr<TBEventNotificationCenter> _incomingCenter;

    // Replaced on the pulse thread, read on the main and receive threads.
    mutable std::mutex _streamsMutex;
    std::shared_ptr<TBEventSourceStream> _srcStream;
    std::shared_ptr<TBEventDestinationStream> _dstStream;

    std::atomic<int64_t> _resendCount{0};

    // Copies of the records an acknowledgement covered, made while the source stream is locked.
    // Receive thread only (the delivery lock serialises receive hooks).
    std::array<TBEventStruct, TBEventStream::kDefaultCapacity> _acknowledged;
};
