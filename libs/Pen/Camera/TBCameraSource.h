// Where camera frames come from.
//
// The button sensing never talks to a camera itself: it is given a TBCameraSource, which stands for
// the capture session, its front camera and the video-data output together. The program has no
// camera and uses no source at all (frontFacingCaptureDevice answers none by default); tests install
// a fake that hands over synthetic frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Value.h"

// '420v': bi-planar 4:2:0, video range.
constexpr uint32_t kTBCameraPixelFormat420v = 875704438;

// One frame in the bi-planar 4:2:0 layout: a luma plane of `height` rows and an interleaved Cb, Cr
// plane of (height + 1) / 2 rows, each row holding (width + 1) / 2 pairs.
struct TBCameraFrame {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> luma;
    size_t lumaBytesPerRow = 0;
    std::vector<uint8_t> chroma;
    size_t chromaBytesPerRow = 0;
    // The frame's attachments, keyed like the camera's ("{Exif}" holds a dictionary).
    pf::Value attachments;

    // A frame of one colour: every luma byte `y`, every chroma pair (cb, cr), rows packed tight.
    static TBCameraFrame uniform(int width, int height, uint8_t y, uint8_t cb, uint8_t cr);
    // The "{Exif}" attachment with the given "BrightnessValue".
    void setBrightness(double brightness);
};

// A frame duration as the camera keeps it: value / timescale seconds.
struct TBFrameDuration {
    int64_t value = 0;
    int32_t timescale = 0;
};

class TBCameraSource {
public:
    using FrameHandler = std::function<void(std::shared_ptr<const TBCameraFrame>)>;

    virtual ~TBCameraSource() = default;

    // Opens the camera and attaches it to the session; false with the reason when it cannot.
    virtual bool openInput(std::string& error) = 0;
    // Attaches the video-data output (late frames discarded) with the frame handler, which the
    // source calls on a thread of its own; false when the session refuses the output.
    virtual bool addVideoOutput(uint32_t pixelFormat, FrameHandler handler) = 0;

    virtual void startRunning() = 0;
    virtual void stopRunning() = 0;

    // The output's video connection: whether there is one, and its enabled flag.
    virtual bool hasConnection() const = 0;
    virtual bool isConnectionEnabled() const = 0;
    virtual void setConnectionEnabled(bool enabled) = 0;

    // Locks the camera for configuration, sets both frame durations and unlocks; false when the
    // camera could not be locked or refused the durations (the old ones then stay).
    virtual bool setFrameDurations(TBFrameDuration shortest, TBFrameDuration longest) = 0;
    virtual TBFrameDuration longestFrameDuration() const = 0;

    // Locked white balance, where the camera offers it.
    virtual bool supportsLockedWhiteBalance() const = 0;
    virtual bool lockWhiteBalance() = 0;

    virtual std::string description() const = 0;

    // The front camera of this device, or none. The program installs none.
    static std::shared_ptr<TBCameraSource> frontFacingCaptureDevice();
    static void setFrontFacingCaptureDevice(std::shared_ptr<TBCameraSource> source);
};
