// Web views fetching their pages through the network HTTP client, from an HTTPS server of the
// test's own on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>

#include "../TempDir.h"
#include "Platform/Net/HTTP/CurlHTTPClient.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/Web/WebPageFetcher.h"
#include "TestHTTPSServer.h"

namespace {

// A generous bound for an answer over loopback: only a hung fetch ever reaches it.
constexpr auto kFetcherLiveness = std::chrono::seconds(60);

// What the web view told its delegate.
struct Recorder : pf::WebViewDelegate {
    // Tests compare these against values taken before each load, so one recorder serves many
    // loads.
    int started = 0;
    int finished = 0;
    std::vector<pf::WebError> failures;
    void webViewDidStartLoad(pf::WebView&) override { ++started; }
    void webViewDidFinishLoad(pf::WebView&) override { ++finished; }
    void didFailLoadWithError(pf::WebView&, const pf::WebError& e) override { failures.push_back(e); }
};

class WebPageFetcherTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so folder exists before writePEM writes into it and
    // ca before server is given ca.issue. The installed client trusts only that authority file.
    WebPageFetcherTest()
        : ca("Vellumix Test Authority"), server(ca.issue("127.0.0.1")), caFile(ca.writePEM(folder.path())) {
        pf::HTTPClientConfiguration c;
        c.caFile = caFile;
        pf::WebPageFetcher::install(pf::CurlHTTPClient::create(c));
        web->setDelegate(recorder);
    }
    // The loop is drained here while web and recorder still exist, since members are destroyed
    // after this body, so callbacks from the client going away land on live objects.
    ~WebPageFetcherTest() override {
        pf::WebPageFetcher::uninstall();
        pf::mainRunLoop().runUntilIdle();
    }
    // Pumps the main loop until the web view's load has ended.
    bool pumpUntilLoaded() {
        // Returns false only when the deadline passes with the load still going.
        const auto deadline = std::chrono::steady_clock::now() + kFetcherLiveness;
        while (web->isLoading() && std::chrono::steady_clock::now() < deadline)
            pf::mainRunLoop().runOnce(std::chrono::milliseconds(20));
        return !web->isLoading();
    }

