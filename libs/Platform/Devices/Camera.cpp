/*
 * Converts between camera frames and images, chooses the camera permission provider and capture
 * device, and runs a capture session that passes device frames to its handler and outputs. Frames
 * are BT.601 video-range 4:2:0: one luma byte per pixel and one Cb, Cr pair per 2 × 2 block, and
 * toImage reads only frames that pass planesAreWhole. Permission and device providers sit in
 * mutex-guarded slots that fall back to the machine's when empty. A session needs openInput, which
 * checks permission and opens the device, before startRunning. After that the device's frames
 * reach deliver_, which forwards them while the session runs and its connection is enabled.
 */
#include "Platform/Devices/Camera.h"

#include <algorithm>
#include <cmath>

#include "Platform/UI/Image.h"
#include "Platform/Foundation/Queue.h"
#include "Platform/Devices/V4L2CaptureDevice.h"

namespace pf {

// ---------------------------------------------------------------------------------------------
// Frames

namespace {

// Rounds, then clamps: 254.6 gives 255, -3.2 gives 0, 300 gives 255.
uint8_t clampByte(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// Un-premultiplied components of a B, G, R, A premultiplied pixel.
void rgbOf(const uint8_t* p, double& r, double& g, double& b) {
    // A fully transparent pixel counts as black instead of dividing by zero; otherwise each
    // component is scaled up by 255 / alpha, e.g. B = 64 with alpha 128 gives 127.5.
    const double a = p[3];
    if (a == 0) {
        r = g = b = 0;
        return;
    }
    r = p[2] * 255.0 / a;
    g = p[1] * 255.0 / a;
    b = p[0] * 255.0 / a;
}

}  // namespace

CameraFrame CameraFrame::uniform(int width, int height, uint8_t y, uint8_t cb, uint8_t cr) {
    CameraFrame f;
    // Zero or negative sizes give the default frame: width 0 and empty planes.
    if (width <= 0 || height <= 0) return f;
    f.width = width;
    f.height = height;
    f.lumaBytesPerRow = static_cast<size_t>(width);
    f.luma.assign(f.lumaBytesPerRow * static_cast<size_t>(height), y);
    // Odd sizes round up: width 5 gives 3 pairs, 6 bytes per chroma row; height 5 gives 3 chroma
    // rows.
    const size_t pairs = (static_cast<size_t>(width) + 1) / 2;
    f.chromaBytesPerRow = pairs * 2;
    const size_t rows = (static_cast<size_t>(height) + 1) / 2;
    f.chroma.resize(f.chromaBytesPerRow * rows);
    // Steps one pair at a time; each row holds whole pairs, so the size is even and every pair is
    // filled.
    for (size_t i = 0; i + 1 < f.chroma.size(); i += 2) {
        f.chroma[i] = cb;
        f.chroma[i + 1] = cr;
    }
    return f;
}

CameraFrame CameraFrame::fromImage(const Image& image) {
    const int w = image.pixelWidth();
    const int h = image.pixelHeight();
    // Starts as video-range black so the planes get their sizes; every byte is overwritten below.
    // An empty image yields width 0 and returns at once.
    CameraFrame f = uniform(w, h, 16, 128, 128);
    if (f.width == 0) return f;
    const uint8_t* px = image.data();
    const size_t stride = image.stride();
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            double r, g, b;
            rgbOf(px + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4, r, g, b);
            // White (255, 255, 255) gives 16 + 219 = 235; black gives 16.
            f.luma[static_cast<size_t>(y) * f.lumaBytesPerRow + static_cast<size_t>(x)] =
                clampByte(16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255.0);
        }
    }
    // Chroma from the average of each 2 × 2 block (fewer at the right and bottom edges).
    for (int cy = 0; cy < (h + 1) / 2; ++cy) {
        for (int cx = 0; cx < (w + 1) / 2; ++cx) {
            double sr = 0, sg = 0, sb = 0;
            int n = 0;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    const int x = cx * 2 + dx, y = cy * 2 + dy;
                    if (x >= w || y >= h) continue;
                    double r, g, b;
                    rgbOf(px + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4, r, g, b);
                    sr += r;
                    sg += g;
                    sb += b;
                    ++n;
                }
            // n is at least 1, since each block's top-left pixel always lies inside the image.
            const double r = sr / n, g = sg / n, b = sb / n;
            const size_t at = static_cast<size_t>(cy) * f.chromaBytesPerRow + static_cast<size_t>(cx) * 2;
            // For grey the coefficients of each row sum to zero, so white and black both give Cb =
            // Cr = 128.
            f.chroma[at] = clampByte(128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255.0);
            f.chroma[at + 1] = clampByte(128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255.0);
        }
    }
    return f;
}

void CameraFrame::setBrightness(double brightness) {
    // Replaces non-dictionary attachments, keeps any other keys already in {Exif}, and writes the
    // changed dictionary back.
    if (!attachments.isDictionary()) attachments = Value::dictionary();
    Value exif = attachments.get("{Exif}");
    if (!exif.isDictionary()) exif = Value::dictionary();
    exif.set("BrightnessValue", brightness);
    attachments.set("{Exif}", exif);
}

