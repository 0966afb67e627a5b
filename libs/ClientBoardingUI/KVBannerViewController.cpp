/*
 * Builds and runs the in-app banner: a strip whose background button expands it into a full web
 * page. Class-side helpers handle the remote show switch, the don't-show-again default and the
 * page's outside links. loadView registers a layout built in code, and viewDidLoad slips a
 * background button and a hidden web view under the layout's content. Presses on the background
 * button dim and restore the strip. A release inside fires the owner's action, grows the banner to
 * its superview's frame and fades in the page. Button actions are found by name through
 * registerAction, and owners are reached through weak targets.
 */
#include "ClientBoardingUI/KVBannerViewController.h"

#include <cctype>

#include "CorvaKit/Utils/TBLog.h"
#include "L10n/Foundation/TBL10n.h"
#include "Platform/UI/Animation.h"
#include "Platform/Foundation/Queue.h"
#include "Platform/UI/Recorders.h"
#include "Platform/Net/URLRequest.h"
#include "Platform/Foundation/UserDefaults.h"
#include "SharedUI/TBColorBlending.h"

namespace {

constexpr const char* kBannerLayoutName = "KVBannerViewController";
constexpr double kPressedBlend = 0.25;
constexpr double kPressedContentAlpha = 0.55;

// Compares letters case-insensitively over the prefix's length only, so a text shorter than the
// prefix never matches. The unsigned char cast keeps tolower defined for bytes above 127.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// The banner as laid out: a green strip with a title, a line of text, the don't-show-again button
// and the close button.
// The banner's texts and buttons lie over its background button: a touch that misses the two
// buttons goes through to the background, which opens the banner.
class BannerContentView : public pf::View {
public:
    using pf::View::View;
    // Returning null for a hit on the content view itself lets the touch fall to the background
    // button below it. Hits on its subviews come back as usual; the two labels have interaction
    // off, so touches on them fall through too.
    pf::View* hitTest(pf::Point point, const pf::Event* event) override {
        pf::View* hit = pf::View::hitTest(point, event);
        return hit == this ? nullptr : hit;
    }
};

void buildBannerLayout(pf::ViewController& owner) {
    // The registered builder is handed only the base controller; any other controller is left
    // without a view.
    auto* banner = dynamic_cast<KVBannerViewController*>(&owner);
    if (!banner) return;
    // Built at a fixed width of 1024. The content's flexible size and the buttons' flexible left
    // margins keep the buttons at the right edge once the view takes its real width.
    const double width = 1024;
    const double height = KVBannerViewController::kBannerHeight;
    auto view = std::make_shared<pf::View>(pf::Rect{{0, 0}, {width, height}});
    view->setBackgroundColor(pf::Color::rgba(0.16, 0.62, 0.38));
    auto content = std::make_shared<BannerContentView>(view->bounds());
    content->setAutoresizingMask(pf::AutoresizingFlexibleWidth | pf::AutoresizingFlexibleHeight);
    auto title = std::make_shared<pf::Label>(pf::Rect{{24, 18}, {640, 28}});
    title->setText(TBLocalizedString("banner/title", "title of the in-app banner"));
    title->setFont(pf::Font::boldSystemFont(20));
    title->setTextColor(pf::Color::whiteColor());
    title->setUserInteractionEnabled(false);
    content->addSubview(title);
    auto text = std::make_shared<pf::Label>(pf::Rect{{24, 52}, {640, 24}});
    text->setText(TBLocalizedString("banner/message", "text of the in-app banner"));
    text->setFont(pf::Font::systemFont(15));
    text->setTextColor(pf::Color::white(1, 0.85));
    text->setUserInteractionEnabled(false);
    content->addSubview(text);
    // The buttons' target is the controller as a shared pf::Object; the named actions resolve
    // through the registrations in the constructor.
    auto self = banner->sharedAs<pf::Object>();
    auto dontShow = std::make_shared<pf::Button>(pf::Rect{{width - 260, 30}, {180, 36}});
    dontShow->setTitle(TBLocalizedString("banner/dontShowAgain", "button that hides the banner for good"),
                       pf::ControlStateNormal);
    dontShow->setTitleColor(pf::Color::whiteColor(), pf::ControlStateNormal);
    dontShow->layer()->setBorderColor(pf::Color::white(1, 0.6));
    dontShow->layer()->setBorderWidth(1);
    dontShow->layer()->setCornerRadius(6);
    dontShow->setAutoresizingMask(pf::AutoresizingFlexibleLeftMargin);
    dontShow->addTarget(self, "dontShowThisAgainAction:", pf::ControlEventTouchUpInside);
    content->addSubview(dontShow);
    auto close = std::make_shared<pf::Button>(pf::Rect{{width - 60, 30}, {36, 36}});
    close->setTitle("\u2715", pf::ControlStateNormal);
    close->setTitleColor(pf::Color::whiteColor(), pf::ControlStateNormal);
    close->setAutoresizingMask(pf::AutoresizingFlexibleLeftMargin);
    close->addTarget(self, "closeButtonAction:", pf::ControlEventTouchUpInside);
    content->addSubview(close);
    view->addSubview(content);
    // The controller keeps only weak references to the content and the close button, so the view
    // hierarchy set here is what keeps them alive.
    owner.setView(view);
    banner->setBannerContent(content);
    banner->setCloseButton(close);
}

}  // namespace

