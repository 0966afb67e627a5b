// Where the program keeps its things, as a person and a packager see it: everything in --data-dir
// when given and nothing in the XDG folders; else settings and secrets in $XDG_CONFIG_HOME, the log
// in $XDG_STATE_HOME, the settings of an older version moved there once; a folder that cannot be
// written is one line at start, and the program goes on.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Platform/Foundation/Value.h"
#include "ProgramOptions.h"

namespace app_test {
namespace {

namespace fs = std::filesystem;

const std::string kFoldersTablet = VELLUMIX_BIN;

// Starts the program headless on a free cable port, waits until it listens, takes a snapshot's
// worth of its files (SIGUSR1) and ends it.
void runOnce(ChildProcess& tablet) {
    ASSERT_TRUE(tablet.waitForLine("listening for the desktop on the cable port ", 60)) << tablet.out() << tablet.err();
    tablet.signal(SIGUSR1);
    ASSERT_TRUE(tablet.waitForLine("snapshot", 30)) << tablet.out();
    tablet.signal(SIGTERM);
    EXPECT_EQ(tablet.waitForExit(30), vx::kExitOK) << tablet.err();
}

unsigned mode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

void writePlist(const std::string& path, const std::string& key, const std::string& value, unsigned fileMode) {
    pf::Value d = pf::Value::dictionary();
    d.set(key, pf::Value(value));
    const auto bytes = d.toBinary();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    ::chmod(path.c_str(), fileMode);
}

TEST(Folders, DataDirKeepsEverythingAndTheXdgFoldersGetNothing) {
    TempFolder dir;
    const std::string data = dir.path() + "/tablet";
    ChildProcess tablet(kFoldersTablet, {"--headless", "--cable-port", "0", "--no-wifi", "--data-dir", data},
                        dir.path(), "tablet");
    runOnce(tablet);
    // Nothing at all: not the program's folder, nor what the system's libraries would keep there.
    for (const char* xdg : {"cache", "data", "config", "state"}) {
        std::error_code ec;
        EXPECT_TRUE(!fs::exists(dir.path() + "/" + xdg) || fs::is_empty(dir.path() + "/" + xdg, ec)) << xdg;
    }
    EXPECT_TRUE(fs::exists(data + "/Caches/Vellumix/diagnostics/console.log"));
    ASSERT_TRUE(fs::exists(data + "/vendor-identifier"));
    EXPECT_EQ(mode(data + "/vendor-identifier"), 0600u);
}

TEST(Folders, SettingsGoToTheConfigFolderTheLogToTheStateFolderAndOldSettingsMoveThereOnce) {
    TempFolder dir;
    const std::string old = dir.path() + "/data/Vellumix/Preferences";
    fs::create_directories(old);
    writePlist(old + "/com.corvane.Vellumix.plist", "kept-setting", "from before", 0644);
    writePlist(old + "/com.corvane.Vellumix.secrets.plist", "TBPairedDeviceSecretKey", "12-345-6-789", 0600);
    ChildProcess tablet(kFoldersTablet, {"--headless", "--cable-port", "0", "--no-wifi"}, dir.path(), "tablet");
    runOnce(tablet);
    EXPECT_EQ(tablet.err(), "");

    const std::string settings = dir.path() + "/config/Vellumix/Preferences";
    auto kept = pf::Value::fromFile(settings + "/com.corvane.Vellumix.plist");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->get("kept-setting").string(), "from before");
    auto secrets = pf::Value::fromFile(settings + "/com.corvane.Vellumix.secrets.plist");
    ASSERT_TRUE(secrets);
    EXPECT_EQ(secrets->get("TBPairedDeviceSecretKey").string(), "12-345-6-789");
    EXPECT_EQ(mode(settings + "/com.corvane.Vellumix.secrets.plist"), 0600u);
    EXPECT_FALSE(fs::exists(old + "/com.corvane.Vellumix.plist")) << "read from the old place once";
    EXPECT_TRUE(fs::exists(dir.path() + "/state/Vellumix/diagnostics/console.log"));
    EXPECT_FALSE(fs::exists(dir.path() + "/cache/Vellumix")) << "nothing of it is a cache the system may empty";

    // A second start finds them where they now are (an old file of the same name stays unread).
    writePlist(old + "/com.corvane.Vellumix.plist", "kept-setting", "older still", 0644);
    ChildProcess again(kFoldersTablet, {"--headless", "--cable-port", "0", "--no-wifi"}, dir.path(), "again");
    runOnce(again);
    kept = pf::Value::fromFile(settings + "/com.corvane.Vellumix.plist");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->get("kept-setting").string(), "from before");
}

