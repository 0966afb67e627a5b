/*
 * Implements the container controllers and the table. A NavigationController keeps a stack of
 * child controllers, shows the top one's view in a content view under a NavigationBar, and
 * rebuilds the bar's buttons whenever the top changes. The bar's buttons all route through one
 * registered action to the shown bar items or a back closure. A SplitViewController lays out up to
 * two children as columns. TableView builds its rows from its data source on reloadData, recycles
 * factory-made cells and tracks one selected row, and TableViewController serves its static_ rows
 * as its own data source and delegate.
 */
#include "Platform/UI/Containers.h"

#include <algorithm>

#include "Platform/Foundation/Log.h"
#include "Platform/UI/Gesture.h"
#include "Platform/UI/Touch.h"

namespace pf {

// ---- the controllers' container lookups ----

NavigationController* ViewController::navigationController() const {
    // Walks up the parent chain and returns the nearest navigation ancestor, so a controller
    // inside a split view inside a navigation controller still finds it; the controller itself is
    // not checked.
    for (ViewController* p = parent_; p; p = p->parent_) {
        if (auto* n = dynamic_cast<NavigationController*>(p)) return n;
    }
    return nullptr;
}

SplitViewController* ViewController::splitViewController() const {
    for (ViewController* p = parent_; p; p = p->parent_) {
        if (auto* s = dynamic_cast<SplitViewController*>(p)) return s;
    }
    return nullptr;
}

// ---- NavigationBar / NavigationController ----

namespace {
// The selector that every bar button targets on the bar. The button's tag (0 for left, 1 for
// right) tells the handler which side was pressed.
constexpr const char* kBarButtonAction = "__barButton:";
constexpr double kBarButtonWidth = 100;
constexpr double kBarInset = 8;
}  // namespace

// Starts 320 wide; layoutSubviews places the title and buttons for whatever width the bar is later
// given.
NavigationBar::NavigationBar() : View(Rect{{0, 0}, {320, kHeight}}) {
    titleLabel_ = std::make_shared<Label>();
    titleLabel_->setFont(Font::boldSystemFont(17));
    titleLabel_->setTextAlignment(TextAlignment::Center);
    addSubview(titleLabel_);
    // The left slot prefers a bar item over the back closure; showItems never sets both, since a
    // back button is only made when there is no left item.
    registerAction(kBarButtonAction, [this](Object* sender) {
        auto* button = dynamic_cast<View*>(sender);
        if (!button) return;
        // Holds the bar by a shared reference for the rest of the call, so a press that releases
        // the bar does not destroy it mid-handler.
        auto keep = sharedView();
        if (button->tag() == 0 && leftItem_) leftItem_->press();
        else if (button->tag() == 0 && back_) back_();
        else if (button->tag() == 1 && rightItem_) rightItem_->press();
    });
}

std::shared_ptr<Button> NavigationBar::makeButton_(const std::string& title, int64_t tag, bool enabled, bool bold) {
    auto button = Button::create(Button::Type::System);
    button->setTitle(title, ControlStateNormal);
    button->setTitleColor(tintColor(), ControlStateNormal);
    button->setTitleColor(Color::lightGrayColor(), ControlStateDisabled);
    button->titleLabel()->setFont(bold ? Font::boldSystemFont(17) : Font::systemFont(17));
    button->setEnabled(enabled);
    button->setTag(tag);
    // Targets the bar through its shared pointer, so the bar must be owned by a shared_ptr when
    // buttons are made.
    button->addTarget(sharedAs<Object>(), kBarButtonAction, ControlEventTouchUpInside);
    addSubview(button);
    return button;
}

void NavigationBar::showItems(const std::string& title, std::shared_ptr<BarButtonItem> left,
                              std::shared_ptr<BarButtonItem> right, std::optional<std::string> backTitle,
                              std::function<void()> back) {
    for (auto* b : {&leftButton_, &rightButton_}) {
        if (*b) (*b)->removeFromSuperview();
        b->reset();
    }
    // Detaches the change handlers of the items being replaced, so a later change to an item no
    // longer shown does not refresh this bar.
    for (auto& item : {leftItem_, rightItem_})
        if (item) item->setChangeHandler_(nullptr);
    leftItem_ = std::move(left);
    rightItem_ = std::move(right);
    back_ = nullptr;
    titleLabel_->setText(title);
    // The refresh closure holds the bar weakly, so items that outlive the bar neither keep it
    // alive nor call into it after it is gone.
    std::weak_ptr<Object> weak = weak_from_this();
    auto refresh = [weak] {
        if (auto self = std::static_pointer_cast<NavigationBar>(weak.lock())) self->refreshEnabled_();
    };
    if (leftItem_) {
        leftButton_ = makeButton_(leftItem_->displayTitle(), 0, leftItem_->isEnabled(),
                                  leftItem_->style() == BarButtonItem::Style::Done);
        leftItem_->setChangeHandler_(refresh);
    } else if (backTitle) {
        back_ = std::move(back);
        // The back button shows the title after a single guillemet, e.g. "Settings" becomes "‹
        // Settings", and is never in the Done style.
        leftButton_ = makeButton_("\u2039 " + *backTitle, 0, true, false);
    }
    if (rightItem_) {
        rightButton_ = makeButton_(rightItem_->displayTitle(), 1, rightItem_->isEnabled(),
                                   rightItem_->style() == BarButtonItem::Style::Done);
        rightItem_->setChangeHandler_(refresh);
    }
    // Lays out at once so the new buttons have frames before the next layout pass.
    layoutSubviews();
}

// Only enabled state follows item changes; titles stay as they were when the buttons were made.
void NavigationBar::refreshEnabled_() {
    if (leftButton_ && leftItem_) leftButton_->setEnabled(leftItem_->isEnabled());
    if (rightButton_ && rightItem_) rightButton_->setEnabled(rightItem_->isEnabled());
}

void NavigationBar::layoutSubviews() {
    const Rect b = bounds();
    // Side columns are capped at a quarter of the width: at 320 wide, side is 80, the title spans
    // x 88 to 232 and the right button starts at 232. At 600 wide, side is 100 and the title is
    // 384 wide.
    const double side = std::min(kBarButtonWidth, b.size.width / 4);
    titleLabel_->setFrame({{side + kBarInset, 0}, {std::max(0.0, b.size.width - 2 * (side + kBarInset)), b.size.height}});
    if (leftButton_) leftButton_->setFrame({{kBarInset, 0}, {side, b.size.height}});
    if (rightButton_) rightButton_->setFrame({{b.size.width - kBarInset - side, 0}, {side, b.size.height}});
}

NavigationController::NavigationController(std::shared_ptr<ViewController> root) {
    if (root) {
        // A null root leaves the stack empty, and then performEscape and popping do nothing.
        addChildViewController(root);
        stack_.push_back(root);
        root->didMoveToParentViewController(this);
    }
}

const std::shared_ptr<NavigationBar>& NavigationController::navigationBar() {
    // Created on first request, so the bar can be configured before the view loads.
    if (!bar_) bar_ = std::make_shared<NavigationBar>();
    return bar_;
}

void NavigationController::loadView() {
    Size size = Screen::bounds().size;
    auto root = std::make_shared<View>(Rect{{0, 0}, size});
    auto& bar = navigationBar();
    bar->setFrame({{0, 0}, {size.width, NavigationBar::kHeight}});
    bar->setAutoresizingMask(AutoresizingFlexibleWidth);
    content_ = std::make_shared<View>(Rect{{0, NavigationBar::kHeight}, {size.width, size.height - NavigationBar::kHeight}});
    content_->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    root->addSubview(content_);
    // The bar is added after the content view so it stays above it. The hidden state recorded
    // before loading is then applied, and the top controller is shown.
    root->addSubview(bar);
    setView(root);
    setNavigationBarHidden(barHidden_);
    show_();
}

void NavigationController::setNavigationBarHidden(bool hidden, bool) {
    barHidden_ = hidden;
    // Before the view loads this only records the flag, and loadView applies it. Once loaded, a
    // hidden bar gives the content the full height.
    if (!content_ || !bar_) return;
    bar_->setHidden(hidden);
    Rect b = view()->bounds();
    double top = hidden ? 0 : NavigationBar::kHeight;
    content_->setFrame({{0, top}, {b.size.width, b.size.height - top}});
}

void NavigationController::show_() {
    if (!content_) return;
    ViewController* top = topViewController();
    // Showing the same controller again does nothing, so the bar is rebuilt only when the top
    // actually changes.
    if (top == shown_) return;
    // The old view is removed only if loaded, so popping a controller does not force its view to
    // load.
    if (shown_ && shown_->isViewLoaded()) shown_->view()->removeFromSuperview();
    shown_ = top;
    if (!top) return;
    const auto& v = top->view();
    v->setFrame(content_->bounds());
    v->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    content_->addSubview(v);
    updateNavigationBar();
}

bool NavigationController::performEscape() {
    ViewController* top = topViewController();
    if (!top) return false;
    // Escape pops when there is something beneath and the back button is not hidden. Otherwise it
    // presses the first enabled Cancel or Done item, left before right, and returns false when
    // nothing applies.
    if (stack_.size() > 1 && !top->navigationItem().hidesBackButton) {
        popViewControllerAnimated(true);
        return true;
    }
    const NavigationItem& item = top->navigationItem();
    for (const auto& bar : {item.leftBarButtonItem, item.rightBarButtonItem}) {
        if (!bar || !bar->isEnabled()) continue;
        const auto kind = bar->systemItem();
        if (kind == BarButtonItem::SystemItem::Cancel || kind == BarButtonItem::SystemItem::Done) {
            bar->press();
            return true;
        }
    }
    return false;
}

void NavigationController::updateNavigationBar() {
    ViewController* top = topViewController();
    if (!top || !bar_) return;
    NavigationItem& item = top->navigationItem();
    std::optional<std::string> backTitle;
    if (stack_.size() > 1 && !item.hidesBackButton) {
        ViewController* beneath = stack_[stack_.size() - 2].get();
        const auto& backItem = beneath->navigationItem().backBarButtonItem;
        // Back title order: the item beneath's back item title if non-empty, then the title of the
        // controller beneath, then "Back".
        backTitle = backItem && !backItem->displayTitle().empty() ? backItem->displayTitle()
                    : !beneath->title().empty()                    ? beneath->title()
                                                                   : std::string("Back");
    }
    std::weak_ptr<Object> weak = weak_from_this();
    // The bar title prefers the navigation item's title over the controller's. The back closure
    // holds the controller weakly, so the bar does not keep it alive.
    bar_->showItems(item.title.empty() ? top->title() : item.title, item.leftBarButtonItem, item.rightBarButtonItem,
                    backTitle, [weak] {
                        if (auto self = std::static_pointer_cast<NavigationController>(weak.lock()))
                            self->popViewControllerAnimated(true);
                    });
}

void NavigationController::pushViewController(const std::shared_ptr<ViewController>& vc, bool) {
    // Null and already-stacked controllers are ignored, so a controller appears at most once.
    if (!vc || std::find(stack_.begin(), stack_.end(), vc) != stack_.end()) return;
    addChildViewController(vc);
    stack_.push_back(vc);
    vc->didMoveToParentViewController(this);
    show_();
}

std::shared_ptr<ViewController> NavigationController::popViewControllerAnimated(bool) {
    // The root is never popped: with one or no entries this returns nullptr.
    if (stack_.size() <= 1) return nullptr;
    auto top = stack_.back();
    stack_.pop_back();
    top->willMoveToParentViewController(nullptr);
    // show_ runs while the popped controller is still a child, removing its view and putting the
    // new top in place before it is detached from its parent.
    show_();
    top->removeFromParentViewController();
    return top;
}

void NavigationController::popToRootViewControllerAnimated(bool animated) {
    while (stack_.size() > 1) popViewControllerAnimated(animated);
}

void NavigationController::setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers, bool) {
    auto old = stack_;
    stack_.clear();
    for (auto& vc : controllers) {
        // The new stack drops nulls and repeats, keeping the first occurrence.
        if (vc && std::find(stack_.begin(), stack_.end(), vc) == stack_.end()) stack_.push_back(vc);
    }
    for (auto& vc : old) {
        if (std::find(stack_.begin(), stack_.end(), vc) != stack_.end()) continue;
        vc->willMoveToParentViewController(nullptr);
        // Clearing shown_ keeps show_ from comparing against or removing a controller that has
        // already left the stack.
        if (vc.get() == shown_) {
            if (vc->isViewLoaded()) vc->view()->removeFromSuperview();
            shown_ = nullptr;
        }
        vc->removeFromParentViewController();
    }
    for (auto& vc : stack_) {
        // Controllers that were already children stay as they are; only newcomers are adopted.
        if (vc->parentViewController() == this) continue;
        addChildViewController(vc);
        vc->didMoveToParentViewController(this);
    }
    show_();
}

