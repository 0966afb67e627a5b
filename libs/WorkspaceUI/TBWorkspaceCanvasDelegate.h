// What the canvas layer tells its owner about the finger gestures on the desktop picture.
//
// Points are in the coordinates of the canvas layer's superview (the workspace's view), offsets in
// points (positive when the finger moved left or up), scales are pinch scales. Main thread only.
#pragma once

#include "Platform/Foundation/Geometry.h"

namespace pf {
class GestureRecognizer;
}
class TBWorkspaceCanvasLayerController;

class TBWorkspaceCanvasDelegate {
public:
    virtual ~TBWorkspaceCanvasDelegate() = default;
    virtual void workspaceCanvasWillMove(TBWorkspaceCanvasLayerController& canvas) = 0;
    virtual void workspaceCanvasMoving(TBWorkspaceCanvasLayerController& canvas, pf::Point offset) = 0;
    virtual void workspaceCanvasDidMove(TBWorkspaceCanvasLayerController& canvas, pf::Point offset) = 0;
    virtual void workspaceCanvasDidCancelMove(TBWorkspaceCanvasLayerController& canvas) = 0;
    virtual void workspaceCanvasDidRejectMove(TBWorkspaceCanvasLayerController& canvas,
                                              pf::GestureRecognizer& recognizer) = 0;
    virtual void workspaceCanvasWillPinch(TBWorkspaceCanvasLayerController& canvas, pf::Point point) = 0;
    virtual void workspaceCanvasPinching(TBWorkspaceCanvasLayerController& canvas, pf::Point point, double scale) = 0;
    virtual void workspaceCanvasDidPinch(TBWorkspaceCanvasLayerController& canvas, pf::Point point, double scale) = 0;
    virtual void workspaceCanvasDidCancelPinch(TBWorkspaceCanvasLayerController& canvas) = 0;
    virtual void workspaceCanvasZoomIn(TBWorkspaceCanvasLayerController& canvas, pf::Point centerPoint) = 0;
    virtual void workspaceCanvasZoomOut(TBWorkspaceCanvasLayerController& canvas, pf::Point centerPoint) = 0;
};
