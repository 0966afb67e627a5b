#include "Codec/Decoder/TBDecoder.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <thread>
#include <unistd.h>

#include "Codec/Shared/TBBlockUtils.h"
#include "Codec/Shared/TBTileDecode.h"
#include "CorvaKit/Data/TBReadData.h"
#include "CorvaKit/Utils/TBLog.h"
#include "CorvaKit/Utils/TBLogManager.h"
#include "Platform/Queue.h"

namespace {

// Lines for the system console only (refused tiles come in bursts; they stay out of the file).
void consoleLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void consoleLine(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    TBLogManager::writeToConsole(text);
}

}  // namespace

// ---- TBCoord

size_t TBCoord::hash() const {
    char text[32];
    std::snprintf(text, sizeof text, "%d-%d", static_cast<int>(x), static_cast<int>(y));
    return std::hash<std::string_view>()(text);
}

std::string TBCoord::description() const {
    char text[32];
    std::snprintf(text, sizeof text, "(%d, %d)", static_cast<int>(x), static_cast<int>(y));
    return text;
}

pf::Value TBCoord::encode() const {
    return pf::Value(pf::Value::Dictionary{{"x", pf::Value(static_cast<int64_t>(static_cast<int32_t>(x)))},
                                           {"y", pf::Value(static_cast<int64_t>(static_cast<int32_t>(y)))}});
}

TBCoord TBCoord::decode(const pf::Value& archive) {
    return {static_cast<uint32_t>(static_cast<int32_t>(archive.get("x").asInteger())),
            static_cast<uint32_t>(static_cast<int32_t>(archive.get("y").asInteger()))};
}

// ---- TBDecoder

