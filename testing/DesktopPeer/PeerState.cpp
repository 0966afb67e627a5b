/*
 * Sends state messages on channel 9 and records every message the tablet sends there, whatever its
 * type. The payload is decoded, with null for failures. The peer pointer and the record share one
 * mutex.
 */
#include "DesktopPeer/PeerState.h"

#include "DesktopPeer/PeerPayload.h"

namespace vxpeer {

void PeerState::attach(DesktopPeer& peer) {
    {
        std::lock_guard<std::mutex> guard(_mutex);
        _peer = &peer;
    }
    peer.setChannelHandler(kChannel, [this](const DesktopMessage& m) { receive_(m); });
}

void PeerState::receive_(const DesktopMessage& message) {
    Message m;
    m.type = message.type;
    // Decoding happens before the lock is taken, which keeps the critical section short.
    m.payload = readPlistPayload(message.payload).value_or(pf::Value());
    std::lock_guard<std::mutex> guard(_mutex);
    _received.push_back(std::move(m));
}

bool PeerState::send(const pf::Value& updates, const pf::Value& removals) {
    pf::Value message = pf::Value::Dictionary{{"u", updates}};
    // send(u) gives {"u":u}, while send(u, r) gives {"u":u,"r":r}.
    if (!removals.isNull()) message.set("r", removals);
    return sendPayload(kTypeSync, message);
}

bool PeerState::sendPayload(uint8_t type, const pf::Value& payload) { return sendBytes(type, plistPayload(payload)); }

bool PeerState::sendBytes(uint8_t type, const Bytes& payload) {
    DesktopPeer* peer;
    {
        std::lock_guard<std::mutex> guard(_mutex);
        peer = _peer;
    }
    return peer && peer->send(LinkPart::stream, kChannel, type, payload);
}

std::vector<PeerState::Message> PeerState::received() const {
    std::lock_guard<std::mutex> guard(_mutex);
    return _received;
}

}  // namespace vxpeer
