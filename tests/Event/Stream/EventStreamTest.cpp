/*
 * Tests the event streams byte by byte and as a protocol. A source stream numbers records it is
 * given and writes windows: a 4-byte little-endian first number, 40-byte records, then an end
 * record; it drops records up to an acknowledgement and copies them out. A destination stream
 * merges windows, hands records out one at a time through consumeEvent and produces the
 * acknowledgement to send back. The helpers build windows, acknowledgements and readers by hand so
 * cases can feed exact payloads. Table-driven cases cover merging, gaps held until confirmed,
 * forged windows, capacity limits, lock contention, a two-thread run, description texts and
 * equality.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "../../CorvaKit/Utils/LogCapture.h"
#include "CorvaKit/Data/TBReadData.h"
#include "CorvaKit/Data/TBWriteData.h"
#include "CorvaKit/Utils/TBLogManager.h"
#include "Event/Stream/TBEventStream.h"

namespace {

using Bytes = std::vector<uint8_t>;
using utils_test::LogCapture;

// Hand-written bytes: hex pairs, blanks ignored.
Bytes hex(const std::string& text) {
    Bytes out;
    std::string digits;
    // Any character that is not a hex digit is skipped, so blanks and grouping are free-form; a
    // trailing lone digit is dropped because of the "i + 1 < size" bound.
    for (char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    }
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return out;
}

std::string repeat(const std::string& piece, int times) {
    std::string out;
    // A blank follows every piece, so repeated runs can be joined to other hex text without
    // merging digits.
    for (int i = 0; i < times; i++) out += piece + " ";
    return out;
}

// The end record as text: forty 0x21 bytes, checked against endEvent() in the first case below.
const std::string kEnd = repeat("21", 40);
// The 32 zero bytes that follow the number and the type field in a record with nothing else set.
const std::string kZeros32 = repeat("00", 32);

Bytes contents(const std::shared_ptr<TBData>& data) {
    // A null buffer compares as empty, so a write that returns nothing shows up as an empty
    // result.
    if (!data) return {};
    return Bytes(data->bytes(), data->bytes() + data->length());
}

std::shared_ptr<TBReadData> reader(const Bytes& bytes) {
    return TBReadData::readDataWithBytes(bytes.data(), bytes.size());
}
std::shared_ptr<TBReadData> reader(const std::shared_ptr<TBWriteData>& data) {
    return TBReadData::readDataWithWriteData(data);
}

void le32(Bytes& out, uint32_t v) {
    // Least significant byte first: 5 becomes 05 00 00 00.
    for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

Bytes ackPayload(uint32_t value) {
    Bytes out;
    le32(out, value);
    return out;
}

// A window built by hand: records first .. first + count - 1, each carrying its own number and
// the type (2 unless given), then the end record (or, without it, one more ordinary record).
Bytes window(uint32_t first, uint32_t count, bool withEnd = true, uint8_t type = 2) {
    Bytes out;
    le32(out, first);
    // Without the end record one more ordinary record takes its place, so the length is unchanged:
    // window(0, 2, false) is 4 + 3 * 40 = 124 bytes, the same as window(0, 2).
    for (uint32_t i = 0; i < count + (withEnd ? 0 : 1); i++) {
        le32(out, first + i);
        // The type byte followed by three zero bytes, then 32 zero bytes that fill the record to
        // 40.
        out.insert(out.end(), {type, 0, 0, 0});
        out.insert(out.end(), 32, 0);
    }
    if (withEnd) out.insert(out.end(), 40, 0x21);
    return out;
}

std::vector<uint32_t> numbers(uint32_t from, uint32_t to) {
    std::vector<uint32_t> out;
    // Half-open range: numbers(7, 1030) gives the 1023 values from 7 to 1029.
    for (uint32_t s = from; s < to; s++) out.push_back(s);
    return out;
}

TBEventStruct record(uint8_t type) {
    TBEventStruct e = TBEventStream::event();
    e.setType(type);
    return e;
}

bool anyLineHas(const LogCapture& log, const std::string& piece) {
    for (const auto& line : log.console()) {
        if (line.find(piece) != std::string::npos) return true;
    }
    return false;
}

TEST(EventStream, RecordAndPayloadBytes) {
    // Three pen records: down, a drag with every field set, up.
    TBEventStruct three[3] = {record(TBEventPenDownType), record(TBEventPenDraggedType), record(TBEventStokeEnd)};
    three[1].setFloatAt(kTBEventPenX, 0.5f);
    three[1].setFloatAt(kTBEventPenY, -1.0f);
    three[1].setFloatAt(kTBEventPenPressure, 0.25f);
    three[1].setFloatAt(kTBEventPenTiltX, 2.0f);
    three[1].setFloatAt(kTBEventPenTiltY, -2.0f);
    three[1].setU8At(kTBEventPenTapCount, 2);
    // The source is captured three times: as a fresh window, after adding the three records, and
    // after an acknowledgement of 2, which leaves only the third record.
    auto source = TBEventSourceStream::eventStream();
    auto fresh = contents(source->writeData());
    auto threeWindow = contents(source->writeDataAddingEvents(three, 3));
    source->updateWithAck(2);
    auto afterAck = contents(source->writeData());

    TBEventStruct key = record(TBEventKey);
    // Numbered 7 by hand, since this record never passes through a stream.
    key.setSequenceNumber(7);
    key.setU32At(kTBEventKeyModifiers, 0x20000 | 0x100000);
    key.setU16At(kTBEventKeyCode, 49);
    key.setU32At(kTBEventKeyState, kTBEventKeyStateUp);

    TBEventStruct modifiersOnly = record(TBEventKey);
    modifiersOnly.setU32At(kTBEventKeyModifiers, 0x40000);
    modifiersOnly.setU16At(kTBEventKeyCode, kTBEventKeyCodeNone);

    auto destination = TBEventDestinationStream::eventStream();
    // A window of records 0 to 4 makes the destination's acknowledgement 5.
    destination->syncWithReadData(reader(window(0, 5)));

    const TBEventStruct zero = TBEventStream::event();
    // The third pen record as it appears both in the three-record window and in the window left
    // after acknowledging two, so one string serves both cases.
    const std::string record2 = "02 00 00 00  03 00 00 00" + kZeros32;
    struct Case {
        const char* name;
        Bytes actual;
        Bytes expected;
    } cases[] = {
        {"end record", Bytes(TBEventStream::endEvent().bytes, TBEventStream::endEvent().bytes + 40), hex(kEnd)},
        {"zero record", Bytes(zero.bytes, zero.bytes + 40), hex(repeat("00", 40))},
        {"fresh window: 44 bytes, number 0 and the end record", fresh, hex("00 00 00 00" + kEnd)},
        {"three records numbered 0, 1, 2",
         threeWindow,
         hex("00 00 00 00"
             "00 00 00 00  01 00 00 00" + kZeros32 +
             "01 00 00 00  02 00 00 00"
             "00 00 00 3F  00 00 80 BF  00 00 00 00 00 00 00 00  00 00 80 3E  00 00 00 40  00 00 00 C0"
             "02 00 00 00" +
             record2 + kEnd)},
        {"window after acknowledging two: header 2", afterAck, hex("02 00 00 00" + record2 + kEnd)},
        {"key record: shift and command, key 49, up",
         Bytes(key.bytes, key.bytes + 40),
         hex("07 00 00 00  1E 00 00 00  00 00 12 00  31 00 00 00  01 00 00 00" + repeat("00", 20))},
        {"modifier key record: control, no key, down",
         Bytes(modifiersOnly.bytes, modifiersOnly.bytes + 40),
         hex("00 00 00 00  1E 00 00 00  00 00 04 00  FF FF 00 00  00 00 00 00" + repeat("00", 20))},
        {"acknowledgement after a window of five", contents(destination->ackWriteData()), hex("05 00 00 00")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.actual, c.expected);
    }
    // The caller's records come back numbered.
    EXPECT_EQ(three[0].sequenceNumber(), 0u);
    EXPECT_EQ(three[1].sequenceNumber(), 1u);
    EXPECT_EQ(three[2].sequenceNumber(), 2u);
    // Fields read back from hand-written bytes.
    TBEventStruct parsed;
    Bytes pen = hex("09 00 00 00  02 00 00 00  00 00 00 3F  00 00 80 BF" + repeat("00", 8) +
                    "00 00 80 3E  00 00 00 40  00 00 00 C0  02 00 00 00");
    // Exactly one record's worth of bytes is copied; the hand-written string is 40 bytes long.
    std::memcpy(parsed.bytes, pen.data(), 40);
    EXPECT_EQ(parsed.sequenceNumber(), 9u);
    EXPECT_EQ(parsed.type(), TBEventPenDraggedType);
    EXPECT_EQ(parsed.floatAt(kTBEventPenX), 0.5f);
    EXPECT_EQ(parsed.floatAt(kTBEventPenY), -1.0f);
    EXPECT_EQ(parsed.floatAt(kTBEventPenPressure), 0.25f);
    EXPECT_EQ(parsed.floatAt(kTBEventPenTiltY), -2.0f);
    EXPECT_EQ(parsed.u8At(kTBEventPenTapCount), 2);
    EXPECT_EQ(parsed.u32At(38), 0u);  // a field running past the record reads 0
}

// Acknowledgements applied to a source stream and windows merged into a destination stream.
TEST(EventStream, AcknowledgementAndMergeSemantics) {
    enum Side { Source, Destination };
    struct Case {
        const char* name;
        Side side;
        // Before: Source, records 0 .. added - 1 added and `taken` acknowledged; Destination, a
        // window of records 0 .. added - 1 merged (none when 0) and `taken` consumed.
        uint32_t added;
        uint32_t taken;
        Bytes payload;  // the acknowledgement or window under test
        bool ok;
        uint32_t seq;
        // Signed, as length() returns it, so the byte-size arithmetic below needs a cast-free
        // compare only for non-negative results.
        int32_t length;
        // Source: numbers of the acknowledged records copied out; Destination: numbers handed out
        // by consumeEvent afterwards.
        std::vector<uint32_t> out;
        const char* log;  // a piece of the expected error line; nullptr: no error line
        // Room for acknowledged copies; the "list room smaller" case passes 1.
        int64_t room = 1024;
        // Destination: a window merged after the one under test, as the peer's next (a gap is
        // followed only once a later window confirms it); none when empty.
        Bytes next = {};
    } cases[] = {
        // acknowledgements
        {"stale ack below sequenceIndex", Source, 5, 3, ackPayload(2), true, 3, 2, {}, nullptr},
        {"ack equal to sequenceIndex changes nothing", Source, 5, 3, ackPayload(3), true, 3, 2, {}, nullptr},
        {"ack in between shortens the window and lists exactly those records, oldest first", Source, 5, 1,
         ackPayload(4), true, 4, 1, {1, 2, 3}, nullptr},
        {"ack of everything", Source, 5, 0, ackPayload(5), true, 5, 0, {0, 1, 2, 3, 4}, nullptr},
        {"list room smaller than the acknowledged records", Source, 5, 0, ackPayload(3), true, 3, 2, {0}, nullptr,
         1},
        {"ack greater than ack() fails", Source, 5, 0, ackPayload(6), false, 0, 5, {},
         "ack (6) is in the future? very weird... (maxAck:5)"},
        {"ack of a fresh stream fails", Source, 0, 0, ackPayload(1), false, 0, 0, {},
         "ack (1) is in the future? very weird... (maxAck:0)"},
        {"ack payload of 3 bytes is refused", Source, 5, 0, hex("05 00 00"), false, 0, 5, {},
         "Malformed ack, payloadLen:3"},
        {"empty ack payload is refused", Source, 5, 0, {}, false, 0, 5, {}, "Malformed ack, payloadLen:0"},
        // windows
        {"first window", Destination, 0, 0, window(0, 5), true, 0, 5, {0, 1, 2, 3, 4}, nullptr},
        {"repeat of the records held changes nothing", Destination, 5, 2, window(0, 5), true, 2, 3, {2, 3, 4}, nullptr},
        {"stale window of records already consumed", Destination, 5, 5, window(0, 3), true, 5, 0, {}, nullptr},
        {"empty window at the acknowledgement brings nothing", Destination, 5, 5, window(5, 0), true, 5, 0, {}, nullptr},
        {"overlap that extends takes only the new records", Destination, 5, 2, window(3, 4), true, 2, 5,
         {2, 3, 4, 5, 6}, nullptr},
        {"window from before sequenceIndex that extends", Destination, 5, 5, window(3, 5), true, 5, 3, {5, 6, 7},
         nullptr},
        {"more than the ring holds keeps the newest 1023", Destination, 0, 0, window(0, 1030), true, 7, 1023,
         numbers(7, 1030), "Dropping events"},
        {"gap, confirmed: the numbers in between are lost, acknowledged, never handed out", Destination, 3, 1,
         window(5, 2), true, 1, 6, {1, 2, 5, 6}, "lost 2 events (expected #3, window starts at #5)", 1024,
         window(5, 2)},
        {"gap on a fresh stream, confirmed", Destination, 0, 0, window(4, 1), true, 0, 5, {4}, "lost 4 events", 1024,
         window(4, 1)},
        {"gap over slots of an earlier lap, confirmed, hands out none of their old records", Destination, 10, 10,
         window(1030, 1), true, 10, 1021, {1030}, "lost 1020 events", 1024, window(1030, 1)},
        {"gap alone: held in doubt, nothing taken or acknowledged", Destination, 3, 1, window(5, 2), true, 1, 2, {1, 2},
         "window starts at #5, 2 beyond the #3 expected: held until another confirms it"},
        {"no end record: logged, records taken", Destination, 0, 0, window(0, 2, false), true, 0, 2, {0, 1},
         "incoming last event doesnt contain end sentinel"},
        {"41 bytes after the header", Destination, 5, 0, hex("05 00 00 00" + repeat("21", 41)), false, 0, 5,
         {0, 1, 2, 3, 4}, "Malformed read data, payloadLen:41 extra:1 (TBEventStruct size:40)"},
        {"0 bytes after the header", Destination, 5, 0, hex("05 00 00 00"), false, 0, 5, {0, 1, 2, 3, 4},
         "eventsCount == 0"},
        {"window payload of 3 bytes", Destination, 5, 0, hex("05 00 00"), false, 0, 5, {0, 1, 2, 3, 4},
         "Malformed read data, payloadLen:3"},
        {"empty window payload", Destination, 0, 0, {}, false, 0, 0, {}, "Malformed read data, payloadLen:0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.side == Source) {
            auto stream = TBEventSourceStream::eventStream();
            std::vector<TBEventStruct> records(c.added, record(TBEventPenDraggedType));
            if (c.added) stream->writeDataAddingEvents(records.data(), c.added);
            // Acknowledging `taken` first sets up the before-state each case describes:
            // sequenceIndex equals taken.
            ASSERT_TRUE(stream->updateWithAck(c.taken));
            LogCapture log;
            std::vector<TBEventStruct> acked(1024);
            // count goes in as the room and comes back as the number of copies written. In the
            // room-1 case it comes back 1 while sequenceIndex still moves to 3.
            int64_t count = c.room;
            EXPECT_EQ(stream->updateWithAckReadData(reader(c.payload), acked.data(), &count), c.ok);
            EXPECT_EQ(stream->sequenceIndex(), c.seq);
            EXPECT_EQ(stream->length(), c.length);
            std::vector<uint32_t> out;
            for (int64_t i = 0; i < count; i++) out.push_back(acked[i].sequenceNumber());
            EXPECT_EQ(out, c.out);
            // The window that remains starts at the new sequenceIndex and ends with the end record.
            Bytes remaining = contents(stream->writeData());
            // 4 header bytes, then length records, then the end record: for sequenceIndex 4 and
            // length 1 that is 84 bytes.
            EXPECT_EQ(remaining.size(), 4u + 40u * (c.length + 1));
            EXPECT_EQ(Bytes(remaining.begin(), remaining.begin() + 4), ackPayload(c.seq));
            EXPECT_EQ(Bytes(remaining.end() - 40, remaining.end()), hex(kEnd));
            if (c.log) {
                EXPECT_TRUE(anyLineHas(log, c.log));
            } else {
                EXPECT_TRUE(log.console().empty());
            }
        } else {
            auto stream = TBEventDestinationStream::eventStream();
            if (c.added) {
                // The before-state comes from a single window 0 .. added - 1.
                ASSERT_TRUE(stream->syncWithReadData(reader(window(0, c.added))));
            }
            for (uint32_t i = 0; i < c.taken; i++) ASSERT_NE(stream->consumeEvent(), nullptr);
            LogCapture log;
            EXPECT_EQ(stream->syncWithReadData(reader(c.payload)), c.ok);
            // The confirming window, sent for the gap cases only.
            if (!c.next.empty()) {
                EXPECT_TRUE(stream->syncWithReadData(reader(c.next)));
            }
            EXPECT_EQ(stream->sequenceIndex(), c.seq);
            EXPECT_EQ(stream->length(), c.length);
            uint32_t ack = stream->ack();
            // ack() is sequenceIndex + length with lost numbers included: the confirmed gap case
            // gives 1 + 6 = 7 while handing out only 1, 2, 5 and 6.
            EXPECT_EQ(ack, c.seq + static_cast<uint32_t>(c.length));
            std::vector<uint32_t> out;
            while (TBEventStruct* e = stream->consumeEvent()) out.push_back(e->sequenceNumber());
            EXPECT_EQ(out, c.out);
            // Consuming never changes the acknowledgement.
            EXPECT_EQ(stream->length(), 0);
            EXPECT_EQ(stream->ack(), ack);
            if (c.log) {
                EXPECT_TRUE(anyLineHas(log, c.log));
            } else {
                EXPECT_TRUE(log.console().empty());
            }
        }
    }
}

// A window of other records than the peer's (type 1 here) for the numbers 3 to 7.
Bytes forged(uint32_t first, uint32_t count) { return window(first, count, true, 1); }

// Windows one after another on a destination that took records 0 to 2 and handed out 0: a single
// window (forged, or corrupt) never keeps the stream off the peer's numbering. One past a gap is
// followed only once the peer's next window confirms it; one that ran the stream ahead with
// records the peer never sent is gone back from once the peer's own records come twice.
TEST(EventStream, AWindowAloneNeverKeepsTheStreamOffThePeersNumbering) {
    struct Step {
        Bytes window;
        uint32_t ack;     // the acknowledgement after it
        int64_t answer = -1;  // the acknowledgement sent for it, when not ack
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<uint32_t> out;  // numbers handed out, all steps done
        uint32_t lost;              // records counted lost; 0: no such line
    } cases[] = {
        {"a lone window far ahead leaves the real windows after it taken",
         {{window(5000, 1), 3}, {window(0, 5), 5}, {window(3, 4), 7}}, {1, 2, 3, 4, 5, 6}, 0},
        {"a lone window near the end of the numbering",
         {{window(0xFFFFFF00u, 2), 3}, {window(1, 3), 4}}, {1, 2, 3}, 0},
        {"a real gap confirmed by the peer's resend", {{window(5, 2), 3}, {window(5, 3), 8}}, {1, 2, 5, 6, 7}, 2},
        {"a real gap confirmed by a window that starts further on", {{window(5, 2), 3}, {window(9, 1), 10}},
         {1, 2, 9}, 6},
        {"a repeat of the records held clears the doubt", {{window(5000, 1), 3}, {window(0, 3), 3}, {window(5001, 1), 3}},
         {1, 2}, 0},
        {"a window that extends the records held clears the doubt",
         {{window(5, 2), 3}, {window(3, 1), 4}, {window(6, 1), 4}, {window(6, 2), 8}}, {1, 2, 3, 6, 7}, 2},
        {"a gap window starting before the doubtful one takes its place",
         {{window(5000, 1), 3}, {window(7, 1), 3}, {window(8, 1), 9}}, {1, 2, 8}, 5},
        {"records past the peer's numbering are gone back from once its own come twice",
         {{forged(3, 5), 8}, {window(3, 2), 8, 3}, {window(3, 3), 6}, {window(3, 4), 7}}, {1, 2, 3, 4, 5, 6}, 0},
        {"a window that agrees with the records held there ends the doubt",
         {{forged(3, 5), 8}, {window(3, 2), 8, 3}, {forged(3, 5), 8}, {window(3, 2), 8, 3}, {window(3, 2), 5}},
         {1, 2, 3, 4}, 0},
        {"another record for a number lost in a followed gap is no conflict",
         {{window(5, 2), 3}, {window(5, 2), 7}, {window(3, 4), 7}, {window(3, 5), 8}}, {1, 2, 3, 4, 5, 6, 7}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto stream = TBEventDestinationStream::eventStream();
        // Before-state for every case: records 0 to 2 taken and 0 handed out, so ack() is 3 and 1
        // and 2 are pending.
        ASSERT_TRUE(stream->syncWithReadData(reader(window(0, 3))));
        ASSERT_NE(stream->consumeEvent(), nullptr);
        LogCapture log;
        for (size_t i = 0; i < c.steps.size(); i++) {
            SCOPED_TRACE(i);
            // Trace of the first case: window(5000, 1) is held in doubt and ack() stays 3;
            // window(0, 5) brings it to 5; window(3, 4) brings it to 7, and 1 to 6 are handed out
            // with no loss line.
            EXPECT_TRUE(stream->syncWithReadData(reader(c.steps[i].window)));
            EXPECT_EQ(stream->ack(), c.steps[i].ack);
            // A window held for a conflict is answered up to the number in dispute only.
            int64_t answer = c.steps[i].answer < 0 ? c.steps[i].ack : c.steps[i].answer;
            // acknowledgement() is the value sent back and can differ from ack(): in the forged
            // cases ack() is 8 while 3 is answered.
            EXPECT_EQ(stream->acknowledgement(), static_cast<uint32_t>(answer));
            EXPECT_EQ(contents(stream->acknowledgementWriteData()), ackPayload(static_cast<uint32_t>(answer)));
        }
        // Handed out: the peer's records only (type 2).
        std::vector<uint32_t> out;
        while (TBEventStruct* e = stream->consumeEvent()) {
            // Forged records have type 1, so every record handed out must have type 2.
            EXPECT_EQ(e->type(), 2);
            out.push_back(e->sequenceNumber());
        }
        EXPECT_EQ(out, c.out);
        // A "lost " line appears exactly when the case counts lost records.
        EXPECT_EQ(anyLineHas(log, "lost "), c.lost != 0);
        if (c.lost) {
            EXPECT_TRUE(anyLineHas(log, "lost " + std::to_string(c.lost) + " events"));
        }
    }
}

// Forged windows past the records held, back to back mid-session (a desktop rarely sends records,
// so nothing of its numbering comes between), make the stream follow a jump the desktop never
// made. The desktop's next window comes behind that jump: the stream goes back to the desktop's
// numbering there, so its records after the forgery all arrive once and in order, and no
// acknowledgement sent for its windows names a number it never sent.
TEST(EventStream, TheDesktopsWindowsBehindAFollowedJumpAreGoneBackTo) {
    struct Case {
        const char* name;
        uint32_t forgedAt;   // the first forged window's first number
        int forged;          // forged windows back to back, one record each, numbered on
        bool beforeEachReal; // the forger sends them again before each of the desktop's records
    } cases[] = {
        {"two far ahead", 5013, 2, false},
        {"three far ahead", 5013, 3, false},
        {"two near 2^32", 0xFFFFFF00u, 2, false},
        {"three near 2^32", 0xFFFFFF00u, 3, false},
        {"three running past 2^32", 0xFFFFFFFEu, 3, false},
        {"two far ahead before each of the desktop's records", 5013, 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto desktop = TBEventSourceStream::eventStream();
        auto tablet = TBEventDestinationStream::eventStream();
        std::vector<uint32_t> real;  // markers of the desktop's records handed out, in order
        uint32_t forgedNext = c.forgedAt;
        // Each forged window holds one type-1 record numbered forgedNext. The desktop is offered
        // the tablet's acknowledgement, which it refuses when it is ahead of its own numbering,
        // and then the tablet is drained.
        auto forge = [&] {
            // forgedNext is uint32_t, so starting from 0xFFFFFFFE the third forged window is
            // numbered 0.
            for (int i = 0; i < c.forged; i++, forgedNext++) {
                ASSERT_TRUE(tablet->syncWithReadData(reader(window(forgedNext, 1, true, 1))));
                desktop->updateWithAck(tablet->ack());  // refused when from the future
                while (tablet->consumeEvent()) {
                }
            }
        };
        // The desktop numbers a type-2 record carrying the marker, the tablet syncs straight from
        // the source, the desktop takes the tablet's acknowledgement, and the markers of its
        // records are collected in the order handed out.
        auto desktopSends = [&](uint32_t marker) {
            TBEventStruct e = record(2);
            e.setU32At(kTBEventActionCode, marker);
            desktop->addEvent(&e);
            ASSERT_TRUE(tablet->syncWithSourceStream_(desktop));
            // The tablet never acknowledges past the desktop's numbering, and after a real window
            // it answers exactly ack().
            EXPECT_LE(tablet->ack(), desktop->ack()) << "record " << marker;
            EXPECT_EQ(tablet->acknowledgement(), tablet->ack()) << "record " << marker;
            EXPECT_TRUE(desktop->ackWithDestinationStream_(tablet)) << "record " << marker;
            while (TBEventStruct* e = tablet->consumeEvent()) {
                if (e->type() == 2) real.push_back(e->u32At(kTBEventActionCode));
            }
        };
        // Ten records first establish the desktop's numbering 0 to 9 before any forgery.
        for (uint32_t i = 0; i < 10; i++) desktopSends(i);
        LogCapture log;
        forge();
        for (uint32_t i = 10; i < 20; i++) {
            // In the last case the forgery is repeated before each of records 11 to 19.
            if (c.beforeEachReal && i > 10) forge();
            desktopSends(i);
        }
        // All twenty markers arrive once and in order, the desktop holds nothing unacknowledged,
        // and at the end the tablet follows no jump.
        EXPECT_EQ(real, numbers(0, 20));
        EXPECT_EQ(desktop->length(), 0);
        EXPECT_EQ(tablet->ack(), 20u);
        EXPECT_EQ(tablet->jumpsFollowed(), 0u);
    }
}

TEST(EventStream, EdgeCases) {
    struct Case {
        const char* name;
        std::function<void(LogCapture&)> check;
    } cases[] = {
        {"the 1024th unacknowledged record drops the oldest",
         [](LogCapture& log) {
             auto stream = TBEventSourceStream::eventStream();
             std::vector<TBEventStruct> records(1023, record(TBEventPenDraggedType));
             // 1023 records fit without any log line; the next one pushes out the oldest.
             stream->writeDataAddingEvents(records.data(), records.size());
             EXPECT_TRUE(log.console().empty());
             TBEventStruct one = record(TBEventStokeEnd);
             auto window = contents(stream->writeDataAddingEvent(&one));
             EXPECT_TRUE(anyLineHas(log, "stream beyond capacity. dropping old events"));
             EXPECT_EQ(one.sequenceNumber(), 1023u);
             // The window now starts at 1 and holds 1023 records plus the end record, 4 + 40 *
             // 1024 bytes; the eight bytes taken 80 bytes from the end are the start of the last
             // ordinary record, number 1023.
             EXPECT_EQ(stream->sequenceIndex(), 1u);
             EXPECT_EQ(stream->length(), 1023);
             ASSERT_EQ(window.size(), 4u + 40u * 1024);
             EXPECT_EQ(Bytes(window.begin(), window.begin() + 8), hex("01 00 00 00  01 00 00 00"));
             EXPECT_EQ(Bytes(window.end() - 80, window.end() - 72), hex("FF 03 00 00  03 00 00 00"));
         }},
        {"eventAtIndex: position length is the end record, length + 1 and -1 are out of bounds",
         [](LogCapture& log) {
             auto stream = TBEventSourceStream::eventStream();
             // An empty stream gives no record even at index 0.
             EXPECT_EQ(stream->eventAtIndex(0), nullptr);  // empty
             TBEventStruct two[2] = {record(TBEventPenDownType), record(TBEventStokeEnd)};
             stream->writeDataAddingEvents(two, 2);
             ASSERT_NE(stream->eventAtIndex(1), nullptr);
             EXPECT_EQ(stream->eventAtIndex(1)->type(), TBEventStokeEnd);
             // Index length, here 2, is the end record; 3 and -1 are refused with a line giving
             // the bounds [0, 2].
             EXPECT_EQ(*stream->eventAtIndex(2), TBEventStream::endEvent());
             EXPECT_TRUE(log.console().empty());
             EXPECT_EQ(stream->eventAtIndex(3), nullptr);
             EXPECT_TRUE(anyLineHas(log, "index out of bounds[0, 2] is 3"));
             EXPECT_EQ(stream->eventAtIndex(-1), nullptr);
             EXPECT_TRUE(anyLineHas(log, "index out of bounds[0, 2] is -1"));
         }},
        {"capacity 0 yields no stream",
         [](LogCapture& log) {
             // A capacity of 0 gives a null stream and a log line rather than a stream.
             EXPECT_EQ(TBEventSourceStream::eventStreamWithCapacity(0), nullptr);
             EXPECT_TRUE(anyLineHas(log, "capacity is <= 0"));
         }},
        {"a small ring wraps and keeps the end record after the last held record",
         [](LogCapture&) {
             // Ten records through a ring of four go round more than twice. After each
             // acknowledgement the source holds nothing and the slot at ack() holds the end
             // record.
             auto source = TBEventSourceStream::eventStreamWithCapacity(4);
             auto destination = TBEventDestinationStream::eventStreamWithCapacity(4);
             for (uint8_t i = 0; i < 10; i++) {
                 TBEventStruct e = record(TBEventCharacterType);
                 e.setU8At(kTBEventCharacter, static_cast<uint8_t>('a' + i));
                 source->writeDataAddingEvent(&e);
                 ASSERT_TRUE(destination->syncWithSourceStream_(source));
                 TBEventStruct* got = destination->consumeEvent();
                 ASSERT_NE(got, nullptr);
                 EXPECT_EQ(*got, e);
                 EXPECT_TRUE(source->ackWithDestinationStream_(destination));
                 EXPECT_EQ(source->length(), 0);
                 EXPECT_EQ(*source->eventForSequenceIndex(source->ack()), TBEventStream::endEvent());
             }
             EXPECT_EQ(source->ack(), 10u);
             EXPECT_EQ(destination->ack(), 10u);
         }},
        {"no records: count 0 asserts and answers the current window; no array fails",
         [](LogCapture& log) {
             auto stream = TBEventSourceStream::eventStream();
             TBEventStruct one = record(TBEventPenDownType);
             stream->writeDataAddingEvent(&one);
             log.clearConsole();
             // A count of 0 logs the assertion and returns the current window unchanged; a null
             // array with count 2 returns null; a null single record is refused and the length
             // stays 1.
             auto again = stream->writeDataAddingEvents(nullptr, 0);
             EXPECT_TRUE(anyLineHas(log, "events count > 0"));
             EXPECT_EQ(contents(again), contents(stream->writeData()));
             EXPECT_EQ(stream->length(), 1);
             EXPECT_EQ(stream->writeDataAddingEvents(nullptr, 2), nullptr);
             EXPECT_TRUE(anyLineHas(log, "Trying to add nil event"));
             log.clearConsole();
             stream->addEvent(nullptr);
             EXPECT_TRUE(anyLineHas(log, "Trying to add nil event"));
             EXPECT_EQ(stream->length(), 1);
         }},
        {"an empty destination hands out nothing",
         [](LogCapture& log) {
             // consumeEvent on a new destination returns null without logging.
             EXPECT_EQ(TBEventDestinationStream::eventStream()->consumeEvent(), nullptr);
             EXPECT_TRUE(log.console().empty());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        c.check(log);
    }
}

TEST(EventStream, AckWhileTheLockIsBusyIsDropped) {
    LogCapture log;
    log.load();
    TBLogManager::sharedManager()->setInfoLogEnabled(true);
    auto stream = TBEventSourceStream::eventStream();
    std::vector<TBEventStruct> records(3, record(TBEventPenDraggedType));
    stream->writeDataAddingEvents(records.data(), 3);

    // held makes sure the lock is taken before the acknowledgement is tried, and release lets the
    // holder unlock once the tries are done.
    std::promise<void> held, release;
    std::thread holder([&] {
        stream->lock();
        held.set_value();
        release.get_future().wait();
        stream->unlock();
    });
    held.get_future().wait();
    std::vector<TBEventStruct> acked(8);
    int64_t count = 8;
    // With the lock busy, the acknowledgement is dropped rather than waited for: it returns false
    // with no copies written, and sequenceIndex stays 0.
    EXPECT_FALSE(stream->updateWithAck(2, acked.data(), &count));
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(stream->updateWithAck(2));
    release.set_value();
    holder.join();
    TBLogManager::sharedManager()->setInfoLogEnabled(false);

    EXPECT_EQ(stream->sequenceIndex(), 0u);
    EXPECT_NE(log.logText().find("tryLock failed"), std::string::npos);
    count = 8;
    // Acknowledging 2 again later covers the dropped one and copies out records 0 and 1.
    EXPECT_TRUE(stream->updateWithAck(2, acked.data(), &count));  // the next one covers it
    EXPECT_EQ(count, 2);
}

// The main thread adds records while the receive thread builds resend windows and applies
// acknowledgements: every record arrives once, in order, intact, and every acknowledged copy is
// the record that was acknowledged.
TEST(EventStream, SourceSharedWithTheReceiveThread) {
    constexpr uint32_t kTotal = 5000;
    constexpr uint32_t kCapacity = 16;
    auto source = TBEventSourceStream::eventStreamWithCapacity(kCapacity);
    // A value derived from each number, so a record landing under the wrong number shows in both
    // directions.
    auto marker = [](uint32_t s) { return s * 2654435761u; };

    std::atomic<bool> failed{false};
    std::thread receiver([&] {
        auto destination = TBEventDestinationStream::eventStreamWithCapacity(kCapacity);
        std::vector<TBEventStruct> acked(kCapacity);
        uint32_t received = 0, delivered = 0;
        // The receiver runs until every record is acknowledged or a check fails; the failed flag
        // also stops the writer.
        while (delivered < kTotal && !failed) {
            // Each round syncs from a snapshot window while the main thread may be adding to the
            // source.
            if (!destination->syncWithReadData(reader(source->writeData()))) failed = true;
            while (TBEventStruct* e = destination->consumeEvent()) {
                if (e->sequenceNumber() != received || e->u32At(kTBEventActionCode) != marker(received)) failed = true;
                received++;
            }
            int64_t count = kCapacity;
            // Room for kCapacity copies, because no more records than the ring holds can be
            // acknowledged at once.
            source->updateWithAckReadData(reader(destination->ackWriteData()), acked.data(), &count);
            for (int64_t i = 0; i < count; i++, delivered++) {
                if (acked[i].sequenceNumber() != delivered || acked[i].u32At(kTBEventActionCode) != marker(delivered)) {
                    failed = true;
                }
            }
        }
    });
    for (uint32_t s = 0; s < kTotal && !failed; s++) {
        // Stay within the ring, so nothing is given up.
        while (source->length() >= static_cast<int32_t>(kCapacity) - 2 && !failed) std::this_thread::yield();
        TBEventStruct e = record(TBEventActionType);
        e.setU32At(kTBEventActionCode, marker(s));
        source->writeDataAddingEvent(&e);
    }
    receiver.join();
    EXPECT_FALSE(failed);
    // Every one of the 5000 records was acknowledged and none is left held.
    EXPECT_EQ(source->ack(), kTotal);
    EXPECT_EQ(source->length(), 0);
}

TEST(EventStream, DebugTexts) {
    // Every case record is numbered 12 so the description texts below can show it.
    auto at = [](uint8_t type, std::function<void(TBEventStruct&)> fill = nullptr) {
        TBEventStruct e = record(type);
        e.setSequenceNumber(12);
        if (fill) fill(e);
        return e;
    };
    // Fills the floats at byte offsets 8 to 24; each type's text reads only some of them.
    auto xy = [](TBEventStruct& e) {
        e.setFloatAt(8, 0.5f);
        e.setFloatAt(12, -0.25f);
        e.setFloatAt(16, 0.125f);
        e.setFloatAt(20, 1.0f);
        e.setFloatAt(24, 2.0f);
    };
    struct Case {
        TBEventStruct event;
        const char* text;
    } cases[] = {
        {at(TBEventPenDownType), "TBEventPenDownType"},
        {at(TBEventPenDraggedType, xy), "TBEventPenDraggedType(0.500, -0.250 p:2.000)"},
        {at(TBEventStokeEnd), "TBEventStokeEnd"},
        {at(TBEventEraserDownType), "Event type:4"},
        {at(TBEventPanBeginType), "TBEventPanBeginType"},
        {at(TBEventPanMovedType, xy), "TBEventPanMovedType( {0.125, 1.000} => {0.500, -0.250} )"},
        {at(TBEventPanEndedType), "Event type:9"},
        {at(TBEventPinchMovedType), "TBEventPinchMovedType"},
        {at(TBEventSelectionMoving, xy), "TBEventSelectionMoving(0.50, -0.25)"},
        {at(TBEventSelectionDidMove, xy), "TBEventSelectionDidMove(0.50, -0.25)"},
        {at(TBEventSelectionPinching, xy), "TBEventSelectionPinching(0.50, -0.25) : 2.00"},
        {at(TBEventSelectionFullscreen), "TBEventSelectionFullscreen(0.00, 0.00)"},
        {at(TBEventSelectionZoom100, xy), "TBEventSelectionZoom100(0.50, -0.25)"},
        {at(TBEventSelectionZoomOut, xy), "TBEventSelectionZoomOut(0.50, -0.25)"},
        {at(TBEventMoveAndZoom100Type), "Event type:27"},
        {at(TBEventButton, [](TBEventStruct& e) { e.setU8At(kTBEventButtonIndex, 3); }), "TBEventButton(3)"},
        {at(TBEventCharacterType), "Event type:29"},
        {at(TBEventKey,
            [](TBEventStruct& e) {
                e.setU32At(kTBEventKeyModifiers, 0x120000);
                e.setU16At(kTBEventKeyCode, 49);
                e.setU32At(kTBEventKeyState, 1);
            }),
         "TBEventKey(31 mod:120000 up:1)"},
        {at(TBEventKeyCombo,
            [](TBEventStruct& e) {
                e.setU32At(kTBEventKeyModifiers, 0x100000);
                e.setU16At(kTBEventKeyCode, 49);
            }),
         "TBEventKeyCombo(49 mod:100000)"},
        {at(TBEventActionType), "Event type:32"},
        {at(0), "Event type:0"},
        {at(200), "Event type:200"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TBEventTypeDescription(&c.event), c.text);
    }
    TBEventStruct pan = at(TBEventPanBeginType);
    // The full description wraps the sequence number and the type text in brackets; a null record
    // gets its own text.
    EXPECT_EQ(TBEventDescription(&pan), "[#12 TBEventPanBeginType]");
    EXPECT_EQ(TBEventDescription(nullptr), "[NULL event]");

    auto stream = TBEventSourceStream::eventStream();
    EXPECT_EQ(stream->debugDescription(), "eventStream(seq:0 #:0) : [ (end) ]");
    TBEventStruct two[2] = {at(TBEventCharacterType, [](TBEventStruct& e) { e.setU8At(kTBEventCharacter, 'a'); }),
                            at(TBEventPenDownType)};
    stream->writeDataAddingEvents(two, 2);
    stream->updateWithAck(1);
    // After acknowledging 1 only the pen-down record remains; it prints as (?) before (end).
    EXPECT_EQ(stream->debugDescription(), "eventStream(seq:1 #:1) : [ (?)(end) ]");
    // withoutAddresses masks the object address so the text can be compared exactly.
    EXPECT_EQ(utils_test::withoutAddresses(stream->description()), "<TBEventSourceStream:0x? seq:1 #:1>");
}

TEST(EventStream, Equality) {
    auto source = TBEventSourceStream::eventStream();
    auto destination = TBEventDestinationStream::eventStream();
    TBEventStruct three[3] = {record(TBEventPenDownType), record(TBEventPenDraggedType), record(TBEventStokeEnd)};
    source->writeDataAddingEvents(three, 3);
    // An empty destination differs from a source holding three records, and a null stream is never
    // equal.
    EXPECT_FALSE(source->isEqual(destination.get()));
    EXPECT_FALSE(source->isEqual(nullptr));
    ASSERT_TRUE(destination->syncWithSourceStream_(source));
    EXPECT_TRUE(source->isEqual(destination.get()));
    // eventAtIndex gives a mutable record, so changing one field of a held copy is enough to break
    // equality.
    destination->eventAtIndex(1)->setFloatAt(kTBEventPenPressure, 0.5f);
    EXPECT_FALSE(source->isEqual(destination.get()));
}

}  // namespace
