// Web views drawing their pages: a page from an HTTPS server of the test's own on 127.0.0.1 with
// its text, its image (fetched through the same client) and its link; a tap on the link goes
// through the web view's delegate; a page taller than the view scrolls with a finger. What a page
// costs stays within its bounds, and its layout is never made on the main thread.
#include <cairo.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>

#include "../TempDir.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/Queue.h"
#include "Platform/Web/HTML/HTMLPageView.h"
#include "Platform/Net/HTTP/CurlHTTPClient.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/UI/Snapshot.h"
#include "Platform/UI/TouchDispatcher.h"
#include "Platform/Web/PageLimits.h"
#include "Platform/Web/WebPageFetcher.h"
#include "TestHTTPSServer.h"
#include "TestPNG.h"

namespace {

// A generous bound for an answer over loopback: only a hung fetch ever reaches it.
constexpr auto kLiveness = std::chrono::seconds(60);

// The most memory the process has held, in bytes.
size_t peakMemory() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return size_t(usage.ru_maxrss) * 1024;
}

// Pixels of the picture inside `r` that `test` accepts.
int countPixels(const pf::Image& picture, const pf::Rect& r, const std::function<bool(pf::Image::Pixel)>& test) {
    int n = 0;
    for (int y = int(r.origin.y); y < int(r.origin.y + r.size.height); ++y)
        for (int x = int(r.origin.x); x < int(r.origin.x + r.size.width); ++x)
            if (test(picture.pixelAt(x, y))) ++n;
    return n;
}
bool dark(pf::Image::Pixel p) { return p.red < 100 && p.green < 100 && p.blue < 100; }
bool opaque(pf::Image::Pixel p) { return p.alpha == 255; }
bool linkBlue(pf::Image::Pixel p) { return p.blue > 120 && p.blue > p.red + 60; }
bool pureRed(pf::Image::Pixel p) { return p.red > 200 && p.green < 40 && p.blue < 40; }
bool green(pf::Image::Pixel p) { return p.green > 120 && p.red < 60 && p.blue < 60; }

std::string snapshotPath(const std::string& name) {
    std::filesystem::create_directories(VX_SNAPSHOT_DIR);
    return std::string(VX_SNAPSHOT_DIR) + "/" + name + ".png";
}

// What the web view asked its delegate and told it; answers link requests as told.
struct Delegate : pf::WebViewDelegate {
    bool allowLinks = true;
    std::vector<std::pair<std::string, NavigationType>> asked;
    int finished = 0;
    bool shouldStartLoadWithRequest(pf::WebView&, const pf::URLRequest& request, NavigationType type) override {
        asked.emplace_back(request.url, type);
        return type != NavigationType::LinkClicked || allowLinks;
    }
    void webViewDidFinishLoad(pf::WebView&) override { ++finished; }
};

const char* kHelpPage = R"(<html><head><title>Pen pressure</title></head>
<body style="background: #ffffff; color: #222222">
<h1 id="heading">Pen pressure</h1>
<p id="text">Press harder for a darker line.</p>
<p><img id="picture" src="/red.png"></p>
<p><a id="next" href="next.html">Next page</a></p>
</body></html>)";

