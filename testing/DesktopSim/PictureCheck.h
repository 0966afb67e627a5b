// Pictures on disk and the check that the tablet shows the desktop: PNG files of B, G, R, A
// images, and a comparison of what the tablet shows with the desktop's own frame.
//
//     auto shown = vxsim::readPNG("snapshot-001.png");
//     auto desktop = vxsim::readPNG("desktop.png");
//     vxsim::PictureMatch m = vxsim::comparePictures(*shown, *desktop);
//     bool ok = m.matches(30.0, 0.9);   // PSNR of 30 dB or more, 90 % of the strokes' pixels found
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "TileEncoder/TestImages.h"

namespace vxsim {

// Written whole, and only where a regular file or nothing stands (Platform/Foundation/NamedFiles.h);
// read only from a regular file, without waiting on a pipe. `why` says why not.
bool writePNG(const vxenc::Image& image, const std::string& path, std::string* why = nullptr);
// The PNG file's bytes of the image, in `png`.
bool encodePNG(const vxenc::Image& image, std::string& png, std::string* why = nullptr);
std::optional<vxenc::Image> readPNG(const std::string& path, std::string* why = nullptr);

struct PictureMatch {
    bool sameSize = false;
    double psnr = 0;              // over B, G and R, in dB (infinity when equal)
    size_t strokePixels = 0;      // pixels of the desktop frame in the strokes' colour
    size_t strokePixelsShown = 0; // of those, the ones the tablet shows in (about) that colour
    double strokeShare() const { return strokePixels ? double(strokePixelsShown) / double(strokePixels) : 0; }
    // A frame without strokes matches on the PSNR alone.
    bool matches(double minPSNR, double minStrokeShare) const {
        return sameSize && psnr >= minPSNR && (strokePixels == 0 || strokeShare() >= minStrokeShare);
    }
    std::string description() const;
};

// How far each channel of a shown stroke pixel may be from the strokes' colour (the codec's loss).
inline constexpr int kStrokeTolerance = 48;

PictureMatch comparePictures(const vxenc::Image& shown, const vxenc::Image& desktop);

}  // namespace vxsim
