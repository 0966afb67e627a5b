#include "ProgramResources.h"

#include <filesystem>

namespace vx {

namespace fs = std::filesystem;

std::vector<std::string> requiredResources() {
    return {VX_REQUIRED_RESOURCES};
}

std::string missingResources(const std::string& root) {
    // An empty folder lacks every file: the line names a few and counts the rest.
    constexpr size_t kNamed = 4;
    std::vector<std::string> missing;
    for (const auto& name : requiredResources()) {
        std::error_code ec;
        if (!fs::is_regular_file(fs::path(root) / name, ec)) missing.push_back(name);
    }
    if (missing.empty()) return {};
    std::string line = "its resources in " + root + " are incomplete: ";
    for (size_t i = 0; i < missing.size() && i < kNamed; ++i) line += (i ? ", " : "") + missing[i];
    if (missing.size() > kNamed) line += " and " + std::to_string(missing.size() - kNamed) + " more";
    return line + " missing";
}

}  // namespace vx
