// The surface's facilities for checking the display without a desktop: the single path line, test
// drawings written straight into the frame, and a mirror of the frame in plain layers.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "CorvaKit/Utils/TBLog.h"
#include "Platform/UI/Color.h"
#include "Platform/UI/Layer.h"
#include "Surface/TBSurfaceGL.h"
#include "Surface/TBSurfaceView.h"

namespace {

// Control distance of a cubic quarter circle, as a fraction of the radius.
constexpr double kKappa = 0.5522847498307936;

// The square the circle and the mark are drawn in, relative to the drawing origin.
constexpr double kMarkOrigin = -50;
constexpr double kMarkSize = 400;

}  // namespace

// ---- Control points of a path

void TBCollectPathElementPoint(std::vector<pf::Point>& points, const pf::Path::Element& e) {
    // Standardizing gives a non-negative width and height, so minX and maxX are the true edges
    // even for a rect given with a negative size.
    const pf::Rect r = e.rect.standardized();
    // Appends the element's points in the order the shape would be traced. Move, Line and Curve
    // each push only p[0], and Close adds none.
    switch (e.op) {
    case pf::Path::Op::Move:
    case pf::Path::Op::Line:
    case pf::Path::Op::Curve:
        points.push_back(e.p[0]);
        break;
    case pf::Path::Op::Close:
        break;
    case pf::Path::Op::Rect:  // move and three lines
        // The four corners are listed from (minX, minY) round to (minX, maxY). The closing edge
        // back to the start adds no point.
        points.insert(points.end(), {{r.minX(), r.minY()}, {r.maxX(), r.minY()}, {r.maxX(), r.maxY()}, {r.minX(), r.maxY()}});
        break;
    case pf::Path::Op::Ellipse: {  // move to the right end, four quarter curves
        double rx = r.size.width / 2, ry = r.size.height / 2;
        // Each point after the start is offset by kKappa times a radius from an axis end. For
        // example, a 100 x 60 rect at the origin gives rx 50 and ry 30, so the second point is
        // (100, 30 + 16.57).
        points.insert(points.end(), {{r.maxX(), r.midY()},
                                     {r.maxX(), r.midY() + kKappa * ry},
                                     {r.midX() - kKappa * rx, r.maxY()},
                                     {r.minX(), r.midY() - kKappa * ry},
                                     {r.midX() + kKappa * rx, r.minY()}});
        break;
    }
    case pf::Path::Op::RoundedRect: {  // move, then a line and a corner curve per side
        // The corner radius is clamped to half the shorter side. For example, radius 20 on a 30 x
        // 100 rect becomes 15, so the two corners on each short side meet.
        double rad = std::min(e.radius, std::min(r.size.width, r.size.height) / 2);
        double k = kKappa * rad;
        points.insert(points.end(), {{r.minX() + rad, r.minY()},
                                     {r.maxX() - rad, r.minY()},
                                     {r.maxX() - rad + k, r.minY()},
                                     {r.maxX(), r.maxY() - rad},
                                     {r.maxX(), r.maxY() - rad + k},
                                     {r.minX() + rad, r.maxY()},
                                     {r.minX() + rad - k, r.maxY()},
                                     {r.minX(), r.minY() + rad},
                                     {r.minX(), r.minY() + rad - k}});
        break;
    }
    }
}

// Flattens every element of the path, in order, into one list. An empty path gives an empty list,
// which _lineSetup treats as no line.
std::vector<pf::Point> TBPathControlPoints(const pf::Path& path) {
    std::vector<pf::Point> points;
    for (const auto& element : path.elements()) TBCollectPathElementPoint(points, element);
    return points;
}

// ---- The single path line

void TBSurfaceView::setLineBezierPath(std::optional<pf::Path> path) {
    // Set where it is drawn, while main waits: the render thread reads it when it sets up.
    _runOnDrawingThread([&] {
        // The path is moved from inside the lambda, so the caller's argument is left empty.
        lineBezierPath_ = std::move(path);
        // Buffers are rebuilt only when the GL context can be made current. Otherwise the new path
        // is stored and the old buffers stay in place.
        if (makeContextCurrent()) _lineSetup();
    });
}

void TBSurfaceView::_invalidateLine() {
    // A name of zero means no buffer, so only live buffers are deleted. Resetting every name, size
    // and count to zero makes _renderLine skip drawing until _lineSetup fills them again.
    if (linePointBufferName_) glDeleteBuffers(1, &linePointBufferName_);
    if (lineColorBufferName_) glDeleteBuffers(1, &lineColorBufferName_);
    linePointBufferName_ = lineColorBufferName_ = 0;
    linePointBufferSize_ = lineColorBufferSize_ = 0;
    linePointCount_ = 0;
}

