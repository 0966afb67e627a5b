// The program as the tests start it keeps to loopback: it asks no resolver for a name and sends
// nothing to an address off the machine, whatever it fetches at start (the review prompt's list,
// the in-app banner's switch).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../Platform/OwnNamespaces.h"
#include "ChildProcess.h"
#include "Platform/Foundation/Value.h"
#include "ProgramOptions.h"
#include "TBAppDelegate.h"

namespace app_test {
namespace {

// ip lives in the system's sbin folders, which an ordinary user's PATH leaves out.
bool shell(const std::string& command) {
    return std::system(("PATH=\"$PATH:/usr/sbin:/sbin\" " + command + " >/dev/null 2>&1").c_str()) == 0;
}

// A network of this process's own (the programs it starts share it) in which every address is the
// machine's own, so that whatever is sent anywhere crosses loopback, where it is seen; and a
// resolver of its own on 127.0.0.1 that notes each question and answers none (the machine's files
// that name the resolver are replaced in a mount namespace of the process's own).
class WatchedNetwork {
public:
    ~WatchedNetwork() {
        for (int fd : {dns_, packets_})
            if (fd >= 0) ::close(fd);
    }

    // Empty once it is there, else why not.
    std::string enter(const std::string& folder) {
        if (std::string why = enterOwnNamespaces(CLONE_NEWNET | CLONE_NEWNS); !why.empty()) return why;
        if (!shell("ip link set lo up") || !shell("ip route add local 0.0.0.0/0 dev lo table local"))
            return "ip cannot set loopback up and route every address to it here";
        if (std::filesystem::exists("/proc/sys/net/ipv6") && !shell("ip -6 route add local ::/0 dev lo table local"))
            return "ip cannot route every IPv6 address to loopback here";
        // A question not answered within a second is given up at once: a program that asks still
        // gets on with its start.
        std::ofstream(folder + "/resolv.conf") << "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n";
        std::ofstream(folder + "/nsswitch.conf") << "hosts: files dns\n";
        for (const char* file : {"resolv.conf", "nsswitch.conf"}) {
            const std::string own = folder + "/" + file, machines = std::string("/etc/") + file;
            if (::mount(own.c_str(), machines.c_str(), nullptr, MS_BIND, nullptr) != 0)
                return "cannot mount over " + machines + ": " + std::strerror(errno);
        }
        dns_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(53);
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (dns_ < 0 || ::bind(dns_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0)
            return std::string("no resolver can listen on 127.0.0.1:53: ") + std::strerror(errno);
        packets_ = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(ETH_P_ALL));
        sockaddr_ll lo{};
        lo.sll_family = AF_PACKET;
        lo.sll_protocol = htons(ETH_P_ALL);
        lo.sll_ifindex = static_cast<int>(::if_nametoindex("lo"));
        if (packets_ < 0 || ::bind(packets_, reinterpret_cast<sockaddr*>(&lo), sizeof lo) != 0)
            return std::string("loopback's packets cannot be watched here: ") + std::strerror(errno);
        return {};
    }

    // Whether a datagram to an address off loopback (a documentation one, which this network keeps
    // on the machine too) is seen: the watch itself works. A socket of any address takes it, so that
    // no answer of the kernel's (port unreachable) comes after it.
    bool seesADatagramSentAway() {
        const int taker = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in away{};
        away.sin_family = AF_INET;
        socklen_t length = sizeof away;
        const timeval wait{60, 0};
        char byte = 0;
        const bool taken =
            ::bind(taker, reinterpret_cast<sockaddr*>(&away), sizeof away) == 0 &&
            ::getsockname(taker, reinterpret_cast<sockaddr*>(&away), &length) == 0 &&
            ::inet_pton(AF_INET, "192.0.2.1", &away.sin_addr) == 1 &&
            ::setsockopt(taker, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) == 0 &&
            ::sendto(sender, "?", 1, 0, reinterpret_cast<sockaddr*>(&away), sizeof away) == 1 &&
            ::recv(taker, &byte, 1, 0) == 1;
        ::close(sender);
        ::close(taker);
        // Loopback's watchers have it before any socket does.
        look();
        const bool seen = taken && !offLoopback.empty() && offLoopback.front() == "192.0.2.1";
        offLoopback.clear();
        return seen;
    }

