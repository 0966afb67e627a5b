#include "QRCode/ClientUI/TBWiFiManualConnectionPages.h"

#include "CorvaKit/Utils/TBLog.h"
#include "L10n/Foundation/TBL10n.h"
#include "Platform/Devices/Camera.h"
#include "Platform/UI/Image.h"
#include "Platform/Foundation/RunLoop.h"
#include "QRCode/ClientUI/TBQRCodeScannerViewController.h"
#include "SharedUI/TBAppearance.h"

namespace {

constexpr const char* kMiniSuffix = "-Mini";
constexpr const char* kUnknownHost = "[ Unknown Mac ]";

std::string layoutFor(const char* className, bool hasMini) {
    return hasMini && TBAppearance::VellumixMini() ? std::string(className) + kMiniSuffix : std::string(className);
}

std::shared_ptr<pf::Label> addLabel(pf::View& view, const pf::Rect& frame, const std::string& text) {
    auto label = std::make_shared<pf::Label>(frame);
    label->setText(text);
    label->setNumberOfLines(0);
    label->setTextAlignment(pf::TextAlignment::Center);
    view.addSubview(label);
    return label;
}

std::shared_ptr<pf::Button> addButton(pf::View& view, const pf::Rect& frame, const std::string& title,
                                      pf::ViewController& owner, const char* action) {
    auto button = std::make_shared<pf::Button>(frame);
    button->setTitle(title, pf::ControlStateNormal);
    button->addTarget(owner.sharedAs<pf::Object>(), action, pf::ControlEventTouchUpInside);
    view.addSubview(button);
    return button;
}

std::shared_ptr<pf::ImageView> addImage(pf::View& view, const pf::Rect& frame, const char* name) {
    auto image = std::make_shared<pf::ImageView>(frame);
    image->setImage(pf::Image::named(name));
    view.addSubview(image);
    return image;
}

// Permission page: the Wi-Fi picture, what the camera is for, the allow button or the way to the
// settings, and cancel.
void buildPermission(pf::ViewController& owner, pf::Size size) {
    auto* page = dynamic_cast<TBCameraPermissionViewController*>(&owner);
    if (!page) return;
    const double w = size.width;
    auto view = std::make_shared<pf::View>(pf::Rect{{0, 0}, size});
    auto wifi = addImage(*view, {{(w - 96) / 2, 60}, {96, 96}}, "wifi");
    addLabel(*view, {{24, 180}, {w - 48, 80}},
             TBLocalizedString("qrPermission/body", "why the camera is needed to read the desktop's code"));
    auto settings = addLabel(*view, {{24, 270}, {w - 48, 60}},
                             TBLocalizedString("qrPermission/goToSettings", "how to allow the camera in the settings"));
    auto allow = addButton(*view, {{(w - 220) / 2, 350}, {220, 44}},
                           TBLocalizedString("qrPermission/allow", "button that asks for the camera"), owner,
                           "allowButtonAction:");
    addButton(*view, {{12, 12}, {110, 36}}, TBLocalizedString("qrScanner/cancel", "button that leaves the scanner"),
              owner, "cancelButtonAction:");
    owner.setView(view);
    page->setOutlets(wifi, settings, allow);
}

// The other pages: pictures, one text and one button.
void buildPage(pf::ViewController& owner, pf::Size size, bool usb, const std::string& text, const std::string& ok) {
    auto* page = dynamic_cast<TBManualWiFiPage*>(&owner);
    if (!page) return;
    const double w = size.width;
    auto view = std::make_shared<pf::View>(pf::Rect{{0, 0}, size});
    std::shared_ptr<pf::ImageView> wifi, usbImage;
    if (usb) {
        wifi = addImage(*view, {{w / 2 - 112, 60}, {96, 96}}, "wifi");
        usbImage = addImage(*view, {{w / 2 + 16, 60}, {96, 96}}, "usb");
    } else {
        wifi = addImage(*view, {{(w - 96) / 2, 60}, {96, 96}}, "wifi");
    }
    auto label = addLabel(*view, {{24, 190}, {w - 48, 120}}, text);
    auto button = addButton(*view, {{(w - 220) / 2, size.height - 90}, {220, 44}}, ok, owner, "okAction:");
    owner.setView(view);
    page->setOutlets(wifi, usbImage, label, button);
}

void registerLayouts() {
    static const bool done = [] {
        using L = pf::InterfaceLayouts;
        L::registerLayout("TBCameraPermissionViewController", [](pf::ViewController& o) { buildPermission(o, {540, 620}); });
        L::registerLayout("TBCameraPermissionViewController-Mini", [](pf::ViewController& o) { buildPermission(o, {320, 568}); });
        L::registerLayout("TBCantFindItViewController", [](pf::ViewController& o) {
            buildPage(o, {540, 620}, false,
                      TBLocalizedString("qrHelp/body", "where the desktop companion shows the code"),
                      TBLocalizedString("qrCode/ok", "button that closes the page"));
        });
        L::registerLayout("TBConnectingViewController", [](pf::ViewController& o) {
            buildPage(o, {540, 620}, false, "", TBLocalizedString("qrCode/ok", "button that closes the page"));
        });
        for (auto [name, size] : {std::pair<const char*, pf::Size>{"TBManualWiFiErrorViewController", {540, 620}},
                                  std::pair<const char*, pf::Size>{"TBManualWiFiErrorViewController-Mini", {320, 568}}}) {
            const pf::Size s = size;
            L::registerLayout(name, [s](pf::ViewController& o) {
                buildPage(o, s, true, "", TBLocalizedString("qrCode/ok", "button that closes the page"));
            });
        }
        return true;
    }();
    (void)done;
}

void styleCommon(pf::ViewController& page, pf::Button* haloButton) {
    page.view()->setBackgroundColor(pf::Color::blackColor());
    TBAppearance::applyLabelColor(pf::Color::whiteColor(), page.view().get());
    TBAppearance::applyButtonColor(pf::Color::whiteColor(), page.view().get());
    if (haloButton) TBAppearance::applyHaloButtonAppearance(haloButton);
}

}  // namespace

