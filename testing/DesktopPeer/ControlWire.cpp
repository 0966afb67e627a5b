/*
 * Encodes and decodes the desktop side's view of the link wire with little-endian helpers of its
 * own. A message is a four-byte header and its payload, and a packet is a u32 sequence number
 * followed by joined messages. A received book is either a one-byte empty marker or a first/span
 * header followed by gap runs. Every reader checks lengths before it touches bytes and reports
 * failure through an optional reason string; the text helpers format what the failure messages
 * show.
 */
#include "DesktopPeer/ControlWire.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace vxpeer {

namespace {
// A null why means the caller wants only the boolean.
void setWhy(std::string* why, std::string text) {
    if (why) *why = std::move(text);
}
}  // namespace

// Low byte first; the pointer must have two readable bytes, and all the read helpers leave the
// length check to the caller.
uint16_t readU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t readU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

double readF64(const uint8_t* p) {
    uint64_t bits = 0;
    // Builds the 64-bit pattern from the last byte down, so byte 0 ends up lowest, then copies
    // those bits into a double.
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | p[i];
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void appendU16(Bytes& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void appendU32(Bytes& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void appendF64(Bytes& out, double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
}

Bytes u32Bytes(uint32_t value) {
    Bytes out;
    appendU32(out, value);
    return out;
}

Bytes frameMessage(uint8_t channel, uint8_t type, const Bytes& payload) {
    Bytes out;
    out.reserve(wire::kMessageHeaderLength + payload.size());
    out.push_back(channel);
    out.push_back(type);
    // The length is cut to 16 bits, so a payload of 70000 bytes would declare 4464.
    appendU16(out, static_cast<uint16_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes joinMessages(const std::vector<Bytes>& framedMessages) {
    Bytes out;
    for (const Bytes& m : framedMessages) out.insert(out.end(), m.begin(), m.end());
    return out;
}

Bytes framePacket(uint32_t sequenceNumber, const std::vector<Bytes>& framedMessages) {
    Bytes out;
    appendU32(out, sequenceNumber);
    Bytes body = joinMessages(framedMessages);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Walks one header after another, each step moving on by 4 plus the declared length. The bytes 00
// 02 03 00 aa bb cc give one message on channel 0, of type 2, with 3 payload bytes. Out is cleared
// first, so after a failure it holds the messages read before the bad one.
bool splitMessages(const uint8_t* bytes, size_t length, std::vector<WireMessage>* out, std::string* why) {
    out->clear();
    size_t at = 0;
    while (at < length) {
        size_t remaining = length - at;
        // One to three trailing bytes fail here rather than being ignored, while zero bytes give
        // an empty list and success.
        if (wire::kMessageHeaderLength > remaining) {
            setWhy(why, "message header cut after " + std::to_string(remaining) + " bytes at offset " +
                            std::to_string(at));
            return false;
        }
        WireMessage m;
        m.channel = bytes[at];
        m.type = bytes[at + 1];
        m.declaredLength = readU16(bytes + at + 2);
        remaining -= wire::kMessageHeaderLength;
        if (m.declaredLength > remaining) {
            setWhy(why, "message at offset " + std::to_string(at) + " declares " + std::to_string(m.declaredLength) +
                            " bytes, " + std::to_string(remaining) + " follow");
            return false;
        }
        const uint8_t* payload = bytes + at + wire::kMessageHeaderLength;
        m.payload.assign(payload, payload + m.declaredLength);
        at += wire::kMessageHeaderLength + m.declaredLength;
        out->push_back(std::move(m));
    }
    return true;
}

bool WireBook::contains(uint32_t number) const {
    // Works on offsets from first; numbers below first, or at first + span and beyond, are
    // outside. With first 100, span 10 and gap (3,2), the numbers 103 and 104 are missing and 105
    // is present.
    if (empty || number < first || number - first >= span) return false;
    uint32_t offset = number - first;
    for (const BookGap& g : gaps) {
        if (offset >= g.offset && offset - g.offset < g.count) return false;
    }
    return true;
}

std::vector<uint32_t> WireBook::numbers() const {
    std::vector<uint32_t> out;
    if (empty) return out;
    size_t gap = 0;
    for (uint32_t offset = 0; offset < span; ++offset) {
        while (gap < gaps.size() && offset >= uint32_t(gaps[gap].offset) + gaps[gap].count) ++gap;
        if (gap < gaps.size() && offset >= gaps[gap].offset) continue;
        out.push_back(first + offset);
    }
    return out;
}

bool decodeBook(const uint8_t* bytes, size_t length, WireBook* out, std::string* why) {
    *out = WireBook();
    // The byte 00 is the only valid one-byte book and decodes to an empty book.
    if (length == 1) {
        if (bytes[0] != 0) {
            setWhy(why, "one-byte book is not 00");
            return false;
        }
        return true;
    }
    // Lengths 0 and 2 to 5 fail here, as does any length whose bytes after the six-byte header are
    // not a whole number of four-byte gaps.
    if (wire::kBookHeaderLength > length || (length - wire::kBookHeaderLength) % wire::kBookGapLength != 0) {
        setWhy(why, "book of " + std::to_string(length) + " bytes is neither 00 nor 6 + 4n");
        return false;
    }
    WireBook book;
    book.empty = false;
    book.first = readU32(bytes);
    book.span = readU16(bytes + 4);
    if (book.span == 0 || book.span > wire::kMaxBookSpan) {
        setWhy(why, "book span " + std::to_string(book.span) + " outside 1..40000");
        return false;
    }
    // Widened to 64 bits so a first number near UINT32_MAX cannot wrap. First 0xFFFFFFF0 with span
    // 17 is refused, while span 16 is accepted.
    if (uint64_t(book.first) + book.span - 1 > UINT32_MAX) {
        setWhy(why, "book runs past the largest sequence number");
        return false;
    }
    size_t gapCount = (length - wire::kBookHeaderLength) / wire::kBookGapLength;
    // The smallest offset the next gap may start at: 1 for the first gap, then one past the
    // previous gap's end, which keeps a present number between any two gaps.
    uint32_t earliest = 1;  // the first number itself is present
    for (size_t i = 0; i < gapCount; ++i) {
        const uint8_t* p = bytes + wire::kBookHeaderLength + i * wire::kBookGapLength;
        BookGap g{readU16(p), readU16(p + 2)};
        std::string at = "book gap " + std::to_string(i) + " (" + std::to_string(g.offset) + ", " +
                         std::to_string(g.count) + ")";
        if (g.count == 0) {
            setWhy(why, at + " is empty");
            return false;
        }
        if (g.offset < earliest) {
            setWhy(why, at + " overlaps the present number before it");
            return false;
        }
        // With span 10, gap (7,2) covers offsets 7 and 8 and passes, but gap (8,2) would cover 9,
        // the last number, and fails.
        if (uint32_t(g.offset) + g.count >= book.span) {
            setWhy(why, at + " reaches the book's last number");
            return false;
        }
        earliest = uint32_t(g.offset) + g.count + 1;
        book.gaps.push_back(g);
    }
    *out = std::move(book);
    return true;
}

std::optional<Bytes> encodeBook(const std::vector<uint32_t>& ascendingNumbers) {
    // An empty list encodes as the single byte 00.
    if (ascendingNumbers.empty()) return Bytes{0};
    uint32_t first = ascendingNumbers.front();
    // The span runs from front to back, widened so that numbers from 0 up to UINT32_MAX cannot
    // overflow it; the numbers must be ascending and without repeats.
    uint64_t span = uint64_t(ascendingNumbers.back()) - first + 1;
    if (span > wire::kMaxBookSpan) return std::nullopt;
    Bytes out;
    appendU32(out, first);
    appendU16(out, static_cast<uint16_t>(span));
    for (size_t i = 1; i < ascendingNumbers.size(); ++i) {
        uint32_t a = ascendingNumbers[i - 1], b = ascendingNumbers[i];
        // Each jump of more than one becomes a gap: the offset of the first missing number and how
        // many are missing. For {10, 11, 15} this gives first 10, span 6 and one gap (2,3).
        if (b > a + 1) {
            appendU16(out, static_cast<uint16_t>(a + 1 - first));
            appendU16(out, static_cast<uint16_t>(b - a - 1));
        }
    }
    return out;
}

Bytes encodeTimestamp(const PulseTimestamp& t) {
    Bytes out;
    // Four doubles in this order make 32 bytes, the length that decodeTimestamp requires.
    appendF64(out, t.sendTime);
    appendF64(out, t.rtt);
    appendF64(out, t.throughput);
    appendF64(out, t.signalRtt);
    return out;
}

bool decodeTimestamp(const uint8_t* bytes, size_t length, PulseTimestamp* out, std::string* why) {
    if (length != wire::kTimestampLength) {
        setWhy(why, "timestamp child of " + std::to_string(length) + " bytes, not 32");
        return false;
    }
    PulseTimestamp t{readF64(bytes), readF64(bytes + 8), readF64(bytes + 16), readF64(bytes + 24)};
    // Infinities and NaN are refused before the sign test, since NaN compares false with zero and
    // would pass it.
    if (!std::isfinite(t.sendTime) || !std::isfinite(t.rtt) || !std::isfinite(t.throughput) ||
        !std::isfinite(t.signalRtt)) {
        setWhy(why, "timestamp child holds a value that is not finite");
        return false;
    }
    // Only the three measurements must be non-negative; sendTime may be negative.
    if (t.rtt < 0 || t.throughput < 0 || t.signalRtt < 0) {
        setWhy(why, "timestamp child holds a negative measurement");
        return false;
    }
    *out = t;
    return true;
}

std::string childTypesText(const std::vector<WireMessage>& children) {
    std::string out;
    for (const WireMessage& c : children) {
        if (!out.empty()) out += ",";
        out += std::to_string(c.type);
        // A child on channel 0 shows as its bare type, any other adds @ch and its channel, as in
        // 2,4,3@ch5.
        if (c.channel != wire::kRootChannel) out += "@ch" + std::to_string(c.channel);
    }
    return out.empty() ? "none" : out;
}

std::string hexText(const uint8_t* bytes, size_t length, size_t limit) {
    std::string out;
    char cell[4];
    for (size_t i = 0; i < length && i < limit; ++i) {
        // The cell holds two hex digits and the terminator.
        std::snprintf(cell, sizeof cell, "%02x", bytes[i]);
        if (!out.empty()) out += ' ';
        out += cell;
    }
    // At most limit bytes are shown, separated by spaces, and a cut is marked with a trailing
    // ellipsis.
    if (length > limit) out += " ...";
    return out;
}

}  // namespace vxpeer
