// Wi-Fi sessions: the found-service road through the scripted resolver, connect retries, the
// pairing secrets and the readers of the desktop's pairing and port messages.
#include <gtest/gtest.h>

#include <chrono>

#include "../../SessionTestSupport.h"
#include "Connectivity/Interface/Net/Client/TBNetService.h"
#include "Connectivity/Interface/Net/Client/TBNetSession.h"
#include "Connectivity/Interface/Net/Client/TBNetSessionProtocol.h"
#include "DesktopPeer/LoopbackLink.h"
#include "DesktopPeer/PeerBootstrap.h"
#include "Platform/Foundation/Clock.h"

namespace {

using session_test::Completion;
using session_test::RecordingDelegate;
using Steps = std::vector<std::string>;

// Dereferences the parsed address directly, so the literal must parse; paired with
// freeLoopbackPort it gives an address whose connects the tests below expect to be refused.
TBSockaddr loopback(uint16_t port) { return *TBSockaddr::fromNumericHost(AF_INET, "127.0.0.1", port); }

// Builds a dictionary value by calling set once per entry, in the order the entries are listed.
pf::Value dict(std::initializer_list<std::pair<const char*, pf::Value>> entries) {
    pf::Value d = pf::Value::dictionary();
    for (const auto& [key, value] : entries) d.set(key, value);
    return d;
}

class NetSession : public session_test::SessionFixture {
protected:
    // The session is settled while the desktop peer still runs; only then is the peer stopped and
    // the fixture's own teardown run. Whether any didSucceed was recorded tells settle how the
    // session ended.
    void TearDown() override {
        session_test::settle(session_, delegate_->count("didSucceed") > 0);
        if (desk_) desk_->stop();
        SessionFixture::TearDown();
    }

    // A found-service session over the scripted service, begun.
    void beginFound(std::shared_ptr<TBScriptedNetService> service, bool keepsTrying = false) {
        // The session is built over this service for IPv4 only. Keeps-trying and the delegate are
        // set before begin, so the recorder sees every report from the first one on.
        service_ = std::move(service);
        session_ = std::make_shared<TBNetClientSession>(service_, kTBNetProtocolIPv4);
        session_->setKeepsTrying(keepsTrying);
        session_->setDelegate(delegate_);
        ASSERT_TRUE(session_->begin());
    }
    std::shared_ptr<TBScriptedNetService> serviceAt(std::vector<TBSockaddr> addresses) {
        // Every service from here has the name Studio-Desk, and its resolution answers with
        // exactly the given addresses, in the given order.
        auto service = std::make_shared<TBScriptedNetService>("Studio-Desk", "_Vellumix._tcp", "");
        service->scriptResolution(std::move(addresses));
        return service;
    }
    int consoleLinesWith(const std::string& text) const {
        int n = 0;
        // Each matching console line adds one, because the bool converts to 0 or 1.
        for (const auto& line : log_.console()) n += line.find(text) != std::string::npos;
        return n;
    }

