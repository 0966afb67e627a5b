/*
 * Drives the UI containers under a fixture that installs a manual clock, gives a 1024 × 768 key
 * window a root view controller, and clears the shared Outbox before and after each test. Tests
 * present alerts, navigation and split controllers, tables and web views through that root or
 * window, then call settle, which advances the clock and pumps the main run loop so presentations
 * and dismissals that wait on time complete. The Outbox records what would leave the process, such
 * as opened URLs, sent mail, posts, shares and review requests, and tests read it back to see what
 * was sent.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Platform/UI/Alert.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/UI/Containers.h"
#include "Platform/UI/Image.h"
#include "Platform/Foundation/Log.h"
#include "Platform/UI/Recorders.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/UI/TouchDispatcher.h"
#include "Platform/Web/WebView.h"

namespace {

using pf::IndexPath;
using pf::Rect;

// Members are built in declaration order: clock, then the ClockOverride that installs it, then
// window and root, so all of them exist before SetUp. SetUp first drains the main loop so work
// left by an earlier test does not run against this window.
class ContainersTest : public ::testing::Test {
protected:
    void SetUp() override {
        pf::mainRunLoop().runUntilIdle();
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        pf::Outbox::shared().reset();
    }
    void TearDown() override {
        pf::mainRunLoop().runUntilIdle();
        pf::Outbox::shared().reset();
    }
    // One second by default; each call moves the manual clock and then pumps, so work due within
    // that span runs.
    void settle(double seconds = 1) {
        clock->advance(seconds);
        pf::mainRunLoop().runUntilIdle();
    }
    std::shared_ptr<pf::ManualClock> clock = std::make_shared<pf::ManualClock>();
    pf::ClockOverride use{clock};
    std::shared_ptr<pf::Window> window = std::make_shared<pf::Window>(Rect{{0, 0}, {1024, 768}});
    std::shared_ptr<pf::ViewController> root = std::make_shared<pf::ViewController>();
};

TEST_F(ContainersTest, PressingAnAlertActionDismissesItThenRunsTheHandler) {
    auto alert = pf::AlertController::create("How is it?", std::nullopt, pf::AlertController::Style::Alert);
    std::vector<std::string> ran;
    alert->addAction(pf::AlertAction::create("Great", pf::AlertAction::Style::Default, [&](pf::AlertAction& a) {
        ran.push_back(a.title());
        EXPECT_EQ(alert->view()->window(), nullptr) << "off screen before the handler runs";
    }));
    alert->addAction(pf::AlertAction::create("Cancel", pf::AlertAction::Style::Cancel));
    root->presentViewController(alert, true);
    settle();
    EXPECT_EQ(alert->actionTitles(), (std::vector<std::string>{"Great", "Cancel"}));
    EXPECT_EQ(root->presentedViewController(), alert.get());
    // An unknown title and index 2 are refused, since only indexes 0 and 1 exist.
    EXPECT_FALSE(alert->pressActionWithTitle("Missing"));
    EXPECT_FALSE(alert->pressAction(2));

    // The handler runs during the press, so ran is filled at once, while the presenter still
    // reports the alert until settle lets the dismissal finish.
    EXPECT_TRUE(alert->pressActionWithTitle("Great"));
    EXPECT_EQ(ran, (std::vector<std::string>{"Great"}));
    settle();
    EXPECT_EQ(root->presentedViewController(), nullptr);

    // An action sheet keeps where it points; a cancel action without a handler just closes it.
    auto source = std::make_shared<pf::View>(Rect{{900, 700}, {44, 44}});
    auto sheet = pf::AlertController::create("Share On", "", pf::AlertController::Style::ActionSheet);
    sheet->addAction(pf::AlertAction::create("Cancel", pf::AlertAction::Style::Cancel));
    sheet->setSourceView(source);
    root->presentViewController(sheet, true);
    // The source view is kept and read back as a raw pointer to the same view.
    EXPECT_EQ(sheet->sourceView(), source.get());
    EXPECT_TRUE(sheet->pressAction(0));
    settle();
    EXPECT_EQ(root->presentedViewController(), nullptr);
}

// Pressing a button of a shown AlertView reports its index to the delegate and then removes the
// alert: it leaves visibleAlerts and its superview. The delegate reads the layer's associated
// vector, so the layer still carries the value set before show when the delegate runs.
TEST_F(ContainersTest, AlertViewReportsTheButtonIndexToItsDelegate) {
    class Delegate : public pf::AlertViewDelegate {
    public:
        std::vector<int64_t> pressed;
        void alertViewClickedButtonAtIndex(pf::AlertView& alert, int64_t index) override {
            pressed.push_back(index);
            auto* interfaces = alert.layer()->associatedValueAs<std::vector<int>>("enabledInterfaces");
            ASSERT_NE(interfaces, nullptr);
            EXPECT_EQ(interfaces->size(), 2u);
        }
    };
    auto delegate = std::make_shared<Delegate>();
    auto alert = std::make_shared<pf::AlertView>("Update", "Versions differ", delegate, std::nullopt,
                                                 std::vector<std::string>{"OK"});
    alert->layer()->setAssociatedValue("enabledInterfaces", std::vector<int>{1, 2});
    // Presses are refused before show; after show, index 1 is refused because "OK" is the only
    // button.
    EXPECT_FALSE(alert->pressButton(0)) << "not shown yet";
    alert->show();
    EXPECT_EQ(pf::AlertView::visibleAlerts().size(), 1u);
    EXPECT_EQ(alert->window(), window.get());
    EXPECT_FALSE(alert->pressButton(1));
    EXPECT_TRUE(alert->pressButton(0));
    EXPECT_EQ(delegate->pressed, (std::vector<int64_t>{0}));
    EXPECT_TRUE(pf::AlertView::visibleAlerts().empty());
    EXPECT_EQ(alert->superview(), nullptr);
}

TEST_F(ContainersTest, NavigationShowsTheTopOfItsStack) {
    auto first = std::make_shared<pf::ViewController>();
    auto second = std::make_shared<pf::ViewController>();
    auto nav = std::make_shared<pf::NavigationController>(first);
    nav->setModalPresentationStyle(pf::ViewController::PresentationStyle::FormSheet);
    nav->navigationBar()->setBackgroundImage(pf::Image::create(1, 1));
    root->presentViewController(nav, false);
    EXPECT_EQ(first->navigationController(), nav.get());
    EXPECT_EQ(first->view()->window(), window.get());
    // The form sheet is 540 × 620 here; the first page gets its width and the height less 44,
    // which is 576.
    EXPECT_EQ(first->view()->frame(), (Rect{{0, 0}, {540, 620 - 44}}));

    nav->pushViewController(second, true);
    EXPECT_EQ(nav->topViewController(), second.get());
    // Only the top of the stack is in the window: pushing takes the first page's view out and puts
    // the second's in.
    EXPECT_EQ(first->view()->window(), nullptr);
    EXPECT_EQ(second->view()->window(), window.get());
    EXPECT_EQ(nav->popViewControllerAnimated(true), second);
    // The stack's root cannot be popped, so the second pop returns nullptr and leaves first on top
    // with its view back in the window.
    EXPECT_EQ(nav->popViewControllerAnimated(true), nullptr) << "the root stays";
    EXPECT_EQ(second->parentViewController(), nullptr);
    EXPECT_EQ(first->view()->window(), window.get());

    // Escape goes back a page, then presses the first page's Cancel; a first page without Cancel
    // or Done keeps it.
    EXPECT_FALSE(window->performEscape());
    struct Cancels : pf::Object {};
    auto cancels = std::make_shared<Cancels>();
    int cancelled = 0;
    // The action registered under "cancel:" is what the Cancel bar button item sends to cancels,
    // counted in cancelled.
    cancels->registerAction("cancel:", [&](pf::Object*) { ++cancelled; });
    first->navigationItem().leftBarButtonItem =
        std::make_shared<pf::BarButtonItem>(pf::BarButtonItem::SystemItem::Cancel, cancels, "cancel:");
    nav->pushViewController(second, false);
    // With two pages, the first escape pops back to first without pressing Cancel; the second,
    // with first on top, presses it.
    EXPECT_TRUE(window->performEscape());
    EXPECT_EQ(nav->topViewController(), first.get());
    EXPECT_EQ(cancelled, 0);
    EXPECT_TRUE(window->performEscape());
    EXPECT_EQ(cancelled, 1);
}

// Replacing the placeholder with page detaches the placeholder. With all columns visible in a
// 900-wide split view the primary column takes 320 and the secondary the remaining 580.
TEST_F(ContainersTest, SplitViewPlacesItsColumns) {
    auto split = std::make_shared<pf::SplitViewController>();
    auto list = std::make_shared<pf::ViewController>();
    auto placeholder = std::make_shared<pf::ViewController>();
    auto page = std::make_shared<pf::ViewController>();
    split->setViewControllers({list, placeholder});
    split->setPreferredDisplayMode(pf::SplitViewController::DisplayMode::AllVisible);
    split->view()->setFrame({{0, 0}, {900, 600}});
    split->setViewControllers({list, page});
    EXPECT_EQ(list->view()->frame(), (Rect{{0, 0}, {320, 600}}));
    EXPECT_EQ(page->view()->frame(), (Rect{{320, 0}, {580, 600}}));
    EXPECT_EQ(placeholder->parentViewController(), nullptr);
    EXPECT_EQ(page->splitViewController(), split.get());
}

// Worked cases: with both limits automatic the primary column is 320; a 220 minimum with an
// automatic maximum still gives 320, while a 250 maximum lowers it to 250; a minimum of 400 above
// a maximum of 350 gives 400; in a 150-wide view even a fixed 220 is cut to 150. The secondary
// column takes what is left of the width in each case.
TEST_F(ContainersTest, SplitViewHoldsItsPrimaryColumnWithinItsBounds) {
    using Split = pf::SplitViewController;
    struct Case {
        double minimum, maximum, splitWidth, want;
    };
    const Case cases[] = {
        {Split::kAutomaticDimension, Split::kAutomaticDimension, 900, 320},
        {220, 220, 900, 220},  // the source list of a drawer: always 220
        {220, Split::kAutomaticDimension, 900, 320},
        {Split::kAutomaticDimension, 250, 900, 250},
        {400, 350, 900, 400},  // crossed: the minimum wins
        {220, 220, 150, 150},  // never wider than the split view
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.minimum) + " to " + std::to_string(c.maximum));
        auto split = std::make_shared<Split>();
        auto list = std::make_shared<pf::ViewController>();
        auto page = std::make_shared<pf::ViewController>();
        split->setViewControllers({list, page});
        split->setPreferredDisplayMode(Split::DisplayMode::AllVisible);
        split->view()->setFrame({{0, 0}, {c.splitWidth, 600}});
        split->setMinimumPrimaryColumnWidth(c.minimum);
        split->setMaximumPrimaryColumnWidth(c.maximum);
        EXPECT_EQ(split->primaryColumnWidth(), c.want);
        EXPECT_EQ(list->view()->frame(), (Rect{{0, 0}, {c.want, 600}}));
        EXPECT_EQ(page->view()->frame(), (Rect{{c.want, 0}, {c.splitWidth - c.want, 600}}));
    }
    // A split view given a new frame places its columns again at its next layout.
    auto split = std::make_shared<Split>();
    auto list = std::make_shared<pf::ViewController>();
    auto page = std::make_shared<pf::ViewController>();
    split->setViewControllers({list, page});
    split->setMinimumPrimaryColumnWidth(220);
    split->setMaximumPrimaryColumnWidth(220);
    // Without an explicit display mode, a frame of 860 × 556 and a fixed 220 primary column give
    // the page 860 − 220 = 640 after layoutIfNeeded.
    split->view()->setFrame({{0, 0}, {860, 556}});
    split->view()->layoutIfNeeded();
    EXPECT_EQ(page->view()->frame(), (Rect{{220, 0}, {640, 556}}));
}

// Counts prepareForReuse calls before passing on to the base, so a test can see how often each
// cell was handed out again.
class SourceCell : public pf::TableViewCell {
public:
    using pf::TableViewCell::TableViewCell;
    const char* className() const override { return "SourceCell"; }
    int reuses = 0;
    void prepareForReuse() override {
        ++reuses;
        pf::TableViewCell::prepareForReuse();
    }
};

// A grouped source list that registers its cell class and dequeues by the class name, as the
// drawer's does.
class SourceList : public pf::TableViewController {
public:
    // Three sections of 1, 3 and 1 rows; a test may change this and call reloadData.
    std::vector<size_t> rows{1, 3, 1};
    // Builds a 220-wide grouped table, installs it and registers SourceCell under its class name,
    // the identifier cellForRowAtIndexPath dequeues by.
    void loadView() override {
        auto table = std::make_shared<pf::TableView>(Rect{{0, 0}, {220, 600}}, pf::TableView::Style::Grouped);
        setTableView(table);
        table->registerCellClass<SourceCell>("SourceCell");
    }
    size_t numberOfSectionsInTableView(pf::TableView&) override { return rows.size(); }
    size_t numberOfRowsInSection(pf::TableView&, size_t section) override {
        return section < rows.size() ? rows[section] : 0;
    }
    std::shared_ptr<pf::TableViewCell> cellForRowAtIndexPath(pf::TableView& table, const IndexPath& ip) override {
        auto cell = table.dequeueReusableCell("SourceCell", ip);
        // The new selected background copies the frame of the cell's existing one, then replaces
        // it.
        auto selected = std::make_shared<pf::View>(cell->selectedBackgroundView()->frame());
        selected->setBackgroundColor(pf::Color::rgba(0.28, 0.446, 0.994, 1.0));
        cell->setSelectedBackgroundView(selected);
        cell->textLabel()->setHighlightedTextColor(pf::Color::whiteColor());
        cell->textLabel()->setText("row " + std::to_string(ip.section) + "." + std::to_string(ip.row));
        return cell;
    }
    double heightForRowAtIndexPath(pf::TableView&, const IndexPath&) override { return 44; }
};

// tableView() yields the grouped table loadView made, with the controller as its data source.
TEST_F(ContainersTest, TablesReuseRegisteredCellsAndShowTheSelectedOnesHighlighted) {
    auto list = std::make_shared<SourceList>();
    auto table = list->tableView();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->style(), pf::TableView::Style::Grouped);
    EXPECT_EQ(table->backgroundColor(), pf::TableView::groupedBackgroundColor());
    EXPECT_EQ(table->dataSource().get(), list.get()) << "the new table answers to the controller";
    // A gap above each section.
    const double gap = pf::TableView::kGroupedSectionGap;
    // Row (1,2) sits below two gaps, the one row of section 0 and two rows of section 1: 2 × gap +
    // 3 × 44. The content height is three gaps and five rows.
    EXPECT_EQ(table->rectForRowAtIndexPath({0, 0}), (Rect{{0, gap}, {220, 44}}));
    EXPECT_EQ(table->rectForRowAtIndexPath({1, 2}), (Rect{{0, 2 * gap + 44 * 3}, {220, 44}}));
    EXPECT_EQ(table->contentSize().height, 3 * gap + 5 * 44);

    std::vector<pf::TableViewCell*> first;
    for (size_t s = 0; s < 3; ++s) {
        for (size_t r = 0; r < list->rows[s]; ++r) first.push_back(table->cellForRowAtIndexPath({s, r}).get());
    }
    EXPECT_EQ(std::string(first[0]->className()), "SourceCell");
    EXPECT_EQ(first[0]->reuseIdentifier(), "SourceCell");

    // Selected: the blue background behind the content and the white text.
    table->selectRowAtIndexPath({1, 1}, false);
    auto cell = table->cellForRowAtIndexPath({1, 1});
    // Selecting a row puts its selected background first among the cell's subviews, sized to its
    // bounds, and shows white text; selecting another row removes that background and turns the
    // text black again.
    ASSERT_EQ(cell->subviews().front(), cell->selectedBackgroundView());
    EXPECT_EQ(cell->selectedBackgroundView()->frame(), cell->bounds());
    EXPECT_EQ(cell->textLabel()->currentTextColor(), pf::Color::whiteColor());
    table->selectRowAtIndexPath({0, 0}, false);
    EXPECT_EQ(cell->selectedBackgroundView()->superview(), nullptr);
    EXPECT_EQ(cell->textLabel()->currentTextColor(), pf::Color::blackColor());

    // Reloading takes the cells back and hands the same ones out again, prepared for reuse.
    list->rows = {1, 2};
    // After reload with rows 1 and 2, the three cells asked for are all among the five first made,
    // each prepared for reuse once, and the 5 − 3 = 2 left over wait in the reuse pool.
    table->reloadData();
    std::vector<pf::TableViewCell*> second;
    for (size_t s = 0; s < 2; ++s) {
        for (size_t r = 0; r < list->rows[s]; ++r) second.push_back(table->cellForRowAtIndexPath({s, r}).get());
    }
    for (auto* c : second) {
        EXPECT_NE(std::find(first.begin(), first.end(), c), first.end()) << "no new cell while some wait";
        EXPECT_EQ(static_cast<SourceCell*>(c)->reuses, 1);
    }
    EXPECT_EQ(table->reusableCellCount("SourceCell"), 2u);
    EXPECT_TRUE(table->cellForRowAtIndexPath({0, 0})->isSelected()) << "the selected row stays selected";
    EXPECT_EQ(table->cellForRowAtIndexPath({1, 1})->selectedBackgroundView()->superview(), nullptr);

    // An unregistered identifier gives nullptr and writes the message the log capture checks for.
    pf::LogCapture log;
    EXPECT_EQ(table->dequeueReusableCell("Unknown", {0, 0}), nullptr);
    EXPECT_TRUE(log.contains("unable to dequeue a cell with identifier Unknown"));
}

// A static table whose second section appears with a switch, as the phone's pen screen does.
class PenTable : public pf::TableViewController {
public:
    // stylus decides whether all three static sections show or only the first; selected collects
    // each row the table reports as selected.
    bool stylus = false;
    std::vector<IndexPath> selected;
    PenTable() {
        // Three sections of two Value1 cells labelled s<section>r<row>; section 1's rows are 60
        // high, the others 44.
        std::vector<std::vector<StaticRow>> sections(3);
        for (size_t s = 0; s < 3; ++s) {
            for (size_t r = 0; r < 2; ++r) {
                auto cell = std::make_shared<pf::TableViewCell>(pf::TableViewCell::Style::Value1);
                std::string text = "s";
                text.append(std::to_string(s)).append("r").append(std::to_string(r));
                cell->textLabel()->setText(text);
                sections[s].push_back({cell, s == 1 ? 60.0 : 44.0});
            }
        }
        setStaticSections(std::move(sections));
    }
    // Only the section count is overridden; the static rows come from the base controller.
    size_t numberOfSectionsInTableView(pf::TableView& t) override {
        return stylus ? pf::TableViewController::numberOfSectionsInTableView(t) : 1;
    }
    void didSelectRowAtIndexPath(pf::TableView&, const IndexPath& ip) override { selected.push_back(ip); }
};

// Without an image the text starts 15 in; with a 22 × 20 image in a 44-high cell, the image sits
// at x 15 and y (44 − 20) / 2 = 12, and the text starts at 15 + 22 + 15 = 52.
TEST_F(ContainersTest, ACellsImageSitsAtTheLeadingEdgeAndTheTextAfterIt) {
    for (bool withImage : {false, true}) {
        SCOPED_TRACE(withImage);
        pf::TableViewCell cell(pf::TableViewCell::Style::Default, "cell");
        cell.setFrame({{0, 0}, {220, 44}});
        cell.textLabel()->setText("Settings");
        if (withImage) cell.imageView()->setImage(pf::Image::filled(pf::Color::blackColor(), 22, 20));
        cell.layoutSubviews();
        const pf::Rect text = cell.textLabel()->frame();
        if (!withImage) {
            EXPECT_EQ(text.origin.x, 15);
            continue;
        }
        const pf::Rect image = cell.imageView()->frame();
        EXPECT_EQ(image, (pf::Rect{{15, 12}, {22, 20}}));
        EXPECT_EQ(text.origin.x, 15 + 22 + 15);
    }
}

TEST_F(ContainersTest, TableAsksItsDataSourceAndReportsTouchedRows) {
    auto table = std::make_shared<PenTable>();
    window->addSubview(table->view());
    auto tv = table->tableView();
    ASSERT_NE(tv, nullptr);
    EXPECT_EQ(tv->numberOfSections(), 1u);
    EXPECT_EQ(tv->cellForRowAtIndexPath({0, 1})->textLabel()->text(), "s0r1");
    // One section of two 44-high rows: 88.
    EXPECT_EQ(tv->contentSize().height, 88);

    size_t before = tv->reloadCount();
    // Between beginUpdates and endUpdates the inserted sections are not counted yet; endUpdates
    // reloads once and then reads three sections from the data source.
    tv->beginUpdates();
    table->stylus = true;
    tv->insertSections({1, 2}, pf::TableView::RowAnimation::Fade);
    EXPECT_EQ(tv->numberOfSections(), 1u) << "not before the updates end";
    tv->endUpdates();
    EXPECT_EQ(tv->reloadCount(), before + 1);
    EXPECT_EQ(tv->numberOfSections(), 3u);
    // Row (2,0) is below section 0's 88 and section 1's two 60-high rows, so it starts at 208; its
    // width is the table's, 1024 here.
    EXPECT_EQ(tv->rectForRowAtIndexPath({2, 0}), (Rect{{0, 88 + 120}, {1024, 44}}));

    pf::TouchScript script(window, clock);
    // The tap at y 218 falls 10 into row (2,0), which is selected and reported once; the tap at y
    // 2000 is below every row and selects nothing.
    script.tap({200, 88 + 120 + 10});
    EXPECT_EQ(table->selected, (std::vector<IndexPath>{{2, 0}}));
    EXPECT_EQ(tv->indexPathForSelectedRow(), (IndexPath{2, 0}));
    script.tap({200, 2000});
    EXPECT_EQ(table->selected.size(), 1u);

    // Put in a narrower sheet after its rows were made, the rows and what sits at their right edge
    // come with it.
    auto accessory = std::make_shared<pf::View>(Rect{{0, 0}, {60, 30}});
    tv->cellForRowAtIndexPath({0, 0})->setAccessoryView(accessory);
    // After the table moves into a 540-wide frame and the window lays out, rows, cells and content
    // width follow it, and the 60-wide accessory ends 15 from the right edge, at 525.
    table->view()->setFrame({{242, 74}, {540, 620}});
    window->layoutIfNeeded();
    EXPECT_EQ(tv->rectForRowAtIndexPath({2, 0}), (Rect{{0, 88 + 120}, {540, 44}}));
    EXPECT_EQ(tv->cellForRowAtIndexPath({2, 0})->frame().size.width, 540);
    EXPECT_EQ(tv->contentSize().width, 540);
    EXPECT_EQ(accessory->frame().maxX(), 540 - 15);
    // The point (500, 10) lies in row (0,0), which starts at y 0 in this table.
    EXPECT_EQ(tv->indexPathForRowAtPoint({500, 10}), (IndexPath{0, 0}));
}

// The delegate is asked before each load: a link whose URL contains "blocked" is refused and
// neither starts nor is added to requests, so requests holds the first load and the accepted link.
// finishLoad reports once per load, so the second call adds nothing. The failure reports its code,
// and a zoom of 100 is held to the maximum zoom scale.
TEST_F(ContainersTest, WebViewRecordsRequestsAndReportsHowLoadsEnd) {
    class Delegate : public pf::WebViewDelegate {
    public:
        std::vector<std::string> events;
        bool shouldStartLoadWithRequest(pf::WebView&, const pf::URLRequest& r, NavigationType type) override {
            events.push_back(std::string(type == NavigationType::LinkClicked ? "link " : "load ") + r.url);
            // Refuses any URL containing "blocked"; all others may load.
            return r.url.find("blocked") == std::string::npos;
        }
        void webViewDidStartLoad(pf::WebView&) override { events.push_back("start"); }
        void webViewDidFinishLoad(pf::WebView&) override { events.push_back("finish"); }
        void didFailLoadWithError(pf::WebView&, const pf::WebError& e) override {
            events.push_back("fail " + std::to_string(e.code));
        }
    };
    auto delegate = std::make_shared<Delegate>();
    auto web = std::make_shared<pf::WebView>(Rect{{0, 0}, {400, 300}});
    web->setDelegate(delegate);
    web->loadRequest({"https://help.example/start"});
    EXPECT_TRUE(web->isLoading());
    // Finishing a load sets the scroll view's content size to the given size.
    web->finishLoad({800, 2000});
    EXPECT_EQ(web->scrollView()->contentSize(), (pf::Size{800, 2000}));
    web->finishLoad();  // nothing is loading: no second report
    web->clickLink("https://help.example/blocked");
    web->clickLink("https://help.example/next");
    web->failLoad({"URLError", -1009, "offline"});
    EXPECT_EQ(delegate->events,
              (std::vector<std::string>{"load https://help.example/start", "start", "finish",
                                        "link https://help.example/blocked", "link https://help.example/next", "start",
                                        "fail -1009"}));
    ASSERT_EQ(web->requests().size(), 2u);
    EXPECT_EQ(web->request().url, "https://help.example/next");
    web->scrollView()->setZoomScale(100);
    EXPECT_EQ(web->scrollView()->zoomScale(), web->scrollView()->maximumZoomScale());
}

// loadHTMLString turns the markup into inline text that keeps line breaks, so "<p>one</p><BR>two"
// reads one, an empty line, two; tags match in either case, breaks alone leave no text, and
// entities decode once, so &amp;amp; shows as &amp;. A load by request clears the text.
TEST_F(ContainersTest, AnInlinePageShowsItsTextAndALoaderSeesEveryCurrentLoad) {
    auto web = std::make_shared<pf::WebView>(Rect{{0, 0}, {400, 300}});
    struct Case {
        const char* html;
        const char* text;
    };
    const Case cases[] = {
        {"<html><body><code style='color:red;'><br><br>Could not load.<br><br><code>&lt;b&gt; &amp;amp; "
         "it&#39;s &quot;x&quot;</code><body></html>",
         "Could not load.\n\n<b> &amp; it's \"x\""},
        {"<p>one</p><BR>two", "one\n\ntwo"},
        {"<br><br>", ""},
    };
    for (const Case& c : cases) {
        web->loadHTMLString(c.html, "");
        EXPECT_EQ(web->inlineText(), c.text) << c.html;
    }
    web->loadRequest({"https://help.example/page"});
    EXPECT_EQ(web->inlineText(), "");

    // The page loader hears each load with its number, after the delegate heard of the start.
    std::vector<std::pair<std::string, uint64_t>> loads;
    // setPageLoader returns the loader it replaces, which is put back afterwards; meanwhile the
    // loader hears the load and the reload of the same URL with load numbers one apart, and the
    // view's loadIdentifier is the latest.
    auto previous = pf::WebView::setPageLoader(
        [&](pf::WebView& view, const pf::URLRequest& r, uint64_t load) { loads.emplace_back(r.url, load); });
    web->loadRequest({"https://help.example/a"});
    web->reload();
    pf::WebView::setPageLoader(previous);
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_EQ(loads[0].first, "https://help.example/a");
    EXPECT_EQ(loads[1].first, "https://help.example/a");
    EXPECT_EQ(loads[1].second, loads[0].second + 1);
    EXPECT_EQ(web->loadIdentifier(), loads[1].second);
}

TEST_F(ContainersTest, WhatLeavesTheProcessIsRecorded) {
    auto& out = pf::Outbox::shared();
    // openURL records a non-empty URL and refuses an empty one without recording it.
    EXPECT_TRUE(pf::openURL("https://example.org/store"));
    EXPECT_FALSE(pf::openURL(""));
    EXPECT_EQ(out.openedURLs(), (std::vector<std::string>{"https://example.org/store"}));

    class MailDelegate : public pf::MailComposeDelegate {
    public:
        std::vector<Result> results;
        // Records each result and dismisses the composer, which completes once settle runs.
        void didFinishWithResult(pf::MailComposeViewController& c, Result r, const std::string*) override {
            results.push_back(r);
            c.dismissViewControllerAnimated(true);
        }
    };
    auto mailDelegate = std::make_shared<MailDelegate>();
    auto mail = std::make_shared<pf::MailComposeViewController>();
    mail->setMailComposeDelegate(mailDelegate);
    mail->setToRecipients({"support@example.org"});
    mail->setSubject("Help");
    mail->addAttachmentData({1, 2, 3}, "text/plain", "ios-app.log");
    root->presentViewController(mail, true);
    // Finishing as Sent puts one mail, with the attachment's file name, in the Outbox.
    mail->finish(pf::MailComposeViewController::Result::Sent);
    ASSERT_EQ(out.sentMails().size(), 1u);
    EXPECT_EQ(out.sentMails()[0].attachments[0].fileName, "ios-app.log");
    settle();
    EXPECT_EQ(root->presentedViewController(), nullptr);

    // canSendMail reflects the Outbox switch.
    out.setCanSendMail(false);
    EXPECT_FALSE(pf::MailComposeViewController::canSendMail());

    EXPECT_TRUE(pf::ComposeViewController::isAvailableForServiceType("twitter"));
    auto sheet = pf::ComposeViewController::composeViewControllerForServiceType("twitter");
    sheet->setInitialText("Drawing");
    sheet->addImage(pf::Image::create(2, 2));
    std::vector<pf::ComposeViewController::Result> results;
    sheet->setCompletionHandler([&](auto r) { results.push_back(r); });
    // Both results reach the completion handler, but only Done records a post in the Outbox.
    sheet->finish(pf::ComposeViewController::Result::Cancelled);
    sheet->finish(pf::ComposeViewController::Result::Done);
    ASSERT_EQ(out.posts().size(), 1u);
    EXPECT_EQ(out.posts()[0].service, "twitter");
    EXPECT_EQ(results.size(), 2u);

    pf::Pasteboard::general().setString("support@example.org");
    EXPECT_EQ(pf::Pasteboard::general().string(), "support@example.org");
}

// A sheet's arrow directions default to any. Setting the source view on the sheet also sets it on
// its popover controller, and the mask combining left and right reads back as 12, down alone as 2.
TEST_F(ContainersTest, SheetsRecordTheirAnchorArrowsAndExcludedTypes) {
    auto button = std::make_shared<pf::View>(Rect{{900, 40}, {44, 44}});
    window->addSubview(button);

    auto sheet = pf::AlertController::create("Share On", "", pf::AlertController::Style::ActionSheet);
    EXPECT_EQ(sheet->popoverPresentationController().permittedArrowDirections(), pf::PopoverArrowDirectionAny);
    sheet->setSourceView(button);
    sheet->setSourceRect({{22, 22}, {1, 1}});
    sheet->popoverPresentationController().setPermittedArrowDirections(pf::PopoverArrowDirectionLeft |
                                                                       pf::PopoverArrowDirectionRight);
    EXPECT_EQ(sheet->popoverPresentationController().sourceView(), button);
    EXPECT_EQ(sheet->sourceView(), button.get());
    EXPECT_EQ(sheet->popoverPresentationController().sourceRect(), (Rect{{22, 22}, {1, 1}}));
    EXPECT_EQ(sheet->popoverPresentationController().permittedArrowDirections(), 12u);

    const std::vector<std::string> excluded = {
        pf::kActivityTypeMessage,          pf::kActivityTypeMail,           pf::kActivityTypePrint,
        pf::kActivityTypeCopyToPasteboard, pf::kActivityTypeAssignToContact, pf::kActivityTypeSaveToCameraRoll,
        pf::kActivityTypeAddToReadingList, pf::kActivityTypePostToFlickr,   pf::kActivityTypePostToVimeo,
        pf::kActivityTypeAirDrop};
    auto activity = std::make_shared<pf::ActivityViewController>(std::vector<pf::ShareItem>{{"Wow", "", nullptr}});
    activity->setExcludedActivityTypes(excluded);
    activity->popoverPresentationController().setSourceView(button);
    activity->popoverPresentationController().setPermittedArrowDirections(pf::PopoverArrowDirectionDown);
    EXPECT_EQ(activity->excludedActivityTypes(), excluded) << "in the order given";
    EXPECT_EQ(activity->popoverPresentationController().permittedArrowDirections(), 2u);
    root->presentViewController(activity, true);
    settle();
    std::vector<std::string> handled;
    activity->setCompletionHandler([&](const std::string& type, bool) { handled.push_back(type); });
    {
        pf::LogCapture log;
        // Finishing with an excluded type logs that it is not offered; no share is recorded and
        // the handler is not called.
        activity->finish(pf::kActivityTypeAirDrop, true);
        EXPECT_TRUE(log.contains("is not offered"));
    }
    EXPECT_TRUE(pf::Outbox::shared().shares().empty());
    EXPECT_TRUE(handled.empty());
    EXPECT_EQ(root->presentedViewController(), activity.get()) << "an excluded choice changes nothing";
    // An offered type records one share with its type and calls the completion handler with it.
    activity->finish(pf::kActivityTypePostToTwitter, true);
    ASSERT_EQ(pf::Outbox::shared().shares().size(), 1u);
    EXPECT_EQ(pf::Outbox::shared().shares()[0].activityType, pf::kActivityTypePostToTwitter);
    EXPECT_EQ(handled, (std::vector<std::string>{pf::kActivityTypePostToTwitter}));
}

// Review requests are counted only while the Outbox reports them available; reset zeroes the count
// and makes them available again.
TEST_F(ContainersTest, StoreReviewRequestsAreCountedWhereTheyExist) {
    auto& out = pf::Outbox::shared();
    EXPECT_TRUE(pf::StoreReview::isAvailable());
    pf::StoreReview::requestReview();
    pf::StoreReview::requestReview();
    EXPECT_EQ(out.reviewRequestCount(), 2u);
    out.setStoreReviewAvailable(false);
    pf::StoreReview::requestReview();
    EXPECT_EQ(out.reviewRequestCount(), 2u);
    out.reset();
    EXPECT_EQ(out.reviewRequestCount(), 0u);
    EXPECT_TRUE(pf::StoreReview::isAvailable());
}

}  // namespace
