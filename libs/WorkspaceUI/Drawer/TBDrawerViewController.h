// The drawer: the workspace's modal panel for everything that is not drawing. A source list on the
// left (settings; getting started, community, support; rate) and the chosen item's page on the
// right. The workspace makes one at each opening and closes it through the back button's target.
//
// Items: 1 settings, 2 join us (no row), 3 getting started, 4 community, 5 support, 6 rate.
// Observable key: "registeredEmailString". Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/UI/Containers.h"
#include "Platform/UI/Controls.h"
#include "Platform/UI/Image.h"
#include "Platform/Foundation/Observable.h"
#include "Platform/UI/ViewController.h"
#include "WorkspaceUI/Drawer/TBDrawerDetail.h"
#include "WorkspaceUI/Drawer/TBJoinUsViewController.h"

class TBDrawerTableViewController;
class TBSettings2ViewController;

class TBJunkTableViewControllerDelegate {
public:
    virtual ~TBJunkTableViewControllerDelegate() = default;
    virtual void junkTableViewControllerDidSelectItem(TBDrawerTableViewController& list, uint64_t item) {}
};

// A row of the source list; no behaviour of its own, registered under its class name.
class TBDrawerTableViewCell : public pf::TableViewCell {
public:
    using pf::TableViewCell::TableViewCell;
    const char* className() const override { return "TBDrawerTableViewCell"; }
};

// A separator of the drawer's page layouts: half a point high, whatever the layout gave it.
class TBDrawerHairlineView : public pf::View {
public:
    static constexpr double kHeight = 0.5;
    explicit TBDrawerHairlineView(const pf::Rect& frame);
    const char* className() const override { return "TBDrawerHairlineView"; }
};

class TBDrawerTableViewController : public pf::TableViewController {
public:
    struct Record {
        std::string title;
        uint64_t item = 0;
        std::shared_ptr<const pf::Image> image;             // null when the row has none
        std::shared_ptr<const pf::Image> imageHighlighted;  // only with an image
    };
    static std::shared_ptr<TBDrawerTableViewController> create();
    const char* className() const override { return "TBDrawerTableViewController"; }

    std::shared_ptr<TBJunkTableViewControllerDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(std::shared_ptr<TBJunkTableViewControllerDelegate> d) { _delegate = d; }

    // Highlights the item's row (none for an item without one) without telling the delegate.
    void selectItem(uint64_t item);
    uint64_t selectedItem() const { return _selectedItem; }
    const std::vector<std::vector<Record>>& info() const { return _info; }
    std::optional<pf::IndexPath> indexPathForItem(uint64_t item) const;

    void viewDidLoad() override;
    size_t numberOfSectionsInTableView(pf::TableView& tableView) override;
    size_t numberOfRowsInSection(pf::TableView& tableView, size_t section) override;
    std::shared_ptr<pf::TableViewCell> cellForRowAtIndexPath(pf::TableView& tableView,
                                                             const pf::IndexPath& indexPath) override;
    double heightForRowAtIndexPath(pf::TableView& tableView, const pf::IndexPath& indexPath) override;
    void didSelectRowAtIndexPath(pf::TableView& tableView, const pf::IndexPath& indexPath) override;

    static pf::Color selectedRowColor() { return pf::Color::rgba(0.28, 0.446, 0.994, 1.0); }

private:
    TBDrawerTableViewController() = default;
    void tellDelegateItemSelected_(uint64_t item);
    std::weak_ptr<TBJunkTableViewControllerDelegate> _delegate;
    std::vector<std::vector<Record>> _info;
    uint64_t _selectedItem = 0;
};

class TBDrawerViewController : public pf::ViewController,
                               public pf::Observable,
                               public TBJunkTableViewControllerDelegate,
                               public TBJoinUsViewControllerDelegate {
public:
    static constexpr double kSourceListWidth = 220;
    static constexpr double kCornerRadius = 30;
    static pf::Size drawerDefaultSize() { return {860, 600}; }

    static std::shared_ptr<TBDrawerViewController> create();
    const char* className() const override { return "TBDrawerViewController"; }

    // Highlights the item's row and shows its page.
    void selectItem(uint64_t item);

    // The settings page shown for item 1 (the workspace makes and binds it).
    const std::shared_ptr<TBSettings2ViewController>& settingsVC() const { return _settingsVC; }
    void setSettingsVC(std::shared_ptr<TBSettings2ViewController> page) { _settingsVC = std::move(page); }

    // The back button's receiver (held) and action.
    const std::shared_ptr<pf::Object>& backButtonTarget() const { return _backButtonTarget; }
    void setBackButtonTarget(std::shared_ptr<pf::Object> target) { _backButtonTarget = std::move(target); }
    const std::string& backButtonAction() const { return _backButtonAction; }
    void setBackButtonAction(std::string action) { _backButtonAction = std::move(action); }

    const std::optional<std::string>& registeredEmailString() const { return _registeredEmailString; }
    // Stores the address and passes it on to the join-us page while one is shown.
    void setRegisteredEmailString(std::optional<std::string> address);
    // The join-us page while it exists.
    std::shared_ptr<TBJoinUsViewController> currentJoinVC() const { return _currentJoinVC.lock(); }

    const std::shared_ptr<pf::SplitViewController>& splitViewController_() const { return _splitViewController; }
    const std::shared_ptr<TBDrawerTableViewController>& junkTableView() const { return _junkTableView; }
    // The page on the right (the placeholder before the first choice).
    std::shared_ptr<pf::ViewController> currentPage() const;
    std::shared_ptr<pf::View> contentView() const { return _contentView.lock(); }
    std::shared_ptr<pf::Button> chromeButton() const { return _chromeButton.lock(); }
    std::shared_ptr<pf::Button> backButton() const { return _backButton.lock(); }
    void setOutlets_(std::shared_ptr<pf::View> content, std::shared_ptr<pf::Button> chrome,
                     std::shared_ptr<pf::Button> back);

    // The layout's buttons.
    void backButtonAction_(pf::Object* sender);
    void chromeButtonAction_(pf::Object* sender);
    // Escape closes the drawer as its back button does.
    bool performEscape() override;

    // TBJunkTableViewControllerDelegate
    void junkTableViewControllerDidSelectItem(TBDrawerTableViewController& list, uint64_t item) override;
    // TBJoinUsViewControllerDelegate: a sign-up's address goes to the store through the binding.
    void joinUsViewControllerDidRegister(TBJoinUsViewController& page, const std::string& address) override;

    // pf::Observable
    pf::Value valueForKey(std::string_view key) const override;
    bool setValueForKey(std::string_view key, const pf::Value& value) override;

    void loadView() override;
    void viewDidLoad() override;

    static void registerInterfaceLayouts();

private:
    TBDrawerViewController();
    void setDetailVC_(const std::shared_ptr<pf::ViewController>& page);
    void showURLString_(const std::string& address, const std::string& title);

    std::shared_ptr<pf::SplitViewController> _splitViewController;
    std::shared_ptr<TBDrawerTableViewController> _junkTableView;
    std::shared_ptr<TBSettings2ViewController> _settingsVC;
    std::weak_ptr<pf::View> _contentView;
    std::weak_ptr<pf::Button> _chromeButton;
    std::weak_ptr<pf::Button> _backButton;
    std::shared_ptr<pf::Object> _backButtonTarget;
    std::string _backButtonAction;
    std::optional<std::string> _registeredEmailString;
    std::weak_ptr<TBJoinUsViewController> _currentJoinVC;
};
