/*
 * Uses the front camera as a button that a finger covers. The device's output handler hands each
 * frame to frameArrived_, which keeps only the newest pending frame and queues at most one
 * analysis on the serial queue. captureOutput skips warm-up frames, measures the frame, feeds
 * brightness, redness and texture to decision_ under mutex_, and redraws any requested debug
 * plots. When the covered verdict changes, it posts setFingerDown to the main thread, which
 * together with the restore timer adjusts the frame rate. Objects must come from create, since
 * setUp and the callbacks rely on weak_from_this.
 */
#include "Pen/Camera/TBCameraButtonSensing.h"

#include <cairo.h>

#include <cmath>

#include "CorvaKit/Utils/TBLog.h"
#include "Platform/UI/Graphics.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/Path.h"
#include "Platform/Foundation/Threads.h"

namespace {

constexpr const char* kQueueLabel = "TBCameraButtonSensing";

std::vector<float> copyOf(const std::deque<float>& q) { return {q.begin(), q.end()}; }

// Vertical position of `v` on a plot of `height` pixels spanning lo..hi, larger values higher.
double plotY(double v, double lo, double hi, double height) { return height - (v - lo) / (hi - lo) * height; }

void strokeLine(pf::GraphicsContext& ctx, pf::Point a, pf::Point b, bool dashed) {
    static const double dash[] = {4.0, 4.0};
    // A dash count of 0 turns dashing off. The reset after stroking keeps later strokes solid.
    cairo_set_dash(ctx.cairo(), dash, dashed ? 2 : 0, 0);
    pf::Path p;
    p.moveTo(a);
    p.lineTo(b);
    ctx.strokePath(p);
    cairo_set_dash(ctx.cairo(), nullptr, 0, 0);
}

std::unique_ptr<pf::GraphicsContext> blackBitmap(int w, int h) {
    auto ctx = pf::GraphicsContext::createBitmap(w, h);
    // When no bitmap can be made, the caller skips that plot for this frame.
    if (!ctx) return nullptr;
    ctx->setFillColor(pf::Color::blackColor());
    ctx->fillRect({{0, 0}, {static_cast<double>(w), static_cast<double>(h)}});
    ctx->setLineWidth(1);
    return ctx;
}

// A polyline of the history over lo..hi, entry i at x = width * i / count.
void strokeHistory(pf::GraphicsContext& ctx, const std::deque<float>& h, double lo, double hi, double w,
                   double height) {
    // Fewer than two entries make no line, so nothing is drawn.
    if (h.size() < 2) return;
    pf::Path p;
    for (size_t i = 0; i < h.size(); ++i) {
        // Spacing is width / count, so 4 entries across 400 land at x = 0, 100, 200 and 300. On y,
        // plotY maps value 0 on -8..8 over 200 pixels to 200 - 8/16·200 = 100, the middle.
        pf::Point pt{w * static_cast<double>(i) / static_cast<double>(h.size()), plotY(h[i], lo, hi, height)};
        if (i == 0)
            p.moveTo(pt);
        else
            p.lineTo(pt);
    }
    ctx.strokePath(p);
}

void setContentsOnMain(const std::shared_ptr<pf::Layer>& layer, std::shared_ptr<const pf::Image> image) {
    if (!layer || !image) return;
    // Layer contents are set only on the main thread. The closure holds shared pointers, so the
    // layer and image outlive the hop.
    pf::postToMain([layer, image] { layer->setContents(image); });
}

}  // namespace

std::shared_ptr<TBCameraSource> TBCameraButtonSensing::frontFacingCaptureDevice() {
    return TBFrontFacingCaptureDevice();
}

std::shared_ptr<TBCameraButtonSensing> TBCameraButtonSensing::sharedCameraButtonSensing() {
    // Built once per process. If setUp failed, it stays nullptr for good, and callers must check
    // it.
    static const std::shared_ptr<TBCameraButtonSensing> shared = create(frontFacingCaptureDevice());
    return shared;
}

std::shared_ptr<TBCameraButtonSensing> TBCameraButtonSensing::create(std::shared_ptr<TBCameraSource> device) {
    // A shared_ptr must own the object before setUp runs; otherwise weak_from_this is empty and no
    // frame or timer closure could ever reach it.
    std::shared_ptr<TBCameraButtonSensing> sensing(new TBCameraButtonSensing(std::move(device)));
    if (!sensing->setUp()) return nullptr;
    return sensing;
}

