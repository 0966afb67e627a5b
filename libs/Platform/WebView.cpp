/*
 * Runs the web view's load cycle. loadRequest, loadHTMLString, reload and clickLink all go through
 * start_, which lets the delegate refuse, then records the request as current and in the history
 * and marks the view loading. finishLoad or failLoad ends the current load once and tells the
 * delegate; stopLoading only clears the flag.
 */
#include "Platform/WebView.h"

namespace pf {

WebView::WebView(const Rect& frame) : View(frame), scrollView_(std::make_shared<ScrollView>(Rect{{0, 0}, frame.size})) {
    scrollView_->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    scrollView_->setMaximumZoomScale(4);
    scrollView_->setMinimumZoomScale(0.25);
    addSubview(scrollView_);
}

void WebView::start_(const URLRequest& request, WebViewDelegate::NavigationType type) {
    // A delegate callback may drop the view's last owner; this strong reference keeps the view
    // alive until the method returns. It is empty when no shared_ptr owns the view.
    auto keep = weak_from_this().lock();
    // A refusal leaves current_, history_ and loading_ untouched. Without a delegate every load
    // starts.
    if (auto d = delegate(); d && !d->shouldStartLoadWithRequest(*this, request, type)) return;
    current_ = request;
    history_.push_back(request);
    loading_ = true;
    if (auto d = delegate()) d->webViewDidStartLoad(*this);
}

void WebView::loadRequest(const URLRequest& request) {
    // Drops any earlier inline markup, so a page from an address does not keep the previous page's
    // HTML.
    html_.clear();
    start_(request, WebViewDelegate::NavigationType::Other);
}

void WebView::loadHTMLString(std::string html, std::string baseURL) {
    html_ = std::move(html);
    start_(URLRequest{std::move(baseURL)}, WebViewDelegate::NavigationType::Other);
}

void WebView::reload() {
    // Nothing has loaded yet. Otherwise html_ is kept, so an inline page reloads with its markup.
    if (current_.url.empty() && html_.empty()) return;
    start_(current_, WebViewDelegate::NavigationType::Reload);
}

void WebView::stopLoading() { loading_ = false; }

void WebView::finishLoad(Size contentSize) {
    if (!loading_) return;
    auto keep = weak_from_this().lock();
    loading_ = false;
    // A width of 0 (the default) falls back to the view's own size.
    scrollView_->setContentSize(contentSize.width > 0 ? contentSize : bounds().size);
    if (auto d = delegate()) d->webViewDidFinishLoad(*this);
}

void WebView::failLoad(const WebError& error) {
    if (!loading_) return;
    auto keep = weak_from_this().lock();
    loading_ = false;
    if (auto d = delegate()) d->didFailLoadWithError(*this, error);
}

void WebView::clickLink(const std::string& url) { start_(URLRequest{url}, WebViewDelegate::NavigationType::LinkClicked); }

}  // namespace pf
