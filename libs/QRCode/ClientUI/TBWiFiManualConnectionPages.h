// The pages of the manual Wi-Fi connection besides the scanner: camera permission, help for users
// who cannot find the code, connecting, and the error page. Each loads the layout named after its
// class (the permission and error pages the "-Mini" one on the phone edition) and reports its
// button to a weak target and action its owner sets. Main thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Platform/UI/Controls.h"
#include "Platform/UI/ViewController.h"

class TBCameraPermissionViewController;

class TBCameraPermissionViewControllerDelegate {
public:
    virtual ~TBCameraPermissionViewControllerDelegate() = default;
    virtual void cameraAccessViewControllerDidAuthorize(TBCameraPermissionViewController& page) = 0;
    virtual void cameraAccessViewControllerDidCancel(TBCameraPermissionViewController& page) = 0;
};

class TBCameraPermissionViewController : public pf::ViewController {
public:
    TBCameraPermissionViewController();
    const char* className() const override { return "TBCameraPermissionViewController"; }
    // Unless the camera is already granted.
    static bool isCameraAccessNeeded();

    void setDelegate(std::weak_ptr<TBCameraPermissionViewControllerDelegate> d) { _delegate = std::move(d); }
    std::shared_ptr<pf::ImageView> wifiImageView() const { return _wifiImageView.lock(); }
    std::shared_ptr<pf::Label> goToSettingsLabel() const { return _goToSettingsLabel.lock(); }
    std::shared_ptr<pf::Button> allowButton() const { return _allowButton.lock(); }
    void setOutlets(const std::shared_ptr<pf::ImageView>& wifi, const std::shared_ptr<pf::Label>& settings,
                    const std::shared_ptr<pf::Button>& allow);

    void loadView() override;
    void viewDidLoad() override;
    void allowButtonAction(pf::Object* sender);
    void cancelButtonAction(pf::Object* sender);

private:
    void __updateUI();
    void __didAuthorize();
    void __didCancel();

    std::weak_ptr<TBCameraPermissionViewControllerDelegate> _delegate;
    std::weak_ptr<pf::ImageView> _wifiImageView;
    std::weak_ptr<pf::Label> _goToSettingsLabel;
    std::weak_ptr<pf::Button> _allowButton;
};

// A page with one button that goes to a weak target and action, and the desktop's name.
class TBManualWiFiPage : public pf::ViewController {
public:
    explicit TBManualWiFiPage(std::string layout);
    void setTarget(std::weak_ptr<pf::Object> target, std::string action) {
        _target = std::move(target);
        _action = std::move(action);
    }
    void setHostnameString(std::optional<std::string> name) { _hostnameString = std::move(name); }
    const std::optional<std::string>& hostnameString() const { return _hostnameString; }
    std::shared_ptr<pf::ImageView> wifiImageView() const { return _wifiImageView.lock(); }
    std::shared_ptr<pf::ImageView> usbImageView() const { return _usbImageView.lock(); }
    std::shared_ptr<pf::Label> connectLabel() const { return _connectLabel.lock(); }
    std::shared_ptr<pf::Button> okButton() const { return _okButton.lock(); }
    void setOutlets(const std::shared_ptr<pf::ImageView>& wifi, const std::shared_ptr<pf::ImageView>& usb,
                    const std::shared_ptr<pf::Label>& label, const std::shared_ptr<pf::Button>& ok);
    void loadView() override;
    void viewDidLoad() override;
    void okAction(pf::Object* sender);

private:
    std::weak_ptr<pf::Object> _target;
    std::string _action;
    std::optional<std::string> _hostnameString;
    std::weak_ptr<pf::ImageView> _wifiImageView;
    std::weak_ptr<pf::ImageView> _usbImageView;
    std::weak_ptr<pf::Label> _connectLabel;
    std::weak_ptr<pf::Button> _okButton;
};

class TBCantFindItViewController : public TBManualWiFiPage {
public:
    TBCantFindItViewController();
    const char* className() const override { return "TBCantFindItViewController"; }
    // Escape leaves the help page as its buttons do.
    bool performEscape() override;
};

class TBConnectingViewController : public TBManualWiFiPage {
public:
    TBConnectingViewController();
    const char* className() const override { return "TBConnectingViewController"; }
    void viewDidLoad() override;
};

class TBManualWiFiErrorViewController : public TBManualWiFiPage {
public:
    TBManualWiFiErrorViewController();
    const char* className() const override { return "TBManualWiFiErrorViewController"; }
    void viewDidLoad() override;
};

// "%@" in `format` replaced by the arguments in order ("%%" is a percent sign).
std::string TBManualWiFiFormat(const std::string& format, std::initializer_list<std::string> arguments);
