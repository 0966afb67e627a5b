#include "Surface/TBSurfaceView.h"

#include <GLES2/gl2ext.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>

#include "CorvaKit/Utils/TBLog.h"
#include "Platform/AppInfo.h"
#include "Platform/Threads.h"
#include "Surface/TBSurfaceGL.h"

namespace {

constexpr GLuint kPositionAttribute = 0;
constexpr GLuint kTextureCoordinateAttribute = 1;
constexpr GLuint kColorAttribute = 2;

// The quad: a triangle strip over the whole view; the buffer's first row at the top.
constexpr GLfloat kQuadVertices[] = {-1, -1, 0, 1, -1, 0, -1, 1, 0, 1, 1, 0};
constexpr GLfloat kQuadTextureCoordinates[] = {0, 1, 1, 1, 0, 0, 1, 0};
static_assert(sizeof(kQuadVertices) == 48 && sizeof(kQuadTextureCoordinates) == 32);

size_t alignedRowSize(int32_t width) {
    size_t bytes = static_cast<size_t>(width) * 4;
    return (bytes + TBSurfaceView::kRowAlignment - 1) / TBSurfaceView::kRowAlignment * TBSurfaceView::kRowAlignment;
}

}  // namespace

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
    return true;
}

TBSurfaceView::~TBSurfaceView() {
    if (displayLink_) displayLink_->invalidate();
    if (simulatorTimer_) simulatorTimer_->cancel();
    if (lockedCGContext_) unlockCGContext();
    _glFree();
}

void TBSurfaceView::_glDeleteObjects() {
    if (context_ && context_->makeCurrent()) {
        if (framebufferName_) glDeleteFramebuffers(1, &framebufferName_);
        if (renderbufferName_) glDeleteRenderbuffers(1, &renderbufferName_);
        if (shaderProgram_) glDeleteProgram(shaderProgram_);
        if (quadBufferName_) glDeleteBuffers(1, &quadBufferName_);
        if (textureUVBufferName_) glDeleteBuffers(1, &textureUVBufferName_);
        if (pixelTexture_) glDeleteTextures(1, &pixelTexture_);
        _invalidateLine();
    }
    framebufferName_ = renderbufferName_ = shaderProgram_ = quadBufferName_ = textureUVBufferName_ = pixelTexture_ = 0;
    textureWidth_ = textureHeight_ = 0;
    uploadedVersion_ = 0;
    glSetUp_ = false;
}

void TBSurfaceView::setPresentationTarget(std::shared_ptr<TBSurfacePresentationTarget> target) {
    if (target == target_) return;
    _glDeleteObjects();
    if (target_) target_->releaseContext();
    target_ = std::move(target);
    // The window's context, or one of the view's own again; the old one goes (and stops being
    // current) with the last reference.
    context_ = target_ ? target_->context() : TBGLContext::create();
    if (context_ && context_->makeCurrent()) {
        readsBGRA_ = TBGLHasExtension("GL_EXT_read_format_bgra");
        unpacksRowLength_ = TBGLHasExtension("GL_EXT_unpack_subimage");
    }
    setNeedsDisplay();
}

bool TBSurfaceView::readBackFrame() {
    if (!target_) return presentedImage_ != nullptr;
    if (idle_) return false;
    readBackRequested_ = true;
    const bool drawn = _displayPixelBuffer();
    readBackRequested_ = false;
    return drawn;
}

void TBSurfaceView::_glFree() {
    if (!context_ || !context_->makeCurrent()) return;
    _glDeleteObjects();
    {
        std::lock_guard<std::recursive_mutex> lock(pixelLock_);
        _textureFreeLocked();
    }
    context_.reset();
}

bool TBSurfaceView::makeContextCurrent() { return context_ && context_->makeCurrent(); }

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

void TBSurfaceView::setNeedsDisplay() { needsDisplayCount_.store(kRedrawsPerRequest); }

