/*
 * Opens a folder as a strings bundle. open checks that the path is a folder and hands it to
 * openMain, which lists the ".lproj" subfolders, ranks them against the user's languages and
 * constructs the bundle. The constructor reads the single table through loadTable, which relies on
 * the ranked list never being empty. After construction the table is only read by localizedString.
 * The locale-name helpers used for ranking are defined here too.
 */
#include "L10n/Foundation/TBStringsBundle.h"

#include <algorithm>
#include <filesystem>

#include "L10n/Foundation/TBL10n.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLprojSuffix = ".lproj";

// ASCII lower case with underscores turned to dashes, so "pt_BR" and "pt-br" compare equal.
std::string lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c == '_') c = '-';
    }
    return out;
}

std::vector<std::string> lprojLanguages(const std::string& path) {
    std::vector<std::string> out;
    std::error_code ec;
    // The error_code form never throws: a missing or unreadable folder gives an empty list, and an
    // error partway through ends the walk with what was found so far.
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        // A folder named only ".lproj" would give an empty language, so it is skipped.
        if (name.size() <= kLprojSuffix.size() || !name.ends_with(kLprojSuffix)) continue;
        std::error_code dirError;
        // An error while checking counts as not a folder.
        if (!fs::is_directory(it->path(), dirError)) continue;
        out.push_back(name.substr(0, name.size() - kLprojSuffix.size()));
    }
    // Sorting makes the result independent of directory order, and it makes sameCode below the
    // alphabetically first match.
    std::sort(out.begin(), out.end());
    return out;
}

// The bundle's languages that serve the user's, best first, then the development region.
std::vector<std::string> preferredFor(const std::vector<std::string>& available, const std::vector<std::string>& user) {
    std::vector<std::string> out;
    // Two user languages that land on the same folder appear once, and the development region is
    // not repeated if a user language already chose it.
    auto add = [&](const std::string& language) {
        if (std::find(out.begin(), out.end(), language) == out.end()) out.push_back(language);
    };
    for (const std::string& wanted : user) {
        const std::string tag = lowered(TBL10nLanguageTag(wanted));
        if (tag.empty()) continue;
        const std::string code = TBL10nLanguageCode(tag);
        const std::string* exact = nullptr;
        const std::string* sameCode = nullptr;
        const std::string* plainCode = nullptr;
        // For user "pt_BR" with {"pt", "pt-PT"}: tag "pt-br" has no exact match, plainCode is
        // "pt", so "pt" is added. With only {"pt-PT"}, sameCode gives "pt-PT".
        for (const std::string& have : available) {
            const std::string h = lowered(have);
            if (h == tag) exact = &have;
            if (h == code) plainCode = &have;
            if (!sameCode && TBL10nLanguageCode(h) == code) sameCode = &have;
        }
        if (exact) add(*exact);
        else if (plainCode) add(*plainCode);
        else if (sameCode) add(*sameCode);
    }
    // Appending the development region makes the list non-empty, which loadTable's front() needs.
    add(TBStringsBundle::kDevelopmentRegion);
    return out;
}

}  // namespace

std::string TBL10nLanguageTag(std::string_view localeName) {
    std::string_view s = localeName;
    // The modifier after '@' goes first, then the encoding after '.'.
    if (size_t at = s.find('@'); at != std::string_view::npos) s = s.substr(0, at);
    if (size_t dot = s.find('.'); dot != std::string_view::npos) s = s.substr(0, dot);
    if (s == "C" || s == "POSIX") return std::string();
    std::string out(s);
    std::replace(out.begin(), out.end(), '_', '-');
    return out;
}

std::string TBL10nLanguageCode(std::string_view tag) {
    // With no separator, npos makes substr keep the whole tag: "en" stays "en".
    size_t dash = tag.find_first_of("-_");
    return std::string(tag.substr(0, dash));
}

TBStringsBundle::TBStringsBundle(std::string path, std::vector<std::string> localizations,
                                 std::vector<std::string> preferred)
    : path_(std::move(path)), localizations_(std::move(localizations)), preferred_(std::move(preferred)) {
    loadTable();
}

std::shared_ptr<TBStringsBundle> TBStringsBundle::open(const std::string& path, const std::vector<std::string>& userLanguages) {
    std::error_code ec;
    // A folder check that errors counts as not a folder.
    if (path.empty() || !fs::is_directory(path, ec)) return nullptr;
    return openMain(path, userLanguages);
}

std::shared_ptr<TBStringsBundle> TBStringsBundle::openMain(const std::string& path,
                                                           const std::vector<std::string>& userLanguages) {
    std::vector<std::string> available = lprojLanguages(path);
    std::vector<std::string> preferred = preferredFor(available, userLanguages);
    return std::make_shared<TBStringsBundle>(path, std::move(available), std::move(preferred));
}

void TBStringsBundle::loadTable() {
    std::error_code ec;
    // Only the best language is tried. If its folder lacks the table, the top-level file is used,
    // not the next preferred language.
    fs::path localized = fs::path(path_) / (preferred_.front() + std::string(kLprojSuffix)) / kTableFileName;
    fs::path top = fs::path(path_) / kTableFileName;
    if (fs::is_regular_file(localized, ec)) tablePath_ = localized.string();
    else if (fs::is_regular_file(top, ec)) tablePath_ = top.string();
    else return;
    // A table that doesn't read leaves the bundle empty (the reader has said why): every key then
    // takes the English road.
    if (auto table = TBL10nDictionaryFromStringsFileAtPath(tablePath_)) table_ = std::move(*table);
}

std::optional<std::string> TBStringsBundle::localizedString(std::string_view key) const {
    // The transparent comparator lets find take the string_view without building a std::string.
    auto it = table_.find(key);
    if (it == table_.end()) return std::nullopt;
    return it->second;
}
