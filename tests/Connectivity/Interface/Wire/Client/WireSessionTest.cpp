// The cable session: what becomes of the desktop's secret, and who may open the secondary
// connection.
#include <gtest/gtest.h>

#include "../../SessionTestSupport.h"
#include "Connectivity/Interface/TBBootstrapPhrases.h"
#include "Connectivity/Interface/Wire/Client/TBWireClientSession.h"
#include "DesktopPeer/LoopbackLink.h"
#include "DesktopPeer/PeerBootstrap.h"

namespace {

using session_test::Completion;
using session_test::RecordingDelegate;

// Fixture for one cable session per run: a desktop peer dials a loopback listener, and the
// accepted socket becomes the client session whose completion `done_` records.
class WireSession : public session_test::SessionFixture {
protected:
    void TearDown() override {
        // The session is settled first, told whether it reported success, and only then is the
        // desktop stopped and the base fixture torn down.
        session_test::settle(session_, done_.result == true);
        if (desk_) desk_->stop();
        SessionFixture::TearDown();
    }

    // The desktop reaches a tablet listener on loopback; the accepted connection starts a session.
    void begin(const vxpeer::BootstrapScript& script) {
        TBError error;
        auto listener = vxpeer::makeLoopbackListener(SOCK_STREAM, 0, &error);
        ASSERT_TRUE(listener);
        // The desktop connects before `acceptWithTimeout` runs, so the accept finds the connection
        // pending instead of waiting the full five seconds.
        desk_ = vxpeer::PeerBootstrap::connectCable(listener->localPort(), script, &error);
        auto accepted = listener->acceptWithTimeout(5.0, &error);
        ASSERT_TRUE(accepted);
        session_ = std::make_shared<TBWireClientSession>(accepted);
        // The completion block is set before `begin` so that a session ending at once still
        // reports to `done_`.
        session_->setCompletionBlock(done_.block());
        ASSERT_TRUE(session_->begin());
    }

    std::unique_ptr<vxpeer::PeerBootstrap> desk_;
    std::shared_ptr<TBWireClientSession> session_;
    Completion done_;
};

TEST_F(WireSession, OnlyAUsableSecretReplacesTheStoredOne) {
    struct Case {
        const char* name;
        std::optional<pf::Value> message;  // nullopt: bytes that hold no property list
        std::string stored;
    };
    const Case cases[] = {
        {"string", pf::Value("5-6-7-8"), "5-6-7-8"},
        {"number", pf::Value(4711), "4711"},
        {"empty string", pf::Value(""), "keep-me"},
        {"dictionary", pf::Value::dictionary(), "keep-me"},
        {"array", pf::Value::array(), "keep-me"},
        {"no property list", std::nullopt, "keep-me"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from "keep-me", so a secret that was refused shows up as that value
        // left unchanged.
        accessControl()->setRemoteHostSecret("keep-me");
        vxpeer::BootstrapScript script;
        if (c.message) {
            script.secretOverride = *c.message;
        } else {
            // Garbling the secret step sends bytes that hold no property list, the case whose
            // `message` is nullopt.
            script.garble = vxpeer::BootstrapStep::secret;
        }
        // A fresh Completion per case makes `calls == 1` count only this session's completion.
        done_ = Completion();
        begin(script);
        ASSERT_TRUE(pumpUntil([&] { return done_.calls == 1; }));
        // The session still succeeds when the secret is refused: only the stored value differs.
        EXPECT_EQ(done_.result, true);
        EXPECT_EQ(accessControl()->remoteHostSecret(), c.stored);
        // `begin` replaces `session_` and `desk_` on every pass, and TearDown handles only the
        // last, so each case's pair is settled and stopped here.
        session_test::settle(session_, true);
        desk_->stop();
    }
}

TEST_F(WireSession, TheSecondaryPortTakesOnlyTheDesktopOnLoopback) {
    vxpeer::BootstrapScript script;
    // Holding before the secondary step keeps the port open while the desktop has not yet
    // connected to it.
    script.holdBefore = vxpeer::BootstrapStep::secondary;
    begin(script);
    ASSERT_TRUE(pumpUntil([&] { return desk_->waitUntilHeld(0); }));
    auto port = static_cast<uint16_t>(desk_->record().cablePortMessage.get("PortII").asInteger());
    ASSERT_NE(port, 0);
    TBError error;

    // Bound to 127.0.0.1 alone: another loopback address finds nothing there.
    auto elsewhere = TBSocket::streamSocketWithDomain(AF_INET);
    EXPECT_FALSE(elsewhere->connectToSockaddr(*TBSockaddr::fromNumericHost(AF_INET, "127.0.0.2", port), 2.0, &error));

    // A connection from another host than the primary's peer is accepted by the system, then shut.
    auto stranger = TBSocket::streamSocketWithDomain(AF_INET);
    auto from = *TBSockaddr::fromNumericHost(AF_INET, "127.0.0.2", 0);
    ASSERT_TRUE(stranger->bindToSockaddr(from.address(), from.length, &error));
    ASSERT_TRUE(stranger->connectToSockaddr(*TBSockaddr::fromNumericHost(AF_INET, "127.0.0.1", port), 2.0, &error));
    EXPECT_EQ(stranger->recvMessageWithError(&error, 5.0), nullptr);  // no hello phrase: closed
    // A non-timeout error shows the session closed the connection, rather than the five-second
    // wait running out.
    EXPECT_NE(error.code(), TBSocketTimeoutErrorCode);

    // Once released, the desktop goes on to the secondary connection, and the session can then
    // complete.
    desk_->release();
    ASSERT_TRUE(pumpUntil([&] { return done_.calls == 1; }));
    EXPECT_EQ(done_.result, true);
    ASSERT_TRUE(desk_->waitUntilDone(5));
    EXPECT_EQ(desk_->record().cableHello, pf::Value(std::string(kTBWireHelloPhrase)));
    EXPECT_TRUE(desk_->record().problems.empty());
}

}  // namespace
