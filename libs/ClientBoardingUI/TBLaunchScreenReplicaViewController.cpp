/*
 * Builds the launch picture in code, registers it as the two launch storyboards, and plays the
 * replica's leaving animation. loadView registers the storyboards, takes the root view from the
 * edition's storyboard, and searches it for the spinner and the single group that the animation
 * later reads. In the phone edition, animateRadioWithCompletion first moves the group to the
 * placement a provider reports, then hands over to __animateRadioWithCompletion. That step puts a
 * disc under the picture, centred on the spinner, and after a delay shrinks it while the
 * background changes colour. The provider is process-wide state guarded by a mutex.
 */
#include "ClientBoardingUI/TBLaunchScreenReplicaViewController.h"

#include <mutex>

#include "CorvaKit/Utils/TBLog.h"
#include "CorvaKit/Utils/TBTransactionHelper.h"
#include "Platform/UI/Animation.h"
#include "Platform/UI/Path.h"
#include "Platform/Foundation/RunLoop.h"
#include "SharedUI/TBAppearance.h"

namespace {

// The launch screen's own colour and the radio animation's timing.
pf::Color launchColor() { return TBAppearance::defaultRedColor(); }
// After kRadioDelay the shrink (0.3 s) and the background fade (0.5 s) start together, so the
// completion runs at 0.4 + 0.3 = 0.7 s and the fade ends at 0.9 s.
constexpr double kRadioDelay = 0.4;
constexpr double kRadioBackgroundFade = 0.5;
constexpr double kRadioShrink = 0.3;
// The disc is scaled by this factor, so a 750-point disc ends with a 0.6-point radius and a
// 950-point one with 0.76.
constexpr double kRadioShrinkScale = 0.0008;
constexpr double kLogoMove = 1.0;

struct Placement {
    std::mutex mutex;
    TBLaunchScreenReplicaViewController::LogoPlacementProvider provider;
};
Placement& placement() {
    // Allocated once and never deleted, so the provider can still be set or read while static
    // objects are being destroyed at exit.
    static Placement* p = new Placement;
    return *p;
}

// The launch picture: a logo (a white rounded square holding a pen nib) above the spinner's
// placeholder, all in one group centred on the screen. The phone's logo is smaller.
std::shared_ptr<pf::View> buildLaunchView(bool mini) {
    const pf::Size screen = pf::Screen::bounds().size;
    auto root = std::make_shared<pf::View>(pf::Rect{{0, 0}, screen});
    root->setBackgroundColor(launchColor());

    // On a 667x375 phone screen, logo 72, gap 32 and spinner 37 give a group 141 tall placed at
    // (297.5, 117).
    const double logo = mini ? 72 : 120;
    const double spinner = 37;
    const double gap = mini ? 32 : 48;
    const double groupHeight = logo + gap + spinner;
    auto group = std::make_shared<pf::View>(
        pf::Rect{{(screen.width - logo) / 2, (screen.height - groupHeight) / 2}, {logo, groupHeight}});
    root->addSubview(group);

    auto mark = std::make_shared<pf::View>(pf::Rect{{0, 0}, {logo, logo}});
    mark->setBackgroundColor(pf::Color::whiteColor());
    mark->layer()->setCornerRadius(logo * 0.22);
    auto nib = std::make_shared<pf::ShapeLayer>();
    nib->setFrame({{0, 0}, {logo, logo}});
    pf::Path path;
    path.moveTo({logo * 0.30, logo * 0.72});
    path.lineTo({logo * 0.62, logo * 0.24});
    path.lineTo({logo * 0.76, logo * 0.34});
    path.lineTo({logo * 0.44, logo * 0.82});
    path.lineTo({logo * 0.26, logo * 0.86});
    path.close();
    nib->setPath(path);
    nib->setFillColor(launchColor());
    mark->layer()->addSublayer(nib);
    group->addSubview(mark);

    auto indicator = std::make_shared<pf::ActivityIndicatorView>(pf::ActivityIndicatorView::Style::WhiteLarge);
    // Centres the spinner under the logo: with a 72-point logo it sits at (17.5, 104) inside the
    // group.
    indicator->setFrame({{(logo - spinner) / 2, logo + gap}, {spinner, spinner}});
    indicator->setHidesWhenStopped(false);
    group->addSubview(indicator);
    return root;
}

void registerOne(const char* name, bool mini) {
    // A name that is already registered is skipped, so the repeated calls from each loadView keep
    // the first layout.
    if (pf::InterfaceLayouts::hasStoryboard(name)) return;
    pf::InterfaceLayouts::registerStoryboard(name, "", [mini] {
        auto controller = std::make_shared<pf::ViewController>();
        controller->setView(buildLaunchView(mini));
        return controller;
    });
}

}  // namespace

void TBRegisterLaunchScreens() {
    registerOne(TBLaunchScreenStoryboard, false);
    registerOne(TBLaunchScreenMiniStoryboard, true);
}

void TBLaunchScreenReplicaViewController::setPhoneLogoPlacementProvider(LogoPlacementProvider provider) {
    std::lock_guard<std::mutex> guard(placement().mutex);
    placement().provider = std::move(provider);
}

TBLaunchScreenReplicaViewController::~TBLaunchScreenReplicaViewController() { TBLog(TB_FUNC, "dealloc"); }

