#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/UI/Controls.h"
#include "Platform/UI/Graphics.h"
#include "Platform/UI/Image.h"
#include "Platform/Foundation/Log.h"
#include "Platform/UI/Snapshot.h"
#include "Platform/UI/View.h"
#include "TempDir.h"

namespace {

using pf::Color;
using pf::Rect;
using Pixel = pf::Image::Pixel;

void expectPixel(const pf::Image& image, int x, int y, Pixel want, int tolerance = 2) {
    Pixel got = image.pixelAt(x, y);
    SCOPED_TRACE("pixel " + std::to_string(x) + "," + std::to_string(y));
    EXPECT_NEAR(got.red, want.red, tolerance);
    EXPECT_NEAR(got.green, want.green, tolerance);
    EXPECT_NEAR(got.blue, want.blue, tolerance);
    EXPECT_NEAR(got.alpha, want.alpha, tolerance);
}

// A small screen: white, a red card with a clipped child, a half-transparent blue square, a
// hidden view, a scaled view, a green disc, a bordered box, a masked view and a template icon.
std::shared_ptr<pf::View> testScreen() {
    auto screen = std::make_shared<pf::View>(Rect{{0, 0}, {120, 80}});
    screen->setBackgroundColor(Color::whiteColor());

    auto card = std::make_shared<pf::View>(Rect{{10, 10}, {20, 20}});
    card->setBackgroundColor(Color::redColor());
    card->setClipsToBounds(true);
    auto inner = std::make_shared<pf::View>(Rect{{10, 10}, {30, 30}});  // sticks out, clipped
    inner->setBackgroundColor(Color::blackColor());
    card->addSubview(inner);
    screen->addSubview(card);

    auto glass = std::make_shared<pf::View>(Rect{{40, 10}, {20, 20}});
    glass->setBackgroundColor(Color::blueColor());
    glass->setAlpha(0.5);
    screen->addSubview(glass);

    auto hidden = std::make_shared<pf::View>(Rect{{70, 10}, {20, 20}});
    hidden->setBackgroundColor(Color::blackColor());
    hidden->setHidden(true);
    screen->addSubview(hidden);

    auto grown = std::make_shared<pf::View>(Rect{{95, 15}, {10, 10}});
    grown->setBackgroundColor(Color::blackColor());
    grown->setTransform(pf::AffineTransform::scale(2, 2));  // covers 90..110
    screen->addSubview(grown);

    auto disc = std::make_shared<pf::ShapeLayer>();
    disc->setFrame({{10, 45}, {30, 30}});
    disc->setPath(pf::Path::ellipse({{0, 0}, {30, 30}}));
    disc->setFillColor(Color::greenColor());
    screen->layer()->addSublayer(disc);

    auto box = std::make_shared<pf::View>(Rect{{50, 45}, {30, 30}});
    box->layer()->setBorderWidth(4);
    box->layer()->setBorderColor(Color::redColor());
    screen->addSubview(box);

    auto masked = std::make_shared<pf::View>(Rect{{85, 45}, {30, 30}});
    masked->setBackgroundColor(Color::blackColor());
    auto mask = std::make_shared<pf::Layer>();
    mask->setFrame({{0, 0}, {15, 30}});  // only the left half shows
    mask->setBackgroundColor(Color::blackColor());
    masked->layer()->setMask(mask);
    screen->addSubview(masked);

    auto icon = std::make_shared<pf::ImageView>(pf::Image::filled(Color::blackColor(), 4, 4)->withRenderingMode(
        pf::Image::RenderingMode::AlwaysTemplate));
    icon->setFrame({{60, 30}, {4, 4}});
    icon->setTintColor(Color::rgba(0, 0.5, 1));
    screen->addSubview(icon);
    return screen;
}

TEST(Snapshot, PNGOfATestScreenReadsBackAsDrawn) {
    auto screen = testScreen();
    TempDir dir;
    std::string path = dir.path() + "/screen.png";
    ASSERT_TRUE(pf::writeSnapshotPNG(*screen, path));
    auto image = pf::Image::fromPNGFile(path);
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->pixelWidth(), 120);
    ASSERT_EQ(image->pixelHeight(), 80);

