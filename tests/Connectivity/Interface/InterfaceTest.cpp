// The interface base over real sessions to the simulated desktop: the election, what the host
// hears, the connection state, and that nothing is called while the session lock is held.
#include <gtest/gtest.h>

#include "Connectivity/Interface/Net/Client/TBNetSession.h"
#include "Connectivity/Interface/TBInterface.h"
#include "DesktopPeer/PeerBootstrap.h"
#include "InterfaceTestSupport.h"
#include "SessionTestSupport.h"

namespace {

using interface_test::RecordingInterfaceDelegate;
using interface_test::sessionLockIsFree;
using session_test::Completion;
using Events = std::vector<std::string>;
using States = std::vector<TBSessionState>;

// Checks, at every moment the interface calls out on its own thread, that its session lock is free.
class ProbedInterface : public TBInterface {
public:
    std::atomic<int> lockHeldOnCallout{0};
    std::atomic<int> noSessionsCalls{0};

    void sessionStateDidChange(const Session& session, TBSessionState state) override {
        probe();
        TBInterface::sessionStateDidChange(session, state);
    }

protected:
    void noSessions() override {
        ++noSessionsCalls;
        probe();
        TBInterface::noSessions();
    }

public:
    void probe() {
        if (!sessionLockIsFree(std::static_pointer_cast<TBInterface>(shared_from_this()))) ++lockHeldOnCallout;
    }
};

class Interface : public session_test::SessionFixture {
protected:
    void SetUp() override {
        SessionFixture::SetUp();
        interface_ = std::make_shared<ProbedInterface>();
        interface_->setDelegate(delegate_);
        interface_->setEnabled(true);
        // Notices of the active session come on the thread that elected it.
        observer_ = interface_->addObserver(TBInterface::kActiveSessionKey, [this](std::string_view, const pf::Value&) {
            interface_->probe();
        });
    }
    void TearDown() override {
        for (const auto& session : made_) session_test::settle(session, session->superSocket() != nullptr);
        for (const auto& desk : desks_) desk->stop();
        drain();
        EXPECT_FALSE(delegate_->offMain());
        EXPECT_EQ(interface_->lockHeldOnCallout.load(), 0);
        interface_->removeObserver(observer_);
        SessionFixture::TearDown();
    }

    vxpeer::PeerBootstrap& desk(vxpeer::BootstrapScript script = {}) {
        TBError error;
        desks_.push_back(vxpeer::PeerBootstrap::listenWifi(script, &error));
        EXPECT_TRUE(desks_.back()) << error.description();
        return *desks_.back();
    }
    std::shared_ptr<TBSession> sessionTo(vxpeer::PeerBootstrap& desk, Completion* done = nullptr) {
        auto session = std::make_shared<TBNetClientManualSession>(desk.address());
        if (done) session->setCompletionBlock(done->block());
        made_.push_back(session);
        return session;
    }
    // Runs the main queue until it has been quiet for a moment (reports still on their way from
    // other threads included).
    static void drain() { interface_test::drainMainQueue(); }

