// The tile decoder: turns the batches of tile messages the video service hands it into an updated
// frame in the destination frame buffer.
//
//     auto decoder = TBDecoder::decoderWithFrameFormat(format);   // after each video handshake
//     decoder->setDestinationFrameBuffer(frameBuffer);
//     decoder->pushTiles(messages);   // returns once the batch is in the frame buffer
//
// A batch is grouped by generation (smallest first, arrival order kept within a group); each group
// is one frame pass: tiles outside the grid or older than the key slot are refused (unless the
// slot holds a generation the desktop's numbering has not reached, below), the rest are
// spread over buckets by position and decoded, and once every bucket is done the accepted tiles
// are copied into the frame buffer under its lock (taken once per pass), clipped to the frame and
// to the buffer's real extent. A pass asks for a redraw when any of its tiles (refused ones
// included) has the redraw bit.
//
// Both steps of a pass share their work between the calling thread and helpers running on the
// concurrent queue "decode_queue", up to cpuCount() threads in all; how many a step uses follows
// from its tiles alone, so allowing more workers never changes a small pass. Work is handed out
// in small units from a shared counter: a helper that starts late finds less to do instead of
// holding the pass up, and a pass with few tiles wakes few helpers or none (it is done on the
// calling thread alone). Helpers sleep between steps and the most recently idle is woken first.
// Buckets hold a few tiles each; a tile goes to bucket
// bucketForTile(x, y, numTilesX, buckets), so a position always lands in one bucket and its tiles
// are decoded in arrival order, the later one winning. The copy takes the tiles in runs of
// acceptance order, each position once (its last tile: every tile of a position shows the same
// final slot), so no two threads write the same pixels.
//
// Generations: the decoder follows the desktop's numbering, the newest generation of its tiles
// (followedGeneration()). A pass within kTBTileGenerationReach of it moves it on. A pass further
// ahead is decoded and shown, but held: the numbering follows it only when a later batch confirms
// it (another pass within reach of it, with nothing of the followed numbering in between), as
// after a long loss. A key slot that holds a generation above the followed numbering was written by
// such a held pass, and takes the next tile of its position whatever that tile's generation: one
// forged or corrupt tile numbered far ahead (near 2^32, say) is replaced by the desktop's next
// tile there, instead of refusing every later one. A slot within the numbering refuses older tiles,
// so an older tile arriving late never overwrites a newer one. When the followed numbering was
// itself moved by tiles the desktop never sent (two forged batches confirm each other), the
// desktop's own tiles come more than the reach behind it: once batches of those outnumber batches
// of the followed numbering by kTBTileGenerationGoBack, the decoder goes back to the newest of
// them, and the slots the forged numbering wrote are held again.
//
// The stores make a tile's slots when the tile is first taken, so a large frame costs memory only
// where the desktop sends tiles. Once its vectors have grown, a pass allocates nothing.
//
// Threads: the video service calls pushTiles on its own decode thread, which the link's delivery
// only hands batches to (the delivery lock is not held while a batch decodes); the call blocks that
// thread until the batch is copied. No two threads write the same slot or the same frame pixels. The
// decoder keeps its own lock around a batch as well, so a second caller waits rather than sharing
// the stores.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Codec/Decoder/TBDestinationFrameBuffer.h"
#include "Codec/Shared/TBCodecConfig.h"
#include "Codec/Shared/TBTile.h"
#include "CorvaKit/Utils/TBGeometry.h"
#include "Platform/Foundation/Value.h"

class TBReadData;
struct TBPTileScratch;

