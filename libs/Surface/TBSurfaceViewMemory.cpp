// The surface's memory presenter: where the target shows frames from memory (a GL that draws in
// software would spend a frame's time uploading a texture and drawing a quad that only copies it),
// the changed parts of the frame are copied row by row into the target's image and the lines are
// drawn over them with Cairo. What is drawn again, and when, is planned as for GL (_planFrame):
// the texture is a copy of the pixel buffer in memory, rows of the parts the target's image keeps
// from the last frame are left alone.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Platform/UI/Image.h"
#include "Surface/TBSurfaceView.h"

namespace {

// A rectangle with its rows counted from the bottom (GL's) as one counted from the top.
TBPixelRect fromTop(const TBPixelRect& r, int32_t height) { return {r.x, height - r.y - r.height, r.width, r.height}; }

// One stroke of points in GL coordinates, each segment shaded from its first point's colour to
// its last's, as GL shades a line strip.
template <typename PointAt>
void strokeStrip(cairo_t* context, int64_t count, float width, int32_t pixelsWide, int32_t pixelsHigh, PointAt at) {
    if (count < 2 || !(width > 0)) return;
    cairo_set_line_width(context, width);
    const auto place = [&](const _TBVector2& p) {
        return std::pair<double, double>{(double(p.x) + 1) / 2 * pixelsWide, (1 - double(p.y)) / 2 * pixelsHigh};
    };
    for (int64_t i = 0; i + 1 < count; ++i) {
        const auto [p0, c0] = at(i);
        const auto [p1, c1] = at(i + 1);
        if (c0.a <= 0 && c1.a <= 0) continue;
        const auto [x0, y0] = place(p0);
        const auto [x1, y1] = place(p1);
        if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) continue;
        cairo_pattern_t* shade = cairo_pattern_create_linear(x0, y0, x1, y1);
        cairo_pattern_add_color_stop_rgba(shade, 0, c0.r, c0.g, c0.b, c0.a);
        cairo_pattern_add_color_stop_rgba(shade, 1, c1.r, c1.g, c1.b, c1.a);
        cairo_set_source(context, shade);
        cairo_move_to(context, x0, y0);
        cairo_line_to(context, x1, y1);
        cairo_stroke(context);
        cairo_pattern_destroy(shade);
    }
}

}  // namespace

void TBSurfaceView::_drawLinesInMemory(const RenderFrame& frame, cairo_t* context, int32_t width, int32_t height) {
    cairo_set_operator(context, CAIRO_OPERATOR_OVER);
    cairo_set_line_cap(context, CAIRO_LINE_CAP_ROUND);
    // The single path line first, as GL draws it: blue, fading in along the path.
    const auto pathCount = static_cast<int64_t>(frame.pathPoints.size());
    strokeStrip(context, pathCount, lineWidth_, width, height, [&](int64_t i) {
        const float alpha = pathCount > 1 ? float(0.8 * double(i) / double(pathCount - 1)) : 0.8f;
        const _TBVector4 color = debugColorLine_ ? TBSurfaceColorMake(float(i & 1), float(~i & 1), 0, 1)
                                                 : TBSurfaceColorMake(0, 0.5f, 1, alpha);
        return std::pair<_TBVector2, _TBVector4>{frame.pathPoints[static_cast<size_t>(i)], color};
    });
    for (const auto& line : frame.lines) {
        strokeStrip(context, line->numberOfPoints(), line->lineWidth(), width, height, [&](int64_t i) {
            const TBSurfacePoint point = line->pointAtIndex(i).value_or(TBSurfacePoint{});
            return std::pair<_TBVector2, _TBVector4>{point.position, point.color};
        });
    }
}

