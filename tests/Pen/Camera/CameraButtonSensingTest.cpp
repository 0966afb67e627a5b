/*
 * Tests TBCameraButtonSensing against a FakeCameraSource while a manual clock is in place. Each
 * fixture test creates the sensing on a fresh fake, hands it synthetic frames, and drains the
 * capture queue and the main run loop before asserting. By then the analysis, the delegate and
 * observer calls and any frame-rate change have all happened. Frames are analysed on the capture
 * queue, decisions reach the delegate and the "fingerDown" observers on the main run loop, and a
 * finger going down posts a rate change back to the capture queue. ConsoleLines captures the log
 * so that tests can check the messages written when creation or a rate change fails.
 */
#include <gtest/gtest.h>

#include <future>

#include "FakeCameraSource.h"
#include "Pen/Camera/TBCameraButtonSensing.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/UI/Image.h"
#include "CorvaKit/Utils/TBLogManager.h"
#include "Platform/Foundation/RunLoop.h"

namespace {

// The console lines written while it lives.
class ConsoleLines {
public:
    // Installs a sink that appends each console line under the mutex, since lines may be logged
    // from the capture queue while the test thread reads them; the sink it replaced is kept for
    // the destructor.
    ConsoleLines() {
        previous_ = TBLogManager::setConsoleSink([this](std::string_view line) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.emplace_back(line);
        });
    }
    // Puts the earlier sink back; the installed lambda captures this, so it must be removed before
    // the object goes away.
    ~ConsoleLines() { TBLogManager::setConsoleSink(previous_); }
    // A substring match over every line captured so far: "camera in use" matches the whole error
    // line that contains it.
    bool contains(std::string_view text) const {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& l : lines_)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }

private:
    // Mutable so that the const contains() can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    TBLogManager::ConsoleSink previous_;
};

// Keeps the down flag of every delegate call in order, so comparing whole vectors also catches a
// repeated call with an unchanged value.
struct RecordingDelegate : TBCameraButtonSensingDelegate {
    std::vector<bool> calls;
    void cameraButtonSensingFingerDown(TBCameraButtonSensing&, bool down) override { calls.push_back(down); }
};

// A bright, textured frame (never covered) and a black, smooth one; with the camera's metadata
// or, as V4L2 sends them, without.
TBCameraFrame openFrame(bool withMetadata = true) {
    // Luma 16 at every pixel with chroma 128 on both planes, the same dark base that coveredFrame
    // uses.
    TBCameraFrame f = TBCameraFrame::uniform(64, 48, 16, 128, 128);
    // Lifts every other 2 x 2 block to luma 120, so neighbouring samples differ strongly and the
    // frame has texture; the decision tests show that a textured frame is never judged covered.
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            if ((x / 2 + y / 2) % 2) f.luma[static_cast<size_t>(y * 64 + x)] = 120;
    // Brightness 2 sits above the recent history, while -5 in coveredFrame is well below it;
    // without metadata the brightness comes from the pixels instead.
    if (withMetadata) f.setBrightness(2);
    return f;
}
TBCameraFrame coveredFrame(bool withMetadata = true) {
    // Flat luma 16 with no pattern: zero texture and the darkest video-range level.
    TBCameraFrame f = TBCameraFrame::uniform(64, 48, 16, 128, 128);
    if (withMetadata) f.setBrightness(-5);
    return f;
}

