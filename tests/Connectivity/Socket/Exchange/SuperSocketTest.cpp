// The super socket: creation, start, idle, failures, and both roles talking over loopback in the
// Wi-Fi shape (TCP + UDP) and the cable shape (two TCP connections).
#include <poll.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "Connectivity/Socket/Exchange/TBDgramSocketRunTime.h"
#include "Connectivity/Socket/Exchange/TBStreamSocketRunTime.h"
#include "LinkFixtures.h"

namespace link_test {
namespace {

// wifi pairs a stream socket with a datagram socket; cable pairs two stream sockets.
enum class Shape { wifi, cable };

struct Link {
    SocketPair stream;
    SocketPair second;
    std::shared_ptr<TBSuperSocket> client;
    std::shared_ptr<TBSuperSocket> server;
};

// A caller-supplied second pair is used when its client end is set; otherwise a fresh datagram
// pair is made for wifi and a stream pair for cable. The client super socket takes the client ends
// and the server takes the server ends.
Link makeLink(Shape shape, SocketPair second = {}) {
    Link link;
    link.stream = streamPair();
    link.second = second.client ? second : shape == Shape::wifi ? dgramPair() : streamPair();
    link.client = TBSuperSocket::superSocketWithStreamSocket(link.stream.client, link.second.client, TBPeerRoleClient);
    link.server = TBSuperSocket::superSocketWithStreamSocket(link.stream.server, link.second.server, TBPeerRoleServer);
    return link;
}

class SuperSocketTest : public LinkTest {
protected:
    void TearDown() override {
        // Only links still open are closed, so a test that already closed its link does not log a
        // second close.
        if (link_.client && !link_.client->streamRunTime()->isClosed()) link_.client->close();
        if (link_.server && !link_.server->streamRunTime()->isClosed()) link_.server->close();
        LinkTest::TearDown();
    }
    Link link_;
};

TEST_F(SuperSocketTest, CreationRefusesMissingOrSharedSockets) {
    auto socket = TBSocket::streamSocketIPv4();
    auto other = boundDgram();
    struct Case {
        std::shared_ptr<TBSocket> stream, dgram;
        const char* line;
    } cases[] = {{nullptr, other, "streamSocket is nil"},
                 {socket, nullptr, "dgramSocket is nil"},
                 {socket, socket, "dgramSocket == streamSocket, something is wrong!"}};
    for (const auto& c : cases) {
        EXPECT_FALSE(TBSuperSocket::superSocketWithStreamSocket(c.stream, c.dgram, TBPeerRoleClient)) << c.line;
        EXPECT_EQ(countLines(c.line), 1u) << c.line;
    }
}

TEST_F(SuperSocketTest, RunTimesFollowTheSocketTypes) {
    struct Case {
        Shape shape;
        const char* second;
    } cases[] = {{Shape::wifi, "TBDgramSocketRunTime"}, {Shape::cable, "TBStreamSocketRunTime"}};
    for (const auto& c : cases) {
        Link link = makeLink(c.shape);
        // Only the second run time follows the shape. In both shapes it is the only one with the
        // keep-alive timer.
        EXPECT_STREQ(link.client->dgramRunTime()->className(), c.second);
        EXPECT_STREQ(link.client->streamRunTime()->className(), "TBStreamSocketRunTime");
        EXPECT_TRUE(link.client->dgramRunTime()->keepAliveTimerEnabled());
        EXPECT_FALSE(link.client->streamRunTime()->keepAliveTimerEnabled());
        EXPECT_EQ(link.client->dgramSocket(), link.second.client);
        EXPECT_EQ(link.client->role(), TBPeerRoleClient);
        // The description, with its address masked, must begin with the class name.
        EXPECT_EQ(utils_test::withoutAddresses(link.client->description()).rfind("<TBSuperSocket:0x? (", 0), 0u);
        link.client->close();
        link.server->close();
    }
}

TEST_F(SuperSocketTest, StartsOnceAndIsIdleOnlyWhenBothAre) {
    link_ = makeLink(Shape::wifi);
    auto& s = link_.client;
    s->start();
    EXPECT_TRUE(s->dgramRunTime()->isRunning());
    EXPECT_TRUE(s->streamRunTime()->isRunning());
    s->start();
    // A second start is refused with a log line.
    EXPECT_EQ(countLines("socket runtimes started already, bailing out"), 1u);

    EXPECT_FALSE(s->idle());
    s->streamRunTime()->setIdle(true);
    // The stream run time being idle is not enough: the super socket is idle only once both of its
    // run times are.
    EXPECT_FALSE(s->idle());
    s->setIdle(true);
    EXPECT_TRUE(s->idle());
    s->setIdle(false);
    // setIdle(false) on the super socket clears idle on both run times.
    EXPECT_FALSE(s->dgramRunTime()->idle());
    EXPECT_FALSE(s->streamRunTime()->idle());
}

// Nothing heard for more than 5 s: the second socket's run time reports the keep-alive time-out
// every second, on the main loop, without stalling it, until it is set idle.
TEST_F(SuperSocketTest, KeepAliveTimeOutOnEitherShape) {
    struct Case {
        Shape shape;
        const char* domain;
    } cases[] = {{Shape::wifi, "TBDgramSocketRunTime"}, {Shape::cable, "TBStreamSocketRunTime"}};
    for (const auto& c : cases) {
        Link link = makeLink(c.shape);
        auto failures = std::make_shared<FailureRecorder>();
        link.client->setDelegate(failures);
        link.client->start();
        // Five seconds of silence are not enough for a time-out; the report needs more than 5 s.
        for (int second = 1; second <= 5; second++) advance(1.0);
        EXPECT_EQ(failures->failures().size(), 0u);

        auto before = std::chrono::steady_clock::now();
        advance(1.0);
        advance(1.0);
        // Two reports 1 s apart on the main loop: no throttle pause there (a liveness bound).
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));
        auto got = failures->failures();
        ASSERT_EQ(got.size(), 2u);
        for (const auto& f : got) {
            // The report names "dgram recv" even in the cable shape, where the second socket is a
            // stream socket. The error domain is the second run time's class name, with code 10.
            EXPECT_EQ(f.which, "dgram recv");
            EXPECT_EQ(f.error.domain(), c.domain);
            EXPECT_EQ(f.error.code(), 10);
            EXPECT_EQ(f.error.text(), "KeepAlive timeout");
        }
        link.client->setIdle(true);
        advance(3.0);
        // Once the client is idle, 3 more seconds add no reports.
        EXPECT_EQ(failures->failures().size(), 2u);
        link.client->close();
        link.server->close();
    }
}

