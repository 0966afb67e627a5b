// The support and feedback mails with the log's end attached, the fallback alert without mail, and
// the upsell card.
#include <gtest/gtest.h>

#include <fstream>
#include <utility>

#include "BoardingTesting.h"
#include "ClientBoardingUI/TBContact.h"
#include "ClientBoardingUI/TBRootViewController.h"
#include "ClientBoardingUI/TBiPadUpsellViewController.h"
#include "CorvaKit/Utils/TBLogManager.h"
#include "Platform/UI/Alert.h"
#include "SharedUI/TBAppearance.h"

namespace {

using boardingtest::ScreenTest;

// Presents a root controller in boot plus discovery mode with a log manager writing into the
// scratch folder, so mail attachments can be read back from a known log.
class ContactTest : public ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        // Console output is swallowed and the old sink is kept so TearDown can put it back.
        previousSink_ = TBLogManager::setConsoleSink([](std::string_view) {});
        previousManager_ = TBLogManager::setSharedManager(std::make_shared<TBLogManager>(logPath()));
        // The outbox is shared process-wide, so it is reset at both ends and each test starts from
        // the same outbox state.
        pf::Outbox::shared().reset();
        window_ = std::make_shared<pf::Window>(pf::Screen::bounds());
        rootVC_ = TBRootViewController::initWithMode(TBBoardingBootMode | TBBoardingDiscoveryMode);
        window_->setRootViewController(rootVC_);
        window_->makeKeyAndVisible();
        // Lets work scheduled at start-up run before any test presents over the root.
        advance(1.5);
    }
    void TearDown() override {
        // Screens go first, then the outbox, log manager and sink are restored, and only then does
        // the base fixture remove the folder holding the log.
        rootVC_.reset();
        window_.reset();
        pf::Outbox::shared().reset();
        TBLogManager::setSharedManager(previousManager_);
        TBLogManager::setConsoleSink(previousSink_);
        ScreenTest::TearDown();
    }
    std::string logPath() const { return root_ + "/console.log"; }
    // Truncates the log and writes `bytes` filler characters, then `end`, so the tail can be
    // recognised; for example 1536 KiB of x followed by a 14-character line.
    void writeLog(size_t bytes, const std::string& end) {
        std::ofstream out(logPath(), std::ios::binary | std::ios::trunc);
        out << std::string(bytes, 'x') << end;
    }

    std::shared_ptr<pf::Window> window_;
    std::shared_ptr<TBRootViewController> rootVC_;
    std::shared_ptr<TBLogManager> previousManager_;
    TBLogManager::ConsoleSink previousSink_;
};

TEST_F(ContactTest, TheSupportMailGoesToTheAddressWithTheLastMebibyteOfTheLog) {
    // 1.5 MiB plus a line exceeds the attachment limit, so the attachment must be cut from the
    // front and keep the end.
    writeLog(1536 * 1024, "the last line\n");
    TBContact::sharedContact()->showSupport();
    auto* composer = dynamic_cast<pf::MailComposeViewController*>(rootVC_->presentedViewController());
    ASSERT_TRUE(composer);
    const pf::Outbox::Mail mail = composer->mail();
    // The recipient must match both the localized table and the literal, so a changed resource
    // string is caught.
    EXPECT_EQ(mail.to, std::vector<std::string>{TBLocalizedString("contact/email")});
    EXPECT_EQ(mail.to, std::vector<std::string>{"support@corvane.com"});
    EXPECT_EQ(mail.subject, TBLocalizedString("contact/support/emailSubject"));
    EXPECT_EQ(mail.body, TBLocalizedString("contact/support/emailBody"));
    EXPECT_TRUE(mail.isHTML);
    ASSERT_EQ(mail.attachments.size(), 1u);
    const auto& log = mail.attachments[0];
    EXPECT_EQ(log.fileName, "logs.txt");
    EXPECT_EQ(log.mimeType, "text/plain");
    // Length equals the limit exactly, and its final 14 bytes must be the written last line, which
    // proves the kept bytes are the newest.
    ASSERT_EQ(log.data.size(), TBContact::kLogAttachmentMaxLength);
    EXPECT_EQ(std::string(log.data.end() - 14, log.data.end()), "the last line\n");
    // The shared contact object receives the composer's result, and that result is what closes the
    // sheet.
    EXPECT_EQ(composer->mailComposeDelegate(), TBContact::sharedContact());

    // Sent: recorded, and the composer goes.
    advance(0.5);
    composer->finish(pf::MailComposeViewController::Result::Sent);
    advance(0.5);
    EXPECT_EQ(rootVC_->presentedViewController(), nullptr);
    ASSERT_EQ(pf::Outbox::shared().sentMails().size(), 1u);
    EXPECT_EQ(pf::Outbox::shared().sentMails()[0].subject, mail.subject);
}

