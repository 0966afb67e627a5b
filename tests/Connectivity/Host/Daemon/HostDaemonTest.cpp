/*
 * Runs the host against a real desktop found through DNS-SD. A listening desktop session is
 * advertised by a PeerAdvertiser, and a client host with only a Wi-Fi interface must find it and
 * connect each channel's counting service exactly once. It then has to exchange one message each
 * way on the state channel and report one disconnect when the desktop stops. The fixture skips the
 * test unless VX_NETNS is set, and also skips it whenever VX_NETNS_SKIP is set.
 */
#include <cstdlib>

#include "../HostTestSupport.h"
#include "Connectivity/API/Internal/TBConnectivityIdentity.h"
#include "DesktopPeer/PeerAdvertiser.h"

namespace host_test {
namespace {

class HostOverDaemon : public HostFixture {
protected:
    void SetUp() override {
        // A set VX_NETNS_SKIP wins over VX_NETNS, and its text becomes the skip message.
        if (const char* reason = std::getenv("VX_NETNS_SKIP")) GTEST_SKIP() << reason;
        if (!std::getenv("VX_NETNS")) {
            GTEST_SKIP() << "needs the private network namespace with its own DNS-SD daemon: run it through "
                            "scripts/netns (scripts/test does)";
        }
        // The base SetUp is reached only when the test will run, so a skipped test never reserves
        // a loopback port or marks the application active.
        HostFixture::SetUp();
    }
};

// The desktop advertises itself; the tablet's host finds it, connects every channel service once
// and talks to it both ways.
TEST_F(HostOverDaemon, TheHostConnectsToTheDesktopItFindsByBonjour) {
    TBError error;
    desks_.push_back(vxpeer::DesktopSession::listenWifi({}, {}, &error));
    ASSERT_TRUE(desks_.back()) << error.description();
    auto& desk = *desks_.back();
    vxpeer::PeerAdvertiser advertiser(desk.port(), TBConnectivityIdentity::sharedIdentity()->portOffset(), "Studio-Desk");

    net_ = TBNetClientInterface::create();
    host_ = TBHost::hostWithInterfaces({net_}, TBPeerRoleClient);
    host_->setDelegate(delegate_);
    // Services start at channel 2 and leave out the connectivity channel, which the host's own
    // service holds.
    for (uint8_t n = 2; n < TBNumberOfChannels; ++n)
        if (n != TBChannelConnectivity)
            services_[n] = TBService::clientServiceWithChannel<CountingService>(host_->channelForNumber(n));
    // Wi-Fi is enabled only after every service is attached, so the connect count each one reaches
    // belongs to this first link.
    net_->setEnabled(true);

    ASSERT_TRUE(pumpUntil([&] { return host_->isConnected(); }));
    ASSERT_TRUE(desk.waitUntilLinked(10));
    ASSERT_TRUE(pumpUntil([&] {
        for (const auto& [n, s] : services_)
            if (s->connects.load() != 1) return false;
        return true;
    }));
    EXPECT_EQ(host_->transportType(), TBTransportTypeNet);
    // Once the host is linked, the interface is no longer browsing.
    EXPECT_FALSE(net_->isSearching());

    auto state = services_[TBChannelState];
    EXPECT_TRUE(state->streamSendMessage(payload("up"), 3, nullptr));
    ASSERT_TRUE(desk.peer().waitFor([&] {
        for (const auto& m : desk.peer().received())
            if (m.channel == TBChannelState && m.payload == bytes("up")) return true;
        return false;
    }));
    // The desktop answers with type 4, and the service records messages as type:payload, hence
    // "4:down".
    ASSERT_TRUE(desk.peer().send(vxpeer::LinkPart::second, TBChannelState, 4, bytes("down"), 9));
    ASSERT_TRUE(pumpUntil([&] { return !state->messages().empty(); }));
    EXPECT_EQ(state->messages().back(), "4:down");

    desk.stop();
    ASSERT_TRUE(pumpUntil([&] { return !host_->isConnected(); }));
    EXPECT_EQ(delegate_->count("disconnect"), 1);
}

}  // namespace
}  // namespace host_test
