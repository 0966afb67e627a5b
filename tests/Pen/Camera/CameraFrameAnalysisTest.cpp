#include <gtest/gtest.h>

#include <cmath>

#include "Pen/Camera/TBCameraFrameAnalysis.h"

namespace {

// 640 x 480: grid steps of 20 pixels, luma offsets of 10, chroma row offset 5.
constexpr int kW = 640;
constexpr int kH = 480;

TBCameraFrame checkerboard(uint8_t dark, uint8_t light) {
    TBCameraFrame f = TBCameraFrame::uniform(kW, kH, dark, 128, 128);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            if ((x / 20 + y / 20) % 2) f.luma[static_cast<size_t>(y * kW + x)] = light;
    return f;
}

uint32_t rgb(uint32_t r, uint32_t g, uint32_t b) { return r | (g << 8) | (b << 16); }

}  // namespace

TEST(CameraFrameMeasure, UniformFrameGivesRednessAndNoTexture) {
    TBCameraFrameMeasures m;
    ASSERT_TRUE(TBMeasureCameraFrame(TBCameraFrame::uniform(kW, kH, 100, 128, 148), m));
    EXPECT_FLOAT_EQ(m.redness, 20);
    EXPECT_FLOAT_EQ(m.texture, 0);
    // G = 100 - 16 - 20 / 4 = 79, R = G + 20, B = G + 0.
    for (uint32_t v : m.vision) ASSERT_EQ(v, rgb(99, 79, 79));
}

TEST(CameraFrameMeasure, ColourConversionDividesTowardZeroAndClamps) {
    TBCameraFrameMeasures m;
    // Cb = -3: (Cb + Cr) / 4 is 0 toward zero (a floor would give -1 and G = 5).
    ASSERT_TRUE(TBMeasureCameraFrame(TBCameraFrame::uniform(kW, kH, 20, 125, 128), m));
    EXPECT_EQ(m.vision[0], rgb(4, 4, 1));
    // Dark and strongly blue: R clamps at 0, bright and red: R clamps at 255.
    ASSERT_TRUE(TBMeasureCameraFrame(TBCameraFrame::uniform(kW, kH, 16, 255, 0), m));
    EXPECT_EQ(m.vision[0] & 0xff, 0u);
    ASSERT_TRUE(TBMeasureCameraFrame(TBCameraFrame::uniform(kW, kH, 250, 128, 255), m));
    EXPECT_EQ(m.vision[0] & 0xff, 255u);
    EXPECT_FLOAT_EQ(m.redness, 127);
}

TEST(CameraFrameMeasure, SamplesTheGridPointsOnly) {
    TBCameraFrame f = TBCameraFrame::uniform(kW, kH, 16, 128, 128);
    // The last sample: luma (630, 470); its chroma pair at byte 610 of chroma row 11 * 20 + 5.
    f.luma[470 * kW + 630] = 200;
    f.chroma[225 * f.chromaBytesPerRow + 610] = 128;
    f.chroma[225 * f.chromaBytesPerRow + 611] = 160;
    // A neighbour one pixel off the grid changes nothing.
    f.luma[470 * kW + 631] = 255;
    TBCameraFrameMeasures m;
    ASSERT_TRUE(TBMeasureCameraFrame(f, m));
    EXPECT_EQ(m.vision[767], rgb(208, 176, 176));
    // Columns 30 and 31 of rows 22 and 23 share that chroma pair; R = G + Cr with the unclamped
    // G = 16 - 16 - 32 / 4 = -8.
    EXPECT_EQ(m.vision[22 * 32 + 30] & 0xff, 24u);
    EXPECT_EQ(m.vision[21 * 32 + 30] & 0xff, 0u);
    EXPECT_FLOAT_EQ(m.redness, 4 * 32 / 768.0f);
    // Sample 767 has no right or lower neighbour: it enters no texture difference.
    EXPECT_FLOAT_EQ(m.texture, 0);
}

TEST(CameraFrameMeasure, TextureIsMeanSquaredNeighbourDifference) {
    TBCameraFrameMeasures m;
    ASSERT_TRUE(TBMeasureCameraFrame(checkerboard(16, 20), m));
    EXPECT_FLOAT_EQ(m.texture, 16);  // every difference is 4
    ASSERT_TRUE(TBMeasureCameraFrame(checkerboard(16, 26), m));
    EXPECT_FLOAT_EQ(m.texture, 100);
}

TEST(CameraFrameMeasure, RefusesFramesWhosePlanesAreShorterThanTheirSize) {
    TBCameraFrameMeasures m;
    m.redness = -1;
    struct Case {
        const char* name;
        void (*spoil)(TBCameraFrame&);
    } cases[] = {
        {"empty size", [](TBCameraFrame& f) { f.width = 0; }},
        {"negative height", [](TBCameraFrame& f) { f.height = -480; }},
        {"luma cut short", [](TBCameraFrame& f) { f.luma.resize(470 * kW + 630); }},
        {"chroma cut short", [](TBCameraFrame& f) { f.chroma.resize(225 * f.chromaBytesPerRow + 611); }},
        {"no chroma", [](TBCameraFrame& f) { f.chroma.clear(); }},
        {"luma rows narrower than the grid", [](TBCameraFrame& f) { f.lumaBytesPerRow = 600; }},
        {"claims more pixels than it has", [](TBCameraFrame& f) { f.width = 4000; f.height = 3000; }},
    };
    for (const auto& c : cases) {
        TBCameraFrame f = TBCameraFrame::uniform(kW, kH, 100, 128, 128);
        c.spoil(f);
        EXPECT_FALSE(TBMeasureCameraFrame(f, m)) << c.name;
    }
    EXPECT_EQ(m.redness, -1) << "a refused frame leaves the measures alone";
    // The smallest frames still sample (every grid point is pixel 0).
    EXPECT_TRUE(TBMeasureCameraFrame(TBCameraFrame::uniform(1, 1, 50, 128, 138), m));
    EXPECT_FLOAT_EQ(m.redness, 10);
}

