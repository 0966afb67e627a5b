#include "Codec/Service/TBVideoDecoderService.h"

#include <algorithm>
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

TBSize TBVideoMaxPixelSize() {
    const TBSize points = TBScreenSizeForInterfaceOrientation();
    const double scale = pf::appInfo()->screenScale;
    auto side = [](double v) {
        const double most = v * kTBVideoScreenMargin;
        return std::isfinite(most) && most > 0 ? std::min(most, kTBVideoMaxPixelSide) : 0.0;
    };
    const double a = side(points.width * scale), b = side(points.height * scale);
    return TBSizeMake(std::max(a, b), std::min(a, b));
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

    TBCodecConfig config(handshake.get(kTBVideoServiceCodecConfigKey));
    TBCodecSetQTables(&config);

    // The size comes from the peer: a frame this screen cannot show becomes a frame of no tiles,
    // which still answers the desktop with Start.
    TBSize pixelSize = TBSizeMake(size.width * scale, size.height * scale);
    const double w = pixelSize.width, h = pixelSize.height;
    const TBSize most = TBVideoMaxPixelSize();
    const bool plain = std::isfinite(w) && std::isfinite(h) && w >= 0 && h >= 0;
    const bool fits = (w <= most.width && h <= most.height) || (w <= most.height && h <= most.width);
    if (!plain || (w > 0 && h > 0 && !fits)) {
        TBLogError(TB_FUNC, "Refused video frame of %s pixels (size \"%s\", scale %g): this screen takes at most %s",
                   TBStringFromSize(pixelSize).c_str(), sizeText.c_str(), scale, TBStringFromSize(most).c_str());
        pixelSize = TBSizeMake(0, 0);
    } else if (!(w > 0 && h > 0)) {
        pixelSize = TBSizeMake(0, 0);
    }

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
