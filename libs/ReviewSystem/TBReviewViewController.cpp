/*
 * Builds and drives the pages of the review sheet. registerLayouts, run once from the first
 * loadView, ties each page class's name to a builder. Each builder lays out a fixed page with a
 * title, a message, a close button and the page's own buttons, then hands the controls back
 * through the page's setters. Buttons reach their page by action names registered in its
 * constructor. A follow-up page is pushed as a child over the page below, inherits its close
 * target, close action and analytics source, and fades in; a close on any page goes to the close
 * target, which dismisses the whole sheet.
 */
#include "ReviewSystem/TBReviewViewController.h"

#include <any>

#include "Analytics/TBAnalytics.h"
#include "CorvaKit/Utils/TBEdition.h"
#include "CorvaKit/Utils/TBLog.h"
#include "L10n/Foundation/TBL10n.h"
#include "Platform/UI/Animation.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/Foundation/UserDefaults.h"
#include "ReviewSystem/TBReviewSystem.h"
#include "SharedUI/TPAppearance.h"

namespace {

// Every page has this size; the review system copies it into the sheet's preferred content size.
constexpr double kPageWidth = 420;
constexpr double kPageHeight = 300;
constexpr double kPushFadeDuration = 0.3;
constexpr double kThumbAnimationDuration = 0.15;
// Passed to growThumb as plus for the down thumb and minus for the up thumb.
constexpr double kThumbShift = 59;
constexpr double kThumbScale = 2.8;
// Pause between opening the store's review page and pushing the thanks page.
constexpr double kThanksDelay = 0.1;

std::shared_ptr<pf::Label> addLabel(pf::View& view, const pf::Rect& frame, const std::string& text, const pf::Font& font,
                                    double alpha) {
    auto label = std::make_shared<pf::Label>(frame);
    label->setText(text);
    label->setFont(font);
    label->setTextColor(pf::Color::white(1, alpha));
    label->setTextAlignment(pf::TextAlignment::Center);
    // Zero lets the text wrap over as many lines as the frame allows.
    label->setNumberOfLines(0);
    view.addSubview(label);
    return label;
}

std::shared_ptr<pf::Button> addButton(pf::View& view, const pf::Rect& frame, const std::string& title,
                                      const std::shared_ptr<pf::Object>& target, const char* action) {
    auto button = std::make_shared<pf::Button>(frame);
    button->setTitle(title, pf::ControlStateNormal);
    button->setTitleColor(pf::Color::whiteColor(), pf::ControlStateNormal);
    // The action string must match a name registered on the target, as the page constructors do.
    button->addTarget(target, action, pf::ControlEventTouchUpInside);
    view.addSubview(button);
    return button;
}

// Every page: a title, a message and the close button in the top right corner.
std::shared_ptr<pf::View> basePage(TBReviewViewController& page, const std::string& title, const std::string& message) {
    // Controls sit at fixed offsets: the labels keep 30 points on each side (width 420 - 60 =
    // 360), and the close button starts at x = 420 - 44 = 376, so its 36 points end 8 from the
    // right edge.
    auto view = std::make_shared<pf::View>(pf::Rect{{0, 0}, {kPageWidth, kPageHeight}});
    addLabel(*view, {{30, 56}, {kPageWidth - 60, 32}}, title, pf::Font::boldSystemFont(22), 1);
    addLabel(*view, {{30, 100}, {kPageWidth - 60, 60}}, message, pf::Font::systemFont(15), 0.75);
    auto close = addButton(*view, {{kPageWidth - 44, 8}, {36, 36}}, "\u2715", page.sharedAs<pf::Object>(), "closeAction:");
    page.setCloseButton(close);
    page.setView(view);
    return view;
}

void buildThumbPage(pf::ViewController& owner) {
    // The cast makes a builder handed some other controller return without building anything.
    auto* page = dynamic_cast<TBThumbReviewViewController*>(&owner);
    if (!page) return;
    auto view = basePage(*page, TBLocalizedString("review/thumb/title", "title of the review question"),
                         TBLocalizedString("review/thumb/message", "text of the review question"));
    auto self = page->sharedAs<pf::Object>();
    auto down = addButton(*view, {{60, 196}, {130, 64}},
                          TBLocalizedString("review/thumb/down", "thumb-down button of the review question"), self,
                          "thumbDownAction:");
    // Mirrors the down button: that one spans 60 to 190, this one starts at 420 - 190 = 230, so
    // both keep 60 points from their edge.
    auto up = addButton(*view, {{kPageWidth - 190, 196}, {130, 64}},
                        TBLocalizedString("review/thumb/up", "thumb-up button of the review question"), self,
                        "thumbUpAction:");
    page->setThumbButtons(down, up);
}

void buildPleasePage(pf::ViewController& owner) {
    auto* page = dynamic_cast<TBPleaseReviewViewController*>(&owner);
    if (!page) return;
    auto view = basePage(*page, TBLocalizedString("review/please/title", "title of the page asking for a review"),
                         TBLocalizedString("review/please/message", "text of the page asking for a review"));
    page->setReviewButton(addButton(*view, {{110, 200}, {kPageWidth - 220, 44}},
                                    TBLocalizedString("review/please/button", "button that opens the store's review page"),
                                    page->sharedAs<pf::Object>(), "reviewAction:"));
}

void buildThanksPage(pf::ViewController& owner) {
    // Only the base page is needed: the thanks page has no controls of its own.
    auto* page = dynamic_cast<TBReviewViewController*>(&owner);
    if (!page) return;
    basePage(*page, TBLocalizedString("review/thanks/title", "title of the thanks page of the review"),
             TBLocalizedString("review/thanks/message", "text of the thanks page of the review"));
}

void buildBadPage(pf::ViewController& owner) {
    auto* page = dynamic_cast<TBBadReviewViewController*>(&owner);
    if (!page) return;
    auto view = basePage(*page, TBLocalizedString("review/bad/title", "title of the page after a thumb down"),
                         TBLocalizedString("review/bad/message", "text of the page after a thumb down"));
    page->setContactButton(addButton(*view, {{110, 200}, {kPageWidth - 220, 44}},
                                     TBLocalizedString("review/bad/button", "button that writes a mail to the makers"),
                                     page->sharedAs<pf::Object>(), "contactAction:"));
}

void buildEmailPage(pf::ViewController& owner) {
    auto* page = dynamic_cast<TBReviewViewController*>(&owner);
    if (!page) return;
    auto view = basePage(*page, TBLocalizedString("review/email/title", "title of the page shown when mail is not set up"),
                         TBLocalizedString("review/email/message", "text of the page shown when mail is not set up"));
    // Shows the contact address, the same localized string contactAction uses as the recipient.
    addLabel(*view, {{30, 200}, {kPageWidth - 60, 30}}, TBLocalizedString("contact/email"), pf::Font::boldSystemFont(17),
             1);
}

void registerLayouts() {
    // A function-local static is initialized only once, even when several pages load their views.
    static const bool done = [] {
        pf::InterfaceLayouts::registerLayout("TBThumbReviewViewController", buildThumbPage);
        pf::InterfaceLayouts::registerLayout("TBPleaseReviewViewController", buildPleasePage);
        pf::InterfaceLayouts::registerLayout("TBThanksReviewViewController", buildThanksPage);
        pf::InterfaceLayouts::registerLayout("TBBadReviewViewController", buildBadPage);
        pf::InterfaceLayouts::registerLayout("TBEmailReviewViewController", buildEmailPage);
        return true;
    }();
    (void)done;
}

}  // namespace

