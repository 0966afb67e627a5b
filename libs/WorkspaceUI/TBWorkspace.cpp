/*
 * Builds the workspace as a view controller over five stacked layer controllers, canvas at the
 * bottom and modal on top, and puts each added child into the layer of its kind. A modal shows as
 * a light container with a rounded panel holding the controller's view, under a dark surround with
 * a matching rounded hole. Both animate in from a hidden pose while accessories and notifications
 * fade, and exit reverses this before removing them. Layout refits the canvas, the marching-ants
 * border and any shown modal. Canvas callbacks are logged, and a finished move puts the canvas
 * back.
 */
#include "WorkspaceUI/TBWorkspace.h"

#include <algorithm>
#include <cmath>

#include "CorvaKit/Utils/TBBitmapContext.h"
#include "CorvaKit/Utils/TBLog.h"
#include "Platform/UI/Animation.h"
#include "Platform/UI/Graphics.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/Path.h"
#include "SharedUI/TBAppearance.h"

std::shared_ptr<TBWorkspace> TBWorkspace::create() {
    // Built through create because initWithNibName hands the canvas layer sharedAs<TBWorkspace>(),
    // which needs the workspace to be owned by a shared_ptr already.
    std::shared_ptr<TBWorkspace> workspace(new TBWorkspace());
    workspace->initWithNibName();
    return workspace;
}

void TBWorkspace::initWithNibName() {
    _canvasLayerViewController = TBWorkspaceCanvasLayerController::create();
    _canvasLayerViewController->setDelegate(sharedAs<TBWorkspace>());
    _canvasOverlayLayerViewController = TBWorkspaceLayerController::create();
    _accessoryLayerViewController = TBAccessoryLayerController::create();
    _notificationLayerViewController = TBWorkspaceLayerController::create();
    _modalLayerViewController = TBWorkspaceLayerController::create();

    _canvasLayerViewController->setName("canvas");
    _canvasOverlayLayerViewController->setName("canvas-overlay");
    _accessoryLayerViewController->setName("accessory");
    _notificationLayerViewController->setName("notification");
    _modalLayerViewController->setName("modal");

    // This order is the stacking order: each view is appended above the previous one, so the modal
    // layer covers all the others.
    const std::shared_ptr<TBWorkspaceLayerController> layers[] = {
        _canvasLayerViewController, _canvasOverlayLayerViewController, _accessoryLayerViewController,
        _notificationLayerViewController, _modalLayerViewController};
    // The three loops keep the containment order: every child is added first, then its view, then
    // it is told it has moved.
    for (const auto& layer : layers) addChildViewController(layer);
    // The canvas layer sizes its own view.
    for (size_t i = 1; i < std::size(layers); ++i)
        layers[i]->view()->setAutoresizingMask(pf::AutoresizingFlexibleWidth | pf::AutoresizingFlexibleHeight);
    for (const auto& layer : layers) view()->addSubview(layer->view());
    for (const auto& layer : layers) layer->didMoveToParentViewController(this);

    _marchingAntsLayer = TBMarchingAntsLayer::create();
    // The border takes the overlay layer's bounds but is drawn in the accessory layer. Its
    // z-position raises it above that layer's other sublayers, and it stays hidden until the ants
    // start.
    _marchingAntsLayer->setFrame(_canvasOverlayLayerViewController->view()->bounds());
    _accessoryLayerViewController->view()->layer()->addSublayer(_marchingAntsLayer);
    _marchingAntsLayer->setHidden(true);
    _marchingAntsLayer->setZPosition(20);
}

namespace {

// The workspace's view: a touch that begins in it, or a key that comes to it, lets the workspace
// settle first what it would otherwise find half done.
class TBWorkspaceView : public pf::View {
public:
    using pf::View::View;
    const char* className() const override { return "TBWorkspaceView"; }
    pf::View* hitTest(pf::Point point, const pf::Event* event) override {
        // A touch's own hit test carries its event; others (a look at what lies where) change nothing.
        if (event && acceptsHits() && pointInside(point, event))
            if (auto* workspace = dynamic_cast<TBWorkspace*>(viewController())) workspace->inputWillLand();
        // The hook only runs before the ordinary hit test; the view hit is still the one that test
        // returns.
        return pf::View::hitTest(point, event);
    }
    void keyWillLand() override {
        if (auto* workspace = dynamic_cast<TBWorkspace*>(viewController())) workspace->inputWillLand();
    }
};

}  // namespace