void TBSurfaceView::_displayLinkTimerCallback() {
    int count = needsDisplayCount_.load();
    do {
        if (count < 1) return;
    } while (!needsDisplayCount_.compare_exchange_weak(count, count - 1));
    if (display()) return;
    // Not drawn: owe it again, without going past a fresh request's count.
    count = needsDisplayCount_.load();
    while (count < kRedrawsPerRequest && !needsDisplayCount_.compare_exchange_weak(count, count + 1)) {
    }
}

bool TBSurfaceView::display() {
    if (idle_) {
        TBLog(TB_FUNC, "surfaceView on idle, silently fail");
        return true;
    }
    return _displayPixelBuffer();
}

bool TBSurfaceView::_displayPixelBuffer() {
    if (!window() || !pf::isApplicationActive()) return false;
    if (target_) {
        int32_t width = 0, height = 0;
        if (!target_->beginFrame(targetFramebuffer_, width, height)) return false;
        framebufferWidth_ = width;
        framebufferHeight_ = height;
    } else if (!makeContextCurrent()) {
        return false;
    }
    if (!glSetUp_) {
        glSetUp_ = true;
        if (!_glSetup()) TBLogError(TB_FUNC, "Problem initializing OpenGL buffers.");
    }
    if (target_) {
        // The window's size may change from one frame to the next.
        glViewport(0, 0, framebufferWidth_, framebufferHeight_);
        glUseProgram(shaderProgram_);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, target_ ? targetFramebuffer_ : framebufferName_);
    _uploadPixelBuffer();

    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glBindTexture(GL_TEXTURE_2D, pixelTexture_);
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

    _renderLine();
    for (const auto& line : lines_) {
        if (line) line->draw();
    }

    if (!target_ || readBackRequested_) _present();
    if (target_) target_->endFrame();

    GLenum error = glGetError();
    if (error != GL_NO_ERROR) {
        TBLogError(TB_FUNC, "glGetError:%x invalid? %d", error, error == GL_INVALID_OPERATION);
        return false;
    }
    return true;
}

// Presenting is reading the frame back: the picture becomes the layer's contents, which is what
// snapshots of the view tree show. Rows come from GL bottom first.
void TBSurfaceView::_present() {
    int32_t w = framebufferWidth_;
    int32_t h = framebufferHeight_;
    if ((framebufferName_ == 0 && !target_) || w <= 0 || h <= 0) return;
    auto image = pf::Image::create(w, h, layer()->contentsScale());
    if (!image) return;
    const size_t rowBytes = static_cast<size_t>(w) * 4;
    std::vector<uint8_t> rows(rowBytes * static_cast<size_t>(h));
    const bool bgra = readsBGRA_;
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, w, h, bgra ? GL_BGRA_EXT : GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* src = rows.data() + rowBytes * static_cast<size_t>(h - 1 - y);
        uint8_t* dst = image->mutableData() + image->stride() * static_cast<size_t>(y);
        for (int32_t x = 0; x < w; ++x, src += 4, dst += 4) {
            dst[0] = bgra ? src[0] : src[2];
            dst[1] = src[1];
            dst[2] = bgra ? src[2] : src[0];
            dst[3] = 255;  // the layer is opaque
        }
    }
    presentedImage_ = image;
    layer()->setContents(image);
    ++presentCount_;
}

bool TBSurfaceView::writePresentedPNG(const std::string& path) const {
    return presentedImage_ && presentedImage_->writePNG(path);
}

// ---- GL set-up

bool TBSurfaceView::_glSetup() {
    bool ok = _glInit();
    _glSceneSetup();
    _lineSetup();
    return ok;
}

bool TBSurfaceView::_glInit() {
    bool ok = true;
    glDisable(GL_DEPTH_TEST);
    if (target_) return _glInitProgram() && ok;
    glGenFramebuffers(1, &framebufferName_);
    glBindFramebuffer(GL_FRAMEBUFFER, framebufferName_);
    glGenRenderbuffers(1, &renderbufferName_);
    glBindRenderbuffer(GL_RENDERBUFFER, renderbufferName_);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8_OES, drawableWidth(), drawableHeight());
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
    glBufferData(GL_ARRAY_BUFFER, textureUVBufferSize_, kQuadTextureCoordinates, GL_STATIC_DRAW);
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
    std::lock_guard<std::recursive_mutex> lock(pixelLock_);
    _textureFreeLocked();
    _textureAllocLocked();
}

