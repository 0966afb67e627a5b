#include "Platform/UI/Snapshot.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <optional>
#include <typeinfo>

#include "Platform/Foundation/Log.h"
#include "Platform/UI/Shadow.h"

namespace pf {

namespace {

Path outline(const Rect& bounds, double radius) {
    return radius > 0 ? Path::roundedRect(bounds, radius) : Path::rect(bounds);
}

bool visible(const Color& c) { return c.alpha > 0 || c.pattern; }

// The layer left transparent by the drawing under way (main thread only).
const Layer* gSeeThrough = nullptr;
// Whether a layer drawn by the presentation drawing under way was animating at its time.
bool gAnimating = false;

// What a layer shows: its model values, or those at the presentation time while one is set.
struct Shown {
    Rect bounds;
    Point position;
    AffineTransform transform;
    double opacity;
    Color background;
};
Shown shownOf(const Layer& layer) {
    if (auto time = Layer::presentationTime()) {
        if (layer.animatingAt(*time)) gAnimating = true;
        return {layer.presentedBounds(*time), layer.presentedPosition(*time), layer.presentedTransform(*time),
                layer.presentedOpacity(*time), layer.presentedBackgroundColor(*time)};
    }
    return {layer.bounds(), layer.position(), layer.affineTransform(), layer.opacity(), layer.backgroundColor()};
}

struct Shown;
void renderContents(GraphicsContext& ctx, Layer& layer, const Shown& shown);

// A hole through everything drawn so far, the layer's sublayers drawn in it.
void renderSeeThrough(GraphicsContext& ctx, Layer& layer) {
    cairo_t* cr = ctx.cairo();
    ctx.save();
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    ctx.fillPath(outline(layer.bounds(), layer.cornerRadius()));
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    ctx.restore();
    ctx.save();
    if (layer.masksToBounds()) ctx.clipToPath(outline(layer.bounds(), layer.cornerRadius()));
    for (auto& sub : layer.sublayersInDrawingOrder()) renderLayer(ctx, *sub);
    ctx.restore();
}

// The layer's own drawing and its sublayers, in its bounds' coordinates.
void renderContents(GraphicsContext& ctx, Layer& layer, const Shown& shown) {
    if (&layer == gSeeThrough) return renderSeeThrough(ctx, layer);
    const Rect& b = shown.bounds;
    double radius = layer.cornerRadius();
    if (layer.shadowOpacity() > 0 && visible(shown.background)) {
        // The shadow of the layer's outline, blurred by its shadow radius, both in device pixels.
        Color shadow = layer.shadowColor();
        shadow.alpha *= std::clamp(layer.shadowOpacity(), 0.0, 1.0);
        cairo_t* cr = ctx.cairo();
        cairo_push_group(cr);
        ctx.setFillColor(Color::blackColor());
        ctx.fillPath(outline(b, radius));
        cairo_pattern_t* shape = cairo_pop_group(cr);
        double dx = layer.shadowOffset().width, dy = layer.shadowOffset().height;
        cairo_user_to_device_distance(cr, &dx, &dy);
        double ux = 1, uy = 0;
        cairo_user_to_device_distance(cr, &ux, &uy);
        paintShadow(cr, shape, std::max(0.0, layer.shadowRadius()) * std::hypot(ux, uy), dx, dy, shadow);
        cairo_pattern_destroy(shape);
    }
    ctx.save();
    if (layer.masksToBounds()) ctx.clipToPath(outline(b, radius));
    if (visible(shown.background)) {
        ctx.setFillColor(shown.background);
        ctx.fillPath(outline(b, radius));
    }
    if (layer.contents()) ctx.drawImage(*layer.contents(), b);
    ctx.save();
    layer.drawInContext(ctx);
    ctx.restore();
    for (auto& sub : layer.sublayersInDrawingOrder()) renderLayer(ctx, *sub);
    ctx.restore();
    if (layer.borderWidth() > 0 && visible(layer.borderColor())) {
        double w = layer.borderWidth();
        ctx.setStrokeColor(layer.borderColor());
        ctx.setLineWidth(w);
        ctx.strokePath(outline(b.insetBy(w / 2, w / 2), std::max(0.0, radius - w / 2)));
    }
}

bool placedFinitely(const Layer& layer, const Shown& shown);

// A mask that is an opaque rectangle and nothing more (an opening that grows, as the workspace's
// does): the rectangle it lets through, in the masked layer's coordinates; nullopt for any other.
std::optional<Rect> maskRectangle(const Layer& mask) {
    if (typeid(mask) != typeid(Layer) || mask.isHidden() || !mask.sublayers().empty() || mask.contents() ||
        mask.mask() || mask.cornerRadius() > 0 || mask.borderWidth() > 0 || mask.shadowOpacity() > 0)
        return std::nullopt;
    const Shown s = shownOf(mask);
    const AffineTransform& t = s.transform;
    if (s.opacity < 1 || s.background.alpha < 1 || s.background.pattern || t.a != 1 || t.b != 0 || t.c != 0 ||
        t.d != 1 || t.tx != 0 || t.ty != 0 || !placedFinitely(mask, s))
        return std::nullopt;
    return Rect{{s.position.x - mask.anchorPoint().x * s.bounds.size.width,
                 s.position.y - mask.anchorPoint().y * s.bounds.size.height},
                s.bounds.size};
}

// Clips to the rectangle, its edges on whole device pixels where the context is not turned: a band
// half a pixel off would show as two rows half covered.
void clipToRectangle(cairo_t* cr, const Rect& r) {
    double x0 = r.origin.x, y0 = r.origin.y, x1 = r.origin.x + r.size.width, y1 = r.origin.y + r.size.height;
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    if (m.xy == 0 && m.yx == 0) {
        cairo_user_to_device(cr, &x0, &y0);
        cairo_user_to_device(cr, &x1, &y1);
        x0 = std::round(x0), y0 = std::round(y0), x1 = std::round(x1), y1 = std::round(y1);
        cairo_device_to_user(cr, &x0, &y0);
        cairo_device_to_user(cr, &x1, &y1);
    }
    cairo_rectangle(cr, std::min(x0, x1), std::min(y0, y1), std::abs(x1 - x0), std::abs(y1 - y0));
    cairo_clip(cr);
}

// Opacity and mask around the contents; the context is in the layer's bounds' coordinates.
void renderComposited(GraphicsContext& ctx, Layer& layer, const Shown& shown) {
    double opacity = std::clamp(shown.opacity, 0.0, 1.0);
    Layer* mask = layer.mask().get();
    if (opacity >= 1 && !mask) {
        renderContents(ctx, layer, shown);
        return;
    }
    cairo_t* cr = ctx.cairo();
    if (const std::optional<Rect> through = opacity >= 1 && mask ? maskRectangle(*mask) : std::nullopt) {
        // A clip, no pictures drawn aside: cheaper, and a see-through layer inside still shows
        // what lies under the whole tree.
        cairo_save(cr);
        clipToRectangle(cr, *through);
        renderContents(ctx, layer, shown);
        cairo_restore(cr);
        return;
    }
    cairo_push_group(cr);
    if (mask) {
        cairo_push_group(cr);
        renderContents(ctx, layer, shown);
        cairo_pattern_t* content = cairo_pop_group(cr);
        cairo_push_group(cr);
        renderLayer(ctx, *mask);
        cairo_pattern_t* alpha = cairo_pop_group(cr);
        cairo_set_source(cr, content);
        cairo_mask(cr, alpha);
        cairo_pattern_destroy(alpha);
        cairo_pattern_destroy(content);
    } else {
        renderContents(ctx, layer, shown);
    }
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, opacity);
}

}  // namespace

