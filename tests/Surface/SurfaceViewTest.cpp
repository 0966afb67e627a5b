#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>
#include <set>
#include <mutex>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>

#include "Platform/UI/Animation.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/Snapshot.h"
#include "Surface/TBSurfaceGL.h"
#include "Surface/TBSurfacePresentation.h"
#include "Surface/TBSurfaceViewAdapter.h"
#include "Surface/TBSurfaceViewController.h"
#include "SurfaceFixture.h"

namespace {

using surface_test::BGRA;
using surface_test::SurfaceTest;

// Every channel differs and depends on the position, so a swapped channel, a flipped image or a
// wrong row stride all show.
BGRA pattern(int x, int y) {
    return {uint8_t(x * 2 + 1), uint8_t(y * 4 + 3), uint8_t((x + 3 * y) & 0xff), 255};
}

void expectNear(const pf::Image& image, int x, int y, BGRA want, int tolerance) {
    pf::Image::Pixel got = image.pixelAt(x, y);
    SCOPED_TRACE("pixel " + std::to_string(x) + "," + std::to_string(y));
    EXPECT_NEAR(got.blue, want.b, tolerance);
    EXPECT_NEAR(got.green, want.g, tolerance);
    EXPECT_NEAR(got.red, want.r, tolerance);
}

class SurfaceViewTest : public SurfaceTest {};

// ---- Presentation through GL

TEST_F(SurfaceViewTest, PresentsBufferWithPaddedRowsTopRowFirstInItsChannels) {
    auto view = showSurface(100, 61);
    ASSERT_NE(view, nullptr);
    view->setPixelSurfaceSize({100, 61});  // an odd number of rows
    ASSERT_EQ(view->pixelBufferWidth(), 100);
    ASSERT_EQ(view->pixelBufferHeight(), 61);
    ASSERT_GT(view->pixelBufferRowSize(), 400u) << "the rows of this test must carry padding";
    // The buffer's alpha varies; the picture is opaque all the same.
    fillFrame(*view, [](int x, int y) {
        BGRA p = pattern(x, y);
        p.a = uint8_t(x * 5);
        return p;
    });

    uint64_t before = view->presentCount();
    view->setNeedsDisplay();
    tick();
    ASSERT_EQ(view->presentCount(), before + 1);
    auto image = view->presentedImage();
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->pixelWidth(), 100);
    ASSERT_EQ(image->pixelHeight(), 61);
    int wrong = 0;
    for (int y = 0; y < 61; ++y) {
        for (int x = 0; x < 100; ++x) {
            pf::Image::Pixel got = image->pixelAt(x, y);
            BGRA want = pattern(x, y);
            if (got.blue != want.b || got.green != want.g || got.red != want.r || got.alpha != 255) ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0);

    // The frame buffer itself, read the GL way (bottom row first, R, G, B, A): its top row is the
    // buffer's row 0.
    std::vector<uint8_t> top(100 * 4);
    GLenum error = GL_NO_ERROR;
    ASSERT_TRUE(view->performWithContext([&] {
        glReadPixels(0, 60, 100, 1, GL_RGBA, GL_UNSIGNED_BYTE, top.data());
        error = glGetError();
    }));
    ASSERT_EQ(error, GLenum(GL_NO_ERROR));
    for (int x : {0, 1, 50, 99}) {
        SCOPED_TRACE(x);
        EXPECT_EQ(top[4 * x + 0], pattern(x, 0).r);
        EXPECT_EQ(top[4 * x + 1], pattern(x, 0).g);
        EXPECT_EQ(top[4 * x + 2], pattern(x, 0).b);
    }
}

// A buffer larger than the view is drawn scaled down, filtered, still top row at the top; back to
// its own size, pixel for pixel.
TEST_F(SurfaceViewTest, AScaledPictureKeepsItsTopAtTheTop) {
    auto view = showSurface(100, 60);
    ASSERT_NE(view, nullptr);
    view->setPixelSurfaceSize({200, 120});
    const BGRA top{200, 30, 10, 255}, bottom{10, 60, 220, 255};
    fillFrame(*view, [&](int, int y) { return y < 60 ? top : bottom; });
    view->setNeedsDisplay();
    tick();
    auto image = view->presentedImage();
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->pixelWidth(), 100);
    for (int x : {1, 50, 98}) {
        expectNear(*image, x, 2, top, 0);
        expectNear(*image, x, 57, bottom, 0);
    }
    view->setPixelSurfaceSize({100, 60});
    fillFrame(*view, [&](int, int y) { return y < 30 ? top : bottom; });
    view->setNeedsDisplay();
    tick();
    expectNear(*view->presentedImage(), 50, 29, top, 0);
    expectNear(*view->presentedImage(), 50, 30, bottom, 0);
}

