// The cable at 2 Mbit/s: loopback of a network namespace of the test's own goes through a token
// bucket, and the simulated desktop streams a changing picture faster than that carries. The link
// must hold and the pen keep its round trips: the link's pulses and the pen's events and
// acknowledgements go ahead of queued tiles, and the desktop leaves frames out instead of queueing
// them. Once the desktop stands still, the tablet shows its picture: no tile was thrown away that
// the tablet could have kept.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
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

// Beside a run of the two programs: how late a thread of the test, on the same processors, wakes
// from short sleeps as their threads that answer pulses and the pen do, and when each line of the
// tablet's came. A wake-up late by a second means the machine gave none of them their turn for
// that long: the cable is not what kept the link quiet then.
class RunWatch {
public:
    struct Stall {
        double at;       // seconds since the watch began, when the thread was due
        double seconds;  // how late it woke
    };
    struct Line {
        double at;
        std::string text;
    };

    explicit RunWatch(const ChildProcess& tablet) : tablet_(tablet), thread_([this] { run(); }) {}
    ~RunWatch() {
        stop_ = true;
        thread_.join();
    }

    // Stalls of at least `seconds` that began within [from, to].
    std::vector<Stall> stalls(double seconds, double from, double to) const {
        std::lock_guard<std::mutex> guard(mutex_);
        std::vector<Stall> out;
        for (const Stall& s : stalls_)
            if (s.seconds >= seconds && s.at >= from && s.at <= to) out.push_back(s);
        return out;
    }
    // The tablet's lines holding `part` that came after its first line holding `after`.
    std::vector<Line> linesWith(const std::string& part, const std::string& after) const {
        std::lock_guard<std::mutex> guard(mutex_);
        std::vector<Line> out;
        bool past = false;
        for (const Line& l : lines_) {
            if (past && l.text.find(part) != std::string::npos) out.push_back(l);
            past = past || l.text.find(after) != std::string::npos;
        }
        return out;
    }
    // For a failure: the tablet's lines and the stalls of a quarter second or more, in time, and the
    // machine's load.
    std::string timeline() const {
        std::lock_guard<std::mutex> guard(mutex_);
        std::string out = "load average at the start: " + loadStart_ + ", now: " + loadAverage() + "\n";
        size_t l = 0, s = 0;
        char at[32];
        while (l < lines_.size() || s < stalls_.size()) {
            if (s < stalls_.size() && (l == lines_.size() || stalls_[s].at < lines_[l].at)) {
                std::snprintf(at, sizeof at, "%8.2f s  ", stalls_[s].at);
                out += at + std::string("(the test's thread woke ") + std::to_string(stalls_[s].seconds) + " s late)\n";
                ++s;
            } else {
                std::snprintf(at, sizeof at, "%8.2f s  ", lines_[l].at);
                out += at + lines_[l].text + "\n";
                ++l;
            }
        }
        return out;
    }
    double now() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count(); }
    // Takes in the tablet's lines at once (the watch looks ten times a second).
    void catchUp() {
        std::lock_guard<std::mutex> guard(mutex_);
        readLines_();
    }

private:
    // Held: mutex_.
    void readLines_() {
        const std::vector<std::string> seen = lines(tablet_.out());
        for (size_t i = lines_.size(); i < seen.size(); ++i) lines_.push_back({now(), seen[i]});
    }
    static std::string loadAverage() {
        std::string load = readAll("/proc/loadavg");
        return load.substr(0, load.find(' ', load.find(' ', load.find(' ') + 1) + 1));
    }
    void run() {
        const auto tick = std::chrono::milliseconds(20);
        auto due = std::chrono::steady_clock::now() + tick;
        for (int n = 0; !stop_; ++n, due += tick) {
            std::this_thread::sleep_until(due);
            const auto woke = std::chrono::steady_clock::now();
            const double late = std::chrono::duration<double>(woke - due).count();
            std::lock_guard<std::mutex> guard(mutex_);
            if (late >= 0.25) stalls_.push_back({std::chrono::duration<double>(due - start_).count(), late});
            if (late > 0.02) due = woke;  // late ticks are not made up for
            if (n % 5 == 0) readLines_();
        }
    }

    const ChildProcess& tablet_;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    const std::string loadStart_ = loadAverage();
    mutable std::mutex mutex_;
    std::vector<Stall> stalls_;
    std::vector<Line> lines_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The last `count` lines of the text.
