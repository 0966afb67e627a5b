// The files the appearance draws with, from the program's resources folder ("resources" beside the
// executable unless a folder is set):
// - images/: the theme's pattern images, one PNG per name ("snow-theme-lightblue.png"); the
//   folder becomes the folder of every named image of the program;
// - fonts/Fonts.plist: a dictionary from each font name the screens ask for ("OpenSans-Bold") to
//   the family that stands in for it, found through fontconfig ("Open Sans:bold").
//
//     TBAppearanceSetResourceDirectory(dir);   // tests; nullopt goes back to the default
//     TBAppearanceLoadResources();             // process entry, before any screen is made
//
// Main thread, like the appearance.
#pragma once

#include <optional>
#include <string>

void TBAppearanceSetResourceDirectory(std::optional<std::string> directory);
std::string TBAppearanceResourceDirectory();

// Points the named images at the images folder and registers each mapped font with its family. A
// missing images folder, a map that cannot be read, and each font mapped to no family are error
// lines; such a font stays unknown. A family the machine lacks is a line too, and its fonts are
// drawn in the system's sans. True when everything but the machine's families was found.
bool TBAppearanceLoadResources();
