// The review sheet's pages: the votes they track, where they lead, the store page of each edition,
// mail or no mail, and pictures of each page.
#include "Platform/UI/Snapshot.h"
#include "ReviewSystem/TBReviewViewController.h"
#include "ReviewTesting.h"
#include "SharedUI/TPAppearance.h"

namespace {

// Receives the pages' close action, as the review system does.
class CloseTarget : public pf::Object {
public:
    // CloseTarget records the sender of each "close:" action in order, so tests can check both who
    // closed the sheet and how many times.
    CloseTarget() {
        registerAction("close:", [this](pf::Object* sender) { closedBy.push_back(sender); });
    }
    std::vector<pf::Object*> closedBy;
};

class ReviewPagesTest : public reviewtest::ReviewTest {
protected:
    // openSheet gives the thumb page the analytics source and the close target and action,
    // presents it without animation and calls viewDidAppear itself. The vote tests expect the
    // ReviewThumbShown event to be recorded in that state.
    std::shared_ptr<TBThumbReviewViewController> openSheet(std::optional<std::string> source) {
        auto page = std::make_shared<TBThumbReviewViewController>();
        page->setAnalyticsSource(std::move(source));
        page->setCloseTarget(target);
        page->setCloseAction("close:");
        presenter->presentViewController(page, false);
        page->viewDidAppear(false);
        return page;
    }
    std::vector<TBAnalyticsRecorder::Event> recorded() const { return events->events(); }

    std::shared_ptr<CloseTarget> target = std::make_shared<CloseTarget>();
};

// attrs builds a dictionary with string values from literal pairs, in the shape the analytics
// events are compared against.
pf::Value attrs(std::initializer_list<std::pair<const char*, const char*>> pairs) {
    pf::Value d = pf::Value::dictionary();
    for (auto& [k, v] : pairs) d.set(k, pf::Value(v));
    return d;
}

// Six cases cover each action with and without a source. For example, thumb-down from "alert" must
// record ReviewThumbShown {source: alert} and then ReviewThumbVote {action: thumb-down, source:
// alert}. Without a source, the shown event has an empty dictionary and the vote has only the
// action.
TEST_F(ReviewPagesTest, VoteEventsWithAndWithoutSource) {
    struct Case {
        std::optional<std::string> source;
        const char* action;  // "thumb-up", "thumb-down" or "close"
    };
    const Case cases[] = {{"alert", "thumb-up"}, {"alert", "thumb-down"}, {"alert", "close"},
                          {std::nullopt, "thumb-up"}, {std::nullopt, "thumb-down"}, {std::nullopt, "close"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.action) + (c.source ? " from alert" : " without source"));
        // Events are cleared and the previous sheet is dismissed, so each case sees only its own
        // two events.
        events->clear();
        presenter->dismissViewControllerAnimated(false);
        auto page = openSheet(c.source);
        const std::string action = c.action;
        if (action == "thumb-up") page->thumbUpAction(nullptr);
        if (action == "thumb-down") page->thumbDownAction(nullptr);
        if (action == "close") page->closeAction(nullptr);

        const pf::Value shown = c.source ? attrs({{"source", "alert"}}) : pf::Value::dictionary();
        const pf::Value vote = c.source ? attrs({{"action", c.action}, {"source", "alert"}}) : attrs({{"action", c.action}});
        const std::vector<TBAnalyticsRecorder::Event> expected = {{"ReviewThumbShown", shown}, {"ReviewThumbVote", vote}};
        EXPECT_EQ(recorded(), expected);
    }
}

// The review system lets go of the sheet when it closes: the page's close still records its vote.
TEST_F(ReviewPagesTest, AClosedPageThatItsTargetLetsGoStillRecordsItsVote) {
    // The only owner is the local shared pointer. The releasing target's close handler dismisses
    // the sheet and resets that pointer, so the page is freed during its own close.
    auto page = openSheet("alert");
    std::weak_ptr<TBThumbReviewViewController> weak = page;
    auto releasing = std::make_shared<CloseTarget>();
    releasing->registerAction("close:", [this, &page](pf::Object*) {
        presenter->dismissViewControllerAnimated(false);
        page.reset();
    });
    page->setCloseTarget(releasing);
    events->clear();
    TBThumbReviewViewController* button = page.get();  // the button's call holds no reference
    button->closeAction(nullptr);
    // An expired weak pointer shows that nothing else held the page. The single vote event is
    // expected to be recorded even so.
    EXPECT_TRUE(weak.expired());
    const std::vector<TBAnalyticsRecorder::Event> expected = {
        {"ReviewThumbVote", attrs({{"action", "close"}, {"source", "alert"}})}};
    EXPECT_EQ(recorded(), expected);
}

