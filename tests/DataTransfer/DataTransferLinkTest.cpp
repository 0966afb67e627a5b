// Named data transfers against the simulated desktop, on both roads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <map>
#include <string>
#include <vector>

#include "../CorvaKit/Utils/LogCapture.h"
#include "ChannelTesting/ServiceLink.h"
#include "Connectivity/Socket/Exchange/TBStreamSocketRunTime.h"
#include "Connectivity/Socket/TBStreamTransmitter.h"
#include "CorvaKit/Data/TBReadData.h"
#include "CorvaKit/Utils/TBLog.h"
#include "DataTransfer/TBDataTransferService.h"
#include "DesktopPeer/PeerDataTransfer.h"
#include "Platform/Foundation/RunLoop.h"

namespace {

using pf::Value;

using vxtest::pumpUntil;

// Fills length bytes from the index and a seed; the i >> 11 term moves the pattern along every
// 2048 bytes so it does not simply repeat every 256, and each seed gives a different blob.
std::vector<uint8_t> seededPattern(size_t length, uint8_t seed) {
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + seed + (i >> 11));
    return bytes;
}

// Serves copies of the stored blobs by name and answers nullopt for any name it does not hold.
class Blobs : public TBDataProviderProtocol {
public:
    std::optional<std::vector<uint8_t>> provideDataForIdentifier(const std::string& identifier,
                                                                 TBDataTransferService& service) override {
        auto found = data.find(identifier);
        if (found == data.end()) return std::nullopt;
        return found->second;
    }
    std::map<std::string, std::vector<uint8_t>> data;
};

// Parameterised by link shape, so each test runs once over wifi and once over cable.
class TransferOverLink : public ::testing::TestWithParam<vxpeer::LinkShape> {};

TEST_P(TransferOverLink, TheDesktopPullsNamedDataByteExact) {
    utils_test::LogCapture log;
    log.load();
    for (int i = 0; i < 20; ++i) TBLogAlways("tail line %d", i);

    vxpeer::PeerDataTransfer desktop;
    // The desktop's transfer handler is attached to the simulated peer through the link's setUp
    // hook.
    vxtest::ServiceLink link({.shape = GetParam(), .setUp = [&](vxpeer::DesktopPeer& peer) { desktop.attach(peer); }});
    auto transfer = TBService::clientServiceWithChannel<TBDataTransferService>(link.channel(TBChannelDataTransfer));
    auto blobs = std::make_shared<Blobs>();
    struct Row {
        const char* name;
        size_t length;
        size_t chunks;
    } rows[] = {{"exact", 1300, 1}, {"one-more", 1301, 2}, {"five-mib", 5242880, 4033}};
    // Each blob gets its own seed, so a blob served under the wrong name would not compare equal.
    uint8_t seed = 1;
    for (const Row& row : rows) {
        blobs->data[row.name] = seededPattern(row.length, seed++);
        // The same provider object is registered under every name; it looks the name up in its own
        // map.
        transfer->registerDataProvider(blobs, row.name);
    }
    transfer->registerDataProvider(std::make_shared<TBLogTailDataProvider>(), "ios-app.log");
    ASSERT_TRUE(link.connect());

    for (const Row& row : rows) {
        ASSERT_TRUE(desktop.request(row.name));
        // Each request is waited on for up to 30 seconds before the next one is sent, and pulled()
        // is read only once it reports finished.
        ASSERT_TRUE(link.peer().waitFor([&] { return desktop.pulled().finished; }, 30)) << row.name;
        auto pulled = desktop.pulled();
        // The header carries the name under ID and the full byte count under len.
        EXPECT_EQ(pulled.header, Value(Value::Dictionary{{"ID", row.name}, {"len", row.length}})) << row.name;
        ASSERT_EQ(pulled.chunkTypes.size(), row.chunks) << row.name;
        for (size_t i = 0; i < row.chunks; ++i) {
            // Every chunk but the last has type 4 and a full 1300 bytes; only the last has type 5,
            // and its length is left to the byte comparison below.
            EXPECT_EQ(pulled.chunkTypes[i], i + 1 == row.chunks ? 5 : 4) << row.name << " chunk " << i;
            if (i + 1 < row.chunks) {
                EXPECT_EQ(pulled.chunkLengths[i], 1300u) << row.name << " chunk " << i;
            }
        }
        EXPECT_TRUE(pulled.data == blobs->data[row.name]) << row.name;
    }

    // A name with no provider is answered not-found, and the answer echoes the name.
    ASSERT_TRUE(desktop.request("no-such-thing"));
    ASSERT_TRUE(link.peer().waitFor([&] { return desktop.pulled().finished; }));
    EXPECT_TRUE(desktop.pulled().notFound);
    EXPECT_EQ(desktop.pulled().notFoundIdentifier, "no-such-thing");

    ASSERT_TRUE(desktop.request("ios-app.log"));
    ASSERT_TRUE(link.peer().waitFor([&] { return desktop.pulled().finished; }));
    const auto tail = desktop.pulled().data;
    std::string served(tail.begin(), tail.end());
    EXPECT_NE(served.find("tail line 19"), std::string::npos);
    // The served bytes must be a prefix of the captured log text and must contain the last line
    // written.
    EXPECT_EQ(served, log.logText().substr(0, served.size()));
}