TBCameraButtonSensing::TBCameraButtonSensing(std::shared_ptr<TBCameraSource> device) : device_(std::move(device)) {}

TBCameraButtonSensing::~TBCameraButtonSensing() {
    if (restoreDefaultSampleRateTimer_) restoreDefaultSampleRateTimer_->cancel();
}

bool TBCameraButtonSensing::setUp() {
    std::string error;
    if (!device_) error = "no front camera";
    // With no device, openInput is never called, and the log shows the "no front camera" text.
    if (!device_ || !device_->openInput(error)) {
        TBLogError(TB_FUNC, "deviceInputWithDevice:error: %s", error.c_str());
        return false;
    }
    if (device_->supportsLockedWhiteBalance()) device_->lockWhiteBalance();
    queue_ = pf::Queue::serial(kQueueLabel);
    std::weak_ptr<TBCameraButtonSensing> weak = weak_from_this();
    // The handler holds only a weak pointer, so the device's output doesn't keep this object
    // alive, and frames arriving after destruction are dropped.
    auto handler = [weak](std::shared_ptr<const TBCameraFrame> frame) {
        auto self = weak.lock();
        if (self && frame) self->frameArrived_(std::move(frame));
    };
    if (!device_->addVideoOutput(kTBCameraPixelFormat420v, handler)) {
        TBLogError(TB_FUNC, "Cannot add video data out");
        return false;
    }
    return true;
}

void TBCameraButtonSensing::startMonitoring() {
    TBLogAlways("%s", "");
    // Resetting the counter makes every start skip the camera's warm-up frames again.
    cycles_ = 0;
    device_->startRunning();
    setSamplesPerSeconds(kTBCameraDefaultSampleRate);
}

void TBCameraButtonSensing::stopMonitoring() {
    TBLogAlways("%s", "");
    device_->stopRunning();
    stopRestoreDefaultSampleRateTimer();
}

bool TBCameraButtonSensing::connection() const {
    if (device_->hasConnection()) return true;
    TBLogError(TB_FUNC, "connection is nil");
    return false;
}

bool TBCameraButtonSensing::enabled() const { return connection() && device_->isConnectionEnabled(); }

void TBCameraButtonSensing::setEnabled(bool enabled) {
    if (!connection()) return;
    if (enabled) {
        // Enabling likewise restarts the warm-up skip, and sets the default rate with a fresh
        // restore delay.
        cycles_ = 0;
        throttleHighSampleRate();
    }
    device_->setConnectionEnabled(enabled);
}

unsigned TBCameraButtonSensing::samplesPerSeconds() const {
    if (!device_) return 0;
    // The rate reads back as the timescale of the longest frame duration: a duration of 1/30 reads
    // as 30. A non-positive timescale reads as 0.
    const int32_t scale = device_->longestFrameDuration().timescale;
    return scale > 0 ? static_cast<unsigned>(scale) : 0;
}

void TBCameraButtonSensing::setSamplesPerSeconds(unsigned rate) {
    // Asking for the current rate does nothing, so repeated calls don't reconfigure the device.
    if (rate == samplesPerSeconds()) return;
    // A rate of 0 has no frame duration; treat it like a refusal.
    if (rate == 0 || rate > static_cast<unsigned>(INT32_MAX) ||
        !device_->setFrameDurations({1, 2}, {1, static_cast<int32_t>(rate)})) {
        TBLogError(TB_FUNC, "Coundn't set VideoFrameDuration for device: %s", device_->description().c_str());
        return;
    }
    TBLogAlways("New Rate: %d", static_cast<int>(rate));
}

// True only while the current rate equals the power-saving rate exactly.
bool TBCameraButtonSensing::powerSaving() const { return samplesPerSeconds() == kTBCameraPowerSavingSampleRate; }

void TBCameraButtonSensing::setPowerSaving(bool powerSaving) {
    TBLogAlways("%s", powerSaving ? "Power saving ON" : "Power saving OFF");
    setSamplesPerSeconds(powerSaving ? kTBCameraPowerSavingSampleRate : kTBCameraDefaultSampleRate);
}

void TBCameraButtonSensing::throttleHighSampleRate() {
    setSamplesPerSeconds(kTBCameraDefaultSampleRate);
    // Stopping first matters: start returns early while a timer is pending, so without the stop
    // the old deadline would stand.
    stopRestoreDefaultSampleRateTimer();
    startRestoreDefaultSampleRateTimer();
}

