/*
 * Answers device and edition questions from the app info and screen bounds, builds the theme
 * colours from hex strings, fixed components and blends, and stacks the layered "snow" backgrounds
 * out of pattern-image colours. The styling methods walk a view tree and recolour labels, buttons
 * or image views. Image recolouring turns an image into a template so that the tint colour draws
 * it. The mini boarding buttons change their look while pressed through actions on one
 * process-wide target object, whose named actions call back into the static press handlers.
 */
#include "SharedUI/TBAppearance.h"

#include <algorithm>

#include "CorvaKit/Utils/TBLog.h"
#include "Platform/Foundation/AppInfo.h"
#include "Platform/UI/Image.h"
#include "SharedUI/TBColorBlending.h"

namespace {

// A string that does not parse yields opaque black instead of failing.
pf::Color hex(const char* digits) { return pf::Color::fromHex(digits).value_or(pf::Color::blackColor()); }

pf::Color pattern(const char* name) {
    auto image = pf::Image::named(name);
    TBAssert(image, "image missing");
    // Without its image the pattern shows nothing.
    return pf::Color::patternImage(image);
}

// A layer of a background view: it fills the background at whatever size that takes.
std::shared_ptr<pf::View> filledView(const pf::Rect& frame, const std::optional<pf::Color>& fill, double alpha) {
    // Each layer takes no user interaction and resizes in width and height with its parent, so a
    // layer made at the parent's bounds keeps covering it as the parent grows; without a fill only
    // the alpha is set.
    auto v = std::make_shared<pf::View>(frame);
    if (fill) v->setBackgroundColor(*fill);
    v->setAlpha(alpha);
    v->setUserInteractionEnabled(false);
    v->setAutoresizingMask(pf::AutoresizingFlexibleWidth | pf::AutoresizingFlexibleHeight);
    return v;
}

// Turns a frame into bounds at origin zero: frame (50, 80, 300, 200) gives (0, 0, 300, 200), so a
// child made with it lies exactly over its parent.
pf::Rect boundsOf(const pf::Rect& frame) { return {{0, 0}, frame.size}; }

}  // namespace

// A prefix test: rfind from position 0 can only match at the start, so a model "iPad8,1" counts
// and a model that has "iPad" only further in does not.
bool TBAppearance::iPad() { return pf::appInfo()->model.rfind("iPad", 0) == 0; }

bool TBAppearance::iPhone() {
    const std::string& m = pf::appInfo()->model;
    // Models starting with "iPod" are counted as phones too.
    return m.rfind("iPhone", 0) == 0 || m.rfind("iPod", 0) == 0;
}

// A substring test anywhere in the bundle identifier, not only at its end.
bool TBAppearance::VellumixMini() { return pf::appInfo()->bundleIdentifier.find("-Mini") != std::string::npos; }

// The longer screen side in points, whatever the current orientation.
double TBAppearance::maxScreenDimension() {
    pf::Size s = pf::Screen::bounds().size;
    return std::max(s.width, s.height);
}

// A 1366-point longer side gives true; exactly 1024 gives false.
bool TBAppearance::iPadPro() { return maxScreenDimension() > 1024; }

// Width is always the longer side and height the shorter, so a portrait 768 × 1024 screen yields
// 1024 × 768.
pf::Size TBAppearance::landscapeScreenSize() {
    pf::Size s = pf::Screen::bounds().size;
    return {std::max(s.width, s.height), std::min(s.width, s.height)};
}

