// The drawer's web page: the loading panel's timing, failures, the links that leave for the system
// browser, fitting the page to the width and the chrome button.
#include <cmath>

#include "DrawerFixture.h"
#include "WorkspaceUI/Drawer/TBDrawerWebViewController.h"

namespace {

using drawer_test::DrawerFixture;

const std::string kGettingStarted = std::string(TBDrawerBlogHost) + "/getting-started?inapp";

class DrawerWebPageTest : public DrawerFixture {
protected:
    void SetUp() override {
        DrawerFixture::SetUp();
        page = TBDrawerWebViewController::create();
        showInWindow(*page, {640, 544});
    }
    bool panelShown() const { return !page->loadingView()->isHidden() && page->activityIndicator()->isAnimating(); }

    std::shared_ptr<TBDrawerWebViewController> page;
};

TEST_F(DrawerWebPageTest, ALoadingPanelOnlyForLoadsSlowerThanAQuarterSecond) {
    page->loadURL(kGettingStarted, "Getting Started");
    EXPECT_EQ(page->webView()->request().url, kGettingStarted);
    EXPECT_EQ(page->titleLabel()->text(), "Getting Started");
    EXPECT_TRUE(page->webView()->isHidden());
    wait(0.2);
    EXPECT_FALSE(panelShown());
    page->webView()->finishLoad({640, 1200});
    wait(1.0);
    EXPECT_FALSE(panelShown()) << "a load done within 0.25 s shows no panel";
    EXPECT_FALSE(page->webView()->isHidden());
    EXPECT_TRUE(page->webViewDidFinishLoad());

    // A slow load shows the panel until it ends.
    page->loadURL(kGettingStarted, "Getting Started");
    EXPECT_TRUE(page->webView()->isHidden());
    wait(0.26);
    EXPECT_TRUE(panelShown());
    page->webView()->finishLoad({640, 1200});
    EXPECT_FALSE(panelShown());
    EXPECT_TRUE(page->loadingView()->isHidden());
}

TEST_F(DrawerWebPageTest, LoadingAgainWhileThePanelWaitsRestartsTheDelay) {
    page->loadURL(kGettingStarted, "Getting Started");
    wait(0.2);
    page->loadURL(std::string(TBDrawerBlogHost) + "/support?inapp", "Support");
    wait(0.2);
    EXPECT_FALSE(panelShown()) << "the second load began only 0.2 s ago";
    wait(0.06);
    EXPECT_TRUE(panelShown());
}

TEST_F(DrawerWebPageTest, AFailedLoadShowsItsReasonAndStopsWaiting) {
    struct Case {
        pf::WebError error;
        bool logged;
    };
    const Case cases[] = {
        {{"NSURLErrorDomain", TBDrawerWebViewController::kNotConnectedToInternet,
          "The Internet connection appears to be offline."}, false},
        {{"NSURLErrorDomain", -1001, "The request timed out."}, true},
        {{"NSURLErrorDomain", -1011, "The page is too large to show: the page nests its elements deeper than 100."},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error.description);
        log.clear();
        page->loadURL(kGettingStarted, "Getting Started");
        wait(0.1);
        page->webView()->failLoad(c.error);
        EXPECT_FALSE(page->errorLabel()->isHidden());
        EXPECT_EQ(page->errorLabel()->text(), c.error.description);
        // Whole: the label's box holds all its lines, within the page.
        const auto& label = *page->errorLabel();
        const pf::Size box = label.bounds().size;
        EXPECT_NE(label.numberOfLines(), 1);
        const pf::Size needed = label.sizeThatFits({box.width, 0});
        EXPECT_LE(needed.width, box.width);
        EXPECT_LE(needed.height, box.height);
        EXPECT_LE(label.frame().maxY(), page->view()->bounds().maxY());
        EXPECT_TRUE(page->webView()->isHidden());
        wait(1.0);
        EXPECT_FALSE(panelShown()) << "no spinner for a load that already failed";
        EXPECT_FALSE(page->isShowTimerHeld());
        EXPECT_EQ(log.count("error: "), c.logged ? 1u : 0u);
    }
    // A slow load that then fails takes the panel down.
    page->loadURL(kGettingStarted, "Getting Started");
    wait(0.3);
    ASSERT_TRUE(panelShown());
    page->webView()->failLoad(cases[0].error);
    EXPECT_FALSE(panelShown());
    // Loading again hides the old reason.
    page->loadURL(kGettingStarted, "Getting Started");
    EXPECT_TRUE(page->errorLabel()->isHidden());

    // On a narrow page a long reason wraps within it, whole.
    page->webView()->failLoad({"NSURLErrorDomain", -1003, "Could not resolve host: blog.corvane.com"});
    for (double width : {640.0, 320.0}) {
        SCOPED_TRACE(width);
        page->view()->setFrame({{0, 0}, {width, 600}});
        const auto& label = *page->errorLabel();
        EXPECT_GE(label.frame().minX(), 0);
        EXPECT_LE(label.frame().maxX(), width);
        EXPECT_TRUE(label.showsWholeText());
    }
}

TEST_F(DrawerWebPageTest, OnlyForumAddressesLeaveForTheSystemBrowser) {
    struct Case {
        std::string url;
        bool outside;
    };
    const Case cases[] = {
        {"https://community.corvane.com/t/pressure/12", true},
        {"http://COMMUNITY.corvane.com", true},
        {"https://community.corvane.com:443/latest?x=1", true},
        {"https://community.corvane.com./", true},
        {"https://community.corvane.com/search?q=pen pressure", true},
        {"https://community corvane.com/", false},
        {"https://blog.corvane.com/community?inapp", false},
        {"https://example.org/community.corvane.com/page", false},   // the host is example.org
        {"https://example.org/?next=/community.corvane.com", false},
        {"https://community.corvane.com@example.org/", false},       // a user name, not the host
        {"https://community.corvane.com.example.org/", false},
        {"javascript://community.corvane.com/%0aalert(1)", false},
        {"file:///community.corvane.com/etc/passwd", false},
        {"community.corvane.com", false},
        {"", false},
        // Percent-encoded hosts read as their decoded names.
        {"https://community%2Ecorvane.com/t/1", true},
        {"https://%63ommunity.corvane.com/", true},
        {"https://community.corvane.com%2F@example.org/", false},
        {"https://community.corvane.com%40example.org/", false},
        {"https://community.corvane.com%00.example.org/", false},
        // A backslash ends the host, as in a browser.
        {"https://example.org\\@community.corvane.com/", false},
        {"https://example.org\\.community.corvane.com/", false},
        {"https://community.corvane.com\\t\\1", true},
        {"https://example.org/?q=\\@community.corvane.com", false},
        // User information.
        {"https://user:secret@community.corvane.com/", true},
        {"https://community.corvane.com:443@example.org/", false},
        {"https://a@b@community.corvane.com/", false},
        {"https://example.org#@community.corvane.com/", false},
        // Literal IPv6 addresses are never the forum.
        {"https://[::1]/community.corvane.com", false},
        {"https://[community.corvane.com]/", false},
        {"https://[::ffff:127.0.0.1]:443/", false},
        // Ports.
        {"https://community.corvane.com:8443/x", true},
        {"https://community.corvane.com:/x", true},
        {"https://community.corvane.com:abc/", false},
        {"https://community.corvane.com:99999/", false},
        {"https://community.corvane.com:443:80/", false},
        {std::string("https://community.corvane.com\0.example.org/", 43), false},
    };
    for (const Case& c : cases) EXPECT_EQ(TBDrawerWebViewController::opensOutside(c.url), c.outside) << c.url;
}

TEST_F(DrawerWebPageTest, LinksInsideStayAndForumLinksOpenOutside) {
    page->loadURL(kGettingStarted, "Getting Started");
    page->webView()->finishLoad({640, 900});
    struct Case {
        const char* link;
        bool loadsInside;
    };
    const Case cases[] = {
        {"https://blog.corvane.com/getting-started/pens?inapp", true},
        {"https://community.corvane.com/t/pens/3", false},
        {"https://example.org/?go=/community.corvane.com", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        pf::Outbox::shared().reset();
        const std::string before = page->webView()->request().url;
        page->webView()->clickLink(c.link);
        if (c.loadsInside) {
            EXPECT_EQ(page->webView()->request().url, c.link);
            EXPECT_TRUE(pf::Outbox::shared().openedURLs().empty());
            page->webView()->finishLoad({640, 900});
        } else {
            EXPECT_EQ(page->webView()->request().url, before) << "the page stays where it was";
            EXPECT_EQ(pf::Outbox::shared().openedURLs(), std::vector<std::string>{c.link});
        }
    }
}

TEST_F(DrawerWebPageTest, AWidePageIsZoomedToTheViewWidthAndAnEmptyOneIsLeftAlone) {
    page->loadURL(kGettingStarted, "Getting Started");
    page->webView()->finishLoad({1280, 3000});
    EXPECT_DOUBLE_EQ(page->webView()->scrollView()->zoomScale(), 0.5);

    // A page with no width (here a web view of no width) has nothing to fit.
    page->webView()->scrollView()->setZoomScale(1);
    page->webView()->setFrame({{0, 56}, {0, 0}});
    page->loadURL(kGettingStarted, "Getting Started");
    page->webView()->finishLoad();
    ASSERT_EQ(page->webView()->scrollView()->contentSize().width, 0);
    EXPECT_DOUBLE_EQ(page->webView()->scrollView()->zoomScale(), 1.0);
    EXPECT_FALSE(page->webView()->isHidden());
}

TEST_F(DrawerWebPageTest, TheChromeButtonOpensThePageWithoutTheInAppMark) {
    EXPECT_EQ(page->chromeButtonLabelText(), std::optional<std::string>("Open in Browser"));
    page->loadURL(kGettingStarted, "Getting Started");
    page->chromeButtonAction(nullptr);
    EXPECT_EQ(pf::Outbox::shared().openedURLs(),
              std::vector<std::string>{std::string(TBDrawerBlogHost) + "/getting-started"});
}

}  // namespace
