/*
 * Converts property-list values to and from channel payload bytes through the TBWriteData and
 * TBReadData helpers, answering empty bytes or nullopt when a step fails.
 */
#include "DesktopPeer/PeerPayload.h"

#include "CorvaKit/Data/TBReadData.h"
#include "CorvaKit/Data/TBWriteData.h"

namespace vxpeer {

Bytes plistPayload(const pf::Value& value) {
    auto data = TBWriteData::writeDataWithPropertyList(value);
    if (!data || !data->bytes()) return {};
    return Bytes(data->bytes(), data->bytes() + data->length());
}

std::optional<pf::Value> readPlistPayload(const Bytes& payload) {
    auto reader = TBReadData::readDataWithBytes(payload.data(), payload.size());
    if (!reader) return std::nullopt;
    pf::Value value = reader->propertyList();
    // A null result also counts as failure, so a caller cannot tell a null list from damaged
    // bytes.
    if (value.isNull()) return std::nullopt;
    return value;
}

}  // namespace vxpeer
