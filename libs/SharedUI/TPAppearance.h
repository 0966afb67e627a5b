// The review screens' look: their own red, corner radius, fonts and a dark translucent background.
// Class operations only; main thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Platform/UI/Color.h"
#include "Platform/UI/Controls.h"
#include "Platform/Foundation/Geometry.h"
#include "Platform/UI/View.h"

class TPAppearance {
public:
    TPAppearance() = delete;

    static std::string hexDefaultRedColor() { return "EB0C50"; }
    static pf::Color defaultRedColor();
    static double defaultCornerRadius() { return 8; }
    static pf::Size landscapeScreenSize();

    // nullopt (after an assertion line) when the font is not among the program's resources.
    static std::optional<pf::Font> fontGothamRoundedMedium(double size);
    static std::optional<pf::Font> fontOpenSansRegular(double size);
    static std::optional<pf::Font> fontOpenSansSemibold(double size);
    static std::optional<pf::Font> fontOpenSansItalic(double size);
    static std::optional<pf::Font> fontOpenSansBold(double size);

    static std::shared_ptr<pf::View> translucentBackgroundViewWithFrame(const pf::Rect& frame,
                                                                        std::shared_ptr<pf::View>* overlayView);
};