// Both roles over loopback: the server pulses on both sockets, the client answers and adopts the
// server's figures, the server measures, and channel messages go both ways.
TEST_F(SuperSocketTest, ServerAndClientTalkInEitherShape) {
    for (Shape shape : {Shape::wifi, Shape::cable}) {
        Link link = makeLink(shape);
        auto clientFailures = std::make_shared<FailureRecorder>();
        auto serverFailures = std::make_shared<FailureRecorder>();
        link.client->setDelegate(clientFailures);
        link.server->setDelegate(serverFailures);
        auto atClient = std::make_shared<ChannelRecorder>();
        auto atServer = std::make_shared<ChannelRecorder>();
        for (auto* s : {&link.client, &link.server}) {
            auto& recorder = s == &link.client ? atClient : atServer;
            ChannelRecorder::attach(recorder, *(*s)->dgramRunTime(), {5, 6});
            ChannelRecorder::attach(recorder, *(*s)->streamRunTime(), {5, 6});
        }
        // Set before start, so the server's first pulses carry these figures to the client.
        for (auto& runTime : {link.server->dgramRunTime(), link.server->streamRunTime()}) {
            runTime->setRTT(0.25);
            runTime->setThroughput(3000000);
            runTime->setSignalRTT(0.125);
        }
        link.client->start();
        link.server->start();
        // The server pulses only when it is not idle, so this is needed before any measurement
        // happens.
        link.server->setIdle(false);

        clock->advance(0.05);
        // Measured on the server, adopted by the client.
        for (auto& runTime : {link.server->dgramRunTime(), link.server->streamRunTime()})
            EXPECT_TRUE(waitUntil([&] { return runTime->lastRTT() != kTBInitialRTT; }));
        // The client holds the figures the server's pulse carried: the ones set, or, where the
        // server's pulses outran their answers on a busy machine, the ones it measured since.
        const std::pair<std::shared_ptr<TBSocketRunTime>, std::shared_ptr<TBSocketRunTime>> pairs[] = {
            {link.client->dgramRunTime(), link.server->dgramRunTime()},
            {link.client->streamRunTime(), link.server->streamRunTime()}};
        for (const auto& [runTime, server] : pairs) {
            EXPECT_TRUE(runTime->RTT() == 0.25 || runTime->RTT() == server->RTT()) << runTime->RTT();
            EXPECT_TRUE(runTime->throughput() == 3000000 || runTime->throughput() == server->throughput())
                << runTime->throughput();
            EXPECT_TRUE(runTime->signalRTT() == 0.125 || runTime->signalRTT() == server->signalRTT())
                << runTime->signalRTT();
        }

        // Two messages go each way: the server should receive channel 5 and 6 from the client, and
        // the client channel 6 and 5 from the server.
        ASSERT_TRUE(link.client->dgramRunTime()->sendMessage(payload({1, 2}), 5, 2, 9, nullptr));
        ASSERT_TRUE(link.client->streamRunTime()->sendMessage(payload({3}), 6, 1, 0, nullptr));
        ASSERT_TRUE(link.server->dgramRunTime()->sendMessage(payload({4}), 6, 4, 0, nullptr));
        ASSERT_TRUE(link.server->streamRunTime()->sendMessage(payload({5}), 5, 1, 0, nullptr));
        EXPECT_TRUE(waitUntil([&] { return atServer->messageCount() == 2 && atClient->messageCount() == 2; }));

        for (int i = 0; i < 3; i++) advance(0.05);  // more pulses, backup pulses and keep-alive ticks
        EXPECT_TRUE(clientFailures->failures().empty());
        EXPECT_TRUE(serverFailures->failures().empty());
        EXPECT_TRUE(atClient->losses().empty());
        link.client->close();
        link.server->close();
    }
}

