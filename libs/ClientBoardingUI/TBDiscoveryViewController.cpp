/*
 * Builds and runs the tablet discovery screen: a red face with the logo, its pulsing signal, a
 * title and the connect buttons, plus a dark "connect info" panel that slides in from the right.
 * buildDiscoveryLayout makes every view in code and records them as outlets. It also records two
 * sets of size rules that place everything again at each layout pass. Three layout states,
 * switched by __setActiveConstraints, move the logo, the help button and the panel between the
 * face and the panel. The entrance, panel and exit animations go through these states, and a run
 * counter drops panel steps that Back or a newer entrance has replaced. The panel also presents
 * the desktop-install page with its own slide-down and slide-up transitions.
 */
#include "ClientBoardingUI/TBDiscoveryViewController.h"

#include <algorithm>
#include <cmath>

#include "ClientBoardingUI/TBRootViewController.h"

#include "ClientBoardingUI/TBBoardingSetupViewController.h"

#include "Connectivity/Interface/Net/Client/TBReachability.h"
#include "ClientBoardingUI/TBViewAlpha.h"
#include "CorvaKit/Utils/TBLog.h"
#include "L10n/Foundation/TBL10n.h"
#include "Platform/UI/Animation.h"
#include "Platform/Foundation/AppInfo.h"
#include "Platform/UI/Image.h"
#include "Platform/Foundation/Notifications.h"
#include "Platform/UI/Path.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Devices/WiFiNetwork.h"
#include "ReviewSystem/TBReviewSystem.h"
#include "SharedUI/TBAppearance.h"

