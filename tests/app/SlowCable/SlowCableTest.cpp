// The cable at 2 Mbit/s: loopback of a network namespace of the test's own goes through a token
// bucket, and the simulated desktop streams a changing picture faster than that carries. The link
// must hold and the pen keep its round trips: the link's pulses and the pen's events and
// acknowledgements go ahead of queued tiles, and the desktop leaves frames out instead of queueing
// them. Once the desktop stands still, the tablet shows its picture: no tile was thrown away that
// the tablet could have kept.
#include <gtest/gtest.h>
#include <sched.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../../Platform/OwnNamespaces.h"
#include "ChildProcess.h"
#include "DesktopSim/PictureCheck.h"

namespace app_test {
namespace {

const std::string kTablet = VELLUMIX_BIN;
const std::string kDesktop = DESKTOP_SIM_BIN;

// tc lives in the system's sbin folders, which an ordinary user's PATH leaves out.
bool shell(const std::string& command) {
    return std::system(("PATH=\"$PATH:/usr/sbin:/sbin\" " + command + " >/dev/null 2>&1").c_str()) == 0;
}

class SlowCable : public ::testing::Test {
protected:
    void SetUp() override {
        // This process (it runs this test alone) and the programs it starts get a network of
        // their own, whose loopback it may slow down; the machine's stays as it was.
        if (std::string why = enterOwnNamespaces(CLONE_NEWNET); !why.empty()) GTEST_SKIP() << why;
        // Packets of an Ethernet's size, as a cable's: loopback's own 64 KB would never fit the
        // bucket, which drops every packet longer than its burst. Both ways share the bucket, as
        // on a link that is slow as a whole; a queue of at most 100 ms, beyond which packets are
        // dropped.
        if (!shell("ip link set lo mtu 1500 up") ||
            !shell("tc qdisc replace dev lo root tbf rate 2mbit burst 16kb latency 100ms"))
            GTEST_SKIP() << "ip or tc cannot set loopback up and slow it here";
    }
    // The tablet headless on the cable, at `scale`, replaying the pen trace, its files in `dir`.
    static std::vector<std::string> tabletOptions(const TempFolder& dir, const std::string& scale,
                                                  const std::vector<std::string>& more) {
        std::vector<std::string> options = {
            "--cable-port", "0", "--no-wifi", "--headless", "--screen", "1024x768", "--scale", scale,
            "--data-dir", dir.path() + "/tablet", "--replay",
            std::string(VX_SOURCE_ROOT) + "/testing/DesktopSim/demo-strokes.trace", "--stats-file",
            dir.path() + "/tablet-stats.txt"};
        options.insert(options.end(), more.begin(), more.end());
        return options;
    }
    // The port the tablet listens on for the desktop; empty when it never said.
    static std::string cablePort(ChildProcess& tablet) {
        auto listening = tablet.waitForLine("listening for the desktop on the cable port ", 30);
        return listening ? listening->substr(listening->rfind(' ') + 1) : std::string();
    }
};

TEST_F(SlowCable, TheLinkHoldsForAMinuteAndEveryPenEventIsAcknowledged) {
    TempFolder dir;
    ChildProcess tablet(kTablet, tabletOptions(dir, "1", {}), dir.path(), "tablet");
    const std::string port = cablePort(tablet);
    ASSERT_FALSE(port.empty()) << tablet.err();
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

TEST_F(SlowCable, OnceTheDesktopStandsStillTheTabletShowsItsPicture) {
    TempFolder dir;
    // The default screen: 2048 x 1536 pixels.
    ChildProcess tablet(kTablet, tabletOptions(dir, "2", {"--snapshot-dir", dir.path() + "/snapshots"}), dir.path(),
                        "tablet");
    const std::string port = cablePort(tablet);
    ASSERT_FALSE(port.empty()) << tablet.err();
    const std::string desktopFrame = dir.path() + "/desktop.png";
    ChildProcess desktop(kDesktop, {"--cable-port=" + port, "--picture-file=" + desktopFrame}, dir.path(), "desktop");
    ASSERT_TRUE(tablet.waitForLine("connected to the desktop over the cable", 60)) << tablet.out() << tablet.err();

    // For half a minute the picture moves, more than the cable carries, while the pen draws its
    // trace again and again; then it stands still.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (size_t playings = 1; std::chrono::steady_clock::now() < end; ++playings) {
        ASSERT_TRUE(tablet.waitForLineCount("pen events sent ", playings, 90)) << tablet.out() << tablet.err();
        tablet.signal(SIGHUP);
    }
    desktop.signal(SIGUSR2);
    ASSERT_TRUE(desktop.waitForLine("the picture stands still", 60)) << desktop.out();

    // The still frame reaches the tablet as fast as the cable carries it: compare until it has.
    vxsim::PictureMatch match;
    for (size_t attempt = 1; attempt <= 60 && !match.matches(45.0, 0.9); ++attempt) {
        desktop.signal(SIGUSR1);
        ASSERT_TRUE(desktop.waitForLineCount("frame written", attempt, 60)) << desktop.out();
        tablet.signal(SIGUSR1);
        ASSERT_TRUE(tablet.waitForLineCount("snapshot written to ", attempt, 60)) << tablet.out() << tablet.err();
        const auto shown = vxsim::readPNG(keyValue(readAll(dir.path() + "/tablet-stats.txt"), "snapshot"));
        const auto still = vxsim::readPNG(desktopFrame);
        ASSERT_TRUE(shown && still);
        match = vxsim::comparePictures(*shown, *still);
        if (!match.matches(45.0, 0.9)) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    EXPECT_TRUE(match.matches(45.0, 0.9)) << match.description();

    tablet.signal(SIGINT);
    EXPECT_EQ(tablet.waitForExit(30), 0) << tablet.err();
    desktop.signal(SIGTERM);
    EXPECT_EQ(desktop.waitForExit(30), 0);
    // No tile was dropped for a decoder that only seemed behind.
    std::string log;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path() + "/tablet"))
        if (entry.path().filename() == "console.log") log += readAll(entry.path().string());
    EXPECT_FALSE(log.empty()) << "no log of the tablet's";
    EXPECT_EQ(countLines(log, "Video decoding is behind"), 0u);
    const std::string stats = readAll(dir.path() + "/tablet-stats.txt");
    EXPECT_EQ(keyValue(stats, "video_overrun_batches"), "0") << stats;
}

}  // namespace
}  // namespace app_test
