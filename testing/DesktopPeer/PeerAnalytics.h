// The desktop's side of the analytics channel (2): it relays its own events and switches to the
// tablet, and records anything the tablet sends there (it should send nothing).
//
//     vxpeer::PeerAnalytics analytics;             // outlives the link
//     vxtest::ServiceLink link({.setUp = [&](vxpeer::DesktopPeer& p) { analytics.attach(p); }});
//     analytics.sendEvents(pf::Value::Array{pf::Value::Array{"Mac.opened"}});
#pragma once

#include <cstdint>
#include <mutex>

#include "DesktopPeer/DesktopPeer.h"
#include "Platform/Foundation/Value.h"

namespace vxpeer {

class PeerAnalytics {
public:
    static constexpr uint8_t kChannel = 2;
    static constexpr uint8_t kTypeEvents = 1;
    static constexpr uint8_t kTypeDisabled = 2;
    static constexpr uint8_t kTypeDebugMode = 3;

    void attach(DesktopPeer& peer);

    // Entries: [name] or [name, attribute dictionary].
    bool sendEvents(const pf::Value& entries);
    bool setDisabled(bool disabled);
    bool setDebugMode(bool debugMode);
    bool sendPayload(uint8_t type, const pf::Value& payload);

    // Messages the tablet sent on the channel.
    size_t receivedCount() const;

private:
    mutable std::mutex _mutex;
    DesktopPeer* _peer = nullptr;
    size_t _received = 0;
};

}  // namespace vxpeer
