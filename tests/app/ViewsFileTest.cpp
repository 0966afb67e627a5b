// The description of the views on screen that tools driving the program from outside read: places
// in pixels of the screen, what is left out, and which views take touches.
#include <gtest/gtest.h>

#include "ViewsFile.h"
#include "Platform/UI/Controls.h"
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

}  // namespace
}  // namespace app_test
