/*
 * Builds and runs the help card that offers help for a desktop application.
 * registerInterfaceLayouts registers buildCard, so the base loadView builds the views in code and
 * hands them back through setOutlets_. viewDidLoad then records the source frames of the labels,
 * hairline and icon, adds the shadow, gradient and border, and creates the help browser. setup_
 * fills the texts, sizes the card to them and pins it to the parent's top right; it runs when the
 * title changes after loading and when the card joins a parent. The delegate hears of "Later" once
 * the slide-out ends, and of "Learn" when the browser closes.
 */
#include "WorkspaceUI/MacAppHelp/TBMacAppHelpAlert.h"

#include "CorvaKit/Utils/TBLog.h"
#include "CorvaKit/Utils/TBTransactionHelper.h"
#include "L10n/Foundation/TBL10n.h"
#include "Platform/UI/Animation.h"
#include "Platform/UI/Image.h"
#include "Platform/Foundation/Threads.h"

namespace {

constexpr const char* kHelpAlertLayoutName = "TBMacAppHelpAlert";

// The localised format with its one "%@" filled.
std::string fill(std::string format, const std::string& value) {
    // Only the first "%@" is replaced; a format without one comes back unchanged.
    if (size_t at = format.find("%@"); at != std::string::npos) format.replace(at, 2, value);
    return format;
}

// The icon on the left, the two texts beside it, the two buttons under a hairline at the bottom.
void buildCard(pf::ViewController& owner) {
    // The layout is registered for this class alone, so the owner is always a TBMacAppHelpAlert.
    auto& card = static_cast<TBMacAppHelpAlert&>(owner);
    TBMacAppHelpAlert::Outlets o;
    const pf::Size size{400, 120};
    auto root = std::make_shared<pf::View>(pf::Rect{{0, 0}, size});
    root->setBackgroundColor(pf::Color::clearColor());

    // The sheen passes inside a track of the card's size that clips it, so it shows only on the card.
    auto track = std::make_shared<pf::View>(pf::Rect{{0, 0}, size});
    track->setAutoresizingMask(pf::AutoresizingFlexibleWidth | pf::AutoresizingFlexibleHeight);
    track->setClipsToBounds(true);
    track->setUserInteractionEnabled(false);
    root->addSubview(track);
    // The sheen is a 90-point translucent strip that starts hidden; viewDidLoad shows it and
    // animateIn sweeps it across.
    o.highlightImageView = std::make_shared<pf::ImageView>(pf::Rect{{0, 0}, {90, size.height}});
    o.highlightImageView->setBackgroundColor(pf::Color::white(1, 0.35));
    o.highlightImageView->setHidden(true);
    track->addSubview(o.highlightImageView);
    o.imageView = std::make_shared<pf::ImageView>(pf::Image::named("sidebar-corvadog.png"));
    o.imageView->setFrame({{20, 26}, {44, 44}});
    o.imageView->setContentMode(pf::ContentMode::ScaleAspectFit);
    root->addSubview(o.imageView);
    o.titleLabel = std::make_shared<pf::Label>(pf::Rect{{80, 14}, {300, 22}});
    o.titleLabel->setFont(pf::Font::boldSystemFont(16));
    o.titleLabel->setTextColor(pf::Color::white(0.15));
    o.titleLabel->setNumberOfLines(0);
    root->addSubview(o.titleLabel);
    o.messageLabel = std::make_shared<pf::Label>(pf::Rect{{80, 38}, {300, 36}});
    o.messageLabel->setFont(pf::Font::systemFont(13));
    o.messageLabel->setTextColor(pf::Color::white(0.35));
    o.messageLabel->setNumberOfLines(0);
    root->addSubview(o.messageLabel);

    // The footer starts at y 84 of the 120-point card. viewDidLoad derives _footerHeight from this
    // line's y: 120 − 84 = 36.
    const double footerTop = 84;
    o.bottomLineView = std::make_shared<pf::View>(pf::Rect{{0, footerTop}, {size.width, 1}});
    o.bottomLineView->setBackgroundColor(pf::Color::white(0.518, 0.8));
    o.bottomLineView->setAutoresizingMask(pf::AutoresizingFlexibleTopMargin | pf::AutoresizingFlexibleWidth);
    root->addSubview(o.bottomLineView);
    auto button = [&](pf::Rect frame, const char* title) {
        auto b = pf::Button::create(pf::Button::Type::System, frame);
        b->setTitle(std::string(title), pf::ControlStateNormal);
        b->setAutoresizingMask(pf::AutoresizingFlexibleTopMargin);
        root->addSubview(b);
        return b;
    };
    // Each button is half the width less the gaps, 400 / 2 − 6 = 194, and 120 − 84 − 4 = 32 tall,
    // starting 2 points under the hairline. "Later" sits at x 4 and "Learn More" at x 202.
    o.laterButton = button({{4, footerTop + 2}, {size.width / 2 - 6, size.height - footerTop - 4}}, "Later");
    o.learnButton = button({{size.width / 2 + 2, footerTop + 2}, {size.width / 2 - 6, size.height - footerTop - 4}},
                           "Learn More");

    // shared_from_this needs the card to be owned by a shared_ptr, which create ensures. The
    // buttons reach their actions by the names registered in the constructor.
    auto self = card.shared_from_this();
    o.laterButton->addTarget(self, "laterAction:", pf::ControlEventTouchUpInside);
    o.learnButton->addTarget(self, "learnAction:", pf::ControlEventTouchUpInside);
    owner.setView(root);
    card.setOutlets_(std::move(o));
}

}  // namespace