TEST_F(ReviewPagesTest, ShownOnceAndPushedPagesCloseTheSheetWithoutAVote) {
    auto page = openSheet("alert");
    page->viewDidAppear(false);  // on screen again after a mail composer closed
    page->thumbDownAction(nullptr);
    // Thumb down pushes the bad-review page. It takes over the thumb page's close target and
    // analytics source, becomes its child and fills its bounds, fully opaque.
    auto bad = page->pushedViewController();
    ASSERT_TRUE(std::dynamic_pointer_cast<TBBadReviewViewController>(bad));
    EXPECT_EQ(bad->closeTarget(), target);
    EXPECT_EQ(bad->analyticsSource(), std::optional<std::string>("alert"));
    EXPECT_EQ(bad->parentViewController(), page.get());
    EXPECT_EQ(bad->view()->frame(), page->view()->bounds());
    EXPECT_EQ(bad->view()->alpha(), 1);

    events->clear();
    // The bad page's close sends "close:" to the same target with itself as the sender, and it
    // records no event.
    bad->closeAction(nullptr);
    EXPECT_EQ(target->closedBy, std::vector<pf::Object*>{bad.get()});
    EXPECT_TRUE(recorded().empty()) << "only the thumb page's close is a vote";
    EXPECT_TRUE(bad->performEscape()) << "Escape: as the close button";
    EXPECT_EQ(target->closedBy.size(), 2u);

    // A target without the action: logged, the sheet stays.
    bad->setCloseAction("missing:");
    // With an action name the target has not registered, closeAction reaches no handler and the
    // count stays at 2.
    bad->closeAction(nullptr);
    EXPECT_EQ(target->closedBy.size(), 2u);
}

// Thumb up moves its button one way and thumb down moves its button the other way by the same
// amount, both at the same scale. Only thumb up asks the platform for a rating, so the request
// count stays at 1.
TEST_F(ReviewPagesTest, ThumbButtonsGrowAwayFromTheMiddle) {
    auto up = openSheet("alert");
    up->thumbUpAction(nullptr);
    EXPECT_EQ(up->thumbUpButton()->layer()->affineTransform(), (pf::AffineTransform{2.8, 0, 0, 2.8, -59, 0}));
    EXPECT_EQ(pf::Outbox::shared().reviewRequestCount(), 1u);
    EXPECT_TRUE(std::dynamic_pointer_cast<TBPleaseReviewViewController>(up->pushedViewController()));

    presenter->dismissViewControllerAnimated(false);
    auto down = openSheet("alert");
    down->thumbDownAction(nullptr);
    EXPECT_EQ(down->thumbDownButton()->layer()->affineTransform(), (pf::AffineTransform{2.8, 0, 0, 2.8, 59, 0}));
    EXPECT_EQ(pf::Outbox::shared().reviewRequestCount(), 1u);

    // Without the platform's rating prompt, thumb up only shows the please-review page.
    pf::Outbox::shared().setStoreReviewAvailable(false);
    presenter->dismissViewControllerAnimated(false);
    auto again = openSheet(std::nullopt);
    again->thumbUpAction(nullptr);
    // The count is still 1, so no rating request is made while the prompt is unavailable.
    EXPECT_EQ(pf::Outbox::shared().reviewRequestCount(), 1u);
    EXPECT_TRUE(std::dynamic_pointer_cast<TBPleaseReviewViewController>(again->pushedViewController()));
}

TEST_F(ReviewPagesTest, ReviewButtonStoresTheDateOpensTheStoreThenThanks) {
    auto page = openSheet("alert");
    page->thumbUpAction(nullptr);
    auto please = std::dynamic_pointer_cast<TBPleaseReviewViewController>(page->pushedViewController());
    ASSERT_TRUE(please);
    EXPECT_EQ(please->reviewButton()->layer()->borderWidth(), 1);
    EXPECT_EQ(please->reviewButton()->layer()->cornerRadius(), 6);
    EXPECT_EQ(please->reviewButton()->layer()->borderColor(), TPAppearance::defaultRedColor());
    please->reviewAction(nullptr);
    // A default of -1 makes a missing stored date fail the comparison with the clock's current
    // time.
    EXPECT_EQ(defaults_->object(TBPleaseReviewButtonPressedDateKey).asDate(-1), clock_->absoluteTime());
    EXPECT_EQ(pf::Outbox::shared().openedURLs(), std::vector<std::string>{TBReviewViewController::appStoreReviewURL()});
    // The thanks page appears only after more than 0.05 and no more than 0.1 of advanced time
    // after the review button.
    advance(0.05);
    EXPECT_FALSE(please->pushedViewController());
    advance(0.05);
    EXPECT_TRUE(std::dynamic_pointer_cast<TBThanksReviewViewController>(please->pushedViewController()));
}

