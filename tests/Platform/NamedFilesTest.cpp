// Files a person names: only a regular file (or nothing) is ever replaced, nothing waits on a pipe,
// and a file is written whole.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <tuple>
#include <vector>

#include "Platform/Foundation/NamedFiles.h"
#include "TempDir.h"

namespace named_files_test {
namespace {

namespace fs = std::filesystem;

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// What stands at a name, as a test lays it out in its folder.
enum class Kind { nothing, regular, folder, linkToFile, danglingLink, linkToFolder, pipe, missingFolder, underAFile };

const char* kindName(Kind k) {
    switch (k) {
        case Kind::nothing: return "nothing";
        case Kind::regular: return "a regular file";
        case Kind::folder: return "a folder";
        case Kind::linkToFile: return "a link to a file";
        case Kind::danglingLink: return "a link to nothing";
        case Kind::linkToFolder: return "a link to a folder";
        case Kind::pipe: return "a named pipe";
        case Kind::missingFolder: return "in a missing folder";
        case Kind::underAFile: return "below a regular file";
    }
    return "";
}

// Lays out `kind` at `dir`/name and answers its path; `dir`/target is what the links point to.
std::string layOut(const std::string& dir, Kind kind) {
    const std::string path = dir + "/name";
    switch (kind) {
        case Kind::nothing: break;
        case Kind::regular: writeText(path, "before\n"); break;
        case Kind::folder: fs::create_directory(path); break;
        case Kind::linkToFile:
            writeText(dir + "/target", "target\n");
            fs::create_symlink(dir + "/target", path);
            break;
        case Kind::danglingLink: fs::create_symlink(dir + "/target", path); break;
        case Kind::linkToFolder:
            fs::create_directory(dir + "/target");
            fs::create_symlink(dir + "/target", path);
            break;
        case Kind::pipe: EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
        case Kind::missingFolder: return dir + "/none/name";
        case Kind::underAFile: writeText(path, "before\n"); return path + "/name";
    }
    return path;
}

// A file written whole lands only where a regular file or nothing stood, and whatever else stood
// there (a link and what it points to, a pipe, a folder) is left as it was, with no file beside it.
TEST(NamedFiles, AFileIsWrittenOnlyWhereARegularFileOrNothingStands) {
    const struct {
        Kind kind;
        std::string problem;  // empty: written
    } cases[] = {
        {Kind::nothing, ""},
        {Kind::regular, ""},
        {Kind::folder, "it is a folder"},
        {Kind::linkToFile, "it is a symbolic link"},
        {Kind::danglingLink, "it is a symbolic link"},
        {Kind::linkToFolder, "it is a symbolic link"},
        {Kind::pipe, "it is not a regular file"},
        {Kind::missingFolder, "no folder "},
        {Kind::underAFile, "no folder "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(kindName(c.kind));
        TempDir tmp;
        const std::string path = layOut(tmp.path(), c.kind);
        EXPECT_EQ(pf::fileToWriteProblem(path).substr(0, c.problem.size()), c.problem);
        EXPECT_EQ(pf::fileToWriteProblem(path).empty(), c.problem.empty()) << pf::fileToWriteProblem(path);

        struct stat before {};
        const bool stood = ::lstat(path.c_str(), &before) == 0;
        const std::string why = pf::writeWholeFile(path, "key=value\n");
        EXPECT_EQ(why.substr(0, c.problem.size()), c.problem);
        EXPECT_EQ(why.empty(), c.problem.empty()) << why;
        if (c.problem.empty()) {
            EXPECT_EQ(readAll(path), "key=value\n");
        } else if (stood) {
            struct stat after {};
            ASSERT_EQ(::lstat(path.c_str(), &after), 0);
            EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT) << "what stood there stays as it was";
            EXPECT_EQ(after.st_ino, before.st_ino);
        }
        if (fs::exists(tmp.path() + "/target") && fs::is_regular_file(tmp.path() + "/target"))
            EXPECT_EQ(readAll(tmp.path() + "/target"), "target\n") << "nothing is written through a link";
        if (c.kind == Kind::danglingLink) EXPECT_FALSE(fs::exists(tmp.path() + "/target"));
        // No temporary file is left beside it, written or not.
        for (const auto& entry : fs::directory_iterator(tmp.path()))
            EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    }
}

// A device is never written, even by root: the check refuses it before anything is opened.
TEST(NamedFiles, ADeviceIsRefused) {
    EXPECT_EQ(pf::fileToWriteProblem("/dev/null"), "it is not a regular file");
    EXPECT_EQ(pf::writeWholeFile("/dev/null", "x"), "it is not a regular file");
    std::string bytes;
    EXPECT_EQ(pf::readRegularFile("/dev/zero", bytes, 100), "it is not a regular file");
}

// A file rewritten keeps its permissions; a new one takes the umask's.
TEST(NamedFiles, ARewrittenFileKeepsItsPermissions) {
    TempDir tmp;
    const std::string path = tmp.path() + "/stats.txt";
    writeText(path, "old\n");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ASSERT_EQ(pf::writeWholeFile(path, "new\n"), "");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(readAll(path), "new\n");
}

// What the user may not write is not replaced, though its folder would take the new file: a file
// made read-only (by its mode, which speaks for the person to root as well), another user's file,
// and in a folder with the sticky bit another user's file however open its mode. The program's own
// copies still replace a read-only copy of its own.
TEST(NamedFiles, AFileTheUserMayNotWriteIsRefusedAndLeftAsItWas) {
    TempDir tmp;
    const std::string path = tmp.path() + "/read-only.txt";
    writeText(path, "the person's\n");
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    EXPECT_EQ(pf::fileToWriteProblem(path), "it is read-only");
    EXPECT_EQ(pf::writeWholeFile(path, "stats\n"), "it is read-only");
    EXPECT_EQ(readAll(path), "the person's\n");
    const std::string source = tmp.path() + "/source.txt";
    writeText(source, "installed\n");
    EXPECT_EQ(pf::copyWholeFile(source, path), "");
    EXPECT_EQ(readAll(path), "installed\n");

    if (::geteuid() != 0) GTEST_SKIP() << "another user's files: made by root";
    // Root's files, as another user (nobody) sees them: in an open folder, and in a sticky one.
    for (const auto& [folderMode, fileMode, problem] : {std::tuple{0777, 0644, "Permission denied"},
                                                        {01777, 0666, "Operation not permitted"}}) {
        SCOPED_TRACE(problem);
        TempDir shared;
        ASSERT_EQ(::chmod(shared.path().c_str(), static_cast<mode_t>(folderMode)), 0);
        const std::string file = shared.path() + "/root's.txt";
        writeText(file, "root's\n");
        ASSERT_EQ(::chmod(file.c_str(), static_cast<mode_t>(fileMode)), 0);
        int answers[2];
        ASSERT_EQ(::pipe(answers), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(answers[0]);
            std::string said = "no other user";
            if (::setgid(65534) == 0 && ::setuid(65534) == 0)
                said = pf::fileToWriteProblem(file) + "|" + pf::writeWholeFile(file, "nobody's\n") + "|" +
                       pf::fileToWriteProblem(shared.path() + "/new.txt");
            (void)!::write(answers[1], said.data(), said.size());
            ::_exit(0);
        }
        ::close(answers[1]);
        std::string said;
        char buffer[256];
        for (ssize_t n; (n = ::read(answers[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<size_t>(n));
        ::close(answers[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_EQ(said, std::string(problem) + "|" + problem + "|") << "a new file of its own is still made";
        EXPECT_EQ(readAll(file), "root's\n");
    }
}

struct Case {
    Kind kind;
    std::string problem;  // the start of the answer; empty: none
};

// Lays out each case's kind in a folder of its own and checks what `answer` says of its path.
void expectAnswers(const std::vector<Case>& cases, const std::function<std::string(const std::string&)>& answer) {
    for (const auto& c : cases) {
        SCOPED_TRACE(kindName(c.kind));
        TempDir tmp;
        const std::string why = answer(layOut(tmp.path(), c.kind));
        EXPECT_EQ(why.substr(0, c.problem.size()), c.problem);
        EXPECT_EQ(why.empty(), c.problem.empty()) << why;
    }
}

// A folder for new files: there (a link to one will do), or missing in a folder that is there.
TEST(NamedFiles, AFolderForNewFilesIsThereOrMissingInOneThatIs) {
    const std::vector<Case> cases = {
        {Kind::nothing, ""},
        {Kind::folder, ""},
        {Kind::linkToFolder, ""},
        {Kind::danglingLink, "it is a symbolic link to nothing"},
        {Kind::regular, "it is not a folder"},
        {Kind::pipe, "it is not a folder"},
        {Kind::missingFolder, "no folder "},
        {Kind::underAFile, "no folder "},
    };
    expectAnswers(cases, [](const std::string& path) { return pf::folderToWriteProblem(path); });
    expectAnswers(cases, [](const std::string& path) { return pf::folderToWriteProblem(path + "//"); });
}

// A file is read whole when it is a regular one within the limit; a pipe nobody writes is refused
// at once rather than waited on.
TEST(NamedFiles, OnlyARegularFileIsReadAndNothingWaitsOnAPipe) {
    expectAnswers({{Kind::regular, ""},
                   {Kind::linkToFile, ""},
                   {Kind::nothing, "no such file"},
                   {Kind::danglingLink, "no such file"},
                   {Kind::folder, "it is a folder"},
                   {Kind::pipe, "it is not a regular file"}},
                  [](const std::string& path) {
                      auto reading = std::async(std::launch::async, [path] {
                          std::string bytes;
                          const std::string why = pf::readRegularFile(path, bytes, 1000);
                          return why.empty() && bytes.empty() ? std::string("nothing read") : why;
                      });
                      if (reading.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
                          // Let the reader go: a writer that comes and goes.
                          ::close(::open(path.c_str(), O_WRONLY | O_NONBLOCK));
                          return "still waiting on " + path;
                      }
                      return reading.get();
                  });
    TempDir tmp;
    writeText(tmp.path() + "/big", std::string(1001, 'x'));
    std::string bytes;
    EXPECT_EQ(pf::readRegularFile(tmp.path() + "/big", bytes, 1000), "larger than 1000 bytes");
    EXPECT_TRUE(bytes.empty());
}

// A new file takes the first name nothing stands at: a file, a folder, a pipe or a link (dangling
// or not) at a name is passed over and left as it was, nothing is written through a link, and no
// temporary file is left beside them.
TEST(NamedFiles, ANewFileTakesTheFirstFreeNameAndLeavesWhatStandsAtTheOthers) {
    const auto nameFor = [](int n) { return n == 1 ? std::string("name") : "name-" + std::to_string(n); };
    for (Kind kind : {Kind::nothing, Kind::regular, Kind::folder, Kind::linkToFile, Kind::danglingLink,
                      Kind::linkToFolder, Kind::pipe}) {
        SCOPED_TRACE(kindName(kind));
        TempDir tmp;
        const std::string stood = layOut(tmp.path(), kind);
        struct stat before {};
        const bool wasThere = ::lstat(stood.c_str(), &before) == 0;
        int number = 1;
        std::string path;
        ASSERT_EQ(pf::writeNewFile(tmp.path(), nameFor, number, "new\n", &path), "");
        EXPECT_EQ(number, wasThere ? 2 : 1);
        EXPECT_EQ(path, tmp.path() + "/" + nameFor(number));
        EXPECT_EQ(readAll(path), "new\n");
        if (wasThere) {
            struct stat after {};
            ASSERT_EQ(::lstat(stood.c_str(), &after), 0);
            EXPECT_EQ(after.st_mode, before.st_mode);
            EXPECT_EQ(after.st_ino, before.st_ino);
        }
        if (kind == Kind::linkToFile) EXPECT_EQ(readAll(tmp.path() + "/target"), "target\n");
        if (kind == Kind::danglingLink) EXPECT_FALSE(fs::exists(tmp.path() + "/target"));
        // A second one counts on from the same start: the first is passed over as well.
        number = 1;
        ASSERT_EQ(pf::writeNewFile(tmp.path(), nameFor, number, "second\n", &path), "");
        EXPECT_EQ(number, wasThere ? 3 : 2);
        EXPECT_EQ(readAll(path), "second\n");
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(tmp.path())) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        std::vector<std::string> expected{"name", "name-2"};
        if (wasThere) expected.push_back("name-3");
        if (fs::exists(fs::symlink_status(tmp.path() + "/target"))) expected.push_back("target");
        EXPECT_EQ(names, expected);
    }
    TempDir tmp;
    int number = 1;
    EXPECT_EQ(pf::writeNewFile(tmp.path() + "/none", nameFor, number, "x"), "no folder " + tmp.path() + "/none");
}

// Two names of one file: the same file when there (a hard or symbolic link to it, another spelling
// of its path), the same path resolved when not.
TEST(NamedFiles, TwoNamesOfOneFileAreTheSameFile) {
    TempDir tmp;
    const std::string d = tmp.path();
    writeText(d + "/file", "one\n");
    writeText(d + "/other", "two\n");
    ASSERT_EQ(::link((d + "/file").c_str(), (d + "/hard").c_str()), 0);
    fs::create_symlink(d + "/file", d + "/soft");
    fs::create_directory(d + "/sub");
    const struct {
        std::string a, b;
        bool same;
    } cases[] = {
        {d + "/file", d + "/file", true},
        {d + "/file", d + "/sub/../file", true},
        {d + "/file", d + "/hard", true},
        {d + "/file", d + "/soft", true},
        {d + "/new", d + "/./sub/../new", true},
        {d + "/file", d + "/other", false},
        {d + "/new", d + "/sub/new", false},
        {d + "/file", d + "/new", false},
    };
    for (const auto& c : cases) EXPECT_EQ(pf::sameFile(c.a, c.b), c.same) << c.a << " and " << c.b;
}

}  // namespace
}  // namespace named_files_test
