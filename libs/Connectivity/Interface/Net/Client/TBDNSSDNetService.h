// The desktops DNS-SD finds: TBDNSSDNetServiceBrowser browses for a service type and reports each
// instance as a TBDNSSDNetService, which resolves to the instance's host and port and then to the
// host's IPv4 addresses (its A records), each address carrying the service's port.
//
// Both work over a TBDNSSD (the standard one unless given) and report on its delivery loop, the
// main run loop for the standard one, as TBNetService and TBNetServiceBrowser promise.
//
//     auto browser = std::make_shared<TBDNSSDNetServiceBrowser>();
//     browser->setDelegate(delegate);
//     browser->searchForServicesOfType("_Vellumix._tcp", "");
//     // delegate: netServiceBrowserDidFindService(browser, service, moreComing)
//     service->setDelegate(sessionOrOther);
//     service->resolveWithTimeout(5.0);   // netServiceDidResolveAddress: service->addresses()
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "Connectivity/Interface/Net/Client/TBNetService.h"
#include "Connectivity/Interface/Net/Client/TBNetServiceBrowser.h"
#include "Connectivity/Interface/Net/DNSSD/TBDNSSD.h"

class TBDNSSDNetService : public TBNetService, public std::enable_shared_from_this<TBDNSSDNetService> {
public:
    // An instance as browsing named it.
    TBDNSSDNetService(std::shared_ptr<TBDNSSD> dnssd, std::string name, std::string type, std::string domain);
    ~TBDNSSDNetService() override;

    std::string name() const override { return _name; }
    std::string type() const override { return _type; }
    std::string domain() const override { return _domain; }
    void setDelegate(std::weak_ptr<TBNetServiceDelegate> delegate) override;
    // Resolves the instance, then queries its host's A records; reports once the first batch of
    // addresses is in. A failure of either step, or the time-out passing on pf::clock, reports
    // netServiceDidNotResolve with {kTBNetServicesErrorCodeKey: DNS-SD's error number} (the
    // time-out: kTBNetServicesTimeoutError). A new resolution replaces a running one.
    void resolveWithTimeout(double seconds) override;
    void refreshWithTimeout(double seconds) override;
    void stop() override;
    std::optional<std::vector<TBSockaddr>> addresses() const override;

    // What the last resolution learnt: the host's name and the port (0 before).
    std::string hostName() const;
    uint16_t port() const;

private:
    void start_(double seconds, bool refresh);
    void resolved_(uint64_t resolution, const TBDNSSDResolveReply& reply);
    void recordArrived_(uint64_t resolution, const TBDNSSDRecordReply& record);
    // Ends the resolution `resolution` (when it still runs) and reports.
    void finish_(uint64_t resolution, std::optional<int32_t> error);

    const std::shared_ptr<TBDNSSD> _dnssd;
    const std::string _name;
    const std::string _type;
    const std::string _domain;

    mutable std::mutex _lock;  // everything below
    std::weak_ptr<TBNetServiceDelegate> _delegate;
    uint64_t _resolution = 0;  // the running resolution, 0 for none
    uint64_t _resolutions = 0;
    bool _refresh = false;  // the running resolution keeps the newest answer until its time is up
    std::unique_ptr<TBDNSSDOperation> _resolve;
    std::unique_ptr<TBDNSSDOperation> _query;
    std::shared_ptr<pf::Timer> _timeoutTimer;
    std::string _hostName;
    uint16_t _port = 0;
    std::vector<TBSockaddr> _pending;  // addresses of the running resolution so far
    std::optional<std::vector<TBSockaddr>> _addresses;
};

class TBDNSSDNetServiceBrowser : public TBNetServiceBrowser,
                                 public std::enable_shared_from_this<TBDNSSDNetServiceBrowser> {
public:
    explicit TBDNSSDNetServiceBrowser(std::shared_ptr<TBDNSSD> dnssd = TBDNSSD::standard());
    ~TBDNSSDNetServiceBrowser() override;

    void setDelegate(std::weak_ptr<TBNetServiceBrowserDelegate> delegate) override;
    void searchForServicesOfType(const std::string& type, const std::string& domain) override;
    void stop() override;
    bool isSearching() const override;

private:
    using Key = std::tuple<std::string, std::string, std::string>;  // name, type, domain
    struct Found {
        std::shared_ptr<TBNetService> service;
        std::set<uint32_t> interfaces;
    };

    void browseReply_(uint64_t search, const TBDNSSDBrowseReply& reply);
    void browseFailed_(uint64_t search, int32_t error);

    const std::shared_ptr<TBDNSSD> _dnssd;
    mutable std::mutex _lock;  // everything below
    std::weak_ptr<TBNetServiceBrowserDelegate> _delegate;
    uint64_t _search = 0;  // the running search, 0 for none
    uint64_t _searches = 0;
    std::unique_ptr<TBDNSSDOperation> _browse;
    std::map<Key, Found> _found;
};
