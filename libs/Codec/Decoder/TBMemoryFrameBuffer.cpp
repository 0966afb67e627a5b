/*
 * Keeps the frame in one byte vector guarded by two mutexes: _bufferLock is held for a whole pass
 * (from beginUpdate until commitUpdate) and by every resize, copy and fill, while _stateLock
 * guards the size fields and the hooks. setPixelSize rebuilds the vector inside its existing block
 * and leaves the extent at zero when it refuses a size. Atomic counters record each call so
 * callers can check how the decoder drove the buffer.
 */
#include "Codec/Decoder/TBMemoryFrameBuffer.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <new>
#include <utility>

#include "CorvaKit/Utils/TBLog.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports the address sanitizer through __has_feature and GCC through __SANITIZE_ADDRESS__;
// either one turns on poisoning.
#define TB_MEMORY_FRAME_BUFFER_POISONS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TB_MEMORY_FRAME_BUFFER_POISONS 1
#endif
#ifdef TB_MEMORY_FRAME_BUFFER_POISONS
#include <sanitizer/asan_interface.h>
#endif

// Lock order: _bufferLock, then _stateLock. _bytes changes only with both held.

namespace {

// A new size reuses the block of an earlier, larger one (no fresh pages to fault in for every
// handshake); under the address sanitizer the bytes past the buffer's end stay out of bounds, as
// they would be in a block of the exact size.
void setSpareAccessible(std::vector<uint8_t>& bytes, bool accessible) {
#ifdef TB_MEMORY_FRAME_BUFFER_POISONS
    // With no spare capacity there is nothing to poison or unpoison.
    if (bytes.capacity() == bytes.size()) return;
    uint8_t* spare = bytes.data() + bytes.size();
    const size_t length = bytes.capacity() - bytes.size();
    if (accessible)
        ASAN_UNPOISON_MEMORY_REGION(spare, length);
    else
        ASAN_POISON_MEMORY_REGION(spare, length);
#else
    (void)bytes;
    (void)accessible;
#endif
}

}  // namespace

TBMemoryFrameBuffer::TBMemoryFrameBuffer(TBMemoryFrameBufferOptions options) : _options(options) {}

// The spare bytes are made accessible again before the vector hands its block back to the
// allocator.
TBMemoryFrameBuffer::~TBMemoryFrameBuffer() { setSpareAccessible(_bytes, true); }

uint8_t* TBMemoryFrameBuffer::beginUpdate() {
    // On success _bufferLock stays locked and commitUpdate releases it; on failure it is released
    // here, so the caller must not commit.
    _bufferLock.lock();
    std::lock_guard<std::mutex> state(_stateLock);
    if (_failsLock || _bytes.empty()) {
        _bufferLock.unlock();
        return nullptr;
    }
    _updateCount.fetch_add(1);
    return _bytes.data();
}

void TBMemoryFrameBuffer::commitUpdate() {
    // The observer is copied under _stateLock and called outside it, so it may call bytesPerRow()
    // or the other state getters without deadlocking.
    std::function<void(const std::vector<uint8_t>&)> observer;
    {
        std::lock_guard<std::mutex> state(_stateLock);
        observer = _commitObserver;
    }
    if (observer) observer(_bytes);  // still under _bufferLock: nobody resizes meanwhile
    _commitCount.fetch_add(1);
    _bufferLock.unlock();
}

void TBMemoryFrameBuffer::setNeedsDisplay() { _needsDisplayCount.fetch_add(1); }

TBSize TBMemoryFrameBuffer::pixelSize() const {
    std::lock_guard<std::mutex> state(_stateLock);
    return _pixelSize;
}

