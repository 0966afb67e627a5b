// The desktop's side of the event channel (5): it merges the tablet's windows of 40-byte records,
// acknowledges them as a script says, and sends windows of its own records (actions) to the tablet.
//
// Written on its own from the wire layout, without the tablet's stream code, so that a mistake
// made the same way on both sides still shows. Every rule the tablet breaks is a failure line.
//
//     auto events = vxpeer::PeerEvents::attach(peer);        // takes channel 5's handler
//     events->setAckScript(vxpeer::ackScripts::withholdFirst(2));
//     ... the tablet sends ...
//     peer.waitFor([&] { return events->recordCount() == 3; });
//     EXPECT_TRUE(events->failures().empty());
//     events->sendAction(1);                                  // an action record to the tablet
//
// Drop it before the peer goes: it keeps a reference to the peer.
//
// The desktop repairs its own losses by time: it resends its window while records stay
// unacknowledged, and repeats its last acknowledgement a few times after each window (a lost
// acknowledgement would otherwise leave the tablet waiting); and when the tablet's books name an
// acknowledgement lost, it sends the newest again.
//
// Threads: the handlers run on the desktop's receive thread; one timer thread of its own; every
// operation may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DesktopPeer/ControlWire.h"

namespace vxpeer {

class DesktopPeer;

namespace events {
inline constexpr uint8_t kChannel = 5;
inline constexpr uint8_t kAckType = 1;
inline constexpr uint8_t kWindowType = 2;
inline constexpr size_t kRecordLength = 40;
inline constexpr uint8_t kEndByte = 0x21;
inline constexpr uint8_t kActionType = 32;
inline constexpr uint8_t kLastTabletType = 31;  // types 1 to 31 go from the tablet to the desktop

// A record: u32 number, u8 type, three zero bytes, the payload (up to 32 bytes, zero-padded).
Bytes record(uint32_t number, uint8_t type, const Bytes& payload = {});
// The end record: 40 bytes of 0x21.
Bytes endRecord();
// A window: u32 first number, the records, the end record.
Bytes window(uint32_t first, const std::vector<Bytes>& records);
}  // namespace events

// A record the desktop took from the tablet.
struct PeerRecord {
    uint32_t number = 0;
    uint8_t type = 0;
    Bytes bytes;  // all 40
    std::chrono::steady_clock::time_point arrival;
};

// Decides the acknowledgements of one window: given the value the desktop holds now (the number
// after the last record it took), answers the values to send, in order. Empty withholds.
using AckScript = std::function<std::vector<uint32_t>(uint32_t ack)>;

namespace ackScripts {
AckScript everyWindow();                       // one acknowledgement per window
AckScript withhold();                          // none at all
AckScript withholdFirst(int windows);          // none for the first n windows, then every one
AckScript repeat(int times);                   // each acknowledgement sent `times` times
AckScript reorder();                           // each one, then the one before it again (overtaken)
AckScript fixed(std::vector<uint32_t> values); // these values for the first window, then none
}  // namespace ackScripts

struct PeerEventsOptions {
    double resendInterval = 0.05;   // seconds between resends of the desktop's unacknowledged window
    int ackRepeats = 10;            // repeats of the last acknowledgement after each window, one per interval
};

class PeerEvents : public std::enable_shared_from_this<PeerEvents> {
public:
    // A desktop side installed as the peer's handler of channel 5, its timer running.
    static std::shared_ptr<PeerEvents> attach(DesktopPeer& peer, PeerEventsOptions options = {});
    // Use attach().
    PeerEvents(DesktopPeer& peer, PeerEventsOptions options);
    // Gives channel 5's handler back and stops the timer.
    ~PeerEvents();
    PeerEvents(const PeerEvents&) = delete;
    PeerEvents& operator=(const PeerEvents&) = delete;

    // From the tablet.
    void setAckScript(AckScript script);
    // Called on the receive thread for each record the desktop takes, in order.
    void setRecordHandler(std::function<void(const PeerRecord&)> handler);
    std::vector<PeerRecord> records() const;
    uint64_t recordCount() const;
    // The number after the last record taken: what an honest acknowledgement says.
    uint32_t held() const;
    uint64_t windows() const;          // windows received
    uint64_t repeatedWindows() const;  // windows that brought nothing new
    uint64_t acksSent() const;         // acknowledgements sent, repeats included
    // Rules the tablet broke, in order.
    std::vector<std::string> failures() const;

    // To the tablet.
    // Numbers and queues the records (types and payloads), then sends the window of every
    // unacknowledged one. Answers the number of the first.
    uint32_t sendRecords(const std::vector<std::pair<uint8_t, Bytes>>& records);
    uint32_t sendAction(uint32_t code);
    // The highest acknowledgement the tablet sent, every value it sent in order, and the number
    // the next record gets.
    uint32_t tabletAck() const;
    std::vector<uint32_t> tabletAcks() const;
    uint32_t nextNumber() const;
    uint64_t resends() const;
    // A raw message on the event channel (malformed windows and acknowledgements).
    bool sendRaw(uint8_t type, const Bytes& payload, uint32_t ID = 0);

private:
    void receive_(uint8_t type, const Bytes& payload);
    void receiveWindow_(const Bytes& payload);
    void receiveAck_(const Bytes& payload);
    void sendAcks_(const std::vector<uint32_t>& values);
    bool sendWindow_();  // with _mutex held
    void timer_();
    void fail_(std::string text);  // with _mutex held

    DesktopPeer& _peer;
    const PeerEventsOptions _options;

    mutable std::mutex _mutex;
    std::condition_variable _wake;
    bool _stopping = false;
    AckScript _ackScript;
    std::function<void(const PeerRecord&)> _recordHandler;
    std::vector<PeerRecord> _records;
    uint32_t _held = 0;
    uint64_t _windows = 0;
    uint64_t _repeatedWindows = 0;
    uint64_t _acksSent = 0;
    bool _ackSentOnce = false;
    uint32_t _lastAckSent = 0;
    int _ackRepeatsLeft = 0;
    std::vector<std::string> _failures;

    std::vector<Bytes> _outgoing;  // unacknowledged, from _outgoingFirst on
    uint32_t _outgoingFirst = 0;
    uint32_t _tabletAck = 0;
    std::vector<uint32_t> _tabletAcks;
    uint64_t _resends = 0;
    std::chrono::steady_clock::time_point _lastWindowSent;

    std::thread _timer;
};

}  // namespace vxpeer
