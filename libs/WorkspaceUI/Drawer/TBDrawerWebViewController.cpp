/*
 * Shows one web address inside the drawer, from a layout registered under the class's own name and
 * built into a title, a hidden web view, a loading panel and a hidden error label. loadURL resets
 * all three to hidden and starts a timer that shows the loading panel only if the load is still
 * going after kShowLoadingDelay. The web view's delegate calls then end the load: a finished load
 * stops the timer, fits the page to the view's width and shows it, and a failure stops the timer
 * and puts the reason in the label. Navigations that opensOutside accepts go to the system browser
 * instead of loading in place.
 */
#include "WorkspaceUI/Drawer/TBDrawerWebViewController.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include <curl/curl.h>

#include "CorvaKit/Utils/TBLog.h"
#include "L10n/Foundation/TBL10n.h"
#include "Platform/UI/Recorders.h"

namespace {

constexpr const char* kDrawerWebLayoutName = "TBDrawerWebViewController";
constexpr const char* kInAppQuery = "?inapp";

std::string lower(std::string s) {
    // Casting through unsigned char keeps std::tolower defined for bytes above 127.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The layout: the title on top, the page below it, the loading panel and the error label centred.
void buildDrawerWebPage(pf::ViewController& owner) {
    auto& page = static_cast<TBDrawerWebViewController&>(owner);
    const pf::Rect frame{{0, 0}, {640, 600}};
    auto root = std::make_shared<pf::View>(frame);
    root->setBackgroundColor(pf::Color::whiteColor());
    root->setAutoresizingMask(pf::AutoresizingFlexibleWidth | pf::AutoresizingFlexibleHeight);

    auto title = std::make_shared<pf::Label>(pf::Rect{{20, 14}, {600, 30}});
    title->setFont(pf::Font::boldSystemFont(20));
    title->setTextColor(pf::Color::white(0.15));
    title->setAutoresizingMask(pf::AutoresizingFlexibleWidth);
    root->addSubview(title);

    auto web = std::make_shared<pf::WebView>(pf::Rect{{0, 56}, {640, 544}});
    web->setBackgroundColor(pf::Color::white(0.97));
    web->setAutoresizingMask(pf::AutoresizingFlexibleWidth | pf::AutoresizingFlexibleHeight);
    root->addSubview(web);

    auto loading = std::make_shared<pf::View>(pf::Rect{{270, 260}, {100, 80}});
    loading->setBackgroundColor(pf::Color::white(0.2, 0.8));
    loading->layer()->setCornerRadius(8);
    loading->setAutoresizingMask(pf::AutoresizingFlexibleLeftMargin | pf::AutoresizingFlexibleRightMargin |
                                 pf::AutoresizingFlexibleTopMargin | pf::AutoresizingFlexibleBottomMargin);
    auto spinner = std::make_shared<pf::ActivityIndicatorView>(pf::ActivityIndicatorView::Style::WhiteLarge);
    spinner->setFrame({{32, 22}, {36, 36}});
    loading->addSubview(spinner);
    root->addSubview(loading);

    // The reason wraps within the page's width, in the page's middle.
    auto error = std::make_shared<pf::Label>(pf::Rect{{40, 260}, {560, 80}});
    // Zero lines lets the label take as many lines as the text needs.
    error->setNumberOfLines(0);
    error->setAutoresizingMask(pf::AutoresizingFlexibleWidth | pf::AutoresizingFlexibleTopMargin |
                               pf::AutoresizingFlexibleBottomMargin);
    error->setTextAlignment(pf::TextAlignment::Center);
    // A reason is shown whole, on as many lines as it takes.
    error->setNumberOfLines(0);
    error->setTextColor(pf::Color::white(0.4));
    root->addSubview(error);

    owner.setView(root);
    page.setOutlets_(title, web, loading, spinner, error);
}

}  // namespace

void TBDrawerWebViewController::registerInterfaceLayouts() {
    // Registering only once keeps repeated loadView calls, one per page, from replacing the
    // layout.
    if (!pf::InterfaceLayouts::hasLayout(kDrawerWebLayoutName))
        pf::InterfaceLayouts::registerLayout(kDrawerWebLayoutName, buildDrawerWebPage);
}

std::shared_ptr<TBDrawerWebViewController> TBDrawerWebViewController::create() {
    return std::shared_ptr<TBDrawerWebViewController>(new TBDrawerWebViewController());
}

TBDrawerWebViewController::~TBDrawerWebViewController() {
    // The web view is held only weakly by this page and can outlive it, so it must stop calling
    // back into this object.
    if (auto web = webView()) web->setDelegate(nullptr);
    if (_showTimer) _showTimer->cancel();
}

void TBDrawerWebViewController::setOutlets_(std::shared_ptr<pf::Label> title, std::shared_ptr<pf::WebView> web,
                                            std::shared_ptr<pf::View> loading,
                                            std::shared_ptr<pf::ActivityIndicatorView> spinner,
                                            std::shared_ptr<pf::Label> error) {
    _titleLabel = title;
    _webView = web;
    _loadingView = loading;
    _activityIndicator = spinner;
    _errorLabel = error;
}

void TBDrawerWebViewController::loadView() {
    // The layout must be registered before the base loadView builds the view.
    registerInterfaceLayouts();
    pf::ViewController::loadView();
}

void TBDrawerWebViewController::viewDidLoad() {
    if (auto web = webView()) {
        // The delegate is set from a shared pointer to this page, so the page must already be
        // owned by one, as create() ensures. The web view stays hidden until its first load
        // finishes.
        web->setDelegate(std::dynamic_pointer_cast<pf::WebViewDelegate>(weak_from_this().lock()));
        web->setHidden(true);
    }
    if (auto error = errorLabel()) error->setHidden(true);
}

void TBDrawerWebViewController::loadURL(const std::string& url, const std::string& title) {
    // A fired timer stays held until stopped, and startShowLoadingTimer_ does nothing while one is
    // held, so stopping first gives each load its own full delay.
    stopShowLoadingTimer_();
    startShowLoadingTimer_();
    if (auto web = webView()) web->setHidden(true);
    if (auto error = errorLabel()) error->setHidden(true);
    if (auto loading = loadingView()) loading->setHidden(true);
    // Stored before the load starts, so the delegate calls of this load already see it.
    _url = url;
    _webViewDidFinishLoad = false;
    if (auto web = webView()) web->loadRequest(pf::URLRequest{url});
    if (auto label = titleLabel()) label->setText(title);
}

void TBDrawerWebViewController::startShowLoadingTimer_() {
    if (_showTimer) return;
    std::weak_ptr<pf::Object> weak = weak_from_this();
    // The timer holds the page only weakly, so a pending timer never keeps a closed page alive,
    // and firing after the page has gone does nothing.
    _showTimer = pf::mainRunLoop().postAfter(kShowLoadingDelay, [weak] {
        if (auto self = std::static_pointer_cast<TBDrawerWebViewController>(weak.lock())) self->showLoadingTimer_();
    });
}

void TBDrawerWebViewController::stopShowLoadingTimer_() {
    if (!_showTimer) return;
    _showTimer->cancel();
    _showTimer.reset();
}

void TBDrawerWebViewController::showLoadingTimer_() {
    if (auto spinner = activityIndicator()) spinner->startAnimating();
    if (auto loading = loadingView()) loading->setHidden(false);
}

bool TBDrawerWebViewController::opensOutside(const std::string& url) {
    // A zero byte would end the address early here and not in every reader.
    if (url.find('\0') != std::string::npos) return false;
    // A browser reads a backslash before the query as a slash in web addresses; read it so too,
    // or "https://elsewhere\\@forum/" would pass for the forum and open elsewhere.
    std::string address = url;
    const size_t pathEnd = std::min(address.find_first_of("?#"), address.size());
    std::replace(address.begin(), address.begin() + static_cast<std::ptrdiff_t>(pathEnd), '\\', '/');
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
    // Spaces as a page writes them in a path or query, which browsers take.
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, address.c_str(), CURLU_ALLOW_SPACE) != CURLUE_OK)
        return false;
    char* scheme = nullptr;
    char* host = nullptr;
    // If either part cannot be read, both texts stay empty and the scheme test below returns
    // false.
    const bool read = curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                      curl_url_get(parsed.get(), CURLUPART_HOST, &host, CURLU_URLDECODE) == CURLUE_OK;
    const std::string schemeText = read ? lower(scheme) : std::string();
    std::string hostText = read ? lower(host) : std::string();
    curl_free(scheme);
    curl_free(host);
    if (schemeText != "http" && schemeText != "https") return false;
    // A host written with a final dot names the same host, so it is trimmed before the comparison.
    if (!hostText.empty() && hostText.back() == '.') hostText.pop_back();
    return hostText == TBDrawerCommunityHost;
}

