// Views: the interface tree that tests inspect, touch and snapshot.
//
// A view is backed by a layer and takes its geometry from it: frame, bounds, center (the layer's
// position) and transform. Subviews keep their insertion order, later ones above; their layers
// follow in the layer tree. Hit testing walks the tree front to back and skips views that are
// hidden, have user interaction off, or an alpha below 0.01 — the platform's threshold, so a view
// faded to 0.005 lets touches through while one at 0.01 still catches them. A view's hit area is
// its bounds unless setHitArea gives another rectangle (in the view's own coordinates).
//
// Touches reach views through the responder chain: a view that does not handle a phase passes it
// to its next responder (its view controller when it is one's root view, else its superview).
//
// Main thread only. Views live in shared_ptrs; a superview holds its subviews.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Platform/UI/Color.h"
#include "Platform/Foundation/Geometry.h"
#include "Platform/UI/Layer.h"
#include "Platform/Foundation/Object.h"
#include "Platform/UI/TouchSet.h"

namespace pf {

class Event;
class GestureRecognizer;
class GraphicsContext;
class LayoutConstraint;
class Touch;
class ViewController;
class Window;

class Responder : public Object {
public:
    const char* className() const override { return "Responder"; }
    virtual Responder* nextResponder() const { return nullptr; }

    // The defaults pass the touches on to the next responder.
    virtual void touchesBegan(const TouchSet& touches, const Event* event);
    virtual void touchesMoved(const TouchSet& touches, const Event* event);
    virtual void touchesEnded(const TouchSet& touches, const Event* event);
    virtual void touchesCancelled(const TouchSet& touches, const Event* event);

    // One first responder per process (the text field with the keyboard).
    virtual bool canBecomeFirstResponder() const { return false; }
    virtual bool canResignFirstResponder() const { return true; }
    bool becomeFirstResponder();
    bool resignFirstResponder();
    bool isFirstResponder() const;
    static Responder* currentFirstResponder();

protected:
    // Called after the change took place.
    virtual void didBecomeFirstResponder() {}
    virtual void didResignFirstResponder() {}
};

enum AutoresizingMask : unsigned {
    AutoresizingNone = 0,
    AutoresizingFlexibleLeftMargin = 1 << 0,
    AutoresizingFlexibleWidth = 1 << 1,
    AutoresizingFlexibleRightMargin = 1 << 2,
    AutoresizingFlexibleTopMargin = 1 << 3,
    AutoresizingFlexibleHeight = 1 << 4,
    AutoresizingFlexibleBottomMargin = 1 << 5,
};

enum class ContentMode { ScaleToFill, ScaleAspectFit, ScaleAspectFill, Center };

class View : public Responder {
public:
    explicit View(const Rect& frame = {}, std::shared_ptr<Layer> layer = nullptr);
    ~View() override;
    const char* className() const override { return "View"; }

    const std::shared_ptr<Layer>& layer() const { return layer_; }

    // Geometry (from the layer).
    Rect frame() const { return layer_->frame(); }
    void setFrame(const Rect& frame);
    const Rect& bounds() const { return layer_->bounds(); }
    void setBounds(const Rect& bounds);
    Point center() const { return layer_->position(); }
    void setCenter(Point center) { layer_->setPosition(center); }
    const AffineTransform& transform() const { return layer_->affineTransform(); }
    void setTransform(const AffineTransform& t) { layer_->setAffineTransform(t); }

    // Look.
    double alpha() const { return layer_->opacity(); }
    void setAlpha(double alpha) { layer_->setOpacity(alpha); }
    bool isHidden() const { return layer_->isHidden(); }
    void setHidden(bool hidden) { layer_->setHidden(hidden); }
    bool clipsToBounds() const { return layer_->masksToBounds(); }
    void setClipsToBounds(bool clips) { layer_->setMasksToBounds(clips); }
    bool isOpaque() const { return layer_->isOpaque(); }
    void setOpaque(bool opaque) { layer_->setOpaque(opaque); }
    // Clear when never set.
    const Color& backgroundColor() const { return layer_->backgroundColor(); }
    virtual void setBackgroundColor(const Color& c) { layer_->setBackgroundColor(c); }
    // The view's own tint, else its superview's, else the platform's blue.
    Color tintColor() const;
    void setTintColor(std::optional<Color> tint);
    bool hasOwnTintColor() const { return tint_.has_value(); }
    static Color defaultTintColor() { return Color::rgba(0, 122 / 255.0, 1, 1); }
    ContentMode contentMode() const { return contentMode_; }
    void setContentMode(ContentMode mode) { contentMode_ = mode; }

