#include "Platform/Devices/QRCode/MetadataOutput.h"

#include <zbar.h>

#include <algorithm>
#include <climits>
#include <utility>

#include "Platform/Foundation/RunLoop.h"

namespace pf {

std::shared_ptr<MetadataOutput> MetadataOutput::create() { return std::shared_ptr<MetadataOutput>(new MetadataOutput()); }

MetadataOutput::~MetadataOutput() = default;

void MetadataOutput::setMetadataObjectTypes(const std::vector<std::string>& types) {
    std::lock_guard<std::mutex> lock(mutex_);
    readsQR_ = std::find(types.begin(), types.end(), kMetadataObjectTypeQRCode) != types.end();
}

std::vector<std::string> MetadataOutput::metadataObjectTypes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (readsQR_) return {kMetadataObjectTypeQRCode};
    return {};
}

void MetadataOutput::setMetadataObjectsDelegate(std::weak_ptr<MetadataOutputObjectsDelegate> delegate,
                                                std::shared_ptr<Queue> queue) {
    std::shared_ptr<Queue> previous;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        delegate_ = std::move(delegate);
        previous = std::exchange(queue_, std::move(queue));
    }
    // The old queue goes after the lock is given back: dropping its last reference waits for the
    // frame it may be reading, and that read takes the lock to find its delegate.
    previous.reset();
}

void MetadataOutput::captureFrame(const std::shared_ptr<const CameraFrame>& frame) {
    std::shared_ptr<Queue> queue;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!readsQR_ || !queue_ || delegate_.expired()) return;
        queue = queue_;
    }
    if (busy_.exchange(true)) return;  // still reading an earlier frame: drop this one
    std::weak_ptr<MetadataOutput> weak = weak_from_this();
    queue->async([weak, frame] {
        if (auto self = weak.lock()) self->read_(*frame);
    });
}

void MetadataOutput::read_(const CameraFrame& frame) {
    std::vector<MetadataObject> objects =
        readQRCodes(frame.luma.data(), frame.luma.size(), frame.width, frame.height, frame.lumaBytesPerRow);
    framesRead_.fetch_add(1);
    busy_.store(false);
    if (objects.empty()) return;
    std::shared_ptr<MetadataOutputObjectsDelegate> delegate;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!readsQR_) return;
        delegate = delegate_.lock();
    }
    if (!delegate) return;
    delegate->captureOutputDidOutputMetadataObjects(*this, objects);
    // The delegate is usually a page, whose owner may let go of it during the call: the last
    // release, and with it the page's teardown, belongs to the main thread.
    postToMain([delegate = std::move(delegate)] {});
}

std::vector<MetadataObject> MetadataOutput::readQRCodes(const uint8_t* luma, size_t length, int width, int height,
                                                        size_t bytesPerRow) {
    std::vector<MetadataObject> out;
    // Sizes come with the frame from outside: a plane that does not hold them is not read.
    if (!luma || width <= 0 || height <= 0 || width > 16384 || height > 16384) return out;
    const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
    if (bytesPerRow < w || length / bytesPerRow < h - 1 || length - (h - 1) * bytesPerRow < w) return out;
    using namespace zbar;  // its C interface lives there when included from C++
    // zbar reads a tight grey plane ("Y800").
    std::vector<uint8_t> grey(w * h);
    for (size_t y = 0; y < h; ++y) std::copy_n(luma + y * bytesPerRow, w, grey.data() + y * w);

    zbar_image_scanner_t* scanner = zbar_image_scanner_create();
    zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
    zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
    // The code's own bytes: left to itself zbar guesses a character set and may turn UTF-8 text
    // into something else.
    zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_BINARY, 1);
    zbar_image_t* image = zbar_image_create();
    zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(image, static_cast<unsigned>(w), static_cast<unsigned>(h));
    zbar_image_set_data(image, grey.data(), grey.size(), nullptr);
    if (zbar_scan_image(scanner, image) > 0) {
        for (const zbar_symbol_t* s = zbar_image_first_symbol(image); s; s = zbar_symbol_next(s)) {
            if (zbar_symbol_get_type(s) != ZBAR_QRCODE) continue;
            MetadataObject o;
            o.type = kMetadataObjectTypeQRCode;
            o.stringValue.assign(zbar_symbol_get_data(s), zbar_symbol_get_data_length(s));
            const unsigned points = zbar_symbol_get_loc_size(s);
            if (points > 0) {
                int minX = INT_MAX, minY = INT_MAX, maxX = INT_MIN, maxY = INT_MIN;
                for (unsigned i = 0; i < points; ++i) {
                    minX = std::min(minX, zbar_symbol_get_loc_x(s, i));
                    maxX = std::max(maxX, zbar_symbol_get_loc_x(s, i));
                    minY = std::min(minY, zbar_symbol_get_loc_y(s, i));
                    maxY = std::max(maxY, zbar_symbol_get_loc_y(s, i));
                }
                o.bounds = {{static_cast<double>(minX), static_cast<double>(minY)},
                            {static_cast<double>(maxX - minX), static_cast<double>(maxY - minY)}};
            }
            out.push_back(std::move(o));
        }
    }
    zbar_image_destroy(image);
    zbar_image_scanner_destroy(scanner);
    return out;
}

}  // namespace pf
