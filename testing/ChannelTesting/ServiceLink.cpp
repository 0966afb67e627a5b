/*
 * Connects the tablet's channels to a running simulated desktop for service tests.
 * SuperSocketDriver publishes one super socket under a mutex and derives every answer from it:
 * with no socket the driver is not connected and has no run times. ServiceLink makes its channels
 * once over that driver. On each connect it builds a fresh DesktopPeer, wraps the peer's tablet
 * sockets in a client super socket, and runs didConnect for every channel on the pulse thread;
 * disconnect undoes these steps in reverse order.
 */
#include "ChannelTesting/ServiceLink.h"

#include <future>

#include "Connectivity/Socket/Exchange/TBSuperSocket.h"

namespace vxtest {

void SuperSocketDriver::setSuperSocket(std::shared_ptr<TBSuperSocket> superSocket) {
    std::lock_guard<std::mutex> guard(_mutex);
    _superSocket = std::move(superSocket);
}

std::shared_ptr<TBSuperSocket> SuperSocketDriver::superSocket() const {
    std::lock_guard<std::mutex> guard(_mutex);
    return _superSocket;
}

std::shared_ptr<TBSocketRunTime> SuperSocketDriver::dgramRunTime() const {
    auto s = superSocket();
    return s ? s->dgramRunTime() : nullptr;
}

std::shared_ptr<TBSocketRunTime> SuperSocketDriver::streamRunTime() const {
    auto s = superSocket();
    return s ? s->streamRunTime() : nullptr;
}

// Connected exactly while a super socket is set; because disconnect clears it first, channels
// already see no run times when their didDisconnect runs.
bool SuperSocketDriver::isConnected() const { return superSocket() != nullptr; }

TBNetworkQuality SuperSocketDriver::networkQuality() const {
    auto runTime = dgramRunTime();
    // Gives a default-constructed quality when there is no datagram run time.
    return runTime ? runTime->networkQuality() : TBNetworkQuality{};
}

ServiceLink::ServiceLink(ServiceLinkOptions options)
    : _options(std::move(options)), _driver(std::make_shared<SuperSocketDriver>()) {
    // Slot 0 is never filled, so _channels[0] stays null and channel(0) answers nullptr.
    for (uint8_t n = 1; n < TBNumberOfChannels; ++n)
        _channels[n] = TBChannel::channelWithNumber(n, TBStringFromChannel(n), _driver);
}

ServiceLink::~ServiceLink() { disconnect(); }

std::shared_ptr<TBChannel> ServiceLink::channel(uint8_t number) const {
    return number > 0 && number < TBNumberOfChannels ? _channels[number] : nullptr;
}

bool ServiceLink::connected() const { return _driver->isConnected(); }

// Capturing by reference works only because this waits for the posted task to finish, so it must
// not be called on the pulse thread, which would then never reach the task.
void ServiceLink::onPulseThreadAndWait_(const std::function<void()>& work) {
    std::promise<void> done;
    TBSocketRunTime::pulseThread().runLoop().post([&] {
        work();
        done.set_value();
    });
    done.get_future().wait();
}

bool ServiceLink::connect(TBError* error) {
    // Tears down any earlier link first, so each connect starts from a fresh peer.
    disconnect();
    _peer = std::make_unique<vxpeer::DesktopPeer>(vxpeer::PeerOptions{
        .shape = _options.shape, .seed = _options.seed, .videoRelayBuffer = _options.videoRelayBuffer,
                            .processors = _options.desktopProcessors});
    if (_options.setUp) _options.setUp(*_peer);
    auto tablet = _peer->start(error);
    // A failed start leaves the new peer in _peer, so hasPeer can be true while the link is not
    // connected.
    if (!tablet) return false;
    auto link = TBSuperSocket::superSocketWithStreamSocket(tablet->stream, tablet->second, TBPeerRoleClient);
    if (!link) return false;
    _driver->setSuperSocket(link);
    // Every channel registers with the new run times before the link starts, and didConnect runs
    // only after start and setIdle.
    for (auto& channel : _channels)
        if (channel) channel->registerWithRunTimes();
    link->start();
    link->setIdle(false);
    onPulseThreadAndWait_([this] {
        for (auto& channel : _channels)
            if (channel) channel->didConnect();
    });
    return true;
}

void ServiceLink::disconnect() {
    auto link = _driver->superSocket();
    if (!link) return;
    // Clearing the socket first makes the driver report disconnected before any didDisconnect
    // runs; a second call finds no socket and returns at once.
    _driver->setSuperSocket(nullptr);
    onPulseThreadAndWait_([this] {
        for (auto& channel : _channels)
            if (channel) channel->didDisconnect();
    });
    link->close();
    if (_peer) _peer->stop();
}

}  // namespace vxtest
