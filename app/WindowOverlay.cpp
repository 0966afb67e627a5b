#include "WindowOverlay.h"

#include <cairo.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "CorvaKit/Utils/TBLog.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/Layer.h"
#include "Platform/UI/Snapshot.h"

namespace vx {

namespace {

constexpr GLuint kCornerAttribute = 0;

const char* kVertexShader = R"(
attribute vec2 corner;
uniform vec4 place;
varying vec2 uv;
void main() {
    gl_Position = vec4(mix(place.xy, place.zw, corner), 0.0, 1.0);
    uv = corner;
}
)";

const char* kFragmentShader = R"(
precision mediump float;
uniform sampler2D picture;
varying vec2 uv;
void main() { gl_FragColor = texture2D(picture, uv); }
)";

GLuint compile(GLenum type, const char* source) {
    GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[512] = {};
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        TBLogError("WindowOverlay", "shader: %s", log);
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// The quad's corners, (0,0) at the top left of the picture.
const GLfloat kCorners[] = {0, 0, 1, 0, 0, 1, 1, 1};

// Whether any pixel of a row of `width` shows (alpha is the fourth byte of each pixel), two pixels
// a word.
bool anyShows(const uint8_t* row, int width) {
    int x = 0;
    for (; x + 2 <= width; x += 2) {
        uint64_t two;
        std::memcpy(&two, row + 4 * size_t(x), sizeof two);
        if (two & 0xFF000000FF000000ull) return true;
    }
    return x < width && row[4 * size_t(x) + 3] != 0;
}

// Where anything shows in the picture. Rows are looked at from their ends inwards only as far as
// the box found so far: an opaque picture takes a look at two pixels a row.
std::optional<TBPixelRect> shownBounds(const pf::Image& image) {
    const int w = image.pixelWidth(), h = image.pixelHeight();
    auto row = [&](int y) { return image.data() + image.stride() * size_t(y); };
    int y0 = 0;
    while (y0 < h && !anyShows(row(y0), w)) ++y0;
    if (y0 == h) return std::nullopt;
    int y1 = h - 1;
    while (y1 > y0 && !anyShows(row(y1), w)) --y1;
    int x0 = w, x1 = -1;
    for (int y = y0; y <= y1; ++y) {
        const uint8_t* r = row(y);
        for (int x = 0; x < x0; ++x)
            if (r[4 * size_t(x) + 3]) {
                x0 = x;
                break;
            }
        for (int x = w - 1; x > x1; --x)
            if (r[4 * size_t(x) + 3]) {
                x1 = x;
                break;
            }
    }
    return TBPixelRect{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

}  // namespace

WindowOverlay::~WindowOverlay() = default;

bool WindowOverlay::update(pf::Layer& root, const pf::Layer* seeThrough, int32_t width, int32_t height,
                           double scale) {
    // What shows now: animations under way where they stand on the clock.
    animating_ = false;
    // An earlier picture that neither the drawing thread nor anyone else holds any more is drawn
    // into again: the tree is drawn at the display's rate while an animation runs.
    std::shared_ptr<pf::Image> reuse;
    for (auto& spare : spares_)
        if (spare && spare.use_count() == 1) {
            reuse = std::move(spare);
            break;
        }
    std::shared_ptr<pf::Image> image =
        width > 0 && height > 0
            ? pf::snapshotLayerPresented(root, seeThrough, scale, pf::clock().now(), &animating_, std::move(reuse))
            : nullptr;
    if (image && picture_ && image->pixelWidth() == picture_->pixelWidth() &&
        image->pixelHeight() == picture_->pixelHeight() && image->stride() == picture_->stride() &&
        std::memcmp(image->data(), picture_->data(), image->stride() * size_t(image->pixelHeight())) == 0) {
        keepSpare_(std::move(image));
        return false;
    }
    if (!image && !picture_) return false;
    keepSpare_(std::exchange(picture_, image));
    bounds_.reset();
    if (image) bounds_ = shownBounds(*image);
    handOverAgain();
    return true;
}

void WindowOverlay::keepSpare_(std::shared_ptr<pf::Image> image) {
    if (!image) return;
    // In place of an empty slot, else of the one held longest.
    auto slot = std::find(spares_.begin(), spares_.end(), nullptr);
    if (slot == spares_.end()) {
        std::rotate(spares_.begin(), spares_.begin() + 1, spares_.end());
        slot = spares_.end() - 1;
    }
    *slot = std::move(image);
}

void WindowOverlay::handOverAgain() {
    std::lock_guard<std::mutex> lock(handOverLock_);
    handed_ = true;
    handedPicture_ = picture_;
    handedBounds_ = bounds_;
}

bool WindowOverlay::latch() {
    std::lock_guard<std::mutex> lock(handOverLock_);
    if (!handed_) return false;
    handed_ = false;
    shown_ = std::move(handedPicture_);
    shownBounds_ = handedBounds_;
    handedPicture_.reset();
    uploadDue_ = true;
    return true;
}

bool WindowOverlay::setUpGL_() {
    if (program_) return true;
    GLuint vertex = compile(GL_VERTEX_SHADER, kVertexShader);
    GLuint fragment = compile(GL_FRAGMENT_SHADER, kFragmentShader);
    if (!vertex || !fragment) {
        if (vertex) glDeleteShader(vertex);
        if (fragment) glDeleteShader(fragment);
        return false;
    }
    GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glBindAttribLocation(program, kCornerAttribute, "corner");
    glLinkProgram(program);
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        TBLogError("WindowOverlay", "the overlay's program does not link");
        glDeleteProgram(program);
        return false;
    }
    program_ = program;
    placeUniform_ = glGetUniformLocation(program_, "place");
    GLint previousProgram = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &previousProgram);
    glUseProgram(program_);
    glUniform1i(glGetUniformLocation(program_, "picture"), 0);
    glUseProgram(static_cast<GLuint>(previousProgram));
    glGenTextures(1, &texture_);
    glGenBuffers(1, &quad_);
    GLint previousBuffer = 0;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &previousBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, quad_);
    glBufferData(GL_ARRAY_BUFFER, sizeof kCorners, kCorners, GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(previousBuffer));
    uploadDue_ = true;
    return true;
}

