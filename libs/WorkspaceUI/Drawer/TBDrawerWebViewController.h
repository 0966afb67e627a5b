// A web page of the drawer: loads one address of the maker's site, shows a loading panel only when
// the load takes longer than a quarter of a second, reports failures in its own label, sends links
// to the community forum to the system browser, and lets the chrome button open the page there.
#pragma once

#include <memory>
#include <string>

#include "Platform/UI/Controls.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/UI/ViewController.h"
#include "Platform/Web/WebView.h"
#include "WorkspaceUI/Drawer/TBDrawerDetail.h"

// Where the drawer's pages live and which host is the community forum.
inline constexpr const char* TBDrawerBlogHost = "https://blog.corvane.com";
inline constexpr const char* TBDrawerCommunityHost = "community.corvane.com";

class TBDrawerWebViewController : public pf::ViewController, public pf::WebViewDelegate, public TBDrawerDetail {
public:
    static constexpr double kShowLoadingDelay = 0.25;
    // The web view's code for a device without an Internet connection.
    static constexpr int64_t kNotConnectedToInternet = -1009;
    static constexpr int64_t kCancelled = -999;

    static std::shared_ptr<TBDrawerWebViewController> create();
    ~TBDrawerWebViewController() override;
    const char* className() const override { return "TBDrawerWebViewController"; }

    void loadURL(const std::string& url, const std::string& title);

    const std::string& url() const { return _url; }
    bool webViewDidFinishLoad() const { return _webViewDidFinishLoad; }
    bool isShowTimerHeld() const { return _showTimer != nullptr; }

    std::shared_ptr<pf::Label> titleLabel() const { return _titleLabel.lock(); }
    std::shared_ptr<pf::WebView> webView() const { return _webView.lock(); }
    std::shared_ptr<pf::View> loadingView() const { return _loadingView.lock(); }
    std::shared_ptr<pf::ActivityIndicatorView> activityIndicator() const { return _activityIndicator.lock(); }
    std::shared_ptr<pf::Label> errorLabel() const { return _errorLabel.lock(); }

    // Whether a request leaves the application for the system browser: only http and https
    // addresses whose host is the community forum.
    static bool opensOutside(const std::string& url);

    // TBDrawerDetail
    std::optional<std::string> chromeButtonLabelText() override;
    bool respondsToChromeButtonAction() const override { return true; }
    void chromeButtonAction(pf::Object* sender) override;

    // pf::WebViewDelegate
    bool shouldStartLoadWithRequest(pf::WebView& webView, const pf::URLRequest& request,
                                    NavigationType type) override;
    void webViewDidFinishLoad(pf::WebView& webView) override;
    void didFailLoadWithError(pf::WebView& webView, const pf::WebError& error) override;

    void loadView() override;
    void viewDidLoad() override;

    static void registerInterfaceLayouts();
    // Filled by the layout.
    void setOutlets_(std::shared_ptr<pf::Label> title, std::shared_ptr<pf::WebView> web, std::shared_ptr<pf::View> loading,
                     std::shared_ptr<pf::ActivityIndicatorView> spinner, std::shared_ptr<pf::Label> error);

private:
    TBDrawerWebViewController() = default;
    void startShowLoadingTimer_();
    void stopShowLoadingTimer_();
    void showLoadingTimer_();

    std::shared_ptr<pf::Timer> _showTimer;
    bool _webViewDidFinishLoad = false;
    std::string _url;
    std::weak_ptr<pf::Label> _titleLabel;
    std::weak_ptr<pf::WebView> _webView;
    std::weak_ptr<pf::View> _loadingView;
    std::weak_ptr<pf::ActivityIndicatorView> _activityIndicator;
    std::weak_ptr<pf::Label> _errorLabel;
};
