// The lowest layer of the workspace, "canvas": the desktop picture at screen size on a
// checkerboard three screens wide and high, and, while the canvas is movable, the finger gestures
// that move, pinch and zoom it. Each gesture is shown at once by transforming the layer's view and
// reported to the delegate, which decides what it does to the desktop and when the picture goes
// back (resetCanvasPosition).
//
//     auto canvas = TBWorkspaceCanvasLayerController::create();
//     canvas->setDelegate(workspace);
//     canvas->setCanvasViewController(surfaceViewController);
//     canvas->setMoveableCanvas(true);     // the recognisers are made on the first call
//
// Main thread only.
#pragma once

#include <memory>

#include "Platform/UI/Gesture.h"
#include "WorkspaceUI/TBWorkspaceCanvasDelegate.h"
#include "WorkspaceUI/TBWorkspaceLayerController.h"

class TBWorkspaceCanvasLayerController : public TBWorkspaceLayerController {
public:
    static std::shared_ptr<TBWorkspaceCanvasLayerController> create();
    const char* className() const override { return "TBWorkspaceCanvasLayerController"; }

    std::shared_ptr<TBWorkspaceCanvasDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(const std::shared_ptr<TBWorkspaceCanvasDelegate>& delegate) { _delegate = delegate; }

    // The main screen's size with the longer side as width, whatever the orientation.
    static pf::Size __screenSize();

    void loadView() override;
    void setupCheckboard();
    void setCanvasBackgroundColor(const pf::Color& color);
    // Hosts the controller's view over the middle cell of the checkerboard, which is the screen.
    void setCanvasViewController(const std::shared_ptr<pf::ViewController>& controller);
    // Lays the checkerboard and the canvas view out for a screen of this size (the workspace's
    // view): three screens wide and high around the screen, the canvas view over the middle cell.
    // A size that changes puts a moved or pinched canvas back first.
    void layoutForScreenSize(pf::Size size);
    std::shared_ptr<pf::View> canvasView() const { return _canvasView.lock(); }

    // Whether the gestures are on; NO before the first setMoveableCanvas.
    bool moveableCanvas() const;
    void setMoveableCanvas(bool moveable) { setMoveableCanvas(moveable, true); }
    // With updateUI the canvas is dimmed to 0.66 while movable (never in the phone edition).
    void setMoveableCanvas(bool moveable, bool updateUI);
    // Identity transform, anchor in the middle.
    void resetCanvasPosition();
    void didReceiveMemoryWarning() override { pf::ViewController::didReceiveMemoryWarning(); }

    // The five recognisers (nullptr before the first setMoveableCanvas).
    const std::shared_ptr<pf::PanGestureRecognizer>& panRecognizer() const { return _pan; }
    const std::shared_ptr<pf::PinchGestureRecognizer>& pinchRecognizer() const { return _pinch; }
    const std::shared_ptr<pf::TapGestureRecognizer>& zoomInRecognizer() const { return _zoomIn; }
    const std::shared_ptr<pf::TapGestureRecognizer>& zoomOutRecognizer() const { return _zoomOut; }
    const std::shared_ptr<pf::TapGestureRecognizer>& rejectRecognizer() const { return _reject; }

protected:
    TBWorkspaceCanvasLayerController();

private:
    void __pan(pf::GestureRecognizer& recognizer);
    void __pinch(pf::GestureRecognizer& recognizer);
    void __zoomInTap(pf::GestureRecognizer& recognizer);
    void __zoomOutTap(pf::GestureRecognizer& recognizer);
    void __reject(pf::GestureRecognizer& recognizer);
    // The workspace's view: where the reported points are measured.
    const pf::View* __reportView();

    std::weak_ptr<TBWorkspaceCanvasDelegate> _delegate;
    std::weak_ptr<pf::View> _canvasView;
    pf::Point _panStartLocation;
    pf::Point _pinchStartLocation;
    pf::Point _lastValidPinchLocation;
    pf::AffineTransform _pinchStartTransform;
    std::shared_ptr<pf::PanGestureRecognizer> _pan;
    std::shared_ptr<pf::PinchGestureRecognizer> _pinch;
    std::shared_ptr<pf::TapGestureRecognizer> _zoomIn;
    std::shared_ptr<pf::TapGestureRecognizer> _zoomOut;
    std::shared_ptr<pf::TapGestureRecognizer> _reject;
};
