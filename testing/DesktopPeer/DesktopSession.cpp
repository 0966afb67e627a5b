/*
 * Holds a DesktopPeer and a PeerBootstrap made from the same options. The factories force the link
 * shape to match the kind of bootstrap and give null when the bootstrap cannot start.
 * waitUntilLinked waits for the bootstrap to finish and complete, then hands its desktop sockets
 * to the peer's adoptLink.
 */
#include "DesktopPeer/DesktopSession.h"

namespace vxpeer {

DesktopSession::DesktopSession(PeerOptions options, std::unique_ptr<PeerBootstrap> bootstrap)
    : _peer(std::make_unique<DesktopPeer>(options)), _bootstrap(std::move(bootstrap)) {}

DesktopSession::~DesktopSession() { stop(); }

std::unique_ptr<DesktopSession> DesktopSession::connectCable(uint16_t tabletPort, PeerOptions options,
                                                             BootstrapScript script, TBError* error) {
    // The shape is overwritten, so a caller's wifi option becomes cable here.
    options.shape = LinkShape::cable;
    auto bootstrap = PeerBootstrap::connectCable(tabletPort, std::move(script), error);
    if (!bootstrap) return nullptr;
    return std::unique_ptr<DesktopSession>(new DesktopSession(options, std::move(bootstrap)));
}

std::unique_ptr<DesktopSession> DesktopSession::listenWifi(PeerOptions options, BootstrapScript script,
                                                           TBError* error, uint16_t port) {
    options.shape = LinkShape::wifi;
    auto bootstrap = PeerBootstrap::listenWifi(std::move(script), error, port);
    if (!bootstrap) return nullptr;
    return std::unique_ptr<DesktopSession>(new DesktopSession(options, std::move(bootstrap)));
}

bool DesktopSession::waitUntilLinked(double seconds, TBError* error) {
    // Once linked, later calls return at once without waiting on the bootstrap again.
    if (_linked) return true;
    if (!_bootstrap->waitUntilDone(seconds) || !_bootstrap->record().completed) return false;
    _linked = _peer->adoptLink(_bootstrap->desktopSockets(), error);
    return _linked;
}

void DesktopSession::stop() {
    // The peer's side is closed first, then the bootstrap's sockets.
    if (_peer) _peer->stop();
    if (_bootstrap) _bootstrap->stop();
}

}  // namespace vxpeer
