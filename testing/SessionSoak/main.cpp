// vellumix-session-soak [--sessions N] [--wifi] [--screen WxH] [--scale S] [--tablet PROGRAM]:
// starts PROGRAM (vellumix beside this program by default) headless on a free cable port, at the
// screen given (the program's own default, 1024x768 at scale 2, unless told), then N times connects
// a desktop of its own on the cable, lets the tablet open its workspace, and kills the desktop.
// With --wifi the desktop listens on Wi-Fi instead (loopback, one port all along) and the tablet is
// told its address (--connect, with the desktop's secret), so it pairs and comes back as after a
// restart. After each session, once the tablet has settled, it prints what the tablet holds:
// descriptors, threads, resident memory. At the end, the growth a session from the first session's
// figures to the last's, and the resident memory's slope and spread over the later half of the
// sessions.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DesktopPeer/DesktopSession.h"
#include "Platform/Foundation/Memory.h"
#include "DesktopPeer/PeerVideo.h"

namespace {

using Clock = std::chrono::steady_clock;

size_t entriesOf(const std::string& folder) {
    size_t count = 0;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* entry = ::readdir(dir)) count += entry->d_name[0] != '.';
        ::closedir(dir);
    }
    return count;
}

struct Held {
    size_t descriptors = 0, threads = 0;
    double residentMB = 0;
};

Held heldBy(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    Held h;
    h.descriptors = entriesOf(proc + "/fd");
    h.threads = entriesOf(proc + "/task");
    std::ifstream status(proc + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) h.residentMB = std::strtod(line.c_str() + 6, nullptr) / 1024;
    return h;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

size_t countOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// Waits (at most `seconds`) until the tablet's output holds `part` `count` times.
bool waitForOutput(const std::string& path, const std::string& part, size_t count, double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (countOf(readAll(path), part) < count) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The tablet's log file in its data folder ("" until it is there).
std::string logOf(const std::string& dataDir) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dataDir, ec))
        if (entry.path().filename() == "console.log") return entry.path().string();
    return "";
}

