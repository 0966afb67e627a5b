// The front camera as a button: a finger on the lens makes the picture dark, smooth and reddish
// against the recent brightness. Each change of that decision goes to the delegate and to the
// observers of "fingerDown".
//
// Frames arrive from the camera source and are analysed on the serial queue
// "TBCameraButtonSensing", which owns the histories; the decision reaches the main queue. Debug
// layers show the downsampled picture and the measurement histories once someone asks for them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Pen/Camera/TBCameraFrameAnalysis.h"
#include "Pen/Camera/TBCameraSource.h"
#include "Platform/UI/Layer.h"
#include "Platform/Foundation/Observable.h"
#include "Platform/Foundation/Queue.h"
#include "Platform/Foundation/RunLoop.h"

class TBCameraButtonSensing;

class TBCameraButtonSensingDelegate {
public:
    virtual ~TBCameraButtonSensingDelegate() = default;
    virtual void cameraButtonSensingFingerDown(TBCameraButtonSensing& /*sensing*/, bool /*fingerDown*/) {}
};

constexpr unsigned kTBCameraDefaultSampleRate = 24;
constexpr unsigned kTBCameraPowerSavingSampleRate = 2;
constexpr double kTBCameraRestoreDefaultRateDelay = 2.0;

class TBCameraButtonSensing : public pf::Observable, public std::enable_shared_from_this<TBCameraButtonSensing> {
public:
    // The one instance, made on first use with the front camera; none when that fails.
    static std::shared_ptr<TBCameraButtonSensing> sharedCameraButtonSensing();
    static std::shared_ptr<TBCameraSource> frontFacingCaptureDevice();

    // Set-up over a camera source; none when the camera or the output cannot be attached.
    static std::shared_ptr<TBCameraButtonSensing> create(std::shared_ptr<TBCameraSource> device);
    ~TBCameraButtonSensing() override;

    void startMonitoring();
    void stopMonitoring();

    bool enabled() const;
    void setEnabled(bool enabled);

    unsigned samplesPerSeconds() const;
    void setSamplesPerSeconds(unsigned rate);

    bool powerSaving() const;
    void setPowerSaving(bool powerSaving);

    bool isFingerDown() const { return fingerDown_.load(); }

    void setDelegate(std::weak_ptr<TBCameraButtonSensingDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<TBCameraButtonSensingDelegate> delegate() const { return delegate_.lock(); }

    // The frame analysis; runs on the capture queue (the source's frames are sent there).
    void captureOutput(const TBCameraFrame& frame);

    // Copies of the histories, the metadata differences and the first frame's metadata.
    std::vector<float> runningAverageQueue() const;
    std::vector<float> smoothingQueue() const;
    std::vector<float> xScatterQueue() const;
    std::vector<float> yScatterQueue() const;
    std::vector<float> aScatterQueue() const;
    std::array<uint32_t, kTBVisionSamples> visionBuffer() const;
    int64_t cycles() const { return cycles_.load(); }
    std::string debugString() const;  // main thread
    pf::Value referenceExif() const;

    // Debug layers, made on first request (main thread).
    std::shared_ptr<pf::Layer> visionPreviewLayer();
    std::shared_ptr<pf::Layer> brightGraphLayer();
    std::shared_ptr<pf::Layer> smoothingGraphLayer();
    std::shared_ptr<pf::Layer> scatterGraphLayer();

    pf::Queue& captureQueue() { return *queue_; }
    // Whether a return to the default rate is pending (main thread).
    bool hasPendingRestoreTimer() const { return restoreDefaultSampleRateTimer_ != nullptr; }

    pf::Value valueForKey(std::string_view key) const override;

private:
    explicit TBCameraButtonSensing(std::shared_ptr<TBCameraSource> device);
    bool setUp();

    bool connection() const;
    void throttleHighSampleRate();
    void startRestoreDefaultSampleRateTimer();
    void stopRestoreDefaultSampleRateTimer();
    void restoreDefaultSampleRateTimerCallback();
    void setFingerDown(bool fingerDown);

    // Keeps the newest frame for the capture queue: one that arrives while another waits replaces
    // it, so a slow analysis never queues frames up.
    void frameArrived_(std::shared_ptr<const TBCameraFrame> frame);
    void analysePendingFrame_();

    struct Plots;
    void drawPlots(const TBCameraFrameMeasures& m, double brightness, const TBCameraButtonDecision::Result& r);

    std::shared_ptr<TBCameraSource> device_;
    std::shared_ptr<pf::Queue> queue_;
    std::atomic<int64_t> cycles_{0};
    std::atomic<bool> fingerDown_{false};
    std::weak_ptr<TBCameraButtonSensingDelegate> delegate_;
    std::shared_ptr<pf::Timer> restoreDefaultSampleRateTimer_;  // main thread

    // Guarded: written on the capture queue, read by the accessors.
    mutable std::mutex mutex_;
    TBCameraButtonDecision decision_;
    std::array<uint32_t, kTBVisionSamples> visionBuffer_{};
    pf::Value referenceExif_;
    bool hasReferenceExif_ = false;
    std::shared_ptr<pf::Layer> visionPreviewLayer_, brightGraphLayer_, smoothingGraphLayer_, scatterGraphLayer_;

    std::string debugString_;  // main thread

    std::mutex pendingMutex_;
    std::shared_ptr<const TBCameraFrame> pendingFrame_;  // guarded by pendingMutex_
    // The decision last sent to the main queue (capture queue only): each change is posted once,
    // however many frames agree before main takes it.
    bool postedFingerDown_ = false;
};