bool TBSurfaceView::_presentFromMemory(const RenderFrame& frame) {
    TBSurfacePresentationTarget* const target = frame.target;
    TBSurfaceMemoryFrame image;
    if (!target->beginMemoryFrame(image) || !image.pixels || image.width <= 0 || image.height <= 0) return false;
    const bool kept = frameKept_ && !frame.readBack && target->keepsFrame() && image.width == framebufferWidth_ &&
                      image.height == framebufferHeight_;
    framebufferWidth_ = image.width;
    framebufferHeight_ = image.height;
    FramePlan plan;
    _planFrame(frame, kept, plan);
    const int32_t width = image.width, height = image.height;
    std::vector<TBPixelRect> parts;  // rows from the top
    if (plan.whole)
        parts.push_back({0, 0, width, height});
    else
        for (const TBPixelRect& r : plan.changed) parts.push_back(fromTop(r, height));

    cairo_surface_t* surface = cairo_image_surface_create_for_data(image.pixels, CAIRO_FORMAT_RGB24, width, height,
                                                                   static_cast<int>(image.stride));
    cairo_t* context = cairo_create(surface);
    for (const TBPixelRect& r : parts) cairo_rectangle(context, r.x, r.y, r.width, r.height);
    cairo_clip(context);
    const bool hasTexture = textureWidth_ > 0 && textureHeight_ > 0 && !memoryTexture_.empty();
    const size_t textureRow = static_cast<size_t>(textureWidth_) * 4;
    if (hasTexture && textureWidth_ == width && textureHeight_ == height) {
        // Pixel for pixel: a copy of the rows.
        for (const TBPixelRect& r : parts) {
            for (int32_t y = r.y; y < r.y + r.height; ++y)
                std::memcpy(image.pixels + image.stride * static_cast<size_t>(y) + static_cast<size_t>(r.x) * 4,
                            memoryTexture_.data() + textureRow * static_cast<size_t>(y) + static_cast<size_t>(r.x) * 4,
                            static_cast<size_t>(r.width) * 4);
        }
    } else if (hasTexture) {
        // Scaled to the window, filtered as GL's linear sampling does.
        cairo_surface_t* texture = cairo_image_surface_create_for_data(
            memoryTexture_.data(), CAIRO_FORMAT_RGB24, textureWidth_, textureHeight_, static_cast<int>(textureRow));
        cairo_save(context);
        cairo_scale(context, double(width) / textureWidth_, double(height) / textureHeight_);
        cairo_set_source_surface(context, texture, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(context), CAIRO_FILTER_BILINEAR);
        cairo_pattern_set_extend(cairo_get_source(context), CAIRO_EXTEND_PAD);
        cairo_set_operator(context, CAIRO_OPERATOR_SOURCE);
        cairo_paint(context);
        cairo_restore(context);
        cairo_surface_destroy(texture);
    } else {
        cairo_set_source_rgb(context, 0, 0, 0);
        cairo_set_operator(context, CAIRO_OPERATOR_SOURCE);
        cairo_paint(context);
    }
    _drawLinesInMemory(frame, context, width, height);
    cairo_destroy(context);
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);

    FrameStats& stats = plan.stats;
    stats.wholeFrame = plan.whole;
    stats.drawnRects = static_cast<uint32_t>(parts.size());
    for (const TBPixelRect& r : parts) stats.drawnPixels += r.area();
    lastOverlay_ = plan.overlay;
    {
        std::lock_guard<std::mutex> lock(resultLock_);
        frameStats_ = stats;
    }
    if (frame.readBack || target->readsBackFrame()) {
        // The picture as the window gets it, opaque.
        if (auto picture = _readBackImage(width, height, frame.scale)) {
            for (int32_t y = 0; y < height; ++y) {
                const uint8_t* from = image.pixels + image.stride * static_cast<size_t>(y);
                uint8_t* to = picture->mutableData() + picture->stride() * static_cast<size_t>(y);
                std::memcpy(to, from, static_cast<size_t>(width) * 4);
                for (int32_t x = 0; x < width; ++x) to[4 * x + 3] = 0xFF;
            }
            _publishReadBack(std::move(picture));
            readBackCount_.fetch_add(1);
            presentCount_.fetch_add(1);
        }
    }
    target->endFrame(plan.whole ? nullptr : &plan.changed);
    frameKept_ = true;
    _frameShown(plan);
    return true;
}