// ---- SplitViewController ----

void SplitViewController::setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers) {
    // Controllers missing from the new list are detached and their loaded views removed before the
    // list is replaced. Nulls in the new list are skipped.
    for (auto& vc : controllers_) {
        if (std::find(controllers.begin(), controllers.end(), vc) != controllers.end()) continue;
        vc->willMoveToParentViewController(nullptr);
        if (vc->isViewLoaded()) vc->view()->removeFromSuperview();
        vc->removeFromParentViewController();
    }
    controllers_.clear();
    for (auto& vc : controllers) {
        if (!vc) continue;
        controllers_.push_back(vc);
        if (vc->parentViewController() != this) {
            addChildViewController(vc);
            vc->didMoveToParentViewController(this);
        }
    }
    arrange_();
}

void SplitViewController::setPreferredDisplayMode(DisplayMode mode) {
    // Each setter re-arranges at once; before the view loads, arrange_ does nothing.
    preferred_ = mode;
    arrange_();
}

void SplitViewController::setMinimumPrimaryColumnWidth(double width) {
    minimumPrimary_ = width;
    arrange_();
}

void SplitViewController::setMaximumPrimaryColumnWidth(double width) {
    maximumPrimary_ = width;
    arrange_();
}

double SplitViewController::primaryColumnWidth() const {
    double w = kPrimaryColumnWidth;
    // A negative limit means it is unset. The maximum is applied before the minimum, so the
    // minimum wins: with a maximum of 200 and a minimum of 250, w is 250. It is then cut to the
    // view's width (240 if the view is 240 wide) and never goes below 0.
    if (maximumPrimary_ >= 0) w = std::min(w, maximumPrimary_);
    if (minimumPrimary_ >= 0) w = std::max(w, minimumPrimary_);
    // isViewLoaded is checked first, so calling the non-const view() here does not load the view.
    if (isViewLoaded()) w = std::min(w, const_cast<SplitViewController*>(this)->view()->bounds().size.width);
    return std::max(0.0, w);
}

