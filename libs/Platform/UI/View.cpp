/*
 * Implements the responder chain, the view tree, windows and screen metrics. A subview's layer
 * always sits below the layer of the subview after it, or on top when it is last, so layer order
 * mirrors the order of subviews. Moving a view between trees runs will-move hooks over its whole
 * subtree before anything changes and did-move hooks afterwards. Process-wide state lives in
 * file-level globals: the first responder, the key window and the screen brightness. Window adds
 * behaviour on top of View: dimming behind sheets, routing the escape and return keys, and
 * refitting controller views when the window's size changes.
 */
#include "Platform/UI/View.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "Platform/Foundation/AppInfo.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/UI/Gesture.h"
#include "Platform/UI/LayoutConstraint.h"
#include "Platform/UI/ViewController.h"

namespace pf {

// ---- Responder ----

namespace {
// The single first responder for the process, guarded by no lock; View's destructor clears it when
// the view holding it dies.
Responder* gFirstResponder = nullptr;
}

// These default handlers pass the same touch set up the chain unchanged; when there is no next
// responder, the touches are dropped.
void Responder::touchesBegan(const TouchSet& touches, const Event* event) {
    if (Responder* next = nextResponder()) next->touchesBegan(touches, event);
}
void Responder::touchesMoved(const TouchSet& touches, const Event* event) {
    if (Responder* next = nextResponder()) next->touchesMoved(touches, event);
}
void Responder::touchesEnded(const TouchSet& touches, const Event* event) {
    if (Responder* next = nextResponder()) next->touchesEnded(touches, event);
}
void Responder::touchesCancelled(const TouchSet& touches, const Event* event) {
    if (Responder* next = nextResponder()) next->touchesCancelled(touches, event);
}

// Calling this on the current first responder returns true without running the hook again. If the
// current holder refuses to resign, this fails and the holder keeps the role. The global is set
// before the hook runs, so isFirstResponder() is already true inside didBecomeFirstResponder.
bool Responder::becomeFirstResponder() {
    if (gFirstResponder == this) return true;
    if (!canBecomeFirstResponder()) return false;
    if (gFirstResponder && !gFirstResponder->resignFirstResponder()) return false;
    gFirstResponder = this;
    didBecomeFirstResponder();
    return true;
}

// A responder that is not first always succeeds here and runs no hook.
bool Responder::resignFirstResponder() {
    if (gFirstResponder != this) return true;
    if (!canResignFirstResponder()) return false;
    gFirstResponder = nullptr;
    didResignFirstResponder();
    return true;
}

bool Responder::isFirstResponder() const { return gFirstResponder == this; }
Responder* Responder::currentFirstResponder() { return gFirstResponder; }

// ---- View ----

View::View(const Rect& frame, std::shared_ptr<Layer> layer) : layer_(layer ? std::move(layer) : std::make_shared<Layer>()) {
    // This back-pointer from the layer to its view is cleared again by the destructor.
    layer_->view_ = this;
    layer_->setFrame(frame);
}

// Unlinks everything that points back at this view: subviews' superview, recognizers' view,
// installed constraints (uninstalled and made inactive) and the layer's back-pointer.
View::~View() {
    if (gFirstResponder == this) gFirstResponder = nullptr;
    for (auto& sub : subviews_) sub->superview_ = nullptr;
    for (auto& r : recognizers_) r->view_ = nullptr;
    for (auto& c : constraints_) {
        c->install_(nullptr);
        c->active_ = false;
    }
    layer_->view_ = nullptr;
}

void View::setFrame(const Rect& frame) {
    Size old = bounds().size;
    layer_->setFrame(frame);
    // Only a change of size autoresizes the subviews; moving the frame leaves them alone.
    if (bounds().size != old) resizeSubviews_(old);
}

void View::setBounds(const Rect& b) {
    Size old = bounds().size;
    layer_->setBounds(b);
    if (bounds().size != old) resizeSubviews_(old);
}

namespace {

// Shares the change of the superview's extent among the flexible parts, in proportion to their
// current lengths (evenly when they are all zero).
void autoresizeAxis(double delta, double& lead, double& length, double& trail, bool fLead, bool fLength, bool fTrail) {
    // Example: delta 30 with lead 10 and length 20 flexible and trail fixed gives total 30, so
    // lead becomes 20 and length becomes 40. A negative delta can push a length below zero;
    // resizeSubviews_ clamps lengths at zero, but it does not clamp margins.
    int n = int(fLead) + int(fLength) + int(fTrail);
    if (n == 0 || delta == 0) return;
    double total = (fLead ? lead : 0) + (fLength ? length : 0) + (fTrail ? trail : 0);
    if (total > 0) {
        double l = lead, s = length, t = trail;
        if (fLead) lead += delta * l / total;
        if (fLength) length += delta * s / total;
        if (fTrail) trail += delta * t / total;
    } else {
        // All flexible parts are zero, so the change is split evenly: delta 30 with two flexible
        // parts adds 15 to each.
        if (fLead) lead += delta / n;
        if (fLength) length += delta / n;
        if (fTrail) trail += delta / n;
    }
}

}  // namespace

void View::resizeSubviews_(Size old) {
    if (!autoresizesSubviews_) return;
    Size now = bounds().size;
    // The loop runs over a copy, so subviews that a resize adds or removes do not upset the
    // iteration.
    auto subs = subviews_;
    for (auto& sub : subs) {
        unsigned m = sub->autoresizingMask_;
        if (m == AutoresizingNone) continue;
        // Laid out as if untransformed: a shrunk or moved view (one scaled away while its parent
        // resized) keeps the extent and place it has without its transform, which stays on top.
        const Layer& l = *sub->layer();
        const Size size = l.bounds().size;
        // The untransformed frame is rebuilt from position, anchor and bounds size. Example:
        // position (50,50), anchor (0.5,0.5) and size 20×10 give origin (40,45).
        const Rect f{{l.position().x - l.anchorPoint().x * size.width, l.position().y - l.anchorPoint().y * size.height},
                     size};
        // The trailing margins are measured against the old extent, before the parent resized.
        double left = f.origin.x, width = f.size.width, right = old.width - f.maxX();
        double top = f.origin.y, height = f.size.height, bottom = old.height - f.maxY();
        autoresizeAxis(now.width - old.width, left, width, right, m & AutoresizingFlexibleLeftMargin,
                       m & AutoresizingFlexibleWidth, m & AutoresizingFlexibleRightMargin);
        autoresizeAxis(now.height - old.height, top, height, bottom, m & AutoresizingFlexibleTopMargin,
                       m & AutoresizingFlexibleHeight, m & AutoresizingFlexibleBottomMargin);
        sub->setFrame({{left, top}, {std::max(0.0, width), std::max(0.0, height)}});
    }
}

Color View::tintColor() const {
    if (tint_) return *tint_;
    // Tint is inherited: the view's own tint first, then the superview's, and the default only at
    // the root.
    return superview_ ? superview_->tintColor() : defaultTintColor();
}

void View::setTintColor(std::optional<Color> tint) {
    tint_ = std::move(tint);
    notifyTintChange_();
}

void View::notifyTintChange_() {
    // Template images, titles and controls draw in the tint.
    setNeedsDisplay();
    tintColorDidChange();
    for (auto& sub : subviews_) {
        // Subviews with a tint of their own are skipped, together with everything under them,
        // because what they draw in does not change.
        if (!sub->tint_) sub->notifyTintChange_();
    }
}

Window* View::window() const {
    const View* v = this;
    while (v->superview_) v = v->superview_;
    // Only a root that is a Window counts as a window; any other root gives nullptr.
    return dynamic_cast<Window*>(const_cast<View*>(v));
}

void View::addSubview(const std::shared_ptr<View>& view) { attach_(view, subviews_.size()); }

void View::insertSubview(const std::shared_ptr<View>& view, size_t index) { attach_(view, index); }

void View::insertSubviewBelow(const std::shared_ptr<View>& view, const View* sibling) {
    auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](const auto& v) { return v.get() == sibling; });
    // If the sibling is not found, the index equals the count of subviews, so the view goes on
    // top.
    attach_(view, size_t(it - subviews_.begin()));
}