// A service on another channel that notes what reaches it.
class Listener : public TBService {
public:
    using TBService::TBService;
    // Datagram and stream deliveries both count, so one message sent over each road brings the
    // count to 2.
    void dgramDidReceiveMessage(const std::shared_ptr<TBReadData>&, uint8_t) override { ++received; }
    void streamDidReceiveMessage(const std::shared_ptr<TBReadData>&, uint8_t) override { ++received; }
    std::atomic<int> received{0};
};

// A provider that takes its time (a large file on a slow disk): it answers once let go.
class SlowBlob : public TBDataProviderProtocol {
public:
    // Blocks the serving thread until release is called or 20 seconds pass, then serves a 5 MiB
    // pattern either way; entered is set and signalled first so the test knows the service is
    // inside the provider.
    std::optional<std::vector<uint8_t>> provideDataForIdentifier(const std::string&, TBDataTransferService&) override {
        std::unique_lock<std::mutex> lock(mutex);
        entered = true;
        changed.notify_all();
        // The predicate form of wait_for rechecks released, so a release that comes before the
        // wait, or a spurious wakeup, is handled.
        changed.wait_for(lock, std::chrono::seconds(20), [&] { return released; });
        return seededPattern(5242880, 3);
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }
    // Returns false if the provider was not entered within 20 seconds.
    bool waitEntered() {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return entered; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
};

// Serving a pull holds nothing the rest of the link waits for: while the data is read, the
// desktop's other messages (the pen's acknowledgements among them) are still delivered, and the
// chunks go out in pieces that leave the stream's queue room for everything else.
TEST_P(TransferOverLink, ServingAPullHoldsNoOtherDeliveryAndLeavesRoomInTheQueue) {
    vxpeer::PeerDataTransfer desktop;
    vxtest::ServiceLink link({.shape = GetParam(), .setUp = [&](vxpeer::DesktopPeer& peer) { desktop.attach(peer); }});
    auto transfer = TBService::clientServiceWithChannel<TBDataTransferService>(link.channel(TBChannelDataTransfer));
    auto listener = TBService::clientServiceWithChannel<Listener>(link.channel(12));
    auto slow = std::make_shared<SlowBlob>();
    transfer->registerDataProvider(slow, "slow");
    ASSERT_TRUE(link.connect());

    ASSERT_TRUE(desktop.request("slow"));
    ASSERT_TRUE(slow->waitEntered());
    // While the provider is still blocked, one message goes through the peer's second part and one
    // through its stream, both on channel 12.
    ASSERT_TRUE(link.peer().send(vxpeer::LinkPart::second, 12, 1, {1, 2, 3}));
    ASSERT_TRUE(link.peer().send(vxpeer::LinkPart::stream, 12, 1, {4, 5, 6}));
    const bool delivered = link.peer().waitFor([&] { return listener->received.load() == 2; }, 10);
    // The provider is released only after the deliveries were waited for, so both messages had to
    // pass while it was still blocked.
    slow->release();
    EXPECT_TRUE(delivered) << "a message of another channel waited for the provider";

    // The stream's queue, watched while the 5 MiB go out.
    auto stream = std::dynamic_pointer_cast<TBStreamSocketRunTime>(link.driver()->streamRunTime());
    ASSERT_TRUE(stream && stream->transmitter());
    // most keeps the highest queue count seen while the 5 MiB pull runs, polled in a busy loop
    // capped at 60 seconds.
    uint64_t most = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!desktop.pulled().finished && std::chrono::steady_clock::now() < deadline)
        most = std::max(most, stream->transmitter()->queueCount());
    ASSERT_TRUE(desktop.pulled().finished);
    EXPECT_TRUE(desktop.pulled().data == seededPattern(5242880, 3));
    // The room the chunks leave is there for the rest of the link: its pulses and answers may
    // take a little of it while the chunks wait.
    EXPECT_LE(most, TBDataTransferService::kMaxQueuedMessages + 16);
}

