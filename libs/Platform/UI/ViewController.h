// View controllers: a lazily loaded view, containment and modal presentation.
//
// view() loads the view on first use: loadView builds the interface layout registered under the
// controller's layout name (its nib name, else its class name), or a plain view of the screen's
// size, then viewDidLoad runs. Appearance follows the view: viewWillAppear/viewDidAppear when the
// view joins a window, viewWillDisappear/viewDidDisappear when it leaves one.
//
// Presentation shows one controller at a time over a presenter: its view goes on top of the
// presenter's window (or the presenter's root view when there is no window) and the completion
// runs kTransitionDuration later on the clock when animated, else on the next run-loop turn.
// Presenting while a presentation is shown, or from a controller already presented elsewhere, is
// refused with an error line. A transitioning delegate may animate it its own way; the
// presentation is then complete when the animator completes the transition. A controller released
// while it presents takes what it presents off the screen with it, at once, and a dismissal it had
// under way completes then.
//
// Layout: the view's layout pass runs viewWillLayoutSubviews, the constraints and layoutSubviews of
// the view, then viewDidLayoutSubviews. A window that changes size (Window::transitionToSize) tells
// its root controller first through viewWillTransitionToSize, whose default passes it on to the
// children and the presented controller; what they ask of the coordinator runs with the change.
//
// Interface layouts are built in C++ and registered by name; phone variants are named
// "<name>-<suffix>" (variantName). Storyboards are named factories of controllers.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/Object.h"
#include "Platform/UI/Popover.h"
#include "Platform/UI/View.h"

namespace pf {

class Button;
class NavigationController;
class SplitViewController;
class ViewController;

// A bar button, as navigation items carry them; press() is the user's tap.
class BarButtonItem : public Object {
public:
    enum class SystemItem { None, Done, Cancel, Edit, Save, Add };
    enum class Style { Plain, Bordered, Done };
    BarButtonItem(std::string title, Style style, std::shared_ptr<Object> target, std::string action);
    BarButtonItem(SystemItem item, std::shared_ptr<Object> target, std::string action);
    const char* className() const override { return "BarButtonItem"; }

    const std::string& title() const { return title_; }
    SystemItem systemItem() const { return systemItem_; }
    Style style() const { return style_; }
    const std::string& action() const { return action_; }
    std::shared_ptr<Object> target() const { return target_.lock(); }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool on);
    // What the bar shows: the title, else the system item's own word.
    std::string displayTitle() const;
    // Sends the action to the target (logged when the target lacks it); nothing when disabled.
    void press();
    // The bar showing the item hears when it is enabled or disabled.
    void setChangeHandler_(std::function<void()> handler) { changed_ = std::move(handler); }

private:
    std::function<void()> changed_;
    std::string title_;
    SystemItem systemItem_ = SystemItem::None;
    Style style_ = Style::Plain;
    std::weak_ptr<Object> target_;
    std::string action_;
    bool enabled_ = true;
};

struct NavigationItem {
    std::string title;
    std::shared_ptr<BarButtonItem> leftBarButtonItem;
    std::shared_ptr<BarButtonItem> rightBarButtonItem;
    // What the next page's back button shows while this page is below it (nullptr: its title).
    std::shared_ptr<BarButtonItem> backBarButtonItem;
    bool hidesBackButton = false;
};

// What a custom presentation animator works with. An animator whose completion comes later keeps
// the context with shared_from_this(): a dismissal started meanwhile replaces the controller's own.
class TransitionContext : public std::enable_shared_from_this<TransitionContext> {
public:
    enum class Key { From, To };
    View* containerView() const { return container_.get(); }
    ViewController* viewControllerForKey(Key key) const { return key == Key::From ? from_ : to_; }
    View* viewForKey(Key key) const;
    Rect finalFrameForViewController(const ViewController* vc) const;
    bool isAnimated() const { return animated_; }
    // The animator calls this once when its animation is done.
    void completeTransition(bool finished);
    bool isComplete() const { return completed_; }

private:
    friend class ViewController;
    std::shared_ptr<View> container_;
    ViewController* from_ = nullptr;
    ViewController* to_ = nullptr;
    bool animated_ = false;
    bool completed_ = false;
    std::function<void(bool)> done_;
};

// What a controller gets with a change of size: the new size and the transition's length; the
// animations given to it run inside the transition's animation block, the completions after it.
class TransitionCoordinator {
public:
    TransitionCoordinator(Size size, double duration) : size_(size), duration_(duration) {}
    Size targetSize() const { return size_; }
    double transitionDuration() const { return duration_; }
    void animateAlongsideTransition(std::function<void()> animation, std::function<void()> completion = {});