    // Takes in what came since the last look: the names asked for, and the packets addressed off
    // loopback (their destinations).
    void look() {
        uint8_t packet[65536];
        for (ssize_t n; (n = ::recv(dns_, packet, sizeof packet, 0)) > 0;) questions.push_back(questionOf(packet, size_t(n)));
        for (ssize_t n; (n = ::recv(packets_, packet, sizeof packet, 0)) > 0;) {
            char text[INET6_ADDRSTRLEN] = "";
            const int version = packet[0] >> 4;
            if (version == 4 && n >= 20 && packet[16] != 127)
                offLoopback.push_back(::inet_ntop(AF_INET, packet + 16, text, sizeof text));
            if (version == 6 && n >= 40 && std::memcmp(packet + 24, &in6addr_loopback, 16) != 0)
                offLoopback.push_back(::inet_ntop(AF_INET6, packet + 24, text, sizeof text));
        }
    }

    std::vector<std::string> questions, offLoopback;

private:
    // The name a DNS query asks for.
    static std::string questionOf(const uint8_t* query, size_t size) {
        std::string name;
        for (size_t at = 12; at < size && query[at] != 0 && at + 1 + query[at] <= size; at += 1 + query[at])
            name.append(reinterpret_cast<const char*>(query + at + 1), query[at]).push_back('.');
        return name.empty() ? "(a query of " + std::to_string(size) + " bytes)" : name;
    }

    int dns_ = -1, packets_ = -1;
};

std::string logOf(const std::string& data) { return readAll(data + "/Caches/Vellumix/diagnostics/console.log"); }

// A first start, and a returning user's, which also asks whether the in-app banner is on: each
// fetch the start makes fails (the log says so), and by then no name has been asked for and
// nothing was addressed off loopback.
TEST(OwnNetwork, TheProgramStartedAsTheTestsStartItAsksNoResolverAndSendsNothingOffLoopback) {
    TempFolder own;
    WatchedNetwork network;
    if (std::string why = network.enter(own.path()); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(network.seesADatagramSentAway());
    const struct {
        const char* name;
        bool returning;
        std::vector<std::string> fetches;  // what the log names as not loaded
    } cases[] = {
        {"a first start", false, {"/inapp/TBReviewSystem.plist"}},
        {"a returning user", true, {"/inapp/TBReviewSystem.plist", "/inapp/config.plist"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        const std::string data = dir.path() + "/tablet";
        if (c.returning) {
            std::filesystem::create_directories(data + "/Preferences");
            pf::Value settings = pf::Value::dictionary();
            settings.set(TBDidConnectFirstTimeDateKey, pf::Value(1.0));
            const auto bytes = settings.toBinary();
            std::ofstream(data + "/Preferences/com.corvane.Vellumix.plist", std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        }
        ChildProcess tablet(VELLUMIX_BIN, {"--headless", "--cable-port", "0", "--no-wifi", "--data-dir", data},
                            dir.path(), "tablet");
        ASSERT_TRUE(tablet.waitForLine("listening for the desktop on the cable port ", 60)) << tablet.err();
        auto failed = [&] {
            const std::string log = logOf(data);
            for (const auto& path : c.fetches)
                if (log.find("Failed to load:") == std::string::npos || log.find(path + " err: ") == std::string::npos)
                    return false;
            return true;
        };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!failed() && tablet.running() && std::chrono::steady_clock::now() < deadline) {
            network.look();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_TRUE(failed()) << logOf(data);
        tablet.signal(SIGTERM);
        EXPECT_EQ(tablet.waitForExit(60), vx::kExitOK) << tablet.err();
        network.look();
        EXPECT_EQ(network.questions, std::vector<std::string>{}) << "names asked for";
        EXPECT_EQ(network.offLoopback, std::vector<std::string>{}) << "addresses sent to";
        network.questions.clear();
        network.offLoopback.clear();
    }
}

}  // namespace
}  // namespace app_test
