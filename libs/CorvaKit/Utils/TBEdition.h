// Which product edition this build is, from the main bundle identifier.
#pragma once

#include <string_view>

// 0 no known edition, 1 the basic tablet edition and its desktop companion, 2 the phone edition,
// 3 the professional edition and its desktop companion.
using TBEdition = unsigned int;

inline constexpr TBEdition TBEditionUnknown = 0;
inline constexpr TBEdition TBEditionBasic = 1;
inline constexpr TBEdition TBEditionMini = 2;
inline constexpr TBEdition TBEditionQuarto = 3;

// The edition of a bundle identifier of the product family; 0 for an empty or unknown one
// (the comparison is exact and case-sensitive).
TBEdition TBEditionForBundleIdentifier(std::string_view bundleIdentifier);
// The edition of this application's bundle identifier (pf::appInfo()); 0 when it has none.
TBEdition TBCurrentEdition();
