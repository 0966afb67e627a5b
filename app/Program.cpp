#include "Program.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>

#include "Connectivity/API/Internal/TBConnectivityIdentity.h"
#include "Connectivity/Host/TBConnectivity.h"
#include "Connectivity/Host/TBConnectivityService.h"
#include "Connectivity/Interface/Net/Client/TBNetClientInterface.h"
#include "Connectivity/Interface/Wire/Client/TBWireClientInterface.h"
#include "Connectivity/Socket/Exchange/TBSocketRunTime.h"
#include "Connectivity/Socket/TBSocket.h"
#include "CorvaKit/Utils/TBLog.h"
#include "CorvaKit/Utils/TBLogManager.h"
#include "CorvaKit/Utils/TBAppInfo.h"
#include "Event/Stream/TBEventStruct.h"
#include "L10n/Foundation/TBL10n.h"
#include "Platform/Foundation/AppInfo.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Memory.h"
#include "Platform/Foundation/NamedFiles.h"
#include "Platform/Foundation/OptionValues.h"
#include "Platform/Foundation/Resources.h"
#include "Platform/Services/DesktopServices.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/Foundation/Threads.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Qt/QtScreenWindow.h"
#include "PenTraceReplay.h"
#include "Platform/Qt/QtGuiApp.h"
#include "ProgramResources.h"
#include "ProgramWindow.h"
#include "TBAppDelegate.h"
#include "TBAppLaunch.h"
#include "TBAppMeter.h"
#include "ViewsFile.h"

namespace fs = std::filesystem;

namespace vx {

namespace {

constexpr double kPollInterval = 0.1;
// A first link with the desktop --connect names that takes longer than this is said, with what it
// waits for.
constexpr double kSlowFirstLinkSeconds = 10.0;
constexpr double kShutdownWait = 2.0;
constexpr double kShutdownPoll = 0.02;
// Time for a gone session's threads to wind down and free what they held: at least this, and on a
// busy machine until none of the threads there when it went has ended for a look (at most the
// longest).
constexpr double kReleaseAfterSession = 2.0;
constexpr double kReleaseLook = 0.5;
constexpr double kReleaseWaitLongest = 30.0;
// How long the end of a replay waits for the last acknowledgements before reporting.
constexpr double kReplayAckWait = 5.0;

const uint8_t kPenTypes[] = {1, 2, 3, 4, 5, 6};

// A line stays one line, and what a person gave (a path, an option's value) in it reaches the
// terminal as text: its control characters are shown escaped.
void say(const std::string& line) {
    std::printf("vellumix: %s\n", pf::printable(line).c_str());
    std::fflush(stdout);
}

// A path in a line, cut as every value a line echoes is.
std::string shownPath(const std::string& path) { return pf::shownValue(path, pf::kShownPathLength); }

void complain(const std::string& line) {
    std::fprintf(stderr, "vellumix: %s\n", pf::printable(line).c_str());
    std::fflush(stderr);
}

// An alert's texts on one line.
std::string oneLine(const std::string& title, const std::string& message) {
    std::string text = title + ": " + message;
    for (char& c : text)
        if (c == '\n') c = ' ';
    return text;
}

std::string fixed(double value, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

}  // namespace

std::optional<std::string> discoveryNotice(std::optional<TBMDNSDaemonState> before, TBMDNSDaemonState now,
                                           bool* problem) {
    const bool wasRunning = !before || *before == TBMDNSDaemonState::running;
    if (problem) *problem = now != TBMDNSDaemonState::running;
    if (before == now || (now == TBMDNSDaemonState::running && wasRunning)) return std::nullopt;
    switch (now) {
        case TBMDNSDaemonState::running:
            return "Wi-Fi discovery is available again: the mDNS daemon is running";
        case TBMDNSDaemonState::notRunning:
            return "Wi-Fi discovery is unavailable: the mDNS daemon (avahi-daemon) is not running";
        case TBMDNSDaemonState::noSystemBus:
            return "Wi-Fi discovery is unavailable: the mDNS daemon (avahi-daemon) cannot be reached, as the system "
                   "bus is not running";
    }
    return std::nullopt;
}

namespace {

sigset_t programSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGUSR1);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGUSR2);  // the views file alone; also wakes the watcher at the end
    return set;
}

// Whether a TCP listener could take 127.0.0.1:port now; the reason when not.
bool canListenOnLoopback(uint16_t port, std::string* reason) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *reason = std::strerror(errno);
        return false;
    }
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 1) == 0;
    if (!ok) *reason = std::strerror(errno);
    ::close(fd);
    return ok;
}

// Whether the program can keep files in the folder (made when missing); why not when it cannot.
bool canKeepFilesIn(const std::string& folder, std::string& why) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        // What stands at the name itself, rather than the system's "File exists".
        struct stat st {};
        const bool there = ::lstat(folder.c_str(), &st) == 0;
        if (there && S_ISLNK(st.st_mode) && ::stat(folder.c_str(), &st) != 0 && errno == ENOENT)
            why = "it is a symbolic link to nothing";
        else if (there && !S_ISLNK(st.st_mode) && !S_ISDIR(st.st_mode))
            why = "it is not a folder";
        else
            why = ec.message();
        return false;
    }
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        why = std::strerror(errno);
        return false;
    }
    return true;
}

// The files the program keeps for itself with these facts, each with what it is. An option that
// names one for its output would have it written over (the settings store turned into stats
// text, set aside as damaged at the next start).
std::vector<std::pair<std::string, std::string>> keptFiles(const pf::AppInfo& facts, bool adopting) {
    std::vector<std::pair<std::string, std::string>> kept;
    const std::string store = facts.bundleIdentifier.empty() ? "Vellumix" : facts.bundleIdentifier;
    std::vector<std::string> storeFolders{facts.preferencesDirectory};
    // Where settings were kept before, read once at this start.
    if (adopting) storeFolders.push_back(facts.applicationDataDirectory + "/Preferences");
    for (const auto& folder : storeFolders) {
        kept.emplace_back(folder + "/" + store + ".plist", "the program's settings store");
        kept.emplace_back(folder + "/" + store + ".secrets.plist", "the program's secrets store");
    }
    // The log, and the earlier file its rotation keeps.
    if (const std::string log = TBLogManager::logFilePathFor(facts); !log.empty()) {
        kept.emplace_back(log, "the program's log");
        kept.emplace_back(log + ".1", "the program's earlier log");
    }
    kept.emplace_back(facts.applicationDataDirectory + "/vendor-identifier", "the program's device identifier");
    kept.emplace_back(facts.cachesDirectory + "/" + TBCachesSubpath("tmp") + "/" + store + "/" +
                          TBL10nInstalledBundleName + "/" + TBL10nStringsFileName,
                      "the strings file the program installs");
    return kept;
}