void TBCameraButtonSensing::startRestoreDefaultSampleRateTimer() {
    if (restoreDefaultSampleRateTimer_) return;
    std::weak_ptr<TBCameraButtonSensing> weak = weak_from_this();
    restoreDefaultSampleRateTimer_ = pf::mainRunLoop().postAfter(kTBCameraRestoreDefaultRateDelay, [weak] {
        if (auto self = weak.lock()) self->restoreDefaultSampleRateTimerCallback();
    });
}

void TBCameraButtonSensing::stopRestoreDefaultSampleRateTimer() {
    if (restoreDefaultSampleRateTimer_ && restoreDefaultSampleRateTimer_->isValid())
        restoreDefaultSampleRateTimer_->cancel();
    restoreDefaultSampleRateTimer_.reset();
}

void TBCameraButtonSensing::restoreDefaultSampleRateTimerCallback() {
    setSamplesPerSeconds(kTBCameraDefaultSampleRate);
    // Clearing the slot lets the next start schedule a new timer.
    restoreDefaultSampleRateTimer_.reset();
}

// Runs on the main thread, posted from captureOutput only when the verdict changes.
void TBCameraButtonSensing::setFingerDown(bool fingerDown) {
    fingerDown_ = fingerDown;
    didChangeValueForKey("fingerDown");
    if (auto d = delegate_.lock()) d->cameraButtonSensingFingerDown(*this, fingerDown);
    // Any pending restore is dropped. A lift starts a new delay, while a press sets the default
    // rate on the serial analysis queue, ordered with frame analysis.
    stopRestoreDefaultSampleRateTimer();
    if (!fingerDown) {
        startRestoreDefaultSampleRateTimer();
    } else {
        std::weak_ptr<TBCameraButtonSensing> weak = weak_from_this();
        queue_->async([weak] {
            if (auto self = weak.lock()) self->setSamplesPerSeconds(kTBCameraDefaultSampleRate);
        });
    }
}

pf::Value TBCameraButtonSensing::valueForKey(std::string_view key) const {
    // Only fingerDown is observable; other keys give a null value.
    if (key == "fingerDown") return isFingerDown();
    return {};
}

void TBCameraButtonSensing::frameArrived_(std::shared_ptr<const TBCameraFrame> frame) {
    bool waiting;
    {
        std::lock_guard<std::mutex> lock(pendingMutex_);
        // Example: frames A and B arrive before the queued task runs. A is stored and a task
        // queued, then B replaces A without a second task, and the task analyses B only.
        waiting = pendingFrame_ != nullptr;
        pendingFrame_ = std::move(frame);
    }
    if (waiting) return;  // the analysis already asked for takes this one instead
    std::weak_ptr<TBCameraButtonSensing> weak = weak_from_this();
    queue_->async([weak] {
        if (auto self = weak.lock()) self->analysePendingFrame_();
    });
}

void TBCameraButtonSensing::analysePendingFrame_() {
    std::shared_ptr<const TBCameraFrame> frame;
    {
        std::lock_guard<std::mutex> lock(pendingMutex_);
        // Moving the frame out empties the slot, so the next arrival queues a new task.
        frame = std::move(pendingFrame_);
    }
    if (frame) captureOutput(*frame);
}

