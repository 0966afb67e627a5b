// The vellumix program as a person runs it, beside the vellumix-desktop-sim program, on loopback:
// the demo's round (its snapshot shows the desktop's own frame with the strokes in it), the clean
// end on a signal, and the one-line errors with their exit codes.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>
#include <tuple>
#include <chrono>
#include <utility>
#include <vector>

#include "ChildProcess.h"
#include "Connectivity/Host/TBConnectivityService.h"
#include "Connectivity/Socket/TBSocket.h"
#include "CorvaKit/Data/TBWriteData.h"
#include "DesktopPeer/DesktopSession.h"
#include "DesktopPeer/LoopbackLink.h"
#include "DesktopPeer/PeerRPC.h"
#include "DesktopPeer/PeerVideo.h"
#include "DesktopSim/PictureCheck.h"
#include "Platform/Foundation/Memory.h"
#include "Program.h"
#include "ProgramOptions.h"

namespace app_test {
namespace {

const std::string kProgramTablet = VELLUMIX_BIN;
const std::string kProgramDesktop = DESKTOP_SIM_BIN;

// The number that ends the line ("... on the cable port 43025").
uint16_t portFromLine(const std::string& line) {
    const size_t space = line.rfind(' ');
    const std::string digits = space == std::string::npos ? line : line.substr(space + 1);
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
    const unsigned long port = std::stoul(digits);
    return port <= 65535 ? static_cast<uint16_t>(port) : 0;
}


TEST(Program, TheDemoRoundShowsTheDesktopWithItsStrokesAndEndsCleanly) {
    TempFolder dir;
    const std::string trace = std::string(VX_SOURCE_ROOT) + "/testing/DesktopSim/demo-strokes.trace";
    ChildProcess tablet(kProgramTablet,
                        {"--cable-port", "0", "--no-wifi", "--screen", "1024x768", "--scale", "1", "--data-dir",
                         dir.path() + "/tablet", "--replay", trace, "--snapshot-dir", dir.path() + "/snapshots",
                         "--stats-file", dir.path() + "/tablet-stats.txt", "--views-file", dir.path() + "/views.txt"},
                        dir.path(), "tablet");
    auto listening = tablet.waitForLine("listening for the desktop on the cable port ", 30);
    ASSERT_TRUE(listening) << tablet.err();
    const uint16_t port = portFromLine(*listening);
    ASSERT_NE(port, 0);
    ChildProcess desktop(kProgramDesktop,
                         {"--cable-port=" + std::to_string(port), "--picture-file=" + dir.path() + "/desktop.png",
                          "--stats-file=" + dir.path() + "/desktop-stats.txt"},
                         dir.path(), "desktop");

    ASSERT_TRUE(tablet.waitForLine("connected to the desktop over the cable", 30)) << tablet.out() << tablet.err();
    // The trace's touches go through the pen stack: one record a touch, every one acknowledged.
    auto replaying = tablet.waitForLine("replaying ", 60);
    ASSERT_TRUE(replaying) << tablet.out() << tablet.err();
    EXPECT_NE(replaying->find("replaying 150 touch events from "), std::string::npos) << *replaying;
    auto replayed = tablet.waitForLine("pen events sent ", 60);
    ASSERT_TRUE(replayed) << tablet.out() << tablet.err();
    EXPECT_NE(replayed->find("pen events sent 150, acknowledged 150"), std::string::npos) << *replayed;
    {
        // The stats came before the line: frames were drawn while the pen played (the desktop
        // streams and draws the strokes), each after it arrived.
        const std::string played = readAll(dir.path() + "/tablet-stats.txt");
        EXPECT_GT(std::stoull(keyValue(played, "glass_frames")), 0u) << played;
        const double glass50 = std::stod(keyValue(played, "glass_p50_ms"));
        EXPECT_GT(glass50, 0);
        EXPECT_LE(glass50, std::stod(keyValue(played, "glass_p99_ms")));
        EXPECT_GT(std::stod(keyValue(played, "glass_frame_period_ms")), 0);
    }

    // SIGUSR2 asks for the views alone: the file comes, and neither a snapshot nor the stats.
    std::filesystem::remove(dir.path() + "/tablet-stats.txt");
    tablet.signal(SIGUSR2);
    for (int attempt = 0; attempt < 200 && !std::filesystem::exists(dir.path() + "/views.txt"); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(std::filesystem::exists(dir.path() + "/views.txt")) << tablet.out() << tablet.err();
    EXPECT_NE(readAll(dir.path() + "/views.txt").find("TBSurfaceView"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/snapshots"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/tablet-stats.txt"));

    // The desktop stands still and the trace plays again: the stats give that playing alone.
    desktop.signal(SIGUSR2);
    ASSERT_TRUE(desktop.waitForLine("stands still", 60));
    tablet.signal(SIGHUP);
    ASSERT_TRUE(tablet.waitForLineCount("pen events sent ", 2, 60)) << tablet.out() << tablet.err();
    EXPECT_EQ(countLines(tablet.out(), "pen events sent 150, acknowledged 150"), 2u) << tablet.out();
    // Once its last tiles have arrived the two pictures agree.
    vxsim::PictureMatch match;
    bool matched = false;
    for (int attempt = 1; attempt <= 20 && !matched; ++attempt) {
        desktop.signal(SIGUSR1);
        tablet.signal(SIGUSR1);
        char name[32];
        std::snprintf(name, sizeof name, "snapshot-%03d.png", attempt);
        auto written = tablet.waitForLine(name, 60);
        ASSERT_TRUE(written) << tablet.out();
        ASSERT_TRUE(desktop.waitForLine("frame written", 60));
        auto shown = vxsim::readPNG(written->substr(written->find("/")));
        auto own = vxsim::readPNG(dir.path() + "/desktop.png");
        ASSERT_TRUE(shown && own);
        match = vxsim::comparePictures(*shown, *own);
        matched = match.strokePixels > 0 && match.matches(30, 0.9);
    }
    EXPECT_TRUE(matched) << match.description();

    tablet.signal(SIGINT);
    EXPECT_EQ(tablet.waitForExit(60), vx::kExitOK) << tablet.err();
    desktop.signal(SIGTERM);
    EXPECT_EQ(desktop.waitForExit(60), 0);
    const std::string stats = readAll(dir.path() + "/tablet-stats.txt");
    EXPECT_EQ(keyValue(stats, "session"), "established");
    EXPECT_EQ(keyValue(stats, "transport"), "cable");
    EXPECT_EQ(keyValue(stats, "events_acknowledged"), "150");
    EXPECT_GT(std::stoull(keyValue(stats, "tiles")), 0u);
    // The round trips' median and 99th percentile lie between none and the longest.
    const double p50 = std::stod(keyValue(stats, "round_trip_p50_ms")), p99 = std::stod(keyValue(stats, "round_trip_p99_ms"));
    EXPECT_GT(p50, 0);
    EXPECT_LE(p50, p99);
    EXPECT_LE(p99, std::stod(keyValue(stats, "round_trip_max_ms")));
    // The tablet's part of each round trip (its receive thread to its main thread) is part of it.
    const double tablet50 = std::stod(keyValue(stats, "round_trip_tablet_p50_ms"));
    const double tablet99 = std::stod(keyValue(stats, "round_trip_tablet_p99_ms"));
    EXPECT_GT(tablet50, 0);
    EXPECT_LE(tablet50, p50);
    EXPECT_LE(tablet99, p99);
    const std::string desktopStats = readAll(dir.path() + "/desktop-stats.txt");
    EXPECT_EQ(keyValue(desktopStats, "records"), "300");
    EXPECT_GT(std::stoull(keyValue(desktopStats, "frames_drawn")), 0u);
    EXPECT_LE(std::stod(keyValue(desktopStats, "frame_ms_mean")), std::stod(keyValue(desktopStats, "frame_ms_max")));
}

// A desktop of this test on the tablet's cable port, with its video side.
struct CableDesktop {
    explicit CableDesktop(uint16_t port) {
        TBError error;
        session = vxpeer::DesktopSession::connectCable(port, {}, {}, &error);
        EXPECT_TRUE(session) << error.description();
        if (session) video = std::make_unique<vxpeer::PeerVideo>(session->peer());
    }
    ~CableDesktop() {
        video.reset();
        if (session) session->stop();
    }
    bool setUp() { return session && session->waitUntilLinked(30) && video->waitForStarts(1, 30); }
    std::unique_ptr<vxpeer::DesktopSession> session;
    std::unique_ptr<vxpeer::PeerVideo> video;
};

// After a reconnection the program says it mirrors the desktop only once the new desktop has
// shown something. Without Wi-Fi, losing the cable's desktop is no fault either.
TEST(Program, AReconnectedDesktopIsMirroredOnceItShowsSomethingAndNoWifiIsNoFault) {
    TempFolder dir;
    const std::string statsFile = dir.path() + "/tablet-stats.txt";
    ChildProcess tablet(
        kProgramTablet,
        {"--cable-port", "0", "--no-wifi", "--screen", "320x200", "--scale", "1", "--data-dir", dir.path() + "/tablet",
         "--snapshot-dir", dir.path() + "/snapshots", "--stats-file", statsFile},
        dir.path(), "tablet");
    auto listening = tablet.waitForLine("listening for the desktop on the cable port ", 30);
    ASSERT_TRUE(listening) << tablet.err();
    const uint16_t port = portFromLine(*listening);
    const std::string mirroring = "mirroring the desktop's screen";
    // The seconds the tablet has been connected so far, as its stats file says on SIGUSR1 (an
    // earlier answer, which is never more, may come back).
    size_t asked = 0;
    auto connectedSeconds = [&]() -> double {
        tablet.signal(SIGUSR1);
        ++asked;
        for (int i = 0; i < 500 && countLines(tablet.out(), "snapshot") < asked; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The file follows the line; until it is there an earlier one (or none) is read.
        std::string value;
        for (int i = 0; i < 500 && (value = keyValue(readAll(statsFile), "connected_seconds")).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return value.empty() ? -1 : std::stod(value);
    };

    {
        CableDesktop first(port);
        ASSERT_TRUE(first.setUp());
        ASSERT_TRUE(first.video->sendKeyFrame(vxpeer::PeerVideo::cellPicture(320, 200, 1)));
        ASSERT_TRUE(tablet.waitForLine(mirroring, 30)) << tablet.out();
    }
    ASSERT_TRUE(tablet.waitForLine("the desktop disconnected", 30)) << tablet.out();
    const double before = connectedSeconds();
    ASSERT_GT(before, 0);

    CableDesktop second(port);
    ASSERT_TRUE(second.setUp());
    for (int i = 0; i < 300 && countLines(tablet.out(), "connected to the desktop over the cable") < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(countLines(tablet.out(), "connected to the desktop over the cable"), 2u) << tablet.out();
    // Time enough, on the tablet's own clock, for it to look at its frames many times over (and for
    // the reconnection timer of a lost link to have come due).
    double now = connectedSeconds();
    for (int i = 0; i < 200 && now < before + 1.5; ++i) now = connectedSeconds();
    ASSERT_GE(now, before + 1.5);
    EXPECT_EQ(countLines(tablet.out(), mirroring), 1u) << "before the new desktop showed anything:\n" << tablet.out();

    ASSERT_TRUE(second.video->sendKeyFrame(vxpeer::PeerVideo::cellPicture(320, 200, 2)));
    for (int i = 0; i < 500 && countLines(tablet.out(), mirroring) < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(countLines(tablet.out(), mirroring), 2u) << tablet.out();

    tablet.signal(SIGTERM);
    EXPECT_EQ(tablet.waitForExit(60), vx::kExitOK) << tablet.err();
    std::string log;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path() + "/tablet"))
        if (entry.path().filename() == "console.log") log += readAll(entry.path().string());
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.find("clientNetInterface is nil"), std::string::npos);
}

// A desktop that sends its connected time thousands of times at once keeps its session (no
// settings file is written per message where its messages are taken), and the last total is in
// the settings file once the program has ended.
TEST(Program, ABurstOfTheDesktopsConnectedTimesKeepsTheSessionAndTheLastIsStored) {
    TempFolder dir;
    ChildProcess tablet(kProgramTablet,
                        {"--cable-port", "0", "--no-wifi", "--screen", "320x200", "--scale", "1", "--data-dir",
                         dir.path() + "/tablet"},
                        dir.path(), "tablet");
    auto listening = tablet.waitForLine("listening for the desktop on the cable port ", 60);
    ASSERT_TRUE(listening) << tablet.err();
    CableDesktop desktop(portFromLine(*listening));
    ASSERT_TRUE(desktop.setUp());
    ASSERT_TRUE(tablet.waitForLine("connected to the desktop", 60)) << tablet.out();
    vxpeer::PeerRPC rpc;
    rpc.attach(desktop.session->peer());

    constexpr int kTotals = 2000;
    constexpr double kBase = 1e6;
    for (int i = 1; i <= kTotals; ++i) {
        const auto payload = TBWriteData::writeDataWithPropertyList(pf::Value::Dictionary{{"ConnectedTime", kBase + i}});
        ASSERT_TRUE(payload);
        ASSERT_TRUE(desktop.session->peer().send(vxpeer::LinkPart::stream, TBChannelConnectivity,
                                                 kTBConnectivityMessageTimekeeper,
                                                 vxpeer::Bytes(payload->bytes(), payload->bytes() + payload->length())));
    }
    // A call behind them on the same connection: its answer comes once the tablet took them all.
    const std::string call = rpc.call("NoSuchObject", "ping", "v@:");
    bool answered = false;
    for (int i = 0; i < 3000 && !(answered = rpc.replyFor(call).has_value()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(answered) << tablet.out();
    EXPECT_EQ(countLines(tablet.out(), "the desktop disconnected"), 0u) << tablet.out();

    tablet.signal(SIGTERM);
    ASSERT_EQ(tablet.waitForExit(60), vx::kExitOK) << tablet.err();
    const auto stored = pf::Value::fromFile(dir.path() + "/tablet/Preferences/com.corvane.Vellumix.plist");
    ASSERT_TRUE(stored);
    // The tablet's own minutes may have been added to it meanwhile.
    const double total = stored->get(kTBConnectivityConnectedTimeKey).asReal();
    EXPECT_GE(total, kBase + kTotals) << stored->description();
    EXPECT_LE(total, kBase + kTotals + 5);
}

// What the program's log (info lines) says of each give-back of freed memory, in order: "185.20 MB
// before, 181.02 MB after".
std::vector<std::string> givenBackLines(const std::string& dataFolder) {
    const std::string given = "freed memory given back: resident ";
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dataFolder, ec))
        if (entry.path().filename() == "console.log")
            for (const auto& line : lines(readAll(entry.path().string())))
                if (line.find(given) != std::string::npos) found.push_back(line.substr(line.find(given) + given.size()));
    return found;
}

// A desktop comes on the cable port, shows a picture of its screen's size and goes: the tablet's
// `session`-th.
void desktopComesAndGoes(ChildProcess& tablet, uint16_t port, size_t session) {
    {
        CableDesktop desk(port);
        ASSERT_TRUE(desk.setUp()) << tablet.out();
        ASSERT_TRUE(desk.video->sendKeyFrame(vxpeer::PeerVideo::cellPicture(
            desk.video->frameWidth(), desk.video->frameHeight(), static_cast<uint32_t>(session))));
        ASSERT_TRUE(tablet.waitForLineCount("mirroring the desktop's screen", session, 60)) << tablet.out();
    }
    ASSERT_TRUE(tablet.waitForLineCount("the desktop disconnected", session, 30)) << tablet.out();
}

// A session's threads free what they held in allocator pools of their own; once the desktop has
// gone and they have wound down, the program gives those pages back, so that its memory does not
// grow with every desktop that comes and goes. At the default screen, where a session's tiles and
// decoding take megabytes. The program's own figures, read just before and after it gives them
// back (info lines of its log): from outside, what the next screen takes meanwhile (more of it on a busy
// machine) would hide what went.
TEST(Program, WhatAGoneSessionFreedIsGivenBack) {
    if (!pf::canReleaseFreedMemory()) GTEST_SKIP() << "this build's allocator gives freed pages back on its own";
    TempFolder dir;
    ChildProcess tablet(kProgramTablet,
                        {"--headless", "--cable-port", "0", "--no-wifi", "--screen", "1024x768", "--scale", "2",
                         "--data-dir", dir.path() + "/tablet", "-v", "-v"},
                        dir.path(), "tablet");
    auto listening = tablet.waitForLine("listening for the desktop on the cable port ", 30);
    ASSERT_TRUE(listening) << tablet.err();
    const uint16_t port = portFromLine(*listening);
    // Given back, some hundreds of kilobytes to megabytes a session go (as much as the session's
    // threads left free); kept, nothing would.
    constexpr size_t kSessions = 4;
    constexpr double kAllMB = 2.5;
    const auto givenLines = [&] { return givenBackLines(dir.path() + "/tablet"); };
    double given = 0;
    std::string drops;
    for (size_t session = 1; session <= kSessions; ++session) {
        ASSERT_NO_FATAL_FAILURE(desktopComesAndGoes(tablet, port, session));
        std::vector<std::string> found = givenLines();
        for (int i = 0; i < 3000 && found.size() < session && tablet.running(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            found = givenLines();
        }
        ASSERT_EQ(found.size(), session) << tablet.err();
        // "185.20 MB before, 181.02 MB after"
        double before = 0, after = 0;
        ASSERT_EQ(std::sscanf(found.back().c_str(), "%lf MB before, %lf MB after", &before, &after), 2) << found.back();
        given += before - after;
        drops += " " + std::to_string(before - after);
    }
    EXPECT_GE(given, kAllMB) << "MB given back after each session:" << drops;
    tablet.signal(SIGTERM);
    EXPECT_EQ(tablet.waitForExit(60), vx::kExitOK) << tablet.err();
}

// A desktop that comes back at once (within the seconds a gone session's threads take to wind
// down), again and again, does not grow the program's memory either: what the gone sessions freed
// goes back while the next one is there. Kept until a pause, every session would add what its
// threads left free (0.2 to 0.9 MB at this screen) and nothing would be given back until then. So:
// give-backs come while the desktop keeps coming back (the program's log), and its resident memory,
// read from outside each time a desktop has gone, stays flat over 40 quick returns after a warm-up
// of 20: the trend of the last 30 readings (the median of the slopes between every two of them, so
// that no single reading sways it) within half a megabyte a session. The program grows to its
// working size over the first sessions, on a busy machine over 30 or more, and then stays; one
// reading varies by up to 17 MB there with where it falls between two give-backs, and the program's
// own figure with whether a session is live then. Growth of a megabyte a session shows there;
// what the sessions freed, kept until a pause with no give-back between, is caught by the count.
// The address sanitizer's allocator holds what was freed in a quarantine of up to 256 MB besides,
// given back with the rest: in that build the program runs without it.
TEST(Program, ADesktopThatComesBackAtOnceAgainAndAgainDoesNotGrowItsMemory) {
    if (!pf::canReleaseFreedMemory()) GTEST_SKIP() << "this build's allocator gives freed pages back on its own";
    TempFolder dir;
    std::vector<std::string> environment;
#if defined(__SANITIZE_ADDRESS__)
    const bool addressSanitizer = true;
#elif defined(__has_feature)
    const bool addressSanitizer = __has_feature(address_sanitizer);
#else
    const bool addressSanitizer = false;
#endif
    if (addressSanitizer) {
        const char* options = std::getenv("ASAN_OPTIONS");
        environment.push_back("ASAN_OPTIONS=" + std::string(options ? options : "") + ":quarantine_size_mb=0");
    }
    ChildProcess tablet(kProgramTablet,
                        {"--headless", "--cable-port", "0", "--no-wifi", "--screen", "1024x768", "--scale", "2",
                         "--data-dir", dir.path() + "/tablet", "-v", "-v"},
                        dir.path(), "tablet", {}, environment);
    auto listening = tablet.waitForLine("listening for the desktop on the cable port ", 30);
    ASSERT_TRUE(listening) << tablet.err();
    const uint16_t port = portFromLine(*listening);
    size_t sessions = 0;
    const auto quickReturns = [&](size_t count) {
        for (size_t end = sessions + count; sessions < end;)
            ASSERT_NO_FATAL_FAILURE(desktopComesAndGoes(tablet, port, ++sessions));
    };
    const auto residentMB = [&] {
        std::ifstream statm("/proc/" + std::to_string(tablet.pid()) + "/statm");
        long pages = 0, resident = 0;
        statm >> pages >> resident;
        return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024 * 1024);
    };
    constexpr size_t kWarmUp = 20, kQuickReturns = 40, kTrendReadings = 30, kLeastGiveBacks = 2;
    constexpr double kFlatMBPerSession = 0.5;
    quickReturns(kWarmUp);
    if (HasFatalFailure()) return;
    const size_t givenBeforehand = givenBackLines(dir.path() + "/tablet").size();
    std::vector<double> readings;
    for (size_t i = 0; i < kQuickReturns; ++i) {
        quickReturns(1);
        if (HasFatalFailure()) return;
        readings.push_back(residentMB());
    }
    std::string all;
    for (double r : readings) all += " " + std::to_string(static_cast<int>(r));
    const std::vector<std::string> lines = givenBackLines(dir.path() + "/tablet");
    EXPECT_GE(lines.size() - givenBeforehand, kLeastGiveBacks) << "nothing given back while the desktop kept coming back";
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return (v[(v.size() - 1) / 2] + v[v.size() / 2]) / 2;
    };
    std::vector<double> slopes;
    for (size_t i = readings.size() - kTrendReadings; i < readings.size(); ++i)
        for (size_t j = i + 1; j < readings.size(); ++j) slopes.push_back((readings[j] - readings[i]) / double(j - i));
    EXPECT_LE(median(slopes), kFlatMBPerSession) << "MB resident after each return:" << all;
    tablet.signal(SIGTERM);
    EXPECT_EQ(tablet.waitForExit(60), vx::kExitOK) << tablet.err();
}

// The signals a person or a terminal sends end the program in order: the stats file is written at
// its end. A hang-up without a trace to play again ends it as SIGTERM does; SIGUSR1 while it
// starts, before any of its threads run, is kept for it; a reader of its stdout that went away
// neither kills it nor keeps it from its end, and with its standard descriptors closed its own
// lines never go into the file it opens first, the log.
TEST(Program, SignalsEndItInOrderFromItsFirstMomentAndAClosedStdoutIsNoHarm) {
    using Standard = ChildProcess::Standard;
    const struct {
        const char* name;
        int endSignal;
        bool earlyUsr1;
        Standard standard;
    } cases[] = {
        {"hang-up without --replay", SIGHUP, false, Standard::files},
        {"SIGUSR1 while it starts", SIGTERM, true, Standard::files},
        {"stdout's reader gone", SIGTERM, false, Standard::unreadStdout},
        {"stdin, stdout and stderr closed", SIGTERM, false, Standard::closed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        const std::string statsFile = dir.path() + "/stats.txt";
        // The loader's own work (mapping the libraries) comes before anything of the program's can
        // run, and a signal then ends any program; from the first library's initialiser on, the
        // signals must be the program's. The loader says when it calls one (LD_DEBUG).
        const std::string loaderLog = dir.path() + "/loader";
        ChildProcess tablet(kProgramTablet,
                            {"--cable-port", "0", "--no-wifi", "--headless", "--screen", "320x200", "--scale", "1",
                             "--data-dir", dir.path() + "/tablet", "--stats-file", statsFile},
                            dir.path(), "tablet", {}, {"LD_DEBUG=files", "LD_DEBUG_OUTPUT=" + loaderLog},
                            c.standard);
        auto initialising = [&] {
            for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
                if (entry.path().filename().string().rfind("loader.", 0) == 0 &&
                    readAll(entry.path().string()).find("calling init:") != std::string::npos)
                    return true;
            return false;
        };
        for (int i = 0; i < 30000 && !initialising(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(initialising()) << tablet.err();
        if (c.earlyUsr1) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
            while (std::chrono::steady_clock::now() < until && tablet.running()) {
                tablet.signal(SIGUSR1);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        // Once it has started (its SIGUSR1 writes the stats file), it ends on the signal.
        for (int i = 0; i < 1500 && !std::filesystem::exists(statsFile) && tablet.running(); ++i) {
            if (i % 25 == 0) tablet.signal(SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(tablet.running()) << "ended with " << tablet.waitForExit(0).value_or(-1) << "\n" << tablet.err();
        ASSERT_TRUE(std::filesystem::exists(statsFile)) << tablet.out() << tablet.err();
        std::filesystem::remove(statsFile);
        tablet.signal(c.endSignal);
        EXPECT_EQ(tablet.waitForExit(30), vx::kExitOK) << tablet.out() << tablet.err();
        EXPECT_EQ(keyValue(readAll(statsFile), "session"), "none") << "the stats file is written at the end";
        EXPECT_EQ(tablet.err(), "");
        std::string log;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path() + "/tablet"))
            if (entry.path().filename() == "console.log") log += readAll(entry.path().string());
        EXPECT_FALSE(log.empty());
        EXPECT_EQ(countLines(log, "vellumix: "), 0u) << log;
    }
}

// Once the program's loop has ended, what is left of its end (the window, the threads, the
// libraries' own) may take a good part of a second: a second SIGINT, SIGTERM or SIGHUP still ends it
// at once with 128 + its number, and a first lets the end go on. In a child of the test's own: the
// signals are taken as the program takes them from its watcher's end on.
TEST(Program, ASecondInterruptAfterTheLoopEndedEndsItAtOnce) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            vx::blockProgramSignals();
            vx::keepInterruptsToTheEnd();
            ::raise(signal);  // the first: the end goes on
            ::raise(signal);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
    }
    // A single one lets the end go on.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        vx::blockProgramSignals();
        vx::keepInterruptsToTheEnd();
        ::raise(SIGTERM);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// An interrupt while the program starts (seconds on a busy machine) ends it at the start's next
// step: the rest of the start is left out, nothing listens, and no desktop links with the program
// that is ending, though one tries its cable port all along. The start is held before each step in
// turn (VX_TEST_START_PAUSE) for longer than the test waits for the end. The same with the signal
// watcher held until the start is over (VX_TEST_HOLD_SIGNAL_WATCHER), as late as a busy machine may
// leave it: the interrupt sent before a step still ends the start there.
TEST(Program, AnInterruptWhileItStartsEndsItAtTheNextStepAndNoDesktopLinks) {
    const std::vector<std::string> steps = {"configure", "window", "launch", "boot", "activate"};
    for (size_t round = 0; round < 2 * steps.size(); ++round) {
        const size_t at = round % steps.size();
        const bool watcherHeld = round >= steps.size();
        SCOPED_TRACE(steps[at] + (watcherHeld ? ", the signal watcher held" : ""));
        TempFolder dir;
        const std::string port = std::to_string(vxpeer::freeLoopbackPort());
        const std::string desktopStats = dir.path() + "/desktop-stats.txt", stats = dir.path() + "/stats.txt";
        ChildProcess desktop(kProgramDesktop, {"--cable-port=" + port, "--stats-file=" + desktopStats}, dir.path(),
                             "desktop");
        std::vector<std::string> environment = {"VX_TEST_START_PAUSE=" + steps[at]};
        if (watcherHeld) environment.push_back("VX_TEST_HOLD_SIGNAL_WATCHER=1");
        ChildProcess tablet(kProgramTablet,
                            {"--headless", "--cable-port", port, "--no-wifi", "--screen", "320x200", "--scale", "1",
                             "--data-dir", dir.path() + "/tablet", "--stats-file", stats},
                            dir.path(), "tablet", {}, environment);
        ASSERT_TRUE(tablet.waitForLine("start held before: " + steps[at], 60)) << tablet.out() << tablet.err();
        tablet.signal(SIGTERM);
        EXPECT_EQ(tablet.waitForExit(60), vx::kExitOK) << tablet.out() << tablet.err();
        const std::string out = tablet.out();
        for (size_t step = 0; step < steps.size(); ++step)
            EXPECT_EQ(countLines(out, "start step: " + steps[step]), step < at ? 1u : 0u) << out;
        EXPECT_EQ(countLines(out, "listening for the desktop"), 0u) << out;
        EXPECT_EQ(countLines(out, "connected to the desktop"), 0u) << out;
        EXPECT_EQ(tablet.err(), "");
        // Once the application is there, its stats are written at the end as ever.
        if (at >= 2) {
            EXPECT_EQ(keyValue(readAll(stats), "session"), "none");
        }
        desktop.signal(SIGTERM);
        EXPECT_EQ(desktop.waitForExit(60), 0);
        EXPECT_EQ(keyValue(readAll(desktopStats), "sessions"), "0") << readAll(desktopStats);
    }
}

TEST(Program, ABadAddressIsOneLineAndExitCodeTwo) {
    TempFolder dir;
    ChildProcess tablet(kProgramTablet, {"--connect", "300.1.1.1"}, dir.path(), "tablet");
    EXPECT_EQ(tablet.waitForExit(60), vx::kExitUsage);
    EXPECT_EQ(lines(tablet.err()), std::vector<std::string>{"vellumix: bad address '300.1.1.1': expected an IPv4 "
                                                            "address such as 192.168.1.20, optionally with :PORT"});
    EXPECT_EQ(tablet.out(), "");
}

// Files named on the command line are checked at start; a stats file that can no longer be written
// is told once, naming the file and the reason, however often the program tries.
TEST(Program, NamedFilesAreCheckedAtStartAndAFailedStatsWriteIsToldOnce) {
    TempFolder dir;
    {
        ChildProcess tablet(kProgramTablet,
                            {"--headless", "--cable-port", "0", "--no-wifi", "--data-dir", dir.path() + "/tablet",
                             "--stats-file", dir.path() + "/none/stats.txt"},
                            dir.path(), "refused");
        EXPECT_EQ(tablet.waitForExit(30), vx::kExitUsage);
        EXPECT_EQ(lines(tablet.err()), std::vector<std::string>{"vellumix: cannot write the stats file " + dir.path() +
                                                                "/none/stats.txt: no folder " + dir.path() + "/none"});
    }
    std::filesystem::create_directories(dir.path() + "/gone");
    const std::string statsFile = dir.path() + "/gone/stats.txt";
    ChildProcess tablet(kProgramTablet,
                        {"--headless", "--cable-port", "0", "--no-wifi", "--data-dir", dir.path() + "/tablet",
                         "--stats-file", statsFile},
                        dir.path(), "tablet");
    ASSERT_TRUE(tablet.waitForLine("listening for the desktop", 60)) << tablet.err();
    std::filesystem::remove_all(dir.path() + "/gone");
    for (size_t asked = 1; asked <= 2; ++asked) {
        tablet.signal(SIGUSR1);
        ASSERT_TRUE(tablet.waitForLineCount("snapshot", asked, 30)) << tablet.out();
    }
    tablet.signal(SIGTERM);
    EXPECT_EQ(tablet.waitForExit(30), vx::kExitOK);
    EXPECT_EQ(lines(tablet.err()), std::vector<std::string>{"vellumix: could not write the stats file " + statsFile +
                                                            ": no folder " + dir.path() + "/gone"});
}

// One file named for two uses is refused at start with one line, and left as it was: the trace is
// never written over by the stats or the views.
TEST(Program, OneFileNamedForTwoUsesIsRefusedAndLeftAsItWas) {
    TempFolder dir;
    const std::string d = dir.path();
    const std::string trace = readAll(std::string(VX_SOURCE_ROOT) + "/testing/DesktopSim/demo-strokes.trace");
    std::ofstream(d + "/trace", std::ios::binary) << trace;
    std::filesystem::create_symlink(d + "/trace", d + "/link");
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--replay", d + "/trace", "--stats-file", d + "/trace"},
         "--replay and --stats-file name the same file " + d + "/trace: each needs a file of its own"},
        {{"--replay", d + "/link", "--views-file", d + "/trace"},
         "--replay and --views-file name the same file " + d + "/trace: each needs a file of its own"},
        {{"--stats-file", d + "/out.txt", "--views-file", d + "/./out.txt"},
         "--stats-file and --views-file name the same file " + d + "/./out.txt: each needs a file of its own"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::vector<std::string> args{"--headless", "--cable-port", "0", "--no-wifi", "--data-dir", d + "/tablet"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ChildProcess tablet(kProgramTablet, args, d, "tablet");
        EXPECT_EQ(tablet.waitForExit(60), vx::kExitUsage);
        EXPECT_EQ(lines(tablet.err()), std::vector<std::string>{"vellumix: " + c.err});
        EXPECT_EQ(readAll(d + "/trace"), trace);
        EXPECT_FALSE(std::filesystem::exists(d + "/out.txt"));
    }
}

// A stats or views file is never one of the files the program keeps for itself (its settings and
// secrets stores, its log and the log's earlier file, its device identifier, the strings file it
// installs), under any name, with --data-dir or in the XDG folders; nor any file in the folders it
// keeps such files in, whichever edition or bundle keeps them there (another's store, a damaged
// store set aside, another edition's strings, an earlier snapshot), nor in its resources; nor an
// earlier snapshot in a folder named for them; nor a file the person made read-only, even for
// root. Each is refused at start with one line and status 2, and left as it was; the simulated
// desktop refuses its own log so.
TEST(Program, NamedOutputsNeverWriteOverTheProgramsOwnFilesNorAReadOnlyOne) {
    TempFolder dir;
    const std::string d = dir.path(), data = d + "/tablet";
    // One run of each, so that their files are there.
    for (const auto& args : {std::vector<std::string>{"--data-dir", data}, std::vector<std::string>{}}) {
        std::vector<std::string> all{"--headless", "--cable-port", "0", "--no-wifi"};
        all.insert(all.end(), args.begin(), args.end());
        ChildProcess tablet(kProgramTablet, all, d, args.empty() ? "first-xdg" : "first");
        ASSERT_TRUE(tablet.waitForLine("listening for the desktop", 60)) << tablet.err();
        tablet.signal(SIGTERM);
        ASSERT_EQ(tablet.waitForExit(60), vx::kExitOK) << tablet.err();
    }
    std::filesystem::create_directories(data + "/Caches/Vellumix/tmp/com.corvane.Vellumix/L10n.bundle");
    std::ofstream(data + "/Caches/Vellumix/tmp/com.corvane.Vellumix/L10n.bundle/Localizable.strings") << "\"a\" = \"b\";\n";
    std::ofstream(d + "/read-only") << "the person's\n";
    ASSERT_EQ(::chmod((d + "/read-only").c_str(), 0444), 0);
    const std::string store = data + "/Preferences/com.corvane.Vellumix.plist";
    const std::string everydayStores = d + "/config/Vellumix/Preferences";
    ASSERT_TRUE(std::filesystem::exists(everydayStores + "/com.corvane.Vellumix.plist"));
    // What other editions and bundles, and the program's own care, leave in the same folders.
    const std::string storeText = readAll(store);
    for (const auto& file : {everydayStores + "/com.corvane.Vellumix-Mini.plist",
                             everydayStores + "/com.corvane.Vellumix.plist.corrupt",
                             data + "/Preferences/com.corvane.Vellumix.plist.corrupt"})
        std::ofstream(file, std::ios::binary) << storeText;
    if (!std::filesystem::exists(everydayStores + "/com.corvane.Vellumix.secrets.plist"))
        std::ofstream(everydayStores + "/com.corvane.Vellumix.secrets.plist", std::ios::binary) << storeText;
    for (const auto& folder : {d + "/cache/Vellumix/tmp/com.corvane.Vellumix-Mini/L10n.bundle",
                               data + "/Caches/Vellumix/tmp/com.corvane.Vellumix-Mini/L10n.bundle"}) {
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "/Localizable.strings") << "\"a\" = \"c\";\n";
    }
    for (const auto& folder : {data + "/Snapshots", d + "/data/Vellumix/Snapshots", d + "/shots"}) {
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "/snapshot-001.png", std::ios::binary) << "\x89PNG\r\n\x1a\n a snapshot";
    }
    const std::string resources = std::filesystem::canonical(kProgramTablet).parent_path().string() + "/resources";
    ASSERT_TRUE(std::filesystem::is_directory(resources));
    const std::string settingsFolder = "in the program's settings folder (" + d + "/config/Vellumix)";
    const std::string dataFolder = "in the program's data folder (" + data + ")";
    const struct {
        std::string file;  // as named
        std::string is;
        bool withDataDir = true;
        std::vector<std::string> args = {};
    } cases[] = {
        {store, "the program's settings store"},
        {data + "/Preferences/../Preferences/com.corvane.Vellumix.plist", "the program's settings store"},
        {data + "/Preferences/com.corvane.Vellumix.secrets.plist", "the program's secrets store"},
        {data + "/Caches/Vellumix/diagnostics/console.log", "the program's log"},
        {data + "/Caches/Vellumix/diagnostics/console.log.1", "the program's earlier log"},
        {data + "/vendor-identifier", "the program's device identifier"},
        {data + "/Caches/Vellumix/tmp/com.corvane.Vellumix/L10n.bundle/Localizable.strings",
         "the strings file the program installs"},
        {d + "/config/Vellumix/Preferences/com.corvane.Vellumix.plist", "the program's settings store", false},
        {d + "/state/Vellumix/diagnostics/console.log", "the program's log", false},
        {d + "/data/Vellumix/vendor-identifier", "the program's device identifier", false},
        // Another edition's store, this edition's from another, and this one's from another bundle.
        {everydayStores + "/com.corvane.Vellumix-Mini.plist", settingsFolder, false},
        {everydayStores + "/com.corvane.Vellumix.plist", settingsFolder, false, {"--edition=mini"}},
        {everydayStores + "/com.corvane.Vellumix.plist", settingsFolder, false, {"--bundle-id=com.example.other"}},
        // The everyday folders' files while --data-dir keeps this run's elsewhere.
        {everydayStores + "/com.corvane.Vellumix.plist", "the program's settings store"},
        {everydayStores + "/com.corvane.Vellumix.secrets.plist", "the program's secrets store"},
        {d + "/data/Vellumix/vendor-identifier", "the program's device identifier"},
        {d + "/state/Vellumix/diagnostics/console.log", "the program's log"},
        {everydayStores + "/com.corvane.Vellumix-Mini.plist", settingsFolder},
        // Another edition's installed strings, a damaged store set aside, an earlier snapshot.
        {d + "/cache/Vellumix/tmp/com.corvane.Vellumix-Mini/L10n.bundle/Localizable.strings",
         "in the program's caches folder (" + d + "/cache/Vellumix)", false},
        {data + "/Caches/Vellumix/tmp/com.corvane.Vellumix-Mini/L10n.bundle/Localizable.strings", dataFolder},
        {everydayStores + "/com.corvane.Vellumix.plist.corrupt", settingsFolder, false},
        {data + "/Preferences/com.corvane.Vellumix.plist.corrupt", dataFolder},
        {data + "/Snapshots/snapshot-001.png", dataFolder},
        {d + "/data/Vellumix/Snapshots/snapshot-001.png", "in the program's data folder (" + d + "/data/Vellumix)", false},
        {d + "/shots/snapshot-001.png", "an earlier snapshot", true, {"--snapshot-dir", d + "/shots"}},
        // A name nothing takes yet, in a folder the program keeps for itself.
        {data + "/stats.txt", dataFolder},
        {resources + "/stats.txt", "in the program's resources (" + resources + ")", false},
        {d + "/read-only", "read-only"},
    };
    ASSERT_TRUE(std::filesystem::exists(store));
    ASSERT_TRUE(std::filesystem::exists(d + "/config/Vellumix/Preferences/com.corvane.Vellumix.plist"));
    std::filesystem::create_hard_link(store, d + "/store-too");
    int run = 0;
    for (const auto& c : cases) {
        for (const char* option : {"--stats-file", "--views-file"}) {
            SCOPED_TRACE(std::string(option) + " " + c.file);
            const std::string before = readAll(c.file);
            std::vector<std::string> args{"--headless", "--cable-port", "0", "--no-wifi", option, c.file};
            if (c.withDataDir) args.insert(args.end(), {"--data-dir", data});
            args.insert(args.end(), c.args.begin(), c.args.end());
            const bool there = std::filesystem::exists(c.file);
            // Each run's output in files of its own: the listening line of one not refused is no
            // other run's.
            ChildProcess tablet(kProgramTablet, args, d, "refused-" + std::to_string(++run));
            // One that goes on to listen was not refused: it is ended, and the next case tried.
            if (tablet.waitForLine("listening for the desktop", 60)) {
                ADD_FAILURE() << "not refused";
                tablet.signal(SIGTERM);
            }
            EXPECT_EQ(tablet.waitForExit(60), vx::kExitUsage);
            EXPECT_EQ(lines(tablet.err()),
                      std::vector<std::string>{"vellumix: cannot write the " +
                                               std::string(option == std::string("--stats-file") ? "stats" : "views") +
                                               " file " + c.file + ": it is " + c.is});
            EXPECT_EQ(readAll(c.file), before);
            EXPECT_EQ(std::filesystem::exists(c.file), there);
        }
    }
    // Under another name of its own (a hard link) the store is still the store.
    ChildProcess linked(kProgramTablet,
                        {"--headless", "--cable-port", "0", "--no-wifi", "--data-dir", data, "--stats-file", d + "/store-too"},
                        d, "linked");
    EXPECT_EQ(linked.waitForExit(60), vx::kExitUsage);
    EXPECT_EQ(lines(linked.err()), std::vector<std::string>{"vellumix: cannot write the stats file " + d +
                                                            "/store-too: it is the program's settings store"});
    // The simulated desktop's own log.
    ChildProcess sim(kProgramDesktop, {"--cable-port", std::to_string(vxpeer::freeLoopbackPort())}, d, "sim");
    const std::string simLog = d + "/state/vellumix-desktop-sim/Vellumix/diagnostics/console.log";
    for (int i = 0; i < 3000 && !std::filesystem::exists(simLog) && sim.running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    sim.signal(SIGTERM);
    EXPECT_EQ(sim.waitForExit(60), 0);
    ASSERT_TRUE(std::filesystem::exists(simLog));
    for (const char* option : {"--stats-file=", "--picture-file="}) {
        const std::string before = readAll(simLog);
        ChildProcess refused(kProgramDesktop, {option + simLog}, d, "sim-refused");
        ASSERT_EQ(refused.waitForExit(60), 2);
        EXPECT_EQ(lines(refused.err()),
                  std::vector<std::string>{"vellumix-desktop-sim: cannot write " + simLog + ": it is the program's log"});
        EXPECT_EQ(readAll(simLog).substr(0, before.size()), before) << "the log was written over";
    }
}

// A data folder that cannot be used says what stands in the way, and a snapshot that cannot be
// written names the folder it was to go into, never a name that may be a file already there.
TEST(Program, WhatCannotBeWrittenIsToldByWhatStandsInTheWay) {
    TempFolder dir;
    const std::string d = dir.path();
    std::filesystem::create_symlink(d + "/gone", d + "/dangling");
    std::ofstream(d + "/file") << "a file\n";
    for (const auto& [folder, why] : {std::pair{d + "/dangling", "it is a symbolic link to nothing"},
                                      {d + "/file", "it is not a folder"}}) {
        ChildProcess tablet(kProgramTablet, {"--headless", "--cable-port", "0", "--no-wifi", "--data-dir", folder}, d,
                            "refused");
        EXPECT_EQ(tablet.waitForExit(60), vx::kExitCannotStart);
        EXPECT_EQ(lines(tablet.err()), std::vector<std::string>{"vellumix: cannot use the data folder " + folder + ": " + why});
    }
    EXPECT_TRUE(std::filesystem::is_symlink(d + "/dangling"));

    const std::string shots = d + "/shots";
    std::filesystem::create_directories(shots);
    ChildProcess tablet(kProgramTablet,
                        {"--headless", "--cable-port", "0", "--no-wifi", "--screen", "320x200", "--scale", "1",
                         "--data-dir", d + "/tablet", "--snapshot-dir", shots},
                        d, "tablet");
    auto listening = tablet.waitForLine("listening for the desktop on the cable port ", 60);
    ASSERT_TRUE(listening) << tablet.err();
    ChildProcess desktop(kProgramDesktop, {"--cable-port=" + std::to_string(portFromLine(*listening))}, d, "desktop");
    ASSERT_TRUE(tablet.waitForLine("mirroring the desktop's screen", 60)) << tablet.out();
    // The folder gives way to a file once the program has checked it.
    std::filesystem::remove(shots);
    std::ofstream(shots) << "not a folder\n";
    for (size_t asked = 1; asked <= 50 && countLines(tablet.err(), "snapshot") == 0; ++asked) {
        tablet.signal(SIGUSR1);
        // Each ask is answered by a line: no picture yet on stdout, or the failure on stderr.
        for (int i = 0; i < 3000 && countLines(tablet.out() + tablet.err(), "snapshot") < asked; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    tablet.signal(SIGTERM);
    desktop.signal(SIGTERM);
    EXPECT_EQ(tablet.waitForExit(60), vx::kExitOK);
    EXPECT_EQ(desktop.waitForExit(60), 0);
    EXPECT_EQ(lines(tablet.err()),
              std::vector<std::string>{"vellumix: could not write a new snapshot into " + shots + ": no folder " + shots});
}

// A snapshot takes the next name nothing takes: a second run's leaves the first run's as it was,
// and a link at a name (to a file, or to nothing) is passed over and left alone, as is its target.
// The simulated desktop's picture, without --picture-file, passes a file it did not write over the
// same way.
TEST(Program, SnapshotsAndTheDesktopsPictureNeverReplaceAFileTheRunDidNotWrite) {
    TempFolder dir;
    const std::string d = dir.path();
    std::filesystem::create_directories(d + "/desk");
    std::ofstream(d + "/desk/desktop.png") << "a person's picture\n";
    // One round: the tablet with its data folder, a desktop started in d/desk; what each said it
    // wrote on SIGUSR1.
    auto round = [&](const std::string& name) -> std::pair<std::string, std::string> {
        ChildProcess tablet(kProgramTablet,
                            {"--headless", "--cable-port", "0", "--no-wifi", "--screen", "320x200", "--scale", "1",
                             "--data-dir", d + "/tablet"},
                            d, name + "-tablet");
        auto listening = tablet.waitForLine("listening for the desktop on the cable port ", 60);
        if (!listening) return {"tablet: " + tablet.err(), ""};
        ChildProcess desktop("/bin/sh",
                             {"-c", "cd \"$0\" && exec \"$1\" --cable-port=\"$2\"", d + "/desk", kProgramDesktop,
                              std::to_string(portFromLine(*listening))},
                             d, name + "-desktop");
        std::pair<std::string, std::string> written;
        if (tablet.waitForLine("mirroring the desktop's screen", 60)) {
            desktop.signal(SIGUSR1);
            // Asked again while the tablet has no picture drawn yet to take.
            for (size_t asked = 1; asked <= 50 && countLines(tablet.out(), "snapshot written to ") == 0; ++asked) {
                tablet.signal(SIGUSR1);
                if (!tablet.waitForLineCount("snapshot", asked, 60)) break;
            }
            const auto snapshot = tablet.waitForLine("snapshot written to ", 1);
            const auto frame = desktop.waitForLine("frame written to ", 60);
            written = {snapshot ? snapshot->substr(snapshot->find(" to ") + 4) : tablet.out() + tablet.err(),
                       frame ? frame->substr(frame->find(" to ") + 4) : desktop.out() + desktop.err()};
        }
        tablet.signal(SIGTERM);
        desktop.signal(SIGTERM);
        EXPECT_EQ(tablet.waitForExit(60), vx::kExitOK) << tablet.err();
        EXPECT_EQ(desktop.waitForExit(60), 0) << desktop.err();
        return written;
    };

    const auto [first, firstFrame] = round("first");
    ASSERT_EQ(std::filesystem::path(first).filename(), "snapshot-001.png") << first;
    EXPECT_EQ(firstFrame, "desktop-2.png");
    EXPECT_EQ(readAll(d + "/desk/desktop.png"), "a person's picture\n");
    const std::string folder = std::filesystem::path(first).parent_path().string();
    const std::string firstBytes = readAll(first);
    ASSERT_TRUE(vxsim::readPNG(first)) << first;
    std::ofstream(d + "/target") << "not the program's\n";
    std::filesystem::create_symlink(d + "/target", folder + "/snapshot-002.png");
    std::filesystem::create_symlink(d + "/nothing", folder + "/snapshot-003.png");

    const auto [second, secondFrame] = round("second");
    EXPECT_EQ(second, folder + "/snapshot-004.png");
    EXPECT_TRUE(vxsim::readPNG(second)) << second;
    EXPECT_EQ(readAll(first), firstBytes) << "the first run's snapshot stays as it was";
    EXPECT_TRUE(std::filesystem::is_symlink(folder + "/snapshot-002.png"));
    EXPECT_TRUE(std::filesystem::is_symlink(folder + "/snapshot-003.png"));
    EXPECT_EQ(readAll(d + "/target"), "not the program's\n");
    EXPECT_FALSE(std::filesystem::exists(d + "/nothing"));
    EXPECT_EQ(secondFrame, "desktop-3.png");
    EXPECT_EQ(readAll(d + "/desk/desktop.png"), "a person's picture\n");
}

// Without the mDNS daemon (no system bus at all, or a bus of the test's own with no daemon on it),
// a person is told once, without -v, that Wi-Fi discovery is unavailable and why, while browsing
// goes on failing (and trying again) in the log alone.
TEST(Program, WithoutTheMdnsDaemonWifiDiscoveryIsToldUnavailableOnceWithTheReason) {
    const struct {
        const char* name;
        bool bus;
        std::string reason;
    } cases[] = {
        {"no system bus", false, "cannot be reached, as the system bus is not running"},
        {"a bus without the daemon", true, "is not running"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        const std::string socket = dir.path() + "/system-bus";
        std::optional<ChildProcess> bus;
        if (c.bus) {
            bus.emplace("/usr/bin/dbus-daemon",
                        std::vector<std::string>{"--session", "--nofork", "--nopidfile", "--address=unix:path=" + socket},
                        dir.path(), "bus");
            for (int i = 0; i < 1500 && !std::filesystem::exists(socket) && bus->running(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ASSERT_TRUE(std::filesystem::exists(socket)) << bus->err();
        }
        ChildProcess tablet(kProgramTablet, {"--headless", "--cable-port", "0", "--data-dir", dir.path() + "/tablet"},
                            dir.path(), "tablet", {}, {"DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + socket});
        const std::string unavailable = "Wi-Fi discovery is unavailable";
        auto line = tablet.waitForLine(unavailable, 60, true);
        ASSERT_TRUE(line) << tablet.out() << tablet.err();
        EXPECT_EQ(*line, "vellumix: Wi-Fi discovery is unavailable: the mDNS daemon (avahi-daemon) " + c.reason);
        // Browsing fails and is tried again a few times meanwhile; the log alone keeps those.
        auto failedBrowses = [&] {
            size_t n = 0;
            for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path() + "/tablet"))
                if (entry.path().filename() == "console.log")
                    n += countLines(readAll(entry.path().string()), "TBNetServicesErrorCode");
            return n;
        };
        for (int i = 0; i < 3000 && failedBrowses() < 3 && tablet.running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_GE(failedBrowses(), 3u);
        tablet.signal(SIGTERM);
        EXPECT_EQ(tablet.waitForExit(30), vx::kExitOK);
        EXPECT_EQ(countLines(tablet.err(), unavailable), 1u) << tablet.err();
        EXPECT_EQ(countLines(tablet.out(), "browsing for desktops"), 1u) << tablet.out();
    }
}

// What the daemon's changes of state tell a person: nothing while it runs from the start, that
// discovery is unavailable when it is not there or goes, that it is back when it comes back, and
// nothing twice for one state.
TEST(Program, TheMdnsDaemonsStateIsToldOnlyWhenItChanges) {
    using S = TBMDNSDaemonState;
    const std::string notRunning = "Wi-Fi discovery is unavailable: the mDNS daemon (avahi-daemon) is not running";
    const std::string back = "Wi-Fi discovery is available again: the mDNS daemon is running";
    const struct {
        std::vector<S> states;
        std::vector<std::string> told;
    } cases[] = {
        {{S::running, S::running}, {}},
        {{S::notRunning, S::notRunning, S::running, S::running}, {"! " + notRunning, back}},
        {{S::running, S::notRunning, S::running, S::notRunning}, {"! " + notRunning, back, "! " + notRunning}},
        {{S::noSystemBus, S::noSystemBus},
         {"! Wi-Fi discovery is unavailable: the mDNS daemon (avahi-daemon) cannot be reached, as the system bus is "
          "not running"}},
    };
    for (const auto& c : cases) {
        std::optional<S> before;
        std::vector<std::string> told;
        for (S state : c.states) {
            bool problem = false;
            if (auto notice = vx::discoveryNotice(before, state, &problem)) told.push_back((problem ? "! " : "") + *notice);
            before = state;
        }
        EXPECT_EQ(told, c.told) << "after " << c.states.size() << " states";
    }
}

// The README shows the program's --help as the program prints it: its options, signals and exit
// statuses.
TEST(Program, TheReadmeShowsTheHelpAsTheProgramPrintsIt) {
    TempFolder dir;
    ChildProcess tablet(kProgramTablet, {"--help"}, dir.path(), "tablet");
    ASSERT_EQ(tablet.waitForExit(30), vx::kExitOK);
    std::string shown;
    for (const auto& line : lines(tablet.out())) shown += (line.empty() ? "" : "    " + line) + "\n";
    ASSERT_FALSE(shown.empty());
    const std::string readme = readAll(std::string(VX_SOURCE_ROOT) + "/README.md");
    EXPECT_NE(readme.find("\n" + shown + "\n"), std::string::npos) << "the README should show, as it is:\n" << shown;
}

// Both programs' --help fits a terminal of 80 columns and is laid out as its manual page reads it:
// usage lines that each name the program and its options, then the description, then blocks under
// headings; a "see X" names one of those headings.
TEST(Program, BothProgramsHelpFitsEightyColumnsAndHoldsTogether) {
    for (const auto& [program, name] : {std::pair{kProgramTablet, "vellumix"}, {kProgramDesktop, "vellumix-desktop-sim"}}) {
        SCOPED_TRACE(name);
        TempFolder dir;
        ChildProcess shown(program, {"--help"}, dir.path(), "help");
        ASSERT_EQ(shown.waitForExit(30), 0);
        const std::vector<std::string> help = lines(shown.out());
        ASSERT_FALSE(help.empty());
        for (const auto& line : help) EXPECT_LE(line.size(), 80u) << line;
        const std::string usage = "Usage: " + std::string(name) + " ", more = "       " + std::string(name) + " ";
        ASSERT_EQ(help[0].rfind(usage, 0), 0u) << help[0];
        for (size_t i = 0; i < help.size() && (i == 0 || help[i].rfind(more, 0) == 0); ++i) {
            const std::string arguments = help[i].substr(i == 0 ? usage.size() : more.size());
            EXPECT_TRUE(arguments.rfind("[", 0) == 0 || arguments.rfind("--", 0) == 0) << help[i];
        }
        std::vector<std::string> headings;
        for (size_t i = 1; i < help.size(); ++i)
            if (help[i - 1].empty() && !help[i].empty() && help[i].back() == ':') headings.push_back(help[i]);
        EXPECT_GE(headings.size(), 3u);
        const std::string text = shown.out();
        for (size_t at = 0; (at = text.find("see ", at)) != std::string::npos; at += 4) {
            const std::string named = text.substr(at + 4, text.find_first_of(" ,;)\n", at + 4) - at - 4);
            if (named == "--help") continue;
            EXPECT_NE(std::find(headings.begin(), headings.end(), named + ":"), headings.end()) << "see " << named;
        }
    }
}

// Both programs tell their version, and "--" ends their options: what follows is no option.
TEST(Program, BothProgramsTellTheirVersionAndEndTheirOptionsAtDoubleDash) {
    const struct {
        std::string program;
        std::vector<std::string> args;
        int status;
        std::string out;  // the start of stdout
        std::string err;  // the start of stderr
    } cases[] = {
        {kProgramTablet, {"--version"}, 0, "vellumix 1.", ""},
        {kProgramDesktop, {"--version"}, 0, "vellumix-desktop-sim 1.", ""},
        {kProgramDesktop, {"-V"}, 0, "vellumix-desktop-sim 1.", ""},
        {kProgramTablet, {"--", "--help"}, vx::kExitUsage, "", "vellumix: unexpected argument '--help'"},
        {kProgramDesktop, {"--", "--help"}, 2, "", "vellumix-desktop-sim: unexpected argument '--help'"},
        // The simulated desktop's values are plain decimal numbers in range; flags take no value,
        // and every refusal says why.
        {kProgramDesktop, {"--cable-port=0x1F90"}, 2, "", "vellumix-desktop-sim: bad cable port '0x1F90': expected 1 to 65535"},
        {kProgramDesktop, {"--cable-port=0"}, 2, "", "vellumix-desktop-sim: bad cable port '0'"},
        {kProgramDesktop, {"--fps=1e1"}, 2, "", "vellumix-desktop-sim: bad frame rate '1e1'"},
        {kProgramDesktop, {"--fps=121"}, 2, "", "vellumix-desktop-sim: bad frame rate '121'"},
        {kProgramDesktop, {"--seed=1e300"}, 2, "", "vellumix-desktop-sim: bad seed '1e300'"},
        {kProgramDesktop, {"--seed=4294967296"}, 2, "", "vellumix-desktop-sim: bad seed '4294967296'"},
        {kProgramDesktop, {"--port-offset=-1"}, 2, "", "vellumix-desktop-sim: bad port offset '-1'"},
        {kProgramDesktop, {"--still=no"}, 2, "", "vellumix-desktop-sim: option '--still' takes no value"},
        {kProgramDesktop, {"--wifi=yes"}, 2, "", "vellumix-desktop-sim: option '--wifi' takes no value"},
        {kProgramDesktop, {"--help=x"}, 2, "", "vellumix-desktop-sim: option '--help' takes no value"},
        {kProgramDesktop, {"--edition=quarto"}, 2, "", "vellumix-desktop-sim: unknown edition 'quarto'"},
        {kProgramDesktop, {"--fps"}, 2, "", "vellumix-desktop-sim: option '--fps' needs a value"},
        {kProgramDesktop, {"--st"}, 2, "", "vellumix-desktop-sim: option '--st' is ambiguous: it could be --still, --stats-file"},
        {kProgramDesktop, {"--frobnicate"}, 2, "", "vellumix-desktop-sim: unknown option '--frobnicate'"},
        {kProgramDesktop, {"x.png"}, 2, "", "vellumix-desktop-sim: unexpected argument 'x.png'"},
        {kProgramTablet, {"--he"}, vx::kExitUsage, "", "vellumix: option '--he' is ambiguous: it could be --headless, --help"},
        // Options that would go unheeded are refused: each belongs to one way of running.
        {kProgramDesktop, {"--port-offset=3"}, 2, "", "vellumix-desktop-sim: --port-offset goes with --wifi"},
        {kProgramDesktop, {"--no-advertise"}, 2, "", "vellumix-desktop-sim: --no-advertise goes with --wifi"},
        {kProgramDesktop, {"--wifi", "--cable-port=4000"}, 2, "", "vellumix-desktop-sim: --wifi cannot go with --cable-port"},
        {kProgramDesktop, {"--cable-port=4000", "--wifi"}, 2, "", "vellumix-desktop-sim: --wifi cannot go with --cable-port"},
        {kProgramDesktop, {"--png-out=x.png"}, 2, "", "vellumix-desktop-sim: --png-out goes with --compare-xwd"},
        {kProgramDesktop, {"--compare", "--png-out=x.png", "a.png", "b.png"}, 2, "", "vellumix-desktop-sim: --png-out goes with --compare-xwd"},
        {kProgramDesktop, {"--leave-out=1,2,3,4"}, 2, "", "vellumix-desktop-sim: --leave-out goes with --compare"},
        // The files it writes are checked at start, and a file it cannot read says why.
        {kProgramDesktop, {"--stats-file=/proc/1"}, 2, "", "vellumix-desktop-sim: cannot write /proc/1: it is a folder"},
        {kProgramDesktop, {"--stats-file=/nonexistent-folder/s.txt"}, 2, "",
         "vellumix-desktop-sim: cannot write /nonexistent-folder/s.txt: no folder /nonexistent-folder"},
        {kProgramDesktop, {"--picture-file=/dev/full"}, 2, "", "vellumix-desktop-sim: cannot write /dev/full: it is not a regular file"},
        {kProgramDesktop, {"--stats-file= "}, 2, "", "vellumix-desktop-sim: option '--stats-file' needs a file"},
        {kProgramDesktop, {"--compare", "/nonexistent-folder/a.png", "b.png"}, 2, "",
         "vellumix-desktop-sim: cannot read /nonexistent-folder/a.png: no such file"},
        {kProgramDesktop, {"--compare-xwd", "/proc/1", "b.png"}, 2, "", "vellumix-desktop-sim: cannot read /proc/1: it is a folder"},
        {kProgramDesktop, {"--compare-xwd", "/dev/null", "b.png", "--png-out=/proc/1"}, 2, "",
         "vellumix-desktop-sim: cannot write /proc/1: it is a folder"},
        // A value is echoed escaped: a line break cannot forge a second line, nor an escape
        // sequence reach the terminal; UTF-8 text stays as it is.
        {kProgramTablet, {"--screen=1x1\nvellumix: forged"}, vx::kExitUsage, "",
         "vellumix: bad screen size '1x1\\nvellumix: forged': expected"},
        {kProgramTablet, {"--connect=\x1b[2J10.0.0.1"}, vx::kExitUsage, "", "vellumix: bad address '\\x1b[2J10.0.0.1'"},
        {kProgramTablet, {"--edition=\xc2\x9b" "31m\t\xff"}, vx::kExitUsage, "",
         "vellumix: unknown edition '\\xc2\\x9b31m\\t\\xff'"},
        {kProgramTablet, {"--edition=gr\xc3\xb6\xc3\x9f" "e"}, vx::kExitUsage, "", "vellumix: unknown edition 'gr\xc3\xb6\xc3\x9f" "e'"},
        {kProgramTablet, {"--frob\r\nx"}, vx::kExitUsage, "", "vellumix: unknown option '--frob\\r\\nx'"},
        {kProgramTablet, {"--stats-file=/nonexistent-folder/\x1b]0;t\x07"}, vx::kExitUsage, "",
         "vellumix: cannot write the stats file /nonexistent-folder/\\x1b]0;t\\x07: no folder"},
        {kProgramDesktop, {"--fps=1\n2"}, 2, "", "vellumix-desktop-sim: bad frame rate '1\\n2'"},
        {kProgramDesktop, {"x\ny"}, 2, "", "vellumix-desktop-sim: unexpected argument 'x\\ny'"},
        {kProgramDesktop, {"--stats-file=/nonexistent-folder/\x1b[31m"}, 2, "",
         "vellumix-desktop-sim: cannot write /nonexistent-folder/\\x1b[31m: no folder"},
    };
    // Nothing but what it prints: no setting, log or identifier, for a version, help or refusal.
    auto writtenBesides = [](const std::string& folder) {
        std::vector<std::string> written;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name != "child.out" && name != "child.err") written.push_back(entry.path().string());
        }
        return written;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program + " " + ::testing::PrintToString(c.args));
        TempFolder dir;
        ChildProcess child(c.program, c.args, dir.path(), "child");
        EXPECT_EQ(child.waitForExit(60), c.status);
        EXPECT_EQ(child.out().rfind(c.out, 0), 0u) << child.out();
        EXPECT_EQ(child.err().rfind(c.err, 0), 0u) << child.err();
        EXPECT_EQ(lines(child.out() + child.err()).size(), 1u) << child.out() << child.err();
        EXPECT_EQ(writtenBesides(dir.path()), std::vector<std::string>{});
    }
    for (const auto& program : {kProgramTablet, kProgramDesktop}) {
        SCOPED_TRACE(program + " --help");
        TempFolder dir;
        ChildProcess child(program, {"--help"}, dir.path(), "child");
        EXPECT_EQ(child.waitForExit(60), 0);
        EXPECT_EQ(child.out().rfind("Usage: ", 0), 0u) << child.out();
        EXPECT_EQ(writtenBesides(dir.path()), std::vector<std::string>{});
    }
}

// Neither program's --help nor --version reaches a full disk, a closed standard output or a pipe
// whose reader went away unsaid (never ended by SIGPIPE): one line on stderr, and a status that is
// no success (the tablet's "could not start", the simulated desktop's "a file that cannot be
// written").
TEST(Program, AHelpOrVersionNobodyGetsIsSaidWithAStatusOfItsOwn) {
    using Standard = ChildProcess::Standard;
    for (const auto& [program, status, name] : {std::tuple{kProgramTablet, int(vx::kExitCannotStart), "vellumix"},
                                                {kProgramDesktop, 2, "vellumix-desktop-sim"}}) {
        for (const char* asked : {"help", "version"}) {
            for (const auto& [where, reason, standard] :
                 {std::tuple{">/dev/full", "No space left on device", Standard::files},
                  {">&-", "Bad file descriptor", Standard::files}, {"", "Broken pipe", Standard::unreadStdout}}) {
                SCOPED_TRACE(std::string(name) + " --" + asked + " " + where);
                TempFolder dir;
                ChildProcess child("/bin/sh", {"-c", "exec \"$0\" --" + std::string(asked) + " " + where, program},
                                   dir.path(), "child", {}, {}, standard);
                EXPECT_EQ(child.waitForExit(60), status);
                EXPECT_EQ(lines(child.err()), std::vector<std::string>{std::string(name) + ": cannot write the " + asked +
                                                                       " to the standard output: " + reason});
            }
        }
    }
}

// A value of any length is echoed in a refusal cut as the bundle identifier is: one short line,
// whichever option or argument carried it.
TEST(Program, TheSimulatedDesktopsRefusalsCutALongValue) {
    // As long as one argument may be (the system takes none of 128 KiB).
    const std::string huge(120 * 1024, 'x');
    for (const auto& args : std::vector<std::vector<std::string>>{{"--fps=" + huge},
                                                                  {"--edition=" + huge},
                                                                  {"--" + huge},
                                                                  {"--frobnicate=" + huge},
                                                                  {huge},
                                                                  {"--stats-file=/nonexistent-folder/" + huge},
                                                                  {"--compare", "/nonexistent-folder/" + huge, "b.png"}}) {
        SCOPED_TRACE(args[0].substr(0, 24));
        TempFolder dir;
        ChildProcess child(kProgramDesktop, args, dir.path(), "child");
        EXPECT_EQ(child.waitForExit(60), 2);
        const auto said = lines(child.err());
        ASSERT_EQ(said.size(), 1u);
        EXPECT_LT(said[0].size(), 1200u) << said[0].substr(0, 200);
        EXPECT_NE(said[0].find("xxx..."), std::string::npos) << said[0].substr(0, 200);
    }
}

// A pipe, a link or a folder named as one of the simulated desktop's files is refused at start
// with one line, left as it was, and a pipe to compare is never waited on.
TEST(Program, TheSimulatedDesktopRefusesWhatIsNoRegularFileAtStart) {
    TempFolder dir;
    const std::string d = dir.path();
    ASSERT_EQ(::mkfifo((d + "/pipe").c_str(), 0600), 0);
    std::ofstream(d + "/file") << "kept\n";
    std::filesystem::create_symlink(d + "/file", d + "/link");
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--stats-file=" + d + "/pipe"}, "cannot write " + d + "/pipe: it is not a regular file"},
        {{"--picture-file=" + d + "/link"}, "cannot write " + d + "/link: it is a symbolic link"},
        {{"--compare", d + "/pipe", d + "/file"}, "cannot read " + d + "/pipe: it is not a regular file"},
        {{"--compare-xwd", d + "/pipe", d + "/file"}, "cannot read " + d + "/pipe: it is not a regular file"},
        {{"--compare", d + "/file", d + "/file"}, "cannot read " + d + "/file: not a PNG picture (it does not begin as one)"},
        // One file has one use: the picture kept never takes the place of the stats or of a
        // picture it is made from.
        {{"--picture-file=" + d + "/file", "--stats-file=" + d + "/./file"},
         "the picture and --stats-file name the same file " + d + "/./file: each needs a file of its own"},
        {{"--compare-xwd", d + "/pipe", d + "/file", "--png-out=" + d + "/file"},
         "--png-out names " + d + "/file, a picture to compare: it needs a file of its own"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        ChildProcess child(kProgramDesktop, c.args, d, "child");
        EXPECT_EQ(child.waitForExit(60), 2);
        EXPECT_EQ(lines(child.err()).size(), 1u) << child.err();
        EXPECT_EQ(child.err().rfind("vellumix-desktop-sim: " + c.err, 0), 0u) << child.err();
    }
    struct stat st {};
    ASSERT_EQ(::lstat((d + "/pipe").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_TRUE(std::filesystem::is_symlink(d + "/link"));
    EXPECT_EQ(readAll(d + "/file"), "kept\n");
}

// The simulated desktop keeps its log in a folder of its own name: never in the tablet's log,
// and it keeps no device identifier, its own or the tablet's.
TEST(Program, TheSimulatedDesktopKeepsItsLogInAFolderOfItsOwn) {
    TempFolder dir;
    ChildProcess desktop(kProgramDesktop, {"--cable-port", std::to_string(vxpeer::freeLoopbackPort())}, dir.path(), "desktop");
    // It tries the cable port nobody listens on, and logs each refusal.
    const std::string log = dir.path() + "/state/vellumix-desktop-sim";
    auto logged = [&] {
        size_t size = 0;
        if (std::filesystem::is_directory(log))
            for (const auto& entry : std::filesystem::recursive_directory_iterator(log))
                if (entry.path().filename() == "console.log") size += readAll(entry.path().string()).size();
        return size;
    };
    auto tablets = [&] {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path()))
            if (entry.path().string().find("/Vellumix") != std::string::npos &&
                entry.path().string().rfind(log, 0) != 0)
                found.push_back(entry.path().string());
            else if (entry.path().filename() == "vendor-identifier")
                found.push_back(entry.path().string());
        return found;
    };
    for (int i = 0; i < 3000 && logged() == 0 && tablets().empty() && desktop.running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    desktop.signal(SIGTERM);
    EXPECT_EQ(desktop.waitForExit(30), 0) << desktop.err();
    EXPECT_GT(logged(), 0u);
    EXPECT_EQ(tablets(), std::vector<std::string>{});
}

// A second desktop on the tablet's cable port (the tablet takes the connection and links with the
// first) says why it waits, once however often it tries again.
TEST(Program, ADesktopTheTabletDoesNotLinkWithSaysWhyOnce) {
    TempFolder dir;
    // A tablet taken by another desktop: each connection is taken, and nothing more comes.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string port = std::to_string(ntohs(address.sin_port));
    ChildProcess desktop(kProgramDesktop, {"--cable-port", port}, dir.path(), "desktop");
    std::vector<int> taken;
    for (int i = 0; i < 300 && taken.size() < 3 && desktop.running(); ++i) {
        pollfd ready{listener, POLLIN, 0};
        if (::poll(&ready, 1, 1000) == 1) taken.push_back(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    }
    EXPECT_EQ(taken.size(), 3u) << desktop.out() << desktop.err();
    // The third attempt began after the second had failed: the first failure has been told by now.
    ASSERT_TRUE(desktop.waitForLine("did not link", 60)) << desktop.out() << desktop.err();
    EXPECT_EQ(countLines(desktop.out(), "did not link"), 1u) << desktop.out();
    EXPECT_EQ(desktop.out().find("vellumix-desktop-sim: the tablet on the cable port " + port + " did not link ("),
              desktop.out().find("vellumix-desktop-sim: the tablet on the cable port"))
        << desktop.out();
    EXPECT_NE(desktop.out().find("is another desktop linked with it? Trying again"), std::string::npos) << desktop.out();
    desktop.signal(SIGTERM);
    EXPECT_EQ(desktop.waitForExit(30), 0);
    for (int fd : taken) ::close(fd);
    ::close(listener);
}

TEST(Program, ATakenCablePortIsOneLineAndExitCodeThree) {
    TempFolder dir;
    TBError error;
    auto taken = vxpeer::makeLoopbackListener(SOCK_STREAM, 0, &error);
    ASSERT_TRUE(taken);
    const std::string port = std::to_string(taken->localPort());
    ChildProcess tablet(kProgramTablet, {"--cable-port", port, "--no-wifi", "--data-dir", dir.path() + "/tablet"},
                        dir.path(), "tablet");
    EXPECT_EQ(tablet.waitForExit(60), vx::kExitCannotStart);
    EXPECT_EQ(lines(tablet.err()),
              std::vector<std::string>{"vellumix: cannot listen on the cable port " + port + ": Address already in use"});
}

TEST(Program, ARefusedConnectionIsOneLineAndTheProgramGoesOnTryingIt) {
    TempFolder dir;
    const uint16_t port = vxpeer::freeLoopbackPort();
    const std::string where = "127.0.0.1:" + std::to_string(port);
    ChildProcess tablet(kProgramTablet,
                        {"--no-cable", "--no-bonjour", "--connect", where, "--data-dir", dir.path() + "/tablet"},
                        dir.path(), "tablet");
    auto line = tablet.waitForLine("could not connect", 30, true);
    ASSERT_TRUE(line) << tablet.out() << tablet.err();
    EXPECT_EQ(line->rfind("vellumix: could not connect to the desktop at " + where, 0), 0u) << *line;
    EXPECT_EQ(lines(tablet.err()).size(), 1u) << tablet.err();
    EXPECT_TRUE(tablet.running());

    // The address is tried again: once a desktop listens there, the tablet links with it.
    TBError error;
    auto desk = vxpeer::DesktopSession::listenWifi({}, {}, &error, port);
    ASSERT_TRUE(desk) << error.description();
    EXPECT_TRUE(desk->waitUntilLinked(60)) << tablet.out() << tablet.err();
    EXPECT_TRUE(tablet.waitForLine("connected to the desktop over Wi-Fi", 30)) << tablet.out() << tablet.err();
    tablet.signal(SIGTERM);
    EXPECT_EQ(tablet.waitForExit(60), vx::kExitOK);
    desk->stop();
}

// A desktop given by address that never answers: a first link that takes long is said with what it
// waits on, and once the tries in a row are spent, so is that, in place of "trying it again".
TEST(Program, AnAddressThatNeverAnswersSaysItsSlowFirstLinkAndWhenTheTriesAreSpent) {
    TempFolder dir;
    const std::string where = "127.0.0.1:" + std::to_string(vxpeer::freeLoopbackPort());
    ChildProcess tablet(kProgramTablet,
                        {"--no-cable", "--no-bonjour", "--connect", where, "--data-dir", dir.path() + "/tablet"},
                        dir.path(), "tablet");
    auto slow = tablet.waitForLine("no link with the desktop", 120);
    ASSERT_TRUE(slow) << tablet.out() << tablet.err();
    EXPECT_NE(slow->find("no link with the desktop at " + where + " after 10 s: "), std::string::npos) << *slow;
    EXPECT_NE(slow->find("Connection refused"), std::string::npos) << *slow;
    // 21 tries about 4 s apart; a busy machine stretches them.
    auto spent = tablet.waitForLine("stopped trying", 600, true);
    ASSERT_TRUE(spent) << tablet.out() << tablet.err();
    EXPECT_EQ(*spent, "vellumix: stopped trying the desktop at " + where +
                          ": 21 attempts in a row failed; no other road to it is open");
    EXPECT_EQ(lines(tablet.err()).size(), 2u) << tablet.err();
    tablet.signal(SIGTERM);
    EXPECT_EQ(tablet.waitForExit(60), vx::kExitOK);
}

TEST(Program, ADesktopOfAnotherVersionOrEditionIsOneLineAndExitCodeFour) {
    const struct {
        const char* desktopOption;
        std::vector<std::string> says;  // one of these
    } cases[] = {
        {"--connectivity-version=11",
         {"vellumix: the desktop cannot work with this tablet (error 666666)",
          "vellumix: the desktop cannot work with this tablet (error 777777)"}},
        {"--edition=pro",
         {"vellumix: the desktop cannot work with this tablet (error 888888): Your Mac is running: VELLUMIX QUARTO"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.desktopOption);
        TempFolder dir;
        ChildProcess tablet(kProgramTablet, {"--cable-port", "0", "--no-wifi", "--data-dir", dir.path() + "/tablet"},
                            dir.path(), "tablet");
        auto listening = tablet.waitForLine("listening for the desktop on the cable port ", 30);
        ASSERT_TRUE(listening) << tablet.err();
        ChildProcess desktop(kProgramDesktop,
                             {"--cable-port=" + std::to_string(portFromLine(*listening)), c.desktopOption}, dir.path(),
                             "desktop");
        EXPECT_EQ(tablet.waitForExit(30), vx::kExitIncompatible) << tablet.out() << tablet.err();
        const auto errors = lines(tablet.err());
        ASSERT_EQ(errors.size(), 1u) << tablet.err();
        bool says = false;
        for (const auto& text : c.says) says = says || errors[0].rfind(text, 0) == 0;
        EXPECT_TRUE(says) << errors[0];
        desktop.signal(SIGTERM);
        EXPECT_EQ(desktop.waitForExit(60), 0);
    }
}

// A desktop program whose standard input is a pipe the test writes its moves to.
class CommandedDesktop {
public:
    CommandedDesktop(uint16_t port, const std::string& folder, const std::string& name) {
        int ends[2];
        EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        // The child takes its standard input from the test's: the pipe's end stands there while it
        // starts.
        const int own = ::dup(STDIN_FILENO);
        ::dup2(ends[0], STDIN_FILENO);
        process_ = std::make_unique<ChildProcess>(
            kProgramDesktop,
            std::vector<std::string>{"--cable-port=" + std::to_string(port), "--commands", "--fps=5",
                                     "--stats-file=" + folder + "/" + name + "-stats.txt",
                                     "--picture-file=" + folder + "/" + name + ".png"},
            folder, name);
        ::dup2(own, STDIN_FILENO);
        ::close(own);
        ::close(ends[0]);
        in_ = ends[1];
    }
    ~CommandedDesktop() {
        if (in_ >= 0) ::close(in_);
    }
    void give(const std::string& line) {
        const std::string text = line + "\n";
        EXPECT_EQ(::write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    ChildProcess& process() { return *process_; }

private:
    std::unique_ptr<ChildProcess> process_;
    int in_ = -1;
};

// The desktop's moves on standard input (--commands), as the monkey gives them: each is answered by
// a line, acts on the linked tablet, and is left out while no tablet is linked.
TEST(Program, TheDesktopsMovesOnItsInputAreAnsweredActOnTheTabletAndWaitForALink) {
    TempFolder dir;
    ChildProcess tablet(kProgramTablet,
                        {"--cable-port", "0", "--no-wifi", "--screen", "1024x768", "--scale", "1", "--data-dir",
                         dir.path() + "/tablet"},
                        dir.path(), "tablet");
    auto listening = tablet.waitForLine("listening for the desktop on the cable port ", 60);
    ASSERT_TRUE(listening) << tablet.err();
    CommandedDesktop desktop(portFromLine(*listening), dir.path(), "desktop");
    ChildProcess& sim = desktop.process();
    ASSERT_TRUE(sim.waitForLine("linked with the tablet", 60)) << sim.out() << sim.err();
    ASSERT_TRUE(tablet.waitForLine("connected to the desktop", 60)) << tablet.out();

    // The sidebar starts hidden: the move shows it, and the tablet's answer says so.
    const std::vector<std::pair<std::string, std::string>> moves = {
        {"sidebar", "did: sidebar"},
        {"preferences 7 5", "did: preferences 7 5"},
        {"launch 0", "did: launch 0"},
        {"pen-setup", "did: pen-setup"},
        {"preferences 7 101", "not understood: preferences 7 101"},
        {"launch x", "not understood: launch x"},
        {"fly", "not understood: fly"},
    };
    for (const auto& [move, answer] : moves) {
        desktop.give(move);
        EXPECT_TRUE(sim.waitForLine(answer, 60)) << move << "\n" << sim.out();
    }
    EXPECT_TRUE(sim.waitForLine("the tablet's sidebar shows", 60)) << sim.out();

    // A hang-up: the tablet hears it, and the desktop reaches it again.
    desktop.give("drop");
    EXPECT_TRUE(sim.waitForLine("did: drop", 60)) << sim.out();
    EXPECT_TRUE(tablet.waitForLine("the desktop disconnected", 60)) << tablet.out();
    EXPECT_TRUE(tablet.waitForLineCount("connected to the desktop over the cable", 2, 60)) << tablet.out();

    // Without a tablet every move is left out, a hang-up too (it would end the next link).
    ASSERT_TRUE(tablet.waitForLineCount("mirroring the desktop's screen", 2, 60)) << tablet.out();
    tablet.signal(SIGINT);
    ASSERT_EQ(tablet.waitForExit(60), 0) << tablet.err();
    // Until the desktop's stats say the link is gone (it says so in its output a moment before).
    const std::string stats = dir.path() + "/desktop-stats.txt";
    bool unlinked = false;
    for (int attempt = 0; attempt < 600 && !unlinked; ++attempt) {
        std::filesystem::remove(stats);
        sim.signal(SIGUSR1);
        for (int look = 0; look < 100 && !std::filesystem::exists(stats); ++look)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        unlinked = std::filesystem::exists(stats) && keyValue(readAll(stats), "linked") == "0";
    }
    ASSERT_TRUE(unlinked) << sim.out();
    for (const std::string move : {"drop", "sidebar"}) {
        desktop.give(move);
        EXPECT_TRUE(sim.waitForLine("left out: " + move, 60)) << sim.out();
    }
    sim.signal(SIGINT);
    EXPECT_EQ(sim.waitForExit(60), 0) << sim.err();
}

}  // namespace
}  // namespace app_test
