// TBNetService: what a Wi-Fi session needs of a desktop found by Bonjour: resolve it, within a
// time-out, to its socket addresses (the service's port included).
//
// The DNS-SD browser makes the real services; TBScriptedNetService stands in for them in tests and
// answers as it is told. Either calls its delegate on the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Connectivity/Socket/TBSocket.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/Foundation/Value.h"

class TBNetService;

// The error dictionary of a failed resolution carries the DNS-SD error number under this key.
inline constexpr const char* kTBNetServicesErrorCodeKey = "TBNetServicesErrorCode";
// DNS-SD's number for a resolution that ran out of time.
inline constexpr int64_t kTBNetServicesTimeoutError = -65568;

// Address protocols a session may ask a resolved service for.
inline constexpr int64_t kTBNetProtocolAny = 0;
inline constexpr int64_t kTBNetProtocolIPv4 = 1;
inline constexpr int64_t kTBNetProtocolIPv6 = 2;

class TBNetServiceDelegate {
public:
    virtual ~TBNetServiceDelegate() = default;
    virtual void netServiceWillResolve(TBNetService& service) {}
    virtual void netServiceDidResolveAddress(TBNetService& service) {}
    virtual void netServiceDidNotResolve(TBNetService& service, const pf::Value& errorDict) {}
};

class TBNetService {
public:
    virtual ~TBNetService() = default;

    virtual std::string name() const = 0;
    virtual std::string type() const = 0;
    virtual std::string domain() const = 0;
    // Held weakly.
    virtual void setDelegate(std::weak_ptr<TBNetServiceDelegate> delegate) = 0;
    // Reports netServiceWillResolve, then netServiceDidResolveAddress or netServiceDidNotResolve.
    virtual void resolveWithTimeout(double seconds) = 0;
    // Resolves again, asking the network rather than settling for what the mDNS daemon remembers
    // (a desktop back on another port after a partition that hid its announcement): the
    // resolution stays open for the whole time and ends with the newest answer's addresses, or
    // as a failed one when none came. Reports as resolveWithTimeout.
    virtual void refreshWithTimeout(double seconds) { resolveWithTimeout(seconds); }
    // Ends a running resolution; no report follows.
    virtual void stop() = 0;
    // The resolved addresses in the order DNS-SD gave them; nullopt while there is no list.
    virtual std::optional<std::vector<TBSockaddr>> addresses() const = 0;

    // The same advertised service: name, type and domain.
    bool isEqual(const TBNetService& other) const {
        return name() == other.name() && type() == other.type() && domain() == other.domain();
    }
};

// Addresses of 16 bytes or fewer (IPv4), in order; empty without an address list.
std::vector<TBSockaddr> TBNetServiceIPv4Addresses(const TBNetService& service);
// Longer addresses (IPv6).
std::vector<TBSockaddr> TBNetServiceIPv6Addresses(const TBNetService& service);
// 0 all, 1 IPv4, 2 IPv6; any other logs "proto unknown: %d" and answers all.
std::vector<TBSockaddr> TBNetServiceAddressesForProtocol(const TBNetService& service, int64_t protocol);

// A service whose resolution a test scripts. Until told otherwise it resolves to no address list.
//
//     auto service = std::make_shared<TBScriptedNetService>("Desk", "_Vellumix._tcp", "");
//     service->scriptResolution({*TBSockaddr::fromNumericHost(AF_INET, "127.0.0.1", port)});
//
// Each report is a task of its own on the main run loop; a silent resolution fails when its
// time-out passes on pf::clock (a ManualClock in tests).
class TBScriptedNetService : public TBNetService, public std::enable_shared_from_this<TBScriptedNetService> {
public:
    TBScriptedNetService(std::string name, std::string type, std::string domain);
    ~TBScriptedNetService() override;

    void scriptResolution(std::optional<std::vector<TBSockaddr>> addresses);
    void scriptFailure(pf::Value errorDict);
    void scriptSilence();

    std::string name() const override { return _name; }
    std::string type() const override { return _type; }
    std::string domain() const override { return _domain; }
    void setDelegate(std::weak_ptr<TBNetServiceDelegate> delegate) override;
    void resolveWithTimeout(double seconds) override;
    void stop() override;
    std::optional<std::vector<TBSockaddr>> addresses() const override;

    int resolveCount() const;
    int stopCount() const;
    double lastTimeout() const;
    bool isResolving() const;

private:
    enum class Answer { resolve, fail, silence };
    // Runs a report on the main loop while the resolution it belongs to still runs; a resolution's
    // addresses are taken first, delegate or not.
    void report(uint64_t resolution, bool finishes, std::function<void(TBNetServiceDelegate&, TBNetService&)> call,
                std::optional<std::vector<TBSockaddr>> resolved = std::nullopt);

    const std::string _name;
    const std::string _type;
    const std::string _domain;
    mutable std::mutex _lock;
    std::weak_ptr<TBNetServiceDelegate> _delegate;
    Answer _answer = Answer::resolve;
    std::optional<std::vector<TBSockaddr>> _scriptedAddresses;
    pf::Value _scriptedError;
    std::optional<std::vector<TBSockaddr>> _addresses;
    uint64_t _resolution = 0;  // the running resolution, 0 for none
    uint64_t _resolutions = 0;
    int _stopCount = 0;
    double _lastTimeout = 0;
    std::shared_ptr<pf::Timer> _timeoutTimer;
};
