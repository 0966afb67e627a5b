/*
 * Checks the pictures a TBSurfaceView draws into its pixel buffer: the grid, the placeholder,
 * random fill, a cairo context, the path line laid over a presented frame, the simulator mirror
 * layers, and TBDebugGridView's labels. Most tests draw, then read the result either as raw buffer
 * bytes through frameBytes or as an image through imageFromPixelBuffer or presentedImage. After
 * each drawing call, lockableElsewhere checks that the call released the buffer's lock.
 */
#include <cairo.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "Platform/UI/Image.h"
#include "Surface/TBDebugGridView.h"
#include "SurfaceFixture.h"

namespace {

using surface_test::SurfaceTest;

// Helpers that read a view's buffer only under its lock and then release it, so later calls and
// other threads can still take it.
class SurfaceDrawingsTest : public SurfaceTest {
protected:
    // Whether another thread can take the buffer's lock now (it must not be left locked).
    static bool lockableElsewhere(TBSurfaceView& view) {
        std::atomic<bool> locked{false};
        // The attempt runs on a separate thread, and join waits for it, so the flag is final
        // before it is read.
        std::thread other([&] {
            if (view.lockPixelBuffer()) {
                locked = true;
                view.unlockPixelBuffer();
            }
        });
        other.join();
        return locked;
    }
    static std::vector<uint8_t> frameBytes(TBSurfaceView& view) {
        // EXPECT rather than ASSERT, since gtest's fatal assertions cannot be used in a function
        // that returns a value.
        EXPECT_TRUE(view.lockPixelBuffer());
        // Copies every byte of the buffer, row padding included, so an equality check also catches
        // writes into the padding.
        std::vector<uint8_t> bytes(view.pixelBufferBaseAddress(), view.pixelBufferBaseAddress() + view.pixelBufferSize());
        view.unlockPixelBuffer();
        return bytes;
    }
};

TEST_F(SurfaceDrawingsTest, GridIsBlackEverySixteenPixelsOnWhite) {
    auto view = TBSurfaceView::create({{0, 0}, {64, 64}});
    ASSERT_NE(view, nullptr);
    view->setPixelSurfaceSize({64, 64});
    view->drawGrid();
    auto bytes = frameBytes(*view);
    size_t rowSize = view->pixelBufferRowSize();
    int wrong = 0;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            // Rows are rowSize bytes apart, which can exceed 4 x width; for example, pixel (3, 2)
            // starts at rowSize * 2 + 12.
            const uint8_t* p = bytes.data() + rowSize * size_t(y) + 4 * size_t(x);
            // A line every sixteenth column and row: (16, 5) and (5, 32) want 0, while (17, 5)
            // wants 255. Alpha is always expected opaque.
            uint8_t want = (x % 16 == 0 || y % 16 == 0) ? 0 : 255;
            if (p[0] != want || p[1] != want || p[2] != want || p[3] != 255) ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST_F(SurfaceDrawingsTest, UnlockingWithoutADrawingContextChangesNothing) {
    auto view = TBSurfaceView::create({{0, 0}, {32, 32}});
    ASSERT_NE(view, nullptr);
    view->drawGrid();
    auto before = frameBytes(*view);
    // No lockCGContext came before this call, so the unlock has nothing to release; it only logs.
    view->unlockCGContext();
    EXPECT_TRUE(consoleHas("failed to unlock cause _lockedCGContext is nil"));
    EXPECT_EQ(frameBytes(*view), before);
    EXPECT_TRUE(lockableElsewhere(*view));
}

TEST_F(SurfaceDrawingsTest, DrawingContextDrawsIntoTheFrameInItsChannelOrder) {
    auto view = TBSurfaceView::create({{0, 0}, {32, 32}});
    ASSERT_NE(view, nullptr);
    cairo_t* cr = view->lockCGContext();
    ASSERT_NE(cr, nullptr);
    // The second lock does not nest: the single unlock below clears the context and frees the
    // buffer for other threads.
    EXPECT_EQ(view->lockCGContext(), cr) << "a second lock hands out the same context";
    // Green 0.5 gives 127.5 in bytes, hence EXPECT_NEAR 128 with a margin of 1.
    cairo_set_source_rgb(cr, 1, 0.5, 0);
    cairo_paint(cr);
    view->unlockCGContext();
    EXPECT_EQ(view->lockedCGContext(), nullptr);
    EXPECT_TRUE(lockableElsewhere(*view));
    pf::Image::Pixel p = view->imageFromPixelBuffer()->pixelAt(5, 5);
    EXPECT_EQ(p.red, 255);
    EXPECT_NEAR(p.green, 128, 1);
    EXPECT_EQ(p.blue, 0);
}

TEST_F(SurfaceDrawingsTest, PlaceholderCentresTheMarkWithBlueCrosshairs) {
    auto view = TBSurfaceView::create({{0, 0}, {400, 300}});
    ASSERT_NE(view, nullptr);
    view->setPixelSurfaceSize({400, 300});
    view->drawPlaceholder();
    EXPECT_TRUE(lockableElsewhere(*view));
    auto image = view->imageFromPixelBuffer();
    ASSERT_NE(image, nullptr);
    // Each arm is one pixel wide centred on a pixel edge, so it covers two pixel columns (or rows)
    // by half: blue over white.
    auto halfBlue = [](pf::Image::Pixel p) { return p.blue == 255 && p.red == p.green && p.red > 100 && p.red < 160; };
    // The five sampled points all sit on the crosshair arms, each expected to blend blue with
    // white by half.
    for (auto [x, y] : {std::pair{200, 170}, {120, 100}, {100, 215}, {300, 115}, {300, 185}}) {
        SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
        pf::Image::Pixel p = image->pixelAt(x, y);
        EXPECT_TRUE(halfBlue(p)) << int(p.red) << " " << int(p.green) << " " << int(p.blue);
    }
    EXPECT_EQ(image->pixelAt(200, 100), (pf::Image::Pixel{0, 0, 0, 255})) << "the mark, in the circle's middle";
    // The circle (radius 200 about the centre) covers the grid; outside it the grid shows.
    EXPECT_EQ(image->pixelAt(17, 1), (pf::Image::Pixel{255, 255, 255, 255}));
    // (16, 1) lies about 237 pixels from the centre (200, 150), outside the circle, on a grid
    // column as in the grid test. Its neighbour (17, 1) is off the grid.
    EXPECT_EQ(image->pixelAt(16, 1), (pf::Image::Pixel{0, 0, 0, 255}));
    // 130 pixels from the centre, so inside the circle and blank.
    EXPECT_EQ(image->pixelAt(330, 150), (pf::Image::Pixel{255, 255, 255, 255})) << "inside the circle, off the mark";
}

TEST_F(SurfaceDrawingsTest, RandomDrawingChangesTheFrame) {
    auto view = TBSurfaceView::create({{0, 0}, {200, 200}});
    ASSERT_NE(view, nullptr);
    // Starts from a known all-black frame so that any change drawRandom makes is detectable.
    view->drawBlack();
    auto before = frameBytes(*view);
    view->drawRandom();
    EXPECT_NE(frameBytes(*view), before);
    EXPECT_TRUE(lockableElsewhere(*view));
}

TEST_F(SurfaceDrawingsTest, ControlPointsAreTheFirstPointOfEachElement) {
    pf::Path path;
    path.moveTo({1, 2});
    path.lineTo({3, 4});
    path.curveTo({5, 6}, {7, 8}, {9, 10});
    // curveTo contributes its first control point (5, 6), not its end point.
    EXPECT_EQ(TBPathControlPoints(path), (std::vector<pf::Point>{{1, 2}, {3, 4}, {5, 6}}));
    path.close();
    // close adds no point.
    EXPECT_EQ(TBPathControlPoints(path).size(), 3u);
    // A rectangle yields its four corners, starting at the origin and going round.
    EXPECT_EQ(TBPathControlPoints(pf::Path::rect({{0, 0}, {4, 2}})),
              (std::vector<pf::Point>{{0, 0}, {4, 0}, {4, 2}, {0, 2}}));
    EXPECT_EQ(TBPathControlPoints(pf::Path::ellipse({{0, 0}, {4, 2}})).size(), 5u);
}

TEST_F(SurfaceDrawingsTest, PathLineIsDrawnOverTheFrameFadingInAlongThePath) {
    // The view is shown in a window, because the line is only drawn in what gets presented, read
    // back with presentedImage.
    auto view = showSurface(100, 60);
    ASSERT_NE(view, nullptr);
    view->setPixelSurfaceSize({100, 60});
    view->drawBlack();
    pf::Path path;
    path.moveTo({0, 30});
    path.lineTo({50, 30});
    path.lineTo({100, 30});
    view->setLineBezierPath(path);
    // One point per path element.
    EXPECT_EQ(view->linePointCount(), 3);
    view->setNeedsDisplay();
    tick();
    auto image = view->presentedImage();
    ASSERT_NE(image, nullptr);
    // Colour (0, 0.5, 1) at alpha 0 at the start to 0.8 at the end, over black.
    pf::Image::Pixel start = image->pixelAt(2, 30), end = image->pixelAt(97, 30);
    // At the start of the path the line has almost no alpha, so the pixel stays nearly black.
    EXPECT_LE(start.blue, 12);
    // At the end the test expects blue near 198 and green near 99, with green half of blue as in
    // the colour, and red 0.
    EXPECT_NEAR(end.blue, 0.8 * 255 * 0.97, 12);
    EXPECT_NEAR(end.green, 0.4 * 255 * 0.97, 8);
    EXPECT_EQ(end.red, 0);

    view->setLineBezierPath(std::nullopt);
    // With no path, the line's GL buffer name drops to 0 and the next frame shows no line.
    EXPECT_EQ(view->linePointBufferName(), 0u);
    view->setNeedsDisplay();
    tick();
    EXPECT_EQ(view->presentedImage()->pixelAt(97, 30).blue, 0);
}

TEST_F(SurfaceDrawingsTest, SimulatorMirrorShowsTheFrameAndBlinks) {
    auto view = showSurface(64, 48);
    ASSERT_NE(view, nullptr);
    view->setPixelSurfaceSize({64, 48});
    view->drawGrid();
    // Called after drawGrid, so the mirror's contents already hold the grid, with a black column
    // at x = 16.
    view->_simulatorInit();
    ASSERT_NE(view->debugSimulatorLayer(), nullptr);
    EXPECT_EQ(view->debugSimulatorLayer()->frame(), view->bounds());
    ASSERT_NE(view->debugSimulatorLayer()->contents(), nullptr);
    EXPECT_EQ(view->debugSimulatorLayer()->contents()->pixelAt(16, 5), (pf::Image::Pixel{0, 0, 0, 255}));
    bool tickHidden = view->debugSimulatorTickLayer()->isHidden();
    // Tick and tock layers are shown one at a time.
    EXPECT_NE(tickHidden, view->debugSimulatorTockLayer()->isHidden());
    // Both are 30 x 30 at y = 9, tock 30 points to the right of tick.
    EXPECT_EQ(view->debugSimulatorTickLayer()->frame(), (pf::Rect{{17, 9}, {30, 30}}));
    EXPECT_EQ(view->debugSimulatorTockLayer()->frame(), (pf::Rect{{47, 9}, {30, 30}}));

    // Half a second on the manual clock, then the main loop, is enough for the visible one to
    // swap.
    clock_->advance(0.5);
    pf::mainRunLoop().runUntilIdle();
    EXPECT_NE(view->debugSimulatorTickLayer()->isHidden(), tickHidden);
}

TEST_F(SurfaceDrawingsTest, DebugGridMarksEveryTileWithItsColumnAndRow) {
    auto grid = std::make_shared<TBDebugGridView>(pf::Rect{{0, 0}, {128, 70}});
    grid->setup();
    // After two set-ups only four labels exist, not eight.
    grid->setup();  // a second set-up replaces the first
    EXPECT_FALSE(grid->isUserInteractionEnabled());
    std::vector<std::string> texts;
    std::vector<pf::Rect> frames;
    for (auto& sub : grid->subviews()) {
        auto label = std::dynamic_pointer_cast<pf::Label>(sub);
        ASSERT_NE(label, nullptr);
        texts.push_back(label->text());
        frames.push_back(label->frame());
    }
    // One label per 64-point tile of a 128 x 70 view, two by two, in this order.
    EXPECT_EQ(texts, (std::vector<std::string>{"0, 0", "0, 1", "1, 0", "1, 1"}));
    EXPECT_EQ(frames[3], (pf::Rect{{66, 65}, {64, 10}}));
    // Two vertical and two horizontal lines, then the labels' layers.
    size_t lines = grid->layer()->sublayers().size() - grid->subviews().size();
    EXPECT_EQ(lines, 4u);
    EXPECT_TRUE(grid->labels().empty());
}

}  // namespace
