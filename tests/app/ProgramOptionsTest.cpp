// The vellumix command line: what it takes, and one clear line for what it refuses.
#include <gtest/gtest.h>

#include "ProgramOptions.h"

namespace {

using vx::ParseResult;
using vx::ProgramOptions;

const std::string kTrace = std::string(VX_SOURCE_ROOT) + "/testing/DesktopSim/demo-strokes.trace";

ParseResult parse(std::vector<std::string> args, ProgramOptions& options, std::string* error = nullptr) {
    return vx::parseProgramOptions(args, options, error);
}

TEST(ProgramOptions, TakesTheDocumentedOptionsInBothSpellings) {
    ProgramOptions o;
    ASSERT_EQ(parse({"--cable-port", "0", "--connect=10.0.0.7:4000", "--secret", "1-2-3-4", "--edition=pro",
                     "--screen=1366x1024", "--scale", "1.5", "--data-dir=state", "--snapshot-dir", "shots",
                     "--snapshot-on-exit", "--stats-file=stats.txt", "--replay", kTrace, "-v", "--verbose",
                     "--no-bonjour"},
                    o),
              ParseResult::run);
    EXPECT_EQ(o.cablePort, uint16_t{0});
    EXPECT_EQ(o.connectAddress, "10.0.0.7");
    EXPECT_EQ(o.connectPort, uint16_t{4000});
    EXPECT_EQ(o.secret, "1-2-3-4");
    EXPECT_EQ(o.bundleIdentifier, "com.corvane.VellumixQuarto");
    EXPECT_EQ(o.screenWidth, 1366);
    EXPECT_EQ(o.screenHeight, 1024);
    EXPECT_EQ(o.scale, 1.5);
    EXPECT_EQ(o.dataDirectory, "state");
    EXPECT_TRUE(o.snapshotOnExit);
    EXPECT_EQ(o.replayTrace, kTrace);
    EXPECT_EQ(o.verbosity, 2);
    EXPECT_FALSE(o.bonjour);
    EXPECT_TRUE(o.wifi);
    EXPECT_TRUE(o.cable);

    // A bundle identifier given outright wins over an edition, wherever it stands.
    ProgramOptions b;
    ASSERT_EQ(parse({"--bundle-id=com.corvane.Vellumix.id4", "--edition=mini"}, b), ParseResult::run);
    ProgramOptions highest;
    EXPECT_EQ(parse({"--bundle-id=com.corvane.Vellumix.id20978"}, highest), ParseResult::run);
    EXPECT_EQ(b.bundleIdentifier, "com.corvane.Vellumix.id4");

    // A window: when a display is there by default, on request, full screen (a window too), or none.
    const struct {
        std::vector<std::string> args;
        ProgramOptions::Display display;
        bool fullScreen;
    } displays[] = {
        {{}, ProgramOptions::Display::automatic, false},
        {{"--window"}, ProgramOptions::Display::window, false},
        {{"--fullscreen"}, ProgramOptions::Display::window, true},
        {{"--window", "--fullscreen"}, ProgramOptions::Display::window, true},
        {{"--headless"}, ProgramOptions::Display::headless, false},
    };
    for (const auto& c : displays) {
        ProgramOptions d;
        ASSERT_EQ(parse(c.args, d), ParseResult::run) << ::testing::PrintToString(c.args);
        EXPECT_EQ(d.display, c.display) << ::testing::PrintToString(c.args);
        EXPECT_EQ(d.fullScreen, c.fullScreen) << ::testing::PrintToString(c.args);
    }

    // A window as small as the edition's smallest one; without a window any screen.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--window", "--screen=640x540"},
             {"--window", "--edition=mini", "--screen=640x480"},
             {"--headless", "--screen=320x200"},
             {"--screen=320x200"},  // no window unless a display turns out to be there
             // In a window the screen's scale decides, checked once the window is there.
             {"--window", "--screen=2560x1440"},
         }) {
        ProgramOptions w;
        std::string error;
        EXPECT_EQ(parse(args, w, &error), ParseResult::run) << ::testing::PrintToString(args) << ": " << error;
    }

    ProgramOptions h;
    EXPECT_EQ(parse({"--screen=800x600", "--help"}, h), ParseResult::help);
    EXPECT_EQ(parse({"-V"}, h), ParseResult::version);

    // Short options bundle and repeat; "--" ends the options.
    const struct {
        std::vector<std::string> args;
        int verbosity;
    } verbose[] = {
        {{"-vv"}, 2}, {{"-v", "-v", "-v"}, 3}, {{"-v", "--verbose"}, 2}, {{"--no-bonjour", "--"}, 0}, {{"-v", "--"}, 1},
    };
    for (const auto& c : verbose) {
        ProgramOptions v;
        ASSERT_EQ(parse(c.args, v), ParseResult::run) << ::testing::PrintToString(c.args);
        EXPECT_EQ(v.verbosity, c.verbosity) << ::testing::PrintToString(c.args);
    }
    ProgramOptions hv;
    EXPECT_EQ(parse({"-vh"}, hv), ParseResult::help);
}