// ---- Base

TBReviewViewController::TBReviewViewController() {
    // Subclass constructors add their own actions the same way; closeAction is virtual, so the
    // thumb page's override runs here.
    registerAction("closeAction:", [this](pf::Object* sender) { closeAction(sender); });
}

// The class name is taken while the object is whole: a destructor sees only the base.
TBReviewViewController::~TBReviewViewController() { TBLog(TB_FUNC, "%s", _logName.c_str()); }

void TBReviewViewController::loadView() {
    _logName = className();
    // Registered before the base loadView, so the layout named after this class exists when the
    // view is built.
    registerLayouts();
    pf::ViewController::loadView();
}

void TBReviewViewController::viewDidLoad() {
    pf::ViewController::viewDidLoad();
    // Runs after the builder, so the close button exists; a page built without one just skips the
    // styling.
    const auto& v = view();
    v->setBackgroundColor(pf::Color::blackColor());
    if (auto close = closeButton()) {
        close->setTintColor(TPAppearance::defaultRedColor());
        close->setTitleColor(TPAppearance::defaultRedColor(), pf::ControlStateNormal);
    }
    v->setClipsToBounds(true);
}

bool TBReviewViewController::performEscape() {
    // Passes the close button as sender, or null once it has gone.
    closeAction(closeButton().get());
    return true;
}

void TBReviewViewController::closeAction(pf::Object*) {
    // The target usually lets go of the sheet, and with it of this page: keep it for the call.
    const auto keep = weak_from_this().lock();
    // The page itself, not the button, is the sender, and __reviewCloseAction uses it as its
    // fallback sheet.
    __invokeTarget(closeTarget(), _closeAction, this);
}