    const Pixel white{255, 255, 255, 255}, red{255, 0, 0, 255}, black{0, 0, 0, 255}, green{0, 255, 0, 255};
    struct Probe {
        int x, y;
        Pixel want;
        const char* what;
        int tolerance = 2;
    };
    const Probe probes[] = {
        {2, 2, white, "background"},
        {15, 15, red, "card"},
        {25, 25, black, "the child inside the card"},
        {35, 35, white, "the child is clipped to the card"},
        {50, 20, {128, 128, 255, 255}, "half blue over white", 3},
        {80, 20, white, "hidden"},
        {92, 12, black, "scaled about its centre"},
        {25, 60, green, "disc"},
        {11, 46, white, "outside the disc"},
        {51, 60, red, "border"},
        {65, 60, white, "inside the border"},
        {90, 60, black, "the mask's half"},
        {110, 60, white, "masked away"},
        {61, 31, {0, 128, 255, 255}, "template image in the tint"},
    };
    for (const Probe& p : probes) {
        SCOPED_TRACE(p.what);
        expectPixel(*image, p.x, p.y, p.want, p.tolerance);
    }

    // At twice the scale the picture has twice the pixels and the same places.
    auto big = pf::snapshotView(*screen, 2);
    ASSERT_EQ(big->pixelWidth(), 240);
    expectPixel(*big, 30, 30, red);
}

// A window's tree over a picture shown beneath one of its layers: that layer leaves a hole through
// everything behind it; its sublayers and the layers above it are drawn.
TEST(Snapshot, TheTreeOverAPictureLeavesTheSeeThroughLayerTransparent) {
    auto root = std::make_shared<pf::View>(Rect{{0, 0}, {100, 60}});
    root->setBackgroundColor(Color::whiteColor());
    auto picture = std::make_shared<pf::View>(Rect{{10, 10}, {80, 40}});
    picture->setBackgroundColor(Color::blackColor());
    root->addSubview(picture);
    auto inside = std::make_shared<pf::View>(Rect{{5, 5}, {10, 10}});
    inside->setBackgroundColor(Color{1, 0, 0, 1});
    picture->addSubview(inside);
    auto above = std::make_shared<pf::View>(Rect{{60, 20}, {20, 20}});
    above->setBackgroundColor(Color{0, 1, 0, 1});
    root->addSubview(above);

    auto image = pf::snapshotLayerOver(*root->layer(), picture->layer().get(), 2);
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->pixelWidth(), 200);
    const Pixel clear{0, 0, 0, 0};
    struct Probe {
        int x, y;
        Pixel want;
        const char* what;
    } probes[] = {
        {4, 4, {255, 255, 255, 255}, "behind, outside the hole"},
        {60, 80, clear, "the hole"},
        {36, 36, {255, 0, 0, 255}, "a sublayer of the see-through layer"},
        {140, 60, {0, 255, 0, 255}, "a layer above it"},
    };
    for (const Probe& p : probes) {
        SCOPED_TRACE(p.what);
        expectPixel(*image, p.x, p.y, p.want);
    }
    // Without a see-through layer it is the ordinary picture.
    expectPixel(*pf::snapshotLayerOver(*root->layer(), nullptr, 2), 60, 80, {0, 0, 0, 255});
}

// A see-through layer inside a view masked by an opaque rectangle (the workspace's opening over
// the desktop's picture): the hole goes through everything behind the view, within the rectangle,
// whose edges fall on whole pixels; outside it what lies behind shows.
TEST(Snapshot, ARectangleMaskLetsTheHoleThroughOnWholePixels) {
    auto root = std::make_shared<pf::View>(Rect{{0, 0}, {100, 60}});
    root->setBackgroundColor(Color::whiteColor());
    auto behind = std::make_shared<pf::View>(Rect{{0, 0}, {100, 60}});  // a screen going away
    behind->setBackgroundColor(Color{1, 0, 0, 1});
    root->addSubview(behind);
    auto opening = std::make_shared<pf::View>(Rect{{0, 0}, {100, 60}});
    opening->setBackgroundColor(Color{0, 0, 1, 1});
    root->addSubview(opening);
    auto picture = std::make_shared<pf::View>(Rect{{0, 0}, {100, 60}});
    picture->setBackgroundColor(Color::blackColor());
    opening->addSubview(picture);
    auto band = std::make_shared<pf::Layer>();
    band->setFrame({{0, 29.5}, {100, 1}});  // a line half a point off the pixel rows
    band->setBackgroundColor(Color::blackColor());
    opening->layer()->setMask(band);

    auto image = pf::snapshotLayerOver(*root->layer(), picture->layer().get(), 1);
    ASSERT_NE(image, nullptr);
    const Pixel clear{0, 0, 0, 0}, red{255, 0, 0, 255};
    for (int x : {0, 50, 99}) {
        expectPixel(*image, x, 30, clear);  // the whole row, not two rows half covered
        expectPixel(*image, x, 29, red);
        expectPixel(*image, x, 31, red);
    }
    // Without a see-through layer the band shows the picture, and only the band.
    auto plain = pf::snapshotLayerOver(*root->layer(), nullptr, 1);
    expectPixel(*plain, 50, 30, {0, 0, 0, 255});
    expectPixel(*plain, 50, 29, red);
    // At twice the scale the line is two whole rows.
    auto twice = pf::snapshotLayerOver(*root->layer(), picture->layer().get(), 2);
    for (int y : {59, 60}) expectPixel(*twice, 100, y, clear);
    expectPixel(*twice, 100, 58, red);
    expectPixel(*twice, 100, 61, red);
}