TEST(CameraFrameMeasure, BrightnessComesFromTheExifAttachment) {
    TBCameraFrame f = TBCameraFrame::uniform(2, 2, 0, 128, 128);
    EXPECT_EQ(TBCameraFrameBrightness(f), 0);
    f.setBrightness(-4.5);
    EXPECT_EQ(TBCameraFrameBrightness(f), -4.5);
}

// In stops from mid-grey of the video range, as the metadata's brightness is.
TEST(CameraFrameMeasure, BrightnessFromThePixelsIsStopsFromMidGrey) {
    const struct {
        uint8_t luma;
        double stops;
    } cases[] = {{0, std::log2(0.5 / (219 * 0.18))}, {16, std::log2(0.5 / (219 * 0.18))},
                 {55, std::log2(39 / (219 * 0.18))}, {235, std::log2(1 / 0.18)}, {255, std::log2(239 / (219 * 0.18))}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.luma));
        TBCameraFrameMeasures m;
        ASSERT_TRUE(TBMeasureCameraFrame(TBCameraFrame::uniform(64, 48, c.luma, 128, 128), m));
        EXPECT_NEAR(m.brightness, c.stops, 1e-5);
    }
}

TEST(CameraButtonDecision, ReferenceIsTheBrightestThird) {
    EXPECT_EQ(TBCameraButtonDecision::referenceBrightness({}), 0);
    EXPECT_FLOAT_EQ(TBCameraButtonDecision::referenceBrightness({2, 0, 1}), 2);
    // Six entries: indices 4 and 5 after sorting.
    EXPECT_FLOAT_EQ(TBCameraButtonDecision::referenceBrightness({5, -1, 3, 0, 1, 2}), 4);
    // Two entries: floor(4 / 3) = 1, the brighter one alone.
    EXPECT_FLOAT_EQ(TBCameraButtonDecision::referenceBrightness({-3, 1}), 1);
}

TEST(CameraButtonDecision, DecidesAgainstTheRecentBrightness) {
    struct Case {
        const char* name;
        std::vector<float> history;  // uncovered brightness before the frame
        float texture;
        double brightness;
        float redness;
        bool covered;
    } cases[] = {
        {"black featureless frame", {0, 1, 2}, 0, -5, 0, true},
        {"dim, barely red", {0, 1, 2}, 0, -3, 5, false},
        {"dim, red enough for its brightness", {0, 1, 2}, 0, -3, 12, true},
        {"very red at any brightness under D", {0, 1, 2}, 0, 0.5, 51, true},
        {"textured is never covered", {0, 1, 2}, 16, -5, 60, false},
        {"just under the texture limit", {0, 1, 2}, 15.9f, -5, 0, true},
        {"empty history: D = -1, needs B < -1", {}, 0, -0.5, 60, false},
        {"empty history, darker than -1", {}, 0, -1.5, 60, true},
        {"D never below -7", {-10, -10, -10}, 0, -6.5, 0, false},
        {"under -7", {-10, -10, -10}, 0, -7.5, 0, true},
    };
    for (const auto& c : cases) {
        TBCameraButtonDecision d;
        for (float b : c.history) ASSERT_FALSE(d.addFrame(b, 0, 100, 48).covered);
        const auto r = d.addFrame(c.brightness, c.redness, c.texture, 48);
        EXPECT_EQ(r.covered, c.covered) << c.name;
    }
}

TEST(CameraButtonDecision, KeepsTwoSecondsOfHistory) {
    TBCameraButtonDecision d;
    // 60 uncovered frames at rate 24 (capacity 48): the newest 48 stay, oldest first.
    for (int i = 0; i < 60; ++i) ASSERT_FALSE(d.addFrame(i, 0, 100, 48).covered);
    ASSERT_EQ(d.runningAverageQueue().size(), 48u);
    EXPECT_EQ(d.runningAverageQueue().front(), 12);
    EXPECT_EQ(d.runningAverageQueue().back(), 59);
    EXPECT_EQ(d.smoothingQueue().size(), 48u);
    EXPECT_FLOAT_EQ(d.smoothingQueue().back(), std::log2(100.01f));
    EXPECT_EQ(d.xScatterQueue().size(), 48u);
    EXPECT_EQ(d.yScatterQueue().back(), 59);

    // A covered frame leaves the brightness history alone but enters the others.
    const auto r = d.addFrame(-20, 0, 0, 48);
    ASSERT_TRUE(r.covered);
    EXPECT_EQ(d.runningAverageQueue().back(), 59);
    EXPECT_FLOAT_EQ(d.smoothingQueue().back(), std::log2(0.01f));
    EXPECT_EQ(d.aScatterQueue().back(), 0.5f);
    EXPECT_EQ(d.yScatterQueue().back(), -20);
    EXPECT_EQ(d.yScatterQueue().size(), 48u);
}
