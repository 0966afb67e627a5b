/*
 * Relays the desktop's analytics messages to the tablet and counts whatever the tablet sends on
 * the channel. attach() stores the peer under the mutex and installs a handler that only
 * increments the count. Every send reads the peer under the same lock and returns false until
 * attach() has run.
 */
#include "DesktopPeer/PeerAnalytics.h"

#include "DesktopPeer/PeerPayload.h"

namespace vxpeer {

void PeerAnalytics::attach(DesktopPeer& peer) {
    {
        std::lock_guard<std::mutex> guard(_mutex);
        _peer = &peer;
    }
    // The handler captures this, so the object must outlive the peer's use of the handler.
    peer.setChannelHandler(kChannel, [this](const DesktopMessage&) {
        std::lock_guard<std::mutex> guard(_mutex);
        ++_received;
    });
}

bool PeerAnalytics::sendEvents(const pf::Value& entries) { return sendPayload(kTypeEvents, entries); }

bool PeerAnalytics::setDisabled(bool disabled) { return sendPayload(kTypeDisabled, disabled); }

bool PeerAnalytics::setDebugMode(bool debugMode) { return sendPayload(kTypeDebugMode, debugMode); }

bool PeerAnalytics::sendPayload(uint8_t type, const pf::Value& payload) {
    DesktopPeer* peer;
    {
        std::lock_guard<std::mutex> guard(_mutex);
        peer = _peer;
    }
    return peer && peer->send(LinkPart::stream, kChannel, type, plistPayload(payload));
}

size_t PeerAnalytics::receivedCount() const {
    std::lock_guard<std::mutex> guard(_mutex);
    return _received;
}

}  // namespace vxpeer
