// TBNetClientInterface: the tablet's Wi-Fi interface. It browses for the desktop's service type,
// starts a found-service session for every desktop it finds (which keeps trying that desktop
// until browsing no longer sees it), stops browsing while a session is active and browses again,
// at most every 3 s, once none is left. It also connects to desktops by
// address: a socket address, an IPv4 address text, or a list of texts tried one after the other
// (the QR-code connection and the reconnection to the last desktop).
//
//     auto net = TBNetClientInterface::create();       // DNS-SD, the machine's reachability
//     net->setDelegate(host);
//     net->setEnabled(true);                            // browsing starts once reachable
//     net->connectToServerWithIPv4Addresses({"10.0.0.9", "192.168.1.5"}, [](bool ok) { ... });
//
// Every completion runs on the main queue, once: true when a session to one of the addresses was
// established, false otherwise, also when the interface is disabled.
//
// Threads: browsing, reachability reports and the throttle timer live on the main thread; work
// that reaches them from another thread (the last session removed elsewhere) is posted there.
// Connections by address may be asked for from any thread (the reconnection runs on the pulse
// thread); later steps of a list run on the main queue.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Connectivity/Interface/Net/Client/TBNetInterface.h"
#include "Connectivity/Interface/Net/Client/TBNetService.h"
#include "Connectivity/Interface/Net/Client/TBNetServiceBrowser.h"
#include "Connectivity/Socket/TBSocket.h"
#include "Platform/Foundation/RunLoop.h"

class TBManualConnectionTransaction;

// Browsing restarts at most this often.
inline constexpr double kTBNetClientSearchThrottle = 3.0;

// "_<name>._tcp" for socket type 1, "_<name>._udp" for 2; any other type logs "unknown socketType,
// can't set NetService protocol" and leaves the second part empty.
std::string TBNetServiceType(const std::string& serviceName, int32_t socketType);

class TBNetClientInterface : public TBNetInterface, public TBNetServiceBrowserDelegate {
public:
    // The shared identity's service name, domain and port, IPv4, a DNS-SD browser and the
    // machine's reachability. Disabled, like every interface at creation.
    static std::shared_ptr<TBNetClientInterface> create();
    // Any service, browser and monitor (tests, tools). The manual port is the shared identity's.
    static std::shared_ptr<TBNetClientInterface> createWithServiceName(const std::string& serviceName,
                                                                       const std::string& domain, int64_t protocol,
                                                                       std::shared_ptr<TBNetServiceBrowser> browser,
                                                                       ReachabilityFactory reachabilityFactory = {});

    // Use the create functions: they make the interface the browser's delegate.
    TBNetClientInterface(const std::string& serviceName, const std::string& domain, int64_t protocol,
                         std::shared_ptr<TBNetServiceBrowser> browser, ReachabilityFactory reachabilityFactory);
    ~TBNetClientInterface() override;

    const char* className() const override { return "TBNetClientInterface"; }

    const std::string& serviceType() const { return _serviceType; }
    const std::string& serviceDomain() const { return _serviceDomain; }
    // Address protocol handed to found-service sessions (1, IPv4).
    int64_t protocol() const { return _protocol.load(); }
    void setProtocol(int64_t protocol) { _protocol.store(protocol); }
    const std::shared_ptr<TBNetServiceBrowser>& netServiceBrowser() const { return _netServiceBrowser; }
    // A browse is running.
    bool isSearching() const { return _searching.load(); }
    // Where an address text is connected to: the identity's Wi-Fi service port.
    uint16_t manualConnectionPort() const { return _manualConnectionPort.load(); }
    void setManualConnectionPort(uint16_t port) { _manualConnectionPort.store(port); }

    void setEnabled(bool enabled) override;
    // The election, then browsing stops.
    void setActiveSession(const std::shared_ptr<TBSession>& session) override;
    void localNetworkDidBecomeReachable() override;
    void localNetworkDidBecomeUnreachable() override;

    // One manual session to the address, with the completion as its own.
    void connectToServerWithAddr(const TBSockaddr& address, std::function<void(bool)> completion);
    // The text must be a dotted-decimal IPv4 address; otherwise "cannot parse: ..." is logged and
    // the answer is false, without the completion being called.
    bool connectToServerWithIPv4AddressString(const std::string& address, std::function<void(bool)> completion);
    // Tries the texts in order, one session at a time, until one is established (true) or all have
    // failed (false); an empty list ends with false.
    void connectToServerWithIPv4Addresses(std::vector<std::string> addresses, std::function<void(bool)> completion);
    // Sessions by address started so far, and how the last one that failed ended (empty while none
    // has): a first link that takes long says what it waits for.
    uint64_t manualConnectionAttempts() const { return _manualAttempts.load(); }
    std::string lastManualConnectionFailure() const;

    // Browser reports (main thread).
    void netServiceBrowserDidFindService(TBNetServiceBrowser& browser, const std::shared_ptr<TBNetService>& service,
                                         bool moreComing) override;
    void netServiceBrowserDidRemoveService(TBNetServiceBrowser& browser, const std::shared_ptr<TBNetService>& service,
                                           bool moreComing) override;
    void netServiceBrowserDidNotSearch(TBNetServiceBrowser& browser, const pf::Value& errorDict) override;

protected:
    // Connection state 0, browsing stops, and starts again (throttled) while enabled.
    void noSessions() override;

private:
    friend class TBManualConnectionTransaction;

    // Runs the work on the main thread: at once there, else posted.
    void onMain_(std::function<void(TBNetClientInterface&)> work);
    void startSearchThrottled_();
    void startSearch_();
    void stopSearch_();
    void startThrottleTimer_();
    void stopThrottleTimer_();
    void throttleTimerCallback_();
    std::shared_ptr<TBSession> sessionForNetService_(const std::shared_ptr<TBNetService>& service) const;
    void transactionDidFinish_(const TBManualConnectionTransaction* transaction);

    const std::string _serviceType;
    const std::string _serviceDomain;
    const std::shared_ptr<TBNetServiceBrowser> _netServiceBrowser;
    std::atomic<int64_t> _protocol;
    std::atomic<uint16_t> _manualConnectionPort;

    // Main thread only.
    std::atomic<bool> _searching{false};
    std::shared_ptr<pf::Timer> _throttleTimer;
    bool _hasStartSearchDate = false;
    double _startSearchDate = 0;  // pf::monotonicNow() of the last throttled start

    std::mutex _transactionsLock;
    std::set<std::shared_ptr<TBManualConnectionTransaction>> _transactions;  // alive until completed

    std::atomic<uint64_t> _manualAttempts{0};
    mutable std::mutex _manualFailureLock;
    std::string _lastManualFailure;
};
