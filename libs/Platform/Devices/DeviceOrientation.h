// Which way up the device is held. Tests set it; the program's window backend may too. Any thread.
// A change is announced with kDeviceOrientationDidChangeNotification on the default centre, on
// the thread that made it.
#pragma once

namespace pf {

// The platform's numbers (the camera's video orientations share the first four).
enum class DeviceOrientation {
    Unknown = 0,
    Portrait = 1,
    PortraitUpsideDown = 2,
    LandscapeLeft = 3,
    LandscapeRight = 4,
    FaceUp = 5,
    FaceDown = 6,
};

inline constexpr const char* kDeviceOrientationDidChangeNotification = "DeviceOrientationDidChangeNotification";

// Landscape (left) until set: the tablet's pen display is used lying on its long side.
DeviceOrientation deviceOrientation();
void setDeviceOrientation(DeviceOrientation orientation);
inline bool isLandscape(DeviceOrientation o) {
    return o == DeviceOrientation::LandscapeLeft || o == DeviceOrientation::LandscapeRight;
}

}  // namespace pf
