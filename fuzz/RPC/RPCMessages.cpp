// Messages of the remote-call channel as the desktop could send them: the first byte is the
// message type, the rest its payload. They reach a service that exports the application delegate.
// Nothing may crash; every invocation is answered exactly once (an error, or the completion of pen
// set-up) unless it was performed without a completion (launchUrl:); only web addresses are opened.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../ChannelFuzzing.h"
#include "../QuietLog.h"
#include "ChannelTesting/CaptureDriver.h"
#include "CorvaKit/Data/TBReadData.h"
#include "Platform/UI/Recorders.h"
#include "Platform/Foundation/RunLoop.h"
#include "RPC/TBAppDelegateMsgProtocols.h"
#include "RPC/TBRPCService.h"

namespace {

class Delegate : public TBiOSAppDelegateMsgProtocol {
public:
    void setupPenWithCompletionBlock(TBRPCCompletion completion) override {
        ++performed;
        completion(TBError());
        completion(TBError());  // a second end must not answer twice
    }
    void launchUrl(const std::string* url) override {
        ++performed;
        ++launches;
        TBiOSAppDelegateMsgProtocol::launchUrl(url);
    }
    int performed = 0;
    int launches = 0;
};

struct Fixture {
    std::shared_ptr<vxtest::CaptureDriver> driver = std::make_shared<vxtest::CaptureDriver>();
    std::shared_ptr<TBChannel> channel = TBChannel::channelWithNumber(TBChannelRPC, "TBChannelRPC", driver);
    std::shared_ptr<TBRPCService> service = TBService::serverServiceWithChannel<TBRPCService>(channel);
    std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();
    Fixture() {
        driver->setConnected(true);
        service->registerObject(TBiOSAppDelegateMsgProtocol::exportTable(delegate), "iOSAppDelegate",
                                TBiOSAppDelegateMsgProtocol::rpcProtocol());
    }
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
    f.driver->clearSent();
    pf::Outbox::shared().reset();
    f.delegate->performed = 0;
    f.delegate->launches = 0;

    uint8_t type = 0;
    vxfuzz::deliverAsMessage(*f.service, *f.channel, data, size, 4, type);
    pf::mainRunLoop().runUntilIdle();

    auto sent = f.driver->sent();
    for (const auto& m : sent) {
        if (m.type != TBRPCMessageTypeError && m.type != TBRPCMessageTypeCompletion) __builtin_trap();
        if (!m.propertyList().get("uuid").isString()) __builtin_trap();
    }
    if (type == TBRPCMessageTypeInvocation) {
        if (sent.size() + static_cast<size_t>(f.delegate->launches) != 1) __builtin_trap();
        if (f.delegate->performed > 1) __builtin_trap();
    } else if (!sent.empty() || f.delegate->performed != 0) {
        __builtin_trap();
    }
    for (const std::string& url : pf::Outbox::shared().openedURLs())
        if (!TBIsWebURL(url)) __builtin_trap();
    return 0;
}
