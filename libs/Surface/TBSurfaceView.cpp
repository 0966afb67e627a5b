#include "Surface/TBSurfaceView.h"

#include <GLES2/gl2ext.h>
#include <GLES3/gl3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <cmath>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>

#include "CorvaKit/Utils/TBLog.h"
#include "Platform/UI/Animation.h"
#include "Platform/Foundation/AppInfo.h"
#include "Platform/UI/Graphics.h"
#include "Platform/Foundation/Threads.h"
#include "Surface/TBSurfaceGL.h"

namespace {

// The quad: a triangle strip over the whole view; the buffer's first row at the top. Where the
// texture holds the buffer's rows bottom first, as GL counts a frame buffer's rows (to be copied
// into one with a blit), the texture's first row is at the bottom.
constexpr GLfloat kQuadVertices[] = {-1, -1, 0, 1, -1, 0, -1, 1, 0, 1, 1, 0};
constexpr GLfloat kQuadTextureCoordinates[] = {0, 1, 1, 1, 0, 0, 1, 0};
constexpr GLfloat kQuadTextureCoordinatesBottomFirst[] = {0, 0, 1, 0, 0, 1, 1, 1};
static_assert(sizeof(kQuadVertices) == 48 && sizeof(kQuadTextureCoordinates) == 32 &&
              sizeof(kQuadTextureCoordinatesBottomFirst) == 32);

// The frame quad's fragment shader: the texture alone. A program this plain is one that software
// rasterisers copy rather than shade (the lines' shader also adds a colour).
constexpr const char* kFrameFragmentShader = R"(precision mediump float;
varying vec2 fragmentTextureCoordinate;
uniform sampler2D pixelTexture;
void main()
{
    gl_FragColor = texture2D(pixelTexture, fragmentTextureCoordinate);
}
)";

// The smallest rectangle around both.
TBPixelRect unite(const TBPixelRect& a, const TBPixelRect& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    const int32_t x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    const int32_t x1 = std::max(a.x + a.width, b.x + b.width), y1 = std::max(a.y + a.height, b.y + b.height);
    return {x0, y0, x1 - x0, y1 - y0};
}

// Covers the marked cells of a grid (cellsX x cellsY cells of `side` pixels over width x height
// pixels) with few rectangles: each band's runs of marked cells, a run stacked onto the one in the
// band above where both span the same columns. take(cx, cy) says whether a cell is marked, and
// unmarks it.
template <typename Take>
void coverMarkedCells(int32_t cellsX, int32_t cellsY, int32_t side, int32_t width, int32_t height, Take take,
                      std::vector<TBPixelRect>& rects) {
    // Rectangles reaching the band above, which a run of the same span in this band extends.
    std::vector<TBPixelRect> open, next;
    for (int32_t cy = 0; cy < cellsY; ++cy) {
        next.clear();
        const int32_t top = cy * side;
        const int32_t bandHeight = std::min(top + side, height) - top;
        for (int32_t cx = 0; cx < cellsX;) {
            if (!take(cx, cy)) {
                ++cx;
                continue;
            }
            const int32_t start = cx++;
            while (cx < cellsX && take(cx, cy)) ++cx;
            const int32_t left = start * side;
            const int32_t right = std::min(cx * side, width);
            auto above = std::find_if(open.begin(), open.end(),
                                      [&](const TBPixelRect& r) { return r.x == left && r.width == right - left; });
            if (above != open.end()) {
                above->height += bandHeight;
                next.push_back(*above);
                open.erase(above);
            } else {
                next.push_back({left, top, right - left, bandHeight});
            }
        }
        rects.insert(rects.end(), open.begin(), open.end());
        open.swap(next);
    }
    rects.insert(rects.end(), open.begin(), open.end());
}

// The same pixels as few rectangles, in whole cells of `side` (within width x height): the parts
// a frame's passes copied one after the other come back as the region they make up.
void regroupInCells(std::vector<TBPixelRect>& rects, int32_t side, int32_t width, int32_t height) {
    if (rects.size() < 2 || width <= 0 || height <= 0) return;
    const int32_t cellsX = (width + side - 1) / side, cellsY = (height + side - 1) / side;
    std::vector<uint8_t> cells(static_cast<size_t>(cellsX) * static_cast<size_t>(cellsY), 0);
    for (const TBPixelRect& r : rects) {
        const int32_t x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
        const int32_t x1 = std::min(r.x + r.width, width), y1 = std::min(r.y + r.height, height);
        for (int32_t cy = y0 / side; y1 > y0 && cy <= (y1 - 1) / side; ++cy)
            for (int32_t cx = x0 / side; x1 > x0 && cx <= (x1 - 1) / side; ++cx)
                cells[static_cast<size_t>(cy) * static_cast<size_t>(cellsX) + static_cast<size_t>(cx)] = 1;
    }
    rects.clear();
    coverMarkedCells(cellsX, cellsY, side, width, height,
                     [&](int32_t cx, int32_t cy) {
                         uint8_t& cell = cells[static_cast<size_t>(cy) * static_cast<size_t>(cellsX) + static_cast<size_t>(cx)];
                         const bool marked = cell != 0;
                         cell = 0;
                         return marked;
                     },
                     rects);
}

TBPixelRect clipTo(const TBPixelRect& r, int32_t width, int32_t height) {
    const int32_t x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
    const int32_t x1 = std::min(r.x + r.width, width), y1 = std::min(r.y + r.height, height);
    return x1 > x0 && y1 > y0 ? TBPixelRect{x0, y0, x1 - x0, y1 - y0} : TBPixelRect{};
}

size_t alignedRowSize(int32_t width) {
    size_t bytes = static_cast<size_t>(width) * 4;
    return (bytes + TBSurfaceView::kRowAlignment - 1) / TBSurfaceView::kRowAlignment * TBSurfaceView::kRowAlignment;
}

// The views whose render thread runs. A view made at boot lives for the process: its thread is
// stopped when the process exits, before the GL driver's own statics go (a thread in the middle of
// a draw would otherwise run into them).
//
// The exit handler registered with the first thread is not enough on its own: the driver makes some
// of its statics at its first draw or shader compilation, after that handler was registered, and exit
// handlers run newest first. What stops the threads in time is a thread_local object of the main
// thread: exit(), and with it a return from main, runs the calling thread's thread_local destructors
// before any exit handler. The handler stays for a process that ends from another thread.
struct RenderThreads {
    std::mutex mutex;
    std::set<TBSurfaceView*> views;
};

RenderThreads& renderThreads() {
    static RenderThreads* threads = [] {
        auto* made = new RenderThreads();
        std::atexit([] { TBSurfaceView::stopAllRenderThreads(); });
        return made;
    }();
    return *threads;
}

struct RenderThreadsStopAtExit {
    ~RenderThreadsStopAtExit() { TBSurfaceView::stopAllRenderThreads(); }
};

// Made once, on the main thread, with its first render thread.
void stopRenderThreadsWhenMainExits() {
    if (!pf::isMainThread()) return;
    static thread_local RenderThreadsStopAtExit stopAtExit;
    (void)stopAtExit;
}

}  // namespace

void TBSurfaceView::stopAllRenderThreads() {
    std::set<TBSurfaceView*> views;
    {
        std::lock_guard<std::mutex> lock(renderThreads().mutex);
        views.swap(renderThreads().views);
    }
    for (TBSurfaceView* view : views) view->_stopRenderThread();
}

std::shared_ptr<TBSurfaceView> TBSurfaceView::create(const pf::Rect& frame) {
    std::shared_ptr<TBSurfaceView> view(new TBSurfaceView(frame));
    if (!view->_init()) return nullptr;
    return view;
}

TBSurfaceView::TBSurfaceView(const pf::Rect& frame) : pf::View(frame) {}

bool TBSurfaceView::_init() {
    layer()->setContentsScale(pf::Screen::scale());
    layer()->setOpaque(true);
    context_ = TBGLContext::create();
    if (!context_ || !context_->makeCurrent()) {
        TBLogError(TB_FUNC, "Failed to init OpenGL context.");
        context_.reset();
        return false;
    }
    readsBGRA_ = TBGLHasExtension("GL_EXT_read_format_bgra");
    unpacksRowLength_ = TBGLHasExtension("GL_EXT_unpack_subimage");
    lineWidth_ = 5.0f;
    lines_.clear();
    _startRenderThread();
    return true;
}

