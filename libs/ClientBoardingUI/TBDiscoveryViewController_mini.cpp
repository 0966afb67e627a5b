/*
 * Builds and lays out the small-screen discovery screen, which asks the user to connect this
 * device to the desktop app over Wi-Fi or USB. The builder registered under the screen's layout
 * names creates the views, stores them as weak outlets and registers a size rule. Because of that
 * rule, `viewWillLayoutSubviews` recomputes every frame from the view's current size, choosing a
 * large or small arrangement. `viewDidLoad` then styles those outlets and maps the button selector
 * names to member functions. `viewDidAppear` and `viewDidDisappear` start and stop the radio
 * pulse. The share buttons open a share sheet anchored to the tapped button.
 */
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

// Where the logo stands relative to the middle of the screen, and its scale, by the landscape width.
pf::Point dogOffsetFor(double width) {
    // Example: a width of 600 fails the first test and passes the second, so the logo sits 103
    // points right of centre. `dogScaleFor(600)` gives 0.8. Widths of 666 and over keep the logo
    // centred at full size.
    if (width >= 666) return {0, 0};
    if (width >= 568) return {103, 0};
    return {109, 0};
}
double dogScaleFor(double width) { return width >= 666 ? 1.0 : 0.8; }

// The outlets are weak, so each helper locks first and silently skips a view that is gone or was
// never set.
void place(const std::weak_ptr<pf::View>& weak, const pf::Rect& frame) {
    if (auto v = weak.lock()) v->setFrame(frame);
}
void placeLabel(const std::weak_ptr<pf::Label>& weak, const pf::Rect& frame, double size, bool bold,
                pf::TextAlignment alignment = pf::TextAlignment::Left) {
    auto label = weak.lock();
    if (!label) return;
    label->setFrame(frame);
    label->setFont(bold ? pf::Font::boldSystemFont(size) : pf::Font::systemFont(size));
    label->setTextAlignment(alignment);
}
void placeButton(const std::weak_ptr<pf::Button>& weak, const pf::Rect& frame, double fontSize) {
    auto button = weak.lock();
    if (!button) return;
    button->setFrame(frame);
    button->titleLabel()->setFont(pf::Font::systemFont(fontSize));
}