std::string lastLines(const std::string& text, size_t count) {
    const std::vector<std::string> all = lines(text);
    std::string out;
    for (size_t i = all.size() > count ? all.size() - count : 0; i < all.size(); ++i) out += all[i] + "\n";
    return out;
}

// The last `count` lines of the program's console logs under `folder` that tell of a failure.
std::string failureLines(const std::string& folder, size_t count) {
    std::string found;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec); !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->path().filename() != "console.log") continue;
        for (const std::string& line : lines(readAll(it->path().string())))
            for (const char* word : {"rror", "ailed", "imeout", "disconnect", "closed"})
                if (line.find(word) != std::string::npos) {
                    found += line + "\n";
                    break;
                }
    }
    return lastLines(found, count);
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
    RunWatch watch(tablet);
    // The link is up once the tablet shows the desktop's picture. Before, on a machine so busy
    // that the set-up takes the tablet longer than the desktop waits for it, the desktop may give
    // that set-up up and link again: that is no drop of a link that was up.
    const std::string up = "mirroring the desktop's screen";
    ASSERT_TRUE(tablet.waitForLine(up, 90)) << watch.timeline() << tablet.err();

    // The trace plays again and again for a minute, while the picture keeps changing.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    size_t playings = 0;
    while (std::chrono::steady_clock::now() < end) {
        ASSERT_TRUE(tablet.waitForLineCount("pen events sent ", playings + 1, 90)) << watch.timeline() << tablet.err();
        ++playings;
        if (std::chrono::steady_clock::now() < end) tablet.signal(SIGHUP);
    }
    tablet.signal(SIGINT);
    EXPECT_EQ(tablet.waitForExit(30), 0) << tablet.err();
    desktop.signal(SIGTERM);
    EXPECT_EQ(desktop.waitForExit(30), 0);
    const std::string desktopStats = readAll(dir.path() + "/desktop-stats.txt");

    // The link goes quiet for the program's keep-alive (5 s) only when the cable's delay reaches
    // that far, or when the machine runs none of the link's threads for a long stretch. Only the
    // first is the link's: a drop counts unless the watch's thread, on the same processors, was
    // kept from running for a second or more in the keep-alive's time before it; a playing that
    // such a drop cut may leave records of the old session unacknowledged.
    watch.catchUp();
    const auto drops = watch.linesWith("the desktop disconnected", up);
    size_t starved = 0;
    for (const RunWatch::Line& drop : drops) starved += !watch.stalls(1.0, drop.at - 8.0, drop.at).empty();
    const std::string out = tablet.out();
    const std::string why = watch.timeline() + "the tablet's complaints:\n" + lastLines(tablet.err(), 30) +
                            "the tablet's log of failures:\n" + failureLines(dir.path() + "/tablet", 30) +
                            "the desktop:\n" + lastLines(desktop.out() + desktop.err(), 30) + desktopStats;
    EXPECT_GE(playings, 2u);
    EXPECT_EQ(drops.size(), starved) << "the link dropped while the machine ran its threads:\n" << why;
    EXPECT_GE(countLines(out, "pen events sent 150, acknowledged 150") + starved, playings) << why;
    const size_t linkedAgain = watch.linesWith("connected to the desktop over", up).size();
    EXPECT_LE(linkedAgain, starved) << why;
    // The desktop had more to show than the link carries: the video fell behind, not the link.
    EXPECT_GT(std::stoull("0" + keyValue(desktopStats, "skipped_frames")), 0u) << why;
    const auto stalls = watch.stalls(0.25, 0, watch.now());
    double longest = 0;
    for (const RunWatch::Stall& stall : stalls) longest = std::max(longest, stall.seconds);
    std::printf("%zu playings, %zu drops of the link (%zu while the machine ran none of its threads), %zu set-ups "
                "the desktop tried again, %zu stalls of a quarter second or more, the longest %.2f s\n",
                playings, drops.size(), starved, countLines(out, "connected to the desktop over") - 1 - linkedAgain,
                stalls.size(), longest);
    if (starved) std::printf("%s", why.c_str());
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
