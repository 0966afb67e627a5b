// The canvas layer: the picture on its checkerboard, the finger gestures while movable and their
// reports, the rejected-touch markers and the marching ants.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "Platform/UI/Animation.h"
#include "Platform/UI/Touch.h"
#include "WorkspaceFixture.h"
#include "WorkspaceUI/TBMarchingAntsLayer.h"
#include "WorkspaceUI/TBRejectedTouchViewController.h"
#include "WorkspaceUI/TBWorkspace.h"

namespace {

using pf::Color;
using pf::Point;
using pf::Rect;

// Every report as a line, points and scales rounded to what the tests compare.
struct Reports : TBWorkspaceCanvasDelegate {
    // Rounds each coordinate to the nearest whole number, so a report at (319.6, 300.4) becomes
    // "(320,300)" and the expected lines need no tolerance.
    static std::string pt(Point p) { return "(" + std::to_string(int(std::lround(p.x))) + "," + std::to_string(int(std::lround(p.y))) + ")"; }
    void workspaceCanvasWillMove(TBWorkspaceCanvasLayerController&) override { lines.push_back("willMove"); }
    // The line carries no coordinates so that repeats can be folded away; the offset of the latest
    // call is kept in lastOffset for the tests to check.
    void workspaceCanvasMoving(TBWorkspaceCanvasLayerController&, Point o) override {
        lines.push_back("moving");
        lastOffset = o;
    }
    // The final offset goes into the line itself, so one expected list checks both the order of
    // reports and where the move ended.
    void workspaceCanvasDidMove(TBWorkspaceCanvasLayerController&, Point o) override { lines.push_back("didMove " + pt(o)); }
    void workspaceCanvasDidCancelMove(TBWorkspaceCanvasLayerController&) override { lines.push_back("didCancelMove"); }
    // The recognizer passed in is ignored; only the fact of the rejection is recorded.
    void workspaceCanvasDidRejectMove(TBWorkspaceCanvasLayerController&, pf::GestureRecognizer&) override {
        lines.push_back("didRejectMove");
    }
    void workspaceCanvasWillPinch(TBWorkspaceCanvasLayerController&, Point p) override { lines.push_back("willPinch " + pt(p)); }
    // Keeps the latest point and scale, which didPinch overwrites again at the end, so after a
    // whole pinch they hold the final values.
    void workspaceCanvasPinching(TBWorkspaceCanvasLayerController&, Point p, double s) override {
        lines.push_back("pinching");
        lastPoint = p;
        lastScale = s;
    }
    void workspaceCanvasDidPinch(TBWorkspaceCanvasLayerController&, Point p, double s) override {
        lines.push_back("didPinch " + pt(p));
        lastPoint = p;
        lastScale = s;
    }
    void workspaceCanvasDidCancelPinch(TBWorkspaceCanvasLayerController&) override { lines.push_back("didCancelPinch"); }
    void workspaceCanvasZoomIn(TBWorkspaceCanvasLayerController&, Point c) override { lines.push_back("zoomIn " + pt(c)); }
    void workspaceCanvasZoomOut(TBWorkspaceCanvasLayerController&, Point c) override { lines.push_back("zoomOut " + pt(c)); }