// A view placed by numbers that are no numbers is left out, said once, and everything drawn after
// it (its later siblings, the layers above) is still drawn.
TEST(Snapshot, AViewPlacedAtNoNumberIsLeftOutAndTheRestIsDrawn) {
    const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
    const std::function<void(pf::View&)> misplacements[] = {
        [&](pf::View& v) { v.setCenter({nan, nan}); },
        [&](pf::View& v) { v.setCenter({inf, 10}); },
        [&](pf::View& v) { v.setFrame(Rect{{nan, 10}, {20, 20}}); },
        [&](pf::View& v) { v.setBounds(Rect{{-inf, 0}, {20, 20}}); },
        [&](pf::View& v) { v.setTransform(pf::AffineTransform::scale(inf, 1)); },
        [&](pf::View& v) { v.layer()->setAnchorPoint({nan, 0.5}); },
    };
    for (size_t i = 0; i < std::size(misplacements); ++i) {
        SCOPED_TRACE(i);
        auto root = std::make_shared<pf::View>(Rect{{0, 0}, {60, 40}});
        root->setBackgroundColor(Color::whiteColor());
        auto lost = std::make_shared<pf::View>(Rect{{0, 0}, {20, 20}});
        lost->setBackgroundColor(Color::blackColor());
        root->addSubview(lost);
        auto after = std::make_shared<pf::View>(Rect{{30, 10}, {20, 20}});
        after->setBackgroundColor(Color::rgba(0, 1, 0));
        root->addSubview(after);
        EXPECT_TRUE(pf::layerTreePlacedFinitely(*root->layer()));
        misplacements[i](*lost);
        EXPECT_FALSE(pf::layerTreePlacedFinitely(*root->layer()));

        pf::LogCapture log;
        for (int frame = 0; frame < 3; ++frame) {
            auto image = pf::snapshotView(*root);
            ASSERT_NE(image, nullptr);
            expectPixel(*image, 40, 20, {0, 255, 0, 255});
            expectPixel(*image, 5, 5, {255, 255, 255, 255});
        }
        EXPECT_EQ(log.errors().size(), 1u);
    }
}

// Whatever changes what a tree looks like is heard of, with the layer it happened to.
TEST(Snapshot, ChangesToWhatIsDrawnAreHeardOf) {
    auto root = std::make_shared<pf::View>(Rect{{0, 0}, {100, 60}});
    auto child = std::make_shared<pf::View>(Rect{{10, 10}, {20, 20}});
    root->addSubview(child);
    std::vector<const pf::Layer*> heard;
    pf::Layer::setChangeHandler(
        [](pf::Layer& layer, void* seen) { static_cast<std::vector<const pf::Layer*>*>(seen)->push_back(&layer); },
        &heard);
    struct Change {
        const char* what;
        std::function<void()> make;
        const pf::Layer* on;
    } changes[] = {
        {"hidden", [&] { child->setHidden(true); }, child->layer().get()},
        {"alpha", [&] { child->setAlpha(0.5); }, child->layer().get()},
        {"frame", [&] { child->setFrame({{20, 10}, {20, 20}}); }, child->layer().get()},
        {"background", [&] { child->setBackgroundColor(Color{1, 0, 0, 1}); }, child->layer().get()},
        {"display", [&] { child->setNeedsDisplay(); }, child->layer().get()},
        {"removed", [&] { child->removeFromSuperview(); }, root->layer().get()},
        {"added", [&] { root->addSubview(child); }, root->layer().get()},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        heard.clear();
        c.make();
        EXPECT_NE(std::find(heard.begin(), heard.end(), c.on), heard.end());
    }
    heard.clear();
    child->setHidden(false);
    child->setHidden(false);
    EXPECT_EQ(heard.size(), 1u) << "setting what is already there changes nothing";
    pf::Layer::setChangeHandler(nullptr, nullptr);
    child->setHidden(true);
    EXPECT_EQ(heard.size(), 1u);
}