void TBWorkspace::loadView() {
    auto plain = std::make_shared<TBWorkspaceView>(pf::Screen::bounds());
    plain->setBackgroundColor(pf::Color::blackColor());
    setView(plain);
}

void TBWorkspace::viewDidLayoutSubviews() {
    pf::ViewController::viewDidLayoutSubviews();
    const pf::Size size = view()->bounds().size;
    if (_canvasLayerViewController) _canvasLayerViewController->layoutForScreenSize(size);
    if (_marchingAntsLayer && _canvasOverlayLayerViewController) {
        const pf::Rect bounds = _canvasOverlayLayerViewController->view()->bounds();
        if (_marchingAntsLayer->frame() != bounds) _marchingAntsLayer->setFrame(bounds);
    }
    // Runs last, once the layer views have their new bounds, because the modal refit reads them.
    __layoutModal();
}

// A modal larger than the screen (the drawer on a screen 540 points high) would put its own buttons
// out of reach: it shrinks to fit, its panel and surround inside the layer, and keeps at least the
// sheets' margin from the layer's edges on each side. The phone's own modal is the layer's size at
// every size.
pf::Size TBWorkspace::fittedModalContentSize_() const {
    const pf::Size room = _modalLayerViewController->view()->bounds().size;
    // A modal that fills the layer takes all of it, with no margin.
    if (_modalFillsLayer) return room;
    // Example: with a margin of 60 and a layer 540 high, an asked height of 600 exceeds 480 and
    // becomes 480, while 400 stays as it is. A layer narrower than the margin gives 0.
    const double margin = std::max({_modalDarkMargin, _modalLightMargin, 2 * kModalEdgeMargin});
    auto fit = [margin](double asked, double room) {
        return asked > room - margin ? std::max(0.0, room - margin) : asked;
    };
    return {fit(_modalContentSize.width, room.width), fit(_modalContentSize.height, room.height)};
}

void TBWorkspace::__layoutModal() {
    if (!_darkModalView || !_lightModalView) return;
    const auto& modalView = _modalLayerViewController->view();
    const pf::Rect bounds = modalView->bounds();
    // The light container is made at the layer's bounds, so an unchanged size means the modal
    // already fits.
    if (_lightModalView->bounds().size == bounds.size) return;
    const pf::Size fitted = fittedModalContentSize_();
    const double w = fitted.width, h = fitted.height;
    // The surround's mask is a picture of the layer's size: it is made again; the panel is centred
    // again, its content with it.
    auto dark = __createDarkModalBackgroundViewWithContentSize({w + _modalDarkMargin, h + _modalDarkMargin},
                                                               _modalDarkRadius);
    dark->setUserInteractionEnabled(false);
    // The new surround takes over the old one's alpha and transform, so a modal caught mid-entry
    // or mid-exit keeps its pose. It goes in just below the old one to keep its place in the
    // stack.
    dark->setAlpha(_darkModalView->alpha());
    dark->setTransform(_darkModalView->transform());
    modalView->insertSubviewBelow(dark, _darkModalView.get());
    _darkModalView->removeFromSuperview();
    _darkModalView = dark;

    // The frame is set on an untransformed view so the container gets exactly the layer's bounds;
    // the saved transform then goes back, so an entry scale in progress carries on.
    const pf::AffineTransform transform = _lightModalView->transform();
    _lightModalView->setTransform(pf::AffineTransform::identity());
    _lightModalView->setFrame(bounds);
    const pf::Size panel{w + _modalLightMargin, h + _modalLightMargin};
    // The panel is the container's first subview, because the controller's view is added after it
    // when the modal enters.
    if (!_lightModalView->subviews().empty()) {
        _lightModalView->subviews().front()->setFrame(
            {{std::ceil(bounds.size.width / 2 - panel.width / 2), std::ceil(bounds.size.height / 2 - panel.height / 2)},
             panel});
    }
    if (_presentedModalVC) {
        // The controller's view is centred at the fitted size on whole points, like the panel, so
        // it keeps half the light margin inside the panel on each side.
        _presentedModalVC->view()->setFrame({{std::ceil(bounds.size.width / 2 - w / 2), std::ceil(bounds.size.height / 2 - h / 2)},
                                             {w, h}});
    }
    _lightModalView->setTransform(transform);
}

