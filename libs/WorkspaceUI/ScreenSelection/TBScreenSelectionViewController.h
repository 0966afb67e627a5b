// The screen-selection overlay of the phone edition's move and zoom: over the canvas it shows a
// fixed selection rectangle in the middle of the screen (cropFactor of its width and height,
// 0.66), framed by a thin white border and marked with a small black crosshair at its centre, a
// black veil of adjustable opacity outside it, and two buttons, back and 100%. The rectangle never
// moves: the user moves and pinches the desktop picture under it. Every touch passes through to
// the canvas except those on the buttons.
//
//     auto overlay = std::make_shared<TBScreenSelectionViewController>();
//     overlay->setScreenSelectionMaskAlphaValue(preferences->screenSelectionMaskAlphaValue());
//     overlay->setBackTarget(workspace);
//     overlay->setBackAction("__mini_moveZoomBack:");
//     workspace->addCanvasOverlayViewController(overlay);   // the selection is fixed now
//     double s = overlay->scale();                           // selection width / view width
//
// The veil, border and crosshair are layers below the interface layout's views (the layout
// "TBScreenSelectionViewController" gives the two buttons and the title and info labels). Main
// thread only.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "Platform/UI/Controls.h"
#include "Platform/UI/Layer.h"
#include "Platform/UI/View.h"
#include "Platform/UI/ViewController.h"

// The overlay's root view: it takes a touch only where a button lies.
class TBScreenSelectionView : public pf::View {
public:
    using pf::View::View;
    const char* className() const override { return "TBScreenSelectionView"; }
    // YES only when the last subview (in subview order) whose frame holds the point is a button;
    // hidden and transparent subviews count like the others.
    bool pointInside(pf::Point point, const pf::Event* event) const override;
};

class TBScreenSelectionViewController : public pf::ViewController {
public:
    static constexpr double kDefaultCropFactor = 0.66;
    static constexpr double kBorderOpacity = 0.7;

    TBScreenSelectionViewController();
    ~TBScreenSelectionViewController() override;
    const char* className() const override { return "TBScreenSelectionViewController"; }

    // Makes the interface layout known (done on first load).
    static void registerInterfaceLayouts();

    void loadView() override;
    void viewDidLoad() override;
    // With a parent: takes the parent view's bounds and fixes the selection in their middle.
    void didMoveToParentViewController(pf::ViewController* parent) override;
    // A new size of the workspace: the selection and its layers are placed for it again.
    void viewDidLayoutSubviews() override;
    // The view leaves its superview with the controller.
    void removeFromParentViewController();
    void didReceiveMemoryWarning() override { pf::ViewController::didReceiveMemoryWarning(); }

    // Outlets.
    std::shared_ptr<pf::Label> titleLabel() const { return _titleLabel.lock(); }
    std::shared_ptr<pf::Label> infoLabel() const { return _infoLabel.lock(); }
    std::shared_ptr<pf::Button> backButton() const { return _backButton.lock(); }
    std::shared_ptr<pf::Button> zoom100Button() const { return _zoom100Button.lock(); }
    void setTitleLabel(const std::shared_ptr<pf::Label>& l) { _titleLabel = l; }
    void setInfoLabel(const std::shared_ptr<pf::Label>& l) { _infoLabel = l; }
    void setBackButton(const std::shared_ptr<pf::Button>& b) { _backButton = b; }
    void setZoom100Button(const std::shared_ptr<pf::Button>& b) { _zoom100Button = b; }

    // The selection's size relative to the view; only stored: the selection is fixed when the
    // overlay is added to its parent.
    double cropFactor() const { return _cropFactor; }
    void setCropFactor(double cropFactor) { _cropFactor = cropFactor; }
    // Selection width / view width: the crop factor or, through the rounding up, slightly more.
    double scale() const;
    const pf::Rect& selectionFrame() const { return _selectionFrame; }

    const std::shared_ptr<pf::Object>& backTarget() const { return _backTarget; }
    void setBackTarget(std::shared_ptr<pf::Object> target) { _backTarget = std::move(target); }
    const std::string& backAction() const { return _backAction; }
    void setBackAction(std::string action) { _backAction = std::move(action); }
    const std::shared_ptr<pf::Object>& zoom100Target() const { return _zoom100Target; }
    void setZoom100Target(std::shared_ptr<pf::Object> target) { _zoom100Target = std::move(target); }
    const std::string& zoom100Action() const { return _zoom100Action; }
    void setZoom100Action(std::string action) { _zoom100Action = std::move(action); }

    // The containers of the border's four lines and of the crosshair's two (nullptr before load).
    const std::shared_ptr<pf::Layer>& borderLayer() const { return _borderLayer; }
    const std::shared_ptr<pf::Layer>& crosshairLayer() const { return _crosshairLayer; }
    // The veil's container and its bands (above, below, left, right of the selection).
    const std::shared_ptr<pf::Layer>& maskLayer() const { return _maskLayer; }
    const std::array<std::shared_ptr<pf::Layer>, 4>& maskBands() const { return _maskBands; }
    const std::array<std::shared_ptr<pf::Layer>, 4>& borderLines() const { return _borderLines; }
    // Vertical, then horizontal.
    const std::array<std::shared_ptr<pf::Layer>, 2>& crosshairLines() const { return _crosshairLines; }

    double screenSelectionMaskAlphaValue() const { return _screenSelectionMaskAlphaValue; }
    // The veil's opacity; set before the view loads, loading applies it.
    void setScreenSelectionMaskAlphaValue(double alpha);
    // The animate flag is not used: the layer's own implicit animation applies.
    void setCrosshairHidden(bool hidden, bool animate);

    // The buttons' actions (connected in the interface layout).
    void backButtonAction(pf::Object* sender);
    // Escape leaves as the back button does.
    bool performEscape() override;
    void zoom100ButtonAction(pf::Object* sender);

private:
    void __invokeTarget(const std::shared_ptr<pf::Object>& target, const std::string& selector, pf::Object* sender);
    void __layoutLayers();
    // The selection, centred at the crop factor of the view's size, and the layers around it.
    void __layoutSelection();
    void __layoutMask();
    void __layoutBorder();
    void __layoutCrosshair();

    std::weak_ptr<pf::Label> _titleLabel;
    std::weak_ptr<pf::Label> _infoLabel;
    std::weak_ptr<pf::Button> _backButton;
    std::weak_ptr<pf::Button> _zoom100Button;
    double _cropFactor = 0;
    std::shared_ptr<pf::Object> _backTarget;
    std::string _backAction;
    std::shared_ptr<pf::Object> _zoom100Target;
    std::string _zoom100Action;
    double _screenSelectionMaskAlphaValue = 0;

    pf::Rect _selectionFrame;
    pf::Size _laidOutSize;
    std::shared_ptr<pf::Layer> _maskLayer;
    std::array<std::shared_ptr<pf::Layer>, 4> _maskBands;
    std::shared_ptr<pf::Layer> _borderLayer;
    std::array<std::shared_ptr<pf::Layer>, 4> _borderLines;
    std::shared_ptr<pf::Layer> _crosshairLayer;
    std::array<std::shared_ptr<pf::Layer>, 2> _crosshairLines;
};
