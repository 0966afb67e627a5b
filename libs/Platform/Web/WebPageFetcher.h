// Fetches the pages of web views through pf::HTTPClient: each load a web view starts becomes one
// data task, whose answer ends the load. An answer of any status finishes it (the page's text in
// pageText()); a failure fails it with the HTTP client's code and description, so the page can say
// what went wrong (no connection, an untrusted server, the time-out). A load that a newer one
// replaced, or whose web view has gone, is dropped. Inline HTML needs no fetch and finishes at once.
//
//     pf::WebPageFetcher::install();       // at start-up, after the HTTP client's factory
#pragma once

#include <memory>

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
};

}  // namespace pf
