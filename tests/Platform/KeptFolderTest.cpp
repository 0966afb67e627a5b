// What a failed test of the program leaves: its folder, named, and the end of each log in it in the
// test's output; a test that passed leaves nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "KeptFolder.h"
#include "TempDir.h"

namespace {

struct FolderCase {
    const char* name;
    bool failed;
};

class KeptFolder : public testing::TestWithParam<FolderCase> {};

TEST_P(KeptFolder, AFailedTestKeepsItsFolderAndPrintsTheEndOfItsLogs) {
    TempDir scratch;
    const std::string folder = scratch.path() + "/boot";
    std::filesystem::create_directories(folder + "/Caches/Vellumix/diagnostics");
    {
        std::ofstream log(folder + "/Caches/Vellumix/diagnostics/console.log");
        for (int i = 1; i <= 200; ++i) log << "line " << i << " of the program's log\n";
        std::ofstream(folder + "/desktop.err") << "the desktop's last word\n";
        std::ofstream(folder + "/defaults.plist") << "not a log\n";
    }
    std::ostringstream out;
    vxtest::endTestFolder(folder, GetParam().failed, out);

    if (!GetParam().failed) {
        EXPECT_FALSE(std::filesystem::exists(folder));
        EXPECT_EQ(out.str(), "");
        return;
    }
    EXPECT_TRUE(std::filesystem::exists(folder + "/Caches/Vellumix/diagnostics/console.log"));
    const std::string said = out.str();
    EXPECT_NE(said.find("kept at " + folder), std::string::npos) << said;
    // The end of the log, not its beginning.
    EXPECT_NE(said.find("line 200 of the program's log"), std::string::npos);
    EXPECT_NE(said.find("line 121 of the program's log"), std::string::npos);
    EXPECT_EQ(said.find("line 120 of the program's log"), std::string::npos);
    EXPECT_NE(said.find("the desktop's last word"), std::string::npos);
    EXPECT_EQ(said.find("not a log"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, KeptFolder,
                         testing::Values(FolderCase{"Failed", true}, FolderCase{"Passed", false}),
                         [](const testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.name); });

}  // namespace