bool CameraFrame::planesAreWhole() const {
    // Ruling out zero sizes also keeps the divisions below from dividing by zero and h - 1 from
    // wrapping.
    if (width <= 0 || height <= 0) return false;
    const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
    const size_t pairsBytes = (w + 1) / 2 * 2, rows = (h + 1) / 2;
    if (lumaBytesPerRow < w || chromaBytesPerRow < pairsBytes) return false;
    // (rows - 1) * stride + what the last row needs, so that a tight last row is enough.
    if (luma.size() / lumaBytesPerRow < h - 1 || luma.size() - (h - 1) * lumaBytesPerRow < w) return false;
    if (chroma.size() / chromaBytesPerRow < rows - 1 || chroma.size() - (rows - 1) * chromaBytesPerRow < pairsBytes)
        return false;
    return true;
}

std::shared_ptr<Image> CameraFrame::toImage() const {
    if (!planesAreWhole()) return nullptr;
    auto image = Image::create(width, height);
    if (!image) return nullptr;
    uint8_t* out = image->mutableData();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double Y = 1.164 * (luma[static_cast<size_t>(y) * lumaBytesPerRow + static_cast<size_t>(x)] - 16);
            // Each pixel reads the pair of its 2 × 2 block, chosen by x / 2 and y / 2.
            const size_t c = static_cast<size_t>(y / 2) * chromaBytesPerRow + static_cast<size_t>(x / 2) * 2;
            const double cb = chroma[c] - 128.0, cr = chroma[c + 1] - 128.0;
            uint8_t* p = out + static_cast<size_t>(y) * image->stride() + static_cast<size_t>(x) * 4;
            // Bytes 0 to 3 are B, G, R, A, the order rgbOf reads; with alpha 255, premultiplied
            // and plain values are the same.
            p[0] = clampByte(Y + 2.018 * cb);
            p[1] = clampByte(Y - 0.391 * cb - 0.813 * cr);
            p[2] = clampByte(Y + 1.596 * cr);
            p[3] = 255;
        }
    }
    return image;
}

// ---------------------------------------------------------------------------------------------
// Permission

namespace {

class MachineCameraAuthorization final : public CameraAuthorization::Provider {
public:
    AuthorizationStatus status() override { return AuthorizationStatus::Authorized; }
    void requestAccess(std::function<void(bool)> answer) override {
        // A null answer has nothing to tell. Otherwise the grant arrives on a queue shared by all
        // requests, not on the caller's thread.
        if (!answer) return;
        static const std::shared_ptr<Queue> queue = Queue::serial("pf.camera-authorization");
        queue->async([answer = std::move(answer)] { answer(true); });
    }
};

std::mutex gAuthorizationMutex;
std::shared_ptr<CameraAuthorization::Provider>& authorizationSlot() {
    static std::shared_ptr<CameraAuthorization::Provider> provider;
    return provider;
}

std::shared_ptr<CameraAuthorization::Provider> currentAuthorization() {
    std::lock_guard<std::mutex> lock(gAuthorizationMutex);
    // Filled lazily under the lock, so status and requestAccess get the machine's provider again
    // after setProvider(nullptr).
    if (!authorizationSlot()) authorizationSlot() = std::make_shared<MachineCameraAuthorization>();
    return authorizationSlot();
}

}  // namespace

AuthorizationStatus CameraAuthorization::status() { return currentAuthorization()->status(); }

void CameraAuthorization::requestAccess(std::function<void(bool granted)> answer) {
    currentAuthorization()->requestAccess(std::move(answer));
}

std::shared_ptr<CameraAuthorization::Provider> CameraAuthorization::setProvider(std::shared_ptr<Provider> provider) {
    std::lock_guard<std::mutex> lock(gAuthorizationMutex);
    auto previous = std::move(authorizationSlot());
    authorizationSlot() = std::move(provider);
    return previous;
}

ScriptedCameraAuthorization::ScriptedCameraAuthorization(AuthorizationStatus status)
    : status_(status), queue_(Queue::serial("pf.scripted-camera-authorization")) {}

ScriptedCameraAuthorization::~ScriptedCameraAuthorization() = default;

void ScriptedCameraAuthorization::requestAccess(std::function<void(bool granted)> answer) {
    // Counted even when answer is null.
    requests_.fetch_add(1);
    AuthorizationStatus expected = AuthorizationStatus::NotDetermined;
    // Only a NotDetermined status takes the scripted answer; a status already set stays, and the
    // request answers from it. Example: Denied with setAnswer(true) still answers false.
    status_.compare_exchange_strong(expected, grant_.load() ? AuthorizationStatus::Authorized : AuthorizationStatus::Denied);
    const bool granted = status_.load() == AuthorizationStatus::Authorized;
    if (answer) queue_->async([answer = std::move(answer), granted] { answer(granted); });
}

// An empty task run synchronously on the answers' queue, so it returns after the tasks queued
// before it.
void ScriptedCameraAuthorization::drain() { queue_->sync([] {}); }

// ---------------------------------------------------------------------------------------------
// Devices

