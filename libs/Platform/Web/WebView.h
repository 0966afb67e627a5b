// A web view that loads nothing: it records the requests it is asked to load and lets a test (or
// the program's own fetcher) finish or fail each load, telling its delegate as a browser would.
//
//     web->loadRequest({"https://example.org/help"});   // delegate: should start? then did start
//     web->finishLoad();                                // delegate: did finish
//
// The program installs a page loader (WebPageFetcher) that fetches every load a web view starts,
// and a page renderer that makes the view drawing a page's HTML; without one, an inline page shows
// as its plain text and a page from an address draws nothing. The page scrolls with a finger.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/UI/Containers.h"
#include "Platform/UI/Controls.h"
#include "Platform/UI/Gesture.h"
#include "Platform/Net/URLRequest.h"
#include "Platform/UI/View.h"

namespace pf {

struct WebError {
    std::string domain;
    int64_t code = 0;
    std::string description;
};

class WebView;

class WebViewDelegate {
public:
    enum class NavigationType { LinkClicked, FormSubmitted, BackForward, Reload, FormResubmitted, Other };
    virtual ~WebViewDelegate() = default;
    virtual bool shouldStartLoadWithRequest(WebView& webView, const URLRequest& request, NavigationType type) {
        return true;
    }
    virtual void webViewDidStartLoad(WebView& webView) {}
    virtual void webViewDidFinishLoad(WebView& webView) {}
    virtual void didFailLoadWithError(WebView& webView, const WebError& error) {}
};

class WebView : public View {
public:
    // Called on the main thread for every load a web view starts, after its delegate heard of the
    // start, with the load's number (loadIdentifier()); it ends the load later with finishLoad or
    // failLoad while that load is still the view's current one. None by default: loads wait for
    // whoever ends them.
    using PageLoader = std::function<void(WebView& view, const URLRequest& request, uint64_t load)>;
    // Installs the loader for every web view; answers the one it replaces.
    static PageLoader setPageLoader(PageLoader loader);
    // Makes the view that draws a page: `html` as loaded, `baseURL` what its links and images are
    // relative to. The view is as wide as the web view and as tall as the page, placed at the top
    // of the scroll view, whose content size follows it. None by default.
    using PageRenderer =
        std::function<std::shared_ptr<View>(WebView& view, const std::string& html, const std::string& baseURL)>;
    // Installs the renderer for every web view; answers the one it replaces.
    static PageRenderer setPageRenderer(PageRenderer renderer);

    explicit WebView(const Rect& frame = {});
    const char* className() const override { return "WebView"; }

    std::shared_ptr<WebViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::shared_ptr<WebViewDelegate> d) { delegate_ = d; }

    void loadRequest(const URLRequest& request);
    void loadHTMLString(std::string html, std::string baseURL);
    void reload();
    void stopLoading();

    bool isLoading() const { return loading_; }
    // The page shown or loading (empty URL before any).
    const URLRequest& request() const { return current_; }
    // Every request that started, oldest first.
    const std::vector<URLRequest>& requests() const { return history_; }
    const std::string& loadedHTML() const { return html_; }
    // The text of the inline page (its markup left out, a line per break), which the view shows
    // so that a picture of it says what the page says; empty for a page from an address.
    std::string inlineText() const;
    // The number of the current (or last) load; each load started takes the next.
    uint64_t loadIdentifier() const { return loads_; }
    // The text a page loader fetched for the current page (empty before).
    const std::string& pageText() const { return pageText_; }
    void setPageText(std::string text) { pageText_ = std::move(text); }
    // Where the page the loader fetched came from after any redirection: its links and pictures
    // are relative to it (the request's address until a loader sets it).
    const std::string& pageURL() const { return pageURL_.empty() ? current_.url : pageURL_; }
    void setPageURL(std::string url) { pageURL_ = std::move(url); }
    const std::shared_ptr<ScrollView>& scrollView() const { return scrollView_; }
    // The view drawing the current page (nullptr while none is drawn).
    const std::shared_ptr<View>& pageView() const { return pageView_; }
    // The page's view changed its height: the content size follows.
    void pageViewDidResize();

    // The outcome of the current load (nothing when none is running).
    void finishLoad(Size contentSize = {});
    void failLoad(const WebError& error);
    // The user following a link on the page.
    void clickLink(const std::string& url);

private:
    void start_(const URLRequest& request, WebViewDelegate::NavigationType type);
    // Replaces the page's view (none for an empty page or without a renderer).
    void showPage_(const std::string& html, const std::string& baseURL);
    std::weak_ptr<WebViewDelegate> delegate_;
    std::shared_ptr<ScrollView> scrollView_;
    std::shared_ptr<Label> inlineLabel_;
    std::shared_ptr<View> pageView_;
    URLRequest current_;
    std::vector<URLRequest> history_;
    std::string html_;
    std::string pageText_;
    std::string pageURL_;
    uint64_t loads_ = 0;
    bool loading_ = false;
};

}  // namespace pf
