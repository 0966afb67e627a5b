// The rate page: the version text, the review question with its three answers, the two links and
// a picture of the page.
#include "ClientBoardingUI/TBRootViewController.h"
#include "DrawerFixture.h"
#include "Legibility/Legibility.h"
#include "Platform/UI/Alert.h"
#include "WorkspaceUI/Drawer/TBFeedViewController.h"

namespace {

using drawer_test::DrawerFixture;

class FeedPageTest : public DrawerFixture {
protected:
    void SetUp() override {
        DrawerFixture::SetUp();
        root = TBRootViewController::initWithMode(TBBoardingBootMode | TBBoardingDiscoveryMode);
        window->setRootViewController(root);
        wait(1.5);
        page = TBFeedViewController::create();
        showInWindow(*page, {640, 544});
    }
    void TearDown() override {
        page->view()->removeFromSuperview();
        page.reset();
        window->setRootViewController(nullptr);
        root.reset();
        DrawerFixture::TearDown();
    }
    pf::AlertController* alert() { return dynamic_cast<pf::AlertController*>(root->presentedViewController()); }
    void askForReview() {
        page->reviewNow(nullptr);
        ASSERT_NE(alert(), nullptr) << "presented by the root view controller";
        EXPECT_EQ(alert()->alertTitle(), std::optional<std::string>("How is your Vellumix experience?"));
        EXPECT_EQ(alert()->message(), std::nullopt);
        EXPECT_EQ(alert()->preferredStyle(), pf::AlertController::Style::Alert);
        EXPECT_EQ(alert()->actionTitles(), (std::vector<std::string>{"Great!", "Not Great", "Cancel"}));
        EXPECT_EQ(alert()->actions()[2]->style(), pf::AlertAction::Style::Cancel);
    }

