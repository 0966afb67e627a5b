// The drawer: its shape, the source list, choosing items, the back and chrome buttons, the
// registered address, the opening and closing the workspace does, and pictures of every page.
#include "DrawerFixture.h"
#include "WorkspaceUI/Drawer/Settings/TBSettings2ViewController.h"
#include "WorkspaceUI/Drawer/TBDrawerViewController.h"
#include "WorkspaceUI/Drawer/TBDrawerWebViewController.h"
#include "WorkspaceUI/Drawer/TBFeedViewController.h"
#include "WorkspaceUI/Drawer/TBJoinUsViewController.h"

namespace {

using drawer_test::ActionTarget;
using drawer_test::DrawerFixture;
using drawer_test::settingsKeys;
using D = pf::Value::Dictionary;

class DrawerTest : public DrawerFixture {
protected:
    void SetUp() override {
        DrawerFixture::SetUp();
        drawer = TBDrawerViewController::create();
        showInWindow(*drawer, TBDrawerViewController::drawerDefaultSize());
    }
    std::shared_ptr<TBDrawerTableViewController> list() { return drawer->junkTableView(); }
    std::optional<pf::IndexPath> selectedRow() { return list()->tableView()->indexPathForSelectedRow(); }

    std::shared_ptr<TBDrawerViewController> drawer;
};

TEST_F(DrawerTest, ShapeAndSourceList) {
    EXPECT_EQ(TBDrawerViewController::drawerDefaultSize(), (pf::Size{860, 600}));
    EXPECT_EQ(drawer->view()->layer()->cornerRadius(), 30);
    EXPECT_TRUE(drawer->view()->clipsToBounds());
    auto split = drawer->splitViewController_();
    EXPECT_EQ(split->preferredDisplayMode(), pf::SplitViewController::DisplayMode::AllVisible);
    EXPECT_EQ(split->primaryColumnWidth(), 220);
    EXPECT_EQ(split->view()->frame(), drawer->contentView()->bounds());
    EXPECT_EQ(list()->tableView()->style(), pf::TableView::Style::Grouped);
    EXPECT_EQ(list()->view()->frame().size.width, 220);

    // Three sections: settings; getting started, community, support; rate.
    struct Row {
        pf::IndexPath path;
        const char* title;
        uint64_t item;
    };
    const Row rows[] = {{{0, 0}, "Settings", 1},
                        {{1, 0}, "Getting Started", 3},
                        {{1, 1}, "Community", 4},
                        {{1, 2}, "Support", 5},
                        {{2, 0}, "Rate Vellumix", 6}};
    auto table = list()->tableView();
    ASSERT_EQ(table->numberOfSections(), 3u);
    EXPECT_EQ(table->numberOfRowsInSection(1), 3u);
    EXPECT_EQ(list()->numberOfRowsInSection(*table, 7), 0u);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.title);
        auto cell = table->cellForRowAtIndexPath(r.path);
        ASSERT_NE(cell, nullptr);
        EXPECT_STREQ(cell->className(), "TBDrawerTableViewCell");
        EXPECT_EQ(cell->textLabel()->text(), r.title);
        EXPECT_EQ(cell->textLabel()->highlightedTextColor(), pf::Color::whiteColor());
        EXPECT_EQ(cell->selectedBackgroundView()->backgroundColor(), TBDrawerTableViewController::selectedRowColor());
        EXPECT_EQ(list()->indexPathForItem(r.item), r.path);
        const bool hasImage = r.item == 1 || r.item == 6;
        EXPECT_EQ(cell->imageView()->image() != nullptr, hasImage);
        EXPECT_EQ(cell->imageView()->highlightedImage() != nullptr, hasImage);
    }
    EXPECT_EQ(list()->indexPathForItem(2), std::nullopt);

    // The pages' separators are half a point high wherever a layout puts them.
    TBDrawerHairlineView hairline({{12, 40}, {300, 1}});
    EXPECT_EQ(hairline.frame(), (pf::Rect{{12, 40}, {300, 0.5}}));

    // Before the first choice the placeholder shows.
    EXPECT_EQ(drawer->currentPage()->className(), std::string("ViewController"));
    drawer->chromeButtonAction_(nullptr);  // nothing to do
}

