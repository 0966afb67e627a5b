/*
 * Plays a camera for tests. open succeeds unless the test has scripted an error. startStreaming
 * stores the sink, and show or deliver hand a frame to that sink on the caller's thread. The name,
 * error and sink sit behind one mutex, while the open count and white-balance flag are atomics.
 */
#include "Platform/Devices/FakeCaptureDevice.h"

#include "Platform/UI/Image.h"

namespace pf {

FakeCaptureDevice::FakeCaptureDevice(std::string name, CaptureDevicePosition position)
    : name_(std::move(name)), position_(position) {}

bool FakeCaptureDevice::open(std::string& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Any scripted error makes open fail without counting the attempt.
    if (!openError_.empty()) {
        error = openError_;
        return false;
    }
    opens_.fetch_add(1);
    return true;
}

bool FakeCaptureDevice::startStreaming(FrameSink sink, std::string& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    sink_ = std::move(sink);
    return true;
}

void FakeCaptureDevice::stopStreaming() {
    std::lock_guard<std::mutex> lock(mutex_);
    sink_ = nullptr;
}

bool FakeCaptureDevice::setFrameDurations(FrameDuration shortest, FrameDuration longest) {
    // Only the timescales are checked, and shortest is accepted but never kept.
    if (shortest.timescale <= 0 || longest.timescale <= 0) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    longest_ = longest;
    return true;
}

FrameDuration FakeCaptureDevice::longestFrameDuration() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return longest_;
}

bool FakeCaptureDevice::show(const Image& image) { return deliver(CameraFrame::fromImage(image)); }

bool FakeCaptureDevice::deliver(CameraFrame frame) {
    // The sink is copied under the lock and called outside it, so a sink that stops streaming or
    // delivers again does not block on mutex_.
    FrameSink sink;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sink = sink_;
    }
    if (!sink) return false;
    sink(std::make_shared<const CameraFrame>(std::move(frame)));
    return true;
}

void FakeCaptureDevice::setOpenError(std::string error) {
    std::lock_guard<std::mutex> lock(mutex_);
    openError_ = std::move(error);
}

bool FakeCaptureDevice::isStreaming() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<bool>(sink_);
}

}  // namespace pf