void WindowOverlay::upload_() {
    uploadDue_ = false;
    if (!shownBounds_ || !shown_) return;
    const TBPixelRect& b = *shownBounds_;
    // B, G, R, A in memory to the R, G, B, A that GLES 2 takes.
    rgba_.resize(size_t(b.width) * size_t(b.height) * 4);
    for (int y = 0; y < b.height; ++y) {
        const uint8_t* from = shown_->data() + shown_->stride() * size_t(b.y + y) + 4 * size_t(b.x);
        uint8_t* to = rgba_.data() + size_t(y) * size_t(b.width) * 4;
        for (int x = 0; x < b.width; ++x, from += 4, to += 4) {
            to[0] = from[2];
            to[1] = from[1];
            to[2] = from[0];
            to[3] = from[3];
        }
    }
    glBindTexture(GL_TEXTURE_2D, texture_);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, b.width, b.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba_.data());
}

void WindowOverlay::draw(int32_t width, int32_t height, const std::vector<TBPixelRect>* parts) {
    if (!shownBounds_ || width <= 0 || height <= 0) return;
    if (!setUpGL_()) return;
    GLint program = 0, texture = 0, buffer = 0, blendSource = 0, blendDestination = 0;
    GLint scissorBox[4] = {};
    GLint viewport[4] = {};
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &buffer);
    glGetIntegerv(GL_BLEND_SRC_RGB, &blendSource);
    glGetIntegerv(GL_BLEND_DST_RGB, &blendDestination);
    glGetIntegerv(GL_SCISSOR_BOX, scissorBox);
    glGetIntegerv(GL_VIEWPORT, viewport);
    const GLboolean blending = glIsEnabled(GL_BLEND);
    const GLboolean scissoring = glIsEnabled(GL_SCISSOR_TEST);

    glActiveTexture(GL_TEXTURE0);
    if (uploadDue_) upload_();
    const TBPixelRect& b = *shownBounds_;
    glViewport(0, 0, width, height);
    glUseProgram(program_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    // The picture's top-left origin in the frame buffer's clip space (up is +y).
    const GLfloat left = 2.0f * GLfloat(b.x) / GLfloat(width) - 1;
    const GLfloat right = 2.0f * GLfloat(b.x + b.width) / GLfloat(width) - 1;
    const GLfloat top = 1 - 2.0f * GLfloat(b.y) / GLfloat(height);
    const GLfloat bottom = 1 - 2.0f * GLfloat(b.y + b.height) / GLfloat(height);
    glUniform4f(placeUniform_, left, top, right, bottom);
    glBindBuffer(GL_ARRAY_BUFFER, quad_);
    glVertexAttribPointer(kCornerAttribute, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(kCornerAttribute);
    glEnable(GL_BLEND);
    // Cairo's pixels are premultiplied.
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    // Where the picture lies, in the frame buffer's bottom-left pixels.
    const TBPixelRect here{b.x, height - b.y - b.height, b.width, b.height};
    if (!parts) {
        glDisable(GL_SCISSOR_TEST);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    } else {
        glEnable(GL_SCISSOR_TEST);
        for (const TBPixelRect& p : *parts) {
            const int32_t x0 = std::max(p.x, here.x), y0 = std::max(p.y, here.y);
            const int32_t x1 = std::min(p.x + p.width, here.x + here.width);
            const int32_t y1 = std::min(p.y + p.height, here.y + here.height);
            if (x1 <= x0 || y1 <= y0) continue;
            glScissor(x0, y0, x1 - x0, y1 - y0);
            glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        }
    }

    glBlendFunc(static_cast<GLenum>(blendSource), static_cast<GLenum>(blendDestination));
    if (!blending) glDisable(GL_BLEND);
    if (scissoring)
        glEnable(GL_SCISSOR_TEST);
    else
        glDisable(GL_SCISSOR_TEST);
    glScissor(scissorBox[0], scissorBox[1], scissorBox[2], scissorBox[3]);
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(buffer));
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
    glUseProgram(static_cast<GLuint>(program));
}

