// The mDNS daemon's state as its own client library sees it, inside the private namespace of
// scripts/netns (skipped anywhere else): running at first, not running once the namespace's daemon
// is stopped, running again once it is started anew, each change told once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "Connectivity/Interface/Net/DNSSD/TBMDNSDaemonWatch.h"
#include "Platform/Foundation/RunLoop.h"

namespace {

// How long the daemon may take to go or to come up, on a loaded machine.
constexpr double kStateDaemonTime = 30.0;

bool pumpUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kStateDaemonTime);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        pf::mainRunLoop().runOnce(std::chrono::milliseconds(20));
    }
    return true;
}

// The namespace's own daemon: its pid file is in the namespace's /run, and scripts/netns ends
// whichever daemon that file names.
int daemonCommand(const std::string& arguments) {
    return std::system(("avahi-daemon " + arguments + " >/dev/null 2>&1").c_str());
}

TEST(MDNSDaemonWatch, SeesTheDaemonGoAndComeBackEachChangeOnce) {
    if (const char* reason = std::getenv("VX_NETNS_SKIP")) GTEST_SKIP() << reason;
    if (!std::getenv("VX_NETNS")) GTEST_SKIP() << "runs inside scripts/netns";
    using S = TBMDNSDaemonState;
    std::vector<S> seen;
    TBMDNSDaemonWatch watch([&](S state) { seen.push_back(state); });
    ASSERT_TRUE(pumpUntil([&] { return !seen.empty(); }));
    ASSERT_EQ(seen, std::vector<S>{S::running});

    ASSERT_EQ(daemonCommand("--kill"), 0);
    ASSERT_TRUE(pumpUntil([&] { return seen.size() >= 2; }));
    EXPECT_EQ(seen.back(), S::notRunning);

    ASSERT_EQ(daemonCommand("--daemonize -f /run/vx-netns/mdns.conf --no-drop-root --no-chroot --no-rlimits "
                            "--no-proc-title"),
              0);
    ASSERT_TRUE(pumpUntil([&] { return seen.back() == S::running; }));
    // Time for a repeated report to arrive, had there been one.
    const auto settled = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < settled) pf::mainRunLoop().runOnce(std::chrono::milliseconds(20));
    EXPECT_EQ(seen, (std::vector<S>{S::running, S::notRunning, S::running}));
}

}  // namespace
