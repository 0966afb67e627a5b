/*
 * Implements GraphicsContext on a Cairo image surface, plus the drawing of shape and gradient
 * layers. Both factories hand a surface to over_, which builds the cairo_t and applies the
 * point-to-pixel scale once, so every later coordinate is in points. Each fill, stroke or image
 * draw builds its path and takes its source from the context's own fill_, stroke_ and lineWidth_,
 * then runs through shadowed_. Transform, clip and blend mode live in the cairo_t and follow save
 * and restore, while colours, line width and shadow are plain members that save and restore leave
 * alone.
 */
#include "Platform/UI/Graphics.h"

#include <cairo.h>

#include <algorithm>
#include <climits>
#include <cmath>

#include "Platform/UI/Image.h"
#include "Platform/UI/Layer.h"
#include "Platform/UI/Shadow.h"

namespace pf {

namespace {

// A Cairo surface over an image's pixels; the image must outlive it.
cairo_surface_t* surfaceFor(const Image& image) {
    // The surface borrows the image's bytes without copying them; Cairo takes non-const data and a
    // stride as int.
    return cairo_image_surface_create_for_data(const_cast<uint8_t*>(image.data()), CAIRO_FORMAT_ARGB32,
                                               image.pixelWidth(), image.pixelHeight(), int(image.stride()));
}

}  // namespace

std::unique_ptr<GraphicsContext> GraphicsContext::over_(cairo_surface_t* s, int w, int h, double scale) {
    // A failed Cairo create still returns a surface object in an error state, so it is destroyed
    // here rather than leaked.
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    std::unique_ptr<GraphicsContext> ctx(new GraphicsContext());
    ctx->surface_ = s;
    ctx->cr_ = cairo_create(s);
    ctx->width_ = w;
    ctx->height_ = h;
    ctx->scale_ = scale;
    // With scale 2, a rectangle 10 points wide covers 20 pixels.
    cairo_scale(ctx->cr_, scale, scale);
    return ctx;
}

std::unique_ptr<GraphicsContext> GraphicsContext::createBitmap(int w, int h, double scale) {
    // Cairo refuses image surfaces wider or taller than 32767 pixels; `!(scale > 0)` also rejects
    // NaN.
    if (w <= 0 || h <= 0 || w > 32767 || h > 32767 || !(scale > 0)) return nullptr;
    return over_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h), w, h, scale);
}

std::unique_ptr<GraphicsContext> GraphicsContext::drawingInto(Image& image) {
    const int w = image.pixelWidth(), h = image.pixelHeight();
    // Cairo takes the stride as an int, and a stride Cairo rejects yields an error surface that
    // over_ turns into nullptr.
    if (w <= 0 || h <= 0 || w > 32767 || h > 32767 || !(image.scale() > 0) || image.stride() > size_t(INT_MAX))
        return nullptr;
    return over_(cairo_image_surface_create_for_data(image.mutableData(), CAIRO_FORMAT_ARGB32, w, h,
                                                     int(image.stride())),
                 w, h, image.scale());
}

GraphicsContext::~GraphicsContext() {
    // The drawing context goes before the surface it holds.
    if (cr_) cairo_destroy(cr_);
    if (surface_) cairo_surface_destroy(surface_);
}

size_t GraphicsContext::bytesPerRow() const { return size_t(cairo_image_surface_get_stride(surface_)); }

uint8_t* GraphicsContext::data() {
    // Flushing puts any pending drawing into the buffer before it is returned.
    cairo_surface_flush(surface_);
    cairo_surface_mark_dirty(surface_);
    return cairo_image_surface_get_data(surface_);
}

void GraphicsContext::save() { cairo_save(cr_); }
void GraphicsContext::restore() { cairo_restore(cr_); }
void GraphicsContext::translate(double dx, double dy) { cairo_translate(cr_, dx, dy); }
void GraphicsContext::scaleBy(double sx, double sy) {
    // A zero factor would make the matrix singular and put the Cairo context into an error state,
    // so it is ignored; concat below skips non-invertible transforms for the same reason.
    if (sx != 0 && sy != 0) cairo_scale(cr_, sx, sy);
}

