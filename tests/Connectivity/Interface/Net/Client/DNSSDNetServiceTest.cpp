// Finding and resolving desktops through DNS-SD, over the scripted network: the browser's view of
// instances seen on several interfaces, the resolution from host name to addresses, its failures
// and time-out, and a whole Wi-Fi session with a desktop found this way.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include "../../SessionTestSupport.h"
#include "Connectivity/Interface/Net/Client/TBDNSSDNetService.h"
#include "Connectivity/Interface/Net/Client/TBNetService.h"
#include "Connectivity/Interface/Net/Client/TBNetServiceBrowser.h"
#include "Connectivity/Interface/Net/Client/TBNetSession.h"
#include "Connectivity/Interface/Net/DNSSD/TBScriptedDNSSD.h"
#include "DesktopPeer/PeerBootstrap.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Threads.h"

namespace {

using Kind = TBScriptedDNSSD::Kind;
using Events = std::vector<std::string>;

std::string addressText(const TBSockaddr& address) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&address.storage);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text));
    return std::string(text) + ":" + std::to_string(ntohs(in->sin_port));
}

// An absent optional and an empty list both give an empty vector. Tests that must tell them apart
// compare addresses() with std::nullopt directly.
std::vector<std::string> addressTexts(const std::optional<std::vector<TBSockaddr>>& addresses) {
    std::vector<std::string> texts;
    if (addresses) {
        for (const auto& a : *addresses) texts.push_back(addressText(a));
    }
    return texts;
}

// Builds an error value shaped like the one the browser delegate receives, with a single code
// under kTBNetServicesErrorCodeKey, so the reported error can be compared with it as a whole.
pf::Value errorDict(int64_t code) {
    pf::Value dict = pf::Value::dictionary();
    dict.set(kTBNetServicesErrorCodeKey, code);
    return dict;
}

// "+name" found, "-name" removed, "!code" did not search.
class BrowserLog : public TBNetServiceBrowserDelegate {
public:
    // Reports in the order they arrived. found and removed keep the service objects themselves, so
    // a test can check that a removal names the same instance its find did.
    Events events;
    std::vector<std::shared_ptr<TBNetService>> found;
    std::vector<std::shared_ptr<TBNetService>> removed;
    pf::Value lastError;
    // Becomes true on the first report that arrives off the main thread and is never reset.
    bool offMain = false;

    // The trailing flag is ignored: each call is logged as its own find.
    void netServiceBrowserDidFindService(TBNetServiceBrowser&, const std::shared_ptr<TBNetService>& service,
                                         bool) override {
        note("+" + service->name());
        found.push_back(service);
    }
    void netServiceBrowserDidRemoveService(TBNetServiceBrowser&, const std::shared_ptr<TBNetService>& service,
                                           bool) override {
        note("-" + service->name());
        removed.push_back(service);
    }
    void netServiceBrowserDidNotSearch(TBNetServiceBrowser&, const pf::Value& error) override {
        // The code is read through asInteger and written in decimal after the "!".
        note("!" + std::to_string(error.get(kTBNetServicesErrorCodeKey).asInteger()));
        lastError = error;
    }

private:
    void note(std::string event) {
        offMain = offMain || !pf::isMainThread();
        events.push_back(std::move(event));
    }
};

// Records "willResolve", "didResolve" and "didNotResolve:<code>" in arrival order; offMain works
// as in BrowserLog.
class ServiceLog : public TBNetServiceDelegate {
public:
    Events events;
    bool offMain = false;
    // Stops the service from inside its report, as a session does.
    bool stopOnResolve = false;

    void netServiceWillResolve(TBNetService&) override { note("willResolve"); }
    void netServiceDidResolveAddress(TBNetService& service) override {
        note("didResolve");
        // Called while the service is still delivering its report, so the service must cope with
        // being stopped from inside its own callback.
        if (stopOnResolve) service.stop();
    }
    void netServiceDidNotResolve(TBNetService&, const pf::Value& error) override {
        note("didNotResolve:" + std::to_string(error.get(kTBNetServicesErrorCodeKey).asInteger()));
    }

private:
    void note(std::string event) {
        offMain = offMain || !pf::isMainThread();
        events.push_back(std::move(event));
    }
};