namespace {

// Every number that places the layer. A NaN or an infinity in the context's matrix puts Cairo's
// context in an error state in which nothing more is drawn at all.
bool placedFinitely(const Layer& layer, const Shown& shown) {
    const Rect& b = shown.bounds;
    const AffineTransform& t = shown.transform;
    const double numbers[] = {shown.position.x, shown.position.y, layer.anchorPoint().x, layer.anchorPoint().y,
                              b.origin.x,         b.origin.y,         b.size.width,          b.size.height,
                              t.a,                t.b,                t.c,                   t.d,
                              t.tx,               t.ty};
    return std::all_of(std::begin(numbers), std::end(numbers), [](double n) { return std::isfinite(n); });
}

}  // namespace

void renderLayer(GraphicsContext& ctx, Layer& layer) {
    if (layer.isHidden()) return;
    const Shown shown = shownOf(layer);
    if (shown.opacity <= 0) return;
    if (!placedFinitely(layer, shown)) {
        // Once, not at every frame while it stays so.
        if (!layer.misplacementReported_) {
            layer.misplacementReported_ = true;
            logError(__func__, "not drawing a layer placed at (%g, %g) with bounds (%g, %g, %g, %g)", shown.position.x,
                     shown.position.y, shown.bounds.origin.x, shown.bounds.origin.y, shown.bounds.size.width,
                     shown.bounds.size.height);
        }
        return;
    }
    layer.misplacementReported_ = false;
    const Rect& b = shown.bounds;
    ctx.save();
    ctx.translate(shown.position.x, shown.position.y);
    ctx.concat(shown.transform);
    ctx.translate(-(b.origin.x + layer.anchorPoint().x * b.size.width),
                  -(b.origin.y + layer.anchorPoint().y * b.size.height));
    if (shown.transform.isInvertible()) renderComposited(ctx, layer, shown);
    ctx.restore();
}

