/*
 * Builds the move-and-zoom selection overlay, its veil, border and crosshair. buildOverlay is
 * registered under the controller's layout name and builds the root view, the two labels and the
 * two buttons when the view loads. viewDidLoad then places the three layer groups under everything
 * the layout added. Nothing is placed until the overlay gets a parent:
 * didMoveToParentViewController sizes the view to the parent and computes the selection.
 * viewDidLayoutSubviews repeats that when the size changes. Each button forwards to a stored
 * target and action, and escape goes the same way as the back button.
 */
#include "WorkspaceUI/ScreenSelection/TBScreenSelectionViewController.h"

#include <algorithm>
#include <cmath>

#include "CorvaKit/Utils/TBGeometry.h"
#include "CorvaKit/Utils/TBLog.h"
#include "L10n/Foundation/TBL10n.h"
#include "SharedUI/TBAppearance.h"
#include "SharedUI/TBLayoutButton.h"
#include "SharedUI/TBSendAction.h"

namespace {

// The same key is used for registration and is passed to the base constructor, so that loadView
// finds buildOverlay.
constexpr const char* kLayoutName = "TBScreenSelectionViewController";

// The interface file, drawn for a 667 x 375 screen: back at the top left, 100% at the top right,
// the title in the band above the selection and the hint in the band below it. The springs keep
// them in their bands on other screens.
// The preference's factory value.
constexpr double kDefaultMaskAlpha = 0.7;
constexpr double kDesignWidth = 667;
constexpr double kDesignHeight = 375;
constexpr double kButtonWidth = 88;
constexpr double kButtonHeight = 36;
constexpr double kMargin = 12;

// Makes a styled button that sends `action` to `owner`; `springs` decides which edges it stays
// pinned to when the view resizes.
std::shared_ptr<pf::Button> button(pf::View& parent, pf::Object& owner, pf::Rect frame, const std::string& title,
                                   unsigned springs, const char* action) {
    auto b = TBAddLayoutButton(parent, frame, owner, action);
    b->setTitle(title, pf::ControlStateNormal);
    b->setTitleColor(pf::Color::whiteColor(), pf::ControlStateNormal);
    b->titleLabel()->setFont(pf::Font::boldSystemFont(15));
    b->setBackgroundColor(TBAppearance::defaultGrayColor());
    b->layer()->setCornerRadius(TBAppearance::defaultCornerRadius());
    b->layer()->setBorderColor(pf::Color::white(1, 0.15));
    b->layer()->setBorderWidth(0.5);
    b->setAutoresizingMask(springs);
    return b;
}

// A zero line count lets the text wrap onto as many lines as its frame holds.
std::shared_ptr<pf::Label> label(pf::View& parent, pf::Rect frame, const std::string& text, const pf::Font& font,
                                 unsigned springs) {
    auto l = std::make_shared<pf::Label>(frame);
    l->setText(text);
    l->setFont(font);
    l->setTextColor(pf::Color::whiteColor());
    l->setTextAlignment(pf::TextAlignment::Center);
    l->setNumberOfLines(0);
    l->setAutoresizingMask(springs);
    parent.addSubview(l);
    return l;
}

// The view is installed before the cast, so an owner of another class still gets a view but no
// outlets.
void buildOverlay(pf::ViewController& owner) {
    auto view = std::make_shared<TBScreenSelectionView>(pf::Rect{{0, 0}, {kDesignWidth, kDesignHeight}});
    owner.setView(view);
    auto* overlay = dynamic_cast<TBScreenSelectionViewController*>(&owner);
    if (!overlay) return;
    // For 667 × 375 and 0.66: bandWidth is 440.22, bandX is 113.39, and band (the height left
    // above and below the selection) is 63.75.
    const double bandWidth = kDesignWidth * TBScreenSelectionViewController::kDefaultCropFactor;
    const double bandX = (kDesignWidth - bandWidth) / 2;
    const double band = (kDesignHeight - kDesignHeight * TBScreenSelectionViewController::kDefaultCropFactor) / 2;
    // The two flexible margins plus a flexible width keep the labels centred and proportionally
    // wide.
    const unsigned centred = pf::AutoresizingFlexibleLeftMargin | pf::AutoresizingFlexibleRightMargin |
                             pf::AutoresizingFlexibleWidth;
    overlay->setTitleLabel(label(*view, {{bandX, 8}, {bandWidth, 22}},
                                 TBLocalizedString("screenSelection/title", "title above the selection frame"),
                                 pf::Font::boldSystemFont(15), centred | pf::AutoresizingFlexibleBottomMargin));
    // With band 63.75, this label starts at y 319.25 and is 47.75 high, which is 8 points inside
    // the band at each end.
    overlay->setInfoLabel(label(*view, {{bandX, kDesignHeight - band + 8}, {bandWidth, band - 16}},
                                TBLocalizedString("screenSelection/info", "hint below the selection frame"),
                                pf::Font::systemFont(12), centred | pf::AutoresizingFlexibleTopMargin));
    overlay->setBackButton(button(*view, *overlay, {{kMargin, kMargin}, {kButtonWidth, kButtonHeight}},
                                  TBLocalizedString("screenSelection/back", "button that leaves move and zoom"),
                                  pf::AutoresizingFlexibleRightMargin | pf::AutoresizingFlexibleBottomMargin,
                                  "backButtonAction:"));
    overlay->setZoom100Button(
        button(*view, *overlay, {{kDesignWidth - kMargin - kButtonWidth, kMargin}, {kButtonWidth, kButtonHeight}},
               TBLocalizedString("screenSelection/zoom100", "button that shows the desktop at 100%"),
               pf::AutoresizingFlexibleLeftMargin | pf::AutoresizingFlexibleBottomMargin, "zoom100ButtonAction:"));
}

// A plain layer filled with one colour, used for every band and line.
std::shared_ptr<pf::Layer> filledLayer(const pf::Color& color) {
    auto layer = std::make_shared<pf::Layer>();
    layer->setBackgroundColor(color);
    return layer;
}

}  // namespace