    // The lines without repeats of "moving" and "pinching".
    std::vector<std::string> folded() const {
        std::vector<std::string> out;
        // A line is dropped only if it repeats the one before and is "moving" or "pinching":
        // willMove, moving, moving, didMove folds to willMove, moving, didMove, while two equal
        // "didMove" lines in a row are both kept.
        for (const auto& l : lines)
            if (out.empty() || out.back() != l || (l != "moving" && l != "pinching")) out.push_back(l);
        return out;
    }
    std::vector<std::string> lines;
    // Both start as a default Point and change only when a move or pinch is reported.
    Point lastOffset, lastPoint;
    // Stays 0 until the first pinch report, so a scale of 0 means no pinch was seen.
    double lastScale = 0;
};

class CanvasTest : public wstest::ScreenFixture {
protected:
    using ScreenFixture::ScreenFixture;
    // The green picture is installed as the canvas before the workspace becomes the window's root,
    // and the layer controller is fetched from the workspace afterwards; the shared Reports object
    // is made its delegate, and the script drives touches into this window on the fixture's clock.
    void SetUp() override {
        ScreenFixture::SetUp();
        workspace = TBWorkspace::create();
        picture = wstest::ColorViewController::create(Color::rgba(0, 1, 0, 1));
        workspace->setCanvasViewController(picture);
        window->setRootViewController(workspace);
        layer = workspace->canvasLayerViewController();
        layer->setDelegate(reports);
        script = std::make_unique<pf::TouchScript>(window, clock);
    }
    void TearDown() override {
        // Releases what SetUp made, script first, before the screen fixture's own TearDown runs.
        script.reset();
        layer.reset();
        workspace.reset();
        ScreenFixture::TearDown();
    }
    // Two fingers 100 points apart about `from`, moved together to `to` in 10 steps.
    void twoFingerDrag(Point from, Point to) {
        // The fingers sit 50 points either side of `from`, so their middle is `from` and their
        // distance stays 100 throughout.
        auto ids = script->downMany({{from.x - 50, from.y}, {from.x + 50, from.y}});
        for (int i = 1; i <= 10; ++i) {
            script->wait(0.02);
            // Step i covers i tenths of the way: from (300,300) to (500,300) the first step puts
            // the middle at (320,300) and the tenth at (500,300).
            const Point at{from.x + (to.x - from.x) * i / 10, from.y + (to.y - from.y) * i / 10};
            script->moveMany(ids, {{at.x - 50, at.y}, {at.x + 50, at.y}});
        }
        script->upMany(ids);
    }
    // The markers shown in the picture now.
    size_t markers() const { return picture->view()->subviews().size(); }

