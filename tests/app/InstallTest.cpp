// The programs as a packager installs them: `cmake --install` into a prefix, the prefix moved
// elsewhere, and the installed program started from there finds its shaders and texts; its desktop
// entry passes desktop-file-validate and names an installed program and icon. Without its resources
// the program says where it looked, in one line, and ends with a status of its own.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ChildProcess.h"
#include "ProgramOptions.h"

namespace app_test {
namespace {

namespace fs = std::filesystem;

// Runs a command line through the shell; its exit status, its output in `out`.
int run(const std::string& command, std::string* out = nullptr) {
    const std::string file = fs::temp_directory_path() / ("vx-install-" + std::to_string(::getpid()) + ".out");
    const int status = std::system((command + " >" + file + " 2>&1").c_str());
    if (out) *out = readAll(file);
    fs::remove(file);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

uint16_t lastNumber(const std::string& line) {
    const std::string digits = line.substr(line.rfind(' ') + 1);
    return digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos
               ? 0
               : static_cast<uint16_t>(std::stoul(digits));
}

TEST(Install, TheInstalledProgramMovedElsewhereFindsItsResourcesAndItsEntryIsValid) {
    TempFolder dir;
    const std::string prefix = dir.path() + "/prefix", moved = dir.path() + "/elsewhere/usr";
    std::string said;
    ASSERT_EQ(run(quoted(CMAKE_BIN) + " --install " + quoted(VX_BUILD_DIR) + " --prefix " + quoted(prefix), &said), 0)
        << said;

    const std::string entry = prefix + "/share/applications/vellumix.desktop";
    ASSERT_TRUE(fs::exists(entry)) << said;
    EXPECT_EQ(run("desktop-file-validate " + quoted(entry), &said), 0) << said;
    EXPECT_EQ(said, "") << "no warning nor hint";
    const std::string text = readAll(entry);
    for (const char* key : {"Exec=vellumix\n", "Icon=vellumix\n", "StartupWMClass=vellumix\n", "Categories="})
        EXPECT_NE(text.find(key), std::string::npos) << key;
    for (const char* size : {"16x16", "32x32", "48x48", "64x64", "128x128", "256x256", "512x512"})
        EXPECT_TRUE(fs::exists(prefix + "/share/icons/hicolor/" + std::string(size) + "/apps/vellumix.png")) << size;
    EXPECT_TRUE(fs::exists(prefix + "/bin/vellumix-desktop-sim"));
    EXPECT_FALSE(fs::exists(prefix + "/bin/resources")) << "the resources go to share/vellumix";

    fs::create_directories(fs::path(moved).parent_path());
    fs::rename(prefix, moved);
    const std::string statsFile = dir.path() + "/stats.txt";
    ChildProcess tablet(moved + "/bin/vellumix",
                        {"-v", "--headless", "--cable-port", "0", "--no-wifi", "--screen", "320x200", "--scale", "1",
                         "--data-dir", dir.path() + "/tablet", "--snapshot-dir", dir.path() + "/snapshots",
                         "--stats-file", statsFile},
                        dir.path(), "tablet");
    auto listening = tablet.waitForLine("listening for the desktop on the cable port ", 60);
    ASSERT_TRUE(listening) << tablet.out() << tablet.err();
    ChildProcess desktop(moved + "/bin/vellumix-desktop-sim", {"--cable-port=" + std::to_string(lastNumber(*listening))},
                         dir.path(), "desktop");
    ASSERT_TRUE(tablet.waitForLine("mirroring the desktop's screen", 60)) << tablet.out();
    tablet.signal(SIGUSR1);
    EXPECT_TRUE(tablet.waitForLine("snapshot written to ", 30)) << tablet.out();
    tablet.signal(SIGTERM);
    EXPECT_EQ(tablet.waitForExit(30), vx::kExitOK);
    desktop.signal(SIGTERM);
    EXPECT_EQ(desktop.waitForExit(15), 0);
    // Its log (-v) says when a shader or a text is not where it looked.
    const std::string log = tablet.err();
    EXPECT_EQ(log.find("Cannot find shader"), std::string::npos) << log;
    EXPECT_EQ(log.find("MISSING `l10n`"), std::string::npos) << log;
}

TEST(Install, WithoutItsResourcesTheProgramSaysWhereItLookedAndEndsWithItsOwnStatus) {
    TempFolder dir;
    fs::create_directories(dir.path() + "/usr/bin");
    const std::string program = dir.path() + "/usr/bin/vellumix";
    fs::copy_file(VELLUMIX_BIN, program);
    ChildProcess tablet(program, {"--headless", "--cable-port", "0", "--no-wifi", "--data-dir", dir.path() + "/tablet"},
                        dir.path(), "tablet");
    EXPECT_EQ(tablet.waitForExit(60), vx::kExitNoResources) << tablet.out() << tablet.err();
    EXPECT_EQ(lines(tablet.err()),
              std::vector<std::string>{"vellumix: cannot find its resources (shaders, texts): looked in " + dir.path() +
                                       "/usr/bin/resources or " + dir.path() + "/usr/share/vellumix"});
    EXPECT_EQ(tablet.out(), "");
}

}  // namespace
}  // namespace app_test
