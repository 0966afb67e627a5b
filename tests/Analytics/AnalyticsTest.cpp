/*
 * Tests the analytics facade together with its client service. Each test installs two recording
 * clients, clears the shared facade instance and builds a client service on a capture-driver
 * channel whose connection the test switches on and off. Events reach the recorders in two ways:
 * through facade calls, or through property-list messages handed to the service as if read from
 * the desktop. The checks compare the recorded events and captured console lines. The disabled and
 * debug-mode switches are written to a per-test user defaults store, so a new shared instance
 * reads back what an earlier one stored.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../CorvaKit/Utils/LogCapture.h"
#include "Analytics/TBAnalytics.h"
#include "Analytics/TBAnalyticsClient.h"
#include "ChannelTesting/CaptureDriver.h"
#include "CorvaKit/Data/TBReadData.h"
#include "Platform/Foundation/UserDefaults.h"

namespace {

using pf::Value;
using utils_test::LogCapture;
using Event = TBAnalyticsRecorder::Event;

// Keeps each console line that contains text, cut to begin at its first occurrence, so comparisons
// ignore any prefix the logger adds; "x: ANALYTICS[ONCE] Pen.used" searched for "ANALYTICS" gives
// "ANALYTICS[ONCE] Pen.used".
std::vector<std::string> consoleWith(const LogCapture& log, const std::string& text) {
    std::vector<std::string> lines;
    for (const auto& line : log.console())
        if (line.find(text) != std::string::npos) lines.push_back(line.substr(line.find(text)));
    return lines;
}

// A fresh facade, user defaults and analytics clients for each test, and a client service on a
// channel whose connection the test sets.
class Analytics : public ::testing::Test {
protected:
    void SetUp() override {
        TBSetAnalyticsClients(first, second);
        // Saves the instance shared before this test so TearDown can put it back; the test itself
        // starts with no shared instance.
        previous = TBAnalytics::setSharedInstance(nullptr);
        driver = std::make_shared<vxtest::CaptureDriver>();
        channel = TBChannel::channelWithNumber(TBChannelAnalytics, "TBChannelAnalytics", driver);
        // The service is built on the channel so receive() can feed it messages directly, with no
        // real connection.
        service = TBService::clientServiceWithChannel<TBAnalyticsClientService>(channel);
    }
    void TearDown() override {
        TBAnalytics::setSharedInstance(previous);
        // Removing the recorders keeps later tests from recording into this fixture's clients.
        TBSetAnalyticsClients(nullptr, nullptr);
    }

    // Wraps payload as a single property-list message of the given type on the analytics channel
    // and passes the one-message batch straight to the service.
    void receive(uint8_t type, const Value& payload) {
        std::vector<std::shared_ptr<TBReadData>> batch{
            vxtest::messageWithBytes(vxtest::propertyListBytes(payload), TBChannelAnalytics, type)};
        service->channelStreamDidReceiveMessages(*channel, batch, type);
    }
    std::vector<Event> recorded() const {
        // Both clients hear the same events.
        EXPECT_EQ(first->events(), second->events());
        return first->events();
    }

    LogCapture log;
    utils_test::TempDir defaultsDir;
    // Declared before SetUp runs, so the standard defaults already point at this test's temporary
    // store when the facade first reads its switches.
    pf::UserDefaults::StandardOverride defaults{pf::UserDefaults::open(defaultsDir.path(), "analytics")};
    std::shared_ptr<TBAnalyticsRecorder> first = std::make_shared<TBAnalyticsRecorder>();
    std::shared_ptr<TBAnalyticsRecorder> second = std::make_shared<TBAnalyticsRecorder>();
    std::shared_ptr<TBAnalytics> previous;
    std::shared_ptr<vxtest::CaptureDriver> driver;
    std::shared_ptr<TBChannel> channel;
    std::shared_ptr<TBAnalyticsClientService> service;
};

TEST_F(Analytics, OnceEventsAreTrackedOncePerIdentifierAndOnlyWhileConnected) {
    TBAnalytics::initializeWithAnalyticsService(service);
    // Initialization can record a start-up event (the next test expects one), so both recorders
    // are emptied before counting.
    first->clear();
    second->clear();
    Value attributes = Value::Dictionary{{"app", "Paint"}};

    // While disconnected a once-event records nothing and leaves its key unused, which is why the
    // call after connecting still records.
    TBAnalytics::trackOnceEvent("Pen.used", attributes, "com.example.paint");
    EXPECT_TRUE(recorded().empty()) << "not connected: nothing";
    EXPECT_FALSE(TBAnalytics::isConnected());

    driver->setConnected(true);
    EXPECT_TRUE(TBAnalytics::isConnected());
    TBAnalytics::trackOnceEvent("Pen.used", attributes, "com.example.paint");  // the key was not used up
    // A repeat of the same name and identifier is dropped; a new identifier or a new name each
    // counts once, giving three events.
    TBAnalytics::trackOnceEvent("Pen.used", attributes, "com.example.paint");
    TBAnalytics::trackOnceEvent("Pen.used", Value(), "com.example.draw");
    TBAnalytics::trackOnceEvent("Key.used", Value(), "com.example.paint");
    EXPECT_EQ(recorded(), (std::vector<Event>{{"Pen.used", attributes},
                                              {"Pen.used", Value()},
                                              {"Key.used", Value()}}));

    // The plain form tracks whatever the connection.
    driver->setConnected(false);
    TBAnalytics::trackEvent("Sidebar.moved", Value());
    TBAnalytics::trackEvent("Sidebar.moved", Value());
    // Two plain events recorded while disconnected bring the total from 3 to 5.
    EXPECT_EQ(recorded().size(), 5u);
    // The four-argument form returns whether it tracked: false with the flag set while
    // disconnected, true with it clear.
    EXPECT_FALSE(TBAnalytics::trackEvent("Pen.used", Value(), true, nullptr));
    EXPECT_TRUE(TBAnalytics::trackEvent("Pen.used", Value(), false, nullptr));
}

TEST_F(Analytics, TheSwitchesArePushedToTheServiceStoredAndLogged) {
    // Debug mode is stored before initialization, so the service starts in debug mode and logs its
    // ON line exactly once.
    pf::UserDefaults::standard().set(TBAnalyticsDebugModeDefaultsKey, true);
    TBAnalytics::initializeWithAnalyticsService(service);
    // At start-up the service records its switch once.
    EXPECT_EQ(recorded(), (std::vector<Event>{{"Analytics.enabled", Value()}}));
    EXPECT_TRUE(TBAnalytics::isDebugMode());
    EXPECT_TRUE(service->isDebugMode());
    EXPECT_EQ(consoleWith(log, "Analytics debug mode: ON").size(), 1u);

    // Debug lines of the facade's route.
    TBAnalytics::trackEvent("Ring.opened", Value::Dictionary{{"where", "canvas"}});
    driver->setConnected(true);
    TBAnalytics::trackOnceEvent("Pen.used", Value(), "x");
    EXPECT_EQ(consoleWith(log, "ANALYTICS"),
              (std::vector<std::string>{"ANALYTICS[TRAK] Ring.opened:{where = \"canvas\"}", "ANALYTICS[ONCE] Pen.used"}));

    // The facade's own switch: its events stop (they still count as tracked), the service hears it.
    first->clear();
    second->clear();
    // Disabling records only the service's Analytics.disabled event, stores the switch in
    // defaults, and still reports the facade's own event as tracked.
    TBAnalytics::setDisabled(true);
    EXPECT_TRUE(TBAnalytics::isDisabled());
    EXPECT_TRUE(service->isDisabled());
    EXPECT_TRUE(pf::UserDefaults::standard().boolean(TBAnalyticsDisabledDefaultsKey));
    EXPECT_TRUE(TBAnalytics::trackEvent("Ring.opened", Value(), false, nullptr));
    EXPECT_EQ(recorded(), (std::vector<Event>{{"Analytics.disabled", Value()}}));
    EXPECT_FALSE(consoleWith(log, "Analytics OFF").empty());

    // A new process reads the stored switches.
    TBAnalytics::setSharedInstance(nullptr);
    // A fresh instance reads the disabled switch back from the defaults store.
    EXPECT_TRUE(TBAnalytics::isDisabled());
    TBAnalytics::setDebugMode(false);
    EXPECT_FALSE(pf::UserDefaults::standard().boolean(TBAnalyticsDebugModeDefaultsKey));
    EXPECT_FALSE(TBAnalytics::isDebugMode()) << "the new instance has no service yet";
}

TEST_F(Analytics, TheDesktopsEventsAreRelayedAndItsSwitchesObeyed) {
    TBAnalytics::initializeWithAnalyticsService(service);
    first->clear();
    second->clear();
    // Only two of the seven entries are well formed: a name alone, or a name followed by a
    // dictionary. The empty entry, the three-element entry, the number, the non-dictionary
    // attributes and the bare string each log "anEventEntry is nil", five in all.
    receive(TBAnalyticsMessageEvents,
            Value::Array{Value::Array{"Mac.launched"},
                         Value::Array{},
                         Value::Array{"Mac.tool", Value::Dictionary{{"tool", "brush"}}},
                         Value::Array{"a", "b", "c"},
                         Value::Array{42},
                         Value::Array{"Mac.bad", "not attributes"},
                         Value("Mac.loose")});
    EXPECT_EQ(recorded(), (std::vector<Event>{{"Mac.launched", Value()},
                                              {"Mac.tool", Value::Dictionary{{"tool", "brush"}}}}));
    EXPECT_EQ(consoleWith(log, "anEventEntry is nil").size(), 5u);

    // Debug mode from the desktop, then its disabled switch.
    receive(TBAnalyticsMessageDebugMode, true);
    receive(TBAnalyticsMessageEvents, Value::Array{Value(Value::Array{"Mac.tool", Value::Dictionary{{"tool", "pen"}}})});
    receive(TBAnalyticsMessageDisabled, true);
    receive(TBAnalyticsMessageEvents, Value::Array{Value(Value::Array{"Mac.hidden"})});
    EXPECT_TRUE(service->isDisabled());
    EXPECT_FALSE(TBAnalytics::isDisabled()) << "the facade's switch is its own";
    TBAnalytics::trackEvent("Tablet.own", Value());
    EXPECT_EQ(recorded(), (std::vector<Event>{{"Mac.launched", Value()},
                                              {"Mac.tool", Value::Dictionary{{"tool", "brush"}}},
                                              {"Mac.tool", Value::Dictionary{{"tool", "pen"}}},
                                              {"Analytics.disabled", Value()},
                                              {"Tablet.own", Value()}}));
    EXPECT_EQ(consoleWith(log, "ANALYTICS"),
              (std::vector<std::string>{"ANALYTICS Mac.tool: {tool = \"pen\"}", "ANALYTICS[OFF] Mac.hidden",
                                        "ANALYTICS[TRAK] Tablet.own"}));

    receive(TBAnalyticsMessageDisabled, false);
    // A non-boolean payload is refused with a log line, and an unknown message type is logged by
    // its number.
    receive(TBAnalyticsMessageDisabled, "yes");
    receive(9, true);
    EXPECT_FALSE(service->isDisabled());
    EXPECT_EQ(recorded().back(), (Event{"Analytics.enabled", Value()}));
    EXPECT_EQ(consoleWith(log, "invalid recv value").size(), 1u);
    EXPECT_EQ(consoleWith(log, "Unknow type: 9").size(), 1u);

    // Switches sent over and over are said once each, when they change.
    for (int i = 0; i < 500; ++i) {
        receive(TBAnalyticsMessageDebugMode, true);
        receive(TBAnalyticsMessageDisabled, true);
    }
    EXPECT_EQ(consoleWith(log, "Analytics debug mode: ON").size(), 1u);
    EXPECT_EQ(consoleWith(log, "Analytics OFF").size(), 2u);
    EXPECT_TRUE(driver->sent().empty()) << "the tablet sends nothing on this channel";
}

// Keys of the second dictionary override those of the first; two empty values give an empty
// dictionary; a non-dictionary first argument is dropped with a log line and the second is kept.
TEST(AnalyticsAttributes, AreMergedWithTheSecondWinning) {
    LogCapture log;
    EXPECT_EQ(TBAnalyticsAttributesWith(Value::Dictionary{{"a", 1}, {"b", 2}}, Value::Dictionary{{"b", 3}}),
              Value(Value::Dictionary{{"a", 1}, {"b", 3}}));
    EXPECT_EQ(TBAnalyticsAttributesWith(Value(), Value()), Value::dictionary());
    EXPECT_EQ(TBAnalyticsAttributesWith(Value("x"), Value::Dictionary{{"c", 1}}), Value(Value::Dictionary{{"c", 1}}));
    EXPECT_EQ(consoleWith(log, "dictOne is not a dictionary").size(), 1u);
    // The attribute text collapses a newline and its indentation into one space.
    EXPECT_EQ(TBAnalyticsAttributeText(Value::Dictionary{{"k", "a\n    b"}}), "{k = \"a b\"}");
}

}  // namespace
