/*
 * Runs a web view's loads and shows its page. Loading and drawing are done by two process-wide
 * functions, each set through a setter that returns the one it replaces. start_ asks the delegate,
 * records the request, numbers the load and hands it to the loader, which later calls finishLoad
 * or failLoad. finishLoad draws the fetched text through the renderer only when no inline HTML is
 * set. Inline HTML is shown at once, either by the renderer or as plain text in a label. Both
 * ending calls do nothing unless a load is running, so a second ending, or one after stopLoading,
 * is dropped.
 */
#include "Platform/Web/WebView.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

namespace pf {

namespace {
WebView::PageLoader& pageLoader() {
    static WebView::PageLoader loader;
    return loader;
}
WebView::PageRenderer& pageRenderer() {
    static WebView::PageRenderer renderer;
    return renderer;
}

}  // namespace

// The previous renderer is returned so a caller can put it back; an empty renderer means no page
// view is ever made.
WebView::PageRenderer WebView::setPageRenderer(PageRenderer renderer) {
    PageRenderer previous = std::move(pageRenderer());
    pageRenderer() = std::move(renderer);
    return previous;
}

WebView::PageLoader WebView::setPageLoader(PageLoader loader) {
    PageLoader previous = std::move(pageLoader());
    pageLoader() = std::move(loader);
    return previous;
}

// The scroll view fills the view and zooms from 0.25 to 4. The label sits 20 points in from each
// side, and its width never goes below zero: a frame 30 wide gives max(0, -10) = 0.
WebView::WebView(const Rect& frame) : View(frame), scrollView_(std::make_shared<ScrollView>(Rect{{0, 0}, frame.size})) {
    scrollView_->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    scrollView_->setMaximumZoomScale(4);
    scrollView_->setMinimumZoomScale(0.25);
    addSubview(scrollView_);
    inlineLabel_ = std::make_shared<Label>(Rect{{20, 20}, {std::max(0.0, frame.size.width - 40), 200}});
    inlineLabel_->setAutoresizingMask(AutoresizingFlexibleWidth);
    inlineLabel_->setNumberOfLines(0);
    inlineLabel_->setTextAlignment(TextAlignment::Center);
    inlineLabel_->setTextColor(Color::white(0.3));
    inlineLabel_->setUserInteractionEnabled(false);
    scrollView_->addSubview(inlineLabel_);
    installDragScrolling(scrollView_);
}

void WebView::showPage_(const std::string& html, const std::string& baseURL) {
    // The old page view goes first, so the scroll view holds at most one. The renderer may return
    // null, which leaves none.
    if (pageView_) pageView_->removeFromSuperview();
    pageView_ = nullptr;
    if (html.empty() || !pageRenderer()) return;
    pageView_ = pageRenderer()(*this, html, baseURL);
    if (!pageView_) return;
    // As wide as the view whatever its width becomes; the page lays itself out again.
    pageView_->setAutoresizingMask(AutoresizingFlexibleWidth);
    scrollView_->addSubview(pageView_);
    pageViewDidResize();
}

void WebView::pageViewDidResize() {
    if (!pageView_) return;
    const Size page = pageView_->frame().size;
    // The content is never narrower than the view: a page 300 wide in a view 320 wide scrolls over
    // 320.
    scrollView_->setContentSize({std::max(page.width, bounds().size.width), page.height});
}

// Tags are dropped, and exactly br, br/, p and /p become line breaks; a tag with attributes does
// not match, so "<p class=x>" adds no break.
std::string WebView::inlineText() const {
    std::string text;
    bool inTag = false;
    std::string tag;
    for (char c : html_) {
        if (c == '<') {
            inTag = true;
            tag.clear();
        } else if (c == '>' && inTag) {
            inTag = false;
            if (tag == "br" || tag == "br/" || tag == "p" || tag == "/p") text += '\n';
        } else if (inTag) {
            tag += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else {
            text += c;
        }
    }
    // The entities an escaped text uses.
    const std::pair<const char*, const char*> entities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}};
    // Each search resumes after the inserted text, and &amp; is decoded last, so "&amp;lt;"
    // becomes "&lt;" and not "<".
    for (const auto& [from, to] : entities)
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + std::strlen(to)))
            text.replace(at, std::strlen(from), to);
    // Blank lines at either end say nothing.
    const size_t first = text.find_first_not_of("\n ");
    if (first == std::string::npos) return {};
    const size_t last = text.find_last_not_of("\n ");
    // Spaces and newlines are trimmed from both ends: "\n hi \n" gives "hi".
    return text.substr(first, last - first + 1);
}

