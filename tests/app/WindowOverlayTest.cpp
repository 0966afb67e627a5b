// The views' picture over the window: the part of it that shows anything is what is copied to the
// window, so a box found too small cuts views off and one too large copies transparent pixels.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "Platform/UI/Layer.h"
#include "WindowOverlay.h"

namespace {

struct Box {
    pf::Rect frame;
    double alpha;
};

struct BoundsCase {
    const char* name;
    std::vector<Box> boxes;
    std::optional<TBPixelRect> shown;
};

TEST(WindowOverlay, ThePartThatShowsIsTheBoxAroundEveryPixelThatIsNotTransparent) {
    const std::vector<BoundsCase> cases = {
        {"nothing", {}, std::nullopt},
        {"one box", {{{{10, 20}, {30, 40}}, 1}}, TBPixelRect{10, 20, 30, 40}},
        {"one faint pixel at an odd column", {{{{37, 5}, {1, 1}}, 0.1}}, TBPixelRect{37, 5, 1, 1}},
        {"the last column and row", {{{{99, 79}, {1, 1}}, 1}}, TBPixelRect{99, 79, 1, 1}},
        {"two corners", {{{{5, 5}, {2, 2}}, 1}, {{{90, 70}, {3, 4}}, 1}}, TBPixelRect{5, 5, 88, 69}},
        // The widest rows in the middle, left and right edges from different rows.
        {"scattered", {{{{40, 10}, {5, 5}}, 1}, {{{10, 30}, {5, 5}}, 0.5}, {{{60, 50}, {30, 5}}, 1}},
         TBPixelRect{10, 10, 80, 45}},
        {"all of it", {{{{0, 0}, {100, 80}}, 1}}, TBPixelRect{0, 0, 100, 80}},
    };
    for (const BoundsCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto root = std::make_shared<pf::Layer>();
        root->setFrame({{0, 0}, {100, 80}});
        for (const Box& b : c.boxes) {
            auto layer = std::make_shared<pf::Layer>();
            layer->setFrame(b.frame);
            layer->setBackgroundColor(pf::Color::rgba(0.2, 0.4, 0.6, b.alpha));
            root->addSublayer(layer);
        }
        vx::WindowOverlay overlay;
        overlay.update(*root, nullptr, 100, 80, 1);
        EXPECT_EQ(overlay.empty(), !c.shown);
        ASSERT_EQ(overlay.bounds().has_value(), c.shown.has_value());
        if (!c.shown) continue;
        const TBPixelRect& got = *overlay.bounds();
        EXPECT_EQ(got.x, c.shown->x);
        EXPECT_EQ(got.y, c.shown->y);
        EXPECT_EQ(got.width, c.shown->width);
        EXPECT_EQ(got.height, c.shown->height);
    }
}

}  // namespace
