/*
 * Turns the tablet program's command line into a ProgramOptions and decides whether it should run,
 * print help or version, or stop with a one-line error. parseProgramOptions hands the arguments to
 * getopt_long and checks each value as it arrives, with the small parsers above it. It writes each
 * accepted value straight into the caller's options. Once every option is read, it checks how they
 * combine, the screen's size in points and pixels, and the files and folders named, before
 * returning run. The size helpers, the edition lookup and the address parser are also public for
 * other callers.
 */
#include "ProgramOptions.h"

#include <arpa/inet.h>
#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string_view>
#include <vector>

#include "CorvaKit/Utils/TBAppInfo.h"
#include "PenTraceReplay.h"
#include "Platform/Foundation/NamedFiles.h"
#include "Platform/Foundation/OptionValues.h"
#include "CorvaKit/Utils/TBEdition.h"
#include "WorkspaceUI/Sidebar/TBSidebarAccessory.h"

namespace vx {

namespace {

// The largest screen, in pixels a side (size times scale): the surface, its frame buffers and the
// decoder's planes grow with the pixels, and a screen of 16384 a side took 3.3 GB and half a
// minute to start. At 4096 (a 4K display at scale 1) it starts in a few seconds.
constexpr int kMaxScreenPixelSide = 4096;

// Splits at the first 'x': "1024x768" gives 1024 and 768, while "1024" or "x768" fail. Width and
// height are written only when both halves parse and lie in range, so a failed call leaves the
// caller's values as they were.
bool parseScreen(const std::string& text, double& width, double& height) {
    size_t x = text.find('x');
    if (x == std::string::npos) return false;
    double w = 0, h = 0;
    if (!pf::parseDecimal(text.substr(0, x), w) || !pf::parseDecimal(text.substr(x + 1), h)) return false;
    // Each side must be from 64 to 8192 points. Whether the pixels fit is checked later, against
    // the scale, by screenPixelProblem.
    if (w < 64 || h < 64 || w > 8192 || h > 8192) return false;
    width = w;
    height = h;
    return true;
}

// An empty string counts as blank too, so an option given as "--secret=" or "--secret=  " fails
// the same way.
bool isBlank(const std::string& text) {
    return text.find_first_not_of(" \t\n\r\v\f") == std::string::npos;
}

// The identifier names the settings' files: a reverse-DNS name ("com.example.App") of letters,
// digits and '-', its components parted by single dots, short enough for any file name made of it.
constexpr size_t kMaxBundleIdentifierLength = 128;

// Requires at least one dot. "com.x" passes, while "comx", ".com.x", "com..x" and "com.x." fail,
// and so does any character other than an ASCII letter, a digit, '-' or '.'.
bool isReverseDNSName(const std::string& identifier) {
    if (identifier.size() > kMaxBundleIdentifierLength || identifier.find('.') == std::string::npos) return false;
    // Starting from '.' makes a leading dot look like a doubled one, so the check below rejects
    // it.
    char previous = '.';
    for (char c : identifier) {
        const bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letterOrDigit && c != '-' && c != '.') return false;
        if (c == '.' && previous == '.') return false;
        previous = c;
    }
    // A trailing dot leaves previous at '.', which fails here.
    return previous != '.';
}

// Addresses that are no one machine's: this network (0.x.x.x), multicast and the broadcast address.
bool isHostAddress(const std::string& address) {
    // Only a dotted IPv4 address parses here, so anything not in that form is refused before the
    // range checks.
    in_addr parsed{};
    if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) return false;
    const uint32_t host = ntohl(parsed.s_addr);
    // inet_pton leaves the address in network order; after ntohl the first octet is the top byte.
    // The top byte 0 is 0.x.x.x, a top nibble 0xE is 224 to 239, and all ones is 255.255.255.255.
    return (host >> 24) != 0 && (host >> 28) != 0xE && host != 0xFFFFFFFFu;
}

