/*
 * Builds and runs the pages around the scanner: camera permission, help for users who cannot find
 * the code, connecting, and connection error. The layouts are registered by class name once, from
 * the first loadView of any of these pages. Each page view is a PageView whose place function sets
 * frames from the current width and height and returns the content height. The permission page
 * reports to its delegate. The one-button pages share TBManualWiFiPage, whose OK, and Back on the
 * help page, go to a target and action set by the owner. TBManualWiFiFormat fills the host name
 * into the localized texts.
 */
#include "QRCode/ClientUI/TBWiFiManualConnectionPages.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "CorvaKit/Utils/TBLog.h"
#include "L10n/Foundation/TBL10n.h"
#include "Platform/Devices/Camera.h"
#include "Platform/UI/Containers.h"
#include "Platform/UI/Image.h"
#include "Platform/Foundation/RunLoop.h"
#include "QRCode/ClientUI/TBQRCodeScannerViewController.h"
#include "SharedUI/TBAppearance.h"

namespace {

constexpr const char* kManualPagesMiniSuffix = "-Mini";
constexpr const char* kUnknownHost = "[ Unknown Mac ]";

// Pass true only for classes that register a -Mini layout, which here are the permission and error
// pages.
std::string layoutFor(const char* className, bool hasMini) {
    return hasMini && TBAppearance::VellumixMini() ? std::string(className) + kManualPagesMiniSuffix
                                                   : std::string(className);
}

std::shared_ptr<pf::Label> addLabel(pf::View& view, const std::string& text) {
    auto label = std::make_shared<pf::Label>();
    label->setText(text);
    // Zero lines lets the text wrap to any height; the place functions measure it with textHeight.
    label->setNumberOfLines(0);
    label->setTextAlignment(pf::TextAlignment::Center);
    view.addSubview(label);
    return label;
}

std::shared_ptr<pf::Button> addButton(pf::View& view, const std::string& title, pf::ViewController& owner,
                                      const char* action) {
    auto button = std::make_shared<pf::Button>();
    button->setTitle(title, pf::ControlStateNormal);
    // The action string must match one registered in the page's constructor.
    button->addTarget(owner.sharedAs<pf::Object>(), action, pf::ControlEventTouchUpInside);
    view.addSubview(button);
    return button;
}

std::shared_ptr<pf::ImageView> addImage(pf::View& view, const char* name) {
    auto image = std::make_shared<pf::ImageView>();
    image->setImage(pf::Image::named(name));
    view.addSubview(image);
    return image;
}

// A page laid out from its own size whenever that changes (a sheet in a window a person resizes):
// its pictures, texts and buttons lie in a scroll view that fills it, taller than the page where
// they need more room, so the lowest button can always be reached by dragging; a button that leaves
// the page stays at its top left, over what scrolls.
class PageView : public pf::View {
public:
    // `place` lays out the scroll view's content for a width and the page's height, and answers
    // the content's height.
    using Place = std::function<double(double width, double height)>;

