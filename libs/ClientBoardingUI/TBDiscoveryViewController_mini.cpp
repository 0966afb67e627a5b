#include <algorithm>

#include "ClientBoardingUI/TBDiscoveryViewController.h"
#include "ClientBoardingUI/TBFirstRunPages.h"
#include "ClientBoardingUI/TBMiniArtwork.h"
#include "ClientBoardingUI/TBRootViewController.h"
#include "CorvaKit/Utils/TBAppInfo.h"
#include "CorvaKit/Utils/TBLog.h"
#include "L10n/Foundation/TBL10n.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/Recorders.h"
#include "SharedUI/TBAppearance.h"

namespace {

constexpr const char* kLayout = "TBDiscoveryViewController_mini";

std::shared_ptr<pf::Label> makeMiniDiscoveryLabel(const pf::Rect& frame, const std::string& text, double size,
                                                  bool bold, pf::TextAlignment alignment = pf::TextAlignment::Left) {
    auto label = std::make_shared<pf::Label>(frame);
    label->setText(text);
    label->setFont(bold ? pf::Font::boldSystemFont(size) : pf::Font::systemFont(size));
    label->setTextAlignment(alignment);
    label->setNumberOfLines(0);
    return label;
}

std::shared_ptr<pf::Button> makeMiniDiscoveryButton(const pf::Rect& frame, const std::string& title, double fontSize) {
    auto button = std::make_shared<pf::Button>(frame);
    button->setTitle(title, pf::ControlStateNormal);
    button->titleLabel()->setFont(pf::Font::systemFont(fontSize));
    return button;
}

std::shared_ptr<pf::ImageView> makeIcon(const pf::Rect& frame, const char* name) {
    auto icon = std::make_shared<pf::ImageView>(frame);
    icon->setImage(pf::Image::named(name));
    icon->setContentMode(pf::ContentMode::ScaleAspectFit);
    return icon;
}

// The screen's two layouts: the large one has the logo in the middle between the Wi-Fi and USB
// panels; the small one has the logo to the right of a column holding the texts and the panels.
void buildMiniDiscovery(pf::ViewController& owner) {
    auto* screen = dynamic_cast<TBDiscoveryViewController_mini*>(&owner);
    if (!screen) return;
    const pf::Size size = TBAppearance::landscapeScreenSize();
    const double w = size.width, h = size.height;
    const bool big = TBAppearance::maxScreenDimension() >= 666;
    auto root = std::make_shared<pf::View>(pf::Rect{{0, 0}, size});
    auto& o = screen->outlets_();

    const pf::Point offset = TBDiscoveryViewController_mini::dogCenterOffset();
    const double scale = TBDiscoveryViewController_mini::dogScale();
    const pf::Point dogCentre{w / 2 + offset.x, h / 2 + offset.y};
    const double dogSide = 100 * scale, radioSide = 200 * scale;
    auto radio = std::make_shared<TBRadioSignalView>(
        pf::Rect{{dogCentre.x - radioSide / 2, dogCentre.y - radioSide / 2}, {radioSide, radioSide}});
    auto dog = std::make_shared<pf::ImageView>(
        pf::Rect{{dogCentre.x - dogSide / 2, dogCentre.y - dogSide / 2}, {dogSide, dogSide}});
    dog->setImage(TBMiniDogHeadImage());
    radio->setSignalColor(TBAppearance::defaultRedColor());
    root->addSubview(radio);
    root->addSubview(dog);

    const std::string wifiTitleText = TBLocalizedString("miniDiscovery/wifi/title", "the Wi-Fi panel's title");
    const std::string wifiText = TBLocalizedString("miniDiscovery/wifi/message", "how to connect over Wi-Fi");
    const std::string wifiText2 = TBLocalizedString("miniDiscovery/wifi/message2", "the Wi-Fi panel's second line");
    const std::string usbTitleText = TBLocalizedString("miniDiscovery/usb/title", "the USB panel's title");
    const std::string usbText = TBLocalizedString("miniDiscovery/usb/message", "how to connect by cable");
    const std::string subtitleText = TBLocalizedString("miniDiscovery/subtitle", "open the desktop app first");
    const std::string warningText = TBLocalizedString("miniDiscovery/pairingWarning", "accept the pairing");

    std::shared_ptr<pf::Label> title, subtitle, wifiTitle, wifiMessage, wifiMessage2, usbTitle, usbMessage;
    std::shared_ptr<pf::ImageView> wifiIcon, usbIcon;
    std::shared_ptr<pf::Button> manual, macInstall;
    std::shared_ptr<pf::View> warning;
    if (big) {
        title = makeMiniDiscoveryLabel({{20, 14}, {w - 40, 28}}, "Looking for your Mac...", 20, true,
                                       pf::TextAlignment::Center);
        subtitle = makeMiniDiscoveryLabel({{40, 42}, {w - 80, 20}}, subtitleText, 13, false, pf::TextAlignment::Center);
        warning = std::make_shared<pf::View>(pf::Rect{{w / 2 - 180, 68}, {360, 30}});
        warning->addSubview(
            makeMiniDiscoveryLabel({{8, 0}, {344, 30}}, warningText, 12, false, pf::TextAlignment::Center));
        const double column = w / 2 - 120 - 24;  // each panel beside the logo's signal
        const double leftX = 20, rightX = w - 20 - column;
        wifiIcon = makeIcon({{leftX + column / 2 - 18, 112}, {36, 36}}, "signal_wifi_4");
        wifiTitle =
            makeMiniDiscoveryLabel({{leftX, 152}, {column, 22}}, wifiTitleText, 16, true, pf::TextAlignment::Center);
        wifiMessage =
            makeMiniDiscoveryLabel({{leftX, 176}, {column, 36}}, wifiText, 12, false, pf::TextAlignment::Center);
        wifiMessage2 =
            makeMiniDiscoveryLabel({{leftX, 212}, {column, 32}}, wifiText2, 12, false, pf::TextAlignment::Center);
        manual = makeMiniDiscoveryButton({{leftX + 8, 252}, {column - 16, 34}},
                                         TBLocalizedString("discovery/wifiManual"), 14);
        usbIcon = makeIcon({{rightX + column / 2 - 18, 112}, {36, 36}}, "signal_usb");
        usbTitle =
            makeMiniDiscoveryLabel({{rightX, 152}, {column, 22}}, usbTitleText, 16, true, pf::TextAlignment::Center);
        usbMessage =
            makeMiniDiscoveryLabel({{rightX, 176}, {column, 52}}, usbText, 12, false, pf::TextAlignment::Center);
        macInstall = makeMiniDiscoveryButton({{w / 2 - 130, h - 52}, {260, 36}},
                                             TBLocalizedString("discovery/connectInfo/macSetup"), 14);
    } else {
        const double column = dogCentre.x - radioSide / 2 - 20;
        title = makeMiniDiscoveryLabel({{12, 10}, {column, 24}}, "Looking for your Mac...", 17, true);
        subtitle = makeMiniDiscoveryLabel({{12, 34}, {column, 32}}, subtitleText, 11, false);
        warning = std::make_shared<pf::View>(pf::Rect{{dogCentre.x - 100, dogCentre.y - radioSide / 2 - 44}, {200, 40}});
        warning->addSubview(
            makeMiniDiscoveryLabel({{6, 0}, {188, 40}}, warningText, 11, false, pf::TextAlignment::Center));
        wifiIcon = makeIcon({{12, 80}, {26, 26}}, "signal_wifi_4");
        wifiTitle = makeMiniDiscoveryLabel({{46, 76}, {column - 34, 18}}, wifiTitleText, 13, true);
        wifiMessage = makeMiniDiscoveryLabel({{46, 94}, {column - 34, 30}}, wifiText, 10, false);
        wifiMessage2 = makeMiniDiscoveryLabel({{46, 124}, {column - 34, 26}}, wifiText2, 10, false);
        manual = makeMiniDiscoveryButton({{46, 152}, {std::min(200.0, column - 34), 28}},
                                         TBLocalizedString("discovery/wifiManual"), 11);
        usbIcon = makeIcon({{12, 196}, {26, 26}}, "signal_usb");
        usbTitle = makeMiniDiscoveryLabel({{46, 192}, {column - 34, 18}}, usbTitleText, 13, true);
        usbMessage = makeMiniDiscoveryLabel({{46, 210}, {column - 34, 30}}, usbText, 10, false);
        macInstall = makeMiniDiscoveryButton({{12, h - 42}, {std::min(230.0, column), 30}},
                                             TBLocalizedString("discovery/connectInfo/macSetup"), 11);
    }
    auto star = makeMiniDiscoveryButton({{w - 132, h - 44}, {32, 32}}, "★", 20);
    auto facebook = makeMiniDiscoveryButton({{w - 92, h - 44}, {32, 32}}, "f", 20);
    auto twitter = makeMiniDiscoveryButton({{w - 52, h - 44}, {32, 32}}, "t", 20);
    for (const auto& b : {star, facebook, twitter}) {
        b->setTitleColor(TBAppearance::defaultRedColor(), pf::ControlStateNormal);
    }
    for (const auto& v : std::vector<std::shared_ptr<pf::View>>{title, subtitle, warning, wifiIcon, wifiTitle,
                                                                wifiMessage, wifiMessage2, manual, usbIcon, usbTitle,
                                                                usbMessage, macInstall, star, facebook, twitter})
        root->addSubview(v);

    o.titleLabel = title;
    o.subtitleLabel = subtitle;
    o.warningParingView = warning;
    o.dogImageView = dog;
    o.radioSignalView = radio;
    o.macInstallButton = macInstall;
    o.wifiImageView = wifiIcon;
    o.wifiTitleLabel = wifiTitle;
    o.wifiMessageLabel = wifiMessage;
    o.wifiMessageLabel2 = wifiMessage2;
    o.wifiManualButton = manual;
    o.usbImageView = usbIcon;
    o.usbTitleLabel = usbTitle;
    o.usbMessageLabel = usbMessage;
    o.facebookButton = facebook;
    o.twitterButton = twitter;
    screen->setStarButton_(star);
    owner.setView(root);

    auto self = owner.shared_from_this();
    macInstall->addTarget(self, "macInstallButtonAction:", pf::ControlEventTouchUpInside);
    manual->addTarget(self, "wifiManualButtonAction:", pf::ControlEventTouchUpInside);
    facebook->addTarget(self, "facebookButtonAction:", pf::ControlEventTouchUpInside);
    twitter->addTarget(self, "twitterButtonAction:", pf::ControlEventTouchUpInside);
    star->addTarget(self, "starButtonAction:", pf::ControlEventTouchUpInside);
}

void registerLayouts() {
    for (const std::string& name : {std::string(kLayout), pf::InterfaceLayouts::variantName(kLayout, "667x375"),
                                    pf::InterfaceLayouts::variantName(kLayout, "480x320")})
        if (!pf::InterfaceLayouts::hasLayout(name)) pf::InterfaceLayouts::registerLayout(name, buildMiniDiscovery);
}

template <class T>
void checkOutlet(const std::weak_ptr<T>& outlet, const char* name) {
    if (!outlet.lock()) TBAssert(false, "%s is nil", name);
}

}  // namespace

