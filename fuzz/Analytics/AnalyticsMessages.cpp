// Analytics messages as the desktop could send them: the first byte is the message type, the rest
// its payload. Nothing may crash; no more events are recorded than the message holds entries (plus
// the one a switch records), and the tablet sends nothing back.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "../ChannelFuzzing.h"
#include "../QuietLog.h"
#include "Analytics/TBAnalyticsClient.h"
#include "Analytics/TBAnalyticsService.h"
#include "ChannelTesting/CaptureDriver.h"
#include "CorvaKit/Data/TBReadData.h"

namespace {

struct Fixture {
    std::shared_ptr<vxtest::CaptureDriver> driver = std::make_shared<vxtest::CaptureDriver>();
    std::shared_ptr<TBChannel> channel = TBChannel::channelWithNumber(TBChannelAnalytics, "TBChannelAnalytics", driver);
    std::shared_ptr<TBAnalyticsClientService> service =
        TBService::clientServiceWithChannel<TBAnalyticsClientService>(channel);
    std::shared_ptr<TBAnalyticsRecorder> recorder = std::make_shared<TBAnalyticsRecorder>();
    Fixture() { TBSetAnalyticsClients(recorder, std::make_shared<TBAnalyticsRecorder>()); }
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
    f.recorder->clear();
    TBSetAnalyticsClients(f.recorder, std::make_shared<TBAnalyticsRecorder>());
    uint8_t type = 0;
    auto message = vxfuzz::deliverAsMessage(*f.service, *f.channel, data, size, 5, type);

    size_t limit = type == 1 ? message->propertyList().size() : (type == 2 ? 1 : 0);
    if (f.recorder->events().size() > limit) __builtin_trap();
    if (!f.driver->sent().empty()) __builtin_trap();
    return 0;
}