// The folders whose every file is the program's, each with what it is: its own folders among the
// user's everyday ones (whichever edition or bundle ran, and whether or not this run keeps its
// things there), the data folder this run keeps them in, and its resources. Other runs keep
// stores there under other names (another bundle's settings, a damaged store set aside, earlier
// snapshots), so a file named for output is refused anywhere in them, not only at this run's names.
std::vector<std::pair<std::string, std::string>> keptFolders(const pf::AppInfo& everyday,
                                                             const std::optional<std::string>& dataDirectory) {
    const std::string own = TBCachesSubpath(std::nullopt);
    std::vector<std::pair<std::string, std::string>> kept{
        {fs::path(everyday.preferencesDirectory).parent_path().string(), "the program's settings folder"},
        {everyday.applicationDataDirectory, "the program's data folder"},
        {everyday.stateDirectory + "/" + own, "the program's log folder"},
        {everyday.cachesDirectory + "/" + own, "the program's caches folder"},
    };
    if (dataDirectory) kept.emplace_back(*dataDirectory, "the program's data folder");
    for (const auto& folder : pf::resourceDirectoryCandidates()) kept.emplace_back(folder, "the program's resources");
    return kept;
}

// The path made absolute with its links and "."/".." resolved as far as they go.
fs::path resolvedPath(const std::string& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    fs::path resolved = fs::weakly_canonical(absolute, ec);
    if (ec) resolved = absolute.lexically_normal();
    // "DIR/" names DIR.
    if (resolved.filename().empty() && resolved.has_parent_path()) resolved = resolved.parent_path();
    return resolved;
}

// Whether `path` is `folder` or lies in it, once both are resolved.
bool liesIn(const fs::path& path, const std::string& folder) {
    const fs::path within = resolvedPath(folder);
    auto at = path.begin();
    for (const auto& part : within) {
        if (at == path.end() || *at != part) return false;
        ++at;
    }
    return true;
}

// What a file named for output would write over of the program's own, or empty when nothing:
// `facts` are this run's, `everyday` those of the user's everyday folders.
std::string keptFileOfTheProgram(const std::string& file, const pf::AppInfo& facts, const pf::AppInfo& everyday,
                                 const std::optional<std::string>& dataDirectory,
                                 const std::optional<std::string>& snapshotDirectory) {
    // This run's files, and this bundle's in the everyday folders, under any name of theirs.
    for (const auto* kept : {&facts, &everyday})
        for (const auto& [path, what] : keptFiles(*kept, kept == &everyday || !dataDirectory))
            if (pf::sameFile(file, path)) return what;
    const fs::path resolved = resolvedPath(file);
    for (const auto& [folder, what] : keptFolders(everyday, dataDirectory))
        if (liesIn(resolved, folder)) return "in " + what + " (" + shownPath(resolvedPath(folder).string()) + ")";
    // A folder named for snapshots is the person's, but the snapshots of earlier runs in it are
    // the program's to leave as they are: a new one never takes their names either.
    if (snapshotDirectory && resolved.parent_path() == resolvedPath(*snapshotDirectory)) {
        const std::string name = resolved.filename().string();
        const size_t digits = name.size() - std::min(name.size(), sizeof "snapshot-.png" - 1);
        if (digits >= 3 && name.rfind("snapshot-", 0) == 0 && name.ends_with(".png") &&
            name.find_first_not_of("0123456789", 9) == 9 + digits)
            return "an earlier snapshot";
    }
    return {};
}

// Mesa keeps an index of its shader cache in a file it maps into memory and writes through: where
// the disk cannot take those pages, the process dies (SIGBUS) rather than a write failing. The
// cache is used only where its folder has room for the index and the shaders with some to spare.
constexpr uintmax_t kShaderCacheRoom = 16u << 20;

// Empty when Mesa's shader cache may be used; else why not. `caches` is the user's caches folder.
std::string shaderCacheProblem(const std::string& caches) {
    const char* disabled = std::getenv("MESA_SHADER_CACHE_DISABLE");
    if (disabled && (!std::strcmp(disabled, "true") || !std::strcmp(disabled, "1") || !std::strcmp(disabled, "yes")))
        return {};
    const char* set = std::getenv("MESA_SHADER_CACHE_DIR");
    const std::string folder = set && set[0] == '/' ? set : caches + "/mesa_shader_cache";
    std::string why;
    if (!canKeepFilesIn(folder, why)) return "cannot write " + folder + " (" + why + ")";
    struct statvfs room {};
    if (::statvfs(folder.c_str(), &room) != 0)
        return "cannot tell how much room " + folder + " has (" + std::strerror(errno) + ")";
    const uintmax_t free = uintmax_t(room.f_bavail) * room.f_frsize;
    if (free >= kShaderCacheRoom) return {};
    return folder + " has " + std::to_string(free >> 10) + " KiB free, less than the " +
           std::to_string(kShaderCacheRoom >> 20) + " MiB it may take";
}

}  // namespace

namespace {
struct EarlyLines {
    std::mutex mutex;
    std::vector<std::string> lines;
};
EarlyLines& earlyLines() {
    static auto* lines = new EarlyLines;
    return *lines;
}
}  // namespace

void holdEarlyConsoleLines() {
    TBLogManager::setConsoleSink([](std::string_view line) {
        std::lock_guard<std::mutex> guard(earlyLines().mutex);
        if (earlyLines().lines.size() < 1000) earlyLines().lines.emplace_back(line);
    });
}

void releaseEarlyConsoleLines(bool show) {
    if (!show) {
        TBLogManager::setConsoleSink([](std::string_view) {});
    } else {
        TBLogManager::setConsoleSink(nullptr);
        std::lock_guard<std::mutex> guard(earlyLines().mutex);
        for (const auto& line : earlyLines().lines) std::fprintf(stderr, "%s\n", line.c_str());
    }
    std::lock_guard<std::mutex> guard(earlyLines().mutex);
    earlyLines().lines.clear();
}

namespace {
// Standard output was closed when the program started (and is /dev/null since).
bool gStandardOutputWasClosed = false;
}  // namespace

void openClosedStandardDescriptors() {
    // A descriptor of 0-2 left closed by the caller (`vellumix >&-`) would be the next file opened,
    // the log's say, and the program's own lines would go into it.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        if (fd == 1) gStandardOutputWasClosed = true;
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        // open takes the lowest free number: this one, as the lower ones are open by now.
        if (opened > 2) ::close(opened);
    }
}

