// The simulated desktop against the tablet's own link: a client-role super socket pulses with the
// peer on loopback, in real time with bounded waits, and every pulse-back is checked on the wire.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Connectivity/Socket/Exchange/TBDgramSocketRunTime.h"
#include "Connectivity/Socket/TBDgramReceiver.h"
#include "Connectivity/Socket/Exchange/TBSuperSocket.h"
#include "Connectivity/Socket/TBSocket.h"
#include "CorvaKit/Data/TBReadData.h"
#include "CorvaKit/Data/TBWriteData.h"
#include "DesktopPeer/DesktopPeer.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/RunLoop.h"

namespace {

using vxpeer::Bytes;
using vxpeer::LinkPart;
using vxpeer::LinkShape;

std::string joinedLines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

// The tablet's side: a client super socket over the sockets the peer handed out.
std::shared_ptr<TBSuperSocket> startTablet(const vxpeer::LinkSockets& sockets) {
    auto link = TBSuperSocket::superSocketWithStreamSocket(sockets.stream, sockets.second, TBPeerRoleClient);
    if (!link) return nullptr;
    link->start();
    link->setIdle(false);
    return link;
}

void expectClean(const vxpeer::PeerReport& r) {
    EXPECT_TRUE(r.failures.empty()) << joinedLines(r.failures);
    EXPECT_TRUE(r.desktopFailures.empty()) << joinedLines(r.desktopFailures);
    EXPECT_TRUE(r.linkErrors.empty()) << joinedLines(r.linkErrors);
}

class PeerLink : public testing::TestWithParam<LinkShape> {};

TEST_P(PeerLink, EveryPulseBackChecksOut) {
    vxpeer::DesktopPeer peer({.shape = GetParam()});
    TBError error;
    auto sockets = peer.start(&error);
    ASSERT_TRUE(sockets) << error.description();
    auto tablet = startTablet(*sockets);
    ASSERT_TRUE(tablet);

    ASSERT_TRUE(peer.waitForPulseBacks(LinkPart::stream, 20));
    ASSERT_TRUE(peer.waitForPulseBacks(LinkPart::second, 20));
    vxpeer::PeerReport r = peer.report();
    expectClean(r);
    for (const vxpeer::PulseSummary* s : {&r.stream, &r.second}) {
        EXPECT_GE(s->pulseBacks, 20u);
        EXPECT_EQ(s->pulseBacksPassed, s->pulseBacks);
        EXPECT_EQ(s->malformedPulses, 0u);
        EXPECT_LE(s->unanswered, 3u);  // the last few still in flight
        EXPECT_EQ(s->roundTrips.size(), s->pulseBacks);
    }
    if (GetParam() == LinkShape::wifi) {
        EXPECT_FALSE(r.second.tabletBookAcks.empty());
        // Control identifiers count from 3,000,001 in the order the tablet sent them.
        uint32_t expected = vxpeer::wire::kControlIdentifierBase;
        for (const vxpeer::TabletPacket& p : peer.tabletPackets()) {
            for (uint32_t id : p.controlIdentifiers) EXPECT_EQ(id, ++expected);
        }
        EXPECT_GT(expected, vxpeer::wire::kControlIdentifierBase + 19);
        EXPECT_LE(expected - vxpeer::wire::kControlIdentifierBase, tablet->dgramRunTime()->rootMessageID());
    }
    tablet->close();
    peer.stop();
}

TEST_P(PeerLink, TheTabletConnectsToTheListeningPeer) {
    vxpeer::DesktopPeer peer({.shape = GetParam()});
    TBError error;
    ASSERT_TRUE(peer.listen(0, &error)) << error.description();
    auto address = [](uint16_t port) { return *TBSockaddr::fromNumericHost(AF_INET, "127.0.0.1", port); };
    vxpeer::LinkSockets sockets;
    sockets.stream = TBSocket::streamSocketIPv4();
    ASSERT_TRUE(sockets.stream->connectToSockaddr(address(peer.streamPort()), 5.0, &error)) << error.description();
    if (GetParam() == LinkShape::wifi) {
        sockets.second = TBSocket::dgramSocketIPv4();
        ASSERT_TRUE(sockets.second->connectToSockaddr(address(peer.datagramPort()), 5.0, &error));
    } else {
        sockets.second = TBSocket::streamSocketIPv4();
        ASSERT_TRUE(sockets.second->connectToSockaddr(address(peer.streamPort()), 5.0, &error));
    }
    ASSERT_TRUE(peer.acceptLink(5.0, &error)) << error.description();
    auto tablet = startTablet(sockets);
    ASSERT_TRUE(tablet);
    // On Wi-Fi the peer pairs its UDP socket with the tablet's first datagram: the backup pulse,
    // whose timer runs on this thread's loop.
    bool answered = peer.waitFor(
        [&] {
            pf::RunLoop::current().runOnce(std::chrono::milliseconds(5));
            auto r = peer.report();
            return r.stream.pulseBacksPassed >= 5 && r.second.pulseBacksPassed >= 5;
        },
        10.0);
    EXPECT_TRUE(answered);
    vxpeer::PeerReport r = peer.report();
    EXPECT_TRUE(r.failures.empty()) << joinedLines(r.failures);
    EXPECT_TRUE(r.desktopFailures.empty()) << joinedLines(r.desktopFailures);
    if (GetParam() == LinkShape::wifi) {
        EXPECT_TRUE(peer.datagramRelay()->tabletPaired());
        EXPECT_GE(r.second.backupPulses, 1u);
    }
    tablet->close();
    peer.stop();
}

// Without its relay the desktop's side is the other end of the tablet's own connections: nothing
// of the desktop's stands between them (a shaped link carries the link once), and the link runs.
TEST_P(PeerLink, WithoutTheRelayTheDesktopEndsAreTheTabletsPeers) {
    vxpeer::DesktopPeer peer({.shape = GetParam(), .relay = false});
    TBError error;
    auto sockets = peer.start(&error);
    ASSERT_TRUE(sockets) << error.description();
    auto tablet = startTablet(*sockets);
    ASSERT_TRUE(tablet);
    auto desktop = peer.superSocket();
    ASSERT_TRUE(desktop);
    // The port at either end of a connected socket, as the system has it.
    const auto port = [](const std::shared_ptr<TBSocket>& socket, bool remote) {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        auto* a = reinterpret_cast<sockaddr*>(&address);
        if ((remote ? ::getpeername(socket->descriptor(), a, &length) : ::getsockname(socket->descriptor(), a, &length)) != 0)
            return 0;
        return static_cast<int>(ntohs(address.sin_port));
    };
    EXPECT_EQ(port(sockets->stream, true), port(desktop->streamSocket(), false));
    EXPECT_EQ(port(sockets->second, true), port(desktop->dgramSocket(), false));
    EXPECT_NE(port(sockets->second, true), 0);
    EXPECT_EQ(peer.streamRelay(LinkPart::stream), nullptr);
    EXPECT_EQ(peer.datagramRelay(), nullptr);

    // The desktop's pulses reach the tablet on both connections, and what it sends arrives.
    const auto received = [&] {
        return sockets->stream->totalBytesReceived() > 200 && sockets->second->totalBytesReceived() > 200;
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!received() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(received());
    EXPECT_TRUE(peer.report().linkErrors.empty()) << joinedLines(peer.report().linkErrors);
    tablet->close();
    peer.stop();
}

TEST_P(PeerLink, GoingSilentHoldsThePulsesBack) {
    vxpeer::DesktopPeer peer({.shape = GetParam()});
    TBError error;
    auto sockets = peer.start(&error);
    ASSERT_TRUE(sockets) << error.description();
    auto tablet = startTablet(*sockets);
    ASSERT_TRUE(tablet);
    ASSERT_TRUE(peer.waitForPulseBacks(LinkPart::second, 3));

    peer.setSilent(true);
    vxpeer::PeerReport before = peer.report();
    // The desktop goes on pulsing (its control count grows) while nothing reaches the tablet.
    auto desktop = peer.runTime(LinkPart::second);
    uint32_t sent = desktop->rootMessageID();
    ASSERT_TRUE(peer.waitFor([&] { return desktop->rootMessageID() >= sent + 5; }));
    vxpeer::PeerReport silent = peer.report();
    // What the relay had already read may still pass: on a loaded machine that can be two pulses
    // read in one go. The tablet still answers what reached it before the silence (a busy tablet
    // can have several pulses waiting), and nothing more.
    EXPECT_LE(silent.second.pulses, before.second.pulses + 2);
    EXPECT_LE(silent.second.pulseBacks, before.second.pulseBacks + before.second.unanswered + 2);

    peer.setSilent(false);
    ASSERT_TRUE(peer.waitForPulseBacks(LinkPart::second, 5));
    ASSERT_TRUE(peer.waitForPulseBacks(LinkPart::stream, 5));
    vxpeer::PeerReport r = peer.report();
    expectClean(r);
    EXPECT_EQ(r.second.pulseBacksPassed, r.second.pulseBacks);
    tablet->close();
    peer.stop();
}

// The processors each of this process's threads whose name begins with `prefix` may run on.
std::vector<std::set<int>> threadProcessors(const std::string& prefix) {
    std::vector<std::set<int>> out;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (!std::getline(comm, name) || !name.starts_with(prefix)) continue;
        cpu_set_t set;
        CPU_ZERO(&set);
        if (::sched_getaffinity(std::stoi(task.path().filename().string()), sizeof set, &set) != 0) continue;
        std::set<int>& processors = out.emplace_back();
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set)) processors.insert(cpu);
    }
    return out;
}

