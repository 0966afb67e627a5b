// Pictures of QR codes, as a camera would see a code held in front of it: black modules on white
// with a quiet zone, each module `moduleSize` pixels square, placed at (left, top) of a white
// picture of the given size (0: just large enough).
#pragma once

#include <memory>
#include <string_view>

#include "Platform/UI/Image.h"

namespace vx::testing {

struct QRCodePictureOptions {
    int moduleSize = 6;
    int quietZone = 4;  // modules
    int width = 0;
    int height = 0;
    int left = 0;
    int top = 0;
};

// nullptr when the text does not fit a QR code.
std::shared_ptr<pf::Image> makeQRCodePicture(std::string_view text, const QRCodePictureOptions& options = {});

}  // namespace vx::testing
