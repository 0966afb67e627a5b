#include "Platform/Devices/CapturePreviewLayer.h"

#include "Platform/UI/Image.h"
#include "Platform/Foundation/RunLoop.h"

namespace pf {

// The session's output for the layer. It outlives the layer inside the session, so it holds the
// layer weakly.
class CaptureVideoPreviewLayer::Feed : public CaptureOutput {
public:
    std::weak_ptr<CaptureVideoPreviewLayer> layer;
    std::atomic<bool> pending{false};

    void captureFrame(const std::shared_ptr<const CameraFrame>& frame) override {
        if (layer.expired() || pending.exchange(true)) return;
        std::shared_ptr<Image> image = frame->toImage();
        if (!image) {
            pending.store(false);
            return;
        }
        auto self = this;
        std::weak_ptr<CaptureVideoPreviewLayer> weak = layer;
        postToMain([weak, image, self] {
            // The feed lives as long as the session, which the layer holds.
            if (auto l = weak.lock()) {
                l->show_(image);
                self->pending.store(false);
            }
        });
    }
};

std::shared_ptr<CaptureVideoPreviewLayer> CaptureVideoPreviewLayer::create(std::shared_ptr<CaptureSession> session) {
    std::shared_ptr<CaptureVideoPreviewLayer> layer(new CaptureVideoPreviewLayer(std::move(session)));
    layer->feed_ = std::make_shared<Feed>();
    layer->feed_->layer = layer;
    if (layer->session_) layer->session_->addOutput(layer->feed_);
    return layer;
}

CaptureVideoPreviewLayer::CaptureVideoPreviewLayer(std::shared_ptr<CaptureSession> session)
    : session_(std::move(session)) {}

CaptureVideoPreviewLayer::~CaptureVideoPreviewLayer() = default;

void CaptureVideoPreviewLayer::show_(const std::shared_ptr<Image>& image) {
    setContents(image);
    ++shown_;
}

}  // namespace pf
