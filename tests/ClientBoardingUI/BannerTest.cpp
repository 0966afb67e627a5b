// The in-app banner: its remote switch, the don't-show-again mark, the links of its page, its
// touch feedback and expansion, and pictures of it collapsed and expanded.
#include <chrono>

#include "BoardingTesting.h"
#include "ClientBoardingUI/KVBannerViewController.h"
#include "Platform/UI/Recorders.h"
#include "Platform/Net/ScriptedHTTPClient.h"
#include "Platform/Foundation/Threads.h"
#include "SharedUI/TBColorBlending.h"

namespace {

// Installed as the remote files base in SetUp; the config and page URLs the tests expect are built
// from it.
constexpr const char* kBase = "https://files.test/vx";

// Each registered action appends its own name to calls, so a test can see which target actions
// fired and in what order.
class BannerActionReceiver : public pf::Object {
public:
    BannerActionReceiver() {
        for (const char* a : {"close:", "dontShow:", "fire:"})
            registerAction(a, [this, a](pf::Object* sender) { calls.emplace_back(a); });
    }
    std::vector<std::string> calls;
};

// Lays out the view and then each descendant, depth first, so snapshots show settled frames.
void layoutTree(pf::View& view) {
    view.layoutIfNeeded();
    for (const auto& sub : view.subviews()) layoutTree(*sub);
}

class BannerTest : public boardingtest::ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        TBSetRemoteFilesBaseURL(kBase);
        // Clears URLs opened by earlier tests so the link checks see only their own.
        pf::Outbox::shared().reset();
        container = std::make_shared<pf::View>(pf::Rect{{0, 0}, {1024, 768}});
        container->setBackgroundColor(pf::Color::white(0.1));
        banner = std::make_shared<KVBannerViewController>();
        // Close and don't-show targets are set here but no fire target, so a tap in the touch test
        // has no fire action to send.
        banner->setCloseTarget(receiver);
        banner->setCloseAction("close:");
        banner->setDontShowAgainTarget(receiver);
        banner->setDontShowAgainAction("dontShow:");
        container->addSubview(banner->view());
    }
    void TearDown() override {
        TBSetRemoteFilesBaseURL("");
        pf::Outbox::shared().reset();
        ScreenTest::TearDown();
    }

    struct Answer {
        // show starts true, so a result only counts once called is set; onMain records the thread
        // the callback ran on.
        bool called = false, onMain = false, show = true;
        std::optional<pf::HTTPError> error;
    };
    // Starts the load, then pumps the main run loop in 5 ms steps until the callback sets called
    // or 60 s pass; callers assert called to tell a timeout from a result.
    Answer loadConfig() {
        Answer answer;
        KVBannerViewController::loadConfig([&](bool show, std::optional<pf::HTTPError> error) {
            answer = {true, pf::isMainThread(), show, std::move(error)};
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!answer.called && std::chrono::steady_clock::now() < deadline)
            pf::mainRunLoop().runOnce(std::chrono::milliseconds(5));
        return answer;
    }

    std::shared_ptr<pf::HTTPScript> script = pf::HTTPScript::create();
    // Routes network requests to the script for the fixture's lifetime.
    pf::HTTPScript::Installation network{script};
    std::shared_ptr<BannerActionReceiver> receiver = std::make_shared<BannerActionReceiver>();
    std::shared_ptr<pf::View> container;
    std::shared_ptr<KVBannerViewController> banner;
};

// Builds a one-key dictionary as property-list XML, used as the body of a scripted config answer.
std::string dictWith(const char* key, pf::Value v) {
    pf::Value d = pf::Value::dictionary();
    d.set(key, std::move(v));
    return d.toXml();
}

