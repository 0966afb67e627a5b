// A layer that shows what a capture session sees: the newest frame becomes its contents on the
// main thread (frames that arrive while one is still on its way are skipped).
//
//     auto preview = pf::CaptureVideoPreviewLayer::create(session);
//     preview->setVideoGravity(pf::VideoGravity::ResizeAspectFill);
//     preview->setFrame(container->layer()->bounds());
//     container->layer()->addSublayer(preview);
#pragma once

#include <atomic>
#include <memory>

#include "Platform/Devices/Camera.h"
#include "Platform/UI/Layer.h"

namespace pf {

enum class VideoGravity { Resize, ResizeAspect, ResizeAspectFill };

// Portrait, upside down and the two landscapes, numbered as the device's orientations are.
enum class VideoOrientation { Portrait = 1, PortraitUpsideDown = 2, LandscapeRight = 3, LandscapeLeft = 4 };

class CaptureVideoPreviewLayer : public Layer {
public:
    static std::shared_ptr<CaptureVideoPreviewLayer> create(std::shared_ptr<CaptureSession> session);
    ~CaptureVideoPreviewLayer() override;
    const char* className() const override { return "CaptureVideoPreviewLayer"; }

    const std::shared_ptr<CaptureSession>& session() const { return session_; }
    VideoGravity videoGravity() const { return gravity_; }
    void setVideoGravity(VideoGravity g) { gravity_ = g; }

    // The preview's connection: present once the session has an open input.
    bool hasConnection() const { return session_ && session_->hasConnection(); }
    bool isVideoOrientationSupported() const { return hasConnection(); }
    VideoOrientation videoOrientation() const { return orientation_; }
    void setVideoOrientation(VideoOrientation o) { orientation_ = o; }

    // Frames shown so far.
    int framesShown() const { return shown_; }

private:
    class Feed;
    explicit CaptureVideoPreviewLayer(std::shared_ptr<CaptureSession> session);
    void show_(const std::shared_ptr<Image>& image);

    std::shared_ptr<CaptureSession> session_;
    std::shared_ptr<Feed> feed_;
    VideoGravity gravity_ = VideoGravity::ResizeAspect;
    VideoOrientation orientation_ = VideoOrientation::Portrait;
    int shown_ = 0;
};

}  // namespace pf
