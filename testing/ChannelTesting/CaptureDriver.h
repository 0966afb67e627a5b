// A channel driver for unit tests of services without a link: its stream and datagram run times
// record every message a service sends instead of sending it, and a test sets whether the driver
// is connected and whether sends are refused (as a full transmitter queue refuses them).
//
//     auto driver = std::make_shared<vxtest::CaptureDriver>();
//     auto channel = TBChannel::channelWithNumber(TBChannelState, "TBChannelState", driver);
//     driver->setConnected(true);
//     auto state = TBService::clientServiceWithChannel<TBStateService>(channel);
//     ...
//     driver->sent();        // {type, payload bytes, datagram?} in send order
//
// Received messages reach a service as they do from a run time: call the channel's
// streamRunTimeDidReceiveMessages with readers made by vxtest::messageWithBytes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "Connectivity/API/TBChannel.h"
#include "Platform/Foundation/Value.h"

class TBReadData;

namespace vxtest {

struct CapturedMessage {
    bool datagram = false;
    uint8_t channel = 0;
    uint8_t type = 0;
    uint32_t ID = 0;
    std::vector<uint8_t> payload;
    // The payload read as a property-list payload; null when it is none.
    pf::Value propertyList() const;
};

class CaptureDriver : public TBChannelDriver {
public:
    CaptureDriver();

    std::shared_ptr<TBSocketRunTime> dgramRunTime() const override;
    std::shared_ptr<TBSocketRunTime> streamRunTime() const override;
    bool isConnected() const override { return _connected.load(); }

    // Without a connection the driver has no run times, as a host without a session.
    void setConnected(bool connected) { _connected.store(connected); }
    // Sends answer NO while set; nothing is recorded.
    void setRefuseSends(bool refuse) { _refuse.store(refuse); }
    // Accepts n more sends, then answers NO to every later one (as a queue that fills up).
    void acceptOnly(int64_t n) { _budget.store(n); }

    std::vector<CapturedMessage> sent() const;
    void clearSent();

    // Used by the run times.
    bool record_(bool datagram, const std::shared_ptr<TBWriteData>& message, uint8_t channel, uint8_t type,
                 uint32_t ID);

private:
    std::atomic<bool> _connected{false};
    std::atomic<bool> _refuse{false};
    std::atomic<int64_t> _budget{-1};  // -1: no limit
    std::shared_ptr<TBSocketRunTime> _stream;
    std::shared_ptr<TBSocketRunTime> _dgram;
    mutable std::mutex _mutex;
    std::vector<CapturedMessage> _sent;
};

// A received message as a run time delivers it: a reader over a copy of the payload.
std::shared_ptr<TBReadData> messageWithBytes(const std::vector<uint8_t>& payload, uint8_t channel, uint8_t type);
// A property-list payload's bytes (empty for null).
std::vector<uint8_t> propertyListBytes(const pf::Value& value);

// Waits (real time, at most `seconds`) until the pulse thread has run everything posted to it so
// far; false when it did not get there. A service made on a channel that is already connected
// connects on that thread, a moment later: a test waits for it rather than connecting the
// service itself, which the late connection would undo (fresh streams halfway through a test).
bool pulseThreadRanWhatWasPosted(double seconds = 5);

}  // namespace vxtest
