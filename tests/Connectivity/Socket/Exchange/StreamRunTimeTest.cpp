// The stream run time against a raw TCP peer that writes and reads the wire by hand.
#include <gtest/gtest.h>

#include <memory>

#include "Connectivity/Socket/Exchange/TBStreamSocketRunTime.h"
#include "LinkFixtures.h"
#include "Platform/Foundation/Clock.h"

namespace link_test {
namespace {

class StreamRunTimeTest : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        pair = streamPair();
    }
    void TearDown() override {
        if (runTime) runTime->close();
        LinkTest::TearDown();
    }
    void start(int64_t role) {
        runTime = TBStreamSocketRunTime::runTimeWithSocket(role == TBPeerRoleClient ? pair.client : pair.server, role);
        peer = role == TBPeerRoleClient ? pair.server : pair.client;
        ChannelRecorder::attach(recorder, *runTime, {5});
        runTime->startWithPulse(false);
    }

    SocketPair pair;
    std::shared_ptr<TBSocket> peer;
    std::shared_ptr<TBStreamSocketRunTime> runTime;
    std::shared_ptr<ChannelRecorder> recorder = std::make_shared<ChannelRecorder>();
};

TEST_F(StreamRunTimeTest, ClientAnswersWithEchoAndBytesReceived) {
    start(TBPeerRoleClient);
    // A stream pulse carries the time stamp alone: 40 bytes on the wire.
    sendRaw(peer, hex("00 07 24 00  00 01 20 00  00 00 00 80 93 dc c4 41"
                      "  7b 14 ae 47 e1 7a 94 3f  00 00 00 00 80 84 2e 41  b8 1e 85 eb 51 b8 9e 3f"));
    EXPECT_EQ(recvStreamMessage(peer), hex("00 08 14 00  00 02 08 00  00 00 00 80 93 dc c4 41"
                                           "  00 06 04 00  28 00 00 00"));
    EXPECT_EQ(runTime->RTT(), 0.02);

    // 120,000 bytes since that answer, this pulse included: two messages of 59,980 and the pulse.
    sendRaw(peer, message(5, 1, Bytes(59976, 0x5a)));
    sendRaw(peer, message(5, 1, Bytes(59976, 0xa5)));
    ASSERT_TRUE(waitUntil([&] { return recorder->messageCount() == 2; }));
    sendRaw(peer, message(0, 7, message(0, 1, cat({f64(1), f64(0.02), f64(1000000), f64(0.03)}))));
    EXPECT_EQ(recvStreamMessage(peer), message(0, 8, cat({message(0, 2, f64(1)), message(0, 6, u32(120000))})));
    EXPECT_EQ(runTime->totalBytesReceivedLast(), 120040u);
}

// A time stamp child shorter than its 32 bytes is ignored whole: no -1 is taken for a round trip
// and nothing is echoed.
TEST_F(StreamRunTimeTest, ShortTimestampIsIgnored) {
    start(TBPeerRoleClient);
    sendRaw(peer, message(0, 7, message(0, 1, cat({f64(1), f64(0.02)}))));
    EXPECT_EQ(recvStreamMessage(peer), message(0, 8, message(0, 6, u32(24))));
    EXPECT_EQ(runTime->RTT(), 0.01);
    EXPECT_EQ(runTime->throughput(), 512000);
    EXPECT_EQ(runTime->signalRTT(), 0.03);
}

// Bytes received over the pulse interval: 120,000 bytes in 0.05 s are 2,400,000 bytes per second.
TEST_F(StreamRunTimeTest, ServerMeasuresThroughputFromBytesReceived) {
    start(TBPeerRoleServer);
    runTime->setIdle(false);
    clock->advance(0.05);
    double first = pf::absoluteTimeNow();
    ASSERT_TRUE(waitUntilStill([&] { return runTime->rootMessageID() == 1; }));  // time stamp taken
    EXPECT_EQ(recvStreamMessage(peer),
              message(0, 7, message(0, 1, cat({f64(first), f64(0.01), f64(512000), f64(0.03)}))));
    sendRaw(peer, message(0, 8, cat({message(0, 2, f64(first)), message(0, 6, u32(40))})));
    // The run time stores the sample and then the average: wait for both.
    ASSERT_TRUE(waitUntil([&] { return runTime->lastThroughput() != 512000 && runTime->throughput() != 512000; }));
    // The first interval runs from nothing: a sample of next to nothing.
    double afterFirst = 0.1 * (40 / first) + 0.9 * 512000;
    EXPECT_NEAR(runTime->throughput(), afterFirst, 1e-6);

    clock->advance(0.05);
    double second = pf::absoluteTimeNow();
    ASSERT_TRUE(waitUntilStill([&] { return runTime->rootMessageID() == 2; }));
    ASSERT_FALSE(recvStreamMessage(peer).empty());
    sendRaw(peer, message(0, 8, cat({message(0, 2, f64(second)), message(0, 6, u32(120000))})));
    ASSERT_TRUE(waitUntil([&] { return runTime->lastThroughput() > 1000 && runTime->throughput() > afterFirst + 1; }));
    // The interval is 0.05 s plus what the nudges added while the first answer travelled (more of
    // them on a busy machine, so only its lower end is fixed).
    const double interval = second - first;
    EXPECT_GE(interval, 0.05);
    EXPECT_NEAR(runTime->lastThroughput(), 120000 / interval, 1e-3);
    EXPECT_NEAR(runTime->throughput(), 0.1 * (120000 / interval) + 0.9 * afterFirst, 1e-3);
    if (interval == 0.05) {
        EXPECT_EQ(runTime->lastThroughput(), 2400000);
    }
}

TEST_F(StreamRunTimeTest, SimulatedLossReportsDroppedMessages) {
    start(TBPeerRoleClient);
    runTime->setSimulationDrop(true, 3);
    for (uint32_t id = 1; id <= 7; id++) ASSERT_TRUE(runTime->sendMessage(payload(u32(id)), 5, 2, id, nullptr));
    // The first and every third after it never leave; the rest arrive in order.
    std::vector<uint32_t> arrived;
    while (arrived.size() < 4) {
        Bytes m = recvStreamMessage(peer);
        ASSERT_EQ(m.size(), 8u);
        arrived.push_back(readU32(m.data() + 4));
    }
    EXPECT_EQ(arrived, (std::vector<uint32_t>{2, 3, 5, 6}));
    clock->advance(0.1);
    ASSERT_TRUE(waitUntil([&] { return recorder->lostIDs(5).size() == 3; }));
    EXPECT_EQ(recorder->lostIDs(5), (std::vector<uint32_t>{1, 4, 7}));
}

}  // namespace
}  // namespace link_test
