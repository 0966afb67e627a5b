/*
 * Checks how TBAccessControl makes, keeps and hands out the device's own pairing secret and the
 * secret of a paired desktop, each test over a pf::UserDefaults store in a fresh temporary
 * directory. Most tests change a TBAccessControl, then build another over a reopened store to see
 * what reached disk, and isWellFormedSecret judges the shape of each made secret. Both secrets
 * must live in the store's secrets file, with owner-only permissions and never in the main
 * defaults file, and must come through concurrent first use, failed writes and restarts as the
 * tests describe. The last test points the log, console and crash reporter at its own sinks and
 * searches them for each secret used.
 */
#include "Connectivity/API/Internal/TBAccessControl.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Connectivity/API/Internal/TBConnectivityIdentity.h"
#include "Connectivity/API/Internal/TBRemoteHost.h"
#include "CorvaKit/Utils/TBLog.h"
#include "CorvaKit/Utils/TBLogManager.h"
#include "Platform/Foundation/AppInfo.h"
#include "Platform/Foundation/CrashReporter.h"
#include "Platform/Foundation/UserDefaults.h"

namespace {

// Four numbers from 0 to 999 joined by "-", as "%ld" prints them.
bool isWellFormedSecret(const std::string& s) {
    // Each pass of the loop reads one group of digits and counts it in parts; the string is
    // accepted only if it ends straight after the fourth group.
    int parts = 0;
    size_t i = 0;
    while (true) {
        size_t start = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        size_t digits = i - start;
        // An empty group (as in "" or "1--2-3"), a group of four or more digits ("1000"), or a
        // multi-digit group starting with 0 ("01") rejects the string; a lone "0" is allowed, so
        // "0-0-0-0" passes.
        if (digits < 1 || digits > 3 || (digits > 1 && s[start] == '0')) return false;
        ++parts;
        // Reaching the end after only three groups, as in "1-2-3", gives false.
        if (i == s.size()) return parts == 4;
        // Anything but '-' after a group, such as the trailing space in "1-2-3-4 ", fails here,
        // and so does a '-' after the fourth group, as in "1-2-3-4-5".
        if (s[i] != '-' || parts == 4) return false;
        ++i;
    }
}

// Reads the whole file as raw bytes; a file that cannot be opened reads as an empty string, so a
// search in it finds nothing.
std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class AccessControl : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the trailing XXXXXX in place, so pattern then names the created
        // directory; a null return stops the test in SetUp.
        std::string pattern = testing::TempDir() + "access-control-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        // Every test's store is named "defaults" inside dir_, and reopen() opens that same name,
        // so a second store sees only what the first wrote to disk.
        store_ = pf::UserDefaults::open(dir_, "defaults");
        ASSERT_TRUE(store_);
    }
    // Removes the directory with the defaults file and the secrets file in it, so no test sees
    // another's secrets.
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // A second store over the same files, as after a restart.
    std::shared_ptr<pf::UserDefaults> reopen() { return pf::UserDefaults::open(dir_, "defaults"); }

    std::string dir_;
    std::shared_ptr<pf::UserDefaults> store_;
};

TEST(AccessControlSecretForm, Recognised) {
    for (const char* good : {"0-0-0-0", "999-999-999-999", "7-42-100-5"}) EXPECT_TRUE(isWellFormedSecret(good)) << good;
    for (const char* bad : {"", "1-2-3", "1-2-3-4-5", "1000-1-1-1", "01-1-1-1", "1--2-3", "a-1-1-1", "1-2-3-4 "})
        EXPECT_FALSE(isWellFormedSecret(bad)) << bad;
}

