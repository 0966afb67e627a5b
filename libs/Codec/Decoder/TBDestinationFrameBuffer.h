// Where the tile decoder writes frames: a buffer of 32-bit B, G, R, A pixels, locked for each
// frame pass.
//
// The decoder uses it, per pass, in this order:
//
//     uint8_t* base = destination.beginUpdate();      // locks; nullptr: nothing locked
//     if (base) {
//         uint64_t stride = destination.bytesPerRow();   // asked for every tile
//         // ... copies tiles, clipped to bufferWidth() x bufferHeight(), and names each
//         //     rectangle it wrote: destination.didWriteRect(x, y, w, h) ...
//         destination.commitUpdate();                  // unlocks
//     }
//     if (redraw) destination.setNeedsDisplay();
//
// The video set-up calls setPixelSize() on the stream receive thread, inside the message delivery
// lock; beginUpdate() to commitUpdate() and setNeedsDisplay() run on the video service's decode
// thread. The service never lets the two overlap; the display side reads the pixels under its own
// lock.
#pragma once

#include <cstdint>

#include "CorvaKit/Utils/TBGeometry.h"

class TBDestinationFrameBuffer {
public:
    virtual ~TBDestinationFrameBuffer() = default;

    // Locks the buffer for writing and answers the address of its first byte. Answers nullptr,
    // with nothing left locked, when there is no buffer or it cannot be locked; the caller then
    // writes nothing and does not call commitUpdate().
    virtual uint8_t* beginUpdate() = 0;
    // Unlocks what beginUpdate() locked.
    virtual void commitUpdate() = 0;
    // The pass wrote these pixels (a tile, clipped to the buffer); between beginUpdate() and
    // commitUpdate(), possibly from several threads at once. A destination that shows the frame
    // may then refresh only what a pass names; a pass that names nothing may have changed it all.
    virtual void didWriteRect(uint64_t x, uint64_t y, uint64_t width, uint64_t height) {}
    // Asks for the frame to be shown again; any thread.
    virtual void setNeedsDisplay() = 0;

    // The pixel size agreed by the video set-up (0 x 0 before it).
    virtual TBSize pixelSize() const = 0;
    // Takes a new pixel size; returns once the buffer has been rebuilt for it.
    virtual void setPixelSize(TBSize size) = 0;

    // Bytes from one row of the buffer to the next; may exceed 4 x bufferWidth().
    virtual uint64_t bytesPerRow() const = 0;
    // The buffer's real extent in pixels, which may differ from pixelSize() (rounded up, or none
    // for a size refused). Writers stay inside it.
    virtual uint64_t bufferWidth() const = 0;
    virtual uint64_t bufferHeight() const = 0;
};