void View::insertSubviewAbove(const std::shared_ptr<View>& view, const View* sibling) {
    auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](const auto& v) { return v.get() == sibling; });
    attach_(view, it == subviews_.end() ? subviews_.size() : size_t(it - subviews_.begin()) + 1);
}

namespace {

void willMoveToWindowTree(View* v, Window* w);
void didMoveToWindowTree(View* v);

// What leaves the screen stops animating: its layers' animations are removed, which ends the view
// animations that moved them.
void removeAnimationsInTree(Layer& layer) {
    // The sublayers are walked from a copy, so removing animations cannot disturb the walk.
    layer.removeAllAnimations();
    auto subs = layer.sublayers();
    for (auto& sub : subs) removeAnimationsInTree(*sub);
}

}  // namespace

void View::attach_(const std::shared_ptr<View>& view, size_t index) {
    // Null, self and any ancestor of this view are rejected, since adding an ancestor would make a
    // cycle. keep holds the view alive while it is detached from its old parent.
    if (!view || view.get() == this || isDescendantOf(view.get())) return;
    std::shared_ptr<View> keep = view;
    // Reordering within the same parent runs no hooks and notifies nothing.
    if (view->superview_ == this) {
        auto it = std::find(subviews_.begin(), subviews_.end(), view);
        size_t old = size_t(it - subviews_.begin());
        subviews_.erase(it);
        // The erase shifted everything after old down by one. Example: with [A,B,C], moving A to
        // index 3 leaves [B,C] after the erase, and index 2 then appends A at the end.
        if (index > old) --index;
        index = std::min(index, subviews_.size());
        subviews_.insert(subviews_.begin() + std::ptrdiff_t(index), keep);
        // The layer is placed directly under the next subview's layer, keeping layer order equal
        // to subview order.
        if (index + 1 < subviews_.size()) {
            layer_->insertSublayerBelow(keep->layer_, subviews_[index + 1]->layer_.get());
        } else {
            layer_->addSublayer(keep->layer_);
        }
        return;
    }
    Window* oldWindow = keep->window();
    Window* newWindow = window();
    // Window hooks reach the whole subtree before any link changes.
    if (oldWindow != newWindow) willMoveToWindowTree(keep.get(), newWindow);
    keep->willMoveToSuperview(this);
    if (View* oldParent = keep->superview_) {
        // Constraints that tie the subtree to views outside it are dropped before it leaves its
        // old parent.
        keep->dropOutsideConstraints_();
        oldParent->willRemoveSubview(keep.get());
        auto& subs = oldParent->subviews_;
        subs.erase(std::remove(subs.begin(), subs.end(), keep), subs.end());
        keep->superview_ = nullptr;
    }
    index = std::min(index, subviews_.size());
    subviews_.insert(subviews_.begin() + std::ptrdiff_t(index), keep);
    keep->superview_ = this;
    if (index + 1 < subviews_.size()) {
        layer_->insertSublayerBelow(keep->layer_, subviews_[index + 1]->layer_.get());
    } else {
        layer_->addSublayer(keep->layer_);
    }
    keep->didMoveToSuperview();
    didAddSubview(keep.get());
    // Only a move from a window to no window stops the subtree's animations.
    if (oldWindow && !newWindow) removeAnimationsInTree(*keep->layer_);
    if (oldWindow != newWindow) didMoveToWindowTree(keep.get());
    // The inherited tint may differ under the new parent, so a view without its own tint is told
    // about it.
    if (!keep->tint_) keep->notifyTintChange_();
}