// How far, in generations, a pass may lie ahead of the followed numbering and still move it on;
// frames lost on the way (a stall on the air) rarely skip more at a desktop's frame rate, and a
// larger skip is followed one batch later. A tile forged within the reach keeps its place from the
// desktop's tiles until the desktop's numbering passes it, at most this many frames.
inline constexpr uint32_t kTBTileGenerationReach = 128;
// By how many batches the desktop's tiles far behind the followed numbering must outnumber the
// batches of that numbering before the decoder goes back to them.
inline constexpr uint32_t kTBTileGenerationGoBack = 3;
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
    // Stores for the frame's tile grid and `workerCount` threads for a pass, the calling thread
    // one of them (0: one per logical processor; never fewer than 1). nullptr (error line) when the
    // stores cannot be had.
    static std::shared_ptr<TBDecoder> decoderWithFrameFormat(const TBFrameFormat& format, int workerCount = 0);

    explicit TBDecoder(const TBFrameFormat& format, int workerCount = 0);
    ~TBDecoder();
    TBDecoder(const TBDecoder&) = delete;
    TBDecoder& operator=(const TBDecoder&) = delete;

    // False when the frame has tiles but the tables of their stores could not be allocated.
    bool hasStores() const;

    // Decodes one batch; returns once every accepted tile is in the frame buffer.
    void pushTiles(TBTileMessages messages);
    // Tiles the desktop sent that did not reach the picture, over the decoder's life: messages
    // without a readable tile and tiles that failed to decode, which the desktop can send again.
    // Not among them: tiles refused by position or generation (nothing of the picture is missing),
    // nor those this side had no memory for (sending them again would not help).
    uint64_t leftOutTileCount() const { return _leftOutTiles.load(std::memory_order_relaxed); }
    // The newest generation of the numbering followed; none before the first tile. Read it only
    // between batches.
    std::optional<uint32_t> followedGeneration() const { return _newest; }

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

    // The bucket of tile (x, y) among bucketCount: (x + y x numTilesX) mod bucketCount.
    static int bucketForTile(uint32_t x, uint32_t y, int32_t numTilesX, int bucketCount);
    // Helpers this decoder has started so far: at most cpuCount() - 1, and no more than the most
    // threads one of its passes asked for, less one.
    size_t helperCount() const;
    // Logical processors this process may use (its affinity and its CPU quota), at least 1.
    static int logicalProcessorCount();

private:
    struct Tile {
        const uint8_t* bytes = nullptr;
        size_t length = 0;
        TBTileHeader header;
        uint32_t arrival = 0;  // place in the batch
    };
    // An accepted tile of the pass under way.
    struct Accepted {
        TBCoordTuple tuple;
        const Tile* tile = nullptr;
        uint32_t bucket = 0;
        bool superseded = false;  // a later tile of its position follows in the same pass
    };
    // Where a pass copies to: the buffer's first byte and the part of the frame inside it.
    struct CopyTarget {
        uint8_t* base = nullptr;
        uint64_t stride = 0;
        uint64_t width = 0;
        uint64_t height = 0;
    };
    class Crew;

    void _processFrame(std::span<const Tile> group);
    // Moves the followed numbering after the pass of `generation`.
    void _followGeneration(uint32_t generation);
    // After a batch: goes back to the desktop's numbering when its tiles keep coming far behind.
    void _settleNumbering();
    void _decodeAccepted();
    void _decodeTile(const Tile& tile, TBPTileScratch& scratch);
    void _copyToFrameBuffer(bool redraw);
    void _copyTile(const TBCoordTuple& tuple) const;
    // How many threads a step of `tiles` tiles is worth, at least `perThread` tiles each.
    int _threadsFor(size_t tiles, size_t perThread) const;

    TBKeyFrame _keyFrame;
    TBCorrectionFrame _correctionFrame;
    TBSize _size;
    int _cpuCount = 1;
    std::shared_ptr<pf::Queue> _decodeQueue;
    std::unique_ptr<Crew> _crew;

    mutable std::mutex _destinationLock;
    std::weak_ptr<TBDestinationFrameBuffer> _destinationFrameBuffer;

    // Batch state, kept between batches so a batch allocates nothing once they have grown.
    std::mutex _batchLock;
    std::vector<Tile> _tiles;
    std::vector<Accepted> _accepted;
    std::vector<uint32_t> _bucketStart;  // bucket b: _order[_bucketStart[b] .. _bucketStart[b + 1])
    std::vector<uint32_t> _bucketFill;
    std::vector<uint32_t> _order;        // indices into _accepted, bucket after bucket
    std::vector<uint32_t> _copies;       // indices into _accepted of the tiles to copy
    size_t _copyRuns = 0;
    CopyTarget _copyTarget;
    // Per position: the pass that last accepted a tile there, and that tile's index in _accepted.
    std::vector<uint32_t> _positionPass;
    std::vector<uint32_t> _positionLast;
    uint32_t _pass = 0;
    std::atomic<uint64_t> _leftOutTiles{0};  // added to by the pass's workers too

    // The numbering (batch thread only).
    std::optional<uint32_t> _newest;  // the followed numbering's newest generation
    std::optional<uint32_t> _ahead;   // a pass far ahead, held until a later batch confirms it
    uint64_t _batch = 0;              // batches so far
    uint64_t _aheadBatch = 0;         // the batch of _ahead
    bool _batchFollowed = false;      // this batch brought a pass of the followed numbering
    bool _batchBehind = false;        // ... or one far behind it
    uint32_t _batchBehindNewest = 0;  // the newest of those far behind
    // Batches far behind the numbering less batches of it, since the two were last even, and the
    // newest generation far behind since then.
    uint32_t _behindLead = 0;
    uint32_t _behindNewest = 0;
};
