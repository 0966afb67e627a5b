/*
 * Records everything the program would send out of the process. A single Outbox keeps opened URLs,
 * mails, posts, shares and review requests under one mutex, and passes URLs, mails and posts to
 * handlers the program sets. Pasteboard holds one string under its own lock. The mail, compose and
 * activity sheets build a card in loadView. A button tap arrives as the shared sheet action, and
 * the sender's tag chooses how finish ends the sheet: recording through the Outbox, then telling a
 * delegate or completion handler and dismissing. Post outcomes show in an alert over the screen
 * the sheet covered.
 */
#include "Platform/UI/Recorders.h"

#include <algorithm>
#include <utility>

#include "Platform/UI/Alert.h"
#include "Platform/Foundation/Log.h"
#include "Platform/UI/SheetView.h"

namespace pf {

// The defaults live only in reset, so construction and later resets agree.
Outbox::Outbox() { reset(); }

// A function-local static is built once, on first use, even when several threads reach it
// together.
Outbox& Outbox::shared() {
    static Outbox box;
    return box;
}

// Copies the deque into a vector under the lock, oldest first.
std::vector<std::string> Outbox::openedURLs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {urls_.begin(), urls_.end()};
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

// Clearing the handlers means later calls only record and report success, as a fresh Outbox does.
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
    urlHandler_ = nullptr;
    mailHandler_ = nullptr;
    postHandler_ = nullptr;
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

// When the review prompt is unavailable the request leaves no trace, so reviewRequestCount stays
// unchanged.
void StoreReview::requestReview() {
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

// Services match by exact, case-sensitive name.
bool Outbox::isServiceAvailable(const std::string& service) const {
    std::lock_guard<std::mutex> lock(mutex_);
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

// After recording, the 101st URL pushes out the oldest. The handler is copied under the lock and
// called after it is released, so a handler may call back into the Outbox without deadlocking on
// the non-recursive mutex. Without a handler the URL counts as opened.
bool Outbox::openURL_(const std::string& url) {
    std::function<bool(const std::string&)> handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        urls_.push_back(url);
        if (urls_.size() > kOpenedURLRecordLimit) urls_.pop_front();
        handler = urlHandler_;
    }
    return handler ? handler(url) : true;
}

void Outbox::setMailHandler(std::function<void(const Mail&, MailDone)> handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    mailHandler_ = std::move(handler);
}

void Outbox::setPostHandler(std::function<bool(const Post&, std::string&)> handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    postHandler_ = std::move(handler);
}

// The mail is recorded before any handler sees it, so sentMails lists it whatever the handler
// answers. Without a handler, done(true) runs at once, inside this call.
void Outbox::recordMail_(Mail mail, MailDone done) {
    std::function<void(const Mail&, MailDone)> handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        mails_.push_back(mail);
        handler = mailHandler_;
    }
    if (handler)
        handler(mail, std::move(done));
    else
        done(true);
}

// Without a handler the post counts as made, and note is left as the caller passed it.
bool Outbox::recordPost_(Post post, std::string& note) {
    std::function<bool(const Post&, std::string&)> handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        posts_.push_back(post);
        handler = postHandler_;
    }
    return handler ? handler(post, note) : true;
}

void Outbox::recordShare_(Share share) {
    std::lock_guard<std::mutex> lock(mutex_);
    shares_.push_back(std::move(share));
}