void TBLaunchScreenReplicaViewController::loadView() {
    TBRegisterLaunchScreens();
    const char* storyboard = TBAppearance::VellumixMini() ? TBLaunchScreenMiniStoryboard : TBLaunchScreenStoryboard;
    std::shared_ptr<pf::View> root;
    if (auto initial = pf::InterfaceLayouts::instantiate(storyboard)) {
        root = initial->view();
        initial->setView(nullptr);  // the view is ours now
    }
    // When the storyboard is missing or yields no view, an empty screen-sized view is used so the
    // replica still loads, though it then has no spinner or group.
    if (!root) {
        TBLogError(TB_FUNC, "no launch storyboard %s", storyboard);
        root = std::make_shared<pf::View>(pf::Rect{{0, 0}, pf::Screen::bounds().size});
    }
    setView(root);

    __locateSpinnerPlaceholder(*root);
    // The assertion only reports a count other than one. When there are several subviews, the
    // first is still taken as the group.
    if (root->subviews().size() != 1)
        TBAssertionFailed("subviews.count==1", TB_FUNC, __FILE__, __LINE__, "subviews.count==1");
    if (!root->subviews().empty()) _parentView = root->subviews().front();
}

void TBLaunchScreenReplicaViewController::__locateSpinnerPlaceholder(pf::View& view) {
    // Searches depth first; a spinner's own subviews are not searched.
    for (const auto& subview : view.subviews()) {
        if (auto spinner = std::dynamic_pointer_cast<pf::ActivityIndicatorView>(subview)) {
            TBLog(TB_FUNC, "found spinner: %s", spinner->description().c_str());
            _spinnerView = spinner;  // the last one met wins
        } else {
            __locateSpinnerPlaceholder(*subview);
        }
    }
}

std::shared_ptr<pf::ShapeLayer> TBLaunchScreenReplicaViewController::__circleWithRadius(double radius) {
    auto circle = std::make_shared<pf::ShapeLayer>();
    circle->setPath(pf::Path::ellipse({{-radius, -radius}, {2 * radius, 2 * radius}}));
    // The colour is read when the disc is made, before the delayed fade changes the background, so
    // the disc keeps the launch colour.
    circle->setFillColor(view()->backgroundColor());
    return circle;
}

void TBLaunchScreenReplicaViewController::animateRadioWithCompletion(std::function<void()> completion) {
    view();
    if (TBAppearance::VellumixMini()) {
        LogoPlacementProvider provider;
        {
            std::lock_guard<std::mutex> guard(placement().mutex);
            provider = placement().provider;
        }
        // With no provider set, the default placement (zero offset, scale 1) leaves the logo where
        // it is.
        const LogoPlacement where = provider ? provider() : LogoPlacement{};
        auto parent = parentView();
        // Only a non-zero offset starts the move. A placement with scale 0.5 and offset (0, 0)
        // skips it and goes straight to the radio step.
        if (parent && (where.offset.x != 0 || where.offset.y != 0)) {
            std::weak_ptr<TBLaunchScreenReplicaViewController> weak = sharedAs<TBLaunchScreenReplicaViewController>();
            pf::Animation::animate(
                kLogoMove, [parent, where] {
                    parent->setTransform(pf::AffineTransform::scale(where.scale, where.scale)
                                             .translated(where.offset.x, where.offset.y));
                },
                [weak, completion = std::move(completion)](bool) mutable {
                    // The replica is held weakly across the move. If it is gone when the move
                    // ends, neither the radio step nor the completion runs.
                    if (auto self = weak.lock()) self->__animateRadioWithCompletion(std::move(completion));
                });
            return;
        }
    }
    __animateRadioWithCompletion(std::move(completion));
}

void TBLaunchScreenReplicaViewController::__animateRadioWithCompletion(std::function<void()> completion) {
    const auto& root = view();
    _disc = __circleWithRadius(TBAppearance::iPadPro() ? kRadioRadiusPro : kRadioRadius);
    root->layer()->insertSublayer(_disc, 0);  // below the launch picture

    // Without a spinner the disc shrinks towards the origin.
    pf::Point centre;
    // The spinner's centre is in its superview's coordinates, so it is converted into the root's,
    // where the disc lives.
    if (auto spinner = spinnerView()) centre = spinner->superview()
                                                   ? spinner->superview()->convertPointTo(spinner->center(), root.get())
                                                   : spinner->center();
    _disc->setAffineTransform(pf::AffineTransform::translation(centre.x, centre.y));

    std::weak_ptr<pf::View> weakView = root;
    std::weak_ptr<pf::ShapeLayer> weakDisc = _disc;
    pf::postToMainAfter(kRadioDelay, [weakView, weakDisc, completion = std::move(completion)]() mutable {
        // Both are held weakly across the delay. A missing view skips the fade, and a missing disc
        // leaves the shrink with nothing to change, but the completion is still handed to the
        // shrink.
        auto view = weakView.lock();
        auto disc = weakDisc.lock();
        if (view)
            pf::Animation::animate(kRadioBackgroundFade,
                                   [view] { view->setBackgroundColor(TBAppearance::sidebarBackgroundColor()); });
        TBTransactionHelper::animateWithDuration(
            kRadioShrink,
            [disc] {
                if (disc) disc->setAffineTransform(disc->affineTransform().scaled(kRadioShrinkScale, kRadioShrinkScale));
            },
            [completion = std::move(completion)](bool) {
                if (completion) completion();
            });
    });
}
