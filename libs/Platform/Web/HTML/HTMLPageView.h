// A web page drawn: its HTML and CSS laid out by litehtml as wide as the view, its text in the
// program's fonts, its images fetched through an HTTP client. The view is as tall as the page; a
// tap on a link hands the link's absolute address to the link handler. No script runs.
//
// What a page costs is bounded (PageLimits): a page over a bound is drawn as a short error page
// saying which, the first pictures only are fetched, and each picture's size is checked before it
// is decoded (PagePicture). Pages are parsed and laid out on a thread of their own, never on main:
// the view draws the last layout until the next is ready. Pictures that arrive while a layout runs
// are laid out together in the next one. Drawing walks the whole page, so a page of more than
// kMaxElementsDrawnOnMain elements is drawn on the layout thread too, in bands as wide as the page
// and kBandHeight points tall, the ones on screen asked for as they are needed: main only copies
// them (a band not there yet shows nothing until it comes), and a tap on such a page is handled
// there as well.
//
// install() makes every web view draw its pages this way, the links a tap follows going to the web
// view, whose delegate decides whether to load them:
//
//     pf::WebPageFetcher::install();
//     pf::HTMLPageView::install();   // images through the fetcher's client
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Platform/Foundation/Queue.h"
#include "Platform/Net/HTTPClient.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/View.h"
#include "Platform/Web/HTML/PagePicture.h"

namespace pf {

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
    size_t imagesLoading() const { return imagesPending_; }
    // True while a layout of the page is under way (the view shows the one before, if any).
    bool isLayingOut() const { return building_; }
    // How many layouts of the page were made.
    size_t layoutCount() const { return layouts_; }
    // The thread every page is parsed and laid out on.
    static Queue& layoutQueue();

    // Pages with more elements than this are drawn off main (a walk of this many takes a few
    // milliseconds).
    static constexpr size_t kMaxElementsDrawnOnMain = 1500;
    static constexpr double kBandHeight = 256;
    // Bands kept drawn (beyond those on screen), the farthest from the screen let go first.
    static constexpr size_t kMaxBands = 12;
    // Whether the current layout is drawn in bands off main.
    bool isDrawnInBands() const;
    // Bands asked of the layout thread that have not come yet.
    size_t bandsPending() const { return bandsAsked_.size(); }

    void drawRect(GraphicsContext& context, const Rect& rect) override;
    void layoutSubviews() override;

private:
    struct Layout;
    HTMLPageView(const std::string& html, const std::string& baseURL, double width);
    // Asks for a layout at the view's width with the pictures that have come (one at a time).
    void layOut_();
    void adopt_(std::shared_ptr<Layout> layout);
    void fetchImage_(const std::string& url);
    void tapped_(Object* sender);
    // Bands: a band is (the scale it is drawn at in hundredths, its index from the top).
    using Band = std::pair<int, int>;
    void askForBand_(Band band, double scale);
    void bandArrived_(uint64_t generation, Band band, std::shared_ptr<const Image> image);
    void forgetBands_();

    const std::shared_ptr<const std::string> html_;
    const std::string baseURL_;
    std::shared_ptr<Layout> layout_;  // the one drawn
    std::map<std::string, std::shared_ptr<const Image>> images_;  // arrived (nullptr: none to show)
    std::set<std::string> asked_;
    size_t imagesPending_ = 0;
    bool tooManyPictures_ = false;
    std::shared_ptr<PictureBudget> budget_;
    std::shared_ptr<HTTPClient> client_;
    std::vector<std::shared_ptr<HTTPDataTask>> tasks_;  // cancelled when the page goes
    LinkHandler onLink_;
    std::function<void()> onResize_;
    double laidOutWidth_ = -1;
    bool building_ = false;
    bool again_ = false;  // something changed while a layout ran
    size_t layouts_ = 0;
    std::map<Band, std::shared_ptr<const Image>> bands_;  // drawn, for the current layout
    std::set<Band> bandsAsked_;
    uint64_t bandGeneration_ = 0;  // a band drawn for an older generation is dropped
    std::pair<int, int> lastVisibleBands_{0, 0};
};

}  // namespace pf
