// Offscreen drawing over Cairo: a bitmap context of 32-bit pixels (premultiplied alpha, stored B,
// G, R, A in memory), drawn in points and scaled to pixels.
//
//     auto ctx = pf::GraphicsContext::createBitmap(200, 100);   // nullptr when refused
//     ctx->setFillColor(pf::Color::redColor());
//     ctx->fillPath(pf::Path::ellipse({{0, 0}, {200, 100}}));
//     auto image = ctx->makeImage();
//
// A shadow, once set, falls from everything filled, stroked or drawn until it is cleared. As on
// the platform's bitmap contexts, its offset and blur are in pixels, whatever the current
// transform, and a positive offset height moves it up: setShadow({0, -4}, 12, black) puts a
// soft shadow 4 pixels below what is drawn. Blur is a Gaussian of half the blur value (Shadow.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "Platform/UI/Color.h"
#include "Platform/Foundation/Geometry.h"
#include "Platform/UI/Path.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace pf {

class Image;

class GraphicsContext {
public:
    enum class BlendMode { Normal, Clear, Copy, SourceIn, DestinationOut, XOR };

    // width × height pixels; points are `scale` pixels. nullptr when the size is 0, negative or
    // too large for the library.
    static std::unique_ptr<GraphicsContext> createBitmap(int pixelWidth, int pixelHeight, double scale = 1);
    // Draws into the image's own pixels, as they are, at the image's scale: no copy comes or goes.
    // The image must outlive the context. nullptr when the library cannot draw into it.
    static std::unique_ptr<GraphicsContext> drawingInto(Image& image);
    ~GraphicsContext();
    GraphicsContext(const GraphicsContext&) = delete;
    GraphicsContext& operator=(const GraphicsContext&) = delete;

    int pixelWidth() const { return width_; }
    int pixelHeight() const { return height_; }
    double scale() const { return scale_; }
    // Bytes per row, as the library chose it.
    size_t bytesPerRow() const;
    uint8_t* data();
    // For callers that draw with Cairo directly.
    cairo_t* cairo() const { return cr_; }

    void save();
    void restore();
    void translate(double dx, double dy);
    void scaleBy(double sx, double sy);
    void concat(const AffineTransform& t);
    void clipToRect(const Rect& r);
    void clipToPath(const Path& p);

    void setFillColor(const Color& c) { fill_ = c; }
    void setStrokeColor(const Color& c) { stroke_ = c; }
    void setLineWidth(double w) { lineWidth_ = w; }
    void setBlendMode(BlendMode mode);
    void setShadow(Size offset, double blur, const Color& color);
    void clearShadow() { shadow_.reset(); }

    void fillRect(const Rect& r);
    void fillPath(const Path& p);
    void strokePath(const Path& p);
    // Fills what `addPath` adds to the Cairo path (glyph outlines, say) with the fill colour, as
    // fillPath does, shadow and blend mode included.
    void fillCairoPath(const std::function<void(cairo_t*)>& addPath);
    // Draws the image scaled into the rectangle (template images as they are; tint them first).
    void drawImage(const Image& image, const Rect& r);
    // Everything drawn between begin and end is composited at the given opacity.
    void beginTransparencyLayer();
    void endTransparencyLayer(double opacity);

    // A copy of the pixels as an image of this context's scale.
    std::shared_ptr<Image> makeImage();

private:
    GraphicsContext() = default;
    // A context over the surface, which it takes; nullptr (the surface destroyed) where it failed.
    static std::unique_ptr<GraphicsContext> over_(cairo_surface_t* surface, int width, int height, double scale);
    void addPath(const Path& p);
    void setSource(const Color& c);
    // Runs the drawing, casting the shadow first when one is set.
    void shadowed_(const std::function<void()>& draw);
    void drawImageUnshadowed_(const Image& image, const Rect& r);
    struct Shadow {
        Size offset;
        double blur = 0;
        Color color;
    };
    std::optional<Shadow> shadow_;

    cairo_surface_t* surface_ = nullptr;
    cairo_t* cr_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    double scale_ = 1;
    Color fill_ = Color::blackColor();
    Color stroke_ = Color::blackColor();
    double lineWidth_ = 1;
};

}  // namespace pf