TEST_F(ContactTest, TheFeedbackMailCancelledClosesAsASentOneAndAnEmptyLogAttachesNothing) {
    // With an empty log file, no attachment is added at all rather than an empty one.
    writeLog(0, "");
    TBContact::sharedContact()->showFeedback();
    auto* composer = dynamic_cast<pf::MailComposeViewController*>(rootVC_->presentedViewController());
    ASSERT_TRUE(composer);
    EXPECT_EQ(composer->mail().subject, TBLocalizedString("contact/feedback/emailSubject"));
    EXPECT_TRUE(composer->mail().attachments.empty());
    advance(0.5);
    // Cancelling closes the composer just as sending does, but nothing reaches the outbox.
    composer->finish(pf::MailComposeViewController::Result::Cancelled);
    advance(0.5);
    EXPECT_EQ(rootVC_->presentedViewController(), nullptr);
    EXPECT_TRUE(pf::Outbox::shared().sentMails().empty());
}

// The mail program refused the mail: the composer goes and the person is offered the address, as
// without mail, never left believing it went.
TEST_F(ContactTest, AMailTheMailProgramDidNotTakeShowsTheFallbackAlert) {
    // The mail program refuses every mail at once through its completion.
    pf::Outbox::shared().setMailHandler([](const pf::Outbox::Mail&, pf::Outbox::MailDone done) { done(false); });
    struct Case {
        void (TBContact::*show)();
        const char* title;
    };
    for (const Case& c : {Case{&TBContact::showSupport, "contact/support/alertTitle"},
                          Case{&TBContact::showFeedback, "contact/feedback/alertTitle"}}) {
        SCOPED_TRACE(c.title);
        (TBContact::sharedContact().get()->*c.show)();
        auto* composer = dynamic_cast<pf::MailComposeViewController*>(rootVC_->presentedViewController());
        ASSERT_TRUE(composer);
        advance(0.5);
        // Send is reported, but the handler's refusal turns it into the fallback alert once the
        // composer has gone.
        composer->finish(pf::MailComposeViewController::Result::Sent);
        advance(0.5);
        auto* alert = dynamic_cast<pf::AlertController*>(rootVC_->presentedViewController());
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->alertTitle(), TBLocalizedString(c.title));
        advance(0.5);
        // Index 1 is the second button, the OK that only closes.
        ASSERT_TRUE(alert->pressAction(1));
        advance(0.5);
        EXPECT_EQ(rootVC_->presentedViewController(), nullptr);
    }
}

// The mail program answers seconds after Send. By then the composer may have gone (the person
// cancelled it, or it went with its screen) and another sheet may show: the late failure closes
// nothing and offers nothing over what shows now.
TEST_F(ContactTest, ALateAnswerActsOnlyOnTheComposerItWasAskedAbout) {
    pf::Outbox::MailDone answer;
    // The handler keeps the completion instead of calling it, so the test decides when the mail
    // program answers.
    pf::Outbox::shared().setMailHandler([&](const pf::Outbox::Mail&, pf::Outbox::MailDone done) { answer = done; });
    struct Case {
        const char* name;
        bool cancelled;  // else the composer went with its screen
    };
    for (const Case& c : {Case{"cancelled after Send", true}, Case{"taken down with its screen", false}}) {
        SCOPED_TRACE(c.name);
        TBContact::sharedContact()->showFeedback();
        auto composer = std::dynamic_pointer_cast<pf::MailComposeViewController>(
            rootVC_->presentedViewController()->sharedAs<pf::ViewController>());
        ASSERT_TRUE(composer);
        advance(0.5);
        composer->finish(pf::MailComposeViewController::Result::Sent);
        ASSERT_TRUE(answer) << "the mail program was asked";
        // The two ways the composer can leave before the answer arrives.
        if (c.cancelled)
            composer->finish(pf::MailComposeViewController::Result::Cancelled);
        else
            rootVC_->dismissViewControllerAnimated(false);
        advance(0.5);
        ASSERT_EQ(rootVC_->presentedViewController(), nullptr);
        // What the person opened next.
        auto card = pf::AlertController::create("Rate Vellumix", std::nullopt, pf::AlertController::Style::Alert);
        card->addAction(pf::AlertAction::create("Cancel", pf::AlertAction::Style::Cancel));
        rootVC_->presentViewController(card, true);
        advance(0.5);
        // std::exchange clears the stored completion before calling it, so the next iteration's
        // "was asked" check sees only a fresh request.
        std::exchange(answer, nullptr)(false);
        advance(1);
        EXPECT_EQ(rootVC_->presentedViewController(), card.get()) << "the late answer closed what shows now";
        rootVC_->dismissViewControllerAnimated(false);
        advance(0.5);
    }
}

