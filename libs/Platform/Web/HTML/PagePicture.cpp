#include "Platform/Web/HTML/PagePicture.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

#include "Platform/Foundation/Log.h"

namespace pf {

namespace {

uint32_t bigEndian32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

struct Reader {
    const uint8_t* bytes;
    size_t size;
    size_t at = 0;
};

// Errors end the decoding through the jump libpng set up; warnings say nothing.
void onError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void onWarning(png_structp, png_const_charp) {}

void readBytes(png_structp png, png_bytep into, size_t length) {
    auto* r = static_cast<Reader*>(png_get_io_ptr(png));
    if (r->size - r->at < length) png_error(png, "truncated");
    std::memcpy(into, r->bytes + r->at, length);
    r->at += length;
}

// Decodes into `image` (of the header's size); false when the file is broken.
bool decodeInto(const uint8_t* bytes, size_t size, Image& image) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, &onError, &onWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    Reader reader{bytes, size};
    std::vector<png_bytep> rows;
    // Nothing with a destructor may be made between here and the end of the decoding: an error
    // jumps back here over it.
    rows.reserve(size_t(image.pixelHeight()));
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &reader, &readBytes);
    png_set_user_limits(png, uint32_t(image.pixelWidth()), uint32_t(image.pixelHeight()));
    // Text and colour profiles are not shown; their chunks may not cost more than this.
    png_set_chunk_malloc_max(png, 1u << 20);
    png_read_info(png, info);
    if (png_get_image_width(png, info) != uint32_t(image.pixelWidth()) ||
        png_get_image_height(png, info) != uint32_t(image.pixelHeight()))
        png_error(png, "size changed");
    // Every kind of PNG as 8-bit blue, green, red, alpha.
    const int type = png_get_color_type(png, info);
    if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    if (png_get_bit_depth(png, info) < 8) png_set_expand(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    png_set_strip_16(png);
    png_set_filler(png, 0xff, PNG_FILLER_AFTER);
    png_set_bgr(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != size_t(image.pixelWidth()) * 4) png_error(png, "unexpected row");
    uint8_t* data = image.mutableData();
    for (int y = 0; y < image.pixelHeight(); ++y) rows.push_back(data + size_t(y) * image.stride());
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    // Premultiplied, as every image is drawn.
    for (int y = 0; y < image.pixelHeight(); ++y) {
        uint8_t* p = data + size_t(y) * image.stride();
        for (int x = 0; x < image.pixelWidth(); ++x, p += 4) {
            const unsigned a = p[3];
            if (a == 255) continue;
            for (int c = 0; c < 3; ++c) p[c] = uint8_t((p[c] * a + 127) / 255);
        }
    }
    return true;
}

}  // namespace

std::optional<PictureSize> pngSize(const uint8_t* bytes, size_t size) {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // The signature, then the header chunk: its length (13), its name, the width and height.
    if (size < 24 || std::memcmp(bytes, kSignature, 8) != 0 || bigEndian32(bytes + 8) != 13 ||
        std::memcmp(bytes + 12, "IHDR", 4) != 0)
        return std::nullopt;
    const PictureSize s{bigEndian32(bytes + 16), bigEndian32(bytes + 20)};
    if (s.width == 0 || s.height == 0 || s.width > 0x7fffffff || s.height > 0x7fffffff) return std::nullopt;
    return s;
}

std::shared_ptr<Image> decodePagePicture(const uint8_t* bytes, size_t size, PictureBudget& budget) {
    const auto declared = pngSize(bytes, size);
    if (!declared) return nullptr;
    const int64_t pixels = int64_t(declared->width) * int64_t(declared->height);
    if (pixels > budget.largest) {
        logError(__func__, "a page's picture of %ux%u is not shown: over %lld pixels", declared->width, declared->height,
                 static_cast<long long>(budget.largest));
        return nullptr;
    }
    if (budget.left.fetch_sub(pixels) < pixels) {
        budget.left.fetch_add(pixels);
        logError(__func__, "a page's picture of %ux%u is not shown: the page's pictures would hold more than %lld pixels",
                 declared->width, declared->height, static_cast<long long>(budget.total));
        return nullptr;
    }
    auto image = Image::create(int(declared->width), int(declared->height));
    if (!image || !decodeInto(bytes, size, *image)) {
        budget.left.fetch_add(pixels);
        return nullptr;
    }
    return image;
}

}  // namespace pf
