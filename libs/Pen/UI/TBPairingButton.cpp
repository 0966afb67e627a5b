/*
 * Draws and drives the round pairing button, which has three looks. The inactive look is a
 * background, an optional inner circle and an "X" title. The waving look lays a TBCircleWaveView
 * over the whole bounds. The paired look is green with a centred checkmark. startPairingAnimation
 * moves from inactive to waving, and stopPairingAnimation removes the waves and picks the paired
 * or inactive look from _paired, so callers set that flag first. configure_ runs at construction
 * and on each setDarkMode, choosing the colours and rebuilding the inactive look.
 */
#include "Pen/UI/TBPairingButton.h"

#include <cmath>

#include "Platform/UI/Graphics.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/Path.h"
#include "Platform/Foundation/RunLoop.h"
#include "SharedUI/TBAppearance.h"

std::shared_ptr<const pf::Image> TBPairingCheckmarkImage() {
    // A bundled image wins on every call. The drawn one is built at most once, on the first call
    // that finds no bundled image, and is then shared.
    if (auto image = pf::Image::named("pen_white_checkmark.png")) return image;
    static const std::shared_ptr<const pf::Image> drawn = [] {
        auto context = pf::GraphicsContext::createBitmap(64, 64);
        // Without a bitmap context the static stays null for the rest of the run, and callers get
        // no image.
        if (!context) return std::shared_ptr<const pf::Image>();
        pf::Path check;
        check.moveTo({14, 33});
        check.lineTo({27, 46});
        check.lineTo({51, 20});
        context->setStrokeColor(pf::Color::whiteColor());
        context->setLineWidth(6);
        context->strokePath(check);
        return std::shared_ptr<const pf::Image>(context->makeImage());
    }();
    return drawn;
}

// ---- TBCircleWaveView ----

TBCircleWaveView::TBCircleWaveView(const pf::Rect& frame) : pf::View(frame) {
    setBackgroundColor(pf::Color::clearColor());
    startDisplayLinkTimer_();
}

TBCircleWaveView::~TBCircleWaveView() { stopDisplayLinkTimer_(); }

void TBCircleWaveView::startDisplayLinkTimer_() {
    // A second start keeps the running link rather than adding another.
    if (_displayLink) return;
    // The link stops in the destructor, so the raw pointer never outlives the view.
    _displayLink = pf::DisplayLink::create([this](pf::DisplayLink&) { displayLinkTimerCallback_(); });
    _displayLink->addToRunLoop(pf::RunLoop::current());
}

void TBCircleWaveView::stopDisplayLinkTimer_() {
    if (!_displayLink) return;
    _displayLink->invalidate();
    _displayLink.reset();
}

void TBCircleWaveView::displayLinkTimerCallback_() {
    // Each tick moves the phase by 0.1 and asks for a redraw; drawRect turns the phase into band
    // positions.
    _t += 0.1;
    setNeedsDisplay();
}

void TBCircleWaveView::drawRect(pf::GraphicsContext& context, const pf::Rect&) {
    _color = _darkMode ? pf::Color::white(0.5, 1) : pf::Color::hsb(0.0972222, 1, 1, 1);
    // The hue, saturation and brightness of the chosen colour feed the ring colours below.
    double hue = 0, saturation = 0, brightness = 0;
    _color.getHSB(hue, saturation, brightness);
    const pf::Rect& b = bounds();
    const double width = b.size.width;
    context.save();
    context.translate(b.midX(), b.midY());
    // Paints 100 filled disks from the full width down to 1% of it, largest first, so each smaller
    // disk covers the middle of the one before. Rings show where v changes from one disk to the
    // next.
    for (int i = 0; i < 100; ++i) {
        const double r = 1 - i * 0.01;
        const float c = std::sin(static_cast<float>(5 * M_PI * r - _t));
        // c lies in [-1, 1], so the sum lies in [0.4, 1.4] and rounds to 0 or 1, and v is 0 only
        // where c is below -0.8. For example, at r = 1 and t = 0, c is about 0, the sum is 0.9 and
        // v is 1. Raising t moves each point of equal phase to a larger r, so the bands travel
        // outwards.
        const double v = std::round(c * 0.5 + 0.5 + 0.4);
        const double d = r * width - 2;
        // Light mode varies the saturation, where 0 gives a gray of the colour's brightness. Dark
        // mode varies the brightness: 0.2 where v is 1 and 1.2 where v is 0.
        context.setFillColor(_darkMode ? pf::Color::hsb(hue, saturation, 1 - v + 0.2, 1)
                                       : pf::Color::hsb(hue, v, brightness, 1));
        context.fillPath(pf::Path::ellipse({{-d / 2, -d / 2}, {d, d}}));
    }
    // A 2-wide outline just inside the bounds closes the pattern off.
    const double outer = width - 4;
    context.setStrokeColor(_color);
    context.setLineWidth(2);
    context.strokePath(pf::Path::ellipse({{-outer / 2, -outer / 2}, {outer, outer}}));
    context.restore();
}

// ---- TBPairingButton ----