// A desktop given processors of its own starts its threads there, as a machine of its own, and
// leaves the thread that started it where it was.
TEST_P(PeerLink, TheDesktopsThreadsRunOnTheProcessorsGivenIt) {
    cpu_set_t before;
    CPU_ZERO(&before);
    ASSERT_EQ(::sched_getaffinity(0, sizeof before, &before), 0);
    if (CPU_COUNT(&before) < 2) GTEST_SKIP() << "one processor: none to give the desktop alone";
    // The first: the last ones may be set aside for the tablet's pen, which its video's threads
    // leave, whichever test of the process first placed a thread.
    int first = 0;
    while (!CPU_ISSET(first, &before)) ++first;

    vxpeer::DesktopPeer peer({.shape = GetParam(), .processors = {first}});
    TBError error;
    auto sockets = peer.start(&error);
    ASSERT_TRUE(sockets) << error.description();
    auto tablet = startTablet(*sockets);
    ASSERT_TRUE(tablet);
    ASSERT_TRUE(peer.waitForPulseBacks(LinkPart::stream, 3));

    const auto desktop = threadProcessors("DesktopPeer");
    EXPECT_GE(desktop.size(), 2u) << "its run loop and its relays";
    for (const std::set<int>& processors : desktop) EXPECT_EQ(processors, std::set<int>{first});
    cpu_set_t after;
    CPU_ZERO(&after);
    ASSERT_EQ(::sched_getaffinity(0, sizeof after, &after), 0);
    EXPECT_TRUE(CPU_EQUAL(&before, &after));
    tablet->close();
    peer.stop();
}