namespace {

std::mutex gCameraProviderMutex;
CaptureDevice::Provider& cameraProviderSlot() {
    static CaptureDevice::Provider provider;
    return provider;
}

}  // namespace

std::shared_ptr<CaptureDevice> CaptureDevice::defaultDevice(CaptureDevicePosition position) {
    Provider provider;
    {
        std::lock_guard<std::mutex> lock(gCameraProviderMutex);
        // Copied under the lock and called outside it, so a provider may itself call setProvider
        // without deadlocking.
        provider = cameraProviderSlot();
    }
    if (provider) return provider(position);
    // The machine's cameras say nothing of where they face, so none counts as the front or back
    // one; any of them serves a caller that does not mind.
    if (position != CaptureDevicePosition::Unspecified) return nullptr;
    return V4L2CaptureDevice::firstDevice();
}

CaptureDevice::Provider CaptureDevice::setProvider(Provider provider) {
    std::lock_guard<std::mutex> lock(gCameraProviderMutex);
    Provider previous = std::move(cameraProviderSlot());
    cameraProviderSlot() = std::move(provider);
    return previous;
}

// ---------------------------------------------------------------------------------------------
// Session

std::shared_ptr<CaptureSession> CaptureSession::create(std::shared_ptr<CaptureDevice> device) {
    return std::shared_ptr<CaptureSession>(new CaptureSession(std::move(device)));
}

CaptureSession::CaptureSession(std::shared_ptr<CaptureDevice> device) : device_(std::move(device)) {}

CaptureSession::~CaptureSession() { stopRunning(); }

bool CaptureSession::openInput(std::string& error) {
    if (!device_) {
        error = "no camera";
        return false;
    }
    // Permission is checked on every call, before the lock, even when the input is already open.
    switch (CameraAuthorization::status()) {
        case AuthorizationStatus::Authorized: break;
        case AuthorizationStatus::NotDetermined:
            error = "camera access has not been granted yet";
            return false;
        default:
            error = "camera access is not allowed";
            return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // A second open succeeds without opening the device again.
    if (inputOpen_) return true;
    if (!device_->open(error)) return false;
    inputOpen_ = true;
    return true;
}

bool CaptureSession::addVideoOutput(uint32_t pixelFormat, FrameHandler handler) {
    if (pixelFormat != kPixelFormat420v || !handler) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    // A second handler is refused rather than replacing the first.
    if (videoHandler_) return false;
    videoHandler_ = std::move(handler);
    return true;
}

bool CaptureSession::addOutput(std::shared_ptr<CaptureOutput> output) {
    if (!output) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    // Duplicates are found by pointer, so the same output is never attached twice.
    if (std::find(outputs_.begin(), outputs_.end(), output) != outputs_.end()) return false;
    outputs_.push_back(std::move(output));
    return true;
}

void CaptureSession::startRunning() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // running_ is set before streaming starts so that a concurrent second call returns; it is
        // cleared again if the device refuses.
        if (!inputOpen_ || running_.load()) return;
        running_.store(true);
    }
    std::weak_ptr<CaptureSession> weak = weak_from_this();
    std::string error;
    // The sink holds the session weakly, so frames arriving after it is released are dropped.
    if (!device_->startStreaming([weak](std::shared_ptr<const CameraFrame> frame) {
            if (auto self = weak.lock()) self->deliver_(frame);
        }, error)) {
        running_.store(false);
    }
}

void CaptureSession::stopRunning() {
    // exchange lets only the call that saw it running stop the device, so the destructor does
    // nothing for a session that never started.
    if (!running_.exchange(false)) return;
    device_->stopStreaming();
}

bool CaptureSession::hasConnection() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return inputOpen_ && (videoHandler_ || !outputs_.empty());
}

void CaptureSession::deliver_(const std::shared_ptr<const CameraFrame>& frame) {
    // running_ is checked on each frame, so frames that arrive between stopRunning clearing the
    // flag and the device stopping are dropped.
    if (!frame || !running_.load() || !enabled_.load()) return;
    FrameHandler handler;
    std::vector<std::shared_ptr<CaptureOutput>> outputs;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Copies taken under mutex_ and called outside it, so handlers and outputs may attach
        // outputs meanwhile; each frame goes to the handler first, then to the outputs in the
        // order they were added.
        handler = videoHandler_;
        outputs = outputs_;
    }
    if (handler) handler(frame);
    for (auto& o : outputs) o->captureFrame(frame);
}

bool CaptureSession::setFrameDurations(FrameDuration shortest, FrameDuration longest) {
    // Without a device, each configuration call answers false or an empty duration.
    return device_ && device_->setFrameDurations(shortest, longest);
}

FrameDuration CaptureSession::longestFrameDuration() const {
    return device_ ? device_->longestFrameDuration() : FrameDuration{};
}

bool CaptureSession::supportsLockedWhiteBalance() const { return device_ && device_->supportsLockedWhiteBalance(); }

bool CaptureSession::lockWhiteBalance() { return device_ && device_->lockWhiteBalance(); }

std::string CaptureSession::description() const {
    return device_ ? "CaptureSession(" + device_->localizedName() + ")" : "CaptureSession(no device)";
}

}  // namespace pf
