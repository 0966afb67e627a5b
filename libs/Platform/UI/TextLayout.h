// Text measured and broken into lines in the font it is drawn in: Pango shapes it (HarfBuzz) with
// the face fontconfig finds for the font's registered family, or the system's sans, and characters
// that face lacks come from another face that has them. Advances are unhinted, so a line is as wide
// at every scale; lines are 1.2 em high.
//
// Lines break where the text's script allows (spaces, after hyphens, between ideographs, at
// zero-width spaces...), the spaces at a break belonging to neither line; a word wider than the
// width by itself breaks between characters; "\n" always breaks. When more lines than allowed
// come out, the last one shown ends in "…", cut to fit the width.
//
//     auto layout = pf::layoutText("Vellumix needs its companion on your computer", font, 200, 2);
//     layout.lines;   // the text of each line shown
//     layout.size;    // the widest line and the lines' height, rounded up to whole points
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Platform/UI/Controls.h"
#include "Platform/Foundation/Geometry.h"

typedef struct _cairo cairo_t;

namespace pf {

struct TextLines {
    std::vector<std::string> lines;
    Size size;
};

// maxWidth <= 0 wraps nothing; maxLines <= 0 allows any number.
TextLines layoutText(const std::string& text, const Font& font, double maxWidth, int maxLines);
// The height of one line.
double textLineHeight(const Font& font);
// The advance of one line of text (no "\n") in the font, in points, not rounded.
double textAdvance(const std::string& line, const Font& font);
// The line cut at its end and ended with "…" so that it fits the width; the line itself when it fits.
std::string truncatedLine(const std::string& line, const Font& font, double width);

// Where glyphs of the font sit, per point of its size: how far capitals reach above the baseline
// and descenders below it.
struct TextInk {
    double capHeight = 0.7;
    double descent = 0.2;
};
TextInk textInk(const Font& font);
// Adds the outlines of one line of text to the path of `cr`, its baseline starting at (x, y).
void appendTextPath(cairo_t* cr, const std::string& line, const Font& font, double x, double y);

// Whether fontconfig finds the family of a pattern ("Open Sans:semibold") among the machine's fonts
// (a missing family is drawn in the system's sans); nullopt when it is no pattern.
std::optional<bool> fontFamilyInstalled(const std::string& pattern);

// The text with every malformed UTF-8 sequence replaced by U+FFFD.
std::string wellFormedText(const std::string& text);

}  // namespace pf