// A last component "id<N>" moves every port by N+1: N has to be plain decimal and leave the
// highest port (the cable's 44556 plus the offset) inside 65535.
bool bundleIdentifierProblem(const std::string& identifier, std::string& why) {
    // Without a dot, the whole identifier is taken as its last component.
    const size_t dot = identifier.rfind('.');
    const std::string last = dot == std::string::npos ? identifier : identifier.substr(dot + 1);
    // Only a last component that begins with "id" is looked at, so "com.x.App" passes here
    // untouched, while "com.x.identity" must then fail because "entity" is not digits.
    if (last.rfind("id", 0) != 0) return false;
    const std::string number = last.substr(2);
    // 65535 - 44556 - 1 = 20978. With the offset N+1, "id20978" puts the highest port at 44556 +
    // 20979 = 65535, and "id20979" would go past it.
    constexpr unsigned kLargest = 65535 - 44556 - 1;
    unsigned value = 0;
    // At most five digits keeps value within 99999, so the unsigned arithmetic cannot overflow
    // before the range check. A bare "id" fails because its number is empty.
    bool good = !number.empty() && number.size() <= 5;
    for (char c : number) {
        if (!good) break;
        if (c < '0' || c > '9') good = false;
        else value = value * 10 + static_cast<unsigned>(c - '0');
    }
    // "id7" passes. "id", "id007x" and "id30000" reach the message with their last component
    // quoted.
    if (good && value <= kLargest) return false;
    why = "its last component '" + last + "' begins with \"id\" but is not \"id\" and a number from 0 to " +
          std::to_string(kLargest);
    return true;
}

}  // namespace

// Exact, case-sensitive match on the three names. Anything else, "Basic" included, gives no
// identifier, and the caller reports the edition as unknown.
std::optional<std::string> bundleIdentifierForEdition(const std::string& edition) {
    if (edition == "basic") return "com.corvane.Vellumix";
    if (edition == "mini") return "com.corvane.Vellumix-Mini";
    if (edition == "pro") return "com.corvane.VellumixQuarto";
    return std::nullopt;
}

// The address and port are written only on success. A text without ':' leaves port empty, so the
// caller can fall back to the identity's Wi-Fi port.
bool parseAddress(const std::string& text, std::string& address, std::optional<uint16_t>& port) {
    std::string host = text;
    std::optional<uint16_t> parsedPort;
    // Splits at the first colon. Port parsing passes false here, where --cable-port passes true
    // and its message admits 0.
    size_t colon = text.find(':');
    if (colon != std::string::npos) {
        host = text.substr(0, colon);
        uint16_t p = 0;
        if (!pf::parsePort(text.substr(colon + 1), false, p)) return false;
        parsedPort = p;
    }
    in_addr parsed{};
    if (host.empty() || host.size() > 15 || inet_pton(AF_INET, host.c_str(), &parsed) != 1) return false;
    address = host;
    port = parsedPort;
    return true;
}

// The edition comes from the bundle identifier. Only the mini edition gets 640x480; every other
// identifier, unknown ones included, gets the sidebar's compact height.
WindowSize minimumWindowSize(const std::string& bundleIdentifier) {
    // 640 points across: the boarding pages' widest texts (600) with their margins.
    if (TBEditionForBundleIdentifier(bundleIdentifier) == TBEditionMini) return {640, 480};
    return {640, TBSidebarAccessory::kCompactHeight};
}

// Returns empty when both sides reach the edition's minimum. Each side is compared on its own, so
// a wide but short screen still fails.
std::string windowSizeProblem(const ProgramOptions& options) {
    const WindowSize least = minimumWindowSize(options.bundleIdentifier);
    if (options.screenWidth >= least.width && options.screenHeight >= least.height) return {};
    // Rounds up for the message: a width of 639.5 is shown as 640, so the asked size is never
    // shown smaller than it is.
    auto points = [](double w, double h) {
        return std::to_string(static_cast<int>(std::ceil(w))) + "x" + std::to_string(static_cast<int>(std::ceil(h)));
    };
    // For example, --screen=600x400 in the mini edition gives "... at least 640x480 points in this
    // edition (asked 600x400)".
    return "screen too small for a window: at least " + points(least.width, least.height) +
           " points in this edition (asked " + points(options.screenWidth, options.screenHeight) + ")";
}

