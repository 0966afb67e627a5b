// The view that shows the desktop's screen.
//
// It owns an OpenGL ES 2 context that renders into a frame buffer object the size of the drawable
// (the view's bounds in pixels), a pixel buffer of 32-bit B, G, R, A pixels that the tile decoder
// writes into (rows may be padded: use pixelBufferRowSize), and a texture the buffer is uploaded
// into when it is drawn. On each display-link tick the texture is drawn as a full-view quad, then
// the stroke preview lines over it. Only what changed is copied and drawn: writers name
// the pixels they changed (notePixelBufferChange), the cells of the buffer that hold them are
// uploaded, and where the frame buffer still holds the last frame (its own, or a window that keeps
// its frame) only those parts and the lines are drawn again. The frame is read back only when it
// is asked for: presentedImage(), which view snapshots show, reads the frame buffer then.
//
// The view has two presenters and uses one: GL (above), and memory, for a window target that shows
// frames from memory (where GL would only draw in software). There the texture is a copy of the
// buffer in memory, and each frame copies the changed rows of it into the window's image and draws
// the lines over them with Cairo (TBSurfaceViewMemory.cpp); what is drawn and when is planned alike.
//
// Without a window target the view draws on a render thread of its own, in a GL context of its
// own: the display link's tick on main only hands over what the frame needs from main (copies of
// the preview lines, the parts to draw again) and returns. The render thread copies what changed
// into the texture (as soon as the decoder commits a pass, before the tick asks), draws and
// presents. One frame at most waits for it: a hand-over while one waits replaces it, the newer
// taking the older's parts along, so a slow render thread skips to the newest and never queues.
// A request for a redraw from another thread than main (the decoder's, once a frame is complete)
// is drawn by the render thread at once, with the lines main handed over last, and spends one of
// the redraws it bought. While such requests keep coming (a decoder's stream of frames), the ticks
// between them leave what was committed since the last request to the next request's draw and draw
// only what main changed: no frame is shown half arrived, and the thread is free when one is
// complete. In the view's own frame buffer (OpenGL ES 3) the texture holds the buffer's rows bottom
// first and is copied in with a blit, not drawn, where nothing is scaled. With a window target whose context may be current on any thread the view
// draws on its render thread in the window's context the same way; with one whose context lives on
// main it draws on main. What the draws did (presentCount, lastFrameStats, presentedImage) is asked
// on main after the draws handed over so far are done.
//
// Redraws are counted: setNeedsDisplay (any thread) sets the count to 3, and each display-link
// tick while the count is positive draws once and lowers it. A draw that fails (no window, the
// application not active) keeps its request for the next tick; while idle, requests are used up
// without drawing.
//
//     auto view = TBSurfaceView::create({{0, 0}, {1024, 768}});   // nullptr without GLES 2
//     window->addSubview(view);                // first draw and the display link start
//     view->setPixelSurfaceSize({2048, 1536});
//     view->lockPixelBuffer(); ... view->unlockPixelBuffer();
//     view->setNeedsDisplay();
//
// Main thread only, except setNeedsDisplay, the pixel-buffer lock and the pixel-buffer facts (and
// what a draw observer does on the drawing thread).
#pragma once

#include <GLES2/gl2.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CorvaKit/Utils/TBGeometry.h"
#include "Platform/Foundation/DisplayLink.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/Path.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/UI/View.h"
#include "Surface/TBSurfaceLine.h"
#include "Surface/TBSurfacePresentation.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

class TBGLContext;
class TBSurfaceView;

// Receives the view's touches; every operation is optional. Nothing in the system sets one: touches
// reach the input system through gesture recognisers.
class TBSurfaceViewDelegate {
public:
    virtual ~TBSurfaceViewDelegate() = default;
    virtual void surfaceViewTouchesBegan(TBSurfaceView& view, const pf::TouchSet& touches, const pf::Event* event) {}
    virtual void surfaceViewTouchesMoved(TBSurfaceView& view, const pf::TouchSet& touches, const pf::Event* event) {}
    virtual void surfaceViewTouchesCancelled(TBSurfaceView& view, const pf::TouchSet& touches, const pf::Event* event) {}
    virtual void surfaceViewTouchesEnded(TBSurfaceView& view, const pf::TouchSet& touches, const pf::Event* event) {}
};

