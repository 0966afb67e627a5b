// Colours in device RGB with alpha, components between 0 and 1; a pattern colour tiles an image.
#pragma once

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace pf {

class Image;

struct Color {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 0;
    // Set for a pattern colour: the image it tiles (the components then tint nothing).
    std::shared_ptr<const Image> pattern;

    bool operator==(const Color& o) const {
        return red == o.red && green == o.green && blue == o.blue && alpha == o.alpha && pattern == o.pattern;
    }

    static Color rgba(double r, double g, double b, double a = 1) { return {r, g, b, a, nullptr}; }
    static Color white(double w, double a = 1) { return {w, w, w, a, nullptr}; }
    // Hue, saturation and brightness between 0 and 1.
    static Color hsb(double hue, double saturation, double brightness, double alpha = 1);
    // Six hexadecimal digits "RRGGBB" (a leading "#" is allowed); nullopt for anything else.
    static std::optional<Color> fromHex(std::string_view hex);
    // A colour that tiles the image; a null image makes a pattern of nothing (clear).
    static Color patternImage(std::shared_ptr<const Image> image);

    // The platform's named colours.
    static Color clearColor() { return {}; }
    static Color blackColor() { return white(0); }
    static Color whiteColor() { return white(1); }
    static Color darkGrayColor() { return white(1.0 / 3); }
    static Color grayColor() { return white(0.5); }
    static Color lightGrayColor() { return white(2.0 / 3); }
    static Color redColor() { return rgba(1, 0, 0); }
    static Color greenColor() { return rgba(0, 1, 0); }
    static Color blueColor() { return rgba(0, 0, 1); }
    static Color magentaColor() { return rgba(1, 0, 1); }
    static Color yellowColor() { return rgba(1, 1, 0); }

    bool isPattern() const { return pattern != nullptr; }
    Color withAlpha(double a) const {
        Color c = *this;
        c.alpha = a;
        return c;
    }
    // Hue, saturation, brightness (each 0 to 1).
    void getHSB(double& hue, double& saturation, double& brightness) const;
    // "RGBA(r, g, b, a)" or "pattern(…)".
    std::string description() const;
};

std::ostream& operator<<(std::ostream& os, const Color& c);

}  // namespace pf