pf::Color TBAppearance::defaultRedColor() { return hex("EB0048"); }
pf::Color TBAppearance::defaultGrayColor() { return hex("353331"); }
pf::Color TBAppearance::defaultDarkGrayColor() { return hex("282624"); }
pf::Color TBAppearance::lightRedColor() { return pf::Color::rgba(0.92, 0.313, 0.495, 1); }
pf::Color TBAppearance::accessoryBackgroundColor() { return pf::Color::rgba(0.388, 0.418, 0.438, 0.98); }
pf::Color TBAppearance::accessoryDarkBackgroundColor() { return pf::Color::rgba(0.208, 0.225, 0.24, 1); }
pf::Color TBAppearance::accessoryTranslucentBackgroundHighlightColor() { return pf::Color::rgba(0, 0, 0, 0.1); }
pf::Color TBAppearance::accessoryTranslucentMagicColor() { return pf::Color::rgba(0.388, 0.418, 0.438, 0.7); }
pf::Color TBAppearance::activeTextColor() { return pf::Color::rgba(0.173, 0.182, 0.198, 1); }
pf::Color TBAppearance::__v2_blueWhiteWithAlpha(double alpha) { return pf::Color::rgba(0.922, 0.922, 0.945, alpha); }
pf::Color TBAppearance::sidebarActiveTextColor(bool) { return activeTextColor(); }
// Dimmer than the active text, yet at 3:1 or more on the panel, opaque or translucent over a dark
// picture of the desktop, as a person sees it at one pixel a point: the stylus lines are read.
pf::Color TBAppearance::sidebarDisableTextColor(bool) { return activeTextColor().withAlpha(0.85); }
pf::Color TBAppearance::sidebarBackgroundColor() { return accessoryBackgroundColor(); }
pf::Color TBAppearance::sidebarDarkBackgroundColor() { return accessoryDarkBackgroundColor(); }
// Moves each channel a tenth of the way toward opaque white: (0.388, 0.418, 0.438, 0.98) becomes
// about (0.449, 0.476, 0.494, 0.982).
pf::Color TBAppearance::sidebarBackgroundActiveColor() { return blendWithWhiteWithFraction(sidebarBackgroundColor(), 0.1); }
pf::Color TBAppearance::sidebarBackgroundErrorColor() {
    // Each channel, alpha included, is the mean of the system red and the dark sidebar colour.
    return blendedColorWithFraction(pf::Color::redColor(), 0.5, sidebarDarkBackgroundColor());
}
// The hue is given in degrees scaled to the 0–1 range, here 124° of 360.
pf::Color TBAppearance::pairingGreenSuccessColor() { return pf::Color::hsb(124.0 / 360.0, 0.79, 0.76, 1); }
pf::Color TBAppearance::pairingGrayBackgroundColor() { return pf::Color::rgba(0.56, 0.56, 0.56, 1); }
pf::Color TBAppearance::ringHighlightedColor() { return pf::Color::lightGrayColor(); }

// Each call looks up its named image again and wraps it as a pattern colour.
pf::Color TBAppearance::snowThemeUltrawhitePatternColor() { return pattern("snow-theme-ultrawhite"); }
pf::Color TBAppearance::snowThemeLightbluePatternColor() { return pattern("snow-theme-lightblue"); }
pf::Color TBAppearance::snowThemeNoisePatternColor() { return pattern("snow-theme-noise-color"); }
pf::Color TBAppearance::snowThemeBlackPatternColor() { return pattern("snow-theme-black"); }

// Picks one of the two builders; both hand back the light-blue tint layer through overlayView.
std::shared_ptr<pf::View> TBAppearance::snowBackgroundViewWithFrame(const pf::Rect& frame, bool translucent,
                                                                    std::shared_ptr<pf::View>* overlayView) {
    return translucent ? translucentBackgroundViewWithFrame(frame, overlayView)
                       : legacyBackgroundViewWithFrame(frame, overlayView);
}

std::shared_ptr<pf::View> TBAppearance::translucentBackgroundViewWithFrame(const pf::Rect& frame,
                                                                           std::shared_ptr<pf::View>* overlayView) {
    auto container = std::make_shared<pf::View>(frame);
    container->setUserInteractionEnabled(false);
    pf::Rect b = boundsOf(frame);
    // The tint is 30% light-blue pattern and the noise above the blur only 5%, so the blur carries
    // most of the look.
    auto tint = filledView(b, snowThemeLightbluePatternColor(), 0.3);
    auto blur = std::make_shared<pf::VisualEffectView>(pf::VisualEffectView::BlurStyle::Light, b);
    blur->setUserInteractionEnabled(false);
    blur->setAutoresizingMask(pf::AutoresizingFlexibleWidth | pf::AutoresizingFlexibleHeight);
    auto noise = filledView(b, snowThemeNoisePatternColor(), 0.05);
    // Later subviews sit above earlier ones, so the stacking from bottom to top is tint, blur,
    // noise.
    container->addSubview(tint);
    container->addSubview(blur);
    container->addSubview(noise);
    // overlayView may be null; when given, it receives the tint layer, which also stays a subview
    // of the container.
    if (overlayView) *overlayView = tint;
    return container;
}

