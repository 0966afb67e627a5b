// The manual Wi-Fi connection: a form sheet over a parent that leads the user from camera
// permission (when needed) to the QR scanner, with a help page, a connecting page and an error
// page. The first valid code goes to the connect handler, once per flow; the flow ends once,
// calling the completion with its success and dismissing its sheet. Main thread.
#pragma once

#include <functional>
#include <memory>

#include "Platform/UI/Containers.h"
#include "Platform/Foundation/Notifications.h"
#include "Platform/UI/ViewController.h"
#include "QRCode/ClientUI/TBQRCodeScannerViewController.h"
#include "QRCode/ClientUI/TBQRCodeStringReader.h"
#include "QRCode/ClientUI/TBWiFiManualConnectionPages.h"

// Time a connect step may take before the connecting page shows.
inline constexpr double TBWiFiManualConnectingPageDelay = 0.5;

class TBWiFiManualConnectionUI : public pf::Object,
                                 public TBCameraPermissionViewControllerDelegate,
                                 public TBQRCodeScannerDelegate {
public:
    // Takes the reader of a valid code and a reply that must be called once, on the main thread,
    // with whether the connection was made.
    using ConnectHandler = std::function<void(const TBQRCodeStringReader& reader, std::function<void(bool)> reply)>;
    using Completion = std::function<void(bool success)>;

    // Makes a flow that keeps itself alive until its sheet is dismissed, and starts it.
    static std::shared_ptr<TBWiFiManualConnectionUI> runOverViewController(
        const std::shared_ptr<pf::ViewController>& parent, ConnectHandler connectHandler, Completion completion);

    TBWiFiManualConnectionUI();
    ~TBWiFiManualConnectionUI() override;

    const std::shared_ptr<pf::NavigationController>& masterNavController() const { return _masterNavController; }
    const std::shared_ptr<TBCameraPermissionViewController>& cameraPermissionVC() const { return _cameraPermissionVC; }
    const std::shared_ptr<TBQRCodeScannerViewController>& scannerVC() const { return _scannerVC; }
    bool hasExited() const { return _exited; }

    void cameraAccessViewControllerDidAuthorize(TBCameraPermissionViewController& page) override;
    void cameraAccessViewControllerDidCancel(TBCameraPermissionViewController& page) override;
    void QRCodeScannerScannedString(TBQRCodeScannerViewController& scanner, const std::string& string) override;
    void QRCodeScannerDidCancel(TBQRCodeScannerViewController& scanner) override;

private:
    void __runOverViewController(const std::shared_ptr<pf::ViewController>& parent, ConnectHandler connectHandler,
                                 Completion completion);
    std::shared_ptr<TBQRCodeScannerViewController> __scannerVC();
    void __cantFindIt(pf::Object* sender);
    void __cantFindOk(pf::Object* sender);
    void __errorOKAction(pf::Object* sender);
    void __hostDidConnectNotifivation();
    void __connect(const TBQRCodeStringReader& reader);
    void __exit(bool success);

    std::weak_ptr<pf::ViewController> _parentVC;
    std::shared_ptr<pf::NavigationController> _masterNavController;
    std::shared_ptr<TBCameraPermissionViewController> _cameraPermissionVC;
    std::shared_ptr<TBQRCodeScannerViewController> _scannerVC;
    Completion _completionBlock;
    ConnectHandler _connectHandler;
    bool _connectingOnce = false;
    // The flow exits once: replies, the host-connected notice and the delayed push that come
    // after it do nothing.
    bool _exited = false;
    pf::NotificationCenter::Token _hostObserver{};
    std::shared_ptr<TBWiFiManualConnectionUI> _cycleReferenceToSelf;
};