    // The fixture's own desktop peer, stopped in TearDown when set; the loop tests instead stop a
    // local peer of their own at the end of each case.
    std::unique_ptr<vxpeer::PeerBootstrap> desk_;
    std::shared_ptr<TBScriptedNetService> service_;
    std::shared_ptr<TBNetClientSession> session_;
    // Several tests replace this per loop case, so each case's steps are recorded from an empty
    // list.
    std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
};

TEST_F(NetSession, FoundServiceResolvesConnectsAndCompletes) {
    TBError error;
    desk_ = vxpeer::PeerBootstrap::listenWifi({}, &error);
    ASSERT_TRUE(desk_);
    beginFound(serviceAt({desk_->address()}));
    // The established state follows the success report from the bootstrap thread.
    ASSERT_TRUE(pumpUntil([&] { return delegate_->count("didSucceed") == 1 && session_->state() == TBSessionEstablishedState; }));

    EXPECT_EQ(delegate_->states(), (std::vector<TBSessionState>{1, 2, 3, 4, 6}));
    EXPECT_EQ(delegate_->steps(), (Steps{"willResolve", "didResolve", "willConnect", "didConnect", "willValidate",
                                        "didValidate", "willPair", "didPair", "willSetup", "didSetup", "didSucceed"}));
    // The first resolution was asked with a 5 s timeout; the failed-resolution test advances the
    // manual clock by this same amount to end a silent resolution.
    EXPECT_EQ(service_->lastTimeout(), 5.0);
    EXPECT_FALSE(service_->isResolving());
    EXPECT_EQ(session_->streamSocket()->name(), "client master stream");
    EXPECT_EQ(session_->dgramSocket()->name(), "net-dgram-master");
}

TEST_F(NetSession, FailedResolutionIsReportedAndCancelsWithoutABootstrap) {
    auto clock = std::make_shared<pf::ManualClock>();
    pf::ClockOverride useClock(clock);
    pf::Value refused = dict({{kTBNetServicesErrorCodeKey, -65537}});
    pf::Value timedOut = dict({{kTBNetServicesErrorCodeKey, kTBNetServicesTimeoutError}});

    // Two cases. A scripted failure is reported as soon as the run loop idles. Silence is reported
    // only after the clock passes the 5 s resolve timeout. Both end in wasCancelled with no stream
    // socket.
    for (bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "silent" : "failing");
        delegate_ = std::make_shared<RecordingDelegate>();
        auto service = std::make_shared<TBScriptedNetService>("Studio-Desk", "_Vellumix._tcp", "");
        if (silent) {
            service->scriptSilence();
        } else {
            service->scriptFailure(refused);
        }
        beginFound(service);
        pf::mainRunLoop().runUntilIdle();
        if (silent) {
            EXPECT_EQ(delegate_->steps(), (Steps{"willResolve"}));
            clock->advance(5.0);
            pf::mainRunLoop().runUntilIdle();
        }
        EXPECT_EQ(delegate_->steps(), (Steps{"willResolve", "didFailToResolve:TBNetClientSession:1", "wasCancelled"}));
        // The failure's userInfo is the dictionary the service reported: the scripted one when
        // refused, or one carrying kTBNetServicesTimeoutError when the time ran out.
        EXPECT_EQ(delegate_->error("didFailToResolve")->userInfo(), silent ? timedOut : refused);
        EXPECT_EQ(delegate_->states(), (std::vector<TBSessionState>{1, 5}));
        EXPECT_EQ(session_->streamSocket(), nullptr);
    }
}

TEST_F(NetSession, CancelWhileResolvingStopsTheResolution) {
    auto clock = std::make_shared<pf::ManualClock>();
    pf::ClockOverride useClock(clock);
    auto service = std::make_shared<TBScriptedNetService>("Studio-Desk", "_Vellumix._tcp", "");
    service->scriptSilence();
    beginFound(service);
    pf::mainRunLoop().runUntilIdle();
    ASSERT_TRUE(service->isResolving());

    // Cancel stops the resolution synchronously: isResolving is already false on the next line.
    // Advancing past the 5 s timeout afterwards brings no failure report, only wasCancelled.
    session_->cancel();
    EXPECT_FALSE(service->isResolving());
    clock->advance(10.0);
    pf::mainRunLoop().runUntilIdle();
    EXPECT_EQ(delegate_->steps(), (Steps{"willResolve", "wasCancelled"}));
}

TEST_F(NetSession, ServiceWithIPv6AddressesOnlyFailsWith1001) {
    // The session asks for IPv4 only, so an IPv6-only record leaves nothing to connect to. The
    // failure is a TBSession error 1001, reported right after willConnect.
    beginFound(serviceAt({*TBSockaddr::fromNumericHost(AF_INET6, "::1", 44555)}));
    ASSERT_TRUE(pumpUntil([&] { return delegate_->count("wasCancelled") == 1; }));
    EXPECT_EQ(delegate_->steps(),
              (Steps{"willResolve", "didResolve", "willConnect", "didFailToConnect:TBSession:1001", "wasCancelled"}));
}