    std::shared_ptr<RecordingInterfaceDelegate> delegate_ = std::make_shared<RecordingInterfaceDelegate>();
    std::shared_ptr<ProbedInterface> interface_;
    pf::Observable::Token observer_ = 0;
    std::vector<std::unique_ptr<vxpeer::PeerBootstrap>> desks_;
    std::vector<std::shared_ptr<TBSession>> made_;
};

TEST_F(Interface, TwoSessionsSucceedOneAfterTheOther) {
    auto first = sessionTo(desk());
    ASSERT_TRUE(interface_->addSession(first));
    // The established state follows the success report from the bootstrap thread.
    ASSERT_TRUE(pumpUntil([&] {
        return interface_->activeSession() == first && interface_->connectionState() == TBSessionEstablishedState;
    }));
    EXPECT_EQ(interface_->connectionStateSession(), first);

    Completion secondDone;
    auto second = sessionTo(desk(), &secondDone);
    ASSERT_TRUE(interface_->addSession(second));
    EXPECT_EQ(interface_->numberOfSessions(), 2u);
    ASSERT_TRUE(pumpUntil([&] { return delegate_->count("connect") == 2; }));
    drain();
    // The second one succeeded too, but the first stays active: the second is cancelled and gone.
    EXPECT_EQ(interface_->activeSession(), first);
    EXPECT_TRUE(second->isCancelled());
    EXPECT_FALSE(first->isCancelled());
    EXPECT_EQ(interface_->sessions(), std::vector<std::shared_ptr<TBSession>>{first});
    EXPECT_EQ(delegate_->count("disconnect"), 0);
    // The one that lost the election is no link: its caller hears NO.
    ASSERT_TRUE(pumpUntil([&] { return secondDone.calls == 1; }));
    EXPECT_EQ(secondDone.result, false);

    first->cancel();
    ASSERT_TRUE(pumpUntil([&] { return delegate_->count("disconnect") == 1; }));
    drain();
    EXPECT_EQ(delegate_->events(), (Events{"validated", "connect", "validated", "connect", "disconnect"}));
    EXPECT_EQ(interface_->activeSession(), nullptr);
    EXPECT_EQ(interface_->numberOfSessions(), 0u);
    EXPECT_EQ(interface_->connectionState(), TBSessionZeroState);
    EXPECT_EQ(delegate_->states().back(), TBSessionZeroState);
    EXPECT_EQ(interface_->noSessionsCalls.load(), 1);
}

TEST_F(Interface, ElectionCancelsTheOthersWithoutADisconnect) {
    vxpeer::BootstrapScript slow;
    slow.holdBefore = vxpeer::BootstrapStep::handshake;
    auto& held = desk(slow);
    Completion heldDone;
    auto loser = sessionTo(held, &heldDone);
    auto winner = sessionTo(desk());
    ASSERT_TRUE(interface_->addSession(loser));
    ASSERT_TRUE(interface_->addSession(winner));
    ASSERT_TRUE(pumpUntil([&] { return interface_->activeSession() == winner; }));
    EXPECT_TRUE(loser->isCancelled());
    EXPECT_EQ(interface_->numberOfSessions(), 1u);
    ASSERT_TRUE(pumpUntil([&] { return heldDone.calls == 1; }));
    drain();
    EXPECT_EQ(heldDone.result, false);
    EXPECT_EQ(delegate_->count("connect"), 1);
    EXPECT_EQ(delegate_->count("disconnect"), 0);
    EXPECT_EQ(interface_->activeSession(), winner);
    EXPECT_EQ(interface_->noSessionsCalls.load(), 0);
}

TEST_F(Interface, DisablingCancelsEverySessionOnceAndRefusesNewOnes) {
    vxpeer::BootstrapScript slow;
    slow.holdBefore = vxpeer::BootstrapStep::hello;
    auto waiting = sessionTo(desk(slow));
    auto established = sessionTo(desk());
    ASSERT_TRUE(interface_->addSession(established));
    ASSERT_TRUE(pumpUntil([&] { return interface_->activeSession() == established; }));
    // Only sessions added later than an election run beside the active one.
    ASSERT_TRUE(interface_->addSession(waiting));
    ASSERT_TRUE(desks_[0]->waitUntilHeld(10));

    interface_->setEnabled(false);
    EXPECT_TRUE(waiting->isCancelled());
    EXPECT_TRUE(established->isCancelled());
    EXPECT_EQ(interface_->activeSession(), nullptr);
    EXPECT_EQ(interface_->numberOfSessions(), 0u);
    drain();
    EXPECT_EQ(delegate_->count("disconnect"), 1);
    EXPECT_EQ(interface_->connectionState(), TBSessionZeroState);
    EXPECT_GE(interface_->noSessionsCalls.load(), 1);

    // Disabled: a new session is cancelled before it runs and never completes.
    Completion refusedDone;
    auto refused = sessionTo(desk(), &refusedDone);
    EXPECT_FALSE(interface_->addSession(refused));
    EXPECT_TRUE(refused->isCancelled());
    EXPECT_EQ(refused->state(), TBSessionCancelledState);
    drain();
    EXPECT_EQ(refusedDone.calls, 0);
    EXPECT_NE(allLogText().find("Trying to add a session ("), std::string::npos);

    // Disabling twice changes nothing.
    auto reports = delegate_->reports();
    interface_->setEnabled(false);
    drain();
    EXPECT_EQ(delegate_->reports(), reports);
    EXPECT_FALSE(interface_->addSession(nullptr));
}

TEST_F(Interface, TheHostHearsOfValidationAndPairing) {
    struct Case {
        const char* name;
        vxpeer::BootstrapScript script;
        Events events;
        States states;
    };
    vxpeer::BootstrapScript legacy;
    legacy.connectivityVersion = 4;
    vxpeer::BootstrapScript refusing;
    refusing.pairing = vxpeer::PairingAnswer::refuse;
    vxpeer::BootstrapScript badPort;
    badPort.portReplyOverride = pf::Value::array();
    const Case cases[] = {
        {"legacy desktop", legacy, {"failedToValidate:666666"}, {2, 5, 0}},
        // Refused while pairing: the refusal, then the cancellation with the pairing flag still set.
        {"pairing refused", refusing, {"validated", "deniedParing", "cancelledParing"}, {2, 3, 5, 0}},
        // Failed after pairing: no pairing report.
        {"set-up fails", badPort, {"validated"}, {2, 3, 4, 5, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        accessControl()->setRemoteHostSecret(std::nullopt);
        delegate_ = std::make_shared<RecordingInterfaceDelegate>();
        interface_->setDelegate(delegate_);
        Completion done;
        ASSERT_TRUE(interface_->addSession(sessionTo(desk(c.script), &done)));
        ASSERT_TRUE(pumpUntil([&] { return done.calls == 1 && delegate_->states().back() == 0; }));
        drain();
        EXPECT_EQ(delegate_->events(), c.events);
        EXPECT_EQ(delegate_->states(), c.states);
        EXPECT_EQ(interface_->numberOfSessions(), 0u);
    }
}

TEST_F(Interface, PairingQuestionsGoToTheHostOnlyWhenItAnswersThem) {
    // Never begun: only its reports are played here.
    auto session = std::make_shared<TBNetClientManualSession>(*TBSockaddr::fromNumericHost(AF_INET, "127.0.0.1", 9));
    std::optional<bool> answer;
    interface_->sessionPairToRemoteHost(session, nullptr, [&](bool ok) { answer = ok; });
    EXPECT_EQ(answer, true);  // no one to ask: at once

    answer.reset();
    int asked = 0;
    delegate_->interfacePairToRemoteHost = [&](const auto&, const auto&, std::function<void(bool)> completion) {
        ++asked;
        EXPECT_TRUE(pf::isMainThread());
        completion(false);
    };
    std::thread([&] { interface_->sessionPairToRemoteHost(session, nullptr, [&](bool ok) { answer = ok; }); }).join();
    EXPECT_FALSE(answer);
    drain();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(answer, false);
}

}  // namespace
