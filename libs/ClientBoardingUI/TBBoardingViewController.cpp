/*
 * Builds the boarding container, which picks a tablet or phone edition, covers itself in boot mode
 * with a launch-screen replica, and loads its interface through the edition's __loadUI. The base
 * class binds a preference to the discovery controller and passes the pending-pairing flag and the
 * manual Wi-Fi target and action on to it, storing them so that a discovery controller made later
 * receives them too. The tablet edition holds the discovery screen and the setup flow as hidden
 * children and slides the flow out to the left when set-up completes and back in on back. The
 * phone edition shows the discovery screen, a first-run flow under the fading replica, and an
 * install page that zooms in on request and away on OK or Escape.
 */
#include "ClientBoardingUI/TBBoardingViewController.h"

#include "ClientBoardingUI/TBBoardingSetupViewController.h"
#include "ClientBoardingUI/TBDiscoveryViewController.h"
#include "ClientBoardingUI/TBVirginMiniViewController.h"

#include "CorvaKit/Utils/TBLog.h"
#include "L10n/Foundation/TBL10n.h"
#include "Platform/UI/Animation.h"
#include "Platform/UI/Controls.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Preferences/TBPreferencesService.h"
#include "SharedUI/TBAppearance.h"

// Lists the set flags inside parentheses. Boot plus discovery gives
// "(TBBoardingBootMode|TBBoardingDiscoveryMode)", no flags give "()" and boot alone gives
// "(TBBoardingBootMode|)".
std::string TBBoardingModeDescription(TBBoardingMode mode) {
    std::string text = "(";
    if (mode & TBBoardingBootMode) text += "TBBoardingBootMode|";
    if (mode & TBBoardingFirstTimeMode) text += "TBBoardingFirstTimeMode|";
    if (mode & TBBoardingDiscoveryMode) text += "TBBoardingDiscoveryMode";
    return text + ")";
}

// ---- Base

std::shared_ptr<TBBoardingViewController> TBBoardingViewController::makeForEdition(TBBoardingMode mode) {
    // Any appearance other than the mini one gets the tablet edition.
    if (TBAppearance::VellumixMini()) return std::make_shared<TBBoardingViewController_mini>(mode);
    return std::make_shared<TBBoardingViewController_iPad>(mode);
}

TBBoardingViewController::TBBoardingViewController(TBBoardingMode mode) : _mode(mode) {
    TBLog(TB_FUNC, "mode: %s", TBBoardingModeDescription(mode).c_str());
}

// Drops the preference bind so the service keeps no bind to this container's discovery controller.
TBBoardingViewController::~TBBoardingViewController() { unbindDiscovery_(); }

void TBBoardingViewController::viewDidLoad() {
    pf::ViewController::viewDidLoad();
    // Only boot mode gets a replica. setup waits on its radio animation in boot plus discovery
    // mode, and __loadUICleanup removes it.
    if (_mode & TBBoardingBootMode) makeReplica_();
}

void TBBoardingViewController::makeReplica_() {
    // The replica covers the container; it is not a child controller.
    _replicaLaunchScreenController = std::make_shared<TBLaunchScreenReplicaViewController>();
    const auto& replica = _replicaLaunchScreenController->view();
    // Matching the bounds with flexible width and height keeps the replica covering the container
    // through resizes, and the container takes the replica's background colour.
    replica->setFrame(view()->bounds());
    replica->setAutoresizingMask(pf::AutoresizingFlexibleWidth | pf::AutoresizingFlexibleHeight);
    view()->addSubview(replica);
    view()->setBackgroundColor(replica->backgroundColor());
}

void TBBoardingViewController::bindDiscovery_() {
    // Binds only when there is both a service and an observable discovery controller.
    // setPreferencesService and the editions' viewDidLoad each unbind and rebind, so the bind
    // exists whichever of the two is set first.
    auto observable = std::dynamic_pointer_cast<pf::Observable>(_discoveryController);
    if (_preferencesService && observable)
        _preferencesService->addBind(TBShowManualWiFiPreferenceKey, observable, TBDisplayWiFiManualConnectKeyPath,
                                     pf::Value::dictionary());
}

