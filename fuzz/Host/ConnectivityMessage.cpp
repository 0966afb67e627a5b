// Channel-10 messages as the desktop may send them: the first byte is the type, the rest the
// property-list payload. The client keeps what it accepts in a private user-defaults store.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "../QuietLog.h"
#include "../PrivateStore.h"
#include "Connectivity/Host/TBConnectivityService.h"
#include "CorvaKit/Data/TBReadData.h"

namespace {

class NoLink : public TBChannelDriver {
public:
    std::shared_ptr<TBSocketRunTime> dgramRunTime() const override { return nullptr; }
    std::shared_ptr<TBSocketRunTime> streamRunTime() const override { return nullptr; }
    bool isConnected() const override { return false; }
};

struct World {
    World() {
        auto channel = TBChannel::channelWithNumber(TBChannelConnectivity, "TBChannelConnectivity", std::make_shared<NoLink>());
        service = TBService::clientServiceWithChannel<TBConnectivityService>(channel,
                                                                             std::make_shared<TBConnectivityTimekeeper>());
    }
    vxfuzz::PrivateStore store;
    std::shared_ptr<TBConnectivityService> service;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vxfuzz::quietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World* world = new World();
    if (size == 0) return 0;
    auto message = TBReadData::readDataWithBytes(data + 1, size - 1);
    if (!message) return 0;
    world->service->streamDidReceiveMessage(message, data[0]);
    auto addresses = world->service->serverIPv4Addresses();
    if (addresses && addresses->size() > kTBConnectivityMaxServerAddresses) std::abort();
    return 0;
}
