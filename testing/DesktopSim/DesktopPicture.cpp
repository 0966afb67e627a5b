/*
 * Draws a synthetic desktop frame with cairo and keeps the pen strokes drawn over it. The layout
 * and text bars come from a seeded generator re-created on each render, so a seed gives the same
 * layout every frame, while the clock digits, the drifting window, its progress bar and the cursor
 * move with the seconds argument. penDown, penDragged and penUp append points under a mutex, in
 * coordinates that pixelOf maps from -1..1 onto the image; render walks the strokes under the same
 * mutex and copies the cairo surface into an Image row by row, forcing alpha to opaque. version
 * counts every pen call.
 */
#include "DesktopSim/DesktopPicture.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vxsim {

namespace {

// A small generator of our own, so every machine draws the same desktop for a seed.
struct Random {
    uint32_t state;
    explicit Random(uint32_t seed) : state(seed * 2654435761u + 1) {}
    // Three shift-and-xor steps on the 32-bit state give the next value.
    uint32_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    // The low 24 bits over 2^24 give a value in [0, 1): 0x800000 gives 0.5.
    double unit() { return (next() & 0xFFFFFF) / double(0x1000000); }
};

// Maps 0..255 components onto cairo's 0..1 range.
void rgb(cairo_t* cr, int r, int g, int b) { cairo_set_source_rgb(cr, r / 255.0, g / 255.0, b / 255.0); }

// Rounding puts edges on whole pixels, which matters because render turns antialiasing off.
void box(cairo_t* cr, double x, double y, double w, double h) {
    cairo_rectangle(cr, std::round(x), std::round(y), std::round(w), std::round(h));
    cairo_fill(cr);
}

// Rows of word-like bars, as lines of text look from afar.
void textLines(cairo_t* cr, Random& random, double x, double y, double width, double bottom, double lineHeight) {
    // Each line spans 55% to 100% of the width. Words are 0.8 to 3.4 line heights long with gaps
    // of 0.45 line heights, the last word clipped to the line, and a line is drawn only if it fits
    // wholly above bottom.
    rgb(cr, 58, 60, 66);
    const double barHeight = std::max(2.0, std::round(lineHeight * 0.45));
    for (double line = y; line + lineHeight <= bottom; line += lineHeight) {
        const double lineWidth = width * (0.55 + 0.45 * random.unit());
        double word = x;
        while (word < x + lineWidth) {
            const double wordWidth = lineHeight * (0.8 + 2.6 * random.unit());
            box(cr, word, line, std::min(wordWidth, x + lineWidth - word), barHeight);
            word += wordWidth + lineHeight * 0.45;
        }
    }
}

void window(cairo_t* cr, double x, double y, double w, double h, double titleHeight, int bodyGrey) {
    // The shadow is drawn first, offset 3 px down and right, so the window covers all of it but
    // that edge.
    rgb(cr, 24, 28, 36);  // shadow edge
    box(cr, x + 3, y + 3, w, h);
    rgb(cr, 214, 214, 218);
    box(cr, x, y, w, titleHeight);
    const int lights[3][3] = {{236, 96, 90}, {244, 190, 80}, {98, 196, 84}};
    // Lights sit 0.7, 1.5 and 2.3 title heights from the left edge, with a radius of a quarter
    // title height.
    for (int i = 0; i < 3; ++i) {
        rgb(cr, lights[i][0], lights[i][1], lights[i][2]);
        cairo_arc(cr, std::round(x + titleHeight * (0.7 + 0.8 * i)), std::round(y + titleHeight / 2), titleHeight * 0.25,
                  0, 2 * M_PI);
        cairo_fill(cr);
    }
    rgb(cr, bodyGrey, bodyGrey, bodyGrey);
    box(cr, x, y + titleHeight, w, h - titleHeight);
}

}  // namespace

DesktopPicture::DesktopPicture(uint32_t seed) : _seed(seed) {}

void DesktopPicture::penDown(float x, float y, float pressure) {
    std::lock_guard<std::mutex> guard(_mutex);
    // A down always opens a new stroke holding its one point.
    _strokes.push_back({{x, y, pressure}});
    _penDown = true;
    ++_points;
    ++_version;
}

