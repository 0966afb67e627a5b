/*
 * Holds premultiplied B, G, R, A pixels in rows of Cairo's stride so any Image can be wrapped as a
 * Cairo surface. create allocates the zeroed buffer and its size checks, and fromPixels, filled,
 * the PNG loader, mirroring and tinting each build on it, so they share its limits. A process-wide
 * registry behind a mutex maps names to images and holds the resource folder; named consults it
 * first and caches what it loads from disk. Reads un-premultiply one pixel, and PNG output goes
 * through a Cairo surface over the same buffer.
 */
#include "Platform/UI/Image.h"

#include <cairo.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include "Platform/Foundation/NamedFiles.h"

namespace pf {

namespace {

struct Registry {
    std::mutex mutex;
    // std::less<> lets find take a string_view without building a string.
    std::map<std::string, std::shared_ptr<const Image>, std::less<>> images;
    std::string directory;
};

Registry& registry() {
    // A function-local static is built on first use, and that initialisation is thread-safe.
    static Registry r;
    return r;
}

uint8_t premultiply(double component, double alpha) {
    // Inputs are clamped, then rounded: component 1 with alpha 0.5 gives 127.5, stored as 128.
    return uint8_t(std::lround(std::clamp(component, 0.0, 1.0) * std::clamp(alpha, 0.0, 1.0) * 255));
}

}  // namespace

std::shared_ptr<Image> Image::create(int width, int height, double scale) {
    if (width <= 0 || height <= 0 || !(scale > 0)) return nullptr;
    // Cairo's stride keeps rows aligned as create_for_data requires.
    int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width);
    // Checked before multiplying so stride times height cannot overflow.
    if (stride <= 0 || size_t(height) > SIZE_MAX / size_t(stride)) return nullptr;
    // Refuse what would not fit a sane process rather than throw on allocation.
    if (size_t(stride) * size_t(height) > (size_t(1) << 31)) return nullptr;
    auto image = std::shared_ptr<Image>(new Image());
    image->width_ = width;
    image->height_ = height;
    image->stride_ = size_t(stride);
    image->scale_ = scale;
    // Zero bytes are transparent black in premultiplied form.
    image->pixels_.assign(image->stride_ * size_t(height), 0);
    return image;
}

std::shared_ptr<Image> Image::fromPixels(const uint8_t* pixels, int width, int height, size_t stride, double scale) {
    auto image = create(width, height, scale);
    // The source stride must cover four bytes per pixel; rows are copied singly because the
    // strides may differ, and source padding is skipped.
    if (!image || !pixels || stride < size_t(width) * 4) return nullptr;
    for (int y = 0; y < height; ++y) {
        std::memcpy(image->pixels_.data() + size_t(y) * image->stride_, pixels + size_t(y) * stride, size_t(width) * 4);
    }
    return image;
}

std::shared_ptr<Image> Image::filled(const Color& color, int width, int height, double scale) {
    auto image = create(width, height, scale);
    if (!image) return nullptr;
    // Red at alpha 0.5 gives the bytes {0, 0, 128, 128}.
    uint8_t px[4] = {premultiply(color.blue, color.alpha), premultiply(color.green, color.alpha),
                     premultiply(color.red, color.alpha), premultiply(1, color.alpha)};
    for (int y = 0; y < height; ++y) {
        uint8_t* row = image->pixels_.data() + size_t(y) * image->stride_;
        for (int x = 0; x < width; ++x) std::memcpy(row + size_t(x) * 4, px, 4);
    }
    return image;
}

std::shared_ptr<Image> Image::fromPNGFile(const std::string& path, double scale) {
    cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
    // A missing or unreadable file gives an error surface, which still has to be destroyed.
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    std::shared_ptr<Image> image;
    int w = cairo_image_surface_get_width(s);
    int h = cairo_image_surface_get_height(s);
    image = create(w, h, scale);
    if (image) {
        // Draw into our own ARGB32 buffer, whatever format the file decoded to.
        cairo_surface_t* dst = cairo_image_surface_create_for_data(image->pixels_.data(), CAIRO_FORMAT_ARGB32, w, h,
                                                                   int(image->stride_));
        cairo_t* cr = cairo_create(dst);
        cairo_set_source_surface(cr, s, 0, 0);
        // SOURCE copies the decoded pixels without blending.
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_flush(dst);
        cairo_surface_destroy(dst);
    }
    cairo_surface_destroy(s);
    return image;
}

std::shared_ptr<const Image> Image::named(std::string_view name) {
    Registry& r = registry();
    std::string directory;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        // Under the lock only the map is checked and the folder copied; disk access below runs
        // unlocked so slow loads do not block other callers.
        auto it = r.images.find(name);
        if (it != r.images.end()) return it->second;
        directory = r.directory;
    }
    // Names containing a slash are refused so the lookup stays in the folder.
    if (directory.empty() || name.empty() || name.find('/') != std::string_view::npos) return nullptr;
    std::string base = directory + "/" + std::string(name);
    // The exact name is tried before the one with ".png"; a file that fails to load falls through
    // to the next.
    for (const std::string& candidate : {base, base + ".png"}) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(candidate, ec)) continue;
        auto image = fromPNGFile(candidate);
        if (!image) continue;
        image->name_ = std::string(name);
        std::lock_guard<std::mutex> lock(r.mutex);
        // emplace does not overwrite, so if another caller stored this name meanwhile the map
        // keeps that image while this call returns its own.
        r.images.emplace(std::string(name), image);
        return image;
    }
    return nullptr;
}

