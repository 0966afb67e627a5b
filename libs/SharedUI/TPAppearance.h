// The review screens' look: their own red, corner radius, fonts and a dark translucent background.
// Class operations only; main thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Platform/Color.h"
#include "Platform/Controls.h"
#include "Platform/Geometry.h"
#include "Platform/View.h"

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