// dnssd_ is the scripted daemon shared by the browser and by every service that desk() makes. A
// test that replaces dnssd_ affects only the objects it makes afterwards.
class DNSSDDiscovery : public session_test::SessionFixture {
protected:
    void TearDown() override {
        // Browsing stops first so no new find arrives during teardown. The session is then settled
        // while the simulated desktop is still up, and only after that is the desktop stopped.
        if (browser_) browser_->stop();
        session_test::settle(session_, succeeded_);
        if (desk_) desk_->stop();
        SessionFixture::TearDown();
    }

    // Makes a new browser on each call, reporting to whatever browserLog_ holds now. It then runs
    // the main loop until idle, so the finds for instances already advertised have arrived when it
    // returns.
    void search() {
        browser_ = std::make_shared<TBDNSSDNetServiceBrowser>(dnssd_);
        browser_->setDelegate(browserLog_);
        browser_->searchForServicesOfType("_Vellumix._tcp", "");
        pf::mainRunLoop().runUntilIdle();
    }
    // Advertises "Studio-Desk" with the given host target and port. It then makes a service object
    // for that instance, with the trailing-dot type and "local." as its domain, that reports to
    // serviceLog_.
    std::shared_ptr<TBDNSSDNetService> desk(const std::string& host = "studio.local.", uint16_t port = 50123) {
        dnssd_->advertise({.name = "Studio-Desk", .type = "_Vellumix._tcp", .hostTarget = host, .port = port});
        auto service = std::make_shared<TBDNSSDNetService>(dnssd_, "Studio-Desk", "_Vellumix._tcp.", "local.");
        service->setDelegate(serviceLog_);
        return service;
    }

    std::shared_ptr<TBScriptedDNSSD> dnssd_ = std::make_shared<TBScriptedDNSSD>();
    std::shared_ptr<TBDNSSDNetServiceBrowser> browser_;
    std::shared_ptr<BrowserLog> browserLog_ = std::make_shared<BrowserLog>();
    std::shared_ptr<ServiceLog> serviceLog_ = std::make_shared<ServiceLog>();
    // desk_ and session_ are set only by the Wi-Fi session test. succeeded_ tells settle in
    // TearDown which way that session ended.
    std::unique_ptr<vxpeer::PeerBootstrap> desk_;
    std::shared_ptr<TBNetClientSession> session_;
    bool succeeded_ = false;
};

TEST_F(DNSSDDiscovery, ADesktopOnTwoInterfacesIsFoundOnceAndRemovedWhenGoneFromBoth) {
    // The same instance is advertised on interfaces 2 and 3. The browser must report it once, with
    // the type and domain given their trailing dots.
    dnssd_->advertise({.name = "Studio-Desk", .type = "_Vellumix._tcp", .port = 1, .interfaceIndex = 2});
    dnssd_->advertise({.name = "Studio-Desk", .type = "_Vellumix._tcp", .port = 1, .interfaceIndex = 3});
    search();
    ASSERT_EQ(browserLog_->events, (Events{"+Studio-Desk"}));
    auto service = browserLog_->found[0];
    EXPECT_EQ(service->type(), "_Vellumix._tcp.");
    EXPECT_EQ(service->domain(), "local.");

    dnssd_->withdraw("Studio-Desk", "_Vellumix._tcp", "local.", 2);
    pf::mainRunLoop().runUntilIdle();
    // Interface 3 still carries the instance, so withdrawing it from interface 2 alone must not
    // report a removal.
    EXPECT_EQ(browserLog_->events, (Events{"+Studio-Desk"}));
    dnssd_->withdraw("Studio-Desk", "_Vellumix._tcp", "local.", 3);
    pf::mainRunLoop().runUntilIdle();
    EXPECT_EQ(browserLog_->events, (Events{"+Studio-Desk", "-Studio-Desk"}));
    EXPECT_EQ(browserLog_->removed[0], service);
    EXPECT_FALSE(browserLog_->offMain);
}

