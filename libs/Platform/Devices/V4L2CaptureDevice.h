// The machine's cameras through the kernel's video capture interface (V4L2), without a library:
// the device node is opened, a 4:2:0 or 4:2:2 format chosen, buffers mapped and read on a thread
// of the device's own, each turned into a kPixelFormat420v frame.
//
// A device node that cannot capture, or that the process may not open, is passed over.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include "Platform/Devices/Camera.h"

namespace pf {

class V4L2CaptureDevice : public CaptureDevice {
public:
    // The capture devices among "<folder>/video*", in name order.
    static std::vector<std::shared_ptr<CaptureDevice>> devices(const std::string& folder = "/dev");
    static std::shared_ptr<CaptureDevice> firstDevice(const std::string& folder = "/dev");

    V4L2CaptureDevice(std::string path, std::string name);
    ~V4L2CaptureDevice() override;

    std::string uniqueID() const override { return path_; }
    std::string localizedName() const override { return name_; }
    bool open(std::string& error) override;
    bool startStreaming(FrameSink sink, std::string& error) override;
    void stopStreaming() override;
    bool setFrameDurations(FrameDuration shortest, FrameDuration longest) override;
    FrameDuration longestFrameDuration() const override;
    bool supportsLockedWhiteBalance() const override;
    bool lockWhiteBalance() override;

    // One captured buffer as a frame; false when the buffer is shorter than the format says.
    // fourcc is V4L2's NV12, YUYV or GREY.
    static bool convert(uint32_t fourcc, const uint8_t* data, size_t length, int width, int height,
                        size_t bytesPerLine, CameraFrame& out);

private:
    struct Buffer {
        void* start = nullptr;
        size_t length = 0;
    };
    void capture_(FrameSink sink);
    void releaseBuffers_();

    const std::string path_;
    const std::string name_;
    mutable std::mutex mutex_;
    int fd_ = -1;
    int wake_ = -1;
    uint32_t fourcc_ = 0;
    int width_ = 0;
    int height_ = 0;
    size_t bytesPerLine_ = 0;
    std::vector<Buffer> buffers_;
    std::thread thread_;
    FrameDuration longest_{1, 30};
};

}  // namespace pf
