#include "CorvaKit/Utils/TBLogManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "CorvaKit/Utils/TBAppInfo.h"
#include "Platform/Foundation/AppInfo.h"
#include "CorvaKit/Utils/TBLog.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/Threads.h"

namespace {

struct Shared {
    std::mutex lock;
    std::shared_ptr<TBLogManager> manager;
    bool loaded = false;
    std::once_flag firstLoad;
};

// Never destroyed: threads may log while the process exits.
Shared& shared() {
    static auto* s = new Shared;
    return *s;
}

// What this thread is doing to the shared manager. While it is being made there is none, so an
// error on the way (its caches folder) reaches the console only instead of making another.
enum class Making { No, Constructing, WritingBanner };
thread_local Making tMaking = Making::No;

struct MakingScope {
    explicit MakingScope(Making state) : previous(tMaking) { tMaking = state; }
    ~MakingScope() { tMaking = previous; }
    Making previous;
};

std::atomic<bool> gInfoLogEnabled{false};
std::atomic<bool> gErrorLogEnabled{true};

struct Console {
    std::mutex lock;
    TBLogManager::ConsoleSink sink;
};

Console& console() {
    static auto* c = new Console;
    return *c;
}

// Writes all of it, going on after interruptions and short writes.
// False (errno says why) when the file took no more.
bool writeAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// The view layer sits below this kit and logs through its own sink: its lines join ours.
void joinViewLayerLines() {
    pf::setLogSink([](pf::LogLevel level, std::string_view function, std::string_view text) {
        std::string fn(function), line(text);
        if (level == pf::LogLevel::Error) {
            TBLogError(fn.c_str(), "%s", line.c_str());
        } else {
            TBLog(fn.c_str(), "%s", line.c_str());
        }
    });
}

// Joined before main, though the file waits for the program's folders: a line of the view layer
// logged before the first of ours is one of ours too.
[[maybe_unused]] const bool gViewLayerJoined = (joinViewLayerLines(), true);

}  // namespace

// ---- The shared manager

std::shared_ptr<TBLogManager> TBLogManager::sharedManager() {
    Shared& s = shared();
    if (tMaking == Making::Constructing) return nullptr;
    if (tMaking == Making::No) {
        std::call_once(s.firstLoad, [&s] {
            bool loaded;
            {
                std::lock_guard<std::mutex> guard(s.lock);
                loaded = s.loaded;
            }
            if (!loaded) load();
        });
    }
    std::lock_guard<std::mutex> guard(s.lock);
    return s.manager;
}

void TBLogManager::load() {
    Shared& s = shared();
    std::shared_ptr<TBLogManager> manager;
    {
        MakingScope making(Making::Constructing);
        manager = std::make_shared<TBLogManager>();
    }
    MakingScope banner(Making::WritingBanner);
    {
        std::lock_guard<std::mutex> guard(s.lock);
        s.manager = manager;
        s.loaded = true;
    }
    std::string rule(37, '=');
    TBLogAlways("%s", rule.c_str());
    TBLogAlways("    Version: %s [ %s ]", TBAppVersionString().c_str(), TBPlatformName().c_str());
    TBLogAlways("%s", rule.c_str());
    TBLog(TB_FUNC, "TBLog [ON]");
    joinViewLayerLines();
}

std::shared_ptr<TBLogManager> TBLogManager::setSharedManager(std::shared_ptr<TBLogManager> manager) {
    Shared& s = shared();
    std::lock_guard<std::mutex> guard(s.lock);
    s.loaded = true;
    std::swap(s.manager, manager);
    return manager;
}

namespace {
constexpr const char* kLogFolder = "diagnostics";
constexpr const char* kLogFileName = "console.log";
}  // namespace

std::optional<std::string> TBLogManager::_logFilePath() { return TBStateFilePath(kLogFolder, kLogFileName); }