namespace {

// Only the key's presence counts, whatever value it holds; the same test picks both the step
// length and the entrance's total length.
bool fastDiscoveryAnimations() { return pf::UserDefaults::standard().contains(TBDiscoveryFastAnimationsKey); }
// Seconds per animation step: 1.0 normally, 0.1 with fast animations. Every fade and slide below
// scales with it.
double step() { return fastDiscoveryAnimations() ? 0.1 : 1.0; }

using Attr = pf::LayoutAttribute;

// Reads as a.aa = b.ba × multiplier + constant; the layout below uses multiplier 0 to fix an
// attribute at an absolute constant.
std::shared_ptr<pf::LayoutConstraint> pin(const std::shared_ptr<pf::View>& a, Attr aa, const std::shared_ptr<pf::View>& b,
                                          Attr ba, double multiplier, double constant) {
    return pf::LayoutConstraint::create(a, aa, b, ba, multiplier, constant);
}

std::shared_ptr<pf::Button> makeDiscoveryButton(const pf::Rect& frame, const std::string& title) {
    // The frame is only the starting one; the size rules place the button again at the view's real
    // size.
    auto button = std::make_shared<pf::Button>(frame);
    button->setTitle(title, pf::ControlStateNormal);
    return button;
}

// A button's title in the largest font up to `pointSize` that fits its width (down to 70 %, below
// which a title is no longer read at a glance), so that a narrow panel keeps its titles whole.
void fitTitle(const std::weak_ptr<pf::View>& weak, double pointSize) {
    // The button is held weakly by the size rules, so a button that is already gone is skipped.
    auto button = std::dynamic_pointer_cast<pf::Button>(weak.lock());
    if (!button) return;
    const auto& label = button->titleLabel();
    pf::Font font = label->font();
    font.pointSize = pointSize;
    // The 12 points are kept as margin inside the button. Example: 17 pt, button 212 wide gives
    // room 200; a title 250 wide becomes floor(17 × 200 / 250) = 13 pt, and a title 400 wide is
    // held at the floor of 11.9 pt.
    const double room = button->bounds().size.width - 12, width = pf::measureText(label->text(), font).width;
    // A zero text width never scales, so an empty title keeps the full size.
    if (width > room && width > 0) font.pointSize = std::max(pointSize * 0.7, std::floor(pointSize * room / width));
    // The font is set, and layout requested, only when the size changes, so repeated layout passes
    // do no work.
    if (font.pointSize != label->font().pointSize) {
        label->setFont(font);
        button->setNeedsLayout();
    }
}

// The discovery screen's layout, made in code: the discovery face in the main view, the panel
// off screen to the right, the logo and the help button above both so they can move between
// them.
void buildDiscoveryLayout(TBDiscoveryViewController_iPad& screen) {
    // The screen's size is only a starting point; the size rules below set the real frames from
    // the view's bounds at every layout pass.
    const pf::Size size = pf::Screen::bounds().size;
    const double w = size.width, h = size.height;
    auto root = std::make_shared<pf::View>(pf::Rect{{0, 0}, size});
    root->setBackgroundColor(TBAppearance::defaultRedColor());
    auto& o = screen.outlets_();

    auto main = std::make_shared<pf::View>(pf::Rect{{0, 0}, size});
    root->addSubview(main);
    auto title = std::make_shared<pf::Label>(pf::Rect{{w / 2 - 250, h / 2 + 60}, {500, 40}});
    title->setText(TBLocalizedString("discovery/title", "what the tablet waits for"));
    title->setTextColor(pf::Color::whiteColor());
    title->setFont(pf::Font::boldSystemFont(26));
    title->setTextAlignment(pf::TextAlignment::Center);
    title->setAlpha(0);
    main->addSubview(title);
    auto connectInfo = makeDiscoveryButton({{w / 2 - 110, h / 2 + 120}, {220, 44}},
                                           TBLocalizedString("discovery/connectInfo", "how to connect"));
    connectInfo->setAlpha(0);
    main->addSubview(connectInfo);
    auto manual = makeDiscoveryButton({{w / 2 - 110, h / 2 + 176}, {220, 44}},
                                      TBLocalizedString("discovery/wifiManual", "connect by QR code"));
    manual->setAlpha(0);
    main->addSubview(manual);
    auto wifiIcon = std::make_shared<pf::ImageView>(pf::Rect{{24, h - 48}, {24, 24}});
    main->addSubview(wifiIcon);
    auto wifiName = std::make_shared<pf::Label>(pf::Rect{{56, h - 48}, {300, 24}});
    wifiName->setTextColor(pf::Color::whiteColor());
    main->addSubview(wifiName);
    // The star's corner radius and white tint are applied later, in the two viewDidLoad overrides.
    auto star = makeDiscoveryButton({{w - 64, h - 64}, {40, 40}}, "★");
    main->addSubview(star);

    // The panel takes 62 % of the width, up to 640 points. Example: w = 1024 gives 634.88; w =
    // 1366 gives 640.
    const double panelWidth = std::min(640.0, w * 0.62);
    // Starts with its left edge at x = w, just past the right edge, which is where layout state 0
    // keeps it.
    auto panel = std::make_shared<pf::View>(pf::Rect{{w, 0}, {panelWidth, h}});
    panel->setBackgroundColor(TBAppearance::defaultDarkGrayColor());
    root->addSubview(panel);
    auto panelTitle = std::make_shared<pf::Label>(pf::Rect{{40, 60}, {panelWidth - 80, 36}});
    panelTitle->setText(TBLocalizedString("discovery/connectInfo/title", "the panel's title"));
    panelTitle->setFont(pf::Font::boldSystemFont(24));
    panelTitle->setTextColor(pf::Color::whiteColor());
    panel->addSubview(panelTitle);
    auto panelSubtitle = std::make_shared<pf::Label>(pf::Rect{{40, 100}, {panelWidth - 80, 40}});
    panelSubtitle->setText(TBLocalizedString("discovery/connectInfo/subtitle", "the panel's subtitle"));
    panelSubtitle->setNumberOfLines(0);
    panelSubtitle->setTextColor(pf::Color::whiteColor());
    panel->addSubview(panelSubtitle);
    // The Wi-Fi way above the cable way, the separator between them.
    const double columnWidth = panelWidth - 80;
    auto wifiColumn = std::make_shared<pf::View>(pf::Rect{{40, 170}, {columnWidth, 120}});
    auto usbColumn = std::make_shared<pf::View>(pf::Rect{{40, 370}, {columnWidth, 120}});
    panel->addSubview(wifiColumn);
    panel->addSubview(usbColumn);
    auto separator = std::make_shared<TBDiscoverySeparatorLabel>(pf::Rect{{40, 300}, {columnWidth, 60}});
    panel->addSubview(separator);
    auto wifiColumnIcon = std::make_shared<pf::ImageView>(pf::Rect{{0, 0}, {64, 64}});
    auto usbColumnIcon = std::make_shared<pf::ImageView>(pf::Rect{{0, 0}, {64, 64}});
    wifiColumnIcon->setImage(pf::Image::named("discovery-wifi"));
    usbColumnIcon->setImage(pf::Image::named("discovery-usb"));
    wifiColumn->addSubview(wifiColumnIcon);
    usbColumn->addSubview(usbColumnIcon);
    auto wifiText = std::make_shared<pf::Label>(pf::Rect{{88, 0}, {columnWidth - 88, 80}});
    wifiText->setText(TBLocalizedString("discovery/connectInfo/wifi", "how to connect over Wi-Fi"));
    wifiText->setNumberOfLines(0);
    wifiText->setTextColor(pf::Color::whiteColor());
    wifiColumn->addSubview(wifiText);
    auto usbText = std::make_shared<pf::Label>(pf::Rect{{88, 0}, {columnWidth - 88, 80}});
    usbText->setText(TBLocalizedString("discovery/connectInfo/usb", "how to connect by cable"));
    usbText->setNumberOfLines(0);
    usbText->setTextColor(pf::Color::whiteColor());
    usbColumn->addSubview(usbText);
    auto macSetup = makeDiscoveryButton({{40, h - 200}, {panelWidth - 80, 36}},
                                        TBLocalizedString("discovery/connectInfo/macSetup", "install the desktop app"));
    auto panelManual = makeDiscoveryButton({{40, h - 150}, {(panelWidth - 100) / 2, 44}},
                                           TBLocalizedString("discovery/wifiManual", "connect by QR code"));
    auto back = makeDiscoveryButton({{60 + (panelWidth - 100) / 2, h - 150}, {(panelWidth - 100) / 2, 44}},
                                    TBLocalizedString("discovery/connectInfo/back", "close the panel"));
    panel->addSubview(macSetup);
    panel->addSubview(panelManual);
    panel->addSubview(back);

    // Added to root after the panel so it is drawn above it and can move over the panel in layout
    // states 1 and 2.
    auto logo = std::make_shared<pf::View>(pf::Rect{{w / 2 - 100, h / 2 - 180}, {200, 200}});
    logo->setAlpha(0);
    auto radio = std::make_shared<TBRadioSignalView>(pf::Rect{{0, 0}, {200, 200}});
    logo->addSubview(radio);
    // The product's logo in white on the red side: its nib, cut out, shows the red.
    auto mark = std::make_shared<pf::ImageView>(pf::Rect{{60, 60}, {80, 80}});
    mark->setImage(pf::Image::named("boarding-logo"));
    TBAppearance::applyColor(pf::Color::whiteColor(), mark.get());
    mark->setUserInteractionEnabled(false);
    logo->addSubview(mark);
    root->addSubview(logo);
    // Also added last, above the panel, because layout state 2 moves it to the panel's side.
    auto help = TBDiscoveryHelpButton::create({{w / 2 - 60, h - 80}, {120, 36}});
    help->setTitle(TBLocalizedString("discovery/help"), pf::ControlStateNormal);
    help->setTitleColor(pf::Color::whiteColor(), pf::ControlStateNormal);
    root->addSubview(help);

    // Everything placed again from the view's size at every size: on screens shorter than the
    // tablet's 768 points the vertical gaps close up (by `k`) so the controls stay apart and on screen.
    std::weak_ptr<pf::View> weakMain = main, weakTitle = title, weakConnect = connectInfo, weakManual = manual,
                            weakIcon = wifiIcon, weakName = wifiName, weakStar = star, weakPanel = panel,
                            weakPanelTitle = panelTitle, weakSubtitle = panelSubtitle, weakWifi = wifiColumn,
                            weakUsb = usbColumn, weakSeparator = separator, weakMac = macSetup,
                            weakPanelManual = panelManual, weakBack = back, weakWifiText = wifiText,
                            weakUsbText = usbText;
    // The rule captures only weak pointers, so the size rules keep no view alive. A view that is
    // gone is skipped by place.
    screen.sizeRules_().add([=](pf::Size s) {
        // k shrinks gaps on short screens only. Example: h = 600 gives k = 0.78125; h = 1024 is
        // clamped to 1; h = 300 is clamped to 0.5.
        const double w = s.width, h = s.height, k = std::clamp(h / 768, 0.5, 1.0);
        const double pw = std::min(640.0, w * 0.62), cw = pw - 80;
        auto place = [](const std::weak_ptr<pf::View>& weak, const pf::Rect& r) {
            if (auto v = weak.lock()) v->setFrame(r);
        };
        place(weakMain, {{0, 0}, s});
        // Example, h = 600: titleY = 300 + 46.875 = 346.875, and the 48-point floor wins over
        // 46.875, so connectY = 394.875.
        const double titleY = h / 2 + 60 * k, connectY = titleY + std::max(48.0, 60 * k);
        place(weakTitle, {{w / 2 - 250, titleY}, {500, 40}});
        place(weakConnect, {{w / 2 - 110, connectY}, {220, 44}});
        place(weakManual, {{w / 2 - 110, connectY + std::max(50.0, 56 * k)}, {220, 44}});
        place(weakIcon, {{24, h - 48}, {24, 24}});
        place(weakName, {{56, h - 48}, {300, 24}});
        place(weakStar, {{w - 64, h - 64}, {40, 40}});
        // The panel's place across is its constraints'; its size and contents are set here.
        if (auto p = weakPanel.lock()) p->setFrame({{p->frame().origin.x, 0}, {pw, h}});
        const double panelTitleY = 60 * k, subtitleY = panelTitleY + 40;
        double wifiY = subtitleY + 70 * k, separatorY = wifiY + 130 * k, usbY = separatorY + 70 * k;
        place(weakPanelTitle, {{40, panelTitleY}, {cw, 36}});
        // The subtitle as tall as its lines at this width, the ways below it.
        double subtitleHeight = 40;
        // A height of 0 leaves the height open, so the label reports what its wrapped lines need
        // at width cw.
        if (auto subtitle = weakSubtitle.lock()) subtitleHeight = std::max(40.0, subtitle->sizeThatFits({cw, 0}).height);
        place(weakSubtitle, {{40, subtitleY}, {cw, subtitleHeight}});
        // A wrapped subtitle pushes the Wi-Fi column down. Example, k = 1: subtitleY = 100, height
        // 80 gives wifiY = max(170, 188) = 188, then the separator at 318 and the cable column at
        // 388.
        wifiY = std::max(wifiY, subtitleY + subtitleHeight + 8);
        separatorY = wifiY + 130 * k;
        usbY = separatorY + 70 * k;
        place(weakWifi, {{40, wifiY}, {cw, 90}});
        place(weakSeparator, {{40, separatorY}, {cw, 60 * k}});
        place(weakUsb, {{40, usbY}, {cw, 90}});
        place(weakWifiText, {{88, 0}, {cw - 88, 80}});
        place(weakUsbText, {{88, 0}, {cw - 88, 80}});
        place(weakMac, {{40, h - 200 * k}, {cw, 36}});
        place(weakPanelManual, {{40, h - 150 * k}, {(pw - 100) / 2, 44}});
        place(weakBack, {{60 + (pw - 100) / 2, h - 150 * k}, {(pw - 100) / 2, 44}});
        // Titles are fitted after the frames are set, because fitTitle measures against each
        // button's new width.
        for (const auto& button : {weakConnect, weakManual, weakMac, weakPanelManual, weakBack})
            fitTitle(button, pf::Font::systemFont(17).pointSize);
    });

    // The constraints behind the outlets; the layout states switch them (none is active here).
    auto constraint = [](std::weak_ptr<pf::LayoutConstraint>& outlet, std::shared_ptr<pf::LayoutConstraint> c,
                         const std::shared_ptr<pf::View>& holder) {
        // Each constraint is owned by its holder view and starts inactive. The outlet only watches
        // it, so __setActiveConstraints must switch it on before it takes effect.
        holder->addConstraint(c);
        c->setActive(false);
        outlet = c;
        return c;
    };
    constraint(o.logoOnScreenXConstraint, pin(logo, Attr::CenterX, root, Attr::CenterX, 1, 0), root);
    constraint(o.logoOnScreenYConstraint, pin(logo, Attr::CenterY, root, Attr::CenterY, 1, -80), root);
    // Multiplier 0 fixes the logo's centre at the constant: the middle of the space left of the
    // panel. Example: w = 1024 gives (1024 − 634.88) / 2 = 194.56.
    auto logoX = constraint(o.logoConnectInfoXConstraint,
                            pin(logo, Attr::CenterX, root, Attr::CenterX, 0, (w - panelWidth) / 2), root);
    // Also absolute: the logo's centre sits 40 points above the screen's middle, near the face's
    // own −80 offset.
    auto logoY = constraint(o.logoConnectInfoYConstraint, pin(logo, Attr::CenterY, root, Attr::CenterY, 0, h / 2 - 40),
                            root);
    // Off screen: the panel's left edge on root's right edge. On screen: the panel's right edge on
    // root's right edge.
    constraint(o.connectInfoOffScreenXConstraint, pin(panel, Attr::Left, root, Attr::Right, 1, 0), root);
    constraint(o.connectInfoOnScreenXConstraint, pin(panel, Attr::Right, root, Attr::Right, 1, 0), root);
    constraint(o.helpButtonOnScreenXConstraint, pin(help, Attr::CenterX, root, Attr::CenterX, 1, 0), root);
    auto helpX = constraint(o.helpButtonConnectInfoXConstraint,
                            pin(help, Attr::CenterX, root, Attr::CenterX, 0, (w - panelWidth) / 2), root);
    auto helpY = constraint(o.helpButtonConnectInfoYConstraint, pin(help, Attr::Bottom, root, Attr::Bottom, 1, -120),
                            root);
    auto helpOnScreenY = constraint(o.helpButtonOnScreenYConstraint, pin(help, Attr::Bottom, root, Attr::Bottom, 1, -40),
                                    root);
    // Beside the panel, whatever the width; apart from the controls above, whatever the height.
    std::weak_ptr<pf::LayoutConstraint> weakLogoX = logoX, weakLogoY = logoY, weakHelpX = helpX, weakHelpY = helpY,
                                        weakHelpOnScreenY = helpOnScreenY;
    // The absolute constants above come from the build-time size, so this rule recomputes them
    // from each new size. A constant is written only when it differs, so an unchanged size touches
    // no constraint.
    screen.sizeRules_().add([=](pf::Size s) {
        const double k = std::clamp(s.height / 768, 0.5, 1.0), left = (s.width - std::min(640.0, s.width * 0.62)) / 2;
        auto set = [](const std::weak_ptr<pf::LayoutConstraint>& weak, double constant) {
            if (auto c = weak.lock(); c && c->constant() != constant) c->setConstant(constant);
        };
        set(weakLogoX, left);
        set(weakLogoY, s.height / 2 - 40);
        set(weakHelpX, left);
        set(weakHelpY, -120 * k);
        set(weakHelpOnScreenY, -40 * k);
    });
    // Each column has an initial constraint with its icon 60 points down and a final one at its
    // top. The panel entrance flips between the two to slide the content up.
    constraint(o.wifiContentViewInitialConstraint, pin(wifiColumnIcon, Attr::Top, wifiColumn, Attr::Top, 1, 60),
               wifiColumn);
    constraint(o.wifiContentViewFinalConstraint, pin(wifiColumnIcon, Attr::Top, wifiColumn, Attr::Top, 1, 0),
               wifiColumn);
    constraint(o.usbContentViewInitialConstraint, pin(usbColumnIcon, Attr::Top, usbColumn, Attr::Top, 1, 60),
               usbColumn);
    constraint(o.usbContentViewFinalConstraint, pin(usbColumnIcon, Attr::Top, usbColumn, Attr::Top, 1, 0),
               usbColumn);

    o.mainView = main;
    o.logoContainerView = logo;
    o.radioSignalView = radio;
    o.onScreenTitleLabel = title;
    o.onScreenConnectInfoButton = connectInfo;
    o.onScreenWifiManualConnectButton = manual;
    o.helpButton = help;
    o.wifiNetworkImageView = wifiIcon;
    o.wifiNetworkNameLabel = wifiName;
    o.connectInfoContainerView = panel;
    o.connectInfoWifiContainerView = wifiColumn;
    o.connectInfoSeparatorLabel = separator;
    o.connectInfoUsbContainerView = usbColumn;
    o.connectInfoTitleLabel = panelTitle;
    o.connectInfoSubtitleLabel = panelSubtitle;
    o.connectInfoMacSetupButton = macSetup;
    o.connectInfoBackButton = back;
    o.connectInfoWifiManualConnectButton = panelManual;
    o.wifiImageView = wifiColumnIcon;
    o.usbImageView = usbColumnIcon;
    // The star is kept by the screen's own setter and not among the layout outlets.
    screen.setStarButton_(star);
    // Only here does the screen get its view, after every outlet and size rule exists.
    screen.setView(root);

    // The buttons' actions.
    auto self = screen.sharedAs<pf::Object>();
    // The action names are those that viewDidLoad registers, so a tap reaches the matching method
    // through the registered action.
    connectInfo->addTarget(self, "connectInfoButtonPressed:", pf::ControlEventTouchUpInside);
    manual->addTarget(self, "wifiManualConnectPressed:", pf::ControlEventTouchUpInside);
    panelManual->addTarget(self, "wifiManualConnectPressed:", pf::ControlEventTouchUpInside);
    macSetup->addTarget(self, "macSetupButtonPressed:", pf::ControlEventTouchUpInside);
    back->addTarget(self, "backButtonPressed:", pf::ControlEventTouchUpInside);
    star->addTarget(self, "starButtonAction:", pf::ControlEventTouchUpInside);
}

}  // namespace