// A UDP relay between the two ends that drops the client's datagrams holding chosen messages.
class UdpRelay {
public:
    // Two bound datagram sockets, one facing each end of the link.
    UdpRelay() : toClient_(boundDgram()), toServer_(boundDgram()) {}
    ~UdpRelay() { stop(); }

    uint16_t clientSidePort() const { return toClient_->localPort(); }
    uint16_t serverSidePort() const { return toServer_->localPort(); }

    // Drops a datagram from the client when `drop` says so for one of its channel-5 identifiers.
    void start(uint16_t clientPort, uint16_t serverPort, std::function<bool(uint32_t)> drop) {
        TBError error;
        // Connected so each socket sends to, and receives from, only its own end. Connection
        // errors are not checked here.
        toClient_->connectToSockaddr(loopback(clientPort), 5, &error);
        toServer_->connectToSockaddr(loopback(serverPort), 5, &error);
        drop_ = std::move(drop);
        // Start only once: running_ begins true and nothing sets it back after stop.
        thread_ = std::thread([this] { run(); });
    }
    void stop() {
        // The 5 ms poll time-out in run bounds how long this join waits. The destructor calling
        // stop again is harmless, since the thread is no longer joinable.
        running_.store(false);
        if (thread_.joinable()) thread_.join();
    }
    std::vector<uint32_t> dropped() const {
        std::lock_guard<std::mutex> guard(lock_);
        return dropped_;
    }
    // The newest channel-5 identifier seen from the client, dropped or not.
    uint32_t lastSeen() const { return lastSeen_.load(); }

private:
    void run() {
        Bytes buffer(65536);
        while (running_.load()) {
            pollfd fds[2] = {{toClient_->descriptor(), POLLIN, 0}, {toServer_->descriptor(), POLLIN, 0}};
            // A time-out or error loops back so running_ is checked again.
            if (::poll(fds, 2, 5) <= 0) continue;
            for (int i = 0; i < 2; i++) {
                if (!(fds[i].revents & POLLIN)) continue;
                auto& from = i == 0 ? toClient_ : toServer_;
                auto& to = i == 0 ? toServer_ : toClient_;
                TBError error;
                ssize_t n = from->recv(buffer.data(), buffer.size(), 0, &error);
                // shouldDrop skips the first 4 bytes, so a datagram no longer than that is neither
                // parsed nor forwarded.
                if (n <= 4) continue;
                // Only datagrams from the client are filtered; the server's traffic, including its
                // pulses, always passes.
                if (i == 0 && shouldDrop(buffer.data(), static_cast<size_t>(n))) continue;
                to->send(buffer.data(), static_cast<uint64_t>(n), &error);
            }
        }
    }
    // Collects the first four payload bytes of each channel-5 message as an identifier. If any
    // identifier matches drop_, the whole datagram is dropped and every identifier in it is
    // recorded. With id % 7, a datagram holding 13 and 14 would record both.
    bool shouldDrop(const uint8_t* datagram, size_t n) {
        std::vector<uint32_t> ids;
        for (const auto& m : splitMessages(datagram + 4, n - 4))
            if (m.channel == 5 && m.payload.size() >= 4) ids.push_back(readU32(m.payload.data()));
        if (!ids.empty()) lastSeen_.store(ids.back());
        if (std::none_of(ids.begin(), ids.end(), drop_)) return false;
        std::lock_guard<std::mutex> guard(lock_);
        dropped_.insert(dropped_.end(), ids.begin(), ids.end());
        return true;
    }