// Empty when the pixels fit. For example, 2048x1536 at scale 2 is 4096x3072 and passes, while at
// scale 2.5 it is 5120x3840 and fails.
std::string screenPixelProblem(WindowSize points, double scale) {
    const double width = points.width * scale, height = points.height * scale;
    if (width <= kMaxScreenPixelSide && height <= kMaxScreenPixelSide) return {};
    // std::to_string prints six decimals ("2.500000"); cutting two places after the dot shows
    // "2.50".
    return "screen too large: " + std::to_string(static_cast<long>(std::ceil(width))) + "x" +
           std::to_string(static_cast<long>(std::ceil(height))) + " pixels at scale " +
           std::to_string(scale).substr(0, std::to_string(scale).find('.') + 3) + ", at most " +
           std::to_string(kMaxScreenPixelSide) + " pixels a side (size times scale)";
}

// floor keeps the result inside the limit: at scale 3, 4096/3 = 1365.33 gives 1365 points, which
// is 4095 pixels. A scale of zero or below gives 0 instead of dividing.
double largestPointSide(double scale) { return scale > 0 ? std::floor(kMaxScreenPixelSide / scale) : 0; }

// The program name followed by the app's version string, as printed for --version.
std::string programVersion() { return "vellumix " + TBAppVersionString(); }

// The options, defaults, signals, files and exit codes described here have to match
// parseProgramOptions, the limits above and the ExitCode values, since nothing ties them together.
std::string programUsage() {
    return R"(Usage: vellumix [OPTION]...
The tablet side of Vellumix: mirrors a desktop's screen and sends it pen
input.

It listens for the desktop on the cable port and browses for it with Bonjour;
once connected it shows the desktop's screen and sends the pen strokes it is
given.

Connection:
      --cable-port=PORT    listen for the desktop on this cable port on
                           127.0.0.1 (default 44556 plus the identity's
                           offset; 0 picks a free one)
      --no-cable           do not listen on the cable port
      --no-wifi            do not browse for desktops or connect over Wi-Fi
      --no-bonjour         do not browse for desktops (Wi-Fi only by
                           --connect)
      --connect=ADDR[:PORT]
                           connect over Wi-Fi to the desktop at this IPv4
                           address (default port 44555 plus the identity's
                           offset)
      --secret=SECRET      the desktop's pairing secret for --connect, as its
                           QR code shows it

Display:
      --window             show the desktop's screen in a window (the default
                           when a display is there: $WAYLAND_DISPLAY or
                           $DISPLAY); the pen, touches and the mouse on the
                           window draw on the desktop
      --fullscreen         the window fills the screen
      --headless           no window, even with a display: the screen is
                           drawn off screen (snapshots still work) and pen
                           input comes only from --replay

