/*
 * CrashRecorder keeps the newest log lines, a user name, a user identifier and a crash count
 * behind one mutex, and each accessor copies its value out under the lock. The free functions keep
 * the process-wide reporter in a slot that is never freed. setCrashReporter swaps that slot and
 * parks the previous reporter in a retired list, so a reference from crashReporter() stays usable
 * after a replacement.
 */
#include "Platform/Foundation/CrashReporter.h"

namespace pf {

void CrashRecorder::log(std::string_view line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.emplace_back(line);
    // Drops the oldest line once over kMaxLines, so at most 1000 remain.
    if (lines_.size() > kMaxLines) lines_.pop_front();
}

void CrashRecorder::setUserName(std::string_view name) {
    std::lock_guard<std::mutex> lock(mutex_);
    userName_ = name;
}

void CrashRecorder::setUserIdentifier(std::string_view identifier) {
    std::lock_guard<std::mutex> lock(mutex_);
    userIdentifier_ = identifier;
}

void CrashRecorder::crash() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only counts; nothing crashes.
    ++crashes_;
}

std::vector<std::string> CrashRecorder::lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {lines_.begin(), lines_.end()};
}

std::string CrashRecorder::userName() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return userName_;
}

std::string CrashRecorder::userIdentifier() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return userIdentifier_;
}

int CrashRecorder::crashCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return crashes_;
}

void CrashRecorder::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
    userName_.clear();
    userIdentifier_.clear();
    crashes_ = 0;
}

// Never destroyed: threads that outlive main (a connection attempt still running as the process
// exits) still log, and every log line reaches the reporter.
namespace {
std::mutex& reporterMutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::shared_ptr<CrashReporter>& reporterSlot() {
    static auto* r = new std::shared_ptr<CrashReporter>(std::make_shared<CrashRecorder>());
    return *r;
}
}  // namespace

// The lock covers reading the slot only; the reference stays valid after a replacement because
// setCrashReporter keeps every replaced reporter.
CrashReporter& crashReporter() {
    std::lock_guard<std::mutex> lock(reporterMutex());
    return *reporterSlot();
}

std::shared_ptr<CrashReporter> setCrashReporter(std::shared_ptr<CrashReporter> reporter) {
    std::lock_guard<std::mutex> lock(reporterMutex());
    auto previous = reporterSlot();
    // crashReporter() hands out references; a replaced reporter is kept so none of them dangles.
    static auto* retired = new std::vector<std::shared_ptr<CrashReporter>>;
    retired->push_back(previous);
    // nullptr installs a fresh, empty recorder, not the one used before.
    reporterSlot() = reporter ? std::move(reporter) : std::make_shared<CrashRecorder>();
    return previous;
}

}  // namespace pf