std::shared_ptr<TBDiscoveryViewController_mini> TBDiscoveryViewController_mini::create() {
    auto screen = std::make_shared<TBDiscoveryViewController_mini>();
    screen->view();
    return screen;
}

TBDiscoveryViewController_mini::TBDiscoveryViewController_mini()
    : TBDiscoveryViewController(TBFirstRunPage::layoutNameForClass(kLayout)) {}

TBDiscoveryViewController_mini::~TBDiscoveryViewController_mini() {
    if (auto radio = _o.radioSignalView.lock()) radio->stopAnimation();
}

pf::Point TBDiscoveryViewController_mini::dogCenterOffset() {
    const double width = TBAppearance::landscapeScreenSize().width;
    if (width >= 666) return {0, 0};
    if (width >= 568) return {103, 0};
    return {109, 0};
}

double TBDiscoveryViewController_mini::dogScale() { return TBAppearance::landscapeScreenSize().width >= 666 ? 1.0 : 0.8; }

const std::vector<std::string>& TBDiscoveryViewController_mini::excludedActivityTypes() {
    static const std::vector<std::string> types = {
        pf::kActivityTypeMessage,         pf::kActivityTypeMail,          pf::kActivityTypePrint,
        pf::kActivityTypeCopyToPasteboard, pf::kActivityTypeAssignToContact, pf::kActivityTypeSaveToCameraRoll,
        pf::kActivityTypeAddToReadingList, pf::kActivityTypePostToFlickr,  pf::kActivityTypePostToVimeo,
        pf::kActivityTypeAirDrop,
    };
    return types;
}

