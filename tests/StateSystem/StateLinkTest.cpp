// The state service against the simulated desktop, on both roads.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "ChannelTesting/ServiceLink.h"
#include "DesktopPeer/PeerState.h"
#include "Platform/Foundation/RunLoop.h"
#include "StateSystem/TBStateService.h"

namespace {

using pf::Value;

using vxtest::pumpUntil;

// Parameterised on the link shape, so every test runs once over wifi and once over cable.
class StateOverLink : public ::testing::TestWithParam<vxpeer::LinkShape> {};

TEST_P(StateOverLink, TheDesktopsStateReachesTheProxiesAndTheTabletsStateReachesTheDesktop) {
    vxpeer::PeerState desktop;
    // The simulated desktop's state peer is attached while the link is set up, before any
    // connection.
    vxtest::ServiceLink link({.shape = GetParam(), .setUp = [&](vxpeer::DesktopPeer& peer) { desktop.attach(peer); }});
    auto service = TBService::clientServiceWithChannel<TBStateService>(link.channel(TBChannelState));
    // The proxy is made before connecting and reads the remote state the service gives for the
    // workspace protocol.
    TBServerWorkspaceStateProxy front(service->remoteStateForProtocol(TBServerWorkspaceStateProtocol()));
    ASSERT_TRUE(link.connect());

    // A protocol unknown to the tablet is sent next to the workspace entry; only the known entry
    // is checked.
    ASSERT_TRUE(desktop.send(Value::Dictionary{
        {"TBServerWorkspaceStateProtocol",
         Value::Dictionary{{"appBundleIdentifier", "com.example.paint"}, {"appLocalizedName", "Paint"}}},
        {"TBDesktopOnlyProtocol", Value::Dictionary{{"x", 1}}},
    }));
    ASSERT_TRUE(link.peer().waitFor([&] { return front.appBundleIdentifier() == "com.example.paint"; }));
    EXPECT_EQ(front.appLocalizedName(), "Paint");

    // The second dictionary carries removals: no updates, and appLocalizedName is removed while
    // appBundleIdentifier stays.
    ASSERT_TRUE(desktop.send(Value::dictionary(),
                             Value::Dictionary{{"TBServerWorkspaceStateProtocol", Value::Array{"appLocalizedName"}}}));
    ASSERT_TRUE(link.peer().waitFor([&] { return !front.appLocalizedName().has_value(); }));
    EXPECT_EQ(front.appBundleIdentifier(), "com.example.paint");

    // The same service vends too: the desktop gets the whole state once it is vended.
    const TBStateProtocol* mine = TBStateProtocol::registerProtocol("TBTabletLinkStateProtocol", {"mode"});
    auto state = std::make_shared<TBVendableState>("TBTabletLinkState", mine);
    state->setObjectForProperty("mode", "draw");
    ASSERT_TRUE(service->vendState(state));
    // Vending on a live link sends the whole state at once: a type-1 message with only an "u"
    // entry.
    ASSERT_TRUE(pumpUntil([&] { return desktop.received().size() == 1; }));
    auto message = desktop.received()[0];
    EXPECT_EQ(message.type, 1);
    EXPECT_EQ(message.payload,
              Value(Value::Dictionary{{"u", Value::Dictionary{{"TBTabletLinkStateProtocol", Value::Dictionary{{"mode", "draw"}}}}}}));

    link.disconnect();
    // Remote values outlive the link.
    EXPECT_EQ(front.appBundleIdentifier(), "com.example.paint") << "kept across the disconnection";
}

// Each instance is named by linkShapeName, so results read per road.
INSTANTIATE_TEST_SUITE_P(Roads, StateOverLink, ::testing::Values(vxpeer::LinkShape::wifi, vxpeer::LinkShape::cable),
                         [](const auto& info) { return std::string(vxpeer::linkShapeName(info.param)); });

}  // namespace
