// The analytics relay against the simulated desktop, on both roads.
#include <gtest/gtest.h>

#include <string>

#include "../CorvaKit/Utils/LogCapture.h"
#include "Analytics/TBAnalytics.h"
#include "Analytics/TBAnalyticsClient.h"
#include "ChannelTesting/ServiceLink.h"
#include "DesktopPeer/PeerAnalytics.h"
#include "Platform/Foundation/UserDefaults.h"

namespace {

using pf::Value;
using Event = TBAnalyticsRecorder::Event;

// Each test runs once for every link shape listed in INSTANTIATE_TEST_SUITE_P at the end.
class AnalyticsOverLink : public ::testing::TestWithParam<vxpeer::LinkShape> {};

TEST_P(AnalyticsOverLink, RelayedEventsAndBothSwitchesArriveAndNothingGoesBack) {
    // Log capture, defaults in a temporary directory and a recorder as the analytics clients; the
    // shared instance is cleared here and the earlier one put back at the end.
    utils_test::LogCapture log;
    utils_test::TempDir dir;
    pf::UserDefaults::StandardOverride defaults(pf::UserDefaults::open(dir.path(), "analytics"));
    auto recorder = std::make_shared<TBAnalyticsRecorder>();
    TBSetAnalyticsClients(recorder, nullptr);
    auto previous = TBAnalytics::setSharedInstance(nullptr);

    vxpeer::PeerAnalytics desktop;
    // setUp attaches the simulated desktop's analytics side to the peer the link makes.
    vxtest::ServiceLink link({.shape = GetParam(), .setUp = [&](vxpeer::DesktopPeer& peer) { desktop.attach(peer); }});
    auto service = TBService::clientServiceWithChannel<TBAnalyticsClientService>(link.channel(TBChannelAnalytics));
    TBAnalytics::initializeWithAnalyticsService(service);
    ASSERT_TRUE(link.connect());

    TBAnalytics::trackOnceEvent("Connected.first", Value(), "desk");
    desktop.sendEvents(Value::Array{Value::Array{"Mac.opened"}, Value::Array{"Mac.tool", Value::Dictionary{{"t", 1}}}});
    desktop.setDebugMode(true);
    // Waiting for debug mode to reach the client orders it before the disable and enable that
    // follow.
    ASSERT_TRUE(link.peer().waitFor([&] { return service->isDebugMode(); }));
    desktop.setDisabled(true);
    desktop.sendEvents(Value::Array{Value(Value::Array{"Mac.hidden"})});
    desktop.setDisabled(false);
    desktop.sendEvents(Value::Array{Value(Value::Array{"Mac.back"})});
    // Delivery over the link is asynchronous, so this waits for all seven: "Analytics.enabled" at
    // the start and again after re-enabling, "Analytics.disabled" in between, and no "Mac.hidden",
    // which was sent while disabled.
    ASSERT_TRUE(link.peer().waitFor([&] { return recorder->events().size() == 7; }));
    EXPECT_EQ(recorder->events(), (std::vector<Event>{{"Analytics.enabled", Value()},
                                                      {"Connected.first", Value()},
                                                      {"Mac.opened", Value()},
                                                      {"Mac.tool", Value::Dictionary{{"t", 1}}},
                                                      {"Analytics.disabled", Value()},
                                                      {"Analytics.enabled", Value()},
                                                      {"Mac.back", Value()}}));
    EXPECT_TRUE(TBAnalytics::isDebugMode());
    link.disconnect();
    // Checked after disconnecting: the desktop received nothing from this side.
    EXPECT_EQ(desktop.receivedCount(), 0u);

    TBAnalytics::setSharedInstance(previous);
    TBSetAnalyticsClients(nullptr, nullptr);
}

// The desktop may relay tens of thousands of events in one message; the process's own clients
// (the ones in place unless a test installs recorders) hold on to only the last few of them.
TEST_P(AnalyticsOverLink, TheProcessClientsKeepOnlyTheLatestEventsOfAFlood) {
    utils_test::LogCapture log;
    // Removes any installed clients so the process's own clients are in place, then keeps them to
    // inspect.
    TBSetAnalyticsClients(nullptr, nullptr);
    const auto clients = TBAnalyticsClients();
    vxpeer::PeerAnalytics desktop;
    vxtest::ServiceLink link({.shape = GetParam(), .setUp = [&](vxpeer::DesktopPeer& peer) { desktop.attach(peer); }});
    auto service = TBService::clientServiceWithChannel<TBAnalyticsClientService>(link.channel(TBChannelAnalytics));
    ASSERT_TRUE(link.connect());

    // 50,000 events in ten messages (a message holds a property list of at most 64 KiB).
    const Value::Array flood(5000, Value(Value::Array{"Mac.tool"}));
    // Each of the ten sends must succeed; the message's index is printed with a failure.
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(desktop.sendEvents(Value(flood))) << i;
    // A distinct last pair shows which events were kept: the newest must be "Mac.last" with the
    // Mac.tool carrying t=1 just before it.
    ASSERT_TRUE(desktop.sendEvents(
        Value::Array{Value::Array{"Mac.tool", Value::Dictionary{{"t", 1}}}, Value(Value::Array{"Mac.last"})}));
    for (const auto& client : clients) {
        // Each process client must be a TBAnalyticsRecorder for its kept events to be read.
        auto kept = std::dynamic_pointer_cast<TBAnalyticsRecorder>(client);
        ASSERT_TRUE(kept);
        ASSERT_TRUE(link.peer().waitFor([&] {
            auto events = kept->events();
            return !events.empty() && events.back().name == "Mac.last";
        }));
        const auto events = kept->events();
        // The cap holds however many events were relayed.
        EXPECT_LE(events.size(), kTBAnalyticsKeptEvents);
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(events[events.size() - 2], (Event{"Mac.tool", Value::Dictionary{{"t", 1}}}));
    }
    link.disconnect();
}

// Test names end in linkShapeName of each shape.
INSTANTIATE_TEST_SUITE_P(Roads, AnalyticsOverLink, ::testing::Values(vxpeer::LinkShape::wifi, vxpeer::LinkShape::cable),
                         [](const auto& info) { return std::string(vxpeer::linkShapeName(info.param)); });

}  // namespace
