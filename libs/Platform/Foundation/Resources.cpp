#include "Platform/Foundation/Resources.h"

#include <filesystem>

namespace pf {

namespace fs = std::filesystem;

std::vector<std::string> resourceDirectoryCandidates() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return {};
    const fs::path folder = exe.parent_path();
    return {(folder / "resources").string(), (folder / VX_RESOURCES_FROM_BIN).lexically_normal().string()};
}

std::string resourceDirectory() {
    for (const auto& candidate : resourceDirectoryCandidates()) {
        std::error_code ec;
        if (fs::is_directory(candidate, ec)) return candidate;
    }
    return {};
}

}  // namespace pf