TEST_F(NetSession, UnreachableAddressesAreEachTriedThreeTimesWithPauses) {
    auto clock = std::make_shared<pf::ManualClock>();
    pf::ClockOverride useClock(clock);
    // Two free loopback ports, so both connects are refused. Three attempts each make six "Failed
    // to connect" lines and one summary line.
    beginFound(serviceAt({loopback(vxpeer::freeLoopbackPort()), loopback(vxpeer::freeLoopbackPort())}));
    // The pauses between attempts run on the manual clock.
    ASSERT_TRUE(pumpUntil([&] {
        // Each pump advances by one retry pause, so every pause between attempts can end without
        // real waiting.
        clock->advance(kTBNetClientSessionRetryPause);
        return delegate_->count("wasCancelled") == 1;
    }));
    EXPECT_EQ(consoleLinesWith("Failed to connect to: [127.0.0.1:"), 6);
    EXPECT_EQ(consoleLinesWith("Connect to server failed after 3 attempts for 2 addresses"), 1);
    auto failure = delegate_->error("didFailToConnect");
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->domain(), "TBSocket");
    EXPECT_EQ(failure->code(), ECONNREFUSED);
}

// The desktop came back listening on another port: the record the session first resolved is
// stale. The failed connect has the service resolved again during the pause, and the next attempt
// goes to where the desktop listens now.
TEST_F(NetSession, AFailedConnectResolvesTheServiceAgainForTheNextAttempt) {
    auto clock = std::make_shared<pf::ManualClock>();
    pf::ClockOverride useClock(clock);
    TBError error;
    desk_ = vxpeer::PeerBootstrap::listenWifi({}, &error);
    ASSERT_TRUE(desk_);
    beginFound(serviceAt({loopback(vxpeer::freeLoopbackPort())}));
    // Resolved once to the old port; from now on the service resolves to the new one.
    ASSERT_TRUE(pumpUntil([&] { return delegate_->count("didResolve") == 1; }));
    // The new address is scripted before the retry pause's resolution runs. That second resolution
    // therefore returns the desktop's real port.
    service_->scriptResolution(std::vector<TBSockaddr>{desk_->address()});
    // Waits until the second resolution has finished, not merely started, so the next attempt uses
    // the renewed address list.
    ASSERT_TRUE(pumpUntil([&] { return service_->resolveCount() == 2 && !service_->isResolving(); }));
    // The pause runs on the manual clock, until the next attempt has connected.
    ASSERT_TRUE(pumpUntil([&] {
        // The clock is advanced only until the connect lands. After that, the pairing and setup
        // steps run without any pause expiring.
        if (delegate_->count("didConnect") == 0) clock->advance(kTBNetClientSessionRetryPause);
        return delegate_->count("didConnect") == 1 || delegate_->count("wasCancelled") == 1;
    }));
    ASSERT_TRUE(pumpUntil([&] { return delegate_->count("didSucceed") == 1 || delegate_->count("wasCancelled") == 1; }));
    EXPECT_EQ(delegate_->count("didSucceed"), 1);
    // Exactly one refused connect: the attempt after the first pause already reached the desktop.
    EXPECT_EQ(consoleLinesWith("Failed to connect to:"), 1);
    // One resolution as far as the session's reports go: the second only renewed the addresses.
    EXPECT_EQ(delegate_->count("willResolve"), 1);
    EXPECT_EQ(delegate_->count("didResolve"), 1);
}

