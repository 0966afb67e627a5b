/*
 * Encodes text as a QR symbol with libqrencode at error-correction level M and paints its dark
 * modules black on a white image. The image is at least the requested width and height, growing to
 * hold the symbol and its quiet zone placed at (left, top). It returns null when encoding fails,
 * and whatever the image fill returns otherwise.
 */
#include "QRCodePicture/QRCodePicture.h"

#include <qrencode.h>

#include <algorithm>
#include <cstring>

namespace vx::testing {

std::shared_ptr<pf::Image> makeQRCodePicture(std::string_view text, const QRCodePictureOptions& o) {
    // Version 0 lets the library choose the size; the bytes are encoded as they are.
    QRcode* code = QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()),
                                     0, QR_ECLEVEL_M);
    if (!code) return nullptr;
    // For example, a 21-module code with a quiet zone of 4 spans 29 modules, which is 174 pixels
    // at 6 pixels a module.
    const int modules = code->width + 2 * o.quietZone;
    const int side = modules * o.moduleSize;
    const int w = std::max(o.width, o.left + side), h = std::max(o.height, o.top + side);
    auto image = pf::Image::filled(pf::Color::whiteColor(), w, h);
    if (image) {
        for (int my = 0; my < code->width; ++my)
            for (int mx = 0; mx < code->width; ++mx) {
                // Only the low bit of each byte marks a dark module.
                if (!(code->data[my * code->width + mx] & 1)) continue;
                const int x0 = o.left + (mx + o.quietZone) * o.moduleSize;
                const int y0 = o.top + (my + o.quietZone) * o.moduleSize;
                for (int y = y0; y < y0 + o.moduleSize; ++y) {
                    uint8_t* row = image->mutableData() + static_cast<size_t>(y) * image->stride();
                    // Four bytes a pixel, three zero bytes then 0xff.
                    for (int x = x0; x < x0 + o.moduleSize; ++x) std::memcpy(row + x * 4, "\0\0\0\xff", 4);
                }
            }
    }
    // The code is freed on both paths, whether or not the image was made.
    QRcode_free(code);
    return image;
}

}  // namespace vx::testing