SplitViewController::DisplayMode SplitViewController::displayMode() const {
    // Automatic resolves to AllVisible.
    return preferred_ == DisplayMode::Automatic ? DisplayMode::AllVisible : preferred_;
}

void SplitViewController::loadView() {
    setView(std::make_shared<View>(Rect{{0, 0}, Screen::bounds().size}));
    arrange_();
}

void SplitViewController::arrange_() {
    if (!isViewLoaded()) return;
    const auto& root = view();
    Rect b = root->bounds();
    bool primaryShown = displayMode() != DisplayMode::PrimaryHidden;
    double w = primaryColumnWidth();
    // Only the first two controllers are placed. With a primary width of 320 in a 1024-wide view
    // in AllVisible, the secondary spans x 320 to 1024. In other modes it takes the full width
    // from 0.
    for (size_t i = 0; i < controllers_.size() && i < 2; ++i) {
        const auto& v = controllers_[i]->view();
        if (i == 0) {
            v->setFrame({{0, 0}, {w, b.size.height}});
            v->setHidden(!primaryShown);
        } else {
            double x = displayMode() == DisplayMode::AllVisible ? w : 0;
            v->setFrame({{x, 0}, {b.size.width - x, b.size.height}});
        }
        // Views already in the root are not re-added, so repeated arranging only moves them.
        if (v->superview() != root.get()) root->addSubview(v);
    }
}