class TBSurfaceView : public pf::View {
public:
    // Redraws bought by one setNeedsDisplay.
    static constexpr int kRedrawsPerRequest = 3;
    // Pixel buffer rows start on this many bytes.
    static constexpr size_t kRowAlignment = 64;
    // The largest side a pixel buffer may have (a larger agreed size is refused).
    static constexpr int kMaxPixelBufferSide = 16384;

    // initWithFrame: nullptr (after "Failed to init OpenGL context.") when no context can be made.
    static std::shared_ptr<TBSurfaceView> create(const pf::Rect& frame);
    ~TBSurfaceView() override;
    const char* className() const override { return "TBSurfaceView"; }

    // ---- Drawing
    // Asks for redraws; any thread. Sets the count to kRedrawsPerRequest (it does not add up).
    void setNeedsDisplay();
    // Draws now; main thread. While idle, logs and succeeds without drawing.
    // While the layer presentsWithTransaction and a transaction is open, the picture is drawn and
    // shown when that transaction commits (the answer is then true).
    bool display();
    bool idle() const { return idle_; }
    void setIdle(bool idle) {
        idle_ = idle;
        if (idle) presentable_.store(false);
    }
    // The display link's tick: one owed redraw per tick.
    void _displayLinkTimerCallback();
    int needsDisplayCount() const { return needsDisplayCount_.load(); }
    const std::shared_ptr<pf::DisplayLink>& displayLink() const { return displayLink_; }

    // What the last successful draw presented, in pixels (scale: the layer's contents scale), opaque;
    // nullptr before the first. Without a window the frame buffer is read back here, on the main
    // thread, when a draw came since the last read; in a window, readBackFrame() reads it.
    // presentCount() counts the draws that presented.
    std::shared_ptr<const pf::Image> presentedImage();
    uint64_t presentCount();
    // Read-backs of the frame buffer so far.
    uint64_t readBackCount() { finishRendering(); return readBackCount_.load(); }
    // Writes presentedImage() as a PNG file; false when nothing was presented or it cannot be written.
    bool writePresentedPNG(const std::string& path);

    // What the last draw did: what it copied into the texture, drew and showed.
    struct FrameStats {
        uint64_t uploadedPixels = 0;  // copied from the pixel buffer into the texture
        uint32_t uploadRects = 0;     // in so many rectangles
        uint64_t drawnPixels = 0;     // drawn into the frame buffer
        uint32_t drawnRects = 0;      // in so many rectangles (1 for the whole frame)
        bool wholeFrame = false;      // everything drawn and shown
        // When the drawing thread took the frame, and how long its copy into the texture (what
        // early copies left) and its draw (finished) took.
        std::chrono::steady_clock::time_point taken;
        std::chrono::steady_clock::duration upload{}, draw{};
    };
    // Waits for the render thread's draw under way, unless called there (by a draw observer).
    FrameStats lastFrameStats();
    // The pixel buffer's content version: it rises with every change of the buffer (a decoder pass
    // committed); any thread.
    uint64_t contentVersion() const { return contentVersion_.load(); }
    // Called on the drawing thread after every draw that presented, with the content version the
    // draw showed (the version the texture held); the view's context is current there with the
    // frame buffer that was drawn bound.
    void setDrawObserver(std::function<void(uint64_t shownVersion)> observer);
    // Parts drawn one by one at most; more changed parts are drawn as the one rectangle around them.
    static constexpr size_t kMaxDrawnRects = 16;
    // Whether the view draws on its render thread now (no window target, or one drawn from any thread).
    bool drawsOffMainThread() const { return renderThread_.joinable(); }
    // Waits until the render thread has drawn what was handed over to it; main thread.
    void finishRendering();
    // Stops every view's render thread; the views draw on no thread after. A program may call it
    // before it returns from main; the main thread's exit (a return from main, or exit() called
    // there) stops them anyway before any exit handler runs: the GL driver's statics, some made at
    // its first draw, go in those handlers, and must not go under a thread still drawing.
    static void stopAllRenderThreads();
    // Another thread's redraw requests this close together are a stream of its frames: while they
    // keep coming, a tick that does not stand for one leaves the passes it committed since its last
    // request to the draw its next request asks for (no half-arrived frame is shown) and draws only
    // what main changed; when no request comes within the gap, the render thread shows the passes
    // itself. 100 ms unless set (tests).
    void setStreamingRequestGap(std::chrono::nanoseconds gap);
    // Frames handed over that a newer hand-over replaced before the render thread took them.
    uint64_t skippedFrameCount() const { return skippedFrames_.load(); }
    // Copies into the texture the render thread made as soon as a pass was committed.
    uint64_t earlyUploadCount() const { return earlyUploads_.load(); }

