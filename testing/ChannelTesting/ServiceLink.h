// Channels on a real link to the simulated desktop, for service tests before and beside the host.
//
// A ServiceLink makes the tablet's channels 1 to 13 over a driver of its own; connect() starts a
// DesktopPeer on loopback, runs a client super socket on the tablet's sockets, registers the
// channels with its run times and calls every channel's didConnect on the pulse thread, in
// channel-number order, as the host does. disconnect() calls didDisconnect the same way, then
// closes the link and stops the peer. Each connect() makes a fresh peer; `setUp` runs on it first
// (install the desktop's channel handlers there).
//
//     vxtest::ServiceLink link({.shape = vxpeer::LinkShape::wifi});
//     auto state = TBService::clientServiceWithChannel<TBStateService>(link.channel(TBChannelState));
//     ASSERT_TRUE(link.connect());
//     link.peer().send(vxpeer::LinkPart::stream, TBChannelState, 1, payload);
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "Connectivity/API/TBChannel.h"
#include "DesktopPeer/DesktopPeer.h"
#include "Platform/Foundation/RunLoop.h"

class TBSuperSocket;

namespace vxtest {

// A channel driver over one super socket, published under a lock.
class SuperSocketDriver : public TBChannelDriver {
public:
    void setSuperSocket(std::shared_ptr<TBSuperSocket> superSocket);
    std::shared_ptr<TBSuperSocket> superSocket() const;

    std::shared_ptr<TBSocketRunTime> dgramRunTime() const override;
    std::shared_ptr<TBSocketRunTime> streamRunTime() const override;
    bool isConnected() const override;
    TBNetworkQuality networkQuality() const override;

private:
    mutable std::mutex _mutex;
    std::shared_ptr<TBSuperSocket> _superSocket;
};

struct ServiceLinkOptions {
    vxpeer::LinkShape shape = vxpeer::LinkShape::wifi;
    uint64_t seed = 1;
    int videoRelayBuffer = vxpeer::PeerOptions{}.videoRelayBuffer;  // see PeerOptions
    std::vector<int> desktopProcessors{};  // see PeerOptions::processors
    // Runs on every fresh peer before it starts.
    std::function<void(vxpeer::DesktopPeer&)> setUp;
};

class ServiceLink {
public:
    explicit ServiceLink(ServiceLinkOptions options = {});
    ~ServiceLink();
    ServiceLink(const ServiceLink&) = delete;
    ServiceLink& operator=(const ServiceLink&) = delete;

    // The tablet's channel of that number (1 to 13).
    std::shared_ptr<TBChannel> channel(uint8_t number) const;
    const std::shared_ptr<SuperSocketDriver>& driver() const { return _driver; }

    // False (error filled) when the link cannot be made. Returns once every didConnect has run.
    bool connect(TBError* error = nullptr);
    // Returns once every didDisconnect has run and the link is closed. Safe to call twice.
    void disconnect();
    bool connected() const;

    // The current peer (the last connect's); nullptr before the first.
    vxpeer::DesktopPeer& peer() const { return *_peer; }
    bool hasPeer() const { return _peer != nullptr; }

private:
    void onPulseThreadAndWait_(const std::function<void()>& work);

    ServiceLinkOptions _options;
    std::shared_ptr<SuperSocketDriver> _driver;
    std::array<std::shared_ptr<TBChannel>, TBNumberOfChannels> _channels;
    std::unique_ptr<vxpeer::DesktopPeer> _peer;
};

// Turns the main run loop (where the services' synchronisations and incoming calls run) until the
// condition holds; false after `seconds` of real time.
template <class F>
bool pumpUntil(F condition, double seconds = 60.0) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        pf::mainRunLoop().runOnce(std::chrono::milliseconds(2));
    }
    return condition();
}

}  // namespace vxtest