    std::shared_ptr<TBWorkspace> workspace;
    std::shared_ptr<wstest::ColorViewController> picture;
    std::shared_ptr<TBWorkspaceCanvasLayerController> layer;
    // Made anew with each fixture instance, so every test starts with empty reports.
    std::shared_ptr<Reports> reports = std::make_shared<Reports>();
    std::unique_ptr<pf::TouchScript> script;
};

TEST_F(CanvasTest, DragMovesThePictureAndTheCheckerboardWithTheFingerAndLeavesThemThere) {
    layer->setMoveableCanvas(true);
    EXPECT_TRUE(layer->moveableCanvas());
    // The pan takes the finger once it moved, at 320; from there the finger goes 100 points right.
    const uint64_t id = script->down({300, 300});
    // The first move to 320 starts the pan; the loop then moves the finger from 330 to 420 in ten
    // steps.
    script->wait(0.02);
    script->move(id, {320, 300});
    for (double x = 330; x <= 420; x += 10) {
        script->wait(0.02);
        script->move(id, {x, 300});
    }
    EXPECT_EQ(reports->folded(), (std::vector<std::string>{"willMove", "moving"}));
    // The finger went 100 points right after the pan took it, and the offset is reported with the
    // opposite sign.
    EXPECT_EQ(reports->lastOffset, (Point{-100, 0}));
    EXPECT_EQ(layer->view()->transform(), pf::AffineTransform::translation(100, 0));
    script->up(id);
    script->wait(0);
    // didMove arrives only after the finger lifts and the script has run once more.
    EXPECT_EQ(reports->folded(), (std::vector<std::string>{"willMove", "moving", "didMove (-100,0)"}));
    EXPECT_EQ(layer->view()->transform(), pf::AffineTransform::translation(100, 0)) << "left for the workspace to reset";
    EXPECT_EQ(picture->view()->convertRectTo(picture->view()->bounds(), nullptr), (Rect{{100, 0}, {1024, 768}}));

    auto shot = wstest::writeAndReadBack(*window, "canvas-moved.png");
    ASSERT_TRUE(shot);
    // x = 50 lies left of the moved picture, which now begins at x = 100, so only the board shows
    // there: gray at 204 or 153.
    const pf::Image::Pixel board = shot->pixelAt(50, 300);
    EXPECT_TRUE(board.red == 204 || board.red == 153) << "the checkerboard shows where the picture was";
    EXPECT_EQ(board.red, board.green);
    // The picture, dimmed to 0.66 over the board while the canvas is movable.
    const pf::Image::Pixel moved = shot->pixelAt(150, 300);
    // Green at 0.66 over the board gives green ≈ 0.66·255 + 0.34·204 ≈ 237 (or ≈ 220 over 153) and
    // red ≈ 0.34·204 ≈ 69 (or 52), hence the bounds.
    EXPECT_GT(moved.green, 200);
    EXPECT_LT(moved.red, 80);
}

TEST_F(CanvasTest, CancelledMoveOrPinchReportsTheCancelAndPutsTheCanvasBack) {
    layer->setMoveableCanvas(true);
    const uint64_t id = script->down({300, 300});
    script->wait(0.02);
    script->move(id, {340, 320});
    script->wait(0.02);
    script->move(id, {360, 340});
    EXPECT_NE(layer->view()->transform(), pf::AffineTransform::identity());
    script->cancel(id);
    script->wait(0);
    EXPECT_EQ(reports->folded(), (std::vector<std::string>{"willMove", "moving", "didCancelMove"}));
    // After the cancel the transform is back to identity instead of being left moved.
    EXPECT_EQ(layer->view()->transform(), pf::AffineTransform::identity());

    // Clears the lines so that the pinch half checks only its own reports.
    reports->lines.clear();
    auto ids = script->downMany({{400, 400}, {500, 400}});
    // The fingers spread symmetrically about x = 450, so the pinch point stays (450,400) while the
    // distance grows from 100 to 180.
    for (double d : {120.0, 150.0, 180.0}) {
        script->wait(0.02);
        script->moveMany(ids, {{450 - d / 2, 400}, {450 + d / 2, 400}});
    }
    // Once the pinch begins, the anchor has left the centre.
    EXPECT_NE(layer->view()->layer()->anchorPoint(), (Point{0.5, 0.5}));
    script->cancel(ids[0]);
    script->cancel(ids[1]);
    script->wait(0);
    EXPECT_EQ(reports->folded(), (std::vector<std::string>{"willPinch (450,400)", "pinching", "didCancelPinch"}));
    EXPECT_EQ(layer->view()->transform(), pf::AffineTransform::identity());
    EXPECT_EQ(layer->view()->layer()->anchorPoint(), (Point{0.5, 0.5}));
}

TEST_F(CanvasTest, PinchScalesAboutItsPointFollowsTheFingersAndKeepsTheLastTwoFingerPoint) {
    layer->setMoveableCanvas(true);
    auto ids = script->downMany({{400, 400}, {500, 400}});
    script->wait(0.02);
    script->moveMany(ids, {{390, 400}, {510, 400}});  // past the pinch's threshold: it begins
    ASSERT_EQ(reports->folded().front(), "willPinch (450,400)");
    // Q, the pinch point in the layer's own coordinates, became the anchor; the frame stayed.
    const Point q{450 + 1024, 400 + 768};
    // The layer's frame starts at (-1024,-768) and is 3072×2304, so window point (450,400) is
    // (1474,1168) in the layer, and the anchor is that point divided by the size, about (0.480,
    // 0.507).
    EXPECT_EQ(layer->view()->layer()->anchorPoint(), (Point{q.x / 3072, q.y / 2304}));
    // The translation that keeps the frame still after the anchor moves is q minus the layer's
    // centre (1536,1152), here (-62,16).
    const auto start = pf::AffineTransform::translation(q.x - 1536, q.y - 1152);
    script->wait(0.02);
    // The fingers end 200 apart, twice the 100 they started at, with their middle at (470,420), 20
    // right and 20 down from the pinch point.
    script->moveMany(ids, {{370, 420}, {570, 420}});  // twice the distance, 50 right and 20 down
    EXPECT_NEAR(reports->lastScale, 2.0, 1e-9);
    EXPECT_EQ(reports->lastPoint, (Point{470, 420}));
    // Expected: the starting translation moved by the middle's (20,20), then scaled by the
    // reported 2.
    const auto want = start.translated(20, 20).scaled(reports->lastScale, reports->lastScale);
    const auto got = layer->view()->transform();
    EXPECT_NEAR(got.a, want.a, 1e-9);
    EXPECT_NEAR(got.d, want.d, 1e-9);
    EXPECT_NEAR(got.tx, want.tx, 1e-9);
    EXPECT_NEAR(got.ty, want.ty, 1e-9);
    // The pinch point in the workspace stays under the fingers' middle.
    const Point under = layer->view()->convertPointTo({q.x, q.y}, nullptr);
    // The layer point q maps back under the fingers' middle, so the scale is taken about the pinch
    // point.
    EXPECT_NEAR(under.x, 470, 1e-6);
    EXPECT_NEAR(under.y, 420, 1e-6);

    // One finger lifts: the reports keep the last two-finger point while the other moves.
    script->up(ids[0]);
    script->wait(0.02);
    script->move(ids[1], {640, 500});
    // With one finger left, lastPoint stays the last two-finger middle even though the remaining
    // finger moved to (640,500).
    EXPECT_EQ(reports->lastPoint, (Point{470, 420}));
    script->up(ids[1]);
    script->wait(0);
    EXPECT_EQ(reports->lines.back(), "didPinch (470,420)");
    EXPECT_NE(layer->view()->transform(), pf::AffineTransform::identity()) << "left for the workspace to reset";
    // Resetting returns the identity transform, the centred anchor, and a frame three screens wide
    // and tall centred on the 1024×768 screen.
    layer->resetCanvasPosition();
    EXPECT_EQ(layer->view()->transform(), pf::AffineTransform::identity());
    EXPECT_EQ(layer->view()->layer()->anchorPoint(), (Point{0.5, 0.5}));
    EXPECT_EQ(layer->view()->frame(), (Rect{{-1024, -768}, {3072, 2304}}));
}

TEST_F(CanvasTest, TapsZoomOrRejectWhileMovableAndNothingIsRecognisedWhileFixed) {
    // `movable` and `markers` are the expected reports and marker count with the canvas movable;
    // with it fixed, both are expected to be empty.
    struct Case {
        const char* name;
        std::function<void()> gesture;
        std::vector<std::string> movable;
        size_t markers;
    };
    const Case cases[] = {
        {"one-finger double tap", [&] { script->doubleTap({300, 200}); }, {"zoomIn (300,200)"}, 0},
        {"two-finger tap", [&] { script->tap({300, 200}, 2); }, {"zoomOut (305,200)"}, 0},
        {"one-finger tap", [&] { script->tap({300, 200}); }, {"didRejectMove"}, 1},
        {"one-finger drag", [&] { script->drag({300, 200}, {500, 200}); }, {"willMove", "moving", "didMove (-180,0)"}, 0},
        {"pinch", [&] { script->pinch({300, 300}, 100, 200); }, {"willPinch (300,300)", "pinching", "didPinch (300,300)"}, 0},
        // Side by side, their distance kept: the pinch takes them once their middle moved.
        {"two-finger drag", [&] { twoFingerDrag({300, 300}, {500, 300}); },
         {"willPinch (320,300)", "pinching", "didPinch (500,300)"}, 0},
    };
    // The cases run movable first, then fixed, with the same gestures.
    for (bool movable : {true, false}) {
        layer->setMoveableCanvas(movable);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (movable ? ", movable" : ", fixed"));
            reports->lines.clear();
            c.gesture();
            script->wait(0.5);  // a single tap waits for the double tap to fail
            // The 200-point drag reports -180 because, as in the first test, the first 20 points
            // pass before the pan takes the finger.
            EXPECT_EQ(reports->folded(), movable ? c.movable : std::vector<std::string>{});
            EXPECT_EQ(markers(), movable ? c.markers : 0u);
            // The wait lets a marker's 0.4-second fade end, and the reset stops one case's move or
            // pinch from carrying into the next.
            script->wait(1);  // markers gone
            layer->resetCanvasPosition();
        }
    }
}