bool layerTreePlacedFinitely(const Layer& layer) {
    const Shown model{layer.bounds(), layer.position(), layer.affineTransform(), layer.opacity(),
                      layer.backgroundColor()};
    if (!placedFinitely(layer, model)) return false;
    return std::all_of(layer.sublayers().begin(), layer.sublayers().end(),
                       [](const auto& sub) { return layerTreePlacedFinitely(*sub); });
}

namespace {

// The tree drawn into `reuse` where it is of the picture's size and scale (cleared first), else into
// a new image.
std::shared_ptr<Image> drawTree(Layer& layer, double scale, std::shared_ptr<Image> reuse) {
    const Rect& b = layer.bounds();
    const double w = std::ceil(b.size.width * scale), h = std::ceil(b.size.height * scale);
    if (!(w >= 1 && h >= 1 && w <= 32767 && h <= 32767 && scale > 0)) return nullptr;
    std::shared_ptr<Image> image;
    if (reuse && reuse->pixelWidth() == int(w) && reuse->pixelHeight() == int(h) && reuse->scale() == scale &&
        reuse->renderingMode() == Image::RenderingMode::Automatic) {
        image = std::move(reuse);
        std::memset(image->mutableData(), 0, image->stride() * size_t(image->pixelHeight()));
    } else {
        image = Image::create(int(w), int(h), scale);
    }
    if (!image) return nullptr;
    auto ctx = GraphicsContext::drawingInto(*image);
    if (!ctx) return nullptr;
    if (!layer.isHidden() && layer.opacity() > 0) {
        ctx->translate(-b.origin.x, -b.origin.y);
        renderComposited(*ctx, layer, shownOf(layer));
    }
    ctx.reset();  // flushed into the image's pixels
    return image;
}

}  // namespace

std::shared_ptr<Image> snapshotLayer(Layer& layer, double scale) { return drawTree(layer, scale, nullptr); }

std::shared_ptr<Image> snapshotLayerPresented(Layer& layer, const Layer* seeThrough, double scale, double time,
                                              bool* animating, std::shared_ptr<Image> reuse) {
    const std::optional<double> outerTime = Layer::presentationTime();
    const bool outerAnimating = gAnimating;
    const Layer* outerSeeThrough = gSeeThrough;
    Layer::setPresentationTime(time);
    gAnimating = false;
    gSeeThrough = seeThrough;
    auto image = drawTree(layer, scale, std::move(reuse));
    gSeeThrough = outerSeeThrough;
    if (animating) *animating = gAnimating;
    gAnimating = outerAnimating;
    Layer::setPresentationTime(outerTime);
    return image;
}

std::shared_ptr<Image> snapshotLayerOver(Layer& layer, const Layer* seeThrough, double scale) {
    const Layer* outer = gSeeThrough;
    gSeeThrough = seeThrough;
    auto image = drawTree(layer, scale, nullptr);
    gSeeThrough = outer;
    return image;
}

std::shared_ptr<Image> snapshotView(View& view, double scale) { return snapshotLayer(*view.layer(), scale); }

bool writeSnapshotPNG(View& view, const std::string& path, double scale) {
    auto image = snapshotView(view, scale);
    return image && image->writePNG(path);
}

}  // namespace pf