    // ---- A window to show the frames in
    // From the next draw on, frames go to the target (a window) and are not read back; nullptr
    // returns to the view's own off-screen frame buffer. GL objects of the previous context are
    // let go and made again in the new one; the pixel buffer stays.
    void setPresentationTarget(std::shared_ptr<TBSurfacePresentationTarget> target);
    const std::shared_ptr<TBSurfacePresentationTarget>& presentationTarget() const { return target_; }
    // Asks for a frame in which the rectangle (frame buffer pixels, origin at the bottom left) is
    // drawn again and shown, though the picture there did not change: what the window lays over
    // the frame changed there. Main thread.
    void setNeedsDisplayInRect(const TBPixelRect& rect);
    // Makes presentedImage() the frame as it is now: with a target the frame is drawn now and read
    // back on its way to the window; without one every draw already reads it back. False when it
    // cannot be drawn (idle, not in a window, the window not on screen).
    bool readBackFrame();

    // ---- Pixel buffer
    // The pixel size from the video set-up (0 x 0 before it). Setting it makes a fresh buffer of
    // that size, each side rounded up, portrait or landscape. A side that is not finite or larger than
    // kMaxPixelBufferSide is refused with an error line and leaves no buffer.
    TBSize pixelSurfaceSize() const;
    void setPixelSurfaceSize(TBSize size);

    // Locks the buffer's memory for reading and writing (made first, sized from the view, when there
    // is none and this is the main thread). False when there is no buffer to lock.
    bool lockPixelBuffer();
    // Unlocks; the whole frame may have changed.
    void unlockPixelBuffer();
    // The buffer is tracked for changes in square cells of this side (the decoder's tiles).
    static constexpr int32_t kChangeCellSide = 64;
    // Names pixels changed while the buffer is locked (a tile the decoder wrote): any thread that
    // writes for the holder of the lock. Clipped to the buffer.
    void notePixelBufferChange(int64_t x, int64_t y, int64_t width, int64_t height);
    // Unlocks; only the pixels named since the buffer was locked changed (none named: the whole
    // frame may have).
    void unlockPixelBufferAfterNotedChanges();
    // Facts of the current buffer; any thread. 0 / nullptr without a buffer.
    uint8_t* pixelBufferBaseAddress() const { return baseAddress_.load(); }
    size_t pixelBufferRowSize() const { return rowSize_.load(); }
    int32_t pixelBufferWidth() const { return bufferWidth_.load(); }
    int32_t pixelBufferHeight() const { return bufferHeight_.load(); }
    size_t pixelBufferSize() const { return pixelBufferRowSize() * static_cast<size_t>(pixelBufferHeight()); }
    // The GL texture the buffer is drawn from (buffer and texture are made first if there are none).
    GLuint pixelTexture();

    // Clears the frame (every byte 0).
    void drawBlack();
    // A copy of the current frame, alpha ignored (opaque).
    std::shared_ptr<pf::Image> imageFromPixelBuffer();

    // ---- Preview lines, oldest first
    std::vector<std::shared_ptr<TBSurfaceLine>>& lines() { return lines_; }
    void setLines(std::vector<std::shared_ptr<TBSurfaceLine>> lines) { lines_ = std::move(lines); }
    // The point with the identifier in the newest line that has it.
    std::optional<TBSurfacePoint> linePointForIdentifier(uint32_t identifier,
                                                          std::shared_ptr<TBSurfaceLine>* foundInLine = nullptr,
                                                          int64_t* foundAtIndex = nullptr) const;

    // A point of the view in GL coordinates (the view spans -1 to 1, y up).
    _TBVector2 glPointFromCGPoint(pf::Point point) const;

