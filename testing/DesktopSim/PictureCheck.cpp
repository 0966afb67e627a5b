/*
 * Moves B, G, R, A images to and from PNG bytes through cairo image surfaces, and scores how well
 * a shown picture matches the desktop's frame. encodePNG copies rows into an RGB24 surface and
 * gathers cairo's stream output in a string, and writePNG encodes the whole picture before any
 * file is written. readPNG reads a size-capped file, checks the PNG signature, feeds cairo from
 * memory and copies the rows back with alpha set opaque. comparePictures pairs a PSNR with a count
 * of the desktop's stroke-coloured pixels that the shown picture reproduces within
 * kStrokeTolerance.
 */
#include "DesktopSim/PictureCheck.h"

#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "DesktopSim/DesktopPicture.h"
#include "Platform/Foundation/NamedFiles.h"

namespace vxsim {

namespace {

// The largest PNG file read: far above any picture of the largest screen.
constexpr size_t kMaxPNGFileBytes = size_t(256) << 20;

// Stores the reason only when the caller asked for one and returns false, so each failure path
// ends in a single return.
bool said(std::string* why, std::string text) {
    if (why) *why = std::move(text);
    return false;
}

}  // namespace

bool encodePNG(const vxenc::Image& image, std::string& png, std::string* why) {
    png.clear();
    if (image.width <= 0 || image.height <= 0) return said(why, "no picture");
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, image.width, image.height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        const std::string error = cairo_status_to_string(cairo_surface_status(surface));
        cairo_surface_destroy(surface);
        return said(why, error);
    }
    cairo_surface_flush(surface);
    uint8_t* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    // Cairo's stride may be wider than width * 4, so rows are copied one at a time; in RGB24 cairo
    // does not use the fourth byte of each pixel.
    for (int y = 0; y < image.height; ++y)
        std::memcpy(data + static_cast<size_t>(y) * stride, image.at(0, y), static_cast<size_t>(image.width) * 4);
    // Tells cairo its pixels were written directly; the flush above is what allowed that direct
    // access.
    cairo_surface_mark_dirty(surface);
    const cairo_status_t status = cairo_surface_write_to_png_stream(
        surface,
        [](void* closure, const unsigned char* bytes, unsigned int length) {
            static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(bytes), length);
            return CAIRO_STATUS_SUCCESS;
        },
        &png);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) return said(why, cairo_status_to_string(status));
    return true;
}

bool writePNG(const vxenc::Image& image, const std::string& path, std::string* why) {
    std::string png;
    if (!encodePNG(image, png, why)) return false;
    if (std::string error = pf::writeWholeFile(path, png); !error.empty()) return said(why, error);
    return true;
}

std::optional<vxenc::Image> readPNG(const std::string& path, std::string* why) {
    std::string png;
    if (std::string error = pf::readRegularFile(path, png, kMaxPNGFileBytes); !error.empty()) {
        said(why, error);
        return std::nullopt;
    }
    // Cairo says "out of memory" of a file that is no PNG at all: the signature is looked at first.
    static constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
    if (std::string_view(png).substr(0, kSignature.size()) != kSignature) {
        said(why, "not a PNG picture (it does not begin as one)");
        return std::nullopt;
    }
    struct Reader {
        const std::string& bytes;
        size_t at = 0;
    } reader{png};
    cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(
        [](void* closure, unsigned char* out, unsigned int length) {
            auto* r = static_cast<Reader*>(closure);
            // Cairo asks for exact byte counts, so a file cut short after its signature makes this
            // return CAIRO_STATUS_READ_ERROR instead of reading past the string.
            if (r->bytes.size() - r->at < length) return CAIRO_STATUS_READ_ERROR;
            std::memcpy(out, r->bytes.data() + r->at, length);
            r->at += length;
            return CAIRO_STATUS_SUCCESS;
        },
        &reader);
    if (const cairo_status_t status = cairo_surface_status(surface); status != CAIRO_STATUS_SUCCESS) {
        // Past the signature, cairo takes any fault of the picture's data for a lack of memory.
        said(why, status == CAIRO_STATUS_READ_ERROR ? "a PNG picture cut short"
                  : status == CAIRO_STATUS_NO_MEMORY ? "a damaged PNG picture, or one too large to read"
                                                     : std::string("a PNG picture not read (") + cairo_status_to_string(status) + ")");
        cairo_surface_destroy(surface);
        return std::nullopt;
    }
    // Any PNG comes in as ARGB32 or RGB24 (both B, G, R, A in memory here); others are refused.
    const cairo_format_t format = cairo_image_surface_get_format(surface);
    if (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24) {
        cairo_surface_destroy(surface);
        said(why, "a PNG picture of a kind not read here");
        return std::nullopt;
    }
    cairo_surface_flush(surface);
    vxenc::Image image(cairo_image_surface_get_width(surface), cairo_image_surface_get_height(surface));
    const uint8_t* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < image.height; ++y) {
        std::memcpy(image.at(0, y), data + static_cast<size_t>(y) * stride, static_cast<size_t>(image.width) * 4);
        // Alpha is set to 0xFF for every pixel, so no PNG transparency reaches the image; the
        // colour bytes stay as cairo stored them.
        for (int x = 0; x < image.width; ++x) image.at(x, y)[3] = 0xFF;
    }
    cairo_surface_destroy(surface);
    return image;
}

PictureMatch comparePictures(const vxenc::Image& shown, const vxenc::Image& desktop) {
    PictureMatch m;
    // A width of 0 counts as a size mismatch, so two empty images never reach the PSNR.
    m.sameSize = shown.width == desktop.width && shown.height == desktop.height && shown.width > 0;
    if (!m.sameSize) return m;
    m.psnr = vxenc::psnr(shown, desktop);
    for (int y = 0; y < desktop.height; ++y)
        for (int x = 0; x < desktop.width; ++x) {
            const uint8_t* d = desktop.at(x, y);
            // Only exact matches of the stroke colour in the desktop frame count as stroke pixels.
            // The shown picture is then allowed kStrokeTolerance per channel: a desktop channel of
            // 200 passes with a shown value of 160 (difference 40) but fails with 150 (difference
            // 50).
            if (d[0] != DesktopPicture::kStroke[0] || d[1] != DesktopPicture::kStroke[1] || d[2] != DesktopPicture::kStroke[2])
                continue;
            ++m.strokePixels;
            const uint8_t* s = shown.at(x, y);
            bool near = true;
            for (int c = 0; c < 3; ++c) near = near && std::abs(int(s[c]) - int(d[c])) <= kStrokeTolerance;
            if (near) ++m.strokePixelsShown;
        }
    return m;
}

std::string PictureMatch::description() const {
    if (!sameSize) return "the pictures differ in size";
    char text[160];
    // Text longer than the buffer would be cut off by snprintf; the share is printed as a
    // percentage, so 0.9 shows as 90.0.
    std::snprintf(text, sizeof text, "PSNR %.1f dB, stroke pixels shown %zu of %zu (%.1f %%)", psnr, strokePixelsShown,
                  strokePixels, strokeShare() * 100);
    return text;
}

}  // namespace vxsim