// ---- Shared base

void TBDiscoveryViewController::viewDidLoad() {
    // Tints the star white; the tablet subclass also rounds it after this.
    pf::ViewController::viewDidLoad();
    if (auto star = starButton()) TBAppearance::applyColor(pf::Color::whiteColor(), star.get());
}

void TBDiscoveryViewController::starButtonAction(pf::Object*) {
    // At once, without the prompt's schedule.
    TBReviewSystem::sharedSystem()->promptReviewForViewController(TBRootViewController::globalInstance());
}

// Key-value access for the preference binding. Any other key gives an empty value.
pf::Value TBDiscoveryViewController::valueForKey(std::string_view key) const {
    if (key == "displayWiFiManualConnect") return pf::Value(displayWiFiManualConnect());
    return pf::Value();
}

// Returns false for any other key so that the caller knows the key was not handled.
bool TBDiscoveryViewController::setValueForKey(std::string_view key, const pf::Value& value) {
    if (key != "displayWiFiManualConnect") return false;
    setDisplayWiFiManualConnect(value.asBool());
    return true;
}

// The action runs only if the target answers it, with the screen standing in as sender when none
// is given. Otherwise the miss is only logged.
void TBDiscoveryViewController::__invokeTarget(const std::shared_ptr<pf::Object>& target, const std::string& action,
                                               pf::Object* sender) {
    if (target && target->respondsToAction(action)) {
        target->performAction(action, sender ? sender : this);
        return;
    }
    TBLogError(TB_FUNC, "target: %s doesnt respond to %s", target ? target->description().c_str() : "(null)",
               action.c_str());
}