TEST_F(CanvasTest, MarkerFlashesWhereTheTapWasRejectedAndFadesAwayInFourTenths) {
    layer->setMoveableCanvas(true);
    script->tap({300, 200});
    // At 0.35 seconds the double tap has given up and the reject recogniser has fired.
    script->wait(0.35);  // the double tap's wait: the reject tap recognises now
    ASSERT_EQ(reports->lines, std::vector<std::string>{"didRejectMove"});
    ASSERT_EQ(markers(), 1u);
    auto marker = picture->view()->subviews()[0];
    // The marker is 44×44, centred on the tapped point.
    EXPECT_EQ(marker->center(), (Point{300, 200}));
    EXPECT_EQ(marker->bounds().size, (pf::Size{44, 44}));
    auto fade = pf::AnimationLog::lastChanging(*marker, "opacity");
    ASSERT_TRUE(fade);
    // A delay of 0.15 plus a duration of 0.25 makes the 0.4 seconds after which the marker is
    // removed.
    EXPECT_DOUBLE_EQ(fade->duration, 0.25);
    EXPECT_DOUBLE_EQ(fade->delay, 0.15);
    EXPECT_TRUE(fade->options & pf::AnimationOptionAllowUserInteraction);
    EXPECT_TRUE(fade->changed(*marker, "transform"));
    // The model values are already the end state, twice the size and fully transparent; only the
    // animation shows the change.
    EXPECT_EQ(marker->transform(), pf::AffineTransform::scale(2, 2));
    EXPECT_EQ(marker->alpha(), 0);
    // 0.39 seconds in, the marker still exists; after another 0.02 seconds (0.41 in total) it is
    // gone.
    wait(0.39);
    EXPECT_EQ(markers(), 1u);
    wait(0.02);
    EXPECT_EQ(markers(), 0u);

    // The input manager's palm-rejected touches: one marker each, at each touch in the view.
    auto display = TBRejectedTouchViewController::create();
    // The rejected-touch display is shared; it is set back to null at the end so that no later
    // test sees it.
    TBRejectedTouchDisplay::setDisplay(display);
    // Builds a direct touch located at p in the picture's view.
    auto touch = [&](Point p) {
        pf::Touch::Sample s;
        s.location = p;
        return std::make_shared<pf::Touch>(pf::Touch::Type::Direct, s, picture->view(), 1);
    };
    TBRejectedTouchDisplay::showRejectedTouches(pf::TouchSet{touch({10, 20}), touch({500, 600})}, picture->view());
    ASSERT_EQ(markers(), 2u);
    std::vector<Point> centers{picture->view()->subviews()[0]->center(), picture->view()->subviews()[1]->center()};
    // The centres are sorted by x so the check does not depend on the order the touch set yields
    // them.
    std::sort(centers.begin(), centers.end(), [](Point a, Point b) { return a.x < b.x; });
    EXPECT_EQ(centers, (std::vector<Point>{{10, 20}, {500, 600}}));
    wait(0.41);
    EXPECT_EQ(markers(), 0u);
    TBRejectedTouchDisplay::setDisplay(nullptr);

    // What a marker looks like before it fades: a half-transparent red disc.
    auto sheet = std::make_shared<pf::View>(Rect{{0, 0}, {64, 64}});
    // On white, a half-transparent red gives red 255 and green about 127.5, which the pixel checks
    // below expect.
    sheet->setBackgroundColor(Color::whiteColor());
    auto one = TBRejectedTouchViewController::create();
    one->view()->setCenter({32, 32});
    sheet->addSubview(one->view());
    auto shot = wstest::writeAndReadBack(*sheet, "canvas-rejected-touch-marker.png");
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->pixelAt(32, 32).red, 255);
    EXPECT_NEAR(shot->pixelAt(32, 32).green, 127, 2);
    // The 44-point marker centred at 32 spans 10..54, so (12,12) is inside its square, but about
    // 28.3 points from the centre, beyond the disc's radius of 22.
    EXPECT_EQ(shot->pixelAt(12, 12), (pf::Image::Pixel{255, 255, 255, 255})) << "outside the disc";
}

