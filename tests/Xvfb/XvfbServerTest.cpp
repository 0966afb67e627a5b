#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "Xvfb/XvfbServer.h"

namespace {

// A process that has ended (a zombie not yet reaped by whoever inherited it counts as ended).
bool ended(pid_t pid) {
    if (::kill(pid, 0) != 0) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    return close == std::string::npos || (close + 2 < line.size() && line[close + 2] == 'Z');
}

bool endsWithin(pid_t pid, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!ended(pid)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// How the test that started a server goes without its destructor running.
enum class TestEnd { ExitsKeepingIt, IsKilled, Crashes };

struct Case {
    const char* name;
    TestEnd end;
};

class XvfbServerEnds : public ::testing::TestWithParam<Case> {};

// A test process starts a server and goes as the case says; the server must go with it.
TEST_P(XvfbServerEnds, WithTheTestThatStartedIt) {
    if (!vxx::haveTool("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps)";
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const TestEnd end = GetParam().end;
    const pid_t test = ::fork();
    ASSERT_GE(test, 0);
    if (test == 0) {
        ::close(fds[0]);
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        // Kept for the whole program, as a test program's shared server is.
        auto* server = new vxx::XvfbServer(64, 64);
        const pid_t pid = server->pid();
        if (::write(fds[1], &pid, sizeof pid) != sizeof pid) ::_exit(2);
        if (end == TestEnd::ExitsKeepingIt) std::exit(0);
        if (end == TestEnd::Crashes) std::abort();
        for (;;) ::pause();
    }
    ::close(fds[1]);
    pid_t server = -1;
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, 40000) == 1 && ::read(fds[0], &server, sizeof server) != sizeof server) server = -1;
    ::close(fds[0]);
    if (end == TestEnd::IsKilled) ::kill(test, SIGKILL);
    int status = 0;
    ::waitpid(test, &status, 0);
    ASSERT_GT(server, 0) << "the X server did not start";
    const bool gone = endsWithin(server, 20);
    if (!gone) ::kill(server, SIGKILL);
    EXPECT_TRUE(gone) << "the X server outlived its test";
}

INSTANTIATE_TEST_SUITE_P(Xvfb, XvfbServerEnds,
                         ::testing::Values(Case{"ExitsKeepingIt", TestEnd::ExitsKeepingIt},
                                           Case{"IsKilled", TestEnd::IsKilled}, Case{"Crashes", TestEnd::Crashes}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