TBPairingButton::TBPairingButton(const pf::Rect& frame) : pf::Button(frame, pf::Button::Type::Custom) { configure_(); }

void TBPairingButton::setDarkMode(bool darkMode) {
    _darkMode = darkMode;
    configure_();
}

void TBPairingButton::configure_() {
    if (_darkMode) {
        _innerCircleColor = TBAppearance::accessoryDarkBackgroundColor();
        _xColor = TBAppearance::activeTextColor();
        _inactiveBackgroundColor = TBAppearance::accessoryBackgroundColor();
        _waveColor = TBAppearance::accessoryBackgroundColor();
    } else {
        setBackgroundColor(TBAppearance::pairingGrayBackgroundColor());
        _innerCircleColor = pf::Color::whiteColor();
        _xColor = pf::Color::rgba(0, 0.5, 1, 1);
        _inactiveBackgroundColor = TBAppearance::pairingGrayBackgroundColor();
    }
    // A corner radius of half the width makes a square button round, and clipping keeps the waves
    // and the inner circle inside it.
    layer()->setCornerRadius(bounds().size.width / 2);
    // Reconfiguring always clears the paired flag, so setDarkMode also returns a paired button to
    // the inactive look.
    _paired = false;
    setClipsToBounds(true);
    inactiveSetup_();
}

void TBPairingButton::inactiveSetup_() {
    setBackgroundColor(_inactiveBackgroundColor);
    // removeX_ drops any earlier inner circle first, so repeated calls never stack circles.
    removeX_();
    if (_checkmarkImageView) {
        _checkmarkImageView->removeFromSuperview();
        _checkmarkImageView.reset();
    }
    // A 70-wide button passes this test and gets a 60-wide circle with a 5-wide band of background
    // around it.
    if (frame().size.width > kInnerCircleSize) {
        auto circle = std::make_shared<pf::View>(pf::Rect{{0, 0}, {kInnerCircleSize, kInnerCircleSize}});
        circle->layer()->setCornerRadius(kInnerCircleSize / 2);
        circle->setBackgroundColor(_innerCircleColor);
        circle->setUserInteractionEnabled(false);
        circle->setCenter({bounds().midX(), bounds().midY()});
        addSubview(circle);
        _innerWhiteCircle = circle;
    }
    setTitle("X", pf::ControlStateNormal);
    // Falls back to the 24-point system font when the named face is not available.
    titleLabel()->setFont(pf::Font::withFamily("Helvetica Neue", "Light", 24).value_or(pf::Font::systemFont(24)));
    setTitleColor(_xColor, pf::ControlStateNormal);
    // The title is raised above the circle just added, so the X stays visible.
    bringSubviewToFront(titleLabel().get());
}

void TBPairingButton::pairedSetup_() {
    setBackgroundColor(TBAppearance::pairingGreenSuccessColor());
    // Dark mode keeps the inner circle, recoloured, as a ring inside the green; light mode removes
    // it together with the X.
    if (_darkMode) {
        setTitle("", pf::ControlStateNormal);
        if (_innerWhiteCircle) _innerWhiteCircle->setBackgroundColor(TBAppearance::accessoryDarkBackgroundColor());
    } else {
        removeX_();
    }
    // An earlier checkmark is taken down, so a repeated paired setup shows only one.
    if (_checkmarkImageView) _checkmarkImageView->removeFromSuperview();
    auto image = TBPairingCheckmarkImage();
    auto imageView = std::make_shared<pf::ImageView>(image);
    // With no image, the view keeps its default frame.
    if (image) imageView->setFrame({{0, 0}, image->size()});
    const double width = bounds().size.width;
    // A checkmark wider than half the button shrinks to 40% of each side: a 64-wide image on a
    // 70-wide button exceeds 35 and becomes 28 by 28.
    if (imageView->frame().size.width > width / 2) {
        imageView->setFrame({imageView->frame().origin, {width * 0.4, bounds().size.height * 0.4}});
    }
    imageView->setCenter({bounds().midX(), bounds().midY()});
    addSubview(imageView);
    _checkmarkImageView = imageView;
}

void TBPairingButton::removeX_() {
    if (_innerWhiteCircle) {
        _innerWhiteCircle->removeFromSuperview();
        _innerWhiteCircle.reset();
    }
    setTitle("", pf::ControlStateNormal);
}

void TBPairingButton::startPairingAnimation() {
    // A paired button starts no waves and keeps its checkmark.
    if (_paired) return;
    removeX_();
    // The wave view starts its own display link on creation and covers the whole button.
    auto wave = std::make_shared<TBCircleWaveView>(bounds());
    wave->setDarkMode(_darkMode);
    addSubview(wave);
    _circleWaveView = wave;
}

void TBPairingButton::stopPairingAnimation() {
    // Once the last reference goes, the wave view's destructor stops its display link.
    if (_circleWaveView) {
        _circleWaveView->removeFromSuperview();
        _circleWaveView.reset();
    }
    // The look follows _paired, so a caller that has just connected sets the flag before this
    // call.
    if (_paired) {
        pairedSetup_();
    } else {
        inactiveSetup_();
    }
}