TEST_F(BannerTest, ConfigurationTable) {
    pf::Value array = pf::Value::array();
    array.append(pf::Value(true));
    struct Case {
        const char* name;
        pf::HTTPScript::Answer answer;
        bool show;
        std::optional<int> errorCode;
    };
    // Only a boolean true under "show" turns the banner on. A text, a number or a missing key
    // gives false with no error. A root array, an error status and a failed connection each return
    // false with their own error code.
    const Case cases[] = {
        {"show true", pf::HTTPScript::Answer::text(200, dictWith("show", pf::Value(true))), true, {}},
        {"show false", pf::HTTPScript::Answer::text(200, dictWith("show", pf::Value(false))), false, {}},
        {"show missing", pf::HTTPScript::Answer::text(200, dictWith("other", pf::Value(true))), false, {}},
        {"show as the text YES", pf::HTTPScript::Answer::text(200, dictWith("show", pf::Value("YES"))), false, {}},
        {"show as the number 1", pf::HTTPScript::Answer::text(200, dictWith("show", pf::Value(int64_t(1)))), false, {}},
        {"an array at the root", pf::HTTPScript::Answer::text(200, array.toXml()), false, TBRemoteErrorInvalidPropertyList},
        {"an error page", pf::HTTPScript::Answer::text(404, "<html>missing</html>"), false, pf::kHTTPErrorBadServerResponse},
        {"no network", pf::HTTPScript::Answer::failure(pf::kHTTPErrorCannotConnectToHost), false,
         pf::kHTTPErrorCannotConnectToHost},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case scripts the config URL's answer before loading it.
        script->answer(KVBannerViewController::__configDataURL(), c.answer);
        const Answer a = loadConfig();
        ASSERT_TRUE(a.called);
        EXPECT_TRUE(a.onMain);
        EXPECT_EQ(a.show, c.show);
        EXPECT_EQ(a.error.has_value(), c.errorCode.has_value());
        if (a.error && c.errorCode) {
            EXPECT_EQ(a.error->code, *c.errorCode);
        }
    }
    // The last request shows the config lives at the base plus /inapp/config.plist and is fetched
    // without the local cache.
    EXPECT_EQ(script->requests().back().url, std::string(kBase) + "/inapp/config.plist");
    EXPECT_EQ(script->requests().back().cachePolicy, pf::HTTPCachePolicy::ReloadIgnoringLocalCacheData);
}

TEST_F(BannerTest, DontShowAgainIsKeptAndCleared) {
    EXPECT_FALSE(KVBannerViewController::dontShowAgain());
    KVBannerViewController::setDontShowAgain(true);
    EXPECT_TRUE(KVBannerViewController::dontShowAgain());
    EXPECT_EQ(defaults_->object(KVBannerDontShowAgainKey), pf::Value(true));
    KVBannerViewController::setDontShowAgain(false);
    EXPECT_FALSE(KVBannerViewController::dontShowAgain());
    // Clearing the mark removes the key rather than storing false.
    EXPECT_FALSE(defaults_->contains(KVBannerDontShowAgainKey));
}

