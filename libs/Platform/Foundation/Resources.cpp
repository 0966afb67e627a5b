/*
 * Finds the program's resource and icon folders from where its executable is, which it reads from
 * the /proc/self/exe link. It tries a folder beside the executable, then a second path relative to
 * it, and returns the first that exists.
 */
#include "Platform/Foundation/Resources.h"

#include <filesystem>

namespace pf {

namespace fs = std::filesystem;

namespace {

fs::path programFolder() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    // An unreadable link gives an empty path, and each caller then returns an empty result.
    return ec ? fs::path() : exe.parent_path();
}

std::string firstFolder(const std::vector<std::string>& candidates) {
    for (const auto& candidate : candidates) {
        std::error_code ec;
        if (fs::is_directory(candidate, ec)) return candidate;
    }
    return {};
}

}  // namespace

std::vector<std::string> resourceDirectoryCandidates() {
    const fs::path folder = programFolder();
    if (folder.empty()) return {};
    return {(folder / "resources").string(), (folder / VX_RESOURCES_FROM_BIN).lexically_normal().string()};
}

std::string resourceDirectory() { return firstFolder(resourceDirectoryCandidates()); }

std::string iconThemeDirectory() {
    const fs::path folder = programFolder();
    if (folder.empty()) return {};
    return firstFolder({(folder / "resources/icons/hicolor").string(),
                        (folder / VX_ICONS_FROM_BIN).lexically_normal().string()});
}

}  // namespace pf