void TBSurfaceView::_lineSetup() {
    // Old buffers are always dropped first, so a nullopt path, or one with no points, leaves no
    // line drawn.
    _invalidateLine();
    if (!lineBezierPath_) return;
    std::vector<pf::Point> controlPoints = TBPathControlPoints(*lineBezierPath_);
    size_t n = controlPoints.size();
    if (n == 0) return;
    std::vector<_TBVector2> positions;
    std::vector<_TBVector4> colors;
    for (size_t i = 0; i < n; ++i) {
        positions.push_back(glPointFromCGPoint(controlPoints[i]));
        if (debugColorLine_) {
            // Debug colouring alternates per point between the first two channels: i = 0 gives (0,
            // 1, 0, 1) and i = 1 gives (1, 0, 0, 1).
            colors.push_back(TBSurfaceColorMake(float(i & 1), float(~i & 1), 0, 1));
        } else {
            // Blue, fading in along the path; a single point counts as the path's end.
            float alpha = n > 1 ? float(0.8 * double(i) / double(n - 1)) : 0.8f;
            // With n = 5 the alphas are 0, 0.2, 0.4, 0.6 and 0.8.
            colors.push_back(TBSurfaceColorMake(0, 0.5f, 1, alpha));
        }
    }
    // The count feeds glDrawArrays in _renderLine, and the byte sizes match the two arrays
    // uploaded below.
    linePointCount_ = static_cast<int32_t>(n);
    linePointBufferSize_ = static_cast<GLint>(n * sizeof(_TBVector2));
    lineColorBufferSize_ = static_cast<GLint>(n * sizeof(_TBVector4));
    glGenBuffers(1, &linePointBufferName_);
    glBindBuffer(GL_ARRAY_BUFFER, linePointBufferName_);
    glBufferData(GL_ARRAY_BUFFER, linePointBufferSize_, positions.data(), GL_STATIC_DRAW);
    glGenBuffers(1, &lineColorBufferName_);
    glBindBuffer(GL_ARRAY_BUFFER, lineColorBufferName_);
    glBufferData(GL_ARRAY_BUFFER, lineColorBufferSize_, colors.data(), GL_STATIC_DRAW);
    // Unbinding leaves no line buffer bound for the GL code that runs next.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glLineWidth(lineWidth_);
}