Device:
      --edition=NAME       basic, mini or pro: the edition's bundle identifier
      --bundle-id=ID       the bundle identifier (decides the edition; a last
                           component "id<N>" moves every port by N+1)
      --screen=WxH         screen size in points (default 1024x768; at most
                           4096 pixels a side, size times scale); with a
                           window, the window's size to start with, at least
                           640x540 (mini: 640x480), the smallest window in
                           which every screen fits, which the window keeps
      --scale=S            pixels per point (default 2; in a window the
                           screen's own); in a window it sets the window's
                           scale, whatever the screen's
      --data-dir=DIR       keep settings, secrets, the log and snapshots in
                           DIR (the caches of GStreamer and Mesa too), and
                           nothing in the XDG folders but the passing file
                           of GStreamer's code compiler (default: see Files)

Output:
      --snapshot-dir=DIR   where SIGUSR1 writes a PNG snapshot of the mirrored
                           screen (default: Snapshots in the data folder),
                           under the next name nothing takes there
                           (snapshot-001.png, snapshot-002.png, ...)
      --snapshot-on-exit   write one more snapshot when the program ends
      --stats-file=FILE    write what was measured (key=value lines) on
                           SIGUSR1 and at the end
      --views-file=FILE    write the views on screen (class, place in pixels,
                           text; a line each) on SIGUSR1 and SIGUSR2, for
                           tools that drive the program from outside
      --replay=TRACE       once the desktop's picture shows, play this touch
                           trace through the pen stack (SIGHUP plays it
                           again); the stats file gives the pen's round trip
                           over the latest playing
  -v, --verbose            show the log on stderr; twice: its info lines too
  -h, --help               show this help and exit
  -V, --version            show the version and exit

Signals:
SIGINT and SIGTERM end the program, as closing its window does; one while it
starts ends it at the start's next step, before it listens or a desktop links.
A second one while it ends ends it at once (the process is gone once the
system has stopped its threads: one writing to a busy disk, the shader
cache's, can hold that up a second or two). SIGHUP plays the --replay trace
again once the last playing ended; without --replay it ends the program as
SIGTERM does. SIGUSR1 writes a snapshot, the stats file and the views file;
SIGUSR2 the views file alone. While the system loads it, before any code of
its own runs (a fraction of a second; seconds on a busy machine), each of them
ends the program, SIGUSR1 and SIGUSR2 too: wait for its first line. A closed
standard output does not end it.

Files:
Without --data-dir the program keeps its things in these folders:
  $XDG_CONFIG_HOME/Vellumix  settings and secrets (default ~/.config)
  $XDG_STATE_HOME/Vellumix   the log (default ~/.local/state)
  $XDG_DATA_HOME/Vellumix    snapshots and the rest (default ~/.local/share)
  $XDG_CACHE_HOME            caches (default ~/.cache)
GStreamer's code compiler (ORC) makes a file for its code in $XDG_RUNTIME_DIR
(else $HOME, $TMPDIR or /tmp), with --data-dir too, and removes it at once.
A snapshot never replaces a file; the stats and views files, and the trace,
each need a file of their own. A stats or views file is refused when it is
read-only, an earlier snapshot, or in a folder the program keeps its files in:
those above (for the caches, $XDG_CACHE_HOME/Vellumix), --data-dir's, or its
resources.

Exit status:
  0  ended by SIGINT, SIGTERM or SIGHUP
  1  the window's display went away while it ran (the stats file is written,
     no snapshot)
  2  a bad option or value (a bad address, port or screen size)
  3  could not start (the cable port is taken, the data folder cannot be
     made or written, --window without a display), or --help or --version
     could not be written
  4  the desktop runs a version or edition that cannot work with this one
  5  its resources are missing or damaged (resources/ beside it, or
     installed)
  128+N  a second signal N while it was ending (130 for SIGINT)
)";
}