INSTANTIATE_TEST_SUITE_P(Shapes, PeerLink, testing::Values(LinkShape::wifi, LinkShape::cable),
                         [](const auto& info) { return std::string(vxpeer::linkShapeName(info.param)); });

// Loss reports the tablet's channel 5 receives.
struct LossLog {
    std::mutex mutex;
    std::vector<uint32_t> ids;
    std::vector<uint64_t> callSizes;
    std::set<std::pair<int, int>> channelTypes;
};

// Starts a Wi-Fi link with the peer whose tablet side records the loss reports of channel 5.
void startTabletLoggingLosses(vxpeer::DesktopPeer& peer, const std::shared_ptr<LossLog>& log,
                              std::shared_ptr<TBSuperSocket>& tablet) {
    TBError error;
    auto sockets = peer.start(&error);
    ASSERT_TRUE(sockets) << error.description();
    tablet = TBSuperSocket::superSocketWithStreamSocket(sockets->stream, sockets->second, TBPeerRoleClient);
    ASSERT_TRUE(tablet);
    tablet->dgramRunTime()->setReceiverTarget(
        log, 5, [](TBSocketRunTime&, TBMessages, uint8_t, uint8_t) {},
        [log](TBSocketRunTime&, const uint32_t* ids, uint64_t count, uint8_t channel, uint8_t type) {
            std::lock_guard<std::mutex> guard(log->mutex);
            log->ids.insert(log->ids.end(), ids, ids + count);
            log->callSizes.push_back(count);
            log->channelTypes.insert({channel, type});
        });
    tablet->start();
    tablet->setIdle(false);
    ASSERT_TRUE(peer.waitForPulseBacks(LinkPart::second, 3));
}

