// The developer modes: installing a strings file, the pseudo-localisations and the desktop's
// localisation commands.
#include <filesystem>

#include "CorvaKit/Utils/TBLog.h"
#include "L10n/Foundation/TBL10n.h"
#include "L10n/Foundation/TBL10nInternal.h"
#include "Platform/Foundation/AppInfo.h"
#include "Platform/Foundation/NamedFiles.h"
#include "Platform/Foundation/Notifications.h"
#include "Platform/Foundation/UserDefaults.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kUseCustom = "TBL10nUseCustomStringsFile";

// True only for an existing regular file, or a link to one, since is_regular_file follows links.
// An empty path answers false without touching the file system, and with the error_code overload
// any file-system error counts as absent instead of throwing.
bool isRegularFile(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(path, ec);
}

// Same test as isRegularFile, but a refused path also leaves an error line naming it.
bool __stringsFileExist(const std::string& path) {
    if (isRegularFile(path)) return true;
    TBLogError("__stringsFileExist", "String file doesnt exist at path: %s", path.c_str());
    return false;
}

// "/a/b/" -> "b"; "" when nothing names a file ("/", ".", "..").
std::string lastPathComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    // Trailing slashes are gone (a lone "/" stays), so the name is what follows the last slash:
    // "/a/b/" trims to "/a/b", rfind finds index 2, and the name is "b"; "/" leaves "" after its
    // slash and answers empty.
    size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return std::string();
    return std::string(name);
}

// The desktop's commands may come many at a time: each setting waits for the store's coalesced
// write (the service writes what waits before the application ends).
void keep(const char* key, pf::Value value) { pf::UserDefaults::standard().setLater(key, std::move(value)); }

// Builds one pseudo-localised strings file, one entry per line, each value run through transform.
// A source that doesn't read gives an empty file, so the installed bundle then holds no keys and
// lookups fall back to English.
std::string makePseudoStrings(const char* function, const std::string& source, const char* fileName,
                              std::string (*transform)(std::string_view)) {
    std::string text;
    if (auto table = TBL10nDictionaryFromStringsFileAtPath(source)) {
        for (const auto& [key, value] : *table) {
            text += TBStringsFileEntry(key, transform(value));
            text += '\n';
        }
    }
    // With no temporary folder the empty answer fails the non-empty and is-a-file checks in
    // TBL10nUseCustomStringsFile, so nothing is installed.
    std::string dir = TBL10nTemporaryDirectory();
    if (dir.empty()) {
        TBLogError(function, "writeToURL failed with %s", fileName);
        return std::string();
    }
    // The file name is fixed per mode, so each start overwrites the file of the previous run
    // rather than adding one.
    std::string path = (fs::path(dir) / fileName).string();
    if (!TBL10nWriteFileAtomically(path, text.data(), text.size())) TBLogError(function, "writeToURL failed with %s", path.c_str());
    return path;
}

// Runs only when the user default is true. The source is TBL10nActiveStringsFileURL, which never
// names an installed pseudo copy, so X built after Double Length transforms the plain texts, not
// the doubled ones.
void pseudoInit(const char* function, const char* key, const char* banner, std::string (*make)(const std::string&)) {
    if (!pf::UserDefaults::standard().boolean(key)) return;
    TBLog(function, "!!!!!");
    TBLog(function, "%s", banner);
    TBLog(function, "!!!!!");
    std::string active = TBL10nActiveStringsFileURL();
    TBLog(function, "TBL10nActiveStringsFileURL: %s", active.c_str());
    std::string file = make(active);
    if (!TBL10nUseCustomStringsFile(file)) TBLogError(function, "TBL10nUseCustomStringsFile failed: %s", file.c_str());
}

}  // namespace

// ---- Start

void TBL10nInit(bool enabled) { __TBL10nInit(enabled); }

// The developer file is installed first, and each pseudo mode then reinstalls into the same
// folder, each install replacing the strings file of the one before.
void __TBL10nInit(bool enabled) {
    if (!enabled) return;
    TBLog(TB_FUNC, "L10n dynamic localization enabled");
    if (auto path = TBL10nDevStringsPath()) {
        if (!TBL10nUseCustomStringsFile(*path)) TBLogError(TB_FUNC, "TBL10nUseCustomStringsFile failed");
    }
    // X comes last, so with both switches on its strings win.
    TBL10nDoubleLengthInit();
    TBL10nXxxInit();
    // This names the source file (developer or bundle), not the pseudo copy that may now be
    // installed.
    TBLog(TB_FUNC, "activeL10nFile: %s", TBL10nActiveStringsFileURL().c_str());
}

