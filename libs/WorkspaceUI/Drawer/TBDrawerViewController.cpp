/*
 * Builds the drawer: a bar with a back button and a chrome button above a content area. The
 * content area holds a split view with a fixed-width table of items on the left and the current
 * page on the right. Picking a row tells the drawer, which builds or reuses the page for that
 * item's number and then titles or hides the chrome button from the page's TBDrawerDetail. The
 * back button first flushes the settings page's pending save, then sends the configured action.
 * The registered address is an observable key that is passed on to the join page.
 */
#include "WorkspaceUI/Drawer/TBDrawerViewController.h"

#include "CorvaKit/Utils/TBLog.h"
#include "L10n/Foundation/TBL10n.h"
#include "WorkspaceUI/Drawer/Settings/TBSettings2ViewController.h"
#include "WorkspaceUI/Drawer/TBDrawerWebViewController.h"
#include "WorkspaceUI/Drawer/TBFeedViewController.h"

namespace {

constexpr const char* kDrawerLayoutName = "TBDrawerViewController";
constexpr const char* kCellIdentifier = "TBDrawerTableViewCell";
constexpr double kBarHeight = 56;

// Formats an optional index path for the log as {section, row}, or (null) when there is none.
std::string describe(const std::optional<pf::IndexPath>& path) {
    if (!path) return "(null)";
    return "{" + std::to_string(path->section) + ", " + std::to_string(path->row) + "}";
}

// The bar with the back button on the left and the chrome button on the right; the content area
// below it holds the split view.
void buildDrawer(pf::ViewController& owner) {
    auto& drawer = static_cast<TBDrawerViewController&>(owner);
    const pf::Size size = TBDrawerViewController::drawerDefaultSize();
    auto root = std::make_shared<pf::View>(pf::Rect{{0, 0}, size});
    root->setBackgroundColor(pf::Color::white(0.98));

    auto back = pf::Button::create(pf::Button::Type::System, {{16, 10}, {100, 36}});
    back->setTitle(TBLocalizedString("drawer/backButton"), pf::ControlStateNormal);
    root->addSubview(back);
    // An x of width - 216 with a button 200 wide leaves a 16-point right margin, matching the back
    // button's left one.
    auto chrome = pf::Button::create(pf::Button::Type::System, {{size.width - 216, 10}, {200, 36}});
    // At the bar's right end however wide the window lets the drawer be.
    chrome->setAutoresizingMask(pf::AutoresizingFlexibleLeftMargin);
    root->addSubview(chrome);

    // The hairline is the bar's last row of points, y 55 of the 56-point bar; its constructor
    // forces the height to kHeight whatever height it is given.
    auto line = std::make_shared<TBDrawerHairlineView>(pf::Rect{{0, kBarHeight - 1}, {size.width, 1}});
    line->setBackgroundColor(pf::Color::white(0.8));
    line->setAutoresizingMask(pf::AutoresizingFlexibleWidth);
    root->addSubview(line);

    auto content = std::make_shared<pf::View>(pf::Rect{{0, kBarHeight}, {size.width, size.height - kBarHeight}});
    content->setAutoresizingMask(pf::AutoresizingFlexibleWidth | pf::AutoresizingFlexibleHeight);
    root->addSubview(content);

    auto self = drawer.shared_from_this();
    back->addTarget(self, "backButtonAction:", pf::ControlEventTouchUpInside);
    chrome->addTarget(self, "chromeButtonAction:", pf::ControlEventTouchUpInside);
    owner.setView(root);
    drawer.setOutlets_(content, chrome, back);
}

}  // namespace

// ---- TBDrawerHairlineView

TBDrawerHairlineView::TBDrawerHairlineView(const pf::Rect& frame)
    : pf::View(pf::Rect{frame.origin, {frame.size.width, kHeight}}) {}

// ---- TBDrawerTableViewController

std::shared_ptr<TBDrawerTableViewController> TBDrawerTableViewController::create() {
    return std::shared_ptr<TBDrawerTableViewController>(new TBDrawerTableViewController());
}

