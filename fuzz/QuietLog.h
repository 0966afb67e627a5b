// For every fuzz target: the system logs a line for each input it refuses, which under a fuzzer is
// millions of lines in a few minutes, slowing the run and burying the fuzzer's own report. Each
// target calls quietLog() once, from LLVMFuzzerInitialize: no log file, nothing on the console, and
// no crash report's custom lines (the recorder keeps a thousand, so each input's error lines would
// hold memory past the input until it is full, and libFuzzer would scan for leaks after each).
#pragma once

#include <atomic>
#include <memory>
#include <string_view>

#include "CorvaKit/Utils/TBLogManager.h"
#include "Platform/Foundation/CrashReporter.h"
#include "Platform/Foundation/Log.h"

namespace vxfuzz {

// A crash reporter that keeps nothing but the count of deliberate crashes.
class CountingCrashReporter final : public pf::CrashReporter {
public:
    void log(std::string_view) override {}
    void setUserName(std::string_view) override {}
    void setUserIdentifier(std::string_view) override {}
    void crash() override { ++crashes; }
    std::atomic<int> crashes{0};
};

// The reporter quietLog() installs (never destroyed: threads may still log at exit).
inline const std::shared_ptr<CountingCrashReporter>& quietCrashReporter() {
    static auto* reporter = new std::shared_ptr<CountingCrashReporter>(std::make_shared<CountingCrashReporter>());
    return *reporter;
}

inline void quietLog() {
    TBLogManager::setSharedManager(nullptr);
    TBLogManager::setConsoleSink([](std::string_view) {});
    // The view layer's lines, which otherwise reach the same log (or stderr without it).
    pf::setLogSink([](pf::LogLevel, std::string_view, std::string_view) {});
    pf::setCrashReporter(quietCrashReporter());
}

}  // namespace vxfuzz