void TBCameraButtonSensing::captureOutput(const TBCameraFrame& frame) {
    const unsigned rate = samplesPerSeconds();
    // The camera settles its exposure during about the first second; those frames say nothing.
    if (cycles_.load() < static_cast<int64_t>(rate)) {
        // Example: at 30 samples per second, the first 30 frames are only counted. The thread name
        // is set here because this runs on the queue's own thread.
        pf::setCurrentThreadName(kQueueLabel);
        ++cycles_;
        return;
    }

    const pf::Value& exif = frame.attachments.get("{Exif}");
    TBCameraFrameMeasures measures;
    // A frame that can't be measured is dropped without touching the decision state.
    if (!TBMeasureCameraFrame(frame, measures)) {
        TBLogError(TB_FUNC, "CVPixelBufferLockBaseAddress failed");
        return;
    }
    // A camera that sends no metadata (V4L2's) still has its pixels to say how bright it is.
    const pf::Value& exifBrightness = exif.get("BrightnessValue");
    const double brightness = exifBrightness.isNull() ? measures.brightness : exifBrightness.asReal();

    TBCameraButtonDecision::Result result;
    pf::Value differences = pf::Value::dictionary();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The first frame carrying metadata becomes the reference. Each later frame's keys whose
        // values differ from it are collected for the debug string.
        if (!hasReferenceExif_ && !exif.isNull()) {
            referenceExif_ = exif;
            hasReferenceExif_ = true;
        }
        for (const auto& [key, value] : exif.asDictionary()) {
            if (referenceExif_.get(key) != value) differences.set(key, value);
        }
        visionBuffer_ = measures.vision;
        // Decision and vision buffer change together under mutex_, so the accessors see a
        // consistent state. The last argument is twice the current rate, 60 at 30 samples per
        // second.
        result = decision_.addFrame(brightness, measures.redness, measures.texture, 2 * static_cast<size_t>(rate));
    }

    std::weak_ptr<TBCameraButtonSensing> weak = weak_from_this();
    pf::postToMain([weak, text = differences.description()] {
        // debugString_ is written only on the main thread.
        if (auto self = weak.lock()) self->debugString_ = text;
    });

    drawPlots(measures, brightness, result);

    // postedFingerDown_ is used only on the analysis queue, so only changes of the verdict, not
    // every frame, cross to the main thread.
    if (result.covered != postedFingerDown_) {
        postedFingerDown_ = result.covered;
        pf::postToMain([weak, covered = result.covered] {
            if (auto self = weak.lock()) self->setFingerDown(covered);
        });
    }
}

void TBCameraButtonSensing::drawPlots(const TBCameraFrameMeasures& m, double brightness,
                                      const TBCameraButtonDecision::Result& r) {
    std::shared_ptr<pf::Layer> vision, bright, smoothing, scatter;
    std::deque<float> brightHistory, smoothHistory, xs, ys, as;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        vision = visionPreviewLayer_;
        bright = brightGraphLayer_;
        smoothing = smoothingGraphLayer_;
        scatter = scatterGraphLayer_;
        // Only what a present layer shows is copied and drawn.
        if (bright) brightHistory = decision_.runningAverageQueue();
        if (smoothing) smoothHistory = decision_.smoothingQueue();
        if (scatter) {
            xs = decision_.xScatterQueue();
            ys = decision_.yScatterQueue();
            as = decision_.aScatterQueue();
        }
    }

    if (scatter) {
        if (auto ctx = blackBitmap(400, 400)) {
            // Scatter axes: x maps 0..128 to 0..400, and y maps -8..8 from bottom to top. For
            // example, the point (64, 0) lands at (200, 200).
            auto at = [](double rm, double b) { return pf::Point{rm / 128.0 * 400.0, plotY(b, -8, 8, 400)}; };
            for (size_t i = 1; i < xs.size() && i < ys.size() && i < as.size(); ++i) {
                // Past samples are white where the matching a-queue entry is positive and red
                // otherwise. The current frame is drawn green on top.
                ctx->setFillColor(as[i] > 0 ? pf::Color::rgba(1, 1, 1, 0.5) : pf::Color::rgba(1, 0, 0, 0.5));
                const pf::Point p = at(xs[i], ys[i]);
                ctx->fillRect({{p.x - 1, p.y - 1}, {2, 2}});
            }
            ctx->setFillColor(pf::Color::rgba(0, 1, 0, 1));
            const pf::Point now = at(m.redness, brightness);
            ctx->fillRect({{now.x - 1, now.y - 1}, {2, 2}});
            ctx->setStrokeColor(pf::Color::whiteColor());
            strokeLine(*ctx, at(0, -4), at(128, -4), true);
            strokeLine(*ctx, at(0, -4), at(50, 1), true);
            strokeLine(*ctx, at(50, -4), at(50, 8), true);
            setContentsOnMain(scatter, ctx->makeImage());
        }
    }
    if (bright) {
        if (auto ctx = blackBitmap(400, 200)) {
            ctx->setStrokeColor(pf::Color::whiteColor());
            strokeHistory(*ctx, brightHistory, -8, 8, 400, 200);
            const double y = plotY(brightness, -8, 8, 200);
            // A short tick at the right edge marks the current brightness. The dashed lines are
            // the decision's reference and threshold.
            strokeLine(*ctx, {399, y}, {390, y}, false);
            strokeLine(*ctx, {0, plotY(r.reference, -8, 8, 200)}, {400, plotY(r.reference, -8, 8, 200)}, true);
            strokeLine(*ctx, {0, plotY(r.threshold, -8, 8, 200)}, {400, plotY(r.threshold, -8, 8, 200)}, true);
            setContentsOnMain(bright, ctx->makeImage());
        }
    }
    if (smoothing) {
        if (auto ctx = blackBitmap(400, 200)) {
            ctx->setStrokeColor(pf::Color::rgba(0, 0, 1, 1));
            strokeHistory(*ctx, smoothHistory, 0, 9.1, 400, 200);
            // Texture is plotted as log2(texture + 0.01) on 0..9.1, where the 0.01 keeps zero
            // texture from giving minus infinity. The dashed line sits at log2 16 = 4, about 112
            // of 200 pixels down.
            const double y = plotY(std::log2(m.texture + 0.01f), 0, 9.1, 200);
            strokeLine(*ctx, {399, y}, {390, y}, false);
            const double edge = plotY(std::log2(16.0), 0, 9.1, 200);
            strokeLine(*ctx, {0, edge}, {400, edge}, true);
            setContentsOnMain(smoothing, ctx->makeImage());
        }
    }
    if (vision) {
        // Image pixels are stored B, G, R, A; the vision word holds R, G, B from the low byte up.
        std::vector<uint8_t> pixels(static_cast<size_t>(kTBVisionSamples) * 4);
        for (size_t i = 0; i < m.vision.size(); ++i) {
            // Each word's three low bytes are spread into a pixel's first three bytes, with alpha
            // set to 255.
            const uint32_t v = m.vision[i];
            pixels[i * 4 + 0] = static_cast<uint8_t>(v >> 16);
            pixels[i * 4 + 1] = static_cast<uint8_t>(v >> 8);
            pixels[i * 4 + 2] = static_cast<uint8_t>(v);
            pixels[i * 4 + 3] = 255;
        }
        setContentsOnMain(vision, pf::Image::fromPixels(pixels.data(), kTBVisionColumns, kTBVisionRows,
                                                        kTBVisionColumns * 4));
    }
}