void TBReviewViewController::__invokeTarget(const std::shared_ptr<pf::Object>& target, const std::string& action,
                                            pf::Object* sender) {
    pf::sendAction(target, action, sender);
}

void TBReviewViewController::pushVC(const std::shared_ptr<TBReviewViewController>& page) {
    if (!page) return;
    // Held strongly, so the pushed page lives as long as the page below it.
    _pushed = page;
    const auto& own = view();
    const auto& top = page->view();
    top->setFrame(own->bounds());
    // Inherited so that closing any pushed page closes the whole sheet, and its events keep the
    // same source.
    page->setCloseTarget(closeTarget());
    page->setCloseAction(_closeAction);
    page->setAnalyticsSource(_analyticsSource);
    // Containment order: the child is added, its view is inserted, then
    // didMoveToParentViewController is sent.
    addChildViewController(page);
    // Starts transparent; the animation below fades it in over kPushFadeDuration.
    top->setAlpha(0);
    top->setBackgroundColor(own->backgroundColor());
    own->addSubview(top);
    page->didMoveToParentViewController(this);
    std::weak_ptr<pf::View> weakTop = top;
    // Captured weakly, so the animation does not keep a dismissed page's view alive.
    pf::Animation::animate(kPushFadeDuration, [weakTop] {
        if (auto v = weakTop.lock()) v->setAlpha(1);
    });
}

std::string TBReviewViewController::appStoreReviewURL() {
    // Quarto is the default for every edition not matched below.
    const char* identifier = TBReviewStoreIdentifierQuarto;
    switch (TBCurrentEdition()) {
        case TBEditionBasic: identifier = TBReviewStoreIdentifierBasic; break;
        case TBEditionMini: identifier = TBReviewStoreIdentifierMini; break;
        default: break;
    }
    return std::string("itms-apps://") + TBReviewStoreHost +
           "/WebObjects/MZStore.woa/wa/viewContentsUserReviews?type=Purple+Software&id=" + identifier +
           "&action=write-review";
}

void TBReviewViewController::openAppStoreToReviewPage() { pf::openURL(appStoreReviewURL()); }

void TBReviewViewController::promptOfficialAppStoreReview() {
    // Nothing comes back from the request, so thumbUpAction pushes the please-review page whether
    // or not the platform showed its prompt.
    if (pf::StoreReview::isAvailable()) pf::StoreReview::requestReview();
}

void TBReviewViewController::styleRedButton(pf::Button* button) {
    if (!button) return;
    const pf::Color red = TPAppearance::defaultRedColor();
    button->layer()->setBorderWidth(1);
    button->layer()->setBorderColor(red);
    button->layer()->setCornerRadius(6);
    button->setTintColor(red);
    button->setTitleColor(red, pf::ControlStateNormal);
}

// ---- Thumb page

TBThumbReviewViewController::TBThumbReviewViewController() {
    registerAction("thumbUpAction:", [this](pf::Object* sender) { thumbUpAction(sender); });
    registerAction("thumbDownAction:", [this](pf::Object* sender) { thumbDownAction(sender); });
}

void TBThumbReviewViewController::viewDidLoad() {
    TBReviewViewController::viewDidLoad();
    styleRedButton(thumbDownButton().get());
    styleRedButton(thumbUpButton().get());
}

void TBThumbReviewViewController::viewDidAppear(bool animated) {
    TBReviewViewController::viewDidAppear(animated);
    // Tracked once per page, however often it appears.
    if (_shownTracked) return;
    _shownTracked = true;
    TBAnalytics::trackEvent("ReviewThumbShown", __eventAttributesWithAction(std::nullopt));
}

pf::Value TBThumbReviewViewController::__eventAttributesWithAction(const std::optional<std::string>& action) const {
    pf::Value attributes = pf::Value::dictionary();
    if (action) attributes.set("action", pf::Value(*action));
    // With the source "alert" set by the review system, a thumb-up vote gets {"action":
    // "thumb-up", "source": "alert"}.
    if (analyticsSource()) attributes.set("source", pf::Value(*analyticsSource()));
    return attributes;
}

namespace {
void growThumb(const std::shared_ptr<pf::Button>& button, double shift) {
    if (!button) return;
    std::weak_ptr<pf::Button> weak = button;
    // Scales the button by kThumbScale and shifts it by shift over kThumbAnimationDuration; the
    // weak capture skips a button that has gone.
    pf::Animation::animate(kThumbAnimationDuration, [weak, shift] {
        if (auto b = weak.lock())
            b->layer()->setAffineTransform(
                pf::AffineTransform::concat(pf::AffineTransform::scale(kThumbScale, kThumbScale),
                                            pf::AffineTransform::translation(shift, 0)));
    });
}
}  // namespace