TEST_F(DNSSDDiscovery, StoppingEndsTheSearchAndANewSearchFindsTheDesktopsAgain) {
    desk();
    search();
    // The second search finds Studio-Desk again, and the log shows two finds, yet only one browse
    // is running in the daemon.
    browser_->searchForServicesOfType("_Vellumix._tcp", "");  // replaces the running search
    pf::mainRunLoop().runUntilIdle();
    EXPECT_EQ(dnssd_->runningCount(Kind::browse), 1);
    EXPECT_EQ(browserLog_->events, (Events{"+Studio-Desk", "+Studio-Desk"}));

    browser_->stop();
    EXPECT_FALSE(browser_->isSearching());
    EXPECT_EQ(dnssd_->runningCount(Kind::browse), 0);
    dnssd_->advertise({.name = "Attic-Desk", .type = "_Vellumix._tcp", .port = 2});
    pf::mainRunLoop().runUntilIdle();
    // Still the two finds from before the stop: Attic-Desk, advertised while nothing was browsing,
    // raised no report.
    EXPECT_EQ(browserLog_->events.size(), 2u);

    browser_->searchForServicesOfType("_Vellumix._tcp", "");
    pf::mainRunLoop().runUntilIdle();
    // The fresh search reports every instance present now: Studio-Desk a third time, then
    // Attic-Desk.
    EXPECT_EQ(browserLog_->events, (Events{"+Studio-Desk", "+Studio-Desk", "+Studio-Desk", "+Attic-Desk"}));
    EXPECT_TRUE(browser_->isSearching());
}

TEST_F(DNSSDDiscovery, AFailedSearchReportsDidNotSearchAndEnds) {
    // In the first pass the daemon refuses to start the browse; in the second pass a browse that
    // is already running fails. A new log each pass keeps the counts apart, and the withdrawal at
    // the end lets the next pass start without Studio-Desk.
    for (bool atStart : {true, false}) {
        SCOPED_TRACE(atStart ? "refused" : "failed later");
        browserLog_ = std::make_shared<BrowserLog>();
        if (atStart) dnssd_->failNext(Kind::browse, kTBDNSSDErrorServiceNotRunning);
        search();
        if (!atStart) {
            EXPECT_TRUE(browser_->isSearching());
            dnssd_->failRunning(Kind::browse, kTBDNSSDErrorServiceNotRunning);
            pf::mainRunLoop().runUntilIdle();
        }
        EXPECT_EQ(browserLog_->events, (Events{"!-65563"}));
        EXPECT_EQ(browserLog_->lastError, errorDict(kTBDNSSDErrorServiceNotRunning));
        EXPECT_FALSE(browser_->isSearching());
        dnssd_->advertise({.name = "Studio-Desk", .type = "_Vellumix._tcp", .port = 1});
        pf::mainRunLoop().runUntilIdle();
        // After the failure the browse has ended, so the new advertisement raises no report.
        EXPECT_EQ(browserLog_->events.size(), 1u);
        dnssd_->withdraw("Studio-Desk", "_Vellumix._tcp");
    }
}