TBSurfaceView::~TBSurfaceView() {
    _stopRenderThread();
    if (displayLink_) displayLink_->invalidate();
    if (simulatorTimer_) simulatorTimer_->cancel();
    if (lockedCGContext_) unlockCGContext();
    _glFree();
}

void TBSurfaceView::_glDeleteObjects() {
    if (context_ && context_->makeCurrent()) {
        if (framebufferName_) glDeleteFramebuffers(1, &framebufferName_);
        if (renderbufferName_) glDeleteRenderbuffers(1, &renderbufferName_);
        if (framebufferTexture_) glDeleteTextures(1, &framebufferTexture_);
        if (textureFramebuffer_) glDeleteFramebuffers(1, &textureFramebuffer_);
        if (shaderProgram_) glDeleteProgram(shaderProgram_);
        if (frameProgram_) glDeleteProgram(frameProgram_);
        if (quadBufferName_) glDeleteBuffers(1, &quadBufferName_);
        if (textureUVBufferName_) glDeleteBuffers(1, &textureUVBufferName_);
        if (pixelTexture_) glDeleteTextures(1, &pixelTexture_);
        _invalidateLine();
    }
    framebufferName_ = renderbufferName_ = shaderProgram_ = quadBufferName_ = textureUVBufferName_ = pixelTexture_ = 0;
    frameProgram_ = framebufferTexture_ = textureFramebuffer_ = 0;
    blits_ = false;
    memoryTexture_ = {};
    textureWidth_ = textureHeight_ = 0;
    uploadedVersion_ = 0;
    glSetUp_ = false;
    linesWarm_ = false;
    frameKept_ = false;
    earlyUploaded_.clear();
    earlyUploadedWhole_ = false;
}

void TBSurfaceView::setPresentationTarget(std::shared_ptr<TBSurfacePresentationTarget> target) {
    if (target == target_) return;
    // The render thread deletes its objects and lets its context go; without it they go here.
    if (renderThread_.joinable())
        _stopRenderThread();
    else
        _glDeleteObjects();
    if (target_) target_->releaseContext();
    target_ = std::move(target);
    // The window's context, or one of the view's own again; the old one goes (and stops being
    // current) with the last reference.
    context_ = target_ ? target_->context() : TBGLContext::create();
    memory_ = target_ && target_->presentsFromMemory();
    if (context_ && (!target_ || target_->drawnFromAnyThread())) {
        // Its facts are asked on the render thread, where it is made current.
        _startRenderThread();
    } else if (context_ && context_->makeCurrent()) {
        readsBGRA_ = TBGLHasExtension("GL_EXT_read_format_bgra");
        unpacksRowLength_ = TBGLHasExtension("GL_EXT_unpack_subimage");
    }
    setNeedsDisplay();
}

bool TBSurfaceView::readBackFrame() {
    if (!target_) return presentedImage() != nullptr;
    if (idle_ || !window() || !pf::isApplicationActive()) return false;
    RenderFrame frame = _makeFrame();
    frame.readBack = true;
    bool drawn = false;
    _runOnDrawingThread([&] { drawn = _drawFrame(frame); });
    return drawn;
}

void TBSurfaceView::_glFree() {
    if (!context_ || !context_->makeCurrent()) return;
    _glDeleteObjects();
    {
        std::lock_guard<std::recursive_mutex> lock(pixelLock_);
        _textureFreeLocked();
    }
    context_->doneCurrent();
    context_.reset();
}

bool TBSurfaceView::makeContextCurrent() { return context_ && context_->makeCurrent(); }

bool TBSurfaceView::performWithContext(const std::function<void()>& fn) {
    bool ran = false;
    _runOnDrawingThread([&] {
        if (!makeContextCurrent()) return;
        glBindFramebuffer(GL_FRAMEBUFFER, target_ ? 0 : framebufferName_);
        ran = true;
        fn();
    });
    return ran;
}

int32_t TBSurfaceView::drawableWidth() const {
    return static_cast<int32_t>(std::lround(bounds().size.width * layer()->contentsScale()));
}

int32_t TBSurfaceView::drawableHeight() const {
    return static_cast<int32_t>(std::lround(bounds().size.height * layer()->contentsScale()));
}

// ---- Display link and redraw counting

void TBSurfaceView::didMoveToWindow() {
    std::weak_ptr<TBSurfaceView> weak = sharedAs<TBSurfaceView>();
    pf::postToMain([weak] {
        auto self = weak.lock();
        if (!self) return;
        self->display();
        if (!self->displayLink_) {
            self->displayLink_ = pf::DisplayLink::create([weak](pf::DisplayLink&) {
                if (auto view = weak.lock()) view->_displayLinkTimerCallback();
            });
            self->displayLink_->addToRunLoop(pf::mainRunLoop());
        }
    });
}

void TBSurfaceView::setNeedsDisplay() {
    needsDisplayCount_.store(kRedrawsPerRequest);
    // Another thread's request comes with a pass it committed (the decoder's frame): the render
    // thread, which copied it already, shows it at once instead of at the next tick. Main's come
    // with what main changed, which its tick hands over.
    if (pf::isMainThread()) return;
    lastOffMainRequest_.store(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::steady_clock::now().time_since_epoch())
                                  .count());
    {
        std::lock_guard<std::mutex> lock(renderLock_);
        presentWanted_ = true;
    }
    renderWake_.notify_one();
}

void TBSurfaceView::setNeedsDisplayInRect(const TBPixelRect& rect) {
    if (!rect.empty()) redrawParts_.push_back(rect);
    setNeedsDisplay();
}

void TBSurfaceView::_displayLinkTimerCallback() {
    presentable_.store(!idle_ && window() && pf::isApplicationActive());
    int count = needsDisplayCount_.load();
    do {
        if (count < 1) return;
    } while (!needsDisplayCount_.compare_exchange_weak(count, count - 1));
    if (idle_ ? display() : _displayPixelBuffer()) return;
    _oweRedraw();
}

void TBSurfaceView::_oweRedraw() {
    // Not drawn: owe it again, without going past a fresh request's count.
    int count = needsDisplayCount_.load();
    while (count < kRedrawsPerRequest && !needsDisplayCount_.compare_exchange_weak(count, count + 1)) {
    }
}

bool TBSurfaceView::display() {
    if (idle_) {
        TBLog(TB_FUNC, "surfaceView on idle, silently fail");
        return true;
    }
    if (layer()->presentsWithTransaction() && pf::Transaction::depth() > 0) {
        // Shown when the transaction commits, in the same window update as the changes made in it.
        if (!presentOnCommit_) {
            presentOnCommit_ = true;
            std::weak_ptr<TBSurfaceView> weak = sharedAs<TBSurfaceView>();
            pf::Transaction::addCommitHandler([weak] {
                auto self = weak.lock();
                if (!self) return;
                self->presentOnCommit_ = false;
                if (!self->idle_) self->_displayPixelBuffer();
            });
        }
        return true;
    }
    return _displayPixelBuffer();
}

TBSurfaceView::RenderFrame TBSurfaceView::_makeFrame() {
    // What the target lays over the frame is made first (it may ask for another frame).
    if (target_) target_->willHandOverFrame();
    RenderFrame frame;
    frame.target = target_.get();
    frame.drawableWidth = drawableWidth();
    frame.drawableHeight = drawableHeight();
    frame.scale = layer()->contentsScale();
    frame.lines.reserve(lines_.size());
    for (const auto& line : lines_) {
        if (auto copy = line ? line->copy() : nullptr) frame.lines.push_back(std::move(copy));
    }
    if (lineBezierPath_) {
        for (const pf::Point& p : TBPathControlPoints(*lineBezierPath_)) frame.pathPoints.push_back(glPointFromCGPoint(p));
    }
    frame.redrawParts = std::move(redrawParts_);
    redrawParts_.clear();
    // Only main makes the buffer: its size comes from the view.
    if (!baseAddress_.load()) {
        std::lock_guard<std::recursive_mutex> lock(pixelLock_);
        if (pixels_.empty()) _textureAllocLocked();
    }
    return frame;
}

