#include "Codec/Service/TBVideoDecoderService.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <utility>

#include "Codec/Shared/TBTile.h"
#include "Codec/Shared/TBTileDecode.h"
#include "CorvaKit/Data/TBReadData.h"
#include "CorvaKit/Data/TBReceiveBlock.h"
#include "CorvaKit/Data/TBWriteData.h"
#include "CorvaKit/Utils/TBLog.h"
#include "Platform/Foundation/AppInfo.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Threads.h"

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

TBVideoDecoderService::~TBVideoDecoderService() {
    {
        std::lock_guard<std::mutex> guard(_handOffLock);
        _stopping = true;
        _pending.clear();
        _pendingBytes = 0;
    }
    _handOffChanged.notify_all();
    if (_decodeThread.joinable()) _decodeThread.join();
    std::lock_guard<std::mutex> guard(_repairLock);
    if (_repairTimer) _repairTimer->cancel();
}

bool TBVideoDecoderService::waitUntilDecoded(double seconds) {
    std::unique_lock<std::mutex> lock(_handOffLock);
    return _handOffChanged.wait_for(lock, std::chrono::duration<double>(seconds),
                                    [this] { return _stopping || (_pending.empty() && !_decoding); });
}

namespace {

// What a batch brings to the backlog: its tiles' bytes and a little for each reader, whether its
// readers lease the receiver's block or hold a copy, so that the bound means the same amount of
// waiting video on either road (a leased block is at most kTBVideoLeaseShare times the tiles in it).
size_t footprint(const std::vector<std::shared_ptr<TBReadData>>& messages) {
    size_t bytes = 0;
    for (const auto& m : messages) {
        bytes += 128;
        if (m) bytes += static_cast<size_t>(m->length());
    }
    return bytes;
}

// Drops the tiles of a joined batch that a newer whole tile of the same position replaces: an I
// or P tile only writes its key slot, and an I tile that decodes at factor 1 to 8 rewrites every
// pixel of it, so the frame comes out the same without them (correction tiles, which keep state
// of their own, always stay). An I tile the decoder would refuse writes nothing, so what came
// before it must still be drawn: each candidate is tried, newest first, and only where there is
// something older to drop. Answers whether a dropped tile asked for a redraw.
bool dropReplacedTiles(std::vector<std::shared_ptr<TBReadData>>& messages) {
    auto header = [](const std::shared_ptr<TBReadData>& m, TBTileHeader& h) {
        return m && !m->isMemoryInvalid() && m->memory() &&
               TBTileMessageHeader(m->bytes(), static_cast<size_t>(m->length()), &h);
    };
    struct Place {
        uint32_t oldest = std::numeric_limits<uint32_t>::max();  // of its I and P tiles
        std::vector<std::pair<uint32_t, const TBReadData*>> whole;  // I tiles that may replace it
    };
    std::unordered_map<uint16_t, Place> places;
    TBTileHeader h;
    for (const auto& m : messages) {
        if (!header(m, h) || (h.kind != TBTileKindI && h.kind != TBTileKindP)) continue;
        Place& place = places[static_cast<uint16_t>(h.x << 8 | h.y)];
        place.oldest = std::min(place.oldest, h.generation);
        if (h.kind == TBTileKindI && (h.factor == 1 || h.factor == 2 || h.factor == 4 || h.factor == 8))
            place.whole.emplace_back(h.generation, m.get());
    }
    std::unordered_map<uint16_t, uint32_t> newest;  // position -> newest replacing generation
    for (auto& [at, place] : places) {
        std::sort(place.whole.begin(), place.whole.end(),
                  [](const auto& a, const auto& b) { return a.first > b.first; });
        for (const auto& [generation, m] : place.whole) {
            if (generation <= place.oldest) break;  // nothing older left to replace
            if (TBTileIRewritesSlot(m->bytes(), static_cast<size_t>(m->length()))) {
                newest.emplace(at, generation);
                break;
            }
        }
    }
    bool redraw = false;
    std::erase_if(messages, [&](const std::shared_ptr<TBReadData>& m) {
        if (!header(m, h) || (h.kind != TBTileKindI && h.kind != TBTileKindP)) return false;
        const auto it = newest.find(static_cast<uint16_t>(h.x << 8 | h.y));
        if (it == newest.end() || h.generation >= it->second) return false;
        redraw = redraw || h.redraw;
        return true;
    });
    return redraw;
}

}  // namespace

