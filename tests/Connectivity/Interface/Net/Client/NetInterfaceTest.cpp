// The Wi-Fi interface: browsing through the scripted browser on the test clock, reachability, and
// connections by address to the simulated desktop.
#include <gtest/gtest.h>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "../../../../Platform/OwnNamespaces.h"
#include "../../InterfaceTestSupport.h"
#include "../../SessionTestSupport.h"
#include "Connectivity/Interface/Net/Client/TBNetClientInterface.h"
#include "Connectivity/Socket/Exchange/TBDgramSocketRunTime.h"
#include "CorvaKit/Data/TBWriteData.h"
#include "Connectivity/Interface/Net/Client/TBNetService.h"
#include "Connectivity/Interface/Net/Client/TBNetServiceBrowser.h"
#include "Connectivity/Interface/Net/Client/TBNetSession.h"
#include "Connectivity/Interface/Net/Client/TBReachability.h"
#include "DesktopPeer/LoopbackLink.h"
#include "DesktopPeer/PeerBootstrap.h"
#include "Platform/Foundation/Clock.h"

namespace {

using interface_test::RecordingInterfaceDelegate;
using session_test::Completion;

constexpr const char* kType = "_Vellumix-id3._tcp";

// Ends the test program when the main thread stays stuck in a call that must not wait: a thread
// that waits for good would otherwise hang the run instead of failing it.
class MainWatchdog {
public:
    MainWatchdog() : thread_([this] { watch(); }) {}
    ~MainWatchdog() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            ending_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    void arm(const char* what, std::chrono::seconds limit = std::chrono::seconds(30)) {
        std::lock_guard<std::mutex> guard(lock_);
        what_ = what;
        deadline_ = std::chrono::steady_clock::now() + limit;
        armed_ = true;
        changed_.notify_all();
    }
    void disarm() {
        std::lock_guard<std::mutex> guard(lock_);
        armed_ = false;
        changed_.notify_all();
    }

private:
    void watch() {
        std::unique_lock<std::mutex> lock(lock_);
        while (!ending_) {
            if (!armed_) {
                changed_.wait(lock);
            } else if (changed_.wait_until(lock, deadline_) == std::cv_status::timeout && armed_ && !ending_ &&
                       std::chrono::steady_clock::now() >= deadline_) {
                std::fprintf(stderr, "FAILED: the main thread is stuck: %s\n", what_);
                std::fflush(stderr);
                std::_Exit(EXIT_FAILURE);
            }
        }
    }

    std::mutex lock_;
    std::condition_variable changed_;
    const char* what_ = "";
    std::chrono::steady_clock::time_point deadline_;
    bool armed_ = false;
    bool ending_ = false;
    std::thread thread_;
};

// The Wi-Fi interface, counting how often each of its sessions reports its cancellation.
class CountingNetInterface : public TBNetClientInterface {
public:
    using TBNetClientInterface::TBNetClientInterface;
    void sessionWasCancelled(const Session& session) override {
        {
            std::lock_guard<std::mutex> guard(lock_);
            cancellations_[session.get()]++;
        }
        TBNetClientInterface::sessionWasCancelled(session);
    }
    int cancellations(const TBSession* session) const {
        std::lock_guard<std::mutex> guard(lock_);
        auto found = cancellations_.find(session);
        return found == cancellations_.end() ? 0 : found->second;
    }

private:
    mutable std::mutex lock_;
    std::map<const TBSession*, int> cancellations_;
};

// The desktop quits while the tablet sends a datagram. On the tablet's datagram transmitter
// thread, right before its next packet: both of the desktop's sockets close, so the tablet's
// stream receive thread meets the end of the stream and cancels the session; once that cancel is
// under way, the send fails as it does towards a peer that is gone (connection refused), and the
// transmitter thread reports it into the same cancel.
class DesktopQuitsMidSend : public TBDgramSocketRunTimeUnitTestDelegate {
public:
    DesktopQuitsMidSend(vxpeer::LinkSockets desktop, std::weak_ptr<TBSession> session)
        : desktop_(std::move(desktop)), session_(std::move(session)) {}