    std::shared_ptr<TBSurfaceViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::shared_ptr<TBSurfaceViewDelegate> delegate) { delegate_ = delegate; }

    // ---- GL facts (for diagnostics and tests)
    // Runs fn on the drawing thread with the view's context current and the view's own frame buffer
    // bound (0 with a window target), after the draws handed over so far; waits for it. False when
    // the context cannot be made current.
    bool performWithContext(const std::function<void()>& fn);
    GLuint framebufferName() const { return framebufferName_; }
    GLuint renderbufferName() const { return renderbufferName_; }
    GLuint shaderProgram() const { return shaderProgram_; }
    // The drawable: the view's bounds times the layer's contents scale, in whole pixels.
    int32_t drawableWidth() const;
    int32_t drawableHeight() const;

    // ---- The single path line, drawn over the frame under the preview lines (nothing sets it)
    const std::optional<pf::Path>& lineBezierPath() const { return lineBezierPath_; }
    void setLineBezierPath(std::optional<pf::Path> path);
    float lineWidth() const { return lineWidth_; }
    void setLineWidth(float width) { lineWidth_ = width; }
    bool debugColorLine() const { return debugColorLine_; }
    void setDebugColorLine(bool on) { debugColorLine_ = on; }
    GLuint linePointBufferName() const { return linePointBufferName_; }
    int32_t linePointCount() const { return linePointCount_; }

    // ---- Test drawings, written straight into the frame (nothing in the system calls them)
    // A black one-pixel grid every 16 pixels on white.
    void drawGrid();
    // A circle with the product mark at a random place.
    void drawRandom();
    // The grid, the circle and mark in the middle, and crosshairs at the centre and near each corner.
    void drawPlaceholder();
    // Locks the buffer and makes a drawing context over it (pixel coordinates, y down); nullptr on
    // failure. unlockCGContext releases both.
    cairo_t* lockCGContext();
    void unlockCGContext();
    cairo_t* lockedCGContext() const { return lockedCGContext_; }

    // ---- A mirror of the frame in plain layers, for running without GL output
    void _simulatorInit();
    void _simulatorRenderFrame();
    const std::shared_ptr<pf::Layer>& debugSimulatorLayer() const { return debugSimulatorLayer_; }
    const std::shared_ptr<pf::Layer>& debugSimulatorTickLayer() const { return debugSimulatorTickLayer_; }
    const std::shared_ptr<pf::Layer>& debugSimulatorTockLayer() const { return debugSimulatorTockLayer_; }

    // Touches go to the delegate's matching operation.
    void touchesBegan(const pf::TouchSet& touches, const pf::Event* event) override;
    void touchesMoved(const pf::TouchSet& touches, const pf::Event* event) override;
    void touchesEnded(const pf::TouchSet& touches, const pf::Event* event) override;
    void touchesCancelled(const pf::TouchSet& touches, const pf::Event* event) override;
    // Snapshots of the view tree show the presented frame.
    void drawRect(pf::GraphicsContext& context, const pf::Rect& rect) override;

protected:
    void didMoveToWindow() override;

