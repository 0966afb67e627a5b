// A destination frame buffer in plain memory: what the decoder writes into where no surface is
// shown (tests, benchmarks, the headless program), with the surface's habits available on request.
//
//     auto buffer = std::make_shared<TBMemoryFrameBuffer>();
//     buffer->setPixelSize(TBSizeMake(2048, 1536));   // 2048 x 1536 pixels, rows of 8192 bytes
//     decoder->setDestinationFrameBuffer(buffer);
//     ...
//     std::vector<uint8_t> frame = buffer->pixels();
//
// Every operation may be called from any thread; beginUpdate holds the buffer's lock until
// commitUpdate, so readers (pixels(), the commit observer) never see half a pass.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "Codec/Decoder/TBDestinationFrameBuffer.h"

struct TBMemoryFrameBufferOptions {
    // Make the buffer with the larger side as its width: a buffer whose extent differs from the
    // agreed size, which writers must stay inside.
    bool landscape = false;
    // Rows are padded to a multiple of this many bytes (0 or 4: no padding).
    uint64_t rowAlignment = 0;
    // Buffers larger than this are refused as an allocation failure would be (0: no limit).
    uint64_t maxBytes = 0;
};

class TBMemoryFrameBuffer : public TBDestinationFrameBuffer {
public:
    explicit TBMemoryFrameBuffer(TBMemoryFrameBufferOptions options = {});
    ~TBMemoryFrameBuffer() override;

    uint8_t* beginUpdate() override;
    void commitUpdate() override;
    void setNeedsDisplay() override;
    TBSize pixelSize() const override;
    // A zeroed buffer of the size (in the block of an earlier, larger one if there is one), each
    // side rounded up (swapped first for a landscape buffer). A size that is not finite and
    // positive, or whose buffer cannot be had, leaves no buffer (error line) and frees the block;
    // beginUpdate then answers nullptr.
    void setPixelSize(TBSize size) override;
    uint64_t bytesPerRow() const override;
    uint64_t bufferWidth() const override;
    uint64_t bufferHeight() const override;

    // Makes beginUpdate fail as a refused lock does.
    void setFailsLock(bool fails);
    // Called inside commitUpdate, with the lock still held, with the buffer's bytes.
    void setCommitObserver(std::function<void(const std::vector<uint8_t>& bytes)> observer);

    // A copy of the whole buffer, padding included.
    std::vector<uint8_t> pixels() const;
    // Sets every byte, padding included (to see what a pass leaves alone).
    void fill(uint8_t value);
    uint64_t setPixelSizeCount() const { return _setPixelSizeCount.load(); }
    uint64_t updateCount() const { return _updateCount.load(); }
    uint64_t commitCount() const { return _commitCount.load(); }
    uint64_t needsDisplayCount() const { return _needsDisplayCount.load(); }

private:
    const TBMemoryFrameBufferOptions _options;
    mutable std::mutex _bufferLock;  // held from beginUpdate to commitUpdate
    mutable std::mutex _stateLock;   // the fields below
    TBSize _pixelSize;
    uint64_t _width = 0;
    uint64_t _height = 0;
    uint64_t _bytesPerRow = 0;
    std::vector<uint8_t> _bytes;
    bool _failsLock = false;
    std::function<void(const std::vector<uint8_t>&)> _commitObserver;
    std::atomic<uint64_t> _setPixelSizeCount{0};
    std::atomic<uint64_t> _updateCount{0};
    std::atomic<uint64_t> _commitCount{0};
    std::atomic<uint64_t> _needsDisplayCount{0};
};
