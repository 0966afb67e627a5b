// A request for a URL as web views and URL sessions take it: address, method, headers, body, and
// how it treats caches, cookies and time.
//
//     pf::URLRequest request("https://example.org/help");
//     request.cachePolicy = pf::URLRequest::CachePolicy::ReloadIgnoringLocalCacheData;
//     request.timeoutInterval = 30;
//     request.shouldHandleCookies = false;
//
// The cache policies keep the platform's numbers, so a policy written as a number in a setting or a
// log means the same thing here.
#pragma once

#include <map>
#include <string>

namespace pf {

struct URLRequest {
    enum class CachePolicy {
        UseProtocolCachePolicy = 0,
        ReloadIgnoringLocalCacheData = 1,
        ReturnCacheDataElseLoad = 2,
        ReturnCacheDataDontLoad = 3,
        ReloadIgnoringLocalAndRemoteCacheData = 4,
        ReloadRevalidatingCacheData = 5,
    };
    static constexpr double kDefaultTimeoutInterval = 60;

    URLRequest() = default;
    URLRequest(std::string address) : url(std::move(address)) {}
    URLRequest(std::string address, CachePolicy policy, double timeout)
        : url(std::move(address)), cachePolicy(policy), timeoutInterval(timeout) {}

    std::string url;
    std::string method = "GET";
    std::map<std::string, std::string> headers;
    std::string body;
    CachePolicy cachePolicy = CachePolicy::UseProtocolCachePolicy;
    // Seconds without progress after which the load fails.
    double timeoutInterval = kDefaultTimeoutInterval;
    bool shouldHandleCookies = true;

    bool operator==(const URLRequest&) const = default;
};

}  // namespace pf