TEST_F(AccessControl, OwnSecretIsMadeOnceAndSurvivesARestart) {
    TBAccessControl control(store_);
    // The first call makes the secret; the second must return that same one rather than a new one.
    std::string secret = control.secret();
    EXPECT_TRUE(isWellFormedSecret(secret)) << secret;
    EXPECT_EQ(control.secret(), secret);

    // A TBAccessControl over a reopened store can only return the same secret if the first one was
    // written to disk.
    TBAccessControl afterRestart(reopen());
    EXPECT_EQ(afterRestart.secret(), secret);

    // Kept in the secrets file alone, which only the user may read.
    EXPECT_FALSE(store_->contains(TBSecretKey));
    // The text search covers the whole main defaults file, so the secret may not appear there
    // under any key.
    EXPECT_EQ(fileText(store_->path()).find(secret), std::string::npos);
    struct stat st {};
    ASSERT_EQ(stat(store_->secretsPath().c_str(), &st), 0);
    // Masking with 0777 keeps only the permission bits; 0600 is read and write for the owner and
    // nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AccessControl, ResetSecretReplacesIt) {
    TBAccessControl control(store_);
    std::string first = control.secret();
    control.resetSecret();
    std::string second = control.secret();
    EXPECT_TRUE(isWellFormedSecret(second)) << second;
    EXPECT_NE(second, first);
    // The replacement, not the first secret, is what a restart reads back.
    EXPECT_EQ(TBAccessControl(reopen()).secret(), second);
}

TEST_F(AccessControl, FreshSecretsAreUnpredictable) {
    // Secrets made within the same second must still differ: no clock seed.
    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        // Each pass opens a store of its own name in the same directory, so each TBAccessControl
        // has nothing stored and must make a new secret.
        std::shared_ptr<pf::UserDefaults> store = pf::UserDefaults::open(dir_, "device" + std::to_string(i));
        seen.insert(TBAccessControl(store).secret());
    }
    // The set drops duplicates, so a size of 8 means eight different secrets.
    EXPECT_EQ(seen.size(), 8u);
}

TEST_F(AccessControl, ConcurrentFirstUseMakesOneSecret) {
    TBAccessControl control(store_);
    std::vector<std::string> answers(8);
    std::vector<std::thread> threads;
    // Eight threads race on the first call to secret(); each writes into its own element, and the
    // vector is never resized, so the references stay valid until join.
    for (std::string& answer : answers) threads.emplace_back([&control, &answer] { answer = control.secret(); });
    for (std::thread& t : threads) t.join();
    // Every answer equal to the first shows that one secret was made and given to all callers.
    for (const std::string& answer : answers) EXPECT_EQ(answer, answers[0]);
}

TEST_F(AccessControl, PairedSecretIsStoredReloadedAndReplaced) {
    TBAccessControl control(store_);
    // Before any desktop has been paired there is no paired secret at all, not an empty one.
    EXPECT_EQ(control.remoteHostSecret(), std::nullopt);
    control.setRemoteHostSecret("12-345-6-789");
    EXPECT_EQ(control.remoteHostSecret(), "12-345-6-789");
    EXPECT_EQ(TBAccessControl(reopen()).remoteHostSecret(), "12-345-6-789");

    control.setRemoteHostSecret("98-7-654-321");
    EXPECT_EQ(control.remoteHostSecret(), "98-7-654-321");
    EXPECT_EQ(TBAccessControl(reopen()).remoteHostSecret(), "98-7-654-321");
    // The paired secret, like the own secret, stays out of the main defaults: neither under its
    // key nor anywhere in the file's text.
    EXPECT_FALSE(store_->contains(TBPairedDeviceSecretKey));
    EXPECT_EQ(fileText(store_->path()).find("98-7-654-321"), std::string::npos);

    // Setting nullopt clears the paired secret, and the reopened store shows the clearing was
    // written too.
    control.setRemoteHostSecret(std::nullopt);
    EXPECT_EQ(TBAccessControl(reopen()).remoteHostSecret(), std::nullopt);
}