TEST_F(SurfaceViewTest, PreviewLinesBlendOverTheFrameWithTheirFade) {
    auto view = showSurface(100, 60);
    ASSERT_NE(view, nullptr);
    view->setPixelSurfaceSize({100, 60});
    const BGRA background{200, 100, 50, 255};
    fillFrame(*view, [&](int, int) { return background; });

    // A ring of 4 along the middle row, x from -0.8 to 0.8: after five points it keeps point 3 to
    // point 5 (x 0 to 0.8) in two segments joined at the seam copy of point 4.
    auto line = TBSurfaceLine::surfaceLineWithCapacity(4);
    ASSERT_NE(line, nullptr);
    const float xs[] = {-0.8f, -0.4f, 0.0f, 0.4f, 0.8f};
    for (uint32_t i = 0; i < 5; ++i) {
        TBSurfacePoint p;
        p.identifier = i + 1;
        p.timestamp = pf::absoluteTimeNow() - 0.1;  // acknowledged 0.1 s ago
        p.position = {xs[i], 0};
        p.color = TBSurfaceColorMake(1, 0, 0, 1);
        line->addPoint(p);
    }
    ASSERT_TRUE(line->applyAlphaAgingWithTimeInterval(0.2));
    ASSERT_NEAR(line->pointAtIndex(0)->color.a, 0.665f, 1e-6);
    view->lines().push_back(line);
    view->setNeedsDisplay();
    tick();

    auto image = view->presentedImage();
    ASSERT_NE(image, nullptr);
    const double a = 0.665;
    BGRA blended{uint8_t(std::lround((1 - a) * background.b)), uint8_t(std::lround((1 - a) * background.g)),
                 uint8_t(std::lround(a * 255 + (1 - a) * background.r)), 255};
    expectNear(*image, 60, 30, blended, 3);     // x 0.2: first segment
    expectNear(*image, 80, 30, blended, 3);     // x 0.6: second segment, after the seam
    expectNear(*image, 20, 30, background, 0);  // x -0.6: points 1 and 2 left the ring
    expectNear(*image, 60, 10, background, 0);  // off the line

    // Past the fade time the line is gone.
    clock_->advance(0.2);
    EXPECT_TRUE(line->applyAlphaAgingWithTimeInterval(0.2));
    view->setNeedsDisplay();
    tick();
    expectNear(*view->presentedImage(), 60, 30, background, 0);

    // A fresh line, then none: where it was is drawn again from the frame, and nothing else is.
    line = TBSurfaceLine::surfaceLineWithCapacity(4);
    for (uint32_t i = 0; i < 2; ++i) {
        TBSurfacePoint p;
        p.identifier = i + 10;
        p.position = {i ? 0.5f : -0.5f, 0};
        p.color = TBSurfaceColorMake(0, 1, 0, 1);
        line->addPoint(p);
    }
    view->setLines({line});
    view->setNeedsDisplay();
    tick();
    expectNear(*view->presentedImage(), 50, 30, {0, 255, 0, 255}, 3);
    EXPECT_FALSE(view->lastFrameStats().wholeFrame);
    view->setLines({});
    view->setNeedsDisplay();
    tick();
    expectNear(*view->presentedImage(), 50, 30, background, 0);
    EXPECT_FALSE(view->lastFrameStats().wholeFrame);
    EXPECT_GT(view->lastFrameStats().drawnPixels, 0u);
    EXPECT_LT(view->lastFrameStats().drawnPixels, 100u * 60 / 2);
}

// ---- Only what changed is copied, drawn and shown

// Two pictures that differ in every pixel.
BGRA before(int x, int y) { return {uint8_t(x), uint8_t(y), 40, 255}; }
BGRA after(int x, int y) { return {uint8_t(255 - x), uint8_t(200 - y), 220, 255}; }

// What the decoder does for one pass on its thread: writes `after` into each rectangle it names.
// A pass that is not a frame's last does not ask for a redraw (askRedraw false).
void decoderPass(TBSurfaceViewAdapter& adapter, const std::vector<TBPixelRect>& tiles, bool askRedraw = true) {
    std::thread decoder([&] {
        uint8_t* base = adapter.beginUpdate();
        ASSERT_NE(base, nullptr);
        const uint64_t stride = adapter.bytesPerRow();
        for (const TBPixelRect& r : tiles) {
            for (int y = r.y; y < r.y + r.height; ++y) {
                for (int x = r.x; x < r.x + r.width; ++x) {
                    BGRA p = after(x, y);
                    uint8_t* px = base + stride * uint64_t(y) + 4 * uint64_t(x);
                    px[0] = p.b, px[1] = p.g, px[2] = p.r, px[3] = p.a;
                }
            }
            adapter.didWriteRect(uint64_t(r.x), uint64_t(r.y), uint64_t(r.width), uint64_t(r.height));
        }
        adapter.commitUpdate();
        if (askRedraw) adapter.setNeedsDisplay();
    });
    decoder.join();
}

// A pass that does not complete its frame, and the render thread's copy of it into the texture
// (made before any tick asks); false when no copy came.
bool decoderPassCopied(TBSurfaceView& view, TBSurfaceViewAdapter& adapter, const std::vector<TBPixelRect>& tiles) {
    const uint64_t copies = view.earlyUploadCount();
    decoderPass(adapter, tiles, false);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (view.earlyUploadCount() == copies && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    return view.earlyUploadCount() > copies;
}

bool inside(const std::vector<TBPixelRect>& rects, int x, int y) {
    for (const auto& r : rects)
        if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) return true;
    return false;
}

// Pixels of the picture that are not `before` inside the rectangles and `after` outside them.
int wrongPixels(const pf::Image& image, const std::vector<TBPixelRect>& changed) {
    int wrong = 0;
    for (int y = 0; y < image.pixelHeight(); ++y) {
        for (int x = 0; x < image.pixelWidth(); ++x) {
            const BGRA want = inside(changed, x, y) ? after(x, y) : before(x, y);
            const pf::Image::Pixel got = image.pixelAt(x, y);
            if (got.blue != want.b || got.green != want.g || got.red != want.r) ++wrong;
        }
    }
    return wrong;
}

struct PassCase {
    const char* name;
    std::vector<TBPixelRect> tiles;  // what the pass writes and names
    uint64_t uploadedPixels;
    uint32_t uploadRects;
    bool wholeFrame;
};

// The buffer is 200 x 130: cells of 64, the last column 8 pixels wide and the last row 2 high.
const PassCase kPassCases[] = {
    {"one tile", {{64, 64, 64, 64}}, 64 * 64, 1, false},
    {"a corner tile, clipped to the buffer", {{192, 128, 8, 2}}, 8 * 2, 1, false},
    {"part of a cell uploads the cell", {{70, 10, 5, 5}}, 64 * 64, 1, false},
    {"two tiles apart", {{0, 0, 64, 64}, {128, 64, 64, 64}}, 2 * 64 * 64, 2, false},
    {"a column of tiles is one rectangle", {{64, 0, 64, 64}, {64, 64, 64, 64}, {64, 128, 64, 2}}, 64 * 130, 1, false},
    {"most of the frame is drawn whole", {{0, 0, 200, 64}, {0, 64, 200, 64}}, 200 * 128, 1, true},
    {"a pass that names nothing may have changed it all", {}, 200 * 130, 1, true},
};

