// vellumix-desktop-sim: the simulated desktop as a program, for trying the tablet program out
// on one machine (and for the demo). See --help.
#include <getopt.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CorvaKit/Utils/TBAppInfo.h"
#include "CorvaKit/Utils/TBLogManager.h"
#include "DesktopPeer/PeerPreferences.h"
#include "DesktopPeer/PeerRPC.h"
#include "DesktopSim/DesktopSimulator.h"
#include "DesktopSim/PictureCheck.h"
#include "Platform/Foundation/AppInfo.h"
#include "Platform/Foundation/NamedFiles.h"
#include "Platform/Foundation/OptionValues.h"
#include "Xvfb/XvfbServer.h"

// In a sanitizer build: the status the program ends with should the leak check's own tracer fail.
extern "C" __attribute__((weak)) void vx_end_status(int status);

namespace {

// The program's own folders, set before anything logs: its log goes into a folder of its own name,
// never into the tablet's, and it keeps no device identifier of its own.
[[maybe_unused]] const bool gOwnFolders = (pf::setAppInfo(std::make_shared<const pf::AppInfo>(pf::AppInfo::makeDefault(
                                               std::nullopt, {.folderName = "vellumix-desktop-sim",
                                                              .keepsVendorIdentifier = false}))),
                                           true);

// The log writes its banner before main: its console lines are dropped unless -v asks for them
// (this file's initialisers run first on this platform's linker).
[[maybe_unused]] const bool gQuietStart = (TBLogManager::setConsoleSink([](std::string_view) {}), true);

const char* kUsage = R"(Usage: vellumix-desktop-sim [OPTION]...
       vellumix-desktop-sim --compare SNAPSHOT.png DESKTOP.png [OPTION]...
       vellumix-desktop-sim --compare-xwd WINDOW.xwd DESKTOP.png [OPTION]...
A simulated desktop for the vellumix tablet program: it serves a desktop
picture that changes over time, acknowledges the tablet's pen events and draws
their strokes into its picture. With --compare or --compare-xwd it compares a
picture of the tablet with the desktop's frame instead, and ends.

Desktop:
      --cable-port=PORT    reach the tablet on its cable port on 127.0.0.1
                           (default 44556)
      --wifi               listen on 127.0.0.1 and announce the desktop by
                           Bonjour instead
      --no-advertise       with --wifi: listen only (the port is printed)
      --port-offset=N      with --wifi: the tablet's identity offset (service
                           "_Vellumix-idN._tcp")
      --name=NAME          the desktop's name (default Studio-Desk)
      --fps=N              frames per second (default 15)
      --seed=N             which desktop to draw (default 1)
      --still              start with a still picture (SIGUSR2 toggles)
      --edition=basic|pro  the desktop's edition (default basic)
      --connectivity-version=N
                           the connectivity version it claims (default 12;
                           others are refused)
      --picture-file=FILE  where SIGUSR1 writes the desktop's current frame
                           (default desktop.png, or the first free name
                           desktop-N.png)
      --stats-file=FILE    where SIGUSR1 and the end write what happened
                           (key=value lines)
      --preferences        keep the tablet's preferences (SIGHUP then shows
                           or hides its sidebar)
      --chaos=SEED         a restless desktop: every few tenths of a second,
                           while linked, it sets or removes one of the
                           tablet's preferences (good and bad values alike),
                           asks the tablet to open a link or to set up a pen,
                           and now and then hangs up; the same seed makes the
                           same choices (implies --preferences)
      --commands           take the desktop's moves, one a line, on standard
                           input (see Commands; implies --preferences)

Comparing:
      --compare            check a tablet snapshot against the desktop's
                           frame: print the PSNR and how many of the strokes'
                           pixels the snapshot shows
      --compare-xwd        the same for a picture of the tablet's window
                           taken through the X server with xwd
      --min-psnr=DB        the PSNR the picture must reach (default 30)
      --png-out=FILE       with --compare-xwd: keep the window's picture as a
                           PNG file
      --leave-out=X,Y,W,H  leave a rectangle of pixels out of the comparison
                           (where the tablet shows views of its own)

Other:
  -v, --verbose            show the link's log on stderr
  -h, --help               show this help
  -V, --version            show the version