void TBSurfaceView::_renderLine() {
    // No buffer name means no line has been set up, so nothing is drawn.
    if (!linePointBufferName_) return;
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // The line has no texture coordinates, so that attribute is switched off before the draw.
    glDisableVertexAttribArray(kTextureCoordinateAttribute);
    // The preview lines set their own widths; this line keeps its own.
    glLineWidth(lineWidth_);
    // Each attribute pointer records the buffer bound when it is set. Each buffer must therefore
    // be bound before its pointer call, and the unbind afterwards does not affect the draw.
    glBindBuffer(GL_ARRAY_BUFFER, lineColorBufferName_);
    glVertexAttribPointer(kColorAttribute, 4, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(kColorAttribute);
    glBindBuffer(GL_ARRAY_BUFFER, linePointBufferName_);
    glVertexAttribPointer(kPositionAttribute, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(kPositionAttribute);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    // A line strip joins consecutive control points with straight segments. The line therefore
    // passes through the path's points rather than following its curves.
    glDrawArrays(GL_LINE_STRIP, 0, linePointCount_);
    // Blending is switched off again, so only this line's draw is blended here.
    glDisable(GL_BLEND);
}

// ---- Test drawings

void TBSurfaceView::drawGrid() {
    // Writes straight into the locked buffer: white everywhere, then black on every 16th row and
    // column.
    if (!lockPixelBuffer()) return;
    int32_t width = pixelBufferWidth();
    int32_t height = pixelBufferHeight();
    size_t rowSize = pixelBufferRowSize();
    uint8_t* base = pixelBufferBaseAddress();
    // Filling pixelBufferSize bytes also covers row padding and sets every alpha to 255.
    std::memset(base, 255, pixelBufferSize());
    for (int32_t y = 0; y < height; ++y) {
        // Rows are stepped by rowSize rather than 4 x width, because rows may be padded.
        uint8_t* row = base + rowSize * static_cast<size_t>(y);
        for (int32_t x = 0; x < width; ++x) {
            // On a 40-pixel-wide buffer, the columns x = 0, 16 and 32 are black on every row.
            if (y % 16 == 0 || x % 16 == 0) std::memset(row + 4 * x, 0, 3);  // B, G, R; alpha stays
        }
    }
    unlockPixelBuffer();
}

cairo_t* TBSurfaceView::lockCGContext() {
    // A context that is already locked is returned again without a second buffer lock, so a single
    // unlockCGContext ends it.
    if (lockedCGContext_) return lockedCGContext_;
    if (!lockPixelBuffer()) return nullptr;
    // Cairo's 32-bit pixels are the buffer's own: B, G, R, A in memory, alpha premultiplied.
    cairo_surface_t* surface =
        cairo_image_surface_create_for_data(pixelBufferBaseAddress(), CAIRO_FORMAT_ARGB32, pixelBufferWidth(),
                                            pixelBufferHeight(), static_cast<int>(pixelBufferRowSize()));
    cairo_t* context = cairo_create(surface);
    // Cairo reports creation failure through these statuses, so both the surface and the context
    // are checked.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS || cairo_status(context) != CAIRO_STATUS_SUCCESS) {
        TBLogError(TB_FUNC, "CGBitmapContextCreate failed");
        // On failure the buffer lock taken above is released, so the caller gets nullptr with
        // nothing held.
        cairo_destroy(context);
        cairo_surface_destroy(surface);
        unlockPixelBuffer();
        return nullptr;
    }
    // Both are kept so that unlockCGContext can destroy the context before the surface it draws
    // into.
    lockedSurface_ = surface;
    lockedCGContext_ = context;
    return context;
}

void TBSurfaceView::unlockCGContext() {
    if (!lockedCGContext_) {
        TBLogError(TB_FUNC, "failed to unlock cause _lockedCGContext is nil");
        return;
    }
    cairo_destroy(lockedCGContext_);
    // Finishing the surface completes any pending drawing into the buffer before the buffer lock
    // is released.
    cairo_surface_finish(lockedSurface_);
    cairo_surface_destroy(lockedSurface_);
    lockedCGContext_ = nullptr;
    lockedSurface_ = nullptr;
    unlockPixelBuffer();
}

void TBSurfaceView::_drawCorva(cairo_t* cr) {
    // The product mark: a pen nib with a breather hole, filled black.
    cairo_save(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_miter_limit(cr, 4);
    // Even-odd filling makes the circle added below a hole in the outline.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_new_path(cr);
    cairo_move_to(cr, 150, 325);
    cairo_curve_to(cr, 112, 262, 62, 214, 62, 148);
    cairo_curve_to(cr, 62, 96, 98, 58, 150, 28);
    cairo_curve_to(cr, 202, 58, 238, 96, 238, 148);
    cairo_curve_to(cr, 238, 214, 188, 262, 150, 325);
    cairo_close_path(cr);
    // A new sub-path stops the arc from being joined to the outline by a straight line.
    cairo_new_sub_path(cr);
    cairo_arc(cr, 150, 150, 24, 0, 2 * M_PI);
    cairo_close_path(cr);
    cairo_fill(cr);
    // The slit from the hole to the tip.
    cairo_move_to(cr, 147, 172);
    cairo_curve_to(cr, 147, 230, 149, 280, 150, 318);
    cairo_curve_to(cr, 151, 280, 153, 230, 153, 172);
    cairo_close_path(cr);
    // The slit is filled white over the black shape already drawn.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_fill(cr);
    // A cap band across the top.
    cairo_move_to(cr, 96, 16);
    cairo_curve_to(cr, 130, 2, 170, 2, 204, 16);
    cairo_curve_to(cr, 170, 10, 130, 10, 96, 16);
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_fill(cr);
    // Restoring undoes the source, miter limit and fill rule set above, leaving the caller's
    // context as it was.
    cairo_restore(cr);
}

void TBSurfaceView::_drawCircleAndMark(cairo_t* cr, double originX, double originY) {
    cairo_save(cr);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_BEST);
    cairo_translate(cr, originX, originY);
    double radius = kMarkSize / 2;
    // The circle fills a 400-pixel square whose corner lies 50 before the origin, so radius = 200
    // and the centre is at origin + 150 on both axes.
    double center = kMarkOrigin + radius;
    cairo_new_path(cr);
    cairo_arc(cr, center, center, radius, 0, 2 * M_PI);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 1);  // one device pixel: the context is in pixels
    cairo_stroke(cr);
    // The mark is drawn after the circle in the same translated coordinates, so it sits on the
    // white disc.
    _drawCorva(cr);
    cairo_restore(cr);
}

void TBSurfaceView::drawRandom() {
    cairo_t* cr = lockCGContext();
    if (!cr) return;
    // Being static, the generator is seeded once, and its sequence continues across calls.
    static std::minstd_rand random{std::random_device{}()};
    int32_t width = pixelBufferWidth();
    int32_t height = pixelBufferHeight();
    // The origin can land anywhere in the buffer. The drawing extends from 50 before it to 350
    // past it, and Cairo clips whatever falls outside the surface.
    double x = static_cast<double>(random() % static_cast<uint32_t>(width));
    double y = static_cast<double>(random() % static_cast<uint32_t>(height));
    _drawCircleAndMark(cr, x, y);
    unlockCGContext();
}