TEST_F(SurfaceViewTest, ADecoderPassIsCopiedAndDrawnOnlyWhereItsTilesAre) {
    for (const auto& c : kPassCases) {
        SCOPED_TRACE(c.name);
        auto view = showSurface(200, 130);
        ASSERT_NE(view, nullptr);
        TBSurfaceViewAdapter adapter(view);
        view->setPixelSurfaceSize({200, 130});
        fillFrame(*view, before);
        view->setNeedsDisplay();
        tick();
        ASSERT_TRUE(view->lastFrameStats().wholeFrame);

        // The pass is shown as soon as it is committed, without a tick.
        decoderPass(adapter, c.tiles);
        view->finishRendering();
        const auto stats = view->lastFrameStats();
        EXPECT_EQ(stats.uploadedPixels, c.uploadedPixels);
        EXPECT_EQ(stats.uploadRects, c.uploadRects);
        EXPECT_EQ(stats.wholeFrame, c.wholeFrame);
        if (!c.wholeFrame) {
            EXPECT_LT(stats.drawnPixels, 200u * 130 / 2);
        }
        auto image = view->presentedImage();
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(wrongPixels(*image, c.tiles), 0);

        // The redraws a request buys after it copy and draw nothing.
        tick();
        EXPECT_EQ(view->lastFrameStats().uploadedPixels, 0u);
        EXPECT_EQ(view->lastFrameStats().drawnPixels, 0u);
    }
}

// While a decoder's frames keep coming, each asking for its draw once complete, the redraws its
// requests bought show neither half of a frame nor keep the render thread from the whole one: a
// pass committed since the last request waits for the frame's own draw, the lines main changes
// are drawn all the same, and so is what main writes. Once the frames stop, a tick shows a pass.
TEST_F(SurfaceViewTest, WhileADecodersFramesKeepComingATickShowsNoHalfArrivedFrame) {
    auto view = showSurface(200, 130);
    ASSERT_NE(view, nullptr);
    TBSurfaceViewAdapter adapter(view);
    view->setPixelSurfaceSize({200, 130});
    // However slow the machine, the requests below stay one stream.
    view->setStreamingRequestGap(std::chrono::hours(24));
    fillFrame(*view, before);
    view->setNeedsDisplay();
    tick();

    decoderPass(adapter, {{0, 0, 64, 64}});
    view->finishRendering();
    ASSERT_EQ(wrongPixels(*view->presentedImage(), {{0, 0, 64, 64}}), 0);
    // The next frame's first pass: copied, not shown by the ticks.
    decoderPassCopied(*view, adapter, {{128, 64, 64, 64}});
    tick(2);
    EXPECT_EQ(wrongPixels(*view->presentedImage(), {{0, 0, 64, 64}}), 0) << "half of a frame shown";
    EXPECT_EQ(view->lastFrameStats().drawnPixels, 0u);
    // A line drawn meanwhile is shown, and only where it is.
    auto line = TBSurfaceLine::surfaceLineWithCapacity(4);
    ASSERT_NE(line, nullptr);
    for (uint32_t i = 0; i < 2; ++i) {
        TBSurfacePoint p;
        p.identifier = i + 1;
        p.position = {i ? 0.9f : 0.1f, -0.5f};
        p.color = TBSurfaceColorMake(0, 1, 0, 1);
        line->addPoint(p);
    }
    view->setLines({line});
    view->setNeedsDisplay();
    tick();
    auto image = view->presentedImage();
    expectNear(*image, 150, 97, {0, 255, 0, 255}, 3);
    EXPECT_GT(view->lastFrameStats().drawnPixels, 0u);
    EXPECT_LT(view->lastFrameStats().drawnPixels, 200u * 130 / 2);
    expectNear(*image, 150, 80, before(150, 80), 0);
    view->setLines({});
    view->setNeedsDisplay();
    tick();

    // The frame's last pass asks for its draw: the whole frame at once.
    decoderPass(adapter, {{64, 0, 64, 64}});
    view->finishRendering();
    EXPECT_EQ(wrongPixels(*view->presentedImage(), {{0, 0, 64, 64}, {128, 64, 64, 64}, {64, 0, 64, 64}}), 0);
    // What main writes is its own tick's to show.
    fillFrame(*view, before);
    view->setNeedsDisplay();
    tick();
    EXPECT_EQ(wrongPixels(*view->presentedImage(), {}), 0);
    // The frames stop before a frame's last pass asks for its draw (that tile lost): what came of
    // it is shown all the same once no request came for the gap.
    decoderPass(adapter, {{0, 64, 64, 64}});
    view->finishRendering();
    decoderPassCopied(*view, adapter, {{128, 64, 64, 64}});
    tick();
    ASSERT_EQ(wrongPixels(*view->presentedImage(), {{0, 64, 64, 64}}), 0);
    const uint64_t presents = view->presentCount();
    view->setStreamingRequestGap(std::chrono::nanoseconds(0));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (view->presentCount() == presents && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_EQ(wrongPixels(*view->presentedImage(), {{0, 64, 64, 64}, {128, 64, 64, 64}}), 0);
    // No longer a stream: a tick shows what was committed.
    decoderPass(adapter, {{64, 64, 64, 64}}, false);
    view->setNeedsDisplay();
    tick();
    EXPECT_EQ(wrongPixels(*view->presentedImage(), {{0, 64, 64, 64}, {128, 64, 64, 64}, {64, 64, 64, 64}}), 0);
}

// The passes a frame arrived in, copied one after the other, are drawn as the region they make
// up: a window's rows of tiles split between passes and one tile far from it are drawn as two
// parts, not as the rectangle around all of them.
TEST_F(SurfaceViewTest, AFramesPassesAreDrawnAsTheRegionTheyMakeUp) {
    auto view = showSurface(640, 480);
    ASSERT_NE(view, nullptr);
    TBSurfaceViewAdapter adapter(view);
    view->setPixelSurfaceSize({640, 480});
    fillFrame(*view, before);
    view->setNeedsDisplay();
    tick();
    // A window of 4 x 3 tiles at (320, 256), its rows split between passes, and a tile at the top left.
    const std::vector<std::vector<TBPixelRect>> passes = {
        {{320, 256, 128, 64}}, {{448, 256, 128, 64}, {320, 320, 64, 64}}, {{384, 320, 192, 64}},
        {{320, 384, 256, 64}}, {{0, 0, 64, 64}}};
    std::vector<TBPixelRect> all;
    for (const auto& pass : passes) {
        decoderPassCopied(*view, adapter, pass);
        all.insert(all.end(), pass.begin(), pass.end());
    }
    view->setNeedsDisplay();
    tick();
    const auto stats = view->lastFrameStats();
    EXPECT_EQ(stats.uploadRects, 2u);
    EXPECT_EQ(stats.drawnRects, 2u);
    // The window and the tile, each with the pixel around it a scaled picture would filter.
    EXPECT_LE(stats.drawnPixels, uint64_t(258 * 194 + 66 * 66));
    EXPECT_EQ(wrongPixels(*view->presentedImage(), all), 0);
}

// Draws are not read back: the picture is read when asked for, once per new frame.
TEST_F(SurfaceViewTest, TheFrameIsReadBackOnlyWhenThePictureIsAskedFor) {
    auto view = showSurface(100, 60);
    ASSERT_NE(view, nullptr);
    view->setPixelSurfaceSize({100, 60});
    fillFrame(*view, before);
    const uint64_t reads = view->readBackCount();
    const uint64_t draws = view->presentCount();
    for (int i = 0; i < 4; ++i) {
        view->setNeedsDisplay();
        tick(3);
    }
    EXPECT_EQ(view->presentCount(), draws + 12);
    EXPECT_EQ(view->readBackCount(), reads);
    auto first = view->presentedImage();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(wrongPixels(*first, {}), 0);
    EXPECT_EQ(view->presentedImage(), first) << "no draw since: no new read";
    EXPECT_EQ(view->readBackCount(), reads + 1);

    // A snapshot of the window is a picture asked for: it shows the newest frame.
    fillFrame(*view, after);
    view->setNeedsDisplay();
    tick();
    auto shot = pf::snapshotView(*window_);
    ASSERT_NE(shot, nullptr);
    EXPECT_EQ(view->readBackCount(), reads + 2);
    expectNear(*shot, 63, 17, after(63, 17), 2);
}

// A window's frame buffer, played by a frame buffer object of a context of the test's own (or, for
// a window shown from memory, an image in memory); it notes what each frame was told changed.
class KeepingTarget : public TBSurfacePresentationTarget {
public:
    KeepingTarget(int32_t width, int32_t height, bool keeps, bool fromMemory = false)
        : width_(width), height_(height), keeps_(keeps), fromMemory_(fromMemory) {
        image.assign(size_t(width) * size_t(height) * 4, 0x55);
        context_ = TBGLContext::create();
        if (!context_ || !context_->makeCurrent()) return;
        glGenFramebuffers(1, &framebuffer_);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
        glGenRenderbuffers(1, &renderbuffer_);
        glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer_);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8_OES, width, height);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer_);
    }
    std::shared_ptr<TBGLContext> context() override { return context_; }
    bool beginFrame(GLuint& framebuffer, int32_t& width, int32_t& height) override {
        if (!context_ || !context_->makeCurrent()) return false;
        framebuffer = framebuffer_;
        width = width_;
        height = height_;
        return true;
    }
    bool presentsFromMemory() override { return fromMemory_; }
    bool beginMemoryFrame(TBSurfaceMemoryFrame& frame) override {
        frame = {image.data(), size_t(width_) * 4, width_, height_};
        return true;
    }
    bool keepsFrame() override { return keeps_; }
    bool readsBackFrame() override { return readsBack; }
    void endFrame(const std::vector<TBPixelRect>* changed) override {
        frames.push_back(changed ? std::optional<std::vector<TBPixelRect>>(*changed) : std::nullopt);
        if (onEndFrame) onEndFrame();
    }
    std::function<void()> onEndFrame;

    // Per frame: the parts named, or nullopt for everything.
    std::vector<std::optional<std::vector<TBPixelRect>>> frames;
    // Shown from memory: the window's image, rows from the top.
    std::vector<uint8_t> image;
    bool readsBack = false;