namespace {
// SIGINT, SIGTERM and SIGHUP taken so far: by the watcher while the program runs, by the handler
// below once it has stopped, until the process ends.
std::atomic<int> gInterrupts{0};

void endAtASecondInterrupt(int signal) {
    if (gInterrupts.fetch_add(1) >= 1) _exit(128 + signal);
}
}  // namespace

void keepInterruptsToTheEnd() {
    struct sigaction action {};
    action.sa_handler = endAtASecondInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        ::sigaction(signal, &action, nullptr);
        sigaddset(&set, signal);
    }
    // One that came since the watcher stopped is taken here, counted as it would have been.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void blockProgramSignals() {
    // A reader of stdout that went away (`vellumix | head -1`) must not end the program at its
    // next line: the write fails and the line is dropped, and the orderly end still comes.
    ::signal(SIGPIPE, SIG_IGN);
    sigset_t set = programSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

namespace {
// What --help and --version print: a text nobody got (a full disk, a closed standard output) is
// said, and the status is no success.
int printed(const std::string& text, const char* what) {
    const std::string why = gStandardOutputWasClosed ? std::strerror(EBADF) : pf::writeToStandardOutput(text);
    if (why.empty()) return kExitOK;
    complain(std::string("cannot write the ") + what + " to the standard output: " + why);
    return kExitCannotStart;
}
}  // namespace

int programMain(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    ProgramOptions options;
    std::string error;
    switch (parseProgramOptions(args, options, &error)) {
        case ParseResult::help: return printed(programUsage(), "help");
        case ParseResult::version: return printed(programVersion() + "\n", "version");
        case ParseResult::error:
            complain(error);
            return kExitUsage;
        case ParseResult::run:
            break;
    }
    Program program(std::move(options));
    return program.run();
}

Program::Program(ProgramOptions options) : _options(std::move(options)) {}

Program::~Program() {
    ProgramWindow::setDisplayLostHandler(nullptr);
    stopSignalWatcher_();
}

bool Program::configure_() {
    // The device this program stands for, and where it keeps its things: all in --data-dir when
    // given (nothing in the XDG folders then), else the XDG folders.
    std::optional<std::string> dataDirectory;
    if (_options.dataDirectory) {
        // The folder asked for must take files, whether it was there or is made now: nothing the
        // person asked to keep there would be kept otherwise. One that is merely full is used.
        std::error_code ec;
        fs::path folder = fs::absolute(*_options.dataDirectory, ec);
        std::string why;
        if (!canKeepFilesIn(folder.string(), why)) {
            complain("cannot use the data folder " + shownPath(folder.string()) + ": " + why);
            return false;
        }
        fs::create_directories(folder / "Caches", ec);
        dataDirectory = folder.string();
    }
    // The system's libraries find the user's folders as this program does: an empty or relative
    // $HOME or XDG folder would have them write into the current folder. The environment changes
    // here and below (the libraries' caches), nowhere later, while the only other thread, the
    // signal watcher, reads none of it (the Bluetooth radio starts its own when first asked).
    pf::settleUserFolderEnvironment();
    pf::AppInfo facts = pf::AppInfo::makeDefault(dataDirectory);
    facts.bundleIdentifier = _options.bundleIdentifier;
    facts.infoDictionary.set("CFBundleIdentifier", _options.bundleIdentifier);
    facts.screenWidth = _options.screenWidth;
    facts.screenHeight = _options.screenHeight;
    facts.screenScale = _options.scale;
    // A named output that is one of the program's own files is refused before anything is written:
    // this run's, and those any run keeps in the everyday folders, --data-dir or not.
    pf::AppInfo everyday = facts;
    if (dataDirectory) {
        everyday = pf::AppInfo::makeDefault(std::nullopt, {.keepsVendorIdentifier = false});
        everyday.bundleIdentifier = facts.bundleIdentifier;
    }
    for (const auto& [file, what] : {std::pair{&_options.statsFile, "the stats file "}, {&_options.viewsFile, "the views file "}}) {
        if (!*file) continue;
        if (std::string kept = keptFileOfTheProgram(**file, facts, everyday, dataDirectory, _options.snapshotDirectory);
            !kept.empty()) {
            complain("cannot write " + std::string(what) + shownPath(**file) + ": it is " + kept);
            _startFailure = kExitUsage;
            return false;
        }
    }
    if (!dataDirectory) {
        // Settings and secrets were kept with the data before they moved to the configuration
        // folder: read from there once, so that nobody's settings or pairing are lost.
        std::string error;
        pf::UserDefaults::adoptStores(facts.applicationDataDirectory + "/Preferences", facts.preferencesDirectory, &error);
        if (!error.empty()) complain(error);
    }
    // A folder that cannot be written (--data-dir's too) is said once; the program goes on
    // without keeping it.
    const struct {
        std::string folder;
        const char* lost;
    } kept[] = {
        {facts.preferencesDirectory, "settings and pairings last only until the program ends"},
        {facts.stateDirectory + "/Vellumix", "no log is kept"},
        {facts.applicationDataDirectory, "the device's identifier and snapshots are not kept"},
    };
    for (const auto& k : kept) {
        std::string why;
        if (!canKeepFilesIn(k.folder, why)) complain("cannot write " + shownPath(k.folder) + " (" + why + "): " + k.lost);
    }
    if (dataDirectory) {
        // The system's libraries keep caches of their own (GStreamer's plugin registry, Mesa's
        // shaders) in $XDG_CACHE_HOME: with a data folder, in it as well. Set before either starts.
        setenv("GST_REGISTRY", (facts.cachesDirectory + "/gstreamer-registry.bin").c_str(), 1);
        setenv("MESA_SHADER_CACHE_DIR", (facts.cachesDirectory + "/mesa_shader_cache").c_str(), 1);
    }
    if (std::string off = shaderCacheProblem(facts.cachesDirectory); !off.empty()) {
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
        complain("the shader cache is off: " + off);
    }
    pf::setAppInfo(std::make_shared<const pf::AppInfo>(facts));
    pf::UserDefaults::setStandard(nullptr);
    TBLogManager::load();

    releaseEarlyConsoleLines(_options.verbosity > 0);
    if (_options.verbosity >= 2) TBLogManager::sharedManager()->setInfoLogEnabled(true);

    auto identity = TBConnectivityIdentity::sharedIdentity();
    if (_options.cable) {
        _cablePort = _options.cablePort.value_or(identity->wireServicePort());
        std::string reason;
        if (_cablePort != 0 && !canListenOnLoopback(_cablePort, &reason)) {
            complain("cannot listen on the cable port " + std::to_string(_cablePort) + ": " + reason);
            return false;
        }
    }
    const bool cable = _options.cable, wifi = _options.wifi, bonjour = _options.bonjour;
    const uint16_t cablePort = _cablePort;
    const uint16_t manualPort = _options.connectPort.value_or(identity->netServicePort());
    TBConnectivity::setFactories({
        .wire = [cable, cablePort]() -> std::shared_ptr<TBWireClientInterface> {
            return cable ? TBWireClientInterface::createWithPort(cablePort) : nullptr;
        },
        .net = [wifi, bonjour, manualPort]() -> std::shared_ptr<TBNetClientInterface> {
            if (!wifi) return nullptr;
            auto identity = TBConnectivityIdentity::sharedIdentity();
            // Without Bonjour the browser is one that finds nothing: Wi-Fi only goes where told.
            auto net = bonjour ? TBNetClientInterface::create()
                               : TBNetClientInterface::createWithServiceName(
                                     identity->netServiceName(), identity->netServiceDomain(), kTBNetProtocolIPv4,
                                     std::make_shared<TBScriptedNetServiceBrowser>());
            if (net) net->setManualConnectionPort(manualPort);
            return net;
        },
    });
    return true;
}

