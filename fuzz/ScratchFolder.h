// A folder of the fuzz target's own under the temporary folder, removed when the process ends. A
// run that crashed could not remove its folder: the next target to start removes the folders of
// processes that are gone (the folder's name carries its process's number).
#pragma once

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace vxfuzz {

namespace detail {

inline std::vector<std::string>& scratchFolders() {
    static auto* folders = new std::vector<std::string>();
    return *folders;
}

inline void removeScratchFolders() {
    for (const auto& folder : scratchFolders()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
}

// Folders "vx-fuzz-<tag>-<pid>-XXXXXX" whose process no longer runs.
inline void removeOrphans(const std::filesystem::path& temp) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(temp, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("vx-fuzz-", 0) != 0) continue;
        const size_t end = name.rfind('-');
        const size_t begin = end == std::string::npos || end == 0 ? std::string::npos : name.rfind('-', end - 1);
        if (begin == std::string::npos) continue;
        const std::string number = name.substr(begin + 1, end - begin - 1);
        if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::strtol(number.c_str(), nullptr, 10));
        if (pid <= 0 || (::kill(pid, 0) != 0 && errno == ESRCH)) {
            std::error_code ignored;
            std::filesystem::remove_all(entry.path(), ignored);
        }
    }
}

}  // namespace detail

// "/tmp/vx-fuzz-<tag>-<pid>-XXXXXX", made now; "/nonexistent" when it cannot be made.
inline std::string scratchFolder(const std::string& tag) {
    std::error_code error;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
    if (error) return "/nonexistent";
    if (detail::scratchFolders().empty()) {
        detail::removeOrphans(temp);
        std::atexit(detail::removeScratchFolders);
    }
    std::string pattern = (temp / ("vx-fuzz-" + tag + "-" + std::to_string(::getpid()) + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) return "/nonexistent";
    detail::scratchFolders().push_back(pattern);
    return pattern;
}

}  // namespace vxfuzz
