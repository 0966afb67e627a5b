/*
 * Samples a frame's luma and interleaved chroma planes on a fixed grid into a packed RGB picture
 * plus redness, brightness and texture numbers, and keeps the histories that turn those numbers
 * into a covered decision. TBMeasureCameraFrame checks every read against the planes before it
 * samples anything. TBCameraButtonDecision::addFrame then compares the brightness with the
 * brightest third of earlier uncovered frames and appends to every history, each trimmed to the
 * caller's capacity.
 */
#include "Pen/Camera/TBCameraFrameAnalysis.h"

#include <algorithm>
#include <cmath>

namespace {

int clampByte(int v) { return std::clamp(v, 0, 255); }

// Drops the oldest entries until at most capacity remain; a capacity of 0 empties the queue.
void trim(std::deque<float>& q, size_t capacity) {
    while (q.size() > capacity) q.pop_front();
}

// Offsets of the grid, all integer divisions as the sampling is defined.
struct Grid {
    // Example for 640 by 480: colStep 20, colOffset 10, rowStep 20, rowOffset 10, chromaRowOffset
    // 5; colOffset is cleared to even so chroma reads start on a Cb byte.
    int colStep, colOffset, rowStep, rowOffset, chromaRowOffset;
    explicit Grid(int w, int h)
        : colStep(w / kTBVisionColumns),
          colOffset((w / 64) & ~1),
          rowStep(h / kTBVisionRows),
          rowOffset(h / 48),
          chromaRowOffset(h / 96) {}
    size_t lumaX(int j) const { return static_cast<size_t>(j * colStep + colOffset); }
    size_t lumaY(int i) const { return static_cast<size_t>(i * rowStep + rowOffset); }
    // (j & ~1) and the even colOffset make every chroma offset even, so each pair of grid columns
    // reads the same Cb, Cr pair.
    size_t chromaX(int j) const { return static_cast<size_t>((j & ~1) * colStep + colOffset); }
    // Each pair of grid rows reads the chroma row of the even one, as the chroma plane has half
    // the rows.
    size_t chromaY(int i) const { return static_cast<size_t>((i / 2) * rowStep + chromaRowOffset); }
};

// A bytesPerRow of zero is refused by the first test, so the division below never sees zero.
bool planeHolds(const std::vector<uint8_t>& plane, size_t bytesPerRow, size_t lastX, size_t lastY) {
    if (lastX >= bytesPerRow || lastX >= plane.size()) return false;
    // lastY * bytesPerRow + lastX < size, without overflow (bytesPerRow > lastX >= 0).
    return lastY <= (plane.size() - lastX - 1) / bytesPerRow;
}

}  // namespace