// The paired secret is kept with the name of the desktop that issued it and given out by name only
// to that desktop; a secret of unknown origin goes to no desktop found by name.
TEST_F(AccessControl, PairedSecretIsGivenByNameOnlyToTheDesktopThatIssuedIt) {
    TBAccessControl control(store_);
    // The optional second argument names the desktop that issued the secret.
    control.setRemoteHostSecret("12-345-6-789", std::string("Studio-Desk"));
    struct Case {
        const char* asked;
        std::optional<std::string> answer;
    };
    // Matching is exact: a different name, a different case, a trailing space or an empty name
    // each get nullopt.
    for (const Case& c : {Case{"Studio-Desk", "12-345-6-789"}, Case{"Other-Desk", std::nullopt},
                          Case{"studio-desk", std::nullopt}, Case{"Studio-Desk ", std::nullopt}, Case{"", std::nullopt}}) {
        SCOPED_TRACE(c.asked);
        EXPECT_EQ(control.remoteHostSecretForHostNamed(c.asked), c.answer);
    }
    TBAccessControl reopened(reopen());
    EXPECT_EQ(reopened.remoteHostName(), "Studio-Desk");
    EXPECT_EQ(reopened.remoteHostSecretForHostNamed("Studio-Desk"), "12-345-6-789");

    // A new secret from a desktop whose name is not known forgets the old name with the old secret.
    control.setRemoteHostSecret("98-7-654-321");
    EXPECT_EQ(control.remoteHostName(), std::nullopt);
    EXPECT_EQ(control.remoteHostSecretForHostNamed("Studio-Desk"), std::nullopt);
    EXPECT_EQ(control.remoteHostSecret(), "98-7-654-321");
    // Forgetting the secret forgets its desktop too.
    control.setRemoteHostSecret("98-7-654-321", std::string("Other-Desk"));
    // Clearing the secret while naming a desktop still leaves no name behind, as the reopened
    // store shows.
    control.setRemoteHostSecret(std::nullopt, std::string("Other-Desk"));
    EXPECT_EQ(TBAccessControl(reopen()).remoteHostName(), std::nullopt);
    EXPECT_EQ(control.remoteHostSecretForHostNamed("Other-Desk"), std::nullopt);
}

// A store that cannot write keeps the desktop's name and its secret together: no desktop is ever
// given another's secret, now or after a restart, and the new pair lands whole once writing works.
TEST_F(AccessControl, AFailedWriteNeverPutsASecretBesideAnotherDesktopsName) {
    TBAccessControl control(store_);
    control.setRemoteHostSecret("12-345-6-789", std::string("Studio-Desk"));
    // From here every write step fails, so nothing the next call changes reaches disk.
    store_->setWriteHookForTesting([](pf::UserDefaults::WriteStep) { return false; });
    // The store cannot write this pair, yet the object in memory still holds it.
    control.setRemoteHostSecret("98-7-654-321", std::string("Other-Desk"));
    TBAccessControl afterRestart(reopen());
    // Both the live object and one built from what is on disk are checked, so neither may mix one
    // desktop's name with the other's secret.
    for (TBAccessControl* seen : {&control, &afterRestart}) {
        EXPECT_NE(seen->remoteHostSecretForHostNamed("Other-Desk"), "12-345-6-789");
        EXPECT_NE(seen->remoteHostSecretForHostNamed("Studio-Desk"), "98-7-654-321");
    }
    // After the restart the old pair, the last one written, is still given to its desktop.
    EXPECT_EQ(afterRestart.remoteHostSecretForHostNamed("Studio-Desk"), "12-345-6-789");
    store_->setWriteHookForTesting(nullptr);
    // With writing allowed again, synchronize writes what the failed write left, and it must
    // succeed.
    ASSERT_TRUE(store_->synchronize());
    TBAccessControl reopened(reopen());
    EXPECT_EQ(reopened.remoteHostSecretForHostNamed("Other-Desk"), "98-7-654-321");
    // The new pair reached disk whole: the new desktop gets its secret and the old name no longer
    // matches.
    EXPECT_EQ(reopened.remoteHostSecretForHostNamed("Studio-Desk"), std::nullopt);
}

TEST_F(AccessControl, ResettingTheDefaultsForgetsBothSecrets) {
    TBAccessControl control(store_);
    std::string own = control.secret();
    control.setRemoteHostSecret("12-345-6-789");
    // resetAll clears the store, the secrets file included, and must report success.
    ASSERT_TRUE(store_->resetAll());

    TBAccessControl afterRestart(reopen());
    EXPECT_EQ(afterRestart.remoteHostSecret(), std::nullopt);
    // With the old own secret gone, secret() makes a new one, which must differ from the old.
    EXPECT_NE(afterRestart.secret(), own);
    // The paired secret's text must be gone from the secrets file itself, not only from what the
    // API returns.
    EXPECT_EQ(fileText(store_->secretsPath()).find("12-345-6-789"), std::string::npos);
}