    std::shared_ptr<TBSocket> toClient_;
    std::shared_ptr<TBSocket> toServer_;
    std::function<bool(uint32_t)> drop_;
    std::atomic<bool> running_{true};
    std::thread thread_;
    mutable std::mutex lock_;
    std::vector<uint32_t> dropped_;
    std::atomic<uint32_t> lastSeen_{0};
};

// Exactly the messages of the datagrams the network lost reach the channel's loss handler, once.
TEST_F(SuperSocketTest, LostDatagramsReachTheLossHandlerByIdentifier) {
    UdpRelay relay;
    // The link's datagram sockets talk only to the relay, and the relay connects back to each, so
    // every datagram crosses it.
    SocketPair udp{boundDgram(), boundDgram()};
    TBError error;
    ASSERT_TRUE(udp.client->connectToSockaddr(loopback(relay.clientSidePort()), 5, &error));
    ASSERT_TRUE(udp.server->connectToSockaddr(loopback(relay.serverSidePort()), 5, &error));
    relay.start(udp.client->localPort(), udp.server->localPort(), [](uint32_t id) { return id % 7 == 0; });

    link_ = makeLink(Shape::wifi, udp);
    auto atClient = std::make_shared<ChannelRecorder>();
    auto atServer = std::make_shared<ChannelRecorder>();
    ChannelRecorder::attach(atClient, *link_.client->dgramRunTime(), {5});
    ChannelRecorder::attach(atServer, *link_.server->dgramRunTime(), {5});
    link_.client->start();
    link_.server->start();

    // One packet each: the next message is queued once the relay has seen the last.
    for (uint32_t id = 10; id < 60; id++) {
        ASSERT_TRUE(link_.client->dgramRunTime()->sendMessage(payload(u32(id)), 5, 2, id, nullptr));
        ASSERT_TRUE(waitUntil([&] { return relay.lastSeen() == id; }));
    }
    // A message that gets through shows the gap behind it in the server's book.
    ASSERT_TRUE(link_.client->dgramRunTime()->sendMessage(payload(u32(1000)), 5, 2, 1000, nullptr));
    ASSERT_TRUE(waitUntil([&] {
        auto batches = atServer->batches();
        return !batches.empty() && batches.back().payloads.back() == u32(1000);
    }));
    auto dropped = relay.dropped();
    EXPECT_EQ(dropped, (std::vector<uint32_t>{14, 21, 28, 35, 42, 49, 56}));
    link_.server->setIdle(false);  // the pulses carry the server's book from here on

    auto server = std::static_pointer_cast<TBDgramSocketRunTime>(link_.server->dgramRunTime());
    // Each round advances the clock by one pulse interval and waits until the server's
    // acknowledged position moves on, four times.
    for (int round = 0; round < 4; round++) {
        uint32_t ack = server->currentRecvBookAck();
        clock->advance(0.05);
        ASSERT_TRUE(waitUntil([&] { return server->currentRecvBookAck() > ack; }));
    }
    // The client's loss handler receives exactly the identifiers the relay dropped, once each and
    // in order.
    EXPECT_EQ(atClient->lostIDs(5), dropped);
    for (const auto& loss : atClient->losses()) {
        EXPECT_EQ(loss.type, 2);
        EXPECT_LE(loss.ids.size(), 1000u);
    }
    // 51 messages are sent (10 through 59, then 1000), and the seven dropped ones are missing.
    EXPECT_EQ(atServer->messageCount(), 51 - dropped.size());
    link_.client->close();
    link_.server->close();
    relay.stop();
}