void TBBoardingViewController::unbindDiscovery_() {
    // Mirrors bindDiscovery_ with the same key and key path. Callers run it before replacing
    // either side so that no bind is left on the old service or the old controller.
    auto observable = std::dynamic_pointer_cast<pf::Observable>(_discoveryController);
    if (_preferencesService && observable)
        _preferencesService->removeBind(TBShowManualWiFiPreferenceKey, observable.get(), TBDisplayWiFiManualConnectKeyPath);
}

void TBBoardingViewController::setPreferencesService(std::shared_ptr<TBPreferencesService> service) {
    // Setting the same service again does nothing; otherwise the old bind is removed before the
    // swap and a new one is made after it.
    if (_preferencesService == service) return;
    unbindDiscovery_();
    _preferencesService = std::move(service);
    bindDiscovery_();
}

// The discovery screen takes the flag, target and action.
void TBBoardingViewController::setPendingParing(bool pending) {
    // Kept so that a discovery controller made later, in an edition's viewDidLoad, starts with the
    // same flag. It is passed on now only if the current controller is a
    // TBDiscoveryViewController.
    _pendingParing = pending;
    if (auto discovery = std::dynamic_pointer_cast<TBDiscoveryViewController>(_discoveryController))
        discovery->setPendingParing(pending);
}
void TBBoardingViewController::setWifiManualTarget(const std::shared_ptr<pf::Object>& target) {
    // Kept weakly, and locked again when the editions hand it to the screens they make.
    _wifiManualTarget = target;
    if (auto discovery = std::dynamic_pointer_cast<TBDiscoveryViewController>(_discoveryController))
        discovery->setWifiManualTarget(target);
}
void TBBoardingViewController::setWifiManualAction(std::string action) {
    _wifiManualAction = std::move(action);
    if (auto discovery = std::dynamic_pointer_cast<TBDiscoveryViewController>(_discoveryController))
        discovery->setWifiManualAction(_wifiManualAction);
}

void TBBoardingViewController::setup(bool animated) {
    if (!animated) __loadUI(false);
    if ((_mode & TBBoardingBootMode) && (_mode & TBBoardingDiscoveryMode) && _replicaLaunchScreenController) {
        // Boot plus discovery with a replica defers the load until the replica's radio animation
        // ends. The weak capture means a container released before then loads nothing, and the
        // return keeps the load below from also running.
        std::weak_ptr<TBBoardingViewController> weak = sharedAs<TBBoardingViewController>();
        _replicaLaunchScreenController->animateRadioWithCompletion([weak, animated] {
            if (auto self = weak.lock()) self->__loadUI(animated);
        });
        return;
    }
    __loadUI(animated);
}

// Only logs; each edition overrides it to show its own screens.
void TBBoardingViewController::__loadUI(bool) { TBLog(TB_FUNC, "Abstract"); }

void TBBoardingViewController::__loadUICleanup() {
    // Runs once per replica: later calls find it reset and return. The view is removed only if it
    // was loaded, and the controller is then released.
    if (!_replicaLaunchScreenController) return;
    if (_replicaLaunchScreenController->isViewLoaded()) _replicaLaunchScreenController->view()->removeFromSuperview();
    _replicaLaunchScreenController.reset();
}

// ---- Pending pairing