Commands:
With --commands the desktop takes these moves, one a line, on standard input,
and answers each with a line: "did: ..." once done, "not understood: ..." for
anything else, "left out: ..." while no tablet is linked.
  drop                 hang up
  pen-setup            ask the tablet to set up a pen
  launch N             ask it to open the N-th of a few links, good and bad
  preferences SEED N   set or remove N (at most 100) of its preferences, drawn
                       from SEED as --chaos draws them
  sidebar              show or hide its sidebar

Signals:
SIGUSR1 writes the frame and the stats; SIGUSR2 stops or restarts the
picture's motion; SIGHUP (with --preferences) shows or hides the tablet's
sidebar; SIGINT and SIGTERM end the program.

Files:
  desktop.png  in the folder it was started in: where SIGUSR1 writes the
               frame (unless --picture-file says otherwise); when that name
               is taken at the first SIGUSR1, desktop-2.png, desktop-3.png...
               whichever is free: a file it did not write is never replaced

Exit status:
  0  ended by SIGINT or SIGTERM; with --compare or --compare-xwd: the PSNR
     reaches --min-psnr and 90 % of the strokes' pixels are there
  1  with --compare or --compare-xwd: the pictures differ more than that
  2  a bad option or value, or a file that cannot be read or written (the
     standard output too, for --help and --version)
)";

// What a person gave (a file's name, an option's value, a line of --commands) is shown escaped:
// each message stays one line, and nothing in it acts on the terminal.
void say(const std::string& line) {
    std::printf("vellumix-desktop-sim: %s\n", pf::printable(line).c_str());
    std::fflush(stdout);
}

bool isBlank(const std::string& text) { return text.find_first_not_of(" \t\n\r\v\f") == std::string::npos; }

// What a person gave, cut as every line cuts it: a value, a file's path.
std::string valueShown(const std::string& value) { return pf::shownValue(value); }
std::string pathShown(const std::string& path) { return pf::shownValue(path, pf::kShownPathLength); }

int fail(const std::string& line, int code = 2) {
    std::fprintf(stderr, "vellumix-desktop-sim: %s\n", pf::printable(line).c_str());
    return code;
}

// Why a file named for its output cannot be written (see pf::fileToWriteProblem); its own log,
// written all along, is not the person's to have written over.
std::string outputProblem(const std::string& path) {
    if (const std::string log = TBLogManager::logFilePathFor(*pf::appInfo()); !log.empty())
        for (const auto& kept : {log, log + ".1"})
            if (pf::sameFile(path, kept)) return "it is the program's log";
    return pf::fileToWriteProblem(path);
}

// What --help and --version print: a text nobody got (a full disk, a closed standard output) is
// said, and the status is no success.
int printed(const std::string& text, const char* what) {
    const std::string why = pf::writeToStandardOutput(text);
    return why.empty() ? 0 : fail(std::string("cannot write the ") + what + " to the standard output: " + why);
}

// X,Y,W,H in pixels, each a whole number; nullopt for anything else.
std::optional<std::array<int, 4>> pixelRect(const std::string& text) {
    std::array<int, 4> r{};
    size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        const size_t end = i < 3 ? text.find(',', at) : text.size();
        if (end == std::string::npos || end == at || end - at > 6) return std::nullopt;
        const std::string part = text.substr(at, end - at);
        if (part.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
        r[size_t(i)] = std::stoi(part);
        at = end + 1;
    }
    return r;
}

// The tablet's own views over the picture are not the desktop's: their place takes the desktop's
// pixels before the comparison.
void leaveOut(vxenc::Image& shown, const vxenc::Image& desktop, const std::array<int, 4>& r) {
    if (shown.width != desktop.width || shown.height != desktop.height) return;
    for (int y = std::max(0, r[1]); y < std::min(shown.height, r[1] + r[3]); ++y)
        for (int x = std::max(0, r[0]); x < std::min(shown.width, r[0] + r[2]); ++x)
            std::memcpy(shown.at(x, y), desktop.at(x, y), 4);
}

// The largest window picture read: a screen of 8192 pixels a side at 32 bits, and its header.
constexpr size_t kMaxXwdFileBytes = (size_t(8192) * 8192 * 4) + (size_t(1) << 20);