std::optional<std::string> TBL10nDevStringsPath() {
    auto stored = pf::UserDefaults::standard().string(TBL10nDevStringsPathKey);
    if (!stored) return std::nullopt;
    // Only the file name counts: the file always lies in Documents, wherever the path pointed.
    const std::string name = lastPathComponent(*stored);
    const std::string& documents = pf::appInfo()->documentsDirectory;
    // A stored "/a/b.strings" gives "b.strings"; a stored "/" or ".." gives no name, and with no
    // Documents folder there is nowhere to look, so both cases log and answer nullopt.
    if (name.empty() || documents.empty()) {
        TBLogError("__stringsFileExist", "String file doesnt exist at path: %s", stored->c_str());
        return std::nullopt;
    }
    std::string path = (fs::path(documents) / name).string();
    TBLog(TB_FUNC, "path: %s", path.c_str());
    if (!__stringsFileExist(path)) return std::nullopt;
    return path;
}

std::string TBL10nActiveStringsFileURL() {
    if (auto path = TBL10nDevStringsPath()) return *path;
    // With no developer file, the first preferred localisation of the main bundle picks the file;
    // a language that is not a plain name gives an empty answer.
    return TBL10nStringsPathForLanguage(TBL10nMainBundle()->preferredLocalizations().front()).value_or(std::string());
}

bool TBL10nUseCustomStringsFile(const std::string& stringsFilePath) {
    if (stringsFilePath.empty()) TBAssertionFailed("stringsFilePath", TB_FUNC, __FILE__, __LINE__, "fileToPath is nil");
    if (!isRegularFile(stringsFilePath)) {
        TBLogError(kUseCustom, "String file doesnt exist at path: %s", stringsFilePath.c_str());
        return false;
    }
    // Every install uses this one folder, so a later install replaces an earlier one.
    const std::string folder = TBL10nInstalledBundlePath();
    if (folder.empty()) {
        TBLogError(kUseCustom, "Failed to create dir %s", "(no temporary folder)");
        return false;
    }
    // The folder is emptied of all but its strings file, which the copy replaces whole: a copy
    // that fails (a full disk) leaves the one installed before. The bundle in use keeps its
    // strings in memory, so clearing its folder changes no lookup.
    const fs::path installed = fs::path(folder) / TBL10nStringsFileName;
    std::error_code ec;
    // The installed strings file is spared only when it is a real file, since symlink_status
    // doesn't follow links. The first iteration or removal error ends the loop and fails the
    // install.
    if (fs::is_directory(folder, ec)) {
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code kind;
            if (it->path() == installed && it->symlink_status(kind).type() == fs::file_type::regular) continue;
            fs::remove_all(it->path(), ec);
        }
        if (ec) {
            TBLogError(kUseCustom, "failed to remove: %s", folder.c_str());
            return false;
        }
    }
    // The second check makes sure the folder really is a directory before anything is copied into
    // it.
    fs::create_directories(folder, ec);
    std::error_code dirError;
    if (ec || !fs::is_directory(folder, dirError)) {
        TBLogError(kUseCustom, "Failed to create dir %s", folder.c_str());
        return false;
    }
    // pf::copyWholeFile answers an empty string on success, else the reason, which is logged with
    // the source path.
    if (std::string why = pf::copyWholeFile(stringsFilePath, installed.string()); !why.empty()) {
        std::string text = why + " (" + stringsFilePath + ")";
        TBLogError(kUseCustom, "Failed to copy string file err: %s", text.c_str());
        return false;
    }
    auto bundle = TBStringsBundle::open(folder, TBL10nUserLanguages());
    if (!bundle) {
        TBLogError(kUseCustom, "Failed to load bundle at %s", folder.c_str());
        return false;
    }
    // Only here does the l10n bundle change, so lookups see the new texts from now on, and every
    // failure above leaves the previous bundle in use.
    TBL10nSetInstalledBundle_(std::move(bundle));
    return true;
}

void TBL10nDoubleLengthInit() {
    pseudoInit("TBL10nDoubleLengthInit", TBL10nDoubleLengthKey, "!!!!! l10n Double Length Enabled !!!!",
               &__makeDoubleLengthStringsFromFile);
}