void TBDiscoveryViewController::registerScreenAction_(const std::string& name, std::function<void(pf::Object*)> action) {
    registerAction(name, std::move(action));
}

// ---- Tablet

TBDiscoveryViewController_iPad::TBDiscoveryViewController_iPad(std::weak_ptr<TBDiscoveryViewController_iPadDelegate> delegate)
    : _delegate(std::move(delegate)) {}

// Stops the signal animation and Wi-Fi watching, and removes the notification observer only if
// viewDidLoad registered one.
TBDiscoveryViewController_iPad::~TBDiscoveryViewController_iPad() {
    TBLog(TB_FUNC, "Discovery screen destroyed");
    if (auto radio = _o.radioSignalView.lock()) radio->stopAnimation();
    __stopReachabillity();
    if (_observing) pf::NotificationCenter::defaultCenter().removeObserver(_observer);
}

// Derived from the screen's shared ownership, so it works only once the screen is held by a
// shared_ptr.
std::weak_ptr<TBDiscoveryViewController_iPad> TBDiscoveryViewController_iPad::weakSelf_() {
    return sharedAs<TBDiscoveryViewController_iPad>();
}

// No layout file: the whole hierarchy and its outlets come from buildDiscoveryLayout.
void TBDiscoveryViewController_iPad::loadView() { buildDiscoveryLayout(*this); }

