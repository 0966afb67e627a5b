// The simulated desktop's screen: a wallpaper, a menu bar with a ticking clock, a document window
// full of text-like lines, a second window that drifts and fills a progress bar, a dock, a moving
// cursor, and every pen stroke the tablet has drawn.
//
//     vxsim::DesktopPicture desktop(7);
//     desktop.penDown(-0.5f, 0.2f, 1.0f);   // event-record coordinates: -1 to 1, y up
//     desktop.penDragged(0.1f, 0.25f, 1.0f);
//     desktop.penUp(0.1f, 0.25f, 1.0f);
//     vxenc::Image frame = desktop.render(2048, 1536, 3.5);   // B, G, R, A at 3.5 s
//
// The picture is drawn without anti-aliasing, so a stroke's pixels are exactly kStroke and
// nothing else in the picture has that colour: a test can find the strokes again in what the
// tablet shows. Strokes are kept in event coordinates, so they survive a change of frame size.
//
// Thread-safe: strokes arrive on the desktop's receive thread while frames are drawn elsewhere.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "TileEncoder/TestImages.h"

namespace vxsim {

struct StrokePoint {
    float x = 0;  // -1 (left) to 1 (right)
    float y = 0;  // -1 (bottom) to 1 (top)
    float pressure = 1;
};

class DesktopPicture {
public:
    // The strokes' colour, B, G, R.
    static constexpr uint8_t kStroke[3] = {0x8C, 0x1E, 0xE6};

    explicit DesktopPicture(uint32_t seed = 1);

    void penDown(float x, float y, float pressure);
    void penDragged(float x, float y, float pressure);
    void penUp(float x, float y, float pressure);
    // Strokes begun so far, and points taken.
    size_t strokeCount() const;
    size_t pointCount() const;
    // Bumped by every point taken: a frame drawn at the same time and version looks the same.
    uint64_t version() const;

    vxenc::Image render(int width, int height, double seconds) const;

    // A frame point in pixels of an event-record point.
    static void pixelOf(float x, float y, int width, int height, double& px, double& py);

private:
    uint32_t _seed;
    mutable std::mutex _mutex;
    std::vector<std::vector<StrokePoint>> _strokes;
    bool _penDown = false;
    size_t _points = 0;
    uint64_t _version = 0;
};

}  // namespace vxsim
