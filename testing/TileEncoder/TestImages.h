// Synthetic screens for tests and benchmarks: flat colour, a desktop with windows and text-like
// strokes (hard edges on flat ground), and a photograph-like picture (gradients, soft shapes,
// grain). All deterministic for a given seed, on every machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vxenc {

// B, G, R, A pixels, rows of width * 4 bytes.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;

    Image() = default;
    Image(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w) * h * 4, 0) {}
    int stride() const { return width * 4; }
    uint8_t* at(int x, int y) { return pixels.data() + (static_cast<size_t>(y) * width + x) * 4; }
    const uint8_t* at(int x, int y) const { return pixels.data() + (static_cast<size_t>(y) * width + x) * 4; }
};

Image flatImage(int width, int height, uint8_t b, uint8_t g, uint8_t r);
Image desktopImage(int width, int height, uint32_t seed = 1);
// grain: amplitude of the uniform noise added to every channel.
Image photoImage(int width, int height, uint32_t seed = 1, int grain = 4);

// Peak signal-to-noise ratio over B, G and R in dB; infinity for equal images. Images of
// different sizes give 0.
double psnr(const Image& a, const Image& b);

}  // namespace vxenc
