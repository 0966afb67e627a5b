// Everything that would leave the process goes through here and is recorded: opening URLs,
// composing mail, posting to a sharing service, the activity sheet, the store review request and
// the pasteboard. Tests read pf::Outbox::shared(); the program gives it handlers that do the real
// thing (DesktopServices.h).
//
// The mail, compose and activity sheets are drawn as cards over their presenter (SheetView.h) with
// what they carry and the buttons that end them: Cancel and Send, Cancel and Post, the activities
// offered and Cancel.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Platform/UI/Image.h"
#include "Platform/UI/ViewController.h"

namespace pf {

struct ShareItem {
    std::string text;
    std::string url;
    std::shared_ptr<const Image> image;
};

class Outbox {
public:
    struct Mail {
        std::vector<std::string> to;
        std::vector<std::string> cc;
        std::string subject;
        std::string body;
        bool isHTML = false;
        struct Attachment {
            std::vector<uint8_t> data;
            std::string mimeType;
            std::string fileName;
        };
        std::vector<Attachment> attachments;
    };
    struct Post {
        std::string service;
        std::string text;
        std::vector<std::shared_ptr<const Image>> images;
        std::vector<std::string> urls;
    };
    struct Share {
        std::string activityType;
        std::vector<ShareItem> items;
    };

    static Outbox& shared();

    // What went out, oldest first; of the links, the newest kOpenedURLRecordLimit.
    static constexpr size_t kOpenedURLRecordLimit = 100;
    std::vector<std::string> openedURLs() const;
    std::vector<Mail> sentMails() const;
    std::vector<Post> posts() const;
    std::vector<Share> shares() const;
    // Store review requests made (StoreReview::requestReview).
    size_t reviewRequestCount() const;
    // Forgets what went out and restores the defaults below.
    void reset();

    // Whether mail is set up (yes by default), which sharing services exist ("facebook" and
    // "twitter" by default), and what really opens a URL (nothing by default; the URL is only
    // recorded and reported as opened).
    bool canSendMail() const;
    void setCanSendMail(bool on);
    bool isServiceAvailable(const std::string& service) const;
    void setAvailableServices(std::set<std::string> services);
    void setURLHandler(std::function<bool(const std::string& url)> handler);
    // What really sends a mail the user sent (nothing by default: it is only recorded). The
    // handler calls `done` once, on the main thread, with whether the mail was taken; false is
    // reported by the composer as failed.
    using MailDone = std::function<void(bool sent)>;
    void setMailHandler(std::function<void(const Mail& mail, MailDone done)> handler);
    // What really posts (nothing by default); false when it could not. `note` may say to the user
    // what became of it (where the picture was saved).
    void setPostHandler(std::function<bool(const Post& post, std::string& note)> handler);
    // Whether the platform offers the store review request (yes by default).
    bool isStoreReviewAvailable() const;
    void setStoreReviewAvailable(bool on);

    // Used by the classes below. Mail and posts are recorded, then handed to their handler.
    bool openURL_(const std::string& url);
    void recordMail_(Mail mail, MailDone done);
    bool recordPost_(Post post, std::string& note);
    void recordShare_(Share share);
    void recordReviewRequest_();

private:
    Outbox();
    mutable std::mutex mutex_;
    std::deque<std::string> urls_;
    std::vector<Mail> mails_;
    std::vector<Post> posts_;
    std::vector<Share> shares_;
    size_t reviewRequests_ = 0;
    bool storeReviewAvailable_ = true;
    bool canSendMail_ = true;
    std::set<std::string> services_;
    std::function<bool(const std::string&)> urlHandler_;
    std::function<void(const Mail&, MailDone)> mailHandler_;
    std::function<bool(const Post&, std::string&)> postHandler_;
};

// A mail body as plain text: an HTML one loses its tags and keeps a line per paragraph or break.
std::string plainTextOfMailBody(const std::string& body, bool isHTML);

// An address and nothing more: one "@" with text on both sides, no scheme, "?", "&", "%", blank
// or control character, and no leading "-". The mail program reads anything else as more than a
// recipient (a mailto address with an attachment, an option), so such a recipient is refused.
bool isPlainMailAddress(const std::string& text);

// Asks the system to open the URL; false for an empty one.
bool openURL(const std::string& url);

// The system's own prompt to rate the application in its store.
class StoreReview {
public:
    static bool isAvailable() { return Outbox::shared().isStoreReviewAvailable(); }
    // Recorded when available; nothing otherwise.
    static void requestReview();
};

class Pasteboard {
public:
    static Pasteboard& general();
    std::string string() const;
    void setString(std::string text);

private:
    mutable std::mutex mutex_;
    std::string text_;
};

class MailComposeViewController;

class MailComposeDelegate {
public:
    enum class Result { Cancelled, Saved, Sent, Failed };
    virtual ~MailComposeDelegate() = default;
    virtual void didFinishWithResult(MailComposeViewController& controller, Result result, const std::string* error) {}
};

class MailComposeViewController : public ViewController {
public:
    using Result = MailComposeDelegate::Result;
    MailComposeViewController();
    const char* className() const override { return "MailComposeViewController"; }
    static bool canSendMail() { return Outbox::shared().canSendMail(); }