std::string TBLogManager::logFilePathFor(const pf::AppInfo& facts) {
    // As TBStateFilePath finds the folder.
    const std::string& state = facts.stateDirectory.empty() ? facts.cachesDirectory : facts.stateDirectory;
    if (state.empty()) return {};
    return state + "/" + TBCachesSubpath(kLogFolder) + "/" + kLogFileName;
}

// ---- The file

TBLogManager::TBLogManager() : TBLogManager(_logFilePath()) {}

TBLogManager::TBLogManager(const std::optional<std::string>& path) : path_(path) {
    writeToConsole("Log file: " + (path ? *path : std::string("(null)")));
    ::tzset();  // dates are local; pick up the zone as it is now
    if (!path) return;
    // Never through a link: whoever can write the folder must not point the log elsewhere.
    fd_ = ::open(path->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd_ < 0) return;
    struct stat st;
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        return;
    }
    size_ = static_cast<uint64_t>(st.st_size);
    if (size_ > kMaxLogFileSizeAtStart) {
        if (::ftruncate(fd_, 0) == 0) size_ = 0;
        // else keep appending to what is there rather than lose the file.
    }
}

std::optional<std::string> TBLogManager::previousLogFilePath() const {
    if (!path_) return std::nullopt;
    return *path_ + ".1";
}

void TBLogManager::rotate_() {
    const std::string previous = *previousLogFilePath();
    if (::rename(path_->c_str(), previous.c_str()) == 0) {
        int fd = ::open(path_->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_EXCL, 0644);
        if (fd >= 0) {
            ::close(fd_);
            fd_ = fd;
            size_ = 0;
            return;
        }
    }
    // No second file to be had: the file starts again rather than grow.
    if (::ftruncate(fd_, 0) == 0) size_ = 0;
}

TBLogManager::~TBLogManager() {
    if (fd_ >= 0) ::close(fd_);
}

void TBLogManager::logString(std::string_view text) { _logString(text, ""); }
void TBLogManager::errorLogString(std::string_view text) { _logString(text, "******"); }
void TBLogManager::component(std::string_view componentName, std::string_view text) { _logString(text, componentName); }

void TBLogManager::_logString(std::string_view text, std::string_view prefix) {
    if (fd_ < 0) return;
    std::string line;
    line.reserve(22 + 20 + 6 + 4 + text.size());
    line += padOrCut(dateText(pf::absoluteTimeNow()), 22);
    line += '|';
    line += padOrCut(currentThreadText(), 20);
    line += '|';
    line += padOrCut(prefix, 6);
    line += '|';
    // A line cut on its way here already says how much went; cutting it again would lose that.
    if (text.size() > kMaxLineLength + kMaxLineNotesLength)
        line += capped(text);
    else
        line += text;
    line += '\n';
    // O_APPEND puts each write at the end; the lock keeps a line whole even when the kernel
    // accepts only part of it and the rest follows in a second write.
    std::lock_guard<std::mutex> guard(writeLock_);
    if (!writeAll(fd_, line.data(), line.size())) {
        // A full disk refuses every line: said once on stderr (the log cannot say it) until a
        // line gets through again.
        if (!writeFailing_)
            std::fprintf(stderr, "%s: cannot write the log %s: %s; its lines are left out until it can be\n",
                         program_invocation_short_name, path_->c_str(), std::strerror(errno));
        writeFailing_ = true;
        return;
    }
    writeFailing_ = false;
    size_ += line.size();
    if (size_ > kMaxLogFileSize) rotate_();
}

std::string TBLogManager::capped(std::string_view text) {
    if (text.size() <= kMaxLineLength) return std::string(text);
    size_t keep = kMaxLineLength;
    while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
    std::string out(text.substr(0, keep));
    out += " [... " + std::to_string(text.size() - keep) + " bytes cut]";
    return out;
}