// Each bundle is mapped to its store identifier, and an unknown bundle falls back to
// TBReviewStoreIdentifierQuarto. The same size is given for each case, so only the bundle varies.
TEST_F(ReviewPagesTest, StorePagePerEdition) {
    struct Case {
        const char* bundle;
        const char* identifier;
    };
    const Case cases[] = {
        {boardingtest::kTabletBundle, TBReviewStoreIdentifierBasic},
        {boardingtest::kPhoneBundle, TBReviewStoreIdentifierMini},
        {"com.corvane.VellumixQuarto", TBReviewStoreIdentifierQuarto},
        {"org.example.unknown", TBReviewStoreIdentifierQuarto},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bundle);
        useFacts(c.bundle, 1024, 768);
        EXPECT_EQ(TBReviewViewController::appStoreReviewURL(),
                  std::string("itms-apps://") + TBReviewStoreHost +
                      "/WebObjects/MZStore.woa/wa/viewContentsUserReviews?type=Purple+Software&id=" + c.identifier +
                      "&action=write-review");
    }
    // These two checks require the identifiers to differ, so the mapping cases cannot pass just
    // because every identifier has the same value.
    EXPECT_NE(std::string(TBReviewStoreIdentifierBasic), TBReviewStoreIdentifierMini);
    EXPECT_NE(std::string(TBReviewStoreIdentifierMini), TBReviewStoreIdentifierQuarto);
}

// When mail can be sent, contact presents a composer with the subject, recipient and HTML body
// checked here. Cancelling it and advancing the clock removes only the composer. When mail can't
// be sent, no composer appears and the email page is pushed instead.
TEST_F(ReviewPagesTest, ContactWritesAMailOrShowsTheEmailPage) {
    auto page = openSheet("alert");
    page->thumbDownAction(nullptr);
    auto bad = std::dynamic_pointer_cast<TBBadReviewViewController>(page->pushedViewController());
    ASSERT_TRUE(bad);
    bad->contactAction(nullptr);
    auto* composer = dynamic_cast<pf::MailComposeViewController*>(bad->presentedViewController());
    ASSERT_NE(composer, nullptr);
    EXPECT_EQ(composer->mail().subject, "Vellumix isn't working for me");
    EXPECT_EQ(composer->mail().to, std::vector<std::string>{TBLocalizedString("contact/email")});
    EXPECT_EQ(composer->mail().body, "Tell us how we can improve Vellumix for you");
    EXPECT_TRUE(composer->mail().isHTML);
    composer->finish(pf::MailComposeViewController::Result::Cancelled);
    advance(1);
    EXPECT_EQ(bad->presentedViewController(), nullptr);
    EXPECT_EQ(presenter->presentedViewController(), page.get()) << "the review sheet stays";

    pf::Outbox::shared().setCanSendMail(false);
    bad->contactAction(nullptr);
    EXPECT_EQ(bad->presentedViewController(), nullptr);
    EXPECT_TRUE(std::dynamic_pointer_cast<TBEmailReviewViewController>(bad->pushedViewController()));
}

// The mail program refused the mail: the page for a device without mail follows, as it would have.
TEST_F(ReviewPagesTest, AContactMailTheMailProgramDidNotTakeShowsTheEmailPage) {
    // The mail handler reports failure. The composer then finishes as Sent, yet the email page
    // must still follow and no composer may remain presented.
    pf::Outbox::shared().setMailHandler([](const pf::Outbox::Mail&, pf::Outbox::MailDone done) { done(false); });
    auto page = openSheet("alert");
    page->thumbDownAction(nullptr);
    auto bad = std::dynamic_pointer_cast<TBBadReviewViewController>(page->pushedViewController());
    ASSERT_TRUE(bad);
    bad->contactAction(nullptr);
    auto* composer = dynamic_cast<pf::MailComposeViewController*>(bad->presentedViewController());
    ASSERT_NE(composer, nullptr);
    advance(1);
    composer->finish(pf::MailComposeViewController::Result::Sent);
    advance(1);
    EXPECT_EQ(bad->presentedViewController(), nullptr);
    EXPECT_TRUE(std::dynamic_pointer_cast<TBEmailReviewViewController>(bad->pushedViewController()));
}

// The thumb sheet is captured as the review system presents it. Each other page is then pushed
// onto that same sheet, must match the sheet's background colour, and is laid out before its
// picture is written at scale 2.
TEST_F(ReviewPagesTest, SnapshotsOfEachPage) {
    // The sheet as the review system shows it, over a presenter.
    auto system = TBReviewSystem::sharedSystem();
    system->promptReviewForViewController(presenter);
    auto* sheet = dynamic_cast<TBThumbReviewViewController*>(presenter->presentedViewController());
    ASSERT_NE(sheet, nullptr);
    reviewtest::layoutTree(*sheet->view());
    EXPECT_TRUE(pf::writeSnapshotPNG(*sheet->view(), snapshotPath("review-thumb.png"), 2));

    const std::pair<const char*, std::shared_ptr<TBReviewViewController>> pages[] = {
        {"review-please.png", std::make_shared<TBPleaseReviewViewController>()},
        {"review-thanks.png", std::make_shared<TBThanksReviewViewController>()},
        {"review-bad.png", std::make_shared<TBBadReviewViewController>()},
        {"review-email.png", std::make_shared<TBEmailReviewViewController>()},
    };
    for (const auto& [name, page] : pages) {
        SCOPED_TRACE(name);
        sheet->pushVC(page);
        EXPECT_EQ(page->view()->backgroundColor(), sheet->view()->backgroundColor());
        reviewtest::layoutTree(*sheet->view());
        EXPECT_TRUE(pf::writeSnapshotPNG(*sheet->view(), snapshotPath(name), 2));
    }
}

}  // namespace