void TBMemoryFrameBuffer::setPixelSize(TBSize size) {
    std::lock_guard<std::mutex> buffer(_bufferLock);
    std::lock_guard<std::mutex> state(_stateLock);
    _setPixelSizeCount.fetch_add(1);
    _pixelSize = size;
    // The spare part must be accessible again before assign writes zeros into the reused block.
    setSpareAccessible(_bytes, true);
    _bytes.clear();
    _width = _height = _bytesPerRow = 0;

    double w = size.width, h = size.height;
    // Refuses NaN, infinities and non-positive sides; the 1e9 cap keeps 4 x width x height below
    // 2^64 when rows are not padded.
    if (!(std::isfinite(w) && std::isfinite(h) && w > 0 && h > 0 && w <= 1e9 && h <= 1e9)) {
        TBLogError(TB_FUNC, "No buffer for a pixel size of %g x %g", w, h);
        // Unlike clear(), assigning a fresh vector frees the block.
        _bytes = std::vector<uint8_t>();
        return;
    }
    // pixelSize() still reports the agreed size; only the extent is swapped.
    if (_options.landscape && h > w) std::swap(w, h);
    // Example: 100.2 x 50 becomes 101 x 50, so rows are 404 bytes; with rowAlignment 64 they are
    // 448 bytes, for 22400 bytes in all.
    const uint64_t width = static_cast<uint64_t>(std::ceil(w));
    const uint64_t height = static_cast<uint64_t>(std::ceil(h));
    uint64_t rowBytes = width * 4;
    if (_options.rowAlignment > 4) rowBytes = (rowBytes + _options.rowAlignment - 1) / _options.rowAlignment * _options.rowAlignment;
    const uint64_t total = rowBytes * height;
    if (_options.maxBytes && total > _options.maxBytes) {
        TBLogError(TB_FUNC, "Cannot allocate %" PRIu64 " bytes for %" PRIu64 " x %" PRIu64 " pixels", total, width,
                   height);
        _bytes = std::vector<uint8_t>();
        return;
    }
    try {
        // This reuses the existing block when total fits its capacity; bad_alloc and length_error
        // both land in the catch below.
        _bytes.assign(static_cast<size_t>(total), 0);
    } catch (const std::exception&) {
        TBLogError(TB_FUNC, "Cannot allocate %" PRIu64 " bytes for %" PRIu64 " x %" PRIu64 " pixels", total, width,
                   height);
        _bytes = std::vector<uint8_t>();
        return;
    }
    setSpareAccessible(_bytes, false);
    // The extent is set only after a successful allocation, so any failure leaves zeros and empty
    // bytes, and beginUpdate answers nullptr.
    _width = width;
    _height = height;
    _bytesPerRow = rowBytes;
}

uint64_t TBMemoryFrameBuffer::bytesPerRow() const {
    std::lock_guard<std::mutex> state(_stateLock);
    return _bytesPerRow;
}

uint64_t TBMemoryFrameBuffer::bufferWidth() const {
    std::lock_guard<std::mutex> state(_stateLock);
    return _width;
}

uint64_t TBMemoryFrameBuffer::bufferHeight() const {
    std::lock_guard<std::mutex> state(_stateLock);
    return _height;
}

void TBMemoryFrameBuffer::setFailsLock(bool fails) {
    std::lock_guard<std::mutex> state(_stateLock);
    _failsLock = fails;
}

void TBMemoryFrameBuffer::setCommitObserver(std::function<void(const std::vector<uint8_t>&)> observer) {
    std::lock_guard<std::mutex> state(_stateLock);
    _commitObserver = std::move(observer);
}

std::vector<uint8_t> TBMemoryFrameBuffer::pixels() const {
    // Taking _bufferLock means the copy is never taken in the middle of a pass.
    std::lock_guard<std::mutex> buffer(_bufferLock);
    std::lock_guard<std::mutex> state(_stateLock);
    return _bytes;
}

void TBMemoryFrameBuffer::fill(uint8_t value) {
    std::lock_guard<std::mutex> buffer(_bufferLock);
    std::lock_guard<std::mutex> state(_stateLock);
    std::fill(_bytes.begin(), _bytes.end(), value);
}