    // Used by the window.
    void runAnimations_();
    void runCompletions_();

private:
    Size size_;
    double duration_;
    std::vector<std::function<void()>> animations_;
    std::vector<std::function<void()>> completions_;
};

class AnimatedTransitioning {
public:
    virtual ~AnimatedTransitioning() = default;
    virtual double transitionDuration(TransitionContext& context) = 0;
    virtual void animateTransition(TransitionContext& context) = 0;
};

class TransitioningDelegate {
public:
    virtual ~TransitioningDelegate() = default;
    virtual std::shared_ptr<AnimatedTransitioning> animationControllerForPresentedController(
        ViewController& presented, ViewController& presenting, ViewController& source) {
        return nullptr;
    }
    virtual std::shared_ptr<AnimatedTransitioning> animationControllerForDismissedController(ViewController& dismissed) {
        return nullptr;
    }
};

class ViewController : public Responder {
public:
    enum class PresentationStyle { FullScreen, FormSheet, PageSheet, OverCurrentContext, OverFullScreen, Custom };
    enum class TransitionStyle { CoverVertical, CrossDissolve, FlipHorizontal };
    enum class StatusBarStyle { Default = 0, LightContent = 1 };

    static constexpr double kTransitionDuration = 0.3;
    static constexpr Size kFormSheetSize{540, 620};
    // Where the controller's view lies when presented in a host of these bounds: a form or page
    // sheet its preferred size (else kFormSheetSize), centred where it fits whole, else the whole
    // host, as every other presentation. The window places its sheets again when it changes size.
    Rect presentedFrameIn(const Rect& host) const;

    // An empty name: the layout named after the class.
    explicit ViewController(std::string nibName = "");
    ~ViewController() override;
    const char* className() const override { return "ViewController"; }

    const std::string& nibName() const { return nibName_; }
    // The name loadView looks up: the nib name, else the class name.
    std::string layoutName() const;

    // The view, loaded on first use.
    const std::shared_ptr<View>& view();
    bool isViewLoaded() const { return view_ != nullptr; }
    // Replaces the view (the old one leaves its superview).
    void setView(std::shared_ptr<View> view);
    // Builds the view; subclasses may call it and then adjust, or build their own.
    virtual void loadView();
    virtual void viewDidLoad() {}
    // Around the layout pass of the view (its constraints and layoutSubviews).
    virtual void viewWillLayoutSubviews() {}
    virtual void viewDidLayoutSubviews() {}
    // The window is about to take a new size; the default tells the children and the presented
    // controller.
    virtual void viewWillTransitionToSize(Size size, TransitionCoordinator& coordinator);
    virtual void viewWillAppear(bool animated) {}
    virtual void viewDidAppear(bool animated) {}
    virtual void viewWillDisappear(bool animated) {}
    virtual void viewDidDisappear(bool animated) {}
    virtual void didReceiveMemoryWarning() {}
    virtual bool prefersStatusBarHidden() const { return false; }
    virtual StatusBarStyle preferredStatusBarStyle() const { return StatusBarStyle::Default; }
    bool isAppearing() const { return appeared_; }

    // The size the controller asks for where its container lets it choose (a form sheet); {0, 0}
    // leaves it to the container.
    Size preferredContentSize() const { return preferredContentSize_; }
    void setPreferredContentSize(Size size) { preferredContentSize_ = size; }

    const std::string& title() const { return title_; }
    void setTitle(std::string title) { title_ = std::move(title); }
    NavigationItem& navigationItem() { return navigationItem_; }

    // Containment.
    ViewController* parentViewController() const { return parent_; }
    const std::vector<std::shared_ptr<ViewController>>& childViewControllers() const { return children_; }
    // Calls willMoveToParentViewController on the child; the caller adds the view and calls
    // didMoveToParentViewController.
    void addChildViewController(const std::shared_ptr<ViewController>& child);
    // Calls didMoveToParentViewController(nullptr); the caller called willMove(nullptr) before.
    void removeFromParentViewController();
    virtual void willMoveToParentViewController(ViewController* parent) {}
    virtual void didMoveToParentViewController(ViewController* parent) {}
    NavigationController* navigationController() const;
    SplitViewController* splitViewController() const;