// ---- TBScreenSelectionView

bool TBScreenSelectionView::pointInside(pf::Point point, const pf::Event*) const {
    // The last match in subview order is the one drawn on top. Answering false anywhere but on a
    // button lets the touch reach the canvas underneath.
    const pf::View* last = nullptr;
    for (const auto& sub : subviews()) {
        if (sub->frame().contains(point)) last = sub.get();
    }
    return last && dynamic_cast<const pf::Button*>(last) != nullptr;
}

// ---- TBScreenSelectionViewController

void TBScreenSelectionViewController::registerInterfaceLayouts() {
    // Runs on every load, and the guard keeps the builder from being registered twice.
    if (!pf::InterfaceLayouts::hasLayout(kLayoutName)) pf::InterfaceLayouts::registerLayout(kLayoutName, buildOverlay);
}

TBScreenSelectionViewController::TBScreenSelectionViewController() : pf::ViewController(kLayoutName) {
    // These names must match the action strings that buildOverlay gives to button().
    registerAction("backButtonAction:", [this](pf::Object* sender) { backButtonAction(sender); });
    registerAction("zoom100ButtonAction:", [this](pf::Object* sender) { zoom100ButtonAction(sender); });
}

TBScreenSelectionViewController::~TBScreenSelectionViewController() { TBLog(TB_FUNC, "%s", ""); }

void TBScreenSelectionViewController::loadView() {
    // The layout must be registered before the base loadView builds the view from it.
    registerInterfaceLayouts();
    pf::ViewController::loadView();
}

