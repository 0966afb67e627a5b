/*
 * Holds the device orientation in one process-wide atomic that any thread may read or set.
 */
#include "Platform/Devices/DeviceOrientation.h"

#include <atomic>

#include "Platform/Foundation/Notifications.h"

namespace pf {

namespace {
std::atomic<DeviceOrientation> gOrientation{DeviceOrientation::LandscapeLeft};
}

DeviceOrientation deviceOrientation() { return gOrientation.load(); }

void setDeviceOrientation(DeviceOrientation orientation) {
    // Swapping and comparing in one step means setting an unchanged value posts nothing, even when
    // two threads set it at once.
    if (gOrientation.exchange(orientation) == orientation) return;
    NotificationCenter::defaultCenter().post(kDeviceOrientationDidChangeNotification);
}

}  // namespace pf
