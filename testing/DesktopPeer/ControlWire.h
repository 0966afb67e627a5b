// What the simulated desktop knows of the link's wire, written down on its own: message and packet
// framing, the channel-0 pulse exchange and the received-book encoding.
//
// Nothing here calls the tablet's framing or book code, so that a mistake made the same way on
// both sides still shows when the desktop checks what the tablet sends. Every reader is strict and
// bounds-checked: it answers false with the reason instead of guessing.
//
//     vxpeer::Bytes pulseBack = vxpeer::joinMessages({
//         vxpeer::frameMessage(0, vxpeer::wire::kChildTimeEcho, echo),
//         vxpeer::frameMessage(0, vxpeer::wire::kChildBookAck, vxpeer::u32Bytes(7))});
//     vxpeer::Bytes datagram = vxpeer::framePacket(12, {vxpeer::frameMessage(0, vxpeer::wire::kPulseBack, pulseBack)});
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vxpeer {

using Bytes = std::vector<uint8_t>;

namespace wire {
inline constexpr size_t kMessageHeaderLength = 4;   // channel, type, u16 payload length
inline constexpr size_t kPacketHeaderLength = 4;    // u32 sequence number
inline constexpr uint8_t kChannelCount = 14;        // channels 0 to 13
inline constexpr uint8_t kRootChannel = 0;
inline constexpr uint8_t kSegmentChannel = 1;
// Datagrams of the link: at most this long; this many bytes or fewer are refused.
inline constexpr size_t kMaxPacketLength = 1436;
inline constexpr size_t kMinRefusedPacketLength = 8;

// Channel-0 messages.
inline constexpr uint8_t kPulse = 7;
inline constexpr uint8_t kPulseBack = 8;
inline constexpr uint8_t kBackupPulse = 9;
// Children of pulses and pulse-backs.
inline constexpr uint8_t kChildTimestamp = 1;      // pulse: f64 send time, RTT, throughput, signal RTT
inline constexpr uint8_t kChildTimeEcho = 2;       // pulse-back: the first 8 bytes of child 1
inline constexpr uint8_t kChildBook = 3;           // both, datagram link: the sender's received book
inline constexpr uint8_t kChildBookAck = 4;        // both, datagram link: u32 last number of the peer's book
inline constexpr uint8_t kChildBytesReceived = 6;  // pulse-back, stream link: u32 bytes since the last one
inline constexpr size_t kTimestampLength = 32;
inline constexpr size_t kTimeEchoLength = 8;
inline constexpr size_t kBookAckLength = 4;
inline constexpr size_t kBytesReceivedLength = 4;
inline constexpr size_t kMaxBookLength = 2000;
inline constexpr size_t kBackupPulseLength = 1;

// Received-book encoding: the byte 00 for an empty book, else u32 first, u16 span, then per gap
// u16 offset from first and u16 count.
inline constexpr size_t kBookHeaderLength = 6;
inline constexpr size_t kBookGapLength = 4;
inline constexpr uint32_t kMaxBookSpan = 40000;

// Control messages of a run time carry 3,000,000 + n, counting from 1.
inline constexpr uint32_t kControlIdentifierBase = 3000000;
}  // namespace wire

// Little-endian fields.
uint16_t readU16(const uint8_t* p);
uint32_t readU32(const uint8_t* p);
double readF64(const uint8_t* p);
void appendU16(Bytes& out, uint16_t value);
void appendU32(Bytes& out, uint32_t value);
void appendF64(Bytes& out, double value);
Bytes u32Bytes(uint32_t value);

// One message as it stands on the wire: its header fields and the payload bytes present.
struct WireMessage {
    uint8_t channel = 0;
    uint8_t type = 0;
    uint16_t declaredLength = 0;
    Bytes payload;
};

// Channel, type, u16 length, payload. The payload must fit 16 bits (the caller's business).
Bytes frameMessage(uint8_t channel, uint8_t type, const Bytes& payload);
// Framed messages back to back: the payload of a message of messages, or a stream chunk.
Bytes joinMessages(const std::vector<Bytes>& framedMessages);
// Sequence number, then the framed messages.
Bytes framePacket(uint32_t sequenceNumber, const std::vector<Bytes>& framedMessages);

// Splits bytes that hold whole messages back to back (a message of messages). False, with the
// reason, when a header is short or a payload runs past the end.
bool splitMessages(const uint8_t* bytes, size_t length, std::vector<WireMessage>* out, std::string* why);

// A received book as it travels.
struct BookGap {
    uint16_t offset = 0;  // from first
    uint16_t count = 0;
    bool operator==(const BookGap&) const = default;
};
struct WireBook {
    bool empty = true;
    uint32_t first = 0;
    uint16_t span = 0;
    std::vector<BookGap> gaps;

    uint32_t last() const { return empty ? 0 : first + span - 1; }
    // The acknowledgement the owner of the book expects: its last number, 0 when empty.
    uint32_t ack() const { return last(); }
    bool contains(uint32_t number) const;
    // Every number the book says arrived, oldest first.
    std::vector<uint32_t> numbers() const;
};
// Strict reading: the byte 00, or 6 + 4n bytes with a span of 1 to 40,000 whose first and last
// numbers are present (no gap touches either end), gaps in increasing order, none empty, and at
// least one present number between two gaps (the encoder makes each gap as long as it is).
bool decodeBook(const uint8_t* bytes, size_t length, WireBook* out, std::string* why);
// The encoding of a book holding exactly these numbers (ascending, no repeats); nullopt when the
// span exceeds 40,000.
std::optional<Bytes> encodeBook(const std::vector<uint32_t>& ascendingNumbers);

// Child 1 of a pulse.
struct PulseTimestamp {
    double sendTime = 0;  // seconds since 2001-01-01
    double rtt = 0;
    double throughput = 0;
    double signalRtt = 0;
};
Bytes encodeTimestamp(const PulseTimestamp& timestamp);
bool decodeTimestamp(const uint8_t* bytes, size_t length, PulseTimestamp* out, std::string* why);

// Readable form of child types, for failure texts: "2,4,3".
std::string childTypesText(const std::vector<WireMessage>& children);
std::string hexText(const uint8_t* bytes, size_t length, size_t limit = 64);

}  // namespace vxpeer
