// Container controllers and the views they are made of: navigation stacks, split views, scroll
// views and tables.
//
// A navigation controller shows its top controller under a 44-point bar; every controller on
// the stack is its child. A split view shows its first controller in a 320-point column beside
// the second; the primary column's width can be held within a range. A table asks its data
// source for sections, rows, cells and heights when it reloads, stacks the cells top to bottom
// (the grouped style puts a gap above each section), and tells its delegate when a touch lifts on
// a row. Cells made from a registered class are taken back at each reload and handed out again by
// their reuse identifier; a selected cell shows its selected background and highlights its labels.
// A table controller is its table's data source and delegate and, by default, answers from the
// static sections its layout gave it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/UI/Controls.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/ViewController.h"

namespace pf {

// Shows the top page's title in the middle, its left bar button (else, when a page lies beneath,
// a back button) and its right bar button; their taps press the items or go back.
class NavigationBar : public View {
public:
    static constexpr double kHeight = 44;
    NavigationBar();
    const char* className() const override { return "NavigationBar"; }

    // What the bar shows; `backTitle` set: a back button with it that runs `back`.
    void showItems(const std::string& title, std::shared_ptr<BarButtonItem> left, std::shared_ptr<BarButtonItem> right,
                   std::optional<std::string> backTitle, std::function<void()> back);
    const std::shared_ptr<Label>& titleLabel() const { return titleLabel_; }
    // The buttons shown, nullptr when none: the left item's or the back button, and the right item's.
    const std::shared_ptr<Button>& leftButton() const { return leftButton_; }
    const std::shared_ptr<Button>& rightButton() const { return rightButton_; }
    void layoutSubviews() override;
    bool isTranslucent() const { return translucent_; }
    void setTranslucent(bool on) { translucent_ = on; }
    const std::shared_ptr<const Image>& backgroundImage() const { return background_; }
    void setBackgroundImage(std::shared_ptr<const Image> image) { background_ = std::move(image); }
    const std::shared_ptr<const Image>& shadowImage() const { return shadow_; }
    void setShadowImage(std::shared_ptr<const Image> image) { shadow_ = std::move(image); }

private:
    std::shared_ptr<Button> makeButton_(const std::string& title, int64_t tag, bool enabled, bool bold);
    void refreshEnabled_();

    bool translucent_ = true;
    std::shared_ptr<const Image> background_;
    std::shared_ptr<const Image> shadow_;
    std::shared_ptr<Label> titleLabel_;
    std::shared_ptr<Button> leftButton_;
    std::shared_ptr<Button> rightButton_;
    std::shared_ptr<BarButtonItem> leftItem_;
    std::shared_ptr<BarButtonItem> rightItem_;
    std::function<void()> back_;
};

class NavigationController : public ViewController {
public:
    explicit NavigationController(std::shared_ptr<ViewController> root = nullptr);
    const char* className() const override { return "NavigationController"; }

    const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return stack_; }
    ViewController* topViewController() const { return stack_.empty() ? nullptr : stack_.back().get(); }
    void pushViewController(const std::shared_ptr<ViewController>& controller, bool animated);
    // The popped controller; nothing when only the root is left.
    std::shared_ptr<ViewController> popViewControllerAnimated(bool animated);
    void popToRootViewControllerAnimated(bool animated);
    void setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers, bool animated);

    const std::shared_ptr<NavigationBar>& navigationBar();
    bool isNavigationBarHidden() const { return barHidden_; }
    void setNavigationBarHidden(bool hidden, bool animated = false);

    void loadView() override;

    // Shows the top page's items on the bar again (a page changed them after it appeared).
    void updateNavigationBar();
    // Escape goes back a page as the bar's back button does; on the first page it presses the
    // page's Cancel (left) or Done (right) item.
    bool performEscape() override;

private:
    void show_();
    std::vector<std::shared_ptr<ViewController>> stack_;
    std::shared_ptr<NavigationBar> bar_;
    std::shared_ptr<View> content_;
    ViewController* shown_ = nullptr;
    bool barHidden_ = false;
};

class SplitViewController : public ViewController {
public:
    enum class DisplayMode { Automatic = 0, PrimaryHidden = 1, AllVisible = 2, PrimaryOverlay = 3 };
    static constexpr double kPrimaryColumnWidth = 320;
    // A width bound left to the split view.
    static constexpr double kAutomaticDimension = -1;

    const char* className() const override { return "SplitViewController"; }
    const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return controllers_; }
    // The first is the primary column, the second the detail.
    void setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers);
    DisplayMode preferredDisplayMode() const { return preferred_; }
    void setPreferredDisplayMode(DisplayMode mode);
    DisplayMode displayMode() const;
    // The primary column is kPrimaryColumnWidth wide, held within these bounds (the minimum wins
    // when they cross), and never wider than the split view.
    double minimumPrimaryColumnWidth() const { return minimumPrimary_; }
    void setMinimumPrimaryColumnWidth(double width);
    double maximumPrimaryColumnWidth() const { return maximumPrimary_; }
    void setMaximumPrimaryColumnWidth(double width);
    double primaryColumnWidth() const;

    void loadView() override;
    void viewDidLayoutSubviews() override { arrange_(); }

