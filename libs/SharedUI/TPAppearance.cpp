/*
 * Builds the review screens' colours, fonts and background view from fixed values. A colour falls
 * back to black when its hex text does not parse, and each font is looked up by its resource name.
 * The background is a container holding three layers stacked over each other.
 */
#include "SharedUI/TPAppearance.h"

#include "CorvaKit/Utils/TBLog.h"
#include "SharedUI/TBAppearance.h"

namespace {

// Looks the font up by name. A missing font fails the assertion and answers nullopt, so every
// caller must handle an absent font.
std::optional<pf::Font> font(const char* name, double size) {
    auto r = pf::Font::named(name, size);
    if (!TBAssert(r, "font is nil")) return std::nullopt;
    return r;
}

}  // namespace

pf::Color TPAppearance::defaultRedColor() {
    return pf::Color::fromHex(hexDefaultRedColor()).value_or(pf::Color::blackColor());
}

pf::Size TPAppearance::landscapeScreenSize() { return TBAppearance::landscapeScreenSize(); }

std::optional<pf::Font> TPAppearance::fontGothamRoundedMedium(double size) { return font("GothamRounded-Medium", size); }
std::optional<pf::Font> TPAppearance::fontOpenSansRegular(double size) { return font("OpenSans", size); }
std::optional<pf::Font> TPAppearance::fontOpenSansSemibold(double size) { return font("OpenSans-Semibold", size); }
std::optional<pf::Font> TPAppearance::fontOpenSansItalic(double size) { return font("OpenSans-Italic", size); }
std::optional<pf::Font> TPAppearance::fontOpenSansBold(double size) { return font("OpenSans-Bold", size); }

std::shared_ptr<pf::View> TPAppearance::translucentBackgroundViewWithFrame(const pf::Rect& frame,
                                                                           std::shared_ptr<pf::View>* overlayView) {
    // Every layer ignores touches, so touches pass on to the views behind the background. Each
    // layer fills the container's bounds, with its origin at zero, rather than taking the frame's
    // origin.
    auto container = std::make_shared<pf::View>(frame);
    container->setUserInteractionEnabled(false);
    pf::Rect b{{0, 0}, frame.size};
    auto tint = std::make_shared<pf::View>(b);
    tint->setBackgroundColor(pf::Color::fromHex("272727").value_or(pf::Color::blackColor()));
    tint->setAlpha(0.85);
    tint->setUserInteractionEnabled(false);
    auto blur = std::make_shared<pf::VisualEffectView>(pf::VisualEffectView::BlurStyle::Dark, b);
    blur->setUserInteractionEnabled(false);
    auto top = std::make_shared<pf::View>(b);
    top->setAlpha(0.05);
    top->setUserInteractionEnabled(false);
    // Added in this order, the faint top layer lies above the blur, and the blur lies above the
    // tint. When the caller passes an overlay pointer, it receives the tint layer.
    container->addSubview(tint);
    container->addSubview(blur);
    container->addSubview(top);
    if (overlayView) *overlayView = tint;
    return container;
}