    // The scroll view fills the page and gets drag scrolling, so content taller than the page can
    // be moved.
    explicit PageView(pf::Size size) : pf::View(pf::Rect{{0, 0}, size}) {
        _content = std::make_shared<pf::ScrollView>(bounds());
        addSubview(_content);
        pf::installDragScrolling(_content);
    }
    pf::View& content() { return *_content; }
    void setPlace(Place place) {
        _place = std::move(place);
        // A new place function only marks the layout dirty; the frames are set on the next layout
        // pass.
        setNeedsLayout();
    }
    void layoutSubviews() override {
        const pf::Size size = bounds().size;
        _content->setFrame({{0, 0}, size});
        // Content is never shorter than the page, so a short page does not scroll. With no place
        // function, or one that returns 0 because its views are gone, the content is exactly the
        // page.
        const double height = _place ? std::max(size.height, _place(size.width, size.height)) : size.height;
        _content->setContentSize({size.width, height});
        const pf::Point offset = _content->contentOffset();
        // Keeps the scroll position valid after a resize: with content 700 and page 620 the offset
        // stays within 0 to 80, and when the content fits it snaps to 0. Horizontal offset is
        // always reset to 0.
        _content->setContentOffset({0, std::clamp(offset.y, 0.0, height - size.height)});
    }

private:
    std::shared_ptr<pf::ScrollView> _content;
    Place _place;
};

// A text's height at a width, at least `least`.
double textHeight(const pf::Label& label, double width, double least) {
    // Measures with the width fixed and the height open, then rounds up so the last line is not
    // clipped. It never goes below `least`, so short texts keep a steady layout.
    return std::max(least, std::ceil(label.sizeThatFits({width, 0}).height));
}

constexpr double kButtonHeight = 44, kMargin = 24, kPictureTop = 60, kPictureSide = 96;

// A button's frame at the foot of the content: 90 points above the page's bottom, or below what
// lies above it where the page is too short for that.
pf::Rect footButton(double width, double height, double below, double buttonWidth) {
    // On a 620-point page with text ending at 310, the button sits at 530. On a 568-point page
    // with text ending at 490, it moves down to 510 and the content grows taller than the page.
    const double y = std::max(height - 90, below + 20);
    return {{(width - buttonWidth) / 2, y}, {buttonWidth, kButtonHeight}};
}

// Permission page: the Wi-Fi picture, what the camera is for, the allow button or the way to the
// settings, and cancel.
void buildPermission(pf::ViewController& owner, pf::Size size) {
    auto* page = dynamic_cast<TBCameraPermissionViewController*>(&owner);
    if (!page) return;
    auto view = std::make_shared<PageView>(size);
    pf::View& content = view->content();
    auto wifi = addImage(content, "wifi");
    auto body = addLabel(content, TBLocalizedString("qrPermission/body", "why the camera is needed to read the desktop's code"));
    auto settings = addLabel(content, TBLocalizedString("qrPermission/goToSettings", "how to allow the camera in the settings"));
    auto allow = addButton(content, TBLocalizedString("qrPermission/allow", "button that asks for the camera"), owner,
                           "allowButtonAction:");
    // Added to the page itself, not to the scroll content, so it stays put while the content
    // scrolls.
    auto cancel = addButton(*view, TBLocalizedString("qrScanner/cancel", "button that leaves the scanner"), owner,
                            "cancelButtonAction:");
    cancel->setFrame({{12, 12}, {110, 36}});
    // The place function is stored in the page view and holds only weak references; if any view is
    // gone, it returns 0 and sets no frames.
    std::weak_ptr<pf::ImageView> w1 = wifi;
    std::weak_ptr<pf::Label> w2 = body, w3 = settings;
    std::weak_ptr<pf::Button> w4 = allow;
    view->setPlace([w1, w2, w3, w4](double w, double) {
        auto wifi = w1.lock();
        auto body = w2.lock(), settings = w3.lock();
        auto allow = w4.lock();
        if (!wifi || !body || !settings || !allow) return 0.0;
        const double textWidth = std::max(0.0, w - 2 * kMargin);
        wifi->setFrame({{(w - kPictureSide) / 2, kPictureTop}, {kPictureSide, kPictureSide}});
        const double bodyHeight = textHeight(*body, textWidth, 80);
        body->setFrame({{kMargin, 180}, {textWidth, bodyHeight}});
        const double settingsHeight = textHeight(*settings, textWidth, 60);
        settings->setFrame({{kMargin, 180 + bodyHeight + 10}, {textWidth, settingsHeight}});
        // Allow sits no higher than 350. With the minimum text heights of 80 and 60 the texts end
        // at 330, so the button lands at 350 and the content is 424 high, shorter than a 620-point
        // page.
        const double allowY = std::max(350.0, 180 + bodyHeight + 10 + settingsHeight + 20);
        allow->setFrame({{(w - 220) / 2, allowY}, {220, kButtonHeight}});
        return allowY + kButtonHeight + 30;
    });
    owner.setView(view);
    // The body text is not handed over; only the views that viewDidLoad and __updateUI change are.
    page->setOutlets(wifi, settings, allow);
}

// The other pages: pictures, one text and one button; the help page also Back at its top left.
void buildPage(pf::ViewController& owner, pf::Size size, bool usb, const std::string& text, const std::string& ok,
               bool back = false) {
    auto* page = dynamic_cast<TBManualWiFiPage*>(&owner);
    if (!page) return;
    auto view = std::make_shared<PageView>(size);
    pf::View& content = view->content();
    auto wifi = addImage(content, "wifi");
    std::shared_ptr<pf::ImageView> usbImage;
    if (usb) usbImage = addImage(content, "usb");
    auto label = addLabel(content, text);
    auto button = addButton(content, ok, owner, "okAction:");
    if (back) {
        // Back sends the same okAction: as OK, so both leave the page the same way.
        auto leave = addButton(*view, TBLocalizedString("qrHelp/back", "button that leaves the help page"), owner,
                               "okAction:");
        leave->setFrame({{12, 12}, {110, 36}});
    }
    std::weak_ptr<pf::ImageView> w1 = wifi, w2 = usbImage;
    std::weak_ptr<pf::Label> w3 = label;
    std::weak_ptr<pf::Button> w4 = button;
    view->setPlace([w1, w2, w3, w4, usb](double w, double h) {
        auto wifi = w1.lock(), usbImage = w2.lock();
        auto label = w3.lock();
        auto button = w4.lock();
        if (!wifi || !label || !button) return 0.0;
        // Two pictures sit side by side around the centre: wifi ends at w/2 - 16 and usb starts at
        // w/2 + 16, leaving a 32-point gap. If the usb image is gone, the wifi picture is centred
        // alone.
        if (usb && usbImage) {
            wifi->setFrame({{w / 2 - 112, kPictureTop}, {kPictureSide, kPictureSide}});
            usbImage->setFrame({{w / 2 + 16, kPictureTop}, {kPictureSide, kPictureSide}});
        } else {
            wifi->setFrame({{(w - kPictureSide) / 2, kPictureTop}, {kPictureSide, kPictureSide}});
        }
        const double textWidth = std::max(0.0, w - 2 * kMargin);
        const double labelHeight = textHeight(*label, textWidth, 120);
        label->setFrame({{kMargin, 190}, {textWidth, labelHeight}});
        const pf::Rect foot = footButton(w, h, 190 + labelHeight, 220);
        button->setFrame(foot);
        // Leaves 46 points below the button: on a 620-point page with a short text the button is
        // at 530, so the content is 620 high, exactly the page.
        return foot.maxY() + 46;
    });
    owner.setView(view);
    page->setOutlets(wifi, usbImage, label, button);
}

void registerManualPageLayouts() {
    // Runs once per process; both loadView overrides call it, whichever page loads first.
    static const bool done = [] {
        using L = pf::InterfaceLayouts;
        L::registerLayout("TBCameraPermissionViewController", [](pf::ViewController& o) { buildPermission(o, {540, 620}); });
        L::registerLayout("TBCameraPermissionViewController-Mini", [](pf::ViewController& o) { buildPermission(o, {320, 568}); });
        L::registerLayout("TBCantFindItViewController", [](pf::ViewController& o) {
            buildPage(o, {540, 620}, false,
                      TBLocalizedString("qrHelp/body", "where the desktop companion shows the code"),
                      TBLocalizedString("qrCode/ok", "button that closes the page"), true);
        });
        // The connecting and error layouts start with an empty text; their viewDidLoad fills it in
        // with the host name.
        L::registerLayout("TBConnectingViewController", [](pf::ViewController& o) {
            buildPage(o, {540, 620}, false, "", TBLocalizedString("qrCode/ok", "button that closes the page"));
        });
        // Each name and size pair gets its own layout; the size is copied into each closure, which
        // outlives the loop.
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
    // Callers without a highlighted button pass null and skip the halo style.
    if (haloButton) TBAppearance::applyHaloButtonAppearance(haloButton);
}

}  // namespace

// Replaces each "%@" with the next argument in order, and "%%" with "%"; every other character, a
// lone "%" included, is copied. A "%@" past the last argument becomes nothing, and unused
// arguments are dropped. Example: "to %@ (100%%)" with {"host"} gives "to host (100%)".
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
    // Every status but Authorized counts as needed, NotDetermined included.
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
    registerManualPageLayouts();
    pf::ViewController::loadView();
}

