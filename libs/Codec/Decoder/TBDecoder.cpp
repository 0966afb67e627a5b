#include "Codec/Decoder/TBDecoder.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <thread>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "Codec/Shared/TBBlockUtils.h"
#include "Codec/Shared/TBTileDecode.h"
#include "CorvaKit/Data/TBReadData.h"
#include "CorvaKit/Utils/TBLog.h"
#include "CorvaKit/Utils/TBLogManager.h"
#include "Platform/Foundation/Queue.h"
#include "Platform/Foundation/Threads.h"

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

// What a thread is worth: the tiles of a step each thread should have at least (below that, waking
// a helper costs about what it saves, and a tenth of a large frame came out slower on eight threads
// than on four). And the tiles of a unit, a bucket to decode or a run to copy, about 40 us of
// work: threads take units until none is left, so the last to finish waits for at most one.
constexpr size_t kDecodeTilesPerThread = 32;
constexpr size_t kCopyTilesPerThread = 128;
constexpr size_t kDecodeTilesPerUnit = 8;
constexpr size_t kCopyTilesPerUnit = 32;

// Spins of the calling thread waiting for the units helpers have already taken (they are short,
// and sleeping would add a wake-up to every pass), and of a helper waiting for the step announced
// to follow its own (the copy follows the decode once the frame buffer is locked).
constexpr int kWaitSpins = 4000;
constexpr int kLingerSpins = 2000;

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

}  // namespace

// ---- TBDecoder::Crew

// Shares the units of one step of a pass between the calling thread and helpers, units taken one
// at a time from a shared counter. Helpers are tasks of the decode queue that stay with the crew
// and sleep between steps, each on a signal of its own, so waking one is a single signal (no task
// to queue, no lock shared with the queue's other workers). The calling thread wakes the helpers
// its step wants before its first unit; one that is still short later (a helper that waited for
// this step and gave up just before it opened) is woken by whichever thread of the step takes its
// next unit. The helper woken is the one that went to sleep last (its core and caches are the
// warmest), and a new one starts only while none sleeps: a decoder that never asks for more than
// n threads keeps n - 1 helpers, however many it may have, so a pass that needs few threads runs
// the same on a decoder allowed many as on one allowed few.
class TBDecoder::Crew {
public:
    using Work = void (*)(TBDecoder* decoder, size_t unit, TBPTileScratch& scratch);

    Crew(TBDecoder& decoder, size_t maxHelpers) : _decoder(decoder) {
        _helpers.reserve(maxHelpers);
        for (size_t i = 0; i < maxHelpers; ++i) _helpers.push_back(std::make_unique<Helper>());
        _parked.reserve(maxHelpers);
    }

    // Sends every helper home; the decode queue then finishes their tasks.
    void stop() {
        std::lock_guard<std::mutex> guard(_lock);
        _stopping = true;
        _coming += _parked.size();
        for (Helper* helper : _parked) helper->signal();
        _parked.clear();
    }

    size_t helpersStarted() const {
        std::lock_guard<std::mutex> guard(_lock);
        return _started;
    }

    // Runs work(unit) for every unit in [0, units) on the calling thread and on up to threads - 1
    // helpers; returns once every unit is done. `followed`: another step comes straight after,
    // so helpers wait a moment for it rather than go to sleep.
    void run(size_t units, int threads, Work work, bool followed) {
        TBPTileScratch scratch;
        const size_t helpers =
            threads > 1 && units > 1
                ? std::min({static_cast<size_t>(threads - 1), units - 1, _helpers.size()})
                : 0;
        if (helpers == 0) {
            for (size_t unit = 0; unit < units; ++unit) work(&_decoder, unit, scratch);
            return;
        }
        // No helper is inside a step here, so the step's fields are the caller's to set.
        _work = work;
        _units = units;
        _followed = followed;
        _next.store(0, std::memory_order_relaxed);
        {
            std::lock_guard<std::mutex> guard(_lock);
            _open = true;
            _wanted = helpers;
            _steps.fetch_add(1, std::memory_order_release);
            _updateShort();
        }
        while (_short.load(std::memory_order_relaxed)) _wakeOne();
        _take(scratch);
        {
            std::lock_guard<std::mutex> guard(_lock);
            _open = false;
            _updateShort();
        }
        for (int i = 0; i < kWaitSpins && _active.load(std::memory_order_acquire) != 0; ++i) cpuRelax();
        std::unique_lock<std::mutex> lock(_lock);
        _idle.wait(lock, [this] { return _active.load(std::memory_order_relaxed) == 0; });
    }

private:
    struct Helper {
        std::mutex lock;
        std::condition_variable wake;
        bool woken = false;