    void socketRunTimeWillSendPacket(TBDgramSocketRunTime& runTime, const std::shared_ptr<TBWriteData>& packet,
                                     const std::vector<std::shared_ptr<TBWriteData>>& messages) override {
        if (fired_.exchange(true)) return;
        desktop_.stream->close();
        desktop_.second->close();
        auto session = session_.lock();
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (session && !session->isCancelled() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        streamSideCancelled_.store(session && session->isCancelled());
        runTime.transmitterFailedToSendPacket(*runTime.transmitter(), packet, messages,
                                              TBSocket::errorWithSystemCode(ECONNREFUSED));
    }
    bool fired() const { return fired_.load(); }
    bool streamSideCancelled() const { return streamSideCancelled_.load(); }

private:
    vxpeer::LinkSockets desktop_;
    std::weak_ptr<TBSession> session_;
    std::atomic<bool> fired_{false};
    std::atomic<bool> streamSideCancelled_{false};
};

class NetInterface : public session_test::SessionFixture {
protected:
    void TearDown() override {
        if (interface_) {
            for (const auto& session : interface_->sessions()) keep(session);
            watchdog_.arm("disabling the interface");
            interface_->setEnabled(false);
            watchdog_.disarm();
        }
        for (const auto& session : seen_) session_test::settle(session, session->superSocket() != nullptr);
        for (const auto& desk : desks_) desk->stop();
        interface_test::drainMainQueue();
        EXPECT_FALSE(delegate_->offMain());
        interface_.reset();
        SessionFixture::TearDown();
    }

    // A Wi-Fi interface for "Vellumix-id3" over the scripted browser; every enable makes a new
    // scripted monitor, reachable or not as `reachable_` says.
    void make() {
        interface_ = TBNetClientInterface::createWithServiceName("Vellumix-id3", "", kTBNetProtocolIPv4, browser_, [this] {
            monitor_ = std::make_shared<TBScriptedReachability>(reachable_);
            return monitor_;
        });
        interface_->setDelegate(delegate_);
    }
    vxpeer::PeerBootstrap& desk(vxpeer::BootstrapScript script = {}) {
        TBError error;
        desks_.push_back(vxpeer::PeerBootstrap::listenWifi(script, &error));
        EXPECT_TRUE(desks_.back()) << error.description();
        return *desks_.back();
    }
    // A desktop's advertisement that resolves to where it listens.
    std::shared_ptr<TBScriptedNetService> advertisement(const std::string& name, vxpeer::PeerBootstrap& desk) {
        auto service = std::make_shared<TBScriptedNetService>(name, kType, "local.");
        service->scriptResolution(std::vector<TBSockaddr>{desk.address()});
        return service;
    }
    std::shared_ptr<TBSession> electedSession() {
        EXPECT_TRUE(pumpUntil([&] { return interface_->activeSession() != nullptr; }));
        auto active = interface_->activeSession();
        keep(active);
        return active;
    }
    static void pump() { pf::mainRunLoop().runUntilIdle(); }
    // Settled when the test ends.
    void keep(const std::shared_ptr<TBSession>& session) {
        if (session && std::find(seen_.begin(), seen_.end(), session) == seen_.end()) seen_.push_back(session);
    }