bool TBSurfaceView::_displayPixelBuffer() {
    if (!window() || !pf::isApplicationActive()) return false;
    presentable_.store(true);
    RenderFrame frame = _makeFrame();
    if (!renderThread_.joinable()) {
        // The window's context lives here: drawn on this thread.
        std::vector<TBPixelRect> parts = frame.redrawParts;
        const bool drawn = _drawFrame(frame);
        if (!drawn) redrawParts_.insert(redrawParts_.end(), parts.begin(), parts.end());
        return drawn;
    }
    {
        std::lock_guard<std::mutex> lock(renderLock_);
        if (pendingFrame_) {
            // Not taken yet: the newer frame replaces it and draws its parts too.
            frame.redrawParts.insert(frame.redrawParts.end(), pendingFrame_->redrawParts.begin(),
                                     pendingFrame_->redrawParts.end());
            skippedFrames_.fetch_add(1);
        }
        pendingFrame_ = std::move(frame);
    }
    renderWake_.notify_one();
    return true;
}

bool TBSurfaceView::_drawFrame(const RenderFrame& frame) {
    if (memory_ && frame.target) return _presentFromMemory(frame);
    TBSurfacePresentationTarget* const target = frame.target;
    bool kept = frameKept_;
    if (target) {
        int32_t width = 0, height = 0;
        if (!target->beginFrame(targetFramebuffer_, width, height)) return false;
        // What the target laid over the kept frame lies in it too: a frame read back is drawn whole.
        kept = kept && !frame.readBack && target->keepsFrame() && width == framebufferWidth_ &&
               height == framebufferHeight_;
        framebufferWidth_ = width;
        framebufferHeight_ = height;
    } else if (!makeContextCurrent()) {
        return false;
    }
    if (!glSetUp_) {
        glSetUp_ = true;
        kept = false;
        if (!_glSetup(frame.drawableWidth, frame.drawableHeight, target != nullptr))
            TBLogError(TB_FUNC, "Problem initializing OpenGL buffers.");
    }
    if (target) {
        // The window's size may change from one frame to the next.
        glViewport(0, 0, framebufferWidth_, framebufferHeight_);
        glUseProgram(shaderProgram_);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, target ? targetFramebuffer_ : framebufferName_);
    if (!linesWarm_) {
        linesWarm_ = true;
        _warmUpLines();
    }
    FramePlan plan;
    const auto taken = std::chrono::steady_clock::now();
    _planFrame(frame, kept, plan);
    const auto uploaded = std::chrono::steady_clock::now();
    plan.stats.taken = taken;
    plan.stats.upload = uploaded - taken;
    const int32_t fbWidth = framebufferWidth_, fbHeight = framebufferHeight_;
    const uint64_t fbArea = static_cast<uint64_t>(std::max(fbWidth, 0)) * static_cast<uint64_t>(std::max(fbHeight, 0));
    const bool whole = plan.whole;
    const std::vector<TBPixelRect>& changed = plan.changed;
    FrameStats& stats = plan.stats;
    const GLuint drawnFramebuffer = target ? targetFramebuffer_ : framebufferName_;
    if (whole) {
        glDisable(GL_SCISSOR_TEST);
        const bool copied = _copyTexture({{0, 0, fbWidth, fbHeight}}, drawnFramebuffer);
        _drawScene(frame, !copied);
        stats.wholeFrame = true;
        stats.drawnRects = 1;
        stats.drawnPixels = fbArea;
    } else {
        const bool copied = _copyTexture(changed, drawnFramebuffer);
        glEnable(GL_SCISSOR_TEST);
        for (const TBPixelRect& r : changed) {
            glScissor(r.x, r.y, r.width, r.height);
            _drawScene(frame, !copied);
            stats.drawnPixels += r.area();
        }
        glDisable(GL_SCISSOR_TEST);
        stats.drawnRects = static_cast<uint32_t>(changed.size());
    }
    lastOverlay_ = plan.overlay;

    if (target) {
        if (frame.readBack || target->readsBackFrame()) _readBack(frame.scale, true);
        target->endFrame(whole ? nullptr : &changed);
    } else {
        // Shown once drawn: the render thread waits for it, main does not. Read back when someone
        // asks for the picture, not at every frame.
        glFinish();
        readBackStale_.store(true);
        presentCount_.fetch_add(1);
    }
    frameKept_ = true;
    stats.draw = std::chrono::steady_clock::now() - uploaded;
    {
        std::lock_guard<std::mutex> lock(resultLock_);
        frameStats_ = stats;
    }

    GLenum error = glGetError();
    if (error != GL_NO_ERROR) {
        TBLogError(TB_FUNC, "glGetError:%x invalid? %d", error, error == GL_INVALID_OPERATION);
        frameKept_ = false;
        return false;
    }
    _frameShown(plan);
    return true;
}

void TBSurfaceView::_frameShown(const FramePlan& plan) {
    std::function<void(uint64_t)> observer;
    {
        std::lock_guard<std::mutex> lock(resultLock_);
        observer = drawObserver_;
    }
    if (!plan.deferContent) shownVersion_ = uploadedVersion_;
    // Passes left for their frame's own draw, which the frames' end shows if it never comes.
    contentDeferred_ = plan.deferContent && (earlyUploadedWhole_ || !earlyUploaded_.empty() ||
                                             contentVersion_.load() != uploadedVersion_);
    if (observer) observer(shownVersion_);
}

void TBSurfaceView::_planFrame(const RenderFrame& frame, bool kept, FramePlan& plan) {
    const int32_t fbWidth = framebufferWidth_, fbHeight = framebufferHeight_;
    const std::optional<TBPixelRect> overlay = _overlayBounds(frame, fbWidth, fbHeight);
    // What main changed: where the lines are now and were, and the parts it asked for.
    std::vector<TBPixelRect> mainParts;
    for (const auto& lines : {overlay, lastOverlay_}) {
        if (!lines) continue;
        const TBPixelRect part = clipTo(*lines, fbWidth, fbHeight);
        if (!part.empty()) mainParts.push_back(part);
    }
    for (const TBPixelRect& r : frame.redrawParts) {
        const TBPixelRect part = clipTo(r, fbWidth, fbHeight);
        if (!part.empty()) mainParts.push_back(part);
    }
    const auto areaOf = [](const std::vector<TBPixelRect>& rects) {
        uint64_t area = 0;
        for (const auto& r : rects) area += r.area();
        return area;
    };
    const uint64_t fbArea = static_cast<uint64_t>(std::max(fbWidth, 0)) * static_cast<uint64_t>(std::max(fbHeight, 0));
    // The content is left for its own draw only where the frame buffer keeps the last frame and
    // main's parts are drawn alone.
    const bool deferContent = frame.deferContent && kept && textureWidth_ > 0 && areaOf(mainParts) * 2 <= fbArea;

    std::vector<TBPixelRect> uploaded;
    bool wholeUpload = false;
    if (!deferContent) {
        mainContentPending_.store(false);
        wholeUpload = _uploadPixelBuffer(uploaded);
        // What was copied early and no draw showed yet.
        if (wholeUpload) {
            // The copy just made holds it all.
        } else if (earlyUploadedWhole_) {
            uploaded.assign(1, TBPixelRect{0, 0, textureWidth_, textureHeight_});
            wholeUpload = true;
        } else {
            uploaded.insert(uploaded.end(), earlyUploaded_.begin(), earlyUploaded_.end());
        }
        earlyUploaded_.clear();
        earlyUploadedWhole_ = false;
        if (!wholeUpload) regroupInCells(uploaded, kChangeCellSide, textureWidth_, textureHeight_);
    }

    // What differs from the frame the frame buffer holds: the uploaded parts where the texture
    // shows them (a pixel more around, for the filtering of a scaled picture), and main's parts.
    std::vector<TBPixelRect> changed;
    bool whole = !kept || wholeUpload || textureWidth_ <= 0 || textureHeight_ <= 0;
    if (!whole) {
        const double sx = double(fbWidth) / textureWidth_, sy = double(fbHeight) / textureHeight_;
        for (const TBPixelRect& r : uploaded) {
            const int32_t x0 = static_cast<int32_t>(std::floor(r.x * sx)) - 1;
            const int32_t x1 = static_cast<int32_t>(std::ceil((r.x + r.width) * sx)) + 1;
            // GL rows count from the bottom; the buffer's first row is the top.
            const int32_t y0 = fbHeight - static_cast<int32_t>(std::ceil((r.y + r.height) * sy)) - 1;
            const int32_t y1 = fbHeight - static_cast<int32_t>(std::floor(r.y * sy)) + 1;
            const TBPixelRect part = clipTo({x0, y0, x1 - x0, y1 - y0}, fbWidth, fbHeight);
            if (!part.empty()) changed.push_back(part);
        }
        changed.insert(changed.end(), mainParts.begin(), mainParts.end());
        if (changed.size() > kMaxDrawnRects) {
            TBPixelRect around;
            for (const auto& r : changed) around = unite(around, r);
            changed = {around};
        }
        // Drawing most of the frame in parts costs more than drawing it once; main's parts alone
        // were measured above.
        if (!deferContent && areaOf(changed) * 2 > fbArea) whole = true;
    }
    plan.overlay = overlay;
    plan.changed = std::move(changed);
    plan.whole = whole;
    plan.deferContent = deferContent;
    plan.stats = {};
    plan.stats.uploadRects = static_cast<uint32_t>(uploaded.size());
    for (const auto& r : uploaded) plan.stats.uploadedPixels += r.area();
}

