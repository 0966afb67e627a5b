// Drawing text that is already laid out: every view that shows text draws its lines here, one
// box per line as the measure placed it (TextLayout.h).
//
// Two ways, chosen for the whole process:
// - bars (the default): one bar per line in the text colour, half transparent, so that pictures
//   show layout and colour without the glyphs' shapes (what tests read pixels from);
// - glyphs: the text itself, shaped in the face it was measured in (characters that face lacks in
//   one that has them), in the text colour, filling its box as measured. What people look at.
//
//     pf::setTextDrawing(pf::TextDrawing::Glyphs);   // at launch, before anything is drawn
//     pf::drawTextLines(ctx, pf::layoutText(text, font, width, 2), bounds, font, color,
//                       pf::TextAlignment::Center);
#pragma once

#include <string>
#include <vector>

#include "Platform/UI/Color.h"
#include "Platform/UI/Controls.h"
#include "Platform/Foundation/Geometry.h"
#include "Platform/UI/TextLayout.h"

typedef struct _cairo_font_face cairo_font_face_t;
typedef struct _cairo_font_options cairo_font_options_t;

namespace pf {

class GraphicsContext;

enum class TextDrawing { Bars, Glyphs };
void setTextDrawing(TextDrawing drawing);
TextDrawing textDrawing();

// A stretch of one line in one font and colour.
struct TextSpan {
    std::string text;
    Font font;
    Color color;
    bool underline = false;
};

// One line in its box (x and width: where the measure put the line; height: one line of `font`).
// `font` and `color` are the line's own (bars take their shape and colour from them); the spans
// carry each stretch's.
void drawTextLine(GraphicsContext& context, const std::vector<TextSpan>& spans, const Rect& box, const Font& font,
                  const Color& color, TextAlignment alignment);

// The lines of a layout centred vertically in `bounds`, each placed by the alignment. With
// `attributed`, whose text the layout was made from, the runs' fonts, colours and underlines
// apply where they fall.
void drawTextLines(GraphicsContext& context, const TextLines& layout, const Rect& bounds, const Font& font,
                   const Color& color, TextAlignment alignment, const AttributedText* attributed = nullptr);

// The face glyphs of `font` are drawn in, for what lays out and draws text with Cairo itself (web
// pages). Kept for the life of the process; never null. (Defined with the measure, TextLayout.cpp.)
cairo_font_face_t* fontFaceFor(const Font& font);
// The font options the text of views is drawn with, for the same.
cairo_font_options_t* textFontOptions();

}  // namespace pf
