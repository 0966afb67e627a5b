/*
 * Drives TBConnectivityService and TBConnectivityTimekeeper through received messages, made by
 * serializing property lists and passed to streamDidReceiveMessage, then reads the keeper's
 * totals, the service's server addresses, the standard defaults file and the log. Most tests
 * install a pf::ManualClock, so timers fire only when a test advances it and then runs the main
 * run loop or waits for the pulse thread. The service sits on a channel whose driver has no link,
 * so only its handling of received messages and its reconnection timer are seen, the latter
 * against a Wi-Fi interface whose connections are refused. Writes to the settings file are watched
 * through a write hook or the file's inode and time, to show they come later from main, not on the
 * receive thread.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include "ChannelTesting/CaptureDriver.h"
#include "HostTestSupport.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/UserDefaults.h"

namespace host_test {
namespace {

// A driver without a link: the service's own sends answer NO, which it logs and forgets.
class NoLink : public TBChannelDriver {
public:
    std::shared_ptr<TBSocketRunTime> dgramRunTime() const override { return nullptr; }
    std::shared_ptr<TBSocketRunTime> streamRunTime() const override { return nullptr; }
    bool isConnected() const override { return false; }
};

// Serializes the plist with plistBytes and wraps the bytes in a reader, the form in which a
// received message reaches the service.
std::shared_ptr<TBReadData> message(const pf::Value& plist) {
    auto bytes = plistBytes(plist);
    return TBReadData::readDataWithBytes(bytes.data(), bytes.size());
}

// Builds {"ipv4": {name: address, ...}}; values go in unchecked, so tests can put malformed
// addresses in them.
pf::Value interfacesInfo(std::vector<std::pair<std::string, pf::Value>> entries) {
    pf::Value ipv4 = pf::Value::dictionary();
    for (auto& [name, value] : entries) ipv4.set(name, value);
    pf::Value info = pf::Value::dictionary();
    info.set("ipv4", ipv4);
    return info;
}

class ConnectivityServiceFixture : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        log_.load();
        // Info-level lines are written too, so the log searches in these tests also cover that
        // level.
        TBLogManager::sharedManager()->setInfoLogEnabled(true);
    }
    void TearDown() override {
        service_.reset();
        HostFixture::TearDown();
    }
    // Each call builds a new channel, keeper and service and drops the previous service;
    // TBPeerRoleServer is passed once to show a desktop-side service refuses what only a client
    // takes.
    void makeService(int64_t role = TBPeerRoleClient) {
        auto channel = TBChannel::channelWithNumber(TBChannelConnectivity, "TBChannelConnectivity", std::make_shared<NoLink>());
        keeper_ = std::make_shared<TBConnectivityTimekeeper>();
        service_ = TBService::serviceWithChannel<TBConnectivityService>(channel, role, keeper_);
    }
    // A Wi-Fi interface whose manual connections are refused at once.
    void makeRefusingNet() {
        // Reachability always reports true, and the manual connection port is a free loopback port
        // where nothing listens, so each connection attempt is refused.
        net_ = TBNetClientInterface::createWithServiceName("Vellumix", "", kTBNetProtocolIPv4, browser_,
                                                           [] { return std::make_shared<TBScriptedReachability>(true); });
        net_->setManualConnectionPort(vxpeer::freeLoopbackPort());
        net_->setEnabled(true);
        // The service knows only the interfaces passed here, so this net interface is what
        // reconnection works through.
        service_->setInterfaces({net_});
    }
    // Waits (real time) for the pulse thread to have settled the reconnection timer.
    bool timerPendingBecomes(bool pending) {
        // pumpUntil returns false if the condition never holds within its bound, so callers wrap
        // it in ASSERT.
        return pumpUntil([&] { return service_->netConnectTimerPending() == pending; });
    }
    void receive(uint8_t type, const pf::Value& plist) { service_->streamDidReceiveMessage(message(plist), type); }
    // Waits (real time, bounded) until the pulse thread has run everything posted to it so far,
    // twice over, so timers due by now have fired too.
    bool pulseThreadSettled() { return vxtest::pulseThreadRanWhatWasPosted() && vxtest::pulseThreadRanWhatWasPosted(); }

    // Shared with the service; tests set and read its totals directly to see what received
    // messages did.
    std::shared_ptr<TBConnectivityTimekeeper> keeper_;
    std::shared_ptr<TBConnectivityService> service_;
};

// The keeper starts at 100; a larger number replaces the total (120, then the integer 130), a
// smaller one (80) is ignored, and NaN, infinity, a negative, a string, a bool and a missing value
// all leave 130.
TEST_F(ConnectivityServiceFixture, TheLargerConnectedTimeWins) {
    makeService();
    keeper_->setTotalConnectedTime(100);
    struct Row {
        pf::Value received;
        double expected;
    } rows[] = {
        {pf::Value(120.0), 120}, {pf::Value(80.0), 120}, {pf::Value(int64_t(130)), 130},
        {pf::Value(std::numeric_limits<double>::quiet_NaN()), 130},
        {pf::Value(std::numeric_limits<double>::infinity()), 130}, {pf::Value(-1.0), 130},
        {pf::Value("999"), 130}, {pf::Value(true), 130}, {pf::Value(), 130},
    };
    for (const auto& row : rows) {
        pf::Value payload = pf::Value::dictionary();
        payload.set("ConnectedTime", row.received);
        receive(kTBConnectivityMessageTimekeeper, payload);
        EXPECT_EQ(keeper_->totalConnectedTime(), row.expected);
    }
    // A payload that is not a dictionary is ignored as well.
    receive(kTBConnectivityMessageTimekeeper, pf::Value("not a dictionary"));
    EXPECT_EQ(keeper_->totalConnectedTime(), 130);
}

// The minute ticks on main add to the stored total while ever larger totals from the desktop
// arrive on receive threads: the total never goes down and ends at least at the largest sent.
TEST_F(ConnectivityServiceFixture, TheConnectedTimeNeverGoesDownWhileTicksAndTheDesktopsTotalsMeet) {
    // With the manual clock a tick fires only when the loop below advances the clock and runs the
    // main run loop.
    auto clock = std::make_shared<pf::ManualClock>();
    pf::ClockOverride useClock(clock);
    makeService();
    keeper_->setTotalConnectedTime(0);
    keeper_->start();
    keeper_->didConnect();
    std::atomic<bool> done{false};
    // minutes counts ticks so the senders know when a new minute began; sent numbers the totals,
    // and since fetch_add returns the old value they are 1001, 1002 and so on, always rising.
    std::atomic<int> minutes{0}, sent{0};
    std::vector<std::thread> threads;
    // Each desktop sends one total a minute, as the minute is counted.
    for (int i = 0; i < 3; ++i)
        threads.emplace_back([&] {
            for (int seen = 0; !done.load();) {
                if (minutes.load() == seen) {
                    std::this_thread::yield();
                    continue;
                }
                seen = minutes.load();
                pf::Value payload = pf::Value::dictionary();
                payload.set("ConnectedTime", pf::Value(1000.0 + sent.fetch_add(1) + 1));
                receive(kTBConnectivityMessageTimekeeper, payload);
            }
        });
    // Every stored total, as each change is announced.
    std::mutex mutex;
    std::vector<double> totals;
    auto& defaults = pf::UserDefaults::standard();
    const auto token =
        defaults.addObserver(kTBConnectivityConnectedTimeKey, [&](std::string_view, const pf::Value& now) {
            std::lock_guard<std::mutex> guard(mutex);
            totals.push_back(now.asReal());
        });
    constexpr int kMinutes = 100;
    for (int minute = 0; minute < kMinutes; ++minute) {
        ++minutes;
        // One tick interval per pass, with main then run so the tick timer fires.
        clock->advance(kTBTimekeeperTickInterval);
        pf::mainRunLoop().runUntilIdle();
    }
    done = true;
    for (auto& thread : threads) thread.join();
    // Stopped before the test ends so no tick runs after the clock override is gone.
    keeper_->stopTickTimer();
    defaults.removeObserver(token);
    EXPECT_TRUE(std::is_sorted(totals.begin(), totals.end()));
    // The final total is at least the largest total any desktop sent, 1000 plus the number sent.
    EXPECT_GE(keeper_->totalConnectedTime(), 1000.0 + sent.load());
    // Desktop totals change only the total, so the session time is exactly the 100 ticks.
    EXPECT_EQ(keeper_->sessionConnectedTime(), kMinutes);
}

// A desktop that sends its total over and over: each is taken at once, the receive thread never
// writes the settings file, and main writes it once in the store's interval with the last total.
TEST_F(ConnectivityServiceFixture, ABurstOfConnectedTimesIsWrittenOnceLaterFromMain) {
    auto clock = std::make_shared<pf::ManualClock>();
    pf::ClockOverride useClock(clock);
    makeService();
    auto& defaults = pf::UserDefaults::standard();
    std::atomic<int> writes{0};
    // The hook counts write steps without failing any.
    defaults.setWriteHookForTesting([&](pf::UserDefaults::WriteStep) {
        ++writes;
        return true;
    });
    constexpr int kMessages = 2000;
    std::thread receiver([&] {
        for (int i = 1; i <= kMessages; ++i) {
            pf::Value payload = pf::Value::dictionary();
            payload.set("ConnectedTime", pf::Value(100.0 + i));
            receive(kTBConnectivityMessageTimekeeper, payload);
        }
    });
    // All 2000 messages have been handled by the time join returns, and none of them may have
    // written.
    receiver.join();
    EXPECT_EQ(writes.load(), 0) << "written on the receive thread";
    // Each message is taken at once, so the total is the last one, 100 + 2000.
    EXPECT_EQ(keeper_->totalConnectedTime(), 100.0 + kMessages);
    // Advancing by the store's write-later interval and running main performs the one deferred
    // write.
    clock->advance(pf::UserDefaults::kWriteLaterInterval);
    pf::mainRunLoop().runUntilIdle();
    EXPECT_EQ(writes.load(), 1);
    defaults.setWriteHookForTesting(nullptr);
    // A store freshly opened on the same file reads 2100, so the written value was the last total.
    EXPECT_EQ(pf::UserDefaults::open(log_.root(), "defaults")->real(kTBConnectivityConnectedTimeKey), 100.0 + kMessages);
}

TEST_F(ConnectivityServiceFixture, InterfacesInfoKeepsOnlyStrictAddressesAndIsRemembered) {
    makeService();
    // A non-dictionary message is logged as invalid and leaves no addresses.
    receive(kTBConnectivityMessageInterfacesInfo, pf::Value("junk"));
    EXPECT_NE(allLogText().find("Invalid serverInfo recv"), std::string::npos);
    EXPECT_FALSE(service_->serverIPv4Addresses());

    // Only en0 and en5 are strict dotted quads: en1 has a part above 255, en2 has three parts, en3
    // is an integer and en4 has a leading space.
    std::vector<std::pair<std::string, pf::Value>> entries = {
        {"en0", pf::Value("192.168.1.20")}, {"en1", pf::Value("192.168.1.300")}, {"en2", pf::Value("10.0.0")},
        {"en3", pf::Value(int64_t(7))},      {"en4", pf::Value(" 10.0.0.1")},     {"en5", pf::Value("10.0.0.5")},
    };
    // Twenty more valid addresses push the count past the cap, so the size check shows the kept
    // list is cut to kTBConnectivityMaxServerAddresses.
    for (int i = 0; i < 20; ++i) entries.push_back({"z" + std::to_string(100 + i), pf::Value("172.16.0." + std::to_string(i))});
    receive(kTBConnectivityMessageInterfacesInfo, interfacesInfo(entries));
    auto addresses = service_->serverIPv4Addresses();
    ASSERT_TRUE(addresses);
    ASSERT_EQ(addresses->size(), kTBConnectivityMaxServerAddresses);
    EXPECT_EQ((*addresses)[0], "192.168.1.20");
    EXPECT_EQ((*addresses)[1], "10.0.0.5");
    for (const auto& a : *addresses) EXPECT_TRUE(TBIsDottedQuad(a)) << a;

    auto& defaults = pf::UserDefaults::standard();
    // The info is written later, so the test waits until the standard defaults hold the same info
    // the service keeps, with a date stored beside it.
    EXPECT_TRUE(pumpUntil([&] { return defaults.object(kTBConnectivityServerInterfacesInfoKey) == service_->serverInterfacesInfo(); }));
    EXPECT_TRUE(defaults.object(kTBConnectivityServerInterfacesDateKey).isDate());

    // The desktop is no client to reconnect to.
    makeService(TBPeerRoleServer);
    receive(kTBConnectivityMessageInterfacesInfo, interfacesInfo({{"en0", pf::Value("1.2.3.4")}}));
    EXPECT_NE(allLogText().find("Server should never receive a message"), std::string::npos);
    EXPECT_FALSE(service_->serverIPv4Addresses());
}

// The desktop may send its interfaces info again and again: the receive thread, where every
// delivery waits, never writes the settings file. The write comes from main at most once in each
// half second, with the last info received, and not at all when nothing changed.
TEST_F(ConnectivityServiceFixture, InterfacesInfoIsWrittenLaterOnceWithTheLastAndOnlyWhenChanged) {
    auto clock = std::make_shared<pf::ManualClock>();
    pf::ClockOverride useClock(clock);
    makeService();
    auto& defaults = pf::UserDefaults::standard();
    // This key must survive every rewrite, as the check after the loop shows.
    ASSERT_TRUE(defaults.set("unrelated", pf::Value("kept")));
    // A write replaces the file (a new one renamed over it).
    auto fileVersion = [&] {
        struct stat st {};
        if (::stat(defaults.path().c_str(), &st) != 0) return std::string();
        return std::to_string(st.st_ino) + ":" + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    };
    // Opens the file afresh so only what reached disk is seen.
    auto stored = [&] {
        auto reread = pf::UserDefaults::open(log_.root(), "defaults");
        return reread->object(kTBConnectivityServerInterfacesInfoKey);
    };
    // Advances past the write-later interval and runs main, so any pending write happens.
    auto flush = [&] {
        clock->advance(pf::UserDefaults::kWriteLaterInterval);
        pf::mainRunLoop().runUntilIdle();
    };
    const pf::Value a = interfacesInfo({{"en0", pf::Value("192.168.1.20")}});
    const pf::Value b = interfacesInfo({{"en0", pf::Value("192.168.1.21")}});

    // Each step receives its infos, checks the file did not change on the receive thread, then
    // flushes and checks whether the file changed and what it holds.
    struct Step {
        const char* name;
        std::vector<pf::Value> received;
        double laterBy;  // seconds after the last step
        bool written;
        pf::Value inFile;
    } steps[] = {
        {"500 of the same, then another: one write of the last", {}, 0, true, b},
        {"the same again: no write", {b, b, b}, 1, false, b},
        {"back to the first: written", {a}, 1, true, a},
        {"the same a minute later: written for its date", {a}, kTBConnectivityInfoDateRefresh, true, a},
    };
    // The first step's 500 infos, 499 copies of a followed by b, are filled in here; after them
    // the file must be written and hold b.
    for (int i = 0; i < 499; ++i) steps[0].received.push_back(a);
    steps[0].received.push_back(b);
    // Step two sends b, already on disk, a second later and must not write; step three sends a and
    // writes; step four sends a again after kTBConnectivityInfoDateRefresh seconds and writes, for
    // the date alone.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        clock->advance(step.laterBy);
        const std::string before = fileVersion();
        for (const auto& info : step.received) receive(kTBConnectivityMessageInterfacesInfo, info);
        EXPECT_EQ(service_->serverInterfacesInfo(), step.received.back());
        // Taken right after the receptions and before the flush, so any change seen here came from
        // the receive thread.
        EXPECT_EQ(fileVersion(), before) << "written on the receive thread";
        flush();
        EXPECT_EQ(fileVersion() != before, step.written);
        EXPECT_EQ(stored(), step.inFile);
    }
    // The unrelated key survived all the rewrites.
    EXPECT_EQ(pf::UserDefaults::open(log_.root(), "defaults")->object("unrelated"), pf::Value("kept"));
}

// Rows cover valid quads at both ends of the range, a part above 255, too few and too many parts,
// a leading zero, a trailing space, an empty string and IPv6 text.
TEST(ConnectivityAddresses, DottedQuadsAndTheMachinesOwn) {
    struct Row {
        const char* text;
        bool quad;
    } rows[] = {{"192.168.1.20", true}, {"0.0.0.0", true},   {"255.255.255.255", true}, {"192.168.1.300", false},
                {"1.2.3", false},       {"1.2.3.4.5", false}, {"01.2.3.4", false},       {"1.2.3.4 ", false},
                {"", false},            {"::1", false}};
    for (const auto& row : rows) EXPECT_EQ(TBIsDottedQuad(row.text), row.quad) << row.text;
    pf::Value mine = TBIPv4InterfaceAddresses();
    ASSERT_TRUE(mine.isDictionary());
    for (const auto& [name, address] : mine.asDictionary()) {
        EXPECT_TRUE(TBIsDottedQuad(address.asString())) << name;
        EXPECT_NE(address.asString(), "127.0.0.1");
        EXPECT_NE(address.asString(), "0.0.0.0");
    }
}

// Each attempt starts 1 s after it is asked for; a failure asks again 3 s later; the 21st failure in
// a row ends the retries until new addresses come.
TEST_F(ConnectivityServiceFixture, FailedReconnectionsAreThrottledAndStopAfterTwentyOne) {
    auto clock = std::make_shared<pf::ManualClock>();
    pf::ClockOverride useClock(clock);
    makeService();
    makeRefusingNet();
    // One address gives the service something to reconnect to, and the net interface refuses each
    // attempt.
    receive(kTBConnectivityMessageInterfacesInfo, interfacesInfo({{"lo", pf::Value("127.0.0.1")}}));
    // Each pass: the request sets a timer; at 0.999 s no attempt has started, at 1.000 s one
    // starts and its refusal is counted; then the throttle delay passes and main runs, so the next
    // request is made.
    for (uint64_t attempt = 1; attempt <= kTBNetConnectMaxAttempts; ++attempt) {
        ASSERT_TRUE(timerPendingBecomes(true)) << attempt;
        clock->advance(0.999);
        EXPECT_EQ(service_->netConnectAttemptCount(), attempt - 1);
        clock->advance(0.001);
        ASSERT_TRUE(pumpUntil([&] { return service_->netConnectAttemptCount() == attempt; })) << attempt;
        clock->advance(kTBNetConnectThrottleDelay);
        pf::mainRunLoop().runUntilIdle();
    }
    // After the last allowed failure the log says retries end and no timer is left; even 30 s
    // later nothing is pending.
    EXPECT_NE(allLogText().find("Connect FAIL, and will not try again"), std::string::npos);
    ASSERT_TRUE(timerPendingBecomes(false));
    clock->advance(30);
    interface_test::drainMainQueue();
    EXPECT_FALSE(service_->netConnectTimerPending());
    EXPECT_EQ(service_->netConnectAttemptCount(), kTBNetConnectMaxAttempts);

    // The same addresses again keep the count (but ask for an attempt); new ones reset it.
    receive(kTBConnectivityMessageInterfacesInfo, interfacesInfo({{"lo", pf::Value("127.0.0.1")}}));
    EXPECT_EQ(service_->netConnectAttemptCount(), kTBNetConnectMaxAttempts);
    receive(kTBConnectivityMessageInterfacesInfo, interfacesInfo({{"lo", pf::Value("127.0.0.1")}, {"x", pf::Value("127.0.0.2")}}));
    // A list with an extra address counts as new: the count goes back to 0 and a fresh timer is
    // set.
    EXPECT_EQ(service_->netConnectAttemptCount(), 0u);
    EXPECT_TRUE(timerPendingBecomes(true));
}

// A tablet without Wi-Fi (the cable only, or no interface at all) has nothing to bring back: a
// disconnection, a restore or new addresses schedule nothing and complain of nothing.
TEST_F(ConnectivityServiceFixture, WithoutWifiThereIsNothingToReconnectAndNothingToSay) {
    auto clock = std::make_shared<pf::ManualClock>();
    pf::ClockOverride useClock(clock);
    auto& defaults = pf::UserDefaults::standard();
    // A stored address dated now, so a restore would have something to use if a Wi-Fi interface
    // were there.
    defaults.set(kTBConnectivityServerInterfacesInfoKey, interfacesInfo({{"lo", pf::Value("127.0.0.1")}}));
    defaults.set(kTBConnectivityServerInterfacesDateKey, pf::Value::date(clock->absoluteTime()));
    // One setup has only a wire interface, the other no interface at all.
    const std::vector<std::vector<std::shared_ptr<TBInterface>>> setups = {
        {TBWireClientInterface::createWithPort(wirePort_)}, {}};
    for (const auto& interfaces : setups) {
        SCOPED_TRACE(interfaces.size());
        makeService();
        service_->setInterfaces(interfaces);
        service_->restoreNetConnectionFromLastSession();
        service_->didDisconnect();
        receive(kTBConnectivityMessageInterfacesInfo, interfacesInfo({{"en0", pf::Value("127.0.0.2")}}));
        ASSERT_TRUE(pulseThreadSettled());
        EXPECT_FALSE(service_->netConnectTimerPending());
        // Past the connect delay and one throttle delay, any attempt that had been scheduled would
        // have run.
        clock->advance(kTBNetConnectDelay + kTBNetConnectThrottleDelay);
        ASSERT_TRUE(pulseThreadSettled());
        interface_test::drainMainQueue();
        EXPECT_EQ(service_->netConnectAttemptCount(), 0u);
    }
    // No assertion failure was logged in either setup.
    EXPECT_EQ(allLogText().find("Assertion failure"), std::string::npos) << allLogText();
}

TEST_F(ConnectivityServiceFixture, RestoringUsesOnlyAddressesYoungerThanEightHours) {
    auto clock = std::make_shared<pf::ManualClock>();
    pf::ClockOverride useClock(clock);
    auto& defaults = pf::UserDefaults::standard();
    defaults.set(kTBConnectivityServerInterfacesInfoKey, interfacesInfo({{"lo", pf::Value("127.0.0.1")}}));

    // The rows put the stored date on either side of the age limit: nine hours is too old; seven
    // hours with Wi-Fi enabled makes one attempt and sets the timer again; seven hours with Wi-Fi
    // disabled lets the timer fire but makes no attempt and sets no new timer.
    struct Row {
        double age;
        bool netEnabled;
        bool attempts;
    } rows[] = {{9 * 3600, true, false}, {7 * 3600, true, true}, {7 * 3600, false, false}};
    for (const auto& row : rows) {
        makeService();
        makeRefusingNet();
        net_->setEnabled(row.netEnabled);
        // The stored date is the manual clock's now minus the row's age.
        defaults.set(kTBConnectivityServerInterfacesDateKey, pf::Value::date(clock->absoluteTime() - row.age));
        service_->restoreNetConnectionFromLastSession();
        // Too old: nothing is restored, no timer is set and the service holds no addresses.
        if (row.age > kTBConnectivityRestoreMaxAge) {
            interface_test::drainMainQueue();
            EXPECT_FALSE(service_->netConnectTimerPending());
            EXPECT_FALSE(service_->serverIPv4Addresses());
            continue;
        }
        ASSERT_TRUE(timerPendingBecomes(true));
        clock->advance(kTBNetConnectDelay);
        // After the connect delay the timer has fired, whether or not an attempt followed.
        ASSERT_TRUE(timerPendingBecomes(false));
        // An attempt counts once the refusal has come back, and the next timer is set on the
        // pulse thread: both arrive in their own time on a busy machine.
        if (row.attempts) {
            ASSERT_TRUE(pumpUntil([&] { return service_->netConnectAttemptCount() == 1u; }));
        } else {
            interface_test::drainMainQueue();
        }
        EXPECT_EQ(service_->netConnectAttemptCount(), row.attempts ? 1u : 0u) << row.netEnabled;
        clock->advance(kTBNetConnectThrottleDelay);
        interface_test::drainMainQueue();
        if (row.attempts) {
            EXPECT_TRUE(timerPendingBecomes(true));
        } else {
            ASSERT_TRUE(pulseThreadSettled());
            EXPECT_FALSE(service_->netConnectTimerPending());
        }
        // Wi-Fi is turned off so this row's interface makes no more attempts while the next row
        // runs.
        net_->setEnabled(false);
    }
}

TEST_F(ConnectivityServiceFixture, MinutesAreCountedOnlyWhileTheApplicationIsActive) {
    auto clock = std::make_shared<pf::ManualClock>();
    pf::ClockOverride useClock(clock);
    // A keeper on its own, with no service, moved only by ticks, connection calls and the
    // application's active state.
    auto keeper = std::make_shared<TBConnectivityTimekeeper>();
    keeper->start();
    auto minute = [&] {
        clock->advance(kTBTimekeeperTickInterval);
        pf::mainRunLoop().runUntilIdle();
    };
    keeper->didConnect();
    // One connected, active minute makes a connected total of 1.
    minute();
    EXPECT_EQ(keeper->totalConnectedTime(), 1);
    // While inactive a tick counts neither connected nor idle time.
    pf::setApplicationActive(false);
    minute();
    EXPECT_EQ(keeper->totalConnectedTime(), 1);
    EXPECT_EQ(keeper->totalIdleTime(), 0);
    // Active again before the idle minutes, and so for the tests that follow.
    pf::setApplicationActive(true);
    keeper->didDisconnect();
    minute();
    minute();
    // Two disconnected, active minutes count as idle, in total and in the session, and the session
    // keeps its one connected minute.
    EXPECT_EQ(keeper->totalIdleTime(), 2);
    EXPECT_EQ(keeper->sessionIdleTime(), 2);
    EXPECT_EQ(keeper->sessionConnectedTime(), 1);
    keeper->stopTickTimer();
}

}  // namespace
}  // namespace host_test
