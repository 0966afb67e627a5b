/*
 * Serves litehtml as its document container: it measures and draws a page with cairo on the
 * GraphicsContext that litehtml passes back as its drawing handle. Fonts are heap FontFace records
 * handed out as opaque handles by create_font and freed by delete_font; measuring and drawing
 * build the same size-and-slant matrix, so widths and glyphs agree. Images are keyed by their URL
 * resolved against the document's base: load_image asks onImageWanted once per unknown URL,
 * setImage supplies the picture, and sizes and backgrounds read images_ from then on. set_clip and
 * del_clip keep a stack of rectangles that text, background and border drawing all intersect
 * before they paint.
 */
#include "Platform/Web/HTML/HTMLContainer.h"

#include <cairo.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <sstream>

#include "Platform/UI/Controls.h"
#include "Platform/Foundation/Geometry.h"
#include "Platform/UI/Graphics.h"
#include "Platform/UI/TextDrawing.h"

namespace pf {

namespace {

// litehtml's drawing handle is the address of a GraphicsContext; every drawing callback here
// relies on that.
cairo_t* cairoOf(litehtml::uint_ptr hdc) { return reinterpret_cast<GraphicsContext*>(hdc)->cairo(); }

// litehtml keeps components from 0 to 255 and cairo takes 0 to 1, so 255 becomes 1.0 and 128 about
// 0.5.
void setColor(cairo_t* cr, const litehtml::web_color& c) {
    cairo_set_source_rgba(cr, c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0);
}

// Quotes count as space here, so a family written as " 'Arial' " in a CSS list comes out as Arial;
// a string of nothing but these characters gives an empty result, which fontFor skips.
std::string trimmed(std::string s) {
    const char* space = " \t\r\n\"'";
    const size_t first = s.find_first_not_of(space);
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(space) - first + 1);
}

// The program's font for a CSS family list: the first family it has a font of, else its system
// font; bold from a weight of 600 on.
Font fontFor(const std::string& families, bool bold, double size) {
    // Families are tried in their CSS order, split at commas, and the first one the program can
    // make wins.
    std::stringstream list(families);
    std::string family;
    while (std::getline(list, family, ',')) {
        family = trimmed(family);
        if (family.empty()) continue;
        if (bold) {
            if (auto f = Font::withFamily(family, "Bold", size)) return *f;
        } else if (auto f = Font::named(family, size)) {
            return *f;
        }
    }
    // Reached when the list is empty or names no family the program has, including generic names
    // the Font lookups do not know.
    return bold ? Font::boldSystemFont(size) : Font::systemFont(size);
}

// A rounded rectangle's path (radii per corner, held within the rectangle).
void roundedRect(cairo_t* cr, const litehtml::position& p, const litehtml::border_radiuses& r) {
    const double x = p.x, y = p.y, w = p.width, h = p.height;
    // Each radius is held between 0 and half the shorter side: in a 100 by 40 box a radius of 30
    // becomes 20 and a negative one becomes 0. Only the x radii are used, so corners are circular.
    auto clampR = [&](int v) { return std::clamp(double(v), 0.0, std::min(w, h) / 2); };
    const double tl = clampR(r.top_left_x), tr = clampR(r.top_right_x), br = clampR(r.bottom_right_x),
                 bl = clampR(r.bottom_left_x);
    // A new sub-path keeps the rounded outline from joining any current point; the four arcs run
    // clockwise from the top-right corner, and close_path adds the left edge.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - tr, y + tr, tr, -M_PI / 2, 0);
    cairo_arc(cr, x + w - br, y + h - br, br, 0, M_PI / 2);
    cairo_arc(cr, x + bl, y + h - bl, bl, M_PI / 2, M_PI);
    cairo_arc(cr, x + tl, y + tl, tl, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

}  // namespace

// A font at one pixel size, with what placing its lines needs.
struct HTMLContainer::FontFace {
    // Owned elsewhere, so delete_font frees only the scaled font and the record.
    cairo_font_face_t* face = nullptr;  // the process's; not owned
    double size = 16;
    // Made by create_font for width measurement; draw_text sets face and matrix on the context
    // instead of using it.
    cairo_scaled_font_t* scaled = nullptr;
    // Kept so draw_text can turn litehtml's top-of-box position into a baseline.
    double ascent = 0;
    bool underline = false;
    bool lineThrough = false;
    bool italic = false;
};

HTMLContainer::HTMLContainer() = default;
HTMLContainer::~HTMLContainer() = default;

std::string HTMLContainer::resolve(const std::string& url, const std::string& base) const {
    // A base given by the caller wins over the document's; with neither, the URL is used as
    // written.
    const std::string& against = base.empty() ? base_ : base;
    if (against.empty()) return url;
    return litehtml::resolve(litehtml::url(against), litehtml::url(url)).string();
}

void HTMLContainer::setImage(const std::string& url, std::shared_ptr<const Image> image) {
    wanted_.erase(url);
    images_[url] = std::move(image);
}

// Null until setImage has supplied the picture for this resolved URL, so callers must treat a
// missing image as not yet loaded.
const Image* HTMLContainer::image_(const std::string& src, const std::string& base) const {
    auto it = images_.find(resolve(src, base));
    return it == images_.end() ? nullptr : it->second.get();
}

// The default style sheet for litehtml: display types, margins and font changes of the usual HTML
// elements, so that a page without its own CSS still gets block structure.
const char* HTMLContainer::masterStyleSheet() {
    return R"(
html { display: block; position: relative; }
head, meta, title, script, style, link, template, noscript { display: none; }
body { display: block; margin: 8px; }
div, address, article, aside, footer, header, main, nav, section, figure, figcaption, form, fieldset,
legend, hr, details, summary { display: block; }
center { display: block; text-align: center; }
p, dl, blockquote, figure { display: block; margin-top: 1em; margin-bottom: 1em; }
blockquote, figure { margin-left: 40px; margin-right: 40px; }
dd { display: block; margin-left: 40px; }
dt { display: block; }
h1, h2, h3, h4, h5, h6 { display: block; font-weight: bold; }
h1 { font-size: 2em; margin-top: 0.67em; margin-bottom: 0.67em; }
h2 { font-size: 1.5em; margin-top: 0.83em; margin-bottom: 0.83em; }
h3 { font-size: 1.17em; margin-top: 1em; margin-bottom: 1em; }
h4 { margin-top: 1.33em; margin-bottom: 1.33em; }
h5 { font-size: 0.83em; margin-top: 1.67em; margin-bottom: 1.67em; }
h6 { font-size: 0.67em; margin-top: 2.33em; margin-bottom: 2.33em; }
b, strong, th { font-weight: bold; }
i, em, cite, var, dfn { font-style: italic; }
u, ins { text-decoration: underline; }
s, strike, del { text-decoration: line-through; }
small { font-size: smaller; }
big { font-size: larger; }
sub { vertical-align: sub; font-size: smaller; }
sup { vertical-align: super; font-size: smaller; }
pre, code, kbd, samp, tt { font-family: monospace; }
pre { display: block; white-space: pre; margin-top: 1em; margin-bottom: 1em; }
a { color: #0645ad; text-decoration: underline; cursor: pointer; }
img { display: inline-block; }
br { display: inline-block; width: 100%; }
hr { border: 1px inset #999; margin-top: 0.5em; margin-bottom: 0.5em; }
ul, menu, dir { display: block; list-style-type: disc; margin-top: 1em; margin-bottom: 1em; padding-left: 40px; }
ol { display: block; list-style-type: decimal; margin-top: 1em; margin-bottom: 1em; padding-left: 40px; }
ul ul, ol ul { list-style-type: circle; margin-top: 0; margin-bottom: 0; }
li { display: list-item; }
table { display: table; border-collapse: separate; border-spacing: 2px; }
caption { display: table-caption; text-align: center; }
thead { display: table-header-group; vertical-align: middle; }
tbody { display: table-row-group; vertical-align: middle; }
tfoot { display: table-footer-group; vertical-align: middle; }
col { display: table-column; }
colgroup { display: table-column-group; }
tr { display: table-row; vertical-align: inherit; }
td, th { display: table-cell; vertical-align: inherit; padding: 1px; }
input, button, select, textarea { display: inline-block; }
)";
}

litehtml::uint_ptr HTMLContainer::create_font(const litehtml::tchar_t* faceName, int size, int weight,
                                              litehtml::font_style italic, unsigned int decoration,
                                              litehtml::font_metrics* fm) {
    auto* f = new FontFace();
    // Sizes below 1 pixel are raised to 1, so a zero or negative CSS size still makes a usable
    // font.
    f->size = std::max(1, size);
    f->face = fontFaceFor(fontFor(faceName ? faceName : "", weight >= 600, f->size));
    f->underline = decoration & litehtml::font_decoration_underline;
    f->lineThrough = decoration & litehtml::font_decoration_linethrough;
    f->italic = italic == litehtml::fontStyleItalic;
    cairo_matrix_t matrix, identity;
    cairo_matrix_init_scale(&matrix, f->size, f->size);
    // Italic by slanting, as the program's faces have no italic of their own.
    if (f->italic) matrix.xy = -0.2 * f->size;
    cairo_matrix_init_identity(&identity);
    // The identity device matrix means font sizes are taken in the context's user units.
    f->scaled = cairo_scaled_font_create(f->face, &matrix, &identity, textFontOptions());
    cairo_font_extents_t extents;
    cairo_scaled_font_extents(f->scaled, &extents);
    cairo_text_extents_t x;
    // The height of "x" above the baseline is minus its y bearing, since cairo's y grows downward.
    cairo_scaled_font_text_extents(f->scaled, "x", &x);
    f->ascent = extents.ascent;
    if (fm) {
        // Metrics are rounded separately, and height is the sum of the rounded parts, so height
        // always equals ascent plus descent as litehtml sees them.
        fm->ascent = int(std::lround(extents.ascent));
        fm->descent = int(std::lround(extents.descent));
        fm->height = fm->ascent + fm->descent;
        fm->x_height = int(std::lround(-x.y_bearing));
        // Spaces are asked to be drawn when a line runs through or under the text, so the
        // decoration covers the gaps between words.
        fm->draw_spaces = f->underline || f->lineThrough;
    }
    // The caller owns this handle until it passes it to delete_font.
    return reinterpret_cast<litehtml::uint_ptr>(f);
}

void HTMLContainer::delete_font(litehtml::uint_ptr hFont) {
    auto* f = reinterpret_cast<FontFace*>(hFont);
    if (!f) return;
    cairo_scaled_font_destroy(f->scaled);
    delete f;
}

int HTMLContainer::text_width(const litehtml::tchar_t* text, litehtml::uint_ptr hFont) {
    auto* f = reinterpret_cast<FontFace*>(hFont);
    if (!f || !text) return 0;
    cairo_text_extents_t e;
    cairo_scaled_font_text_extents(f->scaled, text, &e);
    // Rounded up, so a run measuring 10.2 pixels takes 11 and layout never places the next word
    // over the end of this one.
    return int(std::ceil(e.x_advance));
}

void HTMLContainer::draw_text(litehtml::uint_ptr hdc, const litehtml::tchar_t* text, litehtml::uint_ptr hFont,
                              litehtml::web_color color, const litehtml::position& pos) {
    auto* f = reinterpret_cast<FontFace*>(hFont);
    if (!f || !text) return;
    cairo_t* cr = cairoOf(hdc);
    cairo_save(cr);
    // Each clip on the stack narrows the drawable area further; save and restore undo them all
    // after the text.
    for (const auto& clip : clips_) {
        cairo_rectangle(cr, clip.x, clip.y, clip.width, clip.height);
        cairo_clip(cr);
    }
    setColor(cr, color);
    cairo_set_font_face(cr, f->face);
    cairo_matrix_t matrix;
    cairo_matrix_init_scale(&matrix, f->size, f->size);
    if (f->italic) matrix.xy = -0.2 * f->size;
    cairo_set_font_matrix(cr, &matrix);
    cairo_set_font_options(cr, textFontOptions());
    // pos.y is the top of the line box, so the ascent moves the pen to the baseline.
    const double baseline = pos.y + f->ascent;
    cairo_move_to(cr, pos.x, baseline);
    cairo_show_text(cr, text);
    // The line thickness grows with size: 16 pixels or less gives 1, a 32-pixel font gives 2.
    const double thickness = std::max(1.0, f->size / 16);
    const double width = text_width(text, hFont);
    if (f->underline) {
        // The underline sits one and a half thicknesses under the baseline, as wide as the
        // measured run.
        cairo_rectangle(cr, pos.x, baseline + thickness * 1.5, width, thickness);
        cairo_fill(cr);
    }
    if (f->lineThrough) {
        cairo_rectangle(cr, pos.x, baseline - f->ascent * 0.35, width, thickness);
        cairo_fill(cr);
    }
    cairo_restore(cr);
}

int HTMLContainer::pt_to_px(int pt) const { return int(std::lround(pt * 96.0 / 72.0)); }
int HTMLContainer::get_default_font_size() const { return 16; }
const litehtml::tchar_t* HTMLContainer::get_default_font_name() const { return "System"; }

void HTMLContainer::draw_list_marker(litehtml::uint_ptr hdc, const litehtml::list_marker& marker) {
    // A marker image is drawn as a single unrepeated background filling the marker's box, sized to
    // that box.
    if (!marker.image.empty()) {
        litehtml::background_paint bg;
        bg.image = marker.image;
        bg.baseurl = marker.baseurl ? marker.baseurl : "";
        bg.repeat = litehtml::background_repeat_no_repeat;
        bg.clip_box = bg.origin_box = bg.border_box = marker.pos;
        bg.position_x = marker.pos.x;
        bg.position_y = marker.pos.y;
        bg.image_size.width = marker.pos.width;
        bg.image_size.height = marker.pos.height;
        draw_background(hdc, bg);
        return;
    }
    cairo_t* cr = cairoOf(hdc);
    cairo_save(cr);
    setColor(cr, marker.color);
    const litehtml::position& p = marker.pos;
    switch (marker.marker_type) {
    case litehtml::list_style_type_circle:
        cairo_set_line_width(cr, 1);
        // The circle is stroked half a pixel inside the box so its 1-pixel line stays within the
        // marker's width.
        cairo_arc(cr, p.x + p.width / 2.0, p.y + p.height / 2.0, p.width / 2.0 - 0.5, 0, 2 * M_PI);
        cairo_stroke(cr);
        break;
    case litehtml::list_style_type_square:
        cairo_rectangle(cr, p.x, p.y, p.width, p.height);
        cairo_fill(cr);
        break;
    case litehtml::list_style_type_decimal:
        if (marker.font) {
            // draw_text saves and restores on its own, so the save above is undone here and the
            // return skips the final restore, keeping the two balanced.
            cairo_restore(cr);
            const std::string number = std::to_string(marker.index) + ".";
            const int w = text_width(number.c_str(), marker.font);
            auto* f = reinterpret_cast<FontFace*>(marker.font);
            litehtml::position at = p;
            // The number is right-aligned in the marker box: a 20-wide box at x 10 and a 14-wide
            // "3." start it at 16.
            at.x = p.x + p.width - w;
            // Subtracting the ascent puts the baseline, which draw_text adds back, on the bottom
            // of the marker box.
            at.y = int(p.y + p.height - f->ascent);
            draw_text(hdc, number.c_str(), marker.font, marker.color, at);
            return;
        }
        // Without a font a decimal marker is drawn as the default filled disc.
        [[fallthrough]];
    default:
        cairo_arc(cr, p.x + p.width / 2.0, p.y + p.height / 2.0, p.width / 2.0, 0, 2 * M_PI);
        cairo_fill(cr);
        break;
    }
    cairo_restore(cr);
}

void HTMLContainer::load_image(const litehtml::tchar_t* src, const litehtml::tchar_t* baseurl, bool) {
    if (!src || !*src) return;
    const std::string url = resolve(src, baseurl ? baseurl : "");
    // Each URL is announced once: known images and URLs already waiting are skipped, and insert's
    // false second marks a repeat.
    if (images_.count(url) || !wanted_.insert(url).second) return;
    if (onImageWanted) onImageWanted(url);
}

void HTMLContainer::get_image_size(const litehtml::tchar_t* src, const litehtml::tchar_t* baseurl,
                                   litehtml::size& sz) {
    const Image* image = src ? image_(src, baseurl ? baseurl : "") : nullptr;
    // An image not yet supplied reports 0 by 0, so layout proceeds and can be run again once
    // setImage provides it.
    sz.width = image ? int(std::lround(image->size().width)) : 0;
    sz.height = image ? int(std::lround(image->size().height)) : 0;
}

void HTMLContainer::draw_background(litehtml::uint_ptr hdc, const litehtml::background_paint& bg) {
    cairo_t* cr = cairoOf(hdc);
    cairo_save(cr);
    for (const auto& clip : clips_) {
        cairo_rectangle(cr, clip.x, clip.y, clip.width, clip.height);
        cairo_clip(cr);
    }
    // Painting is held to the rounded border box and then to the clip box, so colour and image
    // both respect the corners.
    roundedRect(cr, bg.border_box, bg.border_radius);
    cairo_clip(cr);
    cairo_rectangle(cr, bg.clip_box.x, bg.clip_box.y, bg.clip_box.width, bg.clip_box.height);
    cairo_clip(cr);
    // A fully transparent colour skips the paint entirely.
    if (bg.color.alpha) {
        setColor(cr, bg.color);
        cairo_paint(cr);
    }
    const Image* image = bg.image.empty() ? nullptr : image_(bg.image, bg.baseurl);
    if (image && image->pixelWidth() > 0 && bg.image_size.width > 0 && bg.image_size.height > 0) {
        // The surface wraps the image's pixels as ARGB32 rows of the image's stride, and is
        // destroyed after the fill that reads it.
        cairo_surface_t* surface = cairo_image_surface_create_for_data(
            const_cast<uint8_t*>(image->data()), CAIRO_FORMAT_ARGB32, image->pixelWidth(), image->pixelHeight(),
            int(image->stride()));
        cairo_pattern_t* pattern = cairo_pattern_create_for_surface(surface);
        cairo_matrix_t m;
        // Pattern space is reached by moving the user point to the image's origin and then scaling
        // pixels per drawn unit: a 200-pixel image drawn 100 wide gives scale 2, so 50 units right
        // of position_x reads pixel 100.
        cairo_matrix_init_scale(&m, double(image->pixelWidth()) / bg.image_size.width,
                                double(image->pixelHeight()) / bg.image_size.height);
        cairo_matrix_translate(&m, -bg.position_x, -bg.position_y);
        cairo_pattern_set_matrix(pattern, &m);
        // With no repeat only the single image rectangle is filled; each repeat mode widens the
        // filled area to the clip box along its axes and tiles the pattern there.
        double x = bg.position_x, y = bg.position_y, w = bg.image_size.width, h = bg.image_size.height;
        switch (bg.repeat) {
        case litehtml::background_repeat_repeat:
            cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
            x = bg.clip_box.x, y = bg.clip_box.y, w = bg.clip_box.width, h = bg.clip_box.height;
            break;
        case litehtml::background_repeat_repeat_x:
            cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
            x = bg.clip_box.x, w = bg.clip_box.width;
            break;
        case litehtml::background_repeat_repeat_y:
            cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
            y = bg.clip_box.y, h = bg.clip_box.height;
            break;
        default:
            break;
        }
        cairo_set_source(cr, pattern);
        cairo_rectangle(cr, x, y, w, h);
        cairo_fill(cr);
        cairo_pattern_destroy(pattern);
        cairo_surface_destroy(surface);
    }
    cairo_restore(cr);
}

void HTMLContainer::draw_borders(litehtml::uint_ptr hdc, const litehtml::borders& borders,
                                 const litehtml::position& p, bool) {
    cairo_t* cr = cairoOf(hdc);
    cairo_save(cr);
    for (const auto& clip : clips_) {
        cairo_rectangle(cr, clip.x, clip.y, clip.width, clip.height);
        cairo_clip(cr);
    }
    // A side with zero width, style none or style hidden draws nothing.
    auto visible = [](const litehtml::border& b) {
        return b.width > 0 && b.style != litehtml::border_style_none && b.style != litehtml::border_style_hidden;
    };
    // Each side as a band along its edge.
    struct Side {
        const litehtml::border& border;
        double x, y, w, h;
    };
    const Side sides[] = {
        {borders.top, double(p.x), double(p.y), double(p.width), double(borders.top.width)},
        // In doubles: a page's widths can be anything an int holds, and their sums overflow one.
        {borders.bottom, double(p.x), double(p.y) + double(p.height) - double(borders.bottom.width), double(p.width),
         double(borders.bottom.width)},
        {borders.left, double(p.x), double(p.y), double(borders.left.width), double(p.height)},
        {borders.right, double(p.x) + double(p.width) - double(borders.right.width), double(p.y),
         double(borders.right.width), double(p.height)},
    };
    // Every style draws as a solid band; sides paint in order top, bottom, left, right, so at a
    // corner the later side's colour covers the earlier one's.
    for (const Side& side : sides) {
        if (!visible(side.border)) continue;
        setColor(cr, side.border.color);
        cairo_rectangle(cr, side.x, side.y, side.w, side.h);
        cairo_fill(cr);
    }
    cairo_restore(cr);
}

void HTMLContainer::set_caption(const litehtml::tchar_t* caption) { title_ = caption ? caption : ""; }

void HTMLContainer::set_base_url(const litehtml::tchar_t* base_url) {
    // The new base is resolved against the current one, so a relative base tag builds on what came
    // before; an empty one keeps the base as it is.
    if (base_url && *base_url) base_ = resolve(base_url);
}

void HTMLContainer::link(const std::shared_ptr<litehtml::document>&, const litehtml::element::ptr&) {}

void HTMLContainer::on_anchor_click(const litehtml::tchar_t* url, const litehtml::element::ptr&) {
    // Links are resolved against the document's base before onLink hears them; an empty href is
    // ignored.
    if (url && *url && onLink) onLink(resolve(url));
}

void HTMLContainer::set_cursor(const litehtml::tchar_t*) {}

void HTMLContainer::transform_text(litehtml::tstring& text, litehtml::text_transform tt) {
    // Each char goes to the ctype function as unsigned char, since a negative char value there is
    // undefined; bytes of multibyte UTF-8 text are passed through it one by one.
    auto byte = [](auto f) { return [f](char c) { return char(f(static_cast<unsigned char>(c))); }; };
    switch (tt) {
    case litehtml::text_transform_uppercase:
        std::transform(text.begin(), text.end(), text.begin(), byte(::toupper));
        break;
    case litehtml::text_transform_lowercase:
        std::transform(text.begin(), text.end(), text.begin(), byte(::tolower));
        break;
    case litehtml::text_transform_capitalize:
        // Only the first byte of the string litehtml hands over is raised.
        if (!text.empty()) text[0] = byte(::toupper)(text[0]);
        break;
    default:
        break;
    }
}

// Style sheets of their own address are not fetched: the page is drawn with its inline styles.
void HTMLContainer::import_css(litehtml::tstring&, const litehtml::tstring&, litehtml::tstring&) {}

void HTMLContainer::set_clip(const litehtml::position& pos, const litehtml::border_radiuses&, bool, bool) {
    // Clip corners are ignored: each entry is a plain rectangle, pushed here and popped by
    // del_clip in nested order.
    clips_.push_back(pos);
}

void HTMLContainer::del_clip() {
    // A surplus del_clip on an empty stack does nothing.
    if (!clips_.empty()) clips_.pop_back();
}

void HTMLContainer::get_client_rect(litehtml::position& client) const {
    client.x = 0;
    client.y = 0;
    // The client area is the size set on the container, at the origin; media features below report
    // the same size.
    client.width = width_;
    client.height = height_;
}

std::shared_ptr<litehtml::element> HTMLContainer::create_element(const litehtml::tchar_t*, const litehtml::string_map&,
                                                                 const std::shared_ptr<litehtml::document>&) {
    // Returning null leaves litehtml to build each element its own way.
    return nullptr;
}

void HTMLContainer::get_media_features(litehtml::media_features& media) const {
    media.type = litehtml::media_type_screen;
    media.width = width_;
    media.height = height_;
    media.device_width = width_;
    media.device_height = height_;
    media.color = 8;
    media.monochrome = 0;
    media.color_index = 256;
    // The resolution of 96 matches the 96-per-72 ratio pt_to_px uses, so 12pt becomes 16 pixels
    // there.
    media.resolution = 96;
}

void HTMLContainer::get_language(litehtml::tstring& language, litehtml::tstring& culture) const {
    // Every page is treated as English with no region given.
    language = "en";
    culture = "";
}

}  // namespace pf