void TBWorkspace::setCanvasViewController(const std::shared_ptr<pf::ViewController>& controller) {
    _canvasVC = controller;
    // The controller is noted here as well, so its view can be handed to each accessory added
    // afterwards.
    _canvasLayerViewController->setCanvasViewController(controller);
}

void TBWorkspace::__addChild(const std::shared_ptr<pf::ViewController>& controller, TBWorkspaceLayerController& layer) {
    // A null controller is ignored. Otherwise the controller is added, its view is placed on top
    // within the layer, and then it is told it moved, in the usual containment order.
    if (!controller) return;
    layer.addChildViewController(controller);
    layer.view()->addSubview(controller->view());
    controller->didMoveToParentViewController(&layer);
}

void TBWorkspace::addCanvasOverlayViewController(const std::shared_ptr<pf::ViewController>& controller) {
    __addChild(controller, *_canvasOverlayLayerViewController);
}

void TBWorkspace::addAccessoryViewController(const std::shared_ptr<TBAccessoryController>& controller) {
    if (!controller) return;
    auto canvas = _canvasVC.lock();
    // An accessory takes the canvas view at the moment it is added: one added before a canvas is
    // set, or after the canvas is gone, gets none.
    controller->setCanvasView(canvas ? canvas->view() : nullptr);
    __addChild(controller, *_accessoryLayerViewController);
}

void TBWorkspace::addNotificationViewController(const std::shared_ptr<pf::ViewController>& controller) {
    __addChild(controller, *_notificationLayerViewController);
}

void TBWorkspace::enterModalViewController(const std::shared_ptr<pf::ViewController>& controller, bool animated,
                                           std::function<void()> didExit) {
    // On the mini appearance the modal takes the workspace view's size and fills the layer;
    // elsewhere it is a square of kModalContentSize.
    const bool mini = TBAppearance::VellumixMini();
    const pf::Size size = mini ? view()->frame().size : pf::Size{kModalContentSize, kModalContentSize};
    enterModal_(controller, size, mini, kModalDarkMargin, kModalLightMargin, animated, std::move(didExit));
}

void TBWorkspace::enterModalViewController(const std::shared_ptr<pf::ViewController>& controller, pf::Size size,
                                           double darkMargin, double lightMargin, bool animated,
                                           std::function<void()> didExit) {
    // A modal of a given size never fills the layer, so it is fitted within the margins.
    enterModal_(controller, size, false, darkMargin, lightMargin, animated, std::move(didExit));
}

namespace {

// The pose a modal enters from and leaves to.
void applyHiddenModalPose(pf::View& light, pf::View& dark) {
    // Entering animates from this pose to identity and full alpha, and exiting animates back to
    // it. The panel starts at a tenth of its size; the surround is stretched wider than tall at a
    // third of its alpha.
    light.setTransform(pf::AffineTransform::scale(0.1, 0.1));
    light.setAlpha(0);
    dark.setTransform(pf::AffineTransform::scale(1.53, 1.15));
    dark.setAlpha(0.33);
}

}  // namespace

