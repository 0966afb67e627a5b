// The common run time: delivery in runs, receivers, control identifiers, the server's measurement
// and the life cycle.
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Connectivity/Socket/Exchange/TBDgramSocketRunTime.h"
#include "Connectivity/Socket/Exchange/TBStreamSocketRunTime.h"
#include "Connectivity/Socket/TBDgramTransmitter.h"
#include "CorvaKit/Data/TBWriteData.h"
#include "LinkFixtures.h"

namespace link_test {
namespace {

// Messages as a receiver hands them out, over storage the test keeps.
class Messages {
public:
    // Each payload gets its own heap block, so the bytes a reader is built over do not move when
    // storage_ grows. The reader is made from bytes.data() and bytes.size(), so this object must
    // outlive any span taken from it.
    void add(uint8_t channel, uint8_t type, Bytes payload) {
        storage_.push_back(std::make_unique<Bytes>(std::move(payload)));
        Bytes& bytes = *storage_.back();
        readers_.push_back(TBReadData::messageWithBytesNoCopy(bytes.data(), bytes.size(), false, 0, channel, type));
    }
    // Take the span only after the last add: it points into readers_, and a later push_back may
    // move that storage.
    TBMessages span() const { return TBMessages(readers_.data(), readers_.size()); }

private:
    std::vector<std::unique_ptr<Bytes>> storage_;
    std::vector<std::shared_ptr<TBReadData>> readers_;
};

class RunTimeTest : public LinkTest {
protected:
    // Replaces pair with a fresh connected stream pair on every call and builds the run time on
    // the end the role names: the client socket for TBPeerRoleClient, the server socket for any
    // other value. The opposite end stays in pair for the test to write raw bytes to.
    std::shared_ptr<TBSocketRunTime> streamRunTime(int64_t role) {
        pair = streamPair();
        return TBSocketRunTime::runTimeForSocket(role == TBPeerRoleClient ? pair.client : pair.server, role);
    }
    // Kept on the fixture so the peer end can be reached after streamRunTime returns, and so both
    // sockets live as long as the test does.
    SocketPair pair;
};

TEST_F(RunTimeTest, DeliversRunsOfOneChannelAndTypeInArrivalOrder) {
    auto runTime = streamRunTime(TBPeerRoleClient);
    auto recorder = std::make_shared<ChannelRecorder>();
    ChannelRecorder::attach(recorder, *runTime, {5, 6});

    Messages batch;
    batch.add(6, 1, {1});
    batch.add(6, 1, {2});
    batch.add(5, 2, {3});
    batch.add(6, 1, {4});
    batch.add(14, 1, {5});  // no such channel
    batch.add(3, 1, {6});   // nobody listens
    batch.add(6, 1, {7});
    runTime->postMessages(batch.span());

    auto got = recorder->batches();
    // Seven messages give four batches. Messages 1 and 2 form one run. Messages 4 and 7 stay apart
    // even though both are channel 6 type 1, because the channel-14 and channel-3 messages between
    // them end the run although neither is delivered.
    ASSERT_EQ(got.size(), 4u);
    struct Expected {
        uint8_t channel, type;
        std::vector<Bytes> payloads;
    } expected[] = {{6, 1, {{1}, {2}}}, {5, 2, {{3}}}, {6, 1, {{4}}}, {6, 1, {{7}}}};
    for (size_t i = 0; i < got.size(); i++) {
        EXPECT_EQ(got[i].channel, expected[i].channel) << i;
        EXPECT_EQ(got[i].type, expected[i].type) << i;
        EXPECT_EQ(got[i].payloads, expected[i].payloads) << i;
    }
    // The two undelivered messages are reported apart, each exactly once: channel 14 as invalid,
    // and channel 3 as having no receiver.
    EXPECT_EQ(countLines("TBStreamSocketRunTime invalid channel 14"), 1u);
    EXPECT_EQ(countLines("No receiver for channel:3 recv messages #:1"), 1u);
}

// A run time given a lock of its own (a simulated desktop in the tablet's process) delivers under
// that lock: its deliveries do not wait while the process's shared lock is held.
TEST_F(RunTimeTest, ARunTimeWithALockOfItsOwnDeliversWhileTheSharedOneIsHeld) {
    auto runTime = streamRunTime(TBPeerRoleServer);
    // From here this run time delivers under a lock of its own rather than under the process's
    // shared one.
    runTime->setDeliveryLock(TBMessageDeliveryLock::makeSeparate());
    auto target = std::make_shared<int>(0);
    std::atomic<bool> insideALock{false};
    runTime->setReceiverTarget(target, 5, [&](TBSocketRunTime&, TBMessages, uint8_t, uint8_t) {
        // Records whether the delivering thread holds a delivery lock. This shows that delivery
        // still happens under a lock, just not the shared one held below.
        insideALock.store(TBMessageDeliveryLock::isHeldByCurrentThread());
    });
    Messages batch;
    batch.add(5, 2, {1});
    std::atomic<bool> delivered{false};
    // The main thread takes the shared lock before the poster starts. If delivery went through the
    // shared lock, postMessages would block and waitUntil would time out.
    TBMessageDeliveryLock::sharedLock().lock();
    std::thread poster([&] {
        runTime->postMessages(batch.span());
        delivered.store(true);
    });
    const bool deliveredWhileHeld = waitUntil([&] { return delivered.load(); });
    // Unlocked only after the wait. If delivery did block on the shared lock, the poster can then
    // finish, so join below cannot hang.
    TBMessageDeliveryLock::sharedLock().unlock();
    poster.join();
    EXPECT_TRUE(deliveredWhileHeld);
    EXPECT_TRUE(insideALock.load());
}

// The tablet's end of a link (the client) receives and sends on the processors set aside for the
// pen's threads; the desktop's stream end (the server: the simulated desktop, in the tablet's
// process in the tests and benchmarks) never runs there, so the bulk it takes does not hold the
// pen's threads.
TEST_F(RunTimeTest, OnlyTheTabletsEndRunsOnTheProcessorsSetAsideForThePen) {
    const std::vector<int> pen = penProcessors();
    // On a machine with no pen processors there is nothing to compare against, so the test is
    // skipped rather than failed.
    if (pen.empty()) GTEST_SKIP() << "no processors are set aside for the pen here";
    for (int64_t role : {TBPeerRoleClient, TBPeerRoleServer}) {
        SCOPED_TRACE(role == TBPeerRoleClient ? "the tablet's end" : "the desktop's end");
        auto runTime = streamRunTime(role);
        auto recorder = std::make_shared<ChannelRecorder>();
        std::mutex lock;
        std::vector<int> receivedOn;
        // Runs on the receiving thread and records the processors it may run on. The mutex guards
        // against the test thread reading the vector at the same time.
        recorder->onReceive = [&] {
            std::lock_guard<std::mutex> guard(lock);
            receivedOn = currentProcessors();
        };
        ChannelRecorder::attach(recorder, *runTime, {5});
        runTime->startWithPulse(false);
        // Written on the end opposite the run time, so the message arrives through the run time's
        // own receive thread.
        sendRaw(role == TBPeerRoleClient ? pair.server : pair.client, message(5, 1, {1, 2, 3}));
        ASSERT_TRUE(waitUntil([&] { return recorder->messageCount() == 1; }));
        // Closed before receivedOn is read, so no later delivery can overwrite it during the
        // check.
        runTime->close();
        std::lock_guard<std::mutex> guard(lock);
        if (role == TBPeerRoleClient)
            EXPECT_EQ(receivedOn, pen);
        else
            EXPECT_FALSE(sharesAny(receivedOn, pen)) << "received on a processor set aside for the pen";
    }

    // Delegate that notes the processors of the thread a transmitter sends from, at the moment
    // just before a packet goes out.
    class Where : public TBDgramTransmitterDelegate {
    public:
        void transmitterWillSendPacket(TBDgramTransmitter&, const std::shared_ptr<TBWriteData>&,
                                       const std::vector<std::shared_ptr<TBWriteData>>&) override {
            std::lock_guard<std::mutex> guard(lock);
            sentOn = currentProcessors();
        }
        std::mutex lock;
        std::vector<int> sentOn;
    };
    // Only the pen kind must run exactly on the pen's processors. The answering and bulk kinds
    // must share none of them.
    for (TBTransmitterThread kind : {TBTransmitterThread::pen, TBTransmitterThread::answering, TBTransmitterThread::bulk}) {
        SCOPED_TRACE(kind == TBTransmitterThread::pen ? "the pen's transmitter" : "another transmitter");
        SocketPair datagrams = dgramPair();
        auto where = std::make_shared<Where>();
        auto transmitter = TBDgramTransmitter::transmitterWithSocket(datagrams.client, kTBDgramTransmitterPacketLength,
                                                                     kTBTransmitterQueueCapacity, kind);
        transmitter->setDelegate(where);
        auto data = TBWriteData::writeDataWithPayloadCapacity(3);
        ASSERT_TRUE(data && data->addPayload(Bytes{1, 2, 3}.data(), 3));
        ASSERT_TRUE(transmitter->sendMessage(data, 5, 1, 0));
        ASSERT_TRUE(waitUntil([&] {
            std::lock_guard<std::mutex> guard(where->lock);
            return !where->sentOn.empty();
        }));
        // Stopped before sentOn is read, so the check sees a settled value.
        transmitter->stop();
        std::lock_guard<std::mutex> guard(where->lock);
        if (kind == TBTransmitterThread::pen)
            EXPECT_EQ(where->sentOn, pen);
        else
            EXPECT_FALSE(sharesAny(where->sentOn, pen)) << "sent on a processor set aside for the pen";
    }
}

TEST_F(RunTimeTest, ReceiverRegistrationRules) {
    auto runTime = streamRunTime(TBPeerRoleClient);
    auto recorder = std::make_shared<ChannelRecorder>();

    // Channel 0 stays the run time's own.
    runTime->setReceiverTarget(recorder, 0, &ChannelRecorder::receive, &ChannelRecorder::lose);
    // The channel-0 registration is refused with exactly one log line.
    EXPECT_EQ(countLines("Channel zero is reserved"), 1u);
    // No target, or no receive operation: nothing changes.
    runTime->setReceiverTarget(std::shared_ptr<ChannelRecorder>(), 7, &ChannelRecorder::receive);
    using Receive = void (ChannelRecorder::*)(TBSocketRunTime&, TBMessages, uint8_t, uint8_t);
    runTime->setReceiverTarget(recorder, 7, static_cast<Receive>(nullptr), &ChannelRecorder::lose);
    // The null-target call and the null-receive call each log this refusal, so the count is 2.
    EXPECT_EQ(countLines("doesn't respond to"), 2u);

    Messages batch;
    batch.add(0, 9, {0});  // a backup pulse: ignored by channel 0
    batch.add(7, 1, {1});
    runTime->postMessages(batch.span());
    // Nothing is registered on channel 7 yet, so no batch is recorded and the miss is logged once.
    EXPECT_TRUE(recorder->batches().empty());
    EXPECT_EQ(countLines("No receiver for channel:7 recv messages #:1"), 1u);

    // A loss operation is optional; a target that is gone is no receiver.
    auto other = std::make_shared<ChannelRecorder>();
    runTime->setReceiverTarget(other, 7, &ChannelRecorder::receive);
    uint32_t id = 42;
    // Channel 7 now has a receiver but no loss operation. This loss report is dropped quietly:
    // other records no loss and nothing is logged.
    runTime->didLoseMessages(&id, 1, 7, 1);
    runTime->postMessages(batch.span());
    // Only the channel-7 message counts; the channel-0 message in the same batch is never handed
    // to a receiver.
    EXPECT_EQ(other->messageCount(), 1u);
    EXPECT_TRUE(other->losses().empty());

    ChannelRecorder::attach(other, *runTime, {8});
    other.reset();
    // After the test releases its last reference to the target, the loss report on channel 8 finds
    // no receiver.
    runTime->didLoseMessages(&id, 1, 8, 1);
    EXPECT_EQ(countLines("No receiver for channel:8 lost messages #:1"), 1u);
}

TEST_F(RunTimeTest, ControlMessagesCountFromThreeMillionAndOne) {
    auto runTime = streamRunTime(TBPeerRoleClient);
    auto first = payload({1});
    auto second = payload({2});
    ASSERT_TRUE(runTime->sendRootMessage(first, kTBRootMessageBackupPulse, nullptr));
    ASSERT_TRUE(runTime->sendRootMessage(second, kTBRootMessageBackupPulse, nullptr));
    // Control messages are numbered from a counter that starts at 0, plus 3,000,000. The first
    // send moves the counter to 1, giving 3000001; the second gives 3000002, and rootMessageID
    // then reads 2.
    EXPECT_EQ(first->ID(), 3000001u);
    EXPECT_EQ(second->ID(), 3000002u);
    EXPECT_EQ(runTime->rootMessageID(), 2u);
    // A channel's own identifier travels unchanged.
    auto message = payload({3});
    // A channel message keeps the identifier the caller passed (77) and does not draw from the
    // control counter.
    ASSERT_TRUE(runTime->sendMessage(message, 5, 2, 77, nullptr));
    EXPECT_EQ(message->ID(), 77u);
}

// The server's measurement from the echoed time stamps, driven through channel 0.
TEST_F(RunTimeTest, ServerMeasuresRoundTripFromEchoedTimestamps) {
    pair = dgramPair();
    auto runTime = TBSocketRunTime::runTimeForSocket(pair.server, TBPeerRoleServer);
    ASSERT_EQ(runTime->RTT(), 0);  // the datagram run time starts from nothing

    // Wraps the children in a channel-0 PulseBack and posts it as if it had been received.
    auto echo = [&](Bytes children) {
        Messages m;
        m.add(0, kTBRootMessagePulseBack, std::move(children));
        runTime->postMessages(m.span());
    };
    double now = pf::absoluteTimeNow();
    // The echoed stamp is 0.02 s old, and the first sample is taken whole: both RTT and lastRTT
    // become 0.02.
    echo(message(0, 2, f64(now - 0.02)));
    // Times since 2001 carry about 1e-7 s of rounding.
    EXPECT_NEAR(runTime->RTT(), 0.02, 1e-6);
    EXPECT_NEAR(runTime->lastRTT(), 0.02, 1e-6);

    // now is read again after the clock moves, so the second sample is exactly 0.04 s.
    advance(0.05);
    now = pf::absoluteTimeNow();
    runTime->setSignalRTT(0.03);
    echo(message(0, 2, f64(now - 0.04)));
    // 0.022 matches 0.9 × 0.02 + 0.1 × 0.04, a weighted average of the old RTT and the new sample.
    // lastRTT holds the raw sample of 0.04.
    EXPECT_NEAR(runTime->RTT(), 0.022, 1e-6);
    EXPECT_NEAR(runTime->signalRTT(), 0.0301, 1e-6);
    EXPECT_NEAR(runTime->lastRTT(), 0.04, 1e-6);

    // Nothing that is not one of our time stamps moves the averages: too short, from the future,
    // not a number. An unknown child is logged.
    TBNetworkQuality before = runTime->networkQuality();
    // Four children: a 4-byte stamp, a stamp 5 s ahead, a NaN stamp, and an unknown child of type
    // 9. Only the last one is logged.
    echo(cat({message(0, 2, {1, 2, 3, 4}), message(0, 2, f64(now + 5)), message(0, 2, f64(std::nan(""))),
              message(0, 9, {0})}));
    TBNetworkQuality after = runTime->networkQuality();
    // Exact equality is used because none of the rejected stamps may touch any of the averages.
    EXPECT_EQ(after.RTT, before.RTT);
    EXPECT_EQ(after.lastRTT, before.lastRTT);
    EXPECT_EQ(after.signalRTT, before.signalRTT);
    EXPECT_EQ(countLines("Unhandled PulseBack child msg type: 9"), 1u);
}

TEST_F(RunTimeTest, UnknownControlTypesAreLoggedAndIgnored) {
    auto runTime = streamRunTime(TBPeerRoleClient);
    Messages m;
    m.add(0, 12, {1, 2});
    runTime->postMessages(m.span());
    EXPECT_EQ(countLines("Unknown message type: 12"), 1u);
}

TEST_F(RunTimeTest, LifeCycle) {
    auto runTime = streamRunTime(TBPeerRoleClient);
    EXPECT_FALSE(runTime->isRunning());
    runTime->startWithPulse(false);
    EXPECT_TRUE(runTime->isRunning());
    EXPECT_FALSE(runTime->receiveThreadDidExit());
    // A second start is refused with a log line; the run time keeps running.
    runTime->startWithPulse(false);
    EXPECT_EQ(countLines("_receiverThread was started already! bailing out"), 1u);

    // Closed from outside any delivery: the receive thread has left when close returns.
    runTime->close();
    EXPECT_FALSE(runTime->isRunning());
    EXPECT_TRUE(runTime->receiveThreadDidExit());
    // A negative descriptor shows that close also closed the client socket the run time was built
    // on.
    EXPECT_LT(pair.client->descriptor(), 0);

    // Closing twice is logged; starting after close is refused.
    runTime->close();
    EXPECT_EQ(countLines("already closed"), 1u);
    runTime->startWithPulse(false);
    EXPECT_EQ(countLines("runtime has been closed"), 1u);
    runTime->setIdle(true);
    // setIdle on a closed run time changes nothing.
    EXPECT_FALSE(runTime->idle());
    // Nothing is sent or delivered once closed.
    EXPECT_FALSE(runTime->sendMessage(payload({1}), 5, 1, 0, nullptr));
}

TEST_F(RunTimeTest, CreationFollowsTheSocketType) {
    auto dgram = boundDgram();
    auto stream = TBSocket::streamSocketIPv4();
    EXPECT_STREQ(TBSocketRunTime::runTimeForSocket(dgram, TBPeerRoleClient)->className(), "TBDgramSocketRunTime");
    EXPECT_STREQ(TBSocketRunTime::runTimeForSocket(stream, TBPeerRoleClient)->className(), "TBStreamSocketRunTime");
    // A null socket yields no run time, and its type is logged as 0.
    EXPECT_FALSE(TBSocketRunTime::runTimeForSocket(nullptr, TBPeerRoleClient));
    EXPECT_EQ(countLines("Unknown socket type: 0"), 1u);
    EXPECT_FALSE(TBDgramSocketRunTime::runTimeWithSocket(stream, TBPeerRoleClient));
    EXPECT_EQ(countLines("Expected socket of type SOCK_DGRAM"), 1u);
    EXPECT_FALSE(TBStreamSocketRunTime::runTimeWithSocket(dgram, TBPeerRoleClient));
    EXPECT_EQ(countLines("Expected socket of type SOCK_STREAM"), 1u);

    auto made = TBSocketRunTime::runTimeForSocket(dgram, TBPeerRoleClient);
    // The datagram run time has its keep-alive timer on and its RTT starts at 0. The stream run
    // time has the timer off and starts from fixed figures.
    EXPECT_TRUE(made->keepAliveTimerEnabled());
    EXPECT_EQ(made->RTT(), 0);
    auto streamMade = TBSocketRunTime::runTimeForSocket(stream, TBPeerRoleClient);
    EXPECT_FALSE(streamMade->keepAliveTimerEnabled());
    TBNetworkQuality q = streamMade->networkQuality();
    EXPECT_EQ(q.RTT, 0.01);
    EXPECT_EQ(q.throughput, 512000);
    EXPECT_EQ(q.lastRTT, 0.01);
    EXPECT_EQ(q.lastThroughput, 512000);
    EXPECT_EQ(q.signalRTT, 0.03);
}

TEST_F(RunTimeTest, OnePulseThreadPerProcess) {
    auto& thread = TBSocketRunTime::pulseThread();
    // The same object comes back on every call.
    EXPECT_EQ(&thread, &TBSocketRunTime::pulseThread());
    EXPECT_EQ(thread.name(), "Pulse (TBSocketRunTime)");
}

}  // namespace
}  // namespace link_test
