/*
 * Adapts a shared TBSurfaceView to the decoder's TBDestinationFrameBuffer interface by forwarding
 * each call to the view. A null view turns every call into a no-op, a nullptr or a zero. A pass
 * calls beginUpdate to lock the pixel buffer and get its base address, reports each written
 * rectangle through didWriteRect, then calls commitUpdate to unlock. Of the shown methods, only
 * setPixelSize switches threads: it runs on the main thread and waits there until the view has
 * rebuilt its buffer.
 */
#include "Surface/TBSurfaceViewAdapter.h"

#include <algorithm>

#include "CorvaKit/Utils/TBLog.h"
#include "Platform/Foundation/RunLoop.h"

TBSurfaceViewAdapter::TBSurfaceViewAdapter(std::shared_ptr<TBSurfaceView> surfaceView)
    : surfaceView_(std::move(surfaceView)) {}

uint8_t* TBSurfaceViewAdapter::beginUpdate() {
    // A null view and a failed lock both return nullptr, so the caller cannot tell them apart. No
    // lock is held in either case.
    if (!surfaceView_ || !surfaceView_->lockPixelBuffer()) return nullptr;
    return surfaceView_->pixelBufferBaseAddress();
}

void TBSurfaceViewAdapter::commitUpdate() {
    if (surfaceView_) surfaceView_->unlockPixelBufferAfterNotedChanges();
}

void TBSurfaceViewAdapter::didWriteRect(uint64_t x, uint64_t y, uint64_t width, uint64_t height) {
    constexpr uint64_t kLimit = uint64_t(1) << 40;  // far past any buffer; keeps the sums in range
    // Each value is clamped before the signed cast. For example, x = UINT64_MAX becomes 2^40 =
    // 1099511627776 rather than turning into a negative int64.
    if (surfaceView_)
        surfaceView_->notePixelBufferChange(static_cast<int64_t>(std::min(x, kLimit)), static_cast<int64_t>(std::min(y, kLimit)),
                                            static_cast<int64_t>(std::min(width, kLimit)),
                                            static_cast<int64_t>(std::min(height, kLimit)));
}

void TBSurfaceViewAdapter::setNeedsDisplay() {
    if (surfaceView_) surfaceView_->setNeedsDisplay();
}

TBSize TBSurfaceViewAdapter::pixelSize() const { return surfaceView_ ? surfaceView_->pixelSurfaceSize() : TBSize{}; }

void TBSurfaceViewAdapter::setPixelSize(TBSize size) {
    TBLog(TB_FUNC, "pixelSize: %s", TBStringFromSize(size).c_str());
    if (!surfaceView_) return;
    // The main thread never waits for the message delivery lock this thread holds: no deadlock.
    auto view = surfaceView_;
    pf::runOnMainAndWait([view, size] { view->setPixelSurfaceSize(size); });
}

uint64_t TBSurfaceViewAdapter::bytesPerRow() const { return surfaceView_ ? surfaceView_->pixelBufferRowSize() : 0; }

uint64_t TBSurfaceViewAdapter::bufferWidth() const {
    return surfaceView_ ? static_cast<uint64_t>(surfaceView_->pixelBufferWidth()) : 0;
}

uint64_t TBSurfaceViewAdapter::bufferHeight() const {
    return surfaceView_ ? static_cast<uint64_t>(surfaceView_->pixelBufferHeight()) : 0;
}