void TBWorkspace::enterModal_(const std::shared_ptr<pf::ViewController>& controller, pf::Size size, bool fillsLayer,
                              double darkMargin, double lightMargin, bool animated, std::function<void()> didExit) {
    // One modal at a time: the one shown leaves first, so none stays behind to catch touches.
    if (_presentedModalVC || _darkModalView || _lightModalView) exitModalAnimated(animated);

    // The mini appearance uses square corners for both the hole and the panel.
    const bool mini = TBAppearance::VellumixMini();
    const double darkRadius = mini ? 0 : kModalDarkCornerRadius;
    const double lightRadius = mini ? 0 : kModalLightCornerRadius;
    // Stored before fitting, since fittedModalContentSize_ reads them, and kept so __layoutModal
    // can fit the modal again when the layer resizes.
    _modalContentSize = size;
    _modalFillsLayer = fillsLayer;
    _modalDarkMargin = darkMargin;
    _modalLightMargin = lightMargin;
    const pf::Size fitted = fittedModalContentSize_();
    const double w = fitted.width, h = fitted.height;

    auto dark = __createDarkModalBackgroundViewWithContentSize({w + darkMargin, h + darkMargin}, darkRadius);
    // The surround is added above the light container, so without this it would take the touches
    // meant for the panel.
    dark->setUserInteractionEnabled(false);
    auto light = __createLightModalBackgroundViewWithContentSize({w + lightMargin, h + lightMargin}, lightRadius);
    const auto& modalView = _modalLayerViewController->view();
    modalView->addSubview(light);
    modalView->addSubview(dark);
    _darkModalView = dark;
    _lightModalView = light;
    _modalDidExit = std::move(didExit);
    _modalDarkRadius = darkRadius;

    if (controller) {
        _presentedModalVC = controller;
        _modalLayerViewController->addChildViewController(controller);
        const pf::Rect container = light->frame();
        // Example: in a light container 1024 wide, content 600 wide sits at x 212. With a light
        // margin of 20 the panel is 620 wide and sits at 202, reaching 10 beyond the content on
        // each side.
        controller->view()->setFrame({{std::ceil(container.size.width / 2 - w / 2), std::ceil(container.size.height / 2 - h / 2)},
                                      {w, h}});
        light->addSubview(controller->view());
        controller->didMoveToParentViewController(_modalLayerViewController.get());
    }

    // Set before the animation block so the modal animates from the hidden pose; the duration is 0
    // when not animated.
    applyHiddenModalPose(*light, *dark);
    auto accessories = _accessoryLayerViewController->view();
    auto notifications = _notificationLayerViewController->view();
    pf::Animation::animate(animated ? kModalAnimationDuration : 0, [=] {
        // Accessories and notifications fade out while the modal is up and come back on exit.
        accessories->setAlpha(0);
        notifications->setAlpha(0);
        light->setTransform(pf::AffineTransform::identity());
        dark->setTransform(pf::AffineTransform::identity());
        light->setAlpha(1);
        dark->setAlpha(1);
    });
}

void TBWorkspace::exitModalAnimated(bool animated) {
    // What leaves is what is shown now; a modal entered while this one animates out is not touched.
    auto controller = std::move(_presentedModalVC);
    auto dark = std::move(_darkModalView);
    auto light = std::move(_lightModalView);
    auto didExit = std::move(_modalDidExit);
    // A moved-from std::function is left in an unspecified state, so each field is also set empty
    // outright, and a modal entered later starts from clear fields.
    _presentedModalVC = nullptr;
    _darkModalView = nullptr;
    _lightModalView = nullptr;
    _modalDidExit = nullptr;

    auto accessories = _accessoryLayerViewController->view();
    auto notifications = _notificationLayerViewController->view();
    // The completion holds the workspace weakly, so a pending exit does not keep it alive.
    std::weak_ptr<TBWorkspace> weak = sharedAs<TBWorkspace>();
    pf::Animation::animate(
        animated ? kModalAnimationDuration : 0,
        [=] {
            // When exit is called with no modal shown, only the accessory and notification layers
            // are restored.
            if (light && dark) applyHiddenModalPose(*light, *dark);
            accessories->setAlpha(1);
            notifications->setAlpha(1);
        },
        [weak, controller, dark, light, didExit](bool) {
            // A controller shown again while it left belongs to its new panel now.
            auto self = weak.lock();
            const bool shownAgain = self && controller && self->_presentedModalVC == controller;
            if (controller && !shownAgain) {
                controller->willMoveToParentViewController(nullptr);
                controller->view()->removeFromSuperview();
                controller->removeFromParentViewController();
            }
            if (dark) dark->removeFromSuperview();
            if (light) light->removeFromSuperview();
            // The exit callback runs after the modal's views are gone, including when this exit
            // was caused by a new modal entering.
            if (didExit) didExit();
        });
}