    std::shared_ptr<TBRootViewController> root;
    std::shared_ptr<TBFeedViewController> page;
};

TEST_F(FeedPageTest, TheVersionFollowsAV) {
    struct Case {
        const char* shortVersion;
        const char* build;
        const char* text;
    };
    for (const Case& c : {Case{"2.1", "1234", "v2.1 (1234)"}, Case{"3.0.2", "77", "v3.0.2 (77)"}}) {
        pf::AppInfo info = facts_;
        info.infoDictionary = pf::Value::dictionary();
        info.infoDictionary.set("CFBundleShortVersionString", std::string(c.shortVersion));
        info.infoDictionary.set("CFBundleVersion", std::string(c.build));
        pf::AppInfoOverride use(info);
        auto fresh = TBFeedViewController::create();
        fresh->view();
        EXPECT_EQ(fresh->versionLabel()->text(), c.text);
    }
}

TEST_F(FeedPageTest, TheReviewQuestionLeadsToTheStoreTheMailOrNowhere) {
    askForReview();
    ASSERT_TRUE(alert()->pressActionWithTitle("Great!"));
    wait(0.5);
    EXPECT_EQ(pf::Outbox::shared().openedURLs(),
              std::vector<std::string>{"itms-apps:///WebObjects/MZStore.woa/wa/viewContentsUserReviews?"
                                       "type=Purple+Software&id=" +
                                       std::string(TBFeedViewController::kStoreIdentifier)});
    EXPECT_EQ(root->presentedViewController(), nullptr);

    askForReview();
    ASSERT_TRUE(alert()->pressActionWithTitle("Not Great"));
    wait(0.5);
    auto* mail = dynamic_cast<pf::MailComposeViewController*>(root->presentedViewController());
    ASSERT_NE(mail, nullptr) << "the feedback mail";
    EXPECT_EQ(mail->mail().subject, TBLocalizedString("contact/feedback/emailSubject"));
    mail->finish(pf::MailComposeViewController::Result::Cancelled);
    wait(0.5);

    // Without mail set up, the contact composer's fallback alert instead.
    pf::Outbox::shared().setCanSendMail(false);
    askForReview();
    ASSERT_TRUE(alert()->pressActionWithTitle("Not Great"));
    wait(0.5);
    ASSERT_NE(alert(), nullptr);
    EXPECT_EQ(alert()->alertTitle(), std::optional<std::string>(TBLocalizedString("contact/feedback/alertTitle")));
    alert()->pressAction(alert()->actions().size() - 1);
    wait(0.5);

    askForReview();
    ASSERT_TRUE(alert()->pressActionWithTitle("Cancel"));
    wait(0.5);
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_EQ(pf::Outbox::shared().openedURLs().size(), 1u);
    EXPECT_TRUE(pf::Outbox::shared().sentMails().empty());
    EXPECT_EQ(page->view()->superview(), window.get()) << "the page stays as it was";
}

// "Not Great" asks for the mail a moment later, once the question has gone: it is for the page it
// was asked from. A page gone from the window by then, or a root that shows something else by
// then, gets no mail.
TEST_F(FeedPageTest, TheFeedbackMailComesOnlyWhileThePageItWasAskedFromShows) {
    enum class Then { PageLeaves, RootShowsSomethingElse };
    const std::pair<const char*, Then> cases[] = {{"page-leaves", Then::PageLeaves},
                                                  {"root-shows-something-else", Then::RootShowsSomethingElse}};
    for (const auto& [name, then] : cases) {
        SCOPED_TRACE(name);
        showInWindow(*page, {640, 544});
        askForReview();
        ASSERT_TRUE(alert()->pressActionWithTitle("Not Great"));
        auto other = std::make_shared<pf::ViewController>();
        if (then == Then::PageLeaves) {
            page->view()->removeFromSuperview();
        } else {
            other->view()->setBackgroundColor(pf::Color::whiteColor());
            // Presented as soon as the question has gone, before the mail's moment.
            root->dismissViewControllerAnimated(false);
            root->presentViewController(other, false);
        }
        wait(0.5);
        EXPECT_TRUE(root->presentedViewController() == nullptr || root->presentedViewController() == other.get());
        EXPECT_EQ(dynamic_cast<pf::MailComposeViewController*>(root->presentedViewController()), nullptr);
        if (root->presentedViewController()) root->dismissViewControllerAnimated(false);
        wait(0.5);
    }
    EXPECT_TRUE(pf::Outbox::shared().sentMails().empty());
}

TEST_F(FeedPageTest, TheLinksOpenInTheSystemBrowser) {
    page->followOnTwitterAction(nullptr);
    page->likeOnFacebookAction(nullptr);
    EXPECT_EQ(pf::Outbox::shared().openedURLs(),
              (std::vector<std::string>{"https://twitter.com/vellumixapp", "https://www.facebook.com/vellumixapp?_rdr"}));
}

// On a page as narrow as the drawer leaves it in the smallest window, every text shows whole and
// the three buttons stay within the page, centred.
TEST_F(FeedPageTest, EveryTextAndButtonFitsANarrowPage) {
    for (double width : {640.0, 414.0, 320.0}) {
        SCOPED_TRACE(width);
        page->view()->setFrame({{82, 84}, {width, 544}});
        window->layoutIfNeeded();
        for (const auto& f : vxread::unreadableTexts(*page->view()))
            if (f.problem.rfind("cut", 0) == 0) ADD_FAILURE() << "\"" << f.text << "\": " << f.problem;
        for (const auto& sub : page->view()->subviews()) {
            const pf::Rect r = sub->frame();
            EXPECT_GE(r.minX(), 0) << sub->className();
            EXPECT_LE(r.maxX(), width) << sub->className();
            if (dynamic_cast<pf::Button*>(sub.get())) EXPECT_NEAR(r.midX(), width / 2, 1);
        }
    }
}

TEST_F(FeedPageTest, Snapshot) {
    window->layoutIfNeeded();
    ASSERT_NE(wstest::writeAndReadBack(*window, "feed.png"), nullptr);
}

}  // namespace
