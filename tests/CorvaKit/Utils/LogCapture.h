// A fixture piece that points the shared log at a temporary folder and catches console lines.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "CorvaKit/Utils/TBLogManager.h"
#include "Platform/Foundation/AppInfo.h"
#include "Platform/Foundation/CrashReporter.h"

namespace utils_test {

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vx-utils-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
        EXPECT_FALSE(path_.empty());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
    if (start < text.size()) lines.push_back(text.substr(start));  // an unfinished last line
    return lines;
}

// The text with every "0x<hex digits>" written as "0x?", for comparing descriptions.
inline std::string withoutAddresses(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        if (text.compare(i, 2, "0x") == 0 && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += "0x?";
            for (i += 2; i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i]));) ++i;
        } else {
            out += text[i++];
        }
    }
    return out;
}

// "yy/MM/dd HH:mm:ss.SSS " at the start of a log line.
inline bool startsWithDateColumn(const std::string& line) {
    const char* shape = "00/00/00 00:00:00.000 ";
    if (line.size() < 22) return false;
    for (size_t i = 0; i < 22; ++i) {
        bool digit = shape[i] == '0';
        if (digit ? !std::isdigit(static_cast<unsigned char>(line[i])) : line[i] != shape[i]) return false;
    }
    return true;
}

// While alive: application facts with their caches under a temporary folder, console lines and
// crash-reporter lines recorded, and no shared log manager until load() makes a fresh one there.
class LogCapture {
public:
    LogCapture() : facts_(pf::AppInfo::forTesting(dir_.path())) {
        // No file until load(): nothing reaches the log of whoever ran the tests.
        previousManager_ = TBLogManager::setSharedManager(nullptr);
        recorder_ = std::make_shared<pf::CrashRecorder>();
        previousReporter_ = pf::setCrashReporter(recorder_);
        previousSink_ = TBLogManager::setConsoleSink([this](std::string_view line) {
            std::lock_guard<std::mutex> guard(lock_);
            console_.emplace_back(line);
        });
    }
    ~LogCapture() {
        TBLogManager::setSharedManager(previousManager_);
        TBLogManager::setConsoleSink(previousSink_);
        pf::setCrashReporter(previousReporter_);
    }

    // A fresh shared manager under the temporary caches folder, banner and all.
    void load() { TBLogManager::load(); }

    std::string root() const { return dir_.path(); }
    std::string caches() const { return dir_.path() + "/Caches"; }
    std::string logPath() const { return caches() + "/Vellumix/diagnostics/console.log"; }
    std::string logText() const { return readFile(logPath()); }
    std::vector<std::string> logLines() const { return splitLines(logText()); }

    std::vector<std::string> console() const {
        std::lock_guard<std::mutex> guard(lock_);
        return console_;
    }
    // How many console lines so far hold `text`.
    size_t consoleLinesWith(const std::string& text) const {
        std::lock_guard<std::mutex> guard(lock_);
        return static_cast<size_t>(std::count_if(
            console_.begin(), console_.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
    }
    void clearConsole() {
        std::lock_guard<std::mutex> guard(lock_);
        console_.clear();
    }
    std::vector<std::string> crashLines() const { return recorder_->lines(); }

private:
    TempDir dir_;
    pf::AppInfoOverride facts_;
    std::shared_ptr<TBLogManager> previousManager_;
    std::shared_ptr<pf::CrashRecorder> recorder_;
    std::shared_ptr<pf::CrashReporter> previousReporter_;
    TBLogManager::ConsoleSink previousSink_;
    mutable std::mutex lock_;
    std::vector<std::string> console_;
};

// Catches the console lines (errors and assertions) while it lives; the log file goes on as before.
class ConsoleCapture {
public:
    ConsoleCapture() {
        previous_ = TBLogManager::setConsoleSink([this](std::string_view line) { lines.emplace_back(line); });
    }
    ~ConsoleCapture() { TBLogManager::setConsoleSink(previous_); }
    size_t count(const std::string& text) const {
        size_t n = 0;
        for (const auto& l : lines) n += l.find(text) != std::string::npos;
        return n;
    }
    std::vector<std::string> lines;

private:
    TBLogManager::ConsoleSink previous_;
};

}  // namespace utils_test