class HTMLPageViewTest : public ::testing::Test {
protected:
    HTMLPageViewTest() : ca("Vellumix Test Authority"), server(ca.issue("127.0.0.1")) {
        pf::HTTPClientConfiguration c;
        c.caFile = ca.writePEM(folder.path());
        pf::WebPageFetcher::install(pf::CurlHTTPClient::create(c));
        pf::HTMLPageView::install();
        web->setDelegate(delegate);
        server.route("/help/index.html", TestHTTPSServer::Route::text(200, kHelpPage));
        server.route("/red.png", {200, pngOf(30, 20, 1, 0, 0), {{"Content-Type", "image/png"}}, false, false});
        server.route("/help/next.html", TestHTTPSServer::Route::text(200, "<p>The second page</p>"));
    }
    ~HTMLPageViewTest() override {
        pf::HTMLPageView::uninstall();
        pf::WebPageFetcher::uninstall();
        web.reset();
        waitForHTTPClientsToEnd();
        pf::mainRunLoop().runUntilIdle();
    }
    bool pumpUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + kLiveness;
        while (!done() && std::chrono::steady_clock::now() < deadline)
            pf::mainRunLoop().runOnce(std::chrono::milliseconds(10));
        return done();
    }
    std::shared_ptr<pf::HTMLPageView> page() const {
        return std::dynamic_pointer_cast<pf::HTMLPageView>(web->pageView());
    }
    // The page is laid out with every picture that came.
    bool settled() const { return !web->isLoading() && page() && !page()->isLayingOut() && page()->imagesLoading() == 0; }
    // The web view drawn at the scale; a page drawn in bands is drawn again once the bands that
    // drawing asked for have come from the layout thread.
    std::shared_ptr<pf::Image> picture(double scale = 1) {
        auto shot = pf::snapshotView(*web, scale);
        if (page() && page()->bandsPending() > 0) {
            EXPECT_TRUE(pumpUntil([&] { return page()->bandsPending() == 0; }));
            shot = pf::snapshotView(*web, scale);
        }
        return shot;
    }
    // Loads the address and waits until the page and its images are in.
    void load(const std::string& url) {
        web->loadRequest(pf::URLRequest(url));
        ASSERT_TRUE(pumpUntil([&] { return settled(); }));
    }

    TempDir folder;
    TestCertificateAuthority ca;
    TestHTTPSServer server;
    std::shared_ptr<pf::WebView> web = std::make_shared<pf::WebView>(pf::Rect{{0, 0}, {320, 480}});
    std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();
};

TEST_F(HTMLPageViewTest, DrawsAPageFromTheServerWithItsTextImageAndLink) {
    ASSERT_NO_FATAL_FAILURE(load(server.url("/help/index.html")));
    auto p = page();
    EXPECT_EQ(p->title(), "Pen pressure");
    EXPECT_EQ(p->frame().size.width, 320);
    EXPECT_EQ(web->scrollView()->contentSize().height, p->frame().size.height);
    ASSERT_GE(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[1].path, "/red.png") << "the image came through the same client";

    auto picture = pf::snapshotView(*web);
    ASSERT_NE(picture, nullptr);
    pf::snapshotView(*web, 2)->writePNG(snapshotPath("help-page"));
    const pf::Rect heading = p->frameOfElement("#heading");
    const pf::Rect text = p->frameOfElement("#text");
    const pf::Rect image = p->frameOfElement("#picture");
    const pf::Rect link = p->frameOfElement("#next");
    EXPECT_GT(heading.size.height, text.size.height) << "the heading is larger";
    EXPECT_GT(countPixels(*picture, heading, dark), 100) << "the heading's glyphs";
    EXPECT_GT(countPixels(*picture, text, dark), 50) << "the paragraph's glyphs";
    EXPECT_EQ(image.size, (pf::Size{30, 20})) << "laid out again at the image's size";
    EXPECT_EQ(countPixels(*picture, image, pureRed), 600);
    EXPECT_GT(countPixels(*picture, link, linkBlue), 30) << "the link in link colour " << link.origin.x << "," << link.origin.y << " " << link.size.width << "x" << link.size.height << " img " << image.origin.y;
    EXPECT_EQ(countPixels(*picture, {{0, 0}, {320, 480}}, green), 0);
}

TEST_F(HTMLPageViewTest, ATapOnALinkAsksTheDelegateWhichDecides) {
    ASSERT_NO_FATAL_FAILURE(load(server.url("/help/index.html")));
    auto clock = std::make_shared<pf::ManualClock>();
    pf::ClockOverride use{clock};
    pf::TouchScript script{web, clock};
    const pf::Rect link = page()->frameOfElement("#next");
    const pf::Point onLink{link.origin.x + 10, link.origin.y + link.size.height / 2};
    const std::string next = server.url("/help/next.html");

    // Beside the link: nothing is followed.
    script.tap({onLink.x, onLink.y + 60});
    EXPECT_EQ(delegate->asked.size(), 1u) << "only the first load";

    delegate->allowLinks = false;
    script.tap(onLink);
    ASSERT_EQ(delegate->asked.size(), 2u);
    EXPECT_EQ(delegate->asked.back().first, next) << "resolved against the page's address";
    EXPECT_EQ(delegate->asked.back().second, pf::WebViewDelegate::NavigationType::LinkClicked);
    EXPECT_EQ(web->request().url, server.url("/help/index.html")) << "the delegate kept the page";
    EXPECT_FALSE(web->isLoading());

    delegate->allowLinks = true;
    script.tap(onLink);
    ASSERT_TRUE(pumpUntil([&] { return delegate->finished == 2 && settled(); }));
    EXPECT_EQ(web->request().url, next);
    EXPECT_EQ(web->pageText(), "<p>The second page</p>");
    ASSERT_NE(page(), nullptr);
    EXPECT_EQ(page()->frameOfElement("#next"), pf::Rect{}) << "the new page is drawn";
}

