#include "Pen/Camera/TBCameraSource.h"

#include <mutex>

TBCameraFrame TBCameraFrame::uniform(int width, int height, uint8_t y, uint8_t cb, uint8_t cr) {
    TBCameraFrame f;
    if (width <= 0 || height <= 0) return f;
    f.width = width;
    f.height = height;
    f.lumaBytesPerRow = static_cast<size_t>(width);
    f.luma.assign(f.lumaBytesPerRow * static_cast<size_t>(height), y);
    const size_t pairs = (static_cast<size_t>(width) + 1) / 2;
    f.chromaBytesPerRow = pairs * 2;
    const size_t rows = (static_cast<size_t>(height) + 1) / 2;
    f.chroma.resize(f.chromaBytesPerRow * rows);
    for (size_t i = 0; i + 1 < f.chroma.size(); i += 2) {
        f.chroma[i] = cb;
        f.chroma[i + 1] = cr;
    }
    return f;
}

void TBCameraFrame::setBrightness(double brightness) {
    if (!attachments.isDictionary()) attachments = pf::Value::dictionary();
    pf::Value exif = attachments.get("{Exif}");
    if (!exif.isDictionary()) exif = pf::Value::dictionary();
    exif.set("BrightnessValue", brightness);
    attachments.set("{Exif}", exif);
}

namespace {
std::mutex gFrontMutex;
std::shared_ptr<TBCameraSource>& frontSource() {
    static std::shared_ptr<TBCameraSource> source;
    return source;
}
}  // namespace

std::shared_ptr<TBCameraSource> TBCameraSource::frontFacingCaptureDevice() {
    std::lock_guard<std::mutex> lock(gFrontMutex);
    return frontSource();
}

void TBCameraSource::setFrontFacingCaptureDevice(std::shared_ptr<TBCameraSource> source) {
    std::lock_guard<std::mutex> lock(gFrontMutex);
    frontSource() = std::move(source);
}
