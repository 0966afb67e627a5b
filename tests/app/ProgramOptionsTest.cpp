// The vellumix command line: what it takes, and one clear line for what it refuses.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "ChildProcess.h"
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
        {{"--snapshot-dir=/nonexistent-folder/shots"}, "cannot write snapshots into /nonexistent-folder/shots: no folder /nonexistent-folder"},
        // Only a regular file is replaced: never a device, even by root.
        {{"--stats-file=/dev/full"}, "cannot write the stats file /dev/full: it is not a regular file"},
        {{"--views-file=/dev/null"}, "cannot write the views file /dev/null: it is not a regular file"},
        {{"--stats-file=/proc/1"}, "cannot write the stats file /proc/1: it is a folder"},
        {{"--replay=/dev/zero"}, "cannot read the trace /dev/zero: it is not a regular file"},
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
        // The identifier names the settings' files: a reverse-DNS name, and a short one.
        {{"--bundle-id=../../../escape"}, "bad bundle identifier '../../../escape': expected a reverse-DNS name"},
        {{"--bundle-id=com.corvane/Vellumix"}, "expected a reverse-DNS name"},
        {{"--bundle-id=com..corvane"}, "expected a reverse-DNS name"},
        {{"--bundle-id=.com.corvane"}, "expected a reverse-DNS name"},
        {{"--bundle-id=com.corvane."}, "expected a reverse-DNS name"},
        {{"--bundle-id=Vellumix"}, "expected a reverse-DNS name"},
        {{"--bundle-id=com.corvane.Vellum ix"}, "expected a reverse-DNS name"},
        {{"--bundle-id=com.corvane_x.Vellumix"}, "expected a reverse-DNS name"},
        {{"--bundle-id=com." + std::string(100000, 'x')}, "at most 128 characters"},
        // A pairing secret is for the desktop --connect names.
        {{"--connect=10.0.0.7", "--secret="}, "option '--secret' needs the desktop's pairing secret"},
        {{"--connect=10.0.0.7", "--secret= "}, "option '--secret' needs the desktop's pairing secret"},
        {{"--secret=1-2-3-4"}, "--secret goes with --connect"},
        // No desktop is at an address that is no one machine's.
        {{"--connect=255.255.255.255"}, "bad address '255.255.255.255': not the address of one machine"},
        {{"--connect=0.0.0.0"}, "bad address '0.0.0.0': not the address of one machine"},
        {{"--connect=0.1.2.3:4000"}, "not the address of one machine"},
        {{"--connect=224.0.0.251"}, "not the address of one machine"},
        // A blank file name names no file.
        {{"--stats-file= "}, "option '--stats-file' needs a file"},
        {{"--views-file=\t"}, "option '--views-file' needs a file"},
        {{"--replay= "}, "option '--replay' needs a trace file"},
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

// A value of any length is echoed in a refusal as the bundle identifier's is: its first 128
// bytes, never half a character, then "..."; a path's first 1024. The line stays one a person reads.
TEST(ProgramOptions, ARefusalCutsALongValueAsTheBundleIdentifiersIs) {
    const std::string huge(128 * 1024, 'x');
    // Two-byte characters across the cut: the cut falls before the one it would halve.
    std::string accents;
    while (accents.size() < 200) accents += "x\xc3\xa9";
    const struct {
        std::vector<std::string> args;
        std::string says;  // the line up to the cut value's end
    } cases[] = {
        {{"--bundle-id=com." + huge}, "bad bundle identifier 'com." + huge.substr(0, 124) + "...': expected"},
        {{"--connect=" + huge}, "bad address '" + huge.substr(0, 128) + "...': expected"},
        {{"--cable-port=" + huge}, "bad cable port '" + huge.substr(0, 128) + "...': expected"},
        {{"--screen=" + huge}, "bad screen size '" + huge.substr(0, 128) + "...': expected"},
        {{"--scale=" + huge}, "bad scale '" + huge.substr(0, 128) + "...': expected"},
        {{"--edition=" + huge}, "unknown edition '" + huge.substr(0, 128) + "...': expected"},
        {{"--edition=" + accents}, "unknown edition '" + accents.substr(0, 127) + "...': expected"},
        {{"--" + huge}, "unknown option '--" + huge.substr(0, 126) + "...' (see --help)"},
        {{"--verbose=" + huge}, "option '--verbose' takes no value"},
        {{huge}, "unexpected argument '" + huge.substr(0, 128) + "...' (see --help)"},
        {{"--stats-file=/nonexistent-folder/" + huge},
         "cannot write the stats file /nonexistent-folder/" + huge.substr(0, 1024 - 20) + "...: "},
        {{"--replay=/nonexistent-folder/" + huge}, "cannot read the trace /nonexistent-folder/" + huge.substr(0, 1024 - 20) + "...: "},
        {{"--snapshot-dir=/nonexistent-folder/" + huge},
         "cannot write snapshots into /nonexistent-folder/" + huge.substr(0, 1024 - 20) + "...: "},
    };
    for (const auto& c : cases) {
        ProgramOptions o;
        std::string error;
        SCOPED_TRACE(c.args[0].substr(0, 24));
        EXPECT_EQ(parse(c.args, o, &error), ParseResult::error);
        EXPECT_EQ(error.substr(0, c.says.size()), c.says);
        EXPECT_LT(error.size(), 1200u) << error.substr(0, 200);
    }
}

