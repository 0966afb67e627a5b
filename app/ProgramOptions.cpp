#include "ProgramOptions.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "CorvaKit/Utils/TBAppInfo.h"

namespace vx {

namespace {

bool parseNumber(const std::string& text, double& out) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(value)) return false;
    out = value;
    return true;
}

bool parsePort(const std::string& text, bool allowZero, uint16_t& out) {
    if (text.empty() || text.size() > 5) return false;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535 || (value == 0 && !allowZero)) return false;
    out = static_cast<uint16_t>(value);
    return true;
}

bool parseScreen(const std::string& text, double& width, double& height) {
    size_t x = text.find('x');
    if (x == std::string::npos) return false;
    double w = 0, h = 0;
    if (!parseNumber(text.substr(0, x), w) || !parseNumber(text.substr(x + 1), h)) return false;
    if (w < 64 || h < 64 || w > 8192 || h > 8192) return false;
    width = w;
    height = h;
    return true;
}

}  // namespace

std::optional<std::string> bundleIdentifierForEdition(const std::string& edition) {
    if (edition == "basic") return "com.corvane.Vellumix";
    if (edition == "mini") return "com.corvane.Vellumix-Mini";
    if (edition == "pro") return "com.corvane.VellumixQuarto";
    return std::nullopt;
}

bool parseAddress(const std::string& text, std::string& address, std::optional<uint16_t>& port) {
    std::string host = text;
    std::optional<uint16_t> parsedPort;
    size_t colon = text.find(':');
    if (colon != std::string::npos) {
        host = text.substr(0, colon);
        uint16_t p = 0;
        if (!parsePort(text.substr(colon + 1), false, p)) return false;
        parsedPort = p;
    }
    in_addr parsed{};
    if (host.empty() || host.size() > 15 || inet_pton(AF_INET, host.c_str(), &parsed) != 1) return false;
    address = host;
    port = parsedPort;
    return true;
}

std::string programVersion() { return "vellumix " + TBAppVersionString(); }

std::string programUsage() {
    return R"(Usage: vellumix [OPTION]...
The tablet side of Vellumix: mirrors a desktop's screen and sends it pen input.

It listens for the desktop on the cable port and browses for it with Bonjour; once connected it
shows the desktop's screen and sends the pen strokes it is given.

Connection:
      --cable-port=PORT    listen for the desktop on this cable port on 127.0.0.1
                           (default 44556 plus the identity's offset; 0 picks a free one)
      --no-cable           do not listen on the cable port
      --no-wifi            do not browse for desktops or connect over Wi-Fi
      --no-bonjour         do not browse for desktops (Wi-Fi only by --connect)
      --connect=ADDR[:PORT]
                           connect over Wi-Fi to the desktop at this IPv4 address
                           (default port 44555 plus the identity's offset)
      --secret=SECRET      the desktop's pairing secret for --connect, as its QR code shows it

Display:
      --window             show the desktop's screen in a window (the default when a display
                           is there: $WAYLAND_DISPLAY or $DISPLAY); the pen, touches and the
                           mouse on the window draw on the desktop
      --fullscreen         the window fills the screen
      --headless           no window, even with a display: the screen is drawn off screen
                           (snapshots still work) and pen input comes only from --replay

Device:
      --edition=NAME       basic, mini or pro: the edition's bundle identifier
      --bundle-id=ID       the bundle identifier (decides the edition; a last component
                           "id<N>" moves every port by N+1)
      --screen=WxH         screen size in points (default 1024x768); with a window, the
                           window's size to start with
      --scale=S            pixels per point (default 2); with a window, the window's own
      --data-dir=DIR       keep settings, secrets and the log in DIR
                           (default: $XDG_DATA_HOME/Vellumix and $XDG_CACHE_HOME/Vellumix)

Output:
      --snapshot-dir=DIR   where SIGUSR1 writes a PNG snapshot of the mirrored screen
                           (default: Snapshots in the data folder)
      --snapshot-on-exit   write one more snapshot when the program ends
      --stats-file=FILE    write what was measured (key=value lines) on SIGUSR1 and at the end
      --views-file=FILE    write the views on screen (class, place in pixels, text; a line
                           each) on SIGUSR1 and SIGUSR2, for tools that drive the program
                           from outside
      --replay=TRACE       once the desktop's picture shows, play this touch trace through
                           the pen stack (SIGHUP plays it again); the stats file gives the
                           pen's round trip over the latest playing
  -v, --verbose            show the log on stderr; twice: its info lines too
  -h, --help               show this help and exit
  -V, --version            show the version and exit

Signals: SIGINT and SIGTERM end the program, as closing its window does; SIGUSR1 writes a
snapshot, the stats file and the views file; SIGUSR2 the views file alone; SIGHUP plays the
--replay trace again once the last playing ended.

Exit status:
  0  ended by SIGINT or SIGTERM
  2  a bad option or value (a bad address, port or screen size)
  3  could not start (the cable port is taken, the data folder cannot be made, --window
     without a display)
  4  the desktop runs a version or edition that cannot work with this one
)";
}

