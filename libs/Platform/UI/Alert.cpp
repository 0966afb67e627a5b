#include "Platform/UI/Alert.h"

#include <algorithm>

#include "Platform/UI/SheetView.h"

namespace pf {

AlertAction::AlertAction(std::string title, Style style, Handler handler)
    : title_(std::move(title)), style_(style), handler_(std::move(handler)) {}

std::shared_ptr<AlertAction> AlertAction::create(std::string title, Style style, Handler handler) {
    return std::make_shared<AlertAction>(std::move(title), style, std::move(handler));
}

namespace {

constexpr double kAlertWidth = 270;
constexpr double kActionSheetWidth = 304;
constexpr const char* kButtonAction = "__sheetButton:";

SheetButton::Kind kindOf(AlertAction::Style style) {
    switch (style) {
        case AlertAction::Style::Cancel: return SheetButton::Kind::Cancel;
        case AlertAction::Style::Destructive: return SheetButton::Kind::Destructive;
        default: return SheetButton::Kind::Default;
    }
}

int64_t alertSenderTag(Object* sender) {
    auto* view = dynamic_cast<View*>(sender);
    return view ? view->tag() : -1;
}

}  // namespace

AlertController::AlertController(std::optional<std::string> title, std::optional<std::string> message, Style style)
    : title_(std::move(title)), message_(std::move(message)), style_(style) {
    registerAction(kButtonAction, [this](Object* sender) {
        if (int64_t i = alertSenderTag(sender); i >= 0) pressAction(size_t(i));
    });
}

void AlertController::loadView() {
    const bool sheet = style_ == Style::ActionSheet;
    auto backdrop = std::make_shared<SheetBackdrop>(
        nullptr, sheet ? SheetBackdrop::Placement::Anchored : SheetBackdrop::Placement::Centre,
        sheet ? Color::white(0, 0.1) : Color::white(0, 0.4));
    if (sheet) {
        if (auto source = popoverPresentationController().sourceView()) backdrop->setAnchor(source, sourceRect());
        // A touch beside the sheet answers as its cancel action does; without one it only closes.
        std::weak_ptr<Object> weak = weak_from_this();
        backdrop->setOutsideTap([weak] {
            auto self = std::static_pointer_cast<AlertController>(weak.lock());
            if (!self) return;
            for (size_t i = 0; i < self->actions_.size(); ++i) {
                if (self->actions_[i]->style() == AlertAction::Style::Cancel) {
                    self->pressAction(i);
                    return;
                }
            }
            if (self->presentingViewController()) self->dismissViewControllerAnimated(true);
        });
    }
    setView(backdrop);
    refreshCard_();
}

void AlertController::refreshCard_() {
    auto* backdrop = dynamic_cast<SheetBackdrop*>(isViewLoaded() ? view().get() : nullptr);
    if (!backdrop) return;
    std::vector<SheetButton> buttons;
    for (const auto& a : actions_) buttons.push_back({a->title(), kindOf(a->style()), a->isEnabled()});
    backdrop->setCard(makeAlertCard(title_, message_, buttons,
                                    style_ == Style::ActionSheet ? kActionSheetWidth : kAlertWidth,
                                    sharedAs<Object>(), kButtonAction));
}

std::shared_ptr<AlertController> AlertController::create(std::optional<std::string> title,
                                                         std::optional<std::string> message, Style style) {
    return std::make_shared<AlertController>(std::move(title), std::move(message), style);
}

void AlertController::addAction(std::shared_ptr<AlertAction> action) {
    if (!action) return;
    actions_.push_back(std::move(action));
    refreshCard_();
}

std::vector<std::string> AlertController::actionTitles() const {
    std::vector<std::string> out;
    for (const auto& a : actions_) out.push_back(a->title());
    return out;
}

bool AlertController::pressAction(size_t index) {
    if (index >= actions_.size() || !actions_[index]->isEnabled()) return false;
    auto keep = sharedAs<AlertController>();
    auto action = actions_[index];
    // The alert's own buttons always take it away, presenter or not: an alert left on screen
    // would keep every touch from what lies beneath it.
    if (presentingViewController())
        dismissViewControllerAnimated(true);
    else if (isViewLoaded())
        view()->removeFromSuperview();
    if (action->handler_) action->handler_(*action);
    return true;
}

bool AlertController::pressActionWithTitle(const std::string& title) {
    for (size_t i = 0; i < actions_.size(); ++i) {
        if (actions_[i]->title() == title) return pressAction(i);
    }
    return false;
}

namespace {
std::vector<std::shared_ptr<AlertView>>& shown() {
    static std::vector<std::shared_ptr<AlertView>> alerts;
    return alerts;
}
}  // namespace

AlertView::AlertView(std::string title, std::string message, std::shared_ptr<AlertViewDelegate> delegate,
                     std::optional<std::string> cancelButtonTitle, std::vector<std::string> otherButtonTitles)
    : View(Rect{{0, 0}, {270, 150}}), title_(std::move(title)), message_(std::move(message)), delegate_(delegate) {
    if (cancelButtonTitle) {
        cancelIndex_ = 0;
        buttons_.push_back(std::move(*cancelButtonTitle));
    }
    for (auto& t : otherButtonTitles) buttons_.push_back(std::move(t));
    registerAction(kButtonAction, [this](Object* sender) {
        if (int64_t i = alertSenderTag(sender); i >= 0) pressButton(size_t(i));
    });
}

int64_t AlertView::addButtonWithTitle(std::string title) {
    buttons_.push_back(std::move(title));
    if (visible_) build_();
    return int64_t(buttons_.size()) - 1;
}

void AlertView::build_() {
    for (auto& sub : std::vector<std::shared_ptr<View>>(subviews())) sub->removeFromSuperview();
    std::vector<SheetButton> buttons;
    for (size_t i = 0; i < buttons_.size(); ++i)
        buttons.push_back({buttons_[i], int64_t(i) == cancelIndex_ ? SheetButton::Kind::Cancel : SheetButton::Kind::Default});
    auto card = makeAlertCard(title_, message_, buttons, kAlertWidth, sharedAs<Object>(), kButtonAction);
    const Point centre = center();
    setBounds({{0, 0}, card->bounds().size});
    setCenter(centre);
    setBackgroundColor(card->backgroundColor());
    layer()->setCornerRadius(card->layer()->cornerRadius());
    setClipsToBounds(true);
    card->setFrame(bounds());
    addSubview(card);
}

std::string AlertView::buttonTitleAtIndex(size_t index) const {
    return index < buttons_.size() ? buttons_[index] : std::string();
}

void AlertView::show() {
    if (visible_) return;
    auto self = sharedAs<AlertView>();
    if (!self) return;
    visible_ = true;
    shown().push_back(self);
    build_();
    if (Window* w = Window::keyWindow()) {
        Rect b = w->bounds();
        setCenter({b.midX(), b.midY()});
        w->addSubview(self);
    }
}

bool AlertView::pressButton(size_t index) {
    if (!visible_ || index >= buttons_.size()) return false;
    auto self = sharedAs<AlertView>();
    if (auto d = delegate_.lock()) d->alertViewClickedButtonAtIndex(*this, int64_t(index));
    visible_ = false;
    auto& list = shown();
    list.erase(std::remove(list.begin(), list.end(), self), list.end());
    removeFromSuperview();
    return true;
}

std::vector<std::shared_ptr<AlertView>> AlertView::visibleAlerts() { return shown(); }

}  // namespace pf