// An empty URL is refused before the Outbox, so it never appears in openedURLs.
bool openURL(const std::string& url) {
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

namespace {

// All three sheets register their buttons under this one action name and tell the buttons apart by
// the sender's tag.
constexpr const char* kSheetButtonAction = "__sheetButton:";
constexpr double kContentInset = 16;

// A sender that is not a View gives -1, which every sheet's action ignores.
int64_t recordedSenderTag(Object* sender) {
    auto* view = dynamic_cast<View*>(sender);
    return view ? view->tag() : -1;
}

// The compose sheets' content: lines of text one under the other, then whatever else is added.
class SheetContent {
public:
    // Content starts 4 points from the top (y_), and each added view goes below the one before.
    explicit SheetContent(double width) : width_(width), view_(std::make_shared<View>(Rect{{0, 0}, {width, 0}})) {}
    // Labels span the sheet width less kContentInset on each side.
    void line(const std::string& text, const Color& color = Color::blackColor(), double size = 15) {
        auto label = makeSheetText(text, width_ - 2 * kContentInset, Font::systemFont(size), color);
        label->setTextAlignment(TextAlignment::Left);
        add(label, 6);
    }
    // A half-point grey divider, 8 points below the previous view.
    void rule() { add(std::make_shared<View>(Rect{{0, 0}, {width_ - 2 * kContentInset, 0.5}}), 8)->setBackgroundColor(Color::white(0.8)); }
    // Places v gap points under the last bottom, at the left inset, then moves y_ to its bottom.
    // Example: y_ = 4, gap 6, an 18-high label lands at y 10 and y_ becomes 28.
    std::shared_ptr<View> add(std::shared_ptr<View> v, double gap) {
        y_ += gap;
        v->setFrame({{kContentInset, y_}, v->bounds().size});
        y_ = v->frame().maxY();
        view_->addSubview(v);
        return v;
    }
    double width() const { return width_; }
    std::shared_ptr<View> view() { return view_; }

private:
    double width_;
    double y_ = 4;
    std::shared_ptr<View> view_;
};

// Upper-cases only the first byte, e.g. "facebook" becomes "Facebook"; an empty name comes back
// unchanged.
std::string serviceTitle(const std::string& service) {
    if (service.empty()) return service;
    std::string title = service;
    title[0] = char(std::toupper(static_cast<unsigned char>(title[0])));
    return title;
}

// k never exceeds 1, so small images keep their size. Example: 400×300 in a 300×200 box gives k =
// min(0.75, 0.667, 1) and a 266.7×200 view. A null image or a zero size gives nullptr, which
// callers skip.
std::shared_ptr<ImageView> pictureView(const std::shared_ptr<const Image>& image, Size box) {
    if (!image || image->size().width <= 0 || image->size().height <= 0) return nullptr;
    const Size s = image->size();
    const double k = std::min({box.width / s.width, box.height / s.height, 1.0});
    auto view = std::make_shared<ImageView>(Rect{{0, 0}, {s.width * k, s.height * k}});
    view->setImage(image);
    view->setContentMode(ContentMode::ScaleAspectFit);
    return view;
}

std::shared_ptr<View> presentedHost(ViewController& vc) {
    // The presenter's window, where the sheet is about to show: its size decides the card's.
    if (auto* presenter = vc.presentingViewController()) {
        if (presenter->isViewLoaded()) {
            if (Window* w = presenter->view()->window()) return w->sharedView();
        }
    }
    return nullptr;
}

// Without a presenter's window, the card is sized to the screen.
Size hostSize(ViewController& vc) {
    if (auto host = presentedHost(vc)) return host->bounds().size;
    return Screen::bounds().size;
}

}  // namespace

// An empty address, or one starting with '-', is refused before the scan.
bool isPlainMailAddress(const std::string& text) {
    if (text.empty() || text.front() == '-') return false;
    size_t at = 0;
    for (unsigned char c : text) {
        // A scheme, a query, a parameter or an escape would let the address say more than who
        // receives the mail (an attachment, another option); blanks and controls split arguments.
        if (c <= 0x20 || c == 0x7F || c == ':' || c == '?' || c == '&' || c == '%') return false;
        // Counts every '@' so that addresses with two or more can be refused.
        at += c == '@';
    }
    const size_t sign = text.find('@');
    // Exactly one '@', neither first nor last. "a@b" passes; "@b", "a@" and "a@b@c" fail.
    return at == 1 && sign > 0 && sign + 1 < text.size();
}

// Text between '<' and '>' is dropped. A '<' with no closing '>' ends the output there, losing the
// rest. Example: "<p>Hi</p><p>there&amp;co</p>" becomes "Hi\nthere&co".
std::string plainTextOfMailBody(const std::string& body, bool isHTML) {
    if (!isHTML) return body;
    std::string out;
    for (size_t i = 0; i < body.size();) {
        if (body[i] == '<') {
            const size_t end = body.find('>', i);
            if (end == std::string::npos) break;
            std::string tag = body.substr(i + 1, end - i - 1);
            // Lower-cased so "<BR>" and "</P>" match. Any tag starting with "br" ("br/", "br
            // class=x") counts as a break. Breaks never start the text or double a newline.
            for (auto& c : tag) c = char(std::tolower(static_cast<unsigned char>(c)));
            // Paragraphs and breaks end a line; every other tag leaves only its text.
            if ((tag.rfind("br", 0) == 0 || tag == "/p" || tag == "/div") && !out.empty() && out.back() != '\n')
                out += '\n';
            i = end + 1;
        } else if (body[i] == '&') {
            static const std::pair<const char*, const char*> entities[] = {
                {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&nbsp;", " "}};
            bool matched = false;
            for (const auto& [entity, text] : entities) {
                if (body.compare(i, std::char_traits<char>::length(entity), entity) == 0) {
                    out += text;
                    i += std::char_traits<char>::length(entity);
                    matched = true;
                    break;
                }
            }
            // An '&' not starting one of the listed entities is kept as written.
            if (!matched) out += body[i++];
        } else {
            out += body[i++];
        }
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

MailComposeViewController::MailComposeViewController() {
    // Tag 0 ends the sheet as cancelled and tag 1 as sent; other tags do nothing.
    registerAction(kSheetButtonAction, [this](Object* sender) {
        const int64_t tag = recordedSenderTag(sender);
        if (tag == 0) finish(Result::Cancelled);
        if (tag == 1) finish(Result::Sent);
    });
}

void MailComposeViewController::loadView() {
    // The card size follows the presenter's window, or else the screen.
    const Size size = composeCardSize(hostSize(*this));
    SheetContent content(size.width);
    // A recipient the mail will go without says so here, not only in the log.
    auto joined = [](const std::vector<std::string>& list) {
        std::string out;
        for (const auto& a : list)
            out += (out.empty() ? "" : ", ") + (isPlainMailAddress(a) ? a : "refused: " + a + " (not a plain address)");
        return out;
    };
    content.line("To: " + joined(mail_.to));
    if (!mail_.cc.empty()) content.line("Cc: " + joined(mail_.cc));
    content.line("Subject: " + mail_.subject);
    content.rule();
    content.line(plainTextOfMailBody(mail_.body, mail_.isHTML));
    for (const auto& a : mail_.attachments) {
        content.rule();
        // Sizes round up to whole kilobytes: 1 byte or 1024 bytes show as 1 KB, 1025 bytes as 2
        // KB, an empty attachment as 0 KB.
        content.line("Attachment: " + a.fileName + " (" + std::to_string((a.data.size() + 1023) / 1024) + " KB)",
                     Color::darkGrayColor(), 13);
    }
    // An empty subject titles the card "New Message".
    auto card = makeComposeCard(size, "Cancel", mail_.subject.empty() ? "New Message" : mail_.subject, "Send",
                                sharedAs<Object>(), kSheetButtonAction, content.view());
    // Modal: only its own two buttons end it.
    setView(std::make_shared<SheetBackdrop>(card, SheetBackdrop::Placement::Centre, Color::white(0, 0.4)));
}

void MailComposeViewController::finish(Result result) {
    // Anything but Sent is reported at once and never reaches the Outbox, so cancelled mails are
    // not in sentMails.
    auto keep = sharedAs<MailComposeViewController>();
    if (result != Result::Sent) {
        report_(result);
        return;
    }
    // The composer stays alive until the handler answers; one not shared can only hear at once.
    auto* self = keep ? nullptr : this;
    Outbox::shared().recordMail_(mail_, [keep, self](bool sent) {
        const Result r = sent ? Result::Sent : Result::Failed;
        if (keep)
            keep->report_(r);
        else if (self)
            self->report_(r);
    });
}

// The delegate always receives a null error. Without a delegate the sheet dismisses itself, but
// only while it is presented.
void MailComposeViewController::report_(Result result) {
    if (auto d = mailComposeDelegate()) {
        d->didFinishWithResult(*this, result, nullptr);
    } else if (presentingViewController()) {
        // Nobody to take it away: it goes by itself rather than stay in the way.
        dismissViewControllerAnimated(true);
    }
}

ComposeViewController::ComposeViewController(std::string service) : service_(std::move(service)) {
    // Tag 0 cancels and tag 1 posts; other tags do nothing.
    registerAction(kSheetButtonAction, [this](Object* sender) {
        const int64_t tag = recordedSenderTag(sender);
        if (tag == 0) finish(Result::Cancelled);
        if (tag == 1) finish(Result::Done);
    });
}

void ComposeViewController::loadView() {
    const Size size = composeCardSize(hostSize(*this));
    SheetContent content(size.width);
    content.line(post_.text);
    // Links are drawn in the tint colour. Pictures are limited to the content width and half the
    // card height, 12 points apart.
    for (const auto& url : post_.urls) content.line(url, View::defaultTintColor());
    for (const auto& image : post_.images) {
        if (auto picture = pictureView(image, {size.width - 2 * kContentInset, size.height / 2})) content.add(picture, 12);
    }
    auto card = makeComposeCard(size, "Cancel", serviceTitle(service_), "Post", sharedAs<Object>(), kSheetButtonAction,
                                content.view());
    setView(std::make_shared<SheetBackdrop>(card, SheetBackdrop::Placement::Centre, Color::white(0, 0.4)));
}

// Always accepts; addImage refuses a null image and addURL an empty string, each returning false.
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

namespace {

// The controller that presents `vc`, kept while the sheet leaves it.
std::shared_ptr<ViewController> presenterOf(ViewController& vc) {
    // Returned as a shared_ptr, so the presenter stays alive while the sheet dismisses from it.
    auto* p = vc.presentingViewController();
    return p ? p->sharedAs<ViewController>() : nullptr;
}

// The screen a sheet was shown over: the controller of the view it points at, when it points at
// one in a window (a screen that has a presenter present for it, as the root does for many), else
// its presenter.
std::shared_ptr<ViewController> screenUnder(ViewController& sheet) {
    // Walks up from the popover's source view, while the view is in a window, to the nearest view
    // that has a controller.
    for (View* v = sheet.popoverPresentationController().sourceView().get(); v && v->window(); v = v->superview())
        if (ViewController* vc = v->viewController()) return vc->sharedAs<ViewController>();
    return presenterOf(sheet);
}

// What became of a post, told in an alert of its own for the screen the sheet was shown over (the
// sheet that made it is leaving): it goes when that screen goes.
void tellAboutPost(ViewController* screen, const std::string& service, bool posted, const std::string& note) {
    // A successful post with nothing to say shows no alert; a failed one always does.
    if (posted && note.empty()) return;
    auto alert = std::make_shared<AlertView>(posted ? serviceTitle(service) : "Not Shared",
                                             posted ? note : "The picture could not be shared on " + serviceTitle(service) + ".",
                                             nullptr, "OK");
    if (screen)
        alert->show(*screen);
    else
        alert->show();
}

}  // namespace

void ComposeViewController::finish(Result result) {
    // keep holds the controller alive through dismissal and the completion handler. The post
    // handler runs inside recordPost_, before the sheet is dismissed.
    auto keep = sharedAs<ComposeViewController>();
    bool posted = true;
    std::string note;
    if (result == Result::Done) {
        Outbox::Post p = post_;
        p.service = service_;
        posted = Outbox::shared().recordPost_(std::move(p), note);
    }
    // Both are found before dismissing, since they are reached through the sheet's presenter and
    // source view.
    const auto presenter = presenterOf(*this);
    const auto screen = screenUnder(*this);
    if (presenter) dismissViewControllerAnimated(true);
    if (result == Result::Done) tellAboutPost(screen.get(), service_, posted, note);
    if (completion_) completion_(result);
}

namespace {

struct OfferedActivity {
    const char* type;
    const char* title;
    const char* service;  // the sharing service it posts to, or none
};
// Entry order sets the button order, and so the tag each offered activity receives.
constexpr OfferedActivity kOfferedActivities[] = {
    {kActivityTypePostToFacebook, "Facebook", "facebook"},
    {kActivityTypePostToTwitter, "Twitter", "twitter"},
    {kActivityTypeCopyToPasteboard, "Copy", nullptr},
};

// nullptr for any type not in the table.
const OfferedActivity* offeredActivity(const std::string& type) {
    for (const auto& a : kOfferedActivities)
        if (type == a.type) return &a;
    return nullptr;
}

}  // namespace

// The tag indexes the offered list, recomputed at tap time. Cancel, added after the activities,
// has tag equal to their count and ends with an empty type, not completed. Example: both services
// available and nothing excluded gives tags 0–2 for activities and 3 for Cancel.
ActivityViewController::ActivityViewController(std::vector<ShareItem> items) : items_(std::move(items)) {
    registerAction(kSheetButtonAction, [this](Object* sender) {
        const int64_t tag = recordedSenderTag(sender);
        const auto offered = offeredActivityTypes();
        if (tag >= 0 && size_t(tag) < offered.size())
            perform_(offered[size_t(tag)]);
        else if (tag >= 0)
            finish("", false);
    });
}

// Copy has no service, so only exclusion can drop it.
std::vector<std::string> ActivityViewController::offeredActivityTypes() const {
    std::vector<std::string> out;
    for (const auto& a : kOfferedActivities) {
        if (isExcluded(a.type)) continue;
        if (a.service && !Outbox::shared().isServiceAvailable(a.service)) continue;
        out.push_back(a.type);
    }
    return out;
}

void ActivityViewController::loadView() {
    std::vector<SheetButton> buttons;
    for (const auto& type : offeredActivityTypes()) buttons.push_back({offeredActivity(type)->title});
    buttons.push_back({"Cancel", SheetButton::Kind::Cancel});
    auto card = makeAlertCard(std::nullopt, std::nullopt, buttons, 304, sharedAs<Object>(), kSheetButtonAction);
    auto backdrop = std::make_shared<SheetBackdrop>(card, SheetBackdrop::Placement::Anchored, Color::white(0, 0.1));
    // Without a source view the card is placed with no anchor.
    if (auto source = popoverPresentationController().sourceView())
        backdrop->setAnchor(source, popoverPresentationController().sourceRect(),
                            popoverPresentationController().permittedArrowDirections());
    // A weak pointer, so the backdrop's tap handler does not keep its own controller alive. A tap
    // outside the card cancels, as Cancel does.
    std::weak_ptr<Object> weak = weak_from_this();
    backdrop->setOutsideTap([weak] {
        if (auto self = std::static_pointer_cast<ActivityViewController>(weak.lock())) self->finish("", false);
    });
    setView(backdrop);
}

void ActivityViewController::perform_(const std::string& activityType) {
    const OfferedActivity* activity = offeredActivity(activityType);
    if (!activity) return;
    std::string text, url;
    std::vector<std::shared_ptr<const Image>> images;
    // Texts are joined with single spaces, only the first non-empty URL is kept, and every image
    // goes. Example: {"Hi"}, {url "u1"}, {"there", "u2"} gives "Hi there" and "u1".
    for (const auto& item : items_) {
        if (!item.text.empty()) text += (text.empty() ? "" : " ") + item.text;
        if (!item.url.empty() && url.empty()) url = item.url;
        if (item.image) images.push_back(item.image);
    }
    if (activity->service) {
        std::string note;
        const bool posted = Outbox::shared().recordPost_({activity->service, text, images, url.empty() ? std::vector<std::string>{} : std::vector<std::string>{url}}, note);
        // Found before finish dismisses the sheet.
        const auto screen = screenUnder(*this);
        finish(activityType, posted);
        tellAboutPost(screen.get(), activity->service, posted, note);
        return;
    }
    // Copies text, then a space and the URL; either alone when the other is empty.
    Pasteboard::general().setString(url.empty() ? text : text + (text.empty() ? "" : " ") + url);
    finish(activityType, true);
}

bool ActivityViewController::isExcluded(const std::string& activityType) const {
    return std::find(excluded_.begin(), excluded_.end(), activityType) != excluded_.end();
}

void ActivityViewController::finish(const std::string& activityType, bool completed) {
    // An excluded type ends nothing: the sheet stays, with no record and no completion call. An
    // empty type counts as excluded only if listed.
    if (isExcluded(activityType)) {
        logError(__func__, "activity %s is not offered by this sheet", activityType.c_str());
        return;
    }
    auto keep = sharedAs<ActivityViewController>();
    // Only completed activities are recorded as shares.
    if (completed) Outbox::shared().recordShare_({activityType, items_});
    if (presentingViewController()) dismissViewControllerAnimated(true);
    if (completion_) completion_(activityType, completed);
}

}  // namespace pf
