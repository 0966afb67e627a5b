/*
 * Tests TBRPCService directly over a channel whose capture driver records every message sent and
 * can act connected, disconnected or refusing. Incoming messages are encoded as property-list
 * bytes and handed straight to the service's receive method. The service answers invocations it
 * cannot serve with an error message, runs the ones it serves on the main run loop, and tracks
 * this side's outgoing calls until a completion, an error or a disconnect ends each exactly once.
 * Further tests cover the web-address check, the gate that limits how often links open, pen
 * setup's completion, and the shape of outgoing invocations.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "../CorvaKit/Utils/LogCapture.h"
#include "ChannelTesting/CaptureDriver.h"
#include "CorvaKit/Data/TBReadData.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/UI/Recorders.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/Foundation/Threads.h"
#include "RPC/TBAppDelegateMsgProtocols.h"
#include "RPC/TBRPCService.h"

namespace {

using pf::Value;
using utils_test::LogCapture;

// True when any captured console line contains text as a substring.
bool consoleHas(const LogCapture& log, const std::string& text) {
    for (const auto& line : log.console())
        if (line.find(text) != std::string::npos) return true;
    return false;
}

// The application delegate as the shell will be: it keeps pen-setup callbacks and opens URLs the
// way the protocol's default does.
class FakeAppDelegate : public TBiOSAppDelegateMsgProtocol {
public:
    // Notes whether it was called on the main thread, and keeps the completion for the test to
    // call later.
    void setupPenWithCompletionBlock(TBRPCCompletion completion) override {
        setupOnMain.push_back(pf::isMainThread());
        completions.push_back(std::move(completion));
    }
    // Records each address, null as "(nil)", then passes it to the protocol's default, which
    // decides whether it is opened.
    void launchUrl(const std::string* url) override {
        launched.push_back(url ? *url : "(nil)");
        TBiOSAppDelegateMsgProtocol::launchUrl(url);
    }
    std::vector<bool> setupOnMain;
    std::vector<TBRPCCompletion> completions;
    std::vector<std::string> launched;
};

// A desktop protocol with a completion, for this side's pending calls.
const TBRPCProtocol& remoteProtocol() {
    static const TBRPCProtocol protocol{"TBTestRemoteProtocol", {{"ping:", {TBRPCArgumentKind::string}, true}}};
    return protocol;
}

// Collects each call of a completion, so a test can check that a call ended once and with what
// error.
struct Ends {
    std::vector<TBError> errors;  // one per call of the completion
    TBRPCCompletion completion() {
        // The lambda captures this, so the Ends must outlive every completion it hands out.
        return [this](const TBError& error) { errors.push_back(error); };
    }
};

class RPCService : public ::testing::Test {
protected:
    void SetUp() override {
        pf::Outbox::shared().reset();
        TBLaunchURLGate::shared().reset();
        // Notes whether each open happens on the main thread; returning true reports the open as
        // done.
        pf::Outbox::shared().setURLHandler([this](const std::string& url) {
            openedOnMain.push_back(pf::isMainThread());
            return true;
        });
        driver = std::make_shared<vxtest::CaptureDriver>();
        channel = TBChannel::channelWithNumber(TBChannelRPC, "TBChannelRPC", driver);
        service = TBService::serverServiceWithChannel<TBRPCService>(channel);
        // Connected before registration, so sends work from the start.
        driver->setConnected(true);
        // The table gets one export the protocol does not list. Registration logs the mismatch,
        // and the first test checks that the export is never served.
        TBRPCExportTable table = TBiOSAppDelegateMsgProtocol::exportTable(delegate);
        // Something the object does, but the protocol does not offer.
        table.push_back({{"extraCall:", {TBRPCArgumentKind::string}, false},
                         [this](const Value::Array&, TBRPCCompletion) { ++extraCalls; }});
        service->registerObject(table, "iOSAppDelegate", TBiOSAppDelegateMsgProtocol::rpcProtocol());
    }
    void TearDown() override {
        pf::mainRunLoop().runUntilIdle();
        pf::Outbox::shared().reset();
    }

    // Encodes the payload as a property list and feeds it in as one received stream message of the
    // given type, on the test thread.
    void receive(const Value& payload, uint8_t type) { receiveBytes(vxtest::propertyListBytes(payload), type); }
    void receiveBytes(const std::vector<uint8_t>& bytes, uint8_t type) {
        std::vector<std::shared_ptr<TBReadData>> batch{vxtest::messageWithBytes(bytes, TBChannelRPC, type)};
        service->channelStreamDidReceiveMessages(*channel, batch, type);
    }
    // Returns and clears what was sent, so each check sees only the messages since the last call.
    std::vector<vxtest::CapturedMessage> takeSent() {
        auto sent = driver->sent();
        driver->clearSent();
        return sent;
    }

    // Captures console lines from fixture construction on, so the registration in SetUp is caught.
    LogCapture log;
    std::shared_ptr<FakeAppDelegate> delegate = std::make_shared<FakeAppDelegate>();
    int extraCalls = 0;
    std::vector<bool> openedOnMain;
    std::shared_ptr<vxtest::CaptureDriver> driver;
    std::shared_ptr<TBChannel> channel;
    std::shared_ptr<TBRPCService> service;
};

TEST_F(RPCService, EveryInvocationThatCannotBeServedIsAnsweredWithItsErrorAndNothingRuns) {
    const std::string id = "6B29FC40-CA47-1067-B31D-00DD010662DA";
    // A null payload means the raw bytes are fed instead. uuid is the identifier expected in the
    // reply, "-" when the message had no readable one.
    struct Row {
        const char* what;
        Value payload;  // null: the bytes below
        std::vector<uint8_t> bytes;
        std::string uuid;
        int64_t code;
        std::string text;
    } rows[] = {
        {"three elements", Value::Array{id, "iOSAppDelegate", "launchUrl:"}, {}, "-", 1,
         "Invalid message, not enough element"},
        {"a dictionary", Value::Dictionary{{"uuid", id}}, {}, "-", 1, "Invalid message, not enough element"},
        {"no payload at all", Value(), {0xde, 0xad, 0xbe, 0xef}, "-", 1, "Invalid message, not enough element"},
        // Answered by the call's identifier wherever there is one, or the desktop waits for ever.
        {"a number for the identifier", Value::Array{42, "iOSAppDelegate", "launchUrl:", "v@:@", "x"}, {}, "-", 1,
         "Invalid message, not enough element"},
        {"a number for the operation", Value::Array{id, "iOSAppDelegate", 42, "v@:@", "https://a.example"}, {}, id, 3,
         "Does not recognize selector 42"},
        {"a number for the name", Value::Array{id, 7, "launchUrl:", "v@:@", "https://a.example"}, {}, id, 2,
         "Attempted to message registered name 7 but was nil"},
        {"an array for the name", Value::Array{id, Value::Array{"iOSAppDelegate"}, "launchUrl:", "v@:@", "x"}, {}, id,
         2, "Attempted to message registered name " + Value(Value::Array{"iOSAppDelegate"}).description() + " but was nil"},
        {"data for the type string", Value::Array{id, "iOSAppDelegate", "launchUrl:", Value::data("v@:@", 4), "x"}, {},
         id, 3, "Does not recognize selector launchUrl:"},
        // Names are compared and reported whole.
        {"a name with a NUL", Value::Array{id, std::string("iOSAppDelegate\0x", 16), "launchUrl:", "v@:@", "x"}, {}, id,
         2, std::string("Attempted to message registered name iOSAppDelegate\0x but was nil", 65)},
        {"a NUL in an unknown name", Value::Array{id, std::string("NoSuchObject\0zzz", 16), "launchUrl:", "v@:@", "x"},
         {}, id, 2, std::string("Attempted to message registered name NoSuchObject\0zzz but was nil", 65)},
        {"an operation with a NUL", Value::Array{id, "iOSAppDelegate", std::string("launchUrl:\0", 11), "v@:@", "x"}, {},
         id, 3, std::string("Does not recognize selector launchUrl:\0", 39)},
        {"nothing exported there", Value::Array{id, "NoSuchObject", "launchUrl:", "v@:@", "https://a.example"}, {}, id,
         2, "Attempted to message registered name NoSuchObject but was nil"},
        {"an operation nobody exports", Value::Array{id, "iOSAppDelegate", "eraseDisk:", "v@:@", "x"}, {}, id, 3,
         "Does not recognize selector eraseDisk:"},
        {"done by the object, not offered by the protocol", Value::Array{id, "iOSAppDelegate", "extraCall:", "v@:@", "x"},
         {}, id, 3, "Does not recognize selector extraCall:"},
        {"another type string", Value::Array{id, "iOSAppDelegate", "launchUrl:", "v@:@?", "https://a.example"}, {}, id,
         3, "Does not recognize selector launchUrl:"},
        {"a completion where there is none", Value::Array{id, "iOSAppDelegate", "setupPenWithCompletionBlock:", "v@:"},
         {}, id, 3, "Does not recognize selector setupPenWithCompletionBlock:"},
        {"an argument short", Value::Array{id, "iOSAppDelegate", "launchUrl:", "v@:@"}, {}, id, 1,
         "Invalid message, not enough element"},
        {"an argument too many", Value::Array{id, "iOSAppDelegate", "launchUrl:", "v@:@", "https://a.example", "b"}, {},
         id, 3, "Does not recognize selector launchUrl:"},
        {"a number for the address", Value::Array{id, "iOSAppDelegate", "launchUrl:", "v@:@", 80}, {}, id, 3,
         "Does not recognize selector launchUrl:"},
        {"an argument to pen setup", Value::Array{id, "iOSAppDelegate", "setupPenWithCompletionBlock:", "v@:@?", "x"},
         {}, id, 3, "Does not recognize selector setupPenWithCompletionBlock:"},
    };
    // Registration has already logged the export that the protocol lacks.
    EXPECT_TRUE(consoleHas(log, "Message protocol does NOT include extraCall:"));
    for (const Row& row : rows) {
        if (row.payload.isNull())
            receiveBytes(row.bytes, TBRPCMessageTypeInvocation);
        else
            receive(row.payload, TBRPCMessageTypeInvocation);
        // Runs the main loop so that any call wrongly dispatched would have run before the final
        // checks.
        pf::mainRunLoop().runUntilIdle();
        auto sent = takeSent();
        // Exactly one reply for each bad message.
        ASSERT_EQ(sent.size(), 1u) << row.what;
        EXPECT_EQ(sent[0].type, TBRPCMessageTypeError) << row.what;
        Value reply = sent[0].propertyList();
        EXPECT_EQ(reply.get("uuid").asString(), row.uuid) << row.what;
        EXPECT_EQ(reply.get("error").get("domain").asString(), "RPC") << row.what;
        // asInteger(-1) gives -1 for a missing or non-integer code, which no row expects.
        EXPECT_EQ(reply.get("error").get("code").asInteger(-1), row.code) << row.what;
        EXPECT_EQ(reply.get("error").get("userInfo").get(TBLocalizedDescriptionKey).asString(), row.text) << row.what;
    }
    EXPECT_TRUE(delegate->launched.empty());
    EXPECT_TRUE(delegate->completions.empty());
    EXPECT_EQ(extraCalls, 0);
}

TEST_F(RPCService, LaunchUrlHandsOnlyWebAddressesToTheOpenerOnTheMainThread) {
    // Only the first two are absolute http or https addresses with a host; the case of the scheme
    // is ignored.
    const char* urls[] = {"https://help.example.com/pen?x=1", "HTTP://example.com", "file:///etc/passwd",
                          "javascript:alert(1)", "https://", "http://exa mple.com", "x-settings://reset"};
    for (const char* url : urls)
        receive(Value::Array{TBRPCMakeUUID(), "iOSAppDelegate", "launchUrl:", "v@:@", url},
                TBRPCMessageTypeInvocation);
    EXPECT_TRUE(delegate->launched.empty()) << "performed on the main queue, not on the receive thread";
    pf::mainRunLoop().runUntilIdle();
    // Every call reached the delegate, including those not opened, since filtering happens in the
    // protocol's default.
    EXPECT_EQ(delegate->launched.size(), std::size(urls));
    EXPECT_EQ(pf::Outbox::shared().openedURLs(),
              (std::vector<std::string>{"https://help.example.com/pen?x=1", "HTTP://example.com"}));
    EXPECT_EQ(openedOnMain, (std::vector<bool>{true, true}));
    EXPECT_TRUE(takeSent().empty()) << "launchUrl: has no completion: nothing goes back";

    // Through the protocol's default directly: no address, nothing opened.
    delegate->launchUrl(nullptr);
    EXPECT_EQ(pf::Outbox::shared().openedURLs().size(), 2u);
}

TEST_F(RPCService, AFloodOfLaunchUrlOpensAFewLinksAndRemembersBoundedly) {
    // A manual clock stands in for time, so the gate's per-second and repeat windows are stepped
    // by hand.
    auto clock = std::make_shared<pf::ManualClock>();
    pf::ClockOverride useClock(clock);
    auto launch = [&](const std::string& url) {
        receive(Value::Array{TBRPCMakeUUID(), "iOSAppDelegate", "launchUrl:", "v@:@", url}, TBRPCMessageTypeInvocation);
    };
    // Counts console lines that mention drops.
    auto errorLines = [&] {
        size_t n = 0;
        for (const auto& line : log.console()) n += line.find("dropped") != std::string::npos;
        return n;
    };
    // 5,000 calls in one instant: half the same address, half all different.
    for (int i = 0; i < 5000; ++i) launch(i % 2 ? "https://example.com/same" : "https://example.com/" + std::to_string(i));
    pf::mainRunLoop().runUntilIdle();
    EXPECT_EQ(delegate->launched.size(), 5000u);
    const auto opened = pf::Outbox::shared().openedURLs();
    // Only kOpensPerSecond links open in that instant, and the repeated address opens among them
    // once.
    EXPECT_EQ(opened.size(), TBLaunchURLGate::kOpensPerSecond) << "a few a second";
    EXPECT_EQ(std::count(opened.begin(), opened.end(), "https://example.com/same"), 1);
    EXPECT_LE(errorLines(), 1u) << "one line for the run of drops";

    // A second later a few more, but not the same address again until a few seconds have passed.
    clock->advance(1.0);
    // The repeat is refused within kRepeatInterval, while the new address opens and adds one to
    // the total.
    launch("https://example.com/same");
    launch("https://example.com/next");
    pf::mainRunLoop().runUntilIdle();
    EXPECT_EQ(pf::Outbox::shared().openedURLs().back(), "https://example.com/next");
    EXPECT_EQ(pf::Outbox::shared().openedURLs().size(), TBLaunchURLGate::kOpensPerSecond + 1);
    EXPECT_LE(errorLines(), 3u);
    // Once kRepeatInterval has passed, the same address opens again.
    clock->advance(TBLaunchURLGate::kRepeatInterval);
    launch("https://example.com/same");
    pf::mainRunLoop().runUntilIdle();
    EXPECT_EQ(pf::Outbox::shared().openedURLs().back(), "https://example.com/same");

    // Calls spread out are all opened, and the record of opened links keeps only the newest.
    for (int i = 0; i < 300; ++i) {
        clock->advance(1.0);
        launch("https://example.com/spread/" + std::to_string(i));
        pf::mainRunLoop().runUntilIdle();
    }
    const auto record = pf::Outbox::shared().openedURLs();
    EXPECT_EQ(record.size(), pf::Outbox::kOpenedURLRecordLimit);
    EXPECT_EQ(record.back(), "https://example.com/spread/299");
}

// The scheme's case does not matter. "//" and a non-empty host are required, even after a user
// part. Spaces, control characters and raw non-ASCII bytes fail, and so does any text before the
// scheme.
TEST(RPCWebURL, OnlyAbsoluteHttpAndHttpsAddressesWithAHostPass) {
    struct Row {
        const char* url;
        bool web;
    } rows[] = {
        {"http://example.com", true},           {"https://example.com:8443/a#b", true},
        {"https://user@example.com/", true},     {"https://[::1]:80/", true},
        {"HtTpS://example.com", true},           {"https://", false},
        {"https:///path", false},                {"https://user@/x", false},
        {"https:example.com", false},            {"ftp://example.com", false},
        {"file:///etc/passwd", false},           {"javascript:alert(1)", false},
        {"", false},                             {"http://exa mple.com", false},
        {"http://example.com/\n", false},        {"http://ex\xc3\xa4mple.com", false},
        {"; rm -rf ~ #http://x", false},          {"example.com", false},
    };
    for (const Row& row : rows) EXPECT_EQ(TBIsWebURL(row.url), row.web) << row.url;
}

TEST_F(RPCService, PenSetupRunsOnMainAndItsCompletionAnswersOnceWithTheCallsIdentifier) {
    const std::string first = TBRPCMakeUUID();
    const std::string second = TBRPCMakeUUID();
    receive(Value::Array{first, "iOSAppDelegate", "setupPenWithCompletionBlock:", "v@:@?"}, TBRPCMessageTypeInvocation);
    receive(Value::Array{second, "iOSAppDelegate", "setupPenWithCompletionBlock:", "v@:@?"}, TBRPCMessageTypeInvocation);
    // Nothing has run yet, since pen setup is queued for the main loop.
    EXPECT_TRUE(delegate->completions.empty());
    pf::mainRunLoop().runUntilIdle();
    ASSERT_EQ(delegate->completions.size(), 2u);
    EXPECT_EQ(delegate->setupOnMain, (std::vector<bool>{true, true}));
    EXPECT_TRUE(takeSent().empty()) << "nothing goes back before pen setup ends";

    delegate->completions[0](TBError());
    delegate->completions[0](TBError());  // a second end is ignored
    auto sent = takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, TBRPCMessageTypeCompletion);
    // A success completion carries only the call's identifier.
    EXPECT_EQ(sent[0].propertyList(), Value(Value::Dictionary{{"uuid", first}}));

    // An error completion sends its domain, code and user info unchanged, under the second call's
    // identifier.
    delegate->completions[1](TBError("TBPenSetup", 9, Value::Dictionary{{"why", "cancelled"}}));
    sent = takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, TBRPCMessageTypeError);
    EXPECT_EQ(sent[0].propertyList(),
              Value(Value::Dictionary{
                  {"uuid", second},
                  {"error", Value::Dictionary{{"domain", "TBPenSetup"},
                                              {"code", 9},
                                              {"userInfo", Value::Dictionary{{"why", "cancelled"}}}}}}));
}

TEST_F(RPCService, ACallTravelsAsItsInvocationArray) {
    TBMacAppDelegateProxy mac(service->proxyForName("MacAppDelegate", TBMacAppDelegateMsgProtocol::rpcProtocol()));
    mac.launchUrl("https://example.com/help");
    mac.showMacPreferences();
    auto sent = takeSent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].type, TBRPCMessageTypeInvocation);
    Value launch = sent[0].propertyList();
    ASSERT_EQ(launch.size(), 5u);
    // The identifier is an upper-case hexadecimal UUID string.
    EXPECT_TRUE(std::regex_match(launch.at(0).asString(),
                                 std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
        << launch.at(0).asString();
    EXPECT_EQ(launch, Value(Value::Array{launch.at(0), "MacAppDelegate", "launchUrl:", "v@:@", "https://example.com/help"}));
    Value prefs = sent[1].propertyList();
    EXPECT_EQ(prefs, Value(Value::Array{prefs.at(0), "MacAppDelegate", "showMacPreferences", "v@:"}));
    // Each call gets its own identifier.
    EXPECT_NE(prefs.at(0), launch.at(0));
    EXPECT_EQ(service->pendingCompletionCount(), 0u) << "calls without a completion keep nothing";
}

TEST_F(RPCService, EveryCompletionOfThisSideEndsExactlyOnce) {
    auto remote = service->proxyForName("Desk", remoteProtocol());

    // Not connected: error 0 at once, nothing sent.
    driver->setConnected(false);
    Ends offline;
    // invoke returns false and ends the call through its completion before it returns.
    EXPECT_FALSE(remote->invoke("ping:", {"a"}, offline.completion()));
    ASSERT_EQ(offline.errors.size(), 1u);
    EXPECT_EQ(offline.errors[0].domain(), "RPC");
    EXPECT_EQ(offline.errors[0].code(), 0);
    EXPECT_EQ(offline.errors[0].userInfo().get(TBLocalizedDescriptionKey).asString(), "No connection");
    EXPECT_TRUE(consoleHas(log, "Unable to send RPC message, not connected"));
    EXPECT_TRUE(takeSent().empty());

    // The link refuses the message: failed at once, not left pending.
    driver->setConnected(true);
    // A refused send ends the call at once with TBRPCErrorSendFailed instead of leaving it to
    // wait.
    driver->setRefuseSends(true);
    Ends refused;
    EXPECT_FALSE(remote->invoke("ping:", {"b"}, refused.completion()));
    ASSERT_EQ(refused.errors.size(), 1u);
    EXPECT_EQ(refused.errors[0].code(), TBRPCErrorSendFailed);
    EXPECT_EQ(service->pendingCompletionCount(), 0u);
    driver->setRefuseSends(false);

    Ends done, failed, odd, lost, alsoLost;
    ASSERT_TRUE(remote->invoke("ping:", {"c"}, done.completion()));
    ASSERT_TRUE(remote->invoke("ping:", {"d"}, failed.completion()));
    ASSERT_TRUE(remote->invoke("ping:", {"e"}, odd.completion()));
    ASSERT_TRUE(remote->invoke("ping:", {"f"}, lost.completion()));
    ASSERT_TRUE(remote->invoke("ping:", {"g"}, alsoLost.completion()));
    auto sent = takeSent();
    ASSERT_EQ(sent.size(), 5u);
    // With a completion, the type string gains a trailing "@?" after the string argument's "@".
    EXPECT_EQ(sent[0].propertyList().at(3), Value("v@:@@?"));
    auto uuid = [&](size_t i) { return sent[i].propertyList().at(0).asString(); };
    EXPECT_EQ(service->pendingCompletionCount(), 5u);

    receive(Value::Dictionary{{"uuid", uuid(0)}}, TBRPCMessageTypeCompletion);
    receive(Value::Dictionary{{"uuid", uuid(0)}}, TBRPCMessageTypeCompletion);  // again: nobody waits
    // The repeated completion finds nothing pending and is logged.
    EXPECT_TRUE(consoleHas(log, "RPC: Expected a completion block but found none for uuid " + uuid(0)));
    receive(Value::Dictionary{{"uuid", uuid(1)},
                              {"error", Value::Dictionary{{"domain", "MacSide"},
                                                          {"code", 12},
                                                          {"userInfo", Value::Dictionary{{TBLocalizedDescriptionKey, "busy"}}}}}},
            TBRPCMessageTypeError);
    // An error message whose error cannot be read still fails the call.
    receive(Value::Dictionary{{"uuid", uuid(2)}}, TBRPCMessageTypeError);
    // A message without a uuid matches no call and is logged.
    receive(Value::Dictionary{{"no uuid", 1}}, TBRPCMessageTypeCompletion);
    EXPECT_TRUE(consoleHas(log, "`uuid` is nil in msg"));

    ASSERT_EQ(done.errors.size(), 1u);
    // An empty TBError, false, means success.
    EXPECT_FALSE(done.errors[0]);
    ASSERT_EQ(failed.errors.size(), 1u);
    EXPECT_EQ(failed.errors[0].domain(), "MacSide");
    EXPECT_EQ(failed.errors[0].code(), 12);
    EXPECT_EQ(failed.errors[0].userInfo().get(TBLocalizedDescriptionKey).asString(), "busy");
    ASSERT_EQ(odd.errors.size(), 1u);
    EXPECT_TRUE(odd.errors[0]);
    EXPECT_EQ(odd.errors[0].code(), TBRPCErrorInvalidMessage);

    // The connection ends with calls pending: each fails with error 4, once; what arrives later
    // finds nobody.
    driver->setConnected(false);
    // The second disconnect notice must not end any call a second time.
    channel->didDisconnect();
    channel->didDisconnect();
    // A completion after the disconnect reaches no one.
    receive(Value::Dictionary{{"uuid", uuid(3)}}, TBRPCMessageTypeCompletion);
    ASSERT_EQ(lost.errors.size(), 1u);
    EXPECT_EQ(lost.errors[0].code(), TBRPCErrorDisconnected);
    ASSERT_EQ(alsoLost.errors.size(), 1u);
    EXPECT_EQ(alsoLost.errors[0].code(), TBRPCErrorDisconnected);
    EXPECT_EQ(lost.errors[0].userInfo().get(TBLocalizedDescriptionKey).asString(), "Disconnected");
    EXPECT_EQ(service->pendingCompletionCount(), 0u);
    // The calls that had already ended were not ended again.
    EXPECT_EQ(done.errors.size() + failed.errors.size() + odd.errors.size(), 3u);
}

TEST_F(RPCService, CallsThatBreakTheProtocolAreTheCallersMistake) {
    auto remote = service->proxyForName("Desk", remoteProtocol());
    Ends ends;
    // A wrong or missing argument throws TBRPCInvalidTypeException and never calls the completion.
    EXPECT_THROW(remote->invoke("ping:", {Value()}, ends.completion()), TBRPCInvalidTypeException);
    EXPECT_THROW(remote->invoke("ping:", {}, ends.completion()), TBRPCInvalidTypeException);
    // An operation missing from the protocol returns false, logs, and ends with
    // TBRPCErrorUnrecognizedSelector; it is the only error recorded, and nothing is sent.
    EXPECT_FALSE(remote->invoke("pong:", {"x"}, ends.completion()));
    EXPECT_TRUE(consoleHas(log, "Can't find that particular method in the protocol, did you specify the wrong protocol?"));
    ASSERT_EQ(ends.errors.size(), 1u);
    EXPECT_EQ(ends.errors[0].code(), TBRPCErrorUnrecognizedSelector);
    EXPECT_TRUE(takeSent().empty());
    EXPECT_EQ(service->pendingCompletionCount(), 0u);
}

TEST_F(RPCService, DatagramsAndOtherTypesAreIgnored) {
    std::vector<std::shared_ptr<TBReadData>> batch{vxtest::messageWithBytes(
        vxtest::propertyListBytes(Value::Array{"U", "iOSAppDelegate", "launchUrl:", "v@:@", "https://example.com"}),
        TBChannelRPC, 0)};
    log.clearConsole();
    // Datagrams, and stream messages of the unknown type 7, are dropped without running, answering
    // or logging.
    service->channelDgramDidReceiveMessages(*channel, batch, 0);
    service->channelStreamDidReceiveMessages(*channel, batch, 7);
    pf::mainRunLoop().runUntilIdle();
    EXPECT_TRUE(delegate->launched.empty());
    EXPECT_TRUE(takeSent().empty());
    EXPECT_TRUE(log.console().empty());
}

}  // namespace
