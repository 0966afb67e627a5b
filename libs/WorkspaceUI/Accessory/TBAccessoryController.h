// TBAccessoryController: the base of the floating controls over the desktop picture, as far as
// the workspace base needs it today: the canvas view an accessory watches.
//
// Seam: the accessory framework (placement, auto-hide, hiding on request) builds on this class
// and keeps setCanvasView and canvasView; the workspace hands every accessory the canvas view
// before adding it to the accessory layer.
#pragma once

#include <memory>

#include "Platform/View.h"
#include "Platform/ViewController.h"

class TBAccessoryController : public pf::ViewController {
public:
    const char* className() const override { return "TBAccessoryController"; }

    std::shared_ptr<pf::View> canvasView() const { return _canvasView.lock(); }
    virtual void setCanvasView(const std::shared_ptr<pf::View>& canvasView) { _canvasView = canvasView; }

protected:
    TBAccessoryController() = default;

private:
    std::weak_ptr<pf::View> _canvasView;
};
