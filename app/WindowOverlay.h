// What the view tree shows over the surface in the window: every view but the surface's own
// picture (the screens with no desktop, the workspace's accessories, alerts), as it shows at the
// moment (animations under way where they stand), drawn by the snapshot renderer into a picture the size of the window's drawable and laid over the frame in
// the window's GL context.
//
//     overlay.update(*rootLayer, surfaceLayer, widthPx, heightPx, scale);  // main thread, no GL
//     ... on the thread that draws, in the window's context, before the frame beneath is drawn:
//     bool fresh = overlay.latch();                                         // a new picture came
//     ... after it is drawn:
//     overlay.draw(widthPx, heightPx, fresh ? nullptr : changedParts);      // nullptr: all of it
//
// update() only hands its picture over; latch() takes the newest handed over (older ones it never
// took are skipped), and only the thread that draws touches GL: the copy into the texture happens
// there. Only the part of the picture that is not transparent is kept and sent to GL; with nothing
// to show (the surface covers the window and nothing is over it) drawing costs nothing.
#pragma once

#include <GLES2/gl2.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Surface/TBSurfacePresentation.h"

namespace pf {
class Image;
class Layer;
}  // namespace pf

namespace vx {

class WindowOverlay {
public:
    WindowOverlay() = default;
    ~WindowOverlay();
    WindowOverlay(const WindowOverlay&) = delete;
    WindowOverlay& operator=(const WindowOverlay&) = delete;

    // Main thread: draws the tree again; true when the picture differs from the last one (its size
    // included), which is then handed over. `seeThrough` (may be nullptr) is the surface's layer,
    // left transparent.
    bool update(pf::Layer& root, const pf::Layer* seeThrough, int32_t width, int32_t height, double scale);
    // Whether an animation was under way when the tree was last drawn: it is drawn again a moment
    // later, until none is.
    bool animating() const { return animating_; }
    // Whether any pixel is not transparent.
    bool empty() const { return !bounds_; }
    // The part of the picture that is not transparent (pixels, origin at the top left).
    const std::optional<TBPixelRect>& bounds() const { return bounds_; }
    // The thread that draws: takes the picture handed over last, if it did not yet; true then.
    bool latch();
    // Main thread: hands the picture over again, so that the next frame is drawn whole under it.
    void handOverAgain();
    // The thread that draws: lays the picture latched over the frame buffer bound now, of
    // `width` x `height` pixels: only inside the parts given (origin at the bottom left), or all of
    // it. The GL state the surface relies on (program, texture, blending, scissor) is left as it was.
    void draw(int32_t width, int32_t height, const std::vector<TBPixelRect>* parts);
    // The same where the window shows frames from memory: laid over the image with Cairo, no GL.
    void drawInto(const TBSurfaceMemoryFrame& image, const std::vector<TBPixelRect>* parts);
    // The picture as last drawn, for tests and logs.
    const std::shared_ptr<pf::Image>& picture() const { return picture_; }

private:
    bool setUpGL_();
    void keepSpare_(std::shared_ptr<pf::Image> image);
    void upload_();

    // Main's.
    std::shared_ptr<pf::Image> picture_;
    // Pictures shown before, or drawn the same as the one shown: drawn into again once nobody
    // holds them (the drawing thread keeps the one it shows and the one handed over to it).
    std::array<std::shared_ptr<pf::Image>, 2> spares_;
    // The part of the picture that is not transparent, top-left origin.
    std::optional<TBPixelRect> bounds_;
    bool animating_ = false;
    // Handed over, not latched yet.
    std::mutex handOverLock_;
    bool handed_ = false;
    std::shared_ptr<pf::Image> handedPicture_;
    std::optional<TBPixelRect> handedBounds_;
    // The drawing thread's: the picture latched, and GL.
    std::shared_ptr<pf::Image> shown_;
    std::optional<TBPixelRect> shownBounds_;
    bool uploadDue_ = false;
    GLuint program_ = 0;
    GLuint texture_ = 0;
    GLuint quad_ = 0;
    GLint placeUniform_ = -1;
    std::vector<uint8_t> rgba_;
};

}  // namespace vx
