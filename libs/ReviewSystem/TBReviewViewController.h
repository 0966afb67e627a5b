// The pages of the review sheet. The thumb page asks for a thumb up or down; up asks the platform
// for its rating prompt and shows the please-review page (its button opens the store's review page,
// then the thanks page); down shows the bad-review page (its button writes a mail to the makers,
// or shows the e-mail page when the device has no mail). Pages stack as children of the page
// below; every page's close button closes the whole sheet through the close target and action.
// Votes go to the analytics facade. Each page's interface layout is named after its class. Main
// thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Platform/UI/Controls.h"
#include "Platform/UI/Recorders.h"
#include "Platform/Foundation/Value.h"
#include "Platform/UI/ViewController.h"

// The store's host and the product identifiers of the three editions.
inline constexpr const char* TBReviewStoreHost = "itunes.apple.com";
inline constexpr const char* TBReviewStoreIdentifierBasic = "1093512891";
inline constexpr const char* TBReviewStoreIdentifierMini = "1093512892";
inline constexpr const char* TBReviewStoreIdentifierQuarto = "1093512893";

class TBReviewViewController : public pf::ViewController {
public:
    TBReviewViewController();
    ~TBReviewViewController() override;
    const char* className() const override { return "TBReviewViewController"; }

    std::shared_ptr<pf::Button> closeButton() const { return _closeButton.lock(); }
    void setCloseButton(const std::shared_ptr<pf::Button>& button) { _closeButton = button; }
    std::shared_ptr<pf::Object> closeTarget() const { return _closeTarget.lock(); }
    void setCloseTarget(const std::shared_ptr<pf::Object>& target) { _closeTarget = target; }
    const std::string& closeAction() const { return _closeAction; }
    void setCloseAction(std::string action) { _closeAction = std::move(action); }
    const std::optional<std::string>& analyticsSource() const { return _analyticsSource; }
    void setAnalyticsSource(std::optional<std::string> source) { _analyticsSource = std::move(source); }
    std::shared_ptr<TBReviewViewController> pushedViewController() const { return _pushed; }

    void loadView() override;
    void viewDidLoad() override;

    virtual void closeAction(pf::Object* sender);
    // Escape closes the sheet as the close button does.
    bool performEscape() override;
    void pushVC(const std::shared_ptr<TBReviewViewController>& page);

    // "itms-apps://<host>/WebObjects/MZStore.woa/wa/viewContentsUserReviews?type=Purple+Software&id=<id>&action=write-review"
    // for the current edition.
    static std::string appStoreReviewURL();
    static void openAppStoreToReviewPage();
    static void promptOfficialAppStoreReview();
    static void styleRedButton(pf::Button* button);

protected:
    // Sends the action to the target with the sender, or logs that the target lacks it.
    static void __invokeTarget(const std::shared_ptr<pf::Object>& target, const std::string& action, pf::Object* sender);

private:
    std::weak_ptr<pf::Button> _closeButton;
    std::weak_ptr<pf::Object> _closeTarget;
    std::string _closeAction;
    std::optional<std::string> _analyticsSource;
    std::shared_ptr<TBReviewViewController> _pushed;
    std::string _logName = "TBReviewViewController";
};

class TBThumbReviewViewController final : public TBReviewViewController {
public:
    TBThumbReviewViewController();
    const char* className() const override { return "TBThumbReviewViewController"; }

    std::shared_ptr<pf::Button> thumbDownButton() const { return _thumbDownButton.lock(); }
    std::shared_ptr<pf::Button> thumbUpButton() const { return _thumbUpButton.lock(); }
    void setThumbButtons(const std::shared_ptr<pf::Button>& down, const std::shared_ptr<pf::Button>& up) {
        _thumbDownButton = down;
        _thumbUpButton = up;
    }

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void closeAction(pf::Object* sender) override;
    void thumbUpAction(pf::Object* sender);
    void thumbDownAction(pf::Object* sender);

    // "action" when given, "source" when the analytics source is set.
    pf::Value __eventAttributesWithAction(const std::optional<std::string>& action) const;

private:
    std::weak_ptr<pf::Button> _thumbDownButton, _thumbUpButton;
    bool _shownTracked = false;
};

class TBPleaseReviewViewController final : public TBReviewViewController {
public:
    TBPleaseReviewViewController();
    const char* className() const override { return "TBPleaseReviewViewController"; }
    std::shared_ptr<pf::Button> reviewButton() const { return _reviewButton.lock(); }
    void setReviewButton(const std::shared_ptr<pf::Button>& button) { _reviewButton = button; }
    void viewDidLoad() override;
    void reviewAction(pf::Object* sender);

private:
    std::weak_ptr<pf::Button> _reviewButton;
};

class TBThanksReviewViewController final : public TBReviewViewController {
public:
    const char* className() const override { return "TBThanksReviewViewController"; }
};

class TBBadReviewViewController final : public TBReviewViewController, public pf::MailComposeDelegate {
public:
    TBBadReviewViewController();
    const char* className() const override { return "TBBadReviewViewController"; }
    std::shared_ptr<pf::Button> contactButton() const { return _contactButton.lock(); }
    void setContactButton(const std::shared_ptr<pf::Button>& button) { _contactButton = button; }
    void viewDidLoad() override;
    void contactAction(pf::Object* sender);
    void didFinishWithResult(pf::MailComposeViewController& controller, Result result, const std::string* error) override;

private:
    std::weak_ptr<pf::Button> _contactButton;
};

class TBEmailReviewViewController final : public TBReviewViewController {
public:
    const char* className() const override { return "TBEmailReviewViewController"; }
};