// The mail program's failure offers the address once the composer has gone. A desktop that arrives
// (the mail was sent from the discovery screen) or goes (from the workspace) while the composer
// leaves takes that screen with it: nothing is offered over the next one.
TEST_F(ContactTest, AFailureOffersNothingOnceTheScreenItWasSentFromHasGone) {
    pf::Outbox::MailDone answer;
    pf::Outbox::shared().setMailHandler([&](const pf::Outbox::Mail&, pf::Outbox::MailDone done) { answer = done; });
    for (const bool fromWorkspace : {false, true}) {
        SCOPED_TRACE(fromWorkspace ? "the desktop goes" : "a desktop arrives");
        if (fromWorkspace) {
            // In the workspace case the desktop is shown first and given 3 s, so the mail starts
            // from the workspace.
            rootVC_->setWorkspaceVisible(true);
            advance(3);
        }
        TBContact::sharedContact()->showSupport();
        auto* composer = dynamic_cast<pf::MailComposeViewController*>(rootVC_->presentedViewController());
        ASSERT_TRUE(composer);
        advance(0.5);
        composer->finish(pf::MailComposeViewController::Result::Sent);
        ASSERT_TRUE(answer) << "the mail program was asked";
        // The refusal arrives right after Send and before the screen change, so it is still
        // pending while the composer leaves.
        std::exchange(answer, nullptr)(false);
        // Flips the desktop: it arrives when the test started from discovery and leaves when it
        // started from the workspace.
        rootVC_->setWorkspaceVisible(!fromWorkspace);
        advance(4);
        EXPECT_EQ(rootVC_->presentedViewController(), nullptr) << "no offer over the next screen";
        // Dismisses anything that slipped through so the next iteration starts with nothing
        // presented.
        if (rootVC_->presentedViewController()) rootVC_->dismissViewControllerAnimated(false);
        advance(0.5);
        rootVC_->setWorkspaceVisible(false);
        advance(4);
    }
}

TEST_F(ContactTest, WithoutMailAnAlertOffersToCopyTheSameAddressForEitherRequest) {
    // With mail unavailable, no composer is made and the alert comes at once.
    pf::Outbox::shared().setCanSendMail(false);
    struct Case {
        void (TBContact::*show)();
        const char* title;
        const char* message;
    };
    for (const Case& c : {Case{&TBContact::showSupport, "contact/support/alertTitle", "contact/support/alertMessage"},
                          Case{&TBContact::showFeedback, "contact/feedback/alertTitle", "contact/feedback/alertMessage"}}) {
        SCOPED_TRACE(c.title);
        // Clearing the pasteboard first means the later check proves the copy happened in this
        // iteration.
        pf::Pasteboard::general().setString("");
        (TBContact::sharedContact().get()->*c.show)();
        auto* alert = dynamic_cast<pf::AlertController*>(rootVC_->presentedViewController());
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->alertTitle(), TBLocalizedString(c.title));
        EXPECT_EQ(alert->message(), TBLocalizedString(c.message));
        EXPECT_EQ(alert->actionTitles(),
                  (std::vector<std::string>{TBLocalizedString("contact/copyEmail"), TBLocalizedString("contact/ok")}));
        advance(0.5);
        // Index 0 is the copy button; both requests must copy the same support address.
        ASSERT_TRUE(alert->pressAction(0));
        advance(0.5);
        EXPECT_EQ(pf::Pasteboard::general().string(), "support@corvane.com");
        EXPECT_EQ(rootVC_->presentedViewController(), nullptr);
    }
    // OK only closes.
    pf::Pasteboard::general().setString("");
    TBContact::sharedContact()->showSupport();
    auto* alert = dynamic_cast<pf::AlertController*>(rootVC_->presentedViewController());
    ASSERT_TRUE(alert);
    advance(0.5);
    ASSERT_TRUE(alert->pressAction(1));
    advance(0.5);
    // The pasteboard stays empty, so OK closes without copying.
    EXPECT_EQ(pf::Pasteboard::general().string(), "");
    EXPECT_EQ(rootVC_->presentedViewController(), nullptr);
}

TEST_F(ContactTest, TheUpsellCardIsDarkWithARedBorderAndItsButtonOpensTheTabletEditionsPage) {
    // The phone edition's bundle running on a tablet model at 1024 by 768.
    useFacts(boardingtest::kPhoneBundle, 1024, 768, "iPad");
    auto card = std::make_shared<TBiPadUpsellViewController>();
    const auto& view = card->view();
    // The background is the default dark gray at 0.95 alpha, not fully opaque.
    EXPECT_EQ(view->backgroundColor(), TBAppearance::defaultDarkGrayColor().withAlpha(0.95));
    EXPECT_EQ(view->layer()->borderColor(), TBAppearance::defaultRedColor());
    EXPECT_DOUBLE_EQ(view->layer()->borderWidth(), 2);
    EXPECT_DOUBLE_EQ(view->layer()->cornerRadius(), 8);
    auto go = card->goButton();
    ASSERT_TRUE(go);
    EXPECT_EQ(go->backgroundColor(), TBAppearance::defaultRedColor());
    EXPECT_DOUBLE_EQ(go->layer()->cornerRadius(), 6);
    // Lays out the button before the snapshot so the PNG shows its final frame for a person to
    // look at.
    go->layoutIfNeeded();
    ASSERT_TRUE(pf::writeSnapshotPNG(*view, snapshotPath("ipad-upsell-card.png")));

    // Simulating a tap runs the button's actions, and the only link opened must be the tablet
    // edition's page.
    go->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
    EXPECT_EQ(pf::Outbox::shared().openedURLs(),
              std::vector<std::string>{"https://www.corvane.com/inappresources/mini-to-ipad.html"});
}

}  // namespace
