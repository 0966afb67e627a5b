/*
 * Stacks the workspace container above the boarding container and drives the boarding container's
 * life from the workspace container's delegate calls. As the workspace starts to open, the
 * boarding fades and shrinks. Once the workspace has opened, the boarding is removed. As the
 * workspace closes, the boarding either returns or a fresh discovery-mode one grows in. Settings
 * are stored here so every new boarding container receives them, and are pushed to the current
 * one. Presentations are dismissed by walking view trees, which reaches pages that are not child
 * controllers.
 */
#include "ClientBoardingUI/TBRootViewController.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "CorvaKit/Utils/TBLog.h"
#include "Platform/UI/Alert.h"
#include "Platform/UI/Animation.h"
#include "ReviewSystem/TBReviewViewController.h"

namespace {
// A function-local static holding a strong reference, so the last controller made by initWithMode
// stays alive until the next one replaces it.
std::shared_ptr<TBRootViewController>& globalSlot() {
    static std::shared_ptr<TBRootViewController> instance;
    return instance;
}
}  // namespace

std::shared_ptr<TBRootViewController> TBRootViewController::globalInstance() { return globalSlot(); }

std::shared_ptr<TBRootViewController> TBRootViewController::init() {
    return initWithMode(TBBoardingBootMode | TBBoardingDiscoveryMode);
}

std::shared_ptr<TBRootViewController> TBRootViewController::initWithMode(TBBoardingMode mode) {
    auto controller = std::make_shared<TBRootViewController>(mode);
    // Set before the view loads, so code run during viewDidLoad already finds this controller
    // through globalInstance.
    globalSlot() = controller;
    controller->view();  // both containers exist from here on
    return controller;
}

// Stops the repeating fade timer, whose callback holds only a weak reference to this controller.
TBRootViewController::~TBRootViewController() {
    if (_boardingFadeTimer) _boardingFadeTimer->cancel();
}

void TBRootViewController::viewDidLoad() {
    pf::ViewController::viewDidLoad();
    view()->setBackgroundColor(pf::Color::blackColor());

    // Made before the boarding container, because __initBoardingWithMode inserts the boarding view
    // below this container's view.
    _workspaceContainerViewController = TBWorkspaceContainerViewController::create();
    // Both containers fill the view at every size of the window.
    _workspaceContainerViewController->view()->setFrame(view()->bounds());
    _workspaceContainerViewController->view()->setAutoresizingMask(pf::AutoresizingFlexibleWidth |
                                                                   pf::AutoresizingFlexibleHeight);
    addChildViewController(_workspaceContainerViewController);
    view()->addSubview(_workspaceContainerViewController->view());
    _workspaceContainerViewController->didMoveToParentViewController(this);
    // sharedAs needs this controller owned by a shared_ptr, which initWithMode provides; the open
    // and close callbacks then arrive here.
    _workspaceContainerViewController->setDelegate(
        std::dynamic_pointer_cast<TBWorkspaceContainerDelegate>(sharedAs<TBRootViewController>()));

    __initBoardingWithMode(_boardingMode);
}

// Builds a boarding container under the workspace container's view, so an open workspace stays in
// front. It hands the container every stored setting, so values set before the container existed
// reach it too. It expects no current container.
void TBRootViewController::__initBoardingWithMode(TBBoardingMode mode) {
    if (_boardingViewController)
        TBAssertionFailed("_boardingLayerViewController == nil", TB_FUNC, __FILE__, __LINE__,
                          "_boardingLayerViewController is valid");
    _boardingViewController = TBBoardingViewController::makeForEdition(mode);
    _boardingViewController->setPendingParing(_pendingParing);
    addChildViewController(_boardingViewController);
    _boardingViewController->view()->setFrame(view()->bounds());
    _boardingViewController->view()->setAutoresizingMask(pf::AutoresizingFlexibleWidth | pf::AutoresizingFlexibleHeight);
    view()->insertSubviewBelow(_boardingViewController->view(), _workspaceContainerViewController->view().get());
    _boardingViewController->didMoveToParentViewController(this);
    _boardingViewController->setWifiManualTarget(_wifiManualTarget.lock());
    _boardingViewController->setWifiManualAction(_wifiManualAction);
    _boardingViewController->setPreferencesService(_preferencesService);
}

