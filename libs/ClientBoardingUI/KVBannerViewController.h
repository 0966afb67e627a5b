// KVBannerViewController: a banner the maker switches on remotely to show returning users a
// message. The class side fetches the switch ("show" in a small property list next to the banner
// page on the file-storage endpoint) and keeps the user's "don't show this again" in the user
// defaults. A tap on the banner expands it to its container and fades in the banner page, whose
// "vellumix://goto&<address>" links open outside the application; its close button stays above the
// page.
//
// The owner sets the close and don't-show-again (and optionally fire) targets and actions before
// showing it. Main thread, except the configuration's answer, which arrives on the HTTP client's
// queue and is moved to the main queue.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "CorvaKit/Utils/TBRemotePropertyList.h"
#include "Platform/UI/Color.h"
#include "Platform/UI/Controls.h"
#include "Platform/UI/ViewController.h"
#include "Platform/Web/WebView.h"

inline constexpr const char* KVBannerDontShowAgainKey = "KVBannerViewController-dontShowThisAgain";
// Links of the banner page that open outside the application.
inline constexpr const char* KVBannerOutsideLinkPrefix = "vellumix://goto&";

class KVBannerViewController : public pf::ViewController, public pf::WebViewDelegate {
public:
    static constexpr double kBannerHeight = 96;
    static constexpr double kPageTimeout = 30;
    static constexpr double kExpandDuration = 0.5;

    KVBannerViewController();
    const char* className() const override { return "KVBannerViewController"; }

    static bool dontShowAgain();
    static void setDontShowAgain(bool value);
    // Completion on the main queue: (show, nullopt) or (NO, error).
    static void loadConfig(std::function<void(bool show, std::optional<pf::HTTPError> error)> completion);
    static void __asyncLoadConfigDict(TBRemotePropertyListCompletion completion);
    static std::string __configDataURL();
    static std::string __bannerPageURL();
    // The address a banner link opens outside: the part after the prefix, its scheme's missing
    // colon put back. nullopt for a link without the prefix (it loads in the banner) and for one
    // that does not lead to an http or https address (refused, nothing opens).
    static std::optional<std::string> outsideAddressForLink(const std::string& url, bool* isBannerLink = nullptr);

    std::shared_ptr<pf::View> bannerContent() const { return _bannerContent.lock(); }
    void setBannerContent(const std::shared_ptr<pf::View>& view) { _bannerContent = view; }
    // The close button; kept above the page once the banner has grown.
    void setCloseButton(const std::shared_ptr<pf::Button>& button) { _closeButton = button; }
    const std::shared_ptr<pf::Button>& bgButton() const { return _bgButton; }
    const std::shared_ptr<pf::WebView>& webView() const { return _webView; }
    const pf::Color& upGreenColor() const { return _upGreenColor; }

    void setCloseTarget(const std::shared_ptr<pf::Object>& t) { _closeTarget = t; }
    void setCloseAction(std::string a) { _closeAction = std::move(a); }
    void setDontShowAgainTarget(const std::shared_ptr<pf::Object>& t) { _dontShowAgainTarget = t; }
    void setDontShowAgainAction(std::string a) { _dontShowAgainAction = std::move(a); }
    void setFireTarget(const std::shared_ptr<pf::Object>& t) { _fireTarget = t; }
    void setFireAction(std::string a) { _fireAction = std::move(a); }

    void loadView() override;
    void viewDidLoad() override;

    void __down(pf::Object* sender);
    void __up(pf::Object* sender);
    void __fire(pf::Object* sender);
    void closeButtonAction(pf::Object* sender);
    void dontShowThisAgainAction(pf::Object* sender);

    bool shouldStartLoadWithRequest(pf::WebView& webView, const pf::URLRequest& request, NavigationType type) override;

private:
    std::weak_ptr<pf::View> _bannerContent;
    std::weak_ptr<pf::Button> _closeButton;
    pf::Color _upGreenColor;
    std::shared_ptr<pf::Button> _bgButton;
    std::shared_ptr<pf::WebView> _webView;
    std::weak_ptr<pf::Object> _closeTarget, _dontShowAgainTarget, _fireTarget;
    std::string _closeAction, _dontShowAgainAction, _fireAction;
};