void DesktopPicture::penDragged(float x, float y, float pressure) {
    std::lock_guard<std::mutex> guard(_mutex);
    // A drag without a down (the down was lost with an earlier link) starts a stroke of its own.
    if (!_penDown || _strokes.empty()) {
        _strokes.push_back({});
        _penDown = true;
    }
    _strokes.back().push_back({x, y, pressure});
    ++_points;
    ++_version;
}

void DesktopPicture::penUp(float x, float y, float pressure) {
    std::lock_guard<std::mutex> guard(_mutex);
    // An up without an open stroke adds no point, yet still counts in _points and _version.
    if (_penDown && !_strokes.empty()) _strokes.back().push_back({x, y, pressure});
    _penDown = false;
    ++_points;
    ++_version;
}

size_t DesktopPicture::strokeCount() const {
    std::lock_guard<std::mutex> guard(_mutex);
    return _strokes.size();
}

size_t DesktopPicture::pointCount() const {
    std::lock_guard<std::mutex> guard(_mutex);
    return _points;
}

uint64_t DesktopPicture::version() const {
    std::lock_guard<std::mutex> guard(_mutex);
    return _version;
}

void DesktopPicture::pixelOf(float x, float y, int width, int height, double& px, double& py) {
    // x runs from -1 at the left edge to 1 at the right, and y is flipped so 1 is the top; x 0 on
    // an 800-wide image gives 400.
    px = (static_cast<double>(x) + 1) / 2 * width;
    py = (1 - static_cast<double>(y)) / 2 * height;
}