void TBDiscoveryViewController_iPad::viewDidLoad() {
    TBDiscoveryViewController::viewDidLoad();
    auto weak = weakSelf_();
    // Each registered action holds the screen weakly; after the screen is gone, a tap does
    // nothing.
    auto bind = [this, weak](const char* name, void (TBDiscoveryViewController_iPad::*method)(pf::Object*)) {
        registerScreenAction_(name, [weak, method](pf::Object* sender) {
            if (auto self = weak.lock()) ((*self).*method)(sender);
        });
    };
    bind("connectInfoButtonPressed:", &TBDiscoveryViewController_iPad::connectInfoButtonPressed);
    bind("wifiManualConnectPressed:", &TBDiscoveryViewController_iPad::wifiManualConnectPressed);
    bind("macSetupButtonPressed:", &TBDiscoveryViewController_iPad::macSetupButtonPressed);
    bind("backButtonPressed:", &TBDiscoveryViewController_iPad::backButtonPressed);
    registerScreenAction_("starButtonAction:", [weak](pf::Object* sender) {
        if (auto self = weak.lock()) self->starButtonAction(sender);
    });

    // Hidden until __animateConnectInfoOnScreenWithDelay shows it, and hidden again when
    // animateAwayConnectInfo ends.
    if (auto panel = _o.connectInfoContainerView.lock()) panel->setHidden(true);
    if (auto radio = _o.radioSignalView.lock()) radio->setSignalColor(pf::Color::whiteColor());
    TBAppearance::applyBoardingLightFilledButtonAppearance(_o.onScreenConnectInfoButton.lock().get());
    TBAppearance::applyBoardingLightFilledButtonAppearance(_o.onScreenWifiManualConnectButton.lock().get());
    TBAppearance::applyBoardingLightFilledButtonAppearance(_o.connectInfoBackButton.lock().get());
    TBAppearance::applyBoardingUnderlinedButtonAppearance(_o.connectInfoMacSetupButton.lock().get());
    // The panel is dark: its manual Wi-Fi button takes the light look of the back button beside it,
    // as black text on it could hardly be read.
    TBAppearance::applyBoardingLightFilledButtonAppearance(_o.connectInfoWifiManualConnectButton.lock().get());
    // Both column icons get the same tint: the default gray at 30 % opacity.
    const pf::Color columnTint = TBAppearance::defaultGrayColor().withAlpha(0.3);
    TBAppearance::applyColor(columnTint, _o.wifiImageView.lock().get());
    TBAppearance::applyColor(columnTint, _o.usbImageView.lock().get());
    // Half the height as radius makes the square 40 × 40 star button a circle.
    if (auto star = starButton()) star->layer()->setCornerRadius(star->bounds().size.height / 2);

    // Starts watching local Wi-Fi first, then shows the current network at once without waiting
    // for the first change.
    __startReachbility();
    __updateWifiNetworkLabel();
    // On return to the foreground the current layout state is applied again; see
    // refreshActiveConstraints.
    _observer = pf::NotificationCenter::defaultCenter().addObserver(
        pf::kApplicationDidBecomeActiveNotification, nullptr, [weak](const pf::Notification&) {
            if (auto self = weak.lock()) self->refreshActiveConstraints();
        });
    _observing = true;
}

void TBDiscoveryViewController_iPad::viewWillLayoutSubviews() {
    TBDiscoveryViewController::viewWillLayoutSubviews();
    // The size rules run before every layout pass, so frames and constraint constants match the
    // current bounds before layout.
    _sizeRules.apply(view()->bounds().size);
}

void TBDiscoveryViewController_iPad::viewDidLayoutSubviews() {
    TBDiscoveryViewController::viewDidLayoutSubviews();
    // The mask follows the panel's bounds, so it is rebuilt after every layout pass.
    auto panel = _o.connectInfoContainerView.lock();
    if (!panel) return;
    // A new mask, in place at once: made in a step's animated layout pass, it would otherwise grow
    // from nothing with that step's animation and hide the panel while it did.
    pf::Animation::performWithoutAnimation([&] {
        auto mask = std::make_shared<pf::ShapeLayer>();
        const pf::Rect bounds = panel->bounds();
        mask->setFrame(bounds);
        // Only the left corners are rounded, since the panel's right edge lies on the screen's
        // edge when it is shown.
        mask->setPath(pf::Path::roundedRect(bounds, pf::RectCornerTopLeft | pf::RectCornerBottomLeft,
                                            {kPanelCornerRadius, kPanelCornerRadius}));
        panel->layer()->setMask(mask);
    });
}

// The state is stored first, so refreshActiveConstraints can apply it again later.
void TBDiscoveryViewController_iPad::__setActiveConstraints(unsigned state) {
    _activeConstraints = state;
    struct Row {
        std::weak_ptr<pf::LayoutConstraint> Outlets::*outlet;
        bool on[3];
    };
    // Columns are states 0, 1 and 2. In state 0 the face shows and the panel is off screen. In
    // state 1 the panel is in and the logo has moved across only. In state 2 the logo is down and
    // the help button sits beside the panel. Each axis has exactly one active row per state.
    static const Row rows[] = {
        {&Outlets::logoOnScreenXConstraint, {true, false, false}},
        {&Outlets::logoOnScreenYConstraint, {true, true, false}},
        {&Outlets::logoConnectInfoXConstraint, {false, true, true}},
        {&Outlets::logoConnectInfoYConstraint, {false, false, true}},
        {&Outlets::connectInfoOffScreenXConstraint, {true, false, false}},
        {&Outlets::connectInfoOnScreenXConstraint, {false, true, true}},
        {&Outlets::helpButtonOnScreenXConstraint, {true, true, false}},
        {&Outlets::helpButtonOnScreenYConstraint, {true, true, false}},
        {&Outlets::helpButtonConnectInfoXConstraint, {false, false, true}},
        {&Outlets::helpButtonConnectInfoYConstraint, {false, false, true}},
    };
    // States above 2 are logged and switch nothing.
    if (state > 2) {
        TBLogError(TB_FUNC, "Unknown layout state %u", state);
        return;
    }
    // Switch off before on, so that no pass ever sees two constraints of an axis active at once.
    for (const Row& row : rows)
        if (auto c = (_o.*row.outlet).lock(); c && !row.on[state]) c->setActive(false);
    for (const Row& row : rows)
        if (auto c = (_o.*row.outlet).lock(); c && row.on[state]) c->setActive(true);
}

void TBDiscoveryViewController_iPad::__updateWifiNetworkLabel() {
    auto label = _o.wifiNetworkNameLabel.lock();
    auto icon = _o.wifiNetworkImageView.lock();
    // An empty network name counts as no network: the "Wi-Fi off" text and icon are shown.
    const std::optional<std::string> name = pf::currentWiFiNetworkName();
    const bool known = name && !name->empty();
    if (label) label->setText(known ? *name : TBLocalizedString("discovery/wifiOff"));
    if (icon) {
        icon->setImage(pf::Image::named(known ? "discovery-wifi" : "discovery-wifi-off"));
        // The image name is stored on the icon beside the image itself.
        icon->setAssociatedValue("imageName", std::string(known ? "discovery-wifi" : "discovery-wifi-off"));
        TBAppearance::applyColor(pf::Color::whiteColor().withAlpha(0.6), icon.get());
    }
}

void TBDiscoveryViewController_iPad::__startReachbility() {
    // Without a reachability object no change is ever reported, and the label keeps what
    // viewDidLoad set.
    _reachability = TBReachability::reachabilityForLocalWiFi();
    if (!_reachability) return;
    std::weak_ptr<TBDiscoveryViewController_iPad> weak = weakSelf_();
    // One block serves both reachable and unreachable, since either way the label is read again.
    auto changed = [weak](TBReachability&) {
        // The update is posted to the main queue so the label always changes on the main thread,
        // whatever thread the block runs on.
        pf::postToMain([weak] {
            if (auto self = weak.lock()) self->__updateWifiNetworkLabel();
        });
    };
    _reachability->setReachableBlock(changed);
    _reachability->setUnreachableBlock(changed);
    _reachability->startNotifier();
}