// Off screen the scale is the option's (the default's without one): checked here when the options
// could not know whether a window would take the screen's.
bool Program::headlessScreenFits_() {
    if (std::string problem = screenPixelProblem({_options.screenWidth, _options.screenHeight}, _options.scale);
        !problem.empty()) {
        complain(problem);
        _startFailure = kExitUsage;
        return false;
    }
    return true;
}

bool Program::openWindow_() {
    using Display = ProgramOptions::Display;
    if (_options.display == Display::headless) return true;
    if (_options.display == Display::automatic && !pf::qt::displayConfigured()) return headlessScreenFits_();
    std::string error;
    const WindowSize least = minimumWindowSize(_options.bundleIdentifier);
    // The display may go away at any moment of the opening too: the program then ends as it does
    // later, in one line and with its status.
    ProgramWindow::setDisplayLostHandler(
        [this](const std::string& why, bool mainStopped) { displayLost_(why, mainStopped); });
    _window = ProgramWindow::open({_options.screenWidth, _options.screenHeight}, _options.fullScreen, &error, true,
                                  {least.width, least.height}, _options.scaleGiven ? _options.scale : 0,
                                  [this](const char* step) { startGoesOn_(step); });
    if (!_window) {
        if (_options.display == Display::window) {
            complain("cannot open a window: " + error);
            return false;
        }
        say("no window (" + error + "); drawing off screen");
        return headlessScreenFits_();
    }
    // The pixels drawn are bounded with the scale the window really has (the screen's, unless
    // --scale): a larger full screen is refused, and a window cannot be made larger by hand.
    const double windowScale = _window->scale();
    const pf::Size opened = _window->pointSize();
    if (std::string problem = screenPixelProblem({opened.width, opened.height}, windowScale); !problem.empty()) {
        complain(problem + (_options.fullScreen ? " (the full screen)" : ""));
        _startFailure = kExitUsage;
        _window.reset();
        return false;
    }
    const int largest = static_cast<int>(largestPointSide(windowScale));
    _window->window().setMaximumSize(QSize(largest, largest));
    _window->setCloseHandler([this] { pf::postToMain([this] { quit(kExitOK); }); });
    _window->setScreenHandler([](pf::Size size, double scale) {
        say("the window is now " + std::to_string(static_cast<int>(size.width)) + "x" +
            std::to_string(static_cast<int>(size.height)) + " points at scale " + fixed(scale, 2) +
            "; the desktop was told");
    });
    const pf::Size size = _window->pointSize();
    say("showing the desktop's screen in a window of " + std::to_string(static_cast<int>(size.width)) + "x" +
        std::to_string(static_cast<int>(size.height)) + " points at scale " + fixed(_window->scale(), 2) +
        "; its frames " + (_window->window().presentsFromMemory() ? "copied from memory" : "drawn with GL") +
        " (GL is " + _window->window().renderer() + ")");
    return true;
}

int Program::run() {
    // Without its shaders and texts the program would listen and draw nothing a person can read.
    if (pf::resourceDirectory().empty()) {
        std::string looked;
        for (const auto& folder : pf::resourceDirectoryCandidates()) looked += (looked.empty() ? "" : " or ") + folder;
        complain("cannot find its resources (shaders, texts): looked in " + (looked.empty() ? "no folder" : looked));
        return kExitNoResources;
    }
    if (std::string missing = missingResources(pf::resourceDirectory()); !missing.empty()) {
        complain(missing);
        return kExitNoResources;
    }
    // A window of its own (a display is there) holds the screen to the edition's smallest window,
    // as --window does while the options are read.
    if (_options.display == ProgramOptions::Display::automatic && pf::qt::displayConfigured()) {
        if (std::string problem = windowSizeProblem(_options); !problem.empty()) {
            complain(problem);
            return kExitUsage;
        }
    }
    startSignalWatcher_();
    // An interrupt while the program starts ends it at the start's next step.
    if (!startGoesOn_("configure")) return kExitOK;
    if (!configure_()) return _startFailure;
    if (!startGoesOn_("window")) return kExitOK;
    if (!openWindow_()) return _startFailure;
    // Links, mail and posts go to the desktop's own programs.
    pf::desktop::install();

    _roundTrips = std::make_shared<TBEventRoundTripMeter>();
    _delegate = TBAppDelegate::create();
    TBAppDelegate::Hooks hooks;
    hooks.didBoot = [this](TBAppDelegate& delegate) { didBoot_(delegate); };
    hooks.versionRefused = [this](const TBError& error, const std::string& title, const std::string& message) {
        // The desktop may try again while the link comes down: one line is enough.
        if (_quitting) return;
        complain("the desktop cannot work with this tablet (error " + std::to_string(error.code()) +
                 "): " + oneLine(title, message));
        quit(kExitIncompatible);
    };
    hooks.pairingRefused = [](const std::string& title, const std::string& message) {
        complain("pairing refused: " + oneLine(title, message) + " (Wi-Fi is off until the program starts again)");
    };
    _delegate->setHooks(std::move(hooks));

    auto& center = pf::NotificationCenter::defaultCenter();
    // After every other observer of the activation (the cable listener starts in one).
    _observers.emplace_back(center, center.addObserver(pf::kApplicationDidBecomeActiveNotification, nullptr,
                                                       [this](const pf::Notification&) {
                                                           pf::postToMain([this] { didBecomeActive_(); });
                                                       }));
    _observers.emplace_back(center, center.addObserver(TBHostDidConnectNotification, nullptr,
                                                       [this](const pf::Notification&) { hostDidConnect_(); }));
    _observers.emplace_back(center, center.addObserver(TBHostDidDisconnectNotification, nullptr,
                                                       [this](const pf::Notification&) { hostDidDisconnect_(); }));
    _pollTimer = pf::mainRunLoop().addTimer(kPollInterval, true, [this](pf::Timer&) { poll_(); });
    TBApplication::sharedApplication().setStartCheck([this](const char* step) { return startGoesOn_(step); });

    const int code = TBApplicationMain(_delegate, pf::Value());
    // An end asked for before the loop ran: the stats are written as at any end.
    if (!_quitting) writeStats();
    TBApplication::sharedApplication().setStartCheck(nullptr);

    if (_pollTimer) _pollTimer->cancel();
    if (_shutdownTimer) _shutdownTimer->cancel();
    if (_releaseTimer) _releaseTimer->cancel();
    _observers.clear();
    stopSignalWatcher_();
    if (_replay) _replay->cancel();
    _window.reset();
    // The link is down: its pulse thread stops here, so that no timer of it (a reconnection one
    // second after the disconnect) runs while the process takes its statics down.
    TBSocketRunTime::pulseThread().stop();
    // What the desktop changed or sent last may still wait for its coalesced write.
    pf::UserDefaults::standard().writeWaiting();
    return code;
}