        void signal() {
            {
                std::lock_guard<std::mutex> guard(lock);
                woken = true;
            }
            wake.notify_one();
        }
        void sleep() {
            std::unique_lock<std::mutex> guard(lock);
            wake.wait(guard, [this] { return woken; });
            woken = false;
        }
    };

    // Under _lock: whether the open step still wants a helper nobody is bringing, and one is there
    // to wake.
    void _updateShort() {
        const bool someone = !_parked.empty() || _started < _helpers.size();
        _short.store(_open && someone && _wanted > _coming + _lingering, std::memory_order_relaxed);
    }

    // Under _lock: joins the open step if it takes another helper.
    bool _join() {
        if (!_open || _wanted == 0) return false;
        --_wanted;
        _active.fetch_add(1, std::memory_order_relaxed);
        _updateShort();
        return true;
    }

    // Wakes one more helper for the open step if it still wants one.
    void _wakeOne() {
        Helper* helper = nullptr;
        bool fresh = false;
        {
            std::lock_guard<std::mutex> guard(_lock);
            if (_stopping || !_open || _wanted <= _coming + _lingering) {
                _updateShort();
                return;
            }
            if (!_parked.empty()) {
                helper = _parked.back();
                _parked.pop_back();
            } else if (_started < _helpers.size()) {
                helper = _helpers[_started++].get();
                fresh = true;
            } else {
                _short.store(false, std::memory_order_relaxed);  // every helper is busy or on its way
                return;
            }
            ++_coming;
            _updateShort();
        }
        if (!fresh) {
            helper->signal();
            return;
        }
        try {
            _decoder._decodeQueue->async([this, helper] { _helperLoop(*helper); });
        } catch (const std::exception&) {  // no thread for it: the step goes on without
            std::lock_guard<std::mutex> guard(_lock);
            --_coming;
            _updateShort();
        }
    }

    void _helperLoop(Helper& self) {
        pf::keepCurrentThreadOffLatencyProcessors();
        TBPTileScratch scratch;
        std::unique_lock<std::mutex> lock(_lock);
        --_coming;
        for (;;) {
            if (_stopping) return;
            if (_join()) {
                lock.unlock();
                _take(scratch);
                lock.lock();
                const uint64_t seen = _steps.load(std::memory_order_relaxed);
                const bool linger = _followed;
                if (_active.fetch_sub(1, std::memory_order_release) == 1) _idle.notify_all();
                if (linger) {
                    ++_lingering;
                    _updateShort();
                    lock.unlock();
                    for (int i = 0; i < kLingerSpins && _steps.load(std::memory_order_acquire) == seen; ++i) cpuRelax();
                    lock.lock();
                    --_lingering;
                    _updateShort();
                    if (_steps.load(std::memory_order_relaxed) != seen) continue;  // the next step is open
                }
                if (_stopping) return;
            }
            // Asleep until a waker takes it off the stack (counting it as coming) and signals it.
            _parked.push_back(&self);
            _updateShort();
            lock.unlock();
            self.sleep();
            lock.lock();
            --_coming;
        }
    }

    void _take(TBPTileScratch& scratch) {
        for (;;) {
            if (_short.load(std::memory_order_relaxed)) _wakeOne();
            const size_t unit = _next.fetch_add(1, std::memory_order_relaxed);
            if (unit >= _units) return;
            _work(&_decoder, unit, scratch);
        }
    }