TEST_F(HTMLPageViewTest, APageTallerThanTheViewScrollsWithAFinger) {
    std::string tall = "<body style='background:#fff'>";
    for (int i = 0; i < 60; ++i) tall += "<p>Paragraph " + std::to_string(i) + "</p>";
    tall += "<div id='end' style='background:#00a000; height:40px'></div></body>";
    server.route("/tall.html", TestHTTPSServer::Route::text(200, tall));
    ASSERT_NO_FATAL_FAILURE(load(server.url("/tall.html")));
    const pf::Size content = web->scrollView()->contentSize();
    ASSERT_GT(content.height, 2 * 480);
    const pf::Rect end = page()->frameOfElement("#end");
    EXPECT_NEAR(end.origin.y + end.size.height, content.height, 10);
    EXPECT_EQ(countPixels(*pf::snapshotView(*web), {{0, 0}, {320, 480}}, green), 0) << "the end is out of sight";

    auto clock = std::make_shared<pf::ManualClock>();
    pf::ClockOverride use{clock};
    pf::TouchScript script{web, clock};
    script.drag({160, 400}, {160, 100});
    EXPECT_EQ(web->scrollView()->contentOffset().y, 300)
        << "the page follows the finger";
    for (int i = 0; i < 10; ++i) script.drag({160, 400}, {160, 100});
    EXPECT_EQ(web->scrollView()->contentOffset().y, content.height - 480) << "held at the page's end";

    auto picture = pf::snapshotView(*web);
    pf::snapshotView(*web, 2)->writePNG(snapshotPath("tall-page-scrolled"));
    const pf::Rect endOnScreen{{end.origin.x, end.origin.y - (content.height - 480)}, end.size};
    EXPECT_GT(countPixels(*picture, endOnScreen, green), int(end.size.width * end.size.height * 0.9));

    script.drag({160, 100}, {160, 400});
    script.drag({160, 100}, {160, 4000});
    EXPECT_EQ(web->scrollView()->contentOffset().y, 0) << "and at its top";
}

TEST_F(HTMLPageViewTest, AnInlinePageIsDrawnTheSameWay) {
    // The shape of the help browser's error page: centred, a red message over a grey description.
    web->loadHTMLString("<html><body style='text-align:center;'><code style='color:red;'><br><br>"
                        "The help cannot be reached<br><br><code style='color:gray;'>No connection</code><body></html>",
                        "");
    ASSERT_NE(page(), nullptr) << "drawn at once";
    ASSERT_TRUE(pumpUntil([&] { return settled(); }));
    EXPECT_TRUE(server.requests().empty());
    auto picture = pf::snapshotView(*web);
    pf::snapshotView(*web, 2)->writePNG(snapshotPath("inline-error-page"));
    const pf::Rect message = page()->frameOfElement("code");
    ASSERT_GT(message.size.height, 0);
    const auto reddish = [](pf::Image::Pixel p) { return p.red > 150 && p.green < 100 && p.blue < 100; };
    const auto grey = [](pf::Image::Pixel p) { return p.red > 60 && p.red < 200 && p.red == p.green && p.green == p.blue; };
    EXPECT_GT(countPixels(*picture, {{0, 0}, {320, 480}}, reddish), 100) << "the message";
    EXPECT_GT(countPixels(*picture, {{0, 0}, {320, 480}}, grey), 50) << "the description";
    EXPECT_EQ(countPixels(*picture, {{0, 0}, {40, 480}}, reddish), 0) << "centred, not from the left";
    // The breaks: a blank line between the message and the description.
    int messageBottom = 0, descriptionTop = 480;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 320; ++x) {
            if (reddish(picture->pixelAt(x, y))) messageBottom = std::max(messageBottom, y);
            if (grey(picture->pixelAt(x, y))) descriptionTop = std::min(descriptionTop, y);
        }
    EXPECT_GT(descriptionTop - messageBottom, 16);
}

