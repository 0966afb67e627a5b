// Draws the theme's pattern images (resources/images/snow-theme-*.png): small plain tiles that
// repeat without seams, the same bytes on every run; the small icons of the modifier-key pad and
// the sidebar (sidebar-handle.png, command.png, signal_wifi_0..4.png, signal_usb.png,
// sidebar-share.png, sidebar-corvadog.png); and the drawer's row icons, plain and on a selected row
// (drawer-settings*.png, drawer-star*.png); the phone menu's icons (menu-stylus*.png,
// menu-selection.png, menu-modkeys.png); the bubble behind the sidebar's Apple Pencil note
// (applepencil-switch-info.png) and the watermark stamped on shared pictures (madewith.png); the
// boarding pages' logo and laptop (boarding-logo.png, boarding-laptop.png) and the discovery
// screen's Wi-Fi and cable icons (discovery-wifi.png, discovery-wifi-off.png, discovery-usb.png),
// the same larger for the QR-code connection's pages (wifi.png, usb.png); the two-finger gestures'
// cursors (move-cursor.png, zoom-in-cursor.png, zoom-out-cursor.png); and, given a second folder,
// the program's icon in the icon theme's sizes (NxN/apps/vellumix.png).
// scripts/draw-theme-images builds and runs it.
#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>

namespace {

constexpr int kSide = 64;

struct Grain {
    uint32_t state;
    uint32_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    // -spread .. spread
    int offset(int spread) { return int(next() % uint32_t(2 * spread + 1)) - spread; }
};

uint8_t clampByte(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// An opaque colour with a fine grain of the same strength on each channel (grey grain), or on
// each channel separately.
void fillWithGrain(cairo_surface_t* s, int r, int g, int b, int spread, bool coloured, uint32_t seed) {
    cairo_surface_flush(s);
    uint8_t* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    Grain grain{seed};
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            int dr = grain.offset(spread);
            int dg = coloured ? grain.offset(spread) : dr;
            int db = coloured ? grain.offset(spread) : dr;
            uint8_t* p = data + y * stride + x * 4;  // B, G, R, A in memory on little-endian
            p[0] = clampByte(b + db);
            p[1] = clampByte(g + dg);
            p[2] = clampByte(r + dr);
            p[3] = 255;
        }
    }
    cairo_surface_mark_dirty(s);
}

// Soft white flakes, each drawn in the neighbouring tiles too so the edges meet.
void flakes(cairo_surface_t* s, uint32_t seed, int count) {
    cairo_t* cr = cairo_create(s);
    Grain grain{seed};
    for (int i = 0; i < count; ++i) {
        double x = grain.next() % kSide, y = grain.next() % kSide;
        double radius = 1.0 + (grain.next() % 3) * 0.5;
        double alpha = 0.35 + (grain.next() % 4) * 0.1;
        for (int dx = -1; dx <= 1; ++dx) {
            for (int dy = -1; dy <= 1; ++dy) {
                cairo_arc(cr, x + dx * kSide, y + dy * kSide, radius, 0, 6.283185307179586);
                cairo_set_source_rgba(cr, 1, 1, 1, alpha);
                cairo_fill(cr);
            }
        }
    }
    cairo_destroy(cr);
}

bool write(cairo_surface_t* s, const std::string& folder, const char* name) {
    std::string path = folder + "/" + name + ".png";
    if (cairo_surface_write_to_png(s, path.c_str()) != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    std::printf("%s\n", path.c_str());
    return true;
}

struct Pt {
    double x, y;
};

// A new sub-path through the points: from the first, a line to each of the others; closed when
// asked.
void pathThrough(cairo_t* cr, std::initializer_list<Pt> points, bool closed) {
    const Pt* first = points.begin();
    cairo_move_to(cr, first->x, first->y);
    for (const Pt* p = first + 1; p != points.end(); ++p) cairo_line_to(cr, p->x, p->y);
    if (closed) cairo_close_path(cr);
}

// A new sub-path along a box's edges with rounded corners, clockwise from the top-left corner's
// arc to the bottom-left one's, left open: the caller may add to it before closing it.
void roundedBox(cairo_t* cr, double left, double top, double right, double bottom, double r) {
    const double pi = 3.141592653589793;
    cairo_new_sub_path(cr);
    cairo_arc(cr, left + r, top + r, r, pi, 1.5 * pi);
    cairo_arc(cr, right - r, top + r, r, 1.5 * pi, 2 * pi);
    cairo_arc(cr, right - r, bottom - r, r, 0, 0.5 * pi);
    cairo_arc(cr, left + r, bottom - r, r, 0.5 * pi, pi);
}

// An image of `width` by `height` pixels, transparent, with what `draw` draws on it.
template <class Draw>
cairo_surface_t* drawn(int width, int height, Draw&& draw) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(s);
    draw(cr);
    cairo_destroy(cr);
    return s;
}