vxenc::Image DesktopPicture::render(int width, int height, double seconds) const {
    vxenc::Image image(width, height);
    // A zero or negative size returns the image without drawing.
    if (width <= 0 || height <= 0) return image;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    const double W = width, H = height;
    // The generator restarts from the seed on each call, so the order of unit() draws (menu words,
    // then the first window's text, then the second's) fixes the layout; a draw added earlier
    // would move everything after it.
    Random random(_seed);

    // Wallpaper and menu bar, with a clock that ticks every second.
    rgb(cr, 38, 52, 72);
    box(cr, 0, 0, W, H);
    const double bar = std::round(H * 0.03);
    rgb(cr, 236, 236, 238);
    box(cr, 0, 0, W, bar);
    rgb(cr, 40, 40, 44);
    double word = bar * 0.8;
    for (int i = 0; i < 6; ++i) {
        const double w = bar * (1.2 + 1.8 * random.unit());
        box(cr, word, bar * 0.3, w, bar * 0.4);
        word += w + bar * 0.8;
    }
    const int tick = static_cast<int>(std::floor(seconds));
    for (int digit = 0; digit < 4; ++digit) {
        // Digits 3 to 0 show seconds modulo 10, tens of seconds modulo 6, minutes modulo 10 and
        // tens of minutes modulo 10. At 754 s they read 1, 2, 3, 4. A digit's bar is skipped where
        // (value + segment) % 3 is 0, so value 4 drops only bar 2.
        const int value = (tick / (digit == 3 ? 1 : digit == 2 ? 10 : digit == 1 ? 60 : 600)) % (digit == 2 ? 6 : 10);
        // Digit 0 starts 5.2 bar heights from the right edge, and each later digit moves 1.1 bar
        // heights right.
        const double x = W - bar * (5.2 - digit * 1.1);
        for (int segment = 0; segment < 4; ++segment)
            if ((value + segment) % 3 != 0) box(cr, x, bar * (0.2 + 0.15 * segment), bar * 0.7, bar * 0.1);
    }

    // The document window.
    const double title = std::round(H * 0.035);
    const double ax = W * 0.05, ay = H * 0.09, aw = W * 0.5, ah = H * 0.58;
    window(cr, ax, ay, aw, ah, title, 255);
    textLines(cr, random, ax + title, ay + title * 2, aw - 2 * title, ay + ah - title, std::max(6.0, H * 0.022));

    // The second window drifts and fills a progress bar every ten seconds.
    const double bx = std::round(W * (0.47 + 0.03 * std::sin(seconds * 0.6))), by = H * 0.3, bw = W * 0.45, bh = H * 0.48;
    // The window's left edge swings by 3% of the width either side of 47%.
    window(cr, bx, by, bw, bh, title, 246);
    const int swatches[6][3] = {{220, 80, 60}, {240, 170, 50}, {90, 180, 90}, {60, 130, 210}, {120, 80, 190}, {40, 40, 40}};
    for (int i = 0; i < 6; ++i) {
        rgb(cr, swatches[i][0], swatches[i][1], swatches[i][2]);
        box(cr, bx + title + i * bw * 0.14, by + title * 2, bw * 0.11, bw * 0.11);
    }
    textLines(cr, random, bx + title, by + title * 2 + bw * 0.16, bw * 0.6, by + bh - title * 3, std::max(6.0, H * 0.022));
    rgb(cr, 200, 204, 210);
    box(cr, bx + title, by + bh - title * 1.8, bw - 2 * title, title * 0.6);
    rgb(cr, 52, 120, 246);
    // The fill is the fraction of the current ten seconds: at 23 s, 0.3 of the bar.
    box(cr, bx + title, by + bh - title * 1.8, (bw - 2 * title) * std::fmod(seconds / 10, 1.0), title * 0.6);

    // The dock.
    const double dw = W * 0.5, dh = H * 0.075, dx = (W - dw) / 2, dy = H - dh - H * 0.01;
    rgb(cr, 196, 200, 208);
    box(cr, dx, dy, dw, dh);
    // Eight icons cycle through the six swatch colours, one per eighth of the dock's width.
    for (int i = 0; i < 8; ++i) {
        const int* c = swatches[i % 6];
        rgb(cr, c[0], c[1], c[2]);
        box(cr, dx + dh * 0.15 + i * (dw / 8), dy + dh * 0.15, dh * 0.7, dh * 0.7);
    }

    // The pen's strokes, over the windows.
    {
        // The lock is held for the whole walk, so pen calls wait until the strokes are drawn.
        std::lock_guard<std::mutex> guard(_mutex);
        // kStroke's entries are passed in reverse order, index 2 as red and index 0 as blue.
        rgb(cr, kStroke[2], kStroke[1], kStroke[0]);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        const double lineWidth = std::max(3.0, H * 0.008);
        cairo_set_line_width(cr, lineWidth);
        for (const auto& stroke : _strokes) {
            if (stroke.empty()) continue;
            double px = 0, py = 0;
            pixelOf(stroke.front().x, stroke.front().y, width, height, px, py);
            // A single-point stroke becomes a filled dot whose diameter is the line width.
            if (stroke.size() == 1) {
                cairo_arc(cr, px, py, lineWidth / 2, 0, 2 * M_PI);
                cairo_fill(cr);
                continue;
            }
            cairo_move_to(cr, px, py);
            for (size_t i = 1; i < stroke.size(); ++i) {
                pixelOf(stroke[i].x, stroke[i].y, width, height, px, py);
                cairo_line_to(cr, px, py);
            }
            cairo_stroke(cr);
        }
    }

    // The cursor, last, wandering over the screen.
    const double cx = std::round(W * (0.5 + 0.38 * std::sin(seconds * 0.7))),
                 cy = std::round(H * (0.5 + 0.32 * std::sin(seconds * 1.1 + 0.5)));
    // The arrow scales with the height, with a floor of 8 px.
    const double s = std::max(8.0, H * 0.025);
    cairo_move_to(cr, cx, cy);
    cairo_line_to(cr, cx, cy + s);
    cairo_line_to(cr, cx + s * 0.28, cy + s * 0.75);
    cairo_line_to(cr, cx + s * 0.5, cy + s * 1.1);
    cairo_line_to(cr, cx + s * 0.62, cy + s * 1.03);
    cairo_line_to(cr, cx + s * 0.42, cy + s * 0.68);
    cairo_line_to(cr, cx + s * 0.75, cy + s * 0.68);
    cairo_close_path(cr);
    rgb(cr, 10, 10, 10);
    // The path is kept so the white outline follows the same arrow.
    cairo_fill_preserve(cr);
    rgb(cr, 250, 250, 250);
    cairo_set_line_width(cr, std::max(1.0, s * 0.07));
    cairo_stroke(cr);

    // Flushing finishes cairo's drawing before its pixels are read directly.
    cairo_surface_flush(surface);
    const uint8_t* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    // Rows are copied one by one because the surface stride may exceed width*4; RGB24 leaves the
    // top byte of each pixel unused, so the alpha byte is set to 0xFF afterwards.
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = data + static_cast<size_t>(y) * stride;
        uint8_t* out = image.at(0, y);
        std::memcpy(out, row, static_cast<size_t>(width) * 4);
        for (int x = 0; x < width; ++x) out[x * 4 + 3] = 0xFF;  // opaque
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return image;
}

}  // namespace vxsim