void TBMacAppHelpAlert::registerInterfaceLayouts() {
    // loadView calls this on every load, so only the first call registers the layout.
    if (!pf::InterfaceLayouts::hasLayout(kHelpAlertLayoutName))
        pf::InterfaceLayouts::registerLayout(kHelpAlertLayoutName, buildCard);
}

std::shared_ptr<TBMacAppHelpAlert> TBMacAppHelpAlert::create() {
    // Plain new is used because the constructor is private, which rules out make_shared.
    return std::shared_ptr<TBMacAppHelpAlert>(new TBMacAppHelpAlert());
}

TBMacAppHelpAlert::TBMacAppHelpAlert() {
    // These names are the ones buildCard and setupButton_ target. The lambdas capture a raw this.
    registerAction("laterAction:", [this](pf::Object* s) { laterAction(s); });
    registerAction("learnAction:", [this](pf::Object* s) { learnAction(s); });
    // A pressed button is tinted 5% dark while the touch stays inside; "__buttonUp:" clears the
    // tint on drag-out or release.
    registerAction("__buttonDown:", [](pf::Object* s) {
        if (auto* b = dynamic_cast<pf::Button*>(s)) b->setBackgroundColor(pf::Color::white(0, 0.05));
    });
    registerAction("__buttonUp:", [](pf::Object* s) {
        if (auto* b = dynamic_cast<pf::Button*>(s)) b->setBackgroundColor(pf::Color::clearColor());
    });
}

void TBMacAppHelpAlert::setHelpViewShadow(pf::View& view) {
    auto& layer = *view.layer();
    layer.setShadowColor(pf::Color::blackColor());
    layer.setShadowRadius(6);
    layer.setShadowOpacity(0.33);
    layer.setShadowOffset({0, 6});
}

std::shared_ptr<pf::GradientLayer> TBMacAppHelpAlert::setHelpGradientBackgroundForView(pf::View& view) {
    auto gradient = std::make_shared<pf::GradientLayer>();
    gradient->setColors({pf::Color::white(0.921), pf::Color::white(0.88)});
    gradient->setFrame(view.layer()->bounds());
    // Inserting at index 0 puts the gradient behind every existing sublayer of the card.
    view.layer()->insertSublayer(gradient, 0);
    return gradient;
}

void TBMacAppHelpAlert::setHelpBorderToLayer(pf::Layer& layer) {
    layer.setBorderColor(pf::Color::white(0.518, 0.8));
    layer.setCornerRadius(6);
    // The border is one physical pixel wide: at a scale of 2 it is 0.5 points. A scale of zero or
    // below is treated as 1.
    layer.setBorderWidth(1.0 / (layer.contentsScale() > 0 ? layer.contentsScale() : 1.0));
}

void TBMacAppHelpAlert::loadView() {
    // The layout must be registered before the base loadView looks it up.
    registerInterfaceLayouts();
    pf::ViewController::loadView();
}

void TBMacAppHelpAlert::setupButton_(pf::Button& button) {
    button.setBackgroundColor(pf::Color::clearColor());
    button.layer()->setCornerRadius(4);
    auto self = shared_from_this();
    button.addTarget(self, "__buttonDown:", pf::ControlEventTouchDown | pf::ControlEventTouchDragInside);
    button.addTarget(self, "__buttonUp:",
                     pf::ControlEventTouchDragOutside | pf::ControlEventTouchUpInside | pf::ControlEventTouchUpOutside);
}