void GraphicsContext::concat(const AffineTransform& t) {
    if (!t.isInvertible()) return;
    cairo_matrix_t m;
    cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.tx, t.ty);
    cairo_transform(cr_, &m);
}

void GraphicsContext::clipToRect(const Rect& r) {
    // Clears any leftover path so only this rectangle becomes the clip; the clip intersects the
    // current one and only restore widens it again.
    cairo_new_path(cr_);
    cairo_rectangle(cr_, r.origin.x, r.origin.y, r.size.width, r.size.height);
    cairo_clip(cr_);
}

void GraphicsContext::clipToPath(const Path& p) {
    cairo_new_path(cr_);
    addPath(p);
    cairo_clip(cr_);
}

void GraphicsContext::setBlendMode(BlendMode mode) {
    cairo_operator_t op = CAIRO_OPERATOR_OVER;
    switch (mode) {
        case BlendMode::Normal: op = CAIRO_OPERATOR_OVER; break;
        case BlendMode::Clear: op = CAIRO_OPERATOR_CLEAR; break;
        case BlendMode::Copy: op = CAIRO_OPERATOR_SOURCE; break;
        case BlendMode::SourceIn: op = CAIRO_OPERATOR_IN; break;
        case BlendMode::DestinationOut: op = CAIRO_OPERATOR_DEST_OUT; break;
        case BlendMode::XOR: op = CAIRO_OPERATOR_XOR; break;
    }
    cairo_set_operator(cr_, op);
}

void GraphicsContext::setShadow(Size offset, double blur, const Color& color) {
    shadow_ = Shadow{offset, std::max(0.0, blur), color};
}

// A missing shadow or one with no alpha draws straight to the surface, with no group.
void GraphicsContext::shadowed_(const std::function<void()>& draw) {
    if (!shadow_ || shadow_->color.alpha <= 0) {
        draw();
        return;
    }
    // The drawing goes into a group first: its alpha makes the shadow, then it is painted itself,
    // both with the current blend mode.
    cairo_push_group(cr_);
    // push_group saves the state and pop_group restores it, so this OVER lasts only while the
    // group is drawn.
    cairo_set_operator(cr_, CAIRO_OPERATOR_OVER);
    draw();
    cairo_pattern_t* shape = cairo_pop_group(cr_);
    // The offset height is negated because device y grows downward: setShadow({0, -4}, 12, ...)
    // passes dy 4 and half the blur, 6.
    paintShadow(cr_, shape, shadow_->blur / 2, shadow_->offset.width, -shadow_->offset.height, shadow_->color);
    cairo_set_source(cr_, shape);
    cairo_paint(cr_);
    cairo_pattern_destroy(shape);
}

