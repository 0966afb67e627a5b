// The session bootstrap against the simulated desktop on 127.0.0.1, over both roads: the Wi-Fi
// manual session and the cable session.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <future>
#include <thread>

#include "Connectivity/Interface/Net/Client/TBNetSession.h"
#include "Connectivity/Interface/TBBootstrapPhrases.h"
#include "Connectivity/Interface/Wire/Client/TBWireClientSession.h"
#include "Connectivity/Socket/Exchange/TBDgramSocketRunTime.h"
#include "Connectivity/Socket/Exchange/TBStreamSocketRunTime.h"
#include "CorvaKit/Data/TBReadData.h"
#include "CorvaKit/Data/TBWriteData.h"
#include "CorvaKit/Utils/TBLogManager.h"
#include "DesktopPeer/LoopbackLink.h"
#include "DesktopPeer/PeerBootstrap.h"
#include "SessionTestSupport.h"

namespace {

using session_test::Completion;
using session_test::RecordingDelegate;
using vxpeer::BootstrapScript;
using vxpeer::BootstrapStep;
using Steps = std::vector<std::string>;

// Picks how start builds the link: on Wi-Fi the desktop listens and the manual session dials its
// address; on cable the tablet side listens and the desktop dials in.
enum class Road { wifi, cable };

// Holds everything one test run owns; on destruction the session is settled first and the
// desktop's half is stopped after it.
struct SessionRun {
    // Stays null when start gives up before the desktop's half exists, which is why the destructor
    // checks it.
    std::unique_ptr<vxpeer::PeerBootstrap> desk;
    // Set only on the cable road; kept for the whole run so the listening socket lives as long as
    // the session built from its accepted connection.
    std::shared_ptr<TBSocket> cableListener;
    std::shared_ptr<TBSession> session;
    // Made with the run so start can hand it to the session before begin, and no early report is
    // lost.
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    Completion completion;