TEST(Graphics, BitmapContextDrawsWithBlendModes) {
    EXPECT_EQ(pf::GraphicsContext::createBitmap(0, 10), nullptr);
    EXPECT_EQ(pf::GraphicsContext::createBitmap(100000, 10), nullptr);
    auto ctx = pf::GraphicsContext::createBitmap(40, 20, 2);  // 20 x 10 points
    ASSERT_NE(ctx, nullptr);
    EXPECT_GE(ctx->bytesPerRow(), 160u);
    // The modal surround: all black, then a clear hole.
    ctx->setFillColor(Color::blackColor());
    ctx->fillRect({{0, 0}, {20, 10}});
    ctx->setBlendMode(pf::GraphicsContext::BlendMode::Clear);
    ctx->fillPath(pf::Path::roundedRect({{5, 2}, {10, 6}}, 2));
    ctx->setBlendMode(pf::GraphicsContext::BlendMode::Normal);
    auto image = ctx->makeImage();
    EXPECT_EQ(image->pixelAt(2, 2), (Pixel{0, 0, 0, 255}));
    EXPECT_EQ(image->pixelAt(20, 10), (Pixel{0, 0, 0, 0}));
    // Bytes in memory: blue, green, red, alpha.
    auto px = pf::GraphicsContext::createBitmap(1, 1);
    px->setFillColor(Color::rgba(1, 0.5, 0, 1));
    px->fillRect({{0, 0}, {1, 1}});
    const uint8_t* d = px->data();
    EXPECT_EQ(d[0], 0);
    EXPECT_NEAR(d[1], 128, 1);
    EXPECT_EQ(d[2], 255);
    EXPECT_EQ(d[3], 255);

    // Tinting keeps the shape, takes the colour.
    auto shape = pf::Image::create(2, 1);
    shape->mutableData()[3] = 255;  // left pixel opaque black, right transparent
    auto tinted = shape->tinted(Color::magentaColor());
    EXPECT_EQ(tinted->pixelAt(0, 0), (Pixel{255, 0, 255, 255}));
    EXPECT_EQ(tinted->pixelAt(1, 0).alpha, 0);
}

// A template image view drawn again and again (each frame of an animation) shows its present tint
// and image: the tinted picture it keeps between drawings goes when either changes.
TEST(Snapshot, ATemplateShowsItsTintAndImageAsTheyAreWhenDrawnAgain) {
    auto box = std::make_shared<pf::View>(Rect{{0, 0}, {4, 2}});
    auto left = pf::Image::create(2, 1);
    left->mutableData()[3] = 255;  // left pixel opaque, right transparent
    auto right = pf::Image::create(2, 1);
    right->mutableData()[7] = 255;
    auto icon = std::make_shared<pf::ImageView>(left->withRenderingMode(pf::Image::RenderingMode::AlwaysTemplate));
    icon->setFrame({{0, 0}, {2, 1}});
    box->addSubview(icon);
    auto shows = [&] {
        auto image = pf::snapshotLayer(*box->layer(), 1);
        return std::pair{image->pixelAt(0, 0), image->pixelAt(1, 0)};
    };
    const Pixel none{0, 0, 0, 0};
    icon->setTintColor(Color::magentaColor());
    EXPECT_EQ(shows(), std::pair(Pixel{255, 0, 255, 255}, none));
    EXPECT_EQ(shows(), std::pair(Pixel{255, 0, 255, 255}, none));
    icon->setTintColor(Color::greenColor());
    EXPECT_EQ(shows(), std::pair(Pixel{0, 255, 0, 255}, none));
    // The tint its superview gives it.
    icon->setTintColor(std::nullopt);
    box->setTintColor(Color::blueColor());
    EXPECT_EQ(shows(), std::pair(Pixel{0, 0, 255, 255}, none));
    icon->setImage(right->withRenderingMode(pf::Image::RenderingMode::AlwaysTemplate));
    EXPECT_EQ(shows(), std::pair(none, Pixel{0, 0, 255, 255}));
}

TEST(Images, NamedImagesComeFromRegistrationOrTheResourceFolder) {
    TempDir dir;
    pf::Image::filled(Color::redColor(), 3, 2)->writePNG(dir.path() + "/checkboard.png");
    pf::Image::setResourceDirectory(dir.path());
    auto named = pf::Image::named("checkboard.png");
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named->size(), (pf::Size{3, 2}));
    EXPECT_EQ(pf::Image::named("checkboard"), pf::Image::named("checkboard")) << "loaded once";
    EXPECT_EQ(pf::Image::named("missing"), nullptr);
    EXPECT_EQ(pf::Image::named("../etc/passwd"), nullptr);
    auto own = pf::Image::create(1, 1);
    pf::Image::registerNamed("snow-theme-noise-color", own);
    EXPECT_EQ(pf::Image::named("snow-theme-noise-color"), own);
    pf::Image::removeAllNamed();
    pf::Image::setResourceDirectory("");
    EXPECT_EQ(pf::Image::named("snow-theme-noise-color"), nullptr);
}

}  // namespace
