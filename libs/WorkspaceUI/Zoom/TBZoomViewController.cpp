/*
 * Builds and drives the zoom bar: two buttons laid out by a registered interface layout, a
 * hit-test that passes touches outside the visible buttons through, and a controller that forwards
 * each button's press to the target and action its owner set. The layout is registered in loadView
 * before the base loads it by name; buildBar gives the view and hands the buttons back to the
 * controller, which keeps them weakly. Changes to "hidden" and "translucentButtonBackground" are
 * announced to observers.
 */
#include "WorkspaceUI/Zoom/TBZoomViewController.h"

#include "CorvaKit/Utils/TBLog.h"
#include "Pen/Apple/TBApplePencil.h"
#include "Platform/UI/Layer.h"
#include "SharedUI/TBAppearance.h"
#include "SharedUI/TBLayoutButton.h"
#include "SharedUI/TBSendAction.h"

namespace {

constexpr const char* kLayoutName = "TBZoomViewController";
constexpr double kButtonWidth = 96;
constexpr double kButtonHeight = 36;
constexpr double kButtonGap = 8;

// The interface file: "100%" and "Fit" side by side with a gap between them.
void buildBar(pf::ViewController& owner) {
    // Two 96 by 36 buttons with an 8-point gap: a 200 by 36 view, the second button at x 104.
    auto view = std::make_shared<TBZoomView>(pf::Rect{{0, 0}, {kButtonWidth * 2 + kButtonGap, kButtonHeight}});
    owner.setView(view);
    auto* bar = dynamic_cast<TBZoomViewController*>(&owner);
    // Buttons are built only for a TBZoomViewController owner, since only it registers the actions
    // named below.
    if (!bar) return;
    auto button = [&](const char* title, double x, const char* action) {
        auto b = TBAddLayoutButton<TBZoomButton>(*view, {{x, 0}, {kButtonWidth, kButtonHeight}}, *bar, action);
        b->setTitle(std::string(title), pf::ControlStateNormal);
        b->titleLabel()->setFont(pf::Font::systemFont(15));
        return b;
    };
    bar->setOneHundredButton(button("100%", 0, "oneHundredAction:"));
    bar->setFullscreenButton(button("Fit", kButtonWidth + kButtonGap, "fullscreenAction:"));
}

}  // namespace

// ---- TBZoomButton

TBZoomButton::TBZoomButton(const pf::Rect& frame) : pf::Button(frame) {
    setClipsToBounds(true);
    layer()->setCornerRadius(TBAppearance::defaultCornerRadius());
    setBackgroundColor(pf::Color::clearColor());
    // Starts with the solid background, as _translucentBackground defaults to false.
    setTranslucentBackground(_translucentBackground);
}

void TBZoomButton::setHighlighted(bool highlighted) {
    // Our own pressed look in place of the platform's.
    if (highlighted) {
        setBackgroundColor(pf::Color::white(1, kHighlightWhite));
        setAlpha(kHighlightAlpha);
    } else {
        setBackgroundColor(pf::Color::clearColor());
        setAlpha(1.0);
    }
}

void TBZoomButton::setTranslucentBackground(bool translucent) {
    _translucentBackground = translucent;
    // The previous background view is removed first, so repeated calls do not stack backgrounds.
    if (_backgroundView) _backgroundView->removeFromSuperview();
    _backgroundView = translucent ? TBAppearance::translucentBackgroundViewWithFrame(bounds(), nullptr)
                                  : TBAppearance::legacyBackgroundViewWithFrame(bounds(), nullptr);
    // Index 0 puts the background behind the title.
    if (_backgroundView) insertSubview(_backgroundView, 0);
    layer()->setBorderColor(TBAppearance::snowThemeBlackPatternColor());
    // A one-pixel hairline: at scale 2 it is 0.5 points.
    layer()->setBorderWidth(1.0 / pf::Screen::scale());
    const pf::Color tint = TBAppearance::sidebarActiveTextColor(translucent);
    setTintColor(tint);
    // The titles are drawn in the tint.
    setTitleColor(tint, pf::ControlStateNormal);
}

// ---- TBZoomView