struct Rgba {
    double r, g, b, a;
};

// Fills the current path and then draws its outline over the fill, `width` wide; the outline's
// colour stays the source.
void fillAndOutline(cairo_t* cr, Rgba fill, Rgba line, double width) {
    cairo_set_source_rgba(cr, fill.r, fill.g, fill.b, fill.a);
    cairo_fill_preserve(cr);
    cairo_set_source_rgba(cr, line.r, line.g, line.b, line.a);
    cairo_set_line_width(cr, width);
    cairo_stroke(cr);
}

// A stroke `width` wide from one point to another, in the current source, crossing out what lies
// under it: a clear gap `gap` wide around it keeps it readable over what it crosses.
void crossOut(cairo_t* cr, Pt from, Pt to, double gap, double width) {
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_set_line_width(cr, gap);
    pathThrough(cr, {from, to}, false);
    cairo_stroke(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_set_line_width(cr, width);
    pathThrough(cr, {from, to}, false);
    cairo_stroke(cr);
}

// The grip of the modifier-key pad: a rounded bar, drawn as a template (only its alpha counts).
cairo_surface_t* handle() {
    return drawn(5, 22, [&](cairo_t* cr) {
        const double r = 2.5;
        cairo_new_sub_path(cr);
        cairo_arc(cr, 2.5, r, r, 3.141592653589793, 0);
        cairo_arc(cr, 2.5, 22 - r, r, 0, 3.141592653589793);
        cairo_close_path(cr);
        cairo_set_source_rgba(cr, 0, 0, 0, 1);
        cairo_fill(cr);
    });
}

// The command key's symbol: a square with a loop at each corner.
cairo_surface_t* commandSymbol() {
    constexpr int side = 16;
    return drawn(side, side, [&](cairo_t* cr) {
        cairo_set_source_rgba(cr, 0.173, 0.182, 0.198, 1);
        cairo_set_line_width(cr, 1.4);
        const double a = 5.5, b = 10.5, r = 2.6;
        cairo_rectangle(cr, a, a, b - a, b - a);
        cairo_stroke(cr);
        const double pi = 3.141592653589793;
        struct Loop {
            double x, y, from, to;
        };
        for (Loop l : {Loop{a - r, a - r, 0, 1.5 * pi}, Loop{b + r, a - r, -0.5 * pi, pi},
                       Loop{b + r, b + r, pi, 2.5 * pi}, Loop{a - r, b + r, 0.5 * pi, 2 * pi}}) {
            cairo_new_sub_path(cr);
            cairo_arc(cr, l.x, l.y, r, l.from, l.to);
            cairo_stroke(cr);
        }
    });
}

// The Wi-Fi signal icon for one strength (0 to 4): four rising bars, those above the strength
// faint. Templates: only the alpha counts.
cairo_surface_t* wifiSignal(int strength) {
    return drawn(28, 24, [&](cairo_t* cr) {
        for (int bar = 0; bar < 4; ++bar) {
            const double h = 6 + bar * 5;
            cairo_rectangle(cr, 2 + bar * 7, 22 - h, 5, h);
            cairo_set_source_rgba(cr, 0, 0, 0, bar < strength ? 1 : 0.25);
            cairo_fill(cr);
        }
    });
}

// The cable icon: a plug with two pins on a cord.
cairo_surface_t* usbSignal() {
    return drawn(28, 24, [&](cairo_t* cr) {
        cairo_set_source_rgba(cr, 0, 0, 0, 1);
        cairo_rectangle(cr, 8, 6, 12, 10);
        cairo_rectangle(cr, 10, 2, 2, 4);
        cairo_rectangle(cr, 16, 2, 2, 4);
        cairo_rectangle(cr, 13, 16, 2, 7);
        cairo_fill(cr);
    });
}

// Sharing: a box with an arrow rising out of it.
cairo_surface_t* shareSymbol() {
    return drawn(24, 24, [&](cairo_t* cr) {
        cairo_set_source_rgba(cr, 0, 0, 0, 1);
        cairo_set_line_width(cr, 1.6);
        pathThrough(cr, {{8, 9}, {5, 9}, {5, 22}, {19, 22}, {19, 9}, {16, 9}}, false);
        pathThrough(cr, {{12, 15}, {12, 2}}, false);
        pathThrough(cr, {{8, 6}, {12, 2}, {16, 6}}, false);
        cairo_stroke(cr);
    });
}

// The mascot of the drawer button: a round head with two pointed ears.
cairo_surface_t* mascotSymbol() {
    return drawn(24, 24, [&](cairo_t* cr) {
        cairo_set_source_rgba(cr, 0, 0, 0, 1);
        cairo_arc(cr, 12, 14, 7, 0, 6.283185307179586);
        cairo_fill(cr);
        pathThrough(cr, {{5, 11}, {5, 2}, {11, 8}}, true);
        pathThrough(cr, {{19, 11}, {19, 2}, {13, 8}}, true);
        cairo_fill(cr);
    });
}

// The settings row's cog: a ring with eight teeth.
cairo_surface_t* cog(double grey) {
    constexpr int side = 22;
    return drawn(side, side, [&](cairo_t* cr) {
        cairo_set_source_rgba(cr, grey, grey, grey, 1);
        cairo_translate(cr, side / 2.0, side / 2.0);
        for (int i = 0; i < 8; ++i) {
            cairo_save(cr);
            cairo_rotate(cr, i * 3.141592653589793 / 4);
            cairo_rectangle(cr, -1.6, -10, 3.2, 5);
            cairo_fill(cr);
            cairo_restore(cr);
        }
        cairo_set_line_width(cr, 3);
        cairo_arc(cr, 0, 0, 5.5, 0, 2 * 3.141592653589793);
        cairo_stroke(cr);
    });
}

// The rate row's star: five points.
cairo_surface_t* star(double grey) {
    constexpr int side = 22;
    return drawn(side, side, [&](cairo_t* cr) {
        cairo_set_source_rgba(cr, grey, grey, grey, 1);
        const double pi = 3.141592653589793;
        for (int i = 0; i < 10; ++i) {
            const double r = i % 2 ? 4.2 : 10;
            const double a = -pi / 2 + i * pi / 5;
            if (i == 0) cairo_move_to(cr, 11 + r * std::cos(a), 11.5 + r * std::sin(a));
            else cairo_line_to(cr, 11 + r * std::cos(a), 11.5 + r * std::sin(a));
        }
        cairo_close_path(cr);
        cairo_fill(cr);
    });
}

// The phone menu's stylus: a pen lying from the lower left (its tip) to the upper right, filled
// when a stylus is in use, only outlined while none is chosen, crossed out while it does not draw.
// Templates: the menu tints them (red for a stylus that should draw and is not connected).
cairo_surface_t* menuStylus(bool filled, bool crossed) {
    return drawn(28, 28, [&](cairo_t* cr) {
        cairo_set_source_rgba(cr, 0, 0, 0, 1);
        cairo_set_line_width(cr, 1.6);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        pathThrough(cr, {{4, 24} /* the tip */, {7, 16}, {19, 4}, {24, 9}, {12, 21}}, true);
        if (filled) cairo_fill(cr);
        else cairo_stroke(cr);
        if (crossed) crossOut(cr, {4, 4}, {24, 24}, 5, 2);
    });
}
cairo_surface_t* menuStylusOn() { return menuStylus(true, false); }
cairo_surface_t* menuStylusOff() { return menuStylus(true, true); }
cairo_surface_t* menuStylusUnset() { return menuStylus(false, false); }

// Move and zoom: the corners of a frame with a small crosshair in its middle.
cairo_surface_t* menuSelection() {
    return drawn(28, 28, [&](cairo_t* cr) {
        cairo_set_source_rgba(cr, 0, 0, 0, 1);
        cairo_set_line_width(cr, 2);
        const double lo = 4, hi = 24, arm = 6;
        for (double x : {lo, hi}) {
            for (double y : {lo, hi}) {
                const double dx = x == lo ? arm : -arm, dy = y == lo ? arm : -arm;
                pathThrough(cr, {{x + dx, y}, {x, y}, {x, y + dy}}, false);
            }
        }
        cairo_stroke(cr);
        cairo_set_line_width(cr, 1.4);
        pathThrough(cr, {{14, 10}, {14, 18}}, false);
        pathThrough(cr, {{10, 14}, {18, 14}}, false);
        cairo_stroke(cr);
    });
}

// The modifier keys: a key cap with a small upward arrow (shift) on it.
cairo_surface_t* menuModkeys() {
    return drawn(28, 28, [&](cairo_t* cr) {
        cairo_set_source_rgba(cr, 0, 0, 0, 1);
        cairo_set_line_width(cr, 1.8);
        roundedBox(cr, 4, 5, 24, 23, 4);
        cairo_close_path(cr);
        cairo_stroke(cr);
        pathThrough(cr, {{14, 8}, {20, 14}, {17, 14}, {17, 19}, {11, 19}, {11, 14}, {8, 14}}, true);
        cairo_fill(cr);
    });
}

// The Apple Pencil note's bubble, drawn for a sidebar at the left edge: a dark rounded box whose
// nib on the left points at the drawing switch. 280 by 96, like the note's layout.
cairo_surface_t* pencilNoteBubble() {
    constexpr int w = 280, h = 96;
    constexpr double nib = 20, r = 14, inset = 4;
    return drawn(w, h, [&](cairo_t* cr) {
        const double left = nib;
        roundedBox(cr, left, inset, w - inset, h - inset, r);
        cairo_line_to(cr, left, h / 2.0 + 10);
        cairo_line_to(cr, 2, h / 2.0);
        cairo_line_to(cr, left, h / 2.0 - 10);
        cairo_close_path(cr);
        fillAndOutline(cr, {0.11, 0.12, 0.14, 0.94}, {0.28, 0.446, 0.994, 1}, 2);
    });
}

// The watermark of shared pictures: "made with Vellumix" in white on a soft dark pill, 240 by 48.
cairo_surface_t* madeWith() {
    constexpr int w = 240, h = 48;
    return drawn(w, h, [&](cairo_t* cr) {
        roundedBox(cr, 0, 0, w, h, h / 2.0);
        cairo_close_path(cr);
        cairo_set_source_rgba(cr, 0, 0, 0, 0.55);
        cairo_fill(cr);
        cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, 15);
        cairo_set_source_rgba(cr, 1, 1, 1, 0.85);
        cairo_move_to(cr, 22, 30);
        cairo_show_text(cr, "made with");
        cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
        cairo_set_font_size(cr, 20);
        cairo_set_source_rgba(cr, 1, 1, 1, 1);
        cairo_move_to(cr, 104, 31);
        cairo_show_text(cr, "Vellumix");
    });
}

