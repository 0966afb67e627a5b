// The camera: permission to use it, its devices, and capture sources that bring a chosen device's
// frames to outputs.
//
//     if (pf::CameraAuthorization::status() != pf::AuthorizationStatus::Authorized) ...;
//     auto session = pf::CaptureSession::create(pf::CaptureDevice::defaultDevice());
//     std::string error;
//     if (!session->openInput(error)) log(error);      // no device, or no permission
//     session->addOutput(output);                      // a pf::CaptureOutput (metadata, preview)
//     session->startRunning();
//
// A device hands frames to its session on a thread of its own; the session passes each to its
// outputs while it runs and its connection is enabled. Outputs copy what they need and move their
// work to queues of their own: nothing on the device's thread waits for the main thread.
//
// Which devices there are is the process's choice: defaultDevice asks the provider installed with
// CaptureDevice::setProvider, else the machine's cameras (V4L2, see V4L2CaptureDevice.h). Tests
// install pf::FakeCaptureDevice, which turns images into frames.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Foundation/Value.h"

namespace pf {

class Image;
class Queue;

// '420v': bi-planar 4:2:0, video range.
constexpr uint32_t kPixelFormat420v = 875704438;

// One frame in the bi-planar 4:2:0 layout: a luma plane of `height` rows and an interleaved Cb, Cr
// plane of (height + 1) / 2 rows, each row holding (width + 1) / 2 pairs. Frames may come from
// outside (a device), so their readers check that the planes hold what the sizes say.
struct CameraFrame {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> luma;
    size_t lumaBytesPerRow = 0;
    std::vector<uint8_t> chroma;
    size_t chromaBytesPerRow = 0;
    // The frame's attachments, keyed like the camera's ("{Exif}" holds a dictionary).
    Value attachments;

    // A frame of one colour: every luma byte `y`, every chroma pair (cb, cr), rows packed tight.
    static CameraFrame uniform(int width, int height, uint8_t y, uint8_t cb, uint8_t cr);
    // The picture of an image (BT.601, video range); an empty frame for an empty image.
    static CameraFrame fromImage(const Image& image);
    // The "{Exif}" attachment with the given "BrightnessValue".
    void setBrightness(double brightness);
    // True when the planes hold every row the sizes promise.
    bool planesAreWhole() const;
    // The frame as an opaque image; nullptr when its planes are not whole.
    std::shared_ptr<Image> toImage() const;
};

// A frame duration as the camera keeps it: value / timescale seconds.
struct FrameDuration {
    int64_t value = 0;
    int32_t timescale = 0;
};

// ---------------------------------------------------------------------------------------------
// Permission

enum class AuthorizationStatus { NotDetermined = 0, Restricted = 1, Denied = 2, Authorized = 3 };

class CameraAuthorization {
public:
    // Who decides. The machine's answers Authorized: this system has no per-program camera
    // permission, a device that may not be opened says so when it is opened.
    class Provider {
    public:
        virtual ~Provider() = default;
        virtual AuthorizationStatus status() = 0;
        // Asks the user when the status is not determined; `answer` runs on another thread.
        virtual void requestAccess(std::function<void(bool granted)> answer) = 0;
    };

    static AuthorizationStatus status();
    static void requestAccess(std::function<void(bool granted)> answer);
    // nullptr restores the machine's; answers the one it replaces.
    static std::shared_ptr<Provider> setProvider(std::shared_ptr<Provider> provider);
};

// Permission as a test scripts it. A request while the status is not determined takes the
// scripted answer (granted: Authorized, else Denied); any request answers on a queue of its own.
class ScriptedCameraAuthorization : public CameraAuthorization::Provider {
public:
    explicit ScriptedCameraAuthorization(AuthorizationStatus status = AuthorizationStatus::NotDetermined);
    ~ScriptedCameraAuthorization() override;

    void setStatus(AuthorizationStatus s) { status_.store(s); }
    void setAnswer(bool granted) { grant_.store(granted); }
    int requestCount() const { return requests_.load(); }
    // Waits until every answer given so far has run.
    void drain();

    AuthorizationStatus status() override { return status_.load(); }
    void requestAccess(std::function<void(bool granted)> answer) override;

private:
    std::atomic<AuthorizationStatus> status_;
    std::atomic<bool> grant_{true};
    std::atomic<int> requests_{0};
    std::shared_ptr<Queue> queue_;
};

// ---------------------------------------------------------------------------------------------
// Devices

enum class CaptureDevicePosition { Unspecified = 0, Back = 1, Front = 2 };

class CaptureDevice {
public:
    using FrameSink = std::function<void(std::shared_ptr<const CameraFrame>)>;
    using Provider = std::function<std::shared_ptr<CaptureDevice>(CaptureDevicePosition)>;

