// Application name, website, version and platform, and the folders under the caches directory in
// which the system keeps its files. Facts come from pf::appInfo(), so tests can set them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The bundle name ("CFBundleName"), localised first; "Vellumix" after an error line when missing.
std::string TBAppName();
// "TBPlatform-AppWebsiteURL" of the info dictionary, localised first; the maker's site when missing.
std::string TBAppWebsiteURLString();
// "CFBundleVersion"; empty when missing.
std::string TBAppBuildNumber();
// "<short version> (<build>)", e.g. "2.1 (1234)".
std::string TBAppVersionString();
std::string TBPlatformName();

// The caches directory with subpath appended, made as a folder (an ordinary file in its place is
// replaced); nullopt after an error line when it can't be made.
std::optional<std::string> TBCachesDirectoryPath_(std::string_view subpath);
// "Vellumix/<name>", or "Vellumix" for no name.
std::string TBCachesSubpath(std::optional<std::string_view> name);
// The file's path in the caches folder <directory> (made on the way); nullopt when it can't be made.
std::optional<std::string> TBCachesFilePath(std::optional<std::string_view> directoryName, std::string_view fileName);
// The same below the state folder ($XDG_STATE_HOME: kept, unlike a cache), for the log.
std::optional<std::string> TBStateFilePath(std::string_view directoryName, std::string_view fileName);

inline constexpr const char* TBAppWebsiteURLKey = "TBPlatform-AppWebsiteURL";
inline constexpr const char* TBAppDefaultWebsiteURLString = "https://www.corvane.com";
