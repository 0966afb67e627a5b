/*
 * Checks the bitmap graphics context's drawing by reading back pixels from the images it makes.
 * The cases cover a shadow isolated with XOR, the Normal and XOR blend modes, horizontal
 * mirroring, rounded rectangles that round only chosen corners, and a view layer's shadow in a
 * snapshot. Each test makes its own context with createBitmap, sets state on it, fills, then calls
 * makeImage and reads pixelAt. Fill colour, shadow and blend mode stay set for every later fill
 * until changed, so the order of the set calls decides what each fill does. The shadow test also
 * writes a PNG under VX_SNAPSHOT_DIR.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "Platform/UI/Graphics.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/Path.h"
#include "Platform/UI/Snapshot.h"
#include "Platform/UI/View.h"

namespace {

using pf::Color;
using pf::GraphicsContext;
using pf::Rect;
using Pixel = pf::Image::Pixel;

// A disc under a shadow, then the same disc again in XOR without the shadow: only the shadow is
// left, as the ring's shadow image is made.
std::shared_ptr<pf::Image> shadowOnly(double blur) {
    // The disc at (30,30) of size 40 spans 30 to 70 on both axes, centred on (50,50) of this 100
    // by 100 bitmap.
    auto ctx = GraphicsContext::createBitmap(100, 100);
    // The pixel checks in the test show that a y offset of -4 lands the shadow 4 rows lower in the
    // image. Alpha 0.5 of black gives about 128 of 255.
    ctx->setShadow({0, -4}, blur, Color::blackColor().withAlpha(0.5));
    ctx->setFillColor(Color::blackColor());
    ctx->fillPath(pf::Path::ellipse({{30, 30}, {40, 40}}));
    // Without this the second fill would cast a second shadow, which XOR would then mix into the
    // first.
    ctx->clearShadow();
    // XOR turns opaque over opaque into transparent (as XORKeepsWhatDoesNotOverlap checks).
    // Repainting the disc therefore erases it together with the shadow under it, and leaves the
    // shadow only where it stuck out.
    ctx->setBlendMode(GraphicsContext::BlendMode::XOR);
    ctx->fillPath(pf::Path::ellipse({{30, 30}, {40, 40}}));
    return ctx->makeImage();
}

TEST(Drawing, ShadowsFallBelowWithAPositiveUpOffsetAndSoftenWithBlur) {
    // Unblurred, the shadow is the disc moved 4 pixels down at half alpha: 2 pixels below the disc
    // is inside it, 6 below is outside, and nothing shows above.
    auto hard = shadowOnly(0);
    EXPECT_EQ(hard->pixelAt(50, 50).alpha, 0) << "the disc itself is gone";
    // Row 71 lies just past the disc's bottom edge at 70 and within the shadow moved 4 down. The
    // tolerance of 2 absorbs rounding of 0.5 × 255.
    EXPECT_NEAR(hard->pixelAt(50, 71).alpha, 128, 2);
    // Row 75 is past the unblurred shadow's lower edge at 74.
    EXPECT_EQ(hard->pixelAt(50, 75).alpha, 0);
    // Above the disc's top at 30 an unblurred shadow moved downward cannot reach.
    EXPECT_EQ(hard->pixelAt(50, 27).alpha, 0);
    // Blurred, it fades out with the distance and reaches above the disc too, less than below.
    auto soft = shadowOnly(12);
    // Samples are taken at increasing distances below the disc's bottom edge, plus one just above
    // its top edge, to check that the blur falls off with distance.
    int below2 = soft->pixelAt(50, 72).alpha, below6 = soft->pixelAt(50, 76).alpha;
    int below14 = soft->pixelAt(50, 84).alpha, above2 = soft->pixelAt(50, 27).alpha;
    EXPECT_GT(below2, below6);
    EXPECT_GT(below6, below14);
    EXPECT_GT(below14, 0) << "the blur reaches past the hard edge";
    EXPECT_GT(above2, 0);
    EXPECT_LT(above2, below2);
    // Spreading the same alpha over a wider area keeps even the nearest sample under the unblurred
    // 128.
    EXPECT_LT(below2, 128);
    EXPECT_EQ(soft->pixelAt(50, 50).alpha, 0);
    // A corner far from the disc stays empty even with a blur of 12.
    EXPECT_EQ(soft->pixelAt(2, 2).alpha, 0);
    // Makes sure the snapshot directory exists before the PNG is written into it.
    std::filesystem::create_directories(VX_SNAPSHOT_DIR);
    EXPECT_TRUE(soft->writePNG(std::string(VX_SNAPSHOT_DIR) + "/drawing-shadow-only.png"));
}

TEST(Drawing, XORKeepsWhatDoesNotOverlap) {
    struct Case {
        GraphicsContext::BlendMode mode;
        Pixel overlap, onlyNew, onlyOld;
    };
    // Opaque red, opaque blue and a fully transparent pixel are compared field by field with
    // EXPECT_EQ.
    const Pixel red{255, 0, 0, 255}, blue{0, 0, 255, 255}, none{0, 0, 0, 0};
    const Case cases[] = {
        {GraphicsContext::BlendMode::Normal, blue, blue, red},
        {GraphicsContext::BlendMode::XOR, none, blue, red},
    };
    for (const Case& c : cases) {
        // Red covers x 0 to 20 and blue covers x 10 to 30. The samples are at 15 (both colours),
        // 25 (blue only) and 5 (red only).
        auto ctx = GraphicsContext::createBitmap(30, 10);
        ctx->setFillColor(Color::redColor());
        ctx->fillRect({{0, 0}, {20, 10}});
        // The mode is set after the red fill, so only the blue fill uses it.
        ctx->setBlendMode(c.mode);
        ctx->setFillColor(Color::blueColor());
        ctx->fillRect({{10, 0}, {20, 10}});
        auto image = ctx->makeImage();
        // Under Normal the blue covers the red; under XOR the two opaque colours cancel to
        // transparent.
        EXPECT_EQ(image->pixelAt(15, 5), c.overlap);
        EXPECT_EQ(image->pixelAt(25, 5), c.onlyNew);
        EXPECT_EQ(image->pixelAt(5, 5), c.onlyOld);
    }
}

TEST(Drawing, MirroredImagesSwapLeftAndRight) {
    // The third argument is the scale, which the mirrored image is checked to keep.
    auto ctx = GraphicsContext::createBitmap(3, 2, 2);
    const Color colors[] = {Color::redColor(), Color::greenColor(), Color::blueColor().withAlpha(0.5)};
    for (int x = 0; x < 3; ++x) {
        ctx->setFillColor(colors[x]);
        // Fills start at x/2.0 (0, 0.5 and 1) and are 0.5 wide, so at scale 2 each colour fills
        // its own pixel column. The half-alpha blue makes the third column differ in alpha as
        // well.
        ctx->fillRect({{x / 2.0, 0}, {0.5, 1}});
    }
    // Made a template so the test can check that mirroring keeps the rendering mode.
    auto image = ctx->makeImage()->withRenderingMode(pf::Image::RenderingMode::AlwaysTemplate);
    auto mirrored = image->mirroredHorizontally();
    ASSERT_NE(mirrored, nullptr);
    EXPECT_EQ(mirrored->scale(), 2);
    EXPECT_TRUE(mirrored->isTemplate());
    EXPECT_EQ(mirrored->size(), image->size());
    for (int y = 0; y < 2; ++y) {
        // Column x of the mirror matches column 2 - x of the source: 0 swaps with 2, and 1 stays
        // in place.
        for (int x = 0; x < 3; ++x) EXPECT_EQ(mirrored->pixelAt(x, y), image->pixelAt(2 - x, y));
    }
    // Mirroring twice brings the original pixel back.
    EXPECT_EQ(mirrored->mirroredHorizontally()->pixelAt(0, 0), image->pixelAt(0, 0));
}

TEST(Drawing, RoundedRectanglesRoundOnlyTheChosenCorners) {
    struct Case {
        unsigned corners;
        bool topLeft, topRight, bottomLeft, bottomRight;  // rounded away?
    };
    const Case cases[] = {
        {pf::RectCornerTopLeft | pf::RectCornerBottomLeft, true, false, true, false},
        {pf::RectCornerTopRight, false, true, false, false},
        {pf::RectCornerAllCorners, true, true, true, true},
        {0, false, false, false, false},
    };
    // A radius of 20 is half of 40. Pixel (1,1) is then about 26 from the corner arc's centre at
    // (20,20), outside the arc, so a rounded corner leaves it empty.
    const Rect r{{0, 0}, {40, 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.corners);
        // The corners argument is a bitmask; 0 rounds none.
        pf::Path path = pf::Path::roundedRect(r, c.corners, {20, 20});
        // The bounds stay the whole rectangle whichever corners are rounded.
        EXPECT_EQ(path.bounds(), r);
        auto ctx = GraphicsContext::createBitmap(40, 40);
        ctx->setFillColor(Color::blackColor());
        ctx->fillPath(path);
        auto image = ctx->makeImage();
        EXPECT_EQ(image->pixelAt(1, 1).alpha, c.topLeft ? 0 : 255);
        EXPECT_EQ(image->pixelAt(38, 1).alpha, c.topRight ? 0 : 255);
        EXPECT_EQ(image->pixelAt(1, 38).alpha, c.bottomLeft ? 0 : 255);
        EXPECT_EQ(image->pixelAt(38, 38).alpha, c.bottomRight ? 0 : 255);
        EXPECT_EQ(image->pixelAt(20, 20).alpha, 255);
        // The top-left arc ends exactly at x 20, so pixel (20,1) lies about 18.5 from its centre,
        // inside the fill.
        EXPECT_EQ(image->pixelAt(20, 1).alpha, 255) << "the edges stay straight between the corners";
    }
    // Radii past half the rectangle are held there; a zero radius gives square corners.
    EXPECT_EQ(pf::Path::roundedRect(r, pf::RectCornerAllCorners, {100, 100}),
              pf::Path::roundedRect(r, pf::RectCornerAllCorners, {20, 20}));
    // A zero radius gives the same path as choosing no corners.
    EXPECT_EQ(pf::Path::roundedRect(r, pf::RectCornerAllCorners, {0, 0}), pf::Path::roundedRect(r, 0, {20, 20}));
}

TEST(Drawing, LayerShadowsAreBlurredByTheirRadius) {
    auto screen = std::make_shared<pf::View>(Rect{{0, 0}, {100, 100}});
    screen->setBackgroundColor(Color::whiteColor());
    auto card = std::make_shared<pf::View>(Rect{{20, 20}, {60, 40}});
    card->setBackgroundColor(Color::whiteColor());
    card->layer()->setShadowColor(Color::blackColor());
    card->layer()->setShadowOpacity(0.33);
    card->layer()->setShadowRadius(6);
    card->layer()->setShadowOffset({0, 6});
    screen->addSubview(card);
    // Snapshotted at scale 2, so every point is two pixels: the card's bottom at y 60 is row 120,
    // and x 100 is the card's middle at point 50.
    auto image = pf::snapshotView(*screen, 2);
    // Below the card (which ends at y 60, 120 pixels), darker near it and fading away.
    int near = image->pixelAt(100, 124).red, far = image->pixelAt(100, 140).red;
    EXPECT_LT(near, 255);
    EXPECT_LT(near, far);
    // Pixel (100,100) is point (50,50), inside the opaque white card.
    EXPECT_EQ(image->pixelAt(100, 100).red, 255) << "the card covers its own shadow";
    // Point (2,2) is far from the card, so only the white screen shows there.
    EXPECT_EQ(image->pixelAt(4, 4).red, 255);
}

}  // namespace
