#include "Surface/TBSurfaceViewAdapter.h"

#include "CorvaKit/Utils/TBLog.h"
#include "Platform/RunLoop.h"

TBSurfaceViewAdapter::TBSurfaceViewAdapter(std::shared_ptr<TBSurfaceView> surfaceView)
    : surfaceView_(std::move(surfaceView)) {}

uint8_t* TBSurfaceViewAdapter::beginUpdate() {
    if (!surfaceView_ || !surfaceView_->lockPixelBuffer()) return nullptr;
    return surfaceView_->pixelBufferBaseAddress();
}

void TBSurfaceViewAdapter::commitUpdate() {
    if (surfaceView_) surfaceView_->unlockPixelBuffer();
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
