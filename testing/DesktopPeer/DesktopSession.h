// A whole desktop: the session bootstrap (PeerBootstrap) and then the link (DesktopPeer) on the
// same sockets, as the tablet's interfaces meet it.
//
//     TBError error;
//     auto desk = vxpeer::DesktopSession::connectCable(tabletCablePort, {}, {}, &error);
//     ASSERT_TRUE(desk && desk->waitUntilLinked(10));
//     desk->peer().send(vxpeer::LinkPart::stream, 10, 1, payload);
//
// On Wi-Fi the desktop listens (listenWifi; port() is where) and the link starts once a tablet
// came and the bootstrap completed.
#pragma once

#include <memory>

#include "DesktopPeer/DesktopPeer.h"
#include "DesktopPeer/PeerBootstrap.h"

namespace vxpeer {

class DesktopSession {
public:
    static std::unique_ptr<DesktopSession> connectCable(uint16_t tabletPort, PeerOptions options,
                                                        BootstrapScript script, TBError* error);
    static std::unique_ptr<DesktopSession> listenWifi(PeerOptions options, BootstrapScript script, TBError* error,
                                                      uint16_t port = 0);
    ~DesktopSession();

    // Waits (real time) for the bootstrap to complete, then starts the link; false when the
    // bootstrap did not complete or the link could not start.
    bool waitUntilLinked(double seconds, TBError* error = nullptr);
    bool linked() const { return _linked; }
    uint16_t port() const { return _bootstrap->port(); }

    DesktopPeer& peer() { return *_peer; }
    PeerBootstrap& bootstrap() { return *_bootstrap; }
    // Ends the link and the bootstrap's sockets. Safe to call twice.
    void stop();

private:
    DesktopSession(PeerOptions options, std::unique_ptr<PeerBootstrap> bootstrap);

    std::unique_ptr<DesktopPeer> _peer;
    std::unique_ptr<PeerBootstrap> _bootstrap;
    bool _linked = false;
};

}  // namespace vxpeer