// close from the main thread, from another thread or from a receive handler returns at once, and
// nothing is delivered after it.
TEST_F(SuperSocketTest, CloseFromAnyThreadStopsDelivery) {
    enum class From { main, other, handler };
    for (From from : {From::main, From::other, From::handler}) {
        for (Shape shape : {Shape::wifi, Shape::cable}) {
            Link link = makeLink(shape);
            auto failures = std::make_shared<FailureRecorder>();
            link.client->setDelegate(failures);
            auto recorder = std::make_shared<ChannelRecorder>();
            ChannelRecorder::attach(recorder, *link.client->dgramRunTime(), {5});
            ChannelRecorder::attach(recorder, *link.client->streamRunTime(), {5});
            link.client->start();
            link.server->start();

            std::atomic<bool> flooding{true};
            // The server floods both run times about every 50 µs, so deliveries are still under
            // way when close runs.
            std::thread flood([&] {
                for (uint32_t i = 0; flooding.load(); i++) {
                    link.server->dgramRunTime()->sendMessage(payload(u32(i)), 5, 1, i, nullptr);
                    link.server->streamRunTime()->sendMessage(payload(u32(i)), 5, 1, 0, nullptr);
                    std::this_thread::sleep_for(std::chrono::microseconds(50));
                }
            });
            // Declared after flood, so it is destroyed first. Even if an ASSERT leaves the loop
            // early, the flood thread is stopped and joined before its std::thread is destroyed.
            struct Stop {
                std::atomic<bool>& flag;
                std::thread& thread;
                ~Stop() {
                    flag.store(false);
                    thread.join();
                }
            } stopFlood{flooding, flood};

            std::atomic<bool> closed{false};
            std::atomic<size_t> countAtClose{0};
            std::atomic<int64_t> closeMicros{-1};
            // Times close alone and takes the message count right after it returns. That count is
            // the upper bound checked below.
            auto closeNow = [&] {
                auto start = std::chrono::steady_clock::now();
                link.client->close();
                closeMicros.store(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
                countAtClose.store(recorder->messageCount());
                closed.store(true);
            };
            auto superSocket = link.client;
            std::atomic<bool> once{false};
            if (from == From::handler) {
                recorder->onReceive = [&] {
                    // In the handler case, close runs on a receive thread mid-delivery; once makes
                    // it happen a single time.
                    if (recorder->messageCount() >= 50 && !once.exchange(true)) closeNow();
                };
            }
            ASSERT_TRUE(waitUntil([&] { return recorder->messageCount() >= 50; }));
            if (from == From::main) closeNow();
            if (from == From::other) std::thread(closeNow).join();
            ASSERT_TRUE(waitUntil([&] { return closed.load(); }));

            // close must return within 100 ms wherever it is called from.
            EXPECT_LT(closeMicros.load(), 100000);
            // Thread exit is waited for, not expected at return: in the handler case close runs on
            // one of the receive threads.
            EXPECT_TRUE(waitUntil([&] {
                return superSocket->dgramRunTime()->receiveThreadDidExit() &&
                       superSocket->streamRunTime()->receiveThreadDidExit();
            }));
            // No message is delivered after close returns.
            EXPECT_EQ(recorder->messageCount(), countAtClose.load());
            EXPECT_TRUE(failures->failures().empty());
            // Cleared because the handler captures this iteration's locals.
            recorder->onReceive = nullptr;
            link.server->close();
        }
    }
}

}  // namespace
}  // namespace link_test
