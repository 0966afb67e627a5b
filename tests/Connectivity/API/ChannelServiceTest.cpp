/*
 * Tests the channel and service layer. It covers channel naming and creation rules, how a
 * TBService forwards channel callbacks to its hooks, when and on which thread a new service hears
 * connect, and a full exchange with a simulated desktop over two link shapes. RecordingService
 * stores each hook call as a text line under its mutex. Hooks run on the pulse thread or link
 * threads while the test reads through snapshot() from its own thread. Tests that wait on another
 * thread poll with eventually, and some then sleep briefly so that an extra call would have time
 * to show.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../CorvaKit/Utils/LogCapture.h"
#include "ChannelTesting/ServiceLink.h"
#include "Connectivity/API/TBService.h"
#include "CorvaKit/Data/TBReadData.h"
#include "CorvaKit/Data/TBWriteData.h"

namespace {

using utils_test::LogCapture;

// True when any captured console line contains text.
bool consoleHas(const LogCapture& log, const std::string& text) {
    for (const auto& line : log.console())
        if (line.find(text) != std::string::npos) return true;
    return false;
}

// Polls every 2 ms until the deadline, then checks once more, so a condition that turns true at
// the last moment still counts.
template <class F>
bool eventually(F condition, double seconds = 60.0) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
}

// Wraps the string's bytes as a read buffer; text() reads them back for the recorded lines.
std::shared_ptr<TBReadData> message(const std::string& text) {
    return TBReadData::readDataWithBytes(text.data(), text.size());
}

std::string text(const std::shared_ptr<TBReadData>& m) {
    return std::string(reinterpret_cast<const char*>(m->bytes()), m->length());
}

// A driver whose connection a test sets; it has no run times.
class StubDriver : public TBChannelDriver {
public:
    std::shared_ptr<TBSocketRunTime> dgramRunTime() const override { return nullptr; }
    std::shared_ptr<TBSocketRunTime> streamRunTime() const override { return nullptr; }
    // connected is atomic because tests write it while service code may read it from another
    // thread.
    bool isConnected() const override { return connected.load(); }
    std::atomic<bool> connected{false};
};

// Records every hook; takes stream messages one by one and datagrams in batches.
class RecordingService : public TBService {
public:
    // When constructed is given, it turns true only after the 20 ms pause, so a didConnect that
    // runs earlier records "connect early".
    RecordingService(std::shared_ptr<TBChannel> channel, int64_t role, std::atomic<bool>* constructed = nullptr)
        : TBService(std::move(channel), role) {
        // A hook scheduled by a one-step creation could run while this body is still going.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (constructed) constructed->store(true);
        _constructed = constructed;
    }
    const char* className() const override { return "RecordingService"; }

    void didConnect() override {
        std::lock_guard<std::mutex> guard(mutex);
        // Without a construction flag nothing is ever marked early.
        calls.push_back(std::string("connect") + (_constructed && !_constructed->load() ? " early" : ""));
        // Kept so a test can compare it with the pulse thread's id.
        connectThread = std::this_thread::get_id();
    }
    void didDisconnect() override {
        std::lock_guard<std::mutex> guard(mutex);
        calls.push_back("disconnect");
    }
    void streamDidReceiveMessage(const std::shared_ptr<TBReadData>& m, uint8_t type) override {
        std::lock_guard<std::mutex> guard(mutex);
        calls.push_back("stream " + std::to_string(type) + " " + text(m));
    }
    // Recorded as one line, so batch delivery would show up where a test expects one line per
    // stream message.
    void streamDidReceiveMessages(TBMessages, uint8_t) override {
        std::lock_guard<std::mutex> guard(mutex);
        calls.push_back("stream batch");
    }
    void dgramDidReceiveMessages(TBMessages messages, uint8_t type) override {
        std::lock_guard<std::mutex> guard(mutex);
        std::string line = "dgram " + std::to_string(type);
        for (const auto& m : messages) line += " " + text(m);
        calls.push_back(line);
    }
    // ids holds count entries; each is appended after the type.
    void dgramDidLoseMessagesWithID(const uint32_t* ids, uint64_t count, uint8_t type) override {
        std::lock_guard<std::mutex> guard(mutex);
        std::string line = "lost " + std::to_string(type);
        for (uint64_t i = 0; i < count; ++i) line += " " + std::to_string(ids[i]);
        calls.push_back(line);
    }

    // Returns a copy taken under the lock, so callers compare without holding it.
    std::vector<std::string> snapshot() const {
        std::lock_guard<std::mutex> guard(mutex);
        return calls;
    }

    mutable std::mutex mutex;
    std::vector<std::string> calls;
    std::thread::id connectThread;

private:
    std::atomic<bool>* _constructed = nullptr;
};

// Implements no receive hook at all.
class BareService : public TBService {
public:
    using TBService::TBService;
    const char* className() const override { return "BareService"; }
};

// Numbers with no named channel come back as a fallback text ending in the number, and 14, the
// channel count, has its own name.
TEST(Channel, NamesAndNumbers) {
    struct Row {
        unsigned number;
        const char* name;
    } rows[] = {
        {0, "TBChannelRoot"},         {1, "TBChannelMessageSegment"}, {2, "TBChannelAnalytics"},
        {3, "Unknonw:3"},             {4, "TBChannelRPC"},            {5, "TBChannelEvent"},
        {6, "TBChannelVideo"},        {7, "TBChannelPreferences"},    {8, "TBChannelDataTransfer"},
        {9, "TBChannelState"},        {10, "TBChannelConnectivity"},  {11, "TBChannelL10n"},
        {12, "Unknonw:12"},           {13, "Unknonw:13"},             {14, "TBNumberOfChannels"},
        {15, "Unknonw:15"},           {255, "Unknonw:255"},
    };
    for (const auto& row : rows) EXPECT_EQ(TBStringFromChannel(row.number), row.name) << row.number;
}

TEST(Channel, CreationRefusesReservedAndInvalidNumbersAndAMissingDriver) {
    LogCapture log;
    auto driver = std::make_shared<StubDriver>();
    struct Row {
        uint8_t number;
        bool withDriver;
        // A line given here means creation must fail and log text containing it.
        const char* line;  // nullptr: made
    } rows[] = {
        {0, true, "channel zero is reserved"},
        {14, true, "channel 14 is not valid"},
        {200, true, "channel 200 is not valid"},
        {5, false, "driver is nil"},
        {1, true, nullptr},
        {13, true, nullptr},
    };
    for (const auto& row : rows) {
        // Cleared for each row, so a line logged for an earlier row cannot satisfy a later one.
        log.clearConsole();
        // With a driver, 1 and 13 are accepted and 0, 14 and 200 are refused; 5 is refused only
        // because the driver is null.
        auto channel = TBChannel::channelWithNumber(row.number, "c", row.withDriver ? driver : nullptr);
        if (row.line) {
            EXPECT_EQ(channel, nullptr) << int(row.number);
            EXPECT_TRUE(consoleHas(log, row.line)) << row.line;
        } else {
            ASSERT_NE(channel, nullptr) << int(row.number);
            EXPECT_EQ(channel->number(), row.number);
        }
    }
}

TEST(Channel, ObserversOfConnectedHearConnectAndDisconnect) {
    auto driver = std::make_shared<StubDriver>();
    auto channel = TBChannel::channelWithNumber(TBChannelState, "TBChannelState", driver);
    std::vector<bool> seen;
    // The observer gets "connected" as a boolean; the driver's state is set before each call, so
    // it sees true and then false.
    channel->addObserver("connected", [&](std::string_view, const pf::Value& v) { seen.push_back(v.asBool()); });
    driver->connected = true;
    channel->didConnect();
    driver->connected = false;
    channel->didDisconnect();
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
    // The description must hold the channel name followed by ">".
    EXPECT_NE(channel->description().find("TBChannelState>"), std::string::npos);
}

TEST(Service, WithoutALinkSendsAnswerNoAndLeaveTheErrorAndQualityIsZero) {
    auto driver = std::make_shared<StubDriver>();
    auto channel = TBChannel::channelWithNumber(TBChannelState, "TBChannelState", driver);
    auto service = TBService::clientServiceWithChannel<BareService>(channel);
    EXPECT_EQ(service->role(), TBPeerRoleClient);
    EXPECT_EQ(TBService::serverServiceWithChannel<BareService>(channel)->role(), TBPeerRoleServer);

    TBError error("Caller", 42);
    auto payload = TBWriteData::writeDataWithBytes("x", 1);
    // The stub driver has no run times, so both sends fail, and the error passed in must keep its
    // caller-set domain and code.
    EXPECT_FALSE(service->streamSendMessage(payload, 1, &error));
    EXPECT_FALSE(service->dgramSendMessage(payload, 1, 7, &error));
    EXPECT_EQ(error.code(), 42);
    EXPECT_EQ(error.domain(), "Caller");

    TBNetworkQuality q = service->networkQuality();
    // Summing the five fields checks in one line that all are zero.
    EXPECT_EQ(q.RTT + q.throughput + q.lastRTT + q.lastThroughput + q.signalRTT, 0.0);
}

TEST(Service, MadeOnAConnectedChannelGetsOneConnectOnThePulseThreadAfterItIsWhole) {
    auto driver = std::make_shared<StubDriver>();
    driver->connected = true;
    auto channel = TBChannel::channelWithNumber(TBChannelState, "TBChannelState", driver);
    std::atomic<bool> constructed{false};
    auto service = TBService::clientServiceWithChannel<RecordingService>(channel, &constructed);
    ASSERT_TRUE(eventually([&] { return !service->snapshot().empty(); }));
    // The extra 50 ms gives a second connect time to appear before the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(service->snapshot(), (std::vector<std::string>{"connect"}));

    // The pulse thread is the one that ran it.
    std::thread::id pulse;
    std::atomic<bool> asked{false};
    // Posting a task to the pulse run loop and recording its thread id identifies the pulse
    // thread.
    TBSocketRunTime::pulseThread().runLoop().post([&] {
        pulse = std::this_thread::get_id();
        asked = true;
    });
    ASSERT_TRUE(eventually([&] { return asked.load(); }));
    EXPECT_EQ(service->connectThread, pulse);

    // Not connected: nothing scheduled.
    driver->connected = false;
    // The channel is created while the driver reports disconnected, so no connect may follow.
    auto quiet = TBService::clientServiceWithChannel<RecordingService>(
        TBChannel::channelWithNumber(TBChannelRPC, "TBChannelRPC", driver));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(quiet->snapshot().empty());
}

TEST(Service, DispatchesBatchesOrSingleMessagesPerTransport) {
    LogCapture log;
    auto driver = std::make_shared<StubDriver>();
    auto channel = TBChannel::channelWithNumber(TBChannelState, "TBChannelState", driver);
    auto service = TBService::clientServiceWithChannel<RecordingService>(channel);
    // RecordingService takes stream messages singly and datagrams in batches; BareService reports
    // no single-message datagram receiver.
    EXPECT_TRUE(service->streamSingleMessageReceiver());
    EXPECT_FALSE(service->dgramSingleMessageReceiver());

    std::vector<std::shared_ptr<TBReadData>> three{message("a"), message("b"), message("c")};
    // Three stream messages must give three single calls in order, and the same three datagrams a
    // single batch call.
    service->channelStreamDidReceiveMessages(*channel, three, 3);
    service->channelDgramDidReceiveMessages(*channel, three, 4);
    uint32_t ids[] = {9, 11};
    service->channelDgramDidLoseMessagesWithID(*channel, ids, 2, 4);
    EXPECT_EQ(service->snapshot(), (std::vector<std::string>{"stream 3 a", "stream 3 b", "stream 3 c", "dgram 4 a b c",
                                                             "lost 4 9 11"}));

    auto bare = TBService::clientServiceWithChannel<BareService>(
        TBChannel::channelWithNumber(TBChannelRPC, "TBChannelRPC", driver));
    EXPECT_FALSE(bare->dgramSingleMessageReceiver());
    // With no hooks, each callback logs the class name, the message count and the type.
    bare->channelDgramDidReceiveMessages(*bare->channel(), three, 5);
    bare->channelStreamDidReceiveMessages(*bare->channel(), three, 6);
    bare->channelDgramDidLoseMessagesWithID(*bare->channel(), ids, 2, 7);
    EXPECT_TRUE(consoleHas(log, "BareService unhandled 3 dgram messages of type: 5"));
    EXPECT_TRUE(consoleHas(log, "BareService unhandled 3 stream messages of type: 6"));
    EXPECT_TRUE(consoleHas(log, "BareService LOST 2 messages of type: 7"));
}

// Services on a real link to the simulated desktop, on both roads.
class ServiceOverLink : public ::testing::TestWithParam<vxpeer::LinkShape> {};

TEST_P(ServiceOverLink, ConnectsOnceExchangesBothWaysAndDisconnects) {
    std::atomic<int> desktopGot{0};
    std::mutex mutex;
    std::vector<std::string> desktopSaw;
    // The desktop handler runs on the peer's thread, so desktopSaw is guarded by the mutex and the
    // count is atomic for waitFor.
    vxtest::ServiceLink link({.shape = GetParam(), .setUp = [&](vxpeer::DesktopPeer& peer) {
                                  peer.setChannelHandler(TBChannelState, [&](const vxpeer::DesktopMessage& m) {
                                      std::lock_guard<std::mutex> guard(mutex);
                                      desktopSaw.push_back(std::to_string(m.type) + " " +
                                                           std::string(m.payload.begin(), m.payload.end()));
                                      ++desktopGot;
                                  });
                              }});
    auto service = TBService::clientServiceWithChannel<RecordingService>(link.channel(TBChannelState));
    TBError error;
    // The service must already have heard connect once this returns, as the check below requires.
    ASSERT_TRUE(link.connect(&error)) << error.description();
    EXPECT_EQ(service->snapshot(), (std::vector<std::string>{"connect"}));
    EXPECT_TRUE(link.channel(TBChannelState)->isConnected());

    EXPECT_TRUE(service->streamSendMessage(TBWriteData::writeDataWithBytes("up", 2), 3, &error));
    EXPECT_TRUE(service->dgramSendMessage(TBWriteData::writeDataWithBytes("dg", 2), 4, 77, &error));
    ASSERT_TRUE(link.peer().waitFor([&] { return desktopGot.load() == 2; }));
    {
        std::lock_guard<std::mutex> guard(mutex);
        // Stream and datagram messages travel separately, so their arrival order is not fixed and
        // the lines are sorted before comparing.
        std::sort(desktopSaw.begin(), desktopSaw.end());
        EXPECT_EQ(desktopSaw, (std::vector<std::string>{"3 up", "4 dg"}));
    }

    vxpeer::Bytes down{'d', 'n'};
    ASSERT_TRUE(link.peer().send(vxpeer::LinkPart::stream, TBChannelState, 5, down));
    // Datagram of type 6 on the second link part, with id 12.
    ASSERT_TRUE(link.peer().send(vxpeer::LinkPart::second, TBChannelState, 6, down, 12));
    ASSERT_TRUE(eventually([&] { return service->snapshot().size() == 3; }));
    auto calls = service->snapshot();
    // Sorting from the second entry keeps connect first while the two receipts may arrive in
    // either order.
    std::sort(calls.begin() + 1, calls.end());
    EXPECT_EQ(calls, (std::vector<std::string>{"connect", "dgram 6 dn", "stream 5 dn"}));

    // After disconnect returns, the last hook call must be disconnect, and sending must fail.
    link.disconnect();
    EXPECT_EQ(service->snapshot().back(), "disconnect");
    EXPECT_FALSE(service->streamSendMessage(TBWriteData::writeDataWithBytes("x", 1), 3, &error));
}

// Runs the link test once per shape, naming each run by linkShapeName.
INSTANTIATE_TEST_SUITE_P(Roads, ServiceOverLink, ::testing::Values(vxpeer::LinkShape::wifi, vxpeer::LinkShape::cable),
                         [](const auto& info) { return std::string(vxpeer::linkShapeName(info.param)); });

}  // namespace
