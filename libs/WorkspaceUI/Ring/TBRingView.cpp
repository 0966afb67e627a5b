/*
 * Draws and drives the ring control: it renders the band mask, its shadow and its outline as
 * bitmaps at the screen's scale, and places them as layers around a white band view clipped to
 * that mask. Touches move a state from Idle to Pressed, and then either back to Idle with a tap
 * that fires the target's action, or on to Moving, where each proposed frame passes through the
 * delegate. The delegate hears ringViewPressed(true) at each press and ringViewPressed(false) at
 * each release. During a drag it hears ringViewWillMove once, ringViewWillMoveToFrame on every
 * move and ringViewDidMove at release.
 */
#include "WorkspaceUI/Ring/TBRingView.h"

#include <cmath>

#include "CorvaKit/Utils/TBBitmapContext.h"
#include "CorvaKit/Utils/TBLog.h"
#include "Platform/UI/Animation.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/UI/Graphics.h"
#include "Platform/UI/Touch.h"
#include "SharedUI/TBAppearance.h"

namespace {

constexpr double kShadowOffset = -4;  // points; negative is downwards in these contexts
constexpr double kShadowBlur = 12;
constexpr double kShadowAlpha = 0.5;

// A square bitmap of dimension × scale pixels, drawn in pixels.
std::unique_ptr<pf::GraphicsContext> squareContext(double dimension, double scale) {
    // Rounds a fractional pixel side up: 75 points at scale 3 gives 225 pixels. The negated test
    // also turns away NaN, so a view with no width gets no images.
    const double side = std::ceil(dimension * scale);
    if (!(side > 0)) return nullptr;
    return TBCreateBitmapContext(static_cast<size_t>(side), static_cast<size_t>(side));
}

// A centred circle of `diameter` pixels in the context, moved by the offset.
pf::Path centredCircle(const pf::GraphicsContext& ctx, double diameter, double dx = 0, double dy = 0) {
    const double side = ctx.pixelWidth();
    // The circle is centred by splitting what is left of the side: side 225 and diameter 180 put
    // its origin at 22.5. The offsets are added in pixels.
    const double origin = (side - diameter) / 2;
    return pf::Path::ellipse({{origin + dx, origin + dy}, {diameter, diameter}});
}

std::shared_ptr<pf::Image> imageOf(pf::GraphicsContext& ctx, double scale) {
    return pf::Image::fromPixels(ctx.data(), ctx.pixelWidth(), ctx.pixelHeight(), ctx.bytesPerRow(), scale);
}

}  // namespace

// ---- The images

std::shared_ptr<pf::Image> TBRingMaskImage(const pf::Color& color, double dimension, double outer, double inner,
                                           double scale) {
    auto ctx = squareContext(dimension, scale);
    if (!ctx) return nullptr;
    ctx->setFillColor(color);
    ctx->fillPath(centredCircle(*ctx, outer * scale));
    // Clearing the inner disc leaves only the band; an inner diameter of 0 leaves a filled disc.
    if (inner > 0) {
        ctx->setBlendMode(pf::GraphicsContext::BlendMode::Clear);
        ctx->fillPath(centredCircle(*ctx, inner * scale));
    }
    return imageOf(*ctx, scale);
}

std::shared_ptr<pf::Image> TBRingShadowImage(double dimension, double outer, double inner, double scale) {
    auto ctx = squareContext(dimension, scale);
    auto band = TBRingMaskImage(pf::Color::blackColor(), dimension, outer, inner, scale);
    // If either bitmap could not be made, as with a zero dimension, there is no shadow image.
    if (!ctx || !band) return nullptr;
    const pf::Rect all{{0, 0}, {double(ctx->pixelWidth()), double(ctx->pixelHeight())}};
    // Offset and blur are multiplied by the scale, so the shadow measures the same in points on
    // every screen.
    ctx->setShadow({0, kShadowOffset * scale}, kShadowBlur * scale, pf::Color::blackColor().withAlpha(kShadowAlpha));
    ctx->drawImage(*band, all);
    // Drawn again by exclusive or, the band cancels itself and leaves its shadow.
    ctx->clearShadow();
    ctx->setBlendMode(pf::GraphicsContext::BlendMode::XOR);
    ctx->drawImage(*band, all);
    ctx->setStrokeColor(pf::Color::whiteColor());
    // A line width of `scale` pixels is one point wide.
    ctx->setLineWidth(scale);
    ctx->strokePath(centredCircle(*ctx, outer * scale));
    ctx->strokePath(centredCircle(*ctx, inner * scale));
    return imageOf(*ctx, scale);
}

