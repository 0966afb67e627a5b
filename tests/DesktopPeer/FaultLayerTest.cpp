// The desktop's fault layer does exactly what it is asked, and the same again for the same seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Connectivity/Socket/TBSocket.h"
#include "DesktopPeer/ControlWire.h"
#include "DesktopPeer/DatagramRelay.h"
#include "DesktopPeer/LoopbackLink.h"
#include "Platform/Foundation/Clock.h"

namespace {

using vxpeer::Bytes;
using vxpeer::Direction;

constexpr double kWait = 10.0;  // bound of every wait; only reached when something is broken
// Sent last in every run so that receiveThroughMarker knows the run is over. It stays clear of
// every other number used here: 1..8, the pulses from 100 and the seeded 1..200.
constexpr uint32_t kMarker = 999;

// tablet <-> relay <-> desktop, all on loopback.
struct Rig {
    std::shared_ptr<TBSocket> tablet;
    std::shared_ptr<TBSocket> desktop;
    std::unique_ptr<vxpeer::DatagramRelay> relay;

    // The tablet keeps one end of the first loopback pair and the desktop one end of the second;
    // the relay gets the two remaining ends, so every datagram between them crosses the relay. If
    // either pair fails, relay stays null, which each test asserts on before use.
    explicit Rig(uint64_t seed) {
        TBError error;
        auto tabletSide = vxpeer::makeDgramPair(&error);
        auto desktopSide = vxpeer::makeDgramPair(&error);
        if (!tabletSide || !desktopSide) return;
        tablet = tabletSide->first;
        desktop = desktopSide->second;
        relay = vxpeer::DatagramRelay::start(tabletSide->second, desktopSide->first, seed);
    }

    // A direction names the sending socket here and the receiving one in to(): toDesktop sends
    // from the tablet and reads at the desktop, toTablet the other way round.
    std::shared_ptr<TBSocket>& from(Direction d) { return d == Direction::toDesktop ? tablet : desktop; }
    std::shared_ptr<TBSocket>& to(Direction d) { return d == Direction::toDesktop ? desktop : tablet; }

    // One packet numbered seq, carrying a single channel 5, type 2 message whose payload is seq
    // again.
    void send(Direction d, uint32_t seq) { send(d, vxpeer::framePacket(seq, {vxpeer::frameMessage(5, 2, vxpeer::u32Bytes(seq))})); }
    void send(Direction d, const Bytes& datagram) {
        // A short write fails the test. ASSERT in this void helper returns only from the helper,
        // not from the calling test.
        ASSERT_EQ(from(d)->send(datagram.data(), datagram.size(), nullptr), static_cast<ssize_t>(datagram.size()));
    }

    // Sequence numbers that arrive, in order, up to and including the marker (or the first
    // `count` of them).
    std::vector<uint32_t> receiveThroughMarker(Direction d, size_t count = SIZE_MAX) {
        std::vector<uint32_t> out;
        uint8_t buffer[2048];
        // Stops at `count` numbers, at a wait of kWait with nothing to read, or at the marker.
        // Duplicates are kept, so the list shows exactly how often each packet arrived.
        while (out.size() < count && to(d)->selectReadWithTimeout(kWait, nullptr)) {
            ssize_t n = to(d)->recv(buffer, sizeof buffer, 0, nullptr);
            // Under four bytes there is no sequence number to read; this also covers a failed recv
            // returning -1.
            if (n < 4) break;
            out.push_back(vxpeer::readU32(buffer));
            if (out.back() == kMarker) break;
        }
        return out;
    }

