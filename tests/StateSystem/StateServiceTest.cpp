/*
 * Tests the state service on a channel whose driver records sends instead of delivering them.
 * Vended states go out as type-1 property-list messages holding "u" (updates) and "r" (removals)
 * dictionaries keyed by protocol name, and received messages of that shape fill remote states read
 * through proxies. The fixture plays the other threads. connect and disconnect flip the driver and
 * notify the channel, receive hands a built message straight to the service, and advance moves the
 * manual clock and drains the main loop so the batching timer fires. Log output is captured so
 * tests can look for console lines.
 */
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "../CorvaKit/Utils/LogCapture.h"
#include "ChannelTesting/CaptureDriver.h"
#include "CorvaKit/Data/TBReadData.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/RunLoop.h"
#include "StateSystem/TBStateService.h"

namespace {

using utils_test::LogCapture;
using pf::Value;

// True as soon as any captured console line contains text.
bool consoleHas(const LogCapture& log, const std::string& text) {
    for (const auto& line : log.console())
        if (line.find(text) != std::string::npos) return true;
    return false;
}

// A state of the tablet's own, for the vending side.
const TBStateProtocol* testProtocol() {
    // Declares the only three properties a vended test state may set; any other name is refused,
    // as the vending test shows.
    return TBStateProtocol::registerProtocol("TBTestVendedStateProtocol", {"title", "count", "stamp"});
}

class TBTestVendedState : public TBVendableState {
public:
    TBTestVendedState() : TBVendableState("TBTestVendedState", testProtocol()) {}
    int analytics = 0;
    // Counts trackAnalytics calls; the tests expect one per connection's first sync.
    void trackAnalytics() override { ++analytics; }
};

// A state service on a channel whose sends are recorded; the test thread stands in for the pulse
// thread (connect, disconnect) and the receive thread, and time moves only by hand.
class StateService : public ::testing::Test {
protected:
    void SetUp() override {
        pf::mainRunLoop().runUntilIdle();
        driver = std::make_shared<vxtest::CaptureDriver>();
        channel = TBChannel::channelWithNumber(TBChannelState, "TBChannelState", driver);
        service = TBService::clientServiceWithChannel<TBStateService>(channel);
    }
    void TearDown() override { pf::mainRunLoop().runUntilIdle(); }

    void connect() {
        driver->setConnected(true);
        channel->didConnect();
    }
    void disconnect() {
        driver->setConnected(false);
        channel->didDisconnect();
    }
    // Moves the clock and runs what is due on the main loop.
    void advance(double seconds) {
        clock->advance(seconds);
        pf::mainRunLoop().runUntilIdle();
    }
    // Also asserts that every captured send is a reliable, non-datagram type-1 message on the
    // state channel, then decodes each to its property list.
    std::vector<Value> sentStateMessages() const {
        std::vector<Value> out;
        for (const auto& m : driver->sent()) {
            EXPECT_EQ(m.channel, TBChannelState);
            EXPECT_EQ(m.type, 1);
            EXPECT_FALSE(m.datagram);
            out.push_back(m.propertyList());
        }
        return out;
    }
    void receive(const Value& payload, uint8_t type = 1) {
        receiveBytes(vxtest::propertyListBytes(payload), type);
    }
    // Wraps the bytes as a one-message batch and calls the service directly, as the receive thread
    // would.
    void receiveBytes(const std::vector<uint8_t>& bytes, uint8_t type = 1) {
        std::vector<std::shared_ptr<TBReadData>> batch{vxtest::messageWithBytes(bytes, TBChannelState, type)};
        service->channelStreamDidReceiveMessages(*channel, batch, type);
    }