class CameraButtonSensingTest : public ::testing::Test {
protected:
    // Runs the main loop first so that work left over from an earlier test does not land in this
    // one.
    void SetUp() override {
        pf::mainRunLoop().runUntilIdle();
        source = std::make_shared<FakeCameraSource>();
        // create returns null when the input or the output cannot be set up, and the ASSERT stops
        // the test there.
        sensing = TBCameraButtonSensing::create(source);
        ASSERT_TRUE(sensing);
        sensing->setDelegate(delegate);
    }
    void TearDown() override {
        // Drains both queues before the sensing is released, then runs main again for anything the
        // release posted.
        settle();
        sensing.reset();
        pf::mainRunLoop().runUntilIdle();
    }
    // Lets the capture queue and then the main queue run out (twice: the finger going down sends
    // the rate change back to the capture queue).
    void settle() {
        for (int i = 0; i < 2; ++i) {
            // An empty synchronous block returns only once the blocks queued ahead of it have run.
            sensing->captureQueue().sync([] {});
            pf::mainRunLoop().runUntilIdle();
        }
    }
    // One frame, analysed before the next comes (a frame that comes while one waits replaces it).
    void feed(TBCameraFrame frame) {
        source->deliver(std::move(frame));
        sensing->captureQueue().sync([] {});
    }
    void warmUp(bool withMetadata = true) {
        sensing->startMonitoring();
        // Feeds one second of open frames at the starting rate of 24. SkipsTheWarmUpFrames shows
        // that exactly these 24 are skipped as warm-up, so after this the next frame is analysed.
        for (unsigned i = 0; i < sensing->samplesPerSeconds(); ++i) feed(openFrame(withMetadata));
        settle();
    }