void TBDiscoveryViewController_iPad::__stopReachabillity() {
    if (_reachability) _reachability->stopNotifier();
    _reachability.reset();
}

void TBDiscoveryViewController_iPad::animateOnScreenForDiscoveryMode() {
    // Everything the entrance fades in starts at 0 and the help button is collapsed at location 0,
    // so the entrance never starts from a half-shown state.
    for (auto* v : {&_o.connectInfoTitleLabel, &_o.connectInfoSubtitleLabel}) setViewAlpha(*v, 0);
    for (auto* v : {&_o.connectInfoMacSetupButton, &_o.connectInfoBackButton}) setViewAlpha(*v, 0);
    setViewAlpha(_o.helpButton, 0);
    setViewAlpha(_starButton, 0);
    setViewAlpha(_o.wifiNetworkImageView, 0);
    setViewAlpha(_o.wifiNetworkNameLabel, 0);
    if (auto help = _o.helpButton.lock()) {
        help->collapseButton();
        help->setExpandLocation(0);
    }
    // Layout state 0 is applied and laid out at once, outside the animation, so only fades are
    // animated.
    __setActiveConstraints(0);
    view()->layoutIfNeeded();

    const double s = step();
    const double total = fastDiscoveryAnimations() ? kDiscoveryEntranceFast : kDiscoveryEntrance;
    auto weak = weakSelf_();
    // Keyframe times are fractions of total. The logo and title start at 0, the connect button at
    // 0.2 s and the rest at 0.4 s, each lasting one step.
    pf::Animation::animateKeyframes(total, 0, pf::AnimationOptionCalculationModeCubic, [this, s, total] {
        pf::Animation::addKeyframe(0, s / total, [this] {
            setViewAlpha(_o.logoContainerView, 1);
            // White on the red reads at 3:1 from this opacity up.
            setViewAlpha(_o.onScreenTitleLabel, 0.8);
            if (auto radio = _o.radioSignalView.lock()) radio->startAnimation();
        });
        pf::Animation::addKeyframe(0.2 / total, s / total, [this] { setViewAlpha(_o.onScreenConnectInfoButton, 1); });
        pf::Animation::addKeyframe(0.4 / total, s / total, [this] {
            setViewAlpha(_o.helpButton, 1);
            setViewAlpha(_starButton, 1);
            setViewAlpha(_o.wifiNetworkImageView, 1);
            setViewAlpha(_o.wifiNetworkNameLabel, 1);
            // The manual Wi-Fi button joins only when the preference asks for it;
            // setDisplayWiFiManualConnect fades it later otherwise.
            if (_displayManual) setViewAlpha(_o.onScreenWifiManualConnectButton, 1);
        });
    });
}

void TBDiscoveryViewController_iPad::__animateConnectInfoOnScreenWithDelay(double d) {
    // The panel's contents start transparent and the panel is unhidden at once, so the slide shows
    // an empty panel that fills in step by step.
    setViewAlpha(_o.connectInfoTitleLabel, 0);
    setViewAlpha(_o.connectInfoSubtitleLabel, 0);
    setViewAlpha(_o.connectInfoMacSetupButton, 0);
    setViewAlpha(_o.connectInfoBackButton, 0);
    setViewAlpha(_o.connectInfoWifiContainerView, 0);
    setViewAlpha(_o.connectInfoSeparatorLabel, 0);
    setViewAlpha(_o.connectInfoUsbContainerView, 0);
    if (auto panel = _o.connectInfoContainerView.lock()) panel->setHidden(false);

    const bool isFast = fastDiscoveryAnimations();
    const double s = step();
    // The second stage starts a fixed time after d; its length depends on the fast-animation
    // setting.
    const double t2 = d + (isFast ? kPanelSecondStepFast : kPanelSecondStep);
    auto weak = weakSelf_();
    // This entrance's number. Back and any newer entrance raise _connectInfoRun, so the steps
    // below see a different value and do nothing.
    const uint64_t run = ++_connectInfoRun;
    // Each step is scheduled for the moment it begins, so what it lays out and what it enables
    // (the back button) take effect then and not before; a step of an entrance that Back or a
    // newer entrance has replaced does nothing.
    auto at = [weak, run](double when, std::function<void(TBDiscoveryViewController_iPad&)> step) {
        pf::postToMainAfter(when, [weak, run, step = std::move(step)] {
            if (auto self = weak.lock(); self && self->_connectInfoRun == run) step(*self);
        });
    };
    at(d, [s, run](TBDiscoveryViewController_iPad& self) {
        auto weak = self.weakSelf_();
        // The panel's layout state is set here, just before the layout it animates: set earlier,
        // a layout pass in between would put panel and logo in place without animation.
        self.__setActiveConstraints(1);
        pf::Animation::animate(
            s, 0, 0,
            [&self] {
                // The pending state-1 layout is animated while the face's controls fade out over
                // one step.
                self.view()->layoutIfNeeded();
                setViewAlpha(self._o.onScreenTitleLabel, 0);
                setViewAlpha(self._o.onScreenConnectInfoButton, 0);
                setViewAlpha(self._o.onScreenWifiManualConnectButton, 0);
                setViewAlpha(self._o.helpButton, 0);
                setViewAlpha(self._starButton, 0);
                setViewAlpha(self._o.wifiNetworkImageView, 0);
                setViewAlpha(self._o.wifiNetworkNameLabel, 0);
            },
            [weak, run](bool finished) {
                auto self = weak.lock();
                // An interrupted fade or a replaced entrance leaves the help button and the signal
                // as they are.
                if (!finished || !self || self->_connectInfoRun != run) return;
                if (auto help = self->_o.helpButton.lock()) {
                    help->collapseButton();
                    // The collapsed help button is given location 1, where it opens next to the
                    // panel.
                    help->setExpandLocation(1);
                }
                // After kSignalReturnDelay the logo, signal and help button fade back in, and the
                // signal pulses again only if this entrance is still current.
                pf::Animation::animate(
                    step(), kSignalReturnDelay, 0,
                    [weak] {
                        if (auto s2 = weak.lock()) {
                            // The logo the signal pulses around shows with it, also where the
                            // screen came on with the panel (after the setup flow) and the logo
                            // had not shown yet.
                            setViewAlpha(s2->_o.logoContainerView, 1);
                            setViewAlpha(s2->_o.radioSignalView, 1);
                            setViewAlpha(s2->_o.helpButton, 1);
                        }
                    },
                    [weak, run](bool finished) {
                        auto s2 = weak.lock();
                        if (!finished || !s2 || s2->_connectInfoRun != run) return;
                        if (auto radio = s2->_o.radioSignalView.lock()) radio->startAnimation();
                    });
            });
    });
    at(t2, [s](TBDiscoveryViewController_iPad& self) {
        // State 2 brings the logo down and the help button beside the panel, one step after the
        // panel came in.
        self.__setActiveConstraints(2);
        pf::Animation::animate(s, 0, 0, [&self] { self.view()->layoutIfNeeded(); });
    });
    at(t2 + 0.2, [s](TBDiscoveryViewController_iPad& self) {
        pf::Animation::animate(s, 0, 0, [&self] { setViewAlpha(self._o.connectInfoTitleLabel, 1); });
    });
    at(t2 + 0.4, [s](TBDiscoveryViewController_iPad& self) {
        // The subtitle and the install button fade only to 0.6, below the title and Back at full
        // opacity.
        pf::Animation::animate(s, 0, 0, [&self] { setViewAlpha(self._o.connectInfoSubtitleLabel, 0.6); });
    });
    at(t2 + 0.6, [s](TBDiscoveryViewController_iPad& self) {
        pf::Animation::animate(s, 0, 0, [&self] {
            setViewAlpha(self._o.connectInfoMacSetupButton, 0.6);
            setViewAlpha(self._o.connectInfoBackButton, 1);
            // Back becomes tappable only here, at t2 + 0.6, and not when the panel first appears;
            // backButtonPressed disables it again.
            if (auto back = self._o.connectInfoBackButton.lock()) back->setEnabled(true);
        });
    });
    at(t2 + 0.8, [s](TBDiscoveryViewController_iPad& self) {
        // The columns' content starts from its initial place and slides to its final one.
        auto& o = self._o;
        for (auto* c : {&o.wifiContentViewInitialConstraint, &o.usbContentViewInitialConstraint})
            if (auto k = c->lock()) k->setActive(true);
        for (auto* c : {&o.wifiContentViewFinalConstraint, &o.usbContentViewFinalConstraint})
            if (auto k = c->lock()) k->setActive(false);
        for (auto* v : {&o.connectInfoWifiContainerView, &o.connectInfoUsbContainerView})
            if (auto column = v->lock()) column->layoutIfNeeded();
        // After the columns are laid out at the initial place, the switch to the final constraints
        // lets the animated layout slide the content 60 points up as it fades in.
        for (auto* c : {&o.wifiContentViewInitialConstraint, &o.usbContentViewInitialConstraint})
            if (auto k = c->lock()) k->setActive(false);
        for (auto* c : {&o.wifiContentViewFinalConstraint, &o.usbContentViewFinalConstraint})
            if (auto k = c->lock()) k->setActive(true);
        pf::Animation::animate(s, 0, 0, [&self] {
            self.view()->layoutIfNeeded();
            for (auto* v : {&self._o.connectInfoWifiContainerView, &self._o.connectInfoUsbContainerView})
                if (auto column = v->lock()) {
                    column->layoutIfNeeded();
                    column->setAlpha(1);
                }
        });
    });
    // The separator is the last to appear; its delay after t2 depends on the fast-animation
    // setting.
    at(t2 + (isFast ? kSeparatorAfterT2Fast : kSeparatorAfterT2), [s](TBDiscoveryViewController_iPad& self) {
        pf::Animation::animate(s, 0, 0, [&self] { setViewAlpha(self._o.connectInfoSeparatorLabel, 1); });
    });
}

