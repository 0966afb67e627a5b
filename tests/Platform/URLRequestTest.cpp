/*
 * Checks that a web view keeps each request's cache policy, timeout and cookie flag when it loads
 * and when it reloads, and that the shared URL cache records its capacities and how many times it
 * was cleared, with reset restoring the defaults.
 */
#include <gtest/gtest.h>

#include <memory>

#include "Platform/Net/URLCache.h"
#include "Platform/Net/URLRequest.h"
#include "Platform/Web/WebView.h"

namespace {

using Policy = pf::URLRequest::CachePolicy;

TEST(URLRequest, WebViewsKeepCachePolicyTimeOutAndCookiesThroughLoadAndReload) {
    struct Case {
        pf::URLRequest request;
        int policyNumber;
    };
    pf::URLRequest help("https://blog.example/help?inapp", Policy::ReloadIgnoringLocalCacheData, 30);
    help.shouldHandleCookies = false;
    const Case cases[] = {
        {pf::URLRequest("https://example.org/"), 0},
        {help, 1},
        {pf::URLRequest("https://example.org/banner", Policy::ReloadIgnoringLocalAndRemoteCacheData, 30), 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request.url);
        // The enum's integer values must match the listed numbers.
        EXPECT_EQ(int(c.request.cachePolicy), c.policyNumber) << "the platform's numbers";
        auto web = std::make_shared<pf::WebView>(pf::Rect{{0, 0}, {100, 100}});
        web->loadRequest(c.request);
        web->finishLoad();
        web->reload();
        // Exactly two requests are expected: the load and the reload.
        ASSERT_EQ(web->requests().size(), 2u);
        EXPECT_EQ(web->requests()[0], c.request);
        EXPECT_EQ(web->requests()[1], c.request) << "a reload asks again the same way";
    }
    EXPECT_EQ(pf::URLRequest("https://example.org/").timeoutInterval, 60);
    EXPECT_TRUE(pf::URLRequest("https://example.org/").shouldHandleCookies);
}

TEST(URLRequest, SharedCacheRecordsCapacitiesAndClearings) {
    auto& cache = pf::URLCache::shared();
    // The cache is a process-wide shared object, so it is reset first to drop anything earlier
    // tests changed.
    cache.reset();
    EXPECT_EQ(cache.memoryCapacity(), 512000u);
    EXPECT_EQ(cache.diskCapacity(), 10000000u);
    EXPECT_EQ(cache.removeAllCount(), 0u);
    cache.removeAllCachedResponses();
    cache.setDiskCapacity(0);
    cache.setMemoryCapacity(0);
    cache.removeAllCachedResponses();
    EXPECT_EQ(cache.memoryCapacity(), 0u);
    EXPECT_EQ(cache.diskCapacity(), 0u);
    // Every clearing is counted, including the one made after both capacities were set to zero.
    EXPECT_EQ(cache.removeAllCount(), 2u);
    cache.reset();
    EXPECT_EQ(cache.diskCapacity(), pf::URLCache::kDefaultDiskCapacity);
    EXPECT_EQ(cache.removeAllCount(), 0u);
}

}  // namespace