// A desktop browsing still sees is never given up: past the three rounds the session goes on,
// its pauses (and the resolutions again within them) growing to 10 s, until the desktop answers
// where it listens now.
TEST_F(NetSession, ASessionThatKeepsTryingBacksOffToTenSecondsAndReachesTheDesktopOnceItMoved) {
    auto clock = std::make_shared<pf::ManualClock>();
    pf::ClockOverride useClock(clock);
    TBError error;
    desk_ = vxpeer::PeerBootstrap::listenWifi({}, &error);
    ASSERT_TRUE(desk_);
    beginFound(serviceAt({loopback(vxpeer::freeLoopbackPort())}), true);
    const int rounds = 25;  // beyond the reconnection's own 21 attempts
    ASSERT_TRUE(pumpUntil([&] {
        // Advancing by the maximum pause each pump ends every pause, however far the backoff has
        // grown.
        clock->advance(kTBNetClientSessionMaxRetryPause);
        return consoleLinesWith("Failed to connect to:") >= rounds || delegate_->count("wasCancelled") > 0;
    }));
    EXPECT_EQ(delegate_->count("wasCancelled"), 0);
    EXPECT_EQ(consoleLinesWith("Connect to server failed after"), 0);
    // Once backed off, the resolution asked during a pause has a timeout shorter than the maximum
    // pause by the refresh margin, so it ends before the pause does.
    EXPECT_EQ(service_->lastTimeout(), kTBNetClientSessionMaxRetryPause - kTBNetClientSessionRefreshMargin);

    service_->scriptResolution(std::vector<TBSockaddr>{desk_->address()});
    ASSERT_TRUE(pumpUntil([&] {
        if (delegate_->count("didConnect") == 0) clock->advance(kTBNetClientSessionMaxRetryPause);
        return delegate_->count("didSucceed") == 1 || delegate_->count("wasCancelled") == 1;
    }));
    EXPECT_EQ(delegate_->count("didSucceed"), 1);
}

// The resolution again during a pause gets no answer in time (the network is still coming back):
// it is asked again at once rather than leaving the next rounds with the old port.
TEST_F(NetSession, AResolutionAgainThatTimedOutIsAskedAgain) {
    auto clock = std::make_shared<pf::ManualClock>();
    pf::ClockOverride useClock(clock);
    TBError error;
    desk_ = vxpeer::PeerBootstrap::listenWifi({}, &error);
    ASSERT_TRUE(desk_);
    beginFound(serviceAt({loopback(vxpeer::freeLoopbackPort())}), true);
    ASSERT_TRUE(pumpUntil([&] { return delegate_->count("didResolve") == 1; }));
    // From here the service never answers, so the resolution asked during the first pause hangs
    // until its timeout.
    service_->scriptSilence();
    ASSERT_TRUE(pumpUntil([&] { return service_->resolveCount() == 2 && service_->isResolving(); }));
    // The resolution during a pause gets the retry pause less the refresh margin. Advancing by
    // exactly this amount expires the resolution while the pause still has the margin left to run.
    const double refresh = kTBNetClientSessionRetryPause - kTBNetClientSessionRefreshMargin;
    EXPECT_EQ(service_->lastTimeout(), refresh);

    // The resolution's time runs out before the pause's.
    clock->advance(refresh);
    // A third resolution starts right after the timed-out second one, with the same timeout, and a
    // single "not resolved again" line is logged.
    ASSERT_TRUE(pumpUntil([&] { return service_->resolveCount() == 3; }));
    EXPECT_EQ(consoleLinesWith("not resolved again"), 1);
    EXPECT_TRUE(service_->isResolving());
    EXPECT_EQ(service_->lastTimeout(), refresh);

    service_->scriptResolution(std::vector<TBSockaddr>{desk_->address()});
    ASSERT_TRUE(pumpUntil([&] {
        if (delegate_->count("didConnect") == 0) clock->advance(kTBNetClientSessionRetryPause);
        return delegate_->count("didSucceed") == 1 || delegate_->count("wasCancelled") == 1;
    }));
    EXPECT_EQ(delegate_->count("didSucceed"), 1);
}

TEST_F(NetSession, CancelDuringTheRetryPauseEndsTheAttemptsAtOnce) {
    // Since this clock never moves, the pause can end only through cancel. The wall-clock check
    // below therefore measures how quickly cancel ends it.
    auto clock = std::make_shared<pf::ManualClock>();  // never advanced: the pause would not end
    pf::ClockOverride useClock(clock);
    beginFound(serviceAt({loopback(vxpeer::freeLoopbackPort())}));
    ASSERT_TRUE(pumpUntil([&] { return consoleLinesWith("Failed to connect to:") == 1; }));

    auto cancelledAt = std::chrono::steady_clock::now();
    session_->cancel();
    // After cancel, the pending connect failure is reported within a second of real time, and no
    // further attempt is logged.
    ASSERT_TRUE(pumpUntil([&] { return delegate_->count("didFailToConnect:TBSocket:111") == 1; }));
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - cancelledAt).count(), 1.0);
    pf::mainRunLoop().runUntilIdle();
    EXPECT_EQ(consoleLinesWith("Failed to connect to:"), 1);
    EXPECT_EQ(delegate_->count("wasCancelled"), 1);
}