// Each name maps to a lambda that captures this. The names must match those given to addTarget
// here and in buildBannerLayout.
KVBannerViewController::KVBannerViewController() {
    registerAction("__down:", [this](pf::Object* s) { __down(s); });
    registerAction("__up:", [this](pf::Object* s) { __up(s); });
    registerAction("__fire:", [this](pf::Object* s) { __fire(s); });
    registerAction("closeButtonAction:", [this](pf::Object* s) { closeButtonAction(s); });
    registerAction("dontShowThisAgainAction:", [this](pf::Object* s) { dontShowThisAgainAction(s); });
}

// ---- Class side

bool KVBannerViewController::dontShowAgain() { return pf::UserDefaults::standard().contains(KVBannerDontShowAgainKey); }

// true stores a value and false removes the key. dontShowAgain tests only whether the key is
// present, so the stored value itself is not read.
void KVBannerViewController::setDontShowAgain(bool value) {
    TBLog(TB_FUNC, "value: %d", value ? 1 : 0);
    auto& defaults = pf::UserDefaults::standard();
    if (value)
        defaults.set(KVBannerDontShowAgainKey, pf::Value(true));
    else
        defaults.remove(KVBannerDontShowAgainKey);
    defaults.synchronize();
}

std::string KVBannerViewController::__configDataURL() { return TBRemoteFilesURL("inapp/config.plist"); }

std::string KVBannerViewController::__bannerPageURL() { return TBRemoteFilesURL("inapp/index.html"); }

void KVBannerViewController::__asyncLoadConfigDict(TBRemotePropertyListCompletion completion) {
    // Ignoring the local cache means each call asks the server for the current switch.
    TBLoadRemotePropertyList(__configDataURL(), pf::HTTPCachePolicy::ReloadIgnoringLocalCacheData,
                             "KVBannerViewController", std::move(completion));
}

void KVBannerViewController::loadConfig(std::function<void(bool, std::optional<pf::HTTPError>)> completion) {
    // The answer may arrive on the HTTP client's queue; moving to the main queue makes the
    // completion run on the main thread.
    __asyncLoadConfigDict([completion](std::optional<pf::Value> config, std::optional<pf::HTTPError> error) {
        pf::Queue::main().async([completion, config, error] {
            // An error wins over a config, and a config without an error yields its "show" flag.
            // With neither, the completion is not called and only a log line is written.
            if (error) {
                if (completion) completion(false, error);
            } else if (config) {
                if (completion) completion(TBRemoteBool(*config, "show"), std::nullopt);
            } else {
                TBLogError("KVBannerViewController", "We should NOT get here");
            }
        });
    });
}