    // Presentation.
    void presentViewController(const std::shared_ptr<ViewController>& controller, bool animated,
                               std::function<void()> completion = {});
    // Dismisses what this controller presents (the alerts it showed among it, Alert.h), or, when it
    // presents nothing, itself.
    void dismissViewControllerAnimated(bool animated, std::function<void()> completion = {});
    ViewController* presentedViewController() const { return presented_.get(); }
    ViewController* presentingViewController() const { return presenting_; }
    bool isBeingPresented() const { return beingPresented_; }
    PresentationStyle modalPresentationStyle() const { return presentationStyle_; }
    void setModalPresentationStyle(PresentationStyle s) { presentationStyle_ = s; }
    TransitionStyle modalTransitionStyle() const { return transitionStyle_; }
    void setModalTransitionStyle(TransitionStyle s) { transitionStyle_ = s; }
    bool definesPresentationContext() const { return definesPresentationContext_; }
    void setDefinesPresentationContext(bool on) { definesPresentationContext_ = on; }
    bool providesPresentationContextTransitionStyle() const { return providesTransitionStyle_; }
    void setProvidesPresentationContextTransitionStyle(bool on) { providesTransitionStyle_ = on; }
    // Where the controller points when it shows as a popover.
    PopoverPresentation& popoverPresentationController() { return popover_; }
    const PopoverPresentation& popoverPresentationController() const { return popover_; }
    std::shared_ptr<TransitioningDelegate> transitioningDelegate() const { return transitioningDelegate_.lock(); }
    void setTransitioningDelegate(std::shared_ptr<TransitioningDelegate> d) { transitioningDelegate_ = d; }

    Responder* nextResponder() const override;

    // Escape (the keyboard's key): a controller that offers a way back takes it and answers true;
    // by default none does.
    virtual bool performEscape() { return false; }
    // Return and the keypad's Enter: a screen whose one way on is a single OK or Done names that
    // button, and the key presses it while a person could tap it (shown and taking touches, up to
    // the controller's view); false otherwise, and the key goes on to what lies beneath.
    void setReturnButton(const std::shared_ptr<Button>& button);
    virtual bool performReturn();

    // Called by the view as it joins or leaves a window.
    void viewWillMoveToWindow_(Window* window);
    void viewDidMoveToWindow_(Window* window);

private:
    void finishDismiss_(bool animated, std::function<void()> completion);
    // Takes what `vc` shows and presents off the screen at once, ending a dismissal under way.
    static void takeDownPresentation_(ViewController& vc);

    std::string nibName_;
    std::shared_ptr<View> view_;
    std::weak_ptr<Button> returnButton_;
    std::string title_;
    Size preferredContentSize_;
    NavigationItem navigationItem_;
    ViewController* parent_ = nullptr;
    std::vector<std::shared_ptr<ViewController>> children_;
    std::shared_ptr<ViewController> presented_;
    ViewController* presenting_ = nullptr;
    bool beingPresented_ = false;
    bool beingDismissed_ = false;
    bool appeared_ = false;
    bool loading_ = false;
    PresentationStyle presentationStyle_ = PresentationStyle::FullScreen;
    TransitionStyle transitionStyle_ = TransitionStyle::CoverVertical;
    bool definesPresentationContext_ = false;
    bool providesTransitionStyle_ = false;
    std::weak_ptr<TransitioningDelegate> transitioningDelegate_;
    PopoverPresentation popover_;
    std::shared_ptr<TransitionContext> transition_;
    // The end of a dismissal whose controller has left the screen already, due on the clock.
    std::function<void()> pendingDismissal_;
};

// Interface layouts and storyboards, built in C++ and registered by name.
class InterfaceLayouts {
public:
    // Makes the owner's view (owner.setView) and fills its outlets.
    using Builder = std::function<void(ViewController& owner)>;
    using Factory = std::function<std::shared_ptr<ViewController>()>;

    static void registerLayout(std::string name, Builder builder);
    static bool hasLayout(std::string_view name);
    // Runs the builder; false when no layout has the name.
    static bool load(std::string_view name, ViewController& owner);

    // identifier "" is the storyboard's initial controller.
    static void registerStoryboard(std::string storyboard, std::string identifier, Factory factory);
    static bool hasStoryboard(std::string_view storyboard);
    // nullptr when the storyboard or identifier is unknown.
    static std::shared_ptr<ViewController> instantiate(std::string_view storyboard, std::string_view identifier = "");

    static void removeAll();

    // The phone edition's variant of a layout: "<name>-<suffix>".
    static std::string variantName(std::string_view name, std::string_view suffix);
    // The phone layouts by the screen's longer side: "667x375" from 666 points up, else "480x320".
    static std::string phoneSizeSuffix(double longerSide);
};

}  // namespace pf
