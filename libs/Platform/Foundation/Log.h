// Where the view layer's own diagnostics go.
//
// The platform layer sits below the logging kit, so it writes through a sink that the program may
// replace: by default error lines go to stderr and info lines nowhere. The program points the sink
// at its log; a test catches the lines with a LogCapture:
//
//     pf::LogCapture log;
//     button->sendActionsForControlEvents(pf::ControlEvent::TouchUpInside);
//     EXPECT_TRUE(log.contains("doesnt respond to"));
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace pf {

enum class LogLevel { Info, Error };

using LogSink = std::function<void(LogLevel level, std::string_view function, std::string_view text)>;

// Replaces the sink (nullptr: the default one); returns the previous sink.
LogSink setLogSink(LogSink sink);

void logError(const char* function, const char* format, ...) __attribute__((format(printf, 2, 3)));
void logInfo(const char* function, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Collects every line (both levels) while it lives, then puts the previous sink back.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const;
    std::vector<std::string> errors() const;
    bool contains(std::string_view text) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<LogLevel, std::string>> lines_;
    LogSink previous_;
};

}  // namespace pf
