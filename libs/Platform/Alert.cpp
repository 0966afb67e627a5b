/*
 * Keeps alert state and button presses in memory for two alert styles: a controller holding titled
 * actions with handlers, and a view holding button titles and a delegate. Pressing an action
 * dismisses a presenting controller and then runs the action's handler. Pressing a view button
 * tells the delegate and then hides the view. Shown views stay in a process-wide list until a
 * button is pressed, which keeps them alive and lets visibleAlerts list them.
 */
#include "Platform/Alert.h"

#include <algorithm>

namespace pf {

AlertAction::AlertAction(std::string title, Style style, Handler handler)
    : title_(std::move(title)), style_(style), handler_(std::move(handler)) {}

std::shared_ptr<AlertAction> AlertAction::create(std::string title, Style style, Handler handler) {
    return std::make_shared<AlertAction>(std::move(title), style, std::move(handler));
}

AlertController::AlertController(std::optional<std::string> title, std::optional<std::string> message, Style style)
    : title_(std::move(title)), message_(std::move(message)), style_(style) {}

std::shared_ptr<AlertController> AlertController::create(std::optional<std::string> title,
                                                         std::optional<std::string> message, Style style) {
    return std::make_shared<AlertController>(std::move(title), std::move(message), style);
}

void AlertController::addAction(std::shared_ptr<AlertAction> action) {
    // Null actions are ignored, so every stored action can be dereferenced.
    if (action) actions_.push_back(std::move(action));
}

std::vector<std::string> AlertController::actionTitles() const {
    std::vector<std::string> out;
    for (const auto& a : actions_) out.push_back(a->title());
    return out;
}

bool AlertController::pressAction(size_t index) {
    if (index >= actions_.size() || !actions_[index]->isEnabled()) return false;
    // Strong references to the controller and the action keep both alive through the dismissal and
    // the handler, even if those drop every other reference.
    auto keep = sharedAs<AlertController>();
    auto action = actions_[index];
    // Dismissal comes before the handler, and is skipped when nothing presents the controller.
    if (presentingViewController()) dismissViewControllerAnimated(true);
    if (action->handler_) action->handler_(*action);
    return true;
}

bool AlertController::pressActionWithTitle(const std::string& title) {
    for (size_t i = 0; i < actions_.size(); ++i) {
        // Only the first action with the title is pressed; if it is disabled, false is returned
        // and later duplicates are not tried.
        if (actions_[i]->title() == title) return pressAction(i);
    }
    return false;
}

namespace {
std::vector<std::shared_ptr<AlertView>>& shown() {
    // Holding shared pointers keeps a shown alert alive after its creator lets go, until a button
    // press removes it.
    static std::vector<std::shared_ptr<AlertView>> alerts;
    return alerts;
}
}  // namespace

AlertView::AlertView(std::string title, std::string message, std::shared_ptr<AlertViewDelegate> delegate,
                     std::optional<std::string> cancelButtonTitle, std::vector<std::string> otherButtonTitles)
    : View(Rect{{0, 0}, {270, 150}}), title_(std::move(title)), message_(std::move(message)), delegate_(delegate) {
    // A cancel title takes index 0 and the other titles follow it; without one, the others start
    // at 0.
    if (cancelButtonTitle) {
        cancelIndex_ = 0;
        buttons_.push_back(std::move(*cancelButtonTitle));
    }
    for (auto& t : otherButtonTitles) buttons_.push_back(std::move(t));
}

int64_t AlertView::addButtonWithTitle(std::string title) {
    buttons_.push_back(std::move(title));
    // Returns the new button's index: with a cancel and two others, the next button gets 3.
    return int64_t(buttons_.size()) - 1;
}

std::string AlertView::buttonTitleAtIndex(size_t index) const {
    return index < buttons_.size() ? buttons_[index] : std::string();
}

void AlertView::show() {
    if (visible_) return;
    // Showing needs the view to be owned by a shared_ptr; otherwise nothing happens.
    auto self = sharedAs<AlertView>();
    if (!self) return;
    visible_ = true;
    shown().push_back(self);
    // Without a key window, the alert still counts as visible and is listed, but is not added to
    // any window.
    if (Window* w = Window::keyWindow()) {
        Rect b = w->bounds();
        setCenter({b.midX(), b.midY()});
        w->addSubview(self);
    }
}

bool AlertView::pressButton(size_t index) {
    if (!visible_ || index >= buttons_.size()) return false;
    auto self = sharedAs<AlertView>();
    // The delegate is told while the alert still counts as visible. A delegate that is gone is
    // skipped.
    if (auto d = delegate_.lock()) d->alertViewClickedButtonAtIndex(*this, int64_t(index));
    visible_ = false;
    auto& list = shown();
    // self keeps the view alive while its list entry is erased and it leaves its superview.
    list.erase(std::remove(list.begin(), list.end(), self), list.end());
    removeFromSuperview();
    return true;
}

// Returns a copy, so callers can press buttons while iterating it.
std::vector<std::shared_ptr<AlertView>> AlertView::visibleAlerts() { return shown(); }

}  // namespace pf