    TBDecoder& _decoder;
    std::vector<std::unique_ptr<Helper>> _helpers;
    mutable std::mutex _lock;
    std::condition_variable _idle;
    // Under _lock.
    bool _open = false;       // a step takes helpers
    bool _stopping = false;
    size_t _wanted = 0;       // helpers the open step still takes
    size_t _coming = 0;       // helpers woken (or started) that have not looked at the step yet
    size_t _lingering = 0;    // helpers waiting for the step announced next
    size_t _started = 0;      // helpers made so far, _helpers[0 .. _started)
    std::vector<Helper*> _parked;   // sleeping helpers, the last to sleep at the back
    std::atomic<bool> _short{false};  // the open step wants a helper nobody is bringing
    std::atomic<int> _active{0};      // helpers inside a step; changed under _lock
    std::atomic<uint64_t> _steps{0};  // steps opened; changed under _lock
    // The step: set while no helper is inside one.
    Work _work = nullptr;
    size_t _units = 0;
    bool _followed = false;
    alignas(64) std::atomic<size_t> _next{0};
};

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

int TBDecoder::logicalProcessorCount() { return pf::usableProcessorCount(); }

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
    _crew = std::make_unique<Crew>(*this, static_cast<size_t>(_cpuCount - 1));
    const size_t positions = static_cast<size_t>(_keyFrame.numTilesX) * static_cast<size_t>(_keyFrame.numTilesY);
    _positionPass.assign(positions, 0);
    _positionLast.assign(positions, 0);
}

TBDecoder::~TBDecoder() {
    _crew->stop();
    _decodeQueue.reset();  // its workers finish (the helpers have gone home) before the stores go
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
            _leftOutTiles.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        Tile tile;
        tile.arrival = static_cast<uint32_t>(_tiles.size());
        tile.bytes = message->bytes();
        tile.length = static_cast<size_t>(message->length());
        if (!TBTileMessageHeader(tile.bytes, tile.length, &tile.header)) {
            TBLogError(TB_FUNC, "Tile message of %zu bytes has no header", tile.length);
            _leftOutTiles.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        _tiles.push_back(tile);
    }
    // Smallest generation first, arrival order kept within one (a plain sort on both keys: a stable
    // sort would allocate). A batch is mostly of one generation, already in order.
    const auto before = [](const Tile& a, const Tile& b) {
        return a.header.generation != b.header.generation ? a.header.generation < b.header.generation
                                                          : a.arrival < b.arrival;
    };
    if (!std::is_sorted(_tiles.begin(), _tiles.end(), before)) std::sort(_tiles.begin(), _tiles.end(), before);
    ++_batch;
    _batchFollowed = _batchBehind = false;
    for (size_t start = 0; start < _tiles.size();) {
        size_t end = start + 1;
        while (end < _tiles.size() && _tiles[end].header.generation == _tiles[start].header.generation) ++end;
        _processFrame(std::span<const Tile>(_tiles.data() + start, end - start));
        _followGeneration(_tiles[start].header.generation);
        start = end;
    }
    _settleNumbering();
}

namespace {

// Whether a and b are at most the reach apart.
bool withinReach(uint32_t a, uint32_t b) { return (a > b ? a - b : b - a) <= kTBTileGenerationReach; }

}  // namespace

void TBDecoder::_followGeneration(uint32_t generation) {
    if (!_newest || withinReach(generation, *_newest)) {
        // The followed numbering, a late pass within the reach behind its newest included.
        _newest = std::max(_newest.value_or(generation), generation);
        _batchFollowed = true;
        _ahead.reset();  // the desktop's numbering is still here
        return;
    }
    if (generation < *_newest) {
        // Far behind: the desktop's own numbering, if the followed one is not.
        _batchBehindNewest = _batchBehind ? std::max(_batchBehindNewest, generation) : generation;
        _batchBehind = true;
        return;
    }
    // Far ahead: shown, and followed once a later batch brings a pass within reach of it.
    if (_ahead && _aheadBatch != _batch && withinReach(generation, *_ahead)) {
        consoleLine("Tile generations jump from %" PRIu32 " to %" PRIu32, *_newest, generation);
        _newest = std::max(generation, *_ahead);
        _ahead.reset();
        _batchFollowed = true;
        _behindLead = 0;
        return;
    }
    _ahead = generation;
    _aheadBatch = _batch;
}