void TBRootViewController::viewDidAppear(bool animated) {
    // Only the container made at load is set up here, with true; one grown in after a workspace
    // close is set up with false.
    if (_boardingViewController) _boardingViewController->setup(true);
    pf::ViewController::viewDidAppear(animated);
}

// Does nothing without a container. The member is emptied first, then the container detaches in
// the platform's child order: will-move, view removed, removed from parent.
void TBRootViewController::removeBoarding_() {
    if (!_boardingViewController) return;
    auto boarding = std::move(_boardingViewController);
    boarding->willMoveToParentViewController(nullptr);
    boarding->view()->removeFromSuperview();
    boarding->removeFromParentViewController();
}

// ---- The workspace

void TBRootViewController::setWorkspaceViewController(const std::shared_ptr<pf::ViewController>& workspace) {
    _workspaceContainerViewController->setWorkspace(workspace);
}

std::shared_ptr<pf::ViewController> TBRootViewController::workspaceViewController() const {
    return _workspaceContainerViewController->workspace();
}

void TBRootViewController::setWorkspaceVisible(bool visible) { _workspaceContainerViewController->setVisible(visible); }

bool TBRootViewController::workspaceVisible() const { return _workspaceContainerViewController->visible(); }

uint64_t TBRootViewController::workspaceVisibilityChanges() const {
    return _workspaceContainerViewController ? _workspaceContainerViewController->visibilityChanges() : 0;
}

// Order: the on-top controller slides out, this controller's own alerts and presentation go, then
// every presentation found under the boarding view.
void TBRootViewController::dismissBoardingPresentations() {
    dismissOnTop();
    dismissOwnPresentation_();
    if (_boardingViewController) dismissPresentationsIn_(*_boardingViewController->view());
}

void TBRootViewController::dismissWorkspacePresentations() {
    dismissOwnPresentation_();
    dismissPresentationsIn_(*_workspaceContainerViewController->view());
}

void TBRootViewController::dismissOwnPresentation_() {
    // This controller presents for every screen (the support mail, the phone's share sheet, the
    // drawer's review question) and shows the alerts shown for no screen of their own, and a
    // screen that goes never comes back to them.
    pf::AlertView::takeDownAlerts_(*this, false);
    ViewController* shown = presentedViewController();
    if (!shown) return;
    // The review card stays on purpose: it asks about the app, not about a screen, and a
    // connection is when it comes. What its pages present (the mail to the maker) goes, as the
    // other mails do: the card alone stays.
    if (dynamic_cast<TBThumbReviewViewController*>(shown)) {
        // Only what controllers inside the card present is dismissed; the isViewLoaded check
        // avoids loading the card's view just to search it.
        if (shown->isViewLoaded()) dismissPresentationsIn_(*shown->view());
        return;
    }
    // Without animation, so the presentation is gone at once.
    dismissViewControllerAnimated(false);
}

void TBRootViewController::dismissPresentationsIn_(pf::View& tree) {
    // Every controller whose view lies in the tree, found through the views: pages shown without
    // being children (the first-run pages, the drawer's) are found as well.
    std::vector<std::weak_ptr<pf::ViewController>> presenters;
    std::function<void(pf::View&)> collect = [&](pf::View& v) {
        if (auto* vc = v.viewController(); vc && (vc->presentedViewController() || pf::AlertView::isShowingAlertFor(*vc)))
            presenters.push_back(vc->sharedAs<pf::ViewController>());
        for (const auto& sub : v.subviews()) collect(*sub);
    };
    collect(tree);
    // Collected first and dismissed afterward, since dismissing mid-walk could change the subview
    // lists being walked. Weak references skip a controller freed meanwhile. The condition is
    // checked again because an earlier dismissal may already have taken down what a later
    // controller presented.
    for (const auto& weak : presenters)
        if (auto vc = weak.lock(); vc && (vc->presentedViewController() || pf::AlertView::isShowingAlertFor(*vc)))
            vc->dismissViewControllerAnimated(false);
}

