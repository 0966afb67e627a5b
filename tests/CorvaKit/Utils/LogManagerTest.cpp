#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CorvaKit/Utils/TBLog.h"
#include "CorvaKit/Utils/TBLogManager.h"
#include "CorvaKit/Utils/TBLogRepeatable.h"
#include "LogCapture.h"
#include "Platform/Foundation/Clock.h"

namespace {

using utils_test::LogCapture;
namespace fs = std::filesystem;

constexpr uint64_t kMiB = 1024 * 1024;

// A sparse file of the given size (all zero bytes).
void makeSparseFile(const std::string& path, uint64_t size) {
    fs::create_directories(fs::path(path).parent_path());
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
}

std::string bytesAt(const std::string& path, uint64_t offset, size_t length) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::string out(length, '\0');
    in.read(out.data(), static_cast<std::streamsize>(length));
    out.resize(static_cast<size_t>(in.gcount()));
    return out;
}

TEST(LogFileAtStart, KeptUpToTenMiBAndEmptiedAbove) {
    struct Case {
        uint64_t size;
        bool kept;
    } cases[] = {{0, true}, {10 * kMiB - 1, true}, {10 * kMiB, true}, {10 * kMiB + 1, false}, {64 * kMiB, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        LogCapture log;
        makeSparseFile(log.logPath(), c.size);
        log.load();
        uint64_t start = c.kept ? c.size : 0;
        uint64_t now = fs::file_size(log.logPath());
        ASSERT_GT(now, start);
        if (start > 0) {
            EXPECT_EQ(bytesAt(log.logPath(), start - 1, 1), std::string(1, '\0'));
        }
        // New lines follow what was kept: the banner's rule comes first.
        std::string added = bytesAt(log.logPath(), start, static_cast<size_t>(now - start));
        auto lines = utils_test::splitLines(added);
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0].substr(51), std::string(37, '='));
    }
}

TEST(LogFileAtStart, MissingFileIsCreatedAndExistingOneAppendedTo) {
    LogCapture log;
    log.load();
    EXPECT_EQ(log.logLines().size(), 3u);
    log.load();
    EXPECT_EQ(log.logLines().size(), 6u);
}

class LogTail : public ::testing::Test {
protected:
    // A file of n bytes, every byte different from its neighbours, and a manager on it.
    void makeLog(size_t n) {
        content.resize(n);
        for (size_t i = 0; i < n; ++i) content[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << content;
        manager = std::make_shared<TBLogManager>(path);
    }
    std::string tail(uint64_t n) {
        auto data = manager->tailDataWithMaxLength(n);
        EXPECT_TRUE(data.has_value());
        return data ? std::string(data->begin(), data->end()) : std::string();
    }

    LogCapture log;
    std::string path = log.root() + "/logs/console.log";
    std::string content;
    std::shared_ptr<TBLogManager> manager;
};

TEST_F(LogTail, GivesTheLastBytesOrTheWholeShorterFile) {
    makeLog(3 * kMiB);
    EXPECT_EQ(tail(kMiB), content.substr(2 * kMiB));
    EXPECT_EQ(tail(5 * kMiB), content);
    EXPECT_EQ(tail(3 * kMiB), content);
    EXPECT_EQ(tail(3 * kMiB - 1), content.substr(1));
    EXPECT_EQ(tail(1), content.substr(content.size() - 1));
    EXPECT_EQ(tail(0), "");
    EXPECT_EQ(tail(UINT64_MAX), content);
}

TEST_F(LogTail, ShortFileWholeAndLinesWrittenSinceIncluded) {
    makeLog(100);
    EXPECT_EQ(tail(5 * kMiB), content);
    manager->logString("after");
    std::string all = tail(5 * kMiB);
    EXPECT_EQ(all.substr(0, 100), content);
    EXPECT_EQ(all.substr(all.size() - 7), "|after\n");
}

TEST_F(LogTail, NothingWithoutAFileAndAnErrorWhenItCantBeRead) {
    makeLog(10);
    fs::remove(path);
    EXPECT_FALSE(manager->tailDataWithMaxLength(kMiB));
    EXPECT_FALSE(std::make_shared<TBLogManager>(std::nullopt)->tailDataWithMaxLength(kMiB));
    EXPECT_TRUE(log.console().empty() || log.console().back().find("logFileHandle") == std::string::npos);

    fs::create_directory(path);  // something stands there that is no file
    EXPECT_FALSE(manager->tailDataWithMaxLength(kMiB));
    ASSERT_FALSE(log.console().empty());
    EXPECT_EQ(log.console().back(), "**** TBLogManager::tailDataWithMaxLength logFileHandle is nil");
}

// A flood of lines, long ones and many from one place, as a peer can cause: the file is rotated at
// its bound keeping one earlier file, a line is cut at its bound saying how much went, one call
// site writes a bounded number of lines a second, and the tail still reaches across the rotation.
TEST(LogFlood, TheFilesStayUnderTheirCapAndTheLinesUnderTheirs) {
    LogCapture log;
    auto clock = std::make_shared<pf::ManualClock>();
    pf::ClockOverride useClock(clock);
    log.load();
    auto manager = TBLogManager::sharedManager();
    ASSERT_TRUE(manager);
    const std::string previous = log.logPath() + ".1";
    const uint64_t cap = TBLogManager::kMaxLogFileSize;
    const size_t longest = 22 + 20 + 6 + 3 + TBLogManager::kMaxLineLength + 40 + 1;

    // Lines of 64 KiB each until the file has been rotated: each is cut to the line's bound.
    const std::string big(64 * 1024, 'x');
    for (int i = 0; i < 2000 && !fs::exists(previous); ++i) manager->logString(big);
    manager->logString("the last line");
    EXPECT_LE(fs::file_size(log.logPath()), cap + longest);
    ASSERT_TRUE(fs::exists(previous)) << "one earlier file is kept";
    EXPECT_LE(fs::file_size(previous), cap + longest);
    for (const auto& entry : fs::directory_iterator(fs::path(log.logPath()).parent_path()))
        EXPECT_TRUE(entry.path() == log.logPath() || entry.path() == previous) << entry.path();
    EXPECT_EQ(log.logLines().back().substr(51), "the last line");

    // The tail is as long as asked, across the two files, and ends with the newest line.
    auto tail = manager->tailDataWithMaxLength(5 * kMiB + 7);
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->size(), 5 * kMiB + 7);
    auto lines = utils_test::splitLines(std::string(tail->begin(), tail->end()));
    ASSERT_GT(lines.size(), 2u);
    EXPECT_EQ(lines.back().substr(51), "the last line");
    const std::string note = "[... " + std::to_string(big.size() - TBLogManager::kMaxLineLength) + " bytes cut]";
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
        EXPECT_EQ(lines[i].size() + 1, 51 + TBLogManager::kMaxLineLength + note.size() + 2) << i;
        EXPECT_EQ(lines[i].substr(lines[i].size() - note.size()), note) << i;
    }

    // A formatted line of a megabyte is cut before it is ever made whole, on the console too.
    const std::string reply(kMiB, 'r');
    TBLogError("replies", "reply: %s", reply.c_str());
    ASSERT_FALSE(log.console().empty());
    EXPECT_LE(log.console().back().size(), longest);
    EXPECT_NE(log.console().back().find("[... " + std::to_string(kMiB + 7 - TBLogManager::kMaxLineLength) + " bytes cut]"),
              std::string::npos);
    // The file's line is cut once, and says how much of the whole went.
    const std::string cutLine = log.logLines().back();
    EXPECT_EQ(cutLine.find("bytes cut]"), cutLine.rfind("bytes cut]")) << cutLine.substr(cutLine.size() - 80);
    EXPECT_NE(cutLine.find("[... " + std::to_string(kMiB + 7 - TBLogManager::kMaxLineLength) + " bytes cut]"),
              std::string::npos);

    // Ten thousand lines from one place in one second: a bounded few are written, and the first
    // line of the next second says how many were not.
    log.clearConsole();
    for (int i = 0; i < 10000; ++i) TBLogError("flood", "gap #%d", i);
    EXPECT_LE(log.console().size(), 50u);
    TBLogError("elsewhere", "another place still writes");
    EXPECT_EQ(log.console().back(), "**** elsewhere another place still writes");
    clock->advance(1.0);
    TBLogError("flood", "gap #%d", 10000);
    const size_t written = log.console().size() - 2;
    EXPECT_EQ(log.console().back(),
              "**** flood gap #10000 (" + std::to_string(10000 - written) + " more lines like this one were left out)");
}

