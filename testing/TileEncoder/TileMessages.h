// Which message of the video channel carries what the encoder makes, and its payload as an
// outgoing buffer for the link layer to frame.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "CorvaKit/Data/TBWriteData.h"
#include "Platform/Foundation/Value.h"

namespace vxenc {

inline constexpr uint8_t kVideoChannel = 6;
// Stream message types of the video channel.
inline constexpr uint8_t kVideoServiceInit = 0;       // tablet to desktop
inline constexpr uint8_t kVideoServiceHandshake = 1;  // desktop to tablet
inline constexpr uint8_t kVideoServiceStart = 2;      // tablet to desktop
// Tiles travel as datagram messages; the tablet does not look at their type.
inline constexpr uint8_t kTileMessageType = 0;

struct ChannelMessage {
    uint8_t channel = kVideoChannel;
    uint8_t type = 0;
    bool datagram = false;  // datagram path (tiles) or stream (set-up)
    std::vector<uint8_t> payload;

    // The payload in a buffer with header room; nullptr when the memory cannot be had.
    std::shared_ptr<TBWriteData> writeData() const;
};

ChannelMessage tileMessage(std::vector<uint8_t> tile);
// The handshake dictionary as a property-list payload (binary, FastLZ level 1). An empty payload
// when the dictionary has no property-list form.
ChannelMessage handshakeMessage(const pf::Value& handshake);

}  // namespace vxenc