void TBDiscoveryViewController_mini::loadView() {
    registerLayouts();
    TBDiscoveryViewController::loadView();
}

void TBDiscoveryViewController_mini::viewDidLoad() {
    TBDiscoveryViewController::viewDidLoad();
    std::weak_ptr<TBDiscoveryViewController_mini> weak = sharedAs<TBDiscoveryViewController_mini>();
    auto bind = [this, weak](const char* name, void (TBDiscoveryViewController_mini::*method)(pf::Object*)) {
        registerScreenAction_(name, [weak, method](pf::Object* sender) {
            if (auto self = weak.lock()) ((*self).*method)(sender);
        });
    };
    bind("macInstallButtonAction:", &TBDiscoveryViewController_mini::macInstallButtonAction);
    bind("wifiManualButtonAction:", &TBDiscoveryViewController_mini::wifiManualButtonAction);
    bind("twitterButtonAction:", &TBDiscoveryViewController_mini::twitterButtonAction);
    bind("facebookButtonAction:", &TBDiscoveryViewController_mini::facebookButtonAction);
    registerScreenAction_("starButtonAction:", [weak](pf::Object* sender) {
        if (auto self = weak.lock()) self->starButtonAction(sender);
    });

    const pf::Color background = pf::Color::whiteColor();
    view()->setBackgroundColor(background);
    TBAppearance::applyColor(TBAppearance::defaultGrayColor(), _o.wifiImageView.lock().get());
    TBAppearance::applyColor(TBAppearance::defaultGrayColor(), _o.usbImageView.lock().get());

    checkOutlet(_o.warningParingView, "_warningParingView");
    if (auto warning = _o.warningParingView.lock()) {
        warning->setHidden(true);
        warning->setBackgroundColor(background);
        warning->layer()->setBorderColor(TBAppearance::defaultRedColor());
        warning->layer()->setBorderWidth(1);
        warning->layer()->setCornerRadius(TBAppearance::defaultCornerRadius());
        TBAppearance::applyLabelColor(TBAppearance::defaultRedColor(), warning.get());
    }
    checkOutlet(_o.titleLabel, "_titleLabel");
    checkOutlet(_o.wifiTitleLabel, "_wifiTitleLabel");
    checkOutlet(_o.usbTitleLabel, "_usbTitleLabel");
    for (auto* l : {&_o.titleLabel, &_o.wifiTitleLabel, &_o.usbTitleLabel})
        if (auto label = l->lock()) label->setTextColor(TBAppearance::activeTextColor());
    checkOutlet(_o.subtitleLabel, "_subtitleLabel");
    checkOutlet(_o.wifiMessageLabel, "_wifiMessageLabel");
    checkOutlet(_o.usbMessageLabel, "_usbMessageLabel");
    // The second Wi-Fi line is optional.
    for (auto* l : {&_o.subtitleLabel, &_o.wifiMessageLabel, &_o.usbMessageLabel, &_o.wifiMessageLabel2})
        if (auto label = l->lock()) label->setTextColor(TBAppearance::activeTextColor().withAlpha(0.6));

    checkOutlet(_o.macInstallButton, "_macInstallButton");
    checkOutlet(_o.wifiManualButton, "_wifiManualButton");
    __applyStyleToButton(_o.macInstallButton.lock().get());
    __applyStyleToButton(_o.wifiManualButton.lock().get());
    if (auto mac = _o.macInstallButton.lock()) mac->layer()->setCornerRadius(kMacInstallCornerRadius);

    checkOutlet(_o.facebookButton, "_facebookButton");
    checkOutlet(_o.twitterButton, "_twitterButton");
    for (const auto& b : {_o.facebookButton.lock(), _o.twitterButton.lock(), starButton()})
        if (b) TBAppearance::applyColor(TBAppearance::defaultRedColor(), b.get());
}

