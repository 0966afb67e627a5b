// A capture output that reads machine-readable codes in the camera's picture (QR codes, through
// zbar on the frame's luma plane) and reports what it reads to its delegate.
//
//     auto output = pf::MetadataOutput::create();
//     session->addOutput(output);
//     output->setMetadataObjectsDelegate(delegate, pf::Queue::serial("QRCodeScanQueue"));
//     output->setMetadataObjectTypes({pf::kMetadataObjectTypeQRCode});
//
// Reading runs on the delegate's queue, one frame at a time: frames that arrive while one is
// being read are dropped, so a slow reader never backs up the camera. Frames in which nothing
// is read report nothing.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Devices/Camera.h"
#include "Platform/Foundation/Geometry.h"
#include "Platform/Foundation/Queue.h"

namespace pf {

constexpr const char* kMetadataObjectTypeQRCode = "org.iso.QRCode";

struct MetadataObject {
    std::string type;
    // The code's text as read (the bytes it carries).
    std::string stringValue;
    // Where it is in the frame, in pixels.
    Rect bounds;
};

class MetadataOutput;

class MetadataOutputObjectsDelegate {
public:
    virtual ~MetadataOutputObjectsDelegate() = default;
    virtual void captureOutputDidOutputMetadataObjects(MetadataOutput& output,
                                                       const std::vector<MetadataObject>& objects) {}
};

class MetadataOutput : public CaptureOutput, public std::enable_shared_from_this<MetadataOutput> {
public:
    static std::shared_ptr<MetadataOutput> create();
    ~MetadataOutput() override;

    std::vector<std::string> availableMetadataObjectTypes() const { return {kMetadataObjectTypeQRCode}; }
    // Types not available are left out; none set means nothing is read.
    void setMetadataObjectTypes(const std::vector<std::string>& types);
    std::vector<std::string> metadataObjectTypes() const;
    void setMetadataObjectsDelegate(std::weak_ptr<MetadataOutputObjectsDelegate> delegate,
                                    std::shared_ptr<Queue> queue);
    // Frames read so far (each on the delegate's queue).
    int framesRead() const { return framesRead_.load(); }

    void captureFrame(const std::shared_ptr<const CameraFrame>& frame) override;

    // The QR codes in a luma plane; nothing for a plane shorter than its sizes say.
    static std::vector<MetadataObject> readQRCodes(const uint8_t* luma, size_t length, int width, int height,
                                                   size_t bytesPerRow);

private:
    MetadataOutput() = default;
    void read_(const CameraFrame& frame);

    mutable std::mutex mutex_;
    bool readsQR_ = false;
    std::weak_ptr<MetadataOutputObjectsDelegate> delegate_;
    std::shared_ptr<Queue> queue_;
    std::atomic<bool> busy_{false};
    std::atomic<int> framesRead_{0};
};

}  // namespace pf