void TBDecoder::_settleNumbering() {
    if (_batchFollowed == _batchBehind) return;
    if (_batchFollowed) {
        if (_behindLead > 0) --_behindLead;
        return;
    }
    _behindNewest = _behindLead == 0 ? _batchBehindNewest : std::max(_behindNewest, _batchBehindNewest);
    if (++_behindLead < kTBTileGenerationGoBack) return;
    // The desktop's tiles keep coming far behind: the numbering followed was never its own.
    consoleLine("Tile generations go back from %" PRIu32 " to %" PRIu32, *_newest, _behindNewest);
    _newest = _behindNewest;
    _ahead.reset();
    _behindLead = 0;
}

size_t TBDecoder::helperCount() const { return _crew->helpersStarted(); }

int TBDecoder::_threadsFor(size_t tiles, size_t perThread) const {
    return static_cast<int>(std::clamp<size_t>(tiles / perThread, 1, static_cast<size_t>(_cpuCount)));
}

void TBDecoder::_processFrame(std::span<const Tile> group) {
    _accepted.clear();
    if (++_pass == 0) {  // the stamps start again
        std::fill(_positionPass.begin(), _positionPass.end(), 0);
        _pass = 1;
    }
    bool redraw = false;

    for (const Tile& tile : group) {
        const TBTileHeader& h = tile.header;
        if (h.redraw) redraw = true;  // refused tiles ask for a redraw too
        if (h.x >= _keyFrame.numTilesX || h.y >= _keyFrame.numTilesY) {
            consoleLine("Invalid x,y (%d,%d)", h.x, h.y);
            continue;
        }
        // A slot above the followed numbering holds a pass far ahead that no later batch
        // confirmed: the desktop's next tile there replaces it, whatever its generation.
        const uint32_t current = _keyFrame.generationAt(h.x, h.y);
        const bool held = _newest && current > *_newest;
        if (current > h.generation && !held) {
            consoleLine("Old gen tile, skipping. (%d, %d) [generation]. Incoming: [%d] Current:[%d]", h.x, h.y,
                        static_cast<int>(h.generation), static_cast<int>(current));
            continue;
        }
        // The slots of a position are made with its first tile, here on the calling thread,
        // before any worker writes them. Every accepted tile shows its key slot.
        if (!TBKeyFrameSlot(&_keyFrame, h.x, h.y) ||
            (h.kind == TBTileKindCorrection && !TBCorrectionFrameSlot(&_correctionFrame, h.x, h.y))) {
            TBLogError(TB_FUNC, "No memory for tile (%d, %d); skipped", h.x, h.y);
            continue;
        }
        const size_t position = static_cast<size_t>(h.x) * static_cast<size_t>(_keyFrame.numTilesY) + h.y;
        if (_positionPass[position] == _pass) _accepted[_positionLast[position]].superseded = true;
        _positionPass[position] = _pass;
        _positionLast[position] = static_cast<uint32_t>(_accepted.size());
        Accepted accepted;
        accepted.tuple = {TBCoord::coordWithX(h.x, h.y), h.kind};
        accepted.tile = &tile;
        _accepted.push_back(accepted);
    }

    _decodeAccepted();
    _copyToFrameBuffer(redraw);
}

void TBDecoder::_decodeAccepted() {
    const size_t count = _accepted.size();
    if (count == 0) return;
    const int threads = _threadsFor(count, kDecodeTilesPerThread);
    const size_t buckets = threads > 1 ? std::max(static_cast<size_t>(threads), count / kDecodeTilesPerUnit) : 1;
    // Counting sort by bucket; stable, so each bucket keeps arrival order.
    _bucketStart.assign(buckets + 1, 0);
    for (Accepted& a : _accepted) {
        a.bucket = static_cast<uint32_t>(
            bucketForTile(a.tuple.coord.x, a.tuple.coord.y, _keyFrame.numTilesX, static_cast<int>(buckets)));
        ++_bucketStart[a.bucket + 1];
    }
    for (size_t b = 1; b <= buckets; ++b) _bucketStart[b] += _bucketStart[b - 1];
    _bucketFill.assign(_bucketStart.begin(), _bucketStart.end() - 1);
    _order.resize(count);
    for (size_t i = 0; i < count; ++i) _order[_bucketFill[_accepted[i].bucket]++] = static_cast<uint32_t>(i);

    const bool copyFollows = count >= kCopyTilesPerThread * 2;
    _crew->run(
        buckets, threads,
        [](TBDecoder* self, size_t bucket, TBPTileScratch& scratch) {
            for (uint32_t i = self->_bucketStart[bucket]; i < self->_bucketStart[bucket + 1]; ++i)
                self->_decodeTile(*self->_accepted[self->_order[i]].tile, scratch);
        },
        copyFollows);
}

