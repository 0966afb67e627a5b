// The files the appearance draws with, from the program's resources folder ("resources" beside the
// executable unless a folder is set):
// - images/: the theme's pattern images, one PNG per name ("snow-theme-lightblue.png"); the
//   folder becomes the folder of every named image of the program;
// - fonts/Fonts.plist: a dictionary from each font name the screens ask for ("OpenSans-Bold") to
//   the font file that stands in for it, an absolute path or one relative to the fonts folder.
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

// Points the named images at the images folder and registers each mapped font whose file is a
// font file (TrueType, OpenType or a collection). A missing images folder, a map that cannot be
// read, and each font whose file is missing or no font are error lines; such a font stays
// unknown. True when everything was found.
bool TBAppearanceLoadResources();
