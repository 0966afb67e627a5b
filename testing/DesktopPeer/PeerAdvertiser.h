// The desktop's Bonjour advertisement: the service the tablet browses for, at the port where the
// simulated desktop listens, written from the desktop's side (its own service-type rule, not the
// tablet's).
//
//     vxpeer::DesktopPeer peer;
//     peer.listen();
//     vxpeer::PeerAdvertiser advertiser(peer.streamPort(), 0, "Studio-Desk");   // "_Vellumix._tcp"
//     ASSERT_TRUE(advertiser.waitUntilRegistered(10));
//     ...
//     advertiser.remove();                  // the tablet sees the desktop go
//
// By default it registers through the machine's DNS-SD daemon, with a thread of its own for the
// answers; tests give it a TBScriptedDNSSD instead to stay in the process.
//
// Threads: every operation may be called from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class TBDNSSD;
class TBDNSSDOperation;
namespace pf {
class RunLoopThread;
}

namespace vxpeer {

// "_Vellumix._tcp" at port offset 0, "_Vellumix-id<offset>._tcp" for any other offset.
std::string desktopServiceType(uint16_t portOffset);

class PeerAdvertiser {
public:
    // Starts registering `name` (empty: the machine's name) for the offset's service type at
    // `port`, through `dnssd` (nullptr: the daemon's).
    PeerAdvertiser(uint16_t port, uint16_t portOffset = 0, std::string name = "", std::shared_ptr<TBDNSSD> dnssd = nullptr);
    ~PeerAdvertiser();
    PeerAdvertiser(const PeerAdvertiser&) = delete;
    PeerAdvertiser& operator=(const PeerAdvertiser&) = delete;

    const std::string& serviceType() const { return _type; }
    uint16_t port() const { return _port; }

    // True once DNS-SD confirmed the registration; false after `seconds` of real time or when it
    // failed. Pumps the DNS-SD's delivery loop meanwhile when that is the calling thread's.
    bool waitUntilRegistered(double seconds);
    // The name it got (DNS-SD renames on a conflict); empty before the confirmation.
    std::string registeredName() const;
    // DNS-SD's error when the registration failed.
    std::optional<int32_t> failure() const;

    // Takes the advertisement off the network. Safe to call twice.
    void remove();

private:
    const uint16_t _port;
    const std::string _type;
    std::shared_ptr<pf::RunLoopThread> _thread;  // answers of the daemon's DNS-SD
    std::shared_ptr<TBDNSSD> _dnssd;

    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::string registeredName;
        std::optional<int32_t> failure;
    };
    const std::shared_ptr<State> _state = std::make_shared<State>();
    std::mutex _opLock;
    std::unique_ptr<TBDNSSDOperation> _registration;
};

}  // namespace vxpeer