std::optional<std::string> KVBannerViewController::outsideAddressForLink(const std::string& url, bool* isBannerLink) {
    // Cleared first, so the caller never reads a stale true when the link lacks the prefix.
    if (isBannerLink) *isBannerLink = false;
    // compare(0, n, prefix) also fails for a url shorter than the prefix, since only the
    // characters the url has are compared.
    if (url.compare(0, std::string_view(KVBannerOutsideLinkPrefix).size(), KVBannerOutsideLinkPrefix) != 0)
        return std::nullopt;
    if (isBannerLink) *isBannerLink = true;
    std::string rest = url.substr(std::string_view(KVBannerOutsideLinkPrefix).size());
    // Only the scheme in front is repaired: the same letters later in the address are data.
    if (startsWithNoCase(rest, "https//"))
        rest = "https://" + rest.substr(7);
    else if (startsWithNoCase(rest, "http//"))
        rest = "http://" + rest.substr(6);
    const size_t schemeEnd = startsWithNoCase(rest, "https://") ? 8 : (startsWithNoCase(rest, "http://") ? 7 : 0);
    if (schemeEnd == 0 || rest.size() == schemeEnd || rest[schemeEnd] == '/') return std::nullopt;
    // Any control byte, space or DEL anywhere in the address refuses it; bytes above 0x7f pass.
    for (unsigned char c : rest)
        if (c <= 0x20 || c == 0x7f) return std::nullopt;
    return rest;
}

// ---- Instance

void KVBannerViewController::loadView() {
    // Registered only when absent, so every banner controller after the first reuses the same
    // builder.
    if (!pf::InterfaceLayouts::hasLayout(kBannerLayoutName))
        pf::InterfaceLayouts::registerLayout(kBannerLayoutName, buildBannerLayout);
    pf::ViewController::loadView();
}

void KVBannerViewController::viewDidLoad() {
    pf::ViewController::viewDidLoad();
    const auto& v = view();
    // The layout's green is remembered before any press, so __up can restore it after __down
    // darkens it.
    _upGreenColor = v->backgroundColor();

    auto self = sharedAs<pf::Object>();
    // The background button is sized to the view's frame and inserted at index 0, behind the
    // content. The web view then also goes in at index 0, so from back to front the order is web
    // view, background button, content.
    _bgButton = std::make_shared<pf::Button>(v->frame());
    _bgButton->setAutoresizingMask(pf::AutoresizingFlexibleWidth | pf::AutoresizingFlexibleHeight);
    v->insertSubview(_bgButton, 0);
    // Touch down and drag back inside darken the strip; every way a touch can leave or end
    // restores it. Only a release inside also fires, and after that the button is hidden.
    _bgButton->addTarget(self, "__down:", pf::ControlEventTouchDown | pf::ControlEventTouchDragInside);
    _bgButton->addTarget(self, "__up:",
                         pf::ControlEventTouchDragOutside | pf::ControlEventTouchUpInside | pf::ControlEventTouchUpOutside |
                             pf::ControlEventTouchCancel);
    _bgButton->addTarget(self, "__fire:", pf::ControlEventTouchUpInside);

    _webView = std::make_shared<pf::WebView>(v->frame());
    _webView->setDelegate(sharedAs<KVBannerViewController>());
    _webView->setAutoresizingMask(pf::AutoresizingFlexibleWidth | pf::AutoresizingFlexibleHeight);
    _webView->setBackgroundColor(pf::Color::clearColor());
    _webView->setOpaque(false);
    v->insertSubview(_webView, 0);
    // The page starts loading straight away but stays hidden until __fire fades it in.
    _webView->loadRequest(
        pf::URLRequest(__bannerPageURL(), pf::URLRequest::CachePolicy::ReloadIgnoringLocalAndRemoteCacheData, kPageTimeout));
    _webView->setHidden(true);
}

