/*
 * Records, in one process-wide Outbox, what the app asked to do outside itself: URLs opened, mails
 * sent, posts, shares and review requests. A process-wide Pasteboard holds one string alongside
 * it. Every Outbox field is read and written under one mutex, and getters hand back copies. The
 * compose and share controllers hold their content and, on finish, append a record only when the
 * result is Sent, Done or completed; then they dismiss and call the completion. reset puts back
 * the defaults: no records, review and mail available, services facebook and twitter, no URL
 * handler.
 */
#include "Platform/Recorders.h"

#include <algorithm>

#include "Platform/Log.h"

namespace pf {

// Reusing reset keeps the defaults in one place.
Outbox::Outbox() { reset(); }

Outbox& Outbox::shared() {
    // A function-local static, made on the first call; C++11 makes its initialisation thread-safe.
    static Outbox box;
    return box;
}

std::vector<std::string> Outbox::openedURLs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // The copy is taken under the lock, so callers read it while others go on recording.
    return urls_;
}

std::vector<Outbox::Mail> Outbox::sentMails() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return mails_;
}

std::vector<Outbox::Post> Outbox::posts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return posts_;
}

std::vector<Outbox::Share> Outbox::shares() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return shares_;
}

void Outbox::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    urls_.clear();
    mails_.clear();
    posts_.clear();
    shares_.clear();
    reviewRequests_ = 0;
    storeReviewAvailable_ = true;
    canSendMail_ = true;
    services_ = {"facebook", "twitter"};
    // With no handler, openURL_ records the URL and reports true.
    urlHandler_ = nullptr;
}

size_t Outbox::reviewRequestCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reviewRequests_;
}

bool Outbox::isStoreReviewAvailable() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return storeReviewAvailable_;
}

void Outbox::setStoreReviewAvailable(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    storeReviewAvailable_ = on;
}

void Outbox::recordReviewRequest_() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++reviewRequests_;
}

void StoreReview::requestReview() {
    // Counted only when isAvailable(); otherwise the request is dropped.
    if (isAvailable()) Outbox::shared().recordReviewRequest_();
}

bool Outbox::canSendMail() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return canSendMail_;
}

void Outbox::setCanSendMail(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    canSendMail_ = on;
}

bool Outbox::isServiceAvailable(const std::string& service) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // An exact, case-sensitive match against the set.
    return services_.count(service) > 0;
}

void Outbox::setAvailableServices(std::set<std::string> services) {
    std::lock_guard<std::mutex> lock(mutex_);
    services_ = std::move(services);
}

void Outbox::setURLHandler(std::function<bool(const std::string&)> handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    urlHandler_ = std::move(handler);
}

// The URL is recorded even when the handler returns false. The handler is copied under the lock
// and called after it is released, so it may call back into the Outbox without blocking on the
// non-recursive mutex.
bool Outbox::openURL_(const std::string& url) {
    std::function<bool(const std::string&)> handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        urls_.push_back(url);
        handler = urlHandler_;
    }
    return handler ? handler(url) : true;
}

void Outbox::recordMail_(Mail mail) {
    std::lock_guard<std::mutex> lock(mutex_);
    mails_.push_back(std::move(mail));
}

void Outbox::recordPost_(Post post) {
    std::lock_guard<std::mutex> lock(mutex_);
    posts_.push_back(std::move(post));
}

void Outbox::recordShare_(Share share) {
    std::lock_guard<std::mutex> lock(mutex_);
    shares_.push_back(std::move(share));
}

bool openURL(const std::string& url) {
    // An empty URL is refused before anything is recorded.
    if (url.empty()) return false;
    return Outbox::shared().openURL_(url);
}

Pasteboard& Pasteboard::general() {
    static Pasteboard board;
    return board;
}

std::string Pasteboard::string() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
}

void Pasteboard::setString(std::string text) {
    std::lock_guard<std::mutex> lock(mutex_);
    text_ = std::move(text);
}

void MailComposeViewController::finish(Result result) {
    auto keep = sharedAs<MailComposeViewController>();
    // Only Sent records a copy of mail_; the delegate hears every result.
    if (result == Result::Sent) Outbox::shared().recordMail_(mail_);
    if (auto d = mailComposeDelegate()) d->didFinishWithResult(*this, result, nullptr);
}

bool ComposeViewController::setInitialText(std::string text) {
    post_.text = std::move(text);
    return true;
}

bool ComposeViewController::addImage(std::shared_ptr<const Image> image) {
    if (!image) return false;
    post_.images.push_back(std::move(image));
    return true;
}

bool ComposeViewController::addURL(std::string url) {
    if (url.empty()) return false;
    post_.urls.push_back(std::move(url));
    return true;
}

void ComposeViewController::finish(Result result) {
    auto keep = sharedAs<ComposeViewController>();
    if (result == Result::Done) {
        // A copy, so post_ stays unchanged; the service is stamped at record time.
        Outbox::Post p = post_;
        p.service = service_;
        Outbox::shared().recordPost_(std::move(p));
    }
    if (presentingViewController()) dismissViewControllerAnimated(true);
    if (completion_) completion_(result);
}

bool ActivityViewController::isExcluded(const std::string& activityType) const {
    return std::find(excluded_.begin(), excluded_.end(), activityType) != excluded_.end();
}

void ActivityViewController::finish(const std::string& activityType, bool completed) {
    // An excluded activity is logged and dropped: no record, no dismissal, no completion.
    if (isExcluded(activityType)) {
        logError(__func__, "activity %s is not offered by this sheet", activityType.c_str());
        return;
    }
    auto keep = sharedAs<ActivityViewController>();
    if (completed) Outbox::shared().recordShare_({activityType, items_});
    if (presentingViewController()) dismissViewControllerAnimated(true);
    if (completion_) completion_(activityType, completed);
}

}  // namespace pf
