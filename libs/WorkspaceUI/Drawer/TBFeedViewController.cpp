/*
 * Builds the drawer's rating page from a layout registered under the class's name: a star, the
 * application name, its version and three buttons. The constructor registers three named actions,
 * and the layout's buttons send those names to this page, so the names in both places must match.
 * reviewNow asks through an alert presented from the global root view controller: one answer opens
 * the store's review address, another opens the feedback mail once the alert has gone, as long as
 * the screen it was asked from is still shown.
 */
#include "WorkspaceUI/Drawer/TBFeedViewController.h"

#include "ClientBoardingUI/TBContact.h"
#include "ClientBoardingUI/TBRootViewController.h"
#include "CorvaKit/Utils/TBAppInfo.h"
#include "CorvaKit/Utils/TBLog.h"
#include "Platform/UI/Alert.h"
#include "Platform/UI/Recorders.h"
#include "Platform/Foundation/RunLoop.h"
#include "WorkspaceUI/TBShownScreen.h"

namespace {

constexpr const char* kFeedLayoutName = "TBFeedViewController";

std::shared_ptr<pf::Label> addFeedLabel(pf::View& parent, pf::Rect frame, const std::string& text, pf::Font font,
                                        pf::Color color) {
    auto label = std::make_shared<pf::Label>(frame);
    label->setText(text);
    label->setFont(font);
    label->setTextColor(color);
    label->setTextAlignment(pf::TextAlignment::Center);
    label->setNumberOfLines(0);
    // As wide as the page less its margins: the text wraps on a narrow page.
    label->setAutoresizingMask(pf::AutoresizingFlexibleWidth);
    parent.addSubview(label);
    return label;
}

std::shared_ptr<pf::Button> addFeedButton(pf::View& parent, pf::Rect frame, const std::string& title, pf::Color fill) {
    auto button = pf::Button::create(pf::Button::Type::System, frame);
    button->setTitle(title, pf::ControlStateNormal);
    button->setTitleColor(pf::Color::whiteColor(), pf::ControlStateNormal);
    button->setBackgroundColor(fill);
    button->layer()->setCornerRadius(6);
    // Centred, and narrower with the page.
    button->setAutoresizingMask(pf::AutoresizingFlexibleWidth | pf::AutoresizingFlexibleLeftMargin |
                                pf::AutoresizingFlexibleRightMargin);
    parent.addSubview(button);
    return button;
}

// The star on top, the name and version, the question and the two links.
void buildFeedPage(pf::ViewController& owner) {
    auto& page = static_cast<TBFeedViewController&>(owner);
    auto root = std::make_shared<pf::View>(pf::Rect{{0, 0}, {640, 544}});
    root->setBackgroundColor(pf::Color::white(0.94));
    root->setAutoresizingMask(pf::AutoresizingFlexibleWidth | pf::AutoresizingFlexibleHeight);

    auto star = std::make_shared<pf::ImageView>(pf::Image::named("drawer-star.png"));
    star->setFrame({{296, 44}, {48, 48}});
    star->setContentMode(pf::ContentMode::ScaleAspectFit);
    star->setAutoresizingMask(pf::AutoresizingFlexibleLeftMargin | pf::AutoresizingFlexibleRightMargin);
    root->addSubview(star);
    addFeedLabel(*root, {{40, 104}, {560, 34}}, "Vellumix", pf::Font::boldSystemFont(28), pf::Color::white(0.15));
    // Left empty here and filled in viewDidLoad with the running application's version.
    auto version = addFeedLabel(*root, {{40, 140}, {560, 24}}, "", pf::Font::systemFont(15), pf::Color::white(0.45));
    addFeedLabel(*root, {{80, 190}, {480, 62}}, "Your opinion helps us make Vellumix better.", pf::Font::systemFont(17),
                 pf::Color::white(0.2));

    // shared_from_this needs the page to be owned by a shared pointer already, which create()
    // ensures before any view is built.
    auto self = page.shared_from_this();
    auto review =
        addFeedButton(*root, {{170, 256}, {300, 46}}, "Rate Vellumix", pf::Color::rgba(0.28, 0.446, 0.994, 1));
    // The button sends its action by name, and the constructor has registered that name on this
    // page.
    review->addTarget(self, "reviewNow:", pf::ControlEventTouchUpInside);
    auto twitter =
        addFeedButton(*root, {{170, 326}, {300, 40}}, "Follow us on Twitter", pf::Color::rgba(0.11, 0.63, 0.95, 1));
    twitter->addTarget(self, "followOnTwitterAction:", pf::ControlEventTouchUpInside);
    auto facebook =
        addFeedButton(*root, {{170, 380}, {300, 40}}, "Like us on Facebook", pf::Color::rgba(0.23, 0.35, 0.6, 1));
    facebook->addTarget(self, "likeOnFacebookAction:", pf::ControlEventTouchUpInside);

    owner.setView(root);
    page.setVersionLabel_(version);
}

}  // namespace