TEST(Folders, AFolderThatCannotBeWrittenIsOneLineAndTheProgramGoesOn) {
    const struct {
        const char* variable;
        std::string folder;  // below the variable's value
        std::string lost;
    } cases[] = {
        {"XDG_CONFIG_HOME", "/Vellumix/Preferences", "settings and pairings last only until the program ends"},
        {"XDG_STATE_HOME", "/Vellumix", "no log is kept"},
        {"XDG_DATA_HOME", "/Vellumix", "the device's identifier and snapshots are not kept"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variable);
        TempFolder dir;
        // A file where the folder should be: it cannot be made, whoever runs the test.
        const std::string blocked = dir.path() + "/blocked";
        std::ofstream(blocked) << "a file";
        ChildProcess tablet(kFoldersTablet, {"--headless", "--cable-port", "0", "--no-wifi"}, dir.path(), "tablet", {},
                            {std::string(c.variable) + "=" + blocked});
        ASSERT_TRUE(tablet.waitForLine("listening for the desktop on the cable port ", 60)) << tablet.err();
        tablet.signal(SIGTERM);
        EXPECT_EQ(tablet.waitForExit(30), vx::kExitOK);
        EXPECT_EQ(lines(tablet.err()), std::vector<std::string>{"vellumix: cannot write " + blocked + c.folder +
                                                                " (Not a directory): " + c.lost});
    }
}

// Runs the program with root's override of file modes dropped, so that modes bind as for a user.
void boundByFileModes(std::string& program, std::vector<std::string>& args) {
    if (::geteuid() != 0) return;
    args.insert(args.begin(), {"--bounding-set", "-dac_override,-dac_read_search", "--", program});
    program = "/usr/bin/setpriv";
}

// --data-dir naming a folder there that the user cannot write: the same lines as the default
// folders.
TEST(Folders, ADataDirThatCannotBeWrittenIsSaidAsTheDefaultFoldersAre) {
    TempFolder dir;
    const std::string data = dir.path() + "/tablet";
    fs::create_directories(data + "/Caches");
    ::chmod((data + "/Caches").c_str(), 0555);
    ::chmod(data.c_str(), 0555);
    std::vector<std::string> args = {"--headless", "--cable-port", "0", "--no-wifi", "--data-dir", data};
    std::string program = kFoldersTablet;
    boundByFileModes(program, args);
    ChildProcess tablet(program, args, dir.path(), "tablet");
    ASSERT_TRUE(tablet.waitForLine("listening for the desktop on the cable port ", 60)) << tablet.err();
    tablet.signal(SIGTERM);
    EXPECT_EQ(tablet.waitForExit(30), vx::kExitOK);
    ::chmod(data.c_str(), 0755);
    ::chmod((data + "/Caches").c_str(), 0755);
    EXPECT_EQ(lines(tablet.err()),
              (std::vector<std::string>{
                  "vellumix: cannot write " + data + "/Preferences (Permission denied): settings and pairings last only "
                                                     "until the program ends",
                  "vellumix: cannot write " + data + "/Caches/Vellumix (Permission denied): no log is kept",
                  "vellumix: cannot write " + data + " (Permission denied): the device's identifier and snapshots are "
                                                     "not kept",
              }));
}

// Settings left unreadable by an earlier run (as root, say) keep their bytes and name: one line
// says so, and the pairing is there again once the file can be read.
TEST(Folders, SettingsThatCannotBeReadAreLeftAsTheyAre) {
    TempFolder dir;
    const std::string data = dir.path() + "/tablet";
    const std::string secrets = data + "/Preferences/com.corvane.Vellumix.secrets.plist";
    fs::create_directories(data + "/Preferences");
    writePlist(secrets, "TBPairedDeviceSecretKey", "12-345-6-789", 0);
    std::vector<std::string> args = {"--headless", "--cable-port", "0", "--no-wifi", "--data-dir", data};
    std::string program = kFoldersTablet;
    boundByFileModes(program, args);
    ChildProcess tablet(program, args, dir.path(), "tablet");
    runOnce(tablet);
    EXPECT_EQ(lines(tablet.err()), std::vector<std::string>{"vellumix: cannot open " + secrets +
                                                            ": Permission denied; it is left as it is, and changes "
                                                            "last only until the program ends"});
    EXPECT_FALSE(fs::exists(secrets + ".corrupt"));
    EXPECT_EQ(mode(secrets), 0u);
    ::chmod(secrets.c_str(), 0600);
    auto kept = pf::Value::fromFile(secrets);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->get("TBPairedDeviceSecretKey").string(), "12-345-6-789");
}

}  // namespace
}  // namespace app_test