void TBVideoDecoderService::_decodeLoop() {
    pf::setCurrentThreadName("TBVideoDecode");
    pf::keepCurrentThreadOffLatencyProcessors();
    std::unique_lock<std::mutex> lock(_handOffLock);
    while (true) {
        _handOffChanged.wait(lock, [this] { return _stopping || !_pending.empty(); });
        if (_stopping) break;
        Batch batch = std::move(_pending.front());
        _pending.pop_front();
        size_t joined = 1;
        // Joined only where the passes stay the same: a batch whose tiles are all at least as
        // new as everything before it (a tile older than those would be refused if it came
        // later, and decoded first if it came in the same batch).
        while (!_pending.empty() && _pending.front().decoder == batch.decoder &&
               (!batch.newest || !_pending.front().oldest || *_pending.front().oldest >= *batch.newest)) {
            Batch& next = _pending.front();
            batch.bytes += next.bytes;
            batch.messages.insert(batch.messages.end(), std::make_move_iterator(next.messages.begin()),
                                  std::make_move_iterator(next.messages.end()));
            if (next.newest) {
                batch.oldest = batch.oldest ? batch.oldest : next.oldest;
                batch.newest = next.newest;
            }
            _pending.pop_front();
            ++joined;
        }
        _decoding = true;
        lock.unlock();
        // What the batches added to the backlog, before any of their tiles is dropped.
        const size_t bytes = batch.bytes;
        // Behind: what newer tiles replace is not decoded at all, so the decoder catches up.
        const bool redraw = joined > 1 && dropReplacedTiles(batch.messages);
        const uint64_t leftOut = batch.decoder->leftOutTileCount();
        batch.decoder->pushTiles(batch.messages);
        const bool tilesLeftOut = batch.decoder->leftOutTileCount() != leftOut;
        if (redraw) {
            if (auto destination = batch.decoder->destinationFrameBuffer()) destination->setNeedsDisplay();
        }
        batch = {};  // the tiles' memory goes here, not under the lock
        lock.lock();
        const bool caughtUp = _behind && _pending.empty();
        if (caughtUp) _behind = false;
        lock.unlock();
        // Batches dropped while behind are asked for once nothing waits: while the decoder is
        // behind, the whole picture would only add to what waits.
        if (tilesLeftOut || caughtUp) _pictureNeedsRepair();
        lock.lock();
        _pendingBytes -= std::min(_pendingBytes, bytes);
        _decoding = false;
        _handOffChanged.notify_all();
    }
    _decoding = false;
    _handOffChanged.notify_all();
}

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
    const pf::Value screen = initDictionary();
    auto message = TBWriteData::writeDataWithPropertyList(screen);
    if (!message || !streamSendMessage(message, TBVideoServiceInit, &error)) {
        TBLogError(TB_FUNC, "Failed sending TBVideoServiceInit: %s", error.description().c_str());
        return false;
    }
    std::lock_guard<std::mutex> guard(_lock);
    _sentScreen = screen;
    return true;
}