TEST(PeerLinkLoss, PacketsLeftOutOfTheBookAreReportedLostByIdentifier) {
    vxpeer::DesktopPeer peer({.shape = LinkShape::wifi});
    auto log = std::make_shared<LossLog>();
    std::shared_ptr<TBSuperSocket> tablet;
    startTabletLoggingLosses(peer, log, tablet);
    if (HasFatalFailure()) return;

    // Event windows 101 to 110 (the payload names the identifier); the desktop's books leave out
    // the packets of the odd ones.
    peer.leaveOutOfBook([](const vxpeer::WireMessage& m) {
        return m.channel == 5 && m.payload.size() == 4 && vxpeer::readU32(m.payload.data()) % 2 == 1;
    });
    for (uint32_t id = 101; id <= 110; ++id) {
        Bytes payload = vxpeer::u32Bytes(id);
        auto message = TBWriteData::writeDataWithBytes(payload.data(), payload.size());
        ASSERT_TRUE(tablet->dgramRunTime()->sendMessage(message, 5, 2, id, nullptr));
        // One window per packet, so that every packet names exactly one window.
        ASSERT_TRUE(peer.waitFor([&] { return peer.received().size() == id - 100; }));
    }

    // What the tablet should hear of: every window that shares a packet left out of the book.
    std::vector<uint32_t> leftOut = peer.report().leftOutOfBook;
    std::set<uint32_t> omitted(leftOut.begin(), leftOut.end());
    std::vector<uint32_t> expected;
    for (const vxpeer::TabletPacket& p : peer.tabletPackets()) {
        if (!omitted.count(p.sequenceNumber)) continue;
        for (const vxpeer::WireMessage& m : p.messages) {
            if (m.channel == 5) expected.push_back(vxpeer::readU32(m.payload.data()));
        }
    }
    EXPECT_EQ(expected, (std::vector<uint32_t>{101, 103, 105, 107, 109}));

    auto reported = [&] {
        std::lock_guard<std::mutex> guard(log->mutex);
        return log->ids;
    };
    ASSERT_TRUE(peer.waitFor([&] { return reported().size() >= expected.size(); }));
    ASSERT_TRUE(peer.waitForPulseBacks(LinkPart::second, 5));  // time for any report too many
    std::vector<uint32_t> ids = reported();
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(log->channelTypes, (std::set<std::pair<int, int>>{{5, 2}}));
    // The windows did arrive: only the books said otherwise.
    EXPECT_EQ(peer.received().size(), 10u);
    vxpeer::PeerReport r = peer.report();
    expectClean(r);
    tablet->close();
    peer.stop();
}

// A loss of more messages than one report carries arrives in reports of at most 1000 identifiers.
TEST(PeerLinkLoss, LossReportsCarryAtMostAThousandIdentifiersEach) {
    vxpeer::DesktopPeer peer({.shape = LinkShape::wifi});
    auto log = std::make_shared<LossLog>();
    std::shared_ptr<TBSuperSocket> tablet;
    startTabletLoggingLosses(peer, log, tablet);
    if (HasFatalFailure()) return;

    peer.leaveOutOfBook([](const vxpeer::WireMessage& m) { return m.channel == 5; });
    constexpr uint32_t kFirst = 10000, kCount = 1500;
    for (uint32_t id = kFirst; id < kFirst + kCount; ++id) {
        Bytes payload = vxpeer::u32Bytes(id);
        auto message = TBWriteData::writeDataWithBytes(payload.data(), payload.size());
        ASSERT_TRUE(tablet->dgramRunTime()->sendMessage(message, 5, 2, id, nullptr));
    }
    ASSERT_TRUE(peer.waitFor([&] { return peer.received().size() == kCount; }));
    auto reported = [&] {
        std::lock_guard<std::mutex> guard(log->mutex);
        return log->ids.size();
    };
    // Losses come out a pulse at a time, and one book's lookup holds at most 1000 lost messages,
    // the link's own control messages on channel 0 among them: when a single book names the whole
    // loss, a few short of a thousand reach channel 5, and the rest are not looked up again.
    ASSERT_TRUE(peer.waitFor([&] { return reported() >= 990; }, 60.0)) << [&] {
        std::lock_guard<std::mutex> guard(log->mutex);
        std::string s = std::to_string(log->ids.size()) + " reported in calls of";
        for (uint64_t size : log->callSizes) s += " " + std::to_string(size);
        return s;
    }();
    ASSERT_TRUE(peer.waitForPulseBacks(LinkPart::second, 5));

    std::lock_guard<std::mutex> guard(log->mutex);
    for (uint64_t size : log->callSizes) EXPECT_LE(size, 1000u);
    std::set<uint32_t> unique(log->ids.begin(), log->ids.end());
    EXPECT_EQ(unique.size(), log->ids.size());
    EXPECT_GE(*unique.begin(), kFirst);
    EXPECT_LT(*unique.rbegin(), kFirst + kCount);
    EXPECT_EQ(log->channelTypes, (std::set<std::pair<int, int>>{{5, 2}}));
    tablet->close();
    peer.stop();
}