namespace {

// The name under which loadView registers buildPendingPairing.
constexpr const char* kPendingPairingLayout = "TBPendingPairingViewController";

// A dimmed screen with a card holding the title and the explanation.
void buildPendingPairing(pf::ViewController& owner) {
    // The builder leaves any owner that is not the pending-pairing screen without a view.
    auto* screen = dynamic_cast<TBPendingPairingViewController*>(&owner);
    if (!screen) return;
    const pf::Size size = pf::Screen::bounds().size;
    auto root = std::make_shared<pf::View>(pf::Rect{{0, 0}, size});
    root->setBackgroundColor(pf::Color::white(0, 0.6));
    // The card is at most 420 points wide, with 20 points kept on each side, and is centred. A
    // 320-point screen gives a 280-point card at x 20; a 1024-point screen gives 420 points at x
    // 302.
    const pf::Size cardSize{std::min(420.0, size.width - 40), 150};
    auto card = std::make_shared<pf::View>(
        pf::Rect{{(size.width - cardSize.width) / 2, (size.height - cardSize.height) / 2}, cardSize});
    card->setBackgroundColor(TBAppearance::defaultDarkGrayColor());
    auto title = std::make_shared<pf::Label>(pf::Rect{{20, 24}, {cardSize.width - 40, 28}});
    title->setText(TBLocalizedString("pendingPairing/title", "title while the desktop's user accepts the pairing"));
    title->setTextColor(pf::Color::whiteColor());
    title->setFont(pf::Font::boldSystemFont(20));
    auto text = std::make_shared<pf::Label>(pf::Rect{{20, 64}, {cardSize.width - 40, 60}});
    text->setText(TBLocalizedString("pendingPairing/description", "what to do on the desktop to accept the pairing"));
    text->setTextColor(pf::Color::white(1, 0.8));
    // Zero lines lets the explanation wrap freely within its 60-point height.
    text->setNumberOfLines(0);
    card->addSubview(title);
    card->addSubview(text);
    root->addSubview(card);
    owner.setView(root);
    // Hands the card and both labels to the screen, whose viewDidLoad rounds the card.
    screen->setOutlets(card, title, text);
}

// Only the presence of the key counts, so even a stored false selects the fast durations.
bool fastAnimations() { return pf::UserDefaults::standard().contains(TBFastAnimationsKey); }

}  // namespace

void TBPendingPairingViewController::setOutlets(const std::shared_ptr<pf::View>& container,
                                                const std::shared_ptr<pf::Label>& title,
                                                const std::shared_ptr<pf::Label>& description) {
    _containerView = container;
    _titleLabel = title;
    _descriptionLabel = description;
}

void TBPendingPairingViewController::loadView() {
    // Registers the builder once for all instances, before the base loadView runs.
    if (!pf::InterfaceLayouts::hasLayout(kPendingPairingLayout))
        pf::InterfaceLayouts::registerLayout(kPendingPairingLayout, buildPendingPairing);
    pf::ViewController::loadView();
}

void TBPendingPairingViewController::viewDidLoad() {
    pf::ViewController::viewDidLoad();
    // The card exists only after loading; without one nothing is rounded.
    if (auto container = containerView()) container->layer()->setCornerRadius(TBAppearance::defaultCornerRadius());
}

// ---- Tablet

