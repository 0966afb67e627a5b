#include "Codec/Service/TBVideoDecoderService.h"

#include <cmath>
#include <limits>
#include <utility>

#include "CorvaKit/Data/TBReadData.h"
#include "CorvaKit/Data/TBWriteData.h"
#include "CorvaKit/Utils/TBLog.h"
#include "Platform/AppInfo.h"

namespace {

// The scale travels as a number read in single precision; a value beyond it stays as it is and
// is refused with the rest.
double asFloat(double v) {
    return std::isfinite(v) && std::fabs(v) <= std::numeric_limits<float>::max() ? static_cast<float>(v) : v;
}

}  // namespace

TBSize TBScreenSizeForInterfaceOrientation() {
    const auto facts = pf::appInfo();
    return TBSizeMake(facts->screenWidth, facts->screenHeight);
}

TBVideoDecoderService::TBVideoDecoderService(std::shared_ptr<TBChannel> channel, int64_t role, int decoderWorkers)
    : TBService(std::move(channel), role), _decoderWorkers(decoderWorkers) {}

std::shared_ptr<TBDestinationFrameBuffer> TBVideoDecoderService::destinationFrameBuffer() const {
    std::lock_guard<std::mutex> guard(_lock);
    return _destinationFrameBuffer;
}

void TBVideoDecoderService::setDestinationFrameBuffer(std::shared_ptr<TBDestinationFrameBuffer> destination) {
    std::lock_guard<std::mutex> guard(_lock);
    _destinationFrameBuffer = std::move(destination);
}

std::optional<TBFrameFormat> TBVideoDecoderService::frameFormat() const {
    std::lock_guard<std::mutex> guard(_lock);
    return _frameFormat;
}

std::shared_ptr<TBDecoder> TBVideoDecoderService::decoder() const {
    std::lock_guard<std::mutex> guard(_lock);
    return _decoder;
}

pf::Value TBVideoDecoderService::initDictionary() {
    const TBSize size = TBScreenSizeForInterfaceOrientation();
    return pf::Value(pf::Value::Dictionary{
        {kTBVideoServiceSizeKey, pf::Value(TBStringFromSize(size))},
        {kTBVideoServiceScaleKey, pf::Value(pf::appInfo()->screenScale)},
        // No display here reports a wide gamut.
        {kTBVideoServiceColorGamutKey, pf::Value(static_cast<int64_t>(0))},
    });
}

void TBVideoDecoderService::didConnect() {
    TBLog(TB_FUNC, "Setup Video Server Service");
    sendScreen();
}

bool TBVideoDecoderService::sendScreen() {
    TBError error;
    auto message = TBWriteData::writeDataWithPropertyList(initDictionary());
    if (!message || !streamSendMessage(message, TBVideoServiceInit, &error)) {
        TBLogError(TB_FUNC, "Failed sending TBVideoServiceInit: %s", error.description().c_str());
        return false;
    }
    return true;
}

void TBVideoDecoderService::streamDidReceiveMessages(TBMessages messages, uint8_t type) {
    if (type != TBVideoServiceHandshake) return;
    for (const std::shared_ptr<TBReadData>& message : messages) {
        if (!message) continue;
        const pf::Value handshake = message->propertyList();
        TBLog(TB_FUNC, "TBVideoServiceHandshake: %s", handshake.description().c_str());
        _handshakeMessageHandler(handshake);
    }
}

void TBVideoDecoderService::dgramDidReceiveMessages(TBMessages messages, uint8_t type) {
    const std::shared_ptr<TBDecoder> current = decoder();
    if (!current) {
        _droppedBatches.fetch_add(1);
        return;
    }
    current->pushTiles(messages);
}

std::shared_ptr<TBDecoder> TBVideoDecoderService::makeDecoder(const TBFrameFormat& format) {
    return TBDecoder::decoderWithFrameFormat(format, _decoderWorkers);
}

bool TBVideoDecoderService::_handshakeMessageHandler(const pf::Value& handshake) {
    const std::string& sizeText = handshake.get(kTBVideoServiceSizeKey).asString();
    const TBSize size = TBSizeFromString(sizeText);
    const double scale = asFloat(handshake.get(kTBVideoServiceScaleKey).asReal());
    const TBSize pixelSize = TBSizeMake(size.width * scale, size.height * scale);

    // Nothing changes for a handshake the tablet cannot show: the size and scale come from the peer.
    auto usable = [](double v, double limit) { return std::isfinite(v) && v > 0 && v <= limit; };
    if (!usable(size.width, INFINITY) || !usable(size.height, INFINITY) || !usable(scale, INFINITY) ||
        !usable(pixelSize.width, kTBVideoMaxPixelSide) || !usable(pixelSize.height, kTBVideoMaxPixelSide)) {
        TBLogError(TB_FUNC, "Refused video handshake with size \"%s\" and scale %g", sizeText.c_str(), scale);
        return false;
    }

    TBCodecConfig config(handshake.get(kTBVideoServiceCodecConfigKey));
    TBCodecSetQTables(&config);

    TBLog(TB_FUNC, "agreed pixelSize:%s", TBStringFromSize(pixelSize).c_str());
    const std::shared_ptr<TBDestinationFrameBuffer> destination = destinationFrameBuffer();
    if (destination) destination->setPixelSize(pixelSize);

    const TBFrameFormat format = TBFrameFormat::formatWithPixelSize(pixelSize.width, pixelSize.height);
    std::shared_ptr<TBDecoder> next = makeDecoder(format);
    if (next) next->setDestinationFrameBuffer(destination);
    {
        std::lock_guard<std::mutex> guard(_lock);
        _frameFormat = format;
        _decoder = next;  // the previous decoder and its stores go
    }
    if (!next) {
        TBLogError(TB_FUNC, "No decoder for %s pixels; tiles are dropped until the next handshake",
                   TBStringFromSize(pixelSize).c_str());
        return false;
    }

    TBError error;
    auto start = TBWriteData::writeDataWithPropertyList(pf::Value(true));
    if (!start || !streamSendMessage(start, TBVideoServiceStart, &error)) {
        TBLogError(TB_FUNC, "Failed sending TBVideoServiceStart err: %s", error.description().c_str());
        return false;
    }
    return true;
}
