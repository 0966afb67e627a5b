/*
 * Draws alerts and action sheets with makeAlertCard on a SheetBackdrop. Each card button fires
 * kButtonAction, and the handler takes the sender view's tag as the button's index.
 * AlertController builds its backdrop in loadView and rebuilds the card whenever an action is
 * added. pressAction dismisses the alert first and then runs the handler. AlertView keeps every
 * shown alert in a process-wide list: present_ adds an alert and lays a backdrop over the window,
 * remove_ takes it back out, and takeDownAlerts_ removes the alerts of a leaving controller and
 * tells their delegates alertViewCancel.
 */
#include "Platform/UI/Alert.h"

#include <algorithm>
#include <utility>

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
// What an alert lays over the window around it.
Color alertWash() { return Color::white(0, 0.4); }

SheetButton::Kind kindOf(AlertAction::Style style) {
    switch (style) {
        case AlertAction::Style::Cancel: return SheetButton::Kind::Cancel;
        case AlertAction::Style::Destructive: return SheetButton::Kind::Destructive;
        default: return SheetButton::Kind::Default;
    }
}

// A sender that is not a View gives -1, which both registered handlers ignore.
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
        sheet ? Color::white(0, 0.1) : alertWash());
    if (sheet) {
        // The sheet is anchored only when a source view was set; otherwise it stays where the
        // anchored placement leaves it.
        if (auto source = popoverPresentationController().sourceView()) backdrop->setAnchor(source, sourceRect(), popoverPresentationController().permittedArrowDirections());
        // A touch beside the sheet answers as its cancel action does; without one it only closes.
        std::weak_ptr<Object> weak = weak_from_this();
        // The capture is weak because the backdrop becomes this controller's view. A strong
        // capture would make the controller own itself through that view.
        backdrop->setOutsideTap([weak] {
            auto self = std::static_pointer_cast<AlertController>(weak.lock());
            if (!self) return;
            for (size_t i = 0; i < self->actions_.size(); ++i) {
                if (self->actions_[i]->style() == AlertAction::Style::Cancel) {
                    self->pressAction(i);
                    return;
                }
            }
            // With neither a cancel action nor a presenter, the touch changes nothing.
            if (self->presentingViewController()) self->dismissViewControllerAnimated(true);
        });
    }
    setView(backdrop);
    refreshCard_();
}

void AlertController::refreshCard_() {
    // Before the view loads there is no backdrop, so addAction only stores the action, and
    // loadView builds the card from all the actions later.
    auto* backdrop = dynamic_cast<SheetBackdrop*>(isViewLoaded() ? view().get() : nullptr);
    if (!backdrop) return;
    std::vector<SheetButton> buttons;
    // The buttons follow the order of actions_, the same order whose indices pressAction takes.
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
    // A disabled action neither dismisses the alert nor runs its handler.
    if (index >= actions_.size() || !actions_[index]->isEnabled()) return false;
    // Dismissal may drop another owner of this controller. Holding it here, along with the action
    // itself, keeps both alive until the handler has run.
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
        // When titles repeat, only the first matching action can be pressed.
        if (actions_[i]->title() == title) return pressAction(i);
    }
    return false;
}