void TBMacAppHelpAlert::viewDidLoad() {
    if (_o.laterButton) setupButton_(*_o.laterButton);
    if (_o.learnButton) setupButton_(*_o.learnButton);
    // setup_ lays the labels out from these source frames each time, not from frames it has
    // already changed.
    if (_o.titleLabel) _titleLabelSourceFrame = _o.titleLabel->frame();
    if (_o.messageLabel) _messageLabelSourceFrame = _o.messageLabel->frame();
    setHelpViewShadow(*view());
    _bgGradientLayer = setHelpGradientBackgroundForView(*view());
    setHelpBorderToLayer(*_bgGradientLayer);
    if (_o.bottomLineView) _bottomLineViewSourceFrame = _o.bottomLineView->frame();
    // The footer height is the card's height below the hairline; with the layout's numbers, 120 −
    // 84 = 36.
    _footerHeight = view()->frame().size.height - _bottomLineViewSourceFrame.origin.y;
    if (_o.imageView) _imageViewSourceFrame = _o.imageView->frame();
    if (_o.highlightImageView) {
        _o.highlightImageView->setHidden(false);
        _o.highlightImageView->setClipsToBounds(true);
    }
    _browserVC = TBMacAppHelpBrowser::create();
    _browserVC->view();
    // The browser holds the handler and the card holds the browser, so a weak reference avoids an
    // ownership cycle.
    std::weak_ptr<pf::Object> weak = weak_from_this();
    _browserVC->setCloseHandler([weak] {
        if (auto self = std::static_pointer_cast<TBMacAppHelpAlert>(weak.lock())) self->closeBrowser_();
    });
}

void TBMacAppHelpAlert::setAppName(const std::string& appName, const std::string& bundleIdentifier) {
    _appName = appName;
    _appBundleIdentifier = bundleIdentifier;
    // The title and the subtitle both get the app name in their "%@".
    setTitle(fill(TBLocalizedString("macAppHelp/title"), appName), fill(TBLocalizedString("macAppHelp/subtitle"), appName));
}

void TBMacAppHelpAlert::setTitle(const std::string& title, const std::string& message) {
    _titleString = title;
    _messageString = message;
    // Before the view loads, the texts are only stored; didMoveToParentViewController applies them
    // later.
    if (isViewLoaded()) setup_();
}

void TBMacAppHelpAlert::setup_() {
    TBTransactionHelper::beginNoActions();
    if (_o.titleLabel) _o.titleLabel->setText(_titleString);
    if (_o.messageLabel) _o.messageLabel->setText(_messageString);
    if (_browserVC) _browserVC->setTitle(_appName);

    // Both labels are measured at the title's source width, with heights up to kMeasureHeight
    // (200).
    const double w = _titleLabelSourceFrame.size.width;
    const pf::Size titleSize = _o.titleLabel ? _o.titleLabel->sizeThatFits({w, kMeasureHeight}) : pf::Size{};
    const pf::Size messageSize = _o.messageLabel ? _o.messageLabel->sizeThatFits({w, kMeasureHeight}) : pf::Size{};
    const pf::Rect titleFrame{_titleLabelSourceFrame.origin, titleSize};
    // The message starts kLabelGap (2) below the title's measured bottom. A title at y 14 that
    // measures 20 tall puts the message at y 36.
    const pf::Rect messageFrame{{_messageLabelSourceFrame.origin.x, titleFrame.origin.y + titleSize.height + kLabelGap},
                                messageSize};
    if (_o.titleLabel) _o.titleLabel->setFrame(titleFrame);
    if (_o.messageLabel) _o.messageLabel->setFrame(messageFrame);

    pf::Rect frame = view()->frame();
    // The height is the message's bottom plus the footer plus 16. A message at y 36 that is 34
    // tall, with a 36-point footer, gives 36 + 34 + 36 + 16 = 122.
    frame.size.height = messageFrame.origin.y + messageSize.height + _footerHeight + kBottomPadding;
    view()->setFrame(frame);
    // The gradient is a layer, so it is resized here by hand to the card's new bounds.
    if (_bgGradientLayer) _bgGradientLayer->setFrame(view()->layer()->bounds());
    if (_o.imageView) {
        const pf::Rect i = _imageViewSourceFrame;
        // The icon is centred in the part above the footer: with a height of 122, (122 − 36) / 2 −
        // 22 = 21.
        _o.imageView->setFrame({{i.origin.x, (frame.size.height - _footerHeight) / 2 - i.size.height / 2}, i.size});
    }
    reposition_();
    pf::Transaction::commit();
}

