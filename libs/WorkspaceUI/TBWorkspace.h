// TBWorkspace: the base view controller of the workspace. It stacks five layers, each a child view
// controller whose view fills the workspace, from bottom to top:
//   "canvas"          the desktop picture (TBWorkspaceCanvasLayerController)
//   "canvas-overlay"  drawings over the canvas
//   "accessory"       the floating controls (TBAccessoryLayerController)
//   "notification"    cards
//   "modal"           one panel at a time, on a dark surround with a clear rounded hole
// A touch on an empty area of a layer falls through to the layers beneath.
//
// It is the canvas layer's delegate; its default handling only logs, except that a finished move
// puts the canvas back. The main workspace derives from it and overrides all eleven.
//
//     auto workspace = TBWorkspace::create();
//     workspace->setCanvasViewController(surfaceViewController);
//     workspace->enterModalViewController(page, true, [] { /* the page has left */ });
//     workspace->exitModalAnimated(true);
//
// One modal at a time: entering while one is shown first takes the shown one away the normal way,
// and every leaving removes exactly the views and controller it started with, so a modal entered
// during another's leaving animation stays whole. Main thread only.
#pragma once

#include <functional>
#include <memory>

#include "Platform/UI/Gesture.h"
#include "Platform/UI/View.h"
#include "Platform/UI/ViewController.h"
#include "WorkspaceUI/Accessory/TBAccessoryController.h"
#include "WorkspaceUI/Accessory/TBAccessoryLayerController.h"
#include "WorkspaceUI/TBMarchingAntsLayer.h"
#include "WorkspaceUI/TBWorkspaceCanvasDelegate.h"
#include "WorkspaceUI/TBWorkspaceCanvasLayerController.h"
#include "WorkspaceUI/TBWorkspaceLayerController.h"

class TBWorkspace : public pf::ViewController, public TBWorkspaceCanvasDelegate {
public:
    // Modal geometry.
    static constexpr double kModalContentSize = 680;
    static constexpr double kModalDarkMargin = 8;
    static constexpr double kModalLightMargin = 20;
    // The least room a modal shrunk to the screen leaves on each side, as the sheets do.
    static constexpr double kModalEdgeMargin = 10;
    static constexpr double kModalDarkCornerRadius = 30;
    static constexpr double kModalLightCornerRadius = 36;
    static constexpr double kModalPanelBorderWidth = 10;
    static constexpr double kModalAnimationDuration = 0.33;

    static std::shared_ptr<TBWorkspace> create();
    const char* className() const override { return "TBWorkspace"; }

    // The plain view, black.
    void loadView() override;
    // A touch begins in the workspace's view, before it is hit-tested in its layers, or a key comes
    // to the workspace, before its layers are offered it: a move of its screens still under way
    // that would leave the touch or the key to a screen half come or half gone ends at once here.
    // Nothing by default.
    virtual void inputWillLand() {}
    // At every size of the view: the canvas layer three screens wide and high around it, the
    // marching ants over it, and a modal shown centred in it with its surround covering it.
    void viewDidLayoutSubviews() override;
    bool prefersStatusBarHidden() const override { return true; }

    const std::shared_ptr<TBWorkspaceCanvasLayerController>& canvasLayerViewController() const { return _canvasLayerViewController; }
    const std::shared_ptr<TBWorkspaceLayerController>& canvasOverlayLayerViewController() const { return _canvasOverlayLayerViewController; }
    const std::shared_ptr<TBAccessoryLayerController>& accessoryLayerViewController() const { return _accessoryLayerViewController; }
    const std::shared_ptr<TBWorkspaceLayerController>& notificationLayerViewController() const { return _notificationLayerViewController; }
    const std::shared_ptr<TBWorkspaceLayerController>& modalLayerViewController() const { return _modalLayerViewController; }

    // The desktop picture (kept weakly), hosted by the canvas layer.
    void setCanvasViewController(const std::shared_ptr<pf::ViewController>& controller);
    std::shared_ptr<pf::ViewController> canvasVC() const { return _canvasVC.lock(); }
    void addCanvasOverlayViewController(const std::shared_ptr<pf::ViewController>& controller);
    // Gives the accessory the canvas view first.
    void addAccessoryViewController(const std::shared_ptr<TBAccessoryController>& controller);
    void addNotificationViewController(const std::shared_ptr<pf::ViewController>& controller);