std::shared_ptr<pf::Image> TBRingOutlineImage(const pf::Color& color, double dimension, double outer, double inner,
                                              double scale, double offsetX, double offsetY) {
    auto ctx = squareContext(dimension, scale);
    if (!ctx) return nullptr;
    ctx->setStrokeColor(color);
    ctx->setLineWidth(scale);
    // The offsets are added to pixel coordinates, so they are in pixels rather than points.
    ctx->strokePath(centredCircle(*ctx, outer * scale, offsetX, offsetY));
    ctx->strokePath(centredCircle(*ctx, inner * scale, offsetX, offsetY));
    return imageOf(*ctx, scale);
}

// ---- TBRingView

TBRingView::TBRingView(const pf::Rect& frame) : pf::View(frame) {
    // The view is drawn as a square whose side is the frame's width.
    _dimension = frame.size.width;
    _innerDiameter = std::ceil(_controlSizeScale * kInnerDiameterBase);
    _downHaloMargin = std::ceil(_controlSizeScale * kDownHaloMarginBase);
    // The distance from the view's edge to the inner circle: a dimension of 200 and an inner
    // diameter of 60 give ceil(100 - 30) = 70. The accessory lets a drag go this far past the free
    // frame.
    _bleedMargin = std::ceil(_dimension / 2 - _innerDiameter / 2);
    _scale = pf::Screen::scale();
    setUserInteractionEnabled(true);

    const pf::Rect square{{0, 0}, {_dimension, _dimension}};
    _shadowLayer = std::make_shared<pf::Layer>();
    _shadowLayer->setFrame(square);
    layer()->addSublayer(_shadowLayer);
    _pressedLayer = std::make_shared<pf::ShapeLayer>();
    _pressedLayer->setFrame(square);
    layer()->addSublayer(_pressedLayer);
    _hairlineLayer = std::make_shared<pf::Layer>();
    _hairlineLayer->setFrame(square);
    layer()->addSublayer(_hairlineLayer);
    // The white band is a view of its own so that its layer can take the band mask in setup_.
    _whiteView = std::make_shared<pf::View>(square);
    // Only a picture: its touches are the ring's.
    _whiteView->setUserInteractionEnabled(false);
    addSubview(_whiteView);
    _bezelHighlightLayer = std::make_shared<pf::Layer>();
    _bezelHighlightLayer->setFrame(square);
    layer()->addSublayer(_bezelHighlightLayer);
    setup_();
}

void TBRingView::setup_() {
    _whiteView->setBackgroundColor(TBAppearance::snowThemeUltrawhitePatternColor());

    _shadowLayer->setContents(TBRingShadowImage(_dimension, _outerDiameter, _innerDiameter, _scale));
    _shadowLayer->setContentsScale(_scale);

    // The pressed halo reaches past the outer circle by the down-halo margin and is centred the
    // same way as the bitmaps.
    const double halo = _outerDiameter + _downHaloMargin;
    const double origin = (_dimension - halo) / 2;
    _pressedLayer->setPath(pf::Path::ellipse({{origin, origin}, {halo, halo}}));
    _pressedLayer->setFillColor(TBAppearance::ringHighlightedColor());
    _pressedLayer->setHidden(true);

    auto mask = std::make_shared<pf::Layer>();
    mask->setFrame({{0, 0}, {_dimension, _dimension}});
    mask->setContents(TBRingMaskImage(pf::Color::blackColor(), _dimension, _outerDiameter, _innerDiameter, _scale));
    mask->setContentsScale(_scale);
    // The black band in the mask means only the band of the white pattern shows.
    _whiteView->layer()->setMask(mask);

    _bezelHighlightLayer->setContents(
        TBRingOutlineImage(pf::Color::whiteColor(), _dimension, _outerDiameter, _innerDiameter, _scale, 0, 0));
    _bezelHighlightLayer->setContentsScale(_scale);
}

void TBRingView::touchesBegan(const pf::TouchSet& touches, const pf::Event* event) {
    pf::View::touchesBegan(touches, event);
    if (touches.empty()) return;
    // Only one touch of the set is followed.
    const auto& touch = *touches.begin();
    _touchBeginLocationInView = touch->locationInView(this);
    // The start is also kept in superview coordinates, because the view itself moves during the
    // drag and its own coordinates move with it.
    _touchBeginLocationInSuperview = touch->locationInView(superview());
    _ringDownTime = pf::clock().now();
    ringDown_();
}

