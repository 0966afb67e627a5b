// A folder of strings files that lookups read: the program's own l10n resources
// ("<lang>.lproj/Localizable.strings" for each language) or an installed folder holding one
// "Localizable.strings" of its own.
//
// A bundle picks its localisation once, when it is opened: the first of the user's languages it has
// a ".lproj" folder for, else its development region. Its table is that localisation's
// "Localizable.strings", else the one at the folder's top; it is read once, at opening, so a bundle
// never changes under the threads that read it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "L10n/Foundation/TBStringsFile.h"

class TBStringsBundle {
public:
    static constexpr const char* kTableFileName = "Localizable.strings";
    static constexpr const char* kDevelopmentRegion = "en";

    // The bundle of a folder; nullptr when the path is not a folder.
    static std::shared_ptr<TBStringsBundle> open(const std::string& path, const std::vector<std::string>& userLanguages);
    // Like open, but a missing folder gives a bundle without strings: the program's own resources
    // always answer, if only with nothing.
    static std::shared_ptr<TBStringsBundle> openMain(const std::string& path,
                                                     const std::vector<std::string>& userLanguages);

    const std::string& path() const { return path_; }
    // Languages of the ".lproj" folders, sorted.
    const std::vector<std::string>& localizations() const { return localizations_; }
    // The user's languages this bundle has, in the user's order, then the development region;
    // never empty.
    const std::vector<std::string>& preferredLocalizations() const { return preferred_; }
    // The file the table was read from; empty when the bundle has none.
    const std::string& tablePath() const { return tablePath_; }

    // The text of the key in the table; nullopt when the key is absent.
    std::optional<std::string> localizedString(std::string_view key) const;

    TBStringsBundle(std::string path, std::vector<std::string> localizations, std::vector<std::string> preferred);

private:
    void loadTable();

    std::string path_;
    std::vector<std::string> localizations_;
    std::vector<std::string> preferred_;
    std::string tablePath_;
    TBStringsTable table_;
};

// "de_DE.UTF-8@euro" -> "de-DE"; "C" and "POSIX" -> "". Language tags pass unchanged.
std::string TBL10nLanguageTag(std::string_view localeName);
// The language part of a tag: "pt-BR" -> "pt".
std::string TBL10nLanguageCode(std::string_view tag);