TEST(ProgramOptions, RefusesBadValuesWithOneLineNamingThem) {
    const struct {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"--connect=300.1.1.1"}, "bad address '300.1.1.1'"},
        {{"--connect=1.2.3"}, "bad address"},
        {{"--connect=desk.local"}, "bad address"},
        {{"--connect=10.0.0.7:0"}, "bad address"},
        {{"--connect=10.0.0.7:65536"}, "bad address"},
        {{"--connect=10.0.0.7:"}, "bad address"},
        {{"--connect"}, "needs an address"},
        {{"--cable-port=70000"}, "bad cable port"},
        {{"--cable-port=-1"}, "bad cable port"},
        {{"--screen=10x10"}, "bad screen size"},
        {{"--screen=1024"}, "bad screen size"},
        {{"--screen=nanx768"}, "bad screen size"},
        {{"--scale=0"}, "bad scale"},
        {{"--scale=inf"}, "bad scale"},
        {{"--screen=8192x8192", "--scale=4"}, "screen too large"},
        {{"--screen=4097x600", "--scale=1"}, "at most 4096 pixels a side"},
        {{"--headless", "--screen=2049x600"}, "screen too large: 4098x1200 pixels at scale 2.00"},
        // A window is never smaller than the edition's smallest, in which every screen fits.
        {{"--window", "--screen=640x539"}, "screen too small for a window: at least 640x540 points"},
        {{"--screen=639x600", "--window"}, "screen too small for a window: at least 640x540 points"},
        {{"--fullscreen", "--edition=pro", "--screen=640x480"}, "screen too small for a window"},
        {{"--window", "--edition=mini", "--screen=640x479"}, "at least 640x480 points"},
        {{"--edition=octavo"}, "unknown edition"},
        {{"--no-cable", "--no-wifi"}, "no way to reach the desktop"},
        {{"--no-wifi", "--connect=10.0.0.7"}, "--connect needs Wi-Fi"},
        {{"--verbose=2"}, "takes no value"},
        {{"--window=yes"}, "takes no value"},
        {{"--headless", "--window"}, "--headless cannot go with --window"},
        {{"--fullscreen", "--headless"}, "--headless cannot go with --window"},
        {{"--frobnicate"}, "unknown option '--frobnicate'"},
        {{"desk"}, "unexpected argument 'desk'"},
        // Numbers are plain decimals: no blanks, hex, signs or exponents.
        {{"--scale= 2"}, "bad scale"},
        {{"--scale=0x2"}, "bad scale"},
        {{"--scale=+2"}, "bad scale"},
        {{"--scale=2e0"}, "bad scale"},
        {{"--screen= 800x600"}, "bad screen size"},
        {{"--screen=800x 600"}, "bad screen size"},
        {{"--screen=0x320x0x200"}, "bad screen size"},
        {{"--cable-port= 80"}, "bad cable port"},
        // Files named on the command line are checked at start.
        {{"--stats-file=/nonexistent-folder/stats.txt"}, "cannot write the stats file /nonexistent-folder/stats.txt"},
        {{"--stats-file=/proc/version/stats.txt"}, "cannot write the stats file"},
        {{"--stats-file=/"}, "cannot write the stats file"},
        {{"--views-file=/nonexistent-folder/views.txt"}, "cannot write the views file /nonexistent-folder/views.txt"},
        {{"--replay=/nonexistent-folder/a.trace"}, "cannot read the trace /nonexistent-folder/a.trace: no such file"},
        {{"--replay=/"}, "cannot read the trace /: it is a folder"},
        {{"--replay=" + std::string(VX_SOURCE_ROOT) + "/README.md"}, "cannot replay " + std::string(VX_SOURCE_ROOT) + "/README.md: line "},
        {{"--snapshot-dir=/proc/version"}, "cannot write snapshots into /proc/version: it is not a folder"},
        {{"--snapshot-dir=/proc/version/shots"}, "cannot write snapshots into /proc/version/shots: no folder /proc/version"},
        // Blank folders and identifiers are refused, not made.
        {{"--data-dir= "}, "option '--data-dir' needs a folder"},
        {{"--snapshot-dir=\t"}, "option '--snapshot-dir' needs a folder"},
        {{"--bundle-id=  "}, "option '--bundle-id' needs an identifier"},
        // The identity's port offset comes only from a plain number that keeps every port in range.
        {{"--bundle-id=com.corvane.Vellumix.id0x10"}, "bad bundle identifier 'com.corvane.Vellumix.id0x10'"},
        {{"--bundle-id=com.corvane.Vellumix.id-1"}, "bad bundle identifier"},
        {{"--bundle-id=com.corvane.Vellumix.id99999999999999999999"}, "bad bundle identifier"},
        {{"--bundle-id=com.corvane.Vellumix.id20979"}, "a number from 0 to 20978"},
        {{"--bundle-id=id"}, "bad bundle identifier"},
        // An abbreviation that fits several options names them.
        {{"--he"}, "option '--he' is ambiguous: it could be --headless, --help"},
        {{"--no"}, "it could be --no-cable, --no-wifi, --no-bonjour"},
        // "--" ends the options: what follows is no option, and the program takes no operands.
        {{"--", "--help"}, "unexpected argument '--help'"},
        {{"--no-bonjour", "--", "x"}, "unexpected argument 'x'"},
    };
    for (const auto& c : cases) {
        ProgramOptions o;
        std::string error;
        EXPECT_EQ(parse(c.args, o, &error), ParseResult::error) << c.args[0];
        EXPECT_NE(error.find(c.says), std::string::npos) << c.args[0] << " said: " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << "not one line: " << error;
    }
}

}  // namespace