// A border width beyond what an int holds (a page's number of sixty digits) is drawn, not
// overflowed: the edges' places are worked out in doubles.
TEST_F(HTMLPageViewTest, ABorderWiderThanAnyScreenIsDrawnWithoutOverflow) {
    web->loadHTMLString("<div id='box' style='float:left;width:50%;border:1px solid " + std::string(60, '6') +
                            "red;border-radius:4px'>left</div><p style='border-bottom:" + std::string(60, '9') +
                            "px solid red;border-right:-" + std::string(60, '9') + "px solid red'>text</p>",
                        "");
    ASSERT_TRUE(pumpUntil([&] { return settled(); }));
    auto shot = picture();
    ASSERT_TRUE(shot);
    EXPECT_GT(page()->frameOfElement("#box").size.height, 0);
}

// The page is parsed and laid out on the layout thread: held there, the page waits while main
// goes on, and the view shows it once the thread lets it through.
TEST_F(HTMLPageViewTest, PagesAreLaidOutOffTheMainThread) {
    auto gate = std::make_shared<pf::Semaphore>();
    pf::HTMLPageView::layoutQueue().async([gate] { gate->wait(); });
    web->loadRequest(pf::URLRequest(server.url("/help/index.html")));
    ASSERT_TRUE(pumpUntil([&] { return !web->isLoading() && page(); }));
    for (int i = 0; i < 10; ++i) pf::mainRunLoop().runOnce(std::chrono::milliseconds(5));
    EXPECT_TRUE(page()->isLayingOut());
    EXPECT_EQ(page()->layoutCount(), 0u);
    EXPECT_EQ(page()->frameOfElement("#heading"), pf::Rect{}) << "main made no layout of its own";
    gate->signal();
    ASSERT_TRUE(pumpUntil([&] { return settled(); }));
    EXPECT_GT(page()->frameOfElement("#heading").size.height, 0);
    EXPECT_EQ(page()->title(), "Pen pressure");
}