// Fills options in place as each option is read, so after an error the options may be partly
// changed. Help and version are reported only after the whole command line has been scanned, and
// before the checks of how options combine.
ParseResult parseProgramOptions(const std::vector<std::string>& args, ProgramOptions& options, std::string* error) {
    // error may be null, and then the message is dropped. Either way the call returns
    // ParseResult::error.
    auto fail = [error](std::string text) {
        if (error) *error = std::move(text);
        return ParseResult::error;
    };
    // Codes start at 256 so they can never equal a short option's character or the ':' and '?'
    // that getopt_long returns.
    enum : int {
        kCablePort = 256, kNoCable, kNoWifi, kNoBonjour, kConnect, kSecret, kWindow, kFullScreen, kHeadless,
        kEdition, kBundleId, kScreen, kScale, kDataDir, kSnapshotDir, kSnapshotOnExit, kStatsFile, kViewsFile,
        kReplay,
    };
    static const option kLong[] = {
        {"cable-port", required_argument, nullptr, kCablePort},
        {"no-cable", no_argument, nullptr, kNoCable},
        {"no-wifi", no_argument, nullptr, kNoWifi},
        {"no-bonjour", no_argument, nullptr, kNoBonjour},
        {"connect", required_argument, nullptr, kConnect},
        {"secret", required_argument, nullptr, kSecret},
        {"window", no_argument, nullptr, kWindow},
        {"fullscreen", no_argument, nullptr, kFullScreen},
        {"headless", no_argument, nullptr, kHeadless},
        {"edition", required_argument, nullptr, kEdition},
        {"bundle-id", required_argument, nullptr, kBundleId},
        {"screen", required_argument, nullptr, kScreen},
        {"scale", required_argument, nullptr, kScale},
        {"data-dir", required_argument, nullptr, kDataDir},
        {"snapshot-dir", required_argument, nullptr, kSnapshotDir},
        {"snapshot-on-exit", no_argument, nullptr, kSnapshotOnExit},
        {"stats-file", required_argument, nullptr, kStatsFile},
        {"views-file", required_argument, nullptr, kViewsFile},
        {"replay", required_argument, nullptr, kReplay},
        {"verbose", no_argument, nullptr, 'v'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    // getopt_long works on a C argument vector it may reorder: a copy of ours.
    std::vector<std::string> storage;
    storage.reserve(args.size() + 1);
    // getopt_long starts reading at index 1, so index 0 holds a program name.
    storage.push_back("vellumix");
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers are taken only after storage is complete, so no later insert can move the
    // strings under them.
    for (auto& arg : storage) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // argc leaves out the terminating null that argv carries, as C expects.
    const int argc = static_cast<int>(storage.size());
    // Our own messages, not getopt's; a fresh scan each call.
    opterr = 0;
    // An optind of 0 makes GNU getopt start over completely, which a second call in the same
    // process needs.
    optind = 0;

    std::optional<std::string> bundleFromEdition;
    std::optional<std::string> bundleIdentifier;
    bool help = false, version = false;
    while (true) {
        // optind is 0 before the first call, and the first option is at index 1. After that it is
        // the index of the next word, so this is the word getopt is about to read, such as
        // "--connect" even when its value follows as a separate word.
        const int previous = std::max(optind, 1);
        // The leading ':' in the option string makes a missing value come back as ':' rather than
        // '?', so the two cases get different messages.
        const int code = getopt_long(argc, argv.data(), ":hVv", kLong, nullptr);
        if (code == -1) break;
        // The option as it was written, for messages.
        const std::string written = previous < argc ? argv[static_cast<size_t>(previous)] : "";
        const std::string name = written.substr(0, written.find('='));
        // optarg is null for options without a value, which then see an empty string.
        const std::string value = optarg ? optarg : "";
        switch (code) {
            case 'h': help = true; break;
            case 'V': version = true; break;
            case 'v': ++options.verbosity; break;
            // A required value is missing. Only --connect and --cable-port have their own wording.
            case ':':
                if (name == "--connect") return fail("option '--connect' needs an address");
                if (name == "--cable-port") return fail("option '--cable-port' needs a port");
                return fail("option '" + pf::shownValue(name) + "' needs a value");
            // Unknown, ambiguous, or given a value it does not take: the written word and optopt
            // go to pf::refusedOptionReason for the wording.
            case '?': return fail(pf::refusedOptionReason(written, optopt, kLong));
            case kCablePort: {
                uint16_t port = 0;
                if (!pf::parsePort(value, true, port)) return fail("bad cable port '" + pf::shownValue(value) + "': expected 0 to 65535");
                options.cablePort = port;
                break;
            }
            case kNoCable: options.cable = false; break;
            case kNoWifi: options.wifi = false; break;
            case kNoBonjour: options.bonjour = false; break;
            case kConnect: {
                std::string address;
                std::optional<uint16_t> port;
                if (!parseAddress(value, address, port))
                    return fail("bad address '" + pf::shownValue(value) +
                                "': expected an IPv4 address such as 192.168.1.20, optionally with :PORT");
                if (!isHostAddress(address))
                    return fail("bad address '" + pf::shownValue(value) + "': not the address of one machine (a desktop's address "
                                "such as 192.168.1.20)");
                options.connectAddress = address;
                options.connectPort = port;
                break;
            }
            case kSecret:
                if (isBlank(value)) return fail("option '--secret' needs the desktop's pairing secret");
                options.secret = value;
                break;
            case kWindow:
            case kFullScreen:
                // Refused in either order: whichever of the two display modes comes second fails.
                if (options.display == ProgramOptions::Display::headless)
                    return fail("--headless cannot go with --window or --fullscreen");
                options.display = ProgramOptions::Display::window;
                if (code == kFullScreen) options.fullScreen = true;
                break;
            case kHeadless:
                if (options.display == ProgramOptions::Display::window)
                    return fail("--headless cannot go with --window or --fullscreen");
                options.display = ProgramOptions::Display::headless;
                break;
            case kEdition:
                // A later --edition replaces an earlier one. It takes effect only if no
                // --bundle-id was given.
                bundleFromEdition = bundleIdentifierForEdition(value);
                if (!bundleFromEdition) return fail("unknown edition '" + pf::shownValue(value) + "': expected basic, mini or pro");
                break;
            case kBundleId:
                if (isBlank(value)) return fail("option '--bundle-id' needs an identifier");
                if (!isReverseDNSName(value))
                    return fail("bad bundle identifier '" + pf::shownValue(value, kMaxBundleIdentifierLength) +
                                "': expected a reverse-DNS name such as com.corvane.Vellumix (letters, digits, '-' "
                                "and '.', at most " + std::to_string(kMaxBundleIdentifierLength) + " characters)");
                // why lives only in this if statement; bundleIdentifierProblem fills it when it
                // returns true.
                if (std::string why; bundleIdentifierProblem(value, why))
                    return fail("bad bundle identifier '" + pf::shownValue(value) + "': " + why);
                bundleIdentifier = value;
                break;
            case kScreen:
                // parseScreen writes options.screenWidth and screenHeight only on success.
                if (!parseScreen(value, options.screenWidth, options.screenHeight))
                    return fail("bad screen size '" + pf::shownValue(value) + "': expected WIDTHxHEIGHT in points, 64 to 8192 each");
                break;
            case kScale: {
                double scale = 0;
                // Both an unparsable value and one outside 1 to 4 end here.
                if (!pf::parseDecimal(value, scale) || scale < 1 || scale > 4)
                    return fail("bad scale '" + pf::shownValue(value) + "': expected a number from 1 to 4");
                options.scale = scale;
                // Tells an explicit "--scale=2" apart from the default 2, which decides below
                // whether the pixels are checked now.
                options.scaleGiven = true;
                break;
            }
            case kDataDir:
                if (isBlank(value)) return fail("option '--data-dir' needs a folder");
                options.dataDirectory = value;
                break;
            case kSnapshotDir:
                if (isBlank(value)) return fail("option '--snapshot-dir' needs a folder");
                options.snapshotDirectory = value;
                break;
            case kSnapshotOnExit: options.snapshotOnExit = true; break;
            case kStatsFile:
                if (isBlank(value)) return fail("option '--stats-file' needs a file");
                options.statsFile = value;
                break;
            case kViewsFile:
                if (isBlank(value)) return fail("option '--views-file' needs a file");
                options.viewsFile = value;
                break;
            case kReplay:
                if (isBlank(value)) return fail("option '--replay' needs a trace file");
                options.replayTrace = value;
                break;
            default: return fail("unknown option '" + pf::shownValue(written) + "' (see --help)");
        }
    }
    // The program takes no operands (after "--" neither).
    if (optind < argc) return fail("unexpected argument '" + pf::shownValue(argv[static_cast<size_t>(optind)]) + "' (see --help)");
    // Help wins over version when both are given, and both come before the checks below, so
    // "--help --no-cable --no-wifi" still prints help.
    if (help) return ParseResult::help;
    if (version) return ParseResult::version;
    // --bundle-id wins over --edition whatever their order. With neither, the identifier keeps its
    // default.
    if (bundleIdentifier)
        options.bundleIdentifier = *bundleIdentifier;
    else if (bundleFromEdition)
        options.bundleIdentifier = *bundleFromEdition;
    // Combinations are checked only once every option is read, so the order on the command line
    // does not matter.
    if (!options.cable && !options.wifi) return fail("--no-cable and --no-wifi leave no way to reach the desktop");
    if (options.connectAddress && !options.wifi) return fail("--connect needs Wi-Fi, which --no-wifi turns off");
    if (options.secret && !options.connectAddress) return fail("--secret goes with --connect: it is that desktop's");
    // In a window without --scale the scale is the screen's, known once the window is there: the
    // size is checked then (screenPixelProblem); headless, it is the default's.
    if (options.scaleGiven || options.display == ProgramOptions::Display::headless) {
        // Headless without --scale is checked at the default scale 2: the default 1024x768 gives
        // 2048x1536 pixels and passes.
        if (std::string problem = screenPixelProblem({options.screenWidth, options.screenHeight}, options.scale);
            !problem.empty())
            return fail(problem);
    }
    // Only an explicit --window or --fullscreen is checked here; the automatic choice is not.
    if (options.display == ProgramOptions::Display::window) {
        if (std::string problem = windowSizeProblem(options); !problem.empty()) return fail(problem);
    }
    // One file named twice would have one of its uses written over the other's (the trace by the
    // stats, say): each file has one use.
    const std::pair<const std::optional<std::string>*, const char*> uses[] = {
        {&options.replayTrace, "--replay"}, {&options.statsFile, "--stats-file"}, {&options.viewsFile, "--views-file"}};
    // Checks each of the three pairs once (i < j). The message names the later option's path.
    for (size_t i = 0; i < std::size(uses); ++i)
        for (size_t j = i + 1; j < std::size(uses); ++j)
            if (*uses[i].first && *uses[j].first && pf::sameFile(**uses[i].first, **uses[j].first))
                return fail(std::string(uses[i].second) + " and " + uses[j].second + " name the same file " +
                            pf::shownValue(**uses[j].first, pf::kShownPathLength) + ": each needs a file of its own");
    // Files named on the command line are checked now, not when first used minutes later.
    for (const auto& [file, what] : {std::pair{&options.statsFile, "the stats file "}, {&options.viewsFile, "the views file "}}) {
        // Only files that were named are checked.
        if (!*file) continue;
        if (std::string why = pf::fileToWriteProblem(**file); !why.empty())
            return fail("cannot write " + std::string(what) + pf::shownValue(**file, pf::kShownPathLength) + ": " + why);
    }
    if (options.replayTrace) {
        std::string why;
        bool unreadable = false;
        // The trace is loaded now only to check it. unreadable chooses between a file that cannot
        // be read and one whose contents cannot be replayed.
        if (!loadReplayTrace(*options.replayTrace, &why, &unreadable))
            return fail((unreadable ? "cannot read the trace " : "cannot replay ") +
                        pf::shownValue(*options.replayTrace, pf::kShownPathLength) + ": " + why);
    }
    // The snapshot folder is checked only when it was named; the default folder is not checked
    // here.
    if (options.snapshotDirectory) {
        if (std::string why = pf::folderToWriteProblem(*options.snapshotDirectory); !why.empty())
            return fail("cannot write snapshots into " + pf::shownValue(*options.snapshotDirectory, pf::kShownPathLength) +
                        ": " + why);
    }
    // Reached only when every value and combination has passed.
    return ParseResult::run;
}

}  // namespace vx