TEST_F(AccessControl, SharedOneUsesTheStandardDefaults) {
    // While standard is in scope, store_ is the standard defaults that sharedAccessControl writes
    // to.
    pf::UserDefaults::StandardOverride standard(store_);
    TBAccessControl::sharedAccessControl()->setRemoteHostSecret("12-345-6-789");
    // Reading the key straight from store_ shows the shared instance wrote there.
    EXPECT_EQ(store_->secretString(TBPairedDeviceSecretKey), "12-345-6-789");
    // The shared instance is made once and the same pointer comes back on every call.
    EXPECT_EQ(TBAccessControl::sharedAccessControl(), TBAccessControl::sharedAccessControl());
}

// Everything the pairing does with secrets, with the log written to a file of the test's own:
// no secret may reach it, the console or the crash reporter.
TEST_F(AccessControl, NoSecretReachesTheLog) {
    pf::AppInfo info = pf::AppInfo::forTesting(dir_);
    pf::AppInfoOverride facts(info);
    // The manager in use before is kept so it can be put back once the test's own log has been
    // written.
    std::shared_ptr<TBLogManager> previous = TBLogManager::sharedManager();
    TBLogManager::load();
    std::optional<std::string> logPath = TBLogManager::sharedManager()->logFilePath();
    ASSERT_TRUE(logPath);
    std::string console;
    // Console lines are collected into console; setConsoleSink returns the sink it replaces, which
    // is restored afterwards.
    TBLogManager::ConsoleSink previousSink =
        TBLogManager::setConsoleSink([&console](std::string_view line) { console.append(line).append("\n"); });
    auto crashLog = std::make_shared<pf::CrashRecorder>();
    // setCrashReporter likewise returns the reporter it replaces; crashLog keeps each line passed
    // to it.
    std::shared_ptr<pf::CrashReporter> previousReporter = pf::setCrashReporter(crashLog);

    TBAccessControl control(store_);
    std::vector<std::string> secrets = {control.secret()};
    control.resetSecret();
    secrets.push_back(control.secret());
    secrets.push_back("31-337-4-2");
    control.setRemoteHostSecret(secrets.back());
    TBRemoteHost host;
    host.setName("Studio Desktop");
    host.setSecret(secrets.back());
    // The description of a host holding a secret is logged, so the log must show secret:<set>
    // rather than the secret.
    TBLogAlways("remote host: %s", host.description().c_str());
    TBConnectivityIdentity identity(std::string("com.corvane.Vellumix"));
    // An own identifier of a known edition, validated against an empty dictionary that carries no
    // peer identifier.
    identity.validateRemotePeerInfoPlist(pf::Value::dictionary());
    // An own identifier of no known edition makes validation write the "Unknow peer identity" line
    // that the crash reporter must receive.
    TBConnectivityIdentity(std::string("org.example.tablet")).validateRemotePeerInfoPlist(pf::Value::dictionary());
    TBLogAlways("end of the pairing test");

    // Sinks, manager and reporter are put back before any check, so a failing assertion below
    // leaves no test sink behind for later tests.
    TBLogManager::setConsoleSink(previousSink);
    TBLogManager::setSharedManager(previous);
    pf::setCrashReporter(previousReporter);
    std::string crashLines;
    for (const std::string& line : crashLog->lines()) crashLines += line + "\n";

    std::string log = fileText(*logPath);
    // These three checks show each destination did receive output, so a secret's absence from it
    // below means something.
    ASSERT_NE(log.find("end of the pairing test"), std::string::npos);
    ASSERT_NE(log.find("secret:<set>"), std::string::npos);
    ASSERT_NE(crashLines.find("Unknow peer identity"), std::string::npos);
    for (const std::string& secret : secrets) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
        EXPECT_EQ(console.find(secret), std::string::npos) << secret;
        EXPECT_EQ(crashLines.find(secret), std::string::npos) << secret;
    }
}

}  // namespace