    virtual ~CaptureDevice() = default;

    virtual std::string uniqueID() const = 0;
    virtual std::string localizedName() const = 0;
    virtual CaptureDevicePosition position() const { return CaptureDevicePosition::Unspecified; }

    // Takes the device for this process; false with the reason when it cannot.
    virtual bool open(std::string& error) = 0;
    // Frames in kPixelFormat420v go to `sink` on the device's own thread until stopStreaming.
    virtual bool startStreaming(FrameSink sink, std::string& error) = 0;
    // No frame reaches the sink once this has returned (unless called from the sink itself).
    virtual void stopStreaming() = 0;

    // Locks the device for configuration, sets both frame durations and unlocks; false when it
    // could not be locked or refused them (the old ones then stay).
    virtual bool setFrameDurations(FrameDuration shortest, FrameDuration longest) { return false; }
    virtual FrameDuration longestFrameDuration() const { return {1, 30}; }
    virtual bool supportsLockedWhiteBalance() const { return false; }
    virtual bool lockWhiteBalance() { return false; }

    // The camera at that position (Unspecified: any), or none.
    static std::shared_ptr<CaptureDevice> defaultDevice(CaptureDevicePosition position = CaptureDevicePosition::Unspecified);
    // An empty provider restores the machine's; answers the one it replaces.
    static Provider setProvider(Provider provider);
};

// ---------------------------------------------------------------------------------------------
// Sources and outputs

// Receives every frame of a running source on the device's thread.
class CaptureOutput {
public:
    virtual ~CaptureOutput() = default;
    virtual void captureFrame(const std::shared_ptr<const CameraFrame>& frame) = 0;
};

// The capture session, its input device and its outputs together.
class CaptureSource {
public:
    using FrameHandler = std::function<void(std::shared_ptr<const CameraFrame>)>;

    virtual ~CaptureSource() = default;

    // Opens the device and attaches it; false with the reason when it cannot.
    virtual bool openInput(std::string& error) = 0;
    // Attaches a video-data output (late frames discarded) whose handler the source calls on a
    // thread of its own; false when the session refuses the output.
    virtual bool addVideoOutput(uint32_t pixelFormat, FrameHandler handler) = 0;
    // Attaches an output object; false when the session refuses it.
    virtual bool addOutput(std::shared_ptr<CaptureOutput> output) { return false; }

    virtual void startRunning() = 0;
    virtual void stopRunning() = 0;

    // The outputs' video connection: whether there is one, and its enabled flag.
    virtual bool hasConnection() const = 0;
    virtual bool isConnectionEnabled() const = 0;
    virtual void setConnectionEnabled(bool enabled) = 0;

    virtual bool setFrameDurations(FrameDuration shortest, FrameDuration longest) = 0;
    virtual FrameDuration longestFrameDuration() const = 0;
    virtual bool supportsLockedWhiteBalance() const = 0;
    virtual bool lockWhiteBalance() = 0;

    virtual std::string description() const = 0;
};

// A capture source over a chosen device.
class CaptureSession : public CaptureSource, public std::enable_shared_from_this<CaptureSession> {
public:
    static std::shared_ptr<CaptureSession> create(std::shared_ptr<CaptureDevice> device);
    ~CaptureSession() override;

    const std::shared_ptr<CaptureDevice>& device() const { return device_; }
    bool isRunning() const { return running_.load(); }

    // Fails without a device, without permission, or when the device will not open.
    bool openInput(std::string& error) override;
    // Only kPixelFormat420v, and one handler.
    bool addVideoOutput(uint32_t pixelFormat, FrameHandler handler) override;
    bool addOutput(std::shared_ptr<CaptureOutput> output) override;
    // Needs an open input; does nothing otherwise.
    void startRunning() override;
    void stopRunning() override;

    bool hasConnection() const override;
    bool isConnectionEnabled() const override { return enabled_.load(); }
    void setConnectionEnabled(bool enabled) override { enabled_.store(enabled); }

    bool setFrameDurations(FrameDuration shortest, FrameDuration longest) override;
    FrameDuration longestFrameDuration() const override;
    bool supportsLockedWhiteBalance() const override;
    bool lockWhiteBalance() override;
    std::string description() const override;

private:
    explicit CaptureSession(std::shared_ptr<CaptureDevice> device);
    void deliver_(const std::shared_ptr<const CameraFrame>& frame);

    const std::shared_ptr<CaptureDevice> device_;
    mutable std::mutex mutex_;
    bool inputOpen_ = false;
    FrameHandler videoHandler_;
    std::vector<std::shared_ptr<CaptureOutput>> outputs_;
    std::atomic<bool> running_{false};
    std::atomic<bool> enabled_{true};
};

}  // namespace pf