TEST_F(NetSession, ADesktopThatKnowsTheStoredSecretAcceptsAtOnce) {
    vxpeer::BootstrapScript script;
    script.pairing = vxpeer::PairingAnswer::refuse;  // it would refuse anyone it does not know
    // The stored secret equals the secret this desktop knows, so its refusal of unknown tablets is
    // never used.
    accessControl()->setRemoteHostSecret(script.secret);
    TBError error;
    desk_ = vxpeer::PeerBootstrap::listenWifi(script, &error);
    ASSERT_TRUE(desk_);
    // A manual session connects to the given address without resolving any service. The hello it
    // sends is checked below for the stored secret.
    auto session = std::make_shared<TBNetClientManualSession>(desk_->address());
    Completion done;
    session->setCompletionBlock(done.block());
    ASSERT_TRUE(session->begin());
    ASSERT_TRUE(pumpUntil([&] { return done.calls == 1; }));
    EXPECT_EQ(done.result, true);
    // The tablet's hello, as the desktop recorded it, carries the stored secret under "Secret".
    EXPECT_EQ(desk_->record().tabletHello.get("Secret"), pf::Value(script.secret));
    session_test::settle(session, true);
}

// Anyone may announce the service type: a desktop found by name is shown the stored secret only
// when that name issued it. A desktop not shown it asks its user, as at a first pairing; approved,
// its own secret is kept under the name its hello gave.
TEST_F(NetSession, AFoundDesktopIsShownTheStoredSecretOnlyUnderTheNameThatIssuedIt) {
    // found is the name the service is announced under. issuer is the name the stored secret is
    // kept under, or none. userAnswer is the desktop user's reply to a pairing prompt. shown and
    // paired are the expected outcomes.
    struct Case {
        const char* found;
        std::optional<std::string> issuer;
        vxpeer::PairingAnswer userAnswer;
        bool shown;
        bool paired;
    };
    // Case 1: the issuer's name matches, so the secret is shown and accepted. Case 2: another
    // name, not shown, refused. Case 3: no issuer known, not shown, refused. Case 4: another name,
    // not shown, but the user approves.
    const Case cases[] = {
        {"Studio-Desk", "Studio-Desk", vxpeer::PairingAnswer::refuse, true, true},
        {"Other-Desk", "Studio-Desk", vxpeer::PairingAnswer::refuse, false, false},
        {"Studio-Desk", std::nullopt, vxpeer::PairingAnswer::refuse, false, false},
        {"Other-Desk", "Studio-Desk", vxpeer::PairingAnswer::accept, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.found) + " issued by " + c.issuer.value_or("nobody known"));
        accessControl()->setRemoteHostSecret("11-22-33-44", c.issuer);
        vxpeer::BootstrapScript script;
        script.hostName = c.found;
        // The desktop's own secret differs from the stored one only in the approved case. That
        // gives case 4 a new secret, 55-66-77-88, to be kept.
        script.secret = c.shown || c.userAnswer == vxpeer::PairingAnswer::refuse ? "11-22-33-44" : "55-66-77-88";
        script.pairing = c.userAnswer;
        TBError error;
        auto desk = vxpeer::PeerBootstrap::listenWifi(script, &error);
        ASSERT_TRUE(desk);
        delegate_ = std::make_shared<RecordingDelegate>();
        auto service = std::make_shared<TBScriptedNetService>(c.found, "_Vellumix._tcp", "");
        service->scriptResolution(std::vector<TBSockaddr>{desk->address()});
        beginFound(service);
        ASSERT_TRUE(pumpUntil([&] { return delegate_->count("didSucceed") + delegate_->count("wasCancelled") > 0; }));
        EXPECT_EQ(desk->record().tabletHello.contains("Secret"), c.shown);
        EXPECT_EQ(delegate_->count("didSucceed"), c.paired ? 1 : 0) << ::testing::PrintToString(delegate_->steps());
        // In cases 1 to 3 the stored secret is unchanged. In case 4 it is replaced by the
        // desktop's secret from its decision.
        EXPECT_EQ(accessControl()->remoteHostSecret(), script.secret);
        // On pairing, the stored name becomes the found name, as in Studio-Desk in case 1 or
        // Other-Desk in case 4. Otherwise the previous issuer stays, including none in case 3.
        EXPECT_EQ(accessControl()->remoteHostName(), c.paired ? std::optional<std::string>(c.found) : c.issuer);
        session_test::settle(session_, c.paired);
        // Resetting session_ stops TearDown from settling this case's session a second time; the
        // local peer is stopped here because TearDown only stops desk_.
        session_.reset();
        desk->stop();
    }
}