private:
    std::shared_ptr<TBGLContext> context_;
    GLuint framebuffer_ = 0, renderbuffer_ = 0;
    int32_t width_, height_;
    bool keeps_;
    bool fromMemory_;
};

TEST_F(SurfaceViewTest, AWindowThatKeepsItsFrameIsGivenOnlyTheChangedParts) {
    for (const auto [keeps, fromMemory] : {std::pair{true, false}, {false, false}, {true, true}, {false, true}}) {
        SCOPED_TRACE(std::string(keeps ? "keeps its frame" : "does not keep its frame") +
                     (fromMemory ? ", shown from memory" : ", drawn with GL"));
        auto view = showSurface(200, 130);
        ASSERT_NE(view, nullptr);
        TBSurfaceViewAdapter adapter(view);
        view->setPixelSurfaceSize({200, 130});
        auto target = std::make_shared<KeepingTarget>(200, 130, keeps, fromMemory);
        view->setPresentationTarget(target);
        fillFrame(*view, before);
        view->setNeedsDisplay();
        tick();
        ASSERT_EQ(target->frames.size(), 1u);
        EXPECT_FALSE(target->frames[0]) << "the first frame is shown whole";

        decoderPass(adapter, {{64, 0, 64, 64}});
        tick(2);
        ASSERT_EQ(target->frames.size(), 3u);
        if (keeps) {
            // The tile's place in the frame buffer (rows from the bottom), a pixel around it.
            ASSERT_TRUE(target->frames[1]);
            ASSERT_EQ(target->frames[1]->size(), 1u);
            EXPECT_EQ(target->frames[1]->front(), (TBPixelRect{63, 65, 66, 65}));
            ASSERT_TRUE(target->frames[2]);
            EXPECT_TRUE(target->frames[2]->empty()) << "nothing new, nothing to show";
        } else {
            EXPECT_FALSE(target->frames[1]);
            EXPECT_FALSE(target->frames[2]);
        }
        // What the window lays over the frame changed in a part: that part is drawn again and shown.
        view->setNeedsDisplayInRect({10, 20, 30, 40});
        tick();
        ASSERT_EQ(target->frames.size(), 4u);
        if (keeps) {
            ASSERT_TRUE(target->frames[3]);
            EXPECT_EQ(*target->frames[3], (std::vector<TBPixelRect>{{10, 20, 30, 40}}));
            EXPECT_EQ(view->lastFrameStats().drawnPixels, 30u * 40);
        } else {
            EXPECT_FALSE(target->frames[3]);
        }
        // The frame buffer holds the whole picture either way.
        ASSERT_TRUE(view->readBackFrame());
        auto image = view->presentedImage();
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(wrongPixels(*image, {{64, 0, 64, 64}}), 0);
        if (fromMemory) {
            // The window's own image holds the same pixels.
            auto shown = pf::Image::fromPixels(target->image.data(), 200, 130, 200 * 4);
            for (int y = 0; y < 130; ++y)
                for (int x = 0; x < 200; ++x) shown->mutableData()[shown->stride() * size_t(y) + 4 * size_t(x) + 3] = 255;
            EXPECT_EQ(wrongPixels(*shown, {{64, 0, 64, 64}}), 0);
        }
        view->setPresentationTarget(nullptr);
    }
}

