// The view controller whose view is the surface; the workspace shows it as its canvas.
#pragma once

#include <memory>

#include "CorvaKit/Utils/TBGeometry.h"
#include "Platform/UI/ViewController.h"
#include "Surface/TBSurfaceView.h"

class TBSurfaceViewController : public pf::ViewController {
public:
    // A surface of the screen size in points, with its view made at once and cleared. The surface
    // view is nullptr when no GL context could be made.
    static std::shared_ptr<TBSurfaceViewController> initWithScreenSize(TBSize screenSize);
    const char* className() const override { return "TBSurfaceViewController"; }

    TBSize screenSize() const { return screenSize_; }
    const std::shared_ptr<TBSurfaceView>& surfaceView() const { return surfaceView_; }

    // Removes every preview line and clears the frame.
    void prepareForNewSession();

    bool prefersStatusBarHidden() const override { return true; }
    StatusBarStyle preferredStatusBarStyle() const override { return StatusBarStyle::LightContent; }

    // The surface is made at creation; loading makes nothing else.
    void loadView() override;

private:
    explicit TBSurfaceViewController(TBSize screenSize) : screenSize_(screenSize) {}
    TBSize screenSize_;
    std::shared_ptr<TBSurfaceView> surfaceView_;
};
