// Discovery through a real DNS-SD daemon, on the loopback interface of a private network namespace
// (scripts/netns): the simulated desktop advertises, the tablet's browser finds it, resolves it to
// 127.0.0.1 and its port, completes a Wi-Fi session with it, and sees it go; and the Wi-Fi
// interface as the program makes it connects by itself, or drops its session when the desktop
// stops advertising before the session is through.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>
#include <set>

#include "../../../SessionTestSupport.h"
#include "Connectivity/API/Internal/TBConnectivityIdentity.h"
#include "Connectivity/Interface/Net/Client/TBDNSSDNetService.h"
#include "Connectivity/Interface/Net/Client/TBNetClientInterface.h"
#include "Connectivity/Interface/Net/Client/TBNetSession.h"
#include "Connectivity/Interface/Net/DNSSD/TBDNSSD.h"
#include "DesktopPeer/DesktopPeer.h"
#include "DesktopPeer/PeerAdvertiser.h"
#include "DesktopPeer/PeerBootstrap.h"

namespace {

using Events = std::vector<std::string>;

// How long the daemon may take for anything: announcing, answering, withdrawing.
constexpr double kDiscoveryDaemonTime = 15.0;

// Reads the storage as IPv4 without checking the family, and the port is converted from network
// order. Pass only AF_INET addresses.
std::string addressText(const TBSockaddr& address) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&address.storage);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text));
    return std::string(text) + ":" + std::to_string(ntohs(in->sin_port));
}

// Keeps every found and removed service in arrival order. The lookups return the first service
// with that name, or null.
class BrowserLog : public TBNetServiceBrowserDelegate {
public:
    std::vector<std::shared_ptr<TBNetService>> found;
    std::vector<std::shared_ptr<TBNetService>> removed;
    Events errors;

    std::shared_ptr<TBNetService> foundNamed(const std::string& name) const {
        for (const auto& s : found) {
            if (s->name() == name) return s;
        }
        return nullptr;
    }
    std::shared_ptr<TBNetService> removedNamed(const std::string& name) const {
        for (const auto& s : removed) {
            if (s->name() == name) return s;
        }
        return nullptr;
    }
    // The trailing flag that marks more results coming is ignored, so each finding is logged the
    // moment it arrives.
    void netServiceBrowserDidFindService(TBNetServiceBrowser&, const std::shared_ptr<TBNetService>& s, bool) override {
        found.push_back(s);
    }
    void netServiceBrowserDidRemoveService(TBNetServiceBrowser&, const std::shared_ptr<TBNetService>& s, bool) override {
        removed.push_back(s);
    }
    // Kept as descriptions so that a failed check can print them. The tests expect this list to
    // stay empty.
    void netServiceBrowserDidNotSearch(TBNetServiceBrowser&, const pf::Value& error) override {
        errors.push_back(error.description());
    }
};

// Records the resolve callbacks in order, so a test can see willResolve come before its outcome.
class ServiceLog : public TBNetServiceDelegate {
public:
    Events events;
    void netServiceWillResolve(TBNetService&) override { events.push_back("willResolve"); }
    void netServiceDidResolveAddress(TBNetService&) override { events.push_back("didResolve"); }
    void netServiceDidNotResolve(TBNetService&, const pf::Value& error) override {
        events.push_back("didNotResolve " + error.description());
    }
};

class DaemonDiscovery : public session_test::SessionFixture {
protected:
    void SetUp() override {
        // Checked first, so the namespace script can give its own reason for skipping. Without
        // VX_NETNS the test would talk to whatever daemon the host runs.
        if (const char* reason = std::getenv("VX_NETNS_SKIP")) GTEST_SKIP() << reason;
        if (!std::getenv("VX_NETNS")) {
            GTEST_SKIP() << "needs the private network namespace with its own DNS-SD daemon: run it through "
                            "scripts/netns (scripts/test does)";
        }
        SessionFixture::SetUp();
    }
    void TearDown() override {
        // Stops every browser first, then hands session_test::settle the session a test left in
        // session_, along with succeeded_.
        for (const auto& browser : browsers_) browser->stop();
        session_test::settle(session_, succeeded_);
        SessionFixture::TearDown();
    }

    // Setting the delegate before searching means no finding arrives unlogged. The browser and its
    // log are both held by the fixture, so both live until TearDown.
    std::shared_ptr<BrowserLog> browse(const std::string& type) {
        auto log = std::make_shared<BrowserLog>();
        auto browser = std::make_shared<TBDNSSDNetServiceBrowser>();
        browser->setDelegate(log);
        browser->searchForServicesOfType(type, "");
        browsers_.push_back(browser);
        logs_.push_back(log);
        return log;
    }

    std::vector<std::shared_ptr<TBDNSSDNetServiceBrowser>> browsers_;
    std::vector<std::shared_ptr<BrowserLog>> logs_;
    std::shared_ptr<TBNetClientSession> session_;
    bool succeeded_ = false;
};

