/*
 * Builds and inspects RGBA colours: hsb and getHSB convert between hue, saturation and brightness
 * and the stored components, and fromHex parses six hex digits. patternImage makes an image-tiling
 * colour, and description prints either form.
 */
#include "Platform/UI/Color.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>

namespace pf {

Color Color::hsb(double h, double s, double v, double a) {
    // Wraps the hue into [0, 1): 1.25 becomes 0.25 and -0.25 becomes 0.75.
    h = h - std::floor(h);
    s = std::clamp(s, 0.0, 1.0);
    v = std::clamp(v, 0.0, 1.0);
    double sector = h * 6;
    // The % 6 covers a hue that rounds to exactly 1 after wrapping: sector is then 6, and it maps
    // to case 0 with f = 0.
    int i = int(std::floor(sector)) % 6;
    double f = sector - std::floor(sector);
    double p = v * (1 - s);
    double q = v * (1 - s * f);
    double t = v * (1 - s * (1 - f));
    // Worked case: hue 0.5, saturation 1, brightness 1 gives sector 3, f = 0, p = 0, q = 1, so
    // case 3 returns (0, 1, 1).
    switch (i) {
        case 0: return rgba(v, t, p, a);
        case 1: return rgba(q, v, p, a);
        case 2: return rgba(p, v, t, a);
        case 3: return rgba(p, q, v, a);
        case 4: return rgba(t, p, v, a);
        default: return rgba(v, p, q, a);
    }
}

std::optional<Color> Color::fromHex(std::string_view hex) {
    if (!hex.empty() && hex.front() == '#') hex.remove_prefix(1);
    // Only one leading '#' is stripped, so "##112233" is rejected by the length check.
    if (hex.size() != 6) return std::nullopt;
    int bytes[3];
    for (int i = 0; i < 3; ++i) {
        int v = 0;
        for (int k = 0; k < 2; ++k) {
            char ch = hex[size_t(i * 2 + k)];
            int digit;
            if (ch >= '0' && ch <= '9') {
                digit = ch - '0';
            } else if (ch >= 'a' && ch <= 'f') {
                digit = ch - 'a' + 10;
            } else if (ch >= 'A' && ch <= 'F') {
                digit = ch - 'A' + 10;
            } else {
                return std::nullopt;
            }
            // Two digits per byte, high first: "FF8000" gives 255, 128, 0, so the result is (1,
            // 128/255, 0) with alpha always 1.
            v = v * 16 + digit;
        }
        bytes[i] = v;
    }
    return rgba(bytes[0] / 255.0, bytes[1] / 255.0, bytes[2] / 255.0, 1);
}

Color Color::patternImage(std::shared_ptr<const Image> image) {
    Color c;
    // A null image gives alpha 0 with all components 0, which compares equal to clearColor.
    c.alpha = image ? 1 : 0;
    c.pattern = std::move(image);
    return c;
}

void Color::getHSB(double& h, double& s, double& v) const {
    double mx = std::max({red, green, blue});
    double mn = std::min({red, green, blue});
    double delta = mx - mn;
    v = mx;
    s = mx > 0 ? delta / mx : 0;
    // Greys, black included, have hue 0; black also gets saturation 0 because mx is 0.
    if (delta == 0) {
        h = 0;
        return;
    }
    if (mx == red) {
        h = (green - blue) / delta;
    } else if (mx == green) {
        h = 2 + (blue - red) / delta;
    } else {
        h = 4 + (red - green) / delta;
    }
    h /= 6;
    // Worked case: (1, 0, 0.5) has red largest, so h = (0 - 0.5) / 1 / 6 ≈ -0.083, which wraps to
    // about 0.917.
    if (h < 0) h += 1;
}

std::string Color::description() const {
    char buf[96];
    if (pattern) {
        std::snprintf(buf, sizeof buf, "pattern(%p)", static_cast<const void*>(pattern.get()));
    } else {
        std::snprintf(buf, sizeof buf, "RGBA(%g, %g, %g, %g)", red, green, blue, alpha);
    }
    return buf;
}

std::ostream& operator<<(std::ostream& os, const Color& c) { return os << c.description(); }

}  // namespace pf