void Program::didBoot_(TBAppDelegate& delegate) {
    if (auto events = delegate.eventService()) {
        events->addObserverForOutgoingEventTypes(_roundTrips, kPenTypes, 6);
        if (auto metered = std::dynamic_pointer_cast<TBMeteredEventService>(events)) metered->setRoundTripMeter(_roundTrips);
    }
    if (auto l10n = delegate.l10Service()) {
        TBL10nService::Hooks hooks;
        hooks.presentAlert = [](const std::string& title, const std::string& message, std::function<void()> presented) {
            say(oneLine(title, message));
            if (presented) presented();
        };
        hooks.terminate = [this] { pf::postToMain([this] { quit(kExitOK); }); };
        l10n->setHooks(std::move(hooks));
    }
    if (!delegate.client()) complain("no interface to reach the desktop with");
    if (!delegate.surfaceView())
        complain("no OpenGL ES 2 here: the desktop's screen is decoded but cannot be shown or saved");
    if (auto surface = delegate.surfaceView()) {
        std::weak_ptr<TBGlassLatencyMeter> glass = delegate.glassMeter();
        surface->setDrawObserver([glass](uint64_t shown) {
            if (auto meter = glass.lock()) meter->frameShown(shown, pf::monotonicNow());
        });
    }
    if (_window) _window->attach(_delegate);
}

void Program::didBecomeActive_() {
    if (_quitting || endAsked_()) return;
    if (_options.cable) {
        auto wire = TBConnectivity::wireInterface();
        if (!wire || !wire->isListening() || !wire->listenerSocket()) {
            complain("cannot listen on the cable port " + std::to_string(_cablePort) + " (see the log)");
            quit(kExitCannotStart);
            return;
        }
        say("listening for the desktop on the cable port " + std::to_string(wire->listenerSocket()->localPort()));
    }
    if (_options.wifi && _options.bonjour) {
        if (auto net = TBConnectivity::netInterface()) say("browsing for desktops (Bonjour service " + net->serviceType() + ")");
        // DNS-SD's failures show only in the log; whether the daemon behind it runs is told here.
        if (!_mdnsWatch)
            _mdnsWatch = std::make_unique<TBMDNSDaemonWatch>([this](TBMDNSDaemonState state) {
                bool problem = false;
                auto notice = discoveryNotice(_mdnsState, state, &problem);
                _mdnsState = state;
                if (!notice || _quitting) return;
                problem ? complain(*notice) : say(*notice);
            });
    }
    if (_options.connectAddress) {
        const std::string address = *_options.connectAddress;
        auto net = TBConnectivity::netInterface();
        const std::string where = address + ":" + std::to_string(net ? net->manualConnectionPort() : 0);
        say("connecting to the desktop at " + where);
        _connectWhere = where;
        _connectAskedAt = pf::monotonicNow();
        _delegate->connectToDesktopAddresses(_options.secret, std::nullopt, {address}, [this, where, address](bool success) {
            if (_quitting) return;
            // From now on the address is tried again as the desktop's remembered ones are: a few
            // seconds apart while it does not answer, and again after every disconnect.
            auto host = _delegate ? _delegate->client() : nullptr;
            if (host && host->connectivityService()) host->connectivityService()->setGivenIPv4Addresses({address});
            if (success) return;
            complain("could not connect to the desktop at " + where +
                     " (nothing answered there, it refused, or the session failed; see the log); trying it again "
                     "every few seconds; " + otherRoads_());
        });
    }
    _startOver.store(true);
}

void Program::hostDidConnect_() {
    auto host = _delegate ? _delegate->client() : nullptr;
    _connected = true;
    _connectedSince = pf::monotonicNow();
    _transport = host && host->transportType() == TBTransportTypeNet ? "wifi" : "cable";
    const double afterLaunch = TBSecondsSinceLaunch();
    if (!_firstConnectAfterLaunch) _firstConnectAfterLaunch = afterLaunch;
    _roundTrips->reset();
    // Frames count from here: the last desktop's passes say nothing of this one.
    auto adapter = _delegate ? _delegate->surfaceViewAdapter() : nullptr;
    _framePassesAtConnect = adapter ? adapter->framePasses() : 0;
    _mirroringReported = false;
    say("connected to the desktop over " + std::string(_transport == "wifi" ? "Wi-Fi" : "the cable") + ", " +
        fixed(afterLaunch, 2) + " s after launch");
}

void Program::hostDidDisconnect_() {
    if (_connected) _connectedBefore += pf::monotonicNow() - _connectedSince;
    _connected = false;
    if (!_quitting) say("the desktop disconnected; waiting for it again");
    // The surface has left the window by the time this runs.
    if (_window) pf::postToMain([this] {
            if (_window) _window->refresh();
        });
    // The session's threads free megabytes (tiles, receive blocks, decoding) in allocator pools of
    // their own, which the threads of later sessions may never take up again: once they have wound
    // down, their pages go back to the system rather than adding to the program's memory with
    // every desktop that comes and goes. That is whether or not the next desktop is here by then:
    // one that comes back within seconds, again and again, would otherwise add a session's pages
    // each time. The threads watched are those alive now (the next session's start later); what
    // desktops that came and went meanwhile freed goes back with it, and what is freed after it
    // goes back at the next desktop's end. The give-back holds each pool's lock in turn for a
    // moment, once in a few seconds at most.
    if (!_releaseTimer || !_releaseTimer->isValid()) _releaseTimer = pf::mainRunLoop().addTimer(
        kReleaseLook, true,
        [this, since = pf::monotonicNow(), watched = pf::processThreadIds(), left = -1](pf::Timer& timer) mutable {
            if (_quitting) {
                timer.cancel();
                return;
            }
            // Of the threads watched, how many are still there; settled when none ended for a look.
            const std::vector<int> now = pf::processThreadIds();
            int still = 0;
            for (int id : watched) still += std::binary_search(now.begin(), now.end(), id) ? 1 : 0;
            const bool settled = still == left;
            left = still;
            const double waited = pf::monotonicNow() - since;
            if (waited < kReleaseAfterSession || (!settled && waited < kReleaseWaitLongest)) return;
            timer.cancel();
            const double before = pf::residentMB();
            pf::releaseFreedMemory();
            TBLog(TB_FUNC, "freed memory given back: resident %.2f MB before, %.2f MB after", before, pf::residentMB());
        });
}