std::shared_ptr<pf::View> TBAppearance::legacyBackgroundViewWithFrame(const pf::Rect& frame,
                                                                      std::shared_ptr<pf::View>* overlayView) {
    auto container = std::make_shared<pf::View>(frame);
    container->setUserInteractionEnabled(false);
    // The layers are see-through each; this look is opaque, so they lie on the panel's own colour.
    container->setBackgroundColor(sidebarBackgroundColor().withAlpha(1));
    pf::Rect b = boundsOf(frame);
    // The same stacking as the translucent look, but with a stronger 40% tint and a 90% ultrawhite
    // layer where the blur was.
    auto tint = filledView(b, snowThemeLightbluePatternColor(), 0.4);
    // Made with the frame itself, as the original does.
    auto white = filledView(frame, snowThemeUltrawhitePatternColor(), 0.9);
    auto noise = filledView(b, snowThemeNoisePatternColor(), 0.05);
    container->addSubview(tint);
    container->addSubview(white);
    container->addSubview(noise);
    // As in the translucent builder, the caller gets the tint layer, not the container.
    if (overlayView) *overlayView = tint;
    return container;
}

// Depth first: a label is recoloured and its own subviews are not visited; any other view passes
// the colour on to each subview.
void TBAppearance::applyLabelColor(const pf::Color& color, pf::View* view) {
    if (!view) return;
    if (auto* label = dynamic_cast<pf::Label*>(view)) {
        label->setTextColor(color);
        return;
    }
    // `auto` gives the loop its own copy of the subview list to walk.
    auto subs = view->subviews();
    for (auto& sub : subs) applyLabelColor(color, sub.get());
}

// The same walk as applyLabelColor but stopping at buttons, so labels inside a button keep their
// colour.
void TBAppearance::applyButtonColor(const pf::Color& color, pf::View* view) {
    if (!view) return;
    if (auto* button = dynamic_cast<pf::Button*>(view)) {
        applyColor(color, button);
        return;
    }
    auto subs = view->subviews();
    for (auto& sub : subs) applyButtonColor(color, sub.get());
}

// Gives every image view reached the active text colour as its tint.
void TBAppearance::applyImageViewAppearanceToView(pf::View* view) {
    if (!view) return;
    if (auto* imageView = dynamic_cast<pf::ImageView*>(view)) {
        applyColor(activeTextColor(), imageView);
        return;
    }
    auto subs = view->subviews();
    for (auto& sub : subs) {
        // Children that are controls are skipped with their whole subtree, so images inside
        // buttons keep their own tint; the view passed in is still walked even when it is itself a
        // control.
        if (!dynamic_cast<pf::Control*>(sub.get())) applyImageViewAppearanceToView(sub.get());
    }
}

namespace {

// A null image stays null; otherwise the returned image is drawn as a template, its shape filled
// with the tint colour.
std::shared_ptr<const pf::Image> templateOf(const std::shared_ptr<const pf::Image>& image) {
    if (!image) return nullptr;
    return image->withRenderingMode(pf::Image::RenderingMode::AlwaysTemplate);
}

}  // namespace

void TBAppearance::applyColor(const pf::Color& color, pf::ImageView* imageView) {
    if (!imageView) return;
    // When the view has no image, the image is set to null again and only the tint changes.
    imageView->setImage(templateOf(imageView->image()));
    imageView->setTintColor(color);
}

void TBAppearance::applyColor(const pf::Color& color, pf::Button* button) {
    if (!button) return;
    // Only the normal-state image is converted; images set for other states keep their own
    // colours.
    button->setImage(templateOf(button->imageForState(pf::ControlStateNormal)), pf::ControlStateNormal);
    button->setTintColor(color);
}

