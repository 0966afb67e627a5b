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
// final value at once (see Animation.h for completions). A layer keeps the keyed animations added
// to it, and those of the view animations that changed it, as records (LayerAnimation.h); a
// view that leaves its window has the animations of its layers removed.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/UI/Color.h"
#include "Platform/Foundation/Geometry.h"
#include "Platform/UI/LayerAnimation.h"
#include "Platform/Foundation/Object.h"
#include "Platform/UI/Path.h"

namespace pf {

class GraphicsContext;
class Image;
class View;
struct ViewAnimationGroup;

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
    void setPosition(Point position);
    Point anchorPoint() const { return anchorPoint_; }
    void setAnchorPoint(Point anchor);
    const AffineTransform& affineTransform() const { return transform_; }
    void setAffineTransform(const AffineTransform& t);
    double zPosition() const { return zPosition_; }
    void setZPosition(double z);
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
    // The same with the layer where it shows at `time` on the clock (its animations under way).
    Point pointFromSuperlayerAsShownAt(Point p, double time) const;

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
    void setOpacity(double opacity);
    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden) {
        if (hidden == hidden_) return;
        hidden_ = hidden;
        changed_(*this);
    }
    bool masksToBounds() const { return masksToBounds_; }
    void setMasksToBounds(bool masks) {
        if (masks == masksToBounds_) return;
        masksToBounds_ = masks;
        changed_(*this);
    }
    const Color& backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(const Color& c);
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double r);
    double borderWidth() const { return borderWidth_; }
    void setBorderWidth(double w);
    // Opaque black by default, as on the platform.
    const Color& borderColor() const { return borderColor_; }
    void setBorderColor(const Color& c);
    const Color& shadowColor() const { return shadowColor_; }
    void setShadowColor(const Color& c);
    double shadowOpacity() const { return shadowOpacity_; }
    void setShadowOpacity(double o);
    double shadowRadius() const { return shadowRadius_; }
    void setShadowRadius(double r);
    Size shadowOffset() const { return shadowOffset_; }
    void setShadowOffset(Size s);
    // A layer whose alpha masks this one (in this layer's coordinates); not part of the tree.
    const std::shared_ptr<Layer>& mask() const { return mask_; }
    void setMask(std::shared_ptr<Layer> mask);
    // An image drawn over the bounds, under the sublayers.
    const std::shared_ptr<const Image>& contents() const { return contents_; }
    void setContents(std::shared_ptr<const Image> image) {
        contents_ = std::move(image);
        changed_(*this);
    }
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
    void setNeedsDisplay() {
        ++displayRequests_;
        changed_(*this);
    }
    uint64_t displayRequestCount() const { return displayRequests_; }
    // Draws the layer's own content in its bounds' coordinates; the base asks the backing view.
    virtual void drawInContext(GraphicsContext& context);

    // What is drawn may have changed somewhere: a property of the look or the geometry, the tree, a
    // display request. The handler hears of each such change with the layer it happened to; a
    // window that draws the tree redraws on it (one handler for the process; nullptr: none).
    using ChangeHandler = void (*)(Layer& layer, void* context);
    static void setChangeHandler(ChangeHandler handler, void* context);
    static void changed_(Layer& layer);

    // Keyed animations. Adding under a key replaces what the key held; an empty key adds without
    // replacing. An animation that is removed on completion goes when its delay and active
    // duration have passed on the clock; one that repeats for ever, or stays, goes when removed.
    void addAnimation(LayerAnimation animation, std::string key);
    // The newest animation under the key, or nullptr.
    const LayerAnimation* animationForKey(std::string_view key) const;
    // Keys in the order added (view animations add theirs under the key path they change).
    std::vector<std::string> animationKeys() const;
    // Removing ends the view animations that added the entries: their completions run with NO.
    void removeAnimationForKey(std::string_view key);
    void removeAllAnimations();

    // Adds the entry a running view animation keeps for a property of this layer.
    void addViewAnimation_(const std::shared_ptr<ViewAnimationGroup>& group, LayerAnimation animation);
    // Drops the group's entries without ending anything (the group is over).
    void dropViewAnimation_(const ViewAnimationGroup* group);
    // Drops the view animations' entries for the key path without ending their animations (the
    // property was set without animation).
    void dropViewAnimationsOf_(std::string_view keyPath);

    // ---- What shows now: the model value, or where the animations of its key path have it at
    // `time` on the clock (a view animation from the value before its block to the value after; an
    // animation that fills forwards and stays keeps its end value). A window draws these.
    Point presentedPosition(double time) const;
    Rect presentedBounds(double time) const;
    AffineTransform presentedTransform(double time) const;
    double presentedOpacity(double time) const;
    Color presentedBackgroundColor(double time) const;
    // Whether an animation of the layer is under way at `time`: what shows changes with time.
    bool animatingAt(double time) const;
    // The time the drawing under way shows its layers at (nullopt: their model values).
    static std::optional<double> presentationTime();
    static void setPresentationTime(std::optional<double> time);
    // Whether the renderer has said that it cannot place this layer (it says so once until the
    // layer is placed again).
    bool misplacementReported_ = false;

protected:
    // Tells a running view animation that a property changed (called only when it did), and from
    // what to what.
    void didChange_(const char* keyPath, AnimationValue from = {}, AnimationValue to = {});
    AnimationValue presented_(std::string_view keyPath, AnimationValue model, double time) const;

private:
    friend class View;
    struct AnimationEntry {
        std::string key;
        LayerAnimation animation;
        std::shared_ptr<ViewAnimationGroup> group;
        uint64_t serial = 0;
        double begin = 0;  // when added, on the clock
    };
    template <class Pred>
    void removeAnimationsWhere_(Pred pred);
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
    std::vector<AnimationEntry> animations_;
};

// A layer that fills and strokes a path (in its own coordinates).
class ShapeLayer : public Layer {
public:
    const char* className() const override { return "ShapeLayer"; }
    const Path& path() const { return path_; }
    void setPath(Path path);
    // The path that shows at `time` (an animation of "path" may move it).
    Path presentedPath(double time) const;
    // Opaque black by default; clear fills nothing.
    const Color& fillColor() const { return fillColor_; }
    void setFillColor(const Color& c);
    const Color& strokeColor() const { return strokeColor_; }
    void setStrokeColor(const Color& c);
    double lineWidth() const { return lineWidth_; }
    void setLineWidth(double w);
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
    void setColors(std::vector<Color> colors) {
        colors_ = std::move(colors);
        changed_(*this);
    }
    // In unit coordinates of the bounds; top to bottom by default.
    Point startPoint() const { return start_; }
    void setStartPoint(Point p) {
        start_ = p;
        changed_(*this);
    }
    Point endPoint() const { return end_; }
    void setEndPoint(Point p) {
        end_ = p;
        changed_(*this);
    }
    void drawInContext(GraphicsContext& context) override;

private:
    std::vector<Color> colors_;
    Point start_{0.5, 0};
    Point end_{0.5, 1};
};

}  // namespace pf
