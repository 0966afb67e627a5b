// A run of data-transfer messages as the desktop could send them while the tablet waits for a
// requested file: each is a type byte, a u16 little-endian length and that many payload bytes.
// Nothing may crash; the file never grows beyond the announced length; when the connection then
// ends, the request has been completed exactly once.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../ChannelFuzzing.h"
#include "../QuickAllocator.h"
#include "../QuietLog.h"
#include "../ScratchFolder.h"
#include "ChannelTesting/CaptureDriver.h"
#include "CorvaKit/Data/TBReadData.h"
#include "DataTransfer/TBDataTransferService.h"
#include "Platform/Foundation/RunLoop.h"

namespace {

class Provider : public TBDataProviderProtocol {
public:
    std::optional<std::vector<uint8_t>> provideDataForIdentifier(const std::string& identifier,
                                                                 TBDataTransferService&) override {
        if (identifier == "ios-app.log") return std::vector<uint8_t>(3000, 0x41);
        return std::nullopt;
    }
};

struct Fixture {
    std::shared_ptr<vxtest::CaptureDriver> driver = std::make_shared<vxtest::CaptureDriver>();
    std::shared_ptr<TBChannel> channel =
        TBChannel::channelWithNumber(TBChannelDataTransfer, "TBChannelDataTransfer", driver);
    std::shared_ptr<TBDataTransferService> service =
        TBService::clientServiceWithChannel<TBDataTransferService>(channel);
    std::string path;
    Fixture() {
        service->setFirstChunkPause(0);
        service->registerDataProvider(std::make_shared<Provider>(), "ios-app.log");
        path = vxfuzz::scratchFolder("transfer") + "/received.bin";
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vxfuzz::quietLog();
    vxfuzz::fixture<Fixture>();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fixture& f = vxfuzz::fixture<Fixture>();
    ::unlink(f.path.c_str());
    f.driver->setConnected(true);
    int completions = 0;
    f.service->requestDataForIdentifier("desk.bin", f.path, nullptr,
                                        [&](const TBError&, const std::string&) { ++completions; });

    std::optional<uint64_t> announced;
    size_t at = 0;
    while (at + 3 <= size) {
        uint8_t type = data[at] % 7;
        size_t length = data[at + 1] | (data[at + 2] << 8);
        at += 3;
        length = std::min(length, size - at);
        std::vector<uint8_t> payload(data + at, data + at + length);
        at += length;
        auto message = vxtest::messageWithBytes(payload, TBChannelDataTransfer, type);
        if (type == TBDataTransferMessageHeader) {
            if (auto header = TBDataTransferHeader::read(message->propertyList()))
                announced = std::max(announced.value_or(0), header->length);
        }
        std::vector<std::shared_ptr<TBReadData>> batch{message};
        f.service->channelStreamDidReceiveMessages(*f.channel, batch, type);
    }
    f.service->waitUntilServed();  // requests are served on the service's own thread
    struct stat info {};
    if (::stat(f.path.c_str(), &info) == 0 && static_cast<uint64_t>(info.st_size) > announced.value_or(0))
        __builtin_trap();

    f.driver->setConnected(false);
    f.channel->didDisconnect();
    pf::mainRunLoop().runUntilIdle();
    if (completions != 1) __builtin_trap();
    f.driver->clearSent();
    return 0;
}
