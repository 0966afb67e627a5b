// The desktop's readers of the link: datagrams put together as a receiver would, streams cut
// into messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DesktopPeer/ControlWire.h"
#include "DesktopPeer/WireTaps.h"

namespace {

using vxpeer::Bytes;

// Joins the problem lines one per line, so a failed expectation prints every problem the reader
// reported.
std::string joinedTapLines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

// A 2996-byte message on channel 6 cut into three packets the way the transmitter cuts it: a head
// of 1428 payload bytes, segment 0 declaring 1568 with 1428 present, segment 1 declaring 140.
struct CutMessage {
    Bytes payload;
    std::vector<Bytes> packets;
};

// Packet numbers run firstPacket, +1 and +2. The payload splits as 1428 + 1428 + 140 = 2996, and
// segment 0 declares 1568 = 1428 + 140, which is what it carries plus what is still to come.
CutMessage cutMessage(uint32_t firstPacket) {
    CutMessage m;
    // i * 7 truncated to a byte changes from byte to byte, so pieces joined in the wrong order
    // fail the payload comparison.
    for (int i = 0; i < 2996; ++i) m.payload.push_back(static_cast<uint8_t>(i * 7));
    auto slice = [&](size_t from, size_t n) { return Bytes(m.payload.begin() + from, m.payload.begin() + from + n); };
    // The head is built by hand so its length field can declare the whole 2996 while only 1428
    // payload bytes follow.
    Bytes head = {6, 1};
    vxpeer::appendU16(head, 2996);
    Bytes headPayload = slice(0, 1428);
    head.insert(head.end(), headPayload.begin(), headPayload.end());
    // A segment header: first byte 1, second byte the segment index, then the declared length.
    Bytes segment0 = {1, 0};
    vxpeer::appendU16(segment0, 1568);
    Bytes s0 = slice(1428, 1428);
    segment0.insert(segment0.end(), s0.begin(), s0.end());
    m.packets.push_back(vxpeer::framePacket(firstPacket, {head}));
    m.packets.push_back(vxpeer::framePacket(firstPacket + 1, {segment0}));
    // The last segment: frameMessage(1, 1, ...) gives segment index 1 carrying the final 140
    // bytes.
    m.packets.push_back(vxpeer::framePacket(firstPacket + 2, {vxpeer::frameMessage(1, 1, slice(2856, 140))}));
    return m;
}

TEST(PacketAssembler, PutsCutMessagesTogetherInAnyOrder) {
    // The last order repeats packet 1 after the message is complete. The repeat must yield neither
    // a second message nor a problem.
    const std::vector<std::vector<int>> orders = {{0, 1, 2}, {2, 0, 1}, {1, 2, 0}, {2, 1, 0, 1}};
    for (const auto& order : orders) {
        CutMessage cut = cutMessage(10);
        // 1436 = 4-byte packet number + 4-byte header + 1428 payload bytes. The too-long case
        // below goes one byte past this at 1437.
        EXPECT_EQ(cut.packets[0].size(), 1436u);
        vxpeer::PacketAssembler assembler;
        std::vector<vxpeer::TappedMessage> out;
        vxpeer::Problems problems;
        for (int i : order) {
            assembler.feed(cut.packets[i].data(), cut.packets[i].size(),
                           [&](const vxpeer::TappedMessage& m) { out.push_back(m); }, &problems);
        }
        EXPECT_TRUE(problems.empty()) << joinedTapLines(problems);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].message.channel, 6);
        EXPECT_EQ(out[0].message.type, 1);
        EXPECT_EQ(out[0].message.payload, cut.payload);
        // The message takes the head's packet number, and packets lists all three in packet order
        // whatever order they arrived in.
        EXPECT_EQ(out[0].sequenceNumber, 10u);
        EXPECT_EQ(out[0].packets, (std::vector<uint32_t>{10, 11, 12}));
    }
}

TEST(PacketAssembler, WholeMessagesBesideCutOnes) {
    // Packet 20: a pulse-back, then the head of the cut message; packet 23 opens with the last
    // segment and goes on with a backup pulse.
    CutMessage cut = cutMessage(21);
    // A whole channel-0, type-8 message whose payload is itself a framed type-2 message of 8
    // bytes.
    Bytes pulseBack = vxpeer::frameMessage(0, 8, vxpeer::frameMessage(0, 2, Bytes(8, 0x40)));
    // Drops the 4-byte packet number so the segment's frame can open another packet, number 23.
    Bytes lastSegment(cut.packets[2].begin() + 4, cut.packets[2].end());
    std::vector<Bytes> packets = {
        vxpeer::framePacket(20, {pulseBack}),
        cut.packets[0], cut.packets[1],
        vxpeer::framePacket(23, {lastSegment, vxpeer::frameMessage(0, 9, {0})}),
    };
    vxpeer::PacketAssembler assembler;
    std::vector<std::pair<int, std::vector<uint32_t>>> out;  // channel/type, packets
    vxpeer::Problems problems;
    for (const Bytes& p : packets) {
        assembler.feed(p.data(), p.size(),
                       [&](const vxpeer::TappedMessage& m) { out.push_back({m.message.channel * 100 + m.message.type, m.packets}); },
                       &problems);
    }
    EXPECT_TRUE(problems.empty()) << joinedTapLines(problems);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].first, 8);
    EXPECT_EQ(out[1].first, 9);  // whole messages of packet 23 come out as it arrives ...
    EXPECT_EQ(out[2].first, 601);  // ... then the message its segment completed
    EXPECT_EQ(out[2].second, (std::vector<uint32_t>{21, 22, 23}));
}