    // Modal of 680 by 680 points (the whole workspace in the phone edition), dark margin 8, light
    // margin 20. `didExit`, when given, runs once when this modal has left: after its leaving
    // animation, whether exitModalAnimated or the entering of another modal took it away.
    void enterModalViewController(const std::shared_ptr<pf::ViewController>& controller, bool animated,
                                  std::function<void()> didExit = {});
    void enterModalViewController(const std::shared_ptr<pf::ViewController>& controller, pf::Size size,
                                  double darkMargin, double lightMargin, bool animated,
                                  std::function<void()> didExit = {});
    void exitModalAnimated(bool animated);
    const std::shared_ptr<pf::ViewController>& presentedModalVC() const { return _presentedModalVC; }
    const std::shared_ptr<pf::View>& darkModalView() const { return _darkModalView; }
    const std::shared_ptr<pf::View>& lightModalView() const { return _lightModalView; }

    const std::shared_ptr<TBMarchingAntsLayer>& marchingAntsLayer() const { return _marchingAntsLayer; }
    void startMarchingAntsAnimation();
    void stopMartchingAntsAnimation();

    // Default canvas handling: a log line each; a finished move resets the canvas position.
    void workspaceCanvasWillMove(TBWorkspaceCanvasLayerController& canvas) override;
    void workspaceCanvasMoving(TBWorkspaceCanvasLayerController& canvas, pf::Point offset) override;
    void workspaceCanvasDidMove(TBWorkspaceCanvasLayerController& canvas, pf::Point offset) override;
    void workspaceCanvasDidCancelMove(TBWorkspaceCanvasLayerController& canvas) override;
    void workspaceCanvasDidRejectMove(TBWorkspaceCanvasLayerController& canvas, pf::GestureRecognizer& recognizer) override;
    void workspaceCanvasWillPinch(TBWorkspaceCanvasLayerController& canvas, pf::Point point) override;
    void workspaceCanvasPinching(TBWorkspaceCanvasLayerController& canvas, pf::Point point, double scale) override;
    void workspaceCanvasDidPinch(TBWorkspaceCanvasLayerController& canvas, pf::Point point, double scale) override;
    void workspaceCanvasDidCancelPinch(TBWorkspaceCanvasLayerController& canvas) override;
    void workspaceCanvasZoomIn(TBWorkspaceCanvasLayerController& canvas, pf::Point centerPoint) override;
    void workspaceCanvasZoomOut(TBWorkspaceCanvasLayerController& canvas, pf::Point centerPoint) override;

protected:
    TBWorkspace() = default;
    // Builds the five layers; a subclass's factory calls it once the object is owned.
    void initWithNibName();

private:
    void __addChild(const std::shared_ptr<pf::ViewController>& controller, TBWorkspaceLayerController& layer);
    std::shared_ptr<pf::View> __createDarkModalBackgroundViewWithContentSize(pf::Size contentSize, double cornerRadius);
    std::shared_ptr<pf::View> __createLightModalBackgroundViewWithContentSize(pf::Size contentSize, double cornerRadius);
    // The modal's surround and panel again, at the modal layer's size.
    void __layoutModal();

    std::weak_ptr<pf::ViewController> _canvasVC;
    std::shared_ptr<pf::ViewController> _presentedModalVC;
    std::shared_ptr<pf::View> _darkModalView;
    std::shared_ptr<pf::View> _lightModalView;
    std::function<void()> _modalDidExit;
    // The shown modal's content size, margins and surround's corner radius, for laying it out again.
    pf::Size _modalContentSize;  // as asked; shown no larger than the layer leaves room for
    pf::Size fittedModalContentSize_() const;
    // The modal is the layer's size whatever size the layer takes (the phone's).
    bool _modalFillsLayer = false;
    void enterModal_(const std::shared_ptr<pf::ViewController>& controller, pf::Size size, bool fillsLayer,
                     double darkMargin, double lightMargin, bool animated, std::function<void()> didExit);
    double _modalDarkMargin = 0, _modalLightMargin = 0, _modalDarkRadius = 0;
    std::shared_ptr<TBMarchingAntsLayer> _marchingAntsLayer;
    std::shared_ptr<TBWorkspaceCanvasLayerController> _canvasLayerViewController;
    std::shared_ptr<TBWorkspaceLayerController> _canvasOverlayLayerViewController;
    std::shared_ptr<TBAccessoryLayerController> _accessoryLayerViewController;
    std::shared_ptr<TBWorkspaceLayerController> _notificationLayerViewController;
    std::shared_ptr<TBWorkspaceLayerController> _modalLayerViewController;
};