void TBScreenSelectionViewController::viewDidLoad() {
    pf::ViewController::viewDidLoad();
    const auto& v = view();
    v->setBackgroundColor(pf::Color::clearColor());
    // Any crop factor set before load is replaced here by the default.
    _cropFactor = kDefaultCropFactor;

    // The veil: four black bands around the selection, at the bottom of the view's layers.
    _maskLayer = std::make_shared<pf::Layer>();
    _maskLayer->setName("mask");
    // The veil's opacity comes from the stored value. That value stays 0 until
    // setScreenSelectionMaskAlphaValue is called, so the veil starts fully transparent.
    for (auto& band : _maskBands) {
        band = filledLayer(pf::Color::blackColor());
        _maskLayer->addSublayer(band);
    }
    _maskLayer->setOpacity(static_cast<float>(_screenSelectionMaskAlphaValue));
    // Index 0 puts the veil under every sublayer already present, including those of the layout's
    // labels and buttons.
    v->layer()->insertSublayer(_maskLayer, 0);

    // Stacking ends up as veil, crosshair, border, then the layout's views.
    _borderLayer = std::make_shared<pf::Layer>();
    _borderLayer->setName("border");
    for (auto& line : _borderLines) {
        line = filledLayer(pf::Color::whiteColor());
        _borderLayer->addSublayer(line);
    }
    v->layer()->insertSublayerAbove(_borderLayer, _maskLayer.get());

    // Just above the veil, so below the border.
    _crosshairLayer = std::make_shared<pf::Layer>();
    _crosshairLayer->setName("crosshair");
    for (auto& line : _crosshairLines) {
        line = filledLayer(pf::Color::blackColor());
        _crosshairLayer->addSublayer(line);
    }
    v->layer()->insertSublayerAbove(_crosshairLayer, _maskLayer.get());
}

void TBScreenSelectionViewController::didMoveToParentViewController(pf::ViewController* parent) {
    pf::ViewController::didMoveToParentViewController(parent);
    // Without a parent there are no bounds to take, so the selection stays unplaced.
    if (!parent) return;
    const auto& v = view();
    v->setFrame(parent->view()->bounds());
    // It follows the workspace's size, and its selection and layers with it.
    v->setAutoresizingMask(pf::AutoresizingFlexibleWidth | pf::AutoresizingFlexibleHeight);
    // This is the first time the selection and the layers get a place.
    __layoutSelection();
}

void TBScreenSelectionViewController::viewDidLayoutSubviews() {
    pf::ViewController::viewDidLayoutSubviews();
    // The size check skips layout passes that didn't change the size. The parent check keeps the
    // design size from fixing a selection before the overlay is added.
    if (parentViewController() && view()->bounds().size != _laidOutSize) __layoutSelection();
}

void TBScreenSelectionViewController::__layoutSelection() {
    const auto& v = view();
    // Recorded so that viewDidLayoutSubviews can tell when the size has changed.
    _laidOutSize = v->bounds().size;
    const double W = _laidOutSize.width;
    const double H = _laidOutSize.height;
    const double k = _cropFactor;
    // At 667 × 375 with 0.66, this is origin (113.39, 63.75) and size 440.22 × 247.5 before
    // TBRectCeil rounds it.
    _selectionFrame = TBRectCeil({{(W - W * k) / 2, (H - H * k) / 2}, {W * k, H * k}});
    __layoutLayers();
}

void TBScreenSelectionViewController::removeFromParentViewController() {
    // The isViewLoaded check avoids loading a view only to remove it.
    if (isViewLoaded()) view()->removeFromSuperview();
    pf::ViewController::removeFromParentViewController();
}

double TBScreenSelectionViewController::scale() const {
    // Reading the loaded view's size changes nothing.
    const double width =
        isViewLoaded() ? const_cast<TBScreenSelectionViewController*>(this)->view()->bounds().size.width : 0;
    // The result is 0 when the view isn't loaded or has no width. Before rounding, 440.22 / 667
    // gives 0.66.
    return width > 0 ? _selectionFrame.size.width / width : 0;
}

void TBScreenSelectionViewController::setScreenSelectionMaskAlphaValue(double alpha) {
    // The value comes from the desktop's preferences: an opacity, or the usual one when it is none.
    if (!std::isfinite(alpha)) alpha = kDefaultMaskAlpha;
    alpha = std::clamp(alpha, 0.0, 1.0);
    _screenSelectionMaskAlphaValue = alpha;
    // Before load there is no layer yet, so the value is only stored and viewDidLoad applies it.
    if (_maskLayer) _maskLayer->setOpacity(static_cast<float>(alpha));
}