// The product's mark for the boarding pages, as on the launch screen: a rounded square (corners of
// 22% of its side) with the pen nib cut out of it, 160 by 160 like the largest logo view. The pages
// tint it (a template), so the nib shows what lies behind the logo.
cairo_surface_t* boardingLogo() {
    constexpr double side = 160;
    return drawn(int(side), int(side), [&](cairo_t* cr) {
        cairo_set_source_rgba(cr, 1, 1, 1, 1);
        roundedBox(cr, 0, 0, side, side, side * 0.22);
        cairo_fill(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        pathThrough(cr,
                    {{side * 0.30, side * 0.72},
                     {side * 0.62, side * 0.24},
                     {side * 0.76, side * 0.34},
                     {side * 0.44, side * 0.82},
                     {side * 0.26, side * 0.86}},
                    true);
        cairo_fill(cr);
    });
}

// The program's icon for the desktop's menus and its window: the boarding pages' mark, in the
// theme's blue with the nib in white, drawn at each size of the icon theme (no scaled copies, so
// the small ones stay sharp).
cairo_surface_t* programIcon(int size) {
    const double side = size;
    return drawn(size, size, [&](cairo_t* cr) {
        cairo_set_source_rgba(cr, 0.13, 0.36, 0.70, 1);
        roundedBox(cr, 0, 0, side, side, side * 0.22);
        cairo_fill(cr);
        cairo_set_source_rgba(cr, 1, 1, 1, 1);
        pathThrough(cr,
                    {{side * 0.30, side * 0.72},
                     {side * 0.62, side * 0.24},
                     {side * 0.76, side * 0.34},
                     {side * 0.44, side * 0.82},
                     {side * 0.26, side * 0.86}},
                    true);
        cairo_fill(cr);
    });
}

// The desktop computer of the install and run pages: a laptop's screen over its base, in a grey
// that reads on the dark pages and on the white sheet alike. 360 by 230, like its view; the screen
// leaves room for the logo that moves onto it.
cairo_surface_t* boardingLaptop() {
    constexpr int w = 360, h = 230;
    return drawn(w, h, [&](cairo_t* cr) {
        const double grey = 0.62;
        roundedBox(cr, 70, 20, 290, 186, 10);
        cairo_close_path(cr);
        fillAndOutline(cr, {grey, grey, grey, 0.18}, {grey, grey, grey, 1}, 5);
        pathThrough(cr, {{32, 194}, {328, 194}, {314, 210}, {46, 210}}, true);
        cairo_fill(cr);
        // The finger notch at the front of the base.
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        cairo_rectangle(cr, 160, 194, 40, 4);
        cairo_fill(cr);
    });
}

// The Wi-Fi fan of the discovery screen: a dot under three rising arcs; with no known network the
// arcs are faint and a stroke crosses them. Templates, 64 by 64 (the screen shows them at 64 and
// at 24).
cairo_surface_t* wifiFan(bool known, int side) {
    const double pi = 3.141592653589793;
    return drawn(side, side, [&](cairo_t* cr) {
        cairo_scale(cr, side / 64.0, side / 64.0);
        const double cx = 32, cy = 50;
        cairo_set_source_rgba(cr, 1, 1, 1, known ? 1 : 0.4);
        cairo_arc(cr, cx, cy, 4.5, 0, 2 * pi);
        cairo_fill(cr);
        cairo_set_line_width(cr, 6);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        for (double r : {14.0, 25.0, 36.0}) {
            cairo_new_sub_path(cr);
            cairo_arc(cr, cx, cy, r, 1.25 * pi, 1.75 * pi);
        }
        cairo_stroke(cr);
        if (!known) {
            cairo_set_source_rgba(cr, 1, 1, 1, 1);
            crossOut(cr, {12, 8}, {52, 56}, 12, 5);
        }
    });
}
cairo_surface_t* discoveryWifiKnown() { return wifiFan(true, 64); }
cairo_surface_t* discoveryWifiOff() { return wifiFan(false, 64); }

// The cable way of the discovery screen: a plug with two pins on its cord, the sidebar's cable
// icon at the Wi-Fi fan's size. Template, 64 by 64.
cairo_surface_t* cablePlug(int side) {
    return drawn(side, side, [&](cairo_t* cr) {
        cairo_scale(cr, side / 64.0, side / 64.0);
        cairo_set_source_rgba(cr, 1, 1, 1, 1);
        roundedBox(cr, 18, 18, 46, 42, 4);
        cairo_close_path(cr);
        cairo_rectangle(cr, 23, 6, 5, 12);
        cairo_rectangle(cr, 36, 6, 5, 12);
        cairo_rectangle(cr, 29, 42, 6, 18);
        cairo_fill(cr);
    });
}
cairo_surface_t* discoveryUsb() { return cablePlug(64); }

// The pages of the QR-code connection show the same Wi-Fi fan and plug larger, 96 by 96.
cairo_surface_t* pageWifi() { return wifiFan(true, 96); }
cairo_surface_t* pageUsb() { return cablePlug(96); }

// The cursors of the two-finger gestures, 40 by 40; templates (they are filled with the gestures'
// colour). Move: four arrows out of the middle.
cairo_surface_t* moveCursor() {
    constexpr int side = 40;
    const double pi = 3.141592653589793;
    return drawn(side, side, [&](cairo_t* cr) {
        cairo_set_source_rgba(cr, 0, 0, 0, 1);
        cairo_translate(cr, 20, 20);
        for (int i = 0; i < 4; ++i) {
            cairo_save(cr);
            cairo_rotate(cr, i * pi / 2);
            cairo_rectangle(cr, -1.75, -12, 3.5, 12);
            pathThrough(cr, {{0, -19}, {6, -12}, {-6, -12}}, true);
            cairo_fill(cr);
            cairo_restore(cr);
        }
    });
}

// Zoom: a magnifying glass with a plus or a minus in its lens. The lens's centre lies 4 points up
// and left of the image's, where the gesture puts the point between the fingers.
cairo_surface_t* zoomCursor(bool in) {
    constexpr int side = 40;
    const double pi = 3.141592653589793;
    return drawn(side, side, [&](cairo_t* cr) {
        cairo_set_source_rgba(cr, 0, 0, 0, 1);
        const double c = 16, r = 11;
        cairo_set_line_width(cr, 3.5);
        cairo_arc(cr, c, c, r, 0, 2 * pi);
        cairo_stroke(cr);
        cairo_set_line_width(cr, 6);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        pathThrough(cr, {{c + r * 0.78, c + r * 0.78}, {36, 36}}, false);
        cairo_stroke(cr);
        cairo_set_line_width(cr, 3);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
        pathThrough(cr, {{c - 6, c}, {c + 6, c}}, false);
        if (in) pathThrough(cr, {{c, c - 6}, {c, c + 6}}, false);
        cairo_stroke(cr);
    });
}
cairo_surface_t* zoomInCursor() { return zoomCursor(true); }
cairo_surface_t* zoomOutCursor() { return zoomCursor(false); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s FOLDER [ICON-THEME-FOLDER]\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    bool ok = true;
    if (argc == 3) {
        // The sizes the icon theme's hicolor folders hold, each in NxN/apps/vellumix.png.
        for (int size : {16, 22, 24, 32, 36, 48, 64, 72, 96, 128, 192, 256, 512}) {
            const std::string apps = std::string(argv[2]) + "/" + std::to_string(size) + "x" + std::to_string(size) + "/apps";
            cairo_surface_t* s = programIcon(size);
            ok = write(s, apps, "vellumix") && ok;
            cairo_surface_destroy(s);
        }
    }
    struct Tile {
        const char* name;
        int r, g, b, spread;
        bool coloured;
        int flakeCount;
    };
    const Tile tiles[] = {
        {"snow-theme-ultrawhite", 250, 250, 252, 2, false, 0},
        {"snow-theme-lightblue", 208, 224, 240, 3, false, 12},
        {"snow-theme-noise-color", 128, 128, 128, 127, true, 0},
        {"snow-theme-black", 22, 22, 24, 3, false, 0},
    };
    uint32_t seed = 0x5EED1234;
    for (const Tile& t : tiles) {
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSide, kSide);
        fillWithGrain(s, t.r, t.g, t.b, t.spread, t.coloured, seed++);
        if (t.flakeCount) flakes(s, seed++, t.flakeCount);
        ok = write(s, folder, t.name) && ok;
        cairo_surface_destroy(s);
    }
    struct Icon {
        cairo_surface_t* (*make)();
        const char* name;
    };
    for (Icon icon : {Icon{handle, "sidebar-handle"}, Icon{commandSymbol, "command"}, Icon{usbSignal, "signal_usb"},
                      Icon{shareSymbol, "sidebar-share"}, Icon{mascotSymbol, "sidebar-corvadog"},
                      Icon{menuStylusOn, "menu-stylus"}, Icon{menuStylusOff, "menu-stylus-off"},
                      Icon{menuStylusOff, "menu-stylus-off-red"}, Icon{menuStylusUnset, "menu-stylus-unset"},
                      Icon{menuSelection, "menu-selection"}, Icon{menuModkeys, "menu-modkeys"},
                      Icon{pencilNoteBubble, "applepencil-switch-info"}, Icon{madeWith, "madewith"},
                      Icon{boardingLogo, "boarding-logo"}, Icon{boardingLaptop, "boarding-laptop"},
                      Icon{discoveryWifiKnown, "discovery-wifi"}, Icon{discoveryWifiOff, "discovery-wifi-off"},
                      Icon{discoveryUsb, "discovery-usb"}, Icon{pageWifi, "wifi"}, Icon{pageUsb, "usb"},
                      Icon{moveCursor, "move-cursor"}, Icon{zoomInCursor, "zoom-in-cursor"},
                      Icon{zoomOutCursor, "zoom-out-cursor"}}) {
        cairo_surface_t* s = icon.make();
        ok = write(s, folder, icon.name) && ok;
        cairo_surface_destroy(s);
    }
    for (int strength = 0; strength <= 4; ++strength) {
        cairo_surface_t* s = wifiSignal(strength);
        ok = write(s, folder, ("signal_wifi_" + std::to_string(strength)).c_str()) && ok;
        cairo_surface_destroy(s);
    }
    struct RowIcon {
        cairo_surface_t* (*make)(double grey);
        double grey;
        const char* name;
    };
    for (RowIcon icon : {RowIcon{cog, 0.45, "drawer-settings"}, RowIcon{cog, 1.0, "drawer-settings-highlighted"},
                         RowIcon{star, 0.45, "drawer-star"}, RowIcon{star, 1.0, "drawer-star-highlighted"}}) {
        cairo_surface_t* s = icon.make(icon.grey);
        ok = write(s, folder, icon.name) && ok;
        cairo_surface_destroy(s);
    }
    return ok ? 0 : 1;
}
