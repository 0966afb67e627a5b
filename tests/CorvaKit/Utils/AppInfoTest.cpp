/*
 * Checks how the TBApp* helpers read the name, website, build and version from app facts installed
 * through AppInfoOverride, and how the caches helpers build paths and create folders under the
 * caches directory. Each case builds test facts with AppInfo::forTesting, fills in the fields
 * under test, and installs them with AppInfoOverride before calling the helpers. LogCapture
 * collects the console lines each call writes, so a missing key can be checked as an error.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "CorvaKit/Utils/TBAppInfo.h"
#include "LogCapture.h"
#include "Platform/Foundation/AppInfo.h"

namespace {

using utils_test::LogCapture;
using utils_test::TempDir;
namespace fs = std::filesystem;

TEST(AppInfo, NameWebsiteAndVersionFromTheInfoDictionaries) {
    pf::Value plain = pf::Value::Dictionary{{"CFBundleName", "Plain"},
                                            {"CFBundleShortVersionString", "2.1"},
                                            {"CFBundleVersion", "1234"},
                                            {"TBPlatform-AppWebsiteURL", "https://plain.example"}};
    pf::Value localised = pf::Value::Dictionary{{"CFBundleName", "Lokal"}};
    // Each case gives both dictionaries, the expected name and website, and the exact console
    // lines; an empty list means nothing may be logged.
    struct Case {
        pf::Value plain, localised;
        std::string name, website;
        std::vector<std::string> errors;
    } cases[] = {
        {plain, localised, "Lokal", "https://plain.example", {}},
        {plain, pf::Value(), "Plain", "https://plain.example", {}},
        // A localised dictionary without the key falls back to the plain one, key by key.
        {plain, pf::Value::Dictionary{{"Other", "x"}}, "Plain", "https://plain.example", {}},
        {pf::Value(), pf::Value(), "Vellumix", "https://www.corvane.com",
         {"**** TBAppName kCFBundleNameKey is nil", "**** TBAppWebsiteURLString TBPlatform-AppWebsiteURL is nil"}},
        // A value of the wrong kind counts as missing.
        {pf::Value::Dictionary{{"CFBundleName", 7}}, pf::Value(), "Vellumix", "https://www.corvane.com",
         {"**** TBAppName kCFBundleNameKey is nil", "**** TBAppWebsiteURLString TBPlatform-AppWebsiteURL is nil"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        pf::AppInfo info = pf::AppInfo::forTesting(log.root());
        info.infoDictionary = c.plain;
        info.localizedInfoDictionary = c.localised;
        // The override is built only after both dictionaries are set, and it lasts to the end of
        // each loop pass, so every case reads its own facts.
        pf::AppInfoOverride use(info);
        EXPECT_EQ(TBAppName(), c.name);
        EXPECT_EQ(TBAppWebsiteURLString(), c.website);
        // Both lookups log on a miss, name first, so the fallback cases expect the two lines in
        // that order.
        EXPECT_EQ(log.console(), c.errors);
    }

    TempDir dir;
    pf::AppInfo info = pf::AppInfo::forTesting(dir.path());
    info.infoDictionary = plain;
    pf::AppInfoOverride use(info);
    EXPECT_EQ(TBAppBuildNumber(), "1234");
    // The version joins the short version and the build number as "short (build)", so 2.1 and 1234
    // give 2.1 (1234).
    EXPECT_EQ(TBAppVersionString(), "2.1 (1234)");
    EXPECT_EQ(TBPlatformName(), "iOS");
}

TEST(AppInfo, CachesSubpath) {
    // Without a subpath only the app folder is given; with one, the subpath is joined below it
    // with a slash.
    EXPECT_EQ(TBCachesSubpath(std::nullopt), "Vellumix");
    EXPECT_EQ(TBCachesSubpath("diagnostics"), "Vellumix/diagnostics");
}

TEST(AppInfo, CachesFolderIsMadeAndAFileInItsPlaceReplaced) {
    LogCapture log;
    std::string folder = log.caches() + "/Vellumix/diagnostics";

    // Made with the folders above it.
    EXPECT_EQ(TBCachesFilePath("diagnostics", "console.log"), folder + "/console.log");
    EXPECT_TRUE(fs::is_directory(folder));
    // Already there: left as it is, contents and all.
    { std::ofstream(folder + "/keep") << "x"; }
    EXPECT_EQ(TBCachesDirectoryPath_("Vellumix/diagnostics"), folder);
    EXPECT_TRUE(fs::exists(folder + "/keep"));

    // An ordinary file in the folder's place gives way, and the log goes into the folder.
    fs::remove_all(folder);
    { std::ofstream(folder) << "in the way"; }
    // Loading the log is what runs into the stray file, and the checks after it show that the file
    // gave way to a folder.
    log.load();
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(log.logLines().size(), 3u);
    EXPECT_EQ(TBCachesFilePath(std::nullopt, "top.txt"), log.caches() + "/Vellumix/top.txt");
}

TEST(AppInfo, CachesFolderThatCantBeMadeGivesNothingAndAnError) {
    LogCapture log;
    fs::create_directories(log.caches());
    { std::ofstream(log.caches() + "/Vellumix") << "a file where a folder should be above"; }
    // A file in the app folder's place blocks every folder below it, so the path comes back empty
    // and exactly one console line reports the failure.
    EXPECT_FALSE(TBCachesFilePath("diagnostics", "console.log"));
    ASSERT_EQ(log.console().size(), 1u);
    // rfind with start 0 can match only at position 0, which makes this a starts-with test, so
    // only the fixed prefix of the message is checked.
    EXPECT_EQ(log.console()[0].rfind("**** TBCachesDirectoryPath_ Failed to create Cache dir err: ", 0), 0u);

    pf::AppInfo info = pf::AppInfo::forTesting(log.root());
    // With no caches directory in the facts no folder path can be formed, and the result is empty.
    info.cachesDirectory.clear();
    pf::AppInfoOverride use(info);
    EXPECT_FALSE(TBCachesDirectoryPath_("Vellumix"));
}

}  // namespace
