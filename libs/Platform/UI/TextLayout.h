// Text broken into lines by the deterministic measure of Controls.h (0.5 em per character, lines
// of 1.2 em), for labels that wrap and for what measures them.
//
// Lines break at spaces, the space at the break belonging to neither line; a word wider than the
// width by itself breaks between characters; "\n" always breaks. When more lines than allowed
// come out, the last one shown ends in "…", cut to fit the width.
//
//     auto layout = pf::layoutText("Vellumix needs its companion on your computer", font, 200, 2);
//     layout.lines;   // the text of each line shown
//     layout.size;    // the widest line and the lines' height, rounded up to whole points
#pragma once

#include <string>
#include <vector>

#include "Platform/UI/Controls.h"
#include "Platform/Foundation/Geometry.h"

namespace pf {

struct TextLines {
    std::vector<std::string> lines;
    Size size;
};

// maxWidth <= 0 wraps nothing; maxLines <= 0 allows any number.
TextLines layoutText(const std::string& text, const Font& font, double maxWidth, int maxLines);
// The height of one line.
double textLineHeight(const Font& font);

}  // namespace pf