void Image::registerNamed(std::string name, std::shared_ptr<const Image> image) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // A null image removes the name; any other replaces an existing entry.
    if (image) {
        r.images[std::move(name)] = std::move(image);
    } else {
        r.images.erase(name);
    }
}

void Image::removeAllNamed() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Images callers already hold stay valid through their shared pointers.
    r.images.clear();
}

void Image::setResourceDirectory(std::string directory) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.directory = std::move(directory);
}

std::string Image::resourceDirectory() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.directory;
}

std::shared_ptr<Image> Image::withRenderingMode(RenderingMode mode) const {
    // The copy constructor copies the pixel vector and the name.
    auto copy = std::shared_ptr<Image>(new Image(*this));
    copy->mode_ = mode;
    return copy;
}

std::shared_ptr<Image> Image::mirroredHorizontally() const {
    auto out = create(width_, height_, scale_);
    if (!out) return nullptr;
    // Only the mode carries over; the name is left empty. Pixel 0 lands at width - 1.
    out->mode_ = mode_;
    for (int y = 0; y < height_; ++y) {
        const uint8_t* from = pixels_.data() + size_t(y) * stride_;
        uint8_t* to = out->pixels_.data() + size_t(y) * out->stride_;
        for (int x = 0; x < width_; ++x) std::memcpy(to + size_t(width_ - 1 - x) * 4, from + size_t(x) * 4, 4);
    }
    return out;
}

std::shared_ptr<Image> Image::tinted(const Color& color) const {
    auto out = create(width_, height_, scale_);
    if (!out) return nullptr;
    // The name carries over but the rendering mode stays Automatic.
    out->name_ = name_;
    double a = std::clamp(color.alpha, 0.0, 1.0);
    for (int y = 0; y < height_; ++y) {
        const uint8_t* src = pixels_.data() + size_t(y) * stride_;
        uint8_t* dst = out->pixels_.data() + size_t(y) * out->stride_;
        for (int x = 0; x < width_; ++x) {
            // Only the source alpha is kept, scaled by the colour's: an opaque pixel tinted at
            // alpha 0.5 gets alpha 0.5 and premultiplied components.
            double alpha = src[x * 4 + 3] / 255.0 * a;
            dst[x * 4 + 0] = premultiply(color.blue, alpha);
            dst[x * 4 + 1] = premultiply(color.green, alpha);
            dst[x * 4 + 2] = premultiply(color.red, alpha);
            dst[x * 4 + 3] = premultiply(1, alpha);
        }
    }
    return out;
}

Image::Pixel Image::pixelAt(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return {0, 0, 0, 0};
    const uint8_t* p = pixels_.data() + size_t(y) * stride_ + size_t(x) * 4;
    uint8_t a = p[3];
    // Divides out alpha, capped at 255: a stored 64 at alpha 128 gives 127.5, rounded to 128;
    // alpha 0 gives 0.
    auto un = [a](uint8_t v) -> uint8_t { return a ? uint8_t(std::min(255L, std::lround(v * 255.0 / a))) : 0; };
    return {un(p[2]), un(p[1]), un(p[0]), a};
}

std::string Image::encodePNG(std::string& png) const {
    png.clear();
    if (pixels_.empty()) return "no pixels";
    cairo_surface_t* s = cairo_image_surface_create_for_data(const_cast<uint8_t*>(pixels_.data()), CAIRO_FORMAT_ARGB32,
                                                             width_, height_, int(stride_));
    // The captureless lambda converts to Cairo's function pointer and appends each chunk to the
    // string passed as closure.
    const cairo_status_t status = cairo_surface_write_to_png_stream(
        s,
        [](void* closure, const unsigned char* data, unsigned int length) {
            static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
            return CAIRO_STATUS_SUCCESS;
        },
        &png);
    cairo_surface_destroy(s);
    if (status != CAIRO_STATUS_SUCCESS) {
        // A failed encode leaves no partial bytes behind.
        png.clear();
        return cairo_status_to_string(status);
    }
    return {};
}

std::string Image::writePNGFile(const std::string& path) const {
    // Made in memory, then written whole: a reader never finds half a picture, and nothing but a
    // regular file is replaced.
    std::string png;
    if (std::string why = encodePNG(png); !why.empty()) return why;
    return writeWholeFile(path, png);
}

// Same write, with the reason dropped.
bool Image::writePNG(const std::string& path) const { return writePNGFile(path).empty(); }

}  // namespace pf
