// A camera that the test drives: it records what the sensing asks of it and hands over the frames
// the test gives it.
#pragma once

#include <mutex>

#include "Pen/Camera/TBCameraSource.h"

// Each override either records what was asked of it in a public field or answers from one. Tests
// set fields to make a step fail and read them to see what the sensing requested. Only the frame
// durations are guarded by the mutex, because a rate change can come from the capture queue while
// the test reads them.
class FakeCameraSource : public TBCameraSource {
public:
    bool openInput(std::string& error) override {
        if (!openError.empty()) error = openError;
        return openError.empty();
    }
    // The format is recorded before refuseOutput is checked, so a test sees what was asked even
    // when the output is refused.
    bool addVideoOutput(uint32_t format, FrameHandler h) override {
        pixelFormat = format;
        if (refuseOutput) return false;
        handler = std::move(h);
        return true;
    }
    void startRunning() override { running = true; }
    void stopRunning() override { running = false; }
    bool hasConnection() const override { return connection; }
    bool isConnectionEnabled() const override { return connectionEnabled; }
    void setConnectionEnabled(bool e) override { connectionEnabled = e; }
    bool setFrameDurations(TBFrameDuration shortest, TBFrameDuration longest) override {
        std::lock_guard<std::mutex> lock(mutex);
        // Counts every attempt, refused ones included, so a test can tell that no call was made at
        // all.
        ++rateChanges;
        if (refuseDurations) return false;
        shortest_ = shortest;
        longest_ = longest;
        return true;
    }
    TBFrameDuration longestFrameDuration() const override {
        std::lock_guard<std::mutex> lock(mutex);
        return longest_;
    }
    bool supportsLockedWhiteBalance() const override { return true; }
    // The assignment's value is true, so locking always succeeds and sets the flag.
    bool lockWhiteBalance() override { return whiteBalanceLocked = true; }
    std::string description() const override { return "FakeCamera"; }

    void deliver(TBCameraFrame frame) {
        // Calls the handler on the caller's thread. With no handler, because the output was
        // refused or never added, the frame is dropped.
        if (handler) handler(std::make_shared<const TBCameraFrame>(std::move(frame)));
    }
    TBFrameDuration shortest() const {
        std::lock_guard<std::mutex> lock(mutex);
        return shortest_;
    }

    std::string openError;
    bool refuseOutput = false;
    bool refuseDurations = false;
    bool connection = true;
    bool connectionEnabled = true;
    bool running = false;
    bool whiteBalanceLocked = false;
    uint32_t pixelFormat = 0;
    int rateChanges = 0;
    FrameHandler handler;

private:
    mutable std::mutex mutex;
    // The durations reported until the first setFrameDurations succeeds.
    TBFrameDuration shortest_{1, 2};
    TBFrameDuration longest_{1, 30};
};
