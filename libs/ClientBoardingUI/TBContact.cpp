#include "ClientBoardingUI/TBContact.h"

#include "ClientBoardingUI/TBRootViewController.h"
#include "CorvaKit/Utils/TBLog.h"
#include "CorvaKit/Utils/TBLogManager.h"
#include "L10n/Foundation/TBL10n.h"
#include "Platform/UI/Alert.h"

std::shared_ptr<TBContact> TBContact::sharedContact() {
    static std::shared_ptr<TBContact> contact = std::make_shared<TBContact>();
    return contact;
}

void TBContact::showSupport() {
    __showEmailSubject(TBLocalizedString("contact/support/emailSubject"), TBLocalizedString("contact/support/emailBody"),
                       TBLocalizedString("contact/support/alertTitle"), TBLocalizedString("contact/support/alertMessage"));
}

void TBContact::showFeedback() {
    __showEmailSubject(TBLocalizedString("contact/feedback/emailSubject"),
                       TBLocalizedString("contact/feedback/emailBody"), TBLocalizedString("contact/feedback/alertTitle"),
                       TBLocalizedString("contact/feedback/alertMessage"));
}

void TBContact::__showEmailSubject(const std::string& subject, const std::string& body, const std::string& alertTitle,
                                   const std::string& alertMessage) {
    auto presenter = TBRootViewController::globalInstance();
    const std::string address = TBLocalizedString("contact/email");
    if (!presenter) {
        TBLogError(TB_FUNC, "no root view controller to present from");
        return;
    }

    _alertTitle = alertTitle;
    _alertMessage = alertMessage;
    if (pf::MailComposeViewController::canSendMail()) {
        auto composer = std::make_shared<pf::MailComposeViewController>();
        composer->setSubject(subject);
        composer->setToRecipients({address});
        composer->setMessageBody(body, true);
        auto manager = TBLogManager::sharedManager();
        auto tail = manager ? manager->tailDataWithMaxLength(kLogAttachmentMaxLength) : std::nullopt;
        if (tail && !tail->empty())
            composer->addAttachmentData(std::move(*tail), kLogAttachmentMimeType, kLogAttachmentFileName);
        presenter->presentViewController(composer, true);
        composer->setMailComposeDelegate(shared_from_this());
        return;
    }

    showFallbackAlert_();
}

void TBContact::showFallbackAlert_() {
    auto presenter = TBRootViewController::globalInstance();
    if (!presenter) return;
    const std::string address = TBLocalizedString("contact/email");
    auto alert = pf::AlertController::create(_alertTitle, _alertMessage, pf::AlertController::Style::Alert);
    alert->addAction(pf::AlertAction::create(TBLocalizedString("contact/copyEmail"), pf::AlertAction::Style::Default,
                                             [address](pf::AlertAction&) { pf::Pasteboard::general().setString(address); }));
    alert->addAction(pf::AlertAction::create(TBLocalizedString("contact/ok"), pf::AlertAction::Style::Cancel));
    presenter->presentViewController(alert, true);
}

void TBContact::didFinishWithResult(pf::MailComposeViewController& controller, Result result, const std::string*) {
    // The answer is about this composer alone, and it may come seconds after Send: a composer that
    // has gone meanwhile (cancelled, or taken down with its screen) takes nothing else down with
    // it, and its failure offers nothing over whatever shows now.
    if (!controller.presentingViewController()) {
        TBLog(TB_FUNC, "the composer had gone already; its answer changes nothing");
        return;
    }
    // A mail the mail program did not take is not gone: the person is offered the address instead,
    // as on a device without mail.
    // The offer follows once the composer has gone, over the screen it was sent from: a desktop that
    // arrives or goes meanwhile takes that screen, and the offer, with it.
    std::function<void()> then;
    if (result == Result::Failed) {
        auto root = TBRootViewController::globalInstance();
        std::weak_ptr<TBRootViewController> weakRoot = root;
        const uint64_t changes = root ? root->workspaceVisibilityChanges() : 0;
        then = [self = shared_from_this(), weakRoot, changes] {
            auto root = weakRoot.lock();
            if (!root || root->workspaceVisibilityChanges() != changes) {
                TBLog(TB_FUNC, "the screen the mail was sent from has gone: no address offered");
                return;
            }
            self->showFallbackAlert_();
        };
    }
    controller.dismissViewControllerAnimated(true, std::move(then));
}