bool TBDrawerWebViewController::shouldStartLoadWithRequest(pf::WebView&, const pf::URLRequest& request,
                                                           NavigationType) {
    // Forum links open in the system browser and the web view is told not to load them; every
    // other address loads in place.
    if (!opensOutside(request.url)) return true;
    pf::openURL(request.url);
    return false;
}

void TBDrawerWebViewController::webViewDidFinishLoad(pf::WebView& webView) {
    stopShowLoadingTimer_();
    _webViewDidFinishLoad = true;
    const auto& scroll = webView.scrollView();
    const double contentWidth = scroll ? scroll->contentSize().width : 0;
    // An empty page has no width to fit.
    if (scroll && contentWidth > 0) {
        // The zoom fits the page's width to the view: a 1280-point-wide page in a 640-point view
        // gets a scale of 0.5.
        scroll->setZoomScale(static_cast<float>(view()->bounds().size.width / contentWidth));
    }
    webView.setHidden(false);
    if (auto loading = loadingView()) loading->setHidden(true);
    if (auto spinner = activityIndicator()) spinner->stopAnimating();
}

void TBDrawerWebViewController::didFailLoadWithError(pf::WebView&, const pf::WebError& error) {
    // A load replaced by a newer one is no failure of the page.
    if (error.code == kCancelled) return;
    // Being offline is common and expected, so it goes unlogged, but it is still shown to the user
    // below.
    if (error.code != kNotConnectedToInternet) TBLogError(TB_FUNC, "error: %s %lld %s", error.domain.c_str(),
                                                          static_cast<long long>(error.code), error.description.c_str());
    // The page will not come: no spinner that turns for ever, the reason in the page's label.
    stopShowLoadingTimer_();
    if (auto loading = loadingView()) loading->setHidden(true);
    if (auto spinner = activityIndicator()) spinner->stopAnimating();
    if (auto label = errorLabel()) {
        label->setText(error.description);
        pf::Rect frame = label->frame();
        // The label grows to fit a long reason but never shrinks below the height the layout gave
        // it.
        frame.size.height = std::max(frame.size.height, label->sizeThatFits({frame.size.width, 0}).height);
        label->setFrame(frame);
        label->setHidden(false);
    }
}

std::optional<std::string> TBDrawerWebViewController::chromeButtonLabelText() {
    return TBLocalizedString("drawer/openInSafari");
}

void TBDrawerWebViewController::chromeButtonAction(pf::Object*) {
    // _url is the address last passed to loadURL, not the page reached by later navigation inside
    // the web view.
    std::string address = _url;
    for (size_t at; (at = address.find(kInAppQuery)) != std::string::npos;) address.erase(at, 6);
    pf::openURL(address);
}