void GraphicsContext::addPath(const Path& p) {
    for (const Path::Element& e : p.elements()) {
        const Rect& r = e.rect;
        switch (e.op) {
            case Path::Op::Move: cairo_move_to(cr_, e.p[0].x, e.p[0].y); break;
            case Path::Op::Line: cairo_line_to(cr_, e.p[0].x, e.p[0].y); break;
            case Path::Op::Curve:
                cairo_curve_to(cr_, e.p[0].x, e.p[0].y, e.p[1].x, e.p[1].y, e.p[2].x, e.p[2].y);
                break;
            case Path::Op::Close: cairo_close_path(cr_); break;
            case Path::Op::Rect:
                // A new sub-path keeps the rectangle from being joined to the previous point.
                cairo_new_sub_path(cr_);
                cairo_rectangle(cr_, r.origin.x, r.origin.y, r.size.width, r.size.height);
                break;
            case Path::Op::Ellipse:
                // A zero or negative size is skipped, since scaling by it would break the matrix.
                if (r.size.width <= 0 || r.size.height <= 0) break;
                cairo_new_sub_path(cr_);
                // Only the transform is saved and restored; points already added stay in place, so
                // a unit circle becomes an ellipse of radii 100 and 50 for a 200 by 100 rectangle.
                cairo_save(cr_);
                cairo_translate(cr_, r.midX(), r.midY());
                cairo_scale(cr_, r.size.width / 2, r.size.height / 2);
                cairo_arc(cr_, 0, 0, 1, 0, 2 * M_PI);
                cairo_restore(cr_);
                break;
            case Path::Op::RoundedRect: {
                // The radius is limited to half the shorter side: a 40 by 20 rectangle with radius
                // 15 uses 10, making its ends semicircles.
                double rad = std::min({e.radius, r.size.width / 2, r.size.height / 2});
                double x0 = r.minX(), y0 = r.minY(), x1 = r.maxX(), y1 = r.maxY();
                cairo_new_sub_path(cr_);
                // The corners go top right, bottom right, bottom left, top left; each arc joins
                // the last with a straight line, which forms the edges.
                cairo_arc(cr_, x1 - rad, y0 + rad, rad, -M_PI / 2, 0);
                cairo_arc(cr_, x1 - rad, y1 - rad, rad, 0, M_PI / 2);
                cairo_arc(cr_, x0 + rad, y1 - rad, rad, M_PI / 2, M_PI);
                cairo_arc(cr_, x0 + rad, y0 + rad, rad, M_PI, 3 * M_PI / 2);
                cairo_close_path(cr_);
                break;
            }
        }
    }
}

void GraphicsContext::setSource(const Color& c) {
    if (c.pattern) {
        cairo_surface_t* s = surfaceFor(*c.pattern);
        cairo_pattern_t* pat = cairo_pattern_create_for_surface(s);
        // Pattern colours tile; the matrix maps user space to pattern pixels, so a scale-2 image
        // repeats at its size in points.
        cairo_pattern_set_extend(pat, CAIRO_EXTEND_REPEAT);
        cairo_matrix_t m;
        cairo_matrix_init_scale(&m, c.pattern->scale(), c.pattern->scale());
        cairo_pattern_set_matrix(pat, &m);
        cairo_set_source(cr_, pat);
        // The source keeps its own reference, so both objects can be released here.
        cairo_pattern_destroy(pat);
        cairo_surface_destroy(s);
        return;
    }
    cairo_set_source_rgba(cr_, c.red, c.green, c.blue, c.alpha);
}

void GraphicsContext::fillRect(const Rect& r) {
    shadowed_([&] {
        cairo_new_path(cr_);
        cairo_rectangle(cr_, r.origin.x, r.origin.y, r.size.width, r.size.height);
        setSource(fill_);
        cairo_fill(cr_);
    });
}

void GraphicsContext::fillPath(const Path& p) {
    shadowed_([&] {
        cairo_new_path(cr_);
        addPath(p);
        setSource(fill_);
        cairo_fill(cr_);
    });
}

// Inside the lambda, addPath is this parameter, not the member function of the same name.
void GraphicsContext::fillCairoPath(const std::function<void(cairo_t*)>& addPath) {
    shadowed_([&] {
        cairo_new_path(cr_);
        addPath(cr_);
        setSource(fill_);
        cairo_fill(cr_);
    });
}

void GraphicsContext::strokePath(const Path& p) {
    shadowed_([&] {
        cairo_new_path(cr_);
        addPath(p);
        setSource(stroke_);
        // The width is in user space, so it grows with the scale and transform.
        cairo_set_line_width(cr_, lineWidth_);
        cairo_stroke(cr_);
    });
}

void GraphicsContext::drawImage(const Image& image, const Rect& r) {
    // A zero width would divide by zero in the scale below; a negative rectangle size flips the
    // image.
    if (image.pixelWidth() <= 0 || r.size.width == 0 || r.size.height == 0) return;
    shadowed_([&] { drawImageUnshadowed_(image, r); });
}