bool TBSurfaceView::_copyTexture(const std::vector<TBPixelRect>& parts, GLuint framebuffer) {
    // Pixel for pixel only: a scaled picture is drawn, filtered.
    if (!blits_ || blitFailed_ || !pixelTexture_ || textureWidth_ != framebufferWidth_ ||
        textureHeight_ != framebufferHeight_)
        return false;
    if (!textureFramebuffer_) {
        glGenFramebuffers(1, &textureFramebuffer_);
        glBindFramebuffer(GL_FRAMEBUFFER, textureFramebuffer_);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, pixelTexture_, 0);
        const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        blitFailed_ = !complete;
        if (!complete) {
            // The texture cannot be read as a frame buffer here: drawn, from now on (its rows stay
            // bottom first).
            glDeleteFramebuffers(1, &textureFramebuffer_);
            textureFramebuffer_ = 0;
            return false;
        }
    }
    // Outside a scissor, in whole parts: a blit that is scissored or converts is drawn after all.
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, textureFramebuffer_);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
    for (const TBPixelRect& r : parts)
        glBlitFramebuffer(r.x, r.y, r.x + r.width, r.y + r.height, r.x, r.y, r.x + r.width, r.y + r.height,
                          GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    return true;
}

void TBSurfaceView::_drawScene(const RenderFrame& frame, bool drawTexture) {
    if (!drawTexture) {
        _drawLines(frame);
        return;
    }
    // The frame's quad covers every pixel, opaque: clearing first would fill the frame once more
    // for nothing (a second pass over megabytes for a software rasteriser). Without a texture
    // there is no quad.
    if (!pixelTexture_ || textureWidth_ <= 0) glClear(GL_COLOR_BUFFER_BIT);
    glBindTexture(GL_TEXTURE_2D, pixelTexture_);
    // Shown pixel for pixel, the texture is sampled without filtering.
    const bool oneToOne = textureWidth_ == framebufferWidth_ && textureHeight_ == framebufferHeight_;
    if (pixelTexture_ && oneToOne != textureNearest_) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, oneToOne ? GL_NEAREST : GL_LINEAR);
        textureNearest_ = oneToOne;
    }
    if (frameProgram_) glUseProgram(frameProgram_);
    glDisableVertexAttribArray(kColorAttribute);
    glBindBuffer(GL_ARRAY_BUFFER, quadBufferName_);
    glVertexAttribPointer(kPositionAttribute, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(kPositionAttribute);
    glBindBuffer(GL_ARRAY_BUFFER, textureUVBufferName_);
    glVertexAttribPointer(kTextureCoordinateAttribute, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(kTextureCoordinateAttribute);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    if (frameProgram_) glUseProgram(shaderProgram_);
    _drawLines(frame);
}

void TBSurfaceView::_drawLines(const RenderFrame& frame) {
    _renderLine();
    for (const auto& line : frame.lines) line->draw();
}

std::optional<TBPixelRect> TBSurfaceView::_overlayBounds(const RenderFrame& frame, int32_t width,
                                                         int32_t height) const {
    const double w = width, h = height;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0, pad = 0;
    bool any = false;
    const auto add = [&](float gx, float gy, float lineWidth) {
        const double x = (double(gx) + 1) / 2 * w, y = (double(gy) + 1) / 2 * h;
        if (!std::isfinite(x) || !std::isfinite(y)) return;
        if (!any) x0 = x1 = x, y0 = y1 = y;
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
        pad = std::max(pad, double(lineWidth));
        any = true;
    };
    if (linePointCount_ > 0) {
        for (const _TBVector2& g : frame.pathPoints) add(g.x, g.y, lineWidth_);
    }
    for (const auto& line : frame.lines) {
        const int64_t n = line->numberOfPoints();
        for (int64_t i = 0; i < n; ++i) {
            if (auto point = line->pointAtIndex(i)) add(point->position.x, point->position.y, line->lineWidth());
        }
    }
    if (!any) return std::nullopt;
    // Half the width on either side, and a little more for the ends and the rasteriser's rounding.
    const double margin = std::ceil(pad / 2) + 3;
    const auto lo = [](double v) { return static_cast<int32_t>(std::clamp(std::floor(v), -1e6, 1e6)); };
    const auto hi = [](double v) { return static_cast<int32_t>(std::clamp(std::ceil(v), -1e6, 1e6)); };
    const int32_t left = lo(x0 - margin), bottom = lo(y0 - margin);
    return TBPixelRect{left, bottom, hi(x1 + margin) - left, hi(y1 + margin) - bottom};
}

void TBSurfaceView::finishRendering() {
    if (!renderThread_.joinable()) return;
    std::unique_lock<std::mutex> lock(renderLock_);
    renderDone_.wait(lock, [this] {
        return !pendingFrame_ && !renderBusy_ && !renderJob_ && !targetJob_ && !presentWanted_;
    });
}

TBSurfaceView::FrameStats TBSurfaceView::lastFrameStats() {
    if (std::this_thread::get_id() != renderThread_.get_id()) finishRendering();
    std::lock_guard<std::mutex> lock(resultLock_);
    return frameStats_;
}

uint64_t TBSurfaceView::presentCount() {
    if (pf::isMainThread()) finishRendering();
    return presentCount_.load();
}

void TBSurfaceView::setDrawObserver(std::function<void(uint64_t shownVersion)> observer) {
    std::lock_guard<std::mutex> lock(resultLock_);
    drawObserver_ = std::move(observer);
}

std::shared_ptr<const pf::Image> TBSurfaceView::presentedImage() {
    if (pf::isMainThread()) {
        finishRendering();
        if (readBackStale_.load() && !target_) {
            const double scale = layer()->contentsScale();
            _runOnDrawingThread([this, scale] {
                if (!framebufferName_ || !makeContextCurrent()) return;
                glBindFramebuffer(GL_FRAMEBUFFER, framebufferName_);
                _readBack(scale, false);
            });
        }
    }
    std::lock_guard<std::mutex> lock(resultLock_);
    return presentedImage_;
}

// Rows come from GL bottom first.
void TBSurfaceView::_readBack(double scale, bool toTarget) {
    readBackStale_.store(false);
    int32_t w = framebufferWidth_;
    int32_t h = framebufferHeight_;
    if ((framebufferName_ == 0 && !toTarget) || w <= 0 || h <= 0) return;
    auto image = _readBackImage(w, h, scale);
    if (!image) return;
    const size_t rowBytes = static_cast<size_t>(w) * 4;
    // Read in the frame buffer's own byte order where GL names it (no conversion inside GL); R, G,
    // B, A, which every frame buffer can give, otherwise.
    GLint format = 0, type = 0;
    glGetIntegerv(GL_IMPLEMENTATION_COLOR_READ_FORMAT, &format);
    glGetIntegerv(GL_IMPLEMENTATION_COLOR_READ_TYPE, &type);
    const bool bgra = readsBGRA_ && format == GL_BGRA_EXT && type == GL_UNSIGNED_BYTE;
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // Straight into the picture's rows, without a frame-sized buffer between; GL gives the bottom
    // row first, so the rows are turned over after, in the same pass that makes the pixels opaque
    // (and puts R, G, B, A in the picture's B, G, R, A order).
    uint8_t* const data = image->mutableData();
    const size_t stride = image->stride();
    std::vector<uint8_t> rows;
    const uint8_t* read = data;
    size_t readStride = stride;
    if (stride != rowBytes) {
        rows.resize(rowBytes * static_cast<size_t>(h));
        read = rows.data();
        readStride = rowBytes;
    }
    glReadPixels(0, 0, w, h, bgra ? GL_BGRA_EXT : GL_RGBA, GL_UNSIGNED_BYTE, const_cast<uint8_t*>(read));
    const auto opaque = [bgra](uint32_t v) {
        if (!bgra) v = (v & 0xFF00FF00u) | ((v & 0xFFu) << 16) | ((v >> 16) & 0xFFu);
        return v | 0xFF000000u;  // the layer is opaque
    };
    const auto convert = [&](uint8_t* to, const uint8_t* from) {
        for (int32_t x = 0; x < w; ++x) {
            uint32_t v;
            std::memcpy(&v, from + 4 * x, 4);
            v = opaque(v);
            std::memcpy(to + 4 * x, &v, 4);
        }
    };
    std::vector<uint8_t> row(rowBytes);
    for (int32_t y = 0; y < (h + 1) / 2; ++y) {
        uint8_t* top = data + stride * static_cast<size_t>(y);
        uint8_t* bottom = data + stride * static_cast<size_t>(h - 1 - y);
        const uint8_t* readTop = read + readStride * static_cast<size_t>(y);
        const uint8_t* readBottom = read + readStride * static_cast<size_t>(h - 1 - y);
        std::memcpy(row.data(), readTop, rowBytes);
        convert(top, readBottom);
        if (bottom != top) convert(bottom, row.data());
    }
    _publishReadBack(std::move(image));
    readBackCount_.fetch_add(1);
    if (toTarget) presentCount_.fetch_add(1);
}

std::shared_ptr<pf::Image> TBSurfaceView::_readBackImage(int32_t width, int32_t height, double scale) {
    // Read back at the display's rate while the picture is shown moved or scaled: the picture
    // before the last is written again once no caller of presentedImage() holds it.
    std::shared_ptr<pf::Image> spare = std::move(readBackSpare_);
    if (spare && spare.use_count() == 1 && spare->pixelWidth() == width && spare->pixelHeight() == height &&
        spare->scale() == scale)
        return spare;
    return pf::Image::create(width, height, scale);
}

void TBSurfaceView::_publishReadBack(std::shared_ptr<pf::Image> image) {
    {
        std::lock_guard<std::mutex> lock(resultLock_);
        presentedImage_ = image;
    }
    readBackSpare_ = std::exchange(readBackShown_, std::move(image));
}

void TBSurfaceView::drawRect(pf::GraphicsContext& context, const pf::Rect&) {
    if (auto image = presentedImage()) context.drawImage(*image, bounds());
}

bool TBSurfaceView::writePresentedPNG(const std::string& path) {
    auto image = presentedImage();
    return image && image->writePNG(path);
}

// ---- GL set-up

// The first line drawn in a context makes the GL driver build its code for lines: tens of
// milliseconds on a software rasteriser, which the pen's first stroke would otherwise wait for on
// the main thread. A line with no colour at all, blended over the frame, leaves every pixel as it is.
void TBSurfaceView::_warmUpLines() {
    auto line = TBSurfaceLine::surfaceLineWithCapacity(2);
    if (!line) return;
    TBSurfacePoint point;
    point.color = TBSurfaceColorMake(0, 0, 0, 0);
    line->addPoint(point);
    point.position.x = 0.5f;
    line->addPoint(point);
    glUseProgram(shaderProgram_);
    line->draw();
}

bool TBSurfaceView::_glSetup(int32_t width, int32_t height, bool withLine) {
    bool ok = _glInit(width, height);
    _glSceneSetup();
    if (withLine) _lineSetup();
    return ok;
}

bool TBSurfaceView::_glInit(int32_t width, int32_t height) {
    bool ok = true;
    glDisable(GL_DEPTH_TEST);
    // Copied early, the texture holds the buffer's rows first row first; once the frame is copied
    // with blits, it holds them bottom first: all of it is copied again.
    const auto blitsFrom = [this](bool blits) {
        if (blits != blits_) uploadedVersion_ = 0;
        blits_ = blits;
        blitFailed_ = false;
    };
    if (target_) {
        // A window's frame buffer may lack the texture's alpha: a blit there is a draw, one that
        // costs more than the frame's quad.
        blitsFrom(false);
        return _glInitProgram() && ok;
    }
    glGenFramebuffers(1, &framebufferName_);
    glBindFramebuffer(GL_FRAMEBUFFER, framebufferName_);
    // OpenGL ES 3 copies the texture into the view's own frame buffer with a blit, where nothing is
    // scaled: a copy of memory, the frame buffer in the texture's B, G, R, A order.
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    int major = 0;
    if (version && std::sscanf(version, "OpenGL ES %d", &major) == 1 && major >= 3) {
        glGenTextures(1, &framebufferTexture_);
        glBindTexture(GL_TEXTURE_2D, framebufferTexture_);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_BGRA_EXT, width, height, 0, GL_BGRA_EXT, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, framebufferTexture_, 0);
        if (glGetError() == GL_NO_ERROR && glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
            framebufferWidth_ = width;
            framebufferHeight_ = height;
            blitsFrom(true);
            return _glInitProgram() && ok;
        }
        // Not a frame buffer here: the usual colour buffer.
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
        glDeleteTextures(1, &framebufferTexture_);
        framebufferTexture_ = 0;
    }
    blitsFrom(false);
    glGenRenderbuffers(1, &renderbufferName_);
    glBindRenderbuffer(GL_RENDERBUFFER, renderbufferName_);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8_OES, width, height);
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &framebufferWidth_);
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &framebufferHeight_);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbufferName_);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        TBLogError(TB_FUNC, "Failure with framebuffer generation");
        ok = false;
    }
    return _glInitProgram() && ok;
}