// The screen's two layouts for a view of `size`, made again whenever the view changes size: the
// large one has the logo in the middle between the Wi-Fi and USB panels; the small one has the logo
// to the right of a column holding the texts and the panels.
void placeMiniDiscovery(TBDiscoveryViewController_mini& screen, pf::Size size) {
    // Example, 667x375: `big` is true, the offset is {0, 0} and the scale is 1, so the logo centre
    // is (333.5, 187.5) and the signal is 200 points square. `column` becomes 189.5, `leftX` is 20
    // and `rightX` is 457.5.
    const double w = size.width, h = size.height;
    // The larger side is used, so portrait and landscape sizes of the same screen pick the same
    // arrangement. The 666 threshold matches `dogOffsetFor`, so the large arrangement always has
    // the logo centred at scale 1.
    const bool big = std::max(w, h) >= 666;
    const auto& o = screen.outlets();

    const pf::Point offset = dogOffsetFor(std::max(w, h));
    const double scale = dogScaleFor(std::max(w, h));
    const pf::Point dogCentre{w / 2 + offset.x, h / 2 + offset.y};
    const double dogSide = 100 * scale, radioSide = 200 * scale;
    place(o.radioSignalView, {{dogCentre.x - radioSide / 2, dogCentre.y - radioSide / 2}, {radioSide, radioSide}});
    place(o.dogImageView, {{dogCentre.x - dogSide / 2, dogCentre.y - dogSide / 2}, {dogSide, dogSide}});

    // The warning's text is taken as its first subview. If that subview is missing or is not a
    // label, `warningText` is null and `placeLabel` does nothing with it.
    const std::shared_ptr<pf::View> warning = o.warningParingView.lock();
    const std::shared_ptr<pf::Label> warningText =
        warning && !warning->subviews().empty() ? std::dynamic_pointer_cast<pf::Label>(warning->subviews().front())
                                                : nullptr;
    if (big) {
        placeLabel(o.titleLabel, {{20, 14}, {w - 40, 28}}, 20, true, pf::TextAlignment::Center);
        placeLabel(o.subtitleLabel, {{40, 42}, {w - 80, 20}}, 13, false, pf::TextAlignment::Center);
        place(o.warningParingView, {{w / 2 - 180, 68}, {360, 30}});
        placeLabel(warningText, {{8, 0}, {344, 30}}, 12, false, pf::TextAlignment::Center);
        // Each panel ends 24 points before the 120-point half of the full-scale signal, so the two
        // panels never reach into the logo's circle.
        const double column = w / 2 - 120 - 24;  // each panel beside the logo's signal
        const double leftX = 20, rightX = w - 20 - column;
        place(o.wifiImageView, {{leftX + column / 2 - 18, 112}, {36, 36}});
        placeLabel(o.wifiTitleLabel, {{leftX, 152}, {column, 22}}, 16, true, pf::TextAlignment::Center);
        placeLabel(o.wifiMessageLabel, {{leftX, 176}, {column, 36}}, 12, false, pf::TextAlignment::Center);
        placeLabel(o.wifiMessageLabel2, {{leftX, 212}, {column, 32}}, 12, false, pf::TextAlignment::Center);
        placeButton(o.wifiManualButton, {{leftX + 8, 252}, {column - 16, 34}}, 14);
        place(o.usbImageView, {{rightX + column / 2 - 18, 112}, {36, 36}});
        placeLabel(o.usbTitleLabel, {{rightX, 152}, {column, 22}}, 16, true, pf::TextAlignment::Center);
        placeLabel(o.usbMessageLabel, {{rightX, 176}, {column, 52}}, 12, false, pf::TextAlignment::Center);
        placeButton(o.macInstallButton, {{w / 2 - 130, h - 52}, {260, 36}}, 14);
    } else {
        // The column ends 20 points left of the signal's circle. Example, 568x320: the logo centre
        // x is 284 + 103 = 387 and `radioSide` is 160, so `column` is 287. Panel texts are then
        // 253 wide and the Wi-Fi button is capped at 200.
        const double column = dogCentre.x - radioSide / 2 - 20;
        placeLabel(o.titleLabel, {{12, 10}, {column, 24}}, 17, true);
        placeLabel(o.subtitleLabel, {{12, 34}, {column, 32}}, 11, false);
        // The warning sits centred over the logo, 44 points above the top of the signal circle.
        place(o.warningParingView, {{dogCentre.x - 100, dogCentre.y - radioSide / 2 - 44}, {200, 40}});
        placeLabel(warningText, {{6, 0}, {188, 40}}, 11, false, pf::TextAlignment::Center);
        place(o.wifiImageView, {{12, 80}, {26, 26}});
        placeLabel(o.wifiTitleLabel, {{46, 76}, {column - 34, 18}}, 13, true);
        placeLabel(o.wifiMessageLabel, {{46, 94}, {column - 34, 30}}, 10, false);
        placeLabel(o.wifiMessageLabel2, {{46, 124}, {column - 34, 26}}, 10, false);
        placeButton(o.wifiManualButton, {{46, 152}, {std::min(200.0, column - 34), 28}}, 11);
        place(o.usbImageView, {{12, 196}, {26, 26}});
        placeLabel(o.usbTitleLabel, {{46, 192}, {column - 34, 18}}, 13, true);
        placeLabel(o.usbMessageLabel, {{46, 210}, {column - 34, 30}}, 10, false);
        placeButton(o.macInstallButton, {{12, h - 42}, {std::min(230.0, column), 30}}, 11);
    }
    // The three round buttons are always pinned 40 points apart at the bottom right, whichever
    // arrangement is used.
    placeButton(screen.starButton(), {{w - 132, h - 44}, {32, 32}}, 20);
    placeButton(o.facebookButton, {{w - 92, h - 44}, {32, 32}}, 20);
    placeButton(o.twitterButton, {{w - 52, h - 44}, {32, 32}}, 20);
}

