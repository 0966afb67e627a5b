// The help browser: the help page for the desktop application, in a card of the help style. It
// appears when the user asks the help card to learn more. A page that cannot be loaded is replaced
// by a short inline page that says so. Main thread only.
#pragma once

#include <functional>
#include <optional>
#include <memory>
#include <string>

#include "Platform/UI/Controls.h"
#include "Platform/UI/ViewController.h"
#include "Platform/Web/WebView.h"

class TBMacAppHelpBrowser : public pf::ViewController, public pf::WebViewDelegate {
public:
    static constexpr double kTimeoutInterval = 30;
    static constexpr const char* kHelpPath = "/Photoshop?inapp";

    struct Outlets {
        std::shared_ptr<pf::View> containerView;
        std::shared_ptr<pf::View> headerView;
        std::shared_ptr<pf::Label> titleLabel;
        std::shared_ptr<pf::WebView> webView;
        std::shared_ptr<pf::ActivityIndicatorView> spinnerView;
        std::shared_ptr<pf::Button> closeButton;
    };

    static std::shared_ptr<TBMacAppHelpBrowser> create();
    ~TBMacAppHelpBrowser() override;
    const char* className() const override { return "TBMacAppHelpBrowser"; }

    // The help page's address.
    static std::string helpURL();
    // The inline page shown in place of a page that failed; both texts are escaped for HTML.
    static std::string errorPageHTML(const std::string& message, const std::string& description);

    // The controller's title and the title label's text.
    void setTitle(std::string title);
    // The browser's place in the parent's view: along the right edge, inside the margins.
    pf::Rect destinationFrameForParentViewController(pf::ViewController& parent);
    void reloadWebView();

    // The close button: runs the close handler, which the card sets to take the browser away.
    void closeButtonAction(pf::Object* sender);
    void setCloseHandler(std::function<void()> handler) { _closeHandler = std::move(handler); }

    const Outlets& outlets() const { return _o; }

    // pf::WebViewDelegate
    void webViewDidStartLoad(pf::WebView& webView) override;
    void webViewDidFinishLoad(pf::WebView& webView) override;
    void didFailLoadWithError(pf::WebView& webView, const pf::WebError& error) override;

    void loadView() override;
    void viewDidLoad() override;
    void didMoveToParentViewController(pf::ViewController* parent) override;
    static void registerInterfaceLayouts();
    void setOutlets_(Outlets outlets) { _o = std::move(outlets); }

private:
    TBMacAppHelpBrowser();
    static void emptySharedURLCache_();
    Outlets _o;
    std::function<void()> _closeHandler;
    // The last page asked for: the inline error page that replaces a failed one has no address.
    std::optional<pf::URLRequest> _lastRequest;
};