// ---- ScrollView ----

void ScrollView::setZoomScale(double scale, bool) { zoom_ = std::clamp(scale, minZoom_, std::max(minZoom_, maxZoom_)); }

void installDragScrolling(const std::shared_ptr<ScrollView>& scrollView) {
    // The shared start point persists between calls of the action and is reset at each Began.
    // Every later call recomputes the offset from it rather than adding steps.
    auto start = std::make_shared<Point>();
    ScrollView* sv = scrollView.get();
    scrollView->registerAction("__scroll:", [sv, start](Object* sender) {
        auto* pan = dynamic_cast<PanGestureRecognizer*>(sender);
        if (!pan || !sv->isScrollEnabled()) return;
        if (pan->state() == GestureRecognizer::State::Began) *start = sv->contentOffset();
        const Point moved = pan->translationInView(sv);
        const Size room{std::max(0.0, sv->contentSize().width - sv->bounds().size.width),
                        std::max(0.0, sv->contentSize().height - sv->bounds().size.height)};
        // Dragging moves the content against the finger, clamped to what overflows. With content
        // 1000 tall in bounds 400, starting at y 100, a drag of 150 downward gives -50, which is
        // clamped to 0.
        sv->setContentOffset({std::clamp(start->x - moved.x, 0.0, room.width),
                              std::clamp(start->y - moved.y, 0.0, room.height)});
    });
    scrollView->addGestureRecognizer(std::make_shared<PanGestureRecognizer>(scrollView, "__scroll:"));
}