void TBScreenSelectionViewController::setCrosshairHidden(bool hidden, bool) {
    // Only the opacity changes, so the crosshair keeps being placed by layout while it is hidden.
    if (_crosshairLayer) _crosshairLayer->setOpacity(hidden ? 0 : 1);
}

bool TBScreenSelectionViewController::performEscape() {
    // If the button isn't there, the sender is null and __invokeTarget substitutes the controller.
    // Returning true reports that escape was handled.
    backButtonAction(backButton().get());
    return true;
}

void TBScreenSelectionViewController::backButtonAction(pf::Object* sender) {
    __invokeTarget(_backTarget, _backAction, sender);
}

void TBScreenSelectionViewController::zoom100ButtonAction(pf::Object* sender) {
    __invokeTarget(_zoom100Target, _zoom100Action, sender);
}

void TBScreenSelectionViewController::__invokeTarget(const std::shared_ptr<pf::Object>& target,
                                                     const std::string& selector, pf::Object* sender) {
    // A null sender, as from performEscape before load, is replaced by this controller.
    TBSendActionToTarget(TB_FUNC, target, selector, sender ? sender : this);
}

void TBScreenSelectionViewController::__layoutLayers() {
    __layoutMask();
    __layoutBorder();
    __layoutCrosshair();
}

void TBScreenSelectionViewController::__layoutMask() {
    // Before viewDidLoad there are no layers to place.
    if (!_maskLayer) return;
    const pf::Rect b = view()->bounds();
    const double W = b.size.width, H = b.size.height;
    const pf::Rect& s = _selectionFrame;
    const double x = s.origin.x, y = s.origin.y, w = s.size.width, h = s.size.height;
    // For a 667 × 375 view with the selection at (113.39, 63.75) and 440.22 × 247.5: the top band
    // is 667 × 63.75, the bottom band starts at y 311.25, the left band is 113.39 wide, and the
    // right band starts at x 553.61.
    _maskLayer->setFrame(b);
    // The side bands overlap the top and bottom ones at the corners.
    _maskBands[0]->setFrame({{0, 0}, {W, y}});
    _maskBands[1]->setFrame({{0, y + h}, {W, H - (y + h)}});
    _maskBands[2]->setFrame({{0, 0}, {x, H}});
    _maskBands[3]->setFrame({{x + w, 0}, {W - (x + w), H}});
}

void TBScreenSelectionViewController::__layoutBorder() {
    if (!_borderLayer) return;
    const pf::Rect& s = _selectionFrame;
    const double x = s.origin.x, y = s.origin.y, w = s.size.width, h = s.size.height;
    // Container layers cover the view's bounds, so their sublayers take frames in the same
    // coordinates as _selectionFrame.
    _borderLayer->setFrame(view()->bounds());
    // One point wide, just outside the selection.
    _borderLines[0]->setFrame({{x - 1, y - 1}, {w + 2, 1}});
    _borderLines[1]->setFrame({{x - 1, y - 1}, {1, h + 2}});
    _borderLines[2]->setFrame({{x + w, y - 1}, {1, h + 2}});
    _borderLines[3]->setFrame({{x - 1, y + h}, {w + 2, 1}});
    // The opacity is set again on every layout and is always kBorderOpacity.
    _borderLayer->setOpacity(kBorderOpacity);
}

void TBScreenSelectionViewController::__layoutCrosshair() {
    if (!_crosshairLayer) return;
    const pf::Rect& s = _selectionFrame;
    const double cx = s.origin.x + s.size.width / 2;
    const double cy = s.origin.y + s.size.height / 2;
    // A third of the selection's height plus one point.
    const double L = s.size.height * 4 / 12 + 1;
    _crosshairLayer->setFrame(view()->bounds());
    _crosshairLines[0]->setFrame({{cx, cy - L / 2}, {1, L}});
    _crosshairLines[1]->setFrame({{cx - L / 2, cy}, {L, 1}});
}
