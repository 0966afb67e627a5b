// The resources the program cannot run without: its shaders, its texts, the theme's images, the
// font and key maps. The build lists them from the resources it installs.
//
//     if (std::string missing = missingResources(pf::resourceDirectory()); !missing.empty()) ...
#pragma once

#include <string>
#include <vector>

namespace vx {

// The required files, relative to the resources folder.
std::vector<std::string> requiredResources();
// Empty when every required file is in `root` and reads as its kind; else one line naming those
// that are not there or, when all are, those that are damaged.
std::string missingResources(const std::string& root);

}  // namespace vx
