// The look of the screens in one place: device class, the phone edition's flag, theme colours,
// corner radii, the layered "snow" backgrounds and the styling of labels, buttons and image views.
// Class operations only; main thread (they make and touch views).
#pragma once

#include <memory>
#include <optional>

#include "Platform/UI/Color.h"
#include "Platform/UI/Controls.h"
#include "Platform/Foundation/Geometry.h"
#include "Platform/Foundation/Object.h"
#include "Platform/UI/View.h"

class TBAppearance {
public:
    TBAppearance() = delete;

    // Device class.
    static bool iPad();
    static bool iPhone();
    // The phone edition: the main bundle identifier contains "-Mini".
    static bool VellumixMini();
    static double maxScreenDimension();
    // By screen size: the longer side is above 1024 points.
    static bool iPadPro();
    static pf::Size landscapeScreenSize();

    // Colours.
    static pf::Color defaultRedColor();
    static pf::Color defaultGrayColor();
    static pf::Color defaultDarkGrayColor();
    static pf::Color lightRedColor();
    static pf::Color accessoryBackgroundColor();
    static pf::Color accessoryDarkBackgroundColor();
    static pf::Color accessoryTranslucentBackgroundHighlightColor();
    static pf::Color accessoryTranslucentMagicColor();
    static pf::Color activeTextColor();
    static pf::Color __v2_blueWhiteWithAlpha(double alpha);
    static pf::Color sidebarActiveTextColor(bool translucent);
    static pf::Color sidebarDisableTextColor(bool translucent);
    static pf::Color sidebarBackgroundColor();
    static pf::Color sidebarDarkBackgroundColor();
    static pf::Color sidebarBackgroundActiveColor();
    static pf::Color sidebarBackgroundErrorColor();
    static pf::Color pairingGreenSuccessColor();
    static pf::Color pairingGrayBackgroundColor();
    static pf::Color ringHighlightedColor();

    // Pattern colours of the theme images.
    static pf::Color snowThemeUltrawhitePatternColor();
    static pf::Color snowThemeLightbluePatternColor();
    static pf::Color snowThemeNoisePatternColor();
    static pf::Color snowThemeBlackPatternColor();

    static double defaultCornerRadius() { return 4; }
    static double boardingCornerRadius() { return 4; }

    // Backgrounds; `overlayView`, when given, receives the pattern view a caller may restyle.
    static std::shared_ptr<pf::View> snowBackgroundViewWithFrame(const pf::Rect& frame, bool translucent,
                                                                 std::shared_ptr<pf::View>* overlayView);
    static std::shared_ptr<pf::View> translucentBackgroundViewWithFrame(const pf::Rect& frame,
                                                                        std::shared_ptr<pf::View>* overlayView);
    static std::shared_ptr<pf::View> legacyBackgroundViewWithFrame(const pf::Rect& frame,
                                                                   std::shared_ptr<pf::View>* overlayView);

    // Styling.
    static void applyLabelColor(const pf::Color& color, pf::View* view);
    static void applyButtonColor(const pf::Color& color, pf::View* view);
    static void applyImageViewAppearanceToView(pf::View* view);
    static void applyColor(const pf::Color& color, pf::ImageView* imageView);
    static void applyColor(const pf::Color& color, pf::Button* button);
    static void applyLightAppearanceToButton(pf::Button* button);
    static void applyLightBorderToView(pf::View* view);
    static void iPadProApplyBoardingBezelToView(pf::View* view);
    static void __applyBoardingButtonAppearance(pf::View* view, const pf::Color& fillColor,
                                                const std::optional<pf::Color>& borderColor, const pf::Color& textColor);
    static void applyBoardingLightFilledButtonAppearance(pf::View* view);
    static void applyBoardingLightFilled2ButtonAppearance(pf::View* view);
    static void applyBoardingDarkFilledButtonAppearance(pf::View* view);
    static void applyHaloButtonAppearance(pf::Button* button);
    static void applyBoardingUnderlinedButtonAppearance(pf::View* view);
    static void applyMiniBoardingButtonAppearance(pf::View* view);
    static void _mini_boardingButtonDown(pf::Button* button);
    static void _mini_boardingButtonUp(pf::Button* button);
    static void __OFF__applyMiniBoardingButtonAppearance(pf::View* view);

    // The object that stands for the class as a control's target ("_mini_boardingButtonDown:",
    // "_mini_boardingButtonUp:"); it lives for the process.
    static const std::shared_ptr<pf::Object>& classTarget();
};