    // Declared before useClock, so the clock exists when the override that installs it is built.
    std::shared_ptr<pf::ManualClock> clock = std::make_shared<pf::ManualClock>();
    pf::ClockOverride useClock{clock};
    std::shared_ptr<FakeCameraSource> source;
    std::shared_ptr<TBCameraButtonSensing> sensing;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

// Runs without the fixture, because each case needs create to fail.
TEST(CameraButtonSensingSetUp, FailsWithoutCameraOrOutput) {
    ConsoleLines log;
    // A null source cannot open at all; the log names the missing front camera.
    EXPECT_EQ(TBCameraButtonSensing::create(nullptr), nullptr);
    EXPECT_TRUE(log.contains("deviceInputWithDevice:error: no front camera"));

    auto refusing = std::make_shared<FakeCameraSource>();
    // A non-empty openError makes openInput fail, and its text is copied into the logged error.
    refusing->openError = "camera in use";
    EXPECT_EQ(TBCameraButtonSensing::create(refusing), nullptr);
    EXPECT_TRUE(log.contains("deviceInputWithDevice:error: camera in use"));

    auto noOutput = std::make_shared<FakeCameraSource>();
    // addVideoOutput still records the format, then refuses; create must give up and log.
    noOutput->refuseOutput = true;
    EXPECT_EQ(TBCameraButtonSensing::create(noOutput), nullptr);
    EXPECT_TRUE(log.contains("Cannot add video data out"));

    // The program has no front camera, so there is no shared instance.
    EXPECT_EQ(TBCameraButtonSensing::sharedCameraButtonSensing(), nullptr);
}

TEST_F(CameraButtonSensingTest, SetUpAsksForTheVideoFormatAndLocksWhiteBalance) {
    // The format recorded by the fake at output set-up, and the white balance locked through it.
    EXPECT_EQ(source->pixelFormat, kTBCameraPixelFormat420v);
    EXPECT_TRUE(source->whiteBalanceLocked);
    sensing->startMonitoring();
    EXPECT_TRUE(source->running);
    EXPECT_EQ(sensing->samplesPerSeconds(), 24u);
    EXPECT_EQ(source->shortest().timescale, 2);
    sensing->stopMonitoring();
    EXPECT_FALSE(source->running);
}

TEST_F(CameraButtonSensingTest, SkipsTheWarmUpFrames) {
    sensing->startMonitoring();
    // 24 covered frames in the warm-up are counted in cycles but none is analysed, so the finger
    // stays up.
    for (int i = 0; i < 24; ++i) feed(coveredFrame());
    settle();
    EXPECT_EQ(sensing->cycles(), 24);
    EXPECT_TRUE(sensing->smoothingQueue().empty());
    EXPECT_FALSE(sensing->isFingerDown());

    // The 25th frame is the first one past the warm-up: it enters the smoothing queue and, being
    // covered, puts the finger down.
    source->deliver(coveredFrame());
    settle();
    EXPECT_EQ(sensing->smoothingQueue().size(), 1u);
    EXPECT_TRUE(sensing->isFingerDown());

    // Enabling starts the warm-up again.
    sensing->setEnabled(true);
    // Enabling resets the cycle count to 0 even while monitoring is already running.
    EXPECT_EQ(sensing->cycles(), 0);
    source->deliver(openFrame());
    settle();
    EXPECT_EQ(sensing->smoothingQueue().size(), 1u);
}

TEST_F(CameraButtonSensingTest, ReportsEachChangeOfFingerAndRestoresTheRate) {
    warmUp();
    std::vector<bool> observed;
    // The observer receives each change of the "fingerDown" value, which is checked against the
    // delegate calls below.
    sensing->addObserver("fingerDown", [&](std::string_view, const pf::Value& v) { observed.push_back(v.asBool()); });

    // The finger is already up, so these open frames cause no call. The history holds exactly 3
    // because the 24 warm-up frames never entered it.
    for (int i = 0; i < 3; ++i) feed(openFrame());
    settle();
    EXPECT_TRUE(delegate->calls.empty());
    EXPECT_EQ(sensing->runningAverageQueue().size(), 3u);

    // Power saving lowers the rate (to 2, as checked further down); the finger going down then
    // raises it back to 24.
    sensing->setPowerSaving(true);
    EXPECT_TRUE(sensing->powerSaving());
    source->deliver(coveredFrame());
    settle();
    EXPECT_EQ(delegate->calls, std::vector<bool>{true});
    EXPECT_EQ(observed, std::vector<bool>{true});
    EXPECT_EQ(sensing->samplesPerSeconds(), 24u) << "a finger down raises the rate";
    EXPECT_EQ(sensing->runningAverageQueue().size(), 3u) << "covered frames stay out of the brightness history";

    source->deliver(coveredFrame());
    settle();
    EXPECT_EQ(delegate->calls.size(), 1u) << "no change, no call";

    // Power saving is asked for again before the lift, so the lift leaves the rate at 2 and arms
    // the restore timer.
    sensing->setPowerSaving(true);
    source->deliver(openFrame());
    settle();
    EXPECT_EQ((delegate->calls), (std::vector<bool>{true, false}));
    ASSERT_TRUE(sensing->hasPendingRestoreTimer());
    EXPECT_EQ(sensing->samplesPerSeconds(), 2u);
    // 1.9 s of manual time is not enough for the timer to fire.
    clock->advance(1.9);
    pf::mainRunLoop().runUntilIdle();
    EXPECT_EQ(sensing->samplesPerSeconds(), 2u);
    // 2.1 s in total is past it: the rate is back to 24 and the timer is gone, so it fires between
    // 1.9 and 2.1 s after the lift.
    clock->advance(0.2);
    pf::mainRunLoop().runUntilIdle();
    EXPECT_EQ(sensing->samplesPerSeconds(), 24u);
    EXPECT_FALSE(sensing->hasPendingRestoreTimer());
}

// A camera without metadata: the pixels tell how bright it is, and a finger over it is seen.
TEST_F(CameraButtonSensingTest, WithoutMetadataTheBrightnessComesFromThePixels) {
    // Warm-up without metadata, so every brightness here is measured from the pixels.
    warmUp(false);
    for (bool covered : {false, false, true, true, false}) feed(covered ? coveredFrame(false) : openFrame(false));
    settle();
    // Two covered frames in a row give one down; the open frame after them gives one up.
    EXPECT_EQ(delegate->calls, (std::vector<bool>{true, false}));
}

// Frames that come while one waits for the capture queue replace it: the newest is analysed, once.
// And a change of decision reaches main once, however many frames agree before main runs.
TEST_F(CameraButtonSensingTest, LateFramesReplaceTheWaitingOneAndADecisionIsPostedOnce) {
    warmUp();
    // No frame is analysed during the warm-up, so this is the count before the blocked batch.
    const size_t analysed = sensing->smoothingQueue().size();
    std::promise<void> busy;
    std::shared_future<void> released = busy.get_future().share();
    // Blocks the capture queue on a shared future until the test releases it, so all six frames
    // delivered next arrive while it is busy.
    sensing->captureQueue().async([released] { released.wait(); });
    for (int i = 0; i < 5; ++i) source->deliver(openFrame());
    source->deliver(coveredFrame());
    // Released, the queue analyses one frame, not six: the newest, covered one, as the single down
    // call below confirms.
    busy.set_value();
    sensing->captureQueue().sync([] {});
    EXPECT_EQ(sensing->smoothingQueue().size(), analysed + 1);

    // These covered frames agree with the down already posted, so the delegate still sees only one
    // call.
    for (int i = 0; i < 3; ++i) feed(coveredFrame());  // main has not run since the first
    settle();
    EXPECT_EQ(delegate->calls, std::vector<bool>{true});
    EXPECT_TRUE(sensing->isFingerDown());
}

TEST_F(CameraButtonSensingTest, SkipsFramesThatDoNotMatchTheirSize) {
    warmUp();
    ConsoleLines log;
    TBCameraFrame bad = coveredFrame();
    // Ten luma bytes cannot hold a 64 x 48 frame; the analysis refuses frames whose planes are
    // shorter than their size.
    bad.luma.resize(10);
    source->deliver(bad);
    settle();
    EXPECT_TRUE(log.contains("CVPixelBufferLockBaseAddress failed"));
    // Still empty, because warm-up frames never enter the queue and the bad frame was skipped as
    // well.
    EXPECT_TRUE(sensing->smoothingQueue().empty());
    EXPECT_FALSE(sensing->isFingerDown());
}

TEST_F(CameraButtonSensingTest, RateChangesAndTheirFailures) {
    ConsoleLines log;
    // Setting 24 explicitly first, so that the repeat is compared against a known rate.
    sensing->setSamplesPerSeconds(24);
    const int changes = source->rateChanges;
    sensing->setSamplesPerSeconds(24);
    EXPECT_EQ(source->rateChanges, changes) << "the same rate again is no change";

    // The fake counts the attempt but refuses it; the sensing logs the device description, keeps
    // 24 and does not switch power saving on.
    source->refuseDurations = true;
    sensing->setSamplesPerSeconds(2);
    EXPECT_TRUE(log.contains("Coundn't set VideoFrameDuration for device: FakeCamera"));
    EXPECT_EQ(sensing->samplesPerSeconds(), 24u);
    EXPECT_FALSE(sensing->powerSaving());

    // Without a connection the connection stays enabled and a message is logged, yet enabled()
    // reports the value just asked for.
    source->connection = false;
    sensing->setEnabled(false);
    EXPECT_TRUE(log.contains("connection is nil"));
    EXPECT_TRUE(source->connectionEnabled);
    EXPECT_FALSE(sensing->enabled());
}

TEST_F(CameraButtonSensingTest, KeepsReferenceMetadataAndDebugViews) {
    // The layers are fetched before any frame arrives; a second call returns the same layer.
    auto vision = sensing->visionPreviewLayer();
    auto scatter = sensing->scatterGraphLayer();
    EXPECT_EQ(sensing->visionPreviewLayer(), vision) << "made once";
    warmUp();

    TBCameraFrame first = openFrame();
    // Two analysed frames with ISO 100 and then 400: the reference Exif keeps the earlier 100.
    first.attachments.mutableDictionary()->at("{Exif}").set("ISOSpeedRatings", 100);
    feed(first);
    TBCameraFrame second = openFrame();
    second.attachments.mutableDictionary()->at("{Exif}").set("ISOSpeedRatings", 400);
    feed(second);
    settle();

    // The reference dictionary comes from the first frame analysed after the warm-up.
    EXPECT_EQ(sensing->referenceExif().get("ISOSpeedRatings").asInteger(), 100);
    EXPECT_NE(sensing->debugString().find("ISOSpeedRatings"), std::string::npos);
    EXPECT_EQ(sensing->debugString().find("BrightnessValue"), std::string::npos);

    ASSERT_TRUE(vision->contents());
    // The preview is 32 x 24, the size of the grid of samples the analysis takes (768 of them),
    // not the 64 x 48 frame.
    EXPECT_EQ(vision->contents()->pixelWidth(), 32);
    EXPECT_EQ(vision->contents()->pixelHeight(), 24);
    ASSERT_TRUE(scatter->contents());
    EXPECT_EQ(scatter->contents()->pixelWidth(), 400);
    // The bright graph stays empty because nothing has asked for it, unlike the scatter graph.
    EXPECT_FALSE(sensing->brightGraphLayer()->contents()) << "drawn only once asked for";
}

}  // namespace
