/*
 * Builds encoded tile inputs from one quality-75 encoder and one synthetic screen, each made on
 * first use and kept for the process. Either the whole screen is encoded as one frame's tiles, or
 * a generated window is pasted onto a copy of the screen and only the tiles whose sub-blocks
 * differ are encoded, from those sub-blocks.
 */
#include "Support/BenchFrames.h"

#include <cstring>

namespace vxbench {

const vxenc::TileEncoder& frameEncoder() {
    static const vxenc::TileEncoder e({vxenc::qTablesForQuality(75)});
    return e;
}

const vxenc::Image& frameScreen() {
    static const vxenc::Image image = vxenc::desktopImage(kFrameWidth, kFrameHeight, 11);
    return image;
}

std::vector<std::vector<uint8_t>> fullFrameTiles(std::string* error) {
    vxenc::TileOptions base;
    base.subsampled = true;
    return frameEncoder().encodeFrame(frameScreen(), 1, base, error);
}

std::vector<std::vector<uint8_t>> windowFrameTiles(int left, int top, int width, int height) {
    const vxenc::Image& screen = frameScreen();
    vxenc::Image after = screen;
    const vxenc::Image window = vxenc::photoImage(width, height, 5);
    // Each row is copied at 4 bytes per pixel; nothing clips the window, so it must lie inside the
    // screen.
    for (int y = 0; y < window.height; ++y)
        std::memcpy(after.at(left, top + y), window.at(0, y), static_cast<size_t>(window.width) * 4);
    std::vector<std::vector<uint8_t>> tiles;
    // Only whole 64-pixel tiles are compared: with a width of 1000, columns 0 to 14 cover 960
    // pixels and the last 40 are never encoded.
    for (int ty = 0; (ty + 1) * 64 <= kFrameHeight; ++ty)
        for (int tx = 0; (tx + 1) * 64 <= kFrameWidth; ++tx) {
            const auto positions = vxenc::changedSubBlocks(screen.at(tx * 64, ty * 64), screen.stride(),
                                                           after.at(tx * 64, ty * 64), after.stride());
            if (positions.empty()) continue;
            vxenc::TileOptions o;
            o.x = static_cast<uint8_t>(tx);
            o.y = static_cast<uint8_t>(ty);
            o.generation = 2;
            tiles.push_back(frameEncoder().encodePTile(after.at(tx * 64, ty * 64), after.stride(), positions, o));
        }
    return tiles;
}

}  // namespace vxbench