bool TBMeasureCameraFrame(const TBCameraFrame& frame, TBCameraFrameMeasures& out) {
    if (frame.width <= 0 || frame.height <= 0) return false;
    const Grid g(frame.width, frame.height);
    // The grid only grows with the indices, so the last sample bounds every read.
    const size_t lastLumaX = g.lumaX(kTBVisionColumns - 1);
    const size_t lastLumaY = g.lumaY(kTBVisionRows - 1);
    const size_t lastChromaX = g.chromaX(kTBVisionColumns - 1) + 1;  // Cr follows Cb
    const size_t lastChromaY = g.chromaY(kTBVisionRows - 1);
    if (!planeHolds(frame.luma, frame.lumaBytesPerRow, lastLumaX, lastLumaY)) return false;
    if (!planeHolds(frame.chroma, frame.chromaBytesPerRow, lastChromaX, lastChromaY)) return false;

    std::array<int, kTBVisionSamples> lumaSamples{};
    int64_t crSum = 0;
    for (int i = 0; i < kTBVisionRows; ++i) {
        const uint8_t* lumaRow = frame.luma.data() + g.lumaY(i) * frame.lumaBytesPerRow;
        const uint8_t* chromaRow = frame.chroma.data() + g.chromaY(i) * frame.chromaBytesPerRow;
        for (int j = 0; j < kTBVisionColumns; ++j) {
            const int y = lumaRow[g.lumaX(j)];
            const size_t cx = g.chromaX(j);
            const int cb = chromaRow[cx] - 128;
            const int cr = chromaRow[cx + 1] - 128;
            // Integer conversion with Cb and Cr centred on zero; each channel is clamped to 0..255
            // before packing.
            const int green = y - 16 - (cb + cr) / 4;
            const uint32_t r = static_cast<uint32_t>(clampByte(green + cr));
            const uint32_t gr = static_cast<uint32_t>(clampByte(green));
            const uint32_t b = static_cast<uint32_t>(clampByte(green + cb));
            const int index = i * kTBVisionColumns + j;
            out.vision[static_cast<size_t>(index)] = r | (gr << 8) | (b << 16);
            lumaSamples[static_cast<size_t>(index)] = y;
            // A chroma pair shared by several grid samples is counted once for each of them.
            crSum += cr;
        }
    }
    out.redness = static_cast<float>(crSum) / static_cast<float>(kTBVisionSamples);
    int64_t lumaSum = 0;
    for (int y : lumaSamples) lumaSum += y;
    // A mean luma of 55.42 gives log2(39.42 / 39.42) = 0 stops; a black frame (16) gives about
    // -6.3.
    const double meanLuma = static_cast<double>(lumaSum) / kTBVisionSamples;
    // Black (16) would be no number of stops; half a step above it is the darkest there is.
    out.brightness = static_cast<float>(std::clamp(std::log2(std::max(meanLuma - 16, 0.5) / (219 * 0.18)), -8.0, 8.0));

    // Each of the 23 by 31 grid positions adds two squared differences, 1426 terms in all, so a
    // flat picture scores 0.
    int64_t diffSum = 0;
    for (int i = 0; i < kTBVisionRows - 1; ++i) {
        for (int j = 0; j < kTBVisionColumns - 1; ++j) {
            const int here = lumaSamples[static_cast<size_t>(i * kTBVisionColumns + j)];
            const int right = lumaSamples[static_cast<size_t>(i * kTBVisionColumns + j + 1)];
            const int below = lumaSamples[static_cast<size_t>((i + 1) * kTBVisionColumns + j)];
            diffSum += (here - right) * (here - right) + (here - below) * (here - below);
        }
    }
    out.texture = static_cast<float>(diffSum) / static_cast<float>(kTBTextureDifferences);
    return true;
}

double TBCameraFrameBrightness(const TBCameraFrame& frame) {
    return frame.attachments.get("{Exif}").get("BrightnessValue").asReal();
}

// from = 2n/3 is always below n once n is at least 1, so the averaged range is never empty; with 5
// entries it averages the top 2, with 1 entry that entry itself.
float TBCameraButtonDecision::referenceBrightness(const std::deque<float>& history) {
    if (history.empty()) return 0;
    std::vector<float> sorted(history.begin(), history.end());
    std::sort(sorted.begin(), sorted.end());
    const size_t from = 2 * sorted.size() / 3;
    double sum = 0;
    for (size_t i = from; i < sorted.size(); ++i) sum += sorted[i];
    return static_cast<float>(sum / static_cast<double>(sorted.size() - from));
}

bool TBCameraButtonDecision::isCovered(float texture, double brightness, float redness, double threshold) {
    // Written as negations so that a NaN texture or brightness counts as uncovered.
    if (!(texture < 16) || !(brightness < threshold)) return false;
    // Below -4 stops darkness alone decides; otherwise the redness must exceed 50 or ten times
    // (brightness + 4), for example more than 10 at -3 stops.
    return brightness < -4 || redness > 50 || redness > (brightness + 4) / 0.1;
}

TBCameraButtonDecision::Result TBCameraButtonDecision::addFrame(double brightness, float redness, float texture,
                                                                size_t capacity) {
    Result r;
    // Reference and threshold come from earlier frames only; an empty history gives reference 0
    // and threshold -1.
    r.reference = referenceBrightness(runningAverage_);
    r.threshold = std::max(r.reference - 1.0f, -7.0f);
    r.covered = isCovered(texture, brightness, redness, r.threshold);

    // Covered frames stay out of the brightness history so a finger held on the lens does not
    // lower the reference it is judged against.
    if (!r.covered) {
        runningAverage_.push_back(static_cast<float>(brightness));
        trim(runningAverage_, capacity);
    }
    // The 0.01 keeps log2 finite for a texture of 0.
    smoothing_.push_back(std::log2(texture + 0.01f));
    trim(smoothing_, capacity);
    // The scatter histories only feed the plot; they keep the same two seconds so that a long
    // session does not grow them without end.
    aScatter_.push_back(r.covered ? 0.5f : -0.5f);
    xScatter_.push_back(redness);
    yScatter_.push_back(static_cast<float>(brightness));
    trim(aScatter_, capacity);
    trim(xScatter_, capacity);
    trim(yScatter_, capacity);
    return r;
}
