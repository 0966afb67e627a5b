// What the two receivers share: their default sizes, their error codes and the notification that
// a stream whose framing makes no sense sends to the whole connectivity layer.
//
// A receiver turns what arrives on one socket into complete messages, one receive session at a
// time: a session blocks until data arrives, takes everything that is immediately available and
// hands out messages that read the receiver's own memory; ending the session marks each of them
// memoryInvalid so that the memory can be reused. A handler that needs a message after its
// delivery copies it.
#pragma once

#include <cstdint>

#include "Connectivity/Socket/TBError.h"

// Datagram receiver: bytes reserved per datagram and datagrams per session, as the datagram run
// time creates it, and the room for messages per datagram of a session.
inline constexpr uint64_t kTBDgramReceiverPacketLength = 1436;
inline constexpr uint64_t kTBDgramReceiverSessionCapacity = 100;
// A packet numbered further ahead of the newest one than a received book can span is taken for a
// forgery: accepting it would make every real packet after it look late and stall the link.
inline constexpr uint32_t kTBDgramReceiverMaxSequenceLead = 40000;
// But when this many datagrams in a row all lie that far ahead, and within that lead of one
// another, the peer's numbering has moved on for good (a long outage under heavy traffic): the
// receiver follows it instead of dropping everything from then on.
inline constexpr uint64_t kTBDgramReceiverResyncRunLength = 8;
// Only once no packet within the lead has come for this long, though: while the peer's own
// numbering still arrives (its pulses alone come 20 times a second), a far-ahead run is forged,
// since anyone on the network can send datagrams from the peer's address. Well within the
// keep-alive time, so a link whose numbering did move on is followed before it is given up.
inline constexpr double kTBDgramReceiverResyncQuietInterval = 1.0;
// Within the lead, a packet more than this far ahead of the newest is a jump: a stall on the air
// that lost a burst's worth and more, or a forgery. The receiver takes it only once later packets
// confirm it (kTBDgramReceiverJumpRunLength of them, each further on) and nothing of the window's
// own numbering has come for kTBDgramReceiverResyncQuietInterval: while the peer's pulses go on, a
// lone datagram cannot move the window and make the real packets after it look late, and a flood
// of forged ones that holds up the peer's own for a moment cannot either. Nearer gaps are
// ordinary losses and are taken at once.
inline constexpr uint32_t kTBDgramReceiverMaxUnconfirmedGap = 100;
inline constexpr uint64_t kTBDgramReceiverJumpRunLength = 3;
// The mirror: when a run of this many packets within the lead behind the newest keeps coming
// while nothing arrives in order for kTBDgramReceiverResyncQuietInterval, or outnumbers over that
// interval the packets that do arrive in order, the window was moved by packets the peer never
// sent; the receiver goes back to the numbering that is still coming.
inline constexpr uint64_t kTBDgramReceiverGoBackRunLength = 8;
// Recent numbers whose datagram's fingerprint the receiver keeps, to tell a repeat with other bytes
// from a duplicate: well beyond how late a duplicate of the peer's own comes.
inline constexpr uint64_t kTBDgramReceiverPrintsCapacity = 4096;
inline constexpr uint64_t kTBDgramReceiverMessagesPerPacket = 100;
// A segment head and the segments that follow it: enough for the longest message (65,535 bytes)
// cut into 1436-byte packets.
inline constexpr uint64_t kTBDgramReceiverPendingSegmentsCapacity = 50;

// Stream receiver: size of each of its two session buffers and readers handed out per session.
inline constexpr int64_t kTBStreamReceiverBufferSize = 262144;
inline constexpr uint64_t kTBStreamReceiverMaxMessages = 500;
// A buffer always holds the longest message, header included.
inline constexpr int64_t kTBStreamReceiverMinBufferSize = 4 + 65535;

// Error of the domain "TBDgramReceiver": a receive that gave neither a datagram nor an error.
inline constexpr int64_t kTBDgramReceiverNilMessageErrorCode = 3001;  // "recv message is nil"

// Posted on the main queue, with no object, when a stream loses its framing; the host restarts
// every interface.
inline constexpr const char* TBConnectivityAbortNotification = "TBConnectivityAbortNotification";

// Errors a receive meets without the connection being over: an interrupted call, and a refusal
// reported for an earlier datagram (ICMP port unreachable while the peer was not listening yet).
// The receive is simply tried again.
bool TBReceiverIsPassingError(const TBError& error);