void TBDiscoveryViewController_mini::__applyStyleToButton(pf::Button* button) {
    if (!button) return;
    button->setTitleColor(TBAppearance::defaultRedColor(), pf::ControlStateNormal);
    button->layer()->setBorderColor(TBAppearance::defaultRedColor());
    button->layer()->setBorderWidth(1);
    button->layer()->setCornerRadius(TBAppearance::defaultCornerRadius());
    button->setBackgroundColor(view()->backgroundColor());
}

void TBDiscoveryViewController_mini::setPendingParing(bool pending) {
    TBDiscoveryViewController::setPendingParing(pending);
    if (auto warning = _o.warningParingView.lock()) warning->setHidden(!pending);
    if (auto title = _o.titleLabel.lock()) title->setText(pending ? "Connecting..." : "Looking for your Mac...");
}

void TBDiscoveryViewController_mini::viewDidAppear(bool animated) {
    TBDiscoveryViewController::viewDidAppear(animated);
    if (auto dog = _o.dogImageView.lock()) {
        const pf::Point centre = dog->superview() ? dog->superview()->convertPointTo(dog->center(), view().get())
                                                  : dog->center();
        const pf::Rect bounds = view()->bounds();
        TBLog(TB_FUNC, "dog diff {%g, %g}", centre.x - (bounds.origin.x + bounds.size.width / 2),
              centre.y - (bounds.origin.y + bounds.size.height / 2));
    }
    if (auto radio = _o.radioSignalView.lock()) radio->startAnimation();
}

