// Application and device facts: what the program knows about its bundle and the machine it runs on.
//
// One process-wide AppInfo snapshot, read from any thread with pf::appInfo(). The default is made
// on first use (AppInfo::makeDefault): the info dictionary from "Info.plist" next to the
// executable (XML or binary), else a built-in one, and the localised one from "InfoPlist.plist"
// beside it when present; folders after the XDG rules; the host name,
// machine and OS from the kernel. Tests install their own facts and folders:
//
//     pf::AppInfo info = pf::AppInfo::forTesting(tempDir);   // folders inside tempDir
//     info.bundleIdentifier = "com.corvane.Vellumix-Mini";
//     pf::AppInfoOverride use(info);                          // restored at scope end
//
// Folders: cachesDirectory is the user's caches directory ($XDG_CACHE_HOME or ~/.cache); callers
// add their own "Vellumix/..." sub path to it as on the original platform. documentsDirectory and
// applicationDataDirectory are per application: $XDG_DATA_HOME (or ~/.local/share) + "/Vellumix"
// (+ "/Documents"). Settings go to preferencesDirectory ($XDG_CONFIG_HOME/Vellumix/Preferences),
// the log below stateDirectory ($XDG_STATE_HOME). pf does not create them; whoever writes there makes the folder (UserDefaults
// does). A fact the program cannot learn is empty, never made up, except where noted.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Foundation/Value.h"

namespace pf {

// Whose folders the facts name, and whether the vendor identifier is kept.
struct AppInfoKeeping {
    // The folder of this program in each XDG folder ("Vellumix": the tablet's own).
    std::string folderName = "Vellumix";
    // Kept in its file (made when missing); else read when kept before, or made for this process
    // alone, and no file is made.
    bool keepsVendorIdentifier = true;
};

struct AppInfo {
    // Main bundle identifier; empty for a bare command-line tool.
    std::string bundleIdentifier;
    // The bundle's info dictionary, or null when none could be read.
    Value infoDictionary;
    // The localised info dictionary, or null when the bundle has none.
    Value localizedInfoDictionary;

    std::string cachesDirectory;
    std::string documentsDirectory;
    std::string applicationDataDirectory;
    // Settings and secrets (UserDefaults): $XDG_CONFIG_HOME (or ~/.config) + "/Vellumix/Preferences".
    std::string preferencesDirectory;
    // Below which the log's "Vellumix/diagnostics" folder lies: $XDG_STATE_HOME (or ~/.local/state),
    // which the system does not empty as it may a cache.
    std::string stateDirectory;

    // Main screen in points and its scale (pixels per point).
    double screenWidth = 1024;
    double screenHeight = 768;
    double screenScale = 2;

    std::string model;          // device model, e.g. "iPad" (the platform's notion); default "Linux"
    std::string machine;        // kernel machine string (uname -m), e.g. "x86_64" or "iPad6,7"
    std::string systemName;     // e.g. "Linux"
    std::string systemVersion;  // kernel release
    std::string hostName;       // gethostname()
    // Stable per user and vendor: a random UUID kept in applicationDataDirectory/"vendor-identifier".
    std::string vendorIdentifier;

    // Localised dictionary first, then the plain one; null when neither has the key.
    const Value& infoValue(std::string_view key) const;

    // The facts of this process and machine (reads files and the kernel; may create the vendor
    // identifier file). With a data folder, every folder is in it (settings in "Preferences", the
    // log and caches in "Caches") and nothing goes to the XDG folders.
    static AppInfo makeDefault(const std::optional<std::string>& dataDirectory = std::nullopt,
                               const AppInfoKeeping& keeping = AppInfoKeeping());
    // Fixed facts for tests, with every folder inside `root`, nothing read from the machine:
    // bundle "com.corvane.Vellumix", built-in info dictionary, host "test-host", machine "iPad6,7".
    static AppInfo forTesting(const std::string& root);
    // The built-in info dictionary used when no Info.plist is found.
    static Value builtInInfoDictionary();
};

// The home folder the password database gives this user (absolute), if any. $HOME comes first
// where it is set; this is the fallback before a temporary folder.
std::optional<std::string> passwordDatabaseHome();
// Tests: where the home comes from when $HOME is not set (nullptr: the password database again).
void setPasswordHomeLookupForTesting(std::function<std::optional<std::string>()> lookup);

// Makes the environment say what makeDefault() takes for the user's folders, so that the libraries
// the program starts (GLib, GStreamer, Mesa, fontconfig) keep their files where it keeps its own:
// an XDG folder variable that is not absolute is removed (the XDG rule: it is ignored), and a
// $HOME that is not absolute becomes the home makeDefault() uses. Call before any of them starts.
void settleUserFolderEnvironment();

// The process-wide facts.
std::shared_ptr<const AppInfo> appInfo();
// Replaces them (nullptr: make the defaults again on next use). Returns the previous facts.
std::shared_ptr<const AppInfo> setAppInfo(std::shared_ptr<const AppInfo> info);

class AppInfoOverride {
public:
    explicit AppInfoOverride(AppInfo info)
        : previous_(setAppInfo(std::make_shared<const AppInfo>(std::move(info)))) {}
    ~AppInfoOverride() { setAppInfo(previous_); }
    AppInfoOverride(const AppInfoOverride&) = delete;
    AppInfoOverride& operator=(const AppInfoOverride&) = delete;

private:
    std::shared_ptr<const AppInfo> previous_;
};

// Whether the application is in the foreground. Starts false; the app shell sets it.
bool isApplicationActive();
void setApplicationActive(bool active);

// Posted by the app shell on the main thread (object none): the application came to the foreground
// (posted after setApplicationActive(true)), or is about to leave it.
inline constexpr const char* kApplicationDidBecomeActiveNotification = "ApplicationDidBecomeActiveNotification";
inline constexpr const char* kApplicationWillResignActiveNotification = "ApplicationWillResignActiveNotification";

}  // namespace pf