private:
    void arrange_();
    double minimumPrimary_ = kAutomaticDimension;
    double maximumPrimary_ = kAutomaticDimension;
    std::vector<std::shared_ptr<ViewController>> controllers_;
    DisplayMode preferred_ = DisplayMode::Automatic;
};

class ScrollView : public View {
public:
    using View::View;
    const char* className() const override { return "ScrollView"; }
    Size contentSize() const { return contentSize_; }
    void setContentSize(Size s) { contentSize_ = s; }
    Point contentOffset() const { return bounds().origin; }
    void setContentOffset(Point p, bool animated = false) { setBounds({p, bounds().size}); }
    double zoomScale() const { return zoom_; }
    // Clamped between the minimum and the maximum.
    void setZoomScale(double scale, bool animated = false);
    double minimumZoomScale() const { return minZoom_; }
    void setMinimumZoomScale(double s) { minZoom_ = s; }
    double maximumZoomScale() const { return maxZoom_; }
    void setMaximumZoomScale(double s) { maxZoom_ = s; }
    bool isScrollEnabled() const { return scrollEnabled_; }
    void setScrollEnabled(bool on) { scrollEnabled_ = on; }

private:
    Size contentSize_;
    double zoom_ = 1;
    double minZoom_ = 1;
    double maxZoom_ = 1;
    bool scrollEnabled_ = true;
};

// A finger dragging the scroll view moves its content, from where the drag began, within the
// content's size.
void installDragScrolling(const std::shared_ptr<ScrollView>& scrollView);

struct IndexPath {
    size_t section = 0;
    size_t row = 0;
    bool operator==(const IndexPath&) const = default;
    auto operator<=>(const IndexPath&) const = default;
};

class TableViewCell : public View {
public:
    enum class Style { Default, Value1, Value2, Subtitle };
    static constexpr double kDefaultHeight = 44;
    explicit TableViewCell(Style style = Style::Default, std::string reuseIdentifier = "");
    const char* className() const override { return "TableViewCell"; }

    Style style() const { return style_; }
    const std::string& reuseIdentifier() const { return reuseIdentifier_; }
    const std::shared_ptr<View>& contentView() const { return content_; }
    const std::shared_ptr<Label>& textLabel() const { return textLabel_; }
    const std::shared_ptr<Label>& detailTextLabel() const { return detailTextLabel_; }
    const std::shared_ptr<ImageView>& imageView() const { return imageView_; }
    const std::shared_ptr<View>& accessoryView() const { return accessory_; }
    void setAccessoryView(std::shared_ptr<View> view);
    // Shown behind the content while the cell is selected; the cell makes a grey one of its size.
    const std::shared_ptr<View>& selectedBackgroundView() const { return selectedBackground_; }
    void setSelectedBackgroundView(std::shared_ptr<View> view);
    bool isSelected() const { return selected_; }
    // Shows or hides the selected background and highlights the labels and the image.
    virtual void setSelected(bool on, bool animated = false);
    // Before a reused cell is handed out again: not selected.
    virtual void prepareForReuse();
    void layoutSubviews() override;

    static Color defaultSelectedBackgroundColor() { return Color::white(0.85); }

private:
    Style style_;
    std::string reuseIdentifier_;
    std::shared_ptr<View> content_;
    std::shared_ptr<View> selectedBackground_;
    std::shared_ptr<Label> textLabel_;
    std::shared_ptr<Label> detailTextLabel_;
    std::shared_ptr<ImageView> imageView_;
    std::shared_ptr<View> accessory_;
    bool selected_ = false;
};

class TableView;

class TableViewDataSource {
public:
    virtual ~TableViewDataSource() = default;
    virtual size_t numberOfSectionsInTableView(TableView& tableView) { return 1; }
    virtual size_t numberOfRowsInSection(TableView& tableView, size_t section) = 0;
    virtual std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView& tableView, const IndexPath& indexPath) = 0;
};

class TableViewDelegate {
public:
    virtual ~TableViewDelegate() = default;
    virtual double heightForRowAtIndexPath(TableView& tableView, const IndexPath& indexPath) {
        return TableViewCell::kDefaultHeight;
    }
    virtual void didSelectRowAtIndexPath(TableView& tableView, const IndexPath& indexPath) {}
};

class TableView : public ScrollView {
public:
    enum class RowAnimation { Fade, Right, Left, Top, Bottom, None, Middle, Automatic };
    enum class Style { Plain, Grouped };
    using CellFactory = std::function<std::shared_ptr<TableViewCell>(const std::string& reuseIdentifier)>;
    // Above each section of a grouped table.
    static constexpr double kGroupedSectionGap = 35;
    static Color groupedBackgroundColor() { return Color::rgba(0.937, 0.937, 0.957); }

