/*
 * Reads application facts from pf::appInfo() and builds the folders the library keeps its files
 * in. infoString gives each fact as an optional string, and the public getters fall back to a
 * constant or an empty string when it is missing. Folder paths run from TBCachesFilePath or
 * TBStateFilePath through TBCachesSubpath, which puts them under kProductFolder, into folderBelow.
 * folderBelow returns an existing directory as it is, or replaces whatever stands at the path with
 * a new one, and logs under the caller's function name when it fails.
 */
#include "CorvaKit/Utils/TBAppInfo.h"

#include <filesystem>
#include <system_error>

#include "CorvaKit/Utils/TBLog.h"
#include "Platform/Foundation/AppInfo.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kProductFolder = "Vellumix";

std::optional<std::string> infoString(std::string_view key, bool localisedFirst) {
    auto info = pf::appInfo();
    // localisedFirst goes through infoValue; otherwise the key is read straight from the raw info
    // dictionary. Callers treat a nullopt from string() as a missing fact.
    const pf::Value& v = localisedFirst ? info->infoValue(key) : info->infoDictionary.get(key);
    return v.string();
}

}  // namespace

std::string TBAppName() {
    if (auto name = infoString("CFBundleName", true)) return *name;
    TBLogError("TBAppName", "kCFBundleNameKey is nil");
    return kProductFolder;
}

std::string TBAppWebsiteURLString() {
    if (auto url = infoString(TBAppWebsiteURLKey, true)) return *url;
    TBLogError("TBAppWebsiteURLString", "%s is nil", TBAppWebsiteURLKey);
    return TBAppDefaultWebsiteURLString;
}

std::string TBAppBuildNumber() { return infoString("CFBundleVersion", false).value_or(""); }

std::string TBAppVersionString() {
    // Missing parts become empty strings, so "2.1" with build "1234" gives "2.1 (1234)", and no
    // facts at all give " ()".
    return infoString("CFBundleShortVersionString", false).value_or("") + " (" + TBAppBuildNumber() + ")";
}

std::string TBPlatformName() { return "iOS"; }

namespace {

// The folder `subpath` below `caches`, made on the way; errors are told as `function`'s.
std::optional<std::string> folderBelow(const char* function, const std::string& caches, std::string_view subpath) {
    if (caches.empty()) {
        // Without a caches directory the sub path would land relative to wherever we run.
        TBLogError(function, "Failed to create Cache dir err: %s", "no caches directory");
        return std::nullopt;
    }
    fs::path path = fs::path(caches) / fs::path(subpath);
    std::error_code ec;
    // An existing directory is returned at once, so repeated calls cost one stat and never
    // recreate it.
    if (fs::is_directory(path, ec)) return path.string();

    // The remove error is dropped on purpose; if the path is still blocked, the create-and-check
    // below reports it.
    fs::remove(path, ec);  // whatever stands in the way; a failure shows when creating
    ec.clear();
    fs::create_directories(path, ec);
    std::error_code checkEc;
    // Success needs a real directory afterwards, so both the creation error and a fresh
    // is_directory check decide.
    if (ec || !fs::is_directory(path, checkEc)) {
        std::string err = (ec ? ec.message() : std::string("not a directory")) + " (" + path.string() + ")";
        TBLogError(function, "Failed to create Cache dir err: %s", err.c_str());
        return std::nullopt;
    }
    return path.string();
}

}  // namespace

std::optional<std::string> TBCachesDirectoryPath_(std::string_view subpath) {
    return folderBelow(TB_FUNC, pf::appInfo()->cachesDirectory, subpath);
}

std::optional<std::string> TBStateFilePath(std::string_view directoryName, std::string_view fileName) {
    auto info = pf::appInfo();
    // An empty stateDirectory falls back to the caches directory, so the file still lands under
    // kProductFolder/<directoryName> there.
    auto dir = folderBelow(TB_FUNC, info->stateDirectory.empty() ? info->cachesDirectory : info->stateDirectory,
                           TBCachesSubpath(directoryName));
    if (!dir) return std::nullopt;
    return (fs::path(*dir) / fs::path(fileName)).string();
}

std::string TBCachesSubpath(std::optional<std::string_view> name) {
    // No name gives kProductFolder alone; a name such as "logs" gives kProductFolder followed by
    // "/logs".
    if (!name) return kProductFolder;
    return std::string(kProductFolder) + "/" + std::string(*name);
}

std::optional<std::string> TBCachesFilePath(std::optional<std::string_view> directoryName, std::string_view fileName) {
    // A missing directoryName puts the file straight in kProductFolder.
    auto dir = TBCachesDirectoryPath_(TBCachesSubpath(directoryName));
    if (!dir) return std::nullopt;
    return (fs::path(*dir) / fs::path(fileName)).string();
}