int compare(const std::vector<std::string>& files, double minPSNR, bool xwd, const std::string& pngOut,
            const std::optional<std::array<int, 4>>& aside) {
    if (files.size() != 2) return fail("--compare takes two PNG files: the snapshot, then the desktop's frame");
    std::optional<vxenc::Image> shown;
    std::string error;
    if (xwd) {
        std::string bytes;
        if (error = pf::readRegularFile(files[0], bytes, kMaxXwdFileBytes); error.empty())
            shown = vxx::readXwd(std::vector<uint8_t>(bytes.begin(), bytes.end()), &error);
        if (!shown) return fail("cannot read " + pathShown(files[0]) + ": " + error);
        if (!pngOut.empty() && !vxsim::writePNG(*shown, pngOut, &error))
            return fail("cannot write " + pathShown(pngOut) + ": " + error);
    } else {
        shown = vxsim::readPNG(files[0], &error);
    }
    if (!shown) return fail("cannot read " + pathShown(files[0]) + ": " + error);
    auto desktop = vxsim::readPNG(files[1], &error);
    if (!desktop) return fail("cannot read " + pathShown(files[1]) + ": " + error);
    if (aside) leaveOut(*shown, *desktop, *aside);
    vxsim::PictureMatch match = vxsim::comparePictures(*shown, *desktop);
    say("compared: " + match.description());
    return match.matches(minPSNR, 0.9) ? 0 : 1;
}

// "1:12,2:340,3:12": how many records of each type the tablet sent.
std::string recordTypes(const vxsim::SimStats& s) {
    std::string text;
    for (const auto& [type, count] : s.recordTypes)
        text += (text.empty() ? "" : ",") + std::to_string(type) + ":" + std::to_string(count);
    return text;
}

// Written whole, like the tablet's: a reader never sees half a file.
void writeStats(const vxsim::DesktopSimulator& desktop, const std::string& path) {
    if (path.empty()) return;
    const vxsim::SimStats s = desktop.stats();
    std::ostringstream out;
    out << "sessions=" << s.sessions << "\n"
        << "linked=" << (s.linked ? 1 : 0) << "\n"
        << "bootstrap_ms=" << static_cast<int>(s.lastBootstrapSeconds * 1000) << "\n"
        << "frames=" << s.frames << "\n"
        << "tiles=" << s.tiles << "\n"
        << "tile_bytes=" << s.bytes << "\n"
        << "records=" << s.records << "\n"
        << "selections=" << s.selections << "\n"
        << "record_types=" << recordTypes(s) << "\n"
        << "acknowledgements=" << s.acknowledgements << "\n"
        << "strokes=" << s.strokes << "\n"
        << "frames_per_second_asked=" << s.framesPerSecond << "\n"
        << "frames_per_second_reached=" << s.framesPerSecondReached << "\n"
        << "frames_drawn=" << s.framesDrawn << "\n"
        << "frame_ms_mean=" << (s.framesDrawn ? s.drawingSeconds * 1000 / static_cast<double>(s.framesDrawn) : 0.0) << "\n"
        << "frame_ms_max=" << s.longestFrameSeconds * 1000 << "\n"
        << "late_frames=" << s.lateFrames << "\n"
        << "skipped_frames=" << s.skippedFrames << "\n"
        << "loss_reports=" << s.video.lossReports << "\n"
        << "lost_tiles=" << s.video.lostTiles << "\n"
        << "tiles_redrawn=" << s.video.tilesRedrawn << "\n"
        << "refreshes=" << s.video.refreshes << "\n"
        << "last_failure=" << s.lastFailure << "\n";
    if (std::string why = pf::writeWholeFile(path, out.str()); !why.empty()) fail("cannot write " + pathShown(path) + ": " + why);
}

