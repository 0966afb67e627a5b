// A plain-text description of the views on screen, for tools that act on the running program from
// outside (the window tests, the monkey): where each control is and what it says.
#pragma once

#include <string>

namespace pf {
class View;
}

namespace vx {

// One line per view on screen (hidden and fully transparent views and what they hold are left out,
// and the views inside a button),
// parents before their subviews, later subviews (drawn above) after earlier ones:
//   depth <TAB> class <TAB> x <TAB> y <TAB> width <TAB> height <TAB> touch <TAB> text <TAB> text width
// The frame is in pixels of the screen (points times `scale`), origin at its top left; `touch` is 1
// when the view and all its parents take touches; `text` is a label's text, a button's title (or its
// image's name), a switch's "on"/"off", a segmented control's titles; tabs and line breaks in it
// become spaces. `text width` is the width in pixels of a label's text or a button's title as drawn
// (its longest line; a line ended with "…" as wide as the view), 0 for other views: a reader that
// takes the text as the rest of the line after the seventh tab must cut it at the last tab.
std::string describeViews(const pf::View& root, double scale);

// The views file: a first line that says how many touch events the program has taken so far (the
// mouse's presses, moves and releases among them), so that a tool knows whether its click has
// reached the program yet or is still on its way,
//   # touch events: N
// then the views as describeViews() gives them.
std::string viewsFileText(const pf::View& root, double scale);

}  // namespace vx