bool TBSurfaceView::_glInitProgram() {
    auto vertexSource = _vertexShaderSource();
    auto fragmentSource = _fragmentShaderSource();
    if (!vertexSource || !fragmentSource)
        TBLogError(TB_FUNC, "Shader couldn't be found. Make sure it copied in the Resources folder");
    const char* attributeNames[] = {"position", "textureCoordinate", "vertexColor"};
    const GLuint attributeLocations[] = {kPositionAttribute, kTextureCoordinateAttribute, kColorAttribute};
    GLuint program = 0;
    if (!TBBuildGLProgram(vertexSource ? vertexSource->c_str() : nullptr,
                          fragmentSource ? fragmentSource->c_str() : nullptr, 3, attributeNames, attributeLocations,
                          0, nullptr, nullptr, &program)) {
        TBLogError(TB_FUNC, "Failed to load shaders");
        return false;
    }
    shaderProgram_ = program;
    GLuint frame = 0;
    // Without it the frame is drawn with the lines' program.
    if (TBBuildGLProgram(vertexSource->c_str(), kFrameFragmentShader, 3, attributeNames, attributeLocations, 0, nullptr,
                         nullptr, &frame))
        frameProgram_ = frame;
    glViewport(0, 0, framebufferWidth_, framebufferHeight_);
    glUseProgram(shaderProgram_);
    return true;
}

