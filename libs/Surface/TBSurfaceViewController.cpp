/*
 * Creates the controller and its surface view together. initWithScreenSize makes the view at
 * screen size, installs it as the controller's view and clears it. loadView then only re-installs
 * that view, or falls back to the platform default when creation gave no view.
 * prepareForNewSession, which creation also calls, does nothing without a view.
 */
#include "Surface/TBSurfaceViewController.h"

std::shared_ptr<TBSurfaceViewController> TBSurfaceViewController::initWithScreenSize(TBSize screenSize) {
    std::shared_ptr<TBSurfaceViewController> controller(new TBSurfaceViewController(screenSize));
    controller->surfaceView_ = TBSurfaceView::create({{0, 0}, {screenSize.width, screenSize.height}});
    if (controller->surfaceView_) {
        controller->surfaceView_->setUserInteractionEnabled(true);
        controller->setView(controller->surfaceView_);
    }
    controller->prepareForNewSession();
    return controller;
}

void TBSurfaceViewController::loadView() {
    if (surfaceView_)
        setView(surfaceView_);
    else
        pf::ViewController::loadView();
}

void TBSurfaceViewController::prepareForNewSession() {
    if (!surfaceView_) return;
    surfaceView_->lines().clear();
    surfaceView_->drawBlack();
}