    // Interaction.
    bool isUserInteractionEnabled() const { return userInteractionEnabled_; }
    void setUserInteractionEnabled(bool on) { userInteractionEnabled_ = on; }
    bool isMultipleTouchEnabled() const { return multipleTouchEnabled_; }
    void setMultipleTouchEnabled(bool on) { multipleTouchEnabled_ = on; }
    int64_t tag() const { return tag_; }
    void setTag(int64_t tag) { tag_ = tag; }
    // The screen's trait: whether it senses how hard a touch presses (touch force). The platform's
    // values: 0 unknown, 1 unavailable (the default here, as on most tablets), 2 available.
    enum class ForceTouchCapability : int64_t { Unknown = 0, Unavailable = 1, Available = 2 };
    ForceTouchCapability forceTouchCapability() const { return forceTouchCapability_; }
    void setForceTouchCapability(ForceTouchCapability capability) { forceTouchCapability_ = capability; }

    // Tree.
    View* superview() const { return superview_; }
    const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
    Window* window() const;
    void addSubview(const std::shared_ptr<View>& view);
    // An index past the end appends.
    void insertSubview(const std::shared_ptr<View>& view, size_t index);
    void insertSubviewBelow(const std::shared_ptr<View>& view, const View* sibling);
    void insertSubviewAbove(const std::shared_ptr<View>& view, const View* sibling);
    void bringSubviewToFront(const View* view);
    void sendSubviewToBack(const View* view);
    void removeFromSuperview();
    bool isDescendantOf(const View* ancestor) const;
    // This view or the first descendant (depth first) with the tag.
    View* viewWithTag(int64_t tag);
    // The owning pointer of this view, when one exists.
    std::shared_ptr<View> sharedView() { return sharedAs<View>(); }

    // Coordinates (nullptr: the window's, or the root's when there is no window).
    Point convertPointTo(Point p, const View* to) const;
    Point convertPointFrom(Point p, const View* from) const;
    Rect convertRectTo(const Rect& r, const View* to) const;
    Rect convertRectFrom(const Rect& r, const View* from) const;

    // Hit testing; `point` is in this view's coordinates.
    virtual View* hitTest(Point point, const Event* event);
    virtual bool pointInside(Point point, const Event* event) const;
    void setHitArea(std::optional<Rect> area) { hitArea_ = area; }
    const std::optional<Rect>& hitArea() const { return hitArea_; }
    // Whether hit testing may stop at this view at all (shown, interactive, alpha >= 0.01).
    bool acceptsHits() const;
    static constexpr double kMinimumHitAlpha = 0.01;

    // The keyboard's Escape and Return, offered to the views shown (Window::performEscape): a view
    // that answers them as one of its buttons would takes the key and answers true.
    virtual bool escapeKeyPressed() { return false; }
    virtual bool returnKeyPressed() { return false; }
    // A key on its way to this view and what it holds, offered to it before its subviews: a view
    // whose screen is half way through an entrance or exit that would drop the key ends it here,
    // so that the key acts on the screen as it will stand.
    virtual void keyWillLand() {}

    // Gesture recognisers, in the order added.
    void addGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer);
    void removeGestureRecognizer(const GestureRecognizer* recognizer);
    const std::vector<std::shared_ptr<GestureRecognizer>>& gestureRecognizers() const { return recognizers_; }

    // Layout: autoresizing runs at once when the bounds change size; layoutSubviews runs on the
    // next main-loop turn after setNeedsLayout, or at layoutIfNeeded.
    unsigned autoresizingMask() const { return autoresizingMask_; }
    void setAutoresizingMask(unsigned mask) { autoresizingMask_ = mask; }
    bool autoresizesSubviews() const { return autoresizesSubviews_; }
    void setAutoresizesSubviews(bool on) { autoresizesSubviews_ = on; }
    void setNeedsLayout() { layer_->setNeedsLayout(); }
    void layoutIfNeeded() { layer_->layoutIfNeeded(); }
    virtual void layoutSubviews() {}
    virtual Size sizeThatFits(Size size) const { return bounds().size; }
    void sizeToFit();

    // Constraints (LayoutConstraint.h): those installed on this view, active or not, in the order
    // added. The layout pass applies the active ones before layoutSubviews.
    const std::vector<std::shared_ptr<LayoutConstraint>>& constraints() const { return constraints_; }
    // Installs (moving it from another view) and activates.
    void addConstraint(const std::shared_ptr<LayoutConstraint>& constraint);
    void addConstraints(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints);
    // Uninstalls and deactivates; nothing for a constraint installed elsewhere.
    void removeConstraint(const LayoutConstraint* constraint);
    void removeConstraints(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints);
    // Kept as a flag: the frame is the fallback of whatever the constraints leave open either way.
    bool translatesAutoresizingMaskIntoConstraints() const { return translatesAutoresizing_; }
    void setTranslatesAutoresizingMaskIntoConstraints(bool on) { translatesAutoresizing_ = on; }
    // The installed constraints that name this view (only the active ones unless told), in the
    // order they were made.
    std::vector<std::shared_ptr<LayoutConstraint>> constraintsNaming_(bool activeOnly = true) const;
    void noteConstraint_(const std::shared_ptr<LayoutConstraint>& constraint);