TEST_F(DrawerTest, ChoosingAnItemShowsItsPageAndRow) {
    auto settings = TBSettings2ViewController::create();
    drawer->setSettingsVC(settings);
    const std::string blog = TBDrawerBlogHost;
    struct Case {
        uint64_t item;
        std::optional<pf::IndexPath> row;
        const char* pageClass;  // null: the page stays as it was
        const char* url;
        const char* title;
        const char* chrome;  // null: the button is hidden
    };
    const Case cases[] = {
        {1, pf::IndexPath{0, 0}, "TBSettings2ViewController", nullptr, nullptr, "Reset"},
        {2, std::nullopt, "TBJoinUsViewController", nullptr, nullptr, "Privacy Policy"},
        {6, pf::IndexPath{2, 0}, "TBFeedViewController", nullptr, nullptr, nullptr},
        {3, pf::IndexPath{1, 0}, "TBDrawerWebViewController", "/getting-started?inapp", "Getting Started", "Open in Browser"},
        {4, pf::IndexPath{1, 1}, "TBDrawerWebViewController", "/community?inapp", "Community", "Open in Browser"},
        {5, pf::IndexPath{1, 2}, "TBDrawerWebViewController", "/support?inapp", "Support", "Open in Browser"},
        {9, std::nullopt, nullptr, nullptr, nullptr, nullptr},
        {0, std::nullopt, nullptr, nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        auto before = drawer->currentPage();
        drawer->selectItem(c.item);
        EXPECT_EQ(selectedRow(), c.row);
        EXPECT_EQ(list()->selectedItem(), c.item);
        if (!c.pageClass) {
            EXPECT_EQ(drawer->currentPage(), before);
            continue;
        }
        auto page = drawer->currentPage();
        EXPECT_STREQ(page->className(), c.pageClass);
        EXPECT_EQ(drawer->chromeButton()->isHidden(), c.chrome == nullptr);
        if (c.chrome) {
            EXPECT_EQ(drawer->chromeButton()->titleForState(pf::ControlStateNormal), std::optional<std::string>(c.chrome));
        }
        if (c.item == 1) {
            EXPECT_EQ(page, settings) << "the kept settings page";
        }
        if (auto web = std::dynamic_pointer_cast<TBDrawerWebViewController>(page)) {
            EXPECT_EQ(web->webView()->request().url, blog + c.url);
            EXPECT_EQ(web->titleLabel()->text(), c.title);
        }
    }

    // Item 3 twice makes a second page that replaces the first.
    drawer->selectItem(3);
    auto first = drawer->currentPage();
    drawer->selectItem(3);
    EXPECT_NE(drawer->currentPage(), first);
    EXPECT_EQ(drawer->splitViewController_()->viewControllers().size(), 2u);

    // Without a kept settings page item 1 shows a new one each time.
    drawer->setSettingsVC(nullptr);
    drawer->selectItem(1);
    auto one = drawer->currentPage();
    drawer->selectItem(1);
    EXPECT_STREQ(one->className(), "TBSettings2ViewController");
    EXPECT_NE(drawer->currentPage(), one);
}

TEST_F(DrawerTest, TappingARowShowsItsPageAndKeepsTheRow) {
    drawer->setSettingsVC(TBSettings2ViewController::create());
    auto table = list()->tableView();
    // What a tap does: the table selects the row, then tells its delegate, the drawer, which
    // selects the same row again.
    for (pf::IndexPath path : {pf::IndexPath{0, 0}, pf::IndexPath{1, 1}}) {
        table->selectRowAtIndexPath(path, false);
        list()->didSelectRowAtIndexPath(*table, path);
        EXPECT_EQ(selectedRow(), path);
    }
    EXPECT_EQ(list()->selectedItem(), 4u);
    auto web = std::dynamic_pointer_cast<TBDrawerWebViewController>(drawer->currentPage());
    ASSERT_NE(web, nullptr);
    EXPECT_EQ(web->titleLabel()->text(), "Community");

    // Item 2 has no row: the selection goes, written to the console with an empty new path.
    enableInfoLog();
    drawer->selectItem(2);
    EXPECT_EQ(selectedRow(), std::nullopt);
    EXPECT_EQ(logFileCount("new index: (null) old:{1, 1}"), 1u);
    EXPECT_NE(drawer->currentJoinVC(), nullptr);
    EXPECT_EQ(drawer->currentPage(), drawer->currentJoinVC());
}

TEST_F(DrawerTest, TheJoinUsPageSharesTheRegisteredAddressWithTheStore) {
    ASSERT_TRUE(prefs->addBind("registeredEmailString", drawer, D{}));
    drawer->selectItem(2);
    auto join = drawer->currentJoinVC();
    ASSERT_NE(join, nullptr);
    EXPECT_FALSE(join->outlets().forewordsView->isHidden()) << "no address yet: the form";

    // A change in the store reaches the page shown at once.
    prefs->setString("ada@example.org", "registeredEmailString");
    EXPECT_EQ(join->registeredEmailString(), std::optional<std::string>("ada@example.org"));
    EXPECT_TRUE(join->outlets().forewordsView->isHidden());

    // A sign-up the page reports goes to the store through the drawer.
    drawer->joinUsViewControllerDidRegister(*join, "grace@example.org");
    EXPECT_EQ(prefs->stringForKey("registeredEmailString"), std::optional<std::string>("grace@example.org"));
    EXPECT_EQ(join->outlets().registeredToLabel->text(), "grace@example.org");

    // Another page replaces the join-us page, which goes; a change then only reaches the drawer,
    // and the next join-us page starts registered.
    join.reset();
    drawer->selectItem(6);
    EXPECT_EQ(drawer->currentJoinVC(), nullptr);
    prefs->setString("lin@example.org", "registeredEmailString");
    drawer->selectItem(2);
    ASSERT_NE(drawer->currentJoinVC(), nullptr);
    EXPECT_EQ(drawer->currentJoinVC()->outlets().registeredToLabel->text(), "lin@example.org");
    EXPECT_TRUE(drawer->currentJoinVC()->outlets().forewordsView->isHidden());
    prefs->removeBind("registeredEmailString", drawer.get());
}

TEST_F(DrawerTest, TheChromeButtonActsForThePageShown) {
    drawer->selectItem(5);
    drawer->chromeButton()->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
    EXPECT_EQ(pf::Outbox::shared().openedURLs(), std::vector<std::string>{std::string(TBDrawerBlogHost) + "/support"});
}

TEST_F(DrawerTest, TheBackButtonCallsItsTargetOrLogs) {
    auto target = std::make_shared<ActionTarget>("__drawerBack:");
    drawer->setBackButtonTarget(target);
    drawer->setBackButtonAction("__drawerBack:");
    drawer->backButton()->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
    ASSERT_EQ(target->senders.size(), 1u);
    EXPECT_EQ(target->senders[0], drawer->backButton().get());
    drawer->backButtonAction_(nullptr);
    EXPECT_EQ(target->senders.back(), drawer.get()) << "no sender: the drawer";
    EXPECT_TRUE(drawer->performEscape()) << "Escape: as the back button";
    EXPECT_EQ(target->senders.back(), drawer->backButton().get());

    drawer->setBackButtonAction("__gone:");
    drawer->backButtonAction_(nullptr);
    EXPECT_EQ(target->senders.size(), 3u);
    EXPECT_EQ(log.count("doesnt respond to __gone:"), 1u);
}

TEST_F(DrawerTest, TheRegisteredAddressFollowsTheStoreBothWays) {
    ASSERT_TRUE(prefs->addBind("registeredEmailString", drawer, D{}));
    EXPECT_EQ(drawer->registeredEmailString(), std::nullopt);
    prefs->setString("ada@example.org", "registeredEmailString");
    EXPECT_EQ(drawer->registeredEmailString(), std::optional<std::string>("ada@example.org"));
    drawer->setRegisteredEmailString("grace@example.org");
    EXPECT_EQ(prefs->stringForKey("registeredEmailString"), std::optional<std::string>("grace@example.org"));
    prefs->removeBind("registeredEmailString", drawer.get());
}

// The workspace's side, as it opens and closes the drawer: five bindings, the settings page, the
// back target that removes them; item 3 on the first opening, item 1 on later ones.
struct Opener {
    std::shared_ptr<TBPreferencesService> prefs;
    bool badge = true;
    std::shared_ptr<TBDrawerViewController> drawer;
    std::shared_ptr<TBSettings2ViewController> settings;
    std::shared_ptr<ActionTarget> back;

    void open() {
        drawer = TBDrawerViewController::create();
        drawer->view();
        prefs->addBind("registeredEmailString", drawer, D{});
        settings = TBSettings2ViewController::create();
        settings->view();
        for (const auto& key : settingsKeys()) prefs->addBind(key, settings, D{});
        drawer->setSettingsVC(settings);
        back = std::make_shared<ActionTarget>("__drawerBack:", [this] { close(); });
        drawer->setBackButtonAction("__drawerBack:");
        drawer->setBackButtonTarget(back);
        pf::mainRunLoop().postAfter(0.1, [this] {
            drawer->selectItem(badge ? 3 : 1);
            badge = false;
        });
    }
    void close() {
        prefs->removeBind("registeredEmailString", drawer.get());
        for (const auto& key : settingsKeys()) prefs->removeBind(key, settings.get());
    }
};

TEST_F(DrawerTest, OpeningChoosesTheFirstItemAndClosingFlushesThenUnbinds) {
    Opener opener;
    opener.prefs = prefs;
    const size_t before = prefs->bindingCount();
    opener.open();
    EXPECT_EQ(prefs->bindingCount(), before + 5);
    wait(0.1);
    EXPECT_EQ(opener.drawer->junkTableView()->selectedItem(), 3u) << "first opening: getting started";
    EXPECT_FALSE(opener.badge);

    // A fade drag still waiting for its save when the user goes back is written, not lost.
    auto fade = opener.settings->strokeLineFadeSlider();
    fade->setValue(0.7);
    fade->sendActionsForControlEvents(pf::ControlEventValueChanged);
    opener.drawer->backButton()->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
    EXPECT_EQ(prefs->bindingCount(), before);
    EXPECT_NEAR(prefs->doubleForKey("strokeLineFadeInterval"), 0.7, 1e-6);
    EXPECT_FALSE(opener.settings->hasPendingSave());

    opener.open();
    wait(0.1);
    EXPECT_EQ(opener.drawer->junkTableView()->selectedItem(), 1u) << "later openings: settings";
    EXPECT_EQ(opener.drawer->currentPage(), opener.settings);
    opener.drawer->backButtonAction_(nullptr);
    EXPECT_EQ(prefs->bindingCount(), before);
    opener.drawer->view()->removeFromSuperview();
}

TEST_F(DrawerTest, SnapshotsOfTheDrawerWithEachPage) {
    auto settings = TBSettings2ViewController::create();
    drawer->setSettingsVC(settings);
    drawer->selectItem(1);
    window->layoutIfNeeded();
    ASSERT_NE(wstest::writeAndReadBack(*window, "drawer-settings.png"), nullptr);

    drawer->selectItem(3);
    auto web = std::dynamic_pointer_cast<TBDrawerWebViewController>(drawer->currentPage());
    ASSERT_NE(web, nullptr);
    wait(0.3);  // the loading panel
    window->layoutIfNeeded();
    ASSERT_NE(wstest::writeAndReadBack(*window, "drawer-web-loading.png"), nullptr);
    web->webView()->finishLoad({640, 900});
    window->layoutIfNeeded();
    ASSERT_NE(wstest::writeAndReadBack(*window, "drawer-web-loaded.png"), nullptr);

    drawer->selectItem(5);
    web = std::dynamic_pointer_cast<TBDrawerWebViewController>(drawer->currentPage());
    web->webView()->failLoad({"NSURLErrorDomain", -1009, "The Internet connection appears to be offline."});
    window->layoutIfNeeded();
    ASSERT_NE(wstest::writeAndReadBack(*window, "drawer-web-offline.png"), nullptr);

    drawer->selectItem(2);
    window->layoutIfNeeded();
    ASSERT_NE(wstest::writeAndReadBack(*window, "drawer-join-us.png"), nullptr);
    drawer->selectItem(6);
    window->layoutIfNeeded();
    ASSERT_NE(wstest::writeAndReadBack(*window, "drawer-feed.png"), nullptr);
}

}  // namespace