void TBThumbReviewViewController::thumbDownAction(pf::Object*) {
    TBAnalytics::trackEvent("ReviewThumbVote", __eventAttributesWithAction(std::string("thumb-down")));
    // Pushed before the thumb grows, so the new page fades in over the growing thumb.
    pushVC(std::make_shared<TBBadReviewViewController>());
    growThumb(thumbDownButton(), kThumbShift);
}

void TBThumbReviewViewController::thumbUpAction(pf::Object*) {
    TBAnalytics::trackEvent("ReviewThumbVote", __eventAttributesWithAction(std::string("thumb-up")));
    // Asks for the platform's rating prompt first; the please-review page that follows still
    // offers the store's review page.
    promptOfficialAppStoreReview();
    pushVC(std::make_shared<TBPleaseReviewViewController>());
    growThumb(thumbUpButton(), -kThumbShift);
}

void TBThumbReviewViewController::closeAction(pf::Object* sender) {
    const auto keep = weak_from_this().lock();  // the close may let go of this page
    TBReviewViewController::closeAction(sender);
    // Tracked after the close; keep holds the page alive for this call if the close dropped its
    // last other owner.
    TBAnalytics::trackEvent("ReviewThumbVote", __eventAttributesWithAction(std::string("close")));
}

// ---- Please-review page

TBPleaseReviewViewController::TBPleaseReviewViewController() {
    registerAction("reviewAction:", [this](pf::Object* sender) { reviewAction(sender); });
}

void TBPleaseReviewViewController::viewDidLoad() {
    TBReviewViewController::viewDidLoad();
    styleRedButton(reviewButton().get());
}

void TBPleaseReviewViewController::reviewAction(pf::Object*) {
    // The schedule check reads this date and withholds scheduled prompts for kReviewPressedPause
    // after it.
    pf::UserDefaults::standard().set(TBPleaseReviewButtonPressedDateKey, pf::Value::date(pf::clock().absoluteTime()));
    openAppStoreToReviewPage();
    std::weak_ptr<TBPleaseReviewViewController> weak = sharedAs<TBPleaseReviewViewController>();
    // Captured weakly: if the sheet is closed within the delay, the thanks page is not pushed.
    pf::postToMainAfter(kThanksDelay, [weak] {
        if (auto self = weak.lock()) self->pushVC(std::make_shared<TBThanksReviewViewController>());
    });
}

// ---- Bad-review page

TBBadReviewViewController::TBBadReviewViewController() {
    registerAction("contactAction:", [this](pf::Object* sender) { contactAction(sender); });
}

void TBBadReviewViewController::viewDidLoad() {
    TBReviewViewController::viewDidLoad();
    styleRedButton(contactButton().get());
}

void TBBadReviewViewController::contactAction(pf::Object*) {
    TBLogAlways("contactAction");
    const std::string recipient = TBLocalizedString("contact/email");
    // Without a mail account, the e-mail page stands in for the composer.
    if (!pf::MailComposeViewController::canSendMail()) {
        pushVC(std::make_shared<TBEmailReviewViewController>());
        return;
    }
    auto composer = std::make_shared<pf::MailComposeViewController>();
    composer->setSubject("Vellumix isn't working for me");
    composer->setToRecipients({recipient});
    composer->setMessageBody("Tell us how we can improve Vellumix for you", true);
    // The composer's result comes back to didFinishWithResult below.
    composer->setMailComposeDelegate(sharedAs<TBBadReviewViewController>());
    presentViewController(composer, true);
}

void TBBadReviewViewController::didFinishWithResult(pf::MailComposeViewController& controller, Result result,
                                                    const std::string*) {
    // Dismissal goes through the controller that presented the composer; without one nothing
    // happens, not even the e-mail page.
    auto* presenter = controller.presentingViewController();
    if (!presenter) return;
    // A mail the mail program did not take is not gone: the page for a device without mail follows.
    std::function<void()> then;
    // Only a failed send pushes the e-mail page; any other result just dismisses the composer.
    if (result == Result::Failed) {
        std::weak_ptr<TBBadReviewViewController> weak = sharedAs<TBBadReviewViewController>();
        then = [weak] {
            if (auto self = weak.lock()) self->pushVC(std::make_shared<TBEmailReviewViewController>());
        };
    }
    // The push runs only once the dismissal has finished, so the e-mail page is added after the
    // composer has gone.
    presenter->dismissViewControllerAnimated(true, std::move(then));
}