void TBBoardingViewController_iPad::viewDidLoad() {
    TBBoardingViewController::viewDidLoad();
    // The discovery screen (TBDiscoveryViewController_iPad with this container as its delegate) and
    // the setup flow (TBBoardingSetupViewController) are made here, hidden, above the replica, each
    // a child with this view's frame, once they exist.
    auto relay = std::make_shared<TBDiscoveryDelegateRelay>(
        [weak = std::weak_ptr<TBBoardingViewController_iPad>(sharedAs<TBBoardingViewController_iPad>())] {
            if (auto self = weak.lock()) self->backButtonPressed();
        });
    // Kept as an associated value so the relay lives as long as this controller. The relay
    // captures this controller weakly, so no cycle forms.
    setAssociatedValue("discoveryDelegate", std::shared_ptr<TBDiscoveryViewController_iPadDelegate>(relay));
    auto discovery = std::make_shared<TBDiscoveryViewController_iPad>(relay);
    // Passes on what the setters stored before the view loaded.
    discovery->setPendingParing(_pendingParing);
    discovery->setWifiManualTarget(_wifiManualTarget.lock());
    discovery->setWifiManualAction(_wifiManualAction);
    discovery->view()->setFrame(view()->bounds());
    discovery->view()->setAutoresizingMask(pf::AutoresizingFlexibleWidth | pf::AutoresizingFlexibleHeight);
    discovery->view()->setHidden(true);
    // The usual child containment order: add the child, add its view, then tell it it has moved.
    addChildViewController(discovery);
    view()->addSubview(discovery->view());
    discovery->didMoveToParentViewController(this);
    // Moves the preference bind from any previous discovery controller to the new one.
    unbindDiscovery_();
    _discoveryController = discovery;
    bindDiscovery_();

    auto setupRelay = std::make_shared<TBBoardingSetupRelay>(
        [weak = std::weak_ptr<TBBoardingViewController_iPad>(sharedAs<TBBoardingViewController_iPad>())] {
            if (auto self = weak.lock()) self->setupComplete();
        });
    // The flow holds its delegate through a weak_ptr, so this associated value is what keeps the
    // relay, and with it setupComplete, alive.
    setAssociatedValue("setupDelegate", std::shared_ptr<TBBoardingSetupViewControllerDelegate>(setupRelay));
    auto setupFlow = std::make_shared<TBBoardingSetupViewController>(setupRelay);
    setupFlow->setWifiManualTarget(_wifiManualTarget.lock());
    setupFlow->setWifiManualAction(_wifiManualAction);
    setupFlow->view()->setFrame(view()->bounds());
    setupFlow->view()->setAutoresizingMask(pf::AutoresizingFlexibleWidth | pf::AutoresizingFlexibleHeight);
    setupFlow->view()->setHidden(true);
    addChildViewController(setupFlow);
    view()->addSubview(setupFlow->view());
    setupFlow->didMoveToParentViewController(this);
    _setupViewController = setupFlow;
}

void TBBoardingViewController_iPad::viewDidAppear(bool animated) {
    TBBoardingViewController::viewDidAppear(animated);
    // Loads the interface on every appearance; _loadCount counts the loads.
    __loadUI(animated);
}

void TBBoardingViewController_iPad::__loadUI(bool) {
    TBLog(TB_FUNC, "Loading UI for mode: %s", TBBoardingModeDescription(_mode).c_str());
    ++_loadCount;
    // Discovery mode reveals and animates the discovery screen; any other mode reveals the setup
    // flow and starts its pages. Either way the replica is removed afterwards. The animated flag
    // is not used.
    if (_mode & TBBoardingDiscoveryMode) {
        if (_discoveryController) _discoveryController->view()->setHidden(false);
        if (auto discovery = std::dynamic_pointer_cast<TBDiscoveryViewController_iPad>(_discoveryController))
            discovery->animateOnScreenForDiscoveryMode();
    } else {
        if (_setupViewController) _setupViewController->view()->setHidden(false);
        if (auto flow = std::dynamic_pointer_cast<TBBoardingSetupViewController>(_setupViewController))
            flow->startBoardingSetup();
    }
    __loadUICleanup();
}

void TBBoardingViewController_iPad::setupComplete() {
    // The new run number makes a pending back-slide completion from backButtonPressed stop without
    // acting. _setupAway tells viewDidLayoutSubviews to keep the flow pinned off screen.
    ++_setupRun;
    _setupAway = true;
    if (_discoveryController) _discoveryController->view()->setHidden(false);
    if (_setupViewController) {
        auto setupView = _setupViewController->view();
        // Slides the flow left by one width, from x 0 to x -1024 on a 1024-point view, while the
        // discovery screen, already shown, animates in.
        pf::Animation::animate(fastAnimations() ? kSetupAwayFastDuration : kSetupAwayDuration, 0, 0, [setupView] {
            pf::Rect frame = setupView->frame();
            frame.origin.x -= frame.size.width;
            setupView->setFrame(frame);
        });
    }
    if (auto discovery = std::dynamic_pointer_cast<TBDiscoveryViewController_iPad>(_discoveryController))
        discovery->animateOnScreenForSetupCompletion();
}