TEST_F(DaemonDiscovery, TheAdvertisedDesktopIsFoundResolvedReachedAndSeenToGo) {
    vxpeer::DesktopPeer peer;
    TBError error;
    // Port 0 lets the system choose a free port; streamPort reports the one chosen.
    ASSERT_TRUE(peer.listen(0, &error)) << error.description();
    auto browser = browse("_Vellumix._tcp");
    vxpeer::PeerAdvertiser advertiser(peer.streamPort(), 0, "Studio-Desk");
    // Prints the daemon's failure code, or 0 when it reported none.
    ASSERT_TRUE(advertiser.waitUntilRegistered(kDiscoveryDaemonTime)) << advertiser.failure().value_or(0);
    EXPECT_EQ(advertiser.registeredName(), "Studio-Desk");

    ASSERT_TRUE(pumpUntil([&] { return browser->foundNamed("Studio-Desk") != nullptr; }, kDiscoveryDaemonTime));
    auto service = browser->foundNamed("Studio-Desk");
    // The found type and domain come back with a trailing dot, unlike the type that was
    // advertised.
    EXPECT_EQ(service->type(), "_Vellumix._tcp.");
    EXPECT_EQ(service->domain(), "local.");

    auto serviceLog = std::make_shared<ServiceLog>();
    service->setDelegate(serviceLog);
    service->resolveWithTimeout(kDiscoveryDaemonTime);
    // Waits for exactly two events: willResolve, then a single outcome.
    ASSERT_TRUE(pumpUntil([&] { return serviceLog->events.size() == 2; }, kDiscoveryDaemonTime + 1));
    EXPECT_EQ(serviceLog->events, (Events{"willResolve", "didResolve"}));
    auto addresses = TBNetServiceAddressesForProtocol(*service, kTBNetProtocolIPv4);
    ASSERT_EQ(addresses.size(), 1u);
    // Inside the namespace the desktop resolves to loopback, with the port its listener was given.
    EXPECT_EQ(addressText(addresses[0]), "127.0.0.1:" + std::to_string(peer.streamPort()));

    // The address reaches the simulated desktop.
    auto stream = TBSocket::streamSocketIPv4();
    ASSERT_TRUE(stream->connectToSockaddr(addresses[0], 5.0, &error)) << error.description();
    // Connecting only succeeds if the peer also accepts the link, each side allowed 5 seconds.
    ASSERT_TRUE(peer.acceptLink(5.0, &error)) << error.description();

    advertiser.remove();
    ASSERT_TRUE(pumpUntil([&] { return browser->removedNamed("Studio-Desk") != nullptr; }, kDiscoveryDaemonTime));
    // The removal hands back the same service object that was found, compared by pointer.
    EXPECT_EQ(browser->removedNamed("Studio-Desk"), service);
    EXPECT_TRUE(browser->errors.empty());
    stream->close();
    peer.stop();
}

TEST_F(DaemonDiscovery, EachPortOffsetHasAServiceTypeOfItsOwn) {
    auto plain = browse("_Vellumix._tcp");
    auto offset4 = browse("_Vellumix-id4._tcp");
    vxpeer::PeerAdvertiser a(44555, 0, "Desk-A");
    vxpeer::PeerAdvertiser b(44559, 4, "Desk-B");
    // Offset 4 gives its own service type, so the two desktops can never be found by each other's
    // browser.
    EXPECT_EQ(b.serviceType(), "_Vellumix-id4._tcp");
    ASSERT_TRUE(a.waitUntilRegistered(kDiscoveryDaemonTime));
    ASSERT_TRUE(b.waitUntilRegistered(kDiscoveryDaemonTime));
    ASSERT_TRUE(
        pumpUntil([&] { return plain->foundNamed("Desk-A") && offset4->foundNamed("Desk-B"); }, kDiscoveryDaemonTime));
    // Both browsers have heard the daemon's answers for both registrations by now.
    auto names = [](const BrowserLog& log) {
        std::set<std::string> n;
        for (const auto& s : log.found) n.insert(s->name());
        return n;
    };
    // Sets are compared so that repeated findings of the same name do not matter.
    EXPECT_EQ(names(*plain), (std::set<std::string>{"Desk-A"}));
    EXPECT_EQ(names(*offset4), (std::set<std::string>{"Desk-B"}));
}