// The desktop's frame at `path`: where the person named it (or this run wrote it before), written
// whole; else, at the first write, under the first free name from it on ("desktop.png",
// "desktop-2.png", ...), with `path` set to it: a file this run did not write is never replaced.
bool writeFrame(const vxenc::Image& picture, std::string& path, bool ours, std::string* why) {
    if (ours) return vxsim::writePNG(picture, path, why);
    std::string png;
    if (!vxsim::encodePNG(picture, png, why)) return false;
    const std::filesystem::path named(path);
    const std::string stem = named.stem().string(), extension = named.extension().string();
    int number = 1;
    std::string written;
    const std::string error = pf::writeNewFile(
        named.has_parent_path() ? named.parent_path().string() : ".",
        [&](int n) { return stem + (n == 1 ? std::string() : "-" + std::to_string(n)) + extension; }, number, png,
        &written);
    if (!error.empty()) {
        if (why) *why = error;
        return false;
    }
    path = named.has_parent_path() ? written : std::filesystem::path(written).filename().string();
    return true;
}

// Links the desktop asks the tablet to open, good and bad.
const std::array<const char*, 6> kLinks = {"https://example.com/page", "mailto:someone@example.com", "", "not a url",
                                           "file:///etc/passwd", "https://example.com/\xff"};

void launch(vxpeer::PeerRPC& rpc, size_t which) {
    rpc.call("iOSAppDelegate", "launchUrl:", "v@:@", {pf::Value(kLinks[which % kLinks.size()])});
}

void toggleSidebar(vxpeer::PeerPreferences& preferences) {
    const bool hidden = !preferences.value("sidebarHidden").asBool(true);
    if (preferences.set("sidebarHidden", pf::Value(hidden)))
        say(hidden ? "the tablet's sidebar is hidden" : "the tablet's sidebar shows");
    else
        say("the tablet is not connected");
}

// The restless desktop of --chaos: what it sends is drawn from the seed alone. step() runs on the
// simulator's thread while linked.
class Chaos {
public:
    Chaos(uint32_t seed, vxpeer::PeerPreferences& preferences, vxpeer::PeerRPC& rpc)
        : random_(seed), preferences_(preferences), rpc_(rpc) {}
    void setDesktop(vxsim::DesktopSimulator* desktop) { desktop_ = desktop; }

    // One preference set or removed, as step() would.
    void changePreference() {
        const std::string& key = keys()[pick(keys().size())];
        if (pick(8) == 0)
            preferences_.remove(key);
        else
            preferences_.set(key, value());
    }

    void step() {
        const auto now = std::chrono::steady_clock::now();
        if (now < next_ || !desktop_) return;
        next_ = now + std::chrono::milliseconds(100 + pick(500));
        act_();
    }

private:
    static const std::vector<std::string>& keys() {
        static const std::vector<std::string> k = {
            "handedness", "optionsKeysHidden", "optionsKeysPosition", "ringCenterPoint", "sidebarHidden",
            "sidebarPosition", "useTranslucentSidebar", "showStrokeLine", "strokeLineFadeInterval",
            "pressureCurve", "hideCursorWhileDrawing", "fingerPenDownDelayTimeInterval", "numPenButtons",
            "preferredPenModel", "preferredPenType", "registeredEmailString", "screenSelectionMaskAlphaValue",
            "showManualWiFiInDiscoveryScreen", "useRetinaResolution", "serverClientSize", "serverSelectedFrame",
            "serverDisplayMiniHud", "serverMaxThroughput", "TBShortcutButtonInfoShownKey", "TBGettingStartedShownKey"};
        return k;
    }

    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }
    double real(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(random_); }

    pf::Value value() {
        switch (pick(14)) {
            case 0: return pf::Value(pick(2) == 0);
            case 1: return pf::Value(static_cast<int>(pick(6)) - 1);
            case 2: return pf::Value(real(-2000, 2000));
            case 3: return pf::Value(std::nan(""));
            case 4: return pf::Value(pick(2) ? HUGE_VAL : -HUGE_VAL);
            case 5: return pf::Value(pick(2) ? INT64_MAX : INT64_MIN);
            case 6: return pf::Value("{" + std::to_string(real(-100, 1500)) + ", " + std::to_string(real(-100, 1000)) + "}");
            case 7: return pf::Value("{{" + std::to_string(pick(800)) + ", " + std::to_string(pick(600)) + "}, {" +
                                     std::to_string(pick(2000)) + ", " + std::to_string(pick(2000)) + "}}");
            case 8: return pf::Value(std::string(pick(2) ? "{nan, 3" : "\xff\xfe{1,}"));
            case 9: return pf::Value(std::string(pick(2) ? 0 : 65536, 'x'));
            case 10: return pf::Value(pf::Value::Array{pf::Value(1), pf::Value("two")});
            case 11: return pf::Value(pf::Value::Dictionary{{"x", pf::Value(3)}});
            case 12: return pf::Value(pf::Value::Data{1, 2, 3});
            default: return pf::Value(real(0, 1));
        }
    }

    void act_() {
        const size_t what = pick(100);
        if (what < 80) {
            changePreference();
        } else if (what < 92) {
            launch(rpc_, pick(kLinks.size()));
        } else if (what < 94) {
            rpc_.call("iOSAppDelegate", "setupPenWithCompletionBlock:", "v@:@?");
        } else if (what < 99) {
            rpc_.call("iOSAppDelegate", pick(2) ? "noSuchThing:" : "launchUrl:", "v@:@", {value()});
        } else {
            desktop_->dropLink();
        }
    }

    std::mt19937 random_;
    vxpeer::PeerPreferences& preferences_;
    vxpeer::PeerRPC& rpc_;
    vxsim::DesktopSimulator* desktop_ = nullptr;
    std::chrono::steady_clock::time_point next_{};
};