    explicit TableView(const Rect& frame = {}, Style style = Style::Plain);
    const char* className() const override { return "TableView"; }
    Style style() const { return style_; }

    // Cells of a class by reuse identifier: a class made with (style Default, identifier).
    template <class Cell>
    void registerCellClass(std::string reuseIdentifier) {
        registerCellFactory(std::move(reuseIdentifier), [](const std::string& identifier) {
            return std::make_shared<Cell>(TableViewCell::Style::Default, identifier);
        });
    }
    void registerCellFactory(std::string reuseIdentifier, CellFactory factory);
    // A cell given back by an earlier reload (prepared for reuse), else a new one; nullptr and an
    // error line for an identifier nothing was registered under.
    std::shared_ptr<TableViewCell> dequeueReusableCell(const std::string& reuseIdentifier, const IndexPath& indexPath);
    // Cells waiting to be reused under the identifier.
    size_t reusableCellCount(const std::string& reuseIdentifier) const;

    std::shared_ptr<TableViewDataSource> dataSource() const { return dataSource_.lock(); }
    void setDataSource(std::shared_ptr<TableViewDataSource> d) { dataSource_ = d; }
    std::shared_ptr<TableViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::shared_ptr<TableViewDelegate> d) { delegate_ = d; }

    // Asks the data source again and rebuilds the rows.
    void reloadData();
    size_t numberOfSections() const { return rows_.size(); }
    size_t numberOfRowsInSection(size_t section) const { return section < rows_.size() ? rows_[section].size() : 0; }
    // The cell shown for the row, or nullptr.
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(const IndexPath& indexPath) const;
    Rect rectForRowAtIndexPath(const IndexPath& indexPath) const;
    // The row under a point of the table, if any.
    std::optional<IndexPath> indexPathForRowAtPoint(Point p) const;
    // Selection by the program (the delegate is not told); by the user through touches.
    void selectRowAtIndexPath(const IndexPath& indexPath, bool animated);
    void deselectRowAtIndexPath(const IndexPath& indexPath, bool animated);
    const std::optional<IndexPath>& indexPathForSelectedRow() const { return selected_; }

    // Updates between begin and end reload once at the end; outside, each reloads at once.
    void beginUpdates();
    void endUpdates();
    void insertSections(const std::vector<size_t>& sections, RowAnimation animation);
    void deleteSections(const std::vector<size_t>& sections, RowAnimation animation);
    size_t reloadCount() const { return reloads_; }

    void touchesEnded(const TouchSet& touches, const Event* event) override;
    // Rows span the table's width: a table resized after its rows were made (a sheet sized after
    // its page loaded) widens or narrows them.
    void layoutSubviews() override;
    // A table taller than its view scrolls under a drag (or the wheel), from its first placing.
    void didMoveToSuperview() override;

private:
    void changed_();
    bool dragScrolling_ = false;
    std::weak_ptr<TableViewDataSource> dataSource_;
    std::weak_ptr<TableViewDelegate> delegate_;
    std::vector<std::vector<std::pair<std::shared_ptr<TableViewCell>, Rect>>> rows_;
    std::optional<IndexPath> selected_;
    Style style_;
    std::map<std::string, CellFactory, std::less<>> factories_;
    std::map<std::string, std::vector<std::shared_ptr<TableViewCell>>, std::less<>> reusable_;
    int updateDepth_ = 0;
    bool pending_ = false;
    size_t reloads_ = 0;
};

// Its view is a table; it is that table's data source and delegate. The default answers come
// from the static sections (cells and, when given, heights) the controller's layout set.
class TableViewController : public ViewController, public TableViewDataSource, public TableViewDelegate {
public:
    struct StaticRow {
        std::shared_ptr<TableViewCell> cell;
        double height = TableViewCell::kDefaultHeight;
    };
    explicit TableViewController(std::string nibName = "");
    const char* className() const override { return "TableViewController"; }

    std::shared_ptr<TableView> tableView();
    // Replaces the table (as the controller's view) and makes the controller its data source and
    // delegate.
    void setTableView(std::shared_ptr<TableView> table);
    void setStaticSections(std::vector<std::vector<StaticRow>> sections) { static_ = std::move(sections); }
    const std::vector<std::vector<StaticRow>>& staticSections() const { return static_; }

    void loadView() override;
    void viewDidLoad() override;

    size_t numberOfSectionsInTableView(TableView& tableView) override;
    size_t numberOfRowsInSection(TableView& tableView, size_t section) override;
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView& tableView, const IndexPath& indexPath) override;
    double heightForRowAtIndexPath(TableView& tableView, const IndexPath& indexPath) override;

private:
    std::vector<std::vector<StaticRow>> static_;
};

}  // namespace pf