private:
    explicit TBSurfaceView(const pf::Rect& frame);
    bool _init();

    // What a draw needs from main, handed over to the drawing thread.
    struct RenderFrame {
        std::vector<std::shared_ptr<TBSurfaceLine>> lines;  // copies, drawn and let go there
        std::vector<_TBVector2> pathPoints;                 // the single path line's, GL coordinates
        std::vector<TBPixelRect> redrawParts;
        TBSurfacePresentationTarget* target = nullptr;      // main only
        int32_t drawableWidth = 0, drawableHeight = 0;
        double scale = 1;
        bool readBack = false;  // the target's frame is read back on its way
        // The render thread's: the desktop's frame still arriving is left for the draw its
        // writer asks for once it is complete; this one draws only what main changed.
        bool deferContent = false;
    };
    // Main: hands a frame over (or draws it here with a target); false when it cannot be drawn.
    bool _displayPixelBuffer();
    RenderFrame _makeFrame();
    // The drawing thread: upload, draw and present one frame (with GL, or from memory where the
    // target shows frames so).
    bool _drawFrame(const RenderFrame& frame);
    // What a frame draws: the parts that differ from the frame the target (or frame buffer) keeps,
    // after what changed in the pixel buffer was copied into the texture.
    struct FramePlan {
        std::optional<TBPixelRect> overlay;  // the lines' extent now
        std::vector<TBPixelRect> changed;    // drawn alone (rows from the bottom) unless whole
        bool whole = false;
        bool deferContent = false;
        FrameStats stats;
    };
    // The frame buffer is framebufferWidth_ x framebufferHeight_; kept: it holds the last frame.
    void _planFrame(const RenderFrame& frame, bool kept, FramePlan& plan);
    // After a frame was shown: the draw observer, and what the next frame takes over.
    void _frameShown(const FramePlan& plan);
    // The memory presenter (TBSurfaceViewMemory.cpp): the frame into the target's image, from the
    // texture's copy in memory, the lines drawn with Cairo.
    bool _presentFromMemory(const RenderFrame& frame);
    void _drawLinesInMemory(const RenderFrame& frame, cairo_t* context, int32_t width, int32_t height);
    // Draws the frame quad (unless the texture was copied in already) and the lines with what is
    // set now (scissor included).
    void _drawScene(const RenderFrame& frame, bool drawTexture);
    void _drawLines(const RenderFrame& frame);
    // Copies the parts of the texture into the frame buffer where it shows them pixel for pixel
    // and GL can blit; false when they are to be drawn instead.
    bool _copyTexture(const std::vector<TBPixelRect>& parts, GLuint framebuffer);
    // The frame buffer's picture into presentedImage(); the frame buffer bound, context current.
    // toTarget: read on the target's way (counted as presented).
    void _readBack(double scale, bool toTarget);
    // The drawing thread's: an image for the next picture read back (the one before the last,
    // where nobody holds it any more, else a new one), and showing it as the picture presented.
    std::shared_ptr<pf::Image> _readBackImage(int32_t width, int32_t height, double scale);
    void _publishReadBack(std::shared_ptr<pf::Image> image);
    // The lines' extent in frame buffer pixels (nullopt: none), padded for their width.
    std::optional<TBPixelRect> _overlayBounds(const RenderFrame& frame, int32_t width, int32_t height) const;
    // A draw that failed owes its redraw again.
    void _oweRedraw();
    bool makeContextCurrent();
    // The view's own frame buffer is made width x height; withLine: the single path line's buffers
    // too (the render thread gets them by a job from main, which owns the path).
    bool _glSetup(int32_t width, int32_t height, bool withLine);
    bool _glInit(int32_t width, int32_t height);
    bool _glInitProgram();
    void _glSceneSetup();
    void _glFree();
    // Deletes the GL objects of context_ (current or made current), keeping the pixel buffer.
    void _glDeleteObjects();
    static std::optional<std::string> _sourceNamed(const std::string& name, const std::string& type);
    static std::optional<std::string> _vertexShaderSource();
    static std::optional<std::string> _fragmentShaderSource();

    // Pixel buffer and texture. The *Locked forms expect pixelLock_ held.
    TBSize _actualPixelSurfaceSize() const;
    void _textureAllocLocked();
    void _textureFreeLocked();
    bool _ensureTexture();
    // Copies what changed since the last upload into the texture; `uploaded` gets the buffer
    // rectangles copied. True when the whole buffer was copied.
    bool _uploadPixelBuffer(std::vector<TBPixelRect>& uploaded);
    // The changed cells as few rectangles (rows of cells merged, equal rows stacked); clears them.
    void _takeChangedRectsLocked(std::vector<TBPixelRect>& rects);
    enum class Change { None, Noted, Whole };
    // Unlocks what lockPixelBuffer locked; a reader says the frame did not change.
    void _unlockPixelBuffer(Change change);

    // The render thread: started while there is no window target, stopped (its GL objects
    // deleted there and its context released) before a target is set or the view goes.
    void _startRenderThread();
    void _stopRenderThread();
    void _renderLoop();
    // Runs fn on the drawing thread (the render thread, or here with a target) and waits.
    void _runOnDrawingThread(const std::function<void()>& fn);
    // Any thread; the buffer's lock not held: the render thread copies the pass early.
    void _wakeForUpload();
    // Main: the target's frame `fn` runs on the render thread after the frame under way; it replaces
    // one still waiting.
    void _postTargetJob(std::function<void()> fn);

    void _lineSetup();
    void _warmUpLines();
    void _invalidateLine();
    void _renderLine();
    void _drawCrossHairAtPoint(cairo_t* context, pf::Point point);
    void _drawCorva(cairo_t* context);
    void _drawCircleAndMark(cairo_t* context, double originX, double originY);

    std::shared_ptr<TBGLContext> context_;
    std::shared_ptr<TBSurfacePresentationTarget> target_;
    GLuint targetFramebuffer_ = 0;
    bool glSetUp_ = false;  // the program and buffers exist in the current context_
    bool linesWarm_ = false;  // a line has been drawn in the current context_
    GLuint framebufferName_ = 0;
    GLuint renderbufferName_ = 0;
    GLuint shaderProgram_ = 0;
    GLuint frameProgram_ = 0;  // the frame quad's (the lines keep shaderProgram_)
    bool textureNearest_ = false;
    GLuint quadBufferName_ = 0;
    GLint quadBufferSize_ = 0;
    GLuint textureUVBufferName_ = 0;
    GLint textureUVBufferSize_ = 0;
    GLuint linePointBufferName_ = 0;
    GLint linePointBufferSize_ = 0;
    GLuint lineColorBufferName_ = 0;
    GLint lineColorBufferSize_ = 0;
    int32_t linePointCount_ = 0;
    std::optional<pf::Path> lineBezierPath_;
    bool readsBGRA_ = false;         // GL_EXT_read_format_bgra
    // The frame buffer holds the last frame drawn (its parts may be drawn alone), and the lines'
    // extent in that frame.
    bool frameKept_ = false;
    std::optional<TBPixelRect> lastOverlay_;
    // Parts to draw again at the next frame, asked by setNeedsDisplayInRect.
    std::vector<TBPixelRect> redrawParts_;
    FrameStats frameStats_;  // resultLock_
    // A draw since the last read-back (without a window).
    std::atomic<bool> readBackStale_{false};
    bool unpacksRowLength_ = false;  // GL_EXT_unpack_subimage: padded rows in one upload
    // The texture holds the buffer's rows bottom first and is copied into the view's own frame
    // buffer with OpenGL ES 3's blit (the current context's); blitFailed_: it cannot be read there.
    bool blits_ = false;
    bool blitFailed_ = false;
    GLuint framebufferTexture_ = 0;  // the view's own frame buffer's colour, where it blits
    GLuint textureFramebuffer_ = 0;  // the pixel texture as a frame buffer to blit from
    int32_t framebufferWidth_ = 0;
    int32_t framebufferHeight_ = 0;

    // The pixel buffer. pixelLock_ is held from lockPixelBuffer to unlockPixelBuffer (the decoder
    // holds it for a whole frame pass) and while the buffer is replaced or uploaded; the facts are
    // atomics so any thread may read them, also while it holds the lock.
    // Recursive, as the platform's buffer lock counts: a test drawing may clear the frame while it
    // holds the buffer. lockOwner_ and lockDepth_ pair the public lock and unlock calls.
    mutable std::recursive_mutex pixelLock_;
    std::atomic<std::thread::id> lockOwner_{};
    int lockDepth_ = 0;
    std::vector<uint8_t> pixels_;
    std::atomic<uint8_t*> baseAddress_{nullptr};
    std::atomic<size_t> rowSize_{0};
    std::atomic<int32_t> bufferWidth_{0};
    std::atomic<int32_t> bufferHeight_{0};
    // Bumped at every unlock: the frame may have changed and is uploaded at the next draw.
    std::atomic<uint64_t> contentVersion_{1};
    uint64_t uploadedVersion_ = 0;
    // Cells changed since the last upload (1: changed), a row of cellsX_ cells per band of
    // kChangeCellSide rows; set by writers under the lock, read and cleared by the upload.
    std::unique_ptr<std::atomic<uint8_t>[]> changedCells_;
    int32_t cellsX_ = 0;
    int32_t cellsY_ = 0;
    bool allChanged_ = true;
    std::atomic<bool> notedSinceLock_{false};
    mutable std::mutex sizeLock_;
    TBSize pixelSurfaceSize_;

    // The render thread. renderLock_ guards the hand-over: one frame waiting at most, one job
    // from main, and the wake-ups; the thread's own GL state is its alone while it runs (main
    // reaches it only through a job, while it waits for the job).
    std::thread renderThread_;
    std::mutex renderLock_;
    std::condition_variable renderWake_;
    std::condition_variable renderDone_;
    std::optional<RenderFrame> pendingFrame_;   // renderLock_
    std::function<void()> renderJob_;           // renderLock_
    std::function<void()> targetJob_;           // renderLock_: the target's own frame, newest only
    bool renderBusy_ = false;                   // renderLock_: a frame or a job under way
    bool renderStop_ = false;                   // renderLock_
    bool uploadWanted_ = false;                 // renderLock_
    bool presentWanted_ = false;                // renderLock_: a committed frame to show at once
    // When a thread other than main last asked for a redraw (its frame complete), steady clock
    // nanoseconds; while such requests keep coming, a tick leaves their frames' content to them.
    std::atomic<int64_t> lastOffMainRequest_{0};
    std::atomic<int64_t> streamingRequestGap_{100'000'000};
    // Main changed the pixel buffer since a draw last showed the buffer's content.
    std::atomic<bool> mainContentPending_{false};
    // The content version the frame buffer shows (the drawing thread's).
    uint64_t shownVersion_ = 0;
    // A tick left passes committed since the last request undrawn (the render thread's); and when
    // the stream of requests counts as ended.
    bool contentDeferred_ = false;
    std::chrono::steady_clock::time_point _streamEnd() const;
    // Whether main could draw at its last tick (in a window, the application active, not idle).
    std::atomic<bool> presentable_{false};
    // The frame drawn last, drawn again for a committed frame (the render thread's).
    std::optional<RenderFrame> lastFrame_;
    std::atomic<uint64_t> skippedFrames_{0};
    std::atomic<uint64_t> earlyUploads_{0};
    // What the render thread copied early and no draw showed yet (the drawing thread's).
    std::vector<TBPixelRect> earlyUploaded_;
    bool earlyUploadedWhole_ = false;
    // What the draws did, read on main (resultLock_).
    std::mutex resultLock_;
    std::function<void(uint64_t)> drawObserver_;  // resultLock_

    GLuint pixelTexture_ = 0;
    // The target shows frames from memory: the texture is this copy of the pixel buffer's rows
    // (textureWidth_ x textureHeight_, no padding), the drawing thread's; set while no thread draws.
    bool memory_ = false;
    std::vector<uint8_t> memoryTexture_;
    int32_t textureWidth_ = 0;
    int32_t textureHeight_ = 0;
    cairo_surface_t* lockedSurface_ = nullptr;
    cairo_t* lockedCGContext_ = nullptr;

    std::shared_ptr<pf::DisplayLink> displayLink_;
    // Set from the decoding thread, read and lowered by the display link on main.
    std::atomic<int> needsDisplayCount_{0};
    std::shared_ptr<const pf::Image> presentedImage_;  // resultLock_
    // The drawing thread's: the picture presented (the same as presentedImage_) and the one before.
    std::shared_ptr<pf::Image> readBackShown_;
    std::shared_ptr<pf::Image> readBackSpare_;
    std::atomic<uint64_t> presentCount_{0};
    std::atomic<uint64_t> readBackCount_{0};

    std::shared_ptr<pf::Layer> debugSimulatorLayer_;
    std::shared_ptr<pf::Layer> debugSimulatorTickLayer_;
    std::shared_ptr<pf::Layer> debugSimulatorTockLayer_;
    std::shared_ptr<pf::Timer> simulatorTimer_;
    bool debugColorLine_ = false;
    bool idle_ = false;
    // A display() asked for inside a transaction while the layer presents with it.
    bool presentOnCommit_ = false;
    std::atomic<float> lineWidth_{5.0f};  // read where the path line is drawn
    std::weak_ptr<TBSurfaceViewDelegate> delegate_;
    std::vector<std::shared_ptr<TBSurfaceLine>> lines_;
};

// The control points of a path: the first point of every move, line and curve element (closing
// elements add none); shapes count as the elements they are drawn with.
std::vector<pf::Point> TBPathControlPoints(const pf::Path& path);
// Adds one element's points; TBPathControlPoints walks the path with it.
void TBCollectPathElementPoint(std::vector<pf::Point>& points, const pf::Path::Element& element);