void TBCameraPermissionViewController::viewDidLoad() {
    pf::ViewController::viewDidLoad();
    styleCommon(*this, allowButton().get());
    if (auto wifi = wifiImageView()) TBAppearance::applyColor(pf::Color::whiteColor(), wifi.get());
    // Shows the right controls at once for the current authorization.
    __updateUI();
}

void TBCameraPermissionViewController::__updateUI() {
    auto settings = goToSettingsLabel();
    auto allow = allowButton();
    // NotDetermined keeps Allow and hides the settings hint. Restricted and Denied hide Allow and
    // keep the hint. Authorized keeps both and replaces the hint's text.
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
    // The answer's thread is not fixed here, so it is posted to the main thread before any UI
    // work. The weak reference lets a dismissed page drop the answer.
    pf::CameraAuthorization::requestAccess([weak](bool granted) {
        TBLog(TB_FUNC, granted ? "Access granted" : "Access denied");
        pf::postToMain([weak, granted] {
            auto self = weak.lock();
            if (!self) return;
            // A refusal only redraws the page, which now shows the settings hint instead of Allow.
            if (granted) self->__didAuthorize();
            else self->__updateUI();
        });
    });
}

void TBCameraPermissionViewController::cancelButtonAction(pf::Object*) { __didCancel(); }