    ~SessionRun() {
        // The flag passed to settle is whether a success report arrived, so settle knows if the
        // session ended with a link.
        session_test::settle(session, delegate->count("didSucceed") > 0);
        if (desk) desk->stop();
    }
};

// The desktop's half and a tablet session against it, begun; the main loop has not run yet.
std::unique_ptr<SessionRun> start(Road road, const BootstrapScript& script,
                           const std::function<void(TBSession&)>& configure = nullptr) {
    // Each failed setup step returns nullptr; the half-built run is then destroyed through the
    // same destructor as a finished one.
    auto run = std::make_unique<SessionRun>();
    TBError error;
    if (road == Road::wifi) {
        // On Wi-Fi the desktop must be listening first, because the session is constructed with
        // its address.
        run->desk = vxpeer::PeerBootstrap::listenWifi(script, &error);
        if (!run->desk) return nullptr;
        run->session = std::make_shared<TBNetClientManualSession>(run->desk->address());
    } else {
        // Port 0 asks for any free loopback port; the desktop's half is then told that port and
        // connects to it.
        run->cableListener = vxpeer::makeLoopbackListener(SOCK_STREAM, 0, &error);
        if (!run->cableListener) return nullptr;
        run->desk = vxpeer::PeerBootstrap::connectCable(run->cableListener->localPort(), script, &error);
        // Waits up to 5 s for the desktop's connection; that accepted socket becomes the cable
        // session's primary connection.
        auto accepted = run->cableListener->acceptWithTimeout(5.0, &error);
        if (!accepted) return nullptr;
        run->session = std::make_shared<TBWireClientSession>(accepted);
    }
    // Runs before begin so per-case time-outs are already set when the bootstrap thread starts.
    if (configure) configure(*run->session);
    run->session->setDelegate(run->delegate);
    run->session->setCompletionBlock(run->completion.block());
    // begin only starts the bootstrap; reports reach the delegate only while the test pumps the
    // main loop.
    if (!run->session->begin()) return nullptr;
    return run;
}

// Every delegate step of a full Wi-Fi success, in order; the cable list below lacks the two
// connect steps because its connection already exists when the session is made.
const Steps kWifiSuccess = {"willConnect", "didConnect", "willValidate", "didValidate", "willPair",
                            "didPair",     "willSetup",  "didSetup",     "didSucceed"};
const Steps kCableSuccess = {"willValidate", "didValidate", "willPair", "didPair", "willSetup", "didSetup", "didSucceed"};

// Takes the first list by value, appends the second and returns it; concat({"a"}, {"b", "c"})
// gives {"a", "b", "c"}.
Steps concat(Steps a, const Steps& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class Bootstrap : public session_test::SessionFixture {
protected:
    // Runs until the completion came and the main queue is drained.
    void finish(SessionRun& run) {
        // Waits for exactly one completion call; every test that reaches its checks has gone
        // through here.
        ASSERT_TRUE(pumpUntil([&] { return run.completion.calls == 1; }));
        // Reports posted to the main queue just before completion still have to run so the
        // delegate's record is whole before it is checked.
        pf::mainRunLoop().runUntilIdle();
    }
};

TEST_F(Bootstrap, WifiManualSessionReportsItsStatesInOrderAndCompletes) {
    auto run = start(Road::wifi, BootstrapScript{});
    ASSERT_TRUE(run);
    finish(*run);

    EXPECT_EQ(run->completion.result, true);
    // The cable run below expects this same list without its first entry.
    EXPECT_EQ(run->delegate->states(), (std::vector<TBSessionState>{2, 3, 4, 6}));
    EXPECT_EQ(run->delegate->steps(), kWifiSuccess);
    // False means every delegate report arrived on the main thread.
    EXPECT_FALSE(run->delegate->offMain());
    EXPECT_EQ(run->session->state(), TBSessionEstablishedState);
    EXPECT_FALSE(run->session->isParing());

    // The desktop's record is read only after its thread is done, waiting up to 5 s, so the record
    // is not read while still being filled.
    ASSERT_TRUE(run->desk->waitUntilDone(5));
    auto record = run->desk->record();
    EXPECT_TRUE(record.completed) << record.stoppedAt;
    // The streamed message is evaluated only when the check fails, so front() is reached only when
    // problems holds an entry.
    EXPECT_TRUE(record.problems.empty()) << record.problems.front();
    EXPECT_FALSE(record.tabletHello.contains("Secret"));  // nothing stored yet
    // The secret the desktop's script sends back is what ends up stored.
    EXPECT_EQ(accessControl()->remoteHostSecret(), "417-83-902-16");
    EXPECT_EQ(accessControl()->remoteHostName(), "Studio-Desk") << "kept with the name of the desktop's hello";
    ASSERT_TRUE(run->delegate->validatedHost());
    EXPECT_EQ(run->delegate->validatedHost()->name(), "Studio-Desk");

    // The link: the primary TCP connection and the UDP socket, both started.
    auto link = run->session->superSocket();
    ASSERT_TRUE(link);
    EXPECT_TRUE(dynamic_cast<TBDgramSocketRunTime*>(link->dgramRunTime().get()));
    EXPECT_TRUE(link->streamRunTime()->isRunning());
    // Compared with the second of the desktop's sockets: the tablet's datagram peer port must be
    // the port the desktop bound.
    TBSockaddr udpPeer = run->session->dgramSocket()->remoteAddress();
    ASSERT_EQ(udpPeer.family(), AF_INET);
    // The family check above is what allows storage to be read as a sockaddr_in; ntohs puts the
    // port in host order for the compare.
    EXPECT_EQ(ntohs(reinterpret_cast<const sockaddr_in*>(&udpPeer.storage)->sin_port),
              run->desk->desktopSockets().second->localPort());

    // Keep-alive was switched off on the primary connection.
    int keepAlive = -1;
    socklen_t size = sizeof keepAlive;
    ASSERT_EQ(::getsockopt(run->session->streamSocket()->descriptor(), SOL_SOCKET, SO_KEEPALIVE, &keepAlive, &size), 0);
    EXPECT_EQ(keepAlive, 0);

    // Cancelling the established session keeps its state and reports once, however often.
    run->session->cancel();
    run->session->cancel();
    pf::mainRunLoop().runUntilIdle();
    EXPECT_EQ(run->session->state(), TBSessionEstablishedState);
    EXPECT_TRUE(run->session->isCancelled());
    EXPECT_EQ(run->delegate->count("wasCancelled"), 1);
    EXPECT_EQ(run->completion.calls, 1);
}

TEST_F(Bootstrap, CableSessionCompletesAndStoresTheDesktopsSecret) {
    // A secret already stored, so the check below shows the cable session replaces it.
    accessControl()->setRemoteHostSecret("old-secret");
    auto run = start(Road::cable, BootstrapScript{});
    ASSERT_TRUE(run);
    finish(*run);

    EXPECT_EQ(run->completion.result, true);
    EXPECT_EQ(run->delegate->states(), (std::vector<TBSessionState>{3, 4, 6}));
    EXPECT_EQ(run->delegate->steps(), kCableSuccess);
    EXPECT_FALSE(run->delegate->offMain());
    EXPECT_EQ(accessControl()->remoteHostSecret(), "417-83-902-16");
    EXPECT_EQ(accessControl()->remoteHostName(), "Studio-Desk") << "kept with the name of the desktop's info";

    ASSERT_TRUE(run->desk->waitUntilDone(5));
    auto record = run->desk->record();
    EXPECT_TRUE(record.completed) << record.stoppedAt;
    EXPECT_TRUE(record.problems.empty()) << record.problems.front();
    // The desktop recorded the wire hello phrase as the cable session's hello.
    EXPECT_EQ(record.cableHello, pf::Value(std::string(kTBWireHelloPhrase)));

    auto link = run->session->superSocket();
    ASSERT_TRUE(link);
    // On cable the datagram side is a second stream connection, hence a stream run time and the
    // socket names checked next.
    EXPECT_TRUE(dynamic_cast<TBStreamSocketRunTime*>(link->dgramRunTime().get()));
    EXPECT_EQ(run->session->streamSocket()->name(), "wire-master");
    EXPECT_EQ(run->session->dgramSocket()->name(), "wire-secondary");
    // Both cable connections send small messages at once: a pen record must not wait for the
    // desktop's delayed TCP acknowledgement of the tiles' way.
    for (const auto& socket : {run->session->streamSocket(), run->session->dgramSocket()}) {
        int noDelay = 0;
        socklen_t size = sizeof noDelay;
        ASSERT_EQ(::getsockopt(socket->descriptor(), IPPROTO_TCP, TCP_NODELAY, &noDelay, &size), 0);
        // Any nonzero value means the option is on; the socket name tells which connection failed.
        EXPECT_NE(noDelay, 0) << socket->name();
    }
}

// Every failure ends the attempt: its report (where there is one), one cancellation, completion NO.
struct FailureCase {
    // Used as the test name suffix.
    const char* name;
    Road road;
    // Changes a default script to provoke this case's failure.
    std::function<void(BootstrapScript&)> script;
    // deniedParing is filtered out and counted on its own below.
    Steps steps;          // the delegate's reports other than state changes and the refusal
    const char* domain;   // the error that ended the bootstrap; nullptr for none
    // Compared only when domain is set.
    int64_t code;
    // Only the refused-pairing case expects one; the rest keep the default 0.
    int deniedParing = 0;
    // Optional; used to shorten a time-out so the silent cases end quickly.
    std::function<void(TBSession&)> configure = nullptr;
};

// Prefixes of the expected step list, each the previous one plus the next steps; kWifiToSetup is
// willConnect, didConnect, willValidate, didValidate, willPair, didPair, willSetup.
const Steps kWifiToValidate = {"willConnect", "didConnect", "willValidate"};
const Steps kWifiToPair = concat(kWifiToValidate, {"didValidate", "willPair"});
const Steps kWifiToSetup = concat(kWifiToPair, {"didPair", "willSetup"});
const Steps kWifiToHandshake = concat(kWifiToSetup, {"didSetup"});
const Steps kCableToPair = {"willValidate", "didValidate", "willPair"};

std::vector<FailureCase> failureCases() {
    // Builds a script mutator that sets the desktop's announced version; std::nullopt gives the
    // missing-version case.
    auto version = [](std::optional<int64_t> v) { return [v](BootstrapScript& s) { s.connectivityVersion = v; }; };
    // A ping reply whose TBConnectivitySameVersion is false, used by the case whose verdict
    // differs.
    pf::Value wrongVerdict = pf::Value::dictionary();
    wrongVerdict.set("TBConnectivitySameVersion", false);
    return {
        {"PeerVersionTooOld", Road::wifi, version(4), concat(kWifiToValidate, {"didFailToValidate:TBSession:666666", "wasCancelled"}),
         "TBSession", 666666},
        {"PeerVersionTooOldOnCable", Road::cable, version(4),
         {"willValidate", "didFailToValidate:TBSession:666666", "wasCancelled"}, "TBSession", 666666},
        {"VersionsDiffer", Road::wifi, version(11), concat(kWifiToValidate, {"didFailToValidate:TBSession:777777", "wasCancelled"}),
         "TBSession", 777777},
        {"MissingVersion", Road::wifi, version(std::nullopt), concat(kWifiToValidate, {"wasCancelled"}), "TBSession", 2000},
        {"InfoNotADictionary", Road::wifi, [](BootstrapScript& s) { s.infoOverride = pf::Value("info"); },
         concat(kWifiToValidate, {"wasCancelled"}), "TBSession", 2000},
        {"IncompatibleEdition", Road::wifi, [](BootstrapScript& s) { s.bundleIdentifier = "com.corvane.VellumixQuartoMac"; },
         concat(kWifiToValidate, {"didFailToValidate:TBSession:888888", "wasCancelled"}), "TBSession", 888888},
        {"PingNotADictionary", Road::wifi, [](BootstrapScript& s) { s.pingOverride = pf::Value(1); },
         concat(kWifiToValidate, {"wasCancelled"}), "TBSession", 3001},
        {"PingVerdictDiffers", Road::wifi, [wrongVerdict](BootstrapScript& s) { s.pingOverride = wrongVerdict; },
         concat(kWifiToValidate, {"wasCancelled"}), "TBSession", 3002},
        {"DoneNotAString", Road::wifi, [](BootstrapScript& s) { s.doneOverride = pf::Value(7); },
         concat(kWifiToValidate, {"wasCancelled"}), "TBSession", 3003},
        {"DoneWrongCommand", Road::wifi, [](BootstrapScript& s) { s.doneOverride = pf::Value("TBConnectivityVersionDon"); },
         concat(kWifiToValidate, {"wasCancelled"}), "TBSession", 3004},
        {"PairingRefused", Road::wifi, [](BootstrapScript& s) { s.pairing = vxpeer::PairingAnswer::refuse; },
         concat(kWifiToPair, {"didFailToPair:none", "wasCancelled"}), nullptr, 0, 1},
        {"PairingSilence", Road::wifi, [](BootstrapScript& s) { s.pairing = vxpeer::PairingAnswer::silent; },
         concat(kWifiToPair, {"didFailToPair:TBSession:500", "wasCancelled"}), "TBSession", 500, 0,
         [](TBSession& s) { static_cast<TBNetSession&>(s).setPairingDecisionTimeout(0.3); }},
        {"DecisionNeitherSuccessNorFailure", Road::wifi,
         [](BootstrapScript& s) {
             // A decision dictionary whose Result is neither success nor failure; the case expects
             // the pairing to fail with no error at all.
             pf::Value decision = pf::Value::dictionary();
             decision.set("Result", "Maybe");
             s.decisionOverride = decision;
         },
         concat(kWifiToPair, {"didFailToPair:none", "wasCancelled"}), nullptr, 0},
        {"PortReplyNotADictionary", Road::wifi, [](BootstrapScript& s) { s.portReplyOverride = pf::Value::array(); },
         concat(kWifiToSetup, {"didFailToSetup:TBSession:1", "wasCancelled"}), "TBSession", 1},
        {"PortReplyNoPropertyList", Road::wifi, [](BootstrapScript& s) { s.garble = BootstrapStep::portReply; },
         concat(kWifiToSetup, {"didFailToSetup:TBSession:2", "wasCancelled"}), "TBSession", 2},
        {"PortReplyWithoutPort", Road::wifi, [](BootstrapScript& s) { s.portReplyOverride = pf::Value::dictionary(); },
         concat(kWifiToSetup, {"didFailToSetup:TBSession:3", "wasCancelled"}), "TBSession", 3},
        {"WrongHandshakePhrase", Road::wifi, [](BootstrapScript& s) { s.handshakeOverride = pf::Value("Hello there."); },
         concat(kWifiToHandshake, {"wasCancelled"}), "TBSession", 1002},
        {"HandshakeReplyANumber", Road::wifi, [](BootstrapScript& s) { s.handshakeOverride = pf::Value(90); },
         concat(kWifiToHandshake, {"wasCancelled"}), "TBSession", 1001},
        {"HandshakeReplyNoPropertyList", Road::wifi, [](BootstrapScript& s) { s.garble = BootstrapStep::handshake; },
         concat(kWifiToHandshake, {"wasCancelled"}), "TBSession", 1000},
        {"WrongHandshakePhraseOnCable", Road::cable, [](BootstrapScript& s) { s.handshakeOverride = pf::Value("Hello there."); },
         concat(kCableToPair, {"didPair", "willSetup", "didSetup", "wasCancelled"}), "TBSession", 1002},
        {"NoSecondaryConnection", Road::cable, [](BootstrapScript& s) { s.openSecondary = false; },
         concat(kCableToPair, {"didFailToPair:TBSocket:10001", "wasCancelled"}), "TBSocket", TBSocketTimeoutErrorCode, 0,
         [](TBSession& s) { static_cast<TBWireClientSession&>(s).setSecondaryAcceptTimeout(0.3); }},
    };
}

// Runs the Bootstrap fixture once for each FailureCase.
class BootstrapFailure : public Bootstrap, public testing::WithParamInterface<FailureCase> {};

TEST_P(BootstrapFailure, EndsWithItsReportOneCancellationAndNo) {
    const FailureCase& c = GetParam();
    BootstrapScript script;
    // Each case starts from a default script and changes only what its failure needs.
    c.script(script);
    auto run = start(c.road, script, c.configure);
    ASSERT_TRUE(run);
    finish(*run);

    EXPECT_EQ(run->completion.result, false);
    Steps steps;
    // deniedParing is left out of the ordered comparison and checked by count on the next lines.
    for (const auto& s : run->delegate->steps()) {
        if (s != "deniedParing") steps.push_back(s);
    }
    EXPECT_EQ(steps, c.steps);
    EXPECT_EQ(run->delegate->count("deniedParing"), c.deniedParing);  // on the bootstrap thread
    EXPECT_FALSE(run->delegate->offMain());
    EXPECT_TRUE(run->session->isCancelled());
    EXPECT_EQ(run->session->state(), TBSessionCancelledState);
    // A failed bootstrap leaves no link, unlike a cancel after success, which keeps its super
    // socket.
    EXPECT_EQ(run->session->superSocket(), nullptr);

    // With a domain the error must match domain and code; without one the session must hold no
    // error.
    TBError failure = run->session->failureError();
    if (c.domain) {
        ASSERT_TRUE(failure) << "no error";
        EXPECT_EQ(failure.domain(), c.domain);
        EXPECT_EQ(failure.code(), c.code);
    } else {
        EXPECT_FALSE(failure) << failure.description();
    }
    // A session that failed while pairing still says so when its cancellation is reported.
    bool failedPairing = std::find(c.steps.begin(), c.steps.end(), "didPair") == c.steps.end() &&
                         std::find(c.steps.begin(), c.steps.end(), "willPair") != c.steps.end();
    EXPECT_EQ(run->session->isParing(), failedPairing);
}

// Each instance is named after its case's name field.
INSTANTIATE_TEST_SUITE_P(Cases, BootstrapFailure, testing::ValuesIn(failureCases()),
                         [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// A listener whose accept queue is full: a connect to it waits for an answer that never comes.
std::shared_ptr<TBSocket> fullListener(std::vector<std::shared_ptr<TBSocket>>* fillers) {
    auto listener = TBSocket::streamSocketWithDomain(AF_INET);
    auto address = TBSockaddr::fromNumericHost(AF_INET, "127.0.0.1", 0);
    TBError error;
    if (!listener || !listener->bindToSockaddr(address->address(), address->length, &error) ||
        !listener->listenWithQueueCapacity(0, &error)) {
        return nullptr;
    }
    auto target = TBSockaddr::fromNumericHost(AF_INET, "127.0.0.1", listener->localPort());
    // Tries up to 8 connects with 0.3 s each; the first one that fails means the queue is full.
    // The successful ones go into the caller's vector so their connections stay open. If all 8
    // connect, nullptr is returned.
    for (int i = 0; i < 8; ++i) {
        auto filler = TBSocket::streamSocketWithDomain(AF_INET);
        if (!filler->connectToSockaddr(*target, 0.3, &error)) return listener;  // the queue is full
        fillers->push_back(filler);
    }
    return nullptr;
}

// Cancelling while the tablet waits in a step wakes it at once: completion NO, one cancellation.
struct CancelCase {
    const char* name;
    Road road;
    std::optional<BootstrapStep> holdBefore;  // nullopt: the Wi-Fi connect itself
};

// Runs the Bootstrap fixture once for each CancelCase.
class BootstrapCancel : public Bootstrap, public testing::WithParamInterface<CancelCase> {};

TEST_P(BootstrapCancel, WakesTheBlockedStepAndReportsOnce) {
    const CancelCase& c = GetParam();
    std::unique_ptr<SessionRun> run;
    std::vector<std::shared_ptr<TBSocket>> fillers;
    std::shared_ptr<TBSocket> listener;
    // The desktop's half holds before the chosen step; waitUntilHeld(0) only polls, so pumpUntil
    // keeps the main loop running meanwhile.
    if (c.holdBefore) {
        BootstrapScript script;
        script.holdBefore = c.holdBefore;
        run = start(c.road, script);
        ASSERT_TRUE(run);
        ASSERT_TRUE(pumpUntil([&] { return run->desk->waitUntilHeld(0); }));
    } else {
        // With no step to hold, the session dials a listener that never answers, so it hangs in
        // its connect.
        listener = fullListener(&fillers);
        ASSERT_TRUE(listener) << "could not fill the accept queue";
        run = std::make_unique<SessionRun>();
        run->session = std::make_shared<TBNetClientManualSession>(
            *TBSockaddr::fromNumericHost(AF_INET, "127.0.0.1", listener->localPort()));
        run->session->setDelegate(run->delegate);
        run->session->setCompletionBlock(run->completion.block());
        ASSERT_TRUE(run->session->begin());
        // willConnect reported means the connect is under way, so the cancel below lands while it
        // waits.
        ASSERT_TRUE(pumpUntil([&] { return run->delegate->count("willConnect") == 1; }));
    }

    // The clock starts at the cancel and stops when the completion arrives.
    auto cancelledAt = std::chrono::steady_clock::now();
    run->session->cancel();
    // Completion must come at once even though the desktop's half never goes on.
    ASSERT_TRUE(pumpUntil([&] { return run->completion.calls == 1; }));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - cancelledAt).count();
    pf::mainRunLoop().runUntilIdle();

    // Woken, not left to its step's own 5-s time-out: below that with room for a busy machine.
    EXPECT_LT(seconds, 4.0);
    EXPECT_EQ(run->completion.result, false);
    EXPECT_EQ(run->delegate->count("wasCancelled"), 1);
    EXPECT_EQ(run->delegate->count("didSucceed"), 0);
    EXPECT_EQ(run->session->state(), TBSessionCancelledState);
}

// Covers the connect plus each held step on both roads, named after the case's name field.
INSTANTIATE_TEST_SUITE_P(Steps, BootstrapCancel,
                         testing::Values(CancelCase{"WifiConnect", Road::wifi, std::nullopt},
                                         CancelCase{"WifiInfo", Road::wifi, BootstrapStep::info},
                                         CancelCase{"WifiPing", Road::wifi, BootstrapStep::ping},
                                         CancelCase{"WifiDone", Road::wifi, BootstrapStep::done},
                                         CancelCase{"WifiHello", Road::wifi, BootstrapStep::hello},
                                         CancelCase{"WifiDecision", Road::wifi, BootstrapStep::decision},
                                         CancelCase{"WifiPortReply", Road::wifi, BootstrapStep::portReply},
                                         CancelCase{"WifiHandshake", Road::wifi, BootstrapStep::handshake},
                                         CancelCase{"CableInfo", Road::cable, BootstrapStep::info},
                                         CancelCase{"CableSecondary", Road::cable, BootstrapStep::secondary},
                                         CancelCase{"CableSecret", Road::cable, BootstrapStep::secret},
                                         CancelCase{"CableHandshake", Road::cable, BootstrapStep::handshake}),
                         [](const testing::TestParamInfo<CancelCase>& info) { return std::string(info.param.name); });

// A desktop that keeps the tablet waiting in a step longer than a step's bound: the tablet's log
// names the step while it still waits, and how long it took once the desktop goes on; the link
// still comes. (A start that once waited minutes said nothing between its first and last line.)
TEST_F(Bootstrap, AStepPastItsBoundIsNamedInTheLogWhileItWaits) {
    // The sink may be called from the session's threads while the test reads, hence the lock
    // around lines.
    std::mutex lock;
    std::vector<std::string> lines;
    // The sink is replaced for this test; the previous one is put back at the end.
    auto previous = TBLogManager::setConsoleSink([&](std::string_view line) {
        std::lock_guard<std::mutex> guard(lock);
        lines.emplace_back(line);
    });
    // True when any captured line contains the text.
    auto said = [&](const std::string& text) {
        std::lock_guard<std::mutex> guard(lock);
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
    };
    {
        BootstrapScript script;
        script.holdBefore = BootstrapStep::decision;  // the tablet waits up to a minute for it
        auto run = start(Road::wifi, script);
        ASSERT_TRUE(run);
        // Wait until the desktop's half is holding before looking for the waiting line.
        ASSERT_TRUE(pumpUntil([&] { return run->desk->waitUntilHeld(0); }));
        EXPECT_TRUE(pumpUntil([&] { return said("bootstrap: pairing: still waiting after"); }, 60))
            << "the tablet said nothing of the step it waits in";
        // No duration may be logged while the step still waits.
        EXPECT_FALSE(said("bootstrap: pairing: took"));
        // Lets the desktop's half go on, so the bootstrap can finish with a success.
        run->desk->release();
        finish(*run);
        EXPECT_EQ(run->completion.result, true);
        EXPECT_TRUE(said("bootstrap: pairing: took"));
        // The version check did not wait, so it must not be named as waiting.
        EXPECT_FALSE(said("bootstrap: version check: still waiting")) << "only the step that waited is named";
    }
    TBLogManager::setConsoleSink(previous);
}

TEST_F(Bootstrap, CancelBeforeTheSuccessReportRunsNeverEndsInSuccess) {
    // The bootstrap finishes on its thread while the main queue is not pumped; the cancel lands
    // between its last step and the success report.
    auto run = std::make_unique<SessionRun>();
    TBError error;
    run->desk = vxpeer::PeerBootstrap::listenWifi(BootstrapScript{}, &error);
    ASSERT_TRUE(run->desk);
    // Set from onState on the bootstrap thread when the established state comes, while the main
    // queue is not pumped and the success report stays queued.
    std::promise<void> established;
    run->delegate->onState = [&](TBSessionState state) {
        if (state == TBSessionEstablishedState) established.set_value();
    };
    run->session = std::make_shared<TBNetClientManualSession>(run->desk->address());
    run->session->setDelegate(run->delegate);
    run->session->setCompletionBlock(run->completion.block());
    ASSERT_TRUE(run->session->begin());
    // Waits up to 15 s for the established state without pumping the main loop.
    ASSERT_EQ(established.get_future().wait_for(std::chrono::seconds(15)), std::future_status::ready);

    // The cancel comes before the queued success report can run, so completion reports NO and
    // didSucceed never comes.
    run->session->cancel();
    finish(*run);
    EXPECT_EQ(run->completion.result, false);
    EXPECT_EQ(run->delegate->count("didSucceed"), 0);
    EXPECT_EQ(run->delegate->count("wasCancelled"), 1);
    // The link still exists, but its stream run time has been stopped.
    ASSERT_TRUE(run->session->superSocket());
    EXPECT_FALSE(run->session->superSocket()->streamRunTime()->isRunning());
}

TEST_F(Bootstrap, LinkFailuresCancelTheSessionButAStreamTimeoutDoesNot) {
    auto run = start(Road::cable, BootstrapScript{});
    ASSERT_TRUE(run);
    finish(*run);
    ASSERT_EQ(run->completion.result, true);
    auto link = run->session->superSocket();

    // A receive time-out reported on the stream is not treated as a lost link.
    run->session->superSocketStreamRecvFailedWithError(*link, TBSocket::errorWithSystemCode(ETIMEDOUT));
    EXPECT_FALSE(run->session->isCancelled());

    // The desktop goes away: the tablet's receive threads see the streams end.
    run->desk->stop();
    ASSERT_TRUE(pumpUntil([&] { return run->delegate->count("wasCancelled") == 1; }));
    EXPECT_TRUE(run->session->isCancelled());
    // A session cancelled after success keeps its established state.
    EXPECT_EQ(run->session->state(), TBSessionEstablishedState);
}

TEST_F(Bootstrap, NoSecretReachesTheLogOrADescription) {
    log_.load();
    // Info logging is switched on so as much text as possible is searched for secrets.
    TBLogManager::sharedManager()->setInfoLogEnabled(true);
    const std::string stored = "958-4-77-310";
    accessControl()->setRemoteHostSecret(stored);

    // A Wi-Fi session whose hello carries the stored secret and whose desktop answers oddly with
    // its own, then a cable session that receives the desktop's secret.
    BootstrapScript odd;
    // An odd decision that also carries the desktop's secret; the Wi-Fi run fails with it.
    pf::Value decision = pf::Value::dictionary();
    decision.set("Result", "Maybe");
    decision.set("Secret", odd.secret);
    odd.decisionOverride = decision;
    auto wifi = start(Road::wifi, odd);
    ASSERT_TRUE(wifi);
    finish(*wifi);
    EXPECT_EQ(wifi->completion.result, false);
    // The tablet's hello did carry the stored secret, so that secret really passed through this
    // code.
    EXPECT_EQ(wifi->desk->record().tabletHello.get("Secret"), pf::Value(stored));

    BootstrapScript plain;
    // A second, distinct secret for the cable session to receive and store.
    plain.secret = "12-345-6-78";
    auto cable = start(Road::cable, plain);
    ASSERT_TRUE(cable);
    finish(*cable);
    EXPECT_EQ(cable->completion.result, true);

    // Everything searched: the captured log plus each session's and remote host's description.
    std::string text = allLogText();
    for (auto* run : {wifi.get(), cable.get()}) {
        text += run->session->description() + "\n";
        if (auto host = run->session->remoteHost()) text += host->description() + "\n";
    }
    // Proves the log holds the Wi-Fi failure, so the search runs over real output.
    EXPECT_NE(text.find("recvDecision is not a success"), std::string::npos);
    for (const std::string& secret : {stored, odd.secret, plain.secret}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
}

// The desktop's half of the shared exchanges is the same code in the server role: the ping-pong's
// server branch and the pairing that accepts a known secret without asking.
class ServerNetSession : public TBNetSession {
public:
    // The server role over a plain IPv4 session; the accepted socket becomes its primary
    // connection.
    explicit ServerNetSession(std::shared_ptr<TBSocket> accepted) : TBNetSession(TBPeerRoleServer, AF_INET) {
        setStreamSocket(std::move(accepted));
    }
    bool begin() override {
        // After the base begin succeeds, detachBootstapThread is called before returning true.
        if (!TBNetSession::begin()) return false;
        detachBootstapThread();
        return true;
    }
    // Counts the pairing questions; atomic because the session's thread may write it while the
    // test thread reads it.
    std::atomic<int> asked{0};

protected:
    // Accepts every pairing it is asked about, counting each question.
    bool shouldPairToRemoteHost(const std::shared_ptr<TBRemoteHost>&) override {
        ++asked;
        return true;
    }
    // The desktop's side of the port exchange.
    bool setup(TBError* error) override {
        auto stream = streamSocket();
        // The tablet's message carries the port of its datagram socket under TBNetDgramPortKey.
        auto message = stream->recvMessageWithError(error, kTBSessionReceiveTimeout);
        if (!message) return false;
        // The desktop's datagram socket on any free loopback port, connected below to the tablet's
        // host at the port it sent.
        auto udp = vxpeer::makeLoopbackListener(SOCK_DGRAM, 0, error);
        // The integer is cast down to 16 bits as a port number.
        uint16_t port = static_cast<uint16_t>(message->propertyList().get("TBNetDgramPortKey").asInteger());
        if (!udp || !udp->connectToSameHostOfSocket(stream, port, 5.0, error)) return false;
        // The reply gives the tablet this socket's port under the same key.
        pf::Value reply = pf::Value::dictionary();
        reply.set("TBNetDgramPortKey", static_cast<int>(udp->localPort()));
        if (!stream->sendMessage(TBWriteData::writeDataWithPropertyList(reply), error)) return false;
        // The datagram socket is set only after the reply went out; any earlier failure returns
        // false and sets nothing.
        setDgramSocket(udp);
        return true;
    }
};

TEST_F(Bootstrap, ServerRoleRunsTheDesktopsHalfOfTheSharedExchanges) {
    // Two rounds with one store: the first pairs and stores a secret, the second reuses it.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        TBError error;
        auto listener = vxpeer::makeLoopbackListener(SOCK_STREAM, 0, &error);
        ASSERT_TRUE(listener);
        auto client = std::make_shared<TBNetClientManualSession>(
            *TBSockaddr::fromNumericHost(AF_INET, "127.0.0.1", listener->localPort()));
        Completion clientDone;
        client->setCompletionBlock(clientDone.block());
        ASSERT_TRUE(client->begin());
        // Accepted after the client's begin, which starts its connect to this listener.
        auto accepted = listener->acceptWithTimeout(5.0, &error);
        ASSERT_TRUE(accepted);
        // The accepted connection becomes the desktop's half, run by the same session code in the
        // server role.
        auto server = std::make_shared<ServerNetSession>(accepted);
        Completion serverDone;
        server->setCompletionBlock(serverDone.block());
        ASSERT_TRUE(server->begin());

        // Both sides must complete before anything is checked.
        ASSERT_TRUE(pumpUntil([&] { return clientDone.calls == 1 && serverDone.calls == 1; }));
        EXPECT_EQ(clientDone.result, true);
        EXPECT_EQ(serverDone.result, true);
        // The first time the desktop asks; then the tablet shows the secret it was given.
        EXPECT_EQ(server->asked.load(), round == 0 ? 1 : 0);
        // Both sides share one access control, so after pairing the stored remote secret equals
        // its own secret.
        EXPECT_EQ(accessControl()->remoteHostSecret(), accessControl()->secret());
        // Both sessions are settled and the main queue drained so the next round starts with
        // nothing left running.
        session_test::settle(client, true);
        session_test::settle(server, true);
        pf::mainRunLoop().runUntilIdle();
    }
}

}  // namespace