    bool reachable_ = true;
    MainWatchdog watchdog_;
    std::shared_ptr<TBScriptedReachability> monitor_;
    std::shared_ptr<TBScriptedNetServiceBrowser> browser_ = std::make_shared<TBScriptedNetServiceBrowser>();
    std::shared_ptr<TBNetClientInterface> interface_;
    std::shared_ptr<RecordingInterfaceDelegate> delegate_ = std::make_shared<RecordingInterfaceDelegate>();
    std::vector<std::unique_ptr<vxpeer::PeerBootstrap>> desks_;
    std::vector<std::shared_ptr<TBSession>> seen_;
};

TEST_F(NetInterface, ServiceTypesNameTheTransport) {
    EXPECT_EQ(TBNetServiceType("Vellumix-id3", SOCK_STREAM), "_Vellumix-id3._tcp");
    EXPECT_EQ(TBNetServiceType("Vellumix", SOCK_DGRAM), "_Vellumix._udp");
    EXPECT_EQ(TBNetServiceType("Vellumix", SOCK_RAW), "_Vellumix._");
    EXPECT_NE(allLogText().find("unknown socketType, can't set NetService protocol"), std::string::npos);
    make();
    EXPECT_EQ(interface_->serviceType(), kType);
    EXPECT_EQ(interface_->name(), "Wireless");
    EXPECT_EQ(interface_->protocol(), kTBNetProtocolIPv4);
}

TEST_F(NetInterface, FoundDesktopsRaceElectionStopsBrowsingRestartWaitsThreeSeconds) {
    auto clock = std::make_shared<pf::ManualClock>();
    pf::ClockOverride useClock(clock);
    make();
    interface_->setEnabled(true);
    pump();
    ASSERT_TRUE(browser_->isSearching());
    EXPECT_EQ(browser_->lastType(), kType);
    EXPECT_EQ(browser_->lastDomain(), "");

    // Two desktops at once: each gets a session, the first to succeed wins.
    vxpeer::BootstrapScript slow;
    slow.holdBefore = vxpeer::BootstrapStep::handshake;
    auto held = advertisement("Desk-B", desk(slow));
    auto quick = advertisement("Desk-A", desk());
    browser_->advertise(held);
    browser_->advertise(quick);
    pump();
    EXPECT_EQ(interface_->numberOfSessions(), 2u);
    for (const auto& session : interface_->sessions()) keep(session);
    auto active = electedSession();
    ASSERT_TRUE(active);
    EXPECT_TRUE(std::static_pointer_cast<TBNetClientSession>(active)->netService()->isEqual(*quick));
    EXPECT_EQ(interface_->numberOfSessions(), 1u);
    EXPECT_FALSE(browser_->isSearching());
    EXPECT_FALSE(interface_->isSearching());
    EXPECT_EQ(browser_->stopCount(), 1);

    // The link ends at once: browsing waits out the 3 s since the last start.
    browser_->withdraw(held);
    browser_->withdraw(quick);
    active->cancel();
    ASSERT_TRUE(pumpUntil([&] { return delegate_->count("disconnect") == 1; }));
    interface_test::drainMainQueue();
    EXPECT_EQ(interface_->connectionState(), TBSessionZeroState);
    EXPECT_FALSE(browser_->isSearching());
    clock->advance(2.9);
    pump();
    EXPECT_FALSE(browser_->isSearching());
    clock->advance(0.1);
    pump();
    EXPECT_TRUE(browser_->isSearching());
    EXPECT_EQ(browser_->searchCount(), 2);
}

TEST_F(NetInterface, AnElectionCancelsAPendingRestart) {
    auto clock = std::make_shared<pf::ManualClock>();
    pf::ClockOverride useClock(clock);
    make();
    interface_->setEnabled(true);
    pump();
    auto found = advertisement("Desk-A", desk());
    browser_->advertise(found);
    auto first = electedSession();
    ASSERT_TRUE(first);
    browser_->withdraw(found);
    first->cancel();
    ASSERT_TRUE(pumpUntil([&] { return delegate_->count("disconnect") == 1; }));
    interface_test::drainMainQueue();  // the restart now waits for its 3 s

    // Before they pass, a session by address is elected: browsing must stay off while it lives.
    Completion done;
    interface_->connectToServerWithAddr(desk().address(), done.block());
    ASSERT_TRUE(pumpUntil([&] { return done.calls == 1; }));
    EXPECT_EQ(done.result, true);
    keep(interface_->activeSession());
    clock->advance(kTBNetClientSearchThrottle + 0.5);  // well within the link's keep-alive
    pump();
    EXPECT_FALSE(browser_->isSearching());
    EXPECT_EQ(browser_->searchCount(), 1);
    EXPECT_NE(interface_->activeSession(), nullptr);
}

TEST_F(NetInterface, AWithdrawnDesktopTakesItsSessionAlong) {
    auto clock = std::make_shared<pf::ManualClock>();
    pf::ClockOverride useClock(clock);
    make();
    interface_->setEnabled(true);
    pump();
    auto silent = std::make_shared<TBScriptedNetService>("Desk-A", kType, "local.");
    silent->scriptSilence();
    browser_->advertise(silent);
    pump();
    ASSERT_EQ(interface_->numberOfSessions(), 1u);
    auto session = interface_->sessions().front();
    keep(session);
    EXPECT_EQ(interface_->connectionState(), TBSessionResovingState);
    EXPECT_TRUE(silent->isResolving());

    // Another instance of the same name elsewhere is not this session's.
    auto other = std::make_shared<TBScriptedNetService>("Desk-A", "_Other._tcp", "local.");
    interface_->netServiceBrowserDidRemoveService(*browser_, other, false);
    EXPECT_EQ(interface_->numberOfSessions(), 1u);
    EXPECT_NE(allLogText().find("session is nil"), std::string::npos);

    browser_->withdraw(silent);
    pump();
    EXPECT_EQ(interface_->numberOfSessions(), 0u);
    EXPECT_TRUE(session->isCancelled());
    EXPECT_FALSE(silent->isResolving());
    EXPECT_EQ(interface_->connectionState(), TBSessionZeroState);
}

// A desktop browsing still sees, but that does not answer where it was resolved to, is tried by its
// session round after round, past the reconnection's own 21 attempts; once browsing no longer sees
// it, the tries end.
TEST_F(NetInterface, ADesktopStillSeenIsTriedUntilItIsWithdrawn) {
    auto clock = std::make_shared<pf::ManualClock>();
    pf::ClockOverride useClock(clock);
    make();
    interface_->setEnabled(true);
    pump();
    TBError error;
    auto listener = vxpeer::makeLoopbackListener(SOCK_STREAM, 0, &error);
    ASSERT_TRUE(listener) << error.description();
    const TBSockaddr gone = *TBSockaddr::fromNumericHost(AF_INET, "127.0.0.1", listener->localPort());
    listener->close();  // connects to it are refused at once
    auto service = std::make_shared<TBScriptedNetService>("Desk-A", kType, "local.");
    service->scriptResolution(std::vector<TBSockaddr>{gone});
    browser_->advertise(service);
    pump();
    ASSERT_EQ(interface_->numberOfSessions(), 1u);
    auto session = interface_->sessions().front();
    keep(session);

    auto failures = [&] {
        const std::string text = allLogText();
        size_t n = 0;
        for (size_t at = 0; (at = text.find("Failed to connect to:", at)) != std::string::npos; ++at) ++n;
        return n;
    };
    ASSERT_TRUE(pumpUntil([&] {
        clock->advance(kTBNetClientSessionMaxRetryPause);
        return failures() >= 25 || session->isCancelled();
    }));
    EXPECT_FALSE(session->isCancelled());
    EXPECT_EQ(interface_->sessions(), std::vector<std::shared_ptr<TBSession>>{session});

    browser_->withdraw(service);
    pump();
    EXPECT_TRUE(session->isCancelled());
    EXPECT_EQ(interface_->numberOfSessions(), 0u);
}

// Browsing that failed and starts again reports the desktops again; one whose session is still on
// its way gets no second session, one whose session is gone gets a new one.
TEST_F(NetInterface, BrowsingAgainStartsNoSecondSessionToADesktopOnItsWay) {
    auto clock = std::make_shared<pf::ManualClock>();
    pf::ClockOverride useClock(clock);
    make();
    interface_->setEnabled(true);
    pump();
    auto silent = std::make_shared<TBScriptedNetService>("Desk-A", kType, "local.");
    silent->scriptSilence();
    browser_->advertise(silent);
    pump();
    ASSERT_EQ(interface_->numberOfSessions(), 1u);
    auto first = interface_->sessions().front();
    keep(first);

    browser_->failSearch(pf::Value(pf::Value::Dictionary{{"NSNetServicesErrorCode", pf::Value(int64_t{-72000})}}));
    pump();
    clock->advance(kTBNetClientSearchThrottle);
    pump();
    ASSERT_EQ(browser_->searchCount(), 2);
    EXPECT_EQ(interface_->sessions(), std::vector<std::shared_ptr<TBSession>>{first});
    EXPECT_FALSE(first->isCancelled());

    // Once that session is gone, the desktop found again gets a new one.
    interface_->removeSession(first);
    pump();
    interface_->netServiceBrowserDidFindService(*browser_, silent, false);
    ASSERT_EQ(interface_->numberOfSessions(), 1u);
    keep(interface_->sessions().front());
    EXPECT_NE(interface_->sessions().front(), first);
}

// The desktop quits while a datagram goes out: the stream side and the datagram side of the link
// fail at the same moment, on two threads, and both cancel the session. Round after round, each
// session is cancelled exactly once, the interface finds the desktop again, and the main thread
// never waits on the link.
TEST_F(NetInterface, BothSidesOfTheLinkFailingAtOnceCancelTheSessionOnce) {
    auto clock = std::make_shared<pf::ManualClock>();
    pf::ClockOverride useClock(clock);
    auto counting = std::make_shared<CountingNetInterface>("Vellumix-id3", "", kTBNetProtocolIPv4, browser_, [this] {
        monitor_ = std::make_shared<TBScriptedReachability>(reachable_);
        return monitor_;
    });
    browser_->setDelegate(std::weak_ptr<TBNetServiceBrowserDelegate>(counting));
    interface_ = counting;
    interface_->setDelegate(delegate_);
    interface_->setEnabled(true);
    pump();

    constexpr int kRounds = 20;
    for (int round = 0; round < kRounds; round++) {
        SCOPED_TRACE(round);
        // A desktop of its own each round: the one before has quit.
        auto& desktop = desk();
        auto advertised = advertisement("Desk-" + std::to_string(round), desktop);
        browser_->advertise(advertised);
        clock->advance(kTBNetClientSearchThrottle);  // browsing starts again once the throttle allows
        watchdog_.arm("waiting for the link");
        auto session = electedSession();
        watchdog_.disarm();
        ASSERT_TRUE(session);
        browser_->withdraw(advertised);  // unheard: browsing stopped with the election
        ASSERT_TRUE(desktop.waitUntilDone(10));
        auto link = session->superSocket();
        ASSERT_TRUE(link);
        auto second = std::dynamic_pointer_cast<TBDgramSocketRunTime>(link->dgramRunTime());
        ASSERT_TRUE(second);
        auto quits = std::make_shared<DesktopQuitsMidSend>(desktop.desktopSockets(), session);
        second->setUnitTestDelegate(quits);

        // A full packet: it leaves at once, whatever the clock does.
        std::vector<uint8_t> bytes(1400, static_cast<uint8_t>(round));
        ASSERT_TRUE(second->sendMessage(TBWriteData::writeDataWithBytes(bytes.data(), bytes.size()), 5, 1, 0, nullptr));
        watchdog_.arm("waiting for the cancellation");
        EXPECT_TRUE(pumpUntil([&] { return delegate_->count("disconnect") == round + 1; }));
        interface_test::drainMainQueue();
        watchdog_.disarm();
        EXPECT_TRUE(quits->fired());
        EXPECT_TRUE(quits->streamSideCancelled());
        EXPECT_EQ(counting->cancellations(session.get()), 1);
        EXPECT_EQ(interface_->activeSession(), nullptr);
        second->setUnitTestDelegate(nullptr);
        if (HasFailure()) break;
    }
    EXPECT_EQ(delegate_->count("connect"), kRounds);
    EXPECT_NE(allLogText().find("Cancelling session because of stream recv err"), std::string::npos);
}

TEST_F(NetInterface, BrowsingFollowsTheLocalNetwork) {
    auto clock = std::make_shared<pf::ManualClock>();
    pf::ClockOverride useClock(clock);
    reachable_ = false;
    make();
    interface_->setEnabled(true);
    pump();
    ASSERT_TRUE(monitor_ && monitor_->isNotifying());
    EXPECT_FALSE(interface_->isLocalNetworkReachable());
    EXPECT_EQ(browser_->searchCount(), 0);

    monitor_->setReachable(true);
    pump();
    EXPECT_TRUE(browser_->isSearching());
    auto silent = std::make_shared<TBScriptedNetService>("Desk-A", kType, "local.");
    silent->scriptSilence();
    browser_->advertise(silent);
    pump();
    ASSERT_EQ(interface_->numberOfSessions(), 1u);
    keep(interface_->sessions().front());

    // Gone: every session, and the browse.
    monitor_->setReachable(false);
    pump();
    EXPECT_EQ(interface_->numberOfSessions(), 0u);
    EXPECT_FALSE(browser_->isSearching());
    clock->advance(10.0);
    pump();
    EXPECT_FALSE(browser_->isSearching());

    // A browse the platform refuses is tried again through the throttle.
    monitor_->setReachable(true);
    pump();
    ASSERT_TRUE(browser_->isSearching());
    int searches = browser_->searchCount();
    browser_->failSearch(TBScriptedNetServiceBrowser::errorDict(-65537));
    pump();
    EXPECT_FALSE(browser_->isSearching());
    clock->advance(3.0);
    pump();
    EXPECT_EQ(browser_->searchCount(), searches + 1);

    // Disabled: the monitor stops, and a report it had made on the way goes nowhere.
    auto old = monitor_;
    interface_->setEnabled(false);
    EXPECT_FALSE(old->isNotifying());
    EXPECT_FALSE(interface_->isLocalNetworkReachable());
    EXPECT_FALSE(browser_->isSearching());
    reachable_ = true;
    interface_->setEnabled(true);
    interface_->setEnabled(false);
    clock->advance(10.0);
    pump();
    EXPECT_FALSE(browser_->isSearching());
    EXPECT_EQ(allLogText().find("we should not get here"), std::string::npos);
}

// A factory installed for the process gives every monitor of the local Wi-Fi link, the interface's
// and a screen's alike, the same stand-in.
TEST_F(NetInterface, AnInstalledFactoryServesEveryMonitorOfTheLink) {
    std::vector<std::shared_ptr<TBScriptedReachability>> made;
    auto previous = TBReachability::setLocalWiFiFactory([&made] {
        made.push_back(std::make_shared<TBScriptedReachability>(false));
        return made.back();
    });
    interface_ = TBNetClientInterface::createWithServiceName("Vellumix-id3", "", kTBNetProtocolIPv4, browser_);
    interface_->setDelegate(delegate_);
    interface_->setEnabled(true);
    pump();
    auto screens = TBReachability::reachabilityForLocalWiFi();
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(screens, made[1]);
    EXPECT_FALSE(interface_->isLocalNetworkReachable());
    EXPECT_FALSE(browser_->isSearching());
    made[0]->setReachable(true);
    pump();
    EXPECT_TRUE(interface_->isLocalNetworkReachable());
    EXPECT_TRUE(browser_->isSearching());

    TBReachability::setLocalWiFiFactory(previous);
    EXPECT_TRUE(std::dynamic_pointer_cast<TBInterfaceAddressReachability>(TBReachability::reachabilityForLocalWiFi()));
}

TEST_F(NetInterface, ManualConnectionTransactionsCompleteOnce) {
    struct Case {
        const char* name;
        std::vector<std::string> addresses;
        bool enabled;
        bool result;
        uint64_t attempts;        // sessions started
        const char* lastFailure;  // what the last failed one's note holds ("": none failed)
    };
    // Only 127.0.0.1 has the desktop; 127.0.0.2 and .3 refuse the connection.
    const Case cases[] = {
        {"unparseable, refused, good", {"192.168.1.300", "127.0.0.2", "127.0.0.1"}, true, true, 2, "127.0.0.2:"},
        {"all failing", {"192.168.1.300", "127.0.0.2", "127.0.0.3"}, true, false, 2, "127.0.0.3:"},
        {"no address", {}, true, false, 0, ""},
        {"disabled interface", {"127.0.0.1"}, false, false, 1, "the Wi-Fi interface is off"},
    };
    reachable_ = false;  // no browsing in the way
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make();
        auto& desktop = desk();
        interface_->setManualConnectionPort(desktop.port());
        interface_->setEnabled(c.enabled);
        int calls = 0;
        std::optional<bool> result;
        bool onMain = true;
        interface_->connectToServerWithIPv4Addresses(c.addresses, [&](bool ok) {
            ++calls;
            result = ok;
            onMain = onMain && pf::isMainThread();
        });
        ASSERT_TRUE(pumpUntil([&] { return calls > 0; }));
        interface_test::drainMainQueue();
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(result, c.result);
        EXPECT_TRUE(onMain);
        // What a slow first link is told with: the attempts so far and how the last one failed.
        EXPECT_EQ(interface_->manualConnectionAttempts(), c.attempts);
        const std::string failure = interface_->lastManualConnectionFailure();
        if (*c.lastFailure) {
            EXPECT_NE(failure.find(c.lastFailure), std::string::npos) << failure;
        } else {
            EXPECT_EQ(failure, "");
        }
        if (c.result) {
            auto active = interface_->activeSession();
            ASSERT_TRUE(active);
            keep(active);
            auto address = std::static_pointer_cast<TBNetClientManualSession>(active)->addr();
            EXPECT_EQ(TBStringFromSockaddr(address.address(), address.length),
                      "[127.0.0.1:" + std::to_string(desktop.port()) + "]");
        } else {
            EXPECT_EQ(interface_->activeSession(), nullptr);
        }
        interface_->setEnabled(false);
        for (const auto& session : seen_) session_test::settle(session, session->superSocket() != nullptr);
        seen_.clear();
    }
    EXPECT_NE(allLogText().find("cannot parse: 192.168.1.300 (192.168.1.300)"), std::string::npos);
}

TEST_F(NetInterface, AddressTextsAreParsedStrictly) {
    struct Case {
        std::string text;
        bool parses;
    };
    const Case cases[] = {
        {"192.168.1.300", false}, {"1.2.3", false},          {"1.2.3.4.5", false},
        {"0x7f.0.0.1", false},    {"127.0.0.1 ", false},     {" 127.0.0.1", false},
        {"", false},              {std::string("127.0.0.1\0.9", 11), false},
        {"10.0.0.9", true},       {"255.255.255.255", true},
    };
    make();  // disabled: a parsed address is refused before anything goes out
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Completion done;
        EXPECT_EQ(interface_->connectToServerWithIPv4AddressString(c.text, done.block()), c.parses);
        interface_test::drainMainQueue();
        EXPECT_EQ(done.calls, c.parses ? 1 : 0);
        EXPECT_EQ(done.result, c.parses ? std::optional<bool>(false) : std::nullopt);
    }
}

