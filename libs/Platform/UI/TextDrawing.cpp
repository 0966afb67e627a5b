#include "Platform/UI/TextDrawing.h"

#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "Platform/UI/Graphics.h"

namespace pf {

namespace {

std::atomic<TextDrawing> gDrawing{TextDrawing::Bars};

bool isDrawnContinuationByte(const std::string& s, size_t i) {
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
            while (isDrawnContinuationByte(text, edge)) ++edge;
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
        double advance;
    };
    std::vector<Placed> placed;
    double total = 0;
    for (const TextSpan& span : spans) {
        if (span.text.empty() || span.font.pointSize <= 0) continue;
        const double advance = textAdvance(span.text, span.font);
        total += advance;
        placed.push_back({&span, advance});
    }
    if (placed.empty() || total <= 0) return;
    // A line is measured in the font it is drawn in, so it fits its box; only runs in fonts of
    // their own can make it wider than measured, and then it is narrowed to stay in its box.
    const double squeeze = std::min(1.0, box.size.width / total);
    const double drawn = total * squeeze;
    double x = box.origin.x;
    if (alignment == TextAlignment::Center) x += (box.size.width - drawn) / 2;
    if (alignment == TextAlignment::Right) x += box.size.width - drawn;
    // Capitals and descenders centred in the line's box, on the line's own font.
    const TextInk ink = textInk(font);
    const double height = (ink.capHeight + ink.descent) * font.pointSize;
    const double baseline = box.origin.y + (box.size.height - height) / 2 + ink.capHeight * font.pointSize;
    double pen = 0;
    for (const Placed& p : placed) {
        const TextSpan& span = *p.span;
        if (span.color.alpha > 0 || span.color.pattern) {
            const double descent = span.underline ? textInk(span.font).descent : 0;
            ctx.setFillColor(span.color);
            ctx.fillCairoPath([&](cairo_t* cr) {
                cairo_save(cr);
                cairo_translate(cr, x, baseline);
                cairo_scale(cr, squeeze, 1);
                appendTextPath(cr, span.text, span.font, pen, 0);
                if (span.underline) {
                    const double size = span.font.pointSize;
                    cairo_new_sub_path(cr);
                    cairo_rectangle(cr, pen, std::min(0.1 * size, descent * size * 0.5), p.advance,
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
        const double w = std::ceil(textAdvance(line, font));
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