// The surround is pieces around the hole: four bands and, at the hole's rounded corners, four
// squares masked by a quarter disc. A mask of the whole window (12.6 MB at 1024 x 768, scale 2)
// made for every modal would let a desktop asking for modals again and again cost memory and main.
std::shared_ptr<pf::View> TBWorkspace::__createDarkModalBackgroundViewWithContentSize(pf::Size contentSize,
                                                                                     double cornerRadius) {
    // The surround covers the whole modal layer in a translucent dark grey and leaves the hole
    // clear.
    const auto& modalView = _modalLayerViewController->view();
    auto dark = std::make_shared<pf::View>(modalView->bounds());
    dark->setBackgroundColor(pf::Color::clearColor());
    const pf::Color shade = pf::Color::white(0.1, 0.8);

    const double s = pf::Screen::scale();
    const double W = modalView->bounds().size.width, H = modalView->bounds().size.height;
    // On whole pixels, as the hole was always placed.
    const double x0 = std::ceil(W * s / 2 - contentSize.width * s / 2) / s;
    const double y0 = std::ceil(H * s / 2 - contentSize.height * s / 2) / s;
    const double x1 = x0 + contentSize.width, y1 = y0 + contentSize.height;
    auto piece = [&](pf::Rect frame) {
        auto v = std::make_shared<pf::View>(frame);
        v->setBackgroundColor(shade);
        dark->addSubview(v);
        return v;
    };
    // The top and bottom bands span the full width, and the side bands fill the hole's height
    // between them. The max calls keep sizes from going negative when the content is larger than
    // the layer.
    piece({{0, 0}, {W, std::max(0.0, y0)}});
    piece({{0, y1}, {W, std::max(0.0, H - y1)}});
    piece({{0, y0}, {std::max(0.0, x0), contentSize.height}});
    piece({{x1, y0}, {std::max(0.0, W - x1), contentSize.height}});

    // The radius is capped at half the hole's shorter side, and each mask square is ceil(r ×
    // scale) pixels: a radius of 10 at scale 2 gives 20.
    const double r = std::min({cornerRadius, contentSize.width / 2, contentSize.height / 2});
    const size_t side = static_cast<size_t>(std::ceil(r * s));
    // A zero radius leaves the hole square, with no corner pieces.
    if (side == 0) return dark;
    // Each corner square is dark but for the quarter disc centred at its inner corner.
    const struct {
        pf::Point at;      // the square's origin, in points
        pf::Point centre;  // the disc's centre within the square, in pixels
    } corners[] = {
        {{x0, y0}, {r * s, r * s}},
        {{x1 - r, y0}, {0, r * s}},
        {{x0, y1 - r}, {r * s, 0}},
        {{x1 - r, y1 - r}, {0, 0}},
    };
    for (const auto& c : corners) {
        auto context = TBCreateBitmapContext(side, side);
        // A corner without a bitmap gets no square, so that corner of the hole stays sharp.
        if (!context) {
            TBLogError(TB_FUNC, "no mask of %zu x %zu pixels", side, side);
            continue;
        }
        context->setFillColor(pf::Color::blackColor());
        context->fillRect({{0, 0}, {double(side), double(side)}});
        context->setBlendMode(pf::GraphicsContext::BlendMode::Clear);
        // Clearing the disc leaves the mask opaque only outside it, so the dark square shows just
        // beyond the rounded corner.
        context->fillPath(pf::Path::ellipse({{c.centre.x - r * s, c.centre.y - r * s}, {2 * r * s, 2 * r * s}}));
        auto square = piece({c.at, {r, r}});
        auto mask = std::make_shared<pf::Layer>();
        mask->setFrame({{0, 0}, {r, r}});
        mask->setContents(context->makeImage());
        // The image holds side pixels; this scale makes it cover r points.
        mask->setContentsScale(s);
        square->layer()->setMask(mask);
    }
    return dark;
}