// This is the layout builder for every name in `registerLayouts`. It does nothing if the owner is
// not this screen class. Frames and fonts set here are placeholders, because `placeMiniDiscovery`
// sets the real ones right after the views are created.
void buildMiniDiscovery(pf::ViewController& owner) {
    auto* screen = dynamic_cast<TBDiscoveryViewController_mini*>(&owner);
    if (!screen) return;
    const pf::Size size = TBAppearance::landscapeScreenSize();
    // The root starts at the landscape screen size. The size rule registered below re-lays it
    // whenever the real bounds differ.
    auto root = std::make_shared<pf::View>(pf::Rect{{0, 0}, size});
    auto& o = screen->outlets_();

    auto radio = std::make_shared<TBRadioSignalView>(pf::Rect{});
    auto dog = std::make_shared<pf::ImageView>(pf::Rect{});
    dog->setImage(TBMiniDogHeadImage());
    radio->setSignalColor(TBAppearance::defaultRedColor());
    // The signal is added before the logo, so the logo is stacked above it.
    root->addSubview(radio);
    root->addSubview(dog);

    auto label = [](const std::string& text) { return makeMiniDiscoveryLabel({}, text, 12, false); };
    auto title = label("Looking for your Mac...");
    auto subtitle = label(TBLocalizedString("miniDiscovery/subtitle", "open the desktop app first"));
    auto warning = std::make_shared<pf::View>(pf::Rect{});
    warning->addSubview(label(TBLocalizedString("miniDiscovery/pairingWarning", "accept the pairing")));
    auto wifiIcon = makeIcon({}, "signal_wifi_4");
    auto wifiTitle = label(TBLocalizedString("miniDiscovery/wifi/title", "the Wi-Fi panel's title"));
    auto wifiMessage = label(TBLocalizedString("miniDiscovery/wifi/message", "how to connect over Wi-Fi"));
    auto wifiMessage2 = label(TBLocalizedString("miniDiscovery/wifi/message2", "the Wi-Fi panel's second line"));
    auto manual = makeMiniDiscoveryButton({}, TBLocalizedString("discovery/wifiManual"), 12);
    auto usbIcon = makeIcon({}, "signal_usb");
    auto usbTitle = label(TBLocalizedString("miniDiscovery/usb/title", "the USB panel's title"));
    auto usbMessage = label(TBLocalizedString("miniDiscovery/usb/message", "how to connect by cable"));
    auto macInstall = makeMiniDiscoveryButton({}, TBLocalizedString("discovery/connectInfo/macSetup"), 12);
    auto star = makeMiniDiscoveryButton({}, "★", 20);
    auto facebook = makeMiniDiscoveryButton({}, "f", 20);
    auto twitter = makeMiniDiscoveryButton({}, "t", 20);
    for (const auto& b : {star, facebook, twitter}) {
        b->setTitleColor(TBAppearance::defaultRedColor(), pf::ControlStateNormal);
    }
    // The root view is the only strong owner of these views; the outlets set next only hold weak
    // references.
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
    // The star button is stored through its own setter rather than in the outlets struct, which is
    // why `placeMiniDiscovery` reads it with `starButton()`.
    screen->setStarButton_(star);
    placeMiniDiscovery(*screen, size);
    // The rules live as long as the screen that holds them.
    screen->sizeRules_().add([screen](pf::Size s) { placeMiniDiscovery(*screen, s); });
    owner.setView(root);

    // The selector names must match those registered in `viewDidLoad`, or a tap finds no action.
    auto self = owner.shared_from_this();
    macInstall->addTarget(self, "macInstallButtonAction:", pf::ControlEventTouchUpInside);
    manual->addTarget(self, "wifiManualButtonAction:", pf::ControlEventTouchUpInside);
    facebook->addTarget(self, "facebookButtonAction:", pf::ControlEventTouchUpInside);
    twitter->addTarget(self, "twitterButtonAction:", pf::ControlEventTouchUpInside);
    star->addTarget(self, "starButtonAction:", pf::ControlEventTouchUpInside);
}