TEST_F(BannerTest, LinkTable) {
    struct Case {
        const char* link;
        bool loadsInBanner;
        const char* opensOutside;  // nullptr: nothing opens
    };
    // Links with the goto& prefix never load in the banner. What follows the prefix opens outside
    // only if it becomes an http or https address with a host and no spaces. The scheme's missing
    // colon is restored and an uppercase scheme is lowered. A link without the exact prefix,
    // including one missing the ampersand, loads in the web view.
    const Case cases[] = {
        {"vellumix://goto&https//www.corvane.com/news", false, "https://www.corvane.com/news"},
        {"vellumix://goto&http//www.corvane.com/", false, "http://www.corvane.com/"},
        {"vellumix://goto&https://www.corvane.com/a", false, "https://www.corvane.com/a"},
        {"vellumix://goto&HTTPS//www.corvane.com/b", false, "https://www.corvane.com/b"},
        // Only the scheme is repaired: the same letters inside the address stay as they are.
        {"vellumix://goto&https//host.test/?next=https//other.test", false, "https://host.test/?next=https//other.test"},
        {"vellumix://goto&https//a.test/http//b", false, "https://a.test/http//b"},
        // Anything but a web address is refused and opens nothing.
        {"vellumix://goto&file:///etc/passwd", false, nullptr},
        {"vellumix://goto&javascript:alert(1)", false, nullptr},
        {"vellumix://goto&tel//123", false, nullptr},
        {"vellumix://goto&", false, nullptr},
        {"vellumix://goto&https//", false, nullptr},
        {"vellumix://goto&https///x", false, nullptr},
        {"vellumix://goto&https//a.test/with space", false, nullptr},
        // Without the prefix the banner's web view loads it.
        {"https://files.test/vx/inapp/index.html", true, nullptr},
        {"https://files.test/vx/inapp/style.css", true, nullptr},
        {"vellumix://gotohttps//x.test", true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        pf::Outbox::shared().reset();
        // Returns whether the web view may load the request; any outside opening shows up in the
        // outbox.
        const bool allowed = banner->shouldStartLoadWithRequest(*banner->webView(), pf::URLRequest(c.link),
                                                                pf::WebViewDelegate::NavigationType::LinkClicked);
        EXPECT_EQ(allowed, c.loadsInBanner);
        const auto opened = pf::Outbox::shared().openedURLs();
        if (c.opensOutside) {
            EXPECT_EQ(opened, std::vector<std::string>{c.opensOutside});
        } else {
            EXPECT_TRUE(opened.empty());
        }
    }
    // Through the web view itself: a banner link does not navigate it.
    pf::Outbox::shared().reset();
    const size_t before = banner->webView()->requests().size();
    banner->webView()->clickLink("vellumix://goto&https//www.corvane.com/x");
    // Clicking through the web view adds no request to it, yet opens the repaired address outside.
    EXPECT_EQ(banner->webView()->requests().size(), before);
    EXPECT_EQ(pf::Outbox::shared().openedURLs(), std::vector<std::string>{"https://www.corvane.com/x"});
}

TEST_F(BannerTest, SetUpTouchFeedbackAndExpansion) {
    const auto& view = banner->view();
    ASSERT_GE(view->subviews().size(), 3u);
    // The web view is the bottom subview and the background button sits above it; the web view
    // stays hidden until the banner expands.
    EXPECT_EQ(view->subviews()[0], banner->webView());
    EXPECT_EQ(view->subviews()[1], banner->bgButton());
    EXPECT_TRUE(banner->webView()->isHidden());
    // The page comes from the base plus /inapp/index.html, bypassing both caches, with a 30 s
    // timeout.
    EXPECT_EQ(banner->webView()->request().url, std::string(kBase) + "/inapp/index.html");
    EXPECT_EQ(banner->webView()->request().cachePolicy, pf::URLRequest::CachePolicy::ReloadIgnoringLocalAndRemoteCacheData);
    EXPECT_EQ(banner->webView()->request().timeoutInterval, 30);
    EXPECT_EQ(banner->upGreenColor(), view->backgroundColor());
    layoutTree(*container);
    EXPECT_TRUE(pf::writeSnapshotPNG(*container, snapshotPath("banner-collapsed.png")));

    // A touch on the banner's texts reaches the background button, one on its buttons the buttons.
    for (pf::Point at : {pf::Point{100, 30}, pf::Point{300, 64}, pf::Point{700, 88}})
        EXPECT_EQ(view->hitTest(at, nullptr), banner->bgButton().get()) << at.x << "," << at.y;
    // A point 42 points in from the right edge and 48 down reaches a button other than the
    // background button.
    pf::View* close = view->hitTest({view->bounds().size.width - 42, 48}, nullptr);
    ASSERT_TRUE(dynamic_cast<pf::Button*>(close));
    EXPECT_NE(close, banner->bgButton().get());

    const auto green = banner->upGreenColor();
    // Touch down darkens the background by blending in 25% black and dims the content to 0.55; a
    // drag outside restores both.
    banner->bgButton()->sendActionsForControlEvents(pf::ControlEventTouchDown);
    EXPECT_EQ(view->backgroundColor(), blendWithBlackWithFraction(green, 0.25));
    EXPECT_EQ(banner->bannerContent()->alpha(), 0.55);
    layoutTree(*container);
    EXPECT_TRUE(pf::writeSnapshotPNG(*container, snapshotPath("banner-pressed.png")));
    banner->bgButton()->sendActionsForControlEvents(pf::ControlEventTouchDragOutside);
    EXPECT_EQ(view->backgroundColor(), green);
    EXPECT_EQ(banner->bannerContent()->alpha(), 1);

    // A tap without a fire target only logs; the banner expands and the page fades in.
    banner->bgButton()->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
    // A touch up inside hides the background button; after 0.5 s the banner fills the container
    // with its content faded out, and after another 0.5 s the page is fully shown.
    EXPECT_TRUE(banner->bgButton()->isHidden());
    advance(0.5);
    EXPECT_EQ(view->frame(), container->frame());
    EXPECT_EQ(banner->bannerContent()->alpha(), 0);
    EXPECT_FALSE(banner->webView()->isHidden());
    advance(0.5);
    EXPECT_EQ(banner->webView()->alpha(), 1);
    banner->webView()->setBackgroundColor(pf::Color::whiteColor());  // the page, as it would draw
    layoutTree(*container);
    EXPECT_TRUE(pf::writeSnapshotPNG(*container, snapshotPath("banner-expanded.png")));
}

TEST_F(BannerTest, ActionsGoToTheirTargets) {
    banner->setFireTarget(receiver);
    banner->setFireAction("fire:");
    // With a fire target set, the tap sends fire:, and the close and don't-show methods send to
    // their own targets, in call order.
    banner->bgButton()->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
    banner->closeButtonAction(nullptr);
    banner->dontShowThisAgainAction(nullptr);
    EXPECT_EQ(receiver->calls, (std::vector<std::string>{"fire:", "close:", "dontShow:"}));
}

}  // namespace
