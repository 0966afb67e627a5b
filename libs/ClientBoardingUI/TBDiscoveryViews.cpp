/*
 * Draws and animates the views used by the discovery screens. The radio signal view redraws a
 * growing, fading ring on each tick of a repeating run-loop timer. The separator label draws a
 * faint circle with a bar on each side. The discovery button accepts touches a margin outside its
 * bounds. A label switches to a named font on each layout pass. The help button expands on its
 * first press, then opens support, animating a translucent pill behind its title.
 */
#include "ClientBoardingUI/TBDiscoveryViews.h"

#include "ClientBoardingUI/TBContact.h"
#include "L10n/Foundation/TBL10n.h"
#include "Platform/UI/Graphics.h"
#include "Platform/UI/LayerAnimation.h"
#include "Platform/UI/Path.h"
#include "SharedUI/TBAppearance.h"

// Radio signal

TBRadioSignalView::TBRadioSignalView(const pf::Rect& frame) : pf::View(frame) {
    // The colour given here can be replaced later with `setSignalColor`, which triggers a redraw.
    setBackgroundColor(pf::Color::clearColor());
    setAlpha(1);
    setNeedsDisplay();
    _signalColor = TBAppearance::defaultRedColor();
}

TBRadioSignalView::~TBRadioSignalView() {
    // The timer's callback captures `this`, so the timer is cancelled before the view goes away.
    if (_animationTimer) _animationTimer->cancel();
}

void TBRadioSignalView::setSignalColor(const pf::Color& color) {
    _signalColor = color;
    setNeedsDisplay();
}

void TBRadioSignalView::startAnimation() {
    // A second start while running does nothing and keeps the current phase.
    if (_animationTimer) return;
    _animationStep = 0;
    setNeedsDisplay();
    // The destructor cancels the timer, and both live on the main thread, so the view it names is
    // always there when it fires.
    _animationTimer = pf::RunLoop::current().addTimer(kTickInterval, true,
                                                      [this](pf::Timer&) { __animationTimerCallback(); });
}

void TBRadioSignalView::stopAnimation() {
    if (_animationTimer) _animationTimer->cancel();
    _animationTimer.reset();
    _animationStep = 0;
    // The callback is run once more so the view redraws from the restarted count.
    __animationTimerCallback();
}

void TBRadioSignalView::__animationTimerCallback() {
    ++_animationStep;
    // `x` rises from 0 at each multiple of `kStepsPerPulse` to 1 at the pulse's last step, then
    // wraps around. As it rises, the ring grows and thickens while its opacity falls to zero.
    const double x = double(_animationStep % kStepsPerPulse) / double(kStepsPerPulse - 1);
    _radius = kMaxRadius * x;
    _lineWidth = kMaxLineWidth * x;
    _alpha = 1 - x;
    setNeedsDisplay();
}

void TBRadioSignalView::drawRect(pf::GraphicsContext& context, const pf::Rect& rect) {
    pf::View::drawRect(context, rect);
    const pf::Size size = bounds().size;
    // The ring is centred in the bounds and shifted half a point.
    const pf::Rect circle{{size.width / 2 - _radius + 0.5, size.height / 2 - _radius + 0.5},
                          {2 * _radius, 2 * _radius}};
    context.setLineWidth(_lineWidth);
    context.setStrokeColor(_signalColor.withAlpha(_alpha));
    // Nothing is stroked on a pulse's first step, where `x` is 0 and both the radius and the line
    // width are 0.
    if (_lineWidth > 0 && _radius > 0) context.strokePath(pf::Path::ellipse(circle));
}

// Separator

void TBDiscoverySeparatorLabel::drawRect(pf::GraphicsContext& context, const pf::Rect& rect) {
    pf::Label::drawRect(context, rect);
    // The drawing uses the centre of the rect passed in. Example: a rect 300 wide at origin 0
    // gives a centre of 150, a left bar from 2 to 128, a circle from 130 to 170 and a right bar
    // from 172 to 298.
    const double mx = rect.origin.x + rect.size.width / 2;
    const double my = rect.origin.y + rect.size.height / 2;
    const pf::Color ink = pf::Color::blackColor().withAlpha(0.07);
    context.setStrokeColor(ink);
    context.setLineWidth(2);
    context.strokePath(pf::Path::ellipse({{mx - 20, my - 20}, {40, 40}}));
    context.setFillColor(ink);
    context.fillRect({{2, my - 1}, {mx - 24, 2}});
    context.fillRect({{mx + 22, my - 1}, {mx - 24, 2}});
}

// Discovery button

UIDiscoveryButton::UIDiscoveryButton(const pf::Rect& frame) : pf::Button(frame) {
    setTitleColor(TBAppearance::activeTextColor(), pf::ControlStateNormal);
    layer()->setBorderColor(TBAppearance::activeTextColor());
    // One physical pixel wide at any screen scale.
    layer()->setBorderWidth(1.0 / pf::Screen::scale());
    layer()->setCornerRadius(TBAppearance::defaultCornerRadius());
    setBackgroundColor(TBAppearance::defaultGrayColor());
}