void TBRingView::ringDown_() {
    // The first transaction runs with animations off. It puts back, at once, the halo that the
    // last release grew and faded. The second transaction then shows it with an animation.
    pf::Transaction::begin();
    pf::Transaction::setDisableActions(true);
    _pressedLayer->setAffineTransform(pf::AffineTransform());
    _pressedLayer->setOpacity(1);
    _pressedLayer->setHidden(true);
    pf::Transaction::commit();

    pf::Transaction::begin();
    pf::Transaction::setAnimationDuration(kPressShowDuration);
    _pressedLayer->setHidden(false);
    pf::Transaction::commit();

    _eventState = Pressed;
    if (auto d = delegate()) d->ringViewPressed(*this, true);
}

void TBRingView::touchesMoved(const pf::TouchSet& touches, const pf::Event* event) {
    pf::View::touchesMoved(touches, event);
    if (touches.empty()) return;
    const pf::Point location = (*touches.begin())->locationInView(superview());
    const double dx = location.x - _touchBeginLocationInSuperview.x;
    const double dy = location.y - _touchBeginLocationInSuperview.y;
    // The point where the ring was grabbed stays under the finger.
    pf::Rect proposed{{location.x - _touchBeginLocationInView.x, location.y - _touchBeginLocationInView.y},
                      frame().size};
    // A drag starts once either axis passes the threshold or the tap time has run out. After that
    // it keeps going until release.
    const bool moves = std::fabs(dx) > kDragThreshold || std::fabs(dy) > kDragThreshold ||
                       pf::clock().now() - _ringDownTime > _tapMaximumTimeInterval || _eventState == Moving;
    if (!moves) return;
    if (auto d = delegate()) {
        // The delegate is told once per press that a move begins. It may then change every
        // proposed frame; the accessory keeps it inside its free frame.
        if (_eventState != Moving) d->ringViewWillMove(*this);
        proposed = d->ringViewWillMoveToFrame(*this, proposed);
    }
    setFrame(proposed);
    _eventState = Moving;
}

void TBRingView::touchesEnded(const pf::TouchSet& touches, const pf::Event* event) {
    pf::View::touchesEnded(touches, event);
    ringUp_();
}

void TBRingView::touchesCancelled(const pf::TouchSet& touches, const pf::Event* event) {
    pf::View::touchesEnded(touches, event);
    ringUp_();
}

void TBRingView::ringUp_() {
    pf::Transaction::begin();
    const double t = pf::clock().now() - _ringDownTime;
    TBLog(TB_FUNC, "timeDiff: %f", t);
    // A press held past the tap time counts as a move even if the ring never travelled. No action
    // fires, and the delegate gets ringViewDidMove; the accessory tells such holds apart by
    // itself.
    if (t > _tapMaximumTimeInterval) _eventState = Moving;
    if (_eventState == Pressed) {
        pf::Transaction::setAnimationDuration(kTapReleaseDuration);
        _pressedLayer->setHidden(true);
        fireAction_();
    } else {
        // The halo grows and fades.
        pf::Transaction::setAnimationDuration(kMoveReleaseDuration);
        _pressedLayer->setAffineTransform(pf::AffineTransform::scale(kHaloGrowth, kHaloGrowth));
        _pressedLayer->setOpacity(0);
        if (auto d = delegate()) d->ringViewDidMove(*this);
    }
    pf::Transaction::commit();
    _eventState = Idle;
    // The release is reported after the state is back to Idle.
    if (auto d = delegate()) d->ringViewPressed(*this, false);
}

bool TBRingView::pointInside(pf::Point point, const pf::Event*) const {
    // Hits count within the outer radius plus a margin. A NaN distance fails the comparison and is
    // turned away.
    if (!(pf::distance(point, bounds().center()) < _outerDiameter / 2 + kHitMargin)) return false;
    auto delegate = _delegate.lock();
    // With no delegate every point inside the circle is taken; a delegate may refuse a point, such
    // as one outside the accessory's free frame.
    return !delegate || delegate->ringViewTakesTouchAt(const_cast<TBRingView&>(*this), point);
}

void TBRingView::fireAction_() {
    auto target = _target.lock();
    TBLog(TB_FUNC, "target: %s action: %s", target ? target->description().c_str() : "(null)", _action.c_str());
    // If the target is gone or does not respond to the action, the tap does nothing beyond the log
    // line.
    if (target && target->respondsToAction(_action)) target->performAction(_action, this);
}