// Many places each within their own rate: together they write no more than the byte budget a
// second, and the first line after it says how many lines went.
TEST(LogFlood, LinesThatCanRepeatShareAByteBudgetAcrossThePlaces) {
    LogCapture log;
    auto clock = std::make_shared<pf::ManualClock>();
    pf::ClockOverride useClock(clock);
    log.load();
    clock->advance(10);  // a second of its own, whatever earlier tests wrote
    log.clearConsole();
    std::vector<std::string> sites;
    for (int i = 0; i < 40; ++i) sites.push_back("site" + std::to_string(i));
    const std::string text(1000, 'x');
    size_t calls = 0;
    for (int n = 0; n < 50; ++n) {
        for (const auto& site : sites) {
            TBLogError(site.c_str(), "%s", text.c_str());
            TBLogAlwaysRepeatable("repeated %s", text.c_str());
            calls += 2;
        }
    }
    size_t bytes = 0;
    for (const auto& line : log.console()) bytes += line.size();
    EXPECT_LE(bytes, TBLogManager::kMaxRepeatableBytesPerSecond + 1100);
    const size_t written = log.console().size();
    ASSERT_GT(written, 0u);
    clock->advance(1);
    TBLogError("later", "the next second");
    ASSERT_EQ(log.console().size(), written + 2);
    EXPECT_EQ(log.console()[written], "**** TBLog " + std::to_string(calls - written) +
                                          " lines were left out: errors and repeated lines are kept to 65536 bytes "
                                          "a second");
    EXPECT_EQ(log.console().back(), "**** later the next second");
}

// The log is opened only where it is a file of its own: a link laid at its place is not followed.
TEST(LogFile, ALinkInThePlaceOfTheFileIsNotFollowed) {
    LogCapture log;
    const std::string target = log.root() + "/elsewhere";
    std::ofstream(target) << "kept\n";
    fs::create_directories(fs::path(log.logPath()).parent_path());
    fs::create_symlink(target, log.logPath());
    TBLogManager manager(log.logPath());
    manager.logString("must not land in the target");
    EXPECT_EQ(utils_test::readFile(target), "kept\n");
}

// A manager without a file loses its lines quietly.
TEST(LogFile, NoFileLosesLinesWithoutFailing) {
    LogCapture log;
    TBLogManager manager(std::nullopt);
    manager.logString("lost");
    manager.errorLogString("lost");
    manager.component("PREFS", "lost");
    EXPECT_EQ(log.console(), std::vector<std::string>{"Log file: (null)"});
}

}  // namespace
