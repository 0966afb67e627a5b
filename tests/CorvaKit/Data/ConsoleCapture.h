// Catches the console lines the buffers log, with the log file left alone meanwhile.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "CorvaKit/Utils/TBLogManager.h"

namespace data_test {

// Collects the console lines written while it lives; the log file is left alone meanwhile.
class LogCapture {
public:
    LogCapture() {
        previousManager_ = TBLogManager::setSharedManager(nullptr);
        previous_ = TBLogManager::setConsoleSink([this](std::string_view line) {
            std::string text(line);
            while (!text.empty() && text.back() == '\n') {
                text.pop_back();
            }
            lines_.push_back(text);
        });
    }
    ~LogCapture() {
        TBLogManager::setConsoleSink(previous_);
        TBLogManager::setSharedManager(previousManager_);
    }
    const std::vector<std::string>& lines() const { return lines_; }

private:
    std::shared_ptr<TBLogManager> previousManager_;
    TBLogManager::ConsoleSink previous_;
    std::vector<std::string> lines_;
};

}  // namespace data_test
