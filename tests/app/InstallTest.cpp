// The programs as a packager installs them: `cmake --install --strip` into a prefix, the prefix
// moved elsewhere, and the installed program started from there finds its shaders and texts; its
// desktop entry and AppStream metadata pass their validators, its manual pages and version are
// there, each file is installed once and none holds the build folder's path. Built for another data
// folder, the program finds its resources there. Without its resources, or with part of them, the
// program says what it lacks in one line and ends with a status of its own.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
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

bool fileHolds(const fs::path& file, const std::string& text) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return bytes.find(text) != std::string::npos;
}

TEST(Install, TheInstalledProgramMovedElsewhereFindsItsResourcesAndItsEntryIsValid) {
    TempFolder dir;
    const std::string prefix = dir.path() + "/prefix", moved = dir.path() + "/elsewhere/usr";
    std::string said;
    ASSERT_EQ(run(quoted(CMAKE_BIN) + " --install " + quoted(VX_BUILD_DIR) + " --strip --prefix " + quoted(prefix),
                  &said),
              0)
        << said;

    const std::string id = "com.corvane.Vellumix";
    const std::string entry = prefix + "/share/applications/" + id + ".desktop";
    ASSERT_TRUE(fs::exists(entry)) << said;
    EXPECT_EQ(run("desktop-file-validate " + quoted(entry), &said), 0) << said;
    EXPECT_EQ(said, "") << "no warning nor hint";
    const std::string text = readAll(entry);
    for (const char* key : {"TryExec=vellumix\n", "Exec=vellumix\n", "Icon=vellumix\n", "StartupWMClass=vellumix\n",
                            "Categories="})
        EXPECT_NE(text.find(key), std::string::npos) << key;
    const std::string metainfo = prefix + "/share/metainfo/" + id + ".metainfo.xml";
    ASSERT_TRUE(fs::exists(metainfo));
    EXPECT_NE(readAll(metainfo).find("<launchable type=\"desktop-id\">" + id + ".desktop</launchable>"),
              std::string::npos);
    if (run("command -v appstreamcli") == 0) {
        EXPECT_EQ(run("appstreamcli validate --no-net " + quoted(metainfo), &said), 0) << said;
    }
    for (const char* program : {"vellumix", "vellumix-desktop-sim"}) {
        const std::string page = readAll(prefix + "/share/man/man1/" + program + ".1");
        EXPECT_EQ(page.rfind(".TH ", 0), 0u) << program << ": " << page.substr(0, 80);
        EXPECT_NE(page.find("\\-\\-version"), std::string::npos) << program << ": its options are there";
        EXPECT_EQ(run(quoted(prefix + "/bin/" + program) + " --version", &said), 0) << said;
        EXPECT_EQ(said, std::string(program) + " 1.0 (1)\n");
        EXPECT_NE(page.find(said.substr(0, said.size() - 1)), std::string::npos) << program << ": its version";
    }
    for (const char* size : {"16x16", "32x32", "48x48", "64x64", "128x128", "256x256", "512x512"})
        EXPECT_TRUE(fs::exists(prefix + "/share/icons/hicolor/" + std::string(size) + "/apps/vellumix.png")) << size;
    EXPECT_FALSE(fs::exists(prefix + "/share/vellumix/icons")) << "the icons once, in the icon theme";
    EXPECT_TRUE(fs::exists(prefix + "/bin/vellumix-desktop-sim"));
    EXPECT_FALSE(fs::exists(prefix + "/bin/resources")) << "the resources go to share/vellumix";
    for (const auto& file : fs::recursive_directory_iterator(prefix))
        if (file.is_regular_file()) EXPECT_FALSE(fileHolds(file.path(), VX_BUILD_DIR)) << file.path();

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

TEST(Install, BuiltForAnotherDataFolderTheProgramFindsItsResourcesThere) {
    TempFolder dir;
    const std::string prefix = dir.path() + "/prefix";
    std::string said;
    ASSERT_EQ(run(quoted(CMAKE_BIN) + " --install " + quoted(VX_BUILD_DIR) + " --prefix " + quoted(prefix), &said), 0)
        << said;
    // As a package with its data in share/games holds it.
    fs::create_directories(prefix + "/share/games");
    fs::rename(prefix + "/share/vellumix", prefix + "/share/games/vellumix");
    fs::copy_file(VELLUMIX_GAMES_BIN, prefix + "/bin/vellumix", fs::copy_options::overwrite_existing);
    fs::create_directories(dir.path() + "/elsewhere");
    ChildProcess tablet(prefix + "/bin/vellumix",
                        {"-v", "--headless", "--cable-port", "0", "--no-wifi", "--data-dir", dir.path() + "/tablet"},
                        dir.path() + "/elsewhere", "tablet");
    ASSERT_TRUE(tablet.waitForLine("listening for the desktop on the cable port ", 60)) << tablet.out() << tablet.err();
    tablet.signal(SIGTERM);
    EXPECT_EQ(tablet.waitForExit(30), vx::kExitOK);
    EXPECT_EQ(tablet.err().find("MISSING `l10n`"), std::string::npos) << tablet.err();

    // The same program in the default layout has no resources.
    fs::rename(prefix + "/share/games/vellumix", prefix + "/share/vellumix");
    ChildProcess lost(prefix + "/bin/vellumix", {"--headless", "--cable-port", "0", "--no-wifi"}, dir.path(), "lost");
    EXPECT_EQ(lost.waitForExit(60), vx::kExitNoResources) << lost.out() << lost.err();
    EXPECT_EQ(lines(lost.err()), std::vector<std::string>{"vellumix: cannot find its resources (shaders, texts): looked in " +
                                                          prefix + "/bin/resources or " + prefix +
                                                          "/share/games/vellumix"});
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

// A folder that is there but lacks what the program cannot run without (a shader, the texts, a
// theme image, the font map; or everything) ends it before it listens, with the files named.
TEST(Install, WithPartOfItsResourcesTheProgramNamesWhatIsMissingAndEndsWithItsOwnStatus) {
    const std::string all = std::string(VX_SOURCE_ROOT) + "/resources";
    const struct {
        std::vector<std::string> removed;
        std::string said;
    } cases[] = {
        {{"shaders/TBSurfaceShader.fsh"}, "shaders/TBSurfaceShader.fsh missing"},
        {{"l10n/en.lproj/Localizable.strings", "images/snow-theme-black.png"},
         "images/snow-theme-black.png, l10n/en.lproj/Localizable.strings missing"},
        {{"fonts"}, "fonts/Fonts.plist missing"},
        {{""}, "KeyCodes.plist, fonts/Fonts.plist, images/ants.png, images/applepencil-switch-info.png and "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        TempFolder dir;
        const std::string resources = dir.path() + "/usr/share/vellumix";
        fs::create_directories(dir.path() + "/usr/bin");
        fs::create_directories(dir.path() + "/usr/share");
        fs::copy(all, resources, fs::copy_options::recursive);
        for (const auto& name : c.removed) {
            fs::remove_all(name.empty() ? resources : resources + "/" + name);
            fs::create_directories(resources);
        }
        const std::string program = dir.path() + "/usr/bin/vellumix";
        fs::copy_file(VELLUMIX_BIN, program);
        ChildProcess tablet(program, {"--headless", "--cable-port", "0", "--no-wifi", "--data-dir", dir.path() + "/tablet"},
                            dir.path(), "tablet");
        EXPECT_EQ(tablet.waitForExit(60), vx::kExitNoResources) << tablet.out() << tablet.err();
        const std::vector<std::string> said = lines(tablet.err());
        ASSERT_EQ(said.size(), 1u) << tablet.err();
        EXPECT_EQ(said[0].rfind("vellumix: its resources in " + resources + " are incomplete: " + c.said, 0), 0u) << said[0];
        EXPECT_EQ(tablet.out(), "");
    }
}

}  // namespace
}  // namespace app_test