void TBAppearance::applyLightAppearanceToButton(pf::Button* button) { applyColor(activeTextColor(), button); }

void TBAppearance::applyLightBorderToView(pf::View* view) {
    if (!view) return;
    view->layer()->setBorderColor(snowThemeUltrawhitePatternColor().withAlpha(0.75));
    // One device pixel wide: at scale 2 the border is 0.5 points, at scale 3 about 0.333.
    view->layer()->setBorderWidth(1.0 / pf::Screen::scale());
}

void TBAppearance::iPadProApplyBoardingBezelToView(pf::View* view) {
    if (!view) return;
    // A fixed 8-point radius and a 1-point white border at 5% alpha, independent of
    // defaultCornerRadius.
    view->layer()->setCornerRadius(8);
    view->layer()->setBorderColor(pf::Color::white(1, 0.05));
    view->layer()->setBorderWidth(1);
}

// Shared body of the boarding looks: radius, fill and optional border on any view, and for a
// button also the tint and the normal-state title colour.
void TBAppearance::__applyBoardingButtonAppearance(pf::View* view, const pf::Color& fill,
                                                   const std::optional<pf::Color>& border, const pf::Color& text) {
    if (!view) return;
    view->layer()->setCornerRadius(defaultCornerRadius());
    view->setBackgroundColor(fill);
    // With no border colour the layer's existing border is left as it was, not cleared.
    if (border) {
        view->layer()->setBorderColor(*border);
        view->layer()->setBorderWidth(1);
    }
    if (auto* button = dynamic_cast<pf::Button*>(view)) {
        // Unlike applyColor, a button without a normal image is left without one instead of having
        // null set.
        if (auto image = button->imageForState(pf::ControlStateNormal)) {
            button->setImage(templateOf(image), pf::ControlStateNormal);
        }
        button->setTintColor(text);
        button->setTitleColor(text, pf::ControlStateNormal);
    }
}

void TBAppearance::applyBoardingLightFilledButtonAppearance(pf::View* view) {
    // White at 20% as fill, no border, white text.
    __applyBoardingButtonAppearance(view, pf::Color::white(1, 0.2), std::nullopt, pf::Color::whiteColor());
}

void TBAppearance::applyBoardingLightFilled2ButtonAppearance(pf::View* view) {
    __applyBoardingButtonAppearance(view, pf::Color::white(0.5, 0.1), std::nullopt, pf::Color::blackColor());
}

void TBAppearance::applyBoardingDarkFilledButtonAppearance(pf::View* view) {
    // The border is clear, so it gets the 1-point width but does not show.
    __applyBoardingButtonAppearance(view, defaultGrayColor(), pf::Color::clearColor(), pf::Color::whiteColor());
}

// Sets only tint, radius and fill; the image is not turned into a template here, unlike in the
// boarding looks.
void TBAppearance::applyHaloButtonAppearance(pf::Button* button) {
    if (!button) return;
    button->setTintColor(pf::Color::whiteColor());
    button->layer()->setCornerRadius(boardingCornerRadius());
    button->setBackgroundColor(pf::Color::white(1, 0.3));
}

void TBAppearance::applyBoardingUnderlinedButtonAppearance(pf::View* view) {
    if (!view) return;
    view->setBackgroundColor(pf::Color::clearColor());
    auto* button = dynamic_cast<pf::Button*>(view);
    // A view that is not a button only gets the clear background.
    if (!button) return;
    if (auto image = button->imageForState(pf::ControlStateNormal)) {
        button->setImage(templateOf(image), pf::ControlStateNormal);
    }
    auto& label = button->titleLabel();
    // The title keeps its text and font in one run from 0 to the text's size, with only the
    // underline added.
    pf::AttributedText underlined;
    underlined.text = label->text();
    pf::AttributedText::Run run;
    run.start = 0;
    run.length = underlined.text.size();
    run.font = label->font();
    run.underline = true;
    underlined.runs.push_back(run);
    label->setAttributedText(std::move(underlined));
}