namespace {
// Never destroyed: controllers held until the process ends (the application's own) ask it from
// their destructors while the exit handlers run, after a destroyed static would be gone.
std::vector<std::shared_ptr<AlertView>>& shown() {
    static auto* alerts = new std::vector<std::shared_ptr<AlertView>>;
    return *alerts;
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
    // While hidden, only the title is stored, because present_ builds the card anyway. The return
    // value is the new index: with a cancel button and two others, the next button gets 3.
    if (visible_) build_();
    return int64_t(buttons_.size()) - 1;
}

void AlertView::build_() {
    // The loop works on a copy, because removing a subview changes the list it walks.
    for (auto& sub : std::vector<std::shared_ptr<View>>(subviews())) sub->removeFromSuperview();
    std::vector<SheetButton> buttons;
    for (size_t i = 0; i < buttons_.size(); ++i)
        buttons.push_back({buttons_[i], int64_t(i) == cancelIndex_ ? SheetButton::Kind::Cancel : SheetButton::Kind::Default});
    auto card = makeAlertCard(title_, message_, buttons, kAlertWidth, sharedAs<Object>(), kButtonAction);
    // The view takes on the card's size, colour and corner radius so that it looks like the card
    // it holds.
    setBounds({{0, 0}, card->bounds().size});
    setBackgroundColor(card->backgroundColor());
    layer()->setCornerRadius(card->layer()->cornerRadius());
    setClipsToBounds(true);
    card->setFrame(bounds());
    addSubview(card);
    // The backdrop centres it again at its new size.
    if (backdrop_) backdrop_->setNeedsLayout();
}

std::string AlertView::buttonTitleAtIndex(size_t index) const {
    return index < buttons_.size() ? buttons_[index] : std::string();
}

void AlertView::show(ViewController& owner) { present_(&owner); }

void AlertView::show() {
    Window* w = Window::keyWindow();
    present_(w ? w->rootViewController() : nullptr);
}

void AlertView::present_(ViewController* owner) {
    // A second show while already visible is ignored.
    if (visible_) return;
    auto self = sharedAs<AlertView>();
    Window* w = owner && owner->isViewLoaded() ? owner->view()->window() : nullptr;
    if (!w) w = Window::keyWindow();
    // With an owner but no window, the alert still counts as shown for that owner (see
    // isShowingAlertFor and takeDownAlerts_), but nothing is added to a window.
    if (!self || (!owner && !w)) return;
    visible_ = true;
    if (owner) owner_ = owner->weak_from_this();
    // The raw pointer allows matching by address even after the owner is released; owner_ tells
    // whether the owner still lives.
    ownerRaw_ = owner;
    // The list holds the alert strongly, so it lives while shown even if the caller dropped it.
    shown().push_back(self);
    build_();
    // Held as an alert controller is: centred on a dimmed backdrop that covers the window at
    // every size and keeps its touches.
    backdrop_ = std::make_shared<SheetBackdrop>(self, SheetBackdrop::Placement::Centre, alertWash());
    if (w) {
        backdrop_->setFrame(w->bounds());
        w->addSubview(backdrop_);
    }
}

void AlertView::remove_() {
    // self keeps this alert alive through the erase, since the list may have held its last
    // reference.
    auto self = sharedAs<AlertView>();
    visible_ = false;
    owner_.reset();
    ownerRaw_ = nullptr;
    auto& list = shown();
    list.erase(std::remove(list.begin(), list.end(), self), list.end());
    removeFromSuperview();
    if (auto backdrop = std::exchange(backdrop_, nullptr)) backdrop->removeFromSuperview();
}

bool AlertView::pressButton(size_t index) {
    if (!visible_ || index >= buttons_.size()) return false;
    auto self = sharedAs<AlertView>();
    // The delegate hears the press before removal, so isVisible() is still true inside the
    // callback.
    if (auto d = delegate_.lock()) d->alertViewClickedButtonAtIndex(*this, int64_t(index));
    remove_();
    return true;
}

std::vector<std::shared_ptr<AlertView>> AlertView::visibleAlerts() { return shown(); }

bool AlertView::isShowingAlertFor(const ViewController& vc) {
    // The comparison is by address alone, so an alert whose owner has been released still matches
    // that address.
    return std::any_of(shown().begin(), shown().end(), [&](const auto& a) { return a->ownerRaw_ == &vc; });
}

namespace {

// Whether `c` lies within `vc`: one of its children or presented controllers at any depth, or a
// controller whose view lies in `vc`'s view (a page shown without being a child).
bool liesWithin(ViewController& c, const ViewController& vc) {
    // The walk climbs to the parent when there is one, and to the presenter otherwise, until it
    // reaches the top.
    for (ViewController* at = &c; at;
         at = at->parentViewController() ? at->parentViewController() : at->presentingViewController())
        if (at == &vc) return true;
    return c.isViewLoaded() && vc.isViewLoaded() &&
           c.view()->isDescendantOf(const_cast<ViewController&>(vc).view().get());
}

}  // namespace

bool AlertView::takeDownAlerts_(const ViewController& vc, bool within) {
    // Alerts are collected first and removed afterwards, because remove_ erases from shown(),
    // which the first loop walks.
    std::vector<std::shared_ptr<AlertView>> leaving;
    for (const auto& alert : shown()) {
        // Alerts shown with no owner, only over the key window, are never taken down here.
        if (!alert->ownerRaw_) continue;
        bool goes = alert->ownerRaw_ == &vc;
        if (!goes && within) {
            // The owner is asked only while it lives; one being released is matched by address.
            auto owner = alert->owner_.lock();
            goes = owner && liesWithin(*alert->ownerRaw_, vc);
        }
        if (goes) leaving.push_back(alert);
    }
    for (const auto& alert : leaving) {
        // The delegate is locked before remove_, so it is told of the cancel once the alert has
        // left the screen.
        auto delegate = alert->delegate_.lock();
        alert->remove_();
        if (delegate) delegate->alertViewCancel(*alert);
    }
    return !leaving.empty();
}

}  // namespace pf
