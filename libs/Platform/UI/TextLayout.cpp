#include "Platform/UI/TextLayout.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>

#include "Platform/UI/TextDrawing.h"

namespace pf {

namespace {

const std::string kEllipsis = "\xE2\x80\xA6";

// One font map and context for the whole process, used under one lock: Pango's objects are not
// to be shared between threads unguarded, and a map of our own keeps each thread's default map
// (and its fonts) out of it. Kept for the life of the process.
std::mutex gTextMutex;

struct Shaper {
    PangoFontMap* map = nullptr;
    PangoContext* context = nullptr;
    // By font name and the pattern registered with it, without a size.
    std::map<std::string, PangoFontDescription*> faces;
    std::map<std::string, TextInk> inks;
    std::map<std::string, cairo_font_face_t*> cairoFaces;
};

Shaper& shaper() {
    static Shaper* const s = [] {
        auto* made = new Shaper;
        made->map = pango_cairo_font_map_new();
        made->context = pango_font_map_create_context(made->map);
        // Unhinted, unrounded advances: a line measures the same at every scale it is drawn at.
        pango_cairo_context_set_font_options(made->context, textFontOptions());
        pango_context_set_round_glyph_positions(made->context, FALSE);
        // The faces chosen for characters the font lacks follow the language: the same everywhere.
        pango_context_set_language(made->context, pango_language_from_string("en"));
        pango_context_set_base_dir(made->context, PANGO_DIRECTION_LTR);
        return made;
    }();
    return *s;
}

std::string faceKey(const std::string& name, std::string& pattern) {
    pattern = Font::familyForFontNamed(name);
    return name + '\n' + pattern;
}

// Under gTextMutex. The family and style the font is drawn in: the registered pattern, else the
// system's sans (bold for names that say so).
const PangoFontDescription* faceOf(const std::string& name) {
    Shaper& s = shaper();
    std::string pattern;
    const std::string key = faceKey(name, pattern);
    if (auto it = s.faces.find(key); it != s.faces.end()) return it->second;
    PangoFontDescription* d = nullptr;
    if (!pattern.empty()) {
        if (FcPattern* p = FcNameParse(reinterpret_cast<const FcChar8*>(pattern.c_str()))) {
            d = pango_fc_font_description_from_pattern(p, FALSE);
            FcPatternDestroy(p);
        }
    }
    if (!d) {
        d = pango_font_description_from_string("sans-serif");
        if (name.find("Bold") != std::string::npos) pango_font_description_set_weight(d, PANGO_WEIGHT_BOLD);
    }
    return s.faces.emplace(key, d).first->second;
}

// Under gTextMutex. One paragraph of well-formed text in the font, not wrapped.
PangoLayout* newLayout(const std::string& text, const Font& font) {
    PangoFontDescription* d = pango_font_description_copy(faceOf(font.name));
    pango_font_description_set_absolute_size(d, std::max(font.pointSize, 0.01) * PANGO_SCALE);
    PangoLayout* layout = pango_layout_new(shaper().context);
    pango_layout_set_font_description(layout, d);
    pango_font_description_free(d);
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    pango_layout_set_text(layout, text.data(), int(text.size()));
    return layout;
}

double advanceLocked(const std::string& line, const Font& font) {
    if (line.empty() || font.pointSize <= 0) return 0;
    PangoLayout* layout = newLayout(line, font);
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    g_object_unref(layout);
    return double(logical.width) / PANGO_SCALE;
}

bool isContinuationByte(const std::string& s, size_t i) {
    return i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80;
}

void trimSpacesAtEnd(std::string& s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
}

// Under gTextMutex. The line ended with "…", cut between characters so that it fits; the ellipsis
// alone when nothing else fits.
std::string ellipsizedLocked(const std::string& line, const Font& font, double width) {
    std::vector<size_t> cuts;  // where a character begins, and the end
    for (size_t i = 0; i < line.size(); ++i) {
        if (!isContinuationByte(line, i)) cuts.push_back(i);
    }
    cuts.push_back(line.size());
    auto shown = [&](size_t k) {
        std::string kept = line.substr(0, cuts[k]);
        trimSpacesAtEnd(kept);
        return kept + kEllipsis;
    };
    // The most characters that fit with the ellipsis (a line's advance grows with its characters).
    size_t lo = 0, hi = cuts.size() - 1;
    while (lo < hi) {
        const size_t mid = (lo + hi + 1) / 2;
        if (advanceLocked(shown(mid), font) <= width) {
            lo = mid;
        } else {
            hi = mid - 1;
        }
    }
    return shown(lo);
}

// Under gTextMutex. Appends the lines of one paragraph (no "\n" inside).
void wrapParagraph(const std::string& paragraph, const Font& font, double maxWidth, std::vector<std::string>& out) {
    if (maxWidth <= 0 || paragraph.empty() || advanceLocked(paragraph, font) <= maxWidth) {
        out.push_back(paragraph);
        return;
    }
    PangoLayout* layout = newLayout(paragraph, font);
    pango_layout_set_width(layout, int(std::floor(maxWidth * PANGO_SCALE)));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    // A word cut between characters is cut as it is: the line drawn is the text measured.
    PangoAttrList* attributes = pango_attr_list_new();
    pango_attr_list_insert(attributes, pango_attr_insert_hyphens_new(FALSE));
    pango_layout_set_attributes(layout, attributes);
    pango_attr_list_unref(attributes);
    bool first = true;
    for (GSList* it = pango_layout_get_lines_readonly(layout); it; it = it->next) {
        const auto* line = static_cast<const PangoLayoutLine*>(it->data);
        std::string text = paragraph.substr(size_t(line->start_index), size_t(line->length));
        // The spaces at a break hang off the line before it, however many there are.
        const bool blank = text.find_first_not_of(" \t") == std::string::npos;
        if (it->next) trimSpacesAtEnd(text);
        if (blank && !first) continue;
        first = false;
        out.push_back(std::move(text));
    }
    g_object_unref(layout);
}

}  // namespace

std::string wellFormedText(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool ok = n > 0 && i + n <= s.size() && !(n == 2 && c < 0xC2) && !(n == 4 && c > 0xF4);
        for (size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
        if (ok && n == 3) {
            const auto c1 = static_cast<unsigned char>(s[i + 1]);
            ok = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);  // overlong, surrogates
        }
        if (ok && n == 4) {
            const auto c1 = static_cast<unsigned char>(s[i + 1]);
            ok = !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
        }
        if (ok && !(n == 1 && c == 0)) {
            out.append(s, i, n);
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

double textLineHeight(const Font& font) { return font.pointSize * 1.2; }

double textAdvance(const std::string& line, const Font& font) {
    const std::string text = wellFormedText(line);
    std::lock_guard<std::mutex> lock(gTextMutex);
    return advanceLocked(text, font);
}

std::string truncatedLine(const std::string& line, const Font& font, double width) {
    const std::string text = wellFormedText(line);
    std::lock_guard<std::mutex> lock(gTextMutex);
    if (advanceLocked(text, font) <= width) return text;
    return ellipsizedLocked(text, font, width);
}

TextLines layoutText(const std::string& text, const Font& font, double maxWidth, int maxLines) {
    TextLines result;
    if (text.empty()) return result;
    const std::string clean = wellFormedText(text);
    std::lock_guard<std::mutex> lock(gTextMutex);
    size_t start = 0;
    while (start <= clean.size()) {
        size_t end = clean.find('\n', start);
        if (end == std::string::npos) end = clean.size();
        wrapParagraph(clean.substr(start, end - start), font, maxWidth, result.lines);
        start = end + 1;
    }
    if (maxLines > 0 && result.lines.size() > size_t(maxLines)) {
        result.lines.resize(size_t(maxLines));
        result.lines.back() = ellipsizedLocked(result.lines.back(), font,
                                               maxWidth > 0 ? maxWidth : std::numeric_limits<double>::infinity());
    }
    double widest = 0;
    for (const auto& line : result.lines) widest = std::max(widest, advanceLocked(line, font));
    result.size = {std::ceil(widest), std::ceil(double(result.lines.size()) * textLineHeight(font))};
    return result;
}

TextInk textInk(const Font& font) {
    std::lock_guard<std::mutex> lock(gTextMutex);
    Shaper& s = shaper();
    std::string pattern;
    const std::string key = faceKey(font.name, pattern);
    if (auto it = s.inks.find(key); it != s.inks.end()) return it->second;
    // Measured once per face, at a size where rounding is small.
    constexpr double kProbe = 100;
    TextInk ink;
    auto extent = [&](const char* probe, auto&& use) {
        PangoLayout* layout = newLayout(probe, Font{font.name, kProbe});
        PangoRectangle r;
        pango_layout_get_extents(layout, &r, nullptr);
        const double baseline = double(pango_layout_get_baseline(layout));
        if (r.height > 0) use(double(r.y) - baseline, double(r.y + r.height) - baseline);
        g_object_unref(layout);
    };
    extent("H", [&](double top, double) { ink.capHeight = -top / PANGO_SCALE / kProbe; });
    extent("gjpqy", [&](double, double bottom) { ink.descent = std::max(0.0, bottom / PANGO_SCALE / kProbe); });
    return s.inks.emplace(key, ink).first->second;
}

void appendTextPath(cairo_t* cr, const std::string& line, const Font& font, double x, double y) {
    const std::string text = wellFormedText(line);
    if (text.empty() || font.pointSize <= 0) return;
    std::lock_guard<std::mutex> lock(gTextMutex);
    PangoLayout* layout = newLayout(text, font);
    cairo_move_to(cr, x, y - double(pango_layout_get_baseline(layout)) / PANGO_SCALE);
    pango_cairo_layout_path(cr, layout);
    g_object_unref(layout);
}

std::optional<bool> fontFamilyInstalled(const std::string& pattern) {
    FcPattern* asked = FcNameParse(reinterpret_cast<const FcChar8*>(pattern.c_str()));
    if (!asked) return std::nullopt;
    FcChar8* family = nullptr;
    if (FcPatternGetString(asked, FC_FAMILY, 0, &family) != FcResultMatch) {
        FcPatternDestroy(asked);
        return std::nullopt;
    }
    const std::string wanted(reinterpret_cast<const char*>(family));
    FcConfigSubstitute(nullptr, asked, FcMatchPattern);
    FcDefaultSubstitute(asked);
    FcResult result = FcResultNoMatch;
    bool found = false;
    if (FcPattern* match = FcFontMatch(nullptr, asked, &result)) {
        FcChar8* name = nullptr;
        for (int i = 0; !found && FcPatternGetString(match, FC_FAMILY, i, &name) == FcResultMatch; ++i) {
            found = FcStrCmpIgnoreCase(name, reinterpret_cast<const FcChar8*>(wanted.c_str())) == 0;
        }
        FcPatternDestroy(match);
    }
    FcPatternDestroy(asked);
    return found;
}

cairo_font_face_t* fontFaceFor(const Font& font) {
    std::lock_guard<std::mutex> lock(gTextMutex);
    Shaper& s = shaper();
    std::string pattern;
    const std::string key = faceKey(font.name, pattern);
    if (auto it = s.cairoFaces.find(key); it != s.cairoFaces.end()) return it->second;
    // The face Pango picks for the font, which Cairo draws at any size.
    cairo_font_face_t* face = nullptr;
    PangoFontDescription* d = pango_font_description_copy(faceOf(font.name));
    pango_font_description_set_absolute_size(d, 16 * PANGO_SCALE);
    if (PangoFont* loaded = pango_font_map_load_font(s.map, s.context, d)) {
        if (cairo_scaled_font_t* scaled = pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(loaded))) {
            face = cairo_font_face_reference(cairo_scaled_font_get_font_face(scaled));
        }
        g_object_unref(loaded);
    }
    pango_font_description_free(d);
    if (!face) {
        const bool bold = font.name.find("Bold") != std::string::npos;
        face = cairo_toy_font_face_create("sans-serif", CAIRO_FONT_SLANT_NORMAL,
                                          bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    }
    return s.cairoFaces.emplace(key, face).first->second;
}

}  // namespace pf