// The base name and both size variants all map to this same builder. Names that are already
// registered are left alone, so repeated view loads register each name only once.
void registerLayouts() {
    for (const std::string& name : {std::string(kLayout), pf::InterfaceLayouts::variantName(kLayout, "667x375"),
                                    pf::InterfaceLayouts::variantName(kLayout, "480x320")})
        if (!pf::InterfaceLayouts::hasLayout(name)) pf::InterfaceLayouts::registerLayout(name, buildMiniDiscovery);
}

// Asserts when the outlet has expired or was never filled by the builder.
template <class T>
void checkOutlet(const std::weak_ptr<T>& outlet, const char* name) {
    if (!outlet.lock()) TBAssert(false, "%s is nil", name);
}

}  // namespace

// `view()` is requested before the screen is returned.
std::shared_ptr<TBDiscoveryViewController_mini> TBDiscoveryViewController_mini::create() {
    auto screen = std::make_shared<TBDiscoveryViewController_mini>();
    screen->view();
    return screen;
}

TBDiscoveryViewController_mini::TBDiscoveryViewController_mini()
    : TBDiscoveryViewController(TBFirstRunPage::layoutNameForClass(kLayout)) {}

TBDiscoveryViewController_mini::~TBDiscoveryViewController_mini() {
    // Stops the pulse timer in case the signal view outlives this controller inside a retained
    // view tree.
    if (auto radio = _o.radioSignalView.lock()) radio->stopAnimation();
}

// Both static helpers read the landscape screen width, the same figure `placeMiniDiscovery` gets
// from the larger side of the view.
pf::Point TBDiscoveryViewController_mini::dogCenterOffset() {
    return dogOffsetFor(TBAppearance::landscapeScreenSize().width);
}

double TBDiscoveryViewController_mini::dogScale() { return dogScaleFor(TBAppearance::landscapeScreenSize().width); }

const std::vector<std::string>& TBDiscoveryViewController_mini::excludedActivityTypes() {
    // The list is built on the first call, and every call returns the same vector.
    static const std::vector<std::string> types = {
        pf::kActivityTypeMessage,         pf::kActivityTypeMail,          pf::kActivityTypePrint,
        pf::kActivityTypeCopyToPasteboard, pf::kActivityTypeAssignToContact, pf::kActivityTypeSaveToCameraRoll,
        pf::kActivityTypeAddToReadingList, pf::kActivityTypePostToFlickr,  pf::kActivityTypePostToVimeo,
        pf::kActivityTypeAirDrop,
    };
    return types;
}

void TBDiscoveryViewController_mini::loadView() {
    // The builders must be registered before the base class's `loadView` runs.
    registerLayouts();
    TBDiscoveryViewController::loadView();
}

