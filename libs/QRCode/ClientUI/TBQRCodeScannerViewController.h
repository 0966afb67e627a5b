// The camera page of the manual Wi-Fi connection: runs the default camera with a reader limited to
// QR codes, shows the picture under a crosshair, and hands each read text that starts with the
// pairing code's header to its delegate on the main thread (judging the text is the delegate's
// job). Its cancel button tells the delegate; its can't-find-it button goes to a target and action
// its owner sets. The camera starts each time the page appears and stops after an accepted text.
#pragma once

#include <memory>
#include <string>

#include "Platform/Devices/CapturePreviewLayer.h"
#include "Platform/UI/Controls.h"
#include "Platform/Devices/QRCode/MetadataOutput.h"
#include "Platform/UI/ViewController.h"

class TBQRCodeScannerViewController;

class TBQRCodeScannerDelegate {
public:
    virtual ~TBQRCodeScannerDelegate() = default;
    // On the main thread; the same text may come more than once.
    virtual void QRCodeScannerScannedString(TBQRCodeScannerViewController& scanner, const std::string& string) = 0;
    virtual void QRCodeScannerDidCancel(TBQRCodeScannerViewController& scanner) = 0;
};

// Sends `action` to `target` with the sender (or `owner` when there is none) when the target has
// that action; logs otherwise.
void TBInvokeTarget(const std::shared_ptr<pf::Object>& target, const std::string& action, pf::Object* sender,
                    pf::Object* owner);

class TBQRCodeScannerViewController : public pf::ViewController, public pf::MetadataOutputObjectsDelegate {
public:
    // An empty name means the class name; the phone edition's layout is the "-Mini" one.
    explicit TBQRCodeScannerViewController(std::string nibName = "");
    ~TBQRCodeScannerViewController() override;
    const char* className() const override { return "TBQRCodeScannerViewController"; }

    void setDelegate(std::weak_ptr<TBQRCodeScannerDelegate> delegate) { _delegate = std::move(delegate); }
    void setCantFindItTarget(std::weak_ptr<pf::Object> target) { _cantFindItTarget = std::move(target); }
    void setCantFindItAction(std::string action) { _cantFindItAction = std::move(action); }

    // Outlets, set by the layout.
    std::shared_ptr<pf::View> cameraContainerView() const { return _cameraContainerView.lock(); }
    std::shared_ptr<pf::View> crosshairView() const { return _crosshairView.lock(); }
    std::shared_ptr<pf::Button> cancelButton() const { return _cancelButton.lock(); }
    std::shared_ptr<pf::Button> cantFinditButton() const { return _cantFinditButton.lock(); }
    void setOutlets(const std::shared_ptr<pf::View>& container, const std::shared_ptr<pf::View>& crosshair,
                    const std::shared_ptr<pf::Button>& cancel, const std::shared_ptr<pf::Button>& cantFindIt);

    // What runs now: the session while the camera is on, and the latest preview layer.
    const std::shared_ptr<pf::CaptureSession>& captureSession() const { return _captureSession; }
    const std::shared_ptr<pf::CaptureVideoPreviewLayer>& videoPreviewLayer() const { return _videoPreviewLayer; }
    const std::shared_ptr<pf::MetadataOutput>& metadataOutput() const { return _metadataOutput; }

    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewWillTransitionToSize(pf::Size size, pf::TransitionCoordinator& coordinator) override;
    void cancelAction(pf::Object* sender);
    void cantFindAction(pf::Object* sender);
    // Escape cancels as Cancel does.
    bool performEscape() override;

    // On the output's queue.
    void captureOutputDidOutputMetadataObjects(pf::MetadataOutput& output,
                                               const std::vector<pf::MetadataObject>& objects) override;

private:
    void __startCamera();
    void __stopCamera();
    void __setupCameraPreviewLayer();
    void __didScanString(const std::string& string);

    std::shared_ptr<pf::CaptureSession> _captureSession;
    std::shared_ptr<pf::MetadataOutput> _metadataOutput;
    std::shared_ptr<pf::CaptureVideoPreviewLayer> _videoPreviewLayer;
    std::weak_ptr<pf::View> _cameraContainerView;
    std::weak_ptr<pf::View> _crosshairView;
    std::weak_ptr<pf::Button> _cancelButton;
    std::weak_ptr<pf::Button> _cantFinditButton;
    std::weak_ptr<TBQRCodeScannerDelegate> _delegate;
    std::weak_ptr<pf::Object> _cantFindItTarget;
    std::string _cantFindItAction;
};