    LogCapture log;
    std::shared_ptr<pf::ManualClock> clock = std::make_shared<pf::ManualClock>();
    // Declared after clock so the override is built once the clock exists, and keeps it installed
    // for the whole test.
    pf::ClockOverride useClock{clock};
    std::shared_ptr<vxtest::CaptureDriver> driver;
    std::shared_ptr<TBChannel> channel;
    std::shared_ptr<TBStateService> service;
};

TEST_F(StateService, ChangesWithinFiveMillisecondsTravelAsOneMessageOfDifferences) {
    connect();
    auto state = std::make_shared<TBTestVendedState>();
    state->setObjectForProperty("title", "Sketch");
    state->setObjectForProperty("count", 1);
    ASSERT_TRUE(service->vendState(state));
    // One sync delay after vending, the first message goes out.
    advance(TBStateService::kSyncDelay);
    // The first message after the connection: the whole state, no removals.
    ASSERT_EQ(sentStateMessages(),
              (std::vector<Value>{Value::Dictionary{
                  {"u", Value::Dictionary{{"TBTestVendedStateProtocol",
                                           Value::Dictionary{{"title", "Sketch"}, {"count", 1}}}}}}}));
    driver->clearSent();

    state->setObjectForProperty("count", 2);
    state->setObjectForProperty("stamp", 7.5);
    state->setObjectForProperty("count", 3);
    // Three changes inside 4 ms stay buffered. One more millisecond closes the 5 ms window, and
    // one message carries only the last values (count 3, stamp 7.5); count 2 never travels.
    advance(0.004);
    EXPECT_TRUE(driver->sent().empty()) << "sent before the window closed";
    advance(0.001);
    // Only what changed: the title was sent already.
    EXPECT_EQ(sentStateMessages(),
              (std::vector<Value>{Value::Dictionary{
                  {"u", Value::Dictionary{{"TBTestVendedStateProtocol", Value::Dictionary{{"count", 3}, {"stamp", 7.5}}}}},
                  {"r", Value::dictionary()}}}));

    // A value set back to what was sent last makes no message.
    driver->clearSent();
    // Matches the last sent value, so the diff against the sent record is empty.
    state->setObjectForProperty("count", 3);
    advance(TBStateService::kSyncDelay);
    EXPECT_TRUE(driver->sent().empty());
}

TEST_F(StateService, AClearedPropertyTravelsAsARemoval) {
    connect();
    auto state = std::make_shared<TBTestVendedState>();
    state->setObjectForProperty("title", "Sketch");
    state->setObjectForProperty("count", 1);
    service->vendState(state);
    advance(TBStateService::kSyncDelay);
    driver->clearSent();

    // A null value clears the property; the next sync has an empty "u" and lists "title" under
    // "r".
    state->setObjectForProperty("title", Value());
    advance(TBStateService::kSyncDelay);
    EXPECT_EQ(sentStateMessages(),
              (std::vector<Value>{Value::Dictionary{
                  {"u", Value::dictionary()},
                  {"r", Value::Dictionary{{"TBTestVendedStateProtocol", Value::Array{"title"}}}}}}));
}

TEST_F(StateService, NothingTravelsWhileDisconnectedAndTheNextConnectionSendsEverything) {
    auto state = std::make_shared<TBTestVendedState>();
    state->setObjectForProperty("title", "Sketch");
    service->vendState(state);
    advance(TBStateService::kSyncDelay);
    // Vending while disconnected queues nothing on the driver.
    EXPECT_TRUE(driver->sent().empty());

    connect();
    advance(TBStateService::kSyncDelay);
    ASSERT_EQ(sentStateMessages().size(), 1u);
    // The whole-state sync after connecting calls trackAnalytics once; later diffs do not.
    EXPECT_EQ(state->analytics, 1) << "trackAnalytics once after the connection";
    state->setObjectForProperty("count", 4);
    advance(TBStateService::kSyncDelay);
    ASSERT_EQ(driver->sent().size(), 2u);

    disconnect();
    // Disconnecting drops the record of what was last sent, so the next connection has nothing to
    // diff against.
    EXPECT_FALSE(service->pastSyncronizedDict().has_value());
    state->setObjectForProperty("stamp", 1.25);
    advance(TBStateService::kSyncDelay);
    // A change while disconnected is kept in the state but not sent.
    EXPECT_EQ(driver->sent().size(), 2u);

    driver->clearSent();
    connect();
    advance(TBStateService::kSyncDelay);
    // The new connection sends the full state, including the stamp set while offline, with no "r"
    // entry.
    EXPECT_EQ(sentStateMessages(),
              (std::vector<Value>{Value::Dictionary{
                  {"u", Value::Dictionary{{"TBTestVendedStateProtocol",
                                           Value::Dictionary{{"title", "Sketch"}, {"count", 4}, {"stamp", 1.25}}}}}}}));
    EXPECT_EQ(state->analytics, 2);
}

TEST_F(StateService, VendingRefusesWhatDoesNotFitAndKeepsTheFirstStateOfAName) {
    EXPECT_FALSE(service->vendState(nullptr, testProtocol()));
    EXPECT_TRUE(consoleHas(log, "(null) not a subclass of TBVendableState"));

    auto state = std::make_shared<TBTestVendedState>();
    EXPECT_FALSE(service->vendState(state, TBServerStateProtocol()));
    EXPECT_TRUE(consoleHas(log, "TBTestVendedState doesnt conform to protocol: TBServerStateProtocol"));

    // Making a state whose name has no registered protocol (name plus "Protocol") logs at once,
    // and vending it later fails.
    auto orphan = std::make_shared<TBVendableState>("TBNoSuchState");
    EXPECT_TRUE(consoleHas(log, "unable to find protocol: TBNoSuchStateProtocol"));
    EXPECT_FALSE(service->vendState(orphan));
    EXPECT_TRUE(consoleHas(log, "Unable to find protocol `TBNoSuchStateProtocol`"));

    connect();
    state->setObjectForProperty("title", "first");
    auto second = std::make_shared<TBTestVendedState>();
    second->setObjectForProperty("title", "second");
    EXPECT_TRUE(service->vendState(state));
    // A second state of the same protocol is still reported as vended, but only a log line
    // results; the first keeps its place, so the single message says "first".
    EXPECT_TRUE(service->vendState(second));
    EXPECT_TRUE(consoleHas(log, "state(TBTestVendedStateProtocol) exists already"));
    advance(TBStateService::kSyncDelay);
    ASSERT_EQ(driver->sent().size(), 1u);
    EXPECT_EQ(driver->sent()[0].propertyList().get("u").get("TBTestVendedStateProtocol").get("title"),
              Value("first"));

    // Setting a property the protocol lacks returns false and stores nothing.
    EXPECT_FALSE(state->setObjectForProperty("undeclared", 1));
    EXPECT_TRUE(state->objectForProperty("undeclared").isNull());
    EXPECT_TRUE(consoleHas(log, "TBTestVendedState doesnt respond to undeclared"));
}

TEST_F(StateService, ReceivedUpdatesAndRemovalsReachTheProxies) {
    auto workspace = service->remoteStateForProtocol(TBServerWorkspaceStateProtocol());
    auto computer = service->remoteStateForProtocol(TBServerStateProtocol());
    // Asking twice for one protocol gives the same remote state object.
    EXPECT_EQ(service->remoteStateForProtocol(TBServerWorkspaceStateProtocol()), workspace);
    EXPECT_TRUE(workspace->objectForProperty("appBundleIdentifier").isNull()) << "nothing received yet";

    receive(Value::Dictionary{
        {"u", Value::Dictionary{
                  {"TBServerWorkspaceStateProtocol",
                   Value::Dictionary{{"appBundleIdentifier", "com.example.paint"}, {"appVersion", "2.1"}}},
                  {"TBServerStateProtocol", Value::Dictionary{{"model", "Desk1,1"}, {"name", "Studio"}}},
              }}});
    TBServerWorkspaceStateProxy front(workspace);
    EXPECT_EQ(front.appBundleIdentifier(), "com.example.paint");
    EXPECT_EQ(front.appVersion(), "2.1");
    EXPECT_EQ(TBServerStateProxy(computer).name(), "Studio");

    // Read from another thread right after the delivery.
    auto other = std::async(std::launch::async, [&] { return front.appBundleIdentifier(); });
    EXPECT_EQ(other.get(), "com.example.paint");

    // One message both updates and removes: appLocalizedName arrives, appVersion goes,
    // appBundleIdentifier is untouched.
    receive(Value::Dictionary{
        {"u", Value::Dictionary{{"TBServerWorkspaceStateProtocol", Value::Dictionary{{"appLocalizedName", "Paint"}}}}},
        {"r", Value::Dictionary{{"TBServerWorkspaceStateProtocol", Value::Array{"appVersion"}}}}});
    EXPECT_EQ(front.appLocalizedName(), "Paint");
    EXPECT_EQ(front.appVersion(), std::nullopt);
    EXPECT_EQ(front.appBundleIdentifier(), "com.example.paint");

    // Values survive a disconnection.
    disconnect();
    EXPECT_EQ(front.appBundleIdentifier(), "com.example.paint");
    // The description lists the stored properties; withoutAddresses masks the pointer so the text
    // is stable.
    EXPECT_EQ(utils_test::withoutAddresses(computer->description()),
              "<TBRemoteState:0x? TBServerStateProtocol {model = \"Desk1,1\", name = \"Studio\"}>");
}

TEST_F(StateService, UnknownProtocolsUndeclaredKeysAndMalformedPartsAreSkipped) {
    auto workspace = service->remoteStateForProtocol(TBServerWorkspaceStateProtocol());
    auto computer = service->remoteStateForProtocol(TBServerStateProtocol());
    std::vector<std::string> heard;
    // An observer for the empty key hears every key change, which shows that only declared keys
    // reach observers.
    workspace->addObserver("", [&](std::string_view key, const Value&) { heard.emplace_back(key); });

    receive(Value::Dictionary{
        {"u", Value::Dictionary{
                  {"TBNoSuchProtocol", Value::Dictionary{{"x", 1}}},
                  {"TBServerWorkspaceStateProtocol",
                   Value::Dictionary{{"appBundleIdentifier", "com.example.paint"}, {"injected", "value"}}},
                  {"TBServerStateProtocol", Value("not a dictionary")},
              }},
        {"r", Value::Dictionary{{"TBNoSuchProtocol", Value::Array{"x"}}}}});
    // An unknown protocol is logged and skipped while the other entries of the same message still
    // apply.
    EXPECT_TRUE(consoleHas(log, "Failure to load protocol: TBNoSuchProtocol"));
    EXPECT_EQ(workspace->stringForProperty("appBundleIdentifier"), "com.example.paint");
    // Not declared: not kept, so no later getter could see it.
    EXPECT_TRUE(workspace->valueForKey("injected").isNull());
    EXPECT_EQ(heard, (std::vector<std::string>{"appBundleIdentifier"}));
    // An entry that is no dictionary leaves that protocol's state empty.
    EXPECT_TRUE(computer->objectForProperty("model").isNull());

    // Other types, payloads that are no dictionary, and bytes that are no payload change nothing.
    receive(Value::Dictionary{{"u", Value::Dictionary{{"TBServerStateProtocol", Value::Dictionary{{"model", "X"}}}}}},
            2);
    receive(Value::Array{"u"});
    receiveBytes({0x01, 0x02, 0x03});
    // A removal list that is no array is ignored too.
    receive(Value::Dictionary{{"r", Value::Dictionary{{"TBServerWorkspaceStateProtocol", Value("appVersion")}}}});
    EXPECT_TRUE(computer->objectForProperty("model").isNull());
    EXPECT_EQ(workspace->stringForProperty("appBundleIdentifier"), "com.example.paint");
}

}  // namespace
