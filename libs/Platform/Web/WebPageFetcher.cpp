#include "Platform/Web/WebPageFetcher.h"

#include "Platform/Foundation/RunLoop.h"

namespace pf {

HTTPRequest WebPageFetcher::httpRequestFor(const URLRequest& request) {
    HTTPRequest http(request.url);
    http.method = request.method.empty() ? "GET" : request.method;
    for (const auto& [name, value] : request.headers) http.headers.emplace_back(name, value);
    http.body.assign(request.body.begin(), request.body.end());
    switch (request.cachePolicy) {
    case URLRequest::CachePolicy::UseProtocolCachePolicy: http.cachePolicy = HTTPCachePolicy::UseProtocolCachePolicy; break;
    case URLRequest::CachePolicy::ReloadIgnoringLocalCacheData:
        http.cachePolicy = HTTPCachePolicy::ReloadIgnoringLocalCacheData;
        break;
    case URLRequest::CachePolicy::ReturnCacheDataElseLoad: http.cachePolicy = HTTPCachePolicy::ReturnCacheDataElseLoad; break;
    case URLRequest::CachePolicy::ReturnCacheDataDontLoad: http.cachePolicy = HTTPCachePolicy::ReturnCacheDataDontLoad; break;
    case URLRequest::CachePolicy::ReloadIgnoringLocalAndRemoteCacheData:
    case URLRequest::CachePolicy::ReloadRevalidatingCacheData:
        http.cachePolicy = HTTPCachePolicy::ReloadIgnoringLocalAndRemoteCacheData;
        break;
    }
    if (request.timeoutInterval > 0) http.timeoutInterval = request.timeoutInterval;
    return http;
}

WebError WebPageFetcher::webErrorFor(const HTTPError& error) {
    return WebError{kHTTPErrorDomain, error.code,
                    error.description.empty() ? "The page could not be loaded." : error.description};
}

namespace {
// The installed loader's client (main thread, as the loads).
std::shared_ptr<std::shared_ptr<HTTPClient>>& installedClient() {
    static std::shared_ptr<std::shared_ptr<HTTPClient>> client;
    return client;
}
}  // namespace

std::shared_ptr<HTTPClient> WebPageFetcher::client() {
    auto& shared = installedClient();
    if (!shared) return nullptr;
    if (!*shared) *shared = HTTPClient::create();
    return *shared;
}

void WebPageFetcher::install(std::shared_ptr<HTTPClient> client) {
    auto shared = std::make_shared<std::shared_ptr<HTTPClient>>(std::move(client));
    installedClient() = shared;
    WebView::setPageLoader([shared](WebView& view, const URLRequest& request, uint64_t load) {
        std::weak_ptr<WebView> weak = view.sharedAs<WebView>();
        // Ends the load on the main thread if it is still the view's current one.
        auto end = [weak, load](std::function<void(WebView&)> outcome) {
            postToMain([weak, load, outcome = std::move(outcome)] {
                auto view = weak.lock();
                if (view && view->isLoading() && view->loadIdentifier() == load) outcome(*view);
            });
        };
        if (!view.loadedHTML().empty() || request.url.empty()) {
            end([](WebView& v) { v.finishLoad(); });
            return;
        }
        if (!*shared) *shared = HTTPClient::create();
        auto task = (*shared)->dataTask(httpRequestFor(request), [end](const HTTPResult& result) {
            if (result.error) {
                const WebError error = webErrorFor(*result.error);
                end([error](WebView& v) { v.failLoad(error); });
                return;
            }
            std::string text = result.text();
            end([text = std::move(text)](WebView& v) {
                v.setPageText(text);
                v.finishLoad();
            });
        });
        task->resume();
    });
}

void WebPageFetcher::uninstall() {
    installedClient() = nullptr;
    WebView::setPageLoader(nullptr);
}

}  // namespace pf
