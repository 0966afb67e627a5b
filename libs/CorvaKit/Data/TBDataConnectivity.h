// Wire layout of link messages and datagram packets; the framing operations themselves are members
// of TBWriteData and TBReadData (implemented in TBDataConnectivity.cpp).
//
// Message: channel (u8), type (u8), payload length (u16), then the payload. On a stream messages
// follow each other back to back. A datagram is a packet: sequence number (u32), then one or more
// whole messages, of which only the last may be cut (a segment head); its continuation travels as
// messages on the segment channel, whose type is the segment index. All fields are little-endian.
#pragma once

#include <cstdint>

#include "CorvaKit/Data/TBReadData.h"
#include "CorvaKit/Data/TBWriteData.h"

inline constexpr uint64_t TBMessageHeaderLength = 4;
inline constexpr uint64_t kTBPacketHeaderLength = 4;
// Channels are 0 to 13; nothing is framed for 14 or more.
inline constexpr uint8_t TBNumberOfChannels = 14;
// Channel 0 belongs to the run time; channel 1 carries segments only.
inline constexpr uint8_t kTBRootChannel = 0;
inline constexpr uint8_t kTBMessageSegmentChannel = 1;
// Largest payload a message header can declare.
inline constexpr uint64_t kTBMaxMessagePayloadLength = 0xFFFF;
