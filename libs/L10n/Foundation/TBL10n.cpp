/*
 * Holds the process-wide localisation state behind a lock and answers string lookups from it. The
 * state covers a main bundle opened lazily from a configured or resource-directory path and a
 * language list, an optional installed bundle that takes its place, and an English table loaded
 * once for fallback. A lookup asks the current bundle, falls back to English when the key is
 * missing or the format arguments disagree, and logs typographic hints. The setters take the
 * English lock, then the state lock, and drop the cached bundles so the next lookup reopens them.
 * File helpers read a whole file, or write one atomically through a temporary file and a rename.
 */
#include "L10n/Foundation/TBL10n.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "CorvaKit/Utils/TBAppInfo.h"
#include "CorvaKit/Utils/TBLog.h"
#include "L10n/Foundation/TBL10nInternal.h"
#include "Platform/Foundation/AppInfo.h"
#include "Platform/Foundation/Resources.h"

namespace fs = std::filesystem;

namespace {

// Process-wide state. Bundles are immutable once made, so readers copy the pointer under the lock
// and read without it.
struct L10nState {
    // Guards every field above englishMutex.
    std::mutex mutex;
    std::optional<std::string> configuredMainPath;
    std::optional<std::vector<std::string>> configuredLanguages;
    std::shared_ptr<const TBStringsBundle> mainBundle;
    std::shared_ptr<const TBStringsBundle> installedBundle;  // null: lookups read the main bundle
    std::optional<std::string> preferredLocalization;

    // Held while the English strings are read, so they are read once; taken before `mutex`.
    std::mutex englishMutex;
    // Kept apart from `english`, so a load that found no table (null) is remembered and not
    // retried until the path changes or a test reset.
    bool englishLoaded = false;
    std::shared_ptr<const TBStringsTable> english;
};

L10nState& state() {
    static L10nState* s = new L10nState;  // lookups may run while the process exits
    return *s;
}

// A configured path wins. Otherwise the path is the resource directory plus "l10n", and an empty
// resource directory gives an empty path.
std::string mainPathLocked(const L10nState& s) {
    if (s.configuredMainPath) return *s.configuredMainPath;
    const std::string dir = pf::resourceDirectory();
    return dir.empty() ? std::string() : (fs::path(dir) / "l10n").string();
}

const char* environment(const char* name) {
    const char* v = std::getenv(name);
    // A variable that is set but empty counts as unset, so LC_ALL="" falls through to LC_MESSAGES.
    return v && *v ? v : nullptr;
}

// The locale of messages after the POSIX precedence.
std::string messagesLocale() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* v = environment(name)) return v;
    return std::string();
}