    void setToRecipients(std::vector<std::string> to) { mail_.to = std::move(to); }
    void setCcRecipients(std::vector<std::string> cc) { mail_.cc = std::move(cc); }
    void setSubject(std::string subject) { mail_.subject = std::move(subject); }
    void setMessageBody(std::string body, bool isHTML) {
        mail_.body = std::move(body);
        mail_.isHTML = isHTML;
    }
    void addAttachmentData(std::vector<uint8_t> data, std::string mimeType, std::string fileName) {
        mail_.attachments.push_back({std::move(data), std::move(mimeType), std::move(fileName)});
    }
    const Outbox::Mail& mail() const { return mail_; }
    std::shared_ptr<MailComposeDelegate> mailComposeDelegate() const { return delegate_.lock(); }
    void setMailComposeDelegate(std::shared_ptr<MailComposeDelegate> d) { delegate_ = d; }

    // The user's choice: a sent mail is recorded and handed to the mail handler (failed when it
    // cannot take it); the delegate hears the result once the handler has it. Without a delegate
    // the sheet closes itself.
    void finish(Result result);

    void loadView() override;

private:
    void report_(Result result);
    Outbox::Mail mail_;
    std::weak_ptr<MailComposeDelegate> delegate_;
};

// A sharing service's compose sheet.
class ComposeViewController : public ViewController {
public:
    enum class Result { Cancelled, Done };
    explicit ComposeViewController(std::string service);
    const char* className() const override { return "ComposeViewController"; }
    static bool isAvailableForServiceType(const std::string& service) {
        return Outbox::shared().isServiceAvailable(service);
    }
    static std::shared_ptr<ComposeViewController> composeViewControllerForServiceType(const std::string& service) {
        return std::make_shared<ComposeViewController>(service);
    }

    const std::string& serviceType() const { return service_; }
    bool setInitialText(std::string text);
    bool addImage(std::shared_ptr<const Image> image);
    bool addURL(std::string url);
    const Outbox::Post& post() const { return post_; }
    void setCompletionHandler(std::function<void(Result)> handler) { completion_ = std::move(handler); }

    // The user's choice: a done post is recorded and handed to the post handler; the sheet goes
    // away, then the handler runs. What the post handler has to say shows in an alert.
    void finish(Result result);

    void loadView() override;

private:
    std::string service_;
    Outbox::Post post_;
    std::function<void(Result)> completion_;
};

// Activity types the sheet offers, by which a sheet leaves some out.
inline constexpr const char* kActivityTypeMessage = "Message";
inline constexpr const char* kActivityTypeMail = "Mail";
inline constexpr const char* kActivityTypePrint = "Print";
inline constexpr const char* kActivityTypeCopyToPasteboard = "CopyToPasteboard";
inline constexpr const char* kActivityTypeAssignToContact = "AssignToContact";
inline constexpr const char* kActivityTypeSaveToCameraRoll = "SaveToCameraRoll";
inline constexpr const char* kActivityTypeAddToReadingList = "AddToReadingList";
inline constexpr const char* kActivityTypePostToFlickr = "PostToFlickr";
inline constexpr const char* kActivityTypePostToVimeo = "PostToVimeo";
inline constexpr const char* kActivityTypeAirDrop = "AirDrop";
inline constexpr const char* kActivityTypePostToFacebook = "PostToFacebook";
inline constexpr const char* kActivityTypePostToTwitter = "PostToTwitter";

// The activity sheet; on a tablet it shows as a popover anchored by popoverPresentationController().
class ActivityViewController : public ViewController {
public:
    explicit ActivityViewController(std::vector<ShareItem> items);
    const char* className() const override { return "ActivityViewController"; }
    const std::vector<ShareItem>& activityItems() const { return items_; }
    // The types the sheet does not offer, in the order given.
    const std::vector<std::string>& excludedActivityTypes() const { return excluded_; }
    void setExcludedActivityTypes(std::vector<std::string> types) { excluded_ = std::move(types); }
    bool isExcluded(const std::string& activityType) const;
    void setCompletionHandler(std::function<void(const std::string& activityType, bool completed)> handler) {
        completion_ = std::move(handler);
    }
    // The user's choice: a completed activity is recorded; the sheet goes away, then the handler.
    // An excluded type cannot be chosen: an error line, and nothing else happens.
    void finish(const std::string& activityType, bool completed);

    // The activities the sheet shows, in order: posting to each sharing service that exists and
    // copying the text and link, less the excluded ones. Choosing a service posts the items there
    // as its compose sheet's Post does; copying puts them on the pasteboard.
    std::vector<std::string> offeredActivityTypes() const;
    void loadView() override;

private:
    void perform_(const std::string& activityType);
    std::vector<ShareItem> items_;
    std::vector<std::string> excluded_;
    std::function<void(const std::string&, bool)> completion_;
};

}  // namespace pf
