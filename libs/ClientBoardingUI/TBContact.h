// TBContact: the support mail and the feedback mail, with the end of the tablet's log attached;
// on a device that cannot send mail, an alert that offers to copy the address instead.
//
//     TBContact::sharedContact()->showSupport();    // from the root view controller
//
// Both are presented from the root view controller's global instance. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Platform/UI/Recorders.h"

class TBContact : public pf::MailComposeDelegate, public std::enable_shared_from_this<TBContact> {
public:
    // How much of the log's end goes with a mail, and as what.
    static constexpr uint64_t kLogAttachmentMaxLength = 1048576;
    static constexpr const char* kLogAttachmentFileName = "logs.txt";
    static constexpr const char* kLogAttachmentMimeType = "text/plain";

    // Made on first use; lives for the process.
    static std::shared_ptr<TBContact> sharedContact();

    void showSupport();
    void showFeedback();
    void __showEmailSubject(const std::string& subject, const std::string& body, const std::string& alertTitle,
                            const std::string& alertMessage);

    // Whatever the result, the composer goes; a failed mail then shows the fallback alert.
    void didFinishWithResult(pf::MailComposeViewController& controller, Result result, const std::string* error) override;

private:
    void showFallbackAlert_();

    // The texts of the fallback alert for the mail last composed.
    std::string _alertTitle;
    std::string _alertMessage;
};