double Program::connectedSeconds_() const {
    return _connectedBefore + (_connected ? pf::monotonicNow() - _connectedSince : 0);
}

std::string Program::otherRoads_() const {
    const bool cable = _options.cable, bonjour = _options.bonjour;
    return cable && bonjour ? "also waiting for it on the cable port and by Bonjour"
           : cable          ? "also waiting for it on the cable port"
           : bonjour        ? "also browsing for it by Bonjour"
                            : "no other road to it is open";
}

void Program::poll_() {
    if (_quitting || !_delegate) return;
    // The given address is tried a limited number of times in a row; once they are spent that is
    // said, as "trying it again" no longer holds. A disconnect starts the count again.
    if (!_connectWhere.empty() && !_connected) {
        auto host = _delegate->client();
        auto service = host ? host->connectivityService() : nullptr;
        const bool spent = service && service->netConnectAttemptCount() >= kTBNetConnectMaxAttempts;
        if (spent && !_toldAttemptsSpent)
            complain("stopped trying the desktop at " + _connectWhere + ": " + std::to_string(kTBNetConnectMaxAttempts) +
                     " attempts in a row failed; " + otherRoads_());
        _toldAttemptsSpent = spent;
    }
    if (!_connectWhere.empty() && !_firstConnectAfterLaunch && !_toldSlowFirstLink &&
        pf::monotonicNow() - _connectAskedAt > kSlowFirstLinkSeconds) {
        _toldSlowFirstLink = true;
        auto net = TBConnectivity::netInterface();
        const uint64_t attempts = net ? net->manualConnectionAttempts() : 0;
        const std::string failure = net ? net->lastManualConnectionFailure() : std::string();
        const std::string text = "no link with the desktop at " + _connectWhere + " after " +
                                 fixed(kSlowFirstLinkSeconds, 0) + " s: " + std::to_string(attempts) +
                                 (attempts == 1 ? " attempt" : " attempts") + " so far; " +
                                 (failure.empty() ? "none has failed yet (the first still waits for the desktop)"
                                                  : "the last failed (" + failure + ")") +
                                 "; still trying";
        say(text);
        TBLogError(TB_FUNC, "%s", text.c_str());
    }
    auto adapter = _delegate->surfaceViewAdapter();
    const uint64_t frames = adapter ? adapter->framePasses() - _framePassesAtConnect : 0;
    if (_connected && !_mirroringReported && frames > 0) {
        _mirroringReported = true;
        const TBSize size = adapter->pixelSize();
        say("mirroring the desktop's screen at " + std::to_string(static_cast<int>(size.width)) + "x" +
            std::to_string(static_cast<int>(size.height)) + " pixels");
    }
    auto root = _delegate->rootViewController();
    // The pen starts once the picture has been shown: the first draw sets the drawing up (its
    // programs, a texture of the screen's size), a one-off that is no part of the pen's way.
    auto surface = _delegate->surfaceView();
    const bool shown = _window ? _window->framesShown() > 0 : surface && surface->presentCount() > 0;
    if (_options.replayTrace && !_replayStarted && _connected && _mirroringReported && shown && root &&
        root->workspaceVisible())
        startReplay_();
    if (_replay && _replay->finished() && !_replayReported) {
        auto summary = _roundTrips->summary();
        if (summary.acknowledged >= summary.sent || pf::monotonicNow() - _replayDoneAt > kReplayAckWait) replayDone_();
    }
}

void Program::startReplay_() {
    _replayStarted = true;
    _replayReported = false;
    // The figures of a playing stand alone: a second one under other conditions is not mixed in.
    _roundTrips->restart();
    if (auto glass = _delegate->glassMeter()) glass->restart();
    std::string error;
    auto trace = loadReplayTrace(*_options.replayTrace, &error);
    if (!trace) {
        complain("cannot replay " + shownPath(*_options.replayTrace) + ": " + error);
        return;
    }
    // The touches land in the window and go through the pen stack like a hand's or a pen's.
    std::shared_ptr<pf::View> root = _delegate->window();
    if (!root) root = _delegate->surfaceView();
    if (!root || !_delegate->inputManager()) {
        complain("cannot replay " + shownPath(*_options.replayTrace) + ": there is no pen input without a surface view");
        return;
    }
    say("replaying " + std::to_string(touchEventCount(*trace)) + " touch events from " + shownPath(*_options.replayTrace));
    _replay = PenTraceReplay::start(root, std::move(*trace), [this](PenTraceReplay&) { _replayDoneAt = pf::monotonicNow(); });
}

void Program::replayDone_() {
    _replayReported = true;
    auto summary = _roundTrips->summary();
    // The stats first: whoever waits for the line reads this playing's figures.
    writeStats();
    say("pen events sent " + std::to_string(summary.sent) + ", acknowledged " + std::to_string(summary.acknowledged) +
        ", round trip " + fixed(summary.meanRoundTrip * 1000, 2) + " ms mean, " +
        fixed(summary.maxRoundTrip * 1000, 2) + " ms max, p50 " + fixed(summary.medianRoundTrip * 1000, 2) +
        " ms, p99 " + fixed(summary.p99RoundTrip * 1000, 2) + " ms");
}

std::string Program::snapshotDirectory_() const {
    if (_options.snapshotDirectory) return *_options.snapshotDirectory;
    return pf::appInfo()->applicationDataDirectory + "/Snapshots";
}