// ---- TableViewCell ----

TableViewCell::TableViewCell(Style style, std::string reuseIdentifier)
    : View(Rect{{0, 0}, {320, kDefaultHeight}}), style_(style), reuseIdentifier_(std::move(reuseIdentifier)) {
    // The content view tracks the cell's size. The detail label exists only for non-default
    // styles, so code touching it must check for null.
    content_ = std::make_shared<View>(bounds());
    content_->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    addSubview(content_);
    imageView_ = std::make_shared<ImageView>();
    content_->addSubview(imageView_);
    textLabel_ = std::make_shared<Label>();
    content_->addSubview(textLabel_);
    if (style_ != Style::Default) {
        detailTextLabel_ = std::make_shared<Label>();
        detailTextLabel_->setTextColor(Color::grayColor());
        content_->addSubview(detailTextLabel_);
    }
    setBackgroundColor(Color::whiteColor());
    // Created here but only added to the cell while it is selected.
    selectedBackground_ = std::make_shared<View>(bounds());
    selectedBackground_->setBackgroundColor(defaultSelectedBackgroundColor());
}

void TableViewCell::setSelectedBackgroundView(std::shared_ptr<View> view) {
    if (selectedBackground_ == view) return;
    // The old background is removed only if it is in this cell, and a selected cell installs the
    // new one at once.
    if (selectedBackground_ && selectedBackground_->superview() == this) selectedBackground_->removeFromSuperview();
    selectedBackground_ = std::move(view);
    if (selected_) setSelected(true);
}

void TableViewCell::setSelected(bool on, bool) {
    selected_ = on;
    if (selectedBackground_) {
        if (on) {
            selectedBackground_->setFrame(bounds());
            selectedBackground_->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
            // Inserted at index 0, beneath the content view, so the selection colour shows behind
            // the labels.
            insertSubview(selectedBackground_, 0);
        } else if (selectedBackground_->superview() == this) {
            selectedBackground_->removeFromSuperview();
        }
    }
    textLabel_->setHighlighted(on);
    if (detailTextLabel_) detailTextLabel_->setHighlighted(on);
    imageView_->setHighlighted(on);
    setNeedsDisplay();
}