TEST_F(NetSession, AnAcceptanceWithoutAUsableSecretKeepsTheStoredOne) {
    // Four decisions that accept but carry no usable secret: a null value, an empty string, an
    // array and a dictionary. In each, the session still succeeds and the stored secret stays.
    for (const pf::Value& secret : {pf::Value(), pf::Value(""), pf::Value::array(), dict({{"a", "b"}})}) {
        SCOPED_TRACE(secret.description());
        accessControl()->setRemoteHostSecret("keep-me");
        vxpeer::BootstrapScript script;
        pf::Value decision = dict({{"Result", "TBNetSessionSuccessResult"}});
        // "Secret" is set even when the value is null, so the reader meets the key with an empty
        // value rather than no key.
        decision.set("Secret", secret);
        script.decisionOverride = decision;
        TBError error;
        auto desk = vxpeer::PeerBootstrap::listenWifi(script, &error);
        ASSERT_TRUE(desk);
        auto session = std::make_shared<TBNetClientManualSession>(desk->address());
        Completion done;
        session->setCompletionBlock(done.block());
        ASSERT_TRUE(session->begin());
        ASSERT_TRUE(pumpUntil([&] { return done.calls == 1; }));
        EXPECT_EQ(done.result, true);
        EXPECT_EQ(accessControl()->remoteHostSecret(), "keep-me");
        session_test::settle(session, true);
        desk->stop();
    }
}

TEST(NetSessionReaders, HelloAndDecision) {
    std::optional<std::string> name, secret;
    EXPECT_EQ(TBNetSessionReadHello(dict({{"Command", "Hello"}, {"Name", "Desk"}, {"Secret", "1-2-3-4"}}), &name, &secret),
              TBNetHelloCheck::valid);
    EXPECT_EQ(name, "Desk");
    EXPECT_EQ(secret, "1-2-3-4");
    // Non-string Name and Secret still make a valid hello, but both outputs are reset to nullopt
    // rather than keeping the previous call's values.
    EXPECT_EQ(TBNetSessionReadHello(dict({{"Command", "Hello"}, {"Name", 5}, {"Secret", 7}}), &name, &secret),
              TBNetHelloCheck::valid);
    EXPECT_EQ(name, std::nullopt);
    EXPECT_EQ(secret, std::nullopt);
    // A Command other than Hello, or one that is not a string, gives notHello; a value that is not
    // a dictionary gives notDictionary before the command is looked at.
    EXPECT_EQ(TBNetSessionReadHello(dict({{"Command", "Bye"}}), &name, &secret), TBNetHelloCheck::notHello);
    EXPECT_EQ(TBNetSessionReadHello(dict({{"Command", 1}}), &name, &secret), TBNetHelloCheck::notHello);
    EXPECT_EQ(TBNetSessionReadHello(pf::Value("Hello"), &name, &secret), TBNetHelloCheck::notDictionary);

    // Unlike the hello reader, the decision reader turns an integer secret into its decimal text,
    // so 42 becomes "42".
    EXPECT_EQ(TBNetSessionReadDecision(dict({{"Result", "TBNetSessionSuccessResult"}, {"Secret", 42}}), &secret),
              TBNetDecision::success);
    EXPECT_EQ(secret, "42");
    EXPECT_EQ(TBNetSessionReadDecision(dict({{"Result", "TBNetSessionFailureResult"}}), &secret), TBNetDecision::failure);
    // A Result that is not one of the two known strings, here an integer, gives other.
    EXPECT_EQ(TBNetSessionReadDecision(dict({{"Result", 1}}), &secret), TBNetDecision::other);
    EXPECT_EQ(TBNetSessionReadDecision(pf::Value::array(), &secret), TBNetDecision::notDictionary);
}

