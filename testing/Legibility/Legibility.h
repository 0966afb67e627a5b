// What a person can read on a screen: every text a tree shows, against what lies behind it, and
// whether it fits the box it is drawn in.
//
//     for (const auto& f : vxread::unreadableTexts(*screen)) ADD_FAILURE() << f.text << ": " << f.problem;
//
// A text is read below `minimum` contrast when its colour, at the opacity it shows with, laid over
// the picture behind its middle (the tree drawn without it; black where nothing is) differs too
// little in relative luminance. It does not fit when its measure on one line is wider than its box,
// or its wrapped lines taller, or the box leaves the tree's bounds.
#pragma once

#include <string>
#include <vector>

#include "Platform/UI/Color.h"
#include "Platform/UI/View.h"

namespace vxread {

// The contrast of two opaque colours, from 1 (the same) to 21 (black and white).
double contrastRatio(const pf::Color& a, const pf::Color& b);

struct Finding {
    std::string text;
    std::string problem;
};

// Every text shown under `root` (labels, titles of buttons) that reads below `minimum` or does not
// fit its box. Texts shown at an opacity below one in ten are not read at all and are left out.
std::vector<Finding> unreadableTexts(pf::View& root, double minimum = 3.0);

}  // namespace vxread