void GraphicsContext::drawImageUnshadowed_(const Image& image, const Rect& r) {
    cairo_surface_t* s = surfaceFor(image);
    cairo_save(cr_);
    cairo_new_path(cr_);
    cairo_rectangle(cr_, r.origin.x, r.origin.y, r.size.width, r.size.height);
    // The clip keeps the scaled image within the rectangle; save and restore undo it and the
    // transform.
    cairo_clip(cr_);
    cairo_translate(cr_, r.origin.x, r.origin.y);
    // A 64-pixel image in a 32-point rectangle gets 0.5, one image pixel per device pixel at
    // context scale 2.
    cairo_scale(cr_, r.size.width / image.pixelWidth(), r.size.height / image.pixelHeight());
    cairo_set_source_surface(cr_, s, 0, 0);
    cairo_paint(cr_);
    cairo_restore(cr_);
    cairo_surface_destroy(s);
}

// Must be paired with endTransparencyLayer; state changes made in between end there.
void GraphicsContext::beginTransparencyLayer() { cairo_push_group(cr_); }

void GraphicsContext::endTransparencyLayer(double opacity) {
    cairo_pop_group_to_source(cr_);
    cairo_paint_with_alpha(cr_, opacity);
}

std::shared_ptr<Image> GraphicsContext::makeImage() {
    cairo_surface_flush(surface_);
    // fromPixels copies, so later drawing does not change the returned image.
    return Image::fromPixels(cairo_image_surface_get_data(surface_), width_, height_,
                             size_t(cairo_image_surface_get_stride(surface_)), scale_);
}

void ShapeLayer::drawInContext(GraphicsContext& ctx) {
    const auto time = presentationTime();
    // While animating, the path presented at that time is drawn instead of the model path.
    const Path path = time ? presentedPath(*time) : path_;
    if (path.isEmpty()) return;
    if (fillColor_.alpha > 0 || fillColor_.pattern) {
        ctx.setFillColor(fillColor_);
        ctx.fillPath(path);
    }
    if ((strokeColor_.alpha > 0 || strokeColor_.pattern) && lineWidth_ > 0) {
        ctx.setStrokeColor(strokeColor_);
        ctx.setLineWidth(lineWidth_);
        ctx.strokePath(path);
    }
}

void GradientLayer::drawInContext(GraphicsContext& ctx) {
    if (colors_.empty()) return;
    const Rect& b = bounds();
    // start_ and end_ are fractions of the bounds: for bounds {10, 20, 100, 50}, start (0, 0) and
    // end (0, 1) run from (10, 20) to (10, 70).
    double x0 = b.origin.x + start_.x * b.size.width, y0 = b.origin.y + start_.y * b.size.height;
    double x1 = b.origin.x + end_.x * b.size.width, y1 = b.origin.y + end_.y * b.size.height;
    cairo_pattern_t* pat = cairo_pattern_create_linear(x0, y0, x1, y1);
    for (size_t i = 0; i < colors_.size(); ++i) {
        // Stops are evenly spaced, 0, 0.5 and 1 for three colours; a single colour gets one stop
        // at 0.
        double offset = colors_.size() == 1 ? 0 : double(i) / double(colors_.size() - 1);
        const Color& c = colors_[i];
        cairo_pattern_add_color_stop_rgba(pat, offset, c.red, c.green, c.blue, c.alpha);
    }
    // Drawn through Cairo directly, so no shadow is cast; save and restore keep the gradient
    // source from leaking out.
    cairo_t* cr = ctx.cairo();
    cairo_save(cr);
    cairo_new_path(cr);
    cairo_rectangle(cr, b.origin.x, b.origin.y, b.size.width, b.size.height);
    cairo_set_source(cr, pat);
    cairo_fill(cr);
    cairo_restore(cr);
    cairo_pattern_destroy(pat);
}

}  // namespace pf