TEST(PacketAssembler, ReportsBrokenFraming) {
    CutMessage cut = cutMessage(30);
    Bytes wrongIndex = cut.packets[1];
    // Byte 5 is the segment index: 4 bytes of packet number, then the segment marker, then the
    // index.
    wrongIndex[5] = 3;  // segment index 3 where 0 belongs
    // A plain 12-byte type-8 message, used as the whole message that precedes the stray bytes or
    // the misplaced segment.
    Bytes pulseBack = vxpeer::frameMessage(0, 8, Bytes(12, 0));
    struct Case {
        const char* name;
        std::vector<Bytes> datagrams;
        const char* problem;
    } cases[] = {
        {"datagram of 8 bytes", {Bytes(8, 1)}, "datagram of 8 bytes"},
        {"too long", {vxpeer::framePacket(1, {vxpeer::frameMessage(6, 1, Bytes(1429, 0))})}, "1437 bytes, longer than 1436"},
        {"stray header bytes", {vxpeer::framePacket(1, {pulseBack, Bytes{0, 8}})}, "2 bytes that are no message header"},
        {"segment after a message", {vxpeer::framePacket(1, {pulseBack, vxpeer::frameMessage(1, 0, Bytes(4, 0))})},
         "segment after another message"},
        {"channel 14", {vxpeer::framePacket(1, {vxpeer::frameMessage(14, 1, Bytes(4, 0))})}, "channel 14"},
        {"wrong segment index", {cut.packets[0], wrongIndex, cut.packets[2]}, "segment index 3, expected 0"},
        {"segment without its head", {vxpeer::framePacket(40, {pulseBack}), vxpeer::framePacket(41, {vxpeer::frameMessage(1, 0, Bytes(4, 0))})},
         "opens with a segment but packet #40 ends with a whole message"},
    };
    // Each case gets a fresh assembler, so no state from one case's datagrams reaches the next.
    for (const Case& c : cases) {
        vxpeer::PacketAssembler assembler;
        vxpeer::Problems problems;
        for (const Bytes& d : c.datagrams) assembler.feed(d.data(), d.size(), [](const vxpeer::TappedMessage&) {}, &problems);
        bool found = false;
        // A substring match, since a problem line may carry more text and a case may raise other
        // problems beside the one looked for.
        for (const auto& p : problems) found = found || p.find(c.problem) != std::string::npos;
        EXPECT_TRUE(found) << c.name << ": " << joinedTapLines(problems);
    }
}

TEST(PacketAssembler, IgnoresRepeatedPackets) {
    vxpeer::PacketAssembler assembler;
    Bytes packet = vxpeer::framePacket(5, {vxpeer::frameMessage(0, 9, {0})});
    int count = 0;
    vxpeer::Problems problems;
    // The same packet 5 is fed three times. It must be delivered once, and the repeats are not
    // reported as problems.
    for (int i = 0; i < 3; ++i) assembler.feed(packet.data(), packet.size(), [&](const vxpeer::TappedMessage&) { ++count; }, &problems);
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(problems.empty());
}

TEST(StreamCutter, CutsAcrossReadsAndStopsOnBrokenFraming) {
    // Two messages of 4 + 6 = 10 and 4 + 300 = 304 bytes, so the end offsets are 10 and 314.
    Bytes stream = vxpeer::joinMessages({vxpeer::frameMessage(0, 8, Bytes(6, 1)), vxpeer::frameMessage(5, 2, Bytes(300, 2))});
    vxpeer::StreamCutter cutter;
    std::vector<vxpeer::TappedMessage> out;
    vxpeer::Problems problems;
    // 7-byte reads split headers and payloads across feed calls. The cutter must carry the partial
    // bytes from one call to the next.
    for (size_t at = 0; at < stream.size(); at += 7) {
        size_t n = std::min<size_t>(7, stream.size() - at);
        cutter.feed(stream.data() + at, n, [&](const vxpeer::TappedMessage& m) { out.push_back(m); }, &problems);
    }
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].endOffset, 10u);
    EXPECT_EQ(out[1].endOffset, 314u);
    EXPECT_EQ(out[1].message.payload, Bytes(300, 2));
    // A pending() of zero means nothing is left buffered once the last message is cut.
    EXPECT_EQ(cutter.pending(), 0u);

    // Each bad frame follows a valid 10-byte message. The break is therefore reported at offset
    // 10, that first message still comes out, and takeUnread returns exactly the bad bytes.
    for (const Bytes& bad : {Bytes{5, 2, 0, 0}, Bytes{14, 2, 1, 0, 9}}) {
        vxpeer::StreamCutter broken;
        vxpeer::Problems why;
        out.clear();
        Bytes input = vxpeer::joinMessages({vxpeer::frameMessage(0, 8, Bytes(6, 1)), bad});
        broken.feed(input.data(), input.size(), [&](const vxpeer::TappedMessage& m) { out.push_back(m); }, &why);
        EXPECT_TRUE(broken.broken());
        EXPECT_EQ(out.size(), 1u);
        ASSERT_EQ(why.size(), 1u);
        EXPECT_NE(why[0].find("framing broken at offset 10"), std::string::npos) << why[0];
        EXPECT_EQ(broken.takeUnread(), bad);
    }
}

}  // namespace