int usage() {
    std::fprintf(stderr,
                 "usage: vellumix-session-soak [--sessions N] [--wifi] [--screen WxH] [--scale S] [--tablet PROGRAM]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int sessions = 30;
    bool wifi = false;
    std::string screen = "1024x768", scale = "2";
    std::string tablet = (std::filesystem::path(argv[0]).parent_path() / "vellumix").string();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--sessions" && i + 1 < argc) {
            sessions = std::atoi(argv[++i]);
        } else if (a == "--wifi") {
            wifi = true;
        } else if (a == "--screen" && i + 1 < argc) {
            screen = argv[++i];
        } else if (a == "--scale" && i + 1 < argc) {
            scale = argv[++i];
        } else if (a == "--tablet" && i + 1 < argc) {
            tablet = argv[++i];
        } else {
            return usage();
        }
    }
    if (sessions < 2) return usage();
    std::string pattern = (std::filesystem::temp_directory_path() / "vx-soak-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 3;
    const std::string dir = pattern, out = dir + "/tablet.out";
    // The tablet and this program's own desktops keep their logs and caches in the scratch folder,
    // never in the user's.
    for (const char* name : {"XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"})
        ::setenv(name, (dir + "/" + name).c_str(), 1);
    // Nor does it fetch anything from off the machine: every host it asks for is sent to port 0 of
    // loopback, where the connection is refused at once, with no name looked up nor proxy asked.
    ::setenv("VX_TEST_HTTPS_CONNECT_TO", "::127.0.0.1:0", 1);
    ::setenv("no_proxy", "*", 1);
    ::setenv("NO_PROXY", "*", 1);

    // On Wi-Fi the first desktop listens before the tablet starts: the tablet is told where.
    std::unique_ptr<vxpeer::DesktopSession> waiting;
    uint16_t wifiPort = 0;
    if (wifi) {
        TBError error;
        waiting = vxpeer::DesktopSession::listenWifi({}, {}, &error);
        if (!waiting) {
            std::fprintf(stderr, "the desktop cannot listen: %s\n", error.description().c_str());
            return 3;
        }
        wifiPort = waiting->port();
    }
    // Its log's info lines (-v -v) say when it has given back what a gone session freed.
    std::vector<std::string> args = {tablet, "--headless", "--screen", screen, "--scale", scale, "--data-dir",
                                     dir + "/tablet", "-v", "-v"};
    if (wifi) {
        for (const char* a : {"--no-cable", "--no-bonjour", "--secret", "417-83-902-16"}) args.emplace_back(a);
        args.push_back("--connect=127.0.0.1:" + std::to_string(wifiPort));
    } else {
        for (const char* a : {"--cable-port", "0", "--no-wifi"}) args.emplace_back(a);
    }
    std::vector<char*> argvOf;
    for (auto& a : args) argvOf.push_back(a.data());
    argvOf.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid == 0) {
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = ::open((dir + "/tablet.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(o, 1);
        ::dup2(e, 2);
        ::execv(tablet.c_str(), argvOf.data());
        ::_exit(127);
    }
    int code = 0;
    const std::string listening = "listening for the desktop on the cable port ";
    uint16_t port = 0;
    if (!wifi && waitForOutput(out, listening, 1, 60)) {
        const std::string text = readAll(out);
        port = static_cast<uint16_t>(std::atoi(text.c_str() + text.find(listening) + listening.size()));
    }
    if (!wifi && !port) {
        std::fprintf(stderr, "the tablet did not listen: %s\n", readAll(dir + "/tablet.err").c_str());
        code = 1;
    }
    Held first, last;
    std::vector<double> resident;  // after each session
    std::printf("session descriptors threads resident_MB\n");
    for (int s = 1; code == 0 && s <= sessions; ++s) {
        {
            TBError error;
            auto desk = !wifi ? vxpeer::DesktopSession::connectCable(port, {}, {}, &error)
                        : waiting ? std::move(waiting)
                                  : vxpeer::DesktopSession::listenWifi({}, {}, &error, wifiPort);
            auto video = desk ? std::make_unique<vxpeer::PeerVideo>(desk->peer()) : nullptr;
            // On Wi-Fi the tablet comes back on its own schedule: about every 4 s.
            if (!desk || !desk->waitUntilLinked(wifi ? 60 : 30) || !video->waitForStarts(1, 30) ||
                !video->sendKeyFrame(vxpeer::PeerVideo::cellPicture(video->frameWidth(), video->frameHeight(),
                                                                     static_cast<uint32_t>(s))) ||
                !waitForOutput(out, "mirroring the desktop's screen", static_cast<size_t>(s), 30)) {
                std::fprintf(stderr, "session %d did not come up\n", s);
                code = 1;
                break;
            }
            // The workspace opens and the setup screens go.
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            video.reset();
            desk->stop();
        }
        if (!waitForOutput(out, "the desktop disconnected", static_cast<size_t>(s), 30)) {
            std::fprintf(stderr, "the tablet did not see desktop %d go\n", s);
            code = 1;
            break;
        }
        // The setup screens come back and the link's threads wind down; then the tablet gives back
        // what they freed (where its allocator can), and the figures are read a moment later.
        if (pf::canReleaseFreedMemory() && !waitForOutput(logOf(dir + "/tablet"), "freed memory given back",
                                                          static_cast<size_t>(s), 60)) {
            std::fprintf(stderr, "the tablet did not give back what desktop %d's session freed\n", s);
            code = 1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(pf::canReleaseFreedMemory() ? 500 : 3000));
        last = heldBy(pid);
        if (s == 1) first = last;
        resident.push_back(last.residentMB);
        std::printf("%d %zu %zu %.1f\n", s, last.descriptors, last.threads, last.residentMB);
        std::fflush(stdout);
    }
    if (code == 0) {
        const double n = sessions - 1;
        std::printf("a session: %+.2f descriptors, %+.2f threads, %+.2f MB resident\n",
                    (double(last.descriptors) - double(first.descriptors)) / n,
                    (double(last.threads) - double(first.threads)) / n, (last.residentMB - first.residentMB) / n);
        // Pools and caches fill over the first sessions: whether memory levels off shows in the
        // later half, as the slope of its readings and their spread.
        const size_t from = resident.size() / 2, count = resident.size() - from;
        double meanX = 0, meanY = 0, sxy = 0, sxx = 0;
        for (size_t i = from; i < resident.size(); ++i) meanX += double(i) / count, meanY += resident[i] / count;
        for (size_t i = from; i < resident.size(); ++i)
            sxy += (double(i) - meanX) * (resident[i] - meanY), sxx += (double(i) - meanX) * (double(i) - meanX);
        const auto [low, high] = std::minmax_element(resident.begin() + from, resident.end());
        std::printf("sessions %zu-%zu: %+.2f MB resident a session, %.1f-%.1f MB\n", from + 1, resident.size(),
                    sxx > 0 ? sxy / sxx : 0.0, *low, *high);
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return code;
}