void TBDiscoveryViewController_mini::viewDidDisappear(bool animated) {
    TBDiscoveryViewController::viewDidDisappear(animated);
    if (auto radio = _o.radioSignalView.lock()) radio->stopAnimation();
}

void TBDiscoveryViewController_mini::macInstallButtonAction(pf::Object* sender) {
    __invokeTarget(macInstallTarget(), _macInstallAction, sender);
}

void TBDiscoveryViewController_mini::wifiManualButtonAction(pf::Object* sender) {
    __invokeTarget(wifiManualTarget(), _wifiManualAction, sender);
}

void TBDiscoveryViewController_mini::twitterButtonAction(pf::Object* sender) { __shareButtonAction(sender); }
void TBDiscoveryViewController_mini::facebookButtonAction(pf::Object* sender) { __shareButtonAction(sender); }

void TBDiscoveryViewController_mini::__shareButtonAction(pf::Object* sender) {
    std::vector<pf::ShareItem> items(3);
    items[0].text = kShareText;
    items[1].url = std::string(TBAppDefaultWebsiteURLString) + "/";
    items[2].image = TBMiniSocialSharingImage();
    auto sheet = std::make_shared<pf::ActivityViewController>(std::move(items));
    sheet->setExcludedActivityTypes(excludedActivityTypes());
    auto& popover = sheet->popoverPresentationController();
    if (auto* view = dynamic_cast<pf::View*>(sender)) {
        popover.setSourceView(view->sharedAs<pf::View>());
        popover.setSourceRect(view->bounds());
    }
    popover.setPermittedArrowDirections(pf::PopoverArrowDirectionDown);
    if (auto root = TBRootViewController::globalInstance()) root->presentViewController(sheet, true);
    else TBLogError(TB_FUNC, "No root view controller to present the share sheet");
}
