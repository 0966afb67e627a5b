/*
 * Tests how the application's facts and folders are worked out and the crash recorder. The AppInfo
 * tests steer makeDefault through the environment and a test hook for the password-database home,
 * then check the cache, data and documents folders and the vendor identifier it produces. A scoped
 * override swaps the process-wide appInfo() and restores it when it ends. The CrashReporter tests
 * install a CrashRecorder through setCrashReporter, log to it, and read back what it kept.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "Platform/Foundation/AppInfo.h"
#include "Platform/Foundation/CrashReporter.h"
#include "EnvOverride.h"
#include "TempDir.h"

namespace {

TEST(AppInfo, DefaultsFollowXdgFoldersAndKeepTheVendorIdentifier) {
    TempDir tmp;
    EnvOverride cache("XDG_CACHE_HOME", tmp.path() + "/cache");
    EnvOverride data("XDG_DATA_HOME", tmp.path() + "/data");
    // With both XDG variables set, the caches folder is used as given, while the data and
    // documents folders nest under an application folder inside the data home.
    pf::AppInfo a = pf::AppInfo::makeDefault();
    EXPECT_EQ(a.cachesDirectory, tmp.path() + "/cache");
    EXPECT_EQ(a.applicationDataDirectory, tmp.path() + "/data/Vellumix");
    EXPECT_EQ(a.documentsDirectory, tmp.path() + "/data/Vellumix/Documents");
    EXPECT_FALSE(a.hostName.empty());
    EXPECT_FALSE(a.machine.empty());
    EXPECT_EQ(a.bundleIdentifier, a.infoDictionary["CFBundleIdentifier"].asString());
    // The identifier is 36 characters, and a second makeDefault returns the same one, so it is
    // read back from disk rather than made anew.
    EXPECT_EQ(a.vendorIdentifier.size(), 36u);
    EXPECT_EQ(pf::AppInfo::makeDefault().vendorIdentifier, a.vendorIdentifier);  // stable

    // A relative value is not taken as the cache home, so makeDefault falls back to another
    // folder.
    EnvOverride relative("XDG_CACHE_HOME", "relative/path");  // invalid by the XDG rules
    EXPECT_NE(pf::AppInfo::makeDefault().cachesDirectory, "relative/path");
}

// The identifier is kept without writing through a link someone laid in the data folder (a
// person's folder, with --data-dir) at a name the program uses on the way: what the link points
// to stays as it was, and so does the link.
TEST(AppInfo, TheVendorIdentifierIsKeptWithoutWritingThroughALink) {
    TempDir tmp;
    const std::string data = tmp.path() + "/data";
    std::filesystem::create_directories(data);
    std::ofstream(tmp.path() + "/target") << "not the program's\n";
    std::filesystem::create_symlink(tmp.path() + "/target", data + "/vendor-identifier.tmp");
    // makeDefault with an explicit data folder keeps the identifier there; the link sits at the
    // name written before the final rename.
    const std::string identifier = pf::AppInfo::makeDefault(data).vendorIdentifier;
    EXPECT_EQ(identifier.size(), 36u);
    std::ifstream kept(data + "/vendor-identifier");
    std::string line;
    EXPECT_TRUE(std::getline(kept, line));
    EXPECT_EQ(line, identifier);
    // The kept file is a regular file, not the link renamed into place.
    EXPECT_FALSE(std::filesystem::is_symlink(data + "/vendor-identifier"));
    std::ifstream target(tmp.path() + "/target");
    EXPECT_TRUE(std::getline(target, line));
    EXPECT_EQ(line, "not the program's");
    EXPECT_TRUE(std::filesystem::is_symlink(data + "/vendor-identifier.tmp"));
}

// Without a home the folders are not at a fixed place in the shared temporary folder (where
// another user could lay links first) but in a folder only this process could have made.
// Without $HOME the password database says where the home is: the person's settings are where
// they were the last time, not in a new folder each run.
TEST(AppInfo, WithoutHomeSetTheHomeComesFromThePasswordDatabase) {
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    // Without the hook, passwordDatabaseHome agrees with getpwuid for the current user.
    EXPECT_EQ(pf::passwordDatabaseHome(), std::optional<std::string>(entry->pw_dir));

    TempDir tmp;
    EnvOverride home("HOME", std::nullopt);
    EnvOverride cache("XDG_CACHE_HOME", std::nullopt);
    EnvOverride data("XDG_DATA_HOME", std::nullopt);
    // The hook stands in for the password database so the home is the temporary folder; it is
    // cleared right after makeDefault so later tests see the real lookup.
    pf::setPasswordHomeLookupForTesting([&] { return std::optional<std::string>(tmp.path()); });
    const pf::AppInfo a = pf::AppInfo::makeDefault();
    pf::setPasswordHomeLookupForTesting(nullptr);
    // The fallback home gets the XDG default subfolders, ".cache" and ".local/share".
    EXPECT_EQ(a.cachesDirectory, tmp.path() + "/.cache");
    EXPECT_EQ(a.applicationDataDirectory, tmp.path() + "/.local/share/Vellumix");
}

TEST(AppInfo, WithoutAHomeTheFoldersAreInAPrivateFolderOfTheProcess) {
    TempDir tmp;
    EnvOverride tmpdir("TMPDIR", tmp.path());
    // An empty lookup means there is no home at all, which forces the private-folder path.
    pf::setPasswordHomeLookupForTesting([] { return std::optional<std::string>(); });
    // The destructor clears the hook even when an ASSERT below returns early.
    struct Restore {
        ~Restore() { pf::setPasswordHomeLookupForTesting(nullptr); }
    } restore;
    EnvOverride home("HOME", std::nullopt);
    EnvOverride cache("XDG_CACHE_HOME", std::nullopt);
    EnvOverride data("XDG_DATA_HOME", std::nullopt);
    pf::AppInfo a = pf::AppInfo::makeDefault();
    const std::filesystem::path own = std::filesystem::path(a.cachesDirectory).parent_path();
    EXPECT_EQ(own.parent_path(), std::filesystem::path(tmp.path())) << a.cachesDirectory;
    // The private folder sits directly under TMPDIR and its name starts with "vellumix-".
    EXPECT_EQ(own.filename().string().rfind("vellumix-", 0), 0u) << a.cachesDirectory;
    struct stat st {};
    ASSERT_EQ(::lstat(own.c_str(), &st), 0) << own;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // lstat does not follow links, so this checks the folder itself: a directory owned by this
    // user with mode 0700, open to no one else.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::getuid());
    // The data folder lies three levels below the same private folder as the caches.
    EXPECT_EQ(std::filesystem::path(a.applicationDataDirectory).parent_path().parent_path().parent_path(), own);

    EnvOverride relative("HOME", "relative/home");
    // A relative HOME is ignored, and a second call in this process reuses the private folder it
    // already made.
    EXPECT_EQ(std::filesystem::path(pf::AppInfo::makeDefault().cachesDirectory).parent_path(), own) << "the same folder";
}

TEST(AppInfo, OverrideIsSeenEverywhereAndRestored) {
    auto before = pf::appInfo();
    {
        pf::AppInfo info = pf::AppInfo::forTesting("/nonexistent/root");
        info.bundleIdentifier = "com.corvane.Vellumix-Mini";
        info.localizedInfoDictionary = pf::Value::Dictionary{{"CFBundleName", "Vellumix Mini"}};
        pf::AppInfoOverride use(info);
        EXPECT_EQ(pf::appInfo()->bundleIdentifier, "com.corvane.Vellumix-Mini");
        // The localised dictionary is consulted first, CFBundleVersion comes from the unlocalised
        // defaults of forTesting, and a missing key gives a null value.
        EXPECT_EQ(pf::appInfo()->infoValue("CFBundleName").asString(), "Vellumix Mini");  // localised first
        EXPECT_EQ(pf::appInfo()->infoValue("CFBundleVersion").asString(), "1");
        EXPECT_TRUE(pf::appInfo()->infoValue("TBPlatform-AppWebsiteURL").isNull());
        EXPECT_EQ(pf::appInfo()->cachesDirectory, "/nonexistent/root/Caches");
    }
    // When the override leaves scope, appInfo() returns the very object it returned before.
    EXPECT_EQ(pf::appInfo(), before);

    EXPECT_FALSE(pf::isApplicationActive());
    pf::setApplicationActive(true);
    EXPECT_TRUE(pf::isApplicationActive());
    pf::setApplicationActive(false);
}

TEST(CrashReporter, RecorderKeepsWhatItWasTold) {
    auto rec = std::make_shared<pf::CrashRecorder>();
    // The previous reporter is kept so it can be put back at the end of the test.
    auto previous = pf::setCrashReporter(rec);
    pf::crashReporter().log("line one");
    pf::crashReporter().setUserName("test-host");
    pf::crashReporter().setUserIdentifier("00000000-0000-4000-8000-000000000001");
    pf::crashReporter().crash();
    // Calling crash() on the recorder only counts the call, so the test keeps running.
    EXPECT_EQ(rec->lines(), std::vector<std::string>{"line one"});
    EXPECT_EQ(rec->userName(), "test-host");
    EXPECT_EQ(rec->userIdentifier(), "00000000-0000-4000-8000-000000000001");
    EXPECT_EQ(rec->crashCount(), 1);
    pf::setCrashReporter(previous);
}

TEST(CrashReporter, RecorderKeepsOnlyTheNewestLines) {
    pf::CrashRecorder rec;
    // Logging kMaxLines + 5 lines drops the 5 oldest: "0" to "4" are gone, "5" is first and
    // kMaxLines + 4 is last.
    for (size_t i = 0; i < pf::CrashRecorder::kMaxLines + 5; ++i) rec.log(std::to_string(i));
    auto lines = rec.lines();
    ASSERT_EQ(lines.size(), pf::CrashRecorder::kMaxLines);
    EXPECT_EQ(lines.front(), "5");
    EXPECT_EQ(lines.back(), std::to_string(pf::CrashRecorder::kMaxLines + 4));
}

}  // namespace
