// Images: pixels in memory (32-bit, premultiplied alpha, stored B, G, R, A), a size in points and
// a scale, and a rendering mode; a template image is drawn as its alpha in the view's tint.
//
// Named images come from what the program registered and from the resource folder (PNG files
// "<name>" or "<name>.png"); a missing name gives nullptr.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/UI/Color.h"
#include "Platform/Foundation/Geometry.h"

namespace pf {

class Image {
public:
    enum class RenderingMode { Automatic, AlwaysOriginal, AlwaysTemplate };

    // width × height pixels, all transparent; nullptr for a size of 0 or one too large to hold.
    static std::shared_ptr<Image> create(int width, int height, double scale = 1);
    // Copies caller-owned pixels (B, G, R, A premultiplied, `stride` bytes per row).
    static std::shared_ptr<Image> fromPixels(const uint8_t* pixels, int width, int height, size_t stride,
                                             double scale = 1);
    // One colour over the whole image.
    static std::shared_ptr<Image> filled(const Color& color, int width, int height, double scale = 1);
    // A PNG file; nullptr when it cannot be read.
    static std::shared_ptr<Image> fromPNGFile(const std::string& path, double scale = 1);

    // Named resources.
    static std::shared_ptr<const Image> named(std::string_view name);
    static void registerNamed(std::string name, std::shared_ptr<const Image> image);
    static void removeAllNamed();
    // Folder searched for "<name>" and "<name>.png" after the registered images; "" for none.
    static void setResourceDirectory(std::string directory);
    static std::string resourceDirectory();

    int pixelWidth() const { return width_; }
    int pixelHeight() const { return height_; }
    double scale() const { return scale_; }
    // In points.
    Size size() const { return {width_ / scale_, height_ / scale_}; }
    size_t stride() const { return stride_; }
    const uint8_t* data() const { return pixels_.data(); }
    uint8_t* mutableData() { return pixels_.data(); }

    RenderingMode renderingMode() const { return mode_; }
    // The same pixels in another rendering mode (a new image).
    std::shared_ptr<Image> withRenderingMode(RenderingMode mode) const;
    bool isTemplate() const { return mode_ == RenderingMode::AlwaysTemplate; }
    // The image's shape and alpha filled with the colour (what a template shows in that tint).
    std::shared_ptr<Image> tinted(const Color& color) const;
    // The same picture mirrored left to right (the same scale and rendering mode).
    std::shared_ptr<Image> mirroredHorizontally() const;
    const std::string& name() const { return name_; }

    // Un-premultiplied components of one pixel (0 to 255); all zero outside the image.
    struct Pixel {
        uint8_t red, green, blue, alpha;
        bool operator==(const Pixel&) const = default;
    };
    Pixel pixelAt(int x, int y) const;

    // The image as a PNG file's bytes, in `png`: empty when encoded, else why.
    std::string encodePNG(std::string& png) const;
    // A PNG file of the image, written whole (NamedFiles.h): empty when written, else why.
    std::string writePNGFile(const std::string& path) const;
    bool writePNG(const std::string& path) const;

private:
    Image() = default;
    int width_ = 0;
    int height_ = 0;
    size_t stride_ = 0;
    double scale_ = 1;
    RenderingMode mode_ = RenderingMode::Automatic;
    std::string name_;
    std::vector<uint8_t> pixels_;
};

}  // namespace pf