std::shared_ptr<pf::View> TBWorkspace::__createLightModalBackgroundViewWithContentSize(pf::Size contentSize,
                                                                                      double cornerRadius) {
    const auto& modalView = _modalLayerViewController->view();
    auto container = std::make_shared<pf::View>(modalView->bounds());
    container->setBackgroundColor(pf::Color::clearColor());
    const double W = modalView->bounds().size.width, H = modalView->bounds().size.height;
    auto panel = std::make_shared<pf::View>(pf::Rect{
        {std::ceil(W / 2 - contentSize.width / 2), std::ceil(H / 2 - contentSize.height / 2)}, contentSize});
    panel->setBackgroundColor(pf::Color::white(1.0, 0.95));
    panel->layer()->setCornerRadius(cornerRadius);
    panel->layer()->setBorderColor(pf::Color::whiteColor());
    panel->layer()->setBorderWidth(kModalPanelBorderWidth);
    // Clipping keeps the controller's view within the panel's rounded corners.
    panel->setClipsToBounds(true);
    container->addSubview(panel);
    return container;
}

void TBWorkspace::startMarchingAntsAnimation() {
    // The ants start before they show. Stopping resets their offset before hiding them.
    _marchingAntsLayer->startAnimation();
    _marchingAntsLayer->setHidden(false);
}

void TBWorkspace::stopMartchingAntsAnimation() {
    _marchingAntsLayer->stopAnimation();
    _marchingAntsLayer->setHidden(true);
}

void TBWorkspace::workspaceCanvasWillMove(TBWorkspaceCanvasLayerController&) { TBLog(TB_FUNC, "%s", ""); }

void TBWorkspace::workspaceCanvasMoving(TBWorkspaceCanvasLayerController&, pf::Point offset) {
    TBLog(TB_FUNC, "%s", pf::toString(offset).c_str());
}

void TBWorkspace::workspaceCanvasDidMove(TBWorkspaceCanvasLayerController& canvas, pf::Point offset) {
    TBLog(TB_FUNC, "%s", pf::toString(offset).c_str());
    // Each completed move puts the canvas back; cancelled or rejected moves only log.
    canvas.resetCanvasPosition();
}

void TBWorkspace::workspaceCanvasDidCancelMove(TBWorkspaceCanvasLayerController&) { TBLog(TB_FUNC, "%s", ""); }

void TBWorkspace::workspaceCanvasDidRejectMove(TBWorkspaceCanvasLayerController&, pf::GestureRecognizer&) {
    TBLog(TB_FUNC, "%s", "");
}

// Pinch and zoom callbacks only log.
void TBWorkspace::workspaceCanvasWillPinch(TBWorkspaceCanvasLayerController&, pf::Point point) {
    TBLog(TB_FUNC, "%s", pf::toString(point).c_str());
}

void TBWorkspace::workspaceCanvasPinching(TBWorkspaceCanvasLayerController&, pf::Point point, double scale) {
    TBLog(TB_FUNC, "%s %f", pf::toString(point).c_str(), scale);
}

void TBWorkspace::workspaceCanvasDidPinch(TBWorkspaceCanvasLayerController&, pf::Point point, double scale) {
    TBLog(TB_FUNC, "%s %f", pf::toString(point).c_str(), scale);
}

void TBWorkspace::workspaceCanvasDidCancelPinch(TBWorkspaceCanvasLayerController&) { TBLog(TB_FUNC, "%s", ""); }

void TBWorkspace::workspaceCanvasZoomIn(TBWorkspaceCanvasLayerController&, pf::Point centerPoint) {
    TBLog(TB_FUNC, "%s", pf::toString(centerPoint).c_str());
}

void TBWorkspace::workspaceCanvasZoomOut(TBWorkspaceCanvasLayerController&, pf::Point centerPoint) {
    TBLog(TB_FUNC, "%s", pf::toString(centerPoint).c_str());
}
