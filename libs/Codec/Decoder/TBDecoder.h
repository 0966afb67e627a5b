// The tile decoder: turns the batches of tile messages the video service hands it into an updated
// frame in the destination frame buffer.
//
//     auto decoder = TBDecoder::decoderWithFrameFormat(format);   // after each video handshake
//     decoder->setDestinationFrameBuffer(frameBuffer);
//     decoder->pushTiles(messages);   // returns once the batch is in the frame buffer
//
// A batch is grouped by generation (smallest first, arrival order kept within a group); each group
// is one frame pass: tiles outside the grid or older than the key slot are refused, the rest are
// spread over one bucket per worker by position and decoded on the concurrent queue
// "decode_queue", and once every bucket is done the accepted tiles are copied into the frame
// buffer under its lock, clipped to the frame and to the buffer's real extent. A pass asks for a
// redraw when any of its tiles (refused ones included) has the redraw bit.
//
// The stores make a tile's slots when the tile is first taken, so a large frame costs memory only
// where the desktop sends tiles.
//
// Threads: pushTiles runs on the delivering thread (inside the message delivery lock) and blocks it
// until the batch is copied. A tile position always maps to the same bucket, so no two workers
// write the same slot. The decoder keeps its own lock around a batch as well, so a second caller
// waits rather than sharing the stores.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "Codec/Decoder/TBDestinationFrameBuffer.h"
#include "Codec/Shared/TBCodecConfig.h"
#include "Codec/Shared/TBTile.h"
#include "CorvaKit/Utils/TBGeometry.h"
#include "Platform/Value.h"

class TBReadData;
namespace pf {
class Queue;
}

// The messages of one delivery, as the link hands them over (the run time's TBMessages).
using TBTileMessages = std::span<const std::shared_ptr<TBReadData>>;

// A tile position.
struct TBCoord {
    uint32_t x = 0;
    uint32_t y = 0;

    static TBCoord coord() { return {}; }
    static TBCoord coordWithX(uint32_t x, uint32_t y) { return {x, y}; }

    bool operator==(const TBCoord&) const = default;
    // Hash of the text "x-y".
    size_t hash() const;
    // "(x, y)".
    std::string description() const;
    // Keyed archive: 32-bit integers under "x" and "y".
    pf::Value encode() const;
    static TBCoord decode(const pf::Value& archive);
};

// One accepted tile of a frame pass.
struct TBCoordTuple {
    TBCoord coord;
    uint8_t type = 0;  // TBTileKind
};

class TBDecoder {
public:
    // Stores for the frame's tile grid and a decode queue of `workerCount` workers (0: one per
    // logical processor; never fewer than 1). nullptr (error line) when the stores cannot be had.
    static std::shared_ptr<TBDecoder> decoderWithFrameFormat(const TBFrameFormat& format, int workerCount = 0);

    explicit TBDecoder(const TBFrameFormat& format, int workerCount = 0);
    ~TBDecoder();
    TBDecoder(const TBDecoder&) = delete;
    TBDecoder& operator=(const TBDecoder&) = delete;

    // False when the frame has tiles but the tables of their stores could not be allocated.
    bool hasStores() const;

    // Decodes one batch; returns once every accepted tile is in the frame buffer.
    void pushTiles(TBTileMessages messages);

    std::shared_ptr<TBDestinationFrameBuffer> destinationFrameBuffer() const;
    // Held weakly: the owner of the decoder keeps the buffer.
    void setDestinationFrameBuffer(const std::shared_ptr<TBDestinationFrameBuffer>& destination);

    TBSize size() const { return _size; }
    int cpuCount() const { return _cpuCount; }
    int32_t numTilesX() const { return _keyFrame.numTilesX; }
    int32_t numTilesY() const { return _keyFrame.numTilesY; }
    // The stores (a slot exists once a tile of its position was taken); read them only between
    // batches.
    const TBKeyFrame& keyFrame() const { return _keyFrame; }
    const TBCorrectionFrame& correctionFrame() const { return _correctionFrame; }

    // The bucket of tile (x, y): (x + y x numTilesX) mod bucketCount.
    static int bucketForTile(uint32_t x, uint32_t y, int32_t numTilesX, int bucketCount);
    // Logical processors of this machine, at least 1.
    static int logicalProcessorCount();

private:
    struct Tile {
        const uint8_t* bytes = nullptr;
        size_t length = 0;
        TBTileHeader header;
    };

    void _processFrame(std::span<const Tile> group);
    void _decodeBucket(const std::vector<const Tile*>& bucket);
    void _copyToFrameBuffer(bool redraw);

    TBKeyFrame _keyFrame;
    TBCorrectionFrame _correctionFrame;
    TBSize _size;
    int _cpuCount = 1;
    std::shared_ptr<pf::Queue> _decodeQueue;

    mutable std::mutex _destinationLock;
    std::weak_ptr<TBDestinationFrameBuffer> _destinationFrameBuffer;

    // Batch state, kept between batches so a batch allocates nothing once they have grown.
    std::mutex _batchLock;
    std::vector<Tile> _tiles;
    std::vector<std::vector<const Tile*>> _buckets;
    std::vector<TBCoordTuple> _accepted;
};