namespace {

// Up to n bytes from the end of the open file, put before what `out` holds.
void prependTail(int fd, uint64_t n, std::vector<uint8_t>& out) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || n == 0) return;
    const uint64_t length = static_cast<uint64_t>(st.st_size);
    const uint64_t start = length > n ? length - n : 0;
    std::vector<uint8_t> data(static_cast<size_t>(length - start));
    size_t got = 0;
    while (got < data.size()) {
        ssize_t r = ::pread(fd, data.data() + got, data.size() - got, static_cast<off_t>(start + got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;  // shortened meanwhile: give what was there
        got += static_cast<size_t>(r);
    }
    data.resize(got);
    out.insert(out.begin(), data.begin(), data.end());
}

}  // namespace

std::optional<std::vector<uint8_t>> TBLogManager::tailDataWithMaxLength(uint64_t n) const {
    if (!path_) return std::nullopt;
    int fd = -1;
    int previousFd = -1;
    {
        // Both files as they are between two lines, never halfway through a rotation.
        std::lock_guard<std::mutex> guard(writeLock_);
        fd = ::open(path_->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0 && errno == ENOENT) return std::nullopt;
        previousFd = ::open(previousLogFilePath()->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    }
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) ::close(fd);
        if (previousFd >= 0) ::close(previousFd);
        TBLogError(TB_FUNC, "logFileHandle is nil");
        return std::nullopt;
    }
    std::vector<uint8_t> data;
    prependTail(fd, n, data);
    ::close(fd);
    if (previousFd >= 0) {
        if (data.size() < n) prependTail(previousFd, n - data.size(), data);
        ::close(previousFd);
    }
    return data;
}

bool TBLogManager::infoLogEnabled() const { return gInfoLogEnabled.load(std::memory_order_relaxed); }
void TBLogManager::setInfoLogEnabled(bool enabled) { gInfoLogEnabled.store(enabled, std::memory_order_relaxed); }
bool TBLogManager::errorLogEnabled() const { return gErrorLogEnabled.load(std::memory_order_relaxed); }
void TBLogManager::setErrorLogEnabled(bool enabled) { gErrorLogEnabled.store(enabled, std::memory_order_relaxed); }

// ---- Console

TBLogManager::ConsoleSink TBLogManager::setConsoleSink(ConsoleSink sink) {
    Console& c = console();
    std::lock_guard<std::mutex> guard(c.lock);
    std::swap(c.sink, sink);
    return sink;
}

void TBLogManager::writeToConsole(std::string_view line) {
    Console& c = console();
    std::lock_guard<std::mutex> guard(c.lock);
    if (c.sink) {
        c.sink(line);
        return;
    }
    std::string out(line);
    out += '\n';
    writeAll(STDERR_FILENO, out.data(), out.size());
}

// ---- Line pieces

std::string TBLogManager::padOrCut(std::string_view text, size_t width) {
    // Counted in characters, so a cut never splits one.
    size_t chars = 0;
    size_t i = 0;
    for (; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (chars == width) break;
        ++chars;
    }
    std::string out(text.substr(0, i));
    out.append(width - chars, ' ');
    return out;
}

std::string TBLogManager::dateText(double absoluteTime) {
    double unixTime = absoluteTime + pf::kAbsoluteTimeSince1970;
    if (!std::isfinite(unixTime) || std::fabs(unixTime) > 1e15) unixTime = 0;
    double seconds = std::floor(unixTime);
    int millis = static_cast<int>((unixTime - seconds) * 1000);
    if (millis > 999) millis = 999;
    if (millis < 0) millis = 0;
    time_t t = static_cast<time_t>(seconds);
    struct tm tm;
    if (!::localtime_r(&t, &tm)) return std::string();
    char buf[64];
    size_t n = std::strftime(buf, sizeof buf, "%y/%m/%d %H:%M:%S", &tm);
    std::snprintf(buf + n, sizeof buf - n, ".%03d", millis);
    return buf;
}

std::string TBLogManager::currentThreadText() {
    if (auto name = pf::currentThreadName()) return *name;
    if (auto label = pf::currentQueueLabel()) return *label;
    return std::to_string(pf::currentThreadId());
}
