// The cable at 2 Mbit/s: loopback of a network namespace of the test's own goes through a token
// bucket, and the simulated desktop streams a changing picture faster than that carries. The link
// must hold and the pen keep its round trips: the link's pulses and the pen's events and
// acknowledgements go ahead of queued tiles, and the desktop leaves frames out instead of queueing
// them.
#include <gtest/gtest.h>
#include <sched.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "ChildProcess.h"

namespace app_test {
namespace {

const std::string kTablet = VELLUMIX_BIN;
const std::string kDesktop = DESKTOP_SIM_BIN;

bool shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

class SlowCable : public ::testing::Test {
protected:
    void SetUp() override {
        // This process (it runs this test alone) and the programs it starts get a network of
        // their own, whose loopback it may slow down; the machine's stays as it was.
        if (::unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "no network namespace can be made here";
        // Packets of an Ethernet's size, as a cable's: loopback's own 64 KB would never fit the
        // bucket, which drops every packet longer than its burst. Both ways share the bucket, as
        // on a link that is slow as a whole; a queue of at most 100 ms, beyond which packets are
        // dropped.
        if (!shell("ip link set lo mtu 1500 up") ||
            !shell("tc qdisc replace dev lo root tbf rate 2mbit burst 16kb latency 100ms"))
            GTEST_SKIP() << "ip or tc cannot set loopback up and slow it here";
    }
};

TEST_F(SlowCable, TheLinkHoldsForAMinuteAndEveryPenEventIsAcknowledged) {
    TempFolder dir;
    const std::string trace = std::string(VX_SOURCE_ROOT) + "/testing/DesktopSim/demo-strokes.trace";
    ChildProcess tablet(kTablet,
                        {"--cable-port", "0", "--no-wifi", "--headless", "--screen", "1024x768", "--scale", "1",
                         "--data-dir", dir.path() + "/tablet", "--replay", trace, "--stats-file",
                         dir.path() + "/tablet-stats.txt"},
                        dir.path(), "tablet");
    auto listening = tablet.waitForLine("listening for the desktop on the cable port ", 30);
    ASSERT_TRUE(listening) << tablet.err();
    const std::string port = listening->substr(listening->rfind(' ') + 1);
    ChildProcess desktop(kDesktop, {"--cable-port=" + port, "--stats-file=" + dir.path() + "/desktop-stats.txt"},
                         dir.path(), "desktop");
    ASSERT_TRUE(tablet.waitForLine("connected to the desktop over the cable", 60)) << tablet.out() << tablet.err();

    // The trace plays again and again for a minute, while the picture keeps changing.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    size_t playings = 0;
    while (std::chrono::steady_clock::now() < end) {
        ASSERT_TRUE(tablet.waitForLineCount("pen events sent ", playings + 1, 90)) << tablet.out() << tablet.err();
        ++playings;
        if (std::chrono::steady_clock::now() < end) tablet.signal(SIGHUP);
    }

    const std::string out = tablet.out();
    EXPECT_GE(playings, 2u);
    EXPECT_EQ(countLines(out, "pen events sent 150, acknowledged 150"), playings) << out;
    EXPECT_EQ(countLines(out, "connected to the desktop over"), 1u) << out;
    EXPECT_EQ(countLines(out, "the desktop disconnected"), 0u) << out << tablet.err();

    tablet.signal(SIGINT);
    EXPECT_EQ(tablet.waitForExit(30), 0) << tablet.err();
    desktop.signal(SIGTERM);
    EXPECT_EQ(desktop.waitForExit(30), 0);
    const std::string desktopStats = readAll(dir.path() + "/desktop-stats.txt");
    EXPECT_EQ(keyValue(desktopStats, "sessions"), "1") << desktopStats;
    // The desktop had more to show than the link carries: the video fell behind, not the link.
    EXPECT_GT(std::stoull("0" + keyValue(desktopStats, "skipped_frames")), 0u) << desktopStats;
}

}  // namespace
}  // namespace app_test
