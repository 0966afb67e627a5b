/*
 * Formats printf-style messages and hands each one to a single process-wide sink, which a mutex
 * guards. With no sink set, only error lines go to stderr. LogCapture installs itself as the sink,
 * stores lines under its own mutex, and puts back the sink it replaced when it is destroyed.
 */
#include "Platform/Foundation/Log.h"

#include <cstdarg>
#include <cstdio>

namespace pf {

namespace {

// Function-local statics are built on first use, so logging from another static's constructor
// still finds them.
std::mutex& sinkMutex() {
    static std::mutex m;
    return m;
}

LogSink& sinkSlot() {
    static LogSink sink;
    return sink;
}

void defaultSink(LogLevel level, std::string_view function, std::string_view text) {
    if (level != LogLevel::Error) return;
    // %.*s prints the string_views by length, since they need not end in a null.
    std::fprintf(stderr, "**** %.*s: %.*s\n", int(function.size()), function.data(), int(text.size()), text.data());
}

void write(LogLevel level, const char* function, const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    // The sizing pass runs on a copy because vsnprintf consumes the va_list. A format error (n <
    // 0) leaves the text empty.
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(n > 0 ? size_t(n) : 0, '\0');
    // The +1 lets vsnprintf's terminator land on the string's own trailing null.
    if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
    // The sink is copied under the lock and called outside it, so a sink that logs or calls
    // setLogSink does not deadlock.
    LogSink sink;
    {
        std::lock_guard<std::mutex> lock(sinkMutex());
        sink = sinkSlot();
    }
    if (sink) {
        sink(level, function ? function : "", text);
    } else {
        defaultSink(level, function ? function : "", text);
    }
}

}  // namespace

LogSink setLogSink(LogSink sink) {
    std::lock_guard<std::mutex> lock(sinkMutex());
    LogSink previous = std::move(sinkSlot());
    sinkSlot() = std::move(sink);
    return previous;
}

void logError(const char* function, const char* format, ...) {
    va_list args;
    va_start(args, format);
    write(LogLevel::Error, function, format, args);
    va_end(args);
}

void logInfo(const char* function, const char* format, ...) {
    va_list args;
    va_start(args, format);
    write(LogLevel::Info, function, format, args);
    va_end(args);
}

LogCapture::LogCapture() {
    // The lambda captures this, so captures must be destroyed in reverse order of creation for
    // each one to restore the right sink.
    previous_ = setLogSink([this](LogLevel level, std::string_view, std::string_view text) {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.emplace_back(level, std::string(text));
    });
}

LogCapture::~LogCapture() { setLogSink(std::move(previous_)); }

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [level, text] : lines_) out.push_back(text);
    return out;
}

std::vector<std::string> LogCapture::errors() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [level, text] : lines_) {
        if (level == LogLevel::Error) out.push_back(text);
    }
    return out;
}

bool LogCapture::contains(std::string_view text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& line : lines_) {
        if (line.second.find(text) != std::string::npos) return true;
    }
    return false;
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
}

}  // namespace pf