TEST(PeerLinkFaults, PulseBacksCheckOutWhileDatagramsAreLostDuplicatedAndReordered) {
    vxpeer::DesktopPeer peer({.shape = LinkShape::wifi, .seed = 3});
    // About a tenth each, on fixed datagrams: every window of 30 of them (the least the pulse backs
    // below take) holds each fault, however many datagrams went before the tablet was there.
    vxpeer::DatagramFaults f;
    f.drop.every = 10;
    f.duplicate.every = 7;
    f.reorder.every = 9;
    f.reorderDistance = 2;
    TBError error;
    auto sockets = peer.start(&error);
    ASSERT_TRUE(sockets) << error.description();
    peer.datagramRelay()->setFaults(vxpeer::Direction::toTablet, f);
    peer.datagramRelay()->setFaults(vxpeer::Direction::toDesktop, f);
    auto tablet = startTablet(*sockets);
    ASSERT_TRUE(tablet);
    ASSERT_TRUE(peer.waitFor([&] { return peer.report().second.pulseBacksPassed >= 30; }, 20.0));
    vxpeer::PeerReport r = peer.report();
    expectClean(r);
    for (auto fault : {vxpeer::Fault::dropped, vxpeer::Fault::duplicated, vxpeer::Fault::reordered}) {
        EXPECT_FALSE(peer.datagramRelay()->packetsWith(vxpeer::Direction::toTablet, fault).empty()) << vxpeer::faultName(fault);
    }
    tablet->close();
    peer.stop();
}

// Failures the tablet's super socket reports.
class LinkFailures : public TBSuperSocketDelegate {
public:
    void superSocketDgramSendFailedWithError(TBSuperSocket&, const TBError& e) override { add("dgram send", e); }
    void superSocketStreamSendFailedWithError(TBSuperSocket&, const TBError& e) override { add("stream send", e); }
    void superSocketDgramRecvFailedWithError(TBSuperSocket&, const TBError& e) override { add("dgram recv", e); }
    void superSocketStreamRecvFailedWithError(TBSuperSocket&, const TBError& e) override { add("stream recv", e); }
    std::vector<std::string> all() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return failures_;
    }

private:
    void add(const char* which, const TBError& e) {
        std::lock_guard<std::mutex> guard(mutex_);
        failures_.push_back(std::string(which) + ": " + e.description());
    }
    mutable std::mutex mutex_;
    std::vector<std::string> failures_;
};

