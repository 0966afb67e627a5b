// The analytics relay against the simulated desktop, on both roads.
#include <gtest/gtest.h>

#include <string>

#include "../CorvaKit/Utils/LogCapture.h"
#include "Analytics/TBAnalytics.h"
#include "Analytics/TBAnalyticsClient.h"
#include "ChannelTesting/ServiceLink.h"
#include "DesktopPeer/PeerAnalytics.h"
#include "Platform/UserDefaults.h"

namespace {

using pf::Value;
using Event = TBAnalyticsRecorder::Event;

class AnalyticsOverLink : public ::testing::TestWithParam<vxpeer::LinkShape> {};

TEST_P(AnalyticsOverLink, RelayedEventsAndBothSwitchesArriveAndNothingGoesBack) {
    utils_test::LogCapture log;
    utils_test::TempDir dir;
    pf::UserDefaults::StandardOverride defaults(pf::UserDefaults::open(dir.path(), "analytics"));
    auto recorder = std::make_shared<TBAnalyticsRecorder>();
    TBSetAnalyticsClients(recorder, nullptr);
    auto previous = TBAnalytics::setSharedInstance(nullptr);

    vxpeer::PeerAnalytics desktop;
    vxtest::ServiceLink link({.shape = GetParam(), .setUp = [&](vxpeer::DesktopPeer& peer) { desktop.attach(peer); }});
    auto service = TBService::clientServiceWithChannel<TBAnalyticsClientService>(link.channel(TBChannelAnalytics));
    TBAnalytics::initializeWithAnalyticsService(service);
    ASSERT_TRUE(link.connect());

    TBAnalytics::trackOnceEvent("Connected.first", Value(), "desk");
    desktop.sendEvents(Value::Array{Value::Array{"Mac.opened"}, Value::Array{"Mac.tool", Value::Dictionary{{"t", 1}}}});
    desktop.setDebugMode(true);
    ASSERT_TRUE(link.peer().waitFor([&] { return service->isDebugMode(); }));
    desktop.setDisabled(true);
    desktop.sendEvents(Value::Array{Value(Value::Array{"Mac.hidden"})});
    desktop.setDisabled(false);
    desktop.sendEvents(Value::Array{Value(Value::Array{"Mac.back"})});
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
    EXPECT_EQ(desktop.receivedCount(), 0u);

    TBAnalytics::setSharedInstance(previous);
    TBSetAnalyticsClients(nullptr, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Roads, AnalyticsOverLink, ::testing::Values(vxpeer::LinkShape::wifi, vxpeer::LinkShape::cable),
                         [](const auto& info) { return std::string(vxpeer::linkShapeName(info.param)); });

}  // namespace