// Shown from memory, the window's image gets the frame and the preview lines over it as GL draws
// them (blended by their alpha), a line's old place drawn again from the frame; scaled frames are
// filtered to the window's size; a snapshot reads the image, not GL.
TEST_F(SurfaceViewTest, FromMemoryTheWindowShowsTheFrameWithThePreviewLinesOverIt) {
    const BGRA background{200, 100, 50, 255};
    auto view = showSurface(100, 60);
    ASSERT_NE(view, nullptr);
    auto target = std::make_shared<KeepingTarget>(100, 60, true, true);
    target->readsBack = true;
    view->setPresentationTarget(target);
    view->setPixelSurfaceSize({100, 60});
    fillFrame(*view, [&](int, int) { return background; });
    auto line = TBSurfaceLine::surfaceLineWithCapacity(4);
    ASSERT_NE(line, nullptr);
    for (uint32_t i = 0; i < 2; ++i) {
        TBSurfacePoint p;
        p.identifier = i + 1;
        p.position = {i ? 0.8f : -0.8f, 0};
        p.color = TBSurfaceColorMake(1, 0, 0, 0.665f);
        line->addPoint(p);
    }
    view->setLines({line});
    view->setNeedsDisplay();
    tick();
    auto image = view->presentedImage();
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->pixelWidth(), 100);
    const double a = 0.665;
    const BGRA blended{uint8_t(std::lround((1 - a) * background.b)), uint8_t(std::lround((1 - a) * background.g)),
                       uint8_t(std::lround(a * 255 + (1 - a) * background.r)), 255};
    expectNear(*image, 50, 30, blended, 3);
    expectNear(*image, 50, 10, background, 0);  // off the line
    expectNear(*image, 3, 30, background, 0);   // beyond its end
    const uint8_t* shown = target->image.data() + (30 * 100 + 50) * 4;
    EXPECT_NEAR(shown[2], blended.r, 3) << "the window's image has the line too";

    // The line gone: where it was is the frame again, and only that was drawn.
    view->setLines({});
    view->setNeedsDisplay();
    tick();
    expectNear(*view->presentedImage(), 50, 30, background, 0);
    EXPECT_FALSE(view->lastFrameStats().wholeFrame);
    EXPECT_LT(view->lastFrameStats().drawnPixels, 100u * 60 / 2);

    // A frame of another size than the window's is scaled to it: a left half dark, a right half light.
    view->setPixelSurfaceSize({200, 120});
    fillFrame(*view, [](int x, int) { return x < 100 ? BGRA{10, 10, 10, 255} : BGRA{240, 240, 240, 255}; });
    view->setNeedsDisplay();
    tick();
    image = view->presentedImage();
    expectNear(*image, 20, 30, {10, 10, 10, 255}, 2);
    expectNear(*image, 80, 30, {240, 240, 240, 255}, 2);
    view->setPresentationTarget(nullptr);
}

// While its layer presents with the transaction, a frame asked for inside one is shown when it
// commits, with the views where the transaction put them: one window update for both.
TEST_F(SurfaceViewTest, AFrameAskedForInsideATransactionIsShownWithItsCommitWhenTheLayerSaysSo) {
    auto view = showSurface(40, 30);
    ASSERT_NE(view, nullptr);
    auto target = std::make_shared<KeepingTarget>(40, 30, false);
    view->setPresentationTarget(target);
    auto marker = std::make_shared<pf::View>(pf::Rect{{0, 0}, {4, 4}});
    window_->addSubview(marker);
    std::vector<pf::Point> shownWith;  // where the marker was at each frame shown
    target->onEndFrame = [&] { shownWith.push_back(marker->center()); };

    view->layer()->setPresentsWithTransaction(true);
    pf::Transaction::begin();
    pf::Transaction::begin();
    EXPECT_TRUE(view->display());
    EXPECT_TRUE(view->display());
    pf::Transaction::commit();
    marker->setCenter({30, 20});
    EXPECT_TRUE(shownWith.empty()) << "nothing is shown before the outermost commit";
    pf::Transaction::commit();
    EXPECT_EQ(shownWith, (std::vector<pf::Point>{{30, 20}})) << "one frame, with the transaction's changes";
    view->layer()->setPresentsWithTransaction(false);

    // Otherwise a frame is shown when it is asked for.
    pf::Transaction::begin();
    EXPECT_TRUE(view->display());
    EXPECT_EQ(shownWith.size(), 2u);
    marker->setCenter({10, 10});
    pf::Transaction::commit();
    EXPECT_EQ(shownWith.back(), (pf::Point{30, 20}));
    view->setPresentationTarget(nullptr);
}

