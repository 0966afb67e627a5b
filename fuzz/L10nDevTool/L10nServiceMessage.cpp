// Channel-11 messages as the desktop may send them: the first byte is the type, the rest the
// payload. Commands run against a private documents folder and user defaults; the alert and the
// ending of the application are recorded, never carried out. Time moves by hand: each input's
// delayed work (the quit a command schedules) runs before the next input, so nothing piles up
// from one input to the next.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "../QuickAllocator.h"
#include "../QuietLog.h"
#include "../PrivateStore.h"
#include "CorvaKit/Data/TBReadData.h"
#include "L10n/DevTool/TBL10nService.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/RunLoop.h"

namespace {

struct World {
    World() {
        pf::setClock(clock);
        service = TBService::clientServiceWithChannel<TBL10nService>(nullptr);
        service->setHooks({.presentAlert = [](auto&&, auto&&, auto presented) { presented(); }, .terminate = [] {}});
    }
    std::shared_ptr<pf::ManualClock> clock = std::make_shared<pf::ManualClock>();
    vxfuzz::PrivateStore store{vxfuzz::PrivateStore::Defaults::inMemory};
    std::shared_ptr<TBL10nService> service;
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
    pf::mainRunLoop().runUntilIdle();
    world->clock->advance(kTBL10nQuitDelay + 1);
    pf::mainRunLoop().runUntilIdle();
    return 0;
}
