/*
 * Draws synthetic test images as four bytes per pixel. It makes a flat colour, a desktop-like
 * scene, and a photo-like scene. The desktop has a gradient wallpaper, a menu bar and windows
 * holding fake text, buttons and icons. The photo has gradients, soft blobs, a hill line and
 * textured ground. psnr measures how far two images differ. Each image takes every random choice
 * from one Random seeded by the caller, in a fixed drawing order. The same seed therefore gives
 * the same pixels, while reordering the drawing calls changes them. All drawing goes through put,
 * which clips and blends.
 */
#include "TileEncoder/TestImages.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vxenc {

namespace {

// xorshift32: the same sequence everywhere, unlike the standard distributions.
struct Random {
    // A xorshift state of zero would stay zero forever, so seed 0 is replaced by a fixed non-zero
    // value.
    uint32_t s;
    explicit Random(uint32_t seed) : s(seed ? seed : 0x9E3779B9u) {}
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    // Both ends are inclusive: range(2, 9) yields 2 through 9.
    int range(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<uint32_t>(hi - lo + 1)); }
};

struct Colour {
    int b, g, r;
};

uint8_t byteOf(double v) { return static_cast<uint8_t>(std::clamp<long>(std::lround(v), 0, 255)); }

// Writes nothing outside the image, so shapes may run past its edges. alpha moves each channel
// that fraction of the way toward c: 100 toward 200 at 0.4 gives 140. The pixel's alpha byte is
// always set to 255.
void put(Image& im, int x, int y, Colour c, double alpha = 1.0) {
    if (x < 0 || y < 0 || x >= im.width || y >= im.height) return;
    uint8_t* p = im.at(x, y);
    p[0] = byteOf(p[0] + (c.b - p[0]) * alpha);
    p[1] = byteOf(p[1] + (c.g - p[1]) * alpha);
    p[2] = byteOf(p[2] + (c.r - p[2]) * alpha);
    p[3] = 255;
}

void fillRect(Image& im, int x0, int y0, int w, int h, Colour c) {
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x) put(im, x, y, c);
}

void frameRect(Image& im, int x0, int y0, int w, int h, Colour c) {
    for (int x = x0; x < x0 + w; ++x) {
        put(im, x, y0, c);
        put(im, x, y0 + h - 1, c);
    }
    for (int y = y0; y < y0 + h; ++y) {
        put(im, x0, y, c);
        put(im, x0 + w - 1, y, c);
    }
}

// One text-like glyph in a 6 x 10 cell: a few one-pixel strokes with softened ends, as rendered
// text has.
void glyph(Image& im, int x0, int y0, Colour ink, Random& rnd) {
    // Each bit of shape adds one stroke. Bit 0 chooses a tall stem (row 0) or a short one (row 3).
    // The diagonal needs bits 6 and 7 both set (one glyph in four), and the descender needs bits 8
    // to 10 all clear (one in eight).
    uint32_t shape = rnd.next();
    int top = (shape & 1) ? 0 : 3;  // ascender or not
    if (shape & 2) {                // left stem
        for (int y = top; y < 9; ++y) put(im, x0, y0 + y, ink);
        put(im, x0, y0 + top - 1, ink, 0.4);
    }
    if (shape & 4) {  // right stem
        for (int y = 3; y < 9; ++y) put(im, x0 + 4, y0 + y, ink);
    }
    if (shape & 8) {  // top bar
        for (int x = 1; x < 4; ++x) put(im, x0 + x, y0 + 3, ink);
        put(im, x0 + 4, y0 + 3, ink, 0.5);
    }
    if (shape & 16) {  // bottom bar
        for (int x = 1; x < 4; ++x) put(im, x0 + x, y0 + 8, ink);
    }
    if (shape & 32) {  // middle bar
        for (int x = 0; x < 5; ++x) put(im, x0 + x, y0 + 5, ink, 0.85);
    }
    if ((shape & 0xC0) == 0xC0) {  // diagonal
        for (int i = 0; i < 5; ++i) put(im, x0 + i, y0 + 8 - i, ink, 0.7);
    }
    if ((shape & 0x700) == 0) {  // descender
        for (int y = 9; y < 11; ++y) put(im, x0 + 1, y0 + y, ink);
    }
}

// The line ends at a random point between a third of maxWidth and all of it past x0. Words of 2 to
// 9 glyphs advance 7 pixels per glyph, plus 5 pixels between words. A glyph is started only while
// its 6 columns fit before that end.
void textLine(Image& im, int x0, int y0, int maxWidth, Colour ink, Random& rnd) {
    int x = x0;
    int end = x0 + rnd.range(maxWidth / 3, maxWidth);
    while (x + 6 < end) {
        int word = rnd.range(2, 9);
        for (int i = 0; i < word && x + 6 < end; ++i, x += 7) glyph(im, x, y0, ink, rnd);
        x += 5;
    }
}