void View::removeFromSuperview() {
    View* parent = superview_;
    if (!parent) return;
    // The parent's list may hold the last strong reference, so keep holds this view alive until it
    // returns.
    std::shared_ptr<View> keep = sharedView();
    Window* oldWindow = window();
    if (oldWindow) willMoveToWindowTree(this, nullptr);
    // Whoever holds the keyboard below a leaving view gives it up.
    if (gFirstResponder) {
        // Only a first responder within this subtree, including this view itself, is asked to
        // resign, and it may refuse.
        if (auto* v = dynamic_cast<View*>(gFirstResponder); v && v->isDescendantOf(this)) v->resignFirstResponder();
    }
    willMoveToSuperview(nullptr);
    dropOutsideConstraints_();
    // Window overrides willRemoveSubview to remove a departing sheet's dim view.
    parent->willRemoveSubview(this);
    auto& subs = parent->subviews_;
    subs.erase(std::remove_if(subs.begin(), subs.end(), [this](const auto& v) { return v.get() == this; }), subs.end());
    layer_->removeFromSuperlayer();
    superview_ = nullptr;
    didMoveToSuperview();
    if (oldWindow) removeAnimationsInTree(*layer_);
    if (oldWindow) didMoveToWindowTree(this);
}

void View::bringSubviewToFront(const View* view) {
    auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](const auto& v) { return v.get() == view; });
    // A view that is not a subview is ignored here, and likewise in sendSubviewToBack.
    if (it == subviews_.end()) return;
    auto keep = *it;
    subviews_.erase(it);
    subviews_.push_back(keep);
    layer_->addSublayer(keep->layer_);
}