// The files the options name are checked at start the one way the program writes them: only a
// regular file, or nothing in a folder that is there, is ever replaced. A named pipe, a link or a
// folder there is refused with one line (never turned into a plain file), and a pipe named as the
// trace is refused without waiting for a writer.
TEST(ProgramOptions, NamedFilesAreRegularFilesOrNothing) {
    app_test::TempFolder dir;
    const std::string d = dir.path();
    ASSERT_EQ(::mkfifo((d + "/pipe").c_str(), 0600), 0);
    std::ofstream(d + "/file") << "kept\n";
    std::filesystem::create_symlink(d + "/file", d + "/link");
    std::filesystem::create_directory(d + "/folder");
    std::filesystem::create_symlink(d + "/gone", d + "/dangling");
    std::filesystem::copy_file(kTrace, d + "/trace");
    ASSERT_EQ(::link((d + "/trace").c_str(), (d + "/trace-too").c_str()), 0);
    // Made read-only by the person: refused for root as well, who could write it.
    std::ofstream(d + "/read-only") << "kept\n";
    ASSERT_EQ(::chmod((d + "/read-only").c_str(), 0444), 0);
    const struct {
        std::vector<std::string> args;
        std::string says;  // empty: taken
    } cases[] = {
        {{"--stats-file=" + d + "/file", "--views-file=" + d + "/new", "--snapshot-dir=" + d + "/shots"}, ""},
        {{"--snapshot-dir=" + d + "/folder"}, ""},
        {{"--stats-file=" + d + "/pipe"}, "cannot write the stats file " + d + "/pipe: it is not a regular file"},
        {{"--stats-file=" + d + "/link"}, "cannot write the stats file " + d + "/link: it is a symbolic link"},
        {{"--views-file=" + d + "/pipe"}, "cannot write the views file " + d + "/pipe: it is not a regular file"},
        {{"--views-file=" + d + "/link"}, "cannot write the views file " + d + "/link: it is a symbolic link"},
        {{"--views-file=" + d + "/folder"}, "cannot write the views file " + d + "/folder: it is a folder"},
        {{"--replay=" + d + "/pipe"}, "cannot read the trace " + d + "/pipe: it is not a regular file"},
        {{"--snapshot-dir=" + d + "/pipe"}, "cannot write snapshots into " + d + "/pipe: it is not a folder"},
        {{"--snapshot-dir=" + d + "/none/shots"}, "cannot write snapshots into " + d + "/none/shots: no folder " + d + "/none"},
        {{"--snapshot-dir=" + d + "/dangling"}, "cannot write snapshots into " + d + "/dangling: it is a symbolic link to nothing"},
        // One file has one use: the trace is never written over by what is measured.
        {{"--replay=" + d + "/trace", "--stats-file=" + d + "/trace"},
         "--replay and --stats-file name the same file " + d + "/trace: each needs a file of its own"},
        {{"--views-file=" + d + "/trace-too", "--replay=" + d + "/trace"},
         "--replay and --views-file name the same file " + d + "/trace-too: each needs a file of its own"},
        {{"--stats-file=" + d + "/new", "--views-file=" + d + "/folder/../new"},
         "--stats-file and --views-file name the same file " + d + "/folder/../new: each needs a file of its own"},
        {{"--replay=" + d + "/trace", "--stats-file=" + d + "/new", "--views-file=" + d + "/file"}, ""},
        {{"--stats-file=" + d + "/read-only"}, "cannot write the stats file " + d + "/read-only: it is read-only"},
        {{"--views-file=" + d + "/read-only"}, "cannot write the views file " + d + "/read-only: it is read-only"},
    };
    for (const auto& c : cases) {
        ProgramOptions o;
        std::string error;
        EXPECT_EQ(parse(c.args, o, &error), c.says.empty() ? ParseResult::run : ParseResult::error) << c.args[0] << ": " << error;
        EXPECT_EQ(error, c.says) << c.args[0];
    }
    struct stat st {};
    ASSERT_EQ(::lstat((d + "/pipe").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_TRUE(std::filesystem::is_symlink(d + "/link"));
    EXPECT_FALSE(std::filesystem::exists(d + "/shots")) << "checking makes nothing";
}

}  // namespace
