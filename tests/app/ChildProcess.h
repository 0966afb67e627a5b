// A program of the build run as a child process, its output caught in files of a temporary
// folder, for tests of what a person sees: the lines it prints, its exit status, its signals.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../Platform/KeptFolder.h"

namespace app_test {

inline std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The value of the first "key=value" line of the text; empty when there is none.
inline std::string keyValue(const std::string& text, const std::string& key) {
    for (const auto& line : lines(text))
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return {};
}

// How many lines of the text hold `part`.
inline size_t countLines(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (const auto& line : lines(text)) n += line.find(part) != std::string::npos;
    return n;
}

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vx-program-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
    }
    // The programs' output and logs stay when the test failed, their ends printed.
    ~TempFolder() { vxtest::endTestFolder(path_, ::testing::Test::HasFailure()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

class ChildProcess {
public:
    enum class Standard { files, unreadStdout, closed };

    // Starts `program` with `args`; stdout and stderr go to <folder>/<name>.out and .err. The
    // child's own folders (XDG) are inside `folder`, so it touches nothing of the user's. It sees
    // no display unless `display` names one (an X server of the test's own). `environment` adds
    // variables of its own (NAME=VALUE). `standard` says what stdout is: the file, a pipe nobody
    // reads from (as when the reader of `program | head -1` has gone), or closed along with stdin
    // and stderr (`program <&- >&- 2>&-`). Nothing the child fetches leaves the machine unless
    // `environment` points it elsewhere (VX_TEST_HTTPS_CONNECT_TO).
    ChildProcess(const std::string& program, const std::vector<std::string>& args, const std::string& folder,
                 const std::string& name, const std::string& display = {},
                 const std::vector<std::string>& environment = {}, Standard standard = Standard::files)
        : out_(folder + "/" + name + ".out"), err_(folder + "/" + name + ".err") {
        pid_ = ::fork();
        if (pid_ == 0) {
            int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int ends[2];
            if (standard == Standard::unreadStdout && ::pipe(ends) == 0) {
                ::close(ends[0]);
                out = ends[1];
            }
            ::dup2(out, 1);
            ::dup2(err, 2);
            if (standard == Standard::closed) {
                for (int fd : {0, 1, 2, out, err}) ::close(fd);
            }
            ::setenv("XDG_CACHE_HOME", (folder + "/cache").c_str(), 1);
            ::setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
            ::setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
            ::setenv("XDG_STATE_HOME", (folder + "/state").c_str(), 1);
            ::setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
            ::unsetenv("WAYLAND_DISPLAY");
            if (display.empty())
                ::unsetenv("DISPLAY");
            else
                ::setenv("DISPLAY", display.c_str(), 1);
            // No session bus here: Qt's accessibility bridge would otherwise try to start one
            // through the X server (and the bus library leaks when that fails).
            if (!::getenv("DBUS_SESSION_BUS_ADDRESS"))
                ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + folder + "/no-session-bus").c_str(), 1);
            ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
            // Whatever the program would fetch (the maker's files, web pages) is sent to port 0 of
            // loopback, where nothing can listen: refused at once, with no name looked up and no
            // proxy of the environment's asked. A test that serves those hosts says so itself.
            ::setenv("VX_TEST_HTTPS_CONNECT_TO", "::127.0.0.1:0", 1);
            ::setenv("no_proxy", "*", 1);
            ::setenv("NO_PROXY", "*", 1);
            for (const auto& variable : environment) ::putenv(const_cast<char*>(variable.c_str()));
            // Signals the test process blocks or ignores must reach the child as they would a
            // shell's child.
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::signal(SIGPIPE, SIG_DFL);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(program.c_str()));
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
    }
    ~ChildProcess() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    std::string out() const { return readAll(out_); }
    std::string err() const { return readAll(err_); }

    // The first stdout (or stderr) line holding the text, once there; nullopt after the time.
    std::optional<std::string> waitForLine(const std::string& text, double seconds, bool onStderr = false) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (true) {
            for (const auto& line : lines(onStderr ? err() : out()))
                if (line.find(text) != std::string::npos) return line;
            if (std::chrono::steady_clock::now() >= deadline || !running()) {
                for (const auto& line : lines(onStderr ? err() : out()))
                    if (line.find(text) != std::string::npos) return line;
                return std::nullopt;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // Until stdout has at least `count` lines holding the text; false after the time.
    bool waitForLineCount(const std::string& text, size_t count, double seconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (true) {
            size_t found = 0;
            for (const auto& line : lines(out()))
                if (line.find(text) != std::string::npos) ++found;
            if (found >= count) return true;
            if (std::chrono::steady_clock::now() >= deadline || !running()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    bool running() {
        if (status_) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = status;
            return false;
        }
        return true;
    }

    void signal(int sig) {
        if (running()) ::kill(pid_, sig);
    }

    // The exit code (128 + signal for a signal), or nullopt when it still runs after the time.
    std::optional<int> waitForExit(double seconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (running()) {
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : 128 + WTERMSIG(*status_);
    }

private:
    std::string out_, err_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

}  // namespace app_test
