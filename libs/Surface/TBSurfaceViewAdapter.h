// The frame buffer the tile decoder writes into, over a surface view: the decoder locks the view's
// pixel buffer for a pass, copies its tiles into it and asks the view to redraw.
#pragma once

#include <memory>

#include "Codec/Decoder/TBDestinationFrameBuffer.h"
#include "Surface/TBSurfaceView.h"

class TBSurfaceViewAdapter : public TBDestinationFrameBuffer {
public:
    explicit TBSurfaceViewAdapter(std::shared_ptr<TBSurfaceView> surfaceView);

    const std::shared_ptr<TBSurfaceView>& surfaceView() const { return surfaceView_; }

    // Locks the view's pixel buffer; nullptr (nothing locked) when there is none.
    uint8_t* beginUpdate() override;
    // Unlocks; only the rectangles the pass named are new (none named: the whole frame may be).
    void commitUpdate() override;
    // Names the pixels to the view, which then uploads and draws only those.
    void didWriteRect(uint64_t x, uint64_t y, uint64_t width, uint64_t height) override;
    // The view's setNeedsDisplay; any thread.
    void setNeedsDisplay() override;
    TBSize pixelSize() const override;
    // Logs the size, then has the main thread rebuild the view's buffer and waits for it.
    void setPixelSize(TBSize size) override;
    // The buffer's real row length, which may exceed 4 x width.
    uint64_t bytesPerRow() const override;
    uint64_t bufferWidth() const override;
    uint64_t bufferHeight() const override;

private:
    std::shared_ptr<TBSurfaceView> surfaceView_;
};
