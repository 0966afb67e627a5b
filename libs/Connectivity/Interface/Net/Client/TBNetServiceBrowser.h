// TBNetServiceBrowser: looks for the desktops that advertise a service type and reports each one
// as a TBNetService that a Wi-Fi session can resolve.
//
// TBDNSSDNetServiceBrowser (TBDNSSDNetService.h) browses through DNS-SD; TBScriptedNetServiceBrowser
// stands in for it in tests. Both are used on the main thread and call their delegate there, each
// report a task of its own on the main run loop:
//
//     auto browser = std::make_shared<TBDNSSDNetServiceBrowser>();   // the standard DNS-SD
//     browser->setDelegate(interface);
//     browser->searchForServicesOfType("_Vellumix._tcp", "");          // "": the default domains
//     ...
//     browser->stop();
//
// A desktop is reported found once, however many network interfaces it is seen on, and removed
// when it is gone from all of them; the removal carries the same service object as the finding.
// A search that fails reports netServiceBrowserDidNotSearch and has then ended. Stopping ends the
// search without a report; a new search reports the desktops still there as found again.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Connectivity/Interface/Net/Client/TBNetService.h"
#include "Platform/Foundation/Value.h"

class TBNetServiceBrowser;

class TBNetServiceBrowserDelegate {
public:
    virtual ~TBNetServiceBrowserDelegate() = default;
    virtual void netServiceBrowserDidFindService(TBNetServiceBrowser& browser,
                                                 const std::shared_ptr<TBNetService>& service, bool moreComing) {}
    virtual void netServiceBrowserDidRemoveService(TBNetServiceBrowser& browser,
                                                   const std::shared_ptr<TBNetService>& service, bool moreComing) {}
    // errorDict: {kTBNetServicesErrorCodeKey: DNS-SD's error number}.
    virtual void netServiceBrowserDidNotSearch(TBNetServiceBrowser& browser, const pf::Value& errorDict) {}
};

class TBNetServiceBrowser {
public:
    virtual ~TBNetServiceBrowser() = default;
    // Held weakly.
    virtual void setDelegate(std::weak_ptr<TBNetServiceBrowserDelegate> delegate) = 0;
    // Starts a search for `type` ("_Vellumix._tcp") in `domain` (empty: the default domains); a
    // running search is stopped first.
    virtual void searchForServicesOfType(const std::string& type, const std::string& domain) = 0;
    // Ends the search; no report follows. Nothing when none runs.
    virtual void stop() = 0;
    virtual bool isSearching() const = 0;
};

// A browser over a network that a test scripts: the services advertised on it are reported to
// every search, and changes reach a running search at once.
//
//     auto browser = std::make_shared<TBScriptedNetServiceBrowser>();
//     auto desk = std::make_shared<TBScriptedNetService>("Studio-Desk", "_Vellumix._tcp", "local.");
//     browser->advertise(desk);       // found by the running search and every later one
//     browser->withdraw(desk);        // removed
//     browser->failSearch(TBScriptedNetServiceBrowser::errorDict(-65537));
//
// Each report is a task of its own on the main run loop, dropped when its search has ended by the
// time it runs. Only services of the searched type are reported (the domain is not compared).
class TBScriptedNetServiceBrowser : public TBNetServiceBrowser,
                                    public std::enable_shared_from_this<TBScriptedNetServiceBrowser> {
public:
    TBScriptedNetServiceBrowser() = default;

    // {kTBNetServicesErrorCodeKey: error}.
    static pf::Value errorDict(int64_t error);

    // The scripted network.
    void advertise(std::shared_ptr<TBNetService> service);
    void withdraw(const std::shared_ptr<TBNetService>& service);
    // The running search fails (didNotSearch with the dictionary) and ends.
    void failSearch(pf::Value errorDict);
    // Every search from now on fails at once with the dictionary, until called with nullopt.
    void scriptRefusal(std::optional<pf::Value> errorDict);

    // What it was asked.
    int searchCount() const;
    int stopCount() const;
    std::string lastType() const;
    std::string lastDomain() const;

    void setDelegate(std::weak_ptr<TBNetServiceBrowserDelegate> delegate) override;
    void searchForServicesOfType(const std::string& type, const std::string& domain) override;
    void stop() override;
    bool isSearching() const override;

private:
    enum class Report { found, removed, failed };
    // Posts one report for the search `search`; it runs only while that search still runs.
    void post(uint64_t search, Report report, std::shared_ptr<TBNetService> service, pf::Value errorDict = {});

    mutable std::mutex _lock;
    std::weak_ptr<TBNetServiceBrowserDelegate> _delegate;
    std::vector<std::shared_ptr<TBNetService>> _advertised;
    std::optional<pf::Value> _refusal;
    uint64_t _search = 0;  // the running search, 0 for none
    uint64_t _searches = 0;
    int _stopCount = 0;
    std::string _type;
    std::string _domain;
};
