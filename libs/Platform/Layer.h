// Layers: the geometry and look of what is on screen.
//
// Geometry follows the platform: a layer has a bounds rectangle (its own coordinates), a position
// in its superlayer's coordinates, an anchor point (a fraction of the bounds, (0.5, 0.5) by
// default) that sits at that position, and an affine transform applied about the anchor point.
// The frame is derived: the bounding box of the transformed bounds placed at the position.
// Changing the anchor point moves the layer unless the transform compensates; the canvas's pinch
// does exactly that:
//
//     layer->setAnchorPoint({q.x / b.size.width, q.y / b.size.height});
//     layer->setAffineTransform(pf::AffineTransform::translation(q.x - b.midX(), q.y - b.midY()));
//     // frame() is what it was before
//
// Sublayers keep their insertion order (later ones are drawn above); zPosition only changes the
// drawing order among siblings. The look (background, corner radius, border, shadow, mask,
// contents) is a property bag read by the snapshot renderer. Nothing animates: a change is at its
// final value at once (see Animation.h for completions).
//
// Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Color.h"
#include "Platform/Geometry.h"
#include "Platform/Object.h"
#include "Platform/Path.h"

namespace pf {

class GraphicsContext;
class Image;
class View;

class Layer : public Object {
public:
    Layer() = default;
    ~Layer() override;
    const char* className() const override { return "Layer"; }

    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }

    // Geometry.
    const Rect& bounds() const { return bounds_; }
    void setBounds(const Rect& bounds);
    Point position() const { return position_; }
    void setPosition(Point position) { position_ = position; }
    Point anchorPoint() const { return anchorPoint_; }
    void setAnchorPoint(Point anchor) { anchorPoint_ = anchor; }
    const AffineTransform& affineTransform() const { return transform_; }
    void setAffineTransform(const AffineTransform& t) { transform_ = t; }
    double zPosition() const { return zPosition_; }
    void setZPosition(double z) { zPosition_ = z; }
    Rect frame() const;
    // Sets the bounds size and the position as if the transform were the identity.
    void setFrame(const Rect& frame);

    // Maps between this layer's coordinates and another layer's (or the root's, for nullptr).
    // Layers of different trees share the coordinates of their roots.
    Point convertPointTo(Point p, const Layer* to) const;
    Point convertPointFrom(Point p, const Layer* from) const;
    Rect convertRectTo(const Rect& r, const Layer* to) const;
    Rect convertRectFrom(const Rect& r, const Layer* from) const;
    // One step: own coordinates to the superlayer's, and back.
    Point pointToSuperlayer(Point p) const;
    Point pointFromSuperlayer(Point p) const;

    // Tree.
    Layer* superlayer() const { return superlayer_; }
    const std::vector<std::shared_ptr<Layer>>& sublayers() const { return sublayers_; }
    void addSublayer(const std::shared_ptr<Layer>& layer);
    // Index past the end appends.
    void insertSublayer(const std::shared_ptr<Layer>& layer, size_t index);
    void insertSublayerBelow(const std::shared_ptr<Layer>& layer, const Layer* sibling);
    void insertSublayerAbove(const std::shared_ptr<Layer>& layer, const Layer* sibling);
    void removeFromSuperlayer();
    bool isDescendantOf(const Layer* ancestor) const;
    // Sublayers in drawing order: by zPosition, ties in insertion order.
    std::vector<std::shared_ptr<Layer>> sublayersInDrawingOrder() const;

    // The view this layer backs, if any.
    View* view() const { return view_; }