// A page nested past its bound never reaches the parser: served, its load fails (the views show
// their error page); given inline, the view draws a short error page instead, with one log line. A
// picture that declares more pixels than its bound is refused from its header, never decoded.
TEST_F(HTMLPageViewTest, ADeepPageAndAPictureBombCostNoMoreThanTheirBounds) {
    std::string deep = "<html><body>";
    for (int i = 0; i < 3000; ++i) deep += "<div>";
    deep += "deep</body></html>";
    server.route("/deep.html", {200, deep, {{"Content-Type", "text/html"}}, false, false});
    struct Failures : Delegate {
        std::vector<pf::WebError> errors;
        void didFailLoadWithError(pf::WebView&, const pf::WebError& e) override { errors.push_back(e); }
    };
    auto failures = std::make_shared<Failures>();
    web->setDelegate(failures);
    web->loadRequest(pf::URLRequest(server.url("/deep.html")));
    ASSERT_TRUE(pumpUntil([&] { return !web->isLoading(); }));
    ASSERT_EQ(failures->errors.size(), 1u) << "the deep page was shown";
    EXPECT_NE(failures->errors[0].description.find("too large"), std::string::npos) << failures->errors[0].description;
    EXPECT_EQ(page(), nullptr);

    std::string inlineDeep;
    for (size_t i = 0; i <= pf::PageLimits::kMaxDepth; ++i) inlineDeep += "<div class='d'>";
    {
        pf::LogCapture log;
        web->loadHTMLString(inlineDeep + "deep", "");
        ASSERT_TRUE(pumpUntil([&] { return settled(); }));
        EXPECT_EQ(page()->frameOfElement(".d"), pf::Rect{}) << "none of the page was parsed";
        EXPECT_GT(page()->frameOfElement("b").size.height, 0) << "the error page's message";
        EXPECT_EQ(log.errors().size(), 1u);
        EXPECT_TRUE(log.contains("nests")) << "says which bound";
    }
    // Tables well inside the depth bound, each multiplying the layout's work on what it holds.
    struct Tables {
        std::string html;
        bool shown;
    };
    const auto nested = [](const std::string& table, int depth, const std::string& inside) {
        std::string html;
        for (int i = 0; i < depth; ++i) html += table;
        return html + "<p class='t'>" + inside + "</p>";
    };
    std::string words;
    for (int i = 0; i < 200; ++i) words += "word ";
    const Tables tables[] = {
        {nested("<table><tr><td>", 3, words), true},
        {nested("<table><tr><td>", 6, words), false},
        {nested("<table><tr><td>", 20, "x"), false},
        {nested("<div style='display:table-cell'>", 20, "x"), false},
        {nested("<span style='display:inline-table'>", 20, "x"), false},
    };
    for (const Tables& t : tables) {
        SCOPED_TRACE(t.html.substr(0, 60));
        pf::LogCapture log;
        web->loadHTMLString(t.html, "");
        ASSERT_TRUE(pumpUntil([&] { return settled(); }));
        EXPECT_EQ(page()->frameOfElement(".t").size.height > 0, t.shown);
        EXPECT_EQ(log.errors().size(), t.shown ? 0u : 1u);
        if (!t.shown) {
            EXPECT_TRUE(log.contains("tables nest")) << "says which bound";
        }
    }

    // 8192 x 8192 pixels in 10 KB: 256 MB once decoded.
    const std::string bomb = pngBomb(8192);
    ASSERT_LT(bomb.size(), 64u << 10);
    server.route("/bomb.png", {200, bomb, {{"Content-Type", "image/png"}}, false, false});
    server.route("/bomb.html", TestHTTPSServer::Route::text(200, "<p>before</p><img id='bomb' src='bomb.png'><p>after</p>"));
    const size_t memoryBefore = peakMemory();
    ASSERT_NO_FATAL_FAILURE(load(server.url("/bomb.html")));
    EXPECT_EQ(server.requests().back().path, "/bomb.png");
    EXPECT_EQ(page()->frameOfElement("#bomb").size, (pf::Size{0, 0})) << "drawn as nothing";
    EXPECT_GT(page()->frameOfElement("p").size.height, 0);
    // The bound on what the page's pictures may hold is 192 MB; the bomb took none of it.
    EXPECT_LT(peakMemory(), memoryBefore + (64u << 20)) << "the picture was decoded";
}

// Only the first pictures of a page are fetched (the client's bound on connections is the HTTP
// client's test), and pictures that arrive while the page is being laid out are laid out together.
TEST_F(HTMLPageViewTest, APageOfFiveThousandPicturesFetchesItsFirstOnesAndLaysThemOutInBatches) {
    const std::string dot = pngOf(2, 2, 0, 0.6, 0);
    std::string html = "<body>";
    for (int i = 0; i < 5000; ++i) {
        const std::string path = "/p/" + std::to_string(i) + ".png";
        server.route(path, {200, dot, {{"Content-Type", "image/png"}}, false, false});
        html += "<img src='" + path + "'>";
    }
    server.route("/many.html", TestHTTPSServer::Route::text(200, html + "</body>"));
    web->loadRequest(pf::URLRequest(server.url("/many.html")));
    ASSERT_TRUE(pumpUntil([&] { return !web->isLoading() && page() && page()->layoutCount() == 1; }));
    // Held while the pictures arrive: they all wait for one layout.
    auto gate = std::make_shared<pf::Semaphore>();
    pf::HTMLPageView::layoutQueue().async([gate] { gate->wait(); });
    ASSERT_TRUE(pumpUntil([&] { return page()->imagesLoading() == 0; }));
    gate->signal();
    ASSERT_TRUE(pumpUntil([&] { return settled(); }));

    size_t pictures = 0;
    for (const auto& r : server.requests()) pictures += r.path.rfind("/p/", 0) == 0;
    EXPECT_EQ(pictures, pf::PageLimits::kMaxPictures);
    // The first layout; the one the first picture asked for (held, or begun before the hold); one
    // for all that came meanwhile, and one more when that hold began late.
    EXPECT_LE(page()->layoutCount(), 4u);
    EXPECT_EQ(countPixels(*picture(), {{0, 0}, {320, 480}}, green), int(4 * pf::PageLimits::kMaxPictures));
}