int TBDecoder::logicalProcessorCount() {
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    if (online >= 1) return static_cast<int>(std::min<long>(online, 1024));
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

int TBDecoder::bucketForTile(uint32_t x, uint32_t y, int32_t numTilesX, int bucketCount) {
    if (bucketCount < 1) return 0;
    const uint64_t index = static_cast<uint64_t>(x) + static_cast<uint64_t>(y) * static_cast<uint64_t>(std::max(numTilesX, 0));
    return static_cast<int>(index % static_cast<uint64_t>(bucketCount));
}

std::shared_ptr<TBDecoder> TBDecoder::decoderWithFrameFormat(const TBFrameFormat& format, int workerCount) {
    std::shared_ptr<TBDecoder> decoder;
    try {
        decoder = std::make_shared<TBDecoder>(format, workerCount);
    } catch (const std::exception& e) {  // bad_alloc, or no thread for the queue
        TBLogError(TB_FUNC, "Cannot make a decoder for %" PRIu64 " x %" PRIu64 ": %s", format.width, format.height,
                   e.what());
        return nullptr;
    }
    if (!decoder->hasStores()) {
        TBLogError(TB_FUNC, "No memory for the tiles of a %" PRIu64 " x %" PRIu64 " frame", format.width,
                   format.height);
        return nullptr;
    }
    return decoder;
}

TBDecoder::TBDecoder(const TBFrameFormat& format, int workerCount) {
    _size = TBSizeMake(static_cast<double>(format.width), static_cast<double>(format.height));
    const TBTileGridSize grid = TBFrameTileGridSize(_size.width, _size.height);
    _keyFrame = TBKeyFrameCreate(grid.numTilesX, grid.numTilesY);
    _correctionFrame = TBCorrectionFrameCreate(grid.numTilesX, grid.numTilesY);
    if (!_keyFrame.tiles || !_correctionFrame.tiles) {
        // Both or neither: a decoder with one store would accept tiles the other cannot hold.
        TBKeyFrameDestroy(&_keyFrame);
        TBCorrectionFrameDestroy(&_correctionFrame);
    }
    _cpuCount = std::max(1, workerCount > 0 ? workerCount : logicalProcessorCount());
    _decodeQueue = pf::Queue::concurrent("decode_queue", static_cast<unsigned>(_cpuCount));
    _buckets.resize(static_cast<size_t>(_cpuCount));
}

TBDecoder::~TBDecoder() {
    _decodeQueue.reset();  // its workers finish before the stores go
    TBKeyFrameDestroy(&_keyFrame);
    TBCorrectionFrameDestroy(&_correctionFrame);
}

bool TBDecoder::hasStores() const {
    const TBTileGridSize grid = TBFrameTileGridSize(_size.width, _size.height);
    return grid.numTilesX == 0 || grid.numTilesY == 0 || _keyFrame.tiles != nullptr;
}

std::shared_ptr<TBDestinationFrameBuffer> TBDecoder::destinationFrameBuffer() const {
    std::lock_guard<std::mutex> guard(_destinationLock);
    return _destinationFrameBuffer.lock();
}

void TBDecoder::setDestinationFrameBuffer(const std::shared_ptr<TBDestinationFrameBuffer>& destination) {
    std::lock_guard<std::mutex> guard(_destinationLock);
    _destinationFrameBuffer = destination;
}

void TBDecoder::pushTiles(TBTileMessages messages) {
    std::lock_guard<std::mutex> guard(_batchLock);
    _tiles.clear();
    _tiles.reserve(messages.size());
    for (const std::shared_ptr<TBReadData>& message : messages) {
        if (!message || message->isMemoryInvalid() || !message->memory() || message->length() == 0) {
            TBLogError(TB_FUNC, "Unexpected NULL tile while decoding");
            continue;
        }
        Tile tile;
        tile.bytes = message->bytes();
        tile.length = static_cast<size_t>(message->length());
        if (!TBTileMessageHeader(tile.bytes, tile.length, &tile.header)) {
            TBLogError(TB_FUNC, "Tile message of %zu bytes has no header", tile.length);
            continue;
        }
        _tiles.push_back(tile);
    }
    // Smallest generation first, arrival order kept within one.
    std::stable_sort(_tiles.begin(), _tiles.end(),
                     [](const Tile& a, const Tile& b) { return a.header.generation < b.header.generation; });
    for (size_t start = 0; start < _tiles.size();) {
        size_t end = start + 1;
        while (end < _tiles.size() && _tiles[end].header.generation == _tiles[start].header.generation) ++end;
        _processFrame(std::span<const Tile>(_tiles.data() + start, end - start));
        start = end;
    }
}

void TBDecoder::_processFrame(std::span<const Tile> group) {
    for (auto& bucket : _buckets) bucket.clear();
    _accepted.clear();
    bool redraw = false;

    for (const Tile& tile : group) {
        const TBTileHeader& h = tile.header;
        if (h.redraw) redraw = true;  // refused tiles ask for a redraw too
        if (h.x >= _keyFrame.numTilesX || h.y >= _keyFrame.numTilesY) {
            consoleLine("Invalid x,y (%d,%d)", h.x, h.y);
            continue;
        }
        const uint32_t current = _keyFrame.generationAt(h.x, h.y);
        if (current > h.generation) {
            consoleLine("Old gen tile, skipping. (%d, %d) [generation]. Incoming: [%d] Current:[%d]", h.x, h.y,
                        static_cast<int>(h.generation), static_cast<int>(current));
            continue;
        }
        // The slots of a position are made with its first tile, here on the delivering thread,
        // before any worker writes them. Every accepted tile shows its key slot.
        if (!TBKeyFrameSlot(&_keyFrame, h.x, h.y) ||
            (h.kind == TBTileKindCorrection && !TBCorrectionFrameSlot(&_correctionFrame, h.x, h.y))) {
            TBLogError(TB_FUNC, "No memory for tile (%d, %d); skipped", h.x, h.y);
            continue;
        }
        _accepted.push_back({TBCoord::coordWithX(h.x, h.y), h.kind});
        _buckets[static_cast<size_t>(bucketForTile(h.x, h.y, _keyFrame.numTilesX, _cpuCount))].push_back(&tile);
    }

    pf::Group workers;
    for (const auto& bucket : _buckets) {
        if (bucket.empty()) continue;
        workers.async(*_decodeQueue, [this, &bucket] { _decodeBucket(bucket); });
    }
    workers.wait();

    _copyToFrameBuffer(redraw);
}

void TBDecoder::_decodeBucket(const std::vector<const Tile*>& bucket) {
    // Each worker's own scratch; a P tile's is large, so it is made once per bucket.
    TBPTileScratch scratch;
    for (const Tile* tile : bucket) {
        const TBTileHeader& h = tile->header;
        switch (h.kind) {
            case TBTileKindI:
                TBDecodeTileI(tile->bytes, tile->length, _keyFrame.slot(h.x, h.y));
                break;
            case TBTileKindP:
                TBDecodeTileP(tile->bytes, tile->length, &scratch);
                TBMergePTile(&scratch, _keyFrame.slot(h.x, h.y));
                break;
            case TBTileKindCorrection:
                TBDecodeTileC(tile->bytes, tile->length, _correctionFrame.slot(h.x, h.y));
                break;
            default:
                break;
        }
    }
}

void TBDecoder::_copyToFrameBuffer(bool redraw) {
    const std::shared_ptr<TBDestinationFrameBuffer> destination = destinationFrameBuffer();
    if (!destination) {
        if (!_accepted.empty()) TBLogError(TB_FUNC, "No frame buffer for %zu tiles", _accepted.size());
        return;
    }
    uint8_t* base = destination->beginUpdate();
    if (!base) {
        TBLogError(TB_FUNC, "Frame buffer could not be locked; %zu tiles not copied", _accepted.size());
    } else {
        // The agreed frame, within the buffer as it really is.
        const uint64_t stride = destination->bytesPerRow();
        const uint64_t width =
            std::min({static_cast<uint64_t>(_size.width), destination->bufferWidth(), stride / kTBTileBytesPerPixel});
        const uint64_t height = std::min(static_cast<uint64_t>(_size.height), destination->bufferHeight());
        for (const TBCoordTuple& tuple : _accepted) {
            const uint64_t left = static_cast<uint64_t>(tuple.coord.x) * kTBTileSide;
            const uint64_t top = static_cast<uint64_t>(tuple.coord.y) * kTBTileSide;
            if (left >= width || top >= height) continue;
            const int w = static_cast<int>(std::min<uint64_t>(kTBTileSide, width - left));
            const int h = static_cast<int>(std::min<uint64_t>(kTBTileSide, height - top));

            const TBTileSlot& key = *_keyFrame.slot(tuple.coord.x, tuple.coord.y);  // made on acceptance
            const uint8_t* source = key.pixels;
            TBTileSlot corrected;
            if (tuple.type == TBTileKindCorrection) {
                const TBCorrectionSlot& correction = *_correctionFrame.slot(tuple.coord.x, tuple.coord.y);
                if (key.header.generation == correction.header.generation) {
                    // The key slot itself never takes the correction.
                    std::memcpy(&corrected, &key, sizeof corrected);
                    TBApplyCorrectionTile(&correction, &corrected);
                    source = corrected.pixels;
                }
            }
            TBCopyTileToFrameBuffer(static_cast<int>(left), static_cast<int>(top), w, h, kTBTileRowBytes,
                                    static_cast<size_t>(stride), source, base);
            destination->didWriteRect(left, top, static_cast<uint64_t>(w), static_cast<uint64_t>(h));
        }
        destination->commitUpdate();
    }
    if (redraw) destination->setNeedsDisplay();
}
