// The workspace base: the five layers, touches through empty layer areas, the modal panel with its
// surround, one modal at a time, and the default canvas handling.
#include <gtest/gtest.h>

#include <cmath>

#include "Platform/UI/Animation.h"
#include "Platform/UI/Gesture.h"
#include "WorkspaceFixture.h"
#include "WorkspaceUI/Accessory/TBAccessoryController.h"
#include "WorkspaceUI/TBWorkspace.h"

namespace {

using pf::Color;
using pf::Point;
using pf::Rect;
using wstest::ColorViewController;

// Gives the accessory a plain coloured view at the given frame, so hits and pixels can be checked
// against it.
class TestAccessory : public TBAccessoryController {
public:
    static std::shared_ptr<TestAccessory> create(Rect frame) {
        auto a = std::shared_ptr<TestAccessory>(new TestAccessory());
        a->setView(std::make_shared<pf::View>(frame));
        a->view()->setBackgroundColor(Color::rgba(1, 0.5, 0, 1));
        return a;
    }
};

// Inherits the fixture's constructors so subclasses can pass other screen facts. SetUp makes a new
// workspace with a green canvas the window's root, and TearDown releases it before the fixture
// drains the run loop.
class WorkspaceTest : public wstest::ScreenFixture {
protected:
    using ScreenFixture::ScreenFixture;
    void SetUp() override {
        ScreenFixture::SetUp();
        workspace = TBWorkspace::create();
        canvas = ColorViewController::create(Color::rgba(0, 1, 0, 1));
        workspace->setCanvasViewController(canvas);
        window->setRootViewController(workspace);
    }
    void TearDown() override {
        workspace.reset();
        ScreenFixture::TearDown();
    }
    // The view a touch at the point (window coordinates) lands on.
    pf::View* hit(Point p) { return window->hitTest(p, nullptr); }

