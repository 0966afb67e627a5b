// Property-list payloads as the desktop writes and reads them on the channels' control messages:
// one binary property list compressed as one FastLZ level-1 block, no length in front.
#pragma once

#include <optional>

#include "DesktopPeer/ControlWire.h"
#include "Platform/Foundation/Value.h"

namespace vxpeer {

// Empty for a null value (it has no property-list form).
Bytes plistPayload(const pf::Value& value);
// nullopt for a damaged block or bytes that are no property list.
std::optional<pf::Value> readPlistPayload(const Bytes& payload);

}  // namespace vxpeer
