// Where the surface view shows its frames when a window system is there: the window's drawable
// and GL context. The view then draws straight into the window (its texture, its program, the
// preview lines all live in the window's context) and nothing is read back on the way to the
// screen; a read-back happens only when a snapshot asks for one (TBSurfaceView::readBackFrame).
//
//     view->setPresentationTarget(target);   // main thread; the next draw sets up in its context
#pragma once

#include <GLES2/gl2.h>

#include <cstdint>
#include <memory>

class TBGLContext;

class TBSurfacePresentationTarget {
public:
    virtual ~TBSurfacePresentationTarget() = default;
    // The window's context (TBGLContext::wrap); the same object for the target's whole life.
    virtual std::shared_ptr<TBGLContext> context() = 0;
    // Makes the context current on the drawable for one frame: the frame buffer to draw into and
    // its size in pixels. False when nothing can be shown now (the window is not on screen).
    virtual bool beginFrame(GLuint& framebuffer, int32_t& width, int32_t& height) = 0;
    // Shows what was drawn since beginFrame.
    virtual void endFrame() = 0;
    // The view is done with the context (it leaves the target): it stops being current, so that
    // a context of another window-system API can be made current on the thread.
    virtual void releaseContext() {}
};