// Later fills cover earlier ones, so the order matters. The shadow comes first, then a 24-row
// title bar and the body. Next are the outline, a separator under the title, and three 11-pixel
// control squares 18 pixels apart from the right. Title text goes in the middle third.
void window(Image& im, int x0, int y0, int w, int h, Random& rnd) {
    const Colour frame{170, 170, 170}, title{232, 230, 228}, body{255, 255, 255}, ink{34, 34, 34};
    const Colour link{200, 100, 20}, selection{250, 215, 180}, accent{220, 120, 30}, stripe{246, 244, 242};
    // Drop shadow, title bar with its text and controls, then the contents.
    for (int i = 1; i <= 4; ++i) {
        // Shadow rows below the window are opaque black, while the column to its right fades as
        // 0.25 / i.
        fillRect(im, x0 + i, y0 + h + i - 1, w, 1, Colour{0, 0, 0});
        for (int y = y0 + i; y < y0 + h + i; ++y) put(im, x0 + w + i - 1, y, Colour{0, 0, 0}, 0.25 / i);
    }
    fillRect(im, x0, y0, w, 24, title);
    fillRect(im, x0, y0 + 24, w, h - 24, body);
    frameRect(im, x0, y0, w, h, frame);
    fillRect(im, x0 + 1, y0 + 24, w - 2, 1, frame);
    for (int i = 0; i < 3; ++i) frameRect(im, x0 + w - 20 - i * 18, y0 + 7, 11, 11, Colour{110, 110, 110});
    textLine(im, x0 + w / 3, y0 + 7, w / 3, ink, rnd);

    // Content rows sit every 16 pixels, starting 34 below the top, while a row still fits 8 pixels
    // above the bottom. kind, drawn once per window, adds stripes on alternate rows (1) or allows
    // icon rows (2). Each row is a button (1 in 12), an icon row or text (link colour 1 in 7). A
    // selection highlight (1 in 10) is drawn before and beneath any of them.
    int y = y0 + 34;
    int kind = rnd.range(0, 2);
    while (y + 16 < y0 + h - 8) {
        if (kind == 1 && ((y - y0) / 16) % 2 == 0) fillRect(im, x0 + 1, y - 3, w - 2, 16, stripe);
        if (rnd.range(0, 9) == 0) fillRect(im, x0 + 10, y - 2, w / 3, 14, selection);
        if (rnd.range(0, 11) == 0) {
            // A button: filled, bordered, light text.
            int bw = rnd.range(60, 110);
            fillRect(im, x0 + 12, y - 3, bw, 18, accent);
            frameRect(im, x0 + 12, y - 3, bw, 18, Colour{160, 80, 10});
            textLine(im, x0 + 20, y + 1, bw - 16, Colour{255, 255, 255}, rnd);
        } else if (kind == 2 && rnd.range(0, 3) == 0) {
            // An icon row: small squares with their own gradient.
            for (int i = 0; i < 5; ++i) {
                int ix = x0 + 12 + i * 40;
                // Icons stop once the next 32-pixel slot would pass the window's right edge.
                if (ix + 32 > x0 + w) break;
                Colour c{rnd.range(30, 230), rnd.range(30, 230), rnd.range(30, 230)};
                for (int yy = 0; yy < 28; ++yy)
                    for (int xx = 0; xx < 28; ++xx)
                        put(im, ix + xx, y + yy - 3, Colour{c.b + yy, c.g + yy / 2, c.r - yy});
            }
            // Together with the shared 16, an icon row takes 40 pixels.
            y += 24;
        } else {
            textLine(im, x0 + 12, y, w - 24, rnd.range(0, 6) == 0 ? link : ink, rnd);
        }
        y += 16;
    }
}

}  // namespace

Image flatImage(int width, int height, uint8_t b, uint8_t g, uint8_t r) {
    Image im(width, height);
    for (size_t i = 0; i < im.pixels.size(); i += 4) {
        im.pixels[i] = b;
        im.pixels[i + 1] = g;
        im.pixels[i + 2] = r;
        im.pixels[i + 3] = 255;
    }
    return im;
}

Image desktopImage(int width, int height, uint32_t seed) {
    Image im(width, height);
    Random rnd(seed);
    // Wallpaper: a quiet vertical gradient.
    for (int y = 0; y < height; ++y) {
        // t runs from 0 at the top to 1 at the bottom, and is guarded for height 1. B, G, R fade
        // from 170, 112, 60 down to 100, 62, 30.
        double t = height > 1 ? static_cast<double>(y) / (height - 1) : 0;
        Colour c{static_cast<int>(170 - 70 * t), static_cast<int>(112 - 50 * t), static_cast<int>(60 - 30 * t)};
        fillRect(im, 0, y, width, 1, c);
    }
    // Menu bar.
    fillRect(im, 0, 0, width, 22, Colour{238, 238, 238});
    fillRect(im, 0, 22, width, 1, Colour{190, 190, 190});
    // Menu labels start every 70 to 110 pixels while more than 80 pixels remain.
    for (int x = 12; x + 80 < width; x += rnd.range(70, 110)) textLine(im, x, 6, 60, Colour{20, 20, 20}, rnd);

    // One window per 250000 pixels, at least one: 1024 x 768 gives 3.
    int windows = std::max(1, width * height / 250000);
    for (int i = 0; i < windows; ++i) {
        // Sizes are capped to fit, at width - 8 and height - 40. Windows smaller than 64 x 48 are
        // skipped only after their sizes have been drawn, so the random sequence still advances.
        // Positions keep a 4-pixel margin and start below the menu bar at 30.
        int w = std::min(width - 8, rnd.range(std::min(width - 8, 240), std::max(240, width * 2 / 3)));
        int h = std::min(height - 40, rnd.range(std::min(height - 40, 160), std::max(160, height * 2 / 3)));
        if (w < 64 || h < 48) continue;
        int x = rnd.range(4, std::max(4, width - w - 4));
        int y = rnd.range(30, std::max(30, height - h - 4));
        window(im, x, y, w, h, rnd);
    }
    return im;
}

