// Fetches the pages of web views through pf::HTTPClient: each load a web view starts becomes one
// data task, whose answer ends the load. A web page finishes it (the page's text in pageText(), its
// address after any redirection in pageURL()); a failure fails it with the HTTP client's code and
// description, so the page can say what went wrong (no connection, an untrusted server, the
// time-out), and so does an answer that is no page to show: a status other than 2xx, a content
// type other than HTML, a page over its bounds (PageLimits). A load that a newer one replaced, or
// whose web view has gone, is dropped. Inline HTML needs no fetch and finishes at once.
//
//     pf::WebPageFetcher::install();       // at start-up, after the HTTP client's factory
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "Platform/Net/HTTPClient.h"
#include "Platform/Web/WebView.h"

namespace pf {

class WebPageFetcher {
public:
    // Every web view's loads go through `client` from now on (made with HTTPClient::create() at
    // the first load when none is given).
    static void install(std::shared_ptr<HTTPClient> client = nullptr);
    // Back to no loader.
    static void uninstall();
    // The client pages are fetched through (made now when the first load has not yet made it);
    // nullptr while not installed. What a page fetches besides (its images) goes through it too.
    static std::shared_ptr<HTTPClient> client();

    // The HTTP request for a web view's request.
    static HTTPRequest httpRequestFor(const URLRequest& request);
    // The web view's error for a failed fetch.
    static WebError webErrorFor(const HTTPError& error);
    // Why an answer is no page to show (its status, its content type, its cost); nothing when it is one.
    static std::optional<WebError> pageErrorFor(const HTTPResponse& response, std::string_view text);
};

}  // namespace pf