void View::sendSubviewToBack(const View* view) {
    auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](const auto& v) { return v.get() == view; });
    if (it == subviews_.end()) return;
    auto keep = *it;
    subviews_.erase(it);
    subviews_.insert(subviews_.begin(), keep);
    layer_->insertSublayer(keep->layer_, 0);
}

bool View::isDescendantOf(const View* ancestor) const {
    // The loop starts at this view, so a view counts as its own descendant; dropOutside relies on
    // that when the other item is the moving view itself.
    for (const View* v = this; v; v = v->superview_) {
        if (v == ancestor) return true;
    }
    return false;
}

View* View::viewWithTag(int64_t tag) {
    // The search is depth-first with this view checked first, then subviews from the bottom one
    // up; the first match wins.
    if (tag_ == tag) return this;
    for (auto& sub : subviews_) {
        if (View* found = sub->viewWithTag(tag)) return found;
    }
    return nullptr;
}

namespace {

const View* viewRootOf(const View* v) {
    while (v->superview()) v = v->superview();
    return v;
}

}  // namespace

Point View::convertPointTo(Point p, const View* to) const {
    // With no target view, points and rects convert to and from the root view of the tree, which
    // need not be a window.
    return layer_->convertPointTo(p, (to ? to : viewRootOf(this))->layer().get());
}

Point View::convertPointFrom(Point p, const View* from) const {
    return layer_->convertPointFrom(p, (from ? from : viewRootOf(this))->layer().get());
}

Rect View::convertRectTo(const Rect& r, const View* to) const {
    return layer_->convertRectTo(r, (to ? to : viewRootOf(this))->layer().get());
}

Rect View::convertRectFrom(const Rect& r, const View* from) const {
    return layer_->convertRectFrom(r, (from ? from : viewRootOf(this))->layer().get());
}

bool View::acceptsHits() const {
    // A view that is hidden, has interaction disabled or is nearly transparent takes no hits, and
    // neither does anything below it.
    return !isHidden() && userInteractionEnabled_ && alpha() >= kMinimumHitAlpha;
}

View* View::hitTest(Point point, const Event* event) {
    if (!acceptsHits() || !pointInside(point, event)) return nullptr;
    auto subs = subviews_;
    const double now = clock().now();
    // Subviews are tried topmost first, each with the point converted into its own coordinates.
    // The loop runs over a copy, so hit-test overrides can change the tree safely.
    for (auto it = subs.rbegin(); it != subs.rend(); ++it) {
        View* sub = it->get();
        const Point there = sub->layer_->pointFromSuperlayer(point);
        if (View* hit = sub->hitTest(there, event)) return hit;
        // A view on its way takes a touch where it shows now too: a button that rises as it fades
        // in is pressed where the person sees it, not only where it will stand.
        if (!sub->layer_->animatingAt(now)) continue;
        const Point shown = sub->layer_->pointFromSuperlayerAsShownAt(point, now);
        // When the shown position matches the model position, the second test would only repeat
        // the first.
        if (shown.x == there.x && shown.y == there.y) continue;
        if (View* hit = sub->hitTest(shown, event)) return hit;
    }
    // No subview took the point, so this view itself is the hit.
    return this;
}