Image photoImage(int width, int height, uint32_t seed, int grain) {
    Image im(width, height);
    Random rnd(seed);
    struct Blob {
        double x, y, radius;
        Colour c;
    };
    std::vector<Blob> blobs;
    // Six blobs, each with a random centre, colour, and a radius from width / 12 to width / 4,
    // never below 8.
    for (int i = 0; i < 6; ++i) {
        blobs.push_back({static_cast<double>(rnd.range(0, width)), static_cast<double>(rnd.range(0, height)),
                         static_cast<double>(rnd.range(std::max(8, width / 12), std::max(9, width / 4))),
                         Colour{rnd.range(0, 255), rnd.range(0, 255), rnd.range(0, 255)}});
    }
    double phase = rnd.range(0, 628) / 100.0;
    // Texture of the ground: value noise on a 4-pixel lattice, bilinearly smoothed.
    const int cell = 4, lw = width / cell + 2, lh = height / cell + 2;
    std::vector<double> lattice(static_cast<size_t>(lw) * lh);
    for (double& v : lattice) v = rnd.range(-30, 30);
    auto texture = [&](int x, int y) {
        int cx = x / cell, cy = y / cell;
        // fx and fy take 0, 0.25, 0.5 or 0.75 within a cell and weight its four corners
        // bilinearly.
        double fx = static_cast<double>(x % cell) / cell, fy = static_cast<double>(y % cell) / cell;
        auto at = [&](int i, int j) { return lattice[static_cast<size_t>(j) * lw + i]; };
        return (at(cx, cy) * (1 - fx) + at(cx + 1, cy) * fx) * (1 - fy) +
               (at(cx, cy + 1) * (1 - fx) + at(cx + 1, cy + 1) * fx) * fy;
    };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            double u = static_cast<double>(x) / std::max(1, width), v = static_cast<double>(y) / std::max(1, height);
            // Sky-to-ground gradient with a slow wave.
            double b = 200 - 120 * v + 20 * std::sin(6.3 * u + phase);
            double g = 150 - 60 * v + 25 * std::sin(4.1 * v + 2 * u);
            double r = 90 + 100 * v + 15 * std::cos(5.0 * u - phase);
            for (const Blob& bl : blobs) {
                double dx = x - bl.x, dy = y - bl.y;
                // The Gaussian weight is 1 at the centre and about 0.61 at one radius; the 0.8
                // factor caps the pull toward the blob colour at 80%.
                double w = std::exp(-(dx * dx + dy * dy) / (2 * bl.radius * bl.radius));
                b += (bl.c.b - b) * w * 0.8;
                g += (bl.c.g - g) * w * 0.8;
                r += (bl.c.r - r) * w * 0.8;
            }
            // A hill line, with darker textured ground below it.
            double horizon = height * (0.72 + 0.08 * std::sin(u * 7 + phase) + 0.03 * std::sin(u * 23));
            if (y > horizon) {
                double t = texture(x, y);
                b = b * 0.35 + 20 + t * 0.5;
                g = g * 0.55 + 30 + t;
                r = r * 0.45 + 25 + t * 0.7;
            }
            uint8_t* p = im.at(x, y);
            // Draws a fresh value per channel only when grain is positive, so grain 0 consumes no
            // further random numbers.
            auto noise = [&] { return grain > 0 ? rnd.range(-grain, grain) : 0; };
            p[0] = byteOf(b + noise());
            p[1] = byteOf(g + noise());
            p[2] = byteOf(r + noise());
            p[3] = 255;
        }
    }
    return im;
}

// Only B, G and R are compared; alpha is skipped. Mismatched sizes give 0 and identical images
// give infinity. If every channel differs by 1, the mean squared error is 1, giving 10 log10
// 65025, about 48.13 dB.
double psnr(const Image& a, const Image& b) {
    if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size()) return 0;
    double sum = 0;
    size_t n = 0;
    for (size_t i = 0; i < a.pixels.size(); i += 4) {
        for (int c = 0; c < 3; ++c) {
            double d = static_cast<double>(a.pixels[i + c]) - b.pixels[i + c];
            sum += d * d;
        }
        n += 3;
    }
    if (sum == 0) return std::numeric_limits<double>::infinity();
    return 10 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(n)));
}

}  // namespace vxenc