// The desktop's datagrams stay away for thousands of packets (a stall on the air under heavy
// traffic), or for 50,000 (an outage), and then come through again, numbered far beyond what the
// tablet last had, within a book's span or beyond it: the tablet follows the new numbering and
// hears the desktop again well within the keep-alive time. Before that, a single
// forged packet numbered as far ahead changes nothing. Time is the test's own clock: it moves one
// pulse period at a time, once what the relay let through has reached the tablet.
TEST(PeerLinkFaults, TheLinkRecoversWhenThousandsOfDatagramsWereHeldBack) {
    for (uint32_t outage : {5000u, 50000u}) {
        SCOPED_TRACE(std::to_string(outage) + " datagrams held back");
        auto clock = std::make_shared<pf::ManualClock>();
        pf::ClockOverride useClock(clock);
        vxpeer::DesktopPeer peer({.shape = LinkShape::wifi});
        TBError error;
        auto sockets = peer.start(&error);
        ASSERT_TRUE(sockets) << error.description();
        auto tablet = TBSuperSocket::superSocketWithStreamSocket(sockets->stream, sockets->second, TBPeerRoleClient);
        ASSERT_TRUE(tablet);
        auto failures = std::make_shared<LinkFailures>();
        tablet->setDelegate(failures);
        auto heardLock = std::make_shared<std::mutex>();
        auto heard = std::make_shared<std::vector<std::string>>();
        tablet->dgramRunTime()->setReceiverTarget(heard, 6, [heard, heardLock](TBSocketRunTime&, TBMessages messages, uint8_t, uint8_t) {
            std::lock_guard<std::mutex> guard(*heardLock);
            for (const auto& m : messages) heard->emplace_back(reinterpret_cast<const char*>(m->bytes()), m->length());
        });
        auto heardAll = [&] {
            std::lock_guard<std::mutex> guard(*heardLock);
            return *heard;
        };
        tablet->start();
        tablet->setIdle(false);
        auto* relay = peer.datagramRelay();
        auto tabletRunTime = std::static_pointer_cast<TBDgramSocketRunTime>(tablet->dgramRunTime());
        auto desktopRunTime = std::static_pointer_cast<TBDgramSocketRunTime>(peer.runTime(LinkPart::second));
        auto waitNudging = [&](const std::function<bool()>& condition) {
            // The transmitters' coalescing wait runs on the clock: tiny nudges let queued messages go.
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!condition()) {
                if (std::chrono::steady_clock::now() > deadline) return false;
                clock->advance(0.0005);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return true;
        };
        // One pulse period; true once the desktop's pulse got through the relay and reached the tablet.
        // False, with what the relay let through and what the tablet took, when the pulse never came.
        auto step = [&]() -> ::testing::AssertionResult {
            uint64_t passed = relay->sent(vxpeer::Direction::toTablet);
            clock->advance(kTBServerPulseInterval);
            pf::mainRunLoop().runUntilIdle();
            if (waitNudging([&] {
                    uint64_t sent = relay->sent(vxpeer::Direction::toTablet);
                    return sent > passed && sockets->second->numberOfPacketsReceived() >= sent;
                }))
                return ::testing::AssertionSuccess();
            return ::testing::AssertionFailure()
                   << "a pulse period passed without the desktop's pulse reaching the tablet: the relay had let " << passed
                   << " datagrams through before it, " << relay->sent(vxpeer::Direction::toTablet)
                   << " after; the tablet took " << sockets->second->numberOfPacketsReceived()
                   << "; link failures: " << joinedLines(failures->all())
                   << "; the desktop's: " << joinedLines(peer.report().failures);
        };
        auto send = [&](uint8_t channel, const std::string& text) {
            return peer.send(LinkPart::second, channel, 1, Bytes(text.begin(), text.end()));
        };

        for (int i = 0; i < 100 && peer.report().second.pulseBacksPassed < 3; i++) ASSERT_TRUE(step());
        ASSERT_GE(peer.report().second.pulseBacksPassed, 3u);

        // A forgery: dropped, and the desktop's next message still arrives.
        uint32_t ahead = tabletRunTime->receiver()->recvSeqNumber() + kTBDgramReceiverMaxSequenceLead + 100;
        relay->inject(vxpeer::Direction::toTablet, vxpeer::framePacket(ahead, {vxpeer::frameMessage(6, 1, Bytes{'f'})}));
        ASSERT_TRUE(send(6, "before"));
        for (int i = 0; i < 20 && heardAll().empty(); i++) ASSERT_TRUE(step());
        EXPECT_EQ(heardAll(), (std::vector<std::string>{"before"}));
        EXPECT_EQ(tabletRunTime->receiver()->resynchronisationsCount(), 0u);

        // The outage: datagrams of the desktop (one full packet each) never reach the tablet. The
        // desktop sends until the relay has held back that many (loopback may lose some on the way to
        // the relay: more outage).
        relay->withhold(vxpeer::Direction::toTablet, outage);
        const Bytes filler(kTBDgramTransmitterPacketLength - kTBDgramTransmitterSendThresholdMargin - 4, 0x5A);
        auto outageDeadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        while (relay->withholding(vxpeer::Direction::toTablet) > 0 && std::chrono::steady_clock::now() < outageDeadline) {
            if (desktopRunTime->transmitter()->queueCount() < 64) {
                ASSERT_TRUE(peer.send(LinkPart::second, 7, 1, filler));
            } else {
                std::this_thread::yield();
            }
        }
        ASSERT_EQ(relay->withholding(vxpeer::Direction::toTablet), 0u)
            << "the desktop's datagrams did not reach the relay in 5 minutes; the desktop's failures: "
            << joinedLines(peer.report().failures);

        // Traffic comes through again: the tablet takes the desktop's packets in again, and what the
        // desktop sends from then on arrives, before the keep-alive time has passed.
        const double resumed = pf::monotonicNow();
        auto hearing = [&] { return tabletRunTime->lastRecvTime() > resumed; };
        for (int i = 0; i < 100 && !hearing(); i++) ASSERT_TRUE(step());
        ASSERT_TRUE(hearing());
        const uint64_t answered = peer.report().second.pulseBacksPassed;
        ASSERT_TRUE(send(6, "after"));
        for (int i = 0; i < 100 && heardAll().size() < 2; i++) ASSERT_TRUE(step());
        EXPECT_EQ(heardAll(), (std::vector<std::string>{"before", "after"}));
        EXPECT_LT(pf::monotonicNow() - resumed, kTBKeepAliveTimeout);
        const bool beyondTheLead = outage > kTBDgramReceiverMaxSequenceLead;
        EXPECT_EQ(tabletRunTime->receiver()->resynchronisationsCount(), beyondTheLead ? 1u : 0u);
        EXPECT_EQ(tabletRunTime->receiver()->jumpsFollowedCount(), beyondTheLead ? 0u : 1u);
        EXPECT_EQ(tabletRunTime->receiver()->goBacksCount(), 0u);
        // With books the desktop can read (their answers take their time on a busy machine).
        for (int i = 0; i < 100 && peer.report().second.pulseBacksPassed < answered + 5; i++) ASSERT_TRUE(step());
        EXPECT_GE(peer.report().second.pulseBacksPassed, answered + 5);
        EXPECT_TRUE(failures->all().empty()) << joinedLines(failures->all());
        vxpeer::PeerReport r = peer.report();
        EXPECT_TRUE(r.failures.empty()) << joinedLines(r.failures);
        tablet->close();
        peer.stop();
    }
}

