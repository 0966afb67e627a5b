// The desktop's side of the preference mirror (channel 7, stream transport).
//
// The desktop owns the master copy of the preferences: it sends the whole dictionary when the
// tablet connects (sendInit), then single changes (set, remove) as they happen, and keeps its copy
// up to date from the set and remove messages the tablet sends. Every message from the tablet is
// also checked against what the desktop expects of it: a set carries a dictionary of exactly one
// key, a remove an array of exactly one key, a client never sends init, and keys beginning with
// "client" stay on the tablet. Breaches are collected in failures().
//
//     vxpeer::PeerPreferences desktop(pf::Value::Dictionary{{"handedness", 1}});
//     vxtest::ServiceLink link({.setUp = [&](vxpeer::DesktopPeer& p) { desktop.attach(p); }});
//     ... link.connect(); desktop.sendInit();
//     desktop.set("showStrokeLine", false);
//     desktop.waitFor([&] { return desktop.value("handedness") == pf::Value(0); });
//
// The wire is written here from the desktop's own knowledge: {"nu": "ll"} for nil, the command
// numbers 1 init, 2 set, 3 remove.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DesktopPeer/DesktopPeer.h"
#include "DesktopPeer/Progress.h"
#include "Platform/Foundation/Value.h"

namespace vxpeer {

class PeerPreferences {
public:
    static constexpr uint8_t kChannel = 7;
    static constexpr uint8_t kInit = 1;
    static constexpr uint8_t kSet = 2;
    static constexpr uint8_t kRemove = 3;

    // A command the tablet sent, decoded.
    struct Command {
        uint8_t type = 0;
        pf::Value payload;  // null when the payload did not decode
    };

    explicit PeerPreferences(pf::Value store = pf::Value::dictionary());
    ~PeerPreferences();
    PeerPreferences(const PeerPreferences&) = delete;
    PeerPreferences& operator=(const PeerPreferences&) = delete;

    // Takes channel 7 of the peer (each fresh peer of a ServiceLink, in its setUp). Sends go to the
    // last peer attached, which must still be alive when they are made; what the desktop keeps
    // (its copy, what it received) carries over from one peer to the next, and the handler left on
    // a peer stays harmless when this object goes first.
    void attach(DesktopPeer& peer);

    // The desktop's messages. The nil value (null) travels as the placeholder. False when the peer
    // would not send.
    bool sendInit();
    bool set(const std::string& key, const pf::Value& value);
    bool remove(const std::string& key);
    // Any payload of any type, as it stands (malformed commands).
    bool sendRaw(uint8_t type, const pf::Value& plist);
    bool sendRawBytes(uint8_t type, const Bytes& payload);

    // The desktop's copy.
    pf::Value store() const;
    // The stored value; the placeholder when the tablet set nil; null when absent.
    pf::Value value(const std::string& key) const;
    std::vector<Command> received() const;
    std::vector<std::string> failures() const;

    // Waits (real time, bounded) until the condition holds, re-tried as messages arrive.
    bool waitFor(const std::function<bool()>& condition, double seconds = 60.0);

    static const pf::Value& nullPlaceholder();

private:
    // Shared with the handlers left on peers.
    struct State {
        std::mutex mutex;
        DesktopPeer* peer = nullptr;
        pf::Value store;
        std::vector<Command> received;
        std::vector<std::string> failures;
        // Its own signal: a session's peer goes away with the session while a test may still wait.
        Progress progress;
    };
    static void handle_(State& state, const DesktopMessage& message);
    bool send_(uint8_t type, const pf::Value& plist);
    DesktopPeer* peer_() const;

    std::shared_ptr<State> _state;
};

}  // namespace vxpeer
