// What a session's bootstrap thread reads (the link's identity, the pairing secrets) stays there
// while the process ends: sessions still bootstrapping are not joined before the statics go.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "Connectivity/API/Internal/TBAccessControl.h"
#include "Connectivity/API/Internal/TBConnectivityIdentity.h"
#include "Platform/Foundation/UserDefaults.h"

namespace {

constexpr const char* kChildVariable = "VX_PROCESS_END_CHILD";

// Adds a line to the file the test reads: the identity's port and the own secret.
void noteIdentityAndSecret() {
    const std::string line = std::to_string(TBConnectivityIdentity::sharedIdentity()->wireServicePort()) + " " +
                             TBAccessControl::sharedAccessControl()->secret() + "\n";
    if (FILE* f = std::fopen((std::string(std::getenv(kChildVariable)) + "/read").c_str(), "a")) {
        std::fputs(line.c_str(), f);
        std::fclose(f);
    }
}

// In a fresh process (this program again, this test alone), so that nothing was made before.
TEST(ProcessEnd, TheIdentityAndTheSecretsOutliveTheStatics) {
    if (const char* dir = std::getenv(kChildVariable)) {
        // Registered before they are first made, it runs after every static made later is
        // destroyed, as a thread still running then would.
        std::atexit(noteIdentityAndSecret);
        pf::UserDefaults::setStandard(pf::UserDefaults::open(dir, "defaults"));
        noteIdentityAndSecret();
        std::exit(0);
    }
    std::string dir = testing::TempDir() + "process-end-XXXXXX";
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv(kChildVariable, dir.c_str(), 1);
        ::execl("/proc/self/exe", "test", "--gtest_filter=ProcessEnd.TheIdentityAndTheSecretsOutliveTheStatics",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    std::ifstream in(dir + "/read");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);

    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the process did not end cleanly: " << status;
    const size_t first = text.find('\n');
    ASSERT_NE(first, std::string::npos) << text;
    const std::string during = text.substr(0, first);
    EXPECT_EQ(text, during + "\n" + during + "\n") << "what the end read differs from what the run read";
}

}  // namespace