void TBDecoder::_decodeTile(const Tile& tile, TBPTileScratch& scratch) {
    const TBTileHeader& h = tile.header;
    bool decoded = true;
    switch (h.kind) {
        case TBTileKindI:
            decoded = TBDecodeTileI(tile.bytes, tile.length, _keyFrame.slot(h.x, h.y));
            break;
        case TBTileKindP:
            decoded = TBDecodeTileP(tile.bytes, tile.length, &scratch);
            TBMergePTile(&scratch, _keyFrame.slot(h.x, h.y));
            break;
        case TBTileKindCorrection:
            decoded = TBDecodeTileC(tile.bytes, tile.length, _correctionFrame.slot(h.x, h.y));
            break;
        default:
            break;
    }
    if (!decoded) _leftOutTiles.fetch_add(1, std::memory_order_relaxed);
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
        _copyTarget.base = base;
        _copyTarget.stride = stride;
        _copyTarget.width =
            std::min({static_cast<uint64_t>(_size.width), destination->bufferWidth(), stride / kTBTileBytesPerPixel});
        _copyTarget.height = std::min(static_cast<uint64_t>(_size.height), destination->bufferHeight());
        // Every tile of a position shows the same final slots, so the last one alone is copied.
        _copies.clear();
        for (size_t i = 0; i < _accepted.size(); ++i)
            if (!_accepted[i].superseded) _copies.push_back(static_cast<uint32_t>(i));
        const size_t count = _copies.size();
        const int threads = _threadsFor(count, kCopyTilesPerThread);
        _copyRuns = threads > 1 ? std::max(static_cast<size_t>(threads), count / kCopyTilesPerUnit) : 1;
        // Runs of consecutive tiles: a desktop sends a frame row by row, so a run is a band of the
        // frame and threads rarely write neighbouring pixels at the same time.
        _crew->run(
            count == 0 ? 0 : _copyRuns, threads,
            [](TBDecoder* self, size_t run, TBPTileScratch&) {
                const size_t count = self->_copies.size(), runs = self->_copyRuns;
                for (size_t i = run * count / runs, end = (run + 1) * count / runs; i < end; ++i)
                    self->_copyTile(self->_accepted[self->_copies[i]].tuple);
            },
            false);
        // The destination hears what changed from this thread, once the copies are done.
        for (uint32_t index : _copies) {
            const TBCoordTuple& tuple = _accepted[index].tuple;
            const uint64_t left = static_cast<uint64_t>(tuple.coord.x) * kTBTileSide;
            const uint64_t top = static_cast<uint64_t>(tuple.coord.y) * kTBTileSide;
            if (left >= _copyTarget.width || top >= _copyTarget.height) continue;
            destination->didWriteRect(left, top, std::min<uint64_t>(kTBTileSide, _copyTarget.width - left),
                                      std::min<uint64_t>(kTBTileSide, _copyTarget.height - top));
        }
        destination->commitUpdate();
    }
    if (redraw) destination->setNeedsDisplay();
}

void TBDecoder::_copyTile(const TBCoordTuple& tuple) const {
    const CopyTarget& target = _copyTarget;
    const uint64_t left = static_cast<uint64_t>(tuple.coord.x) * kTBTileSide;
    const uint64_t top = static_cast<uint64_t>(tuple.coord.y) * kTBTileSide;
    if (left >= target.width || top >= target.height) return;
    const int w = static_cast<int>(std::min<uint64_t>(kTBTileSide, target.width - left));
    const int h = static_cast<int>(std::min<uint64_t>(kTBTileSide, target.height - top));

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
                            static_cast<size_t>(target.stride), source, target.base);
}