// Runs one disabled test of this program in a fresh process moved into a network namespace of its
// own first (loopback alone, and down), so that nothing else of this process (its threads) goes
// along. Answers the child's output; skips when no namespace or no veth link can be made here.
struct NamespaceRun {
    bool finished = false;
    int status = -1;  // exit status
    std::string output;
};
NamespaceRun runInFreshNamespace(const std::string& test) {
    NamespaceRun run;
    std::string output = (std::filesystem::temp_directory_path() / "vx-reachability-XXXXXX").string();
    int out = ::mkstemp(output.data());
    if (out < 0) return run;
    // Everything the child needs is made before it exists.
    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=" + test;
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};

    pid_t child = ::fork();
    if (child < 0) return run;
    if (child == 0) {
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        if (std::string why = enterOwnNamespaces(CLONE_NEWNET); !why.empty()) {
            [[maybe_unused]] auto said = ::write(STDOUT_FILENO, why.data(), why.size());
            ::_exit(77);
        }
        ::execv(argv[0], argv);
        ::_exit(78);
    }
    ::close(out);
    int status = 0;
    pid_t done = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while ((done = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (done == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    run.output = utils_test::readFile(output);
    ::unlink(output.c_str());
    run.finished = done != 0 && WIFEXITED(status);
    run.status = run.finished ? WEXITSTATUS(status) : -1;
    return run;
}

#define EXPECT_PASSES_IN_A_FRESH_NAMESPACE(test)                                                    \
    do {                                                                                            \
        NamespaceRun run = runInFreshNamespace(test);                                               \
        ASSERT_TRUE(run.finished) << "the check in the namespace did not finish\n" << run.output;  \
        if (run.status == 77) GTEST_SKIP() << run.output;                                           \
        if (run.output.find("[  SKIPPED ] 1 test") != std::string::npos)                            \
            GTEST_SKIP() << "no veth link can be made here:\n" << run.output;                       \
        EXPECT_EQ(run.status, 0) << run.output;                                                     \
        EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;         \
    } while (false)

// Inside a fresh namespace: loopback up, and a veth pair whose near end carries an address.
void setLoopbackUp() {
    int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(control, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    ASSERT_EQ(::ioctl(control, SIOCGIFFLAGS, &request), 0);
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    ASSERT_EQ(::ioctl(control, SIOCSIFFLAGS, &request), 0) << std::strerror(errno);
    ::close(control);
}
bool ip(const std::string& arguments) { return std::system(("ip " + arguments + " >/dev/null 2>&1").c_str()) == 0; }
bool makeLan() {
    return ip("link add vx-lan type veth peer name vx-far") && ip("addr add 10.77.0.1/24 dev vx-lan") &&
           ip("link set vx-lan up") && ip("link set vx-far up");
}
bool waitFor(const std::function<bool()>& condition) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return condition();
}

// The machine's rule: only an interface that reaches another machine counts, never loopback.
TEST(InterfaceAddressReachability, FollowsTheInterfacesOfItsNetwork) {
    EXPECT_PASSES_IN_A_FRESH_NAMESPACE("InterfaceAddressReachability.DISABLED_InAFreshNamespace");
}

// Run by the test above, inside its namespace.
TEST(InterfaceAddressReachability, DISABLED_InAFreshNamespace) {
    EXPECT_FALSE(TBInterfaceAddressReachability::anyInterfaceReachable());  // nothing is up
    auto monitor = std::make_shared<TBInterfaceAddressReachability>();
    std::atomic<int> reachable{0}, unreachable{0};
    monitor->setReachableBlock([&](TBReachability&) { ++reachable; });
    monitor->setUnreachableBlock([&](TBReachability&) { ++unreachable; });
    ASSERT_TRUE(monitor->startNotifier());

    setLoopbackUp();
    EXPECT_FALSE(TBInterfaceAddressReachability::anyInterfaceReachable());  // loopback is no network
    if (!makeLan()) GTEST_SKIP() << "no veth link";
    EXPECT_TRUE(waitFor([&] { return reachable.load() == 1; }));
    EXPECT_TRUE(TBInterfaceAddressReachability::anyInterfaceReachable());
    EXPECT_TRUE(monitor->isReachable());

    // The far end goes: the near end loses its link, though it stays up with its address.
    ASSERT_TRUE(ip("link set vx-far down"));
    EXPECT_TRUE(waitFor([&] { return unreachable.load() == 1; }));
    EXPECT_FALSE(TBInterfaceAddressReachability::anyInterfaceReachable());
    ASSERT_TRUE(ip("link set vx-far up"));
    EXPECT_TRUE(waitFor([&] { return reachable.load() == 2; }));
    monitor->stopNotifier();
    EXPECT_EQ(unreachable.load(), 1);  // one report a change
}

// The Wi-Fi interface over the machine's own monitor: when the local network goes (the veth's far
// end goes down), the linked session is cancelled and browsing stops; loopback, still up, does not
// keep it.
TEST(NetInterfaceOnALan, LosingTheNetworkCancelsTheSessionsAndStopsBrowsing) {
    EXPECT_PASSES_IN_A_FRESH_NAMESPACE("NetInterface.DISABLED_LosingTheNetworkInAFreshNamespace");
}

// Run by the test above, inside its namespace.
TEST_F(NetInterface, DISABLED_LosingTheNetworkInAFreshNamespace) {
    setLoopbackUp();
    if (!makeLan()) GTEST_SKIP() << "no veth link";
    interface_ = TBNetClientInterface::createWithServiceName(
        "Vellumix-id3", "", kTBNetProtocolIPv4, browser_, [] { return std::make_shared<TBInterfaceAddressReachability>(); });
    interface_->setDelegate(delegate_);
    interface_->setEnabled(true);
    ASSERT_TRUE(pumpUntil([&] { return browser_->isSearching(); }));
    Completion done;
    interface_->connectToServerWithAddr(desk().address(), done.block());
    ASSERT_TRUE(pumpUntil([&] { return done.calls == 1; }));
    ASSERT_EQ(done.result, true);
    keep(interface_->activeSession());
    EXPECT_FALSE(browser_->isSearching());

    ASSERT_TRUE(ip("link set vx-far down"));
    ASSERT_TRUE(pumpUntil([&] { return delegate_->count("disconnect") == 1; }));
    EXPECT_EQ(interface_->activeSession(), nullptr);
    EXPECT_EQ(interface_->numberOfSessions(), 0u);
    interface_test::drainMainQueue();
    EXPECT_FALSE(browser_->isSearching());
    EXPECT_FALSE(interface_->isLocalNetworkReachable());
}

}  // namespace