void TBBoardingViewController_iPad::backButtonPressed() {
    // In discovery mode there is no flow to return to, so back only takes away the discovery
    // screen's connect info.
    if (_mode & TBBoardingDiscoveryMode) {
        if (auto discovery = std::dynamic_pointer_cast<TBDiscoveryViewController_iPad>(_discoveryController))
            discovery->animateAwayConnectInfo();
        return;
    }
    if (!_setupViewController) return;
    _setupAway = false;
    auto setupView = _setupViewController->view();
    std::weak_ptr<TBBoardingViewController_iPad> weak = sharedAs<TBBoardingViewController_iPad>();
    // This slide's run number; its completion acts only if no newer setupComplete or back has
    // bumped it.
    const uint64_t run = ++_setupRun;
    pf::Animation::animate(
        fastAnimations() ? kSetupBackFastDuration : kSetupBackDuration, 0, 0,
        [setupView] {
            pf::Rect frame = setupView->frame();
            // The reverse of setupComplete's slide: from x -1024 back to x 0. Clearing _setupAway
            // first stops layout from pinning the flow left during the slide.
            frame.origin.x += frame.size.width;
            setupView->setFrame(frame);
        },
        [weak, run](bool finished) {
            // A slide cut short, or overtaken by the flow finishing the set-up again (its frame is
            // in place for touches while it slides), leaves the discovery screen to the newer move.
            auto self = weak.lock();
            if (!finished || !self || self->_setupRun != run) return;
            if (self->_discoveryController) self->_discoveryController->view()->setHidden(true);
            if (auto flow = std::dynamic_pointer_cast<TBBoardingSetupViewController>(self->_setupViewController))
                flow->transitionBackOnScreen();
        });
}

void TBBoardingViewController_iPad::viewDidLayoutSubviews() {
    TBBoardingViewController::viewDidLayoutSubviews();
    // Its width follows the view's, and a wider view would otherwise show the flow's right part
    // beside the discovery screen, its buttons live.
    if (!_setupAway || !_setupViewController) return;
    // A view widened to 1366 points, for example, puts the flow at x -1366 with the full 1366 by
    // height size.
    const pf::Size size = view()->bounds().size;
    _setupViewController->view()->setFrame({{-size.width, 0}, size});
}

void TBBoardingViewController_iPad::setPendingParing(bool pending) {
    if (pending) {
        // At most one pending-pairing screen is presented at a time.
        if (pendingPairingViewController()) return;
        auto screen = std::make_shared<TBPendingPairingViewController>();
        screen->setModalTransitionStyle(pf::ViewController::TransitionStyle::CrossDissolve);
        // Cross dissolve over the current context keeps this controller's screens visible behind
        // the dimmed card.
        screen->setModalPresentationStyle(pf::ViewController::PresentationStyle::OverCurrentContext);
        screen->setProvidesPresentationContextTransitionStyle(true);
        screen->setDefinesPresentationContext(true);
        presentViewController(screen, true);
        _pendingPairingViewController = screen;
        return;
    }
    // The screen leaves by itself: the alerts this controller shows (a refused version, a refused
    // pairing) are flows of their own and stay until answered.
    auto screen = pendingPairingViewController();
    // Dismissed only while it is this controller's presented screen.
    if (screen && presentedViewController() == screen.get()) screen->dismissViewControllerAnimated(true);
}

// ---- Phone

