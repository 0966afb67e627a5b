/*
 * Holds an installed front camera source under a mutex and falls back to a fresh capture session
 * over the platform's front device.
 */
#include "Pen/Camera/TBCameraSource.h"

#include <mutex>

namespace {
std::mutex gFrontMutex;
std::shared_ptr<TBCameraSource>& frontSource() {
    static std::shared_ptr<TBCameraSource> source;
    return source;
}
}  // namespace

std::shared_ptr<TBCameraSource> TBFrontFacingCaptureDevice() {
    {
        std::lock_guard<std::mutex> lock(gFrontMutex);
        // Only an installed source is shared; the fallback creates a new session on each call,
        // outside the lock.
        if (frontSource()) return frontSource();
    }
    auto device = pf::CaptureDevice::defaultDevice(pf::CaptureDevicePosition::Front);
    if (!device) return nullptr;
    return pf::CaptureSession::create(std::move(device));
}

void TBSetFrontFacingCaptureDevice(std::shared_ptr<TBCameraSource> source) {
    std::lock_guard<std::mutex> lock(gFrontMutex);
    frontSource() = std::move(source);
}
