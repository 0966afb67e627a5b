// For every fuzz target: the system logs a line for each input it refuses, which under a fuzzer is
// millions of lines in a few minutes, slowing the run and burying the fuzzer's own report. Each
// target calls quietLog() once, from LLVMFuzzerInitialize: no log file, nothing on the console.
#pragma once

#include <string_view>

#include "CorvaKit/Utils/TBLogManager.h"
#include "Platform/Foundation/Log.h"

namespace vxfuzz {

inline void quietLog() {
    TBLogManager::setSharedManager(nullptr);
    TBLogManager::setConsoleSink([](std::string_view) {});
    // The view layer's lines, which otherwise reach the same log (or stderr without it).
    pf::setLogSink([](pf::LogLevel, std::string_view, std::string_view) {});
}

}  // namespace vxfuzz