TEST_F(DNSSDDiscovery, AServiceResolvesToItsHostsAddressesWithThePort) {
    auto service = desk("studio.local.", 50123);
    dnssd_->setHostRecords("studio.local.", {"192.168.1.5", "10.0.0.9"}, 1);
    // Interface 3's records must not appear in the result, because the host is queried only on the
    // interface that answered the resolution.
    dnssd_->setHostRecords("studio.local.", {"172.16.0.2"}, 3);  // another interface: not asked
    serviceLog_->stopOnResolve = true;
    service->resolveWithTimeout(5.0);
    // The call returns before anything is known. Reports and addresses come only once the main
    // loop runs.
    EXPECT_EQ(service->addresses(), std::nullopt);
    pf::mainRunLoop().runUntilIdle();

    EXPECT_EQ(serviceLog_->events, (Events{"willResolve", "didResolve"}));
    // Each address carries the advertised port, in the order the records list them.
    EXPECT_EQ(addressTexts(service->addresses()), (std::vector<std::string>{"192.168.1.5:50123", "10.0.0.9:50123"}));
    EXPECT_EQ(service->hostName(), "studio.local.");
    EXPECT_EQ(service->port(), 50123);
    EXPECT_EQ(TBNetServiceIPv4Addresses(*service).size(), 2u);
    // The instance is resolved on every interface, its host queried where it was found.
    auto started = dnssd_->started();
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[0].kind, Kind::resolve);
    EXPECT_EQ(started[0].interfaceIndex, kTBDNSSDInterfaceAny);
    EXPECT_EQ(started[1].kind, Kind::query);
    EXPECT_EQ(started[1].name, "studio.local.");
    EXPECT_EQ(started[1].interfaceIndex, 1u);
    EXPECT_EQ(started[1].rrtype, kTBDNSSDTypeA);
    // Once resolved, neither the resolve operation nor the query is left running.
    EXPECT_EQ(dnssd_->runningCount(Kind::resolve) + dnssd_->runningCount(Kind::query), 0);
    EXPECT_FALSE(serviceLog_->offMain);
}

TEST_F(DNSSDDiscovery, ResolutionKeepsOnlyTheAddressesTheRecordsStillGive) {
    auto service = desk();
    // With queries silent, the resolution waits at the address query until the test feeds it
    // records.
    dnssd_->setSilent(Kind::query, true);  // the records come as the test hands them over
    service->resolveWithTimeout(5.0);
    pf::mainRunLoop().runUntilIdle();
    ASSERT_EQ(dnssd_->runningCount(Kind::query), 1);

    // Builds a record reply for studio.local. in class IN. added says whether the address appears
    // or is withdrawn, and moreComing says whether the batch goes on.
    auto a = [](std::vector<uint8_t> rdata, bool added, bool more, uint16_t rrtype = kTBDNSSDTypeA) {
        TBDNSSDRecordReply r;
        r.fullName = "studio.local.";
        r.rrtype = rrtype;
        r.rrclass = kTBDNSSDClassIN;
        r.rdata = std::move(rdata);
        r.added = added;
        r.moreComing = more;
        return r;
    };
    // Malformed records end nothing, an address withdrawn before the batch ends is left out.
    for (const auto& r : {a({127, 0, 0}, true, false), a(std::vector<uint8_t>(16, 0), true, false, 28),
                          a({10, 0, 0, 9}, true, true), a({10, 0, 0, 9}, false, true), a({127, 0, 0, 1}, true, true),
                          a({127, 0, 0, 1}, true, false)}) {
        dnssd_->deliverRecord(r);
    }
    pf::mainRunLoop().runUntilIdle();
    EXPECT_EQ(serviceLog_->events, (Events{"willResolve", "didResolve"}));
    EXPECT_EQ(addressTexts(service->addresses()), (std::vector<std::string>{"127.0.0.1:50123"}));
}