ParseResult parseProgramOptions(const std::vector<std::string>& args, ProgramOptions& options, std::string* error) {
    auto fail = [error](std::string text) {
        if (error) *error = std::move(text);
        return ParseResult::error;
    };
    std::optional<std::string> bundleFromEdition;
    std::optional<std::string> bundleIdentifier;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::string value;
        bool hasValue = false;
        if (arg.rfind("--", 0) == 0) {
            size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                hasValue = true;
            }
        }
        auto takeValue = [&](std::string& out) -> bool {
            if (hasValue) {
                out = value;
                return true;
            }
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        auto noValue = [&]() { return !hasValue; };

        if (arg == "-h" || arg == "--help") return ParseResult::help;
        if (arg == "-V" || arg == "--version") return ParseResult::version;
        if (arg == "-v" || arg == "--verbose") {
            if (!noValue()) return fail("option '--verbose' takes no value");
            ++options.verbosity;
        } else if (arg == "-vv") {
            options.verbosity += 2;
        } else if (arg == "--no-cable") {
            if (!noValue()) return fail("option '--no-cable' takes no value");
            options.cable = false;
        } else if (arg == "--no-wifi") {
            if (!noValue()) return fail("option '--no-wifi' takes no value");
            options.wifi = false;
        } else if (arg == "--no-bonjour") {
            if (!noValue()) return fail("option '--no-bonjour' takes no value");
            options.bonjour = false;
        } else if (arg == "--window" || arg == "--fullscreen" || arg == "--headless") {
            if (!noValue()) return fail("option '" + arg + "' takes no value");
            if (arg == "--headless") {
                if (options.display == ProgramOptions::Display::window)
                    return fail("--headless cannot go with --window or --fullscreen");
                options.display = ProgramOptions::Display::headless;
            } else {
                if (options.display == ProgramOptions::Display::headless)
                    return fail("--headless cannot go with --window or --fullscreen");
                options.display = ProgramOptions::Display::window;
                if (arg == "--fullscreen") options.fullScreen = true;
            }
        } else if (arg == "--snapshot-on-exit") {
            if (!noValue()) return fail("option '--snapshot-on-exit' takes no value");
            options.snapshotOnExit = true;
        } else if (arg == "--cable-port") {
            uint16_t port = 0;
            if (!takeValue(value)) return fail("option '--cable-port' needs a port");
            if (!parsePort(value, true, port)) return fail("bad cable port '" + value + "': expected 0 to 65535");
            options.cablePort = port;
        } else if (arg == "--connect") {
            if (!takeValue(value)) return fail("option '--connect' needs an address");
            std::string address;
            std::optional<uint16_t> port;
            if (!parseAddress(value, address, port))
                return fail("bad address '" + value + "': expected an IPv4 address such as 192.168.1.20, optionally with :PORT");
            options.connectAddress = address;
            options.connectPort = port;
        } else if (arg == "--secret") {
            if (!takeValue(value)) return fail("option '--secret' needs a value");
            options.secret = value;
        } else if (arg == "--edition") {
            if (!takeValue(value)) return fail("option '--edition' needs a name");
            bundleFromEdition = bundleIdentifierForEdition(value);
            if (!bundleFromEdition) return fail("unknown edition '" + value + "': expected basic, mini or pro");
        } else if (arg == "--bundle-id") {
            if (!takeValue(value) || value.empty()) return fail("option '--bundle-id' needs an identifier");
            bundleIdentifier = value;
        } else if (arg == "--screen") {
            if (!takeValue(value)) return fail("option '--screen' needs a size");
            if (!parseScreen(value, options.screenWidth, options.screenHeight))
                return fail("bad screen size '" + value + "': expected WIDTHxHEIGHT in points, 64 to 8192 each");
        } else if (arg == "--scale") {
            if (!takeValue(value)) return fail("option '--scale' needs a number");
            double scale = 0;
            if (!parseNumber(value, scale) || scale < 1 || scale > 4)
                return fail("bad scale '" + value + "': expected a number from 1 to 4");
            options.scale = scale;
        } else if (arg == "--data-dir") {
            if (!takeValue(value) || value.empty()) return fail("option '--data-dir' needs a folder");
            options.dataDirectory = value;
        } else if (arg == "--snapshot-dir") {
            if (!takeValue(value) || value.empty()) return fail("option '--snapshot-dir' needs a folder");
            options.snapshotDirectory = value;
        } else if (arg == "--stats-file") {
            if (!takeValue(value) || value.empty()) return fail("option '--stats-file' needs a file");
            options.statsFile = value;
        } else if (arg == "--views-file") {
            if (!takeValue(value) || value.empty()) return fail("option '--views-file' needs a file");
            options.viewsFile = value;
        } else if (arg == "--replay") {
            if (!takeValue(value) || value.empty()) return fail("option '--replay' needs a trace file");
            options.replayTrace = value;
        } else {
            return fail("unknown option '" + args[i] + "' (see --help)");
        }
    }
    if (bundleIdentifier)
        options.bundleIdentifier = *bundleIdentifier;
    else if (bundleFromEdition)
        options.bundleIdentifier = *bundleFromEdition;
    if (!options.cable && !options.wifi) return fail("--no-cable and --no-wifi leave no way to reach the desktop");
    if (options.connectAddress && !options.wifi) return fail("--connect needs Wi-Fi, which --no-wifi turns off");
    const double pixelWidth = options.screenWidth * options.scale, pixelHeight = options.screenHeight * options.scale;
    if (pixelWidth > 16384 || pixelHeight > 16384)
        return fail("screen too large: at most 16384 pixels a side (size times scale)");
    return ParseResult::run;
}

}  // namespace vx