// A page whose drawing would hold main for more than a frame is drawn on the layout thread, in
// bands that main only copies: with that thread held, main's draw shows none of the page (it
// never walks it); let through, the page shows, scrolls to its end and follows its links.
TEST_F(HTMLPageViewTest, AHugePageIsDrawnOffTheMainThread) {
    std::string html = "<body style='background:#ffffff; color:#222222'><p><a id='next' href='next.html'>Next page</a></p>";
    for (int i = 0; i < 2000; ++i) html += "<p>Line " + std::to_string(i) + "</p>";
    html += "<div id='end' style='background:#00a000; height:40px'></div></body>";
    server.route("/help/huge.html", TestHTTPSServer::Route::text(200, html));
    ASSERT_NO_FATAL_FAILURE(load(server.url("/help/huge.html")));
    ASSERT_TRUE(page()->isDrawnInBands());

    auto gate = std::make_shared<pf::Semaphore>();
    pf::HTMLPageView::layoutQueue().async([gate] { gate->wait(); });
    auto held = pf::snapshotView(*web);
    gate->signal();
    EXPECT_EQ(countPixels(*held, {{0, 0}, {320, 480}}, opaque), 0) << "main drew the page itself";
    EXPECT_GT(page()->bandsPending(), 0u);

    auto shown = picture();
    picture(2)->writePNG(snapshotPath("huge-page"));
    const pf::Rect link = page()->frameOfElement("#next");
    EXPECT_GT(countPixels(*shown, link, linkBlue), 30) << "the link in link colour";
    EXPECT_GT(countPixels(*shown, {{0, 0}, {320, 480}}, [](pf::Image::Pixel p) { return opaque(p) && dark(p); }), 500)
        << "the lines' glyphs";

    // At its end: the bands there are drawn in their turn.
    const pf::Size content = web->scrollView()->contentSize();
    const pf::Rect end = page()->frameOfElement("#end");
    web->scrollView()->setContentOffset({0, content.height - 480});
    auto atEnd = picture();
    picture(2)->writePNG(snapshotPath("huge-page-end"));
    const pf::Rect endOnScreen{{end.origin.x, end.origin.y - (content.height - 480)}, end.size};
    EXPECT_GT(countPixels(*atEnd, endOnScreen, green), int(end.size.width * end.size.height * 0.9));

    // A tap on the link, handled on the layout thread, still asks the delegate.
    web->scrollView()->setContentOffset({0, 0});
    delegate->allowLinks = false;
    auto clock = std::make_shared<pf::ManualClock>();
    pf::ClockOverride use{clock};
    pf::TouchScript script{web, clock};
    script.tap({link.origin.x + 10, link.origin.y + link.size.height / 2});
    ASSERT_TRUE(pumpUntil([&] { return delegate->asked.size() == 2; }));
    EXPECT_EQ(delegate->asked.back().first, server.url("/help/next.html"));
}

// A page's pictures are found relative to where the page was found after a redirection.
TEST_F(HTMLPageViewTest, ARedirectedPagesPicturesAreFoundWhereThePageIs) {
    server.route("/old/start", {302, "", {{"Location", server.url("/new/page.html")}}, false, false});
    server.route("/new/page.html", TestHTTPSServer::Route::text(200, "<img id='p' src='red.png'>"));
    server.route("/new/red.png", {200, pngOf(10, 10, 1, 0, 0), {{"Content-Type", "image/png"}}, false, false});
    ASSERT_NO_FATAL_FAILURE(load(server.url("/old/start")));
    EXPECT_EQ(server.requests().back().path, "/new/red.png");
    EXPECT_EQ(page()->frameOfElement("#p").size, (pf::Size{10, 10}));
}

}  // namespace