TEST_F(CanvasTest, MovableCanvasIsDimmedOnTheTabletOnlyWhenAskedTo) {
    EXPECT_FALSE(layer->moveableCanvas());
    // No pan recogniser exists until the canvas is first made movable.
    EXPECT_EQ(layer->panRecognizer(), nullptr);
    layer->setMoveableCanvas(true);
    EXPECT_DOUBLE_EQ(picture->view()->alpha(), 0.66);
    layer->setMoveableCanvas(false);
    EXPECT_FALSE(layer->moveableCanvas());
    EXPECT_DOUBLE_EQ(picture->view()->alpha(), 1.0);
    // With the second argument false the canvas becomes movable without dimming the picture.
    layer->setMoveableCanvas(true, false);
    EXPECT_TRUE(layer->moveableCanvas());
    EXPECT_DOUBLE_EQ(picture->view()->alpha(), 1.0);
    // The recognisers are made once, on the layer's view, with the waits between them.
    EXPECT_EQ(layer->view()->gestureRecognizers().size(), 5u);
    EXPECT_EQ(layer->panRecognizer()->maximumNumberOfTouches(), 1u);
    // The reject tap waits on two other recognisers, the pinch on one.
    EXPECT_EQ(layer->rejectRecognizer()->failureRequirements().size(), 2u);
    EXPECT_EQ(layer->pinchRecognizer()->failureRequirements().size(), 1u);
}

