// Shared between the lookup and the developer half of this library only.
#pragma once

#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "L10n/Foundation/TBStringsBundle.h"

// Makes an installed bundle the l10n bundle.
void TBL10nSetInstalledBundle_(std::shared_ptr<const TBStringsBundle> bundle);

// One argument a text used as a format reads: its number (from 1) and its kind, the length
// modifier and conversion ("@", "d" (also for "i"), "ld", "s") or "*" for a width or precision.
using TBL10nFormatArgument = std::pair<int, std::string>;

// A placeholder: the bytes [begin, end) of the text and the arguments it reads ("%%" reads none).
struct TBL10nPlaceholder {
    size_t begin = 0;
    size_t end = 0;
    std::vector<TBL10nFormatArgument> arguments;
};

// The placeholders of a text, in order. A "%" that starts none is text.
std::vector<TBL10nPlaceholder> TBL10nPlaceholders(std::string_view text);
// Every argument the text reads; two texts that answer the same set can be filled in alike.
std::set<TBL10nFormatArgument> TBL10nFormatArguments(std::string_view text);
