// The desktop's side of the state channel (9): it vends state to the tablet and records the state
// messages the tablet sends.
//
//     vxpeer::PeerState state;                     // outlives the link
//     vxtest::ServiceLink link({.setUp = [&](vxpeer::DesktopPeer& p) { state.attach(p); }});
//     state.send(pf::Value::Dictionary{{"TBServerWorkspaceStateProtocol",
//                                       pf::Value::Dictionary{{"appBundleIdentifier", "com.example.paint"}}}});
//
// Thread-safe; received messages are recorded on the desktop's receive thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "DesktopPeer/DesktopPeer.h"
#include "Platform/Foundation/Value.h"

namespace vxpeer {

class PeerState {
public:
    static constexpr uint8_t kChannel = 9;
    static constexpr uint8_t kTypeSync = 1;

    // Installs the handler on the peer and sends through it from now on.
    void attach(DesktopPeer& peer);

    // A state message: "u" = updates (protocol name to property values) and, unless null,
    // "r" = removals (protocol name to property names).
    bool send(const pf::Value& updates, const pf::Value& removals = pf::Value());
    // Any payload under any type.
    bool sendPayload(uint8_t type, const pf::Value& payload);
    bool sendBytes(uint8_t type, const Bytes& payload);

    // The tablet's messages: the decoded payload of each (null when it did not decode), with type.
    struct Message {
        uint8_t type = 0;
        pf::Value payload;
    };
    std::vector<Message> received() const;

private:
    void receive_(const DesktopMessage& message);

    mutable std::mutex _mutex;
    DesktopPeer* _peer = nullptr;
    std::vector<Message> _received;
};

}  // namespace vxpeer