void KVBannerViewController::__down(pf::Object*) {
    // Darkens the remembered green by a quarter toward black and drops the content to 0.55 alpha;
    // __up puts back both.
    view()->setBackgroundColor(blendWithBlackWithFraction(_upGreenColor, kPressedBlend));
    if (auto content = bannerContent()) content->setAlpha(kPressedContentAlpha);
}

void KVBannerViewController::__up(pf::Object*) {
    view()->setBackgroundColor(_upGreenColor);
    if (auto content = bannerContent()) content->setAlpha(1);
}

void KVBannerViewController::__fire(pf::Object* sender) {
    // The owner's fire action is sent first; the background button is then hidden so it takes no
    // further presses.
    pf::sendAction(_fireTarget.lock(), _fireAction, sender);
    _bgButton->setHidden(true);
    // The close button stays above the fade and the page, in the corner of the grown banner: it
    // is the way back to the program.
    if (auto close = _closeButton.lock()) {
        const auto& v = view();
        // The close button is moved only the first time; once it is a direct subview of the view,
        // later fires leave it alone. Its frame is converted to the view's coordinates before the
        // move, so it stays where it was on screen.
        if (close->superview() != v.get()) {
            const pf::Rect frame = close->convertRectTo(close->bounds(), v.get());
            v->addSubview(close);
            close->setFrame(frame);
            // A dark disc, so that its white cross shows on whatever the page draws.
            close->setBackgroundColor(pf::Color::white(0, 0.55));
            // Half its height makes a full circle; e.g. a 36-point button gets radius 18.
            close->layer()->setCornerRadius(frame.size.height / 2);
        }
    }
    // Both animation blocks hold only a weak reference, so a controller released mid-animation is
    // not kept alive and the blocks then do nothing.
    std::weak_ptr<KVBannerViewController> weak = sharedAs<KVBannerViewController>();
    pf::Animation::animate(
        kExpandDuration, 0, 0,
        [weak] {
            auto self = weak.lock();
            if (!self) return;
            if (auto content = self->bannerContent()) content->setAlpha(0);
            const auto& v = self->view();
            // The banner grows to its superview's frame while the content fades out over the same
            // kExpandDuration.
            if (auto* super = v->superview()) v->setFrame(super->frame());
        },
        [weak](bool) {
            auto self = weak.lock();
            if (!self) return;
            // The web view, hidden since viewDidLoad, is shown at alpha 0 and faded in over a
            // second kExpandDuration, so the whole expansion takes twice that, 1 second.
            auto web = self->_webView;
            web->setAlpha(0);
            web->setHidden(false);
            pf::Animation::animate(kExpandDuration, [web] { web->setAlpha(1); });
        });
}

void KVBannerViewController::closeButtonAction(pf::Object* sender) {
    // The target is held weakly, so the owner must keep it alive for the press to reach it.
    pf::sendAction(_closeTarget.lock(), _closeAction, sender);
}

void KVBannerViewController::dontShowThisAgainAction(pf::Object* sender) {
    pf::sendAction(_dontShowAgainTarget.lock(), _dontShowAgainAction, sender);
}

bool KVBannerViewController::shouldStartLoadWithRequest(pf::WebView&, const pf::URLRequest& request, NavigationType) {
    TBLogAlways("stringURL: %s", request.url.c_str());
    bool isBannerLink = false;
    auto outside = outsideAddressForLink(request.url, &isBannerLink);
    // Ordinary navigation loads in the web view; only links with the outside-link prefix are
    // handled here.
    if (!isBannerLink) return true;
    if (outside)
        pf::openURL(*outside);
    else
        TBLogError(TB_FUNC, "refused to open %s outside", request.url.c_str());
    // A prefixed link never loads in the banner, whether it was opened outside or refused.
    return false;
}