    // Look.
    double opacity() const { return opacity_; }
    void setOpacity(double opacity) { opacity_ = opacity; }
    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden) { hidden_ = hidden; }
    bool masksToBounds() const { return masksToBounds_; }
    void setMasksToBounds(bool masks) { masksToBounds_ = masks; }
    const Color& backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(const Color& c) { backgroundColor_ = c; }
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double r) { cornerRadius_ = r; }
    double borderWidth() const { return borderWidth_; }
    void setBorderWidth(double w) { borderWidth_ = w; }
    // Opaque black by default, as on the platform.
    const Color& borderColor() const { return borderColor_; }
    void setBorderColor(const Color& c) { borderColor_ = c; }
    const Color& shadowColor() const { return shadowColor_; }
    void setShadowColor(const Color& c) { shadowColor_ = c; }
    double shadowOpacity() const { return shadowOpacity_; }
    void setShadowOpacity(double o) { shadowOpacity_ = o; }
    double shadowRadius() const { return shadowRadius_; }
    void setShadowRadius(double r) { shadowRadius_ = r; }
    Size shadowOffset() const { return shadowOffset_; }
    void setShadowOffset(Size s) { shadowOffset_ = s; }
    // A layer whose alpha masks this one (in this layer's coordinates); not part of the tree.
    const std::shared_ptr<Layer>& mask() const { return mask_; }
    void setMask(std::shared_ptr<Layer> mask);
    // An image drawn over the bounds, under the sublayers.
    const std::shared_ptr<const Image>& contents() const { return contents_; }
    void setContents(std::shared_ptr<const Image> image) { contents_ = std::move(image); }
    double contentsScale() const { return contentsScale_; }
    void setContentsScale(double s) { contentsScale_ = s; }
    bool isOpaque() const { return opaque_; }
    void setOpaque(bool opaque) { opaque_ = opaque; }
    // For layers that present with the interface's transaction (the surface's); a flag only.
    bool presentsWithTransaction() const { return presentsWithTransaction_; }
    void setPresentsWithTransaction(bool on) { presentsWithTransaction_ = on; }

    // Layout: setNeedsLayout marks the layer and lays it out on the next main-loop turn (or at
    // layoutIfNeeded, whichever comes first).
    void setNeedsLayout();
    bool needsLayout() const { return needsLayout_; }
    void layoutIfNeeded();
    // Lays out the sublayers; the base asks the backing view to lay out its subviews.
    virtual void layoutSublayers();

    // Display: setNeedsDisplay counts requests; the renderer calls drawInContext.
    void setNeedsDisplay() { ++displayRequests_; }
    uint64_t displayRequestCount() const { return displayRequests_; }
    // Draws the layer's own content in its bounds' coordinates; the base asks the backing view.
    virtual void drawInContext(GraphicsContext& context);

private:
    friend class View;
    std::string name_;
    Rect bounds_;
    Point position_;
    Point anchorPoint_{0.5, 0.5};
    AffineTransform transform_;
    double zPosition_ = 0;
    Layer* superlayer_ = nullptr;
    std::vector<std::shared_ptr<Layer>> sublayers_;
    View* view_ = nullptr;

    double opacity_ = 1;
    bool hidden_ = false;
    bool masksToBounds_ = false;
    Color backgroundColor_;
    double cornerRadius_ = 0;
    double borderWidth_ = 0;
    Color borderColor_ = Color::blackColor();
    Color shadowColor_ = Color::blackColor();
    double shadowOpacity_ = 0;
    double shadowRadius_ = 3;
    Size shadowOffset_{0, -3};
    std::shared_ptr<Layer> mask_;
    std::shared_ptr<const Image> contents_;
    double contentsScale_ = 1;
    bool opaque_ = false;
    bool presentsWithTransaction_ = false;

    bool needsLayout_ = false;
    bool layoutScheduled_ = false;
    uint64_t displayRequests_ = 0;
};

// A layer that fills and strokes a path (in its own coordinates).
class ShapeLayer : public Layer {
public:
    const char* className() const override { return "ShapeLayer"; }
    const Path& path() const { return path_; }
    void setPath(Path path) { path_ = std::move(path); }
    // Opaque black by default; clear fills nothing.
    const Color& fillColor() const { return fillColor_; }
    void setFillColor(const Color& c) { fillColor_ = c; }
    const Color& strokeColor() const { return strokeColor_; }
    void setStrokeColor(const Color& c) { strokeColor_ = c; }
    double lineWidth() const { return lineWidth_; }
    void setLineWidth(double w) { lineWidth_ = w; }
    void drawInContext(GraphicsContext& context) override;

private:
    Path path_;
    Color fillColor_ = Color::blackColor();
    Color strokeColor_;
    double lineWidth_ = 1;
};

// A layer filled with a linear gradient between evenly spaced colours.
class GradientLayer : public Layer {
public:
    const char* className() const override { return "GradientLayer"; }
    const std::vector<Color>& colors() const { return colors_; }
    void setColors(std::vector<Color> colors) { colors_ = std::move(colors); }
    // In unit coordinates of the bounds; top to bottom by default.
    Point startPoint() const { return start_; }
    void setStartPoint(Point p) { start_ = p; }
    Point endPoint() const { return end_; }
    void setEndPoint(Point p) { end_ = p; }
    void drawInContext(GraphicsContext& context) override;

private:
    std::vector<Color> colors_;
    Point start_{0.5, 0};
    Point end_{0.5, 1};
};

}  // namespace pf
