/*
 * Builds and runs the help browser: a white card whose header holds a title and a close button
 * above a web view with the help page. buildBrowser is registered as the layout and hands its
 * views back through setOutlets_. viewDidLoad styles the card with the help card's shared shadow,
 * gradient and border, empties the shared URL cache and loads the page without cookies. As the web
 * view's delegate, the browser runs the spinner, remembers the last real request and replaces a
 * failed page with an inline error page. reloadWebView leaves that page by loading the remembered
 * request. The close button only runs the handler the owner sets.
 */
#include "WorkspaceUI/MacAppHelp/TBMacAppHelpBrowser.h"

#include "CorvaKit/Utils/TBLog.h"
#include "L10n/Foundation/TBL10n.h"
#include "Platform/Net/URLCache.h"
#include "WorkspaceUI/Drawer/TBDrawerWebViewController.h"
#include "WorkspaceUI/MacAppHelp/TBMacAppHelpAlert.h"

namespace {

constexpr const char* kHelpBrowserLayoutName = "TBMacAppHelpBrowser";
constexpr double kHeaderHeight = 44;

// Each of the five HTML-special characters becomes an entity, so "a<b" gives "a&lt;b". The reserve
// is only a lower bound, since entities grow the text.
std::string escapeHTML(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

// A card inside the shadowed view: the header with the title and the close button, the page below.
void buildBrowser(pf::ViewController& owner) {
    // The layout is registered for this class alone, so the owner is always a TBMacAppHelpBrowser.
    auto& browser = static_cast<TBMacAppHelpBrowser&>(owner);
    TBMacAppHelpBrowser::Outlets o;
    const pf::Size size{420, 560};
    auto root = std::make_shared<pf::View>(pf::Rect{{0, 0}, size});
    o.containerView = std::make_shared<pf::View>(pf::Rect{{0, 0}, size});
    o.containerView->setAutoresizingMask(pf::AutoresizingFlexibleWidth | pf::AutoresizingFlexibleHeight);
    o.containerView->setBackgroundColor(pf::Color::whiteColor());
    root->addSubview(o.containerView);
    o.headerView = std::make_shared<pf::View>(pf::Rect{{0, 0}, {size.width, kHeaderHeight}});
    o.headerView->setAutoresizingMask(pf::AutoresizingFlexibleWidth);
    o.containerView->addSubview(o.headerView);
    // The title is 110 points narrower than the card, which leaves room for the close button on
    // the right.
    o.titleLabel = std::make_shared<pf::Label>(pf::Rect{{16, 10}, {size.width - 110, 24}});
    o.titleLabel->setAutoresizingMask(pf::AutoresizingFlexibleWidth);
    o.titleLabel->setClipsToBounds(true);
    o.titleLabel->setFont(pf::Font::boldSystemFont(16));
    o.titleLabel->setTextColor(pf::Color::white(0.2));
    o.headerView->addSubview(o.titleLabel);
    // The close button is 76 wide with a 10-point right gap: x = 420 − 86 = 334.
    o.closeButton = pf::Button::create(pf::Button::Type::System, {{size.width - 86, 6}, {76, 32}});
    o.closeButton->setTitle(std::string("Close"), pf::ControlStateNormal);
    o.closeButton->setAutoresizingMask(pf::AutoresizingFlexibleLeftMargin);
    o.headerView->addSubview(o.closeButton);
    o.webView = std::make_shared<pf::WebView>(pf::Rect{{0, kHeaderHeight}, {size.width, size.height - kHeaderHeight}});
    o.webView->setAutoresizingMask(pf::AutoresizingFlexibleWidth | pf::AutoresizingFlexibleHeight);
    o.containerView->addSubview(o.webView);
    o.spinnerView = std::make_shared<pf::ActivityIndicatorView>(pf::ActivityIndicatorView::Style::Gray);
    // The spinner is centred: a 36-point square at (192, 262) in the 420 × 560 card. Its flexible
    // margins keep it centred as the card resizes.
    o.spinnerView->setFrame({{size.width / 2 - 18, size.height / 2 - 18}, {36, 36}});
    o.spinnerView->setAutoresizingMask(pf::AutoresizingFlexibleLeftMargin | pf::AutoresizingFlexibleRightMargin |
                                       pf::AutoresizingFlexibleTopMargin | pf::AutoresizingFlexibleBottomMargin);
    o.containerView->addSubview(o.spinnerView);
    // shared_from_this needs shared_ptr ownership, which create ensures.
    o.closeButton->addTarget(browser.shared_from_this(), "closeButtonAction:", pf::ControlEventTouchUpInside);
    owner.setView(root);
    browser.setOutlets_(std::move(o));
}

}  // namespace

void TBMacAppHelpBrowser::registerInterfaceLayouts() {
    if (!pf::InterfaceLayouts::hasLayout(kHelpBrowserLayoutName))
        pf::InterfaceLayouts::registerLayout(kHelpBrowserLayoutName, buildBrowser);
}

std::shared_ptr<TBMacAppHelpBrowser> TBMacAppHelpBrowser::create() {
    return std::shared_ptr<TBMacAppHelpBrowser>(new TBMacAppHelpBrowser());
}

TBMacAppHelpBrowser::TBMacAppHelpBrowser() {
    registerAction("closeButtonAction:", [this](pf::Object* s) { closeButtonAction(s); });
}

TBMacAppHelpBrowser::~TBMacAppHelpBrowser() {
    // The web view is held by shared pointer and may outlive this controller, so its delegate is
    // cleared.
    if (_o.webView) _o.webView->setDelegate(nullptr);
}

// The help path begins with "/", so it is appended straight to the host.
std::string TBMacAppHelpBrowser::helpURL() { return std::string(TBDrawerBlogHost) + kHelpPath; }

std::string TBMacAppHelpBrowser::errorPageHTML(const std::string& message, const std::string& description) {
    return "<html><body style='text-align:center;'><code style='color:red;'><br><br>" + escapeHTML(message) +
           "<br><br><code style='color:gray;'>" + escapeHTML(description) + "</code><body></html>";
}

void TBMacAppHelpBrowser::loadView() {
    registerInterfaceLayouts();
    pf::ViewController::loadView();
}

void TBMacAppHelpBrowser::emptySharedURLCache_() {
    auto& cache = pf::URLCache::shared();
    cache.removeAllCachedResponses();
    // Zero capacities keep anything from being cached afterwards as well. This is the shared
    // cache, so every user of it is affected.
    cache.setDiskCapacity(0);
    cache.setMemoryCapacity(0);
}

void TBMacAppHelpBrowser::viewDidLoad() {
    TBLog(TB_FUNC, "help browser loaded");
    view()->setBackgroundColor(pf::Color::clearColor());
    if (_o.headerView) {
        _o.headerView->setBackgroundColor(pf::Color::clearColor());
        TBMacAppHelpAlert::setHelpGradientBackgroundForView(*_o.headerView);
    }
    if (_o.containerView) {
        _o.containerView->setClipsToBounds(true);
        TBMacAppHelpAlert::setHelpBorderToLayer(*_o.containerView->layer());
    }
    TBMacAppHelpAlert::setHelpViewShadow(*view());
    // The class derives from pf::WebViewDelegate, so the cast gives the controller itself as the
    // delegate.
    if (_o.webView) _o.webView->setDelegate(std::dynamic_pointer_cast<pf::WebViewDelegate>(shared_from_this()));
    emptySharedURLCache_();
    if (_o.webView) {
        pf::URLRequest request(helpURL(), pf::URLRequest::CachePolicy::ReloadIgnoringLocalCacheData, kTimeoutInterval);
        request.shouldHandleCookies = false;
        _o.webView->loadRequest(request);
        _o.webView->setBackgroundColor(pf::Color::whiteColor());
    }
    // A title set before the view loaded reaches the label here.
    if (_o.titleLabel) _o.titleLabel->setText(title());
}

void TBMacAppHelpBrowser::setTitle(std::string title) {
    pf::ViewController::setTitle(title);
    // Before the view loads there is no label; viewDidLoad later copies title() into it.
    if (_o.titleLabel) _o.titleLabel->setText(title);
}

void TBMacAppHelpBrowser::webViewDidStartLoad(pf::WebView& webView) {
    // The inline error page has no address, so loading it keeps the remembered request.
    if (!webView.request().url.empty()) _lastRequest = webView.request();
    if (_o.spinnerView) _o.spinnerView->startAnimating();
}

void TBMacAppHelpBrowser::webViewDidFinishLoad(pf::WebView&) {
    if (_o.spinnerView) _o.spinnerView->stopAnimating();
}

void TBMacAppHelpBrowser::didFailLoadWithError(pf::WebView& webView, const pf::WebError& error) {
    // A load replaced by a newer one (a reload) is no failure of the page.
    if (error.code == -999) return;
    webView.loadHTMLString(errorPageHTML(TBLocalizedString("macHelpBrowser/error"), error.description), "");
    if (_o.spinnerView) _o.spinnerView->stopAnimating();
}

void TBMacAppHelpBrowser::didMoveToParentViewController(pf::ViewController* parent) {
    if (!parent) return;
    const pf::Rect own = view()->frame();
    // The browser keeps its width and fills the parent's height less 20-point margins: a parent
    // 768 tall gives a height of 728 at (20, 20).
    view()->setFrame({{20, 20}, {own.size.width, parent->view()->bounds().size.height - 40}});
}

pf::Rect TBMacAppHelpBrowser::destinationFrameForParentViewController(pf::ViewController& parent) {
    const pf::Size p = parent.view()->bounds().size;
    const double width = view()->frame().size.width;
    // A parent of 1024 × 768 and a width of 420 give (584, 20, 420, 728), flush 20 points from the
    // right.
    return {{p.width - 20 - width, 20}, {width, p.height - 40}};
}

void TBMacAppHelpBrowser::reloadWebView() {
    TBLog(TB_FUNC, "---> reloadWebView");
    if (!_o.webView) return;
    TBLog(TB_FUNC, "---> currentReq: %s", _o.webView->request().url.c_str());
    // The cache is emptied first, so the page is fetched again rather than served from a stored
    // copy.
    emptySharedURLCache_();
    // After a failure the view shows the inline error page: the page asked for is loaded again.
    if (_o.webView->request().url.empty() && _lastRequest)
        _o.webView->loadRequest(*_lastRequest);
    else
        _o.webView->reload();
}

void TBMacAppHelpBrowser::closeButtonAction(pf::Object*) {
    // Without a handler set, the close button does nothing.
    if (_closeHandler) _closeHandler();
}