void TBSurfaceView::_glSceneSetup() {
    glClearColor(1, 0, 0, 1);
    glGenBuffers(1, &quadBufferName_);
    glBindBuffer(GL_ARRAY_BUFFER, quadBufferName_);
    quadBufferSize_ = sizeof(kQuadVertices);
    glBufferData(GL_ARRAY_BUFFER, quadBufferSize_, kQuadVertices, GL_STATIC_DRAW);
    glGenBuffers(1, &textureUVBufferName_);
    glBindBuffer(GL_ARRAY_BUFFER, textureUVBufferName_);
    textureUVBufferSize_ = sizeof(kQuadTextureCoordinates);
    glBufferData(GL_ARRAY_BUFFER, textureUVBufferSize_, blits_ ? kQuadTextureCoordinatesBottomFirst : kQuadTextureCoordinates,
                 GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

std::optional<std::string> TBSurfaceView::_sourceNamed(const std::string& name, const std::string& type) {
    std::string path = TBSurfaceShaderDirectory() + "/" + name + "." + type;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        TBLogError(TB_FUNC, "Cannot find shader: %s.%s", name.c_str(), type.c_str());
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::optional<std::string> TBSurfaceView::_vertexShaderSource() { return _sourceNamed("TBSurfaceShader", "vsh"); }
std::optional<std::string> TBSurfaceView::_fragmentShaderSource() { return _sourceNamed("TBSurfaceShader", "fsh"); }

// ---- Pixel buffer and texture

TBSize TBSurfaceView::pixelSurfaceSize() const {
    std::lock_guard<std::mutex> lock(sizeLock_);
    return pixelSurfaceSize_;
}

void TBSurfaceView::setPixelSurfaceSize(TBSize size) {
    {
        std::lock_guard<std::mutex> lock(sizeLock_);
        pixelSurfaceSize_ = size;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(pixelLock_);
        _textureFreeLocked();
        _textureAllocLocked();
    }
    // The fresh buffer is copied before the display link draws it.
    _wakeForUpload();
}

TBSize TBSurfaceView::_actualPixelSurfaceSize() const {
    TBSize size = pixelSurfaceSize();
    if (!(size.width > 0 && size.height > 0)) {
        double scale = layer()->contentsScale();
        size = {bounds().size.width * scale, bounds().size.height * scale};
    }
    // The buffer keeps the frame's own orientation: the decoder writes frames of the agreed size, and
    // a window may be portrait. Turned landscape, a portrait frame would lose its lower rows and be
    // stretched across the other way into a share of the window.
    return {std::ceil(size.width), std::ceil(size.height)};
}

void TBSurfaceView::_textureAllocLocked() {
    TBSize size = _actualPixelSurfaceSize();
    if (!pixels_.empty() && bufferWidth_.load() == size.width && bufferHeight_.load() == size.height) {
        TBLog(TB_FUNC, "Pixel Buffer has the right size. Avoid a new alloc");
        return;
    }
    // The size comes from the desktop: nothing that is not a plain, bounded number reaches the
    // integer conversion or the allocator.
    if (!(size.width >= 1 && size.height >= 1 && size.width <= kMaxPixelBufferSide &&
          size.height <= kMaxPixelBufferSide)) {
        TBLogError(TB_FUNC, "failed to CVPixelBufferCreate");
        return;
    }
    int32_t width = static_cast<int32_t>(size.width);
    int32_t height = static_cast<int32_t>(size.height);
    TBLog(TB_FUNC, "Alloc Pixel Buffer: %d x %d", width, height);
    size_t rowSize = alignedRowSize(width);
    try {
        pixels_.assign(rowSize * static_cast<size_t>(height), 0);
    } catch (const std::bad_alloc&) {
        pixels_ = {};
        TBLogError(TB_FUNC, "failed to CVPixelBufferCreate");
        return;
    }
    cellsX_ = (width + kChangeCellSide - 1) / kChangeCellSide;
    cellsY_ = (height + kChangeCellSide - 1) / kChangeCellSide;
    changedCells_ = std::make_unique<std::atomic<uint8_t>[]>(static_cast<size_t>(cellsX_) * static_cast<size_t>(cellsY_));
    allChanged_ = true;
    rowSize_.store(rowSize);
    bufferWidth_.store(width);
    bufferHeight_.store(height);
    baseAddress_.store(pixels_.data());
    contentVersion_.fetch_add(1);
}

void TBSurfaceView::_textureFreeLocked() {
    baseAddress_.store(nullptr);
    rowSize_.store(0);
    bufferWidth_.store(0);
    bufferHeight_.store(0);
    pixels_ = {};
    changedCells_.reset();
    cellsX_ = cellsY_ = 0;
    allChanged_ = true;
    // The texture keeps its name and its storage, the drawing thread's: it is made again for the
    // next buffer when that buffer's size differs, and the next buffer is copied in whole.
}

bool TBSurfaceView::_ensureTexture() {
    int32_t width = bufferWidth_.load();
    int32_t height = bufferHeight_.load();
    if (width <= 0 || height <= 0) return false;
    if (memory_) {
        if (textureWidth_ == width && textureHeight_ == height) return true;
        try {
            memoryTexture_.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0);
        } catch (const std::bad_alloc&) {
            memoryTexture_ = {};
            textureWidth_ = textureHeight_ = 0;
            return false;
        }
        textureWidth_ = width;
        textureHeight_ = height;
        uploadedVersion_ = 0;
        return true;
    }
    if (pixelTexture_ && textureWidth_ == width && textureHeight_ == height) return true;
    if (!pixelTexture_) glGenTextures(1, &pixelTexture_);
    glBindTexture(GL_TEXTURE_2D, pixelTexture_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    textureNearest_ = false;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // B, G, R, A texels as the buffer holds them (EXT_texture_format_BGRA8888 wants BGRA as the
    // internal format too).
    while (glGetError() != GL_NO_ERROR) {
    }
    glTexImage2D(GL_TEXTURE_2D, 0, GL_BGRA_EXT, width, height, 0, GL_BGRA_EXT, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    if (glGetError() != GL_NO_ERROR) {
        TBLogError(TB_FUNC, "failed to CVOpenGLESTextureCacheCreateTextureFromImage");
        textureWidth_ = textureHeight_ = 0;
        return false;
    }
    textureWidth_ = width;
    textureHeight_ = height;
    uploadedVersion_ = 0;
    return true;
}

// There is no shared texture memory here: what changed is copied into the texture on the drawing
// thread, under the buffer's lock so a decoder pass is never shown half done. Unchanged frames and
// unchanged cells are not copied again. Only main makes the buffer (_makeFrame).
bool TBSurfaceView::_uploadPixelBuffer(std::vector<TBPixelRect>& uploaded) {
    uploaded.clear();
    std::lock_guard<std::recursive_mutex> lock(pixelLock_);
    if (pixels_.empty() || !_ensureTexture()) return false;
    uint64_t version = contentVersion_.load();
    if (version == uploadedVersion_) return false;
    int32_t width = bufferWidth_.load();
    int32_t height = bufferHeight_.load();
    size_t rowSize = rowSize_.load();
    // A fresh texture holds nothing yet.
    const bool whole = allChanged_ || uploadedVersion_ == 0;
    if (whole) {
        for (size_t i = 0, n = static_cast<size_t>(cellsX_) * static_cast<size_t>(cellsY_); i < n; ++i)
            changedCells_[i].store(0, std::memory_order_relaxed);
        uploaded.push_back({0, 0, width, height});
    } else {
        _takeChangedRectsLocked(uploaded);
    }
    allChanged_ = false;
    uploadedVersion_ = version;
    if (memory_) {
        const size_t textureRow = static_cast<size_t>(width) * 4;
        for (const TBPixelRect& r : uploaded) {
            for (int32_t y = r.y; y < r.y + r.height; ++y)
                std::memcpy(memoryTexture_.data() + textureRow * static_cast<size_t>(y) + static_cast<size_t>(r.x) * 4,
                            pixels_.data() + rowSize * static_cast<size_t>(y) + static_cast<size_t>(r.x) * 4,
                            static_cast<size_t>(r.width) * 4);
        }
        return whole;
    }
    glBindTexture(GL_TEXTURE_2D, pixelTexture_);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    for (const TBPixelRect& r : uploaded) {
        const uint8_t* first = pixels_.data() + rowSize * static_cast<size_t>(r.y) + static_cast<size_t>(r.x) * 4;
        if (blits_) {
            // Row by row, the buffer's first row to the texture's last: GL's rows count from the
            // bottom, and the frame buffer is then filled from the texture row for row, a copy.
            for (int32_t y = 0; y < r.height; ++y) {
                glTexSubImage2D(GL_TEXTURE_2D, 0, r.x, height - 1 - (r.y + y), r.width, 1, GL_BGRA_EXT,
                                GL_UNSIGNED_BYTE, first + rowSize * static_cast<size_t>(y));
            }
        } else if (r.width == width && rowSize == static_cast<size_t>(width) * 4) {
            glTexSubImage2D(GL_TEXTURE_2D, 0, r.x, r.y, r.width, r.height, GL_BGRA_EXT, GL_UNSIGNED_BYTE, first);
        } else if (unpacksRowLength_) {
            glPixelStorei(GL_UNPACK_ROW_LENGTH_EXT, static_cast<GLint>(rowSize / 4));
            glTexSubImage2D(GL_TEXTURE_2D, 0, r.x, r.y, r.width, r.height, GL_BGRA_EXT, GL_UNSIGNED_BYTE, first);
            glPixelStorei(GL_UNPACK_ROW_LENGTH_EXT, 0);
        } else {
            for (int32_t y = 0; y < r.height; ++y) {
                glTexSubImage2D(GL_TEXTURE_2D, 0, r.x, r.y + y, r.width, 1, GL_BGRA_EXT, GL_UNSIGNED_BYTE,
                                first + rowSize * static_cast<size_t>(y));
            }
        }
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    return whole;
}

void TBSurfaceView::_takeChangedRectsLocked(std::vector<TBPixelRect>& rects) {
    coverMarkedCells(cellsX_, cellsY_, kChangeCellSide, bufferWidth_.load(), bufferHeight_.load(),
                     [this](int32_t cx, int32_t cy) {
                         std::atomic<uint8_t>& cell =
                             changedCells_[static_cast<size_t>(cy) * static_cast<size_t>(cellsX_) + static_cast<size_t>(cx)];
                         if (!cell.load(std::memory_order_relaxed)) return false;
                         cell.store(0, std::memory_order_relaxed);
                         return true;
                     },
                     rects);
}

void TBSurfaceView::notePixelBufferChange(int64_t x, int64_t y, int64_t width, int64_t height) {
    if (!changedCells_ || width <= 0 || height <= 0) return;
    const int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
    const int64_t x1 = std::min<int64_t>(x + width, bufferWidth_.load());
    const int64_t y1 = std::min<int64_t>(y + height, bufferHeight_.load());
    if (x1 <= x0 || y1 <= y0) return;
    for (int64_t cy = y0 / kChangeCellSide; cy <= (y1 - 1) / kChangeCellSide; ++cy)
        for (int64_t cx = x0 / kChangeCellSide; cx <= (x1 - 1) / kChangeCellSide; ++cx)
            changedCells_[static_cast<size_t>(cy * cellsX_ + cx)].store(1, std::memory_order_relaxed);
    notedSinceLock_.store(true, std::memory_order_relaxed);
}

GLuint TBSurfaceView::pixelTexture() {
    if (!baseAddress_.load()) {
        std::lock_guard<std::recursive_mutex> lock(pixelLock_);
        if (pixels_.empty()) _textureAllocLocked();
    }
    GLuint texture = 0;
    _runOnDrawingThread([&] {
        if (!makeContextCurrent()) return;
        std::lock_guard<std::recursive_mutex> lock(pixelLock_);
        if (!pixels_.empty()) _ensureTexture();
        texture = pixelTexture_;
    });
    return texture;
}

// ---- Render thread

void TBSurfaceView::_startRenderThread() {
    if (renderThread_.joinable() || !context_) return;
    // Current on one thread at a time: the render thread's from now on.
    context_->doneCurrent();
    {
        std::lock_guard<std::mutex> lock(renderLock_);
        renderStop_ = false;
        // The buffer that exists is copied before the first frame is drawn.
        uploadWanted_ = true;
    }
    stopRenderThreadsWhenMainExits();
    renderThread_ = std::thread([this] { _renderLoop(); });
    {
        std::lock_guard<std::mutex> lock(renderThreads().mutex);
        renderThreads().views.insert(this);
    }
    // The target's own frames are drawn here too, in its context.
    if (target_) target_->setDrawingThread([this](std::function<void()> fn) { _postTargetJob(std::move(fn)); });
    // The single path line's buffers live in the render thread's context.
    if (lineBezierPath_) {
        _runOnDrawingThread([this] {
            if (makeContextCurrent()) _lineSetup();
        });
    }
}

void TBSurfaceView::_stopRenderThread() {
    {
        std::lock_guard<std::mutex> lock(renderThreads().mutex);
        renderThreads().views.erase(this);
    }
    if (!renderThread_.joinable()) return;
    if (target_) target_->setDrawingThread(nullptr);
    {
        std::lock_guard<std::mutex> lock(renderLock_);
        renderStop_ = true;
        pendingFrame_.reset();
        targetJob_ = nullptr;
    }
    renderWake_.notify_all();
    renderThread_.join();
    std::lock_guard<std::mutex> lock(renderLock_);
    renderStop_ = false;
    renderBusy_ = false;
    presentWanted_ = uploadWanted_ = false;
    renderDone_.notify_all();
}

void TBSurfaceView::_runOnDrawingThread(const std::function<void()>& fn) {
    if (!renderThread_.joinable()) {
        fn();
        return;
    }
    std::unique_lock<std::mutex> lock(renderLock_);
    renderDone_.wait(lock, [this] { return !renderJob_; });
    renderJob_ = fn;
    renderWake_.notify_all();
    renderDone_.wait(lock, [this] { return !renderJob_; });
}

void TBSurfaceView::_postTargetJob(std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> lock(renderLock_);
        if (!renderThread_.joinable() || renderStop_) return;
        targetJob_ = std::move(fn);
    }
    renderWake_.notify_one();
}

void TBSurfaceView::setStreamingRequestGap(std::chrono::nanoseconds gap) {
    streamingRequestGap_.store(gap.count());
    // A render thread waiting for the frames' end waits for the new one.
    {
        std::lock_guard<std::mutex> lock(renderLock_);
    }
    renderWake_.notify_all();
}

std::chrono::steady_clock::time_point TBSurfaceView::_streamEnd() const {
    return std::chrono::steady_clock::time_point(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::nanoseconds(lastOffMainRequest_.load() + streamingRequestGap_.load())));
}

void TBSurfaceView::_renderLoop() {
    pf::setCurrentThreadName("surface-render");
    pf::keepCurrentThreadOffLatencyProcessors();  // it uploads and draws whole frames
    if (makeContextCurrent()) {
        readsBGRA_ = TBGLHasExtension("GL_EXT_read_format_bgra");
        unpacksRowLength_ = TBGLHasExtension("GL_EXT_unpack_subimage");
    } else {
        TBLogError(TB_FUNC, "The render context cannot be made current");
    }
    std::unique_lock<std::mutex> lock(renderLock_);
    for (;;) {
        const auto woken = [this] {
            return renderStop_ || pendingFrame_ || targetJob_ || renderJob_ || uploadWanted_ || presentWanted_;
        };
        bool streamEnded = false;
        if (!contentDeferred_) {
            renderWake_.wait(lock, woken);
        } else {
            // Until the frames' end, which a new gap or request moves.
            while (!woken() && !streamEnded) {
                renderWake_.wait_until(lock, _streamEnd());
                streamEnded = !woken() && std::chrono::steady_clock::now() >= _streamEnd();
            }
        }
        if (streamEnded) {
            // The frames stopped before the one those passes belong to asked for its draw (its
            // last tile lost, say): they are shown now, not left out of sight.
            contentDeferred_ = false;
            renderBusy_ = true;
            lock.unlock();
            if (lastFrame_ && presentable_.load() && !_drawFrame(*lastFrame_)) _oweRedraw();
            lock.lock();
            renderBusy_ = false;
            renderDone_.notify_all();
            continue;
        }
        if (renderStop_) break;
        renderBusy_ = true;
        if (pendingFrame_) {
            std::optional<RenderFrame> frame = std::move(pendingFrame_);
            pendingFrame_.reset();
            // While another thread's frames keep coming, each asks for its own draw once it is
            // complete: a tick that does not stand for one draws only what main changed, and
            // neither shows a frame half arrived nor keeps the thread from the complete one.
            const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count();
            const int64_t lastRequest = lastOffMainRequest_.load();
            frame->deferContent = !presentWanted_ && !mainContentPending_.load() && lastRequest != 0 &&
                                  now - lastRequest < streamingRequestGap_.load();
            uploadWanted_ = false;
            presentWanted_ = false;
            lock.unlock();
            const bool drawn = _drawFrame(*frame);
            if (!drawn) _oweRedraw();
            // Kept for frames shown without main; the old lines' copies let their GPU buffers go
            // here, in this context.
            frame->redrawParts.clear();
            frame->readBack = false;
            frame->deferContent = false;
            lastFrame_ = std::move(frame);
            lock.lock();
        } else if (targetJob_) {
            // The target's own frame, in its context; the view's next frame makes it current again.
            std::function<void()> job = std::move(targetJob_);
            targetJob_ = nullptr;
            lock.unlock();
            job();
            lock.lock();
        } else if (presentWanted_) {
            // A committed frame, shown with the lines main handed over last; one of the redraws
            // the request bought. Nothing before main's first hand-over, nor while it cannot draw.
            presentWanted_ = false;
            uploadWanted_ = false;
            lock.unlock();
            bool take = lastFrame_ && presentable_.load();
            int count = needsDisplayCount_.load();
            while (take) {
                if (count < 1) take = false;
                else if (needsDisplayCount_.compare_exchange_weak(count, count - 1)) break;
            }
            if (take && !_drawFrame(*lastFrame_)) _oweRedraw();
            lock.lock();
        } else if (renderJob_) {
            std::function<void()> job = renderJob_;
            lock.unlock();
            job();
            lock.lock();
            renderJob_ = nullptr;
        } else {
            // A pass was committed: copied now, drawn by the next frame.
            uploadWanted_ = false;
            lock.unlock();
            // From memory, the copy is no GL's.
            if (memory_ || makeContextCurrent()) {
                std::vector<TBPixelRect> uploaded;
                const bool whole = _uploadPixelBuffer(uploaded);
                if (!uploaded.empty()) {
                    if (whole || earlyUploaded_.size() + uploaded.size() > kMaxDrawnRects * 4) {
                        earlyUploadedWhole_ = true;
                        earlyUploaded_.clear();
                    } else if (!earlyUploadedWhole_) {
                        earlyUploaded_.insert(earlyUploaded_.end(), uploaded.begin(), uploaded.end());
                    }
                    if (!memory_) glFlush();
                    earlyUploads_.fetch_add(1);
                }
            }
            lock.lock();
        }
        renderBusy_ = false;
        renderDone_.notify_all();
    }
    lock.unlock();
    lastFrame_.reset();
    _glDeleteObjects();
    glFinish();
    if (context_) context_->doneCurrent();
}

bool TBSurfaceView::lockPixelBuffer() {
    pixelLock_.lock();
    // Only the main thread may make the buffer: its size comes from the view.
    if (pixels_.empty() && pf::isMainThread()) _textureAllocLocked();
    if (pixels_.empty()) {
        pixelLock_.unlock();
        TBLogError(TB_FUNC, "Failed to lock surface with err: %d", -1);
        return false;
    }
    lockOwner_.store(std::this_thread::get_id());
    if (++lockDepth_ == 1) notedSinceLock_.store(false, std::memory_order_relaxed);
    return true;
}

void TBSurfaceView::unlockPixelBuffer() { _unlockPixelBuffer(Change::Whole); }

void TBSurfaceView::unlockPixelBufferAfterNotedChanges() { _unlockPixelBuffer(Change::Noted); }

void TBSurfaceView::_unlockPixelBuffer(Change change) {
    if (lockOwner_.load() != std::this_thread::get_id()) {
        TBLogError(TB_FUNC, "The pixel buffer is not locked by this thread");
        return;
    }
    if (--lockDepth_ == 0) lockOwner_.store(std::thread::id());
    if (change == Change::Whole || (change == Change::Noted && !notedSinceLock_.load(std::memory_order_relaxed)))
        allChanged_ = true;
    if (change != Change::None) {
        contentVersion_.fetch_add(1);
        if (pf::isMainThread()) mainContentPending_.store(true);
    }
    pixelLock_.unlock();
    if (change != Change::None) _wakeForUpload();
}

void TBSurfaceView::_wakeForUpload() {
    // The render thread, if it runs, copies what changed.
    {
        std::lock_guard<std::mutex> lock(renderLock_);
        uploadWanted_ = true;
    }
    renderWake_.notify_one();
}

void TBSurfaceView::drawBlack() {
    if (!lockPixelBuffer()) return;
    std::memset(pixels_.data(), 0, pixels_.size());
    unlockPixelBuffer();
}

std::shared_ptr<pf::Image> TBSurfaceView::imageFromPixelBuffer() {
    if (!lockPixelBuffer()) return nullptr;
    int32_t width = bufferWidth_.load();
    int32_t height = bufferHeight_.load();
    size_t rowSize = rowSize_.load();
    // A copy: the buffer keeps changing as frames arrive and is not locked once this returns.
    auto image = pf::Image::create(width, height);
    if (image) {
        for (int32_t y = 0; y < height; ++y) {
            const uint8_t* src = pixels_.data() + rowSize * static_cast<size_t>(y);
            uint8_t* dst = image->mutableData() + image->stride() * static_cast<size_t>(y);
            std::memcpy(dst, src, static_cast<size_t>(width) * 4);
            for (int32_t x = 0; x < width; ++x) dst[4 * x + 3] = 255;  // alpha ignored
        }
    }
    // Reading leaves the frame as it was: no new upload is needed for it.
    _unlockPixelBuffer(Change::None);
    return image;
}

// ---- Lines, coordinates, touches

std::optional<TBSurfacePoint> TBSurfaceView::linePointForIdentifier(uint32_t identifier,
                                                                     std::shared_ptr<TBSurfaceLine>* foundInLine,
                                                                     int64_t* foundAtIndex) const {
    for (auto it = lines_.rbegin(); it != lines_.rend(); ++it) {
        if (!*it) continue;
        int64_t index = 0;
        if (auto point = (*it)->pointWithIdentifier(identifier, &index)) {
            if (foundInLine) *foundInLine = *it;
            if (foundAtIndex) *foundAtIndex = index;
            return point;
        }
    }
    return std::nullopt;
}

_TBVector2 TBSurfaceView::glPointFromCGPoint(pf::Point point) const {
    double halfWidth = bounds().size.width / 2;
    double halfHeight = bounds().size.height / 2;
    return {static_cast<float>((point.x - halfWidth) / halfWidth), static_cast<float>((point.y - halfHeight) / -halfHeight)};
}

void TBSurfaceView::touchesBegan(const pf::TouchSet& touches, const pf::Event* event) {
    if (auto d = delegate()) d->surfaceViewTouchesBegan(*this, touches, event);
}

void TBSurfaceView::touchesMoved(const pf::TouchSet& touches, const pf::Event* event) {
    if (auto d = delegate()) d->surfaceViewTouchesMoved(*this, touches, event);
}

void TBSurfaceView::touchesEnded(const pf::TouchSet& touches, const pf::Event* event) {
    if (auto d = delegate()) d->surfaceViewTouchesEnded(*this, touches, event);
}

void TBSurfaceView::touchesCancelled(const pf::TouchSet& touches, const pf::Event* event) {
    if (auto d = delegate()) d->surfaceViewTouchesCancelled(*this, touches, event);
}