// Called as the workspace container starts to move. On opening, boarding presentations go and the
// boarding fades to alpha 0 at scale 0.8 over 0.5 s, or is simply hidden if it is still growing
// in. On closing, workspace presentations go. Then the existing boarding returns to full size in
// 0.1 s, or a new one grows in if it was already removed.
void TBRootViewController::workspaceContainerWillAnimateToVisible(TBWorkspaceContainerViewController&, bool visible) {
    if (!visible) dismissWorkspacePresentations();
    if (visible) {
        dismissBoardingPresentations();
        if (!_boardingViewController) return;
        const auto& boardingView = _boardingViewController->view();
        // Hidden rather than faded while growing in; the return branch below unhides it if the
        // workspace closes again.
        if (_boardingAnimatingIn) {
            boardingView->setHidden(true);
            return;
        }
        pf::Animation::animate(kBoardingFadeOutDuration, [boardingView] {
            boardingView->setTransform(pf::AffineTransform::scale(kBoardingAwayScale, kBoardingAwayScale));
            boardingView->setAlpha(0);
        });
        return;
    }

    if (_boardingViewController) {
        // The workspace closes before it had fully opened: the same container comes back, shown
        // again even if it was hidden while growing in.
        const auto& boardingView = _boardingViewController->view();
        boardingView->setHidden(false);
        pf::Animation::animate(kBoardingReturnDuration, [boardingView] {
            boardingView->setTransform(pf::AffineTransform::identity());
            boardingView->setAlpha(1);
        });
        return;
    }

    // No container left means the workspace had fully opened; the new one is always in discovery
    // mode, whatever _boardingMode holds.
    __initBoardingWithMode(TBBoardingDiscoveryMode);
    _boardingViewController->setup(false);
    const auto& boardingView = _boardingViewController->view();
    // Starts in the state the fade-out leaves, then reaches identity and alpha 1 over 0.75 s after
    // a 1.5 s delay.
    boardingView->setTransform(pf::AffineTransform::scale(kBoardingAwayScale, kBoardingAwayScale));
    boardingView->setAlpha(0);
    // While set, an open that starts during the grow-in hides the container instead of fading it.
    _boardingAnimatingIn = true;
    std::weak_ptr<TBRootViewController> weak = sharedAs<TBRootViewController>();
    std::weak_ptr<TBBoardingViewController> growing = _boardingViewController;
    pf::Animation::animate(
        kBoardingGrowInDuration, kBoardingGrowInDelay, 0,
        [boardingView] {
            boardingView->setTransform(pf::AffineTransform::identity());
            boardingView->setAlpha(1);
        },
        [weak, growing](bool) {
            auto self = weak.lock();
            // Only the container that grew in clears the mark; a later one has its own.
            if (self && (!self->_boardingViewController || self->_boardingViewController == growing.lock()))
                self->_boardingAnimatingIn = false;
        });
}

// Removal waits for the open to finish, so the fade-out completes first. A finished close needs
// nothing here, since the boarding was restored or created when the close began.
void TBRootViewController::workspaceContainerDidAnimateToVisible(TBWorkspaceContainerViewController&, bool visible) {
    TBLog(TB_FUNC, "visible: %d", visible ? 1 : 0);
    if (visible) removeBoarding_();
}

// ---- Passed on to the boarding container

void TBRootViewController::setPreferencesService(std::shared_ptr<TBPreferencesService> service) {
    // Stored for containers made later and passed to the current one; the setters below follow the
    // same pattern.
    _preferencesService = std::move(service);
    if (_boardingViewController) _boardingViewController->setPreferencesService(_preferencesService);
}

void TBRootViewController::setWifiManualTarget(const std::shared_ptr<pf::Object>& target) {
    _wifiManualTarget = target;
    if (_boardingViewController) _boardingViewController->setWifiManualTarget(target);
}