// A hit area, when set, replaces the bounds for hit testing.
bool View::pointInside(Point point, const Event*) const { return (hitArea_ ? *hitArea_ : bounds()).contains(point); }

void View::addGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer) {
    if (!recognizer) return;
    // Adding a recognizer to the view it is already on does nothing; one attached elsewhere is
    // first removed from that view.
    if (recognizer->view_ == this) return;
    if (recognizer->view_) recognizer->view_->removeGestureRecognizer(recognizer.get());
    recognizers_.push_back(recognizer);
    recognizer->view_ = this;
}

void View::removeGestureRecognizer(const GestureRecognizer* recognizer) {
    auto it = std::find_if(recognizers_.begin(), recognizers_.end(), [&](const auto& r) { return r.get() == recognizer; });
    if (it == recognizers_.end()) return;
    auto keep = *it;
    recognizers_.erase(it);
    keep->view_ = nullptr;
    // didLeaveView_ runs after view_ has been cleared, while keep still holds the recognizer.
    keep->didLeaveView_();
}

void View::sizeToFit() {
    Rect f = frame();
    setFrame({f.origin, sizeThatFits(f.size)});
}

Responder* View::nextResponder() const {
    // A controller, when present, comes before the superview in the chain.
    if (controllerResponder_) return controllerResponder_;
    return superview_;
}

void View::layoutSublayersOfLayer_() {
    // The controller is kept alive through its hooks when something owns it.
    std::shared_ptr<ViewController> keep = viewController_ ? viewController_->sharedAs<ViewController>() : nullptr;
    // The order is fixed: the controller's will hook, then constraints applied, then
    // layoutSubviews, then the did hook.
    if (viewController_) viewController_->viewWillLayoutSubviews();
    applyConstraintsToSubviews(*this);
    layoutSubviews();
    if (viewController_) viewController_->viewDidLayoutSubviews();
}

// ---- constraints ----

void View::addConstraint(const std::shared_ptr<LayoutConstraint>& c) {
    if (!c) return;
    // Adding a constraint to its current holder only reactivates it; one held by another view is
    // removed there first.
    if (c->holder_ != this) {
        if (c->holder_) c->holder_->removeConstraint(c.get());
        constraints_.push_back(c);
        c->install_(this);
    }
    c->active_ = true;
    c->itemsNeedLayout_();
}

void View::addConstraints(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints) {
    for (const auto& c : constraints) addConstraint(c);
}

void View::removeConstraint(const LayoutConstraint* c) {
    auto it = std::find_if(constraints_.begin(), constraints_.end(), [&](const auto& k) { return k.get() == c; });
    if (it == constraints_.end()) return;
    auto keep = *it;
    constraints_.erase(it);
    keep->install_(nullptr);
    // Items are marked for layout only when the constraint was active.
    if (keep->active_) {
        keep->active_ = false;
        keep->itemsNeedLayout_();
    }
}

void View::removeConstraints(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints) {
    for (const auto& c : constraints) removeConstraint(c.get());
}

void View::noteConstraint_(const std::shared_ptr<LayoutConstraint>& c) {
    // Entries are weak, and expired ones are pruned each time a constraint is noted.
    naming_.erase(std::remove_if(naming_.begin(), naming_.end(), [](const auto& w) { return w.expired(); }),
                  naming_.end());
    naming_.push_back(c);
}

std::vector<std::shared_ptr<LayoutConstraint>> View::constraintsNaming_(bool activeOnly) const {
    std::vector<std::shared_ptr<LayoutConstraint>> out;
    for (const auto& weak : naming_) {
        auto c = weak.lock();
        // Uninstalled constraints never count; inactive ones count only when activeOnly is false.
        if (c && (c->isActive() || !activeOnly) && c->installedOn()) out.push_back(std::move(c));
    }
    return out;
}