void Program::snapshot() {
    writeViews();
    auto view = _delegate ? _delegate->surfaceView() : nullptr;
    // In a window the frames are not read back unless a snapshot asks.
    if (view) view->readBackFrame();
    const auto image = view ? view->presentedImage() : nullptr;
    if (!image) {
        writeStats();
        say("no picture of the desktop to take a snapshot of yet");
        return;
    }
    std::error_code ec;
    fs::create_directories(snapshotDirectory_(), ec);
    // The next name nothing takes: the snapshots of earlier runs in the folder, a person's files
    // and links are passed over and left as they are.
    auto nameFor = [](int n) {
        char name[32];
        std::snprintf(name, sizeof name, "snapshot-%03d.png", n);
        return std::string(name);
    };
    int number = _snapshots + 1;
    std::string png, path = (fs::path(snapshotDirectory_()) / nameFor(number)).string();
    std::string why = image->encodePNG(png);
    if (why.empty()) why = pf::writeNewFile(snapshotDirectory_(), nameFor, number, png, &path);
    if (why.empty()) {
        _snapshots = number;
        _lastSnapshot = fs::absolute(path, ec).string();
        // The stats first: whoever waits for the line reads figures as of this snapshot.
        writeStats();
        say("snapshot written to " + _lastSnapshot);
    } else {
        writeStats();
        // Named by its folder: the name it was to take may be a file that is there, and left alone.
        complain("could not write a new snapshot into " + shownPath(snapshotDirectory_()) + ": " + why);
    }
}

// One line for a file that cannot be written, however often it is tried, until it can be again.
static void reportWrite(const std::string& what, const std::string& path, const std::string& why, bool& reported) {
    if (why.empty()) {
        reported = false;
    } else if (!reported) {
        reported = true;
        complain("could not write the " + what + " " + shownPath(path) + ": " + why);
    }
}

void Program::writeViews() {
    if (!_options.viewsFile || !_delegate || !_delegate->window()) return;
    const double scale = _window ? _window->scale() : _options.scale;
    reportWrite("views file", *_options.viewsFile, pf::writeWholeFile(*_options.viewsFile, viewsFileText(*_delegate->window(), scale)),
                _viewsWriteReported);
}

void Program::writeStats() {
    if (!_options.statsFile || !_delegate) return;
    auto adapter = _delegate->surfaceViewAdapter();
    auto video = _delegate->videoDecoderService();
    const uint64_t frames = adapter ? adapter->frames() : 0;
    const uint64_t tiles = video ? video->tiles() : 0;
    const double seconds = connectedSeconds_();
    // Rates over the time the frames came in, not the time the picture stood still.
    const double span = adapter && frames > 1 ? adapter->lastFrameTime() - adapter->firstFrameTime() : 0;
    auto summary = _roundTrips->summary();
    std::string text;
    auto line = [&text](const std::string& key, const std::string& value) { text += key + "=" + value + "\n"; };
    line("session", _firstConnectAfterLaunch ? "established" : "none");
    line("connected", _connected ? "1" : "0");
    line("transport", _transport);
    line("connect_seconds_after_launch", _firstConnectAfterLaunch ? fixed(*_firstConnectAfterLaunch, 3) : "");
    line("connected_seconds", fixed(seconds, 3));
    line("frames", std::to_string(frames));
    line("frame_passes", std::to_string(adapter ? adapter->framePasses() : 0));
    line("tiles", std::to_string(tiles));
    line("video_overrun_batches", std::to_string(video ? video->overrunBatchCount() : 0));
    line("video_repair_requests", std::to_string(video ? video->repairRequestCount() : 0));
    line("streaming_seconds", fixed(span, 3));
    line("frames_per_second", fixed(span > 0 ? (frames - 1) / span : 0, 1));
    line("tiles_per_second", fixed(span > 0 ? tiles / span : 0, 1));
    line("events_sent", std::to_string(summary.sent));
    line("events_acknowledged", std::to_string(summary.acknowledged));
    line("round_trip_mean_ms", fixed(summary.meanRoundTrip * 1000, 3));
    line("round_trip_max_ms", fixed(summary.maxRoundTrip * 1000, 3));
    line("round_trip_p50_ms", fixed(summary.medianRoundTrip * 1000, 3));
    line("round_trip_p99_ms", fixed(summary.p99RoundTrip * 1000, 3));
    line("round_trip_tablet_p50_ms", fixed(summary.medianTabletPart * 1000, 3));
    line("round_trip_tablet_p99_ms", fixed(summary.p99TabletPart * 1000, 3));
    if (auto glass = _delegate->glassMeter()) {
        const auto g = glass->summary();
        line("glass_frames", std::to_string(g.frames));
        line("glass_p50_ms", fixed(g.median * 1000, 3));
        line("glass_p99_ms", fixed(g.p99 * 1000, 3));
        line("glass_frame_period_ms", fixed(g.framePeriod * 1000, 3));
    }
    const std::optional<bool> overFrame = _delegate->workspaceOpenedOverFrame();
    line("workspace_opened_over_frame", overFrame ? (*overFrame ? "1" : "0") : "");
    line("snapshot", _lastSnapshot);
    if (_window) {
        line("window_frames", std::to_string(_window->framesShown()));
        line("window_overlay_draws", std::to_string(_window->overlayDraws()));
        line("window_overlay_pictures", std::to_string(_window->overlayPictures()));
        const auto over = _window->overlayBounds();
        line("window_overlay_bounds", over ? std::to_string(over->x) + "," + std::to_string(over->y) + "," +
                                                 std::to_string(over->width) + "," + std::to_string(over->height)
                                           : "");
    }
    reportWrite("stats file", *_options.statsFile, pf::writeWholeFile(*_options.statsFile, text), _statsWriteReported);
}

void Program::quit(int code) {
    if (_quitting) return;
    if (_options.snapshotOnExit) snapshot();
    writeStats();
    _quitting = true;
    if (_pollTimer) _pollTimer->cancel();
    if (_replay) _replay->cancel();
    auto host = _delegate ? _delegate->client() : nullptr;
    if (!host) {
        TBApplication::sharedApplication().terminate(code);
        return;
    }
    // Take the link down and let the channels hear of it before the loop ends.
    host->disconnect();
    const double deadline = pf::monotonicNow() + kShutdownWait;
    std::weak_ptr<TBHost> weakHost = host;
    auto ended = [weakHost, deadline] {
        auto h = weakHost.lock();
        return !h || !h->isConnected() || pf::monotonicNow() > deadline;
    };
    if (ended()) {
        TBApplication::sharedApplication().terminate(code);
        return;
    }
    _shutdownTimer = pf::mainRunLoop().addTimer(kShutdownPoll, true, [ended, code](pf::Timer& timer) {
        if (!ended()) return;
        timer.cancel();
        TBApplication::sharedApplication().terminate(code);
    });
}