std::string TBManualWiFiFormat(const std::string& format, std::initializer_list<std::string> arguments) {
    std::string out;
    auto next = arguments.begin();
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == '@') {
            if (next != arguments.end()) out += *next++;
            ++i;
        } else if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == '%') {
            out += '%';
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

// ---- Camera permission

TBCameraPermissionViewController::TBCameraPermissionViewController()
    : pf::ViewController(layoutFor("TBCameraPermissionViewController", true)) {
    registerAction("allowButtonAction:", [this](pf::Object* s) { allowButtonAction(s); });
    registerAction("cancelButtonAction:", [this](pf::Object* s) { cancelButtonAction(s); });
}

bool TBCameraPermissionViewController::isCameraAccessNeeded() {
    return pf::CameraAuthorization::status() != pf::AuthorizationStatus::Authorized;
}

void TBCameraPermissionViewController::setOutlets(const std::shared_ptr<pf::ImageView>& wifi,
                                                  const std::shared_ptr<pf::Label>& settings,
                                                  const std::shared_ptr<pf::Button>& allow) {
    _wifiImageView = wifi;
    _goToSettingsLabel = settings;
    _allowButton = allow;
}

void TBCameraPermissionViewController::loadView() {
    registerLayouts();
    pf::ViewController::loadView();
}

void TBCameraPermissionViewController::viewDidLoad() {
    pf::ViewController::viewDidLoad();
    styleCommon(*this, allowButton().get());
    if (auto wifi = wifiImageView()) TBAppearance::applyColor(pf::Color::whiteColor(), wifi.get());
    __updateUI();
}

void TBCameraPermissionViewController::__updateUI() {
    auto settings = goToSettingsLabel();
    auto allow = allowButton();
    bool settingsShown = true, allowShown = true;
    switch (pf::CameraAuthorization::status()) {
        case pf::AuthorizationStatus::NotDetermined:
            TBLog(TB_FUNC, "AVAuthorizationStatusNotDetermined");
            settingsShown = false;
            break;
        case pf::AuthorizationStatus::Restricted:
            TBLog(TB_FUNC, "AVAuthorizationStatusRestricted");
            allowShown = false;
            break;
        case pf::AuthorizationStatus::Denied:
            TBLog(TB_FUNC, "AVAuthorizationStatusDenied");
            allowShown = false;
            break;
        case pf::AuthorizationStatus::Authorized:
            TBLog(TB_FUNC, "AVAuthorizationStatusAuthorized");
            if (settings) settings->setText(TBLocalizedString("qrPermission/authorized", "the camera is allowed"));
            break;
    }
    if (settings) settings->setHidden(!settingsShown);
    if (allow) allow->setHidden(!allowShown);
}

void TBCameraPermissionViewController::allowButtonAction(pf::Object*) {
    std::weak_ptr<TBCameraPermissionViewController> weak = sharedAs<TBCameraPermissionViewController>();
    pf::CameraAuthorization::requestAccess([weak](bool granted) {
        TBLog(TB_FUNC, granted ? "Access granted" : "Access denied");
        pf::postToMain([weak, granted] {
            auto self = weak.lock();
            if (!self) return;
            if (granted) self->__didAuthorize();
            else self->__updateUI();
        });
    });
}

void TBCameraPermissionViewController::cancelButtonAction(pf::Object*) { __didCancel(); }

void TBCameraPermissionViewController::__didAuthorize() {
    if (auto d = _delegate.lock()) d->cameraAccessViewControllerDidAuthorize(*this);
}

void TBCameraPermissionViewController::__didCancel() {
    if (auto d = _delegate.lock()) d->cameraAccessViewControllerDidCancel(*this);
}

// ---- One-button pages

TBManualWiFiPage::TBManualWiFiPage(std::string layout) : pf::ViewController(std::move(layout)) {
    registerAction("okAction:", [this](pf::Object* s) { okAction(s); });
}

void TBManualWiFiPage::setOutlets(const std::shared_ptr<pf::ImageView>& wifi, const std::shared_ptr<pf::ImageView>& usb,
                                  const std::shared_ptr<pf::Label>& label, const std::shared_ptr<pf::Button>& ok) {
    _wifiImageView = wifi;
    _usbImageView = usb;
    _connectLabel = label;
    _okButton = ok;
}

void TBManualWiFiPage::loadView() {
    registerLayouts();
    pf::ViewController::loadView();
}

void TBManualWiFiPage::viewDidLoad() {
    pf::ViewController::viewDidLoad();
    styleCommon(*this, okButton().get());
}

void TBManualWiFiPage::okAction(pf::Object* sender) { TBInvokeTarget(_target.lock(), _action, sender, this); }

TBCantFindItViewController::TBCantFindItViewController() : TBManualWiFiPage("TBCantFindItViewController") {}

TBConnectingViewController::TBConnectingViewController() : TBManualWiFiPage("TBConnectingViewController") {}

void TBConnectingViewController::viewDidLoad() {
    TBManualWiFiPage::viewDidLoad();
    if (auto wifi = wifiImageView()) TBAppearance::applyColor(pf::Color::whiteColor(), wifi.get());
    if (auto label = connectLabel())
        label->setText(TBManualWiFiFormat(TBLocalizedString("qrConnecting/title", "connecting to the named desktop"),
                                          {hostnameString().value_or(kUnknownHost)}));
}

TBManualWiFiErrorViewController::TBManualWiFiErrorViewController()
    : TBManualWiFiPage(layoutFor("TBManualWiFiErrorViewController", true)) {}

void TBManualWiFiErrorViewController::viewDidLoad() {
    TBManualWiFiPage::viewDidLoad();
    if (auto usb = usbImageView()) TBAppearance::applyColor(pf::Color::whiteColor(), usb.get());
    if (auto wifi = wifiImageView()) TBAppearance::applyColor(TBAppearance::defaultRedColor(), wifi.get());
    if (auto label = connectLabel()) {
        label->setText(TBManualWiFiFormat(TBLocalizedString("qrError/title", "the named desktop could not be reached"),
                                          {hostnameString().value_or(kUnknownHost)}));
        label->setTextColor(TBAppearance::defaultRedColor());
    }
}
