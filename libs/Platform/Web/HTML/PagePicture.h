// The pictures of a web page: PNG files from whoever serves the page. A picture's size is read from
// its header before anything is decoded, and one larger than the bound, or one that would take the
// page past what all its pictures may hold together, is refused (drawn as nothing, one log line).
// The picture is decoded straight into the image it becomes, with no second full-size copy.
//
//     auto budget = std::make_shared<pf::PictureBudget>();        // one per page
//     auto image = pf::decodePagePicture(bytes, *budget);        // nullptr: refused or no PNG
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "Platform/UI/Image.h"
#include "Platform/Web/PageLimits.h"

namespace pf {

// The pixels a page's pictures may still take; shared by the threads that decode them.
struct PictureBudget {
    explicit PictureBudget(int64_t pixels = PageLimits::kMaxPagePicturePixels,
                           int64_t perPicture = PageLimits::kMaxPicturePixels)
        : left(pixels), total(pixels), largest(perPicture) {}
    std::atomic<int64_t> left;
    const int64_t total;
    const int64_t largest;
};

struct PictureSize {
    uint32_t width = 0;
    uint32_t height = 0;
};

// The width and height a PNG's header declares; nothing when the bytes begin no PNG.
std::optional<PictureSize> pngSize(const uint8_t* bytes, size_t size);

// The picture, its pixels taken from the budget (given back when it cannot be decoded); nullptr
// when the bytes are no PNG or the picture is over a bound.
std::shared_ptr<Image> decodePagePicture(const uint8_t* bytes, size_t size, PictureBudget& budget);

}  // namespace pf
