// pf::CrashReporter: the calls the system makes of a crash-reporting package.
//
// The program adds custom log lines to the report it would send after a crash, names the user,
// and can force a test crash. Nothing leaves the process: the default reporter is a
// CrashRecorder that keeps what it was told, which tests read back:
//
//     auto rec = std::make_shared<pf::CrashRecorder>();
//     pf::setCrashReporter(rec);
//     pf::crashReporter().log("Connected");
//     EXPECT_EQ(rec->lines().back(), "Connected");
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <deque>
#include <vector>

namespace pf {

class CrashReporter {
public:
    virtual ~CrashReporter() = default;
    // One custom line for the next crash report. Called from any thread.
    virtual void log(std::string_view line) = 0;
    virtual void setUserName(std::string_view name) = 0;
    virtual void setUserIdentifier(std::string_view identifier) = 0;
    // Asks for a deliberate crash (a test of the reporting path).
    virtual void crash() = 0;
};

// Records every call; thread-safe. crash() only counts. Like a real report's custom log it keeps
// only the newest kMaxLines lines, so a long-running program does not grow without bound.
class CrashRecorder final : public CrashReporter {
public:
    static constexpr size_t kMaxLines = 1000;

    void log(std::string_view line) override;
    void setUserName(std::string_view name) override;
    void setUserIdentifier(std::string_view identifier) override;
    void crash() override;

    std::vector<std::string> lines() const;
    std::string userName() const;
    std::string userIdentifier() const;
    int crashCount() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::deque<std::string> lines_;
    std::string userName_;
    std::string userIdentifier_;
    int crashes_ = 0;
};

// The process-wide reporter (a CrashRecorder unless replaced). nullptr restores a fresh recorder.
CrashReporter& crashReporter();
std::shared_ptr<CrashReporter> setCrashReporter(std::shared_ptr<CrashReporter> reporter);

}  // namespace pf