void TBSurfaceView::_drawCrossHairAtPoint(cairo_t* cr, pf::Point p) {
    // Two 1 x 64 bars centred on p, filled in one call with the current source. The half-pixel
    // offset centres each bar on p, so p.x = 100 fills from 99.5 to 100.5.
    cairo_rectangle(cr, p.x - 0.5, p.y - 32, 1, 64);
    cairo_rectangle(cr, p.x - 32, p.y - 0.5, 64, 1);
    cairo_fill(cr);
}

void TBSurfaceView::drawPlaceholder() {
    // The grid takes and releases its own buffer lock before the Cairo context is taken, so the
    // two locks never overlap.
    drawGrid();
    cairo_t* cr = lockCGContext();
    if (!cr) return;
    double w = pixelBufferWidth();
    double h = pixelBufferHeight();
    // Passing w / 2 - 150 puts the circle centre, 150 past the origin, at the buffer centre. For w
    // = 1024 the origin is 362 and the centre is 512.
    _drawCircleAndMark(cr, w / 2 - 150, h / 2 - 150);
    cairo_set_source_rgb(cr, 0, 0, 1);
    // Blue crosshairs mark the centre and four points inset 100 pixels from each corner.
    for (pf::Point p : {pf::Point{w / 2, h / 2}, pf::Point{100, 100}, pf::Point{100, h - 100}, pf::Point{w - 100, 100},
                        pf::Point{w - 100, h - 100}})
        _drawCrossHairAtPoint(cr, p);
    unlockCGContext();
}

// ---- Simulator mirror

void TBSurfaceView::_simulatorInit() {
    // Builds a full-size layer for the frame image and two small markers. The tick starts hidden
    // and the tock starts shown, and each frame swaps them.
    debugSimulatorLayer_ = std::make_shared<pf::Layer>();
    debugSimulatorLayer_->setBackgroundColor(pf::Color::rgba(0, 1, 1));
    debugSimulatorLayer_->setBounds(bounds());
    debugSimulatorLayer_->setPosition(bounds().center());
    debugSimulatorTickLayer_ = std::make_shared<pf::Layer>();
    debugSimulatorTickLayer_->setBackgroundColor(pf::Color::magentaColor());
    debugSimulatorTickLayer_->setHidden(true);
    debugSimulatorTockLayer_ = std::make_shared<pf::Layer>();
    debugSimulatorTockLayer_->setBackgroundColor(pf::Color::magentaColor());
    debugSimulatorTockLayer_->setHidden(false);
    layer()->addSublayer(debugSimulatorLayer_);
    layer()->addSublayer(debugSimulatorTickLayer_);
    layer()->addSublayer(debugSimulatorTockLayer_);
    // One frame is rendered at once rather than after the first timer tick.
    _simulatorRenderFrame();
    // The repeating half-second timer holds only a weak reference, so it never keeps the view
    // alive, and once the view is gone each tick does nothing.
    std::weak_ptr<TBSurfaceView> weak = sharedAs<TBSurfaceView>();
    // Any earlier timer is cancelled, so calling init again leaves only one timer rendering.
    if (simulatorTimer_) simulatorTimer_->cancel();
    simulatorTimer_ = pf::mainRunLoop().addTimer(0.5, true, [weak](pf::Timer&) {
        if (auto self = weak.lock()) self->_simulatorRenderFrame();
    });
}

void TBSurfaceView::_simulatorRenderFrame() {
    // Does nothing until _simulatorInit has made the layers.
    if (!debugSimulatorLayer_) return;
    pf::Layer* super = debugSimulatorLayer_->superlayer();
    // The mirror fills its superlayer's bounds, and falls back to the view's own bounds when the
    // layer has no superlayer.
    pf::Rect whole = super ? super->bounds() : bounds();
    // Layers do not animate here, so every change below lands at once.
    debugSimulatorLayer_->setContents(imageFromPixelBuffer());
    debugSimulatorLayer_->setFrame(whole);
    // Because the markers start opposite, swapping both from the tick's old state keeps exactly
    // one of them visible each frame.
    bool tickHidden = debugSimulatorTickLayer_->isHidden();
    debugSimulatorTickLayer_->setHidden(!tickHidden);
    debugSimulatorTockLayer_->setHidden(tickHidden);
    pf::Point c = whole.center();
    // Both markers are 30 x 30. The tick is centred on c, and the tock sits directly to its right.
    debugSimulatorTickLayer_->setFrame({{c.x - 15, c.y - 15}, {30, 30}});
    debugSimulatorTockLayer_->setFrame({{c.x + 15, c.y - 15}, {30, 30}});
}