std::vector<std::string> languagesLocked(const L10nState& s) {
    // A configured list is returned as it is, even when it is empty.
    if (s.configuredLanguages) return *s.configuredLanguages;
    std::vector<std::string> out;
    // LANGUAGE is a colon-separated list. Each entry passes through TBL10nLanguageTag and empty
    // results are dropped. Example: LANGUAGE="fr:de" with LANG set gives the tags of fr, de and
    // LANG, in that order.
    if (const char* list = environment("LANGUAGE")) {
        std::string_view rest(list);
        while (!rest.empty()) {
            size_t colon = rest.find(':');
            std::string tag = TBL10nLanguageTag(rest.substr(0, colon));
            if (!tag.empty()) out.push_back(tag);
            // The last entry has no colon after it, so find returns npos and the loop ends.
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    std::string tag = TBL10nLanguageTag(messagesLocale());
    if (!tag.empty()) out.push_back(tag);
    // With nothing in the environment, English is the only language.
    if (out.empty()) out.emplace_back("en");
    return out;
}

std::shared_ptr<const TBStringsBundle> mainBundleLocked(L10nState& s) {
    // Opened once and cached until forgetLookupStateLocked clears it.
    if (!s.mainBundle) s.mainBundle = TBStringsBundle::openMain(mainPathLocked(s), languagesLocked(s));
    return s.mainBundle;
}

// Leaves the English table alone; callers whose change affects it clear it themselves.
void forgetLookupStateLocked(L10nState& s) {
    s.mainBundle.reset();
    s.installedBundle.reset();
    s.preferredLocalization.reset();
}

// Accepts only a single path component, with no slash, no NUL and not "." or "..". A joined path
// then stays one level under its parent.
bool isPlainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// Appends to `out` without clearing it, reads in 64 KiB chunks and retries reads interrupted by a
// signal.
bool readWholeFile(const std::string& path, std::string& out, std::string& error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::string(std::strerror(errno)) + " (" + path + ")";
        return false;
    }
    char buffer[65536];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = std::string(std::strerror(errno)) + " (" + path + ")";
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

}  // namespace

// ---- Lookup

std::string TBLocalizedString(std::string_view key, std::string_view comment, const char* file, int line) {
    if (auto text = __TBLocalizedString(key)) return std::move(*text);
    TBL10nReportMissing(key, key, comment, std::nullopt, file, line);
    // On a miss the key is reported and returned between the missing-key prefix and suffix, so it
    // stands out on screen.
    return std::string(TBL10nMissingKeyPrefix) + std::string(key) + TBL10nMissingKeySuffix;
}

std::optional<std::string> __TBLocalizedString(std::string_view key) {
    std::optional<std::string> text = TBL10nBundle()->localizedString(key);
    if (!text) {
        // When the preferred localization is already English, the bundle lookup was English, so
        // there is nothing to fall back to.
        if (TBL10nPreferredLocalization() == "en") return std::nullopt;
        const std::string keyText(key);
        auto english = TBL10nEnglishDictionary();
        if (english) {
            auto it = english->find(key);
            if (it != english->end()) {
                TBLogError("__TBLocalizedString", "Reverting to English for l10n: `%s`", keyText.c_str());
                return it->second;
            }
        }
        TBLogError("__TBLocalizedString", "l10n: `%s` missing from English strings, cannot recover", keyText.c_str());
        return std::nullopt;
    }
    // Callers fill a text in with the arguments its English text asks for; a translation that asks
    // for others would read arguments never given, or read them as the wrong kind.
    if (auto english = TBL10nEnglishDictionary()) {
        auto it = english->find(key);
        if (it != english->end() && it->second != *text &&
            (text->find('%') != std::string::npos || it->second.find('%') != std::string::npos) &&
            TBL10nFormatArguments(*text) != TBL10nFormatArguments(it->second)) {
            const std::string keyText(key);
            TBLogError("__TBLocalizedString", "Reverting to English for l10n: `%s`, its placeholders differ: %s",
                       keyText.c_str(), text->c_str());
            return it->second;
        }
    }
    // Only texts taken from the bundle get the typographic check; English fallbacks return before
    // reaching it.
    TBL10nPolishCheck(key, *text);
    return text;
}

void TBL10nReportMissing(std::string_view key, std::string_view defaultText, std::string_view comment,
                         std::optional<std::string_view> objectClassName, const char* file, int line) {
    // The report names the language and then either the class name or, failing that, file:line,
    // followed by a strings-file entry ready to paste.
    std::string report = "!!! MISSING `l10n` [" + TBL10nCurrentLanguageCode() + "]";
    if (objectClassName) {
        report += " ";
        report += *objectClassName;
    } else if (file) {
        report += " ";
        report += file;
        report += ":";
        report += std::to_string(line);
    }
    report += " =>\n|\n";
    report += TBStringsFileEntry(key, defaultText);
    report += "\n|";
    TBLogAlways("%s", report.c_str());
}

void TBL10nPolishCheck(std::string_view key, std::string_view text) {
    const std::string k(key), t(text);
    // Three independent checks, each of which may log, so one text can produce up to three hints.
    if (text.find('"') != std::string_view::npos)
        TBLogAlways("l10n polish use pretty quotes [ \u201C \u201D ] %s:\n|\n %s\n|\n", k.c_str(), t.c_str());
    if (text.find('\'') != std::string_view::npos)
        TBLogAlways("l10n polish use actual apostrophe [ \u2019 ] %s:\n|\n %s\n|\n", k.c_str(), t.c_str());
    if (text.find("..") != std::string_view::npos)
        TBLogAlways("l10n polish use proper dots [ \u2026 ] %s:\n|\n %s\n|\n", k.c_str(), t.c_str());
}

// ---- Bundles and dictionaries

std::shared_ptr<const TBStringsBundle> TBL10nBundle() {
    L10nState& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    // An installed bundle takes the place of the main one for every lookup.
    return s.installedBundle ? s.installedBundle : mainBundleLocked(s);
}

std::shared_ptr<const TBStringsBundle> TBL10nMainBundle() {
    L10nState& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    return mainBundleLocked(s);
}

void TBL10nSetInstalledBundle_(std::shared_ptr<const TBStringsBundle> bundle) {
    L10nState& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    // Passing null makes lookups read the main bundle again.
    s.installedBundle = std::move(bundle);
}

void TBL10nPreferredLocalizationInit() {
    L10nState& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    // Cached until forgetLookupStateLocked, so it follows changes of the path or the languages.
    if (!s.preferredLocalization) s.preferredLocalization = mainBundleLocked(s)->preferredLocalizations().front();
}

std::string TBL10nPreferredLocalization() {
    TBL10nPreferredLocalizationInit();
    L10nState& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    // The init and this read take the lock separately. If a setter clears the value in between,
    // kDevelopmentRegion is returned.
    return s.preferredLocalization.value_or(TBStringsBundle::kDevelopmentRegion);
}

void TBL10nEnglishDictionaryInit() {
    L10nState& s = state();
    // englishMutex is held for the whole load, so concurrent first callers wait and the table is
    // read once. The load reaches TBL10nMainBundlePath, which takes `mutex`, hence the order:
    // englishMutex first, then `mutex`.
    std::lock_guard<std::mutex> once(s.englishMutex);
    if (s.englishLoaded) return;
    auto table = TBL10nDictionaryForLanguage("en");
    // A failed load stores null and still marks the table loaded.
    s.english = table ? std::make_shared<const TBStringsTable>(std::move(*table)) : nullptr;
    s.englishLoaded = true;
}

std::shared_ptr<const TBStringsTable> TBL10nEnglishDictionary() {
    TBL10nEnglishDictionaryInit();
    L10nState& s = state();
    std::lock_guard<std::mutex> once(s.englishMutex);
    return s.english;
}

std::optional<std::string> TBL10nStringsPathForLanguage(std::string_view language) {
    // A non-plain name such as "../x" gives nullopt. Otherwise the path is the main path, then
    // "<language>.lproj", then TBL10nStringsFileName.
    if (!isPlainName(language)) return std::nullopt;
    return (fs::path(TBL10nMainBundlePath()) / (std::string(language) + ".lproj") / TBL10nStringsFileName).string();
}

std::optional<TBStringsTable> TBL10nDictionaryForLanguage(std::string_view language) {
    auto path = TBL10nStringsPathForLanguage(language);
    if (!path) return std::nullopt;
    return TBL10nDictionaryFromStringsFileAtPath(*path);
}

std::optional<TBStringsTable> TBL10nDictionaryFromStringsFileAtPath(const std::string& path) {
    std::string data, error;
    if (!readWholeFile(path, data, error)) {
        TBLogError(TB_FUNC, "failed to load data err: %s", error.c_str());
        return std::nullopt;
    }
    TBStringsFileError parseError;
    auto table = TBStringsFileParse(data.data(), data.size(), &parseError);
    // A parse failure is logged with the path, and the empty optional is returned as it came.
    if (!table) {
        std::string text = parseError.description() + " (" + path + ")";
        TBLogError(TB_FUNC, "failed to read data err: %s", text.c_str());
    }
    return table;
}

// ---- Where things are

void TBL10nSetMainBundlePath(std::optional<std::string> path) {
    L10nState& s = state();
    // Both locks are taken in the same order as the English load. The English table is dropped
    // too, because its file lives under the main path.
    std::lock_guard<std::mutex> once(s.englishMutex);
    std::lock_guard<std::mutex> guard(s.mutex);
    s.configuredMainPath = std::move(path);
    forgetLookupStateLocked(s);
    s.englishLoaded = false;
    s.english.reset();
}

std::string TBL10nMainBundlePath() {
    L10nState& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    return mainPathLocked(s);
}

void TBL10nSetUserLanguages(std::optional<std::vector<std::string>> languages) {
    L10nState& s = state();
    // Takes both locks in the same order as the other setters. The English table stays, since its
    // path does not depend on the languages.
    std::lock_guard<std::mutex> once(s.englishMutex);
    std::lock_guard<std::mutex> guard(s.mutex);
    s.configuredLanguages = std::move(languages);
    forgetLookupStateLocked(s);
}

std::vector<std::string> TBL10nUserLanguages() {
    L10nState& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    return languagesLocked(s);
}

std::string TBL10nCurrentLanguageCode() {
    std::string tag;
    {
        L10nState& s = state();
        std::lock_guard<std::mutex> guard(s.mutex);
        // Only the first configured language counts; unlike languagesLocked, LANGUAGE is not
        // consulted here.
        if (s.configuredLanguages && !s.configuredLanguages->empty()) tag = TBL10nLanguageTag(s.configuredLanguages->front());
    }
    if (tag.empty()) tag = TBL10nLanguageTag(messagesLocale());
    std::string code = TBL10nLanguageCode(tag);
    // An empty code falls back to "en".
    return code.empty() ? std::string("en") : code;
}

// An empty string when no caches path is available.
std::string TBL10nTemporaryDirectory() { return TBCachesDirectoryPath_(TBCachesSubpath("tmp")).value_or(std::string()); }

std::string TBL10nInstalledBundlePath() {
    std::string tmp = TBL10nTemporaryDirectory();
    if (tmp.empty()) return std::string();
    const std::string& identifier = pf::appInfo()->bundleIdentifier;
    // Without a bundle identifier the bundle sits directly in the temporary folder. An identifier
    // that is not a plain name gives an empty path.
    if (identifier.empty()) return (fs::path(tmp) / TBL10nInstalledBundleName).string();
    if (!isPlainName(identifier)) return std::string();
    return (fs::path(tmp) / identifier / TBL10nInstalledBundleName).string();
}

// The temporary file is hidden in the target's own folder, so the rename replaces the target in
// one step. Example: "/docs/l10n.strings" is first written as "/docs/.l10n.strings.XXXXXX". The
// data is synced before the rename, and the folder after it.
bool TBL10nWriteFileAtomically(const std::string& path, const void* bytes, size_t length, std::string* error) {
    auto failed = [&](const std::string& what) {
        // The message uses errno as it stood when the step failed.
        if (error) *error = what + ": " + std::strerror(errno) + " (" + path + ")";
        return false;
    };
    if (path.empty()) {
        // errno is set so that the strerror text fits the failure.
        errno = ENOENT;
        return failed("no path");
    }
    fs::path target(path);
    std::string hidden(1, '.');
    hidden += target.filename().string();
    hidden += ".XXXXXX";
    std::string pattern = target.parent_path().empty() ? hidden : (target.parent_path() / hidden).string();
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return failed("create");
    const auto* p = static_cast<const char*>(bytes);
    size_t done = 0;
    while (done < length) {
        ssize_t n = ::write(fd, p + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes with data still left also fails. errno is saved because close and
        // unlink can change it.
        if (n <= 0) {
            int saved = errno;
            ::close(fd);
            ::unlink(pattern.c_str());
            errno = saved;
            return failed("write");
        }
        done += static_cast<size_t>(n);
    }
    // A failing close counts as a failure too, and the temporary file is removed.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        int saved = errno;
        ::unlink(pattern.c_str());
        errno = saved;
        return failed("sync");
    }
    if (::rename(pattern.c_str(), path.c_str()) != 0) {
        int saved = errno;
        ::unlink(pattern.c_str());
        errno = saved;
        return failed("rename");
    }
    // For a bare file name, the folder to sync is ".".
    std::string dir = target.parent_path().empty() ? "." : target.parent_path().string();
    int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Syncing the folder is best effort: a failure there leaves the result true.
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

void TBL10nResetForTesting() {
    // Unlike the setters, this also drops the configured path and languages.
    L10nState& s = state();
    std::lock_guard<std::mutex> once(s.englishMutex);
    std::lock_guard<std::mutex> guard(s.mutex);
    s.configuredMainPath.reset();
    s.configuredLanguages.reset();
    forgetLookupStateLocked(s);
    s.englishLoaded = false;
    s.english.reset();
}
