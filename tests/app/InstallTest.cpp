// The programs as a packager installs them: `cmake --install --strip` into a prefix, the prefix
// moved elsewhere, and the installed program started from there finds its shaders and texts; its
// desktop entry and AppStream metadata pass their validators and name its licence, its manual pages
// (with the sections a reader looks for), version and licence are there, each file is installed
// once and none holds the build folder's path or the sources'. Configured for another data folder, the
// desktop's files stay where the desktop looks, the program finds its resources and its icon, and
// a builder whose home cannot be written builds. Without its resources, or with part of them, the
// program says what it lacks in one line and ends with a status of its own.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "ProgramOptions.h"
#include "Xvfb/XvfbServer.h"

namespace app_test {
namespace {

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kInstrumented = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kInstrumented = true;
#else
constexpr bool kInstrumented = false;
#endif
#else
constexpr bool kInstrumented = false;
#endif

// Runs a command line through the shell; its exit status, its output in `out`.
int run(const std::string& command, std::string* out = nullptr) {
    const std::string file = fs::temp_directory_path() / ("vx-install-" + std::to_string(::getpid()) + ".out");
    const int status = std::system((command + " >" + file + " 2>&1").c_str());
    if (out) *out = readAll(file);
    fs::remove(file);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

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
    EXPECT_NE(readAll(metainfo).find("<project_license>MIT</project_license>"), std::string::npos);
    EXPECT_EQ(readAll(std::string(VX_SOURCE_ROOT) + "/LICENSE").rfind("MIT License\n\nCopyright (c) ", 0), 0u);
    // The licence itself goes with the programs, where the distributions' tools look for it.
    EXPECT_EQ(readAll(prefix + "/share/doc/vellumix/LICENSE"), readAll(std::string(VX_SOURCE_ROOT) + "/LICENSE"));
    for (const char* program : {"vellumix", "vellumix-desktop-sim"}) {
        SCOPED_TRACE(program);
        const std::string file = prefix + "/share/man/man1/" + program + ".1";
        const std::string page = readAll(file);
        // Dated, as the release is.
        EXPECT_EQ(page.rfind(".TH " + upper(program) + " 1 20", 0), 0u) << page.substr(0, 80);
        for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "FILES", "EXIT STATUS", "SEE ALSO"})
            EXPECT_NE(page.find("\n.SH " + std::string(section) + "\n"), std::string::npos) << section;
        EXPECT_EQ(run(quoted(prefix + "/bin/" + program) + " --version", &said), 0) << said;
        EXPECT_EQ(said, std::string(program) + " 1.0 (1)\n");
        EXPECT_NE(page.find(said.substr(0, said.size() - 1)), std::string::npos) << "its version";
        if (run("command -v man") != 0) continue;
        // As a reader sees it on a terminal of 80 columns: no warning of the formatter, no line past
        // the edge, and every option of --help there.
        EXPECT_EQ(run("(LC_ALL=C.UTF-8 MANROFFSEQ= man --warnings -E UTF-8 -l -Tutf8 -Z " + quoted(file) + " >/dev/null)",
                      &said),
                  0);
        EXPECT_EQ(said, "");
        ASSERT_EQ(run("LC_ALL=C.UTF-8 MANWIDTH=80 man -l " + quoted(file), &said), 0) << said;
        for (const auto& line : lines(said)) EXPECT_LE(line.size(), 80u) << line;
        std::string help;
        ASSERT_EQ(run(quoted(prefix + "/bin/" + program) + " --help", &help), 0);
        for (const auto& line : lines(help)) {
            const size_t option = line.find_first_not_of(' ');
            // An option's own line (its text's lines go on further in).
            if (option == 0 || option > 6 || line[option] != '-') continue;
            const std::string term = line.substr(option, line.find("  ", option) - option);
            EXPECT_NE(said.find("\n       " + term), std::string::npos) << term;
        }
    }
    for (const char* size : {"16x16", "32x32", "48x48", "64x64", "128x128", "256x256", "512x512"})
        EXPECT_TRUE(fs::exists(prefix + "/share/icons/hicolor/" + std::string(size) + "/apps/vellumix.png")) << size;
    EXPECT_FALSE(fs::exists(prefix + "/share/vellumix/icons")) << "the icons once, in the icon theme";
    EXPECT_TRUE(fs::exists(prefix + "/bin/vellumix-desktop-sim"));
    EXPECT_FALSE(fs::exists(prefix + "/bin/resources")) << "the resources go to share/vellumix";
    // Nor the sources' path. The programs are looked at as they ship: in the sanitizer builds the
    // sanitizers' own records of types, places and modules name the files compiled in full.
    for (const auto& file : fs::recursive_directory_iterator(prefix)) {
        if (!file.is_regular_file() || (kInstrumented && file.path().parent_path().filename() == "bin")) continue;
        for (const std::string& path : {std::string(VX_BUILD_DIR), std::string(VX_SOURCE_ROOT) + "/"})
            EXPECT_FALSE(fileHolds(file.path(), path)) << file.path() << " holds " << path;
    }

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
    EXPECT_EQ(desktop.waitForExit(60), 0);
    // Its log (-v) says when a shader or a text is not where it looked.
    const std::string log = tablet.err();
    EXPECT_EQ(log.find("Cannot find shader"), std::string::npos) << log;
    EXPECT_EQ(log.find("MISSING `l10n`"), std::string::npos) << log;
}