// Without a window the view draws on a thread of its own: the tick on main hands the frame over,
// a committed pass is copied into the texture as soon as it is committed, and the next frame only
// draws what was copied; a pass that completes a frame is shown at once. The draw observer reads
// the stats of the draw it follows there, with when the draw took the frame and its legs' times.
TEST_F(SurfaceViewTest, FramesAreDrawnOnTheViewsRenderThreadAndPassesCopiedWhenCommitted) {
    auto view = showSurface(200, 130);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(view->drawsOffMainThread());
    TBSurfaceViewAdapter adapter(view);
    view->setPixelSurfaceSize({200, 130});
    std::mutex mutex;
    std::set<std::thread::id> drawnOn;
    std::vector<std::pair<TBSurfaceView::FrameStats, std::chrono::steady_clock::time_point>> observed;
    view->setDrawObserver([&](uint64_t) {
        const auto stats = view->lastFrameStats();
        std::lock_guard<std::mutex> guard(mutex);
        drawnOn.insert(std::this_thread::get_id());
        observed.emplace_back(stats, std::chrono::steady_clock::now());
    });
    const auto started = std::chrono::steady_clock::now();
    fillFrame(*view, before);
    ASSERT_TRUE(view->display());
    EXPECT_EQ(wrongPixels(*view->presentedImage(), {}), 0);

    const std::vector<TBPixelRect> tiles = {{64, 64, 64, 64}, {128, 0, 64, 64}};
    ASSERT_TRUE(decoderPassCopied(*view, adapter, tiles)) << "the pass is copied before any tick asks";
    const uint64_t drawn = view->presentCount();
    view->setNeedsDisplay();
    tick();
    ASSERT_EQ(view->presentCount(), drawn + 1);
    const auto stats = view->lastFrameStats();
    EXPECT_EQ(stats.uploadedPixels, 2u * 64 * 64);
    EXPECT_EQ(stats.uploadRects, 2u);
    EXPECT_FALSE(stats.wholeFrame);
    EXPECT_EQ(wrongPixels(*view->presentedImage(), tiles), 0);
    // A pass that completes a frame is shown at once, without a tick.
    const std::vector<TBPixelRect> frame = {{0, 64, 64, 64}};
    decoderPass(adapter, frame);
    view->finishRendering();
    EXPECT_EQ(view->presentCount(), drawn + 2);
    EXPECT_EQ(view->lastFrameStats().uploadedPixels, 64u * 64);
    const std::vector<TBPixelRect> both = {{64, 64, 64, 64}, {128, 0, 64, 64}, {0, 64, 64, 64}};
    EXPECT_EQ(wrongPixels(*view->presentedImage(), both), 0);
    {
        std::lock_guard<std::mutex> guard(mutex);
        ASSERT_EQ(drawnOn.size(), 1u) << "one thread draws";
        EXPECT_NE(*drawnOn.begin(), std::this_thread::get_id()) << "and it is not main";
        ASSERT_FALSE(observed.empty());
        const auto last = observed.back().first;
        EXPECT_EQ(last.uploadedPixels, 64u * 64) << "the stats of the draw just done";
        for (const auto& [stats, seen] : observed) {
            EXPECT_GE(stats.taken, started);
            EXPECT_LE(stats.taken + stats.upload + stats.draw, seen);
            EXPECT_GE(stats.upload.count(), 0);
            EXPECT_GT(stats.draw.count(), 0);
        }
    }

    // With a window target the frames are drawn in the window's context, on main; back to the
    // view's own, on its thread again.
    view->setPresentationTarget(std::make_shared<KeepingTarget>(200, 130, false));
    EXPECT_FALSE(view->drawsOffMainThread());
    view->setPresentationTarget(nullptr);
    EXPECT_TRUE(view->drawsOffMainThread());
    ASSERT_TRUE(view->display());
    EXPECT_EQ(wrongPixels(*view->presentedImage(), both), 0);
    view->setDrawObserver(nullptr);
}

// A program that ends with a surface still drawing (returns from main, or calls exit there) has
// its render thread stopped before any exit handler runs: those the GL driver registers at its
// first draw, after the surface's own, included. Nothing in the program has to remember it.
TEST_F(SurfaceViewTest, TheRenderThreadHasStoppedBeforeTheExitHandlersRun) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, with only this surface
    EXPECT_EXIT(
        {
            // Kept for the process, as the surface made at boot is.
            static std::shared_ptr<TBSurfaceView> kept;
            kept = showSurface(64, 32);
            if (!kept || !kept->drawsOffMainThread()) std::_Exit(2);
            // Registered after the first draw, as a driver's statics made then are: it runs first.
            std::atexit([] {
                if (kept->drawsOffMainThread()) {
                    std::fputs("the render thread still runs in the exit handlers\n", stderr);
                    std::_Exit(3);
                }
            });
            kept->setNeedsDisplay();
            kept->display();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// A render thread still drawing when main hands over more frames: each hand-over replaces the one
// waiting (its redraws go along), so the thread draws the newest next and nothing queues. Driven
// by steps: the first draw is held until the test has handed over three more.
TEST_F(SurfaceViewTest, ASlowRenderThreadSkipsToTheNewestFrameAndNeverQueues) {
    auto view = showSurface(100, 60);
    ASSERT_NE(view, nullptr);
    view->setPixelSurfaceSize({100, 60});
    const BGRA background{200, 100, 50, 255};
    fillFrame(*view, [&](int, int) { return background; });
    view->setNeedsDisplay();
    tick();

    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false, release = false;
    int draws = 0;
    view->setDrawObserver([&](uint64_t) {
        std::unique_lock<std::mutex> lock(mutex);
        ++draws;
        if (draws > 1) return;
        holding = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
    });
    // A line of its own colour in each frame: red first, then green, blue and white.
    const _TBVector4 colours[] = {TBSurfaceColorMake(1, 0, 0, 1), TBSurfaceColorMake(0, 1, 0, 1),
                                  TBSurfaceColorMake(0, 0, 1, 1), TBSurfaceColorMake(1, 1, 1, 1)};
    auto lineOf = [](_TBVector4 colour) {
        auto line = TBSurfaceLine::surfaceLineWithCapacity(4);
        for (float x : {-0.5f, 0.5f}) {
            TBSurfacePoint p;
            p.position = {x, 0};
            p.color = colour;
            line->addPoint(p);
        }
        return line;
    };
    const uint64_t presented = view->presentCount();
    const uint64_t skipped = view->skippedFrameCount();
    view->setLines({lineOf(colours[0])});
    ASSERT_TRUE(view->display());
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return holding; });
    }
    // The thread is inside its first draw: three more frames, the second asking for a part again.
    for (int i = 1; i < 4; ++i) {
        view->setLines({lineOf(colours[i])});
        if (i == 2) view->setNeedsDisplayInRect({0, 0, 10, 10});
        ASSERT_TRUE(view->display());
    }
    EXPECT_EQ(view->skippedFrameCount(), skipped + 2) << "two were replaced before the thread took them";
    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    changed.notify_all();
    view->finishRendering();
    EXPECT_EQ(view->presentCount(), presented + 2) << "the held frame and the newest";
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(draws, 2);
    }
    // The newest shows (white), and the part a replaced frame asked for was drawn with it.
    expectNear(*view->presentedImage(), 50, 30, {255, 255, 255, 255}, 3);
    const auto stats = view->lastFrameStats();
    EXPECT_FALSE(stats.wholeFrame);
    EXPECT_GE(stats.drawnRects, 2u);
    view->setDrawObserver(nullptr);
}

// ---- Redraw counting