namespace {

void dropOutside(View* v, const View* top) {
    for (const auto& c : v->constraintsNaming_(false)) {
        auto first = c->firstItem();
        auto second = c->secondItem();
        // A constraint with a single item has no other item and is kept.
        View* other = first.get() == v ? second.get() : first.get();
        // The constraint is removed from whichever view holds it, which may lie outside this
        // subtree.
        if (other && !other->isDescendantOf(top)) c->installedOn()->removeConstraint(c.get());
    }
    for (const auto& sub : v->subviews()) dropOutside(sub.get(), top);
}

}  // namespace

void View::dropOutsideConstraints_() { dropOutside(this, this); }

void View::willMoveToWindowHook_(Window* newWindow) {
    willMoveToWindow(newWindow);
    if (viewController_) viewController_->viewWillMoveToWindow_(newWindow);
}

void View::didMoveToWindowHook_() {
    // The controller hears of the move after the view's own hook, given the window the view now
    // has.
    didMoveToWindow();
    if (viewController_) viewController_->viewDidMoveToWindow_(window());
}

void View::drawLayerContent_(GraphicsContext& context) { drawRect(context, bounds()); }

namespace {

void willMoveToWindowTree(View* v, Window* w) {
    v->willMoveToWindowHook_(w);
    // Parent goes before children. The live list is walked here, while the did-move walk uses a
    // copy, because did-move hooks may change the tree.
    for (auto& sub : v->subviews()) willMoveToWindowTree(sub.get(), w);
}

void didMoveToWindowTree(View* v) {
    v->didMoveToWindowHook_();
    auto subs = v->subviews();
    for (auto& sub : subs) didMoveToWindowTree(sub.get());
}

}  // namespace

// ---- Window ----

namespace {
Window* gKeyWindow = nullptr;
}

Window::Window(const Rect& frame) : View(frame) {}

namespace {
// What lies behind a sheet that leaves part of the window free: dimmed, and kept from every touch
// while the sheet is up, as behind an alert.
class SheetDimView : public View {
public:
    // A semi-transparent cover sized to the window that follows its width and height. The empty
    // touch handlers end every touch here instead of passing it up the chain.
    SheetDimView(const Rect& frame, const View* sheet) : View(frame), sheet(sheet) {
        setBackgroundColor(Color::white(0, 0.4));
        setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    }
    const char* className() const override { return "SheetDimView"; }
    void touchesBegan(const TouchSet&, const Event*) override {}
    void touchesMoved(const TouchSet&, const Event*) override {}
    void touchesEnded(const TouchSet&, const Event*) override {}
    void touchesCancelled(const TouchSet&, const Event*) override {}
    const View* sheet;
};

bool isSheet(const View& view) {
    const ViewController* controller = view.viewController();
    // A sheet is a view whose controller is presented in form-sheet or page-sheet style.
    if (!controller || !controller->presentingViewController()) return false;
    const auto style = controller->modalPresentationStyle();
    return style == ViewController::PresentationStyle::FormSheet || style == ViewController::PresentationStyle::PageSheet;
}
}  // namespace

void Window::didAddSubview(View* subview) {
    // attach_ calls this after the subview is in place. A sheet that already has a dim view gets
    // no second one.
    if (!subview || !isSheet(*subview)) return;
    for (const auto& sub : subviews())
        if (auto* dim = dynamic_cast<SheetDimView*>(sub.get()); dim && dim->sheet == subview) return;
    insertSubviewBelow(std::make_shared<SheetDimView>(bounds(), subview), subview);
}

void Window::willRemoveSubview(View* subview) {
    // Dim views are skipped, which stops their own removal from recursing. The copy is walked
    // because removing a dim view edits the list.
    if (!subview || dynamic_cast<SheetDimView*>(subview)) return;
    for (const auto& sub : std::vector<std::shared_ptr<View>>(subviews()))
        if (auto* dim = dynamic_cast<SheetDimView*>(sub.get()); dim && dim->sheet == subview) sub->removeFromSuperview();
}

