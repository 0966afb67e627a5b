// What the desktop sends on the event channel, through the event service's receive and loss hooks
// and on to the rendering engine with its action unit, as the program sets them up. The input is a
// script of operations, each a kind byte and a one-byte length followed by that many bytes:
//   kind & 3 == 0  a message of type (kind >> 2) joining the current batch
//   kind & 3 == 1  deliver the current batch as the receive thread would, then run the main queue
//   kind & 3 == 2  a loss report: the bytes as u32 identifiers, type (kind >> 2) & 3
//   kind & 3 == 3  the tablet sends length % 8 records (the link refuses them; they stay queued)
// The streams must keep their shape and the process must go on whatever the desktop says.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <future>
#include <string_view>
#include <vector>

#include "../QuickAllocator.h"
#include "../QuietLog.h"
#include "Connectivity/Socket/Exchange/TBSocketRunTime.h"
#include "CorvaKit/Data/TBReadData.h"
#include "Event/Rendering/TBEventRenderingEngine.h"
#include "Event/Service/TBEventService.h"
#include "Platform/Foundation/CrashReporter.h"
#include "Platform/Foundation/RunLoop.h"

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

void checkShape(const TBEventStream& stream) {
    check(stream.length() >= 0 && static_cast<uint32_t>(stream.length()) < stream.capacity());
    check(stream.ack() == stream.sequenceIndex() + static_cast<uint32_t>(stream.length()));
}

// Connected, without run times: every send is refused, every hook is called by hand.
class OfflineDriver : public TBChannelDriver {
public:
    std::shared_ptr<TBSocketRunTime> dgramRunTime() const override { return nullptr; }
    std::shared_ptr<TBSocketRunTime> streamRunTime() const override { return nullptr; }
    bool isConnected() const override { return true; }
};

// The channel, its service and the rendering engine, made once: making them is most of the cost of
// a short input.
struct World {
    World() {
        engine->setEventService(service);
        // The connection the service was made on reaches it on the pulse thread: let it land
        // before the first input, which would otherwise find its streams replaced midway.
        std::promise<void> landed;
        TBSocketRunTime::pulseThread().runLoop().post([&landed] { landed.set_value(); });
        landed.get_future().wait();
    }
    std::shared_ptr<TBChannel> channel =
        TBChannel::channelWithNumber(TBChannelEvent, "TBChannelEvent", std::make_shared<OfflineDriver>());
    std::shared_ptr<TBEventService> service = TBService::clientServiceWithChannel<TBEventService>(channel);
    std::shared_ptr<TBEventRenderingEngine> engine = std::make_shared<TBEventRenderingEngine>();
};

World* gWorld = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vxfuzz::quietLog();
    gWorld = new World();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Each input on fresh streams and a fresh action unit, as after a new connection.
    World& world = *gWorld;
    const auto& service = world.service;
    service->didConnect();
    world.engine->setRenderingUnits({std::make_shared<TBActionUnit>()});
    auto source = service->sourceStream();
    auto destination = service->destinationStream();
    check(source && destination);

    std::vector<std::vector<uint8_t>> batch;
    uint8_t batchType = 0;
    auto deliver = [&] {
        std::vector<std::shared_ptr<TBReadData>> messages;
        for (auto& bytes : batch) messages.push_back(TBReadData::readDataWithBytes(bytes.data(), bytes.size()));
        TBMessageDeliveryLock::sharedLock().lock();
        service->dgramDidReceiveMessages(messages, batchType);
        TBMessageDeliveryLock::sharedLock().unlock();
        batch.clear();
        pf::mainRunLoop().runUntilIdle();
        checkShape(*source);
        checkShape(*destination);
    };

    size_t at = 0;
    while (at + 2 <= size) {
        uint8_t kind = data[at];
        size_t length = std::min<size_t>(data[at + 1], size - at - 2);
        const uint8_t* bytes = data + at + 2;
        at += 2 + length;
        switch (kind & 3) {
            case 0:
                if (!batch.empty() && batchType != kind >> 2) deliver();
                batchType = static_cast<uint8_t>(kind >> 2);
                batch.emplace_back(bytes, bytes + length);
                break;
            case 1: deliver(); break;
            case 2: {
                std::vector<uint32_t> ids(length / 4);
                if (!ids.empty()) std::memcpy(ids.data(), bytes, ids.size() * 4);
                service->dgramDidLoseMessagesWithID(ids.data(), ids.size(), static_cast<uint8_t>((kind >> 2) & 3));
                checkShape(*source);
                break;
            }
            case 3: {
                std::vector<TBEventStruct> records(length % 8);
                for (auto& e : records) e.setType(TBEventPenDraggedType);
                service->sendEvents(records.data(), records.size());
                checkShape(*source);
                break;
            }
        }
    }
    if (!batch.empty()) deliver();
    service->didDisconnect();
    pf::mainRunLoop().runUntilIdle();
    check(vxfuzz::quietCrashReporter()->crashes == 0);
    return 0;
}
