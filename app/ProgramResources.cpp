#include "ProgramResources.h"

#include <cstring>
#include <filesystem>
#include <fstream>

#include "Platform/Foundation/Value.h"

namespace vx {

namespace fs = std::filesystem;

namespace {

// Lists a few names of a line and counts the rest: an empty folder lacks every file.
std::string someOf(const std::vector<std::string>& names) {
    constexpr size_t kNamed = 4;
    std::string line;
    for (size_t i = 0; i < names.size() && i < kNamed; ++i) line += (i ? ", " : "") + names[i];
    if (names.size() > kNamed) line += " and " + std::to_string(names.size() - kNamed) + " more";
    return line;
}

bool endsWith(const std::string& text, const char* end) {
    const size_t n = std::strlen(end);
    return text.size() >= n && text.compare(text.size() - n, n, end) == 0;
}

// What is wrong with a required file that is there, as the program will read it; empty when
// nothing is. A shader, text or map that is empty, a picture that is no PNG, a map that is no
// property list.
std::string damage(const fs::path& path, const std::string& name) {
    std::error_code ec;
    if (fs::file_size(path, ec) == 0 || ec) return name + " is empty";
    if (endsWith(name, ".png")) {
        static const char kSignature[8] = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n'};
        char head[8] = {};
        std::ifstream in(path, std::ios::binary);
        if (!in.read(head, sizeof head) || std::memcmp(head, kSignature, sizeof head) != 0) return name + " is not a PNG";
    } else if (endsWith(name, ".plist") && !pf::Value::fromFile(path.string())) {
        return name + " is not a property list";
    }
    return {};
}

}  // namespace

std::vector<std::string> requiredResources() {
    return {VX_REQUIRED_RESOURCES};
}

std::string missingResources(const std::string& root) {
    std::vector<std::string> missing, damaged;
    for (const auto& name : requiredResources()) {
        std::error_code ec;
        const fs::path path = fs::path(root) / name;
        if (!fs::is_regular_file(path, ec))
            missing.push_back(name);
        else if (std::string wrong = damage(path, name); !wrong.empty())
            damaged.push_back(wrong);
    }
    if (!missing.empty()) return "its resources in " + root + " are incomplete: " + someOf(missing) + " missing";
    if (!damaged.empty()) return "its resources in " + root + " are damaged: " + someOf(damaged);
    return {};
}

}  // namespace vx