void TBDiscoveryViewController_iPad::animateOnScreenForSetupCompletion() {
    // Any pending layout is done first, so hiding and the state change below start from settled
    // frames.
    view()->layoutIfNeeded();
    setViewAlpha(_o.onScreenTitleLabel, 0);
    setViewAlpha(_o.onScreenConnectInfoButton, 0);
    setViewAlpha(_o.onScreenWifiManualConnectButton, 0);
    setViewAlpha(_o.connectInfoTitleLabel, 0);
    setViewAlpha(_o.connectInfoSubtitleLabel, 0);
    setViewAlpha(_o.connectInfoMacSetupButton, 0);
    setViewAlpha(_o.connectInfoBackButton, 0);
    setViewAlpha(_o.helpButton, 0);
    setViewAlpha(_starButton, 0);
    setViewAlpha(_o.wifiNetworkImageView, 0);
    setViewAlpha(_o.wifiNetworkNameLabel, 0);
    // The user has just seen the desktop-install page in the setup flow.
    if (auto mac = _o.connectInfoMacSetupButton.lock()) mac->setHidden(true);
    // Back is made visible, but stays disabled until the entrance's t2 + 0.6 step enables it.
    if (auto back = _o.connectInfoBackButton.lock()) back->setHidden(false);
    __setActiveConstraints(0);
    view()->layoutIfNeeded();
    // Goes straight to the panel entrance, after kSetupCompletionDelay, and not through the face's
    // entrance.
    __animateConnectInfoOnScreenWithDelay(kSetupCompletionDelay);
}

void TBDiscoveryViewController_iPad::animateAwayConnectInfo() {
    auto weak = weakSelf_();
    pf::Animation::animateKeyframes(
        kPanelExit, 0, pf::AnimationOptionCalculationModeCubic,
        [this] {
            pf::Animation::addKeyframe(0, 1, [this] {
                // Face and panel fade out together over kPanelExit.
                setViewAlpha(_o.mainView, 0);
                setViewAlpha(_o.connectInfoContainerView, 0);
            });
        },
        [weak](bool) {
            auto self = weak.lock();
            if (!self) return;
            auto& o = self->_o;
            if (auto panel = o.connectInfoContainerView.lock()) panel->setHidden(true);
            setViewAlpha(o.mainView, 1);
            setViewAlpha(o.connectInfoContainerView, 1);
            // The logo is set to 0 so that the following entrance fades it in as the first
            // keyframe.
            setViewAlpha(o.logoContainerView, 0);
            // State 0 is laid out at once, without animation, before the entrance replays.
            self->__setActiveConstraints(0);
            self->view()->layoutIfNeeded();
            self->animateOnScreenForDiscoveryMode();
        });
}

void TBDiscoveryViewController_iPad::setDisplayWiFiManualConnect(bool display) {
    // Stored first, so an entrance started later reads the new value.
    _displayManual = display;
    if (!isViewLoaded()) {
        // Without a view nothing is faded, but observers of the key are still told of the change.
        didChangeValueForKey("displayWiFiManualConnect");
        return;
    }
    // Fades the face's manual Wi-Fi button over one step; its panel twin is not touched.
    pf::Animation::animateKeyframes(step(), 0, pf::AnimationOptionCalculationModeCubic, [this, display] {
        pf::Animation::addKeyframe(
            0, 1, [this, display] { setViewAlpha(_o.onScreenWifiManualConnectButton, display ? 1 : 0); });
    });
    didChangeValueForKey("displayWiFiManualConnect");
}