void Program::startSignalWatcher_() {
    if (_signalWatcher.joinable()) return;
    _stopWatcher.store(false);
    _signalWatcher = std::thread([this] {
        const sigset_t set = programSignals();
        // Waits on a descriptor and takes each signal under the end's lock, so that the start,
        // which takes an interrupt still waiting under the same lock, finds every interrupt sent
        // before its check either taken or waiting.
        const int fd = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
        if (fd < 0) TBLogError(TB_FUNC, "no signal descriptor (%s): signals are waited for directly", std::strerror(errno));
        // For the start's test: the watcher as late as a busy machine may leave it, taking nothing
        // until the start is over.
        if (std::getenv("VX_TEST_HOLD_SIGNAL_WATCHER")) {
            while (!_startOver.load() && !_stopWatcher.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        while (true) {
            int signal = 0;
            std::unique_lock<std::mutex> lock(_endAskedMutex, std::defer_lock);
            if (fd >= 0) {
                pollfd ready{fd, POLLIN, 0};
                if (::poll(&ready, 1, -1) < 0) continue;
                lock.lock();
                signalfd_siginfo info{};
                // None when the start took it meanwhile.
                if (::read(fd, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
                signal = static_cast<int>(info.ssi_signo);
            } else {
                // As sure as the descriptor but for a start's check in the moment after this.
                if (sigwait(&set, &signal) != 0) continue;
                lock.lock();
            }
            const bool interrupt = isInterrupt_(signal);
            if (_stopWatcher.load()) {
                if (fd >= 0) ::close(fd);
                // One taken as the watcher stops counts as the handler that follows would count it.
                if (interrupt && gInterrupts.fetch_add(1) >= 1) _exit(128 + signal);
                return;
            }
            // Without a trace to play again, a hang-up (the terminal closed) ends the program as
            // SIGTERM does.
            if (interrupt) takeInterrupt_(signal);
            lock.unlock();
            if (interrupt) {
                endTaken_();
            } else if (signal == SIGUSR1) {
                pf::postToMain([this] {
                    if (!_quitting) snapshot();
                });
            } else if (signal == SIGUSR2) {
                // A tool that looks often asks for the views alone: no read-back, no picture.
                pf::postToMain([this] {
                    if (!_quitting) writeViews();
                });
            } else if (signal == SIGHUP && _options.replayTrace) {
                pf::postToMain([this] {
                    if (!_quitting && _replayReported) startReplay_();
                });
            }
        }
    });
}

bool Program::isInterrupt_(int signal) const {
    return signal == SIGINT || signal == SIGTERM || (signal == SIGHUP && !_options.replayTrace);
}

void Program::takeInterrupt_(int signal) {
    // A second interrupt while the first is still ending things ends at once.
    if (gInterrupts.fetch_add(1) >= 1) _exit(128 + signal);
    _endAsked.store(true);
}

void Program::endTaken_() {
    _endAskedChanged.notify_all();
    pf::postToMain([this] { quit(kExitOK); });
}

bool Program::endAsked_() {
    {
        std::lock_guard<std::mutex> lock(_endAskedMutex);
        if (_endAsked.load()) return true;
        // An interrupt the watcher has not taken yet (a busy machine may leave it waiting a good
        // part of a second) was still sent before this step: it is taken here.
        sigset_t set;
        sigemptyset(&set);
        for (int signal : {SIGINT, SIGTERM, SIGHUP})
            if (isInterrupt_(signal)) sigaddset(&set, signal);
        const timespec now{0, 0};
        const int signal = ::sigtimedwait(&set, nullptr, &now);
        if (signal <= 0) return false;
        takeInterrupt_(signal);
    }
    endTaken_();
    return true;
}

void Program::displayLost_(const std::string& why, bool mainStopped) {
    // The line is written whole before any thread ends the process: a thread that hears of it a
    // moment after another waits here for that one's line instead of ending the process under it.
    static std::once_flag told;
    std::call_once(told, [&why] { complain("the display went away (" + why + "): ending"); });
    if (pf::isMainThread() || mainStopped) endWithoutTheDisplay_();
    // The main thread ends the process, with the stats. It may be waiting on this very thread (for
    // the frame this thread was drawing when it heard), and this thread never returns: after a
    // while, long enough for a main thread that is only slow (a busy machine, its first frames'
    // shaders), this one writes them and ends it.
    pf::postToMain([this] { endWithoutTheDisplay_(); });
    std::this_thread::sleep_for(std::chrono::seconds(5));
    endWithoutTheDisplay_();
}

void Program::endWithoutTheDisplay_() {
    // No snapshot: the window's picture cannot be read back without its display. Nothing is taken
    // down either (the window, the threads, the libraries' own are tied to the display): the
    // desktop hears the link close with the process.
    static std::atomic<bool> ending{false};
    if (!ending.exchange(true)) {
        writeStats();
        pf::UserDefaults::standard().writeWaiting();
        _exit(kExitDisplayLost);
    }
    // Another thread writes them and ends the process; should it be held up for good, this one does.
    std::this_thread::sleep_for(std::chrono::seconds(10));
    _exit(kExitDisplayLost);
}

bool Program::startGoesOn_(const char* step) {
    // For tests that look at the start from outside: with VX_TEST_START_PAUSE set, the start waits
    // before the step it names until an end is asked for, an interrupt waits to be taken or the X
    // server it started on goes away (a few minutes at most), and each step that goes on is named
    // on stdout.
    static const char* const pauseBefore = std::getenv("VX_TEST_START_PAUSE");
    if (pauseBefore && !std::strcmp(pauseBefore, step)) {
        const auto display = pf::qt::displayConfigured() ? pf::qt::DisplayWatch::open() : nullptr;
        say(std::string("start held before: ") + step);
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        const auto interruptWaits = [] {
            sigset_t waiting;
            return ::sigpending(&waiting) == 0 &&
                   (sigismember(&waiting, SIGINT) || sigismember(&waiting, SIGTERM) || sigismember(&waiting, SIGHUP));
        };
        std::unique_lock<std::mutex> lock(_endAskedMutex);
        while (!_endAsked.load() && !interruptWaits() && !(display && display->gone()) &&
               std::chrono::steady_clock::now() < until)
            _endAskedChanged.wait_for(lock, std::chrono::milliseconds(20));
    }
    const bool goesOn = !endAsked_();
    if (pauseBefore && goesOn) say(std::string("start step: ") + step);
    return goesOn;
}

void Program::stopSignalWatcher_() {
    if (!_signalWatcher.joinable()) return;
    _stopWatcher.store(true);
    pthread_kill(_signalWatcher.native_handle(), SIGUSR2);
    _signalWatcher.join();
    // What is left of the end (the window, the threads, the libraries' own) may take a good part of
    // a second: a second interrupt still ends it at once.
    keepInterruptsToTheEnd();
}

}  // namespace vx
