// Where the program keeps its things, as a person and a packager see it: everything in --data-dir
// when given and nothing in the XDG folders; else settings and secrets in $XDG_CONFIG_HOME, the log
// in $XDG_STATE_HOME, the settings of an older version moved there once; a folder that cannot be
// written is one line at start, and the program goes on.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "../Platform/OwnNamespaces.h"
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

// --data-dir asks for everything to be kept in that folder: one that cannot be made, or is there
// but cannot be written, is refused at start, the same way for both. (A full one is used.)
TEST(Folders, ADataDirThatCannotBeMadeOrWrittenIsOneLineAndExitCodeThree) {
    const struct {
        const char* name;
        std::string below;  // the folder given, below the test's folder
        std::string why;
    } cases[] = {
        {"there but not writable", "/tablet", "Permission denied"},
        {"a file in the way", "/blocked/tablet", "Not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        const std::string data = dir.path() + c.below;
        // As an earlier run left it, with nothing left to make.
        fs::create_directories(dir.path() + "/tablet/Caches");
        ::chmod((dir.path() + "/tablet/Caches").c_str(), 0555);
        ::chmod((dir.path() + "/tablet").c_str(), 0555);
        std::ofstream(dir.path() + "/blocked") << "a file";
        std::vector<std::string> args = {"--headless", "--cable-port", "0", "--no-wifi", "--data-dir", data};
        std::string program = kFoldersTablet;
        boundByFileModes(program, args);
        ChildProcess tablet(program, args, dir.path(), "tablet");
        EXPECT_EQ(tablet.waitForExit(60), vx::kExitCannotStart) << tablet.out();
        ::chmod((dir.path() + "/tablet").c_str(), 0755);
        ::chmod((dir.path() + "/tablet/Caches").c_str(), 0755);
        EXPECT_EQ(lines(tablet.err()),
                  std::vector<std::string>{"vellumix: cannot use the data folder " + data + ": " + c.why});
        EXPECT_EQ(tablet.out(), "");
    }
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

// The tablet until it mirrors the desktop, which links to it on the cable; a snapshot asked for,
// and the end. Its lines are in `tablet`.
void mirrorTheDesktop(ChildProcess& tablet, const std::string& dir, const std::string& name) {
    auto listening = tablet.waitForLine("listening for the desktop on the cable port ", 60);
    ASSERT_TRUE(listening) << tablet.err();
    ChildProcess desktop(DESKTOP_SIM_BIN, {"--cable-port=" + listening->substr(listening->rfind(' ') + 1)}, dir,
                         name + "-desktop");
    EXPECT_TRUE(tablet.waitForLine("mirroring the desktop's screen", 60)) << tablet.out() << tablet.err();
    // Written or not, the snapshot is a line, on stdout or stderr.
    tablet.signal(SIGUSR1);
    bool told = false;
    for (int i = 0; i < 300 && !told; ++i) told = tablet.waitForLine("snapshot", 0.05) || tablet.waitForLine("snapshot", 0.05, true);
    EXPECT_TRUE(told) << tablet.out() << tablet.err();
    tablet.signal(SIGTERM);
    EXPECT_EQ(tablet.waitForExit(30), vx::kExitOK) << tablet.err();
    desktop.signal(SIGTERM);
    desktop.waitForExit(30);
}

// A user id the password database does not know, for a program started as root; nullopt when this
// process cannot start one as another user.
std::optional<uid_t> unknownUser() {
    if (::geteuid() != 0) return std::nullopt;
    for (uid_t uid = 54321; uid < 54421; ++uid)
        if (!::getpwuid(uid)) return uid;
    return std::nullopt;
}

// With no home to be had ($HOME unset or not absolute, no password entry), or an XDG folder
// variable that is not absolute, the program says one line at most and nothing it or the system's
// libraries keep lands in the current folder: all goes to the folders it said.
TEST(Folders, WithoutAHomeOrWithRelativeFoldersNothingLandsInTheCurrentFolder) {
    const auto user = unknownUser();
    if (!user) GTEST_SKIP() << "only root can start the program as a user the password database does not know";
    // Another user reaches the build only where every folder on the way lets others through.
    for (fs::path at = fs::path(kFoldersTablet).parent_path(); !at.empty() && at != at.root_path(); at = at.parent_path()) {
        struct stat st {};
        if (::stat(at.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH))
            GTEST_SKIP() << "another user cannot reach the program through " << at;
    }
    const struct {
        const char* name;
        std::vector<std::string> environment;  // a name alone removes the variable
        bool ownFolder;                         // the program keeps all in a temporary folder of its own
    } cases[] = {
        {"no home", {"HOME"}, true},
        {"an empty home", {"HOME="}, true},
        {"a relative home", {"HOME=home"}, true},
        {"a relative cache folder", {"HOME=@/home", "XDG_CACHE_HOME=cache"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        const std::string here = dir.path() + "/here";
        fs::create_directories(here);
        fs::create_directories(dir.path() + "/home");
        for (const auto& entry : fs::recursive_directory_iterator(dir.path())) ::chown(entry.path().c_str(), *user, *user);
        ::chown(dir.path().c_str(), *user, *user);
        std::vector<std::string> environment = {"MESA_SHADER_CACHE_DISABLE=false", "TMPDIR=" + dir.path(),
                                                "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"};
        for (auto variable : c.environment) {
            if (auto at = variable.find('@'); at != std::string::npos) variable.replace(at, 1, dir.path());
            environment.push_back(variable);
        }
        const std::string id = std::to_string(*user);
        ChildProcess tablet("/usr/bin/setpriv",
                            {"--reuid=" + id, "--regid=" + id, "--clear-groups", "--", "/usr/bin/env", "-C", here,
                             kFoldersTablet, "--headless", "--cable-port", "0", "--no-wifi", "--screen", "640x480",
                             "--scale", "1"},
                            dir.path(), "tablet", {}, environment);
        mirrorTheDesktop(tablet, dir.path(), "tablet");
        std::vector<std::string> expected;
        std::string own;
        if (c.ownFolder) {
            const auto said = lines(tablet.err());
            ASSERT_FALSE(said.empty());
            own = said[0].substr(said[0].find(dir.path() + "/vellumix-"));
            own = own.substr(0, own.find(' '));
            expected.push_back("vellumix: no home folder ($HOME is not set and the password database has none): "
                               "settings are kept in " +
                               own + " for this run only");
        }
        EXPECT_EQ(lines(tablet.err()), expected);
        EXPECT_TRUE(fs::is_empty(here)) << fs::directory_iterator(here)->path();
        if (c.ownFolder) EXPECT_FALSE(fs::exists(own)) << "the program's own folder goes with it";
    }
}

// A tmpfs of 1 MiB at `folder` for as long as it lives.
class SmallFileSystem {
public:
    explicit SmallFileSystem(const std::string& folder) : folder_(folder) {
        fs::create_directories(folder);
        mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=1m,mode=0755") == 0;
    }
    ~SmallFileSystem() {
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    // Takes every block left.
    void fill() const {
        std::ofstream filler(folder_ + "/filler", std::ios::binary);
        const std::string block(4096, 'x');
        for (int i = 0; i < 1024 && filler.write(block.data(), std::streamsize(block.size())).flush(); ++i) {
        }
    }
    // Every file in it but the filler, with its bytes.
    std::map<std::string, std::string> files() const {
        std::map<std::string, std::string> out;
        for (const auto& entry : fs::recursive_directory_iterator(folder_))
            if (entry.is_regular_file() && entry.path().filename() != "filler") out[entry.path().string()] = readAll(entry.path());
        return out;
    }

private:
    std::string folder_;
    bool mounted_ = false;
};

// A full disk is no reason to stop: the program links and shows the desktop's picture with its
// shader cache off (the GL driver's cache maps a file the disk could not back), and every write that
// fails (settings, the pairing, the device's identifier, the log, the snapshot, GStreamer's
// registry) is one line; what was there stays.
TEST(Folders, OnAFullDiskTheProgramRunsEachFailedWriteIsOneLineAndNothingThereIsLost) {
    if (std::string why = enterOwnNamespaces(CLONE_NEWNS); !why.empty()) GTEST_SKIP() << why;
    const struct {
        const char* name;
        bool dataDir;  // else the XDG folders are on the full disk
        bool previousRun;
    } cases[] = {
        {"an empty data folder", true, false},
        {"a data folder a run filled", true, true},
        {"the XDG folders", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        const std::string full = dir.path() + "/full";
        SmallFileSystem disk(full);
        if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
        std::vector<std::string> args = {"--headless", "--cable-port", "0", "--no-wifi", "--screen", "640x480",
                                         "--scale", "1"};
        // The shader cache as a person's program has it (the other tests turn it off).
        std::vector<std::string> environment = {"MESA_SHADER_CACHE_DISABLE=false"};
        if (c.dataDir) {
            args.insert(args.end(), {"--data-dir", full + "/tablet"});
        } else {
            for (const char* xdg : {"CACHE", "DATA", "CONFIG", "STATE"})
                environment.push_back("XDG_" + std::string(xdg) + "_HOME=" + full + "/" + xdg);
        }
        if (c.previousRun) {
            ChildProcess before(kFoldersTablet, args, dir.path(), "before", {}, environment);
            mirrorTheDesktop(before, dir.path(), "before");
        }
        disk.fill();
        const auto kept = disk.files();
        EXPECT_EQ(kept.empty(), !c.previousRun);

        ChildProcess tablet(kFoldersTablet, args, dir.path(), "tablet", {}, environment);
        mirrorTheDesktop(tablet, dir.path(), "tablet");
        const auto after = disk.files();
        // Whole, or (the log) with lines added in the room its last block had.
        for (const auto& [path, bytes] : kept) {
            auto now = after.find(path);
            EXPECT_TRUE(now != after.end() && now->second.compare(0, bytes.size(), bytes) == 0) << path;
        }
        const std::vector<std::string> said = lines(tablet.err());
        for (const auto& line : said) {
            EXPECT_EQ(line.rfind("vellumix: ", 0), 0u) << line;
            EXPECT_EQ(std::count(said.begin(), said.end(), line), 1) << line;
        }
        const std::string err = tablet.err();
        EXPECT_EQ(countLines(err, "vellumix: the shader cache is off: "), 1u) << err;
        // The desktop's pairing secret, which a person would have to give again.
        EXPECT_EQ(countLines(err, ".secrets.plist: No space left on device"), 1u) << err;
        EXPECT_EQ(countLines(err, "vellumix: cannot keep the device's identifier "), c.previousRun ? 0u : 1u) << err;
        // The log and GStreamer's registry may have had room in what the earlier run left.
        EXPECT_EQ(countLines(err, "vellumix: cannot write the log "), c.previousRun ? countLines(err, "the log ") : 1u) << err;
        EXPECT_EQ(countLines(err, "vellumix: cannot keep GStreamer's plugin registry "),
                  c.previousRun ? countLines(err, "GStreamer") : 1u)
            << err;
        EXPECT_EQ(countLines(err, "vellumix: could not write a new snapshot into "), 1u) << err;
        EXPECT_EQ(countLines(err, "/Snapshots: No space left on device"), 1u) << err;
    }
}

}  // namespace
}  // namespace app_test
