// Catches the console lines written while it lives (from any thread); the log file is left alone.
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "CorvaKit/Utils/TBLogManager.h"

namespace prefs_test {

// Swaps itself in as the console sink and saves the sink and shared manager it replaced. Its
// destructor restores both, so instances nest when destroyed in reverse order.
class LogLines {
public:
    LogLines() {
        previousManager_ = TBLogManager::setSharedManager(nullptr);
        previous_ = TBLogManager::setConsoleSink([this](std::string_view line) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.emplace_back(line);
        });
    }
    ~LogLines() {
        TBLogManager::setConsoleSink(previous_);
        TBLogManager::setSharedManager(previousManager_);
    }
    // Returns a copy taken under the lock, so the caller can read it while other threads keep
    // logging.
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    // Lines holding the text.
    size_t count(std::string_view text) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::count_if(lines_.begin(), lines_.end(),
                             [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }

private:
    // Mutable so that the const readers can lock it.
    mutable std::mutex mutex_;
    std::shared_ptr<TBLogManager> previousManager_;
    TBLogManager::ConsoleSink previous_;
    std::vector<std::string> lines_;
};

}  // namespace prefs_test
