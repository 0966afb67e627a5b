/*
 * Turns each load a web view starts into one HTTP data task and ends the load from its answer.
 * install keeps the client in a shared holder that both client() and the loader closure reach, so
 * a client made lazily by either one is the client the other sees. The answer is judged where the
 * client calls back: webErrorFor and pageErrorFor build the failure there, and only the outcome is
 * posted to the main thread. It applies only if the view still exists, is loading and still has
 * the same load number.
 */
#include "Platform/Web/WebPageFetcher.h"

#include <cctype>

#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/Web/PageLimits.h"

namespace pf {

HTTPRequest WebPageFetcher::httpRequestFor(const URLRequest& request) {
    HTTPRequest http(request.url);
    // An empty method means GET.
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
    // Both of these map to the policy that ignores local and remote cache data.
    case URLRequest::CachePolicy::ReloadIgnoringLocalAndRemoteCacheData:
    case URLRequest::CachePolicy::ReloadRevalidatingCacheData:
        http.cachePolicy = HTTPCachePolicy::ReloadIgnoringLocalAndRemoteCacheData;
        break;
    }
    // A zero or negative interval keeps the HTTPRequest's own time-out.
    if (request.timeoutInterval > 0) http.timeoutInterval = request.timeoutInterval;
    return http;
}

WebError WebPageFetcher::webErrorFor(const HTTPError& error) {
    // An empty description becomes a general sentence, so the page always has something to say.
    return WebError{kHTTPErrorDomain, error.code,
                    error.description.empty() ? "The page could not be loaded." : error.description};
}

// The checks run in order (status, content type, cost) and the first that fails decides; each uses
// kHTTPErrorBadServerResponse. A missing content-type header is accepted.
std::optional<WebError> WebPageFetcher::pageErrorFor(const HTTPResponse& response, std::string_view text) {
    auto error = [](std::string description) {
        return WebError{kHTTPErrorDomain, kHTTPErrorBadServerResponse, std::move(description)};
    };
    if (response.statusCode < 200 || response.statusCode > 299)
        return error("The server answered " + std::to_string(response.statusCode) + " instead of the page.");
    if (auto type = response.header("content-type")) {
        // Only the media type before any parameters counts, with all spaces removed: "Text/HTML;
        // charset=utf-8" becomes "text/html" and is accepted.
        std::string media = type->substr(0, type->find(';'));
        std::string lower;
        for (char c : media)
            if (!std::isspace(static_cast<unsigned char>(c))) lower += char(std::tolower(static_cast<unsigned char>(c)));
        if (lower != "text/html" && lower != "application/xhtml+xml") {
            // The server's words, shown as one line of plain characters (a folded header carries
            // line breaks).
            std::string shown;
            // At most 80 characters; each one outside printable ASCII becomes '?'.
            for (char c : media.substr(0, 80)) shown += c >= 0x20 && c < 0x7F ? c : '?';
            return error("The address holds no web page (" + shown + ").");
        }
    }
    if (auto over = pageOverLimits(text)) {
        // The URL is cut to 200 characters in the log line.
        logError(__func__, "page %s not shown: %s", response.url.substr(0, 200).c_str(), over->c_str());
        return error("The page is too large to show: " + *over + ".");
    }
    return std::nullopt;
}

namespace {
// The installed loader's client (main thread, as the loads).
std::shared_ptr<std::shared_ptr<HTTPClient>>& installedClient() {
    // Null while not installed; an inner null means installed with no client made yet.
    static std::shared_ptr<std::shared_ptr<HTTPClient>> client;
    return client;
}
}  // namespace

std::shared_ptr<HTTPClient> WebPageFetcher::client() {
    auto& shared = installedClient();
    if (!shared) return nullptr;
    // The loader does the same on its first load, so whichever comes first makes the one client
    // both use.
    if (!*shared) *shared = HTTPClient::create();
    return *shared;
}

void WebPageFetcher::install(std::shared_ptr<HTTPClient> client) {
    // The loader captures this holder, so a client it makes is the one client() returns.
    auto shared = std::make_shared<std::shared_ptr<HTTPClient>>(std::move(client));
    installedClient() = shared;
    WebView::setPageLoader([shared](WebView& view, const URLRequest& request, uint64_t load) {
        // Held weakly, so a fetch in flight does not keep the view alive.
        std::weak_ptr<WebView> weak = view.sharedAs<WebView>();
        // Ends the load on the main thread if it is still the view's current one.
        auto end = [weak, load](std::function<void(WebView&)> outcome) {
            postToMain([weak, load, outcome = std::move(outcome)] {
                auto view = weak.lock();
                // A load 3 answer arriving after load 4 began finds a different identifier and
                // does nothing.
                if (view && view->isLoading() && view->loadIdentifier() == load) outcome(*view);
            });
        };
        // Inline HTML or an empty address finishes without a fetch, still through the main thread.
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
            // Judged here, on the client's queue: a page over its bounds never reaches main.
            std::string text = result.text();
            // A result without an error is taken to carry a response.
            if (auto error = pageErrorFor(*result.response, text)) {
                end([error = *error](WebView& v) { v.failLoad(error); });
                return;
            }
            // The response's URL, not the request's, becomes the page's address.
            end([text = std::move(text), url = result.response->url](WebView& v) {
                v.setPageText(text);
                v.setPageURL(url);
                v.finishLoad();
            });
        });
        task->resume();
    });
}

void WebPageFetcher::uninstall() {
    // Later client() calls return nullptr; a loader closure already running keeps its own holder.
    installedClient() = nullptr;
    WebView::setPageLoader(nullptr);
}

}  // namespace pf
