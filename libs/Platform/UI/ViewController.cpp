/*
 * Implements the controller layer of the interface: bar button items that send a target's action,
 * the transition context and coordinator handed to animators and size changes, and ViewController.
 * A ViewController loads its view lazily, tracks appearance as that view enters or leaves a
 * window, keeps child controllers, and presents or dismisses one controller at a time. A
 * presentation either hands a TransitionContext to the delegate's animator, whose
 * completeTransition runs the finish closure, or adds the presented view to the host and clears
 * beingPresented_ on a posted timer. A dismissal marks the presented controller, removes its view
 * and unlinks both sides through a one-shot closure that the timer, a new presentation or the
 * presenter's destructor may run, whichever comes first. InterfaceLayouts keeps named layout
 * builders and storyboard factories in one process-wide store under a mutex.
 */
#include "Platform/UI/ViewController.h"

#include <map>
#include <typeinfo>
#include <utility>
#include <mutex>

#include "Platform/UI/Alert.h"
#include "Platform/UI/Animation.h"
#include "Platform/UI/Controls.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/RunLoop.h"

namespace pf {

// ---- BarButtonItem ----

BarButtonItem::BarButtonItem(std::string title, Style style, std::shared_ptr<Object> target, std::string action)
    : title_(std::move(title)), style_(style), target_(target), action_(std::move(action)) {}

// Done gets the Done style and every other system item gets Bordered; the title stays empty, so
// displayTitle falls back to the system item's text.
BarButtonItem::BarButtonItem(SystemItem item, std::shared_ptr<Object> target, std::string action)
    : systemItem_(item), style_(item == SystemItem::Done ? Style::Done : Style::Bordered), target_(target),
      action_(std::move(action)) {}

void BarButtonItem::setEnabled(bool on) {
    // The callback fires only on a real change, so setting the same value twice notifies once.
    if (enabled_ == on) return;
    enabled_ = on;
    if (changed_) changed_();
}

// An explicit title wins over the system item. For example, an empty title with SystemItem::Add
// gives "+", and None with no title gives an empty string.
std::string BarButtonItem::displayTitle() const {
    if (!title_.empty()) return title_;
    switch (systemItem_) {
        case SystemItem::Done: return "Done";
        case SystemItem::Cancel: return "Cancel";
        case SystemItem::Edit: return "Edit";
        case SystemItem::Save: return "Save";
        case SystemItem::Add: return "+";
        case SystemItem::None: break;
    }
    return {};
}

void BarButtonItem::press() {
    // A disabled item or one with no action sends nothing. The target is held weakly and locked
    // here, so a released target reaches sendAction as a null pointer.
    if (!enabled_ || action_.empty()) return;
    sendAction(target_.lock().get(), action_, this);
}

// ---- TransitionContext ----

View* TransitionContext::viewForKey(Key key) const {
    // view() loads lazily, so asking for a controller's view here can load it.
    ViewController* vc = viewControllerForKey(key);
    return vc ? vc->view().get() : nullptr;
}

Rect TransitionContext::finalFrameForViewController(const ViewController* vc) const {
    // Only the destination controller has a final frame, the container's whole bounds; any other
    // controller, or a missing container, gives an empty Rect.
    if (vc == to_ && container_) return container_->bounds();
    return {};
}

void TransitionContext::completeTransition(bool finished) {
    // done_ runs at most once. It is moved into a local first, so the member is empty while it
    // runs and its captures are released with the local copy.
    if (completed_) return;
    completed_ = true;
    if (done_) {
        auto done = std::move(done_);
        done(finished);
    }
}

// ---- TransitionCoordinator ----

void TransitionCoordinator::animateAlongsideTransition(std::function<void()> animation,
                                                       std::function<void()> completion) {
    // Empty functions are dropped, so the run lists hold only callables.
    if (animation) animations_.push_back(std::move(animation));
    if (completion) completions_.push_back(std::move(completion));
}

void TransitionCoordinator::runAnimations_() {
    // The list is moved out before running, so an animation that registers another one does not
    // touch the vector being iterated; such late additions are not run by this pass.
    auto list = std::move(animations_);
    for (auto& a : list) a();
}

void TransitionCoordinator::runCompletions_() {
    auto list = std::move(completions_);
    for (auto& c : list) c();
}

// ---- ViewController ----

namespace {

// A plain view with no colour, no picture, no drawing and nothing in it.
bool showsNothing(View& view) {
    // Counts as empty only for an exact View (not a subclass, which may draw) with no subviews,
    // whose layer is an exact Layer with no sublayers, no contents, a fully transparent
    // non-pattern background and no border.
    if (typeid(view) != typeid(View) || !view.subviews().empty()) return false;
    const Layer& layer = *view.layer();
    return typeid(layer) == typeid(Layer) && layer.sublayers().empty() && !layer.contents() && view.backgroundColor().alpha <= 0 && !view.backgroundColor().pattern &&
           layer.borderWidth() <= 0;
}

}  // namespace

ViewController::ViewController(std::string nibName) : nibName_(std::move(nibName)) {}

ViewController::~ViewController() {
    // The view's back pointers are cut so viewController() and its responder chain stop pointing
    // at this freed controller.
    if (view_) {
        view_->viewController_ = nullptr;
        view_->controllerResponder_ = nullptr;
    }
    // Clears parent_ so a child that outlives this controller does not reach it.
    for (auto& child : children_) child->parent_ = nullptr;
    if (auto vc = std::move(presented_)) {
        // What this controller presented goes with it: left behind, it would cover the window
        // with no presenter to dismiss it. Unlinked first: nothing may reach this half-destroyed
        // controller from there.
        vc->presenting_ = nullptr;
        takeDownPresentation_(*vc);
        // A transition still running on the presented controller holds raw from_/to_ pointers; any
        // that name this controller are nulled.
        if (auto ctx = vc->transition_) {
            if (ctx->from_ == this) ctx->from_ = nullptr;
            if (ctx->to_ == this) ctx->to_ = nullptr;
        }
    }
    // Runs a pending dismissal now. Its weak pointer to this controller mid-destruction no longer
    // locks, so the closure only resets the presented side and calls the completion.
    if (pendingDismissal_) std::exchange(pendingDismissal_, nullptr)();
    AlertView::takeDownAlerts_(*this, false);
}

// Works depth first: the innermost presentation goes before its presenter, and each link is cut
// before recursing. Then that controller's alerts, pending dismissal and view go.
void ViewController::takeDownPresentation_(ViewController& vc) {
    if (auto inner = std::move(vc.presented_)) {
        inner->presenting_ = nullptr;
        takeDownPresentation_(*inner);
    }
    AlertView::takeDownAlerts_(vc, true);
    if (vc.pendingDismissal_) std::exchange(vc.pendingDismissal_, nullptr)();
    if (vc.view_) vc.view_->removeFromSuperview();
}

// Without a nib name, the class name serves as the layout name. For example, an unnamed controller
// whose className() is "Settings" loads the layout registered as "Settings".
std::string ViewController::layoutName() const { return nibName_.empty() ? className() : nibName_; }

const std::shared_ptr<View>& ViewController::view() {
    // loading_ stops re-entry: a loadView or layout builder that calls view() gets the still-empty
    // pointer instead of recursing. If loadView sets nothing, a screen-sized plain View is
    // installed; viewDidLoad runs after loading_ is cleared.
    if (!view_ && !loading_) {
        loading_ = true;
        loadView();
        if (!view_) setView(std::make_shared<View>(Rect{{0, 0}, Screen::bounds().size}));
        loading_ = false;
        viewDidLoad();
    }
    return view_;
}

void ViewController::setView(std::shared_ptr<View> view) {
    // Setting the same view does nothing. The old view leaves its superview and loses its links to
    // this controller before the new one takes them.
    if (view_ == view) return;
    if (view_) {
        view_->removeFromSuperview();
        view_->viewController_ = nullptr;
        view_->controllerResponder_ = nullptr;
    }
    view_ = std::move(view);
    if (view_) {
        view_->viewController_ = this;
        view_->controllerResponder_ = this;
    }
}

void ViewController::setReturnButton(const std::shared_ptr<Button>& button) { returnButton_ = button; }

// Presses the return button only when it still lives, is enabled, and every view from it up to
// this controller's root view is shown, not fully transparent and interactive. Reaching the top
// without passing view_ means the button sits elsewhere.
bool ViewController::performReturn() {
    auto button = returnButton_.lock();
    if (!button || !button->isEnabled() || !view_) return false;
    for (View* v = button.get(); v; v = v->superview()) {
        if (v->isHidden() || v->alpha() <= 0 || !v->isUserInteractionEnabled()) return false;
        if (v == view_.get()) {
            button->sendActionsForControlEvents(ControlEventTouchUpInside);
            return true;
        }
    }
    return false;  // not on this controller's screen
}

void ViewController::loadView() {
    // A registered layout is used only if it set a view; otherwise, including when its builder set
    // none, a screen-sized empty view is installed.
    if (InterfaceLayouts::load(layoutName(), *this) && view_) return;
    setView(std::make_shared<View>(Rect{{0, 0}, Screen::bounds().size}));
}

// appeared_ changes only in the did-step, so each will/did pair fires once per real transition. A
// move from one window straight to another fires nothing.
void ViewController::viewWillMoveToWindow_(Window* window) {
    if (window && !appeared_) {
        viewWillAppear(false);
    } else if (!window && appeared_) {
        viewWillDisappear(false);
    }
}

void ViewController::viewDidMoveToWindow_(Window* window) {
    if (window && !appeared_) {
        appeared_ = true;
        viewDidAppear(false);
    } else if (!window && appeared_) {
        appeared_ = false;
        viewDidDisappear(false);
    }
}

void ViewController::viewWillTransitionToSize(Size size, TransitionCoordinator& coordinator) {
    // The children list is copied so a child that leaves its parent during the call does not
    // invalidate the loop; presented_ is copied to keep it alive through the call.
    auto children = children_;
    for (auto& child : children) child->viewWillTransitionToSize(size, coordinator);
    if (auto presented = presented_) presented->viewWillTransitionToSize(size, coordinator);
}

void ViewController::addChildViewController(const std::shared_ptr<ViewController>& child) {
    // Null, this controller itself and an existing child are ignored, and a child of another
    // controller is detached first. This method calls willMoveToParentViewController but not
    // didMoveToParentViewController.
    if (!child || child.get() == this || child->parent_ == this) return;
    if (child->parent_) child->removeFromParentViewController();
    child->willMoveToParentViewController(this);
    children_.push_back(child);
    child->parent_ = this;
}

void ViewController::removeFromParentViewController() {
    ViewController* parent = parent_;
    if (!parent) return;
    // keep holds this controller alive: erasing it from the parent's list could drop its last
    // owner while this method still runs.
    auto keep = sharedAs<ViewController>();
    auto& siblings = parent->children_;
    siblings.erase(std::remove_if(siblings.begin(), siblings.end(), [this](const auto& c) { return c.get() == this; }),
                   siblings.end());
    parent_ = nullptr;
    didMoveToParentViewController(nullptr);
}

Responder* ViewController::nextResponder() const {
    // A root view inside a superview passes touches to that superview; otherwise they go to the
    // parent controller, then to the presenter.
    if (view_ && view_->superview()) return view_->superview();
    if (parent_) return parent_;
    return presenting_;
}

void ViewController::presentViewController(const std::shared_ptr<ViewController>& vc, bool animated,
                                           std::function<void()> completion) {
    if (!vc || vc.get() == this) return;
    // A controller whose dismissal has taken it off the screen already is gone for the person who
    // taps on: its dismissal ends now rather than refuse what they asked for.
    if (presented_ && presented_->beingDismissed_ && !presented_->transition_ && pendingDismissal_)
        std::exchange(pendingDismissal_, nullptr)();
    // Each presenter holds one presentation at a time; a second request is logged and dropped.
    if (presented_) {
        logError(__func__, "Attempt to present %s on %s which is already presenting %s", vc->description().c_str(),
                 description().c_str(), presented_->description().c_str());
        return;
    }
    // A controller that is already presented, or is a child, cannot be presented again.
    if (vc->presenting_ || vc->parent_) {
        logError(__func__, "Application tried to present modally an active controller %s.", vc->description().c_str());
        return;
    }
    presented_ = vc;
    vc->presenting_ = this;
    vc->beingPresented_ = true;

    // The host is the window when this controller's view is in one, else the top of its view tree,
    // else the view itself.
    const std::shared_ptr<View>& own = view();
    std::shared_ptr<View> host;
    if (Window* w = own->window()) {
        host = w->sharedView();
    } else {
        View* root = own.get();
        while (root->superview()) root = root->superview();
        host = root->sharedView();
    }
    if (!host) host = own;

    std::weak_ptr<Object> weakVc = vc;
    // finish holds the presented controller weakly, so a posted finish for a controller released
    // early neither keeps it alive nor touches it; the completion still runs.
    auto finish = [weakVc, completion](bool) {
        if (auto p = std::static_pointer_cast<ViewController>(weakVc.lock())) p->beingPresented_ = false;
        if (completion) completion();
    };

    std::shared_ptr<AnimatedTransitioning> animator;
    if (auto d = vc->transitioningDelegate()) animator = d->animationControllerForPresentedController(*vc, *this, *this);
    // With an animator, nothing is added here: the context carries the host as container and
    // finish as done_, and the view appears only through the animator.
    if (animator) {
        auto ctx = std::make_shared<TransitionContext>();
        ctx->container_ = host;
        ctx->from_ = this;
        ctx->to_ = vc.get();
        ctx->animated_ = animated;
        ctx->done_ = finish;
        vc->transition_ = ctx;
        animator->animateTransition(*ctx);
        return;
    }

    const std::shared_ptr<View>& pv = vc->view();
    if (showsNothing(*pv)) {
        // An empty view over everything would take every touch and show nothing to end it with.
        logError(__func__, "Refusing to present %s: its view shows nothing.", vc->description().c_str());
        // Undoes the links made above, so the refused controller can be presented later.
        presented_.reset();
        vc->presenting_ = nullptr;
        vc->beingPresented_ = false;
        return;
    }
    const Rect frame = vc->presentedFrameIn(host->bounds());
    // A full-host frame gets flexible width and height so it follows the host's resizing; a
    // centred sheet keeps its fixed size.
    if (frame == host->bounds()) pv->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    pv->setFrame(frame);
    host->addSubview(pv);
    // beingPresented_ clears after kTransitionDuration when animated, else after a zero delay on
    // the main loop.
    postToMainAfter(animated ? kTransitionDuration : 0, [finish] { finish(true); });
}

Rect ViewController::presentedFrameIn(const Rect& host) const {
    // Only form and page sheets are smaller than the host. The preferred size is used when both
    // sides are positive, else kFormSheetSize; a sheet larger than the host on either side fills
    // it. For example, a 1024x768 host at the origin with a preferred size of 540x620 gives a
    // sheet at (242, 74).
    if (presentationStyle_ != PresentationStyle::FormSheet && presentationStyle_ != PresentationStyle::PageSheet)
        return host;
    const Size wanted = preferredContentSize_;
    const Size sheet = wanted.width > 0 && wanted.height > 0 ? wanted : kFormSheetSize;
    if (sheet.width > host.size.width || sheet.height > host.size.height) return host;
    return {{host.midX() - sheet.width / 2, host.midY() - sheet.height / 2}, sheet};
}

void ViewController::dismissViewControllerAnimated(bool animated, std::function<void()> completion) {
    // The alerts this controller showed are among what it presents.
    if (AlertView::takeDownAlerts_(*this, false) && !presented_) {
        if (completion) postToMain(std::move(completion));
        return;
    }
    // Dismissing itself, through its presenter: what the presenter showed of its own stays.
    if (!presented_) {
        if (presenting_) presenting_->finishDismiss_(animated, std::move(completion));
        return;
    }
    finishDismiss_(animated, std::move(completion));
}

void ViewController::finishDismiss_(bool animated, std::function<void()> completion) {
    auto vc = presented_;
    // With nothing presented, or a dismissal already under way, this returns without calling the
    // completion.
    if (!vc || vc->beingDismissed_) return;
    // Whatever the presented controller shows goes first, at once, and the alerts shown for it.
    if (vc->presented_) vc->finishDismiss_(false, {});
    AlertView::takeDownAlerts_(*vc, true);
    vc->beingDismissed_ = true;

    std::weak_ptr<Object> weakSelf = weak_from_this();
    // Run by whichever comes first: the clock, a presentation that ends it early, or the
    // presenter's release.
    auto ran = std::make_shared<bool>(false);
    // ran makes unlink one-shot across its copies in the timer, pendingDismissal_ and done_.
    // Presenter links are broken only where they still point at each other. The closure holds vc
    // strongly, so the presented controller lives as long as any copy does.
    auto unlink = [weakSelf, vc, completion, ran](bool) {
        if (std::exchange(*ran, true)) return;
        auto self = std::static_pointer_cast<ViewController>(weakSelf.lock());
        vc->beingDismissed_ = false;
        vc->transition_.reset();
        if (self && self->presented_ == vc) self->presented_.reset();
        if (vc->presenting_ == self.get()) vc->presenting_ = nullptr;
        if (completion) completion();
    };

    std::shared_ptr<AnimatedTransitioning> animator;
    if (auto d = vc->transitioningDelegate()) animator = d->animationControllerForDismissedController(*vc);
    if (animator) {
        auto ctx = std::make_shared<TransitionContext>();
        // The container is wherever the presented view sits now; a detached view gives no
        // container.
        View* container = vc->view()->superview();
        ctx->container_ = container ? container->sharedView() : nullptr;
        ctx->from_ = vc.get();
        ctx->to_ = this;
        ctx->animated_ = animated;
        // Due when the animator completes, or at once should this controller go first.
        ctx->done_ = [weakSelf, unlink](bool finished) {
            if (auto self = std::static_pointer_cast<ViewController>(weakSelf.lock())) self->pendingDismissal_ = nullptr;
            unlink(finished);
        };
        vc->transition_ = ctx;
        // pendingDismissal_ lets a new presentation or the destructor end this dismissal before
        // the animator does.
        pendingDismissal_ = [unlink] { unlink(true); };
        animator->animateTransition(*ctx);
        return;
    }
    // Without an animator, the view leaves at once and only the unlinking waits.
    vc->view()->removeFromSuperview();
    // An unanimated dismissal with no completion unlinks at once and posts nothing.
    if (!animated && !completion) {
        unlink(true);
        return;
    }
    pendingDismissal_ = [unlink] { unlink(true); };
    // If the presenter is gone, the timer unlinks directly. Otherwise it goes through
    // pendingDismissal_, and only while vc is still presented; one already run and cleared leaves
    // nothing to do.
    postToMainAfter(animated ? kTransitionDuration : 0, [weakSelf, vc, unlink] {
        auto self = std::static_pointer_cast<ViewController>(weakSelf.lock());
        if (!self) unlink(true);
        else if (self->presented_ == vc && self->pendingDismissal_) std::exchange(self->pendingDismissal_, nullptr)();
    });
}

// ---- InterfaceLayouts ----

namespace {

// std::less<> lets std::string_view look up std::string keys without building a string.
struct LayoutStore {
    std::mutex mutex;
    std::map<std::string, InterfaceLayouts::Builder, std::less<>> layouts;
    std::map<std::string, std::map<std::string, InterfaceLayouts::Factory, std::less<>>, std::less<>> storyboards;
};

LayoutStore& store() {
    static LayoutStore s;
    return s;
}

}  // namespace

void InterfaceLayouts::registerLayout(std::string name, Builder builder) {
    std::lock_guard<std::mutex> lock(store().mutex);
    store().layouts[std::move(name)] = std::move(builder);
}

bool InterfaceLayouts::hasLayout(std::string_view name) {
    std::lock_guard<std::mutex> lock(store().mutex);
    return store().layouts.find(name) != store().layouts.end();
}

// The builder is copied out under the lock and called unlocked, so a builder that registers or
// loads layouts does not deadlock. A registered but empty builder still returns true.
bool InterfaceLayouts::load(std::string_view name, ViewController& owner) {
    Builder builder;
    {
        std::lock_guard<std::mutex> lock(store().mutex);
        auto it = store().layouts.find(name);
        if (it == store().layouts.end()) return false;
        builder = it->second;
    }
    if (builder) builder(owner);
    return true;
}

void InterfaceLayouts::registerStoryboard(std::string storyboard, std::string identifier, Factory factory) {
    std::lock_guard<std::mutex> lock(store().mutex);
    // Registering the same storyboard and identifier again replaces the factory.
    store().storyboards[std::move(storyboard)][std::move(identifier)] = std::move(factory);
}

bool InterfaceLayouts::hasStoryboard(std::string_view storyboard) {
    std::lock_guard<std::mutex> lock(store().mutex);
    return store().storyboards.find(storyboard) != store().storyboards.end();
}

// An unknown storyboard or identifier, or an empty factory, gives nullptr; the factory runs
// outside the lock.
std::shared_ptr<ViewController> InterfaceLayouts::instantiate(std::string_view storyboard, std::string_view identifier) {
    Factory factory;
    {
        std::lock_guard<std::mutex> lock(store().mutex);
        auto sb = store().storyboards.find(storyboard);
        if (sb == store().storyboards.end()) return nullptr;
        auto it = sb->second.find(identifier);
        if (it == sb->second.end()) return nullptr;
        factory = it->second;
    }
    return factory ? factory() : nullptr;
}

void InterfaceLayouts::removeAll() {
    std::lock_guard<std::mutex> lock(store().mutex);
    store().layouts.clear();
    store().storyboards.clear();
}

std::string InterfaceLayouts::variantName(std::string_view name, std::string_view suffix) {
    // For example, "Login" with the suffix "667x375" gives "Login-667x375".
    return std::string(name) + "-" + std::string(suffix);
}

// A longer side of 666 or more picks the larger layout: 667 gives "667x375", and 568 gives
// "480x320".
std::string InterfaceLayouts::phoneSizeSuffix(double longerSide) { return longerSide >= 666 ? "667x375" : "480x320"; }

// ---- Window's root and size ----

void Window::transitionToSize(Size size) {
    auto coordinator = std::make_shared<TransitionCoordinator>(size, kSizeTransitionDuration);
    // root is copied so the controller stays alive through its callback. The shared coordinator
    // lets the animations registered in viewWillTransitionToSize run inside the animation, after
    // the frame change, and the completions run at its end.
    auto root = rootViewController_;
    if (root) root->viewWillTransitionToSize(size, *coordinator);
    Animation::animate(
        kSizeTransitionDuration,
        [this, size, coordinator] {
            setFrame({frame().origin, size});
            coordinator->runAnimations_();
            layoutIfNeeded();
        },
        [coordinator](bool) { coordinator->runCompletions_(); });
}

void Window::setRootViewController(std::shared_ptr<ViewController> controller) {
    if (rootViewController_ == controller) return;
    // The old root's view is removed only if it was loaded, so replacing a root never loads a view
    // just to remove it.
    if (rootViewController_ && rootViewController_->isViewLoaded()) rootViewController_->view()->removeFromSuperview();
    rootViewController_ = std::move(controller);
    if (!rootViewController_) return;
    const auto& v = rootViewController_->view();
    v->setFrame(bounds());
    v->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    // Index 0 puts the root view beneath every other subview, so sheets already presented in the
    // window stay above it.
    insertSubview(v, 0);
}

}  // namespace pf
