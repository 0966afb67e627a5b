// The shared log manager and its file.
//
// Lines go to "<state>/Vellumix/diagnostics/console.log" (pf::AppInfo's stateDirectory), one write
// per line:
//   date (22) | thread (20) | prefix (6) | text
// The shared manager is made at the first line logged, or when a program has set its folders and
// calls load(). Tests point it at a folder of their own:
//
//     pf::AppInfoOverride facts(pf::AppInfo::forTesting(dir));
//     auto previous = TBLogManager::sharedManager();
//     TBLogManager::load();                      // a new manager under dir, with its banner
//     ...
//     TBLogManager::setSharedManager(previous);
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pf {
struct AppInfo;
}

class TBLogManager {
public:
    // Files larger than this are emptied when the manager opens them.
    static constexpr uint64_t kMaxLogFileSizeAtStart = 10 * 1024 * 1024;
    // While running, a file that grows past this is renamed to "<file>.1" (replacing the one there)
    // and a new file begun: the log never takes more than twice this, and a line each.
    static constexpr uint64_t kMaxLogFileSize = 16 * 1024 * 1024;
    // A line's text beyond this many bytes is cut, and the line says how many bytes went.
    static constexpr size_t kMaxLineLength = 16 * 1024;
    // What a line cut before it reached the manager may carry past kMaxLineLength (its cut note and
    // a note of lines left out) without being cut a second time.
    static constexpr size_t kMaxLineNotesLength = 128;
    // Lines a peer can make repeat (errors, repeatable lines) share this many bytes a second
    // across the program; past it they are left out, and one line later says how many.
    static constexpr size_t kMaxRepeatableBytesPerSecond = 64 * 1024;

    // The shared manager; made on first use if nothing has made it yet.
    static std::shared_ptr<TBLogManager> sharedManager();
    // Makes the shared manager afresh at the current state folder and writes the start banner.
    // A program calls it once its folders are set; tests after installing facts of their own.
    static void load();
    // Installs a manager (for tests); answers the previous one. nullptr leaves lines file-less.
    static std::shared_ptr<TBLogManager> setSharedManager(std::shared_ptr<TBLogManager> manager);

    // "console.log" in the state folder's "Vellumix/diagnostics"; the folder is made. nullopt when
    // it can't be.
    static std::optional<std::string> _logFilePath();
    // Where _logFilePath() puts the file with these facts, making nothing (empty without a folder
    // for it): for telling the log from a file a person names.
    static std::string logFilePathFor(const pf::AppInfo& facts);

    // Opens (creating it when missing) the file at _logFilePath().
    TBLogManager();
    // Opens the given file; nullopt gives a manager whose lines are lost.
    explicit TBLogManager(const std::optional<std::string>& path);
    ~TBLogManager();
    TBLogManager(const TBLogManager&) = delete;
    TBLogManager& operator=(const TBLogManager&) = delete;

    void logString(std::string_view text);
    void errorLogString(std::string_view text);
    void component(std::string_view componentName, std::string_view text);
    // Builds one line and writes it whole.
    void _logString(std::string_view text, std::string_view prefix);

    // The last n bytes of the log (the earlier file's end first when the current one is shorter),
    // all of it when it is shorter; nullopt when there is no file or it can't be read. Safe from
    // any thread.
    std::optional<std::vector<uint8_t>> tailDataWithMaxLength(uint64_t n) const;

    // Process-wide flags. Info lines are written only while info logging is on (it starts off);
    // the error flag is kept but error lines are always written.
    bool infoLogEnabled() const;
    void setInfoLogEnabled(bool enabled);
    bool errorLogEnabled() const;
    void setErrorLogEnabled(bool enabled);

    // The file this manager writes; nullopt when it has none.
    const std::optional<std::string>& logFilePath() const { return path_; }

    // The system console. Lines go to stderr unless a sink is installed (tests capture them); the
    // sink is called under a lock, one line at a time, and must not log. Answers the previous sink;
    // nullptr restores stderr.
    using ConsoleSink = std::function<void(std::string_view line)>;
    static ConsoleSink setConsoleSink(ConsoleSink sink);
    static void writeToConsole(std::string_view line);

    // The pieces of a line, exposed for tests.
    static std::string padOrCut(std::string_view text, size_t width);
    // The text cut to kMaxLineLength bytes (never inside a character), with " [... N bytes cut]".
    static std::string capped(std::string_view text);
    static std::string dateText(double absoluteTime);
    static std::string currentThreadText();

    // The earlier file a rotation keeps: "<file>.1".
    std::optional<std::string> previousLogFilePath() const;

private:
    // Holding writeLock_: the earlier file replaced by the current one, and a new current one.
    void rotate_();

    std::optional<std::string> path_;
    int fd_ = -1;
    uint64_t size_ = 0;  // of the current file, as written through fd_
    bool writeFailing_ = false;  // the last line could not be written (and that was said)
    mutable std::mutex writeLock_;
};