TEST(PeerLinkFaults, MalformedControlMessagesLeaveTheTabletAnswering) {
    vxpeer::DesktopPeer peer({.shape = LinkShape::wifi});
    TBError error;
    auto sockets = peer.start(&error);
    ASSERT_TRUE(sockets) << error.description();
    auto tablet = startTablet(*sockets);
    ASSERT_TRUE(tablet);
    ASSERT_TRUE(peer.waitForPulseBacks(LinkPart::second, 3));

    auto hex = [](std::initializer_list<int> bytes) {
        Bytes out;
        for (int b : bytes) out.push_back(static_cast<uint8_t>(b));
        return out;
    };
    const Bytes stamp = vxpeer::encodeTimestamp({700000000.0, 0.01, 512000, 0.03});
    const Bytes child1 = vxpeer::frameMessage(0, 1, stamp);
    const std::vector<std::pair<uint8_t, Bytes>> malformed = {
        {7, hex({0, 1, 32, 0, 1, 2})},                                                      // child cut short
        {7, vxpeer::frameMessage(0, 1, Bytes(5, 0))},                                         // time stamp of 5 bytes
        {7, vxpeer::joinMessages({child1, vxpeer::frameMessage(0, 3, hex({0, 0, 0, 0, 0, 0}))})},  // book of span 0
        {7, vxpeer::joinMessages({child1, vxpeer::frameMessage(0, 3, hex({1, 0, 0, 0, 3, 0, 9}))})},  // 7-byte book
        {7, vxpeer::joinMessages({child1, vxpeer::frameMessage(0, 4, hex({1, 2}))})},              // 2-byte ack
        {7, vxpeer::joinMessages({child1, vxpeer::frameMessage(0, 3, hex({0xff, 0xff, 0xff, 0xff, 0x40, 0x9c}))})},
        {7, vxpeer::frameMessage(14, 1, stamp)},                                               // child on channel 14
        {8, vxpeer::frameMessage(0, 2, Bytes(8, 0))},                                          // a pulse-back
        {12, hex({1, 2, 3})},                                                                  // unknown type
    };
    for (LinkPart part : {LinkPart::second, LinkPart::stream}) {
        for (const auto& [type, payload] : malformed) ASSERT_TRUE(peer.sendControl(part, type, payload));
    }
    peer.inject(LinkPart::second, hex({1, 2, 3}));  // no packet at all

    // The tablet keeps answering the well-formed pulses that follow, and correctly.
    uint64_t passedBefore = peer.report().second.pulseBacksPassed;
    uint64_t streamPassedBefore = peer.report().stream.pulseBacksPassed;
    ASSERT_TRUE(peer.waitFor([&] {
        auto r = peer.report();
        return r.second.pulseBacksPassed >= passedBefore + 10 && r.stream.pulseBacksPassed >= streamPassedBefore + 10;
    }));
    vxpeer::PeerReport r = peer.report();
    EXPECT_TRUE(r.failures.empty()) << joinedLines(r.failures);
    EXPECT_TRUE(r.desktopFailures.empty()) << joinedLines(r.desktopFailures);
    EXPECT_GE(r.second.malformedPulses, 7u);
    tablet->close();
    peer.stop();
}