void TBMacAppHelpAlert::reposition_() {
    auto* parent = parentViewController();
    // Without a parent the frame is left alone; setup_ runs again once the card joins one.
    if (!parent) return;
    pf::Rect frame = view()->frame();
    // The card sits 20 points from the parent's top and right edges: a parent 1024 wide and a card
    // 400 wide give x 604.
    frame.origin = {parent->view()->bounds().size.width - frame.size.width - margin().width, margin().height};
    view()->setFrame(frame);
}

void TBMacAppHelpAlert::didMoveToParentViewController(pf::ViewController* parent) {
    if (parent) setup_();
}

void TBMacAppHelpAlert::animateIn() {
    (void)TBAssert(pf::isMainThread(), "expected on mainThread");
    auto card = view();
    const pf::Rect home = card->frame();
    pf::Rect away = home;
    // The slide starts width + 50 to the right: from x 604 the card starts at 1054, past a
    // 1024-point edge.
    away.origin.x += home.size.width + kOffscreenGap;
    card->setFrame(away);
    const double w = card->bounds().size.width;
    auto sheen = _o.highlightImageView;
    // The sheen starts one card-width to the left, clipped out of sight by the track. After a 0.3
    // s delay it sweeps to x = w, past the right edge.
    if (sheen) sheen->setFrame({{-w, 0}, {sheen->frame().size.width, card->bounds().size.height}});
    pf::Animation::animate(kInDuration, [card, home] { card->setFrame(home); });
    if (sheen) {
        pf::Animation::animate(kSheenDuration, kSheenDelay, 0, [sheen, w] {
            pf::Rect f = sheen->frame();
            f.origin.x = w;
            sheen->setFrame(f);
        });
    }
}

void TBMacAppHelpAlert::reloadWebView() {
    if (_browserVC) _browserVC->reloadWebView();
}

void TBMacAppHelpAlert::laterAction(pf::Object* sender) {
    auto card = view();
    pf::Rect away = card->frame();
    away.origin.x += away.size.width + kOffscreenGap;
    // The sender is kept alive for the completion. If the sender is not owned by a shared_ptr, the
    // lock yields null and the delegate gets nullptr.
    std::shared_ptr<pf::Object> keepSender = sender ? sender->weak_from_this().lock() : nullptr;
    // If the card is released during the slide-out, the delegate is not called.
    std::weak_ptr<pf::Object> weak = weak_from_this();
    pf::Animation::animate(
        kOutDuration,
        [card, away] {
            card->setFrame(away);
            card->setAlpha(0);
        },
        [weak, keepSender](bool) {
            auto self = std::static_pointer_cast<TBMacAppHelpAlert>(weak.lock());
            if (!self) return;
            if (auto d = self->delegate()) d->macAppInfoVCDidSelectLater(*self, keepSender.get());
        });
}

void TBMacAppHelpAlert::learnAction(pf::Object*) {
    auto card = view();
    // The browser is put in the card's superview, starting at the card's frame. Without a
    // superview, a parent or a browser, the tap does nothing.
    auto* holder = card->superview();
    auto* parent = parentViewController();
    if (!_browserVC || !holder || !parent) return;
    auto browser = _browserVC->view();
    browser->setFrame(card->frame());
    holder->addSubview(browser);
    const pf::Rect destination = _browserVC->destinationFrameForParentViewController(*parent);
    browser->setAlpha(0);
    // The animation has two steps: a 0.25 s cross-fade from the card to the browser, then, in its
    // completion, a 0.5 s grow to the destination frame.
    pf::Animation::animate(
        kBrowserFadeDuration,
        [browser, card] {
            browser->setAlpha(1);
            card->setAlpha(0);
        },
        [browser, destination](bool) {
            pf::Animation::animate(kBrowserGrowDuration, [browser, destination] { browser->setFrame(destination); });
        });
}

// The browser's way out: it leaves with the card, which tells its owner as for the learn choice.
void TBMacAppHelpAlert::closeBrowser_() {
    if (_browserVC && _browserVC->isViewLoaded()) _browserVC->view()->removeFromSuperview();
    // The sender passed on is the browser controller, not a button.
    if (auto d = delegate()) d->macAppInfoVCDidSelectLearn(*this, _browserVC.get());
}
