/*
 * Tests the logging layer. It covers how TB_FUNC and tb::functionName cut a compiler signature
 * down to scope and name, and the fixed-column layout of each file line. It also checks which
 * calls reach the console and the crash reporter, the start-up banner and its error paths, and
 * that concurrent writers leave whole lines. LogCapture, FixedTime and the clock override swap
 * shared state (log manager, console sink, crash reporter, clock, TZ) for the life of a test and
 * put it back when destroyed, so declaration order decides what is in place when the log is
 * loaded.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "CorvaKit/Utils/TBLog.h"
#include "Platform/Foundation/Log.h"
#include "CorvaKit/Utils/TBLogManager.h"
#include "LogCapture.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Threads.h"

namespace {

using utils_test::LogCapture;

// ---- Function names

TEST(LogFunctionName, PrettyFunctionForms) {
    struct Case {
        const char* pretty;
        const char* expected;
    } cases[] = {
        {"void TBReadData::consume32()", "TBReadData::consume32"},
        {"static TBReadData& TBReadData::shared()", "TBReadData::shared"},
        {"static TBReadData &TBReadData::shared()", "TBReadData::shared"},
        {"TBReadData::TBReadData(const void*, size_t)", "TBReadData::TBReadData"},
        {"TBReadData::~TBReadData()", "TBReadData::~TBReadData"},
        {"std::string tb::functionName(const char*)", "tb::functionName"},
        {"std::string foo[abi:cxx11](int)", "foo"},
        {"int main()", "main"},
        {"void TBReadData::fp(void (*)(int)) const &", "TBReadData::fp"},
        {"const std::map<std::basic_string<char>, int> TBX::table() noexcept", "TBX::table"},
        // Templates: bindings and template arguments of the scope go.
        {"void Box<T>::put(T) [with T = int]", "Box::put"},
        {"void Box<int>::put(T) [T = int]", "Box::put"},
        {"static std::vector<U> Box<T>::conv(U) [with U = double; T = int]", "Box::conv"},
        {"std::vector<T, A> tb::sheepdog::filter(const std::vector<T, A>&, Pred) [with T = int; A = std::allocator<int>]",
         "tb::sheepdog::filter"},
        // Operators.
        {"bool TBReadData::operator<(const TBReadData&) const", "TBReadData::operator<"},
        {"TBReadData& TBReadData::operator<<(int)", "TBReadData::operator<<"},
        {"void TBReadData::operator()(int) const", "TBReadData::operator()"},
        {"TBReadData::operator std::string() const", "TBReadData::operator std::string"},
        {"bool operator==(const TBPoint&, const TBPoint&)", "operator=="},
        // Anonymous namespaces.
        {"void {anonymous}::helper()", "helper"},
        {"void (anonymous namespace)::Inner::run()", "Inner::run"},
        // A lambda gives the function it is written in.
        {"TBReadData::lam()::<lambda(int)>", "TBReadData::lam"},
        {"TBReadData::lam()::<lambda()>::<lambda()>", "TBReadData::lam"},
        {"auto TBReadData::lam()::(anonymous class)::operator()(int) const", "TBReadData::lam"},
        {"main()::<lambda()>", "main"},
        // Nothing to parse: the text as it came.
        {"top level", "top level"},
    };
    // On a mismatch the input signature is printed, so a failing case can be identified among the
    // many.
    for (const auto& c : cases) EXPECT_EQ(tb::functionName(c.pretty), c.expected) << c.pretty;
}

// Calls TB_FUNC from a member, from a lambda inside a member, and from an operator, so the real
// compiler signatures are parsed rather than hand-written ones.
struct Named {
    std::string member() { return TB_FUNC; }
    std::string inLambda() {
        return [] { return std::string(TB_FUNC); }();
    }
    bool operator==(const Named&) const {
        seen = TB_FUNC;
        return true;
    }
    // Mutable because operator== is const yet has to record the name it saw.
    mutable std::string seen;
};

// The expected name drops the template argument: "Templated::name", not "Templated<int>::name".
template <class T> struct Templated {
    static std::string name() { return TB_FUNC; }
};

namespace {
// Inside an anonymous namespace, yet expected as plain "hidden", with no namespace text.
std::string hidden() { return TB_FUNC; }
}  // namespace

TEST(LogFunctionName, TBFuncAtRealSites) {
    Named n;
    EXPECT_EQ(n.member(), "Named::member");
    EXPECT_EQ(n.inLambda(), "Named::inLambda");
    (void)(n == n);
    EXPECT_EQ(n.seen, "Named::operator==");
    EXPECT_EQ(Templated<int>::name(), "Templated::name");
    EXPECT_EQ(hidden(), "hidden");
}

// ---- Lines

// Runs fn on a thread of its own with the given name (nullopt: unnamed), so the thread column is known.
template <class F> void onThread(std::optional<std::string> name, F fn) {
    // Capturing by reference is sound only because join() runs before onThread returns.
    std::thread t([&] {
        // An empty string is still set as a name; only nullopt leaves the thread unnamed, and the
        // two give different thread columns.
        if (name) pf::setCurrentThreadName(*name);
        fn();
    });
    t.join();
}

// Local time is UTC and the clock reads 2001-01-01 00:00:00.250 while alive.
class FixedTime {
public:
    // use_ takes clock_, so clock_ must stay declared before use_ to be built first; otherwise the
    // override would get an empty pointer.
    FixedTime() : clock_(std::make_shared<pf::ManualClock>()), use_(clock_) {
        // TZ is saved so the destructor can restore it, or unset it when it was absent.
        const char* tz = std::getenv("TZ");
        if (tz) savedTZ_ = tz;
        ::setenv("TZ", "UTC0", 1);
        ::tzset();
        // Absolute time 0.25 is the moment written in kDate, as dateText(0.25) shows below.
        clock_->setAbsoluteTime(0.25);
    }
    ~FixedTime() {
        if (savedTZ_)
            ::setenv("TZ", savedTZ_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    // 22 characters, the width of the date column including its trailing space; a file line
    // continues with the bar at index 22.
    static constexpr const char* kDate = "01/01/01 00:00:00.250 ";

private:
    std::shared_ptr<pf::ManualClock> clock_;
    pf::ClockOverride use_;
    // Empty when TZ was unset before.
    std::optional<std::string> savedTZ_;
};

// time is declared before log, so the clock and TZ are in place before load() writes the banner,
// and the capture is destroyed before the clock override.
class LogLines : public ::testing::Test {
protected:
    // Clearing after load() drops the "Log file:" and banner lines, so each test sees only its own
    // console lines.
    void SetUp() override {
        log.load();
        log.clearConsole();
    }
    void TearDown() override { TBLogManager::sharedManager()->setInfoLogEnabled(false); }

    FixedTime time;
    LogCapture log;
};

TEST_F(LogLines, EachFunctionWritesItsLineAndConsoleText) {
    struct Case {
        std::function<void()> call;
        std::string fileLine;     // the whole line without its newline
        std::string consoleLine;  // empty: nothing
        std::string crashLine;    // empty: nothing
    } cases[] = {
        {[] { TBLogAlways("hello %d", 42); }, "|writer              |      |hello 42", "hello 42", ""},
        {[] { TBLogError("-[TBReadData consume32]", "Failed to consume uint32_t"); },
         "|writer              |******|Failed to consume uint32_t", "**** -[TBReadData consume32] Failed to consume uint32_t",
         "-[TBReadData consume32] Failed to consume uint32_t"},
        {[] { TBLog("TBSession::start", "state %s", "zero"); }, "|writer              |      |TBSession::start: state zero", "",
         ""},
        {[] { TBLogPlain("plain %c", 'x'); }, "|writer              |      |plain x", "", ""},
        {[] { TBLogComponent("PREFS", "TBPrefs::set", "key %s", "k"); }, "|writer              |PREFS |TBPrefs::set: key k",
         "TBPrefs::set: key k", ""},
    };
    // Without this, TBLog, TBLogPlain and TBLogComponent write no file line (see the next test);
    // TBLogAlways and TBLogError write either way.
    TBLogManager::sharedManager()->setInfoLogEnabled(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fileLine);
        log.clearConsole();
        // Crash lines pile up across cases, so each case compares against the count taken before
        // its call.
        size_t crashesBefore = log.crashLines().size();
        // The thread name "writer" fixes the thread column, padded to 20 characters in every
        // expected line.
        onThread("writer", c.call);
        // The line is the date, then "|", the thread column, "|", a six-wide prefix (blank,
        // "******" for errors, or the component such as "PREFS "), and "|" before the text.
        EXPECT_EQ(log.logLines().back(), FixedTime::kDate + c.fileLine);
        auto console = log.console();
        if (c.consoleLine.empty()) {
            EXPECT_TRUE(console.empty());
        } else {
            EXPECT_EQ(console, std::vector<std::string>{c.consoleLine});
        }
        auto crashes = log.crashLines();
        if (c.crashLine.empty()) {
            EXPECT_EQ(crashes.size(), crashesBefore);
        } else {
            // Only the error case adds a crash line: function and message, without the "****"
            // marker the console gets.
            ASSERT_EQ(crashes.size(), crashesBefore + 1);
            EXPECT_EQ(crashes.back(), c.crashLine);
        }
    }
}

TEST_F(LogLines, InfoLevelWritesNothingWhileInfoLoggingIsOff) {
    // A freshly loaded manager starts with info logging off.
    ASSERT_FALSE(TBLogManager::sharedManager()->infoLogEnabled());
    std::string before = log.logText();
    TBLog("f", "info");
    TBLogPlain("plain");
    TBLogComponent("PREFS", "f", "component");
    // The whole text is compared, not a line count, so even a partial write would show.
    EXPECT_EQ(log.logText(), before);
    EXPECT_TRUE(log.console().empty());

    TBLogAlways("always");
    TBLogError("f", "error");
    auto lines = log.logLines();
    ASSERT_GE(lines.size(), 2u);
    // The last two lines hold the always line and then the error line, in call order.
    EXPECT_NE(lines[lines.size() - 2].find("|always"), std::string::npos);
    EXPECT_NE(lines.back().find("|******|error"), std::string::npos);
}

TEST_F(LogLines, ThreadColumnIsNameElseQueueLabelElseThreadId) {
    std::string label = "decode_queue";
    // This 24-character name is cut to the 20-character column: "a thread name of 25 ".
    onThread("a thread name of 25 char", [] { TBLogAlways("named"); });
    // A set but empty name gives a blank column rather than a fallback to a queue label or the
    // thread id.
    onThread("", [] { TBLogAlways("empty name"); });
    onThread(std::nullopt, [&] {
        // label outlives the thread because onThread joins, and the label is cleared before the
        // thread finishes.
        pf::detail::setCurrentQueueLabel(&label);
        TBLogAlways("queued");
        pf::detail::setCurrentQueueLabel(nullptr);
    });
    uint64_t tid = 0;
    onThread(std::nullopt, [&] {
        // The id is taken on the same thread that logs; the column expects its decimal text padded
        // to 20.
        tid = pf::currentThreadId();
        TBLogAlways("bare");
    });
    auto lines = log.logLines();
    ASSERT_GE(lines.size(), 4u);
    // The column starts at 23, after the 22-character date and the bar at 22. fromEnd 4 is the
    // earliest of the four lines.
    auto column = [&](size_t fromEnd) { return lines[lines.size() - fromEnd].substr(23, 20); };
    EXPECT_EQ(column(4), "a thread name of 25 ");
    EXPECT_EQ(column(3), std::string(20, ' '));
    EXPECT_EQ(column(2), "decode_queue        ");
    EXPECT_EQ(column(1), TBLogManager::padOrCut(std::to_string(tid), 20));
}

// Pads with spaces or cuts to exactly the given width.
TEST(LogLinePieces, PadOrCut) {
    EXPECT_EQ(TBLogManager::padOrCut("PREFS", 6), "PREFS ");
    EXPECT_EQ(TBLogManager::padOrCut("", 6), "      ");
    EXPECT_EQ(TBLogManager::padOrCut("LONGPREFIX", 6), "LONGPR");
    EXPECT_EQ(TBLogManager::padOrCut("26/01/02 03:04:05.678 extra", 22), "26/01/02 03:04:05.678 ");
    EXPECT_EQ(TBLogManager::padOrCut("a thread name of 25 char", 20), "a thread name of 25 ");
    // Counted in characters; a cut never splits one.
    EXPECT_EQ(TBLogManager::padOrCut("\xc3\xbc" "ber", 6), "\xc3\xbc" "ber  ");
    // Three characters are kept, and the last is the two-byte one, so the result is four bytes.
    EXPECT_EQ(TBLogManager::padOrCut("ab\xc3\xbc" "cd", 3), "ab\xc3\xbc");
}

TEST(LogLinePieces, DateFormat) {
    FixedTime time;
    // The same text as kDate, without the trailing space.
    EXPECT_EQ(TBLogManager::dateText(0.25), "01/01/01 00:00:00.250");
    // 366 days from 2001-01-01 (365 days long) lands on 2002-01-02, and 3723.9999 s is
    // 01:02:03.9999. The printed .999 shows that milliseconds are cut, not rounded (rounding would
    // give 04.000).
    EXPECT_EQ(TBLogManager::dateText(86400.0 * 366 + 3723.9999), "02/01/02 01:02:03.999");
    // A negative time goes back half a second, into the previous day.
    EXPECT_EQ(TBLogManager::dateText(-0.5), "00/12/31 23:59:59.500");
}

TEST_F(LogLines, FailedAssertionLogsAnErrorAndExecutionGoesOn) {
    int reached = 0;
    // TBAssert returns the condition's value, logs on failure and does not stop execution, as
    // reached shows.
    bool held = TBAssert(2 + 2 == 5, "count %d", 3);
    ++reached;
    EXPECT_FALSE(held);
    EXPECT_EQ(reached, 1);
    // Four lines above is the TBAssert call, whose line number the message reports.
    int line = __LINE__ - 4;
    // The function part is the gtest-generated TestBody, because TB_FUNC runs inside it.
    std::string text = "Assertion failure: 2 + 2 == 5 in LogLines_FailedAssertionLogsAnErrorAndExecutionGoesOn_Test::TestBody on line " +
                       std::string(__FILE__) + ":" + std::to_string(line) + ". count 3";
    // substr(22) skips the date. This test runs on its own thread, so the thread column comes from
    // currentThreadText.
    EXPECT_EQ(log.logLines().back().substr(22), "|" + TBLogManager::padOrCut(TBLogManager::currentThreadText(), 20) +
                                                    "|******|" + text);
    EXPECT_EQ(log.console().back(), "**** LogLines_FailedAssertionLogsAnErrorAndExecutionGoesOn_Test::TestBody " + text);

    size_t count = log.logLines().size();
    // An assertion that holds returns true and adds no line.
    EXPECT_TRUE(TBAssert(1 + 1 == 2, "fine"));
    EXPECT_EQ(log.logLines().size(), count);
}

TEST_F(LogLines, ViewLayerDiagnosticsJoinTheLog) {
    // Platform diagnostics go through the same path as TBLogError: a "****" console line and a
    // "******" file line.
    pf::logError("Button::sendAction", "target: %s doesnt respond to %s", "Panel", "tapped:");
    EXPECT_EQ(log.console().back(), "**** Button::sendAction target: Panel doesnt respond to tapped:");
    EXPECT_NE(log.logLines().back().find("|******|target: Panel doesnt respond to tapped:"), std::string::npos);
}

// ---- Start-up

TEST(LogStart, BannerAndLogFilePathOnTheConsole) {
    LogCapture log;
    log.load();
    auto lines = log.logLines();
    // A fresh log file holds exactly the three banner lines.
    ASSERT_EQ(lines.size(), 3u);
    std::string rule(37, '=');
    // 51 = date 22 + bar 1 + thread 20 + bar 1 + prefix 6 + bar 1, the offset where the text
    // begins.
    EXPECT_EQ(lines[0].substr(51), rule);
    EXPECT_EQ(lines[1].substr(51), "    Version: 1.0 (1) [ iOS ]");
    EXPECT_EQ(lines[2].substr(51), rule);
    for (const auto& l : lines) {
        EXPECT_TRUE(utils_test::startsWithDateColumn(l)) << l;
        // Bars at 22 and 43, then six blank prefix characters and the bar at 50: the banner lines
        // carry no thread name and no prefix.
        EXPECT_EQ(l.substr(22, 1) + l.substr(43, 1) + l.substr(44, 7), "||      |") << l;
    }
    auto console = log.console();
    // The path line comes first, then the banner's three lines, so index 2 is the version line.
    ASSERT_EQ(console.size(), 4u);
    EXPECT_EQ(console[0], "Log file: " + log.logPath());
    EXPECT_EQ(console[2], "    Version: 1.0 (1) [ iOS ]");
}

// A caches folder that can't be made while the manager is being made: the error reaches the
// console only (not the manager being replaced, nor a new one), and logging goes on without a file.
TEST(LogStart, CachesFolderErrorDuringCreationGoesToTheConsoleOnly) {
    LogCapture log;
    utils_test::TempDir other;
    // A working manager on another folder shows the start-up error is not written through the
    // manager being replaced.
    auto previous = std::make_shared<TBLogManager>(other.path() + "/previous.log");
    TBLogManager::setSharedManager(previous);
    std::filesystem::create_directories(log.caches());
    { std::ofstream(log.caches() + "/Vellumix") << "not a folder"; }
    log.clearConsole();
    log.load();
    auto manager = TBLogManager::sharedManager();
    EXPECT_NE(manager, previous);
    // No path: the new manager runs without a file.
    EXPECT_FALSE(manager->logFilePath());
    auto console = log.console();
    ASSERT_GE(console.size(), 2u);
    // rfind at position 0 is a starts-with test; only the start of the error line is fixed.
    EXPECT_EQ(console[0].rfind("**** TBStateFilePath Failed to create Cache dir err: ", 0), 0u) << console[0];
    EXPECT_EQ(console[1], "Log file: (null)");
    // Still empty, so the error did not go to the replaced manager's file.
    EXPECT_EQ(utils_test::readFile(other.path() + "/previous.log"), "");
    TBLogError("f", "still fine");
    EXPECT_EQ(log.console().back(), "**** f still fine");
    // The blocking file is left as it was.
    EXPECT_EQ(utils_test::readFile(log.caches() + "/Vellumix"), "not a folder");
}

// The same in a fresh process, where the manager is made at the first line logged.
TEST(LogStartDeathTest, StateFolderErrorAtTheFirstLineNeitherHangsNorRecurses) {
    // This style runs the test binary afresh for the child, so the child has no shared manager
    // until its first log line.
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process runs the start-up again
    utils_test::TempDir dir;
    { std::ofstream(dir.path() + "/Vellumix") << "not a folder"; }
    const char* saved = std::getenv("XDG_STATE_HOME");
    std::optional<std::string> savedValue = saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("XDG_STATE_HOME", dir.path().c_str(), 1);
    // The child exits 0 only when its manager has no file, and its stderr must contain the error
    // text; a hang or endless recursion would fail the check.
    EXPECT_EXIT(
        {
            TBLogError("f", "after start");
            std::exit(TBLogManager::sharedManager()->logFilePath() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "TBStateFilePath Failed to create Cache dir err");
    // Puts XDG_STATE_HOME back, or removes it when it was absent.
    if (savedValue)
        ::setenv("XDG_STATE_HOME", savedValue->c_str(), 1);
    else
        ::unsetenv("XDG_STATE_HOME");
}

// ---- Many threads

TEST(LogConcurrency, LinesFromManyThreadsStayWhole) {
    LogCapture log;
    log.load();
    constexpr int kThreads = 8;
    constexpr int kLines = 10000;
    const std::string padding(150, '.');  // long lines make a torn write likelier
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &padding] {
            pf::setCurrentThreadName("writer-" + std::to_string(t));
            for (int i = 0; i < kLines; ++i) TBLogAlways("%d %d %s", t, i, padding.c_str());
        });
    }
    for (auto& th : threads) th.join();

    auto lines = log.logLines();
    // Three banner lines plus every written line: none lost, none duplicated.
    ASSERT_EQ(lines.size(), 3u + kThreads * kLines);
    // next[t] is the index expected next from writer t, so each thread's lines must appear in its
    // own order.
    std::vector<int> next(kThreads, 0);
    // date (22) | thread (20) | prefix (6) | "<thread> <index> <padding>"
    for (size_t i = 3; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        ASSERT_GE(l.size(), 52u) << "line " << i << ": " << l;
        // Bars at 22, 43 and 50 show the columns were not shifted by another writer's bytes.
        ASSERT_EQ(l.substr(22, 1) + l.substr(43, 1) + l.substr(50, 1), "|||") << l;
        // A single digit is enough to hold the thread index because kThreads is 8.
        int t = l[51] - '0';
        ASSERT_TRUE(t >= 0 && t < kThreads) << l;
        ASSERT_EQ(l.substr(23, 20), TBLogManager::padOrCut("writer-" + std::to_string(t), 20)) << l;
        ASSERT_EQ(l.substr(44, 6), std::string(6, ' ')) << l;
        // The whole text must match, so any interleaving inside a line fails here.
        ASSERT_EQ(l.substr(51), std::to_string(t) + " " + std::to_string(next[t]) + " " + padding) << "line " << i;
        ++next[t];
    }
    // Each writer's last index reached kLines, so all of every thread's lines were seen.
    EXPECT_EQ(next, std::vector<int>(kThreads, kLines));
}

}  // namespace