Window::~Window() {
    if (gKeyWindow == this) gKeyWindow = nullptr;
}

void Window::makeKeyAndVisible() {
    // The previous key window is replaced without being told.
    gKeyWindow = this;
    setHidden(false);
}

namespace {
// Topmost first: a view's subviews (the last drawn above the others) before the view itself. The
// view hears of the key before its subviews are read, so what a move it ends takes away is not asked.
bool offerKey(View& view, bool (View::*pressed)(), bool (ViewController::*perform)()) {
    // A hidden or fully transparent view and its subtree are skipped. The check runs again after
    // keyWillLand, since that hook may hide the view.
    if (view.isHidden() || view.alpha() <= 0) return false;
    view.keyWillLand();
    if (view.isHidden() || view.alpha() <= 0) return false;
    const auto subviews = view.subviews();  // a controller that takes it may change the tree
    for (auto it = subviews.rbegin(); it != subviews.rend(); ++it)
        if (*it && offerKey(**it, pressed, perform)) return true;
    // The view's own handler is tried first, then its controller's; the first one to return true
    // ends the search.
    if ((view.*pressed)()) return true;
    ViewController* controller = view.viewController();
    return controller && (controller->*perform)();
}
}  // namespace

bool Window::performEscape() {
    return offerKey(*this, &View::escapeKeyPressed, &ViewController::performEscape);
}
bool Window::performReturn() {
    return offerKey(*this, &View::returnKeyPressed, &ViewController::performReturn);
}

namespace {
// The views of controllers that filled the window at its old size, and hang in views that fill it
// at the new one, fill it again: a screen made for one size and put in place without a mask to
// follow its parent is laid out at the window's size all the same.
void fillAgain(View& parent, Size old, Size now) {
    // Example: a window going from 320×480 to 480×320 gives a controller view at {0,0,320,480} the
    // frame {0,0,480,320}. Only subviews whose bounds now equal the new size are descended into.
    for (const auto& sub : parent.subviews()) {
        if (!sub) continue;
        if (sub->viewController() && sub->frame() == Rect{{0, 0}, old}) sub->setFrame({{0, 0}, now});
        if (sub->bounds().size == now) fillAgain(*sub, old, now);
    }
}
}  // namespace

void Window::layoutSubviews() {
    View::layoutSubviews();
    const Size now = bounds().size;
    // The first layout only records the size; refitting starts with the next change of size.
    if (laidOutSize_ && *laidOutSize_ != now) fillAgain(*this, *laidOutSize_, now);
    laidOutSize_ = now;
    for (const auto& sub : subviews()) {
        ViewController* controller = sub ? sub->viewController() : nullptr;
        // Only presented controllers without a transitioning delegate are placed here. A
        // full-window frame gets a flexible mask, and any other frame gets none.
        if (!controller || !controller->presentingViewController() || controller->transitioningDelegate()) continue;
        const Rect frame = controller->presentedFrameIn(bounds());
        if (sub->frame() == frame) continue;
        sub->setAutoresizingMask(frame == bounds() ? AutoresizingFlexibleWidth | AutoresizingFlexibleHeight
                                                   : AutoresizingNone);
        sub->setFrame(frame);
    }
}

bool Window::isKeyWindow() const { return gKeyWindow == this; }
Window* Window::keyWindow() { return gKeyWindow; }

// ---- Screen ----

namespace {
std::atomic<double> gBrightness{0.5};
}

Rect Screen::bounds() {
    auto info = appInfo();
    // The screen's size comes from the app info, with the origin always at zero.
    return {{0, 0}, {info->screenWidth, info->screenHeight}};
}

double Screen::scale() { return appInfo()->screenScale; }
double Screen::brightness() { return gBrightness.load(); }
// Values are clamped to [0,1], so 1.3 is stored as 1.0. The store is atomic, so other threads
// always read a whole value.
void Screen::setBrightness(double value) { gBrightness.store(std::clamp(value, 0.0, 1.0)); }

}  // namespace pf
