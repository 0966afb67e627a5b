// What the button sensing measures in one frame, and how it decides "covered".
//
// Kept apart from the camera plumbing so that it is plain code over a frame and a few numbers:
// the sensing runs it on its capture queue, tests and the fuzz target call it directly.
#pragma once

#include <array>
#include <cstdint>
#include <deque>

#include "Pen/Camera/TBCameraSource.h"

// The downsampled picture: 24 rows of 32 pixels.
constexpr int kTBVisionColumns = 32;
constexpr int kTBVisionRows = 24;
constexpr int kTBVisionSamples = kTBVisionColumns * kTBVisionRows;  // 768
// Right and lower neighbours over rows 0..22 and columns 0..30.
constexpr int kTBTextureDifferences = 1426;

struct TBCameraFrameMeasures {
    // R in bits 0-7, G in 8-15, B in 16-23.
    std::array<uint32_t, kTBVisionSamples> vision{};
    float redness = 0;  // mean Cr - 128 over the grid
    float texture = 0;  // mean squared luma difference between grid neighbours
    // From the grid's mean luma, in stops from the video range's mid-grey (18 %), from -8 to 8:
    // the scale of the Exif "BrightnessValue" it stands in for when a frame has none.
    float brightness = 0;
};

// Samples the frame's grid. False, leaving `out` alone, when the frame's planes do not hold every
// byte the grid reads (a frame that does not match its own size is never read past its end).
bool TBMeasureCameraFrame(const TBCameraFrame& frame, TBCameraFrameMeasures& out);

// The "BrightnessValue" of the frame's "{Exif}" attachment (0 when missing).
double TBCameraFrameBrightness(const TBCameraFrame& frame);

// The decision and the histories it keeps. Not thread-safe: one owner (the capture queue).
class TBCameraButtonDecision {
public:
    struct Result {
        bool covered = false;
        float reference = 0;  // A: mean of the brightest third of the brightness history
        float threshold = 0;  // D = max(A - 1, -7)
    };

    // Decides one frame and records it; `capacity` bounds every history (two seconds of frames).
    Result addFrame(double brightness, float redness, float texture, size_t capacity);

    // Pure decision, for callers that only ask.
    static bool isCovered(float texture, double brightness, float redness, double threshold);
    // A over a brightness history (0 when empty).
    static float referenceBrightness(const std::deque<float>& history);

    const std::deque<float>& runningAverageQueue() const { return runningAverage_; }
    const std::deque<float>& smoothingQueue() const { return smoothing_; }
    const std::deque<float>& xScatterQueue() const { return xScatter_; }
    const std::deque<float>& yScatterQueue() const { return yScatter_; }
    const std::deque<float>& aScatterQueue() const { return aScatter_; }

private:
    std::deque<float> runningAverage_;
    std::deque<float> smoothing_;
    std::deque<float> xScatter_, yScatter_, aScatter_;
};
