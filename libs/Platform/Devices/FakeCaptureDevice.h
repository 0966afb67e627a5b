// A camera that a test drives: it turns the images it is shown into frames and hands each to its
// session on the calling thread, as if the device's thread had produced it.
//
//     auto camera = std::make_shared<pf::FakeCaptureDevice>("Fake Camera");
//     pf::CaptureDevice::setProvider([camera](pf::CaptureDevicePosition) { return camera; });
//     ...
//     camera->show(*image);           // reaches the outputs only while the session runs
#pragma once

#include <atomic>
#include <mutex>

#include "Platform/Devices/Camera.h"

namespace pf {

class FakeCaptureDevice : public CaptureDevice {
public:
    explicit FakeCaptureDevice(std::string name = "Fake Camera",
                               CaptureDevicePosition position = CaptureDevicePosition::Unspecified);

    std::string uniqueID() const override { return "fake:" + name_; }
    std::string localizedName() const override { return name_; }
    CaptureDevicePosition position() const override { return position_; }
    bool open(std::string& error) override;
    bool startStreaming(FrameSink sink, std::string& error) override;
    void stopStreaming() override;
    bool setFrameDurations(FrameDuration shortest, FrameDuration longest) override;
    FrameDuration longestFrameDuration() const override;
    bool supportsLockedWhiteBalance() const override { return true; }
    bool lockWhiteBalance() override { return whiteBalanceLocked_ = true; }

    // Shows one picture; false when nobody is streaming.
    bool show(const Image& image);
    bool deliver(CameraFrame frame);

    // What the test scripts.
    void setOpenError(std::string error);
    bool isStreaming() const;
    int openCount() const { return opens_.load(); }
    bool whiteBalanceLocked() const { return whiteBalanceLocked_.load(); }

private:
    const std::string name_;
    const CaptureDevicePosition position_;
    mutable std::mutex mutex_;
    std::string openError_;
    FrameSink sink_;
    FrameDuration longest_{1, 30};
    std::atomic<int> opens_{0};
    std::atomic<bool> whiteBalanceLocked_{false};
};

}  // namespace pf