void TBDiscoveryViewController_iPad::refreshActiveConstraints() {
    auto weak = weakSelf_();
    // Posted to the main queue so the layout runs after the activation notification is handled.
    // The screen is held weakly so a screen already gone is skipped.
    pf::postToMain([weak] {
        if (auto self = weak.lock()) {
            self->__setActiveConstraints(self->_activeConstraints);
            // The stored state is laid out with no animation, so nothing slides on return.
            pf::Animation::performWithoutAnimation([&] { self->view()->layoutIfNeeded(); });
        }
    });
}

void TBDiscoveryViewController_iPad::didDismissMacSetup() {
    // Releases the transition controller made in macSetupButtonPressed and lets the signal pulse
    // again.
    _macSetupAnimationController.reset();
    if (auto radio = _o.radioSignalView.lock()) radio->startAnimation();
}

void TBDiscoveryViewController_iPad::connectInfoButtonPressed(pf::Object*) {
    // The signal stops while the panel is shown; the entrance's first step starts it again.
    if (auto radio = _o.radioSignalView.lock()) radio->stopAnimation();
    __animateConnectInfoOnScreenWithDelay(0);
}

void TBDiscoveryViewController_iPad::wifiManualConnectPressed(pf::Object* sender) {
    // The target and action come from the base class's setters and go through __invokeTarget.
    __invokeTarget(wifiManualTarget(), _wifiManualAction, sender);
}

void TBDiscoveryViewController_iPad::macSetupButtonPressed(pf::Object*) {
    if (auto radio = _o.radioSignalView.lock()) radio->stopAnimation();
    auto page = std::make_shared<TBBoardingMacInstallViewController>();
    page->configureForModalDisplay();
    // The screen is the transitions' delegate, so the dismiss transition can call
    // didDismissMacSetup on it.
    std::shared_ptr<TBDiscoverMacSetupAnimationControllerDelegate> self = sharedAs<TBDiscoveryViewController_iPad>();
    // Kept in a member until didDismissMacSetup resets it, so it lasts through both transitions.
    _macSetupAnimationController = std::make_shared<TBDiscoveryMacSetupAnimationController>(self);
    page->setModalPresentationStyle(pf::ViewController::PresentationStyle::Custom);
    page->setTransitioningDelegate(_macSetupAnimationController);
    presentViewController(page, true);
}

// ---- The desktop-install sheet's transitions

std::shared_ptr<pf::AnimatedTransitioning> TBDiscoveryMacSetupAnimationController::animationControllerForPresentedController(
    pf::ViewController&, pf::ViewController&, pf::ViewController&) {
    // A new presentation animator for every presentation.
    return std::make_shared<TBDiscoveryMacSetupPresentationController>();
}

std::shared_ptr<pf::AnimatedTransitioning> TBDiscoveryMacSetupAnimationController::animationControllerForDismissedController(
    pf::ViewController&) {
    auto dismiss = std::make_shared<TBDiscoveryMacSetupDismissController>();
    // Only the dismiss animator gets the delegate, since only the end of the dismissal is
    // reported.
    dismiss->delegate = _delegate;
    return dismiss;
}

void TBDiscoveryMacSetupPresentationController::animateTransition(pf::TransitionContext& context) {
    pf::View* fromView = context.viewForKey(pf::TransitionContext::Key::From);
    pf::View* toView = context.viewForKey(pf::TransitionContext::Key::To);
    pf::ViewController* toVC = context.viewControllerForKey(pf::TransitionContext::Key::To);
    // Without the destination's view or controller the transition is completed as failed, with
    // nothing moved.
    if (!toView || !toVC) {
        context.completeTransition(false);
        return;
    }
    // The sheet starts one full height above its source. Example: a 1024 × 768 frame at y = 0
    // starts at y = −768 and slides down to the final frame.
    pf::Rect start = fromView ? fromView->frame() : context.containerView()->bounds();
    start.origin.y -= start.size.height;
    const pf::Rect end = context.finalFrameForViewController(toVC);
    std::shared_ptr<pf::View> presented = toVC->view();
    presented->setFrame(start);
    context.containerView()->addSubview(presented);
    // The sheet can be closed before it lands; the completion then still finds its context.
    auto ctx = context.shared_from_this();
    pf::Animation::animateKeyframes(
        transitionDuration(context), 0, pf::AnimationOptionCalculationModeCubic,
        [presented, end] { pf::Animation::addKeyframe(0, 1, [presented, end] { presented->setFrame(end); }); },
        [ctx](bool finished) { ctx->completeTransition(finished); });
}

void TBDiscoveryMacSetupDismissController::animateTransition(pf::TransitionContext& context) {
    pf::View* fromView = context.viewForKey(pf::TransitionContext::Key::From);
    if (!fromView) {
        context.completeTransition(false);
        return;
    }
    // The end frame is one height above the sheet's frame, so the sheet leaves upwards the way it
    // came.
    pf::Rect end = fromView->frame();
    end.origin.y -= end.size.height;
    auto ctx = context.shared_from_this();
    auto dismissed = fromView->sharedView();
    auto weakDelegate = delegate;
    // A dismissal without animation removes the sheet, completes and informs the delegate at once.
    if (!context.isAnimated()) {
        dismissed->removeFromSuperview();
        ctx->completeTransition(true);
        if (auto d = weakDelegate.lock()) d->didDismissMacSetup();
        return;
    }
    pf::Animation::animateKeyframes(
        transitionDuration(context), 0, pf::AnimationOptionCalculationModeCubic,
        [dismissed, end] { pf::Animation::addKeyframe(0, 1, [dismissed, end] { dismissed->setFrame(end); }); },
        [ctx, dismissed, weakDelegate](bool finished) {
            // The sheet is removed and the delegate told even when the animation did not finish.
            dismissed->removeFromSuperview();
            ctx->completeTransition(finished);
            if (auto d = weakDelegate.lock()) d->didDismissMacSetup();
        });
}

void TBDiscoveryViewController_iPad::backButtonPressed(pf::Object*) {
    // The panel's entrance ends here: none of its later steps may act on what Back brings.
    ++_connectInfoRun;
    // Disabled until a new panel entrance enables it, so a second tap cannot reach the delegate
    // twice.
    if (auto back = _o.connectInfoBackButton.lock()) back->setEnabled(false);
    if (auto radio = _o.radioSignalView.lock()) radio->stopAnimation();
    if (auto delegate = _delegate.lock()) delegate->backButtonPressed();
}
