/*
 * Checks the process-wide facade. Once factories for the cable and Wi-Fi interfaces are set,
 * TBConnectivity::client() builds one client host over exactly those two interfaces, in
 * wire-then-net order, both enabled. Each later call returns that same host. The test then walks
 * the connectivity preferences: the overall switch still reads as on after the cable alone is
 * turned off, and setting it off turns Wi-Fi off too.
 */
#include "Connectivity/Host/TBConnectivity.h"
#include "HostTestSupport.h"

namespace host_test {
namespace {

// The process's host is made once: this is the only test that asks for it.
TEST_F(HostFixture, TheClientHostIsMadeOnceOverTheCableAndWifi) {
    // These are captured by value rather than through this, because the factories are kept by the
    // process-wide facade.
    auto browser = browser_;
    uint16_t port = wirePort_;
    TBConnectivity::setFactories({
        .wire = [port] { return TBWireClientInterface::createWithPort(port); },
        .net = [browser] {
            return TBNetClientInterface::createWithServiceName("Vellumix", "", kTBNetProtocolIPv4, browser,
                                                               [] { return std::make_shared<TBScriptedReachability>(true); });
        },
    });
    auto host = TBConnectivity::client();
    ASSERT_TRUE(host);
    // A second call hands back the same shared pointer, not a new host.
    EXPECT_EQ(host, TBConnectivity::client());
    EXPECT_EQ(host->role(), TBPeerRoleClient);
    ASSERT_EQ(host->interfaces().size(), 2u);
    EXPECT_EQ(host->interfaces()[0], TBConnectivity::wireInterface());
    EXPECT_EQ(host->interfaces()[1], TBConnectivity::netInterface());
    EXPECT_TRUE(TBConnectivity::wireInterface()->isEnabled());
    EXPECT_TRUE(TBConnectivity::netInterface()->isEnabled());

    auto& preferences = TBConnectivity::connectivityPreferences();
    EXPECT_TRUE(preferences.enabled());
    preferences.setWireEnabled(false);
    // Wi-Fi is still enabled, so the overall switch stays on.
    EXPECT_TRUE(preferences.enabled());
    preferences.setEnabled(false);
    EXPECT_FALSE(preferences.enabled());
    EXPECT_FALSE(preferences.netEnabled());
    // Turning one interface back on makes the overall switch read as on again.
    preferences.setNetEnabled(true);
    EXPECT_TRUE(preferences.enabled());
    preferences.setEnabled(false);
    // Runs whatever the preference changes left on the main queue before the fixture tears down.
    interface_test::drainMainQueue();
}

}  // namespace
}  // namespace host_test