void TBAppearance::applyMiniBoardingButtonAppearance(pf::View* view) {
    if (!view) return;
    // A red outline on a clear fill; the pressed look is drawn by the target actions added below.
    view->layer()->setCornerRadius(defaultCornerRadius());
    view->setBackgroundColor(pf::Color::clearColor());
    view->layer()->setBorderColor(defaultRedColor());
    view->layer()->setBorderWidth(1);
    auto* button = dynamic_cast<pf::Button*>(view);
    if (!button) return;
    if (auto image = button->imageForState(pf::ControlStateNormal)) {
        // One template image serves the normal and highlighted states, so the tint alone decides
        // its colour in both.
        auto t = templateOf(image);
        button->setImage(t, pf::ControlStateNormal);
        button->setImage(t, pf::ControlStateHighlighted);
    }
    button->setTintColor(defaultRedColor());
    button->setTitleColor(defaultRedColor(), pf::ControlStateNormal);
    button->setTitleColor(lightRedColor(), pf::ControlStateHighlighted);
    // The target is the shared class object, whose registered action names match these strings.
    // Lifting the finger inside or outside, or a cancel, all restore the resting look, so the
    // button does not stay in its pressed look.
    button->addTarget(classTarget(), "_mini_boardingButtonDown:", pf::ControlEventTouchDown);
    button->addTarget(classTarget(), "_mini_boardingButtonUp:",
                      pf::ControlEventTouchUpInside | pf::ControlEventTouchUpOutside | pf::ControlEventTouchCancel);
}

// Pressed look: a near-white opaque fill with light-red border and tint; a null button, as when
// the sender was not a button, does nothing.
void TBAppearance::_mini_boardingButtonDown(pf::Button* button) {
    if (!button) return;
    button->setBackgroundColor(pf::Color::white(0.93, 1));
    button->layer()->setBorderColor(lightRedColor());
    button->setTintColor(lightRedColor());
}

// Restores the resting fill, border and tint that applyMiniBoardingButtonAppearance set.
void TBAppearance::_mini_boardingButtonUp(pf::Button* button) {
    if (!button) return;
    button->setBackgroundColor(pf::Color::clearColor());
    button->layer()->setBorderColor(defaultRedColor());
    button->setTintColor(defaultRedColor());
}

// A blue one-pixel outline; it always sets the normal image, so a button without one gets a null
// image.
void TBAppearance::__OFF__applyMiniBoardingButtonAppearance(pf::View* view) {
    if (!view) return;
    pf::Color blue = pf::Color::rgba(0, 0.502, 1, 1);
    view->layer()->setCornerRadius(defaultCornerRadius());
    view->setBackgroundColor(pf::Color::clearColor());
    view->layer()->setBorderColor(blue);
    view->layer()->setBorderWidth(1.0 / pf::Screen::scale());
    if (auto* button = dynamic_cast<pf::Button*>(view)) {
        button->setImage(templateOf(button->imageForState(pf::ControlStateNormal)), pf::ControlStateNormal);
        button->setTintColor(blue);
        button->setTitleColor(blue, pf::ControlStateNormal);
    }
}

// Created on the first call and shared after that. C++ runs the initialisation of a function-local
// static once, even when first calls overlap, and the object lives for the rest of the process.
const std::shared_ptr<pf::Object>& TBAppearance::classTarget() {
    class ClassTarget : public pf::Object {
    public:
        ClassTarget() {
            // Each action name maps to a lambda that casts the sender; a sender that is not a
            // Button arrives as null, and the handler returns at once.
            registerAction("_mini_boardingButtonDown:", [](pf::Object* sender) {
                TBAppearance::_mini_boardingButtonDown(dynamic_cast<pf::Button*>(sender));
            });
            registerAction("_mini_boardingButtonUp:", [](pf::Object* sender) {
                TBAppearance::_mini_boardingButtonUp(dynamic_cast<pf::Button*>(sender));
            });
        }
        // The target reports the class's name.
        const char* className() const override { return "TBAppearance"; }
    };
    static const std::shared_ptr<pf::Object> target = std::make_shared<ClassTarget>();
    return target;
}