TEST_F(SurfaceViewTest, EachRequestBuysThreeRedrawsAndANewRequestResetsTheCount) {
    auto view = showSurface(32, 32);
    ASSERT_NE(view, nullptr);
    ASSERT_NE(view->displayLink(), nullptr);
    uint64_t start = view->presentCount();
    EXPECT_EQ(start, 1u) << "joining the window draws once";

    view->setNeedsDisplay();
    view->setNeedsDisplay();  // requests do not add up
    tick(6);
    EXPECT_EQ(view->presentCount(), start + 3);
    EXPECT_EQ(view->needsDisplayCount(), 0);

    view->setNeedsDisplay();
    tick(2);
    EXPECT_EQ(view->needsDisplayCount(), 1);
    view->setNeedsDisplay();
    EXPECT_EQ(view->needsDisplayCount(), 3);
    tick(6);
    EXPECT_EQ(view->presentCount(), start + 3 + 2 + 3);
}

TEST_F(SurfaceViewTest, IdleUsesRequestsUpWhileAnInactiveAppOrMissingWindowKeepsThemPending) {
    auto view = showSurface(32, 32);
    ASSERT_NE(view, nullptr);
    uint64_t drawn = view->presentCount();

    view->setIdle(true);
    view->setNeedsDisplay();
    tick(5);
    EXPECT_EQ(view->needsDisplayCount(), 0);
    EXPECT_EQ(view->presentCount(), drawn);
    EXPECT_EQ(logCount("surfaceView on idle, silently fail"), 3u);
    view->setIdle(false);

    pf::setApplicationActive(false);
    view->setNeedsDisplay();
    tick(5);
    EXPECT_EQ(view->needsDisplayCount(), 3);
    EXPECT_EQ(view->presentCount(), drawn);
    pf::setApplicationActive(true);
    tick(5);
    EXPECT_EQ(view->presentCount(), drawn + 3);

    // Out of the window: the display link still ticks, but nothing can be drawn.
    view->removeFromSuperview();
    view->setNeedsDisplay();
    tick(5);
    EXPECT_EQ(view->needsDisplayCount(), 3);
    EXPECT_EQ(view->presentCount(), drawn + 3);
}

// The decoder's thread requests redraws while the display link spends them on main.
TEST_F(SurfaceViewTest, RedrawCountIsSharedSafelyWithTheDecodingThread) {
    auto view = showSurface(16, 16);
    ASSERT_NE(view, nullptr);
    view->setIdle(true);  // spend requests without GL work
    std::atomic<bool> done{false};
    std::thread decoder([&] {
        for (int i = 0; i < 20000; ++i) view->setNeedsDisplay();
        done = true;
    });
    int outOfRange = 0;
    while (!done) {
        view->_displayLinkTimerCallback();
        int count = view->needsDisplayCount();
        if (count < 0 || count > TBSurfaceView::kRedrawsPerRequest) ++outOfRange;
    }
    decoder.join();
    for (int i = 0; i < 3; ++i) view->_displayLinkTimerCallback();
    EXPECT_EQ(outOfRange, 0);
    EXPECT_EQ(view->needsDisplayCount(), 0);
}

// ---- Pixel buffer, adapter

struct SizeCase {
    const char* name;
    TBSize pixelSize;
    int32_t width, height;  // 0 x 0: no buffer
    size_t rowSize;
};