// Recycled cells come back unselected.
void TableViewCell::prepareForReuse() { setSelected(false); }

void TableViewCell::setAccessoryView(std::shared_ptr<View> view) {
    if (accessory_ == view) return;
    if (accessory_) accessory_->removeFromSuperview();
    accessory_ = std::move(view);
    if (accessory_) addSubview(accessory_);
    setNeedsLayout();
}

void TableViewCell::layoutSubviews() {
    Rect b = bounds();
    double right = b.size.width - 15;
    if (accessory_) {
        Size s = accessory_->bounds().size;
        // The accessory keeps its own size and is right-aligned 15 from the edge, centred
        // vertically. At 320 wide with a 24-wide accessory, it sits at x 281 and the content view
        // shrinks to 286.
        accessory_->setFrame({{right - s.width, b.midY() - s.height / 2}, s});
        right -= s.width + 10;
    }
    content_->setFrame({{0, 0}, {right + 15, b.size.height}});
    // An image sits at the leading edge, and the text moves past it.
    double left = 15;
    if (imageView_ && imageView_->image()) {
        Size i = imageView_->image()->size();
        imageView_->setFrame({{left, b.midY() - i.height / 2}, i});
        left += i.width + 15;
    } else if (imageView_) {
        // With no image, the image view collapses to an empty frame so it takes no space.
        imageView_->setFrame({});
    }
    Size t = textLabel_->sizeThatFits({});
    // Subtitle stacks the text just above the middle and the detail just below. Other styles
    // centre the text and right-align any detail at the content's right edge.
    if (style_ == Style::Subtitle && detailTextLabel_) {
        Size d = detailTextLabel_->sizeThatFits({});
        textLabel_->setFrame({{left, b.midY() - t.height}, t});
        detailTextLabel_->setFrame({{left, b.midY()}, d});
    } else {
        textLabel_->setFrame({{left, b.midY() - t.height / 2}, t});
        if (detailTextLabel_) {
            Size d = detailTextLabel_->sizeThatFits({});
            detailTextLabel_->setFrame({{right - d.width, b.midY() - d.height / 2}, d});
        }
    }
}

// ---- TableView ----

TableView::TableView(const Rect& frame, Style style) : ScrollView(frame), style_(style) {
    // Only grouped tables set a background colour here.
    if (style_ == Style::Grouped) setBackgroundColor(groupedBackgroundColor());
}

void TableView::registerCellFactory(std::string reuseIdentifier, CellFactory factory) {
    // Registering the same identifier again replaces the factory.
    factories_[std::move(reuseIdentifier)] = std::move(factory);
}

std::shared_ptr<TableViewCell> TableView::dequeueReusableCell(const std::string& identifier, const IndexPath&) {
    auto pool = reusable_.find(identifier);
    // Pooled cells are reused last-in first-out and reset before they are returned; the factory
    // runs only when the pool is empty.
    if (pool != reusable_.end() && !pool->second.empty()) {
        auto cell = std::move(pool->second.back());
        pool->second.pop_back();
        cell->prepareForReuse();
        return cell;
    }
    auto it = factories_.find(identifier);
    if (it == factories_.end() || !it->second) {
        logError(__func__, "unable to dequeue a cell with identifier %s - must register a class for the identifier",
                 identifier.c_str());
        return nullptr;
    }
    return it->second(identifier);
}

size_t TableView::reusableCellCount(const std::string& identifier) const {
    auto it = reusable_.find(identifier);
    return it == reusable_.end() ? 0 : it->second.size();
}