void TBCameraPermissionViewController::__didAuthorize() {
    // The delegate is weak; with none set, the outcome is dropped.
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
    // Each of these pages is left by its one OK.
    setReturnButton(ok);
}

void TBManualWiFiPage::loadView() {
    // Registration is needed here as well, because a one-button page may load before any
    // permission page.
    registerManualPageLayouts();
    pf::ViewController::loadView();
}

void TBManualWiFiPage::viewDidLoad() {
    pf::ViewController::viewDidLoad();
    styleCommon(*this, okButton().get());
}

// The target and action come from the owner; a missing or unresponsive target is only logged by
// TBInvokeTarget.
void TBManualWiFiPage::okAction(pf::Object* sender) { TBInvokeTarget(_target.lock(), _action, sender, this); }

TBCantFindItViewController::TBCantFindItViewController() : TBManualWiFiPage("TBCantFindItViewController") {}

bool TBCantFindItViewController::performEscape() {
    // Escape does what OK and Back do.
    okAction(nullptr);
    return true;
}

TBConnectingViewController::TBConnectingViewController() : TBManualWiFiPage("TBConnectingViewController") {}

void TBConnectingViewController::viewDidLoad() {
    TBManualWiFiPage::viewDidLoad();
    if (auto wifi = wifiImageView()) TBAppearance::applyColor(pf::Color::whiteColor(), wifi.get());
    // Without a host name, the fixed placeholder is shown in its place.
    if (auto label = connectLabel())
        label->setText(TBManualWiFiFormat(TBLocalizedString("qrConnecting/title", "connecting to the named desktop"),
                                          {hostnameString().value_or(kUnknownHost)}));
}

TBManualWiFiErrorViewController::TBManualWiFiErrorViewController()
    : TBManualWiFiPage(layoutFor("TBManualWiFiErrorViewController", true)) {}

void TBManualWiFiErrorViewController::viewDidLoad() {
    TBManualWiFiPage::viewDidLoad();
    if (auto usb = usbImageView()) TBAppearance::applyColor(pf::Color::whiteColor(), usb.get());
    // The red wifi picture and red text mark the failure, while the usb picture stays white.
    if (auto wifi = wifiImageView()) TBAppearance::applyColor(TBAppearance::defaultRedColor(), wifi.get());
    if (auto label = connectLabel()) {
        label->setText(TBManualWiFiFormat(TBLocalizedString("qrError/title", "the named desktop could not be reached"),
                                          {hostnameString().value_or(kUnknownHost)}));
        label->setTextColor(TBAppearance::defaultRedColor());
    }
}
