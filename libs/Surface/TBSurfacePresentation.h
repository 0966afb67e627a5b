// Where the surface view shows its frames when a window system is there: the window's drawable
// and GL context. The view then draws straight into the window (its texture, its program, the
// preview lines all live in the window's context) and nothing is read back on the way to the
// screen; a read-back happens only when a snapshot asks for one (TBSurfaceView::readBackFrame).
//
// A target that keeps its frame buffer from one frame to the next (keepsFrame) lets the view draw
// only what changed since, and show only that:
//
//     view->setPresentationTarget(target);   // main thread; the next draw sets up in its context
//     // each draw: beginFrame, keepsFrame?, draw (all or the changed parts), endFrame(changed)
//
// A target that shows frames from memory (presentsFromMemory: where GL would draw them in software,
// a copy is all they need) hands the view an image instead of a frame buffer: the view copies the
// changed parts of its pixel buffer into it and draws the lines over them with Cairo, no GL at all:
//
//     // each draw: beginMemoryFrame, keepsFrame?, copy and draw (all or the changed parts), endFrame(changed)
//
// A target whose context may be made current on any thread (drawnFromAnyThread) is drawn on the
// view's render thread, as the view's own frame buffer is: main only hands the frames over. The
// target then gets a way to run its own frames (shown while the view shows none) on that thread.
#pragma once

#include <functional>

#include <GLES2/gl2.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class TBGLContext;

// A rectangle of pixels.
struct TBPixelRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;

    bool empty() const { return width <= 0 || height <= 0; }
    uint64_t area() const { return empty() ? 0 : static_cast<uint64_t>(width) * static_cast<uint64_t>(height); }
    bool operator==(const TBPixelRect&) const = default;
};

// An image in memory the frame is written into: rows of `stride` bytes, top row first, of 32-bit
// pixels B, G, R and a byte left unused.
struct TBSurfaceMemoryFrame {
    uint8_t* pixels = nullptr;
    size_t stride = 0;
    int32_t width = 0;
    int32_t height = 0;
};

class TBSurfacePresentationTarget {
public:
    virtual ~TBSurfacePresentationTarget() = default;
    // The window's context (TBGLContext::wrap); the same object for the target's whole life.
    virtual std::shared_ptr<TBGLContext> context() = 0;
    // Makes the context current on the drawable for one frame: the frame buffer to draw into and
    // its size in pixels. False when nothing can be shown now (the window is not on screen).
    virtual bool beginFrame(GLuint& framebuffer, int32_t& width, int32_t& height) = 0;
    // Whether frames go to the target as images in memory (beginMemoryFrame) rather than drawn
    // with GL (beginFrame); the same answer for the target's whole life.
    virtual bool presentsFromMemory() { return false; }
    // For a frame shown from memory: the image to write. False when nothing can be shown now.
    virtual bool beginMemoryFrame(TBSurfaceMemoryFrame& frame) { return false; }
    // Asked after a successful beginFrame (or beginMemoryFrame): whether the frame buffer still holds, pixel for pixel,
    // the last frame drawn into it through this target, so that only what changed needs drawing.
    virtual bool keepsFrame() { return false; }
    // Asked after a successful beginFrame (or beginMemoryFrame): whether the frame is read back (presentedImage) before
    // endFrame, for a target that shows a picture made from it rather than the frame itself (the
    // view shown moved, scaled or translucent among other views).
    virtual bool readsBackFrame() { return false; }
    // Shows what was drawn since beginFrame. `changed` names the parts that differ from the last
    // frame shown (frame buffer pixels, origin at the bottom left); nullptr: everything. A target
    // that does not keep its frame shows everything anyway.
    virtual void endFrame(const std::vector<TBPixelRect>* changed) = 0;
    // The view is done with the context (it leaves the target): it stops being current, so that
    // a context of another window-system API can be made current on the thread.
    virtual void releaseContext() {}

    // Whether the context may be made current on a thread other than main (one thread at a time):
    // the view then draws on its render thread, and the target's operations above (context(),
    // releaseContext() aside) are called there.
    virtual bool drawnFromAnyThread() { return false; }
    // Main thread, for every frame the view hands over or draws for the target, before it takes
    // anything from main: what the target lays over the frame is made ready now.
    virtual void willHandOverFrame() {}
    // Main thread. While the view draws for the target on its render thread, `post` runs a function
    // there, after the frame under way (one waits at most: a newer one replaces it); the target's
    // own frames go that way. nullptr when the view stops drawing there (what still waited is dropped).
    virtual void setDrawingThread(std::function<void(std::function<void()>)> post) {}
};
