// The temporary folder of a test that runs the program (its facts, settings, log, output): removed
// once the test passed; kept when it failed, its name and the end of every log in it printed with
// the test's output, so that a failure on a loaded machine can still be understood after the run.
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace vxtest {

// How many lines of each log a failed test prints.
inline constexpr size_t kFailureLogLines = 80;

// The last `count` lines of the file (all of them when it has fewer).
inline std::vector<std::string> lastLines(const std::filesystem::path& file, size_t count) {
    std::ifstream in(file, std::ios::binary);
    std::deque<std::string> kept;
    for (std::string line; std::getline(in, line);) {
        kept.push_back(std::move(line));
        if (kept.size() > count) kept.pop_front();
    }
    return {kept.begin(), kept.end()};
}

// The logs a folder holds: the program's log files and the output of the programs it ran.
inline bool isLog(const std::filesystem::path& file) {
    const std::string name = file.filename().string();
    for (const char* end : {".log", ".log.1", ".out", ".err"})
        if (name.size() >= std::strlen(end) && name.compare(name.size() - std::strlen(end), std::string::npos, end) == 0)
            return true;
    return false;
}

// What a failed test leaves in its output: where its folder is, and the end of each log in it.
inline std::string failureNote(const std::string& folder, size_t lines = kFailureLogLines) {
    std::ostringstream note;
    note << "the test failed: its folder is kept at " << folder << "\n";
    std::vector<std::filesystem::path> logs;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file(ec) && isLog(it->path())) logs.push_back(it->path());
    std::sort(logs.begin(), logs.end());
    if (logs.empty()) note << "(it holds no log)\n";
    for (const auto& log : logs) {
        note << "---- the last " << lines << " lines of " << log.string() << "\n";
        for (const auto& line : lastLines(log, lines)) note << line << "\n";
        note << "---- end of " << log.filename().string() << "\n";
    }
    return note.str();
}

// Ends a test's folder: removed when nothing failed; kept, named and its logs' ends written to `out`
// otherwise.
inline void endTestFolder(const std::string& folder, bool failed, std::ostream& out = std::cout) {
    if (folder.empty()) return;
    if (failed) {
        out << failureNote(folder) << std::flush;
        return;
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

}  // namespace vxtest