// The desktop's moves of --commands, for a tool that drives it line by line (the monkey): a thread
// reads standard input; the moves wait for the simulator's thread, where sends cannot outlive their
// link. A move given while no tablet is linked is left out and said so, so that the tool's wait for
// its answer ends.
class Commands {
public:
    Commands(vxpeer::PeerPreferences& preferences, vxpeer::PeerRPC& rpc) : preferences_(preferences), rpc_(rpc) {}
    ~Commands() { stop(); }

    void start(vxsim::DesktopSimulator& desktop) {
        desktop_ = &desktop;
        reader_ = std::thread([this] { read_(); });
    }
    void stop() {
        stopping_ = true;
        if (reader_.joinable()) reader_.join();
    }
    // On the simulator's thread while linked.
    void step() {
        std::vector<std::string> due;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            due.swap(queue_);
        }
        for (const auto& line : due) say((run_(line) ? "did: " : "not understood: ") + pf::shownValue(line));
    }

private:
    void read_() {
        std::string pending;
        char buffer[256];
        while (!stopping_) {
            pollfd in{STDIN_FILENO, POLLIN, 0};
            if (poll(&in, 1, 200) <= 0) continue;
            const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0) return;  // the tool has gone
            pending.append(buffer, size_t(n));
            // Lines are short: a tool that sends something else has its bytes dropped.
            if (pending.size() > 4096) pending.clear();
            for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
                std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                if (line.empty()) continue;
                if (!desktop_->stats().linked) {
                    // A hang-up asked for now would end the next link instead.
                    say("left out: " + pf::shownValue(line));
                } else if (line == "drop") {
                    desktop_->dropLink();
                    say("did: " + pf::shownValue(line));
                } else {
                    std::lock_guard<std::mutex> lock(mutex_);
                    queue_.push_back(std::move(line));
                }
            }
        }
    }

    bool run_(const std::string& line) {
        std::vector<std::string> words;
        for (size_t at = 0; at < line.size();) {
            const size_t end = std::min(line.find(' ', at), line.size());
            if (end > at) words.push_back(line.substr(at, end - at));
            at = end + 1;
        }
        auto count = [](const std::string& word, unsigned long& out) {
            if (word.empty() || word.size() > 9 || word.find_first_not_of("0123456789") != std::string::npos) return false;
            out = std::stoul(word);
            return true;
        };
        unsigned long a = 0, b = 0;
        if (words.size() == 1 && words[0] == "pen-setup") {
            rpc_.call("iOSAppDelegate", "setupPenWithCompletionBlock:", "v@:@?");
        } else if (words.size() == 1 && words[0] == "sidebar") {
            toggleSidebar(preferences_);
        } else if (words.size() == 2 && words[0] == "launch" && count(words[1], a)) {
            launch(rpc_, a);
        } else if (words.size() == 3 && words[0] == "preferences" && count(words[1], a) && count(words[2], b) && b <= 100) {
            Chaos chaos(static_cast<uint32_t>(a), preferences_, rpc_);
            for (unsigned long i = 0; i < b; ++i) chaos.changePreference();
        } else {
            return false;
        }
        return true;
    }

    vxpeer::PeerPreferences& preferences_;
    vxpeer::PeerRPC& rpc_;
    vxsim::DesktopSimulator* desktop_ = nullptr;
    std::atomic<bool> stopping_{false};
    std::thread reader_;
    std::mutex mutex_;
    std::vector<std::string> queue_;
};

}  // namespace