// A package builder's configuration: the data in share/games, the build's own home a file that no
// folder can be made in (as a builder's home that cannot be written), the compiler cache not asked
// for. The tree configured so is installed with this build's programs in it (built for that data
// folder) rather than built a second time.
TEST(Install, ConfiguredForAnotherDataFolderTheDesktopFilesStayInShareAndTheProgramFindsItsOwn) {
    TempFolder dir;
    const std::string tree = dir.path() + "/build", prefix = dir.path() + "/prefix";
    const std::string builder = "env -u CCACHE_DIR -u XDG_CACHE_HOME -u XDG_CONFIG_HOME HOME=/dev/null ";
    std::string said;
    ASSERT_EQ(run(builder + quoted(CMAKE_BIN) + " -S " + quoted(VX_SOURCE_ROOT) + " -B " + quoted(tree) + " -G " +
                      quoted(VX_GENERATOR) + " -DCMAKE_C_COMPILER=" + quoted(VX_C_COMPILER) +
                      " -DCMAKE_CXX_COMPILER=" + quoted(VX_CXX_COMPILER) +
                      " -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_DATADIR=share/games -DVX_TESTS=OFF -DVX_BENCH=OFF",
                  &said),
              0)
        << said;
    // It compiles (a small library of it) with no compiler cache it could not keep.
    EXPECT_EQ(run(builder + quoted(CMAKE_BIN) + " --build " + quoted(tree) + " --target FastLZ", &said), 0) << said;

    fs::create_directories(tree + "/bin");
    fs::create_directories(tree + "/man/man1");
    fs::copy_file(VELLUMIX_GAMES_BIN, tree + "/bin/vellumix");
    fs::copy_file(DESKTOP_SIM_BIN, tree + "/bin/vellumix-desktop-sim");
    for (const char* page : {"vellumix.1", "vellumix-desktop-sim.1"})
        fs::copy_file(std::string(VX_BUILD_DIR) + "/man/man1/" + page, tree + "/man/man1/" + page);
    ASSERT_EQ(run(quoted(CMAKE_BIN) + " --install " + quoted(tree) + " --prefix " + quoted(prefix), &said), 0) << said;
    // The resources in the data folder, alone there; what the desktop reads where it reads it.
    EXPECT_TRUE(fs::exists(prefix + "/share/games/vellumix/fonts/Fonts.plist"));
    std::vector<std::string> inGames;
    for (const auto& entry : fs::directory_iterator(prefix + "/share/games")) inGames.push_back(entry.path().filename());
    EXPECT_EQ(inGames, std::vector<std::string>{"vellumix"});
    EXPECT_TRUE(fs::exists(prefix + "/share/applications/com.corvane.Vellumix.desktop"));
    EXPECT_TRUE(fs::exists(prefix + "/share/metainfo/com.corvane.Vellumix.metainfo.xml"));
    EXPECT_TRUE(fs::exists(prefix + "/share/icons/hicolor/48x48/apps/vellumix.png"));
    EXPECT_TRUE(fs::exists(prefix + "/share/man/man1/vellumix.1"));

    fs::create_directories(dir.path() + "/elsewhere");
    ChildProcess tablet(prefix + "/bin/vellumix",
                        {"-v", "--headless", "--cable-port", "0", "--no-wifi", "--data-dir", dir.path() + "/tablet"},
                        dir.path() + "/elsewhere", "tablet");
    ASSERT_TRUE(tablet.waitForLine("listening for the desktop on the cable port ", 60)) << tablet.out() << tablet.err();
    tablet.signal(SIGTERM);
    EXPECT_EQ(tablet.waitForExit(30), vx::kExitOK);
    EXPECT_EQ(tablet.err().find("MISSING `l10n`"), std::string::npos) << tablet.err();

    // In a window its icon is the installed one: the prefix is none of the icon theme's folders.
    vxx::XvfbServer x(640, 600);
    if (x.running()) {
        ChildProcess shown(prefix + "/bin/vellumix",
                           {"--window", "--cable-port", "0", "--no-wifi", "--screen", "640x540", "--data-dir",
                            dir.path() + "/window"},
                           dir.path() + "/elsewhere", "window", x.display());
        std::optional<std::string> window;
        for (int i = 0; i < 600 && !(window = vxx::findWindow(x.display(), "Vellumix")); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_TRUE(window) << shown.err();
        auto icon = vxx::runTool({"xprop", "-id", *window, "-len", "8", "_NET_WM_ICON"}, x.display());
        ASSERT_TRUE(icon);
        EXPECT_NE(icon->find("_NET_WM_ICON(CARDINAL) = "), std::string::npos) << *icon;
        shown.signal(SIGTERM);
        EXPECT_EQ(shown.waitForExit(30), vx::kExitOK) << shown.err();
    }

    // The same program in the default layout has no resources.
    fs::rename(prefix + "/share/games/vellumix", prefix + "/share/vellumix");
    ChildProcess lost(prefix + "/bin/vellumix", {"--headless", "--cable-port", "0", "--no-wifi"}, dir.path(), "lost");
    EXPECT_EQ(lost.waitForExit(60), vx::kExitNoResources) << lost.out() << lost.err();
    EXPECT_EQ(lines(lost.err()), std::vector<std::string>{"vellumix: cannot find its resources (shaders, texts): looked in " +
                                                          prefix + "/bin/resources or " + prefix +
                                                          "/share/games/vellumix"});
}

// The build is dated by its sources' last commit when the clone belongs to another user (a root
// build of a person's clone, which git refuses to read unless told); a history that cannot be
// read is said, and the release's date taken.
TEST(Install, TheBuildIsDatedByTheLastCommitOfAnotherUsersClone) {
    if (run("git --version") != 0) GTEST_SKIP() << "no git here";
    TempFolder dir;
    const std::string clone = dir.path() + "/clone";
    const std::string git = "env -u SOURCE_DATE_EPOCH GIT_CONFIG_NOSYSTEM=1 HOME=" + quoted(dir.path()) +
                            " GIT_AUTHOR_DATE=2021-03-04T05:06:07Z GIT_COMMITTER_DATE=2021-03-04T05:06:07Z git -C " +
                            quoted(clone) + " -c user.name=t -c user.email=t@example.com ";
    fs::create_directories(clone);
    std::ofstream(clone + "/a") << "a\n";
    std::string said;
    ASSERT_EQ(run(git + "init -q && " + git + "add a && " + git + "commit -qm a", &said), 0) << said;
    const struct {
        const char* what;
        std::string setUp;
        std::string date;     // as the build tells it
        std::string warning;  // in what the script says; empty: nothing said
    } cases[] = {
        // git's own switch for a clone of another owner, which it checks as it checks a real one.
        {"another user's clone", "export GIT_TEST_ASSUME_DIFFERENT_OWNER=1", "Mar  4 2021\";\nconst char vx_build_time[] = \"05:06:07",
         ""},
        {"a history that cannot be read", "rm -rf " + quoted(clone + "/.git") + " && echo nothing >" + quoted(clone + "/.git"),
         "Jan  1 2020\";\nconst char vx_build_time[] = \"00:00:00", "cannot read the last commit's date"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = dir.path() + "/BuildDate.c";
        fs::remove(out);
        ASSERT_EQ(run(c.setUp + " && env -u SOURCE_DATE_EPOCH HOME=" + quoted(dir.path()) + " GIT_CONFIG_NOSYSTEM=1 " +
                          quoted(CMAKE_BIN) + " -DSOURCE=" + quoted(clone) + " -DGIT=git -DRELEASE_DATE=2020-01-01 -DOUT=" +
                          quoted(out) + " -P " + quoted(std::string(VX_SOURCE_ROOT) + "/cmake/BuildDate.cmake"),
                      &said),
                  0)
            << said;
        EXPECT_NE(readAll(out).find("vx_build_date[] = \"" + c.date + "\";"), std::string::npos) << readAll(out);
        if (c.warning.empty())
            EXPECT_EQ(said, "");
        else
            EXPECT_NE(said.find(c.warning), std::string::npos) << said;
    }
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
// theme image, the font map; or everything), or holds it damaged, ends it before it listens, with
// the files named.
TEST(Install, WithPartOfItsResourcesTheProgramNamesWhatIsMissingAndEndsWithItsOwnStatus) {
    const std::string all = std::string(VX_SOURCE_ROOT) + "/resources";
    const struct {
        std::vector<std::string> removed;
        std::string said;
        std::vector<std::pair<std::string, std::string>> damaged = {};  // file, what it holds
    } cases[] = {
        {{"shaders/TBSurfaceShader.fsh"}, "incomplete: shaders/TBSurfaceShader.fsh missing"},
        {{"l10n/en.lproj/Localizable.strings", "images/snow-theme-black.png"},
         "incomplete: images/snow-theme-black.png, l10n/en.lproj/Localizable.strings missing"},
        {{"fonts"}, "incomplete: fonts/Fonts.plist missing"},
        {{""}, "incomplete: KeyCodes.plist, fonts/Fonts.plist, images/ants.png, images/applepencil-switch-info.png and "},
        {{},
         "damaged: KeyCodes.plist is not a property list, images/ants.png is not a PNG, shaders/TBSurfaceShader.vsh is "
         "empty",
         {{"shaders/TBSurfaceShader.vsh", ""}, {"images/ants.png", "GIF89a"}, {"KeyCodes.plist", "<plist"}}},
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
        for (const auto& [name, bytes] : c.damaged) std::ofstream(resources + "/" + name, std::ios::trunc) << bytes;
        const std::string program = dir.path() + "/usr/bin/vellumix";
        fs::copy_file(VELLUMIX_BIN, program);
        ChildProcess tablet(program, {"--headless", "--cable-port", "0", "--no-wifi", "--data-dir", dir.path() + "/tablet"},
                            dir.path(), "tablet");
        EXPECT_EQ(tablet.waitForExit(60), vx::kExitNoResources) << tablet.out() << tablet.err();
        const std::vector<std::string> said = lines(tablet.err());
        ASSERT_EQ(said.size(), 1u) << tablet.err();
        EXPECT_EQ(said[0].rfind("vellumix: its resources in " + resources + " are " + c.said, 0), 0u) << said[0];
        EXPECT_EQ(tablet.out(), "");
    }
}

}  // namespace
}  // namespace app_test