TEST_P(TransferOverLink, TheTabletPullsFromTheDesktopAndALostLinkEndsTheRequest) {
    utils_test::TempDir dir;
    vxpeer::PeerDataTransfer desktop;
    // 4000 bytes served by the desktop arrive as three 1300-byte chunks and a 100-byte last.
    auto data = seededPattern(4000, 9);
    desktop.serve("desk.bin", data);
    vxtest::ServiceLink link({.shape = GetParam(), .setUp = [&](vxpeer::DesktopPeer& peer) { desktop.attach(peer); }});
    auto transfer = TBService::clientServiceWithChannel<TBDataTransferService>(link.channel(TBChannelDataTransfer));
    ASSERT_TRUE(link.connect());

    std::vector<std::pair<int64_t, std::string>> ends;
    std::vector<double> progress;
    // Each end is recorded as an error code and an identifier, with -1 standing for no error.
    auto completion = [&](const TBError& e, const std::string& id) { ends.push_back({e ? e.code() : -1, id}); };
    const std::string path = dir.path() + "/desk.bin";
    transfer->requestDataForIdentifier("desk.bin", path, [&](const std::string&, double f) { progress.push_back(f); },
                                       completion);
    ASSERT_TRUE(pumpUntil([&] { return !ends.empty(); }));
    EXPECT_EQ(ends, (std::vector<std::pair<int64_t, std::string>>{{-1, "desk.bin"}}));
    // Progress comes once for each chunk before the last: three reports for the 4000 bytes.
    EXPECT_EQ(progress.size(), 3u);
    std::string written = utils_test::readFile(path);
    EXPECT_TRUE(std::vector<uint8_t>(written.begin(), written.end()) == data);

    transfer->requestDataForIdentifier("unknown", path, nullptr, completion);
    ASSERT_TRUE(pumpUntil([&] { return ends.size() == 2; }));
    // A name the desktop does not serve ends with code 1.
    EXPECT_EQ(ends.back(), std::make_pair(int64_t(1), std::string("unknown")));

    // The desktop keeps quiet about this one; the connection's end answers it.
    link.peer().setChannelHandler(vxpeer::PeerDataTransfer::kChannel, nullptr);
    transfer->requestDataForIdentifier("desk.bin", path, nullptr, completion);
    link.disconnect();
    ASSERT_TRUE(pumpUntil([&] { return ends.size() == 3; }));
    EXPECT_EQ(ends.back(), std::make_pair(int64_t(2), std::string("desk.bin")));
    // Draining the main loop afterwards shows that no second completion arrives for the cut
    // request.
    pf::mainRunLoop().runUntilIdle();
    EXPECT_EQ(ends.size(), 3u);
}

// The name printer turns each link shape into the test-name suffix.
INSTANTIATE_TEST_SUITE_P(Roads, TransferOverLink, ::testing::Values(vxpeer::LinkShape::wifi, vxpeer::LinkShape::cable),
                         [](const auto& info) { return std::string(vxpeer::linkShapeName(info.param)); });

}  // namespace
