/*
 * Each marker is its own controller whose view is a 44-point clear square holding a
 * half-transparent red disc. showRejectedTouchAtLocation makes one, centres it on the point in the
 * given view, and lets the animation's completion remove it.
 */
#include "WorkspaceUI/TBRejectedTouchViewController.h"

#include "CorvaKit/Utils/TBLog.h"
#include "Platform/UI/Animation.h"
#include "Platform/UI/Layer.h"
#include "Platform/UI/Path.h"
#include "Platform/UI/Touch.h"

TBRejectedTouchViewController::~TBRejectedTouchViewController() { TBLog(TB_FUNC, "%s", "dealloc"); }

void TBRejectedTouchViewController::loadView() {
    setView(std::make_shared<pf::View>(pf::Rect{{0, 0}, {kMarkerSize, kMarkerSize}}));
}

void TBRejectedTouchViewController::viewDidLoad() {
    pf::ViewController::viewDidLoad();
    const auto& v = view();
    v->setBackgroundColor(pf::Color::clearColor());
    auto disc = std::make_shared<pf::ShapeLayer>();
    disc->setFrame(v->bounds());
    disc->setPath(pf::Path::ellipse(v->bounds()));
    disc->setFillColor(pf::Color::rgba(1, 0, 0, 1));
    disc->setOpacity(0.5);
    // Inserted at index 0, the disc sits beneath any other sublayer of the view.
    v->layer()->insertSublayer(disc, 0);
}

void TBRejectedTouchViewController::showRejectedTouchAtLocation(pf::Point location, const std::shared_ptr<pf::View>& view) {
    // Without a view to show it in, no marker is made.
    if (!view) return;
    auto marker = create();
    const auto& markerView = marker->view();
    markerView->setCenter(location);
    view->addSubview(markerView);
    pf::Animation::animate(
        kFadeDuration, kFadeDelay, pf::AnimationOptionAllowUserInteraction,
        [markerView] {
            markerView->layer()->setAffineTransform(pf::AffineTransform::scale(2, 2));
            markerView->layer()->setOpacity(0);
        },
        // The completion keeps the marker's controller until its view is gone.
        [marker](bool) { marker->view()->removeFromSuperview(); });
}

void TBRejectedTouchViewController::showRejectedTouches(const pf::TouchSet& touches, const std::shared_ptr<pf::View>& view) {
    // Each touch's location is taken in the target view's coordinates, where the markers are
    // added.
    for (const auto& touch : touches) showRejectedTouchAtLocation(touch->locationInView(view.get()), view);
}