    // Waits for the relay to have read `count` datagrams in that direction, swallowed ones
    // included. This is the only way to know that datagrams which never arrive have been dealt
    // with.
    bool waitReceived(Direction d, uint64_t count) {
        return relay->progress().waitUntil([&] { return relay->received(d) >= count; }, kWait);
    }
};

// Each case uses a fresh rig, so rule numbers count from that rig's first packet. In the reorder
// case, distance 2 holds packet 4 until 5 and 6 have passed.
TEST(FaultLayer, ExactPacketNumbers) {
    struct Case {
        const char* name;
        Direction direction;
        vxpeer::DatagramFaults faults;
        std::vector<uint32_t> expected;  // of 1..8, then the marker
    };
    // A default DatagramFaults carries no rule, so `none` lets everything through.
    vxpeer::DatagramFaults drop, duplicate, reorder, toTablet, none;
    drop.drop.packets = {3, 7};
    duplicate.duplicate.packets = {5};
    reorder.reorder.packets = {4};
    reorder.reorderDistance = 2;
    toTablet.drop.packets = {1};
    toTablet.duplicate.packets = {8};
    const Case cases[] = {
        {"nothing asked", Direction::toDesktop, none, {1, 2, 3, 4, 5, 6, 7, 8, kMarker}},
        {"drop 3 and 7", Direction::toDesktop, drop, {1, 2, 4, 5, 6, 8, kMarker}},
        {"duplicate 5", Direction::toDesktop, duplicate, {1, 2, 3, 4, 5, 5, 6, 7, 8, kMarker}},
        {"reorder 4 behind two", Direction::toDesktop, reorder, {1, 2, 3, 5, 6, 4, 7, 8, kMarker}},
        {"towards the tablet", Direction::toTablet, toTablet, {2, 3, 4, 5, 6, 7, 8, 8, kMarker}},
    };
    for (const Case& c : cases) {
        Rig rig(1);
        ASSERT_TRUE(rig.relay) << c.name;
        rig.relay->setFaults(c.direction, c.faults);
        for (uint32_t s = 1; s <= 8; ++s) rig.send(c.direction, s);
        rig.send(c.direction, kMarker);
        EXPECT_EQ(rig.receiveThroughMarker(c.direction), c.expected) << c.name;
        // The other direction is left alone.
        Direction other = c.direction == Direction::toDesktop ? Direction::toTablet : Direction::toDesktop;
        // Packet 3 is the one the drop case removes toDesktop; seeing it arrive toTablet shows
        // that rules bind only the direction they were set on.
        rig.send(other, 3);
        rig.send(other, kMarker);
        EXPECT_EQ(rig.receiveThroughMarker(other), (std::vector<uint32_t>{3, kMarker})) << c.name;
    }
}

// A rule of one channel counts only the datagrams that carry a message of it, whole or its first
// part, wherever it stands in the packet: every third of them is dropped whatever other traffic
// (pulses, a segment's continuation) comes between, and nothing else is.
TEST(FaultLayer, AChannelRuleHitsTheSameDatagramsOfItsChannelWhateverComesBetween) {
    using vxpeer::frameMessage;
    using vxpeer::framePacket;
    const Bytes tile(40, 0xAB);
    // A 3000-byte message cut to 1000 bytes stands for the first part of a segmented message; it
    // still counts as a channel 6 datagram.
    Bytes head = frameMessage(6, 1, Bytes(3000, 0xCD));
    head.resize(1000);  // cut: its length runs past the packet
    // Counting channel 6 datagrams: packets 1 and 2 are the first and second (2 counts once
    // despite two messages), 3 is the third, 4 is skipped, and 5, 6, 7 are the fourth, fifth and
    // sixth. So every=3 hits 3 and 7.
    const std::vector<Bytes> video = {
        framePacket(1, {frameMessage(6, 1, tile)}),
        framePacket(2, {frameMessage(6, 1, tile), frameMessage(6, 1, tile)}),
        framePacket(3, {head}),                                   // the third: dropped
        framePacket(4, {frameMessage(1, 0, Bytes(500, 0xCD))}),  // a continuation alone: not counted
        framePacket(5, {frameMessage(1, 1, Bytes(20, 0xCD)), frameMessage(6, 1, tile)}),
        framePacket(6, {frameMessage(5, 2, tile), frameMessage(6, 1, tile)}),
        framePacket(7, {frameMessage(6, 1, tile)}),  // the sixth: dropped
        framePacket(8, {frameMessage(6, 1, tile)}),
    };
    // Channel 0 only, so a pulse is never counted by the channel 6 rule, however many come
    // between.
    const auto pulse = [](uint32_t seq) { return framePacket(seq, {frameMessage(0, 7, Bytes(32, 0))}); };
    struct Case {
        const char* name;
        size_t pulsesBefore;  // before each video datagram
        size_t pulsesAfterEvery2;
    };
    for (const Case& c : {Case{"video alone", 0, 0}, Case{"a pulse before each", 1, 0}, Case{"pulses in runs", 0, 3}}) {
        SCOPED_TRACE(c.name);
        Rig rig(1);
        ASSERT_TRUE(rig.relay);
        vxpeer::DatagramFaults f;
        f.drop.channel = 6;
        f.drop.every = 3;
        rig.relay->setFaults(Direction::toTablet, f);
        std::vector<uint32_t> expected;
        // Pulses are numbered from 100 so they can't be mistaken for video packets 1..8 or for the
        // marker.
        uint32_t pulses = 100;
        for (size_t i = 0; i < video.size(); ++i) {
            for (size_t p = 0; p < c.pulsesBefore; ++p) {
                expected.push_back(pulses);
                rig.send(Direction::toTablet, pulse(pulses++));
            }
            const uint32_t seq = vxpeer::readU32(video[i].data());
            if (seq != 3 && seq != 7) expected.push_back(seq);
            rig.send(Direction::toTablet, video[i]);
            // With pulsesAfterEvery2 set, pulses follow indices 1, 3, 5 and 7, i.e. packets 2, 4,
            // 6 and 8.
            for (size_t p = 0; i % 2 == 1 && p < c.pulsesAfterEvery2; ++p) {
                expected.push_back(pulses);
                rig.send(Direction::toTablet, pulse(pulses++));
            }
        }
        rig.send(Direction::toTablet, kMarker);
        expected.push_back(kMarker);
        EXPECT_EQ(rig.receiveThroughMarker(Direction::toTablet), expected);
        // packetsWith lists the packet numbers a fault hit; only 3 and 7 may show, pulses never.
        EXPECT_EQ(rig.relay->packetsWith(Direction::toTablet, vxpeer::Fault::dropped), (std::vector<uint32_t>{3, 7}));
    }
}

// The override makes the relay's hold time follow the manual clock, so packet 2 comes out only
// when the test advances it.
TEST(FaultLayer, DelayFollowsTheClockAndSilenceSwallows) {
    auto clock = std::make_shared<pf::ManualClock>();
    pf::ClockOverride use(clock);
    Rig rig(1);
    ASSERT_TRUE(rig.relay);
    vxpeer::DatagramFaults delay;
    delay.delay.packets = {2};
    delay.delaySeconds = 0.5;
    rig.relay->setFaults(Direction::toDesktop, delay);
    for (uint32_t s = 1; s <= 3; ++s) rig.send(Direction::toDesktop, s);
    rig.send(Direction::toDesktop, kMarker);
    // With the clock standing still, 1, 3 and the marker pass while 2 is held.
    EXPECT_EQ(rig.receiveThroughMarker(Direction::toDesktop), (std::vector<uint32_t>{1, 3, kMarker}));
    EXPECT_EQ(rig.relay->held(), 1u);
    // At 0.4 of the 0.5 seconds, a second marker arriving alone shows that packet 2 is still held.
    clock->advance(0.4);
    rig.send(Direction::toDesktop, kMarker);
    EXPECT_EQ(rig.receiveThroughMarker(Direction::toDesktop), (std::vector<uint32_t>{kMarker}));
    clock->advance(0.1);
    // The full 0.5 seconds have passed and 2 arrives without further traffic. Count 1 ends the
    // read at once instead of waiting kWait for a marker.
    EXPECT_EQ(rig.receiveThroughMarker(Direction::toDesktop, 1), (std::vector<uint32_t>{2}));
    EXPECT_EQ(rig.relay->held(), 0u);

    rig.relay->setSilent(Direction::toDesktop, true);
    for (uint32_t s = 4; s <= 6; ++s) rig.send(Direction::toDesktop, s);
    // Eight datagrams read so far: 1, 2, 3, two markers, then 4, 5 and 6. Reaching eight means the
    // silenced ones were read and swallowed.
    ASSERT_TRUE(rig.waitReceived(Direction::toDesktop, 8));
    rig.relay->setSilent(Direction::toDesktop, false);
    rig.send(Direction::toDesktop, 7);
    rig.send(Direction::toDesktop, kMarker);
    EXPECT_EQ(rig.receiveThroughMarker(Direction::toDesktop), (std::vector<uint32_t>{7, kMarker}));
    EXPECT_EQ(rig.relay->packetsWith(Direction::toDesktop, vxpeer::Fault::silenced), (std::vector<uint32_t>{4, 5, 6}));
    EXPECT_EQ(rig.relay->packetsWith(Direction::toDesktop, vxpeer::Fault::delayed), (std::vector<uint32_t>{2}));
}

TEST(FaultLayer, InjectedBytesArriveUntouched) {
    Rig rig(1);
    ASSERT_TRUE(rig.relay);
    vxpeer::DatagramFaults dropAll;
    // Probability 1.0 drops every datagram the rules see, so the arrival below can only come from
    // injection.
    dropAll.drop.probability = 1.0;
    rig.relay->setFaults(Direction::toTablet, dropAll);
    const Bytes garbage = {0xde, 0xad, 0xbe};
    rig.relay->inject(Direction::toTablet, garbage);
    uint8_t buffer[64];
    ASSERT_TRUE(rig.tablet->selectReadWithTimeout(kWait, nullptr));
    ssize_t n = rig.tablet->recv(buffer, sizeof buffer, 0, nullptr);
    // Clamping to zero keeps a failed recv from turning into a negative length.
    EXPECT_EQ(Bytes(buffer, buffer + std::max<ssize_t>(n, 0)), garbage);
    EXPECT_EQ(rig.relay->events().size(), 1u);
    EXPECT_EQ(rig.relay->events()[0].fault, vxpeer::Fault::injected);
}

// What a seeded run did: what arrived, and which faults hit which packets.
struct SeededRun {
    std::vector<uint32_t> arrived;
    std::map<vxpeer::Fault, std::vector<uint32_t>> hits;
};

// Same seed, same decisions: each run starts a fresh rig and sends the same 200 packets. If the
// rig fails, the run stays empty.
SeededRun seededRun(uint64_t seed) {
    SeededRun run;
    Rig rig(seed);
    if (!rig.relay) return run;
    vxpeer::DatagramFaults f;
    f.drop.probability = 0.2;
    f.duplicate.probability = 0.2;
    f.reorder.probability = 0.1;
    f.reorderDistance = 1;
    rig.relay->setFaults(Direction::toDesktop, f);
    const uint32_t count = 200;
    for (uint32_t s = 1; s <= count; ++s) rig.send(Direction::toDesktop, s);
    // Every packet must have met the rules before they are cleared; the wait's result is ignored,
    // and a short run shows in the checks.
    rig.waitReceived(Direction::toDesktop, count);
    rig.relay->setFaults(Direction::toDesktop, {});
    // Datagrams the reorder rule still holds are let out so they can come before the marker.
    rig.relay->releaseHeld();
    rig.send(Direction::toDesktop, kMarker);
    run.arrived = rig.receiveThroughMarker(Direction::toDesktop);
    for (auto fault : {vxpeer::Fault::dropped, vxpeer::Fault::duplicated, vxpeer::Fault::reordered}) {
        run.hits[fault] = rig.relay->packetsWith(Direction::toDesktop, fault);
    }
    return run;
}

TEST(FaultLayer, ProbabilitiesFollowTheSeed) {
    SeededRun a = seededRun(7), b = seededRun(7), c = seededRun(8);
    EXPECT_EQ(a.arrived, b.arrived);
    EXPECT_EQ(a.hits, b.hits);
    // A different seed must change the hits, so the seed really steers the probabilities.
    EXPECT_NE(a.hits, c.hits);

    // Every fault did what it says: dropped numbers never arrive, duplicated ones twice, the rest
    // once; every reordered one arrives after the datagram that followed it.
    std::map<uint32_t, int> arrivals;
    for (uint32_t s : a.arrived) ++arrivals[s];
    const auto& dropped = a.hits[vxpeer::Fault::dropped];
    const auto& duplicated = a.hits[vxpeer::Fault::duplicated];
    // About 40 of 200 are expected at 0.2 each; more than 20 shows the rules fired.
    EXPECT_GT(dropped.size(), 20u);
    EXPECT_GT(duplicated.size(), 20u);
    for (uint32_t s = 1; s <= 200; ++s) {
        bool isDropped = std::count(dropped.begin(), dropped.end(), s) > 0;
        bool isDuplicated = std::count(duplicated.begin(), duplicated.end(), s) > 0;
        EXPECT_EQ(arrivals[s], isDropped ? 0 : isDuplicated ? 2 : 1) << "packet " << s;
    }
    // (The last few may still have been held when the run ended.)
    EXPECT_FALSE(a.hits[vxpeer::Fault::reordered].empty());
    for (uint32_t s : a.hits[vxpeer::Fault::reordered]) {
        auto at = std::find(a.arrived.begin(), a.arrived.end(), s);
        ASSERT_NE(at, a.arrived.end());
        if (s < 190) {
            // With distance 1, a reordered packet 10 arrives after 11: the largest number arrived
            // up to and including 10 is then 11, which is greater than 10.
            EXPECT_GT(*std::max_element(a.arrived.begin(), at + 1), s) << "packet " << s;
        }
    }
}

}  // namespace