class PhoneCanvasTest : public CanvasTest {
protected:
    // A phone edition with a 375×667 screen, given to the base fixture's constructor.
    PhoneCanvasTest() : CanvasTest(wstest::screenFacts("com.corvane.Vellumix-Mini", 375, 667)) {}
};

TEST_F(PhoneCanvasTest, PhoneKeepsThePictureOpaqueAndTakesTheLongerSideAsWidth) {
    layer->setMoveableCanvas(true);
    EXPECT_DOUBLE_EQ(picture->view()->alpha(), 1.0);
    // The longer side is taken as the width: 667×375.
    EXPECT_EQ(TBWorkspaceCanvasLayerController::__screenSize(), (pf::Size{667, 375}));
    // As on the tablet, the layer spans three screens each way, starting one screen up and left:
    // 3·667 = 2001, 3·375 = 1125.
    EXPECT_EQ(layer->view()->frame(), (Rect{{-667, -375}, {2001, 1125}}));
    // In the layer's coordinates the picture fills the middle cell, one screen in from each edge.
    EXPECT_EQ(picture->view()->frame(), (Rect{{667, 375}, {667, 375}}));
}

TEST_F(CanvasTest, MarchingAntsRunClockwiseAndWrapAtTheScreensPeriod) {
    auto ants = TBMarchingAntsLayer::create();
    ants->setFrame({{0, 0}, {200, 100}});
    // Lays the sublayers out again before reading, so each call reflects the current offset.
    auto frames = [&] {
        ants->layoutSublayers();
        return std::vector<Rect>{ants->topLayer()->frame(), ants->leftLayer()->frame(), ants->bottomLayer()->frame(),
                                 ants->rightLayer()->frame()};
    };
    // Top and bottom are 232 long (200 + 32) and start at -32; left and right are 132 tall (100 +
    // 32); every edge is 1 point thick, so bottom sits at y = 99 and right at x = 199.
    EXPECT_EQ(frames(), (std::vector<Rect>{{{-32, 0}, {232, 1}}, {{0, 0}, {1, 132}}, {{0, 99}, {232, 1}}, {{199, -32}, {1, 132}}}));
    EXPECT_TRUE(ants->topLayer()->backgroundColor().isPattern());
    ants->startAnimation();
    // A second start adds no timer; three ticks give an offset of 3, not 6.
    ants->startAnimation();  // one timer
    // Each wait goes just past one tick interval, so exactly one tick runs per wait.
    for (int i = 0; i < 3; ++i) wait(TBMarchingAntsLayer::kTickInterval + 1e-6);
    EXPECT_EQ(ants->animationOffset(), 3);
    // Top to the right, left up, bottom to the left, right down: clockwise.
    EXPECT_EQ(frames(), (std::vector<Rect>{{{-29, 0}, {232, 1}}, {{0, -3}, {1, 132}}, {{-3, 99}, {232, 1}}, {{199, -29}, {1, 132}}}));
    // Scale 2: the period is 16, so offset 16 looks like offset 0.
    for (int i = 0; i < 13; ++i) wait(TBMarchingAntsLayer::kTickInterval);
    // 3 + 13 ticks make 16.
    EXPECT_EQ(ants->animationOffset(), 16);
    // At offset 16 the top edge is back at -32, the same place as at offset 0.
    EXPECT_EQ(frames()[0], (Rect{{-32, 0}, {232, 1}}));
    // Stopping zeroes the offset, and the wait below shows that no ticks run afterwards.
    ants->stopAnimation();
    EXPECT_FALSE(ants->isAnimating());
    EXPECT_EQ(ants->animationOffset(), 0);
    wait(1);
    EXPECT_EQ(ants->animationOffset(), 0);

    auto sheet = std::make_shared<pf::View>(Rect{{0, 0}, {220, 120}});
    sheet->setBackgroundColor(Color::whiteColor());
    // The ants are placed 10 points in from each side of the 220×120 white sheet so the picture
    // shows all four edges.
    ants->setFrame({{10, 10}, {200, 100}});
    sheet->layer()->addSublayer(ants);
    ants->layoutSublayers();
    ASSERT_TRUE(wstest::writeAndReadBack(*sheet, "canvas-marching-ants.png"));
}

}  // namespace