bool UIDiscoveryButton::pointInside(pf::Point point, const pf::Event*) const {
    const pf::Rect b = bounds();
    // The hit area is the bounds grown by `kTouchMargin` on every side, edges included.
    return point.x >= b.origin.x - kTouchMargin && point.x <= b.origin.x + b.size.width + kTouchMargin &&
           point.y >= b.origin.y - kTouchMargin && point.y <= b.origin.y + b.size.height + kTouchMargin;
}

// Gotham label

void TBGothamLabel::layoutSubviews() {
    pf::Label::layoutSubviews();
    // The point size is kept. If the named font cannot be loaded, the current font stays.
    if (auto gotham = pf::Font::named("GothamRounded-Light", font().pointSize)) setFont(*gotham);
}

// Help button

TBDiscoveryHelpButton::TBDiscoveryHelpButton(const pf::Rect& frame) : pf::Button(frame) {}

// Use this factory rather than the constructor alone. `__init` calls `shared_from_this`, which
// needs an owning `shared_ptr`, and it adds the action and the pill.
std::shared_ptr<TBDiscoveryHelpButton> TBDiscoveryHelpButton::create(const pf::Rect& frame) {
    auto button = std::make_shared<TBDiscoveryHelpButton>(frame);
    button->__init();
    return button;
}

void TBDiscoveryHelpButton::__init() {
    std::weak_ptr<TBDiscoveryHelpButton> weak = sharedAs<TBDiscoveryHelpButton>();
    // The registered action holds the button weakly, so it does not keep the button alive; the
    // button names itself as target.
    registerAction("__didPressButton:", [weak](pf::Object* sender) {
        if (auto self = weak.lock()) self->__didPressButton(sender);
    });
    addTarget(shared_from_this(), "__didPressButton:", pf::ControlEventTouchUpInside);
    auto pill = std::make_shared<pf::ShapeLayer>();
    const pf::Rect b = bounds();
    pill->setFrame(b);
    pill->setPath(pf::Path::roundedRect(b, b.size.height / 2));
    pill->setFillColor(pf::Color::whiteColor().withAlpha(0.2));
    // Inserted at index 0, so the pill is drawn beneath the title. The layer tree owns it; the
    // field keeps only a weak handle.
    layer()->insertSublayer(pill, 0);
    _roundedRectLayer = pill;
}

void TBDiscoveryHelpButton::expandButton() {
    // Both expand and collapse are idempotent through `_expanded`, so repeated calls do not re-run
    // the title change or the animation.
    if (_expanded) return;
    setTitle(TBLocalizedString("discovery/supportEmail"), pf::ControlStateNormal);
    __animateBorderBoundsChange();
    _expanded = true;
}

void TBDiscoveryHelpButton::collapseButton() {
    if (!_expanded) return;
    setTitle(TBLocalizedString("discovery/help"), pf::ControlStateNormal);
    __animateBorderBoundsChange();
    _expanded = false;
}

void TBDiscoveryHelpButton::__didPressButton(pf::Object*) {
    // The first press only expands the button. Later presses open support, if a shared contact
    // exists.
    if (!_expanded) {
        expandButton();
    } else if (auto contact = TBContact::sharedContact()) {
        contact->showSupport();
    }
}

void TBDiscoveryHelpButton::__animateBorderBoundsChange() {
    const pf::Rect old = frame();
    const double h0 = old.size.height;
    // Fitted to the new title with room for the pill's round ends; the button keeps its height,
    // so the whole pill it shows takes a touch and the title stays in its middle. It keeps its
    // middle too, where the screen's constraints hold it: grown from its left end it stood half
    // its growth off that place until the next layout pass (a resize) moved it back.
    sizeToFit();
    // The width is the fitted title width plus one height. Example: a fitted width of 120 at a
    // height of 30 gives 150, centred on the old middle.
    const double w1 = frame().size.width + h0;
    setFrame({{old.midX() - w1 / 2, old.origin.y}, {w1, h0}});
    auto pill = _roundedRectLayer.lock();
    if (!pill) return;
    pf::LayerAnimation grow = pf::LayerAnimation::basic("path");
    grow.duration = kPillAnimationDuration;
    grow.timing = pf::LayerAnimation::Timing::EaseInEaseOut;
    grow.repeatCount = 0;
    grow.autoreverses = false;
    grow.fillMode = pf::LayerAnimation::FillMode::Forwards;
    // The animation keeps its last frame and stays on the layer, so the pill remains at the new
    // size after it ends.
    grow.removedOnCompletion = false;
    grow.toValue = pf::Path::roundedRect({{0, 0}, {w1, h0}}, h0 / 2);
    // Only when `_expandLocation` is 1 does the pill start from the old width centred in the new
    // frame; otherwise no start value is set.
    if (_expandLocation == 1) {
        grow.fromValue = pf::Path::roundedRect({{w1 / 2 - old.size.width / 2, 0}, {old.size.width, h0}}, h0 / 2);
    }
    pill->addAnimation(grow, "path");
}