void TableView::reloadData() {
    // Any reload clears pending_, so updates batched before a direct reloadData do not trigger a
    // second one at endUpdates.
    ++reloads_;
    pending_ = false;
    for (auto& section : rows_) {
        for (auto& [cell, rect] : section) {
            if (!cell) continue;
            if (cell->superview() == this) cell->removeFromSuperview();
            // Only cells this table made are taken back; a data source's own cells stay its own.
            if (factories_.count(cell->reuseIdentifier())) reusable_[cell->reuseIdentifier()].push_back(cell);
        }
    }
    rows_.clear();
    auto ds = dataSource();
    auto dg = delegate();
    double y = 0;
    double w = bounds().size.width;
    if (ds) {
        size_t sections = ds->numberOfSectionsInTableView(*this);
        for (size_t s = 0; s < sections; ++s) {
            rows_.emplace_back();
            // Grouped tables add the gap before each section. Two sections of two 44-point rows
            // give a content height of 2 gaps plus 176.
            if (style_ == Style::Grouped) y += kGroupedSectionGap;
            size_t n = ds->numberOfRowsInSection(*this, s);
            for (size_t r = 0; r < n; ++r) {
                IndexPath ip{s, r};
                auto cell = ds->cellForRowAtIndexPath(*this, ip);
                double h = dg ? dg->heightForRowAtIndexPath(*this, ip) : TableViewCell::kDefaultHeight;
                Rect rect{{0, y}, {w, h}};
                // A null cell still takes its row's rect, so index paths and hit-testing stay
                // aligned with the data source.
                if (cell) {
                    cell->setFrame(rect);
                    addSubview(cell);
                }
                rows_.back().emplace_back(cell, rect);
                y += h;
            }
        }
    }
    setContentSize({w, y});
    // The selection survives a reload only if its row still has a cell; otherwise it is dropped.
    if (selected_) {
        if (auto cell = cellForRowAtIndexPath(*selected_)) {
            cell->setSelected(true);
        } else {
            selected_.reset();
        }
    }
}

void TableView::didMoveToSuperview() {
    ScrollView::didMoveToSuperview();
    // Drag scrolling is installed once, the first time the table gets a superview, and stays after
    // it is removed.
    if (dragScrolling_ || !superview()) return;
    auto self = std::dynamic_pointer_cast<ScrollView>(weak_from_this().lock());
    if (!self) return;  // not shared: nothing can hold its recogniser's target
    dragScrolling_ = true;
    installDragScrolling(self);
}

void TableView::layoutSubviews() {
    ScrollView::layoutSubviews();
    const double w = bounds().size.width;
    for (auto& section : rows_) {
        for (auto& [cell, rect] : section) {
            // Only widths follow the bounds; heights and y positions stay as the last reload set
            // them.
            if (rect.size.width == w) continue;
            rect.size.width = w;
            if (cell && cell->superview() == this) cell->setFrame(rect);
        }
    }
    if (contentSize().width != w) setContentSize({w, contentSize().height});
}

std::shared_ptr<TableViewCell> TableView::cellForRowAtIndexPath(const IndexPath& ip) const {
    // Out-of-range index paths give nullptr, just as a row whose data source returned no cell
    // does.
    if (ip.section >= rows_.size() || ip.row >= rows_[ip.section].size()) return nullptr;
    return rows_[ip.section][ip.row].first;
}

Rect TableView::rectForRowAtIndexPath(const IndexPath& ip) const {
    if (ip.section >= rows_.size() || ip.row >= rows_[ip.section].size()) return {};
    return rows_[ip.section][ip.row].second;
}

std::optional<IndexPath> TableView::indexPathForRowAtPoint(Point p) const {
    for (size_t s = 0; s < rows_.size(); ++s) {
        for (size_t r = 0; r < rows_[s].size(); ++r) {
            // A linear scan in the table's own coordinates; the first row whose rect contains the
            // point wins.
            if (rows_[s][r].second.contains(p)) return IndexPath{s, r};
        }
    }
    return std::nullopt;
}