void TBFeedViewController::registerInterfaceLayouts() {
    if (!pf::InterfaceLayouts::hasLayout(kFeedLayoutName))
        pf::InterfaceLayouts::registerLayout(kFeedLayoutName, buildFeedPage);
}

std::shared_ptr<TBFeedViewController> TBFeedViewController::create() {
    return std::shared_ptr<TBFeedViewController>(new TBFeedViewController());
}

TBFeedViewController::TBFeedViewController() {
    // The handlers capture a raw this, so they are valid only while this page lives; they are
    // registered in the constructor so they exist before any layout wires a button to them.
    registerAction("reviewNow:", [this](pf::Object* s) { reviewNow(s); });
    registerAction("followOnTwitterAction:", [this](pf::Object* s) { followOnTwitterAction(s); });
    registerAction("likeOnFacebookAction:", [this](pf::Object* s) { likeOnFacebookAction(s); });
}

void TBFeedViewController::loadView() {
    registerInterfaceLayouts();
    pf::ViewController::loadView();
}

void TBFeedViewController::viewDidLoad() {
    // The label reads "v" followed by the version string, and is left blank if the layout gave no
    // label.
    if (auto label = versionLabel()) label->setText("v" + TBAppVersionString());
}

std::string TBFeedViewController::reviewURL() {
    return std::string("itms-apps:///WebObjects/MZStore.woa/wa/viewContentsUserReviews?type=Purple+Software&id=") +
           kStoreIdentifier;
}

void TBFeedViewController::reviewNow(pf::Object*) {
    auto presenter = TBRootViewController::globalInstance();
    // With no root to present from, nothing is shown and the tap only leaves a log entry.
    if (!presenter) {
        TBLogError(TB_FUNC, "no root view controller to present from");
        return;
    }
    auto alert = pf::AlertController::create(std::string(kReviewTitle), std::nullopt, pf::AlertController::Style::Alert);
    alert->addAction(pf::AlertAction::create("Great!", pf::AlertAction::Style::Default,
                                             [](pf::AlertAction&) { pf::openURL(reviewURL()); }));
    // The mail is asked from this page as it shows now: should the page or the workspace go before
    // it comes, or the root show something else by then, it is not asked for any more.
    const TBShownScreen askedFrom = isViewLoaded() ? TBShownScreen(*view()) : TBShownScreen();
    std::weak_ptr<pf::ViewController> weakRoot = presenter;
    std::weak_ptr<pf::AlertController> weakAlert = alert;
    alert->addAction(pf::AlertAction::create("Not Great", pf::AlertAction::Style::Default,
                                             [askedFrom, weakRoot, weakAlert](pf::AlertAction&) {
        // The root presents one controller at a time and the alert is still leaving (its handler
        // runs as the dismissal starts): the mail follows once the alert has gone.
        pf::postToMainAfter(pf::ViewController::kTransitionDuration, [askedFrom, weakRoot, weakAlert] {
            auto root = weakRoot.lock();
            pf::ViewController* shown = root ? root->presentedViewController() : nullptr;
            auto own = weakAlert.lock();
            // The mail is skipped if the root has gone, the asking screen is no longer shown, or
            // the root presents anything other than this alert. The alert itself still being
            // reported as presented does not block it.
            if (!root || !askedFrom.stillShown() || (shown && shown != own.get())) {
                TBLog(TB_FUNC, "the screen the feedback mail was asked from has gone: no mail");
                return;
            }
            // If there is no shared contact, nothing happens.
            if (auto contact = TBContact::sharedContact()) contact->showFeedback();
        });
    }));
    // Cancel has no handler: dismissing the alert is all it does.
    alert->addAction(pf::AlertAction::create("Cancel", pf::AlertAction::Style::Cancel));
    presenter->presentViewController(alert, true);
}

void TBFeedViewController::followOnTwitterAction(pf::Object*) { pf::openURL(kTwitterURL); }

void TBFeedViewController::likeOnFacebookAction(pf::Object*) { pf::openURL(kFacebookURL); }