void TBL10nXxxInit() {
    pseudoInit("TBL10nXxxInit", TBL10nXxxKey, "!!!!! l10n Xxx Enabled !!!!", &__makeXxxStringsFromFile);
}

// out starts as a copy of value, and the loop appends the second copy: "%d left" becomes "%d
// left%%d left", which as a format reads one int and prints the second "%d left" literally.
std::string TBL10nDoubleLengthText(std::string_view value) {
    std::string out(value);
    out.reserve(value.size() * 2);
    for (char c : value) {
        out.push_back(c);
        if (c == '%') out.push_back('%');
    }
    return out;
}

// Text between placeholders becomes one X per UTF-16 unit and each placeholder, "%%" included, is
// copied as is: "Hi %@!" becomes "XXX%@X".
std::string TBL10nXxxText(std::string_view value) {
    std::string out;
    size_t at = 0;
    for (const TBL10nPlaceholder& p : TBL10nPlaceholders(value)) {
        out.append(TBStringsTextLength(value.substr(at, p.begin - at)), 'X');
        out.append(value.substr(p.begin, p.end - p.begin));
        at = p.end;
    }
    out.append(TBStringsTextLength(value.substr(at)), 'X');
    return out;
}

std::string __makeDoubleLengthStringsFromFile(const std::string& path) {
    return makePseudoStrings("__makeDoubleLengthStringsFromFile", path, TBL10nDoubleLengthFileName, &TBL10nDoubleLengthText);
}

std::string __makeXxxStringsFromFile(const std::string& path) {
    return makePseudoStrings("__makeXxxStringsFromFile", path, TBL10nXxxFileName, &TBL10nXxxText);
}

// ---- Developer-tool actions

void TBL10nReset() {
    // Nothing is uninstalled here: the bundle in use keeps serving its texts, and the next start
    // finds no developer path and both switches false.
    TBLog("TBL10nDevStringsSetPath", "Resetting TBL10n");
    keep(TBL10nDevStringsPathKey, pf::Value());
    TBL10nDoubleLengthSetEnabled(false);
    TBL10nXxxSetEnabled(false);
}

bool TBL10nDevStringsSetPath(const std::optional<std::string>& path) {
    if (!path) {
        TBLog(TB_FUNC, "Resetting TBL10n");
        // Only the stored path is cleared; an installed file stays in use until the next start.
        keep(TBL10nDevStringsPathKey, pf::Value());
        return true;
    }
    // The file is installed before its path is stored, so a path that fails to install is never
    // kept for later starts.
    if (!__stringsFileExist(*path)) return false;
    if (!TBL10nUseCustomStringsFile(*path)) {
        TBLogError(TB_FUNC, "TBL10nUseCustomStringsFile failed: %s", path->c_str());
        return false;
    }
    // The full path is stored, but TBL10nDevStringsPath later keeps only its file name and looks
    // in Documents, so at the next start a file elsewhere is found only if a file of that name is
    // in Documents.
    keep(TBL10nDevStringsPathKey, pf::Value(*path));
    TBLog(TB_FUNC, "L10n pointing to: %s", path->c_str());
    return true;
}

// Stored only; TBL10nDoubleLengthInit builds and installs the file at the next start.
void TBL10nDoubleLengthSetEnabled(bool enabled) {
    TBLog(TB_FUNC, "%d", enabled ? 1 : 0);
    keep(TBL10nDoubleLengthKey, pf::Value(enabled));
}

void TBL10nXxxSetEnabled(bool enabled) {
    TBLog(TB_FUNC, "%d", enabled ? 1 : 0);
    keep(TBL10nXxxKey, pf::Value(enabled));
}

void TBL10nResetUserDefaults() {
    // The reset is queued before IncludeL10n is set, so the flag is set after the emptying rather
    // than wiped by it.
    pf::UserDefaults::standard().resetAllLater();
    keep(TBL10nIncludeL10nKey, pf::Value(true));
}

void TBL10nPostStateZeroReset() {
    pf::NotificationCenter::defaultCenter().post(TBL10nDevelopmentStateZeroResetNotification);
}

void TBToggleFastAnimations() {
    // The toggle goes by presence, not value: an existing key is removed (an empty value), else it
    // is set to true, so a stored false is removed too.
    keep(TBFastAnimationsKey, pf::UserDefaults::standard().contains(TBFastAnimationsKey) ? pf::Value() : pf::Value(true));
}