TEST_F(DaemonDiscovery, AFoundDesktopCompletesAWifiSessionWithinSeconds) {
    TBError error;
    auto desk = vxpeer::PeerBootstrap::listenWifi({}, &error);
    ASSERT_TRUE(desk);
    auto browser = browse("_Vellumix._tcp");
    vxpeer::PeerAdvertiser advertiser(desk->port(), 0, "Studio-Desk");
    ASSERT_TRUE(pumpUntil([&] { return browser->foundNamed("Studio-Desk") != nullptr; }, kDiscoveryDaemonTime));

    auto delegate = std::make_shared<session_test::RecordingDelegate>();
    // The session is built from the found service and restricted to IPv4.
    session_ = std::make_shared<TBNetClientSession>(browser->foundNamed("Studio-Desk"), kTBNetProtocolIPv4);
    session_->setDelegate(delegate);
    ASSERT_TRUE(session_->begin());
    // Waiting for cancellation as well as success lets a failed session show up as a wrong step
    // list instead of a timeout.
    ASSERT_TRUE(pumpUntil([&] { return delegate->count("didSucceed") == 1 || delegate->count("wasCancelled") == 1; },
                          kDiscoveryDaemonTime));
    // Tells TearDown's settle whether the session completed.
    succeeded_ = delegate->count("didSucceed") == 1;
    EXPECT_EQ(delegate->steps(), (std::vector<std::string>{"willResolve", "didResolve", "willConnect", "didConnect",
                                                           "willValidate", "didValidate", "willPair", "didPair",
                                                           "willSetup", "didSetup", "didSucceed"}));
    // The established state follows the success report from the bootstrap thread.
    EXPECT_TRUE(pumpUntil([&] { return session_->state() == TBSessionEstablishedState; }));
    // The desktop side must also finish its bootstrap, and with no problems recorded.
    ASSERT_TRUE(desk->waitUntilDone(10));
    EXPECT_TRUE(desk->record().completed);
    EXPECT_TRUE(desk->record().problems.empty());

    // The desktop's advertisement going is what makes the Wi-Fi interface drop the session.
    advertiser.remove();
    ASSERT_TRUE(pumpUntil([&] { return browser->removedNamed("Studio-Desk") != nullptr; }, kDiscoveryDaemonTime));
    // The removal reported is for the service the session was made from, compared by isEqual.
    EXPECT_TRUE(browser->removedNamed("Studio-Desk")->isEqual(*session_->netService()));
    desk->stop();
}

TEST_F(DaemonDiscovery, TheWifiInterfaceConnectsToTheDesktopItFindsAndStopsBrowsing) {
    TBError error;
    auto desk = vxpeer::PeerBootstrap::listenWifi({}, &error);
    ASSERT_TRUE(desk);
    // The desktop advertises under its own rule for this program's port offset.
    vxpeer::PeerAdvertiser advertiser(desk->port(), TBConnectivityIdentity::sharedIdentity()->portOffset(),
                                      "Studio-Desk");
    auto net = TBNetClientInterface::create();
    EXPECT_EQ(net->serviceType(), advertiser.serviceType());
    // Enabling starts the interface browsing, and the test then waits for it to reach an
    // established session by itself.
    net->setEnabled(true);
    ASSERT_TRUE(pumpUntil(
        [&] {
            auto active = net->activeSession();
            return active && active->state() == TBSessionEstablishedState;
        },
        kDiscoveryDaemonTime));
    // activeSession gives the base session type; the cast fails the next ASSERT if it is not a net
    // client session.
    session_ = std::dynamic_pointer_cast<TBNetClientSession>(net->activeSession());
    ASSERT_TRUE(session_);
    // The established state was already seen above, so TearDown can treat the session as
    // completed.
    succeeded_ = true;
    EXPECT_EQ(session_->netService()->name(), "Studio-Desk");
    // The interface stops browsing once it has a session.
    EXPECT_FALSE(net->isSearching());
    ASSERT_TRUE(desk->waitUntilDone(10));
    EXPECT_TRUE(desk->record().completed);
    net->setEnabled(false);
    desk->stop();
}

TEST_F(DaemonDiscovery, ADesktopThatStopsAdvertisingTakesItsUnfinishedSessionWithIt) {
    vxpeer::BootstrapScript script;
    script.holdBefore = vxpeer::BootstrapStep::decision;  // the person at the desktop has not decided
    TBError error;
    auto desk = vxpeer::PeerBootstrap::listenWifi(script, &error);
    ASSERT_TRUE(desk);
    vxpeer::PeerAdvertiser advertiser(desk->port(), TBConnectivityIdentity::sharedIdentity()->portOffset(),
                                      "Studio-Desk");
    auto net = TBNetClientInterface::create();
    net->setEnabled(true);
    // Waits on the desktop's hold in 10 ms slices between main loop turns, so the client session
    // can keep advancing while the test waits.
    ASSERT_TRUE(pumpUntil([&] { return desk->waitUntilHeld(0.01); }, kDiscoveryDaemonTime));
    ASSERT_EQ(net->numberOfSessions(), 1u);
    session_ = std::dynamic_pointer_cast<TBNetClientSession>(net->sessions()[0]);
    ASSERT_TRUE(session_);
    // With the desktop held before its decision, the single session stays in the pairing state.
    EXPECT_EQ(session_->state(), TBSessionPairingState);

    advertiser.remove();
    // Removing the advertisement alone is what ends the session: the interface drops it, it is
    // cancelled, and no active session remains.
    ASSERT_TRUE(pumpUntil([&] { return net->numberOfSessions() == 0; }, kDiscoveryDaemonTime));
    EXPECT_TRUE(session_->isCancelled());
    EXPECT_FALSE(net->activeSession());
    net->setEnabled(false);
    desk->stop();
}

}  // namespace
