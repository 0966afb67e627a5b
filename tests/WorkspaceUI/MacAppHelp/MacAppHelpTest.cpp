// The desktop-application help card and its help browser: the shared style, the height that follows
// the texts, the slide in and out, the turn into the browser, the browser's loading, its inline
// error page, and pictures of each.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../Preferences/Model/LogLines.h"
#include "../WorkspaceFixture.h"
#include "L10n/Foundation/TBL10n.h"
#include "Platform/UI/Animation.h"
#include "Platform/Web/HTML/HTMLPageView.h"
#include "Platform/Net/URLCache.h"
#include "WorkspaceUI/Drawer/TBDrawerWebViewController.h"
#include "WorkspaceUI/MacAppHelp/TBMacAppHelpAlert.h"

namespace {

struct Choices : TBMacAppHelpAlertDelegate {
    std::vector<std::string> calls;
    std::vector<pf::Object*> senders;
    void macAppInfoVCDidSelectLater(TBMacAppHelpAlert&, pf::Object* sender) override {
        calls.push_back("later");
        senders.push_back(sender);
    }
    void macAppInfoVCDidSelectLearn(TBMacAppHelpAlert&, pf::Object* sender) override {
        calls.push_back("learn");
        senders.push_back(sender);
    }
};

class MacAppHelpTest : public wstest::ScreenFixture {
protected:
    void SetUp() override {
        wstest::ScreenFixture::SetUp();
        // Strings come from the source tree's English tables, so the title and message texts
        // compared below are fixed; TearDown passes nullopt to both setters so later tests get the
        // defaults back.
        TBL10nSetMainBundlePath(std::string(VX_SOURCE_ROOT) + "/resources/l10n");
        TBL10nSetUserLanguages(std::vector<std::string>{"en"});
        // The shared cache is reset here and in TearDown so the browser test can count
        // removeAllCount from zero; showing one card is expected to raise it to exactly 1.
        pf::URLCache::shared().reset();
        // The card docks inside this 1024 by 768 parent, which is why positions below are measured
        // against 1024 and 768.
        parent = wstest::ColorViewController::create(pf::Color::white(0.3), {{0, 0}, {1024, 768}});
        window->addSubview(parent->view());
    }
    void TearDown() override {
        parent.reset();
        pf::URLCache::shared().reset();
        TBL10nSetUserLanguages(std::nullopt);
        TBL10nSetMainBundlePath(std::nullopt);
        wstest::ScreenFixture::TearDown();
    }

    // What the workspace does to show a card.
    std::shared_ptr<TBMacAppHelpAlert> show(const std::string& app) {
        auto card = TBMacAppHelpAlert::create();
        // choices belongs to the fixture and outlives every card, so callbacks that arrive after a
        // wait land in the same vector.
        card->setDelegate(choices);
        card->setAppName(app, "com.example.app");
        // Containment runs in the usual order (add child, add view, didMove) before animateIn;
        // tests that show a second card undo it with removeFromSuperview and
        // removeFromParentViewController first.
        parent->addChildViewController(card);
        parent->view()->addSubview(card->view());
        card->didMoveToParentViewController(parent.get());
        card->animateIn();
        return card;
    }

