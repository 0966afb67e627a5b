// State messages as the desktop could send them: the first byte is the message type, the rest its
// payload. Nothing may crash, and no proxy may keep a property its protocol does not declare.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "../ChannelFuzzing.h"
#include "../QuietLog.h"
#include "ChannelTesting/CaptureDriver.h"
#include "CorvaKit/Data/TBReadData.h"
#include "StateSystem/TBStateService.h"

namespace {

struct Fixture {
    std::shared_ptr<vxtest::CaptureDriver> driver = std::make_shared<vxtest::CaptureDriver>();
    std::shared_ptr<TBChannel> channel = TBChannel::channelWithNumber(TBChannelState, "TBChannelState", driver);
    std::shared_ptr<TBStateService> service = TBService::clientServiceWithChannel<TBStateService>(channel);
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vxfuzz::quietLog();
    vxfuzz::fixture<Fixture>();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    Fixture& f = vxfuzz::fixture<Fixture>();
    uint8_t type = 0;
    auto message = vxfuzz::deliverAsMessage(*f.service, *f.channel, data, size, 3, type);

    // Whatever the message named, only declared properties can be read back.
    for (const TBStateChange& change : TBStateMessageRead(message->propertyList())) {
        const TBStateProtocol* protocol = TBStateProtocol::protocolNamed(change.protocolName);
        if (!protocol) continue;
        auto proxy = f.service->remoteStateForProtocol(protocol);
        for (const auto& [name, value] : change.updates)
            if (!protocol->declares(name) && !proxy->valueForKey(name).isNull()) __builtin_trap();
    }
    if (!f.driver->sent().empty()) __builtin_trap();  // a client that vends nothing sends nothing
    return 0;
}
