// The program's resources (shaders, localised texts, key codes, theme images, the font map, its
// icon), found relative to its own executable: "resources" beside it in a build folder, or
// "vellumix" in the configured data folder once installed ("../share/vellumix" from bin/ by
// default), under any prefix, moved or not. Every part
// that reads a resource starts from here, so that all of them find the same folder.
//
//     const std::string root = pf::resourceDirectory();   // empty: none there
//     if (root.empty()) ... pf::resourceDirectoryCandidates() says where it looked
#pragma once

#include <string>
#include <vector>

namespace pf {

// The first of the candidates that is a folder; empty when none is.
std::string resourceDirectory();
// Where the resources may be, in the order looked at (empty when the executable is unknown).
std::vector<std::string> resourceDirectoryCandidates();
// The program's own icons in the icon theme's layout (SIZE/apps/vellumix.png): "icons/hicolor" of
// the resources in a build folder, or the icon theme's folder of the configured data root once
// installed ("../share/icons/hicolor" from bin/ by default, wherever the data folder is). Empty
// when neither is there.
std::string iconThemeDirectory();

}  // namespace pf