// The signals the program answers are blocked before anything of its own runs: the loader calls
// this before any initialiser, and on a busy machine those take seconds, during which a SIGTERM
// ended the program without its stats. They wait for the watcher instead.
namespace {
void addAnsweredSignals(sigset_t* signals) {
    sigemptyset(signals);
    for (int s : {SIGINT, SIGTERM, SIGUSR1, SIGUSR2, SIGHUP}) sigaddset(signals, s);
}
}  // namespace

extern "C" void vxsim_block_signals_first(int, char**, char**) {
    sigset_t signals;
    addAnsweredSignals(&signals);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}
__attribute__((used, section(".preinit_array"))) static void (*const gBlockSignalsFirst)(int, char**, char**) =
    &vxsim_block_signals_first;

int main(int argc, char** argv) {
    setenv("AVAHI_COMPAT_NOWARN", "1", 1);
    sigset_t signals;
    addAnsweredSignals(&signals);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    vxsim::SimOptions options;
    // The program stands for a desktop whose link is measured: its side works on the tablet's
    // connections, with no relay of its own on the way.
    options.relay = false;
    std::string pictureFile = "desktop.png", statsFile;
    bool verbose = false, comparing = false, xwd = false;
    std::string pngOut;
    double minPSNR = 30;
    std::vector<std::string> files;
    bool keepsPreferences = false;
    std::optional<uint32_t> chaosSeed;
    bool takesCommands = false;
    std::optional<std::array<int, 4>> aside;
    bool cablePortGiven = false, wifi = false, portOffsetGiven = false, pictureFileGiven = false;
    bool pictureWritten = false;  // this run wrote the picture's file (and may write it again)
    enum : int {
        kCompare = 256, kCompareXwd, kPngOut, kLeaveOut, kMinPSNR, kCablePort, kWifi, kNoAdvertise, kPortOffset,
        kName, kFps, kSeed, kStill, kEdition, kConnectivityVersion, kPreferences, kChaos, kCommands, kPictureFile, kStatsFile,
    };
    static const option kLong[] = {
        {"compare", no_argument, nullptr, kCompare},
        {"compare-xwd", no_argument, nullptr, kCompareXwd},
        {"png-out", required_argument, nullptr, kPngOut},
        {"leave-out", required_argument, nullptr, kLeaveOut},
        {"min-psnr", required_argument, nullptr, kMinPSNR},
        {"cable-port", required_argument, nullptr, kCablePort},
        {"wifi", no_argument, nullptr, kWifi},
        {"no-advertise", no_argument, nullptr, kNoAdvertise},
        {"port-offset", required_argument, nullptr, kPortOffset},
        {"name", required_argument, nullptr, kName},
        {"fps", required_argument, nullptr, kFps},
        {"seed", required_argument, nullptr, kSeed},
        {"still", no_argument, nullptr, kStill},
        {"edition", required_argument, nullptr, kEdition},
        {"connectivity-version", required_argument, nullptr, kConnectivityVersion},
        {"preferences", no_argument, nullptr, kPreferences},
        {"chaos", required_argument, nullptr, kChaos},
        {"commands", no_argument, nullptr, kCommands},
        {"picture-file", required_argument, nullptr, kPictureFile},
        {"stats-file", required_argument, nullptr, kStatsFile},
        {"verbose", no_argument, nullptr, 'v'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    // Our own messages, not getopt's.
    opterr = 0;
    bool help = false, version = false;
    while (true) {
        const int previous = std::max(optind, 1);
        const int code = getopt_long(argc, argv, ":hVv", kLong, nullptr);
        if (code == -1) break;
        const std::string written = previous < argc ? argv[previous] : "";
        const std::string name = written.substr(0, written.find('='));
        const std::string value = optarg ? optarg : "";
        uint64_t whole = 0;
        double n = 0;
        switch (code) {
            case 'h': help = true; break;
            case 'V': version = true; break;
            case 'v': verbose = true; break;
            case ':': return fail("option '" + valueShown(name) + "' needs a value");
            case '?': return fail(pf::refusedOptionReason(written, optopt, kLong));
            case kCompare: comparing = true; break;
            case kCompareXwd: comparing = xwd = true; break;
            case kPngOut:
                if (isBlank(value)) return fail("option '--png-out' needs a file");
                pngOut = value;
                break;
            case kLeaveOut:
                aside = pixelRect(value);
                if (!aside) return fail("bad rectangle '" + valueShown(value) + "': expected X,Y,W,H in whole pixels");
                break;
            case kMinPSNR:
                if (!pf::parseDecimal(value, minPSNR)) return fail("bad PSNR '" + valueShown(value) + "': expected a number of dB");
                break;
            case kCablePort: {
                uint16_t port = 0;
                if (!pf::parsePort(value, false, port)) return fail("bad cable port '" + valueShown(value) + "': expected 1 to 65535");
                options.road = vxsim::Road::cable;
                options.cablePort = port;
                cablePortGiven = true;
                break;
            }
            case kWifi:
                options.road = vxsim::Road::wifi;
                wifi = true;
                break;
            case kNoAdvertise: options.advertise = false; break;
            case kPortOffset:
                if (!pf::parseWholeNumber(value, 65535, whole))
                    return fail("bad port offset '" + valueShown(value) + "': expected 0 to 65535");
                options.portOffset = static_cast<uint16_t>(whole);
                portOffsetGiven = true;
                break;
            case kName:
                if (value.empty()) return fail("option '--name' needs a name");
                options.name = value;
                break;
            case kFps:
                if (!pf::parseDecimal(value, n) || n < 1 || n > 120)
                    return fail("bad frame rate '" + valueShown(value) + "': expected a number from 1 to 120");
                options.framesPerSecond = n;
                break;
            case kSeed:
                if (!pf::parseWholeNumber(value, UINT32_MAX, whole))
                    return fail("bad seed '" + valueShown(value) + "': expected a whole number from 0 to " + std::to_string(UINT32_MAX));
                options.seed = static_cast<uint32_t>(whole);
                break;
            case kStill: options.animate = false; break;
            case kEdition:
                if (value != "basic" && value != "pro") return fail("unknown edition '" + valueShown(value) + "': expected basic or pro");
                options.bundleIdentifier = value == "pro" ? "com.corvane.VellumixQuartoMac" : "com.corvane.VellumixMac";
                break;
            case kConnectivityVersion:
                if (!pf::parseWholeNumber(value, 1000000, whole))
                    return fail("bad connectivity version '" + valueShown(value) + "': expected a whole number");
                options.connectivityVersion = static_cast<int64_t>(whole);
                break;
            case kPreferences: keepsPreferences = true; break;
            case kCommands: takesCommands = keepsPreferences = true; break;
            case kChaos:
                if (!pf::parseWholeNumber(value, UINT32_MAX, whole))
                    return fail("bad chaos seed '" + valueShown(value) + "': expected a whole number from 0 to " + std::to_string(UINT32_MAX));
                chaosSeed = static_cast<uint32_t>(whole);
                keepsPreferences = true;
                break;
            case kPictureFile:
                if (isBlank(value)) return fail("option '--picture-file' needs a file");
                pictureFile = value;
                pictureFileGiven = true;
                break;
            case kStatsFile:
                if (isBlank(value)) return fail("option '--stats-file' needs a file");
                statsFile = value;
                break;
            default: return fail("unknown option '" + valueShown(written) + "' (see --help)");
        }
    }
    if (help) return printed(kUsage, "help");
    if (version) return printed("vellumix-desktop-sim " + TBAppVersionString() + "\n", "version");
    // Operands are the files to compare, and only those.
    for (int i = optind; i < argc; ++i) {
        if (!comparing) return fail("unexpected argument '" + valueShown(argv[i]) + "' (see --help)");
        files.push_back(argv[i]);
    }
    // Options that would go unheeded are refused: each belongs to one way of running.
    if (!xwd && !pngOut.empty()) return fail("--png-out goes with --compare-xwd");
    if (!comparing && aside) return fail("--leave-out goes with --compare or --compare-xwd");
    if (!wifi && portOffsetGiven) return fail("--port-offset goes with --wifi");
    if (!wifi && !options.advertise) return fail("--no-advertise goes with --wifi");
    if (wifi && cablePortGiven) return fail("--wifi cannot go with --cable-port: the desktop takes one road");
    if (verbose) TBLogManager::setConsoleSink(nullptr);
    if (comparing) {
        if (std::string why; !pngOut.empty() && !(why = outputProblem(pngOut)).empty())
            return fail("cannot write " + pathShown(pngOut) + ": " + why);
        // The picture kept must not take the place of one it is made from.
        for (const auto& file : files)
            if (!pngOut.empty() && pf::sameFile(pngOut, file))
                return fail("--png-out names " + pathShown(pngOut) + ", a picture to compare: it needs a file of its own");
        return compare(files, minPSNR, xwd, pngOut, aside);
    }
    // The files it writes are checked now, not at the first SIGUSR1 or at the end. The picture's
    // default is only tried when asked for.
    for (const auto& [path, named] : {std::pair{&pictureFile, pictureFileGiven}, {&statsFile, !statsFile.empty()}}) {
        if (!named) continue;
        if (std::string why = outputProblem(*path); !why.empty()) return fail("cannot write " + pathShown(*path) + ": " + why);
    }
    if (!statsFile.empty() && pf::sameFile(statsFile, pictureFile))
        return fail("the picture and --stats-file name the same file " + pathShown(statsFile) + ": each needs a file of its own");

    // The tablet starts with its sidebar hidden.
    vxpeer::PeerPreferences preferences(pf::Value::Dictionary{{"sidebarHidden", pf::Value(true)}});
    vxpeer::PeerRPC rpc;
    std::optional<Chaos> chaos;
    if (chaosSeed) chaos.emplace(*chaosSeed, preferences, rpc);
    std::optional<Commands> commands;
    if (takesCommands) commands.emplace(preferences, rpc);
    if (chaos || commands)
        options.whileLinked = [&chaos, &commands] {
            if (chaos) chaos->step();
            if (commands) commands->step();
        };
    if (keepsPreferences)
        options.attach = [&preferences, &rpc, calls = chaos || commands](vxpeer::DesktopPeer& peer) {
            preferences.attach(peer);
            if (calls) rpc.attach(peer);
        };
    vxsim::DesktopSimulator desktop(options);
    desktop.setReporter(say);
    if (options.road == vxsim::Road::cable)
        say("reaching the tablet on the cable port " + std::to_string(options.cablePort));
    if (chaos) chaos->setDesktop(&desktop);
    desktop.start();
    if (commands) commands->start(desktop);

    int code = 0;
    while (true) {
        int signal = 0;
        if (sigwait(&signals, &signal) != 0) continue;
        if (signal == SIGUSR1) {
            vxenc::Image picture = desktop.picture();
            // The stats first: whoever waits for the line reads them as of this frame, not the
            // figures an earlier desktop left in the same file.
            writeStats(desktop, statsFile);
            if (picture.width == 0) {
                say("no frame sent yet");
            } else if (std::string why; !writeFrame(picture, pictureFile, pictureFileGiven || pictureWritten, &why)) {
                // A new file was to be made from the default name on: that name may be a file
                // that is there, and was left alone.
                const std::filesystem::path tried(pictureFile);
                fail(pictureFileGiven || pictureWritten
                         ? "cannot write " + pathShown(pictureFile) + ": " + why
                         : "cannot write a new picture into " +
                               pathShown(tried.has_parent_path() ? tried.parent_path().string() : ".") + ": " + why);
            } else {
                pictureWritten = true;
                say("frame written to " + pictureFile);
            }
        } else if (signal == SIGHUP) {
            if (keepsPreferences) toggleSidebar(preferences);
        } else if (signal == SIGUSR2) {
            desktop.setAnimating(!desktop.animating());
            say(desktop.animating() ? "the picture moves again" : "the picture stands still");
        } else {
            break;
        }
    }
    if (commands) commands->stop();
    desktop.stop();
    writeStats(desktop, statsFile);
    if (vx_end_status) vx_end_status(code);
    return code;
}