TEST(NetSessionReaders, PortReply) {
    // Code 0 means the reply is accepted. A null reply fails with 2, and a non-dictionary with 1.
    // A dictionary whose port is missing, a string, or outside 1 to 65535 fails with 3: 0, -1 and
    // 70000 fail, while 65535 passes.
    const std::pair<pf::Value, int64_t> cases[] = {
        {dict({{"TBNetDgramPortKey", 50000}}), 0},
        {dict({{"TBNetDgramPortKey", 65535}}), 0},
        {pf::Value(), 2},
        {pf::Value::array(), 1},
        {pf::Value("50000"), 1},
        {pf::Value::dictionary(), 3},
        {dict({{"TBNetDgramPortKey", "50000"}}), 3},
        {dict({{"TBNetDgramPortKey", 0}}), 3},
        {dict({{"TBNetDgramPortKey", 70000}}), 3},  // would be cut to another port
        {dict({{"TBNetDgramPortKey", -1}}), 3},
    };
    for (const auto& [reply, code] : cases) {
        SCOPED_TRACE(reply.description());
        uint16_t port = 0;
        TBError error;
        EXPECT_EQ(TBNetSessionReadPortReply(reply, &port, &error), code == 0);
        if (code == 0) {
            // On success the port written out equals the integer in the reply, unchanged.
            EXPECT_EQ(port, reply.get("TBNetDgramPortKey").asInteger());
        } else {
            // Every rejected reply fails with a TBSession error whose code is the one listed
            // beside it.
            EXPECT_EQ(error.domain(), "TBSession");
            EXPECT_EQ(error.code(), code);
        }
    }
}

TEST(NetServiceAddresses, SortedByProtocol) {
    TBScriptedNetService service("Desk", "_Vellumix._tcp", "");
    // This service is never resolved, so it has no address list and even the any-protocol query is
    // empty.
    EXPECT_TRUE(TBNetServiceAddressesForProtocol(service, kTBNetProtocolAny).empty());  // no list yet
    auto v4a = *TBSockaddr::fromNumericHost(AF_INET, "192.168.1.5", 44555);
    auto v6 = *TBSockaddr::fromNumericHost(AF_INET6, "fe80::1", 44555);
    auto v4b = *TBSockaddr::fromNumericHost(AF_INET, "10.0.0.9", 44555);
    auto shared = std::make_shared<TBScriptedNetService>("Desk", "_Vellumix._tcp", "");
    shared->scriptResolution(std::vector<TBSockaddr>{v4a, v6, v4b});
    // The scripted answer is delivered by the run loop, so the addresses exist only after
    // runUntilIdle.
    shared->resolveWithTimeout(5.0);
    pf::mainRunLoop().runUntilIdle();
    auto text = [](const std::vector<TBSockaddr>& list) {
        std::vector<std::string> out;
        // Each address is rendered as bracketed host:port text, so the lists compare as strings.
        for (const auto& a : list) out.push_back(*TBStringFromSockaddr(a.address(), a.length));
        return out;
    };
    using Texts = std::vector<std::string>;
    // Protocol 1 yields the two IPv4 addresses in resolved order, with the IPv6 one between them
    // skipped. Protocol 2 yields only the IPv6 one.
    EXPECT_EQ(text(TBNetServiceAddressesForProtocol(*shared, 1)), (Texts{"[192.168.1.5:44555]", "[10.0.0.9:44555]"}));
    EXPECT_EQ(text(TBNetServiceAddressesForProtocol(*shared, 2)), (Texts{"[fe80::1:44555]"}));
    EXPECT_EQ(TBNetServiceAddressesForProtocol(*shared, 0).size(), 3u);
    // Protocol 0 and the unlisted value 9 both return all three addresses.
    EXPECT_EQ(TBNetServiceAddressesForProtocol(*shared, 9).size(), 3u);  // unknown: all
}

}  // namespace