// The buffer holds the frame as the desktop draws it, portrait or landscape, on a landscape view as
// on a portrait one: the decoder writes frames of the agreed size.
TEST_F(SurfaceViewTest, PixelSizeMakesABufferOfThatSizeAndRefusesSizesThatAreNotPlainNumbers) {
    auto view = showSurface(100, 60);
    ASSERT_NE(view, nullptr);
    TBSurfaceViewAdapter adapter(view);
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const SizeCase cases[] = {
        {"portrait", {1536, 2048}, 1536, 2048, 6144},
        {"landscape", {2048, 1536}, 2048, 1536, 8192},
        {"fractions round up, rows padded", {2048.4, 1535.2}, 2049, 1536, 8256},
        {"portrait fractions", {687.2, 923.5}, 688, 924, 2752},
        {"none yet: the view's size", {0, 0}, 100, 60, 448},
        {"not a number: the view's size", {nan, 300}, 100, 60, 448},
        {"infinite", {inf, 100}, 0, 0, 0},
        {"too large", {1e9, 10}, 0, 0, 0},
        {"too tall", {10, 1e9}, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The video set-up sets the size from the stream's thread and waits for main to apply it.
        std::atomic<bool> applied{false};
        std::thread stream([&] {
            adapter.setPixelSize(c.pixelSize);
            applied = true;
        });
        while (!applied) pf::mainRunLoop().runOnce(std::chrono::milliseconds(10));
        stream.join();
        EXPECT_EQ(adapter.bufferWidth(), uint64_t(c.width));
        EXPECT_EQ(adapter.bufferHeight(), uint64_t(c.height));
        EXPECT_EQ(adapter.bytesPerRow(), c.rowSize);
        TBSize stored = adapter.pixelSize();
        if (std::isnan(c.pixelSize.width)) {
            EXPECT_TRUE(std::isnan(stored.width));
        } else {
            EXPECT_EQ(stored, c.pixelSize);
        }
        if (c.width == 0) {
            EXPECT_TRUE(consoleHas("failed to CVPixelBufferCreate"));
            // Off the main thread nothing is made in its place: the decoder gets no address.
            uint8_t* base = reinterpret_cast<uint8_t*>(1);
            std::thread decoder([&] { base = adapter.beginUpdate(); });
            decoder.join();
            EXPECT_EQ(base, nullptr);
        }
        clearConsole();
    }
}

TEST_F(SurfaceViewTest, AdapterWritesRowsWithTheBuffersStrideAndAsksForRedraws) {
    auto view = showSurface(100, 60);
    ASSERT_NE(view, nullptr);
    TBSurfaceViewAdapter adapter(view);
    view->setPixelSurfaceSize({100, 60});
    view->drawBlack();

    // What the decoder does on its thread for one pass.
    std::thread decoder([&] {
        uint8_t* base = adapter.beginUpdate();
        ASSERT_NE(base, nullptr);
        uint64_t stride = adapter.bytesPerRow();
        for (int y = 0; y < 60; ++y) {
            for (int x = 0; x < 100; ++x) {
                BGRA p = pattern(x, y);
                uint8_t* px = base + stride * uint64_t(y) + 4 * uint64_t(x);
                px[0] = p.b, px[1] = p.g, px[2] = p.r, px[3] = p.a;
            }
        }
        adapter.commitUpdate();
        adapter.setNeedsDisplay();
    });
    decoder.join();
    // The render thread shows the committed frame at once, with one of the three redraws.
    view->finishRendering();
    EXPECT_EQ(view->needsDisplayCount(), 2);
    auto image = view->imageFromPixelBuffer();
    ASSERT_NE(image, nullptr);
    for (auto [x, y] : {std::pair{0, 0}, {99, 0}, {0, 59}, {57, 31}, {99, 59}}) {
        expectNear(*image, x, y, pattern(x, y), 0);
        expectNear(*view->presentedImage(), x, y, pattern(x, y), 0);
    }
}

TEST_F(SurfaceViewTest, ImageFromPixelBufferIsAnOpaqueCopy) {
    auto view = showSurface(40, 20);
    ASSERT_NE(view, nullptr);
    view->setPixelSurfaceSize({40, 20});
    fillFrame(*view, [](int x, int y) { return BGRA{uint8_t(x), uint8_t(y), 9, 0}; });  // alpha 0
    auto image = view->imageFromPixelBuffer();
    ASSERT_NE(image, nullptr);
    view->drawBlack();  // the next frame arrives
    pf::Image::Pixel p = image->pixelAt(30, 10);
    EXPECT_EQ(p.blue, 30);
    EXPECT_EQ(p.green, 10);
    EXPECT_EQ(p.red, 9);
    EXPECT_EQ(p.alpha, 255);
}

TEST_F(SurfaceViewTest, PresentedSurfaceCanBeWrittenAsPNG) {
    std::string path = dir_.path() + "/surface.png";
    auto fresh = TBSurfaceView::create({{0, 0}, {100, 60}});
    ASSERT_NE(fresh, nullptr);
    EXPECT_FALSE(fresh->writePresentedPNG(path)) << "nothing presented yet";

    window_ = std::make_shared<pf::Window>(pf::Rect{{0, 0}, {100, 60}});
    window_->addSubview(fresh);
    pf::mainRunLoop().runUntilIdle();
    fresh->setPixelSurfaceSize({100, 60});
    fillFrame(*fresh, pattern);
    fresh->setNeedsDisplay();
    tick();
    ASSERT_TRUE(fresh->writePresentedPNG(path));
    auto read = pf::Image::fromPNGFile(path);
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(read->pixelWidth(), 100);
    for (auto [x, y] : {std::pair{0, 0}, {99, 0}, {0, 59}, {63, 17}}) expectNear(*read, x, y, pattern(x, y), 0);

    // The window's picture shows the frame too: it is the surface layer's contents.
    std::string screen = dir_.path() + "/window.png";
    ASSERT_TRUE(pf::writeSnapshotPNG(*window_, screen));
    auto shot = pf::Image::fromPNGFile(screen);
    ASSERT_NE(shot, nullptr);
    expectNear(*shot, 63, 17, pattern(63, 17), 2);
}

TEST_F(SurfaceViewTest, NewSessionDropsPreviewLinesAndClearsTheFrame) {
    auto controller = TBSurfaceViewController::initWithScreenSize({80, 40});
    auto view = controller->surfaceView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(controller->view(), view);
    EXPECT_TRUE(controller->prefersStatusBarHidden());
    EXPECT_EQ(view->pixelBufferWidth(), 80);  // made from the view when no size was given
    fillFrame(*view, pattern);
    view->lines().push_back(TBSurfaceLine::surfaceLine());

    controller->prepareForNewSession();
    EXPECT_TRUE(view->lines().empty());
    ASSERT_TRUE(view->lockPixelBuffer());
    const uint8_t* base = view->pixelBufferBaseAddress();
    size_t nonZero = 0;
    for (size_t i = 0; i < view->pixelBufferSize(); ++i) nonZero += base[i] != 0;
    view->unlockPixelBuffer();
    EXPECT_EQ(nonZero, 0u);
}

TEST_F(SurfaceViewTest, GLPointsSpanTheViewWithYUp) {
    auto view = TBSurfaceView::create({{0, 0}, {200, 100}});
    ASSERT_NE(view, nullptr);
    struct {
        pf::Point in;
        float x, y;
    } cases[] = {{{100, 50}, 0, 0}, {{0, 0}, -1, 1}, {{200, 100}, 1, -1}, {{150, 25}, 0.5f, 0.5f}};
    for (const auto& c : cases) {
        _TBVector2 p = view->glPointFromCGPoint(c.in);
        EXPECT_FLOAT_EQ(p.x, c.x);
        EXPECT_FLOAT_EQ(p.y, c.y);
    }
}

TEST_F(SurfaceViewTest, LinePointLookupAsksTheNewestLineFirst) {
    auto view = TBSurfaceView::create({{0, 0}, {10, 10}});
    ASSERT_NE(view, nullptr);
    auto older = TBSurfaceLine::surfaceLine();
    auto newer = TBSurfaceLine::surfaceLine();
    for (uint32_t id : {5u, 6u, 7u}) {
        TBSurfacePoint p;
        p.identifier = id;
        p.color = TBSurfaceColorMake(1, 0, 0, 1);
        older->addPoint(p);
        p.color = TBSurfaceColorMake(0, 1, 0, 1);
        if (id >= 6) newer->addPoint(p);
    }
    view->setLines({older, newer});
    std::shared_ptr<TBSurfaceLine> found;
    int64_t index = -1;
    auto point = view->linePointForIdentifier(6, &found, &index);
    ASSERT_TRUE(point.has_value());
    EXPECT_EQ(found, newer);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(point->color.g, 1.0f);
    point = view->linePointForIdentifier(5, &found, &index);
    ASSERT_TRUE(point.has_value());
    EXPECT_EQ(found, older);
    EXPECT_FALSE(view->linePointForIdentifier(9).has_value());
}

TEST_F(SurfaceViewTest, MissingShadersAreReportedAndTheViewStaysUsable) {
    surface_test::TempDir empty;
    TBSurfaceSetShaderDirectory(empty.path());
    auto view = showSurface(20, 20);
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(consoleHas("Cannot find shader: TBSurfaceShader.vsh"));
    EXPECT_TRUE(consoleHas("Cannot find shader: TBSurfaceShader.fsh"));
    EXPECT_TRUE(consoleHas("Shader couldn't be found. Make sure it copied in the Resources folder"));
    EXPECT_TRUE(consoleHas("Failed to load shaders"));
    EXPECT_TRUE(consoleHas("Problem initializing OpenGL buffers."));
    view->drawBlack();
    EXPECT_NE(view->imageFromPixelBuffer(), nullptr);
}

}  // namespace