bool TBVideoDecoderService::screenDiffersFromSent() const {
    const pf::Value screen = initDictionary();
    std::lock_guard<std::mutex> guard(_lock);
    return !(screen == _sentScreen);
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
    std::shared_ptr<TBDecoder> current = decoder();
    if (!current) {
        _droppedBatches.fetch_add(1);
        return;
    }
    // The link points its readers at new packets once this delivery returns, and marks them
    // invalid while the decode thread may look: the decode thread gets readers of its own. A
    // message the decoder cannot read goes as nothing, for the decoder to refuse, and never as the
    // link's own.
    Batch batch{std::move(current), {}, std::nullopt, std::nullopt, 0};
    batch.messages.reserve(messages.size());
    auto readable = [](const std::shared_ptr<TBReadData>& m) {
        return m && !m->isMemoryInvalid() && m->memory() && m->length() > 0;
    };
    for (size_t i = 0; i < messages.size();) {
        // The run of messages over one receive block (they come one after another), and its bytes.
        const TBReceiveBlock* block = readable(messages[i]) ? messages[i]->receiveBlock().get() : nullptr;
        size_t end = i + 1;
        uint64_t bytes = block ? messages[i]->length() : 0;
        while (block && end < messages.size() && readable(messages[end]) &&
               messages[end]->receiveBlock().get() == block)
            bytes += messages[end++]->length();
        // A small read is copied: leasing it would hold the receiver's whole block for a few bytes.
        const bool lease = !block || bytes * kTBVideoLeaseShare >= block->size();
        for (; i < end; ++i) {
            const std::shared_ptr<TBReadData>& message = messages[i];
            if (!readable(message)) {
                batch.messages.push_back(nullptr);
                continue;
            }
            // The decode thread's own reader, made without copying the tile here, beside the pen,
            // unless it is a small read: a message reassembled from segments shares its block; one
            // over the receiver's packet or stream memory leases that block, which the receiver
            // fills no more until it is let go.
            batch.messages.push_back(lease ? message->keptReader()
                                           : TBReadData::readDataWithBytes(message->bytes(), message->length()));
            TBTileHeader header;
            if (TBTileMessageHeader(message->bytes(), static_cast<size_t>(message->length()), &header)) {
                batch.oldest = std::min(batch.oldest.value_or(header.generation), header.generation);
                batch.newest = std::max(batch.newest.value_or(header.generation), header.generation);
            }
        }
    }
    batch.bytes = footprint(batch.messages);
    std::deque<Batch> dropped;  // their memory goes outside the lock
    bool fellBehind = false;
    {
        std::lock_guard<std::mutex> lock(_handOffLock);
        if (_stopping) return;
        if (!_decodeThread.joinable()) _decodeThread = std::thread([this] { _decodeLoop(); });
        _pendingBytes += batch.bytes;
        _pending.push_back(std::move(batch));
        // Behind by too much: the oldest waiting tiles go, as lost datagrams would, rather than this
        // thread waiting for the decoder inside the delivery lock, where the pen's acknowledgements
        // and every other channel's messages would wait with it. The newest batch always stays.
        while (_pendingBytes > kTBVideoMaxPendingBytes && _pending.size() > 1) {
            _pendingBytes -= std::min(_pendingBytes, _pending.front().bytes);
            dropped.push_back(std::move(_pending.front()));
            _pending.pop_front();
        }
        fellBehind = !dropped.empty() && !_behind;  // one line each time it falls that far behind
        _behind = _behind || !dropped.empty();
    }
    _handOffChanged.notify_all();
    _overrunBatches.fetch_add(dropped.size());
    if (fellBehind)
        TBLogError(TB_FUNC, "Video decoding is behind by %zu MiB: the oldest waiting tiles are dropped",
                   static_cast<size_t>(kTBVideoMaxPendingBytes >> 20));
}

void TBVideoDecoderService::dgramDidDoubtReceivedMessages() {
    TBLogError(TB_FUNC, "Tiles shown may not have been the desktop's");
    _pictureNeedsRepair();
}

void TBVideoDecoderService::_pictureNeedsRepair() {
    {
        std::lock_guard<std::mutex> guard(_repairLock);
        if (_repairTimer) return;  // a request already waits for its turn
        const double now = pf::monotonicNow();
        if (_lastRepairAt && now - *_lastRepairAt < kTBVideoRepairInterval) {
            std::weak_ptr<TBService> weak = weak_from_this();
            _repairTimer = pf::postToMainAfter(*_lastRepairAt + kTBVideoRepairInterval - now, [weak] {
                if (auto self = std::static_pointer_cast<TBVideoDecoderService>(weak.lock())) {
                    {
                        std::lock_guard<std::mutex> guard(self->_repairLock);
                        self->_repairTimer.reset();
                        self->_lastRepairAt = pf::monotonicNow();
                    }
                    self->_sendRepairRequest();
                }
            });
            return;
        }
        _lastRepairAt = now;
    }
    _sendRepairRequest();
}

void TBVideoDecoderService::_sendRepairRequest() {
    TBLogError(TB_FUNC, "Tiles were left out of the picture: asking the desktop for all of it again");
    if (sendScreen()) {
        _repairAsked.store(true);
        _repairRequests.fetch_add(1);
    }
}

std::shared_ptr<TBDecoder> TBVideoDecoderService::makeDecoder(const TBFrameFormat& format) {
    return TBDecoder::decoderWithFrameFormat(format, _decoderWorkers);
}

bool TBVideoDecoderService::_handshakeMessageHandler(const pf::Value& handshake) {
    // The tables and the decoder change only while nothing is decoded, and after every batch of
    // the frame that was.
    {
        std::unique_lock<std::mutex> lock(_handOffLock);
        _handOffChanged.wait(lock, [this] { return _stopping || (_pending.empty() && !_decoding); });
    }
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
    // The answer to a request for the picture, of the size on the glass: a new buffer would be
    // black until every tile came again, and a desktop that sends none would leave it so. The last
    // picture stays, and the new decoder's tiles replace it as they come.
    const bool keepPicture = _repairAsked.exchange(false) && destination && destination->pixelSize() == pixelSize &&
                             pixelSize.width > 0 && pixelSize.height > 0;
    if (destination && !keepPicture) destination->setPixelSize(pixelSize);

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
