// A web page drawn: its HTML and CSS laid out by litehtml as wide as the view, its text in the
// program's fonts, its images fetched through an HTTP client (the page is laid out again as each
// arrives). The view is as tall as the page; a tap on a link hands the link's absolute address to
// the link handler. No script runs.
//
// install() makes every web view draw its pages this way, the links a tap follows going to the web
// view, whose delegate decides whether to load them:
//
//     pf::WebPageFetcher::install();
//     pf::HTMLPageView::install();   // images through the fetcher's client
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Platform/Net/HTTPClient.h"
#include "Platform/UI/View.h"

namespace litehtml {
class document;
}

namespace pf {

class HTMLContainer;

class HTMLPageView : public View {
public:
    // `html` laid out `width` points wide; relative addresses against `baseURL`. Images are not
    // fetched without a client.
    static std::shared_ptr<HTMLPageView> create(const std::string& html, const std::string& baseURL, double width,
                                                std::shared_ptr<HTTPClient> client);
    ~HTMLPageView() override;
    const char* className() const override { return "HTMLPageView"; }

    // Web views draw their pages with page views whose images come through `client` (the page
    // fetcher's when none is given: WebPageFetcher::client()).
    static void install(std::shared_ptr<HTTPClient> client = nullptr);
    static void uninstall();

    using LinkHandler = std::function<void(const std::string& url)>;
    void setLinkHandler(LinkHandler handler) { onLink_ = std::move(handler); }
    // Called after the page was laid out again and changed its height.
    void setResizeHandler(std::function<void()> handler) { onResize_ = std::move(handler); }

    // The page's title ("" without one).
    const std::string& title() const;
    // Where the first element a CSS selector matches lies, in the view's coordinates (empty when none).
    Rect frameOfElement(const std::string& selector) const;
    // Images asked for whose answer has not come.
    size_t imagesLoading() const;

    void drawRect(GraphicsContext& context, const Rect& rect) override;
    void layoutSubviews() override;

private:
    HTMLPageView(const std::string& baseURL, double width);
    void layOut_(double width);
    void fetchImage_(const std::string& url);
    void tapped_(Object* sender);

    std::unique_ptr<HTMLContainer> container_;
    std::shared_ptr<litehtml::document> document_;
    std::shared_ptr<HTTPClient> client_;
    LinkHandler onLink_;
    std::function<void()> onResize_;
    double laidOutWidth_ = -1;
};

}  // namespace pf