    prefs_test::LogLines log;
    std::shared_ptr<wstest::ColorViewController> parent;
    std::shared_ptr<Choices> choices = std::make_shared<Choices>();
};

// The style helpers are static, so they are checked on a plain 200 by 100 view rather than on a
// card.
TEST_F(MacAppHelpTest, TheSharedStyle) {
    EXPECT_EQ(TBMacAppHelpAlert::margin(), (pf::Size{20, 20}));
    pf::View view({{0, 0}, {200, 100}});
    TBMacAppHelpAlert::setHelpViewShadow(view);
    EXPECT_EQ(view.layer()->shadowColor(), pf::Color::blackColor());
    EXPECT_EQ(view.layer()->shadowRadius(), 6);
    EXPECT_EQ(view.layer()->shadowOpacity(), 0.33);
    EXPECT_EQ(view.layer()->shadowOffset(), (pf::Size{0, 6}));
    // A sublayer is added first, so the next check proves the gradient is inserted below existing
    // sublayers rather than appended after them.
    view.layer()->addSublayer(std::make_shared<pf::Layer>());
    auto gradient = TBMacAppHelpAlert::setHelpGradientBackgroundForView(view);
    EXPECT_EQ(view.layer()->sublayers().front(), gradient) << "the first sublayer";
    EXPECT_EQ(gradient->colors(), (std::vector<pf::Color>{pf::Color::white(0.921), pf::Color::white(0.88)}));
    EXPECT_EQ(gradient->frame(), view.layer()->bounds());
    // The border is one pixel, not one point: width 1 at scale 1 and 0.5 at scale 2.
    for (double scale : {1.0, 2.0}) {
        pf::Layer layer;
        layer.setContentsScale(scale);
        TBMacAppHelpAlert::setHelpBorderToLayer(layer);
        EXPECT_EQ(layer.borderWidth(), 1 / scale);
        EXPECT_EQ(layer.cornerRadius(), 6);
        EXPECT_EQ(layer.borderColor(), pf::Color::white(0.518, 0.8));
    }
}

TEST_F(MacAppHelpTest, TheCardsHeightFollowsItsWrappedTexts) {
    struct Case {
        const char* app;
        bool wraps;
    };
    double shortHeight = 0;
    // The case order matters: shortHeight is only set by the one-line Paint case, which must run
    // before the long name that is expected to wrap and come out taller.
    for (const Case& c : {Case{"Paint", false}, Case{"A Very Long Desktop Illustration Studio Professional Edition", true}}) {
        SCOPED_TRACE(c.app);
        auto card = show(c.app);
        const auto& o = card->outlets();
        EXPECT_EQ(o.titleLabel->text(), "Drawing in " + std::string(c.app) + "?");
        EXPECT_NE(o.messageLabel->text().find(c.app), std::string::npos);
        EXPECT_EQ(card->browserVC()->title(), c.app);

        const double w = 300;  // the title's layout width
        // The labels are measured at width 300 and up to 200 high, and the card is expected to use
        // exactly these fitted sizes.
        const pf::Size title = o.titleLabel->sizeThatFits({w, 200});
        const pf::Size message = o.messageLabel->sizeThatFits({w, 200});
        EXPECT_EQ(o.titleLabel->frame().size, title);
        // The message starts 2 points below the title's bottom edge.
        EXPECT_EQ(o.messageLabel->frame().origin.y, o.titleLabel->frame().origin.y + title.height + 2);
        const pf::Rect frame = card->view()->frame();
        // The height is built downward: message top plus its fitted height, plus the 36-point
        // footer, plus 16; a message at y 40 that is 34 high gives 40 + 34 + 36 + 16 = 126.
        EXPECT_EQ(frame.size.height, o.messageLabel->frame().origin.y + message.height + card->footerHeight() + 16);
        EXPECT_EQ(card->footerHeight(), 36);
        // The bottom line sits on the footer's top edge.
        EXPECT_EQ(o.bottomLineView->frame().origin.y, frame.size.height - card->footerHeight());
        EXPECT_EQ(card->bgGradientLayer()->frame(), card->view()->layer()->bounds());
        const pf::Rect image = o.imageView->frame();
        // The image is centred vertically in the part of the card above the footer.
        EXPECT_EQ(image.origin.y, (frame.size.height - card->footerHeight()) / 2 - image.size.height / 2);
        // At rest 20 points from the parent's top and right edges.
        EXPECT_EQ(frame.origin.x, 1024 - 20 - frame.size.width);
        EXPECT_EQ(frame.origin.y, 20);
        if (c.wraps) {
            EXPECT_GT(frame.size.height, shortHeight);
        } else {
            shortHeight = frame.size.height;
        }
        // The card is taken down before the next case, so each show starts with an empty parent.
        card->view()->removeFromSuperview();
        card->removeFromParentViewController();
    }
}

TEST_F(MacAppHelpTest, LaterSlidesTheCardAwayThenTellsTheDelegate) {
    auto card = show("Paint");
    // The frame read right after show is taken as the rest frame; the slid-out position below is
    // measured from it.
    const pf::Rect home = card->view()->frame();
    // It slid in over half a second; the sheen crossed it once, a little later.
    auto in = pf::AnimationLog::lastChanging(*card->view(), "position");
    ASSERT_TRUE(in);
    EXPECT_EQ(in->duration, 0.5);
    auto sheen = pf::AnimationLog::lastChanging(*card->outlets().highlightImageView, "position");
    ASSERT_TRUE(sheen);
    EXPECT_EQ(sheen->duration, 0.4);
    EXPECT_EQ(sheen->delay, 0.3);
    // The sheen's final position is the card's right edge, so it ends outside the card.
    EXPECT_EQ(card->outlets().highlightImageView->frame().origin.x, card->view()->bounds().size.width)
        << "the sheen has passed";
    // One second covers the 0.5 s slide and the sheen's 0.3 s delay plus 0.4 s run before Later is
    // pressed.
    wait(1);
    card->outlets().laterButton->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
    // The delegate is called only after the slide-out ends, not when the button is pressed.
    EXPECT_TRUE(choices->calls.empty()) << "only once the card is away";
    // Slid right by its own width plus 50, and fully faded.
    EXPECT_EQ(card->view()->frame().origin.x, home.origin.x + home.size.width + 50);
    EXPECT_EQ(card->view()->alpha(), 0);
    wait(0.5);
    // After half a second exactly one "later" has arrived, with the Later button as sender.
    EXPECT_EQ(choices->calls, std::vector<std::string>{"later"});
    EXPECT_EQ(choices->senders[0], card->outlets().laterButton.get());
    // Once the press is over, the button's highlight colour is cleared.
    EXPECT_EQ(card->outlets().laterButton->backgroundColor(), pf::Color::clearColor());
}

TEST_F(MacAppHelpTest, LearnTurnsTheCardIntoTheBrowserWhichCanBeClosed) {
    auto card = show("Paint");
    wait(1);
    // Touch down alone tints the button with 5% black; only touch up inside opens the browser.
    card->outlets().learnButton->sendActionsForControlEvents(pf::ControlEventTouchDown);
    EXPECT_EQ(card->outlets().learnButton->backgroundColor(), pf::Color::white(0, 0.05));
    card->outlets().learnButton->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
    auto browser = card->browserVC();
    // The browser goes into the same parent the card sat in; the card fades to 0 while the browser
    // shows at full alpha.
    EXPECT_EQ(browser->view()->superview(), parent->view().get());
    EXPECT_EQ(browser->view()->alpha(), 1);
    EXPECT_EQ(card->view()->alpha(), 0);
    wait(0.25);
    const double width = browser->view()->frame().size.width;
    // After 0.25 s the browser keeps the card's 20-point right and top margins and is 768 - 40 =
    // 728 high.
    EXPECT_EQ(browser->view()->frame(), (pf::Rect{{1024 - 20 - width, 20}, {width, 768 - 40}}));
    EXPECT_TRUE(choices->calls.empty()) << "learn does not tell the delegate";
    // The card stays a child controller while its browser is open.
    EXPECT_EQ(card->parentViewController(), parent.get());

    // Closing removes the browser's view, and only then is "learn" reported to the delegate.
    browser->outlets().closeButton->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
    EXPECT_EQ(browser->view()->superview(), nullptr);
    EXPECT_EQ(choices->calls, std::vector<std::string>{"learn"});
}

TEST_F(MacAppHelpTest, TheBrowserLoadsTheHelpPageFreshAndExplainsAFailure) {
    // Trace lines go to the log file only: one of the test's own, beside the test program.
    const std::string logPath = wstest::snapshotPath("mac-app-help-console.log");
    // The old log is removed first, so the reads below see only this test's lines.
    std::filesystem::remove(logPath);
    auto manager = std::make_shared<TBLogManager>(logPath);
    manager->setInfoLogEnabled(true);
    // Info logging must be on for the "--->" trace lines searched for after the reload.
    TBLogManager::setSharedManager(manager);
    auto& cache = pf::URLCache::shared();
    auto card = show("Paint");
    auto browser = card->browserVC();
    const auto& o = browser->outlets();
    // Loading clears the shared cache once and leaves both capacities at zero, so the page is
    // never served from a cache.
    EXPECT_EQ(cache.removeAllCount(), 1u);
    EXPECT_EQ(cache.diskCapacity(), 0u);
    EXPECT_EQ(cache.memoryCapacity(), 0u);
    ASSERT_EQ(o.webView->requests().size(), 1u);
    const pf::URLRequest request = o.webView->requests()[0];
    // The help page is asked for on the blog host with an inapp query, ignoring local cache data,
    // with a 30 s timeout and no cookies.
    EXPECT_EQ(request.url, std::string(TBDrawerBlogHost) + "/Photoshop?inapp");
    EXPECT_EQ(request.cachePolicy, pf::URLRequest::CachePolicy::ReloadIgnoringLocalCacheData);
    EXPECT_EQ(request.timeoutInterval, 30);
    EXPECT_FALSE(request.shouldHandleCookies);
    // The spinner runs from the request until the load finishes.
    EXPECT_TRUE(o.spinnerView->isAnimating());
    o.webView->finishLoad();
    EXPECT_FALSE(o.spinnerView->isAnimating());

    // A failure: the inline page, with both texts escaped, and no spinner.
    browser->reloadWebView();
    // The whole log file is read in binary mode after the reload has written to it.
    std::ifstream in(logPath, std::ios::binary);
    const std::string lines((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(lines.find("---> reloadWebView"), std::string::npos);
    EXPECT_NE(lines.find("---> currentReq: " + request.url), std::string::npos);
    // Every reload clears the cache again, so the count is now 2.
    EXPECT_EQ(cache.removeAllCount(), 2u);
    EXPECT_TRUE(o.spinnerView->isAnimating());
    // The description holds <, >, &, ' and ", so all five HTML escapes are checked in one page.
    o.webView->failLoad({"pf.HTTPError", -1004, "Can't reach <b>blog</b> & co's \"server\""});
    EXPECT_FALSE(o.spinnerView->isAnimating());
    // On failure the browser loads its own HTML: the fixed message in red, then the escaped
    // description in grey.
    EXPECT_EQ(o.webView->loadedHTML(),
              "<html><body style='text-align:center;'><code style='color:red;'><br><br>The help page could not be "
              "loaded.<br><br><code style='color:gray;'>Can&#39;t reach &lt;b&gt;blog&lt;/b&gt; &amp; co&#39;s "
              "&quot;server&quot;</code><body></html>");
    // The inline page leaves the web view with an empty request URL, so a reload cannot just
    // repeat the current request.
    EXPECT_EQ(o.webView->request().url, "");

    // Reloading after the failure asks for the help page again, not the inline page.
    browser->reloadWebView();
    // After a failure, reload goes back to the help URL captured earlier.
    EXPECT_EQ(o.webView->request().url, request.url);
    EXPECT_EQ(o.webView->requests().back().url, request.url);
    EXPECT_TRUE(o.spinnerView->isAnimating());
    o.webView->finishLoad();
    EXPECT_FALSE(o.spinnerView->isAnimating());
}

// Each picture is written and read back; only a successful read is asserted, not its pixels.
TEST_F(MacAppHelpTest, Snapshots) {
    auto card = show("Paint");
    // Waiting a second lets the slide and sheen finish before each picture.
    wait(1);
    window->layoutIfNeeded();
    ASSERT_NE(wstest::writeAndReadBack(*window, "mac-app-help-card.png"), nullptr);
    card->view()->removeFromSuperview();
    card->removeFromParentViewController();
    auto tall = show("A Very Long Desktop Illustration Studio Professional Edition");
    wait(1);
    window->layoutIfNeeded();
    ASSERT_NE(wstest::writeAndReadBack(*window, "mac-app-help-card-wrapped.png"), nullptr);
    // The wrapped card is turned into its browser, and the browser's failure page is shown for the
    // last picture.
    tall->outlets().learnButton->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
    wait(1);
    tall->browserVC()->outlets().webView->failLoad({"pf.HTTPError", -1004, "Could not connect to the server."});
    window->layoutIfNeeded();
    ASSERT_NE(wstest::writeAndReadBack(*window, "mac-app-help-browser.png"), nullptr);
}

TEST_F(MacAppHelpTest, TheBrowsersErrorPageIsDrawnAsAPage) {
    // Web views draw their pages while the test runs, as in the program.
    struct Drawn {
        // Installing in a constructor and uninstalling in the destructor keeps the page drawing
        // limited to this test, even when an ASSERT returns early.
        Drawn() { pf::HTMLPageView::install(); }
        ~Drawn() { pf::HTMLPageView::uninstall(); }
    } drawn;
    auto card = show("Paint");
    card->outlets().learnButton->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
    wait(1);
    auto web = card->browserVC()->outlets().webView;
    web->failLoad({"pf.HTTPError", -1004, "Could not connect to the server."});
    // With the page view installed, the failed load's page is expected to be an HTMLPageView.
    auto page = std::dynamic_pointer_cast<pf::HTMLPageView>(web->pageView());
    ASSERT_NE(page, nullptr);
    // Laid out on the layout thread, then shown by main.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (page->isLayingOut() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        pf::mainRunLoop().runUntilIdle();
    }
    ASSERT_FALSE(page->isLayingOut());
    window->layoutIfNeeded();
    auto picture = wstest::writeAndReadBack(*window, "mac-app-help-browser-error-page.png");
    ASSERT_NE(picture, nullptr);
    // The message's glyphs in red and the description's in grey, inside the web view.
    const pf::Rect area = web->convertRectTo(web->bounds(), window.get());
    int red = 0, grey = 0;
    for (int y = int(area.origin.y); y < int(area.origin.y + area.size.height); ++y)
        for (int x = int(area.origin.x); x < int(area.origin.x + area.size.width); ++x) {
            const pf::Image::Pixel p = picture->pixelAt(x, y);
            // Red means a strong red channel with weak green and blue; grey means three equal
            // channels strictly between 60 and 200, which leaves out white and black.
            if (p.red > 150 && p.green < 100 && p.blue < 100) ++red;
            if (p.red > 60 && p.red < 200 && p.red == p.green && p.green == p.blue) ++grey;
        }
    // The thresholds only require some glyph pixels of each colour, not exact counts.
    EXPECT_GT(red, 100);
    EXPECT_GT(grey, 50);
}

}  // namespace
