// The desktop's own wire knowledge: book encoding and the pulse exchange rules, held against
// hand-made byte fixtures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "DesktopPeer/ControlWire.h"
#include "DesktopPeer/PulseChecker.h"

namespace {

using vxpeer::Bytes;

// Reads whitespace-separated hex cells, so the extra spaces inside fixtures only group bytes for
// the reader; a cell that is not hex makes std::stoul throw, which fails the test rather than
// yielding a short fixture.
Bytes hex(const std::string& text) {
    Bytes out;
    std::istringstream in(text);
    std::string cell;
    while (in >> cell) out.push_back(static_cast<uint8_t>(std::stoul(cell, nullptr, 16)));
    return out;
}

// Joins parts in the order given, which lets a case build a message from child fixtures and
// reorder them to test child-order rules.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Wraps a payload as a channel-0 control message whose declared length equals the payload size, so
// any length mismatch a case exercises comes from the child headers inside the payload, not from
// this outer wrapper.
vxpeer::WireMessage control(uint8_t type, const Bytes& payload) {
    vxpeer::WireMessage m;
    m.channel = 0;
    m.type = type;
    m.declaredLength = static_cast<uint16_t>(payload.size());
    m.payload = payload;
    return m;
}

// Substring match, so each case names only a fragment of the expected failure line rather than its
// full wording.
bool contains(const std::vector<std::string>& lines, const std::string& text) {
    for (const auto& l : lines) {
        if (l.find(text) != std::string::npos) return true;
    }
    return false;
}

// Only used to print every recorded failure line when an expectation does not hold.
std::string joinedCheckLines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

// Send time 2.0, RTT 0.5, throughput 512,000, signal RTT 0.03.
const Bytes kTimestamp = hex(
    "00 00 00 00 00 00 00 40  00 00 00 00 00 00 e0 3f  00 00 00 00 00 40 1f 41  b8 1e 85 eb 51 b8 9e 3f");
// Header then the 32-byte timestamp; the length field 20 (hex) is 32, and the 31-byte case in the
// server-role test shows this length is checked against the four-number body.
const Bytes kChild1 = cat({hex("00 01 20 00"), kTimestamp});
// The desktop's book: first 0, span 4, gap (2, 1): tablet packets 0, 1, 3.
const Bytes kChild3 = hex("00 03 0a 00  00 00 00 00 04 00 02 00 01 00");
// A book acknowledgement carrying zero; the server-role test accepts it before any tablet book
// exists, yet refuses one carrying 7.
const Bytes kChild4 = hex("00 04 04 00  00 00 00 00");
// Children in the order 1, 3, 4, the only datagram order the server-role test accepts; 1, 4, 3 is
// refused.
const Bytes kDgramPulse = cat({kChild1, kChild3, kChild4});
// Child 2 echoes the first eight bytes of kTimestamp, the send time 2.0, which ties a pulse back
// to this pulse.
const Bytes kEcho = hex("00 02 08 00  00 00 00 00 00 00 00 40");
// Acknowledges 3, the last number in kChild3's book (0, 1, 3), which is what the checker requires
// of a datagram pulse back.
const Bytes kAck3 = hex("00 04 04 00  03 00 00 00");
// The tablet's book: first 0, span 3: desktop packets 0, 1, 2.
const Bytes kOwnBook = hex("00 03 06 00  00 00 00 00 03 00");

// Traces the fixture as first 0, span 10, gap at offset 4 of length 1 (number 4), then gap at
// offset 7 of length 2 (numbers 7 and 8), leaving 0, 1, 2, 3, 5, 6, 9.
TEST(BookWire, DecodesAndEncodesTheByteFixtures) {
    // The zero-based book that received 1, 2, 3, 5, 6, 9.
    const Bytes fixture = hex("00 00 00 00 0a 00 04 00 01 00 07 00 02 00");
    vxpeer::WireBook book;
    std::string why;
    ASSERT_TRUE(vxpeer::decodeBook(fixture.data(), fixture.size(), &book, &why)) << why;
    EXPECT_EQ(book.numbers(), (std::vector<uint32_t>{0, 1, 2, 3, 5, 6, 9}));
    EXPECT_EQ(book.ack(), 9u);
    EXPECT_TRUE(book.contains(5));
    EXPECT_FALSE(book.contains(4));
    // Round trip: encoding the decoded numbers must rebuild the exact fixture bytes, so the
    // encoder chooses the same gaps.
    EXPECT_EQ(vxpeer::encodeBook(book.numbers()), fixture);

    // A lone 00 byte is the empty book; it decodes with empty set and ack 0, and encoding no
    // numbers gives the same byte.
    const Bytes empty = hex("00");
    ASSERT_TRUE(vxpeer::decodeBook(empty.data(), empty.size(), &book, &why));
    EXPECT_TRUE(book.empty);
    EXPECT_EQ(book.ack(), 0u);
    EXPECT_EQ(vxpeer::encodeBook({}), empty);

    // The span counts both ends: 100 to 40099 is span 40000 and encodes, one more makes 40001 and
    // is refused, matching the decoder's "span 40001" case.
    std::vector<uint32_t> wide(2);
    wide[0] = 100;
    wide[1] = 100 + 39999;
    EXPECT_TRUE(vxpeer::encodeBook(wide).has_value());
    wide[1] += 1;
    EXPECT_FALSE(vxpeer::encodeBook(wide).has_value());
}

// Each case must both be refused and report a reason containing the given fragment, so a refusal
// for the wrong cause still fails.
TEST(BookWire, RefusesBrokenEncodings) {
    struct Case {
        const char* name;
        const char* bytes;
        const char* why;
    } cases[] = {
        {"one byte not 00", "01", "not 00"},
        {"short header", "00 00 00 00 0a", "neither 00 nor 6 + 4n"},
        {"stray bytes after a gap", "00 00 00 00 0a 00 04 00 01 00 07", "neither 00 nor 6 + 4n"},
        {"span 0", "05 00 00 00 00 00", "span 0"},
        {"span 40001", "05 00 00 00 41 9c", "span 40001"},
        {"runs past 32 bits", "ff ff ff ff 02 00", "past the largest"},
        {"gap over the first number", "00 00 00 00 0a 00 00 00 01 00", "overlaps"},
        {"gap reaching the last number", "00 00 00 00 0a 00 08 00 02 00", "reaches the book's last"},
        {"empty gap", "00 00 00 00 0a 00 04 00 00 00", "is empty"},
        {"gaps touching", "00 00 00 00 0a 00 02 00 01 00 03 00 01 00", "overlaps"},
        {"gaps out of order", "00 00 00 00 0a 00 06 00 01 00 02 00 01 00", "overlaps"},
    };
    // A fresh book per case so nothing decoded earlier can hide a failure.
    for (const Case& c : cases) {
        Bytes bytes = hex(c.bytes);
        vxpeer::WireBook book;
        std::string why;
        EXPECT_FALSE(vxpeer::decodeBook(bytes.data(), bytes.size(), &book, &why)) << c.name;
        EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;
    }
}

// A datagram checker that delivered kDgramPulse to the tablet: desktop packets 1 and 2 reached the
// tablet, tablet packets 1 to 3 reached the desktop.
std::unique_ptr<vxpeer::PulseChecker> dgramCheckerWithPulse() {
    // Desktop packets 1 and 2 and tablet packets 1 to 3 are marked delivered before the pulse is
    // sent, so books naming 3 (desktop) or 4 (tablet) are refused as undelivered.
    auto checker = std::make_unique<vxpeer::PulseChecker>(vxpeer::LinkKind::datagram);
    checker->desktopPacketDelivered(1);
    checker->desktopPacketDelivered(2);
    for (uint32_t p = 1; p <= 3; ++p) checker->tabletPacketDelivered(p);
    // Sent at time 10.0; answers in the cases below arrive at 10.02, so the expected round trip is
    // 0.02.
    checker->desktopControlMessage(control(7, kDgramPulse), 10.0);
    return checker;
}

// Datagram pulse backs must hold children 2, 4, 3 in that order: echo, acknowledgement of the
// answered book's last number, then the tablet's own book.
TEST(PulseBackCheck, DatagramPulseBacksAgainstFixtures) {
    struct Case {
        const char* name;
        Bytes pulseBack;
        const char* failure;  // nullptr: passes
    } cases[] = {
        {"children 2, 4, 3", cat({kEcho, kAck3, kOwnBook}), nullptr},
        {"own book with a gap", cat({kEcho, kAck3, hex("00 03 0a 00  00 00 00 00 03 00 01 00 01 00")}), nullptr},
        {"children 2, 3, 4", cat({kEcho, kOwnBook, kAck3}), "children 2,3,4, expected 2,4,3"},
        {"no own book", cat({kEcho, kAck3}), "children 2,4, expected 2,4,3"},
        {"no acknowledgement", cat({kEcho, kOwnBook}), "children 2,3, expected 2,4,3"},
        {"extra byte count", cat({kEcho, kAck3, kOwnBook, hex("00 06 04 00 00 00 00 00")}), "expected 2,4,3"},
        {"echo not first", cat({kAck3, kEcho, kOwnBook}), "children 4,2,3, expected 2,4,3"},
        {"no echo", cat({kAck3, kOwnBook}), "no time echo (children 4,3)"},
        {"echo of another time", cat({hex("00 02 08 00  00 00 00 00 00 00 08 40"), kAck3, kOwnBook}),
         "the time of no pulse"},
        {"echo of 7 bytes", cat({hex("00 02 07 00  00 00 00 00 00 00 00"), kAck3, kOwnBook}), "time echo of 7 bytes"},
        {"acknowledges the wrong number", cat({kEcho, hex("00 04 04 00  01 00 00 00"), kOwnBook}),
         "acknowledges 1, the answered book ends at 3"},
        {"acknowledgement of 3 bytes", cat({kEcho, hex("00 04 03 00  03 00 00"), kOwnBook}),
         "book acknowledgement of 3 bytes"},
        {"book names an undelivered packet", cat({kEcho, kAck3, hex("00 03 06 00  00 00 00 00 04 00")}),
         "desktop packet #3, which never reached the tablet"},
        {"book with a gap at its end", cat({kEcho, kAck3, hex("00 03 0a 00  00 00 00 00 03 00 02 00 01 00")}),
         "reaches the book's last"},
        {"book of 7 bytes", cat({kEcho, kAck3, hex("00 03 07 00  00 00 00 00 03 00 00")}), "neither 00 nor 6 + 4n"},
        {"child on channel 5", cat({hex("05 02 08 00  00 00 00 00 00 00 00 40"), kAck3, kOwnBook}), "channel 5"},
        {"child cut short", cat({kEcho, kAck3, hex("00 03 09 00  00 00 00 00 03 00")}), "declares 9 bytes, 6 follow"},
    };
    // A new checker for each case, since a pulse can be answered only once.
    for (const Case& c : cases) {
        auto checker = dgramCheckerWithPulse();
        // Type 8 is the pulse back; its return value and the tablet failure lines must agree.
        bool passed = checker->tabletControlMessage(control(8, c.pulseBack), 10.02);
        auto s = checker->summary();
        // Whatever the tablet gets wrong must never be counted against the desktop.
        EXPECT_TRUE(s.desktopFailures.empty()) << c.name << ": " << joinedCheckLines(s.desktopFailures);
        if (!c.failure) {
            EXPECT_TRUE(passed) << c.name << ": " << joinedCheckLines(s.tabletFailures);
            EXPECT_EQ(s.pulseBacksPassed, 1u) << c.name;
            EXPECT_EQ(s.unanswered, 0u) << c.name;
            ASSERT_EQ(s.roundTrips.size(), 1u) << c.name;
            EXPECT_NEAR(s.roundTrips[0], 0.02, 1e-9) << c.name;
            // The acknowledged 3 is recorded, matching the last number of the desktop's book in
            // kChild3.
            EXPECT_EQ(s.tabletBookAcks, std::vector<uint32_t>{3}) << c.name;
        } else {
            EXPECT_FALSE(passed) << c.name;
            EXPECT_TRUE(contains(s.tabletFailures, c.failure)) << c.name << ": " << joinedCheckLines(s.tabletFailures);
        }
    }
}

// Same pulse as above; the first answer passes, and repeating it finds no pending pulse with that
// time, so it fails as an echo of no pulse.
TEST(PulseBackCheck, APulseIsAnsweredOnceAndInTime) {
    auto checker = dgramCheckerWithPulse();
    Bytes good = cat({kEcho, kAck3, kOwnBook});
    EXPECT_TRUE(checker->tabletControlMessage(control(8, good), 10.1));
    EXPECT_FALSE(checker->tabletControlMessage(control(8, good), 10.2));
    EXPECT_TRUE(contains(checker->summary().tabletFailures, "the time of no pulse"));

    // Built with a round-trip bound of 1.0; an answer 1.5 after the pulse is refused with that
    // round trip named.
    vxpeer::PulseChecker slow(vxpeer::LinkKind::datagram, 1.0);
    slow.desktopPacketDelivered(1);
    slow.desktopPacketDelivered(2);
    for (uint32_t p = 1; p <= 3; ++p) slow.tabletPacketDelivered(p);
    slow.desktopControlMessage(control(7, kDgramPulse), 10.0);
    EXPECT_FALSE(slow.tabletControlMessage(control(8, good), 11.5));
    EXPECT_TRUE(contains(slow.summary().tabletFailures, "round trip of 1.5"));

    // The tablet's book only grows: one that ends before the previous one is a slip.
    auto shrinking = dgramCheckerWithPulse();
    // A second pulse keeps kTimestamp except its send time, so the later answer `second` can echo
    // it while `good` answers the first.
    shrinking->desktopControlMessage(control(7, cat({hex("00 01 20 00  00 00 00 00 00 00 08 40"),
                                                     std::vector<uint8_t>(kTimestamp.begin() + 8, kTimestamp.end()),
                                                     kChild3, kChild4})),
                                     10.0);
    EXPECT_TRUE(shrinking->tabletControlMessage(control(8, good), 10.1));
    // Its own book spans only 0 and 1, ending before the 2 that `good` already reported, so the
    // tablet's book is seen to shrink.
    Bytes second = cat({hex("00 02 08 00  00 00 00 00 00 00 08 40"), kAck3, hex("00 03 06 00  00 00 00 00 02 00")});
    EXPECT_FALSE(shrinking->tabletControlMessage(control(8, second), 10.2));
    EXPECT_TRUE(contains(shrinking->summary().tabletFailures, "before the previous one"));
}

// Stream pulse backs hold children 2 and 6: the echo and a byte count of the desktop stream
// received.
TEST(PulseBackCheck, StreamPulseBacksAgainstFixtures) {
    const Bytes pulse = kChild1;  // 36 bytes: the message ends 40 bytes into the stream
    struct Case {
        const char* name;
        uint64_t delivered;
        Bytes pulseBack;
        const char* failure;
    } cases[] = {
        {"children 2, 6", 100, cat({kEcho, hex("00 06 04 00  28 00 00 00")}), nullptr},
        {"all delivered bytes", 100, cat({kEcho, hex("00 06 04 00  64 00 00 00")}), nullptr},
        {"fewer bytes than the pulse needed", 100, cat({kEcho, hex("00 06 04 00  27 00 00 00")}),
         "the answered pulse ends at 40"},
        {"more bytes than delivered", 100, cat({kEcho, hex("00 06 04 00  65 00 00 00")}), "only 100 were delivered"},
        {"no byte count", 100, kEcho, "children 2, expected 2,6"},
        {"datagram children", 100, cat({kEcho, kAck3, kOwnBook}), "expected 2,6"},
        {"byte count of 8 bytes", 100, cat({kEcho, hex("00 06 08 00  28 00 00 00 00 00 00 00")}),
         "byte count of 8 bytes"},
        {"pulse not yet written", 30, cat({kEcho, hex("00 06 04 00  1e 00 00 00")}), "the time of no pulse"},
    };
    for (const Case& c : cases) {
        vxpeer::PulseChecker checker(vxpeer::LinkKind::stream);
        // The pulse ends at stream offset 40, so a count of 28 hex (40) is the least that answers
        // it and 27 hex falls short.
        checker.desktopControlMessage(control(7, pulse), 5.0, 40);
        // The delivered total caps the count: 64 hex (100) passes and 65 hex (101) is refused;
        // with only 30 delivered the pulse never reached the tablet, so its echo matches no pulse.
        checker.desktopBytesDelivered(c.delivered);
        bool passed = checker.tabletControlMessage(control(8, c.pulseBack), 5.01);
        auto s = checker.summary();
        EXPECT_TRUE(s.desktopFailures.empty()) << c.name << ": " << joinedCheckLines(s.desktopFailures);
        if (!c.failure) {
            EXPECT_TRUE(passed) << c.name << ": " << joinedCheckLines(s.tabletFailures);
        } else {
            EXPECT_FALSE(passed) << c.name;
            EXPECT_TRUE(contains(s.tabletFailures, c.failure)) << c.name << ": " << joinedCheckLines(s.tabletFailures);
        }
    }
}

// Type 9 is a backup pulse, accepted only on datagram links and only as the single byte 00; types
// 7 and 3 from the tablet are refused.
TEST(PulseBackCheck, OtherTabletControlMessages) {
    struct Case {
        const char* name;
        vxpeer::LinkKind kind;
        uint8_t type;
        Bytes payload;
        const char* failure;
    } cases[] = {
        {"backup pulse", vxpeer::LinkKind::datagram, 9, hex("00"), nullptr},
        {"backup pulse of 2 bytes", vxpeer::LinkKind::datagram, 9, hex("00 00"), "backup pulse of 2 bytes"},
        {"backup pulse on a stream", vxpeer::LinkKind::stream, 9, hex("00"), "backup pulse on a stream"},
        {"a pulse from the tablet", vxpeer::LinkKind::datagram, 7, kDgramPulse, "control message type 7"},
        {"unknown type", vxpeer::LinkKind::stream, 3, hex("00"), "control message type 3"},
    };
    // No pulse is sent first, so these cases test only the message's type, link and size rules.
    for (const Case& c : cases) {
        vxpeer::PulseChecker checker(c.kind);
        bool passed = checker.tabletControlMessage(control(c.type, c.payload), 1.0);
        auto s = checker.summary();
        if (!c.failure) {
            EXPECT_TRUE(passed) << c.name << ": " << joinedCheckLines(s.tabletFailures);
        } else {
            EXPECT_FALSE(passed) << c.name;
            EXPECT_TRUE(contains(s.tabletFailures, c.failure)) << c.name << ": " << joinedCheckLines(s.tabletFailures);
        }
    }
}

// The desktop's own pulses, checked as they are sent and recorded in desktopFailures: datagram
// pulses want children 1 then optionally 3 then 4, stream pulses child 1 alone.
TEST(DesktopPulseCheck, TheServerRoleIsHeldToTheSameRules) {
    Bytes nanTimestamp = kChild1;
    // Offset 12 skips the 4-byte child header and the 8-byte send time, landing on the RTT field.
    std::memset(&nanTimestamp[12], 0xff, 8);  // RTT: not a number
    struct Case {
        const char* name;
        vxpeer::LinkKind kind;
        Bytes pulse;
        const char* failure;
    } cases[] = {
        {"datagram 1, 3, 4", vxpeer::LinkKind::datagram, kDgramPulse, nullptr},
        {"datagram 1, 4 (no book)", vxpeer::LinkKind::datagram, cat({kChild1, kChild4}), nullptr},
        {"stream 1", vxpeer::LinkKind::stream, kChild1, nullptr},
        {"datagram 1, 4, 3", vxpeer::LinkKind::datagram, cat({kChild1, kChild4, kChild3}), "children 1,4,3"},
        {"stream 1, 3, 4", vxpeer::LinkKind::stream, kDgramPulse, "children 1,3,4, expected 1"},
        {"timestamp of 31 bytes", vxpeer::LinkKind::stream, cat({hex("00 01 1f 00"), Bytes(kTimestamp.begin(), kTimestamp.end() - 1)}),
         "timestamp child of 31 bytes"},
        {"timestamp not finite", vxpeer::LinkKind::stream, nanTimestamp, "not finite"},
        {"book naming an undelivered packet", vxpeer::LinkKind::datagram,
         cat({kChild1, hex("00 03 06 00  00 00 00 00 06 00"), kChild4}), "tablet packet #4, which never reached"},
        {"acknowledging no tablet book", vxpeer::LinkKind::datagram,
         cat({kChild1, kChild3, hex("00 04 04 00  07 00 00 00")}), "acknowledges 7"},
    };
    for (const Case& c : cases) {
        vxpeer::PulseChecker checker(c.kind);
        // Tablet packets 1 to 3 delivered, so the book spanning 0 to 5 is refused at #4.
        for (uint32_t p = 1; p <= 3; ++p) checker.tabletPacketDelivered(p);
        checker.desktopControlMessage(control(7, c.pulse), 1.0);
        auto s = checker.summary();
        if (!c.failure) {
            EXPECT_TRUE(s.desktopFailures.empty()) << c.name << ": " << joinedCheckLines(s.desktopFailures);
            EXPECT_EQ(s.malformedPulses, 0u) << c.name;
        } else {
            EXPECT_TRUE(contains(s.desktopFailures, c.failure))
                << c.name << ": " << joinedCheckLines(s.desktopFailures);
        }
    }
}

// The fourth argument marks the pulse as deliberately malformed: counted in malformedPulses, not
// as a desktop failure.
TEST(DesktopPulseCheck, InjectedMalformedPulsesAreAnsweredLeniently) {
    // A pulse without its book acknowledgement, sent on purpose: not the desktop's slip, and the
    // tablet's answer is held only to the sizes of what it sends.
    vxpeer::PulseChecker checker(vxpeer::LinkKind::datagram);
    checker.desktopPacketDelivered(1);
    checker.desktopControlMessage(control(7, cat({kChild4, kChild1})), 1.0, 0, true);
    auto s = checker.summary();
    EXPECT_TRUE(s.desktopFailures.empty()) << joinedCheckLines(s.desktopFailures);
    EXPECT_EQ(s.malformedPulses, 1u);
    // The answer is counted but not passed, yet records no tablet failure, since the tablet is
    // held only to the sizes of its children.
    EXPECT_TRUE(checker.tabletControlMessage(control(8, cat({kEcho, hex("00 03 06 00  00 00 00 00 02 00")})), 1.1) == false);
    s = checker.summary();
    EXPECT_TRUE(s.tabletFailures.empty()) << joinedCheckLines(s.tabletFailures);
    EXPECT_EQ(s.pulseBacks, 1u);
    EXPECT_EQ(s.pulseBacksPassed, 0u);
}

}  // namespace
