// The video set-up from the peer: stream messages of the video channel, then a batch of tiles for
// whatever decoder the handshake made.
//
// Input: one mode byte, then the message. Mode bit 0 set: the rest is a property list (binary or
// XML) that is compressed here first, as the desktop sends it, so mutations reach the dictionary;
// clear: the rest is the payload as it would arrive. Bits 1-3: the stream message type (the
// service reads 1 only). A handshake that asks for more than 4 million pixels gets no decoder, as
// when its stores cannot be had, to keep runs short.
//
// Whatever the bytes: nothing outside the buffers is touched, and the frame made, and the size the
// frame buffer is given, are within what the screen takes (either way round), or no frame at all.
//
// The service, its decode thread and the frame buffer are made once for the process: making them
// for each input (a thread started and joined, a frame's pages mapped and returned) cost more than
// the input. Before each input an empty handshake, which gets no decoder, forgets what the last one
// agreed (its decoder and tables), so every input starts from the same state and its own handshake
// still runs through the real service.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "../../QuickAllocator.h"
#include "../../QuietLog.h"
#include "Codec/Decoder/TBMemoryFrameBuffer.h"
#include "Codec/Service/TBVideoDecoderService.h"
#include "CorvaKit/Data/TBReadData.h"
#include "FastLZ/fastlz.h"

namespace {

class NoLinkDriver : public TBChannelDriver {
public:
    std::shared_ptr<TBSocketRunTime> dgramRunTime() const override { return nullptr; }
    std::shared_ptr<TBSocketRunTime> streamRunTime() const override { return nullptr; }
    bool isConnected() const override { return false; }
};

class SmallVideoService : public TBVideoDecoderService {
public:
    using TBVideoDecoderService::TBVideoDecoderService;

    // Back to the state of a service no handshake reached: no decoder, the default tables. Waits,
    // as every handshake does, until what was handed over is decoded. The buffer is left out, so
    // it keeps its block for the next size (only a handshake of this input sets the size checked).
    void forget() {
        auto buffer = destinationFrameBuffer();
        setDestinationFrameBuffer(nullptr);
        forgetting_ = true;
        _handshakeMessageHandler(pf::Value(pf::Value::Dictionary{}));
        forgetting_ = false;
        setDestinationFrameBuffer(std::move(buffer));
    }

protected:
    std::shared_ptr<TBDecoder> makeDecoder(const TBFrameFormat& format) override {
        if (forgetting_) return nullptr;
        if (static_cast<double>(format.width) * static_cast<double>(format.height) > 4e6) return nullptr;
        return TBVideoDecoderService::makeDecoder(format);
    }

private:
    bool forgetting_ = false;
};

struct World {
    std::shared_ptr<TBChannel> channel = TBChannel::channelWithNumber(6, "TBChannelVideo", std::make_shared<NoLinkDriver>());
    std::shared_ptr<SmallVideoService> service = std::make_shared<SmallVideoService>(channel, TBPeerRoleClient, 2);
    std::shared_ptr<TBMemoryFrameBuffer> buffer =
        std::make_shared<TBMemoryFrameBuffer>(TBMemoryFrameBufferOptions{.landscape = true, .maxBytes = 64u << 20});
    World() { service->setDestinationFrameBuffer(buffer); }
};

// Made before the first input and never destroyed, as the fuzzer ends the process.
World& world() {
    static World* shared = new World();
    return *shared;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vxfuzz::quietLog();
    world();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 64 * 1024) return 0;
    const uint8_t mode = data[0];
    std::vector<uint8_t> payload(data + 1, data + size);
    if (mode & 1) {
        std::vector<uint8_t> block(payload.size() + payload.size() / 16 + 80);
        const int n = payload.empty() ? 0
                                      : fastlz_compress_level(1, payload.data(), static_cast<int>(payload.size()),
                                                              block.data());
        block.resize(static_cast<size_t>(n > 0 ? n : 0));
        payload = std::move(block);
    }
    payload.shrink_to_fit();

    SmallVideoService* const service = world().service.get();
    TBMemoryFrameBuffer* const buffer = world().buffer.get();
    service->forget();

    std::vector<std::shared_ptr<TBReadData>> messages;
    messages.push_back(payload.empty() ? nullptr : TBReadData::readDataWithBytes(payload.data(), payload.size()));
    service->streamDidReceiveMessages(messages, static_cast<uint8_t>((mode >> 1) & 7));

    if (auto format = service->frameFormat()) {
        const TBSize most = TBVideoMaxPixelSize();
        auto within = [&](double w, double h) {
            return (w <= most.width && h <= most.height) || (w <= most.height && h <= most.width);
        };
        if (!within(static_cast<double>(format->width), static_cast<double>(format->height))) __builtin_trap();
        const TBSize agreed = buffer->pixelSize();
        if (!(std::isfinite(agreed.width) && std::isfinite(agreed.height) && agreed.width >= 0 && agreed.height >= 0 &&
              within(agreed.width, agreed.height)))
            __builtin_trap();
    }
    // A few tiles for whatever came of it: the first bytes again, as tile messages.
    if (service->decoder()) {
        std::vector<std::shared_ptr<TBReadData>> tiles;
        for (size_t at = 1; at + 8 <= size && tiles.size() < 4; at += 8)
            tiles.push_back(TBReadData::readDataWithBytes(data + at, size - at));
        service->dgramDidReceiveMessages(tiles, 0);
        service->waitUntilDecoded();  // this input's tiles, all of them, before the next input
    }
    return 0;
}