void TBDrawerTableViewController::viewDidLoad() {
    pf::TableViewController::viewDidLoad();
    // The grouped table is made here and installed with setTableView; its cell class is registered
    // before reloadData asks for cells.
    auto table = std::make_shared<pf::TableView>(view()->frame(), pf::TableView::Style::Grouped);
    table->setAutoresizingMask(pf::AutoresizingFlexibleWidth | pf::AutoresizingFlexibleHeight);
    setTableView(table);
    table->registerCellClass<TBDrawerTableViewCell>(kCellIdentifier);

    // Items without image names get no images; each title is looked up by its localization key
    // once, here.
    auto record = [](const char* key, uint64_t item, const char* image, const char* highlighted) {
        Record r{TBLocalizedString(key), item, nullptr, nullptr};
        if (image) {
            r.image = pf::Image::named(image);
            r.imageHighlighted = pf::Image::named(highlighted);
        }
        return r;
    };
    // Three sections: settings, then the three web pages, then the feed. The item numbers are the
    // ones selectItem switches on, and item 2 has no row.
    _info = {
        {record("drawer/sourceList/settings", 1, "drawer-settings.png", "drawer-settings-highlighted.png")},
        {record("drawer/sourceList/gettingStarted", 3, nullptr, nullptr),
         record("drawer/sourceList/community", 4, nullptr, nullptr),
         record("drawer/sourceList/support", 5, nullptr, nullptr)},
        {record("drawer/sourceList/rate", 6, "drawer-star.png", "drawer-star-highlighted.png")},
    };
    table->reloadData();
}

size_t TBDrawerTableViewController::numberOfSectionsInTableView(pf::TableView&) { return _info.size(); }

size_t TBDrawerTableViewController::numberOfRowsInSection(pf::TableView&, size_t section) {
    return section < _info.size() ? _info[section].size() : 0;
}

double TBDrawerTableViewController::heightForRowAtIndexPath(pf::TableView&, const pf::IndexPath&) {
    return pf::TableViewCell::kDefaultHeight;
}

std::shared_ptr<pf::TableViewCell> TBDrawerTableViewController::cellForRowAtIndexPath(pf::TableView& tableView,
                                                                                      const pf::IndexPath& path) {
    auto cell = tableView.dequeueReusableCell(kCellIdentifier, path);
    // A path outside _info returns the dequeued cell unfilled.
    if (!cell || path.section >= _info.size() || path.row >= _info[path.section].size()) return cell;
    const Record& r = _info[path.section][path.row];
    // A reused cell's old selected background passes its frame to the new one; a fresh cell uses
    // its bounds.
    const pf::Rect frame = cell->selectedBackgroundView() ? cell->selectedBackgroundView()->frame() : cell->bounds();
    auto selected = std::make_shared<pf::View>(frame);
    selected->setBackgroundColor(selectedRowColor());
    cell->setSelectedBackgroundView(selected);
    cell->textLabel()->setHighlightedTextColor(pf::Color::whiteColor());
    cell->textLabel()->setText(r.title);
    if (r.image) cell->imageView()->setImage(r.image);
    if (r.imageHighlighted) cell->imageView()->setHighlightedImage(r.imageHighlighted);
    return cell;
}

void TBDrawerTableViewController::didSelectRowAtIndexPath(pf::TableView&, const pf::IndexPath& path) {
    // Taps on rows outside _info are ignored.
    if (path.section >= _info.size() || path.row >= _info[path.section].size()) return;
    tellDelegateItemSelected_(_info[path.section][path.row].item);
}

// The item is recorded before the delegate hears of it.
void TBDrawerTableViewController::tellDelegateItemSelected_(uint64_t item) {
    _selectedItem = item;
    if (auto d = delegate()) d->junkTableViewControllerDidSelectItem(*this, item);
}

// Searches every row in order; the first row with the item wins, and an item with no row, such as
// 2, gives nullopt.
std::optional<pf::IndexPath> TBDrawerTableViewController::indexPathForItem(uint64_t item) const {
    for (size_t s = 0; s < _info.size(); ++s)
        for (size_t r = 0; r < _info[s].size(); ++r)
            if (_info[s][r].item == item) return pf::IndexPath{s, r};
    return std::nullopt;
}