void TableView::selectRowAtIndexPath(const IndexPath& ip, bool) {
    // The previous row is deselected even when the new index path has no cell, which leaves
    // nothing selected.
    if (selected_) {
        if (auto c = cellForRowAtIndexPath(*selected_)) c->setSelected(false);
    }
    auto cell = cellForRowAtIndexPath(ip);
    if (!cell) {
        selected_.reset();
        return;
    }
    selected_ = ip;
    cell->setSelected(true);
}

void TableView::deselectRowAtIndexPath(const IndexPath& ip, bool) {
    if (auto c = cellForRowAtIndexPath(ip)) c->setSelected(false);
    if (selected_ == ip) selected_.reset();
}

void TableView::beginUpdates() { ++updateDepth_; }

void TableView::endUpdates() {
    // Unmatched endUpdates calls are ignored. Only the outermost end reloads, and only if
    // something changed inside.
    if (updateDepth_ == 0) return;
    if (--updateDepth_ == 0 && pending_) reloadData();
}

void TableView::changed_() {
    // Inside an update block changes are batched into one later reload; outside one they reload at
    // once.
    if (updateDepth_ > 0) {
        pending_ = true;
    } else {
        reloadData();
    }
}

// Any section insert or delete reloads the whole table.
void TableView::insertSections(const std::vector<size_t>&, RowAnimation) { changed_(); }
void TableView::deleteSections(const std::vector<size_t>&, RowAnimation) { changed_(); }

void TableView::touchesEnded(const TouchSet& touches, const Event*) {
    if (touches.empty()) return;
    // Only the first touch in the set picks the row. The row is selected before the delegate hears
    // of it, so the delegate sees it selected.
    auto ip = indexPathForRowAtPoint((*touches.begin())->locationInView(this));
    if (!ip) return;
    selectRowAtIndexPath(*ip, false);
    if (auto d = delegate()) d->didSelectRowAtIndexPath(*this, *ip);
}

// ---- TableViewController ----

TableViewController::TableViewController(std::string nibName) : ViewController(std::move(nibName)) {}

// Returns nullptr when the view is not a TableView.
std::shared_ptr<TableView> TableViewController::tableView() { return std::dynamic_pointer_cast<TableView>(view()); }

void TableViewController::setTableView(std::shared_ptr<TableView> table) {
    if (!table) return;
    setView(table);
    // The controller becomes source and delegate only when it is owned by a shared_ptr; otherwise
    // the table keeps its previous ones.
    if (auto self = sharedAs<TableViewController>()) {
        table->setDataSource(self);
        table->setDelegate(self);
    }
}

void TableViewController::loadView() {
    ViewController::loadView();
    // The base view is kept only if it is already a table; any other view is replaced by a
    // screen-sized table.
    if (!dynamic_cast<TableView*>(view().get())) {
        setView(std::make_shared<TableView>(Rect{{0, 0}, Screen::bounds().size}));
    }
    auto table = std::static_pointer_cast<TableView>(view());
    if (auto self = sharedAs<TableViewController>()) {
        table->setDataSource(self);
        table->setDelegate(self);
    }
}

void TableViewController::viewDidLoad() { tableView()->reloadData(); }

size_t TableViewController::numberOfSectionsInTableView(TableView&) { return static_.size(); }

size_t TableViewController::numberOfRowsInSection(TableView&, size_t section) {
    return section < static_.size() ? static_[section].size() : 0;
}

std::shared_ptr<TableViewCell> TableViewController::cellForRowAtIndexPath(TableView&, const IndexPath& ip) {
    // An index path outside static_ gets a fresh blank cell each time, never nullptr.
    if (ip.section >= static_.size() || ip.row >= static_[ip.section].size()) return std::make_shared<TableViewCell>();
    return static_[ip.section][ip.row].cell;
}

double TableViewController::heightForRowAtIndexPath(TableView&, const IndexPath& ip) {
    // Out-of-range rows get the default cell height.
    if (ip.section >= static_.size() || ip.row >= static_[ip.section].size()) return TableViewCell::kDefaultHeight;
    return static_[ip.section][ip.row].height;
}

}  // namespace pf