void TBDiscoveryViewController_mini::viewDidLoad() {
    TBDiscoveryViewController::viewDidLoad();
    std::weak_ptr<TBDiscoveryViewController_mini> weak = sharedAs<TBDiscoveryViewController_mini>();
    // The actions capture a weak pointer, so the registered callbacks do not keep the screen
    // alive. Once the screen is gone, a tap does nothing.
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

    // This colour must be on the view before `__applyStyleToButton` runs, because that method
    // copies `view()->backgroundColor()` into each button.
    const pf::Color background = pf::Color::whiteColor();
    view()->setBackgroundColor(background);
    TBAppearance::applyColor(TBAppearance::defaultGrayColor(), _o.wifiImageView.lock().get());
    TBAppearance::applyColor(TBAppearance::defaultGrayColor(), _o.usbImageView.lock().get());

    checkOutlet(_o.warningParingView, "_warningParingView");
    if (auto warning = _o.warningParingView.lock()) {
        // The warning starts hidden; `setPendingParing(true)` shows it.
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
    // This runs after `__applyStyleToButton` so that this radius replaces the default one set
    // there.
    if (auto mac = _o.macInstallButton.lock()) mac->layer()->setCornerRadius(kMacInstallCornerRadius);

    checkOutlet(_o.facebookButton, "_facebookButton");
    checkOutlet(_o.twitterButton, "_twitterButton");
    for (const auto& b : {_o.facebookButton.lock(), _o.twitterButton.lock(), starButton()})
        if (b) TBAppearance::applyColor(TBAppearance::defaultRedColor(), b.get());
}

void TBDiscoveryViewController_mini::viewWillLayoutSubviews() {
    TBDiscoveryViewController::viewWillLayoutSubviews();
    _sizeRules.apply(view()->bounds().size);
}

void TBDiscoveryViewController_mini::__applyStyleToButton(pf::Button* button) {
    if (!button) return;
    button->setTitleColor(TBAppearance::defaultRedColor(), pf::ControlStateNormal);
    button->layer()->setBorderColor(TBAppearance::defaultRedColor());
    button->layer()->setBorderWidth(1);
    button->layer()->setCornerRadius(TBAppearance::defaultCornerRadius());
    button->setBackgroundColor(view()->backgroundColor());
}

// The base class is updated first, then the warning is shown only while pairing is pending and the
// title text is switched to match.
void TBDiscoveryViewController_mini::setPendingParing(bool pending) {
    TBDiscoveryViewController::setPendingParing(pending);
    if (auto warning = _o.warningParingView.lock()) warning->setHidden(!pending);
    if (auto title = _o.titleLabel.lock()) title->setText(pending ? "Connecting..." : "Looking for your Mac...");
}

void TBDiscoveryViewController_mini::viewDidAppear(bool animated) {
    TBDiscoveryViewController::viewDidAppear(animated);
    if (auto dog = _o.dogImageView.lock()) {
        // The logo's centre is converted from its superview into the root view's coordinates
        // before it is compared with the root's centre. In the large arrangement the logged
        // difference should be about zero.
        const pf::Point centre = dog->superview() ? dog->superview()->convertPointTo(dog->center(), view().get())
                                                  : dog->center();
        const pf::Rect bounds = view()->bounds();
        TBLog(TB_FUNC, "dog diff {%g, %g}", centre.x - (bounds.origin.x + bounds.size.width / 2),
              centre.y - (bounds.origin.y + bounds.size.height / 2));
    }
    // `startAnimation` returns early when a timer already runs, so repeated appearances never
    // stack timers.
    if (auto radio = _o.radioSignalView.lock()) radio->startAnimation();
}

void TBDiscoveryViewController_mini::viewDidDisappear(bool animated) {
    TBDiscoveryViewController::viewDidDisappear(animated);
    if (auto radio = _o.radioSignalView.lock()) radio->stopAnimation();
}

void TBDiscoveryViewController_mini::macInstallButtonAction(pf::Object* sender) {
    // The button's action is forwarded to the target and action held by the base class.
    __invokeTarget(macInstallTarget(), _macInstallAction, sender);
}

void TBDiscoveryViewController_mini::wifiManualButtonAction(pf::Object* sender) {
    __invokeTarget(wifiManualTarget(), _wifiManualAction, sender);
}

void TBDiscoveryViewController_mini::twitterButtonAction(pf::Object* sender) { __shareButtonAction(sender); }
void TBDiscoveryViewController_mini::facebookButtonAction(pf::Object* sender) { __shareButtonAction(sender); }

void TBDiscoveryViewController_mini::__shareButtonAction(pf::Object* sender) {
    // Three items are shared: the share text, the default website with a trailing slash, and the
    // mini social image.
    std::vector<pf::ShareItem> items(3);
    items[0].text = kShareText;
    items[1].url = std::string(TBAppDefaultWebsiteURLString) + "/";
    items[2].image = TBMiniSocialSharingImage();
    auto sheet = std::make_shared<pf::ActivityViewController>(std::move(items));
    sheet->setExcludedActivityTypes(excludedActivityTypes());
    auto& popover = sheet->popoverPresentationController();
    // The popover is anchored to the tapped view only when the sender is a view; otherwise no
    // source is set.
    if (auto* view = dynamic_cast<pf::View*>(sender)) {
        popover.setSourceView(view->sharedAs<pf::View>());
        popover.setSourceRect(view->bounds());
    }
    popover.setPermittedArrowDirections(pf::PopoverArrowDirectionDown);
    // Without a global root controller the sheet is never shown, and only an error is logged.
    if (auto root = TBRootViewController::globalInstance()) root->presentViewController(sheet, true);
    else TBLogError(TB_FUNC, "No root view controller to present the share sheet");
}