std::vector<float> TBCameraButtonSensing::runningAverageQueue() const {
    // Each accessor returns a copy taken under mutex_, so it can be read while frames are being
    // analysed.
    std::lock_guard<std::mutex> lock(mutex_);
    return copyOf(decision_.runningAverageQueue());
}
std::vector<float> TBCameraButtonSensing::smoothingQueue() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return copyOf(decision_.smoothingQueue());
}
std::vector<float> TBCameraButtonSensing::xScatterQueue() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return copyOf(decision_.xScatterQueue());
}
std::vector<float> TBCameraButtonSensing::yScatterQueue() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return copyOf(decision_.yScatterQueue());
}
std::vector<float> TBCameraButtonSensing::aScatterQueue() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return copyOf(decision_.aScatterQueue());
}
std::array<uint32_t, kTBVisionSamples> TBCameraButtonSensing::visionBuffer() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return visionBuffer_;
}
// Read without the lock; it is written only on the main thread.
std::string TBCameraButtonSensing::debugString() const { return debugString_; }
pf::Value TBCameraButtonSensing::referenceExif() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return referenceExif_;
}

namespace {
std::shared_ptr<pf::Layer> makeOnce(std::shared_ptr<pf::Layer>& slot) {
    // A layer exists only once it has been asked for. From then on, drawPlots renders into it for
    // every analysed frame.
    if (!slot) slot = std::make_shared<pf::Layer>();
    return slot;
}
}  // namespace

std::shared_ptr<pf::Layer> TBCameraButtonSensing::visionPreviewLayer() {
    std::lock_guard<std::mutex> lock(mutex_);
    return makeOnce(visionPreviewLayer_);
}
std::shared_ptr<pf::Layer> TBCameraButtonSensing::brightGraphLayer() {
    std::lock_guard<std::mutex> lock(mutex_);
    return makeOnce(brightGraphLayer_);
}
std::shared_ptr<pf::Layer> TBCameraButtonSensing::smoothingGraphLayer() {
    std::lock_guard<std::mutex> lock(mutex_);
    return makeOnce(smoothingGraphLayer_);
}
std::shared_ptr<pf::Layer> TBCameraButtonSensing::scatterGraphLayer() {
    std::lock_guard<std::mutex> lock(mutex_);
    return makeOnce(scatterGraphLayer_);
}
