/*
 * Wraps encoder output in video-channel messages. Tiles become datagrams of type 0, and the
 * handshake becomes a stream message carrying property-list bytes, whose payload stays empty when
 * no write buffer comes back.
 */
#include "TileEncoder/TileMessages.h"

namespace vxenc {

std::shared_ptr<TBWriteData> ChannelMessage::writeData() const {
    return TBWriteData::writeDataWithBytes(payload.data(), payload.size());
}

ChannelMessage tileMessage(std::vector<uint8_t> tile) {
    return ChannelMessage{kVideoChannel, kTileMessageType, true, std::move(tile)};
}

ChannelMessage handshakeMessage(const pf::Value& handshake) {
    ChannelMessage m{kVideoChannel, kVideoServiceHandshake, false, {}};
    if (auto data = TBWriteData::writeDataWithPropertyList(handshake)) {
        m.payload.assign(data->bytes(), data->bytes() + data->length());
    }
    return m;
}

}  // namespace vxenc