void TBBoardingViewController_mini::viewDidLoad() {
    TBBoardingViewController::viewDidLoad();
    // The launch-screen replica moves its logo to where this screen shows its own.
    TBLaunchScreenReplicaViewController::setPhoneLogoPlacementProvider([] {
        return TBLaunchScreenReplicaViewController::LogoPlacement{TBDiscoveryViewController_mini::dogCenterOffset(),
                                                                  TBDiscoveryViewController_mini::dogScale()};
    });
    // The actions are registered by name so the discovery screen and the install page can target
    // this controller by name. The weak capture keeps them from holding it.
    std::weak_ptr<TBBoardingViewController_mini> weak = sharedAs<TBBoardingViewController_mini>();
    registerAction("__macInstallAction:", [weak](pf::Object* sender) {
        if (auto self = weak.lock()) self->__macInstallAction(sender);
    });
    registerAction("__macInstallNextAction:", [weak](pf::Object* sender) {
        if (auto self = weak.lock()) self->__macInstallNextAction(sender);
    });

    auto discovery = TBDiscoveryViewController_mini::create();
    discovery->view()->setFrame(view()->bounds());
    view()->addSubview(discovery->view());
    discovery->setWifiManualAction(_wifiManualAction);
    discovery->setWifiManualTarget(_wifiManualTarget.lock());
    discovery->setMacInstallAction("__macInstallAction:");
    // The discovery screen's install button calls __macInstallAction on this controller.
    discovery->setMacInstallTarget(shared_from_this());
    discovery->setPendingParing(_pendingParing);
    // Moves the preference bind to the new discovery controller.
    unbindDiscovery_();
    _discoveryController = discovery;
    bindDiscovery_();
    // The replica is made again, above the discovery screen.
    if (_mode & TBBoardingBootMode) {
        // Takes away the replica made by the base viewDidLoad before makeReplica_ adds a new one
        // on top.
        if (_replicaLaunchScreenController) _replicaLaunchScreenController->view()->removeFromSuperview();
        makeReplica_();
    }
}

void TBBoardingViewController_mini::__loadUI(bool animated) {
    TBLog(TB_FUNC, "mode: %s", TBBoardingModeDescription(_mode).c_str());
    ++_loadCount;
    // A load without animation uses zero for both the fade and the open durations.
    const double fade = animated ? kReplicaFadeDuration : 0;
    std::weak_ptr<TBBoardingViewController_mini> weak = sharedAs<TBBoardingViewController_mini>();
    auto replica = _replicaLaunchScreenController ? _replicaLaunchScreenController->view() : nullptr;
    // The first-run flow is made only on the first load in first-time mode. It goes under the
    // replica while the replica is still in this view, so it stays covered until the fade.
    if ((_mode & TBBoardingFirstTimeMode) && !_virginMiniVC) {
        auto flow = std::make_shared<TBVirginMiniViewController>();
        flow->view()->setFrame(view()->bounds());
        if (replica && replica->superview() == view().get())
            view()->insertSubviewBelow(flow->view(), replica.get());
        else
            view()->addSubview(flow->view());
        flow->setWifiManualAction(_wifiManualAction);
        flow->setWifiManualTarget(_wifiManualTarget.lock());
        // The flow starts from its first keyframe, then opens after the replica fades; the cleanup
        // waits for the open to end. Without a replica it opens at once.
        flow->openAnimationKeyFrameZero();
        _virginMiniVC = flow;
        const double open = animated ? kFirstRunOpenDuration : 0;
        auto afterFade = [weak, flow, open](bool) {
            flow->animateOpenWithDuration(open, [weak](bool) {
                if (auto self = weak.lock()) self->__loadUICleanup();
            });
        };
        if (replica)
            pf::Animation::animate(fade, [replica] { replica->setAlpha(0); }, afterFade);
        else
            afterFade(true);
        return;
    }
    // Without a replica, and outside the first-run case, there is nothing to fade, so cleanup runs
    // at once; otherwise it runs after the fade.
    if (!replica) {
        __loadUICleanup();
        return;
    }
    pf::Animation::animate(fade, [replica] { replica->setAlpha(0); }, [weak](bool) {
        if (auto self = weak.lock()) self->__loadUICleanup();
    });
}