TEST(PeerLinkChecks, ATabletThatAnswersWronglyIsCaught) {
    // No tablet run time here: the test answers the first pulse of each connection by hand.
    vxpeer::DesktopPeer peer({.shape = LinkShape::wifi});
    TBError error;
    auto sockets = peer.start(&error);
    ASSERT_TRUE(sockets) << error.description();
    auto echoOf = [](const Bytes& pulse, vxpeer::WireBook* book) {
        std::vector<vxpeer::WireMessage> children;
        EXPECT_TRUE(vxpeer::splitMessages(pulse.data(), pulse.size(), &children, nullptr));
        for (const auto& c : children) {
            if (c.type == 3 && book) vxpeer::decodeBook(c.payload.data(), c.payload.size(), book, nullptr);
        }
        return children.empty() ? Bytes() : Bytes(children[0].payload.begin(), children[0].payload.begin() + 8);
    };

    // Stream: the byte count before the echo.
    auto pulse = sockets->stream->recvMessageWithError(&error, 10.0);
    ASSERT_TRUE(pulse) << error.description();
    ASSERT_EQ(pulse->messageInfo().type, vxpeer::wire::kPulse);
    Bytes echo = echoOf(Bytes(pulse->bytes(), pulse->bytes() + pulse->length()), nullptr);
    Bytes answer = vxpeer::joinMessages({vxpeer::frameMessage(0, 6, vxpeer::u32Bytes(40)), vxpeer::frameMessage(0, 2, echo)});
    ASSERT_TRUE(sockets->stream->sendMessage(TBWriteData::writeDataWithBytes(answer.data(), answer.size()), 0, 8, &error));

    // Datagram: a book that names a desktop packet the tablet never got.
    uint8_t datagram[2048];
    ASSERT_TRUE(sockets->second->selectReadWithTimeout(10.0, &error));
    ssize_t n = sockets->second->recv(datagram, sizeof datagram, 0, &error);
    ASSERT_GT(n, 8);
    std::vector<vxpeer::WireMessage> messages;
    ASSERT_TRUE(vxpeer::splitMessages(datagram + 4, static_cast<size_t>(n) - 4, &messages, nullptr));
    ASSERT_EQ(messages[0].type, vxpeer::wire::kPulse);
    vxpeer::WireBook book;
    echo = echoOf(messages[0].payload, &book);
    Bytes pulseBack = vxpeer::joinMessages({vxpeer::frameMessage(0, 2, echo), vxpeer::frameMessage(0, 4, vxpeer::u32Bytes(book.ack())),
                                            vxpeer::frameMessage(0, 3, *vxpeer::encodeBook({0, 1, 50}))});
    Bytes packet = vxpeer::framePacket(1, {vxpeer::frameMessage(0, 8, pulseBack)});
    ASSERT_EQ(sockets->second->send(packet.data(), packet.size(), &error), static_cast<ssize_t>(packet.size()));

    ASSERT_TRUE(peer.waitFor([&] { return peer.report().failures.size() >= 2; }));
    vxpeer::PeerReport r = peer.report();
    ASSERT_EQ(r.failures.size(), 2u) << joinedLines(r.failures);
    EXPECT_NE(r.failures[0].find("stream: pulse-back: children 6,2, expected 2,6"), std::string::npos) << r.failures[0];
    EXPECT_NE(r.failures[1].find("datagram: pulse-back: book names desktop packet #50"), std::string::npos) << r.failures[1];
    peer.stop();
}

}  // namespace
