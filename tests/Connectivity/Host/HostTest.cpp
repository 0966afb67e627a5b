/*
 * Exercises a client host built by HostFixture against loopback desktops. The tests cover channel
 * numbering, handover between cable and Wi-Fi with no channel disconnect, the one-second shutdown
 * after a framing abort, and sleep and wake. They also cover keep-alive loss with reconnection to
 * an address the desktop reported, and the pairing questions and reports passed to the delegate.
 * Most tests drive the main run loop with pumpUntil while desktop peers run on their own threads.
 * Results are read from CountingService hook counts, RecordingHostDelegate reports and log text.
 * The timing-sensitive tests use a manual clock or wait on the socket pulse thread's run loop.
 */
#include "HostTestSupport.h"

#include <thread>

#include "Connectivity/API/Internal/TBRemoteHost.h"
#include "Connectivity/Socket/TBReceiver.h"
#include "Platform/Foundation/Clock.h"

namespace host_test {
namespace {

// True only when every service saw exactly the given counts, for example (1, 0) after the first
// link and (1, 1) after the last link goes; an empty map gives true.
bool allConnectedOnce(const std::map<uint8_t, std::shared_ptr<CountingService>>& services, int connects, int disconnects) {
    for (const auto& [n, s] : services)
        if (s->connects.load() != connects || s->disconnects.load() != disconnects) return false;
    return true;
}

TEST_F(HostFixture, ChannelNumbersAndTheHostsOwnService) {
    // No cable interface is made, so every channel exists without any link.
    makeHost(false, true);
    struct Row {
        uint8_t number;
        const char* line;
    } rows[] = {{0, "Channel zero is reserved"}, {14, "Channel number 14 doesn't exist"}, {1, nullptr}, {13, nullptr}};
    for (const auto& row : rows) {
        auto channel = host_->channelForNumber(row.number);
        if (row.line) {
            EXPECT_EQ(channel, nullptr);
            EXPECT_NE(allLogText().find(row.line), std::string::npos) << row.line;
        } else {
            ASSERT_NE(channel, nullptr);
            EXPECT_EQ(channel->number(), row.number);
            EXPECT_FALSE(channel->isConnected());
        }
    }
    EXPECT_EQ(host_->channels().size(), 13u);
    EXPECT_EQ(host_->connectivityService()->channel(), host_->channelForNumber(TBChannelConnectivity));
    // With no linked interface the transport is none, and sending fails.
    EXPECT_EQ(host_->transportType(), TBTransportTypeNone);
    EXPECT_FALSE(services_[TBChannelState]->streamSendMessage(payload("x"), 1, nullptr));
}

// The cable joins while Wi-Fi is up, then leaves: channels follow the primary interface and never
// see a disconnect until the last link goes.
TEST_F(HostFixture, TheCableTakesOverFromWifiAndGivesItBackWithoutADisconnect) {
    makeHost();
    std::vector<int64_t> transports;
    // Records each transportType change as an integer; over this test the order net, wire, net,
    // none is expected to read 1, 2, 1, 0.
    host_->addObserver("transportType", [&](std::string_view, const pf::Value& v) { transports.push_back(v.asInteger()); });

    auto& wifi = wifiDesktop();
    ASSERT_TRUE(connectWifi(wifi));
    ASSERT_TRUE(pumpUntil([&] { return allConnectedOnce(services_, 1, 0); }));
    EXPECT_TRUE(host_->isConnected());
    EXPECT_EQ(host_->transportType(), TBTransportTypeNet);
    EXPECT_EQ(delegate_->count("connect"), 1);

    // Counting starts only now, so the notifications counted below come from the handover alone,
    // not from the Wi-Fi connect.
    countNotifications();
    auto& cable = cableDesktop();
    ASSERT_TRUE(link(cable, wire_));
    ASSERT_TRUE(pumpUntil([&] { return host_->transportType() == TBTransportTypeWire; }));
    // Drained so that whatever the switch posted to main has run before the counts are read.
    interface_test::drainMainQueue();
    EXPECT_EQ(host_->primaryInterface(), wire_);
    // The former primary keeps its session but idles it rather than closing it.
    EXPECT_TRUE(net_->activeSession()->idle());
    EXPECT_FALSE(wire_->activeSession()->idle());
    EXPECT_EQ(notifications(TBHostPrimaryInterfaceDidChangeNotification), 1);
    // The host was already connected, so the handover posts no connect notification and calls no
    // delegate method.
    EXPECT_EQ(notifications(TBHostDidConnectNotification), 0);
    EXPECT_EQ(delegate_->count("connect"), 1);
    EXPECT_EQ(delegate_->count("disconnect"), 0);
    EXPECT_TRUE(allConnectedOnce(services_, 1, 0));

    // Messages go by the cable now, both ways.
    auto state = services_[TBChannelState];
    EXPECT_TRUE(state->streamSendMessage(payload("up"), 3, nullptr));
    ASSERT_TRUE(cable.peer().waitFor([&] {
        for (const auto& m : cable.peer().received())
            if (m.channel == TBChannelState && m.payload == bytes("up")) return true;
        return false;
    }));
    // Sent on the cable's stream part; the service stores it as type:payload, so "4:down".
    ASSERT_TRUE(cable.peer().send(vxpeer::LinkPart::stream, TBChannelState, 4, bytes("down")));
    ASSERT_TRUE(pumpUntil([&] { return !state->messages().empty(); }));
    EXPECT_EQ(state->messages().back(), "4:down");

    // The cable goes: Wi-Fi is primary again and awake, the host stays connected.
    cable.stop();
    // When the cable stops, Wi-Fi becomes primary again without any channel disconnecting.
    ASSERT_TRUE(pumpUntil([&] { return host_->transportType() == TBTransportTypeNet; }));
    interface_test::drainMainQueue();
    // The Wi-Fi session is woken from idle once it is primary again.
    EXPECT_FALSE(net_->activeSession()->idle());
    EXPECT_TRUE(host_->isConnected());
    EXPECT_EQ(delegate_->count("disconnect"), 0);
    EXPECT_TRUE(allConnectedOnce(services_, 1, 0));
    // Type 5 is looked for on the Wi-Fi peer, which shows the message left over that link.
    EXPECT_TRUE(state->streamSendMessage(payload("again"), 5, nullptr));
    ASSERT_TRUE(wifi.peer().waitFor([&] {
        for (const auto& m : wifi.peer().received())
            if (m.type == 5) return true;
        return false;
    }));

    // The last link goes: one disconnect everywhere.
    wifi.stop();
    ASSERT_TRUE(pumpUntil([&] { return !host_->isConnected(); }));
    // Only after the last link goes does each service see its single disconnect.
    ASSERT_TRUE(pumpUntil([&] { return allConnectedOnce(services_, 1, 1); }));
    EXPECT_EQ(delegate_->count("disconnect"), 1);
    EXPECT_EQ(host_->transportType(), TBTransportTypeNone);
    EXPECT_EQ(transports, (std::vector<int64_t>{1, 2, 1, 0}));
    stopCountingNotifications();
}

TEST_F(HostFixture, AFramingAbortShutsTheInterfacesDownForOneSecond) {
    // The override makes timers follow clock->advance rather than wall time.
    auto clock = std::make_shared<pf::ManualClock>();
    pf::ClockOverride useClock(clock);
    log_.load();
    // Info logging is turned on so info-level lines reach allLogText.
    TBLogManager::sharedManager()->setInfoLogEnabled(true);
    makeHost();
    net_->setEnabled(false);  // restored as it was: off
    pf::NotificationCenter::defaultCenter().post(TBConnectivityAbortNotification);
    // An abort turns the interfaces off straight away.
    EXPECT_TRUE(host_->abortInProgress());
    EXPECT_FALSE(wire_->isEnabled());
    // A second abort during the first only logs; the restore below still comes at exactly one
    // second, so the second abort did not delay it.
    pf::NotificationCenter::defaultCenter().post(TBConnectivityAbortNotification);
    EXPECT_NE(allLogText().find("Abort procedure already in progress"), std::string::npos);

    // At 0.999 s the restore is not yet due; the further 0.001 s makes 1.000 s, and it runs.
    clock->advance(0.999);
    pf::mainRunLoop().runUntilIdle();
    EXPECT_FALSE(wire_->isEnabled());
    clock->advance(0.001);
    pf::mainRunLoop().runUntilIdle();
    EXPECT_TRUE(wire_->isEnabled());
    // Each interface gets back its own earlier state: the cable on, Wi-Fi still off.
    EXPECT_FALSE(net_->isEnabled());
    EXPECT_FALSE(host_->abortInProgress());
}

TEST_F(HostFixture, SleepAndWakeGiveBackEachInterfacesState) {
    makeHost();
    net_->setEnabled(false);
    // A wake with no sleep before it only logs a mismatch.
    host_->wake();
    EXPECT_NE(allLogText().find("didnt match call to sleep"), std::string::npos);
    host_->sleep();
    EXPECT_FALSE(wire_->isEnabled());
    // Wake restores what sleep found: the cable on, and Wi-Fi off as it was before.
    host_->wake();
    EXPECT_TRUE(wire_->isEnabled());
    EXPECT_FALSE(net_->isEnabled());
    // Disconnect turns the interfaces off as well.
    host_->disconnect();
    EXPECT_FALSE(wire_->isEnabled());
}

// The desktop goes silent: the keep-alive ends the session, and the tablet comes back by itself to
// the address the desktop told it.
TEST_F(HostFixture, ASilentDesktopIsLeftAndTheRememberedAddressTriedAgain) {
    // Only Wi-Fi is used.
    makeHost(false, true);
    auto& first = wifiDesktop();
    ASSERT_TRUE(connectWifi(first));
    // The interfaces-info message carries an ipv4 map with one entry pointing at loopback; the
    // service keeps it as its single remembered server address.
    pf::Value info = pf::Value::dictionary();
    pf::Value ipv4 = pf::Value::dictionary();
    ipv4.set("lo", pf::Value("127.0.0.1"));
    info.set("ipv4", ipv4);
    ASSERT_TRUE(first.peer().send(vxpeer::LinkPart::stream, TBChannelConnectivity, kTBConnectivityMessageInterfacesInfo,
                                  plistBytes(info)));
    auto service = host_->connectivityService();
    ASSERT_TRUE(pumpUntil([&] { return service->serverIPv4Addresses().value_or(std::vector<std::string>{}).size() == 1; }));

    // Made before the silence, so Wi-Fi's manual connection port already points at this desktop
    // when the retry runs.
    auto& second = wifiDesktop();  // where the next attempt goes
    auto firstSession = net_->activeSession();
    // The peer stops answering, so the keep-alive ends the session.
    first.peer().setSilent(true);
    ASSERT_TRUE(pumpUntil([&] { return delegate_->count("disconnect") == 1; }));
    EXPECT_NE(allLogText().find("KeepAlive timeout"), std::string::npos);
    // A different session object shows that the host made a new attempt by itself.
    ASSERT_TRUE(pumpUntil([&] { return net_->activeSession() && net_->activeSession() != firstSession; }));
    ASSERT_TRUE(second.waitUntilLinked(10));
    // A count of 2 is the first connect plus the reconnect.
    ASSERT_TRUE(pumpUntil([&] { return host_->isConnected() && delegate_->count("connect") == 2; }));
}

// After a framing abort the connectivity service's retry (pulse thread) and the host's restore of
// the interfaces (main) are both due a second later. When the retry comes first it finds Wi-Fi off;
// the restore then asks for it again, so the remembered address is tried all the same.
TEST_F(HostFixture, ARetryThatFindsWifiOffDuringAnAbortComesAgainAfterTheRestore) {
    makeHost(false, true);
    auto& first = wifiDesktop();
    ASSERT_TRUE(connectWifi(first));
    pf::Value info = pf::Value::dictionary();
    pf::Value ipv4 = pf::Value::dictionary();
    ipv4.set("lo", pf::Value("127.0.0.1"));
    info.set("ipv4", ipv4);
    ASSERT_TRUE(first.peer().send(vxpeer::LinkPart::stream, TBChannelConnectivity, kTBConnectivityMessageInterfacesInfo,
                                  plistBytes(info)));
    auto service = host_->connectivityService();
    ASSERT_TRUE(pumpUntil([&] { return service->serverIPv4Addresses().value_or(std::vector<std::string>{}).size() == 1; }));
    auto& second = wifiDesktop();

    // The abort turns the interfaces off, which drops the Wi-Fi link and the channels with it.
    pf::NotificationCenter::defaultCenter().post(TBConnectivityAbortNotification);
    ASSERT_TRUE(pumpUntil([&] { return delegate_->count("disconnect") == 1; }));
    // Main is left alone now, so the restore cannot run before the retry: the service's timer is
    // set on the pulse thread by the channels' disconnect, and fires with Wi-Fi still off.
    auto& pulse = TBSocketRunTime::pulseThread().runLoop();
    std::atomic<bool> retried{false};
    // The marker is queued behind work already on the pulse loop and then waits
    // kTBNetConnectDelay, so by the time it fires the service's retry timer, set earlier, has had
    // its turn.
    pulse.post([&pulse, &retried] {
        pulse.post([&pulse, &retried] { pulse.postAfter(kTBNetConnectDelay, [&retried] { retried = true; }); });
    });
    // Waits on wall time without pumping main, which keeps the host's restore from running.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!retried.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(retried.load());
    // The retry has run and left no timer pending, and Wi-Fi is still off, so it came before the
    // restore.
    EXPECT_FALSE(service->netConnectTimerPending());
    EXPECT_FALSE(net_->isEnabled());

    // Pumping main lets the restore run; it turns Wi-Fi back on, and the remembered address is
    // asked for again.
    ASSERT_TRUE(pumpUntil([&] { return net_->isEnabled() && !host_->abortInProgress(); }));
    ASSERT_TRUE(second.waitUntilLinked(20));
    ASSERT_TRUE(pumpUntil([&] { return host_->isConnected() && delegate_->count("connect") == 2; }));
}

// The interface's pairing question goes on to the application on the main thread; when the
// application does not take it, or there is none, the answer is YES.
TEST_F(HostFixture, TheInterfacesPairingQuestionGoesToTheDelegate) {
    // Takes each question by returning true, records the remote host and keeps the completion so
    // the test can answer later.
    class Answering : public RecordingHostDelegate {
    public:
        bool hostPairToRemoteHost(TBHost&, const RemoteHost& remoteHost,
                                  std::function<void(bool)> completion) override {
            EXPECT_TRUE(pf::isMainThread());
            asked.push_back(remoteHost);
            later = std::move(completion);
            return true;
        }
        std::vector<RemoteHost> asked;
        std::function<void(bool)> later;
    };
    makeHost(true, false);
    auto remoteHost = std::make_shared<TBRemoteHost>();
    // Asks from another thread, as a session would, and then drains main, where the question is
    // delivered; the optional stays empty until some completion runs.
    auto ask = [&] {
        auto answer = std::make_shared<std::optional<bool>>();
        std::thread([&, answer] {
            wire_->sessionPairToRemoteHost(nullptr, remoteHost, [answer](bool ok) { *answer = ok; });
        }).join();
        interface_test::drainMainQueue();
        return answer;
    };

    auto answering = std::make_shared<Answering>();
    host_->setDelegate(answering);
    auto answer = ask();
    ASSERT_EQ(answering->asked, std::vector<TBHostDelegate::RemoteHost>{remoteHost});
    EXPECT_FALSE(answer->has_value()) << "the application answers when it likes";
    // Answering through the kept completion delivers false to the waiting session.
    answering->later(false);
    EXPECT_EQ(*answer, false);

    host_->setDelegate(delegate_);  // lacks the operation
    EXPECT_EQ(*ask(), true);
    // With no delegate at all the answer is also YES.
    host_->setDelegate(std::weak_ptr<TBHostDelegate>());
    EXPECT_EQ(*ask(), true);
}

// The desktop's user is asked: after 1 s in pairing the application hears of it, once.
TEST_F(HostFixture, APairingThatTakesLongerThanASecondIsReported) {
    makeHost(false, true);
    vxpeer::BootstrapScript script;
    // The desktop holds its bootstrap before the decision step, so pairing stays pending for
    // longer than one second.
    script.holdBefore = vxpeer::BootstrapStep::decision;
    TBError error;
    desks_.push_back(vxpeer::DesktopSession::listenWifi({}, script, &error));
    ASSERT_TRUE(desks_.back()) << error.description();
    auto& desk = *desks_.back();
    net_->setManualConnectionPort(desk.port());
    std::atomic<int> result{-1};
    net_->connectToServerWithIPv4Addresses({"127.0.0.1"}, [&result](bool ok) { result = ok ? 1 : 0; });
    ASSERT_TRUE(desk.bootstrap().waitUntilHeld(10));
    // The hold is reported once while it lasts.
    ASSERT_TRUE(pumpUntil([&] { return delegate_->count("pending") == 1; }));
    desk.bootstrap().release();
    ASSERT_TRUE(pumpUntil([&] { return result.load() != -1; }));
    EXPECT_EQ(result.load(), 1);
    ASSERT_TRUE(desk.waitUntilLinked(10));
    interface_test::drainMainQueue();
    // Still only one pending report after pairing ends, with one willConnect.
    EXPECT_EQ(delegate_->count("pending"), 1);
    EXPECT_EQ(delegate_->count("willConnect"), 1);
}

TEST_F(HostFixture, APairingAnsweredAtOnceIsNotReported) {
    makeHost(false, true);
    auto& desk = wifiDesktop();
    ASSERT_TRUE(connectWifi(desk));
    // Main is pumped for 1.3 s, past the one-second mark, and no pending report may appear because
    // the pairing was answered at once.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1300);
    while (std::chrono::steady_clock::now() < deadline) pf::mainRunLoop().runOnce(std::chrono::milliseconds(10));
    EXPECT_EQ(delegate_->count("pending"), 0);
}

}  // namespace
}  // namespace host_test