void TBBoardingViewController_mini::setWifiManualTarget(const std::shared_ptr<pf::Object>& target) {
    // The base class handles the discovery screen; the first-run flow, if made, gets the target
    // too.
    TBBoardingViewController::setWifiManualTarget(target);
    if (auto flow = std::dynamic_pointer_cast<TBVirginMiniViewController>(_virginMiniVC))
        flow->setWifiManualTarget(target);
}

void TBBoardingViewController_mini::setWifiManualAction(std::string action) {
    TBBoardingViewController::setWifiManualAction(std::move(action));
    // Passes the stored copy, because the parameter was moved from.
    if (auto flow = std::dynamic_pointer_cast<TBVirginMiniViewController>(_virginMiniVC))
        flow->setWifiManualAction(_wifiManualAction);
}

void TBBoardingViewController_mini::__macInstallAction(pf::Object*) {
    // Each press makes a new install page, which replaces the one held. It starts transparent and
    // scaled by kInstallPageScale, then grows to full size.
    auto page = TBOSXInstallViewController::create();
    _macInfoInstallVC = page;
    auto pageView = page->view();
    pageView->setFrame(view()->bounds());
    pageView->setAlpha(0);
    pageView->setTransform(pf::AffineTransform::scale(kInstallPageScale, kInstallPageScale));
    view()->addSubview(pageView);
    // Its next button, titled OK, is its one way out: the Return key's too.
    if (auto next = page->outlets().nextButton.lock()) {
        next->setTitle("OK", pf::ControlStateNormal);
        page->setReturnButton(next);
    }
    // With its own next animation off, the page's OK goes to __macInstallNextAction, which shrinks
    // and fades it.
    page->setDoNotAnimateNext(true);
    page->setNextAction("__macInstallNextAction:");
    page->setNextTarget(shared_from_this());
    // The page stands alone here, so back is hidden.
    if (auto back = page->outlets().backButton.lock()) back->setHidden(true);
    pf::Animation::animate(kInstallPageDuration, [pageView] {
        pageView->setAlpha(1);
        pageView->setTransform(pf::AffineTransform::identity());
    });
}

void TBBoardingViewController_mini::__macInstallNextAction(pf::Object*) {
    // Holding the page strongly in the completion keeps it alive until its view is removed.
    auto page = _macInfoInstallVC;
    if (!page) return;
    auto pageView = page->view();
    std::weak_ptr<TBBoardingViewController_mini> weak = sharedAs<TBBoardingViewController_mini>();
    pf::Animation::animate(
        kInstallPageDuration,
        [pageView] {
            pageView->setAlpha(0);
            pageView->setTransform(pf::AffineTransform::scale(kInstallPageScale, kInstallPageScale));
        },
        [weak, page](bool) {
            page->view()->removeFromSuperview();
            if (auto self = weak.lock())
                if (self->_macInfoInstallVC == page) self->_macInfoInstallVC.reset();
        });
}

bool TBBoardingViewController_mini::performEscape() {
    // A page already shrinking away has had its OK.
    auto page = _macInfoInstallVC;
    // Without a page, Escape is not handled here and false goes back to the caller.
    if (!page || page->view()->alpha() <= 0) return false;
    // Closes the page as OK does; true reports Escape as handled.
    __macInstallNextAction(nullptr);
    return true;
}

std::shared_ptr<pf::ViewController> TBBoardingViewController_mini::wifiManualParentViewController() const {
    // The first-run flow, once made, is the parent for the manual Wi-Fi screen; before that, the
    // discovery screen is.
    return _virginMiniVC ? _virginMiniVC : _discoveryController;
}
