// The description of the views on screen that tools driving the program from outside read: places
// in pixels of the screen, what is left out, and which views take touches.
#include <gtest/gtest.h>

#include "ViewsFile.h"
#include "Platform/UI/Controls.h"
#include "Platform/UI/TouchDispatcher.h"
#include "WindowRound.h"

namespace app_test {
namespace {

TEST(ViewsFile, DescribesWhatIsOnScreenInScreenPixelsAndReadsBack) {
    auto root = std::make_shared<pf::View>(pf::Rect{{0, 0}, {400, 300}});
    auto panel = std::make_shared<pf::View>(pf::Rect{{10, 20}, {200, 100}});
    auto button = std::make_shared<pf::Button>(pf::Rect{{5, 6}, {50, 20}});
    button->setTitle("Go\there", 0);
    panel->addSubview(button);
    root->addSubview(panel);
    auto hidden = std::make_shared<pf::Label>(pf::Rect{{0, 0}, {10, 10}});
    hidden->setText("hidden");
    hidden->setHidden(true);
    root->addSubview(hidden);
    auto clear = std::make_shared<pf::View>(pf::Rect{{0, 0}, {10, 10}});
    clear->setAlpha(0);
    auto underClear = std::make_shared<pf::Label>(pf::Rect{{0, 0}, {10, 10}});
    underClear->setText("under a clear view");
    clear->addSubview(underClear);
    root->addSubview(clear);
    auto still = std::make_shared<pf::View>(pf::Rect{{100, 150}, {100, 100}});
    still->setUserInteractionEnabled(false);
    auto toggle = std::make_shared<pf::Switch>(pf::Rect{{1, 2}, {51, 31}});
    toggle->setOn(true);
    still->addSubview(toggle);
    root->addSubview(still);

    const auto views = parseViews(vx::describeViews(*root, 2));
    ASSERT_EQ(views.size(), 5u) << vx::describeViews(*root, 2);
    auto go = findView(views, "Button", "Go here");
    ASSERT_TRUE(go) << "tabs in a title become spaces";
    EXPECT_EQ(go->depth, 2);
    EXPECT_EQ(go->className, "pf::Button");
    EXPECT_EQ((std::vector<int>{go->x, go->y, go->width, go->height}), (std::vector<int>{30, 52, 100, 40}));
    EXPECT_TRUE(go->touchable);
    EXPECT_FALSE(findView(views, "Label", "hidden"));
    EXPECT_FALSE(findView(views, "Label", "under a clear view"));
    auto on = findView(views, "Switch");
    ASSERT_TRUE(on);
    EXPECT_EQ(on->text, "on");
    EXPECT_EQ((std::vector<int>{on->x, on->y}), (std::vector<int>{202, 304}));
    EXPECT_FALSE(on->touchable) << "its parent takes no touches";
}

// Each text's width as drawn, in pixels, so that a tool can tell a text cut at its view's edge: a
// text that fits at its own width, a line ended with "…" at the label's, a button's title within
// the button; views without text 0.
TEST(ViewsFile, SaysHowWideEachTextIsDrawn) {
    auto root = std::make_shared<pf::View>(pf::Rect{{0, 0}, {400, 300}});
    auto label = [&](const std::string& text, double width, int lines) {
        auto l = std::make_shared<pf::Label>(pf::Rect{{0, 0}, {width, 60}});
        l->setText(text);
        l->setNumberOfLines(lines);
        root->addSubview(l);
    };
    const pf::Font font = pf::Label().font();
    label("Fits", 200, 1);
    label("Ends with an ellipsis at the label's edge", 60, 1);
    auto button = std::make_shared<pf::Button>(pf::Rect{{0, 100}, {300, 40}});
    button->setTitle("Go", 0);
    root->addSubview(button);

    const auto views = parseViews(vx::describeViews(*root, 2));
    ASSERT_EQ(views.size(), 4u) << vx::describeViews(*root, 2);
    EXPECT_EQ(views[0].textWidth, 0);
    EXPECT_EQ(views[1].textWidth, std::lround(2 * pf::measureText("Fits", font).width));
    EXPECT_EQ(views[2].textWidth, 120);
    EXPECT_GT(views[3].textWidth, 0);
    EXPECT_LE(views[3].textWidth, views[3].width);
}

// A tool that clicks needs to know whether its click has reached the program: the file's first
// line counts the touch events taken, a press and its release each one.
TEST(ViewsFile, SaysHowManyTouchEventsTheProgramHasTaken) {
    auto root = std::make_shared<pf::View>(pf::Rect{{0, 0}, {400, 300}});
    auto button = std::make_shared<pf::Button>(pf::Rect{{5, 6}, {50, 20}});
    button->setTitle("Go", 0);
    root->addSubview(button);
    pf::TouchDispatcher dispatcher(root);

    const std::string before = vx::viewsFileText(*root, 1);
    const auto taken = touchEventsOf(before);
    ASSERT_TRUE(taken) << before;
    pf::TouchDispatcher::Contact press;
    press.id = 7;
    press.location = {20, 10};
    dispatcher.dispatch({press});
    press.phase = pf::Touch::Phase::Ended;
    dispatcher.dispatch({press});
    const std::string after = vx::viewsFileText(*root, 1);
    EXPECT_EQ(touchEventsOf(after), *taken + 2) << after;
    EXPECT_TRUE(findView(parseViews(after), "Button", "Go")) << "the views follow the count";
    EXPECT_FALSE(touchEventsOf(vx::describeViews(*root, 1))) << "no count, none read";
}

}  // namespace
}  // namespace app_test