void WebView::start_(const URLRequest& request, WebViewDelegate::NavigationType type) {
    // Keeps the view alive through delegate and loader calls that may drop the last other
    // reference.
    auto keep = weak_from_this().lock();
    // A delegate that refuses the load leaves everything as it was.
    if (auto d = delegate(); d && !d->shouldStartLoadWithRequest(*this, request, type)) return;
    // A followed link leaves an inline page for the link's address (the page stays until it comes).
    if (type == WebViewDelegate::NavigationType::LinkClicked) {
        // Clearing the inline HTML lets finishLoad show the fetched text later.
        html_.clear();
        inlineLabel_->setText("");
    }
    current_ = request;
    history_.push_back(request);
    loading_ = true;
    pageText_.clear();
    pageURL_.clear();
    // The loader's answer is matched against this number.
    const uint64_t load = ++loads_;
    if (auto d = delegate()) d->webViewDidStartLoad(*this);
    // The delegate may have started another load meanwhile; only the current one is fetched.
    if (pageLoader() && loading_ && loads_ == load) pageLoader()(*this, current_, load);
}

void WebView::loadRequest(const URLRequest& request) {
    // Unlike a followed link, the inline text and the page view go at once.
    html_.clear();
    inlineLabel_->setText("");
    showPage_("", "");
    start_(request, WebViewDelegate::NavigationType::Other);
}

void WebView::loadHTMLString(std::string html, std::string baseURL) {
    html_ = std::move(html);
    // A renderer draws the page itself; otherwise its text stands in for it.
    inlineLabel_->setText(pageRenderer() ? "" : inlineText());
    showPage_(html_, baseURL);
    // The base URL becomes the load's request; with html_ set, the loader finishes it without a
    // fetch.
    start_(URLRequest{std::move(baseURL)}, WebViewDelegate::NavigationType::Other);
}

void WebView::reload() {
    // Nothing has been loaded yet, so there is nothing to reload.
    if (current_.url.empty() && html_.empty()) return;
    start_(current_, WebViewDelegate::NavigationType::Reload);
}

// Only makes later finishLoad and failLoad calls do nothing; nothing here cancels a fetch.
void WebView::stopLoading() { loading_ = false; }

void WebView::finishLoad(Size contentSize) {
    if (!loading_) return;
    auto keep = weak_from_this().lock();
    loading_ = false;
    // Inline HTML was already drawn when it was set; only fetched text is drawn here.
    if (html_.empty()) showPage_(pageText_, pageURL());
    // An explicit size comes first, then the page view's own size, then the view's bounds.
    if (contentSize.width > 0) {
        scrollView_->setContentSize(contentSize);
    } else if (pageView_) {
        pageViewDidResize();
    } else {
        scrollView_->setContentSize(bounds().size);
    }
    if (auto d = delegate()) d->webViewDidFinishLoad(*this);
}

void WebView::failLoad(const WebError& error) {
    if (!loading_) return;
    auto keep = weak_from_this().lock();
    loading_ = false;
    if (auto d = delegate()) d->didFailLoadWithError(*this, error);
}

// Counts as LinkClicked, so start_ clears any inline page.
void WebView::clickLink(const std::string& url) { start_(URLRequest{url}, WebViewDelegate::NavigationType::LinkClicked); }

}  // namespace pf
