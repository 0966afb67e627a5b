// What the fuzz targets of a channel service share: their fixture (the service on its channel over
// a capture driver) made once, before the first input, and an input handed to the service as one
// message of its channel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "ChannelTesting/CaptureDriver.h"
#include "Connectivity/API/TBChannel.h"
#include "CorvaKit/Data/TBReadData.h"

namespace vxfuzz {

// The target's fixture: made at the first call (the target's LLVMFuzzerInitialize makes it before
// the first input) and never destroyed, as the fuzzer ends the process.
template <class Fixture>
Fixture& fixture() {
    static Fixture* shared = new Fixture();
    return *shared;
}

// Hands a non-empty input to the service as one message of the channel, as the desktop could send
// it: the first byte picks the message type (its remainder by `types`), the rest is the payload.
// Returns the message, its type in `type`.
template <class Service>
std::shared_ptr<TBReadData> deliverAsMessage(Service& service, TBChannel& channel, const uint8_t* data, size_t size,
                                             uint8_t types, uint8_t& type) {
    type = data[0] % types;
    std::vector<uint8_t> payload(data + 1, data + size);
    auto message = vxtest::messageWithBytes(payload, channel.number(), type);
    std::vector<std::shared_ptr<TBReadData>> batch{message};
    service.channelStreamDidReceiveMessages(channel, batch, type);
    return message;
}

}  // namespace vxfuzz