TBSize TBSurfaceView::_actualPixelSurfaceSize() const {
    TBSize size = pixelSurfaceSize();
    if (!(size.width > 0 && size.height > 0)) {
        double scale = layer()->contentsScale();
        size = {bounds().size.width * scale, bounds().size.height * scale};
    }
    return {std::ceil(std::max(size.width, size.height)), std::ceil(std::min(size.width, size.height))};
}

void TBSurfaceView::_textureAllocLocked() {
    TBSize size = _actualPixelSurfaceSize();
    if (!pixels_.empty() && bufferWidth_.load() == size.width && bufferHeight_.load() == size.height) {
        TBLog(TB_FUNC, "Pixel Buffer has the right size. Avoid a new alloc");
        return;
    }
    // The size comes from the desktop: nothing that is not a plain, bounded number reaches the
    // integer conversion or the allocator.
    if (!(size.height >= 1 && size.width <= kMaxPixelBufferSide)) {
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
    // The texture keeps its name; its storage is made again for the next buffer.
    textureWidth_ = textureHeight_ = 0;
}

bool TBSurfaceView::_ensureTexture() {
    int32_t width = bufferWidth_.load();
    int32_t height = bufferHeight_.load();
    if (width <= 0 || height <= 0) return false;
    if (pixelTexture_ && textureWidth_ == width && textureHeight_ == height) return true;
    if (!pixelTexture_) glGenTextures(1, &pixelTexture_);
    glBindTexture(GL_TEXTURE_2D, pixelTexture_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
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

// There is no shared texture memory here: the frame is copied into the texture when it is drawn,
// under the buffer's lock so a decoder pass is never shown half done. Unchanged frames are not
// copied again.
void TBSurfaceView::_uploadPixelBuffer() {
    std::lock_guard<std::recursive_mutex> lock(pixelLock_);
    if (pixels_.empty()) _textureAllocLocked();
    if (pixels_.empty() || !_ensureTexture()) return;
    uint64_t version = contentVersion_.load();
    if (version == uploadedVersion_) return;
    int32_t width = bufferWidth_.load();
    int32_t height = bufferHeight_.load();
    size_t rowSize = rowSize_.load();
    glBindTexture(GL_TEXTURE_2D, pixelTexture_);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    if (rowSize == static_cast<size_t>(width) * 4) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_BGRA_EXT, GL_UNSIGNED_BYTE, pixels_.data());
    } else if (unpacksRowLength_) {
        glPixelStorei(GL_UNPACK_ROW_LENGTH_EXT, static_cast<GLint>(rowSize / 4));
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_BGRA_EXT, GL_UNSIGNED_BYTE, pixels_.data());
        glPixelStorei(GL_UNPACK_ROW_LENGTH_EXT, 0);
    } else {
        for (int32_t y = 0; y < height; ++y) {
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, y, width, 1, GL_BGRA_EXT, GL_UNSIGNED_BYTE,
                            pixels_.data() + rowSize * static_cast<size_t>(y));
        }
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    uploadedVersion_ = version;
}

GLuint TBSurfaceView::pixelTexture() {
    if (!makeContextCurrent()) return 0;
    {
        std::lock_guard<std::recursive_mutex> lock(pixelLock_);
        if (pixels_.empty()) _textureAllocLocked();
    }
    _ensureTexture();
    return pixelTexture_;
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
    ++lockDepth_;
    return true;
}

void TBSurfaceView::unlockPixelBuffer() { _unlockPixelBuffer(true); }

void TBSurfaceView::_unlockPixelBuffer(bool mayHaveChanged) {
    if (lockOwner_.load() != std::this_thread::get_id()) {
        TBLogError(TB_FUNC, "The pixel buffer is not locked by this thread");
        return;
    }
    if (--lockDepth_ == 0) lockOwner_.store(std::thread::id());
    if (mayHaveChanged) contentVersion_.fetch_add(1);
    pixelLock_.unlock();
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
    _unlockPixelBuffer(false);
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