TEST_F(DNSSDDiscovery, FailuresAndTheTimeOutReportDidNotResolve) {
    // The manual clock lets the 5-second timeout be crossed to the tenth of a second.
    auto clock = std::make_shared<pf::ManualClock>();
    pf::ClockOverride useClock(clock);
    struct Case {
        const char* what;
        std::function<void(TBScriptedDNSSD&)> script;
        int64_t error;
    };
    const std::vector<Case> cases = {
        {"resolution refused", [](TBScriptedDNSSD& d) { d.failNext(Kind::resolve, kTBDNSSDErrorNoSuchName); },
         kTBDNSSDErrorNoSuchName},
        {"query refused", [](TBScriptedDNSSD& d) { d.failNext(Kind::query, kTBDNSSDErrorUnknown); }, kTBDNSSDErrorUnknown},
        {"no answer", [](TBScriptedDNSSD& d) { d.setSilent(Kind::resolve, true); }, kTBNetServicesTimeoutError},
        {"a host without addresses", [](TBScriptedDNSSD&) {}, kTBNetServicesTimeoutError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a new daemon and a new log, so neither scripts nor reports carry over.
        // desk() then advertises on the new daemon.
        dnssd_ = std::make_shared<TBScriptedDNSSD>();
        serviceLog_ = std::make_shared<ServiceLog>();
        auto service = desk();
        c.script(*dnssd_);
        service->resolveWithTimeout(5.0);
        pf::mainRunLoop().runUntilIdle();
        clock->advance(4.9);
        pf::mainRunLoop().runUntilIdle();
        // A refusal is reported before 4.9 s have passed. A timeout case must still be waiting at
        // 4.9 s and must report at 4.9 + 0.1 = 5.0 s.
        if (c.error == kTBNetServicesTimeoutError) {
            EXPECT_EQ(serviceLog_->events, (Events{"willResolve"}));
            clock->advance(0.1);
            pf::mainRunLoop().runUntilIdle();
        }
        EXPECT_EQ(serviceLog_->events, (Events{"willResolve", "didNotResolve:" + std::to_string(c.error)}));
        EXPECT_EQ(service->addresses(), std::nullopt);
        EXPECT_EQ(dnssd_->runningCount(Kind::resolve) + dnssd_->runningCount(Kind::query), 0);
        // Ten more seconds must bring no second report from a timer left behind.
        clock->advance(10.0);
        pf::mainRunLoop().runUntilIdle();
        EXPECT_EQ(serviceLog_->events.size(), 2u);
    }
}

// A desktop back on another port after a partition that hid its announcement: the daemon answers
// a resolution at once from what it remembers, and only one still open hears the network's newer
// answer. A refresh stays open for its time and ends with the newest port; a plain resolution
// ends with the first.
TEST_F(DNSSDDiscovery, ARefreshEndsWithTheNewestAnswerAPlainResolutionWithTheFirst) {
    auto clock = std::make_shared<pf::ManualClock>();
    pf::ClockOverride useClock(clock);
    // No interface is given here, so the records answer wherever the host is queried.
    dnssd_->setHostRecords("studio.local.", {"127.0.0.1"});
    for (bool refresh : {false, true}) {
        SCOPED_TRACE(refresh ? "refresh" : "plain resolution");
        serviceLog_->events.clear();
        // Advertising again at 50123 brings back the daemon's remembered answer for the second
        // pass, after the first pass left the instance at 50200.
        auto service = desk("studio.local.", 50123);  // what the daemon remembers
        if (refresh) {
            service->refreshWithTimeout(1.75);
        } else {
            service->resolveWithTimeout(1.75);
        }
        pf::mainRunLoop().runUntilIdle();
        // Both kinds have already had the daemon's immediate answer. A plain resolution has ended
        // on it, while a refresh is still open at t = 1.0 when the new port is advertised.
        clock->advance(1.0);
        dnssd_->advertise({.name = "Studio-Desk", .type = "_Vellumix._tcp", .hostTarget = "studio.local.", .port = 50200});
        pf::mainRunLoop().runUntilIdle();
        EXPECT_EQ(serviceLog_->events, refresh ? Events{"willResolve"} : (Events{"willResolve", "didResolve"}));
        // 1.0 + 0.75 = 1.75 s, the refresh's full time, so it ends now with the newest port it
        // heard.
        clock->advance(0.75);
        pf::mainRunLoop().runUntilIdle();
        EXPECT_EQ(serviceLog_->events, (Events{"willResolve", "didResolve"}));
        EXPECT_EQ(addressTexts(service->addresses()),
                  (std::vector<std::string>{refresh ? "127.0.0.1:50200" : "127.0.0.1:50123"}));
        EXPECT_EQ(dnssd_->runningCount(Kind::resolve) + dnssd_->runningCount(Kind::query), 0);
    }
    // A refresh that heard nothing at all fails as a resolution does, and keeps the addresses.
    serviceLog_->events.clear();
    dnssd_->setSilent(Kind::resolve, true);
    auto service = desk();
    service->refreshWithTimeout(1.75);
    // 2.0 s is past the 1.75 s limit, and the silent daemon gave no answer, so the refresh reports
    // the timeout code.
    clock->advance(2.0);
    pf::mainRunLoop().runUntilIdle();
    EXPECT_EQ(serviceLog_->events,
              (Events{"willResolve", "didNotResolve:" + std::to_string(kTBNetServicesTimeoutError)}));
}

TEST_F(DNSSDDiscovery, StoppingOrRestartingDropsTheRunningResolution) {
    auto clock = std::make_shared<pf::ManualClock>();
    pf::ClockOverride useClock(clock);
    auto service = desk();
    dnssd_->setHostRecords("studio.local.", {"127.0.0.1"});
    dnssd_->setSilent(Kind::resolve, true);
    service->resolveWithTimeout(5.0);
    // Stopped before the loop ever ran, so even 10 s later, past the 5 s timeout, no report comes.
    service->stop();
    clock->advance(10.0);
    pf::mainRunLoop().runUntilIdle();
    EXPECT_TRUE(serviceLog_->events.empty());
    EXPECT_EQ(dnssd_->runningCount(Kind::resolve), 0);

    // A second resolution replaces the first: one set of reports.
    service->resolveWithTimeout(5.0);
    service->resolveWithTimeout(5.0);
    // Both calls are made while the resolve is silent, so the second replaces the first before
    // either is answered, and the answer arrives once silence is lifted.
    dnssd_->setSilent(Kind::resolve, false);
    pf::mainRunLoop().runUntilIdle();
    EXPECT_EQ(serviceLog_->events, (Events{"willResolve", "didResolve"}));
    EXPECT_EQ(addressTexts(service->addresses()), (std::vector<std::string>{"127.0.0.1:50123"}));
}

TEST_F(DNSSDDiscovery, ADesktopFoundThisWayCompletesAWifiSession) {
    TBError error;
    // A simulated desktop that listens for a Wi-Fi session. Its port is what the advertisement
    // below points to.
    desk_ = vxpeer::PeerBootstrap::listenWifi({}, &error);
    ASSERT_TRUE(desk_);
    dnssd_->advertise({.name = "Studio-Desk", .type = "_Vellumix._tcp", .hostTarget = "studio.local.",
                       .port = desk_->port()});
    dnssd_->setHostRecords("studio.local.", {"127.0.0.1"});
    search();
    ASSERT_EQ(browserLog_->found.size(), 1u);

    auto delegate = std::make_shared<session_test::RecordingDelegate>();
    session_ = std::make_shared<TBNetClientSession>(browserLog_->found[0], kTBNetProtocolIPv4);
    session_->setDelegate(delegate);
    ASSERT_TRUE(session_->begin());
    // Waits for success or cancellation, whichever comes first, so a failed session also ends the
    // wait. succeeded_ records the outcome for TearDown.
    ASSERT_TRUE(pumpUntil([&] { return delegate->count("didSucceed") == 1 || delegate->count("wasCancelled") == 1; }));
    succeeded_ = delegate->count("didSucceed") == 1;
    // The session begins by resolving the found service, then connects, validates, pairs and sets
    // up, each with its will/did pair.
    EXPECT_EQ(delegate->steps(), (std::vector<std::string>{"willResolve", "didResolve", "willConnect", "didConnect",
                                                           "willValidate", "didValidate", "willPair", "didPair",
                                                           "willSetup", "didSetup", "didSucceed"}));
    EXPECT_FALSE(delegate->offMain());
    // The desktop's own record of the exchange must show it completed with no problems noted.
    ASSERT_TRUE(desk_->waitUntilDone(10));
    EXPECT_TRUE(desk_->record().completed);
    EXPECT_TRUE(desk_->record().problems.empty());
}

}  // namespace
