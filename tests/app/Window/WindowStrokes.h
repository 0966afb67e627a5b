// Where the desktop drew the strokes a test made through the X server, measured against the paths
// the pointer took: the desktop's stroke pixels (its frame, in window pixels) and the paths.
#pragma once

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "DesktopSim/DesktopPicture.h"
#include "DesktopSim/PictureCheck.h"
#include "WindowRound.h"

namespace app_test {

using Strokes = std::vector<std::vector<PixelPoint>>;

// How far a pixel's centre lies from the nearest segment of the strokes.
inline double distanceToPath(PixelPoint p, const Strokes& strokes) {
    double best = 1e9;
    for (const auto& path : strokes)
        for (size_t i = 0; i + 1 < path.size(); ++i) {
            const PixelPoint a = path[i], b = path[i + 1];
            const double dx = b.x - a.x, dy = b.y - a.y, length2 = dx * dx + dy * dy;
            const double t = length2 > 0 ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / length2, 0.0, 1.0) : 0;
            best = std::min(best, std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy)));
        }
    return best;
}

struct Placement {
    std::vector<PixelPoint> strokePixels;
    double farthest = 0;    // the stroke pixel farthest from the paths, beyond the line's half width
    double worstPoint = 0;  // the paths' point farthest from any stroke pixel
    bool landed(double pixels = 2.0) const {
        return !strokePixels.empty() && farthest <= pixels && worstPoint <= pixels;
    }
};

// Where the desktop drew the strokes, measured against the paths the pointer took (pixels).
inline Placement measure(const vxenc::Image& frame, const Strokes& strokes) {
    Placement m;
    const auto& c = vxsim::DesktopPicture::kStroke;
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            const uint8_t* p = frame.at(x, y);
            if (p[0] == c[0] && p[1] == c[1] && p[2] == c[2]) m.strokePixels.push_back({x + 0.5, y + 0.5});
        }
    // The desktop draws its strokes this wide (its own rule).
    const double halfWidth = std::max(3.0, frame.height * 0.008) / 2;
    for (const auto& p : m.strokePixels) m.farthest = std::max(m.farthest, distanceToPath(p, strokes) - halfWidth);
    for (const auto& path : strokes)
        for (const auto& point : path) {
            double nearest = 1e9;
            for (const auto& p : m.strokePixels) nearest = std::min(nearest, std::hypot(p.x - point.x, p.y - point.y));
            m.worstPoint = std::max(m.worstPoint, nearest);
        }
    return m;
}

// The window's picture and the desktop's frame of one moment, and where the strokes lie on that
// frame: the first moment they have all landed within two pixels, or the last one looked at.
struct Landing {
    std::optional<std::pair<vxenc::Image, vxenc::Image>> pictures;
    Placement placement;
};
inline Landing waitForLanding(WindowRound& round, const Strokes& strokes) {
    Landing landing;
    for (int attempt = 0; attempt < 100 && !landing.placement.landed(); ++attempt) {
        auto next = round.shotAndFrame();
        if (!next) continue;
        landing.pictures = std::move(next);
        landing.placement = measure(landing.pictures->second, strokes);
    }
    return landing;
}

// A picture of the desktop's frame with the paths drawn over it in white dots, for a person to look at.
inline void writeWithPaths(vxenc::Image frame, const Strokes& strokes, const std::string& name) {
    for (const auto& path : strokes)
        for (size_t i = 0; i + 1 < path.size(); ++i) {
            const int steps = static_cast<int>(std::hypot(path[i + 1].x - path[i].x, path[i + 1].y - path[i].y));
            for (int s = 0; s <= steps; s += 3) {
                const double t = steps ? double(s) / steps : 0;
                const int x = static_cast<int>(path[i].x + t * (path[i + 1].x - path[i].x));
                const int y = static_cast<int>(path[i].y + t * (path[i + 1].y - path[i].y));
                if (x >= 0 && y >= 0 && x < frame.width && y < frame.height) std::fill_n(frame.at(x, y), 3, 255);
            }
        }
    vxsim::writePNG(frame, std::string(VX_TEST_OUTPUT_DIR) + "/" + name);
}

}  // namespace app_test
