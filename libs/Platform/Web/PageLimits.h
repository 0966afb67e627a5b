// What one web page may cost the program. A page comes from whoever serves it: its size, how deep
// its elements nest, how many there are and how many pictures it shows are checked by a quick scan
// of its text before any parser sees it, and a page over a bound is shown as an error page instead
// (one log line says which bound). The scan follows the parser's own rules closely enough (elements
// that close themselves or that a later one closes, formatting elements it opens again) that what it
// counts is never far below what the parser would build.
//
//     if (auto why = pf::pageOverLimits(html)) showError(*why);
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pf {

struct PageLimits {
    // The page's text.
    static constexpr size_t kMaxBytes = 1u << 20;
    // Elements the page makes, each word of its text counting as one (the layout places each).
    static constexpr size_t kMaxElements = 20000;
    // Elements inside one another: layout's cost grows much faster than the depth.
    static constexpr size_t kMaxDepth = 100;
    // Pictures fetched for a page; those beyond are drawn as nothing.
    static constexpr size_t kMaxPictures = 100;
    // One picture, by the size its header declares: larger ones are drawn as nothing.
    static constexpr int64_t kMaxPicturePixels = int64_t(16) << 20;
    // All of a page's decoded pictures together (4 bytes a pixel).
    static constexpr int64_t kMaxPagePicturePixels = int64_t(48) << 20;
};

struct PageCost {
    size_t bytes = 0;
    size_t elements = 0;  // words of text included
    size_t depth = 0;     // the deepest nesting
};

// What the page would cost (the scan stops counting once a bound is passed).
PageCost measurePage(std::string_view html);

// Which bound the page passes, in words for the log and the error page; nothing when it is within
// all of them.
std::optional<std::string> pageOverLimits(std::string_view html);

}  // namespace pf
