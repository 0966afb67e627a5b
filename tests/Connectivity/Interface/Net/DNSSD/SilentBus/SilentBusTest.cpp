// The daemon's client where the system bus takes the connection and then never answers (a bus
// daemon stopped or starved on a loaded machine): the library's first call waits on it with no
// limit of its own. Its owner still ends within seconds and says so; the thread ends once the bus
// goes.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Connectivity/Interface/Net/DNSSD/TBSystemDNSSD.h"
#include "../../../../../CorvaKit/Utils/LogCapture.h"

namespace {

// A listening socket at `path` that takes every connection and sends nothing, until closed.
class SilentBus {
public:
    explicit SilentBus(std::string path) : _path(std::move(path)) {
        _listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        _path.copy(address.sun_path, sizeof(address.sun_path) - 1);
        ::unlink(_path.c_str());
        _listening = _listener >= 0 && ::bind(_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::listen(_listener, 8) == 0;
        if (_listening) _thread = std::thread([this] { accept_(); });
    }
    ~SilentBus() { close(); }

    bool listening() const { return _listening; }
    int taken() const { return _taken.load(); }

    // The bus goes: every connection it took ends.
    void close() {
        if (_listener >= 0) ::shutdown(_listener, SHUT_RDWR);
        if (_thread.joinable()) _thread.join();
        if (_listener >= 0) ::close(_listener);
        _listener = -1;
        std::lock_guard<std::mutex> guard(_mutex);
        for (int fd : _connections) ::close(fd);
        _connections.clear();
        ::unlink(_path.c_str());
    }

private:
    void accept_() {
        for (;;) {
            int fd = ::accept4(_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            std::lock_guard<std::mutex> guard(_mutex);
            _connections.push_back(fd);
            ++_taken;
        }
    }

    std::string _path;
    int _listener = -1;
    bool _listening = false;
    std::thread _thread;
    std::mutex _mutex;
    std::vector<int> _connections;
    std::atomic<int> _taken{0};
};

TEST(SystemDNSSDOnASilentBus, ItsOwnerEndsWithinSecondsAndSaysTheThreadStillWaits) {
    const auto folder = std::filesystem::temp_directory_path() / ("vx-silent-bus-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    SilentBus bus((folder / "bus").string());
    ASSERT_TRUE(bus.listening());
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (folder / "bus").string()).c_str(), 1);
    ::setenv("AVAHI_COMPAT_NOWARN", "1", 1);
    utils_test::LogCapture capture;

    auto dnssd = std::make_shared<TBSystemDNSSD>();
    auto browse = dnssd->browse("_Vellumix._tcp", "", {}, {});
    // The thread is inside the library, on the bus that never answers.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (bus.taken() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GT(bus.taken(), 0) << "the library never reached the bus";

    browse.reset();
    auto ended = std::async(std::launch::async, [&dnssd] { dnssd.reset(); });
    const bool endedInTime = ended.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    EXPECT_TRUE(endedInTime) << "the owner waited on the silent bus for a minute";
    bus.close();  // the thread, and a waiting owner, end now
    ended.wait();
    EXPECT_EQ(capture.consoleLinesWith("DNS-SD: the daemon's thread still waits on the system bus"), 1u)
        << "the log does not say the thread was left waiting";
    std::filesystem::remove_all(folder);
}

}  // namespace
