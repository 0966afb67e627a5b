// The command line of the vellumix program.
//
//     vx::ProgramOptions options;
//     std::string error;
//     switch (vx::parseProgramOptions(args, options, &error)) { ... }
//
// Exit codes of the program (documented in --help and the README).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vx {

enum ExitCode : int {
    kExitOK = 0,           // ended by SIGINT or SIGTERM (or --help, --version)
    kExitDisplayLost = 1,  // the display (the X server, the Wayland compositor) went away while it ran
    kExitUsage = 2,        // a bad option or value: a bad address, screen size, port...
    kExitCannotStart = 3,  // the cable port cannot be listened on, the data folder cannot be made or written
    kExitIncompatible = 4, // the desktop runs a version or edition this one cannot work with
    kExitNoResources = 5,  // its resources (shaders, texts) are neither beside it nor installed, or damaged
};

struct ProgramOptions {
    // Device.
    std::string bundleIdentifier = "com.corvane.Vellumix";
    double screenWidth = 1024;
    double screenHeight = 768;
    double scale = 2;
    bool scaleGiven = false;  // --scale: in a window too (else the screen's scale there)
    std::optional<std::string> dataDirectory;

    // Connection.
    bool cable = true;
    std::optional<uint16_t> cablePort;  // none: the identity's (44556 + offset); 0: any free port
    bool wifi = true;
    bool bonjour = true;  // browse for desktops (else Wi-Fi only by --connect)
    std::optional<std::string> connectAddress;  // dotted IPv4
    std::optional<uint16_t> connectPort;        // none: the identity's Wi-Fi port
    std::optional<std::string> secret;

    // Display: a window when a display is there (or when asked for), else none.
    enum class Display { automatic, window, headless };
    Display display = Display::automatic;
    bool fullScreen = false;

    // Output.
    std::optional<std::string> snapshotDirectory;
    bool snapshotOnExit = false;
    std::optional<std::string> statsFile;
    std::optional<std::string> viewsFile;
    std::optional<std::string> replayTrace;
    int verbosity = 0;
};

enum class ParseResult { run, help, version, error };

// args: the arguments after the program name. On error, `error` holds one line without the
// program's name.
ParseResult parseProgramOptions(const std::vector<std::string>& args, ProgramOptions& options, std::string* error);

std::string programUsage();
std::string programVersion();

// The smallest window, in points, at which every screen of the bundle's edition lays out: the
// tablet's sidebar needs 540 points of height in its compact layout, the phone's pages fit 640x480.
// The window system keeps the window at least this large.
struct WindowSize {
    double width, height;
};
WindowSize minimumWindowSize(const std::string& bundleIdentifier);
// Why the options' screen cannot be a window's ("" when it can): smaller than the edition's
// smallest window.
std::string windowSizeProblem(const ProgramOptions& options);
// Empty when a screen of these points at this scale is within the pixels the program draws (at
// most 4096 a side), else the line that says it is too large.
std::string screenPixelProblem(WindowSize points, double scale);
// The longest side in points a screen may have at this scale.
double largestPointSide(double scale);

// "basic", "mini", "pro" -> the edition's bundle identifier.
std::optional<std::string> bundleIdentifierForEdition(const std::string& edition);
// "ADDR" or "ADDR:PORT" with ADDR a dotted IPv4 address and PORT 1..65535.
bool parseAddress(const std::string& text, std::string& address, std::optional<uint16_t>& port);

}  // namespace vx