    std::shared_ptr<TBWorkspace> workspace;
    std::shared_ptr<ColorViewController> canvas;
};

// The five layer controllers and their views appear in this order, bottom to top, as children and
// as subviews. The canvas layer spans three screens each way, at (−1024, −768) with size 3072 by
// 2304, so its middle cell coincides with the screen and the canvas view lands at (0, 0).
TEST_F(WorkspaceTest, StacksFiveNamedLayersOverTheCanvasWithTheAntsHiddenInTheAccessoryLayer) {
    const std::shared_ptr<TBWorkspaceLayerController> layers[] = {
        workspace->canvasLayerViewController(), workspace->canvasOverlayLayerViewController(),
        workspace->accessoryLayerViewController(), workspace->notificationLayerViewController(),
        workspace->modalLayerViewController()};
    const char* names[] = {"canvas", "canvas-overlay", "accessory", "notification", "modal"};
    ASSERT_EQ(workspace->view()->subviews().size(), 5u);
    ASSERT_EQ(workspace->childViewControllers().size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(layers[i]->name(), names[i]);
        auto view = std::dynamic_pointer_cast<TBWorkspaceLayerView>(layers[i]->view());
        ASSERT_TRUE(view);
        EXPECT_EQ(view->name(), names[i]);
        // The canvas lies on the checkerboard; the others are clear.
        EXPECT_EQ(view->backgroundColor().isPattern(), i == 0);
        // Only the canvas layer has a pattern background.
        if (i > 0) {
            EXPECT_EQ(view->backgroundColor(), Color::clearColor());
        }
        EXPECT_FALSE(layers[i]->backgroundTrapsEvent());
        EXPECT_EQ(workspace->view()->subviews()[i], view);
        EXPECT_EQ(workspace->childViewControllers()[i], layers[i]);
        EXPECT_EQ(layers[i]->parentViewController(), workspace.get());
        if (i > 0) {
            EXPECT_EQ(view->frame(), (Rect{{0, 0}, {1024, 768}}));
            EXPECT_EQ(view->autoresizingMask(), unsigned(pf::AutoresizingFlexibleWidth | pf::AutoresizingFlexibleHeight));
        }
    }
    EXPECT_EQ(workspace->view()->backgroundColor(), Color::blackColor());
    EXPECT_TRUE(workspace->prefersStatusBarHidden());
    // The canvas: three screens each way, the picture in the middle cell, which is the screen.
    EXPECT_EQ(layers[0]->view()->frame(), (Rect{{-1024, -768}, {3072, 2304}}));
    EXPECT_EQ(canvas->view()->convertRectTo(canvas->view()->bounds(), nullptr), (Rect{{0, 0}, {1024, 768}}));
    EXPECT_EQ(workspace->canvasVC(), canvas);

    const auto& ants = workspace->marchingAntsLayer();
    EXPECT_EQ(ants->superlayer(), layers[2]->view()->layer().get());
    EXPECT_TRUE(ants->isHidden());
    EXPECT_EQ(ants->zPosition(), 20);
    EXPECT_EQ(ants->frame(), (Rect{{0, 0}, {1024, 768}}));
    workspace->startMarchingAntsAnimation();
    EXPECT_FALSE(ants->isHidden());
    EXPECT_TRUE(ants->isAnimating());
    workspace->stopMartchingAntsAnimation();
    EXPECT_TRUE(ants->isHidden());
    EXPECT_FALSE(ants->isAnimating());
}

// The cases run in order on the same views, and their setUp changes stay: from the "accessory at
// 0.01" case on, the accessory keeps alpha 0.01, and the card stays hidden. The hollow view is
// zero-sized at (100, 400). Its child covers (100, 400) to (180, 480) in the window, yet (140,
// 440) falls through to the canvas.
TEST_F(WorkspaceTest, EmptyLayerAreasPassTouchesToTheCanvasAndOnlyVisibleContentCatchesThem) {
    auto accessory = TestAccessory::create({{100, 100}, {80, 80}});
    workspace->addAccessoryViewController(accessory);
    EXPECT_EQ(accessory->canvasView(), canvas->view());
    EXPECT_EQ(accessory->parentViewController(), workspace->accessoryLayerViewController().get());
    auto card = ColorViewController::create(Color::rgba(0, 0, 1, 1), {{400, 100}, {80, 80}});
    workspace->addNotificationViewController(card);
    auto overlay = ColorViewController::create(Color::rgba(1, 0, 1, 1), {{700, 100}, {80, 80}});
    workspace->addCanvasOverlayViewController(overlay);
    EXPECT_EQ(overlay->parentViewController(), workspace->canvasOverlayLayerViewController().get());
    // A child hanging outside an empty-sized view counts for nothing: only a layer's direct
    // subviews' own areas catch.
    auto hollow = ColorViewController::create(Color::clearColor(), {{100, 400}, {0, 0}});
    auto outside = std::make_shared<pf::View>(Rect{{0, 0}, {80, 80}});
    hollow->view()->addSubview(outside);
    workspace->addNotificationViewController(hollow);

    struct Case {
        const char* name;
        std::function<void()> setUp;
        Point where;
        pf::View* want;
    };
    const Case cases[] = {
        {"empty area of every layer", [] {}, {600, 600}, canvas->view().get()},
        {"visible accessory", [] {}, {140, 140}, accessory->view().get()},
        {"visible card", [] {}, {440, 140}, card->view().get()},
        {"overlay", [] {}, {740, 140}, overlay->view().get()},
        {"descendant outside its view", [] {}, {140, 440}, canvas->view().get()},
        {"accessory faded below 0.01", [&] { accessory->view()->setAlpha(0.009); }, {140, 140}, canvas->view().get()},
        {"accessory at 0.01", [&] { accessory->view()->setAlpha(0.01); }, {140, 140}, accessory->view().get()},
        {"hidden card", [&] { card->view()->setHidden(true); }, {440, 140}, canvas->view().get()},
        {"overlay that takes no touches", [&] { overlay->view()->setUserInteractionEnabled(false); }, {740, 140},
         canvas->view().get()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.setUp();
        EXPECT_EQ(hit(c.where), c.want);
    }
    // A layer that traps its background takes what lands on it.
    workspace->notificationLayerViewController()->setBackgroundTrapsEvent(true);
    // The notification layer lies above the canvas, canvas-overlay and accessory layers. With the
    // trap on, the empty point (600, 600) stops there instead of reaching the canvas.
    EXPECT_EQ(hit({600, 600}), workspace->notificationLayerViewController()->view().get());
}

// Reads the picture back and compares a pixel within a small tolerance.
void expectPixel(const pf::Image& image, int x, int y, int r, int g, int b, const char* what) {
    // Each channel may differ from the expected value by up to 3 either way.
    const pf::Image::Pixel p = image.pixelAt(x, y);
    EXPECT_NEAR(p.red, r, 3) << what << " at " << x << "," << y;
    EXPECT_NEAR(p.green, g, 3) << what << " at " << x << "," << y;
    EXPECT_NEAR(p.blue, b, 3) << what << " at " << x << "," << y;
}

// Content 680 square, centred on 1024 by 768, is placed at (172, 44): (1024 − 680) / 2 and (768 −
// 680) / 2. The panel adds 10 on each side, giving (162, 34) and 700 square. The surround's mask
// pixels are bounded by four 30-point corners at screen scale, 4 × 60 × 60 at scale 2.
TEST_F(WorkspaceTest, TabletModalShowsItsContentInARoundedHoleOverAWhitePanelAndHidesTheAccessories) {
    auto accessory = TestAccessory::create({{20, 20}, {60, 60}});
    workspace->addAccessoryViewController(accessory);
    auto page = ColorViewController::create(Color::rgba(0, 0, 1, 1));
    workspace->enterModalViewController(page, true);

    EXPECT_EQ(workspace->presentedModalVC(), page);
    EXPECT_EQ(page->parentViewController(), workspace->modalLayerViewController().get());
    const auto& modal = workspace->modalLayerViewController()->view();
    ASSERT_EQ(modal->subviews().size(), 2u);
    EXPECT_EQ(modal->subviews()[0], workspace->lightModalView());
    EXPECT_EQ(modal->subviews()[1], workspace->darkModalView());
    // Interaction is off on the dark surround, which is why the hits further down land on the
    // light view beneath it.
    EXPECT_FALSE(workspace->darkModalView()->isUserInteractionEnabled());
    // The surround's masks are its corners' only, never a picture of the whole window.
    std::function<size_t(const pf::View&)> maskPixels = [&](const pf::View& v) {
        size_t n = 0;
        if (auto mask = v.layer()->mask(); mask && mask->contents())
            n += size_t(mask->contents()->pixelWidth()) * size_t(mask->contents()->pixelHeight());
        for (const auto& sub : v.subviews()) n += maskPixels(*sub);
        return n;
    };
    const double scale = pf::Screen::scale();
    EXPECT_LE(maskPixels(*workspace->darkModalView()), size_t(4 * std::ceil(30 * scale) * std::ceil(30 * scale)));
    EXPECT_EQ(page->view()->superview(), workspace->lightModalView().get());
    EXPECT_EQ(page->view()->frame(), (Rect{{172, 44}, {680, 680}}));
    const auto& panel = workspace->lightModalView()->subviews().at(0);
    EXPECT_EQ(panel->frame(), (Rect{{162, 34}, {700, 700}}));
    EXPECT_EQ(panel->layer()->cornerRadius(), 36);
    EXPECT_EQ(panel->layer()->borderWidth(), 10);
    // Entering a modal sets the accessory and notification layers fully transparent. Exiting puts
    // them back at 1, as checked after exitModalAnimated.
    EXPECT_EQ(workspace->accessoryLayerViewController()->view()->alpha(), 0);
    EXPECT_EQ(workspace->notificationLayerViewController()->view()->alpha(), 0);
    auto entering = pf::AnimationLog::lastChanging(*workspace->lightModalView(), "opacity");
    ASSERT_TRUE(entering);
    EXPECT_DOUBLE_EQ(entering->duration, 0.33);
    // While shown, the modal layer takes every touch, and the surround none.
    EXPECT_EQ(hit({10, 10}), workspace->lightModalView().get());
    EXPECT_EQ(hit({40, 40}), workspace->lightModalView().get());

    auto shot = wstest::writeAndReadBack(*window, "workspace-modal-tablet.png");
    ASSERT_TRUE(shot);
    // Along the middle row from the left: the surround over the canvas, over the panel's border,
    // the border seen through the hole, then the content; the same mirrored on the right.
    const int y = 384;
    // x 100 is left of the panel, which starts at 162. 165 and 170 lie in the panel's border, from
    // 162 to 172: one under the surround and one seen through the hole. 175 is inside the content,
    // which starts at 172. On the right the content ends at 852 and the panel at 862, which gives
    // 854, 859 and 864.
    expectPixel(*shot, 100, y, 20, 71, 20, "surround over the canvas");
    expectPixel(*shot, 165, y, 71, 71, 71, "surround over the border");
    expectPixel(*shot, 170, y, 255, 255, 255, "border through the hole");
    expectPixel(*shot, 175, y, 0, 0, 255, "content");
    expectPixel(*shot, 854, y, 255, 255, 255, "border through the hole");
    expectPixel(*shot, 859, y, 71, 71, 71, "surround over the border");
    expectPixel(*shot, 864, y, 20, 71, 20, "surround over the canvas");
    // The corners: the panel's (radius 36) leaves the canvas under the surround; the hole's
    // (radius 30) covers the content's square corner.
    expectPixel(*shot, 164, 36, 20, 71, 20, "outside the panel's rounded corner");
    // (175, 47) is 3 points in from the content's corner at (172, 44), outside a radius-30
    // rounding, so the surround covers the content there. (185, 57) is 13 points in and shows the
    // content plain.
    expectPixel(*shot, 175, 47, 20, 20, 71, "the content outside the hole's rounded corner");
    expectPixel(*shot, 185, 57, 0, 0, 255, "the content inside the hole's rounded corner");

    workspace->exitModalAnimated(true);
    EXPECT_EQ(workspace->accessoryLayerViewController()->view()->alpha(), 1);
    EXPECT_EQ(workspace->notificationLayerViewController()->view()->alpha(), 1);
    // While the panel and its surround animate out, a touch reaches what shows under them.
    wait(0.1);
    // After 0.1 s of the 0.33 s exit, touches already pass the panel and surround to reach the
    // accessory and the canvas.
    EXPECT_EQ(hit({40, 40}), accessory->view().get());
    EXPECT_EQ(hit({600, 600}), canvas->view().get());
    wait(0.22);
    EXPECT_EQ(modal->subviews().size(), 2u) << "the panel stays while it animates out";
    // The exit ends between 0.32 and 0.34 s after it starts. At 0.32 both views remain; at 0.34
    // they and the page are gone.
    wait(0.02);
    EXPECT_TRUE(modal->subviews().empty());
    EXPECT_EQ(page->parentViewController(), nullptr);
    EXPECT_EQ(page->view()->superview(), nullptr);
    EXPECT_EQ(workspace->presentedModalVC(), nullptr);
    EXPECT_EQ(hit({40, 40}), accessory->view().get());
    EXPECT_EQ(hit({600, 600}), canvas->view().get());
}

TEST_F(WorkspaceTest, ModalWithoutControllerOrAnimationTakesItsPosesAtOnce) {
    // The arguments are the controller (none here), the content size, the dark and light margins,
    // and whether to animate. The panel, 312 by 212, is the 300 by 200 content plus 12 each way,
    // centred: (1024 − 312) / 2 = 356 and (768 − 212) / 2 = 278.
    workspace->enterModalViewController(nullptr, {300, 200}, 0, 12, false);
    EXPECT_EQ(workspace->presentedModalVC(), nullptr);
    ASSERT_TRUE(workspace->lightModalView());
    EXPECT_EQ(workspace->lightModalView()->alpha(), 1);
    EXPECT_EQ(workspace->lightModalView()->transform(), pf::AffineTransform::identity());
    EXPECT_EQ(workspace->darkModalView()->alpha(), 1);
    EXPECT_EQ(workspace->lightModalView()->subviews().at(0)->frame(), (Rect{{356, 278}, {312, 212}}));
    EXPECT_EQ(workspace->accessoryLayerViewController()->view()->alpha(), 0);
    // Even without animation, the entry is logged as an opacity change with duration 0.
    auto entering = pf::AnimationLog::lastChanging(*workspace->lightModalView(), "opacity");
    ASSERT_TRUE(entering);
    EXPECT_EQ(entering->duration, 0);

    const auto& modal = workspace->modalLayerViewController()->view();
    auto light = workspace->lightModalView();
    // Without animation the light view takes its leaving pose at once: alpha 0 and scaled to 0.1.
    // The views are removed only once the run loop is drained.
    workspace->exitModalAnimated(false);
    EXPECT_EQ(light->alpha(), 0);
    EXPECT_EQ(light->transform(), pf::AffineTransform::scale(0.1, 0.1));
    EXPECT_EQ(workspace->accessoryLayerViewController()->view()->alpha(), 1);
    pf::mainRunLoop().runUntilIdle();
    EXPECT_TRUE(modal->subviews().empty());
}

// One modal over another, entered while the first is shown or while it animates out: the first
// leaves whole and once, the second stays whole, and when it leaves nothing is left to catch
// touches.
TEST_F(WorkspaceTest, ASecondModalOverAFirstLeavesNoOrphanAndTheFirstExitsOnce) {
    // The cases bring the second modal over a first that is fully shown, one 0.1 s into its
    // entrance, and one 0.1 s into its exit. The later checks are the same for all three.
    struct Case {
        const char* name;
        bool exitFirst;      // the first is leaving when the second enters
        double beforeSecond; // time between the first's entering (or leaving) and the second
    };
    const Case cases[] = {
        {"over a shown modal", false, 1.0},
        {"over a modal entering", false, 0.1},
        {"during the first's leaving", true, 0.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto& modal = workspace->modalLayerViewController()->view();
        auto first = ColorViewController::create(Color::rgba(1, 0, 0, 1));
        auto second = ColorViewController::create(Color::rgba(0, 0, 1, 1));
        int firstExits = 0, secondExits = 0;
        workspace->enterModalViewController(first, true, [&] { ++firstExits; });
        auto firstLight = workspace->lightModalView();
        auto firstDark = workspace->darkModalView();
        // In the third case the first begins its animated exit before the wait, so the second
        // enters while the first is still leaving.
        if (c.exitFirst) workspace->exitModalAnimated(true);
        wait(c.beforeSecond);
        workspace->enterModalViewController(second, true, [&] { ++secondExits; });
        auto secondLight = workspace->lightModalView();
        auto secondDark = workspace->darkModalView();
        wait(1.0);

        // The first's callback ran exactly once, whether the second displaced it or it was already
        // exiting, and its light and dark views have left the modal layer.
        EXPECT_EQ(firstExits, 1);
        EXPECT_EQ(secondExits, 0);
        EXPECT_EQ(first->parentViewController(), nullptr);
        EXPECT_EQ(firstLight->superview(), nullptr);
        EXPECT_EQ(firstDark->superview(), nullptr);
        EXPECT_EQ(workspace->presentedModalVC(), second);
        ASSERT_EQ(modal->subviews().size(), 2u);
        EXPECT_EQ(modal->subviews()[0], secondLight);
        EXPECT_EQ(modal->subviews()[1], secondDark);
        EXPECT_EQ(second->view()->superview(), secondLight.get());
        EXPECT_EQ(workspace->accessoryLayerViewController()->view()->alpha(), 0);

        workspace->exitModalAnimated(true);
        wait(1.0);
        EXPECT_EQ(firstExits, 1);
        EXPECT_EQ(secondExits, 1);
        EXPECT_TRUE(modal->subviews().empty());
        // With both modals gone, the screen's centre reaches the canvas, so nothing is left over
        // to catch touches.
        EXPECT_EQ(hit({512, 384}), canvas->view().get());
        EXPECT_EQ(workspace->accessoryLayerViewController()->view()->alpha(), 1);
    }
}

// The page that is leaving is shown again before its leaving ends: it stays in the new panel and
// takes the touches there.
TEST_F(WorkspaceTest, AControllerShownAgainWhileItLeavesStaysShown) {
    // The page is entered with a counting callback and exits for 0.1 s. It is then entered again
    // without one, yet the callback still ran once and the page ends in the new light view.
    auto page = ColorViewController::create(Color::rgba(1, 0, 0, 1));
    int exits = 0;
    workspace->enterModalViewController(page, true, [&] { ++exits; });
    wait(1.0);
    workspace->exitModalAnimated(true);
    wait(0.1);
    // Entered again with no callback, so any count in exits comes from the first entry.
    workspace->enterModalViewController(page, true);
    auto light = workspace->lightModalView();
    wait(1.0);
    EXPECT_EQ(exits, 1);
    EXPECT_EQ(workspace->presentedModalVC(), page);
    EXPECT_EQ(page->parentViewController(), workspace->modalLayerViewController().get());
    EXPECT_EQ(page->view()->superview(), light.get());
    EXPECT_EQ(hit({512, 384}), page->view().get());

    workspace->exitModalAnimated(true);
    wait(1.0);
    EXPECT_EQ(page->parentViewController(), nullptr);
    EXPECT_EQ(hit({512, 384}), canvas->view().get());
}

// On a screen lower than a modal (the drawer, 860 x 600, full screen at 960 x 540) the modal
// shrinks to fit inside the screen with its panel, so that its own buttons stay within reach, and
// keeps the sheets' margin of 10 points inside it, whatever its own margins (the drawer's 0 and
// 12, the pen chooser's 8 and 20), also in a window made smaller (640 x 540); it keeps its width
// where that fits.
class LowScreenWorkspaceTest : public WorkspaceTest {
protected:
    // A 960 by 540 screen, lower than the drawer's 600 and the pen chooser's 680.
    LowScreenWorkspaceTest() : WorkspaceTest(wstest::screenFacts("com.corvane.Vellumix", 960, 540)) {}
};

TEST_F(LowScreenWorkspaceTest, AModalHigherThanTheScreenShrinksToFitWithItsPanelAndTheSheetsMargin) {
    struct Case {
        const char* name;
        pf::Size size;
        double dark, light;
        Rect at960, at640;
    };
    // The heights are 540 − 2 × 10 = 520 at both widths. At 960 the drawer keeps 860 and is
    // centred at x (960 − 860) / 2 = 50; the pen chooser keeps 680 at (960 − 680) / 2 = 140. At
    // 640 neither width fits, so both become 640 − 20 = 620 at x 10.
    const Case cases[] = {
        {"drawer", {860, 600}, 0, 12, {{50, 10}, {860, 520}}, {{10, 10}, {620, 520}}},
        {"pen chooser", {680, 680}, 8, 20, {{140, 10}, {680, 520}}, {{10, 10}, {620, 520}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the full 960 by 540 window before entering its modal, since the
        // previous case left the window at 640.
        window->setFrame({{0, 0}, {960, 540}});
        window->layoutIfNeeded();
        auto page = ColorViewController::create(Color::rgba(0, 0, 1, 1));
        workspace->enterModalViewController(page, c.size, c.dark, c.light, false);
        const std::pair<pf::Size, Rect> sizes[] = {{{960, 540}, c.at960}, {{640, 540}, c.at640}};
        for (const auto& [size, at] : sizes) {
            SCOPED_TRACE(pf::toString(size));
            window->setFrame({{0, 0}, size});
            window->layoutIfNeeded();
            // The content's frame in window coordinates, compared with the case's expected rect
            // for this window size.
            EXPECT_EQ(page->view()->convertRectTo(page->view()->bounds(), nullptr), at);
            const auto& panel = workspace->lightModalView()->subviews().at(0);
            const Rect panelOnScreen = panel->convertRectTo(panel->bounds(), nullptr);
            EXPECT_GE(panelOnScreen.minX(), 0);
            EXPECT_GE(panelOnScreen.minY(), 0);
            EXPECT_LE(panelOnScreen.maxX(), size.width);
            EXPECT_LE(panelOnScreen.maxY(), size.height);
            // One point below the content's top edge, at its middle, the touch must reach the
            // page.
            EXPECT_EQ(hit({at.midX(), at.minY() + 1}), page->view().get()) << "the content's top edge takes touches";
        }
        workspace->exitModalAnimated(false);
        pf::mainRunLoop().runUntilIdle();
    }
}

class PhoneWorkspaceTest : public WorkspaceTest {
protected:
    PhoneWorkspaceTest() : WorkspaceTest(wstest::screenFacts("com.corvane.Vellumix-Mini", 667, 375)) {}
};

// The content takes the whole 667 by 375 screen, and the panel reaches 10 points beyond each edge,
// at (−10, −10) and 687 by 395, with no corner radius. So all four corner pixels show the content.
TEST_F(PhoneWorkspaceTest, PhoneModalFillsTheWorkspaceWithoutRoundedCorners) {
    auto page = ColorViewController::create(Color::rgba(0, 0, 1, 1));
    workspace->enterModalViewController(page, false);
    EXPECT_EQ(page->view()->frame(), (Rect{{0, 0}, {667, 375}}));
    const auto& panel = workspace->lightModalView()->subviews().at(0);
    EXPECT_EQ(panel->layer()->cornerRadius(), 0);
    EXPECT_EQ(panel->frame(), (Rect{{-10, -10}, {687, 395}}));
    auto shot = wstest::writeAndReadBack(*window, "workspace-modal-phone.png");
    ASSERT_TRUE(shot);
    // The content shows whole, to its very corners.
    for (Point p : {Point{0, 0}, Point{666, 0}, Point{0, 374}, Point{666, 374}, Point{333, 187}})
        expectPixel(*shot, int(p.x), int(p.y), 0, 0, 255, "content");

    // Through resizes, smaller and larger than the size it came at, it fills the window still.
    for (pf::Size size : {pf::Size{640, 480}, pf::Size{1024, 768}, pf::Size{667, 375}}) {
        // After each resize the panel keeps the same 10-point overhang: a 640 by 480 window gives
        // a 660 by 500 panel at (−10, −10).
        SCOPED_TRACE(pf::toString(size));
        window->setFrame({{0, 0}, size});
        window->layoutIfNeeded();
        EXPECT_EQ(page->view()->convertRectTo(page->view()->bounds(), nullptr), (Rect{{0, 0}, size}));
        EXPECT_EQ(panel->convertRectTo(panel->bounds(), nullptr),
                  (Rect{{-10, -10}, {size.width + 20, size.height + 20}}));
    }
}


// The canvas layer is given a moved transform and an off-centre anchor. Every handler in the list
// leaves the transform as it is. Only workspaceCanvasDidMove puts the transform back to identity
// and the anchor at the centre, (0.5, 0.5).
TEST_F(WorkspaceTest, DefaultCanvasHandlingPutsTheCanvasBackOnlyAfterAMove) {
    auto& layer = *workspace->canvasLayerViewController();
    const auto moved = pf::AffineTransform::translation(-40, 10);
    pf::TapGestureRecognizer tap;
    const std::function<void()> calls[] = {
        [&] { workspace->workspaceCanvasWillMove(layer); },
        [&] { workspace->workspaceCanvasMoving(layer, {40, -10}); },
        [&] { workspace->workspaceCanvasDidCancelMove(layer); },
        [&] { workspace->workspaceCanvasDidRejectMove(layer, tap); },
        [&] { workspace->workspaceCanvasWillPinch(layer, {1, 2}); },
        [&] { workspace->workspaceCanvasPinching(layer, {1, 2}, 2); },
        [&] { workspace->workspaceCanvasDidPinch(layer, {1, 2}, 2); },
        [&] { workspace->workspaceCanvasDidCancelPinch(layer); },
        [&] { workspace->workspaceCanvasZoomIn(layer, {1, 2}); },
        [&] { workspace->workspaceCanvasZoomOut(layer, {1, 2}); },
    };
    layer.view()->setTransform(moved);
    layer.view()->layer()->setAnchorPoint({0.2, 0.3});
    for (const auto& call : calls) {
        call();
        EXPECT_EQ(layer.view()->transform(), moved);
    }
    workspace->workspaceCanvasDidMove(layer, {40, -10});
    EXPECT_EQ(layer.view()->transform(), pf::AffineTransform::identity());
    EXPECT_EQ(layer.view()->layer()->anchorPoint(), (Point{0.5, 0.5}));
}

// The touch recognizer neither cancels touches in the view nor delays their end, so the tap
// recognizer also gets the touch. It fires as the touch goes down. After lifting at 0.05 s and
// waiting 0.5 s, it has still fired only once, and the tap has been recognised once.
TEST_F(WorkspaceTest, TouchRecognizerFiresAtTheFirstTouchBesideOtherRecognizers) {
    struct Target : pf::Object {
        int fired = 0, tapped = 0;
        Target() {
            registerAction("touched:", [this](pf::Object*) { ++fired; });
            registerAction("tapped:", [this](pf::Object*) { ++tapped; });
        }
    };
    auto target = std::make_shared<Target>();
    auto touch = TBTouchGestureRecognizer::create(target, "touched:");
    touch->setCancelsTouchesInView(false);
    touch->setDelaysTouchesEnded(false);
    auto tap = std::make_shared<pf::TapGestureRecognizer>(target, "tapped:");
    workspace->view()->addGestureRecognizer(touch);
    workspace->view()->addGestureRecognizer(tap);
    pf::TouchScript script(window, clock);
    const uint64_t id = script.down({300, 300});
    EXPECT_EQ(target->fired, 1) << "fired as the touch began";
    script.wait(0.05);
    script.up(id);
    script.wait(0.5);
    EXPECT_EQ(target->fired, 1);
    EXPECT_EQ(target->tapped, 1) << "the tap recognised beside it";
}

}  // namespace