void TBDrawerTableViewController::selectItem(uint64_t item) {
    auto table = tableView();
    const std::optional<pf::IndexPath> path = indexPathForItem(item);
    const std::optional<pf::IndexPath> old = table->indexPathForSelectedRow();
    // Nothing changes when the item's row is already selected. An item with no row clears any
    // selected row, so selecting 2 leaves no row highlighted. The item is recorded either way.
    if (!path || path != old) {
        TBLog(TB_FUNC, "new index: %s old:%s", describe(path).c_str(), describe(old).c_str());
        if (path) table->selectRowAtIndexPath(*path, false);
        else if (old) table->deselectRowAtIndexPath(*old, false);
    }
    _selectedItem = item;
}

// ---- TBDrawerViewController

void TBDrawerViewController::registerInterfaceLayouts() {
    if (!pf::InterfaceLayouts::hasLayout(kDrawerLayoutName))
        pf::InterfaceLayouts::registerLayout(kDrawerLayoutName, buildDrawer);
}

std::shared_ptr<TBDrawerViewController> TBDrawerViewController::create() {
    return std::shared_ptr<TBDrawerViewController>(new TBDrawerViewController());
}

// create() is the way to make a drawer; viewDidLoad and buildDrawer call shared_from_this, which
// needs that shared_ptr ownership.
TBDrawerViewController::TBDrawerViewController() {
    registerAction("backButtonAction:", [this](pf::Object* sender) { backButtonAction_(sender); });
    registerAction("chromeButtonAction:", [this](pf::Object* sender) { chromeButtonAction_(sender); });
}

void TBDrawerViewController::setOutlets_(std::shared_ptr<pf::View> content, std::shared_ptr<pf::Button> chrome,
                                         std::shared_ptr<pf::Button> back) {
    _contentView = content;
    _chromeButton = chrome;
    _backButton = back;
}

void TBDrawerViewController::loadView() {
    registerInterfaceLayouts();
    pf::ViewController::loadView();
}

void TBDrawerViewController::viewDidLoad() {
    // The split view and the table are built here, not in the layout. The table's delegate is the
    // drawer found by dynamic_pointer_cast, so it is null unless the drawer implements
    // TBJunkTableViewControllerDelegate.
    _splitViewController = std::make_shared<pf::SplitViewController>();
    _junkTableView = TBDrawerTableViewController::create();
    _junkTableView->setDelegate(std::dynamic_pointer_cast<TBJunkTableViewControllerDelegate>(shared_from_this()));

    // An empty page fills the right column until an item is selected.
    auto placeholder = std::make_shared<pf::ViewController>();
    _splitViewController->setViewControllers({_junkTableView, placeholder});
    _splitViewController->setPreferredDisplayMode(pf::SplitViewController::DisplayMode::AllVisible);

    // Follows the child-controller order: add the child, size and insert its view, then tell it
    // that it has moved. Without a content view the split view is never shown.
    if (auto content = contentView()) {
        addChildViewController(_splitViewController);
        _splitViewController->view()->setFrame(content->bounds());
        _splitViewController->view()->setAutoresizingMask(pf::AutoresizingFlexibleWidth |
                                                          pf::AutoresizingFlexibleHeight);
        content->addSubview(_splitViewController->view());
        _splitViewController->didMoveToParentViewController(this);
    }
    // Equal minimum and maximum widths fix the left column at kSourceListWidth.
    _splitViewController->setMinimumPrimaryColumnWidth(kSourceListWidth);
    _splitViewController->setMaximumPrimaryColumnWidth(kSourceListWidth);

    // Clipping makes the rounded corners cut the bar and the content as well.
    view()->layer()->setCornerRadius(kCornerRadius);
    view()->setClipsToBounds(true);
}

// The page is the split view's second controller; this gives null before viewDidLoad or when fewer
// than two are set.
std::shared_ptr<pf::ViewController> TBDrawerViewController::currentPage() const {
    if (!_splitViewController || _splitViewController->viewControllers().size() < 2) return nullptr;
    return _splitViewController->viewControllers()[1];
}

// The table stays first and the page replaces whatever was second. A page that is not a
// TBDrawerDetail, or whose label is nullopt, hides the chrome button.
void TBDrawerViewController::setDetailVC_(const std::shared_ptr<pf::ViewController>& page) {
    _splitViewController->setViewControllers({_junkTableView, page});
    auto chrome = chromeButton();
    if (!chrome) return;
    auto* detail = dynamic_cast<TBDrawerDetail*>(page.get());
    std::optional<std::string> text = detail ? detail->chromeButtonLabelText() : std::nullopt;
    if (text) {
        chrome->setTitle(*text, pf::ControlStateNormal);
        chrome->setHidden(false);
    } else {
        chrome->setHidden(true);
    }
}

