#include "Platform/UI/TextDrawing.h"

#include <cairo-ft.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <set>

#include "Platform/UI/Graphics.h"

namespace pf {

namespace {

std::atomic<TextDrawing> gDrawing{TextDrawing::Bars};

// The faces "System" and names without a file of their own are drawn in: packaged with the
// program's dependencies, the first found.
constexpr std::array kRegularFaces = {
    "/usr/share/fonts/truetype/open-sans/OpenSans-Regular.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
};
constexpr std::array kBoldFaces = {
    "/usr/share/fonts/truetype/open-sans/OpenSans-Bold.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
};

// A face and what placing a line needs of it, per point of size.
struct Face {
    cairo_font_face_t* face = nullptr;
    FT_Face ft = nullptr;  // nullptr: the library's own sans-serif, which finds its glyphs itself
    cairo_scaled_font_t* unit = nullptr;  // at one point, for advances
    double capHeight = 0.7;
    double descent = 0.2;
};


std::mutex gFaceMutex;
// Faces by file ("" + weight for the library's own sans-serif), made once and kept.
std::map<std::string, Face>& faceCache() {
    static std::map<std::string, Face> faces;
    return faces;
}
std::set<std::string>& unusableFiles() {
    static std::set<std::string> files;
    return files;
}

FT_Library freeType() {
    static FT_Library library = [] {
        FT_Library l = nullptr;
        return FT_Init_FreeType(&l) == 0 ? l : nullptr;
    }();
    return library;
}

cairo_user_data_key_t gFaceKey;

void measureFace(Face& f) {
    cairo_matrix_t size, identity;
    cairo_matrix_init_scale(&size, 1, 1);
    cairo_matrix_init_identity(&identity);
    f.unit = cairo_scaled_font_create(f.face, &size, &identity, textFontOptions());
    cairo_text_extents_t caps, tails;
    cairo_scaled_font_text_extents(f.unit, "H", &caps);
    cairo_scaled_font_text_extents(f.unit, "gjpqy", &tails);
    if (caps.height > 0) f.capHeight = -caps.y_bearing;
    if (tails.height > 0) f.descent = std::max(0.0, tails.height + tails.y_bearing);
}

// Under gFaceMutex. nullptr when the file is no font FreeType reads.
const Face* faceForFile(const std::string& path) {
    auto& cache = faceCache();
    if (auto it = cache.find(path); it != cache.end()) return &it->second;
    if (unusableFiles().count(path) || !freeType()) return nullptr;
    FT_Face ft = nullptr;
    if (FT_New_Face(freeType(), path.c_str(), 0, &ft) != 0) {
        unusableFiles().insert(path);
        return nullptr;
    }
    Face f;
    f.ft = ft;
    f.face = cairo_ft_font_face_create_for_ft_face(ft, 0);
    // The FreeType face lives as long as Cairo's.
    if (cairo_font_face_set_user_data(f.face, &gFaceKey, ft, [](void* p) { FT_Done_Face(static_cast<FT_Face>(p)); }) !=
        CAIRO_STATUS_SUCCESS) {
        cairo_font_face_destroy(f.face);
        FT_Done_Face(ft);
        unusableFiles().insert(path);
        return nullptr;
    }
    measureFace(f);
    return &cache.emplace(path, f).first->second;
}

const Face& faceFor(const Font& font) {
    const std::string file = Font::fileForFontNamed(font.name);
    std::lock_guard<std::mutex> lock(gFaceMutex);
    if (!file.empty()) {
        if (const Face* f = faceForFile(file)) return *f;
    }
    const bool bold = font.name.find("Bold") != std::string::npos;
    for (const char* path : bold ? kBoldFaces : kRegularFaces) {
        if (const Face* f = faceForFile(path)) return *f;
    }
    // No packaged face at all: the library's own sans-serif.
    const std::string key = bold ? "\n bold" : "\n regular";
    auto& cache = faceCache();
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    Face f;
    f.face = cairo_toy_font_face_create("sans-serif", CAIRO_FONT_SLANT_NORMAL,
                                        bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    measureFace(f);
    return cache.emplace(key, f).first->second;
}

// A face that has the character, of the weight asked, as fontconfig finds it among the machine's
// fonts; nullptr when none has it. Under gFaceMutex; answers are kept per character and weight.
const Face* fallbackFaceFor(char32_t c, bool bold) {
    // A configuration of our own, let go at exit (the library's shared one is never freed).
    static const struct Fonts {
        FcConfig* config = FcInitLoadConfigAndFonts();
        ~Fonts() {
            if (config) FcConfigDestroy(config);
        }
    } fonts;
    static std::map<std::pair<char32_t, bool>, const Face*> found;
    if (auto it = found.find({c, bold}); it != found.end()) return it->second;
    const Face* face = nullptr;
    if (fonts.config) {
        FcPattern* pattern = FcPatternCreate();
        FcCharSet* chars = FcCharSetCreate();
        FcCharSetAddChar(chars, c);
        FcPatternAddCharSet(pattern, FC_CHARSET, chars);
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
        FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
        FcConfigSubstitute(fonts.config, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        if (FcFontSet* set = FcFontSort(fonts.config, pattern, FcFalse, nullptr, &result)) {
            for (int i = 0; i < set->nfont && !face; ++i) {
                FcCharSet* has = nullptr;
                FcChar8* file = nullptr;
                if (FcPatternGetCharSet(set->fonts[i], FC_CHARSET, 0, &has) != FcResultMatch || !FcCharSetHasChar(has, c))
                    continue;
                if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch) continue;
                const Face* f = faceForFile(reinterpret_cast<const char*>(file));
                if (f && f->ft && FT_Get_Char_Index(f->ft, c) != 0) face = f;
            }
            FcFontSetDestroy(set);
        }
        FcCharSetDestroy(chars);
        FcPatternDestroy(pattern);
    }
    found[{c, bold}] = face;
    return face;
}

// The code point of the well-formed UTF-8 sequence at i, and its length.
char32_t codePointAt(const std::string& s, size_t i, size_t& length) {
    const auto c = static_cast<unsigned char>(s[i]);
    length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : 4;
    char32_t cp = length == 1 ? c : length == 2 ? (c & 0x1F) : length == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < length && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return cp;
}

// The text with every malformed UTF-8 sequence replaced (Cairo refuses the whole string otherwise).
std::string wellFormed(const std::string& s) {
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
        if (ok) {
            out.append(s, i, n);
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

// The text cut where the face to draw it in changes: the font's own face, and for a character it
// lacks, a face of the machine's that has it.
std::vector<std::pair<const Face*, std::string>> facesForText(const Font& font, const std::string& text) {
    const Face& own = faceFor(font);
    std::vector<std::pair<const Face*, std::string>> parts;
    const bool bold = font.name.find("Bold") != std::string::npos;
    std::lock_guard<std::mutex> lock(gFaceMutex);
    for (size_t i = 0; i < text.size();) {
        size_t length = 1;
        const char32_t c = codePointAt(text, i, length);
        const Face* face = &own;
        if (own.ft && c >= 0x20 && FT_Get_Char_Index(own.ft, c) == 0) {
            if (const Face* other = fallbackFaceFor(c, bold)) face = other;
        }
        if (parts.empty() || parts.back().first != face) parts.push_back({face, {}});
        parts.back().second.append(text, i, length);
        i += length;
    }
    return parts;
}

double advanceOf(const Face& face, const std::string& text, double size) {
    cairo_text_extents_t e;
    cairo_scaled_font_text_extents(face.unit, text.c_str(), &e);
    return e.x_advance * size;
}

bool isContinuation(const std::string& s, size_t i) {
    return i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80;
}

// The spans of one line of an attributed text: where the line lies in the text (from `cursor`
// on, which moves past it), cut where runs begin and end. An ellipsis the layout added takes the
// style of what it follows.
std::vector<TextSpan> spansOfLine(const AttributedText& attributed, size_t& cursor, const std::string& line,
                                  const Font& font, const Color& color) {
    static const std::string kEllipsis = "…";
    const std::string& text = attributed.text;
    std::string body = line;
    std::string tail;
    size_t at = text.find(body, cursor);
    if (at == std::string::npos && body.size() >= kEllipsis.size() &&
        body.compare(body.size() - kEllipsis.size(), kEllipsis.size(), kEllipsis) == 0) {
        body.resize(body.size() - kEllipsis.size());
        tail = kEllipsis;
        at = text.find(body, cursor);
    }
    if (at == std::string::npos) return {{line, font, color, false}};
    cursor = at + body.size();

    std::vector<size_t> cuts{at, at + body.size()};
    for (const auto& run : attributed.runs) {
        for (size_t edge : {run.start, run.start + run.length}) {
            while (isContinuation(text, edge)) ++edge;
            if (edge > at && edge < at + body.size()) cuts.push_back(edge);
        }
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    std::vector<TextSpan> spans;
    for (size_t i = 0; i + 1 < cuts.size(); ++i) {
        TextSpan span{text.substr(cuts[i], cuts[i + 1] - cuts[i]), font, color, false};
        // Later runs over earlier ones.
        for (const auto& run : attributed.runs) {
            if (run.start > cuts[i] || run.start + run.length < cuts[i + 1]) continue;
            if (run.font) span.font = *run.font;
            if (run.color) span.color = *run.color;
            span.underline = run.underline;
        }
        spans.push_back(std::move(span));
    }
    if (!tail.empty()) {
        if (spans.empty()) spans.push_back({"", font, color, false});
        spans.back().text += tail;
    }
    return spans;
}

}  // namespace

cairo_font_options_t* textFontOptions() {
    // Outlines as designed, advances unrounded: a line's advance is the same at every size and
    // scale, so that squeezing it to its box is exact.
    static cairo_font_options_t* options = [] {
        cairo_font_options_t* o = cairo_font_options_create();
        cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
        cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_OFF);
        return o;
    }();
    return options;
}

cairo_font_face_t* fontFaceFor(const Font& font) { return faceFor(font).face; }

void setTextDrawing(TextDrawing drawing) { gDrawing.store(drawing); }
TextDrawing textDrawing() { return gDrawing.load(); }

void drawTextLine(GraphicsContext& ctx, const std::vector<TextSpan>& spans, const Rect& box, const Font& font,
                  const Color& color, TextAlignment alignment) {
    if (textDrawing() == TextDrawing::Bars) {
        ctx.setFillColor(color.withAlpha(color.alpha * 0.5));
        ctx.fillRect({{box.origin.x, box.origin.y + font.pointSize * 0.3},
                      {box.size.width, box.size.height - font.pointSize * 0.5}});
        return;
    }
    if (box.size.width <= 0 || spans.empty()) return;
    struct Placed {
        const TextSpan* span;
        const Face* face;
        std::string text;
        double advance;
    };
    std::vector<Placed> placed;
    double total = 0;
    for (const TextSpan& span : spans) {
        if (span.text.empty() || span.font.pointSize <= 0) continue;
        for (auto& [face, text] : facesForText(span.font, wellFormed(span.text))) {
            const double advance = advanceOf(*face, text, span.font.pointSize);
            total += advance;
            placed.push_back({&span, face, std::move(text), advance});
        }
    }
    if (placed.empty() || total <= 0) return;
    const double squeeze = std::min(1.0, box.size.width / total);
    const double drawn = total * squeeze;
    double x = box.origin.x;
    if (alignment == TextAlignment::Center) x += (box.size.width - drawn) / 2;
    if (alignment == TextAlignment::Right) x += box.size.width - drawn;
    // Capitals and descenders centred in the line's box, on the line's own font.
    const Face& lineFace = faceFor(font);
    const double ink = (lineFace.capHeight + lineFace.descent) * font.pointSize;
    const double baseline = box.origin.y + (box.size.height - ink) / 2 + lineFace.capHeight * font.pointSize;
    double pen = 0;
    for (const Placed& p : placed) {
        const TextSpan& span = *p.span;
        if (span.color.alpha > 0 || span.color.pattern) {
            ctx.setFillColor(span.color);
            ctx.fillCairoPath([&](cairo_t* cr) {
                cairo_save(cr);
                cairo_translate(cr, x, baseline);
                cairo_scale(cr, squeeze, 1);
                cairo_set_font_face(cr, p.face->face);
                cairo_set_font_size(cr, span.font.pointSize);
                cairo_set_font_options(cr, textFontOptions());
                cairo_move_to(cr, pen, 0);
                cairo_text_path(cr, p.text.c_str());
                if (span.underline) {
                    const double size = span.font.pointSize;
                    cairo_new_sub_path(cr);
                    cairo_rectangle(cr, pen, std::min(0.1 * size, p.face->descent * size * 0.5), p.advance,
                                    std::max(0.06 * size, 0.5));
                }
                cairo_restore(cr);
            });
        }
        pen += p.advance;
    }
}

void drawTextLines(GraphicsContext& ctx, const TextLines& layout, const Rect& b, const Font& font, const Color& color,
                   TextAlignment alignment, const AttributedText* attributed) {
    const double lineHeight = textLineHeight(font);
    double y = b.origin.y + (b.size.height - layout.size.height) / 2;
    size_t cursor = 0;
    for (const std::string& line : layout.lines) {
        const double w = measureText(line, font).width;
        double x = 0;
        if (alignment == TextAlignment::Center) x = (b.size.width - w) / 2;
        if (alignment == TextAlignment::Right) x = b.size.width - w;
        const Rect box{{b.origin.x + x, y}, {w, lineHeight}};
        if (attributed && !attributed->runs.empty() && textDrawing() == TextDrawing::Glyphs) {
            drawTextLine(ctx, spansOfLine(*attributed, cursor, line, font, color), box, font, color, alignment);
        } else {
            drawTextLine(ctx, {{line, font, color, false}}, box, font, color, alignment);
        }
        y += lineHeight;
    }
}

}  // namespace pf