void WindowOverlay::drawInto(const TBSurfaceMemoryFrame& image, const std::vector<TBPixelRect>* parts) {
    if (!shownBounds_ || !shown_ || !image.pixels || image.width <= 0 || image.height <= 0) return;
    const TBPixelRect& b = *shownBounds_;
    cairo_surface_t* target = cairo_image_surface_create_for_data(image.pixels, CAIRO_FORMAT_RGB24, image.width,
                                                                  image.height, static_cast<int>(image.stride));
    cairo_surface_t* picture =
        cairo_image_surface_create_for_data(const_cast<uint8_t*>(shown_->data()), CAIRO_FORMAT_ARGB32,
                                            shown_->pixelWidth(), shown_->pixelHeight(), static_cast<int>(shown_->stride()));
    cairo_t* context = cairo_create(target);
    // Only where the picture shows anything, and within the parts (their rows count from the bottom).
    cairo_rectangle(context, b.x, b.y, b.width, b.height);
    cairo_clip(context);
    if (parts) {
        for (const TBPixelRect& p : *parts) cairo_rectangle(context, p.x, image.height - p.y - p.height, p.width, p.height);
        cairo_clip(context);
    }
    cairo_set_source_surface(context, picture, 0, 0);
    cairo_paint(context);
    cairo_destroy(context);
    cairo_surface_flush(target);
    cairo_surface_destroy(picture);
    cairo_surface_destroy(target);
}

}  // namespace vx
