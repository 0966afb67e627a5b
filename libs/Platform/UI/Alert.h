// Alerts and action sheets whose buttons a test can press.
//
// AlertController is presented like any controller; pressing one of its actions dismisses it and
// then runs the action's handler. AlertView is the older form: shown over the window for the
// controller that shows it, it reports the pressed button's index to its delegate and goes away.
// Both draw their title, message and buttons (SheetView.h) over a dimmed window, stay centred as
// the window changes size, and answer touches on the buttons as a press. An alert keeps every
// other touch from what lies beneath it; an action sheet closes on a touch outside it as its
// cancel action.
//
// An AlertView belongs to the screen that showed it, as a presented controller does: it goes,
// unanswered, when that controller is dismissed or released, when a controller it lies within
// (by containment, presentation or view) is, and when that controller dismisses what it presents.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/UI/ViewController.h"

namespace pf {

class AlertAction : public Object {
public:
    enum class Style { Default, Cancel, Destructive };
    using Handler = std::function<void(AlertAction& action)>;

    AlertAction(std::string title, Style style, Handler handler);
    static std::shared_ptr<AlertAction> create(std::string title, Style style, Handler handler = {});
    const char* className() const override { return "AlertAction"; }

    const std::string& title() const { return title_; }
    Style style() const { return style_; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool on) { enabled_ = on; }

private:
    friend class AlertController;
    std::string title_;
    Style style_;
    Handler handler_;
    bool enabled_ = true;
};

class AlertController : public ViewController {
public:
    enum class Style { ActionSheet, Alert };

    AlertController(std::optional<std::string> title, std::optional<std::string> message, Style style);
    static std::shared_ptr<AlertController> create(std::optional<std::string> title,
                                                   std::optional<std::string> message, Style style);
    const char* className() const override { return "AlertController"; }

    const std::optional<std::string>& alertTitle() const { return title_; }
    const std::optional<std::string>& message() const { return message_; }
    Style preferredStyle() const { return style_; }
    void addAction(std::shared_ptr<AlertAction> action);
    const std::vector<std::shared_ptr<AlertAction>>& actions() const { return actions_; }
    std::vector<std::string> actionTitles() const;

    // Where an action sheet points (the popover's anchor on a tablet); the same as
    // popoverPresentationController()'s, which also holds the arrow's permitted directions.
    void setSourceView(const std::shared_ptr<View>& view) { popoverPresentationController().setSourceView(view); }
    View* sourceView() const { return popoverPresentationController().sourceView().get(); }
    void setSourceRect(const Rect& r) { popoverPresentationController().setSourceRect(r); }
    const Rect& sourceRect() const { return popoverPresentationController().sourceRect(); }

    // The user's press: dismisses the alert (takes its view away when it has no presenter), then
    // runs the handler. False for an index or title that does not exist or a disabled action.
    bool pressAction(size_t index);
    bool pressActionWithTitle(const std::string& title);

    void loadView() override;

private:
    void refreshCard_();

    std::optional<std::string> title_;
    std::optional<std::string> message_;
    Style style_;
    std::vector<std::shared_ptr<AlertAction>> actions_;
};

class AlertView;

class AlertViewDelegate {
public:
    virtual ~AlertViewDelegate() = default;
    virtual void alertViewClickedButtonAtIndex(AlertView& alertView, int64_t buttonIndex) {}
    // The alert went unanswered: the screen it was shown for went.
    virtual void alertViewCancel(AlertView& alertView) {}
};

class AlertView : public View {
public:
    // The cancel button, when given, has index 0 and the others follow.
    AlertView(std::string title, std::string message, std::shared_ptr<AlertViewDelegate> delegate,
              std::optional<std::string> cancelButtonTitle, std::vector<std::string> otherButtonTitles = {});
    const char* className() const override { return "AlertView"; }

    const std::string& title() const { return title_; }
    const std::string& message() const { return message_; }
    int64_t addButtonWithTitle(std::string title);
    size_t numberOfButtons() const { return buttons_.size(); }
    std::string buttonTitleAtIndex(size_t index) const;
    int64_t cancelButtonIndex() const { return cancelIndex_; }

    // Shows the alert for `owner` over its view's window (the key window while it has none).
    void show(ViewController& owner);
    // Shows it for the key window's root controller.
    void show();
    bool isVisible() const { return visible_; }
    // The controller it was shown for; nullptr when not shown or that controller is gone.
    ViewController* owner() const { return visible_ && !owner_.expired() ? ownerRaw_ : nullptr; }
    // The user's press: the delegate hears the index, then the alert goes. False when not shown
    // or out of range.
    bool pressButton(size_t index);
    // Alerts shown and not yet answered, oldest first.
    static std::vector<std::shared_ptr<AlertView>> visibleAlerts();
    // Whether an alert shown for `vc` stands.
    static bool isShowingAlertFor(const ViewController& vc);

    // Takes away, unanswered, the alerts shown for `vc` and, with `within`, for any controller
    // that lies within it; their delegates hear alertViewCancel. True when there was one. The
    // controllers call it as they leave (`within`), are released or dismiss what they present
    // (their own alerts).
    static bool takeDownAlerts_(const ViewController& vc, bool within);

private:
    void build_();
    void present_(ViewController* owner);
    // The alert leaves the screen and the list of those shown.
    void remove_();

    std::string title_;
    std::string message_;
    std::weak_ptr<AlertViewDelegate> delegate_;
    std::vector<std::string> buttons_;
    int64_t cancelIndex_ = -1;
    bool visible_ = false;
    // The dimmed view that holds the alert over the window while it shows.
    std::shared_ptr<View> backdrop_;
    std::weak_ptr<Object> owner_;
    ViewController* ownerRaw_ = nullptr;
};

}  // namespace pf