// Each call makes a new web page, which is put in the split view before its address is loaded.
void TBDrawerViewController::showURLString_(const std::string& address, const std::string& title) {
    auto page = TBDrawerWebViewController::create();
    setDetailVC_(page);
    page->loadURL(address, title);
}

void TBDrawerViewController::selectItem(uint64_t item) {
    if (!_junkTableView) return;
    _junkTableView->selectItem(item);
    const std::string blog = TBDrawerBlogHost;
    // For example, item 3 opens TBDrawerBlogHost followed by /getting-started?inapp.
    switch (item) {
    case 1:
        // Item 1 reuses the stored settings page when there is one; otherwise a new page is made
        // each time.
        setDetailVC_(_settingsVC ? std::static_pointer_cast<pf::ViewController>(_settingsVC)
                                 : TBSettings2ViewController::create());
        break;
    case 2: {
        auto page = TBJoinUsViewController::create();
        // The new join page starts with the address known so far and is remembered, so later
        // address changes reach it.
        if (_registeredEmailString) page->setRegisteredEmailString(_registeredEmailString);
        page->setDelegate(std::dynamic_pointer_cast<TBJoinUsViewControllerDelegate>(shared_from_this()));
        setDetailVC_(page);
        _currentJoinVC = page;
        break;
    }
    case 3: showURLString_(blog + "/getting-started?inapp", "Getting Started"); break;
    case 4: showURLString_(blog + "/community?inapp", "Community"); break;
    case 5: showURLString_(blog + "/support?inapp", "Support"); break;
    case 6: setDetailVC_(TBFeedViewController::create()); break;
    default:
        // No page of that number: the page stays as it was.
        break;
    }
}

void TBDrawerViewController::junkTableViewControllerDidSelectItem(TBDrawerTableViewController&, uint64_t item) {
    TBLog(TB_FUNC, "didSelectItem: %d", static_cast<int>(item));
    selectItem(item);
}

void TBDrawerViewController::setRegisteredEmailString(std::optional<std::string> address) {
    _registeredEmailString = std::move(address);
    // The open join page, if there is one, gets the new address too; the key is announced even
    // when nothing changed.
    if (auto page = currentJoinVC()) page->setRegisteredEmailString(_registeredEmailString);
    didChangeValueForKey("registeredEmailString");
}

void TBDrawerViewController::joinUsViewControllerDidRegister(TBJoinUsViewController&, const std::string& address) {
    setRegisteredEmailString(address);
}

void TBDrawerViewController::backButtonAction_(pf::Object* sender) {
    // The owner removes the settings page's bindings as it closes the drawer: a fade time still
    // waiting for its delay is written first, or it would be lost.
    if (_settingsVC) _settingsVC->flushPendingSave();
    // A null sender is replaced by the drawer itself, so the receiver is never handed null as the
    // sender.
    pf::sendAction(_backButtonTarget.get(), _backButtonAction, sender ? sender : this);
}

bool TBDrawerViewController::performEscape() {
    // Escape behaves as the back button does, flush included, and always reports that it was
    // handled.
    backButtonAction_(backButton().get());
    return true;
}

void TBDrawerViewController::chromeButtonAction_(pf::Object*) {
    auto page = currentPage();
    auto* detail = dynamic_cast<TBDrawerDetail*>(page.get());
    // The drawer, not the button, is passed as the sender; a page without TBDrawerDetail or
    // without the action is left alone.
    if (detail && detail->respondsToChromeButtonAction()) detail->chromeButtonAction(this);
}

pf::Value TBDrawerViewController::valueForKey(std::string_view key) const {
    // With no address this gives an empty value rather than an empty string.
    if (key == "registeredEmailString" && _registeredEmailString) return pf::Value(*_registeredEmailString);
    return {};
}

bool TBDrawerViewController::setValueForKey(std::string_view key, const pf::Value& value) {
    if (key != "registeredEmailString") return false;
    // A null value clears the address, a string sets it, and any other kind is refused with false.
    if (value.isNull()) setRegisteredEmailString(std::nullopt);
    else if (value.isString()) setRegisteredEmailString(value.asString());
    else return false;
    return true;
}