bool TBZoomView::pointInside(pf::Point point, const pf::Event* event) const {
    // A bar that is hidden or nearly transparent claims no touch at all.
    if (isHidden() || alpha() < kMinimumHitAlpha) return false;
    for (const auto& sub : subviews()) {
        if (sub->isHidden() || sub->alpha() < kMinimumHitAlpha) continue;
        // Only a visible button claims the point; the gap and the margins return false.
        if (sub->pointInside(sub->convertPointFrom(point, this), event)) return true;
    }
    return false;
}

// ---- TBZoomViewController

void TBZoomViewController::registerInterfaceLayouts() {
    // The guard keeps repeated loads from registering the layout twice.
    if (!pf::InterfaceLayouts::hasLayout(kLayoutName)) pf::InterfaceLayouts::registerLayout(kLayoutName, buildBar);
}

std::shared_ptr<TBZoomViewController> TBZoomViewController::create() {
    return std::shared_ptr<TBZoomViewController>(new TBZoomViewController());
}

TBZoomViewController::TBZoomViewController() : pf::ViewController(kLayoutName) {
    // The lambdas capture this, so they are valid only while this controller exists.
    registerAction("oneHundredAction:", [this](pf::Object* sender) { oneHundredAction(sender); });
    registerAction("fullscreenAction:", [this](pf::Object* sender) { fullscreenAction(sender); });
}

void TBZoomViewController::loadView() {
    registerInterfaceLayouts();
    pf::ViewController::loadView();
}

void TBZoomViewController::viewDidLoad() {
    pf::ViewController::viewDidLoad();
    view()->setBackgroundColor(pf::Color::clearColor());
    // A value set before the view loaded reaches the buttons now.
    setTranslucentButtonBackground(_translucentButtonBackground);
}

void TBZoomViewController::didMoveToParentViewController(pf::ViewController* parent) {
    // A null parent, on removal, leaves the frame as it was.
    if (!parent) return;
    const auto& v = view();
    const pf::Rect frame = v->frame();
    const double parentWidth = parent->view()->bounds().size.width;
    // With a parent 1024 wide and a 200-wide bar the frame origin is (412, 16).
    v->setFrame({{parentWidth / 2 - frame.size.width / 2, kTopMargin}, frame.size});
    // Centred at the top at every width.
    v->setAutoresizingMask(pf::AutoresizingFlexibleLeftMargin | pf::AutoresizingFlexibleRightMargin);
}

void TBZoomViewController::setHidden(bool hidden) {
    _hidden = hidden;
    view()->setHidden(hidden);
    didChangeValueForKey("hidden");
}

void TBZoomViewController::setTranslucentButtonBackground(bool translucent) {
    // The stored value can be false right after a request for true, on a device without Pencil
    // support.
    _translucentButtonBackground = translucent && TBApplePencil::supportedDevice();
    // Before the view loads the buttons are null and are skipped; viewDidLoad applies the value
    // then.
    if (auto b = oneHundredButton()) b->setTranslucentBackground(_translucentButtonBackground);
    if (auto b = fullscreenButton()) b->setTranslucentBackground(_translucentButtonBackground);
    didChangeValueForKey("translucentButtonBackground");
}

void TBZoomViewController::oneHundredAction(pf::Object* sender) {
    __invokeTarget(_oneHundredTarget, _oneHundredAction, sender);
}

void TBZoomViewController::fullscreenAction(pf::Object* sender) {
    __invokeTarget(_fullscreenTarget, _fullscreenAction, sender);
}

void TBZoomViewController::__invokeTarget(const std::shared_ptr<pf::Object>& target, const std::string& selector,
                                          pf::Object* sender) {
    // With no sender the bar itself is passed as the sender.
    TBSendActionToTarget(TB_FUNC, target, selector, sender ? sender : this);
}

pf::Value TBZoomViewController::valueForKey(std::string_view key) const {
    if (key == "hidden") return pf::Value(_hidden);
    if (key == "translucentButtonBackground") return pf::Value(_translucentButtonBackground);
    // An unknown key gives an empty value.
    return {};
}

bool TBZoomViewController::setValueForKey(std::string_view key, const pf::Value& value) {
    if (key != "hidden" && key != "translucentButtonBackground")
        return false;
    // Only number or null values are taken; anything else, like an unknown key, returns false and
    // changes nothing.
    if (!value.isNumber() && !value.isNull()) return false;
    if (key == "hidden") setHidden(value.asBool());
    else setTranslucentButtonBackground(value.asBool());
    return true;
}
