/*
 * Builds one modifier key. The constructor styles it as a rounded button with the accessory
 * background colour, and setTranslucentBackground swaps in a themed background view and overlay.
 * layoutSubviews places the title, the minor label and the image from the position's Left bit and
 * the centred flag. setPosition and setCenteredLabel only store their value and ask for layout.
 */
#include "WorkspaceUI/OpzKeys/TBKeyButton.h"

#include <cmath>

#include "SharedUI/TBAppearance.h"

TBKeyButton::TBKeyButton(const pf::Rect& frame) : pf::Button(frame) {
    setBackgroundColor(pf::Color::clearColor());
    _position = TBPositionLeft;
    setClipsToBounds(true);
    layer()->setCornerRadius(TBAppearance::defaultCornerRadius());
    TBAppearance::applyLightBorderToView(this);
    setBackgroundColor(TBAppearance::accessoryBackgroundColor());
    setTitleColor(TBAppearance::activeTextColor(), pf::ControlStateNormal);
    setTintColor(TBAppearance::activeTextColor());
}

void TBKeyButton::setPosition(TBPosition position) {
    _position = position;
    setNeedsLayout();
}

bool TBKeyButton::pointInside(pf::Point point, const pf::Event*) const {
    // A negative inset grows the rect, so a 64x56 key answers touches across 80x72.
    return bounds().insetBy(-kHitMargin, -kHitMargin).contains(point);
}

void TBKeyButton::setHighlighted(bool highlighted) {
    pf::Button::setHighlighted(highlighted);
    // In translucent mode the highlight darkens the overlay instead of fading the whole key;
    // without an overlay only the base highlight changes.
    if (_translucentBackground) {
        if (_overlayView) {
            _overlayView->setBackgroundColor(highlighted ? pf::Color::white(0, 1)
                                                         : TBAppearance::snowThemeLightbluePatternColor());
        }
    } else {
        setAlpha(highlighted ? kHighlightedAlpha : 1.0);
    }
}

void TBKeyButton::setMinorLabelText(const std::string& text) {
    // Each call replaces the label, so repeated calls don't stack labels.
    if (_minorLabel) _minorLabel->removeFromSuperview();
    _minorLabel = std::make_shared<pf::Label>();
    _minorLabel->setFont(pf::Font::systemFont(14));
    _minorLabel->setText(text);
    _minorLabel->setTextColor(TBAppearance::activeTextColor());
    _minorLabel->sizeToFit();
    _minorLabel->setUserInteractionEnabled(false);
    // Placed on the left for now; layoutSubviews moves it right for any position without Left.
    _minorLabel->setFrame({{kTitleMargin, kMinorLabelTop}, _minorLabel->frame().size});
    addSubview(_minorLabel);
}

void TBKeyButton::setTranslucentBackground(bool translucent) {
    _translucentBackground = translucent;
    // The old background goes and the overlay is dropped before rebuilding, so only one background
    // remains. If nothing comes back, the key keeps a clear background.
    if (_backgroundView) _backgroundView->removeFromSuperview();
    _overlayView.reset();
    _backgroundView = TBAppearance::snowBackgroundViewWithFrame(bounds(), translucent, &_overlayView);
    // Index 0 keeps the background behind the title and the image.
    if (_backgroundView) insertSubview(_backgroundView, 0);
    setBackgroundColor(pf::Color::clearColor());
    layer()->setBorderColor(TBAppearance::snowThemeBlackPatternColor());
    layer()->setBorderWidth(1.0 / pf::Screen::scale());
}

void TBKeyButton::layoutSubviews() {
    pf::Button::layoutSubviews();
    const double W = bounds().size.width;
    const double H = bounds().size.height;
    // Only the Left bit counts; any other position lays out like a right-hand key.
    const bool left = (_position & TBPositionLeft) != 0;

    const auto& title = titleLabel();
    title->sizeToFit();
    const double tw = title->frame().size.width;
    const double th = title->frame().size.height;
    if (_centeredLabel) {
        // The title is centred, rounded up and moved 2 points lower. With W 136, H 56 and a 40x17
        // title, the origin is (48, 22).
        title->setFrame({{std::ceil(W / 2 - tw / 2), std::ceil(H / 2 - th / 2) + 2}, {tw, th}});
    } else {
        title->setFrame({{left ? kTitleMargin : W - tw - kTitleMargin, H - th - kTitleMargin}, {tw, th}});
        if (_minorLabel) {
            const double mw = _minorLabel->frame().size.width;
            _minorLabel->setFrame(
                {{left ? kTitleMargin : W - mw - kTitleMargin, kMinorLabelTop}, _minorLabel->frame().size});
        }
    }

    const auto& image = imageView();
    if (image->image()) {
        const bool mini = TBAppearance::VellumixMini();
        const double margin = mini ? 8 : 16;
        const pf::Size size = image->frame().size;
        // The image goes on the side opposite the title, 12 or 14 points from the top.
        image->setFrame({{left ? W - size.width - margin : margin, mini ? 12.0 : 14.0}, size});
        // The image view is raised only when it is the backmost subview.
        if (!subviews().empty() && subviews().front().get() == image.get()) bringSubviewToFront(image.get());
    }
}
