// PNG files for the tests of web pages: pictures of one colour, and files written chunk by chunk
// (a picture bomb: a few kilobytes that declare a huge picture).
#pragma once

#include <cairo.h>
#include <zlib.h>

#include <cstdint>
#include <string>

namespace {

// A PNG of one colour (with an alpha channel when `a` is below 1).
inline std::string pngOf(int width, int height, double r, double g, double b, double a = 1) {
    cairo_surface_t* surface = cairo_image_surface_create(a < 1 ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgba(cr, r, g, b, a);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    std::string bytes;
    cairo_surface_write_to_png_stream(
        surface,
        [](void* closure, const unsigned char* data, unsigned int length) {
            static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
            return CAIRO_STATUS_SUCCESS;
        },
        &bytes);
    cairo_surface_destroy(surface);
    return bytes;
}

inline std::string be32(uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

// A PNG's chunk: length, name, data, checksum.
inline std::string pngChunk(const char* name, const std::string& data) {
    std::string body = std::string(name, 4) + data;
    const uint32_t crc = uint32_t(::crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size())));
    return be32(uint32_t(data.size())) + body + be32(crc);
}

// A PNG's signature and header chunk: what a picture says of itself before its pixels.
inline std::string pngHead(uint32_t width, uint32_t height, char bitDepth = 8, char colourType = 6) {
    return std::string("\x89PNG\r\n\x1a\n", 8) +
           pngChunk("IHDR", be32(width) + be32(height) + std::string{bitDepth, colourType, 0, 0, 0});
}

// A picture bomb: a few kilobytes of PNG that declare `side` x `side` black pixels (one bit each).
inline std::string pngBomb(uint32_t side) {
    const std::string raw((1 + (side + 7) / 8) * size_t(side), '\0');
    uLongf packedSize = compressBound(uLong(raw.size()));
    std::string packed(packedSize, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
              uLong(raw.size()), 9);
    packed.resize(packedSize);
    return pngHead(side, side, 1, 0) + pngChunk("IDAT", packed) + pngChunk("IEND", "");
}

}  // namespace