    TempDir folder;
    TestCertificateAuthority ca;
    TestHTTPSServer server;
    std::string caFile;
    std::shared_ptr<pf::WebView> web = std::make_shared<pf::WebView>(pf::Rect{{0, 0}, {320, 480}});
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

TEST_F(WebPageFetcherTest, AnswersFinishLoadsAndFailuresFailThemWithTheirReason) {
    server.route("/help", TestHTTPSServer::Route::text(200, "<html>help</html>"));
    // The test expects a type in other case and with parameters to count as HTML.
    server.route("/typed", {200, "<p>typed</p>", {{"Content-Type", "Text/HTML; charset=utf-8"}}, false, false});
    server.route("/picture", {200, "\x89PNG", {{"Content-Type", "image/png"}}, false, false});
    server.route("/text", {200, "<p>plain</p>", {{"Content-Type", "text/plain"}}, false, false});
    server.route("/broken", TestHTTPSServer::Route::text(500, "<p>stack trace</p>"));
    std::string deep;
    // Two thousand unclosed div elements, expected to fail as nested too deep.
    for (int i = 0; i < 2000; ++i) deep += "<div>";
    server.route("/deep", {200, deep, {{"Content-Type", "text/html"}}, false, false});
    // Declared before cases and alive through the loop, so its port stays refused for the "no
    // server" case.
    RefusingPort refusing;
    struct Case {
        const char* name;
        std::string url;
        bool finishes;
        std::string text;  // the page's text when it finishes
        int errorCode;     // when it fails
    };
    const std::vector<Case> cases = {
        {"a page", server.url("/help"), true, "<html>help</html>", 0},
        {"a page said to be HTML", server.url("/typed"), true, "<p>typed</p>", 0},
        {"a missing page is no page", server.url("/gone"), false, "", pf::kHTTPErrorBadServerResponse},
        {"nor is a server's failure", server.url("/broken"), false, "", pf::kHTTPErrorBadServerResponse},
        {"a picture is no page", server.url("/picture"), false, "", pf::kHTTPErrorBadServerResponse},
        {"nor is plain text", server.url("/text"), false, "", pf::kHTTPErrorBadServerResponse},
        {"a page nested too deep", server.url("/deep"), false, "", pf::kHTTPErrorBadServerResponse},
        {"no server", "https://127.0.0.1:" + std::to_string(refusing.port()) + "/help", false, "",
         pf::kHTTPErrorCannotConnectToHost},
        {"not a web address", "gopher://127.0.0.1/", false, "", pf::kHTTPErrorUnsupportedURL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int finishedBefore = recorder->finished;
        const size_t failedBefore = recorder->failures.size();
        // Ignoring the local cache makes each case fetch from the server again.
        web->loadRequest(pf::URLRequest(c.url, pf::URLRequest::CachePolicy::ReloadIgnoringLocalCacheData, 30));
        ASSERT_TRUE(pumpUntilLoaded());
        if (c.finishes) {
            EXPECT_EQ(recorder->finished, finishedBefore + 1);
            EXPECT_EQ(web->pageText(), c.text);
        } else {
            ASSERT_EQ(recorder->failures.size(), failedBefore + 1);
            EXPECT_EQ(recorder->failures.back().code, c.errorCode);
            EXPECT_EQ(recorder->failures.back().domain, pf::kHTTPErrorDomain);
            EXPECT_FALSE(recorder->failures.back().description.empty()) << "the page has something to say";
            EXPECT_TRUE(web->pageText().empty()) << "nothing of the answer is shown";
        }
    }
    // The first case asks for /help, so it is the first request the server records.
    ASSERT_GE(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[0].path, "/help");
    EXPECT_EQ(server.requests()[0].method, "GET");
}

// The server's type is shown in the reason a page is refused: as one line of plain characters,
// whatever a folded or forged header carried.
TEST(WebPageFetcherReasons, AServersTypeIsShownAsOneLineOfPlainCharacters) {
    // The value carries CR, LF, a tab, a control byte and an escape; each becomes "?" in the
    // expected description, leaving "[31m" as plain characters.
    pf::HTTPResponse response{"http://127.0.0.1/help", 200, {{"Content-Type", "text/plain\r\n\tx\x01\x1b[31m"}}};
    auto refused = pf::WebPageFetcher::pageErrorFor(response, "<p>x</p>");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->description, "The address holds no web page (text/plain???x??[31m).");
}

// A page's links and pictures are relative to where it was found, not where it was asked for.
TEST_F(WebPageFetcherTest, ARedirectedPageTakesItsFinalAddress) {
    // An empty 302 whose Location is an absolute address on the same server.
    server.route("/old/start", {302, "", {{"Location", server.url("/new/page.html")}}, false, false});
    server.route("/new/page.html", TestHTTPSServer::Route::text(200, "<p>moved</p>"));
    web->loadRequest(pf::URLRequest(server.url("/old/start")));
    ASSERT_TRUE(pumpUntilLoaded());
    EXPECT_EQ(recorder->finished, 1);
    EXPECT_EQ(web->pageURL(), server.url("/new/page.html"));
    // pageURL follows the redirection while request keeps the address first asked.
    EXPECT_EQ(web->request().url, server.url("/old/start")) << "the request is what was asked";
}

TEST_F(WebPageFetcherTest, OnlyTheCurrentLoadEnds) {
    // A hanging route: the slow request stays open until the fixture's server is destroyed.
    server.route("/slow", {200, "", {}, false, true});
    server.route("/fast", TestHTTPSServer::Route::text(200, "fast"));
    web->loadRequest(pf::URLRequest(server.url("/slow")));
    // Starts while the slow load is still waiting, so the slow load is no longer the current one.
    web->loadRequest(pf::URLRequest(server.url("/fast")));
    ASSERT_TRUE(pumpUntilLoaded());
    EXPECT_EQ(web->pageText(), "fast");

    // The client going away ends the slow load (cancelled): it belongs to no current load, so the
    // view hears nothing of it.
    pf::WebPageFetcher::uninstall();
    // About 200 ms of pumping, time enough for any late callback to arrive.
    for (int i = 0; i < 20; ++i) pf::mainRunLoop().runOnce(std::chrono::milliseconds(10));
    EXPECT_TRUE(recorder->failures.empty());
    EXPECT_EQ(recorder->finished, 1);
}

TEST_F(WebPageFetcherTest, InlinePagesFinishWithoutAFetchAndAGoneViewIsLeftAlone) {
    web->loadHTMLString("<p>inline</p>", "");
    ASSERT_TRUE(pumpUntilLoaded());
    EXPECT_EQ(recorder->finished, 1);
    // An inline page never reaches the server.
    EXPECT_TRUE(server.requests().empty());

    server.route("/page", TestHTTPSServer::Route::text(200, "page"));
    web->loadRequest(pf::URLRequest(server.url("/page")));
    // Drops the only strong reference while the fetch is in flight; the test waits for the server
    // to see the request, then pumps on, expecting no further finish.
    web.reset();
    const auto deadline = std::chrono::steady_clock::now() + kFetcherLiveness;
    while (server.requests().empty() && std::chrono::steady_clock::now() < deadline)
        pf::mainRunLoop().runOnce(std::chrono::milliseconds(20));
    for (int i = 0; i < 20; ++i) pf::mainRunLoop().runOnce(std::chrono::milliseconds(20));
    EXPECT_EQ(recorder->finished, 1);
}

}  // namespace