void TBRootViewController::setWifiManualAction(std::string action) {
    _wifiManualAction = std::move(action);
    if (_boardingViewController) _boardingViewController->setWifiManualAction(_wifiManualAction);
}

void TBRootViewController::setPendingParing(bool pending) {
    _pendingParing = pending;
    if (_boardingViewController) _boardingViewController->setPendingParing(pending);
}

std::shared_ptr<pf::ViewController> TBRootViewController::wifiManualParentViewController() const {
    return _boardingViewController ? _boardingViewController->wifiManualParentViewController() : nullptr;
}

// ---- On top

void TBRootViewController::showOnTop(const std::shared_ptr<pf::ViewController>& controller, bool animated) {
    if (!controller) return;
    const auto& top = controller->view();
    pf::Rect frame = top->frame();
    frame.origin.x = 0;
    frame.size.width = view()->bounds().size.width;
    if (animated) {
        pf::Rect above = frame;
        above.origin.y -= frame.size.height;
        top->setFrame(above);
        top->setAlpha(0);
        pf::Animation::animate(kOnTopInDuration, [top, frame] {
            top->setFrame(frame);
            top->setAlpha(1);
        });
    } else {
        top->setFrame(frame);
    }
    addChildViewController(controller);
    view()->addSubview(top);
    controller->didMoveToParentViewController(this);
    _topVC = controller;
}

// Slides the view up by its own height over 0.25 s with touches allowed. The view detaches only in
// the completion, whether or not the slide finished.
void TBRootViewController::dismissOnTop() {
    if (!_topVC) return;
    auto top = _topVC;
    const auto& topView = top->view();
    std::weak_ptr<TBRootViewController> weak = sharedAs<TBRootViewController>();
    pf::Animation::animate(
        kOnTopOutDuration, 0, pf::AnimationOptionAllowUserInteraction,
        [topView] {
            pf::Rect frame = topView->frame();
            frame.origin.y = -frame.size.height;
            topView->setFrame(frame);
        },
        [weak, top](bool) {
            top->willMoveToParentViewController(nullptr);
            top->view()->removeFromSuperview();
            top->removeFromParentViewController();
            auto self = weak.lock();
            // Clears the slot only if it still holds this controller, keeping any controller shown
            // during the slide-out.
            if (self && self->_topVC == top) self->_topVC.reset();
        });
}

// ---- Fade-out

void TBRootViewController::__startBoardingFadeOutAnimation() {
    // A start while the timer runs is ignored; otherwise the step count restarts from zero.
    if (_boardingFadeTimer) return;
    _boardingFadeStep = 0;
    _boardingFadeTotSteps = kBoardingFadeSteps;
    std::weak_ptr<TBRootViewController> weak = sharedAs<TBRootViewController>();
    // Ticks 30 times a second, so kBoardingFadeSteps of 30 makes the shrink last about one second.
    _boardingFadeTimer = pf::mainRunLoop().addTimer(1.0 / 30, true, [weak](pf::Timer&) {
        if (auto self = weak.lock()) self->_boardingFadeTimerCallback();
    });
}

void TBRootViewController::_boardingFadeTimerCallback() {
    ++_boardingFadeStep;
    // p grows by 1/30 per tick, capped at 1, and the scale is 1 - 0.2p: step 15 gives 0.9, and
    // step 30 gives 0.8 and stops the timer. Without a boarding container the steps still count.
    const double p = std::min(static_cast<double>(_boardingFadeStep) / static_cast<double>(_boardingFadeTotSteps), 1.0);
    if (_boardingViewController)
        _boardingViewController->view()->setTransform(pf::AffineTransform::scale(1 - 0.2 * p, 1 - 0.2 * p));
    if (p >= 1) __stopBoardingFadeOutAnimation();
}

// Drops the timer as well, so boardingFadeRunning reports false and a new start is accepted.
void TBRootViewController::__stopBoardingFadeOutAnimation() {
    if (_boardingFadeTimer) _boardingFadeTimer->cancel();
    _boardingFadeTimer.reset();
}