    // Drawing: the snapshot renderer calls drawRect with the context in the view's coordinates.
    void setNeedsDisplay() { layer_->setNeedsDisplay(); }
    virtual void drawRect(GraphicsContext& context, const Rect& rect) {}

    // The view controller whose root view this is.
    ViewController* viewController() const { return viewController_; }

    Responder* nextResponder() const override;

    // The window hooks of one view; the tree calls them on every view of a moving subtree.
    void willMoveToWindowHook_(Window* newWindow);
    void didMoveToWindowHook_();

protected:
    // Sets a field that what the view draws depends on, and marks the view for drawing.
    template <class Field, class Value>
    void mark_(Field& field, Value&& value) {
        field = std::forward<Value>(value);
        setNeedsDisplay();
    }
    // Hooks, called around tree changes.
    virtual void willMoveToSuperview(View* newSuperview) {}
    virtual void didMoveToSuperview() {}
    virtual void willMoveToWindow(Window* newWindow) {}
    virtual void didMoveToWindow() {}
    virtual void didAddSubview(View* subview) {}
    virtual void willRemoveSubview(View* subview) {}
    virtual void tintColorDidChange() {}

private:
    friend class Layer;
    friend class ViewController;
    friend class Window;
    void layoutSublayersOfLayer_();
    void drawLayerContent_(GraphicsContext& context);
    void resizeSubviews_(Size oldSize);
    void attach_(const std::shared_ptr<View>& view, size_t index);
    // Before this view leaves its superview: drops the constraints between its subtree and the rest.
    void dropOutsideConstraints_();
    void notifyTintChange_();

    std::shared_ptr<Layer> layer_;
    View* superview_ = nullptr;
    std::vector<std::shared_ptr<View>> subviews_;
    std::vector<std::shared_ptr<GestureRecognizer>> recognizers_;
    std::vector<std::shared_ptr<LayoutConstraint>> constraints_;
    std::vector<std::weak_ptr<LayoutConstraint>> naming_;
    bool translatesAutoresizing_ = true;
    ViewController* viewController_ = nullptr;
    Responder* controllerResponder_ = nullptr;
    std::optional<Color> tint_;
    std::optional<Rect> hitArea_;
    ContentMode contentMode_ = ContentMode::ScaleToFill;
    bool userInteractionEnabled_ = true;
    bool multipleTouchEnabled_ = false;
    bool autoresizesSubviews_ = true;
    unsigned autoresizingMask_ = AutoresizingNone;
    int64_t tag_ = 0;
    ForceTouchCapability forceTouchCapability_ = ForceTouchCapability::Unavailable;
};

// The root of a view tree that is on screen.
class Window : public View {
public:
    explicit Window(const Rect& frame = {});
    ~Window() override;
    const char* className() const override { return "Window"; }

    ViewController* rootViewController() const { return rootViewController_.get(); }
    // Makes the controller's view fill the window (the previous root's view leaves).
    void setRootViewController(std::shared_ptr<ViewController> controller);
    void makeKeyAndVisible();
    // Places the sheets presented in it again for its new size, and makes the controllers' views
    // that filled it at its old size fill it at the new one.
    void layoutSubviews() override;
    // A form or page sheet presented in it dims the rest of the window and keeps its touches.
    void didAddSubview(View* subview) override;
    void willRemoveSubview(View* subview) override;
    // Escape goes to the views shown and their controllers, topmost first, until one takes it;
    // false when none does.
    bool performEscape();
    // Return goes to the views shown and their controllers, topmost first, until one takes it (an
    // alert's default button, a screen's lone OK).
    bool performReturn();
    bool isKeyWindow() const;
    // The window made key last (nullptr when none lives).
    static Window* keyWindow();

    // The window takes a new size as a rotation would: the root controller hears
    // viewWillTransitionToSize first, then the frame changes inside an animation of
    // kSizeTransitionDuration, with what the controllers asked of the coordinator.
    static constexpr double kSizeTransitionDuration = 0.4;
    void transitionToSize(Size size);

private:
    std::shared_ptr<ViewController> rootViewController_;
    // The size the window was last laid out at.
    std::optional<Size> laidOutSize_;
};

// The device's main screen: bounds and scale from the application facts; brightness as set.
class Screen {
public:
    static Rect bounds();
    static double scale();
    static double brightness();
    static void setBrightness(double value);
};

}  // namespace pf
