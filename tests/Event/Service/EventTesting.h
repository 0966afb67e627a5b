// Pieces shared by the event service tests: an observer that records what it is told, a link to
// the simulated desktop with the desktop's side of the event channel, and a main-loop pump.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../../CorvaKit/Utils/LogCapture.h"
#include "ChannelTesting/ServiceLink.h"
#include "Connectivity/Socket/Exchange/TBSocketRunTime.h"
#include "CorvaKit/Data/TBReadData.h"
#include "DesktopPeer/PeerEvents.h"
#include "Event/Service/TBEventService.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/Foundation/Threads.h"

namespace event_test {

using vxpeer::Bytes;

using vxtest::pumpUntil;

// Pumps whatever is due for a short while, so that anything wrongly posted shows.
inline void pumpFor(double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) pf::mainRunLoop().runOnce(std::chrono::milliseconds(2));
}

inline bool consoleHas(const utils_test::LogCapture& log, const std::string& piece) {
    for (const auto& line : log.console())
        if (line.find(piece) != std::string::npos) return true;
    return false;
}

inline std::string consoleText(const utils_test::LogCapture& log) {
    std::string out;
    for (const auto& line : log.console()) out += line + "\n";
    return out;
}

inline int consoleCount(const utils_test::LogCapture& log, const std::string& piece) {
    int n = 0;
    for (const auto& line : log.console())
        if (line.find(piece) != std::string::npos) n++;
    return n;
}

inline TBEventStruct record(uint8_t type, uint32_t marker = 0) {
    TBEventStruct e = TBEventStream::event();
    e.setType(type);
    e.setU32At(kTBEventPenX, marker);  // a value to recognise the record by
    return e;
}

inline std::shared_ptr<TBReadData> reader(const Bytes& bytes) {
    return TBReadData::readDataWithBytes(bytes.data(), bytes.size());
}

// What an observer was told.
struct Seen {
    std::string what;  // "send", "deliver", "receive"
    uint32_t number;
    uint8_t type;
    uint32_t marker;
    bool onMain;
};

// Records every notification, both directions.
class RecordingObserver : public TBEventOutgoingFlowObserving, public TBEventIncomingFlowObserving {
public:
    void eventServiceWillSendEvent(TBEventService&, const TBEventStruct* e) override { add("send", e); }
    void eventServiceDidDeliverEvent(TBEventService&, const TBEventStruct* e) override { add("deliver", e); }
    void eventServiceDidReceiveEvent(TBEventService&, const TBEventStruct* e) override { add("receive", e); }

    std::vector<Seen> seen(const std::string& what) const {
        std::lock_guard<std::mutex> guard(_mutex);
        std::vector<Seen> out;
        for (const Seen& s : _seen)
            if (s.what == what) out.push_back(s);
        return out;
    }
    size_t count(const std::string& what) const { return seen(what).size(); }
    std::vector<uint32_t> numbers(const std::string& what) const {
        std::vector<uint32_t> out;
        for (const Seen& s : seen(what)) out.push_back(s.number);
        return out;
    }

private:
    void add(const char* what, const TBEventStruct* e) {
        std::lock_guard<std::mutex> guard(_mutex);
        _seen.push_back({what, e->sequenceNumber(), e->type(), e->u32At(kTBEventPenX), pf::isMainThread()});
    }
    mutable std::mutex _mutex;
    std::vector<Seen> _seen;
};

// The event service on a link to the simulated desktop, whose event side is `events`.
class EventLink {
public:
    // `alsoSetUp` attaches the desktop's side of other channels to each new peer.
    explicit EventLink(vxpeer::LinkShape shape = vxpeer::LinkShape::wifi, vxpeer::PeerEventsOptions options = {},
                       std::function<void(vxpeer::DesktopPeer&)> alsoSetUp = {})
        : _options(options), _alsoSetUp(std::move(alsoSetUp)) {
        vxtest::ServiceLinkOptions o;
        o.shape = shape;
        o.setUp = [this](vxpeer::DesktopPeer& peer) {
            events = vxpeer::PeerEvents::attach(peer, _options);
            if (_alsoSetUp) _alsoSetUp(peer);
        };
        link = std::make_unique<vxtest::ServiceLink>(o);
        service = TBService::clientServiceWithChannel<TBEventService>(link->channel(TBChannelEvent));
    }
    ~EventLink() {
        disconnect();
        link.reset();
    }

    bool connect() {
        events.reset();  // it refers to the peer that connect() replaces
        TBError error;
        bool ok = link->connect(&error);
        EXPECT_TRUE(ok) << error.description();
        return ok;
    }
    // The desktop's event side goes first, so that nothing it repeats meets a closing link.
    void disconnect() {
        events.reset();
        link->disconnect();
    }

    // Runs a receive hook as the receive thread would: inside the delivery lock.
    template <class F>
    void asReceiveThread(F work) {
        TBMessageDeliveryLock::sharedLock().lock();
        work();
        TBMessageDeliveryLock::sharedLock().unlock();
    }

    vxpeer::PeerEventsOptions _options;
    std::function<void(vxpeer::DesktopPeer&)> _alsoSetUp;
    std::unique_ptr<vxtest::ServiceLink> link;
    std::shared_ptr<TBEventService> service;
    std::shared_ptr<vxpeer::PeerEvents> events;
};

}  // namespace event_test
